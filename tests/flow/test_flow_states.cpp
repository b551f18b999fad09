// The game flow process from its start entries: the dispatch on game_state through the
// state table, the second dispatch on the side state word, the state bodies and the
// front-end loop up to the first routine of another page that ends the run. Translated
// against interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint32_t kStateTable = 0x859786, kSideTable = 0x85985c;
constexpr uint16_t kSideWord0 = 0x3400;  // where the match cycle points dp $12
constexpr uint16_t kTested = 0x3402;     // the word flow_hand_over_guarded tests through dp $1E
constexpr uint16_t kCompared = 0x3404;   // the word the found process's dp $94 points at

struct StateCase {
  const char* what;
  uint16_t state;     // game_state
  uint16_t body;      // the table slot's target
  uint16_t sideWord;  // $36C6 (the side state word of flow_start_a)
  std::function<void(FlowRun&)> setup;
  std::vector<uint16_t> log;
  bool alive;  // the flow process still exists when the run ends
  std::function<void(MachinePair&)> check;
};

// The immediates the bodies compare with, set apart from the cells' values.
void immediates(FlowRun& r) {
  std::vector<uint8_t>& im = r.image;
  gm_imm(im, 0x8597c7, 0x00ff);  // the display shadow's mask
  gm_imm(im, 0x8597ca, 0x0080);  // ... and the value that lets the body go on
  gm_imm(im, 0x8597d1, 0x1234);  // dp $12 that ends the body
  gm_imm(im, 0x8598e9, 0x00f0);  // the front-end loop's two record values
  gm_imm(im, 0x8598f2, 0x00f1);
  gm_imm(im, 0x85990a, 0x0055);  // dp $D4 for screen_sequence_b
  gm_imm(im, 0x85991c, 0x0009);  // the flow process's id in the match cycle
  gm_imm(im, 0x859931, kSideWord0);
  gm_imm(im, 0x859939, kSideWord0 + 0x10);
  gm_imm(im, 0x859941, 0x0099);  // game_state of the hand-over
  gm_imm(im, 0x85994a, 0x0066);  // the side state word's new value
  gm_imm(im, 0x859816, 0x0033);  // game_state of the front-end reset
  gm_imm(im, 0x85983e, 0x0044);  // $3AA0
  gm_imm(im, 0x85a49e, 0x0005);  // game_state of flow_reset_and_wait
}

}  // namespace

TEST(FlowStates, DispatchOnGameStateAndTheSideStateWord) {
  const std::vector<uint16_t> resetWait = {0xc6b3, 0xfcd7, 0xa44d, 0xfeab, 0xca8f, 0xca68, 0xc6b3};
  std::vector<uint16_t> restart = resetWait;
  restart.insert(restart.end(), {0xc6b3, 0xdfe9});
  const StateCase cases[] = {
      {"restart: the display shadow's masked word differs", 0, 0x97b4, 0x1111,
       [](FlowRun& r) { r.cell(0x1a14, 0x0f81); }, {}, false, nullptr},
      {"restart: dp $12 holds the ending value", 1, 0x97b4, 0x1111,
       [](FlowRun& r) {
         r.cell(0x1a14, 0x0f80);
         gm_imm(r.image, 0x8597d1, 0x36c6);
       },
       {}, false, nullptr},
      {"restart: the reset keeps both first record words", 2, 0x97b4, 0x1111,
       [](FlowRun& r) {
         r.cell(0x1a14, 0x3c80);
         r.cell(0x388a, 0x2222);
         r.cell(0x3aa2, 0x5555);  // a side counter the reset clears
         r.cell(0x3a90, 0x0003);
       },
       restart, false,
       [](MachinePair& m) {
         EXPECT_EQ(m.word(0x7e36c6), 0x1111);
         EXPECT_EQ(m.word(0x7e388a), 0x2222);
         EXPECT_EQ(m.word(0x7e3aa2), 0x0000);
         EXPECT_EQ(m.word(0x7e3a90), 0x0000);
         EXPECT_EQ(m.word(0x7e0000 | kSideWord0), 0x0066);  // the match cycle's side state word
         EXPECT_EQ(m.word(0x7e36c0), 0x0000);               // cleared by the match cycle
       }},
      {"front-end reset", 3, 0x9816, 0x1111,
       [](FlowRun& r) {
         for (uint16_t c : {0x3ba4, 0x36aa, 0x36a1, 0x3a68, 0x3a58, 0x3a9a}) r.cell(c, 0x7777);
       },
       {0xa44d, 0xc6b3, 0xca8f, 0xca68, 0xb26d, 0xb0dd}, false,
       [](MachinePair& m) {
         EXPECT_EQ(m.word(0x7e36c0), 0x0033);
         EXPECT_EQ(m.word(0x7e3aa0), 0x0044);
         for (uint32_t c : {0x7e3ba4, 0x7e36aa, 0x7e36a1, 0x7e3a68, 0x7e3a58, 0x7e3a9a, 0x7e36c6}) {
           EXPECT_EQ(m.word(c), 0x0000) << std::hex << c;
         }
         EXPECT_EQ(m.word(0x7e3a94), 0x0001);  // flow_clear_match_words' value
       }},
      {"front-end sequence", 4, 0x98d8, 0x1111, nullptr, {0xb0b2}, false, nullptr},
      {"side state 0: the process ends", 5, 0x9853, 0x0000, nullptr, {}, false, nullptr},
      {"side state 1: the front-end loop, screen_start_a ends early", 6, 0x9853, 0x0001, nullptr,
       {0xb26d, 0xdfe9}, false, nullptr},
      {"side state 1: the record word already matches", 7, 0x9853, 0x0001,
       [](FlowRun& r) { gm_imm(r.image, 0x8598f2, 0x0001); }, {0xdfe9}, false, nullptr},
      {"side state 2: the match cycle", 8, 0x9853, 0x0002, nullptr, {0xdfe9}, false,
       [](MachinePair& m) { EXPECT_EQ(m.word(0x7e0000 | kSideWord0), 0x0066); }},
      {"side state 3: no process of the id, the flow ends", 9, 0x9853, 0x0003, nullptr, {}, false, nullptr},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    immediates(r);
    r.romWord(kStateTable + 2 * c.state, c.body);
    const uint16_t sides[] = {0x986c, 0x9870, 0x9873, 0x9876};
    for (int k = 0; k < 4; k++) r.romWord(kSideTable + 2 * k, sides[k]);
    r.cell(0x36c0, c.state);
    r.cell(0x36c6, c.sideWord);
    r.cell(0xec9a, 0x0000);  // not roster mode
    r.cell(0x3aa6, 0x4444);
    if (c.setup) c.setup(r);
    // screen_start_a ends early (dp $36 nonzero) when the side word is 1, else runs out.
    r.standIn(0x83b26d, [&](Asm& a) {
      gm_toLogTag(a, 0xb26d);
      a.lda(c.sideWord == 1 ? 0x0001 : 0x0000).staDp(0x36).jml(kFarReturn);
    });
    r.end(0x83dfe9, true);   // screen_reset_word_pairs: the match cycle's first call
    r.end(0x83b0b2, false);  // screen_sequence_a
    r.end(0x83b0dd, false);  // screen_sequence_b
    r.defaults();
    MachinePair& m = r.go(0x859759);  // flow_start_a
    EXPECT_EQ(r.log(), c.log);
    EXPECT_EQ(m.word(0x7e0000 | kAlive) != 0, c.alive);
    EXPECT_EQ(m.word(0x7e3a6e), 0x0001);
    EXPECT_EQ(m.word(0x7eeca2), 0x0000);  // flow_side_select: player 1's start
    if (c.check) c.check(m);
  }
}

// flow_start_b: the second side's operands, and the match cycle then clears $3AA8 and
// points dp $12 at the second operand.
TEST(FlowStates, SecondStartTakesTheOtherSide) {
  FlowRun r;
  immediates(r);
  r.romWord(kStateTable + 2 * 3, 0x9853);
  r.romWord(kSideTable + 2 * 2, 0x9873);
  r.cell(0x36c0, 3);
  r.cell(0x388a, 0x0002);
  r.cell(0x3aa6, 0x4444);
  r.cell(0x3aa8, 0x4444);
  r.end(0x83dfe9, true);
  r.defaults();
  MachinePair& m = r.go(0x859766);
  EXPECT_EQ(r.log(), std::vector<uint16_t>{0xdfe9});
  EXPECT_EQ(m.word(0x7eeca2), 0x0001);
  EXPECT_EQ(m.word(0x7e3aa6), 0x4444);
  EXPECT_EQ(m.word(0x7e3aa8), 0x0000);
  EXPECT_EQ(m.word(0x7e0000 | (kSideWord0 + 0x10)), 0x0066);
}

// flow_hand_over_guarded: the flow process restarts another process only when the
// found block's resume words, the word its dp $94 points at and the masked test word all
// match; it ends in every case.
TEST(FlowStates, GuardedHandOverRestartsOnlyWhenEveryTestPasses) {
  struct Case {
    const char* what;
    bool firstSet;       // dp $12 equals the value that picks the first operand set
    uint16_t resumeCmp;  // added to the expected resume word compared at $98A1
    uint16_t compared;   // the word at the found block's dp $94
    uint16_t tested;     // the word at dp $1E
    bool restarts;
  } cases[] = {
      {"every test passes", true, 0, 0x00c3, 0x0100, true},
      {"the second operand set names another id", false, 0, 0x00c3, 0x0100, false},
      {"the resume word differs", true, 1, 0x00c3, 0x0100, false},
      {"the compared word differs", true, 0, 0x00c4, 0x0100, false},
      {"the masked test word is zero", true, 0, 0x00c3, 0x0200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    immediates(r);
    std::vector<uint8_t>& im = r.image;
    r.romWord(kStateTable + 2 * 4, 0x9853);
    r.romWord(kSideTable + 2 * 3, 0x9876);
    r.cell(0x36c0, 4);
    r.cell(0x36c6, 0x0003);
    r.cell(kTested, c.tested);
    r.cell(kCompared, c.compared);
    // The other process (id $0021), spawned before the flow process: it never runs before
    // the flow process has looked at it, so its resume words are its start's.
    uint32_t q = r.idle();
    r.a.ldy(0x0021).lda((uint16_t)q).ldx(0x0088).jsl(kSpawn);
    r.a.lda(kCompared).op16(0x9d, 0x0094);  // STA $0094,X: its dp $94
    gm_imm(im, 0x859878, c.firstSet ? 0x36c6 : 0x0000);
    gm_imm(im, 0x85987d, kTested), gm_imm(im, 0x859880, 0x00c3), gm_imm(im, 0x859883, 0x0021);
    gm_imm(im, 0x859888, kTested), gm_imm(im, 0x85988b, 0x00c3), gm_imm(im, 0x85988e, 0x0022);
    gm_imm(im, 0x859895, 0xffff);
    uint16_t resume = (uint16_t)(q - 1);
    gm_imm(im, 0x8598a1, (uint16_t)(resume + c.resumeCmp));
    gm_imm(im, 0x8598a9, (uint16_t)(0x8800 | (resume >> 8)));
    gm_imm(im, 0x8598bb, 0x0100);  // the test word's mask
    gm_imm(im, 0x8598c0, 0x4567);  // the new start
    gm_imm(im, 0x8598c3, 0x0085);  // and its bank
    r.defaults();
    MachinePair& m = r.go(0x859759);
    std::vector<uint16_t> expect;
    if (c.restarts) expect = {0xc6cc, 0x4567, 0x0085};
    EXPECT_EQ(r.log(), expect);
    EXPECT_EQ(m.word(0x7e0000 | kAlive), 0);
  }
}
