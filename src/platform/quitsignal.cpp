#include "src/platform/quitsignal.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/platform/uncaught.h"

// Read or set in the handler, and by every thread: lock-free atomics serve both.
static std::atomic<int> taken;
static std::atomic<bool> pressed;  // an interrupt came from the terminal (Ctrl+C)
static std::atomic<bool> atTheEnd;  // the program's work is done (quit_endBegins)
static std::atomic<bool> waitCut;   // a Ctrl+C ended the waits for an output
static std::atomic<bool (*)()> linesWait;
// A byte is written at the first quit signal, never read: readable from then on, and only then.
// Each process that installs the handlers makes its own, so no fork's quit reaches another
// process's.
static std::atomic<int> wake[2] = {-1, -1};
static std::atomic<pid_t> owner;       // the process that installed the handlers
static std::atomic<pid_t> mainThread;  // and its thread that did, which takes every quit
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

static const int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};
static struct sigaction before[3];
static std::atomic<bool> caught[3];  // read by the thread that looks at the others

// The quit signals that this program was given blocked: at its start, or when it caught them.
static sigset_t givenBlocked;
static void takeGivenMask() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  sigemptyset(&givenBlocked);
  for (int sig : quitSignals) {
    if (sigismember(&now, sig)) sigaddset(&givenBlocked, sig);
  }
}

// A fork's child (a box's process, a program that a library starts by fork and exec) gets them
// as the program was given them, not as the thread that forked holds them.
static void maskInForkChild() {
  sigset_t mask = quit_maskForAProgram();
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

[[maybe_unused]] static const bool givenMaskTaken = [] {
  takeGivenMask();
  return pthread_atfork(nullptr, nullptr, maskInForkChild) == 0;
}();

// What a signal handed on to the main thread carries in its value: whether the terminal sent it.
enum : int { handedOnFromProcess = 0x71750000, handedOnFromTerminal = 0x71750001 };

static bool handedOn(const siginfo_t* info) {
  return info->si_code == SI_QUEUE && info->si_pid == getpid() &&
         (info->si_value.sival_int == handedOnFromProcess || info->si_value.sival_int == handedOnFromTerminal);
}

// The terminal's interrupts are the kernel's (SI_KERNEL, no sender).
static bool fromTerminal(const siginfo_t* info) {
  return info->si_code == SI_KERNEL || (handedOn(info) && info->si_value.sival_int == handedOnFromTerminal);
}

// sig to the main thread, which decides, after a handler it may be running; false when it
// cannot be given it.
static bool toTheMainThread(int sig, bool terminal) {
  siginfo_t on = {};
  on.si_signo = sig;
  on.si_code = SI_QUEUE;
  on.si_pid = getpid();
  on.si_uid = getuid();
  on.si_value.sival_int = terminal ? handedOnFromTerminal : handedOnFromProcess;
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), mainThread.load(), sig, &on) == 0;
}

// On a thread other than the main one (started where the quit signals could not be blocked
// first): the signal goes to the main thread as it came; this thread takes no quit signal again
// (the mask it returns to has them).
static bool handOn(int sig, const siginfo_t* info, void* context) {
  if (!toTheMainThread(sig, fromTerminal(info))) return false;
  sigset_t* mask = &static_cast<ucontext_t*>(context)->uc_sigmask;
  for (int s : quitSignals) sigaddset(mask, s);
  return true;
}

// A quit signal sent to a single thread that blocks them waits on that thread for good: each one
// found waiting so on a thread but the main one goes to the main thread (never the terminal's,
// which it sends to the whole process). Until the quit is taken it stays there and is found again,
// but a signal already waiting on the main thread is not queued twice.
static void handOnWhatWaitsOnThreads() {
  if (!caught[0] && !caught[1] && !caught[2]) return;
  // No allocation, nor any lock of the C library's: the program forks (a box's own process)
  // while this looks, and an allocator's lock held here then would be held in the fork for good.
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char entries[4096];
  for (ssize_t got; (got = getdents64(dir, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const dirent64* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      pid_t tid = atoi(e->d_name);
      if (tid <= 0 || tid == mainThread || strlen(e->d_name) > 20) continue;
      char path[64] = "", text[4096];
      strcat(strcat(strcpy(path, e->d_name), "/"), "status");
      int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
      ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
      if (fd >= 0) close(fd);
      if (n <= 0) continue;
      text[n] = 0;
      const char* pending = strstr(text, "\nSigPnd:");
      const char* blocked = strstr(text, "\nSigBlk:");
      if (!pending || !blocked) continue;
      unsigned long long waiting = strtoull(pending + 8, nullptr, 16) & strtoull(blocked + 8, nullptr, 16);
      for (int i = 0; i < 3; i++) {
        if (caught[i] && (waiting >> (quitSignals[i] - 1) & 1)) toTheMainThread(quitSignals[i], false);
      }
    }
  }
  close(dir);
}

// The thread that looks, a few times a second, until the process ends.
static void lookAtTheThreads() {
  for (;;) {
    timespec quarter = {0, 250000000};
    nanosleep(&quarter, nullptr);
    if (!taken) handOnWhatWaitsOnThreads();
  }
}

// The first quit is the one: its signal is kept, and the pipe made readable.
static void takeQuit(int sig) {
  int none = 0, fd = wake[1];
  if (taken.compare_exchange_strong(none, sig) && fd >= 0) {
    (void)!write(fd, "q", 1);  // non-blocking: a full pipe is readable already
  }
}

static void onSignal(int sig, siginfo_t* info, void* context) {
  int e = errno;
  if (getpid() != owner) {
    // A fork of this process, such as a box's own process: the signal is that process's, and
    // no quit of the program.
    asIfUncaught(sig);
  } else if (gettid() == mainThread || !handOn(sig, info, context)) {
    // Ctrl+C pressed again: the program ends at once. Only the terminal's interrupts count,
    // which the kernel sends (SI_KERNEL, no sender): a launcher in the same group that passes
    // on the Ctrl+C it got itself sends a second SIGINT for the same key press. Any other
    // signal after the first (a log-out's SIGTERM and SIGHUP, a closed terminal's SIGHUP
    // passed on twice, one Ctrl+C during a log-out, a SIGINT from a process) is the same
    // request. At the program's end the first Ctrl+C while lines wait for an output ends that
    // wait; there is nothing else left for a Ctrl+C to ask but the end.
    if (sig == SIGINT && fromTerminal(info)) {
      bool cut = waitCut, ending = atTheEnd;
      bool (*waiting)() = linesWait;
      if (ending && !cut && waiting && waiting()) {
        waitCut = true;
      } else if (ending || pressed.exchange(true)) {
        asIfUncaught(sig);
      }
    }
    takeQuit(sig);
  }
  errno = e;
}

void quit_catchSignals() {
  mainThread = gettid();
  if (owner != getpid()) {
    // A fork's inherited pipe and quit are its parent's.
    for (std::atomic<int>& end : wake) {
      int fd = end.exchange(-1);
      if (fd >= 0) close(fd);
    }
    taken = 0;
    pressed = false;
    atTheEnd = false;
    waitCut = false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake[0] = ends[0];
      wake[1] = ends[1];
    }
    owner = getpid();
    try {
      std::thread looking = quit_freeThread(lookAtTheThreads);
      pthread_setname_np(looking.native_handle(), "quit signals");
      looking.detach();
    } catch (const std::system_error&) {
      // No thread to be had: a signal sent to one thread alone waits there.
    }
  }
  takeGivenMask();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction sa = {};
  sa.sa_sigaction = onSignal;
  // The other quit signals wait while a handler runs: one that came as the first one's handler
  // started would run first and take the quit in its place. The other threads never take one
  // meanwhile: they block them (QuitSignalsHeld), or hand them on to this one.
  sigemptyset(&sa.sa_mask);
  for (int sig : quitSignals) sigaddset(&sa.sa_mask, sig);
  // A call in progress goes on: no quit waits for a blocked write, the standard streams being
  // written by a thread of their own (outwriter).
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int i = 0; i < 3; i++) {
    if (caught[i] || sigaction(quitSignals[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN) continue;
    caught[i] = sigaction(quitSignals[i], &sa, nullptr) == 0;
  }
}

int quit_signal() { return taken; }

void quit_asIfHungUp() {
  if (owner == getpid()) takeQuit(SIGHUP);
}

void quit_endBegins() { atTheEnd = true; }

void quit_tellLinesWait(bool (*waiting)()) { linesWait = waiting; }

bool quit_waitCut() { return waitCut; }

int quit_fd() { return owner == getpid() ? wake[0].load() : -1; }

void quit_release() {
  for (int i = 0; i < 3; i++) {
    if (caught[i]) sigaction(quitSignals[i], &before[i], nullptr);
    caught[i] = false;
  }
  taken = 0;
  pressed = false;
  atTheEnd = false;
  waitCut = false;
  char sink[64];
  int fd = wake[0];
  while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
  }
}

sigset_t quit_maskForAProgram() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : quitSignals) {
    if (!sigismember(&givenBlocked, sig)) sigdelset(&mask, sig);
  }
  return mask;
}

QuitSignalsHeld::QuitSignalsHeld() {
  sigset_t quits;
  sigemptyset(&quits);
  for (int sig : quitSignals) sigaddset(&quits, sig);
  pthread_sigmask(SIG_BLOCK, &quits, &before_);
}

QuitSignalsHeld::~QuitSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool QuitSignalsHeld::quitWaiting() const {
  handOnWhatWaitsOnThreads();
  // An ignored signal waits too while it is blocked, and is no quit.
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int i = 0; i < 3; i++) {
    if (caught[i] && sigismember(&waiting, quitSignals[i])) return true;
  }
  return false;
}
