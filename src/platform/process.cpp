#include "src/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "src/platform/quitsignal.h"
#include "src/platform/streams.h"

extern char** environ;

// The box's own process: a fork made by the thread that shows the box, while it shows it
// (SDL's box forks one on X11 and Wayland). The fork's parent side opens a pidfd on it before
// fork returns, so before the box can have waited for it: the handle names that process and
// no other, whatever becomes of its id. Forks of other threads, and processes started
// otherwise, are not the box's.
struct BoxProcess {
  int pidfd;  // -1 where the system has no pidfd
  pid_t pid;
};
static thread_local int boxForks = -1;             // the watcher's pipe while this thread shows a box
static thread_local int forkHandoff[2] = {-1, -1};  // the child's id, from the fork's child side

static void beforeFork() {
  if (boxForks >= 0 && pipe2(forkHandoff, O_CLOEXEC) != 0) forkHandoff[0] = forkHandoff[1] = -1;
}

// In the fork's child (the box's process, when the box's thread forked), the forks it makes
// are its own and not the box's: a pidfd opened there would name nothing in the watcher's
// process.
static void inForkChild() {
  if (boxForks >= 0 && forkHandoff[1] >= 0) {
    pid_t self = getpid();
    (void)!write(forkHandoff[1], &self, sizeof self);
  }
  for (int& fd : forkHandoff) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  boxForks = -1;
}

static void inForkParent() {
  if (boxForks < 0 || forkHandoff[0] < 0) return;
  close(forkHandoff[1]);  // a fork that failed leaves no writer: the read ends at once
  BoxProcess b = {-1, 0};
  if (read(forkHandoff[0], &b.pid, sizeof b.pid) == (ssize_t)sizeof b.pid) {
    b.pidfd = (int)syscall(SYS_pidfd_open, b.pid, 0);
    if (b.pidfd >= 0) fcntl(b.pidfd, F_SETFD, FD_CLOEXEC);
    (void)!write(boxForks, &b, sizeof b);
  }
  close(forkHandoff[0]);
  forkHandoff[0] = forkHandoff[1] = -1;
}

// Ends the box's process. Without a pidfd, only while it is still this process's child and
// has not ended (its id is then not free for another).
static void endBoxProcess(const BoxProcess& b) {
  if (b.pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, b.pidfd, SIGKILL, nullptr, 0);
    return;
  }
  siginfo_t info = {};
  if (waitid(P_PID, (id_t)b.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) kill(b.pid, SIGKILL);
}

int mp_showUntilQuit(int (*show)(void* ctx), void* ctx) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(beforeFork, inForkParent, inForkChild); });
  int stop[2], forks[2];
  if (quit_fd() < 0 || pipe2(stop, O_CLOEXEC) != 0) return show(ctx);
  if (pipe2(forks, O_CLOEXEC) != 0) {
    close(stop[0]);
    close(stop[1]);
    return show(ctx);
  }
  std::thread watcher([&] {
    std::vector<BoxProcess> boxes;
    bool quit = false;
    // Nothing but these wakes it: the quit pipe until a quit was seen (it stays readable from
    // then on), a new box process, and the end of the box.
    pollfd p[3] = {{quit_fd(), POLLIN, 0}, {forks[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      if (poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[2].revents) break;
      if (p[1].revents & POLLIN) {
        BoxProcess b;
        if (read(forks[0], &b, sizeof b) == (ssize_t)sizeof b) {
          boxes.push_back(b);
          if (quit) endBoxProcess(b);  // the box started it only now
        }
      }
      if (p[0].revents) {
        p[0].fd = -1;
        quit = quit_signal() != 0;
        // The box holds nothing to keep: SIGKILL, which nothing delays.
        if (quit) {
          for (const BoxProcess& b : boxes) endBoxProcess(b);
        }
      }
    }
    for (const BoxProcess& b : boxes) {
      if (b.pidfd >= 0) close(b.pidfd);
    }
  });
  boxForks = forks[1];
  int answer = show(ctx);
  boxForks = -1;
  (void)!write(stop[1], "x", 1);
  watcher.join();
  for (int fd : {stop[0], stop[1], forks[0], forks[1]}) close(fd);
  return answer;
}

std::vector<std::string> mp_splitArgs(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        word += *p;
      }
    }
    words.push_back(word);
  }
  return words;
}

int mp_spawn(const char* program, const char* args) { return mp_spawn(program, mp_splitArgs(args)); }

void (*mp_spawnHook)(const char* program, const std::vector<std::string>& words);

// The signals mp_ignoreSignal ignored that were not ignored when the program started.
static sigset_t ignoredHere = [] {
  sigset_t none;
  sigemptyset(&none);
  return none;
}();

void mp_ignoreSignal(int sig) {
  struct sigaction ignore = {}, was;
  ignore.sa_handler = SIG_IGN;
  if (sigaction(sig, &ignore, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&ignoredHere, sig);
}

int mp_spawn(const char* program, std::vector<std::string> words, bool keepLog, bool keepErr) {
  if (mp_spawnHook) mp_spawnHook(program, words);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  int rc = posix_spawn_file_actions_init(&fa);
  if (rc != 0) {
    errno = rc;
    return 0;
  }
  // The streams are never left closed: a program writing to a closed descriptor would
  // end up writing into whatever file it opens next.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!keepLog) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!keepErr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigdefault(&attr, &ignoredHere);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  // The exec's own failure (no file, not executable) is the result too.
  rc = posix_spawn(&pid, program, &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) errno = rc;
  return rc == 0 ? 1 : 0;
}

// Read at start: once a new version is put in the file's place, /proc/self/exe names the old
// file, which is gone from there ("... (deleted)"). Started through a symlink, this is the
// file it points to, whose folder is the program folder (SDL's base path). Without /proc,
// the link itself.
const char* mp_program() {
  static const std::string path = [] {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    return len > 0 ? std::string(self, (size_t)len) : std::string("/proc/self/exe");
  }();
  return path.c_str();
}

int mp_relaunch(const char* args) { return mp_relaunch(mp_splitArgs(args)); }

int mp_relaunch(const std::vector<std::string>& args, std::string* failure) {
  // The new copy writes on where this one stopped, so the log keeps what happened before the
  // relaunch (a battery save that failed, say).
  MpLogStreams log = mp_logStreams();
  if (mp_spawn(mp_program(), args, log.out, log.err)) return 1;
  if (failure) *failure = std::string("can't start ") + mp_program() + ": " + strerror(errno);
  return 0;
}
