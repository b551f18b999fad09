// The number panel's listed routines (the removal of a running panel's object, the slides,
// the number's digits and the column step), the background flash with its three sounds, the
// random sound process and the peek-in actor it may hand over to, on the whole machine in
// kernel processes.
#include <gtest/gtest.h>

#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint32_t kSlideOut = kTramp, kSlideIn = kTramp + 4, kPutNumber = kTramp + 8, kNextColumn = kTramp + 12;
constexpr uint16_t kMotion = 0x300c, kKept = 0x30c4;

void panelImmediates(LaunchRun& r) {
  r.imms(0x80a49c, 0x80a4b0, {0x0117, 0xffff});
  r.imms(0x80a59c, 0x80a5ad, {0xffff, 0xffff});
  r.imms(0x80a5ad, 0x80a5d6, {0x018f, 0xe600, 0xff77, 0x1a00, 0x0048, 0x0016});
  r.imms(0x80a668, 0x80a683, {0x0064, 0x0063});
  r.imms(0x80a6bf, 0x80a6c8, {8});
}

}  // namespace

// Another process with the panel's id has its object taken off the list; the caller itself,
// other ids and no process at all leave everything alone.
TEST(NumberPanel, RemovesTheObjectOfARunningPanel) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t holderId;
  } cases[] = {{"a panel runs", 0x0117}, {"another id", 0x0116}, {"none", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80a49c, 0x80a4af}});
    panelImmediates(r);
    r.rtl(0x888574, 'L', {kA});  // obj_list_remove
    if (c.holderId) r.spawnHolder(c.holderId, 0x000c);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x0117).staDp(0x02).lda(0x0002).staDp(0x2a);  // the caller has the id too
    p.jsl(0x80a49c);
    LaunchRun::logItems(p, 'E', {});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> want;
    if (c.holderId == 0x0117) want = {'L', 0x000c};
    want.push_back('E');
    EXPECT_EQ(m.log(), want);
  }
}

// The slide in by the spawner's object (0: from x 399 at -26 a frame; else from x -137 at
// +26), y $48, the speed kept and 22 slowing steps; the slide out reverses the kept speed
// and moves for good.
TEST(NumberPanel, SlidesInBySideAndOutTheWayItCame) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80a59c, 0x80a5d5}});
  panelImmediates(r);
  fx_trampoline(r, kSlideOut, 0xa59c);
  fx_trampoline(r, kSlideIn, 0xa5ad);
  const uint16_t slots[4] = {0x0100, 0x0102, 0x0104, 0x0106};  // $300C + slot above the log
  Asm& p = r.s;
  p.label("P");
  for (int k = 0; k < 4; k++) {
    p.lda(k < 2 ? 0 : 2).staDp(0x80);
    p.ldx(slots[k]).jsl(kSlideIn);
    if (k % 2) p.ldx(slots[k]).jsl(kSlideOut);
  }
  r.set(kKept + 0x0108, 0x0000);
  p.ldx(0x0108).jsl(kSlideOut);
  gm_done(p);
  MachinePair& m = r.go();
  auto w = [&](uint16_t array, uint16_t s) { return m.word(0x7e0000 | (uint16_t)(array + s)); };
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    uint16_t s = slots[k], speed = k < 2 ? 0xe600 : 0x1a00;
    EXPECT_EQ(w(kPosX, s), k < 2 ? 0x018f : 0xff77);
    EXPECT_EQ(w(kPosY, s), 0x0048);
    EXPECT_EQ(w(kKept, s), speed);
    EXPECT_EQ(w(kSpeedX, s), k % 2 ? (uint16_t)(0 - speed) : speed);
    EXPECT_EQ(w(kMotion, s), k % 2 ? 0xffff : 0x0016);
  }
  EXPECT_EQ(w(kSpeedX, 0x0108), 0);
  EXPECT_EQ(w(kMotion, 0x0108), 0xffff);
}

// The number limited to 99 (unsigned) before its digits; the tens digit only when it is not
// 0, the units always. The column step adds 8 to dp $48.
TEST(NumberPanel, PutsTheTensOnlyWhenNotZeroAndLimitsTo99) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t numbers[] = {0, 7, 10, 99, 100, 250, 0x8000, 0xffff, 0x0063, 0x0064, 0x0020};
  LaunchRun r({{0x80a668, 0x80a682}, {0x80a6bf, 0x80a6c7}});
  panelImmediates(r);
  fx_trampoline(r, kPutNumber, 0xa668);
  fx_trampoline(r, kNextColumn, 0xa6bf);
  // math_decimal_digits: logs A, then dp $0C = tens and dp $0A = units of A (below 100).
  Asm& d = r.at(0x87ea75);
  LaunchRun::logItems(d, 'M', {kA});
  d.ldx(0).label("tens").op16(0xc9, 10).branch(0x90, "units").op(0x38).op16(0xe9, 10).op(0xe8).branch(0x80, "tens");
  d.label("units").staDp(0x0a).op8(0x86, 0x0c).op(0x6b);  // STX $0C
  LaunchRun::logItems(fx_jsrStub(r, 0x80a683), 'D', {kA});  // number_panel_put_digit
  r.s.op(0x6b);
  Asm& p = r.s;
  p.label("P");
  for (uint16_t n : numbers) {
    p.lda(n).staDp(0x36).jsl(kPutNumber);
    LaunchRun::logItems(p, 'E', {});
  }
  for (uint16_t x : {0x0000, 0x0028, 0xfff8}) {
    p.lda(x).staDp(0x48).jsl(kNextColumn);
    LaunchRun::logItems(p, 'C', {0x48});
  }
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> want;
  for (uint16_t n : numbers) {
    uint16_t v = n >= 100 ? 99 : n;
    want.insert(want.end(), {'M', v});
    if (v / 10) want.insert(want.end(), {'D', (uint16_t)(v / 10)});
    want.insert(want.end(), {'D', (uint16_t)(v % 10), 'E'});
  }
  want.insert(want.end(), {'C', 0x0008, 'C', 0x0030, 'C', 0x0000});
  EXPECT_EQ(m.log(), want);
}

namespace {

constexpr uint16_t kColdata = 0x1a1a, kCgadsub = 0x1a1c, kCgwsel = 0x1a1e, kHdma = 0x1a18;
constexpr uint16_t kStackAt = 0x6800;  // P's software stack word before the flash (the tests' buffers)

}  // namespace

// The flash: white fixed colour added on the backgrounds and the backdrop, HDMA channel 1
// off, for six one-frame sleeps with the sounds $6E, $6F, $70 two frames apart; then the
// four shadows as they were (a write meanwhile overwritten), the software stack as before,
// and the far return.
TEST(BackgroundFlash, WhitensTheBackgroundsForSixFramesWithThreeSounds) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80a8fb, 0x80a99d}});
  r.imms(0x80a8fb, 0x80a99e, {0x00ff, 0x002f, 0x00fd, 0x006e, 1, 1, 0x006f, 1, 1, 0x0070, 1, 1});
  r.rtl(0x84fe2a, 'S', {kA, kTicks});  // snd_request
  r.set(kColdata, 0x1234), r.set(kCgwsel, 0x5678), r.set(kCgadsub, 0x9abc), r.set(kHdma, 0xff07);
  Asm& p = r.s;
  p.label("P");
  fx_spawn(p, "W");
  p.ldaDp(0x3a).staAbs(kStackAt);
  LaunchRun::logItems(p, 'B', {kTicks});
  p.far(0x80a8fb);
  p.ldaDp(0x3a).op(0x38).op16(0xed, kStackAt).staAbs(kStackAt);  // SEC, SBC: 0 when balanced
  LaunchRun::logItems(p, 'E', {kTicks, word(kColdata), word(kCgwsel), word(kCgadsub), word(kHdma), word(kStackAt)});
  gm_done(p);
  // The watcher: the shadows one frame into the flash; then a write of its own.
  p.label("W").lda(1).jsl(b80::kSleep);
  LaunchRun::logItems(p, 'V', {kTicks, word(kColdata), word(kCgwsel), word(kCgadsub), word(kHdma)});
  p.lda(0x7777).staAbs(kColdata).staAbs(kHdma).jml(b80::kExit);
  MachinePair& m = r.go();
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  uint16_t t = log[1];
  EXPECT_EQ(log, (std::vector<uint16_t>{'B', t, 'S', 0x006e, t, 'V', (uint16_t)(t + 1), 0x00ff, 0, 0x002f, 0x0005,
                                        'S', 0x006f, (uint16_t)(t + 2), 'S', 0x0070, (uint16_t)(t + 4),
                                        'E', (uint16_t)(t + 6), 0x1234, 0x5678, 0x9abc, 0xff07, 0}));
}

namespace {

constexpr uint16_t kCopy = 0x0014;

void peekStubs(LaunchRun& r) {
  r.imms(0x80a40d, 0x80a49c, {0x010f, 0x8000, 1, 0x00f8, 0x24d0, 0x018f, 0x0134, 0x0064, 0xf800, 6, 0x001b, 32,
                              0x0800, 16});
  LaunchRun::logItems(r.at(0x80f675), 'C', {0x2a, word(kMark)});  // obj_child_copy_two_both
  fx_nextAnswer(r.s);
  r.s.branch(0xf0, "copyNone").lda(kCopy).staDp(0x32).op(0x38).op(0x6b).label("copyNone").op(0x18).op(0x6b);
  r.rtl(0x88848c, 'I', {0x2a});
  r.rtl(0x80b64d, 'Z', {0x2a});  // obj_reset_fields
  LaunchRun::logItems(r.at(0x85c72b), 'P', {kA, 0x2a});
  fx_nextAnswer(r.s);
  r.s.branch(0xd0, "palOk").op(0x38).op(0x6b).label("palOk").op(0x18).op(0x6b);
  r.rtl(0x888798, 'N', {kA});  // obj_set_anim
  LaunchRun::logItems(r.at(0x85c050), 'X', {kX, kY, 0x2a});  // obj_set_xy: X = dp $2A after
  r.s.op8(0xa6, 0x2a).op(0x6b);
  fx_endOnCall(r, 0x888b1c, 'G', 0);  // obj_end_if_done
  LaunchRun::logItems(r.at(0x80ff16), 'H', {word(kSpeedX + kCopy), kTicks});  // obj_clear_motion
  r.s.op8(0xa6, 0x2a).op16(0x9e, kSpeedX).op16(0x9e, kSpeedY).op(0x6b);         // STZ abs,X
  r.rtl(0x84fe2a, 'S', {kA, kTicks});
  LaunchRun::logItems(r.at(0x80f297), 'E', {0x2a, word(kSpeedX + kCopy), word(kKey + kCopy), kTicks});
  gm_done(r.s);
}

}  // namespace

// The peek-in: id $010F, the mark, the checks of game state and both vitalities, the copy
// in link b or a, set up (palette $F8, animation $24D0) at (399, 308) with sort key $64,
// moving left; after 6 frames it stops with sound $1B, after 32 more it moves right, after
// 16 more it is removed. Any failed check or copy ends the process; no palette removes the
// copy at once; a copy removed meanwhile ends it at the next check.
TEST(PeekActor, PeeksInStopsWithASoundAndLeaves) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t state, v1, v2;
    std::vector<uint16_t> answers;  // copy, palette
    uint16_t endAt;                 // the check that finds the copy removed (0: none)
  } cases[] = {
      {"shown", 0, 0x0040, 0x0050, {1, 1}, 0},
      {"game state 1", 1, 0x0040, 0x0050, {}, 0},
      {"player 1 without vitality", 0, 0, 0x0050, {}, 0},
      {"player 2 without vitality", 0, 0x0040, 0, {}, 0},
      {"no copy", 2, 0x0040, 0x0050, {0}, 0},
      {"no palette", 0, 0x0040, 0x0050, {1, 0}, 0},
      {"removed before the sound", 0, 0x0040, 0x0050, {1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80a40d, 0x80a49b}});
    peekStubs(r);
    for (size_t k = 0; k < c.answers.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), c.answers[k]);
    r.set(kAnswerAt, 0), r.set(kCount, c.endAt);
    r.set(0x36c0, c.state), r.set(kVit1, c.v1), r.set(kVit2, c.v2), r.set(kMark, 0);
    r.set(kSpeedX + kCopy, 0x5555), r.set(kKey + kCopy, 0x5555);
    Asm& p = r.s;
    p.label("P");
    fx_finisher(p, 60);
    p.lda(0x0002).staDp(0x2a);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80a40d);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t};
    bool checks = c.state != 1 && c.v1 && c.v2;
    if (checks) want.insert(want.end(), {'C', 0x0002, 0x8000});
    if (checks && c.answers[0]) {
      want.insert(want.end(), {'I', kCopy, 'Z', kCopy, 'P', 0x00f8, kCopy});
      if (!c.answers[1]) {
        want.insert(want.end(), {'E', kCopy, 0x5555, 0x5555, t});
      } else {
        want.insert(want.end(), {'N', 0x24d0, 'X', 0x018f, 0x0134, kCopy});
        if (c.endAt == 1) {
          want.insert(want.end(), {'G', (uint16_t)(t + 6)});
        } else {
          want.insert(want.end(), {'H', 0xf800, (uint16_t)(t + 6), 'S', 0x001b, (uint16_t)(t + 6),
                                   'E', kCopy, 0x0800, 0x0064, (uint16_t)(t + 54)});
        }
      }
    }
    if (!(checks && c.answers[0]) && c.endAt == 0) want.insert(want.end(), {'F', (uint16_t)(t + 60), 0});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0102), 0x010f);
    EXPECT_EQ(m.word(0x7e0000 | kMark), 0x8000);
  }
}

// The random sound: the other processes of its id removed, its own id; both players' record
// words needed, then 20 frames, a last one-frame sleep of fewer than 3 ticks and a free
// countdown, which restarts at 60; then the chance, and the table's sound for rng_next's low
// three bits, or the peek-in's start. Every way ends the process: 40 frames after the
// longest, no process of either id is left.
TEST(RandomSound, NeedsBothRecordsAQuickSleepAndAFreeCountdown) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kCountdown = 0x3ba6;
  struct Case {
    const char* what;
    uint16_t v1, v2, countdown;
    uint16_t lateTicks;  // ticks the last one-frame sleep takes beyond its one
    bool chance;         // the peek-in instead of a sound
  } cases[] = {
      {"a sound", 0x0040, 0x0050, 0, 0, false},
      {"player 1's record 0", 0, 0x0050, 0, 0, false},
      {"player 2's record 0", 0x0040, 0, 0, 0, false},
      {"the countdown busy", 0x0040, 0x0050, 0x0007, 0, false},
      {"a last sleep of 2 ticks", 0x0040, 0x0050, 0, 1, false},
      {"a last sleep of 3 ticks", 0x0040, 0x0050, 0, 2, false},
      {"the chance: the peek-in", 0x0040, 0x0050, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80a3af, 0x80a404}, {0x80a40d, 0x80a41f}});
    r.imms(0x80a3af, 0x80a401, {0x0116, 0x0116, 19, 1, 3, 0x003c, 0x0028, 7, 0x00ff});
    r.imm(0x80a40d, 0x010f), r.imm(0x80a412, 0x8000), r.imm(0x80a41b, 1);  // the peek-in's id, mark, state
    r.rom(0x80a405, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38});
    r.rtl(0x85c6f0, 'K', {kA});  // proc_kill_id
    r.carryOn(0x80fefb, 'C', 0, {kA});  // rng_chance
    LaunchRun::logItems(r.at(0x80fe79), 'N', {});  // rng_next
    r.s.lda(0xa3c5).op(0x6b);
    r.rtl(0x86fd30, 'S', {kA, word(kCountdown)});  // snd_request_gated
    r.count(0, c.chance ? 1 : 0);
    r.set(kVit1, c.v1), r.set(kVit2, c.v2), r.set(kCountdown, c.countdown), r.set(0x36c0, 1);
    Asm& p = r.s;
    p.label("P");
    // The second process: once P has begun its last sleep, the ticks it takes late; then the
    // processes of both ids looked for.
    gm_spawn(p, 0x0300, "late"), p.jmp("go");
    p.label("late").lda(19).jsl(b80::kSleep);
    for (int k = 0; k < c.lateTicks; k++) p.op16(0xee, gm::kTick);  // INC abs
    p.lda(40).jsl(b80::kSleep);
    for (uint16_t id : {0x0116, 0x010f}) {
      p.lda(id).ldx(0xffff).jsl(0x88c783);  // proc_find
      LaunchRun::logItems(p, 'F', {kX});
    }
    gm_done(p);
    p.label("go");
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80a3af);
    MachinePair& m = r.go();
    const std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    const uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t, 'K', 0x0116};
    const bool on = c.v1 && c.v2 && c.lateTicks < 2 && !c.countdown;
    if (on) want.insert(want.end(), {'C', 0x0028});
    if (on && !c.chance) want.insert(want.end(), {'N', 'S', 0x0036, 0x003c});
    want.insert(want.end(), {'F', 0, 'F', 0});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0102), c.chance ? 0x010f : 0x0116);
    EXPECT_EQ(m.word(0x7e0000 | kCountdown), on ? 0x003c : c.countdown);
  }
}
