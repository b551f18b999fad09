// The writer of the standard streams. Whatever the program prints goes out through it, in
// order; a write that fails (a reader that is gone, EPIPE; a terminal hung up, EIO; a full
// disk under the log) means that output is gone: the rest for it is discarded, and the
// program goes on.
#pragma once

// From here on, standard output (and with `queued`, standard error too) goes through the
// writer. queued (the play modes): the lines go into a queue in memory that a thread of
// its own writes out, so that no frame and no quit waits for a reader that stopped reading
// (a full pipe, a terminal paused with Ctrl+S). When the queue is full, lines are dropped
// and counted; the next line that fits follows a line saying how many. Not queued (the other
// modes): each line is written as it is printed, so a slow reader gets every one.
void out_start(bool queued);
// Writes out what is queued, for at most `seconds`; what is still queued then is dropped, so
// that none of it comes after the lines of a copy started next. True when nothing was left.
bool out_drain(double seconds);
// The error that ended the writes to descriptor fd (1 or 2); 0 while none failed.
int out_lost(int fd);
