// The skeleton cartridge image that the generator assembles from the listings, and the
// list of translated entries with the bytes each translation assumed. For tests and
// test-image tools: library vxskel (skel_program) and the file skeleton.sfc in the build
// tree (VX_SKELETON_IMAGE).
#pragma once

#include <cstdint>

#include "gen/rc_rt.h"

// How execution continues after an entry's instruction.
enum SkelFlow : uint8_t {
  skelNext,    // the next instruction
  skelBranch,  // conditional branch: the target or the next instruction
  skelJump,    // JMP a, BRA, BRL: the target
  skelMove,    // MVN, MVP: the instruction again or the next one
  skelCall,    // JSR, JSL, JSR (a,X): leaves; returns to the next instruction
  skelLeave,   // returns, long and indirect jumps, BRK, COP, STP
};

struct SkelLabel {
  uint32_t adr;      // 24-bit address of the opcode
  uint8_t mode;      // xf * 2 + mf
  uint8_t nextMode;  // mode the translation continues in after the instruction
  uint8_t len;       // instruction length in this mode
  uint8_t fixed;     // bit i: byte i (0 = opcode) is a constant of the translation
  uint8_t bytes[4];  // the instruction's bytes in the skeleton image
  uint8_t flow;      // SkelFlow
  int32_t guard;     // index into rc_guard / rc_disabled; -1 when its bank is not built
};

// A run of image bytes that the listings, the vectors or the header pin down.
struct SkelRange {
  uint32_t offset;  // in the image
  uint32_t length;
};

struct SkelProgram {
  const uint8_t* image;  // LoROM image with a valid header
  uint32_t imageSize;
  const SkelLabel* labels;  // every entry of the listings, in bank, pc, mode order
  int labelCount;
  const SkelRange* used;
  int usedCount;
  const RcChunkFn* const* banks;  // the page tables the entries are reached through
  const RcGuardEntry* guard;
  uint8_t* disabled;
  int guardCount;
};

// The program of the listings in the tree.
const SkelProgram* skel_program();
// Image offset of a 24-bit ROM address (LoROM), -1 when it is not cartridge ROM.
int32_t skel_romOffset(uint32_t adr);
