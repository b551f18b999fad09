// The vitality fill of a round's start, the caption sequence after a decided round (its
// two entries, the blinks, the mark, the two runs of its list, the id it gives up) and the
// panel row blink, each in a kernel process with stand-ins for the services of other pages.
#include <gtest/gtest.h>

#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint16_t kShown1 = 0x36d6, kShown2 = 0x389a, kFlag = 0x3a64, kState = 0x36c0;

void vitalityImmediates(LaunchRun& r) {
  r.imms(0x80acf4, 0x80ad47, {0x011a, 0x00a6, 0x00a6, 4, 1, 0, 2, 2, 2});
}

}  // namespace

// Both words 4 from the start and 2 more each frame; both full ($A6) in the 81st frame, when
// the process ends; the drawn lengths cleared. A word raised from outside to $A5 is full at
// the next step and stays $A6; one lowered to 0 climbs again, and the process waits for it.
TEST(VitalityFill, RaisesBothWordsTwoAFrameUntilBothAreFull) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (bool meddled : {false, true}) {
    SCOPED_TRACE(meddled ? "words written meanwhile" : "plain");
    LaunchRun r({{0x80acf4, 0x80ad46}});
    vitalityImmediates(r);
    r.set(kVit1, 0x1111), r.set(kVit2, 0x2222), r.set(kShown1, 0x5555), r.set(kShown2, 0x6666);
    Asm& p = r.s;
    p.label("P");
    fx_spawn(p, "W");
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80acf4);
    // The watcher, after P in each pass: sleeps, then logs both words (and whether P runs).
    p.label("W");
    auto at = [&](uint16_t sleep) {
      p.lda(sleep).jsl(b80::kSleep);
      p.lda(0x011a).ldx(0xffff).jsl(0x88c783);  // proc_find: the fill by its id
      LaunchRun::logItems(p, 'V', {kTicks, word(kVit1), word(kVit2), kX});
    };
    at(1);
    if (!meddled) {
      at(79), at(1), at(1);
    } else {
      at(9), p.lda(0x00a5).staAbs(kVit1);
      at(1), at(9), p.lda(0x0000).staAbs(kVit2);
      at(82), at(1), at(1);
    }
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    auto v = [&](int k, uint16_t a, uint16_t b, bool runs) {
      return std::vector<uint16_t>{'V', (uint16_t)(t + k), a, b, runs ? (uint16_t)0x0100 : (uint16_t)0};
    };
    std::vector<std::vector<uint16_t>> rows;
    if (!meddled) {
      rows = {v(1, 6, 6, true), v(80, 164, 164, true), v(81, 166, 166, false), v(82, 166, 166, false)};
    } else {
      rows = {v(1, 6, 6, true), v(10, 24, 24, true), v(11, 166, 26, true), v(20, 166, 44, true),
              v(102, 166, 164, true), v(103, 166, 166, false), v(104, 166, 166, false)};
    }
    std::vector<uint16_t> want = {'B', t};
    for (auto& row : rows) want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | kShown1), 0);
    EXPECT_EQ(m.word(0x7e0000 | kShown2), 0);
    EXPECT_EQ(m.word(0x7e0102), 0x011a);
  }
}

namespace {

constexpr uint16_t kCopy = 0x0014, kFirstWord = 0x8123;
constexpr uint16_t kEndChecks = lr::kCount;  // obj_end_if_done ends the process at this call

void captionStubs(LaunchRun& r) {
  r.imms(0x80b366, 0x80b385, {2, 2, 0x0025, 0x0015, 0xb45e});
  r.imms(0x80b3a4, 0x80b400, {0x0010, 0xb438, 0x0080, 10, 0x00fb, 2, 0x00fc, 4});
  r.imms(0x80b400, 0x80b438, {0x00fb, 3, 0x0100, 3});
  r.imms(0x80b73f, 0x80b750, {2});  // match_pick_side
  r.romWord(0x80b45e, kFirstWord), r.romWord(0x80b438, kFirstWord);
  r.rtl(0x80b750, 'K', {kTicks});                           // match_clear_losing_side
  r.rtl(0x86fd30, 'S', {kA, word(kFlag), kTicks});          // snd_request_gated
  LaunchRun::logItems(r.at(0x80f51a), 'W', {0x2a, 0x2e, 0x30, kTicks});  // obj_wait_ready
  r.s.lda(kCopy).staDp(0x32).jml(b80::kFarReturn);
  r.rtl(0x88848c, 'I', {0x2a});
  r.rtl(0x80b64d, 'Z', {0x2a});                             // obj_reset_fields
  r.rtl(0x888798, 'N', {kA});                               // obj_set_anim
  r.rtl(0x85c72b, 'P', {kA, kTicks});                       // vid_obj_palette_assign_self
  fx_endOnCall(r, 0x888b1c, 'G', 0);                        // obj_end_if_done
  r.rtl(0x80f5a9, 'M', {0x2a, kTicks});                     // obj_link_word_mark
  r.farEnd(0x888ace, 'U', {kA, 0x2e, word(0x0102), kTicks});  // script_run_until
  LaunchRun::logItems(r.at(0x80f297), 'E', {0x2a, kTicks});   // obj_remove_and_exit
  gm_done(r.s);
}

}  // namespace

// From either entry: the list and its bank, the sound, the copy made in the fighter with
// less vitality (player 2's on a tie), set up with the list's first word as stored, ten
// blinks of $FB for 2 frames and $FC for 4, then the link marked, $FB for good, the list
// run twice at 3 frames a word with the id $0100 taken between the runs, and the removal.
// The loser's entry waits 4 frames, clears the losing side and takes id $0025; the other
// clears the word $3A64 and keeps its id.
TEST(CaptionSequence, BlinksTheCaptionThenPlaysItsList) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    bool loser;
    uint16_t v1, v2;
  } cases[] = {
      {"loser's entry, player 1 lower", true, 0x0010, 0x0020},
      {"caption entry, a tie", false, 0x0030, 0x0030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80b366, 0x80b384}, {0x80b3a4, 0x80b437}});
    captionStubs(r);
    r.set(kVit1, c.v1), r.set(kVit2, c.v2), r.set(kFlag, 0x0001);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x2a2a).staDp(0x2a);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(c.loser ? 0x80b366 : 0x80b3a4);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t};
    uint16_t list = c.loser ? 0xb45e : 0xb438, id = c.loser ? 0x0025 : 0x0001;
    if (c.loser) {
      t += 4;
      want.insert(want.end(), {'K', t});
    }
    uint16_t side = c.v1 < c.v2 ? 0 : 2;
    want.insert(want.end(), {'S', (uint16_t)(c.loser ? 0x0015 : 0x0010), c.loser ? (uint16_t)1 : (uint16_t)0, t,
                             'W', side, list, 0x0080, t, 'I', kCopy, 'Z', kCopy, 'N', kFirstWord});
    for (int k = 0; k < 10; k++) {
      want.insert(want.end(), {'P', 0x00fb, t});
      want.insert(want.end(), {'P', 0x00fc, (uint16_t)(t + 2)});
      t += 6;
    }
    want.insert(want.end(), {'M', kCopy, t, 'P', 0x00fb, t, 'U', 3, list, id, t, 'U', 3, list, 0x0100, t, 'E', kCopy, t});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | kEndChecks), (uint16_t)(0 - 20));  // twenty checks
  }
}

// A caption removed during the blinks ends the sequence at the check after the sleep.
TEST(CaptionSequence, EndsWhenTheCaptionIsRemovedDuringTheBlinks) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint16_t at : {3, 4}) {
    SCOPED_TRACE(at);
    LaunchRun r({{0x80b3a4, 0x80b437}});
    captionStubs(r);
    r.set(kVit1, 0x0030), r.set(kVit2, 0x0010), r.set(kEndChecks, at);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80b3a4);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t, 'S', 0x0010, 0, t, 'W', 2, 0xb438, 0x0080, t, 'I', kCopy, 'Z', kCopy,
                                  'N', kFirstWord, 'P', 0x00fb, t, 'P', 0x00fc, (uint16_t)(t + 2), 'P', 0x00fb,
                                  (uint16_t)(t + 6)};
    if (at == 4) want.insert(want.end(), {'P', 0x00fc, (uint16_t)(t + 8)});
    want.insert(want.end(), {'G', (uint16_t)(t + (at == 3 ? 8 : 12))});
    EXPECT_EQ(log, want);
  }
}

namespace {

void blinkImmediates(LaunchRun& r) { r.imms(0x80b683, 0x80b6c0, {0x0016, 0x0071, 20, 8, 0x8000}); }

}  // namespace

// The row blink: id $0016, the sound, then a draw of the row every 8 frames with the
// counter 20 down to 1 in dp $80, then the final form (bit 15) and the end; a vitality at 0
// at a tick goes to the final form at once; game state 1 ends the process before the sound.
TEST(PanelRowBlink, DrawsTheRowTwentyTimesThenItsFinalForm) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t row, state, v1, v2, dropAt;  // dropAt: the frame at which player 2's vitality becomes 0
  } cases[] = {
      {"both fighters up", 0x0001, 0, 0x0040, 0x0050, 0},
      {"player 1 at 0 from the start", 0x0002, 0, 0x0000, 0x0050, 0},
      {"player 2 falls to 0 after two draws", 0x0003, 0, 0x0040, 0x0050, 20},
      {"game state 1", 0x0001, 1, 0x0040, 0x0050, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80b683, 0x80b6bf}});
    blinkImmediates(r);
    Asm& ex = r.at(0x85aa3e);  // proc_exit_if_state
    ex.ldaAbs(kState).op16(0xc9, 1).branch(0xd0, "stateOk").op(0x68).sep(0x20).op(0x68).rep(0x20);
    LaunchRun::logItems(ex, 'Q', {kTicks});
    gm_done(ex);
    ex.label("stateOk").op(0x6b);
    r.rtl(0x84fe2a, 'S', {kA, kTicks});            // snd_request
    r.rtl(0x87e98d, 'D', {kA, 0x80, kTicks});      // match_panel_draw_row
    r.set(kState, c.state), r.set(kVit1, c.v1), r.set(kVit2, c.v2);
    Asm& p = r.s;
    p.label("P");
    if (c.dropAt) fx_spawn(p, "W");
    fx_finisher(p, 170);
    p.lda(c.row).staDp(0x36);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(0x80b683);
    if (c.dropAt) {
      p.label("W").lda(c.dropAt).jsl(b80::kSleep).stzAbs(kVit2).jml(b80::kExit);
    }
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t};
    if (c.state == 1) {
      want.insert(want.end(), {'Q', t});
    } else {
      want.insert(want.end(), {'S', 0x0071, t});
      uint16_t n = 20;
      int k = 1;
      for (; n > 0; k++) {
        uint16_t at = (uint16_t)(t + 8 * k);
        if (c.v1 == 0 || (c.dropAt && 8 * k >= c.dropAt)) break;
        want.insert(want.end(), {'D', c.row, n, at});
        n--;
      }
      want.insert(want.end(), {'D', (uint16_t)(c.row | 0x8000), n, (uint16_t)(t + 8 * (n ? k : 20))});
      want.insert(want.end(), {'F', (uint16_t)(t + 170), 0});
      EXPECT_EQ(m.word(0x7e0102), 0x0016);
    }
    EXPECT_EQ(log, want);
  }
}
