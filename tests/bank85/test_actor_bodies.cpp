// Actor bodies of the three shapes on the whole machine: a hit-window body (far call of
// the window, the sleep on hit, a shared tail), a hit-window tail body (the window's
// far_return ends it) and a scripted body (a section, a table process, a sleep and a flag
// choice). Each runs in a process of the kernel, far-called (or jumped to) from a body in
// the driver's bank, with stand-ins for the routines of other pages; every run is compared,
// step by step, with the same image interpreted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "bank85_machine.h"

using namespace b85;

namespace {

// The test's own word, in the tests' buffers.
constexpr uint16_t kHitFlag = 0x6800;  // bit 0: the stand-in hit windows return carry set
constexpr uint16_t kObj = 0x0004;

// The bank $85 run with its stand-ins in bank $85.
struct BodyRun : B85Run {
  BodyRun() {
    gm_kernelImmediates(image);
    // Driver: the pool, process P from the root block, then passes one tick apart until P
    // (or the body's end) sets the done word.
    gm_kernelStart(a);
    gm_spawn(a, 0x0001, "P");
    gm_passesUntilDone(a);
  }
  // The process: the object offsets, then the far call of (or the jump to) the body.
  void process(uint32_t body, bool far, uint16_t hitFlag = 0, uint16_t flags = 0,
               const std::function<void(Asm&)>& setup = nullptr) {
    a.label("P");
    a.lda(kObj).staDp(0x2a).lda(0x0008).staDp(0x62);
    a.lda(hitFlag).staAbs(kHitFlag);
    a.lda(flags).staAbs(0x5538 + kObj);  // obj_flags of the object
    if (setup) setup(a);
    if (far) {
      a.far(body);
      a.branch(0xb0, "hit");  // BCS
      a.log('M');
      a.jmp("end");
      a.label("hit").log('H');
      a.label("end");
      gm_done(a);
    } else {
      a.jml(body);
    }
  }
  // Stand-ins that log their tag (and A, or A and X, and direct-page words) and return.
  void rtl(uint32_t routine, uint16_t tag, bool withA = false) {
    Asm& s = near(routine);
    if (withA) {
      gm_logTagA(s, tag);
    } else {
      s.log(tag);
    }
    s.op(0x6b);
  }
  void window(uint32_t routine, uint16_t tag) {
    Asm& s = near(routine);
    gm_logTagA(s, tag);  // A as pushed by the far call
    for (uint8_t d : {0x0a, 0x0e, 0x2e, 0x32, 0x36, 0xa4}) gm_logDp(s, d);
    gm_logWord(s, kTick);
    s.op24(0xaf, 0x7e0000 | kHitFlag).op(0x4a);  // LDA long, LSR A
    s.jml(kFarReturn);
  }
};

}  // namespace

// Shape H: actor_body_af66 far-calls script_hit_window_c; a hit sleeps and takes the
// second X operand, a miss goes on at once with the first; then the tail with A.
TEST(ActorBodies, HitWindowBodySleepsOnAHitAndPicksItsTailOperand) {
  for (bool hit : {false, true}) {
    SCOPED_TRACE(hit ? "hit" : "miss");
    BodyRun r;
    std::vector<uint8_t>& im = r.image;
    const uint16_t imms[] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505};  // dp $0A, $0E, $2E, $32, $36/$A4
    const uint32_t at[] = {0x85af6a, 0x85af6f, 0x85af74, 0x85af79, 0x85af7e};
    for (int k = 0; k < 5; k++) gm_imm(im, at[k], imms[k]);
    gm_imm(im, 0x85af90, 0x0606);  // X after a miss
    gm_imm(im, 0x85af95, 0x0002);  // frames of the sleep on hit
    gm_imm(im, 0x85af9c, 0x0808);  // X after a hit
    gm_imm(im, 0x85af9f, 0x0707);  // A of the tail
    r.rtl(0x82d1b1, 'R');
    r.window(0x84e515, 'C');
    {  // proc_far_then_effect_a
      Asm& s = r.near(0x85bc07);
      gm_logRegs(s, 'f', "AX");
      gm_logWord(s, kTick);
      s.jml(kFarReturn);
    }
    r.process(0x85af66, true, hit ? 1 : 0);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_EQ(log.size(), 15u);
    uint16_t tickWindow = log[9];
    std::vector<uint16_t> expect = {'R', 'C', 0x0505, 0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0505, tickWindow,
                                    'f', 0x0707, (uint16_t)(hit ? 0x0808 : 0x0606),
                                    (uint16_t)(tickWindow + (hit ? 2 : 0))};
    log.pop_back();  // P's own tag after the tail's far_return
    EXPECT_EQ(log, expect);
  }
}

// Shape T: actor_body_b018 jumps to script_hit_window, whose far_return ends the body and
// hands the carry (set = hit) to the body's far caller.
TEST(ActorBodies, HitWindowTailBodyHandsTheWindowsCarryToItsFarCaller) {
  for (bool hit : {false, true}) {
    SCOPED_TRACE(hit ? "hit" : "miss");
    BodyRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85b018, 0x0909);  // sound-set number
    const uint16_t imms[] = {0x0111, 0x0222, 0x0333, 0x0444, 0x0555};
    const uint32_t at[] = {0x85b027, 0x85b02c, 0x85b031, 0x85b036, 0x85b03b};
    for (int k = 0; k < 5; k++) gm_imm(im, at[k], imms[k]);
    r.rtl(0x86fabf, 'T', true);
    r.rtl(0x86fce4, '8');
    r.rtl(0x82d1b1, 'R');
    r.window(0x84e537, 'W');
    r.process(0x85b018, true, hit ? 1 : 0);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_EQ(log.size(), 14u);
    std::vector<uint16_t> expect = {'T', 0x0909, '8', 'R', 'W', 0x0555, 0x0111, 0x0222, 0x0333, 0x0444, 0x0555, 0x0555,
                                    log[12], (uint16_t)(hit ? 'H' : 'M')};
    EXPECT_EQ(log, expect);
  }
}

// Shape S: actor_body_b371 plays a section, spawns a table process, sleeps, and then sets
// and clears flags by bit $0020 of its object's obj_flags before script_end_actor.
TEST(ActorBodies, ScriptedBodyChoosesItsFlagRoutinesByBit5OfTheObjectFlags) {
  struct Case {
    const char* what;
    uint16_t flags;
    uint16_t first, second;
  } cases[] = {
      {"bit clear", 0x0000, 'a', 'b'},
      {"bit clear, every other bit set", 0xffdf, 'a', 'b'},
      {"bit set", 0x0020, 'c', 'f'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BodyRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85b375, 0x0012);  // script number
    gm_imm(im, 0x85b37c, 0x0003);  // frames per step
    gm_imm(im, 0x85b38a, 0x001e);  // entry of the spawn table
    gm_imm(im, 0x85b391, 0x0003);  // frames of the sleep
    r.rtl(0x82d1b1, 'R');
    r.rtl(0x889576, 's', true);
    {  // script_run
      Asm& s = r.near(0x888ab0);
      gm_logTagA(s, 'S');
      s.jml(kFarReturn);
    }
    {  // proc_spawn_from_table
      Asm& s = r.near(0x809ac2);
      gm_logTagA(s, 'p');
      gm_logWord(s, kTick);
      s.op(0x6b);
    }
    r.rtl(0x85be98, 'a');
    r.rtl(0x85be68, 'b');
    r.rtl(0x85bea4, 'c');
    r.rtl(0x85be5c, 'f');
    {  // script_end_actor
      Asm& s = r.near(0x85bc21);
      s.log('E');
      gm_logWord(s, kTick);
      gm_done(s);
    }
    r.process(0x85b371, false, 0, c.flags);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_EQ(log.size(), 12u);
    std::vector<uint16_t> expect = {'R', 's', 0x0012, 'S', 0x0003, 'p', 0x001e, log[7], c.first, c.second, 'E',
                                    (uint16_t)(log[7] + 3)};  // resumed three ticks after the sleep
    EXPECT_EQ(log, expect);
  }
}

// actor_body_b046's pause after its window: the first length after a miss, the second
// after a hit with an outcome, the third after a hit while $3BFA is 0, else the fourth.
// With $3A92 set the wait loop is skipped and the last section follows the pause.
TEST(ActorBodies, WindowBodyPausesByTheHitItsOutcomeAndTheSharedWord) {
  struct Case {
    const char* what;
    bool hit;
    uint16_t outcome, shared, pause;
  } cases[] = {
      {"miss", false, 1, 1, 2},
      {"hit with an outcome", true, 1, 0, 3},
      {"hit, $3BFA zero", true, 0, 0, 4},
      {"hit, $3BFA set", true, 0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BodyRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85b04e, 0x0042);  // script number
    const uint16_t imms[] = {0x0111, 0x0222, 0x0444, 0x0555};  // dp $0A, $0E, $32, $36/$A4
    const uint32_t at[] = {0x85b067, 0x85b06c, 0x85b071, 0x85b076};
    for (int k = 0; k < 4; k++) gm_imm(im, at[k], imms[k]);
    gm_imm(im, 0x85b055, 0x0001);  // the sleeps between the two opening steps
    gm_imm(im, 0x85b060, 0x0001);
    const uint32_t pauses[] = {0x85b08d, 0x85b092, 0x85b099, 0x85b0a1};
    for (int k = 0; k < 4; k++) gm_imm(im, pauses[k], (uint16_t)(2 + k));
    gm_imm(im, 0x85b088, 0x0abc);  // the signal stored after the window
    gm_imm(im, 0x85b0d2, 0x0006);  // X and A of the last section
    gm_imm(im, 0x85b0d5, 0x0777);
    r.rtl(0x82d1b1, 'R');
    r.rtl(0x86fcf1, '9');
    r.rtl(0x8887a8, 'a', true);
    r.rtl(0x8887dd, 's');
    r.window(0x84e509, 'B');
    {  // script_run_arg78
      Asm& s = r.near(0x888aad);
      gm_logRegs(s, 'L', "AX");
      gm_logDp(s, 0x78);
      gm_logWord(s, kTick);
      s.jml(kFarReturn);
    }
    r.rtl(0x85c5e8, 'e');
    r.process(0x85b046, true, c.hit ? 1 : 0, 0, [&](Asm& p) {
      p.lda(c.outcome).staDp(0x4e).lda(c.shared).staAbs(0x3bfa).lda(0x0001).staAbs(0x3a92);
      p.lda(0x0333).staDp(0x2e);  // the body selects its script itself
    });
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_EQ(log.size(), 21u);
    uint16_t tickWindow = log[13];
    std::vector<uint16_t> expect = {'R', '9', 'a', 0x0042, 's', 'B', 0x0555, 0x0111, 0x0222, 0x0333, 0x0444, 0x0555,
                                    0x0555, tickWindow, 'L', 0x0777, 0x0006, 0x0abc,
                                    (uint16_t)(tickWindow + c.pause), 'e'};
    log.pop_back();  // P's own tag after the far_return
    EXPECT_EQ(log, expect);
  }
}
