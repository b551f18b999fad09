// The system-code tests' machine: the shared game-code run (tests/gamecode/game_run.h) with
// the routine `log` at the start of the stand-ins and data bank $7E for the driver.
#pragma once

#include <cstdint>

#include "tests/gamecode/game_run.h"

// keepFlags: `log` keeps the flags as well.
struct SysRun : GameRun {
  explicit SysRun(bool keepFlags = false) : GameRun({.logRoutine = keepFlags ? LogRoutine::kKeepFlags : LogRoutine::kPlain}) {}
};
