#include "src/platform/crashhooks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

#include "src/platform/outwriter.h"
#include "src/platform/uncaught.h"

// The address sanitizer starts every thread itself, each with a stack for the handlers, and
// must see every start: its build takes pthread_create() as it is.
#if defined(__SANITIZE_ADDRESS__)
#define VX_THREADS_OWN_STARTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_THREADS_OWN_STARTS 0
#endif
#endif
#ifndef VX_THREADS_OWN_STARTS
#define VX_THREADS_OWN_STARTS 1
#endif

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
  if (crash_endHook) crash_endHook();
  // After exit()'s drain there is nothing to wait for, and exit() would end the process first.
  if (!drainedAtExit) out_drainAtCrash();
  asIfUncaught(sig);
}

// A sanitizer's end, after its report: the writer's lines first, and exit() waits for it too.
void onSanitizerEnd() {
  pid_t none = 0;
  if (crashing.compare_exchange_strong(none, gettid()) && crash_endHook) crash_endHook();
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

// A crash of an overflowing stack still drains: the handlers run on a stack of their own, on the
// thread that starts the writer (the main one) and on every thread started after (pthread_create
// below), where the thread has none yet. What this thread got (none: a null ss_sp).
stack_t giveHandlerStack() {
  stack_t was, s = {};
  if (sigaltstack(nullptr, &was) != 0 || !(was.ss_flags & SS_DISABLE)) return s;
  s.ss_size = std::max<size_t>(65536, (size_t)SIGSTKSZ);
  s.ss_sp = mmap(nullptr, s.ss_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (s.ss_sp == MAP_FAILED || sigaltstack(&s, nullptr) != 0) {
    if (s.ss_sp != MAP_FAILED) munmap(s.ss_sp, s.ss_size);
    s.ss_sp = nullptr;
  }
  return s;
}

#if VX_THREADS_OWN_STARTS
// A thread's stack for the handlers goes with it, where it is still the one in use.
struct HandlerStack {
  stack_t own = giveHandlerStack();
  ~HandlerStack() {
    stack_t now, off = {};
    off.ss_flags = SS_DISABLE;
    if (own.ss_sp && sigaltstack(nullptr, &now) == 0 && now.ss_sp == own.ss_sp && sigaltstack(&off, nullptr) == 0)
      munmap(own.ss_sp, own.ss_size);
  }
};

// What a thread is started with, through the start below.
struct Start {
  void* (*run)(void*);
  void* arg;
};

void* startWithHandlerStack(void* arg) {
  Start start = *(Start*)arg;
  delete (Start*)arg;
  HandlerStack stack;  // also where the thread ends by pthread_exit() or a cancellation
  return start.run(start.arg);
}

#endif

}  // namespace

void (*crash_endHook)();

sigset_t crash_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : endSignals) sigaddset(&set, sig);
  return set;
}

void crash_catch() {
  atexit(atExit);
  giveHandlerStack();  // the main thread's, kept to its end
  struct sigaction was, end = {};
  end.sa_handler = onEnd;
  sigemptyset(&end.sa_mask);
  end.sa_flags = SA_ONSTACK;
  for (int sig : endSignals) {
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) sigaction(sig, &end, nullptr);
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(onSanitizerEnd);
}

#if VX_THREADS_OWN_STARTS
// pthread_create() as the C library's, each thread then running with a stack for the handlers.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create create = (Create)dlsym(RTLD_NEXT, "pthread_create");
  if (!create) return ENOSYS;
  Start* start = new (std::nothrow) Start{run, arg};
  if (!start) return EAGAIN;
  int rc = create(thread, attr, startWithHandlerStack, start);
  if (rc != 0) delete start;
  return rc;
}
#endif
