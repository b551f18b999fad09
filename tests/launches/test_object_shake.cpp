// The object shake of bank $84 in a kernel process: out by the displacement in x and y,
// a number of sleeps, back, sleeps again, as many times as the count says, with the
// partner's handshake word checked after every sleep; a changed word ends the far call at
// once, wherever the object is. Counts are decremented before their zero test.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint16_t kPartner = 0x0300, kSame = 0x0d28, kChanged = 0x0d29, kX0 = 0x0100, kY0 = 0x0080;

}  // namespace

TEST(ObjectShake, OutAndBackWithSleepsUntilTheCountEndsOrTheHandshakeChanges) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t disp, shakes, outSleeps, outLen, backSleeps, backLen;
    int changeAt;  // the check that sees a changed word (0: none)
  } cases[] = {
      {"two shakes to the end", 3, 2, 2, 1, 3, 2, 0},
      {"one shake, one sleep each", 0x0010, 1, 1, 3, 1, 1, 0},
      {"changed in an out half", 5, 3, 2, 1, 2, 1, 3},
      {"changed in a back half", 5, 3, 2, 1, 3, 2, 5},
      {"changed at the first check", 7, 2, 2, 1, 2, 1, 1},
      {"negative displacement", 0xfffe, 2, 1, 2, 2, 1, 0},
      {"0 sleeps wrap: still out at the sixth check", 4, 1, 0, 1, 1, 1, 6},
      {"0 shakes wrap: a third shake", 2, 0, 1, 1, 1, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84cff9, 0x84d064}});
    r.imms(0x84cff9, 0x84d062, {c.disp, c.shakes, c.outSleeps, c.outLen, kSame, c.backSleeps, c.backLen, kSame});
    // proc_partner_word: the word kChanged on the counted call, else kSame.
    LaunchRun::logItems(r.at(0x85bd66), 'W', {own(kPosX), own(kPosY), kTicks});
    r.s.op16(0xce, kCount).branch(0xd0, "same").lda(kChanged).op(0x6b);
    r.s.label("same").lda(kSame).op(0x6b);
    r.count(0, (uint16_t)c.changeAt);
    r.set(kPosX + kObj, kX0), r.set(kPosY + kObj, kY0);
    r.set(kSavedX + kObj, 0x5a5a), r.set(kSavedY + kObj, 0x6b6b);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kPartner).staDp(0x68);
    p.op(0x3b);  // TSC
    LaunchRun::logItems(p, 'S', {kA, kTicks});
    p.lda(0x4444).far(0x84cff9);
    LaunchRun::logItems(p, 'E', {kA, own(kPosX), own(kPosY), own(kSavedX), own(kSavedY), kTicks});
    p.op(0x3b);  // the hardware stack as it was
    LaunchRun::logItems(p, 's', {kA});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model.
    uint16_t sp = log[1], t = log[2], x = kX0, y = kY0, a = 0;
    std::vector<uint16_t> want = {'S', sp, t};
    int checks = 0;
    auto half = [&](uint16_t sleeps, uint16_t len) {
      uint16_t left = sleeps;
      do {
        t += len;
        want.insert(want.end(), {'W', x, y, t});
        a = ++checks == c.changeAt ? kChanged : kSame;
        if (a != kSame) return true;
      } while (--left);
      return false;
    };
    uint16_t shakes = c.shakes;
    do {
      x += c.disp, y += c.disp;
      if (half(c.outSleeps, c.outLen)) break;
      x -= c.disp, y -= c.disp;
      if (half(c.backSleeps, c.backLen)) break;
    } while (--shakes);
    want.insert(want.end(), {'E', a, x, y, 0x5a5a, 0x6b6b, t, 's', sp});
    EXPECT_EQ(log, want);
  }
}
