// 65816 main processor: state record, life cycle and stepping.
// Every bus cycle goes out through the three callbacks; the processor keeps no cycle count.
#pragma once

#include <cstdint>

struct StateHandler;

typedef uint8_t (*CpuReadHandler)(void* mem, uint32_t adr);
typedef void (*CpuWriteHandler)(void* mem, uint32_t adr, uint8_t val);
typedef void (*CpuIdleHandler)(void* mem, bool waiting);

struct Cpu {
  void* mem;
  CpuReadHandler read;
  CpuWriteHandler write;
  CpuIdleHandler idle;
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;
  uint8_t k;
  uint8_t db;
  bool c;
  bool z;
  bool v;
  bool n;
  bool i;
  bool d;
  bool xf;
  bool mf;
  bool e;
  bool waiting;
  bool stopped;
  bool irqWanted;
  bool nmiWanted;
  bool intWanted;
  bool resetWanted;
};

// Consulted before each instruction fetch; returns true when it executed instructions itself.
typedef bool (*CpuExecHook)(Cpu* cpu);
extern CpuExecHook cpu_execHook;

Cpu* cpu_init(void* mem, CpuReadHandler read, CpuWriteHandler write, CpuIdleHandler idle);
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu, bool hard);
void cpu_handleState(Cpu* cpu, StateHandler* sh);
void cpu_runOpcode(Cpu* cpu);
void cpu_nmi(Cpu* cpu);
void cpu_setIrq(Cpu* cpu, bool state);
