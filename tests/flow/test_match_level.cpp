// The step to the next match: the cycle position and its table, the walk through the
// opponent list, and the level's step up or down with the floor of the limit list and the
// cap; and the read of the current opponent entry with its end marker. Each routine is
// called by JSL from a process; translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint32_t kMatchAdvance = 0x85a991, kOpponentStore = 0x85aa09;
constexpr uint16_t kLists = 0x3200;     // limit lists (bank $7E)
constexpr uint16_t kOpponents = 0x3280; // opponent list (bank $7E)
// The opponent store's two destinations (its immediates), in the tests' buffers.
constexpr uint16_t kDest1 = 0x6800, kDest2 = 0x6810;

// A process that calls routine by JSL, logs carry, dp $26 and dp $22, and ends.
uint32_t caller(FlowRun& r, uint32_t routine) {
  uint32_t at = r.s.pc;
  r.s.jsl(routine);
  gm_carryToA(r.s);
  r.s.jsl("log");
  gm_toLogDp(r.s, 0x26, gm::Keep::kA);
  gm_toLogDp(r.s, 0x22, gm::Keep::kA);
  gm_markDoneLong(r.s);
  r.s.jml(kExit);
  return at;
}

void immediates(FlowRun& r) {
  std::vector<uint8_t>& im = r.image;
  // flow_count_matching_players: base 0, one for each record word equal to 1.
  gm_imm(im, 0x85a56d, 0), gm_imm(im, 0x85a573, 1), gm_imm(im, 0x85a57c, 1);
  // match_level_adjust: side 0 takes player 1's record; record 1 raises; a count of 2
  // leaves the level; step-up limit 10 (else 9); mask $00FF; below 0 gives 0.
  gm_imm(im, 0x85a8cd, 0), gm_imm(im, 0x85a8d5, 1), gm_imm(im, 0x85a8de, 2);
  gm_imm(im, 0x85a8eb, 10), gm_imm(im, 0x85a8f0, 9), gm_imm(im, 0x85a90a, 0x00ff);
  gm_imm(im, 0x85a928, 0);
  gm_imm(im, 0x85a930, 8), gm_imm(im, 0x85a937, 7);  // cap: above 8 becomes 7
  gm_imm(im, 0x85a960, 4), gm_imm(im, 0x85a965, 3);  // index: 4 and up becomes 3
  gm_imm(im, 0x85a972, 5), gm_imm(im, 0x85a977, 1);  // cycle: 5 wraps to 1
  gm_imm(im, 0x85a9a1, 0x0042);                      // the released group
  // match_opponent_step: a count of 2 returns at once; side value 0, + 1 when player 1's
  // record is not 1.
  gm_imm(im, 0x85a9c4, 2), gm_imm(im, 0x85a9c9, 0), gm_imm(im, 0x85a9cf, 1);
  for (int k = 0; k < 5; k++) r.romWord(0x85a987 + 2 * k, (uint16_t)(0x0100 + k));
  r.romWord(0x85a944, kLists);         // base 0
  r.romWord(0x85a946, kLists + 0x20);  // base 1
}

// The words match_advance reads (0 where a row leaves them out) and the words it leaves.
struct AdvanceIn {
  uint16_t rec1 = 0, rec2 = 0, side = 0, level = 0, base = 0, steps = 0, index = 0, cyclePos = 0, oppPos = 0;
};
struct AdvanceOut {
  uint16_t level = 0, steps = 0, index = 0, cyclePos = 0, oppPos = 0, word3ba4 = 0;
};
struct Advance {
  const char* what;
  AdvanceIn in;
  AdvanceOut want;
};

// Limit lists, read as words at byte offsets and masked to their low byte: base 0 floors
// 2, 5, 1, 3 at offsets 0-3, base 1 floor 6 at offset 2.
const uint8_t list0[] = {0x02, 0x05, 0x01, 0x03, 0x09, 0x09};
const uint8_t list1[] = {0x01, 0x01, 0x06, 0x00};

void runAdvance(const Advance& c) {
  SCOPED_TRACE(c.what);
  FlowRun r;
  immediates(r);
  for (int k = 0; k < 6; k += 2) r.cell((uint16_t)(kLists + k), (uint16_t)(list0[k] | list0[k + 1] << 8));
  for (int k = 0; k < 4; k += 2) r.cell((uint16_t)(kLists + 0x20 + k), (uint16_t)(list1[k] | list1[k + 1] << 8));
  for (int k = 0; k < 4; k++) r.cell((uint16_t)(kOpponents + 2 * k), (uint16_t)(0x0a00 + k));
  r.cell(0x3a9a, kOpponents), r.cell(0x3a9c, 0x007e), r.cell(0x3a9e, c.in.oppPos);
  r.cell(0x36c6, c.in.rec1), r.cell(0x388a, c.in.rec2), r.cell(0x3a92, c.in.side);
  r.cell(0x3a8a, c.in.level), r.cell(0x3a8c, c.in.base), r.cell(0x3a8e, c.in.steps);
  r.cell(0x3a94, c.in.index), r.cell(0x3a86, c.in.cyclePos);
  r.cell(0x3aa0, 0x0010), r.cell(0x3ba4, 0x0000);
  for (uint16_t w : {0x3a90, 0x3aca, 0x3bac, 0x36e0, 0x38a4, 0x36de, 0x38a2, 0x3a78}) r.cell(w, 0x5555);
  r.standIn(0x85c6e9, [&](Asm& a) {  // obj_release_group: logs the group
    gm_toLogTag(a, 0xc6e9);
    a.jsl("log").op(0x6b);
  });
  uint32_t p = caller(r, kMatchAdvance);
  r.defaults();
  MachinePair& m = r.go(p);
  std::vector<uint16_t> log = r.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], 0xc6e9);
  EXPECT_EQ(log[1], 0x0042);
  EXPECT_EQ(m.word(0x7e3a8a), c.want.level);
  EXPECT_EQ(m.word(0x7e3a8e), c.want.steps);
  EXPECT_EQ(m.word(0x7e3a94), c.want.index);
  EXPECT_EQ(m.word(0x7e3a86), c.want.cyclePos);
  if (c.want.cyclePos < 5) {
    EXPECT_EQ(m.word(0x7e3a84), 0x0100 + c.want.cyclePos);
  }
  EXPECT_EQ(m.word(0x7e3a9e), c.want.oppPos);
  EXPECT_EQ(m.word(0x7e3ba4), c.want.word3ba4);
  EXPECT_EQ(m.word(0x7e3aa0), 0x0011);
  for (uint32_t w : {0x3a90, 0x3aca, 0x3bac, 0x36e0, 0x38a4, 0x36de, 0x38a2, 0x3a78})
    EXPECT_EQ(m.word(0x7e0000 | w), 0) << std::hex << w;
}

}  // namespace

TEST(MatchLevel, RaiseTakesTheFloorOfTheLimitListAndTheCap) {
  const Advance cases[] = {
      {"raise by one above the floor",
       {.rec1 = 1, .level = 3, .steps = 5},
       {.level = 4, .steps = 6, .cyclePos = 1, .oppPos = 2}},
      {"raise to the step-up limit: the ROM value, then capped",
       {.rec1 = 1, .level = 9, .steps = 5, .cyclePos = 2},
       {.level = 7, .steps = 6, .cyclePos = 3, .oppPos = 2}},
      {"raise below the cap stays",
       {.rec1 = 1, .level = 7, .steps = 5, .cyclePos = 3},
       {.level = 8, .steps = 6, .cyclePos = 4, .oppPos = 2}},
      {"raised level below the floor takes the floor",
       {.rec1 = 1, .level = 1, .steps = 5, .index = 1, .cyclePos = 4},
       {.level = 5, .steps = 6, .index = 1, .cyclePos = 1, .oppPos = 2}},
      {"the floor from the other list",
       {.rec1 = 1, .level = 1, .base = 1, .steps = 5, .index = 2},
       {.level = 6, .steps = 6, .index = 2, .cyclePos = 1, .oppPos = 2}},
      {"index at the limit is clamped before the read",
       {.rec1 = 1, .level = 1, .steps = 5, .index = 6},
       {.level = 3, .steps = 6, .index = 3, .cyclePos = 1, .oppPos = 2}},
  };
  for (const Advance& c : cases) runAdvance(c);
}

TEST(MatchLevel, LowerHoldAndTheListAndCycleSteps) {
  const Advance cases[] = {
      {"both records won: no level change, list held",
       {.rec1 = 1, .rec2 = 1, .level = 3, .steps = 5, .oppPos = 4},
       {.level = 3, .steps = 5, .cyclePos = 1, .oppPos = 4}},
      {"record lost: lower by one",
       {.rec2 = 1, .level = 4, .steps = 5},
       {.level = 3, .steps = 4, .cyclePos = 1, .word3ba4 = 1}},
      {"lower from 0: the ROM value, then the floor",
       {},
       {.level = 2, .steps = 0xffff, .cyclePos = 1, .word3ba4 = 1}},
      {"side 1 takes player 2's record",
       {.rec2 = 1, .side = 1, .level = 3, .steps = 5},
       {.level = 4, .steps = 6, .cyclePos = 1, .oppPos = 2}},
      {"side 1 with player 2 lost",
       {.rec1 = 1, .side = 1, .level = 3, .steps = 5},
       {.level = 2, .steps = 4, .cyclePos = 1, .word3ba4 = 1}},
      {"cycle past its limit keeps counting",
       {.rec1 = 1, .level = 3, .steps = 5, .cyclePos = 6},
       {.level = 4, .steps = 6, .cyclePos = 7, .oppPos = 2}},
  };
  for (const Advance& c : cases) runAdvance(c);
}

TEST(MatchLevel, OpponentStoreWritesTheEntryOrStopsAtTheEndMarker) {
  struct Case {
    const char* what;
    uint16_t rec1, rec2, pos;
    bool end;
    uint16_t type, dest;
  } cases[] = {
      {"player 1's side: the entry stored at its destination", 1, 0, 2, false, 0x0031, kDest1},
      {"player 2's side", 0, 1, 4, false, 0x0032, kDest2},
      {"neither record: player 1's code", 0, 0, 0, false, 0x0031, kDest1},
      {"the end marker: carry, nothing written", 1, 0, 6, true, 0x0031, kDest1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85a72a, 1), gm_imm(im, 0x85a72f, 1);            // match_side_code's tests
    gm_imm(im, 0x85a734, 0x0010), gm_imm(im, 0x85a73a, 0x0020);  // ... and its codes
    gm_imm(im, 0x85aa0d, 0x0010);
    gm_imm(im, 0x85aa15, kDest1), gm_imm(im, 0x85aa1d, kDest2);
    gm_imm(im, 0x85aa33, 0xffff);
    const uint16_t list[] = {0x0a00, 0x0a01, 0x0a02, 0xffff};
    for (int k = 0; k < 4; k++) r.cell((uint16_t)(kOpponents + 2 * k), list[k]);
    r.cell(0x3a9a, kOpponents), r.cell(0x3a9c, 0x007e), r.cell(0x3a9e, c.pos);
    r.cell(0x36c6, c.rec1), r.cell(0x388a, c.rec2);
    r.cell(0x36d0, 0x0031), r.cell(0x3894, 0x0032);
    r.cell(kDest1, 0x7777), r.cell(kDest2, 0x7777);
    uint32_t p = caller(r, kOpponentStore);
    r.defaults();
    MachinePair& m = r.go(p);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{(uint16_t)c.end, c.type, c.dest}));
    uint16_t other = c.dest == kDest1 ? kDest2 : kDest1;
    EXPECT_EQ(m.word(0x7e0000 | c.dest), c.end ? 0x7777 : list[c.pos / 2]);
    EXPECT_EQ(m.word(0x7e0000 | other), 0x7777);
    EXPECT_EQ(m.word(0x7e3a9e), c.pos);
  }
}

// The object library's call at $86:91BD: the index limited (unsigned) and the level read
// from the table by it.
TEST(MatchLevel, ClampAndLookupLimitsTheIndexAndReadsTheLevel) {
  struct Case {
    uint16_t index, wantIndex;
  } cases[] = {{0, 0}, {2, 2}, {3, 1}, {4, 1}, {0x8000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    FlowRun r;
    gm_imm(r.image, 0x869ecf, 3), gm_imm(r.image, 0x869ed4, 1);  // 3 and up becomes 1
    for (int k = 0; k < 4; k++) r.romWord(0x869ee4 + 2 * k, (uint16_t)(0x0a10 + k));
    r.cell(0x3a94, c.index), r.cell(0x3a8a, 0x7777);
    uint32_t p = r.s.pc;
    r.s.jsl(0x869ecc).jsl("log");  // A = the new level
    r.s.op(0x8a).jsl("log");       // TXA: twice the index
    gm_markDoneLong(r.s), r.s.jml(kExit);
    r.defaults();
    MachinePair& m = r.go(p);
    uint16_t level = (uint16_t)(0x0a10 + c.wantIndex);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{level, (uint16_t)(2 * c.wantIndex)}));
    EXPECT_EQ(m.word(0x7e3a94), c.wantIndex);
    EXPECT_EQ(m.word(0x7e3a8a), level);
  }
}
