// The lines waiting for one output, and what is kept of them when there is no room. What the
// program's writers hand over is cut into lines: each writer's line is held apart until its end
// comes, so that no other writer's bytes land inside it, and then queued whole, after the lines
// that ended before it. A line longer than `size` goes in pieces of that size. What does not fit
// is kept back (the caller waits for room and puts it again) or, when the caller says so,
// dropped whole and counted: the count goes out as a line of its own ("output was blocked: N
// line(s) dropped") before the next line that is queued. All bytes live in memory allocated
// once, so that putting, writing and dropping call no allocator, as at a crash inside it.
//
// A plain type: no threads, descriptors or locks. One lock of the caller's guards the putting
// side; the output's own writer takes bytes from the other end without it (next, wrote), and
// so may a signal handler.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class LineQueue {
 public:
  static constexpr size_t size = 256 * 1024;  // the bytes that wait; a long line's pieces
  static constexpr size_t spare = 64 * 1024;  // more, once the program ends (after a quit)
  static constexpr int writers = 8;           // writers whose unfinished lines are held apart
  // Who hands bytes over: a thread on a stream, or 0 for bytes whose writers cannot be told apart.
  using Writer = uint32_t;

  LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Takes n bytes of who's, and returns how many it took: fewer when the next line or piece
  // does not fit, which the caller puts again once there is room; with drop, what does not fit
  // is dropped whole and counted, and all is taken.
  size_t put(Writer who, const char* data, size_t n, bool drop);
  // Every writer's unfinished line goes as it is, each after a line's end where another
  // writer's bytes came before it (the end has come); or only who's (its thread ended). False
  // when one did not fit, without drop.
  bool endLines(bool drop);
  bool endLine(Writer who, bool drop);
  // The count of the lines dropped since the last one queued, queued now rather than before
  // the next line. False when it does not fit.
  bool tellDropped();
  // A line of the writer's own (its bytes with their end), on a line of its own; not one of the
  // program's, so it is not counted if dropped. False when it does not fit.
  bool say(const char* text, size_t n);
  // From now on the queue may hold `spare` bytes more: what the program writes at its end goes
  // there rather than waiting.
  void allowSpare() { allowed_ = size + spare; }

  // The output's side: the queued bytes that come next, at most `most` of them, in part[0] and
  // part[1] (where the ring wraps), and their position: as many as there are, else up to the
  // last line's end among the first `most` (none with `whole` when no line ends there, else
  // `most` of a longer line). wrote() says that n of them went out. Bytes dropped meanwhile
  // (giveUp) are not taken again.
  size_t next(iovec part[2], size_t most, bool whole, uint64_t* at) const;
  void wrote(uint64_t at, size_t n);
  // Bytes queued and not yet written.
  size_t queued() const { return (size_t)(tail_.load() - head_.load()); }
  bool empty() const { return queued() == 0; }

  // The output takes no more: what is queued is dropped and counted, but for a line partly
  // written (its start went out), and so is every line put from now on.
  void giveUp();
  bool gaveUp() const { return gaveUp_; }
  // The lines dropped since the last count queued, or since the last call: the count, reset.
  unsigned long long takeDropped();
  unsigned long long dropped() const { return dropped_; }
  // Empty again, as new (in a fork of the process, whose lines are its parent's to write).
  void reset();

 private:
  struct Slot {
    Writer who = 0;
    bool used = false;
    bool cut = false;  // its line lost a piece: the rest of it is dropped too
    size_t held = 0;
    char* bytes = nullptr;
  };
  // A line of the writer's own in the queue, and the lines it counts.
  struct Notice {
    uint64_t from, to;
    unsigned long long lines;
  };
  static constexpr size_t room = size + spare + 512;  // bytes in the ring: a notice too fits with a piece
  static constexpr int notices = 32;

  Slot* find(Writer who);
  Slot* claim(Writer who);
  static void release(Slot* s);
  bool end(Slot* s, bool drop);
  bool fits(size_t n) const;
  // Queues a then b as one line or piece of who's, after the count of those dropped before it,
  // or nothing.
  bool queue(Writer who, const char* a, size_t an, const char* b, size_t bn);
  bool queueOwn(const char* text, size_t n, unsigned long long lines);
  void copyIn(uint64_t* at, const char* data, size_t n);
  size_t endsIn(uint64_t from, uint64_t to) const;

  std::unique_ptr<char[]> ring_, slotBytes_;
  std::atomic<uint64_t> head_{0}, tail_{0};  // positions in the byte stream; the ring holds [head, tail)
  size_t allowed_ = size;
  bool midLine_ = false;  // the last bytes queued end without a line's end: lastWriter_'s
  Writer lastWriter_ = 0;
  bool gaveUp_ = false;
  unsigned long long dropped_ = 0;
  Slot slots_[writers];
  Notice told_[notices];
  int toldFirst_ = 0, toldCount_ = 0;
};
