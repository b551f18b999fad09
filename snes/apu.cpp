/*
 * Gives the SPC700 its address space and its clock. apu_runCycles steps the processor, and each of
 * its bus or idle callbacks advances one audio cycle through apu_tick before doing its access, so
 * time here moves only as instructions run. The tick drives the DSP and the timers from the shared
 * cycle counter, while apu_read and apu_write reach the same timers, ports and RAM as
 * memory-mapped registers.
 */
#include "snes/apu.h"

#include <cstdlib>
#include <cstring>

#include "snes/dsp.h"
#include "snes/spc.h"
#include "snes/statehandler.h"

// The SPC700's 64-byte IPL boot program at $FFC0-$FFFF; its last two bytes are the reset vector.
static constexpr uint8_t bootRom[0x40] = {
    0xcd, 0xef, 0xbd, 0xe8, 0x00, 0xc6, 0x1d, 0xd0, 0xfc, 0x8f, 0xaa, 0xf4, 0x8f, 0xbb, 0xf5, 0x78,
    0xcc, 0xf4, 0xd0, 0xfb, 0x2f, 0x19, 0xeb, 0xf4, 0xd0, 0xfc, 0x7e, 0xf4, 0xd0, 0x0b, 0xe4, 0xf5,
    0xcb, 0xf4, 0xd7, 0x00, 0xfc, 0xd0, 0xf3, 0xab, 0x01, 0x10, 0xef, 0x7e, 0xf4, 0x10, 0xeb, 0xba,
    0xf6, 0xda, 0x00, 0xba, 0xf4, 0xc4, 0xf4, 0xdd, 0x5d, 0xd0, 0xdb, 0x1f, 0x00, 0x00, 0xc0, 0xff,
};

// Prescaler reload values: timers 0 and 1 tick every 128 audio cycles, timer 2 every 16.
static constexpr uint8_t timerReload[3] = {127, 127, 15};

Apu* apu_init(Snes* snes) {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  apu->snes = snes;
  apu->spc = spc_init(apu, apu_spcRead, apu_spcWrite, apu_spcIdle);
  apu->dsp = dsp_init(apu);
  return apu;
}

void apu_free(Apu* apu) {
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu* apu) {
  spc_reset(apu->spc, true);
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof(apu->ram));
  apu->cycles = 0;
  apu->romReadable = true;
  apu->dspAdr = 0;
  std::memset(apu->inPorts, 0, sizeof(apu->inPorts));
  std::memset(apu->outPorts, 0, sizeof(apu->outPorts));
  std::memset(apu->timer, 0, sizeof(apu->timer));
}

void apu_handleState(Apu* apu, StateHandler* sh) {
  sh_handleBools(sh, &apu->romReadable, nullptr);
  sh_handleBytes(sh, &apu->dspAdr, &apu->inPorts[0], &apu->inPorts[1], &apu->inPorts[2], &apu->inPorts[3],
                 &apu->inPorts[4], &apu->inPorts[5], &apu->outPorts[0], &apu->outPorts[1], &apu->outPorts[2],
                 &apu->outPorts[3], nullptr);
  sh_handleInts(sh, &apu->cycles, nullptr);
  for (Timer& t : apu->timer) {
    sh_handleBools(sh, &t.enabled, nullptr);
    sh_handleBytes(sh, &t.cycles, &t.divider, &t.target, &t.counter, nullptr);
  }
  sh_handleByteArray(sh, apu->ram, sizeof(apu->ram));
  spc_handleState(apu->spc, sh);
  dsp_handleState(apu->dsp, sh);
}

// The SPC700 record holds only registers and flags, and every value of them is a valid state.
bool apu_stateValid(const Apu* apu) {
  // The divider and target may hold any byte, as the tick only compares them; dspAdr is masked or
  // range-tested at each use.
  for (int n = 0; n < 3; n++) {
    const Timer& t = apu->timer[n];
    if (t.cycles > timerReload[n] || t.counter > 15) return false;
  }
  return dsp_stateValid(apu->dsp);
}

// The last instruction may overshoot the wanted count, so the caller has to use the returned
// figure.
int apu_runCycles(Apu* apu, int wanted) {
  if (wanted <= 0) return 0;
  // The unsigned difference stays right when the counter wraps: from $FFFFFFF0 to $00000010 is 32
  // cycles.
  uint32_t start = apu->cycles;
  while (apu->cycles - start < static_cast<uint32_t>(wanted)) spc_runOpcode(apu->spc);
  return static_cast<int>(apu->cycles - start);
}

// The prescaler counts down every cycle; at 0 it reloads and, when enabled, the timer ticks.
static inline void apu_timerStep(Timer& t, uint8_t reload) {
  if (t.cycles != 0) {
    t.cycles--;
    return;
  }
  t.cycles = reload;
  // The test is for equality after the increment, so target 0 matches when the divider wraps from
  // 255, after 256 ticks. With target 3, timer 0 steps its counter every 3 * 128 = 384 cycles. A
  // target lowered below the current divider is met only after the divider has wrapped.
  if (t.enabled && ++t.divider == t.target) {
    t.divider = 0;
    t.counter = (t.counter + 1) & 15;
  }
}

// Inlined into the bus callbacks: it runs once per audio cycle.
static inline void apu_tick(Apu* apu) {
  // Tested before the increment, so the first cycle after a reset already runs the DSP.
  if ((apu->cycles & 31) == 0) dsp_cycle(apu->dsp);
  apu_timerStep(apu->timer[0], timerReload[0]);
  apu_timerStep(apu->timer[1], timerReload[1]);
  apu_timerStep(apu->timer[2], timerReload[2]);
  apu->cycles++;
}

void apu_cycle(Apu* apu) { apu_tick(apu); }

uint8_t apu_read(Apu* apu, uint16_t adr) {
  if (adr >= 0xf0 && adr <= 0xff) {
    switch (adr) {
      case 0xf2: return apu->dspAdr;
      // Reads drop bit 7 of the address, so $8C reads register $0C, whereas apu_write ignores data
      // for addresses from $80 up.
      case 0xf3: return dsp_read(apu->dsp, apu->dspAdr & 0x7f);
      // $F4-$F7 return what the main processor sent, not what the SPC700 last wrote there, which
      // goes to outPorts.
      case 0xf4: case 0xf5: case 0xf6: case 0xf7: case 0xf8: case 0xf9: return apu->inPorts[adr - 0xf4];
      case 0xfd: case 0xfe: case 0xff: {
        uint8_t val = apu->timer[adr - 0xfd].counter;
        // Reading has a side effect: steps are handed over once, and more than 15 between reads
        // wrap to 0.
        apu->timer[adr - 0xfd].counter = 0;
        return val;
      }
      default: return 0;  // $F0, $F1, $FA-$FC
    }
  }
  if (adr >= 0xffc0 && apu->romReadable) return bootRom[adr - 0xffc0];
  return apu->ram[adr];
}

void apu_write(Apu* apu, uint16_t adr, uint8_t val) {
  switch (adr) {
    case 0xf1:
      for (int n = 0; n < 3; n++) {
        bool on = val & (1 << n);
        // Only the disabled-to-enabled edge restarts a timer.
        if (!apu->timer[n].enabled && on) {
          // The prescaler is left running, so the first tick can come sooner than a full period
          // after enabling.
          apu->timer[n].divider = 0;
          apu->timer[n].counter = 0;
        }
        apu->timer[n].enabled = on;
      }
      // Bits 4 and 5 each clear one pair of input ports.
      if (val & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
      if (val & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
      apu->romReadable = val & 0x80;
      break;
    case 0xf2: apu->dspAdr = val; break;
    case 0xf3:
      if (apu->dspAdr < 0x80) dsp_write(apu->dsp, apu->dspAdr, val);
      break;
    case 0xf4: case 0xf5: case 0xf6: case 0xf7: apu->outPorts[adr - 0xf4] = val; break;
    case 0xf8: case 0xf9: apu->inPorts[adr - 0xf4] = val; break;
    case 0xfa: case 0xfb: case 0xfc: apu->timer[adr - 0xfa].target = val; break;
    default: break;
  }
  // Register writes land in RAM as well, and so do writes at $FFC0-$FFFF, which become readable
  // once bit 7 of $F1 is cleared.
  apu->ram[adr] = val;
}

uint8_t apu_spcRead(void* mem, uint16_t adr) {
  Apu* apu = static_cast<Apu*>(mem);
  // The cycle passes before the access, so a counter read sees a step made in that same cycle.
  apu_tick(apu);
  return apu_read(apu, adr);
}

void apu_spcWrite(void* mem, uint16_t adr, uint8_t val) {
  Apu* apu = static_cast<Apu*>(mem);
  apu_tick(apu);
  apu_write(apu, adr, val);
}

void apu_spcIdle(void* mem, bool) { apu_tick(static_cast<Apu*>(mem)); }
