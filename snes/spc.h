// SPC700 audio processor: registers, flags and instruction stepping.
// Every bus read, write and internal cycle goes out through the three callbacks; each call is one audio cycle.
#pragma once

#include <cstdint>

struct StateHandler;

typedef uint8_t (*SpcReadHandler)(void* mem, uint16_t adr);
typedef void (*SpcWriteHandler)(void* mem, uint16_t adr, uint8_t val);
typedef void (*SpcIdleHandler)(void* mem, bool waiting);

struct Spc {
  void* mem;
  SpcReadHandler read;
  SpcWriteHandler write;
  SpcIdleHandler idle;
  uint8_t a;
  uint8_t x;
  uint8_t y;
  uint8_t sp;
  uint16_t pc;
  bool c;
  bool z;
  bool v;
  bool n;
  bool i;
  bool h;
  bool p;
  bool b;
  bool stopped;
  bool resetWanted;
};

Spc* spc_init(void* mem, SpcReadHandler read, SpcWriteHandler write, SpcIdleHandler idle);
void spc_free(Spc* spc);
void spc_reset(Spc* spc, bool hard);
void spc_handleState(Spc* spc, StateHandler* sh);
// One step: the reset sequence, one idle cycle while stopped, or one whole instruction.
void spc_runOpcode(Spc* spc);

// The flag byte (PSW): n v p b h i z c from bit 7 down.
uint8_t spc_getFlags(const Spc* spc);
void spc_setFlags(Spc* spc, uint8_t val);
