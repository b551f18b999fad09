// The frame expander of bank $83 on the whole machine, translated against interpreted: the
// mask fragments against a model of their rule, every mask through the row routine into
// work RAM through the WRAM port, and frames built from small records of every tile form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "src/recomp.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tests/recomp/lockstep.h"
#include "tools/fraggen/fraggen.h"
#include "tools/vxgen/skeleton.h"

namespace {

constexpr uint32_t kStub = gm::kStubs83.lo;  // JSR unpack_frame_tile; RTL (behind the last fragment)
constexpr uint32_t kDesc = 0x898000;    // tile descriptors
constexpr uint32_t kXDelta = 0x898100;  // x and y delta tables
constexpr uint32_t kYDelta = 0x898200;
constexpr uint16_t kLongBlock = 0x9000, kShortBlock = 0xa000, kRaw4 = 0xd000, kRaw2 = 0xd800;
constexpr int kLongStride = 40, kShortStride = 20, kLongN = 32, kShortN = 2;
constexpr uint16_t kTiles = 0x80a8;  // obj_tile_buffer
constexpr uint16_t kUpper2bpp = 0x5a5a;
constexpr uint16_t kRecord = (uint16_t)gm::kTestBuffers.lo;  // the driver's record after the calls
constexpr uint16_t kOut = kRecord + 0x20;                    // the raw forms' words


// The ROM constants the routines read, as these tests choose them.
void frameImmediates(std::vector<uint8_t>& image, uint8_t longFactor, uint8_t shortFactor) {
  const std::pair<uint32_t, uint16_t> imms[] = {
      // unpack_frame
      {0x83800e, 0x00ff}, {0x838015, 0xff00},                      // piece count, big count
      {0x838034, 0xffff}, {0x838039, 0xfff0}, {0x83803e, 0xfff8},  // horizontal flip
      {0x83804f, 0xffff}, {0x838054, 0xfff0}, {0x838059, 0xfff8},  // vertical flip
      {0x83806a, 0x14f4},                                          // the other entry buffer
      {0x83807a, 0xc100}, {0x83807f, 0x0089}, {0x83808e, 0x0089},  // step lists
      {0x8380b3, 0x00f0}, {0x8380c5, 0x00ff}, {0x8380ce, 0x000f}, {0x8380dc, 0x00ff},
      {0x8380f2, 0x00ff}, {0x8380fa, 0xff00}, {0x838106, 0x00ff}, {0x83810e, 0xff00},
      {0x838120, 0xce00}, {0x83813f, 0x0002},
      {0x838155, 0x00ff}, {0x83815d, 0xff00}, {0x838169, 0x00ff}, {0x838171, 0xff00}, {0x838183, 0xce00},
      {0x8381a3, 0x0020}, {0x8381a9, 0x0002}, {0x8381b4, 0x01e0}, {0x8381ba, 0x0004},
      {0x8381c5, 0x0020}, {0x8381c9, 0x0006}, {0x8381d5, 0x0008}, {0x8381e7, 0x0006},
      {0x838353, 0xff00},
      // unpack_frame_checked
      {0x838220, 0x0120}, {0x838228, 0x00ff}, {0x83823b, 0xffff}, {0x838240, 0xfff8}, {0x838253, 0x0120},
      {0x83825f, 0x00f0}, {0x838271, 0x00ff}, {0x83827a, 0x000f}, {0x838288, 0x00ff},
      {0x83829a, 0x00ff}, {0x8382a2, 0xff00}, {0x8382ae, 0x00ff}, {0x8382b6, 0xff00},
      {0x8382bc, 0x0000}, {0x8382c6, 0xce00}, {0x8382d0, 0xfffc}, {0x8382d3, 0x0000},
      {0x838304, 0x0020}, {0x838313, 0x0002}, {0x83831a, 0x0006},
      // unpack_frame_tile
      {0x838364, 0x00fc}, {0x83837a, 0x00ff}, {0x83837d, 0x7e00}, {0x838385, 0x00ff},
      {0x8383c8, kUpper2bpp}, {0x8383ed, 0x00ff}, {0x8383f0, 0x7e00}, {0x8383f8, 0xff00},
      // unpack_frame_rows, long form then short form
      {0x838482, 0x3f}, {0x83848e, 0x7e}, {0x838498, 0x00ff}, {0x8384ac, 0x00ff}, {0x8384bc, kTiles},
      {0x8384c9, 0x00ff}, {0x8384d1, 0x00ff}, {0x8384d9, 0x00ff}, {0x8384e1, 0x00ff}, {0x8384e6, 0x2100},
      {0x8384f6, longFactor},
      {0x838513, 0x3f}, {0x83851f, 0x7e}, {0x838529, 0x00ff}, {0x83853d, 0x00ff}, {0x83854d, kTiles},
      {0x83855a, 0x00ff}, {0x838562, 0x00ff}, {0x838569, 0x2100}, {0x838579, shortFactor},
  };
  for (auto& [adr, v] : imms) gm_imm(image, adr, v);
  // The loader's stub, and a BRK handler that stops the machine.
  gm_romCode(image, kStub, {0x20, 0x62, 0x83, 0x6b});  // JSR $8362, RTL
  gm_romWord(image, 0x00ffe6, 0x9000);
  gm_rom(image, 0x009000, {gm::STP});
  // Descriptors: 0 compressed long, 4 compressed short, 8 raw 4bpp, 12 raw 2bpp.
  gm_romWord(image, kDesc + 0, kLongBlock), gm_romWord(image, kDesc + 2, 0x8000 | kLongStride << 8 | 0x89);
  gm_romWord(image, kDesc + 4, kShortBlock), gm_romWord(image, kDesc + 6, 0xc000 | kShortStride << 8 | 0x89);
  gm_romWord(image, kDesc + 8, kRaw4), gm_romWord(image, kDesc + 10, 0x0089);
  gm_romWord(image, kDesc + 12, kRaw2), gm_romWord(image, kDesc + 14, 0x4089);
  gm_romWord(image, 0x890000 | kLongBlock, kLongN);
  gm_romWord(image, 0x890000 | kShortBlock, kShortN);
  for (int i = 0; i < 0x1000; i++) gm_rom(image, 0x890000 | (kRaw4 + i), {(uint8_t)(i * 7 + 3)});
}

// A compressed tile: its record's bytes and the 32 bytes it expands to.
struct Tile {
  bool shortForm;
  int k;
  uint8_t masks[4];
  uint16_t t;  // offset in obj_tile_buffer
};

uint8_t literal(int k, int i) { return (uint8_t)(0x11 + 13 * k + 29 * i); }
uint8_t fillOf(const Tile& c) {
  int n = c.shortForm ? kShortN : kLongN;
  return c.k >= n ? (uint8_t)(0x80 + 37 * c.k) : 0;  // from $80 up, and 0 without a fill byte
}

void writeRecord(std::vector<uint8_t>& image, const Tile& c) {
  uint16_t block = c.shortForm ? kShortBlock : kLongBlock;
  int s = c.shortForm ? kShortStride : kLongStride, n = c.shortForm ? kShortN : kLongN, m = c.shortForm ? 2 : 4;
  uint32_t at = 0x890000 | (uint16_t)(block + 1 + s * c.k);
  if (c.k >= n) gm_rom(image, at++, {fillOf(c)});
  for (int j = 0; j < m; j++) gm_rom(image, at++, {c.masks[j]});
  int lit = 0;
  for (int j = 0; j < m; j++)
    for (int b = 7; b >= 0; b--)
      if (c.masks[j] >> b & 1) gm_rom(image, at++, {literal(c.k, lit++)});
}

std::vector<uint8_t> expand(const Tile& c, uint8_t factor) {
  std::vector<uint8_t> v;
  uint8_t fill = (uint8_t)(fillOf(c) * factor);
  int lit = 0, m = c.shortForm ? 2 : 4;
  for (int j = 0; j < m; j++)
    for (int b = 7; b >= 0; b--) v.push_back(c.masks[j] >> b & 1 ? literal(c.k, lit++) : fill);
  v.resize(32, 0);
  return v;
}

uint16_t tileWord(const Tile& c, int flips = 0) { return (uint16_t)(c.k << 8 | (c.shortForm ? 4 : 0) | flips); }

// The shared run with the driver alone: no routine `log`, no data-bank prologue; go() ends the
// driver and runs both machines to its STP.
struct FrameRun : GameRun {
  FrameRun() : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}) {}
  MachinePair& go() { return stopAndRun({{0x838000, 0x83ad29}}, 4000000); }  // the frame expander
};

// The builders' state: data bank $7E, D = $1800, the descriptor and delta tables.
void builderState(Asm& a) {
  gm_dataBank(a, 0x7e);
  a.lda(0x1800).op(0x5b);                  // TCD
  a.lda(kDesc & 0xffff).staDp(0x5e).lda(0x89).staDp(0x60);
  a.lda(kXDelta & 0xffff).staDp(0x62).lda(0x89).staDp(0x64);
  a.lda(kYDelta & 0xffff).staDp(0x66).lda(0x89).staDp(0x68);
}

}  // namespace

// The fragments' bytes, their table and their entries against a model of the rule written
// apart from the generator: one entry per instruction start, in mode 1 only.
TEST(MaskFragments, ImageTableAndEntriesFollowTheRule) {
  EXPECT_EQ(fraggen::checkLayout(), std::vector<std::string>{});
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> insnStarts;
  std::vector<uint16_t> start(256);
  for (int n = 0; n < 256; n++) {
    start[n] = (uint16_t)(0x87aa + bytes.size());
    int pops = 0, runs = 0;
    size_t before = bytes.size();
    auto emit = [&](std::initializer_list<uint8_t> b) {
      insnStarts.push_back(0x830000 | (0x87aa + bytes.size()));
      bytes.insert(bytes.end(), b);
    };
    for (int i = 0; i < 8; i++) {
      bool lit = n >> (7 - i) & 1;
      bool prevFill = i > 0 && !(n >> (8 - i) & 1);
      if (lit) {
        pops++;
        emit({0xb9, 0x04, 0x00}), emit({0xc8}), emit({0x85, 0x80});
      } else {
        if (!prevFill) emit({0xa5, 0x35}), runs++;
        emit({0x85, 0x80});
      }
    }
    emit({0x60});
    EXPECT_EQ(bytes.size() - before, 17u + 4 * pops + 2 * runs) << n;
  }
  ASSERT_EQ(0x87aa + bytes.size() - 1, 0xad29u);
  ASSERT_EQ(insnStarts.size(), 4928u);

  std::vector<fraggen::Insn> lay = fraggen::layout();
  ASSERT_EQ(lay.size(), insnStarts.size());
  for (size_t i = 0; i < lay.size(); i++) ASSERT_EQ(0x830000u | lay[i].adr, insnStarts[i]) << i;

  const SkelProgram* p = skel_program();
  for (size_t i = 0; i < bytes.size(); i++)
    ASSERT_EQ(p->image[skel_romOffset(0x8387aa + (uint32_t)i)], bytes[i]) << std::hex << 0x87aa + i;
  for (int n = 0; n < 256; n++) {
    int32_t off = skel_romOffset(0x8385aa + 2 * n);
    EXPECT_EQ(p->image[off] | p->image[off + 1] << 8, start[n]) << n;
  }
  std::vector<uint32_t> labels;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= 0x8385aa && l.adr <= 0x83afff) {
      EXPECT_EQ(l.mode, 1) << std::hex << l.adr;
      labels.push_back(l.adr);
    }
  }
  EXPECT_EQ(labels, insnStarts);
}

// Every mask value through the real row routine: 64 long-form tiles (four masks each, with
// and without a fill byte, one running from bank $7E into $7F) and short-form tiles with
// their own M7B factor; each tile's 32 bytes land in work RAM through the WRAM port.
TEST(MaskFragments, EveryMaskThroughTheRowRoutine) {
  const uint8_t longFactor = 1, shortFactor = 3;
  FrameRun fr;
  std::vector<uint8_t>& image = fr.image;
  frameImmediates(image, longFactor, shortFactor);
  std::vector<Tile> tiles;
  for (int j = 0; j < 64; j++)
    tiles.push_back({false, j, {(uint8_t)(4 * j), (uint8_t)(4 * j + 1), (uint8_t)(4 * j + 2), (uint8_t)(4 * j + 3)},
                     (uint16_t)(32 * j)});
  const uint8_t shortMasks[][2] = {{0x00, 0xff}, {0xaa, 0x55}, {0x0f, 0xf0}, {0x81, 0x7e}, {0xff, 0x00}, {0x3c, 0xc3}};
  for (int j = 0; j < 6; j++)
    tiles.push_back({true, j, {shortMasks[j][0], shortMasks[j][1], 0, 0}, (uint16_t)(0x800 + 32 * j)});
  Tile crossing = tiles[40];
  crossing.t = (uint16_t)(0xfff0 - kTiles);  // the same record again, running into bank $7F
  tiles.push_back(crossing);
  for (const Tile& c : tiles) writeRecord(image, c);

  Asm& a = fr.a;
  builderState(a);
  a.lda(0xeeee).staLong(0x7effff);  // before the crossing tile, overwritten by it
  for (const Tile& c : tiles) a.lda(tileWord(c, c.k & 3)).ldx(c.t).jsl(kStub);
  a.record(kRecord);
  MachinePair* m = &fr.go();

  for (const Tile& c : tiles) {
    std::vector<uint8_t> want = expand(c, c.shortForm ? shortFactor : longFactor), got;
    for (int i = 0; i < 32; i++) {
      uint32_t adr = 0x7e0000 + kTiles + c.t + i;  // the port runs on into bank $7F
      got.push_back(m->byte(adr));
    }
    EXPECT_EQ(got, want) << "tile k " << c.k << (c.shortForm ? " short" : " long");
  }
  Record r = m->record(kRecord);
  EXPECT_EQ(r.d, 0x1800);   // the caller's direct page
  EXPECT_EQ(r.db, 0x7e);    // the data bank pushed at the start
  EXPECT_EQ(m->word(0x7e0000 | 0x1b5a) & 0xff, fillOf(tiles.back()));  // unpack_fill_byte
}

// The raw forms one tile at a time: the tile's bytes (2bpp: planes 0 and 1 from the block,
// the constant upper half), the tile word in dp $24, the block address in dp $56, the bank
// word in dp $58, and the caller's data bank back.
TEST(TileLoader, RawFormsCopyTheTileAndLeaveTheirWords) {
  const struct {
    uint16_t desc, k, t;
  } tiles[] = {{8, 0, 0x0000}, {8, 5, 0x0020}, {12, 0, 0x0040}, {12, 9, 0x0060}, {8, 0x7f, 0x01e0}, {12, 0x7f, 0x0200}};
  FrameRun fr;
  frameImmediates(fr.image, 1, 1);
  Asm& a = fr.a;
  builderState(a);
  uint16_t out = kOut;
  for (auto& c : tiles) {
    for (uint8_t d : {0x24, 0x56, 0x58}) a.lda(0x1111).staDp(d);
    a.lda((uint16_t)(c.k << 8 | c.desc)).ldx(c.t).jsl(kStub);
    for (uint8_t d : {0x24, 0x56, 0x58}) a.ldaDp(d).staAbs(out), out += 2;
    a.op(0x8b).sep(0x20).op(0x68).staAbs(out).rep(0x20), out += 2;  // PHB, PLA: the data bank
  }
  MachinePair* m = &fr.go();
  uint32_t at = 0x7e0000 | kOut;
  for (auto& c : tiles) {
    SCOPED_TRACE(c.k);
    bool raw2 = c.desc == 12;
    EXPECT_EQ(m->word(at), (uint16_t)(c.k << 8 | c.desc));
    EXPECT_EQ(m->word(at + 2), raw2 ? kRaw2 : kRaw4);
    EXPECT_EQ(m->word(at + 4), 0x7e89);
    EXPECT_EQ(m->byte(at + 6), 0x7e);
    at += 8;
    for (int i = 0; i < 32; i++) {
      uint8_t want = raw2 ? (i < 16 ? (uint8_t)((0x800 + c.k * 16 + i) * 7 + 3) : (uint8_t)(kUpper2bpp >> (8 * (i & 1))))
                          : (uint8_t)((c.k * 32 + i) * 7 + 3);
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + c.t + i), want) << i;
    }
  }
}

// One object's frame: a big piece of four tiles (raw 4bpp, raw 2bpp, compressed long and
// short) and two small pieces (explicit position; both deltas with the tile word right after
// the control byte), without flips and with both flips, the position restore and the merged
// upload request.
TEST(FrameBuilder, BuildsAFrameFromEachTileForm) {
  struct Case {
    uint16_t attr;  // dp $46
    uint16_t moved;
    uint16_t firstRow;  // first length of row b of the size table
  } cases[] = {{0x0000, 0, 0x0080}, {0xc200, 1, 0x0080}, {0x4000, 1, 0x00f0}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.attr);
    FrameRun fr;
    std::vector<uint8_t>& image = fr.image;
    frameImmediates(image, 1, 1);
    Tile longTile{false, 33, {0xa5, 0x0f, 0xf0, 0x5a}, 0};
    Tile shortTile{true, 3, {0x96, 0x69, 0, 0}, 0};
    writeRecord(image, longTile);
    writeRecord(image, shortTile);
    // The record: header n = 3, b = 1.
    const std::vector<uint8_t> rec = {
        0x03, 0x01,
        0x00, 0xf8, 0x10,                        // big: explicit x = -8, y = $10
        0x08, 0x02, 0x0c, 0x05, 0x00, 0x21, 0x04, 0x03,  // raw 4bpp k2, raw 2bpp k5, long k33, short k3
        0x00, 0x30, 0xe0,                        // small: explicit x = $30, y = -$20
        0x09, 0x01,                              // raw 4bpp k1, horizontal flip bit
        0x23, 0x08, 0x07,                        // small: x delta 2, y delta 3; tile raw 4bpp k7
    };
    for (size_t i = 0; i < rec.size(); i++) gm_rom(image, 0x89b000 + (uint32_t)i, {rec[i]});
    gm_romWord(image, kXDelta + 2, 0x0005), gm_romWord(image, kYDelta + 3, 0x00fd);
    // Object offset 2: entry buffer base, area start, VRAM base; b = 1 rows of the tables.
    gm_romWord(image, 0x86e30a + 2, 0x0100), gm_romWord(image, 0x86e322 + 2, 0x0040);
    gm_romWord(image, 0x86e3da + 2, 0x0100), gm_romWord(image, 0x86e67c + 2, 0xc000);
    gm_romWord(image, 0x89c000, 0x0060), gm_romWord(image, 0x89c100, 0x0080);
    gm_romWord(image, 0x86ece8 + 6, cs.firstRow), gm_romWord(image, 0x86ecea + 6, 0x0100), gm_romWord(image, 0x86ecec + 6, 0x0040);

    Asm& a = fr.a;
    builderState(a);
    a.lda(0x0002).staDp(0x94);
    a.lda(0xb000).staAbs(0x248a + 2).lda(0x0089).staAbs(0x24a2 + 2);
    a.lda(0).staAbs(0x1ab2 + 2).lda(0x0010).staDp(0x28).lda(0x0020).staDp(0x2a);
    a.lda(cs.attr).staDp(0x46).lda(0x0100).staAbs(0x1a36);
    a.lda(cs.moved).staAbs(0x4620 + 2).lda(0x1234).staAbs(0x45f0 + 2).lda(0x5678).staAbs(0x4608 + 2);
    a.jsl(0x838000);
    a.record(kRecord);
    MachinePair* m = &fr.go();

    bool hf = cs.attr & 0x4000, vf = cs.attr & 0x8000;
    uint32_t list = 0x7e0000 | (0x14f4 + 0x0100);
    EXPECT_EQ(m->word(list), 0x0102);  // one big, two small
    auto xw = [&](int v, bool big) { return (uint16_t)(hf ? (((uint16_t)v ^ 0xffff) + (big ? 0xfff0 : 0xfff8)) : v); };
    auto yw = [&](int v, bool big) { return (uint16_t)(vf ? (((uint16_t)v ^ 0xffff) + (big ? 0xfff0 : 0xfff8)) : v); };
    EXPECT_EQ(m->word(list + 2), xw(-8, true));
    EXPECT_EQ(m->word(list + 4), yw(0x10, true));
    EXPECT_EQ(m->word(list + 8), xw(0x30, false));
    EXPECT_EQ(m->word(list + 10), yw(-0x20, false));
    EXPECT_EQ(m->word(list + 14), xw(0x35, false));  // the running x plus its delta
    EXPECT_EQ(m->word(list + 16), yw((int8_t)0xdd, false));  // $E0 + $FD: only the low byte counts
    // Tile and attribute words: the tile number (offset >> 5) OR the piece's flips XOR dp $46.
    EXPECT_EQ(m->word(list + 6), (uint16_t)(0x0002 | cs.attr));
    EXPECT_EQ(m->word(list + 18), (uint16_t)(0x000d | cs.attr));
    EXPECT_EQ(m->word(list + 12) & 0x01ff, (0x40 + 0x100) >> 5);
    EXPECT_EQ(m->word(list + 12) & 0x4000, (0x4000 ^ (cs.attr & 0x4000)));  // its own flip XOR dp $46
    EXPECT_EQ(m->word(list + 18) & 0x01ff, (0x40 + 0x100 + 0x60) >> 5);
    // The big piece's tiles at +0, +$20, +$200 and +$220 from the area start.
    for (int i = 0; i < 32; i++) {
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x40 + i), (uint8_t)((2 * 32 + i) * 7 + 3)) << i;
      uint8_t want2 = i < 16 ? (uint8_t)((0x800 + 5 * 16 + i) * 7 + 3) : (uint8_t)(kUpper2bpp >> (8 * (i & 1)));
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x60 + i), want2) << i;
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x240 + i), expand(longTile, 1)[i]) << i;
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x260 + i), expand(shortTile, 1)[i]) << i;
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x140 + i), (uint8_t)((1 * 32 + i) * 7 + 3)) << i;
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x1a0 + i), (uint8_t)((7 * 32 + i) * 7 + 3)) << i;
    }
    EXPECT_EQ(m->word(0x7e1a36), 0x0100 + 4 + 2);  // unpack_frame_cursor
    // Request: first length $80 + 2 small tiles; merged when the page of the length moved.
    uint16_t first = (uint16_t)(cs.firstRow + 2 * 32), second = 0x40;
    if (((first ^ cs.firstRow) & 0xff00) != 0) first += second, second = 0;
    EXPECT_EQ(m->word(0x7e1a9a + 2), first);
    EXPECT_EQ(m->word(0x7e1a82 + 2), second);
    EXPECT_EQ(m->word(0x7e1a52 + 2), 0x0100);
    EXPECT_EQ(m->word(0x7e4620 + 2), 0);
    if (cs.moved) {
      EXPECT_EQ(m->word(0x7e3da8 + 2), 0x1234);  // obj_x := obj_saved_x
      EXPECT_EQ(m->word(0x7e3f18 + 2), 0x5678);
    }
  }
}

// A list of two frames sharing one tile cache: a tile word met again (with other flip bits)
// reuses its tile, a new one is loaded at dp $0E; the returned Y starts the next frame.
// The display list test traps with BRK before the header and, once a full cache has written
// its tile number over the head word of obj_sprite_list, before the next piece.
TEST(FrameBuilder, FrameListSharesTilesAndTraps) {
  struct Case {
    const char* what;
    uint16_t head;     // obj_sprite_list's head word at entry
    uint16_t fill;     // dp $12
    uint16_t next;     // dp $0E
  } cases[] = {
      {"two frames", 0x0000, 0x0000, 0x0040},
      {"trap before the header", 0x0120, 0x0000, 0x0040},
      {"trap after a full cache", 0x0000, 0x0100, 0x0120 << 5},
  };
  constexpr uint16_t kList = 0x6800;  // the frames' list (Y), in the tests' buffers
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    FrameRun fr;
    std::vector<uint8_t>& image = fr.image;
    frameImmediates(image, 1, 1);
    Tile shortTile{true, 3, {0x18, 0xe7, 0, 0}, 0};
    writeRecord(image, shortTile);
    const std::vector<uint8_t> f1 = {0x02, 0x00, 0x00, 0x04, 0x08, 0x08, 0x02, 0x00, 0x0c, 0x08, 0x08, 0x03};
    const std::vector<uint8_t> f2 = {0x02, 0x00, 0x00, 0x14, 0x08, 0x0b, 0x02, 0x00, 0x1c, 0x08, 0x04, 0x03};
    for (size_t i = 0; i < f1.size(); i++) gm_rom(image, 0x89b100 + (uint32_t)i, {f1[i]});
    for (size_t i = 0; i < f2.size(); i++) gm_rom(image, 0x89b200 + (uint32_t)i, {f2[i]});

    Asm& a = fr.a;
    builderState(a);
    a.ldx(0).label("keys").lda(0xffff).op16(0x9d, 0x2972).op(0xe8).op(0xe8);  // STA $2972,X; INX; INX
    a.op16(0xe0, 0x0100).branch(0xd0, "keys");                              // CPX #$100; BNE
    a.lda(cs.head).staAbs(0x2b72).lda(0x0100).staAbs(0x1a36);
    a.lda(cs.fill).staDp(0x12).lda(cs.next).staDp(0x0e).lda(0).staDp(0x46);
    a.lda(0xeeee).staAbs(kList).staAbs(kList + 0x0a).staAbs(kList + 0x0e);
    a.lda(0x0010).staDp(0x28).lda(0x0020).staDp(0x2a);
    a.lda(0xb100).staDp(0x4a).lda(0x0089).staDp(0x4c).ldy(kList).jsl(0x83821d);
    a.lda(0xb200).staDp(0x4a).lda(0x0089).staDp(0x4c).jsl(0x83821d);
    a.record(kRecord);
    MachinePair* m = &fr.go();
    auto list = [&](uint16_t at) { return m->word(0x7e0000u + kList + at); };

    if (cs.head == 0x0120) {
      EXPECT_EQ(list(0), 0xeeee);  // stopped before the head word
      continue;
    }
    if (cs.fill == 0x0100) {
      EXPECT_EQ(m->word(0x7e2b72), 0x0120);  // the tile number past the cache
      EXPECT_EQ(m->word(0x7e2a72), 0x0208);  // the key past the key table
      EXPECT_EQ(list(0x0a), 0xeeee);  // the second piece never started
      continue;
    }
    Record r = m->record(kRecord);
    EXPECT_EQ(list(0), 2);
    EXPECT_EQ(list(0x0e), 2);  // the second frame's head where the first returned Y
    EXPECT_EQ(r.y, kList + 0x0e + 2 + 12);
    EXPECT_EQ(r.dp12, 6);                   // three distinct keys
    EXPECT_EQ(r.dp0e, 0x0040 + 3 * 0x20);
    EXPECT_EQ(m->word(0x7e1a36), 0x0100 + 4);
    EXPECT_EQ(list(0x06), 0x0002);  // tile at $40
    EXPECT_EQ(list(0x0c), 0x0003);  // tile at $60
    EXPECT_EQ(list(0x14), 0xc002);  // the shared tile, with its own flips
    EXPECT_EQ(list(0x1a), 0x0004);  // the new tile at $80
    EXPECT_EQ(list(0x10), 0x0014);  // x words: no flip
    EXPECT_EQ(list(0x12), 0x0008);
    for (int i = 0; i < 32; i++) {
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x40 + i), (uint8_t)((2 * 32 + i) * 7 + 3)) << i;
      EXPECT_EQ(m->byte(0x7e0000 + kTiles + 0x80 + i), expand(shortTile, 1)[i]) << i;
    }
  }
}

// The fragments that a page boundary cuts run in two calls of two chunks: the first returns
// after its page's last instruction with pc at the next page's first instruction start,
// also when nothing is pending, and the second goes on there up to the RTS.
TEST(MaskFragments, CutFragmentsRunInTwoChunkCalls) {
  if (!gm_bankBuilt(0x83)) GTEST_SKIP() << "bank $83 not translated in this build";
  std::vector<uint8_t> image = gm_image();
  gm_finishImage(image);
  std::vector<fraggen::Insn> lay = fraggen::layout();
  for (int n : {3, 63, 118, 146, 173, 199, 224, 249}) {
    SCOPED_TRACE(n);
    std::vector<uint16_t> pcs;
    for (const fraggen::Insn& i : lay)
      if (i.fragment == n) pcs.push_back(i.adr);
    uint16_t cut = 0;
    for (uint16_t p : pcs)
      if ((p & 0xfc00) != (pcs[0] & 0xfc00) && !cut) cut = p;
    ASSERT_NE(cut, 0);
    int before = 0;
    while (pcs[before] != cut) before++;

    Snes* s = lockstep_machine(image);
    Cpu* c = s->cpu;
    c->e = false, c->mf = true, c->xf = false, c->k = 0x83, c->pc = pcs[0];
    c->dp = 0x2100, c->db = 0x7e, c->y = 0x1000, c->sp = 0x1ff0;
    s->ram[0x1ff1] = 0xfd, s->ram[0x1ff2] = 0x84;  // returns to $84FD + 1
    uint64_t ic = rc_icount;
    EXPECT_TRUE(rc_banks[0x83][pcs[0] >> 10](c));
    EXPECT_EQ(c->pc, cut);
    EXPECT_EQ(rc_icount - ic, (uint64_t)before);
    ic = rc_icount;
    EXPECT_TRUE(rc_banks[0x83][cut >> 10](c));
    EXPECT_EQ(c->pc, 0x84fe);
    EXPECT_EQ(rc_icount - ic, pcs.size() - before);
    EXPECT_EQ(c->y, 0x1000 + __builtin_popcount(n));
    snes_free(s);
  }
}
