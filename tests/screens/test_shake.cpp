// The word-pair reset and the layer shake of bank $83 on the whole machine, translated
// against interpreted: a process far-calls a routine of the test that calls them and logs
// what they leave, pass by pass for the shake.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/screens/screen_run.h"

using namespace scr;

namespace {

constexpr uint16_t kSlot0 = 0xebfa, kSlot1 = 0xebfc;
constexpr uint16_t kShakeId = 0x0044;

// A routine of the test that the screen's process far-calls: body, then far_return.
template <class F>
uint32_t caller(ScreenRun& r, F body) {
  uint32_t at = r.s.pc;
  body(r.s);
  r.s.jml(kFarReturn);
  return at;
}

}  // namespace

// screen_shake_start splits A into the step count and the offset; the shake writes the
// offset into both slots' offset words at each step, sleeps, turns it over by the EOR and
// the increment below the compared value, and ends after the count, the last offset kept.
TEST(ScreenShake, OffsetIntoBothSlotsEachStepTurnedOverUntilTheCountEnds) {
  struct Case {
    const char* what;
    uint16_t arg, countMask, offsetMask, sleep, eor, cmp;
  } cases[] = {
      {"four steps of one frame: the offset and its complement plus one", 0x0304, 0x00ff, 0x00ff, 1, 0xffff, 0x8000},
      {"three steps of two frames, masked count and offset", 0xf2a3, 0x000f, 0x00f0, 2, 0x00ff, 0x0010},
      {"one step", 0x0701, 0x00ff, 0x00ff, 1, 0x0003, 0x0000},
      {"the compared value above every offset: the increment each step", 0x1005, 0x00ff, 0x00ff, 1, 0x0002, 0x7fff},
  };
  constexpr int kPasses = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    r.imms(0x83e010, 0x83e04e, {c.countMask, c.offsetMask, kShakeId, 0xe02d, 0x0083, c.sleep, c.eor, c.cmp});
    uint32_t at = caller(r, [&](Asm& a) {
      a.lda(c.arg).jsl(0x83e010);
      a.ldaDp(0x32);
      gm_logA(a);
      a.ldaDp(0x36);
      gm_logA(a);
      for (int k = 0; k < kPasses; k++) {
        a.lda(1).jsl(0x88c637);  // proc_sleep
        gm_logWord(a, kSlot0);
        gm_logWord(a, kSlot1);
      }
    });
    r.driver(at, {{kSlot0, 0x1234}, {kSlot1, 0x5678}}, {}, 0, kPasses + 2);
    // proc_spawn_unique: the id, bank and start; the kernel's spawn.
    Asm& spawn = tagBody(r, 0x85c6f7, 'U');
    spawn.op(0x48).op(0x98);  // PHA, TYA
    gm_logA(spawn);
    spawn.op(0x8a);  // TXA
    gm_logA(spawn);
    spawn.op(0x68);  // PLA
    gm_logA(spawn);
    spawn.jml(kSpawn);
    MachinePair& m = r.go();

    uint16_t count = c.arg & c.countMask, offset = (uint16_t)(((c.arg >> 8) | (c.arg << 8)) & c.offsetMask);
    std::vector<uint16_t> want = {'U', kShakeId, 0x0083, 0xe02d, count, offset};
    // The shake runs after its starter in each pass: the starter sees the offset of the
    // step made in the pass before.
    std::vector<uint16_t> steps;
    for (uint16_t v = offset, k = 0; k < count; k++) {
      steps.push_back(v);
      v ^= c.eor;
      if ((uint16_t)(v - c.cmp) & 0x8000) v++;
    }
    for (int k = 0; k < kPasses; k++) {
      uint16_t v = steps[std::min<size_t>((size_t)(k / c.sleep), steps.size() - 1)];
      want.insert(want.end(), {v, v});
    }
    want.push_back('D');
    EXPECT_EQ(m.log(), want) << logHex(m.log());
    r.expectStackKept();
  }
}

// screen_reset_word_pairs tests the first word of each of its two pairs and, where it holds
// the value, stores the replacement into both words; screen_reset_word_pair does the same
// for the pair whose addresses the caller has put into dp $0E and dp $12.
TEST(WordPairReset, BothWordsTakeTheReplacementWhenTheFirstHoldsTheValue) {
  constexpr uint16_t kA1 = 0x3500, kB1 = 0x3502, kA2 = 0x3504, kB2 = 0x3506, kA3 = 0x3508, kB3 = 0x350a;
  constexpr uint16_t kValue = 0x0003, kNew = 0x0009;
  struct Case {
    const char* what;
    uint16_t a1, b1, a2, b2, a3, b3;
  } cases[] = {
      {"both pairs and the caller's hold the value", kValue, 0x1111, kValue, 0x2222, kValue, 0x3333},
      {"the first pair only", kValue, kValue, 0x0004, 0x2222, 0x0000, 0x3333},
      {"the second word holds the value, the first not", 0x0002, kValue, 0x0103, kValue, 0x8003, kValue},
      {"the second pair and the caller's", 0xffff, 0x1111, kValue, 0x2222, kValue, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    r.imms(0x83dfe9, 0x83e010, {kA1, kB1, kA2, kB2, kValue, kNew});
    uint32_t at = caller(r, [&](Asm& a) {
      a.jsl(0x83dfe9);
      a.ldaDp(0x0e);
      gm_logA(a);
      a.ldaDp(0x12);
      gm_logA(a);
      a.lda(kA3).staDp(0x0e).lda(kB3).staDp(0x12).jsl(0x83e001);
      a.ldaDp(0x0e);
      gm_logA(a);
      a.ldaDp(0x12);
      gm_logA(a);
    });
    r.driver(at, {{kA1, c.a1}, {kB1, c.b1}, {kA2, c.a2}, {kB2, c.b2}, {kA3, c.a3}, {kB3, c.b3}}, {}, 0, 2);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), (std::vector<uint16_t>{kA2, kB2, kA3, kB3, 'D'}));
    const uint16_t got[][2] = {{c.a1, c.b1}, {c.a2, c.b2}, {c.a3, c.b3}};
    const uint16_t adr[][2] = {{kA1, kB1}, {kA2, kB2}, {kA3, kB3}};
    for (int p = 0; p < 3; p++) {
      bool hit = got[p][0] == kValue;
      EXPECT_EQ(m.word(0x7e0000 | adr[p][0]), hit ? kNew : got[p][0]) << "pair " << p;
      EXPECT_EQ(m.word(0x7e0000 | adr[p][1]), hit ? kNew : got[p][1]) << "pair " << p;
    }
    r.expectStackKept();
  }
}
