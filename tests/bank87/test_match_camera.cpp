// The camera process's two modes and its speed clearing, and the two fixed-object script
// processes, on the whole machine: an observer process sets the inputs before each pass
// of the process under test and logs what the pass left, against a model of its steps,
// translated against interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <tuple>
#include <vector>

#include "tests/bank87/bank87_machine.h"

namespace {

using namespace b87;

constexpr uint16_t kSpeedXf = 0x36a3, kSpeedXw = 0x36a5, kSpeedYf = 0x369a, kSpeedYw = 0x369c;
constexpr uint16_t kCamY = 0x36a1, kCamYHome = 0x36b6, kCamX = 0x36aa, kLimitL = 0x36ba, kLimitR = 0x36bc;
constexpr uint16_t kScroll = 0xec2e, kScrollValue = 0x0100;
constexpr uint16_t kBlock = 0x6800;  // the observed process's block, stored by its start (the tests' buffers)

// A process started at `start` after the observer (the running process); its start code
// keeps its block address in kBlock first.
void spawnObserved(Machine& r, Asm& a, uint16_t id, uint32_t target, std::function<void(Asm&)> before = {}) {
  uint32_t start = r.code([&](Asm& s) {
    s.op(0x7b).staLong(0x7e0000 | kBlock);  // TDC
    if (before) before(s);
    s.jml(target);
  });
  a.ldy(id).lda((uint16_t)start).ldx((uint16_t)(start >> 16)).jsl(kSpawn);
}
// Appends the word at offset d of the observed process's block (A and X changed).
void logBlock(Asm& a, uint8_t d) {
  a.op24(0xaf, 0x7e0000 | kBlock).op(0xaa);  // LDA long, TAX
  a.op16(0xbd, d);  // LDA abs,X
  gm_logAUsingScratch(a);
}

// The word a speed word holds before a pass: its address's low three bits, repeated.
uint16_t marker(uint16_t w) { return (uint16_t)(0x1111 * (w & 7)); }

uint16_t swap(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }
uint16_t neg(uint16_t v) { return (uint16_t)((v ^ 0xffff) + 1); }
uint16_t abs16(uint16_t v) { return v & 0x8000 ? neg(v) : v; }
bool minus(uint16_t v) { return v & 0x8000; }

// A 16-bit speed as its fraction and whole-pixel words, with the masks and sign bits that
// the tests give both modes: -1.5 is $FFFE:$8000.
constexpr uint16_t kFracMask = 0xff00, kWholeMask = 0xff00, kWholeSign = 0xff00;
std::pair<uint16_t, uint16_t> speedWords(uint16_t v) {
  uint16_t whole = swap(v & kWholeMask);
  if (whole & 0x80) whole |= kWholeSign;
  return {(uint16_t)(swap(v) & kFracMask), whole};
}

// ---------------------------------------------------------------------------------------
// Both fighters in view

struct FollowImm {
  uint16_t sub1 = 0x0011, sub2 = 0x0040;  // screen x of a fighter left of the scroll
  uint16_t spread = 0x0080, ref = 0x0080, tolerance = 0x0010, left = 0x0030, right = 0x00d0;
  uint16_t dirA = 0x8000, dirB = 0x0001, magnitude = 0x0040;
  uint16_t line = 0x0010, down = 0xff80, limit = 0x0020, near1 = 0x0008, near2 = 0x000c, up = 0x0180, stop = 0x0003;
};
const FollowImm kF;

void followImmediates(Machine& r) {
  const uint16_t e = 0xffff;
  const FollowImm& f = kF;
  r.imms(0x87efcf, 0x87f19a,
         {1, 1, 1, 1, 1, 1,  // the five start sleeps and the pass sleep
          f.sub1, f.sub2, f.spread, f.ref, e, f.tolerance, f.left, f.right, f.dirA, f.dirB, e, e, f.magnitude, e,
          kFracMask, kWholeMask, kWholeSign, f.line, f.down, f.limit, e, f.near1, e, f.near2, f.up, f.stop,
          kFracMask, kWholeMask, kWholeSign});
  // The two-byte instruction after the store of cam_y that no listing gives: one that
  // changes nothing here.
  r.rom(0x87f17d, {0xc2, 0x00});  // REP #$00
}

struct Fighters {
  uint16_t x1, x2;          // $2BBC of each fighter object (screen x + the scroll word)
  uint16_t state1, state2;  // player_state
  uint16_t y1 = 0x0050, y2 = 0x0050, flags1 = 0, flags2 = 0, ground1 = 0, ground2 = 0;
  uint16_t camY = 0x0040, home = 0x0040;
};
struct Speeds {
  uint16_t xf, xw, yf, yw, camY;
};

// One pass of the follow from its steps.
Speeds followPass(const Fighters& c) {
  const FollowImm& f = kF;
  uint16_t s1 = (uint16_t)(c.x1 - kScrollValue), s2 = (uint16_t)(c.x2 - kScrollValue);
  if (minus(s1)) s1 = f.sub1;
  if (minus(s2)) s2 = f.sub2;
  uint16_t lo = s1, hi = s2;
  if (minus((uint16_t)(s2 - s1))) lo = s2, hi = s1;
  uint16_t spread = (uint16_t)(hi - lo), mid = (uint16_t)((spread >> 1) + lo);
  int dir = 0;  // 0 none, 'A', 'B'
  if (spread < f.spread) {
    if (abs16((uint16_t)(f.ref - mid)) >= f.tolerance) dir = minus((uint16_t)(f.ref - lo)) ? 'A' : 'B';
  } else {
    dir = lo < f.left ? 'B' : hi >= f.right ? 'A' : 0;
  }
  Speeds o{0, 0, 0, 0, c.camY};
  if (dir) {
    uint16_t m1 = abs16(c.state1), m2 = abs16(c.state2), v = m1 < m2 ? m2 : m1;
    if (!v) v = f.magnitude;
    if (minus(dir == 'A' ? f.dirA : f.dirB)) v = neg(v);
    std::tie(o.xf, o.xw) = speedWords(v);
  }
  uint16_t h1 = c.flags1 & 0x80 ? c.ground1 : c.y1, h2 = c.flags2 & 0x80 ? c.ground2 : c.y2;
  uint16_t line = (uint16_t)(c.camY + f.line);
  auto past = [&](uint16_t h) { uint16_t d = (uint16_t)(h - line); return d != 0 && !minus(d); };
  uint16_t speed = f.stop;
  if (past(h1) && past(h2)) {
    uint16_t d = (uint16_t)(c.home - c.camY);
    if (d && !minus(d)) o.camY = c.home;
    if (d && minus(d)) speed = f.down;
  } else {
    uint16_t d = (uint16_t)(c.camY - (uint16_t)(c.home - f.limit));
    if (d && !minus(d)) {
      uint16_t d1 = abs16((uint16_t)(line - h1));
      if (d1 >= f.near1 && abs16((uint16_t)(d1 - h2)) >= f.near2) speed = f.up;
    }
  }
  std::tie(o.yf, o.yw) = speedWords(speed);
  return o;
}

void setFighters(Asm& a, const Fighters& c) {
  a.lda(c.x1).staAbs(0x2bbc).lda(c.x2).staAbs(0x2bbe);
  a.lda(c.y1).staAbs(0x3f18).lda(c.y2).staAbs(0x3f1a);
  a.lda(c.flags1).staAbs(0x5538).lda(c.flags2).staAbs(0x553a);
  a.lda(c.ground1).staAbs(0x357a).lda(c.ground2).staAbs(0x359a);
  a.lda(c.state1).staAbs(0x36d2).lda(c.state2).staAbs(0x3896);
  a.lda(c.camY).staAbs(kCamY).lda(c.home).staAbs(kCamYHome);
}
void fighterObjects(Asm& a) {
  a.stzAbs(0x36ca).lda(0x0002).staAbs(0x388e);                 // the fighter objects ...
  a.lda(0x3500).staAbs(0x36ce).lda(0x3520).staAbs(0x3892);     // ... and their process blocks
  a.lda(0x3540).staAbs(0x3894).lda(0x0020).staAbs(0x35ba);     // the next word: a block with another ground line
  a.lda(kScrollValue).staAbs(kScroll);
}
void logSpeeds(Asm& a) {
  for (uint16_t w : {kSpeedXf, kSpeedXw, kSpeedYf, kSpeedYw, kCamY}) gm_logWord(a, w);
}
void expectSpeeds(Log& want, const Speeds& o) { want.insert(want.end(), {o.xf, o.xw, o.yf, o.yw, o.camY}); }

TEST(CameraFollow, BothFightersSetTheSpeedsFromTheirSpreadSpeedsAndHeights) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const Fighters cases[] = {
      {0x0178, 0x0188, 0x0030, 0xffa0},  // near, the midpoint at the reference: no horizontal speed
      {0x0160, 0x0180, 0x0030, 0x0000},  // near, the midpoint as far from the reference as the tolerance
      {0x01a0, 0x01b0, 0xff80, 0x0030},  // player 1's speed the larger, negative
      {0x0170, 0x01b0, 0x0030, 0xffa0},  // near: the midpoint above the reference, the smaller x below it
      {0x01a0, 0x01b0, 0x0010, 0xff00},  // near, both right of the reference
      {0x0120, 0x01e0, 0x0120, 0x0050},  // far, past both bounds: the left test first
      {0x0140, 0x01d0, 0x0000, 0x0000},  // far, at the right bound; no speed: the default magnitude
      {0x0140, 0x01c0, 0x0030, 0x0000},  // far, inside both bounds
      {0x00f0, 0x0120, 0x0030, 0x0000},  // player 1 left of the scroll word
      {0x01b0, 0x0170, 0x0030, 0xffa0},  // the larger x first
      {0x0180, 0x0180, 0x0030, 0x0000},  // equal x
      {0x01a0, 0x01b0, 0x0010, 0xff00, 0x0060, 0x0060},                       // both below the line, at home
      {0x01a0, 0x01b0, 0x0010, 0xff00, 0x0060, 0x0061, 0, 0, 0, 0, 0x0040, 0x0048},  // ... above home: home
      {0x01a0, 0x01b0, 0x0010, 0xff00, 0x0060, 0x0061, 0, 0, 0, 0, 0x0040, 0x0030},  // ... below home: down
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0050, 0x0060, 0, 0, 0, 0, 0x0040, 0x0060},  // one at the line; at the limit
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0048, 0x000a},  // the second distance from the first: near
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0030, 0x0050},  // both distances far: up
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0060, 0x0020, 0x0081, 0x0180, 0x0030, 0x0060},  // ground lines
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0048, 0x0020},
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0058, 0x0020},  // player 1 past the line: its distance negated, as near as the immediate
      {0x0180, 0x0180, 0x0030, 0x0000, 0x0018, 0x0050, 0, 0, 0, 0, 0x0010, 0x0040},  // below the limit
      {0x01c0, 0x00f0, 0x0000, 0x0030},  // player 2 left of the scroll word: far, inside both bounds
  };
  Machine r;
  followImmediates(r);
  Asm& a = r.a;
  fighterObjects(a);
  setFighters(a, cases[0]);
  for (uint16_t w : {kSpeedXf, kSpeedXw, kSpeedYf, kSpeedYw}) a.lda(marker(w)).staAbs(w);
  a.lda(0x5555).staDp(0x36);  // the spawn copies it into the camera's block, which clears it
  spawnObserved(r, a, 0x0022, 0x87efcf);
  // Five sleeps with the speeds untouched, then the horizontal speed cleared.
  for (int k = 0; k < 7; k++) {
    gm_logWord(a, kSpeedXf), gm_logWord(a, kSpeedXw);
    if (k) logBlock(a, 0x36);  // the camera's block, once it has run
    gm_sleep(a, 1);
  }
  for (const Fighters& c : cases) {
    setFighters(a, c);
    gm_sleep(a, 1);
    logSpeeds(a);
  }
  r.done();
  MachinePair& m = r.go(0x87efcf, 0x87f199);

  Log want = {marker(kSpeedXf), marker(kSpeedXw)};
  for (int k = 1; k < 6; k++) want.insert(want.end(), {marker(kSpeedXf), marker(kSpeedXw), 0});
  want.insert(want.end(), {0, 0, 0});
  for (const Fighters& c : cases) expectSpeeds(want, followPass(c));
  expectLog(m.log(), want);
}

// Every pass clears cam_speed_x first and then stores it once more: zero in both words on
// the near and the far stop, the speed from the magnitude otherwise. The observer writes
// markers before each pass, so the pass's stores show in the order of the bus writes.
TEST(CameraFollow, EachPassClearsTheHorizontalSpeedThenStopsOrSetsIt) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const struct {
    Fighters f;
    bool stop;
  } cases[] = {
      {{0x0178, 0x0188, 0x0030, 0xffa0}, true},   // near, the midpoint at the reference
      {{0x01a0, 0x01b0, 0xff80, 0x0030}, false},  // near, player 1's speed
      {{0x0140, 0x01c0, 0x0030, 0x0000}, true},   // far, inside both bounds
      {{0x0120, 0x01e0, 0x0120, 0x0050}, false},  // far, past both bounds
      {{0x0180, 0x0180, 0x0030, 0x0000}, true},   // equal x
  };
  Machine r;
  followImmediates(r);
  Asm& a = r.a;
  fighterObjects(a);
  setFighters(a, cases[0].f);
  spawnObserved(r, a, 0x0022, 0x87efcf);
  for (int k = 0; k < 7; k++) gm_sleep(a, 1);  // past the start's sleeps and clearing
  auto mark = [](size_t k, bool whole) { return (uint16_t)((whole ? 0xa5c3 : 0x5a3c) + 0x0101 * k); };
  for (size_t k = 0; k < std::size(cases); k++) {
    setFighters(a, cases[k].f);
    a.lda(mark(k, false)).staAbs(kSpeedXf).lda(mark(k, true)).staAbs(kSpeedXw);
    gm_sleep(a, 1);
  }
  r.done();
  MachinePair& m = r.build();
  m.watchWrites([](uint32_t adr) { return adr >= 0x7e0000u + kSpeedXf && adr < 0x7e0000u + kSpeedXf + 4; });
  EXPECT_TRUE(m.runTranslated({{0x87efcf, 0x87f199}}));

  CpuWrites want;
  auto words = [&](uint16_t f, uint16_t w) {
    for (auto [adr, v] : {std::pair{kSpeedXf, f}, std::pair{kSpeedXw, w}})
      want.insert(want.end(), {{0x7e0000u + adr, (uint8_t)v}, {0x7e0000u + adr + 1, (uint8_t)(v >> 8)}});
  };
  for (size_t k = 0; k < std::size(cases); k++) {
    const Speeds o = followPass(cases[k].f);
    EXPECT_EQ(cases[k].stop, o.xf == 0 && o.xw == 0) << k;
    words(mark(k, false), mark(k, true));  // the observer's
    words(0, 0);                           // the pass's first step
    words(o.xf, o.xw);                     // the stop's zeros or the speed
  }
  // From the first pass's markers; the passes after the observer's last are not checked.
  const CpuWrites& got = m.writes(m.t);
  const auto first = std::find(got.begin(), got.end(), want.front());
  ASSERT_GE(got.end() - first, (ptrdiff_t)want.size());
  EXPECT_EQ(CpuWrites(first, first + (ptrdiff_t)want.size()), want);
}

// The v-blank interrupt's camera update adds cam_speed_y to the camera y, and the main loop
// does not wait for v-blank, so it may come anywhere in the pass: once past the clearing of
// both speed words it must see them 0 until the pass stores the new speed. The observer
// leaves last pass's speed in them and starts the H-timer interrupt, which the handler lets
// pass a few times before it logs where it came and what it saw; a stepped DEX loop before
// the pass moves it so that over the run the interrupt falls at each stretch of the pass.
TEST(CameraFollow, AnInterruptInsideThePassSeesTheVerticalSpeedCleared) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kTurns = 96;     // delay steps: more than the pass
  constexpr uint16_t kTurn = 0x6802;  // the current delay step
  constexpr uint16_t kSkip = 0x6804;  // the H-timer points still to let pass
  constexpr uint16_t kSkips = 3;      // the third after the first: past the pass's end at the shortest delay
  constexpr uint16_t kCleared = 0xf0e9, kStored = 0xf188;  // after both STZ; the STA of the fraction
  Machine r;
  followImmediates(r);
  Asm& h = r.patch(gm::kNmi);  // the interrupt, after the entry's pushes
  h.ldaLong(0x7e0000 | kSkip).branch(0xf0, "log").op(0x3a).staLong(0x7e0000 | kSkip);  // BEQ, DEC A
  h.branch(0x80, "ack");                                                               // BRA
  h.label("log"), gm_logStackWord(h, 11), gm_logStackWord(h, 13);  // where it came: the address, then the bank
  gm_logWord(h, kSpeedYf), gm_logWord(h, kSpeedYw);
  h.sep(0x20).op8(0xa9, 0).staLong(0x004200).rep(0x20);               // off
  h.label("ack").sep(0x20).ldaLong(0x004211).rep(0x20);              // acknowledged
  h.op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);          // PLB PLD PLY PLX PLA RTI
  Asm& a = r.a;
  fighterObjects(a);
  // Both far from the line: up, the longest path; no pass changes cam_y.
  const Fighters up{0x0180, 0x0180, 0x0030, 0x0000, 0x0030, 0x0050};
  setFighters(a, up);
  spawnObserved(r, a, 0x0022, 0x87efcf);
  for (int k = 0; k < 7; k++) gm_sleep(a, 1);  // past the start's sleeps and a first pass
  gm_setReg(a, 0x004207, 0x80), gm_setReg(a, 0x004208, 0);
  a.lda(1).staAbs(kTurn);
  a.label("turn").op(0x78);  // SEI
  a.lda(0x8000).staAbs(kSpeedYf).lda(0x0001).staAbs(kSpeedYw);  // last pass's 1.5
  a.lda(kSkips).staAbs(kSkip);
  a.sep(0x20).ldaLong(0x004211).op8(0xa9, 0x10).staLong(0x004200);         // the H-timer interrupt on
  a.label("hpoint").ldaLong(0x004211).branch(0x10, "hpoint").rep(0x20);  // BPL: until the H-timer point
  a.op(0x58).op16(0xae, kTurn);                                          // CLI, LDX abs
  a.label("delay").op(0xca).branch(0xd0, "delay");                       // DEX, BNE
  gm_sleep(a, 1);
  a.op(0x78).op16(0xee, kTurn).ldaAbs(kTurn).op16(0xc9, kTurns + 1).branch(0xd0, "turn");  // SEI, INC, CMP
  r.done();
  MachinePair& m = r.go(0x87efcf, 0x87f199);

  const Log log = m.log();
  ASSERT_EQ(log.size(), 4u * kTurns);
  int inside = 0;
  for (size_t k = 0; k < log.size(); k += 4) {
    const uint16_t at = log[k];
    if ((log[k + 1] & 0xff) != 0x87 || at < kCleared || at > kStored) continue;
    inside++;
    EXPECT_EQ((Log{log[k + 2], log[k + 3]}), (Log{0, 0})) << "delay step " << k / 4 + 1 << ", interrupt at $87:"
                                                          << std::hex << at;
  }
  EXPECT_GT(inside, 0);
}

// ---------------------------------------------------------------------------------------
// One object between two edges, and the clearing entries

TEST(CameraSpeeds, EachClearingEntryZeroesItsOwnFourBytesOnly) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  for (uint32_t entry : {0x87f19c, 0x87f1a3}) {
    SCOPED_TRACE(entry);
    Machine r;
    Asm& a = r.a;
    for (uint16_t k = 0x3696; k < 0x36ac; k += 2) a.lda((uint16_t)(k * 3)).staAbs(k);
    a.lda(0x1234).ldx(0x5678).ldy(0x9abc);
    a.jsl(entry);
    gm_logRegs(a, 'r', "AXY");
    r.done();
    MachinePair& m = r.go(entry, entry + 6);
    EXPECT_EQ(m.log(), (Log{'r', 0x1234, 0x5678, 0x9abc}));
    uint16_t cleared = entry == 0x87f19c ? kSpeedXf : kSpeedYf;
    for (uint16_t k = 0x3696; k < 0x36ac; k++) {
      uint8_t was = (uint8_t)((k & ~1) * 3 >> (k & 1 ? 8 : 0));
      EXPECT_EQ(m.byte(0x7e0000 | k), k >= cleared && k < cleared + 4 ? 0 : was) << std::hex << k;
    }
  }
}

TEST(CameraFollow, OneObjectIsKeptBetweenTwoEdgesWhileTheRequesterAsks) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t val1 = 0x0011, val2 = 0x0022, rightOff = 0x0040, leftOff = 0xffc0, nearR = 0x0010,
                 magR = 0x0180, nearL = 0x0010, magL = 0x0100, dirL = 0x8000, speedY = 0x0007;
  const uint16_t obj = 0x0004, requester = 0x3540;
  struct Case {
    uint16_t signal, camX, objX;
  } cases[] = {
      {val1, 0x0100, 0x00c0},  // at the left edge: not left of it, so inside
      {val2, 0x0100, 0x0140},  // at the right edge: inside
      {val1, 0x0100, 0x0141},  // right of the window, far from the right limit
      {val1, 0x02f1, 0x0332},  // right, the camera just below the right limit
      {val2, 0x030f, 0x0350},  // right, the camera just above it
      {val1, 0x02f0, 0x0331},  // right, the camera as far from the limit as the immediate
      {val1, 0x0100, 0x00bf},  // left of the window, far from the left limit
      {val2, 0x004f, 0x0000},  // left, the camera near the left limit
      {val1, 0x0030, 0xffc0},  // left, the camera beyond the left limit by as much as the immediate
      {val1, 0x0020, 0x0005},  // the left edge wraps below zero: a signed test keeps it inside
      {0x0033, 0x0100, 0x0200},  // neither value: back to both fighters
  };
  Machine r;
  followImmediates(r);
  r.imms(0x87f1aa, 0x87f24b,
         {val1, val2, rightOff, leftOff, 0xffff, nearR, magR, 0xffff, nearL, magL, dirL, speedY, 1});
  Asm& a = r.a;
  fighterObjects(a);
  setFighters(a, {0x0180, 0x0180, 0x0000, 0x0000});  // both fighters' part: no speed, no change of cam_y
  a.lda(0x0040).staAbs(kLimitL).lda(0x0300).staAbs(kLimitR);
  a.lda(0x5a5a).staDp(0x12).lda(0x3636).staDp(0x36);  // the spawn copies them
  auto set = [&](const Case& c) {
    a.lda(c.signal).staAbs(requester + 0x78).lda(c.camX).staAbs(kCamX).lda(c.objX).staAbs(0x3da8 + obj);
    for (uint16_t w : {kSpeedXf, kSpeedXw, kSpeedYf, kSpeedYw}) a.lda(marker(w)).staAbs(w);
  };
  set(cases[0]);
  spawnObserved(r, a, 0x0022, 0x87f1aa, [&](Asm& s) {
    s.lda(obj).staDp(0x80).lda(requester).staDp(0x84);
  });
  for (size_t k = 0; k < std::size(cases); k++) {
    gm_sleep(a, 1);
    for (uint16_t w : {kSpeedXf, kSpeedXw, kSpeedYf, kSpeedYw}) gm_logWord(a, w);
    for (uint8_t d : {0x0a, 0x12, 0x36, 0x26, 0x28}) logBlock(a, d);
    logS(a);
    if (k + 1 < std::size(cases)) set(cases[k + 1]);
  }
  r.done();
  MachinePair& m = r.go(0x87f1aa, 0x87f24a);

  Log log = m.log();
  ASSERT_EQ(log.size(), 10 * std::size(cases));
  uint16_t dp12 = 0x5a5a;
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    uint16_t xf = marker(kSpeedXf), xw = marker(kSpeedXw), yf = marker(kSpeedYf), yw = marker(kSpeedYw);
    uint16_t dp0a = requester, dp36 = 0, resume = 0xefd7;  // back to both fighters: the first start sleep
    if (c.signal == val1 || c.signal == val2) {
      yf = yw = speedY;
      dp36 = 0x3636;
      resume = 0xf242;
      dp12 = obj;
      uint16_t leftEdge = (uint16_t)(c.camX + leftOff), rightEdge = (uint16_t)(c.camX + rightOff);
      bool left = minus((uint16_t)(c.objX - leftEdge));
      bool inside = !left && (c.objX == rightEdge || minus((uint16_t)(c.objX - rightEdge)));
      uint16_t limit = left ? 0x0040 : 0x0300, mag = left ? magL : magR, dir = left ? dirL : magR;
      dp0a = c.objX;
      xf = xw = 0;
      if (!inside) {
        dp0a = limit;
        if (abs16((uint16_t)(c.camX - limit)) >= (left ? nearL : nearR)) {
          std::tie(xf, xw) = speedWords(minus(dir) ? neg(mag) : mag);
          dp0a = kF.stop;  // the speed of both fighters' vertical part, which ran on
        }
      }
    }
    const uint16_t* got = &log[10 * k];
    EXPECT_EQ(Log(got, got + 8), (Log{xf, xw, yf, yw, dp0a, dp12, dp36, resume})) << "case " << k;
    EXPECT_EQ(got[8] & 0xff, 0x87) << "case " << k;
    EXPECT_EQ(got[9], log[9]) << "case " << k;  // the observer's stack pointer
  }
}

// ---------------------------------------------------------------------------------------
// Fixed-object script processes

TEST(FixedObjectScripts, SetUpOnceThenOneScriptStepPerSleep) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  struct Variant {
    uint32_t entry, last;
    bool cam;
    uint16_t obj, sleep;
  } variants[] = {{0x87f38f, 0x87f3f8, true, 0x0006, 1}, {0x87f40a, 0x87f461, false, 0x0008, 2}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.entry);
    const uint16_t threshold = 0x0200, xLeft = 0x0030, xRight = 0x00d0, xFixed = 0x0077;
    Machine r;
    if (v.cam)
      r.imms(0x87f38f, 0x87f3f9,
             {v.obj, 0x2b01, 0x24d2, 0x0090, 0x2f54, 0x0005, 0x5600, 0x0081, v.sleep, threshold, xLeft, xRight});
    else
      r.imms(0x87f40a, 0x87f462, {v.obj, 0x2b01, 0x24d2, 0x0090, xFixed, 0x2f54, 0x0005, 0x5600, 0x0081, v.sleep});
    const uint16_t x = (uint16_t)(0x3da8 + v.obj);
    r.standIn(0x88848e, [&](Asm& s) {  // obj_init_x: the sort key and y it finds
      gm_logRegs(s, 'I', "X");
      for (uint16_t w : {0x4650, 0x3f18, 0x3da8}) gm_logWord(s, (uint16_t)(w + v.obj));
      s.op(gm::RTL);
    });
    r.standIn(0x85c754, [](Asm& s) { gm_logRegs(s, 'V', "A"), gm_logDp(s, 0x2a), s.op(gm::RTL); });  // vid_obj_palette_reassign
    r.standIn(0x8887dd, [&](Asm& s) {  // script_step: the list, the object's x and the tick
      s.log('S');
      for (uint8_t d : {0x2a, 0x2e, 0x30}) gm_logDp(s, d);
      gm_logWord(s, x), gm_logWord(s, 0x1a0e);
      s.lda(0x0000).op(gm::RTL);  // the end of the list: Z set
    });
    Asm& a = r.a;
    const uint16_t fields[] = {0x2de4, 0x2e9c, 0x2b8c, 0x24d2, 0x3f18, 0x3da8, 0x4650, 0x3cf0, 0x3c38, 0x5538, 0x2f54};
    for (uint16_t f : fields) a.lda((uint16_t)(0x7000 + f)).staAbs((uint16_t)(f + v.obj));
    const uint16_t camX[] = {threshold, (uint16_t)(threshold - 1), threshold, 0xffff, 0x0000, 0x0000};
    a.lda(camX[0]).staAbs(kCamX);
    gm_logWord(a, 0x1a0e);
    spawnObserved(r, a, 0x0033, v.entry);
    for (size_t k = 1; k < std::size(camX); k++) {
      gm_sleep(a, 1);
      a.lda(camX[k]).staAbs(kCamX);
    }
    gm_sleep(a, 1);
    for (uint16_t f : fields) gm_logWord(a, (uint16_t)(f + v.obj));
    for (uint8_t d : {0x2a, 0x2e, 0x30}) logBlock(a, d);
    r.done();
    MachinePair& m = r.go(v.entry, v.last);

    Log log = m.log();
    ASSERT_FALSE(log.empty());
    uint16_t t0 = log[0];
    Log want = {t0, 'I', v.obj, 0x7000 + 0x4650, 0x7000 + 0x3f18, 0x7000 + 0x3da8, 'V', 0x0005, v.obj};
    // The process runs after the observer in each pass; it sleeps v.sleep ticks between steps.
    // The last pass is the observer's: it logs the fields before the process steps once more.
    uint16_t objX = v.cam ? 0x7000 + 0x3da8 : xFixed;
    const int passes = (int)std::size(camX) + 1;
    Log lastStep;
    for (int pass = 2; pass <= passes; pass++) {
      if ((pass - 1) % v.sleep) continue;
      Log& to = pass == passes ? lastStep : want;
      to.insert(to.end(), {'S', v.obj, 0x5600, 0x0081, objX, (uint16_t)(t0 + pass - 1)});
      if (pass == passes) break;
      if (v.cam) objX = camX[pass - 1] < threshold ? xLeft : xRight;
    }
    for (uint16_t w : {0, 0, 0x2b01, 0x24d2, 0x0090}) want.push_back(w);
    want.push_back(objX);
    for (uint16_t w : {0, 0, 0, 0, 0x2f54}) want.push_back(w);
    want.insert(want.end(), {v.obj, 0x5600, 0x0081});
    want.insert(want.end(), lastStep.begin(), lastStep.end());
    expectLog(log, want);
  }
}

}  // namespace
