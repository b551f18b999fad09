// The runs of the launch, hit-window and script-entry tests of banks $82 and $84: process P
// of the bank $80 run (its kernel, the passes one tick apart) with its body in `s` under
// the label "P", stand-ins for the services of other pages assembled after it, and the
// check that the routines under test ran translated with none of their entries off.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/bank80/bank80_machine.h"

namespace lr {
constexpr uint16_t kObj = 0x0004, kOther = 0x0008;  // dp $2A and dp $62 of P
constexpr uint16_t kCount = (uint16_t)gm::kLaunchCounts.lo;  // counters of the stand-ins that answer in the carry
constexpr uint16_t kBits = (uint16_t)gm::kLaunchBits.lo;     // bit patterns of the stand-ins that answer in the carry
static_assert(gm::inRegion(gm::kLaunchCounts, kCount, 16) && gm::inRegion(gm::kLaunchBits, kBits, 16),
              "lr::kCount and lr::kBits in their blocks");
// Items a stand-in logs besides direct-page words: A, X, Y and the tick counter as they
// were at its entry, a word of the current object (dp $2A) or of the second object (dp $62)
// in an object array, a word of bank $7E.
constexpr uint32_t kA = 0x100, kX = 0x101, kY = 0x102, kTicks = 0x103;
constexpr uint32_t own(uint16_t array) { return 0x10000 | array; }
constexpr uint32_t other(uint16_t array) { return 0x20000 | array; }
constexpr uint32_t word(uint16_t adr) { return 0x30000 | adr; }
// Object word arrays.
constexpr uint16_t kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kPosX = 0x3da8, kPosY = 0x3f18, kAccel = 0x4088,
                   kSavedX = 0x45f0, kSavedY = 0x4608, kType = 0x52c8, kFacing = 0x5480;
}  // namespace lr

struct LaunchRun : B80Run {
  // ranges: the code under test, which must run translated with every entry on.
  explicit LaunchRun(std::vector<std::pair<uint32_t, uint32_t>> ranges);
  // Stand-ins, each logging tag and then items (direct-page offsets, or lr::kA ... kTicks)
  // with A, X, Y and the carry kept:
  // returns by RTL;
  void rtl(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items = {});
  // ends a far call (JML far_return);
  void farEnd(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items = {});
  // returns by RTL with the carry set on the n-th call counted by the word kCount + 2 * k
  // (set before the run with count(); 0: never), clear on every other call.
  void carryOn(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items = {});
  void count(int k, uint16_t n) { set((uint16_t)(lr::kCount + 2 * k), n); }
  // Returns by RTL (far: ends a far call) with the carry of the next bit, bit 0 first, of
  // the word kBits + 2 * k (set before the run with bits(); 0 from the 17th call on).
  void carryBits(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items = {},
                 bool far = false);
  void bits(int k, uint16_t pattern) { set((uint16_t)(lr::kBits + 2 * k), pattern); }
  // script_select_alt ('A', A): the script at $7E:script.
  void selectAt(uint16_t script);
  // The flight: selectAt(script); script_timer_tick ('K', then `tick`: the tick unless given)
  // adds the acceleration to the speed and the speed to y and steps past a nonzero command
  // word; obj_halt ('h') clears the speed and the acceleration; obj_set_y_ground ('G') puts y
  // at dp $7A.
  void flight(uint16_t script, std::initializer_list<uint32_t> tick = {lr::kTicks});
  // Process Q, spawned by P through spawnWriter() as P's first step: it stores each value
  // `after` ticks after P's start (after P's turn of that tick), in the order given, then
  // sleeps.
  struct Write {
    uint16_t after, adr, value;
  };
  void writer(const std::vector<Write>& writes);
  static void spawnWriter(Asm& p);
  // The logging of a stand-in, for bodies written by the test.
  static void logItems(Asm& b, uint16_t tag, std::initializer_list<uint32_t> items);
  // Appends S as it was before these instructions (A kept).
  static void logS(Asm& a);
  // A stand-in that logs like rtl() and then ends the run.
  void endAt(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items = {}) {
    logItems(at(service), tag, items);
    gm_done(s);
  }
};
