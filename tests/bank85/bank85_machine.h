// Helpers for the whole-machine tests of the bank $85 game code: the run with its stand-ins
// in bank $85, logging of registers and direct-page words, and the check that every listed
// instruction of the pages ran translated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace b85 {
using gm::kFarCall, gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn;
constexpr uint32_t kStubs = 0x85d400;  // stand-ins: a page of bank $85 without a chunk
using gm::kTick, gm::kScratch, gm::kDone;
}  // namespace b85

// Appends the word at $7E:adr to the log (A and X changed).
inline void logWord(Asm& a, uint16_t adr) { gm_logWord(a, adr); }
// Appends tag, then A and X as they are; keeps A and X.
void logAX(Asm& a, uint16_t tag);
// Appends the direct-page word d (A and X changed).
void logDp(Asm& a, uint8_t d);
// The listed entries of the pages $85:AC00-$BBFF and $85:DC00-$FFFF that ran interpreted
// on the translated machine.
std::vector<std::string> interpreted85();
// True when the build translated bank $85.
bool bank85Built();

// The shared run with the driver alone: no `out`, no data-bank prologue, `s` in bank $85 for
// the stand-ins that near() reaches by JMP from the bank's routines. go() runs both machines
// to the driver's STP and checks that the pages ran translated.
struct B85Run : GameRun {
  B85Run() : GameRun({.stubs = b85::kStubs, .out = gm::Out::kNone, .bank7e = false}) {}
  KernelPair& go();
};
