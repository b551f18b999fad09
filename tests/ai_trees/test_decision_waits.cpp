// The services of page $81:B800 that the decision code runs in its loops, in process P on
// the whole machine: the partner-match wait and its three callers, the two-step script
// sequence, the wait for a choice while a script runs, the computed jump by the camera
// distances, the stand-and-run far-call target, the hit-test jump, the partner-action
// clear, the timed-script restart and the walking set-ups. Stand-ins log and answer by the
// carry bits of lr::kBits; the ends log and end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tests/launches/launch_run.h"

using namespace lr;

namespace {

using Log = std::vector<uint16_t>;

constexpr uint16_t kPartner = 0x0600;  // the partner's block (dp $68)
constexpr uint16_t kScript = 0x5000;   // where the stand-in of script_select_alt points
constexpr uint32_t kLand = gm::kLand81.lo;  // landing code in bank $81 (no chunk covers it)
constexpr uint32_t kPartnerTest = 0x81bcc6, kUpdate = 0x81c171, kHeight = 0x85bfed, kB506 = 0x81b506,
                   kB6A8 = 0x81b6a8, kReturnDispatch = 0x82ba4b;

// P's start: the tick logged, the objects and the partner.
Asm& startP(LaunchRun& r) {
  Asm& p = r.s;
  p.label("P");
  LaunchRun::logItems(p, 'P', {kTicks});
  p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68);
  return p;
}

uint16_t ticksAt(const Log& log) { return log.size() > 1 ? log[1] : 0; }

}  // namespace

// ai_wait_while_partner_match, far-called with A = passes by $81:B8FC (then the fixed
// script and the end of the action), $81:BA84 and $81:BAA0 (after the halted script run,
// then their continuations): a sleep per pass, the partner test after each sleep but the
// last, the count in dp $32.
TEST(AiDecisionWaits, PartnerMatchWaitCountsPassesAndStopsWhenThePartnerChanges) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFrames = 3;
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t passes;
    uint16_t matches;  // the partner test's carries, bit 0 first
  } cases[] = {
      {"one pass: one sleep, no test", 0x81b8fc, 1, 0xffff},
      {"three passes, the partner keeps matching", 0x81b8fc, 3, 0xffff},
      {"the partner changes at the second test", 0x81ba84, 4, 0x0001},
      {"no match at the first test", 0x81ba84, 2, 0x0000},
      {"0 passes wrap: the test ends the wait", 0x81baa0, 0, 0x0003},
      {"two passes from the second caller", 0x81baa0, 2, 0xffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x81b8fc, 0x81b92b}, {0x81ba84, 0x81babb}});
    r.imm(0x81b8fc, c.passes), r.imm(0x81ba8f, c.passes), r.imm(0x81baab, c.passes);
    r.imm(0x81b91a, kFrames);
    r.carryBits(kPartnerTest, 'M', 0, {kTicks, 0x32});
    r.farEnd(0x868260, 'R', {kTicks});     // script_run_fixed
    r.farEnd(0x86826f, 'H', {kA, kTicks});  // script_run_halted
    r.endAt(kReturnDispatch, 'Z', {0x32, kTicks});
    r.endAt(kB506, 'b', {0x32, kTicks});
    r.endAt(kB6A8, 'g', {0x32, kTicks});
    r.bits(0, c.matches);
    Asm& p = startP(r);
    p.lda(0x4242).jml(c.entry);
    MachinePair& m = r.go();
    Log log = m.log();
    const uint16_t t0 = ticksAt(log);
    Log want = {'P', t0};
    if (c.entry != 0x81b8fc) want.insert(want.end(), {'H', 0x4242, t0});
    // The model: dp $32 = passes; sleep, count down, stop at 0, else the partner test.
    uint16_t n = c.passes, t = t0;
    for (int k = 0;; k++) {
      t = (uint16_t)(t + kFrames);
      n--;
      if (n == 0) break;
      want.insert(want.end(), {'M', t, n});
      if (!(c.matches >> k & 1)) break;
    }
    if (c.entry == 0x81b8fc) want.insert(want.end(), {'R', t, 'Z', n, t});
    else want.insert(want.end(), {(uint16_t)(c.entry == 0x81ba84 ? 'b' : 'g'), n, t});
    EXPECT_EQ(log, want);
  }
}

// Routine $81:B92F: the partner wait when the partner matches, the script chosen by the
// height, its second command word and then its first, each followed by choice updates
// between sleeps, and the end by the height.
TEST(AiDecisionWaits, TwoStepScriptSequenceRunsTheSecondWordThenTheFirst) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kAction = 0x0a0b, kPasses = 2, kWaitFrames = 2, kFirst = 0x0011, kSecond = 0x0022;
  const uint16_t frames[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    uint16_t matches;  // the partner tests' carries
    uint16_t heights;  // obj_height_below_limit's carries: before the select, at the end
  } cases[] = {
      {"no match, low: the first script, the end of the action", 0x0000, 0x0000},
      {"match, changes in the wait; high both times", 0x0001, 0x0003},
      {"match through the wait; high at the end only", 0x0003, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x81b918, 0x81b9c5}});
    r.imm(0x81b935, kAction), r.imm(0x81b93a, kPasses), r.imm(0x81b91a, kWaitFrames);
    r.imm(0x81b94c, kFirst), r.imm(0x81b957, kSecond);
    const uint32_t sleeps[] = {0x81b972, 0x81b97d, 0x81b988, 0x81b99b, 0x81b9a6, 0x81b9b1};
    for (int k = 0; k < 6; k++) r.imm(sleeps[k], frames[k]);
    r.carryBits(kPartnerTest, 'M', 0, {kTicks, 0x32, 0x78});
    r.carryBits(kHeight, 'h', 1, {0x78});
    r.selectAt(kScript);
    r.rtl(0x8887dd, 'S', {0x2e, 0x32});  // script_step
    r.rtl(kUpdate, 'U', {kTicks});
    r.endAt(kReturnDispatch, 'Z', {0x2e, 0x32, kTicks});
    r.endAt(kB506, 'b', {0x2e, 0x32, kTicks});
    r.bits(0, c.matches), r.bits(1, c.heights);
    Asm& p = startP(r);
    p.lda(0x7777).staDp(0x78).lda(0x3232).staDp(0x32);
    p.jml(0x81b92f);
    MachinePair& m = r.go();
    Log log = m.log();
    const uint16_t t0 = ticksAt(log);
    uint16_t t = t0;
    Log want = {'P', t0, 'M', t0, 0x3232, 0x7777};
    if (c.matches & 1) {
      uint16_t n = kPasses;
      for (int k = 1;; k++) {
        t = (uint16_t)(t + kWaitFrames);
        if (--n == 0) break;
        want.insert(want.end(), {'M', t, n, kAction});
        if (!(c.matches >> k & 1)) break;
      }
    }
    const uint16_t script = c.heights & 1 ? kSecond : kFirst;
    want.insert(want.end(), {'h', 0, 'A', script, 'S', kScript + 2, kScript, 'U', t});
    for (int k = 0; k < 3; k++) {
      t = (uint16_t)(t + frames[k]);
      want.insert(want.end(), {'U', t});
    }
    want.insert(want.end(), {'S', kScript, kScript});
    for (int k = 3; k < 6; k++) {
      t = (uint16_t)(t + frames[k]);
      want.insert(want.end(), {'U', t});
    }
    want.insert(want.end(), {'h', 0, (uint16_t)(c.heights & 2 ? 'b' : 'Z'), kScript, kScript, t});
    EXPECT_EQ(log, want);
  }
}

// ai_wait_for_choice: the action word set and the partner action cleared, the script
// selected and its timer started with dp $36, then per pass a sleep, the choice update and
// the timer tick until the script's word is zero; always one sleep first.
TEST(AiDecisionWaits, ChoiceWaitTicksTheScriptUntilItsWordIsZero) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kAction = 0x0c0d, kScriptNo = 0x0019, kFrames = 2, kReload = 0x0036;
  const std::vector<std::vector<uint16_t>> scripts = {{7, 0}, {7, 8, 9, 0}, {0, 0}, {0, 5, 0}};
  for (const auto& words : scripts) {
    SCOPED_TRACE(words.size());
    LaunchRun r({{0x81ba0e, 0x81ba35}});
    r.imm(0x81ba0e, kAction), r.imm(0x81ba15, kScriptNo), r.imm(0x81ba22, kFrames);
    r.selectAt(kScript);
    r.rtl(0x888c01, 'T', {kA});  // script_timer_start
    LaunchRun::logItems(r.at(0x888c2b), 'K', {kTicks});  // script_timer_tick: one word on
    r.s.op8(0xe6, 0x2e).op8(0xe6, 0x2e).op(0x6b);          // INC $2E twice, RTL
    r.rtl(kUpdate, 'U', {kTicks, 0x66, 0x78});
    r.endAt(kReturnDispatch, 'Z', {0x2e, kTicks});
    for (size_t k = 0; k < words.size(); k++) r.set((uint16_t)(kScript + 2 * k), words[k]);
    Asm& p = startP(r);
    p.lda(0x1234).staDp(0x66).lda(kReload).staDp(0x36);
    p.jml(0x81ba0e);
    MachinePair& m = r.go();
    Log log = m.log();
    const uint16_t t0 = ticksAt(log);
    Log want = {'P', t0, 'A', kScriptNo, 'T', kReload};
    uint16_t t = t0, at = kScript;
    do {
      t = (uint16_t)(t + kFrames);
      want.insert(want.end(), {'U', t, 0, kAction, 'K', t});
      at = (uint16_t)(at + 2);
    } while (words[(at - kScript) / 2] != 0);
    want.insert(want.end(), {'Z', at, t});
    EXPECT_EQ(log, want);
  }
}

// Routine $81:BA38: the pair (P2, Q2) when dp $22 is below dp $1E, else (P1, Q1); Q when
// the second object is not left of the current one, else P; dp $12 holds the other.
TEST(AiDecisionWaits, DistanceJumpTakesThePairByTheDistancesAndTheTargetBySide) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t d1e, d22;
    bool notLeft;  // obj_compare_x_with_other's carry
  } cases[] = {
      {0x0040, 0x0020, true}, {0x0040, 0x0020, false}, {0x0020, 0x0040, true},
      {0x0030, 0x0030, false}, {0x0030, 0x0030, true}, {0x8000, 0x7fff, false},
  };
  constexpr uint16_t kDist1 = 0x3700, kDist2 = 0x3702;
  for (const Case& c : cases) {
    SCOPED_TRACE((uint32_t)c.d1e << 16 | (uint32_t)c.d22 << 1 | c.notLeft);
    LaunchRun r({{0x81ba38, 0x81ba73}});
    Asm& land = r.patch(kLand);
    const char tags[] = {'p', 'q', 'P', 'Q'};
    uint16_t at[4];
    for (int k = 0; k < 4; k++) {
      at[k] = (uint16_t)land.pc;
      LaunchRun::logItems(land, tags[k], {0x12, 0x26, 0x28, word(0x1a00), word(0x1a02)});
      gm_done(land);
    }
    r.imm(0x81ba3c, at[0]), r.imm(0x81ba41, at[1]), r.imm(0x81ba4c, at[3]), r.imm(0x81ba51, at[2]);
    r.imm(0x81ba64, 0x0081);
    LaunchRun::logItems(r.at(0x85bf6f), 'd', {});  // cam_distance_from_center
    r.s.ldaAbs(kDist1).staDp(0x1e).ldaAbs(kDist2).staDp(0x22).op(0x6b);
    r.carryBits(0x85c364, 'c', 0);
    r.set(kDist1, c.d1e), r.set(kDist2, c.d22);
    r.bits(0, c.notLeft);
    Asm& p = startP(r);
    p.jml(0x81ba38);
    MachinePair& m = r.go();
    Log log = m.log();
    const bool second = c.d22 < c.d1e;
    const int pk = second ? 2 : 0, qk = pk + 1;
    const int target = c.notLeft ? qk : pk, other = c.notLeft ? pk : qk;
    EXPECT_EQ(log, (Log{'P', ticksAt(log), 'd', 'c', (uint16_t)tags[target], at[other], at[target], 0x0081,
                        at[target], 0x0081}));
  }
}

// Routine $81:BABC, far-called: the action word, the halt, facing the opponent, the script
// selected and run with the step wait, back to the far caller.
TEST(AiDecisionWaits, StandScriptHaltsFacesAndRunsTheScriptForTheFarCaller) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x81babc, 0x81bad3}});
  r.imm(0x81babc, 0x0e0f), r.imm(0x81bac9, 0x001d), r.imm(0x81bad0, 0x0004);
  r.rtl(0x868642, 'h', {0x78});  // obj_halt
  r.rtl(0x85c2bc, 'f', {0x78});  // obj_face_other
  r.selectAt(kScript);
  r.farEnd(0x888ab0, 'r', {kA, 0x78, 0x2e});  // script_run
  Asm& p = startP(r);
  p.lda(0x1111).staDp(0x78);
  p.far(0x81babc);
  LaunchRun::logItems(p, 'E', {0x78});
  gm_done(p);
  MachinePair& m = r.go();
  Log log = m.log();
  EXPECT_EQ(log, (Log{'P', ticksAt(log), 'h', 0x0e0f, 'f', 0x0e0f, 'A', 0x001d, 'r', 0x0004, 0x0e0f, kScript, 'E',
                      0x0e0f}));
}

// Routine $81:B9C8: the process stack emptied, the far call of $81:B9DA with the new stack
// pointer in A, then the end of the action.
TEST(AiDecisionWaits, NotFacedEmptiesTheStackFarCallsAndEndsTheAction) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x81b9c8, 0x81b9d7}});
  LaunchRun::logItems(r.at(0x85c02b), 'k', {0x3a});  // proc_stack_reset: A = the new pointer
  r.s.lda(0x01f0).staDp(0x3a).op(0x6b);
  r.farEnd(0x81b9da, 'F', {kA, 0x3a});
  r.endAt(kReturnDispatch, 'Z', {0x3a});
  Asm& p = startP(r);
  p.jml(0x81b9c8);
  MachinePair& m = r.go();
  Log log = m.log();
  ASSERT_GE(log.size(), 4u);
  // The far call keeps its 3-byte return on the process stack while $81:B9DA runs.
  EXPECT_EQ(log, (Log{'P', ticksAt(log), 'k', log[3], 'F', 0x01f0, 0x01ed, 'Z', 0x01f0}));
}

// ai_hit_test_jump at both entries: the box number to the box test, a miss returns to the
// caller, a hit drops the caller's return and jumps to the target in the bank word; the
// partner-action clear of routine $81:BB9B.
TEST(AiDecisionWaits, HitTestJumpReturnsOnAMissAndTakesTheTargetOnAHit) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint32_t entry;
    bool hit;
  } cases[] = {{0x81bae3, false}, {0x81bae3, true}, {0x81baef, false}, {0x81baef, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry * 2 + c.hit);
    LaunchRun r({{0x81bae3, 0x81bba1}});
    Asm& land = r.patch(kLand);
    const uint16_t t1 = (uint16_t)land.pc;
    LaunchRun::logItems(land, 'T', {0x0a, 0x32, 0x34, word(0x1a00), word(0x1a02)});
    LaunchRun::logS(land);
    gm_done(land);
    const uint16_t t2 = (uint16_t)land.pc;
    LaunchRun::logItems(land, 't', {0x0a, 0x32, 0x34, word(0x1a00), word(0x1a02)});
    LaunchRun::logS(land);
    gm_done(land);
    r.imm(0x81bae3, 0x0004), r.imm(0x81bae8, t1), r.imm(0x81baef, 0x0008), r.imm(0x81baf4, t2);
    r.imm(0x81bb07, 0x0081);
    r.carryBits(0x84e5ce, 'B', 0, {kA, 0x0a, 0x32});  // obj_box_hit_test_flag
    r.rtl(0x85c5e8, 'e', {0x66});                     // proc_spawn_effect
    r.bits(0, c.hit);
    Asm& p = startP(r);
    p.lda(0x1234).staDp(0x66);
    p.jsl(0x81bb9b);
    LaunchRun::logItems(p, 'C', {0x66});
    p.lda(0x3434).staDp(0x34);
    LaunchRun::logS(p);
    p.jsl(c.entry);
    LaunchRun::logItems(p, 'N', {0x0a, 0x32, 0x34});
    LaunchRun::logS(p);
    gm_done(p);
    MachinePair& m = r.go();
    Log log = m.log();
    ASSERT_GE(log.size(), 7u);
    const uint16_t s0 = log[6];
    const bool first = c.entry == 0x81bae3;
    const uint16_t box = first ? 4 : 8, target = first ? t1 : t2;
    Log want = {'P', ticksAt(log), 'e', 0x1234, 'C', 0x0000, s0, 'B', box, box, target};
    if (c.hit) want.insert(want.end(), {(uint16_t)(first ? 'T' : 't'), box, target, 0x0081, target, 0x0081, s0});
    else want.insert(want.end(), {'N', box, target, 0x3434, s0});
    EXPECT_EQ(log, want);
  }
}

// ai_restart_timed_script: the halt, the type's timed script started and its first step
// made, the pointer back on the word read and past the skipped words, the section's end
// found by its end word; the remembered address is taken back only inside the section.
TEST(AiDecisionWaits, TimedScriptRestartTakesTheRememberedPositionInsideTheSection) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kSkip = 0xfff0, kSkipSize = 4, kEnd = 0xffff, kBack = 2;
  const std::vector<uint16_t> words = {kSkip, 0x1111, kSkip, 0x2222, 0x0101, 0x0202, 0x0303, kEnd, 0x0404};
  const uint16_t remembered[] = {0x5008, 0x500c, 0x500d, 0x500e, 0x5006, 0x0000, 0xfffe};
  for (uint16_t rem : remembered) {
    SCOPED_TRACE(rem);
    LaunchRun r({{0x81bba2, 0x81bbee}});
    r.imm(0x81bbb8, kSkip), r.imm(0x81bbc0, kSkipSize), r.imm(0x81bbd5, kEnd), r.imm(0x81bbdd, kBack);
    r.rtl(0x868642, 'h', {0x2e, 0x1e});  // obj_halt
    LaunchRun::logItems(r.at(0x8896a3), 'T', {0x1e});  // script_start_timed_by_type
    r.s.lda(kScript).staDp(0x2e).lda(0x007e).staDp(0x30).op(0x6b);
    LaunchRun::logItems(r.at(0x8887dd), 'S', {0x2e});  // script_step: one word on
    r.s.op8(0xe6, 0x2e).op8(0xe6, 0x2e).op(0x6b);
    for (size_t k = 0; k < words.size(); k++) r.set((uint16_t)(kScript + 2 * k), words[k]);
    r.set(kScript - 2, kEnd);  // an end word before the section: the scan starts at the pointer
    Asm& p = startP(r);
    p.lda(rem).staDp(0x2e).lda(0x007f).staDp(0x30);  // remembered in another bank
    p.lda(0x1e1e).staDp(0x1e);
    p.jsl(0x81bba2);
    LaunchRun::logItems(p, 'E', {0x2e, 0x30, 0x1a, 0x1c, 0x1e});
    gm_done(p);
    MachinePair& m = r.go();
    // The model: back on the first word, past the skipped words, then the end word.
    auto at = [&](uint16_t adr) { return words[(adr - kScript) / 2]; };
    uint16_t ptr = kScript;
    while (at(ptr) == kSkip) ptr = (uint16_t)(ptr + kSkipSize);
    uint16_t scan = ptr;
    while (at(scan) != kEnd) scan = (uint16_t)(scan + 2);
    scan = (uint16_t)(scan + 2 - kBack);
    const uint16_t result = rem >= ptr && rem < scan ? rem : ptr;
    Log log = m.log();
    EXPECT_EQ(log, (Log{'P', ticksAt(log), 'h', rem, 0x1e1e, 'T', rem, 'S', kScript, 'E', result,
                        0x007e, scan, 0x007e, rem}));
  }
}

// Routines $81:BBEF and $81:BBF5: the type's walking table a or b, the timer started with
// its A, the player word set from dp $0E, then the script select with dp $12 returns to
// the caller.
TEST(AiDecisionWaits, WalkingSetUpsStartTheTimerSetThePlayerWordAndSelectTheScript) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (bool b : {false, true}) {
    SCOPED_TRACE(b);
    LaunchRun r({{0x81bbef, 0x81bc05}});
    const uint16_t base = b ? 0x2000 : 0x1000;
    for (uint32_t service : {0x8896dcu, 0x8896fbu}) {  // script_table_by_type_a, _b
      const uint16_t v = service == 0x8896dc ? 0x1000 : 0x2000;
      LaunchRun::logItems(r.at(service), service == 0x8896dc ? 'a' : 'b', {});
      r.s.lda((uint16_t)(v + 0x12)).staDp(0x12).lda((uint16_t)(v + 0x0e)).staDp(0x0e);
      r.s.lda((uint16_t)(v + 0x0a)).staDp(0x0a).op(0x6b);
    }
    r.rtl(0x888c01, 'T', {kA});
    r.rtl(0x86864e, 'W', {kA});
    r.selectAt(kScript);
    Asm& p = startP(r);
    p.jsl(b ? 0x81bbf5 : 0x81bbef);
    LaunchRun::logItems(p, 'E', {0x2e});
    gm_done(p);
    MachinePair& m = r.go();
    Log log = m.log();
    EXPECT_EQ(log, (Log{'P', ticksAt(log), (uint16_t)(b ? 'b' : 'a'), 'T', (uint16_t)(base + 0x0a), 'W',
                        (uint16_t)(base + 0x0e), 'A', (uint16_t)(base + 0x12), 'E', kScript}));
  }
}
