// Helpers for the whole-machine tests of the bank $85 game code: stand-ins for the
// routines the pages call, logging of registers and direct-page words, and the check that
// every listed instruction of the pages ran translated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/hits/game_run.h"
#include "tests/kernel/kernel_machine.h"

namespace b85 {
constexpr uint32_t kFarCall = 0x88c7b6, kFarReturn = 0x88c7cc, kSleep = 0x88c637, kPass = 0x88c62d,
                   kExit = 0x88c66c, kPoolInit = 0x88c691, kSpawn = 0x88c6e7;
constexpr uint16_t kTick = 0x1a0e;
constexpr uint16_t kScratch = 0x33f0;  // two words the logging helpers use
constexpr uint16_t kDone = 0x33f8;     // set by a process when the driver may stop
constexpr uint8_t STP = 0xdb;
}  // namespace b85

// Appends the word at $7E:adr to the log (A and X changed).
inline void logWord(Asm& a, uint16_t adr) { gr_logWord(a, adr); }
// Appends tag, then A and X as they are; keeps A and X.
void logAX(Asm& a, uint16_t tag);
// Appends the direct-page word d (A and X changed).
void logDp(Asm& a, uint8_t d);
// Stand-ins for the routines the pages call, assembled one after the other from $85:D400
// (a page without a chunk). The routine's address gets a JMP (in bank $85) or a JML to
// its stand-in, which runs body and must end it (RTL, JML far_return, ...).
struct Stubs {
  std::vector<uint8_t>& image;
  uint32_t next = 0x85d400;
  explicit Stubs(std::vector<uint8_t>& im) : image(im) {}
  template <class F>
  void add(uint32_t routine, F body) {
    Asm j(routine);
    if ((routine >> 16) == (next >> 16)) j.op16(0x4c, (uint16_t)next);  // JMP abs
    else j.jml(next);
    j.finish(image);
    Asm a(next);
    body(a);
    a.finish(image);
    next = a.pc;
  }
};
// The listed entries of the pages $85:AC00-$BBFF and $85:DC00-$FFFF that ran interpreted
// on the translated machine.
std::vector<std::string> interpreted85();
// True when the build translated bank $85.
bool bank85Built();

// The shared run with the driver alone: no `out`, no data-bank prologue. go() runs both
// machines to the driver's STP and checks that the pages ran translated.
struct B85Run : GameRun {
  B85Run() : GameRun({.out = gr::Out::kNone, .bank7e = false}) {}
  KernelPair& go();
};
