// The dispatcher of translated code: the execution hooks, the interpreted-instruction
// counters, the coverage bitmap and the image guard's byte compare.
#include <cstdlib>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"

uint64_t g_missRom = 0;
uint64_t g_missRam = 0;
uint64_t g_covNew = 0;
uint8_t* g_cov = nullptr;

bool covAlloc() {
  if (!g_cov) g_cov = static_cast<uint8_t*>(calloc(covSize, 1));
  return g_cov != nullptr;
}

void covMark(Cpu* cpu) {
  if (!isRomAddress(cpu->k, cpu->pc)) return;
  uint32_t n = (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc;
  // The eight mode combinations fit one byte: e = 0, xf = 1, mf = 0 selects bit 2, so the mask is
  // 4.
  uint8_t bit = 1 << (cpu->e * 4 + cpu->xf * 2 + cpu->mf);
  if (!(g_cov[n] & bit)) {
    g_cov[n] |= bit;
    g_covNew++;
  }
}

// A true result means a chunk has executed instructions; false means the chunk did nothing and the
// interpreter must run this one. covAlloc must have succeeded first, since a miss at a ROM address
// writes to g_cov.
bool hookDispatch(const RcChunkFn* const* banks, Cpu* cpu) {
  const RcChunkFn* t = banks[cpu->k];
  if (t) {
    RcChunkFn f = t[cpu->pc >> 10];
    if (f && f(cpu)) return true;
  }
  if (isRomAddress(cpu->k, cpu->pc)) g_missRom++;
  else g_missRam++;
  covMark(cpu);
  return false;
}

bool hookRecomp(Cpu* cpu) { return hookDispatch(rc_banks, cpu); }

bool hookTrace(Cpu* cpu) {
  covMark(cpu);
  return false;
}

int guardApply(const RcGuardEntry* guard, uint8_t* disabled, int count, GuardRead read, void* ctx) {
  int off = 0;
  for (int i = 0; i < count; i++) {
    const RcGuardEntry& g = guard[i];
    bool differs = false;
    for (int b = 0; b < 4; b++)
      if (g.mask & (1 << b)) {
        // The offset wraps inside the bank: byte 1 of an entry at $01FFFF is read at $010000.
        uint32_t adr = (g.adr & 0xff0000) | ((g.adr + b) & 0xffff);
        if (read(ctx, adr) != g.bytes[b]) differs = true;
      }
    // Written for matching entries too, so a repeated check clears marks left by an earlier one.
    disabled[i] = differs;
    off += differs;
  }
  return off;
}

static uint8_t guardRead(void* ctx, uint32_t adr) { return snes_rread(static_cast<Snes*>(ctx), adr); }

int guardApplyCart(Snes* snes) { return guardApply(rc_guard, rc_disabled, rc_insn_count, guardRead, snes); }
