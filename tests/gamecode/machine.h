// The whole machine of the game-code tests: the skeleton image of the listings with the
// bytes a test puts into it, run on two machines, one with the translated chunks and one
// interpreted, in lockstep with their snapshots compared; the checks that the code under
// test ran translated, and that the game's code leaves the harness's RAM alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/gamecode/asm.h"
#include "tests/gamecode/layout.h"

struct Snes;

// ROM ranges [first, last] of the code under test.
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
namespace gm {
inline const Ranges kKernelPages = {{0x88ac00, 0x88cbff}};  // bank $88's kernel, decompressor included
}  // namespace gm
// CPU writes of one machine: address, value.
using CpuWrites = std::vector<std::pair<uint32_t, uint8_t>>;

// The skeleton image with the common patches: stack at $1FFF, direct page 0, the reset
// path's boot_start replaced by a JML to the driver, the NMI body by a JML to gm::kNmi, and
// the scheduler's sort step by a stand-in that counts its calls in gm::kSortCalls.
std::vector<uint8_t> gm_image();
// Puts the listed bytes back over gm_image's hook at $80:83F2, so that a driver can run the
// boot from there: the reset vector then leads to gm::kReset, where the reset entry's steps
// (native mode, stack $1FFF, direct page 0, data bank $7E, boot_hw_init) go on to the driver.
void gm_listedBoot(std::vector<uint8_t>& image);
// The same over the hook at $80:8743: interrupts run the listed interrupt body.
void gm_listedInterruptBody(std::vector<uint8_t>& image);
// The listed bytes back over gm_image's stand-in for the sort step.
void gm_listedSortStep(std::vector<uint8_t>& image);
// Bytes and words of the ROM at adr (tables the code reads, patches of listed bytes); a
// failure when adr is not in the ROM, or lies in one of layout.h's code areas (a test's
// data goes to a data area).
void gm_rom(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint8_t>& bytes);
// The same for assembled code, which may lie in the code areas (Asm::finish).
void gm_romCode(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint8_t>& bytes);
void gm_romWords(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint16_t>& words);
inline void gm_romWord(std::vector<uint8_t>& image, uint32_t adr, uint16_t v) { gm_romWords(image, adr, {v}); }
// Writes the immediate operand of the instruction at adr (a listed label with a data
// immediate); fails the test when there is none.
void gm_imm(std::vector<uint8_t>& image, uint32_t adr, uint16_t value);
// The instructions in [lo, hi) that carry a data immediate, in address order.
std::vector<uint32_t> gm_immediatesIn(uint32_t lo, uint32_t hi);
// The kernel's immediates as the tests use them: root $1800, 20 blocks of $100 from $0100,
// the copy of dp $26-$39, software stack at block + $100, id at offset 2, mask $FFFF.
void gm_kernelImmediates(std::vector<uint8_t>& image);
// The header's checksum for the image's bytes.
void gm_finishImage(std::vector<uint8_t>& image);

// A translated and an interpreted machine on one image, built by a GameRun (game_run.h).
// From the driver's first instruction on (with gm_listedBoot, once the boot has cleared work
// RAM), the game's code on the interpreted machine (bytes the listings pin, unchanged) must
// read and write none of the harness's RAM (layout.h) nor the regions guard() adds: neither
// by its own accesses, nor through the WRAM port, nor by a DMA or HDMA it started or where a
// register the transfer reads holds what it set (the hardware's own rewrites followed: a count
// run to 0 is nobody's, what an HDMA's table steps wrote is whoever's settings they read);
// each region it touches is one failure, at the end of the run.
struct MachinePair {
  Snes* t = nullptr;
  Snes* i = nullptr;
  uint64_t translated = 0;  // instructions the chunks ran on t
  explicit MachinePair(const std::vector<uint8_t>& image);
  ~MachinePair();
  MachinePair(const MachinePair&) = delete;
  MachinePair& operator=(const MachinePair&) = delete;
  // More work RAM that the game's code must leave alone (a run's own words), named for the
  // failure (r.name when empty).
  void guard(const gm::Region& r, const std::string& name = "");
  // Work RAM where the test's own code may keep words: a byte it stores and reads back (by
  // its own accesses, through the port or by its own DMA and HDMA), which the game's code
  // does not touch, must lie in one of these (the stack page and the harness's RAM do;
  // GameRun adds the test's claims, records and buffers and the named cells' first bytes),
  // else the run fails.
  void ownWords(const gm::Region& r);
  // Runs both in lockstep until the driver stops (STP), comparing their snapshots; false
  // (with a test failure) when they differ or the driver does not stop.
  bool run(int maxSteps = 2000000);
  // The same; then, when the banks of the ranges are built, the chunks ran and no entry of
  // the ranges ran interpreted.
  bool runTranslated(const Ranges& ranges, int maxSteps = 2000000);
  void expectTranslated(const Ranges& ranges) const;
  // From now on, both machines' CPU writes to the addresses `which` accepts are kept, in
  // order (writes()); the two lists must be the same after the run.
  void watchWrites(bool (*which)(uint32_t adr));
  const CpuWrites& writes(const Snes* s) const;
  // Of t's work RAM, in any bank that shows it (gm::workRamOf: $00:1C90 is $7E:1C90), a
  // failure elsewhere; a byte the test's code stored is read back as by its code (ownWords).
  uint16_t word(uint32_t adr) const;
  uint8_t byte(uint32_t adr) const;
  Record record(uint16_t adr) const;
  std::vector<uint16_t> log() const;  // the words at gm::kLog
};

// Failures for the operands of code (what: its name) in the harness's RAM other than the done
// word and the log's count: the helpers' scratch, the sort-step count and the log's words.
void gm_checkOperands(const Asm& code, const char* what);

// Listed entries of the ROM ranges that ran interpreted on the translated machine.
std::vector<std::string> gm_interpretedIn(const Ranges& ranges);
// Listed entries in [lo, hi) that the guard turned off (a patch over their bytes).
std::vector<uint32_t> gm_disabledIn(uint32_t lo, uint32_t hi);
// No entry in [lo, hi) is off, one failure for each that is.
void gm_expectNoneDisabled(uint32_t lo, uint32_t hi);
// True when the build translated the bank (not with VX_NO_GAME_BANKS), or every bank of the list.
bool gm_bankBuilt(uint8_t bank);
bool gm_banksBuilt(std::initializer_list<uint8_t> banks);
// True when the build translated the game banks.
bool gm_gameBanksBuilt();
