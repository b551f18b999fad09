// The programs that a library starts get the outputs themselves, as a fork does (outwriter),
// not the writer's pipes, whose reader ends with this program: posix_spawn(), posix_spawnp()
// and popen() start them while 1 and 2 are their outputs again, and system() starts its shell
// through posix_spawn() (the C library's own does not come there). A write to 1 or 2 by another
// thread meanwhile goes straight to the output. isatty() on a descriptor the writer took over
// tells of the output itself. What posix_spawn() and posix_spawnp() start gets the quit signals
// as the program was given them (quit_maskForAProgram), where the caller sets no mask of its own.
// These are the C library's names, defined here in its place; the C library's own functions do
// the work.
#pragma once

// Finds the C library's functions, while the program starts.
void out_startChildren();
