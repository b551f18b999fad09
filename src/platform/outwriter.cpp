#include "src/platform/outwriter.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "src/platform/fileid.h"

// A sanitizer build's runtime, where there is one: its reports go to the output itself (they
// come as the process ends, maybe from the writer's own threads), unless its options send them
// to a file, and its end drains as a crash does.
extern "C" {
__attribute__((weak)) void __sanitizer_set_report_fd(void* fd);
__attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());
}

namespace {

// Whole lines, a piece of a line longer than the queue, or the notice that stands for the lines
// dropped before it.
struct Chunk {
  std::string bytes;
  unsigned long long lines;  // the program's lines it ends: 1, 0 for a piece, a notice's count
};

// An output that can wait for its reader, taken over: descriptor 1, 2 or both write into a pipe
// of the writer's, whose bytes the reading thread cuts into lines and queues here; a thread of
// the queue's own writes them to the output.
struct Queue {
  std::mutex m;
  std::condition_variable work;
  std::deque<Chunk> chunks;
  size_t bytes = 0;                     // queued, not counting the chunk being written
  bool writing = false;                 // a chunk is being written
  unsigned long long writingLines = 0;  // and the lines it holds
  std::string partial;                  // the start of a line whose end is to come
  bool cut = false;                     // partial's line lost a piece: the rest of it goes too
  bool midLine = false;                 // the last chunk queued ends without its newline
  unsigned long long dropped = 0;       // lines dropped since the last one queued
  int out = -1;                         // the output (close-on-exec), as 1 or 2 was at the start
  int in = -1, inWrite = -1;            // the pipe that 1 or 2 now is; `in` does not block
  unsigned long unreadRequest = 0;      // the ioctl that tells what the reader has not taken
  char buffer[65536];                   // what is read from `in`, with the lock held
  // Read without the lock, by a drain and by the signal handlers.
  std::atomic<size_t> pending{0};              // chunks queued or being written
  std::atomic<unsigned long long> written{0};  // bytes the output took
  std::atomic<bool> gaveUp{false};             // a drain ended with lines left: it takes no more
  std::atomic<int> lost{0};                    // the error that ended the writes to the output
  std::atomic<pid_t> writer{0};                // the thread writing it
};

// Made once and never freed: a thread may still be blocked in write() when the program
// exits, after every static destructor.
struct Writer {
  pid_t owner;               // the process that started the writer; a fork of it writes itself
  std::atomic<int> lost[3];  // 1 and 2 where they are written at once: the error that ended them
  Queue* queueOf[3] = {};    // one queue for 1 and 2 when they are the same file
  int wake[2] = {-1, -1};    // a byte asks the reading thread to take in all (a signal handler)
  std::atomic<unsigned> asked{0}, taken{0};  // the last such request, and the last one done
  std::atomic<pid_t> reader{0};              // the reading thread
  std::atomic<long long> endBy{0};           // the end of all waiting (monotonic ns; 0: no drain yet)
  GLogLevelFlags alwaysFatal;                // GLib's levels fatal in every domain
};
Writer* w;
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<unsigned long long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

// Enough for hours of the play modes' lines; a reader that stopped for longer loses the rest.
constexpr size_t queueLimit = 256 * 1024;
// At the end, an output that has taken nothing for stallLimit seconds takes no more; one that
// goes on taking lines has drainBound seconds in all, so a trickle cannot hold the exit for good.
constexpr double stallLimit = 0.5, drainBound = 60;
// Where the writer ends the process as the signal would have (after a drain).
constexpr int endSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

// Writes all of data to fd, adding what it took to *progress; 0, or the error that ended it.
int writeAll(int fd, const char* data, size_t size, std::atomic<unsigned long long>* progress = nullptr) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= (size_t)n;
      if (progress) *progress += (unsigned long long)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // Another process that shares the descriptor made it non-blocking.
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

// Whether a write to fd can wait for a reader: anything but a regular file and /dev/null (a
// pipe, a FIFO, a terminal, a socket).
bool mayWait(int fd) {
  struct stat st, null;
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return false;
  return !(S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev);
}

// Async-signal-safe, as the signal handlers need: the monotonic clock in seconds.
double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void sleepNs(long nanoseconds) {
  timespec t = {0, nanoseconds};
  nanosleep(&t, nullptr);
}

// The end of every wait at the end: drainBound seconds after the first drain began, whichever
// drain that is.
double endOfWaiting() {
  long long none = 0, by = (long long)((seconds() + drainBound) * 1e9);
  w->endBy.compare_exchange_strong(none, by);
  return (double)w->endBy.load() / 1e9;
}

// What the output's reader has not taken yet (-1 when it cannot be told): a reader that takes
// lines one by one frees a pipe's page for the writer only once it has read all of it.
int unread(const Queue* q) {
  int n;
  return ioctl(q->out, q->unreadRequest, &n) == 0 ? n : -1;
}

// The distinct queues (null where there is none): one, or one for each stream.
std::array<Queue*, 2> queues() { return {w->queueOf[1], w->queueOf[2] != w->queueOf[1] ? w->queueOf[2] : nullptr}; }

// Waits until the queues have written all they hold, each as long as its output makes progress
// (the writer's writes, or the reader taking what is in it): at most stallLimit seconds since
// the last, and never beyond `until`. The queues that did not write all, as bits (1 for qs[0],
// 2 for qs[1]). Only atomics and async-signal-safe calls: the signal handlers wait so.
unsigned waitWritten(const std::array<Queue*, 2>& qs, double until) {
  struct Seen {
    unsigned long long wrote;
    int left;
    double last;
  } seen[2];
  unsigned waiting = 0, stalled = 0;
  for (int i = 0; i < 2; i++) {
    if (!qs[i] || qs[i]->gaveUp) continue;
    seen[i] = {qs[i]->written, unread(qs[i]), seconds()};
    waiting |= 1u << i;
  }
  while (waiting) {
    double now = seconds();
    for (int i = 0; i < 2; i++) {
      if (!(waiting >> i & 1)) continue;
      Queue* q = qs[i];
      if (q->pending == 0) {
        waiting &= ~(1u << i);
        continue;
      }
      unsigned long long wrote = q->written;
      int left = unread(q);
      if (wrote != seen[i].wrote || left < seen[i].left) seen[i].last = now;
      seen[i].wrote = wrote;
      seen[i].left = left;
      if (now - seen[i].last >= stallLimit || now >= until) {
        waiting &= ~(1u << i);
        stalled |= 1u << i;
      }
    }
    if (waiting) sleepNs(5000000);
  }
  return stalled;
}

std::string notice(const char* what, unsigned long long lines) {
  char text[96];
  int n = snprintf(text, sizeof text, "%s was blocked: %llu line(s) dropped\n", what, lines);
  return std::string(text, (size_t)n);
}

// With q's lock held.
void push(Queue* q, Chunk c) {
  q->bytes += c.bytes.size();
  q->chunks.push_back(std::move(c));
  q->pending++;
  q->work.notify_one();
}

// With q's lock held: a line of the writer's own, on a line of its own.
void pushOwn(Queue* q, std::string line, unsigned long long lines) {
  if (q->midLine) line = "\n" + line;
  q->midLine = false;
  push(q, {std::move(line), lines});
}

// The line that says how many lines were dropped, queued where they would have been.
void queueNotice(Queue* q) {
  pushOwn(q, notice("output", q->dropped), q->dropped);
  q->dropped = 0;
}

// Queues a line, or a piece of one that goes on (piece), after the notice of those dropped
// before it; drops and counts it when it does not fit (a piece or line as long as the whole queue
// goes into an empty one). With a piece dropped, the rest of its line goes too.
void queueText(Queue* q, std::string text, bool piece) {
  if (q->gaveUp || (q->bytes > 0 && q->bytes + text.size() > queueLimit)) {
    q->dropped++;
    q->cut = piece;
    return;
  }
  if (q->dropped) queueNotice(q);
  q->midLine = text.back() != '\n';
  push(q, {std::move(text), piece ? 0ull : 1ull});
}

// What came in, cut into lines; a line longer than the queue into pieces of its size.
void addText(Queue* q, const char* data, size_t size) {
  while (size > 0) {
    const char* end = (const char*)memchr(data, '\n', size);
    size_t n = end ? (size_t)(end + 1 - data) : size;
    if (q->cut) {
      q->cut = !end;
    } else {
      size_t room = queueLimit - q->partial.size();
      bool whole = end && n <= room;
      if (n > room) n = room;
      q->partial.append(data, n);
      if (whole || q->partial.size() == queueLimit) {
        queueText(q, std::move(q->partial), !whole);
        q->partial.clear();
      }
    }
    data += n;
    size -= n;
  }
}

// With q's lock held: up to about `most` bytes of what the program wrote into q's pipe.
void take(Queue* q, size_t most) {
  for (size_t got = 0; got < most;) {
    ssize_t n = read(q->in, q->buffer, sizeof q->buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += (size_t)n;
    if (!q->lost) addText(q, q->buffer, (size_t)n);
  }
}

// With q's lock held, at a drain: a line whose end has not come goes as it is.
void endLine(Queue* q) {
  if (q->partial.empty()) return;
  queueText(q, std::move(q->partial), false);
  q->partial.clear();
}

void writeOut(Queue* q) {
  q->writer = gettid();
  std::unique_lock<std::mutex> lock(q->m);
  for (;;) {
    q->work.wait(lock, [q] { return !q->chunks.empty(); });
    Chunk c = std::move(q->chunks.front());
    q->chunks.pop_front();
    q->bytes -= c.bytes.size();
    if (!q->lost) {
      q->writing = true;
      q->writingLines = c.lines;
      lock.unlock();
      int err = writeAll(q->out, c.bytes.data(), c.bytes.size(), &q->written);
      lock.lock();
      q->writing = false;
      if (err && !q->lost) q->lost = err;
    }
    q->pending--;
  }
}

// Empties the queues' pipes as they fill, so that no write to 1 or 2 waits; a byte on the
// wake pipe asks for everything they hold, a line without its end too, before a signal's end.
void readIn() {
  w->reader = gettid();
  std::array<Queue*, 2> qs = queues();
  Queue* of[2];
  pollfd p[3];
  int n = 0;
  for (Queue* q : qs) {
    if (!q) continue;
    of[n] = q;
    p[n++] = {q->in, POLLIN, 0};
  }
  p[n] = {w->wake[0], POLLIN, 0};
  for (;;) {
    if (poll(p, (nfds_t)n + 1, -1) < 0) continue;
    unsigned asked = w->asked;
    bool all = p[n].revents != 0;
    if (all) {
      char sink[64];
      while (read(w->wake[0], sink, sizeof sink) > 0) {
      }
    }
    for (int i = 0; i < n; i++) {
      if (!p[i].revents && !all) continue;
      std::lock_guard<std::mutex> lock(of[i]->m);
      take(of[i], all ? SIZE_MAX : queueLimit);
      if (all) endLine(of[i]);
    }
    if (all) w->taken = asked;
  }
}

// The output took nothing for too long, or the drain's time is up: what is left is dropped and
// counted, the chunk being written too (it would arrive cut, if at all).
void giveUp(Queue* q) {
  std::lock_guard<std::mutex> lock(q->m);
  if (q->writing) q->dropped += q->writingLines;
  for (const Chunk& c : q->chunks) q->dropped += c.lines;
  q->pending -= q->chunks.size();
  q->chunks.clear();
  q->bytes = 0;
  q->gaveUp = true;
}

// A line for fd at the end (a notice): queued, or written at once to a file.
void say(int fd, const std::string& line) {
  if (Queue* q = w->queueOf[fd]) {
    std::lock_guard<std::mutex> lock(q->m);
    if (!q->gaveUp && !q->lost) pushOwn(q, line, 0);
  } else if (!w->lost[fd]) {
    writeAll(fd, line.data(), line.size());
  }
}

// Writes to fd at once; the error that ended its writes, for the streams that go to a file.
ssize_t writeNow(int fd, const char* data, size_t size) {
  int err = w->lost[fd] ? w->lost[fd].load() : writeAll(fd, data, size);
  if (!err) return (ssize_t)size;
  w->lost[fd] = err;
  errno = err;
  return -1;
}

// A fork of the program (a box's own process) has no writing thread, and another thread may have
// held a queue's lock when it was made: it writes to the output itself, whole lines as a
// line-buffered stream would (a longer line in pieces of 64 KiB).
ssize_t writeForked(int fd, const char* data, size_t size) {
  static std::string held[3];
  std::string& line = held[fd];
  line.append(data, size);
  size_t end = line.rfind('\n');
  size_t n = end != std::string::npos ? end + 1 : line.size() >= 65536 ? line.size() : 0;
  if (n == 0) return (ssize_t)size;
  ssize_t wrote = writeNow(fd, line.data(), n);
  line.erase(0, n);
  return wrote < 0 ? -1 : (ssize_t)size;
}

// The C library's streams for 1 and 2 in the writer's hands: a line printed is queued at once,
// after whatever others wrote to the descriptor before it, or written at once to a file.
ssize_t writeChunk(void* cookie, const char* data, size_t size) {
  int fd = (int)(intptr_t)cookie;
  Queue* q = w->queueOf[fd];
  if (!q) return writeNow(fd, data, size);
  if (getpid() != w->owner) return writeForked(fd, data, size);
  std::lock_guard<std::mutex> lock(q->m);
  int held;
  if (ioctl(q->in, FIONREAD, &held) == 0 && held > 0) take(q, (size_t)held);
  if (!q->lost) addText(q, data, size);
  return (ssize_t)size;
}

FILE* streamTo(int fd) {
  FILE* f = fopencookie((void*)(intptr_t)fd, "w", {nullptr, writeChunk, nullptr, nullptr});
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

bool startThread(const std::function<void()>& run) {
  try {
    std::thread(run).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// A queue with its thread for the output of descriptor fd; null when a descriptor, a pipe or a
// thread cannot be had.
Queue* newQueue(int fd) {
  Queue* q = new Queue();
  int p[2];
  q->out = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (q->out >= 0 && pipe2(p, O_CLOEXEC) == 0) {
    q->in = p[0];
    q->inWrite = p[1];
    fcntl(q->in, F_SETFL, O_NONBLOCK);
    struct stat st;
    q->unreadRequest = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? FIONREAD : TIOCOUTQ;
    if (startThread([q] { writeOut(q); })) return q;
  }
  for (int d : {q->out, q->in, q->inWrite}) {
    if (d >= 0) close(d);
  }
  delete q;
  return nullptr;
}

// Takes over 1 and 2 where they can wait, one queue for both when they are one file (lines for
// it stay in the order printed, and a blocked terminal holds no line for the log). Both are left
// as they are when a queue or the reading thread cannot be had.
void startQueues() {
  Queue* q1 = mayWait(1) ? newQueue(1) : nullptr;
  Queue* q2 = !mayWait(2) ? nullptr : q1 && sameFileFds(1, 2) ? q1 : newQueue(2);
  if (!q1 && !q2) return;
  w->queueOf[1] = q1;
  w->queueOf[2] = q2;
  if (pipe2(w->wake, O_CLOEXEC | O_NONBLOCK) != 0 || !startThread(readIn)) {
    w->queueOf[1] = w->queueOf[2] = nullptr;
    return;
  }
  for (int fd : {1, 2}) {
    if (Queue* q = w->queueOf[fd]) dup2(q->inWrite, fd);
  }
}

// What the descriptors and the queues hold goes out while the outputs take it, within the one
// bound of all waiting at the end. Only atomics and async-signal-safe calls: a signal handler
// and a sanitizer's end call it. Not on the writer's own threads, which would wait for
// themselves, nor in a fork.
void drainNow() {
  if (getpid() != w->owner) return;
  std::array<Queue*, 2> qs = queues();
  pid_t self = gettid();
  if (self == w->reader || (qs[0] && self == qs[0]->writer) || (qs[1] && self == qs[1]->writer)) return;
  double until = endOfWaiting();
  unsigned asked = ++w->asked;
  (void)!write(w->wake[1], "d", 1);  // non-blocking: a full pipe is readable already
  for (double start = seconds(); (int)(w->taken.load() - asked) < 0;) {
    double now = seconds();
    if (now - start >= stallLimit || now >= until) break;  // the reading thread is held
    sleepNs(1000000);
  }
  waitWritten(qs, until);
}

// abort() (a failed assertion, an uncaught exception, the C library's own message) and the
// crashes end the process before any exit handler: what is queued is given the time a drain
// would have, the threads writing it while this waits, and the process then ends by the same
// signal, as without the handler (status and core).
void drainAtSignal(int sig) {
  drainNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A fork (a box's own process) has none of the writer's threads: it writes to the outputs
// themselves.
void inFork() {
  for (int fd : {1, 2}) {
    if (Queue* q = w->queueOf[fd]) dup2(q->out, fd);
  }
}

// A crash of an overflowing stack still drains: the handlers run on a stack of their own, where
// the thread that starts the writer (the main one) has none yet.
void handlerStack() {
  stack_t was;
  if (sigaltstack(nullptr, &was) != 0 || !(was.ss_flags & SS_DISABLE)) return;
  stack_t s = {};
  s.ss_size = 65536;
  if ((size_t)SIGSTKSZ > s.ss_size) s.ss_size = (size_t)SIGSTKSZ;
  s.ss_sp = new char[s.ss_size];
  sigaltstack(&s, nullptr);
}

// GLib's messages as GLib's own writer puts them (its dropping of debug messages, the journal,
// the format, the fatal levels), on the program's streams: that writer takes only a stream with
// a descriptor, and looks at 1 and 2 for the journal and for colours, which may be taken over.
// A fatal message drains before the process ends.
GLogWriterOutput glibMessage(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  const char* domain = nullptr;
  for (gsize i = 0; i < n; i++) {
    if (!strcmp(fields[i].key, "GLIB_DOMAIN")) domain = (const char*)fields[i].value;
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  // g_log() decides for its messages and ends the process after them; a structured message of
  // a level fatal in every domain (an error, a warning with G_DEBUG=fatal-warnings) is fatal here.
  bool oldApi = n > 0 && !strcmp(fields[0].key, "GLIB_OLD_LOG_API");
  if (!oldApi && (level & w->alwaysFatal)) level = (GLogLevelFlags)(level | G_LOG_FLAG_FATAL);
  if (!g_log_writer_is_journald(out_original(2)) ||
      g_log_writer_journald(level, fields, n, data) != G_LOG_WRITER_HANDLED) {
    bool info = (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) && !(level & G_LOG_FLAG_FATAL);
    FILE* to = info ? stdout : stderr;
    char* text = g_log_writer_format_fields(level, fields, n, g_log_writer_supports_color(out_original(info ? 1 : 2)));
    fprintf(to, "%s\n", text);
    fflush(to);
    g_free(text);
  }
  if (!(level & (G_LOG_FLAG_FATAL | w->alwaysFatal))) return G_LOG_WRITER_HANDLED;
  out_drain();
  if (level & G_LOG_FLAG_FATAL) {
    // As GLib's own writer ends it: by SIGTRAP, for a debugger.
    if (g_test_subprocess()) _exit(1);
    if (level & G_LOG_FLAG_RECURSION) g_abort();
    G_BREAKPOINT();
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void out_start(bool queued) {
  if (w) return;
  w = new Writer();
  w->owner = getpid();
  // What the streams hold goes out first, where it was headed.
  fflush(stdout);
  fflush(stderr);
  if (queued) startQueues();
  // std::cout and std::cerr print through the streams the C library started with: each write
  // goes to its descriptor at once, in order with the rest. printf and the others take the
  // writer's: unbuffered, so that a line without its end is the writer's at an abort too.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (FILE* out = streamTo(1)) stdout = out;
  if (w->queueOf[2]) {
    if (FILE* err = streamTo(2)) stderr = err;
  }
  GLogLevelFlags fatal = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
  g_log_set_always_fatal(fatal);
  w->alwaysFatal = fatal;
  g_log_set_writer_func(glibMessage, nullptr, nullptr);
  if (!w->queueOf[1] && !w->queueOf[2]) return;
  atexit(out_drain);
  pthread_atfork(nullptr, nullptr, inFork);
  handlerStack();
  struct sigaction was, drain = {};
  drain.sa_handler = drainAtSignal;
  sigemptyset(&drain.sa_mask);
  drain.sa_flags = SA_ONSTACK;
  for (int sig : endSignals) {
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) sigaction(sig, &drain, nullptr);
  }
  bool reportsToFile = false;
  for (const char* options : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* set = getenv(options);
    reportsToFile = reportsToFile || (set && strstr(set, "log_path"));
  }
  if (__sanitizer_set_report_fd && w->queueOf[2] && !reportsToFile)
    __sanitizer_set_report_fd((void*)(intptr_t)w->queueOf[2]->out);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(drainNow);
}

void out_drain() {
  if (!w || getpid() != w->owner) return;
  fflush(stdout);
  fflush(stderr);
  std::array<Queue*, 2> qs = queues();
  if (!qs[0] && !qs[1]) return;
  double until = endOfWaiting();
  for (Queue* q : qs) {
    if (!q || q->gaveUp) continue;
    std::lock_guard<std::mutex> lock(q->m);
    // Everything written to the descriptors before this call, after what is queued.
    int held;
    take(q, ioctl(q->in, FIONREAD, &held) == 0 ? (size_t)held : SIZE_MAX);
    endLine(q);
    if (q->dropped && !q->lost) queueNotice(q);
  }
  unsigned left = waitWritten(qs, until);
  for (int i = 0; i < 2; i++) {
    if (left >> i & 1) giveUp(qs[i]);
  }
  // What an output did not take is counted on the other stream, when that goes to another file.
  bool told = false;
  for (int fd : {1, 2}) {
    Queue* q = w->queueOf[fd];
    if (!q || !q->gaveUp) continue;
    unsigned long long lines;
    {
      std::lock_guard<std::mutex> lock(q->m);
      lines = q->dropped;
      q->dropped = 0;
    }
    int other = 3 - fd;
    if (lines && w->queueOf[other] != q) {
      say(other, notice(fd == 1 ? "standard output" : "standard error", lines));
      told = true;
    }
  }
  if (told) waitWritten(qs, until);
}

int out_lost(int fd) {
  if (!w || (fd != 1 && fd != 2)) return 0;
  return w->queueOf[fd] ? w->queueOf[fd]->lost.load() : w->lost[fd].load();
}

bool out_waits(int fd) { return w && (fd == 1 || fd == 2) && w->queueOf[fd]; }

int out_original(int fd) { return out_waits(fd) ? w->queueOf[fd]->out : fd; }
