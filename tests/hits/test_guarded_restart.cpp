// The guarded restart on the whole machine, translated against interpreted: the last stage
// ($82:CFAC, A = start address, X = bank word) with the side-word test, the target block's
// restart, and the address of the target's stack word, block + offset (a stand-in at
// $82:CFCF records dp $0A and dp $0E after the first word is written and returns); and the
// test of the two match words that the chain's third entry starts with.
#include <gtest/gtest.h>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kEntry = 0x82cfac;
constexpr uint16_t kTarget = 0x0500, kStackBase = 0x0100, kStackWord = 0x003a, kOut = 0x6800;
constexpr uint16_t kFirst = 0x1234;

struct Case {
  const char* what;
  uint16_t side;      // dp $2A
  uint16_t sideWord;  // $36D4 or $3898
  bool restarts;
};

}  // namespace

TEST(GuardedRestart, StackArgsEntryRestartsTheTargetAndWritesItsStack) {
  const Case cases[] = {
      {"player 1's side word set", 0, 9, true},
      {"player 2's side word set", 2, 9, true},
      {"the side word zero", 2, 0, false},
  };
  for (const Case& c : cases) {
    GameRun r(gm::kDriverAlone);
    r.claim(0x7e0000 | kOut, 4, "the stand-in's words");
    // Set for the game; left as they are when the side word is zero.
    r.claim(0x7e0000 | (kTarget + 0x04), 2, "proc_dp_sleep of the target's block", gm::Use::kGame);
    r.claim(0x7e0000 | (kTarget + kStackWord), 2, "proc_dp_stack of the target's block", gm::Use::kGame);
    r.imm(0x85c6d7, kStackBase);   // proc_set_start_dp: stack base in the block
    r.imm(0x82cfbf, kStackWord);   // offset of the target's stack word
    r.imm(0x82cfca, kFirst);       // first word on the target's stack
    r.at(0x82cfcf).ldaDp(0x0a).staAbs(kOut).ldaDp(0x0e).staAbs(kOut + 2).op(0x6b);
    Asm& a = r.a;
    gm_set(a, kOut, 0xeeee), gm_set(a, kOut + 2, 0xeeee);
    gm_set(a, 0x002a, c.side), gm_set(a, 0x008c, kTarget);
    gm_set(a, c.side ? 0x3898 : 0x36d4, c.sideWord), gm_set(a, c.side ? 0x36d4 : 0x3898, 0);
    gm_set(a, kTarget + 0x04, 7), gm_set(a, kTarget + 0x26, 0), gm_set(a, kTarget + 0x28, 0);
    gm_set(a, kTarget + kStackWord, 0x5555);
    a.lda(0x9000).ldx(0x0086).jsl(kEntry).op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.runTranslated({{0x82cfac, 0x82cfce}})) << c.what;
    EXPECT_EQ(m.word(0x7e0026), 0x9000) << c.what;
    EXPECT_EQ(m.word(0x7e0028), 0x0086) << c.what;
    if (!c.restarts) {
      EXPECT_EQ(m.word(0x7e0000 | kOut), 0xeeee) << c.what;
      EXPECT_EQ(m.word(0x7e0000 | (kTarget + 0x04)), 7) << c.what;
      EXPECT_EQ(m.word(0x7e0000 | (kTarget + kStackWord)), 0x5555) << c.what;
      continue;
    }
    const uint16_t stack = kTarget + kStackBase;
    EXPECT_EQ(m.word(0x7e0000 | (kTarget + 0x04)), 0) << c.what << ": sleep";
    EXPECT_EQ(m.word(0x7e0000 | (kTarget + 0x26)), 0x8fff) << c.what << ": resume address";
    EXPECT_EQ(m.word(0x7e0000 | (kTarget + 0x28)), 0x0086) << c.what << ": resume bank";
    EXPECT_EQ(m.word(0x7e0000 | (kTarget + kStackWord)), stack) << c.what << ": stack reset";
    EXPECT_EQ(m.word(0x7e0000 | kOut), kTarget + kStackWord) << c.what << ": dp $0A, the stack word";
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 2)), stack - 2) << c.what << ": dp $0E";
    EXPECT_EQ(m.word(0x7e0000 | (stack - 2)), kFirst) << c.what << ": first word";
  }
}

// The third entry ($82:CF18) keeps A and its bank word, and goes on to the next test only
// when both $3BB4 and $3BB6 are nonzero; otherwise it returns with the caller's carry. The
// words beside them are set, and the next test passes up to the ground test, whose stand-in
// answers "not on the ground" (carry set).
TEST(GuardedRestart, ThirdEntryGoesOnOnlyWithBothMatchWords) {
  struct Case {
    const char* what;
    uint16_t w3bb4, w3bb6;
  } cases[] = {{"both set", 0x0001, 0x8000}, {"$3BB4 zero", 0, 0x0001}, {"$3BB6 zero", 0x0001, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameRun r(gm::kDriverAlone);
    r.imm(0x82cf1a, 0x0081);  // the entry's bank word
    r.imm(0x82cf49, 0x0005);  // what $3A92 must be
    r.standIn(0x868d83, [](Asm& s) { gm_logTag(s, 'O'), s.op(0x38).op(0x6b); });  // obj_test_other_on_ground: SEC
    Asm& a = r.a;
    for (auto [adr, v] : {std::pair<uint16_t, uint16_t>{0x3bb2, 0x5555}, {0x3bb4, c.w3bb4}, {0x3bb6, c.w3bb6},
                          {0x3bb8, 0x5555}, {0x3a92, 0x0005}, {0x3a60, 0}})
      gm_set(a, adr, v);
    a.op(0x18).lda(0x9000).jsl(0x82cf18);  // CLC
    gm_logCarry(a);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.runTranslated({{0x82cf18, 0x82cf65}}));
    EXPECT_EQ(m.log(), c.w3bb4 && c.w3bb6 ? (std::vector<uint16_t>{'O', 1}) : std::vector<uint16_t>{0});
    EXPECT_EQ(m.word(0x7e0026), 0x9000);
    EXPECT_EQ(m.word(0x7e0028), 0x0081);
  }
}
