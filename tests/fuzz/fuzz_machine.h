// The machine the snapshot fuzzer loads images into, and that its seed corpus is taken
// from: a small LoROM image with a busy program (picture, DMA, HDMA, NMI, auto-joypad, sound
// port), so that every component has state worth saving.
#pragma once

#include "snes/snes.h"
#include "tools/romkit/romkit.h"

inline Snes* fuzzMachine() {
  static const std::vector<uint8_t> image = romkit_bytes(romkit_busyLoop(romLoRom));
  Snes* snes = snes_init();
  if (snes && !snes_loadRom(snes, image.data(), static_cast<int>(image.size()))) {
    snes_free(snes);
    return nullptr;
  }
  return snes;
}
