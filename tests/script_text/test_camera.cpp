// The camera maths on the whole machine, translated against interpreted: the step tables
// built from their immediates, the signed lookups and the scroll words, and cam_update
// through its mode table with the fighter clamp, the camera movement and the object pass
// into a motion handler through obj_motion_handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kLookup = 0x888000, kScroll = 0x88801b, kBuild = 0x88804f, kUpdate = 0x888138;
constexpr uint16_t kObjX = 0x3da8, kObjY = 0x3f18, kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kAccel = 0x4088,
                   kFlags = 0x5538, kDraw = 0x2ba4, kLink = 0x2b72, kProjBaseX = 0x2de4;

}  // namespace

TEST(Camera, TablesLookupsAndTheUpdatePass) {
  PageRun r;
  imms(r.image, {
                  // The ramps: identity, halves, doubles, and a fourth whose start is its end.
                  // Each step's fraction leaves the entries at n, n/2 and 2n (63 steps of $0410
                  // sum to $FFF0, 31 of $8421 to $F_FFFF, 31 of $0842 to $FFFE) but carries
                  // into the last once each step's low word adds one more: entries 63, 31 and
                  // 31 would become 64, 16 and 63.
                  {0x888053, 0x0000}, {0x88805f, 0x0410}, {0x888066, 0x0001}, {0x88806d, 0x0080},
                  {0x888076, 0x0000}, {0x888082, 0x8421}, {0x888089, 0x0000}, {0x888090, 0x0040},
                  {0x888099, 0x0000}, {0x8880a5, 0x0842}, {0x8880ac, 0x0002}, {0x8880b3, 0x0040},
                  {0x8880bc, 0x0004}, {0x8880c8, 0x0000}, {0x8880cf, 0x0001}, {0x8880d6, 0x0004},
                  {0x888005, 0xffff}, {0x88800f, 0xffff}, {0x888033, 0xffff}, {0x88803d, 0xffff},
                  {0x88815a, 0x0008},                      // the right-hand extent
                  {0x888176, 0xabcd},                      // the trap value: not met
                  {0x8881cb, 0x0018}, {0x8881d7, 0x2000},  // the list head, the skip mask
                  {0x8883f6, 0x0004}, {0x888422, 0x0004},  // the doubling bound
                  {0x88844c, 0xffff}, {0x888456, 0xffff}, {0x88846e, 0xffff}, {0x888478, 0xffff},
              });
  gm_romWords(r.image, 0x88813e, {0x8148});          // mode 0: the full update
  gm_romWords(r.image, 0x888223, {0x82fd, 0x8294});  // handler 1: obj_motion_plain
  Asm& a = r.a;
  prologue(a);
  a.lda(0x1700).op(0x5b);
  a.lda(0x1111).staDp(0x0a).jsl(kBuild).record(kRecordArea);
  // The word past the fourth table's one entry, which the build leaves.
  r.claim(0x7f2b06, 2, "the word past the fourth camera step table ($7F:2B06)", gm::Use::kGame);
  a.lda(0x7f7f).staLong(0x7f2b06);
  a.lda(3).staAbs(0xec2e).jsl(kLookup).record(kRecordArea + 0x20);
  a.lda(0xfffd).staAbs(0xec2e).jsl(kLookup).record(kRecordArea + 0x40);
  a.lda(5).staAbs(0x36aa).lda(0xfffc).staAbs(0x36a1).stzAbs(0xead8).jsl(kScroll).record(kRecordArea + 0x60);
  a.ldaAbs(0xec2a).staLong(0x7e0000u + kRecordArea + 0xa0).ldaAbs(0xec2c).staLong(0x7e0000u + kRecordArea + 0xa2);
  // cam_update: limits 12 and 106; fighter 1 on the left limit moving left, fighter 2 beyond
  // the right one moving right; the camera at 50.5 moving by 1.5; one listed object moving.
  a.stzAbs(0x36c2).stzAbs(0x3a68).lda(10).staAbs(0x36ba).lda(100).staAbs(0x36bc).lda(2).staAbs(0x36be);
  a.stzAbs(0x36ca).lda(2).staAbs(0x388e);
  a.lda(12).staAbs(kObjX + 0).lda(0xffff).staAbs(kSpeedX + 0).lda(3).staAbs(kAccel + 0);
  a.lda(200).staAbs(kObjX + 2).lda(3).staAbs(kSpeedX + 2).lda(0xfff0).staAbs(kSpeedY + 2);
  a.lda(0x8000).staAbs(0x36a8).lda(50).staAbs(0x36aa).lda(0x8000).staAbs(0x36a3).lda(1).staAbs(0x36a5);
  a.lda(0x0004).staAbs(kLink + 0x18).lda(0x0006).staAbs(kLink + 4).lda(0xffff).staAbs(kLink + 6);
  a.lda(0x2000).staAbs(kFlags + 6);  // object 6 is skipped
  a.lda(2).staAbs(kDraw + 4).staAbs(kDraw + 6);
  a.lda(10).staAbs(kObjX + 4).lda(0x0180).staAbs(kSpeedX + 4).lda(8).staAbs(kObjY + 4);
  a.lda(0xff00).staAbs(kSpeedY + 4).lda(0x0100).staAbs(0x2de4 + 4);
  a.jsl(kUpdate).record(kRecordArea + 0x80);
  MachinePair& m = r.go();

  for (int n = 0; n < 0x40; n++) EXPECT_EQ(m.word(0x7f0100 + 2 * n), n) << n;
  for (int n = 0; n < 0x20; n++) {
    EXPECT_EQ(m.word(0x7f0d00 + 2 * n), n / 2) << n;
    EXPECT_EQ(m.word(0x7f2100 + 2 * n), 2 * n) << n;
  }
  EXPECT_EQ(m.word(0x7f2b04), 0);  // one entry at the start index, however the bounds lie
  EXPECT_EQ(m.word(0x7f2b06), 0x7f7f);
  EXPECT_EQ(m.record(kRecordArea).x, 0x0006);   // the last index plus 2
  EXPECT_EQ(m.record(kRecordArea + 0x20).a, 6);
  EXPECT_EQ(m.record(kRecordArea + 0x40).a, 0xfffa);   // the sign put back
  EXPECT_EQ(m.word(0x7e0000u + kRecordArea + 0xa0), 5);
  EXPECT_EQ(m.word(0x7e0000u + kRecordArea + 0xa2), 0xfffe);     // -(table at 4)
  // The fighters: held at the limits with the speed toward the wall cleared, the vertical
  // acceleration added.
  EXPECT_EQ(m.word(0x7e0000 | kObjX), 12);
  EXPECT_EQ(m.word(0x7e0000 | kSpeedX), 0);
  EXPECT_EQ(m.word(0x7e0000 | kSpeedY), 3);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 2)), 106);
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedX + 2)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedY + 2)), 0xfff0);
  // The camera: 50.5 + 1.5 = 52.0; the scroll words follow it.
  EXPECT_EQ(m.word(0x7e36a8), 0);
  EXPECT_EQ(m.word(0x7e36aa), 52);
  EXPECT_EQ(m.word(0x7eec2a), 52);
  EXPECT_EQ(m.word(0x7eec2c), 0xfffe);
  // Object 4 moved by 1.5 and -1 (1/256 units), and projected through the tables.
  EXPECT_EQ(m.word(0x7e3e60 + 4), 0x8000);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 4)), 11);
  EXPECT_EQ(m.word(0x7e0000 | (kObjY + 4)), 7);
  EXPECT_EQ(m.word(0x7e3fd0 + 4), 0);
  EXPECT_EQ(m.word(0x7e2bbc + 4), 11 + 0x0100);
  EXPECT_EQ(m.word(0x7e2c74 + 4), 3);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 6)), 0);  // skipped
}

namespace {

// Work RAM of the motion handlers as a byte array, and the handlers as they must act on it.
struct MotionRam {
  std::vector<uint8_t> b = std::vector<uint8_t>(0x10000, 0);
  uint16_t w(uint16_t adr) const { return (uint16_t)(b[adr] | b[(uint16_t)(adr + 1)] << 8); }
  void set(uint16_t adr, uint16_t v) { b[adr] = (uint8_t)v, b[(uint16_t)(adr + 1)] = (uint8_t)(v >> 8); }
};
// A stretch of work RAM that a driver moves in or out in one block move.
struct Area {
  uint16_t adr, bytes;
};

constexpr uint16_t kFracX = 0x3e60, kFracY = 0x3fd0, kTimer = 0x300c, kProjX = 0x2bbc, kProjY = 0x2c74,
                   kBaseY = 0x2e9c, kScrollSlot = 0x2f54, kFrameA = 0x345c, kFrameB = 0x1ab2, kAttr = 0x258a,
                   kHold = 0x3a68, kFast = 0x3bf2, kPieceLimit = 0x36b8, kShadows = 0xec64;
// The 184-byte arrays and the 24-byte ones the handlers touch.
constexpr uint16_t kLongArrays[] = {kSpeedX, kSpeedY, kObjX, kFracX, kObjY, kFracY, kAccel, kTimer,
                                    kProjX, kProjY, kProjBaseX, kBaseY, kScrollSlot, kFlags};
constexpr uint16_t kShortArrays[] = {kFrameA, kFrameB, kAttr};
constexpr uint16_t kRecords = 0x6000, kYs = 0x6100;  // the frame records; Y after each call

// The handlers' operands, in the listing's order from $88:823D.
struct MotionOperands {
  uint16_t oldestCount = 3, frameMask = 0x0006, attrKeep = 0xf0ff, pieceMask = 0x00ff, above = 0x0100,
           below = 0x0200, pieceKeep = 0xf8ff, pieceBytes = 8, decay1 = 0x8000, decay2 = 0x8000,
           decay3 = 0x8000, groupCount = 2, boundX = 0x0008, boundY = 0x000a;
  std::vector<uint16_t> list() const {
    return {oldestCount, frameMask, attrKeep, pieceMask, above, below, pieceKeep, pieceBytes, decay1, decay2,
            decay3, groupCount, boundX, boundY, 0xffff, 0xffff, 0xffff, 0xffff};
  }
};

struct Motion {
  MotionRam& m;
  const MotionOperands& k;
  std::function<uint16_t(uint16_t)> tableX, tableY;  // entry n of $7F:0100 and $7F:0D00
  std::function<uint16_t(uint16_t)> group;           // obj_slot_group_table

  uint16_t lookup(uint16_t v, const std::function<uint16_t(uint16_t)>& t) const {
    if (!(v & 0x8000)) return t(v & 0x7fff);
    return (uint16_t)-t((uint16_t)-v & 0x7fff);
  }
  void integrate(uint16_t y, uint16_t speed, uint16_t bound, uint16_t frac, uint16_t whole) {
    uint16_t v = m.w(speed + y);
    if (!v) return;
    if (y < bound && m.w(kFast)) v = (uint16_t)(v << 1);
    uint32_t pos = (uint32_t)m.w(whole + y) << 16 | m.w(frac + y);
    pos += (uint32_t)(int32_t)(int16_t)v << 8;
    m.set(frac + y, (uint16_t)pos), m.set(whole + y, (uint16_t)(pos >> 16));
  }
  void step(uint16_t y) {
    if (!m.w(kHold)) {
      integrate(y, kSpeedX, k.boundX, kFracX, kObjX);
      integrate(y, kSpeedY, k.boundY, kFracY, kObjY);
    }
    m.set(kProjX + y, lookup(m.w(kObjX + y), tableX) + m.w(kProjBaseX + y));
    m.set(kProjY + y, lookup(m.w(kObjY + y), tableY) + m.w(kBaseY + y));
  }
  bool free(uint16_t x) const { return m.w(kFlags + x) & 0x2000; }
  void oldest(uint16_t y) {
    uint16_t best = 0, at = 0, x = group(y);
    for (int n = 0; n < k.oldestCount; n++, x += 2) {
      if (free(x)) continue;
      uint16_t t = m.w(kTimer + x) + 1;
      m.set(kTimer + x, t);
      if (t >= best) best = t, at = x;
    }
    if (!at) return;
    m.set(kTimer + at, 0);
    m.set(kObjX + y, m.w(kObjX + at)), m.set(kObjY + y, m.w(kObjY + at));
    uint16_t own = y & k.frameMask;
    m.set(kFrameA + y, m.w(kFrameA + own)), m.set(kFrameB + y, m.w(kFrameB + own));
    step(y);
  }
  void followX(uint16_t y) { m.set(kObjX + y, m.w(0x3da0 + y)), step(y); }
  void groupStep(uint16_t y) {
    uint16_t x = group(y);
    for (int n = 0; n < k.groupCount; n++, x += 2) {
      if (free(x)) continue;
      if (!m.w(kHold)) m.set(kSpeedY + x, m.w(kSpeedY + x) + m.w(kAccel + x));
      step(x);
    }
  }
  void chain(uint16_t y) {
    groupStep(y);
    uint16_t x = group(y);
    for (uint16_t arr : {kSpeedX, kSpeedY})
      for (int s = 6; s >= 1; s--) m.set(arr + x + 2 * s, m.w(arr + x + 2 * s - 2));
    m.set(kSpeedY + x, m.w(kSpeedY + x) + m.w(kAccel + x));
  }
  void markPieces(uint16_t y) {
    step(y);
    m.set(kAttr + y, m.w(kAttr + y) & k.attrKeep);
    uint16_t rec = m.w(kFrameA + y) + m.w(kFrameB + y);
    uint16_t scrolled = m.w(kProjY + y) - m.w(kShadows + m.w(kScrollSlot + y));
    uint16_t n = (m.w(rec) + m.w(rec + 1)) & k.pieceMask;
    for (uint16_t p = rec; n; n--, p += k.pieceBytes) {
      uint16_t bits = (uint16_t)(m.w(p + 4) + scrolled) < m.w(kPieceLimit) ? k.above : k.below;
      m.set(p + 6, (m.w(p + 6) & k.pieceKeep) | bits);
    }
  }
  void decay(uint16_t y) {
    uint16_t t = m.w(kTimer + y);
    if (t == 0) return;
    if (!(t & 0x8000)) {
      m.set(kTimer + y, t - 1);
      uint16_t a = m.w(kSpeedX + y);
      for (uint16_t c : {k.decay1, k.decay2, k.decay3}) a = (uint16_t)(a >> 1 | (a >= c ? 0x8000 : 0));
      m.set(kSpeedX + y, m.w(kSpeedX + y) - a);
    }
    step(y);
  }
  void decayPair(uint16_t y) { decay(y), decay(group(y)); }
};

}  // namespace

// The motion handlers called one by one on their own objects and slot groups, with fast
// motion and the hold flag switched between the calls; the work RAM they leave against the
// handlers' model, and Y kept by each.
TEST(Camera, MotionHandlersOnTheirObjectsAndGroups) {
  PageRun r;
  MotionOperands k;
  r.imms(0x88804f, 0x8880dc, {0, 0x8000, 1, 0x0400,    // $7F:0100: 1.5 per unit, 512 entries
                              0, 0xc000, 0, 0x0400,    // $7F:0D00: 0.75
                              0, 0, 1, 4, 0, 0, 1, 4});
  r.imms(0x88823d, 0x88848c, k.list());
  const uint16_t groups[12] = {0x90, 0x40, 0x48, 0x4e, 0x54, 0x5a, 0x40, 0x60, 0x70, 0x76, 0x7c, 0xa0};
  for (int n = 0; n < 12; n++) gm_romWords(r.image, 0x86eb5c + 2 * n, {groups[n]});

  // The work RAM before the calls: pseudo-random words in every array, then the cases.
  MotionRam ram;
  uint32_t seed = 0x2468ace1;
  auto rnd = [&](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return (uint16_t)(lo + (int)((seed >> 8) % (uint32_t)(hi - lo + 1)));
  };
  for (int n = 0; n < 92; n++) {
    uint16_t o = (uint16_t)(2 * n);
    ram.set(kSpeedX + o, rnd(-0x300, 0x300)), ram.set(kSpeedY + o, rnd(-0x300, 0x300));
    ram.set(kObjX + o, rnd(-0x180, 0x180)), ram.set(kObjY + o, rnd(-0x180, 0x180));
    ram.set(kFracX + o, rnd(0, 0xffff)), ram.set(kFracY + o, rnd(0, 0xffff));
    ram.set(kAccel + o, rnd(-0x40, 0x40)), ram.set(kTimer + o, rnd(0, 6));
    ram.set(kProjX + o, rnd(0, 0xffff)), ram.set(kProjY + o, rnd(0, 0xffff));
    ram.set(kProjBaseX + o, rnd(-0x20, 0x20)), ram.set(kBaseY + o, rnd(-0x20, 0x20));
    ram.set(kFlags + o, rnd(0, 0xffff) & ~0x2000);
  }
  for (int n = 0; n < 12; n++) {
    uint16_t o = (uint16_t)(2 * n);
    ram.set(kFrameA + o, rnd(0, 0xffff)), ram.set(kFrameB + o, rnd(0, 0xffff)), ram.set(kAttr + o, rnd(0, 0xffff));
  }
  ram.set(kFlags + 0x42, 0x2000);                                  // object 2's group: one slot free
  ram.set(kTimer + 0x40, 5), ram.set(kTimer + 0x42, 9), ram.set(kTimer + 0x44, 4);
  for (uint16_t s : {0x60, 0x62, 0x64}) ram.set(kFlags + s, 0x2000 | 0x0400);  // object 14's: all free
  ram.set(kTimer + 0x70, 2), ram.set(kTimer + 0x72, 1), ram.set(kTimer + 0x74, 2);  // object 16's: a tie
  ram.set(kSpeedX + 0x70, 0xffff), ram.set(kFracX + 0x70, 0x0080);  // a borrow from the whole word
  ram.set(kFlags + 0x92, 0x2000);                                  // object 0's group: the second free
  ram.set(kTimer + 22, 3), ram.set(kSpeedX + 22, 0xff85);          // object 22: decay
  ram.set(kTimer + 0xa0, 0x8000);                                  // and its first slot: moved only
  ram.set(kTimer + 8, 0);                                          // object 8: no motion at all
  ram.set(kTimer + 10, 2), ram.set(kSpeedX + 10, 0x0123);
  ram.set(kSpeedX + 4, 0x0432), ram.set(kSpeedY + 4, 0);           // object 4: no vertical motion
  ram.set(kSpeedX + 6, 0x5000);                                    // doubled: changes sign
  // Object 36 still at -32768 on both axes, the one value its negation leaves negative.
  ram.set(kObjX + 0x24, 0x8000), ram.set(kObjY + 0x24, 0x8000);
  ram.set(kSpeedX + 0x24, 0), ram.set(kSpeedY + 0x24, 0);
  // Object 18: three frame pieces at $7E:6000, scrolled through shadow slot 4.
  ram.set(kFrameA + 18, kRecords - 0x0100), ram.set(kFrameB + 18, 0x0100);
  ram.set(kScrollSlot + 18, 4), ram.set(kShadows + 4, 0x0010), ram.set(kPieceLimit, 0x0030);
  ram.b[kRecords] = 0x01, ram.b[kRecords + 1] = 0x02, ram.b[kRecords + 2] = 0x40;
  for (uint16_t p = 0; p < 0x20; p += 2) ram.set(kRecords + 4 + p, rnd(0, 0x60));
  ram.set(kRecords + 4 + 8, 0xffc0);
  for (int n = 0; n < 8; n++) ram.set(kShadows + 2 * n, n == 2 ? 0x0010 : rnd(0, 0x40));
  auto tableX = [](uint16_t n) { return (uint16_t)(n * 3 / 2); };
  auto tableY = [](uint16_t n) { return (uint16_t)(n * 3 / 4); };
  auto group = [&](uint16_t y) { return groups[y / 2]; };
  {
    // The third piece exactly on the limit and the first one below it once the first call's
    // motion step has moved object 18.
    MotionRam probe = ram;
    Motion{probe, k, tableX, tableY, group}.step(18);
    const uint16_t scrolled = (uint16_t)(probe.w(kProjY + 18) - probe.w(kShadows + 4));
    ram.set(kRecords + 4 + 16, ram.w(kPieceLimit) - scrolled);
    ram.set(kRecords + 4, ram.w(kPieceLimit) - 1 - scrolled);
  }

  // The calls: handler address, object, and the flags set before it.
  struct Call {
    uint16_t adr, y, fast, hold;
  };
  const Call calls[] = {
      {0x823d, 2, 0, 0},   {0x823d, 14, 0, 0},  {0x823d, 16, 1, 0}, {0x8294, 4, 1, 0},  {0x8294, 6, 1, 0},
      {0x8294, 0x0a, 0, 0}, {0x8298, 12, 0, 0}, {0x8298, 6, 0, 0},   {0x82a1, 20, 1, 0}, {0x82fd, 0, 1, 0},
      {0x82fe, 18, 0, 0},  {0x835a, 8, 1, 0},   {0x8382, 22, 0, 0}, {0x8391, 8, 0, 0},  {0x8391, 10, 1, 0},
      {0x83ba, 0, 0, 0},   {0x83e7, 0, 0, 0},   {0x83e8, 0xa8, 1, 0}, {0x8294, 0x24, 0, 0},
      // Held: positions and the group's acceleration stay; projections, ages, passing and
      // decay go on.
      {0x8294, 4, 0, 1},   {0x83ba, 0, 0, 1},   {0x82a1, 20, 0, 1}, {0x823d, 2, 0, 1},  {0x8382, 22, 0, 1},
      {0x82fe, 18, 1, 1},
  };
  std::vector<Area> areas;
  for (uint16_t a : kLongArrays) areas.push_back({a, 184});
  for (uint16_t a : kShortArrays) areas.push_back({a, 24});
  areas.push_back({kRecords, 0x30});
  areas.push_back({kShadows, 16});
  areas.push_back({kPieceLimit, 2});
  Asm& a = r.a;
  prologue(a);
  a.lda(0x1700).op(0x5b);
  a.ldx(0x0222).jsl(kBuild);  // X is no input of the build
  a.ldaAdr("blob").op(0xaa);  // TAX: the moves' source
  for (auto& ar : areas) a.ldy(ar.adr).lda((uint16_t)(ar.bytes - 1)).b({0x54, 0x7e, 0x88});  // MVN
  for (size_t n = 0; n < std::size(calls); n++) {
    const Call& c = calls[n];
    a.lda(c.fast).staAbs(kFast).lda(c.hold).staAbs(kHold).ldy(c.y).op16(0x20, c.adr);  // JSR
    a.styAbs((uint16_t)(kYs + 2 * n));
  }
  a.op(gm::STP);
  a.label("blob");
  for (auto& ar : areas)
    for (uint16_t n = 0; n < ar.bytes; n++) a.op(ram.b[(uint16_t)(ar.adr + n)]);
  MachinePair& m = r.go();

  Motion model{ram, k, tableX, tableY, group};
  std::vector<uint16_t> ys;
  for (const Call& c : calls) {
    ram.set(kFast, c.fast), ram.set(kHold, c.hold);
    switch (c.adr) {
      case 0x823d: model.oldest(c.y); break;
      case 0x8294: case 0x835a: case 0x83e8: model.step(c.y); break;
      case 0x8298: model.followX(c.y); break;
      case 0x82a1: model.chain(c.y); break;
      case 0x82fe: model.markPieces(c.y); break;
      case 0x8382: model.decayPair(c.y); break;
      case 0x8391: model.decay(c.y); break;
      case 0x83ba: model.groupStep(c.y); break;
      default: break;
    }
    ys.push_back(c.y);
  }
  for (size_t n = 0; n < ys.size(); n++) EXPECT_EQ(m.word(0x7e0000 | (kYs + 2 * n)), ys[n]) << n;
  for (auto& ar : areas)
    for (uint16_t n = 0; n < ar.bytes; n += 2) {
      uint16_t adr = (uint16_t)(ar.adr + n);
      EXPECT_EQ(m.word(0x7e0000 | adr), ram.w(adr)) << std::hex << "$7E:" << adr;
    }
}

// The scaled signed lookups of the frame boxes over a table of bytes and offsets, through
// both entries of the horizontal one, and the motion reset over filled arrays with marked
// neighbours.
TEST(Camera, ScaledSignedLookupsAndTheMotionReset) {
  PageRun r;
  r.imms(0x88804f, 0x8880dc, {0, 0, 1, 4, 0, 0, 1, 4,          // $7F:0100, $7F:0D00: unused
                              0, 0x9000, 1, 0x0a00,            // $7F:2100: 1.5625, 1280 entries
                              0, 0x5555, 1, 0x0200});          // $7F:2B00: 1.3333, 256 entries
  r.imms(0x88a44d, 0x88a46d, {0, 0x00b8});
  r.imms(0x88a703, 0x88a75b, {0x00ff, 0xff00, 0xffff, 0xffff, 0x00ff, 0x0080, 0xff80, 0x003c, 0xffff, 0xffff});
  auto table = [](uint32_t step) { return [step](int n) { return (uint16_t)(((uint64_t)n * step) >> 16); }; };
  auto lookup = [](int v, const std::function<uint16_t(int)>& t) {
    return v >= 0 ? t(v) : (uint16_t)-t(-v);
  };
  const auto horizontal = table(0x19000), vertical = table(0x15555);
  struct Case {
    uint32_t entry;  // $A703 by JSL, $A707 or $A731 by JSR
    uint16_t a, dp0a;
  };
  const Case cases[] = {
      {0xa707, 0x0003, 0},      {0xa707, 0x00fd, 0},      {0xa707, 0xab7f, 5},      {0xa707, 0x1280, 0x0010},
      {0xa707, 0x0010, 0xffd0}, {0xa707, 0xff00, 0},      {0xa707, 0x0080, 0x0200}, {0xa703, 0x00f0, 0x0005},
      {0xa703, 0x3420, 0xfff0}, {0xa731, 0x00c4, 0x1111}, {0xa731, 0x0000, 0},      {0xa731, 0xff80, 0},
      {0xa731, 0x007f, 0},      {0xa731, 0x5520, 0},      {0xa731, 0x00c3, 0},      {0xa731, 0x00e0, 0},
  };
  constexpr uint16_t kOut = 0x6000, kDp = 0x1700;
  Asm& a = r.a;
  prologue(a);
  a.lda(kDp).op(0x5b);  // TCD
  a.jsl(kBuild);
  a.lda(0x4321).staDp(0x94);
  for (size_t n = 0; n < std::size(cases); n++) {
    const Case& c = cases[n];
    a.lda(c.dp0a).staDp(0x0a).ldx(0x7777).lda(c.a);
    if (c.entry == 0xa703) a.jsl(0x880000 | c.entry);
    else a.op16(0x20, (uint16_t)c.entry);  // JSR
    a.staAbs((uint16_t)(kOut + 4 * n)).stxAbs((uint16_t)(kOut + 4 * n + 2));
  }
  // The reset: every word of the three arrays and the four camera words set, neighbours marked.
  constexpr uint16_t kCamWords[] = {0x36a3, 0x36a5, 0x369a, 0x369c};
  constexpr uint16_t kKept[] = {0x3c36, 0x3da8, 0x4086, 0x4140, 0x36a1, 0x36a7, 0x369e, 0x3698};
  a.ldx(0).label("fill").op(0x8a).op16(0x09, 0x8000);  // TXA, ORA #$8000
  a.op16(0x9d, kAccel).op16(0x9d, kSpeedX).op16(0x9d, kSpeedY);  // STA abs,X
  a.op(0xe8).op(0xe8).op16(0xe0, 0x00b8).branch(0xd0, "fill");  // INX, INX, CPX, BNE
  for (uint16_t w : kCamWords) a.lda(0x1234).staAbs(w);
  for (uint16_t w : kKept) a.lda(0x5a5a).staAbs(w);
  a.jsl(0x88a44d);
  MachinePair& m = r.go();

  for (size_t n = 0; n < std::size(cases); n++) {
    const Case& c = cases[n];
    int low = (int8_t)(c.a & 0xff);
    uint16_t want = c.entry == 0xa731 ? lookup(low + 0x3c, vertical) : lookup((int16_t)(uint16_t)(low + c.dp0a), horizontal);
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 4 * n)), want) << n;
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 4 * n + 2)), 0x4321) << n;
  }
  for (uint16_t x = 0; x < 0xb8; x += 2)
    for (uint16_t arr : {kAccel, kSpeedX, kSpeedY}) EXPECT_EQ(m.word(0x7e0000 | (arr + x)), 0) << std::hex << arr + x;
  for (uint16_t w : kCamWords) EXPECT_EQ(m.word(0x7e0000 | w), 0) << std::hex << w;
  for (uint16_t w : kKept) EXPECT_EQ(m.word(0x7e0000 | w), 0x5a5a) << std::hex << w;
}

namespace {

// One frame of cam_update's inputs: the camera words, the fighters, the list and the mode.
struct Frame {
  const char* name;
  std::function<void(MotionRam&)> set;
};

constexpr uint16_t kCamSpeedY = 0x369a, kCamY = 0x369f, kCamSpeedX = 0x36a3, kCamX = 0x36a8, kXMin = 0x36ba,
                   kXMax = 0x36bc, kMargin = 0x36be, kMode = 0x36c2, kP1 = 0x36ca, kP2 = 0x388e, kYAdd = 0xead8,
                   kScrollX = 0xec2a, kScrollY = 0xec2c, kCalls = 0x6000;
constexpr uint16_t kExtent = 8, kHead = 0x18, kSkip = 0x0100;
// The mode table: 0 the full update, 2 from the camera movement, 4 from the scroll words,
// 6 the object pass alone.
constexpr uint16_t kModes[] = {0x8148, 0x817c, 0x81c7, 0x81cb, 0x8148};

void camFrame(MotionRam& m) {
  auto clamp = [&](uint16_t x, uint16_t left, uint16_t right) {
    if (!(m.w(kFlags + x) & 0x0400)) {
      uint16_t at = m.w(kObjX + x), speed = m.w(kSpeedX + x);
      if ((at & 0x8000) || at <= left) {
        m.set(kObjX + x, left);
        if (speed & 0x8000) m.set(kSpeedX + x, 0);
      } else if (at >= right) {
        m.set(kObjX + x, right);
        if (!(speed & 0x8000)) m.set(kSpeedX + x, 0);
      }
    }
    m.set(kSpeedY + x, m.w(kSpeedY + x) + m.w(kAccel + x));
  };
  auto add32 = [&](uint16_t at, uint16_t by) {
    uint32_t v = ((uint32_t)m.w(at + 2) << 16 | m.w(at)) + ((uint32_t)m.w(by + 2) << 16 | m.w(by));
    m.set(at, (uint16_t)v), m.set(at + 2, (uint16_t)(v >> 16));
  };
  uint16_t entry = kModes[m.w(kMode) / 2];
  bool hold = m.w(kHold) != 0;
  if (entry == 0x8148) {
    if (!hold) {
      uint16_t left = m.w(kXMin) + m.w(kMargin), right = m.w(kXMax) + kExtent - m.w(kMargin);
      for (uint16_t p : {kP1, kP2})
        if (!(m.w(p) & 0x8000)) clamp(m.w(p), left, right);
    }
    entry = 0x817c;
  }
  if (entry == 0x817c) {
    if (!hold) {
      add32(kCamX, kCamSpeedX);
      uint16_t x = m.w(kCamX + 2);
      if ((x & 0x8000) || x < m.w(kXMin)) m.set(kCamX, 0), m.set(kCamX + 2, m.w(kXMin));
      else if (x >= m.w(kXMax)) m.set(kCamX, 0), m.set(kCamX + 2, m.w(kXMax));
      add32(kCamY, kCamSpeedY);
    }
    entry = 0x81c7;
  }
  if (entry == 0x81c7) {
    m.set(kScrollX, (uint16_t)((m.w(kCamX + 2) & 0x7fff) * 3 / 2));
    uint16_t v = m.w(kCamY + 2) + m.w(kYAdd);
    m.set(kScrollY, v & 0x8000 ? (uint16_t)-((uint16_t)-v * 3 / 4) : (uint16_t)(v * 3 / 4));
  }
  for (uint16_t y = kHead;;) {
    uint16_t next = m.w(kLink + y);
    if (next & 0x8000) break;
    y = next;
    if (m.w(kFlags + y) & kSkip) continue;
    uint16_t n = m.w(kCalls);
    m.set(kCalls + 2 + n, y), m.set(kCalls, n + 2);
  }
}

}  // namespace

// cam_update frame by frame through its mode table: the fighter clamp at both limits, the
// camera's 32-bit movement with its bounds, the scroll words and the object pass, whose
// handler (a stand-in) logs each object it is called for; the hold flag and the entries
// further on leave out what comes before them.
TEST(Camera, UpdateFramesThroughTheModeTable) {
  auto list = [](MotionRam& m, std::initializer_list<uint16_t> objs) {
    uint16_t at = kHead;
    for (uint16_t o : objs) m.set(kLink + at, o), at = o;
    m.set(kLink + at, 0xffff);
  };
  auto fighter = [](MotionRam& m, uint16_t o, uint16_t x, uint16_t speed) {
    m.set(kObjX + o, x), m.set(kSpeedX + o, speed);
  };
  auto cam = [](MotionRam& m, uint16_t fracX, uint16_t x, uint16_t speedFrac, uint16_t speed) {
    m.set(kCamX, fracX), m.set(kCamX + 2, x), m.set(kCamSpeedX, speedFrac), m.set(kCamSpeedX + 2, speed);
  };
  // Limits: camera 20..300, fighters 30..298.
  const Frame frames[] = {
      {"the full update", [&](MotionRam& m) { list(m, {4, 6}); }},
      {"the camera reaches its maximum", [&](MotionRam& m) { cam(m, 0x8000, 299, 0x8000, 0); }},
      {"the camera one below its maximum", [&](MotionRam& m) { cam(m, 0x4000, 298, 0x8000, 0); }},
      {"the camera reaches its minimum", [&](MotionRam& m) { cam(m, 0x8000, 21, 0x4000, 0xffff); }},
      {"the camera below its minimum", [&](MotionRam& m) { cam(m, 0x8000, 21, 0x4000, 0xfffe); }},
      {"the camera wraps below zero", [&](MotionRam& m) {
         m.set(kXMin, 0);
         cam(m, 0x0000, 1, 0x0000, 0xfffd);
       }},
      {"the camera moves up", [&](MotionRam& m) {
         m.set(kCamY, 0x8000), m.set(kCamY + 2, 0x0010), m.set(kCamSpeedY, 0xc000), m.set(kCamSpeedY + 2, 0xfffe);
       }},
      {"the scroll words below zero", [&](MotionRam& m) { m.set(kYAdd, 0xffa0); }},
      {"fighters on the left limit", [&](MotionRam& m) {
         fighter(m, 0, 30, 0xfffe), fighter(m, 2, 30, 0x0003);
       }},
      {"fighters past the left limit", [&](MotionRam& m) {
         fighter(m, 0, 29, 0x0002), fighter(m, 2, 0xfff0, 0xffff);
       }},
      {"fighters just inside", [&](MotionRam& m) { fighter(m, 0, 31, 0xfffe), fighter(m, 2, 297, 0x0003); }},
      {"fighters on the right limit", [&](MotionRam& m) {
         fighter(m, 0, 298, 0x0000), fighter(m, 2, 298, 0xfffd);
       }},
      {"fighters past the right limit", [&](MotionRam& m) {
         fighter(m, 0, 400, 0x0004), fighter(m, 2, 0x7ff0, 0x8000);
       }},
      {"bit 10 lets a fighter stand outside", [&](MotionRam& m) {
         fighter(m, 0, 5, 0xfffe), m.set(kFlags + 0, 0x0400 | 0x0001), fighter(m, 2, 350, 2);
       }},
      {"no fighter for player 1", [&](MotionRam& m) { m.set(kP1, 0x8000), fighter(m, 0, 5, 0xfffe); }},
      {"no fighter for player 2", [&](MotionRam& m) { m.set(kP2, 0xffff), fighter(m, 2, 5, 0xfffe); }},
      {"player 1's fighter is object 6", [&](MotionRam& m) { m.set(kP1, 6), fighter(m, 6, 2, 0xfff0); }},
      {"held: nothing moves", [&](MotionRam& m) {
         m.set(kHold, 1), fighter(m, 0, 5, 0xfffe), cam(m, 0, 100, 0, 3);
       }},
      {"skipped objects are followed", [&](MotionRam& m) {
         list(m, {2, 6, 4, 0});
         m.set(kFlags + 6, kSkip | 0x0400), m.set(kFlags + 0, kSkip);
       }},
      {"an empty list", [&](MotionRam& m) { list(m, {}); }},
      {"mode 2: from the camera movement", [&](MotionRam& m) {
         m.set(kMode, 2), fighter(m, 0, 5, 0xfffe), cam(m, 0x8000, 100, 0x8000, 1);
       }},
      {"mode 4: from the scroll words", [&](MotionRam& m) {
         m.set(kMode, 4), fighter(m, 0, 5, 0xfffe), cam(m, 0x8000, 100, 0x8000, 1);
       }},
      {"mode 6: the pass alone", [&](MotionRam& m) {
         m.set(kMode, 6), cam(m, 0x8000, 100, 0x8000, 1), m.set(kScrollX, 0x1111), m.set(kScrollY, 0x2222);
       }},
      {"mode 8: the full update again", [&](MotionRam& m) { m.set(kMode, 8), fighter(m, 2, 5, 0xfffe); }},
  };
  const Area areas[] = {{kCamSpeedY, 0x2a}, {kP1, 2},       {kP2, 2},         {kHold, 2},       {kYAdd, 2},
                        {kLink, 0x20},      {kDraw, 0x10},  {kSpeedX, 0x10},  {kSpeedY, 0x10},  {kObjX, 0x10},
                        {kAccel, 0x10},     {kFlags, 0x10}, {kScrollX, 4},    {kCalls, 0x12}};
  std::vector<MotionRam> in;
  uint32_t seed = 0x13579bdf;
  for (const Frame& f : frames) {
    MotionRam m;
    for (const Area& ar : areas)
      for (uint16_t n = 0; n < ar.bytes; n++) m.b[(uint16_t)(ar.adr + n)] = (uint8_t)((seed = seed * 69069u + 1) >> 24);
    m.set(kXMin, 20), m.set(kXMax, 300), m.set(kMargin, 10), m.set(kMode, 0), m.set(kHold, 0), m.set(kYAdd, 0x0020);
    cam(m, 0x8000, 100, 0x4000, 1);
    m.set(kCamY, 0x1234), m.set(kCamY + 2, 0x0040), m.set(kCamSpeedY, 0x8000), m.set(kCamSpeedY + 2, 0);
    m.set(kP1, 0), m.set(kP2, 2);
    for (uint16_t o = 0; o < 8; o += 2) {
      m.set(kFlags + o, 0), m.set(kDraw + o, 0), m.set(kObjX + o, 100 + 20 * o), m.set(kSpeedX + o, o);
      m.set(kAccel + o, 0x10 + o), m.set(kSpeedY + o, 0xff00 + o);
    }
    list(m, {0, 2});
    m.set(kCalls, 0);
    f.set(m);
    in.push_back(m);
  }
  // The areas after each frame, one after the other, go to the tests' buffers past the run's
  // records: the frames run in as many runs as that space needs.
  constexpr uint16_t kSaved = kRecordArea + 0x400;
  uint16_t frameBytes = 0;
  for (const Area& ar : areas) frameBytes += ar.bytes;
  const size_t perRun = (gm::kTestBuffers.hi - (0x7e0000u + kSaved)) / frameBytes;
  ASSERT_GT(perRun, 0u);
  for (size_t first = 0; first < in.size(); first += perRun) {
    const size_t end = std::min(in.size(), first + perRun);
    PageRun r;
    r.claim(0x7e0000u + kSaved, (uint32_t)((end - first) * frameBytes), "the areas after each frame");
    r.imms(0x88801b, 0x88804f, {0xffff, 0xffff});
    r.imms(0x88804f, 0x8880dc, {0, 0x8000, 1, 0x0400, 0, 0xc000, 0, 0x0400, 0, 0, 1, 4, 0, 0, 1, 4});
    r.imms(0x888138, 0x888223, {kExtent, 0xabcd, kHead, kSkip});
    gm_romWords(r.image, 0x88813e, {kModes[0], kModes[1], kModes[2], kModes[3], kModes[4]});
    {
      gm_romWords(r.image, 0x888223, {(uint16_t)r.s.pc});
      Asm& h = r.s;  // the handler: Y appended to the calls' log
      h.ldaAbs(kCalls).op(0xaa).op(0x98).op16(0x9d, kCalls + 2).op(0xe8).op(0xe8).stxAbs(kCalls).op(0x60);
    }
    Asm& a = r.a;
    prologue(a);
    a.lda(0x1700).op(0x5b);  // TCD
    a.ldx(0x0222).jsl(kBuild);  // X is no input of the build
    for (size_t n = first; n < end; n++) {
      a.ldaAdr("frame" + std::to_string(n)).op(0xaa).jsl("load").jsl(kUpdate);  // TAX: the frame's source
      a.ldy((uint16_t)(kSaved + frameBytes * (n - first))).jsl("save");
    }
    a.op(gm::STP);
    // load: X = a frame's image, moved area by area; save: the areas to Y on (both end with
    // data bank $7E).
    a.label("load");
    for (const Area& ar : areas) a.ldy(ar.adr).lda((uint16_t)(ar.bytes - 1)).b({0x54, 0x7e, 0x88});  // MVN
    a.op(0x6b);
    a.label("save");
    for (const Area& ar : areas) a.ldx(ar.adr).lda((uint16_t)(ar.bytes - 1)).b({0x54, 0x7e, 0x7e});  // MVN
    a.op(0x6b);
    for (size_t n = first; n < end; n++) {
      a.label("frame" + std::to_string(n));
      for (const Area& ar : areas)
        for (uint16_t k = 0; k < ar.bytes; k++) a.op(in[n].b[(uint16_t)(ar.adr + k)]);
    }
    MachinePair& m = r.go();

    for (size_t n = first; n < end; n++) {
      SCOPED_TRACE(frames[n].name);
      MotionRam want = in[n];
      camFrame(want);
      uint32_t out = 0x7e0000u + kSaved + frameBytes * (uint32_t)(n - first);
      for (const Area& ar : areas) {
        for (uint16_t k = 0; k + 1 < ar.bytes; k += 2)
          EXPECT_EQ(m.word(out + k), want.w(ar.adr + k)) << std::hex << "$7E:" << ar.adr + k;
        out += ar.bytes;
      }
    }
  }
}

// The translated part of cam_window_test, entered after its first bytes with their stack
// and direct-page state made by the driver: positions around the window's four edges
// against [left, left + width) by [cam_y - top, cam_y - top + height); the four pushed
// words come back into dp $16-$22 and X is kept.
TEST(Camera, WindowTestAtTheEdges) {
  constexpr uint16_t kWidth = 0x0040, kTop = 0x0030, kHeight = 0x0020, kIn = 0x1111, kOutside = 0x2222;
  constexpr uint16_t kLeft = 0x0050, kCamYWhole = 0x0070, kOut = 0x6000;
  PageRun r;
  r.imms(0x8880ee, 0x888138, {kWidth, kTop, kHeight, kIn, kOutside});
  const uint16_t trampoline = (uint16_t)r.s.pc;
  r.s.op16(0x6c, 0x1780);  // the RTL's trampoline: JMP ($1780)
  const int16_t xs[] = {0x50, 0x4f, 0x8f, 0x90, 0x70, 0x70, 0x70, 0x70, -0x10, 0x7ff0};
  const int16_t ys[] = {0x50, 0x50, 0x50, 0x50, 0x40, 0x3f, 0x5f, 0x60, 0x50, 0x50};
  Asm& a = r.a;
  prologue(a);
  a.lda(0x1700).op(0x5b).lda(kCamYWhole).staAbs(0x36a1);
  const uint16_t obj = 6;
  for (size_t n = 0; n < std::size(xs); n++) {
    std::string back = "back" + std::to_string(n);
    a.lda((uint16_t)xs[n]).staAbs(kObjX + obj).lda((uint16_t)ys[n]).staAbs(kObjY + obj);
    a.ldaAdr(back).staAbs(0x1780);                 // where the trampoline goes on
    a.op(0x4b).op16(0xf4, (uint16_t)(trampoline - 1));  // PHK, PEA: the trampoline's address - 1
    for (uint16_t d : {0x16, 0x1a, 0x1e, 0x22}) a.lda((uint16_t)(0xd000 + d)).op(0x48);  // the pushed words
    a.lda(kLeft).staDp(0x16).ldx(obj).op(0x18);  // CLC: A = left, carry clear
    a.jml(0x8880ee);
    a.label(back);
    a.staAbs((uint16_t)(kOut + 16 * n)).stxAbs((uint16_t)(kOut + 16 * n + 2));
    for (uint8_t d : {0x16, 0x1a, 0x1e, 0x22}) a.ldaDp(d).staAbs((uint16_t)(kOut + 16 * n + 4 + (d - 0x16) / 2));
  }
  MachinePair& m = r.go();
  for (size_t n = 0; n < std::size(xs); n++) {
    int x = xs[n], y = ys[n], top = kCamYWhole - kTop;
    bool inside = x >= kLeft && x < kLeft + kWidth && y >= top && y < top + kHeight;
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * n)), inside ? kIn : kOutside) << n;
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * n + 2)), obj) << n;
    for (uint16_t d : {0x16, 0x1a, 0x1e, 0x22})
      EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * n + 4 + (d - 0x16) / 2)), 0xd000 + d) << n << " dp " << d;
  }
}

// The list head word equal to the trap value: the BRK runs, into a native BRK vector that
// the test points at a stand-in which marks the work RAM and stops.
TEST(Camera, UpdateTrapsOnTheMarkedListHead) {
  constexpr uint16_t kTrap = 0x0aaa, kMark = 0x6000;
  PageRun r;
  r.imms(0x88801b, 0x88804f, {0xffff, 0xffff});
  r.imms(0x888138, 0x888223, {kExtent, kTrap, kHead, kSkip});
  gm_romWords(r.image, 0x88813e, {0x8148});
  gm_romWords(r.image, 0x80ffe6, {(uint16_t)gm::kTrampolines80.lo});  // the native BRK vector
  {
    Asm& h = r.patch(gm::kTrampolines80.lo);  // in bank $00: the mark, then the stop
    h.op(0x18).op(0xfb).rep(0x30).lda(0xbeef).staLong(0x7e0000 | kMark).op(0x68).staLong(0x7e0000 | (kMark + 2));
    h.op(0x68).staLong(0x7e0000 | (kMark + 4)).op(gm::STP);
  }
  Asm& a = r.a;
  prologue(a);
  a.lda(0x1700).op(0x5b).lda(1).staAbs(kHold).stzAbs(kMode).lda(kTrap).staAbs(kLink);
  a.jsl(kUpdate);
  a.lda(0xdead).staAbs(kMark);  // not reached
  MachinePair& m = r.go();
  EXPECT_EQ(m.word(0x7e0000 | kMark), 0xbeef);
  // Under the flags, the pushed return address $88:817D.
  EXPECT_EQ(m.word(0x7e0000 | (kMark + 2)) >> 8, 0x7d);
  EXPECT_EQ(m.word(0x7e0000 | (kMark + 4)), 0x8881);
}
