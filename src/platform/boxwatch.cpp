#include "src/platform/boxwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "src/platform/quitsignal.h"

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
  int forks[2];
  // Without the quit signals caught (no quit pipe yet) there is nothing to end the box for.
  if (quit_fd() < 0 || pipe2(forks, O_CLOEXEC) != 0) return show(ctx);
  std::latch running(1);
  std::thread watcher = quit_freeThread([&] {
    running.count_down();
    std::vector<BoxProcess> boxes;
    bool quit = false;
    // Nothing but these wakes it: the quit pipe until a quit was seen (it is readable from then
    // on, and only then), and the fork pipe, which brings each box process and, last, the end
    // of the box: so it ends only once it has taken every process the box started.
    pollfd p[2] = {{quit_fd(), POLLIN, 0}, {forks[0], POLLIN, 0}};
    for (;;) {
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents) {
        BoxProcess b;
        if (read(forks[0], &b, sizeof b) != (ssize_t)sizeof b || b.pid <= 0) break;
        boxes.push_back(b);
        if (quit) endBoxProcess(b);  // the box started it only now
      }
      if (p[0].revents) {
        quit = true;
        p[0].fd = -1;
        // The box holds nothing to keep: SIGKILL, which nothing delays.
        for (const BoxProcess& b : boxes) endBoxProcess(b);
      }
    }
    for (const BoxProcess& b : boxes) {
      if (b.pidfd >= 0) close(b.pidfd);
    }
  });
  // The box forks once the watcher runs: a fork while a thread starts can copy a lock that the
  // start holds (a sanitizer's allocator has no fork handlers), and the box's process would wait
  // on it for good.
  running.wait();
  boxForks = forks[1];
  int answer = show(ctx);
  boxForks = -1;
  const BoxProcess end = {-1, 0};
  (void)!write(forks[1], &end, sizeof end);
  watcher.join();
  for (int fd : forks) close(fd);
  return answer;
}
