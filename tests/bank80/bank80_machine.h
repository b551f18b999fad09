// Helpers for the whole-machine tests of the process bodies of bank $80: a driver that
// runs one process in the kernel, stand-ins for the services of other pages, logging, and
// the check that every listed entry of the pages under test ran translated.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace b80 {
using gm::kFarCall, gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kTick;
using gm::kFreeList, gm::kDone;
}  // namespace b80

// The driver: the pool, then process P (id 1, at the end of `s` when the run is made) from
// the root block, and passes one tick apart until the done word is set. P's code, any other
// process bodies and then the stand-ins (at(), after P's code) are assembled into `s` by the
// test; go() ends the driver with the passes, finishes the image and runs it. The shared run
// with no routine `log` and no data-bank prologue.
struct B80Run : GameRun {
  B80Run();
  // Before the pass loop, after P: a process with the given id whose dp $2A is obj and
  // which only sleeps (it gets block $0200; P has $0100).
  void spawnHolder(uint16_t id, uint16_t obj);
  // The ROM ranges go() requires to have run translated, and those none of whose entries
  // may be off.
  Ranges translatedRanges{{0x80c800, 0x80fbff}};
  Ranges intactRanges;
  MachinePair& go();
};
