// The slot-group library of bank $80 on the whole machine, translated against interpreted:
// the claim and the set-up routines, the group process running its coroutines pass by pass
// in the kernel, the continuation pair, placement, speeds, animation lists and the landing
// sequence, the effect group, the palette by frame number, the slot-row process and the
// spawn from the mode table. Coroutines and trampolines are test code in bank $80 that logs
// the registers it is resumed with; services outside these pages are stand-ins.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"

namespace {

constexpr uint32_t kB80 = gm::kStubs80.lo;  // bank-$80 test code
constexpr uint32_t kListRemove = 0x888574, kRngBelow = 0x80fe8d, kSound = 0x86fc57;
using gm::kPoolInit, gm::kSpawn, gm::kPass;
// Slot and object arrays (184 bytes apart), by offset.
constexpr uint16_t kFlags = 0x5538, kAge = 0x4310, kDelay = 0x4258, kResume = 0x41a0, kCont = 0x2d2c,
                   kFrame = 0x52f8, kSel = 0x2f54, kDx = 0x2de4, kDy = 0x2e9c, kAttr = 0x24d2,
                   kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kAccel = 0x4088, kX = 0x3da8, kY = 0x3f18, kFacing = 0x5480,
                   kList = 0x4480, kReload = 0x43c8, kTimer = 0x4538, kStepTime = 0x30c4, kWait12 = 0x300c,
                   kSavedX = 0x45f0, kSavedY = 0x4608, kMoved = 0x4620, kChildKind = 0x265a, kStamp = 0x4638;
constexpr uint16_t kBgSlots = 0xeada, kFloor = 0x36b4, kScene = 0x3a7e;
using gm::kTick;
// The group of these tests: owner object 8, first slot $40.
constexpr uint16_t kOwner = 8, kFirst = 0x40, kOwnerStamp = 0x0042;

void tag(Asm& a, uint16_t t) { a.lda(t), gm_toLog(a); }
uint16_t slotOf(int i) { return (uint16_t)(kFirst + 2 * i); }

// The immediates of the slot pages with the values of the game.
void slotImmediates(GameRun& r) {
  r.imms(0x808aa0, 0x808ad6, {0x2000, 0x2000});
  r.imms(0x808b1e, 0x808bac, {0x0004, 1, 1, 10, 0x2000});
  r.imms(0x808bac, 0x808bd8, {0x2000, 0x01f4});
  r.imms(0x808bd8, 0x808c30, {1, 5, 20, 12});
  r.imms(0x808c39, 0x808c66, {4, 12});
  r.imms(0x808c93, 0x808cea, {0xffff});
  r.imms(0x808d3e, 0x808de7, {0x0fff, 1, 0x0fff, 0x0080, 0x0080, 0x0080, 0x0080, 0xffe9, 0xffff, 1, 2});
  r.imms(0x808e00, 0x808e0b, {0xffff});
  r.imms(0x808e2b, 0x808e54, {0xffff, 0x4000, 0xffff});
  r.imms(0x808e6a, 0x808eab, {0x8f66, 10, 0x0118, 0x8f3e, 12});
  r.imms(0x808eab, 0x808eee, {0x00ff});
  r.imms(0x808f3e, 0x808f46, {0x00c8});
  r.imms(0x808f8c, 0x808fb5, {0x0201, 0x0080});
  r.imms(0x808fd1, 0x808ffd, {0x0004, 0x0030, 0x3000});
}

// A run with bank-$80 test code in `b` and the kernel's immediates.
struct SlotRun : SysRun {
  Asm& b = patch(kB80);
  SlotRun() : SysRun(true) {
    gm_kernelImmediates(image);
    slotImmediates(*this);
  }
  // A trampoline in bank $80 for a routine entered by JSR: JSR routine, RTL. Returns its address.
  uint32_t jsr(uint16_t routine) {
    uint32_t at = b.pc;
    b.op16(0x20, routine).op(0x6b);
    return at;
  }
};

// Logs A, X and Y (kept) with a tag first.
void logRegs(Asm& a, uint16_t t) {
  a.op(0x48).lda(t), gm_toLog(a);
  a.op(0x68), gm_toLog(a);
  a.op(0x8a), gm_toLog(a);
  a.op(0x98), gm_toLog(a);
}

}  // namespace

// ---- claim and set-up ----

// The claim over ten slots: a free slot anywhere is taken before any busy one, whatever the
// ages; with none free the busy slot of the greatest age (unsigned), the last of equals. The
// claimed slot in X and dp $32 is marked free with age 0; dp $0A and $0E keep their values,
// and A = dp $0A; the other slots are not touched.
TEST(SlotGroups, ClaimTakesAFreeSlotElseTheOldest) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t flags[10], age[10];
    int want;
  } cases[] = {
      {"a free slot in the middle", {0, 0, 0, 0, 0, 0x2000, 0, 0, 0, 0x2000}, {1, 2, 30, 4, 5, 0, 7, 8, 9, 1}, 5},
      {"the first slot free", {0x2000, 0, 0x2000, 0, 0, 0, 0, 0, 0, 0}, {0, 9, 0, 9, 9, 9, 9, 9, 9, 9}, 0},
      {"7, 9, 9 and smaller", {0, 0, 0, 0, 0, 0, 0x0020, 0, 0, 0}, {7, 3, 9, 1, 0, 2, 9, 4, 5, 6}, 6},
      {"all of age 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
      {"unsigned ages", {0, 0, 0, 0, 0, 0, 0, 0, 0x5fdf, 0}, {0x7fff, 0x8000, 0xffff, 5, 0, 0, 0, 0, 0xfffe, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotRun r;
    uint32_t claim = r.jsr(0x8aa0);
    Asm& a = r.a;
    a.lda(0x0100).op(0x5b);  // a process block as D
    gm_set(a, 0x012e, kFirst), gm_set(a, 0x010a, 0x0a0a), gm_set(a, 0x010e, 0x0e0e), gm_set(a, 0x0132, 0x3232);
    for (int i = 0; i < 12; i++) {  // two more words after the group: not part of it
      gm_set(a, (uint16_t)(kFlags + kFirst + 2 * i), i < 10 ? c.flags[i] : 0x2000);
      gm_set(a, (uint16_t)(kAge + kFirst + 2 * i), i < 10 ? c.age[i] : 0xffff);
    }
    a.ldy(10).ldx(0x7777).jsl(claim);
    gm_toLog(a), a.op(0x8a), gm_toLog(a);
    for (uint8_t d : {0x32, 0x0a, 0x0e}) a.ldaDp(d), gm_toLog(a);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    uint16_t s = slotOf(c.want);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0x0a0a, s, s, 0x0a0a, 0x0e0e}));
    for (int i = 0; i < 12; i++) {
      uint16_t f = i < 10 ? c.flags[i] : 0x2000, g = i < 10 ? c.age[i] : 0xffff;
      if (i == c.want) f = 0x2000, g = 0;
      EXPECT_EQ(m.word(0x7e0000 + kFlags + slotOf(i)), f) << i;
      EXPECT_EQ(m.word(0x7e0000 + kAge + slotOf(i)), g) << i;
    }
    m.expectTranslated({{0x808aa0, 0x808ad5}});
  }
}

// obj_slot_init, obj_slot_init_front, obj_slot_set_resume and obj_slot_clear_motion on slots
// whose words hold marks: what each writes (and leaves) and the registers they return.
TEST(SlotGroups, InitFrontInitResumeAndMotionClear) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  SlotRun r;
  const uint32_t init = r.jsr(0x8b1e), front = r.jsr(0x8fdd), resume = r.jsr(0x8b41), clear = r.jsr(0x8c93);
  const uint16_t words[] = {kFrame, kFlags, kSpeedX, kSpeedY, kAccel, kSel, kDx, kDy, kAttr};
  Asm& a = r.a;
  a.lda(0x0100).op(0x5b);
  gm_set(a, 0x012c, 0x000a);                                  // the owner
  gm_set(a, kAttr + 0x0a, 0x0e42), gm_set(a, kBgSlots, 0x0123);
  const uint16_t slots[4] = {0x44, 0x46, 0x48, 0x4a};
  for (uint16_t s : slots) {
    for (uint16_t w : words) gm_set(a, (uint16_t)(w + s), (uint16_t)(0x1100 + w / 0x100));
    gm_set(a, (uint16_t)(kResume + s), 0x5555), gm_set(a, (uint16_t)(kDelay + s), 0x6666);
  }
  gm_set(a, 0x0132, slots[0]), a.lda(0x01ff).ldx(0x7777).ldy(0x7777).jsl(init);
  a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a);
  gm_set(a, 0x0132, slots[1]), a.lda(0x0042).ldx(0x7777).ldy(0x7777).jsl(front);
  a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a);
  gm_set(a, 0x0132, slots[2]), a.lda(0x8d00).ldx(0x7777).jsl(resume), gm_toLog(a), a.op(0x8a), gm_toLog(a);
  gm_set(a, 0x0132, slots[3]), a.ldx(0x7777).jsl(clear), a.op(0x8a), gm_toLog(a);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{slots[0], 0x000a, slots[1], 0x000a, 1, slots[2], slots[3]}));
  auto w = [&](uint16_t arr, uint16_t s) { return m.word(0x7e0000 + arr + s); };
  auto mark = [](uint16_t arr) { return (uint16_t)(0x1100 + arr / 0x100); };
  // obj_slot_init
  std::map<uint16_t, uint16_t> init0 = {{kFrame, 0x01ff}, {kFlags, 0},   {kSpeedX, 0},     {kSpeedY, 0},     {kAccel, 0},
                                        {kSel, 0x0004},   {kDx, 0},      {kDy, 0x0123},    {kAttr, 0x0e42}};
  // obj_slot_init_front: the motion words and $2DE4 are left
  std::map<uint16_t, uint16_t> init1 = {{kFrame, 0x0042}, {kFlags, 0},          {kSpeedX, mark(kSpeedX)},
                                        {kSpeedY, mark(kSpeedY)}, {kAccel, mark(kAccel)}, {kSel, 0x0004},
                                        {kDx, mark(kDx)},   {kDy, 0x0030},        {kAttr, 0x3e42}};
  for (uint16_t arr : words) {
    SCOPED_TRACE(arr);
    EXPECT_EQ(w(arr, slots[0]), init0[arr]);
    EXPECT_EQ(w(arr, slots[1]), init1[arr]);
    EXPECT_EQ(w(arr, slots[2]), mark(arr));
    bool motion = arr == kSpeedX || arr == kSpeedY || arr == kAccel;
    EXPECT_EQ(w(arr, slots[3]), motion ? 0 : mark(arr));
  }
  EXPECT_EQ(w(kResume, slots[2]), 0x8cff);
  EXPECT_EQ(w(kDelay, slots[2]), 1);
  for (uint16_t s : {slots[0], slots[1], slots[3]}) {
    EXPECT_EQ(w(kResume, s), 0x5555);
    EXPECT_EQ(w(kDelay, s), 0x6666);
  }
  m.expectTranslated({{0x808b1e, 0x808b4d}, {0x808fdd, 0x808ffc}, {0x808c93, 0x808c9e}});
}

// ---- the group process ----

namespace {

// A coroutine: the steps it runs at its successive resumes, each logging (tag, A, X, Y, the
// N and Z flags, D) and then yielding n passes, ending the slot or going idle.
struct CoStep {
  enum Kind { kYield, kEnd, kIdle } kind;
  uint16_t n = 0;
};

struct SlotInit {
  uint16_t flags, age, delay;
  std::vector<CoStep> steps = {};  // empty: the resume word below
  uint16_t resume = 0x7777;
};

struct Scenario {
  const char* what;
  SlotInit slots[10];
  int passes;               // scheduler passes after the spawn (the first only starts the process)
  int stampChangedAt = -1;  // before this pass the owner's stamp changes
};

// Logs what a coroutine is resumed with; changes A and the flags.
void coLog(Asm& b, uint16_t t) {
  b.op(0x08).op(0x48).lda(t), gm_toLog(b);          // PHP, PHA
  b.op(0x68), gm_toLog(b), b.op(0x8a), gm_toLog(b), b.op(0x98), gm_toLog(b);  // PLA: A, X, Y
  b.sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x0082), gm_toLog(b);   // the pushed N and Z
  b.op(0x7b), gm_toLog(b);                                          // TDC
}

struct GroupRun : SlotRun {
  uint16_t start[10] = {};                  // coroutine start addresses
  std::vector<uint16_t> resumeAfter[10];    // the resume word after each step's yield
  explicit GroupRun(const Scenario& sc) {
    Asm& st = atLabel(kListRemove, "list_remove");
    st.op(0x48), tag(st, 0x8574), st.op(0x68), gm_toLog(st), st.op(0x6b);  // PHA, PLA
    for (int i = 0; i < 10; i++) {
      const SlotInit& si = sc.slots[i];
      if (si.steps.empty()) continue;
      start[i] = (uint16_t)b.pc;
      for (size_t k = 0; k < si.steps.size(); k++) {
        coLog(b, (uint16_t)(0xc000 + 0x100 * i + k));
        const CoStep& st = si.steps[k];
        if (st.kind == CoStep::kYield) {
          b.lda(st.n).op16(0x20, 0x8b4e);  // JSR obj_slot_yield
          resumeAfter[i].push_back((uint16_t)(b.pc - 1));
        } else {
          b.op16(0x4c, st.kind == CoStep::kEnd ? 0x8bc5 : 0x8bd0);  // JMP obj_slot_end / obj_slot_idle
          resumeAfter[i].push_back(0);
        }
      }
    }
  }
  // The driver: the group's words, the group process spawned from the root block with the
  // owner's stamp, then the passes one tick apart, each logged first.
  std::function<void(Asm&, int)> before, after;  // driver code around pass p
  // Drives the scenario, builds and runs the machines.
  MachinePair& play(const Scenario& sc) {
    drive(sc);
    MachinePair& m = build();
    EXPECT_TRUE(m.run());
    return m;
  }
  void drive(const Scenario& sc) {
    gm_poolStart(a);
    gm_set(a, kTick, 0x0100);
    gm_set(a, 0x182c, kOwner), gm_set(a, 0x182e, kFirst), gm_set(a, 0x182a, 0x0004);
    gm_set(a, kStamp + kOwner, kOwnerStamp), gm_set(a, kChildKind + kOwner, 0x1234);
    for (int i = 0; i < 10; i++) {
      const SlotInit& si = sc.slots[i];
      uint16_t x = slotOf(i);
      gm_set(a, kFlags + x, si.flags), gm_set(a, kAge + x, si.age), gm_set(a, kDelay + x, si.delay);
      gm_set(a, kResume + x, si.steps.empty() ? si.resume : (uint16_t)(start[i] - 1));
    }
    a.ldy(0x0201).lda(0x8b5a).ldx(0x0080).jsl(kSpawn);
    a.op(0xaa).lda(kOwnerStamp).op16(0x9d, 0x00b0).op(0x8a), gm_toLog(a);  // TAX, STA $B0,X, TXA: the block
    for (int p = 1; p <= sc.passes; p++) {
      tag(a, (uint16_t)(0xf000 + p));
      if (p == sc.stampChangedAt) gm_set(a, kStamp + kOwner, 0x0099);
      if (before) before(a, p);
      gm_nextPass(a);
      if (after) after(a, p);
    }
    a.op(gm::STP);
  }
};

struct SlotState {
  uint16_t flags, age, delay, resume;
  size_t step = 0;
};

// The group process as its steps define it; returns the log and leaves the slots' words.
std::vector<uint16_t> groupModel(const Scenario& sc, const GroupRun& r, uint16_t block, SlotState st[10],
                                 bool* removed) {
  std::vector<uint16_t> log = {block};
  for (int i = 0; i < 10; i++)
    st[i] = {sc.slots[i].flags, sc.slots[i].age, sc.slots[i].delay,
             sc.slots[i].steps.empty() ? sc.slots[i].resume : (uint16_t)(r.start[i] - 1)};
  bool alive = true;
  *removed = false;
  for (int p = 1; p <= sc.passes; p++) {
    log.push_back((uint16_t)(0xf000 + p));
    if (!alive || p == 1) continue;  // the first pass runs the sleep only
    if (p >= sc.stampChangedAt && sc.stampChangedAt > 0) {
      alive = false;
      continue;
    }
    int busy = 0;
    for (int i = 0; i < 10; i++) {
      SlotState& s = st[i];
      if (s.flags & 0x2000) continue;
      s.age++, busy++, s.delay--;
      if (s.delay != 0) continue;
      if (s.resume == 0x8bd5 || s.resume == 0x8f3d || s.resume == 0x8f43) {  // the idle loops
        s.delay = s.resume == 0x8bd5 ? 500 : 200;
        s.resume = s.resume == 0x8bd5 ? 0x8bd5 : 0x8f43;
        continue;
      }
      uint16_t a = s.resume;
      log.insert(log.end(), {(uint16_t)(0xc000 + 0x100 * i + s.step), a, slotOf(i), (uint16_t)(10 - i),
                             (uint16_t)((a & 0x8000 ? 0x80 : 0) | (a == 0 ? 0x02 : 0)), block});
      const CoStep& c = sc.slots[i].steps[s.step];
      if (c.kind == CoStep::kYield) s.delay = c.n, s.resume = r.resumeAfter[i][s.step];
      if (c.kind == CoStep::kEnd) s.flags = 0x2000;
      if (c.kind == CoStep::kIdle) s.delay = 500, s.resume = 0x8bd5;
      s.step++;
    }
    if (busy == 0) {
      log.insert(log.end(), {0x8574, kOwner});
      *removed = true;
      alive = false;
    }
  }
  return log;
}

// A scenario whose ten slots are free.
Scenario freeGroup(const char* what, int passes, int stampChangedAt = -1) {
  Scenario sc = {what, {}, passes, stampChangedAt};
  for (int i = 0; i < 10; i++) sc.slots[i] = {0x2000, 0, 1};
  return sc;
}

void runScenario(const Scenario& sc) {
  SCOPED_TRACE(sc.what);
  GroupRun r(sc);
  MachinePair& m = r.play(sc);
  std::vector<uint16_t> got = r.log();
  ASSERT_FALSE(got.empty());
  SlotState st[10];
  bool removed = false;
  EXPECT_EQ(got, groupModel(sc, r, got[0], st, &removed));
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    uint16_t x = slotOf(i);
    EXPECT_EQ(m.word(0x7e0000 + kFlags + x), st[i].flags);
    EXPECT_EQ(m.word(0x7e0000 + kAge + x), st[i].age);
    EXPECT_EQ(m.word(0x7e0000 + kDelay + x), st[i].delay);
    EXPECT_EQ(m.word(0x7e0000 + kResume + x), st[i].resume);
  }
  EXPECT_EQ(m.word(0x7e0000 + kChildKind + kOwner), removed ? 0 : 0x1234);
  m.expectTranslated({{0x808b41, 0x808bab}, {0x808bc5, 0x808bd7}, {0x808f3e, 0x808f45}});
}

}  // namespace

// Passes over a group: free slots skipped (and not aged), a slot with only bit 5 set counted
// busy, coroutines resumed when their delay runs out with A = the resume word (flags from it),
// X = the slot and Y = the slots left, yields of 2, 1 and 0 (which wraps), an end, the idle
// loops of 500 and 200 passes entered and resumed; the ages of busy slots counted every pass.
TEST(SlotGroups, GroupProcessResumesCoroutines) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  using K = CoStep;
  Scenario sc = {"passes", {}, 7};
  sc.slots[0] = {0x2000, 3, 1};
  sc.slots[1] = {0, 5, 1, {{K::kYield, 2}, {K::kYield, 1}, {K::kEnd}}};
  sc.slots[2] = {0, 0, 3, {{K::kYield, 0}}};
  sc.slots[3] = {0x0020, 7, 2, {{K::kIdle}}};
  sc.slots[4] = {0, 1, 1, {}, 0x8f3d};  // obj_slot_idle_short as the start address
  sc.slots[5] = {0, 2, 1, {}, 0x8f43};  // waiting in obj_slot_idle_short's yield
  sc.slots[6] = {0, 0, 1, {}, 0x8bd5};  // waiting in obj_slot_idle's yield
  for (int i = 7; i < 9; i++) sc.slots[i] = {0x2000, (uint16_t)i, 1, {}, 0x1234};
  sc.slots[9] = {0, 0xffff, 1, {{K::kEnd}}};
  runScenario(sc);
}

// The group ends one pass after its last coroutine ended: the owner's child kind cleared, the
// owner removed from the display list and the process gone. An owner removed by others (its
// stamp changed) ends the group at the next pass with nothing touched.
TEST(SlotGroups, GroupEndsWhenNoSlotIsBusyOrTheOwnerIsGone) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  using K = CoStep;
  Scenario ends = freeGroup("the last coroutine ends", 6);
  ends.slots[3] = {0, 0, 2, {{K::kEnd}}};
  runScenario(ends);
  Scenario gone = freeGroup("the owner is removed", 5, 3);
  gone.slots[0] = {0, 4, 3, {{K::kEnd}}};
  gone.slots[1] = {0, 0, 1, {{K::kYield, 1}, {K::kEnd}}};
  runScenario(gone);
}

// A coroutine runs a target through the continuation: the target starts at top level with A,
// X and Y as they were before the PHA, yields, and obj_slot_continue then goes on after the
// JSR with A, X, Y and the flags it was entered with; the continuation word is that JSR's
// return address. A second slot's coroutine runs in the same passes.
TEST(SlotGroups, ContinuationKeepsRegistersAndFlags) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  using K = CoStep;
  Scenario sc = freeGroup("continuation", 5);
  sc.slots[1] = {0, 0, 1, {{K::kYield, 1}, {K::kYield, 1}, {K::kYield, 1}, {K::kEnd}}};
  GroupRun r(sc);
  Asm& b = r.b;
  const uint16_t co = (uint16_t)b.pc;
  b.lda(0x1111).ldx(0x2222).ldy(0x3333);
  b.ldaAdr("target").op(0x3a).op(0x48);       // DEC A, PHA: the target minus one, as a PEA pushes it
  b.lda(0x1111).op(0x48).op16(0x20, 0x8d21);  // PHA, JSR obj_slot_set_continuation
  const uint16_t contWord = (uint16_t)(b.pc - 1);
  b.op(0x08);  // PHP: the flags as continued
  logRegs(b, 0xe004);
  b.sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x0083), gm_toLog(b);  // N, Z, C
  b.op16(0x4c, 0x8bc5);                                        // obj_slot_end
  b.label("target");
  logRegs(b, 0xe002);
  b.lda(1).op16(0x20, 0x8b4e);  // yield
  const uint16_t targetResume = (uint16_t)(b.pc - 1);
  logRegs(b, 0xe003);
  b.ldx(0x6666).ldy(0x7777).lda(0x8000).op(0x38);  // N set, carry set
  b.op16(0x4c, 0x8d2d);                            // obj_slot_continue
  sc.slots[0] = {0, 0, 1, {}, (uint16_t)(co - 1)};
  MachinePair& m = r.play(sc);
  std::vector<uint16_t> got = r.log();
  ASSERT_FALSE(got.empty());
  const uint16_t block = got[0];
  auto co1 = [&](int k) {
    uint16_t a = k ? r.resumeAfter[1][k - 1] : (uint16_t)(r.start[1] - 1);
    return std::vector<uint16_t>{(uint16_t)(0xc100 + k), a, slotOf(1), 9, (uint16_t)(a & 0x8000 ? 0x80 : 0), block};
  };
  std::vector<uint16_t> want = {block, 0xf001, 0xf002, 0xe002, 0x1111, 0x2222, 0x3333};
  for (uint16_t w : co1(0)) want.push_back(w);
  want.insert(want.end(), {0xf003, 0xe003, targetResume, kFirst, 10, 0xe004, 0x8000, 0x6666, 0x7777, 0x81});
  for (uint16_t w : co1(1)) want.push_back(w);
  want.push_back(0xf004);
  for (uint16_t w : co1(2)) want.push_back(w);
  want.push_back(0xf005);
  for (uint16_t w : co1(3)) want.push_back(w);
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.word(0x7e0000 + kCont + kFirst), contWord);
  EXPECT_EQ(m.word(0x7e0000 + kFlags + kFirst), 0x2000);
  m.expectTranslated({{0x808d21, 0x808d3d}});
}

// ---- placement, speeds, animation lists ----

// obj_slot_place and obj_slot_set_speed_x over the current object's facing (bit 14 mirrors,
// other bits do not), its moved flag (0: the saved position is refreshed from the true one)
// and offsets that wrap; the registers returned and dp $0A/$0E kept.
TEST(SlotMotion, PlaceAndSpeedByFacing) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t facing, moved, x, y, savedX, savedY, dx, dy, speed;
  } cases[] = {
      {0x0000, 0, 0x0100, 0x0080, 0x5555, 0x6666, 0x0010, 0xfff8, 0x0200},
      {0x4000, 0, 0x0100, 0x0080, 0x5555, 0x6666, 0x0010, 0x0008, 0x0200},
      {0xc000, 1, 0x0100, 0x0080, 0x0200, 0x0090, 0x0010, 0x0118, 0x0200},
      {0x4000, 0, 0x0050, 0x0000, 0x5555, 0x6666, 0xffe0, 0x0000, 0x8000},
      {0xbfff, 2, 0x0000, 0x0000, 0xfff0, 0xfff0, 0x0020, 0x0020, 0xfe00},
  };
  SlotRun r;
  const uint32_t place = r.jsr(0x8c9f), speed = r.jsr(0x8e38);
  Asm& a = r.a;
  a.lda(0x0100).op(0x5b);
  const uint16_t obj = 4, slot = 0x4a;
  gm_set(a, 0x012a, obj), gm_set(a, 0x0132, slot);
  for (const Case& c : cases) {
    gm_set(a, kFacing + obj, c.facing), gm_set(a, kMoved + obj, c.moved), gm_set(a, kX + obj, c.x);
    gm_set(a, kY + obj, c.y), gm_set(a, kSavedX + obj, c.savedX), gm_set(a, kSavedY + obj, c.savedY);
    gm_set(a, 0x010a, 0x0a0a), gm_set(a, 0x010e, 0x0e0e);
    a.ldx(c.dx).ldy(c.dy).jsl(place);
    a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a);
    for (uint16_t w : {(uint16_t)(kX + slot), (uint16_t)(kY + slot), (uint16_t)(kFacing + slot), (uint16_t)(kSavedX + obj),
                       (uint16_t)(kSavedY + obj), (uint16_t)0x010a, (uint16_t)0x010e})
      gm_toLogAbs(a, w);
    a.lda(c.speed).ldx(0x7777).jsl(speed);
    a.op(0x8a), gm_toLog(a);
    gm_toLogAbs(a, kSpeedX + slot), gm_toLogAbs(a, 0x010a);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    bool mirror = c.facing & 0x4000;
    uint16_t sx = c.moved ? c.savedX : c.x, sy = c.moved ? c.savedY : c.y;
    uint16_t dx = mirror ? (uint16_t)-c.dx : c.dx, v = mirror ? (uint16_t)-c.speed : c.speed;
    want.insert(want.end(), {obj, slot, (uint16_t)(sx + dx), (uint16_t)(sy + c.dy), c.facing, sx, sy, 0x0a0a, 0x0e0e,
                             slot, v, v});
  }
  EXPECT_EQ(r.log(), want);
  m.expectTranslated({{0x808c9f, 0x808ce9}, {0x808e38, 0x808e53}});
}

// The random values through a stand-in draw: base + 8 x draw(range / 8), wrapping; the rise
// stores it negated, the horizontal speeds signed by the facing, the back speed negated too.
TEST(SlotMotion, RandomRiseAndSpeeds) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t routine, range, base, draw, facing;
  } cases[] = {
      {0x8e58, 0x0120, 0x0000, 1, 0},      {0x8e58, 0x0120, 0x0000, 0x24, 0}, {0x8e58, 0x0007, 0x0100, 1, 0},
      {0x8e58, 0x0040, 0xfff8, 1, 0},      {0x8e00, 0x0120, 0x0000, 3, 0},    {0x8e00, 0x0010, 0x0200, 2, 0x4000},
      {0x8e2b, 0x0100, 0x0100, 5, 0x4000}, {0x8e2b, 0x0100, 0x0100, 5, 0},    {0x8e31, 0x0100, 0x0040, 2, 0},
      {0x8e31, 0x0100, 0x0040, 2, 0x4000},
  };
  SlotRun r;
  uint32_t tramp[0x100] = {};
  for (uint16_t rt : {0x8e58, 0x8e00, 0x8e2b, 0x8e31}) tramp[rt & 0xff] = r.jsr(rt);
  // rng_below: logs A, answers the case's draw (the tests' buffers).
  constexpr uint16_t kDraw = 0x6800;
  r.claim(0x7e0000 | kDraw, 2, "the draw's answer");
  r.patch(kRngBelow).jsl("log").ldaAbs(kDraw).ldx(0x7777).ldy(0x7777).op(0x6b);
  Asm& a = r.a;
  a.lda(0x0100).op(0x5b);
  const uint16_t obj = 6, slot = 0x50;
  gm_set(a, 0x012a, obj), gm_set(a, 0x0132, slot);
  for (const Case& c : cases) {
    gm_set(a, kDraw, c.draw), gm_set(a, kFacing + obj, c.facing);
    gm_set(a, kSpeedX + slot, 0x5555), gm_set(a, kSpeedY + slot, 0x6666);
    a.lda(c.range).ldx(c.base).jsl(tramp[c.routine & 0xff]);
    gm_toLog(a), a.op(0x8a), gm_toLog(a);
    gm_toLogAbs(a, kSpeedX + slot), gm_toLogAbs(a, kSpeedY + slot);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    uint16_t v = (uint16_t)(c.base + 8 * c.draw), sx = 0x5555, sy = 0x6666, ra = v;
    bool mirror = c.facing & 0x4000;
    if (c.routine == 0x8e00) sy = ra = (uint16_t)-v;
    if (c.routine == 0x8e2b) sx = ra = mirror ? (uint16_t)-v : v;
    if (c.routine == 0x8e31) sx = ra = mirror ? v : (uint16_t)-v;
    want.push_back((uint16_t)(c.range >> 3));
    if (c.routine != 0x8e58) ra = 0xffff;  // A after the speed routines is not given
    want.insert(want.end(), {ra, slot, sx, sy});
  }
  std::vector<uint16_t> got = r.log();
  for (size_t k = 0; k < std::size(cases) && 5 * k + 1 < got.size(); k++)
    if (cases[k].routine != 0x8e58) got[5 * k + 1] = 0xffff;
  EXPECT_EQ(got, want);
  m.expectTranslated({{0x808e00, 0x808e0a}, {0x808e2b, 0x808e53}, {0x808e58, 0x808e69}});
}

namespace {
constexpr uint16_t kLists = (uint16_t)gm::kData80.lo;  // animation lists in bank $80
}

// Animation lists: frame words, the next and goto commands, the end word (Z set, carry as on
// entry, the address moved past it), $FFE8 as a frame and $FFE9 as command 22 (a test handler
// that returns its own flags); the frame timer with its reload and the long time $0FFF, the
// tick resting on an end word, the skip past the next end word and the peek.
TEST(SlotMotion, AnimationListSteps) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  SlotRun r;
  const uint32_t step = r.jsr(0x8dac), tick = r.jsr(0x8d56), skip = r.jsr(0x8d75), frameTime = r.jsr(0x8d3e);
  Asm& b = r.b;
  const uint32_t peek = b.pc;
  b.op8(0xa6, 0x32).op16(0x20, 0x8d93).op(0x6b);  // LDX $32, JSR obj_slot_anim_peek, RTL
  const uint16_t handler = (uint16_t)b.pc;  // command 22: logs X, dp $1A and the list, returns carry set, A $4242
  b.op(0x8a), gm_toLog(b), b.ldaDp(0x1a), gm_toLog(b), b.op8(0xa6, 0x32).op16(0xbd, kList), gm_toLog(b);
  b.op(0x38).lda(0x4242).op(0x60);
  r.romWords(0x808de7, {0x8dd9, 0x8ddb});
  r.romWord(0x808de7 + 44, handler);
  r.romWords(0x800000 | kLists, {5, 0xffff, 6, 0xfffe, (uint16_t)(kLists + 0x10), 0x7777, 0x7777, 0x7777,  //
                                 7, 0, 8, 0});
  r.romWords(0x800000 | (kLists + 0x20), {9, 10, 0, 11, 0});
  r.romWords(0x800000 | (kLists + 0x30), {1, 2, 0, 3, 0});
  r.romWords(0x800000 | (kLists + 0x40), {0xffe8, 0xffe9, 12});
  Asm& a = r.a;
  a.lda(0x0100).op(0x5b);
  const uint16_t slot = 0x46;
  gm_set(a, 0x0132, slot), gm_set(a, kFrame + slot, 0x5555);
  // Logs A, the Z and C flags, the list address and the frame.
  auto call = [&](uint32_t t, bool carry) {
    a.op(carry ? 0x38 : 0x18).jsl(t);
    a.op(0x08), gm_toLog(a), a.sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x0003), gm_toLog(a);
    gm_toLogAbs(a, kList + slot), gm_toLogAbs(a, kFrame + slot);
  };
  gm_set(a, kList + slot, kLists);
  for (bool c : {false, false, false, true, false}) call(step, c);  // 5; next, 6; goto, 7; end; 8
  gm_set(a, kList + slot, kLists + 0x20);
  a.lda(2).jsl(frameTime), a.op(0x8a), gm_toLog(a), gm_toLogAbs(a, kReload + slot), gm_toLogAbs(a, kTimer + slot);
  for (int k = 0; k < 7; k++) call(tick, false), gm_toLogAbs(a, kTimer + slot);
  call(step, true);  // the end word the tick rested on
  gm_set(a, 0x011a, 0xaaaa), gm_set(a, 0x011c, 0xcccc);
  a.jsl(peek), gm_toLog(a), a.op(0x8a), gm_toLog(a), gm_toLogAbs(a, 0x011a), gm_toLogAbs(a, 0x011c), gm_toLogAbs(a, kList + slot);
  a.lda(0x0fff).jsl(frameTime), gm_toLogAbs(a, kReload + slot), gm_toLogAbs(a, kTimer + slot);
  gm_set(a, kList + slot, kLists + 0x30);
  a.jsl(skip), gm_toLogAbs(a, kList + slot);
  gm_set(a, kList + slot, kLists + 0x34);
  a.jsl(skip), gm_toLogAbs(a, kList + slot);
  gm_set(a, kList + slot, kLists + 0x40);
  call(step, true), call(step, false);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  const uint16_t L = kLists;
  std::vector<uint16_t> want = {
      1, 0, (uint16_t)(L + 2), 5,  1, 0, (uint16_t)(L + 6), 6,  1, 0, (uint16_t)(L + 0x12), 7,
      // the end word: A = 0, Z set, carry kept
      0, 3, (uint16_t)(L + 0x14), 7,  1, 0, (uint16_t)(L + 0x16), 8,
      slot, 2, 1,
  };
  // Ticks of a reload of 2 on 9, 10, end, 11: a step on every second tick, none on the end word.
  const uint16_t tickList[7] = {L + 0x22, L + 0x22, L + 0x24, L + 0x24, L + 0x24, L + 0x24, L + 0x24};
  const uint16_t tickFrame[7] = {9, 9, 10, 10, 10, 10, 10};
  const uint16_t tickTimer[7] = {2, 1, 2, 1, 2, 1, 2};
  auto stepped = [](int k) { return k == 0 || k == 2; };
  for (int k = 0; k < 7; k++) {
    uint16_t ra = stepped(k) ? 1 : 0xffff, rf = stepped(k) ? 0 : 0xffff;
    want.insert(want.end(), {ra, rf, tickList[k], tickFrame[k], tickTimer[k]});
  }
  want.insert(want.end(), {0, 3, (uint16_t)(L + 0x26), 10});
  want.insert(want.end(), {11, 0xaaaa, 0xaaaa, 0xcccc, (uint16_t)(L + 0x26)});
  want.insert(want.end(), {0x0fff, 0x0fff, (uint16_t)(L + 0x36), (uint16_t)(L + 0x36)});
  want.insert(want.end(), {1, 0, (uint16_t)(L + 0x42), 0xffe8});
  want.insert(want.end(), {44, (uint16_t)(L + 0x42), (uint16_t)(L + 0x44), 0x4242, 1, (uint16_t)(L + 0x44), 0xffe8});
  std::vector<uint16_t> got = r.log();
  // A and the flags after a tick that did not step are not given.
  const size_t at = 23;
  for (int k = 0; k < 7 && at + 5 * k + 1 < got.size(); k++)
    if (!stepped(k)) got[at + 5 * k] = got[at + 5 * k + 1] = 0xffff;
  EXPECT_EQ(got, want);
  m.expectTranslated({{0x808d3e, 0x808de6}});
}

// The landing sequence run by a coroutine (obj_slot_land_then_end with 2 frames per step): the
// driver moves the slot between passes as the motion would (rising, above the screen top,
// above the floor, on it); the first part of the list animates meanwhile; on landing the
// motion is cleared and the sound requested for the slot (dp $2A restored afterwards); the
// second part plays at 4 passes per step, then 12 more passes when $300C is set, then the end
// and the group's end. In scene 5 the slot lands 8 pixels higher, a pass earlier. The preset
// entry runs the same from the landing wait on, with the words its creator set.
TEST(SlotMotion, LandingSequence) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t scene, wait12;
    int landing;  // the group pass that lands
    bool preset;  // started at obj_slot_land_then_end_preset with the words set beforehand
    uint16_t speedY = 0xff00, y = 0x0050;  // before the first group pass
  } cases[] = {{0, 1, 5, false}, {5, 0, 4, false}, {3, 0, 5, false}, {0, 0, 5, true},
               // on the floor and falling in the pass the wait begins: it waits a frame first
               {0, 0, 5, true, 0x0080, 0x0094}};
  const uint16_t list = (uint16_t)(gm::kData80.lo + 0x80);
  constexpr uint16_t kLandY = 0x0040, kAccelBefore = 0x0707;  // the landing's Y; obj_array_4088 before it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    Scenario sc = freeGroup("landing", 30);
    GroupRun r(sc);
    Asm& b = r.b;
    const uint16_t co = (uint16_t)b.pc;
    tag(b, 0xc0de);
    b.lda(2).ldx(list).ldy(kLandY).op16(0x4c, 0x8c39);  // JMP obj_slot_land_then_end
    r.romWords(0x800000 | list, {20, 21, 0, 30, 31, 0});
    r.romWord(0x808de7, 0x8dd9);
    {
      Asm& s = r.atLabel(kSound, "sound");
      tag(s, 0xfc57), s.ldaDp(0x2a), gm_toLog(s), s.op8(0xa6, 0x2a);  // LDX $2A
      for (uint16_t w : {kSpeedX, kSpeedY, kAccel}) s.op16(0xbd, w), gm_toLog(s);
      s.op(0x6b);
    }
    sc.slots[0] = {0, 0, 1, {}, (uint16_t)(c.preset ? 0x8c41 : co - 1)};
    const uint16_t x = kFirst;
    // Before group pass g (driver pass g + 1): speed and position; obj_array_4088 is left to
    // the landing, which stores Y there.
    r.before = [&](Asm& a, int p) {
      int g = p - 1;
      const uint16_t ys[6] = {0, 0, 0x0050, 0xfff0, 0x008c, 0x0094};
      if (g >= 2 && g <= 5) {
        gm_set(a, kSpeedY + x, g == 2 ? 0xff00 : 0x0080), gm_set(a, kY + x, ys[g]);
        gm_set(a, kSpeedX + x, 0x0123);
      }
    };
    r.after = [&](Asm& a, int) {
      gm_toLogAbs(a, kFrame + x), gm_toLogAbs(a, kDelay + x), gm_toLogAbs(a, kFlags + x), gm_toLogAbs(a, kAccel + x);
    };
    Asm& a = r.a;
    gm_set(a, kFloor, 0x00a0), gm_set(a, kScene, c.scene), gm_set(a, kWait12 + x, c.wait12);
    gm_set(a, kFrame + x, 0), gm_set(a, kSpeedY + x, c.speedY), gm_set(a, kY + x, c.y);
    gm_set(a, kAccel + x, kAccelBefore), gm_set(a, kAccel + x + 2, kAccelBefore);
    if (c.preset) {  // what obj_slot_land would set
      gm_set(a, kList + x, list), gm_set(a, kReload + x, 2), gm_set(a, kTimer + x, 1), gm_set(a, kAccel + x, kLandY);
    }
    MachinePair& m = r.play(sc);
    std::vector<uint16_t> got = r.log();
    ASSERT_FALSE(got.empty());
    const uint16_t block = got[0];
    // The model, pass by pass: frame, delay, flags after each group pass.
    const int L = c.landing, end = L + 8 + (c.wait12 ? 12 : 0);
    std::vector<uint16_t> want = {block};
    for (int p = 1; p <= sc.passes; p++) {
      int g = p - 1;
      want.push_back((uint16_t)(0xf000 + p));
      if (g == 1 && !c.preset) want.push_back(0xc0de);
      if (g == L) want.insert(want.end(), {0xfc57, x, 0, 0, 0});
      if (g == end + 1) want.insert(want.end(), {0x8574, kOwner});
      uint16_t frame = 0, delay = 1, flags = 0;
      if (g >= 2) frame = 20;
      if (g >= 4) frame = 21;
      if (g >= L) frame = 30, delay = (uint16_t)(4 - (g - L));
      if (g >= L + 4) frame = 31, delay = (uint16_t)(4 - (g - L - 4));
      if (g >= L + 8) delay = (uint16_t)(12 - (g - L - 8));
      if (g >= end) delay = 0, flags = 0x2000;
      if (g == 0) frame = 0, delay = 1;
      // obj_array_4088: Y from the set-up until the motion is cleared at the landing.
      uint16_t accel = g >= L ? 0 : g >= 1 || c.preset ? kLandY : kAccelBefore;
      want.insert(want.end(), {frame, delay, flags, accel});
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.word(0x7e0000 + kAccel + x + 2), kAccelBefore);  // the next slot's untouched
    EXPECT_EQ(m.word(0x7e0000 + block + 0x2a), 0x0004);  // dp $2A back after the sound
      EXPECT_EQ(m.word(0x7e0000 + kReload + x), 2);    // the landing's frame time stays
    EXPECT_EQ(m.word(0x7e0000 + kStepTime + x), 4);  // the second part's
    EXPECT_EQ(m.word(0x7e0000 + kList + x), list + 12);
    m.expectTranslated({{0x808bac, 0x808bc4}, {0x808bd8, 0x808c2f}, {0x808c39, 0x808c65}});
  }
}

// ---- set-up routines, the slot row, the mode-table spawn ----

namespace {

// The carry as a word (A changed).
void logCarry(Asm& a) { gm_carryToA(a), gm_toLog(a); }

}  // namespace

// obj_effect_group: the attach (a stand-in answering the carry the test sets) refuses: carry clear
// and no palette; it succeeds: the owner it leaves in dp $2C coloured, carry set.
// vid_obj_palette_by_anim: the table byte of frame number - 1 (frame 0 reads the byte before
// the table) to the allocator (a stand-in that spoils dp $0A-$18), X and the caller's dp
// $0A-$19 kept, the allocator's carry passed on.
TEST(SlotSetup, EffectGroupAndPaletteByFrame) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  SlotRun r;
  // The carries the attach and the allocator answer (bit 0), in the tests' buffers.
  constexpr uint16_t kAttachCarry = 0x6800, kAssignCarry = 0x6802;
  r.claim(0x7e0000 | kAttachCarry, 4, "the stand-ins' carries");
  // obj_child_attach and obj_effect_palette, entered by JSR: bodies in place.
  r.patch(0x808923).jsl("log").lda(0x000a).staDp(0x2c).ldaAbs(kAttachCarry).op(0x4a).op(0x60);  // LSR A, RTS
  r.patch(0x808ffd).op(0x8a).jsl("log").op(0x60);                                        // TXA, RTS
  {
    Asm& s = r.atLabel(0x85c72d, "palette_assign");
    s.jsl("log").op(0x48).op(0x8a), gm_toLog(s), s.lda(0xeeee);
    for (uint8_t d = 0x0a; d <= 0x18; d += 2) s.staDp(d);
    s.ldaAbs(kAssignCarry).op(0x4a).op(0x68).op(0x6b);  // the carry, PLA, RTL
  }
  const uint32_t group = r.jsr(0x8fd1);
  for (uint16_t k = 0; k < 80; k++) r.rom(0x808eee + k, {(uint8_t)(0x90 + k)});
  Asm& a = r.a;
  a.lda(0x0100).op(0x5b);
  for (uint16_t carry : {0, 1}) {
    gm_set(a, kAttachCarry, carry), gm_set(a, 0x012c, 0x5555);
    a.lda(0x8f66).ldx(0x7777).jsl(group), logCarry(a);
  }
  const struct { uint16_t frame, carry; } frames[] = {{1, 0}, {5, 1}, {80, 0}, {0, 1}};
  for (auto f : frames) {
    const uint16_t obj = 0x50;
    gm_set(a, kFrame + obj, f.frame), gm_set(a, kAssignCarry, f.carry);
    for (uint8_t d = 0x0a; d <= 0x18; d += 2) gm_set(a, (uint16_t)(0x0100 + d), (uint16_t)(d * 0x0101));
    gm_set(a, 0x011a, 0x1a1a);
    a.ldx(obj).jsl(0x808eab);
    a.op(0x08).op(0x8a), gm_toLog(a), a.op(0x28), logCarry(a);  // PHP, TXA, PLP
    for (uint8_t d = 0x0a; d <= 0x1a; d += 2) a.ldaDp(d), gm_toLog(a);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> want = {0x8f66, 0, 0x8f66, 0x000a, 1};
  for (auto f : frames) {
    uint16_t byte = f.frame ? (uint16_t)(0x90 + f.frame - 1) : 0x6b;  // 0: the RTL before the table
    want.insert(want.end(), {byte, 0x50, 0x50, f.carry});
    for (uint8_t d = 0x0a; d <= 0x18; d += 2) want.push_back((uint16_t)(d * 0x0101));
    want.push_back(0x1a1a);
  }
  EXPECT_EQ(r.log(), want);
  m.expectTranslated({{0x808eab, 0x808eed}, {0x808fd1, 0x808fdc}});
}

// The slot-row process, in a block whose row index is not 0: object 0's link-a child (a
// stand-in attach answering the carry of $0500) refused: the process ends with no slot
// claimed; accepted: six slots claimed in turn, placed at object 0's position plus the row's
// offsets and 280 pixels lower, all with the table's first frame number, coloured by it and
// started at the short idle loop; then it ends.
TEST(SlotSetup, SlotRowProcess) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  const int16_t dxs[6] = {-0x50, -0x30, -0x10, 0x10, 0x30, 0x50};
  for (uint16_t accept : {0, 1}) {
    SCOPED_TRACE(accept);
    SlotRun r;
    r.patch(0x808964).jsl("log").ldaDp(0x2a), gm_toLog(r.patches.back());
    r.patches.back().lda(0x000c).staDp(0x2c).lda(kFirst).staDp(0x2e).ldaAbs(0x0500).op(0x4a).op(0x60);
    {
      Asm& s = r.atLabel(0x85c72d, "palette_assign");
      gm_toLog(s), gm_toLogX(s, gm::Keep::kA), s.op(0x18).op(0x6b);  // carry clear
    }
    for (int k = 0; k < 6; k++) r.romWord(0x808f4a + 2 * k, (uint16_t)dxs[k]);
    r.romWords(0x808f5a, {0x0033, 0x0044, 0x0055});
    r.rom(0x808eee + 0x32, {0xa7});
    Asm& a = r.a;
    gm_poolStart(a);
    gm_set(a, kTick, 0x0100), gm_set(a, 0x0500, accept), gm_set(a, 0x182a, 0x0005);
    gm_set(a, kX, 0x0120), gm_set(a, kY, 0x0040), gm_set(a, kFacing, 0), gm_set(a, kMoved, 0);
    gm_set(a, kAttr + 0x0c, 0x0a00), gm_set(a, kBgSlots, 0x0077);
    for (int i = 0; i < 10; i++) gm_set(a, kFlags + slotOf(i), 0x2000), gm_set(a, kFrame + slotOf(i), 0x5555);
    // The process's block as an earlier process left it: its row index (dp $1E) not 0.
    const uint16_t kStaleIndex = 0x0004;
    gm_set(a, 0x0100 + 0x1e, kStaleIndex);
    a.ldy(0x0100).lda(0x8e6a).ldx(0x0080).jsl(kSpawn);
    for (int p = 0; p < 2; p++) gm_nextPass(a);
    tag(a, 0xdddd);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    std::vector<uint16_t> want = {0x8f66, 0};
    if (accept) {
      for (int k = 0; k < 6; k++) {
        want.insert(want.end(), {0xa7, slotOf(k)});
        if (k < 5) want.insert(want.end(), {0x8f66, 0});
      }
    }
    want.push_back(0xdddd);
    EXPECT_EQ(r.log(), want);
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(i);
      uint16_t x = slotOf(i);
      bool set = accept && i < 6;
      EXPECT_EQ(m.word(0x7e0000 + kFlags + x), set ? 0 : 0x2000);
      EXPECT_EQ(m.word(0x7e0000 + kFrame + x), set ? 0x0033 : 0x5555);
      if (!set) continue;
      EXPECT_EQ(m.word(0x7e0000 + kX + x), (uint16_t)(0x0120 + dxs[i]));
      EXPECT_EQ(m.word(0x7e0000 + kY + x), 0x0040 + 0x0118);
      EXPECT_EQ(m.word(0x7e0000 + kResume + x), 0x8f3d);
      EXPECT_EQ(m.word(0x7e0000 + kDelay + x), 1);
      EXPECT_EQ(m.word(0x7e0000 + kAttr + x), 0x0a00);
      EXPECT_EQ(m.word(0x7e0000 + kDy + x), 0x0077);
    }
    EXPECT_EQ(m.word(0x7e1800), 0);  // the process has ended
    m.expectTranslated({{0x808e6a, 0x808eaa}});
  }
}

// The spawn from the mode table: nothing while game_word_3bb6 is 0 (A kept, X = 0), nothing for
// a table word of 0 (A = 0, X = 2n), else a process with id $0201 at the table's address in
// bank $80, linked after the caller, A = X = its block, with the caller's words (dp $2A the
// caller's object, or its other object for the second routine, whose own dp $2A is kept).
TEST(ModeSpawn, SpawnByModeTable) {
  if (!gm_banksBuilt({0x80, 0x88, 0x85})) GTEST_SKIP() << "game banks not built";
  SlotRun r;
  std::vector<uint16_t> table(14);
  for (int k = 0; k < 14; k++) table[k] = k == 1 || k == 6 ? 0 : (uint16_t)(0xa011 + 0x111 * k);
  r.romWords(0x808fb5, table);
  struct Case {
    bool other;
    uint16_t enable, n;
  } cases[] = {{false, 0, 2}, {true, 0, 3}, {false, 1, 1}, {true, 1, 6},
               {false, 1, 0}, {true, 0x8000, 13}, {false, 0x0100, 7}};
  Asm& a = r.a;
  gm_poolStart(a);
  gm_set(a, 0x182a, 0x0014), gm_set(a, 0x1862, 0x0016);
  for (const Case& c : cases) {
    gm_set(a, 0x3bb6, c.enable);
    a.lda(c.n).ldx(0x7777).ldy(0x7777).jsl(c.other ? 0x808f8c : 0x808f9d);
    gm_toLog(a), a.op(0x8a), gm_toLog(a);
    gm_toLogAbs(a, 0x182a), gm_toLogAbs(a, 0x1800);  // the caller's object, the head of the chain
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> got = r.log();
  ASSERT_EQ(got.size(), 4 * std::size(cases));
  std::vector<uint16_t> want;
  uint16_t head = 0;
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    uint16_t ra = c.n, rx = 0;
    if (c.enable && !table[c.n]) ra = 0, rx = (uint16_t)(2 * c.n);
    if (c.enable && table[c.n]) {
      uint16_t blk = got[4 * k];  // the block the pool gave
      EXPECT_NE(blk, 0) << k;
      ra = rx = blk;
      EXPECT_EQ(m.word(0x7e0000 + blk + 2), 0x0201) << k;
      EXPECT_EQ(m.word(0x7e0000 + blk + 0x26), (uint16_t)(table[c.n] - 1)) << k;
      EXPECT_EQ(m.word(0x7e0000 + blk + 0x28), 0x0080) << k;
      EXPECT_EQ(m.word(0x7e0000 + blk + 0x2a), c.other ? 0x0016 : 0x0014) << k;
      EXPECT_EQ(m.word(0x7e0000 + blk), head) << k;  // linked right after the caller
      head = blk;
    }
    want.insert(want.end(), {ra, rx, 0x0014, head});
  }
  EXPECT_EQ(got, want);
  m.expectTranslated({{0x808f8c, 0x808fb4}});
}
