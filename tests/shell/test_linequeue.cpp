// The line policy of one output, in this process: each writer's line whole whatever the others
// put meanwhile, a line longer than the queue in pieces, what is kept back or dropped and
// counted when there is no room, and the count of what is left at the end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/platform/linequeue.h"

namespace {

using Writer = LineQueue::Writer;

size_t put(LineQueue& q, Writer who, const std::string& text, bool drop = false) {
  return q.put(who, text.data(), text.size(), drop);
}

// The bytes of one take: both parts.
std::string joined(const iovec part[2]) {
  return std::string((const char*)part[0].iov_base, part[0].iov_len) +
         std::string((const char*)part[1].iov_base, part[1].iov_len);
}

// What the output takes of the queue: up to `most` bytes, or all.
std::string takeOut(LineQueue& q, size_t most = SIZE_MAX) {
  std::string out;
  while (out.size() < most) {
    iovec part[2];
    uint64_t at;
    size_t n = q.next(part, most - out.size(), false, &at);
    if (n == 0) break;
    out += joined(part);
    q.wrote(at, n);
  }
  return out;
}

// Lines of `size` bytes with their end, numbered from `first`: "TAG NNNNN xxx...\n".
std::string lines(const char* tag, int first, int count, size_t size = 100) {
  std::string text;
  for (int i = first; i < first + count; i++) {
    std::string line = std::string(tag) + " " + std::to_string(i) + " ";
    line.resize(size - 1, 'x');
    text += line + "\n";
  }
  return text;
}

std::string notice(unsigned long long n) { return "output was blocked: " + std::to_string(n) + " line(s) dropped\n"; }

TEST(LineQueue, EachWritersLineIsWholeWhateverOthersPutMeanwhile) {
  struct Row {
    const char* name;
    std::vector<std::pair<Writer, std::string>> puts;
    std::string out;
  } rows[] = {
      {"two writers, each line in pieces", {{1, "one "}, {2, "two "}, {1, "line\n"}, {2, "lines\n"}},
       "one line\ntwo lines\n"},
      {"whole lines go out as they end", {{1, "a"}, {2, "b\nc\n"}, {1, "\n"}}, "b\nc\na\n"},
      {"the pipe's bytes (no writer told) beside a thread's", {{0, "raw"}, {7, "cooked\n"}, {0, " bytes\n"}},
       "cooked\nraw bytes\n"},
      {"lines in one put, the last one unfinished", {{1, "x\ny\nz"}, {2, "w\n"}, {1, "\n"}}, "x\ny\nw\nz\n"},
      {"an empty line", {{1, "\n"}, {2, "\n"}}, "\n\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LineQueue q;
    for (const auto& [who, text] : r.puts) EXPECT_EQ(put(q, who, text), text.size());
    EXPECT_EQ(takeOut(q), r.out);
  }
}

// A writer beyond the places for unfinished lines has its bytes go on as they come: its line
// still arrives in order, the others' whole.
TEST(LineQueue, AWriterBeyondThePlacesForUnfinishedLinesGoesOnAsItComes) {
  LineQueue q;
  std::string want;
  for (Writer who = 1; who <= (Writer)LineQueue::writers; who++) put(q, who, "held " + std::to_string(who));
  put(q, 100, "comes ");
  put(q, 100, "as it comes\n");
  want = "comes as it comes\n";
  for (Writer who = 1; who <= (Writer)LineQueue::writers; who++) {
    put(q, who, "\n");
    want += "held " + std::to_string(who) + "\n";
  }
  EXPECT_EQ(takeOut(q), want);
}

// Without room the queue takes what fits, up to the line that does not, and the rest once the
// output took some; with drop, lines that do not fit are dropped whole, and the count comes
// right before the next line queued, on a line of its own.
TEST(LineQueue, WhatDoesNotFitWaitsOrIsDroppedWholeAndCounted) {
  const std::string first = lines("a", 0, 2600), more = lines("b", 0, 30);  // 260,000 bytes: full
  LineQueue q;
  ASSERT_EQ(put(q, 1, first), first.size());
  EXPECT_EQ(put(q, 1, more), 21u * 100) << "the lines that fit";
  std::string out = takeOut(q, 50000);
  EXPECT_EQ(put(q, 1, more.substr(2100)), more.size() - 2100);
  out += takeOut(q);
  EXPECT_EQ(out, first + more);

  // Dropped: the lines after the queue filled, here behind a piece of a line that never ends.
  ASSERT_EQ(put(q, 1, first), first.size());
  EXPECT_EQ(put(q, 2, more, true), more.size());
  EXPECT_EQ(q.dropped(), 9u);
  EXPECT_EQ(put(q, 3, std::string(LineQueue::size, 'p'), true), LineQueue::size);
  EXPECT_EQ(put(q, 3, "the rest of the long line\n", true), 26u);
  EXPECT_EQ(q.dropped(), 10u);
  out = takeOut(q);
  EXPECT_EQ(put(q, 2, "after\n"), 6u);
  out += takeOut(q);
  EXPECT_EQ(out, first + more.substr(0, 2100) + notice(10) + "after\n");
}

// A line longer than the queue goes in pieces of its size as the output takes them, and arrives
// whole; when a piece does not fit and is dropped, the rest of its line goes too, counted once,
// and the count stands on a line of its own after the pieces that went.
TEST(LineQueue, ALongLineGoesInPiecesAndItsRestWithTheFirstThatDoesNotFit) {
  const std::string line = std::string(LineQueue::size * 5 / 2, 'y') + "\n";
  LineQueue q;
  std::string out;
  for (size_t at = 0; at < line.size();) {
    size_t took = q.put(1, line.data() + at, line.size() - at, false);
    EXPECT_TRUE(took == LineQueue::size || at + took == line.size()) << took;
    at += took;
    out += takeOut(q);
  }
  EXPECT_EQ(out, line);

  EXPECT_EQ(put(q, 1, line, true), line.size());
  EXPECT_EQ(put(q, 2, "next\n", true), 5u);
  EXPECT_EQ(q.dropped(), 2u);
  out = takeOut(q);
  put(q, 2, "after\n");
  out += takeOut(q);
  EXPECT_EQ(out, std::string(LineQueue::size, 'y') + "\n" + notice(2) + "after\n");
}

// At the end every writer's unfinished line goes as it is, each after a line's end where another
// writer's came before, and so does one writer's when its thread ends; the count of the lines
// dropped is queued where they would have been.
TEST(LineQueue, AtTheEndUnfinishedLinesGoAsTheyAre) {
  LineQueue q;
  put(q, 1, "done\nno end 1");
  put(q, 2, "no end 2");
  EXPECT_TRUE(q.endLines(false));
  EXPECT_EQ(takeOut(q), "done\nno end 1\nno end 2");
  EXPECT_TRUE(q.tellDropped());
  EXPECT_EQ(takeOut(q), "");
  // One writer's alone (its thread ended), the others' still held.
  put(q, 1, "one");
  put(q, 2, "two");
  EXPECT_TRUE(q.endLine(2, false));
  put(q, 1, "\n");
  EXPECT_EQ(takeOut(q), "two\none\n");

  LineQueue full;
  const std::string fill = lines("a", 0, 2621) + lines("a", 2621, 1, 30);  // leaves less than a count line
  ASSERT_EQ(put(full, 1, fill), fill.size());
  put(full, 1, lines("b", 0, 3), true);
  EXPECT_TRUE(full.endLines(false));
  EXPECT_FALSE(full.tellDropped()) << "no room";
  EXPECT_EQ(takeOut(full), fill);
  EXPECT_TRUE(full.tellDropped());
  EXPECT_EQ(takeOut(full), notice(3));
}

// Once the program ends (a quit came), the queue holds `spare` bytes more.
TEST(LineQueue, TheSpareRoomIsTakenOnlyOnceAllowed) {
  const std::string full = lines("a", 0, 2621), later = lines("b", 0, 700);
  LineQueue q;
  ASSERT_EQ(put(q, 1, full), full.size());
  EXPECT_EQ(put(q, 1, later), 0u);
  q.allowSpare();
  EXPECT_EQ(put(q, 1, later), (LineQueue::size + LineQueue::spare - full.size()) / 100 * 100);
}

// Giving up drops what is left and counts the program's lines among it: one partly written does
// not (its start went out), a count line counts the lines it stands for, a line of the writer's
// own none; and each line put after counts at its end.
TEST(LineQueue, GivingUpCountsTheLinesThatDidNotGoOut) {
  LineQueue q;
  ASSERT_EQ(put(q, 1, lines("a", 0, 2621)), 262100u);
  put(q, 1, lines("b", 0, 5), true);  // dropped: 5
  takeOut(q, 250);                    // two lines and a half went out
  put(q, 2, "c\n");                   // queued after the count of 5
  EXPECT_TRUE(q.say("a line of the writer's\n", 23));
  q.giveUp();
  EXPECT_EQ(q.dropped(), 2621u - 3 + 5 + 1);
  EXPECT_TRUE(q.empty());
  put(q, 1, "d\ne\nf");
  put(q, 1, "g\n");
  EXPECT_EQ(q.takeDropped(), 2621u - 3 + 5 + 1 + 3);
  EXPECT_EQ(takeOut(q), "");
}

// The output takes the next bytes up to a line's end, across the ring's end too: a line that
// wraps comes in one take; with `whole`, none where no line ends within the bytes asked for.
TEST(LineQueue, ATakeEndsAtALinesEndAcrossTheRingsEnd) {
  LineQueue q;
  // 300,000 bytes in and out: the ring's end (256 KiB + 64 KiB + 512 bytes) comes in the next line.
  for (int i = 0; i < 3; i++) {
    const std::string some = lines("a", 0, 1000);
    ASSERT_EQ(put(q, 1, some), some.size());
    ASSERT_EQ(takeOut(q), some);
  }
  const std::string across = lines("b", 0, 300, 120);
  ASSERT_EQ(put(q, 1, across), across.size());
  struct Row {
    size_t most;
    bool whole;
    size_t n;
  } rows[] = {{4096, false, 4080}, {4096, true, 4080}, {100, false, 100}, {100, true, 0}, {SIZE_MAX, false, 36000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.most) + (r.whole ? ", whole" : ""));
    iovec part[2];
    uint64_t at;
    EXPECT_EQ(q.next(part, r.most, r.whole, &at), r.n);
    EXPECT_EQ(joined(part), across.substr(0, r.n));
  }
  iovec part[2];
  uint64_t at;
  q.next(part, SIZE_MAX, false, &at);
  EXPECT_GT(part[1].iov_len, 0u) << "the lines wrap";
  EXPECT_EQ(takeOut(q), across);
}

}  // namespace
