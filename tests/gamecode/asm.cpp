/*
 * Assembles 65816 code for the tests as a list of address and byte pairs, which reaches the ROM
 * image only in finish(). An operand that names a label is emitted as zeros with a fix-up beside
 * it, so code can refer to labels defined further on. finish() therefore has to come after the
 * last label. Along the way the addresses of data accesses and of register records are collected.
 */
#include "asm.h"

#include <gtest/gtest.h>

#include "tests/gamecode/layout.h"
#include "tests/gamecode/machine.h"

Asm& Asm::b(std::initializer_list<uint8_t> v) {
  for (uint8_t x : v) {
    bytes.push_back({pc, x});
    // The address wraps inside its bank, as the processor's program counter does: $83FFFF is
    // followed by $830000.
    pc = (pc & 0xff0000) | ((pc + 1) & 0xffff);
  }
  return *this;
}

void Asm::note(uint8_t o, uint32_t adr, bool isLong) {
  if (harness) return;
  // Absolute (and absolute indexed) data operations; long (and long indexed) ones.
  static const uint8_t kAbs[] = {0x0c, 0x0d, 0x0e, 0x19, 0x1c, 0x1d, 0x1e, 0x2c, 0x2d, 0x2e, 0x39, 0x3c, 0x3d,
                                 0x3e, 0x4d, 0x4e, 0x59, 0x5d, 0x5e, 0x6d, 0x6e, 0x79, 0x7d, 0x7e, 0x8c, 0x8d,
                                 0x8e, 0x99, 0x9c, 0x9d, 0x9e, 0xac, 0xad, 0xae, 0xb9, 0xbc, 0xbd, 0xbe, 0xcc,
                                 0xcd, 0xce, 0xd9, 0xdd, 0xde, 0xec, 0xed, 0xee, 0xf9, 0xfd, 0xfe};
  static const uint8_t kLong[] = {0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f,
                                  0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};
  bool data = false;
  for (uint8_t x : kAbs) data |= !isLong && x == o;
  for (uint8_t x : kLong) data |= isLong && x == o;
  if (data) refs.push_back({pc, adr});
}

Asm& Asm::label(const std::string& name) {
  EXPECT_EQ(labels.count(name), 0u) << name;
  labels[name] = pc;
  return *this;
}

Asm& Asm::branch(uint8_t o, const std::string& target) {
  // A branch counts from the instruction after it: at $8000 to a label at $8010 the distance is
  // $8010 - $8002 = $0E.
  fixes.push_back({pc + 1, target, 0, pc + 2});
  return b({o, 0});
}

Asm& Asm::jmp(const std::string& target) {
  fixes.push_back({pc + 1, target, 1, 0});
  return b({0x4c, 0, 0});
}

Asm& Asm::jsl(const std::string& target) {
  fixes.push_back({pc + 1, target, 2, 0});
  return b({0x22, 0, 0, 0});
}

Asm& Asm::ldaAdr(const std::string& target) {
  fixes.push_back({pc + 1, target, 1, 0});
  return b({0xa9, 0, 0});
}

Asm& Asm::far(const std::string& target, uint8_t pad) {
  fixes.push_back({pc + 1, target, 3, 0});
  b({0xf4, 0, 0});
  fixes.push_back({pc + 1, target, 4, pad});
  b({0xf4, 0, 0});
  op(0x48);  // PHA
  return jsl(gm::kFarCall);
}

Asm& Asm::far(uint32_t target) {
  // Taking 1 from the whole 24-bit address lets the borrow reach the upper bytes: $838000 gives
  // $837FFF, pushed as $837F and then $FF00.
  uint32_t t = target - 1;  // far_call resumes after the pushed address
  op16(0xf4, (uint16_t)(t >> 8));
  op16(0xf4, (uint16_t)((t & 0xff) << 8));
  op(0x48);  // PHA
  return jsl(gm::kFarCall);
}

Asm& Asm::log(uint16_t tag) {
  // The word at kLog is the byte offset of the next entry, counted from kLog + 2. A and X are
  // overwritten and not restored.
  Harness h(*this);
  ldaLong(gm::kLog).op(0xaa);       // TAX
  lda(tag).op24(0x9f, gm::kLog + 2);  // STA long,X
  op(0xe8).op(0xe8).op(0x8a);       // INX INX TXA
  return staLong(gm::kLog);
}

Asm& Asm::record(uint16_t adr) {
  uint32_t r = 0x7e0000 | adr;
  records.push_back(r);
  Harness h(*this);
  op(0x08);  // PHP
  // A is saved at full width whatever the caller's mode, so it has to be pulled again before PLP
  // brings that mode back.
  rep(0x30);
  op(0x48);  // PHA
  staLong(r);
  op(0x8a), staLong(r + 2);  // TXA
  op(0x98), staLong(r + 4);  // TYA
  op(0x7b), staLong(r + 6);  // TDC
  op(0x3b), op(0x18), op16(0x69, 3), staLong(r + 8);  // TSC, CLC, ADC #3: S before the PHP
  // The 16-bit A lies at 1,S and 2,S, which puts the flags at 3,S.
  op8(0xa3, 3), op16(0x29, 0x00ff), staLong(r + 10);  // LDA 3,S: the pushed flags
  op(0x8b), sep(0x20), op(0x68), rep(0x20), op16(0x29, 0x00ff), staLong(r + 12);  // PHB, PLA
  uint8_t dps[] = {0x0a, 0x0e, 0x12, 0x16, 0x3a};
  // D is still the caller's, so these are slots of its own direct page.
  for (int k = 0; k < 5; k++) ldaDp(dps[k]), staLong(r + 14 + 2 * k);
  op(0x68);         // PLA
  return op(0x28);  // PLP
}

void Asm::finish(std::vector<uint8_t>& image) {
  for (const Fix& f : fixes) {
    auto it = labels.find(f.name);
    // A missing label returns from here, before any byte is written to the image.
    ASSERT_NE(it, labels.end()) << "label " << f.name;
    uint32_t t = it->second;
    auto set = [&](uint32_t at, int n, uint32_t v) {
      for (int k = 0; k < n; k++)
        for (auto& bv : bytes)
          if (bv.first == at + k) bv.second = (uint8_t)(v >> (8 * k));
    };
    switch (f.kind) {
      case 0: {
        int d = (int)(t & 0xffff) - (int)(f.from & 0xffff);
        ASSERT_TRUE(d >= -128 && d <= 127) << "branch to " << f.name;
        set(f.at, 1, (uint32_t)d & 0xff);
        break;
      }
      case 1: set(f.at, 2, t); break;
      case 2: set(f.at, 3, t); break;
      case 3: set(f.at, 2, ((t - 1) >> 8) & 0xffff); break;           // PEA #$BBHH
      case 4: set(f.at, 2, ((t - 1) & 0xff) << 8 | f.from); break;    // PEA #$LLxx
    }
  }
  for (auto& bv : bytes) gm_romCode(image, bv.first, {bv.second});
}
