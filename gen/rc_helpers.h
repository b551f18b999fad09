// Operand and address helpers of the translated code, next to the processor's own
// operations (snes/cpu_ops.h). Each helper performs the bus cycles of its interpreter
// counterpart with the operand fixed by the translation: operand bytes are still read at
// their addresses, their values are discarded. Everything here has internal linkage, so
// each bank's translation unit has its own inlinable copies.
#pragma once

#include <cstdint>

#include "gen/rc_rt.h"
#include "snes/cpu_ops.h"
#include "snes/snes.h"

// Address of operand byte i: the bank of fa stays, the offset wraps at 16 bits.
static inline uint32_t rc_fa(uint32_t fa, int i) {
  return (fa & 0xff0000) | ((fa + i) & 0xffff);
}

static inline uint8_t rc_f8(Cpu* cpu, uint32_t fa, uint8_t v) {
  cpu_read(cpu, fa);
  return v;
}

static inline uint16_t rc_f16(Cpu* cpu, uint32_t fa, uint16_t v, bool intCheck) {
  cpu_read(cpu, fa);
  if (intCheck) cpu_checkInt(cpu);
  cpu_read(cpu, rc_fa(fa, 1));
  return v;
}

// Called with pc at the next instruction: a taken branch lands on next + off.
static inline void rc_branch(Cpu* cpu, bool check, uint32_t fa, int8_t off) {
  if (check) {
    cpu_read(cpu, fa);
    cpu_checkInt(cpu);
    cpu_idle(cpu);
    cpu->pc += off;
  } else {
    cpu_checkInt(cpu);
    cpu_read(cpu, fa);
  }
}

// The DP idle, and the index idle of a,X, a,Y and (d),Y (as the interpreter's).
static inline uint16_t rc_dp(Cpu* cpu, uint32_t fa, uint32_t v) {
  cpu_read(cpu, fa);
  if (cpu->dp & 0xff) cpu_idle(cpu);
  return cpu->dp + (v & 0xff);
}

static inline void rc_indexIdle(Cpu* cpu, uint16_t base, uint16_t index, bool write) {
  if (write || !cpu->xf || ((base + index) >> 8) != (base >> 8)) cpu_idle(cpu);
}

// Addressing modes: *low gets the 24-bit address of the low operand byte; the result is
// the address of the high byte.

static inline uint32_t rc_adrImm(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool xFlag) {
  *low = fa;
  return rc_fa(fa, 1);
}

static inline uint32_t rc_adrDp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t rc_adrDpx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  cpu_idle(cpu);
  adr += cpu->x;
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t rc_adrDpy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  cpu_idle(cpu);
  adr += cpu->y;
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t rc_adrIdp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + pointer;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  cpu_idle(cpu);
  adr += cpu->x;
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + pointer;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  uint16_t adr = rc_dp(cpu, fa, v);
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  rc_indexIdle(cpu, pointer, cpu->y, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  uint32_t pointer = cpu_read(cpu, adr);
  pointer |= cpu_read(cpu, static_cast<uint16_t>(adr + 1)) << 8;
  pointer |= static_cast<uint32_t>(cpu_read(cpu, static_cast<uint16_t>(adr + 2))) << 16;
  *low = pointer;
  return (pointer + 1) & 0xffffff;
}

static inline uint32_t rc_adrIly(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  uint16_t adr = rc_dp(cpu, fa, v);
  uint32_t pointer = cpu_read(cpu, adr);
  pointer |= cpu_read(cpu, static_cast<uint16_t>(adr + 1)) << 8;
  pointer |= static_cast<uint32_t>(cpu_read(cpu, static_cast<uint16_t>(adr + 2))) << 16;
  *low = (pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrSr(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_idle(cpu);
  uint16_t adr = cpu->sp + (v & 0xff);
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t rc_adrIsy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_idle(cpu);
  uint16_t adr = cpu->sp + (v & 0xff);
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAbs(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  *low = (static_cast<uint32_t>(cpu->db) << 16) | (v & 0xffff);
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAbx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  rc_indexIdle(cpu, v & 0xffff, cpu->x, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + (v & 0xffff) + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAby(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  rc_indexIdle(cpu, v & 0xffff, cpu->y, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + (v & 0xffff) + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAbl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  cpu_read(cpu, rc_fa(fa, 2));
  *low = v & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAlx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  cpu_read(cpu, rc_fa(fa, 2));
  *low = ((v & 0xffffff) + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

// The chunk frame (the generated code uses these names: cpu, rc_s, rc_v0, rc_f0).
#define RC_MODE(cpu) ((cpu)->xf * 2 + (cpu)->mf)
#define RC_KEY(cpu) ((static_cast<uint32_t>(RC_MODE(cpu)) << 16) | (cpu)->pc)
// The exit test: after it holds, the interpreter's caller would do something else than
// fetch the next instruction.
#define RC_EXIT() \
  (cpu->intWanted || cpu->waiting || cpu->stopped || rc_s->inVblank != rc_v0 || rc_s->frames != rc_f0)
