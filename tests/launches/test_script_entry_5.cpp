// Script entry 5 of bank $84 in a kernel process: the grounded reset with its argument,
// the frame stamp, the first script run to its end, the copy object made with the link
// mark cleared and initialised (also when no copy is made), the sound, the copy's task
// spawned, the wait, and the second script played backwards, whose far return ends the
// entry with the hardware stack as it was.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kEntry5 = 0x84d065;
constexpr uint16_t kCopy = 0x0014, kKept = 0x3232, kWait = 5;

}  // namespace

TEST(ScriptEntry5, RunsResetsCopiesSpawnsWaitsAndPlaysBackwards) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t side;
    bool copies;  // obj_child_copy_pair_ac makes the copy
  } cases[] = {
      {"first slot, copy made", 0, true},
      {"second slot, copy made", kObj, true},
      {"no copy: dp $32 as it was", kObj, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84d065, 0x84d0b6}});
    r.imms(0x84d065, 0x84d0b7, {0x0d66, 0x0d6d, 0x0d74, 0x0d7b, 0x0d96, 0x0d9d, 0x0088, kWait, 0x0dae, 0x0db1});
    r.rtl(0x82d1af, 'R', {kA});
    r.rtl(0x85c83e, 'M', {kA, 0x2a});
    r.rtl(0x889576, 'S', {kA});
    r.farEnd(0x888ab0, 'U', {kA, kTicks});
    LaunchRun::logItems(r.at(0x80f5db), 'C', {word(0x1a22), 0x2a});  // obj_child_copy_pair_ac
    if (c.copies) r.s.lda(kCopy).staDp(0x32).op(0x38).op(0x6b);
    else r.s.op(0x18).op(0x6b);
    r.rtl(0x888495, 'I', {kX});
    r.rtl(0x84fe2a, 'Q', {kA});
    r.rtl(0x80f482, 'N', {kA, kX, 0x32});
    r.farEnd(0x888b40, 'V', {kA, kX, kTicks});  // script_run_from
    r.set(0x1a22, 0x1a1a);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'P', {kTicks});
    p.lda(c.side).staDp(0x2a).lda(kOther).staDp(0x62).lda(kKept).staDp(0x32);
    p.op(0x3b).staDp(0x0a);  // TSC: the hardware stack before the far call
    p.far(kEntry5);
    p.op(0x3b).op(0x38).op8(0xe5, 0x0a).staDp(0x0a);  // TSC, SEC, SBC $0A: 0 when balanced
    LaunchRun::logItems(p, 'E', {0x2a, 0x32, 0x0a, kTicks});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_GT(m.translated, 30u);
    const uint16_t t = log[1], copy = c.copies ? kCopy : kKept, end = (uint16_t)(t + kWait);
    EXPECT_EQ(log, (std::vector<uint16_t>{'P', t, 'R', 0x0d66, 'M', 0x0d6d, c.side, 'S', 0x0d74, 'U', 0x0d7b, t,
                                          'C', 0, c.side, 'I', copy, 'Q', 0x0d96, 'N', 0x0d9d, 0x0088, copy,
                                          'V', 0x0db1, 0x0dae, end, 'E', c.side, copy, 0, end}));
  }
}
