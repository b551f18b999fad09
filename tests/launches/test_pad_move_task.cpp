// The pad-move task of bank $84 in a kernel process: the restart of the given process,
// its pad pointer taken over, then pass after pass the second object moved by the four
// direction bits (Up before Down, Left before Right) with their clamps and repeat delays,
// until a second process changes the partner's handshake word; the task then writes its
// own value there and exits.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kTask = 0x84cf0a;
constexpr uint16_t kTarget = 0x0700, kPartner = 0x0800, kPad = 0x3470, kCamY = 0x36a1, kCamX = 0x36aa;
constexpr uint16_t kWaiting = 0x0077, kExitWord = 0x0e0e;
constexpr uint16_t kUpStep = 6, kDownStep = 5, kLeftStep = 7, kRightStep = 9;
constexpr uint16_t kUpDelay = 2, kDownDelay = 3, kLeftDelay = 1, kRightDelay = 0, kAdd = 0x0040, kSub = 0x0020;

struct Case {
  const char* what;
  uint16_t pad, delay;
  int changeAfter;  // ticks after the start at which the word changes (-1: changed already)
  uint16_t x, y, camX, camY, ground;
};

}  // namespace

TEST(PadMoveTask, MovesTheSecondObjectByThePadUntilTheHandshakeChanges) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"up and left held, clamped", 0x0a00, 0, 5, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
      {"down and right held, clamped", 0x0500, 1, 6, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
      {"all four: only up and left", 0x0f00, 2, 6, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
      {"nothing held: read each pass", 0x00ff, 0, 5, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
      {"right near the top: the carries", 0x0100, 0, 5, 0xfffa, 0x0060, 0xffe0, 0x0050, 0x0070},
      {"a negative delay: read after one sleep", 0x0400, 0x8001, 4, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
      {"changed before the first check", 0x0a00, 0, -1, 0x0100, 0x0060, 0x00f0, 0x0050, 0x0070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84cf0a, 0x84cff5}});
    r.imms(0x84cf0a, 0x84cff9, {0x1234, 0x0085, c.delay, kWaiting, 1, kUpDelay, kUpStep, kDownDelay, kDownStep,
                                kLeftDelay, kLeftStep, kRightDelay, kRightStep, kAdd, kSub, kExitWord});
    r.rtl(0x85e631, 'W');
    r.rtl(0x85c6cc, 'S', {kA, kX, 0x0a});                // proc_set_start
    r.at(0x85bd66).op8(0xa6, 0x68).op16(0xbd, 0x0078).op(0x6b);  // proc_partner_word
    LaunchRun::logItems(r.at(0x8686e1), 'm', {kTicks, other(kPosX), other(kPosY), 0x12});  // obj_param_masked
    r.s.op8(0xb2, 0x5a).op(0x6b);                        // LDA ($5A)
    r.set(kTarget + 0x5a, kPad), r.set(kPad, c.pad);
    r.set(kPartner + 0x78, c.changeAfter < 0 ? 0x0001 : kWaiting), r.set(kPartner + 0x7a, c.ground);
    r.set(kCamX, c.camX), r.set(kCamY, c.camY);
    r.set(kPosX + kOther, c.x), r.set(kPosY + kOther, c.y);
    Asm& p = r.s;
    // Q changes the handshake word, then ends the run a little later.
    p.label("Q");
    if (c.changeAfter > 0) p.lda((uint16_t)c.changeAfter).jsl(b80::kSleep);
    if (c.changeAfter >= 0) p.lda(0x0001).op16(0x8d, kPartner + 0x78);
    p.lda(0x0004).jsl(b80::kSleep);
    p.op16(0xee, b80::kDone);
    p.label("Qloop").lda(0x0100).jsl(b80::kSleep).branch(0x80, "Qloop");
    p.label("P");
    LaunchRun::logItems(p, 'T', {kTicks});
    gm_spawn(p, 0x0002, "Q");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68).lda(kTarget).staDp(0x32);
    p.jml(kTask);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model.
    uint16_t t = log[1], x = c.x, y = c.y, d12 = c.delay;
    std::vector<uint16_t> want = {'T', t, 'W', 'S', 0x1234, 0x0085, kTarget};
    auto call = [&]() { want.insert(want.end(), {'m', t, x, y, d12}); };
    const long changeAt = c.changeAfter < 0 ? -1 : (long)t + c.changeAfter;
    for (;;) {
      if (changeAt < 0 || (long)t > changeAt) break;
      t += 1;
      if (!(--d12 & 0x8000)) continue;
      call();
      if (c.pad & 0x0800) {
        d12 = kUpDelay, y -= kUpStep;
        if ((int16_t)(y - c.camY) < 0) y = c.camY;
      } else {
        call();
        if (c.pad & 0x0400) {
          d12 = kDownDelay, y += kDownStep;
          if ((int16_t)(y - c.ground) >= 0) y = c.ground;
        }
      }
      call();
      if (c.pad & 0x0200) {
        d12 = kLeftDelay, x -= kLeftStep;
        if ((int16_t)(x - c.camX) < 0) x = c.camX;
        continue;
      }
      call();
      if (!(c.pad & 0x0100)) continue;
      d12 = kRightDelay;
      uint32_t sum = (uint32_t)x + kRightStep;
      x = (uint16_t)sum;
      uint32_t lim = (uint32_t)c.camX + kAdd + (sum >> 16);
      uint16_t limit = (uint16_t)((uint16_t)lim - kSub - (1 - (lim >> 16)));
      if ((int16_t)(limit - x) < 0) x = limit;
    }
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kPartner + 0x78)), kExitWord);
    EXPECT_EQ(m.word(0x7e0000 | (kPosX + kOther)), x);
    EXPECT_EQ(m.word(0x7e0000 | (kPosY + kOther)), y);
    EXPECT_EQ(m.word(0x7e005a + 0x0100), kPad) << "dp $5A of the task";
  }
}
