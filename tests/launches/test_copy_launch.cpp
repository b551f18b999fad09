// Script entry 3 of bank $84 and the task of its copy object, in kernel processes: the
// entry's reset, stamp, script, the copy made with the link mark cleared and set up, the
// hand-over words, the task spawned with its id, the script run and the far return; the
// task puts the copy on its source, flies it to the watcher's hit and then either runs the
// paused sequence and flies on until the copy leaves the camera band, or puts the copy on
// the second object for a last script.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kEntry3 = 0x84cc49, kTask = 0x84ccb5;
constexpr uint16_t kCopy = 0x0014, kBlock = 0x0600, kGround = 0x0088, kSortKey = 0x4650;

}  // namespace

TEST(CopyLaunch, EntryMakesTheCopyHandsItOverAndRunsItsScript) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint16_t side : {(uint16_t)0, kObj}) {
    SCOPED_TRACE(side);
    LaunchRun r({{0x84cc49, 0x84ccb4}});
    r.imms(0x84cc49, 0x84ccb5, {0x0c4c, 0x0c53, 0x0c5a, 0x0c6e, 0x0c7d, 0x0c84, 0x0088, 0x0c8f, 0x0c92, 0x0c9d, 0x0ca4});
    r.rtl(0x82d1af, 'R', {kA, 0x32});
    r.rtl(0x85c83e, 'M', {kA});
    r.rtl(0x8895a0, 'A', {kA});
    LaunchRun::logItems(r.at(0x80f6bd), 'C', {word(0x1a22)});  // obj_child_copy
    r.s.lda(kCopy).staDp(0x32).staDp(0x6c).op(0x38).op(0x6b);
    r.rtl(0x88848e, 'I', {kX});
    r.rtl(0x85c72d, 'L', {kA, kX});
    r.rtl(0x84fe2a, 'Q', {kA, 0x36, 0x38});
    LaunchRun::logItems(r.at(0x80f482), 'N', {kA, kX, 0x32});
    r.s.ldx(kBlock).op(0x6b);
    LaunchRun::logItems(r.at(0x85c80f), 'p', {kA, kX});
    r.s.op(0x48).ldaDp(0x2a).branch(0xf0, "first").op(0x68).op(0x8a).op(0x6b);
    r.s.label("first").op(0x68).op(0x6b);
    r.rtl(0x889576, 'S', {kA});
    r.farEnd(0x888ab0, 'U', {kA});
    r.set(0x1a22, 0x1a1a), r.set(kBlock + 2, 0x0202);
    Asm& p = r.s;
    p.label("P");
    p.lda(side).staDp(0x2a).lda(kOther).staDp(0x62).lda(kGround).staDp(0x7a).lda(0x3232).staDp(0x32);
    p.op(0x3b).staDp(0x0a);  // TSC: the hardware stack before the far call
    p.far(kEntry3);
    p.op(0x3b).op(0x38).op8(0xe5, 0x0a).staDp(0x0a);  // TSC, SEC, SBC $0A: 0 when balanced
    LaunchRun::logItems(p, 'E', {0x2a, 0x32, 0x0a});
    gm_done(p);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), (std::vector<uint16_t>{'R', 0x0c4c, 0, 'M', 0x0c53, 'A', 0x0c5a, 'C', 0, 'I', kCopy,
                                              'L', 0x0c6e, kCopy, 'Q', 0x0c7d, side, kGround,
                                              'N', 0x0c84, 0x0088, kCopy, 'p', 0x0c8f, 0x0c92, 'S', 0x0c9d,
                                              'U', 0x0ca4, 'E', side, kCopy, 0}));
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 2)), side ? 0x0c92 : 0x0c8f);
  }
}

TEST(CopyLaunch, TaskFliesTheCopyToTheHitThenOnOrOntoTheSecondObject) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t outcome;  // dp $4E after the watch
    uint16_t inBand;   // passes in the camera band after the sequence
  } cases[] = {
      {"plain hit: the sequence, then flies off", 0, 3},
      {"plain hit, out of the band at once", 0, 1},
      {"contact hit: onto the second object", 0x0004, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84ccb5, 0x84cd5d}});
    r.imms(0x84ccb5, 0x84cd5e, {0x4c4c, 0x0cd8, 0x0cdb, 0x0ce2, 0x0cff, 0x0d06, 0x0d09, 2, 0x0d35, 0x0d38,
                                0x0d3f, 0x0d42, 0x0d4d});
    r.rtl(0x80f39e, 'F', {kA, kX, 0x2a, 0x7a});
    LaunchRun::logItems(r.at(0x80f21e), 'W', {kA, kTicks});  // obj_task_watch: the hit's dp $4E
    r.s.ldaAbs(lr::kCount + 2).staDp(0x4e).jml(b80::kFarReturn);
    r.farEnd(0x85f4dd, 'P', {kA});
    r.rtl(0x8895a0, 'A', {kA});
    r.rtl(0x888c2b, 'K', {kTicks});
    LaunchRun::logItems(r.at(0x80f1b9), 'c', {});  // cam_edge_overlaps_box: set while in the band
    r.s.op16(0xce, lr::kCount).branch(0xf0, "miss").op(0x38).op(0x6b).label("miss").op(0x18).op(0x6b);
    r.count(0, c.inBand), r.count(1, c.outcome);
    r.rtl(0x80f3fa, 'a');
    r.rtl(0x80ff16, 'z');
    r.rtl(0x85c86f, 'o');
    r.rtl(0x888d49, 'f');
    r.rtl(0x85c22a, 'V', {kX, kY});
    r.rtl(0x889597, 'T', {kA, kX});
    r.rtl(0x888733, 'k');
    r.farEnd(0x888ab0, 'U', {kA});
    LaunchRun::logItems(r.at(0x80f297), 'X', {0x2a, 0x7a, kTicks});  // obj_remove_and_exit
    gm_done(r.s);
    r.set(kPosX + kObj, 0x0123), r.set(kPosY + kObj, 0x0045);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x36).lda(kCopy).staDp(0x32).lda(kGround).staDp(0x38).lda(kOther).staDp(0x62);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.jml(kTask);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t, 'F', 0x0cdb, 0x0cd8, kCopy, kGround, 'W', 0x0ce2, t};
    if (c.outcome == 0) {
      want.insert(want.end(), {'P', 0, 'A', 0x0cff, 'F', 0x0d09, 0x0d06, kCopy, kGround});
      for (uint16_t k = 0; k < c.inBand; k++) {
        t += 2;
        want.insert(want.end(), {'K', t, 'c'});
      }
    } else {
      want.insert(want.end(), {'a', 'z', 'o', 'f', 'V', 0x0d35, 0x0d38, 'T', 0x0d42, 0x0d3f, 'k', 'U', 0x0d4d});
    }
    want.insert(want.end(), {'X', kCopy, kGround, t});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kPosX + kCopy)), 0x0123);
    EXPECT_EQ(m.word(0x7e0000 | (kSavedX + kCopy)), 0x0123);
    EXPECT_EQ(m.word(0x7e0000 | (kPosY + kCopy)), 0x0045);
    EXPECT_EQ(m.word(0x7e0000 | (kSavedY + kCopy)), 0x0045);
    EXPECT_EQ(m.word(0x7e0000 | (kSortKey + kCopy)), 0x4c4c);
  }
}
