// Where the game-code tests put things on the whole machine, and the kernel's entries and
// words they call and set: every address the harness and the tests share.
#pragma once

#include <cstdint>

namespace gm {
// Opcodes the drivers and stand-ins end with.
constexpr uint8_t STP = 0xdb, RTL = 0x6b, RTS = 0x60;

// Bank $88 above the translated pages: stand-ins $D000-$DFFF, the driver from $E000 (below
// $F800 when the run has an NMI handler), the NMI handler behind the translated NMI entry
// from $F800. No chunk covers any of them. The one other place for stand-ins is a stretch
// without a chunk in the bank of code that reaches them by a 16-bit address: $87:A000 for
// bank $87's near calls and word pointers, $85:D400 for bank $85's JMPs, $81:F000 for the
// landings of bank $81's jumps.
constexpr uint32_t kStubs = 0x88d000;
constexpr uint32_t kDriver = 0x88e000;
constexpr uint32_t kNmi = 0x88f800;
constexpr uint32_t kDriverEnd = kNmi;
constexpr uint32_t kReset = 0x80bc00;  // gm_listedBoot's reset path: a page without a chunk

// The log: a byte count, then the words. Bank $7F above the buffers the code under test
// writes (in bank $7E, object arrays start at $300C).
constexpr uint32_t kLog = 0x7fc000;
// Work RAM of bank $7E the harness keeps for itself.
constexpr uint16_t kSortCalls = 0x3100;  // counted by the stand-in for the sort step (gm_image)
constexpr uint16_t kScratch = 0x33f0;    // three words of the logging helpers
constexpr uint16_t kDone = 0x33f8;       // the process runs' done word: the driver stops once set

// The kernel (bank $88) as gm_kernelImmediates sets it up: the root block $1800, 20 blocks of
// $100 from $0100 (the first spawn gets $0100).
constexpr uint32_t kPass = 0x88c62d, kSleep = 0x88c637, kExit = 0x88c66c, kPoolInit = 0x88c691,
                   kSpawn = 0x88c6e7, kKill = 0x88c733, kFind = 0x88c783, kFarCall = 0x88c7b6,
                   kFarReturn = 0x88c7cc, kBootHwInit = 0x88c7e4;
constexpr uint16_t kRoot = 0x1800, kTick = 0x1a0e, kFreeList = 0x2484;
}  // namespace gm
