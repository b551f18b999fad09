// The particle burst (its emissions, the two emitters and the particle's coroutine start)
// and the effect copy (made in a child link, placed by the spawner's words, shown for its
// command list), each in a kernel process with stand-ins for the services they call.
#include <gtest/gtest.h>

#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint16_t kOwner = 0x0010, kFirst = 0x0040, kFirstAnim = 0x0777;

// The burst's services: obj_child_attach_a and the palette answer by the answer list
// (1: carry set for attach, clear for the palette; 0: the failure), the slot services log.
void burstStubs(LaunchRun& r, bool quiet) {
  r.imms(0x80ae99, 0x80aec6, {5, 0xaf6c, 0x00ac, 1});
  r.imms(0x80aef3, 0x80af4f, {10, 0x0080, 0x0040, 0x0600, 0x0200, 0x0700, 0x0500, 0xaf4f,
                              10, 0x0080, 0x0040, 0x0600, 0x0200, 0x0700, 0x0500, 0xaf4f});
  r.romWord(0x80af90, kFirstAnim);
  Asm& at = fx_jsrStub(r, 0x808964);  // obj_child_attach_a
  LaunchRun::logItems(at, 'A', {kA, 0x2a, kTicks});
  fx_nextAnswer(at);
  at.branch(0xf0, "attachNone").lda(kOwner).staDp(0x2c).lda(kFirst).staDp(0x2e).lda(0x4242).staDp(0xb0).op(0x38).op(0x6b);
  at.label("attachNone").op(0x18).op(0x6b);
  Asm& pa = r.at(0x85c72d);  // vid_obj_palette_assign
  LaunchRun::logItems(pa, 'P', {kA, kX});
  pa.op(0xda);  // PHX
  fx_nextAnswer(pa);
  pa.op(0xfa).op16(0xc9, 0).branch(0xd0, "paletteOk");  // PLX, CMP #0: BNE
  pa.op(0x38).op(0x6b).label("paletteOk").op(0x18).op(0x6b);
  auto jsr = [&](uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items) -> Asm& {
    Asm& s = fx_jsrStub(r, service);
    if (!quiet) LaunchRun::logItems(s, tag, items);
    return s;
  };
  Asm& cl = jsr(0x808aa0, 'C', {kY});  // obj_slot_claim: the next slot from dp $46 on
  cl.ldaDp(0x46).staDp(0x32).op(0xaa).op(0x1a).op(0x1a).staDp(0x46).op(0x6b);  // TAX, INC A x2
  jsr(0x808c9f, 'p', {kX, kY, 0x32}).op(0x6b);  // obj_slot_place
  jsr(0x808b1e, 'I', {kA, 0x32}).op(0x6b);      // obj_slot_init
  jsr(0x808e31, 'b', {kA, kX, 0x32}).op(0x6b);  // obj_slot_random_speed_x_back
  jsr(0x808e2b, 'f', {kA, kX, 0x32}).op(0x6b);  // obj_slot_random_speed_x
  jsr(0x808e00, 'r', {kA, kX, 0x32}).op(0x6b);  // obj_slot_random_rise
  jsr(0x808b41, 'R', {kA, 0x32}).op(0x6b);      // obj_slot_set_resume
}

std::vector<uint16_t> emitted(uint16_t speedTag, uint16_t slot) {
  return {'C', 10, 'p', 0x0080, 0x0040, slot, 'I', kFirstAnim, slot, speedTag, 0x0600, 0x0200, slot,
          'r', 0x0700, 0x0500, slot, 'R', 0xaf4f, slot};
}

// The burst on object 6 with free slots from $50, the stand-ins answering from `answers`;
// its process ends `frames` frames after the start. The log starts 'B' with the start tick.
MachinePair& runBurst(LaunchRun& r, bool quiet, const std::vector<uint16_t>& answers, int frames) {
  burstStubs(r, quiet);
  for (size_t k = 0; k < answers.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), answers[k]);
  r.set(kAnswerAt, 0);
  Asm& p = r.s;
  p.label("P");
  fx_finisher(p, frames);
  p.lda(0x0006).staDp(0x2a).lda(0x0050).staDp(0x46);
  LaunchRun::logItems(p, 'B', {kTicks});
  p.jml(0x80ae99);
  return r.go();
}

}  // namespace

// One emission in full: the attach of kind $AF6C on the object, the palette $AC for the
// group owner, a backward and a forward particle each from its own claimed slot (placed at
// ($80, $40), first animation from the list, speed ranges, coroutine $80:AF4F); the burst
// ends when the attach fails at the next emission, or at once when the palette fails.
TEST(ParticleBurst, EachEmissionThrowsABackwardAndAForwardParticle) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    std::vector<uint16_t> answers;  // attach, palette, attach, ...
  } cases[] = {
      {"the attach fails at the second emission", {1, 1, 0}},
      {"the attach fails at once", {0}},
      {"the palette fails", {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80ae99, 0x80aec5}, {0x80aef3, 0x80af4e}});
    MachinePair& m = runBurst(r, false, c.answers, 4);
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t0 = log[1];
    std::vector<uint16_t> want = {'B', t0, 'A', 0xaf6c, 0x0006, t0};
    if (c.answers[0]) want.insert(want.end(), {'P', 0x00ac, kOwner});
    if (c.answers.size() == 3) {
      for (uint16_t v : emitted('b', 0x0050)) want.push_back(v);
      for (uint16_t v : emitted('f', 0x0052)) want.push_back(v);
      want.insert(want.end(), {'A', 0xaf6c, 0x0006, (uint16_t)(t0 + 1)});
    }
    want.insert(want.end(), {'F', (uint16_t)(t0 + 4), 0});
    EXPECT_EQ(log, want);
  }
}

// Five emissions, one a frame from the start, then the process ends in the frame after the
// fifth.
TEST(ParticleBurst, FiveEmissionsOneAFrame) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80ae99, 0x80aec5}, {0x80aef3, 0x80af4e}});
  MachinePair& m = runBurst(r, true, std::vector<uint16_t>(10, 1), 5);
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  uint16_t t0 = log[1];
  std::vector<uint16_t> want = {'B', t0};
  for (uint16_t k = 0; k < 5; k++) want.insert(want.end(), {'A', 0xaf6c, 0x0006, (uint16_t)(t0 + k), 'P', 0x00ac, kOwner});
  want.insert(want.end(), {'F', (uint16_t)(t0 + 5), 0});
  EXPECT_EQ(log, want);
  EXPECT_EQ(m.word(0x7e0146), 0x0050 + 5 * 4);  // twenty slots claimed
}

// The particle's coroutine: landing word 0, gravity rng_below($30) + $60, then the landing
// routine with 4 frames a word and the list $80:AF90.
TEST(ParticleBurst, ParticleFallsWithARandomGravity) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80af4f, 0x80af6b}});
  r.imms(0x80af4f, 0x80af6c, {0, 0x0030, 0x0060, 4, 0xaf90});
  fx_trampoline(r, kTramp, 0xaf4f);
  LaunchRun::logItems(r.at(0x80fe8d), 'n', {kA});  // rng_below: the next answer
  fx_nextAnswer(r.s);
  r.s.op(0x6b);
  Asm& land = fx_jsrStub(r, 0x808c39);  // obj_slot_land_then_end
  LaunchRun::logItems(land, 'L', {kA, kX, kY, 0x32});
  land.op(0x6b);
  for (uint16_t v : {1, 0x30}) r.set((uint16_t)(kAnswers + (v == 1 ? 0 : 2)), v);
  r.set(kAnswerAt, 0);
  r.set(kLand + 0x0044, 0x1234), r.set(kLand + 0x0046, 0x1234);
  Asm& p = r.s;
  p.label("P");
  for (uint16_t slot : {0x0044, 0x0046}) p.lda(slot).staDp(0x32).jsl(kTramp);
  gm_done(p);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'n', 0x0030, 'L', 4, 0xaf90, 0x0061, 0x0044,
                                            'n', 0x0030, 'L', 4, 0xaf90, 0x0090, 0x0046}));
  EXPECT_EQ(m.word(0x7e0000 | (kLand + 0x0044)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kLand + 0x0046)), 0);
}

namespace {

constexpr uint16_t kCopy = 0x0014;

void copyStubs(LaunchRun& r) {
  r.imms(0x80b16e, 0x80b1e0, {0x010b, 0xb23d, 0x0080, 0x8000, 0x00f2, 4});
  LaunchRun::logItems(r.at(0x80f68b), 'C', {0x2a, 0x2e, 0x30, word(kMark)});  // obj_child_copy_both
  fx_nextAnswer(r.s);
  r.s.branch(0xf0, "copyNone").lda(kCopy).staDp(0x32).op(0x38).op(0x6b);
  r.s.label("copyNone").op(0x18).op(0x6b);
  r.rtl(0x85ca5a, 'K', {0x2a});                // obj_set_priority
  r.rtl(0x85c050, 'X', {kX, kY, 0x2a});        // obj_set_xy
  r.rtl(0x85c22a, 'M', {kX, kY, 0x2a});        // obj_move_by
  r.rtl(0x88848c, 'I', {0x2a});                // obj_init
  LaunchRun::logItems(r.at(0x85c72b), 'P', {kA, 0x2a});  // vid_obj_palette_assign_self
  fx_nextAnswer(r.s);
  r.s.op16(0xc9, 0).branch(0xd0, "palOk").op(0x38).op(0x6b).label("palOk").op(0x18).op(0x6b);
  r.farEnd(0x888ace, 'U', {kA, 0x2e, 0x30, 0x2a, kTicks});  // script_run_until
  LaunchRun::logItems(r.at(0x80f297), 'E', {0x2a, kTicks});   // obj_remove_and_exit
  gm_done(r.s);
}

}  // namespace

// The copy: id $010B, the command list $80:B23D, the link mark set; made, it becomes the
// process's object with sort key $51, is put at (dp $32, dp $34) and moved by (dp $36,
// dp $38) (the spawner's words, kept on the stack across the copy), initialised, given
// palette $F2 and shown for its list at 4 frames a word, then removed. No copy: the
// process ends; no palette: the copy is removed at once.
TEST(CopyEffect, ShowsACopyAtTheSpawnersPlaceForItsList) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    std::vector<uint16_t> answers;  // copy, palette
  } cases[] = {
      {"shown", {1, 1}},
      {"no copy", {0}},
      {"no palette", {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80b16e, 0x80b1df}});
    copyStubs(r);
    for (size_t k = 0; k < c.answers.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), c.answers[k]);
    r.set(kAnswerAt, 0);
    r.set(kMark, 0);
    Asm& p = r.s;
    p.label("P");
    fx_finisher(p, 3);
    p.lda(0x0006).staDp(0x2a).lda(0x0100).staDp(0x32).lda(0x0050).staDp(0x34).lda(0x0010).staDp(0x36).lda(0xfff8).staDp(0x38);
    p.op(0x3b).staAbs(0x33e8);  // TSC
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80b16e);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t0 = log[1];
    std::vector<uint16_t> want = {'B', t0, 'C', 0x0006, 0xb23d, 0x0080, 0x8000};
    if (c.answers[0]) {
      want.insert(want.end(), {'K', kCopy, 'X', 0x0100, 0x0050, kCopy, 'M', 0x0010, 0xfff8, kCopy, 'I', kCopy,
                               'P', 0x00f2, kCopy});
      if (c.answers[1]) want.insert(want.end(), {'U', 4, 0xb23d, 0x0080, kCopy, t0});
      want.insert(want.end(), {'E', kCopy, t0});
    } else {
      want.insert(want.end(), {'F', (uint16_t)(t0 + 3), 0});
    }
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0102), 0x010b);
  }
}
