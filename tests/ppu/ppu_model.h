// A slow, literal column-by-column model of the line renderer: every column walks the row's
// slot list and fetches each layer's pixel on its own. The real renderer builds per-line layer
// caches instead; tests compare the two on many random states.
#pragma once

#include <cstdint>

struct Ppu;

struct ModelPixel {
  int layer;  // 0-3 BG1-BG4, 4 OBJ, 5 backdrop, 6 OBJ with a palette 0-3
  int r, g, b;
};

ModelPixel model_getPixel(const Ppu* ppu, int x, int y, bool sub);
bool model_getWindowState(const Ppu* ppu, int layer, int x);

// The 8-bit blue, green, red of the left and then the right pixel of column x, from the state
// as ppu_runLine leaves it (sprite buffers and mode 7 starts of this line filled in).
void model_handlePixel(const Ppu* ppu, int x, int line, uint8_t out[6]);
