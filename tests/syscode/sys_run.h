// The system-code tests' machine: the shared game-code run (tests/gamecode/game_run.h) with
// `out` in the stand-in area at $88:D000 and data bank $7E for the driver.
#pragma once

#include <cstdint>

#include "tests/gamecode/game_run.h"

// keepFlags: `out` keeps the flags as well.
struct SysRun : GameRun {
  explicit SysRun(bool keepFlags = false) : GameRun({.out = keepFlags ? Out::kKeepFlags : Out::kPlain}) {}
};
