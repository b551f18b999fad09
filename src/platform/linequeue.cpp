#include "src/platform/linequeue.h"

#include <algorithm>
#include <cstring>

namespace {

// "output was blocked: N line(s) dropped\n" into text (64 bytes are enough), without the C
// library's formatting, which a signal handler may not call; its length.
size_t noticeText(char* text, unsigned long long lines) {
  static const char head[] = "output was blocked: ", tail[] = " line(s) dropped\n";
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + lines % 10);
    lines /= 10;
  } while (lines);
  size_t at = sizeof head - 1;
  memcpy(text, head, at);
  while (n) text[at++] = digits[--n];
  memcpy(text + at, tail, sizeof tail - 1);
  return at + sizeof tail - 1;
}

}  // namespace

LineQueue::LineQueue() : ring_(new char[room]), slotBytes_(new char[writers * size]) {
  for (int i = 0; i < writers; i++) slots_[i].bytes = slotBytes_.get() + i * size;
}

LineQueue::Slot* LineQueue::find(Writer who) {
  for (Slot& s : slots_) {
    if (s.used && s.who == who) return &s;
  }
  return nullptr;
}

LineQueue::Slot* LineQueue::claim(Writer who) {
  for (Slot& s : slots_) {
    if (!s.used) {
      s.used = true;
      s.who = who;
      return &s;
    }
  }
  return nullptr;
}

void LineQueue::release(Slot* s) {
  s->used = s->cut = false;
  s->held = 0;
}

bool LineQueue::fits(size_t n) const {
  size_t used = queued();
  return used == 0 ? n <= room : used + n <= allowed_;
}

void LineQueue::copyIn(uint64_t* at, const char* data, size_t n) {
  while (n > 0) {
    size_t offset = (size_t)(*at % room), run = std::min(n, room - offset);
    memcpy(ring_.get() + offset, data, run);
    data += run;
    n -= run;
    *at += run;
  }
}

bool LineQueue::queueOwn(const char* text, size_t n, unsigned long long lines) {
  while (toldCount_ > 0 && told_[toldFirst_].to <= head_.load()) {
    toldFirst_ = (toldFirst_ + 1) % notices;
    toldCount_--;
  }
  size_t gap = midLine_ ? 1 : 0;
  if (toldCount_ == notices || !fits(gap + n)) return false;
  uint64_t at = tail_.load();
  Notice& told = told_[(toldFirst_ + toldCount_++) % notices];
  told.from = at;
  if (gap) copyIn(&at, "\n", 1);
  copyIn(&at, text, n);
  told.to = at;
  told.lines = lines;
  tail_.store(at);
  midLine_ = false;
  return true;
}

bool LineQueue::queue(Writer who, const char* a, size_t an, const char* b, size_t bn) {
  char notice[64];
  size_t noticeSize = dropped_ ? noticeText(notice, dropped_) + 1 : 0;
  // Another writer's line does not go on where a piece or an unfinished line stopped.
  size_t gap = midLine_ && lastWriter_ != who && !dropped_ ? 1 : 0;
  if (!fits(noticeSize + gap + an + bn)) return false;
  if (dropped_) {
    if (!queueOwn(notice, noticeSize - 1, dropped_)) return false;
    dropped_ = 0;
  }
  uint64_t at = tail_.load();
  if (gap) copyIn(&at, "\n", 1);
  copyIn(&at, a, an);
  copyIn(&at, b, bn);
  tail_.store(at);
  midLine_ = ring_[(size_t)((at - 1) % room)] != '\n';
  lastWriter_ = who;
  return true;
}

size_t LineQueue::put(Writer who, const char* data, size_t n, bool drop) {
  Slot* s = find(who);
  size_t at = 0;
  while (at < n) {
    const char* p = data + at;
    size_t left = n - at;
    const char* end = (const char*)memchr(p, '\n', left);
    size_t line = end ? (size_t)(end + 1 - p) : left;  // up to this line's end, or all there is
    size_t held = s ? s->held : 0;
    if (gaveUp_ || (s && s->cut)) {
      // Nothing more goes out: each line counts at its end. Or the rest of a line that lost a
      // piece, already counted.
      if (end && !(s && s->cut)) dropped_++;
      if (end && s) {
        release(s);
        s = nullptr;
      }
      at += line;
      continue;
    }
    if (end && held + line <= size) {
      // A whole line: what this writer held of it, and its end.
      if (!queue(who, s ? s->bytes : nullptr, held, p, line)) {
        if (!drop) return at;
        dropped_++;
      }
      if (s) release(s);
      s = nullptr;
      at += line;
      continue;
    }
    size_t take = std::min(line, size - held);
    if (held + take < size) {
      // No end yet: held until it comes, or until a piece is full.
      if (!s) s = claim(who);
      if (s) {
        memcpy(s->bytes + held, p, take);
        s->held += take;
        at += take;
        continue;
      }
      // Every writer's place is taken: the bytes go on as they are.
    }
    // A piece of a longer line: what was held and what fills it.
    if (!queue(who, s ? s->bytes : nullptr, held, p, take)) {
      if (!drop) return at;
      dropped_++;
      if (!s) s = claim(who);
      if (s) s->cut = true;
    }
    if (s) s->held = 0;
    at += take;
  }
  return at;
}

bool LineQueue::end(Slot* s, bool drop) {
  if (s->held > 0 && !s->cut && !gaveUp_ && !queue(s->who, s->bytes, s->held, nullptr, 0)) {
    if (!drop) return false;
    dropped_++;
  }
  release(s);
  return true;
}

bool LineQueue::endLines(bool drop) {
  for (Slot& s : slots_) {
    if (s.used && !end(&s, drop)) return false;
  }
  return true;
}

bool LineQueue::endLine(Writer who, bool drop) {
  Slot* s = find(who);
  return !s || end(s, drop);
}

bool LineQueue::tellDropped() {
  if (!dropped_) return true;
  if (gaveUp_) return false;
  char notice[64];
  if (!queueOwn(notice, noticeText(notice, dropped_), dropped_)) return false;
  dropped_ = 0;
  return true;
}

bool LineQueue::say(const char* text, size_t n) { return !gaveUp_ && queueOwn(text, n, 0); }

size_t LineQueue::next(iovec part[2], size_t most, bool whole, uint64_t* at) const {
  uint64_t h = head_.load(), t = tail_.load();
  size_t n = (size_t)std::min<uint64_t>(t - h, most), offset = (size_t)(h % room);
  size_t first = std::min(n, room - offset);
  if (n < t - h) {
    // Up to the last line's end among them: in the part after the wrap, or before it.
    const char* end = (const char*)memrchr(ring_.get(), '\n', n - first);
    if (end) {
      n = first + (size_t)(end + 1 - ring_.get());
    } else if ((end = (const char*)memrchr(ring_.get() + offset, '\n', first))) {
      n = first = (size_t)(end + 1 - (ring_.get() + offset));
    } else if (whole) {
      n = first = 0;
    }
  }
  part[0] = {ring_.get() + offset, first};
  part[1] = {ring_.get(), n - first};
  *at = h;
  return n;
}

void LineQueue::wrote(uint64_t at, size_t n) {
  uint64_t expected = at;
  head_.compare_exchange_strong(expected, at + n);
}

// Line ends in [from, to) of the byte stream.
size_t LineQueue::endsIn(uint64_t from, uint64_t to) const {
  size_t ends = 0;
  for (uint64_t at = from; at < to; at++) ends += ring_[(size_t)(at % room)] == '\n';
  return ends;
}

void LineQueue::giveUp() {
  uint64_t h = head_.load(), t;
  unsigned long long lines;
  do {
    t = tail_.load();
    // The program's lines of which nothing went out: the ends among the bytes left, where a
    // notice stands for the lines it counts. A line whose start went out is not one of them.
    uint64_t from = h;
    if (h > 0 && ring_[(size_t)((h - 1) % room)] != '\n') {
      while (from < t && ring_[(size_t)(from % room)] != '\n') from++;
      from = std::min(from + 1, t);
    }
    lines = endsIn(from, t);
    for (int i = 0; i < toldCount_; i++) {
      const Notice& told = told_[(toldFirst_ + i) % notices];
      if (told.to <= from) continue;
      lines += told.lines - endsIn(std::max(told.from, from), told.to);
    }
  } while (!head_.compare_exchange_strong(h, t));
  dropped_ += lines;
  toldCount_ = 0;
  midLine_ = false;
  gaveUp_ = true;
}

unsigned long long LineQueue::takeDropped() {
  unsigned long long lines = dropped_;
  dropped_ = 0;
  return lines;
}

void LineQueue::reset() {
  head_ = 0;
  tail_ = 0;
  for (Slot& s : slots_) release(&s);
  allowed_ = size;
  midLine_ = gaveUp_ = false;
  dropped_ = 0;
  toldCount_ = 0;
}
