// The team battle's outcome loop: the handler chosen through the outcome table, the change
// of a side's fighter (the other fighter of its list, the vitality, the redirected
// process) with the pause and the continuation of the round, the exhausted side that ends
// the round, the abort to the front end, and the state exit in the continuation.
// Translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint32_t kCreditEnd = 0x85fe00;  // where the round credit's table sends every outcome
constexpr uint16_t kBlock1 = 0x1600, kBlock2 = 0x1700;  // the players' process blocks
constexpr uint16_t kExitState = 0x0044;

}  // namespace

TEST(TeamBattle, OutcomeHandlersChangeTheFighterOnceThenEndTheRound) {
  enum Kind { kChanged, kExhausted, kAbort, kStateExit };
  struct Case {
    const char* what;
    uint16_t outcome, p1Changed, p2Changed, member;
    Kind kind;
  } cases[] = {
      {"player 2 brings in the other fighter", 0, 0, 0, 0, kChanged},
      {"player 1 brings in the other fighter", 1, 0, 0, 2, kChanged},
      {"player 2's second change ends the round", 0, 0, 1, 0, kExhausted},
      {"player 1's second change ends the round", 1, 1, 0, 0, kExhausted},
      {"player 1's change with player 2 changed", 1, 0, 1, 0, kChanged},
      {"the abort leaves to the front end", 2, 0, 0, 0, kAbort},
      {"the continuation ends the process in the exit state", 0, 0, 0, 2, kStateExit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    std::vector<uint8_t>& im = r.image;
    r.romWord(0x859c69, 0x9c71), r.romWord(0x859c6b, 0x9c9e);
    r.romWord(0x859c6d, 0x9cd2), r.romWord(0x859c6f, 0x9cd6);
    gm_imm(im, 0x859c7d, 0x0002), gm_imm(im, 0x859c87, 0x0099);  // player 2: member EOR, vitality
    gm_imm(im, 0x859c92, 0x1234), gm_imm(im, 0x859c97, 0x0085);  // ... and the resume address
    gm_imm(im, 0x859caa, 0x0002), gm_imm(im, 0x859cb4, 0x0098);  // player 1
    gm_imm(im, 0x859cbf, 0x4321), gm_imm(im, 0x859cc4, 0x0086);
    gm_imm(im, 0x859ccb, 0x00dd);                                // flow_team_done
    gm_imm(im, 0x859cf9, 0x0055), gm_imm(im, 0x859d02, 0x0002);  // the pause: records, frames
    gm_imm(im, 0x85aa41, kExitState);
    gm_imm(im, 0x85a398, 0x0003);
    for (int k = 0; k < 4; k++) r.romWord(0x85a3a0 + 2 * k, (uint16_t)kCreditEnd);
    r.cell(0xf596, 0x0011), r.cell(0xf598, 0x0012);  // the lists
    r.cell(0xf59a, 0x0021), r.cell(0xf59c, 0x0022);
    r.cell(0xf59e, c.member);
    r.cell(0xf5a0, c.p1Changed), r.cell(0xf5a2, c.p2Changed), r.cell(0xf5a4, 0);
    r.cell(0x36d0, 0x0001), r.cell(0x3894, 0x0002);
    r.cell(0x36d4, 0x0050), r.cell(0x3898, 0x0060);
    r.cell(0x36ce, kBlock1), r.cell(0x3892, kBlock2);
    for (uint16_t b : {kBlock1, kBlock2}) {
      r.cell((uint16_t)(b + 0x26), 0x7777), r.cell((uint16_t)(b + 0x28), 0x7777);
    }
    r.cell(0x36cc, 0x7777), r.cell(0x3890, 0x7777);
    r.cell(0x36c6, 0x5555), r.cell(0x3be8, 0);
    r.cell(0x36c0, c.kind == kStateExit ? kExitState : 0x0000);
    r.standIn(kCreditEnd, [&](Asm& a) {  // logs dp $36 and ends the run
      gm_toLogTag(a, 0xfe00);
      gm_toLogDp(a, 0x36, gm::Keep::kA);
      gm_markDoneLong(a), a.jml(kExit);
    });
    r.end(0x85c66f, true);  // match_set_state in the continuation
    r.end(0x83d084, false);
    if (c.kind == kStateExit) r.passLimit = 12;
    uint32_t p = r.s.pc;  // the flow process with the round's outcome in dp $36
    r.s.lda(c.outcome).staDp(0x36).jml(0x859b4e);
    r.defaults();
    MachinePair& m = r.go(p);
    bool p1 = c.outcome == 1;
    bool changed = c.kind == kChanged || c.kind == kStateExit;
    const std::vector<uint16_t> logs[] = {{0xbec5, 0xc66f}, {0xfe00, c.outcome}, {0xd084}, {0xbec5}};
    EXPECT_EQ(r.log(), logs[c.kind]);
    EXPECT_EQ(m.word(0x7ef5a4), c.kind == kExhausted ? 0x00dd : 0);
    EXPECT_EQ(m.word(0x7ef5a0), p1 && changed ? 1 : c.p1Changed);
    EXPECT_EQ(m.word(0x7ef5a2), !p1 && changed ? 1 : c.p2Changed);
    uint16_t other = (uint16_t)((c.member ^ 2) / 2);  // the fighter at member EOR 2
    EXPECT_EQ(m.word(0x7e36d0), p1 && changed ? 0x0011 + other : 0x0001);
    EXPECT_EQ(m.word(0x7e3894), !p1 && changed ? 0x0021 + other : 0x0002);
    EXPECT_EQ(m.word(0x7e36d4), p1 && changed ? 0x0098 : 0x0050);
    EXPECT_EQ(m.word(0x7e3898), !p1 && changed ? 0x0099 : 0x0060);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock1 + 0x26)), p1 && changed ? 0x4321 : 0x7777);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock1 + 0x28)), p1 && changed ? 0x0086 : 0x7777);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock2 + 0x26)), !p1 && changed ? 0x1234 : 0x7777);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock2 + 0x28)), !p1 && changed ? 0x0085 : 0x7777);
    EXPECT_EQ(m.word(0x7e36cc), changed ? 0x0055 : 0x7777);  // the pause: one value in both
    EXPECT_EQ(m.word(0x7e3890), changed ? 0x0055 : 0x7777);
    EXPECT_EQ(m.word(0x7e36c6), c.kind == kAbort ? 0 : 0x5555);
    if (c.kind == kStateExit) {
      EXPECT_EQ(m.word(0x7e0000 | kAlive), 0);
    }
  }
}
