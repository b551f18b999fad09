/*
 * Describes the 65816 instruction set as a table indexed by opcode byte, and turns table rows into
 * text. Each row pairs what a translator must know about an instruction with a template of the C
 * statements that perform it. renderBody takes one instruction's address, operand and register
 * widths and expands the row's template into finished C, asking helperName for the addressing
 * helper; insnText prints the same instruction as readable assembly. Both read the operand as one
 * packed integer, low byte first, which for branches holds the target address and not the
 * displacement. The functions here share no state beyond the constant table, so they can be called
 * in any order.
 */
#include "opcodes.h"

#include <cstdio>
#include <cstring>

namespace vxgen {

// Code templates. The generator has already set pc to the next instruction and made
// the opcode fetch; a template gives the rest of the instruction's cycles exactly as the
// interpreter performs them, with the operand fetches replaced by the operand helpers.
//   @M(op)   memory operation: the addressing mode's helper, then cpu_<op>(cpu, lo, hi)
//   %FA      address of the first operand byte;  %F1, %F2: of the second and third
//   %V       the fixed operand; %VL, %VH, %VB: its bytes 0, 1, 2; %VW: its low 16 bits
//   %P2      opcode pc + 2 (JSR (a,X) pushes it);  %K: the program bank
//   %R       branch displacement (signed); %D16: BRL/PER displacement;  %DST, %SRC: block-move banks
//   ?m[a][b] a with an 8-bit accumulator, b with a 16-bit one (the label's mode);
//   ?x[a][b] the same by index width
#define IMP "cpu_adrImp(cpu); "
// The condition must be a string literal, because it is joined to its neighbours at compile time
// and becomes a C expression in the generated code. BRA passes "true", so the unconditional branch
// goes through the same helper as the conditional ones.
#define BR(cond) "rc_branch(cpu, " cond ", %FA, %R);"
// Joins with the literal after it, so M "(ora)" becomes "@M(ora)", the exact marker renderBody
// searches for. The name in the parentheses becomes the suffix of a cpu_ function, so it must
// match one that exists.
#define M "@M"

// A row's position is its opcode; the hex comments are only labels, so an inserted or dropped row
// would shift the meaning of those after it. The first true/false field is set on PLP, REP, SEP
// and XCE, which rewrite the flags, and possibly the register widths, and then run on to the next
// instruction; RTI does so too but leaves. The second is the write flag, which renderBody reads
// only for (dp),Y and absolute indexed modes, so STA long,X can leave it false. WAI has a null
// template and must not reach renderBody.
const OpInfo opTable[256] = {
  /* 00 */ {"BRK", Am::Sig, Flow::Leave, false, false,
            "rc_f8(cpu, %FA, %VL); cpu_pushByte(cpu, cpu->k); cpu_pushWord(cpu, cpu->pc, false); "
            "cpu_pushByte(cpu, cpu_getFlags(cpu)); cpu->k = 0; cpu->i = true; cpu->d = false; "
            "cpu->pc = cpu_readWord(cpu, 0xffe6, 0xffe7, true);"},
  /* 01 */ {"ORA", Am::Idx, Flow::Next, false, false, M "(ora)"},
  /* 02 */ {"COP", Am::Sig, Flow::Leave, false, false,
            "rc_f8(cpu, %FA, %VL); cpu_pushByte(cpu, cpu->k); cpu_pushWord(cpu, cpu->pc, false); "
            "cpu_pushByte(cpu, cpu_getFlags(cpu)); cpu->k = 0; cpu->i = true; cpu->d = false; "
            "cpu->pc = cpu_readWord(cpu, 0xffe4, 0xffe5, true);"},
  /* 03 */ {"ORA", Am::Sr, Flow::Next, false, false, M "(ora)"},
  /* 04 */ {"TSB", Am::Dp, Flow::Next, false, false, M "(tsb)"},
  /* 05 */ {"ORA", Am::Dp, Flow::Next, false, false, M "(ora)"},
  /* 06 */ {"ASL", Am::Dp, Flow::Next, false, false, M "(asl)"},
  /* 07 */ {"ORA", Am::Idl, Flow::Next, false, false, M "(ora)"},
  /* 08 */ {"PHP", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_checkInt(cpu); cpu_pushByte(cpu, cpu_getFlags(cpu));"},
  /* 09 */ {"ORA", Am::ImmM, Flow::Next, false, false, M "(ora)"},
  /* 0A */ {"ASL", Am::Acc, Flow::Next, false, false,
            IMP "?m[cpu->c = cpu->a & 0x80; cpu->a = (cpu->a & 0xff00) | ((cpu->a << 1) & 0xff); "
            "cpu_setZN(cpu, cpu->a, true);][cpu->c = cpu->a & 0x8000; cpu->a <<= 1; cpu_setZN(cpu, cpu->a, false);]"},
  /* 0B */ {"PHD", Am::Imp, Flow::Next, false, false, "cpu_idle(cpu); cpu_pushWord(cpu, cpu->dp, true);"},
  /* 0C */ {"TSB", Am::Abs, Flow::Next, false, false, M "(tsb)"},
  /* 0D */ {"ORA", Am::Abs, Flow::Next, false, false, M "(ora)"},
  /* 0E */ {"ASL", Am::Abs, Flow::Next, false, false, M "(asl)"},
  /* 0F */ {"ORA", Am::Abl, Flow::Next, false, false, M "(ora)"},
  /* 10 */ {"BPL", Am::Rel8, Flow::Branch, false, false, BR("!cpu->n")},
  /* 11 */ {"ORA", Am::Idy, Flow::Next, false, false, M "(ora)"},
  /* 12 */ {"ORA", Am::Idp, Flow::Next, false, false, M "(ora)"},
  /* 13 */ {"ORA", Am::Isy, Flow::Next, false, false, M "(ora)"},
  /* 14 */ {"TRB", Am::Dp, Flow::Next, false, false, M "(trb)"},
  /* 15 */ {"ORA", Am::Dpx, Flow::Next, false, false, M "(ora)"},
  /* 16 */ {"ASL", Am::Dpx, Flow::Next, false, false, M "(asl)"},
  /* 17 */ {"ORA", Am::Ily, Flow::Next, false, false, M "(ora)"},
  /* 18 */ {"CLC", Am::Imp, Flow::Next, false, false, IMP "cpu->c = false;"},
  /* 19 */ {"ORA", Am::Aby, Flow::Next, false, false, M "(ora)"},
  /* 1A */ {"INC", Am::Acc, Flow::Next, false, false,
            IMP "?m[cpu->a = (cpu->a & 0xff00) | ((cpu->a + 1) & 0xff); cpu_setZN(cpu, cpu->a, true);]["
            "cpu->a++; cpu_setZN(cpu, cpu->a, false);]"},
  /* 1B */ {"TCS", Am::Imp, Flow::Next, false, false, IMP "cpu->sp = cpu->a;"},
  /* 1C */ {"TRB", Am::Abs, Flow::Next, false, false, M "(trb)"},
  /* 1D */ {"ORA", Am::Abx, Flow::Next, false, false, M "(ora)"},
  /* 1E */ {"ASL", Am::Abx, Flow::Next, false, true, M "(asl)"},
  /* 1F */ {"ORA", Am::Alx, Flow::Next, false, false, M "(ora)"},
  /* 20 */ {"JSR", Am::Abs, Flow::Call, false, false,
            "rc_f16(cpu, %FA, %VW, false); cpu_idle(cpu); cpu_pushWord(cpu, cpu->pc - 1, true); cpu->pc = %VW;"},
  /* 21 */ {"AND", Am::Idx, Flow::Next, false, false, M "(and)"},
  /* 22 */ {"JSL", Am::Abl, Flow::Call, false, false,
            "rc_f16(cpu, %FA, %VW, false); cpu_pushByte(cpu, cpu->k); cpu_idle(cpu); rc_f8(cpu, %F2, %VB); "
            "cpu_pushWord(cpu, cpu->pc - 1, true); cpu->k = %VB; cpu->pc = %VW;"},
  /* 23 */ {"AND", Am::Sr, Flow::Next, false, false, M "(and)"},
  /* 24 */ {"BIT", Am::Dp, Flow::Next, false, false, M "(bit)"},
  /* 25 */ {"AND", Am::Dp, Flow::Next, false, false, M "(and)"},
  /* 26 */ {"ROL", Am::Dp, Flow::Next, false, false, M "(rol)"},
  /* 27 */ {"AND", Am::Idl, Flow::Next, false, false, M "(and)"},
  /* 28 */ {"PLP", Am::Imp, Flow::Next, true, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu_checkInt(cpu); cpu_setFlags(cpu, cpu_pullByte(cpu));"},
  /* 29 */ {"AND", Am::ImmM, Flow::Next, false, false, M "(and)"},
  /* 2A */ {"ROL", Am::Acc, Flow::Next, false, false,
            IMP "?m[{ int r = ((cpu->a & 0xff) << 1) | cpu->c; cpu->c = r & 0x100; "
            "cpu->a = (cpu->a & 0xff00) | (r & 0xff); } cpu_setZN(cpu, cpu->a, true);]["
            "{ int r = (cpu->a << 1) | cpu->c; cpu->c = r & 0x10000; cpu->a = r; } cpu_setZN(cpu, cpu->a, false);]"},
  /* 2B */ {"PLD", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu->dp = cpu_pullWord(cpu, true); cpu_setZN(cpu, cpu->dp, false);"},
  /* 2C */ {"BIT", Am::Abs, Flow::Next, false, false, M "(bit)"},
  /* 2D */ {"AND", Am::Abs, Flow::Next, false, false, M "(and)"},
  /* 2E */ {"ROL", Am::Abs, Flow::Next, false, false, M "(rol)"},
  /* 2F */ {"AND", Am::Abl, Flow::Next, false, false, M "(and)"},
  /* 30 */ {"BMI", Am::Rel8, Flow::Branch, false, false, BR("cpu->n")},
  /* 31 */ {"AND", Am::Idy, Flow::Next, false, false, M "(and)"},
  /* 32 */ {"AND", Am::Idp, Flow::Next, false, false, M "(and)"},
  /* 33 */ {"AND", Am::Isy, Flow::Next, false, false, M "(and)"},
  /* 34 */ {"BIT", Am::Dpx, Flow::Next, false, false, M "(bit)"},
  /* 35 */ {"AND", Am::Dpx, Flow::Next, false, false, M "(and)"},
  /* 36 */ {"ROL", Am::Dpx, Flow::Next, false, false, M "(rol)"},
  /* 37 */ {"AND", Am::Ily, Flow::Next, false, false, M "(and)"},
  /* 38 */ {"SEC", Am::Imp, Flow::Next, false, false, IMP "cpu->c = true;"},
  /* 39 */ {"AND", Am::Aby, Flow::Next, false, false, M "(and)"},
  /* 3A */ {"DEC", Am::Acc, Flow::Next, false, false,
            IMP "?m[cpu->a = (cpu->a & 0xff00) | ((cpu->a - 1) & 0xff); cpu_setZN(cpu, cpu->a, true);]["
            "cpu->a--; cpu_setZN(cpu, cpu->a, false);]"},
  /* 3B */ {"TSC", Am::Imp, Flow::Next, false, false, IMP "cpu->a = cpu->sp; cpu_setZN(cpu, cpu->a, false);"},
  /* 3C */ {"BIT", Am::Abx, Flow::Next, false, false, M "(bit)"},
  /* 3D */ {"AND", Am::Abx, Flow::Next, false, false, M "(and)"},
  /* 3E */ {"ROL", Am::Abx, Flow::Next, false, true, M "(rol)"},
  /* 3F */ {"AND", Am::Alx, Flow::Next, false, false, M "(and)"},
  /* 40 */ {"RTI", Am::Imp, Flow::Leave, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu_setFlags(cpu, cpu_pullByte(cpu)); cpu->pc = cpu_pullWord(cpu, false); "
            "cpu_checkInt(cpu); cpu->k = cpu_pullByte(cpu);"},
  /* 41 */ {"EOR", Am::Idx, Flow::Next, false, false, M "(eor)"},
  /* 42 */ {"WDM", Am::Sig, Flow::Next, false, false, "cpu_checkInt(cpu); rc_f8(cpu, %FA, %VL);"},
  /* 43 */ {"EOR", Am::Sr, Flow::Next, false, false, M "(eor)"},
  /* 44 */ {"MVP", Am::Move, Flow::Move, false, false,
            "rc_f8(cpu, %FA, %DST); rc_f8(cpu, %F1, %SRC); cpu->db = %DST; "
            "cpu_write(cpu, (%DST << 16) | cpu->y, cpu_read(cpu, (%SRC << 16) | cpu->x)); "
            "cpu->a--; cpu->x--; cpu->y--; if (cpu->a != 0xffff) cpu->pc = %PC; "
            "if (cpu->xf) { cpu->x &= 0xff; cpu->y &= 0xff; } cpu_idle(cpu); cpu_checkInt(cpu); cpu_idle(cpu);"},
  /* 45 */ {"EOR", Am::Dp, Flow::Next, false, false, M "(eor)"},
  /* 46 */ {"LSR", Am::Dp, Flow::Next, false, false, M "(lsr)"},
  /* 47 */ {"EOR", Am::Idl, Flow::Next, false, false, M "(eor)"},
  /* 48 */ {"PHA", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); ?m[cpu_checkInt(cpu); cpu_pushByte(cpu, cpu->a);][cpu_pushWord(cpu, cpu->a, true);]"},
  /* 49 */ {"EOR", Am::ImmM, Flow::Next, false, false, M "(eor)"},
  /* 4A */ {"LSR", Am::Acc, Flow::Next, false, false,
            IMP "?m[cpu->c = cpu->a & 1; cpu->a = (cpu->a & 0xff00) | ((cpu->a & 0xff) >> 1); "
            "cpu_setZN(cpu, cpu->a, true);][cpu->c = cpu->a & 1; cpu->a >>= 1; cpu_setZN(cpu, cpu->a, false);]"},
  /* 4B */ {"PHK", Am::Imp, Flow::Next, false, false, "cpu_idle(cpu); cpu_checkInt(cpu); cpu_pushByte(cpu, cpu->k);"},
  /* 4C */ {"JMP", Am::Abs, Flow::Jump, false, false, "rc_f16(cpu, %FA, %VW, true); cpu->pc = %VW;"},
  /* 4D */ {"EOR", Am::Abs, Flow::Next, false, false, M "(eor)"},
  /* 4E */ {"LSR", Am::Abs, Flow::Next, false, false, M "(lsr)"},
  /* 4F */ {"EOR", Am::Abl, Flow::Next, false, false, M "(eor)"},
  /* 50 */ {"BVC", Am::Rel8, Flow::Branch, false, false, BR("!cpu->v")},
  /* 51 */ {"EOR", Am::Idy, Flow::Next, false, false, M "(eor)"},
  /* 52 */ {"EOR", Am::Idp, Flow::Next, false, false, M "(eor)"},
  /* 53 */ {"EOR", Am::Isy, Flow::Next, false, false, M "(eor)"},
  /* 54 */ {"MVN", Am::Move, Flow::Move, false, false,
            "rc_f8(cpu, %FA, %DST); rc_f8(cpu, %F1, %SRC); cpu->db = %DST; "
            "cpu_write(cpu, (%DST << 16) | cpu->y, cpu_read(cpu, (%SRC << 16) | cpu->x)); "
            "cpu->a--; cpu->x++; cpu->y++; if (cpu->a != 0xffff) cpu->pc = %PC; "
            "if (cpu->xf) { cpu->x &= 0xff; cpu->y &= 0xff; } cpu_idle(cpu); cpu_checkInt(cpu); cpu_idle(cpu);"},
  /* 55 */ {"EOR", Am::Dpx, Flow::Next, false, false, M "(eor)"},
  /* 56 */ {"LSR", Am::Dpx, Flow::Next, false, false, M "(lsr)"},
  /* 57 */ {"EOR", Am::Ily, Flow::Next, false, false, M "(eor)"},
  /* 58 */ {"CLI", Am::Imp, Flow::Next, false, false, IMP "cpu->i = false;"},
  /* 59 */ {"EOR", Am::Aby, Flow::Next, false, false, M "(eor)"},
  /* 5A */ {"PHY", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); ?x[cpu_checkInt(cpu); cpu_pushByte(cpu, cpu->y);][cpu_pushWord(cpu, cpu->y, true);]"},
  /* 5B */ {"TCD", Am::Imp, Flow::Next, false, false, IMP "cpu->dp = cpu->a; cpu_setZN(cpu, cpu->dp, false);"},
  /* 5C */ {"JML", Am::Abl, Flow::Leave, false, false,
            "rc_f16(cpu, %FA, %VW, false); cpu_checkInt(cpu); rc_f8(cpu, %F2, %VB); cpu->k = %VB; cpu->pc = %VW;"},
  /* 5D */ {"EOR", Am::Abx, Flow::Next, false, false, M "(eor)"},
  /* 5E */ {"LSR", Am::Abx, Flow::Next, false, true, M "(lsr)"},
  /* 5F */ {"EOR", Am::Alx, Flow::Next, false, false, M "(eor)"},
  /* 60 */ {"RTS", Am::Imp, Flow::Leave, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu->pc = cpu_pullWord(cpu, false) + 1; cpu_checkInt(cpu); cpu_idle(cpu);"},
  /* 61 */ {"ADC", Am::Idx, Flow::Next, false, false, M "(adc)"},
  /* 62 */ {"PER", Am::Rel16, Flow::Next, false, false,
            "rc_f16(cpu, %FA, %D16, false); cpu_idle(cpu); cpu_pushWord(cpu, cpu->pc + %D16, true);"},
  /* 63 */ {"ADC", Am::Sr, Flow::Next, false, false, M "(adc)"},
  /* 64 */ {"STZ", Am::Dp, Flow::Next, false, false, M "(stz)"},
  /* 65 */ {"ADC", Am::Dp, Flow::Next, false, false, M "(adc)"},
  /* 66 */ {"ROR", Am::Dp, Flow::Next, false, false, M "(ror)"},
  /* 67 */ {"ADC", Am::Idl, Flow::Next, false, false, M "(adc)"},
  /* 68 */ {"PLA", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); ?m[cpu_checkInt(cpu); cpu->a = (cpu->a & 0xff00) | cpu_pullByte(cpu); "
            "cpu_setZN(cpu, cpu->a, true);][cpu->a = cpu_pullWord(cpu, true); cpu_setZN(cpu, cpu->a, false);]"},
  /* 69 */ {"ADC", Am::ImmM, Flow::Next, false, false, M "(adc)"},
  /* 6A */ {"ROR", Am::Acc, Flow::Next, false, false,
            IMP "?m[{ bool c = cpu->a & 1; cpu->a = (cpu->a & 0xff00) | ((cpu->a & 0xff) >> 1) | (cpu->c << 7); "
            "cpu->c = c; } cpu_setZN(cpu, cpu->a, true);]["
            "{ bool c = cpu->a & 1; cpu->a = (cpu->a >> 1) | (cpu->c << 15); cpu->c = c; } cpu_setZN(cpu, cpu->a, false);]"},
  /* 6B */ {"RTL", Am::Imp, Flow::Leave, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu->pc = cpu_pullWord(cpu, false) + 1; cpu_checkInt(cpu); "
            "cpu->k = cpu_pullByte(cpu);"},
  /* 6C */ {"JMP", Am::Ind, Flow::Leave, false, false,
            "rc_f16(cpu, %FA, %VW, false); cpu->pc = cpu_readWord(cpu, %VW, (%VW + 1) & 0xffff, true);"},
  /* 6D */ {"ADC", Am::Abs, Flow::Next, false, false, M "(adc)"},
  /* 6E */ {"ROR", Am::Abs, Flow::Next, false, false, M "(ror)"},
  /* 6F */ {"ADC", Am::Abl, Flow::Next, false, false, M "(adc)"},
  /* 70 */ {"BVS", Am::Rel8, Flow::Branch, false, false, BR("cpu->v")},
  /* 71 */ {"ADC", Am::Idy, Flow::Next, false, false, M "(adc)"},
  /* 72 */ {"ADC", Am::Idp, Flow::Next, false, false, M "(adc)"},
  /* 73 */ {"ADC", Am::Isy, Flow::Next, false, false, M "(adc)"},
  /* 74 */ {"STZ", Am::Dpx, Flow::Next, false, false, M "(stz)"},
  /* 75 */ {"ADC", Am::Dpx, Flow::Next, false, false, M "(adc)"},
  /* 76 */ {"ROR", Am::Dpx, Flow::Next, false, false, M "(ror)"},
  /* 77 */ {"ADC", Am::Ily, Flow::Next, false, false, M "(adc)"},
  /* 78 */ {"SEI", Am::Imp, Flow::Next, false, false, IMP "cpu->i = true;"},
  /* 79 */ {"ADC", Am::Aby, Flow::Next, false, false, M "(adc)"},
  /* 7A */ {"PLY", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); ?x[cpu_checkInt(cpu); cpu->y = cpu_pullByte(cpu); "
            "cpu_setZN(cpu, cpu->y, true);][cpu->y = cpu_pullWord(cpu, true); cpu_setZN(cpu, cpu->y, false);]"},
  /* 7B */ {"TDC", Am::Imp, Flow::Next, false, false, IMP "cpu->a = cpu->dp; cpu_setZN(cpu, cpu->a, false);"},
  /* 7C */ {"JMP", Am::Iax, Flow::Leave, false, false,
            "rc_f16(cpu, %FA, %VW, false); cpu_idle(cpu); "
            "{ uint16_t p = %VW + cpu->x; cpu->pc = cpu_readWord(cpu, %K0000 | p, %K0000 | (uint16_t)(p + 1), true); }"},
  /* 7D */ {"ADC", Am::Abx, Flow::Next, false, false, M "(adc)"},
  /* 7E */ {"ROR", Am::Abx, Flow::Next, false, true, M "(ror)"},
  /* 7F */ {"ADC", Am::Alx, Flow::Next, false, false, M "(adc)"},
  /* 80 */ {"BRA", Am::Rel8, Flow::Jump, false, false, BR("true")},
  /* 81 */ {"STA", Am::Idx, Flow::Next, false, false, M "(sta)"},
  /* 82 */ {"BRL", Am::Rel16, Flow::Jump, false, false,
            "rc_f16(cpu, %FA, %D16, false); cpu->pc += %D16; cpu_checkInt(cpu); cpu_idle(cpu);"},
  /* 83 */ {"STA", Am::Sr, Flow::Next, false, false, M "(sta)"},
  /* 84 */ {"STY", Am::Dp, Flow::Next, false, false, M "(sty)"},
  /* 85 */ {"STA", Am::Dp, Flow::Next, false, false, M "(sta)"},
  /* 86 */ {"STX", Am::Dp, Flow::Next, false, false, M "(stx)"},
  /* 87 */ {"STA", Am::Idl, Flow::Next, false, false, M "(sta)"},
  /* 88 */ {"DEY", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->y = (cpu->y - 1) & 0xff; cpu_setZN(cpu, cpu->y, true);][cpu->y--; cpu_setZN(cpu, cpu->y, false);]"},
  /* 89 */ {"BIT", Am::ImmBit, Flow::Next, false, false,
            "?m[cpu_checkInt(cpu); rc_f8(cpu, %FA, %VL); cpu->z = (cpu->a & %VL) == 0;]["
            "rc_f16(cpu, %FA, %VW, true); cpu->z = (cpu->a & %VW) == 0;]"},
  /* 8A */ {"TXA", Am::Imp, Flow::Next, false, false,
            IMP "?m[cpu->a = (cpu->a & 0xff00) | (cpu->x & 0xff); cpu_setZN(cpu, cpu->a, true);]["
            "cpu->a = cpu->x; cpu_setZN(cpu, cpu->a, false);]"},
  /* 8B */ {"PHB", Am::Imp, Flow::Next, false, false, "cpu_idle(cpu); cpu_checkInt(cpu); cpu_pushByte(cpu, cpu->db);"},
  /* 8C */ {"STY", Am::Abs, Flow::Next, false, false, M "(sty)"},
  /* 8D */ {"STA", Am::Abs, Flow::Next, false, false, M "(sta)"},
  /* 8E */ {"STX", Am::Abs, Flow::Next, false, false, M "(stx)"},
  /* 8F */ {"STA", Am::Abl, Flow::Next, false, false, M "(sta)"},
  /* 90 */ {"BCC", Am::Rel8, Flow::Branch, false, false, BR("!cpu->c")},
  /* 91 */ {"STA", Am::Idy, Flow::Next, false, true, M "(sta)"},
  /* 92 */ {"STA", Am::Idp, Flow::Next, false, false, M "(sta)"},
  /* 93 */ {"STA", Am::Isy, Flow::Next, false, false, M "(sta)"},
  /* 94 */ {"STY", Am::Dpx, Flow::Next, false, false, M "(sty)"},
  /* 95 */ {"STA", Am::Dpx, Flow::Next, false, false, M "(sta)"},
  /* 96 */ {"STX", Am::Dpy, Flow::Next, false, false, M "(stx)"},
  /* 97 */ {"STA", Am::Ily, Flow::Next, false, false, M "(sta)"},
  /* 98 */ {"TYA", Am::Imp, Flow::Next, false, false,
            IMP "?m[cpu->a = (cpu->a & 0xff00) | (cpu->y & 0xff); cpu_setZN(cpu, cpu->a, true);]["
            "cpu->a = cpu->y; cpu_setZN(cpu, cpu->a, false);]"},
  /* 99 */ {"STA", Am::Aby, Flow::Next, false, true, M "(sta)"},
  /* 9A */ {"TXS", Am::Imp, Flow::Next, false, false, IMP "cpu->sp = cpu->x;"},
  /* 9B */ {"TXY", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->y = cpu->x & 0xff; cpu_setZN(cpu, cpu->y, true);][cpu->y = cpu->x; cpu_setZN(cpu, cpu->y, false);]"},
  /* 9C */ {"STZ", Am::Abs, Flow::Next, false, false, M "(stz)"},
  /* 9D */ {"STA", Am::Abx, Flow::Next, false, true, M "(sta)"},
  /* 9E */ {"STZ", Am::Abx, Flow::Next, false, true, M "(stz)"},
  /* 9F */ {"STA", Am::Alx, Flow::Next, false, false, M "(sta)"},
  /* A0 */ {"LDY", Am::ImmX, Flow::Next, false, false, M "(ldy)"},
  /* A1 */ {"LDA", Am::Idx, Flow::Next, false, false, M "(lda)"},
  /* A2 */ {"LDX", Am::ImmX, Flow::Next, false, false, M "(ldx)"},
  /* A3 */ {"LDA", Am::Sr, Flow::Next, false, false, M "(lda)"},
  /* A4 */ {"LDY", Am::Dp, Flow::Next, false, false, M "(ldy)"},
  /* A5 */ {"LDA", Am::Dp, Flow::Next, false, false, M "(lda)"},
  /* A6 */ {"LDX", Am::Dp, Flow::Next, false, false, M "(ldx)"},
  /* A7 */ {"LDA", Am::Idl, Flow::Next, false, false, M "(lda)"},
  /* A8 */ {"TAY", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->y = cpu->a & 0xff; cpu_setZN(cpu, cpu->y, true);][cpu->y = cpu->a; cpu_setZN(cpu, cpu->y, false);]"},
  /* A9 */ {"LDA", Am::ImmM, Flow::Next, false, false, M "(lda)"},
  /* AA */ {"TAX", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->x = cpu->a & 0xff; cpu_setZN(cpu, cpu->x, true);][cpu->x = cpu->a; cpu_setZN(cpu, cpu->x, false);]"},
  /* AB */ {"PLB", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); cpu_checkInt(cpu); cpu->db = cpu_pullByte(cpu); cpu_setZN(cpu, cpu->db, true);"},
  /* AC */ {"LDY", Am::Abs, Flow::Next, false, false, M "(ldy)"},
  /* AD */ {"LDA", Am::Abs, Flow::Next, false, false, M "(lda)"},
  /* AE */ {"LDX", Am::Abs, Flow::Next, false, false, M "(ldx)"},
  /* AF */ {"LDA", Am::Abl, Flow::Next, false, false, M "(lda)"},
  /* B0 */ {"BCS", Am::Rel8, Flow::Branch, false, false, BR("cpu->c")},
  /* B1 */ {"LDA", Am::Idy, Flow::Next, false, false, M "(lda)"},
  /* B2 */ {"LDA", Am::Idp, Flow::Next, false, false, M "(lda)"},
  /* B3 */ {"LDA", Am::Isy, Flow::Next, false, false, M "(lda)"},
  /* B4 */ {"LDY", Am::Dpx, Flow::Next, false, false, M "(ldy)"},
  /* B5 */ {"LDA", Am::Dpx, Flow::Next, false, false, M "(lda)"},
  /* B6 */ {"LDX", Am::Dpy, Flow::Next, false, false, M "(ldx)"},
  /* B7 */ {"LDA", Am::Ily, Flow::Next, false, false, M "(lda)"},
  /* B8 */ {"CLV", Am::Imp, Flow::Next, false, false, IMP "cpu->v = false;"},
  /* B9 */ {"LDA", Am::Aby, Flow::Next, false, false, M "(lda)"},
  /* BA */ {"TSX", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->x = cpu->sp & 0xff; cpu_setZN(cpu, cpu->x, true);][cpu->x = cpu->sp; cpu_setZN(cpu, cpu->x, false);]"},
  /* BB */ {"TYX", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->x = cpu->y & 0xff; cpu_setZN(cpu, cpu->x, true);][cpu->x = cpu->y; cpu_setZN(cpu, cpu->x, false);]"},
  /* BC */ {"LDY", Am::Abx, Flow::Next, false, false, M "(ldy)"},
  /* BD */ {"LDA", Am::Abx, Flow::Next, false, false, M "(lda)"},
  /* BE */ {"LDX", Am::Aby, Flow::Next, false, false, M "(ldx)"},
  /* BF */ {"LDA", Am::Alx, Flow::Next, false, false, M "(lda)"},
  /* C0 */ {"CPY", Am::ImmX, Flow::Next, false, false, M "(cpy)"},
  /* C1 */ {"CMP", Am::Idx, Flow::Next, false, false, M "(cmp)"},
  /* C2 */ {"REP", Am::Imm8, Flow::Next, true, false,
            "rc_f8(cpu, %FA, %VL); cpu_checkInt(cpu); cpu_setFlags(cpu, cpu_getFlags(cpu) & ~%VL); cpu_idle(cpu);"},
  /* C3 */ {"CMP", Am::Sr, Flow::Next, false, false, M "(cmp)"},
  /* C4 */ {"CPY", Am::Dp, Flow::Next, false, false, M "(cpy)"},
  /* C5 */ {"CMP", Am::Dp, Flow::Next, false, false, M "(cmp)"},
  /* C6 */ {"DEC", Am::Dp, Flow::Next, false, false, M "(dec)"},
  /* C7 */ {"CMP", Am::Idl, Flow::Next, false, false, M "(cmp)"},
  /* C8 */ {"INY", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->y = (cpu->y + 1) & 0xff; cpu_setZN(cpu, cpu->y, true);][cpu->y++; cpu_setZN(cpu, cpu->y, false);]"},
  /* C9 */ {"CMP", Am::ImmM, Flow::Next, false, false, M "(cmp)"},
  /* CA */ {"DEX", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->x = (cpu->x - 1) & 0xff; cpu_setZN(cpu, cpu->x, true);][cpu->x--; cpu_setZN(cpu, cpu->x, false);]"},
  /* CB */ {"WAI", Am::Imp, Flow::Leave, false, false, nullptr},  // never translated
  /* CC */ {"CPY", Am::Abs, Flow::Next, false, false, M "(cpy)"},
  /* CD */ {"CMP", Am::Abs, Flow::Next, false, false, M "(cmp)"},
  /* CE */ {"DEC", Am::Abs, Flow::Next, false, false, M "(dec)"},
  /* CF */ {"CMP", Am::Abl, Flow::Next, false, false, M "(cmp)"},
  /* D0 */ {"BNE", Am::Rel8, Flow::Branch, false, false, BR("!cpu->z")},
  /* D1 */ {"CMP", Am::Idy, Flow::Next, false, false, M "(cmp)"},
  /* D2 */ {"CMP", Am::Idp, Flow::Next, false, false, M "(cmp)"},
  /* D3 */ {"CMP", Am::Isy, Flow::Next, false, false, M "(cmp)"},
  /* D4 */ {"PEI", Am::Dp, Flow::Next, false, false,
            "{ uint32_t lo; uint32_t hi = rc_adrDp(cpu, %FA, %VL, &lo); "
            "cpu_pushWord(cpu, cpu_readWord(cpu, lo, hi, false), true); }"},
  /* D5 */ {"CMP", Am::Dpx, Flow::Next, false, false, M "(cmp)"},
  /* D6 */ {"DEC", Am::Dpx, Flow::Next, false, false, M "(dec)"},
  /* D7 */ {"CMP", Am::Ily, Flow::Next, false, false, M "(cmp)"},
  /* D8 */ {"CLD", Am::Imp, Flow::Next, false, false, IMP "cpu->d = false;"},
  /* D9 */ {"CMP", Am::Aby, Flow::Next, false, false, M "(cmp)"},
  /* DA */ {"PHX", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); ?x[cpu_checkInt(cpu); cpu_pushByte(cpu, cpu->x);][cpu_pushWord(cpu, cpu->x, true);]"},
  /* DB */ {"STP", Am::Imp, Flow::Leave, false, false, "cpu->stopped = true; cpu_idle(cpu); cpu_idle(cpu);"},
  /* DC */ {"JML", Am::Ila, Flow::Leave, false, false,
            "rc_f16(cpu, %FA, %VW, false); "
            "{ uint8_t l = cpu_read(cpu, %VW); uint8_t h = cpu_read(cpu, (%VW + 1) & 0xffff); cpu_checkInt(cpu); "
            "cpu->k = cpu_read(cpu, (%VW + 2) & 0xffff); cpu->pc = l | (h << 8); }"},
  /* DD */ {"CMP", Am::Abx, Flow::Next, false, false, M "(cmp)"},
  /* DE */ {"DEC", Am::Abx, Flow::Next, false, true, M "(dec)"},
  /* DF */ {"CMP", Am::Alx, Flow::Next, false, false, M "(cmp)"},
  /* E0 */ {"CPX", Am::ImmX, Flow::Next, false, false, M "(cpx)"},
  /* E1 */ {"SBC", Am::Idx, Flow::Next, false, false, M "(sbc)"},
  /* E2 */ {"SEP", Am::Imm8, Flow::Next, true, false,
            "rc_f8(cpu, %FA, %VL); cpu_checkInt(cpu); cpu_setFlags(cpu, cpu_getFlags(cpu) | %VL); cpu_idle(cpu);"},
  /* E3 */ {"SBC", Am::Sr, Flow::Next, false, false, M "(sbc)"},
  /* E4 */ {"CPX", Am::Dp, Flow::Next, false, false, M "(cpx)"},
  /* E5 */ {"SBC", Am::Dp, Flow::Next, false, false, M "(sbc)"},
  /* E6 */ {"INC", Am::Dp, Flow::Next, false, false, M "(inc)"},
  /* E7 */ {"SBC", Am::Idl, Flow::Next, false, false, M "(sbc)"},
  /* E8 */ {"INX", Am::Imp, Flow::Next, false, false,
            IMP "?x[cpu->x = (cpu->x + 1) & 0xff; cpu_setZN(cpu, cpu->x, true);][cpu->x++; cpu_setZN(cpu, cpu->x, false);]"},
  /* E9 */ {"SBC", Am::ImmM, Flow::Next, false, false, M "(sbc)"},
  /* EA */ {"NOP", Am::Imp, Flow::Next, false, false, IMP},
  /* EB */ {"XBA", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_checkInt(cpu); cpu_idle(cpu); cpu->a = (cpu->a >> 8) | (cpu->a << 8); "
            "cpu_setZN(cpu, cpu->a, true);"},
  /* EC */ {"CPX", Am::Abs, Flow::Next, false, false, M "(cpx)"},
  /* ED */ {"SBC", Am::Abs, Flow::Next, false, false, M "(sbc)"},
  /* EE */ {"INC", Am::Abs, Flow::Next, false, false, M "(inc)"},
  /* EF */ {"SBC", Am::Abl, Flow::Next, false, false, M "(sbc)"},
  /* F0 */ {"BEQ", Am::Rel8, Flow::Branch, false, false, BR("cpu->z")},
  /* F1 */ {"SBC", Am::Idy, Flow::Next, false, false, M "(sbc)"},
  /* F2 */ {"SBC", Am::Idp, Flow::Next, false, false, M "(sbc)"},
  /* F3 */ {"SBC", Am::Isy, Flow::Next, false, false, M "(sbc)"},
  /* F4 */ {"PEA", Am::Pea, Flow::Next, false, false, "rc_f16(cpu, %FA, %VW, false); cpu_pushWord(cpu, %VW, true);"},
  /* F5 */ {"SBC", Am::Dpx, Flow::Next, false, false, M "(sbc)"},
  /* F6 */ {"INC", Am::Dpx, Flow::Next, false, false, M "(inc)"},
  /* F7 */ {"SBC", Am::Ily, Flow::Next, false, false, M "(sbc)"},
  /* F8 */ {"SED", Am::Imp, Flow::Next, false, false, IMP "cpu->d = true;"},
  /* F9 */ {"SBC", Am::Aby, Flow::Next, false, false, M "(sbc)"},
  /* FA */ {"PLX", Am::Imp, Flow::Next, false, false,
            "cpu_idle(cpu); cpu_idle(cpu); ?x[cpu_checkInt(cpu); cpu->x = cpu_pullByte(cpu); "
            "cpu_setZN(cpu, cpu->x, true);][cpu->x = cpu_pullWord(cpu, true); cpu_setZN(cpu, cpu->x, false);]"},
  /* FB */ {"XCE", Am::Imp, Flow::Next, true, false,
            IMP "{ bool c = cpu->c; cpu->c = cpu->e; cpu->e = c; } cpu_setFlags(cpu, cpu_getFlags(cpu));"},
  /* FC */ {"JSR", Am::Iax, Flow::Call, false, false,
            "rc_f8(cpu, %FA, %VL); cpu_pushWord(cpu, %P2, false); rc_f8(cpu, %F1, %VH); cpu_idle(cpu); "
            "{ uint16_t p = %VW + cpu->x; cpu->pc = cpu_readWord(cpu, %K0000 | p, %K0000 | (uint16_t)(p + 1), true); }"},
  /* FD */ {"SBC", Am::Abx, Flow::Next, false, false, M "(sbc)"},
  /* FE */ {"INC", Am::Abx, Flow::Next, false, true, M "(inc)"},
  /* FF */ {"SBC", Am::Alx, Flow::Next, false, false, M "(sbc)"},
};

// Counts the bytes after the opcode, so the whole instruction is one byte longer. Only the
// immediates depend on mode: LDA # has one operand byte in modes 1 and 3, and two in modes 0 and
// 2.
int amOperandBytes(Am am, int mode) {
  // Bit 0 of mode means an 8-bit accumulator and bit 1 means 8-bit index registers, so mode 3 is
  // both narrow and mode 0 both wide. renderBody decodes mode the same way, and the two must agree
  // or the length would not fit the generated code.
  bool m8 = mode & 1, x8 = mode & 2;
  switch (am) {
    case Am::Imp: case Am::Acc: return 0;
    // BIT # follows the accumulator width like the other accumulator immediates. It has a mode of
    // its own because its template changes only the Z flag and builds the operand value into the
    // code, where the others go through the @M helper.
    case Am::ImmM: case Am::ImmBit: return m8 ? 1 : 2;
    // LDX, LDY, CPX and CPY immediates follow the index width, which can differ from the
    // accumulator's: in mode 1, LDA # takes one byte and LDX # takes two.
    case Am::ImmX: return x8 ? 1 : 2;
    // REP and SEP take one byte whatever the widths are. BRK, COP and WDM also carry a byte, which
    // their templates fetch, so the return address that BRK and COP push lies after it.
    case Am::Imm8: case Am::Sig: case Am::Rel8:
    case Am::Dp: case Am::Dpx: case Am::Dpy: case Am::Idp: case Am::Idx: case Am::Idy:
    case Am::Idl: case Am::Ily: case Am::Sr: case Am::Isy: return 1;
    // Absolute forms carry only a 16-bit offset; the bank comes from elsewhere when the
    // instruction runs.
    case Am::Abs: case Am::Abx: case Am::Aby: case Am::Ind: case Am::Iax: case Am::Ila:
    // A block move has two one-byte banks, destination first in memory, which renderBody splits
    // again with %DST and %SRC.
    case Am::Rel16: case Am::Move: case Am::Pea: return 2;
    // Long forms add the bank as the third byte, so it sits in bits 16 to 23 of the packed
    // operand, where %VB finds it.
    case Am::Abl: case Am::Alx: return 3;
  }
  // Every mode the table uses has a case above, so this return is not reached for a table row. A
  // newly added mode without a case would count as having no operand and throw off the addresses
  // after it.
  return 0;
}

// True when the length is the same in all four width modes. The three modes excluded here must
// stay the ones for which amOperandBytes looks at m8 or x8; a new width-dependent mode has to be
// added in both places.
bool amFixedLength(Am am) { return am != Am::ImmM && am != Am::ImmX && am != Am::ImmBit; }

// Maps an addressing mode to the run-time helper that computes the operand's address. It covers
// the modes used in rows with an @M template; the other rows write out their own operand handling.
static const char* helperName(Am am) {
  switch (am) {
    // Both immediates share one helper. renderBody tells it which register width applies through
    // an extra last argument.
    case Am::ImmM: case Am::ImmX: return "rc_adrImm";
    case Am::Dp: return "rc_adrDp";
    case Am::Dpx: return "rc_adrDpx";
    case Am::Dpy: return "rc_adrDpy";
    case Am::Idp: return "rc_adrIdp";
    case Am::Idx: return "rc_adrIdx";
    case Am::Idy: return "rc_adrIdy";
    case Am::Idl: return "rc_adrIdl";
    case Am::Ily: return "rc_adrIly";
    case Am::Sr: return "rc_adrSr";
    case Am::Isy: return "rc_adrIsy";
    case Am::Abs: return "rc_adrAbs";
    case Am::Abx: return "rc_adrAbx";
    case Am::Aby: return "rc_adrAby";
    case Am::Abl: return "rc_adrAbl";
    case Am::Alx: return "rc_adrAlx";
    // Modes such as implied, relative and block move have no helper. renderBody builds a
    // std::string from the result, so a row with one of these modes must not use @M.
    default: return nullptr;
  }
}

// Formats without padding, for operand values: 5 gives 0x5. The longest result is 0x and eight
// digits plus the terminator, 11 bytes, so the buffer cannot overflow.
static std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}
// Pads to six digits so that full 24-bit addresses keep their bank visible: offset 8001 in bank 0
// prints as 0x008001. The width is a minimum, so a larger value would not be cut.
static std::string hex6(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%06x", v);
  return b;
}

// Gives the address of the byte i places after the opcode. Only the low 16 bits are added to,
// because the 65816 program counter wraps inside its bank: from 0x80ffff with i = 1 the result is
// 0x800000, not 0x810000.
static uint32_t faAt(uint32_t adr, int i) { return (adr & 0xff0000) | ((adr + i) & 0xffff); }

// Expands a template in one left-to-right scan. A width choice is resolved by editing the working
// copy and scanning the chosen text again, while memory operations and placeholders go straight to
// the output and are not scanned again. The result covers only what follows the opcode fetch, and
// relies on pc already pointing past the instruction.
std::string renderBody(const InsnCtx& c) {
  const OpInfo& oi = opTable[c.op];
  // The first operand byte comes right after the opcode. Both %FA and the @M expansion use this
  // address, so the two forms agree on where the fetch takes place.
  const uint32_t fa = faAt(c.adr, 1);
  // t is a copy because width choices rewrite it during the scan. Building it from a null body is
  // not allowed, so the caller must keep WAI away from here.
  std::string t = oi.body, out;
  bool m8 = c.mode & 1, x8 = c.mode & 2;
  // The loop header has no increment: each branch moves i past what it consumed, or leaves it in
  // place so that spliced text is read again. A new branch must do one or the other, or the loop
  // would not end.
  for (size_t i = 0; i < t.size();) {
    // All three characters are tested, so a question mark used as an ordinary C operator in a
    // template is copied through unchanged.
    if (t[i] == '?' && i + 2 < t.size() && (t[i + 1] == 'm' || t[i + 1] == 'x') && t[i + 2] == '[') {
      // The first bracket holds the 8-bit variant and the second the 16-bit one, for both ?m and
      // ?x.
      bool narrow = t[i + 1] == 'm' ? m8 : x8;
      // The split is a plain text search: the first "][" separates the variants and the next "]"
      // ends the second. A variant therefore must not contain square brackets, so array subscripts
      // and nested choices cannot be used inside one.
      size_t bar = t.find("][", i), end = t.find(']', bar + 2);
      std::string part = narrow ? t.substr(i + 3, bar - i - 3) : t.substr(bar + 2, end - bar - 2);
      // Replaces the whole choice with the chosen variant and leaves i where it began. For PHA,
      // "?m[A][B]" becomes A in mode 1 and B in mode 0. Scanning then resumes at the start of that
      // text, which is what lets BIT # use %VL and %VW inside its variants.
      t = t.substr(0, i) + part + t.substr(end + 1);
      continue;
    }
    // The marker stands for a complete memory operation: find the address with the mode's helper,
    // then perform the operation on it.
    if (t.compare(i, 3, "@M(") == 0) {
      // The first closing parenthesis ends the operation name, so the name cannot contain one
      // itself.
      size_t end = t.find(')', i);
      std::string op = t.substr(i + 3, end - i - 3);
      std::string extra;
      uint32_t v = c.operand;
      // An immediate's value is left out and 0 is passed, so the generated text holds the address
      // of the immediate but not what it contains. Two LDA # instructions at the same address
      // render identically whatever they load. The extra argument is true for index-width
      // immediates and false for accumulator-width ones.
      if (oi.am == Am::ImmM || oi.am == Am::ImmX) {
        extra = oi.am == Am::ImmX ? ", true" : ", false";
        v = 0;
      } else if (oi.am == Am::Idy || oi.am == Am::Abx || oi.am == Am::Aby) {
        // Only these three modes tell the helper whether the instruction writes. On the 65816 an
        // indexed read can save a cycle when no page is crossed, while a store or
        // read-modify-write always spends it, so a wrong flag would give wrong timing.
        extra = oi.write ? ", true" : ", false";
      }
      // The helper returns the high byte's address and stores the low byte's through the pointer.
      // The outer braces keep lo and hi local, so many operations can follow each other in one
      // function. LDA $10 at 0x808000 gives { uint32_t lo; uint32_t hi = rc_adrDp(cpu, 0x808001,
      // 0x10, &lo); cpu_lda(cpu, lo, hi); }.
      out += "{ uint32_t lo; uint32_t hi = " + std::string(helperName(oi.am)) + "(cpu, " + hex6(fa) + ", " + hex(v) +
             ", &lo" + extra + "); cpu_" + op + "(cpu, lo, hi); }";
      // Continues after the parenthesis, so a template may have more statements following the
      // operation.
      i = end + 1;
      continue;
    }
    if (t[i] == '%') {
      // Tests whether the given key follows the percent sign and, if it does, moves i past both.
      // Because a match consumes the text at once, the chain below stops at the first key that
      // fits.
      auto take = [&](const char* key) {
        size_t n = strlen(key);
        if (t.compare(i + 1, n, key) == 0) { i += 1 + n; return true; }
        return false;
      };
      // Order matters where one key begins another: %V must come after %VL, %VH, %VB and %VW, or
      // %VL would print the whole operand and a stray L. %PC is the instruction's own offset,
      // which lets a block move repeat itself until A reaches 0xffff. %P2 is the offset of JSR
      // (a,X)'s last byte. %D16 is measured from the next instruction, three bytes on: BRL at
      // 0x8000 to 0x8010 gives 0xd.
      if (take("FA")) out += hex6(fa);
      else if (take("F1")) out += hex6(faAt(c.adr, 2));
      else if (take("F2")) out += hex6(faAt(c.adr, 3));
      else if (take("VL")) out += hex(c.operand & 0xff);
      else if (take("VH")) out += hex((c.operand >> 8) & 0xff);
      else if (take("VB")) out += hex((c.operand >> 16) & 0xff);
      else if (take("VW")) out += hex(c.operand & 0xffff);
      else if (take("V")) out += hex(c.operand);
      else if (take("P2")) out += hex((c.adr + 2) & 0xffff);
      else if (take("PC")) out += hex(c.adr & 0xffff);
      else if (take("K0000")) out += hex6(c.adr & 0xff0000);
      else if (take("D16")) out += hex((c.operand - ((c.adr + 3) & 0xffff)) & 0xffff);
      else if (take("R")) {
        // Turns the target address back into a displacement from the next instruction, two bytes
        // on, modulo 64K so that a branch across the bank's edge works. From 0x8000 to 0x7ff0 the
        // difference is 0xffee, whose low byte 0xee is -18.
        int d = (int)((c.operand - ((c.adr + 2) & 0xffff)) & 0xffff);
        // Only the low byte is kept, so the target must already be within -128 to +127 of the next
        // instruction; the range is not tested here. std::to_string treats the int8_t as an int,
        // so this prints a signed number and not a character.
        out += std::to_string((int8_t)(d & 0xff));
      } else if (take("DST")) out += hex(c.operand & 0xff);
      else if (take("SRC")) out += hex((c.operand >> 8) & 0xff);
      else { out += t[i]; i++; }
      continue;
    }
    out += t[i++];
  }
  return out;
}

// Writes an instruction in one uniform style, whatever its source line looked like. The operand is
// packed as for renderBody, and mode matters only to immediates whose printed width can vary.
std::string insnText(uint8_t op, uint32_t v, int mode) {
  const OpInfo& oi = opTable[op];
  char b[64];
  std::string mn = oi.mn;
  // Read only by the case that chooses between two and four digits; the other modes have a fixed
  // format.
  int n = amOperandBytes(oi.am, mode);
  switch (oi.am) {
    case Am::Imp: return mn;
    case Am::Acc: return mn + " A";
    // The value is deliberately absent, just as renderBody passes 0 for these modes, so the text
    // claims no more than the generated code contains.
    case Am::ImmM: case Am::ImmX: return mn + " #imm";
    case Am::ImmBit: case Am::Imm8: case Am::Pea:
      // These values are printed because their templates write them into the code as constants.
      // The digits follow the operand length: BIT # gets two with an 8-bit accumulator and four
      // with a 16-bit one, REP and SEP get two, and PEA gets four.
      snprintf(b, sizeof b, n == 1 ? " #$%02X" : " #$%04X", v); return mn + b;
    case Am::Sig: snprintf(b, sizeof b, " #$%02X", v); return mn + b;
    // The two digits are a minimum and nothing is masked, here and in the other one-byte forms, so
    // v must already fit in a byte or extra digits will appear.
    case Am::Dp: snprintf(b, sizeof b, " $%02X", v); return mn + b;
    case Am::Dpx: snprintf(b, sizeof b, " $%02X,X", v); return mn + b;
    case Am::Dpy: snprintf(b, sizeof b, " $%02X,Y", v); return mn + b;
    case Am::Idp: snprintf(b, sizeof b, " ($%02X)", v); return mn + b;
    case Am::Idx: snprintf(b, sizeof b, " ($%02X,X)", v); return mn + b;
    case Am::Idy: snprintf(b, sizeof b, " ($%02X),Y", v); return mn + b;
    case Am::Idl: snprintf(b, sizeof b, " [$%02X]", v); return mn + b;
    case Am::Ily: snprintf(b, sizeof b, " [$%02X],Y", v); return mn + b;
    case Am::Sr: snprintf(b, sizeof b, " $%02X,S", v); return mn + b;
    case Am::Isy: snprintf(b, sizeof b, " ($%02X,S),Y", v); return mn + b;
    // Four digits without a bank, since the operand does not hold one. This row also serves JSR
    // and JMP, which stay in the program bank.
    case Am::Abs: snprintf(b, sizeof b, " $%04X", v); return mn + b;
    case Am::Abx: snprintf(b, sizeof b, " $%04X,X", v); return mn + b;
    case Am::Aby: snprintf(b, sizeof b, " $%04X,Y", v); return mn + b;
    case Am::Ind: snprintf(b, sizeof b, " ($%04X)", v); return mn + b;
    case Am::Iax: snprintf(b, sizeof b, " ($%04X,X)", v); return mn + b;
    case Am::Ila: snprintf(b, sizeof b, " [$%04X]", v); return mn + b;
    // Splits the bank from the offset with a colon: 0x7e1234 prints as $7E:1234.
    case Am::Abl: snprintf(b, sizeof b, " $%02X:%04X", v >> 16, v & 0xffff); return mn + b;
    case Am::Alx: snprintf(b, sizeof b, " $%02X:%04X,X", v >> 16, v & 0xffff); return mn + b;
    // Shows the target's offset and not the encoded displacement, so short and long branches look
    // alike. The mask drops any bank bits from the target.
    case Am::Rel8: case Am::Rel16: snprintf(b, sizeof b, " $%04X", v & 0xffff); return mn + b;
    // Source bank first, as assemblers usually write block moves, although memory holds the
    // destination first. With v = 0x7e80 the text reads $7E,$80: a copy from bank 7E to bank 80.
    case Am::Move: snprintf(b, sizeof b, " $%02X,$%02X", (v >> 8) & 0xff, v & 0xff); return mn + b;
  }
  // A mode without a case falls back to the bare mnemonic; every mode in the table has one above.
  return mn;
}

}  // namespace vxgen
