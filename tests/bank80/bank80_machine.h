// Helpers for the whole-machine tests of the process bodies of bank $80: a driver that
// runs one process in the kernel, stand-ins for the services of other pages, logging, and
// the check that every listed entry of the pages under test ran translated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace b80 {
constexpr uint32_t kFarCall = 0x88c7b6, kFarReturn = 0x88c7cc, kSleep = 0x88c637, kPass = 0x88c62d,
                   kExit = gm::kExit, kPoolInit = 0x88c691, kSpawn = 0x88c6e7;
constexpr uint16_t kTick = 0x1a0e;     // proc_tick_counter
constexpr uint16_t kFreeList = 0x2484;
constexpr uint16_t kScratch = 0x33f0;  // two words of the logging helpers
constexpr uint16_t kDone = gm::kDone;  // set when the driver may stop
}  // namespace b80

// Appends the word at $7E:adr, the direct-page word d, or A (kept) to the log.
inline void b80_logWord(Asm& a, uint16_t adr) { gm_logWord(a, adr); }
void b80_logDp(Asm& a, uint8_t d);
void b80_logA(Asm& a);
// Appends tag, then A; keeps A.
void b80_logTagA(Asm& a, uint16_t tag);
// Appends 1 when the carry is set, else 0 (A and X changed).
void b80_logCarry(Asm& a);

// The driver: the pool, then process P (id 1, at the start of `s`) from the root block,
// and passes one tick apart until the done word is set. P's code, any other process bodies
// and then the stand-ins (at(), after P's code) are assembled into `s` by the test; go()
// finishes the image and runs it. The shared run with `s` after the driver, no `out` and
// no data-bank prologue.
struct B80Run : GameRun {
  B80Run();
  // Before the pass loop, after P: a process with the given id whose dp $2A is obj and
  // which only sleeps (it gets block $0200; P has $0100).
  void spawnHolder(uint16_t id, uint16_t obj);
  // The ROM ranges go() requires to have run translated.
  std::vector<std::pair<uint32_t, uint32_t>> translatedRanges{{0x80c800, 0x80fbff}};
  KernelPair& go();
};

// Listed entries of $80:C800-$80:FBFF that ran interpreted on the translated machine.
std::vector<std::string> b80_interpreted();
bool b80_bankBuilt();
