// Picture processing unit: registers $2100-$213F, VRAM/CGRAM/OAM, the line renderer and the
// copy of a finished frame into the host's picture.
#pragma once

#include <cstdint>

struct Snes;
struct StateHandler;

// Byte order of output pixels: blue, green, red at byte offset 0 (XBGR) or 1 (BGRX).
enum { ppu_pixelOutputFormatXBGR = 0, ppu_pixelOutputFormatBGRX = 1 };

struct BgLayer {
  uint16_t hScroll;  // 10 bits
  uint16_t vScroll;  // 10 bits
  bool tilemapWider;
  bool tilemapHigher;
  uint16_t tilemapAdr;
  uint16_t tileAdr;
  bool bigTiles;
  bool mosaicEnabled;
};

struct Layer {
  bool mainScreenEnabled;
  bool subScreenEnabled;
  bool mainScreenWindowed;
  bool subScreenWindowed;
};

struct WindowLayer {
  bool window1enabled;
  bool window2enabled;
  bool window1inversed;
  bool window2inversed;
  uint8_t maskLogic;  // 0 OR, 1 AND, 2 XOR, 3 XNOR
};

// Working storage of the line renderer, rebuilt for every line; not machine state.
// A pixel key packs (slot rank << 24) | (layer << 16) | colour word, so the smallest key of
// all layers at a column is the front-most pixel; a transparent pixel is all ones.
struct PpuLineCache {
  uint32_t bg[4][2][256];    // per background: [0] the main screen's (or both), [1] the sub screen's
  uint32_t obj[256];
  uint32_t main[256];        // the front-most key of each column, per screen
  uint32_t sub[256];
  uint32_t winMask[5][256];  // all ones where the window hides the layer (BG1-BG4, OBJ)
  uint8_t colorWindow[256];
  // Offset-per-tile entries of BG3 for tile columns 1-32 (index column - 1); the column
  // counts tiles from the layer's own scroll, so it never exceeds 32.
  uint16_t optH[32];
  uint16_t optV[32];
};

struct Ppu {
  Snes* snes;
  uint16_t vram[0x8000];
  uint16_t vramPointer;
  bool vramIncrementOnHigh;
  uint16_t vramIncrement;
  uint8_t vramRemapMode;
  uint16_t vramReadBuffer;
  uint16_t cgram[256];
  uint8_t cgramPointer;
  bool cgramSecondWrite;
  uint8_t cgramBuffer;
  uint16_t oam[256];
  uint8_t highOam[32];
  uint8_t oamAdr;
  uint8_t oamAdrWritten;
  bool oamInHigh;
  bool oamInHighWritten;
  bool oamSecondWrite;
  uint8_t oamBuffer;
  bool objPriority;
  uint16_t objTileAdr1;
  uint16_t objTileAdr2;
  uint8_t objSize;
  uint8_t objPixelBuffer[256];
  uint8_t objPriorityBuffer[256];
  bool timeOver;
  bool rangeOver;
  bool objInterlace;
  BgLayer bgLayer[4];
  uint8_t scrollPrev;
  uint8_t scrollPrev2;
  uint8_t mosaicSize;
  uint8_t mosaicStartLine;
  Layer layer[5];
  int16_t m7matrix[8];  // A, B, C, D, centre X, centre Y, H scroll, V scroll
  uint8_t m7prev;
  bool m7largeField;
  bool m7charFill;
  bool m7xFlip;
  bool m7yFlip;
  bool m7extBg;
  int32_t m7startX;
  int32_t m7startY;
  WindowLayer windowLayer[6];
  uint8_t window1left;
  uint8_t window1right;
  uint8_t window2left;
  uint8_t window2right;
  uint8_t clipMode;
  uint8_t preventMathMode;
  bool addSubscreen;
  bool subtractColor;
  bool halfColor;
  bool mathEnabled[6];
  uint8_t fixedColorR;
  uint8_t fixedColorG;
  uint8_t fixedColorB;
  bool forcedBlank;
  uint8_t brightness;
  uint8_t mode;
  bool bg3priority;
  bool evenFrame;
  bool pseudoHires;
  bool overscan;
  bool frameOverscan;
  bool interlace;
  bool frameInterlace;
  bool directColor;
  uint16_t hCount;
  uint16_t vCount;
  bool hCountSecond;
  bool vCountSecond;
  bool countersLatched;
  uint8_t ppu1openBus;
  uint8_t ppu2openBus;
  // 478 rows of 2048 bytes: the field rendered while evenFrame was true in rows 0-238 (line L
  // in row L - 1), the other field in rows 239-477 (line L in row L + 238).
  uint8_t pixelBuffer[478 * 2048];
  uint8_t pixelOutputFormat;
  // True while every pixel's unwritten byte in pixelBuffer is 0 (from the reset until the byte
  // order changes); the output then writes pixels without reading the row first.
  bool keptBytesClear;
  PpuLineCache line;
};

Ppu* ppu_init(Snes* snes);
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_handleState(Ppu* ppu, StateHandler* sh);
// True when every field the ports and the renderer index with or loop over is in its range,
// so a loaded state can be rendered without reading or writing out of bounds.
bool ppu_stateValid(const Ppu* ppu);

bool ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void ppu_handleFrameStart(Ppu* ppu);
// Renders line 1-239 into the current field of pixelBuffer; other lines are ignored.
void ppu_runLine(Ppu* ppu, int line);

uint8_t ppu_read(Ppu* ppu, uint8_t adr);
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val);

void ppu_setPixelOutputFormat(Ppu* ppu, int pixelOutputFormat);
// Copies the current frame into a 512x480 picture of 4-byte pixels (2048-byte rows).
void ppu_putPixels(Ppu* ppu, uint8_t* pixels);
