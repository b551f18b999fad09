// The hit value scaling on the whole machine, translated against interpreted: the three
// switches, the raise to one, the per-side factor through the hardware multiply and the
// fighter type's handler. D = 0 as the process block, data bank $7E.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kScale = 0x84e829, kPlayers = 0x85a56d, kHandler = gm::kTail84.lo + 0x10;
constexpr uint16_t kHalve = 0x3bd6, kDouble = 0x3bda, kQuarter = 0x3c16;
// The stand-ins' player count and the handler's mark; per case the result and the mark.
constexpr uint16_t kCount = (uint16_t)gm::kTestBuffers.lo, kMark = kCount + 2, kOut = kCount + 0x10;

struct Case {
  uint16_t hit, halve, dbl, quarter, players, rec, type, want;
  bool handler;
};
// Factor bytes: entry 11 = $40, 12 = $30, 13 = $80. Type 1 has a handler.
const Case kCases[] = {
    {1, 1, 0, 0, 0, 0x2f, 0, 1, false},       {0, 1, 0, 0, 0, 0x2f, 0, 0, false},
    {3, 0, 0, 1, 0, 0x2f, 0, 1, false},       {5, 0, 1, 0, 0, 0x2f, 0, 10, false},
    {0x8001, 0, 1, 0, 0, 0x2f, 0, 2, false},  {7, 1, 1, 1, 0, 0x2f, 0, 1, false},
    {0x00ff, 0, 0, 0, 0, 0x2f, 0, 0xff, false}, {20, 0, 0, 0, 2, 0x2f, 0, 20, false},
    {20, 0, 0, 0, 2, 0x30, 0, 15, false},     {200, 0, 0, 0, 2, 0x34, 0, 0x90, false},
    {0x0100, 0, 0, 0, 2, 0x2f, 0, 0, false},  {0x0080, 0, 1, 0, 2, 0x2f, 0, 0, false},
    {200, 0, 0, 0, 1, 0x34, 0, 200, false},   {9, 0, 0, 0, 0, 0x2f, 1, 9, true},
    {2, 1, 0, 0, 2, 0x30, 1, 0, true},
};

}  // namespace

TEST(HitScale, SwitchesFactorAndHandlerOverATable) {
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kCount, 0x10 + 4 * (uint32_t)std::size(kCases), "the count, the mark and the results");
  r.at(kPlayers).op24(0xaf, 0x7e0000 | kCount).op(0x6b);  // LDA long, RTL
  r.patch(kHandler).lda(0xbeef).staLong(0x7e0000 | kMark).op(0x6b);
  r.romWord(0x84e87d + 11, 0x3040);
  r.romWord(0x84e87d + 13, 0x0080);
  r.romWords(0x84e895, {0x0000, (uint16_t)kHandler});
  Asm& a = r.a;
  int n = 0;
  for (const Case& c : kCases) {
    a.lda(c.halve).staAbs(kHalve).lda(c.dbl).staAbs(kDouble).lda(c.quarter).staAbs(kQuarter);
    a.lda(c.players).staAbs(kCount).stzAbs(kMark);
    a.lda(c.hit).staDp(0x32).lda(c.type).staDp(0x12).lda(c.rec).staDp(0x14);
    a.jsl(kScale);
    a.ldaDp(0x32).staAbs(kOut + 4 * n).ldaAbs(kMark).staAbs(kOut + 4 * n + 2);
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84e829, 0x84e87c}, {0x84feee, 0x84ff01}}));
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 4 * k)), kCases[k].want) << k;
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 4 * k + 2)), kCases[k].handler ? 0xbeef : 0) << k;
  }
}
