#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ppu_fixture.h"
#include "ppu_model.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The line renderer against the column-by-column model, on random states of every mode.

void expectLineMatchesModel(PpuBench& t, int line, const std::string& what) {
  // The flags hold for the frame; cleared here, they tell this line's sprite limits.
  t.ppu->rangeOver = t.ppu->timeOver = false;
  t.run(line);
  static ModelLine want;
  model_renderLine(t.ppu, line, &want);
  EXPECT_EQ(t.ppu->rangeOver, want.rangeOver) << what << " line " << line;
  EXPECT_EQ(t.ppu->timeOver, want.timeOver) << what << " line " << line;
  int mismatches = 0;
  for (int x = 0; x < 256 && mismatches < 4; x++) {
    for (int half = 0; half < 2; half++) {
      const uint8_t* p = t.pixel(line, x, half == 0);
      const uint8_t* w = want.pixels[x] + half * 3;
      Rgb got{p[2], p[1], p[0]}, exp{w[2], w[1], w[0]};
      if (!(got == exp)) {
        ADD_FAILURE() << what << " line " << line << " x " << x << (half ? " right " : " left ") << got
                      << " want " << exp;
        mismatches++;
      }
      // The fourth byte of a pixel is never written.
      EXPECT_EQ(p[t.ppu->pixelOutputFormat ? -1 : 3], 0) << what << " x " << x;
    }
  }
}

TEST(PpuRenderModel, RandomStatesOfEveryMode) {
  std::mt19937 rng(20240607);
  for (int config = 0; config < 480; config++) {
    PpuBench t;
    scramble(t, rng);
    int mode = config % 8;
    uint8_t reg2105 = static_cast<uint8_t>((rng() & 0xF8) | mode);
    t.w(0x05, reg2105);
    if (config % 16 >= 12) t.w(0x06, static_cast<uint8_t>(rng()));  // mosaic on most layers
    if (rng() % 4 == 0) ppu_setPixelOutputFormat(t.ppu, 0);
    std::string what = "config " + std::to_string(config) + " mode " + std::to_string(mode);
    for (int i = 0; i < 3; i++) {
      if (rng() % 2) ppu_handleFrameStart(t.ppu);
      expectLineMatchesModel(t, 1 + rng() % 239, what);
    }
    if (HasFailure()) return;
  }
}

// Sparse VRAM: mostly transparent layers, so lower slots, windows and the backdrop decide.
TEST(PpuRenderModel, SparseStates) {
  std::mt19937 rng(99);
  for (int config = 0; config < 240; config++) {
    PpuBench t;
    scramble(t, rng);
    for (auto& w : t.ppu->vram)
      if (rng() % 3) w &= static_cast<uint16_t>(rng() & rng());
    t.w(0x05, static_cast<uint8_t>((rng() & 0xF8) | (config % 8)));
    std::string what = "sparse config " + std::to_string(config);
    for (int i = 0; i < 2; i++) expectLineMatchesModel(t, 1 + rng() % 239, what);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Scenes: registers, VRAM, CGRAM and OAM set directly, chosen pixels checked.

// cgram[i] = i, so a pixel names the palette entry it came from.
void identityPalette(PpuBench& t) {
  for (int i = 0; i < 256; i++) t.color(i, static_cast<uint16_t>(i));
}
Rgb entry(int i) { return rgb5(i & 31, (i >> 5) & 31, 0); }

const int kDepth[8][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                          {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}};

// Palette entry shown by background L of `mode` for colour 1 in palette L + 1.
int bgEntry(int mode, int l) {
  int d = kDepth[mode][l];
  if (d == 8) return 1;
  int pal = l + 1 + (mode == 0 ? l * 8 : 0);
  return 1 + pal * (d == 2 ? 4 : 16);
}
constexpr int kObjEntry = 128 + 7 * 16 + 1;

// Every background the mode shows as solid colour 1 (palette L + 1, the given tile priority),
// maps at $0000/$0400/$0800/$0C00, characters at $2000 + L * $1000, sprites at $6000.
void solidLayers(PpuBench& t, int mode, const int prio[4]) {
  identityPalette(t);
  t.hideSprites();
  t.w({{0x07, 0x00}, {0x08, 0x04}, {0x09, 0x08}, {0x0A, 0x0C}, {0x0B, 0x32}, {0x0C, 0x54}, {0x01, 0x03}});
  for (int l = 0; l < 4; l++) {
    int d = kDepth[mode][l];
    if (d == 0) continue;
    for (int ch : {1, 2, 17, 18}) t.solidTile(0x2000 + l * 0x1000, d, ch, 1);
    t.fillMap(l * 0x400, static_cast<uint16_t>(1 | ((l + 1) << 10) | (prio[l] << 13)));
  }
  t.solidTile(0x6000, 4, 1, 1);
}

struct OrderCase {
  int mode;
  bool bg3priority;
  int enabled;  // main-screen bits: BG1-BG4, OBJ
  int prio[4];
  int objPrio;
  int winner;  // 0-3 BG1-BG4, 4 OBJ
};

const OrderCase kOrderCases[] = {
    {0, false, 0x0F, {0, 0, 0, 0}, 0, 0},  {0, false, 0x03, {0, 1, 0, 0}, 0, 1},
    {0, false, 0x11, {0, 0, 0, 0}, 2, 4},  {0, false, 0x11, {0, 0, 0, 0}, 1, 0},
    {0, false, 0x1C, {0, 0, 1, 1}, 0, 2},  {0, false, 0x1C, {0, 0, 0, 1}, 0, 3},
    {0, false, 0x14, {0, 0, 0, 0}, 0, 4},  {0, false, 0x0C, {0, 0, 0, 0}, 0, 2},
    {0, false, 0x06, {0, 0, 1, 0}, 0, 1},  {1, false, 0x05, {0, 0, 1, 0}, 0, 0},
    {1, true, 0x05, {0, 0, 1, 0}, 0, 2},   {1, true, 0x17, {1, 1, 1, 0}, 3, 2},
    {1, true, 0x14, {0, 0, 0, 0}, 0, 4},   {1, false, 0x14, {0, 0, 1, 0}, 1, 4},
    {1, false, 0x14, {0, 0, 1, 0}, 0, 2},  {1, false, 0x03, {1, 1, 0, 0}, 0, 0},
    {2, false, 0x03, {0, 1, 0, 0}, 0, 1},  {2, false, 0x12, {0, 1, 0, 0}, 2, 4},
    {2, false, 0x12, {0, 1, 0, 0}, 1, 1},  {2, false, 0x11, {0, 0, 0, 0}, 1, 4},
    {2, false, 0x12, {0, 0, 0, 0}, 0, 4},  {2, false, 0x11, {1, 0, 0, 0}, 3, 4},
    {3, false, 0x03, {0, 1, 0, 0}, 0, 1},  {3, false, 0x03, {1, 0, 0, 0}, 0, 0},
    {4, false, 0x03, {0, 1, 0, 0}, 0, 1},  {4, false, 0x11, {1, 0, 0, 0}, 2, 0},
    {5, false, 0x03, {0, 1, 0, 0}, 0, 1},  {5, false, 0x12, {0, 0, 0, 0}, 0, 4},
    {6, false, 0x11, {1, 0, 0, 0}, 2, 0},  {6, false, 0x11, {0, 0, 0, 0}, 0, 0},
    {6, false, 0x11, {0, 0, 0, 0}, 1, 4},  {0, false, 0x00, {0, 0, 0, 0}, 0, 5},
};

TEST(PpuScenes, LayerOrderPerMode) {
  for (const OrderCase& c : kOrderCases) {
    PpuBench t;
    solidLayers(t, c.mode, c.prio);
    t.sprite(0, 16, 0, static_cast<uint16_t>(1 | (7 << 9) | (c.objPrio << 12)));
    t.w({{0x05, static_cast<uint8_t>(c.mode | (c.bg3priority ? 8 : 0))}, {0x2C, static_cast<uint8_t>(c.enabled)}});
    t.displayOn();
    t.run(5);
    int want = c.winner == 5 ? 0 : c.winner == 4 ? kObjEntry : bgEntry(c.mode, c.winner);
    EXPECT_EQ(t.px(5, 20), entry(want)) << "mode " << c.mode << " enabled " << c.enabled << " winner " << c.winner;
  }
}

TEST(PpuScenes, Mode0PalettesPerBackground) {
  PpuBench t;
  const int prio[4] = {0, 0, 0, 0};
  solidLayers(t, 0, prio);
  t.w({{0x05, 0x00}});
  t.displayOn();
  const int want[4] = {5, 41, 77, 113};  // colour 1 of palette L + 1 among BG L's own 32 entries
  for (int l = 0; l < 4; l++) {
    t.w(0x2C, static_cast<uint8_t>(1 << l));
    t.run(1);
    EXPECT_EQ(t.px(1, 0), entry(want[l])) << "BG" << l + 1;
  }
}

// Map entry flips and 16x16 characters: the four quarters are characters c, c+1, c+16, c+17.
TEST(PpuScenes, BigTilesAndFlips) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x11}, {0x07, 0x00}, {0x0B, 0x01}, {0x2C, 0x01}});  // mode 1, BG1 16x16, chars at $1000
  t.solidTile(0x1000, 4, 0x20, 1);
  t.solidTile(0x1000, 4, 0x21, 2);
  t.solidTile(0x1000, 4, 0x30, 3);
  t.solidTile(0x1000, 4, 0x31, 4);
  t.tilePixel(0x1000, 4, 0x20, 0, 0, 5);  // top-left pixel of the top-left quarter
  t.ppu->vram[0] = 0x0020;
  t.ppu->vram[1] = 0x4020;
  t.ppu->vram[2] = 0x8020;
  t.ppu->vram[3] = 0xC020;
  t.w({{0x0E, 0xFF}, {0x0E, 0x03}});  // V scroll $3FF: line 1 shows map row 0
  t.displayOn();
  for (int line : {1, 9}) t.run(line);
  struct {
    int line, x, colour;
  } want[] = {
      {1, 0, 5},  {1, 1, 1},  {1, 8, 2},  {9, 0, 3},  {9, 8, 4},    // no flip
      {1, 16, 2}, {1, 24, 1}, {1, 31, 5}, {9, 16, 4}, {9, 24, 3},   // horizontal
      {1, 32, 3}, {1, 40, 4}, {9, 32, 1}, {9, 40, 2},               // vertical
      {1, 48, 4}, {1, 56, 3}, {9, 48, 2}, {9, 56, 1},               // both
  };
  for (const auto& w : want) EXPECT_EQ(t.px(w.line, w.x), entry(w.colour)) << "line " << w.line << " x " << w.x;
  // Line 16 with vertical flip shows the flipped top-left pixel at the bottom row.
  t.run(16);
  EXPECT_EQ(t.px(16, 32), entry(5));
}

// Two 32x32 maps side by side and two stacked, scrolled across the seam.
TEST(PpuScenes, WideAndHighMapsWithScroll) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x01}, {0x07, 0x13}, {0x0B, 0x02}, {0x2C, 0x01}});  // maps at $1000, 64x64
  for (int q = 0; q < 4; q++) {
    t.solidTile(0x2000, 4, q + 1, q + 1);
    t.fillMap(0x1000 + q * 0x400, static_cast<uint16_t>(q + 1));
  }
  // Scroll to (252, 250): column 4 enters the right map, line 6 the lower ones.
  t.w({{0x0D, 0xFC}, {0x0D, 0x00}, {0x0E, 0xFA}, {0x0E, 0x00}});
  t.displayOn();
  t.run(5);
  t.run(6);
  EXPECT_EQ(t.px(5, 3), entry(1));
  EXPECT_EQ(t.px(5, 4), entry(2));
  EXPECT_EQ(t.px(6, 3), entry(3));
  EXPECT_EQ(t.px(6, 4), entry(4));
  // At 1024 the position wraps back to the left map.
  t.w({{0x0D, 0xFC}, {0x0D, 0x03}});
  t.run(5);
  EXPECT_EQ(t.px(5, 3), entry(2));
  EXPECT_EQ(t.px(5, 4), entry(1));
}

// Offset-per-tile: BG3's row 0 entries shift BG1 horizontally and row 1 entries vertically,
// from tile column 1 on; column 0 never takes an entry.
TEST(PpuScenes, Mode2OffsetPerTile) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x02}, {0x07, 0x00}, {0x09, 0x08}, {0x0B, 0x01}, {0x2C, 0x01}});
  for (int c = 1; c <= 3; c++) t.solidTile(0x1000, 4, c, c);
  t.fillMap(0, 1);
  t.ppu->vram[4] = t.ppu->vram[5] = 2;              // map row 0, columns 4 and 5
  for (int c = 0; c < 32; c++) t.ppu->vram[32 + c] = 3;  // map row 1
  for (int c = 0; c < 32; c++) t.ppu->vram[0x800 + c] = 0x2000 | 32;  // BG1: +32 pixels
  t.ppu->vram[0x800 + 32 + 2] = 0x2000 | 8;         // tile column 3: 8 lines down
  t.ppu->vram[0x800 + 32 + 6] = 0x4000 | 8;         // valid for BG2 only
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(1));   // column 0: map column 0 (an offset would give column 4)
  EXPECT_EQ(t.px(1, 8), entry(2));   // column 1: map column 5
  EXPECT_EQ(t.px(1, 16), entry(1));  // column 2: map column 6
  EXPECT_EQ(t.px(1, 24), entry(3));  // column 3: map row 1
  EXPECT_EQ(t.px(1, 56), entry(1));  // column 7: the entry is BG2's
}

// Mode 4: one entry per column, bit 15 choosing vertical over horizontal.
TEST(PpuScenes, Mode4OffsetPerTile) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x04}, {0x07, 0x00}, {0x09, 0x08}, {0x0B, 0x01}, {0x2C, 0x01}});
  for (int c = 1; c <= 3; c++) t.solidTile(0x1000, 8, c, c);
  t.fillMap(0, 1);
  t.ppu->vram[5] = 2;
  for (int c = 0; c < 32; c++) t.ppu->vram[32 + c] = 3;
  t.ppu->vram[0x800 + 0] = 0x2000 | 32;  // column 1: horizontal
  t.ppu->vram[0x800 + 1] = 0xA000 | 8;   // column 2: vertical
  t.ppu->vram[0x800 + 32 + 2] = 0x2000 | 8;  // row 1 entries are not used in mode 4
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.px(1, 8), entry(2));
  EXPECT_EQ(t.px(1, 16), entry(3));
  EXPECT_EQ(t.px(1, 24), entry(1));
}

// Direct colour: the 8-bit index and the map entry's palette bits give the colour itself.
TEST(PpuScenes, Mode3DirectColour) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x03}, {0x07, 0x00}, {0x08, 0x04}, {0x0B, 0x21}, {0x2C, 0x01}, {0x30, 0x01}});
  t.solidTile(0x1000, 8, 1, 0xFF);
  t.solidTile(0x1000, 8, 2, 0x07);
  t.solidTile(0x1000, 8, 3, 0xC0);
  t.ppu->vram[0] = 1 | (7 << 10);
  t.ppu->vram[1] = 2;
  t.ppu->vram[2] = 3 | (4 << 10);
  t.solidTile(0x2000, 4, 1, 3);
  t.fillMap(0x400, 1 | (2 << 10));
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.px(1, 0), rgb5(30, 30, 28));
  EXPECT_EQ(t.px(1, 8), rgb5(28, 0, 0));
  EXPECT_EQ(t.px(1, 16), rgb5(0, 0, 28));  // palette bit 2 adds 4 to blue
  t.w(0x2C, 0x02);  // BG2 (4 bits per pixel) keeps the palette
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(3 + 2 * 16));
}

// Hi-res modes: the right pixel is the main screen's odd column, the left the sub screen's even one.
TEST(PpuScenes, HiresPairs) {
  for (int mode : {5, 6}) {
    PpuBench t;
    identityPalette(t);
    t.hideSprites();
    t.w({{0x05, static_cast<uint8_t>(mode)}, {0x07, 0x00}, {0x0B, 0x01}, {0x2C, 0x01}, {0x2D, 0x01}});
    for (int row = 0; row < 8; row++)
      for (int k = 0; k < 8; k++) t.tilePixel(0x1000, 4, 0, row, k, k % 2 ? 2 : 1);
    t.solidTile(0x1000, 4, 1, 3);
    t.displayOn();
    t.run(1);
    EXPECT_EQ(t.px(1, 0, true), entry(1)) << "mode " << mode;
    EXPECT_EQ(t.px(1, 0, false), entry(2)) << "mode " << mode;
    EXPECT_EQ(t.px(1, 3, false), entry(2)) << "mode " << mode;
    EXPECT_EQ(t.px(1, 4, true), entry(3)) << "mode " << mode;  // columns 8-15 of the 16-wide tile
    EXPECT_EQ(t.px(1, 4, false), entry(3)) << "mode " << mode;
    // With mosaic the main screen uses the even column too.
    t.w(0x06, 0x01);
    t.run(1);
    EXPECT_EQ(t.px(1, 0, false), entry(1)) << "mode " << mode;
  }
}

// Interlaced hi-res: each field takes every other character row.
TEST(PpuScenes, HiresInterlaceRows) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x05}, {0x07, 0x00}, {0x0B, 0x01}, {0x2C, 0x01}, {0x33, 0x01}});
  for (int row = 0; row < 8; row++) t.solidRow(0x1000, 4, 0, row, row + 1);
  t.solidTile(0x1000, 4, 1, 15);
  t.displayOn();
  t.run(1);  // odd field: row 1 * 2 + 1
  EXPECT_EQ(t.px(1, 0), entry(4));
  ppu_handleFrameStart(t.ppu);
  t.run(1);  // even field: row 2
  EXPECT_EQ(t.px(1, 0), entry(3));
}

TEST(PpuScenes, PseudoHiresShowsSubScreenLeft) {
  PpuBench t;
  const int prio[4] = {0, 0, 0, 0};
  solidLayers(t, 1, prio);
  t.w({{0x05, 0x01}, {0x2C, 0x01}, {0x2D, 0x02}, {0x33, 0x08}});
  t.displayOn();
  t.run(3);
  EXPECT_EQ(t.px(3, 10, true), entry(bgEntry(1, 1)));
  EXPECT_EQ(t.px(3, 10, false), entry(bgEntry(1, 0)));
}

// Mode 7 with the identity matrix: screen (x, line) is field position (x, line).
void mode7Identity(PpuBench& t) {
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x07}, {0x1B, 0x00}, {0x1B, 0x01}, {0x1E, 0x00}, {0x1E, 0x01}, {0x2C, 0x01}});
  auto solidChar = [&](int ch, int colour) {
    for (int i = 0; i < 64; i++) t.ppu->vram[ch * 64 + i] = static_cast<uint16_t>((t.ppu->vram[ch * 64 + i] & 0xFF) | (colour << 8));
  };
  solidChar(0, 3);
  solidChar(1, 1);
  solidChar(2, 2);
  solidChar(5, 0x81);
  solidChar(6, 0x02);
  t.ppu->vram[127] = (t.ppu->vram[127] & 0xFF00) | 1;  // map row 0, column 127
  t.ppu->vram[0] = (t.ppu->vram[0] & 0xFF00) | 2;      // map row 0, column 0
  t.ppu->vram[1] = (t.ppu->vram[1] & 0xFF00) | 5;
  t.ppu->vram[2] = (t.ppu->vram[2] & 0xFF00) | 6;
  t.displayOn();
}

TEST(PpuScenes, Mode7FieldEdges) {
  struct {
    uint8_t reg211A;
    int beyond;  // palette entry at field X 1024
  } cases[] = {{0x00, 2}, {0x80, 0}, {0xC0, 3}};
  for (const auto& c : cases) {
    PpuBench t;
    mode7Identity(t);
    t.w({{0x0D, 0xFC}, {0x0D, 0x03}, {0x1A, c.reg211A}});  // H scroll 1020
    t.run(1);
    EXPECT_EQ(t.px(1, 3), entry(1)) << "$211A " << int(c.reg211A);
    EXPECT_EQ(t.px(1, 4), entry(c.beyond)) << "$211A " << int(c.reg211A);
  }
}

TEST(PpuScenes, Mode7FlipsAndScale) {
  PpuBench t;
  mode7Identity(t);
  t.w({{0x1A, 0x01}});  // X flip: column x shows field X 255 - x
  t.ppu->vram[31] = (t.ppu->vram[31] & 0xFF00) | 1;
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(1));
  EXPECT_EQ(t.px(1, 8), entry(3));
  t.w({{0x1A, 0x00}, {0x1B, 0x00}, {0x1B, 0x02}});  // A = 2: twice the field per column
  t.run(1);
  EXPECT_EQ(t.px(1, 4), entry(0x81));  // field X 8: character 5
  EXPECT_EQ(t.px(1, 8), entry(0x02));  // field X 16: character 6
}

TEST(PpuScenes, Mode7SecondLayer) {
  PpuBench t;
  mode7Identity(t);
  t.w({{0x2C, 0x03}, {0x33, 0x40}});
  t.run(1);
  EXPECT_EQ(t.px(1, 8), entry(0x01));   // colour $81: BG2 with priority, 7 bits
  EXPECT_EQ(t.px(1, 16), entry(0x02));  // colour $02: BG1 in front of BG2's priority 0
  t.w({{0x2C, 0x01}});
  t.run(1);
  EXPECT_EQ(t.px(1, 8), entry(0x81));   // BG1 alone keeps all 8 bits
  // A priority-1 sprite sits between BG2's priority-1 pixels and BG1.
  t.solidTile(0x6000, 4, 1, 1);
  t.w({{0x01, 0x03}, {0x2C, 0x13}});
  t.sprite(0, 8, 0, static_cast<uint16_t>(1 | (7 << 9) | (1 << 12)), false);
  t.sprite(1, 16, 0, static_cast<uint16_t>(1 | (7 << 9) | (1 << 12)), false);
  t.run(1);
  EXPECT_EQ(t.px(1, 8), entry(0x01));
  EXPECT_EQ(t.px(1, 16), entry(kObjEntry));
  // Without the second layer BG2 is never shown.
  t.w({{0x2C, 0x02}, {0x33, 0x00}});
  t.run(1);
  EXPECT_EQ(t.px(1, 8), entry(0));
}

TEST(PpuScenes, Mode7DirectColour) {
  PpuBench t;
  mode7Identity(t);
  t.w(0x30, 0x01);
  t.run(1);
  EXPECT_EQ(t.px(1, 8), rgb5(4, 0, 16));  // colour $81 with no palette bits
}

TEST(PpuScenes, Mosaic) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.w({{0x05, 0x01}, {0x07, 0x00}, {0x0B, 0x01}, {0x2C, 0x01}});
  for (int row = 0; row < 8; row++)
    for (int k = 0; k < 8; k++) t.tilePixel(0x1000, 4, 0, row, k, 1 + (k + row) % 15);
  t.snes->vPos = 3;
  t.w(0x06, 0x31);  // BG1, 4x4 blocks counted from line 3
  t.displayOn();
  for (int line : {3, 6, 7}) t.run(line);
  // Line 3 starts a block: columns 0-3 show column 0 of character row 3.
  EXPECT_EQ(t.px(3, 0), entry(4));
  EXPECT_EQ(t.px(3, 3), entry(4));
  EXPECT_EQ(t.px(3, 4), entry(8));
  EXPECT_EQ(t.px(6, 5), entry(8));   // still row 3
  EXPECT_EQ(t.px(7, 5), entry(12));  // next block: row 7
}

// ---------------------------------------------------------------------------------------------
// Sprites

// A 4bpp character of colour 1 at every number of the first name table ($6000).
void spriteScene(PpuBench& t, uint8_t reg2101 = 0x03) {
  identityPalette(t);
  t.hideSprites();
  t.w({{0x01, reg2101}, {0x2C, 0x10}});
  for (int ch = 0; ch < 256; ch++) t.solidTile(0x6000, 4, ch, 1);
  t.displayOn();
}
const uint16_t kAttr = 1 | (7 << 9);  // palette 7 -> entry 241

// Width and height of every size pair, small and large, the console's eight pairs: pairs
// 6 and 7 are rectangular.
TEST(PpuSprites, EverySizePair) {
  const struct {
    int w, h;
  } sizes[8][2] = {{{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
                   {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};
  for (int objSize = 0; objSize < 8; objSize++) {
    for (int large = 0; large < 2; large++) {
      PpuBench t;
      spriteScene(t, static_cast<uint8_t>(0x03 | (objSize << 5)));
      const int w = sizes[objSize][large].w, h = sizes[objSize][large].h;
      t.sprite(0, 16, 10, kAttr, large);
      std::string what = "objSize " + std::to_string(objSize) + (large ? " large" : " small");
      for (int line : {11, 10 + h, 11 + h}) t.run(line);
      EXPECT_EQ(t.px(11, 16), entry(kObjEntry)) << what;
      EXPECT_EQ(t.px(11, 15 + w), entry(kObjEntry)) << what;
      EXPECT_EQ(t.px(11, 16 + w), entry(0)) << what;
      EXPECT_EQ(t.px(10 + h, 16), entry(kObjEntry)) << what;
      EXPECT_EQ(t.px(10 + h, 15 + w), entry(kObjEntry)) << what;
      EXPECT_EQ(t.px(11 + h, 16), entry(0)) << what;
    }
  }
}

// A 16x16 sprite's characters: n, n+1 on top, n+16, n+17 below, mirrored with the flips.
TEST(PpuSprites, FlipsAndCharacterLayout) {
  PpuBench t;
  spriteScene(t);
  t.solidTile(0x6000, 4, 0x42, 1);
  t.solidTile(0x6000, 4, 0x43, 2);
  t.solidTile(0x6000, 4, 0x52, 3);
  t.solidTile(0x6000, 4, 0x53, 4);
  t.tilePixel(0x6000, 4, 0x42, 0, 0, 5);
  t.w(0x01, 0x03);  // small 8, large 16
  for (int f = 0; f < 4; f++) t.sprite(f, f * 32, 0, static_cast<uint16_t>(0x42 | (f << 14)), true);
  for (int line : {1, 9, 16}) t.run(line);
  auto at = [&](int line, int x) { return t.px(line, x); };
  int base = 128;  // palette 0
  EXPECT_EQ(at(1, 0), entry(base + 5));
  EXPECT_EQ(at(1, 1), entry(base + 1));
  EXPECT_EQ(at(1, 8), entry(base + 2));
  EXPECT_EQ(at(9, 0), entry(base + 3));
  EXPECT_EQ(at(9, 8), entry(base + 4));
  EXPECT_EQ(at(1, 32), entry(base + 2));  // horizontal flip
  EXPECT_EQ(at(1, 47), entry(base + 5));
  EXPECT_EQ(at(1, 40), entry(base + 1));
  EXPECT_EQ(at(1, 64), entry(base + 3));  // vertical flip
  EXPECT_EQ(at(16, 64), entry(base + 5));
  EXPECT_EQ(at(9, 72), entry(base + 2));
  EXPECT_EQ(at(1, 96), entry(base + 4));  // both
  EXPECT_EQ(at(16, 111), entry(base + 5));
}

// Characters of a sprite's rows wrap within their 16-character row of the name table; bit 8
// of the second word selects the second table.
TEST(PpuSprites, NameTablesAndCharacterWrap) {
  PpuBench t;
  spriteScene(t, 0x0B);  // second table at $6000 + $2000 = word $8000, which is $0000
  t.solidTile(0x6000, 4, 0x0F, 2);
  t.solidTile(0x6000, 4, 0x00, 3);
  t.solidTile(0x8000, 4, 0x0F, 4);
  t.sprite(0, 0, 0, 0x0F, true);           // 16 wide: characters $0F then $00
  t.sprite(1, 32, 0, 0x10F, false);
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(128 + 2));
  EXPECT_EQ(t.px(1, 8), entry(128 + 3));
  EXPECT_EQ(t.px(1, 32), entry(128 + 4));
}

TEST(PpuSprites, XWrapAndSliverCount) {
  PpuBench t;
  spriteScene(t);
  t.tilePixel(0x6000, 4, 1, 0, 7, 2);
  t.sprite(0, 505, 0, kAttr, false);  // columns -7..0: only its last pixel, at column 0
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(kObjEntry + 1));
  EXPECT_EQ(t.px(1, 1), entry(0));
  EXPECT_EQ(t.px(1, 255), entry(0));

  // X = 250 at size 16 uses one sliver (the column at 258 is skipped uncounted): with 33 other
  // slivers the line stays within 34.
  PpuBench u;
  spriteScene(u);
  u.sprite(0, 250, 0, kAttr, true);
  for (int s = 1; s <= 16; s++) u.sprite(s, 100, 0, kAttr, true);
  u.sprite(17, 40, 0, kAttr, false);
  u.run(1);
  EXPECT_FALSE(u.ppu->timeOver);
  EXPECT_EQ(u.px(1, 255), entry(kObjEntry));
  EXPECT_EQ(u.px(1, 40), entry(kObjEntry));
}

TEST(PpuSprites, ThirtyThirdSpriteSetsRangeOver) {
  PpuBench t;
  spriteScene(t);
  for (int s = 0; s < 32; s++) t.sprite(s, 200, 0, kAttr, false);
  t.sprite(32, 100, 0, kAttr, false);
  t.run(1);
  EXPECT_TRUE(t.ppu->rangeOver);
  EXPECT_FALSE(t.ppu->timeOver);
  EXPECT_EQ(t.px(1, 200), entry(kObjEntry));
  EXPECT_EQ(t.px(1, 100), entry(0));
  EXPECT_EQ(t.r(0x3E) & 0xC0, 0x40);
  // 32 in range is within the limit; the flags hold until the frame start.
  PpuBench u;
  spriteScene(u);
  for (int s = 0; s < 32; s++) u.sprite(s, 200, 0, kAttr, false);
  u.run(1);
  EXPECT_FALSE(u.ppu->rangeOver);
  ppu_handleFrameStart(t.ppu);
  EXPECT_FALSE(t.ppu->rangeOver);
}

// Drawing runs from the last listed sprite to the first, so the 35th sliver is the first
// sprite's: it is dropped and the line's drawing ends.
TEST(PpuSprites, ThirtyFifthSliverSetsTimeOver) {
  PpuBench t;
  spriteScene(t);
  t.sprite(0, 0, 0, kAttr, true);
  for (int s = 1; s < 18; s++) t.sprite(s, 100, 0, kAttr, true);
  t.run(1);
  EXPECT_TRUE(t.ppu->timeOver);
  EXPECT_FALSE(t.ppu->rangeOver);
  EXPECT_EQ(t.px(1, 0), entry(0));
  EXPECT_EQ(t.px(1, 100), entry(kObjEntry));
  EXPECT_EQ(t.r(0x3E) & 0xC0, 0x80);
}

TEST(PpuSprites, OverlapAndPriorityRotation) {
  PpuBench t;
  spriteScene(t);
  t.solidTile(0x6000, 4, 2, 2);
  t.sprite(0, 10, 0, kAttr, false);
  t.sprite(1, 10, 0, static_cast<uint16_t>(2 | (7 << 9)), false);
  t.run(1);
  EXPECT_EQ(t.px(1, 10), entry(kObjEntry));  // the lower-numbered sprite stays in front
  t.w({{0x02, 0x02}, {0x03, 0x80}});          // search starts at sprite 1
  t.run(1);
  EXPECT_EQ(t.px(1, 10), entry(kObjEntry + 1));
  t.w({{0x02, 0x03}, {0x03, 0x80}});          // the low bit of the address is ignored
  t.run(1);
  EXPECT_EQ(t.px(1, 10), entry(kObjEntry + 1));
}

TEST(PpuSprites, InterlaceHalvesHeightAndPicksRowsByField) {
  PpuBench t;
  spriteScene(t);
  for (int row = 0; row < 8; row++) t.solidRow(0x6000, 4, 0x20, row, row + 1);
  t.sprite(0, 0, 0, 0x20, true);
  t.w(0x33, 0x02);
  for (int line : {1, 2, 8, 9}) t.run(line);
  EXPECT_EQ(t.px(1, 0), entry(128 + 2));  // odd field: row 1
  EXPECT_EQ(t.px(2, 0), entry(128 + 4));  // row 3
  EXPECT_EQ(t.px(8, 0), entry(128 + 1));  // row 15 (character $30, row 7 -> colour 1)
  EXPECT_EQ(t.px(9, 0), entry(0));        // 8 lines high
  ppu_handleFrameStart(t.ppu);
  t.run(1);
  EXPECT_EQ(t.px(1, 0), entry(128 + 1));  // even field: row 0
}

TEST(PpuSprites, YWrapsAtTheBottom) {
  PpuBench t;
  spriteScene(t);
  t.sprite(0, 0, 250, kAttr, true);  // rows 6-15 fall on lines 1-10
  for (int line : {1, 10, 11}) t.run(line);
  EXPECT_EQ(t.px(1, 0), entry(kObjEntry));
  EXPECT_EQ(t.px(10, 0), entry(kObjEntry));
  EXPECT_EQ(t.px(11, 0), entry(0));
}

// Every size pair with both flips, interlaced objects in both fields, the X and Y wraps, and a
// crowded line past both limits, every line against the model.
TEST(PpuSprites, ScenesAgainstTheModel) {
  std::mt19937 rng(39);
  const struct {
    int x, y;
    bool large;
  } placed[] = {{0, 0, true}, {64, 0, false}, {480, 200, true}, {240, 230, false}, {100, 40, true}, {160, 40, true},
                {30, 100, false}, {200, 160, false}};
  for (int objSize = 0; objSize < 8; objSize++) {
    for (int variant = 0; variant < 3; variant++) {
      PpuBench t;
      for (auto& w : t.ppu->vram) w = static_cast<uint16_t>(rng());
      for (int i = 128; i < 256; i++) t.color(i, static_cast<uint16_t>(rng()));
      t.hideSprites();
      t.w({{0x01, static_cast<uint8_t>((objSize << 5) | 0x0A)}, {0x2C, 0x10}});
      auto attr = [&](int s) {
        return static_cast<uint16_t>((rng() & 0x1FF) | ((rng() % 8) << 9) | ((rng() % 4) << 12) | ((s % 4) << 14));
      };
      int s = 0;
      for (const auto& p : placed) t.sprite(s, p.x, p.y, attr(s), p.large), s++;
      if (variant == 1) t.w(0x33, 0x02);  // interlaced objects
      if (variant == 2) {
        for (; s < 48; s++) t.sprite(s, (s * 6) & 0x1FF, 120 + s % 3, attr(s), s % 2);  // both limits
      }
      t.displayOn();
      std::string what = "objSize " + std::to_string(objSize) + " variant " + std::to_string(variant);
      for (int field = 0; field < 2; field++) {
        for (int line = 1; line <= 224; line++) expectLineMatchesModel(t, line, what);
        ppu_handleFrameStart(t.ppu);
      }
      if (HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Windows

TEST(PpuWindows, Combinations) {
  // Window 1 covers 10-20, window 2 covers 15-30.
  const int xs[] = {5, 12, 17, 25, 40};
  struct {
    uint8_t nibble, logic;
    bool hidden[5];
  } cases[] = {
      {0x0, 0, {0, 0, 0, 0, 0}}, {0x2, 0, {0, 1, 1, 0, 0}}, {0x3, 0, {1, 0, 0, 1, 1}},
      {0x8, 0, {0, 0, 1, 1, 0}}, {0xC, 0, {1, 1, 0, 0, 1}}, {0xA, 0, {0, 1, 1, 1, 0}},
      {0xA, 1, {0, 0, 1, 0, 0}}, {0xA, 2, {0, 1, 0, 1, 0}}, {0xA, 3, {1, 0, 1, 0, 1}},
      {0xB, 1, {0, 0, 0, 1, 0}}, {0xF, 0, {1, 1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    PpuBench t;
    const int prio[4] = {0, 0, 0, 0};
    solidLayers(t, 1, prio);
    t.w({{0x05, 0x01}, {0x2C, 0x01}, {0x2E, 0x01}, {0x26, 10}, {0x27, 20}, {0x28, 15}, {0x29, 30},
         {0x23, c.nibble}, {0x2A, c.logic}});
    t.displayOn();
    t.run(1);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(t.px(1, xs[i]), entry(c.hidden[i] ? 0 : bgEntry(1, 0)))
          << "nibble " << int(c.nibble) << " logic " << int(c.logic) << " x " << xs[i];
  }
}

TEST(PpuWindows, EmptyWindowAndPerScreenMasks) {
  PpuBench t;
  const int prio[4] = {0, 0, 0, 0};
  solidLayers(t, 1, prio);
  t.solidTile(0x6000, 4, 2, 1);
  t.sprite(0, 16, 0, kAttr | (3 << 12), true);
  t.w({{0x05, 0x01}, {0x2C, 0x11}, {0x2E, 0x10}, {0x26, 200}, {0x27, 100}, {0x25, 0x02}});
  t.displayOn();
  t.run(1);
  for (int x : {0, 16, 100, 150, 200, 255}) EXPECT_NE(t.px(1, x), entry(0)) << x;
  EXPECT_EQ(t.px(1, 16), entry(kObjEntry));
  // Window 1 over 16-23 hides OBJ on the main screen only; the sub screen (hi-res left) keeps it.
  t.w({{0x26, 16}, {0x27, 23}, {0x2D, 0x11}, {0x33, 0x08}});
  t.run(1);
  EXPECT_EQ(t.px(1, 20, false), entry(bgEntry(1, 0)));
  EXPECT_EQ(t.px(1, 20, true), entry(kObjEntry));
  EXPECT_EQ(t.px(1, 24, false), entry(kObjEntry));
  t.w({{0x2F, 0x10}});
  t.run(1);
  EXPECT_EQ(t.px(1, 20, true), entry(bgEntry(1, 0)));
}

// ---------------------------------------------------------------------------------------------
// Colour math, clipping, brightness

// Main screen BG1 (colour `main`), sub screen BG2 (colour `sub`) or only the backdrop.
struct MathCase {
  uint8_t reg2130, reg2131;
  bool subHasBg2;
  Rgb want;  // 5-bit components
};

TEST(PpuColorMath, Matrix) {
  // Main (10, 20, 30), sub BG2 (20, 4, 31), fixed (5, 6, 7), backdrop (1, 2, 3).
  const MathCase cases[] = {
      {0x00, 0x00, true, {10, 20, 30}},  // math off for BG1
      {0x00, 0x01, true, {15, 26, 31}},  // + fixed, clamped
      {0x00, 0x41, true, {7, 13, 18}},   // + fixed, halved
      {0x00, 0x81, true, {5, 14, 23}},   // - fixed
      {0x00, 0xC1, true, {2, 7, 11}},    // - fixed, halved
      {0x02, 0x01, true, {30, 24, 31}},  // + sub
      {0x02, 0x41, true, {15, 12, 30}},  // + sub, halved
      {0x02, 0x81, true, {0, 16, 0}},    // - sub, clamped
      {0x02, 0xC1, true, {0, 8, 0}},     // - sub, halved: (10 - 20) >> 1 = -5 -> 0
      {0x02, 0x41, false, {15, 26, 31}}, // sub backdrop: + fixed, never halved
      {0x02, 0xC1, false, {5, 14, 23}},  // sub backdrop: - fixed, never halved
      {0x02, 0x02, true, {10, 20, 30}},  // math only for BG2, which is not the main pixel
      {0x30, 0x01, true, {10, 20, 30}},  // prevented everywhere
      {0xC0, 0x01, true, {5, 6, 7}},     // clipped to black, then + fixed
      {0xC2, 0x81, true, {0, 0, 0}},     // clipped, - sub
  };
  for (const MathCase& c : cases) {
    PpuBench t;
    const int prio[4] = {0, 0, 0, 0};
    solidLayers(t, 1, prio);
    t.color(bgEntry(1, 0), bgr15(10, 20, 30));
    t.color(bgEntry(1, 1), bgr15(20, 4, 31));
    t.color(0, bgr15(1, 2, 3));
    t.w({{0x05, 0x01}, {0x2C, 0x01}, {0x2D, static_cast<uint8_t>(c.subHasBg2 ? 0x02 : 0x00)},
         {0x32, 0x25}, {0x32, 0x46}, {0x32, 0x87}, {0x30, c.reg2130}, {0x31, c.reg2131}});
    t.displayOn();
    t.run(1);
    EXPECT_EQ(t.px(1, 50), rgb5(c.want.r, c.want.g, c.want.b))
        << "$2130 " << int(c.reg2130) << " $2131 " << int(c.reg2131) << (c.subHasBg2 ? " BG2" : " backdrop");
  }
}

TEST(PpuColorMath, BackdropSaturatesAndObjPalettes) {
  PpuBench t;
  identityPalette(t);
  t.hideSprites();
  t.color(0, bgr15(20, 0, 0));
  t.w({{0x31, 0x20}, {0x32, 0x3F}});
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.px(1, 0), Rgb({255, 0, 0}));

  // Sprite palettes 0-3 never take colour math; 4-7 do when OBJ math is on.
  PpuBench u;
  spriteScene(u);
  u.sprite(0, 0, 0, 1 | (2 << 9), false);
  u.sprite(1, 8, 0, 1 | (5 << 9), false);
  u.color(128 + 2 * 16 + 1, bgr15(10, 10, 10));
  u.color(128 + 5 * 16 + 1, bgr15(10, 10, 10));
  u.w({{0x31, 0x10}, {0x32, 0xE3}});
  u.run(1);
  EXPECT_EQ(u.px(1, 0), rgb5(10, 10, 10));
  EXPECT_EQ(u.px(1, 8), rgb5(13, 13, 13));
}

// Clip and prevent by the colour window (columns 100-199).
TEST(PpuColorMath, ColourWindowRegions) {
  struct {
    uint8_t reg2130;
    Rgb inside, outside;
  } cases[] = {
      {0x00, {15, 15, 15}, {15, 15, 15}}, {0x40, {15, 15, 15}, {5, 5, 5}}, {0x80, {5, 5, 5}, {15, 15, 15}},
      {0x10, {15, 15, 15}, {10, 10, 10}}, {0x20, {10, 10, 10}, {15, 15, 15}}, {0x30, {10, 10, 10}, {10, 10, 10}},
  };
  for (const auto& c : cases) {
    PpuBench t;
    const int prio[4] = {0, 0, 0, 0};
    solidLayers(t, 1, prio);
    t.color(bgEntry(1, 0), bgr15(10, 10, 10));
    t.w({{0x05, 0x01}, {0x2C, 0x01}, {0x26, 100}, {0x27, 199}, {0x25, 0x20}, {0x32, 0xE5},
         {0x30, c.reg2130}, {0x31, 0x01}});
    t.displayOn();
    t.run(1);
    EXPECT_EQ(t.px(1, 150), rgb5(c.inside.r, c.inside.g, c.inside.b)) << "$2130 " << int(c.reg2130);
    EXPECT_EQ(t.px(1, 50), rgb5(c.outside.r, c.outside.g, c.outside.b)) << "$2130 " << int(c.reg2130);
  }
}

// Hi-res: the sub screen's half-pixel of column x goes through the colour math of the main
// pixel at x - 1; column 0's stays plain. Main BG1 red 16, sub BG2 blue 16, half add.
TEST(PpuColorMath, HiresSubHalfPixel) {
  PpuBench t;
  const int prio[4] = {0, 0, 0, 0};
  solidLayers(t, 1, prio);
  t.color(bgEntry(1, 0), bgr15(16, 0, 0));
  t.color(bgEntry(1, 1), bgr15(0, 0, 16));
  t.w({{0x05, 0x01}, {0x2C, 0x01}, {0x2D, 0x02}, {0x33, 0x08}, {0x30, 0x02}, {0x31, 0x41}});
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.px(1, 0, true), rgb5(0, 0, 16));
  EXPECT_EQ(t.px(1, 0, false), rgb5(8, 0, 8));
  for (int x = 1; x < 256; x++) {
    ASSERT_EQ(t.px(1, x, true), rgb5(8, 0, 8)) << x;
    ASSERT_EQ(t.px(1, x, false), rgb5(8, 0, 8)) << x;
  }
}

// The same rule on patterned layers against the model: add and subtract, halved or not, both
// hi-res kinds, the sub screen's backdrop, prevention and clipping by the colour window, and
// sprites with and without colour math.
TEST(PpuColorMath, HiresSubHalfPixelScenes) {
  const struct {
    const char* what;
    uint8_t mode, reg2133, reg2130, reg2131, reg212F;
  } cases[] = {
      {"add half", 1, 0x08, 0x02, 0x41, 0},
      {"add", 1, 0x08, 0x02, 0x03, 0},
      {"subtract", 1, 0x08, 0x02, 0x81, 0},
      {"subtract half", 1, 0x08, 0x02, 0xC1, 0},
      {"mode 5 subtract half", 5, 0x00, 0x02, 0xC3, 0},
      {"mode 6 add", 6, 0x00, 0x02, 0x01, 0},
      {"sub backdrop in window 1", 1, 0x08, 0x02, 0x41, 0x02},
      {"prevented outside the colour window", 1, 0x08, 0x12, 0x41, 0},
      {"prevented inside", 1, 0x08, 0x22, 0xC1, 0},
      {"clipped outside", 1, 0x08, 0x42, 0x41, 0},
      {"fixed colour", 1, 0x08, 0x00, 0x41, 0},
      {"objects", 1, 0x08, 0x02, 0x51, 0},
  };
  std::mt19937 rng(3939);
  for (const auto& c : cases) {
    PpuBench t;
    for (auto& w : t.ppu->vram) w = static_cast<uint16_t>(rng());
    for (auto& w : t.ppu->cgram) w = static_cast<uint16_t>(rng());
    t.hideSprites();
    for (int s = 0; s < 8; s++) t.sprite(s, 20 + s * 28, 0, static_cast<uint16_t>(rng() & 0x3FFF), s % 2);
    t.w({{0x01, 0x03}, {0x05, c.mode}, {0x07, 0x00}, {0x08, 0x04}, {0x0B, 0x32}, {0x2C, 0x11}, {0x2D, 0x12},
         {0x26, 60}, {0x27, 140}, {0x23, 0x20}, {0x25, 0x20}, {0x2F, c.reg212F}, {0x32, 0x2B}, {0x32, 0x54},
         {0x32, 0x86}, {0x33, c.reg2133}, {0x30, c.reg2130}, {0x31, c.reg2131}});
    t.displayOn();
    for (int line : {1, 9, 30}) expectLineMatchesModel(t, line, c.what);
  }
}

TEST(PpuColorMath, Brightness) {
  struct {
    uint8_t level;
    int component5, out;
  } cases[] = {{15, 31, 255}, {8, 31, 136}, {0, 31, 0}, {1, 31, 17}, {15, 16, 132}, {7, 16, 61}};
  for (const auto& c : cases) {
    PpuBench t;
    t.hideSprites();
    t.color(0, bgr15(c.component5, c.component5, 0));
    t.w(0x00, c.level);
    t.run(1);
    EXPECT_EQ(t.px(1, 0), Rgb({c.out, c.out, 0})) << "level " << int(c.level);
  }
}

TEST(PpuScenes, ForcedBlankIsBlackWithoutSprites) {
  PpuBench t;
  spriteScene(t);
  for (int s = 0; s < 40; s++) t.sprite(s, 0, 0, kAttr, false);
  t.color(0, 0x7FFF);
  std::memset(t.ppu->objPixelBuffer, 9, 256);
  t.w(0x00, 0x8F);
  t.run(1);
  for (int x = 0; x < 256; x += 51) {
    EXPECT_EQ(t.px(1, x, true), Rgb({0, 0, 0}));
    EXPECT_EQ(t.px(1, x, false), Rgb({0, 0, 0}));
  }
  EXPECT_FALSE(t.ppu->rangeOver);
  EXPECT_EQ(t.ppu->objPixelBuffer[0], 0);
}

// Each field goes to its own half of the pixel buffer; other lines are left alone.
TEST(PpuScenes, FieldRows) {
  PpuBench t;
  t.hideSprites();
  t.color(0, 0x7FFF);
  t.displayOn();
  t.run(1);
  EXPECT_EQ(t.ppu->pixelBuffer[239 * 2048 + 1], 255);
  EXPECT_EQ(t.ppu->pixelBuffer[1], 0);
  ppu_handleFrameStart(t.ppu);
  t.run(239);
  EXPECT_EQ(t.ppu->pixelBuffer[238 * 2048 + 2047], 255);
  t.run(0);
  t.run(240);
  EXPECT_EQ(t.ppu->pixelBuffer[1], 0);
}

}  // namespace
