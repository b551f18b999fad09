// Procedural picture-unit scenes for looking at the renderer (ppuscenes) and timing it
// (bench/ppu). Each scene programs registers, VRAM, CGRAM and OAM directly; some also change
// registers between lines, as a game's HDMA would.
#pragma once

#include <cstdint>

struct Ppu;
struct Snes;

struct PpuScene {
  const char* name;
  const char* description;
  void (*setup)(Ppu* ppu);
  void (*beforeLine)(Ppu* ppu, int line);  // may be null
};

extern const PpuScene kPpuScenes[];
extern const int kPpuSceneCount;
const PpuScene* ppuScene_find(const char* name);

// A zeroed machine record with a reset picture unit; free with ppuScene_freeMachine.
Snes* ppuScene_newMachine();
void ppuScene_freeMachine(Snes* snes);

// One 224-line frame through the frame hooks, as the machine drives them.
void ppuScene_renderFrame(Ppu* ppu, const PpuScene& scene);

// Writes the visible rows 16-463 of a 512x480 BGRX host picture as a 24-bit BMP.
bool ppuScene_writeBmp(const char* path, const uint8_t* host);
