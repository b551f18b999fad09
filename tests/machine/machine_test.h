// Shared fixture of the machine tests: machines built from romkit images.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "tools/romkit/romkit.h"

struct SnesDeleter {
  void operator()(Snes* snes) const { snes_free(snes); }
};
using Machine = std::unique_ptr<Snes, SnesDeleter>;

// A finished image whose reset code at $00:8000 is `code` (by default a branch to itself).
inline RomImage codeImage(std::initializer_list<uint8_t> code = {0x80, 0xFE}, RomSpec spec = {}) {
  RomImage rom = romkit_create(spec);
  romkit_setVector(rom, romVectorReset, 0x8000);
  romkit_put(rom, 0x008000, code);
  romkit_finish(rom);
  return rom;
}

inline Machine loadMachine(const std::vector<uint8_t>& file) {
  Machine snes(snes_init());
  EXPECT_TRUE(snes_loadRom(snes.get(), file.data(), static_cast<int>(file.size())));
  return snes;
}

inline Machine loadMachine(const RomImage& rom) { return loadMachine(romkit_bytes(rom)); }

// A loaded machine that is never stepped by its processor: tests drive time and the bus
// directly. The audio unit owes nothing for a long while, so its ports are plain storage.
inline Machine quietMachine(RomSpec spec = {}) {
  Machine snes = loadMachine(codeImage({0x80, 0xFE}, spec));
  snes_setApuDebt(snes.get(), -1e9);
  return snes;
}

inline std::vector<uint8_t> saveState(Snes* snes) {
  std::vector<uint8_t> image(snes_saveState(snes, nullptr));
  snes_saveState(snes, image.data());
  return image;
}

// Runs whole steps until `done` holds, at most `limit` master cycles; false on the limit.
template <typename Pred>
bool runUntil(Snes* snes, Pred done, uint64_t limit = 2000000) {
  const uint64_t end = snes->cycles + limit;
  while (!done()) {
    if (snes->cycles >= end) return false;
    snes_runCycles(snes, 2);
  }
  return true;
}
