// The hit windows of bank $84 in a process of the kernel: the reset, the script selection
// (skipped by script_hit_window_b and by a script number with bit 15 set), the script run
// with the wait and argument words, then one hit test per pass with a sleep after each
// miss, until a hit (carry set, the object marked) or the passes run out (carry clear).
#include <gtest/gtest.h>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kWindow = 0x84e537, kWindowB = 0x84e509, kWindowC = 0x84e515;
constexpr uint16_t kSleepLen = 3, kMarker = 0x0d0d, kMark = 0x5468;
constexpr uint16_t kWait = 0x0a0a, kArg = 0x0e0e, kParam = 0x0036;

}  // namespace

TEST(HitWindows, ScriptThenOneTestPerPassUntilAHitOrThePassesRunOut) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t script, passes, hitAt;  // hitAt: the pass that hits (0: none)
  } cases[] = {
      {"window, hit in the first pass", kWindow, 0x0021, 5, 1},
      {"window, hit in the third pass", kWindow, 0x0021, 5, 3},
      {"window, one pass without a hit", kWindow, 0x0021, 1, 0},
      {"window, passes run out", kWindow, 0x0022, 3, 0},
      {"window, 0 passes wrap: still watching after the third", kWindow, 0x0022, 0, 4},
      {"window, bit 15 keeps the list", kWindow, 0x8123, 2, 0},
      {"window b never selects", kWindowB, 0x0021, 2, 2},
      {"window c swaps the priorities", kWindowC, 0x0024, 2, 0},
      {"window c, bit 15", kWindowC, 0x8024, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84e509, 0x84e524}, {0x84e537, 0x84e57a}});
    r.imm(0x84e55e, kSleepLen);
    r.imm(0x84e570, kMarker);
    r.rtl(0x82d1b1, 'R');
    r.rtl(0x868cc4, 'P');
    r.rtl(0x8895a0, 'S', {kA});
    LaunchRun::logItems(r.at(0x888aad).staDp(0x78), 'r', {kA, kX, kTicks});  // script_run_arg78
    r.s.jml(b80::kFarReturn);
    r.carryOn(0x84e5d4, 'T', 0, {kA, 0x36, 0x32, 0x78, kTicks});
    r.count(0, c.hitAt);
    r.set(kMark + kObj, 0x1111);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62);
    p.lda(kWait).staDp(0x0a).lda(kArg).staDp(0x0e).lda(c.script).staDp(0x2e);
    p.lda(c.passes).staDp(0x32).lda(kParam).staDp(0x36).lda(0x0078).staDp(0x78);
    p.far(c.entry);
    gm_logCarry(p);
    LaunchRun::logItems(p, 'E', {0x32, 0x36, kTicks});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();

    // The model: reset, (swap), (select), run, then the passes.
    std::vector<uint16_t> want = {'R'};
    if (c.entry == kWindowC) want.push_back('P');
    if (c.entry != kWindowB && !(c.script & 0x8000)) want.insert(want.end(), {'S', c.script});
    ASSERT_GT(log.size(), want.size() + 4);
    uint16_t t0 = log[want.size() + 3];  // the tick of the script run
    want.insert(want.end(), {'r', kArg, kWait, t0});
    uint16_t left = c.passes, t = t0;
    int pass = 1;
    bool hit = false;
    for (;; pass++) {
      want.insert(want.end(), {'T', kParam, kParam, left, kArg, t});
      if (pass == c.hitAt) {
        hit = true;
        break;
      }
      t += kSleepLen;
      if (--left == 0) break;
    }
    want.insert(want.end(), {(uint16_t)hit, 'E', left, kParam, t});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kMark + kObj)), hit ? kMarker : 0x1111);
  }
}
