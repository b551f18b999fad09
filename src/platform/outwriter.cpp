#include "src/platform/outwriter.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "src/platform/fileid.h"

namespace {

// What one print gave: whole lines, the streams being line-buffered.
struct Chunk {
  int fd;
  std::string bytes;
};

// The lines for one file, in order, and the thread that writes them.
struct Queue {
  std::mutex m;
  std::condition_variable work, idle;
  std::deque<Chunk> chunks;
  size_t bytes = 0;                    // queued, not counting the chunk being written
  bool busy = false;                   // the thread is writing a chunk
  unsigned long long dropped[3] = {};  // lines for 1 and 2 dropped since the last one queued
};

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

// Writes all of data to fd; 0, or the error that ended it.
int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= (size_t)n;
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

unsigned long long linesIn(const char* data, size_t size) {
  unsigned long long n = 0;
  for (size_t i = 0; i < size; i++) n += data[i] == '\n';
  return n ? n : 1;
}

// The line that says how many lines were dropped, queued where they would have been.
void queueNotice(Queue* q, int fd) {
  char text[80];
  int n = snprintf(text, sizeof text, "output was blocked: %llu line(s) dropped\n", q->dropped[fd]);
  q->chunks.push_back({fd, std::string(text, (size_t)n)});
  q->bytes += (size_t)n;
  q->dropped[fd] = 0;
}

void writeOut(Queue* q) {
  std::unique_lock<std::mutex> lock(q->m);
  for (;;) {
    q->work.wait(lock, [q] { return !q->chunks.empty(); });
    Chunk c = std::move(q->chunks.front());
    q->chunks.pop_front();
    q->bytes -= c.bytes.size();
    if (!w->lost[c.fd]) {
      q->busy = true;
      lock.unlock();
      int err = writeAll(c.fd, c.bytes.data(), c.bytes.size());
      lock.lock();
      q->busy = false;
      if (err && !w->lost[c.fd]) w->lost[c.fd] = err;
    }
    if (q->chunks.empty()) q->idle.notify_all();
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
  if (q->bytes + size > queueLimit) {
    q->dropped[fd] += linesIn(data, size);
    return (ssize_t)size;
  }
  if (q->dropped[fd]) queueNotice(q, fd);
  q->chunks.push_back({fd, std::string(data, size)});
  q->bytes += size;
  q->work.notify_one();
  return (ssize_t)size;
}

FILE* streamTo(int fd) {
  FILE* f = fopencookie((void*)(intptr_t)fd, "w", {nullptr, writeChunk, nullptr, nullptr});
  if (f) setvbuf(f, nullptr, w->queueOf[fd] ? _IOLBF : _IONBF, w->queueOf[fd] ? 4096 : 0);
  return f;
}

// A queue with its thread; null when no thread can be had.
Queue* startQueue() {
  Queue* q = new Queue();
  try {
    std::thread(writeOut, q).detach();
  } catch (const std::system_error&) {
    delete q;
    q = nullptr;
  }
  return q;
}

}  // namespace

void out_start(bool queued) {
  if (w) return;
  w = new Writer();
  w->owner = getpid();
  if (queued) {
    // Lines for the same file stay in the order printed; a blocked terminal holds no line
    // for the log.
    w->queueOf[1] = startQueue();
    struct stat out, err;
    bool one = fstat(1, &out) == 0 && fstat(2, &err) == 0 && sameFile(out, err);
    w->queueOf[2] = one ? w->queueOf[1] : startQueue();
  }
  fflush(stdout);
  fflush(stderr);
  if (FILE* out = streamTo(1)) stdout = out;
  if (!queued) return;
  if (FILE* err = streamTo(2)) stderr = err;
}

bool out_drain(double seconds) {
  if (!w || (!w->queueOf[1] && !w->queueOf[2]) || getpid() != w->owner) return true;
  fflush(stdout);
  fflush(stderr);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool done = true;
  for (int fd : {1, 2}) {
    Queue* q = w->queueOf[fd];
    if (!q || (fd == 2 && q == w->queueOf[1])) continue;
    std::unique_lock<std::mutex> lock(q->m);
    for (int f : {1, 2}) {
      if (q->dropped[f] && !w->lost[f]) queueNotice(q, f);
    }
    q->work.notify_one();
    if (!q->idle.wait_until(lock, until, [q] { return q->chunks.empty() && !q->busy; })) {
      q->chunks.clear();
      q->bytes = 0;
      done = false;
    }
  }
  return done;
}

int out_lost(int fd) { return w && (fd == 1 || fd == 2) ? w->lost[fd].load() : 0; }
