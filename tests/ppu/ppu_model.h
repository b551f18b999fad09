// A slow, literal column-by-column model of the line renderer, written from the console's
// behaviour rather than from the renderer: the line's sprites are drawn pixel by pixel from
// OAM, and every column walks the row's slot list and fetches each layer's pixel on its own.
// The real renderer builds per-line layer caches instead; tests compare the two on many states.
#pragma once

#include <cstdint>

struct Ppu;

struct ModelLine {
  uint8_t pixels[256][6];  // 8-bit blue, green, red of the left and then the right half of each column
  bool rangeOver;          // more than 32 sprites in range on this line
  bool timeOver;           // more than 34 slivers wanted on this line
};

// Line `line` from the state as ppu_runLine leaves it: only its mode 7 starts are read from
// there; OAM, VRAM and the registers are read as they stand.
void model_renderLine(const Ppu* ppu, int line, ModelLine* out);
