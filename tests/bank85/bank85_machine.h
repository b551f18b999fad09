// The run of the whole-machine tests of the bank $85 game code: stand-ins in bank $85 and
// the check that every listed instruction of the pages ran translated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/gamecode/game_run.h"

namespace b85 {
using gm::kFarCall, gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn;
constexpr uint32_t kStubs = gm::kStubs85.lo;  // stand-ins
using gm::kTick, gm::kDone;
}  // namespace b85

// The shared run with the driver alone: no routine `log`, no data-bank prologue, `s` in bank
// $85 for the stand-ins that near() reaches by JMP from the bank's routines. go() ends the
// driver with STP, runs both machines to it and checks that the pages $85:AC00-$BBFF and
// $85:DC00-$FFFF ran translated.
struct B85Run : GameRun {
  B85Run() : GameRun({.stubs = b85::kStubs, .logRoutine = gm::LogRoutine::kNone, .bank7e = false}) {}
  MachinePair& go() { return stopAndRun({{0x85ac00, 0x85bbff}, {0x85dc00, 0x85ffff}}); }
};
