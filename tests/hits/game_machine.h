// Helpers of the game-code tests on the whole machine: the area of the stand-ins for the
// services that the pages under test call in banks without listings (stand_ins.h), the
// direct writes of a driver, and the check that the pages under test ran translated.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/hits/stand_ins.h"
#include "tests/kernel/kernel_machine.h"

namespace gm {
constexpr uint32_t kStubs = 0x88fc00;  // stand-in bodies, above the driver and its NMI handler
constexpr uint32_t kDriverEnd = 0x88f800;  // the kernel tests' NMI handler starts here
constexpr uint8_t STP = 0xdb;
}  // namespace gm

// Driver shorthands (16-bit registers, data bank $7E, D = 0).
void gm_set(Asm& a, uint16_t adr, uint16_t value);   // LDA #value, STA adr
void gm_save(Asm& a, uint16_t from, uint16_t to);    // LDA from, STA to
void gm_saveCarry(Asm& a, uint16_t to);              // LDA #0, ROL A, STA to: the carry
void gm_word(std::vector<uint8_t>& image, uint32_t adr, uint16_t value);  // a ROM word

// Entries of the given ROM ranges that ran interpreted on the translated machine.
std::vector<std::string> gm_interpretedIn(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
// True when the build translated the game banks.
bool gm_gameBanksBuilt();
