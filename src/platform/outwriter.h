// The writer of the standard streams. Whatever the program prints goes out through it, in
// order; a write that fails (a reader that is gone, EPIPE; a terminal hung up, EIO; a full
// disk under the log) means that output is gone: the rest for it is discarded, and the
// program goes on.
#pragma once

// From here on, standard output goes through the writer, and with `queued` standard error too
// where it can wait. queued (the play modes): an output that can wait for its reader (a pipe, a
// FIFO, a terminal, a socket) is the writer's own: descriptor 1 or 2 (both, when they are one
// file) then writes into a pipe that a thread of the writer empties at once, whoever writes
// (printf, std::cout, a library's write(1, ...), the C library's messages), so that no frame
// and no quit waits for a reader that stopped reading (a full pipe, a terminal paused with
// Ctrl+S). What comes in is cut into lines and queued in memory, in the order written, and a
// thread of its own writes them out; only whole lines are queued, and dropped when the queue is
// full and counted (a line longer than the queue goes in pieces of its size, and what is left of
// it is dropped with the first piece that does not fit); the next line that fits follows a line
// saying how many. A regular file or /dev/null takes each line as it is printed, as in the other
// modes (where a slow reader gets every line), so that what was printed before a crash is in
// it. What is queued is written out as out_drain does at exit() too, and at abort() (a failed
// assertion), at a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP: GLib's fatal messages end
// so) and at a sanitizer's end, before the process ends as it would have. A fork (a box's own
// process) writes to the outputs themselves. GLib's messages are formatted as GLib's own writer
// does, in every mode, and a fatal one drains before GLib ends the process.
void out_start(bool queued);
// Writes out what is queued, and what the descriptors hold (a line without its end too), while
// the output takes it: until it has taken nothing for half a second, and for at most a minute
// in all, counted from the first drain, for every wait at the end (before a relaunch, at the
// end of play, at exit(), at an abort or a crash). What is left then is dropped, and counted in
// a line on the other standard stream when that goes to another file.
void out_drain();
// The error that ended the writes to descriptor fd (1 or 2); 0 while none failed.
int out_lost(int fd);
// Whether lines for descriptor fd (1 or 2) can wait in the writer's queue (its output taken over).
bool out_waits(int fd);
// The descriptor that writes to what descriptor fd (1 or 2) was when the writer started: the
// writer's own (close-on-exec) where it took fd over, else fd. A program started with one of
// the standard streams gets this one, not the writer's pipe, whose reader ends with the program.
int out_original(int fd);
