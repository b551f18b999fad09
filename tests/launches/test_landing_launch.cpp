// Two bodies of bank $84 reached from cartridge data: the landing launch script (the
// object put on the ground, one command, two sounds, a unique process, its argument word,
// the hit registration, the count and the flags, then the launch that keeps the script,
// with its four inputs, and the action-script tail) and the move-and-watch task (the speed
// by facing, the watcher, the argument word, the motion cleared and the removal).
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

TEST(LandingLaunch, GroundsRegistersTheHitAndLaunchesKeepingTheScript) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint16_t side : {(uint16_t)0, kObj}) {
    SCOPED_TRACE(side);
    LaunchRun r({{0x84cae6, 0x84cb39}});
    r.imms(0x84cae6, 0x84cb3a, {0x0aeb, 0x0af6, 0x0b01, 0x0b08, 0x0b0d, 0x0b1c, 0x0b1f, 0x0b22, 0x0b27});
    r.rtl(0x85c34f, 'G', {0x2a});
    r.rtl(0x88872f, 'A', {kA});
    r.rtl(0x8887dd, 'X');
    r.rtl(0x86fabf, 'Q', {kA});
    r.rtl(0x86fcd9, 'q');
    r.rtl(0x80b31b, 'u', {kA});
    LaunchRun::logItems(r.at(0x85c179), 'H', {kA, 0x78, 0x32});  // obj_hit_check: dp $22 = the side
    r.s.lda(side ? 1 : 0).staDp(0x22).op(0x6b);
    r.rtl(0x81a7ad, 'c', {0x22});
    r.rtl(0x85be2c, 'e');
    r.farEnd(0x82cde7, 'K', {kA, kX, kY, 0x12, 0x16, 0x78, kTicks});
    LaunchRun::logItems(r.at(0x81aac9), 'Z', {0x32, 0x78});  // script_effect_repeat_finish
    gm_done(r.s);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'P', {kTicks});
    p.lda(side).staDp(0x2a).lda(kOther).staDp(0x62).lda(0x0088).staDp(0x7a).lda(0x3232).staDp(0x32);
    p.jml(0x84cae6);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    const uint16_t t = log[1];
    EXPECT_EQ(log, (std::vector<uint16_t>{'P', t, 'G', side, 'A', 0x0aeb, 'X', 'Q', 0x0af6, 'q', 'u', 0x0b01,
                                          'H', 0x0b0d, 0x0b08, 0x3232, 'c', (uint16_t)(side ? 1 : 0), 'e',
                                          'K', 0x0b27, 0x0b1c, 0x0b1f, 0x0b22, 0x0b27, 0x0b08, t,
                                          'Z', 0x3232, 0x0b08}));
  }
}

TEST(MoveWatchTask, SetsTheSpeedWatchesThenStopsAndRemovesTheObject) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x84cc25, 0x84cc48}});
  r.imms(0x84cc25, 0x84cc49, {0x0c26, 0x0c29, 0x0c30});
  r.rtl(0x80f39e, 'F', {kA, kX, 0x2a});
  r.farEnd(0x80f21e, 'W', {kA, 0x2a, 0xb0});  // obj_task_watch
  r.rtl(0x80f3fa, 'a');
  r.rtl(0x80ff16, 'z', {0x2a});
  LaunchRun::logItems(r.at(0x80f297), 'X', {0x2a});  // obj_remove_and_exit
  gm_done(r.s);
  Asm& p = r.s;
  p.label("P");
  // P's object stamp, set here and logged by the watch's stand-in: the task leaves it alone.
  r.claim(0x7e0100 + 0xb0, 2, "proc_dp_object_stamp of P's block $0100", gm::Use::kGame);
  p.lda(kObj).staDp(0x2a).lda(0x0b0b).staDp(0xb0);
  p.jml(0x84cc25);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'F', 0x0c29, 0x0c26, kObj, 'W', 0x0c30, kObj, 0x0b0b, 'a', 'z', kObj,
                                            'X', kObj}));
}
