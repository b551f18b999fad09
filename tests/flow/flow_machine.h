// Whole-machine runs of the top-level flow (bank $85) and the match set-up (bank $86): the
// skeleton image with a driver that spawns the flow process, stand-ins for every routine
// of other pages that the flow calls (each logs its address and returns), and the check
// that every listed instruction of these pages that ran, ran translated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace flow {
using gm::kFarCall, gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kFind;
using gm::kTick, gm::kDone;
constexpr uint16_t kAlive = (uint16_t)gm::kFlowWords.lo;  // after the run: the flow process's block, or 0
constexpr uint16_t kPasses = kAlive + 2;                   // scheduler passes the driver made
static_assert(gm::misplaced(gm::kFlowWords, {{kAlive, 2}, {kPasses, 2}}) == 0, "flow::'s words in the flow run's words, apart");
constexpr uint16_t kFlowId = 0x0007;  // the flow process's id as the driver spawns it
}  // namespace flow

// The shared run with the driver `a`, the routine `log` and then the stand-ins and helper
// processes in `s`, and no data-bank prologue of its own.
struct FlowRun : GameRun {
  std::set<uint32_t> stubbed;
  int passLimit = 60;

  FlowRun();
  // Cells set by the driver before it spawns the flow process (bank $7E words).
  void cell(uint16_t adr, uint16_t value) { gm_setLong(a, 0x7e0000 | adr, value); }
  // A stand-in for routine: a JML at its address to body, assembled in the code area; not
  // over the pages under test nor over another stand-in.
  void standIn(uint32_t routine, const std::function<void(Asm&)>& body);
  void ret(uint32_t routine);      // logs the routine's address (low word) and returns by RTL
  void farRet(uint32_t routine);   // the same for a far-call target: JML far_return
  // Logs, sets the done word and ends the process (a JSL's return address dropped first).
  void end(uint32_t routine, bool longCall);
  // Stand-ins for all routines of other pages that the flow and set-up pages call, except
  // those a test has stubbed itself (call this last).
  void defaults();
  // A process body that ends at once (for the starts the flow spawns).
  uint32_t idle();
  // Spawns the flow process at start (bank $85 or $86) after the cell writes and runs; the
  // entries of pages $85:9400-$ABFF and $86:9400-$A7FF that ran must have run translated.
  MachinePair& go(uint32_t start);
  std::vector<uint16_t> log() const { return m->log(); }
};

