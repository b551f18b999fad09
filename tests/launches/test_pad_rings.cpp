// The per-side pad history rings and the side pad test of bank $82 in a kernel process:
// the two selectors pick a ring by dp $2A and copy its cursor, the step back moves the copy
// one slot down (a result at or below the base wraps by the span) and reads the stamp and
// the value; the pad test masks the side's controller word with its table word.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kSelect = 0x82d087, kSelectB = 0x82d093, kStepBack = 0x82d065, kMasked = 0x82d1d4;
constexpr uint16_t kSlot = 4, kSpan = 32, kValueOffset = 2;
// Ring bases (A: player 1, player 2; B: player 1, player 2). The words of $3400-$350F hold
// adr ^ kFill, the bases their cursors.
constexpr uint16_t kBases[2][2] = {{0x3408, 0x3448}, {0x3488, 0x34c8}};
constexpr uint16_t kFillLo = 0x3400, kFillHi = 0x3510, kFill = 0x5a5a;

uint16_t fill(uint16_t adr) { return adr ^ kFill; }

struct RingCase {
  const char* what;
  int pair;        // 0: pad_history_select, 1: pad_history_select_b
  uint16_t side;   // dp $2A
  uint16_t cursor; // offset of the ring's cursor from its base
  int steps;
};

constexpr uint16_t kEor1 = 0xffff, kAnd1 = 0xfff0, kEor2 = 0x0f0f, kAnd2 = 0xff0f;
constexpr uint16_t kTable1 = 0x3842, kTable2 = 0x3a08, kPad1 = 0x3662, kPad2 = 0x3664;

struct PadCase {
  const char* what;
  uint16_t side, x, table1, table2, pad1, pad2;
};

}  // namespace

TEST(PadRings, SelectorsAndStepsBackFollowTheSideAndWrapAtTheBase) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const RingCase cases[] = {
      {"first ring, player 1, through the wrap", 0, 0x0000, 12, 5},
      {"first ring, player 2", 0, 0x00b8, 32, 3},
      {"second ring, player 1", 1, 0x0000, 20, 2},
      {"second ring, player 2 (negative object word)", 1, 0x8000, 8, 3},
      {"one slot above the base: no wrap, then exactly the base: wrap", 0, 0x0000, 8, 2},
      {"cursor between slots: below the base wraps", 1, 0x0008, 6, 2},
      {"cursor at the base itself", 0, 0x0008, 0, 1},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x82d065, 0x82d0a3}});
    r.imms(0x82d065, 0x82d0a4, {kSlot, kSpan, kValueOffset, kBases[0][0], kBases[0][1], kBases[1][0], kBases[1][1]});
    const uint16_t base = kBases[c.pair][c.side != 0];
    Asm& p = r.s;
    p.label("P");
    p.ldx(kFillLo).label("fill").op(0x8a).op16(0x49, kFill).op16(0x9d, 0x0000);  // TXA, EOR #, STA abs,X
    p.op(0xe8).op(0xe8).op16(0xe0, kFillHi).branch(0xd0, "fill");             // INX, INX, CPX #, BNE
    // The other rings' cursors lie 16 bytes further, so a wrong ring shows.
    const uint16_t cursor = (uint16_t)(base + c.cursor);
    for (int k = 0; k < 2; k++)
      for (int s = 0; s < 2; s++)
        p.lda((uint16_t)(kBases[k][s] == base ? cursor : kBases[k][s] + c.cursor + 16)).staAbs(kBases[k][s]);
    p.lda(c.side).staDp(0x2a);
    p.lda(0x1111).staDp(0x22).staDp(0x26).staDp(0x0a).staDp(0x0c);
    for (int pass = 0; pass < 2; pass++) {
      p.lda(0x7777).ldx(0x6666).ldy(0x5555).jsl(c.pair ? kSelectB : kSelect);
      LaunchRun::logItems(p, 'S', {kA, kX, kY, 0x22, 0x26});
      for (int k = 0; k < (pass ? 1 : c.steps); k++) {
        p.ldy(0x5555).jsl(kStepBack);
        LaunchRun::logItems(p, 'B', {kA, kY, 0x22, 0x26, 0x0a, 0x0c});
      }
    }
    gm_done(p);
    MachinePair& m = r.go();

    // The model.
    std::vector<uint16_t> want;
    for (int pass = 0; pass < 2; pass++) {
      uint16_t d26 = cursor;
      want.insert(want.end(), {'S', d26, c.side, 0x5555, base, d26});
      for (int k = 0; k < (pass ? 1 : c.steps); k++) {
        d26 = (uint16_t)(d26 - kSlot);
        if (d26 <= base) d26 = (uint16_t)(d26 + kSpan);
        const uint16_t value = fill((uint16_t)(d26 + kValueOffset));
        want.insert(want.end(), {'B', value, kValueOffset, base, d26, fill(d26), value});
      }
    }
    EXPECT_EQ(m.log(), want);
    EXPECT_EQ(m.word(0x7e0000 | base), cursor) << "the ring's own cursor word";
  }
}

TEST(PadRings, SidePadTestMasksTheSidesButtonsWithItsTableWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const PadCase cases[] = {
      {"player 1: buttons under the inverted table word", 0x0000, 0x0004, 0x00f0, 0x0000, 0x8ff3, 0xffff},
      {"player 1: the table word masks every button", 0x0000, 0x0010, 0xfff0, 0x0f0f, 0x0ff3, 0xffff},
      {"player 1: nothing held", 0x0000, 0x0004, 0x1234, 0x0000, 0x0000, 0xffff},
      {"player 2 by any nonzero object word", 0x00b8, 0x0004, 0x0000, 0x00f0, 0xffff, 0x8ff3},
      {"player 2: nothing held", 0x8000, 0x0010, 0x0000, 0x4321, 0xffff, 0x0000},
      {"player 2: the table word masks every button", 0x0002, 0x0002, 0x0000, 0xf0ff, 0xffff, 0x0f3f},
  };
  LaunchRun r({{0x82d1d4, 0x82d1f1}});
  r.imms(0x82d1d4, 0x82d1f2, {kEor2, kAnd2, kEor1, kAnd1});
  Asm& p = r.s;
  p.label("P");
  std::vector<uint16_t> want;
  for (const PadCase& c : cases) {
    // Both sides' words set, the other offset's table words as the complement.
    p.lda(c.table1).staAbs((uint16_t)(kTable1 + c.x)).lda((uint16_t)~c.table1).staAbs((uint16_t)(kTable1 + (c.x ^ 0x14)));
    p.lda(c.table2).staAbs((uint16_t)(kTable2 + c.x)).lda((uint16_t)~c.table2).staAbs((uint16_t)(kTable2 + (c.x ^ 0x14)));
    p.lda(c.pad1).staAbs(kPad1).lda(c.pad2).staAbs(kPad2).lda(c.side).staDp(0x2a);
    p.ldx(c.x).ldy(0x5555).lda(0x7777).jsl(kMasked);
    p.op(0x08).op(0x08);  // PHP, PHP
    LaunchRun::logItems(p, 'M', {kA, kX, kY});
    p.op(0x68).op16(0x29, 0x0082);  // PLA, AND #: N and Z
    gm_logA(p);
    const uint16_t a = c.side ? (uint16_t)((c.table2 ^ kEor2) & c.pad2 & kAnd2) : (uint16_t)((c.table1 ^ kEor1) & c.pad1 & kAnd1);
    want.insert(want.end(), {'M', a, c.x, 0x5555, (uint16_t)((a & 0x8000 ? 0x80 : 0) | (a ? 0 : 0x02))});
  }
  gm_done(p);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), want);
}
