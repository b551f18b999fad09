// The claim of a slot in a child group under object $0004 or $0006 and the launch of a
// slot: the attach tried on both holders, the new group's process id, the link word's flag,
// the palette request, the claimed slot's set-up; the speeds kept by the marker $000D, the
// fall and frame time always stored, and a slot below the floor put back on it.
#include <gtest/gtest.h>

#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint32_t kClaimTramp = kTramp, kLaunchTramp = kTramp + 4;
constexpr uint16_t kChild = 0x0010, kFirst = 0x0100, kSlot = 0x0120, kNewBlock = 0x0600, kOldBlock = 0x0700;

void slotImmediates(LaunchRun& r) {
  r.imms(0x80c40f, 0x80c444, {0x000d, 0x000d});
  r.imms(0x80c444, 0x80c49a, {0x0004, 0x0002, 0x0114, 0x7fff, 10, 1, 0x0400});
  r.imms(0x808d3e, 0x808d56, {0x0fff, 1, 0x0fff});  // obj_slot_set_frame_time
}

}  // namespace

// Answers of obj_child_attach per call: 0 none, 1 a new child (zero flag set, X = the new
// group's process), 2 a child of the kind found (zero flag clear).
TEST(SlotClaim, ClaimsASlotInTheGroupOfObject4Or6) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    std::vector<uint16_t> answers;
    uint16_t mark, link, wantLink;
  } cases[] = {
      {"new group under object 4", {1}, 0x8000, 0x0010, 0x8010},
      {"group found under object 4", {2}, 0x0000, 0x8010, 0x0010},
      {"new group under object 6", {0, 1}, 0x0000, 0x8010, 0x0010},
      {"no holder takes it", {0, 0}, 0x8000, 0x0010, 0x0010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80c444, 0x80c499}});
    // P's object stamp, which the attach's stand-in sets and the claim must pass through.
    r.claim(0x7e0000 | (kBlockP + 0xb0), 2, "proc_dp_object_stamp of P", gm::Use::kGame);
    slotImmediates(r);
    fx_trampoline(r, kClaimTramp, 0xc444);
    Asm& at = fx_jsrStub(r, 0x808923);  // obj_child_attach
    LaunchRun::logItems(at, 'A', {kA, 0x2a});
    fx_nextAnswer(at);
    at.op16(0xc9, 1).branch(0xf0, "new").op16(0xc9, 2).branch(0xf0, "found").op(0x18).op(0x6b);
    at.label("new").lda(kChild).staDp(0x2c).lda(kFirst).staDp(0x2e).lda(0x4242).staDp(0xb0);
    at.ldx(kNewBlock).op16(0xe0, kNewBlock).op(0x6b);  // CPX: zero and carry set
    at.label("found").lda(kChild).staDp(0x2c).lda(kFirst).staDp(0x2e).lda(0x4343).staDp(0xb0);
    at.op(0x38).ldx(kOldBlock).op(0x6b);
    r.rtl(0x85c72d, 'P', {kA, kX});  // vid_obj_palette_assign
    Asm& cl = fx_jsrStub(r, 0x808aa0);  // obj_slot_claim
    LaunchRun::logItems(cl, 'C', {kY, 0x2e});
    cl.lda(kSlot).staDp(0x32).op(0xaa).ldy(0x7777).op(0x6b);
    Asm& in = fx_jsrStub(r, 0x808b1e);  // obj_slot_init
    LaunchRun::logItems(in, 'I', {kA, 0x32, 0x2c});
    in.op8(0xa6, 0x32).op(0x6b);  // LDX $32
    for (size_t k = 0; k < c.answers.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), c.answers[k]);
    r.set(kAnswerAt, 0);
    r.set(0x1c3f, 0x00ea), r.set(kMark, c.mark), r.set(kLink + kChild, c.link);
    r.set(kNewBlock + 2, 0x0201), r.set(kOldBlock + 2, 0x0201);
    r.claim(0x7e0000 | (kNewBlock + 2), 2, "proc_dp_id of the block the spawn gives", gm::Use::kGame);
    r.claim(0x7e0000 | (kOldBlock + 2), 2, "proc_dp_id of the other block", gm::Use::kGame);
    r.set(kFlags + kSlot, 0x1234), r.set(kList + kSlot, 0x5555);
    r.claim(0x7e0000 | (kFlags + kSlot), 2, "the slot's flag word", gm::Use::kGame);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x2a2a).staDp(0x2a).lda(0x2c2c).staDp(0x2c).lda(0x2e2e).staDp(0x2e).lda(0xb0b0).staDp(0xb0);
    p.lda(0x3232).staDp(0x32).lda(0x3434).staDp(0x34);
    p.lda(0xc4bf).ldx(0xc4cd).jsl(kClaimTramp);
    LaunchRun::logItems(p, 'E', {0x2a, 0x2c, 0x2e, 0x32, 0x34, 0xb0, kX});
    gm_logCarry(p);
    gm_done(p);
    MachinePair& m = r.go();
    bool made = c.answers.back() != 0;
    uint16_t holder = c.answers.size() == 1 ? 0x0004 : 0x0006;
    std::vector<uint16_t> want = {'A', 0xc4bf, 0x0004};
    if (c.answers.size() == 2) want.insert(want.end(), {'A', 0xc4bf, 0x0006});
    if (made) {
      uint16_t stamp = c.answers.back() == 1 ? 0x4242 : 0x4343;
      want.insert(want.end(), {'P', 0x00ea, kChild, 'C', 10, kFirst, 'I', 1, kSlot, kChild,
                               'E', holder, kChild, kFirst, kSlot, 0xc4cd, stamp, kSlot, 1});
    } else {
      want.insert(want.end(), {'E', 0x0006, 0x2c2c, 0x2e2e, 0xc4bf, 0xc4cd, 0xb0b0, 0, 0});
    }
    std::vector<uint16_t> got = m.log();
    if (!made && got.size() >= 2) got[got.size() - 2] = 0;  // X is not defined without a slot
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.word(0x7e0000 | (kLink + kChild)), c.wantLink);
    EXPECT_EQ(m.word(0x7e0000 | (kNewBlock + 2)), made && c.answers.back() == 1 ? 0x0114 : 0x0201);
    EXPECT_EQ(m.word(0x7e0000 | (kOldBlock + 2)), 0x0201);
    EXPECT_EQ(m.word(0x7e0000 | (kFlags + kSlot)), made ? 0x0400 : 0x1234);
    EXPECT_EQ(m.word(0x7e0000 | (kList + kSlot)), made ? 0xc4cd : 0x5555);
  }
}

// The marker $000D in X or Y keeps that speed; the fall and the frame time ($0FFF: both
// words) are stored whatever; a slot at the floor keeps its y, one below it or at a
// negative y is put on the floor.
TEST(SlotLaunch, SetsSpeedsFallFrameTimeAndKeepsTheSlotAboveTheFloor) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t slot, x, y, fall, time, y0;
    uint16_t wantSx, wantSy, wantTimer, wantY;
  } cases[] = {
      {0x0100, 0x0123, 0xfe00, 0x0040, 2, 0x0050, 0x0123, 0xfe00, 1, 0x0050},
      {0x0102, 0x000d, 0x000d, 0x0030, 0x0fff, 0x00c0, 0x1111, 0x2222, 0x0fff, 0x00c0},
      {0x0104, 0x000d, 0x0300, 0x0000, 3, 0x00c4, 0x1111, 0x0300, 1, 0x00c0},
      {0x0106, 0xfff0, 0x000d, 0x0040, 2, 0xfff0, 0xfff0, 0x2222, 1, 0x00c0},
      {0x0108, 0x000c, 0x000e, 0x0041, 5, 0x00bf, 0x000c, 0x000e, 1, 0x00bf},
  };
  LaunchRun r({{0x80c40f, 0x80c443}});
  slotImmediates(r);
  fx_trampoline(r, kLaunchTramp, 0xc40f);
  r.set(kFloor, 0x00c0);
  Asm& p = r.s;
  p.label("P");
  for (const Case& c : cases) {
    r.set((uint16_t)(kSpeedX + c.slot), 0x1111), r.set((uint16_t)(kSpeedY + c.slot), 0x2222);
    r.set((uint16_t)(kPosY + c.slot), c.y0);
    p.lda(c.slot).staDp(0x32).lda(c.fall).staDp(0x12).lda(c.time).staDp(0x16);
    p.ldx(c.x).ldy(c.y).jsl(kLaunchTramp);
    LaunchRun::logItems(p, 'L', {kX, 0x0a, 0x0e});
  }
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> want;
  for (const Case& c : cases) want.insert(want.end(), {'L', c.slot, c.x, c.y});
  EXPECT_EQ(m.log(), want);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.slot);
    auto w = [&](uint16_t array) { return m.word(0x7e0000 | (uint16_t)(array + c.slot)); };
    EXPECT_EQ(w(kSpeedX), c.wantSx);
    EXPECT_EQ(w(kSpeedY), c.wantSy);
    EXPECT_EQ(w(kAccel), c.fall);
    EXPECT_EQ(w(kReload), c.time);
    EXPECT_EQ(w(kTimer), c.wantTimer);
    EXPECT_EQ(w(kPosY), c.wantY);
  }
}
