// The fighter's burst into seven pieces and its reappearance beside the opponent, the
// fighter's child-emitting ending and the entry animation object, in kernel processes with
// stand-ins for the services of other pages.
#include <gtest/gtest.h>

#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint16_t kFighter = 0x0002, kChild = 0x0010, kFirst = 0x0040, kPalette = 0x5608, kOam = 0x24d2,
                   kOam2 = 0x258a, kIndex = 0x30c4;
constexpr uint16_t kTries = 0x6800;  // the emission stand-in's count of its calls (the tests' buffers)
constexpr uint16_t kSpeedRow[7][2] = {{0x0100, 0xfd00}, {0xff00, 0xfc80}, {0x0200, 0xfe00}, {0xfe00, 0xfe80},
                                      {0x0080, 0xfb00}, {0xff80, 0xfa00}, {0x0000, 0xf900}};

}  // namespace

// The burst: the fighter halted and out of the hit tests, a child of kind $3C4A with the
// fighter's palette and OAM words and its link unflagged, seven slots each set up with its
// number, placed on the fighter, given the coroutine $80:BB76, its number and its row of
// the speed table; table entry 8, a frame later hidden and moved beside the opponent on the
// ground with its own facing back; table entry 9 ten frames later; then a frame at a time
// until the seventh piece's coroutine waits at $80:BBB6; shown again, turned to the
// opponent, list 7 played backwards at 3 frames a word.
TEST(BurstReappear, BurstsIntoSevenPiecesAndReappearsBesideTheOpponent) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80ba9e, 0x80bb75}});
  r.imms(0x80ba9e, 0x80bb47, {0x3c4a, 0x7fff, 1, 10, 8, 8, 1, 10, 9, 1, 0xbbb5, 7, 3});
  r.imms(0x80bb47, 0x80bb76, {0, 0, 0xbb76});
  for (int n = 0; n < 7; n++) r.romWords(0x80bc2e + 4 * n, {kSpeedRow[n][0], kSpeedRow[n][1]});
  r.rtl(0x868642, 'h', {0x2a, kTicks});  // obj_halt
  r.rtl(0x85bed1, 'd', {0x2a});          // obj_flags_set_d
  Asm& at = fx_jsrStub(r, 0x808923);     // obj_child_attach
  LaunchRun::logItems(at, 'A', {kA});
  at.lda(kChild).staDp(0x2c).lda(kFirst).staDp(0x2e).lda(0x4242).staDp(0xb0).op(0x38).op(0x6b);
  Asm& cl = fx_jsrStub(r, 0x808aa0);  // obj_slot_claim: the next slot from dp $46 on
  cl.ldaDp(0x46).staDp(0x32).op(0xaa).op(0x1a).op(0x1a).staDp(0x46).op(0x6b);
  Asm& in = fx_jsrStub(r, 0x808b1e);  // obj_slot_init
  LaunchRun::logItems(in, 'I', {kA, 0x32});
  in.op8(0xa6, 0x32).op(0x6b);
  Asm& pl = fx_jsrStub(r, 0x808c9f);  // obj_slot_place
  LaunchRun::logItems(pl, 'p', {kX, kY});
  pl.op(0x6b);
  Asm& rs = fx_jsrStub(r, 0x808b41);  // obj_slot_set_resume
  LaunchRun::logItems(rs, 'R', {kA});
  rs.ldx(0x7777).op(0x6b);
  Asm& sp = fx_jsrStub(r, 0x808e38);  // obj_slot_set_speed_x: X = the slot
  LaunchRun::logItems(sp, 'x', {kA});
  sp.op8(0xa6, 0x32).op(0x6b);
  r.rtl(0x809ac2, 'T', {kA, kTicks});   // proc_spawn_from_table
  r.rtl(0x85be98, 'a', {kTicks});       // obj_flags_set_a
  r.rtl(0x85be68, 'b', {});             // obj_flags_clear_b
  LaunchRun::logItems(r.at(0x84be55), 'O', {own(kFacing)});  // obj_other_near_limit: takes the other's facing
  r.s.op8(0xa6, 0x2a).lda(0x0000).op16(0x9d, kFacing).op(0x6b);
  r.rtl(0x85c34f, 'g', {own(kFacing)});  // obj_set_y_ground
  r.rtl(0x85bec5, 'c', {kTicks});        // obj_flags_clear_c
  r.rtl(0x85bea4, 'e', {});              // obj_flags_clear_a
  r.rtl(0x85be5c, 'f', {});              // obj_flags_set_f
  r.rtl(0x85c2bc, 'o', {});              // obj_face_other
  r.farEnd(0x888b2f, 'U', {kA, kX, kTicks});  // script_run_from_select
  r.set(kFacing + kFighter, 0x4000), r.set(kPalette + kFighter, 0x0006), r.set(kOam + kFighter, 0x3a00);
  r.set(kLink + kChild, 0x8010);
  Asm& p = r.s;
  p.label("P");
  fx_spawn(p, "W");
  p.lda(kFighter).staDp(0x2a).lda(0x0050).staDp(0x46);
  LaunchRun::logItems(p, 'B', {kTicks});
  p.far("shim");
  LaunchRun::logItems(p, 'E', {kTicks});
  gm_done(p);
  p.label("shim").jml(0x80ba9e);
  // The watcher: the seventh piece's coroutine reaches its wait at frame 15.
  p.label("W").lda(15).jsl(b80::kSleep).lda(0xbbb5).staAbs(kResume + 0x005c).jml(b80::kExit);
  MachinePair& m = r.go();
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  uint16_t t = log[1];
  std::vector<uint16_t> want = {'B', t, 'h', kFighter, t, 'd', kFighter, 'A', 0x3c4a};
  for (uint16_t n = 1; n <= 7; n++) {
    uint16_t slot = (uint16_t)(0x0050 + 2 * (n - 1));
    want.insert(want.end(), {'I', n, slot, 'p', 0, 0, 'R', 0xbb76, 'x', kSpeedRow[n - 1][0]});
  }
  want.insert(want.end(), {'T', 8, t, 'a', (uint16_t)(t + 1), 'b', 'O', 0x4000, 'g', 0x4000, 'T', 9, (uint16_t)(t + 11),
                           'c', (uint16_t)(t + 16), 'e', 'f', 'o', 'U', 7, 3, (uint16_t)(t + 16), 'E', (uint16_t)(t + 16)});
  EXPECT_EQ(log, want);
  EXPECT_EQ(m.word(0x7e0000 | (kPalette + kChild)), 0x0006);
  EXPECT_EQ(m.word(0x7e0000 | (kOam + kChild)), 0x3a00);
  EXPECT_EQ(m.word(0x7e0000 | (kOam2 + kChild)), 0x3a00);
  EXPECT_EQ(m.word(0x7e0000 | (kLink + kChild)), 0x0010);
  for (uint16_t n = 1; n <= 7; n++) {
    uint16_t slot = (uint16_t)(0x0050 + 2 * (n - 1));
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(kIndex + slot)), n);
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(kSpeedY + slot)), kSpeedRow[n - 1][1]);
  }
}

// The ending: the prelude, twenty tries ten frames apart of a child emission (a claimed slot
// gets the coroutine $80:C615), 48 frames, the preset script, the partner stopped, the
// second far call, 48 frames, the music word cleared and the cue, then asleep for good.
TEST(ChildEmittingEnding, TwentyEmissionsThenTheScriptTheCueAndSleep) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80c5b9, 0x80c614}});
  r.imms(0x80c5b9, 0x80c615, {20, 0xc615, 10, 48, 48, 0xffff});
  r.farEnd(0x80fbce, 'A', {kTicks});  // obj_emit_prelude
  Asm& em = fx_jsrStub(r, 0x80e56a);  // obj_child_emit_c: the answer list, dp $32 = 1 + the try
  em.op16(0xee, kTries);              // INC: the tries
  fx_nextAnswer(em);
  em.branch(0xf0, "emitNone").ldaAbs(kTries).staDp(0x32).op(0x38).op(0x6b).label("emitNone").op(0x18).op(0x6b);
  Asm& rs = fx_jsrStub(r, 0x808b41);  // obj_slot_set_resume
  LaunchRun::logItems(rs, 'R', {kA, 0x32, kTicks});
  rs.op(0x6b);
  r.farEnd(0x80fbe9, 'S', {kTicks});                 // script_run_preset
  r.rtl(0x828193, 'Q', {kTicks});                    // proc_restart_partner_preset
  r.farEnd(0x80c655, 'C', {kTicks});
  r.rtl(0x82814b, 'M', {word(0x1b6e), kTicks});     // snd_cue_from_state
  LaunchRun::logItems(r.at(0x85c84e), 'Z', {kTicks});  // proc_sleep_forever
  gm_done(r.s);
  for (int k = 0; k < 20; k++) r.set((uint16_t)(kAnswers + 2 * k), k % 3 == 1 ? 0 : 1);
  r.set(kAnswerAt, 0), r.set(kTries, 0), r.set(0x1b6e, 0x0004);
  Asm& p = r.s;
  p.label("P");
  LaunchRun::logItems(p, 'B', {kTicks});
  p.jml(0x80c5b9);
  MachinePair& m = r.go();
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  uint16_t t = log[1];
  std::vector<uint16_t> want = {'B', t, 'A', t};
  for (uint16_t k = 0; k < 20; k++)
    if (k % 3 != 1) want.insert(want.end(), {'R', 0xc615, (uint16_t)(k + 1), (uint16_t)(t + 10 * k)});
  t += 200 + 48;
  want.insert(want.end(), {'S', t, 'Q', t, 'C', t, 'M', 0xffff, (uint16_t)(t + 48), 'Z', (uint16_t)(t + 48)});
  EXPECT_EQ(log, want);
  EXPECT_EQ(m.word(0x7e0000 | kTries), 20);
}

namespace {

constexpr uint16_t kMatch = 0x3c2e, kMatchB = 0x3c30, kRound = 0x3a90, kFrac = 0x3fd0, kCopy = 0x0014;

}  // namespace

// The entry animation: the row number from the first match word in round 1, from the
// second in later rounds, the first cleared in every case; row 0 (whatever Y holds) or a
// negative table word ends the process; otherwise a copy of object 0 (reset, y + 100, sort key $1F4, palette
// $0102, the table's animation) moves down one unit every second frame for 120 frames and
// is removed.
TEST(EntryAnimation, ShowsTheRowsAnimationForTwoSeconds) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t round, match, matchB, frac;
    uint16_t anim;  // 0: nothing shown
    uint16_t y = 0x5555;  // at the entry
  } cases[] = {
      {"round 1, row 3", 1, 3, 1, 0x0000, 0x0123},
      {"round 2 takes the second word", 2, 3, 1, 0x8000, 0x0456},
      {"row 0", 1, 0, 2, 0, 0},
      {"negative table word", 3, 1, 2, 0, 0},
      {"row 1 with Y = 0", 1, 1, 2, 0, 0x0456, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80c71a, 0x80c793}});
    r.imms(0x80c71a, 0x80c794, {1, 0, 0x0064, 0x01f4, 0x0102, 0x0078, 1, 0x8000, 0});
    r.patch(0x80c716).jml(b80::kExit);
    r.romWords(0x80c794, {0x0456, 0x8000, 0x0123});
    LaunchRun::logItems(r.at(0x80f6b7), 'C', {0x2a});  // obj_child_copy_marked
    r.s.lda(kCopy).staDp(0x32).op(0x18).op(0x6b);        // the carry is not tested
    r.rtl(0x88848c, 'I', {0x2a});
    LaunchRun::logItems(r.at(0x80b64d), 'Z', {0x2a});  // obj_reset_fields: X = the object
    r.s.op8(0xa6, 0x2a).op(0x6b);
    r.rtl(0x85c728, 'P', {kA, kX});
    r.rtl(0x888798, 'N', {kA, kTicks});
    LaunchRun::logItems(r.at(0x80f297), 'E', {0x2a, word(kPosY + kCopy), word(kFrac + kCopy), kTicks});
    gm_done(r.s);
    r.set(kRound, c.round), r.set(kMatch, c.match), r.set(kMatchB, c.matchB);
    r.set(kPosY + kCopy, 0x0100), r.set(kFrac + kCopy, c.frac), r.set(kKey + kCopy, 0x5555);
    Asm& p = r.s;
    p.label("P");
    if (c.anim) fx_spawn(p, "W");
    fx_finisher(p, 130);
    p.lda(0x2a2a).staDp(0x2a);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.ldy(c.y).jml(0x80c71a);
    // The watcher: the copy's y in the first two frames.
    p.label("W");
    for (int k = 0; k < 2; k++) {
      p.lda(1).jsl(b80::kSleep);
      LaunchRun::logItems(p, 'V', {word(kPosY + kCopy)});
    }
    p.jml(b80::kExit);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t};
    if (c.anim) {
      bool half = c.frac >= 0x8000;
      want.insert(want.end(), {'C', 0, 'I', kCopy, 'Z', kCopy, 'P', 0x0102, kCopy, 'N', c.anim, t,
                               'V', (uint16_t)(0x0164 + (half ? 1 : 0)), 'V', 0x0165,
                               'E', kCopy, 0x0164 + 60, c.frac, (uint16_t)(t + 120)});
      EXPECT_EQ(m.word(0x7e0000 | (kKey + kCopy)), 0x01f4);
    } else {
      want.insert(want.end(), {'F', (uint16_t)(t + 130), 0});
    }
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | kMatch), 0);
    EXPECT_EQ(m.word(0x7e0000 | kMatchB), c.matchB);
  }
}
