#include "snes/ppu.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "snes/snes.h"
#include "snes/statehandler.h"

static_assert(std::endian::native == std::endian::little, "output pixels are stored as little-endian words");

// ---------------------------------------------------------------------------------------------
// Constant tables

// Sprite edge in pixels by objSize and the sprite's size bit.
static const uint8_t spriteSizes[8][2] = {{8, 16},  {8, 32},  {8, 64},  {16, 32},
                                          {16, 64}, {32, 64}, {16, 32}, {16, 32}};

// Background rows: 0-7 the modes, 8 mode 1 with BG3 priority, 9 mode 7 with the second layer.
// Bits per pixel of BG1-BG4; 5 marks a layer the row never shows, 7 the 7-bit mode 7 layer.
static const uint8_t bitDepthsPerMode[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5},
                                                {8, 2, 5, 5}, {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5},
                                                {4, 4, 2, 5}, {8, 7, 5, 5}};

// Each row's slots front to back: layer (4 = OBJ) and priority.
static const uint8_t layerCountPerMode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
static const uint8_t layersPerMode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1}};
static const uint8_t prioritysPerMode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0}};

// A pixel key is (slot rank << 24) | (layer << 16) | colour word. Taking the smallest key over
// all layers gives exactly the first slot of the row's list that has a pixel.
static constexpr uint32_t kTransparent = 0xFFFFFFFF;
static constexpr uint32_t kBackdropRank = 0xFE;
static constexpr int kLayerBackdrop = 5;
static constexpr int kLayerObjNoMath = 6;

// slotKeys[row][layer][priority]: the key's rank and layer part, kTransparent where the row
// has no such slot.
struct SlotKeys {
  uint32_t key[10][5][4];
  constexpr SlotKeys() : key() {
    for (int row = 0; row < 10; row++) {
      for (int l = 0; l < 5; l++)
        for (int p = 0; p < 4; p++) key[row][l][p] = kTransparent;
      for (int s = 0; s < layerCountPerMode[row]; s++) {
        int l = layersPerMode[row][s];
        key[row][l][prioritysPerMode[row][s]] = (uint32_t(s) << 24) | (uint32_t(l) << 16);
      }
    }
  }
};
static constexpr SlotKeys slotKeys;

// ---------------------------------------------------------------------------------------------
// Life cycle

Ppu* ppu_init(Snes* snes) {
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  ppu->snes = snes;
  ppu->pixelOutputFormat = ppu_pixelOutputFormatBGRX;
  return ppu;
}

void ppu_free(Ppu* ppu) { std::free(ppu); }

void ppu_reset(Ppu* ppu) {
  Snes* snes = ppu->snes;
  uint8_t format = ppu->pixelOutputFormat;
  std::memset(static_cast<void*>(ppu), 0, sizeof(Ppu));
  ppu->snes = snes;
  ppu->pixelOutputFormat = format;
  ppu->vramIncrement = 1;
  ppu->mosaicSize = 1;
  ppu->mosaicStartLine = 1;
  ppu->forcedBlank = true;
}

void ppu_handleState(Ppu* ppu, StateHandler* sh) {
  sh_handleBools(sh, &ppu->vramIncrementOnHigh, &ppu->cgramSecondWrite, &ppu->oamInHigh, &ppu->oamInHighWritten,
                 &ppu->oamSecondWrite, &ppu->objPriority, &ppu->timeOver, &ppu->rangeOver, &ppu->objInterlace,
                 &ppu->m7largeField, &ppu->m7charFill, &ppu->m7xFlip, &ppu->m7yFlip, &ppu->m7extBg,
                 &ppu->addSubscreen, &ppu->subtractColor, &ppu->halfColor, &ppu->mathEnabled[0],
                 &ppu->mathEnabled[1], &ppu->mathEnabled[2], &ppu->mathEnabled[3], &ppu->mathEnabled[4],
                 &ppu->mathEnabled[5], &ppu->forcedBlank, &ppu->bg3priority, &ppu->evenFrame, &ppu->pseudoHires,
                 &ppu->overscan, &ppu->frameOverscan, &ppu->interlace, &ppu->frameInterlace, &ppu->directColor,
                 &ppu->hCountSecond, &ppu->vCountSecond, &ppu->countersLatched, nullptr);
  sh_handleBytes(sh, &ppu->vramRemapMode, &ppu->cgramPointer, &ppu->cgramBuffer, &ppu->oamAdr, &ppu->oamAdrWritten,
                 &ppu->oamBuffer, &ppu->objSize, &ppu->scrollPrev, &ppu->scrollPrev2, &ppu->mosaicSize,
                 &ppu->mosaicStartLine, &ppu->m7prev, &ppu->window1left, &ppu->window1right, &ppu->window2left,
                 &ppu->window2right, &ppu->clipMode, &ppu->preventMathMode, &ppu->fixedColorR, &ppu->fixedColorG,
                 &ppu->fixedColorB, &ppu->brightness, &ppu->mode, &ppu->ppu1openBus, &ppu->ppu2openBus, nullptr);
  sh_handleWords(sh, &ppu->vramPointer, &ppu->vramIncrement, &ppu->vramReadBuffer, &ppu->objTileAdr1,
                 &ppu->objTileAdr2, &ppu->hCount, &ppu->vCount, nullptr);
  for (int i = 0; i < 8; i++) sh_handleWordsS(sh, &ppu->m7matrix[i], nullptr);
  sh_handleIntsS(sh, &ppu->m7startX, &ppu->m7startY, nullptr);
  for (BgLayer& bg : ppu->bgLayer) {
    sh_handleBools(sh, &bg.tilemapWider, &bg.tilemapHigher, &bg.bigTiles, &bg.mosaicEnabled, nullptr);
    sh_handleWords(sh, &bg.hScroll, &bg.vScroll, &bg.tilemapAdr, &bg.tileAdr, nullptr);
  }
  for (Layer& l : ppu->layer)
    sh_handleBools(sh, &l.mainScreenEnabled, &l.subScreenEnabled, &l.mainScreenWindowed, &l.subScreenWindowed,
                   nullptr);
  for (WindowLayer& w : ppu->windowLayer) {
    sh_handleBools(sh, &w.window1enabled, &w.window1inversed, &w.window2enabled, &w.window2inversed, nullptr);
    sh_handleBytes(sh, &w.maskLogic, nullptr);
  }
  sh_handleWordArray(sh, ppu->vram, 0x8000);
  sh_handleWordArray(sh, ppu->cgram, 256);
  sh_handleWordArray(sh, ppu->oam, 256);
  sh_handleByteArray(sh, ppu->highOam, 32);
  sh_handleByteArray(sh, ppu->objPixelBuffer, 256);
  sh_handleByteArray(sh, ppu->objPriorityBuffer, 256);
}

bool ppu_stateValid(const Ppu* ppu) {
  if (ppu->mode > 7 || ppu->objSize > 7 || ppu->vramRemapMode > 3) return false;
  if (ppu->vramIncrement != 1 && ppu->vramIncrement != 32 && ppu->vramIncrement != 128) return false;
  if (ppu->mosaicSize < 1 || ppu->mosaicSize > 16) return false;
  if (ppu->clipMode > 3 || ppu->preventMathMode > 3 || ppu->brightness > 15) return false;
  if (ppu->fixedColorR > 31 || ppu->fixedColorG > 31 || ppu->fixedColorB > 31) return false;
  for (const WindowLayer& w : ppu->windowLayer)
    if (w.maskLogic > 3) return false;
  for (const BgLayer& bg : ppu->bgLayer)
    if (bg.hScroll > 0x3FF || bg.vScroll > 0x3FF) return false;
  for (int i = 4; i < 8; i++)
    if (ppu->m7matrix[i] < 0 || ppu->m7matrix[i] > 0x1FFF) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frame hooks

bool ppu_checkOverscan(Ppu* ppu) {
  ppu->frameOverscan = ppu->overscan;
  return ppu->frameOverscan;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu->forcedBlank) {
    ppu->oamAdr = ppu->oamAdrWritten;
    ppu->oamInHigh = ppu->oamInHighWritten;
    ppu->oamSecondWrite = false;
  }
  ppu->frameInterlace = ppu->interlace;
}

void ppu_handleFrameStart(Ppu* ppu) {
  ppu->evenFrame = !ppu->evenFrame;
  ppu->mosaicStartLine = 1;
  ppu->timeOver = false;
  ppu->rangeOver = false;
}

// ---------------------------------------------------------------------------------------------
// Registers

static uint16_t ppu_getVramRemap(const Ppu* ppu) {
  uint16_t p = ppu->vramPointer;
  uint16_t adr;
  switch (ppu->vramRemapMode) {
    case 0: adr = p; break;
    case 1: adr = (p & 0xFF00) | ((p << 3) & 0x00F8) | ((p >> 5) & 7); break;
    case 2: adr = (p & 0xFE00) | ((p << 3) & 0x01F8) | ((p >> 6) & 7); break;
    default: adr = (p & 0xFC00) | ((p << 3) & 0x03F8) | ((p >> 7) & 7); break;
  }
  return adr & 0x7FFF;
}

static void ppu_writeHScroll(Ppu* ppu, BgLayer& bg, uint8_t v) {
  bg.hScroll = ((v << 8) | (ppu->scrollPrev & 0xF8) | (ppu->scrollPrev2 & 7)) & 0x3FF;
  ppu->scrollPrev = v;
  ppu->scrollPrev2 = v;
}

static void ppu_writeVScroll(Ppu* ppu, BgLayer& bg, uint8_t v) {
  bg.vScroll = ((v << 8) | ppu->scrollPrev) & 0x3FF;
  ppu->scrollPrev = v;
}

// One window-settings nibble: bit 0 window 1 inverted, bit 1 enabled, bits 2-3 the same for window 2.
static void ppu_writeWindowNibble(WindowLayer& w, uint8_t nibble) {
  w.window1inversed = nibble & 1;
  w.window1enabled = nibble & 2;
  w.window2inversed = nibble & 4;
  w.window2enabled = nibble & 8;
}

static void ppu_writeOam(Ppu* ppu, uint8_t v) {
  if (ppu->oamInHigh) {
    ppu->highOam[((ppu->oamAdr * 2) & 0x1E) | (ppu->oamSecondWrite ? 1 : 0)] = v;
    if (ppu->oamSecondWrite && ++ppu->oamAdr == 0) ppu->oamInHigh = false;
  } else if (!ppu->oamSecondWrite) {
    ppu->oamBuffer = v;
  } else {
    ppu->oam[ppu->oamAdr] = (v << 8) | ppu->oamBuffer;
    if (++ppu->oamAdr == 0) ppu->oamInHigh = true;
  }
  ppu->oamSecondWrite = !ppu->oamSecondWrite;
}

static uint8_t ppu_readOam(Ppu* ppu) {
  uint8_t ret;
  if (ppu->oamInHigh) {
    ret = ppu->highOam[((ppu->oamAdr * 2) & 0x1E) | (ppu->oamSecondWrite ? 1 : 0)];
    if (ppu->oamSecondWrite && ++ppu->oamAdr == 0) ppu->oamInHigh = false;
  } else if (!ppu->oamSecondWrite) {
    ret = ppu->oam[ppu->oamAdr] & 0xFF;
  } else {
    ret = ppu->oam[ppu->oamAdr] >> 8;
    if (++ppu->oamAdr == 0) ppu->oamInHigh = true;
  }
  ppu->oamSecondWrite = !ppu->oamSecondWrite;
  return ret;
}

static uint8_t ppu_readCgram(Ppu* ppu) {
  uint8_t ret;
  if (!ppu->cgramSecondWrite) {
    ret = ppu->cgram[ppu->cgramPointer] & 0xFF;
  } else {
    ret = (ppu->ppu2openBus & 0x80) | ((ppu->cgram[ppu->cgramPointer] >> 8) & 0x7F);
    ppu->cgramPointer++;
  }
  ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
  return ret;
}

uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  Snes* snes = ppu->snes;
  switch (adr) {
    case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A: case 0x14: case 0x15: case 0x16:
    case 0x18: case 0x19: case 0x1A: case 0x24: case 0x25: case 0x26: case 0x28: case 0x29: case 0x2A:
      return ppu->ppu1openBus;
    case 0x34: case 0x35: case 0x36: {
      int32_t product = ppu->m7matrix[0] * static_cast<int8_t>(static_cast<uint16_t>(ppu->m7matrix[1]) >> 8);
      ppu->ppu1openBus = static_cast<uint8_t>(product >> (8 * (adr - 0x34)));
      return ppu->ppu1openBus;
    }
    case 0x37:
      ppu->hCount = snes->hPos / 4;
      ppu->vCount = snes->vPos;
      ppu->countersLatched = true;
      return snes->openBus;
    case 0x38:
      ppu->ppu1openBus = ppu_readOam(ppu);
      return ppu->ppu1openBus;
    case 0x39:
    case 0x3A: {
      bool high = adr == 0x3A;
      uint8_t ret = high ? ppu->vramReadBuffer >> 8 : ppu->vramReadBuffer & 0xFF;
      if (ppu->vramIncrementOnHigh == high) {
        ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)];
        ppu->vramPointer += ppu->vramIncrement;
      }
      ppu->ppu1openBus = ret;
      return ret;
    }
    case 0x3B:
      ppu->ppu2openBus = ppu_readCgram(ppu);
      return ppu->ppu2openBus;
    case 0x3C:
    case 0x3D: {
      bool v = adr == 0x3D;
      uint16_t count = v ? ppu->vCount : ppu->hCount;
      bool& second = v ? ppu->vCountSecond : ppu->hCountSecond;
      uint8_t ret = second ? (ppu->ppu2openBus & 0xFE) | ((count >> 8) & 1) : count & 0xFF;
      second = !second;
      ppu->ppu2openBus = ret;
      return ret;
    }
    case 0x3E:
      ppu->ppu1openBus = (ppu->timeOver << 7) | (ppu->rangeOver << 6) | (ppu->ppu1openBus & 0x10) | 1;
      return ppu->ppu1openBus;
    case 0x3F:
      ppu->ppu2openBus = (ppu->evenFrame << 7) | (ppu->countersLatched << 6) | (ppu->ppu2openBus & 0x20) |
                         (snes->palTiming << 4) | 3;
      ppu->countersLatched = false;
      ppu->hCountSecond = false;
      ppu->vCountSecond = false;
      return ppu->ppu2openBus;
    default:
      return snes->openBus;
  }
}

void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val) {
  switch (adr) {
    case 0x00:
      ppu->forcedBlank = val & 0x80;
      ppu->brightness = val & 0xF;
      break;
    case 0x01:
      ppu->objSize = val >> 5;
      ppu->objTileAdr1 = (val & 7) << 13;
      ppu->objTileAdr2 = ppu->objTileAdr1 + ((((val >> 3) & 3) + 1) << 12);
      break;
    case 0x02:
      ppu->oamAdr = ppu->oamAdrWritten = val;
      ppu->oamInHigh = ppu->oamInHighWritten;
      ppu->oamSecondWrite = false;
      break;
    case 0x03:
      ppu->oamInHigh = ppu->oamInHighWritten = val & 1;
      ppu->objPriority = val & 0x80;
      ppu->oamAdr = ppu->oamAdrWritten;
      ppu->oamSecondWrite = false;
      break;
    case 0x04: ppu_writeOam(ppu, val); break;
    case 0x05:
      ppu->mode = val & 7;
      ppu->bg3priority = val & 8;
      for (int i = 0; i < 4; i++) ppu->bgLayer[i].bigTiles = val & (0x10 << i);
      break;
    case 0x06:
      for (int i = 0; i < 4; i++) ppu->bgLayer[i].mosaicEnabled = val & (1 << i);
      ppu->mosaicSize = (val >> 4) + 1;
      ppu->mosaicStartLine = ppu->snes->vPos & 0xFF;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: {
      BgLayer& bg = ppu->bgLayer[adr - 0x07];
      bg.tilemapWider = val & 1;
      bg.tilemapHigher = val & 2;
      bg.tilemapAdr = (val & 0xFC) << 8;
      break;
    }
    case 0x0B:
    case 0x0C: {
      int i = (adr - 0x0B) * 2;
      ppu->bgLayer[i].tileAdr = (val & 15) << 12;
      ppu->bgLayer[i + 1].tileAdr = (val >> 4) << 12;
      break;
    }
    case 0x0D:
      ppu->m7matrix[6] = ((val << 8) | ppu->m7prev) & 0x1FFF;
      ppu->m7prev = val;
      ppu_writeHScroll(ppu, ppu->bgLayer[0], val);
      break;
    case 0x0E:
      ppu->m7matrix[7] = ((val << 8) | ppu->m7prev) & 0x1FFF;
      ppu->m7prev = val;
      ppu_writeVScroll(ppu, ppu->bgLayer[0], val);
      break;
    case 0x0F: case 0x11: case 0x13: ppu_writeHScroll(ppu, ppu->bgLayer[(adr - 0x0D) / 2], val); break;
    case 0x10: case 0x12: case 0x14: ppu_writeVScroll(ppu, ppu->bgLayer[(adr - 0x0E) / 2], val); break;
    case 0x15: {
      static const uint16_t increments[4] = {1, 32, 128, 128};
      ppu->vramIncrement = increments[val & 3];
      ppu->vramRemapMode = (val >> 2) & 3;
      ppu->vramIncrementOnHigh = val & 0x80;
      break;
    }
    case 0x16:
      ppu->vramPointer = (ppu->vramPointer & 0xFF00) | val;
      ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)];
      break;
    case 0x17:
      ppu->vramPointer = (ppu->vramPointer & 0x00FF) | (val << 8);
      ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)];
      break;
    case 0x18:
    case 0x19: {
      bool high = adr == 0x19;
      uint16_t& word = ppu->vram[ppu_getVramRemap(ppu)];
      word = high ? (word & 0x00FF) | (val << 8) : (word & 0xFF00) | val;
      if (ppu->vramIncrementOnHigh == high) ppu->vramPointer += ppu->vramIncrement;
      break;
    }
    case 0x1A:
      ppu->m7largeField = val & 0x80;
      ppu->m7charFill = val & 0x40;
      ppu->m7yFlip = val & 2;
      ppu->m7xFlip = val & 1;
      break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      ppu->m7matrix[adr - 0x1B] = static_cast<int16_t>((val << 8) | ppu->m7prev);
      ppu->m7prev = val;
      break;
    case 0x1F: case 0x20:
      ppu->m7matrix[adr - 0x1B] = ((val << 8) | ppu->m7prev) & 0x1FFF;
      ppu->m7prev = val;
      break;
    case 0x21:
      ppu->cgramPointer = val;
      ppu->cgramSecondWrite = false;
      break;
    case 0x22:
      if (!ppu->cgramSecondWrite) {
        ppu->cgramBuffer = val;
      } else {
        ppu->cgram[ppu->cgramPointer] = (val << 8) | ppu->cgramBuffer;
        ppu->cgramPointer++;
      }
      ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
      break;
    case 0x23: case 0x24: case 0x25: {
      int i = (adr - 0x23) * 2;
      ppu_writeWindowNibble(ppu->windowLayer[i], val & 15);
      ppu_writeWindowNibble(ppu->windowLayer[i + 1], val >> 4);
      break;
    }
    case 0x26: ppu->window1left = val; break;
    case 0x27: ppu->window1right = val; break;
    case 0x28: ppu->window2left = val; break;
    case 0x29: ppu->window2right = val; break;
    case 0x2A:
      for (int i = 0; i < 4; i++) ppu->windowLayer[i].maskLogic = (val >> (2 * i)) & 3;
      break;
    case 0x2B:
      ppu->windowLayer[4].maskLogic = val & 3;
      ppu->windowLayer[5].maskLogic = (val >> 2) & 3;
      break;
    case 0x2C: for (int i = 0; i < 5; i++) ppu->layer[i].mainScreenEnabled = val & (1 << i); break;
    case 0x2D: for (int i = 0; i < 5; i++) ppu->layer[i].subScreenEnabled = val & (1 << i); break;
    case 0x2E: for (int i = 0; i < 5; i++) ppu->layer[i].mainScreenWindowed = val & (1 << i); break;
    case 0x2F: for (int i = 0; i < 5; i++) ppu->layer[i].subScreenWindowed = val & (1 << i); break;
    case 0x30:
      ppu->directColor = val & 1;
      ppu->addSubscreen = val & 2;
      ppu->preventMathMode = (val >> 4) & 3;
      ppu->clipMode = val >> 6;
      break;
    case 0x31:
      for (int i = 0; i < 6; i++) ppu->mathEnabled[i] = val & (1 << i);
      ppu->halfColor = val & 0x40;
      ppu->subtractColor = val & 0x80;
      break;
    case 0x32:
      if (val & 0x80) ppu->fixedColorB = val & 31;
      if (val & 0x40) ppu->fixedColorG = val & 31;
      if (val & 0x20) ppu->fixedColorR = val & 31;
      break;
    case 0x33:
      ppu->interlace = val & 1;
      ppu->objInterlace = val & 2;
      ppu->overscan = val & 4;
      ppu->pseudoHires = val & 8;
      ppu->m7extBg = val & 0x40;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Line renderer

// Sprites of one line into objPixelBuffer/objPriorityBuffer, with the 32-sprite and 34-sliver limits.
static void ppu_evaluateSprites(Ppu* ppu, int line) {
  const int y = line - 1;
  uint8_t index = ppu->objPriority ? (ppu->oamAdr & 0xFE) : 0;
  uint8_t listed[32];
  int count = 0;
  for (int n = 0; n < 128; n++, index += 2) {
    int hi = ppu->highOam[index >> 3] >> (index & 7);
    int spriteY = ppu->oam[index] >> 8;
    int spriteX = ((hi & 1) << 8) | (ppu->oam[index] & 0xFF);
    int size = spriteSizes[ppu->objSize][(hi >> 1) & 1];
    int height = ppu->objInterlace ? size / 2 : size;
    if (((y - spriteY) & 0xFF) < height && (spriteX < 256 || spriteX - 512 > -size)) {
      if (count == 32) {
        ppu->rangeOver = true;
        break;
      }
      listed[count++] = index;
    }
  }
  // Drawn back to front so that the earlier-listed sprite's pixel remains where they overlap.
  int slivers = 0;
  for (int s = count - 1; s >= 0; s--) {
    index = listed[s];
    int hi = ppu->highOam[index >> 3] >> (index & 7);
    int spriteX = ((hi & 1) << 8) | (ppu->oam[index] & 0xFF);
    if (spriteX >= 256) spriteX -= 512;
    int size = spriteSizes[ppu->objSize][(hi >> 1) & 1];
    int row = (y - (ppu->oam[index] >> 8)) & 0xFF;
    if (ppu->objInterlace) row = row * 2 + (ppu->evenFrame ? 0 : 1);
    uint16_t w = ppu->oam[index + 1];
    int tile = w & 0xFF;
    uint16_t nameTable = (w & 0x100) ? ppu->objTileAdr2 : ppu->objTileAdr1;
    uint8_t pal = 128 + ((w >> 9) & 7) * 16;
    uint8_t prio = (w >> 12) & 3;
    bool hFlip = w & 0x4000;
    if (w & 0x8000) row = size - 1 - row;
    for (int o = 0; o < size; o += 8) {
      int sx = spriteX + o;
      if (sx < -7 || sx > 255) continue;
      if (++slivers > 34) {
        ppu->timeOver = true;
        return;
      }
      int cc = hFlip ? size - 1 - o : o;
      int number = ((((tile >> 4) + (row >> 3)) << 4) | ((tile + cc / 8) & 15)) & 0xFF;
      uint16_t adr = number * 16 + (row & 7) + nameTable;
      uint16_t p01 = ppu->vram[adr & 0x7FFF];
      uint16_t p23 = ppu->vram[(adr + 8) & 0x7FFF];
      for (int k = 0; k < 8; k++) {
        int b = hFlip ? k : 7 - k;
        int colour = ((p01 >> b) & 1) | ((p01 >> (b + 7)) & 2) | (((p23 >> b) & 1) << 2) | (((p23 >> (b + 7)) & 2) << 2);
        int px = sx + k;
        if (colour != 0 && px >= 0 && px < 256) {
          ppu->objPixelBuffer[px] = pal + colour;
          ppu->objPriorityBuffer[px] = prio;
        }
      }
    }
  }
}

static int32_t ppu_signed13(int32_t v) { return ((v & 0x1FFF) ^ 0x1000) - 0x1000; }

static int32_t ppu_m7clip(int32_t v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

static void ppu_calculateMode7Starts(Ppu* ppu, int line) {
  int32_t ma = ppu->m7matrix[0], mb = ppu->m7matrix[1], mc = ppu->m7matrix[2], md = ppu->m7matrix[3];
  int32_t hScroll = ppu_signed13(ppu->m7matrix[6]), vScroll = ppu_signed13(ppu->m7matrix[7]);
  int32_t x0 = ppu_signed13(ppu->m7matrix[4]), y0 = ppu_signed13(ppu->m7matrix[5]);
  int32_t h = ppu_m7clip(hScroll - x0), v = ppu_m7clip(vScroll - y0);
  int ly = line;
  if (ppu->bgLayer[0].mosaicEnabled && ppu->mosaicSize > 1)
    ly = line - ((line - ppu->mosaicStartLine) % ppu->mosaicSize);
  int32_t ry = (ppu->m7yFlip ? ~ly : ly) & 0xFF;
  ppu->m7startX = ((ma * h) & ~63) + ((mb * v) & ~63) + ((mb * ry) & ~63) + x0 * 256;
  ppu->m7startY = ((mc * h) & ~63) + ((md * v) & ~63) + ((md * ry) & ~63) + y0 * 256;
}

// One offset-per-tile entry (row 0: horizontal, row 1: vertical) from BG3's map.
static uint16_t ppu_getOffsetValue(const Ppu* ppu, int col, int row) {
  const BgLayer& bg3 = ppu->bgLayer[2];
  int x = bg3.hScroll + col * 8;
  int y = bg3.vScroll + row * 8;
  int s = bg3.bigTiles ? 4 : 3;
  int highBit = bg3.bigTiles ? 0x200 : 0x100;
  int adr = ((y >> s) & 31) * 32 + ((x >> s) & 31) + bg3.tilemapAdr;
  if ((x & highBit) && bg3.tilemapWider) adr += 0x400;
  if ((y & highBit) && bg3.tilemapHigher) adr += bg3.tilemapWider ? 0x800 : 0x400;
  return ppu->vram[adr & 0x7FFF];
}

static uint16_t ppu_directColor(int q) {
  int r = ((q & 7) << 2) | ((q >> 7) & 2);
  int g = ((q >> 1) & 0x1C) | ((q >> 8) & 2);
  int b = ((q >> 3) & 0x18) | ((q >> 8) & 4);
  return r | (g << 5) | (b << 10);
}

// Everything about one background that stays fixed over a line (modes 0-6).
struct BgLine {
  const uint16_t* vram;
  const uint16_t* cgram;
  int tilemapAdr, tileAdr;
  bool wider, higher;
  int xs, ys;  // log2 of the tile width and height
  int depth;
  int paletteShift;  // palette multiplier 4, 16 or 256 as a shift
  int paletteBase;   // mode 0: each background's own 32 colours
  bool direct;
  uint32_t slot[2];  // key head by tile priority bit
};

// The 8 pixels of the character segment that holds (tx, ty), indexed by tx AND 7.
static void ppu_decodeSegment(const BgLine& b, int tx, int ty, uint32_t* seg) {
  int adr = ((ty >> b.ys) & 31) * 32 + ((tx >> b.xs) & 31) + b.tilemapAdr;
  if ((tx & (0x20 << b.xs)) && b.wider) adr += 0x400;
  if ((ty & (0x20 << b.ys)) && b.higher) adr += b.wider ? 0x800 : 0x400;
  uint16_t e = b.vram[adr & 0x7FFF];
  uint32_t head = b.slot[(e >> 13) & 1];
  if (head == kTransparent) {
    for (int k = 0; k < 8; k++) seg[k] = kTransparent;
    return;
  }
  bool hFlip = e & 0x4000, vFlip = e & 0x8000;
  int charRow = vFlip ? 7 - (ty & 7) : ty & 7;
  int character = e & 0x3FF;
  if (b.xs == 4 && ((tx >> 3) & 1) != hFlip) character += 1;
  if (b.ys == 4 && ((ty >> 3) & 1) != vFlip) character += 16;
  character &= 0x3FF;
  int wadr = b.tileAdr + charRow + character * b.depth * 4;
  uint32_t p01 = b.vram[wadr & 0x7FFF];
  uint32_t p23 = b.depth > 2 ? b.vram[(wadr + 8) & 0x7FFF] : 0;
  uint32_t p45 = b.depth > 4 ? b.vram[(wadr + 16) & 0x7FFF] : 0;
  uint32_t p67 = b.depth > 4 ? b.vram[(wadr + 24) & 0x7FFF] : 0;
  int base = (((e >> 10) & 7) << b.paletteShift) + b.paletteBase;
  for (int k = 0; k < 8; k++) {
    int bit = hFlip ? k : 7 - k;
    int colour = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2) | (((p23 >> bit) & 1) << 2) |
                 (((p23 >> (bit + 7)) & 2) << 2) | (((p45 >> bit) & 1) << 4) | (((p45 >> (bit + 7)) & 2) << 4) |
                 (((p67 >> bit) & 1) << 6) | (((p67 >> (bit + 7)) & 2) << 6);
    int q = colour + base;
    uint32_t word = b.direct ? ppu_directColor(q) : b.cgram[q & 0xFF] & 0x7FFF;
    seg[k] = colour ? head | word : kTransparent;
  }
}

// Modes 0, 1 and 3: x' = x + hScroll, a whole character segment at a time.
static void ppu_bgRuns(const BgLine& b, int hs, int yp, uint32_t* out) {
  int ty = yp & 0x3FF;
  uint32_t seg[8];
  for (int x = 0; x < 256;) {
    int tx = (x + hs) & 0x3FF;
    ppu_decodeSegment(b, tx, ty, seg);
    int k = tx & 7;
    int n = std::min(8 - k, 256 - x);
    std::memcpy(out + x, seg + k, n * sizeof(uint32_t));
    x += n;
  }
}

// Offset-per-tile (kOpt 2, 4, 6) and the doubled hi-res columns of modes 5/6, column by column,
// decoding each character segment once.
template <int kOpt, bool kDouble>
static void ppu_bgColumns(const BgLine& b, const PpuLineCache& c, int layer, int hs, int vs, int ly, int odd,
                          uint32_t* out) {
  const int valid = layer == 0 ? 0x2000 : 0x4000;
  uint32_t seg[8];
  int cached = -1;
  for (int lx = 0; lx < 256; lx++) {
    int xp = kDouble ? (lx + hs) * 2 + odd : lx + hs;
    int yp = ly + vs;
    if constexpr (kOpt != 0) {
      int col = kOpt == 6 ? ((xp & ~15) - ((2 * hs) & 0xFFF0)) >> 4 : ((xp & ~7) - (hs & 0xFFF8)) >> 3;
      if (col > 0) {
        int h = c.optH[col - 1];
        if constexpr (kOpt == 4) {
          if (h & valid) {
            if (h & 0x8000)
              yp = ly + (h & 0x3FF);
            else
              xp = ((h & 0x3F8) + col * 8) | (xp & 7);
          }
        } else {
          int v = c.optV[col - 1];
          if (h & valid) {
            if constexpr (kOpt == 6)
              xp = (((h & 0x3F8) + col * 8) * 2) | (xp & 15);
            else
              xp = ((h & 0x3F8) + col * 8) | (xp & 7);
          }
          if (v & valid) yp = ly + (v & 0x3FF);
        }
      }
    }
    int tx = xp & 0x3FF, ty = yp & 0x3FF;
    int key = (ty << 7) | (tx >> 3);
    if (key != cached) {
      ppu_decodeSegment(b, tx, ty, seg);
      cached = key;
    }
    out[lx] = seg[tx & 7];
  }
}

// Replaces each column by the first column of its mosaic block.
static void ppu_applyMosaic(uint32_t* out, int size) {
  for (int x = 0; x < 256; x += size) {
    int n = std::min(size, 256 - x);
    for (int k = 1; k < n; k++) out[x + k] = out[x];
  }
}

// Background layer `layer` of a mode 0-6 line; `odd` picks the odd hi-res column (main screen).
static void ppu_renderBg(const Ppu* ppu, int layer, int row, int line, int odd, uint32_t* out) {
  const BgLayer& bg = ppu->bgLayer[layer];
  const int mode = ppu->mode;
  const bool doubled = mode == 5 || mode == 6;
  BgLine b;
  b.vram = ppu->vram;
  b.cgram = ppu->cgram;
  b.tilemapAdr = bg.tilemapAdr;
  b.tileAdr = bg.tileAdr;
  b.wider = bg.tilemapWider;
  b.higher = bg.tilemapHigher;
  b.xs = bg.bigTiles || doubled ? 4 : 3;
  b.ys = bg.bigTiles ? 4 : 3;
  b.depth = bitDepthsPerMode[mode][layer];
  b.paletteShift = b.depth == 2 ? 2 : b.depth == 4 ? 4 : 8;
  b.paletteBase = mode == 0 ? layer * 32 : 0;
  b.direct = ppu->directColor && bitDepthsPerMode[row][layer] == 8;
  b.slot[0] = slotKeys.key[row][layer][0];
  b.slot[1] = slotKeys.key[row][layer][1];

  const bool mosaic = bg.mosaicEnabled && ppu->mosaicSize > 1;
  int ly = line;
  if (mosaic) ly = line - ((line - ppu->mosaicStartLine) % ppu->mosaicSize);
  if (doubled && ppu->interlace) ly = ly * 2 + (!bg.mosaicEnabled && !ppu->evenFrame ? 1 : 0);
  const PpuLineCache& c = ppu->line;
  const int hs = bg.hScroll, vs = bg.vScroll;
  switch (mode) {
    case 2: ppu_bgColumns<2, false>(b, c, layer, hs, vs, ly, 0, out); break;
    case 4: ppu_bgColumns<4, false>(b, c, layer, hs, vs, ly, 0, out); break;
    case 5: ppu_bgColumns<0, true>(b, c, layer, hs, vs, ly, odd, out); break;
    case 6: ppu_bgColumns<6, true>(b, c, layer, hs, vs, ly, odd, out); break;
    default: ppu_bgRuns(b, hs, ly + vs, out); break;
  }
  if (mosaic) ppu_applyMosaic(out, ppu->mosaicSize);
}

// Mode 7 colour of every column (0: transparent), from m7startX/m7startY.
static void ppu_mode7Colors(const Ppu* ppu, uint8_t* colors) {
  const int32_t ma = ppu->m7matrix[0], mc = ppu->m7matrix[2];
  const bool largeField = ppu->m7largeField, charFill = ppu->m7charFill;
  for (int lx = 0; lx < 256; lx++) {
    int32_t rx = (ppu->m7xFlip ? ~lx : lx) & 0xFF;
    int32_t x = ma * rx + ppu->m7startX;
    int32_t y = mc * rx + ppu->m7startY;
    int character = 0;
    bool outside = static_cast<uint32_t>((x >> 8) | (y >> 8)) > 0x3FF;
    if (outside && largeField) {
      if (!charFill) {
        colors[lx] = 0;
        continue;
      }
    } else {
      character = ppu->vram[((y >> 11) & 0x7F) * 128 + ((x >> 11) & 0x7F)] & 0xFF;
    }
    colors[lx] = ppu->vram[character * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)] >> 8;
  }
}

// BG1 (all 8 bits) or, in row 9, BG2 (7 bits, bit 7 the priority) of a mode 7 line.
static void ppu_renderMode7(const Ppu* ppu, int layer, int row, const uint8_t* colors, uint32_t* out) {
  const bool direct = layer == 0 && ppu->directColor;
  for (int x = 0; x < 256; x++) {
    int colour = colors[x];
    uint32_t head = slotKeys.key[row][layer][0];
    if (layer == 1) {
      head = slotKeys.key[row][1][colour >> 7];
      colour &= 0x7F;
    }
    uint32_t word = direct ? ppu_directColor(colour) : ppu->cgram[colour] & 0x7FFF;
    out[x] = colour && head != kTransparent ? head | word : kTransparent;
  }
  if (ppu->bgLayer[layer].mosaicEnabled && ppu->mosaicSize > 1) ppu_applyMosaic(out, ppu->mosaicSize);
}

static bool ppu_getWindowState(const Ppu* ppu, int layer, int x) {
  const WindowLayer& w = ppu->windowLayer[layer];
  if (!w.window1enabled && !w.window2enabled) return false;
  bool w1 = (x >= ppu->window1left && x <= ppu->window1right) != w.window1inversed;
  bool w2 = (x >= ppu->window2left && x <= ppu->window2right) != w.window2inversed;
  if (!w.window2enabled) return w1;
  if (!w.window1enabled) return w2;
  switch (w.maskLogic) {
    case 0: return w1 || w2;
    case 1: return w1 && w2;
    case 2: return w1 != w2;
    default: return w1 == w2;
  }
}

static void ppu_windowMask(const Ppu* ppu, int layer, uint32_t* mask) {
  for (int x = 0; x < 256; x++) mask[x] = ppu_getWindowState(ppu, layer, x) ? kTransparent : 0;
}

// Front-most pixel of every column of one screen: the smallest key over its layers.
static void ppu_compose(uint32_t* out, uint32_t backdrop, const uint32_t* const* src, const uint32_t* const* mask,
                        int count) {
  for (int x = 0; x < 256; x++) out[x] = backdrop;
  for (int i = 0; i < count; i++) {
    const uint32_t* s = src[i];
    if (const uint32_t* m = mask[i]) {
      for (int x = 0; x < 256; x++) out[x] = std::min(out[x], s[x] | m[x]);
    } else {
      for (int x = 0; x < 256; x++) out[x] = std::min(out[x], s[x]);
    }
  }
}

static inline uint32_t ppu_loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

static inline void ppu_storeWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

static void ppu_renderLine(Ppu* ppu, int line, uint8_t* dst) {
  PpuLineCache& c = ppu->line;
  const int mode = ppu->mode;
  const int row = mode == 1 && ppu->bg3priority ? 8 : mode == 7 && ppu->m7extBg ? 9 : mode;
  const bool hires = ppu->pseudoHires || mode == 5 || mode == 6;
  bool mathOn[8] = {};
  bool anyMath = false;
  for (int i = 0; i < 6; i++) anyMath |= mathOn[i] = ppu->mathEnabled[i];
  const bool needSub = hires || (ppu->addSubscreen && anyMath && ppu->preventMathMode != 3);

  bool onMain[5], onSub[5];
  for (int l = 0; l < 5; l++) {
    bool shown = l == 4 || bitDepthsPerMode[row][l] != 5;
    onMain[l] = shown && ppu->layer[l].mainScreenEnabled;
    onSub[l] = shown && needSub && ppu->layer[l].subScreenEnabled;
  }

  // The layers' pixels, shared by both screens except for the odd/even hi-res columns.
  const uint32_t* mainSrc[5] = {};
  const uint32_t* subSrc[5] = {};
  if (mode == 7) {
    uint8_t colors[256];
    if (onMain[0] || onSub[0] || onMain[1] || onSub[1]) ppu_mode7Colors(ppu, colors);
    for (int l = 0; l < 2; l++) {
      if (!onMain[l] && !onSub[l]) continue;
      ppu_renderMode7(ppu, l, row, colors, c.bg[l][0]);
      mainSrc[l] = subSrc[l] = c.bg[l][0];
    }
  } else {
    if (mode == 2 || mode == 4 || mode == 6) {
      for (int col = 0; col < 33; col++) {
        c.optH[col] = ppu_getOffsetValue(ppu, col, 0);
        c.optV[col] = ppu_getOffsetValue(ppu, col, 1);
      }
    }
    const bool doubled = mode == 5 || mode == 6;
    for (int l = 0; l < 4; l++) {
      if (!onMain[l] && !onSub[l]) continue;
      bool split = doubled && !ppu->bgLayer[l].mosaicEnabled;
      if (onMain[l]) {
        ppu_renderBg(ppu, l, row, line, split ? 1 : 0, c.bg[l][0]);
        mainSrc[l] = c.bg[l][0];
      }
      if (onSub[l]) {
        if (split || !onMain[l]) ppu_renderBg(ppu, l, row, line, 0, c.bg[l][1]);
        subSrc[l] = split || !onMain[l] ? c.bg[l][1] : c.bg[l][0];
      }
    }
  }
  if (onMain[4] || onSub[4]) {
    const uint32_t* slots = slotKeys.key[row][4];
    for (int x = 0; x < 256; x++) {
      int v = ppu->objPixelBuffer[x];
      uint32_t head = slots[ppu->objPriorityBuffer[x] & 3];
      if (v < 192) head = (head & 0xFF000000) | (kLayerObjNoMath << 16);
      c.obj[x] = v ? head | (ppu->cgram[v] & 0x7FFF) : kTransparent;
    }
    mainSrc[4] = subSrc[4] = c.obj;
  }

  // Windows of the layers, and the colour window.
  const uint32_t* mainMask[5] = {};
  const uint32_t* subMask[5] = {};
  for (int l = 0; l < 5; l++) {
    bool m = onMain[l] && ppu->layer[l].mainScreenWindowed;
    bool s = onSub[l] && ppu->layer[l].subScreenWindowed;
    if (!m && !s) continue;
    ppu_windowMask(ppu, l, c.winMask[l]);
    if (m) mainMask[l] = c.winMask[l];
    if (s) subMask[l] = c.winMask[l];
  }
  for (int x = 0; x < 256; x++) c.colorWindow[x] = ppu_getWindowState(ppu, 5, x);

  const uint32_t backdrop = (kBackdropRank << 24) | (kLayerBackdrop << 16) | (ppu->cgram[0] & 0x7FFF);
  {
    const uint32_t* src[5];
    const uint32_t* mask[5];
    int n = 0;
    for (int l = 0; l < 5; l++)
      if (onMain[l]) src[n] = mainSrc[l], mask[n++] = mainMask[l];
    ppu_compose(c.main, backdrop, src, mask, n);
    if (needSub) {
      n = 0;
      for (int l = 0; l < 5; l++)
        if (onSub[l]) src[n] = subSrc[l], mask[n++] = subMask[l];
      ppu_compose(c.sub, backdrop, src, mask, n);
    }
  }

  // Clip, colour math, brightness and the pixel pair.
  const int clipMode = ppu->clipMode, prevent = ppu->preventMathMode;
  const bool clipIn = clipMode == 3 || clipMode == 2, clipOut = clipMode == 3 || clipMode == 1;
  const bool preventIn = prevent == 3 || prevent == 2, preventOut = prevent == 3 || prevent == 1;
  const bool addSub = ppu->addSubscreen, subtract = ppu->subtractColor, half = ppu->halfColor;
  const int fr = ppu->fixedColorR, fg = ppu->fixedColorG, fb = ppu->fixedColorB;
  uint32_t lut[32];
  for (int v = 0; v < 32; v++) lut[v] = ((v << 3) | (v >> 2)) * ppu->brightness / 15;
  const int shift = ppu->pixelOutputFormat ? 8 : 0;
  const uint32_t keep = ppu->pixelOutputFormat ? 0x000000FF : 0xFF000000;
  for (int x = 0; x < 256; x++) {
    uint32_t mk = c.main[x];
    int r = mk & 31, g = (mk >> 5) & 31, b = (mk >> 10) & 31;
    bool cw = c.colorWindow[x];
    if (cw ? clipIn : clipOut) r = g = b = 0;
    uint32_t sk = needSub ? c.sub[x] : 0;
    if (mathOn[(mk >> 16) & 7] && !(cw ? preventIn : preventOut)) {
      int or_ = fr, og = fg, ob = fb;
      bool halve = half;
      if (addSub) {
        if (((sk >> 16) & 7) == kLayerBackdrop) {
          halve = false;
        } else {
          or_ = sk & 31, og = (sk >> 5) & 31, ob = (sk >> 10) & 31;
        }
      }
      if (subtract) {
        r -= or_, g -= og, b -= ob;
      } else {
        r += or_, g += og, b += ob;
      }
      if (halve) r >>= 1, g >>= 1, b >>= 1;
      r = std::clamp(r, 0, 31), g = std::clamp(g, 0, 31), b = std::clamp(b, 0, 31);
    }
    uint32_t right = (lut[b] | (lut[g] << 8) | (lut[r] << 16)) << shift;
    uint32_t left = right;
    if (hires) left = (lut[(sk >> 10) & 31] | (lut[(sk >> 5) & 31] << 8) | (lut[sk & 31] << 16)) << shift;
    uint8_t* p = dst + x * 8;
    ppu_storeWord(p, (ppu_loadWord(p) & keep) | left);
    ppu_storeWord(p + 4, (ppu_loadWord(p + 4) & keep) | right);
  }
}

void ppu_runLine(Ppu* ppu, int line) {
  if (line < 1 || line > 239) return;
  std::memset(ppu->objPixelBuffer, 0, sizeof(ppu->objPixelBuffer));
  if (!ppu->forcedBlank) ppu_evaluateSprites(ppu, line);
  if (ppu->mode == 7) ppu_calculateMode7Starts(ppu, line);
  uint8_t* dst = ppu->pixelBuffer + (ppu->evenFrame ? line - 1 : line + 238) * 2048;
  if (ppu->forcedBlank) {
    const uint32_t keep = ppu->pixelOutputFormat ? 0x000000FF : 0xFF000000;
    for (int i = 0; i < 2048; i += 4) ppu_storeWord(dst + i, ppu_loadWord(dst + i) & keep);
    return;
  }
  ppu_renderLine(ppu, line, dst);
}

// ---------------------------------------------------------------------------------------------
// Frame output

void ppu_setPixelOutputFormat(Ppu* ppu, int pixelOutputFormat) {
  ppu->pixelOutputFormat = pixelOutputFormat ? ppu_pixelOutputFormatBGRX : ppu_pixelOutputFormatXBGR;
}

void ppu_putPixels(Ppu* ppu, uint8_t* pixels) {
  const int lines = ppu->frameOverscan ? 239 : 224;
  const int first = ppu->frameOverscan ? 2 : 16;
  for (int y = 0; y < lines; y++) {
    int row1 = ppu->frameInterlace ? y : ppu->evenFrame ? y : y + 239;
    int row2 = ppu->frameInterlace ? y + 239 : row1;
    std::memcpy(pixels + (first + 2 * y) * 2048, ppu->pixelBuffer + row1 * 2048, 2048);
    std::memcpy(pixels + (first + 2 * y + 1) * 2048, ppu->pixelBuffer + row2 * 2048, 2048);
  }
  std::memset(pixels, 0, 2 * 2048);
  if (!ppu->frameOverscan) {
    std::memset(pixels + 2 * 2048, 0, 14 * 2048);
    std::memset(pixels + 464 * 2048, 0, 16 * 2048);
  }
}
