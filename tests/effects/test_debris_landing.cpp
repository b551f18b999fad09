// The thrown pieces' landing actions, run as slot coroutines of a real slot group process:
// the landing action chosen by the slot's word, the bounce that comes to rest, the split
// into fragments, the fragments' launches, their break-up and the rest piece. The flight
// loop and the random launch have no known bytes: stand-ins in their ranges fly the slot
// until P says it lands (P runs before the group in every pass) and log the launch's
// arguments.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint16_t kOwner = 0x0010, kFirst = 0x0040, kSlot = 0x0044, kGroupBlock = 0x0200;  // kSlot: the third
constexpr uint32_t kLandTramp = kTramp + 0x10;  // four landing targets, 8 bytes apart
constexpr uint16_t kEmptyList = (uint16_t)(gm::kData80.lo + 0xf0);  // a list whose first word is 0
constexpr uint16_t kLandNow = 0x6800;           // set by P: the flying slot lands this frame (the tests' buffers)
constexpr uint32_t kRngRange = 0x80fef0;

// A slot-group harness: P starts the group process (owner kOwner, slots from kFirst) in
// its first turn; P then runs before the group in every pass.
struct GroupRun : LaunchRun {
  explicit GroupRun(std::vector<std::pair<uint32_t, uint32_t>> ranges) : LaunchRun(std::move(ranges)) {
    imms(0x808b1e, 0x808b41, {0x0004});
    imms(0x808b41, 0x808b4e, {1});
    imms(0x808b5a, 0x808bac, {1, 10, 0x2000});
    imms(0x808bc5, 0x808bd8, {0x2000, 0x01f4});
    imms(0x808d3e, 0x808d56, {0x0fff, 1, 0x0fff});
    imms(0x808d56, 0x808d75, {0x0080});
    imms(0x80c40f, 0x80c444, {0x000d, 0x000d});
    romWord(0x800000 | kEmptyList, 0);
    at(0x85c9ec).op(0x38).op(0x6b);  // obj_stamp_matches: the owner stays
    rtl(0x888574, 'X', {kA, kTicks});  // obj_list_remove
    set(kFloor, 0x00c0);
    for (uint16_t s = kFirst; s < kFirst + 20; s += 2) set((uint16_t)(kFlags + s), 0x2000);
    set(kLandNow, 0);
    // The flight loop: yields a frame at a time until kLandNow is set, then continues
    // after the flight's JSR with X on another slot (what the flight leaves in X is not known).
    patch(0x80c214).label("flight").lda(1).op16(0x20, 0x8b4e)  // JSR obj_slot_yield
        .ldaAbs(kLandNow).branch(0xf0, "flight").stzAbs(kLandNow).ldx(kFirst)
        .op16(0x4c, 0x8d2d);  // JMP obj_slot_continue
    // The random launch: logs A and X, then launches with fixed speeds.
    patch(0x80c3ae).jsl("randomLaunch").lda(0x0040).staDp(0x12).lda(2).staDp(0x16).ldx(0x0050).ldy(0xfd00)
        .op16(0x20, 0xc40f).op(0x60);  // JSR obj_slot_launch, RTS
    logItems(s.label("randomLaunch"), 'L', {kA, kX});
    s.op(0x6b);
  }
  // A busy slot whose coroutine starts at start in the group's first pass.
  void slot(uint16_t s, uint16_t start, uint16_t sx, uint16_t x, uint16_t y) {
    set((uint16_t)(kFlags + s), 0), set((uint16_t)(kDelay + s), 1), set((uint16_t)(kResume + s), (uint16_t)(start - 1));
    set((uint16_t)(kReload + s), 0x0fff), set((uint16_t)(kTimer + s), 0x0fff), set((uint16_t)(kList + s), kEmptyList);
    set((uint16_t)(kSpeedX + s), sx), set((uint16_t)(kPosX + s), x), set((uint16_t)(kPosY + s), y);
  }
  // Four landing targets that log their tag, the tick, dp $32 and X, then end the slot.
  void landingTargets() {
    for (uint16_t k = 0; k < 4; k++) {
      uint32_t t = kLandTramp + 8 * k;
      std::string l = "land" + std::to_string(k);
      patch(t).jsl(l).op16(0x4c, 0x8bc5);  // JMP obj_slot_end
      s.label(l);
      logItems(s, (uint16_t)('0' + k), {kTicks, 0x32, kX});
      s.op(0x6b);
      romWord(0x80c270 + 2 * k, (uint16_t)t);
    }
  }
  // P: logs 'B' and the tick, starts the group, then runs frame by frame the steps (each
  // after a sleep of one frame), then `tail` frames more; done.
  void run(const std::vector<std::function<void(Asm&)>>& steps, uint16_t tail) {
    Asm& p = s;
    p.label("P");
    p.lda(0x0004).staDp(0x2a).lda(kOwner).staDp(0x2c).lda(kFirst).staDp(0x2e);
    logItems(p, 'B', {kTicks});
    p.ldy(0x0201).lda(0x8b5a).ldx(0x0080).jsl(b80::kSpawn);
    for (auto& step : steps) {
      p.lda(1).jsl(b80::kSleep);
      step(p);
    }
    fx_frames(p, tail, [](Asm&) {});
    gm_done(p);
  }
};

// P's step: the flying slot lands at y.
std::function<void(Asm&)> landAt(uint16_t y) {
  return [=](Asm& p) { p.lda(y).staAbs(kPosY + kSlot).lda(1).staAbs(kLandNow); };
}
void land(Asm& p) { p.lda(1).staAbs(kLandNow); }

}  // namespace

// After the flight the landing action is the slot's word $300C: the word of the landing
// table at twice its value.
TEST(ThrownPieces, LandingGoesToTheActionOfTheSlotWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint16_t action : {0, 1, 2, 3}) {
    SCOPED_TRACE(action);
    GroupRun r({{0x80c1d6, 0x80c1e6}});
    r.landingTargets();
    r.slot(kSlot, 0xc1d6, 0x0123, 0x0080, 0x0050);
    r.set(kLand + kSlot, action);
    r.run({[](Asm&) {}, [](Asm&) {}, land}, 3);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t0 = log[1];  // P's first turn; the group's first pass is one frame later
    EXPECT_EQ(log, (std::vector<uint16_t>{'B', t0, (uint16_t)('0' + action), (uint16_t)(t0 + 3), kSlot,
                                          (uint16_t)(2 * action), 'X', kOwner, (uint16_t)(t0 + 4)}));
    EXPECT_EQ(m.word(0x7e0000 | (kFlags + kSlot)), 0x2000);
  }
}

// The bounce: the sound for the slot (dp $2A restored after it), the upward speed minus
// rng_range($0400, $0400), the horizontal speed kept, fall $40 and frame time 2, a landing
// below the floor put back on it; after the second landing the motion is cleared and the
// slot idles, busy, for 500 frames at a time.
TEST(ThrownPieces, BounceFliesOnceMoreThenRestsOnTheFloor) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  GroupRun r({{0x80c1d6, 0x80c1e6}, {0x80c3d5, 0x80c40e}});
  r.imms(0x80c3d5, 0x80c40f, {0x0400, 0x0400, 0xffff, 0x000d, 0x0040, 2});
  r.romWord(0x80c272, 0xc3d5);  // action 1
  r.slot(kSlot, 0xc1d6, 0x0123, 0x0080, 0x0050);
  r.set(kLand + kSlot, 1);
  r.rtl(0x86fc7f, 'S', {0x2a, kTicks});  // snd_obj_fixed_3
  LaunchRun::logItems(r.at(kRngRange), 'r', {kA, kX});
  r.s.lda(0x0456).op(0x6b);
  auto logSlot = [](Asm& p) {
    LaunchRun::logItems(p, 'V', {word(kSpeedX + kSlot), word(kSpeedY + kSlot), word(kAccel + kSlot),
                                 word(kReload + kSlot), word(kTimer + kSlot), word(kPosY + kSlot)});
  };
  auto rest = [](Asm& p) {
    LaunchRun::logItems(p, 'I', {word(kSpeedX + kSlot), word(kSpeedY + kSlot), word(kAccel + kSlot),
                                 word(kFlags + kSlot), word(kDelay + kSlot), word(kPosY + kSlot)});
  };
  r.run({[](Asm&) {}, landAt(0x00c4), logSlot, landAt(0x00b6), rest}, 2);
  MachinePair& m = r.go();
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  uint16_t t0 = log[1];
  EXPECT_EQ(log, (std::vector<uint16_t>{'B', t0, 'S', kSlot, (uint16_t)(t0 + 2), 'r', 0x0400, 0x0400,
                                        'V', 0x0123, 0xfbaa, 0x0040, 2, 1, 0x00c0,
                                        'I', 0, 0, 0, 0, 0x01f4, 0x00b6}));
  EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0x2a)), 0x0004);  // the group's dp $2A back
}

namespace {

// obj_slot_claim_in_child as the makers see it: logs A, X, dp $32 and the link mark; spoils
// dp $2A, $2C, $2E and $B0; answers the next word of the list as the claimed slot (dp $32
// and X, carry set), or carry clear with dp $32 spoilt for 0.
void claimStub(LaunchRun& r) {
  Asm& c = fx_jsrStub(r, 0x80c444);
  LaunchRun::logItems(c, 'C', {kA, kX, 0x32, word(kMark)});
  c.lda(0x0004).staDp(0x2a).lda(0x0a0a).staDp(0x2c).lda(0x0e0e).staDp(0x2e).lda(0xb1b1).staDp(0xb0);
  fx_nextAnswer(c);
  c.branch(0xf0, "claimNone").staDp(0x32).op(0xaa).op(0x38).op(0x6b);
  c.label("claimNone").lda(0x3333).staDp(0x32).op(0x18).op(0x6b);
}

void answers(LaunchRun& r, const std::vector<uint16_t>& v) {
  for (size_t k = 0; k < v.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), v[k]);
  r.set(kAnswerAt, 0);
}

void fragmentImmediates(LaunchRun& r) {
  r.imms(0x80c278, 0x80c2c0, {0x0300, 0x0300, 0x0200, 0x0200});
  r.imms(0x80c2c0, 0x80c39d, {0x8000, 0xc4bf, 0xc4cd, 1, 0x0040, 0xc28c, 0x8000, 0xc4b1, 0xc4cd, 0xc2a9,
                              0x8000, 0xc4f9, 0xc505, 0xc39d});
  r.imm(0x808b47, 1);  // obj_slot_set_resume: the delay
}

constexpr uint16_t kPiece = 0x0020, kNewA = 0x0100, kNewB = 0x0102;  // $300C + slot above the log

// The words a maker gives the new slot s: speed x, x, y, $300C, fall, resume, delay.
std::vector<uint16_t> newSlot(MachinePair& m, uint16_t s) {
  std::vector<uint16_t> v;
  for (uint16_t a : {kSpeedX, kSpeedY, kPosX, kPosY, kLand, kAccel, kResume, kDelay}) v.push_back(m.word(0x7e0000 | (uint16_t)(a + s)));
  return v;
}

}  // namespace

// The split in a process: two first-generation fragments from the piece (speed x and
// position copied, landing word 1, fall $40, coroutine $80:C28C), the link mark set before
// each, the process's dp words back after each maker; a claim that fails makes nothing and
// the other fragment is still made; then the piece is removed and the process ends.
TEST(ThrownPieces, SplitMakesTwoFirstGenerationFragments) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (bool firstFails : {false, true}) {
    SCOPED_TRACE(firstFails ? "first claim fails" : "both made");
    LaunchRun r({{0x80c278, 0x80c28b}, {0x80c2c0, 0x80c30f}});
    fragmentImmediates(r);
    claimStub(r);
    answers(r, {firstFails ? (uint16_t)0 : kNewA, kNewB});
    LaunchRun::logItems(r.at(0x80f297), 'R', {0x2a, 0x2c, 0x2e, 0x32, 0xb0});  // obj_remove_and_exit
    gm_done(r.s);
    for (uint16_t s : {kNewA, kNewB})
      for (uint16_t a : {kSpeedX, kSpeedY, kPosX, kPosY, kLand, kAccel, kResume, kDelay}) r.set((uint16_t)(a + s), 0x5555);
    r.set(kSpeedX + kPiece, 0x0111), r.set(kSpeedY + kPiece, 0x0222), r.set(kPosX + kPiece, 0x0234), r.set(kPosY + kPiece, 0x0056);
    r.set(kMark, 0);
    Asm& p = r.s;
    p.label("P");
    p.lda(kPiece).staDp(0x2a).lda(0x2c2c).staDp(0x2c).lda(0x2e2e).staDp(0x2e).lda(0x3232).staDp(0x32).lda(0xb0b0).staDp(0xb0);
    p.jml(0x80c278);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), (std::vector<uint16_t>{'C', 0xc4bf, 0xc4cd, kPiece, 0x8000, 'C', 0xc4bf, 0xc4cd, kPiece, 0x8000,
                                              'R', kPiece, 0x2c2c, 0x2e2e, kPiece, 0xb0b0}));
    std::vector<uint16_t> made = {0x0111, 0x5555, 0x0234, 0x0056, 1, 0x0040, 0xc28b, 1};
    EXPECT_EQ(newSlot(m, kNewA), firstFails ? std::vector<uint16_t>(8, 0x5555) : made);
    EXPECT_EQ(newSlot(m, kNewB), made);
  }
}

// A fragment's course: a sound for the slot, the launch with the generation's range and
// base ($0300 or $0200), the flight, and on landing: first generation: two second-generation
// fragments (speed x and position copied, coroutine $80:C2A9, landing word and fall
// untouched), then the slot ends; second generation: one rest piece (no motion, position
// copied, start $80:C39D), then the slot ends, also when no rest piece can be made.
TEST(ThrownPieces, FragmentsLaunchFlyAndBreakUpOnLanding) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t start, range;
    std::vector<uint16_t> claims;
  } cases[] = {
      {"first generation", 0xc28c, 0x0300, {kNewA, kNewB}},
      {"first generation, the first claim fails", 0xc28c, 0x0300, {0, kNewB}},
      {"second generation", 0xc2a9, 0x0200, {kNewA}},
      {"second generation, no rest piece", 0xc2a9, 0x0200, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroupRun r({{0x80c28c, 0x80c2bf}, {0x80c2c0, 0x80c39c}});
    fragmentImmediates(r);
    claimStub(r);
    r.rtl(0x86fca4, 'S', {0x32, kTicks});  // snd_obj_extra_request
    answers(r, c.claims);
    for (uint16_t s : {kNewA, kNewB})
      for (uint16_t a : {kSpeedX, kSpeedY, kPosX, kPosY, kLand, kAccel, kResume, kDelay}) r.set((uint16_t)(a + s), 0x5555);
    r.slot(kSlot, c.start, 0x0077, 0x0150, 0x0060);
    r.set(kMark, 0);
    // The group's dp $B0, which the makers keep across the claim, and the word after it.
    r.claim(0x7e0000 | (kGroupBlock + 0xb2), 2, "the group's dp $B2", gm::Use::kGame);
    r.set(kGroupBlock + 0xb0, 0xb0b0), r.set(kGroupBlock + 0xb2, 0xb2b2);
    r.run({[](Asm&) {}, landAt(0x00b4)}, 3);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t0 = log[1];
    std::vector<uint16_t> want = {'B', t0, 'S', kSlot, (uint16_t)(t0 + 1), 'L', c.range, c.range};
    bool first = c.start == 0xc28c;
    for (size_t k = 0; k < c.claims.size(); k++) {
      uint16_t kind = first ? 0xc4b1 : 0xc4f9, list = first ? 0xc4cd : 0xc505;
      want.insert(want.end(), {'C', kind, list, kSlot, 0x8000});
    }
    want.insert(want.end(), {'X', kOwner, (uint16_t)(t0 + 3)});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kFlags + kSlot)), 0x2000);
    // The group's direct page as before the makers: its loop went on over the other slots.
    EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0x2a)), 0x0004);
    EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0x2c)), kOwner);
    EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0x2e)), kFirst);
    EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0xb0)), 0xb0b0);
    EXPECT_EQ(m.word(0x7e0000 | (kGroupBlock + 0xb2)), 0xb2b2);
    std::vector<uint16_t> untouched(8, 0x5555);
    if (first) {
      std::vector<uint16_t> made = {0x0050, 0x5555, 0x0150, 0x00b4, 0x5555, 0x5555, 0xc2a8, 1};
      EXPECT_EQ(newSlot(m, kNewA), c.claims[0] ? made : untouched);
      EXPECT_EQ(newSlot(m, kNewB), made);
    } else {
      std::vector<uint16_t> rest = {0, 0, 0x0150, 0x00b4, 0x5555, 0, 0xc39c, 1};
      EXPECT_EQ(newSlot(m, kNewA), c.claims[0] ? rest : untouched);
      EXPECT_EQ(newSlot(m, kNewB), untouched);
    }
  }
}
