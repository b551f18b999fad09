// The bank-$84 script dispatch table with the common script ends, a script reached
// through it, and the placement by the opponent near the scroll limits, on the whole
// machine: translated against interpreted, step by step.
#include <iterator>

#include "objscripts.h"

using namespace os;

namespace {

constexpr uint32_t kDispatch = 0x84a92f, kTable = 0x84a938, kEndObject = 0x84a976, kStubGrounded = 0x84a97a,
                   kStubGroundedA = 0x84a97e;
constexpr uint32_t kStandIns = gm::kScripts84.lo;  // stand-in scripts in the page's untranslated end
constexpr uint16_t kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kObjX = 0x3da8;

void tableWord(ScriptRun& r, int n, uint32_t target) { gm_romWord(r.image, kTable + 2 * n, (uint16_t)target); }

}  // namespace

// Script number n jumps through the word at $84:A938 + 2n (bit 15 of the number is shifted
// out); a far call of the dispatch comes back through the script's far_return with its A;
// script_end_object long-jumps to script_return_dispatch; the two stubs are long calls of
// the bank-$82 resets, whose RTL returns after the caller's JSL.
TEST(ScriptDispatch, TableEntriesCommonEndAndResetStubs) {
  ScriptRun r;
  // Eight stand-in scripts (LDA #$0A0k, back to the driver) and one that returns by
  // far_return; table word n leads to stand-in n mod 8, word 29 to the far one.
  r.s.label("script_done");
  gm_logAUsingY(r.s);
  gm_backToDriver(r.s);
  for (int k = 0; k < 8; k++) {
    Asm& p = r.patch(kStandIns + 8 * k);
    p.lda((uint16_t)(0x0a00 + k));
    p.fixes.push_back({p.pc + 1, "script_done", 2, 0});
    p.b({0x5c, 0, 0, 0});
  }
  constexpr uint32_t kFarScript = kStandIns + 0x40;
  r.patch(kFarScript).lda(0x0f0f).jml(0x88c7cc);  // far_return
  for (int n = 0; n < 31; n++) tableWord(r, n, n == 29 ? kFarScript : kStandIns + 8 * (n % 8));
  // script_return_dispatch: logs the stack pointer and returns to the driver.
  r.at(0x82ba4b).op(0x3b);  // TSC
  gm_logAUsingY(r.s);
  r.s.lda('R');
  gm_logAUsingY(r.s);
  gm_backToDriver(r.s);
  // obj_reset_grounded_a ($82:D1AF) stores A in dp $78 and runs on into obj_reset_grounded
  // ($82:D1B1): only the latter is a stand-in.
  Asm& grounded = r.at(0x82d1b1);
  gm_logAUsingY(grounded);  // the A it was given
  grounded.lda('g');
  gm_logAUsingY(grounded);
  grounded.lda(0x5555).op(0x6b);  // RTL

  Asm& a = r.a;
  const uint16_t numbers[] = {0, 1, 6, 15, 30, 0x8003, 0x801e};
  int n = 0;
  for (uint16_t num : numbers) {
    std::string next = "next" + std::to_string(n++);
    gm_resumeAt(a, next);
    a.lda(num).ldx(0xffff).ldy(0xffff).jml(kDispatch);
    a.label(next);
  }
  a.labels["dispatch"] = kDispatch;
  a.op(0x3b);  // TSC
  gm_logAUsingY(a);
  a.lda(29).far("dispatch");
  gm_logAUsingY(a);  // the far-called script's A
  logWord(a, 0x003a);
  a.op(0x3b);
  gm_logAUsingY(a);
  gm_resumeAt(a, "after_end");
  a.op(0x3b);
  gm_logAUsingY(a);
  a.lda(0x7777).jml(kEndObject);
  a.label("after_end");
  gm_set(a, 0x0078, 0x0000);
  a.lda(0x1234).jsl(kStubGrounded);
  gm_logAUsingY(a);
  a.op(0x3b);
  gm_logAUsingY(a);
  a.lda(0x4321).jsl(kStubGroundedA);
  gm_logAUsingY(a);
  a.op(0x3b);
  gm_logAUsingY(a);
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  size_t at = 0;
  auto next = [&]() -> uint16_t { return at < log.size() ? log[at++] : 0xdead; };
  for (uint16_t num : numbers) {
    SCOPED_TRACE(num);
    EXPECT_EQ(next(), 0x0a00 + (num & 0x7fff) % 8);
  }
  uint16_t sp = next();
  EXPECT_EQ(next(), 0x0f0f) << "A of the far-called script";
  EXPECT_EQ(next(), kSoftStack) << "the software stack after the far return";
  EXPECT_EQ(next(), sp) << "the hardware stack after the far return";
  EXPECT_EQ(next(), sp);
  EXPECT_EQ(next(), sp) << "script_end_object jumps, it does not call";
  EXPECT_EQ(next(), 'R');
  EXPECT_EQ(next(), 0x1234);
  EXPECT_EQ(next(), 'g');
  EXPECT_EQ(next(), 0x5555) << "the A that obj_reset_grounded returns";
  EXPECT_EQ(next(), sp);
  EXPECT_EQ(next(), 0x4321);
  EXPECT_EQ(next(), 'g');
  EXPECT_EQ(next(), 0x5555);
  EXPECT_EQ(next(), sp);
  EXPECT_EQ(at, log.size());
  EXPECT_EQ(m.word(0x000078), 0x4321) << "dp $78 = the A of obj_reset_grounded_a_stub";
  m.expectTranslated({{0x84a92f, 0x84a933}, {0x84a976, 0x84a981}});
}

// A script reached through the table: script_keep_speed_then_burst ($84:BA60) carries
// both speed words across obj_reset_keep_y, far-calls script_run_select with its
// immediate and long-jumps to obj_spawn_slot_burst.
TEST(ScriptDispatch, KeepSpeedScriptThroughTheTable) {
  ScriptRun r;
  constexpr uint16_t kObject = 0x0006, kArg = 0x4321, kRunArg = 0x0305;
  r.imm(0x84ba6c, kArg);
  r.imm(0x84ba81, kRunArg);
  tableWord(r, 12, 0x84ba60);
  Asm& reset = r.at(0x82d1a9);  // obj_reset_keep_y: stops the object
  reset.lda('k');
  gm_logAUsingY(reset);
  reset.op8(0xa6, 0x2a).op16(0x9e, kSpeedX).op16(0x9e, kSpeedY).op(0x6b);  // LDX $2A, STZ abs,X x2, RTL
  Asm& run = r.at(0x888a33);  // script_run_select: logs A and the speeds it finds
  gm_logAUsingY(run);
  for (uint16_t w : {kSpeedX, kSpeedY}) {
    run.op8(0xa6, 0x2a).op16(0xbd, w);  // LDX $2A, LDA abs,X
    gm_logAUsingY(run);
  }
  run.jml(0x88c7cc);
  Asm& burst = r.at(0x80ba9e);  // obj_spawn_slot_burst
  burst.lda('b');
  gm_logAUsingY(burst);
  burst.ldaDp(0x78);
  gm_logAUsingY(burst);
  gm_backToDriver(burst);

  Asm& a = r.a;
  gm_set(a, 0x002a, kObject);
  gm_set(a, kSpeedX + kObject, 0x0123), gm_set(a, kSpeedY + kObject, 0xff80);
  gm_resumeAt(a, "done");
  a.lda(12).jml(kDispatch);
  a.label("done");
  MachinePair& m = r.go();

  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'k', kRunArg, 0x0123, 0xff80, 'b', kArg}));
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedX + kObject)), 0x0123);
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedY + kObject)), 0xff80);
  EXPECT_EQ(m.word(0x00001e), 0x0123);
  EXPECT_EQ(m.word(0x000022), 0xff80);
  m.expectTranslated({{0x84a92f, 0x84a933}, {0x84ba60, 0x84ba92}});
}

// obj_other_near_limit ($84:BE55) with the release's immediates (the offset 84, the
// reference $018F above the upper limit, the bound 128): the offset keeps its sign when
// the opponent is within 128 of the upper reference or of the lower limit (inclusive,
// magnitudes of the 16-bit differences), and is negated otherwise; then the position is
// copied from the opponent and obj_move_by gets X = the offset and Y = 0.
TEST(ObjOtherNearLimit, SignOfTheOffsetByTheScrollLimits) {
  ScriptRun r;
  constexpr uint16_t kOther = 0x0002;
  r.at(0x85c86f).lda('c');  // obj_copy_position_from_other
  gm_logAUsingY(r.s);
  r.s.op(0x6b);
  Asm& move = r.at(0x85c22a);  // obj_move_by: logs X and Y, returns to the caller's caller
  move.op(0x5a).op(0x8a);        // PHY, TXA
  gm_logAUsingY(move);
  move.op(0x68);  // PLA
  gm_logAUsingY(move);
  move.op(0x6b);

  struct Case {
    const char* what;
    uint16_t min, max, x;
  } cases[] = {
      {"128 below the upper reference", 0x0100, 0x0300, 0x048f - 0x80},
      {"128 above the upper reference", 0x0100, 0x0300, 0x048f + 0x80},
      {"129 below the reference, far from the lower limit", 0x0100, 0x0300, 0x048f - 0x81},
      {"128 above the lower limit", 0x0100, 0x0300, 0x0180},
      {"128 below the lower limit", 0x0100, 0x0300, 0x0080},
      {"129 below the lower limit", 0x0100, 0x0300, 0x007f},
      {"differences with bit 15 set are made positive first", 0x0100, 0x0300, 0x748f},
      {"a difference of $8000 stays $8000: far", 0x0100, 0x7e71, 0x8100},
  };
  Asm& a = r.a;
  gm_set(a, 0x002a, 0x0000), gm_set(a, 0x0062, kOther);
  for (const Case& c : cases) {
    gm_set(a, 0x36ba, c.min), gm_set(a, 0x36bc, c.max), gm_set(a, kObjX + kOther, c.x);
    gm_set(a, 0x000e, 0xeeee);
    a.jsl(0x84be55);
    for (uint16_t d : {0x000a, 0x000e, 0x0016}) logWord(a, d);
  }
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  ASSERT_EQ(log.size(), 6 * std::size(cases));
  auto mag = [](uint16_t d) { return (uint16_t)(d & 0x8000 ? (d ^ 0xffff) + 1 : d); };
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    uint16_t d = mag((uint16_t)(c.max + 0x018f - c.x)), dx = 0x0054;
    if (d > 0x80) {
      d = mag((uint16_t)(c.min - c.x));
      if (d > 0x80) dx = (uint16_t)((dx ^ 0xffff) + 1);
    }
    const uint16_t* l = &log[6 * k];
    EXPECT_EQ(l[0], 'c');
    EXPECT_EQ(l[1], dx) << "X for obj_move_by";
    EXPECT_EQ(l[2], 0x0000) << "Y for obj_move_by";
    EXPECT_EQ(l[3], dx) << "dp $0A";
    EXPECT_EQ(l[4], d) << "dp $0E: the last distance computed";
    EXPECT_EQ(l[5], c.x) << "dp $16: the opponent's x";
  }
  m.expectTranslated({{0x84be55, 0x84bea7}});
}
