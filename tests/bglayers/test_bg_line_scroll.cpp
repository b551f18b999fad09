// The line-scroll slot on the whole machine, translated against interpreted: its slope
// table at scene set-up, and in v-blank its scroll words with the double-buffered line and
// band tables. A model of what the routines must do, on a copy of bank $7E, gives the
// expected tables, words, selectors and carry. The band build's data-word store and
// advance, which the listing leaves to the interpreter, get a stand-in that does what those
// bytes must do.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <vector>

#include "snes/snes.h"
#include "tests/bglayers/bg_run.h"

using namespace bg;

namespace {

constexpr uint32_t kSlotScroll = 0x84a5dc, kTableBuild = 0x84a6a1;
constexpr uint16_t kSlopeBuild = 0xa57d;
constexpr uint16_t kSlopeLow = 0xc6ca, kSlopeHigh = 0xccca;
constexpr uint16_t kSlot = 4;                        // the line-scroll slot (slot 2)
constexpr uint16_t kNoList = 0xffff, kListBank = 0x0089, kStart = 0x0000, kLineStart = 0x0004;
constexpr uint16_t kFlags = 0x0080, kCount = 0x007f, kCovered = 0x007f, kDataLimit = 0x1000, kStep = 3,
                   kTerminator = 0x0000, kSeed = 0x3c3c;

// The band lists in ROM (bank kListBank): count byte with flag bit 7, data word.
struct Band {
  uint8_t count;
  uint16_t data;
};
const std::vector<Band> kMixed = {{0x20, 0x0000}, {0x90, 0x0040}, {0x30, 0xec32}, {0x40, 0x0100}, {0x00, 0}};
const std::vector<Band> kAbsolute = {{0x30, 0xec32}, {0x18, 0xec3e}, {0x00, 0}};
constexpr uint16_t kMixedAt = 0x8000, kAbsoluteAt = 0x8100;

void putList(BgRun& r, uint16_t at, const std::vector<Band>& list) {
  std::vector<uint8_t> bytes;
  for (const Band& b : list) bytes.insert(bytes.end(), {b.count, (uint8_t)b.data, (uint8_t)(b.data >> 8)});
  r.rom((uint32_t)kListBank << 16 | at, bytes);
}

void lineImmediates(BgRun& r, uint16_t lineLimit) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84a5de, kSlot}, {0x84a684, kSlot}, {0x84a62e, kLineA}, {0x84a637, kLineB}, {0x84a663, kLineStart},
      {0x84a6ac, kLineA}, {0x84a6b9, kLineB}, {0x84a6c1, kNoList}, {0x84a6c9, kListBank}, {0x84a6d7, kStart},
      {0x84a6de, lineLimit}, {0x84a6e5, kFlags}, {0x84a6ec, kCount}, {0x84a6ff, kCovered},
      {0x84a709, kDataLimit}, {0x84a743, kStep}, {0x84a74a, kTerminator},
      {0x88b5b2, 0x0001},  // vid_bg_offset_step flips the back set between 0 and 1
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  for (int s = 0; s < 4; s++) {  // the band tables of the two sets by slot offset
    r.romWord(0x84a56d + 2 * s, (uint16_t)(kBandA + 0x20 * s - 0x40));
    r.romWord(0x84a575 + 2 * s, (uint16_t)(kBandB + 0x20 * s - 0x40));
  }
  putList(r, kMixedAt, kMixed);
  putList(r, kAbsoluteAt, kAbsolute);
  bg_bandStoreStandIn(r);
}

// Bank $7E as the routine leaves it: a model of its stores.
struct Model {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  uint16_t lineLimit = 0x00e0;
  std::map<uint16_t, std::vector<Band>> lists;
  uint16_t d20 = 0, d24 = 0;

  uint16_t w(uint16_t a) const { return (uint16_t)(ram[a] | ram[(uint16_t)(a + 1)] << 8); }
  void put(uint16_t a, uint16_t v) { ram[a] = (uint8_t)v, ram[(uint16_t)(a + 1)] = (uint8_t)(v >> 8); }
  uint16_t slot(uint16_t field) const { return w((uint16_t)(field + kSlot)); }
  uint16_t listWord(uint16_t adr) const {
    for (auto& [at, list] : lists)
      if (adr >= at && adr < at + 3 * list.size()) {
        int k = (adr - at) / 3, o = (adr - at) % 3;
        uint8_t b[4] = {list[k].count, (uint8_t)list[k].data, (uint8_t)(list[k].data >> 8),
                        k + 1 < (int)list.size() ? list[k + 1].count : (uint8_t)0};
        return (uint16_t)(b[o] | b[o + 1] << 8);
      }
    ADD_FAILURE() << "band list read outside the lists at " << std::hex << adr;
    return 0;
  }

  void tableBuild(uint16_t x) {
    bool back = w(kBackSet) != 0;
    d20 = (uint16_t)((back ? kBandB : kBandA) + 0x10 * x - 0x40);  // the ROM words lineImmediates writes
    d24 = back ? kLineB : kLineA;
    uint16_t list = w((uint16_t)(kBandList + x));
    if (list == kNoList) return;
    uint16_t d1c = list, d08 = (uint16_t)(w((uint16_t)(kScrollY + x)) + w((uint16_t)(kYOffset + x)));
    uint16_t y = kStart, d0c = kStart;
    for (;;) {
      if (d0c >= lineLimit) break;
      uint16_t word = listWord((uint16_t)(d1c + y));
      uint16_t d06 = word & kFlags, d0a = word & kCount;
      if (!d0a) break;
      uint16_t a = (uint16_t)(d0a - d08);
      if (a == 0 || (a & 0x8000)) {
        d08 = (uint16_t)(d08 - d0a);
        d1c = (uint16_t)(d1c + kStep);
        continue;
      }
      a |= d06;
      put((uint16_t)(d20 + y), a);
      d0c = (uint16_t)((a & kCovered) + d0c);
      y++;
      uint16_t data = listWord((uint16_t)(d1c + y));
      if (data >= kDataLimit) {
        put((uint16_t)(d20 + y), data);
      } else {
        put((uint16_t)(d20 + y), (uint16_t)(data + d24));
        put(kLineTableEnd, (uint16_t)(d0a << 2));
      }
      y = (uint16_t)(y + 2);
      d08 = (uint16_t)(d08 - d0a);
      if (d08 & 0x8000) d08 = 0;
    }
    put((uint16_t)(d20 + y), kTerminator);
  }

  void lineFill(uint16_t x) {
    uint16_t sy = w((uint16_t)(kScrollY + x)), sx = w((uint16_t)(kScrollX + x)), org = w((uint16_t)(kOriginX + x));
    uint16_t d04 = (uint16_t)(sy + w((uint16_t)(kYOffset + x)));
    uint32_t pos = (uint32_t)sx << 16;
    uint16_t idx = (uint16_t)((sx - org) << 1);
    uint32_t step = (uint32_t)w((uint16_t)(kSlopeHigh + idx)) << 16 | w((uint16_t)(kSlopeLow + idx));
    uint16_t y = kLineStart;
    do {
      put((uint16_t)(d24 + y), (uint16_t)(pos >> 16));
      put((uint16_t)(d24 + y + 2), d04);
      y = (uint16_t)(y + 4);
      pos += step;
    } while (y < w(kLineTableEnd));
    uint16_t v = (uint16_t)(w((uint16_t)(d24 + w(kLineRef))) - org);
    put(kSlopeScrollX, v), put(0xec66, v);
    put(kSlopeScrollY, sy), put(0xec68, sy);
  }

  // Entered with the carry set; returns the carry it leaves.
  uint16_t slotScroll() {
    uint16_t x = kSlot;
    uint16_t sx = slot(kScrollX), sy = slot(kScrollY);
    if (!slot(kSlopeStep)) {
      if (slot(kKind)) return 1;
      uint16_t h = (uint16_t)(sx - slot(kOriginX)), v = (uint16_t)(sy + slot(kYOffset));
      put(kSlopeScrollX, h), put(0xec66, h), put(kSlopeScrollY, v), put(0xec68, v);
      return (uint32_t)sy + slot(kYOffset) > 0xffff;
    }
    if (sy != slot(kLineY)) {
      put((uint16_t)(kLineY + x), sy);
      tableBuild(x);
      lineFill(x);
      put(kPublished, w(kBackSet));
      put(kBackSet, w(kBackSet) ^ 1);
      return 0;  // the fill clears it last
    }
    if (sx == slot(kLineX)) return 1;  // the compare found them equal
    put((uint16_t)(kLineX + x), sx);
    d24 = w(kPublished) ? kLineB : kLineA;
    lineFill(x);
    return 0;
  }
};

// The slot words and single words a case sets, in the driver and in the model.
struct Words {
  std::vector<std::pair<uint16_t, uint16_t>> v;
  void set(uint16_t adr, uint16_t value) { v.push_back({adr, value}); }
  void apply(Asm& a, Model& m) const {
    for (auto& [adr, value] : v) gm_set(a, adr, value), m.put(adr, value);
  }
};

// The tables' area (kLineA-kTablesEnd) and the single words a run compares.
void expectRam(MachinePair& k, const Model& m) {
  int wrong = 0;
  for (uint32_t adr = kLineA; adr < kTablesEnd; adr += 2)
    if (k.word(0x7e0000 | adr) != m.w((uint16_t)adr) && wrong++ < 8)
      ADD_FAILURE() << "$7E:" << std::hex << adr << " = " << k.word(0x7e0000 | adr) << ", want " << m.w((uint16_t)adr);
  EXPECT_EQ(wrong, 0);
  for (uint16_t adr : {kSlopeScrollX, kSlopeScrollY, (uint16_t)0xec66, (uint16_t)0xec68, kPublished, kBackSet,
                       kLineTableEnd, (uint16_t)(kLineX + kSlot), (uint16_t)(kLineY + kSlot)})
    EXPECT_EQ(k.word(0x7e0000 | adr), m.w(adr)) << "$7E:" << std::hex << adr;
}

}  // namespace

// vid_bg_slot_scroll: without a slope step the plain scroll words (none for a slot of
// another kind); with one, a vertical move rebuilds the back set's band and line tables
// and publishes it, a horizontal move rewrites the published set's line table in place,
// and no move writes nothing. The line words ramp by the 16.16 slope entry of the slot's
// offset; the scroll words come from the entry at the reference offset.
TEST(BgLineScroll, SlotScrollTakesThePlainOrTheLinePath) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kX = 0x0135, kY = 0x0042, kOrigin = 0x0030;
  struct Case {
    const char* what;
    uint16_t step, kind, lineX, lineY, list, published, back, end;
  } cases[] = {
      {"plain scroll", 0, 0, kX, kY, kMixedAt, 1, 0, 0x0040},
      {"plain scroll, another kind: nothing", 0, 1, kX, kY, kMixedAt, 1, 0, 0x0040},
      {"line path, no move: nothing", 0x0100, 0, kX, kY, kMixedAt, 1, 0, 0x0040},
      {"vertical move without a band list: set A's line table published", 0x0100, 1, kX, kY - 1, kNoList, 1, 0,
       0x0040},
      {"vertical and horizontal move: set B rebuilt from the list, the line x kept", 0x0100, 0, kX + 1, kY + 1,
       kMixedAt, 0, 1, 0x0040},
      {"horizontal move: set B's line table rewritten in place", 0x0100, 0, kX - 1, kY, kMixedAt, 1, 1, 0x0020},
      {"horizontal move with the bound at the start offset: one line", 0x0100, 0, 0, kY, kMixedAt, 0, 1,
       kLineStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    lineImmediates(r, 0x00e0);
    Model model;
    model.lists = {{kMixedAt, kMixed}, {kAbsoluteAt, kAbsolute}};
    Asm& a = r.a;
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);  // the direct page: junk
    bg_fill(a, kLineA, kTablesEnd, kSeed);
    for (uint16_t adr = kLineA; adr < kTablesEnd; adr += 2) model.put(adr, bg_filled(adr, kSeed));
    uint16_t idx = (uint16_t)((kX - kOrigin) << 1);
    Words w;
    w.set((uint16_t)(kScrollX + kSlot), kX), w.set((uint16_t)(kScrollY + kSlot), kY);
    w.set((uint16_t)(kOriginX + kSlot), kOrigin), w.set((uint16_t)(kYOffset + kSlot), 0x0008);
    w.set((uint16_t)(kLineX + kSlot), c.lineX), w.set((uint16_t)(kLineY + kSlot), c.lineY);
    w.set((uint16_t)(kSlopeStep + kSlot), c.step), w.set((uint16_t)(kKind + kSlot), c.kind);
    w.set((uint16_t)(kBandList + kSlot), c.list);
    w.set((uint16_t)(kSlopeLow + idx), 0xffff), w.set((uint16_t)(kSlopeHigh + idx), 0x0001);  // 2 - 2^-16 per line
    w.set(kLineRef, 0x0010), w.set(kLineTableEnd, c.end);
    w.set(kPublished, c.published), w.set(kBackSet, c.back);
    for (uint16_t adr : {kSlopeScrollX, kSlopeScrollY, (uint16_t)0xec66, (uint16_t)0xec68})
      w.set(adr, (uint16_t)(0xd000 + adr));
    w.apply(a, model);
    a.ldx(0x5555).op(0x38).jsl(kSlotScroll);  // SEC: the routine's REP leaves the carry alone
    a.op(0x08), a.op(0x8a), gm_toLog(a);                                     // PHP, TXA
    a.sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x0001), gm_toLog(a);  // PLA, AND #1: the carry
    MachinePair& m = r.go({{0x84a5dc, 0x84a70b}, {0x84a739, 0x84a74f}});
    uint16_t carry = model.slotScroll();
    expectRam(m, model);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{kSlot, carry}));
  }
}

// vid_bg_hdma_table_build, X = slot 2: the visible bands of the list in order into the
// back set's band table, the first shortened by the lines still hidden (a band hidden
// exactly is dropped), flags kept, relative data words plus the line-table base (the last
// one's count times 4 becomes the line-table bound), absolute ones copied; the loop stops
// at a zero count or once the lines covered reach the limit; the terminator follows.
TEST(BgLineScroll, HdmaTableBuildPlacesTheVisibleBands) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t list, y, off, back, limit;
  } cases[] = {
      {"nothing hidden, set A", kMixedAt, 0x0000, 0x0000, 0, 0x00e0},
      {"the first band partly hidden, set B", kMixedAt, 0x0004, 0x0004, 1, 0x00e0},
      {"the first band hidden exactly", kMixedAt, 0x0018, 0x0008, 0, 0x00e0},
      {"two bands hidden, the third partly", kMixedAt, 0x0040, 0x0001, 0, 0x00e0},
      {"the line limit reached after the third band", kMixedAt, 0x0000, 0x0000, 0, 0x0040},
      {"only absolute words: the bound kept", kAbsoluteAt, 0x0010, 0x0000, 1, 0x00e0},
      {"a negative hidden count lengthens the first band", kMixedAt, 0xfff8, 0x0000, 0, 0x00e0},
      {"no list: nothing written", kNoList, 0x0010, 0x0000, 1, 0x00e0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    lineImmediates(r, c.limit);
    Model model;
    model.lineLimit = c.limit;
    model.lists = {{kMixedAt, kMixed}, {kAbsoluteAt, kAbsolute}};
    Asm& a = r.a;
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);  // the direct page: junk
    bg_fill(a, kLineA, kTablesEnd, kSeed);
    for (uint16_t adr = kLineA; adr < kTablesEnd; adr += 2) model.put(adr, bg_filled(adr, kSeed));
    Words w;
    w.set((uint16_t)(kScrollY + kSlot), c.y), w.set((uint16_t)(kYOffset + kSlot), c.off);
    w.set((uint16_t)(kBandList + kSlot), c.list);
    w.set(kBackSet, c.back), w.set(kLineTableEnd, 0x0abc);
    w.apply(a, model);
    a.ldx(kSlot).jsl(kTableBuild);
    a.op(0x8a), gm_toLog(a);  // TXA
    gm_toLogDp(a, 0x20), gm_toLogDp(a, 0x24);
    MachinePair& m = r.go({{0x84a6a1, 0x84a70b}, {0x84a739, 0x84a74f}});
    model.tableBuild(kSlot);
    expectRam(m, model);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{kSlot, model.d20, model.d24}));
  }
}

// vid_bg_slope_table_build (slot 1, bound $100): entry j = (j - b) * step as 32 bits, b the
// slot's offset at the build: up from b by repeated addition while the index is below the
// bound (at least once, wrapping from $FFFE to 0), down from b by subtraction while the
// index is not negative (at least once); indexes past bank $7E's end land in bank $7F.
TEST(BgLineScroll, SlopeTableRampsBothWaysFromTheBuildOffset) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kSlopeSlot = 2, kBound = 0x0100, kArea = 0x0140;
  struct Case {
    const char* what;
    uint16_t x, origin, step;
  } cases[] = {
      {"offset 5", 0x0035, 0x0030, 0x0123},
      {"step 0: zeros", 0x0013, 0x0010, 0x0000},
      {"offset 0: the downward pass writes index 0 only", 0x1000, 0x1000, 0x4321},
      {"offset past the bound: the upward pass writes its index only", 0x00a0, 0x0010, 0x0101},
      {"offset -1: the upward pass wraps to index 0", 0x0000, 0x0001, 0x00ff},
      {"offset $C100: each pass writes its index only, in bank $7F", 0xc100, 0x0000, 0x0202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    r.imm(0x84a57f, kSlopeSlot);
    r.imm(0x84a5b3, kBound);
    // The tables' first entries: the test fills them and reads back those the build leaves.
    r.claim(0x7e0000 | kSlopeLow, kArea, "bg_slope_low", gm::Use::kGame);
    r.claim(0x7e0000 | kSlopeHigh, kArea, "bg_slope_high", gm::Use::kGame);
    Asm& a = r.a;
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);  // the direct page: junk
    bg_fill(a, kSlopeLow, kSlopeLow + kArea, kSeed);
    bg_fill(a, kSlopeHigh, kSlopeHigh + kArea, kSeed);
    gm_set(a, kScrollX + kSlopeSlot, c.x), gm_set(a, kOriginX + kSlopeSlot, c.origin);
    gm_set(a, kSlopeStep + kSlopeSlot, c.step);
    r.jsr(kSlopeBuild);
    MachinePair& m = r.go({{0x84a57d, 0x84a5db}});

    std::map<uint32_t, uint16_t> want;  // 24-bit address: word
    for (uint16_t k = 0; k < kArea; k += 2) {
      want[0x7e0000u + kSlopeLow + k] = bg_filled((uint16_t)(kSlopeLow + k), kSeed);
      want[0x7e0000u + kSlopeHigh + k] = bg_filled((uint16_t)(kSlopeHigh + k), kSeed);
    }
    uint16_t b = (uint16_t)(c.x - c.origin), x0 = (uint16_t)(b << 1), x = x0;
    uint32_t v = 0;
    auto store = [&](uint16_t i) {
      want[0x7e0000u + kSlopeLow + i] = (uint16_t)v;
      want[0x7e0000u + kSlopeHigh + i] = (uint16_t)(v >> 16);
    };
    do store(x), v += c.step, x = (uint16_t)(x + 2);
    while (x < kBound);
    v = 0, x = x0;
    do store(x), v -= c.step, x = (uint16_t)(x - 2);
    while (!(x & 0x8000));
    int wrong = 0;
    for (auto& [adr, word] : want)
      if (m.word(adr) != word && wrong++ < 8)
        ADD_FAILURE() << "$" << std::hex << adr << " = " << m.word(adr) << ", want " << word;
    EXPECT_EQ(wrong, 0);
  }
}
