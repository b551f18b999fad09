// Differential check of generated chunks against the interpreter: for every entry of a
// program, random processor states and memory, one chunk call against interpretation of
// the same instructions, comparing every bus cycle (kind, address, value, order and, in
// the poll-visible trials, where each interrupt poll fell), the final processor state, the
// memory written, and that the chunk stopped exactly where the translation contract says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "tools/vxgen/skeleton.h"

struct DiffAccess {
  uint8_t kind;  // 0 read, 1 write, 2 idle
  uint8_t val;
  uint8_t poll;  // poll-visible trials: an interrupt poll happened since the last access
  uint32_t adr;
  bool operator==(const DiffAccess& o) const {
    return kind == o.kind && val == o.val && poll == o.poll && adr == o.adr;
  }
};

// The bus of the check: a machine record first (chunks read inVblank and frames through
// cpu->mem), memory that is random by address, cartridge ROM read-only with the program's
// fixed bytes in place, a log, and events raised at chosen accesses.
struct DiffBus {
  Snes snes;
  Cpu* cpu;
  std::vector<uint8_t> fixedByte;  // per image offset: 1 = a constant of some translation
  const uint8_t* image;
  uint64_t seed;
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  std::vector<DiffAccess> log;
  bool logging = true;
  uint32_t n = 0;        // accesses so far
  uint32_t eventAt = 0;  // 0: none
  int event = 0;         // 1 v-blank toggles, 2 frame counter steps, 3 NMI, 4 IRQ line
  uint32_t capAt = 0;    // the frame counter steps here (bounds a run); 0: none
  bool pollLog = false;  // log and clear intWanted at every access
};

DiffBus* diffbus_init(const SkelProgram* prog);
void diffbus_free(DiffBus* bus);
// Clears log, writes and counters; sets the memory seed and the events.
void diffbus_reset(DiffBus* bus, uint64_t seed);

struct DiffOptions {
  int trials = 3;        // random trials per entry (VX_DIFF_TRIALS overrides)
  uint64_t seed = 1;
  bool forcedExits = true;
  bool missingKeys = true;  // every key of a page without an entry returns false untouched
  int maxFailures = 20;
};

struct DiffResult {
  int labels = 0;
  int runs = 0;
  uint64_t instructions = 0;
  int failures = 0;
  std::vector<std::string> messages;
};

DiffResult diffProgram(const SkelProgram* prog, const DiffOptions& o);
