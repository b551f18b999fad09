// Translated against interpreted on the whole machine: two machines on one image, one run
// through a dispatcher hook, the other interpreted, kept in step instruction by instruction.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/recomp.h"

// The image guard's read: the machine's timeless read.
inline uint8_t lockstep_read(void* ctx, uint32_t adr) { return snes_rread(static_cast<Snes*>(ctx), adr); }

inline Snes* lockstep_machine(const std::vector<uint8_t>& image) {
  Snes* s = snes_init();
  testing::internal::CaptureStdout();  // the load's report lines
  EXPECT_TRUE(snes_loadRom(s, image.data(), (int)image.size()));
  testing::internal::GetCapturedStdout();
  return s;
}

inline std::vector<uint8_t> lockstep_snapshot(Snes* s) {
  std::vector<uint8_t> v(snes_saveState(s, nullptr));
  snes_saveState(s, v.data());
  return v;
}

// The translated machine *t and the interpreted *i on image, with the build's guard applied
// to t's cartridge.
inline void lockstep_start(const std::vector<uint8_t>& image, Snes** t, Snes** i) {
  *t = lockstep_machine(image);
  *i = lockstep_machine(image);
  guardApply(rc_guard, rc_disabled, rc_insn_count, lockstep_read, *t);
}

inline void lockstep_end(Snes* t, Snes* i) {
  if (t) snes_free(t);
  if (i) snes_free(i);
  memset(rc_disabled, 0, rc_insn_count);
}

// One processor step of t under hook, then as many instructions of i (under iHook, which
// only observes); returns the instructions the step executed (0: a reset, interrupt, stop
// or wait step).
inline int lockstep_step(Snes* t, Snes* i, CpuExecHook hook, CpuExecHook iHook = nullptr) {
  Cpu* c = t->cpu;
  bool special = c->resetWanted || c->stopped || c->waiting || c->intWanted;
  uint64_t before = rc_icount + g_missRom + g_missRam;
  cpu_execHook = hook;
  snes_runCpuCycle(t);
  cpu_execHook = nullptr;
  int n = special ? 0 : (int)(rc_icount + g_missRom + g_missRam - before);
  cpu_execHook = iHook;
  for (int k = 0; k < std::max(n, 1); k++) snes_runCpuCycle(i);
  cpu_execHook = nullptr;
  return n;
}
