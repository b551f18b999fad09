// The whole-machine run of the game-code tests: a driver in bank $88 (`a`) sets the inputs,
// calls the routines under test and logs their results; stand-ins and helpers go to `s`,
// patches over listed or unlisted bytes to `patch`. build() assembles everything into the
// skeleton image and builds the translated and the interpreted machine. Options choose
// where `s` starts, whether it begins with the routine `log` and whether the driver first
// sets data bank $7E; a folder's run adds its own steps and checks.
//
// build() checks the run's layout against layout.h: the driver within its area, `s` within
// the code area it starts in, no two pieces of code on one byte, no ROM data of the test
// (rom()) under its code, no code operand on a word the harness keeps for itself, and the
// words and data the run and the test claim (claim()) apart from the harness's regions and
// from each other, a test's apart from the runs' words too; the claimed words but the game's
// cells and the records the code writes (Asm::record, outside the claims) off every cell the
// listings name (gm_namedCells), the records off the harness's and the runs' words. The
// game's code must not touch the runs' words (layout.h), a claimed region the game has no
// use for, nor those records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/gamecode/driver.h"
#include "tests/gamecode/layout.h"
#include "tests/gamecode/machine.h"
#include "tests/gamecode/stand_ins.h"

namespace gm {
// The routine `log` at the start of `s`: none, or one that appends A to the log keeping A, X
// and Y (and the flags with kKeepFlags), in any data bank.
enum class LogRoutine { kNone, kPlain, kKeepFlags };
struct Options {
  uint32_t stubs = kStubs;                    // where `s` starts
  LogRoutine logRoutine = LogRoutine::kPlain;  // the routine `log` at the start of `s`, if any
  bool bank7e = true;                         // the driver starts by setting data bank $7E
};
// The driver alone: no routine `log`, no data-bank prologue.
inline constexpr Options kDriverAlone{.logRoutine = LogRoutine::kNone, .bank7e = false};
// What a claimed region is: words only the test's code reads and writes, which the game's
// code must not touch; cells the test sets for the game or buffers the game writes; a
// folder run's words (layout.h), which lie in one of the runs' blocks and which the game's
// code must not touch either.
enum class Use { kRunOnly, kGame, kRunWords };
// A work-RAM cell the listings name: its first name and the bytes it reaches (kNamedSizes).
struct NamedCell {
  std::string name;
  uint32_t lo, hi;  // $7E:xxxx / $7F:xxxx
};
}  // namespace gm

// The work-RAM cells of the listings' symbols.sym, in address order, each address once
// under its first name.
const std::vector<gm::NamedCell>& gm_namedCells();
// The named cell whose bytes [lo, hi) meets, the first; null when none.
const gm::NamedCell* gm_namedCellMeeting(uint32_t lo, uint32_t hi);

struct GameRun : StandIns {
  using LogRoutine = gm::LogRoutine;
  using Options = gm::Options;

  std::vector<uint8_t> image = gm_image();
  Asm a{gm::kDriver};
  std::unique_ptr<MachinePair> m;

  explicit GameRun(const Options& o = Options());
  void imm(uint32_t adr, uint16_t v) { gm_imm(image, adr, v); }
  // The immediates of [lo, hi) in address order; the count must match the listing's.
  void imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v);
  // Bytes and words of the ROM (tables the code reads); the run keeps where they lie.
  void rom(uint32_t adr, const std::vector<uint8_t>& v);
  void romWord(uint32_t adr, uint16_t v) { romWords(adr, {v}); }
  void romWords(uint32_t adr, const std::vector<uint16_t>& v);
  // The driver stores value at $7E:adr (data bank $7E).
  void set(uint16_t adr, uint16_t value) { gm_set(a, adr, value); }
  // The run's own words or data at [adr, adr + bytes) (24-bit addresses, bank $7E's words as
  // $7E:xxxx), named for the failures. Work RAM spelt in another bank ($00:1C90) is the byte
  // of banks $7E-$7F it shows (gm::workRamOf); ROM is taken in banks $80-$FF. Only the game's
  // cells and tables (kGame) may lie in ROM; a claim of neither fails.
  void claim(uint32_t adr, uint32_t bytes, const std::string& name, gm::Use use = gm::Use::kRunOnly);
  // A folder run's words: its region of layout.h.
  void claim(const gm::Region& r) { claim(r.lo, r.hi - r.lo, r.name, gm::Use::kRunWords); }
  // Assembles the driver, `s` and the patches into the image, checks the layout and builds
  // both machines (not run).
  MachinePair& build();
  // Builds, checks that no listed entry of `intact` is off (the run's patches lie outside
  // them), and runs both machines to the driver's STP; the entries of `ranges` that ran must
  // have run translated.
  MachinePair& run(const Ranges& ranges = {}, int maxSteps = 2000000, const Ranges& intact = {});
  // Ends the driver with STP, then run().
  MachinePair& stopAndRun(const Ranges& ranges = {}, int maxSteps = 2000000, const Ranges& intact = {});
  std::vector<uint16_t> log() const { return m->log(); }

 private:
  struct Claim {
    gm::Region r;  // in work RAM as $7E:xxxx-$7F:xxxx, in ROM in banks $80-$FF
    std::string name;
    gm::Use use;
    bool ram;
  };
  std::vector<Claim> claims_;
  std::vector<gm::Region> data_;  // rom() and romWords()
  void checkLayout();
  // The stretches of work RAM the code's records write (Asm::record).
  std::vector<gm::Region> records() const;
};
