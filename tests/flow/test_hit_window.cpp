// The flow library's process pieces: the hit-window body (a window of sleep steps with a
// hit test each step, the exempt opponent type, the hold after a hit by the opponent's
// ground test, the follow-up script) and the body jump through its table with the random
// counter's step. Translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint16_t kHitAt = 0x6800;  // the window step (dp $36) whose hit test overlaps (the tests' buffers)
constexpr uint16_t kOther = 0x0010;  // the opponent object
constexpr uint16_t kExempt = 0x0077;

}  // namespace

TEST(HitWindow, WindowStepsEndOnTheFirstHitOrRunTheirFullLength) {
  struct Case {
    const char* what;
    uint16_t type, hitAt;
    bool offGround;
    int tests, holds;
  } cases[] = {
      {"no overlap: the whole window", 0x0001, 0, false, 4, 0},
      {"the exempt type is never tested", kExempt, 4, false, 0, 0},
      {"a hit on the first step, the opponent on the ground", 0x0001, 4, false, 1, 3},
      {"a hit on the last step still holds, opponent off the ground", 0x0001, 1, true, 4, 2},
      {"a hit on the second step, off the ground", 0x0001, 3, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85ab4d, 0x0011);                                // dp $0E and the reset's argument
    gm_imm(im, 0x85ab56, 0x0203), gm_imm(im, 0x85ab64, 0x0005);  // the script, the timer
    gm_imm(im, 0x85ab6b, 0x0004);                                // the window's steps
    gm_imm(im, 0x85ab70, 0x0001), gm_imm(im, 0x85abc5, 0x0001);  // one frame a step
    gm_imm(im, 0x85ab80, kExempt), gm_imm(im, 0x85ab85, 0x0009);  // the exempt type, the box
    gm_imm(im, 0x85abb0, 0x0066);                                // dp $78 on a hit
    gm_imm(im, 0x85abb5, 0x0003), gm_imm(im, 0x85abc0, 0x0002);  // the hold on the ground, off it
    r.cell(0x52c8 + kOther, c.type);
    r.cell(kHitAt, c.hitAt);
    r.ret(0x82d1af);         // obj_reset_grounded_a
    r.standIn(0x84e5d4, [&](Asm& a) {  // obj_box_hit_test: logs dp $36; carry at the chosen step
      gm_toLogTag(a, 0xe5d4);
      gm_toLogDp(a, 0x36, gm::Keep::kA);
      gm_toLogDp(a, 0x0a, gm::Keep::kA);
      a.ldaDp(0x36).op24(0xcf, 0x7e0000 | kHitAt).branch(0xf0, "hit_yes");
      a.op(0x18).op(0x6b);   // CLC, RTL
      a.label("hit_yes").op(0x38).op(0x6b);
    });
    r.standIn(0x868d83, [&](Asm& a) {  // obj_test_other_on_ground
      gm_toLogTag(a, 0x8d83);
      a.op(c.offGround ? 0x38 : 0x18).op(0x6b);
    });
    r.standIn(0x888ab0, [&](Asm& a) {  // script_run: logs dp $78 and ends the run
      gm_toLogTag(a, 0x8ab0);
      gm_toLogDp(a, 0x78, gm::Keep::kA);
      gm_markDoneLong(a), a.jml(kExit);
    });
    uint32_t p = r.s.pc;
    r.s.lda(kOther).staDp(0x62).lda(0x5555).staDp(0x78).jml(0x85ab4d);
    r.defaults();
    r.go(p);
    std::vector<uint16_t> want = {0xd1af, 0x8a33, 0x8c01};
    for (int k = 0; k < c.tests; k++) want.insert(want.end(), {0x8c2b, 0xe5d4, (uint16_t)(4 - k), 0x0009});
    if (c.tests == 0) want.insert(want.end(), 4, 0x8c2b);  // the exempt opponent: ticks only
    bool hit = c.holds > 0;
    if (hit) {
      want.push_back(0x8d83);
      want.insert(want.end(), (size_t)c.holds, 0x8c2b);
    }
    want.insert(want.end(), {0xc6a8, 0xc83e, 0x875d, 0x8ab0, (uint16_t)(hit ? 0x0066 : 0x5555)});
    EXPECT_EQ(r.log(), want);
  }
}

TEST(HitWindow, BodyJumpTakesTheTableEntryAndStepsTheRandomCounter) {
  const uint16_t bodies[] = {0xfe00, 0xfe10, 0xfe20};
  const uint16_t entries[][3] = {{0, 1, 2}, {2, 2, 0}, {1, 0, 1}};
  for (const auto& seq : entries) {
    FlowRun r;
    for (int k = 0; k < 3; k++) {
      r.romWord(0x85aa97 + 2 * k, bodies[k]);
      r.standIn(0x850000 | bodies[k], [&, k](Asm& a) {  // a body: logs its number and A, far-returns
        gm_toLogTag(a, (uint16_t)(0xb000 + k));
        a.op(0x8a).jsl("log").jml(kFarReturn);  // TXA: twice the entry number
      });
    }
    r.cell(0x3550, 0x0100);
    uint32_t p = r.s.pc;
    for (uint16_t e : seq) {  // far calls of flow_table_jump with A = the entry number
      r.s.lda(e);
      r.s.op16(0xf4, 0x85aa).op16(0xf4, 0x8e00).op(0x48).jsl(kFarCall);
    }
    gm_markDoneLong(r.s), r.s.jml(kExit);
    r.defaults();
    MachinePair& m = r.go(p);
    std::vector<uint16_t> want;
    for (uint16_t e : seq) want.insert(want.end(), {(uint16_t)(0xb000 + e), (uint16_t)(2 * e)});
    EXPECT_EQ(r.log(), want);
    EXPECT_EQ(m.word(0x7e3550), 0x0103);
  }
}
