// The writer of the standard streams. Whatever the program prints goes out through it, in
// order; a write that fails (a reader that is gone, EPIPE; a terminal hung up, EIO; a full
// disk under the log) means that output is gone: the rest for it is discarded, and the
// program goes on.
#pragma once

// From here on, standard output goes through the writer, and with `queued` standard error too
// where it can wait. queued (the play modes): the lines for an output that can wait for its
// reader (a pipe, a FIFO, a terminal, a socket) go into a queue in memory that a thread of its
// own writes out, so that no frame and no quit waits for a reader that stopped reading (a full
// pipe, a terminal paused with Ctrl+S). Only whole lines are queued, and dropped when the queue
// is full and counted; the next line that fits follows a line saying how many. A regular file
// or /dev/null takes each line as it is printed, as in the other modes (where a slow reader
// gets every line), so that what was printed before a crash is in it. What is queued is written
// out as out_drain does at exit() too, and at abort() (a failed assertion) before the process
// ends. Library messages (GLib's, SDL's, the C library's) reach standard error as before.
void out_start(bool queued);
// Writes out what is queued while the output takes it: until it has taken nothing for half a
// second, and for at most a minute in all. What is left then is dropped, and counted in a line
// on the other standard stream when that goes to another file.
void out_drain();
// The error that ended the writes to descriptor fd (1 or 2); 0 while none failed.
int out_lost(int fd);
