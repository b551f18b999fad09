// Audio unit: SPC700 with 64 KiB audio RAM, boot ROM, ports, timers and the sound DSP.
// It runs only when the machine catches it up; one SPC700 bus or idle cycle is one audio cycle.
#pragma once

#include <cstdint>

struct Snes;
struct Spc;
struct Dsp;
struct StateHandler;

struct Timer {
  uint8_t cycles;   // prescaler count-down
  uint8_t divider;  // ticks since the last counter step
  uint8_t target;   // 0 acts as 256
  uint8_t counter;  // 4 bits, read (and cleared) at $FD-$FF
  bool enabled;
};

struct Apu {
  Snes* snes;
  Spc* spc;
  Dsp* dsp;
  uint8_t ram[0x10000];
  bool romReadable;
  uint8_t dspAdr;
  uint32_t cycles;
  uint8_t inPorts[6];  // [0-3] written by the main processor; [4-5] the plain registers $F8/$F9
  uint8_t outPorts[4];
  Timer timer[3];
};

Apu* apu_init(Snes* snes);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
// Runs whole SPC700 steps until at least `wanted` audio cycles have passed; returns the cycles run.
int apu_runCycles(Apu* apu, int wanted);
// True when every field that indexes a table or buffer or bounds a loop is in the range the code
// assumes, so that running from this state never reaches outside the records (snapshot check).
bool apu_stateValid(const Apu* apu);

// One audio cycle: the DSP every 32nd cycle, then the three timers.
void apu_cycle(Apu* apu);
// The SPC700's view of its address space.
uint8_t apu_read(Apu* apu, uint16_t adr);
void apu_write(Apu* apu, uint16_t adr, uint8_t val);

// The SPC700's bus callbacks (context: the Apu).
uint8_t apu_spcRead(void* mem, uint16_t adr);
void apu_spcWrite(void* mem, uint16_t adr, uint8_t val);
void apu_spcIdle(void* mem, bool waiting);
