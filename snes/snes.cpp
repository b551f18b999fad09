#include "snes/snes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/statehandler.h"

// Audio cycles owed per step of two master cycles: 1,025,280 audio cycles per second.
static const double apuCyclesPerStepNtsc = 0.09547580964504865;  // 2 * 1025280 / 21477272.7
static const double apuCyclesPerStepPal = 0.09635469896909832;   // 2 * 1025280 / 21281370

static const uint16_t lineCycles = 1364;
static const uint16_t refreshPoint = 536;  // memory refresh: 40 master cycles
static const uint16_t autoJoyCycles = 4224;

Snes* snes_init() {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  snes->cpu = cpu_init(snes, snes_cpuRead, snes_cpuWrite, snes_cpuIdle);
  snes->apu = apu_init(snes);
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init(snes);
  snes->cart = cart_init(snes);
  snes->input1 = input_init(snes);
  snes->input2 = input_init(snes);
  snes->palTiming = false;
  return snes;
}

void snes_free(Snes* snes) {
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  input_free(snes->input1);
  input_free(snes->input2);
  std::free(snes);
}

void snes_reset(Snes* snes, bool hard) {
  cpu_reset(snes->cpu, hard);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  input_reset(snes->input1);
  input_reset(snes->input2);
  cart_reset(snes->cart);
  if (hard) std::memset(snes->ram, 0, sizeof(snes->ram));
  snes->ramAdr = 0;
  snes->hPos = 0;
  snes->vPos = 0;
  snes->frames = 0;
  snes->cycles = 0;
  snes->syncCycle = 0;
  snes->apuCatchupCycles = 0.0;
  snes->apuDebtCycles = 0;
  snes->quietLimit = 0;
  snes->hIrqEnabled = snes->vIrqEnabled = snes->nmiEnabled = false;
  snes->hTimer = snes->vTimer = 0x1FF;
  snes->inNmi = snes->irqCondition = snes->inIrq = snes->inVblank = false;
  std::memset(snes->portAutoRead, 0, sizeof(snes->portAutoRead));
  snes->autoJoyRead = false;
  snes->autoJoyTimer = 0;
  snes->ppuLatch = false;
  snes->multiplyA = 0xFF;
  snes->multiplyResult = 0xFE01;
  snes->divideA = 0xFFFF;
  snes->divideResult = 0x0101;
  snes->fastMem = false;
  snes->openBus = 0;
}

double snes_repeatAdd(double sum, double step, uint64_t count) {
  // Inside one binade [2^(e-1), 2^e) of |sum| every value is a multiple of its ulp u, so as
  // long as the exact sum stays in the binade each addition rounds to the same multiple d of u:
  // count additions are sum + count * d, exactly. Near the binade's ends, and from values
  // below a few steps, the additions go one by one.
  if (!std::isfinite(sum)) return sum + step;
  while (count > 0) {
    const double mag = std::fabs(sum);
    if (mag < 4 * step) {
      sum += step;
      count--;
      continue;
    }
    int e;
    std::frexp(mag, &e);
    const double lo = std::ldexp(1.0, e - 1), hi = std::ldexp(1.0, e);
    const double ulp = std::ldexp(1.0, e - 53);
    const double q = step / ulp;  // exact: a power-of-two scaling
    const double whole = std::floor(q);
    double d;
    if (q - whole == 0.5) {
      // A tie: the sum rounds to an even multiple of u, so after one addition the sum is even
      // and every later addition in the binade adds the same even multiple.
      if (std::fmod(sum / ulp, 2.0) != 0.0) {
        sum += step;
        count--;
        continue;
      }
      d = (std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1) * ulp;
    } else {
      d = std::nearbyint(q) * ulp;
    }
    if (d == 0) return sum;  // each addition rounds back to the sum
    // Additions from sum + k * d for k < room keep the exact sum inside the binade (one
    // less than the estimate, against its rounding).
    const double room = sum > 0 ? (hi - sum - step) / d : (-lo - sum - step) / d + 1;
    uint64_t k = room >= 2 ? static_cast<uint64_t>(room) - 1 : 0;
    if (k == 0) {
      sum += step;
      count--;
      continue;
    }
    if (k > count) k = count;
    sum += static_cast<double>(k) * d;
    count -= k;
  }
  return sum;
}

// Adds the steps since the debt was last brought up to date.
static inline void snes_settleApuDebt(Snes* snes) {
  if (snes->cycles < snes->apuDebtCycles) snes->apuDebtCycles = snes->cycles;  // a rewound clock
  const uint64_t steps = (snes->cycles - snes->apuDebtCycles) / 2;
  if (steps == 0) return;
  const double perStep = snes->palTiming ? apuCyclesPerStepPal : apuCyclesPerStepNtsc;
  snes->apuCatchupCycles = snes_repeatAdd(snes->apuCatchupCycles, perStep, steps);
  snes->apuDebtCycles += 2 * steps;
}

double snes_apuDebt(Snes* snes) {
  snes_settleApuDebt(snes);
  return snes->apuCatchupCycles;
}

void snes_setApuDebt(Snes* snes, double debt) {
  snes->apuCatchupCycles = debt;
  snes->apuDebtCycles = snes->cycles;
}

// Pays the audio unit's debt in whole instructions; the fraction and any overrun carry over.
static void snes_catchupApu(Snes* snes) {
  snes_settleApuDebt(snes);
  const int wanted = static_cast<int>(snes->apuCatchupCycles);
  snes->apuCatchupCycles -= apu_runCycles(snes->apu, wanted);
}

static void snes_idleInBulk(Snes* snes);

void snes_runFrame(Snes* snes) {
  Cpu* cpu = snes->cpu;
  const bool bulk = !snes->plainStep;
  while (snes->inVblank) {
    if (bulk && (cpu->waiting | cpu->stopped)) snes_idleInBulk(snes);
    cpu_runOpcode(cpu);
  }
  const uint32_t frames = snes->frames;
  while (!snes->inVblank && snes->frames == frames) {
    if (bulk && (cpu->waiting | cpu->stopped)) snes_idleInBulk(snes);
    cpu_runOpcode(cpu);
  }
  snes_catchupApu(snes);
}

void snes_runCpuCycle(Snes* snes) { cpu_runOpcode(snes->cpu); }

void snes_runSpcCycle(Snes* snes) { apu_runCycles(snes->apu, 1); }

static void snes_doAutoJoypad(Snes* snes) {
  std::memset(snes->portAutoRead, 0, sizeof(snes->portAutoRead));
  snes->autoJoyTimer = autoJoyCycles;
  input_latch(snes->input1, true);
  input_latch(snes->input2, true);
  input_latch(snes->input1, false);
  input_latch(snes->input2, false);
  for (int i = 0; i < 16; i++) {
    const uint8_t val1 = input_read(snes->input1);
    snes->portAutoRead[0] = static_cast<uint16_t>(snes->portAutoRead[0] << 1 | (val1 & 1));
    snes->portAutoRead[2] = static_cast<uint16_t>(snes->portAutoRead[2] << 1 | (val1 >> 1 & 1));
    const uint8_t val2 = input_read(snes->input2);
    snes->portAutoRead[1] = static_cast<uint16_t>(snes->portAutoRead[1] << 1 | (val2 & 1));
    snes->portAutoRead[3] = static_cast<uint16_t>(snes->portAutoRead[3] << 1 | (val2 >> 1 & 1));
  }
}

static void snes_startVblank(Snes* snes) {
  ppu_handleVblank(snes->ppu);
  snes->inVblank = true;
  snes->inNmi = true;
  if (snes->autoJoyRead) snes_doAutoJoypad(snes);
  if (snes->nmiEnabled) cpu_nmi(snes->cpu);
}

// The events of the line start (h = 0), kept out of the step's straight path.
static void snes_lineStart(Snes* snes) {
  if (snes->vPos == 0) {
    snes->inVblank = false;
    snes->inNmi = false;
    ppu_handleFrameStart(snes->ppu);
  } else if (snes->vPos == 225) {
    if (!ppu_checkOverscan(snes->ppu)) snes_startVblank(snes);
  } else if (snes->vPos == 240 && !snes->inVblank) {
    snes_startVblank(snes);
  }
}

static void snes_endLine(Snes* snes) {
  const Ppu* ppu = snes->ppu;
  const uint16_t lastLine = snes->palTiming ? 312 : 262;
  snes->hPos = 0;
  snes->vPos++;
  // Open-ended on purpose: no loaded position can make a frame run for ever.
  if (snes->vPos > lastLine ||
      (snes->vPos == lastLine && !(ppu->frameInterlace && ppu->evenFrame))) {
    snes->frames++;
    snes->vPos = 0;
  }
}

// One step of two master cycles; every comparison uses the position before it advances.
static inline void snes_runCycle(Snes* snes) {
  const uint16_t h = snes->hPos;
  if (snes->plainStep) {
    snes_settleApuDebt(snes);
    snes->apuCatchupCycles += snes->palTiming ? apuCyclesPerStepPal : apuCyclesPerStepNtsc;
    snes->apuDebtCycles += 2;
  }
  snes->cycles += 2;
  // The IRQ is edge-triggered on the condition; only $4211 or disabling the timers release it.
  bool condition = false;
  if (snes->hIrqEnabled || snes->vIrqEnabled) {
    condition = (!snes->vIrqEnabled || snes->vPos == snes->vTimer) &&
                (!snes->hIrqEnabled || h == 4 * snes->hTimer);
  }
  if (condition && !snes->irqCondition) {
    snes->inIrq = true;
    cpu_setIrq(snes->cpu, true);
  }
  snes->irqCondition = condition;
  switch (h) {
    case 0: snes_lineStart(snes); break;
    case 16:
      if (snes->vPos == 0) snes->dma->hdmaInitRequested = true;
      break;
    case 512:
      if (!snes->inVblank && snes->vPos != 0) ppu_runLine(snes->ppu, snes->vPos);
      break;
    case 1104:
      if (!snes->inVblank) snes->dma->hdmaRunRequested = true;
      break;
    default: break;
  }
  if (snes->autoJoyTimer != 0) snes->autoJoyTimer -= 2;
  snes->hPos = h + 2;
  if (snes->hPos < 1360) return;
  if (snes->palTiming) {
    // Line 311 of an odd interlaced frame is four cycles longer.
    const bool longLine = snes->vPos == 311 && snes->ppu->frameInterlace && !snes->ppu->evenFrame;
    if (snes->hPos >= (longLine ? lineCycles + 4 : lineCycles)) snes_endLine(snes);
  } else if (snes->hPos >= lineCycles) {
    snes_endLine(snes);
  } else if (snes->hPos == 1360 && snes->vPos == 240 && !snes->ppu->evenFrame &&
             !snes->ppu->frameInterlace) {
    // Line 240 of an odd non-interlaced frame is four cycles shorter.
    snes_endLine(snes);
  }
}

// The first position from the current one whose step does more than count: a line event
// that has work on this line (h = 0; 16 on line 0; 512 and 1104 outside v-blank), the line's
// end (from 1358), the H-IRQ position, or the current one when its step changes the IRQ
// condition. Every step before it only advances the clocks and the auto-joypad timer.
static inline int snes_quietEnd(const Snes* snes) {
  const int h = snes->hPos;
  // Away from the H-IRQ position the condition is the V-only one.
  const bool condition = snes->vIrqEnabled && !snes->hIrqEnabled && snes->vPos == snes->vTimer;
  if (h == 0 || (h & 1) || condition != snes->irqCondition || snes->plainStep) return h;
  int next;
  if (h <= 16 && snes->vPos == 0) {
    next = 16;
  } else if (snes->inVblank) {
    next = 1358;
  } else if (h <= 512) {
    next = snes->vPos != 0 ? 512 : 1104;
  } else if (h <= 1104) {
    next = 1104;
  } else {
    next = 1358;
  }
  if (h >= next) return h;
  if (snes->hIrqEnabled) {
    const int irqH = 4 * snes->hTimer;
    if (irqH >= h && irqH < next) next = irqH;
  }
  return next;
}

// Advances the clocks over `cycles` master cycles of quiet steps (the audio debt follows
// `cycles`; the IRQ condition stays as it is).
static inline void snes_countCycles(Snes* snes, int cycles) {
  snes->cycles += cycles;
  snes->hPos = static_cast<uint16_t>(snes->hPos + cycles);
  if (snes->autoJoyTimer != 0) [[unlikely]] {
    if (snes->autoJoyTimer & 1) {
      snes->autoJoyTimer = static_cast<uint16_t>(snes->autoJoyTimer - cycles);  // never reaches 0
    } else {
      snes->autoJoyTimer = snes->autoJoyTimer > cycles ? snes->autoJoyTimer - cycles : 0;
    }
  }
}

void snes_runCycles(Snes* snes, int cycles) {
  snes->quietLimit = 0;  // what follows may pass events: the next access sets a new span
  if (snes->hPos < refreshPoint && snes->hPos + cycles >= refreshPoint) cycles += 40;
  cycles &= ~1;
  while (cycles > 0) {
    int quiet = snes_quietEnd(snes) - snes->hPos;
    if (quiet == 0) {
      snes_runCycle(snes);
      cycles -= 2;
      continue;
    }
    if (quiet > cycles) quiet = cycles;
    snes_countCycles(snes, quiet);
    cycles -= quiet;
  }
}

// The quiet span from the current position, for the processor accesses that follow: on this
// line, positions from quietFrom up to quietLimit have quiet steps, the refresh point lies
// outside the span, and no DMA, HDMA or auto-joypad count is running. Set after every access
// on the full path; register writes that move an event or start a transfer clear it.
static inline void snes_setQuietSpan(Snes* snes) {
  const int h = snes->hPos;
  int end = snes_quietEnd(snes);
  if (h < refreshPoint && end >= refreshPoint) end = refreshPoint - 1;
  if (snes->autoJoyTimer != 0 || dma_due(snes->dma)) end = h;
  snes->quietFrom = static_cast<uint16_t>(h);
  snes->quietLimit = static_cast<uint16_t>(end);
  snes->quietLine = snes->vPos;
}

static inline void snes_clearQuietSpan(Snes* snes) { snes->quietLimit = 0; }

// A processor access of `cycles` master cycles inside the quiet span: runs it and returns
// true. Otherwise does nothing.
static inline bool snes_runQuietAccess(Snes* snes, int cycles) {
  const int h = snes->hPos;
  if (h + cycles > snes->quietLimit || h < snes->quietFrom || snes->vPos != snes->quietLine) return false;
  snes->cycles += cycles;
  snes->hPos = static_cast<uint16_t>(h + cycles);
  return true;
}

// A processor that waits (WAI with no interrupt wanted, or STP) spends each cpu_runOpcode on
// one 6-cycle idle. The idles up to the next position with work run here at once, exactly as
// one by one; the caller then runs the next opcode as usual.
static void snes_idleInBulk(Snes* snes) {
  const Cpu* cpu = snes->cpu;
  if (cpu->resetWanted || !(cpu->stopped || (cpu->waiting && !cpu->irqWanted && !cpu->nmiWanted))) {
    return;
  }
  if (dma_due(snes->dma)) return;
  const int start = snes->hPos;
  const int end = snes_quietEnd(snes);
  int h = start;
  // Idles that end before the refresh point, the one that spans it (46 cycles), the rest.
  if (h < refreshPoint - 6) {
    const int before = (refreshPoint - 6 - h + 5) / 6;
    const int fit = (end - h) / 6;
    h += 6 * (fit < before ? fit : before);
    if (fit < before) {
      if (h != start) snes_countCycles(snes, h - start);
      return;
    }
  }
  if (h < refreshPoint) {
    if (h + 46 > end) {
      if (h != start) snes_countCycles(snes, h - start);
      return;
    }
    h += 46;
  }
  h += 6 * ((end - h) / 6);
  if (h != start) snes_countCycles(snes, h - start);
}

void snes_syncCycles(Snes* snes, bool start, int syncCycles) {
  const uint64_t period = static_cast<uint64_t>(syncCycles);
  uint64_t cycles;
  if (start) {
    snes->syncCycle = snes->cycles;
    cycles = period - snes->cycles % period;
  } else {
    cycles = period - (snes->cycles - snes->syncCycle) % period;
  }
  snes_runCycles(snes, static_cast<int>(cycles));
}

void snes_handleState(Snes* snes, StateHandler* sh) {
  if (sh->saving) snes_settleApuDebt(snes);
  sh_handleBools(sh, &snes->palTiming, &snes->hIrqEnabled, &snes->vIrqEnabled, &snes->nmiEnabled,
                 &snes->inNmi, &snes->irqCondition, &snes->inIrq, &snes->inVblank,
                 &snes->autoJoyRead, &snes->ppuLatch, &snes->fastMem, nullptr);
  sh_handleBytes(sh, &snes->multiplyA, &snes->openBus, nullptr);
  sh_handleWords(sh, &snes->hPos, &snes->vPos, &snes->hTimer, &snes->vTimer, &snes->portAutoRead[0],
                 &snes->portAutoRead[1], &snes->portAutoRead[2], &snes->portAutoRead[3],
                 &snes->autoJoyTimer, &snes->multiplyResult, &snes->divideA, &snes->divideResult,
                 nullptr);
  sh_handleInts(sh, &snes->ramAdr, &snes->frames, nullptr);
  sh_handleLongLongs(sh, &snes->cycles, &snes->syncCycle, nullptr);
  sh_handleDoubles(sh, &snes->apuCatchupCycles, nullptr);
  if (!sh->saving) {
    snes->apuDebtCycles = snes->cycles;
    snes->quietLimit = 0;
  }
  sh_handleByteArray(sh, snes->ram, sizeof(snes->ram));
  cpu_handleState(snes->cpu, sh);
  dma_handleState(snes->dma, sh);
  ppu_handleState(snes->ppu, sh);
  apu_handleState(snes->apu, sh);
  input_handleState(snes->input1, sh);
  input_handleState(snes->input2, sh);
  cart_handleState(snes->cart, sh);
}

// The machine's own fields of a loaded snapshot. The positions decide which line the picture
// unit renders and when lines and frames end; the audio debt bounds the next catch-up. The
// processor's record has only registers (any value) and bools, which load as true for any
// non-zero byte, so it needs no check.
bool snes_stateValid(const Snes* snes) {
  if (snes->ramAdr > 0x1FFFF) return false;
  if (snes->hPos & 1) return false;
  const uint16_t lastLine = snes->palTiming ? 312 : 262;
  if (snes->vPos > lastLine) return false;
  if (snes->hPos > 1362) {
    // Only the long line 311 of odd interlaced PAL frames reaches 1364 and 1366.
    const Ppu* ppu = snes->ppu;
    if (!snes->palTiming || snes->vPos != 311 || snes->hPos > 1366 || !ppu->frameInterlace ||
        ppu->evenFrame) {
      return false;
    }
  }
  // Outside v-blank the line is one that can be rendered (at most 239).
  if (!snes->inVblank && (snes->vPos > 240 || (snes->vPos == 240 && snes->hPos != 0))) {
    return false;
  }
  // At most about a second of audio may be owed (a frame's worth is about 17,000 cycles).
  if (!std::isfinite(snes->apuCatchupCycles) || snes->apuCatchupCycles < -256.0 ||
      snes->apuCatchupCycles > 1025280.0) {
    return false;
  }
  return dma_stateValid(snes->dma) && input_stateValid(snes->input1) &&
         input_stateValid(snes->input2) && ppu_stateValid(snes->ppu) && apu_stateValid(snes->apu);
}

// Master cycles of one processor access, by region and the FastROM setting.
static inline int snes_accessTime(const Snes* snes, uint32_t adr) {
  const uint8_t bank = adr >> 16;
  const uint16_t offset = adr & 0xFFFF;
  if ((bank & 0x40) || offset >= 0x8000) return snes->fastMem && bank >= 0x80 ? 6 : 8;
  if (offset >= 0x4000 && offset < 0x4200) return 12;
  if ((offset >= 0x2000 && offset < 0x4000) || (offset >= 0x4200 && offset < 0x6000)) return 6;
  return 8;
}

int snes_getAccessTime(Snes* snes, uint32_t adr) { return snes_accessTime(snes, adr); }

// Access time of a page of the fast path: 8, or 6 for FastROM in the upper banks.
static inline int snes_pageTime(const Snes* snes, uint32_t adr) {
  return adr >= 0x800000 && (adr & 0x408000) && snes->fastMem ? 6 : 8;
}

// The full paths of the three callbacks, out of line so that the fast paths stay short.
[[gnu::noinline]] static uint8_t snes_cpuReadFull(Snes* snes, uint32_t adr) {
  const int cycles = snes_accessTime(snes, adr);
  if (dma_due(snes->dma)) dma_handleDma(snes->dma, cycles);
  snes_runCycles(snes, cycles);
  snes->openBus = snes_rread(snes, adr);
  snes_setQuietSpan(snes);
  return snes->openBus;
}

[[gnu::noinline]] static void snes_cpuWriteFull(Snes* snes, uint32_t adr, uint8_t val) {
  const int cycles = snes_accessTime(snes, adr);
  if (dma_due(snes->dma)) dma_handleDma(snes->dma, cycles);
  snes_runCycles(snes, cycles);
  snes_write(snes, adr, val);
  snes_setQuietSpan(snes);
}

[[gnu::noinline]] static void snes_cpuIdleFull(Snes* snes) {
  if (dma_due(snes->dma)) dma_handleDma(snes->dma, 6);
  snes_runCycles(snes, 6);
  snes_setQuietSpan(snes);
}

uint8_t snes_cpuRead(void* mem, uint32_t adr) {
  Snes* snes = static_cast<Snes*>(mem);
  const uint8_t* page = snes->readPages[adr >> 13];
  if (page != nullptr && snes_runQuietAccess(snes, snes_pageTime(snes, adr))) {
    snes->openBus = page[adr & 0x1FFF];
    return snes->openBus;
  }
  return snes_cpuReadFull(snes, adr);
}

void snes_cpuWrite(void* mem, uint32_t adr, uint8_t val) {
  Snes* snes = static_cast<Snes*>(mem);
  uint8_t* page = snes->writePages[adr >> 13];
  if (page != nullptr && snes_runQuietAccess(snes, snes_pageTime(snes, adr))) {
    snes->openBus = val;
    page[adr & 0x1FFF] = val;
    return;
  }
  snes_cpuWriteFull(snes, adr, val);
}

void snes_cpuIdle(void* mem, bool waiting) {
  Snes* snes = static_cast<Snes*>(mem);
  if (snes_runQuietAccess(snes, 6)) return;
  snes_cpuIdleFull(snes);
}

// The pages (8 KiB) whose accesses do nothing but read or write memory: work RAM, its low
// mirror, and what the cartridge maps linearly (ROM, battery RAM of at least a page).
void snes_mapPages(Snes* snes) {
  for (uint32_t page = 0; page < 2048; page++) {
    const uint8_t bank = page >> 3;
    const uint16_t offset = (page & 7) << 13;
    uint8_t* ram = nullptr;
    if (bank == 0x7E || bank == 0x7F) {
      ram = snes->ram + ((bank & 1) << 16) + offset;
    } else if (!(bank & 0x40) && offset < 0x2000) {
      ram = snes->ram;
    }
    if (ram && snes->ramObserver) {
      snes->readPages[page] = snes->writePages[page] = nullptr;
      continue;
    }
    const bool registers = !(bank & 0x40) && offset >= 0x2000 && offset < 0x6000;
    snes->readPages[page] = ram ? ram : registers ? nullptr : cart_readPage(snes->cart, bank, offset);
    snes->writePages[page] = ram ? ram : registers ? nullptr : cart_writePage(snes->cart, bank, offset);
  }
}

void snes_setRamObserver(Snes* snes, void (*observer)(Snes* snes, const RamAccess& access)) {
  snes->ramObserver = observer;
  snes_mapPages(snes);
}

// The observer's call, before the access to ram[index].
static inline void snes_observeRam(Snes* snes, uint32_t index, bool write, bool port) {
  if (snes->ramObserver) [[unlikely]]
    snes->ramObserver(snes, RamAccess{index, write, port, snes->ramAgent, snes->ramChannel});
}

uint8_t snes_readBBus(Snes* snes, uint8_t adr) {
  if (adr < 0x40) return ppu_read(snes->ppu, adr);
  if (adr < 0x80) {
    snes_catchupApu(snes);
    return snes->apu->outPorts[adr & 3];
  }
  if (adr == 0x80) {
    snes_observeRam(snes, snes->ramAdr, false, true);
    const uint8_t val = snes->ram[snes->ramAdr];
    snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
    return val;
  }
  return snes->openBus;
}

void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val) {
  if (adr < 0x40) {
    ppu_write(snes->ppu, adr, val);
  } else if (adr < 0x80) {
    snes_catchupApu(snes);
    snes->apu->inPorts[adr & 3] = val;
  } else if (adr == 0x80) {
    snes_observeRam(snes, snes->ramAdr, true, true);
    snes->ram[snes->ramAdr] = val;
    snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
  } else if (adr == 0x81) {
    snes->ramAdr = (snes->ramAdr & 0x1FF00) | val;
  } else if (adr == 0x82) {
    snes->ramAdr = (snes->ramAdr & 0x100FF) | val << 8;
  } else if (adr == 0x83) {
    snes->ramAdr = (snes->ramAdr & 0x0FFFF) | (val & 1) << 16;
  }
}

static uint8_t snes_readReg(Snes* snes, uint16_t adr) {
  switch (adr) {
    case 0x4210: {
      const uint8_t val = snes->inNmi << 7 | (snes->openBus & 0x70) | 2;
      snes->inNmi = false;
      return val;
    }
    case 0x4211: {
      const uint8_t val = snes->inIrq << 7 | (snes->openBus & 0x7F);
      snes->inIrq = false;
      cpu_setIrq(snes->cpu, false);
      return val;
    }
    case 0x4212: {
      const bool hblank = static_cast<uint16_t>(snes->hPos - 4) > 1091;
      return snes->inVblank << 7 | hblank << 6 | (snes->openBus & 0x3E) | (snes->autoJoyTimer != 0);
    }
    case 0x4213: return snes->ppuLatch << 7;
    case 0x4214: return snes->divideResult & 0xFF;
    case 0x4215: return snes->divideResult >> 8;
    case 0x4216: return snes->multiplyResult & 0xFF;
    case 0x4217: return snes->multiplyResult >> 8;
    case 0x4218:
    case 0x421A:
    case 0x421C:
    case 0x421E: return snes->portAutoRead[(adr - 0x4218) / 2] & 0xFF;
    case 0x4219:
    case 0x421B:
    case 0x421D:
    case 0x421F: return snes->portAutoRead[(adr - 0x4219) / 2] >> 8;
    default: return snes->openBus;
  }
}

static void snes_writeReg(Snes* snes, uint16_t adr, uint8_t val) {
  switch (adr) {
    case 0x4200: {
      snes_clearQuietSpan(snes);
      snes->autoJoyRead = val & 1;
      if (!snes->autoJoyRead) snes->autoJoyTimer = 0;
      snes->hIrqEnabled = val & 0x10;
      snes->vIrqEnabled = val & 0x20;
      if (!snes->hIrqEnabled && !snes->vIrqEnabled) {
        snes->inIrq = false;
        cpu_setIrq(snes->cpu, false);
      }
      // Enabling the NMI inside v-blank before $4210 was read raises it at once.
      if (!snes->nmiEnabled && (val & 0x80) && snes->inNmi) cpu_nmi(snes->cpu);
      snes->nmiEnabled = val & 0x80;
      break;
    }
    case 0x4201:
      if (!(val & 0x80) && snes->ppuLatch) ppu_read(snes->ppu, 0x37);
      snes->ppuLatch = val & 0x80;
      break;
    case 0x4202: snes->multiplyA = val; break;
    case 0x4203: snes->multiplyResult = static_cast<uint16_t>(snes->multiplyA * val); break;
    case 0x4204: snes->divideA = (snes->divideA & 0xFF00) | val; break;
    case 0x4205: snes->divideA = static_cast<uint16_t>((snes->divideA & 0x00FF) | val << 8); break;
    case 0x4206:
      if (val == 0) {
        snes->divideResult = 0xFFFF;
        snes->multiplyResult = snes->divideA;
      } else {
        snes->divideResult = snes->divideA / val;
        snes->multiplyResult = snes->divideA % val;
      }
      break;
    case 0x4207: snes_clearQuietSpan(snes), snes->hTimer = (snes->hTimer & 0x100) | val; break;
    case 0x4208:
      snes_clearQuietSpan(snes);
      snes->hTimer = static_cast<uint16_t>((snes->hTimer & 0xFF) | (val & 1) << 8);
      break;
    case 0x4209: snes_clearQuietSpan(snes), snes->vTimer = (snes->vTimer & 0x100) | val; break;
    case 0x420A:
      snes_clearQuietSpan(snes);
      snes->vTimer = static_cast<uint16_t>((snes->vTimer & 0xFF) | (val & 1) << 8);
      break;
    case 0x420B:
    case 0x420C:
      snes_clearQuietSpan(snes);
      dma_startDma(snes->dma, val, adr == 0x420C);
      break;
    case 0x420D: snes->fastMem = val & 1; break;
    default: break;
  }
}

uint8_t snes_rread(Snes* snes, uint32_t adr) {
  const uint8_t bank = adr >> 16;
  const uint16_t offset = adr & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) {
    snes_observeRam(snes, adr & 0x1FFFF, false, false);
    return snes->ram[adr & 0x1FFFF];
  }
  if (bank & 0x40) return cart_read(snes->cart, bank, offset);
  if (offset < 0x2000) {
    snes_observeRam(snes, offset, false, false);
    return snes->ram[offset];
  }
  if (offset >= 0x2100 && offset < 0x2200) return snes_readBBus(snes, offset & 0xFF);
  if (offset == 0x4016) return input_read(snes->input1) | (snes->openBus & 0xFC);
  if (offset == 0x4017) return input_read(snes->input2) | 0x1C | (snes->openBus & 0xE0);
  if (offset >= 0x4200 && offset < 0x4220) return snes_readReg(snes, offset);
  if (offset >= 0x4300 && offset < 0x4380) return dma_read(snes->dma, offset);
  return cart_read(snes->cart, bank, offset);
}

uint8_t snes_read(Snes* snes, uint32_t adr) {
  snes->openBus = snes_rread(snes, adr);
  return snes->openBus;
}

void snes_write(Snes* snes, uint32_t adr, uint8_t val) {
  const uint8_t bank = adr >> 16;
  const uint16_t offset = adr & 0xFFFF;
  snes->openBus = val;
  if (bank == 0x7E || bank == 0x7F) {
    snes_observeRam(snes, adr & 0x1FFFF, true, false);
    snes->ram[adr & 0x1FFFF] = val;
  } else if (!(bank & 0x40)) {
    if (offset < 0x2000) {
      snes_observeRam(snes, offset, true, false);
      snes->ram[offset] = val;
    } else if (offset >= 0x2100 && offset < 0x2200) {
      snes_writeBBus(snes, offset & 0xFF, val);
    } else if (offset == 0x4016) {
      input_latch(snes->input1, val & 1);
      input_latch(snes->input2, val & 1);
    } else if (offset >= 0x4200 && offset < 0x420E) {
      snes_writeReg(snes, offset, val);
    } else if (offset >= 0x4300 && offset < 0x4380) {
      dma_write(snes->dma, offset, val);
    }
  }
  cart_write(snes->cart, bank, offset, val);
}
