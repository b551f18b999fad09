/*
 * Interprets the instruction set of the SNES audio processor, one instruction per call of
 * spc_runOpcode. Registers and flags live in Spc, while memory and idle steps go through its read,
 * write and idle callbacks, so the number and order of those calls are part of each instruction's
 * behaviour, reads with unused results included. An addressing helper consumes the operand bytes
 * at pc and yields an address, a data helper then accesses that address and sets flags, and the
 * switch in spc_doOpcode pairs the two. A reset is merely requested by spc_reset and carried out
 * by the next spc_runOpcode, so a new Spc needs spc_reset before it runs.
 */
#include "snes/spc.h"

#include <cstdlib>

#include "snes/statehandler.h"

// The zeroed allocation leaves resetWanted false and pc 0: without a spc_reset first, execution
// would start at address 0 and not at the reset vector. mem is handed back unchanged as the first
// argument of each callback.
Spc* spc_init(void* mem, SpcReadHandler read, SpcWriteHandler write, SpcIdleHandler idle) {
  Spc* spc = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  spc->mem = mem;
  spc->read = read;
  spc->write = write;
  spc->idle = idle;
  return spc;
}

// Releases the struct alone; what mem points to stays with the caller.
void spc_free(Spc* spc) { std::free(spc); }

// A soft reset keeps registers and flags, a hard one zeroes them first. Both end the stopped
// state.
void spc_reset(Spc* spc, bool hard) {
  if (hard) {
    spc->a = spc->x = spc->y = spc->sp = 0;
    spc->pc = 0;
    spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = false;
  }
  spc->stopped = false;
  // The reset sequence makes bus accesses of its own, so it is left to the next spc_runOpcode,
  // where it takes its steps like an instruction.
  spc->resetWanted = true;
}

// One routine serves saving and loading, so the order of the fields here is the snapshot layout;
// moving or adding one changes the format. resetWanted is included because a snapshot can fall
// between spc_reset and the step that performs it.
void spc_handleState(Spc* spc, StateHandler* sh) {
  sh_handleBools(sh, &spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b, &spc->stopped,
                 &spc->resetWanted, nullptr);
  sh_handleBytes(sh, &spc->a, &spc->x, &spc->y, &spc->sp, nullptr);
  sh_handleWords(sh, &spc->pc, nullptr);
}

// Packs the flags from bit 7 down as N V P B H I Z C: with just n and c set the result is 0x81.
// The shifts rely on each flag being exactly 0 or 1.
uint8_t spc_getFlags(const Spc* spc) {
  return spc->n << 7 | spc->v << 6 | spc->p << 5 | spc->b << 4 | spc->h << 3 | spc->i << 2 | spc->z << 1 | spc->c;
}

// Inverse of spc_getFlags. The masked values need no shift because conversion to bool turns any
// nonzero value into true.
void spc_setFlags(Spc* spc, uint8_t val) {
  spc->n = val & 0x80;
  spc->v = val & 0x40;
  spc->p = val & 0x20;
  spc->b = val & 0x10;
  spc->h = val & 0x08;
  spc->i = val & 0x04;
  spc->z = val & 0x02;
  spc->c = val & 0x01;
}

// ---- bus primitives ----

static inline uint8_t spc_read(Spc* spc, uint16_t adr) { return spc->read(spc->mem, adr); }
static inline void spc_write(Spc* spc, uint16_t adr, uint8_t val) { spc->write(spc->mem, adr, val); }
// The second argument tells the callback whether the processor is waiting: false here for a step
// inside an instruction, true in spc_idleWait for a stopped processor.
static inline void spc_idle(Spc* spc) { spc->idle(spc->mem, false); }
static inline void spc_idleWait(Spc* spc) { spc->idle(spc->mem, true); }

static inline uint8_t spc_readOpcode(Spc* spc) { return spc_read(spc, spc->pc++); }

static inline uint16_t spc_readOpcodeWord(Spc* spc) {
  // The low byte is fetched in a statement of its own because C++ does not fix the order in which
  // the two operands of | are evaluated. The word readers and spc_pullWord below do the same.
  uint8_t low = spc_readOpcode(spc);
  return low | spc_readOpcode(spc) << 8;
}

// Takes both addresses so that the caller decides where the high byte wraps: direct-page pointers
// stay within their page, while vectors and absolute pointers use the next 16-bit address.
static inline uint16_t spc_readWord(Spc* spc, uint16_t adrl, uint16_t adrh) {
  uint8_t low = spc_read(spc, adrl);
  return low | spc_read(spc, adrh) << 8;
}

// The stack occupies 0x100-0x1ff and sp names the next free byte, hence write first, then
// decrement: with sp 0xef the byte goes to 0x1ef and sp becomes 0xee.
static inline void spc_pushByte(Spc* spc, uint8_t val) {
  spc_write(spc, 0x100 | spc->sp, val);
  spc->sp--;
}

// Mirror of spc_pushByte: sp must step up before the read, since it points below the last byte
// pushed.
static inline uint8_t spc_pullByte(Spc* spc) {
  spc->sp++;
  return spc_read(spc, 0x100 | spc->sp);
}

// High byte first, so that the word lies in memory low byte first and spc_pullWord gets the low
// byte back first. Pushing 0x1234 with sp 0xff puts 0x12 at 0x1ff and 0x34 at 0x1fe.
static inline void spc_pushWord(Spc* spc, uint16_t val) {
  spc_pushByte(spc, val >> 8);
  spc_pushByte(spc, val & 0xff);
}

static inline uint16_t spc_pullWord(Spc* spc) {
  uint8_t low = spc_pullByte(spc);
  return low | spc_pullByte(spc) << 8;
}

// Callers may pass a wider result: the parameter cuts it to 8 bits, so a sum of 0x100 counts as
// zero.
static inline void spc_setZN(Spc* spc, uint8_t val) {
  spc->z = val == 0;
  spc->n = val & 0x80;
}

// The offset is signed and counts from the byte after it, so callers must have fetched it already.
// A two-byte branch with offset 0xfe (-2) jumps to itself. A branch taken costs two idle steps
// more than one not taken.
static inline void spc_doBranch(Spc* spc, uint8_t offset, bool cond) {
  if (cond) {
    spc_idle(spc);
    spc_idle(spc);
    spc->pc += static_cast<int8_t>(offset);
  }
}

// ---- addressing ----

static inline uint16_t spc_dp(const Spc* spc, uint8_t d) { return (spc->p ? 0x100 : 0) | d; }

// Yields the address of the operand byte itself without reading it, which lets immediate operands
// use the same data helpers as memory. The helper's own read is the operand fetch.
static inline uint16_t spc_adrImm(Spc* spc) { return spc->pc++; }

static inline uint16_t spc_adrDp(Spc* spc) { return spc_dp(spc, spc_readOpcode(spc)); }

static inline uint16_t spc_adrAbs(Spc* spc) { return spc_readOpcodeWord(spc); }

static inline uint16_t spc_adrInd(Spc* spc) {
  // The instruction has no operand byte, yet the byte after the opcode is read and dropped; pc
  // stays, so the next fetch reads it again.
  spc_read(spc, spc->pc);
  return spc_dp(spc, spc->x);
}

static inline uint16_t spc_adrIndP(Spc* spc) {
  spc_read(spc, spc->pc);
  // The address uses X before the increment.
  return spc_dp(spc, spc->x++);
}

static inline uint16_t spc_adrDpx(Spc* spc) {
  uint8_t d = spc_readOpcode(spc);
  spc_idle(spc);
  // The sum is cut to 8 bits by spc_dp's parameter, so indexing wraps within the direct page: d
  // 0xf0 with X 0x20 gives offset 0x10, not the next page.
  return spc_dp(spc, d + spc->x);
}

static inline uint16_t spc_adrDpy(Spc* spc) {
  uint8_t d = spc_readOpcode(spc);
  spc_idle(spc);
  return spc_dp(spc, d + spc->y);
}

static inline uint16_t spc_adrAbx(Spc* spc) {
  uint16_t a = spc_readOpcodeWord(spc);
  spc_idle(spc);
  // Unlike the direct-page forms, the index is added to all 16 bits and may cross into another
  // page.
  return a + spc->x;
}

static inline uint16_t spc_adrAby(Spc* spc) {
  uint16_t a = spc_readOpcodeWord(spc);
  spc_idle(spc);
  return a + spc->y;
}

// The index is applied before the pointer is fetched. Both the indexed offset and the pointer's
// high byte wrap within the page: a pointer at offset 0xff has its high byte at offset 0x00.
static inline uint16_t spc_adrIdx(Spc* spc) {
  uint8_t d = spc_readOpcode(spc) + spc->x;
  spc_idle(spc);
  return spc_readWord(spc, spc_dp(spc, d), spc_dp(spc, d + 1));
}

// Here the pointer is fetched first and Y is added to the full 16-bit result, so the final address
// can lie in any page.
static inline uint16_t spc_adrIdy(Spc* spc) {
  uint8_t d = spc_readOpcode(spc);
  uint16_t ptr = spc_readWord(spc, spc_dp(spc, d), spc_dp(spc, d + 1));
  spc_idle(spc);
  return ptr + spc->y;
}

// The source offset comes first in the instruction, and the source is read before the destination
// offset is fetched. The returned destination has not been read yet; that is left to the
// operation.
static inline uint16_t spc_adrDpDp(Spc* spc, uint8_t* srcVal) {
  uint8_t s = spc_readOpcode(spc);
  *srcVal = spc_read(spc, spc_dp(spc, s));
  return spc_dp(spc, spc_readOpcode(spc));
}

static inline uint16_t spc_adrDpImm(Spc* spc, uint8_t* srcVal) {
  *srcVal = spc_readOpcode(spc);
  return spc_dp(spc, spc_readOpcode(spc));
}

// Source at Y, destination at X. No operand bytes follow, so pc does not move.
static inline uint16_t spc_adrIndInd(Spc* spc, uint8_t* srcVal) {
  spc_read(spc, spc->pc);
  *srcVal = spc_read(spc, spc_dp(spc, spc->y));
  return spc_dp(spc, spc->x);
}

// The operand word holds a 13-bit address and, in its top three bits, a bit number: 0xa123 means
// bit 5 of address 0x0123.
static inline uint16_t spc_adrAbsBit(Spc* spc, uint8_t* bit) {
  uint16_t a = spc_readOpcodeWord(spc);
  *bit = a >> 13;
  return a & 0x1fff;
}

// The high byte's address wraps within the direct page: for d 0xff it is offset 0x00 of the same
// page.
static inline uint16_t spc_adrDpWord(Spc* spc, uint16_t* high) {
  uint8_t d = spc_readOpcode(spc);
  *high = spc_dp(spc, d + 1);
  return spc_dp(spc, d);
}

// ---- arithmetic shared by the register and memory forms ----

static inline uint8_t spc_adcValue(Spc* spc, uint8_t l, uint8_t r) {
  int result = l + r + spc->c;
  // Signed overflow: both operands have the same sign and the result has the other. 0x7f + 0x01
  // gives 0x80 and sets v.
  spc->v = (~(l ^ r) & (l ^ result) & 0x80) != 0;
  spc->h = (l & 0xf) + (r & 0xf) + spc->c > 0xf;
  // The carry is replaced only after the sum and the half carry have used its old value.
  spc->c = result > 0xff;
  spc_setZN(spc, result);
  return result;
}

// Flags of l - r without storing the result; c means that no borrow occurred. For l 0x10 and r
// 0x20, c is clear and the difference 0xf0 sets n. Unlike a subtraction, this leaves v and h alone
// and ignores the incoming carry.
static inline void spc_compare(Spc* spc, uint8_t l, uint8_t r) {
  spc->c = l >= r;
  spc_setZN(spc, l - r);
}

// ---- data operations ----

static inline void spc_or(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->a |= spc_read(spc, adr)); }
static inline void spc_and(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->a &= spc_read(spc, adr)); }
static inline void spc_eor(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->a ^= spc_read(spc, adr)); }
static inline void spc_adc(Spc* spc, uint16_t adr) { spc->a = spc_adcValue(spc, spc->a, spc_read(spc, adr)); }
// Subtracts by adding the complement, with c as "no borrow" both in and out: 0x05 - 0x03 with c
// set is 0x05 + 0xfc + 1 = 0x102, so A becomes 0x02 and c stays set.
static inline void spc_sbc(Spc* spc, uint16_t adr) { spc->a = spc_adcValue(spc, spc->a, spc_read(spc, adr) ^ 0xff); }
static inline void spc_cmp(Spc* spc, uint16_t adr) { spc_compare(spc, spc->a, spc_read(spc, adr)); }
static inline void spc_cmpx(Spc* spc, uint16_t adr) { spc_compare(spc, spc->x, spc_read(spc, adr)); }
static inline void spc_cmpy(Spc* spc, uint16_t adr) { spc_compare(spc, spc->y, spc_read(spc, adr)); }
static inline void spc_mov(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->a = spc_read(spc, adr)); }
static inline void spc_movx(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->x = spc_read(spc, adr)); }
static inline void spc_movy(Spc* spc, uint16_t adr) { spc_setZN(spc, spc->y = spc_read(spc, adr)); }

// Stores read their target once before writing it.
static inline void spc_movs(Spc* spc, uint16_t adr) {
  spc_read(spc, adr);
  spc_write(spc, adr, spc->a);
}
static inline void spc_movsx(Spc* spc, uint16_t adr) {
  spc_read(spc, adr);
  spc_write(spc, adr, spc->x);
}
static inline void spc_movsy(Spc* spc, uint16_t adr) {
  spc_read(spc, adr);
  spc_write(spc, adr, spc->y);
}

// The memory-destination forms receive the source value already fetched, then read, change and
// write dst; A plays no part.
static inline void spc_orm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t result = spc_read(spc, dst) | val;
  spc_setZN(spc, result);
  spc_write(spc, dst, result);
}
static inline void spc_andm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t result = spc_read(spc, dst) & val;
  spc_setZN(spc, result);
  spc_write(spc, dst, result);
}
static inline void spc_eorm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t result = spc_read(spc, dst) ^ val;
  spc_setZN(spc, result);
  spc_write(spc, dst, result);
}
static inline void spc_adcm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t m = spc_read(spc, dst);
  spc_write(spc, dst, spc_adcValue(spc, m, val));
}
static inline void spc_sbcm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t m = spc_read(spc, dst);
  spc_write(spc, dst, spc_adcValue(spc, m, val ^ 0xff));
}
// The destination is the left side of the comparison. An idle step stands where the other memory
// forms write.
static inline void spc_cmpm(Spc* spc, uint16_t dst, uint8_t val) {
  uint8_t m = spc_read(spc, dst);
  spc_idle(spc);
  spc_compare(spc, m, val);
}

static inline uint8_t spc_aslValue(Spc* spc, uint8_t val) {
  // The bit about to be shifted out must be saved before val changes; the other shifts do this
  // too.
  spc->c = val & 0x80;
  val <<= 1;
  spc_setZN(spc, val);
  return val;
}
static inline uint8_t spc_lsrValue(Spc* spc, uint8_t val) {
  spc->c = val & 1;
  val >>= 1;
  spc_setZN(spc, val);
  return val;
}
static inline uint8_t spc_rolValue(Spc* spc, uint8_t val) {
  // The old carry enters at the other end of the byte, so it is kept before c is overwritten: 0x80
  // with c clear becomes 0x00 with c and z set.
  bool carry = spc->c;
  spc->c = val & 0x80;
  val = val << 1 | carry;
  spc_setZN(spc, val);
  return val;
}
static inline uint8_t spc_rorValue(Spc* spc, uint8_t val) {
  bool carry = spc->c;
  spc->c = val & 1;
  // The old carry becomes bit 7: 0x01 with c set gives 0x80, and c stays set from the bit shifted
  // out.
  val = val >> 1 | carry << 7;
  spc_setZN(spc, val);
  return val;
}
// Increment and decrement wrap at 8 bits and leave c unchanged, so a loop can count without losing
// a carry.
static inline uint8_t spc_incValue(Spc* spc, uint8_t val) {
  spc_setZN(spc, ++val);
  return val;
}
static inline uint8_t spc_decValue(Spc* spc, uint8_t val) {
  spc_setZN(spc, --val);
  return val;
}

// The nested read is an argument of the write and therefore completes before it; flags are set in
// between.
static inline void spc_asl(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_aslValue(spc, spc_read(spc, adr))); }
static inline void spc_lsr(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_lsrValue(spc, spc_read(spc, adr))); }
static inline void spc_rol(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_rolValue(spc, spc_read(spc, adr))); }
static inline void spc_ror(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_rorValue(spc, spc_read(spc, adr))); }
static inline void spc_inc(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_incValue(spc, spc_read(spc, adr))); }
static inline void spc_dec(Spc* spc, uint16_t adr) { spc_write(spc, adr, spc_decValue(spc, spc_read(spc, adr))); }

// ---- the opcodes that need more than one line ----

static inline void spc_implied(Spc* spc) { spc_read(spc, spc->pc); }

static inline void spc_impliedIdle(Spc* spc) {
  spc_read(spc, spc->pc);
  spc_idle(spc);
}

// Calls through a table of vectors that runs downwards from 0xffde: n 0 uses 0xffde and n 15 uses
// 0xffc0. The pushed pc is already past the one-byte opcode, so it is the return address.
static void spc_tcall(Spc* spc, int n) {
  spc_read(spc, spc->pc);
  spc_idle(spc);
  spc_pushWord(spc, spc->pc);
  spc_idle(spc);
  spc->pc = spc_readWord(spc, 0xffde - 2 * n, 0xffdf - 2 * n);
}

// Rewrites the whole byte with bit n changed, and touches no flags.
static inline void spc_setBit(Spc* spc, int n, bool set) {
  uint16_t adr = spc_adrDp(spc);
  uint8_t m = spc_read(spc, adr);
  spc_write(spc, adr, set ? m | 1 << n : m & ~(1 << n));
}

static inline void spc_branchBit(Spc* spc, int n, bool set) {
  uint16_t adr = spc_adrDp(spc);
  uint8_t m = spc_read(spc, adr);
  spc_idle(spc);
  // The offset is fetched whatever the bit is, so that pc ends up past it when the branch is not
  // taken.
  uint8_t offset = spc_readOpcode(spc);
  spc_doBranch(spc, offset, ((m >> n) & 1) == set);
}

// The write precedes the idle step here, whereas spc_pull idles before it reads.
static inline void spc_push(Spc* spc, uint8_t val) {
  spc_read(spc, spc->pc);
  spc_pushByte(spc, val);
  spc_idle(spc);
}

static inline uint8_t spc_pull(Spc* spc) {
  spc_read(spc, spc->pc);
  spc_idle(spc);
  return spc_pullByte(spc);
}

static inline void spc_testSet(Spc* spc, bool set) {
  uint16_t adr = spc_adrAbs(spc);
  uint8_t m = spc_read(spc, adr);
  // A second read whose value is dropped; the result is computed from the first.
  spc_read(spc, adr);
  // Z and N come from A minus the old memory value, not from the value written. With A 0x0f and
  // memory 0xf0, setting writes 0xff, but the difference 0x1f leaves both flags clear.
  spc_setZN(spc, spc->a - m);
  spc_write(spc, adr, set ? m | spc->a : m & ~spc->a);
}

static inline void spc_wordChange(Spc* spc, int delta) {
  uint16_t high;
  uint16_t low = spc_adrDpWord(spc, &high);
  // Kept in 16 bits so that a carry or borrow out of the low byte survives until the high byte is
  // added. Decrementing 0x1200: val becomes 0xffff, 0xff is written low, then adding 0x1200 gives
  // 0x11ff and 0x11 is written high.
  uint16_t val = spc_read(spc, low) + delta;
  spc_write(spc, low, val & 0xff);
  val += spc_read(spc, high) << 8;
  spc_write(spc, high, val >> 8);
  // Z and N describe the full word; c is not changed.
  spc->z = val == 0;
  spc->n = val & 0x8000;
}

// Operand, low byte, idle, high byte: ADDW, SUBW and MOVW YA,d.
static inline uint16_t spc_readDpWordIdle(Spc* spc) {
  uint16_t high;
  uint16_t low = spc_adrDpWord(spc, &high);
  uint8_t l = spc_read(spc, low);
  spc_idle(spc);
  return l | spc_read(spc, high) << 8;
}

// Adds to or subtracts from YA, Y being the high byte. The incoming c is ignored, unlike in
// spc_adcValue. Subtraction adds the complement plus 1: 0x1000 - 0x0001 is 0x1000 + 0xfffe + 1 =
// 0x10fff, so YA becomes 0x0fff with c set, meaning no borrow.
static void spc_addw(Spc* spc, bool subtract) {
  uint16_t word = spc_readDpWordIdle(spc);
  uint16_t ya = spc->y << 8 | spc->a;
  if (subtract) word ^= 0xffff;
  int carryIn = subtract ? 1 : 0;
  int result = ya + word + carryIn;
  spc->v = (~(ya ^ word) & (ya ^ result) & 0x8000) != 0;
  // The half carry of a word operation is the carry out of bit 11.
  spc->h = (ya & 0xfff) + (word & 0xfff) + carryIn > 0xfff;
  spc->c = result > 0xffff;
  spc->z = (result & 0xffff) == 0;
  spc->n = result & 0x8000;
  spc->a = result & 0xff;
  spc->y = (result >> 8) & 0xff;
}

// Divides YA by X with shifts and subtractions in the 17-bit value w. Quotient bits enter at the
// bottom while the remainder gathers in bits 9-16. For YA 7 and X 2, d is 0x400: the first seven
// rounds only shift, the eighth turns 0x700 into 0x301, the ninth turns 0x602 into 0x203, so A is
// 3 and Y is 1. X 0 causes no host division by zero: A becomes the complement of Y, Y the old A,
// and v is set.
static void spc_div(Spc* spc) {
  spc_read(spc, spc->pc);
  for (int k = 0; k < 10; k++) spc_idle(spc);
  // Must be computed before Y is overwritten below; it compares the low nibbles of the operands,
  // not of the result.
  spc->h = (spc->y & 0xf) >= (spc->x & 0xf);
  uint32_t w = spc->y << 8 | spc->a;
  uint32_t d = spc->x << 9;
  for (int k = 0; k < 9; k++) {
    w = ((w << 1) | (w >> 16)) & 0x1ffff;
    // Flipped and not set: bit 0 may already hold a 1 rotated out of bit 16, and in that case a
    // successful comparison clears it and the subtraction is skipped.
    if (w >= d) w ^= 1;
    if (w & 1) w = (w - d) & 0x1ffff;
  }
  spc->a = w & 0xff;
  spc->y = w >> 9;
  // Bit 8 is the ninth quotient bit, set when the quotient does not fit in A.
  spc->v = w & 0x100;
  spc_setZN(spc, spc->a);
}

static void spc_mul(Spc* spc) {
  spc_read(spc, spc->pc);
  for (int k = 0; k < 7; k++) spc_idle(spc);
  uint16_t result = spc->y * spc->a;
  spc->a = result & 0xff;
  spc->y = result >> 8;
  // Z and N look at the high byte alone: 0x10 * 0x0f = 0x00f0 sets z although A is 0xf0.
  spc_setZN(spc, spc->y);
}

// Turns the binary sum of two packed decimal numbers into a decimal one, using the c and h that
// the addition left. 0x19 + 0x28 gives 0x41 with h set, and adding 6 makes it 0x47. Adding 0x60
// leaves the low nibble as it was, so the second test still sees the original digit.
static void spc_daa(Spc* spc) {
  spc_impliedIdle(spc);
  if (spc->a > 0x99 || spc->c) {
    spc->a += 0x60;
    spc->c = true;
  }
  if ((spc->a & 0xf) > 9 || spc->h) spc->a += 6;
  spc_setZN(spc, spc->a);
}

// The decimal correction after a subtraction, where clear c or h means a borrow. 0x42 - 0x15 gives
// 0x2d with h clear, and subtracting 6 makes it 0x27.
static void spc_das(Spc* spc) {
  spc_impliedIdle(spc);
  if (spc->a > 0x99 || !spc->c) {
    spc->a -= 0x60;
    spc->c = false;
  }
  if ((spc->a & 0xf) > 9 || !spc->h) spc->a -= 6;
  spc_setZN(spc, spc->a);
}

static void spc_doOpcode(Spc* spc, uint8_t opcode);

// Does one of three things per call: the pending reset, one waiting step while stopped, or one
// whole instruction.
void spc_runOpcode(Spc* spc) {
  if (spc->resetWanted) {
    spc->resetWanted = false;
    spc_read(spc, spc->pc);
    spc_read(spc, spc->pc);
    // The sequence resembles pushing three bytes, but reads where a push would write: memory stays
    // unchanged and sp drops by three, so a hard reset's 0 ends as 0xfd.
    for (int k = 0; k < 3; k++) {
      spc_read(spc, 0x100 | spc->sp);
      spc->sp--;
    }
    spc_idle(spc);
    spc->i = false;
    spc->pc = spc_readWord(spc, 0xfffe, 0xffff);
    return;
  }
  if (spc->stopped) {
    // Keeps time moving while nothing executes. pc is untouched; spc_reset ends this state, and a
    // loaded snapshot can too.
    spc_idleWait(spc);
    return;
  }
  spc_doOpcode(spc, spc_readOpcode(spc));
}

// Expects pc just past the opcode. The cases are grouped by low nibble and cover all 256 values,
// so there is no default. val, bit and adr are scratch for the single instruction.
static void spc_doOpcode(Spc* spc, uint8_t opcode) {
  uint8_t val;
  uint8_t bit;
  uint16_t adr;
  switch (opcode) {
    // Column 0: NOP, flag operations and conditional branches.
    case 0x00: spc_implied(spc); break;
    // p chooses the page that spc_dp uses from the next instruction on: 0x000-0x0ff when clear,
    // 0x100-0x1ff when set by 0x40.
    case 0x20: spc_implied(spc); spc->p = false; break;
    case 0x40: spc_implied(spc); spc->p = true; break;
    case 0x60: spc_implied(spc); spc->c = false; break;
    case 0x80: spc_implied(spc); spc->c = true; break;
    case 0xa0: spc_impliedIdle(spc); spc->i = true; break;
    case 0xc0: spc_impliedIdle(spc); spc->i = false; break;
    // Clears the half carry together with the overflow flag.
    case 0xe0: spc_implied(spc); spc->v = spc->h = false; break;
    // The offset is fetched in its own statement, so pc moves past it even when the condition
    // fails.
    case 0x10: val = spc_readOpcode(spc); spc_doBranch(spc, val, !spc->n); break;
    case 0x30: val = spc_readOpcode(spc); spc_doBranch(spc, val, spc->n); break;
    case 0x50: val = spc_readOpcode(spc); spc_doBranch(spc, val, !spc->v); break;
    case 0x70: val = spc_readOpcode(spc); spc_doBranch(spc, val, spc->v); break;
    case 0x90: val = spc_readOpcode(spc); spc_doBranch(spc, val, !spc->c); break;
    case 0xb0: val = spc_readOpcode(spc); spc_doBranch(spc, val, spc->c); break;
    case 0xd0: val = spc_readOpcode(spc); spc_doBranch(spc, val, !spc->z); break;
    case 0xf0: val = spc_readOpcode(spc); spc_doBranch(spc, val, spc->z); break;

    // Columns 1-3: TCALL n, SET1/CLR1 d.n, BBS/BBC d.n,r.
    case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
    case 0x81: case 0x91: case 0xa1: case 0xb1: case 0xc1: case 0xd1: case 0xe1: case 0xf1:
      // The high nibble is the table index: 0xf1 gives 15.
      spc_tcall(spc, opcode >> 4);
      break;
    case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xa2: case 0xc2: case 0xe2:
      // The top three bits are the bit number, and bit 4 chooses between set and clear: 0x62 and
      // 0x72 both mean bit 3.
      spc_setBit(spc, opcode >> 5, true);
      break;
    case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xb2: case 0xd2: case 0xf2:
      spc_setBit(spc, opcode >> 5, false);
      break;
    case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xa3: case 0xc3: case 0xe3:
      spc_branchBit(spc, opcode >> 5, true);
      break;
    case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xb3: case 0xd3: case 0xf3:
      spc_branchBit(spc, opcode >> 5, false);
      break;

    // Columns 4-9 of rows 0-B: OR, AND, EOR, CMP, ADC, SBC in their twelve addressing forms.
    case 0x04: spc_or(spc, spc_adrDp(spc)); break;
    case 0x05: spc_or(spc, spc_adrAbs(spc)); break;
    case 0x06: spc_or(spc, spc_adrInd(spc)); break;
    case 0x07: spc_or(spc, spc_adrIdx(spc)); break;
    case 0x08: spc_or(spc, spc_adrImm(spc)); break;
    // The address helper has to run as a separate statement because it also fills val; inside one
    // call, the order of evaluating the arguments would be unspecified.
    case 0x09: adr = spc_adrDpDp(spc, &val); spc_orm(spc, adr, val); break;
    case 0x14: spc_or(spc, spc_adrDpx(spc)); break;
    case 0x15: spc_or(spc, spc_adrAbx(spc)); break;
    case 0x16: spc_or(spc, spc_adrAby(spc)); break;
    case 0x17: spc_or(spc, spc_adrIdy(spc)); break;
    case 0x18: adr = spc_adrDpImm(spc, &val); spc_orm(spc, adr, val); break;
    case 0x19: adr = spc_adrIndInd(spc, &val); spc_orm(spc, adr, val); break;
    case 0x24: spc_and(spc, spc_adrDp(spc)); break;
    case 0x25: spc_and(spc, spc_adrAbs(spc)); break;
    case 0x26: spc_and(spc, spc_adrInd(spc)); break;
    case 0x27: spc_and(spc, spc_adrIdx(spc)); break;
    case 0x28: spc_and(spc, spc_adrImm(spc)); break;
    case 0x29: adr = spc_adrDpDp(spc, &val); spc_andm(spc, adr, val); break;
    case 0x34: spc_and(spc, spc_adrDpx(spc)); break;
    case 0x35: spc_and(spc, spc_adrAbx(spc)); break;
    case 0x36: spc_and(spc, spc_adrAby(spc)); break;
    case 0x37: spc_and(spc, spc_adrIdy(spc)); break;
    case 0x38: adr = spc_adrDpImm(spc, &val); spc_andm(spc, adr, val); break;
    case 0x39: adr = spc_adrIndInd(spc, &val); spc_andm(spc, adr, val); break;
    case 0x44: spc_eor(spc, spc_adrDp(spc)); break;
    case 0x45: spc_eor(spc, spc_adrAbs(spc)); break;
    case 0x46: spc_eor(spc, spc_adrInd(spc)); break;
    case 0x47: spc_eor(spc, spc_adrIdx(spc)); break;
    case 0x48: spc_eor(spc, spc_adrImm(spc)); break;
    case 0x49: adr = spc_adrDpDp(spc, &val); spc_eorm(spc, adr, val); break;
    case 0x54: spc_eor(spc, spc_adrDpx(spc)); break;
    case 0x55: spc_eor(spc, spc_adrAbx(spc)); break;
    case 0x56: spc_eor(spc, spc_adrAby(spc)); break;
    case 0x57: spc_eor(spc, spc_adrIdy(spc)); break;
    case 0x58: adr = spc_adrDpImm(spc, &val); spc_eorm(spc, adr, val); break;
    case 0x59: adr = spc_adrIndInd(spc, &val); spc_eorm(spc, adr, val); break;
    case 0x64: spc_cmp(spc, spc_adrDp(spc)); break;
    case 0x65: spc_cmp(spc, spc_adrAbs(spc)); break;
    case 0x66: spc_cmp(spc, spc_adrInd(spc)); break;
    case 0x67: spc_cmp(spc, spc_adrIdx(spc)); break;
    case 0x68: spc_cmp(spc, spc_adrImm(spc)); break;
    case 0x69: adr = spc_adrDpDp(spc, &val); spc_cmpm(spc, adr, val); break;
    case 0x74: spc_cmp(spc, spc_adrDpx(spc)); break;
    case 0x75: spc_cmp(spc, spc_adrAbx(spc)); break;
    case 0x76: spc_cmp(spc, spc_adrAby(spc)); break;
    case 0x77: spc_cmp(spc, spc_adrIdy(spc)); break;
    case 0x78: adr = spc_adrDpImm(spc, &val); spc_cmpm(spc, adr, val); break;
    case 0x79: adr = spc_adrIndInd(spc, &val); spc_cmpm(spc, adr, val); break;
    case 0x84: spc_adc(spc, spc_adrDp(spc)); break;
    case 0x85: spc_adc(spc, spc_adrAbs(spc)); break;
    case 0x86: spc_adc(spc, spc_adrInd(spc)); break;
    case 0x87: spc_adc(spc, spc_adrIdx(spc)); break;
    case 0x88: spc_adc(spc, spc_adrImm(spc)); break;
    case 0x89: adr = spc_adrDpDp(spc, &val); spc_adcm(spc, adr, val); break;
    case 0x94: spc_adc(spc, spc_adrDpx(spc)); break;
    case 0x95: spc_adc(spc, spc_adrAbx(spc)); break;
    case 0x96: spc_adc(spc, spc_adrAby(spc)); break;
    case 0x97: spc_adc(spc, spc_adrIdy(spc)); break;
    case 0x98: adr = spc_adrDpImm(spc, &val); spc_adcm(spc, adr, val); break;
    case 0x99: adr = spc_adrIndInd(spc, &val); spc_adcm(spc, adr, val); break;
    case 0xa4: spc_sbc(spc, spc_adrDp(spc)); break;
    case 0xa5: spc_sbc(spc, spc_adrAbs(spc)); break;
    case 0xa6: spc_sbc(spc, spc_adrInd(spc)); break;
    case 0xa7: spc_sbc(spc, spc_adrIdx(spc)); break;
    case 0xa8: spc_sbc(spc, spc_adrImm(spc)); break;
    case 0xa9: adr = spc_adrDpDp(spc, &val); spc_sbcm(spc, adr, val); break;
    case 0xb4: spc_sbc(spc, spc_adrDpx(spc)); break;
    case 0xb5: spc_sbc(spc, spc_adrAbx(spc)); break;
    case 0xb6: spc_sbc(spc, spc_adrAby(spc)); break;
    case 0xb7: spc_sbc(spc, spc_adrIdy(spc)); break;
    case 0xb8: adr = spc_adrDpImm(spc, &val); spc_sbcm(spc, adr, val); break;
    case 0xb9: adr = spc_adrIndInd(spc, &val); spc_sbcm(spc, adr, val); break;

    // Columns 4-9 of rows C-F: stores and loads.
    case 0xc4: spc_movs(spc, spc_adrDp(spc)); break;
    case 0xc5: spc_movs(spc, spc_adrAbs(spc)); break;
    case 0xc6: spc_movs(spc, spc_adrInd(spc)); break;
    case 0xc7: spc_movs(spc, spc_adrIdx(spc)); break;
    // A compare of X with an immediate in the midst of the stores; it writes nothing.
    case 0xc8: spc_cmpx(spc, spc_adrImm(spc)); break;
    case 0xc9: spc_movsx(spc, spc_adrAbs(spc)); break;
    case 0xd4: spc_movs(spc, spc_adrDpx(spc)); break;
    case 0xd5: spc_movs(spc, spc_adrAbx(spc)); break;
    case 0xd6: spc_movs(spc, spc_adrAby(spc)); break;
    case 0xd7: spc_movs(spc, spc_adrIdy(spc)); break;
    case 0xd8: spc_movsx(spc, spc_adrDp(spc)); break;
    // Indexed by Y, since X is the value being stored.
    case 0xd9: spc_movsx(spc, spc_adrDpy(spc)); break;
    case 0xe4: spc_mov(spc, spc_adrDp(spc)); break;
    case 0xe5: spc_mov(spc, spc_adrAbs(spc)); break;
    case 0xe6: spc_mov(spc, spc_adrInd(spc)); break;
    case 0xe7: spc_mov(spc, spc_adrIdx(spc)); break;
    case 0xe8: spc_mov(spc, spc_adrImm(spc)); break;
    case 0xe9: spc_movx(spc, spc_adrAbs(spc)); break;
    case 0xf4: spc_mov(spc, spc_adrDpx(spc)); break;
    case 0xf5: spc_mov(spc, spc_adrAbx(spc)); break;
    case 0xf6: spc_mov(spc, spc_adrAby(spc)); break;
    case 0xf7: spc_mov(spc, spc_adrIdy(spc)); break;
    case 0xf8: spc_movx(spc, spc_adrDp(spc)); break;
    case 0xf9: spc_movx(spc, spc_adrDpy(spc)); break;

    // Column A: carry-bit operations and word operations.
    case 0x0a: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc_idle(spc); spc->c |= (val >> bit) & 1; break;
    // The complemented forms use the inverse of the memory bit. The OR and EOR forms take an extra
    // idle step, while AND and the plain load at 0xaa do not.
    case 0x2a: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc_idle(spc); spc->c |= !((val >> bit) & 1); break;
    case 0x4a: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc->c &= (val >> bit) & 1; break;
    case 0x6a: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc->c &= !((val >> bit) & 1); break;
    case 0x8a: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc_idle(spc); spc->c ^= (val >> bit) & 1; break;
    case 0xaa: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc->c = (val >> bit) & 1; break;
    case 0xca:
      adr = spc_adrAbsBit(spc, &bit);
      val = spc_read(spc, adr);
      spc_idle(spc);
      // Shifts bind tighter than | and &, so just the chosen bit takes the value of c and the
      // other seven are written back as read.
      spc_write(spc, adr, spc->c ? val | 1 << bit : val & ~(1 << bit));
      break;
    case 0xea: adr = spc_adrAbsBit(spc, &bit); val = spc_read(spc, adr); spc_write(spc, adr, val ^ 1 << bit); break;
    case 0x1a: spc_wordChange(spc, -1); break;
    case 0x3a: spc_wordChange(spc, 1); break;
    // Compares YA with a direct-page word: c is set when YA is at least the word, and v and h keep
    // their values. It has no idle step, unlike the word add and subtract.
    case 0x5a: {
      uint16_t high;
      uint16_t low = spc_adrDpWord(spc, &high);
      uint16_t word = spc_readWord(spc, low, high);
      uint16_t ya = spc->y << 8 | spc->a;
      uint16_t diff = ya - word;
      spc->c = ya >= word;
      spc->z = diff == 0;
      spc->n = diff & 0x8000;
      break;
    }
    case 0x7a: spc_addw(spc, false); break;
    case 0x9a: spc_addw(spc, true); break;
    case 0xba: {
      uint16_t word = spc_readDpWordIdle(spc);
      spc->a = word & 0xff;
      spc->y = word >> 8;
      spc->z = word == 0;
      spc->n = word & 0x8000;
      break;
    }
    // Just the low target byte is read before the two writes, and no flags change.
    case 0xda: {
      uint16_t high;
      uint16_t low = spc_adrDpWord(spc, &high);
      spc_read(spc, low);
      spc_write(spc, low, spc->a);
      spc_write(spc, high, spc->y);
      break;
    }
    // Writes without first reading the target, in contrast to the other direct-page stores, such
    // as 0x8f.
    case 0xfa: adr = spc_adrDpDp(spc, &val); spc_write(spc, adr, val); break;

    // Column B: shifts, INC, DEC on memory; MOV d,Y forms; MOV Y loads.
    case 0x0b: spc_asl(spc, spc_adrDp(spc)); break;
    case 0x1b: spc_asl(spc, spc_adrDpx(spc)); break;
    case 0x2b: spc_rol(spc, spc_adrDp(spc)); break;
    case 0x3b: spc_rol(spc, spc_adrDpx(spc)); break;
    case 0x4b: spc_lsr(spc, spc_adrDp(spc)); break;
    case 0x5b: spc_lsr(spc, spc_adrDpx(spc)); break;
    case 0x6b: spc_ror(spc, spc_adrDp(spc)); break;
    case 0x7b: spc_ror(spc, spc_adrDpx(spc)); break;
    case 0x8b: spc_dec(spc, spc_adrDp(spc)); break;
    case 0x9b: spc_dec(spc, spc_adrDpx(spc)); break;
    case 0xab: spc_inc(spc, spc_adrDp(spc)); break;
    case 0xbb: spc_inc(spc, spc_adrDpx(spc)); break;
    case 0xcb: spc_movsy(spc, spc_adrDp(spc)); break;
    case 0xdb: spc_movsy(spc, spc_adrDpx(spc)); break;
    case 0xeb: spc_movy(spc, spc_adrDp(spc)); break;
    case 0xfb: spc_movy(spc, spc_adrDpx(spc)); break;

    // Column C: shifts, INC, DEC on !a and on registers; MOV !a,Y; MOV Y,!a.
    case 0x0c: spc_asl(spc, spc_adrAbs(spc)); break;
    case 0x2c: spc_rol(spc, spc_adrAbs(spc)); break;
    case 0x4c: spc_lsr(spc, spc_adrAbs(spc)); break;
    case 0x6c: spc_ror(spc, spc_adrAbs(spc)); break;
    case 0x8c: spc_dec(spc, spc_adrAbs(spc)); break;
    case 0xac: spc_inc(spc, spc_adrAbs(spc)); break;
    case 0xcc: spc_movsy(spc, spc_adrAbs(spc)); break;
    case 0xec: spc_movy(spc, spc_adrAbs(spc)); break;
    // The register forms share the value helpers with the memory forms, so their flags follow the
    // same rules.
    case 0x1c: spc_implied(spc); spc->a = spc_aslValue(spc, spc->a); break;
    case 0x3c: spc_implied(spc); spc->a = spc_rolValue(spc, spc->a); break;
    case 0x5c: spc_implied(spc); spc->a = spc_lsrValue(spc, spc->a); break;
    case 0x7c: spc_implied(spc); spc->a = spc_rorValue(spc, spc->a); break;
    case 0x9c: spc_implied(spc); spc->a = spc_decValue(spc, spc->a); break;
    case 0xbc: spc_implied(spc); spc->a = spc_incValue(spc, spc->a); break;
    case 0xdc: spc_implied(spc); spc->y = spc_decValue(spc, spc->y); break;
    case 0xfc: spc_implied(spc); spc->y = spc_incValue(spc, spc->y); break;

    // Column D: pushes, register moves, immediates for X and Y.
    case 0x0d: spc_push(spc, spc_getFlags(spc)); break;
    case 0x2d: spc_push(spc, spc->a); break;
    case 0x4d: spc_push(spc, spc->x); break;
    case 0x6d: spc_push(spc, spc->y); break;
    case 0x8d: spc_movy(spc, spc_adrImm(spc)); break;
    case 0xad: spc_cmpy(spc, spc_adrImm(spc)); break;
    case 0xcd: spc_movx(spc, spc_adrImm(spc)); break;
    case 0xed: spc_impliedIdle(spc); spc->c = !spc->c; break;
    case 0x1d: spc_implied(spc); spc->x = spc_decValue(spc, spc->x); break;
    case 0x3d: spc_implied(spc); spc->x = spc_incValue(spc, spc->x); break;
    case 0x5d: spc_implied(spc); spc_setZN(spc, spc->x = spc->a); break;
    case 0x7d: spc_implied(spc); spc_setZN(spc, spc->a = spc->x); break;
    case 0x9d: spc_implied(spc); spc_setZN(spc, spc->x = spc->sp); break;
    // Sets no flags, while the opposite move at 0x9d sets Z and N.
    case 0xbd: spc_implied(spc); spc->sp = spc->x; break;
    case 0xdd: spc_implied(spc); spc_setZN(spc, spc->a = spc->y); break;
    case 0xfd: spc_implied(spc); spc_setZN(spc, spc->y = spc->a); break;

    // Column E: TSET1/TCLR1, compares of X and Y, CBNE, DBNZ, pulls, DIV, DAS.
    case 0x0e: spc_testSet(spc, true); break;
    case 0x4e: spc_testSet(spc, false); break;
    case 0x1e: spc_cmpx(spc, spc_adrAbs(spc)); break;
    case 0x3e: spc_cmpx(spc, spc_adrDp(spc)); break;
    case 0x5e: spc_cmpy(spc, spc_adrAbs(spc)); break;
    case 0x7e: spc_cmpy(spc, spc_adrDp(spc)); break;
    // Compares for inequality without touching any flag, so a c from earlier arithmetic survives
    // the branch.
    case 0x2e: {
      adr = spc_adrDp(spc);
      val = spc_read(spc, adr);
      spc_idle(spc);
      uint8_t offset = spc_readOpcode(spc);
      spc_doBranch(spc, offset, spc->a != val);
      break;
    }
    // As 0x2e, but with one more idle step for the index, which wraps within the direct page.
    case 0xde: {
      uint8_t d = spc_readOpcode(spc);
      spc_idle(spc);
      val = spc_read(spc, spc_dp(spc, d + spc->x));
      spc_idle(spc);
      uint8_t offset = spc_readOpcode(spc);
      spc_doBranch(spc, offset, spc->a != val);
      break;
    }
    case 0x6e: {
      adr = spc_adrDp(spc);
      // val is 8 bits, so a counter of 0 becomes 0xff and the branch is taken: starting from 0,
      // the loop runs 256 times. The new count is stored before the offset is fetched.
      val = spc_read(spc, adr) - 1;
      spc_write(spc, adr, val);
      uint8_t offset = spc_readOpcode(spc);
      spc_doBranch(spc, offset, val != 0);
      break;
    }
    case 0xfe: {
      spc_impliedIdle(spc);
      spc->y--;
      uint8_t offset = spc_readOpcode(spc);
      spc_doBranch(spc, offset, spc->y != 0);
      break;
    }
    // Replaces all eight flags, p included, so direct-page addressing can switch pages here.
    case 0x8e: spc_setFlags(spc, spc_pull(spc)); break;
    case 0xae: spc->a = spc_pull(spc); break;
    case 0xce: spc->x = spc_pull(spc); break;
    case 0xee: spc->y = spc_pull(spc); break;
    case 0x9e: spc_div(spc); break;
    case 0xbe: spc_das(spc); break;

    // Column F: calls, jumps, returns and the odd ones.
    case 0x0f:
      spc_read(spc, spc->pc);
      spc_pushWord(spc, spc->pc);
      spc_pushByte(spc, spc_getFlags(spc));
      spc_idle(spc);
      // Changed after the push, so the saved byte holds the old i and b. The vector read next is
      // the one that spc_tcall uses for n 0.
      spc->i = false;
      spc->b = true;
      spc->pc = spc_readWord(spc, 0xffde, 0xffdf);
      break;
    case 0x1f: {
      uint16_t a = spc_readOpcodeWord(spc) + spc->x;
      spc_idle(spc);
      // The pointer's high byte comes from the next 16-bit address, with no wrap at the end of a
      // page.
      spc->pc = spc_readWord(spc, a, a + 1);
      break;
    }
    case 0x2f:
      val = spc_readOpcode(spc);
      spc_doBranch(spc, val, true);
      break;
    case 0x3f: {
      uint16_t dst = spc_readOpcodeWord(spc);
      spc_idle(spc);
      // Both operand bytes have been fetched, so pc is the return address; dst keeps the target
      // until the push is done.
      spc_pushWord(spc, spc->pc);
      spc_idle(spc);
      spc_idle(spc);
      spc->pc = dst;
      break;
    }
    case 0x4f:
      val = spc_readOpcode(spc);
      spc_idle(spc);
      spc_pushWord(spc, spc->pc);
      spc_idle(spc);
      // One operand byte suffices because the target lies in the top page: 0xc0 calls 0xffc0.
      spc->pc = 0xff00 | val;
      break;
    case 0x5f: spc->pc = spc_readOpcodeWord(spc); break;
    case 0x6f:
      spc_read(spc, spc->pc);
      spc_idle(spc);
      // Used as pulled, with no adjustment, because the calls push the exact address of the next
      // instruction.
      spc->pc = spc_pullWord(spc);
      break;
    case 0x7f:
      spc_read(spc, spc->pc);
      spc_idle(spc);
      // The flags were pushed last by 0x0f, so they come off before pc.
      spc_setFlags(spc, spc_pullByte(spc));
      spc->pc = spc_pullWord(spc);
      break;
    case 0x8f: adr = spc_adrDpImm(spc, &val); spc_read(spc, adr); spc_write(spc, adr, val); break;
    case 0x9f:
      spc_read(spc, spc->pc);
      spc_idle(spc);
      spc_idle(spc);
      spc_idle(spc);
      // Swaps the nibbles: for 0x3c the int expression is 0x3c3, and storing it in A cuts it to
      // 0xc3.
      spc_setZN(spc, spc->a = spc->a << 4 | spc->a >> 4);
      break;
    case 0xaf:
      spc_read(spc, spc->pc);
      spc_idle(spc);
      // Stores at the old X and then increments it. The target is not read first, and no flags
      // change.
      spc_write(spc, spc_dp(spc, spc->x++), spc->a);
      break;
    case 0xbf:
      adr = spc_adrIndP(spc);
      // The flags follow the loaded value, not the incremented X.
      spc->a = spc_read(spc, adr);
      spc_idle(spc);
      spc_setZN(spc, spc->a);
      break;
    case 0xcf: spc_mul(spc); break;
    case 0xdf: spc_daa(spc); break;
    case 0xef:
    case 0xff:
      spc_impliedIdle(spc);
      // Both opcodes behave alike: they finish their own steps, and from the next call on
      // spc_runOpcode just waits.
      spc->stopped = true;
      break;
  }
}
