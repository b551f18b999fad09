// The ways a fighter's or actor's process ends, on the whole machine against a model of
// their steps: the branch on the player marks, the two jump stubs of the match pages, the
// end of object scripts by object type with its endings and the three exits of the round
// dispatch there, and the final actor sequence, translated against interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/bank87/bank87_machine.h"

namespace {

using namespace b87;

// The test's own words and tables, in the tests' buffers.
constexpr uint16_t kBlockSeen = 0x6800;  // a process's block, kept by its stand-in
constexpr uint16_t kSavedS = 0x6802;   // the stack pointer before the call into the routine
constexpr uint16_t kCarry = 0x6804;    // bit 0: the carry a stand-in returns
constexpr uint16_t kCarry2 = 0x6806;
constexpr uint16_t kPasses = 0x6808;   // the timer tick's count of passes, times 2
constexpr uint16_t kNextType = 0x680a, kThenType = 0x680c;
constexpr uint16_t kHold92 = 0x6820, kHold60 = 0x6840;  // $3A92 and $3A60 after each pass
constexpr uint16_t kObj = 0x0004;
constexpr uint32_t kEndSequence = 0x87e6e1, kSleepForever = 0x85c84e;

// The stack pointer into kSavedS (A changed).
void saveS(Asm& a) { a.op(0x3b).staLong(0x7e0000 | kSavedS); }  // TSC
// Appends S - kSavedS (A and X changed).
void logSDelta(Asm& a) {
  a.op(0x3b).op(0x38).op24(0xef, 0x7e0000 | kSavedS);  // TSC, SEC, SBC long
  gm_logAUsingScratch(a);
}
// A stand-in where the process leaves the code under test: logs tag, the registers named,
// the direct-page words and the stack pointer against kSavedS, then puts the stack back and
// ends the run.
void endAt(Machine& r, uint32_t routine, uint16_t tag, const std::string& regs, std::vector<uint8_t> dps) {
  r.standIn(routine, [=](Asm& s) {
    gm_logRegs(s, tag, regs);
    for (uint8_t d : dps) gm_logDp(s, d);
    logSDelta(s);
    s.op24(0xaf, 0x7e0000 | kSavedS).op(0x1b);  // LDA long, TCS
    gm_done(s);
  });
}
// A stand-in returning the carry from bit 0 of the word at adr.
void carryFrom(Machine& r, uint32_t routine, uint16_t tag, uint16_t adr) {
  r.standIn(routine, [=](Asm& s) { s.log(tag).op24(0xaf, 0x7e0000 | adr).op(0x4a).op(gm::RTL); });  // LDA long, LSR A
}

// ---------------------------------------------------------------------------------------
// Branch on the player marks

struct MarksCase {
  const char* what;
  uint16_t id, flags, marks1, marks2, carry, type, hold92, height;
  std::vector<std::pair<uint16_t, uint16_t>> after;  // $3A92 and $3A60 after each pass's timer tick
};

TEST(MarksBranch, TheSideBehindHoldsUntilReleasedTheOtherLeavesTheRestReturn) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t id1 = 0x0011, flagsOr = 0x0100, entry = 0x0007, hold = 0x0005, objMask = 0xfff0,
                 flagsOr2 = 0x0200, farA = 0x0304, arg = 0x0042, timer = 0x0010, script = 0x0009, loop = 0x0006;
  const MarksCase cases[] = {
      {"bit 1 of the flags: back to the caller", id1, 0x0042, 1, 2, 1, 3, 0, 1, {}},
      {"equal marks, player 1's side: the continuation", id1, 0x0040, 2, 2, 1, 3, 0, 1, {}},
      {"player 2's side ahead (unsigned): the table", 0x0012, 0x0000, 1, 0xffff, 0, 3, 0, 1, {}},
      {"equal marks, player 2's side: the continuation", 0x0012, 0x0000, 7, 7, 1, 3, 0, 1, {}},
      {"player 1 behind, the hold word set: held three passes", id1, 0x0001, 1, 0xffff, 1, 3, hold, 1,
       {{loop, 0}, {0x0000, 1}, {0x0000, 0}}},
      {"player 2 behind, no routine for its type, released at once", 0x0012, 0x0000, 3, 2, 1, 4, 0, 0,
       {{0x0000, 0}}},
  };
  for (const MarksCase& c : cases) {
    SCOPED_TRACE(c.what);
    Machine r(c.id);
    r.imms(0x87e367, 0x87e436, {id1, flagsOr, entry, hold, objMask, flagsOr2, farA, arg, timer, script, 1, loop});
    uint32_t typeRoutine = r.code([](Asm& s) { s.log('P').op(0x60); });  // RTS
    r.romWords(0x87e436, {0, 0, 0, (uint16_t)typeRoutine, 0});
    carryFrom(r, 0x868dc3, 'f', kCarry);   // proc_flag_test
    carryFrom(r, 0x85bfed, 'h', kCarry2);  // obj_height_below_limit
    endAt(r, 0x868133, 'C', "", {0x0a, 0x0e, 0x7c});   // match_continue_after_script
    endAt(r, 0x81bd7b, 'T', "A", {0x0a, 0x0e, 0x7c});  // ai_table_jump
    endAt(r, kEndSequence, 'E', "", {0x0a, 0x0e, 0x7c, 0x78});
    r.rtl(0x868c9c, 'W'), r.rtl(0x85c2bc, 'O'), r.rtl(0x85c66c, '8'), r.rtl(0x85be50, 'c');
    r.far(0x888a24, 'R', "A");  // script_run_select_alt
    r.rtl(0x888c01, 's', "A"), r.rtl(0x8895a0, 'a', "A");
    r.standIn(0x888c2b, [](Asm& s) {  // script_timer_tick: the tick, then the match words of this pass
      s.log('t');
      gm_logWord(s, 0x1a0e);
      s.ldaAbs(kPasses).op(0xaa);                        // TAX
      s.op16(0xbd, kHold92).staAbs(0x3a92);              // LDA abs,X
      s.op16(0xbd, kHold60).staAbs(0x3a60);
      s.op(0xe8).op(0xe8).stxAbs(kPasses).op(gm::RTL);       // INX INX
    });
    Asm& a = r.a;
    a.stzAbs(kPasses);
    for (size_t k = 0; k < c.after.size(); k++)
      a.lda(c.after[k].first).staAbs((uint16_t)(kHold92 + 2 * k)).lda(c.after[k].second).staAbs((uint16_t)(kHold60 + 2 * k));
    a.lda(c.carry).staAbs(kCarry).lda(c.height).staAbs(kCarry2);
    a.lda(c.marks1).staAbs(0x36e0).lda(c.marks2).staAbs(0x38a4).lda(c.hold92).staAbs(0x3a92).stzAbs(0x3a60);
    a.lda(kObj).staDp(0x2a).lda(c.type).staAbs(0x52c8 + kObj).lda(0x00ff).staAbs(0x5538 + kObj);
    a.lda(c.flags).staDp(0x7c).lda(0xaaaa).staDp(0x0a).lda(0xbbbb).staDp(0x0e).lda(0xcccc).staDp(0x78);
    gm_logWord(a, 0x1a0e);
    saveS(a);
    a.lda(0x1111).ldx(0x2222);
    a.jsl(0x87e367);
    a.log('r');
    for (uint8_t d : {0x0a, 0x0e, 0x7c}) gm_logDp(a, d);
    logSDelta(a);
    r.done();
    MachinePair& m = r.go(0x87e367, 0x87e433);

    Log log = m.log();
    ASSERT_FALSE(log.empty());
    uint16_t t0 = log[0];
    Log want = {t0};
    uint16_t own = c.id == id1 ? c.marks1 : c.marks2, other = c.id == id1 ? c.marks2 : c.marks1;
    uint16_t flags = c.flags;
    if (c.flags & 0x0002) {
      want.insert(want.end(), {'r', 0xaaaa, 0xbbbb, flags, 0});
    } else if (own >= other) {
      flags |= flagsOr;
      want.push_back('f');
      if (c.carry & 1)
        want.insert(want.end(), {'C', own, other, flags, 0});
      else
        want.insert(want.end(), {'T', entry, own, other, flags, 0});
    } else {
      want.insert(want.end(), {'W', 'O', '8'});
      uint16_t objFlags = 0x00ff;
      if (c.hold92 == hold) {
        objFlags &= objMask;
        flags |= flagsOr2;
        want.push_back('c');
      }
      want.push_back('h');
      if (c.height & 1) want.insert(want.end(), {'R', farA});
      want.insert(want.end(), {'s', timer, 'a', script});
      for (size_t k = 0; k < c.after.size(); k++) {
        if (c.type == 3) want.push_back('P');
        want.insert(want.end(), {'W', 'c', 't', (uint16_t)(t0 + 1 + k), 'O'});
        bool again = c.after[k].first == loop || c.after[k].second;
        EXPECT_EQ(again, k + 1 < c.after.size()) << "the case's passes";
      }
      want.insert(want.end(), {'E', own, other, flags, arg, 0});
      EXPECT_EQ(m.word(0x7e5538 + kObj), objFlags);
    }
    expectLog(log, want);
  }
}

// ---------------------------------------------------------------------------------------
// The jump stubs of the match pages

TEST(MatchStubs, TheSoundStubPassesItsNumberOnAndTheEndStubSleepsForGood) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  Machine r;
  r.imm(0x87c9ab, 0x0123);
  r.imm(kSleepForever, 0x0001);
  r.standIn(0x86fd30, [](Asm& s) { gm_logRegs(s, 'g', "A"), logSDelta(s), s.op(gm::RTL); });  // snd_request_gated
  uint32_t body = r.code([](Asm& s) { s.log('q').jml(0x87df76); });
  Asm& a = r.a;
  saveS(a);
  a.lda(0xffff);
  a.jsl(0x87c9ab);
  a.log('r');
  a.ldy(0x0044).lda((uint16_t)body).ldx(0x0087).jsl(kSpawn);
  for (int k = 0; k < 4; k++) {
    gm_sleep(a, 1);
    a.ldaDp(0x00).op(0xaa);                                          // the next block: TAX
    a.op16(0xbd, 0x0002), gm_logA(a);  // its id
    a.op16(0xbd, 0x0026), gm_logA(a);  // its resume point
    a.ldaDp(0x00).op(0xaa).op16(0xbd, 0x0004);  // its sleep: one frame
    gm_logAUsingScratch(a);
  }
  r.done();
  MachinePair& m = r.go(0x87c9ab, 0x87c9ae);
  Log want = {'g', 0x0123, (uint16_t)-3, 'r', 'q'};
  for (int k = 0; k < 4; k++) want.insert(want.end(), {0x0044, 0xc854, 0});  // the return of its JSL proc_sleep
  expectLog(m.log(), want);
  m.expectTranslated({{0x87df76, 0x87df76}, {0x85c84e, 0x85c855}});
}

// ---------------------------------------------------------------------------------------
// End of object scripts by object type

// The immediates of $87:E514-$87:E69F in order, named by the ending they belong to.
struct EndingImm {
  uint16_t recheckMask = 0x00f0, recheckType = 0x000a, recheckSkip = 0x0031;
  uint16_t bobScript = 0x0032, tailRun = 0x0233, tailAccel = 0x0020, tailSleep = 1;
  uint16_t bobAccel = 0x0010, bobSleep1 = 2, bobSleep2 = 1, bobEor = 0xffff, bobSleep3 = 2, bobSleep4 = 3;
  uint16_t soundSelect = 0x0341, soundSleep1 = 2, soundNumber = 0x0042, soundSleep2 = 3, soundRun = 0x0443;
  uint16_t farSelect = 0x0051, farA = 0x0552, farX = 0x0553;
  uint16_t twiceSelect = 0x0061, twiceRun1 = 0x0662, twiceSleep = 2, twiceRun2 = 0x0663;
  uint16_t countSelect = 0x0071, countRun1 = 0x0772, count = 3, countSleep = 1, countSkip = 0x0073,
           countRun2 = 0x0774, countRun3 = 0x0775;
  uint16_t waitA = 0x0881, waitB = 0x0982, soundNumber2 = 0x0083, waitSound = 0x0a84, commonSelect = 0x0085;
  std::vector<uint16_t> all() const {
    return {recheckMask, recheckType, recheckSkip, bobScript, tailRun, tailAccel, tailSleep, bobAccel,
            bobSleep1,   bobSleep2,   bobEor,      bobSleep3, bobSleep4, soundSelect, soundSleep1, soundNumber,
            soundSleep2, soundRun,    farSelect,   farA,      farX,      twiceSelect, twiceRun1, twiceSleep,
            twiceRun2,   countSelect, countRun1,   count,     countSleep, countSkip,  countRun2, countRun3,
            waitA,       waitB,       soundNumber2, waitSound, commonSelect};
  }
};
const EndingImm kE;

// Types 1-9 lead to the nine endings in table order.
const uint16_t kEndings[] = {0xe514, 0xe530, 0xe59c, 0xe5d4, 0xe5ef, 0xe61c, 0xe66b, 0xe673, 0xe67b};

// The stand-ins of the ending's services, each logging what it is given; script_run and
// script_select_alt_skip log the tick too.
void endingStubs(Machine& r) {
  r.imms(0x87e514, 0x87e6a0, kE.all());
  std::vector<uint16_t> table(28, 0);
  for (int k = 0; k < 9; k++) table[1 + k] = kEndings[k];
  table[kE.recheckType] = 0xe514;
  r.romWords(0x87e4dc, table);
  r.rtl(0x85bea4, '1'), r.rtl(0x85be5c, '2');
  r.standIn(0x82d1b1, [](Asm& s) {  // obj_reset_grounded: the type becomes kNextType, then kThenType
    s.log('3');
    s.op(0xa6).op(0x2a);  // LDX $2A
    s.ldaAbs(kNextType).op16(0x9d, 0x52c8).ldaAbs(kThenType).staAbs(kNextType).op(gm::RTL);  // STA abs,X
  });
  r.standIn(0x868015, [](Asm& s) {  // obj_type_index
    s.log('4');
    s.op(0xa6).op(0x2a).op16(0xbd, 0x52c8).op(0x0a).op(0xaa).op(gm::RTL);  // LDX $2A, LDA abs,X, ASL A, TAX
  });
  r.rtl(0x8895a0, 'a', "A");  // script_select_alt
  r.standIn(0x88872f, [](Asm& s) { gm_logRegs(s, 'k', "A"), gm_logWord(s, 0x1a0e), s.op(gm::RTL); });  // ..._skip
  r.standIn(0x888ab0, [](Asm& s) { gm_logRegs(s, 'J', "A"), gm_logWord(s, 0x1a0e), s.jml(kFarReturn); });  // script_run
  r.far(0x888a24, 'R', "A");  // script_run_select_alt
  r.rtl(0x86fd7d, 'N', "A");  // snd_obj_request
  r.rtl(0x8887dd, 'P');       // script_step
  r.rtl(0x85c6a8, 'L');       // obj_release_linked
  r.rtl(0x85bd34, 'K');       // cam_task_restart
  r.rtl(0x85bedd, 'G');       // obj_flags_set_g
  r.far(0x87e6a2, 'X', "AX");  // the far-call target that runs interpreted: what it is given
}

TEST(ScriptEndings, EachTypeEndsInItsScriptsThenSleepsForGood) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const EndingImm& e = kE;
  for (uint16_t type : {3, 4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(type);
    Machine r;
    endingStubs(r);
    endAt(r, kSleepForever, 'Z', "", {});
    Asm& a = r.a;
    a.lda(kObj).staDp(0x2a).lda(type).staAbs(0x52c8 + kObj).staAbs(kNextType).staAbs(kThenType);
    gm_logWord(a, 0x1a0e);
    saveS(a);
    a.jml(0x87e4c9);
    MachinePair& m = r.go(0x87e4c9, 0x87e69f);

    Log log = m.log();
    ASSERT_FALSE(log.empty());
    uint16_t t = log[0];
    Log want = {t, '1', '2', '3', '4'};
    auto run = [&](uint16_t v) { want.insert(want.end(), {'J', v, t}); };
    auto select = [&](uint16_t v) { want.insert(want.end(), {'a', v}); };
    switch (type) {
      case 3:
        want.insert(want.end(), {'R', e.soundSelect});
        t += e.soundSleep1;
        want.insert(want.end(), {'N', e.soundNumber, 'P'});
        t += e.soundSleep2;
        run(e.soundRun);
        break;
      case 4: select(e.farSelect), want.insert(want.end(), {'X', e.farA, e.farX}); break;
      case 5: select(e.twiceSelect), run(e.twiceRun1), t += e.twiceSleep, run(e.twiceRun2); break;
      case 6:
        select(e.countSelect), run(e.countRun1);
        for (int k = 0; k < e.count; k++) {
          t += e.countSleep;
          want.insert(want.end(), {'k', e.countSkip, t});
          run(e.countRun2);
        }
        want.push_back('L');
        run(e.countRun3);
        break;
      case 7: select(e.commonSelect), run(e.waitA); break;
      case 8: select(e.commonSelect), run(e.waitB); break;
      case 9: want.insert(want.end(), {'N', e.soundNumber2, 'K'}), select(e.commonSelect), run(e.waitSound); break;
    }
    want.insert(want.end(), {'Z', 0});
    expectLog(log, want);
  }
}

TEST(ScriptEndings, TheBobbingEndingsSwitchTheAccelerationOneSleepAfterTheSpeedsSign) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const EndingImm& e = kE;
  // The vertical speed the observer sets before the ending's process runs, per pass.
  const int16_t speed[] = {0, 0, 0, -4, -2, -1, 3, 0, 0, 1, -1, -5, -5, -5, 6, 6, 2, 2, -3, 0, 0, 0, -1, -1, 4, 4};
  for (uint16_t type : {2, 1}) {  // the bobbing ending, and the recheck that reaches it by the skip
    SCOPED_TRACE(type);
    Machine r;
    endingStubs(r);
    // The ending's process (block $0200) starts with proc_dp_flags set; the bobbing ending
    // leaves them, which the last log shows.
    constexpr uint16_t kEndingBlock = 0x0200;
    r.claim(0x7e0000 | (kEndingBlock + 0x7c), 2, "proc_dp_flags of the ending's process", gm::Use::kGame);
    Asm& a = r.a;
    a.lda(kObj).staDp(0x2a).lda(type).staAbs(0x52c8 + kObj).staAbs(kNextType);
    a.lda(type == 1 ? e.recheckType : type).staAbs(kThenType);
    a.lda(0x7777).staAbs(0x4088 + kObj);
    a.lda(0x3232).staDp(0x32).lda(0x3434).staDp(0x34);  // the spawn copies them
    uint32_t start = r.code([](Asm& s) {
      s.op(0x7b).staLong(0x7e0000 | kBlockSeen);  // TDC: the block
      s.lda(0x03c3).staDp(0x7c);
      s.jml(0x87e4c9);
    });
    a.ldy(0x0055).lda((uint16_t)start).ldx(0x0087).jsl(kSpawn);
    auto logQ = [&](uint8_t d) {  // a word of the ending's block
      a.op24(0xaf, 0x7e0000 | kBlockSeen).op(0xaa).op16(0xbd, d);
      gm_logAUsingScratch(a);
    };
    for (size_t p = 0; p < std::size(speed); p++) {
      gm_sleep(a, 1);
      gm_logWord(a, 0x4088 + kObj), logQ(0x32), logQ(0x34);
      a.lda((uint16_t)speed[p]).staAbs(0x3cf0 + kObj);
    }
    logQ(0x7c);
    r.done();
    MachinePair& m = r.go(0x87e514, 0x87e599);
    EXPECT_EQ(m.word(0x7e0000 | kBlockSeen), kEndingBlock);

    // The process's first pass runs the reset calls and the tail up to its sleep.
    Log want = {'1', '2', '3', '4'};
    uint16_t flags = 0x03c3;
    if (type == 1) {
      flags &= e.recheckMask;
      want.insert(want.end(), {'1', '2', '3', '4', 'k', e.recheckSkip, 0});
    } else {
      want.insert(want.end(), {'G', 'a', e.bobScript});
    }
    want.insert(want.end(), {'J', e.tailRun, 0});
    // The ending runs in pass 1 and then at each pass its last sleep leads to; the observer
    // runs first in each pass and logs what the ending left the pass before.
    uint16_t accel = e.tailAccel, dp32 = 0x3232;
    enum { kSet, kRising, kSwitch, kFalling } state = kSet;
    size_t wake = 1 + e.tailSleep;
    for (size_t p = 0; p < std::size(speed); p++) {
      size_t pass = p + 2;
      want.insert(want.end(), {accel, dp32, 0x3434});
      if (pass != wake) continue;
      bool negative = speed[p] < 0;
      switch (state) {
        case kSet: accel = dp32 = e.bobAccel, state = kRising, wake += e.bobSleep1; break;
        case kRising: negative ? wake += e.bobSleep1 : (state = kSwitch, wake += e.bobSleep2); break;
        case kSwitch:
          accel = dp32 = (uint16_t)((dp32 ^ e.bobEor) + 1), state = kFalling, wake += e.bobSleep3;
          break;
        case kFalling: negative ? (state = kSet, wake += e.bobSleep4) : wake += e.bobSleep3; break;
      }
    }
    want.push_back(flags);
    Log log = m.log();
    // The ticks that the tail's stand-ins log are relative: take them from the log.
    ASSERT_GE(log.size(), want.size());
    for (size_t k = 0; k < want.size(); k++)
      if (want[k] == 0 && k > 0 && (want[k - 1] == e.recheckSkip || want[k - 1] == e.tailRun)) want[k] = log[k];
    expectLog(log, want);
  }
}

TEST(ScriptEndings, TheRoundDispatchExitsEndBySideHealthOrByTheProcessId) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t idA = 0x0021, idB = 0x0022;
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t id, obj, health1, health2;
    uint16_t tag;  // where it goes: 'E' the final sequence, 'F' the facing state, 'T' the type's ending
  } cases[] = {
      {"side word, player 1's object, health zero", 0x87e48f, idA, 0x0000, 0x0000, 0x0005, 'E'},
      {"side word, player 1's object, health left", 0x87e48f, idA, 0x0000, 0x0003, 0x0000, 'F'},
      {"side word, another object, its health zero", 0x87e48f, idA, 0x0002, 0x0003, 0x0000, 'E'},
      {"side word, another object, health left", 0x87e48f, idA, 0x0002, 0x0000, 0x0007, 'F'},
      {"first id entry, its own process", 0x87e4ac, idA, kObj, 1, 1, 'T'},
      {"first id entry, another process", 0x87e4ac, idB, kObj, 1, 1, 'E'},
      {"second id entry, its own process", 0x87e4b1, idB, kObj, 1, 1, 'T'},
      {"second id entry, another process", 0x87e4b1, idA, kObj, 1, 1, 'E'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine r(c.id);
    r.imms(0x87e48f, 0x87e4da, {idA, idB});
    r.rtl(0x85bea4, '1'), r.rtl(0x85be5c, '2'), r.rtl(0x82d1b1, '3');
    r.standIn(0x868015, [](Asm& s) {  // obj_type_index
      s.log('4').op(0xa6).op(0x2a).op16(0xbd, 0x52c8).op(0x0a).op(0xaa).op(gm::RTL);
    });
    r.rtl(0x868c9c, 'W');  // obj_set_player_word
    endAt(r, kEndSequence, 'E', "", {0x0a, 0x0c, 0x12});
    endAt(r, 0x86804f, 'F', "", {0x0a, 0x0c, 0x12});  // obj_face_until_match_flag
    uint32_t ending = r.code([](Asm& s) {  // the type's ending
      gm_logRegs(s, 'T', "X");
      gm_logDp(s, 0x0a), gm_logDp(s, 0x0c), gm_logDp(s, 0x12), logSDelta(s);
      s.op24(0xaf, 0x7e0000 | kSavedS).op(0x1b);  // LDA, TCS
      gm_done(s);
    });
    r.romWords(0x87e4dc, {0, 0, 0, 0, 0, (uint16_t)ending});
    Asm& a = r.a;
    a.lda(c.obj).staDp(0x2a).lda(0x0005).staAbs((uint16_t)(0x52c8 + c.obj));
    a.lda(c.health1).staAbs(0x36d4).lda(c.health2).staAbs(0x3898).lda(0xaaaa).staDp(0x0a).lda(0xbbbb).staDp(0x12);
    a.lda(0xcccc).staDp(0x0c);
    saveS(a);
    a.jsl(c.entry);
    a.op(gm::STP);
    MachinePair& m = r.go(c.entry, 0x87e4d9);

    bool sideWord = c.entry == 0x87e48f;
    uint16_t dp0a = sideWord ? (c.obj ? c.health2 : c.health1) : 0xaaaa;
    uint16_t dp12 = sideWord ? 0xbbbb : (c.entry == 0x87e4ac ? idA : idB);
    Log want;
    if (!sideWord) want = c.tag == 'T' ? Log{'1', '2', '3', '4'} : Log{'W'};
    want.push_back(c.tag);
    if (c.tag == 'T') want.push_back(0x000a);
    want.insert(want.end(), {dp0a, 0xcccc, dp12, (uint16_t)(sideWord ? -1 : 0)});  // the side word leaves the bank byte
    expectLog(m.log(), want);
  }
}

// ---------------------------------------------------------------------------------------
// Final actor sequence

TEST(FinalSequence, ClearsHaltsRunsTheClosingScriptMovesByTheTypeAndSleepsForGood) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t closing = 0x0401, skip = 0x0012, dy = 0xfff8;
  for (bool dispatched : {false, true}) {  // the inline dispatch jumps away for this type
    SCOPED_TRACE(dispatched);
    Machine r;
    r.imms(0x87e6e1, 0x87e738, {closing, skip, dy});
    std::vector<uint16_t> dx;
    for (int k = 0; k < 30; k++) dx.push_back((uint16_t)(0x0100 + k));
    dx[5] = 0xfff4;
    r.romWords(0x87e73a, dx);
    r.rtl(0x889874, '1'), r.rtl(0x85be38, '2'), r.rtl(0x86c967, '3'), r.rtl(0x868642, '5'), r.rtl(0x8280b1, '6');
    r.standIn(0x81d8d9, [&](Asm& s) {  // ai_inline_type_dispatch: the inline word, then on after it
      s.log('d');
      s.op(0x68).staDp(0x0a);                       // PLA: the return address - 1
      s.sep(0x20).op(0x68).staDp(0x0c).rep(0x20);   // PLA: its bank
      s.ldy(0x0001).op8(0xb7, 0x0a);  // LDA [$0A],Y
      gm_logAUsingScratch(s);
      if (dispatched) {
        logSDelta(s);
        s.op24(0xaf, 0x7e0000 | kSavedS).op(0x1b);  // LDA, TCS
        gm_done(s);
      } else {
        s.ldaDp(0x0a).op(0x18).op16(0x69, 3).staAbs(0x1a00);  // CLC, ADC #3
        s.ldaDp(0x0c).staAbs(0x1a02);
        s.op16(0xdc, 0x1a00);  // JML [$1A00]
      }
    });
    r.far(0x888a24, 'R', "A");
    // script_select_alt_skip leaves the pointer on the list after the skipped one (A = 0, Z
    // set), whose last word script_scan finds for the one step.
    constexpr uint32_t kList = gm::kData;
    r.romWords(kList, {0x0101, 0x0102, 0x0103, 0});
    r.imm(0x88877c, 0x8000);  // script_scan's limit of animation words
    r.standIn(0x88872f, [](Asm& s) {
      gm_logRegs(s, 'k', "A");
      s.lda((uint16_t)kList).staDp(0x2e).lda(kList >> 16).staDp(0x30).lda(0).op(gm::RTL);
    });
    r.standIn(0x8887dd, [](Asm& s) { gm_logRegs(s, 'P'), gm_logDp(s, 0x2e), s.op(gm::RTL); });  // script_step
    r.rtl(0x85c22a, 'V', "XY"), r.rtl(0x81abd5, 'e'), r.rtl(0x85be68, 'b');
    endAt(r, kSleepForever, 'Z', "", {});
    Asm& a = r.a;
    for (uint16_t w : {0x369a, 0x369c, 0x36a3, 0x36a5}) a.lda(0x5a5a).staAbs(w);
    a.lda(kObj).staDp(0x2a).lda(0x0005).staAbs(0x52c8 + kObj);
    saveS(a);
    a.jml(kEndSequence);
    MachinePair& m = r.go(kEndSequence, 0x87e737);

    Log want = {'1', '2', '3', '5', '6', 'd', 0x0012};
    if (dispatched)
      want.push_back(0);
    else
      want.insert(want.end(), {'R', closing, 'k', skip, 'P', (uint16_t)(kList + 4), 'V', 0xfff4, dy, 'e', 'b', 'Z', 0});
    expectLog(m.log(), want);
    EXPECT_EQ(m.word(0x7e369a), 0);  // cam_clear_offsets ran
    EXPECT_EQ(m.word(0x7e369c), 0);
    EXPECT_EQ(m.word(0x7e36a3), 0x5a5a);
    if (!dispatched) {
      EXPECT_EQ(m.word(0x7e1a00), 0xe6ff);
      EXPECT_EQ(m.byte(0x7e1a02), 0x87);
    }
  }
}

}  // namespace
