// The round clock with its exits (time-out, a zero vitality, roster requests, a held
// clock) and the round credit's dispatch through its table with the end test that leaves
// the flow body, both far-called from a process; translated against interpreted on the
// whole machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint16_t kLarger = 0x0001, kSmaller = 0x0002, kTimeOut = 0x0003, kEqual = 0x0004;
constexpr uint16_t kDraw = 0xe7da, kWarn = 0xfe2a;

void farCall(Asm& a, uint32_t target) {
  uint32_t t = target - 1;
  a.op16(0xf4, (uint16_t)(t >> 8)).op16(0xf4, (uint16_t)((t & 0xff) << 8)).op(0x48).jsl(kFarCall);
}

// A process that far-calls target and logs dp $36 when the call comes back.
uint32_t caller(FlowRun& r, uint32_t target) {
  uint32_t at = r.s.pc;
  farCall(r.s, target);
  gm_toLogTag(r.s, 0x0e0d);
  gm_toLogDp(r.s, 0x36, gm::Keep::kA);
  gm_markDoneLong(r.s);
  r.s.jml(kExit);
  return at;
}

// A second process: sleeps `ticks`, then runs body and ends.
void helper(FlowRun& r, uint16_t ticks, const std::function<void(Asm&)>& body) {
  uint32_t at = r.s.pc;
  r.s.lda(ticks).jsl(kSleep);
  body(r.s);
  r.s.jml(kExit);
  r.a.ldy(0x0030).lda((uint16_t)at).ldx(0x0088).jsl(kSpawn);
}

void clockImmediates(FlowRun& r, uint16_t start, uint16_t tick) {
  std::vector<uint8_t>& im = r.image;
  gm_imm(im, 0x85a1ed, tick);
  gm_imm(im, 0x85a1f2, start);
  gm_imm(im, 0x85a209, 0x0003);  // the warning while the high digit is below 3
  gm_imm(im, 0x85a20e, 0x0017);  // the warning sound
  gm_imm(im, 0x85a21f, 0x0001);  // frames per pass
  gm_imm(im, 0x85a238, 0x0004), gm_imm(im, 0x85a24d, 0x0004);  // the roster limits
  gm_imm(im, 0x85a23d, 0x0055), gm_imm(im, 0x85a252, 0x0066);  // the requests
  gm_imm(im, 0x85a273, 0x0002);  // the low digit's reload
  gm_imm(im, 0x85a285, kLarger), gm_imm(im, 0x85a28a, kSmaller);
  gm_imm(im, 0x85a295, kTimeOut), gm_imm(im, 0x85a29a, kEqual);
  gm_imm(im, 0x85a557, 0x7fff);  // match_round_limit_check: no vitality sum ends the match
  gm_imm(im, 0x85a55f, 0x0005);  // ... and round counts below 5 go on
}

}  // namespace

TEST(RoundClock, CountsDownAndEndsOnTimeOutOrVitality) {
  using Draws = std::vector<std::pair<uint16_t, uint16_t>>;  // (high, low) as drawn
  struct Case {
    const char* what;
    uint16_t start, tick, v1, v2, enable, roster;
    std::function<void(FlowRun&)> extra;
    Draws draws;
    uint16_t outcome;
  } cases[] = {
      {"start value 0: the first redraw times out", 0, 1, 50, 50, 1, 0, nullptr, {{0, 0}}, kTimeOut},
      {"the digits count down to 0-0", 1, 1, 50, 60, 1, 0, nullptr, {{1, 1}, {1, 0}, {0, 2}, {0, 1}, {0, 0}},
       kTimeOut},
      {"a tick of two passes per step", 1, 2, 50, 60, 1, 0, nullptr, {{1, 1}, {1, 0}, {0, 2}, {0, 1}, {0, 0}},
       kTimeOut},
      {"player 1's vitality zero", 5, 1, 0, 60, 1, 0, nullptr, {{5, 5}}, kSmaller},
      {"player 2's vitality zero", 5, 1, 60, 0, 1, 0, nullptr, {{5, 5}}, kLarger},
      {"both zero: the equal code", 5, 1, 0, 0, 1, 0, nullptr, {{5, 5}}, kEqual},
      {"a held clock still ends on a vitality", 1, 1, 50, 60, 0, 0,
       [](FlowRun& r) { helper(r, 4, [](Asm& a) { a.lda(0).staLong(0x7e3898); }); }, {{1, 1}}, kLarger},
      {"roster mode: the request is served, then the limit ends the round", 1, 1, 0, 60, 1, 1,
       [](FlowRun& r) {
         r.cell(0xec9e, 0x0002), r.cell(0xec9c, 0x0000);
         helper(r, 3, [&](Asm& a) {  // the replacement: logs the request, advances and clears it
           gm_toLogLong(a, 0xec9c, gm::Keep::kA);
           a.lda(0x0004).staLong(0x7eec9e).lda(0).staLong(0x7eec9c);
         });
       },
       {{1, 1}}, kSmaller},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    clockImmediates(r, c.start, c.tick);
    r.cell(0x36d4, c.v1), r.cell(0x3898, c.v2);
    r.cell(0x3bd2, c.enable);
    r.cell(0xec9a, c.roster);
    r.cell(0x3a90, 0x0000);
    if (c.extra) c.extra(r);
    r.standIn(0x87e7da, [&](Asm& a) {  // match_panel_draw_marks: the digits as drawn
      gm_toLogTag(a, kDraw);
      gm_toLogLong(a, 0x36b0, gm::Keep::kA);
      gm_toLogLong(a, 0x36b2, gm::Keep::kA);
      a.op(0x6b);
    });
    r.standIn(0x84fe2a, [&](Asm& a) {
      gm_toLogTag(a, kWarn);
      a.jsl("log").op(0x6b);
    });
    uint32_t p = caller(r, 0x85a1ed);
    r.defaults();
    MachinePair& m = r.go(p);
    std::vector<uint16_t> log = r.log();
    Draws draws;
    int warnings = 0;
    for (size_t k = 0; k < log.size(); k++) {
      if (log[k] == kDraw && k + 2 < log.size()) {
        draws.push_back({log[k + 1], log[k + 2]});
        k += 2;
      } else if (log[k] == kWarn && k + 1 < log.size()) {
        EXPECT_EQ(log[k + 1], 0x0017);
        warnings++;
        k++;
      }
    }
    EXPECT_EQ(draws, c.draws);
    int low = (int)std::count_if(c.draws.begin(), c.draws.end(), [](auto& d) { return d.first < 3; });
    EXPECT_EQ(warnings, low);  // a warning on every redraw while the high digit is low
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], 0x0e0d);
    EXPECT_EQ(log.back(), c.outcome);
    if (c.outcome == kTimeOut) {
      EXPECT_EQ(m.word(0x7e36b0), 0);
      EXPECT_EQ(m.word(0x7e36b2), 0);
    }
    if (c.roster) {
      EXPECT_NE(std::find(log.begin(), log.end(), 0x0055), log.end());  // the request seen
    }
  }
}

// match_round_credit: the masked outcome picks a table slot; a credit counts the round and
// redraws the wins; the end test's conditions, all met, leave for flow_back_to_front with
// the software stack reset instead of returning.
TEST(RoundCredit, DispatchesOnTheOutcomeAndLeavesTheBodyWhenTheEndTestPasses) {
  struct Case {
    const char* what;
    uint16_t outcome;  // dp $36; the mask keeps two bits
    uint16_t wins1, wins2, rec1, rec2;
    uint16_t list;     // $3A9A: the opponent list's address (0: none)
    std::vector<uint16_t> log;
    uint16_t side, w1, w2;  // after: $3A92 and both round-win words
  } cases[] = {
      {"slot 0: player 1 credited", 0x0100, 0, 0, 0, 0, 0x3500, {0xeafe, 0x0e0d}, 0x0011, 1, 0},
      {"slot 1: player 2 credited", 0x0001, 0, 0, 0, 0, 0x3500, {0xeafe, 0x0e0d}, 0x0022, 0, 1},
      {"slot 2: nothing changes", 0x0002, 0, 0, 0, 0, 0x3500, {0x0e0d}, 0x7777, 0, 0},
      {"player 1's end test passes: the body is left", 0x0000, 1, 0, 0x0009, 0, 0x3500,
       {0xeafe, 0xec30, 0xc02b, 0xd084}, 0x0011, 2, 0},
      {"the same without an opponent list returns", 0x0000, 1, 0, 0x0009, 0, 0x0000, {0xeafe, 0x0e0d}, 0x0011,
       2, 0},
      {"player 2's record differs: returns", 0x0001, 0, 1, 0, 0x0008, 0x3500, {0xeafe, 0x0e0d}, 0x0022, 0, 2},
      {"player 2's end test passes", 0x0001, 0, 1, 0, 0x0009, 0x3500, {0xeafe, 0xec30, 0xc02b, 0xd084}, 0x0022,
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85a398, 0x0003);  // the outcome mask
    r.romWord(0x85a3a0, 0xa3a8), r.romWord(0x85a3a2, 0xa3b6), r.romWord(0x85a3a4, 0xa3c4);
    r.romWord(0x85a3a6, 0xa3c4);
    gm_imm(im, 0x85a3a8, 0x0011), gm_imm(im, 0x85a3b6, 0x0022);  // the sides
    gm_imm(im, 0x85a3fe, 0x0022);  // player 2's side value
    gm_imm(im, 0x85a411, 0x0002);  // the wins that end the match ...
    gm_imm(im, 0x85a416, 0x0009);  // ... with this record value
    gm_imm(im, 0x85a56d, 0x0000), gm_imm(im, 0x85a573, 0x7fff), gm_imm(im, 0x85a57c, 0x7fff);
    gm_imm(im, 0x85a41f, 0x0005);  // a player count that returns (never)
    gm_imm(im, 0x85a437, 0x00ff);  // the end marker after the current entry
    r.cell(0x3500, 0x0001), r.cell(0x3502, 0x00ff);  // the list: one entry, then the marker
    r.cell(0x3a9a, c.list), r.cell(0x3a9c, 0x007e), r.cell(0x3a9e, 0x0000);
    r.cell(0x36e0, c.wins1), r.cell(0x38a4, c.wins2);
    r.cell(0x36c6, c.rec1), r.cell(0x388a, c.rec2);
    r.cell(0x3a92, 0x7777);
    r.cell(0x3aa6, 0x0000), r.cell(0x3aa8, 0x0000);
    uint32_t p = r.s.pc;
    r.s.lda(c.outcome).staDp(0x36);
    farCall(r.s, 0x85a396);
    gm_toLogTag(r.s, 0x0e0d);
    gm_markDoneLong(r.s), r.s.jml(kExit);
    r.end(0x83d084, false);
    r.defaults();
    MachinePair& m = r.go(p);
    EXPECT_EQ(r.log(), c.log);
    EXPECT_EQ(m.word(0x7e3a92), c.side);
    EXPECT_EQ(m.word(0x7e36e0), c.w1);
    EXPECT_EQ(m.word(0x7e38a4), c.w2);
    EXPECT_EQ(m.word(0x7e3aa6), c.w1 - c.wins1);  // the side words count with the wins
    EXPECT_EQ(m.word(0x7e3aa8), c.w2 - c.wins2);
    if (c.log.back() == 0xd084) {
      EXPECT_EQ(m.word(0x7e3a9a), 0);  // flow_clear_match_words ran
    }
  }
}
