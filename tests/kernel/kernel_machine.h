// Whole-machine tests of the game kernel pages: the skeleton image of the listings with
// the immediates the tests need and a driver in bank $88 above the translated pages,
// run on two machines, one with the translated chunks and one interpreted, frame by frame
// with their snapshots compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Snes;

// A small 65816 assembler for drivers and process bodies (16-bit registers unless a
// routine switches them itself). Branch and jump targets may be labels defined later.
struct Asm {
  uint32_t pc;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  std::map<std::string, uint32_t> labels;
  struct Fix {
    uint32_t at;      // operand address
    std::string name;
    int kind;         // 0 rel8, 1 abs16, 2 long24
    uint32_t from;    // rel8: address after the branch
  };
  std::vector<Fix> fixes;

  explicit Asm(uint32_t start) : pc(start) {}
  Asm& b(std::initializer_list<uint8_t> v);
  Asm& op(uint8_t o) { return b({o}); }
  Asm& op8(uint8_t o, uint8_t v) { return b({o, v}); }
  Asm& op16(uint8_t o, uint16_t v) { return b({o, (uint8_t)v, (uint8_t)(v >> 8)}); }
  Asm& op24(uint8_t o, uint32_t v) { return b({o, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16)}); }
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
  Asm& staLong(uint32_t a) { return op24(0x8f, a); }
  Asm& rep(uint8_t m) { return op8(0xc2, m); }
  Asm& sep(uint8_t m) { return op8(0xe2, m); }
  // FAR call to target (a label of this code or an address): PEA, PEA, PHA, JSL far_call.
  Asm& far(const std::string& target, uint8_t pad = 0);
  // The same to an absolute address.
  Asm& far(uint32_t target);
  // Appends one word to the log at $7E:3000 (count) / $7E:3002... (uses A and X).
  Asm& log(uint16_t tag);
  // The registers and a few direct-page words, as 16-bit words at $7E:adr in the order
  // of Record; changes nothing (any widths, any data bank).
  Asm& record(uint16_t adr);
  void finish(std::vector<uint8_t>& image);
};

// Fields of a record written by Asm::record.
struct Record {
  uint16_t a, x, y, d, s, p, db, dp0a, dp0e, dp12, dp16, dp3a;
};

namespace km {
constexpr uint32_t kDriver = 0x88e000;   // driver and process bodies: no chunk covers them
constexpr uint32_t kNmi = 0x88f800;      // NMI handler behind the translated NMI entry
constexpr uint16_t kLog = 0x3000;        // work RAM of the tests' records
constexpr uint16_t kSortCalls = 0x3100;  // counted by the stand-in for the sort step
constexpr uint32_t kReset = 0x80bc00;    // km_listedBoot's reset path: a page without a chunk
}  // namespace km

// The skeleton image with the common patches: stack at $1FFF, direct page 0, the reset
// path's boot_start replaced by a JML to the driver, the NMI body by a JML to kNmi, and the
// scheduler's sort step by a stand-in that counts its calls.
std::vector<uint8_t> km_image();
// Puts the listed bytes back over km_image's hook at $80:83F2, so that a driver can run the
// boot from there: the reset vector then leads to km::kReset, where the reset entry's steps
// (native mode, stack $1FFF, direct page 0, data bank $7E, boot_hw_init) go on to the driver.
void km_listedBoot(std::vector<uint8_t>& image);
// The same over the hook at $80:8743: interrupts run the listed interrupt body.
void km_listedInterruptBody(std::vector<uint8_t>& image);
// Writes the immediate operand of the instruction at adr (a listed label with a data
// immediate); fails the test when there is none.
void km_imm(std::vector<uint8_t>& image, uint32_t adr, uint16_t value);
// The kernel's immediates as the tests use them: root $1800, 20 blocks of $100 from $0100,
// the copy of dp $26-$39, software stack at block + $100, id at offset 2, mask $FFFF.
void km_kernelImmediates(std::vector<uint8_t>& image);
void km_finishImage(std::vector<uint8_t>& image);

// A translated and an interpreted machine on one image.
struct KernelPair {
  Snes* t = nullptr;
  Snes* i = nullptr;
  uint64_t translated = 0;  // instructions the chunks ran on t
  explicit KernelPair(const std::vector<uint8_t>& image);
  ~KernelPair();
  // Runs both in lockstep until the driver stops (STP), comparing their snapshots; false
  // (with a test failure) when they differ or the driver does not stop.
  bool run(int maxSteps = 2000000);
  uint16_t word(uint32_t adr) const;  // of t's work RAM ($7E:xxxx / $7F:xxxx)
  uint8_t byte(uint32_t adr) const;
  Record record(uint16_t adr) const;
  std::vector<uint16_t> log() const;
  // Entries of the kernel pages that ran interpreted on t (none should, when bank $88 is
  // built: every instruction with an entry in its mode runs translated).
  std::vector<std::string> interpretedEntries() const;
};

// True when the build translated bank $88 (not with VX_NO_GAME_BANKS).
bool km_bank88Built();
