// Two process bodies of bank $84 that watch the partner's handshake word: the follow-up
// task (its object launched by its facing, flown by the task watcher to the hit, put on
// the second object and moved, a further process spawned with the spawner's block when
// the partner's word holds the value, then the closing script and the removal) and the
// partner wait (the halt, the timed script, its own word set, and sleeps until the
// partner's word changes).
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint16_t kPartner = 0x0800, kSpawner = 0x0600, kFollowSleep = 3;

}  // namespace

TEST(FollowupTask, FliesToTheHitMovesOntoTheSecondObjectAndSpawnsOnTheHandshake) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t handshake;  // the partner's dp $78
    uint16_t side;       // dp $2A
  } cases[] = {
      {"handshake value: a further process", 0x0e99, kObj},
      {"another value: no process, dp $32 kept", 0x0e98, kObj},
      {"first slot, no process", 0x0000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool spawns = c.handshake == 0x0e99;
    LaunchRun r({{0x84ce5b, 0x84cee7}});
    // The further process: logs its words, then ends the run.
    const uint16_t child = (uint16_t)r.s.pc;
    r.s.label("Child");
    LaunchRun::logItems(r.s, 'c', {0x02, 0x32, 0x62, 0x68, kTicks});  // dp $02: its id
    gm_done(r.s);
    r.imms(0x84ce5b, 0x84cee8, {0x0e5c, 0x0e5f, 0x0e66, kFollowSleep, 0x0e8b, 0x0e8e, 0x0e99, 0x0007, child,
                                0x0088, 0x0eb9, 0x0ebc, 0x0ec9, 0x0ed0, 0x0ed7});
    r.rtl(0x80f39e, 'F', {kA, kX});
    r.farEnd(0x80f21e, 'W', {kA, kTicks});  // obj_task_watch: the hit
    r.rtl(0x80f3fa, 'a', {kTicks});
    r.rtl(0x80ff16, 'z');
    r.rtl(0x85c86f, 'o');
    r.rtl(0x888d49, 'f');
    r.rtl(0x85c22a, 'V', {kX, kY});
    r.at(0x85bd66).op8(0xa6, 0x68).op16(0xbd, 0x0078).op(0x6b);  // proc_partner_word
    r.rtl(0x889597, 'T', {kA, kX});
    r.rtl(0x888733, 'k');
    r.rtl(0x85c72d, 'L', {kA, kX});
    r.rtl(0x809ac2, 'n', {kA});
    r.farEnd(0x888ab0, 'U', {kA});
    LaunchRun::logItems(r.at(0x80f297), 'X', {0x2a, 0x32});  // obj_remove_and_exit
    if (!spawns) r.s.op16(0xee, b80::kDone);
    r.s.jml(b80::kExit);
    // The partner's handshake word, which the stand-in of proc_partner_word reads.
    r.claim(0x7e0000 + kPartner + 0x78, 2, "proc_dp_signal of the partner's block $0800", gm::Use::kGame);
    r.set(kPartner + 0x78, c.handshake);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'P', {kTicks});
    p.lda(c.side).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68);
    p.lda(0x3232).staDp(0x32).lda(kSpawner).staDp(0x98);
    p.jml(0x84ce5b);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    const uint16_t t = log[1], d32 = spawns ? kSpawner : 0x3232;
    std::vector<uint16_t> want = {'P', t, 'F', 0x0e5f, 0x0e5c, 'W', 0x0e66, t, 'a', (uint16_t)(t + kFollowSleep),
                                  'z', 'o', 'f', 'V', 0x0e8b, 0x0e8e, 'T', 0x0ebc, 0x0eb9, 'k',
                                  'L', 0x0ec9, c.side, 'n', 0x0ed0, 'U', 0x0ed7, 'X', c.side, d32};
    if (spawns) want.insert(want.end(), {'c', 0x0007, kSpawner, kOther, kPartner, (uint16_t)(t + kFollowSleep)});
    EXPECT_EQ(log, want);
  }
}

TEST(PartnerWait, HaltsSetsItsWordAndSleepsUntilThePartnersWordChanges) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kWaitWord = 0x0f02, kSleep = 2;
  struct Case {
    const char* what;
    int changeAfter;  // ticks after the start at which the partner's word changes (-1: differs already)
  } cases[] = {
      {"differs at the start: one sleep", -1},
      {"changes during the first sleep", 1},
      {"changes after three sleeps", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84cee8, 0x84cf09}});
    r.imms(0x84cee8, 0x84cf0a, {0x0ef1, kSleep, kWaitWord});
    r.rtl(0x868642, 'h', {kTicks});
    LaunchRun::logItems(r.at(0x8896a3), 'T', {});  // script_start_timed_by_type: sets dp $78
    r.s.lda(0x7777).staDp(0x78).op(0x6b);
    LaunchRun::logItems(r.at(0x82ba4b), 'Z', {0x78, kTicks});  // script_return_dispatch
    gm_done(r.s);
    std::vector<LaunchRun::Write> writes;
    if (c.changeAfter >= 0) writes.push_back({(uint16_t)c.changeAfter, kPartner + 0x78, 0x0001});
    r.writer(writes);
    r.set(kPartner + 0x78, c.changeAfter < 0 ? 0x0003 : kWaitWord);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'P', {kTicks});
    LaunchRun::spawnWriter(p);
    p.lda(kObj).staDp(0x2a).lda(kPartner).staDp(0x68);
    p.jml(0x84cee8);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    const uint16_t t0 = log[1];
    uint16_t t = t0;
    do t = (uint16_t)(t + kSleep);
    while (c.changeAfter >= 0 && (uint16_t)(t0 + c.changeAfter) >= t);
    EXPECT_EQ(log, (std::vector<uint16_t>{'P', t0, 'h', t0, 'T', 'Z', 0x0ef1, t}));
  }
}
