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

using gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kTick, gm::kScratch;
using gm::kDone;

using Log = std::vector<uint16_t>;

// Appends the stack pointer (A and X changed).
inline void logS(Asm& a) {
  a.op(0x3b).staLong(0x7e0000 | kScratch);  // TSC
  gm_logWord(a, kScratch);
}

// The log against the model's, naming the first word that differs.
inline void expectLog(const Log& got, const Log& want) {
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) k++;
  EXPECT_EQ(got, want) << "first difference at word " << k;
}

inline bool bank87Built() { return rc_banks[0x87] != nullptr; }

// A machine whose driver runs one process P (id given) with passes one tick apart until P
// or a stand-in sets the done word. The test appends P's body to `a` and stand-ins to `s`
// (from $87:A000, a stretch without a chunk, so that the bank's near calls and word
// pointers reach them). The shared run with the driver alone: no `out`, no data-bank
// prologue.
struct Machine : GameRun {
  explicit Machine(uint16_t id = 0x0011) : GameRun({.stubs = 0x87a000, .out = Out::kNone, .bank7e = false}) {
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
  // The routine at `routine` continues in a stand-in (JML), which must end itself.
  template <class F>
  void stub(uint32_t routine, F body) {
    body(at(routine));
  }
  // Stand-ins that log tag and registers, then return by RTL or far-return.
  void rtl(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    stub(routine, [=](Asm& s) { gm_logRegs(s, tag, regs), s.op(gm::RTL); });
  }
  void far(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    stub(routine, [=](Asm& s) { gm_logRegs(s, tag, regs), s.jml(kFarReturn); });
  }
  void done() { gm_done(a); }  // INC done, the process ends
  // The listed entries in [lo, hi] must have run translated.
  KernelPair& go(uint32_t lo, uint32_t hi) {
    build();
    EXPECT_TRUE(m->runTranslated({{lo, hi}}));
    return *m;
  }
};

}  // namespace b87
