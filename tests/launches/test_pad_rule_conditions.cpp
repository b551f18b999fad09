// The two pad rule conditions of bank $82 in a kernel process, each entered by JSL with the
// match words, the facing and distance answers, the waiting process and the stamp age set
// per case: every gate in its order (a failing gate calls no later service), the distance
// window lower <= distance < upper and the closing comparison of $3A92.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kTestA = 0x82d3fe, kTestB = 0x82d533;
constexpr uint16_t kScene1 = 0x0003, kScene2 = 0x0007, kLower = 0x0020, kUpper = 0x0040, kOutcome = 0x0005;
constexpr uint16_t kMinDistance = 0x0030, kStampPair = 0x3b40, kMinAge = 0x0010;
constexpr uint16_t kId = 0x0014, kMask = 0x00ff, kResume = 0xc123;
// Answers of the stand-ins; the resume word of the waiting process (its block $0200).
constexpr uint16_t kFacingCell = 0x3480, kDistanceCell = 0x3482, kAgeCell = 0x3486, kSaved = 0x3488;
constexpr uint16_t kHolderResume = 0x0226;

struct Words {
  uint16_t w3bb4, scene, outcome;                         // $3BB4, $3A7E, $3A92
  uint16_t w3bac, f5a6, f67e, ec9a, marks1, marks2;        // $3BAC, $F5A6, $F67E, $EC9A, $36E0, $38A4
  uint16_t facing, distance, resume, age;                  // the stand-ins' answers
};

struct Case {
  const char* what;
  Words w;
};

// A: every gate of the first condition passes.
constexpr Words kPassA{1, kScene1, kOutcome, 0, 0, 0, 0, 0, 0, 1, kLower, 0, 0};
// B: every gate of the second condition passes.
constexpr Words kPassB{0, 0, kOutcome, 0, 0, 0, 0, 1, 1, 0, kMinDistance, kResume, kMinAge};

template <class F>
Words changed(Words w, F f) {
  f(w);
  return w;
}

void setWords(Asm& p, const Words& w) {
  const std::pair<uint16_t, uint16_t> cells[] = {
      {0x3bb4, w.w3bb4}, {0x3a7e, w.scene}, {0x3a92, w.outcome}, {0x3bac, w.w3bac}, {0xf5a6, w.f5a6},
      {0xf67e, w.f67e}, {0xec9a, w.ec9a}, {0x36e0, w.marks1}, {0x38a4, w.marks2}, {kFacingCell, w.facing},
      {kDistanceCell, w.distance}, {kHolderResume, w.resume}, {kAgeCell, w.age}};
  for (auto& [adr, v] : cells) p.lda(v).staAbs(adr);
}

void standIns(LaunchRun& r) {
  r.imm(0x82d406, kScene1), r.imm(0x82d40b, kScene2), r.imm(0x82d4bf, kLower), r.imm(0x82d4c2, kUpper);
  r.imm(0x82d551, kMinDistance), r.imm(0x82d560, kStampPair), r.imm(0x82d567, kMinAge), r.imm(0x82d5d1, kOutcome);
  r.imms(0x82e9d2, 0x82e9ea, {kId, kMask, kResume});
  LaunchRun::logItems(r.at(0x868de9), 'F', {});  // obj_other_facing_matches: the cell's bit 0
  r.s.ldaAbs(kFacingCell).op(0x4a).op(0x6b);      // LSR A, RTL
  LaunchRun::logItems(r.at(0x868b5d), 'D', {});  // obj_distance_x
  r.s.ldaAbs(kDistanceCell).op(0x6b);
  LaunchRun::logItems(r.at(0x85c81f), 'M', {kA});      // match_frames_since
  r.s.ldaAbs(kAgeCell).op(0x6b);
}

// Runs each case's condition, logging its services, the carry, dp $1E and dp $22; with
// waiting, beside a sleeping process of the id asked for (its resume word set per case).
std::vector<uint16_t> run(uint32_t condition, const std::vector<Case>& cases, bool waiting = true) {
  LaunchRun r({{0x82d3af, 0x82d3b0}, {0x82d3fe, 0x82d3ff}, {0x82d401, 0x82d418}, {0x82d4bf, 0x82d4c7},
               {0x82d520, 0x82d570}, {0x82d5ce, 0x82d5d7}, {0x82e9d2, 0x82e9e9}});
  standIns(r);
  Asm& p = r.s;
  p.label("P");
  p.lda(0x0004).staDp(0x2a).lda(0x0008).staDp(0x62).ldaAbs(kHolderResume).staAbs(kSaved);
  for (const Case& c : cases) {
    setWords(p, c.w);
    p.lda(0x1111).staDp(0x1e).staDp(0x22);
    p.jsl(condition);
    gm_logCarry(p);
    LaunchRun::logItems(p, 'E', {0x1e, 0x22});
  }
  p.ldaAbs(kSaved).staAbs(kHolderResume);
  gm_done(p);
  if (waiting) r.spawnHolder(0x0100 | kId, 0x0008);
  return r.go().log();
}

}  // namespace

TEST(PadRuleConditions, FirstConditionGatesInOrderAndTheDistanceWindow) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  auto with = [](auto f) { return changed(kPassA, f); };
  const std::vector<Case> cases = {
      {"all passed, the first scene word, distance at the lower bound", kPassA},
      {"the second scene word, distance one below the upper bound",
       with([](Words& w) { w.scene = kScene2, w.distance = kUpper - 1; })},
      {"$3BB4 zero: nothing called", with([](Words& w) { w.w3bb4 = 0; })},
      {"another scene", with([](Words& w) { w.scene = 0x0004; })},
      {"the facing test fails", with([](Words& w) { w.facing = 0; })},
      {"distance one below the lower bound", with([](Words& w) { w.distance = kLower - 1; })},
      {"distance at the upper bound", with([](Words& w) { w.distance = kUpper; })},
      {"$3A92 differs", with([](Words& w) { w.outcome = kOutcome + 1; })},
  };
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    const Words& w = c.w;
    bool carry = false, window = false;
    if (w.w3bb4 && (w.scene == kScene1 || w.scene == kScene2)) {
      want.push_back('F');
      if (w.facing & 1) {
        window = true;
        want.push_back('D');
        carry = w.distance >= kLower && w.distance < kUpper && w.outcome == kOutcome;
      }
    }
    want.insert(want.end(), {carry, 'E', window ? kLower : (uint16_t)0x1111, window ? kUpper : (uint16_t)0x1111});
  }
  EXPECT_EQ(run(kTestA, cases), want);
}

TEST(PadRuleConditions, SecondConditionGatesInOrder) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  auto with = [](auto f) { return changed(kPassB, f); };
  const std::vector<Case> cases = {
      {"all passed at the bounds", kPassB},
      {"the process waits elsewhere", with([](Words& w) { w.resume = kResume + 1; })},
      {"$3BAC set", with([](Words& w) { w.w3bac = 1; })},
      {"$F5A6 set alone", with([](Words& w) { w.f5a6 = 0x8000; })},
      {"$F67E set alone", with([](Words& w) { w.f67e = 0x0001; })},
      {"$EC9A set", with([](Words& w) { w.ec9a = 0x0100; })},
      {"too close", with([](Words& w) { w.distance = kMinDistance - 1; })},
      {"player 1's word zero", with([](Words& w) { w.marks1 = 0; })},
      {"player 2's word zero", with([](Words& w) { w.marks2 = 0; })},
      {"the stamp too young", with([](Words& w) { w.age = kMinAge - 1; })},
      {"$3A92 differs", with([](Words& w) { w.outcome = 0; })},
      {"far and old", with([](Words& w) { w.distance = 0xff00, w.age = 0xfff0; })},
  };
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    const Words& w = c.w;
    bool carry = false;
    if (w.resume == kResume && !w.w3bac && !(w.f5a6 | w.f67e) && !w.ec9a) {
      want.push_back('D');
      if (w.distance >= kMinDistance && w.marks1 && w.marks2) {
        want.insert(want.end(), {'M', kStampPair});
        carry = w.age >= kMinAge && w.outcome == kOutcome;
      }
    }
    want.insert(want.end(), {carry, 'E', 0x1111, 0x1111});
  }
  EXPECT_EQ(run(kTestB, cases), want);
  EXPECT_EQ(run(kTestB, {{"no such process: nothing else read", kPassB}}, false),
            (std::vector<uint16_t>{0, 'E', 0x1111, 0x1111}));
}
