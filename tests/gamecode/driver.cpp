#include "driver.h"

void gm_saveCarry(Asm& a, uint16_t to) {
  a.op(0x08);  // PHP
  gm_carryToA(a);
  a.staLong(0x7e0000 | to).op(0x28);  // PLP
}

void gm_logWord(Asm& a, uint16_t adr) {
  a.ldaLong(gm::kLog).op(0xaa);               // TAX
  a.ldaLong(0x7e0000 | adr).op24(0x9f, gm::kLog + 2);  // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);               // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logDp(Asm& a, uint8_t d) {
  a.ldaDp(d).staLong(0x7e0000 | gm::kScratch);
  gm_logWord(a, gm::kScratch);
}

void gm_logStackWord(Asm& a, uint8_t s) {
  a.ldaLong(gm::kLog).op(0xaa);             // TAX
  a.op8(0xa3, s).op24(0x9f, gm::kLog + 2);  // LDA s,S; STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);             // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logA(Asm& a) {
  a.op(0xda).op(0x48);                 // PHX, PHA
  a.ldaLong(gm::kLog).op(0xaa);        // TAX
  a.op(0x68).op(0x48);                 // PLA, PHA
  a.op24(0x9f, gm::kLog + 2);          // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);        // INX, INX, TXA
  a.staLong(gm::kLog);
  a.op(0x68).op(0xfa);                 // PLA, PLX
}

void gm_logAUsingY(Asm& a) {
  a.op(0xa8);                    // TAY
  a.ldaLong(gm::kLog).op(0xaa);  // TAX
  a.op(0x98);                    // TYA
  a.op24(0x9f, gm::kLog + 2);    // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);  // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logCarry(Asm& a) {
  a.op(0x08);  // PHP
  gm_carryToA(a);
  gm_logA(a);
  a.op(0x28);  // PLP
}

void gm_logRegs(Asm& a, uint16_t tag, const std::string& regs) {
  a.staLong(0x7e0000 | gm::kScratch);
  a.op(0x8a).staLong(0x7e0000 | (gm::kScratch + 2));  // TXA
  a.op(0x98).staLong(0x7e0000 | (gm::kScratch + 4));  // TYA
  a.log(tag);
  for (char r : regs) gm_logWord(a, gm::kScratch + (r == 'A' ? 0 : r == 'X' ? 2 : 4));
  a.ldaLong(0x7e0000 | (gm::kScratch + 2)).op(0xaa);  // X back
  a.ldaLong(0x7e0000 | gm::kScratch);                 // A back
}

std::vector<uint16_t> gm_slice(const std::vector<uint16_t>& log, size_t& at, size_t n) {
  std::vector<uint16_t> v;
  for (size_t k = 0; k < n && at < log.size(); k++) v.push_back(log[at++]);
  return v;
}

void gm_kernelStart(Asm& a) {
  a.lda(gm::kRoot).op(0x5b);  // TCD
  a.jsl(gm::kPoolInit);
  a.lda(0x0100).staAbs(gm::kTick);
  a.stzAbs(gm::kDone);
}

void gm_spawn(Asm& a, uint16_t id, const std::string& start) { a.ldy(id).ldaAdr(start).ldx(0x0088).jsl(gm::kSpawn); }

void gm_spawn(Asm& a, uint16_t id, uint32_t start) {
  a.ldy(id).lda((uint16_t)start).ldx((uint16_t)(start >> 16)).jsl(gm::kSpawn);
}

void gm_passesUntilDone(Asm& a) {
  a.label("loop");
  a.ldaAbs(gm::kTick).op(0x1a).staAbs(gm::kTick);  // INC A
  a.jsl(gm::kPass);
  a.ldaAbs(gm::kDone).branch(0xf0, "loop");        // BEQ
  a.op(gm::STP);
}
