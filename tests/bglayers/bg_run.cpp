#include "bg_run.h"

#include <gtest/gtest.h>

void bg_fill(Asm& a, uint16_t lo, uint16_t hi, uint16_t seed) {
  std::string loop = "fill" + std::to_string(a.pc);
  a.ldx(lo).label(loop);
  a.op(0x8a).op16(0x49, seed).op16(0x9d, 0x0000);  // TXA, EOR #seed, STA $0000,X
  a.op(0xe8).op(0xe8).op16(0xe0, hi).branch(0xd0, loop);  // INX, INX, CPX #hi, BNE
}

void bg_unpackLz(Asm& b) {
  const uint32_t size = 0x7e0000 | bg::kUnpackSize;
  b.op8(0xa7, 0x7a).staLong(size).op8(0xe6, 0x7a).op8(0xe6, 0x7a).ldy(0);  // LDA [$7A], INC $7A twice
  b.label("unpack_copy").op(0x98).op24(0xcf, size).branch(0xb0, "unpack_copied");  // TYA, CMP long, BCS
  b.op8(0xb7, 0x7a).op8(0x97, 0x76).op(0xc8).op(0xc8).branch(0x80, "unpack_copy");
  b.label("unpack_copied").ldx(0xffff).ldaLong(size).op(0x18).op(0x6b);
}

void bg_bandStoreStandIn(GameRun& r) {
  Asm& p = r.patch(0x84a70c);
  p.branch(0xb0, "abs").op(0x18).op8(0x65, 0x24).op8(0x91, 0x20);  // BCS, CLC, ADC $24, STA ($20),Y
  p.ldaDp(0x0a).op(0x0a).op(0x0a).staAbs(bg::kLineTableEnd).branch(0x80, "next");
  p.label("abs").op8(0x91, 0x20);
  p.label("next").op(0xc8).op(0xc8).op(0x38).ldaDp(0x08).op8(0xe5, 0x0a).staDp(0x08);  // INY INY SEC LDA SBC STA
  p.branch(0x10, "kept").op8(0x64, 0x08);  // BPL, STZ $08
  p.label("kept").op16(0x4c, 0xa6dc);      // JMP to the band loop
  EXPECT_LE(p.pc, 0x84a739u);
}

void BgRun::jsr(uint16_t target) {
  auto it = trampolines.find(target);
  if (it == trampolines.end()) {
    Asm& t = patch(nextTrampoline);
    t.op16(0x20, target).op(0x6b);  // JSR, RTL
    it = trampolines.emplace(target, nextTrampoline).first;
    nextTrampoline += 4;
  }
  a.jsl(it->second);
}

MachinePair& BgRun::go(const Ranges& under) { return stopAndRun(under, 2000000, under); }
