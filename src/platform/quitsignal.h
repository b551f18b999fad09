// Quitting by signal in the play modes: SIGTERM, SIGINT and SIGHUP (a log-out, Ctrl+C, a
// closed terminal) ask the program to quit, as closing its window does. The play loop ends
// its pass and saves; every box and dialog that is open ends as if cancelled, and none opens
// after it.
#pragma once

// Installs the handlers, in place of SDL's (which know only SIGINT and SIGTERM). A signal
// ignored when the program started (nohup) stays ignored. A second SIGINT from the terminal
// (Ctrl+C pressed again) ends the program at once, by SIGINT; every other signal after the
// first, a SIGINT that a process sent among them, is the same quit. In a fork of this process
// (a box's own process) a quit signal acts as without a handler.
void quit_catchSignals();
// The signal that asked to quit; 0 while none came.
int quit_signal();
// Readable (for poll) once a quit signal came to this process, and only then; -1 before
// quit_catchSignals in this process.
int quit_fd();

// Tests: the previous handlers back, and the signal forgotten.
void quit_release();
