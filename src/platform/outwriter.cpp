#include "src/platform/outwriter.h"

#include <glib.h>
#include <poll.h>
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
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "src/platform/fileid.h"

namespace {

// One whole line, or the notice that stands for the lines dropped before it.
struct Chunk {
  int fd;
  std::string bytes;
  unsigned long long lines;  // the program's lines it holds: 1, or a notice's count
};

// The lines for one file, in order, and the thread that writes them.
struct Queue {
  std::mutex m;
  std::condition_variable work;
  std::deque<Chunk> chunks;
  size_t bytes = 0;                     // queued, not counting the chunk being written
  int writingFd = 0;                    // the chunk being written: its descriptor (0: none)
  unsigned long long writingLines = 0;  // and the lines it holds
  std::string partial[3];               // for 1 and 2: the start of a line whose end is to come
  unsigned long long dropped[3] = {};   // lines for 1 and 2 dropped since the last one queued
  int fd = 0;                           // 1 or 2: the file's first descriptor
  unsigned long unreadRequest = 0;      // the ioctl that tells what the reader has not taken
  // Read without the lock, by a drain and by the SIGABRT handler.
  std::atomic<size_t> pending{0};              // chunks queued or being written
  std::atomic<unsigned long long> written{0};  // bytes the output took
  std::atomic<bool> gaveUp{false};             // a drain ended with lines left: it takes no more
};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<unsigned long long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// Made once and never freed: a thread may still be blocked in write() when the program
// exits, after every static destructor.
struct Writer {
  pid_t owner;  // the process that started the writer; a fork of it writes directly
  std::atomic<int> lost[3];  // the error that ended the writes to 1 and 2
  Queue* queueOf[3] = {};    // one queue for 1 and 2 when they are the same file
};
Writer* w;

// Enough for hours of the play modes' lines; a reader that stopped for longer loses the rest.
constexpr size_t queueLimit = 256 * 1024;
// At the end, an output that has taken nothing for stallLimit seconds takes no more; one that
// goes on taking lines has drainBound seconds in all, so a trickle cannot hold the exit for good.
constexpr double stallLimit = 0.5, drainBound = 60;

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

// Async-signal-safe, as the SIGABRT handler needs: the monotonic clock in seconds.
double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// What the output's reader has not taken yet (-1 when it cannot be told): a reader that takes
// lines one by one frees a pipe's page for the writer only once it has read all of it.
int unread(const Queue* q) {
  int n;
  return ioctl(q->fd, q->unreadRequest, &n) == 0 ? n : -1;
}

// Waits until q has written all it holds, as long as its output makes progress (the writer's
// writes, or the reader taking what is in it): at most stallLimit seconds since the last, and
// never beyond `until`. Only atomics and async-signal-safe calls: the SIGABRT handler waits so.
bool waitWritten(Queue* q, double until) {
  unsigned long long wrote = q->written;
  int left = unread(q);
  double last = seconds();
  while (q->pending > 0) {
    double now = seconds();
    unsigned long long wroteNow = q->written;
    int leftNow = unread(q);
    if (wroteNow != wrote || leftNow < left) last = now;
    wrote = wroteNow;
    left = leftNow;
    if (now - last >= stallLimit || now >= until) return false;
    timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  return true;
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

// The line that says how many lines for fd were dropped, queued where they would have been.
void queueNotice(Queue* q, int fd) {
  push(q, {fd, notice("output", q->dropped[fd]), q->dropped[fd]});
  q->dropped[fd] = 0;
}

// Queues one whole line for fd, after the notice of those dropped before it; drops and counts it
// when it does not fit (a line longer than the whole queue goes into an empty one).
void queueLine(Queue* q, int fd, std::string line) {
  if (q->gaveUp || (q->bytes > 0 && q->bytes + line.size() > queueLimit)) {
    q->dropped[fd]++;
    return;
  }
  if (q->dropped[fd]) queueNotice(q, fd);
  push(q, {fd, std::move(line), 1});
}

void writeOut(Queue* q) {
  std::unique_lock<std::mutex> lock(q->m);
  for (;;) {
    q->work.wait(lock, [q] { return !q->chunks.empty(); });
    Chunk c = std::move(q->chunks.front());
    q->chunks.pop_front();
    q->bytes -= c.bytes.size();
    if (!w->lost[c.fd]) {
      q->writingFd = c.fd;
      q->writingLines = c.lines;
      lock.unlock();
      int err = writeAll(c.fd, c.bytes.data(), c.bytes.size(), &q->written);
      lock.lock();
      q->writingFd = 0;
      if (err && !w->lost[c.fd]) w->lost[c.fd] = err;
    }
    q->pending--;
  }
}

// The output took nothing for too long, or the drain's time is up: what is left is dropped and
// counted, the chunk being written too (it would arrive cut, if at all).
void giveUp(Queue* q) {
  std::lock_guard<std::mutex> lock(q->m);
  if (q->writingFd) q->dropped[q->writingFd] += q->writingLines;
  for (const Chunk& c : q->chunks) q->dropped[c.fd] += c.lines;
  q->pending -= q->chunks.size();
  q->chunks.clear();
  q->bytes = 0;
  q->gaveUp = true;
}

// A line for fd where nothing waits: queued, or written at once to a file.
void say(int fd, const std::string& line) {
  if (w->lost[fd]) return;
  if (Queue* q = w->queueOf[fd]) {
    std::lock_guard<std::mutex> lock(q->m);
    if (!q->gaveUp) push(q, {fd, line, 0});
  } else {
    writeAll(fd, line.data(), line.size());
  }
}

ssize_t writeChunk(void* cookie, const char* data, size_t size) {
  int fd = (int)(intptr_t)cookie;
  // A fork of the program (a box's own process) has no writing thread, and another thread may
  // have held a queue's lock when it was made: it writes for itself.
  if (getpid() != w->owner) return writeAll(fd, data, size) == 0 ? (ssize_t)size : -1;
  Queue* q = w->queueOf[fd];
  if (!q) {
    int err = w->lost[fd] ? w->lost[fd].load() : writeAll(fd, data, size);
    if (!err) return (ssize_t)size;
    w->lost[fd] = err;
    errno = err;
    return -1;
  }
  std::lock_guard<std::mutex> lock(q->m);
  if (w->lost[fd]) return (ssize_t)size;
  // The stream hands over a line longer than its buffer in pieces: a line is queued once its
  // end has come.
  std::string& part = q->partial[fd];
  part.append(data, size);
  size_t start = 0;
  for (size_t end; (end = part.find('\n', start)) != std::string::npos; start = end + 1) {
    queueLine(q, fd, part.substr(start, end + 1 - start));
  }
  part.erase(0, start);
  return (ssize_t)size;
}

FILE* streamTo(int fd) {
  FILE* f = fopencookie((void*)(intptr_t)fd, "w", {nullptr, writeChunk, nullptr, nullptr});
  if (f) setvbuf(f, nullptr, w->queueOf[fd] ? _IOLBF : _IONBF, 0);
  return f;
}

// A queue with its thread for descriptor fd; null when no thread can be had.
Queue* startQueue(int fd) {
  Queue* q = new Queue();
  q->fd = fd;
  struct stat st;
  q->unreadRequest = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? FIONREAD : TIOCOUTQ;
  try {
    std::thread(writeOut, q).detach();
  } catch (const std::system_error&) {
    delete q;
    q = nullptr;
  }
  return q;
}

// GLib writes its messages only to a stream with a descriptor, which standard error is not
// while it is queued: they are formatted as GLib's own writer does and printed on the streams.
GLogWriterOutput glibMessage(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  const char* domain = nullptr;
  for (gsize i = 0; i < n; i++) {
    if (!strcmp(fields[i].key, "GLIB_DOMAIN")) domain = (const char*)fields[i].value;
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  if (g_log_writer_is_journald(2) && g_log_writer_journald(level, fields, n, data) == G_LOG_WRITER_HANDLED) {
    return G_LOG_WRITER_HANDLED;
  }
  bool info = (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) && !(level & G_LOG_FLAG_FATAL);
  FILE* to = info ? stdout : stderr;
  char* text = g_log_writer_format_fields(level, fields, n, g_log_writer_supports_color(info ? 1 : 2));
  fprintf(to, "%s\n", text);
  fflush(to);
  g_free(text);
  return G_LOG_WRITER_HANDLED;
}

// The distinct queues (null where there is none): one, or one for each stream.
std::array<Queue*, 2> queues() { return {w->queueOf[1], w->queueOf[2] != w->queueOf[1] ? w->queueOf[2] : nullptr}; }

// abort() (a failed assertion, an uncaught exception) ends the process before any exit
// handler: what is queued is given the time a drain would have, the thread writing it while
// this waits, and the process then ends by SIGABRT as without the handler.
void drainAtAbort(int sig) {
  if (getpid() == w->owner) {
    double until = seconds() + drainBound;
    for (Queue* q : queues()) {
      if (q && !q->gaveUp) waitWritten(q, until);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void out_start(bool queued) {
  if (w) return;
  w = new Writer();
  w->owner = getpid();
  if (queued) {
    // Lines for the same file stay in the order printed; a blocked terminal holds no line
    // for the log.
    if (mayWait(1)) w->queueOf[1] = startQueue(1);
    if (mayWait(2)) {
      bool one = w->queueOf[1] && sameFileFds(1, 2);
      w->queueOf[2] = one ? w->queueOf[1] : startQueue(2);
    }
  }
  fflush(stdout);
  fflush(stderr);
  if (FILE* out = streamTo(1)) {
    stdout = out;
  } else {
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
  // Standard error that takes each line at once stays the C library's stream, which GLib,
  // SDL and the assertion message write to.
  if (w->queueOf[2]) {
    if (FILE* err = streamTo(2)) {
      stderr = err;
      g_log_set_writer_func(glibMessage, nullptr, nullptr);
    }
  }
  if (!w->queueOf[1] && !w->queueOf[2]) return;
  atexit(out_drain);
  struct sigaction was, drain = {};
  drain.sa_handler = drainAtAbort;
  sigemptyset(&drain.sa_mask);
  if (sigaction(SIGABRT, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) sigaction(SIGABRT, &drain, nullptr);
}

void out_drain() {
  if (!w || getpid() != w->owner) return;
  fflush(stdout);
  fflush(stderr);
  double until = seconds() + drainBound;
  for (Queue* q : queues()) {
    if (!q || q->gaveUp) continue;
    {
      std::lock_guard<std::mutex> lock(q->m);
      for (int fd : {1, 2}) {
        // A line printed without its end goes as it is, after the count of those dropped before.
        if (!q->partial[fd].empty()) queueLine(q, fd, std::move(q->partial[fd]));
        q->partial[fd].clear();
        if (q->dropped[fd] && !w->lost[fd]) queueNotice(q, fd);
      }
    }
    if (!waitWritten(q, until)) giveUp(q);
  }
  // What an output did not take is counted on the other stream, when that goes to another file.
  bool told = false;
  for (int fd : {1, 2}) {
    Queue* q = w->queueOf[fd];
    if (!q || !q->gaveUp) continue;
    unsigned long long lines;
    {
      std::lock_guard<std::mutex> lock(q->m);
      lines = q->dropped[fd];
      q->dropped[fd] = 0;
    }
    int other = 3 - fd;
    if (lines && w->queueOf[other] != q) {
      say(other, notice(fd == 1 ? "standard output" : "standard error", lines));
      told = true;
    }
  }
  if (!told) return;
  for (Queue* q : queues()) {
    if (q && !q->gaveUp) waitWritten(q, seconds() + stallLimit);
  }
}

int out_lost(int fd) { return w && (fd == 1 || fd == 2) ? w->lost[fd].load() : 0; }
