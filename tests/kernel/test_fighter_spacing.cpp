// The fighter spacing process on the whole machine, translated against interpreted: the
// driver spawns it at $88:BDDB (a sleep of one frame per wake-up), and before each
// scheduler pass copies one case's objects, player words and match timer into work RAM;
// after the pass it logs what the wake-up left. A model of the wake-up gives the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kBody = 0x88bddb, kBodyEnd = 0x88c017;
using gm::kPass, gm::kPoolInit, gm::kSpawn;
constexpr uint16_t kBlock = 0x0100;  // the process's block, the pool's first
using gm::kTick;
// Its direct-page words after a wake-up: the distances or the excess, and the two fighters.
constexpr uint16_t kDps[] = {0x1a, 0x1e, 0x2a, 0x2e};
constexpr size_t kWords = 21 + std::size(kDps);  // logged per case

// Work RAM the wake-up reads or writes: the object arrays (objects 0, 2, 4 and 6 are four
// consecutive words of each), the player words and the match timer.
constexpr uint16_t kArrays[] = {0x3da8, 0x3f18, 0x45f0, 0x4608, 0x4620, 0x4980, 0x4668, 0x5538, 0x3c38};
enum { X, Y, SX, SY, MOVED, BOX_A, BOX_B, FLAGS, SPEED, kFields };
constexpr uint16_t kP1Object = 0x36ca, kP2Object = 0x388e, kP1Speed = 0x36d2, kP2Speed = 0x3896,
                   kTimer = 0x3a62;

// The operands, in the listing's order.
struct Operands {
  uint16_t sleep = 1, margin1 = 3, margin2 = 5, separation = 0x10, contact1 = 0x20, halve1 = 0x8000,
           contact2 = 0x24, halve2 = 0x8000, sepLeft22 = 0x0101, sepLeft26 = 0xfe02, sepRight26 = 0x0103,
           sepRight22 = 0xfe04, far = 0x80, excess = 0x70, minRight = 6, minLeft = 8, negLeft = 0xffff,
           negPull = 0xffff, negDy = 0xffff, negDx = 0xffff;
  std::vector<uint16_t> list() const {
    return {sleep,      margin1,    margin2, separation, contact1, halve1,   contact2, halve2, sepLeft22, sepLeft26,
            sepRight26, sepRight22, far,     excess,     minRight, minLeft,  negLeft,  negPull, negDy,    negDx};
  }
};

struct State {
  std::array<std::array<uint16_t, 4>, kFields> o{};  // [field][object offset / 2]
  uint16_t p1 = 0, p2 = 2, s1 = 0, s2 = 0, timer = 0;
  uint16_t dp1a = 0, dp1e = 0;  // left by the wake-up: |dy| (or player 1 after a pull), |dx| or what the far-apart rule left
  uint16_t& at(int field, uint16_t offset) { return o[field][offset / 2]; }
};

bool neg(uint16_t v) { return v & 0x8000; }

// One wake-up, from what the process must do.
void wakeUp(State& s, const Operands& k) {
  for (uint16_t obj : {0, 2})
    if (s.at(MOVED, obj) == 0) s.at(SX, obj) = s.at(X, obj), s.at(SY, obj) = s.at(Y, obj);
  if (s.timer) s.timer--;
  const uint16_t p1 = s.p1, p2 = s.p2;
  uint16_t top1 = s.at(SY, p1) + s.at(BOX_A, p1), bottom1 = s.at(SY, p1) + s.at(BOX_B, p1) - k.margin1;
  uint16_t top2 = s.at(SY, p2) + s.at(BOX_A, p2), bottom2 = s.at(SY, p2) + s.at(BOX_B, p2) - k.margin2;
  auto absOf = [](uint16_t d, uint16_t m) { return neg(d) ? (uint16_t)((d ^ m) + 1) : d; };
  uint16_t sx1 = s.at(SX, p1), sx2 = s.at(SX, p2);
  uint16_t dx = absOf(sx1 - sx2, k.negDx);
  s.dp1a = absOf(s.at(SY, p1) - s.at(SY, p2), k.negDy), s.dp1e = dx;
  uint16_t v1 = s.s1, v2 = s.s2;
  auto halve = [](uint16_t v, uint16_t cmp) { return (uint16_t)((v >> 1) | (v >= cmp ? 0x8000 : 0)); };
  enum { kFarRule, kStore } next = kFarRule;
  if (neg(bottom1 - top2) || neg(bottom2 - top1)) {
    v1 = s.s1, v2 = s.s2;  // apart vertically
  } else if (s.timer == 0 && dx < k.separation) {
    bool p2Left = neg(s.at(X, p2) - s.at(X, p1));  // the current positions here
    v1 = p2Left ? k.sepLeft22 : k.sepRight22;
    v2 = p2Left ? k.sepLeft26 : k.sepRight26;
  } else {
    // push: 0 = nobody, 1 = halve, 2 = head-on
    auto push = [&](uint16_t mine, uint16_t other, uint16_t ahead, uint16_t contact) {
      if (mine == 0 || dx >= contact || s.timer) return 0;
      if (!neg(mine)) return ahead == 0 || neg(ahead) ? 0 : neg(other) ? 2 : 1;
      return !neg(ahead) ? 0 : (other != 0 && !neg(other)) ? 2 : 1;
    };
    v1 = s.s1;
    int r = push(s.s1, s.s2, sx2 - sx1, k.contact1);
    if (r == 1) v1 = v2 = halve(s.s1, k.halve1);
    if (r == 0) {
      v2 = s.s2;
      r = push(s.s2, s.s1, sx1 - sx2, k.contact2);
      if (r == 1) v2 = v1 = halve(s.s2, k.halve2);
    }
    if (r == 2) v1 = v2 = 0, next = kStore;
  }
  if (next == kFarRule && dx >= k.far && !(s.at(FLAGS, p1) & 0x0400) && !(s.at(FLAGS, p2) & 0x0400)) {
    uint16_t e = dx - k.excess, h = 0;
    s.dp1e = e;
    bool pull = false;
    uint16_t d = sx2 - sx1;
    if (d != 0 && !neg(d)) {
      if (!neg(v2)) v2 = 0;
      if (neg(v1)) v1 = 0;
      if (e >= k.minRight) pull = true, h = s.dp1e = e >> 1;
    } else {
      if (neg(v2)) v2 = 0;
      if (!neg(v1)) v1 = 0;
      if (e >= k.minLeft) pull = true, h = s.dp1e = ((e >> 1) ^ k.negLeft) + 1;
    }
    if (pull) {
      s.dp1a = p1;
      auto move = [&](uint16_t obj, uint16_t by) {
        s.at(X, obj) = s.at(SX, obj) = s.at(SX, obj) + by;
        s.at(Y, obj) = s.at(SY, obj);
      };
      move(p2, (h ^ k.negPull) + 1);
      move(p1, h);
    }
  }
  s.at(SPEED, p2) = v2;
  s.at(SPEED, p1) = v1;
}

struct Case {
  const char* name;
  int16_t x1, x2, s1, s2;
  uint16_t timer;
  std::function<void(State&)> more;
};

// Two fighters standing on the floor at y 100, 40 high (box edges -40 and 0), objects 0
// and 2 at the given positions; objects 4 and 6 elsewhere; the speed words marked.
State standing(const Case& c) {
  State s;
  for (int f = 0; f < kFields; f++)
    for (int k = 0; k < 4; k++) s.o[f][k] = 0;
  const int16_t xs[4] = {c.x1, c.x2, 700, 900};
  for (int k = 0; k < 4; k++) {
    s.o[X][k] = s.o[SX][k] = (uint16_t)xs[k];
    s.o[Y][k] = s.o[SY][k] = 100;
    s.o[BOX_A][k] = 0xffd8;
    s.o[SPEED][k] = 0x5a5a;
  }
  s.s1 = (uint16_t)c.s1, s.s2 = (uint16_t)c.s2, s.timer = c.timer;
  if (c.more) c.more(s);
  return s;
}

// Runs the cases one wake-up each on the machine with the operands k, against the model.
void runCases(const Operands& k, const std::vector<Case>& all) {
  // 40 cases a machine, so that their images fit below the NMI handler.
  for (size_t first = 0; first < all.size(); first += 40) {
    std::vector<Case> cases(all.begin() + first, all.begin() + std::min(all.size(), first + 40));
    GameRun r;
    gm_kernelImmediates(r.image);
    r.imms(kBody, kBodyEnd, k.list());
    Asm& a = r.a;
    // load: X = a case's record; every array's four words, then the player words and the timer.
    {
      Asm& s = r.s;
      s.label("load");
      auto move = [&](uint16_t to, uint16_t bytes) { s.ldy(to).lda(bytes - 1).b({0x54, 0x7e, 0x88}); };  // MVN
      for (uint16_t adr : kArrays) move(adr, 8);
      for (uint16_t adr : {kP1Object, kP2Object, kP1Speed, kP2Speed, kTimer}) move(adr, 2);
      s.op(0x6b);
      s.label("dump");
      for (int f : {SPEED, X, Y, SX, SY})
        for (int o = 0; o < 4; o++) s.ldaAbs(kArrays[f] + 2 * o).jsl("log");
      s.ldaAbs(kTimer).jsl("log");
      for (uint16_t d : kDps) s.ldaAbs((uint16_t)(kBlock + d)).jsl("log");
      s.op(0x6b);
    }
    gm_poolStart(a);
    gm_set(a, kTick, 0x0100);
    a.ldy(0x0001).lda((uint16_t)kBody).ldx(kBody >> 16).jsl(kSpawn);
    a.jsl(kPass);  // the first sleep
    std::vector<State> in;
    for (size_t n = 0; n < cases.size(); n++) {
      in.push_back(standing(cases[n]));
      a.ldaAdr("case" + std::to_string(n)).op(0xaa).jsl("load");
      gm_passAt(a, (uint16_t)(0x0101 + n)), a.jsl("dump");
    }
    a.op(gm::STP);
    for (size_t n = 0; n < in.size(); n++) {
      a.label("case" + std::to_string(n));
      auto w = [&](uint16_t v) { a.b({(uint8_t)v, (uint8_t)(v >> 8)}); };
      for (auto& f : in[n].o)
        for (uint16_t v : f) w(v);
      for (uint16_t v : {in[n].p1, in[n].p2, in[n].s1, in[n].s2, in[n].timer}) w(v);
    }
    EXPECT_LT(a.pc, gm::kNmi);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run(4000000));
    m.expectTranslated(gm::kKernelPages);

    std::vector<uint16_t> got = r.log();
    ASSERT_EQ(got.size(), in.size() * kWords);
    for (size_t n = 0; n < in.size(); n++) {
      State s = in[n];
      wakeUp(s, k);
      std::vector<uint16_t> want;
      for (int f : {SPEED, X, Y, SX, SY})
        for (uint16_t v : s.o[f]) want.push_back(v);
      want.push_back(s.timer);
      for (uint16_t v : {s.dp1a, s.dp1e, s.p1, s.p2}) want.push_back(v);
      EXPECT_EQ(std::vector<uint16_t>(got.begin() + kWords * n, got.begin() + kWords * (n + 1)), want)
          << cases[n].name;
    }
  }
}

}  // namespace

TEST(FighterSpacing, OneWakeUpPerCase) {
  runCases(Operands{}, {
      // Apart vertically: the speed words pass, only the far-apart rule applies.
      {"p2 above p1", 100, 104, 3, -3, 0, [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 40; }},
      {"p2 below p1", 100, 104, 3, -3, 0, [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 143; }},
      {"p2 just touching from below", 100, 104, 3, -3, 0, [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 137; }},
      {"p2 just touching from above", 100, 104, 3, -3, 0, [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 65; }},
      {"p2 just apart from above", 100, 104, 3, -3, 0, [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 64; }},
      {"p2 just apart from below, by p1's margin", 100, 104, 3, -3, 0,
       [](State& s) { s.at(Y, 2) = s.at(SY, 2) = 138; }},
      // Each fighter's own lower box edge: its neighbour's differs.
      {"p1's box reaching below its y, p2 touching it from below", 100, 104, 3, -3, 0,
       [](State& s) { s.at(BOX_B, 0) = 6, s.at(Y, 2) = s.at(SY, 2) = 143; }},
      {"p2's box reaching below its y, touching p1 from above", 100, 104, 3, -3, 0,
       [](State& s) { s.at(BOX_B, 2) = 4, s.at(Y, 2) = s.at(SY, 2) = 61; }},
      {"apart vertically and far", 100, 400, 3, -3, 0, [](State& s) { s.at(SY, 2) = s.at(Y, 2) = 10; }},
      // Too close: separation by the current positions.
      {"separation, p2 on the right", 100, 104, 3, -3, 0, nullptr},
      {"separation, p2 on the left", 104, 100, 3, -3, 0, nullptr},
      {"separation, level", 100, 100, 0, 0, 0, nullptr},
      {"separation by the current x", 100, 110, 0, 0, 0,
       [](State& s) { s.at(MOVED, 2) = 1, s.at(X, 2) = 90; }},
      {"separation distance not below", 100, 116, 0, 0, 0, nullptr},
      // Pushes within the contact distance.
      {"p1 right pushes a standing p2", 100, 120, 6, 0, 0, nullptr},
      {"p1 right pushes a p2 moving away", 100, 120, 7, 2, 0, nullptr},
      {"p1 right meets p2 head-on", 100, 120, 6, -2, 0, nullptr},
      {"p1 right, p2 behind it", 120, 100, 6, -2, 0, nullptr},
      {"p1 left pushes a standing p2", 120, 100, -6, 0, 0, nullptr},
      {"p1 left pushes a p2 moving away", 120, 100, -7, -1, 0, nullptr},
      {"p1 left meets p2 head-on", 120, 100, -6, 2, 0, nullptr},
      {"p1 left, p2 behind it", 100, 120, -6, 4, 0, nullptr},
      {"p2 right pushes a standing p1", 120, 100, 0, 8, 0, nullptr},
      {"p2 right pushes a p1 moving away", 120, 100, 2, 9, 0, nullptr},
      {"p2 right meets p1 head-on", 120, 100, -1, 8, 0, nullptr},
      {"p2 right, p1 behind it", 100, 120, 0, 8, 0, nullptr},
      {"p2 left pushes a standing p1", 100, 120, 0, -8, 0, nullptr},
      {"p2 left pushes a p1 moving away", 100, 120, -3, -9, 0, nullptr},
      {"p2 left meets p1 head-on", 100, 120, 3, -8, 0, nullptr},
      {"p2 left, p1 behind it", 120, 100, 0, -8, 0, nullptr},
      // Between the two contact distances only p2 may push.
      {"p2 right meets p1 head-on, beyond p1's distance", 134, 100, -1, 8, 0, nullptr},
      {"p2 right pushes, beyond p1's distance", 134, 100, 2, 8, 0, nullptr},
      {"p2 left meets p1 head-on, beyond p1's distance", 100, 134, 1, -8, 0, nullptr},
      {"p2 left pushes, beyond p1's distance", 100, 134, -2, -8, 0, nullptr},
      {"level fighters: nobody pushes", 100, 100, 6, 0, 1, nullptr},
      {"p1 at the contact distance", 100, 132, 6, 0, 0, nullptr},
      {"p1 just within the contact distance", 100, 131, 6, 0, 0, nullptr},
      {"p2 at its contact distance", 136, 100, 0, 6, 0, nullptr},
      {"p2 just within its contact distance", 135, 100, 0, 6, 0, nullptr},
      {"the timer turns the close rules off", 100, 104, 6, -6, 5, nullptr},
      {"the timer's last frame", 100, 120, 6, -6, 1, nullptr},
      // Far apart: outward speeds cleared, both pulled by half the excess.
      {"far, p2 on the right", 100, 400, -3, 5, 0, nullptr},
      {"far, p2 on the right, moving in", 100, 400, 3, -5, 0, nullptr},
      {"far, p2 on the left", 400, 100, 3, -5, 0, nullptr},
      {"far, p2 on the left, moving in", 400, 100, -3, 5, 0, nullptr},
      {"far, odd excess on the right", 100, 100 + 0x80 + 9, -1, 1, 0, nullptr},
      {"far, just the distance", 100, 100 + 0x80, -1, 1, 0, nullptr},
      {"far, excess below the right minimum", 100, 100 + 0x70 + 5, -1, 1, 0, nullptr},
      {"far, excess at the right minimum", 100, 100 + 0x70 + 6, -1, 1, 0, nullptr},
      {"far, excess below the left minimum", 100 + 0x70 + 7, 100, 1, -1, 0, nullptr},
      {"far, excess at the left minimum", 100 + 0x70 + 8, 100, 1, -1, 0, nullptr},
      {"far, p1's bit 10", 100, 400, -3, 5, 0, [](State& s) { s.at(FLAGS, 0) = 0x0400; }},
      {"far, p2's bit 10", 400, 100, 3, -5, 0, [](State& s) { s.at(FLAGS, 2) = 0x0401; }},
      {"far, other flags", 400, 100, 3, -5, 0, [](State& s) { s.at(FLAGS, 0) = s.at(FLAGS, 2) = 0xfbff; }},
      {"fighters 4 and 6, far, p1's bit 10", 0, 0, -3, 5, 0,
       [](State& s) { s.p1 = 4, s.p2 = 6, s.at(FLAGS, 4) = 0x0400; }},
      {"far with the timer running", 100, 400, -3, 5, 9, nullptr},
      {"far, the current position moved off", 100, 400, 0, 0, 0,
       [](State& s) { s.at(MOVED, 0) = 1, s.at(X, 0) = 50, s.at(Y, 0) = 120; }},
      // Other fighter objects: objects 0 and 2 are refreshed all the same.
      {"fighters 4 and 6, far", 0, 0, 2, -2, 0,
       [](State& s) {
         s.p1 = 4, s.p2 = 6;
         s.at(X, 0) = 11, s.at(Y, 0) = 12, s.at(X, 2) = 13, s.at(MOVED, 2) = 0x8000, s.at(Y, 2) = 14;
         s.at(SX, 4) = 300, s.at(X, 4) = 310, s.at(SY, 6) = 95;
       }},
      {"fighters 6 and 4, close", 0, 0, 5, 0, 0,
       [](State& s) {
         s.p1 = 6, s.p2 = 4;
         s.at(SX, 6) = 500, s.at(SX, 4) = 520, s.at(MOVED, 0) = 1, s.at(X, 0) = 3;
         s.at(BOX_A, 4) = 0xffe0, s.at(BOX_B, 6) = 0x0004;
       }},
      {"fighters 2 and 0", 100, 120, 0, 7, 0, [](State& s) { s.p1 = 2, s.p2 = 0; }},
      {"fighters 2 and 0, far", 100, 400, 5, -3, 0, [](State& s) { s.p1 = 2, s.p2 = 0; }},
      {"negative positions", -300, -50, 1, 1, 0, [](State& s) { s.at(Y, 0) = s.at(Y, 2) = 0xfff0; }},
      // The box edges are those of this wake-up's player 1, not of the last one's.
      {"fighters 6 and 2, object 0 far above", 100, 120, 0, 0, 0,
       [](State& s) { s.p1 = 6, s.at(SX, 6) = s.at(X, 6) = 110, s.at(Y, 0) = 0xff00; }},
      {"fighters 0 and 2 again, object 6 far above", 100, 104, 3, -3, 0,
       [](State& s) { s.at(Y, 6) = s.at(SY, 6) = 0xff00; }},
  });
}

// Distances of one and two with a far-apart distance of 1 and no excess: the far-apart rule
// tells a fighter one to the right from one level with it.
TEST(FighterSpacing, FarApartRuleAtTheSmallestDistances) {
  Operands k;
  k.separation = 0, k.contact1 = 0, k.contact2 = 0, k.far = 1, k.excess = 0, k.minRight = 0, k.minLeft = 0;
  runCases(k, {
                  {"p2 one to the right", 100, 101, -1, 1, 0, nullptr},
                  {"p2 one to the right, moving in", 100, 101, 1, -1, 0, nullptr},
                  {"p2 one to the left", 101, 100, 1, -1, 0, nullptr},
                  {"p2 one to the left, moving in", 101, 100, -1, 1, 0, nullptr},
                  {"level", 100, 100, -1, 1, 0, nullptr},
                  {"p2 two to the right", 100, 102, -1, 1, 0, nullptr},
                  {"p2 two to the left", 102, 100, 1, -1, 0, nullptr},
              });
}

// Without a separation distance, fighters level with each other or one apart reach the
// pushes: level, neither pushes, as the other is not ahead of it; one ahead by a single unit
// is pushed.
TEST(FighterSpacing, CloseFightersWithoutASeparationDistance) {
  Operands k;
  k.separation = 0;
  runCases(k, {
                  {"p1 moving left, level", 100, 100, -6, 0, 0, nullptr},
                  {"p1 moving right, level", 100, 100, 6, 0, 0, nullptr},
                  {"p2 moving left, level", 100, 100, 0, -6, 0, nullptr},
                  {"p2 moving right, p1 one ahead", 101, 100, 0, 6, 0, nullptr},
              });
}
