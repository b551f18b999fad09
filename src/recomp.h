// Host side of the translated code: the execution hooks, the interpreted-instruction
// counters, the coverage bitmap and coverage files, and the image guard.
#pragma once

#include <cstdint>

#include "gen/rc_rt.h"

struct Cpu;
struct Snes;

// Instructions the hook left to the interpreter, at ROM and at other addresses.
extern uint64_t g_missRom;
extern uint64_t g_missRam;
// Coverage bits set so far.
extern uint64_t g_covNew;
// 16 MiB, one byte per 24-bit address; bit e * 4 + xf * 2 + mf is set once an instruction
// was interpreted there in that mode. Null until covAlloc.
extern uint8_t* g_cov;

// Allocates the zero-filled bitmap (once); false when the memory is not available.
bool covAlloc();

// Cartridge ROM as the coverage counts it: not work RAM, not the low halves of banks
// $00-$3F and $80-$BF.
static inline bool isRomAddress(uint8_t k, uint16_t pc) {
  return k != 0x7e && k != 0x7f && ((k >= 0x40 && k <= 0x7d) || pc >= 0x8000 || k >= 0xc0);
}

// The dispatcher of translated play: runs the chunk of k:pc; when there is none, or it has
// no entry, counts and marks the instruction and lets the interpreter run it.
bool hookRecomp(Cpu* cpu);
// hookRecomp's step over a given bank table (benchmarks compare programs with it).
bool hookDispatch(const RcChunkFn* const* banks, Cpu* cpu);
// The hook of interpreted runs: only marks coverage.
bool hookTrace(Cpu* cpu);
void covMark(Cpu* cpu);
// Writes one "%06x %d" line per set bit; does nothing at all while g_covNew is 0.
void covWrite(const char* path);

// Image guard: compares the bytes every entry's translation assumed with the cartridge
// and disables the entries that differ (they then run interpreted). Returns how many.
typedef uint8_t (*GuardRead)(void* ctx, uint32_t adr);
int guardApply(const RcGuardEntry* guard, uint8_t* disabled, int count, GuardRead read, void* ctx);
// The check the shell runs after building the machine: every entry of rc_guard, read
// through the machine's timeless read; prints one line (once) when any differ.
int guardCheck(Snes* snes);
