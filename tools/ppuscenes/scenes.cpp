#include "scenes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

uint32_t nextRandom(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

void reg(Ppu* ppu, uint8_t adr, uint8_t v) { ppu_write(ppu, adr, v); }

// Two-byte write-twice registers (mode 7 matrix, centre and scroll).
void reg16(Ppu* ppu, uint8_t adr, int v) {
  ppu_write(ppu, adr, static_cast<uint8_t>(v));
  ppu_write(ppu, adr, static_cast<uint8_t>(v >> 8));
}

uint16_t bgr(int r, int g, int b) {
  auto c = [](int v) { return v < 0 ? 0 : v > 31 ? 31 : v; };
  return static_cast<uint16_t>(c(r) | (c(g) << 5) | (c(b) << 10));
}

// Sets pixel (x, y) of a planar character (2, 4 or 8 bits per pixel) at word address base.
void charPixel(Ppu* ppu, int base, int depth, int ch, int x, int y, int colour) {
  for (int plane = 0; plane < depth; plane++) {
    uint16_t& w = ppu->vram[(base + ch * depth * 4 + y + (plane / 2) * 8) & 0x7FFF];
    uint16_t bit = static_cast<uint16_t>(1 << ((7 - x) + (plane & 1) * 8));
    w = static_cast<uint16_t>((colour >> plane) & 1 ? w | bit : w & ~bit);
  }
}

void sprite(Ppu* ppu, int s, int x, int y, uint16_t attr, bool large) {
  ppu->oam[s * 2] = static_cast<uint16_t>((x & 0xFF) | ((y & 0xFF) << 8));
  ppu->oam[s * 2 + 1] = attr;
  int shift = 2 * (s % 4);
  uint8_t& hi = ppu->highOam[s / 4];
  hi = static_cast<uint8_t>((hi & ~(3 << shift)) | (((x >> 8) & 1) << shift) | ((large ? 2 : 0) << shift));
}

// 4bpp sprite characters at `base`: 16x16 balls (characters 0-1/16-17, 2-3/18-19, ...) with
// a highlight, in 16 colours.
void ballSprites(Ppu* ppu, int base, int count) {
  for (int b = 0; b < count; b++) {
    int ch = (b % 8) * 2 + (b / 8) * 32;
    for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
        double dx = x - 7.5, dy = y - 7.5, d = std::sqrt(dx * dx + dy * dy);
        if (d > 7.6) continue;
        double hx = x - 5.0, hy = y - 5.0;
        int shade = 15 - static_cast<int>(std::sqrt(hx * hx + hy * hy) * 1.3);
        int colour = shade < 1 ? 1 : shade;
        charPixel(ppu, base, 4, ch + (x / 8) + (y / 8) * 16, x % 8, y % 8, colour);
      }
    }
  }
}

void spritePalettes(Ppu* ppu) {
  for (int p = 0; p < 8; p++) {
    int r = (p * 7 + 5) % 32, g = (p * 13 + 9) % 32, b = (p * 19 + 3) % 32;
    for (int c = 1; c < 16; c++) ppu->cgram[128 + p * 16 + c] = bgr(r * c / 15 + c / 3, g * c / 15 + c / 3, b * c / 15 + c / 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Busy: mode 0, four scrolled layers, 128 sprites, half-added sub screen, a window.

void busySetup(Ppu* ppu) {
  uint32_t seed = 12345;
  // Each background's 32 entries: eight 4-colour ramps in its own hue.
  const int hues[4][3] = {{31, 12, 4}, {6, 28, 10}, {8, 14, 31}, {26, 24, 20}};
  for (int l = 0; l < 4; l++)
    for (int p = 0; p < 8; p++)
      for (int c = 1; c < 4; c++) {
        int k = c * 8 + p;
        ppu->cgram[l * 32 + p * 4 + c] = bgr(hues[l][0] * k / 32, hues[l][1] * k / 32, hues[l][2] * k / 32);
      }
  ppu->cgram[0] = bgr(2, 3, 8);
  spritePalettes(ppu);
  // 256 2bpp characters at $0000: rings, stripes, checks and dots, with transparent gaps.
  for (int ch = 0; ch < 256; ch++) {
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        int colour;
        switch (ch % 4) {
          case 0: colour = ((x - 4) * (x - 4) + (y - 4) * (y - 4) + ch / 4) / 5 % 4; break;
          case 1: colour = ((x + y + ch / 4) / 2) % 4; break;
          case 2: colour = ((x / 2 + y / 2) % 2) ? 3 : (ch / 4) % 3; break;
          default: colour = (x % 3 == 0 && y % 3 == 0) ? 0 : 1 + (x * y + ch) % 3; break;
        }
        charPixel(ppu, 0x0000, 2, ch, x, y, colour);
      }
    }
  }
  // Maps at $7000/$7400/$7800/$7C00 with random characters, palettes, priorities and flips.
  for (int l = 0; l < 4; l++)
    for (int i = 0; i < 0x400; i++) ppu->vram[0x7000 + l * 0x400 + i] = static_cast<uint16_t>(nextRandom(seed) & 0xFCFF);
  ballSprites(ppu, 0x4000, 16);
  for (int s = 0; s < 128; s++) {
    int b = s % 16;
    int tile = (b % 8) * 2 + (b / 8) * 32;
    uint16_t attr = static_cast<uint16_t>(tile | ((s % 8) << 9) | ((s % 4) << 12) | ((s % 3 == 0) << 14));
    int x = static_cast<int>(nextRandom(seed) % 272) - 16;
    int y = static_cast<int>(nextRandom(seed) % 224);
    sprite(ppu, s, x & 0x1FF, y, attr, s % 5 == 0);
  }
  reg(ppu, 0x01, 0x02 | (3 << 5));  // 16/32 sprites at $4000
  reg(ppu, 0x05, 0x00);
  for (int l = 0; l < 4; l++) reg(ppu, static_cast<uint8_t>(0x07 + l), static_cast<uint8_t>(0x70 + l * 4));
  reg(ppu, 0x0B, 0x00);
  reg(ppu, 0x0C, 0x00);
  const int scroll[4][2] = {{13, 7}, {101, 40}, {230, 300}, {517, 91}};
  for (int l = 0; l < 4; l++) {
    reg16(ppu, static_cast<uint8_t>(0x0D + 2 * l), scroll[l][0]);
    reg16(ppu, static_cast<uint8_t>(0x0E + 2 * l), scroll[l][1]);
  }
  reg(ppu, 0x2C, 0x17);  // main: BG1, BG2, BG3, OBJ
  reg(ppu, 0x2D, 0x0C);  // sub: BG3, BG4
  reg(ppu, 0x26, 40);    // window 1 hides BG2 on the main screen between 40 and 120
  reg(ppu, 0x27, 120);
  reg(ppu, 0x23, 0x20);
  reg(ppu, 0x2E, 0x02);
  reg(ppu, 0x30, 0x02);  // add the sub screen
  reg(ppu, 0x31, 0x73);  // half; BG1, BG2, OBJ, backdrop
  reg(ppu, 0x32, 0xE4);
  reg(ppu, 0x00, 0x0F);
}

// ---------------------------------------------------------------------------------------------
// Mode 7: a rotated floor with per-line scale (perspective), a sky gradient beyond the field.

const int kM7Angle = 20;  // degrees

void mode7Setup(Ppu* ppu) {
  for (int i = 1; i < 256; i++) {
    int band = i >> 6, k = i & 63;
    const int base[4][3] = {{4, 18, 6}, {20, 16, 8}, {10, 10, 14}, {28, 26, 12}};
    ppu->cgram[i] = bgr(base[band][0] * (32 + k) / 64, base[band][1] * (32 + k) / 64, base[band][2] * (32 + k) / 64);
  }
  spritePalettes(ppu);
  // Characters 0-3: grass, flagstones, water, sand; 8x8 pixels, one byte each.
  for (int ch = 0; ch < 4; ch++) {
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        int k = ch == 1 ? ((x == 0 || y == 0) ? 8 : 40 + (x ^ y) % 16) : ch == 2 ? 20 + ((x + 2 * y) % 8) * 5 : 24 + ((x * 7 + y * 3) % 11) * 3;
        uint16_t& w = ppu->vram[ch * 64 + y * 8 + x];
        w = static_cast<uint16_t>((w & 0xFF) | ((ch * 64 + k) << 8));
      }
    }
  }
  // 128x128 map: a checker of grass and flagstones crossed by a river with sandy banks.
  for (int ty = 0; ty < 128; ty++) {
    for (int tx = 0; tx < 128; tx++) {
      int river = std::abs(tx - 64 - static_cast<int>(12 * std::sin(ty / 9.0)));
      int ch = river < 3 ? 2 : river < 5 ? 3 : ((tx / 4 + ty / 4) % 2 ? 1 : 0);
      uint16_t& w = ppu->vram[ty * 128 + tx];
      w = static_cast<uint16_t>((w & 0xFF00) | ch);
    }
  }
  ballSprites(ppu, 0x4000, 8);
  for (int s = 0; s < 128; s++) sprite(ppu, s, 256, 240, 0, false);
  for (int s = 0; s < 12; s++)
    sprite(ppu, s, 20 + s * 19, 120 + (s * 37) % 90, static_cast<uint16_t>(((s % 8) * 2) | ((s % 8) << 9) | (3 << 12)), s % 3 == 0);
  reg(ppu, 0x01, 0x02 | (3 << 5));
  reg(ppu, 0x05, 0x07);
  reg(ppu, 0x1A, 0x80);  // outside the field: transparent
  reg(ppu, 0x2C, 0x11);
  reg(ppu, 0x00, 0x0F);
}

void mode7Line(Ppu* ppu, int line) {
  const double a = kM7Angle * 3.14159265358979 / 180;
  const int cx = 512, cy = 760, k = -96;
  int s = 256 * 48 / (line + 8);
  reg16(ppu, 0x1B, static_cast<int>(s * std::cos(a)));
  reg16(ppu, 0x1C, static_cast<int>(s * std::sin(a)));
  reg16(ppu, 0x1D, static_cast<int>(-s * std::sin(a)));
  reg16(ppu, 0x1E, static_cast<int>(s * std::cos(a)));
  reg16(ppu, 0x1F, cx);
  reg16(ppu, 0x20, cy);
  reg16(ppu, 0x0D, cx - 128);
  reg16(ppu, 0x0E, cy + k - line);
  ppu->cgram[0] = bgr(4 + line / 12, 8 + line / 10, 31 - line / 16);
}

// ---------------------------------------------------------------------------------------------
// Hi-res: mode 5 text over a striped layer, lit through a circular window per line.

void hiresSetup(Ppu* ppu) {
  uint32_t seed = 777;
  for (int c = 1; c < 16; c++) ppu->cgram[16 + c] = bgr(31 - c, 31 - c / 2, 24 + c / 2);  // BG1 ink, palette 1
  for (int p = 0; p < 4; p++)
    for (int c = 1; c < 4; c++) ppu->cgram[p * 4 + c] = bgr(4 + c * 3 + p, 6 + c * 2, 12 + c * 4 - p);
  ppu->cgram[0] = bgr(1, 2, 6);
  // BG1: 4bpp 16x8 glyphs (characters n and n+1 side by side), blocky random letters.
  for (int g = 0; g < 64; g++) {
    int ch = g * 2;
    uint32_t bits = nextRandom(seed) | (nextRandom(seed) << 24);
    for (int y = 1; y < 7; y++)
      for (int x = 2; x < 14; x++) {
        int cell = ((y - 1) / 2) * 4 + (x - 2) / 3;
        if ((bits >> cell) & 1) charPixel(ppu, 0x2000, 4, ch + x / 8, x % 8, y, 8 + (x + y) % 7);
      }
  }
  // BG2: 2bpp diagonal stripes.
  for (int ch = 0; ch < 2; ch++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) charPixel(ppu, 0x5000, 2, ch, x, y, 1 + ((x + y + ch * 8) / 3) % 3);
  for (int i = 0; i < 0x400; i++) {
    int row = i / 32, col = i % 32;
    bool text = row % 3 != 2 && (nextRandom(seed) % 8) != 0;
    ppu->vram[0x6000 + i] = static_cast<uint16_t>((text ? (nextRandom(seed) % 63) * 2 : 126) | (1 << 10));
    ppu->vram[0x6400 + i] = static_cast<uint16_t>((col % 2) | ((row % 4) << 10));
  }
  for (int c = 0; c < 2; c++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) charPixel(ppu, 0x2000, 4, 126 + c, x, y, 0);
  for (int s = 0; s < 128; s++) sprite(ppu, s, 256, 240, 0, false);
  reg(ppu, 0x05, 0x05);
  reg(ppu, 0x07, 0x60);
  reg(ppu, 0x08, 0x64);
  reg(ppu, 0x0B, 0x52);
  reg(ppu, 0x2C, 0x01);  // main: BG1; sub: BG1, BG2
  reg(ppu, 0x2D, 0x03);
  reg(ppu, 0x23, 0x33);  // outside window 1 the sub screen shows only its backdrop
  reg(ppu, 0x2F, 0x03);
  reg(ppu, 0x25, 0x20);  // the colour window is window 1
  reg(ppu, 0x30, 0x50);  // clip outside, colour math only inside
  reg(ppu, 0x31, 0x21);  // add the fixed colour to BG1 and the backdrop
  reg(ppu, 0x32, 0x26);
  reg(ppu, 0x32, 0x44);
  reg(ppu, 0x32, 0x81);
  reg(ppu, 0x00, 0x0F);
}

void hiresLine(Ppu* ppu, int line) {
  const int cx = 128, cy = 112, r = 92;
  int dy = line - cy;
  if (dy * dy > r * r) {
    reg(ppu, 0x26, 255);
    reg(ppu, 0x27, 0);
    return;
  }
  int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
  reg(ppu, 0x26, static_cast<uint8_t>(cx - half < 0 ? 0 : cx - half));
  reg(ppu, 0x27, static_cast<uint8_t>(cx + half > 255 ? 255 : cx + half));
}

}  // namespace

const PpuScene kPpuScenes[] = {
    {"busy", "mode 0, four layers, 128 sprites, half-added sub screen, a window", busySetup, nullptr},
    {"mode7", "mode 7 floor with per-line perspective and a sky beyond the field", mode7Setup, mode7Line},
    {"hires", "mode 5 hi-res text lit through a circular colour window", hiresSetup, hiresLine},
};
const int kPpuSceneCount = sizeof(kPpuScenes) / sizeof(kPpuScenes[0]);

const PpuScene* ppuScene_find(const char* name) {
  for (const PpuScene& s : kPpuScenes)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

Snes* ppuScene_newMachine() {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  snes->ppu = ppu_init(snes);
  ppu_reset(snes->ppu);
  return snes;
}

void ppuScene_freeMachine(Snes* snes) {
  ppu_free(snes->ppu);
  std::free(snes);
}

void ppuScene_renderFrame(Ppu* ppu, const PpuScene& scene) {
  ppu_handleFrameStart(ppu);
  for (int line = 1; line <= 224; line++) {
    ppu->snes->vPos = static_cast<uint16_t>(line);
    if (scene.beforeLine) scene.beforeLine(ppu, line);
    ppu_runLine(ppu, line);
  }
  ppu_checkOverscan(ppu);
  ppu_handleVblank(ppu);
}

bool ppuScene_writeBmp(const char* path, const uint8_t* host) {
  const int width = 512, height = 448, rowBytes = width * 3;
  const uint32_t dataSize = rowBytes * height, fileSize = 54 + dataSize;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);  // positive: rows bottom-up
  header[26] = 1;
  header[28] = 24;
  put32(34, dataSize);
  put32(38, 2835);
  put32(42, 2835);
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof(header), f) == sizeof(header);
  uint8_t row[rowBytes];
  for (int y = height - 1; y >= 0 && ok; y--) {
    const uint8_t* src = host + (16 + y) * 2048;
    for (int x = 0; x < width; x++) {
      row[x * 3 + 0] = src[x * 4 + 1];  // BGRX: blue, green, red in bytes 1-3
      row[x * 3 + 1] = src[x * 4 + 2];
      row[x * 3 + 2] = src[x * 4 + 3];
    }
    ok = std::fwrite(row, 1, rowBytes, f) == static_cast<size_t>(rowBytes);
  }
  return std::fclose(f) == 0 && ok;
}
