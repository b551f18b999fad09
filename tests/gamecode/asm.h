// A small 65816 assembler for the game-code tests' drivers, process bodies and stand-ins
// (16-bit registers unless a routine switches them itself). Branch and jump targets may be
// labels defined later; finish() resolves them and writes the bytes into an image. It notes
// the work-RAM address of every absolute and long data operand (absolute ones as bank $7E),
// so that a run can check that a test's code uses no word of the harness's own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Asm {
  uint32_t pc;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  std::map<std::string, uint32_t> labels;
  struct Fix {
    uint32_t at;      // operand address
    std::string name;
    int kind;         // 0 rel8, 1 abs16, 2 long24, 3/4 the two words of a FAR call
    uint32_t from;    // rel8: address after the branch; 4: the pad byte
  };
  std::vector<Fix> fixes;
  // Data operands outside the harness's helpers: the instruction's address, the operand's.
  std::vector<std::pair<uint32_t, uint32_t>> refs;
  // The work-RAM addresses ($7E:xxxx) that record() writes its Record to.
  std::vector<uint32_t> records;
  int harness = 0;  // > 0 while a helper of the harness assembles (its operands are its own)

  // The helpers' own operands: not noted while one lives.
  struct Harness {
    Asm& a;
    explicit Harness(Asm& x) : a(x) { a.harness++; }
    ~Harness() { a.harness--; }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
  };

  explicit Asm(uint32_t start) : pc(start) {}
  Asm& b(std::initializer_list<uint8_t> v);
  Asm& op(uint8_t o) { return b({o}); }
  Asm& op8(uint8_t o, uint8_t v) { return b({o, v}); }
  Asm& op16(uint8_t o, uint16_t v) {
    note(o, 0x7e0000 | v, false);
    return b({o, (uint8_t)v, (uint8_t)(v >> 8)});
  }
  Asm& op24(uint8_t o, uint32_t v) {
    note(o, v, true);
    return b({o, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16)});
  }
  Asm& label(const std::string& name);
  Asm& branch(uint8_t o, const std::string& target);
  Asm& jmp(const std::string& target);        // JMP abs, same bank
  Asm& jml(uint32_t target) { return op24(0x5c, target); }
  Asm& jsl(uint32_t target) { return op24(0x22, target); }
  Asm& jsl(const std::string& target);
  Asm& lda(uint16_t v) { return op16(0xa9, v); }
  Asm& ldx(uint16_t v) { return op16(0xa2, v); }
  Asm& ldy(uint16_t v) { return op16(0xa0, v); }
  Asm& ldaAdr(const std::string& target);    // LDA #label (16 bits)
  Asm& ldaAbs(uint16_t a) { return op16(0xad, a); }
  Asm& staAbs(uint16_t a) { return op16(0x8d, a); }
  Asm& stxAbs(uint16_t a) { return op16(0x8e, a); }
  Asm& styAbs(uint16_t a) { return op16(0x8c, a); }
  Asm& stzAbs(uint16_t a) { return op16(0x9c, a); }
  Asm& ldaDp(uint8_t d) { return op8(0xa5, d); }
  Asm& staDp(uint8_t d) { return op8(0x85, d); }
  Asm& ldaLong(uint32_t a) { return op24(0xaf, a); }
  Asm& staLong(uint32_t a) { return op24(0x8f, a); }
  Asm& rep(uint8_t m) { return op8(0xc2, m); }
  Asm& sep(uint8_t m) { return op8(0xe2, m); }
  // FAR call to target (a label of this code or an address): PEA, PEA, PHA, JSL far_call.
  Asm& far(const std::string& target, uint8_t pad = 0);
  // The same to an absolute address.
  Asm& far(uint32_t target);
  // Appends one word to the log at gm::kLog (uses A and X).
  Asm& log(uint16_t tag);
  // The registers and a few direct-page words, as 16-bit words at $7E:adr in the order
  // of Record (kRecordBytes); changes nothing (any widths, any data bank).
  Asm& record(uint16_t adr);
  void finish(std::vector<uint8_t>& image);

 private:
  void note(uint8_t o, uint32_t adr, bool isLong);
};

// Fields of a record written by Asm::record.
struct Record {
  uint16_t a, x, y, d, s, p, db, dp0a, dp0e, dp12, dp16, dp3a;
};
constexpr uint32_t kRecordBytes = sizeof(Record);
