// The whole-machine run of the game-code tests: a driver in bank $88 (`a`) sets the inputs,
// calls the routines under test and logs their results; stand-ins and helpers go to `s`,
// patches over listed or unlisted bytes to `patch`. build() assembles everything into the
// skeleton image and builds the translated and the interpreted machine. Options choose
// where `s` starts, whether it begins with the routine `out` and whether the driver first
// sets data bank $7E; a folder's run adds its own steps and checks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/gamecode/driver.h"
#include "tests/gamecode/layout.h"
#include "tests/gamecode/machine.h"
#include "tests/gamecode/stand_ins.h"

namespace gm {
enum class Out { kNone, kPlain, kKeepFlags };
struct Options {
  uint32_t stubs = kStubs;  // where `s` starts
  Out out = Out::kPlain;    // the routine `out` at the start of `s`, if any
  bool bank7e = true;       // the driver starts by setting data bank $7E
};
}  // namespace gm

struct GameRun : StandIns {
  using Out = gm::Out;
  using Options = gm::Options;

  std::vector<uint8_t> image = gm_image();
  Asm a{gm::kDriver};
  std::unique_ptr<KernelPair> m;

  // out: appends A to the log; keeps A, X and Y (and the flags with Out::kKeepFlags), in
  // any data bank.
  explicit GameRun(const Options& o = Options());
  void imm(uint32_t adr, uint16_t v) { gm_imm(image, adr, v); }
  // The immediates of [lo, hi) in address order; the count must match the listing's.
  void imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v);
  // Bytes and words of the ROM (tables the code reads).
  void rom(uint32_t adr, const std::vector<uint8_t>& v) { gm_rom(image, adr, v); }
  void romWord(uint32_t adr, uint16_t v) { gm_romWord(image, adr, v); }
  void romWords(uint32_t adr, const std::vector<uint16_t>& v) { gm_romWords(image, adr, v); }
  // The driver stores value at $7E:adr (data bank $7E).
  void set(uint16_t adr, uint16_t value) { gm_set(a, adr, value); }
  // Assembles the driver, `s` and the patches into the image and builds both machines
  // (not run).
  KernelPair& build();
  // Ends the driver with STP (below gm::kDriverEnd), builds, and runs both machines to it;
  // the entries of the ranges that ran must have run translated.
  KernelPair& stopAndRun(const Ranges& ranges, int maxSteps = 2000000);
  std::vector<uint16_t> log() const { return m->log(); }
};
