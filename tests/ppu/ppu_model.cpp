#include "ppu_model.h"

#include <algorithm>

#include "snes/ppu.h"

namespace {

const int kDepths[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
                            {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5}};

struct Slot {
  int layer, priority;
};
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

int rowOf(const Ppu* ppu) {
  if (ppu->mode == 1 && ppu->bg3priority) return 8;
  if (ppu->mode == 7 && ppu->m7extBg) return 9;
  return ppu->mode;
}

uint16_t getOffsetValue(const Ppu* ppu, int col, int row) {
  const BgLayer& bg3 = ppu->bgLayer[2];
  int x = bg3.hScroll + col * 8, y = bg3.vScroll + row * 8;
  int s = bg3.bigTiles ? 4 : 3, hb = bg3.bigTiles ? 0x200 : 0x100;
  int adr = ((y >> s) & 31) * 32 + ((x >> s) & 31) + bg3.tilemapAdr;
  if ((x & hb) && bg3.tilemapWider) adr += 0x400;
  if ((y & hb) && bg3.tilemapHigher) adr += bg3.tilemapWider ? 0x800 : 0x400;
  return ppu->vram[adr & 0x7FFF];
}

int getPixelForBgLayer(const Ppu* ppu, int lx, int ly, int l, int p, bool sub) {
  const BgLayer& bg = ppu->bgLayer[l];
  const int mode = ppu->mode;
  int xp = lx + bg.hScroll;
  if (mode == 5 || mode == 6) {
    xp = (lx + bg.hScroll) * 2 + (!sub && !bg.mosaicEnabled ? 1 : 0);
    if (ppu->interlace) ly = ly * 2 + (!bg.mosaicEnabled && !ppu->evenFrame ? 1 : 0);
  }
  int yp = ly + bg.vScroll;
  if (mode == 2 || mode == 4 || mode == 6) {
    int col = mode == 6 ? ((xp & ~15) - ((2 * bg.hScroll) & 0xFFF0)) >> 4 : ((xp & ~7) - (bg.hScroll & 0xFFF8)) >> 3;
    if (col > 0) {
      int valid = l == 0 ? 0x2000 : 0x4000;
      int h = getOffsetValue(ppu, col - 1, 0);
      if (mode == 4) {
        if ((h & 0x8000) && (h & valid)) yp = ly + (h & 0x3FF);
        if (!(h & 0x8000) && (h & valid)) xp = ((h & 0x3F8) + col * 8) | (xp & 7);
      } else {
        int v = getOffsetValue(ppu, col - 1, 1);
        if (h & valid) {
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
  if (((ty >> (ys + 5)) & 1) && bg.tilemapHigher) adr += bg.tilemapWider ? 0x800 : 0x400;
  adr &= 0xFFFF;
  int e = ppu->vram[adr & 0x7FFF];
  if (((e >> 13) & 1) != (p != 0)) return 0;
  bool hf = e & 0x4000, vf = e & 0x8000;
  int charRow = vf ? 7 - (yp & 7) : yp & 7;
  int bit = hf ? xp & 7 : 7 - (xp & 7);
  int ch = e & 0x3FF;
  if (tw == 16 && (((xp >> 3) & 1) != hf)) ch += 1;
  if (th == 16 && (((yp >> 3) & 1) != vf)) ch += 16;
  ch &= 0x3FF;
  int d = kDepths[mode][l];
  int wadr = bg.tileAdr + charRow + ch * d * 4;
  auto planes = [&](int offset, int shift) {
    int w = ppu->vram[(wadr + offset) & 0x7FFF];
    return (((w >> bit) & 1) | (((w >> (8 + bit)) & 1) << 1)) << shift;
  };
  int colour = planes(0, 0);
  if (d > 2) colour |= planes(8, 2);
  if (d > 4) colour |= planes(16, 4) | planes(24, 6);
  if (colour == 0) return 0;
  int palette = (e >> 10) & 7;
  if (mode == 0) palette += l * 8;
  return colour + palette * (d == 2 ? 4 : d == 4 ? 16 : 256);
}

int getPixelForMode7(const Ppu* ppu, int lx, int l, int p) {
  int32_t ma = ppu->m7matrix[0], mc = ppu->m7matrix[2];
  int rx = (ppu->m7xFlip ? ~lx : lx) & 0xFF;
  int32_t x = ma * rx + ppu->m7startX, y = mc * rx + ppu->m7startY;
  bool outside = static_cast<uint32_t>((x >> 8) | (y >> 8)) > 0x3FF;
  int ch;
  if (outside && ppu->m7largeField) {
    if (!ppu->m7charFill) return 0;
    ch = 0;
  } else {
    ch = ppu->vram[((y >> 11) & 0x7F) * 128 + ((x >> 11) & 0x7F)] & 0xFF;
  }
  int colour = ppu->vram[ch * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)] >> 8;
  if (l == 1) {
    if (((colour >> 7) & 1) != (p != 0)) return 0;
    return colour & 0x7F;
  }
  return colour;
}

}  // namespace

bool model_getWindowState(const Ppu* ppu, int layer, int x) {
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

ModelPixel model_getPixel(const Ppu* ppu, int x, int y, bool sub) {
  int row = rowOf(ppu);
  int layer = 5, colour = 0;
  for (int s = 0; s < kSlotCounts[row]; s++) {
    int l = kSlots[row][s].layer, p = kSlots[row][s].priority;
    const Layer& lay = ppu->layer[l];
    if (!(sub ? lay.subScreenEnabled : lay.mainScreenEnabled)) continue;
    if ((sub ? lay.subScreenWindowed : lay.mainScreenWindowed) && model_getWindowState(ppu, l, x)) continue;
    int c;
    if (l == 4) {
      c = ppu->objPriorityBuffer[x] == p ? ppu->objPixelBuffer[x] : 0;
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
  ModelPixel px;
  px.layer = layer;
  if (ppu->directColor && layer < 4 && kDepths[row][layer] == 8) {
    int q = colour;
    px.r = ((q & 7) << 2) | ((q >> 7) & 2);
    px.g = ((q >> 1) & 0x1C) | ((q >> 8) & 2);
    px.b = ((q >> 3) & 0x18) | ((q >> 8) & 4);
  } else {
    int w = ppu->cgram[colour & 0xFF];
    px.r = w & 31;
    px.g = (w >> 5) & 31;
    px.b = (w >> 10) & 31;
  }
  if (layer == 4 && colour < 192) px.layer = 6;
  return px;
}

void model_handlePixel(const Ppu* ppu, int x, int line, uint8_t out[6]) {
  if (ppu->forcedBlank) {
    std::fill(out, out + 6, 0);
    return;
  }
  bool hires = ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6;
  ModelPixel m = model_getPixel(ppu, x, line, false);
  int r = m.r, g = m.g, b = m.b, r2 = 0, g2 = 0, b2 = 0;
  bool cw = model_getWindowState(ppu, 5, x);
  if (ppu->clipMode == 3 || (ppu->clipMode == 2 && cw) || (ppu->clipMode == 1 && !cw)) r = g = b = 0;
  bool prevented = ppu->preventMathMode == 3 || (ppu->preventMathMode == 2 && cw) || (ppu->preventMathMode == 1 && !cw);
  if (m.layer <= 5 && ppu->mathEnabled[m.layer] && !prevented) {
    int opr = ppu->fixedColorR, opg = ppu->fixedColorG, opb = ppu->fixedColorB;
    bool halve = ppu->halfColor;
    if (ppu->addSubscreen) {
      ModelPixel s = model_getPixel(ppu, x, line, true);
      r2 = s.r, g2 = s.g, b2 = s.b;
      if (s.layer == 5) {
        halve = false;
      } else {
        opr = r2, opg = g2, opb = b2;
      }
    } else if (hires) {
      ModelPixel s = model_getPixel(ppu, x, line, true);
      r2 = s.r, g2 = s.g, b2 = s.b;
    }
    int sign = ppu->subtractColor ? -1 : 1;
    r += sign * opr, g += sign * opg, b += sign * opb;
    if (halve) r >>= 1, g >>= 1, b >>= 1;
    r = std::clamp(r, 0, 31), g = std::clamp(g, 0, 31), b = std::clamp(b, 0, 31);
  } else if (hires) {
    ModelPixel s = model_getPixel(ppu, x, line, true);
    r2 = s.r, g2 = s.g, b2 = s.b;
  }
  auto conv = [&](int v) { return static_cast<uint8_t>(((v << 3) | (v >> 2)) * ppu->brightness / 15); };
  int left[3] = {hires ? b2 : b, hires ? g2 : g, hires ? r2 : r};
  int right[3] = {b, g, r};
  for (int i = 0; i < 3; i++) {
    out[i] = conv(left[i]);
    out[3 + i] = conv(right[i]);
  }
}
