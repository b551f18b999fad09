// The decision and action-script pages of bank $81 on the whole machine: a driver in bank
// $88, landing code in bank $81 above the translated pages, and stand-ins for the
// services of other banks planted in the image (fixed results from work RAM the driver
// sets). Shared by the tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace ai {

constexpr uint8_t LSR_A = 0x4a, TYA = 0x98;
constexpr uint16_t kBlock = 0x0200, kPartner = 0x0400, kObj = 0x0004, kOther = 0x0006;
// Work-RAM words the stand-ins read.
constexpr uint16_t kRandom = (uint16_t)gm::kDecisionWords.lo, kCompare = kRandom + 2, kHit = kRandom + 4,
                   kDist1 = kRandom + 6, kDist2 = kRandom + 8, kBelowRand = kRandom + 10, kChance = kRandom + 12,
                   kGround = kRandom + 14;
// What the box-test stand-in saw: dp $2A, dp $62 and A; what the chance stand-in saw.
constexpr uint16_t kSeen = kRandom + 16;
static_assert(gm::misplaced(gm::kDecisionWords, {{kRandom, 2}, {kCompare, 2}, {kHit, 2}, {kDist1, 2}, {kDist2, 2},
                                                  {kBelowRand, 2}, {kChance, 2}, {kGround, 2}, {kSeen, 8}}) == 0,
              "ai::'s words in the decision run's words, apart");
// 64 bytes per case: its record, then words it keeps; the landings' record 64 bytes before.
constexpr uint16_t kRecords = (uint16_t)(gm::kDecisionRecords.lo + 64);
static_assert(gm::misplaced(gm::kDecisionRecords, {{kRecords - 64, 64}, {kRecords, 0xb00 - 64}}) == 0,
              "the landings' record and the cases' records in the decision run's records");
constexpr uint32_t kLand = gm::kLand81.lo;  // landing code in bank $81

// The stand-ins of the services: each reads its result from work RAM.
inline void plantServices(std::vector<uint8_t>& image) {
  Asm s(0x80fe79);  // rng_next: A = the word at kRandom
  s.ldaAbs(kRandom).op(gm::RTL);
  s.pc = 0x80fe8d;  // rng_below: A = the word at kBelowRand
  s.ldaAbs(kBelowRand).op(gm::RTL);
  s.pc = 0x80fefb;  // rng_chance: keeps the chance word, carry = bit 0 of kChance
  s.staAbs(kSeen + 6).ldaAbs(kChance).op(LSR_A).op(gm::RTL);
  s.pc = 0x85c364;  // obj_compare_x_with_other: carry = bit 0 of kCompare
  s.ldaAbs(kCompare).op(LSR_A).op(gm::RTL);
  s.pc = 0x85bf6f;  // cam_distance_from_center: dp $1E, dp $22 from work RAM, X = dp $1E, Y = A = dp $22
  s.ldaAbs(kDist1).staDp(0x1e).ldaAbs(kDist2).staDp(0x22).op8(0xa6, 0x1e).op8(0xa4, 0x22).op(TYA).op(gm::RTL);
  s.pc = 0x85bd66;  // proc_partner_word: X = dp $68, A = dp $0E = its word $78
  s.op8(0xa6, 0x68).op16(0xbd, 0x0078).staDp(0x0e).op(gm::RTL);
  s.pc = 0x84e5ce;  // obj_box_hit_test_flag: keeps what it saw, carry = bit 0 of kHit
  s.staAbs(kSeen + 4).ldaDp(0x2a).staAbs(kSeen).ldaDp(0x62).staAbs(kSeen + 2).ldaAbs(kHit).op(LSR_A).op(gm::RTL);
  s.pc = 0x868d83;  // obj_test_other_on_ground: carry = bit 0 of kGround
  s.ldaAbs(kGround).op(LSR_A).op(gm::RTL);
  // The stubs of page $81:D800 as they are: one long jump each.
  s.pc = 0x81d8a9, s.jml(0x84e5ce);
  s.pc = 0x81d8ad, s.jml(0x85bf6f);
  s.pc = 0x81d8bd, s.jml(0x85bd66);
  s.finish(image);
}

// The shared run with `s` as the landing code in bank $81, no routine `log` and no data-bank
// prologue.
struct AiRun : GameRun {
  int cases = 0;

  AiRun() : GameRun({.stubs = kLand, .logRoutine = gm::LogRoutine::kNone, .bank7e = false}) {
    claim(0x7e0000 | kRandom, 24, "ai::kRandom ... kSeen", gm::Use::kRunWords);
    claim(0x7e0000 | (kRecords - 64), 0xb00, "ai::kRecords", gm::Use::kRunWords);
    claim(gm::kResumeCell);
    plantServices(image);
    // No interrupts; the process block as direct page; its objects and partner.
    a.op(0x78).sep(0x20).op8(0xa9, 0x00).staLong(0x004200).rep(0x20);  // SEI, NMITIMEN = 0
    a.lda(kBlock).op(0x5b);                                              // TCD
    a.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68);
  }
  // The next case's record: kRecords + 64 * case.
  uint16_t recordAdr(int c) const { return (uint16_t)(kRecords + 64 * c); }
  // A landing: records the registers at kRecords - 64 (the driver moves them into the
  // case's slot), logs its tag and returns to the driver (gm_backToDriver).
  void landing(const std::string& name, uint16_t tagv) {
    s.label(name).record((uint16_t)(kRecords - 64)).log(tagv);
    gm_backToDriver(s);
  }
  // A case that leaves by a jump: the driver stores its return, jumps, and on return
  // moves the landing's record into the case's slot.
  void jumpCase(uint32_t target, int aValue = -1) {
    std::string back = "back" + std::to_string(cases);
    gm_resumeAt(a, back);
    if (aValue >= 0) a.lda((uint16_t)aValue);
    a.jml(target);
    a.label(back);
    a.ldx(kRecords - 64).ldy(recordAdr(cases)).lda(23).b({0x54, 0x7e, 0x7e});  // MVN $7E,$7E: the record
    cases++;
  }
  // A case that returns by RTL: the registers and flags right after it.
  void callCase(uint32_t target) {
    a.jsl(target).record(recordAdr(cases));
    cases++;
  }
  MachinePair& go() {
    EXPECT_LE(recordAdr(cases), gm::kDecisionRecords.hi & 0xffff) << "more cases than the records hold";
    return stopAndRun({});
  }
  Record rec(int c) const { return m->record(recordAdr(c)); }
  bool carry(int c) const { return rec(c).p & 1; }
};

}  // namespace ai
