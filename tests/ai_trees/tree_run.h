// The runs of the decision trees, reactions, condition tests, actions and action bodies of
// bank $81 pages $D400-$EFFF: process P of the launch run (its body under the label "P" in
// `s`) drives the fighter; the random table is the game's own (rng_next, rng_below,
// rng_chance and rng_range run as they are, on table bytes a case sets); the immediates of
// these pages and of the services that run as they are hold the release's values; the
// services of other pages are stand-ins that log and answer from work RAM, and the routines
// that never return (the end of the action, the answers, the pick lists) are ends that log,
// put the hardware stack back where P left it and end the run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/launches/launch_run.h"

namespace tr {
using lr::kA, lr::kX, lr::kY, lr::kTicks, lr::own, lr::other, lr::word;
constexpr uint16_t kMe = 0x0002, kOpp = 0x0000;  // dp $2A and dp $62 of P: player 2's fighter
constexpr uint16_t kPartner = 0x0300;             // the opponent's process block (dp $68)
constexpr uint16_t kGround = 0x00a0;              // dp $7A of both blocks, y of both fighters
constexpr uint16_t kMyX = 0x0100;                 // x of the fighter; the opponent's is kMyX + d
constexpr uint16_t kRngIndex = 0x3550, kRngLast = 0x3554, kLevel = 0x3a8a, kMatchWord = 0x3a94;
constexpr uint16_t kP1Fighter = 0x36ca, kVit1 = 0x36d4, kVit2 = 0x3898, kValue1 = 0x36e0, kValue2 = 0x38a4;
constexpr uint16_t kHistory1 = 0x3aaa, kHistory2 = 0x3ab6;
// Work RAM the stand-ins answer from (layout.h's blocks of the tree run).
constexpr uint16_t kSavedS = (uint16_t)gm::kTreeWords.lo;  // the hardware stack as P left it before the entry
constexpr uint16_t kQueueAt = kSavedS + 2;                  // the next word's offset
constexpr uint16_t kHits = kSavedS + 4;                     // bit n: obj_box_hit_test_flag with box n hits
constexpr uint16_t kStartTick = kSavedS + 6;                // the tick counter when P started
constexpr uint16_t kQueue = (uint16_t)gm::kTreeQueue.lo;    // words that stand-ins take in turn (popInto)
constexpr uint16_t kCells = (uint16_t)gm::kTreeCells.lo;    // carries, values and counters of the stand-ins (cell())
constexpr int kCounterA = 8, kCounterB = 9;  // cells the ends of the action log
static_assert(gm::misplaced(gm::kTreeWords, {{kSavedS, 2}, {kQueueAt, 2}, {kHits, 2}, {kStartTick, 2}}) == 0,
              "tr::'s words in the tree run's words, apart");
static_assert(gm::inRegion(gm::kTreeQueue, kQueue, 256) && gm::inRegion(gm::kTreeCells, kCells, 32) &&
                  gm::misplaced(gm::kTreeCells, {{kCells + 2 * kCounterA, 2}, {kCells + 2 * kCounterB, 2}}) == 0,
              "tr::kQueue and tr::kCells in their blocks, the counter cells in kCells apart");
// Object word arrays.
constexpr uint16_t kPosX = 0x3da8, kPosY = 0x3f18, kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kType = 0x52c8,
                   kFacing = 0x5480, kSavedY = 0x4608, kLanded = 0x4620;
constexpr uint32_t kLand = gm::kLand81.lo;  // landing code in bank $81
constexpr uint32_t kBody = gm::kBodies.lo;  // P's body (label "P" of `s` jumps there)
// Services and ends that several tests share.
constexpr uint32_t kReturnDispatch = 0x82ba4b, kSleepForever = 0x85c84e, kPick = 0x81b805,
                   kApproach = 0x81af25, kWatch = 0x81b3a4, kBodyJump = 0x80c968;

// A table byte whose draw of rng_chance (0 to 249) is d.
constexpr uint8_t drawByte(int d) { return (uint8_t)((d * 256 + 249) / 250); }
// The bytes that pass and that just fail a chance in thousandths.
constexpr uint8_t yes(uint16_t chance) { return drawByte(chance / 4 - 1); }
constexpr uint8_t no(uint16_t chance) { return drawByte(chance / 4); }
// A table byte for which rng_below(n) (n below 256) returns v (1 to n).
constexpr uint8_t belowByte(int n, int v) { return (uint8_t)(((v - 1) * 256 + n - 1) / n); }
}  // namespace tr

struct TreeRun : LaunchRun {
  Asm& p;               // P's body
  Asm& land;            // bank $81 landing code
  uint32_t endTail = 0;  // the common tail of the ends (depth, stack back, done, exit)

  explicit TreeRun(std::vector<std::pair<uint32_t, uint32_t>> ranges);
  // The random table from index `at`: these bytes, rng_index = at.
  void draws(std::vector<uint8_t> bytes, uint8_t at = 0);
  // A word of the stand-ins' answers (cell k at kCells + 2k, k below 16).
  static constexpr uint16_t cell(int k) { return (uint16_t)(tr::kCells + 2 * k); }
  // Ends: log tag and items, then the number of bytes on the hardware stack above P's level,
  // and end the run (never return). The end of the action ('Z', script_return_dispatch) and
  // sleep forever ('F') log the draws, the ticks since P started and the counter cells.
  void end(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items = {});
  // The same as code in bank $81; returns its address.
  uint16_t landing(uint16_t tag, std::initializer_list<uint32_t> items = {});
  // Stand-ins that answer: the carry = bit 0 of cell k (gm::RTL).
  void carryCell(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items = {});
  // A stand-in that only counts its calls in cell k (gm::RTL).
  void counter(uint32_t service, int k) { at(service).op16(0xee, cell(k)).op(0x6b); }
  // A far-call target that logs, sets the word at dst from the queue and far-returns.
  void farPop(uint32_t service, uint16_t tag, uint16_t dst, std::initializer_list<uint32_t> items = {});
  // The next queue word into $7E:dst (A and X changed).
  static void popInto(Asm& b, uint16_t dst);
  void queue(const std::vector<uint16_t>& words);
  // P's start: the fighter's and the opponent's blocks and objects (d = distance, both on
  // the ground at rest; player 1's fighter is object 0), the stack level for the ends.
  void start(uint16_t d, uint16_t me = tr::kMe, uint16_t opp = tr::kOpp);
  // P enters the routine by a long jump (after start()).
  void enter(uint32_t routine) { p.jml(routine); }
  // P ends the run (at its own level).
  void finishP();
  // The opponent's x (distance d from the fighter), as a queue word or set by P.
  static uint16_t oppX(uint16_t d) { return (uint16_t)(tr::kMyX + d); }
};
