// The 65816 instruction set as data: per opcode its mnemonic, addressing mode, how
// control continues, and the translated code as a template. The assembler, the checker
// and the generator all read this one table.
#pragma once

#include <cstdint>
#include <string>

namespace vxgen {

// Addressing modes, as written in a listing.
enum class Am : uint8_t {
  Imp,     // no operand
  Acc,     // A (ASL A ...)
  ImmM,    // #imm of a data operation, width by mf (read through the bus at run time)
  ImmX,    // #imm of a data operation, width by xf
  ImmBit,  // BIT #const, width by mf, fixed
  Imm8,    // REP/SEP #mask, fixed
  Sig,     // BRK/COP signature, WDM operand: one fixed byte
  Dp, Dpx, Dpy, Idp, Idx, Idy, Idl, Ily, Sr, Isy,
  Abs, Abx, Aby, Abl, Alx,
  Ind,     // JMP (a)
  Iax,     // JMP (a,X), JSR (a,X)
  Ila,     // JML [a]
  Rel8, Rel16,
  Move,    // MVN/MVP src,dst
  Pea,     // PEA #const
};

// How execution continues after the instruction.
enum class Flow : uint8_t {
  Next,    // the next instruction
  Branch,  // conditional branch: target or next
  Jump,    // JMP a, BRA, BRL: the fixed target
  Move,    // MVN/MVP: the instruction itself again, or the next
  Call,    // JSR, JSL, JSR (a,X): leaves; the callee returns to the next instruction
  Leave,   // returns, long and indirect jumps, BRK, COP, STP: leaves translated code
};

struct OpInfo {
  const char* mn;     // mnemonic
  Am am;
  Flow flow;
  bool modeChange;    // REP, SEP, XCE, PLP: the mode may differ afterwards
  bool write;         // indexed mode whose index idle always happens
  const char* body;   // translated code template (see opcodes.cpp)
};

extern const OpInfo opTable[256];

// Operand bytes of an addressing mode in the given mode (0-3: xf * 2 + mf).
int amOperandBytes(Am am, int mode);
inline int opLength(uint8_t op, int mode) { return 1 + amOperandBytes(opTable[op].am, mode); }
// Whether the operand bytes are constants of the translation (all but data immediates).
inline bool amFixedOperand(Am am) { return am != Am::ImmM && am != Am::ImmX; }
// True when the length does not depend on the mode.
bool amFixedLength(Am am);

// Everything the code template needs about one translated instruction.
struct InsnCtx {
  uint32_t adr;      // 24-bit opcode address
  int mode;          // label mode
  uint8_t op;
  uint32_t operand;  // fixed operand (branch: the 16-bit target pc; Move: dst | src << 8)
};

// Renders the instruction's own cycles (after the opcode fetch and pc update).
std::string renderBody(const InsnCtx& c);

// Canonical text of an instruction, e.g. "LDA $0004,Y", "REP #$30", "LDA #imm".
std::string insnText(uint8_t op, uint32_t operand, int mode);

}  // namespace vxgen
