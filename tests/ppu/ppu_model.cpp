/*
 * Computes one picture line directly from a Ppu's registers and memories, which it reads and never
 * changes. model_renderLine first lets evaluateSprites reduce the sprites to at most one pixel per
 * column, then mainColumn works out each of the 256 columns. There getPixel walks the mode's
 * front-to-back list of layer and priority pairs until a pixel is not transparent, and combine
 * applies colour math. In high resolution the left half-pixel depends on the main column before
 * it, so columns must be computed from left to right.
 */
#include "ppu_model.h"

#include <algorithm>

#include "snes/ppu.h"

namespace {

// Bits per pixel by row (see rowOf) and background. The 5s fill places of backgrounds that the
// same row of kSlots never lists, so they are never used as a depth.
const int kDepths[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
                            {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5}};

struct Slot {
  int layer, priority;
};
// Needed because shorter rows of kSlots are padded with {0, 0}, which would otherwise read as a
// real slot: BG1, priority 0.
const int kSlotCounts[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
const Slot kSlots[10][12] = {
    {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}},
    {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}},
    {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}},
    {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}},
    {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}},
    {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}},
    {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}},
    {{4, 3}, {4, 2}, {4, 1}, {0, 0}, {4, 0}},
    {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}},
    {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}},
};

// Maps the mode to a table row: 0-7 are the modes themselves, 8 is mode 1 with BG3's high-priority
// tiles in front of everything, 9 is mode 7 with its second layer.
int rowOf(const Ppu* ppu) {
  if (ppu->mode == 1 && ppu->bg3priority) return 8;
  if (ppu->mode == 7 && ppu->m7extBg) return 9;
  return ppu->mode;
}

// Reads BG3's tilemap as a table of scroll offsets: row 0 holds the horizontal entries, row 1 the
// vertical ones. BG3's own scroll moves the place that is read.
uint16_t getOffsetValue(const Ppu* ppu, int col, int row) {
  const BgLayer& bg3 = ppu->bgLayer[2];
  int x = bg3.hScroll + col * 8, y = bg3.vScroll + row * 8;
  int s = bg3.bigTiles ? 4 : 3, hb = bg3.bigTiles ? 0x200 : 0x100;
  int adr = ((y >> s) & 31) * 32 + ((x >> s) & 31) + bg3.tilemapAdr;
  if ((x & hb) && bg3.tilemapWider) adr += 0x400;
  if ((y & hb) && bg3.tilemapHigher) adr += bg3.tilemapWider ? 0x800 : 0x400;
  return ppu->vram[adr & 0x7FFF];
}

// Returns the colour index with the palette added, or 0 for transparent, which includes a tile
// whose priority bit is not p. The same background is therefore asked again for its other
// priority, further down the slot list.
int getPixelForBgLayer(const Ppu* ppu, int lx, int ly, int l, int p, bool sub) {
  const BgLayer& bg = ppu->bgLayer[l];
  const int mode = ppu->mode;
  int xp = lx + bg.hScroll;
  if (mode == 5 || mode == 6) {
    // A line has 512 background columns here: the sub screen takes the even ones and the main
    // screen the odd ones. With mosaic on, both take the even one.
    xp = (lx + bg.hScroll) * 2 + (!sub && !bg.mosaicEnabled ? 1 : 0);
    if (ppu->interlace) ly = ly * 2 + (!bg.mosaicEnabled && !ppu->evenFrame ? 1 : 0);
  }
  int yp = ly + bg.vScroll;
  if (mode == 2 || mode == 4 || mode == 6) {
    // Screen column counted in tiles, allowing for fine scroll. In mode 2 with hScroll 3, lx 4
    // gives xp 7 and column 0, lx 5 gives xp 8 and column 1. Column 0 is never offset, and column
    // 1 uses BG3's entry 0.
    int col = mode == 6 ? ((xp & ~15) - ((2 * bg.hScroll) & 0xFFF0)) >> 4 : ((xp & ~7) - (bg.hScroll & 0xFFF8)) >> 3;
    if (col > 0) {
      int valid = l == 0 ? 0x2000 : 0x4000;
      int h = getOffsetValue(ppu, col - 1, 0);
      // Mode 4 has one entry per column, so bit 15 chooses whether it replaces the vertical or the
      // horizontal scroll.
      if (mode == 4) {
        if ((h & 0x8000) && (h & valid)) yp = ly + (h & 0x3FF);
        if (!(h & 0x8000) && (h & valid)) xp = ((h & 0x3F8) + col * 8) | (xp & 7);
      } else {
        int v = getOffsetValue(ppu, col - 1, 1);
        if (h & valid) {
          // The entry replaces the coarse scroll, while the low bits of xp stay, so the layer's
          // fine scroll still applies.
          if (mode == 2)
            xp = ((h & 0x3F8) + col * 8) | (xp & 7);
          else
            xp = (((h & 0x3F8) + col * 8) * 2) | (xp & 15);
        }
        if (v & valid) yp = ly + (v & 0x3FF);
      }
    }
  }
  int tx = xp & 0x3FF, ty = yp & 0x3FF;
  int tw = bg.bigTiles || mode == 5 || mode == 6 ? 16 : 8, th = bg.bigTiles ? 16 : 8;
  int xs = tw == 16 ? 4 : 3, ys = th == 16 ? 4 : 3;
  int adr = ((ty >> ys) & 31) * 32 + ((tx >> xs) & 31) + bg.tilemapAdr;
  if (((tx >> (xs + 5)) & 1) && bg.tilemapWider) adr += 0x400;
  // The lower half of the map follows the upper one, which takes up two 0x400-word screens when
  // the map is also wide.
  if (((ty >> (ys + 5)) & 1) && bg.tilemapHigher) adr += bg.tilemapWider ? 0x800 : 0x400;
  adr &= 0xFFFF;
  int e = ppu->vram[adr & 0x7FFF];
  if (((e >> 13) & 1) != (p != 0)) return 0;
  bool hf = e & 0x4000, vf = e & 0x8000;
  int charRow = vf ? 7 - (yp & 7) : yp & 7;
  int bit = hf ? xp & 7 : 7 - (xp & 7);
  int ch = e & 0x3FF;
  // A 16-pixel tile is made of neighbouring characters, +1 to the right and +16 below. A flip
  // swaps the halves as well as the pixels: flipped, xp & 15 = 3 lies in character +1.
  if (tw == 16 && (((xp >> 3) & 1) != hf)) ch += 1;
  if (th == 16 && (((yp >> 3) & 1) != vf)) ch += 16;
  ch &= 0x3FF;
  int d = kDepths[mode][l];
  // A character takes d * 4 words: eight rows for each pair of planes, the even plane in the low
  // byte and the odd one in the high byte.
  int wadr = bg.tileAdr + charRow + ch * d * 4;
  auto planes = [&](int offset, int shift) {
    int w = ppu->vram[(wadr + offset) & 0x7FFF];
    return (((w >> bit) & 1) | (((w >> (8 + bit)) & 1) << 1)) << shift;
  };
  int colour = planes(0, 0);
  if (d > 2) colour |= planes(8, 2);
  if (d > 4) colour |= planes(16, 4) | planes(24, 6);
  // Must come before the palette is added, or colour 0 of palettes above 0 would count as opaque.
  if (colour == 0) return 0;
  int palette = (e >> 10) & 7;
  if (mode == 0) palette += l * 8;
  // Mode 0 gives each background its own 32 colours: BG2, palette 3, colour 2 is 2 + 11 * 4 = 46.
  // At 8 bits the palette lands in bits 8-10, which matter to direct colour alone.
  return colour + palette * (d == 2 ? 4 : d == 4 ? 16 : 256);
}

// The line enters only through m7startX and m7startY, so these must already hold the values for
// the line being drawn.
int getPixelForMode7(const Ppu* ppu, int lx, int l, int p) {
  int32_t ma = ppu->m7matrix[0], mc = ppu->m7matrix[2];
  int rx = (ppu->m7xFlip ? ~lx : lx) & 0xFF;
  int32_t x = ma * rx + ppu->m7startX, y = mc * rx + ppu->m7startY;
  // The cast turns negative coordinates into huge ones, so one comparison catches both sides of
  // the 1024-pixel field.
  bool outside = static_cast<uint32_t>((x >> 8) | (y >> 8)) > 0x3FF;
  int ch;
  if (outside && ppu->m7largeField) {
    if (!ppu->m7charFill) return 0;
    ch = 0;
  } else {
    ch = ppu->vram[((y >> 11) & 0x7F) * 128 + ((x >> 11) & 0x7F)] & 0xFF;
  }
  // Map and characters share the same words: character numbers in the low bytes, pixels in the
  // high bytes.
  int colour = ppu->vram[ch * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)] >> 8;
  if (l == 1) {
    if (((colour >> 7) & 1) != (p != 0)) return 0;
    return colour & 0x7F;
  }
  return colour;
}

// Sprite width and height by size pair and size bit, the console's eight pairs: pairs 6
// and 7 are rectangular.
struct Size {
  int w, h;
};
const Size kSpriteSizes[8][2] = {{{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},
                                 {{16, 16}, {32, 32}}, {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}},
                                 {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};

struct ObjLine {
  int colour[256];  // 0: no sprite pixel; else 128 + palette * 16 + colour
  int priority[256];
  bool rangeOver, timeOver;
};

// Colour 0-15 of pixel (col, row) of a sprite whose top-left character is `tile` in the
// name table at word address `table`: characters step by 1 to the right and by 16 down,
// each within the 16-character row and the 256 characters of the table.
int spritePixel(const Ppu* ppu, int table, int tile, int col, int row) {
  // Tile $FF steps right to $F0 and down to $0F, without carrying into the other digit.
  int ch = ((((tile >> 4) + row / 8) & 15) << 4) | ((tile + col / 8) & 15);
  int adr = table + ch * 16 + (row & 7);
  int bit = 7 - (col & 7);
  int p01 = ppu->vram[adr & 0x7FFF], p23 = ppu->vram[(adr + 8) & 0x7FFF];
  return ((p01 >> bit) & 1) | (((p01 >> (8 + bit)) & 1) << 1) | (((p23 >> bit) & 1) << 2) |
         (((p23 >> (8 + bit)) & 1) << 3);
}

void evaluateSprites(const Ppu* ppu, int line, ObjLine* out) {
  for (int x = 0; x < 256; x++) out->colour[x] = 0, out->priority[x] = 0;
  out->rangeOver = out->timeOver = false;
  if (ppu->forcedBlank) return;
  const int y = line - 1;
  int listed[32], count = 0;
  int first = ppu->objPriority ? (ppu->oamAdr & 0xFE) / 2 : 0;
  // Sprite s's left column (9-bit X: 256-511 are -256 to -1), top line and size.
  struct Placed {
    int x, top;
    Size size;
  };
  auto place = [&](int s) {
    int hi = ppu->highOam[s / 4] >> (2 * (s % 4));
    int x = (ppu->oam[s * 2] & 0xFF) - (hi & 1) * 256;
    return Placed{x, ppu->oam[s * 2] >> 8, kSpriteSizes[ppu->objSize][(hi >> 1) & 1]};
  };
  for (int n = 0; n < 128; n++) {
    int s = (first + n) % 128;
    Placed p = place(s);
    int height = ppu->objInterlace ? p.size.h / 2 : p.size.h;
    bool rows = ((y - p.top) & 0xFF) < height;
    bool columns = p.x + p.size.w > 0 && p.x < 256;
    if (rows && columns) {
      if (count == 32) {
        out->rangeOver = true;
        break;
      }
      listed[count++] = s;
    }
  }
  // Drawn from the last listed to the first, so that where sprites overlap the earlier-listed
  // one's pixel remains; the slivers are counted in that order.
  int slivers = 0;
  for (int i = count - 1; i >= 0; i--) {
    int s = listed[i];
    const auto [x, top, size] = place(s);
    int row = (y - top) & 0xFF;
    if (ppu->objInterlace) row = row * 2 + (ppu->evenFrame ? 0 : 1);
    int attr = ppu->oam[s * 2 + 1];
    if (attr & 0x8000) row = size.h - 1 - row;
    int table = attr & 0x100 ? ppu->objTileAdr2 : ppu->objTileAdr1;
    for (int sliver = 0; sliver < size.w / 8; sliver++) {
      int sx = x + sliver * 8;
      if (sx + 8 <= 0 || sx > 255) continue;  // off the line: not fetched, not counted
      // The 35th sliver ends the line. Since drawing runs backwards, the earliest-listed sprites
      // are the ones that lose slivers.
      if (++slivers > 34) {
        out->timeOver = true;
        return;
      }
      for (int k = 0; k < 8; k++) {
        int col = sliver * 8 + k;
        if (attr & 0x4000) col = size.w - 1 - col;
        int colour = spritePixel(ppu, table, attr & 0xFF, col, row);
        if (colour && sx + k >= 0 && sx + k < 256) {
          // Colour and priority are replaced together, whatever the priorities are. An
          // earlier-listed sprite that is itself behind a background thus still hides a later one
          // that would be in front of it.
          out->colour[sx + k] = 128 + ((attr >> 9) & 7) * 16 + colour;
          out->priority[sx + k] = (attr >> 12) & 3;
        }
      }
    }
  }
}

// True where the layer is masked. Layer 5 is the colour window. A left edge beyond the right one
// makes an empty window, which inversion turns into the whole line.
bool windowState(const Ppu* ppu, int layer, int x) {
  const WindowLayer& w = ppu->windowLayer[layer];
  auto inside1 = [&] { return ppu->window1left <= x && x <= ppu->window1right; };
  auto inside2 = [&] { return ppu->window2left <= x && x <= ppu->window2right; };
  if (!w.window1enabled && !w.window2enabled) return false;
  if (w.window1enabled && !w.window2enabled) return inside1() ^ w.window1inversed;
  if (!w.window1enabled && w.window2enabled) return inside2() ^ w.window2inversed;
  bool w1 = inside1() ^ w.window1inversed, w2 = inside2() ^ w.window2inversed;
  switch (w.maskLogic) {
    case 0: return w1 || w2;
    case 1: return w1 && w2;
    case 2: return w1 ^ w2;
    default: return w1 == w2;
  }
}

struct Pixel {
  int layer;  // 0-3 BG1-BG4, 4 OBJ, 5 backdrop, 6 OBJ with a palette 0-3
  int r, g, b;
};

Pixel getPixel(const Ppu* ppu, const ObjLine& obj, int x, int y, bool sub) {
  int row = rowOf(ppu);
  int layer = 5, colour = 0;
  for (int s = 0; s < kSlotCounts[row]; s++) {
    int l = kSlots[row][s].layer, p = kSlots[row][s].priority;
    const Layer& lay = ppu->layer[l];
    if (!(sub ? lay.subScreenEnabled : lay.mainScreenEnabled)) continue;
    if ((sub ? lay.subScreenWindowed : lay.mainScreenWindowed) && windowState(ppu, l, x)) continue;
    int c;
    if (l == 4) {
      c = obj.priority[x] == p ? obj.colour[x] : 0;
    } else {
      int lx = x, ly = y;
      if (ppu->bgLayer[l].mosaicEnabled && ppu->mosaicSize > 1) {
        lx = x - (x % ppu->mosaicSize);
        ly = y - ((y - ppu->mosaicStartLine) % ppu->mosaicSize);
      }
      c = ppu->mode == 7 ? getPixelForMode7(ppu, lx, l, p) : getPixelForBgLayer(ppu, lx, ly, l, p, sub);
    }
    if (c > 0) {
      layer = l;
      colour = c;
      break;
    }
  }
  Pixel px;
  px.layer = layer;
  // The layer test must precede the table lookup, since kDepths has four columns and layer may be
  // 4 or 5 here.
  if (ppu->directColor && layer < 4 && kDepths[row][layer] == 8) {
    int q = colour;
    // Direct colour: the index gives the high bits of each component, the palette one lower bit
    // each. $1C7 (palette 1, colour $C7) becomes r 30, g 0, b 24.
    px.r = ((q & 7) << 2) | ((q >> 7) & 2);
    px.g = ((q >> 1) & 0x1C) | ((q >> 8) & 2);
    px.b = ((q >> 3) & 0x18) | ((q >> 8) & 4);
  } else {
    int w = ppu->cgram[colour & 0xFF];
    px.r = w & 31;
    px.g = (w >> 5) & 31;
    px.b = (w >> 10) & 31;
  }
  // 192 is 128 + 4 * 16, the first index of sprite palette 4. Layer 6 fails the test in
  // mainColumn, so sprites with palettes 0-3 get no colour math.
  if (layer == 4 && colour < 192) px.layer = 6;
  return px;
}

// a + b or a - b per component, halved (arithmetic shift) when asked, clamped to 0-31.
Pixel combine(const Ppu* ppu, Pixel a, int r, int g, int b, bool halve) {
  int sign = ppu->subtractColor ? -1 : 1;
  int v[3] = {a.r + sign * r, a.g + sign * g, a.b + sign * b};
  // Halving comes before the clamp: 31 + 20 gives 51, then 25, where clamping first would give 15.
  for (int& c : v) c = std::clamp(halve ? c >> 1 : c, 0, 31);
  return {a.layer, v[0], v[1], v[2]};
}

// One column of the main screen: the colour it enters colour math with (after the clip to
// black), the result, and whether colour math with the sub screen applied and halved.
struct MainColumn {
  Pixel in, out;
  bool withSub, halve;
};

MainColumn mainColumn(const Ppu* ppu, const ObjLine& obj, int x, int line) {
  MainColumn m;
  m.in = getPixel(ppu, obj, x, line, false);
  bool cw = windowState(ppu, 5, x);
  // Clipping blackens the colour but keeps the layer, so colour math can still add to the black.
  if (ppu->clipMode == 3 || (ppu->clipMode == 2 && cw) || (ppu->clipMode == 1 && !cw)) m.in.r = m.in.g = m.in.b = 0;
  bool prevented = ppu->preventMathMode == 3 || (ppu->preventMathMode == 2 && cw) || (ppu->preventMathMode == 1 && !cw);
  bool math = m.in.layer <= 5 && ppu->mathEnabled[m.in.layer] && !prevented;
  m.out = m.in;
  m.withSub = math && ppu->addSubscreen;
  m.halve = ppu->halfColor;
  if (!math) return m;
  Pixel op{5, ppu->fixedColorR, ppu->fixedColorG, ppu->fixedColorB};
  if (ppu->addSubscreen) {
    Pixel s = getPixel(ppu, obj, x, line, true);
    if (s.layer == 5)
      m.halve = false;  // the sub screen's backdrop: the fixed colour, never halved
    else
      op = s;
  }
  m.out = combine(ppu, m.in, op.r, op.g, op.b, m.halve);
  return m;
}

}  // namespace

void model_renderLine(const Ppu* ppu, int line, ModelLine* out) {
  ObjLine obj;
  evaluateSprites(ppu, line, &obj);
  out->rangeOver = obj.rangeOver;
  out->timeOver = obj.timeOver;
  const bool hires = ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6;
  // Widens 5 bits to 8, then scales: 31 becomes 255, and at brightness 7 it is 255 * 7 / 15 = 119.
  auto conv = [&](int v) { return static_cast<uint8_t>(((v << 3) | (v >> 2)) * ppu->brightness / 15); };
  MainColumn prev{};
  for (int x = 0; x < 256; x++) {
    uint8_t* px = out->pixels[x];
    if (ppu->forcedBlank) {
      std::fill(px, px + 6, 0);
      continue;
    }
    MainColumn m = mainColumn(ppu, obj, x, line);
    Pixel left = m.out;
    if (hires) {
      // The sub screen's half-pixel, left of the main one, goes through the colour math of the
      // main pixel before it: sub colour here, that main pixel's colour as the operand.
      left = getPixel(ppu, obj, x, line, true);
      // Column 0 has no main pixel before it, so its sub colour stays unblended.
      if (x > 0 && prev.withSub) left = combine(ppu, left, prev.in.r, prev.in.g, prev.in.b, prev.halve);
    }
    const Pixel* halves[2] = {&left, &m.out};
    for (int h = 0; h < 2; h++) {
      // Six bytes per column: blue, green, red of the left half, then of the right. Outside high
      // resolution both halves are equal.
      px[h * 3] = conv(halves[h]->b);
      px[h * 3 + 1] = conv(halves[h]->g);
      px[h * 3 + 2] = conv(halves[h]->r);
    }
    prev = m;
  }
}
