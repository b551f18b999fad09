// 65816 operations: bus primitives, flags, stack and word accesses, addressing modes and
// data operations. The interpreter and the translated code both include this header, so
// every instruction performs the same bus cycles in the same order on either path.
// Everything here has internal linkage: each translation unit gets its own inlinable copy.
#pragma once

#include <cstdint>

#include "snes/cpu.h"

// Bus primitives and the interrupt poll.

static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr) {
  return cpu->read(cpu->mem, adr);
}

static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val) {
  cpu->write(cpu->mem, adr, val);
}

static inline void cpu_idle(Cpu* cpu) {
  cpu->idle(cpu->mem, false);
}

static inline void cpu_idleWait(Cpu* cpu) {
  cpu->idle(cpu->mem, true);
}

// An NMI counts whatever i holds, while an IRQ counts only when i is clear. The answer is latched
// in intWanted, so a request that arrives after this call goes unnoticed until the next poll;
// moving the call within an instruction therefore changes which instruction the interrupt follows.
static inline void cpu_checkInt(Cpu* cpu) {
  cpu->intWanted = cpu->nmiWanted | (cpu->irqWanted & !cpu->i);
}

static inline uint8_t cpu_readOpcode(Cpu* cpu) {
  // The bank is joined on after the fact and pc is 16 bits wide, so code wraps inside its bank:
  // with k = $01 and pc = $FFFF the byte comes from $01FFFF and the next one from $010000.
  uint8_t val = cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu->pc++;
  return val;
}

// With intCheck the poll falls between the two bytes (as for a word read); the interpreter
// itself always passes false.
static inline uint16_t cpu_readOpcodeWord(Cpu* cpu, bool intCheck) {
  uint8_t low = cpu_readOpcode(cpu);
  if (intCheck) cpu_checkInt(cpu);
  return low | (cpu_readOpcode(cpu) << 8);
}

// Flags.

static inline uint8_t cpu_getFlags(Cpu* cpu) {
  // Each flag is a bool, so it shifts in as exactly 0 or 1; with just n and c set the result is
  // 0x81. The bit order has to match cpu_setFlags, or a pushed status byte would come back
  // scrambled.
  return (cpu->n << 7) | (cpu->v << 6) | (cpu->mf << 5) | (cpu->xf << 4) | (cpu->d << 3) |
         (cpu->i << 2) | (cpu->z << 1) | cpu->c;
}

static inline void cpu_setFlags(Cpu* cpu, uint8_t val) {
  cpu->n = val & 0x80;
  cpu->v = val & 0x40;
  cpu->mf = val & 0x20;
  cpu->xf = val & 0x10;
  cpu->d = val & 0x08;
  cpu->i = val & 0x04;
  cpu->z = val & 0x02;
  cpu->c = val & 0x01;
  // This has to follow the unpacking above, because emulation mode overrides the byte: even val =
  // 0 leaves mf and xf true. It also has to precede the xf test below, so that the forced xf
  // narrows the index registers.
  if (cpu->e) {
    cpu->sp = 0x100 | (cpu->sp & 0xff);
    cpu->mf = true;
    cpu->xf = true;
  }
  // Narrowing discards the high bytes for good: x = 0x1234 becomes 0x34 and clearing xf later does
  // not bring 0x12 back. The addressing modes add x and y unmasked and rely on this. The
  // accumulator is left alone, since its high byte survives 8-bit width.
  if (cpu->xf) {
    cpu->x &= 0xff;
    cpu->y &= 0xff;
  }
}

static inline void cpu_setZN(Cpu* cpu, uint16_t value, bool byte) {
  // Masking here lets callers pass more than the operand width: with byte set, 0x1200 counts as
  // zero, and so does an 8-bit sum of 0x100.
  cpu->z = (value & (byte ? 0xff : 0xffff)) == 0;
  cpu->n = value & (byte ? 0x80 : 0x8000);
}

// Stack and words. In emulation mode the stack stays in page $01 whatever high byte
// TCS or TXS left in sp: the access goes to $00:01ll and sp ends as $01ll.

static inline void cpu_pushByte(Cpu* cpu, uint8_t value) {
  uint16_t sp = cpu->e ? (0x100 | (cpu->sp & 0xff)) : cpu->sp;
  cpu_write(cpu, sp, value);
  sp--;
  // The page is put back after the decrement as well, so in emulation mode a push at $0100 leaves
  // sp at $01FF. In native mode sp runs through all 16 bits, from $0000 to $FFFF.
  cpu->sp = cpu->e ? (0x100 | (sp & 0xff)) : sp;
}

static inline uint8_t cpu_pullByte(Cpu* cpu) {
  // sp points at the next free byte, so a pull steps up first and then reads. In emulation mode
  // $01FF steps to $0100, the reverse of the wrap in cpu_pushByte.
  uint16_t sp = cpu->sp + 1;
  cpu->sp = cpu->e ? (0x100 | (sp & 0xff)) : sp;
  return cpu_read(cpu, cpu->sp);
}

static inline void cpu_pushWord(Cpu* cpu, uint16_t value, bool intCheck) {
  // The high byte goes first, which leaves the low byte at the lower address, where cpu_pullWord
  // picks it up first.
  cpu_pushByte(cpu, value >> 8);
  if (intCheck) cpu_checkInt(cpu);
  cpu_pushByte(cpu, value & 0xff);
}

static inline uint16_t cpu_pullWord(Cpu* cpu, bool intCheck) {
  uint8_t low = cpu_pullByte(cpu);
  if (intCheck) cpu_checkInt(cpu);
  return low | (cpu_pullByte(cpu) << 8);
}

// The two addresses come separately because the wrap depends on the addressing mode: direct-page
// and stack operands wrap within bank 0, while data-bank operands run on into the next bank.
// Pointer fetches pass intCheck false, as more cycles of the instruction follow them.
static inline uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  uint8_t low = cpu_read(cpu, adrl);
  if (intCheck) cpu_checkInt(cpu);
  return low | (cpu_read(cpu, adrh) << 8);
}

static inline void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                 bool intCheck) {
  // Both orders put the poll between the two writes, so it precedes the last cycle either way.
  // Only the read-modify-write path in this header asks for the high byte first.
  if (reversed) {
    cpu_write(cpu, adrh, value >> 8);
    if (intCheck) cpu_checkInt(cpu);
    cpu_write(cpu, adrl, value & 0xff);
  } else {
    cpu_write(cpu, adrl, value & 0xff);
    if (intCheck) cpu_checkInt(cpu);
    cpu_write(cpu, adrh, value >> 8);
  }
}

static inline void cpu_doBranch(Cpu* cpu, bool check) {
  // A taken branch costs one more cycle, so the poll moves: after the operand fetch when taken,
  // before it when not. The offset counts from the byte after the operand: an operand of 0xFE at
  // $8001 leaves pc at $8002, and adding -2 gives $8000. pc wraps within the bank.
  if (check) {
    int8_t offset = static_cast<int8_t>(cpu_readOpcode(cpu));
    cpu_checkInt(cpu);
    cpu_idle(cpu);
    cpu->pc += offset;
  } else {
    cpu_checkInt(cpu);
    cpu_readOpcode(cpu);
  }
}

// Addressing modes: each performs the operand-fetch cycles of its mode, stores the 24-bit
// address of the low operand byte in *low and returns that of the high byte.

// Last cycle of an implied instruction, with the poll before it: a pending interrupt turns
// the idle cycle into a read of the next opcode byte.
static inline void cpu_adrImp(Cpu* cpu) {
  cpu_checkInt(cpu);
  if (cpu->intWanted) {
    // The byte is dropped and pc stays put, so this read costs a bus cycle without consuming the
    // opcode.
    cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  } else {
    cpu_idle(cpu);
  }
}

// No bus cycle happens here: the operand's own address in the instruction stream is returned, and
// the data operation reads it. pc is already moved past the operand, so xFlag must select the same
// width flag as the operation that follows, or the next fetch starts at the wrong byte. The high
// address is 0 in 8-bit width because cpu_readData ignores it there.
static inline uint32_t cpu_adrImm(Cpu* cpu, uint32_t* low, bool xFlag) {
  uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
  bool byte = xFlag ? cpu->xf : cpu->mf;
  *low = bank | cpu->pc;
  uint32_t high = byte ? 0 : bank | static_cast<uint16_t>(cpu->pc + 1);
  cpu->pc += byte ? 1 : 2;
  return high;
}

// Direct-page operand byte plus the extra cycle taken when dp is not page-aligned.
static inline uint16_t cpu_dpOffset(Cpu* cpu) {
  uint8_t d = cpu_readOpcode(cpu);
  if (cpu->dp & 0xff) cpu_idle(cpu);
  // The 16-bit return type wraps the sum within bank 0: dp = 0xFFF0 with an operand of 0x20 gives
  // 0x0010.
  return cpu->dp + d;
}

// The index idle of a,X, a,Y and (d),Y: skipped only for reads with 8-bit index registers
// that stay within the base's page.
static inline void cpu_indexIdle(Cpu* cpu, uint16_t base, uint16_t index, bool write) {
  // The sum is formed in int, so a carry out of 16 bits also counts as leaving the page. With base
  // 0x12F0, index 0x0F stays in page 0x12 and skips the idle, while index 0x10 reaches 0x1300 and
  // takes it.
  if (write || !cpu->xf || ((base + index) >> 8) != (base >> 8)) cpu_idle(cpu);
}

static inline uint32_t cpu_adrDp(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t cpu_adrDpx(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  cpu_idle(cpu);
  // The idle is unconditional in this mode, and 16-bit arithmetic keeps the indexed address in
  // bank 0.
  adr += cpu->x;
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t cpu_adrDpy(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  cpu_idle(cpu);
  adr += cpu->y;
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t cpu_adrIdp(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + pointer;
  // Bank plus pointer cannot exceed 0xFFFFFF, so only the increment needs the mask. It carries
  // into the next bank: a low byte at $7EFFFF has its high byte at $7F0000.
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIdx(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  cpu_idle(cpu);
  // The index is added before the pointer is fetched, so x selects which pointer is used.
  // cpu_adrIdy does the opposite and adds y to the pointer it has read.
  adr += cpu->x;
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + pointer;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIdy(Cpu* cpu, uint32_t* low, bool write) {
  uint16_t adr = cpu_dpOffset(cpu);
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  // Passing write as true forces the idle cycle even when the indexed address stays in the page.
  // The index then carries into the bank: db = $7E, pointer 0xFFF0 and y = 0x20 give $7F0010.
  cpu_indexIdle(cpu, pointer, cpu->y, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIdl(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  uint32_t pointer = cpu_read(cpu, adr);
  // The pointer brings its own bank byte, so db plays no part. Each byte's address is cast
  // separately, which keeps a pointer that starts at $00FFFF inside bank 0.
  pointer |= cpu_read(cpu, static_cast<uint16_t>(adr + 1)) << 8;
  pointer |= static_cast<uint32_t>(cpu_read(cpu, static_cast<uint16_t>(adr + 2))) << 16;
  *low = pointer;
  return (pointer + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIly(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_dpOffset(cpu);
  uint32_t pointer = cpu_read(cpu, adr);
  pointer |= cpu_read(cpu, static_cast<uint16_t>(adr + 1)) << 8;
  pointer |= static_cast<uint32_t>(cpu_read(cpu, static_cast<uint16_t>(adr + 2))) << 16;
  *low = (pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrSr(Cpu* cpu, uint32_t* low) {
  uint8_t d = cpu_readOpcode(cpu);
  cpu_idle(cpu);
  // sp points at the next free byte, so an operand of 1 reaches the last byte pushed. Unlike
  // pushes and pulls, the sum is not held in page $01 in emulation mode.
  uint16_t adr = cpu->sp + d;
  *low = adr;
  return static_cast<uint16_t>(adr + 1);
}

static inline uint32_t cpu_adrIsy(Cpu* cpu, uint32_t* low) {
  uint8_t d = cpu_readOpcode(cpu);
  cpu_idle(cpu);
  uint16_t adr = cpu->sp + d;
  uint16_t pointer = cpu_readWord(cpu, adr, static_cast<uint16_t>(adr + 1), false);
  // This index cycle is spent in every case, so there is no page test and no need for a write
  // argument.
  cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + pointer + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbs(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_readOpcodeWord(cpu, false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) | adr;
  // The operand is a full 16-bit address in the data bank, and its second byte may fall in the
  // following bank.
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbx(Cpu* cpu, uint32_t* low, bool write) {
  uint16_t adr = cpu_readOpcodeWord(cpu, false);
  cpu_indexIdle(cpu, adr, cpu->x, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + adr + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAby(Cpu* cpu, uint32_t* low, bool write) {
  uint16_t adr = cpu_readOpcodeWord(cpu, false);
  cpu_indexIdle(cpu, adr, cpu->y, write);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + adr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbl(Cpu* cpu, uint32_t* low) {
  uint32_t adr = cpu_readOpcodeWord(cpu, false);
  adr |= static_cast<uint32_t>(cpu_readOpcode(cpu)) << 16;
  *low = adr;
  return (adr + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAlx(Cpu* cpu, uint32_t* low) {
  uint32_t adr = cpu_readOpcodeWord(cpu, false);
  // The bank comes from the third operand byte instead of db. Adding x may carry into that bank,
  // and the mask wraps the sum at 24 bits.
  adr |= static_cast<uint32_t>(cpu_readOpcode(cpu)) << 16;
  *low = (adr + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

// Data-cycle patterns shared by the data operations.

// Read operations: 8-bit poll then read; 16-bit word read with the poll between the bytes.
static inline uint16_t cpu_readData(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  if (byte) {
    cpu_checkInt(cpu);
    return cpu_read(cpu, low);
  }
  return cpu_readWord(cpu, low, high, true);
}

// Stores: 8-bit poll then write; 16-bit low byte first with the poll between the bytes.
static inline void cpu_writeData(Cpu* cpu, uint32_t low, uint32_t high, uint16_t value, bool byte) {
  if (byte) {
    cpu_checkInt(cpu);
    cpu_write(cpu, low, value & 0xff);
  } else {
    cpu_writeWord(cpu, low, high, value, false, true);
  }
}

// Read-modify-write: read (both bytes in 16-bit width) and the modify cycle...
static inline uint16_t cpu_rmwRead(Cpu* cpu, uint32_t low, uint32_t high) {
  // The width follows mf for memory operands of all the shifts, steps and bit operations. No poll
  // is made here because the modify cycle and the write back still follow.
  uint16_t value = cpu->mf ? cpu_read(cpu, low) : cpu_readWord(cpu, low, high, false);
  cpu_idle(cpu);
  return value;
}

// ...then the write back, high byte first in 16-bit width, with the poll before the last write.
static inline void cpu_rmwWrite(Cpu* cpu, uint32_t low, uint32_t high, uint16_t value) {
  if (cpu->mf) {
    cpu_checkInt(cpu);
    cpu_write(cpu, low, value & 0xff);
  } else {
    cpu_writeWord(cpu, low, high, value, true, true);
  }
}

// Shifts, rotates and steps within the width, shared with the accumulator forms.

static inline uint16_t cpu_aslValue(Cpu* cpu, uint16_t value, bool byte) {
  uint16_t sign = byte ? 0x80 : 0x8000;
  // The outgoing bit is taken from the value before the shift, since the mask then removes it:
  // 0x81 in 8-bit width gives 0x02 with carry set.
  cpu->c = value & sign;
  uint16_t result = (value << 1) & (byte ? 0xff : 0xffff);
  cpu_setZN(cpu, result, byte);
  return result;
}

static inline uint16_t cpu_lsrValue(Cpu* cpu, uint16_t value, bool byte) {
  cpu->c = value & 1;
  // The result is not masked, so in 8-bit width the caller must pass a value of at most 0xFF;
  // otherwise bit 8 would slide into bit 7. A zero enters at the top, so n ends up clear.
  uint16_t result = value >> 1;
  cpu_setZN(cpu, result, byte);
  return result;
}

static inline uint16_t cpu_rolValue(Cpu* cpu, uint16_t value, bool byte) {
  uint16_t sign = byte ? 0x80 : 0x8000;
  // The old carry must enter bit 0 before c is overwritten: 0x80 with carry set gives 0x01 and
  // leaves carry set.
  uint16_t result = ((value << 1) | cpu->c) & (byte ? 0xff : 0xffff);
  cpu->c = value & sign;
  cpu_setZN(cpu, result, byte);
  return result;
}

static inline uint16_t cpu_rorValue(Cpu* cpu, uint16_t value, bool byte) {
  uint16_t sign = byte ? 0x80 : 0x8000;
  // The old carry enters at the top before c takes bit 0: 0x01 with carry set becomes 0x80 in
  // 8-bit width, with c and n set. As in cpu_lsrValue, the value must already fit the width.
  uint16_t result = (value >> 1) | (cpu->c ? sign : 0);
  cpu->c = value & 1;
  cpu_setZN(cpu, result, byte);
  return result;
}

static inline uint16_t cpu_incValue(Cpu* cpu, uint16_t value, bool byte) {
  // The step wraps within the width, 0xFF to 0x00 in 8-bit width, and leaves the carry untouched.
  uint16_t result = (value + 1) & (byte ? 0xff : 0xffff);
  cpu_setZN(cpu, result, byte);
  return result;
}

static inline uint16_t cpu_decValue(Cpu* cpu, uint16_t value, bool byte) {
  uint16_t result = (value - 1) & (byte ? 0xff : 0xffff);
  cpu_setZN(cpu, result, byte);
  return result;
}

// Result of a width-limited accumulator write: the high byte is kept in 8-bit width.
static inline void cpu_setA(Cpu* cpu, uint16_t value) {
  cpu->a = cpu->mf ? ((cpu->a & 0xff00) | (value & 0xff)) : value;
}

// Data operations.

static inline void cpu_and(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->mf;
  uint16_t value = cpu_readData(cpu, low, high, byte);
  // An 8-bit operand arrives with a zero high byte, so the plain AND would clear the accumulator's
  // high byte; cpu_setA puts it back.
  cpu_setA(cpu, cpu->a & value);
  cpu_setZN(cpu, cpu->a, byte);
}

static inline void cpu_ora(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->mf;
  uint16_t value = cpu_readData(cpu, low, high, byte);
  // No cpu_setA is needed: an 8-bit operand has a zero high byte, and OR with zero keeps the
  // accumulator's. The same holds for the exclusive OR in cpu_eor.
  cpu->a |= value;
  cpu_setZN(cpu, cpu->a, byte);
}

static inline void cpu_eor(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->mf;
  uint16_t value = cpu_readData(cpu, low, high, byte);
  cpu->a ^= value;
  cpu_setZN(cpu, cpu->a, byte);
}

static inline void cpu_adc(Cpu* cpu, uint32_t low, uint32_t high) {
  if (cpu->mf) {
    int m = cpu_readData(cpu, low, high, true);
    int a = cpu->a & 0xff;
    int s;
    // Decimal mode corrects one digit at a time. For 0x58 + 0x46 with carry set, the low digits
    // make 0x0F, corrected to 0x15; the high digits bring s to 0xA5, and the last step adds 0x60
    // to give 0x105, so a holds 0x05 with carry set.
    if (cpu->d) {
      s = (a & 0x0f) + (m & 0x0f) + cpu->c;
      if (s >= 0x0a) s = ((s + 0x06) & 0x0f) + 0x10;
      s = (a & 0xf0) + (m & 0xf0) + s;
    } else {
      s = a + m + cpu->c;
    }
    // Overflow means both operands share a sign that the sum lacks: 0x50 + 0x50 = 0xA0 sets v. It
    // is taken before the top digit's decimal correction, so moving it below the next line would
    // change v in decimal mode.
    cpu->v = (~(a ^ m) & (m ^ s) & 0x80) != 0;
    if (cpu->d && s > 0x9f) s += 0x60;
    cpu->c = s > 0xff;
    cpu_setA(cpu, s);
    cpu_setZN(cpu, s, true);
  } else {
    int m = cpu_readData(cpu, low, high, false);
    int a = cpu->a;
    int s;
    // The same correction runs over four digits, each passing its carry up inside s: 0x0999 +
    // 0x0001 goes through 0x0010, 0x0100 and 0x1000, and ends as 0x1000 with carry clear.
    if (cpu->d) {
      s = (a & 0x000f) + (m & 0x000f) + cpu->c;
      if (s >= 0x000a) s = ((s + 0x0006) & 0x000f) + 0x0010;
      s = (a & 0x00f0) + (m & 0x00f0) + s;
      if (s >= 0x00a0) s = ((s + 0x0060) & 0x00ff) + 0x0100;
      s = (a & 0x0f00) + (m & 0x0f00) + s;
      if (s >= 0x0a00) s = ((s + 0x0600) & 0x0fff) + 0x1000;
      s = (a & 0xf000) + (m & 0xf000) + s;
    } else {
      s = a + m + cpu->c;
    }
    cpu->v = (~(a ^ m) & (m ^ s) & 0x8000) != 0;
    if (cpu->d && s > 0x9fff) s += 0x6000;
    cpu->c = s > 0xffff;
    cpu->a = s;
    cpu_setZN(cpu, s, false);
  }
}

static inline void cpu_sbc(Cpu* cpu, uint32_t low, uint32_t high) {
  if (cpu->mf) {
    // Inverting the operand turns the subtraction into an addition, a + ~m + c, so a set carry on
    // entry means no borrow.
    int m = cpu_readData(cpu, low, high, true) ^ 0xff;
    int a = cpu->a & 0xff;
    int s;
    if (cpu->d) {
      s = (a & 0x0f) + (m & 0x0f) + cpu->c;
      // No carry out of the digit means it borrowed, so 6 is taken off and only the digit is kept.
      // For 0x42 - 0x17 with carry set, m is 0xE8: the low digits give 0x0B, corrected to 5, and
      // the high digits make 0x125, so a becomes 0x25 with carry set.
      if (s <= 0x0f) s = (s - 0x06) & 0x0f;
      s = (a & 0xf0) + (m & 0xf0) + s;
    } else {
      s = a + m + cpu->c;
    }
    cpu->v = (~(a ^ m) & (m ^ s) & 0x80) != 0;
    // A sum below 0x100 is a borrow out of the top digit: 0x12 - 0x21 with carry set reaches 0xF1
    // and is corrected to 0x91, with carry left clear.
    if (cpu->d && s < 0x100) s -= 0x60;
    cpu->c = s > 0xff;
    cpu_setA(cpu, s);
    cpu_setZN(cpu, s, true);
  } else {
    int m = cpu_readData(cpu, low, high, false) ^ 0xffff;
    int a = cpu->a;
    int s;
    if (cpu->d) {
      s = (a & 0x000f) + (m & 0x000f) + cpu->c;
      if (s <= 0x000f) s = (s - 0x0006) & 0x000f;
      s = (a & 0x00f0) + (m & 0x00f0) + s;
      if (s <= 0x00ff) s = (s - 0x0060) & 0x00ff;
      s = (a & 0x0f00) + (m & 0x0f00) + s;
      if (s <= 0x0fff) s = (s - 0x0600) & 0x0fff;
      s = (a & 0xf000) + (m & 0xf000) + s;
    } else {
      s = a + m + cpu->c;
    }
    cpu->v = (~(a ^ m) & (m ^ s) & 0x8000) != 0;
    if (cpu->d && s < 0x10000) s -= 0x6000;
    cpu->c = s > 0xffff;
    cpu->a = s;
    cpu_setZN(cpu, s, false);
  }
}

// Compare: register minus operand within the width, carry = no borrow.
static inline void cpu_compare(Cpu* cpu, uint32_t low, uint32_t high, uint16_t reg, bool byte) {
  uint32_t mask = byte ? 0xff : 0xffff;
  uint32_t value = cpu_readData(cpu, low, high, byte);
  // Adding the inverted operand plus 1 subtracts without using the incoming carry or d. In 8-bit
  // width 0x10 against 0x10 gives 0x100, setting c and z; 0x0F against 0x10 gives 0xFF, clearing c
  // and setting n. The 32-bit type keeps the carry visible in 16-bit width too.
  uint32_t result = (reg & mask) + (value ^ mask) + 1;
  cpu->c = result > mask;
  cpu_setZN(cpu, result, byte);
}

static inline void cpu_cmp(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_compare(cpu, low, high, cpu->a, cpu->mf);
}

static inline void cpu_cpx(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_compare(cpu, low, high, cpu->x, cpu->xf);
}

static inline void cpu_cpy(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_compare(cpu, low, high, cpu->y, cpu->xf);
}

static inline void cpu_bit(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->mf;
  uint16_t value = cpu_readData(cpu, low, high, byte);
  uint16_t sign = byte ? 0x80 : 0x8000;
  // Only z depends on the accumulator; n and v copy the operand's top two bits, 7 and 6 or 15 and
  // 14.
  cpu->z = (value & cpu->a & (byte ? 0xff : 0xffff)) == 0;
  cpu->n = value & sign;
  cpu->v = value & (sign >> 1);
}

static inline void cpu_lda(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->mf;
  uint16_t value = cpu_readData(cpu, low, high, byte);
  cpu_setA(cpu, value);
  cpu_setZN(cpu, value, byte);
}

static inline void cpu_ldx(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->xf;
  // Unlike the accumulator, x is replaced whole: an 8-bit load clears the high byte, which keeps
  // the rule that x fits in 8 bits while xf is set.
  cpu->x = cpu_readData(cpu, low, high, byte);
  cpu_setZN(cpu, cpu->x, byte);
}

static inline void cpu_ldy(Cpu* cpu, uint32_t low, uint32_t high) {
  bool byte = cpu->xf;
  cpu->y = cpu_readData(cpu, low, high, byte);
  cpu_setZN(cpu, cpu->y, byte);
}

static inline void cpu_sta(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_writeData(cpu, low, high, cpu->a, cpu->mf);
}

static inline void cpu_stx(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_writeData(cpu, low, high, cpu->x, cpu->xf);
}

static inline void cpu_sty(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_writeData(cpu, low, high, cpu->y, cpu->xf);
}

static inline void cpu_stz(Cpu* cpu, uint32_t low, uint32_t high) {
  // The width comes from mf, as for the accumulator, whereas cpu_stx and cpu_sty follow xf.
  cpu_writeData(cpu, low, high, 0, cpu->mf);
}

static inline void cpu_asl(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_aslValue(cpu, value, cpu->mf));
}

static inline void cpu_lsr(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_lsrValue(cpu, value, cpu->mf));
}

static inline void cpu_rol(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_rolValue(cpu, value, cpu->mf));
}

static inline void cpu_ror(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_rorValue(cpu, value, cpu->mf));
}

static inline void cpu_inc(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_incValue(cpu, value, cpu->mf));
}

static inline void cpu_dec(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu_rmwWrite(cpu, low, high, cpu_decValue(cpu, value, cpu->mf));
}

static inline void cpu_tsb(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  // z tests the memory value as it was before the change, so this has to use the value read, not
  // the one written. n and v are left alone.
  cpu->z = (value & cpu->a & (cpu->mf ? 0xff : 0xffff)) == 0;
  // In 8-bit width the accumulator's high byte gets into this OR, but cpu_rmwWrite writes only the
  // low byte.
  cpu_rmwWrite(cpu, low, high, value | cpu->a);
}

static inline void cpu_trb(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu->z = (value & cpu->a & (cpu->mf ? 0xff : 0xffff)) == 0;
  // Bits set in the accumulator are cleared in memory: value 0x0F with a = 0x05 writes 0x0A.
  cpu_rmwWrite(cpu, low, high, value & ~cpu->a);
}
