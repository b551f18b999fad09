// The ends that come without the exit handlers: abort() (a failed assertion, an uncaught
// exception, the C library's own message), the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP: GLib's fatal messages end so) and a sanitizer's end. Each first has the writer write
// out what it holds (out_drainAtCrash), and the process then ends by the same signal, as
// without the handler (its status and core). A crash while the program ends is its end: exit()
// stops at its drain for the crash's handler, and a crash that comes after that drain ends the
// process at once. The handlers run on a stack of their own, so that a stack overflow drains
// too: the thread's that calls crash_catch, and every thread's that pthread_create() starts
// (defined here in the C library's place) where the thread has none; an address-sanitizer
// build's threads have the sanitizer's.
#pragma once

#include <csignal>

// Installs the handlers where the signal's action is the default one (a sanitizer build keeps
// its own), and exit()'s drain.
void crash_catch();

// The signals the handlers take, as a set.
sigset_t crash_signals();

// Tests: called by a crash's handler once its crash is the end (async-signal-safe); null in play.
extern void (*crash_endHook)();
