#include "src/platform/quitsignal.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>

// Set in the handler, read by every thread: lock-free atomics serve both.
static std::atomic<int> taken;
static std::atomic<bool> pressed;  // an interrupt came from the terminal (Ctrl+C)
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
static int wake[2] = {-1, -1};  // a byte is written at the signal, never read: readable from then on

static const int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};
static struct sigaction before[3];
static bool caught[3];

static pid_t owner;  // the process that installed the handlers

// The box watchers' eventfds, each with the process that added it (pid << 32 | fd; 0: free): a
// fork that catches the signals itself inherits the places but writes none of them.
static std::atomic<uint64_t> watchers[8];
static std::atomic<int> waking;  // handlers writing to the watchers now
static_assert(std::atomic<uint64_t>::is_always_lock_free);

static uint64_t watcherPlace(int fd) { return (uint64_t)getpid() << 32 | (uint32_t)fd; }

static void wakeWatchers() {
  waking++;
  pid_t self = getpid();
  for (std::atomic<uint64_t>& w : watchers) {
    uint64_t place = w;
    if (place && (pid_t)(place >> 32) == self) {
      uint64_t one = 1;
      (void)!write((int)(uint32_t)place, &one, sizeof one);  // non-blocking
    }
  }
  waking--;
}

// The signal's own action: the process ends as without a handler (the signal is blocked while
// its handler runs, so it comes once the handler returns).
static void asIfUncaught(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

static void onSignal(int sig, siginfo_t* info, void*) {
  int e = errno;
  if (getpid() != owner) {
    // A fork of this process, such as a box's own process: the signal is that process's, and
    // no quit of the program.
    asIfUncaught(sig);
  } else {
    // Ctrl+C pressed again: the program ends at once. Only the terminal's interrupts count,
    // which the kernel sends (SI_KERNEL, no sender): a launcher in the same group that passes
    // on the Ctrl+C it got itself sends a second SIGINT for the same key press. Any other
    // signal after the first (a log-out's SIGTERM and SIGHUP, a closed terminal's SIGHUP
    // passed on twice, one Ctrl+C during a log-out, a SIGINT from a process) is the same
    // request.
    if (sig == SIGINT && info->si_code == SI_KERNEL && pressed.exchange(true)) asIfUncaught(sig);
    int none = 0;
    if (taken.compare_exchange_strong(none, sig) && wake[1] >= 0) {
      (void)!write(wake[1], "q", 1);  // non-blocking: a full pipe is readable already
    }
    wakeWatchers();
  }
  errno = e;
}

void quit_catchSignals() {
  if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  owner = getpid();
  struct sigaction sa = {};
  sa.sa_sigaction = onSignal;
  sigemptyset(&sa.sa_mask);
  // A call in progress goes on: no quit waits for a blocked write, the standard streams being
  // written by a thread of their own (outwriter).
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int i = 0; i < 3; i++) {
    if (caught[i] || sigaction(quitSignals[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN) continue;
    caught[i] = sigaction(quitSignals[i], &sa, nullptr) == 0;
  }
}

int quit_signal() { return taken; }

int quit_fd() { return wake[0]; }

bool quit_addWatcher(int fd) {
  for (std::atomic<uint64_t>& w : watchers) {
    uint64_t none = 0;
    if (w.compare_exchange_strong(none, watcherPlace(fd))) return true;
  }
  return false;
}

void quit_removeWatcher(int fd) {
  for (std::atomic<uint64_t>& w : watchers) {
    uint64_t mine = watcherPlace(fd);
    w.compare_exchange_strong(mine, 0);
  }
  // A handler that took fd before may still be writing it (a few instructions).
  while (waking) std::this_thread::yield();
}

void quit_release() {
  for (int i = 0; i < 3; i++) {
    if (caught[i]) sigaction(quitSignals[i], &before[i], nullptr);
    caught[i] = false;
  }
  taken = 0;
  pressed = false;
  char sink[64];
  while (wake[0] >= 0 && read(wake[0], sink, sizeof sink) > 0) {
  }
}
