// The machine of the bank $87 tests: a driver that runs one process in the kernel with
// passes one tick apart, stand-ins assembled where no chunk lies, and logging helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace b87 {

using gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kTick;
using gm::kDone;

using Log = std::vector<uint16_t>;

// Appends the stack pointer (A and X changed).
inline void logS(Asm& a) {
  a.op(0x3b);  // TSC
  gm_logAUsingScratch(a);
}

// The log against the model's, naming the first word that differs.
inline void expectLog(const Log& got, const Log& want) {
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) k++;
  EXPECT_EQ(got, want) << "first difference at word " << k;
}

// A machine whose driver runs one process P (id given) with passes one tick apart until P
// or a stand-in sets the done word. The test appends P's body to `a` and stand-ins to `s`
// (in bank $87's stand-in area, so that the bank's near calls and word pointers reach
// them). The shared run with the driver alone: no routine `log`, no data-bank prologue.
struct Machine : GameRun {
  explicit Machine(uint16_t id = 0x0011)
      : GameRun({.stubs = gm::kStubs87.lo, .logRoutine = LogRoutine::kNone, .bank7e = false}) {
    gm_kernelImmediates(image);
    gm_kernelStart(a);
    gm_spawn(a, id, "P");
    gm_passesUntilDone(a);
    a.label("P");
  }
  // Code assembled among the stand-ins; returns its address.
  template <class F>
  uint32_t code(F body) {
    uint32_t at = s.pc;
    body(s);
    return at;
  }
  // Stand-ins that log tag and registers, then return by RTL or far-return.
  void rtl(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    standIn(routine, [=](Asm& s) { gm_logRegs(s, tag, regs), s.op(gm::RTL); });
  }
  void far(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    standIn(routine, [=](Asm& s) { gm_logRegs(s, tag, regs), s.jml(kFarReturn); });
  }
  void done() { gm_done(a); }  // INC done, the process ends
  // The listed entries in [lo, hi] must have run translated.
  MachinePair& go(uint32_t lo, uint32_t hi) { return run({{lo, hi}}); }
};

}  // namespace b87
