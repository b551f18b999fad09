#include "src/platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "src/platform/folder.h"
#include "src/platform/outwriter.h"
#include "src/platform/quitsignal.h"
#include "src/platform/streams.h"

extern char** environ;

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

// A program that mp_spawn starts gets this word in its environment, "3:" and the pipe's inode,
// and that pipe as descriptor 3, on which its spawn says, with a byte, that it may start; a copy
// of this program waits for that before anything of its own. The inode keeps a word left in an
// environment by anything else (a shell that exported it) from holding a start.
static const char startWord[] = "VX_START_FD";
constexpr int startFd = 3;

// The word on the pipe: "s" to start, or "h" to start with the outputs it shares with the
// starting program held until that program has ended, which the pipe's end then tells.
static int predecessorEnd = -1;

// In the started copy, before the program's own initializers (the libraries' come first): it
// waits for the word, and ends without it (the spawn found a quit, or the program that started
// it ended first), having opened, written and started nothing. The environment's word and
// descriptor 3 are gone then.
__attribute__((constructor(101))) static void waitForTheStart() {
  const char* word = getenv(startWord);
  if (!word) return;
  int e = errno;
  struct stat st;
  bool ours = fstat(startFd, &st) == 0 && S_ISFIFO(st.st_mode) &&
              std::to_string(startFd) + ":" + std::to_string(st.st_ino) == word;
  unsetenv(startWord);
  if (ours) {
    char said = 0;
    ssize_t n;
    while ((n = read(startFd, &said, 1)) < 0 && errno == EINTR) {
    }
    if (n < 1) _exit(0);
    if (said == 'h') predecessorEnd = fcntl(startFd, F_DUPFD_CLOEXEC, startFd + 1);
    close(startFd);
  }
  errno = e;
}

int mp_predecessorEnd() { return predecessorEnd; }

int mp_spawn(const char* program, std::vector<std::string> words, MpLogStreams log, bool after) {
  // From the last look at the quit to the spawn's end a quit signal waits, so that none slips
  // between: one that came before is seen here, one that comes before the spawn just before it,
  // one that comes inside the spawn once it returns (the copy, waiting for its start, is ended),
  // and one after that is taken once the copy has started.
  QuitSignalsHeld held;
  if (quit_signal()) return -1;
  if (mp_spawnHook) mp_spawnHook(program, words);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int start[2];
  struct stat st;
  if (pipe2(start, O_CLOEXEC) != 0) return 0;
  fstat(start[0], &st);
  std::string word = std::string(startWord) + "=" + std::to_string(startFd) + ":" + std::to_string(st.st_ino);
  std::vector<char*> env;
  for (char** e = environ; *e; e++) {
    if (strncmp(*e, word.c_str(), strlen(startWord) + 1) != 0) env.push_back(*e);  // the name and its '='
  }
  env.push_back(word.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  int rc = posix_spawn_file_actions_init(&fa);
  if (rc != 0) {
    close(start[0]);
    close(start[1]);
    errno = rc;
    return 0;
  }
  // The streams are never left closed: a program writing to a closed descriptor would
  // end up writing into whatever file it opens next.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (int fd : {1, 2}) {
    if (!(fd == 1 ? log.out : log.err)) {
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
    } else if (out_original(fd) != fd) {
      // The output itself, not the writer's pipe to it, whose reader ends with this copy.
      posix_spawn_file_actions_adddup2(&fa, out_original(fd), fd);
    }
  }
  posix_spawn_file_actions_adddup2(&fa, start[0], startFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, startFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigdefault(&attr, &ignoredHere);
  // The program's own mask, not the one held here (exec keeps a mask).
  sigset_t mask = quit_maskForAProgram();
  posix_spawnattr_setsigmask(&attr, &mask);
  // A session of its own: no terminal's hang-up or Ctrl+C reaches it, nor a launcher's signal to
  // this program's group (a terminal window's own program, as this one may be, leads the
  // terminal's session, whose foreground group the kernel hangs up as that program ends).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid;
  bool quit = quit_signal() || held.quitWaiting();
  // The exec's own failure (no file, not executable) is the result too.
  if (!quit) rc = posix_spawn(&pid, program, &fa, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (!quit && rc == 0) {
    quit = quit_signal() || held.quitWaiting();
    if (quit) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      // Into an empty pipe whose reading end is still open here: one write, read whole. After
      // "h", the write end stays open until this program ends: the pipe's end tells the new copy
      // so, and a program that reads the pipe to its end (a script in this program's place)
      // starts after it as well.
      (void)!write(start[1], after ? "h" : "s", 1);
      if (after) start[1] = -1;
    }
  }
  close(start[0]);
  if (start[1] >= 0) close(start[1]);
  if (quit) return -1;
  if (rc != 0) errno = rc;
  return rc == 0 ? 1 : 0;
}

// The file the command line's program word names, found as a shell finds it: a word with a
// slash from the working folder, any other in the folders of PATH (the system's default path
// without one); symlinks resolved. Empty when there is none.
static std::string fromCommandLine(const char* word) {
  if (!word || !*word) return "";
  std::vector<std::string> tries;
  if (strchr(word, '/')) {
    tries.push_back(word);
  } else {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/bin:/usr/bin";
    for (size_t at = 0; at <= folders.size();) {
      size_t end = std::min(folders.find(':', at), folders.size());
      std::string folder = folders.substr(at, end - at);
      tries.push_back((folder.empty() ? "." : folder) + "/" + word);  // an empty entry is the working folder
      at = end + 1;
    }
  }
  for (const std::string& t : tries) {
    struct stat st;
    char real[PATH_MAX];
    if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(t.c_str(), X_OK) == 0 && realpath(t.c_str(), real))
      return real;
  }
  return "";
}

// Read at start: once a new version is put in the file's place, /proc/self/exe names the old
// file, which is gone from there ("... (deleted)"). Started through a symlink, this is the
// file it points to, whose folder is the program folder (SDL's base path). The folder is held
// open (folder_hold), so the name is looked up in it wherever it is now. Without /proc, the
// file the command line names; without either, that word itself.
std::string mp_program(const char* argv0) {
  struct File {
    std::string folder, name;
  };
  static const File file = [argv0] {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = len > 0 ? std::string(self, (size_t)len) : fromCommandLine(argv0);
    if (path.empty()) return File{"", argv0 ? argv0 : ""};
    size_t slash = path.rfind('/');
    return File{folder_hold(path.substr(0, slash + 1)), path.substr(slash + 1)};
  }();
  // Its path now, not the descriptor's: the new copy's descriptors are closed before the
  // file is looked up, and a path is what its command line shows.
  return folder_path(file.folder + file.name);
}

int mp_relaunch(const std::vector<std::string>& args, std::string* failure) {
  // The new copy writes on where this one stopped, so the log keeps what happened before the
  // relaunch (a battery save that failed, say). Where that is an output whose lines wait here,
  // the new copy's go out once this one has ended: these come first whenever its reader reads.
  MpLogStreams log = mp_logStreams();
  std::string program = mp_program();
  bool shared = (log.out && out_waits(1)) || (log.err && out_waits(2));
  int started = mp_spawn(program.c_str(), args, log, shared);
  if (started != 0) return started;
  int e = errno;  // before the path is shown, which may change it
  if (failure) *failure = "can't start " + folder_shown(program) + ": " + strerror(e);
  return 0;
}

std::string mp_relaunchOutput() {
  MpLogStreams log = mp_logStreams();
  std::string path = folder_shown(log.path);
  return log.err ? path + " (or standard error, when it cannot be opened)" : path;
}
