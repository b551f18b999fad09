/*
 * Renders the picture one line at a time from video memory, palette, sprite tables and registers.
 * ppu_write decodes register bytes into Ppu fields as they arrive, so a line shows the settings in
 * force when ppu_runLine is called for it. That call collects the sprites, has each layer deliver
 * 256 sortable keys, takes the smallest per column for the main and sub screens, and applies
 * colour math and brightness while writing 2048 bytes into pixelBuffer. Even and odd frames use
 * separate halves of that buffer. ppu_putPixels finally copies the visible rows to the caller,
 * using the overscan and interlace settings latched by the frame hooks.
 */
#include "snes/ppu.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "snes/snes.h"
#include "snes/statehandler.h"

// The eight-pixel words rely on it too: byte 0 of a spread word has to be the leftmost pixel in
// memory.
static_assert(std::endian::native == std::endian::little, "output pixels are stored as little-endian words");

// ---------------------------------------------------------------------------------------------
// Constant tables

// Sprite width and height in pixels by objSize and the sprite's size bit; pairs 6 and 7 are
// rectangular.
struct SpriteSize {
  uint8_t width, height;
};
static const SpriteSize spriteSizes[8][2] = {{{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},
                                             {{16, 16}, {32, 32}}, {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}},
                                             {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};

// Background rows: 0-7 the modes, 8 mode 1 with BG3 priority, 9 mode 7 with the second layer.
// Bits per pixel of BG1-BG4; 5 marks a layer the row never shows, 7 the 7-bit mode 7 layer.
static const uint8_t bitDepthsPerMode[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5},
                                                {8, 2, 5, 5}, {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5},
                                                {4, 4, 2, 5}, {8, 7, 5, 5}};

// Each row's slots front to back: layer (4 = OBJ) and priority.
static constexpr uint8_t layerCountPerMode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
// Read together with prioritysPerMode, entry by entry. Row 1, front to back, is OBJ 3, BG1 1, BG2
// 1, OBJ 2, BG1 0, BG2 0, OBJ 1, BG3 1, OBJ 0, BG3 0. Entries past the row's layerCountPerMode are
// filler.
static constexpr uint8_t layersPerMode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2}, {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},             {4, 0, 4, 1, 4, 0, 4, 1},       {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},                   {4, 4, 4, 0, 4},                {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1}};
static constexpr uint8_t prioritysPerMode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0}, {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},             {3, 1, 2, 1, 1, 0, 0, 0},       {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},                   {3, 2, 1, 0, 0},                {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0}};

// A pixel key is (slot rank << 24) | (layer << 16) | colour value. Taking the smallest key over
// all layers gives exactly the first slot of the row's list that has a pixel; the colour value
// (a palette index, or the direct-colour value of an 8-bit layer) is looked up only for the
// winner of each screen.
static constexpr uint32_t kTransparent = 0xFFFFFFFF;
// Behind the slot ranks, which end at 11, yet in front of kTransparent, so the backdrop wins
// exactly where no layer has a pixel.
static constexpr uint32_t kBackdropRank = 0xFE;
// Matches the backdrop's place in mathEnabled, so a winning key's layer number can index the math
// settings directly.
static constexpr int kLayerBackdrop = 5;
// Given to sprites of palettes 0-3. It lies beyond the six entries of mathEnabled, so the math
// table holds false for it.
static constexpr int kLayerObjNoMath = 6;

// slotKeys[row][layer][priority]: the key's rank and layer part, kTransparent where the row
// has no such slot.
struct SlotKeys {
  uint32_t key[10][5][4];
  // Built at compile time. In row 1, for example, BG1 with priority 1 is slot 1 and gets
  // 0x01000000, and BG2 with priority 1 is slot 2 and gets 0x02010000.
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
  // The zeroed picture is what makes keptBytesClear true below. Increment, mosaic size and forced
  // blank get their starting values from ppu_reset, not here.
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  ppu->snes = snes;
  ppu->pixelOutputFormat = ppu_pixelOutputFormatBGRX;
  ppu->keptBytesClear = true;
  return ppu;
}

void ppu_free(Ppu* ppu) { std::free(ppu); }

// Clears the whole struct, picture included, except for the owner pointer and the chosen pixel
// format, which are carried over the memset.
void ppu_reset(Ppu* ppu) {
  Snes* snes = ppu->snes;
  uint8_t format = ppu->pixelOutputFormat;
  std::memset(static_cast<void*>(ppu), 0, sizeof(Ppu));
  ppu->snes = snes;
  ppu->pixelOutputFormat = format;
  ppu->keptBytesClear = true;  // the picture is cleared with everything else
  ppu->vramIncrement = 1;
  // The register form of this value is 1 to 16; 0 would be invalid for the block arithmetic.
  ppu->mosaicSize = 1;
  ppu->mosaicStartLine = 1;
  ppu->forcedBlank = true;
}

// The call order is the layout of the state, so it must not change for existing states to stay
// readable. The finished picture, the line scratch data, the pixel format and keptBytesClear are
// not part of it, as they belong to the output side.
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

// Tests the values that later code uses as table indexes or feeds into packed arithmetic. mode,
// objSize and brightness index fixed tables, and a fixed colour component above 31 would spill
// over the five bits that colour math assumes.
bool ppu_stateValid(const Ppu* ppu) {
  if (ppu->mode > 7 || ppu->objSize > 7 || ppu->vramRemapMode > 3) return false;
  // The three steps that register 0x15 can select.
  if (ppu->vramIncrement != 1 && ppu->vramIncrement != 32 && ppu->vramIncrement != 128) return false;
  if (ppu->mosaicSize < 1 || ppu->mosaicSize > 16) return false;
  if (ppu->clipMode > 3 || ppu->preventMathMode > 3 || ppu->brightness > 15) return false;
  if (ppu->fixedColorR > 31 || ppu->fixedColorG > 31 || ppu->fixedColorB > 31) return false;
  for (const WindowLayer& w : ppu->windowLayer)
    if (w.maskLogic > 3) return false;
  for (const BgLayer& bg : ppu->bgLayer)
    if (bg.hScroll > 0x3FF || bg.vScroll > 0x3FF) return false;
  // Entries 4-7, centre and scroll, are kept as raw 13-bit values and sign-extended when used;
  // entries 0-3 may be any 16-bit value.
  for (int i = 4; i < 8; i++)
    if (ppu->m7matrix[i] < 0 || ppu->m7matrix[i] > 0x1FFF) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frame hooks

bool ppu_checkOverscan(Ppu* ppu) {
  // Latched so that ppu_putPixels and the caller agree on one height even if the register changes
  // later.
  ppu->frameOverscan = ppu->overscan;
  return ppu->frameOverscan;
}

// With the display on, the sprite address returns to the last value written through registers 0x02
// and 0x03. Under forced blank it stays where the program's accesses left it.
void ppu_handleVblank(Ppu* ppu) {
  if (!ppu->forcedBlank) {
    ppu->oamAdr = ppu->oamAdrWritten;
    ppu->oamInHigh = ppu->oamInHighWritten;
    ppu->oamSecondWrite = false;
  }
  // ppu_putPixels reads this latched copy, so a later register write does not change how the
  // finished frame is laid out.
  ppu->frameInterlace = ppu->interlace;
}

void ppu_handleFrameStart(Ppu* ppu) {
  // Selects the half of pixelBuffer that this frame's lines go to, as well as the field shown by
  // interlaced sprites and backgrounds.
  ppu->evenFrame = !ppu->evenFrame;
  ppu->mosaicStartLine = 1;
  ppu->timeOver = false;
  ppu->rangeOver = false;
}

// ---------------------------------------------------------------------------------------------
// Registers

static uint16_t ppu_getVramRemap(const Ppu* ppu) {
  // Modes 1 to 3 rotate the low 8, 9 or 10 address bits left by three. In mode 1, address 0x21
  // becomes 0x09: its bits 5-7 turn into the row within a character. The pointer itself is not
  // altered, so increments work on the unrotated address.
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
  // Scroll registers take two writes, low byte first. 0x34 followed by 0x01 gives 0x100 | 0x30 |
  // 0x04 = 0x134. Bits 0-2 come from a separate latch that only horizontal writes update, so a
  // vertical write in between changes bits 3-7 but not those.
  bg.hScroll = ((v << 8) | (ppu->scrollPrev & 0xF8) | (ppu->scrollPrev2 & 7)) & 0x3FF;
  ppu->scrollPrev = v;
  ppu->scrollPrev2 = v;
}

static void ppu_writeVScroll(Ppu* ppu, BgLayer& bg, uint8_t v) {
  // Shares scrollPrev with the horizontal registers of all backgrounds but leaves scrollPrev2
  // untouched.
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

// The low table is written in whole words: the first byte waits in oamBuffer and the second
// commits both. The high table takes each byte at once. When the 8-bit word address wraps, access
// moves on to the other table.
static void ppu_writeOam(Ppu* ppu, uint8_t v) {
  if (ppu->oamInHigh) {
    // The high table has just 32 bytes, so 16 word addresses cover it and it repeats through the
    // rest of the range.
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

// Steps through the address, the byte toggle and the table switch exactly as ppu_writeOam does, so
// reads and writes share one position.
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
    // Colours have 15 bits; the missing top bit reads back as whatever was last on this chip's
    // bus.
    ret = (ppu->ppu2openBus & 0x80) | ((ppu->cgram[ppu->cgramPointer] >> 8) & 0x7F);
    ppu->cgramPointer++;
  }
  ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
  return ret;
}

// Many reads have side effects: they advance addresses, flip byte toggles or clear latches. Values
// also pass through ppu1openBus or ppu2openBus, which supply the undriven bits of later reads.
uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  Snes* snes = ppu->snes;
  switch (adr) {
    case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A: case 0x14: case 0x15: case 0x16:
    case 0x18: case 0x19: case 0x1A: case 0x24: case 0x25: case 0x26: case 0x28: case 0x29: case 0x2A:
      return ppu->ppu1openBus;
    case 0x34: case 0x35: case 0x36: {
      // Signed 16-bit by signed 8-bit multiply using the first two matrix entries; the address
      // picks one byte of the 24-bit product. Entries 0x0100 and 0x0200 give 256 * 2 = 0x000200,
      // so 0x35 reads 2 and its neighbours 0.
      int32_t product = ppu->m7matrix[0] * static_cast<int8_t>(static_cast<uint16_t>(ppu->m7matrix[1]) >> 8);
      ppu->ppu1openBus = static_cast<uint8_t>(product >> (8 * (adr - 0x34)));
      return ppu->ppu1openBus;
    }
    case 0x37:
      // Freezes the beam position for registers 0x3C and 0x3D; hPos is divided by 4 to count dots.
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
      // The value returned was fetched earlier. The buffer is refilled before the pointer moves,
      // so after setting address A two successive word reads both return word A, and the third
      // returns the next one.
      uint8_t ret = high ? ppu->vramReadBuffer >> 8 : ppu->vramReadBuffer & 0xFF;
      // Only the byte chosen by vramIncrementOnHigh refills and steps, so a two-byte access moves
      // on once.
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
      // Each counter has its own toggle: the first read gives the low eight bits, the second bit 8
      // with the other bits left from the bus.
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
      // Releases the latched flag and puts both counter toggles back to the low byte, so a program
      // can read 0x3F to start from a known state.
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
      // Tile addresses count words. A value of 0x09 puts the first sprite table at 0x2000 and the
      // second one (1 + 1) * 0x1000 words later, at 0x4000.
      ppu->objTileAdr1 = (val & 7) << 13;
      ppu->objTileAdr2 = ppu->objTileAdr1 + ((((val >> 3) & 3) + 1) << 12);
      break;
    case 0x02:
      // Both address registers restart at the first byte of a word, and oamAdrWritten remembers
      // the value for the reload in ppu_handleVblank.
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
      // Mosaic blocks are counted down the screen from the line of this write, not from the top.
      ppu->mosaicStartLine = ppu->snes->vPos & 0xFF;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: {
      BgLayer& bg = ppu->bgLayer[adr - 0x07];
      bg.tilemapWider = val & 1;
      bg.tilemapHigher = val & 2;
      // The upper six bits give a word address in steps of 0x400, the size of one 32 by 32 map.
      bg.tilemapAdr = (val & 0xFC) << 8;
      break;
    }
    case 0x0B:
    case 0x0C: {
      // Each of the two registers serves a pair of backgrounds, the low digit for the first and
      // the high digit for the second.
      int i = (adr - 0x0B) * 2;
      ppu->bgLayer[i].tileAdr = (val & 15) << 12;
      ppu->bgLayer[i + 1].tileAdr = (val >> 4) << 12;
      break;
    }
    case 0x0D:
      // This register feeds two scroll values at once: the mode 7 one through m7prev and BG1's
      // through scrollPrev. The latches are separate, so both have to be updated on each write.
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
      // Writing either half of the address prefetches the word, which the first read through 0x39
      // or 0x3A then returns.
      ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)];
      break;
    case 0x17:
      ppu->vramPointer = (ppu->vramPointer & 0x00FF) | (val << 8);
      ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)];
      break;
    case 0x18:
    case 0x19: {
      bool high = adr == 0x19;
      // Changes one half of the word and keeps the other; the address is taken before any
      // increment.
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
      // The previous byte becomes the low half and this one the high half. m7prev is shared with
      // the centre and mode 7 scroll registers, so interleaved writes mix their bytes.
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
      // The first byte only waits in cgramBuffer. The colour changes as a whole on the second
      // write, after which the 8-bit pointer advances and wraps.
      if (!ppu->cgramSecondWrite) {
        ppu->cgramBuffer = val;
      } else {
        ppu->cgram[ppu->cgramPointer] = (val << 8) | ppu->cgramBuffer;
        ppu->cgramPointer++;
      }
      ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
      break;
    case 0x23: case 0x24: case 0x25: {
      // Each register holds two layers: BG1 and BG2, BG3 and BG4, then OBJ and the colour window,
      // which is entry 5.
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
      // The top three bits choose which components take the five-bit value, so 0xFF sets all three
      // to 31 in one write.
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

static constexpr uint16_t ppu_directColor(int q) {
  // An 8-bit colour index supplies three bits of red, three of green and two of blue as the high
  // bits of each component; the tile's palette number adds one lower bit to each. Index 0xFF with
  // palette 0 gives red 28, green 28 and blue 24.
  int r = ((q & 7) << 2) | ((q >> 7) & 2);
  int g = ((q >> 1) & 0x1C) | ((q >> 8) & 2);
  int b = ((q >> 3) & 0x18) | ((q >> 8) & 4);
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

// Decoding tables: the direct colour of every value (colour index + palette × 256), and each
// plane byte spread to one bit per pixel byte, left pixel first (normal: bit 7 to byte 0;
// flipped: bit 0 to byte 0).
struct DecodeTables {
  uint16_t direct[2048];
  uint64_t spread[2][256];
  constexpr DecodeTables() : direct(), spread() {
    for (int q = 0; q < 2048; q++) direct[q] = ppu_directColor(q);
    for (int v = 0; v < 256; v++)
      for (int k = 0; k < 8; k++) {
        // The byte 0x80 becomes a 1 in byte 0 of the normal table and in byte 7 of the flipped
        // one. Shifting and OR-ing the words of several planes then builds eight colour numbers
        // without a loop over pixels.
        spread[0][v] |= static_cast<uint64_t>((v >> (7 - k)) & 1) << (8 * k);
        spread[1][v] |= static_cast<uint64_t>((v >> k) & 1) << (8 * k);
      }
  }
};
static constexpr DecodeTables decodeTables;

// Sprites of one line into objPixelBuffer/objPriorityBuffer, with the 32-sprite and 34-sliver limits.
static void ppu_evaluateSprites(Ppu* ppu, int line) {
  // A sprite whose Y is n first appears on line n + 1.
  const int y = line - 1;
  // With rotation on, the scan starts at the sprite the OAM address points to. index counts words,
  // two per sprite, and wraps as a byte, so all 128 sprites are still visited once.
  uint8_t index = ppu->objPriority ? (ppu->oamAdr & 0xFE) : 0;
  uint8_t listed[32];
  int count = 0;
  // Lines covered (half the height for interlaced objects) and width, by the size bit.
  const SpriteSize* pair = spriteSizes[ppu->objSize];
  const int halve = ppu->objInterlace ? 1 : 0;
  const int heights[2] = {pair[0].height >> halve, pair[1].height >> halve};
  const int widths[2] = {pair[0].width, pair[1].width};
  for (int n = 0; n < 128; n++, index += 2) {
    // The high table holds two bits per sprite, X bit 8 and the size bit. Since index is twice the
    // sprite number, it is directly the bit position: sprite 5 has index 10, byte 1, bits 2 and 3.
    int hi = ppu->highOam[index >> 3] >> (index & 7);
    int spriteY = ppu->oam[index] >> 8;
    int spriteX = ((hi & 1) << 8) | (ppu->oam[index] & 0xFF);
    int large = (hi >> 1) & 1;
    // The vertical distance is taken modulo 256, so a sprite near the bottom continues at the top.
    // Horizontally, X from 256 up means X - 512, and such a sprite counts if part of it reaches
    // column 0 or beyond.
    if (((y - spriteY) & 0xFF) < heights[large] && (spriteX < 256 || spriteX - 512 > -widths[large])) {
      if (count == 32) {
        ppu->rangeOver = true;
        break;
      }
      listed[count++] = index;
    }
  }
  // Drawn back to front so that the earlier-listed sprite's pixel remains where they overlap.
  int slivers = 0;
  // As the walk runs from the end of the list, the slivers lost to the limit of 34 are those of
  // the earliest-listed sprites.
  for (int s = count - 1; s >= 0; s--) {
    index = listed[s];
    int hi = ppu->highOam[index >> 3] >> (index & 7);
    int spriteX = ((hi & 1) << 8) | (ppu->oam[index] & 0xFF);
    if (spriteX >= 256) spriteX -= 512;
    const SpriteSize size = spriteSizes[ppu->objSize][(hi >> 1) & 1];
    int row = (y - (ppu->oam[index] >> 8)) & 0xFF;
    // Interlaced objects show every second row of their graphics: even frames take rows 0, 2, 4
    // and so on, odd frames the rows between.
    if (ppu->objInterlace) row = row * 2 + (ppu->evenFrame ? 0 : 1);
    uint16_t w = ppu->oam[index + 1];
    int tile = w & 0xFF;
    uint16_t nameTable = (w & 0x100) ? ppu->objTileAdr2 : ppu->objTileAdr1;
    // Sprites use the upper half of the palette, 16 colours per palette number.
    uint8_t pal = 128 + ((w >> 9) & 7) * 16;
    uint8_t prio = (w >> 12) & 3;
    bool hFlip = w & 0x4000;
    if (w & 0x8000) row = size.height - 1 - row;
    for (int o = 0; o < size.width; o += 8) {
      int sx = spriteX + o;
      // Slivers wholly off the line are skipped before counting, so they do not use up the limit.
      if (sx < -7 || sx > 255) continue;
      if (++slivers > 34) {
        ppu->timeOver = true;
        return;
      }
      int cc = hFlip ? size.width - 1 - o : o;
      // Rows add 16 to the character number and columns wrap within a group of 16. A sprite
      // starting at tile 0x0F therefore takes 0x00, not 0x10, as its second column.
      int number = ((((tile >> 4) + (row >> 3)) << 4) | ((tile + cc / 8) & 15)) & 0xFF;
      uint16_t adr = number * 16 + (row & 7) + nameTable;
      uint16_t p01 = ppu->vram[adr & 0x7FFF];
      uint16_t p23 = ppu->vram[(adr + 8) & 0x7FFF];
      // Pixel k takes bit k of each plane under horizontal flip, else bit 7 - k.
      const uint64_t* spread = decodeTables.spread[hFlip];
      uint64_t colours = spread[p01 & 0xFF] | (spread[p01 >> 8] << 1) | (spread[p23 & 0xFF] << 2) |
                         (spread[p23 >> 8] << 3);
      if (sx >= 0 && sx <= 248) {
        // All eight on the line: the pixels of colour 0 keep what is there (a byte mask in
        // place of a branch per pixel; colours are below 16, so pal + colour stays in its byte).
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        // Bit 0 of each byte becomes 1 if any plane bit is set, and the multiplication widens it
        // to 0xFF without carrying into the next byte.
        const uint64_t opaque = ((colours | colours >> 1 | colours >> 2 | colours >> 3) & kOnes) * 0xFF;
        uint64_t pixels, prios;
        std::memcpy(&pixels, ppu->objPixelBuffer + sx, 8);
        std::memcpy(&prios, ppu->objPriorityBuffer + sx, 8);
        pixels = (pixels & ~opaque) | ((colours + pal * kOnes) & opaque);
        prios = (prios & ~opaque) | (prio * kOnes & opaque);
        std::memcpy(ppu->objPixelBuffer + sx, &pixels, 8);
        std::memcpy(ppu->objPriorityBuffer + sx, &prios, 8);
        continue;
      }
      // Slivers cut by the left or right edge go pixel by pixel, because an eight-byte store would
      // write outside the line.
      for (int k = 0; k < 8; k++, colours >>= 8) {
        int colour = colours & 0xFF;
        int px = sx + k;
        if (colour != 0 && px >= 0 && px < 256) {
          ppu->objPixelBuffer[px] = pal + colour;
          ppu->objPriorityBuffer[px] = prio;
        }
      }
    }
  }
}

// Flipping the sign bit and subtracting its weight extends 13 bits: 0x1FFF becomes 0x0FFF - 0x1000
// = -1.
static int32_t ppu_signed13(int32_t v) { return ((v & 0x1FFF) ^ 0x1000) - 0x1000; }

// Reduces a scroll-minus-centre difference to ten bits, with bit 13 deciding the sign: 0x500
// becomes 0x100, and -1025 becomes -1.
static int32_t ppu_m7clip(int32_t v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// Works out the map position of the line's column 0, with eight fraction bits; ppu_mode7Colors
// then needs only one product per axis and column. Each product loses its low six bits on its own,
// so combining the terms before masking would shift some pixels.
static void ppu_calculateMode7Starts(Ppu* ppu, int line) {
  int32_t ma = ppu->m7matrix[0], mb = ppu->m7matrix[1], mc = ppu->m7matrix[2], md = ppu->m7matrix[3];
  int32_t hScroll = ppu_signed13(ppu->m7matrix[6]), vScroll = ppu_signed13(ppu->m7matrix[7]);
  int32_t x0 = ppu_signed13(ppu->m7matrix[4]), y0 = ppu_signed13(ppu->m7matrix[5]);
  int32_t h = ppu_m7clip(hScroll - x0), v = ppu_m7clip(vScroll - y0);
  int ly = line;
  if (ppu->bgLayer[0].mosaicEnabled && ppu->mosaicSize > 1)
    ly = line - ((line - ppu->mosaicStartLine) % ppu->mosaicSize);
  // Flipping turns line n into 255 - n.
  int32_t ry = (ppu->m7yFlip ? ~ly : ly) & 0xFF;
  ppu->m7startX = ((ma * h) & ~63) + ((mb * v) & ~63) + ((mb * ry) & ~63) + x0 * 256;
  ppu->m7startY = ((mc * h) & ~63) + ((md * v) & ~63) + ((md * ry) & ~63) + y0 * 256;
}

// One offset-per-tile entry (row 0: horizontal, row 1: vertical) from BG3's map.
static uint16_t ppu_getOffsetValue(const Ppu* ppu, int col, int row) {
  // BG3's map serves as a table of offsets here, addressed through its own scroll, tile size and
  // map layout. Row 0 is read at its vertical scroll and row 1 eight pixels further down.
  const BgLayer& bg3 = ppu->bgLayer[2];
  int x = bg3.hScroll + col * 8;
  int y = bg3.vScroll + row * 8;
  int s = bg3.bigTiles ? 4 : 3;
  int highBit = bg3.bigTiles ? 0x200 : 0x100;
  int adr = ((y >> s) & 31) * 32 + ((x >> s) & 31) + bg3.tilemapAdr;
  if ((x & highBit) && bg3.tilemapWider) adr += 0x400;
  // The lower maps follow the upper ones, so they start two maps later when the layout is also
  // wide, otherwise one.
  if ((y & highBit) && bg3.tilemapHigher) adr += bg3.tilemapWider ? 0x800 : 0x400;
  return ppu->vram[adr & 0x7FFF];
}

// Everything about one background that stays fixed over a line (modes 0-6).
struct BgLine {
  const uint16_t* vram;
  int tilemapAdr, tileAdr;
  bool wider, higher;
  int xs, ys;        // log2 of the tile width and height
  int paletteShift;  // palette multiplier 4, 16 or 256 as a shift
  int paletteBase;   // mode 0: each background's own 32 colours
  bool direct;
  uint32_t slot[2];  // key head by tile priority bit
};

// The 8 pixel keys of the character sliver that holds (tx, ty), indexed by tx AND 7.
template <int kDepth>
static void ppu_decodeSegment(const BgLine& b, int tx, int ty, uint32_t* seg) {
  // Finds the map entry for the position, applies its flips, and merges the bit planes into eight
  // colour numbers at once. The result is in screen order, so callers index it by tx AND 7 whether
  // the tile is flipped or not.
  int adr = ((ty >> b.ys) & 31) * 32 + ((tx >> b.xs) & 31) + b.tilemapAdr;
  if ((tx & (0x20 << b.xs)) && b.wider) adr += 0x400;
  if ((ty & (0x20 << b.ys)) && b.higher) adr += b.wider ? 0x800 : 0x400;
  const uint16_t e = b.vram[adr & 0x7FFF];
  const uint32_t head = b.slot[(e >> 13) & 1];
  const bool hFlip = e & 0x4000, vFlip = e & 0x8000;
  int charRow = vFlip ? 7 - (ty & 7) : ty & 7;
  int character = e & 0x3FF;
  // A 16-pixel tile takes its right half from the next character and its lower half from 16
  // further on. A flip exchanges the halves, which is why the half is compared with the flip bit.
  if (b.xs == 4 && ((tx >> 3) & 1) != hFlip) character += 1;
  if (b.ys == 4 && ((ty >> 3) & 1) != vFlip) character += 16;
  character &= 0x3FF;
  // A character takes kDepth * 4 words. Planes come in pairs, one word per row, and each further
  // pair lies eight words on.
  const int wadr = b.tileAdr + charRow + character * kDepth * 4;
  const uint64_t* s = decodeTables.spread[hFlip];
  uint32_t p = b.vram[wadr & 0x7FFF];
  uint64_t colours = s[p & 0xFF] | (s[p >> 8] << 1);
  if constexpr (kDepth > 2) {
    p = b.vram[(wadr + 8) & 0x7FFF];
    colours |= (s[p & 0xFF] << 2) | (s[p >> 8] << 3);
  }
  if constexpr (kDepth > 4) {
    p = b.vram[(wadr + 16) & 0x7FFF];
    colours |= (s[p & 0xFF] << 4) | (s[p >> 8] << 5);
    p = b.vram[(wadr + 24) & 0x7FFF];
    colours |= (s[p & 0xFF] << 6) | (s[p >> 8] << 7);
  }
  // Palette entry colour + base AND $FF (below 256 for every depth), or the direct-colour value.
  const int base = (((e >> 10) & 7) << b.paletteShift) + b.paletteBase;
  // The colour number is later added to this start value. The sum stays within the low 16 bits, so
  // the rank and layer above it are not disturbed.
  const uint32_t first = head | (b.direct ? base : base & 0xFF);
#if defined(__SSE2__)
  // Eight colour bytes to eight keys: first + colour, all ones where the colour is 0.
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(colours));
  const __m128i words = _mm_unpacklo_epi8(bytes, zero);
  const __m128i lo = _mm_unpacklo_epi16(words, zero), hi = _mm_unpackhi_epi16(words, zero);
  const __m128i add = _mm_set1_epi32(static_cast<int>(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(seg), _mm_or_si128(_mm_add_epi32(lo, add), _mm_cmpeq_epi32(lo, zero)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(seg + 4),
                   _mm_or_si128(_mm_add_epi32(hi, add), _mm_cmpeq_epi32(hi, zero)));
#else
  for (int k = 0; k < 8; k++) {
    uint32_t c = (colours >> (8 * k)) & 0xFF;
    seg[k] = c ? first + c : kTransparent;
  }
#endif
}

// Modes 0, 1 and 3: x' = x + hScroll; whole slivers are decoded straight into the line.
template <int kDepth>
static void ppu_bgRuns(const BgLine& b, int hs, int yp, uint32_t* out) {
  const int ty = yp & 0x3FF;
  int x = 0;
  // The line rarely starts on a sliver boundary. With a scroll of 3, the first sliver supplies
  // five columns, 31 whole ones follow from column 5, and the last three columns come from a
  // partial one.
  const int first = hs & 7;
  if (first) {
    uint32_t seg[8];
    ppu_decodeSegment<kDepth>(b, hs & 0x3FF, ty, seg);
    x = 8 - first;
    std::memcpy(out, seg + first, x * sizeof(uint32_t));
  }
  for (; x + 8 <= 256; x += 8) ppu_decodeSegment<kDepth>(b, (x + hs) & 0x3FF, ty, out + x);
  if (x < 256) {
    uint32_t seg[8];
    ppu_decodeSegment<kDepth>(b, (x + hs) & 0x3FF, ty, seg);
    std::memcpy(out + x, seg, (256 - x) * sizeof(uint32_t));
  }
}

// Mode 5: x' = (x + hScroll) × 2 + odd, four columns per sliver.
template <int kDepth>
static void ppu_bgDoubledRuns(const BgLine& b, int hs, int yp, int odd, uint32_t* out) {
  const int ty = yp & 0x3FF;
  uint32_t seg[8];
  for (int x = 0; x < 256;) {
    // Only every second pixel of a sliver belongs to this screen. With scroll 1 and odd set, tx
    // starts at 3 and the first sliver gives pixels 3, 5 and 7; later ones give four each.
    int tx = ((x + hs) * 2 + odd) & 0x3FF;
    ppu_decodeSegment<kDepth>(b, tx, ty, seg);
    for (int k = tx & 7; k < 8 && x < 256; k += 2) out[x++] = seg[k];
  }
}

// Offset-per-tile (kOpt 2, 4, 6) and the doubled hi-res columns of mode 6, column by column,
// decoding each character sliver once.
template <int kDepth, int kOpt, bool kDouble>
static void ppu_bgColumns(const BgLine& b, const PpuLineCache& c, int layer, int hs, int vs, int ly, int odd,
                          uint32_t* out) {
  // The bit of an offset entry that applies it to this background, bit 13 for BG1 and bit 14 for
  // BG2.
  const int valid = layer == 0 ? 0x2000 : 0x4000;
  uint32_t seg[8];
  // No real key is negative, so the first column always decodes.
  int cached = -1;
  for (int lx = 0; lx < 256; lx++) {
    int xp = kDouble ? (lx + hs) * 2 + odd : lx + hs;
    int yp = ly + vs;
    if constexpr (kOpt != 0) {
      // Counts tile columns from the left edge of the scrolled screen. Column 0 is never offset;
      // column n uses entry n - 1, and with a partly scrolled tile col reaches 32, so all 32
      // entries may be used.
      int col = kOpt == 6 ? ((xp & ~15) - ((2 * hs) & 0xFFF0)) >> 4 : ((xp & ~7) - (hs & 0xFFF8)) >> 3;
      if (col > 0) {
        int h = c.optH[col - 1];
        // Mode 4 has one entry per column, with bit 15 telling whether it moves the column
        // vertically or horizontally. The other modes read separate entries for the two
        // directions.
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
    // Joins the row and the sliver number, so a new decode happens just when one of them changes.
    int key = (ty << 7) | (tx >> 3);
    if (key != cached) {
      ppu_decodeSegment<kDepth>(b, tx, ty, seg);
      cached = key;
    }
    out[lx] = seg[tx & 7];
  }
}

// Replaces each column by the first column of its mosaic block.
static void ppu_applyMosaic(uint32_t* out, int size) {
  for (int x = 0; x < 256; x += size) {
    // The last block may be short: at size 7, 36 blocks cover 252 columns and four remain.
    int n = std::min(size, 256 - x);
    for (int k = 1; k < n; k++) out[x + k] = out[x];
  }
}

template <int kDepth>
static void ppu_renderBgDepth(const Ppu* ppu, const BgLine& b, int layer, int ly, int odd, uint32_t* out) {
  const BgLayer& bg = ppu->bgLayer[layer];
  const PpuLineCache& c = ppu->line;
  const int hs = bg.hScroll, vs = bg.vScroll;
  // The mode picks a loop compiled for just that case, which keeps tests for offsets and doubling
  // out of the per-column work.
  switch (ppu->mode) {
    case 2: ppu_bgColumns<kDepth, 2, false>(b, c, layer, hs, vs, ly, 0, out); break;
    case 4: ppu_bgColumns<kDepth, 4, false>(b, c, layer, hs, vs, ly, 0, out); break;
    case 5: ppu_bgDoubledRuns<kDepth>(b, hs, ly + vs, odd, out); break;
    case 6: ppu_bgColumns<kDepth, 6, true>(b, c, layer, hs, vs, ly, odd, out); break;
    default: ppu_bgRuns<kDepth>(b, hs, ly + vs, out); break;
  }
}

// Background layer `layer` of a mode 0-6 line; `odd` picks the odd hi-res column (main screen).
static void ppu_renderBg(const Ppu* ppu, int layer, int row, int line, int odd, uint32_t* out) {
  const BgLayer& bg = ppu->bgLayer[layer];
  const int mode = ppu->mode;
  const bool doubled = mode == 5 || mode == 6;
  const int depth = bitDepthsPerMode[mode][layer];
  BgLine b;
  b.vram = ppu->vram;
  b.tilemapAdr = bg.tilemapAdr;
  b.tileAdr = bg.tileAdr;
  b.wider = bg.tilemapWider;
  b.higher = bg.tilemapHigher;
  // Hi-res modes use tiles 16 pixels wide whatever the size bit says; the height still follows it.
  b.xs = bg.bigTiles || doubled ? 4 : 3;
  b.ys = bg.bigTiles ? 4 : 3;
  b.paletteShift = depth == 2 ? 2 : depth == 4 ? 4 : 8;
  b.paletteBase = mode == 0 ? layer * 32 : 0;
  b.direct = ppu->directColor && bitDepthsPerMode[row][layer] == 8;
  b.slot[0] = slotKeys.key[row][layer][0];
  b.slot[1] = slotKeys.key[row][layer][1];

  const bool mosaic = bg.mosaicEnabled && ppu->mosaicSize > 1;
  int ly = line;
  if (mosaic) ly = line - ((line - ppu->mosaicStartLine) % ppu->mosaicSize);
  // Interlaced hi-res has twice the rows, the odd frame showing the ones between. A background
  // with mosaic enabled shows the same row in both frames.
  if (doubled && ppu->interlace) ly = ly * 2 + (!bg.mosaicEnabled && !ppu->evenFrame ? 1 : 0);
  switch (depth) {
    case 2: ppu_renderBgDepth<2>(ppu, b, layer, ly, odd, out); break;
    case 4: ppu_renderBgDepth<4>(ppu, b, layer, ly, odd, out); break;
    default: ppu_renderBgDepth<8>(ppu, b, layer, ly, odd, out); break;
  }
  if (mosaic) ppu_applyMosaic(out, ppu->mosaicSize);
}

// Mode 7 colour of every column (0: transparent), from m7startX/m7startY.
static void ppu_mode7Colors(const Ppu* ppu, uint8_t* colors) {
  const int32_t ma = ppu->m7matrix[0], mc = ppu->m7matrix[2];
  const bool largeField = ppu->m7largeField, charFill = ppu->m7charFill;
  const int flip = ppu->m7xFlip ? 0xFF : 0;
  for (int lx = 0; lx < 256; lx++) {
    // The XOR turns column x into 255 - x when flipped.
    int32_t rx = lx ^ flip;
    int32_t x = ma * rx + ppu->m7startX;
    int32_t y = mc * rx + ppu->m7startY;
    int character = 0;
    // The field is 1024 pixels square. OR-ing both coordinates and comparing without sign catches
    // negative and too large values in a single test.
    bool outside = static_cast<uint32_t>((x >> 8) | (y >> 8)) > 0x3FF;
    // Outside the field the pixel is either transparent or taken from character 0; without
    // largeField the masks below simply repeat the map.
    if (outside && largeField) {
      if (!charFill) {
        colors[lx] = 0;
        continue;
      }
    } else {
      // Map and graphics share the same words: the low bytes are the 128 by 128 map, the high
      // bytes the pixels of 64-byte characters.
      character = ppu->vram[((y >> 11) & 0x7F) * 128 + ((x >> 11) & 0x7F)] & 0xFF;
    }
    colors[lx] = ppu->vram[character * 64 + ((y >> 8) & 7) * 8 + ((x >> 8) & 7)] >> 8;
  }
}

// BG1 (all 8 bits) or, in row 9, BG2 (7 bits, bit 7 the priority) of a mode 7 line.
static void ppu_renderMode7(const Ppu* ppu, int layer, int row, const uint8_t* colors, uint32_t* out) {
  if (layer == 0) {
    const uint32_t head = slotKeys.key[row][0][0];
    for (int x = 0; x < 256; x++) out[x] = colors[x] ? head | colors[x] : kTransparent;
  } else {
    const uint32_t* heads = slotKeys.key[row][1];
    for (int x = 0; x < 256; x++) {
      // The second layer shows the same picture, with bit 7 read as priority instead of colour. In
      // row 9 this puts a pixel in front of BG1 or behind it.
      uint32_t c = colors[x] & 0x7F;
      out[x] = c ? heads[colors[x] >> 7] | c : kTransparent;
    }
  }
  if (ppu->bgLayer[layer].mosaicEnabled && ppu->mosaicSize > 1) ppu_applyMosaic(out, ppu->mosaicSize);
}

// Whether each column is inside the layer's combined window (1) or not (0).
static void ppu_windowLine(const Ppu* ppu, int layer, uint8_t* out) {
  const WindowLayer& w = ppu->windowLayer[layer];
  const int l1 = ppu->window1left, r1 = ppu->window1right, l2 = ppu->window2left, r2 = ppu->window2right;
  const uint8_t i1 = w.window1inversed, i2 = w.window2inversed;
  // The combining step is passed as a lambda, so each rule gets a loop of its own without a test
  // per column. A window whose left edge lies beyond its right one is empty, and inverted it
  // covers the whole line.
  auto fill = [&](auto combine) {
    for (int x = 0; x < 256; x++) {
      uint8_t a = static_cast<uint8_t>((x >= l1) & (x <= r1)) ^ i1;
      uint8_t b = static_cast<uint8_t>((x >= l2) & (x <= r2)) ^ i2;
      out[x] = combine(a, b);
    }
  };
  // With neither window enabled nothing counts as inside, so no pixel is masked and the colour
  // window is 0 throughout.
  if (!w.window1enabled && !w.window2enabled) {
    std::memset(out, 0, 256);
  } else if (!w.window2enabled) {
    fill([](uint8_t a, uint8_t) { return a; });
  } else if (!w.window1enabled) {
    fill([](uint8_t, uint8_t b) { return b; });
  } else {
    switch (w.maskLogic) {
      case 0: fill([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); }); break;
      case 1: fill([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a & b); }); break;
      case 2: fill([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); }); break;
      default: fill([](uint8_t a, uint8_t b) { return static_cast<uint8_t>(1 ^ a ^ b); }); break;
    }
  }
}

// Front-most pixel of every column of one screen: the smallest key over its layers.
static void ppu_composeLayer(uint32_t* __restrict out, const uint32_t* __restrict s) {
  for (int x = 0; x < 256; x++) out[x] = std::min(out[x], s[x]);
}

static void ppu_composeWindowed(uint32_t* __restrict out, const uint32_t* __restrict s,
                                const uint32_t* __restrict m) {
  // The mask is all ones inside the window. OR-ing it in makes the key equal kTransparent, which
  // loses to the backdrop already in out.
  for (int x = 0; x < 256; x++) out[x] = std::min(out[x], s[x] | m[x]);
}

static void ppu_compose(uint32_t* out, uint32_t backdrop, const uint32_t* const* src, const uint32_t* const* mask,
                        int count) {
  // Starting from the backdrop guarantees that every column ends with a usable key. The layers may
  // follow in any order, because the rank inside the key decides.
  for (int x = 0; x < 256; x++) out[x] = backdrop;
  for (int i = 0; i < count; i++) {
    if (mask[i])
      ppu_composeWindowed(out, src[i], mask[i]);
    else
      ppu_composeLayer(out, src[i]);
  }
}

static inline uint32_t ppu_loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

static inline void ppu_storeWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// Colour words spread to one component per 10 bits, so that sums and differences of the three
// components never reach each other.
static inline uint32_t ppu_spreadColor(uint32_t c) { return (c & 0x1F) | ((c & 0x3E0) << 5) | ((c & 0x7C00) << 10); }
static constexpr uint32_t kLow5 = 0x1F | (0x1F << 10) | (0x1F << 20);
// The bit just above each five-bit component. It catches the carry of a sum, or is lent to a
// difference to reveal a borrow.
static constexpr uint32_t kBit5 = 0x20 | (0x20 << 10) | (0x20 << 20);

// Output pixel parts by byte order and brightness: red and green of the colour's low ten
// bits, and blue of its high five, each component's five bits widened to eight and scaled by
// the brightness, at its byte (small enough to stay in the first-level cache). Built on
// first use.
struct OutputColors {
  uint32_t redGreen[1024];
  uint32_t blue[32];
};

static const OutputColors* ppu_outputColors(int format, int brightness) {
  static OutputColors tables[2][16];
  static std::once_flag built[2][16];
  OutputColors* table = &tables[format][brightness];
  // The table is filled by the first caller for a format and brightness; call_once makes other
  // threads wait until it is complete.
  std::call_once(built[format][brightness], [=] {
    // Non-zero formats leave byte 0 of the pixel unused, with blue, green and red above it; format
    // 0 has blue in byte 0 and leaves byte 3 unused.
    const int shift = format ? 8 : 0;
    uint32_t level[32];
    // Repeating the top three bits maps 31 to 255 and 0 to 0. Colour 16 at brightness 8 gives 132
    // * 8 / 15 = 70.
    for (int v = 0; v < 32; v++) level[v] = ((v << 3) | (v >> 2)) * brightness / 15;
    for (uint32_t c = 0; c < 1024; c++) table->redGreen[c] = level[c & 31] << (16 + shift) | level[c >> 5] << (8 + shift);
    for (uint32_t c = 0; c < 32; c++) table->blue[c] = level[c] << shift;
  });
  return table;
}

// Per-line settings of the final stage: clip, colour math, brightness and the byte order.
struct OutputLine {
  uint32_t clipKeep[2];   // by colour window: $7FFF to keep the main colour, 0 to clip it
  bool math[2][8];        // by colour window and main layer: colour math applies
  uint32_t fixed;         // fixed colour, spread
  int halfShift;          // 1 when halving
  const OutputColors* out;  // colour to output pixel (brightness, byte order)
  uint64_t keep;          // the byte of each of the two output pixels that is never written
  const uint16_t* colors[8];  // by layer: the palette, or the direct colours of an 8-bit layer
};

// A spread colour back to 15 bits.
static inline uint32_t ppu_packColor(uint32_t w) { return (w & 0x1F) | ((w >> 5) & 0x3E0) | ((w >> 10) & 0x7C00); }

static inline uint32_t ppu_keyColor(const OutputLine& o, uint32_t key) {
  // The backdrop key has colour value 0 and so reads palette entry 0. The mask drops bit 15, which
  // can be set in palette memory but is no part of the colour.
  return o.colors[(key >> 16) & 7][key & 0xFFFF] & 0x7FFF;
}

// Main colour m and operand o (both spread): the sum or difference, halved by `half`, clamped.
template <bool kSubtract>
static inline uint32_t ppu_colorMath(uint32_t m, uint32_t o, int half) {
  if constexpr (kSubtract) {
    // For 5 - 9 the component holds 37 - 9 = 28, bit 5 is gone, and the mask makes it 0. For 9 - 5
    // it holds 36, and the mask of 31 leaves 4.
    uint32_t d = (m | kBit5) - o;  // bit 5 of a component stays set where it did not go below 0
    uint32_t pos = d & kBit5;
    d &= pos - (pos >> 5);
    // A bit shifted out of one component lands between the fields, where ppu_packColor drops it.
    return d >> half;
  } else {
    // 20 + 20 = 40 sets bit 5, which fills the component to 31. When halving, the unclamped 40 is
    // shifted to 20 instead, so the carry is not lost.
    uint32_t s = m + o;
    uint32_t over = s & kBit5;
    uint32_t full = (s | (over - (over >> 5))) & kLow5;
    return half ? (s >> 1) & kLow5 : full;
  }
}

// kKeep: the byte a pixel's format does not write may be non-zero and is read back; otherwise
// it is 0 everywhere and the pixel pairs are only written.
template <bool kHires, bool kSubtract, bool kAddSub, bool kKeep>
static void ppu_outputPixels(const OutputLine& o, const PpuLineCache& c, uint8_t* dst) {
  // Hi-res with the sub screen in colour math: the sub screen's half-pixel of column x goes
  // through the colour math of the main pixel at x - 1 (sub colour first, that pixel's main
  // colour and halving); column 0's, and one after a pixel without that math, stays plain.
  bool prevMath = false;
  uint32_t prevMain = 0;
  int prevHalf = 0;
  for (int x = 0; x < 256; x++) {
    const uint32_t mk = c.main[x];
    // The sub screen is read only in variants that use it; ppu_renderLine does not compose c.sub
    // for the others.
    const uint32_t sk = kHires || kAddSub ? c.sub[x] : 0;
    const int cw = c.colorWindow[x];
    const uint32_t subColor = kHires || kAddSub ? ppu_keyColor(o, sk) : 0;
    // Clipping turns the main colour black but does not skip the math below, so the operand can
    // still be added to it.
    const uint32_t main = ppu_keyColor(o, mk) & o.clipKeep[cw];
    uint32_t w = main;
    if (o.math[cw][(mk >> 16) & 7]) {
      uint32_t operand = o.fixed;
      int half = o.halfShift;
      if constexpr (kAddSub) {
        // Where the sub screen shows no layer, the fixed colour takes its place and halving is
        // dropped for that pixel.
        bool subBackdrop = ((sk >> 16) & 7) == kLayerBackdrop;
        operand = subBackdrop ? o.fixed : ppu_spreadColor(subColor);
        half = subBackdrop ? 0 : half;
      }
      w = ppu_packColor(ppu_colorMath<kSubtract>(ppu_spreadColor(main), operand, half));
    }
    const uint32_t right = o.out->redGreen[w & 0x3FF] | o.out->blue[w >> 10];
    uint32_t left = right;
    if constexpr (kHires) {
      uint32_t l = subColor;
      if constexpr (kAddSub) {
        if (prevMath) l = ppu_packColor(ppu_colorMath<kSubtract>(ppu_spreadColor(subColor), prevMain, prevHalf));
        // Remembered for the left half of the next column. The halving choice also belongs to this
        // column, depending on its own sub pixel.
        prevMath = o.math[cw][(mk >> 16) & 7];
        prevMain = ppu_spreadColor(main);
        prevHalf = ((sk >> 16) & 7) == kLayerBackdrop ? 0 : o.halfShift;
      }
      left = o.out->redGreen[l & 0x3FF] | o.out->blue[l >> 10];
    }
    // The low four bytes come first in memory, so they are the left one of the two output pixels.
    uint64_t pair = left | (static_cast<uint64_t>(right) << 32);
    if constexpr (kKeep) {
      uint64_t old;
      std::memcpy(&old, dst + x * 8, 8);
      pair |= old & o.keep;
    }
    std::memcpy(dst + x * 8, &pair, 8);
  }
}

template <bool kHires, bool kSubtract, bool kAddSub>
static void ppu_outputLine(const OutputLine& o, const PpuLineCache& c, uint8_t* dst) {
  // The choice is made once per line to keep the read-back out of the loop when it is not needed.
  if (o.keep != 0) {
    ppu_outputPixels<kHires, kSubtract, kAddSub, true>(o, c, dst);
  } else {
    ppu_outputPixels<kHires, kSubtract, kAddSub, false>(o, c, dst);
  }
}

// Draws one visible line in four stages: layers to keys, windows to masks, keys to the two
// screens, and screens to output pixels. The rows of keys live in ppu->line and are rewritten as
// needed, so nothing in them may be relied on from an earlier line.
static void ppu_renderLine(Ppu* ppu, int line, uint8_t* dst) {
  PpuLineCache& c = ppu->line;
  const int mode = ppu->mode;
  // The tables have two extra rows, so the BG3 priority bit and the second mode 7 layer need no
  // special case later.
  const int row = mode == 1 && ppu->bg3priority ? 8 : mode == 7 && ppu->m7extBg ? 9 : mode;
  const bool hires = ppu->pseudoHires || mode == 5 || mode == 6;
  bool anyMath = false;
  for (int i = 0; i < 6; i++) anyMath |= ppu->mathEnabled[i];
  const bool mathPossible = anyMath && ppu->preventMathMode != 3;
  // Without math on any layer, or with math prevented everywhere, the sub screen cannot affect a
  // normal-width line and is not drawn.
  const bool addSub = ppu->addSubscreen && mathPossible;
  const bool needSub = hires || addSub;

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
      // The offset entries are the same for both offset backgrounds, so they are read once per
      // line.
      for (int col = 0; col < 32; col++) {
        c.optH[col] = ppu_getOffsetValue(ppu, col, 0);
        c.optV[col] = ppu_getOffsetValue(ppu, col, 1);
      }
    }
    const bool doubled = mode == 5 || mode == 6;
    for (int l = 0; l < 4; l++) {
      if (!onMain[l] && !onSub[l]) continue;
      // In hi-res the main screen shows the odd columns and the sub screen the even ones, so two
      // renderings are needed. With mosaic enabled both take the even columns and can share one.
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
  bool anyObj = false;
  for (int x = 0; x < 256; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, ppu->objPixelBuffer + x, 8);
    anyObj |= eight != 0;
  }
  if (!anyObj) onMain[4] = onSub[4] = false;  // a layer with no pixel changes nothing
  if (onMain[4] || onSub[4]) {
    const uint32_t* heads = slotKeys.key[row][4];
    for (int x = 0; x < 256; x++) {
      int v = ppu->objPixelBuffer[x];
      // Palettes 0-3 (colour index below 192) report layer 6: OBJ without colour math.
      // Without branches: sprite pixels are as unpredictable as the picture.
      const uint32_t noMath = (0u - static_cast<uint32_t>(v < 192)) & ((kLayerObjNoMath ^ 4) << 16);
      const uint32_t shown = 0u - static_cast<uint32_t>(v != 0);
      // An empty column becomes all ones, so it loses to whatever else is there. Priorities left
      // over from earlier lines do no harm, since the mask hides them where no pixel was drawn.
      c.obj[x] = ((heads[ppu->objPriorityBuffer[x] & 3] | noMath | v) & shown) | (kTransparent & ~shown);
    }
    mainSrc[4] = subSrc[4] = c.obj;
  }

  // Windows of the layers, and the colour window.
  const uint32_t* mainMask[5] = {};
  const uint32_t* subMask[5] = {};
  uint8_t inside[256];
  for (int l = 0; l < 5; l++) {
    bool m = onMain[l] && ppu->layer[l].mainScreenWindowed;
    bool s = onSub[l] && ppu->layer[l].subScreenWindowed;
    if (!m && !s) continue;
    ppu_windowLine(ppu, l, inside);
    // Turns 1 into all ones and 0 into 0, the form ppu_composeWindowed needs.
    for (int x = 0; x < 256; x++) c.winMask[l][x] = 0u - inside[x];
    if (m) mainMask[l] = c.winMask[l];
    if (s) subMask[l] = c.winMask[l];
  }
  ppu_windowLine(ppu, 5, c.colorWindow);

  const uint32_t backdrop = (kBackdropRank << 24) | (kLayerBackdrop << 16);
  {
    const uint32_t* src[5];
    const uint32_t* mask[5];
    int n = 0;
    // Only layers in use are packed into the lists, each with its mask or null, so the composing
    // loop does not visit idle ones.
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
  OutputLine o;
  const int clipMode = ppu->clipMode, prevent = ppu->preventMathMode;
  // Index 0 is outside the colour window and 1 inside. Mode 1 clips outside, 2 inside, 3
  // everywhere and 0 nowhere; preventMathMode below follows the same scheme.
  o.clipKeep[0] = clipMode == 3 || clipMode == 1 ? 0 : 0x7FFF;
  o.clipKeep[1] = clipMode == 3 || clipMode == 2 ? 0 : 0x7FFF;
  for (int cw = 0; cw < 2; cw++) {
    bool prevented = prevent == 3 || prevent == (cw ? 2 : 1);
    // The test l < 6 comes before the array access, as mathEnabled has six entries while keys can
    // carry layer 6.
    for (int l = 0; l < 8; l++) o.math[cw][l] = !prevented && l < 6 && ppu->mathEnabled[l];
  }
  // Already in the spread form, ten bits per component, that ppu_colorMath expects.
  o.fixed = ppu->fixedColorR | (ppu->fixedColorG << 10) | (ppu->fixedColorB << 20);
  o.halfShift = ppu->halfColor ? 1 : 0;
  o.out = ppu_outputColors(ppu->pixelOutputFormat ? 1 : 0, ppu->brightness & 15);
  o.keep = ppu->keptBytesClear ? 0 : ppu->pixelOutputFormat ? 0x000000FF000000FFull : 0xFF000000FF000000ull;
  for (int l = 0; l < 8; l++) {
    // Just the 8-bit background uses direct colour; sprites, the backdrop and the other
    // backgrounds stay with the palette. The test l < 4 also guards the four-column depth table.
    bool direct = l < 4 && ppu->directColor && bitDepthsPerMode[row][l] == 8;
    o.colors[l] = direct ? decodeTables.direct : ppu->cgram;
  }
  const bool subtract = ppu->subtractColor;
  // The settings are turned into template arguments here, so the inner loop is compiled separately
  // for each combination.
  if (hires) {
    if (addSub)
      subtract ? ppu_outputLine<true, true, true>(o, c, dst) : ppu_outputLine<true, false, true>(o, c, dst);
    else
      subtract ? ppu_outputLine<true, true, false>(o, c, dst) : ppu_outputLine<true, false, false>(o, c, dst);
  } else {
    if (addSub)
      subtract ? ppu_outputLine<false, true, true>(o, c, dst) : ppu_outputLine<false, false, true>(o, c, dst);
    else
      subtract ? ppu_outputLine<false, true, false>(o, c, dst) : ppu_outputLine<false, false, false>(o, c, dst);
  }
}

void ppu_runLine(Ppu* ppu, int line) {
  // Other lines have no row in pixelBuffer, whose halves hold 239 rows each.
  if (line < 1 || line > 239) return;
  // Only the pixels need clearing, since a priority is meaningful just where a pixel is non-zero.
  // It happens before the sprites are drawn and also when the screen is blanked.
  std::memset(ppu->objPixelBuffer, 0, sizeof(ppu->objPixelBuffer));
  if (!ppu->forcedBlank) ppu_evaluateSprites(ppu, line);
  if (ppu->mode == 7) ppu_calculateMode7Starts(ppu, line);
  uint8_t* dst = ppu->pixelBuffer + (ppu->evenFrame ? line - 1 : line + 238) * 2048;
  if (ppu->forcedBlank) {
    if (ppu->keptBytesClear) {
      std::memset(dst, 0, 2048);
    } else {
      const uint32_t keep = ppu->pixelOutputFormat ? 0x000000FF : 0xFF000000;
      // Blackens the three colour bytes but leaves the fourth one as it was.
      for (int i = 0; i < 2048; i += 4) ppu_storeWord(dst + i, ppu_loadWord(dst + i) & keep);
    }
    return;
  }
  ppu_renderLine(ppu, line, dst);
}

// ---------------------------------------------------------------------------------------------
// Frame output

void ppu_setPixelOutputFormat(Ppu* ppu, int pixelOutputFormat) {
  const uint8_t format = pixelOutputFormat ? ppu_pixelOutputFormatBGRX : ppu_pixelOutputFormatXBGR;
  // The byte the new format never writes may hold colour from the old one, so from here on it is
  // read back and kept. Only ppu_reset, which clears the picture, sets the flag again.
  if (format != ppu->pixelOutputFormat) ppu->keptBytesClear = false;  // rows hold the other byte order
  ppu->pixelOutputFormat = format;
}

void ppu_putPixels(Ppu* ppu, uint8_t* pixels) {
  // Every picture line fills two output rows, and the result is 480 rows of 2048 bytes: 16 + 448 +
  // 16 without overscan, 2 + 478 with it. The caller's buffer must have room for all of them.
  const int lines = ppu->frameOverscan ? 239 : 224;
  const int first = ppu->frameOverscan ? 2 : 16;
  for (int y = 0; y < lines; y++) {
    // Interlaced output weaves both halves together, the even frame's row above the odd frame's.
    // Otherwise the half of the current frame is shown with each row doubled.
    int row1 = ppu->frameInterlace ? y : ppu->evenFrame ? y : y + 239;
    int row2 = ppu->frameInterlace ? y + 239 : row1;
    std::memcpy(pixels + (first + 2 * y) * 2048, ppu->pixelBuffer + row1 * 2048, 2048);
    std::memcpy(pixels + (first + 2 * y + 1) * 2048, ppu->pixelBuffer + row2 * 2048, 2048);
  }
  // Blanks the borders the copy above did not reach: rows 0-1 in both cases, and rows 2-15 and
  // 464-479 for the shorter picture.
  std::memset(pixels, 0, 2 * 2048);
  if (!ppu->frameOverscan) {
    std::memset(pixels + 2 * 2048, 0, 14 * 2048);
    std::memset(pixels + 464 * 2048, 0, 16 * 2048);
  }
}
