// A picture unit on a zeroed machine record, with helpers to program it and read the picture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <ostream>
#include <utility>

#include "snes/ppu.h"
#include "snes/snes.h"

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// 5-bit colour components as they leave the renderer at brightness 15.
inline Rgb rgb5(int r, int g, int b) {
  auto c = [](int v) { return (v << 3) | (v >> 2); };
  return {c(r), c(g), c(b)};
}

inline uint16_t bgr15(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

struct PpuBench {
  Snes* snes;
  Ppu* ppu;

  PpuBench() {
    snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
    ppu = ppu_init(snes);
    snes->ppu = ppu;
    ppu_reset(ppu);
  }
  ~PpuBench() {
    ppu_free(ppu);
    std::free(snes);
  }
  PpuBench(const PpuBench&) = delete;
  PpuBench& operator=(const PpuBench&) = delete;

  void w(uint8_t adr, uint8_t v) { ppu_write(ppu, adr, v); }
  void w(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
    for (auto [adr, v] : writes) ppu_write(ppu, adr, v);
  }
  uint8_t r(uint8_t adr) { return ppu_read(ppu, adr); }

  // Display on at full brightness.
  void displayOn() { w(0x00, 0x0F); }
  void color(int index, uint16_t word) { ppu->cgram[index] = word; }

  // A 2bpp/4bpp/8bpp character row: every pixel of row `row` of character `ch` takes colour
  // `colour` (tile data at word address `base`).
  void solidRow(uint16_t base, int depth, int ch, int row, int colour) {
    for (int plane = 0; plane < depth; plane += 2) {
      uint16_t lo = (colour >> plane) & 1 ? 0x00FF : 0, hi = (colour >> (plane + 1)) & 1 ? 0xFF00 : 0;
      ppu->vram[(base + ch * depth * 4 + row + plane * 4) & 0x7FFF] = lo | hi;
    }
  }
  void solidTile(uint16_t base, int depth, int ch, int colour) {
    for (int row = 0; row < 8; row++) solidRow(base, depth, ch, row, colour);
  }
  // One pixel (column k of 0-7, row `row`) of a character set to `colour`, other bits kept.
  void tilePixel(uint16_t base, int depth, int ch, int row, int k, int colour) {
    for (int plane = 0; plane < depth; plane++) {
      uint16_t& word = ppu->vram[(base + ch * depth * 4 + row + (plane / 2) * 8) & 0x7FFF];
      uint16_t bit = static_cast<uint16_t>(1 << ((7 - k) + (plane & 1) * 8));
      word = (colour >> plane) & 1 ? word | bit : word & ~bit;
    }
  }
  void fillMap(uint16_t mapAdr, uint16_t entry, int words = 0x400) {
    for (int i = 0; i < words; i++) ppu->vram[(mapAdr + i) & 0x7FFF] = entry;
  }

  // Sprite s: X (9 bits), Y, second word, large size bit.
  void sprite(int s, int x, int y, uint16_t attr, bool large = false) {
    ppu->oam[s * 2] = static_cast<uint16_t>((x & 0xFF) | (y << 8));
    ppu->oam[s * 2 + 1] = attr;
    uint8_t& hi = ppu->highOam[s / 4];
    int shift = 2 * (s % 4);
    hi = static_cast<uint8_t>((hi & ~(3 << shift)) | (((x >> 8) & 1) << shift) | ((large ? 1 : 0) << (shift + 1)));
  }
  // Takes every sprite out of range: X = 256 is never in range, whatever the size.
  void hideSprites() {
    for (int s = 0; s < 128; s++) sprite(s, 256, 240, 0);
  }

  const uint8_t* pixel(int line, int x, bool left) const {
    int row = ppu->evenFrame ? line - 1 : line + 238;
    return ppu->pixelBuffer + (row * 256 + x) * 8 + (left ? 0 : 4) + ppu->pixelOutputFormat;
  }
  Rgb px(int line, int x, bool left = false) const {
    const uint8_t* p = pixel(line, x, left);
    return {p[2], p[1], p[0]};
  }
  void run(int line) { ppu_runLine(ppu, line); }
};

// Random memories and random values through every write port, leaving the display on.
inline void scramble(PpuBench& t, std::mt19937& rng, int writes = 400) {
  for (auto& w : t.ppu->vram) w = static_cast<uint16_t>(rng());
  for (auto& w : t.ppu->cgram) w = static_cast<uint16_t>(rng());
  for (auto& w : t.ppu->oam) w = static_cast<uint16_t>(rng());
  for (auto& b : t.ppu->highOam) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < writes; i++) {
    t.snes->vPos = static_cast<uint16_t>(rng() % 262);
    t.w(static_cast<uint8_t>(rng() % 0x34), static_cast<uint8_t>(rng()));
  }
  t.w(0x00, static_cast<uint8_t>(1 + rng() % 15));
}

