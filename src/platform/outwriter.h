// The writer of the standard streams. Whatever the program prints goes out through it, whole
// lines in the order they were written; a write that fails (a reader that is gone, EPIPE; a
// terminal hung up, EIO; a full disk under the log) means that output is gone: the rest for it
// is discarded, and the program goes on.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

// From here on, standard output and standard error go through the writer: the C library's
// streams, std::cout and std::cerr (outstreams), GLib's messages (glibwriter). Each thread's
// line is held until its end comes and then goes out whole (linequeue), so no other thread's
// bytes land inside it. With `queued` (the play modes), an output that can wait for its reader
// (a pipe, a FIFO, a terminal, a socket) is the writer's own: descriptor 1 or 2 (both, when
// they are one file) then writes into a pipe that a thread of the writer empties, whoever
// writes (a library's write(1, ...), the C library's messages, a sanitizer's report), and a
// thread of the output's own writes the lines out, so that no frame and no quit waits for a
// reader that stopped (a full pipe, a terminal paused with Ctrl+S). While the output takes
// bytes (some within the last half second) a writer that finds the queue full waits for room,
// whoever it is; an output that took nothing for half a second is cut loose: the lines that do
// not fit are dropped whole and counted, and the next line that fits follows a line saying how
// many. A quit signal ends such a wait at once: the lines then wait for the end's drain, in
// LineQueue::spare more room. A regular file or /dev/null takes each line as it ends, as every
// output does in the other modes (where a slow reader gets every line). What is held is
// written out as out_drain does at exit() too, and at abort(), a crash and a sanitizer's end
// (crashhooks), before the process ends as it would have. A fork (a box's own process) writes
// its lines to the outputs themselves, after those queued before it; a program that a library
// starts writes into the writer's pipe (outchildren), and isatty() on a taken-over descriptor
// tells of its output. Where `predecessorEnd` is a descriptor (a relaunched copy's
// mp_predecessorEnd), the queued outputs write nothing until it reaches its end (the program
// before this one, which shares them, has ended), for a minute at most.
void out_start(bool queued, int predecessorEnd);
void out_start(bool queued);  // with no program to write after
// Writes out what is held, and what the descriptors hold (every line without its end too), for
// at most a minute in all, counted from the first drain, for every wait at the end (before a
// relaunch, at the end of play, at exit(), at an abort or a crash), whether the output's reader
// takes bytes or stopped: one that resumes within it gets every line that waited, and the count
// of those dropped before. What is left then is dropped, and counted in a line on the other
// standard stream when that goes to another file. A Ctrl+C typed on the terminal while lines
// wait for an output, at the end (quit_endBegins, which the first drain calls too), ends this
// wait and every wait after it for each output that takes no bytes: one that takes bytes still
// gets its lines, and the count.
void out_drain();
// Before a relaunch: what is held goes out while the outputs take it, as out_drain does, but
// with no wait for an output that has taken nothing for half a second (its reader stopped), nor
// once a quit signal came, nor a second after its first call: what is left waits for the end's
// drain, the lines without their ends too. A Ctrl+C ends it as it ends out_drain.
void out_drainWhileTaken();
// Tests: called as a drain begins to wait for an output: 0 out_drain, n the nth out_drainWhileTaken.
extern void (*out_drainWaitHook)(int drain);
// Tests: the writer's clock in nanoseconds, of its waits, budgets and stall rules (async-signal-safe).
extern long long (*out_clockHook)();
// The error that ended the writes to descriptor fd (1 or 2); 0 while none failed.
int out_lost(int fd);
// Whether lines for descriptor fd (1 or 2) can wait in the writer's queue (its output taken over).
bool out_waits(int fd);
// The descriptor that writes to what descriptor fd (1 or 2) was when the writer started: the
// writer's own (close-on-exec) where it took fd over, else fd. A program that is to write on
// after this one ended (a relaunched copy) gets this one, not the writer's pipe, whose reader
// ends with the program.
int out_original(int fd);

// For the writer's rooms. What a stream of the writer's hands over for descriptor fd (1 or 2):
// n, or -1 with errno when the output is gone and it goes straight to its file. errno is
// otherwise as the caller left it, as after every print.
ssize_t out_put(int fd, const char* data, size_t n);
// errno as it was when this was made, once it goes (a print's own calls leave it so), or the
// error of a failure the caller is told of.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;
  void fail(int err) { saved_ = err; }

 private:
  int saved_;
};
// out_drain for the ends that come without an exit handler (abort, a crash, a sanitizer's end),
// from a signal handler: async-signal-safe, and it counts on none of the writer's threads but
// the one writing each output (which takes no lock and calls no allocator), and not on that
// one either when it is this thread. It keeps every writer of the program out from then on.
void out_drainAtCrash();
