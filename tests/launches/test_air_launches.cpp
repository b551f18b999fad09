// The launches with sound of bank $82 and the air hit watch they far-call, in a kernel
// process with the landing loop and the finishing steps of the page: the watch's hit tests
// only while the script rests on a zero word and the level is above the partner's, its
// countdown into the landing loop, a landing that ends it; after a hit the pause of each
// head, the rest of the flight and the two-step or face-and-sound ending. The script
// timer's stand-in moves the object (acceleration into speed, speed into y), logs the
// script pointer and advances it past nonzero words: after the pause of the first two
// heads the script goes on one word further.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kHeadA = 0x82cabd, kHeadB = 0x82cae9, kHeadC = 0x82cb89;
constexpr uint16_t kGround = 0x0080, kPartner = 0x0300, kPartnerAc = 0x0008, kScript = 0x3480;
constexpr uint16_t kPause = 4, kHaltSleep = 3, kStep2 = 2, kStep1 = 5, kFaceSleep = 6, kMinPasses = 3;

std::vector<uint16_t> scriptWords() {
  std::vector<uint16_t> w = {0x1111, 0x2222, 0};
  for (int k = 3; k < 48; k++) w.push_back((uint16_t)(0x0100 + k));
  w.push_back(0);
  return w;
}

struct Case {
  const char* what;
  uint32_t entry;
  uint16_t frames, level;  // dp $0E and dp $1A of the watch
  int hitAt;               // the hit test that hits (0: none)
  bool flag;               // bit 0 of proc_dp_flags (the two-step ending)
};

struct Head {
  uint16_t dp78, sound, param, timer, script;
};

}  // namespace

TEST(AirLaunches, WatchPauseFlightAndEnding) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"c: a hit in the first test", kHeadC, 5, 0x0010, 1, true},
      {"c: level equal to the partner's: no test, lands", kHeadC, 30, kPartnerAc, 0, true},
      {"c: the watch runs out into the landing loop", kHeadC, 3, 0x0010, 0, true},
      {"c: level below the partner's, 0 frames wrap", kHeadC, 0, 0x0004, 0, true},
      {"a: a hit in the second test, two steps", kHeadA, 9, 0x0010, 2, true},
      {"a: no hit, flag clear: the decision exit", kHeadA, 30, 0x0010, 0, false},
      {"b: a hit in the first test, flag clear", kHeadB, 9, 0x0009, 1, false},
  };
  const std::vector<uint16_t> w = scriptWords();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x82cabd, 0x82cc03}, {0x82cc80, 0x82cde6}, {0x82ce62, 0x82cea5}});
    Head h;
    if (c.entry == kHeadC) {
      h = {0x0c9f, 0x0c91, 0x0c98, 0x0ca9, 0x0cae};
      r.imms(0x82cb89, 0x82cc04, {h.sound, h.param, h.dp78, c.frames, h.timer, h.script, 1, c.level, 0x0cce,
                                  kHaltSleep, 0x0ce1, 2});
    } else {
      if (c.entry == kHeadA) {
        h = {0x0abd, 0x0ac6, 0x0ad1, 0x0add, 0x0ae2};
        r.imms(0x82cabd, 0x82cae9, {h.dp78, h.sound, h.param, c.frames, h.timer, h.script});
      } else {
        h = {0x0be9, 0x0bf2, 0x0bfd, 0x0b09, 0x0b0e};
        r.imms(0x82cae9, 0x82cb13, {h.dp78, h.sound, h.param, c.frames, h.timer, h.script});
      }
      r.imms(0x82cb13, 0x82cb89, {1, c.level, 0x0b2a, 0x0b38, kPause, 0x0b68, 2});
    }
    r.imm(0x82cc9f, 1);
    r.imms(0x82ccfa, 0x82cd24, {0x0cfa, 0x0d03, 0x0d0a, kFaceSleep});
    r.imms(0x82cd89, 0x82cdd0, {0x0d89, 0x0d8e, 0x0d95, kStep2, kStep1});
    r.imm(0x82ce62, 1), r.imm(0x82ce89, kMinPasses);
    r.rtl(0x85c2bc, 'f');
    r.rtl(0x86fce4, '8');
    r.rtl(0x86fabf, 'Y', {kA});
    r.rtl(0x888c01, 'M', {kA});
    r.flight(kScript, {kTicks, 0x2e});
    r.carryOn(0x84e5d4, 'B', 0, {kA, 0x80, kTicks});
    r.count(0, (uint16_t)c.hitAt);
    r.farEnd(0x85bc2a, 'w', {kA});
    r.rtl(0x868cb3, 'P');
    r.rtl(0x84fe34, 'Q', {kA});
    r.carryOn(0x868dc3, 'F', 1);
    r.count(1, c.flag ? 1 : 0);
    r.rtl(0x868ca1, 'b');
    r.rtl(0x85c5e8, 'e');
    r.rtl(0x8887dd, 'X', {0x2e, kTicks});
    r.farEnd(0x81d703, 'D');
    for (size_t k = 0; k < w.size(); k++) r.set((uint16_t)(kScript + 2 * k), w[k]);
    r.set(kPartner + 0xac, kPartnerAc);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68).lda(kGround).staDp(0x7a);
    p.lda(0xfff8).op16(0x8d, kSpeedY + kObj).lda(kGround).op16(0x8d, kPosY + kObj);
    p.lda(0x8c8c).staDp(0x8c).lda(0x0055).staDp(0x90);
    LaunchRun::logItems(p, 'S', {kTicks});
    p.far(c.entry);
    LaunchRun::logItems(p, 'E', {0x78, 0x0a, 0x0e, 0xa4, 0x8c, 0x90, own(kAccel), kTicks});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model.
    uint16_t t = log[1], y = kGround, speed = 0xfff8, accel = 0, dp90 = 0x55, dp8c = 0x8c8c;
    uint16_t dp78 = 0, dp0a, dp0e, dpa4;
    size_t at = 0;  // script word
    std::vector<uint16_t> want = {'S', t};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    auto tick = [&]() {
      add({'K', t, (uint16_t)(kScript + 2 * at)});
      speed += accel, y += speed;
      if (w[at]) at++;
    };
    auto land = [&]() {
      add({'h'});
      speed = accel = 0;
      add({'G'});
      y = kGround;
    };
    auto flight = [&]() {  // obj_launch_loop
      for (;;) {
        t += 1, tick();
        if (++dp90 < kMinPasses || (int16_t)(y - kGround) < 0) continue;
        accel = 0;
        land();
        return;
      }
    };
    add({'f'});
    if (c.entry == kHeadC) add({'8', 'Y', h.sound});
    else add({'Y', h.sound, '8'});
    dp78 = h.dp78, dp0a = dpa4 = h.param, dp0e = c.frames;
    // The watch.
    accel = 1;
    uint16_t dp80 = c.frames;
    add({'M', h.timer, 'A', h.script});
    at = 0;
    bool hit = false;
    for (int tests = 0;;) {
      t += 1, tick();
      if (!w[at]) {
        if ((int16_t)(c.level - kPartnerAc) > 0) {
          add({'B', h.param, dp80, t});
          if (++tests == c.hitAt) {
            hit = true;
            break;
          }
        }
        if (--dp80 == 0) {
          at++, dp8c = 0;
          flight();
          break;
        }
      }
      if ((int16_t)speed < 0 || (int16_t)(y - kGround) < 0) continue;
      land();
      break;
    }
    bool twoSteps = c.entry != kHeadC;
    if (hit && c.entry == kHeadC) {
      add({'P'});
      dp78 = 0x0cce;
      add({'h'});
      speed = accel = 0;
      t += kHaltSleep;
      dp0a = 0x0ce1, dp0e = 0, dp8c = 0, dp90 = 0, accel = 2;
      flight();
    } else if (hit) {
      add({'w', 0x0b2a});
      dp78 = 0x0b38;
      t += kPause;
      at++;
      dp0e = 0, dp0a = 0x0b68, dp8c = 0, dp90 = 0, accel = 2;
      flight();
    }
    if (twoSteps) {
      dp78 = 0x0d89;
      add({'Q', 0x0d8e, 'A', 0x0d95, 'F'});
      if (!c.flag) {
        add({'D'});
      } else {
        add({'b', 'e', 'X', kScript + 2, t});
        t += kStep2;
        add({'X', kScript, t});
        t += kStep1;
      }
    } else {
      dp78 = 0x0cfa;
      add({'f', 'Q', 0x0d03, 'A', 0x0d0a, 'b', 'e', 'X', kScript, t});
      t += kFaceSleep;
    }
    add({'E', dp78, dp0a, dp0e, dpa4, dp8c, dp90, accel, t});
    EXPECT_EQ(log, want);
  }
}
