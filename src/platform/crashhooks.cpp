#include "src/platform/crashhooks.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "src/platform/outwriter.h"
#include "src/platform/uncaught.h"

// A sanitizer build's runtime, where there is one: its end drains as a crash does. Its reports
// go to descriptor 2 as any write does, after the lines printed before them.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

constexpr int endSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

std::atomic<pid_t> crashing{0};  // the thread whose crash ends the process
std::atomic<bool> drainedAtExit{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// This thread waits for the crash's handler, which ends the process.
[[noreturn]] void yieldToTheCrash() {
  for (;;) pause();
}

void onEnd(int sig) {
  pid_t self = gettid(), none = 0;
  if (!crashing.compare_exchange_strong(none, self)) {
    // Another thread's crash came first and ends the process; one within this thread's own
    // handler ends it now.
    if (none != self) yieldToTheCrash();
    asIfUncaught(sig);
    return;
  }
  // After exit()'s drain there is nothing to wait for, and exit() would end the process first.
  if (!drainedAtExit) out_drainAtCrash();
  asIfUncaught(sig);
}

// A sanitizer's end, after its report: the writer's lines first, and exit() waits for it too.
void onSanitizerEnd() {
  pid_t none = 0;
  crashing.compare_exchange_strong(none, gettid());
  out_drainAtCrash();
}

void atExit() {
  out_drain();
  drainedAtExit = true;
  if (crashing) yieldToTheCrash();
}

// The last of the exit handlers (registered before the others): a crash that came after the
// drain is still the end.
__attribute__((constructor)) void lastAtExit() {
  atexit([] {
    if (crashing) yieldToTheCrash();
  });
}

// A crash of an overflowing stack still drains: the handlers run on a stack of their own, where
// the thread that starts the writer (the main one) has none yet.
void handlerStack() {
  stack_t was;
  if (sigaltstack(nullptr, &was) != 0 || !(was.ss_flags & SS_DISABLE)) return;
  stack_t s = {};
  s.ss_size = 65536;
  if ((size_t)SIGSTKSZ > s.ss_size) s.ss_size = (size_t)SIGSTKSZ;
  s.ss_sp = new char[s.ss_size];
  sigaltstack(&s, nullptr);
}

}  // namespace

sigset_t crash_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : endSignals) sigaddset(&set, sig);
  return set;
}

void crash_catch() {
  atexit(atExit);
  handlerStack();
  struct sigaction was, end = {};
  end.sa_handler = onEnd;
  sigemptyset(&end.sa_mask);
  end.sa_flags = SA_ONSTACK;
  for (int sig : endSignals) {
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) sigaction(sig, &end, nullptr);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onSanitizerEnd);
}
