// Shared pieces of the bank-$84 object script tests: a driver in bank $88 (D = 0 as the
// process block, data bank $7E), stand-ins behind a JML at each service, and a run that
// checks the pages $84:A800-$84:C7FF ran translated and that no entry of them is off.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace os {

constexpr uint32_t kPagesLo = 0x84a800, kPagesHi = 0x84c7ff;
// The driver block's software stack (proc_dp_stack): the game's code pushes below it, into
// low RAM above the sound cells that no routine of these pages uses.
constexpr uint16_t kSoftStack = 0x1e00;

// LDA abs and log it.
inline void logWord(Asm& a, uint16_t adr) {
  a.ldaAbs(adr);
  gm_logAUsingY(a);
}

// The shared run with the stand-in bodies in the stand-in area (at() gives a service its body),
// no routine `log` and no data-bank prologue.
struct ScriptRun : GameRun {
  ScriptRun() : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}) {
    claim(gm::kResumeCell);
    gm_set(a, 0x003a, kSoftStack);  // proc_dp_stack of the driver's block
  }
  // Assembles driver and stand-ins, runs both machines to the driver's STP (the test then
  // checks the ranges it ran with MachinePair::expectTranslated). The patches lie in data
  // and gaps of the pages: none of their entries is off.
  MachinePair& go() { return stopAndRun({}, 2000000, {{kPagesLo, kPagesHi}}); }
};

}  // namespace os
