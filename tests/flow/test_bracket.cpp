// The bracket body: the outcome test with the winner's slot from the destination table,
// its entrant word and fighter type, and the leave on outcome 2; the loop head with the
// pair of match m and the bracket's end by the last outcome. Translated against
// interpreted on the whole machine. The end of a match (match_round_flow and the fighter
// starts of bank $88) does not run here: each run ends at the round credit, at the far
// call after the head or at the far call of the bracket's end.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint16_t kTypes = 0xf548, kEntrants = 0xf568, kOutcome = 0xf566, kMatch = 0xf586;

uint16_t firstDest(uint16_t m) { return (uint16_t)(16 + 2 * m); }
uint16_t secondDest(uint16_t m) { return (uint16_t)(28 - 2 * m); }

constexpr uint32_t kCreditEnd = 0x85fe00;  // where the round credit's table sends every outcome

// The slots, the pair's fighter types and the far targets of other pages.
void bracket(FlowRun& r, uint16_t match) {
  std::vector<uint8_t>& im = r.image;
  gm_imm(im, 0x859d59, 0x00a0), gm_imm(im, 0x859d61, 0x00b1);  // the last outcome's records
  for (uint16_t m = 0; m < 7; m++) {
    r.romWord(0x859e3e + 4 * m, firstDest(m));
    r.romWord(0x859e40 + 4 * m, secondDest(m));
  }
  gm_imm(im, 0x85a398, 0x0003);
  for (int k = 0; k < 4; k++) r.romWord(0x85a3a0 + 2 * k, (uint16_t)kCreditEnd);
  for (uint16_t s = 0; s < 15; s++) {
    r.cell((uint16_t)(kTypes + 2 * s), (uint16_t)(0x0100 + s));
    r.cell((uint16_t)(kEntrants + 2 * s), (uint16_t)(0xe000 + s));
  }
  r.cell(kMatch, match);
  r.cell(0x36d0, 0x0300), r.cell(0x3894, 0x0400);
  r.cell(0x36c6, 0x7777), r.cell(0x388a, 0x7777);
  r.cell(0x3be8, 0x0000);
  r.standIn(kCreditEnd, [&](Asm& a) {  // logs dp $36 and ends the run
    gm_toLogTag(a, 0xfe00);
    gm_toLogDp(a, 0x36, gm::Keep::kA);
    gm_markDoneLong(a), a.jml(kExit);
  });
  r.farRet(0x83e2d0);
  r.end(0x83e57a, false);  // screen_start_c
  r.end(0x83d81e, false);
  r.end(0x83d084, false);
}

}  // namespace

TEST(Bracket, OutcomeWritesTheWinnerToItsTableSlot) {
  struct Case {
    const char* what;
    uint16_t m, outcome;
  } cases[] = {
      {"match 0, player 1 wins", 0, 0},
      {"match 2, player 2 wins", 2, 1},
      {"match 6, player 1 wins", 6, 0},
      {"match 5, player 2 wins", 5, 1},
      {"outcome 2 leaves the bracket", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    bracket(r, (uint16_t)(2 * c.m));
    uint32_t p = r.s.pc;  // the flow process with the round's outcome in dp $36
    r.s.lda(c.outcome).staDp(0x36).jml(0x859d9d);
    r.defaults();
    MachinePair& m = r.go(p);
    std::vector<uint16_t> log = r.log();
    bool leave = c.outcome == 2;
    uint16_t dest = c.outcome == 0 ? firstDest(c.m) : secondDest(c.m);
    for (uint16_t s = 0; s < 15; s++) {
      bool written = !leave && 2 * s == dest;
      uint16_t src = (uint16_t)(2 * c.m + c.outcome);
      uint16_t type = c.outcome == 0 ? 0x0300 : 0x0400;
      EXPECT_EQ(m.word(0x7e0000 | (kTypes + 2 * s)), written ? type : 0x0100 + s) << s;
      EXPECT_EQ(m.word(0x7e0000 | (kEntrants + 2 * s)), written ? 0xe000 + src : 0xe000 + s) << s;
    }
    EXPECT_EQ(m.word(0x7e0000 | kOutcome), c.outcome);
    EXPECT_EQ(m.word(0x7e0000 | kMatch), 2 * c.m);
    if (leave) {  // straight to flow_back_to_front, which clears the records
      EXPECT_EQ(log, std::vector<uint16_t>{0xd084});
      EXPECT_EQ(m.word(0x7e36c6), 0);
      EXPECT_EQ(m.word(0x7e388a), 0);
    } else {
      EXPECT_EQ(log, (std::vector<uint16_t>{0xfe00, c.outcome}));  // the credit, from dp $36
    }
  }
}

TEST(Bracket, HeadReadsThePairOrEndsByTheLastOutcome) {
  struct Case {
    const char* what;
    uint16_t match, end, last;
  } cases[] = {
      {"match 0: the first pair", 0, 14, 0},
      {"match 3: slots 6 and 7", 6, 14, 0},
      {"match 6: slots 12 and 13", 12, 14, 0},
      {"the end, last outcome 0: player 2's record", 8, 8, 0},
      {"the end, last outcome 1: player 1's record", 14, 14, 1},
      {"the end, another last outcome: player 1's record", 4, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    bracket(r, c.match);
    gm_imm(r.image, 0x859d4f, c.end);
    r.cell(kOutcome, c.last);
    r.defaults();
    MachinePair& m = r.go(0x859d41);
    bool finished = c.match == c.end;
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xe2d0, (uint16_t)(finished ? 0xd81e : 0xe57a)}));
    if (finished) {
      EXPECT_EQ(m.word(0x7e36c6), c.last == 0 ? 0x7777 : 0x00b1);
      EXPECT_EQ(m.word(0x7e388a), c.last == 0 ? 0x00a0 : 0x7777);
      EXPECT_EQ(m.word(0x7e36d0), 0x0300);
    } else {  // match m pairs slots 2m and 2m + 1
      EXPECT_EQ(m.word(0x7e36d0), 0x0100 + c.match);
      EXPECT_EQ(m.word(0x7e3894), 0x0100 + c.match + 1);
      EXPECT_EQ(m.word(0x7e36c6), 0x7777);
    }
  }
}
