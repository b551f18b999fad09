// The match panel's pass on the whole machine: the refresh with its context, the health
// gauges, the character animation and side labels, and the player meters with their
// refill, run as the panel process runs them and compared with a model of each step,
// translated against interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "tests/bank87/bank87_machine.h"
#include "tests/bank87/match_panel.h"

namespace {

using namespace b87;

constexpr uint32_t kInit = 0x87e78f, kTick = 0x87edde;
constexpr uint16_t kHealth = 0x36d4, kHealthShown = 0x36d6, kMeter = 0x36d8, kMeterShown = 0x36da,
                   kMeterDelay = 0x36dc, kP2 = 0x1c4;
constexpr uint16_t kGate = 0x3bbe, kFrames = 0xeade;

// The ROM immediates of the pass, named for the model.
constexpr uint16_t kPosition = 0x0123;  // the four position words of the slot
constexpr uint16_t kDp59 = 0xa500;      // the byte above the context's bank byte (dp $59)
constexpr uint16_t kBankWord = kDp59 | kMapBank;

// A gauge or meter row: entries from (base + empty) | bits to (base + full) | bits.
struct Bar {
  uint16_t emptyOff, fullOff, bits;
  uint16_t growStart, shrinkStart;
  int growStep;                // the byte step of the grow scan; the shrink scan goes the other way
  uint16_t vram, src, bytes;  // the upload: dp $36 + vram, dp $56 + src
  uint16_t empty() const { return (uint16_t)((kTileBase + emptyOff) | bits); }
  uint16_t full() const { return (uint16_t)((kTileBase + fullOff) | bits); }
  uint16_t low() const { return std::min(growStart, shrinkStart); }
  Request request() const {
    return {kBankWord, (uint16_t)(kMapAdr + src), (uint16_t)(kMapVram + vram), bytes};
  }
};
constexpr Bar kGauge1{0x10, 0x18, 0x0000, 0x40, 0x46, 2, 0x0020, 0x0040, 0x0008};
constexpr Bar kGauge2{0x10, 0x18, 0x4000, 0x5e, 0x58, -2, 0x002c, 0x0058, 0x0008};
constexpr Bar kMeter1{0x20, 0x24, 0x0000, 0x80, 0x86, 2, 0x0040, 0x0080, 0x0008};
constexpr Bar kMeter2{0x20, 0x24, 0x0400, 0x96, 0x90, -2, 0x0048, 0x0090, 0x0008};
struct Scale {
  uint16_t factor, add, mask;
};
constexpr Scale kScale1{0x20, 0x80, 0xff00}, kScale2{0x30, 0x40, 0xff00};
constexpr uint16_t kLimit1 = 0x0006, kRefill1 = 0x0003, kLimit2 = 0x0007, kRefill2 = 0x0007;
constexpr uint16_t kAnimMask = 0x0008, kAnimBank = 0x00c4, kAnimVram = 0x0200, kAnimBytes = 0x0100;
constexpr uint16_t kAnimSrc[2] = {0x9000, 0x9400};
constexpr uint16_t kRecord1 = 0x0005, kLabel1 = 0x0101, kRecord2 = 0x0006, kLabel2 = 0x0120;
constexpr uint16_t kLabelMask = 0x0008, kLabelBytes = 0x0014;
constexpr uint16_t kLabelFirst[2] = {0x0050, 0x0060};

void passImmediates(Machine& r) {
  const Bar &g1 = kGauge1, &g2 = kGauge2, &m1 = kMeter1, &m2 = kMeter2;
  r.imms(0x87e78f, 0x87e7ba, {kPosition});
  r.imms(0x87e7ba, 0x87e7da, {kMapBank});
  r.imms(0x87e89a, 0x87e983,
         {g1.emptyOff, g1.fullOff, kScale1.factor, kScale1.add, kScale1.mask, g1.shrinkStart, g1.growStart,
          g1.vram, g1.src, g1.bytes, g2.emptyOff, g2.bits, g2.fullOff, g2.bits, kScale2.factor, kScale2.add,
          kScale2.mask, g2.shrinkStart, g2.growStart, g2.vram, g2.src, g2.bytes});
  r.imms(0x87eb7c, 0x87eba7, {kAnimMask, kAnimBank, kAnimVram, kAnimBytes});
  r.romWords(0x87eba7, {kAnimSrc[0], kAnimSrc[1]});
  r.imms(0x87ebab, 0x87ebd0, {kRecord1, kLabel1, kRecord2, kLabel2});
  r.imms(0x87ebd0, 0x87ec27, {kLabelMask, kLabelBytes});
  r.romWords(0x87ec27, {kLabelFirst[0], kLabelFirst[1]});
  r.imms(0x87ed1d, 0x87edde,
         {m1.emptyOff, m1.fullOff, m1.shrinkStart, m1.growStart, m1.vram, m1.src, m1.bytes, m2.emptyOff,
          m2.bits, m2.fullOff, m2.bits, m2.shrinkStart, m2.growStart, m2.vram, m2.src, m2.bytes});
  r.imms(0x87edde, 0x87ee11, {kLimit1, kRefill1, kLimit2, kRefill2});
  // math_mul8: A = A's low byte times X's low byte by the multiplier; X and Y keep their low bytes.
  r.standIn(0x84feee, [](Asm& s) {
    s.sep(0x30).staLong(0x804202).op(0x8a).staLong(0x804203);  // TXA
    s.rep(0x30).op(0xea).op(0xea).op24(0xaf, 0x804216).op(gm::RTL);  // NOP NOP, LDA long
  });
}

// The panel, its rows empty and every other drawer idle: player words 0, both record words
// at the label constants, no animation pass.
void panelIdle(Machine& r, Asm& a) {
  panelSlot(r, a);
  passImmediates(r);
  a.lda(kDp59).staDp(0x58);
  for (const Bar* b : {&kGauge1, &kGauge2, &kMeter1, &kMeter2})
    for (uint16_t k = 0; k < 8; k += 2) setMap(a, (uint16_t)(b->low() + k), b->empty());
  for (uint16_t p : {(uint16_t)0, kP2})
    for (uint16_t w : {kHealth, kHealthShown, kMeter, kMeterShown, kMeterDelay}) a.stzAbs((uint16_t)(w + p));
  a.lda(kRecord1).staAbs(0x36c6).lda(kRecord2).staAbs(0x388a);
  a.lda(0x0001).staAbs(kGate);
  a.stzAbs(kFrames);
  clearQueue(a, 8);
}

using Map = std::map<uint16_t, uint16_t>;

Map idleMap() {
  Map map;
  for (const Bar* b : {&kGauge1, &kGauge2, &kMeter1, &kMeter2})
    for (uint16_t k = 0; k < 8; k += 2) map[(uint16_t)(b->low() + k)] = b->empty();
  return map;
}

// One step of a row toward the target: the grow scan passes full entries, the shrink scan
// empty ones, and the entry found moves by one character. True when something changed.
bool barStep(Map& map, uint16_t& shown, uint16_t target, const Bar& b) {
  if (target == shown) return false;
  if (target > shown) {
    uint16_t y = b.growStart;
    while (map[y] == b.full()) y = (uint16_t)(y + b.growStep);
    map[y]++, shown++;
  } else {
    uint16_t y = b.shrinkStart;
    while (map[y] == b.empty()) y = (uint16_t)(y - b.growStep);
    map[y]--, shown--;
  }
  return true;
}

// The gauge's target: the low byte of the health scaled, rounded, masked, bytes exchanged.
uint16_t gaugeTarget(uint16_t health, const Scale& s) {
  uint16_t v = (uint16_t)(((health & 0xff) * (s.factor & 0xff) + s.add) & s.mask);
  return (uint16_t)(v << 8 | v >> 8);
}

// The rows from the log: four entries of the row, read through the long pointer's bank.
void logBar(Asm& a, const Bar& b) {
  for (uint16_t k = 0; k < 8; k += 2) {
    a.op24(0xaf, 0x7f0000 | (uint16_t)(kMapAdr + b.low() + k));  // LDA long
    gm_logAUsingScratch(a);
  }
}
void expectBar(Log& want, Map& map, const Bar& b) {
  for (uint16_t k = 0; k < 8; k += 2) want.push_back(map[(uint16_t)(b.low() + k)]);
}

TEST(PanelPass, InitDoesNothingWhileThePanelSlotIsNegative) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  Machine r;
  Asm& a = r.a;
  panelIdle(r, a);
  for (uint16_t slot : {0xfffe, 0x8000}) {
    for (uint16_t s = 0; s < 8; s += 2)
      for (uint16_t w : {0xeb7a, 0xeb92, 0xebaa, 0xebb2}) a.lda(0xcccc).staAbs((uint16_t)(w + s));
    a.lda(slot).staAbs(0xeadc);
    a.lda(0x0007).staAbs(kFrames);
    a.lda(0x1234).staDp(0x18);
    a.jsl(kInit);
    gm_logWord(a, kFrames), gm_logDp(a, 0x18), gm_logWord(a, kQueueWrite);
    for (uint16_t s = 0; s < 8; s += 2)
      for (uint16_t w : {0xeb7a, 0xeb92, 0xebaa, 0xebb2}) gm_logWord(a, (uint16_t)(w + s));
  }
  r.done();
  MachinePair& m = r.go(0x87e78f, 0x87e7b9);
  Log one = {0x0007, 0x1234, 0};
  one.insert(one.end(), 16, 0xcccc);
  Log want = one;
  want.insert(want.end(), one.begin(), one.end());
  expectLog(m.log(), want);
}

TEST(PanelPass, InitLoadsTheContextAndDrawsLabelsGaugesAndMetersInOrder) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  Machine r;
  Asm& a = r.a;
  panelIdle(r, a);
  for (uint16_t s = 0; s < 8; s += 2)
    for (uint16_t w : {0xeb7a, 0xeb92, 0xebaa, 0xebb2}) a.lda(0xcccc).staAbs((uint16_t)(w + s));
  a.lda(0x0007).staAbs(kFrames);  // the eighth pass: animation and labels
  a.lda(kRecord1 + 1).staAbs(0x36c6).lda(kRecord2 + 1).staAbs(0x388a);
  a.lda(0x0050).staAbs(kHealth).lda(0x0050).staAbs(kHealth + kP2);  // one gauge step each
  a.lda(0x0001).staAbs(kMeter).lda(0x0001).staAbs(kMeter + kP2);    // one meter step each
  a.jsl(kInit);
  gm_logWord(a, kFrames);
  for (uint8_t d : {0x18, 0x42, 0x56, 0x58, 0x36}) gm_logDp(a, d);
  for (uint16_t s = 0; s < 8; s += 2)
    for (uint16_t w : {0xeb7a, 0xeb92, 0xebaa, 0xebb2}) gm_logWord(a, (uint16_t)(w + s));
  r.done();
  MachinePair& m = r.go(0x87e78f, 0x87e7d9);

  Log want = {0x0008, kPanelSlot, kTileBase, kMapAdr, kBankWord, kMapVram};
  for (uint16_t s = 0; s < 8; s += 2)
    for (int k = 0; k < 4; k++) want.push_back(s == kPanelSlot ? kPosition : 0xcccc);
  expectLog(m.log(), want);
  auto label = [](uint16_t y) {
    return Request{kBankWord, (uint16_t)(kMapAdr + y), (uint16_t)(kMapVram + (y >> 1) + (y & 1)), kLabelBytes};
  };
  std::vector<Request> q = {{kAnimBank, kAnimSrc[1], kCharVram + kAnimVram, kAnimBytes},
                            label(kLabel1), label(kLabel2),
                            kGauge1.request(), kGauge2.request(), kMeter1.request(), kMeter2.request()};
  EXPECT_EQ(queued(m), q);
}

TEST(PanelPass, GaugesMoveOneCharacterPerPassTowardTheScaledHealth) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  struct Pass {
    uint16_t health1, health2, gate;
  };
  std::vector<Pass> passes;
  for (int k = 0; k < 10; k++) passes.push_back({0x0050, 0x0064, (uint16_t)(k == 3 ? 0 : 1)});  // 10 and 19
  for (int k = 0; k < 3; k++) passes.push_back({0x0108, 0x0064, 1});  // 256 and more: the low byte, 1
  passes.push_back({0x0108, 0x0000, 0});                              // falls without uploads ...
  passes.push_back({0x0108, 0x0000, 1});                              // ... then queued as it stands
  passes.push_back({0x0000, 0x0000, 1});
  Machine r;
  Asm& a = r.a;
  panelIdle(r, a);
  uint32_t after = r.code([](Asm& s) {
    gm_logWord(s, kHealthShown), gm_logWord(s, kHealthShown + kP2);
    logQueue(s, 2);
    logBar(s, kGauge1), logBar(s, kGauge2);
    clearQueue(s, 2);
    s.op(gm::RTL);
  });
  for (const Pass& p : passes) {
    a.lda(p.health1).staAbs(kHealth).lda(p.health2).staAbs(kHealth + kP2).lda(p.gate).staAbs(kGate);
    a.stzAbs(kFrames);
    a.jsl(kInit);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87e89a, 0x87e982);

  Map map = idleMap();
  uint16_t shown1 = 0, shown2 = 0;
  Log want;
  for (const Pass& p : passes) {
    std::vector<Request> q;
    if (barStep(map, shown1, gaugeTarget(p.health1, kScale1), kGauge1) && p.gate) q.push_back(kGauge1.request());
    if (barStep(map, shown2, gaugeTarget(p.health2, kScale2), kGauge2) && p.gate) q.push_back(kGauge2.request());
    want.push_back(shown1), want.push_back(shown2);
    expectQueue(want, q, 2);
    expectBar(want, map, kGauge1), expectBar(want, map, kGauge2);
  }
  expectLog(m.log(), want);
}

TEST(PanelPass, MetersFollowTheValueThatTheRefillRaisesAfterItsDelay) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  struct Pass {
    int meter1 = -1, delay1 = -1, meter2 = -1, delay2 = -1;  // set before the pass when not negative
  };
  std::vector<Pass> passes(21);  // the log holds 23 words a pass
  passes[12].delay1 = 1;  // postpones the refill by one pass
  passes[14].meter1 = 0;  // lowered elsewhere: the row shrinks
  passes[6].delay2 = 2;
  passes[15].meter2 = 1, passes[15].delay2 = 4;  // player 2's row shrinks
  Machine r;
  Asm& a = r.a;
  panelIdle(r, a);
  a.lda(0x0002).staAbs(kMeterDelay);
  a.lda(0x0003).staAbs(kMeter + kP2);
  uint32_t after = r.code([](Asm& s) {
    for (uint16_t side : {(uint16_t)0, kP2})
      for (uint16_t w : {kMeter, kMeterShown, kMeterDelay}) gm_logWord(s, (uint16_t)(w + side));
    logQueue(s, 2);
    logBar(s, kMeter1), logBar(s, kMeter2);
    clearQueue(s, 2);
    s.op(gm::RTL);
  });
  for (const Pass& p : passes) {
    if (p.meter1 >= 0) a.lda((uint16_t)p.meter1).staAbs(kMeter);
    if (p.delay1 >= 0) a.lda((uint16_t)p.delay1).staAbs(kMeterDelay);
    if (p.meter2 >= 0) a.lda((uint16_t)p.meter2).staAbs(kMeter + kP2);
    if (p.delay2 >= 0) a.lda((uint16_t)p.delay2).staAbs(kMeterDelay + kP2);
    a.stzAbs(kFrames);
    a.jsl(kInit);
    a.jsl(kTick);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87ed1d, 0x87ee10);

  Map map = idleMap();
  uint16_t meter[2] = {0, 3}, shown[2] = {0, 0}, delay[2] = {2, 0};
  const uint16_t limit[2] = {kLimit1, kLimit2}, refill[2] = {kRefill1, kRefill2};
  const Bar* bar[2] = {&kMeter1, &kMeter2};
  Log want;
  for (const Pass& p : passes) {
    if (p.meter1 >= 0) meter[0] = (uint16_t)p.meter1;
    if (p.delay1 >= 0) delay[0] = (uint16_t)p.delay1;
    if (p.meter2 >= 0) meter[1] = (uint16_t)p.meter2;
    if (p.delay2 >= 0) delay[1] = (uint16_t)p.delay2;
    std::vector<Request> q;
    for (int s = 0; s < 2; s++)
      if (barStep(map, shown[s], meter[s], *bar[s])) q.push_back(bar[s]->request());
    for (int s = 0; s < 2; s++) {
      if (delay[s]) {
        delay[s]--;
      } else {
        uint16_t v = (uint16_t)(meter[s] + 1);
        meter[s] = v < limit[s] ? v : refill[s];
      }
    }
    for (int s = 0; s < 2; s++) want.insert(want.end(), {meter[s], shown[s], delay[s]});
    expectQueue(want, q, 2);
    expectBar(want, map, kMeter1), expectBar(want, map, kMeter2);
  }
  expectLog(m.log(), want);
}

TEST(PanelPass, EveryEighthPassQueuesACharacterBlockAndTheLabelOfEachSideThatShowsOne) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t frames;  // before the pass's increment
    bool label1, label2;
  } cases[] = {
      {0x0007, true, true}, {0x000f, false, true}, {0x0017, true, false},
      {0x0003, true, true}, {0x0000, true, true}, {0x001e, true, true},
  };
  Machine r;
  Asm& a = r.a;
  panelIdle(r, a);
  for (const Case& c : cases) {
    a.lda(c.frames).staAbs(kFrames);
    a.lda(c.label1 ? kRecord1 + 3 : kRecord1).staAbs(0x36c6);
    a.lda(c.label2 ? 0x0000 : kRecord2).staAbs(0x388a);
    for (uint16_t y : {kLabel1, kLabel2})
      for (uint16_t k = 0; k < 20; k += 2) setMap(a, (uint16_t)(y + k), 0xeeee);
    a.jsl(kInit);
    logQueue(a, 3);
    for (uint16_t y : {kLabel1, kLabel2})
      for (uint16_t k = 0; k < 20; k += 2) {
        a.op24(0xaf, 0x7f0000 | (uint16_t)(kMapAdr + y + k));
        gm_logAUsingScratch(a);
      }
    clearQueue(a, 3);
  }
  r.done();
  MachinePair& m = r.go(0x87eb7c, 0x87ec26);

  Log want;
  for (const Case& c : cases) {
    uint16_t frames = (uint16_t)(c.frames + 1);
    bool pass = (frames & 7) == 0;
    int k = (frames & kAnimMask) >> 2;  // a byte offset into the word tables
    std::vector<Request> q;
    Log entries;
    if (pass) q.push_back({kAnimBank, kAnimSrc[k / 2], kCharVram + kAnimVram, kAnimBytes});
    for (int side = 0; side < 2; side++) {
      bool drawn = pass && (side ? c.label2 : c.label1);
      uint16_t y = side ? kLabel2 : kLabel1;
      if (drawn) q.push_back({kBankWord, (uint16_t)(kMapAdr + y), (uint16_t)(kMapVram + (y >> 1) + (y & 1)), kLabelBytes});
      for (uint16_t n = 0; n < 10; n++)
        entries.push_back(drawn ? (uint16_t)(kTileBase + ((frames & kLabelMask) >> 2 ? kLabelFirst[1] : kLabelFirst[0]) + n) : 0xeeee);
    }
    expectQueue(want, q, 3);
    want.insert(want.end(), entries.begin(), entries.end());
  }
  expectLog(m.log(), want);
}

}  // namespace
