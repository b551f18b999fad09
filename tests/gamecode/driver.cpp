/*
 * Emits 65816 code into an Asm; only gm_slice works on the host, reading words from a log already
 * taken. The word at gm::kLog is a byte count that doubles as the index of the next free word. An
 * inline append loads it into X, stores at kLog + 2 + X and writes back the count plus 2. The
 * gm_toLog family instead wraps a call to the routine `log` in pushes and pulls. A kernel driver
 * emits its start, then its spawns, then the passes.
 */
#include "driver.h"

using Harness = Asm::Harness;

void gm_saveCarry(Asm& a, uint16_t to) {
  // LDA #0 and ROL A change N, Z and the carry, so the flags are pushed first; LDA itself leaves
  // the carry for ROL to take.
  a.op(0x08);  // PHP
  gm_carryToA(a);
  a.staLong(0x7e0000 | to).op(0x28);  // PLP
}

void gm_logWord(Asm& a, uint16_t adr) {
  Harness h(a);
  // With a count of 4, X becomes 4, the word goes to $7F:E006 and the count becomes 6.
  a.ldaLong(gm::kLog).op(0xaa);               // TAX
  a.ldaLong(0x7e0000 | adr).op24(0x9f, gm::kLog + 2);  // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);               // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logAUsingScratch(Asm& a) {
  Harness h(a);
  a.staLong(0x7e0000 | gm::kScratch);
  gm_logWord(a, gm::kScratch);
}

void gm_logDp(Asm& a, uint8_t d) {
  a.ldaDp(d);
  gm_logAUsingScratch(a);
}

void gm_logStackWord(Asm& a, uint8_t s) {
  Harness h(a);
  a.ldaLong(gm::kLog).op(0xaa);             // TAX
  // Nothing is pushed before this load, so s is the offset as the caller sees it.
  a.op8(0xa3, s).op24(0x9f, gm::kLog + 2);  // LDA s,S; STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);             // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logA(Asm& a) {
  Harness h(a);
  a.op(0xda).op(0x48);                 // PHX, PHA
  a.ldaLong(gm::kLog).op(0xaa);        // TAX
  // Pulling and pushing again reads the saved A but leaves it on the stack for the restore at the
  // end.
  a.op(0x68).op(0x48);                 // PLA, PHA
  a.op24(0x9f, gm::kLog + 2);          // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);        // INX, INX, TXA
  a.staLong(gm::kLog);
  a.op(0x68).op(0xfa);                 // PLA, PLX
}

void gm_logAUsingY(Asm& a) {
  Harness h(a);
  a.op(0xa8);                    // TAY
  a.ldaLong(gm::kLog).op(0xaa);  // TAX
  a.op(0x98);                    // TYA
  a.op24(0x9f, gm::kLog + 2);    // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);  // INX INX TXA
  a.staLong(gm::kLog);
}

void gm_logTag(Asm& a, uint16_t tag) {
  a.op(0x48).lda(tag);  // PHA
  gm_logA(a);
  a.op(0x68);  // PLA
}

void gm_logX(Asm& a) {
  a.op(0x48).op(0x8a);  // PHA, TXA
  gm_logA(a);
  a.op(0x68);
}

void gm_logY(Asm& a) {
  a.op(0x48).op(0x98);  // PHA, TYA
  gm_logA(a);
  a.op(0x68);
}

void gm_logTagA(Asm& a, uint16_t tag, bool keepA) {
  Harness h(a);
  // A is parked before the tag is logged, since that append overwrites A and X.
  a.staLong(0x7e0000 | gm::kScratch);
  a.log(tag);
  gm_logWord(a, gm::kScratch);
  if (keepA) a.ldaLong(0x7e0000 | gm::kScratch);
}

void gm_logCarry(Asm& a) {
  a.op(0x08);  // PHP
  gm_carryToA(a);
  gm_logA(a);
  a.op(0x28);  // PLP
}

void gm_logRegs(Asm& a, uint16_t tag, const std::string& regs) {
  Harness h(a);
  a.staLong(0x7e0000 | gm::kScratch);
  a.op(0x8a).staLong(0x7e0000 | (gm::kScratch + 2));  // TXA
  a.op(0x98).staLong(0x7e0000 | (gm::kScratch + 4));  // TYA
  a.log(tag);
  // Letters are logged in the string's order, and one that is neither A nor X selects Y.
  for (char r : regs) gm_logWord(a, gm::kScratch + (r == 'A' ? 0 : r == 'X' ? 2 : 4));
  a.ldaLong(0x7e0000 | (gm::kScratch + 2)).op(0xaa);  // X back
  a.ldaLong(0x7e0000 | gm::kScratch);                 // A back
}

void gm_logCount(Asm& a) {
  Harness h(a);
  a.ldaLong(gm::kLog);
}

void gm_clearLog(Asm& a) {
  Harness h(a);
  // Only the count is cleared; old words stay until later appends overwrite them.
  a.lda(0).staLong(gm::kLog);
}

namespace {

// PHP/PHA before an append through `log`, PLA/PLP after it.
void keepBefore(Asm& a, gm::Keep keep) {
  // PHP goes before PHA so that PLA, which changes N and Z, can come before PLP afterwards.
  if (keep == gm::Keep::kAFlags) a.op(0x08);  // PHP
  if (keep != gm::Keep::kNothing) a.op(0x48);  // PHA
}
void keepAfter(Asm& a, gm::Keep keep) {
  if (keep != gm::Keep::kNothing) a.op(0x68);  // PLA
  if (keep == gm::Keep::kAFlags) a.op(0x28);   // PLP
}

}  // namespace

void gm_toLogAbs(Asm& a, uint16_t adr, gm::Keep keep) {
  keepBefore(a, keep);
  a.ldaAbs(adr), gm_toLog(a);
  keepAfter(a, keep);
}

void gm_toLogDp(Asm& a, uint8_t d, gm::Keep keep) {
  keepBefore(a, keep);
  a.ldaDp(d), gm_toLog(a);
  keepAfter(a, keep);
}

void gm_toLogLong(Asm& a, uint16_t adr, gm::Keep keep) {
  keepBefore(a, keep);
  a.ldaLong(0x7e0000 | adr), gm_toLog(a);
  keepAfter(a, keep);
}

void gm_toLogX(Asm& a, gm::Keep keep) {
  keepBefore(a, keep);
  a.op(0x8a), gm_toLog(a);  // TXA
  keepAfter(a, keep);
}

void gm_toLogY(Asm& a, gm::Keep keep) {
  keepBefore(a, keep);
  a.op(0x98), gm_toLog(a);  // TYA
  keepAfter(a, keep);
}

void gm_toLogTag(Asm& a, uint16_t tag, bool keepFlags) {
  gm::Keep keep = keepFlags ? gm::Keep::kAFlags : gm::Keep::kA;
  keepBefore(a, keep);
  a.lda(tag), gm_toLog(a);
  keepAfter(a, keep);
}

std::vector<uint16_t> gm_slice(const std::vector<uint16_t>& log, size_t& at, size_t n) {
  std::vector<uint16_t> v;
  // With a log of five words, at = 3 and n = 4, two words come back and at ends at 5.
  for (size_t k = 0; k < n && at < log.size(); k++) v.push_back(log[at++]);
  return v;
}

void gm_poolStart(Asm& a) {
  a.lda(gm::kRoot).op(0x5b);  // TCD
  a.jsl(gm::kPoolInit);
}

void gm_kernelStart(Asm& a) {
  gm_poolStart(a);
  a.lda(0x0100).staAbs(gm::kTick);
  // The guard starts here so that the tick store above is still noted as an operand, while the
  // done word, the harness's own, is not.
  Harness h(a);
  a.stzAbs(gm::kDone);
}

void gm_spawn(Asm& a, uint16_t id, const std::string& start) { a.ldy(id).ldaAdr(start).ldx(0x0088).jsl(gm::kSpawn); }

void gm_spawn(Asm& a, uint16_t id, uint32_t start) {
  a.ldy(id).lda((uint16_t)start).ldx((uint16_t)(start >> 16)).jsl(gm::kSpawn);
}

void gm_nextPass(Asm& a) {
  a.ldaAbs(gm::kTick).op(0x1a).staAbs(gm::kTick);  // INC A
  a.jsl(gm::kPass);
}

void gm_passesUntilDone(Asm& a) {
  // The label's name is fixed and labels holds one address per name, so a driver can contain one
  // such loop.
  a.label("loop");
  gm_nextPass(a);
  Harness h(a);
  a.ldaAbs(gm::kDone).branch(0xf0, "loop");  // BEQ
  a.op(gm::STP);
}

void gm_resumeAt(Asm& a, const std::string& label) {
  a.ldaAdr(label).staAbs((uint16_t)gm::kResumeCell.lo).lda(0x0088).staAbs((uint16_t)(gm::kResumeCell.lo + 2));
}

void gm_markDone(Asm& a) {
  Harness h(a);
  a.op16(0xee, gm::kDone);  // INC abs
}

void gm_markDoneLong(Asm& a) {
  Harness h(a);
  // INC has no long addressing mode, so the word goes through A.
  a.op24(0xaf, 0x7e0000 | gm::kDone).op(0x1a).staLong(0x7e0000 | gm::kDone);  // LDA long, INC A, STA long
}
