// The audio unit alone, as the audio tools and benchmarks drive it: a bare unit on a zeroed
// machine record, a looping sine sample, and an SPC700 program that first writes a table of
// DSP registers through $F2/$F3, as a sound driver would.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/spc.h"

constexpr uint16_t apuProgramAdr = 0x0400;  // the program
constexpr uint16_t apuTableAdr = 0x0500;    // its DSP register and value pairs
constexpr uint16_t apuDirAdr = 0x0600;      // sample directory
constexpr uint16_t apuSampleAdr = 0x1000;   // sample 0

// A reset unit on a zeroed machine record of its own.
inline Apu* apuAlone_init() {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  Apu* apu = apu_init(snes);
  snes->apu = apu;
  apu_reset(apu);
  return apu;
}

inline void apuAlone_free(Apu* apu) {
  Snes* snes = apu->snes;
  apu_free(apu);
  std::free(snes);
}

// Sample 0: two 9-byte blocks of filter 0 with the given shift holding one period of a sine
// with amplitude 7, the second block ending and looping.
inline void apuAlone_putSine(uint8_t* ram, int shift) {
  auto nibble = [](int k) { return static_cast<uint8_t>(std::lround(7 * std::sin(2 * std::numbers::pi * k / 32)) & 15); };
  for (int b = 0; b < 2; b++) {
    uint8_t* block = ram + apuSampleAdr + 9 * b;
    block[0] = static_cast<uint8_t>(shift << 4 | (b == 0 ? 0 : 3));
    for (int k = 0; k < 8; k++) block[1 + k] = nibble(16 * b + 2 * k) << 4 | nibble(16 * b + 2 * k + 1);
  }
  ram[apuDirAdr + 0] = ram[apuDirAdr + 2] = apuSampleAdr & 0xff;
  ram[apuDirAdr + 1] = ram[apuDirAdr + 3] = apuSampleAdr >> 8;
}

// Starts the processor on a program that writes the (register, value) pairs in order and
// then runs `then`, which follows the loop in memory.
inline void apuAlone_start(Apu* apu, const uint8_t* pairs, int pairBytes, std::initializer_list<uint8_t> then) {
  std::memcpy(apu->ram + apuTableAdr, pairs, pairBytes);
  const uint8_t table[2] = {apuTableAdr & 0xff, apuTableAdr >> 8};
  std::vector<uint8_t> program = {
      0xcd, 0x00,                       // MOV X,#0
      0xf5, table[0], table[1],         // loop: MOV A,!table+X
      0xc4, 0xf2,                       // MOV $F2,A
      0x3d,                             // INC X
      0xf5, table[0], table[1],         // MOV A,!table+X
      0xc4, 0xf3,                       // MOV $F3,A
      0x3d,                             // INC X
      0xc8, static_cast<uint8_t>(pairBytes),  // CMP X,#size
      0xd0, 0xf0,                       // BNE loop
  };
  program.insert(program.end(), then);
  std::memcpy(apu->ram + apuProgramAdr, program.data(), program.size());
  apu_runCycles(apu, 1);  // the reset sequence
  apu->spc->pc = apuProgramAdr;
}
