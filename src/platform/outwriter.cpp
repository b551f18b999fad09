// The takeover of descriptors 1 and 2, the writer's threads and the drains. The line policy is
// LineQueue's; this file decides when a writer waits for room and when lines are dropped, and
// moves the bytes: from the program (out_put, and the pipe that 1 or 2 became) into the queue,
// and from the queue to the output.
#include "src/platform/outwriter.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "src/platform/crashhooks.h"
#include "src/platform/fileid.h"
#include "src/platform/glibwriter.h"
#include "src/platform/linequeue.h"
#include "src/platform/outstreams.h"
#include "src/platform/quitsignal.h"

namespace {

// An output that is waited for has taken nothing for stallNs: it is cut loose. One that goes
// on taking bytes has drainNs at the end in all, so a trickle cannot hold the exit for good,
// and relaunchNs before a relaunch, so that none holds the new copy. Once a Ctrl+C cut the
// end's wait, an output that takes nothing for stallNs from the cut on is given up.
constexpr long long stallNs = 500000000, drainNs = 60000000000, relaunchNs = 1000000000;

// The program's writers' side: the queue's putting side and the intake are theirs, under m.
struct Putting {
  std::mutex m;
  std::atomic<pid_t> holder{0};     // the thread holding m: a crash drain may find it is itself
  std::atomic<uint32_t> room{0};    // futex word: room was made
  std::atomic<int> roomWaiters{0};  // writers waiting for it
};

// The pipe that descriptor 1 or 2 became where the writer took it over, and what was read from
// it and not yet queued: bytes [from, to). Under Putting::m.
struct Intake {
  int in = -1, inWrite = -1;       // that pipe; `in` does not block
  char bytes[65536];
  size_t from = 0, to = 0;
  std::atomic<bool> waits{false};  // the intake thread waits for room for them
};

// Where the lines go, and what is known of it: read without the lock, by the waits and the
// signal handlers too.
struct Destination {
  int fd = -1;                      // the descriptor itself, or (queued) its output as it was
  bool waits = true;                // a write to it may wait for a reader: not a file or /dev/null
  bool pipe = false;                // a pipe or a FIFO
  unsigned long unreadRequest = 0;  // the ioctl that tells what its reader has not taken
  size_t crashStep = PIPE_BUF;      // the most a crash drain writes once it says it takes bytes
  std::atomic<uint64_t> written{0};        // bytes it took
  std::atomic<long long> waitingSince{0};  // when a write began to wait on it (0: none does)
  std::atomic<long long> lastTaken{0};     // when it last took bytes
  std::atomic<int> lastUnread{-1};
  std::atomic<int> lost{0};                // the error that ended the writes to it
};

// The output's own thread, where it has one (queued): it writes the queue out.
struct OwnThread {
  std::atomic<pid_t> id{0};
  std::atomic<uint32_t> work{0};     // futex word: bytes were queued
  std::atomic<bool> idle{false};     // it waits for work
  std::atomic<bool> writing{false};  // in its write to the output
  std::atomic<bool> stop{false};     // the output is being given up: no more writes
  size_t pageFill = 0;               // the bytes in the pipe's last page, as its writes tell
};

// The lines for one file (one for 1 and 2 when they are the same file), and how they get there.
// Made once and never freed: a thread may still be blocked in write() when the program exits,
// after every static destructor.
struct Output {
  LineQueue lines;
  int fd = 0;           // 1 or 2, the first descriptor it is for
  bool queued = false;  // written by a thread of its own; fd is then the intake's pipe
  Putting put;
  Intake intake;
  Destination to;
  OwnThread thread;
};

struct State {
  pid_t owner;                   // the process that started the writer (a fork becomes its own)
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  Output* outputOf[3] = {};
  int wake[2] = {-1, -1};        // a byte wakes the intake thread: room was made
  std::atomic<long long> endBy{0};  // the end of all waiting at the end (0: no drain yet)
  std::atomic<int> draining{0};     // drains under way: a quit does not end their waits
  std::atomic<bool> quitting{false};  // a quit signal came
  std::atomic<pid_t> crashDrainer{0};  // the thread whose crash drain keeps every other writer out
  sigset_t crashSignals = crash_signals();
  // The end of the program this one writes after (out_start): readable once it ended. One
  // output's thread waits for it (`afterWaiter`), the other for that wait's end (`afterEnded`).
  int afterFd = -1;
  std::atomic<bool> afterWaiter{false};
  std::atomic<uint32_t> afterEnded{0};
  long long relaunchBy = 0;  // the end of out_drainWhileTaken's waits (0: none yet)
  int relaunchDrains = 0;    // out_drainWhileTaken's calls
  std::atomic<long long> cutSeenAt{0};  // when the writer first saw that a Ctrl+C cut the waits (cutOff)
};
State* st;
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<long long>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// Ends a write to an output that waits (without SA_RESTART) with what it wrote, so that the lines
// of a write that went out in part are counted once when the output is given up. Sent by the
// writer to its own output threads alone.
constexpr int interruptSignal = SIGURG;
void onInterrupt(int) {}

// Async-signal-safe, as the handlers need: the monotonic clock.
long long monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

// The clock of the waits, the budgets and the stall rules: the monotonic clock, or a test's.
long long nowNs() { return out_clockHook ? out_clockHook() : monotonicNs(); }

void sleepNs(long ns) {
  timespec t = {0, ns};
  nanosleep(&t, nullptr);
}

void futexWait(std::atomic<uint32_t>* word, uint32_t seen, long ns) {
  timespec t = {0, ns};
  syscall(SYS_futex, (uint32_t*)word, FUTEX_WAIT_PRIVATE, seen, ns >= 0 ? &t : nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, (uint32_t*)word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// This thread's id, asked of the system once: every line printed needs it. A fork's thread
// asks again (inFork).
thread_local pid_t threadId;
pid_t thisThread() {
  if (!threadId) threadId = gettid();
  return threadId;
}

// Whose bytes these are to the queue: this thread's on descriptor fd (1 or 2), so that where 1 and
// 2 are one output a line on each stays whole. Thread ids stay below 2^22.
LineQueue::Writer writerOf(int fd) { return (LineQueue::Writer)thisThread() * 2 + (fd == 2); }

// A thread that ends with a line unfinished has it go out as it is (threadEnds): its place is
// free again, and no later thread with the same id writes on after it. Told on a thread's first
// line, with a key's value, which takes no allocation.
pthread_key_t threadEndKey;
thread_local bool threadEndTold;

// The end of every wait at the end: drainNs after the first drain began, whichever that is,
// which begins the program's end (for a Ctrl+C) if play's save did not.
long long endOfWaiting() {
  long long none = 0;
  if (st->endBy.compare_exchange_strong(none, nowNs() + drainNs)) quit_endBegins();
  return st->endBy;
}

// The distinct outputs: one, or one for each stream.
struct Pair {
  Output* at[2];
};
Pair outputs() { return {{st->outputOf[1], st->outputOf[2] != st->outputOf[1] ? st->outputOf[2] : nullptr}}; }

// Whether lines wait for a queued output, for a Ctrl+C at the end. Async-signal-safe.
bool linesWait() {
  if (!st || getpid() != st->owner) return false;
  bool waiting = false;
  for (Output* o : outputs().at) {
    if (o && o->queued && !o->to.lost && !o->lines.gaveUp() && !o->lines.empty()) waiting = true;
  }
  return waiting;
}

// ---------------------------------------------------------------------------
// The output's side: the writes to where the lines go, whichever thread makes them

// What the output's reader has not taken yet (-1 when it cannot be told): a reader that takes lines
// one by one frees a pipe's page for the writer only once it has read all of it.
int unread(const Output* o) {
  int n;
  return ioctl(o->to.fd, o->to.unreadRequest, &n) == 0 ? n : -1;
}

// Whether o's thread has waited on the output for stallNs with nothing taken (by its write, or
// by the reader taking what the output held), counted from `from` at the earliest. A thread of the
// writer's that does not get to run on a loaded machine is not an output that stopped, nor is a
// pipe that holds nothing unread (a pty's count stays 0 however much it holds, so only a pipe's
// says so).
bool stalled(Output* o, long long now, long long from = 0) {
  long long since = o->to.waitingSince;
  if (!since || o->lines.empty()) return false;
  int left = unread(o), before = o->to.lastUnread.exchange(left);
  if ((left == 0 && o->to.pipe) || (left >= 0 && before >= 0 && left < before)) o->to.lastTaken = now;
  return now - std::max({since, o->to.lastTaken.load(), from}) >= stallNs;
}

// Whether a Ctrl+C cut the end's wait for o: it did, and o stalled since (a Ctrl+C typed on a
// terminal paused by Ctrl+S resumes it as the signal comes). Async-signal-safe.
bool cutOff(Output* o, long long now) {
  if (!quit_waitCut() || o->to.lost) return false;
  long long none = 0;
  st->cutSeenAt.compare_exchange_strong(none, now);
  return stalled(o, now, st->cutSeenAt);
}

// Whether the waiting at the end is over for o: its minute has passed, or a Ctrl+C cut it off (its
// lines are then given up; an output that takes bytes still gets them).
bool endIsPast(Output* o, long long now) {
  long long by = st->endBy;
  return (by && now >= by) || cutOff(o, now);
}

// Writes both parts in one call: what write returns, and its errno.
ssize_t writeParts(int fd, const iovec part[2]) {
  return part[1].iov_len ? writev(fd, part, 2) : write(fd, part[0].iov_base, part[0].iov_len);
}

// After a write that found fd non-blocking (another process that shares it made it so): a
// moment for room.
void waitForTheReader(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  poll(&p, 1, 100);
}

// One write of o's queued bytes and their count, as one step to a crash signal: a signal that
// comes as the write returns would find its bytes written but not counted, and the crash's
// drain on this thread would write them again. The signal comes once they are counted (one
// sent to this thread while its write waits for a reader comes when the reader takes them; a
// fault cannot come inside the write). What write returns, and its errno.
ssize_t writeToReader(Output* o, const iovec part[2], uint64_t at) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &st->crashSignals, &before);
  ssize_t k = writeParts(o->to.fd, part);
  int err = errno;
  if (k > 0) {
    o->lines.wrote(at, (size_t)k);
    o->to.written += (uint64_t)k;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return k;
}

// Writes all of both parts to fd; 0, or the error that ended it.
int writeToFile(int fd, const iovec part[2]) {
  iovec left[3] = {part[0], part[1], {nullptr, 0}};  // writeParts takes two from each
  for (int i = 0; i < 2;) {
    if (left[i].iov_len == 0) {
      i++;
      continue;
    }
    ssize_t n = writeParts(fd, left + i);
    if (n > 0) {
      for (; i < 2 && (size_t)n >= left[i].iov_len; i++) n -= (ssize_t)left[i].iov_len;
      if (i < 2) {
        left[i].iov_base = (char*)left[i].iov_base + n;
        left[i].iov_len -= (size_t)n;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      waitForTheReader(fd);
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

// At a crash, where no thread of the writer's can write o's lines: a few bytes, once the output
// says it takes some. Async-signal-safe.
void crashWritesAStep(Output* o) {
  iovec part[2];
  uint64_t at;
  size_t n = o->lines.next(part, o->to.lost ? SIZE_MAX : o->to.crashStep, false, &at);
  pollfd p = {o->to.fd, POLLOUT, 0};
  if (n == 0) return;
  if (poll(&p, 1, 5) != 1) {
    long long none = 0;
    o->to.waitingSince.compare_exchange_strong(none, nowNs());
    return;
  }
  ssize_t k = o->to.lost ? (ssize_t)n : writeParts(o->to.fd, part);
  if (k > 0) {
    o->lines.wrote(at, (size_t)k);
    o->to.written += (uint64_t)k;
    o->to.lastTaken = nowNs();
  } else if (k < 0 && errno != EINTR && errno != EAGAIN) {
    o->to.lost = errno;
  }
}

// ---------------------------------------------------------------------------
// The program's writers' side: the queue's putting side, under the lock

// Whether bytes that find no room in o's queue wait for it, rather than what does not fit being
// dropped and counted: while the output takes bytes, not after a quit signal, and during the
// end's drains whatever the output does, up to the end's minute.
bool waitsForRoom(Output* o) {
  long long now = nowNs();
  if (o->lines.gaveUp() || endIsPast(o, now)) return false;
  if (st->draining) return true;
  return !st->quitting && !stalled(o, now);
}

// The output's thread has bytes to write.
void wakeWriter(Output* o) {
  o->thread.work++;
  if (o->thread.idle) futexWake(&o->thread.work);
}

// Bytes went out: writers waiting for room look again.
void madeRoom(Output* o) {
  o->put.room++;
  if (o->put.roomWaiters) futexWake(&o->put.room);
  if (o->intake.waits) (void)!write(st->wake[1], "r", 1);  // non-blocking: a full pipe is readable already
}

// o's lock, with what a wait for room does while it is held. Once a crash's drain is under way,
// every other thread that takes a lock waits there for good.
class Hold {
 public:
  explicit Hold(Output* o) : o_(o), crash_(false) { lock(); }
  // At a crash the lock is taken without blocking, within half a second, and kept: the program's
  // other writers wait from then on. It is not had where this thread holds it (it was interrupted
  // inside) or another keeps it meanwhile: the putting side may be half changed then, and is
  // left as it is.
  struct AtCrash {};
  enum At { had, inside, kept };
  Hold(Output* o, AtCrash);
  ~Hold() {
    if (crash_) return;
    o_->put.holder = 0;
    o_->put.m.unlock();
  }
  Output* o() const { return o_; }
  bool atCrash() const { return crash_; }
  At at() const { return at_; }
  // Waits a moment for room, `seen` being Putting::room when the queue was found full.
  void waitForRoom(uint32_t seen);

 private:
  void lock();
  Output* o_;
  bool crash_;
  At at_ = had;
};

void Hold::lock() {
  o_->put.m.lock();
  pid_t self = thisThread(), drainer = st->crashDrainer;
  if (drainer && drainer != self) {
    // The crash's drain may be waiting for this lock: it is its own from now on.
    o_->put.m.unlock();
    for (;;) pause();
  }
  o_->put.holder = self;
}

Hold::Hold(Output* o, AtCrash) : o_(o), crash_(true), at_(kept) {
  pid_t self = thisThread();
  if (o->put.holder == self) {
    at_ = inside;
    return;
  }
  for (long long until = nowNs() + stallNs; nowNs() < until; sleepNs(1000000)) {
    if (o->put.m.try_lock()) {
      o->put.holder = self;
      at_ = had;
      return;
    }
  }
}

void Hold::waitForRoom(uint32_t seen) {
  if (crash_) {
    // Nobody writes o's lines out while this thread is o's own, stopped here.
    if (o_->thread.id == thisThread()) {
      crashWritesAStep(o_);
    } else {
      sleepNs(1000000);
    }
    return;
  }
  wakeWriter(o_);
  o_->put.roomWaiters++;
  o_->put.holder = 0;
  o_->put.m.unlock();
  futexWait(&o_->put.room, seen, 50000000);  // the stall and the quit are looked at again then
  lock();
  o_->put.roomWaiters--;
}

// An output that takes each line as it ends: what is queued goes out now, from the thread that
// put it, with o's lock held.
void putterWrites(Output* o) {
  for (;;) {
    iovec part[2];
    uint64_t at;
    // All that is queued at once into a file, and into an output that can wait what a pipe
    // takes in one write, its lines whole beside another process's.
    size_t n = o->lines.next(part, o->to.waits ? PIPE_BUF : SIZE_MAX, false, &at);
    if (n == 0) return;
    if (o->to.lost || !o->to.waits) {
      // A file's write does not wait, and a crash signal comes as it returns: counted first (o's
      // lock keeps the bytes in place), the bytes are not written again by a drain on this
      // thread, at no cost to each line.
      o->lines.wrote(at, n);
      o->to.written += n;
      if (!o->to.lost) {
        if (int err = writeToFile(o->to.fd, part)) o->to.lost = err;
      }
      continue;
    }
    ssize_t k = writeToReader(o, part, at);
    if (k > 0 || (k < 0 && errno == EINTR)) continue;
    if (k < 0 && errno == EAGAIN) {
      waitForTheReader(o->to.fd);
      continue;
    }
    o->to.lost = k < 0 ? errno : EIO;
  }
}

// What an output that takes each line as it ends holds goes out: at once, or at a crash bytes
// at a time while it takes them.
void holderWrites(Hold& h) {
  Output* o = h.o();
  if (!h.atCrash()) {
    putterWrites(o);
    return;
  }
  while (!o->lines.empty() && !endIsPast(o, nowNs())) crashWritesAStep(o);
}

// Puts who's bytes into o's queue, waiting for room or dropping what does not fit as
// waitsForRoom says; an output that takes each line as it ends is written at once.
void putLines(Hold& h, LineQueue::Writer who, const char* data, size_t n) {
  Output* o = h.o();
  while (n > 0 && !o->to.lost) {
    uint32_t seen = o->put.room;
    size_t took = o->lines.put(who, data, n, false);
    if (took < n && o->queued && !waitsForRoom(o)) took += o->lines.put(who, data + took, n - took, true);
    data += took;
    n -= took;
    if (!o->queued) {
      putterWrites(o);
    } else if (n > 0) {
      h.waitForRoom(seen);
    }
  }
  if (o->queued) wakeWriter(o);
}

// Every line without its end (or only who's), and the count of those dropped before, as
// putLines puts.
void endLines(Hold& h, const LineQueue::Writer* who = nullptr) {
  Output* o = h.o();
  for (bool drop = false;;) {
    uint32_t seen = o->put.room;
    bool ended = who ? o->lines.endLine(*who, drop) : o->lines.endLines(drop);
    if (ended && (o->lines.tellDropped() || drop)) break;
    if (o->queued && !waitsForRoom(o)) {
      drop = true;
    } else if (o->queued) {
      h.waitForRoom(seen);
    } else {
      holderWrites(h);
      drop = !o->lines.empty();  // at a crash, an output that did not take it within the minute
    }
  }
  if (o->queued) {
    wakeWriter(o);
  } else {
    holderWrites(h);
  }
}

// ---------------------------------------------------------------------------
// The intake: what the program writes to the descriptors themselves

// What the program wrote into the pipe that 1 or 2 became, up to `most` bytes read now, into
// the queue after what was read before; false when some of it waits for room and `mayWait` is
// not set (it is kept, in order, for the next call).
bool takeIn(Hold& h, size_t most, bool mayWait) {
  Output* o = h.o();
  for (;;) {
    if (o->intake.from == o->intake.to) {
      if (most == 0) return true;
      ssize_t n = read(o->intake.in, o->intake.bytes, std::min(sizeof o->intake.bytes, most));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      o->intake.from = 0;
      o->intake.to = (size_t)n;
      most -= (size_t)n;
    }
    if (o->to.lost) {
      o->intake.from = o->intake.to;
      continue;
    }
    // Bytes from the pipe cannot be told apart by writer: they share one unfinished line.
    const char* data = o->intake.bytes + o->intake.from;
    size_t n = o->intake.to - o->intake.from;
    uint32_t seen = o->put.room;
    size_t took = o->lines.put(0, data, n, false);
    if (took < n && !waitsForRoom(o)) took += o->lines.put(0, data + took, n - took, true);
    o->intake.from += took;
    if (o->intake.from == o->intake.to) continue;
    if (!mayWait) return false;
    h.waitForRoom(seen);
  }
}

// The bytes in o's pipe now (all there are, when that cannot be told).
size_t heldIn(const Output* o) {
  int held;
  return ioctl(o->intake.in, FIONREAD, &held) == 0 ? (size_t)held : SIZE_MAX;
}

// The intake thread: it empties the pipes that 1 and 2 became as they fill, so that no write
// to them waits while there is room in the queue, and watches for a quit signal, which ends
// every wait for room.
void* intakeThread(void*) {
  Pair os = outputs();
  int quit = quit_fd();
  for (;;) {
    pollfd p[4];
    Output* of[2];
    int n = 0;
    bool waits = false;
    for (Output* o : os.at) {
      if (!o) continue;
      waits = waits || o->intake.waits;
      if (!o->intake.waits) {
        of[n] = o;
        p[n++] = {o->intake.in, POLLIN, 0};
      }
    }
    int fds = n;
    p[fds++] = {st->wake[0], POLLIN, 0};
    bool watchQuit = quit >= 0 && !st->quitting;
    if (watchQuit) p[fds++] = {quit, POLLIN, 0};
    if (poll(p, (nfds_t)fds, waits ? 50 : -1) < 0) continue;
    if (watchQuit && p[fds - 1].revents) {
      st->quitting = true;
      for (Output* o : os.at) {
        if (!o) continue;
        {
          Hold h(o);
          o->lines.allowSpare();
        }
        o->put.room++;
        futexWake(&o->put.room);
      }
    }
    char sink[64];
    while (read(st->wake[0], sink, sizeof sink) > 0) {
    }
    for (Output* o : os.at) {
      if (!o) continue;
      bool ready = o->intake.waits;
      for (int i = 0; i < n; i++) ready = ready || (of[i] == o && p[i].revents);
      if (!ready) continue;
      Hold h(o);
      o->intake.waits = !takeIn(h, sizeof o->intake.bytes, false);
      wakeWriter(o);
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The output's own thread

// The bytes of the output thread's next write, in part[0] and part[1]: at most a pipe's atomic
// write and up to a line's end, so that the lines stay whole beside other processes' writes to
// the same pipe, and each write returns as the reader takes it, which tells a slow reader from
// one that stopped. A pipe adds a write to its last page only when all of it fits there, else it
// takes a new page: where the reader has not taken all, the lines that fit in that page's room
// go first, so that a stopped pipe holds as much as from a writer of each line.
size_t nextWrite(Output* o, iovec part[2], uint64_t* at) {
  size_t room = st->page - o->thread.pageFill;
  if (o->thread.pageFill > 0 && room < PIPE_BUF) {
    if (unread(o) == 0) {
      o->thread.pageFill = 0;  // the reader took all: a new page
    } else if (size_t n = o->lines.next(part, room, true, at)) {
      return n;
    }
  }
  return o->lines.next(part, PIPE_BUF, false, at);
}

// What a write of k bytes did to the pipe's last page (the reader left it `room` bytes before).
void pageAfter(Output* o, size_t room, size_t k) {
  bool merged = o->thread.pageFill > 0 && k % st->page != 0 && k <= room;
  o->thread.pageFill = (merged ? o->thread.pageFill + k : k) % st->page;
}

// Where the program before this one writes to the same output: nothing goes out until it has
// ended, for a minute at most. Meanwhile the output counts as one whose write waits, so that a
// full queue drops what does not fit, as for a reader that stopped.
void waitForTheProgramBefore(Output* o) {
  if (st->afterFd < 0) return;
  o->to.waitingSince = nowNs();
  if (!st->afterWaiter.exchange(true)) {
    pollfd p = {st->afterFd, POLLIN, 0};
    for (long long until = nowNs() + drainNs, now; (now = nowNs()) < until;) {
      int r = poll(&p, 1, (int)((until - now) / 1000000 + 1));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    close(st->afterFd);
    st->afterEnded = 1;
    futexWake(&st->afterEnded);
  } else {
    while (!st->afterEnded) futexWait(&st->afterEnded, 0, -1);
  }
  o->to.waitingSince = 0;
}

// The output's thread: it writes what is queued, as the output takes it.
void* outputThread(void* arg) {
  Output* o = (Output*)arg;
  o->thread.id = thisThread();
  waitForTheProgramBefore(o);
  for (;;) {
    if (o->lines.empty()) {
      uint32_t seen = o->thread.work;
      o->thread.idle = true;
      if (o->lines.empty()) futexWait(&o->thread.work, seen, -1);
      o->thread.idle = false;
      continue;
    }
    iovec part[2];
    uint64_t at;
    if (o->to.lost) {
      size_t n = o->lines.next(part, SIZE_MAX, false, &at);
      o->lines.wrote(at, n);
      madeRoom(o);
      continue;
    }
    // A few lines at a time cost the reader a wake-up each: a moment more lets the next come.
    for (long long until = monotonicNs() + 20000; o->lines.queued() < PIPE_BUF && monotonicNs() < until;)
      sched_yield();
    size_t room = st->page - o->thread.pageFill;
    if (nextWrite(o, part, &at) == 0) continue;
    o->to.waitingSince = nowNs();
    o->thread.writing = true;
    ssize_t k = o->thread.stop ? -1 : writeToReader(o, part, at);
    if (o->thread.stop) {
      // Given up: what is left is dropped, and the lines put from now on.
      o->thread.writing = false;
      o->to.waitingSince = 0;
      sleepNs(1000000);
      continue;
    }
    o->thread.writing = false;
    int err = k < 0 ? errno : 0;
    if (err == EAGAIN) waitForTheReader(o->to.fd);
    o->to.waitingSince = 0;
    if (k > 0) {
      if (o->to.pipe) pageAfter(o, room, (size_t)k);
      o->to.lastTaken = nowNs();
      madeRoom(o);
    } else if (err != EINTR && err != EAGAIN) {
      o->to.lost = err ? err : EIO;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The start

// Starts a thread of the writer's. It begins with the quit signals blocked, so that their
// handler runs on the program's own threads; the crash signals stay deliverable.
bool startThread(void* (*run)(void*), void* arg, const char* name) {
  pthread_t t;
  {
    QuitSignalsHeld held;  // the quit is the main thread's
    if (pthread_create(&t, nullptr, run, arg) != 0) return false;
  }
  pthread_setname_np(t, name);
  pthread_detach(t);
  return true;
}

// Whether a write to fd can wait for a reader: anything but a regular file and /dev/null (a
// pipe, a FIFO, a terminal, a socket).
bool mayWait(int fd) {
  struct stat st, null;
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return false;
  return !(S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev);
}

// The lines for descriptor fd, queued with a thread of their own where `queued` (then fd is to
// become the intake's pipe), else taken as they end; queued falls back to that when a
// descriptor, a pipe or a thread cannot be had.
Output* newOutput(int fd, bool queued) {
  Output* o = new Output();
  o->fd = o->to.fd = fd;
  struct stat s;
  bool fifo = fstat(fd, &s) == 0 && S_ISFIFO(s.st_mode);
  o->to.waits = mayWait(fd);
  o->to.pipe = fifo;
  o->to.crashStep = fifo ? PIPE_BUF : o->to.waits ? 256 : 65536;  // a terminal or a socket takes a little once it says it takes some
  if (!queued) return o;
  int p[2];
  int out = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (out >= 0 && pipe2(p, O_CLOEXEC) == 0) {
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    o->to.fd = out;
    o->intake.in = p[0];
    o->intake.inWrite = p[1];
    o->to.unreadRequest = fifo ? FIONREAD : TIOCOUTQ;
    o->queued = true;
    if (startThread(outputThread, o, fd == 1 ? "output 1" : "output 2")) {
      // It is o's writer once it runs: a crash signal sent to it before then would find no thread
      // of o's to write the lines.
      while (!o->thread.id) sleepNs(100000);
      return o;
    }
    close(p[0]);
    close(p[1]);
  }
  if (out >= 0) close(out);
  o->fd = o->to.fd = fd;
  o->intake.in = o->intake.inWrite = -1;
  o->queued = false;
  return o;
}

// Takes over 1 and 2 where they can wait, one queue for both when they are one file (lines for
// it stay in the order printed, and a blocked terminal holds no line for the log). Without the
// intake thread, every output takes its lines as they end.
void startOutputs(bool queued) {
  Output* o1 = newOutput(1, queued && mayWait(1));
  Output* o2 = sameFileFds(1, 2) && o1->queued == (queued && mayWait(2)) ? o1 : newOutput(2, queued && mayWait(2));
  st->outputOf[1] = o1;
  st->outputOf[2] = o2;
  if (!o1->queued && !o2->queued) return;
  struct sigaction interrupt = {};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(interruptSignal, &interrupt, nullptr);
  if (pipe2(st->wake, O_CLOEXEC | O_NONBLOCK) != 0 || !startThread(intakeThread, nullptr, "output intake")) {
    // The outputs' threads wait for work that never comes.
    for (Output* o : outputs().at) {
      if (o) o->queued = false, o->to.fd = o->fd;
    }
    return;
  }
  for (int fd : {1, 2}) {
    if (st->outputOf[fd]->queued) dup2(st->outputOf[fd]->intake.inWrite, fd);
  }
}

// ---------------------------------------------------------------------------
// The end: the drains, a fork, a thread's end

// Waits while the queued outputs write what they hold, and those of `also` (bits: 1 for at[0],
// 2 for at[1]), never past `until`: the end's minute, whether their readers take bytes or stopped
// (one that resumes within it gets all). The ones that did not write all, as bits. Atomics and
// async-signal-safe calls only: a crash drain waits so, and writes itself for an output whose
// thread is this one.
unsigned waitAtTheEnd(Pair os, long long until, unsigned also = 0) {
  unsigned waiting = 0, stuck = 0;
  for (int i = 0; i < 2; i++) {
    Output* o = os.at[i];
    if (o && (o->queued || (also >> i & 1)) && !o->lines.gaveUp() && !o->lines.empty()) waiting |= 1u << i;
  }
  pid_t self = thisThread();
  while (waiting) {
    long long now = nowNs();
    bool sent = false;
    for (int i = 0; i < 2; i++) {
      Output* o = os.at[i];
      if (!(waiting >> i & 1)) continue;
      if (o->lines.empty()) {
        waiting &= ~(1u << i);
        continue;
      }
      if (o->thread.id == self) {
        crashWritesAStep(o);
        sent = true;
      }
      if (now >= until || cutOff(o, now)) {
        waiting &= ~(1u << i);
        stuck |= 1u << i;
      }
    }
    if (waiting && !sent) sleepNs(5000000);
  }
  return stuck;
}

// What the descriptors and the streams hold, every line without its end too, into the queues,
// and out: a queued output's by its thread, the others' at once.
void gatherAtTheEnd(Output* o, Hold& h) {
  if (o->queued) takeIn(h, heldIn(o), true);
  endLines(h);
}

// A line of the writer's own for descriptor fd at the end (a count).
void sayOn(int fd, const char* text, size_t n) {
  Output* o = st->outputOf[fd];
  Hold h(o);
  if (o->to.lost || !o->lines.say(text, n)) return;
  if (o->queued) {
    wakeWriter(o);
  } else {
    putterWrites(o);
  }
}

// o takes no more: its thread writes nothing after the write under way, which is ended with what it
// wrote (for half a second at most, should its thread not get to run), and what is left is
// dropped and counted, each line once.
void giveUpOn(Output* o) {
  o->thread.stop = true;
  for (long long until = nowNs() + stallNs; o->queued && o->thread.writing && nowNs() < until; sleepNs(1000000))
    syscall(SYS_tgkill, getpid(), o->thread.id.load(), interruptSignal);
  Hold h(o);
  o->lines.giveUp();
}

// Before a fork, whose child writes to the outputs themselves (inFork): the lines queued before it
// go out first, within half a second, so that a stopped reader holds no fork for long. Atomics
// and async-signal-safe calls only, no lock: a fork may come from a signal handler.
void beforeFork() {
  if (!st || getpid() != st->owner) return;
  ErrnoKept kept;
  for (long long until = nowNs() + stallNs; nowNs() < until; sleepNs(1000000)) {
    bool left = false;
    for (Output* o : outputs().at) {
      if (o && o->queued && !o->to.lost && !o->lines.gaveUp()) left = left || !o->lines.empty() || heldIn(o) > 0;
    }
    if (!left) return;
  }
}

// A fork of the program (a box's own process) has none of the writer's threads, and another
// thread may have held a lock when it was made: it writes its own lines to the outputs
// themselves, as an output that takes each line as it ends.
void inFork() {
  st->owner = getpid();
  threadId = 0;
  for (Output* o : outputs().at) {
    if (!o) continue;
    new (&o->put.m) std::mutex();
    o->put.holder = 0;
    o->lines.reset();
    o->intake.from = o->intake.to = 0;
    if (!o->queued) continue;
    for (int fd : {1, 2}) {
      if (st->outputOf[fd] == o) dup2(o->to.fd, fd);
    }
    close(o->intake.in);
    close(o->intake.inWrite);
    o->intake.in = o->intake.inWrite = -1;
    o->queued = false;
    o->to.fd = o->fd;
  }
}

void threadEnds(void*) {
  if (getpid() != st->owner) return;
  ErrnoKept kept;
  for (int fd : {1, 2}) {
    LineQueue::Writer who = writerOf(fd);
    Hold h(st->outputOf[fd]);
    endLines(h, &who);
  }
}

}  // namespace

void out_start(bool queued, int predecessorEnd) {
  if (st) return;
  st = new State();
  st->owner = getpid();
  st->afterFd = predecessorEnd;
  // What the streams hold goes out first, where it was headed.
  fflush(stdout);
  fflush(stderr);
  pthread_key_create(&threadEndKey, threadEnds);
  startOutputs(queued);
  quit_tellLinesWait(linesWait);
  out_takeStreams();
  out_takeGLibMessages();
  crash_catch();
  pthread_atfork(beforeFork, nullptr, inFork);
}

void out_start(bool queued) { out_start(queued, -1); }

ssize_t out_put(int fd, const char* data, size_t n) {
  Output* o = st ? st->outputOf[fd] : nullptr;
  if (!o) return write(fd, data, n);
  ErrnoKept kept;
  if (!threadEndTold) {
    threadEndTold = true;
    pthread_setspecific(threadEndKey, o);
  }
  {
    Hold h(o);
    // After what the program wrote to the descriptor before it.
    if (o->queued) takeIn(h, sizeof o->intake.bytes, true);
    putLines(h, writerOf(fd), data, n);
  }
  if (o->to.lost && !o->queued) {
    kept.fail(o->to.lost);
    return -1;
  }
  return (ssize_t)n;
}

void out_drain() {
  if (!st || getpid() != st->owner) return;
  ErrnoKept kept;
  fflush(stdout);
  fflush(stderr);
  long long until = endOfWaiting();
  st->draining++;
  Pair os = outputs();
  for (Output* o : os.at) {
    if (!o || o->lines.gaveUp()) continue;
    Hold h(o);
    gatherAtTheEnd(o, h);
  }
  if (out_drainWaitHook) {
    bool waiting = false;
    for (Output* o : os.at) waiting = waiting || (o && o->queued && !o->lines.gaveUp() && !o->lines.empty());
    if (waiting) out_drainWaitHook(0);
  }
  unsigned left = waitAtTheEnd(os, until);
  for (int i = 0; i < 2; i++) {
    if (left >> i & 1) giveUpOn(os.at[i]);
  }
  // What an output did not take is counted on the other stream, when that goes to another file.
  bool told = false;
  for (int fd : {1, 2}) {
    Output* o = st->outputOf[fd];
    if (!o->lines.gaveUp() || st->outputOf[3 - fd] == o) continue;
    unsigned long long lines;
    {
      Hold h(o);
      lines = o->lines.takeDropped();
    }
    if (!lines) continue;
    char text[96];
    int n = snprintf(text, sizeof text, "%s was blocked: %llu line(s) dropped\n",
                     fd == 1 ? "standard output" : "standard error", lines);
    sayOn(3 - fd, text, (size_t)n);
    told = true;
  }
  if (told) waitAtTheEnd(os, until);
  st->draining--;
}

void out_drainWhileTaken() {
  if (!st || getpid() != st->owner) return;
  ErrnoKept kept;
  fflush(stdout);
  fflush(stderr);
  long long until = std::min(endOfWaiting(), st->relaunchBy ? st->relaunchBy : st->relaunchBy = nowNs() + relaunchNs);
  Pair os = outputs();
  int call = ++st->relaunchDrains;
  for (bool told = false;; sleepNs(5000000)) {
    long long now = nowNs();
    bool waiting = false;
    for (Output* o : os.at) {
      if (o && o->queued && !o->to.lost && !o->lines.gaveUp() && !o->lines.empty()) waiting = waiting || !stalled(o, now);
    }
    if (!waiting || now >= until || quit_signal() || quit_waitCut()) return;
    if (!told && out_drainWaitHook) out_drainWaitHook(call);
    told = true;
  }
}

void out_drainAtCrash() {
  if (!st || getpid() != st->owner) return;
  long long until = endOfWaiting();
  st->draining++;
  pid_t none = 0;
  st->crashDrainer.compare_exchange_strong(none, thisThread());
  Pair os = outputs();
  unsigned others = 0;  // outputs that the thread keeping their lock writes
  for (int i = 0; i < 2; i++) {
    Output* o = os.at[i];
    if (!o) continue;
    Hold h(o, Hold::AtCrash{});
    if (h.at() == Hold::had) {
      gatherAtTheEnd(o, h);
    } else if (!o->queued && h.at() == Hold::inside) {
      holderWrites(h);  // what it queued, which no other thread writes now
    } else if (!o->queued) {
      others |= 1u << i;
    }
  }
  waitAtTheEnd(os, until, others);
}

void (*out_drainWaitHook)(int drain);
long long (*out_clockHook)();

int out_lost(int fd) { return st && (fd == 1 || fd == 2) ? st->outputOf[fd]->to.lost.load() : 0; }

bool out_waits(int fd) { return st && (fd == 1 || fd == 2) && st->outputOf[fd]->queued; }

int out_original(int fd) { return out_waits(fd) ? st->outputOf[fd]->to.fd : fd; }
