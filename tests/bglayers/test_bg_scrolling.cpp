// Layer scrolling on the whole machine, translated against interpreted: the slot step that
// moves the drawn position after the displayed one and requests a column or row at each
// metatile boundary, the tile column and row builders with the map page lookup, and the
// scroll process that steps every slot. Models of what the routines must do give the
// expected positions, requests, buffers and VRAM addresses. The two stretches of the slot
// step that the listing leaves to the interpreter (the choice of the request routine) get
// stand-ins that do what those bytes must do.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/bank80/bank80_machine.h"
#include "tests/bglayers/bg_run.h"

using namespace bg;

namespace {

constexpr uint32_t kSlotStep = 0x84992b;
constexpr uint16_t kColumnBuild = 0x9a53, kRowBuild = 0x9b69, kPageLookup = 0x9c87;
constexpr uint16_t kColumnInc = 0x99da, kColumnDec = 0x99f9, kRowInc = 0x9a18, kRowDec = 0x9a37;
constexpr uint16_t kScrollHold = 0x3a68;

// The slot step's operands: all-ones magnitude masks, limits $10 (x) and $20 (y), steps
// +8/-8 (x) and +12/-12 (y), 16-pixel metatiles on both axes; the request routines'
// offsets and flags.
constexpr uint16_t kLimitX = 0x0010, kFwdX = 0x0008, kBackX = 0xfff8, kLimitY = 0x0020, kFwdY = 0x000c,
                   kBackY = 0xfff4, kBoundary = 0xfff0;
constexpr uint16_t kColIncOffset = 0x0110, kColDecOffset = 0xfff0, kRowIncOffset = 0x00e0;
constexpr uint16_t kColIncFlag = 0x8000, kColDecFlag = 0xc000, kRowIncFlag = 0xa000, kRowDecFlag = 0xe000;

void stepImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84993d, 0xffff}, {0x849941, kLimitX}, {0x84994a, kFwdX}, {0x84994f, kBackX}, {0x84995f, kBoundary},
      {0x84998e, 0xffff}, {0x849992, kLimitY}, {0x84999b, kFwdY}, {0x8499a0, kBackY}, {0x8499b0, kBoundary},
      {0x8499e6, kColIncOffset}, {0x8499f2, kColIncFlag}, {0x849a05, kColDecOffset}, {0x849a11, kColDecFlag},
      {0x849a24, kRowIncOffset}, {0x849a30, kRowIncFlag}, {0x849a4c, kRowDecFlag},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

// The choice of the column request ($84:9974-$997B: dec when the step in dp $32 is
// negative, else inc; the flags are those of the LDA $32 before the BMI) and of the row
// request ($84:99C5-$99D6: only while bg_row_streaming is nonzero, dec for a negative
// step in dp $34), each through a JSR to a helper in bank $84's first page.
void requestChoiceStandIns(GameRun& r) {
  Asm& h = r.patch(0x848400);
  h.branch(0x30, "coldec").op16(0x20, kColumnInc).op(0x60);  // BMI, JSR, RTS
  h.label("coldec").op16(0x20, kColumnDec).op(0x60);
  h.label("rows").op16(0xad, kRowStreaming).branch(0xf0, "norow");
  h.ldaDp(0x34).branch(0x30, "rowdec").op16(0x20, kRowInc).op(0x60);
  h.label("rowdec").op16(0x20, kRowDec);
  h.label("norow").op(0x60);
  Asm& x = r.patch(0x849974);
  x.op16(0x20, 0x8400).b({0xea, 0xea, 0xea, 0xea, 0xea});  // JSR, NOP x5: on to the BRA at $997C
  Asm& y = r.patch(0x8499c5);
  y.op16(0x20, (uint16_t)h.labels["rows"]);
  for (int k = 0; k < 15; k++) y.op(0xea);
}

}  // namespace

// vid_bg_slot_step on one slot per case, the builders replaced by stand-ins that log the
// offset cell and the slot and return a VRAM address (X changed): each axis moves by the
// distance below the limit, else by the forward or backward step (the distance read as
// signed, with $8000 a backward one); a metatile boundary crossed posts the column (or,
// with rows streamed, the row) request of the step's sign, or withdraws the move while
// that axis's request is pending; slots without a layer or of another kind move without
// builds.
TEST(BgScrolling, SlotStepFollowsTheDisplayedPositionAndRequests) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t slot, x, drawnX, y, drawnY, column, row, format, kind, streaming;
  } cases[] = {
      {"small distances: onto the position, no boundary", 0, 0x0105, 0x0100, 0x0203, 0x0200, 0, 0, 1, 0, 1},
      {"a column forward and a row backward", 2, 0x0140, 0x00fc, 0x00c0, 0x0100, 0, 0, 1, 0, 1},
      {"positions wrap: $0010 after $FFFC is forward", 4, 0x0010, 0xfffc, 0x0000, 0x0000, 0, 0, 1, 0, 1},
      {"a distance of $8000 steps backward", 6, 0x8000, 0x0000, 0x8005, 0x0005, 0, 0, 1, 0, 1},
      {"a pending column withdraws the move; the row is still built", 0, 0x0200, 0x01fc, 0x0200, 0x01f8, 0x8123, 0,
       1, 0, 1},
      {"a pending row withdraws the vertical move", 2, 0x0103, 0x00fe, 0x0050, 0x0032, 0, 0x8456, 1, 0, 1},
      {"no layer: moves, no builds", 4, 0x0300, 0x02fc, 0x0000, 0x0010, 0, 0, 0, 0, 1},
      {"another kind: moves, no builds", 6, 0x0300, 0x02fc, 0x0000, 0x0010, 0, 0, 1, 2, 1},
      {"rows not streamed: the vertical move stands without a build", 0, 0x0040, 0x0000, 0x0000, 0x0010, 0, 0, 1, 0,
       0},
      {"negative distances below the limits", 2, 0x00f0, 0x00f3, 0x0100, 0x0111, 0, 0, 1, 0, 1},
      {"a large downward distance: the forward vertical step and a row", 4, 0x0100, 0x0100, 0x0240, 0x01fc, 0, 0, 1, 0,
       1},
  };
  BgRun r;
  stepImmediates(r);
  requestChoiceStandIns(r);
  // The builders: log the builder, its offset cell and the slot; dp $36 = $0A00 or $0B00 + slot.
  for (uint16_t b : {kColumnBuild, kRowBuild}) {
    bool column = b == kColumnBuild;
    std::string body = column ? "column" : "row";
    Asm& p = r.patch(0x840000 | b);
    p.fixes.push_back({p.pc + 1, body, 2, 0});
    p.b({0x22, 0, 0, 0}).op(0x60);  // JSL body, RTS
    r.s.label(body).lda(column ? 'C' : 'R');
    gm_toLog(r.s);
    gm_toLogDp(r.s, column ? 0x32 : 0x34);
    gm_toLogDp(r.s, 0x18);
    r.s.ldaDp(0x18).op16(0x09, column ? 0x0a00 : 0x0b00).staDp(0x36).ldx(0xffff).op(0x6b);  // ORA, STA, LDX, RTL
  }
  Asm& a = r.a;
  for (const Case& c : cases) {
    uint16_t o = c.slot;
    gm_set(a, (uint16_t)(kScrollX + o), c.x), gm_set(a, (uint16_t)(kDrawnX + o), c.drawnX);
    gm_set(a, (uint16_t)(kScrollY + o), c.y), gm_set(a, (uint16_t)(kDrawnY + o), c.drawnY);
    gm_set(a, (uint16_t)(kColumnRequest + o), c.column), gm_set(a, (uint16_t)(kRowRequest + o), c.row);
    gm_set(a, (uint16_t)(kCharFormat + o), c.format), gm_set(a, (uint16_t)(kKind + o), c.kind);
    gm_set(a, kRowStreaming, c.streaming);
    gm_set(a, 0x0018, c.slot);
    a.jsl(kSlotStep);
    for (uint16_t f : {kDrawnX, kDrawnY, kColumnRequest, kRowRequest}) gm_toLogLong(a, (uint16_t)(f + o));
  }
  r.go({{0x84992b, 0x849973}, {0x84997c, 0x8499c4}, {0x8499d7, 0x849a52}});

  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    uint16_t drawn[2] = {c.drawnX, c.drawnY}, req[2] = {c.column, c.row};
    const uint16_t pos[2] = {c.x, c.y}, limit[2] = {kLimitX, kLimitY}, fwd[2] = {kFwdX, kFwdY},
                   back[2] = {kBackX, kBackY};
    for (int axis = 0; axis < 2; axis++) {
      uint16_t old = drawn[axis], dist = (uint16_t)(pos[axis] - old), mag = dist;
      if (mag & 0x8000) mag = (uint16_t)((mag ^ 0xffff) + 1);
      uint16_t step = mag < limit[axis] ? dist : (dist & 0x8000) ? back[axis] : fwd[axis];
      drawn[axis] = (uint16_t)(old + step);
      if (!((drawn[axis] ^ old) & kBoundary)) continue;
      if (req[axis] & 0x8000) {
        drawn[axis] = old;
        continue;
      }
      if (axis == 1 && !c.streaming) continue;
      if (!c.format || c.kind) continue;
      bool dec = step & 0x8000;
      uint16_t offset = axis == 0 ? (dec ? kColDecOffset : kColIncOffset) : (dec ? 0 : kRowIncOffset);
      want.insert(want.end(), {(uint16_t)(axis == 0 ? 'C' : 'R'), offset, c.slot});
      uint16_t flag = axis == 0 ? (dec ? kColDecFlag : kColIncFlag) : (dec ? kRowDecFlag : kRowIncFlag);
      req[axis] = (uint16_t)((axis == 0 ? 0x0a00 : 0x0b00) + c.slot) | flag;
    }
    want.insert(want.end(), {drawn[0], drawn[1], req[0], req[1]});
  }
  EXPECT_EQ(r.log(), want);
}

// vid_bg_scroll_process: every few frames it steps the slots from the start index down to
// 0 (a stand-in for the slot step logs the tick and the slot), and while
// match_scroll_hold is nonzero it only sleeps.
TEST(BgScrolling, ScrollProcessStepsEverySlotEachPeriodUnlessHeld) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kPeriod = 3, kStartSlot = 4, kHoldFrom = 0x0108, kHoldTo = 0x010e, kEnd = 0x0114;
  B80Run r;
  gm_imm(r.image, 0x84990d, kPeriod);
  gm_imm(r.image, 0x849919, kStartSlot);
  r.s.jml(0x84990d);  // P: the process body
  {
    Asm& s = r.at(0x84992b);
    gm_logWord(s, b80::kTick);
    gm_logDp(s, 0x18);
    s.op(0x6b);
  }
  // A second process: holds the scrolling over a stretch of ticks, then ends the run.
  Asm& t = r.s;
  t.label("T");
  t.ldaAbs(b80::kTick).op16(0xc9, kHoldFrom).branch(0x90, "t_sleep");  // CMP, BCC
  t.op16(0xc9, kHoldTo).branch(0xb0, "t_free");
  t.lda(1).staAbs(kScrollHold).branch(0x80, "t_sleep");
  t.label("t_free").stzAbs(kScrollHold);
  t.op16(0xc9, kEnd).branch(0x90, "t_sleep").op16(0xee, b80::kDone);  // INC done
  t.label("t_sleep").lda(1).jsl(b80::kSleep).branch(0x80, "T");
  r.set(kScrollHold, 0);
  gm_spawn(r.a, 0x0002, "T");
  MachinePair& m = r.go();
  m.expectTranslated({{0x84990d, 0x84992a}});

  // P first runs in the driver's first pass (tick $0101) and sleeps; each pass after
  // kPeriod ticks it steps the slots unless the hold was set in the pass before.
  std::vector<uint16_t> want;
  bool hold = false;
  int wake = 0x0101 + kPeriod;
  for (int tick = 0x0101; tick <= kEnd + 1; tick++) {
    if (tick == wake) {
      if (!hold)
        for (int s = kStartSlot; s >= 0; s -= 2) want.insert(want.end(), {(uint16_t)tick, (uint16_t)s});
      wake = tick + kPeriod;
    }
    hold = tick >= kHoldFrom && tick < kHoldTo;
  }
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);
  log.resize(std::min(log.size(), want.size()));
  EXPECT_EQ(log, want);
}

namespace {

// The map of the builder tests, in ROM bank $89: a page map of 3 x 2 pages (one byte per
// page; $80 = no page), the pages from $9000, a no-page page at $A000 and the metatile
// table at $C000; a second metatile table in work RAM at $7E:C000 (read through the
// caller's bank byte dp $E2 until a lookup inside the map sets it). The builders' buffers
// in the tests' buffers: the row buffers, then the column buffers, then spare words up to
// kBuffersEnd that no builder may write.
constexpr uint8_t kMapBank = 0x89;
constexpr uint16_t kPageMapAt = 0x8000, kPages = 0x9000, kNoPage = 0xa000, kMetatileTable = 0xc000;
constexpr int kWidth = 3, kHeight = 2, kMetatileCount = 40;
const uint8_t kPageMapBytes[kWidth * kHeight] = {0, 1, 2, 3, 0x80, 4};
constexpr uint16_t kTileOffset = 0x0410;  // char first $0010 + attribute $0400
constexpr uint16_t kRamSeed = 0x6d6d;

// Builder operands: a second screen $400 words on from x $100, 16 metatiles a column, 17 a
// row that starts 16 pixels left of the drawn x, tile words at +2, +4, +6 of a metatile.
void builderImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x848ef1, kMapBank}, {0x848ef9, 0x7e},                                       // slot fetch banks
      {0x849c9d, kMapBank}, {0x849cb0, 0x00ff}, {0x849cbf, kNoPage}, {0x849cc6, kMapBank},  // page lookup
      {0x849a64, 0x0100}, {0x849a6c, 0x0400}, {0x849a73, 0x00f0}, {0x849a88, 0x00ff}, {0x849a90, 0xff00},
      {0x849a97, 0x00ff}, {0x849a9f, 0xff00}, {0x849aa6, 0x00f0}, {0x849ab3, 0x0040}, {0x849abe, 16},
      {0x849ad5, 0xfc00}, {0x849ade, 0x03ff}, {0x849b0e, 2}, {0x849b21, 4}, {0x849b2c, 6}, {0x849b42, 0x0020},
      {0x849b5c, 0x0040},                                                             // column
      {0x849b73, 0x00f0}, {0x849b84, 0x00ff}, {0x849b8c, 0xff00}, {0x849b94, 0x0010}, {0x849b9b, 0x00ff},
      {0x849ba3, 0xff00}, {0x849ba8, 0x0001}, {0x849baf, 0x0400}, {0x849bb6, 0x00f0}, {0x849bcb, 0x0080},
      {0x849bd7, 17}, {0x849c0c, 0xfc00}, {0x849c15, 0x03ff}, {0x849c2d, 2}, {0x849c3c, 4}, {0x849c4b, 6},
      {0x849c5e, 0x0020}, {0x849c65, 0x0040}, {0x849c6d, 0x0080},                     // row
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

uint16_t entryAt(int page, int row, int col) {
  int n = (page * 7 + row * 3 + col * 5) % kMetatileCount;
  return (uint16_t)(n | ((row + col + page) & 7) << 10);
}
uint16_t tileWord(int n, int k) {
  if (n % 4 == 1 && k == 0) return 0xfff8;  // plus the tile offset: a carry into the next word
  return (uint16_t)(n * 0x0111 + k * 0x2040 + 0x0123);
}

// The bytes of bank $89 and of bank $7E that the builders read.
struct MapMemory {
  std::map<uint32_t, uint8_t> b;
  void put(uint32_t adr, uint16_t v) { b[adr] = (uint8_t)v, b[adr + 1] = (uint8_t)(v >> 8); }
  uint16_t w(uint32_t adr) const {
    auto at = [&](uint32_t x) {
      auto it = b.find(x);
      if (it != b.end()) return it->second;
      if ((x >> 16) == 0x7e) return (uint8_t)(bg_filled((uint16_t)(x & 0xfffe), kRamSeed) >> (8 * (x & 1)));
      ADD_FAILURE() << "read outside the map data at " << std::hex << x;
      return (uint8_t)0;
    };
    return (uint16_t)(at(adr) | at((adr & 0xff0000) | ((adr + 1) & 0xffff)) << 8);
  }
  MapMemory() {
    uint32_t base = (uint32_t)kMapBank << 16;
    for (int k = 0; k < kWidth * kHeight; k++) b[base + kPageMapAt + k] = kPageMapBytes[k];
    b[base + kPageMapAt + kWidth * kHeight] = 0x5a;
    for (int p = 0; p < 5; p++)
      for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) put(base + kPages + 512 * p + 32 * r + 2 * c, entryAt(p, r, c));
    for (int r = 0; r < 16; r++)
      for (int c = 0; c < 16; c++) put(base + kNoPage + 32 * r + 2 * c, entryAt(9, r, c));
    for (int n = 0; n < kMetatileCount; n++)
      for (int k = 0; k < 4; k++) put(base + kMetatileTable + 8 * n + 2 * k, tileWord(n, k));
  }
  void toImage(GameRun& r) const {
    for (auto& [adr, v] : b)
      if ((adr >> 16) == kMapBank) r.rom(adr, {v});
  }
};

constexpr uint16_t kBuffers = 0x6000, kBuffersEnd = 0x7000;
uint16_t columnBuffer(int slot) { return (uint16_t)(0x6800 + 0x100 * slot); }
uint16_t rowBuffer(int slot) { return (uint16_t)(kBuffers + 0x200 * slot); }

// The direct page of the builders, as the slot fetch and the page lookup leave it.
struct Dp {
  uint16_t d0a, d14, d16, d20, d22, d24, d2a, d2c, d2e, d30, d32, d34, d36, d38, d3e, d40, d42, d52, d56, d5a,
      d5e, d62, d66, d6a, d6e, d72, de0;
  uint8_t b54, b60, b64, be2;
};

// The steps of vid_bg_page_lookup with A = page row, Y = page column.
void pageLookup(Dp& d, const MapMemory& mem, uint16_t row, uint16_t col) {
  if (row >= d.d30 || col >= d.d2e) {
    d.d62 = kNoPage, d.b64 = d.b54 = kMapBank;
    return;
  }
  d.b64 = d.be2 = d.b54 = kMapBank;
  uint16_t y = (uint16_t)(col + (row & 0xff) * (d.d2e & 0xff));
  uint16_t e = mem.w(((uint32_t)d.b60 << 16) + (uint16_t)(d.d5e + y)) & 0x00ff;
  if (e & 0x80) {
    d.d62 = kNoPage, d.b64 = d.b54 = kMapBank;
    return;
  }
  d.d62 = (uint16_t)((e << 9) + d.d56);
}

struct Slot {
  uint16_t drawnX, drawnY, mapVram;
};

Dp fetch(const Slot& s, int slot) {
  Dp d{};
  d.d3e = s.drawnX, d.d40 = s.drawnY;
  d.d5a = kMetatileTable, d.d5e = kPageMapAt, d.b60 = kMapBank, d.d56 = kPages, d.d2e = kWidth, d.d30 = kHeight;
  d.d42 = kTileOffset, d.d36 = s.mapVram;
  d.d66 = columnBuffer(slot), d.d6e = rowBuffer(slot);
  return d;
}

// Four tile words of metatile n with the chained carries, or four fill words for n = 0.
void metatile(const MapMemory& mem, Dp& d, uint16_t entry, uint16_t words[4]) {
  d.d38 = (uint16_t)((entry & 0xfc00) >> 2);
  uint16_t n = entry & 0x03ff;
  if (!n) {
    for (int k = 0; k < 4; k++) words[k] = d.d20;
    return;
  }
  uint32_t e0 = (uint32_t)(uint16_t)(n << 3) + d.d5a + ((n >> 13) & 1);
  d.de0 = (uint16_t)e0;
  uint32_t c = e0 >> 16;
  for (int k = 0; k < 4; k++) {
    uint32_t s = (uint32_t)mem.w(((uint32_t)d.be2 << 16) + (uint16_t)(d.de0 + 2 * k)) + d.d42 + c;
    c = s >> 16;
    words[k] = (uint16_t)s ^ d.d38;
  }
}

// A page row or column from the high byte of a position, sign-extended from bit 7.
uint16_t pageOf(uint16_t position) {
  uint16_t hi = position >> 8;
  return (uint16_t)((hi & 0x80) ? (hi | 0xff00) : hi);
}

// The page step when due, then the entry step of both builders: the current entry of the
// page and its four tile words.
void entryWords(const MapMemory& mem, Dp& d, bool lookup, uint16_t words[4]) {
  if (lookup) pageLookup(d, mem, d.d2c, d.d2a);
  d.d52 = (uint16_t)((d.d24 | d.d22) + d.d62);
  metatile(mem, d, mem.w(((uint32_t)d.b54 << 16) + d.d52), words);
}

std::map<uint16_t, uint16_t> columnModel(const MapMemory& mem, Dp& d, bool streaming) {
  std::map<uint16_t, uint16_t> out;  // buffer word address: value
  if (!streaming) d.d40 = 0;
  d.d0a = (uint16_t)(d.d3e + d.d32);
  if (d.d0a & 0x0100) d.d36 = (uint16_t)(d.d36 + 0x0400);
  d.d22 = (uint16_t)(((d.d0a & 0x00f0) >> 4) << 1);
  d.d36 = (uint16_t)(d.d36 + d.d22);
  d.d14 = d.d66;
  d.d2c = pageOf(d.d40);
  d.d2a = pageOf(d.d0a);
  d.d24 = (uint16_t)((d.d40 & 0x00f0) << 1);
  d.d66 = (uint16_t)(d.d66 + (d.d24 >> 3));
  d.d6a = (uint16_t)(d.d66 + 0x0040);
  d.d20 = (uint16_t)(mem.w(((uint32_t)kMapBank << 16) + d.d5a) + d.d42);
  int count = 16;
  bool lookup = true;
  for (;;) {
    uint16_t words[4];
    entryWords(mem, d, lookup, words);
    out[d.d66] = words[0], out[d.d6a] = words[1];
    out[(uint16_t)(d.d66 + 2)] = words[2], out[(uint16_t)(d.d6a + 2)] = words[3];
    d.d66 = (uint16_t)(d.d66 + 4), d.d6a = (uint16_t)(d.d6a + 4);
    uint16_t next = (uint16_t)(d.d24 + 0x0020);
    lookup = next & 0x0200;
    if (lookup) {
      d.d24 = 0, d.d2c++, d.d66 = d.d14, d.d6a = (uint16_t)(d.d14 + 0x0040);
    } else {
      d.d24 = next;
    }
    if (--count == 0) return out;
  }
}

std::map<uint16_t, uint16_t> rowModel(const MapMemory& mem, Dp& d) {
  std::map<uint16_t, uint16_t> out;
  d.d0a = (uint16_t)(d.d40 + d.d34);
  d.d24 = (uint16_t)((d.d0a & 0x00f0) << 1);
  d.d36 = (uint16_t)((d.d24 << 1) | d.d36);
  d.d34 = d.d6e;
  d.d2c = pageOf(d.d0a);
  d.d32 = (uint16_t)(d.d3e - 0x0010);
  d.d2a = pageOf(d.d32);
  if (d.d2a & 0x0001) d.d36 ^= 0x0400;
  d.d22 = (uint16_t)(((d.d32 & 0x00f0) >> 4) << 1);
  d.d32 = (uint16_t)(d.d22 << 1);
  d.d6e = (uint16_t)(d.d6e + d.d32);
  d.d72 = (uint16_t)(d.d6e + 0x0080);
  d.d20 = (uint16_t)(mem.w(((uint32_t)kMapBank << 16) + d.d5a) + d.d42);
  int count = 17;
  bool lookup = true;
  for (;;) {
    uint16_t words[4];
    entryWords(mem, d, lookup, words);
    out[d.d6e] = words[0], out[(uint16_t)(d.d6e + 2)] = words[1];
    out[d.d72] = words[2], out[(uint16_t)(d.d72 + 2)] = words[3];
    d.d6e = (uint16_t)(d.d6e + 4), d.d72 = (uint16_t)(d.d72 + 4);
    uint16_t next = (uint16_t)(d.d22 + 2);
    lookup = next >= 0x0020;
    if (lookup) {
      d.d34 ^= 0x0040, d.d6e = d.d34, d.d72 = (uint16_t)(d.d34 + 0x0080), d.d22 = 0, d.d2a++;
    } else {
      d.d22 = next;
    }
    if (--count == 0) return out;
  }
}

}  // namespace

// vid_bg_column_build and vid_bg_row_build on the real slot fetch and page lookup: the
// metatile column at the drawn x plus the offset (from the drawn y's metatile row, or row
// 0 without row streaming) into the left and right column buffers, wrapping to the
// buffers' start and the next page row at a page's bottom; the metatile row at the drawn
// y plus the offset, from a margin left of the drawn x, into the upper and lower row
// buffers, moving to the other half at each page column. Empty entries give the fill
// word; positions outside the map, and pages marked absent, read the no-page page with
// the metatile bank left by the last lookup inside the map; dp $36 gets the VRAM word
// address of the first tile, and the caller's dp $2C and dp $2A hold the last page row and
// column drawn as signed words (a position left of or above the map's origin gives a
// negative one; a column keeps its page column to the end).
TEST(BgScrolling, BuildersFillTheBuffersFromThePagedMap) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    bool column;
    uint16_t slot, drawnX, drawnY, offset, streaming;
  } cases[] = {
      {"a column in the second screen, past the bottom of the page", true, 0, 0x0130, 0x0050, 0x0110, 1},
      {"rows not streamed: the column from map y 0", true, 2, 0x0130, 0x0050, 0x0110, 0},
      {"a column left of the map: the no-page page, metatiles of the caller's bank", true, 4, 0x0010, 0x0020, 0xffe0,
       1},
      {"a column above the map, then into it", true, 6, 0x0080, 0xfff0, 0x0000, 1},
      {"a column right of the map", true, 0, 0x0200, 0x0000, 0x0110, 1},
      {"a column through the absent page", true, 2, 0x0100, 0x0100, 0x0000, 1},
      {"a row across the right edge of a page into the other half", false, 2, 0x0128, 0x0010, 0x00e0, 1},
      {"a row starting left of the map", false, 4, 0x0008, 0x0000, 0x0000, 0},
      {"a row below the map", false, 6, 0x0040, 0x0200, 0x0000, 1},
      {"a row above the map", false, 0, 0x0040, 0xfff0, 0x0000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    builderImmediates(r);
    MapMemory mem;
    mem.toImage(r);
    for (int s = 0; s < 4; s++) {
      r.romWord(kColumnBuffers + 2 * s, columnBuffer(s));
      r.romWord(kRowBuffers + 2 * s, rowBuffer(s));
    }
    Asm& a = r.a;
    bg_fill(a, 0xc000, 0xc200, kRamSeed);  // the second metatile table
    bg_fill(a, kBuffers, kBuffersEnd, kRamSeed);
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);  // the direct page: junk
    const Slot slot = {c.drawnX, c.drawnY, (uint16_t)(0x2000 + 0x800 * (c.slot / 2))};
    uint16_t o = c.slot;
    gm_set(a, (uint16_t)(kDrawnX + o), slot.drawnX), gm_set(a, (uint16_t)(kDrawnY + o), slot.drawnY);
    gm_set(a, (uint16_t)(kMetatiles + o), kMetatileTable), gm_set(a, (uint16_t)(kPageMap + o), kPageMapAt);
    gm_set(a, (uint16_t)(kSourceBank + o), 0x5a00 | kMapBank), gm_set(a, (uint16_t)(kPageData + o), kPages);
    gm_set(a, (uint16_t)(kMapWidth + o), kWidth), gm_set(a, (uint16_t)(kMapHeight + o), kHeight);
    gm_set(a, (uint16_t)(kCharFirst + o), 0x0010), gm_set(a, (uint16_t)(kTileAttr + o), 0x0400);
    gm_set(a, (uint16_t)(kMapVram + o), slot.mapVram);
    gm_set(a, kRowStreaming, c.streaming);
    gm_set(a, 0x0018, c.slot), gm_set(a, c.column ? 0x0032 : 0x0034, c.offset);
    a.sep(0x20).op8(0xa9, 0x7e).staDp(0xe2).rep(0x20);  // the metatile bank byte before the call
    r.jsr(c.column ? kColumnBuild : kRowBuild);
    gm_toLogDp(a, 0x36), gm_toLogDp(a, 0x2c), gm_toLogDp(a, 0x2a);
    MachinePair& m = r.go({{0x848eaa, 0x848f16}, {0x849a53, 0x849c86}, {0x849c87, 0x849cce}});

    Dp d = fetch(slot, c.slot / 2);
    d.be2 = 0x7e;
    if (c.column) d.d32 = c.offset;
    else d.d34 = c.offset;
    std::map<uint16_t, uint16_t> want = c.column ? columnModel(mem, d, c.streaming) : rowModel(mem, d);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{d.d36, d.d2c, d.d2a}));
    int wrong = 0;
    for (uint16_t adr = kBuffers; adr < kBuffersEnd; adr += 2) {
      auto it = want.find(adr);
      uint16_t w = it != want.end() ? it->second : bg_filled(adr, kRamSeed);
      if (m.word(0x7e0000 | adr) != w && wrong++ < 8)
        ADD_FAILURE() << "buffer word $" << std::hex << adr << " = " << m.word(0x7e0000 | adr) << ", want " << w;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// vid_bg_page_lookup, A = page row, Y = page column (entered with data bank $7F): inside
// the map the page at page data + 512 * entry, with Y = column + (row low byte) * (width
// low byte) and the data bank $7E; out of range (unsigned) or an entry with bit 7 the
// no-page address, Y and the data bank untouched when out of range; the metatile bank
// byte dp $E2 is set only when the page map was read.
TEST(BgScrolling, PageLookupFindsThePageOrTheNoPageAddress) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t row, col, width, height;
  } cases[] = {
      {"the first page", 0, 0, kWidth, kHeight},
      {"row 1, column 2", 1, 2, kWidth, kHeight},
      {"a row at the height", 2, 0, kWidth, kHeight},
      {"a column at the width", 0, 3, kWidth, kHeight},
      {"a negative row", 0xffff, 1, kWidth, kHeight},
      {"an absent page", 1, 1, kWidth, kHeight},
      {"only the low bytes of the row and the width multiply", 0x0101, 0, 0x0103, 0x0300},
  };
  BgRun r;
  // The bank bytes dp $54 and $64 that the lookup sets, with the bytes above them, which the
  // test sets before the call and reads back to show them left.
  r.claim(0x7e0054, 2, "dp $54-$55 of the page lookup", gm::Use::kGame);
  r.claim(0x7e0064, 2, "dp $64-$65 of the page lookup", gm::Use::kGame);
  builderImmediates(r);
  MapMemory mem;
  mem.toImage(r);
  Asm& a = r.a;
  for (const Case& c : cases) {
    gm_set(a, 0x002e, c.width), gm_set(a, 0x0030, c.height), gm_set(a, 0x005e, kPageMapAt);
    gm_set(a, 0x0060, 0x5a00 | kMapBank), gm_set(a, 0x0056, kPages);
    gm_set(a, 0x0062, 0x6262), gm_set(a, 0x0064, 0x6464), gm_set(a, 0x0054, 0x5454), gm_set(a, 0x00e2, 0xe2e2);
    a.op16(0xf4, 0x7f7f).op(0xab).op(0xab);  // data bank $7F
    a.lda(c.row).ldy(c.col).ldx(0x4321);
    r.jsr(kPageLookup);
    a.op(0x98).jsl("log").op(0x8a).jsl("log");                             // TYA, TXA
    a.op(0x8b).sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x00ff).jsl("log");  // the data bank
    gm_dataBank(a, 0x7e);
    for (uint8_t dp : {0x62, 0x64, 0x54, 0xe2}) gm_toLogDp(a, dp);
  }
  r.go({{0x849c87, 0x849cce}});

  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    Dp d{};
    d.d2e = c.width, d.d30 = c.height, d.d5e = kPageMapAt, d.b60 = kMapBank, d.d56 = kPages;
    d.d62 = 0x6262, d.b64 = 0x64, d.b54 = 0x54, d.be2 = 0xe2;
    pageLookup(d, mem, c.row, c.col);
    bool inside = c.row < c.height && c.col < c.width;
    uint16_t y = inside ? (uint16_t)(c.col + (c.row & 0xff) * (c.width & 0xff)) : c.col;
    want.insert(want.end(), {y, 0x4321, (uint16_t)(inside ? 0x7e : 0x7f), d.d62, (uint16_t)(0x6400 | d.b64),
                             (uint16_t)(0x5400 | d.b54), (uint16_t)(0xe200 | d.be2)});
  }
  EXPECT_EQ(r.log(), want);
}
