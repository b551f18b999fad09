/*
 * Executes 65816 instructions one step at a time through the read, write and idle callbacks given
 * at creation. A cpu_runOpcode call either advances the reset, stopped, waiting or interrupt
 * handling or runs one instruction, picked by a switch that mostly pairs an addressing mode with
 * an operation. Requests from outside (reset, nmi, irq) only set flags, and a later step acts on
 * them. The order of bus accesses, idle calls and interrupt polls inside an instruction is part of
 * its behaviour, since the callbacks see each access as it happens.
 */
#include "snes/cpu.h"

#include <cstdlib>

#include "snes/cpu_ops.h"
#include "snes/statehandler.h"

// Optional callback, shared by all Cpu instances. cpu_runOpcode calls it before an opcode is
// fetched; when it returns true the step ends there and no instruction is read.
CpuExecHook cpu_execHook = nullptr;

// Returns null when the allocation fails. The new Cpu has no reset pending, so cpu_reset has to be
// called before the first step if execution is to start from the reset vector.
Cpu* cpu_init(void* mem, CpuReadHandler read, CpuWriteHandler write, CpuIdleHandler idle) {
  // Zeroed so that even the registers a hard reset has not yet set are defined.
  Cpu* cpu = static_cast<Cpu*>(std::calloc(1, sizeof(Cpu)));
  if (!cpu) return nullptr;
  cpu->mem = mem;
  cpu->read = read;
  cpu->write = write;
  cpu->idle = idle;
  return cpu;
}

void cpu_free(Cpu* cpu) {
  std::free(cpu);
}

// Only requests the reset: the vector is fetched by cpu_doReset in the next cpu_runOpcode. A soft
// reset keeps the registers and irqWanted, which stands for a line that cpu_setIrq may still be
// holding.
void cpu_reset(Cpu* cpu, bool hard) {
  if (hard) {
    cpu->a = 0;
    cpu->x = 0;
    cpu->y = 0;
    cpu->sp = 0;
    cpu->pc = 0;
    cpu->dp = 0;
    cpu->k = 0;
    cpu->db = 0;
    cpu->c = false;
    cpu->z = false;
    cpu->v = false;
    cpu->n = false;
    cpu->i = false;
    cpu->d = false;
    cpu->xf = false;
    cpu->mf = false;
    cpu->e = false;
    cpu->irqWanted = false;
  }
  cpu->resetWanted = true;
  cpu->waiting = false;
  cpu->stopped = false;
  cpu->nmiWanted = false;
  cpu->intWanted = false;
}

// The same calls serve saving and loading, so the order of the fields is the layout of the state;
// moving or adding one breaks older snapshots. mem, the callbacks and cpu_execHook are not
// included and must be set up separately.
void cpu_handleState(Cpu* cpu, StateHandler* sh) {
  sh_handleBools(sh, &cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->e,
                 &cpu->waiting, &cpu->stopped, &cpu->irqWanted, &cpu->nmiWanted, &cpu->intWanted,
                 &cpu->resetWanted, nullptr);
  sh_handleBytes(sh, &cpu->k, &cpu->db, nullptr);
  sh_handleWords(sh, &cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp, nullptr);
}

// A latch: the request stays until cpu_doInterrupt takes it or a reset drops it, and several calls
// before then count as one.
void cpu_nmi(Cpu* cpu) {
  cpu->nmiWanted = true;
}

// A level, not a latch: taking the interrupt does not clear it, so the caller must lower it again
// or the irq can be taken anew once i is clear.
void cpu_setIrq(Cpu* cpu, bool state) {
  cpu->irqWanted = state;
}

static void cpu_doReset(Cpu* cpu) {
  cpu->resetWanted = false;
  cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu_idle(cpu);
  // Three suppressed pushes: reads in page $01, with sp stepping over all 16 bits.
  for (int n = 0; n < 3; n++) {
    // After a hard reset sp is 0: the reads hit $0100, $01FF and $01FE, sp ends as $FFFD, and the
    // line after the loop folds it to $01FD.
    cpu_read(cpu, 0x100 | (cpu->sp & 0xff));
    cpu->sp--;
  }
  cpu->sp = 0x100 | (cpu->sp & 0xff);
  // e is set before the flags are applied because cpu_setFlags forces the emulation widths from
  // it. The mask $F3 clears d and i, and $04 sets i again.
  cpu->e = true;
  cpu_setFlags(cpu, (cpu_getFlags(cpu) & 0xf3) | 0x04);
  cpu->k = 0;
  cpu->pc = cpu_readWord(cpu, 0xfffc, 0xfffd, false);
}

// The same entry in both modes: k is pushed and the native vectors are used.
static void cpu_doInterrupt(Cpu* cpu) {
  // This opcode read is thrown away and pc does not move, so the interrupted instruction is
  // fetched again after RTI.
  cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu_idle(cpu);
  cpu_pushByte(cpu, cpu->k);
  cpu_pushWord(cpu, cpu->pc, false);
  // The status is pushed before i and d change, so RTI brings back the values of the interrupted
  // code.
  cpu_pushByte(cpu, cpu_getFlags(cpu));
  cpu->k = 0;
  cpu->intWanted = false;
  cpu->i = true;
  cpu->d = false;
  // When both are pending nmi wins; irqWanted stays set, so the irq is still there to be taken
  // later.
  if (cpu->nmiWanted) {
    cpu->nmiWanted = false;
    cpu->pc = cpu_readWord(cpu, 0xffea, 0xffeb, false);
  } else {
    cpu->pc = cpu_readWord(cpu, 0xffee, 0xffef, false);
  }
}

// BRK and COP: signature byte, k, pc and status pushed, vector read with the poll.
static void cpu_doSoftInterrupt(Cpu* cpu, uint32_t vector) {
  // The signature byte moves pc on, so the pushed address is the opcode's plus 2: BRK at $8000
  // returns to $8002.
  cpu_readOpcode(cpu);
  cpu_pushByte(cpu, cpu->k);
  cpu_pushWord(cpu, cpu->pc, false);
  cpu_pushByte(cpu, cpu_getFlags(cpu));
  cpu->k = 0;
  cpu->i = true;
  cpu->d = false;
  cpu->pc = cpu_readWord(cpu, vector, vector + 1, true);
}

// MVN (step 1) and MVP (step -1): one byte per execution; pc is rewound until a wraps.
static void cpu_doMove(Cpu* cpu, int step) {
  uint8_t dest = cpu_readOpcode(cpu);
  uint8_t src = cpu_readOpcode(cpu);
  cpu->db = dest;
  uint8_t val = cpu_read(cpu, (static_cast<uint32_t>(src) << 16) | cpu->x);
  cpu_write(cpu, (static_cast<uint32_t>(dest) << 16) | cpu->y, val);
  // a is the byte count minus 1 and is used at its full 16 bits whatever mf says: a = 2 moves
  // three bytes, the last one leaving $FFFF.
  cpu->a--;
  cpu->x += step;
  cpu->y += step;
  // Going back 3 bytes lands on the opcode, so the next step repeats the move; between two bytes a
  // pending interrupt can be taken and the move resumed from a, x and y.
  if (cpu->a != 0xffff) cpu->pc -= 3;
  // With 8-bit index registers the step wraps inside the byte: $FF + 1 becomes $00, and 0 - 1
  // becomes $FF.
  if (cpu->xf) {
    cpu->x &= 0xff;
    cpu->y &= 0xff;
  }
  cpu_idle(cpu);
  cpu_checkInt(cpu);
  cpu_idle(cpu);
}

// Register pushes and pulls of the index or accumulator width.
static void cpu_pushReg(Cpu* cpu, uint16_t value, bool byte) {
  cpu_idle(cpu);
  // The poll belongs before the last bus access: for a byte that is the only push, for a word
  // cpu_pushWord places it itself when told true.
  if (byte) {
    cpu_checkInt(cpu);
    cpu_pushByte(cpu, value & 0xff);
  } else {
    cpu_pushWord(cpu, value, true);
  }
}

static uint16_t cpu_pullReg(Cpu* cpu, bool byte) {
  cpu_idle(cpu);
  cpu_idle(cpu);
  uint16_t value;
  if (byte) {
    cpu_checkInt(cpu);
    value = cpu_pullByte(cpu);
  } else {
    value = cpu_pullWord(cpu, true);
  }
  cpu_setZN(cpu, value, byte);
  return value;
}

// Index-register load of the index width (TAX, TSX, INX ...).
static void cpu_setIndex(Cpu* cpu, uint16_t* reg, uint16_t value) {
  *reg = cpu->xf ? (value & 0xff) : value;
  // Flags come from the stored value, after the cut to 8 bits: TAX with a = $1200 and xf set gives
  // x = 0 and z true.
  cpu_setZN(cpu, *reg, cpu->xf);
}

// Accumulator-width implied operations: a (its low byte in 8-bit width) through fn.
static void cpu_accumulator(Cpu* cpu, uint16_t (*fn)(Cpu*, uint16_t, bool)) {
  cpu_adrImp(cpu);
  bool byte = cpu->mf;
  cpu_setA(cpu, fn(cpu, byte ? (cpu->a & 0xff) : cpu->a, byte));
}

// Expands to a whole case body: the mode yields the addresses of the low and high data byte, op
// uses them, and the final break takes its semicolon from the place of use. The braces keep low
// and high local to the case.
#define CPU_MODE(mode, op) \
  {                        \
    uint32_t low;          \
    uint32_t high = mode(cpu, &low); \
    op(cpu, low, high);    \
  }                        \
  break
// The extra argument means two things. For the indexed modes it is true for stores and
// read-modify-write operations and false for plain reads. For cpu_adrImm it is true for the index
// register operations (LDX, LDY, CPX, CPY) and false for those on a, as the operand length follows
// xf in one case and mf in the other.
#define CPU_MODE_W(mode, write, op)           \
  {                                           \
    uint32_t low;                             \
    uint32_t high = mode(cpu, &low, write);   \
    op(cpu, low, high);                       \
  }                                           \
  break

[[gnu::flatten]] static void cpu_doOpcode(Cpu* cpu, uint8_t opcode) {
  switch (opcode) {
    case 0x00: cpu_doSoftInterrupt(cpu, 0xffe6); break;  // BRK
    case 0x01: CPU_MODE(cpu_adrIdx, cpu_ora);
    case 0x02: cpu_doSoftInterrupt(cpu, 0xffe4); break;  // COP
    case 0x03: CPU_MODE(cpu_adrSr, cpu_ora);
    case 0x04: CPU_MODE(cpu_adrDp, cpu_tsb);
    case 0x05: CPU_MODE(cpu_adrDp, cpu_ora);
    case 0x06: CPU_MODE(cpu_adrDp, cpu_asl);
    case 0x07: CPU_MODE(cpu_adrIdl, cpu_ora);
    case 0x08:  // PHP
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_pushByte(cpu, cpu_getFlags(cpu));
      break;
    case 0x09: CPU_MODE_W(cpu_adrImm, false, cpu_ora);
    case 0x0a: cpu_accumulator(cpu, cpu_aslValue); break;
    case 0x0b:  // PHD
      cpu_idle(cpu);
      cpu_pushWord(cpu, cpu->dp, true);
      break;
    case 0x0c: CPU_MODE(cpu_adrAbs, cpu_tsb);
    case 0x0d: CPU_MODE(cpu_adrAbs, cpu_ora);
    case 0x0e: CPU_MODE(cpu_adrAbs, cpu_asl);
    case 0x0f: CPU_MODE(cpu_adrAbl, cpu_ora);
    case 0x10: cpu_doBranch(cpu, !cpu->n); break;  // BPL
    case 0x11: CPU_MODE_W(cpu_adrIdy, false, cpu_ora);
    case 0x12: CPU_MODE(cpu_adrIdp, cpu_ora);
    case 0x13: CPU_MODE(cpu_adrIsy, cpu_ora);
    case 0x14: CPU_MODE(cpu_adrDp, cpu_trb);
    case 0x15: CPU_MODE(cpu_adrDpx, cpu_ora);
    case 0x16: CPU_MODE(cpu_adrDpx, cpu_asl);
    case 0x17: CPU_MODE(cpu_adrIly, cpu_ora);
    case 0x18: cpu_adrImp(cpu); cpu->c = false; break;  // CLC
    case 0x19: CPU_MODE_W(cpu_adrAby, false, cpu_ora);
    case 0x1a: cpu_accumulator(cpu, cpu_incValue); break;
    case 0x1b: cpu_adrImp(cpu); cpu->sp = cpu->a; break;  // TCS
    case 0x1c: CPU_MODE(cpu_adrAbs, cpu_trb);
    case 0x1d: CPU_MODE_W(cpu_adrAbx, false, cpu_ora);
    case 0x1e: CPU_MODE_W(cpu_adrAbx, true, cpu_asl);
    case 0x1f: CPU_MODE(cpu_adrAlx, cpu_ora);
    // The pushed address is that of the last byte of the instruction: JSR at $8000 pushes $8002,
    // and RTS adds 1 to go on at $8003.
    case 0x20: {  // JSR a
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      cpu_pushWord(cpu, cpu->pc - 1, true);
      cpu->pc = adr;
      break;
    }
    case 0x21: CPU_MODE(cpu_adrIdx, cpu_and);
    // k is pushed between the operand bytes and replaced only at the end, as the bank byte is
    // still fetched from the old k. RTL undoes this, pulling pc and then k.
    case 0x22: {  // JSL l
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      cpu_pushByte(cpu, cpu->k);
      cpu_idle(cpu);
      uint8_t bank = cpu_readOpcode(cpu);
      cpu_pushWord(cpu, cpu->pc - 1, true);
      cpu->pc = adr;
      cpu->k = bank;
      break;
    }
    case 0x23: CPU_MODE(cpu_adrSr, cpu_and);
    case 0x24: CPU_MODE(cpu_adrDp, cpu_bit);
    case 0x25: CPU_MODE(cpu_adrDp, cpu_and);
    case 0x26: CPU_MODE(cpu_adrDp, cpu_rol);
    case 0x27: CPU_MODE(cpu_adrIdl, cpu_and);
    // The poll comes before the new status is applied, so it still sees the old i.
    case 0x28:  // PLP
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_setFlags(cpu, cpu_pullByte(cpu));
      break;
    case 0x29: CPU_MODE_W(cpu_adrImm, false, cpu_and);
    case 0x2a: cpu_accumulator(cpu, cpu_rolValue); break;
    case 0x2b:  // PLD
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu->dp = cpu_pullWord(cpu, true);
      cpu_setZN(cpu, cpu->dp, false);
      break;
    case 0x2c: CPU_MODE(cpu_adrAbs, cpu_bit);
    case 0x2d: CPU_MODE(cpu_adrAbs, cpu_and);
    case 0x2e: CPU_MODE(cpu_adrAbs, cpu_rol);
    case 0x2f: CPU_MODE(cpu_adrAbl, cpu_and);
    case 0x30: cpu_doBranch(cpu, cpu->n); break;  // BMI
    case 0x31: CPU_MODE_W(cpu_adrIdy, false, cpu_and);
    case 0x32: CPU_MODE(cpu_adrIdp, cpu_and);
    case 0x33: CPU_MODE(cpu_adrIsy, cpu_and);
    case 0x34: CPU_MODE(cpu_adrDpx, cpu_bit);
    case 0x35: CPU_MODE(cpu_adrDpx, cpu_and);
    case 0x36: CPU_MODE(cpu_adrDpx, cpu_rol);
    case 0x37: CPU_MODE(cpu_adrIly, cpu_and);
    case 0x38: cpu_adrImp(cpu); cpu->c = true; break;  // SEC
    case 0x39: CPU_MODE_W(cpu_adrAby, false, cpu_and);
    case 0x3a: cpu_accumulator(cpu, cpu_decValue); break;
    case 0x3b:  // TSC
      cpu_adrImp(cpu);
      cpu->a = cpu->sp;
      cpu_setZN(cpu, cpu->a, false);
      break;
    case 0x3c: CPU_MODE_W(cpu_adrAbx, false, cpu_bit);
    case 0x3d: CPU_MODE_W(cpu_adrAbx, false, cpu_and);
    case 0x3e: CPU_MODE_W(cpu_adrAbx, true, cpu_rol);
    case 0x3f: CPU_MODE(cpu_adrAlx, cpu_and);
    // Mirror of the interrupt entry: status, pc, then k. Unlike RTS the address is used as pulled,
    // and the poll runs after the status is back, so it sees the restored i.
    case 0x40:  // RTI
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu_setFlags(cpu, cpu_pullByte(cpu));
      cpu->pc = cpu_pullWord(cpu, false);
      cpu_checkInt(cpu);
      cpu->k = cpu_pullByte(cpu);
      break;
    case 0x41: CPU_MODE(cpu_adrIdx, cpu_eor);
    case 0x42:  // WDM
      cpu_checkInt(cpu);
      cpu_readOpcode(cpu);
      break;
    case 0x43: CPU_MODE(cpu_adrSr, cpu_eor);
    case 0x44: cpu_doMove(cpu, -1); break;  // MVP
    case 0x45: CPU_MODE(cpu_adrDp, cpu_eor);
    case 0x46: CPU_MODE(cpu_adrDp, cpu_lsr);
    case 0x47: CPU_MODE(cpu_adrIdl, cpu_eor);
    case 0x48: cpu_pushReg(cpu, cpu->a, cpu->mf); break;  // PHA
    case 0x49: CPU_MODE_W(cpu_adrImm, false, cpu_eor);
    case 0x4a: cpu_accumulator(cpu, cpu_lsrValue); break;
    case 0x4b:  // PHK
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_pushByte(cpu, cpu->k);
      break;
    // The low byte is read in its own statement because the poll has to fall between the two
    // operand reads.
    case 0x4c: {  // JMP a
      uint8_t low = cpu_readOpcode(cpu);
      cpu_checkInt(cpu);
      cpu->pc = low | (cpu_readOpcode(cpu) << 8);
      break;
    }
    case 0x4d: CPU_MODE(cpu_adrAbs, cpu_eor);
    case 0x4e: CPU_MODE(cpu_adrAbs, cpu_lsr);
    case 0x4f: CPU_MODE(cpu_adrAbl, cpu_eor);
    case 0x50: cpu_doBranch(cpu, !cpu->v); break;  // BVC
    case 0x51: CPU_MODE_W(cpu_adrIdy, false, cpu_eor);
    case 0x52: CPU_MODE(cpu_adrIdp, cpu_eor);
    case 0x53: CPU_MODE(cpu_adrIsy, cpu_eor);
    case 0x54: cpu_doMove(cpu, 1); break;  // MVN
    case 0x55: CPU_MODE(cpu_adrDpx, cpu_eor);
    case 0x56: CPU_MODE(cpu_adrDpx, cpu_lsr);
    case 0x57: CPU_MODE(cpu_adrIly, cpu_eor);
    case 0x58: cpu_adrImp(cpu); cpu->i = false; break;  // CLI
    case 0x59: CPU_MODE_W(cpu_adrAby, false, cpu_eor);
    case 0x5a: cpu_pushReg(cpu, cpu->y, cpu->xf); break;  // PHY
    case 0x5b:  // TCD
      cpu_adrImp(cpu);
      cpu->dp = cpu->a;
      cpu_setZN(cpu, cpu->dp, false);
      break;
    case 0x5c: {  // JML l
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      cpu_checkInt(cpu);
      cpu->k = cpu_readOpcode(cpu);
      cpu->pc = adr;
      break;
    }
    case 0x5d: CPU_MODE_W(cpu_adrAbx, false, cpu_eor);
    case 0x5e: CPU_MODE_W(cpu_adrAbx, true, cpu_lsr);
    case 0x5f: CPU_MODE(cpu_adrAlx, cpu_eor);
    case 0x60:  // RTS
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu->pc = cpu_pullWord(cpu, false) + 1;
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      break;
    case 0x61: CPU_MODE(cpu_adrIdx, cpu_adc);
    case 0x62: {  // PER
      uint16_t offset = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      cpu_pushWord(cpu, cpu->pc + offset, true);
      break;
    }
    case 0x63: CPU_MODE(cpu_adrSr, cpu_adc);
    case 0x64: CPU_MODE(cpu_adrDp, cpu_stz);
    case 0x65: CPU_MODE(cpu_adrDp, cpu_adc);
    case 0x66: CPU_MODE(cpu_adrDp, cpu_ror);
    case 0x67: CPU_MODE(cpu_adrIdl, cpu_adc);
    case 0x68: cpu_setA(cpu, cpu_pullReg(cpu, cpu->mf)); break;  // PLA
    case 0x69: CPU_MODE_W(cpu_adrImm, false, cpu_adc);
    case 0x6a: cpu_accumulator(cpu, cpu_rorValue); break;
    case 0x6b:  // RTL
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu->pc = cpu_pullWord(cpu, false) + 1;
      cpu_checkInt(cpu);
      cpu->k = cpu_pullByte(cpu);
      break;
    // The pointer lies in bank 0, and the cast keeps its high byte there: for $FFFF it is read
    // from $0000.
    case 0x6c: {  // JMP (a)
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      cpu->pc = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), true);
      break;
    }
    case 0x6d: CPU_MODE(cpu_adrAbs, cpu_adc);
    case 0x6e: CPU_MODE(cpu_adrAbs, cpu_ror);
    case 0x6f: CPU_MODE(cpu_adrAbl, cpu_adc);
    case 0x70: cpu_doBranch(cpu, cpu->v); break;  // BVS
    case 0x71: CPU_MODE_W(cpu_adrIdy, false, cpu_adc);
    case 0x72: CPU_MODE(cpu_adrIdp, cpu_adc);
    case 0x73: CPU_MODE(cpu_adrIsy, cpu_adc);
    case 0x74: CPU_MODE(cpu_adrDpx, cpu_stz);
    case 0x75: CPU_MODE(cpu_adrDpx, cpu_adc);
    case 0x76: CPU_MODE(cpu_adrDpx, cpu_ror);
    case 0x77: CPU_MODE(cpu_adrIly, cpu_adc);
    case 0x78: cpu_adrImp(cpu); cpu->i = true; break;  // SEI
    case 0x79: CPU_MODE_W(cpu_adrAby, false, cpu_adc);
    case 0x7a: cpu_setIndex(cpu, &cpu->y, cpu_pullReg(cpu, cpu->xf)); break;  // PLY
    case 0x7b:  // TDC
      cpu_adrImp(cpu);
      cpu->a = cpu->dp;
      cpu_setZN(cpu, cpu->a, false);
      break;
    // Here the pointer lies in the program bank, and adding x wraps inside that bank and does not
    // carry into the next.
    case 0x7c: {  // JMP (a,X)
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
      cpu->pc = cpu_readWord(cpu, bank | static_cast<uint16_t>(adr + cpu->x),
                             bank | static_cast<uint16_t>(adr + cpu->x + 1), true);
      break;
    }
    case 0x7d: CPU_MODE_W(cpu_adrAbx, false, cpu_adc);
    case 0x7e: CPU_MODE_W(cpu_adrAbx, true, cpu_ror);
    case 0x7f: CPU_MODE(cpu_adrAlx, cpu_adc);
    case 0x80: cpu_doBranch(cpu, true); break;  // BRA
    case 0x81: CPU_MODE(cpu_adrIdx, cpu_sta);
    case 0x82: {  // BRL
      // The right side is evaluated first, so the offset is added to a pc already past the
      // operand. The sum wraps at 16 bits, which gives negative offsets: $FFFD at $8000 yields
      // $8003 - 3 = $8000.
      cpu->pc += cpu_readOpcodeWord(cpu, false);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      break;
    }
    case 0x83: CPU_MODE(cpu_adrSr, cpu_sta);
    case 0x84: CPU_MODE(cpu_adrDp, cpu_sty);
    case 0x85: CPU_MODE(cpu_adrDp, cpu_sta);
    case 0x86: CPU_MODE(cpu_adrDp, cpu_stx);
    case 0x87: CPU_MODE(cpu_adrIdl, cpu_sta);
    case 0x88: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->y - 1); break;  // DEY
    // The operand is one or two bytes long by mf, and the poll goes before the last of them. n and
    // v stay as they are.
    case 0x89: {  // BIT #: only z
      uint16_t value;
      if (cpu->mf) {
        cpu_checkInt(cpu);
        value = cpu_readOpcode(cpu);
        cpu->z = (value & cpu->a & 0xff) == 0;
      } else {
        uint8_t low = cpu_readOpcode(cpu);
        cpu_checkInt(cpu);
        value = low | (cpu_readOpcode(cpu) << 8);
        cpu->z = (value & cpu->a) == 0;
      }
      break;
    }
    // The width follows the target, so mf decides here, not xf; the transfers into x and y go by
    // xf through cpu_setIndex.
    case 0x8a:  // TXA
      cpu_adrImp(cpu);
      cpu_setA(cpu, cpu->x);
      cpu_setZN(cpu, cpu->a, cpu->mf);
      break;
    case 0x8b:  // PHB
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_pushByte(cpu, cpu->db);
      break;
    case 0x8c: CPU_MODE(cpu_adrAbs, cpu_sty);
    case 0x8d: CPU_MODE(cpu_adrAbs, cpu_sta);
    case 0x8e: CPU_MODE(cpu_adrAbs, cpu_stx);
    case 0x8f: CPU_MODE(cpu_adrAbl, cpu_sta);
    case 0x90: cpu_doBranch(cpu, !cpu->c); break;  // BCC
    case 0x91: CPU_MODE_W(cpu_adrIdy, true, cpu_sta);
    case 0x92: CPU_MODE(cpu_adrIdp, cpu_sta);
    case 0x93: CPU_MODE(cpu_adrIsy, cpu_sta);
    case 0x94: CPU_MODE(cpu_adrDpx, cpu_sty);
    case 0x95: CPU_MODE(cpu_adrDpx, cpu_sta);
    case 0x96: CPU_MODE(cpu_adrDpy, cpu_stx);
    case 0x97: CPU_MODE(cpu_adrIly, cpu_sta);
    case 0x98:  // TYA
      cpu_adrImp(cpu);
      cpu_setA(cpu, cpu->y);
      cpu_setZN(cpu, cpu->a, cpu->mf);
      break;
    case 0x99: CPU_MODE_W(cpu_adrAby, true, cpu_sta);
    case 0x9a: cpu_adrImp(cpu); cpu->sp = cpu->x; break;  // TXS
    case 0x9b: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->x); break;  // TXY
    case 0x9c: CPU_MODE(cpu_adrAbs, cpu_stz);
    case 0x9d: CPU_MODE_W(cpu_adrAbx, true, cpu_sta);
    case 0x9e: CPU_MODE_W(cpu_adrAbx, true, cpu_stz);
    case 0x9f: CPU_MODE(cpu_adrAlx, cpu_sta);
    case 0xa0: CPU_MODE_W(cpu_adrImm, true, cpu_ldy);
    case 0xa1: CPU_MODE(cpu_adrIdx, cpu_lda);
    case 0xa2: CPU_MODE_W(cpu_adrImm, true, cpu_ldx);
    case 0xa3: CPU_MODE(cpu_adrSr, cpu_lda);
    case 0xa4: CPU_MODE(cpu_adrDp, cpu_ldy);
    case 0xa5: CPU_MODE(cpu_adrDp, cpu_lda);
    case 0xa6: CPU_MODE(cpu_adrDp, cpu_ldx);
    case 0xa7: CPU_MODE(cpu_adrIdl, cpu_lda);
    case 0xa8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->a); break;  // TAY
    case 0xa9: CPU_MODE_W(cpu_adrImm, false, cpu_lda);
    case 0xaa: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->a); break;  // TAX
    case 0xab:  // PLB
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu->db = cpu_pullByte(cpu);
      cpu_setZN(cpu, cpu->db, true);
      break;
    case 0xac: CPU_MODE(cpu_adrAbs, cpu_ldy);
    case 0xad: CPU_MODE(cpu_adrAbs, cpu_lda);
    case 0xae: CPU_MODE(cpu_adrAbs, cpu_ldx);
    case 0xaf: CPU_MODE(cpu_adrAbl, cpu_lda);
    case 0xb0: cpu_doBranch(cpu, cpu->c); break;  // BCS
    case 0xb1: CPU_MODE_W(cpu_adrIdy, false, cpu_lda);
    case 0xb2: CPU_MODE(cpu_adrIdp, cpu_lda);
    case 0xb3: CPU_MODE(cpu_adrIsy, cpu_lda);
    case 0xb4: CPU_MODE(cpu_adrDpx, cpu_ldy);
    case 0xb5: CPU_MODE(cpu_adrDpx, cpu_lda);
    case 0xb6: CPU_MODE(cpu_adrDpy, cpu_ldx);
    case 0xb7: CPU_MODE(cpu_adrIly, cpu_lda);
    case 0xb8: cpu_adrImp(cpu); cpu->v = false; break;  // CLV
    case 0xb9: CPU_MODE_W(cpu_adrAby, false, cpu_lda);
    case 0xba: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->sp); break;  // TSX
    case 0xbb: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->y); break;  // TYX
    case 0xbc: CPU_MODE_W(cpu_adrAbx, false, cpu_ldy);
    case 0xbd: CPU_MODE_W(cpu_adrAbx, false, cpu_lda);
    case 0xbe: CPU_MODE_W(cpu_adrAby, false, cpu_ldx);
    case 0xbf: CPU_MODE(cpu_adrAlx, cpu_lda);
    case 0xc0: CPU_MODE_W(cpu_adrImm, true, cpu_cpy);
    case 0xc1: CPU_MODE(cpu_adrIdx, cpu_cmp);
    // Each 1 bit in the operand clears that flag: $30 clears mf and xf and gives 16-bit registers,
    // except in emulation mode. The poll runs before the change, so clearing i shows from the next
    // poll on.
    case 0xc2: {  // REP
      uint8_t val = cpu_readOpcode(cpu);
      cpu_checkInt(cpu);
      cpu_setFlags(cpu, cpu_getFlags(cpu) & ~val);
      cpu_idle(cpu);
      break;
    }
    case 0xc3: CPU_MODE(cpu_adrSr, cpu_cmp);
    case 0xc4: CPU_MODE(cpu_adrDp, cpu_cpy);
    case 0xc5: CPU_MODE(cpu_adrDp, cpu_cmp);
    case 0xc6: CPU_MODE(cpu_adrDp, cpu_dec);
    case 0xc7: CPU_MODE(cpu_adrIdl, cpu_cmp);
    case 0xc8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->y + 1); break;  // INY
    case 0xc9: CPU_MODE_W(cpu_adrImm, false, cpu_cmp);
    case 0xca: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->x - 1); break;  // DEX
    case 0xcb:  // WAI
      cpu->waiting = true;
      cpu_idle(cpu);
      cpu_idle(cpu);
      break;
    case 0xcc: CPU_MODE(cpu_adrAbs, cpu_cpy);
    case 0xcd: CPU_MODE(cpu_adrAbs, cpu_cmp);
    case 0xce: CPU_MODE(cpu_adrAbs, cpu_dec);
    case 0xcf: CPU_MODE(cpu_adrAbl, cpu_cmp);
    case 0xd0: cpu_doBranch(cpu, !cpu->z); break;  // BNE
    case 0xd1: CPU_MODE_W(cpu_adrIdy, false, cpu_cmp);
    case 0xd2: CPU_MODE(cpu_adrIdp, cpu_cmp);
    case 0xd3: CPU_MODE(cpu_adrIsy, cpu_cmp);
    case 0xd4: {  // PEI
      uint32_t low;
      uint32_t high = cpu_adrDp(cpu, &low);
      cpu_pushWord(cpu, cpu_readWord(cpu, low, high, false), true);
      break;
    }
    case 0xd5: CPU_MODE(cpu_adrDpx, cpu_cmp);
    case 0xd6: CPU_MODE(cpu_adrDpx, cpu_dec);
    case 0xd7: CPU_MODE(cpu_adrIly, cpu_cmp);
    case 0xd8: cpu_adrImp(cpu); cpu->d = false; break;  // CLD
    case 0xd9: CPU_MODE_W(cpu_adrAby, false, cpu_cmp);
    case 0xda: cpu_pushReg(cpu, cpu->x, cpu->xf); break;  // PHX
    // cpu_runSpecial idles in this state without looking at irq or nmi; cpu_reset clears it.
    case 0xdb:  // STP
      cpu->stopped = true;
      cpu_idle(cpu);
      cpu_idle(cpu);
      break;
    case 0xdc: {  // JML [a]
      uint16_t adr = cpu_readOpcodeWord(cpu, false);
      uint16_t target = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
      cpu_checkInt(cpu);
      cpu->k = cpu_read(cpu, static_cast<uint16_t>(adr + 2));
      cpu->pc = target;
      break;
    }
    case 0xdd: CPU_MODE_W(cpu_adrAbx, false, cpu_cmp);
    case 0xde: CPU_MODE_W(cpu_adrAbx, true, cpu_dec);
    case 0xdf: CPU_MODE(cpu_adrAlx, cpu_cmp);
    case 0xe0: CPU_MODE_W(cpu_adrImm, true, cpu_cpx);
    case 0xe1: CPU_MODE(cpu_adrIdx, cpu_sbc);
    case 0xe2: {  // SEP
      uint8_t val = cpu_readOpcode(cpu);
      cpu_checkInt(cpu);
      cpu_setFlags(cpu, cpu_getFlags(cpu) | val);
      cpu_idle(cpu);
      break;
    }
    case 0xe3: CPU_MODE(cpu_adrSr, cpu_sbc);
    case 0xe4: CPU_MODE(cpu_adrDp, cpu_cpx);
    case 0xe5: CPU_MODE(cpu_adrDp, cpu_sbc);
    case 0xe6: CPU_MODE(cpu_adrDp, cpu_inc);
    case 0xe7: CPU_MODE(cpu_adrIdl, cpu_sbc);
    case 0xe8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->x + 1); break;  // INX
    case 0xe9: CPU_MODE_W(cpu_adrImm, false, cpu_sbc);
    case 0xea: cpu_adrImp(cpu); break;  // NOP
    // n and z describe the new low byte at both widths: $1234 becomes $3412 and the flags come
    // from $12.
    case 0xeb:  // XBA
      cpu->a = (cpu->a >> 8) | (cpu->a << 8);
      cpu_setZN(cpu, cpu->a, true);
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      break;
    case 0xec: CPU_MODE(cpu_adrAbs, cpu_cpx);
    case 0xed: CPU_MODE(cpu_adrAbs, cpu_sbc);
    case 0xee: CPU_MODE(cpu_adrAbs, cpu_inc);
    case 0xef: CPU_MODE(cpu_adrAbl, cpu_sbc);
    case 0xf0: cpu_doBranch(cpu, cpu->z); break;  // BEQ
    case 0xf1: CPU_MODE_W(cpu_adrIdy, false, cpu_sbc);
    case 0xf2: CPU_MODE(cpu_adrIdp, cpu_sbc);
    case 0xf3: CPU_MODE(cpu_adrIsy, cpu_sbc);
    case 0xf4:  // PEA
      cpu_pushWord(cpu, cpu_readOpcodeWord(cpu, false), true);
      break;
    case 0xf5: CPU_MODE(cpu_adrDpx, cpu_sbc);
    case 0xf6: CPU_MODE(cpu_adrDpx, cpu_inc);
    case 0xf7: CPU_MODE(cpu_adrIly, cpu_sbc);
    case 0xf8: cpu_adrImp(cpu); cpu->d = true; break;  // SED
    case 0xf9: CPU_MODE_W(cpu_adrAby, false, cpu_sbc);
    case 0xfa: cpu_setIndex(cpu, &cpu->x, cpu_pullReg(cpu, cpu->xf)); break;  // PLX
    case 0xfb: {  // XCE: reapplying the flags forces the emulation-mode widths and stack page
      cpu_adrImp(cpu);
      bool carry = cpu->c;
      cpu->c = cpu->e;
      cpu->e = carry;
      cpu_setFlags(cpu, cpu_getFlags(cpu));
      break;
    }
    // The return address is pushed after only one operand byte, so pc needs no - 1: for an opcode
    // at $8000 it is $8002, the same value JSR a pushes.
    case 0xfc: {  // JSR (a,X)
      uint8_t low = cpu_readOpcode(cpu);
      cpu_pushWord(cpu, cpu->pc, false);
      uint16_t adr = low | (cpu_readOpcode(cpu) << 8);
      cpu_idle(cpu);
      uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
      cpu->pc = cpu_readWord(cpu, bank | static_cast<uint16_t>(adr + cpu->x),
                             bank | static_cast<uint16_t>(adr + cpu->x + 1), true);
      break;
    }
    case 0xfd: CPU_MODE_W(cpu_adrAbx, false, cpu_sbc);
    case 0xfe: CPU_MODE_W(cpu_adrAbx, true, cpu_inc);
    case 0xff: CPU_MODE(cpu_adrAlx, cpu_sbc);
  }
}

#undef CPU_MODE
#undef CPU_MODE_W

// Reset sequence, stopped and waiting states and interrupt entry: the rare steps, kept out of line
// so that the instruction path stays short.
[[gnu::noinline]] static void cpu_runSpecial(Cpu* cpu) {
  // Reset ranks first, then stopped, so neither irq nor nmi can restart a stopped Cpu. The
  // interrupt entry is what is left when intWanted alone brought the step here.
  if (cpu->resetWanted) {
    cpu_doReset(cpu);
  } else if (cpu->stopped) {
    cpu_idleWait(cpu);
  } else if (cpu->waiting) {
    // i is not tested: an irq masked by i still ends the wait, and execution then goes on with the
    // next instruction. The poll below lets an unmasked one be taken in the following step.
    if (cpu->irqWanted || cpu->nmiWanted) {
      cpu->waiting = false;
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
    } else {
      cpu_idleWait(cpu);
    }
  } else {
    cpu_doInterrupt(cpu);
  }
}

// Runs one step. No opcode is run in the same call as a reset, wait or interrupt entry, so the
// caller gets control back in between.
void cpu_runOpcode(Cpu* cpu) {
  if (cpu->resetWanted | cpu->stopped | cpu->waiting | cpu->intWanted) [[unlikely]] {
    cpu_runSpecial(cpu);
    return;
  }
  // A hook that returns true must have moved the Cpu on itself, as pc is otherwise left where it
  // was and the next step would call the hook at the same place.
  if (cpu_execHook && cpu_execHook(cpu)) return;
  cpu_doOpcode(cpu, cpu_readOpcode(cpu));
}
