// The layer transfers of the v-blank on the whole machine, translated against interpreted:
// the slot positions copied into the band entries, and the posted tile columns and rows
// sent by DMA channel 0 into VRAM. Models of what the transfers must do give the expected
// band words, request words and VRAM.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/bglayers/bg_run.h"

using namespace bg;

namespace {

constexpr uint32_t kScrollUpdate = 0x849ccf, kDmaRun = 0x849d4e;

}  // namespace

// Slot 0's position goes to its three bands (one vertical sum for all three), slots 1-3
// to band 0; slot 2 and slot 3 only when the panel word differs from their immediates.
// The vertical words are 16-bit sums. Entered with data bank $80; X, Y, the data bank and
// every other band word are left as they were.
TEST(BgVblank, ScrollUpdateCopiesPositionsIntoTheBands) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kPanel2 = 0x0004, kPanel3 = 0x0006;
  struct Case {
    const char* what;
    uint16_t panel, x[4], y[4], off[4], band1, band2;
  } cases[] = {
      {"no panel: all four slots", 0xffff, {0x0100, 0x0211, 0x0322, 0x0433}, {0x10, 0x21, 0x32, 0x43}, {1, 2, 3, 4},
       0x0555, 0x0666},
      {"the panel on slot 2", kPanel2, {0x1000, 0x1001, 0x1002, 0x1003}, {5, 6, 7, 8}, {0, 0, 0, 0}, 0x1111, 0x1222},
      {"the panel on slot 3", kPanel3, {0x2000, 0x2001, 0x2002, 0x2003}, {9, 10, 11, 12}, {3, 3, 3, 3}, 0x2111,
       0x2222},
      {"sums wrap; an offset of $8000 or more subtracts", 0x0002, {0xfff0, 0x0001, 0x8000, 0x7fff},
       {0xfff0, 0x8000, 0x0001, 0x7fff}, {0x0020, 0x8000, 0xffff, 0x8001}, 0xfffe, 0x0000},
  };
  BgRun r;
  r.imm(0x849d15, kPanel2);
  r.imm(0x849d33, kPanel3);
  Asm& a = r.a;
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    for (int s = 0; s < 4; s++) {
      gm_set(a, (uint16_t)(kScrollX + 2 * s), c.x[s]), gm_set(a, (uint16_t)(kScrollY + 2 * s), c.y[s]);
      gm_set(a, (uint16_t)(kYOffset + 2 * s), c.off[s]);
      gm_set(a, (uint16_t)(kBand1X + 2 * s), s ? (uint16_t)(0xb100 + s) : c.band1);  // only slot 0's are used
      gm_set(a, (uint16_t)(kBand2X + 2 * s), s ? (uint16_t)(0xb200 + s) : c.band2);
    }
    gm_set(a, kPanelSlot, c.panel);
    bg_fill(a, kBandScroll, kBandScroll + 48, (uint16_t)(0x5000 + k));
    gm_dataBank(a, 0x80);
    a.ldx(0x1111).ldy(0x2222).jsl(kScrollUpdate);
    a.op(0x8a), gm_toLog(a);                                            // TXA
    a.op(0x98), gm_toLog(a);                                            // TYA
    a.op(0x8b).sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x00ff), gm_toLog(a);  // PHB, PLA: the data bank
    gm_dataBank(a, 0x7e);
    for (int w = 0; w < 24; w++) gm_toLogLong(a, (uint16_t)(kBandScroll + 2 * w));
  }
  MachinePair& m = r.go({{0x849ccf, 0x849d4d}});
  (void)m;

  std::vector<uint16_t> log = r.log();
  ASSERT_EQ(log.size(), 27 * std::size(cases));
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> want = {0x1111, 0x2222, 0x80};
    uint16_t band[24];
    for (int w = 0; w < 24; w++) band[w] = bg_filled((uint16_t)(kBandScroll + 2 * w), (uint16_t)(0x5000 + k));
    auto entry = [&](int slot, int b, uint16_t x, uint16_t y) {
      band[6 * slot + 2 * b] = x;
      band[6 * slot + 2 * b + 1] = y;
    };
    uint16_t v0 = (uint16_t)(c.y[0] + c.off[0]);
    entry(0, 0, c.x[0], v0), entry(0, 1, c.band1, v0), entry(0, 2, c.band2, v0);
    entry(1, 0, c.x[1], (uint16_t)(c.y[1] + c.off[1]));
    if (c.panel != kPanel2) entry(2, 0, c.x[2], (uint16_t)(c.y[2] + c.off[2]));
    if (c.panel != kPanel3) entry(3, 0, c.x[3], (uint16_t)(c.y[3] + c.off[3]));
    want.insert(want.end(), band, band + 24);
    EXPECT_EQ(std::vector<uint16_t>(log.begin() + 27 * k, log.begin() + 27 * (k + 1)), want);
  }
}

namespace {

// The transfer operands as the tests use them: columns of 32 words with VRAM steps of 32,
// rows in four blocks of 32 words (the lower row one tile row down, the other half of
// each row in the other screen); buffers in bank $7E; the mask keeps 15 address bits.
constexpr uint16_t kColumnServed = 0x0123, kRowServed = 0x0456, kMask = 0x7fff, kBytes = 0x0040;
constexpr uint16_t kRightColumn = 0x0040, kBufferSeed = 0xa5a5;
constexpr uint16_t kRowSource[4] = {0x0000, 0x0080, 0x0040, 0x00c0};

void transferImmediates(BgRun& r, uint16_t start, uint16_t bound) {
  r.imm(0x849d4e, start), r.imm(0x849d56, bound), r.imm(0x849d6b, kColumnServed), r.imm(0x849d7b, kRowServed);
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x849d85, 0x81}, {0x849d92, kBytes}, {0x849d98, 0x7e}, {0x849d9d, 0x18}, {0x849da2, 0x01},
      {0x849dab, kMask}, {0x849db1, 0x01}, {0x849dbf, kRightColumn}, {0x849dc5, kBytes},
      {0x849ddc, kMask}, {0x849de2, kBytes},                                          // row block 1
      {0x849e0a, kRowSource[1]}, {0x849e14, kMask}, {0x849e18, 0x0020}, {0x849e1e, kBytes},  // block 2
      {0x849e46, kRowSource[2]}, {0x849e50, kMask}, {0x849e53, 0x0400}, {0x849e59, kBytes},  // block 3
      {0x849e81, kRowSource[3]}, {0x849e8b, kMask}, {0x849e8e, 0x0400}, {0x849e92, 0x0020},  // block 4
      {0x849e98, kBytes},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  for (uint32_t block : {0x849deau, 0x849e26u, 0x849e61u, 0x849ea0u})  // bank, B-bus, mode, VMAIN, start
    r.imms(block, block + 0x19, {0x7e, 0x18, 0x01, 0x80, 0x01});
}

uint16_t columnBuffer(int slot) { return (uint16_t)(0x5000 + 0x100 * slot); }
uint16_t rowBuffer(int slot) { return (uint16_t)(0x6000 + 0x200 * slot); }

// Words of the buffer at src into VRAM from adr on, adr stepping by step.
void sendModel(std::vector<uint16_t>& vram, uint16_t adr, uint16_t src, int step) {
  for (int k = 0; k < kBytes / 2; k++)
    vram[(adr + step * k) & 0x7fff] = bg_filled((uint16_t)(src + 2 * k), kBufferSeed);
}

}  // namespace

// Every slot from the start value below the bound: a map-streamed slot (kind 0) sends a
// posted column pair (the second column one VRAM word on), then a posted row pair (four
// blocks), each by channel 0 alone, and its served request words get the ROM words; a slot
// of another kind keeps its requests pending; a request with bit 15 clear is neither sent
// nor rewritten. Entered with data bank $80, which it keeps.
TEST(BgVblank, DmaRunSendsPostedColumnsAndRows) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Slot {
    uint16_t kind, column, row;
  };
  // Slot 0's column and row overlap at $1000-$1001, where the row, sent second, wins.
  const Slot slots[4] = {
      {0, 0x9000, 0x9000}, {1, 0xa000, 0xa100}, {0, 0xb000, 0x0400}, {0, 0x7fff, 0xc400}};
  struct Case {
    const char* what;
    uint16_t start, bound;
  } cases[] = {{"all four slots", 0, 8}, {"slots 1 and 2 only", 2, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    transferImmediates(r, c.start, c.bound);
    for (int s = 0; s < 4; s++) {
      r.romWord(kColumnBuffers + 2 * s, columnBuffer(s));
      r.romWord(kRowBuffers + 2 * s, rowBuffer(s));
    }
    Asm& a = r.a;
    a.sep(0x20).op8(0xa9, 0x80).staLong(0x002100).rep(0x20);  // forced blank
    bg_fill(a, 0x5000, 0x5400, kBufferSeed);
    bg_fill(a, 0x6000, 0x6800, kBufferSeed);
    for (int s = 0; s < 4; s++) {
      gm_set(a, (uint16_t)(kKind + 2 * s), slots[s].kind);
      gm_set(a, (uint16_t)(kColumnRequest + 2 * s), slots[s].column);
      gm_set(a, (uint16_t)(kRowRequest + 2 * s), slots[s].row);
    }
    gm_dataBank(a, 0x80);
    a.lda(0x0300).op(0x5b);  // TCD: D is kept
    a.jsl(kDmaRun);
    a.op(0x7b), gm_toLog(a);                                            // TDC
    a.op(0x8b).sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x00ff), gm_toLog(a);  // the data bank
    a.lda(0).op(0x5b);
    gm_dataBank(a, 0x7e);
    for (int s = 0; s < 4; s++) {
      gm_toLogLong(a, (uint16_t)(kColumnRequest + 2 * s));
      gm_toLogLong(a, (uint16_t)(kRowRequest + 2 * s));
    }
    a.op(gm::STP);
    MachinePair& m = r.build();
    gm_expectNoneDisabled(0x849d4e, 0x849ebc);
    m.watchWrites([](uint32_t adr) { return (adr & 0xffff) == 0x420b; });
    EXPECT_TRUE(m.runTranslated({{0x849d4e, 0x849ebb}}));

    std::vector<uint16_t> vram(0x8000, 0), want = {0x0300, 0x80};
    // MDMAEN: the reset path's clear, then channel 0 alone once per column and per row block.
    CpuWrites starts = {{0x80420b, 0x00}};
    for (int s = 0; s < 4; s++) {
      uint16_t column = slots[s].column, row = slots[s].row;
      bool served = s * 2 >= c.start && s * 2 < c.bound && slots[s].kind == 0;
      if (served && (column & 0x8000)) {
        uint16_t v = column & kMask;
        sendModel(vram, v, columnBuffer(s), 32);
        sendModel(vram, (uint16_t)(v + 1), (uint16_t)(columnBuffer(s) + kRightColumn), 32);
        starts.insert(starts.end(), 2, {0x80420b, 0x01});
        column = kColumnServed;
      }
      if (served && (row & 0x8000)) {
        uint16_t v = row & kMask;
        const uint16_t to[4] = {v, (uint16_t)(v + 0x20), (uint16_t)(v ^ 0x400), (uint16_t)((v ^ 0x400) + 0x20)};
        for (int b = 0; b < 4; b++) sendModel(vram, to[b], (uint16_t)(rowBuffer(s) + kRowSource[b]), 1);
        starts.insert(starts.end(), 4, {0x80420b, 0x01});
        row = kRowServed;
      }
      want.push_back(column), want.push_back(row);
    }
    EXPECT_EQ(r.log(), want);
    EXPECT_EQ(m.writes(m.t), starts);
    int wrong = 0;
    for (int w = 0; w < 0x8000; w++)
      if (m.t->ppu->vram[w] != vram[w] && wrong++ < 8)
        ADD_FAILURE() << "VRAM word $" << std::hex << w << ": " << m.t->ppu->vram[w] << ", want " << vram[w];
    EXPECT_EQ(wrong, 0);
  }
}
