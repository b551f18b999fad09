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
constexpr uint16_t kResume = 0x1c00;  // long address the stand-ins return through (bank 0)
constexpr uint16_t kSoftStack = 0x1e00;

// LDA abs and log it.
inline void logWord(Asm& a, uint16_t adr) {
  a.ldaAbs(adr);
  gm_logAUsingY(a);
}

// Sets the continuation that the stand-ins return through to the driver's label.
inline void resumeAt(Asm& a, const std::string& label) {
  a.ldaAdr(label).staAbs(kResume).lda(0x0088).staAbs(kResume + 2);
}

// The stand-in's way back to the driver: JML [kResume].
inline void backToDriver(Asm& a) { a.op24(0xdc, kResume); }

// The shared run with the stand-in bodies in the stand-in area (at() gives a service its body),
// no `out` and no data-bank prologue.
struct ScriptRun : GameRun {
  ScriptRun() : GameRun({.out = Out::kNone, .bank7e = false}) {
    gm_set(a, 0x003a, kSoftStack);  // proc_dp_stack of the driver's block
  }
  // Assembles driver and stand-ins, runs both machines to the driver's STP (the test then
  // checks the ranges it ran with KernelPair::expectTranslated).
  KernelPair& go() {
    stopAndRun({});
    // The patches lie in data and gaps of the pages: none of their entries is off.
    gm_expectNoneDisabled(kPagesLo, kPagesHi + 1);
    return *m;
  }
};

}  // namespace os
