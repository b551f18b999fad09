// Run-time declarations of the translated code: the chunk type, the bank and page
// tables, the instruction counter and the image guard's data.
#pragma once

#include <cstdint>

struct Cpu;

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
