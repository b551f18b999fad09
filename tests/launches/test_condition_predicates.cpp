// The condition predicates of bank $82 in a kernel process: the four frame-stamp ages (one
// unsigned, three by the sign of age minus limit, one after the second object's type
// test), the partner's counter dp $A8 against its limits with and without the second
// object's word $3B7E, and the search for a process waiting at a resume point.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

enum Which { kAtLeast, kTestA, kOtherType, kTestB, kA8OtherClear, kA8Below };
constexpr uint32_t kEntry[] = {0x82dd3e, 0x82ead4, 0x82eae6, 0x82eafa, 0x82eb08, 0x82eb1b};
constexpr uint16_t kPair[] = {0x3b40, 0x3b44, 0x3b48, 0x3b4c};       // stamp pairs
constexpr uint16_t kLimit[] = {0x0100, 0x0180, 0x0200, 0x0300, 0x0050, 0x0060};
constexpr uint16_t kAgeCell = 0x3486, kTypeCell = 0x3480, kPartner = 0x0700;
constexpr uint16_t kId = 0x0014, kMask = 0x00ff, kResume = 0xc123, kHolderResume = 0x0226, kSaved = 0x3488;

struct Case {
  Which which;
  uint16_t age, type, a8, w3b7e;  // type: bit 0 the answer of obj_other_type_test
};

void immediates(LaunchRun& r, uint16_t id) {
  r.imms(0x82dd3e, 0x82dd4f, {kPair[0], kLimit[0]});
  r.imms(0x82ead4, 0x82eb27, {kPair[1], kLimit[1], kPair[2], kLimit[2], kPair[3], kLimit[3], kLimit[4], kLimit[5]});
  r.imms(0x82e9d2, 0x82e9ea, {id, kMask, kResume});
}

const std::vector<std::pair<uint32_t, uint32_t>> kRanges = {
    {0x82dd3e, 0x82dd4e}, {0x82e9d2, 0x82e9e9}, {0x82ead4, 0x82eb26}, {0x82d7c4, 0x82d7c5}};

}  // namespace

TEST(ConditionPredicates, StampAgesAndPartnerCountersAgainstTheirLimits) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  // The stamp cases carry a counter the counter predicates would refuse, so a branch that
  // falls through into the next predicate shows.
  const uint16_t n = 0x1000, w = 0x0001;
  const Case cases[] = {
      {kAtLeast, 0x0100, 0, n, w}, {kAtLeast, 0x00ff, 0, n, w}, {kAtLeast, 0xffff, 0, n, w},
      {kAtLeast, 0x0000, 0, n, w},
      {kTestA, 0x0180, 0, n, w}, {kTestA, 0x017f, 0, n, w}, {kTestA, 0x817f, 0, n, w}, {kTestA, 0x8180, 0, n, w},
      {kOtherType, 0x0200, 1, n, w}, {kOtherType, 0x0200, 0, n, w}, {kOtherType, 0x01ff, 0, n, w},
      {kOtherType, 0x8200, 0, n, w},
      {kTestB, 0x0300, 0, n, w}, {kTestB, 0x02ff, 0, n, w}, {kTestB, 0x82ff, 0, n, w}, {kTestB, 0x8300, 0, n, w},
      {kA8OtherClear, 0, 0, 0x004f, 0}, {kA8OtherClear, 0, 0, 0x004f, 0x0001}, {kA8OtherClear, 0, 0, 0x0050, 0},
      {kA8OtherClear, 0, 0, 0x8050, 0},
      {kA8OtherClear, 0, 0, 0x8055, 0},  // below its own limit, not below the other predicate's
      {kA8Below, 0, 0, 0x005f, 0}, {kA8Below, 0, 0, 0x0060, 0}, {kA8Below, 0, 0, 0x805f, 0},
      {kA8Below, 0, 0, 0x8060, 0}, {kA8Below, 0, 0, 0xffff, 0x0001},
  };
  LaunchRun r(kRanges);
  immediates(r, kId);
  LaunchRun::logItems(r.at(0x85c81f), 'M', {kA});  // match_frames_since
  r.s.ldaAbs(kAgeCell).op(0x6b);
  LaunchRun::logItems(r.at(0x81bc5f), 'O', {});    // obj_other_type_test: the cell's bit 0
  r.s.ldaAbs(kTypeCell).op(0x4a).op(0x6b);          // LSR A, RTL
  Asm& p = r.s;
  p.label("P");
  p.lda(0x0004).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68);
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    p.lda(c.age).staAbs(kAgeCell).lda(c.type).staAbs(kTypeCell).lda(c.a8).staAbs(kPartner + 0xa8);
    p.lda(c.w3b7e).staAbs(0x3b7e + kOther).lda((uint16_t)~c.w3b7e).staAbs(0x3b7e + kOther + 2);
    p.ldy(0x4242).jsl(kEntry[c.which]);
    gm_logCarry(p);
    p.op(0x98);  // TYA
    gm_logA(p);
    // The model.
    const uint16_t limit = kLimit[c.which];
    bool carry = false;
    switch (c.which) {
      case kAtLeast:
        want.insert(want.end(), {'M', kPair[0]});
        carry = c.age >= limit;
        break;
      case kOtherType:
        want.push_back('O');
        if (c.type & 1) {
          carry = false;
          break;
        }
        [[fallthrough]];
      case kTestA:
      case kTestB:
        want.insert(want.end(), {'M', kPair[c.which]});
        carry = !((c.age - limit) & 0x8000);
        break;
      case kA8OtherClear:
        carry = ((c.a8 - limit) & 0x8000) && c.w3b7e == 0;
        break;
      case kA8Below:
        carry = (c.a8 - limit) & 0x8000;
        break;
    }
    want.insert(want.end(), {carry, 0x4242});
  }
  gm_done(p);
  EXPECT_EQ(r.go().log(), want);
}

TEST(ConditionPredicates, FoundWaitingNeedsAnotherProcessAtTheResumePoint) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const struct {
    const char* what;
    uint16_t id;      // the id asked for (the running process has id 1)
    bool holder;      // a sleeping process of id $0114
    uint16_t resume;  // its resume word
    bool want;
  } cases[] = {
      {"waiting at the point (id under the mask)", kId, true, kResume, true},
      {"waiting elsewhere", kId, true, kResume ^ 0x0100, false},
      {"waiting one byte further", kId, true, kResume + 1, false},
      {"no such process", kId, false, 0, false},
      {"the running process's own id", 0x0001, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r(kRanges);
    immediates(r, c.id);
    Asm& p = r.s;
    p.label("P");
    if (c.holder) p.ldaAbs(kHolderResume).staAbs(kSaved).lda(c.resume).staAbs(kHolderResume);
    p.lda(kResume).staDp(0x26);  // the running process's own word: never the one compared
    p.jsl(0x82e9d2);
    gm_logCarry(p);
    if (c.holder) p.ldaAbs(kSaved).staAbs(kHolderResume);
    gm_done(p);
    if (c.holder) r.spawnHolder(0x0114, kOther);
    EXPECT_EQ(r.go().log(), std::vector<uint16_t>{c.want});
  }
}
