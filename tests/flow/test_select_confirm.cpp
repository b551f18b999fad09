// The fighter selection: the lookup from a selection index to a fighter word, the player
// fighter processes, the confirm path of the selection cursor (sounds by side, the pick
// recorded by the pick mode, the one-time process, the restart and redirection of other
// processes, the blink, the further pick or the end) and the restart of a process found by
// id. Translated against interpreted on the whole machine, checked against the steps.
#include <gtest/gtest.h>

#include <algorithm>

#include "setup_run.h"

using namespace flow;

namespace {

constexpr uint32_t kTable = 0x86a207;  // setup_select_table: 24 bytes
constexpr uint16_t kRecord = 0x6f80;   // where a test's process records its registers
constexpr uint16_t kReplacement = 0x8123;  // the word at $1C59
constexpr uint16_t kMask = 0x3fff;

// Byte k of the table, and the masked word at index i; the word at index 9 is the special
// value.
uint8_t tableByte(int k) { return k == 9 ? 0xfe : (uint8_t)(0x10 + k); }
uint16_t tableWord(int i) { return (uint16_t)((tableByte(i) | tableByte(i + 1) << 8) & kMask); }
const uint16_t kSpecial = tableWord(9);

// proc_set_start: logs $C6CC, the target block (dp $0A), the start and the bank, keeps
// them in dp $26 and $28 and returns X = the block; restarts nothing.
void setStartLog(FlowRun& r) {
  r.standIn(0x85c6cc, [&](Asm& a) {
    gm_toLogTag(a, 0xc6cc);
    gm_toLogDp(a, 0x0a, gm::Keep::kA);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA);  // A, then X
    a.staDp(0x26).op8(0x86, 0x28).op8(0xa6, 0x0a).op(0x6b);
  });
}

void lookupSetUp(FlowRun& r) {
  r.imms(0x86a1f6, 0x86a207, {kMask, kSpecial});
  for (int k = 0; k < 24; k++) r.rom(kTable + (uint32_t)k, {tableByte(k)});
  r.cell(0x1c59, kReplacement);
}

// The lookup's result for index i: the masked word, or the replacement.
uint16_t lookup(int i) { return tableWord(i) == kSpecial ? kReplacement : tableWord(i); }

}  // namespace

TEST(SelectLookup, IndexIsAByteOffsetAndTheSpecialValueGivesTheReplacement) {
  for (int index : {0, 5, 9, 22}) {
    SCOPED_TRACE(index);
    FlowRun r;
    lookupSetUp(r);
    uint32_t body = r.s.pc;
    r.s.lda((uint16_t)index).jsl(0x86a1f6);
    r.s.record(kRecord);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    Record rec = m.record(kRecord);
    uint16_t want = lookup(index), masked = tableWord(index);
    EXPECT_EQ(rec.a, want);
    EXPECT_EQ(rec.x, index);
    // N and Z from the compare with the special value, or from the replacement's load; C
    // from the compare.
    uint16_t nz = want == kReplacement ? want : (uint16_t)(masked - kSpecial);
    uint16_t p = (nz & 0x8000 ? 0x80 : 0) | (nz == 0 ? 0x02 : 0) | (masked >= kSpecial ? 0x01 : 0);
    EXPECT_EQ(rec.p & 0x83, p);
  }
}

namespace {

// Stand-ins of the fighter process's services that log what they are handed; the
// player set-up stand-in logs the fighter word and sets dp $2A to initObj.
void fighterStubs(FlowRun& r, bool p1, uint16_t initObj) {
  for (uint32_t s : {0x80f58du, 0x80b7d8u})
    r.standIn(s, [&, s](Asm& a) {
      gm_toLogTag(a, (uint16_t)s);
      gm_toLogDp(a, 0x2a, gm::Keep::kA);
      a.op(0x6b);
    });
  for (uint32_t s : {0x85c6e9u, 0x85c6f0u})
    r.standIn(s, [&, s](Asm& a) {
      gm_toLogTag(a, (uint16_t)s);
      a.jsl("log").op(0x6b);
    });
  r.standIn(0x889842, [&](Asm& a) {  // vid_obj_palette_refresh: the request, the object
    gm_toLogTag(a, 0x9842);
    a.jsl("log");
    gm_toLogDp(a, 0x2a, gm::Keep::kA);
    a.op(0x6b);
  });
  uint32_t init = p1 ? 0x8894ec : 0x889516;
  r.standIn(init, [&, p1, init, initObj](Asm& a) {
    gm_toLogTag(a, (uint16_t)init);
    gm_toLogLong(a, p1 ? 0x36d0 : 0x3894, gm::Keep::kA);
    a.lda(initObj).staDp(0x2a).op(0x6b);
  });
  r.standIn(0x88848e, [&](Asm& a) {  // obj_init_x: logs X, overwrites the kept words
    gm_toLogTag(a, 0x848e);
    a.op(0x8a).jsl("log");
    a.lda(0xeeee).op16(0x9d, 0x5608).op16(0x9d, 0x5538);  // STA abs,X
    a.lda(0x0040).op16(0x9d, 0x53b0).op(0x6b);
  });
  r.standIn(0x889932, [&](Asm& a) {  // obj_set_y_floor_by_type: A = the y
    gm_toLogTag(a, 0x9932);
    a.lda(0x00c8).op8(0xa6, 0x2a).op(0x6b);
  });
  r.standIn(0x888c2b, [&](Asm& a) {  // script_timer_tick: dp $0A as the last pass left it
    gm_toLogTag(a, 0x8c2b);
    gm_toLogDp(a, 0x0a, gm::Keep::kA);
    a.op(0x6b);
  });
  for (uint32_t s : {0x8896a3u, 0x85be98u})
    r.standIn(s, [&, s](Asm& a) {
      gm_toLogTag(a, (uint16_t)s);
      a.op(0x6b);
    });
}

}  // namespace

TEST(FighterProcess, RebuildsTheSidesFighterAndRunsItsLoop) {
  struct Case {
    const char* what;
    bool p1;
    uint16_t index, initObj, type, side1, side2;
  } cases[] = {
      {"player 2: an odd index, the compared type's x, its side word set", false, 5, 0x0004, 0x0009, 0, 1},
      {"player 1: the special value, the other x, its side word clear", true, 9, 0x0000, 0x0003, 0, 1},
      {"player 2's process on object 0 tests player 1's side word", false, 2, 0x0000, 0x0003, 1, 0},
      {"player 1: the compared type's x, its side word set", true, 0, 0x0000, 0x0009, 1, 0},
      {"player 1 on the object the set-up names (4)", true, 3, 0x0004, 0x0003, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.passLimit = 8;
    lookupSetUp(r);
    r.imms(0x86a0ee, 0x86a14c, {0x0002, 0x0070, 0x0071, 0x0072, 0x0040, 0x0009, 0x0050});
    r.imms(0x86a14c, 0x86a1a5, {0x0080, 0x0081, 0x0082, 0x00c0, 0x0009, 0x00d0});
    r.imms(0x86a1a5, 0x86a1f6, {0x0033, 0x0001, 0x0008});  // sort key, frames, the fixed object
    r.cell(0x3a50, c.p1 ? c.index : 1), r.cell(0x3a52, c.p1 ? 1 : c.index);
    r.cell(0x3678, c.side1), r.cell(0x367a, c.side2);
    uint16_t o = c.initObj;
    r.cell(0x52c8 + 8, 0x0018);  // the fixed object's type; object 0's is 0x17 unless it is the fighter
    if (o) r.cell(0x52c8, 0x0017);
    r.cell(0x52c8 + o, c.type), r.cell(0x5608 + o, 0x1111), r.cell(0x5538 + o, 0x2222);
    fighterStubs(r, c.p1, o);
    r.defaults();
    MachinePair& m = r.go(c.p1 ? 0x86a14c : 0x86a0ee);
    uint16_t first = c.p1 ? 0x0000 : 0x0002, word = lookup(c.index);
    std::vector<uint16_t> head = {0xf58d, first, 0xb7d8, first, 0xc6e9, (uint16_t)(c.p1 ? 0x0080 : 0x0070),
                                  0xc6f0, (uint16_t)(c.p1 ? 0x0081 : 0x0071),
                                  0x9842, (uint16_t)(c.p1 ? 0x0082 : 0x0072), first,
                                  (uint16_t)(c.p1 ? 0x94ec : 0x9516), word, 0x848e, o, 0x96a3, 0x9932, 0x8e04};
    std::vector<uint16_t> log = r.log();
    ASSERT_GT(log.size(), head.size() + 4);
    EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + (long)head.size()), head);
    // Each pass: the timer's tick (with dp $0A = object 0's type from the pass before), and
    // the flags set while the object's side word is set.
    bool flags = (o == 0 ? c.side1 : c.side2) != 0;
    std::vector<uint16_t> unit = {0x8c2b, (uint16_t)(o ? 0x0017 : c.type)};
    if (flags) unit.push_back(0xbe98);
    size_t passes = 0;
    for (size_t k = head.size(); k < log.size(); k += unit.size(), passes++) {
      std::vector<uint16_t> got(log.begin() + (long)k, log.begin() + (long)std::min(k + unit.size(), log.size()));
      if (passes == 0) got[1] = unit[1];  // before the first pass: not yet set
      EXPECT_EQ(got, unit) << passes;
    }
    EXPECT_GE(passes, 4u);
    EXPECT_EQ(m.word(c.p1 ? 0x7e36d0 : 0x7e3894), word);
    EXPECT_EQ(m.word(0x7e3da8 + o), c.type == 0x0009 ? (c.p1 ? 0x00d0 : 0x0050) : (c.p1 ? 0x00c0 : 0x0040));
    EXPECT_EQ(m.word(0x7e5608 + o), 0x1111);
    EXPECT_EQ(m.word(0x7e5538 + o), 0x2222);
    EXPECT_EQ(m.word(0x7e53b0 + o), 0x0041);
    EXPECT_EQ(m.word(0x7e4650 + o), 0x0033);
    EXPECT_EQ(m.word(0x7e0100 + 0x7a), 0x00c8);  // proc_dp_ground
    EXPECT_EQ(m.word(0x7e0100 + 0x2a), o);
  }
}

namespace {

constexpr uint16_t kPos = 0x3420;  // the side's position word (dp $94)
constexpr uint16_t kCursor = 0x0006;
// Words of the processes the path starts, in the tests' buffers: counts, then the one-time
// process's dp $32 and each process's id.
constexpr uint16_t kOneTime = 0x6800, kNextA = 0x6806, kNextB = 0x6808, kRedirected = 0x680a;
constexpr uint16_t kOneTimeId = 0x6804, kNextAId = 0x680c, kNextBId = 0x680e;
constexpr uint16_t kRestartBlock = 0x6810;  // the restarted process's block, kept by the body
// The finish value's addresses by side (the path's immediates), in the tests' buffers.
constexpr uint16_t kEnd1 = 0x6812, kEnd2 = 0x6814, kFinish = 0x00f1;
constexpr uint16_t kRestartId1 = 0x0041, kRestartId2 = 0x0043, kRedirectId = 0x0042;

struct Confirm {
  const char* what;
  bool p1;
  uint16_t mode, index;
  uint16_t sideWord;      // $3678 (player 1) or $367A (player 2)
  bool firstDone;         // the side's first-confirm flag already set
  bool restartLives;      // a process with the restarted id exists
  bool redirectMatches;   // the redirected process's dp $80 equals the confirmed position
  bool setB;              // the cursor object's $55F0 word selects the second set
  bool release;           // the one-time process (or, without one, the further pick's process)
                          // releases the pad: the pass after the first further pick goes on
                          // to the directions
  uint16_t lastPick;      // the list modes' last pick number
  int confirms;           // confirms made before the end (or the release)
};

}  // namespace

TEST(SelectConfirm, RecordsThePicksByModeAndEndsOrGoesOn) {
  const Confirm cases[] = {
      {"mode 0, player 1: one pick, the one-time process, a restart and a redirection", true, 0, 5, 0, false,
       true, true, false, false, 0, 1},
      {"mode 0, player 2: no restart target, the redirection refused by its dp $80", false, 0, 9, 0, false, false,
       false, false, false, 0, 1},
      {"mode 1, player 1: two picks, the cursor back at set A in between", true, 1, 3, 0, false, true, false,
       false, false, 0, 2},
      {"mode 1, player 2: the side word blocks the one-time process and the restart; set B", false, 1, 4, 1,
       false, true, false, true, false, 0, 2},
      {"mode 2, player 2: picks 0 and 1 interleaved, a redirection, the second ends", false, 2, 6, 0, false, true,
       true, false, false, 1, 2},
      {"mode 3, player 1: three picks, the flag already set, the side word blocks the restart", true, 3, 7, 1,
       true, true, false, true, false, 2, 3},
      {"mode 1, player 2: after a further pick the repeat delay counts down the fighter word", false, 1, 2, 0,
       false, false, false, false, true, 0, 1},
      {"mode 1, player 1: the flag already set, a further pick leaves a repeat delay of 0 at 0", true, 1, 3, 0,
       true, false, false, false, true, 0, 1},
  };
  for (const Confirm& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.passLimit = 50;
    lookupSetUp(r);
    uint16_t p1Id = c.p1 ? kFlowId : 0x0005;  // the side operand that means player 1
    auto release = [&] {
      if (c.release) r.s.lda(0).staLong(0x7e3662).staLong(0x7e3664);
    };
    uint32_t oneTime = r.s.pc;  // the one-time process: counts itself, keeps its dp $32
    r.s.op24(0xaf, 0x7e0000 | kOneTime).op(0x1a).staLong(0x7e0000 | kOneTime);
    r.s.ldaDp(0x32).staLong(0x7e0000 | (kOneTime + 2));
    r.s.ldaDp(0x02).staLong(0x7e0000 | kOneTimeId);
    release(), r.s.jml(kExit);
    // A further pick's process: counts itself, keeps its id.
    auto next = [&](uint16_t count, uint16_t id) {
      uint32_t at = r.s.pc;
      r.s.op24(0xaf, 0x7e0000 | count).op(0x1a).staLong(0x7e0000 | count);
      r.s.ldaDp(0x02).staLong(0x7e0000 | id);
      release(), r.s.jml(kExit);
      return at;
    };
    uint32_t nextA = next(kNextA, kNextAId), nextB = next(kNextB, kNextBId);
    uint32_t restart = r.s.pc;  // sleeps for ever
    r.s.label("rstLoop").lda(1).jsl(kSleep).branch(0x80, "rstLoop");
    uint32_t redirect = r.s.pc;  // keeps a position in dp $80 and sleeps; redirected, it ends
    r.s.lda(c.redirectMatches ? 0x0011 : 0x0012).staDp(0x80);
    r.s.label("rdrLoop").lda(1).jsl(kSleep);
    uint32_t resume = r.s.pc;
    r.s.branch(0x80, "rdrLoop");
    uint32_t redirected = r.s.pc;
    r.s.lda(0xd00d).staLong(0x7e0000 | kRedirected).jml(kExit);

    r.imms(0x86a400, 0x86a62d,
           {p1Id,
            0x0051, (uint16_t)oneTime, 0x0088, kRestartId1, kRedirectId,  // player 1
            0x0051, (uint16_t)oneTime, 0x0088, kRestartId2, kRedirectId,  // player 2
            0x0000, kRestartId1, 0x0002,                // the side word's offset by the restarted id
            0x1357, 0x0089,                             // the restart
            0xffff, (uint16_t)(resume - 1),             // the redirection's mask and resume word
            (uint16_t)(redirected - 1), (uint16_t)((redirected - 1) >> 8),
            0x0002, 0x0040,                             // blink passes, its animation
            0xf1ff, 0x0041, 0x0200, 0x0001,             // the attribute, the animation, the sleep
            p1Id, p1Id, c.lastPick, c.lastPick,         // the pick modes' side tests and bounds
            0x0400, 0x0099,                             // the further pick's attribute bit, set B's key
            0x0060, 0x0070, 0x0021, 0x0061, (uint16_t)nextA, 0x0088,   // set A
            0x0160, 0x0170, 0x0022, 0x0062, (uint16_t)nextB, 0x0088,   // set B
            0x0001,                                     // the further pick's sleep
            kEnd1, p1Id, kEnd2, kFinish, 0x0001});
    r.imms(0x86a693, 0x86a6b8, {p1Id, 0x0b02, 0x0c02, 0x0b01, 0x0c01});  // sounds: other side, then player 1
    gm_imm(r.image, 0x86a360, p1Id);  // the poll: the pad word's side
    gm_imm(r.image, 0x86a36c, 0x0080);  // the confirm mask
    r.cell(0xf5a6, c.mode);
    r.cell(0x3a50, c.p1 ? c.index : 1), r.cell(0x3a52, c.p1 ? 1 : c.index);
    r.cell(0x3a54, c.p1 && c.firstDone), r.cell(0x3a56, !c.p1 && c.firstDone);
    r.cell(c.p1 ? 0x3678 : 0x367a, c.sideWord), r.cell(c.p1 ? 0x367a : 0x3678, 0);
    r.cell(0xf590, 0), r.cell(0xf592, 0), r.cell(0xf588, 0), r.cell(0xf58a, 0);
    r.cell(c.p1 ? 0x3662 : 0x3664, 0x0080);
    r.cell(0x24d2 + kCursor, 0x3e55), r.cell(0x258a + kCursor, 0);
    r.cell(0x55f0 + kCursor, c.setB ? 0x0099 : 0x0098);
    r.cell(0x5538 + kCursor, 0x0100);  // the flags that the flag services leave in A: not a wait
    for (uint16_t w : {kOneTime, (uint16_t)(kOneTime + 2), kOneTimeId, kNextA, kNextB, kNextAId, kNextBId,
                       kRedirected, kEnd1, kEnd2})
      r.cell(w, 0);
    r.standIn(0x84fcf1, [&](Asm& a) {  // snd_command_b: the argument
      gm_toLogTag(a, 0xfcf1);
      a.jsl("log").op(0x6b);
    });
    r.standIn(0x86fd3d, [&](Asm& a) {  // snd_request_obj_gated: the sound number
      gm_toLogTag(a, 0xfd3d);
      a.jsl("log").op(0x6b);
    });
    setStartLog(r);
    r.standIn(0x888798, [&](Asm& a) {  // obj_set_anim: the animation; X = the object
      gm_toLogTag(a, 0x8798);
      a.jsl("log").op8(0xa6, 0x2a).op(0x6b);
    });
    for (uint32_t s : {0x85bea4u, 0x85be98u})  // the flag services: A = the flags, X = the object
      r.standIn(s, [&, s](Asm& a) {
        gm_toLogTag(a, (uint16_t)s);
        a.op8(0xa6, 0x2a).op16(0xbd, 0x5538).op(0x6b);  // LDX $2A, LDA abs,X
      });
    r.standIn(0x8686f6, [&](Asm& a) {  // obj_param_masked_b: the poll went on; logs dp $32, ends
      gm_toLogTag(a, 0x86f6);
      gm_toLogDp(a, 0x32, gm::Keep::kA);
      a.op(0x68).sep(0x20).op(0x68).rep(0x20);
      setup_finish(a);
    });
    uint32_t body = r.s.pc;
    if (c.restartLives) r.s.ldy(c.p1 ? kRestartId1 : kRestartId2).lda((uint16_t)restart).ldx(0x0088).jsl(kSpawn);
    else r.s.lda(0);
    r.s.staLong(0x7e0000 | kRestartBlock);
    r.s.ldy(kRedirectId).lda((uint16_t)redirect).ldx(0x0088).jsl(kSpawn);
    r.s.lda(1).jsl(kSleep);  // both asleep
    r.s.lda(kPos).staDp(0x94).lda(0x0011).staLong(0x7e0000 | kPos);
    r.s.lda(kCursor).staDp(0x2a).lda(0x0020).staDp(0x2e);
    r.s.op8(0x64, 0x32);  // STZ $32
    r.s.jml(0x86a3fa);
    r.defaults();
    MachinePair& m = r.go(body);

    uint16_t word = lookup(c.index);
    uint16_t restartBlock = c.restartLives ? m.word(0x7e0000 | kRestartBlock) : 0;
    bool first = !c.firstDone;
    std::vector<uint16_t> want;
    for (int k = 0; k < c.confirms; k++) {
      want.insert(want.end(), {0xfcf1, (uint16_t)(c.p1 ? 0x0b01 : 0x0b02), 0xfd3d, (uint16_t)(c.p1 ? 0x0c01 : 0x0c02)});
      if (c.sideWord == 0) want.insert(want.end(), {0xc18e, 0xc6cc, restartBlock, 0x1357, 0x0089});
      for (int p = 0; p < 2; p++) want.insert(want.end(), {0x8798, 0x0040, 0xbea4, 0xbe98});
      want.insert(want.end(), {0xbea4, 0x8798, 0x0200});
      bool last = c.mode == 0 || (c.mode == 1 && k == 1) || (c.mode > 1 && k == c.lastPick);
      if (!last) want.insert(want.end(), {0x8798, (uint16_t)(c.mode == 1 ? 0x0020 : 0x0022 + 2 * k)});
    }
    // The repeat delay: the fighter word handed to the one-time process, else the 0 it had.
    bool spawned = first && c.sideWord == 0;
    if (c.release) want.insert(want.end(), {0x86f6, (uint16_t)(spawned ? word - 1 : 0)});
    EXPECT_EQ(r.log(), want);
    // The fighter word, the first-confirm flag and the one-time process.
    EXPECT_EQ(m.word(c.p1 ? 0x7e36d0 : 0x7e3894), word);
    EXPECT_EQ(m.word(c.p1 ? 0x7e3a54 : 0x7e3a56), 1);
    EXPECT_EQ(m.word(0x7e0000 | kOneTime), spawned ? 1 : 0);
    if (spawned) {
      EXPECT_EQ(m.word(0x7e0000 | (kOneTime + 2)), word);
      EXPECT_EQ(m.word(0x7e0000 | kOneTimeId), 0x0051);
    }
    EXPECT_EQ(m.word(0x7e0000 | kRedirected), c.redirectMatches ? 0xd00d : 0);
    // The blink's end: the attribute words.
    uint16_t attr = (0x3e55 & 0xf1ff) | 0x0041;
    int further = c.release ? 1 : c.confirms - 1;
    if (c.release) attr |= 0x0400;  // a further pick's bit; the next blink's end clears it
    EXPECT_EQ(m.word(0x7e24d2 + kCursor), attr);
    EXPECT_EQ(m.word(0x7e258a + kCursor), attr);
    // The picks by mode.
    uint16_t n1 = m.word(0x7ef590), n2 = m.word(0x7ef592), l1 = m.word(0x7ef588), l2 = m.word(0x7ef58a);
    if (c.mode == 1) {
      EXPECT_EQ(c.p1 ? n1 : n2, 1);
      EXPECT_EQ(m.word(c.p1 ? 0x7ef596 : 0x7ef59a), word);
      if (c.confirms == 2) {
        EXPECT_EQ(m.word(c.p1 ? 0x7ef598 : 0x7ef59c), word);
      }
    } else if (c.mode > 1) {
      EXPECT_EQ(c.p1 ? l1 : l2, c.lastPick);
      for (uint16_t n = 0; n <= c.lastPick; n++) {
        EXPECT_EQ(m.word(0x7ef548 + 4 * n + (c.p1 ? 0 : 2)), word) << n;
        EXPECT_EQ(m.word(0x7ef568 + 4 * n + (c.p1 ? 0 : 2)), (uint16_t)(2 * n + (c.p1 ? 1 : 2))) << n;
      }
    }
    if (c.mode != 1) {
      EXPECT_EQ(n1 | n2, 0);
    }
    if (c.mode < 2) {
      EXPECT_EQ(l1 | l2, 0);
    }
    // Further picks: the cursor at the set's place, one spawn each.
    EXPECT_EQ(m.word(0x7e0000 | kNextA), c.setB ? 0 : further);
    EXPECT_EQ(m.word(0x7e0000 | kNextB), c.setB ? further : 0);
    EXPECT_EQ(m.word(0x7e0000 | kNextAId), c.setB || !further ? 0 : 0x0061);
    EXPECT_EQ(m.word(0x7e0000 | kNextBId), c.setB && further ? 0x0062 : 0);
    if (further) {
      EXPECT_EQ(m.word(0x7e3da8 + kCursor), c.setB ? 0x0160 : 0x0060);
      EXPECT_EQ(m.word(0x7e3f18 + kCursor), c.setB ? 0x0170 : 0x0070);
    }
    EXPECT_EQ(m.word(0x7e0000 | kPos), further ? (c.setB ? 0x0022 : 0x0021) : 0x0011);
    EXPECT_EQ(m.word(0x7e0100 + 0x2e), c.mode == 1 ? 0x0020 : (uint16_t)(0x0020 + 2 * further));
    // The end: the finish value at the side's address, the process gone.
    bool ended = !c.release;
    EXPECT_EQ(m.word(0x7e0000 | kEnd1), ended && c.p1 ? kFinish : 0);
    EXPECT_EQ(m.word(0x7e0000 | kEnd2), ended && !c.p1 ? kFinish : 0);
    EXPECT_EQ(m.word(0x7e0000 | kAlive), 0);
  }
}

TEST(ProcessRestart, RestartsTheProcessFoundByIdOrReturns) {
  constexpr uint16_t kOtherBlock = 0x6800;  // the other process's block, kept by the body
  struct Case {
    const char* what;
    uint16_t id;
    bool found;
  } cases[] = {
      {"a process with the id: restarted at the fixed start", 0x0041, true},
      {"no process with the id", 0x0049, false},
      {"the caller's own id: the search passes over it", kFlowId, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.imms(0x86a7ea, 0x86a7fb, {0x2468, 0x0089});
    setStartLog(r);
    uint32_t other = r.s.pc;
    r.s.label("othLoop").lda(1).jsl(kSleep).branch(0x80, "othLoop");
    uint32_t body = r.s.pc;
    r.s.ldy(0x0041).lda((uint16_t)other).ldx(0x0088).jsl(kSpawn);
    r.s.staLong(0x7e0000 | kOtherBlock);
    r.s.lda(0x7777).staDp(0x0a).staDp(0x26);
    r.s.lda(c.id).jsl(0x86a7ea);
    r.s.record(kRecord);
    gm_toLogDp(r.s, 0x26, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    uint16_t block = m.word(0x7e0000 | kOtherBlock);
    Record rec = m.record(kRecord);
    if (c.found) {
      EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xc721, 0xc6cc, block, 0x2468, 0x0089, 0x2468}));
      EXPECT_EQ(rec.x, block);
      EXPECT_EQ(rec.dp0a, block);
    } else {
      EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xc721, 0x7777}));
      EXPECT_EQ(rec.a, 0);
      EXPECT_EQ(rec.x, 0);
      EXPECT_EQ(rec.dp0a, 0);
      EXPECT_EQ(rec.p & 0x02, 0x02);
    }
    EXPECT_EQ(rec.dp0e, 0xffff);  // the search mask
  }
}

TEST(ProcessRestart, TheLoneExitEndsTheProcess) {
  FlowRun r;
  r.passLimit = 4;
  uint32_t body = r.s.pc;
  r.s.jml(0x86a629);
  r.defaults();
  MachinePair& m = r.go(body);
  EXPECT_EQ(m.word(0x7e0000 | kAlive), 0);
  EXPECT_GT(m.translated, 0u);
}
