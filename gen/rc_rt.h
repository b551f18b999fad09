// Run-time declarations of the translated code: the chunk type, the bank and page
// tables, the instruction counter, the image guard's data, and the dispatcher with its
// counters and coverage bitmap (rc_dispatch.cpp).
#pragma once

#include <cstdint>

struct Cpu;
struct Snes;

// One chunk per translated 1 KiB ROM page. False: no entry for the current pc and
// mode, nothing done. True: one or more instructions executed.
typedef bool (*RcChunkFn)(Cpu* cpu);

// Translated instructions executed (an MVN or MVP counts once per byte moved).
extern uint64_t rc_icount;

// Indexed by the program bank: the bank's page table (64 chunks, by pc >> 10) or null.
// The banks with a table are those of gen/release_pages.txt.
extern const RcChunkFn* const rc_banks[256];

// Translated (instruction, mode) entries in all chunks.
extern const int rc_insn_count;

// Image guard. For every entry (rc_insn_count of them, in bank, pc, mode order) the
// bytes its translation assumed: the opcode and every fixed operand byte, byte i at
// (adr & $FF0000) | ((adr + i) & $FFFF) for each bit i of mask.
struct RcGuardEntry {
  uint32_t adr;  // 24-bit address of the opcode
  uint8_t mode;
  uint8_t mask;
  uint8_t bytes[4];
};
extern const RcGuardEntry rc_guard[];
// Non-zero: the entry is disabled and behaves as absent (set by the guard check).
extern uint8_t rc_disabled[];

// ---------------------------------------------------------------------------
// Dispatcher (rc_dispatch.cpp)

// Instructions the hook left to the interpreter, at ROM and at other addresses.
extern uint64_t g_missRom;
extern uint64_t g_missRam;
// Coverage bits set so far.
extern uint64_t g_covNew;
// covSize bytes, one per 24-bit address; bit e * 4 + xf * 2 + mf is set once an instruction
// was interpreted there in that mode. Null until covAlloc.
extern uint8_t* g_cov;
constexpr uint32_t covSize = 1u << 24;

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

// Image guard: compares the bytes every entry's translation assumed with the cartridge
// and disables the entries that differ (they then run interpreted). Returns how many.
typedef uint8_t (*GuardRead)(void* ctx, uint32_t adr);
int guardApply(const RcGuardEntry* guard, uint8_t* disabled, int count, GuardRead read, void* ctx);
// guardApply over every entry of rc_guard, read through the machine's timeless read.
int guardApplyCart(Snes* snes);
