// Quitting by signal in the play modes: SIGTERM, SIGINT and SIGHUP (a log-out, Ctrl+C, a
// closed terminal) ask the program to quit, as closing its window does. The play loop ends
// its pass and saves; every box and dialog that is open ends as if cancelled, and none opens
// after it.
#pragma once

#include <csignal>
#include <thread>
#include <utility>

// Installs the handlers, in place of SDL's (which know only SIGINT and SIGTERM). A signal
// ignored when the program started (nohup) stays ignored. A second SIGINT from the terminal
// (Ctrl+C pressed again) ends the program at once, by SIGINT; at the program's end
// (quit_endBegins) so does the first, but for one that comes while lines wait for an output,
// which ends that wait instead (quit_waitCut). Every other signal after the first, a SIGINT that
// a process sent among them, is the same quit. In a fork of this process (a box's own process) a
// quit signal acts as without a handler.
void quit_catchSignals();
// The signal that asked to quit; 0 while none came.
int quit_signal();
// A quit as a hang-up asks for one (the display went away), whether or not SIGHUP is caught:
// quit_signal() says SIGHUP unless another came first. Async-signal-safe.
void quit_asIfHungUp();
// The program's work is done: its saves are made, and what is left is its end (the last lines,
// the closing of what it opened). From here on a Ctrl+C typed on the terminal asks for no quit: it
// ends a wait for an output, or the program at once. Async-signal-safe.
void quit_endBegins();
// How the handler tells that lines wait for an output (the writer's): async-signal-safe.
void quit_tellLinesWait(bool (*linesWait)());
// Whether a Ctrl+C ended the waits for an output. Async-signal-safe.
bool quit_waitCut();
// Readable (for poll) once a quit signal came to this process, and only then; -1 before
// quit_catchSignals in this process.
int quit_fd();

// The quit is the main thread's (the one that installed the handlers): every other thread keeps
// the quit signals blocked, so a second signal waits for the first one's handler whatever thread
// the kernel would pick. While one of these lives, the quit signals wait on the thread that made
// it, and threads started meanwhile (a library's too) start with them blocked for good; a signal
// that came meanwhile is taken when it ends. A thread that takes one all the same (started by a
// library later, from a thread that had them open) hands it on to the main thread as it came,
// and takes none after it. One sent to a single thread that blocks them (tgkill) would wait there
// for good: a thread of quit_catchSignals' looks at the other threads' pending signals four times a
// second and hands such a one on to the main thread.
class QuitSignalsHeld {
 public:
  QuitSignalsHeld();
  ~QuitSignalsHeld();
  QuitSignalsHeld(const QuitSignalsHeld&) = delete;
  QuitSignalsHeld& operator=(const QuitSignalsHeld&) = delete;
  // On the main thread: whether a quit signal this program takes came meanwhile (waits to be
  // taken), to the process or to any of its threads.
  bool quitWaiting() const;

 private:
  sigset_t before_;
};
// The mask a program started from the calling thread is to get: the thread's own, with the quit
// signals as this program was given them (at its start, or at quit_catchSignals), not as its
// threads hold them. The one rule for every program started: a fork's child, what posix_spawn
// and system() start (outchildren), the relaunch (mp_spawn).
sigset_t quit_maskForAProgram();
// Runs f on a thread of its own that never takes a quit signal (std::thread's exceptions).
template <class F>
std::thread quit_freeThread(F&& f) {
  QuitSignalsHeld held;
  return std::thread(std::forward<F>(f));
}

// Tests: the previous handlers back, and the signal forgotten.
void quit_release();
