// The air hit watch of bank $82 far-called on its own: the script timer and script started,
// one pass per sleep; on a zero command word a hit test when the level is above the
// partner's word $AC by the sign of the difference, and the countdown into the landing
// loop past the zero word; the landing test on every pass that does not end otherwise.
// The script timer's stand-in moves the object and steps past nonzero words.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint16_t kGround = 0x0080, kPartner = 0x0300, kScript = 0x3480, kSleepLen = 2;
constexpr uint16_t kParam = 0x000a, kTimer = 0x0012, kScriptNo = 0x002e;

}  // namespace

TEST(AirHitWatch, HitTestsOnTheZeroWordLandingAndTheCountdown) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t lead, frames, level, ac, y, speed, accel;  // lead: nonzero words before the zero word
    int hitAt;                                          // the hit test that hits (0: none)
  } cases[] = {
      {"rising from below the ground: flies until it comes down", 40, 9, 9, 1, kGround + 0x10, 0xfffc, 1, 0},
      {"on the ground, not moving: lands on the first pass", 40, 9, 9, 1, kGround, 0, 0, 0},
      {"a hit in the second test", 1, 5, 9, 8, kGround, 0xfff0, 1, 2},
      {"level equal: no test, the countdown into the landing loop", 1, 3, 8, 8, kGround, 0xfff0, 1, 0},
      {"level $8000 over 1 by the sign: tested", 0, 2, 0x8000, 1, kGround, 0xfff0, 1, 0},
      {"level below: no test", 0, 2, 2, 8, kGround, 0xfff0, 1, 0},
      {"lands while watching", 0, 30, 9, 8, kGround, 0xfffe, 1, 0},
      {"a hit in the first test", 0, 1, 0x0100, 0xff00, kGround, 0xfff0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x82cc80, 0x82ccf9}});
    r.imm(0x82cc9f, kSleepLen);
    std::vector<uint16_t> w(c.lead, 0x1111);
    w.push_back(0);
    for (int k = 0; k < 40; k++) w.push_back((uint16_t)(0x0200 + k));
    for (size_t k = 0; k < w.size(); k++) r.set((uint16_t)(kScript + 2 * k), w[k]);
    r.rtl(0x888c01, 'M', {kA});
    r.flight(kScript);
    r.carryOn(0x84e5d4, 'B', 0, {kA, 0x80, kTicks});
    r.count(0, (uint16_t)c.hitAt);
    r.farEnd(0x82ce62, 'L', {0x2e, 0x8c, 0x8e, 0x90, kTicks});  // obj_launch_loop
    r.set(kPartner + 0xac, c.ac);
    r.set(kSpeedY + kObj + 2, 0x0005);  // the neighbouring words are not the object's
    r.set(kPosY + kObj + 2, 0x7000);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68).lda(kGround).staDp(0x7a);
    p.lda(c.speed).op16(0x8d, kSpeedY + kObj).lda(c.y).op16(0x8d, kPosY + kObj);
    p.lda(kParam).staDp(0x0a).lda(c.frames).staDp(0x0e).lda(kTimer).staDp(0x12).lda(c.accel).staDp(0x16);
    p.lda(c.level).staDp(0x1a).lda(kScriptNo).staDp(0x2e);
    p.lda(0x8c8c).staDp(0x8c).staDp(0x8e).lda(0x0055).staDp(0x90);
    LaunchRun::logItems(p, 'S', {kTicks});
    p.lda(0x4444).far(0x82cc80);
    gm_logCarry(p);
    LaunchRun::logItems(p, 'E', {0x80, 0x84, 0x36, 0x2e, 0x8c, own(kAccel), own(kSpeedY), own(kPosY), kTicks});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model.
    uint16_t t = log[1], y = c.y, speed = c.speed, accel = c.accel, dp80 = c.frames, dp8c = 0x8c8c;
    size_t at = 0;
    std::vector<uint16_t> want = {'S', t, 'M', kTimer, 'A', kScriptNo};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    bool hit = false;
    int tests = 0;
    for (;;) {
      t += kSleepLen;
      add({'K', t});
      speed += accel, y += speed;
      if (w[at]) at++;
      if (!w[at]) {
        if ((int16_t)(c.level - c.ac) > 0) {
          add({'B', kParam, dp80, t});
          if (++tests == c.hitAt) {
            hit = true;
            break;
          }
        }
        if (--dp80 == 0) {
          at++, dp8c = 0;
          add({'L', (uint16_t)(kScript + 2 * at), 0, 0, 0x55, t});
          break;
        }
      }
      if ((int16_t)speed < 0 || (int16_t)(y - kGround) < 0) continue;
      add({'h', 'G'});
      speed = accel = 0, y = kGround;
      break;
    }
    add({(uint16_t)hit, 'E', dp80, c.level, kParam, (uint16_t)(kScript + 2 * at), dp8c, accel, speed, y, t});
    EXPECT_EQ(log, want);
  }
}
