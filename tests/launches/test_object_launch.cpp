// The object launch of bank $82 in a kernel process: the four entries with their inputs,
// the four marker words that leave speed, acceleration, side word and timer alone, the
// script choice by the high byte, the per-frame routine with dp $32 kept around it, and the
// frame loop that ends on the ground after its minimum passes; and the side-signed player
// state words. The object falls by a fixed step at each script-timer tick.
#include <gtest/gtest.h>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kKeep = 0x82cde7, kLaunch = 0x82cded, kEx = 0x82cdf1, kExKeep = 0x82cdf5, kLoop = 0x82ce62;
constexpr uint32_t kToward = 0x82cea6, kAway = 0x82ceb8;
// Each marker belongs to one input: Y for the speed, dp $12 for the acceleration, X for the side
// word, dp $16 for the timer. The four differ, so a marker compared with the wrong input changes
// the log.
constexpr uint16_t kSpeedMark = 0x7ff1, kAccelMark = 0x7ff2, kSideMark = 0x7ff3, kTimerMark = 0x7ff4;
// Only the first pattern makes EOR plus 1 a true negation. With the input 0x1234 the toward entry
// gives 0xedcc and the away entry 0x1d3c, so swapped operands show up.
constexpr uint16_t kTowardEor = 0xffff, kAwayEor = 0x0f0f;
// The bit is tested after the script number is shifted down a byte, so it means bit 15 of the
// number. 0xf234 has it and gives 'S' with 0x0234; 0x7234 lacks it and gives 'A' with 0x3234.
constexpr uint16_t kTableBit = 0x0080, kMaskFirst = 0x0fff, kMaskAlt = 0x3fff;
constexpr uint16_t kPassLen = 2, kMinPasses = 3, kGround = 0x0080, kFall = 16;

void immediates(LaunchRun& r) {
  r.imm(0x82ce00, kSpeedMark), r.imm(0x82ce0a, kAccelMark), r.imm(0x82ce14, kSideMark);
  r.imm(0x82ce45, kTimerMark), r.imm(0x82ce23, kTableBit), r.imm(0x82ce2a, kMaskFirst);
  r.imm(0x82ce35, kMaskAlt), r.imm(0x82ce62, kPassLen), r.imm(0x82ce89, kMinPasses);
  r.imm(0x82ceb0, kTowardEor), r.imm(0x82cec2, kAwayEor);
}

struct Case {
  const char* what;
  uint32_t entry;
  // A dp $22 of 0xffff is replaced by the address of the routine "F" when the registers are set
  // up; any other value is stored as it is. The nonzero dp $22, $24 and $90 of some launches are
  // leftovers the entry has to clear.
  uint16_t a, x, y, dp12, dp16, dp2e, dp30, dp22, dp24, startY, dp90;
  bool otherNotLeft;  // carry of obj_compare_x_with_other
};

}  // namespace

TEST(ObjectLaunch, EntriesMarkersScriptChoiceAndTheLoopToTheGround) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t F = 0xffff;  // dp $22: the per-frame routine "F"
  const Case cases[] = {
      {"launch, alt table, other to the left", kLaunch, 0x7234, 0x0123, 0xfff0, 0x0004, 0x0030, 0, 0, 9, 9, 0x0040, 9, false},
      {"launch, first table, other not left", kLaunch, 0xf234, 0x0123, 0xfff0, 0x0004, 0x0030, 0, 0, 9, 9, 0x0040, 9, true},
      {"launch, all four markers", kLaunch, 0x0001, kSideMark, kSpeedMark, kAccelMark, kTimerMark, 0, 0, 0, 0, 0x0040, 0, true},
      {"keep script, bank word set", kKeep, 0, 0x0200, 0xffe0, 0x0002, 0x0011, 0x9abc, 0x0084, 9, 9, 0x0060, 0, false},
      {"keep script, bank word 0: select", kKeep, 0, 0x0200, 0xffe0, 0x0002, 0x0011, 0x8105, 0, 0, 0, 0x0060, 0, false},
      {"ex, per-frame routine", kEx, 0x0010, kSideMark, 0xffe0, 0x0002, 0x0011, 0, 0, F, 0x0088, 0x0040, 0, false},
      {"ex keep, at the ground already", kExKeep, 0, 0x0300, 0xffe0, 0x0002, 0x0011, 0x1111, 0x0084, F, 0x0088, 0x0090, 0, true},
      {"ex keep, no routine with a bank word", kExKeep, 0, 0x0300, 0xffe0, 0x0002, 0x0011, 0x1111, 0x0084, 0, 0x0088, 0x0020, 0, true},
      {"loop entered with passes counted", kLoop, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0080, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x82cde7, 0x82cec9}});
    immediates(r);
    r.carryOn(0x85c364, 'C', 0);  // obj_compare_x_with_other
    r.count(0, c.otherNotLeft ? 1 : 0);
    r.rtl(0x86864e, 'W', {kA});   // match_set_player_word
    r.rtl(0x889576, 'S', {kA});   // script_select
    r.rtl(0x8895a0, 'A', {kA});   // script_select_alt
    r.rtl(0x888c01, 'M', {kA});   // script_timer_start
    // Logs the object and the direct page as the launch leaves them just before the loop; X and Y
    // are expected back in dp $0A and $0E.
    r.rtl(0x85c26b, 'O', {own(kSpeedY), own(kAccel), 0x0a, 0x0e, 0x2e, 0x30, 0x8c, 0x8e});
    LaunchRun::logItems(r.at(0x888c2b), 'K', {kTicks, own(kPosY)});  // script_timer_tick: falls
    // Adds kFall to the object's Y after logging it, so 'K' shows the height before the fall.
    // Without this step the object would not reach the ground and the loop would not end.
    r.s.op8(0xa6, 0x2a).op16(0xbd, kPosY).op(0x18).op16(0x69, kFall).op16(0x9d, kPosY).op(0x6b);
    // The acceleration is logged here because it must already be 0 when the halt is called.
    r.rtl(0x868642, 'H', {own(kAccel)});  // obj_halt
    r.rtl(0x85c34f, 'G');                 // obj_set_y_ground
    Asm& p = r.s;
    p.label("F");
    LaunchRun::logItems(p, 'F', {0x32, kTicks});
    // Overwrites dp $32 on purpose: the next pass and the final 'E' still expect 0x3232, which
    // holds only if the loop restores it.
    p.lda(0xeeee).staDp(0x32).op(0x6b);
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kGround).staDp(0x7a);
    // Recognisable starting values, which must survive when the speed or acceleration input is its
    // marker.
    p.lda(0x5555).op16(0x8d, kSpeedY + kObj).lda(0x6666).op16(0x8d, kAccel + kObj);
    p.lda(c.startY).op16(0x8d, kPosY + kObj);
    p.lda(c.dp12).staDp(0x12).lda(c.dp16).staDp(0x16).lda(c.dp2e).staDp(0x2e).lda(c.dp30).staDp(0x30);
    if (c.dp22 == F) p.ldaAdr("F");
    else p.lda(c.dp22);
    p.staDp(0x22).lda(c.dp24).staDp(0x24).lda(0x3232).staDp(0x32).lda(c.dp90).staDp(0x90);
    // The loop entry skips the copy from dp $22/$24, so the routine pointer it reads has to be
    // placed in dp $8C/$8E directly.
    if (c.entry == kLoop) p.lda(c.dp22 == F ? 0 : c.dp22).staDp(0x8c).lda(c.dp24).staDp(0x8e);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.lda(c.a).ldx(c.x).ldy(c.y);
    p.far(c.entry);
    LaunchRun::logItems(p, 'E', {0x32, 0x90, own(kSpeedY), own(kAccel)});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model of the steps.
    std::vector<uint16_t> want = {'B', log[1]};
    uint16_t t = log[1], speed = 0x5555, accel = 0x6666, y = c.startY, dp90 = c.dp90;
    uint16_t dp2e = c.dp2e, dp30 = c.dp30, dp22 = c.dp22, dp24 = c.dp24, dp8c = 0, dp8e = 0;
    bool routine = false;
    if (c.entry != kLoop) {
      if (c.entry == kKeep || c.entry == kLaunch) dp22 = dp24 = 0;
      // Taking the script from A also zeroes the bank word, which forces a selection below; the
      // keep entries select only if their bank word is already 0.
      if (c.entry == kLaunch || c.entry == kEx) dp2e = c.a, dp30 = 0;
      if (c.y != kSpeedMark) speed = c.y;
      if (c.dp12 != kAccelMark) accel = c.dp12;
      if (c.x != kSideMark)
        want.insert(want.end(), {'C', 'W', c.otherNotLeft ? (uint16_t)((c.x ^ kTowardEor) + 1) : c.x});
      if (dp30 == 0) {
        if (((dp2e >> 8) | (dp30 & 0xff) << 8) & kTableBit) want.insert(want.end(), {'S', (uint16_t)(dp2e & kMaskFirst)});
        else want.insert(want.end(), {'A', (uint16_t)(dp2e & kMaskAlt)});
      }
      dp8c = dp22, dp8e = dp24;
      if (c.dp16 != kTimerMark) want.insert(want.end(), {'M', c.dp16});
      // The low word alone decides: dp $22 = 0 with 0x0088 in dp $24 runs no routine.
      routine = dp8c != 0;
      // 0xffff is a placeholder for the routine's address and is later overwritten with the logged
      // word, so no other expected word may be 0xffff or it would go unchecked.
      want.insert(want.end(), {'O', speed, accel, c.x, c.y, dp2e, dp30, routine ? (uint16_t)0xffff : dp8c, dp8e});
      dp90 = 0;
      // A start below the ground is lifted to it before the first pass: 0x0090 becomes 0x0080. Y
      // grows downwards and the comparison is signed.
      if ((int16_t)(y - kGround) >= 0) y = kGround;
    }
    for (;;) {
      t += kPassLen;
      if (routine) want.insert(want.end(), {'F', 0x3232, t});
      want.insert(want.end(), {'K', t, y});
      y += kFall;
      // Both conditions must hold to stop. From 0x0040 the ground is reached on pass 4; from
      // 0x0060 it is reached on pass 2, but the minimum forces a third. Entered with 5 passes
      // counted, the loop ends after one more, with dp $90 at 6.
      if (++dp90 < kMinPasses) continue;
      if ((int16_t)(y - kGround) < 0) continue;
      break;
    }
    want.insert(want.end(), {'H', 0, 'G', 'E', 0x3232, dp90, speed, 0});
    // The routine address in dp $8C is the assembler's: take it from the log.
    for (size_t k = 0; k < want.size() && k < log.size(); k++)
      if (want[k] == 0xffff) want[k] = log[k];
    EXPECT_EQ(log, want);
  }
}

TEST(ObjectLaunch, SideSignedWordsTransformOnTheirSide) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint32_t entry : {kToward, kAway}) {
    for (bool notLeft : {false, true}) {
      SCOPED_TRACE(notLeft ? "other not to the left" : "other to the left");
      LaunchRun r({{0x82cea6, 0x82cec9}});
      immediates(r);
      r.carryOn(0x85c364, 'C', 0);
      r.count(0, notLeft ? 1 : 0);
      r.rtl(0x86864e, 'W', {kA, 0x0a});
      Asm& p = r.s;
      p.label("P");
      p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62);
      p.lda(0x1234).jsl(entry);
      LaunchRun::logItems(p, 'E', {kA, 0x0a});
      gm_done(p);
      MachinePair& m = r.go();
      // For either carry exactly one of the two entries transforms the word; the other passes it
      // on unchanged. dp $0A keeps the untransformed input in both.
      bool transformed = entry == kToward ? notLeft : !notLeft;
      uint16_t v = transformed ? (uint16_t)((0x1234 ^ (entry == kToward ? kTowardEor : kAwayEor)) + 1) : 0x1234;
      EXPECT_EQ(m.log(), (std::vector<uint16_t>{'C', 'W', v, 0x1234, 'E', v, 0x1234}));
    }
  }
}
