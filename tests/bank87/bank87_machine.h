// The machine of the bank $87 tests: a driver that runs one process in the kernel with
// passes one tick apart, stand-ins assembled where no chunk lies, and logging helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"
#include "tools/vxgen/skeleton.h"

namespace b87 {

using gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kTick, gm::kScratch;
using gm::kDone;

using Log = std::vector<uint16_t>;

// Appends the word at $7E:adr to the log (A and X changed).
inline void logWord(Asm& a, uint16_t adr) { gm_logWord(a, adr); }

// Appends tag and then those of A, X and Y that `regs` names ("A", "AX", "XYA", ...);
// keeps A, X and Y.
inline void logRegs(Asm& a, uint16_t tag, const std::string& regs = "") {
  a.staLong(0x7e0000 | kScratch);
  a.op(0x8a).staLong(0x7e0000 | (kScratch + 2));  // TXA
  a.op(0x98).staLong(0x7e0000 | (kScratch + 4));  // TYA
  a.log(tag);
  for (char r : regs) logWord(a, kScratch + (r == 'A' ? 0 : r == 'X' ? 2 : 4));
  a.op24(0xaf, 0x7e0000 | (kScratch + 2)).op(0xaa);  // X back
  a.op24(0xaf, 0x7e0000 | kScratch);                 // A back
}

// Appends the direct-page word d (A and X changed).
inline void logDp(Asm& a, uint8_t d) {
  a.ldaDp(d).staLong(0x7e0000 | kScratch);
  logWord(a, kScratch);
}

// Appends the stack pointer (A and X changed).
inline void logS(Asm& a) {
  a.op(0x3b).staLong(0x7e0000 | kScratch);  // TSC
  logWord(a, kScratch);
}

inline void sleep(Asm& a, uint16_t frames) { a.lda(frames).jsl(kSleep); }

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
    a.lda(0x1800).op(0x5b);  // TCD
    a.jsl(kPoolInit);
    a.lda(0x0100).staAbs(kTick);
    a.stzAbs(kDone);
    a.ldy(id).ldaAdr("P").ldx(0x0088).jsl(kSpawn);
    a.label("loop");
    a.ldaAbs(kTick).op(0x1a).staAbs(kTick);  // INC A
    a.jsl(kPass);
    a.ldaAbs(kDone).branch(0xf0, "loop");    // BEQ
    a.op(gm::STP);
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
    stub(routine, [=](Asm& s) { logRegs(s, tag, regs), s.op(gm::RTL); });
  }
  void far(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    stub(routine, [=](Asm& s) { logRegs(s, tag, regs), s.jml(kFarReturn); });
  }
  void done() { gm_done(a); }  // INC done, the process ends
  // The listed entries in [lo, hi] must have run translated.
  KernelPair& go(uint32_t lo, uint32_t hi) {
    build();
    EXPECT_TRUE(m->run());
    if (bank87Built()) {
      EXPECT_GT(m->translated, 0u);
      EXPECT_EQ(gm_interpretedIn({{lo, hi}}), std::vector<std::string>{});
    }
    return *m;
  }
};

}  // namespace b87
