// The NMI sound update's gate and its per-slot amount step on the whole machine, translated
// against interpreted. D = $1700 as the update has it.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kUpdate = 0x84f167, kCallRateStep = gm::kTail84.lo + 0x18;  // JSR snd_stream_rate_step, RTL
constexpr uint16_t kBusy = 0x1b7c, kStarted = 0x1c4b, kRing = 0x1b9b;
constexpr uint16_t kAmount = 0x1ba3, kSrc = 0x1ba9, kRate = 0x1bd3, kLeft = 0x1be3;
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // the records, or the amounts after each case

struct Slot {
  uint16_t amount, src, rate, left;
};

}  // namespace

TEST(StreamUpdate, GateLeavesEverythingWhenBusyOrNotStarted) {
  GameRun r(gm::kDriverAlone);
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x80);
  a.lda(1).staAbs(kBusy).lda(1).staAbs(kStarted).jsl(kUpdate).record(kOut);
  a.lda(0).staAbs(kBusy).staAbs(kStarted).jsl(kUpdate).record(kOut + 0x20).op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84f167, 0x84f186}}));
  EXPECT_EQ(m.record(kOut).db, 0x80);
  EXPECT_EQ(m.record(kOut + 0x20).db, 0x80);
  EXPECT_EQ(m.word(0x7e0000 | kBusy), 0);
  EXPECT_EQ(m.record(kOut).p & 0x30, 0u);
}

TEST(StreamUpdate, AmountStepCutsAtBankEndRemainingAndRing) {
  // Per case: the four slots (amount before, source, rate, remaining), the ring word, and the
  // four amounts after.
  struct Case {
    Slot s[4];
    uint16_t ring;
    uint16_t want[4];
  };
  const Case cases[] = {
      {{{9, 0xfff0, 0x40, 0x1000}, {9, 0xffc0, 0x40, 0x1000}, {9, 0x1234, 0x40, 5}, {7, 0x0000, 0, 0}}, 0,
       {0x10, 0x40, 5, 7}},
      {{{9, 0x8000, 0x7e, 0x1000}, {9, 0x8000, 0x7e, 0x1000}, {9, 0x0000, 0x40, 0}, {9, 0xffff, 0x10, 9}}, 5,
       {5, 0x7e, 0, 1}},
      {{{9, 0x8000, 0x7e, 3}, {0, 0, 0, 0}, {9, 0, 0x7e, 0x7e}, {9, 0xff82, 0x7e, 0x1000}}, 0x40,
       {3, 0, 0x7e, 0x7e}},
  };
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kOut, 8 * (uint32_t)std::size(cases), "the amounts after each case");
  r.patch(kCallRateStep).op16(0x20, 0xf187).op(0x6b);  // JSR, RTL
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x84);
  int n = 0;
  for (const Case& c : cases) {
    for (int k = 0; k < 4; k++) {
      a.lda(c.s[k].amount).staAbs(kAmount + 8 * k).lda(c.s[k].src).staAbs(kSrc + 8 * k);
      a.lda(c.s[k].rate).staAbs(kRate + 2 * k).lda(c.s[k].left).staAbs(kLeft + 2 * k);
    }
    a.lda(c.ring).staAbs(kRing).jsl(kCallRateStep);
    for (int k = 0; k < 4; k++) a.ldaAbs(kAmount + 8 * k).staLong(0x7e0000 | (kOut + 8 * n + 2 * k));
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84f187, 0x84f224}}));
  for (int j = 0; j < n; j++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(m.word(0x7e0000 | (kOut + 8 * j + 2 * k)), cases[j].want[k]) << j << " slot " << k;
}
