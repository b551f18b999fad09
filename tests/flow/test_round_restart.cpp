// The round restart from its first translated instruction: the side kept by player 1's
// vitality, the stepped word that stays at zero, the two set-if-zero pairs, the clock's
// minimum, the spawned process's word, the fighters' new starts, and the return address
// pushed on the emptied software stack before the round continues. Translated against
// interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

namespace {

// The words the restart's immediates name, in the tests' buffers.
constexpr uint16_t kWord1 = 0x6800, kWord2 = 0x6802;  // the stepped words
constexpr uint16_t kPair1 = 0x6810, kPair2 = 0x6814;  // set-if-zero pairs (word, word + 2)
constexpr uint16_t kBlock1 = 0x1600, kBlock2 = 0x1700;

}  // namespace

TEST(RoundRestart, KeepsTheLivingSideStepsItsWordAndPushesTheReturn) {
  struct Case {
    const char* what;
    uint16_t v1, word1, word2, pair1, pair2, clockHi, spawned;
  } cases[] = {
      {"player 1 alive: its type and the first word", 40, 5, 7, 0, 9, 1, 0x1500},
      {"player 1 out: player 2's type and the second word", 0, 5, 7, 0, 9, 1, 0x1500},
      {"a zero word stays zero; a set first word leaves its pair", 40, 0, 7, 4, 0, 5, 0x1500},
      {"no free block: the type goes to $0036", 0, 5, 0, 0, 0, 3, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x85a2b1, kWord1), gm_imm(im, 0x85a2c0, kWord2);
    gm_imm(im, 0x85a2d1, kPair1), gm_imm(im, 0x85a2d6, kPair1 + 2);
    gm_imm(im, 0x85a2de, kPair2), gm_imm(im, 0x85a2e3, kPair2 + 2);
    gm_imm(im, 0x85a370, 0x00aa), gm_imm(im, 0x85a375, 0x00bb);
    gm_imm(im, 0x85a2ee, 0x0003), gm_imm(im, 0x85a2f3, 0x0003);  // the clock minimum
    gm_imm(im, 0x85a309, 0x0042), gm_imm(im, 0x85a315, 0x0033);  // spawn entry, game state
    gm_imm(im, 0x85a31b, 0x0001), gm_imm(im, 0x85a340, 0x0001);  // the sleeps
    gm_imm(im, 0x85a327, 0x1111), gm_imm(im, 0x85a32a, 0x0081);  // player 1's new start
    gm_imm(im, 0x85a336, 0x2222), gm_imm(im, 0x85a339, 0x0082);
    gm_imm(im, 0x85a351, 0x4567), gm_imm(im, 0x85a354, 0x0089);  // the pushed return
    gm_imm(im, 0x85aa41, 0x7fff);                                // proc_exit_if_state: goes on
    r.cell(0x36d4, c.v1), r.cell(0x3898, 50);
    r.cell(0x3894, 0x0202);
    r.cell(kWord1, c.word1), r.cell(kWord2, c.word2);
    r.cell(kPair1, c.pair1), r.cell(kPair1 + 2, 0x7777);
    r.cell(kPair2, c.pair2), r.cell(kPair2 + 2, 0x7777);
    r.cell(0x36b0, c.clockHi);
    r.cell(0x36ce, kBlock1), r.cell(0x3892, kBlock2);
    r.cell(0x3a64, 0x0004), r.cell(0x3a92, 0x0001);
    r.cell((uint16_t)(c.spawned + 0x36), 0x5555);
    r.standIn(0x809ac2, [&](Asm& a) {  // proc_spawn_from_table: logs the entry, A = X = the block
      gm_toLogTag(a, 0x9ac2);
      a.jsl("log").lda(c.spawned).op(0xaa).op(0x6b);
    });
    r.standIn(0x85c6cc, [&](Asm& a) {  // proc_set_start: logs the block, the start and the bank
      gm_toLogTag(a, 0xc6cc);
      gm_toLogDp(a, 0x0a, gm::Keep::kA);
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA), a.op(0x6b);
    });
    r.standIn(0x85c66f, [&](Asm& a) {  // match_set_state in the continuation: logs D, dp $3A; ends
      gm_toLogTag(a, 0xc66f);
      a.op(0x7b).jsl("log");  // TDC
      gm_toLogDp(a, 0x3a, gm::Keep::kA);
      a.op(0x68).sep(0x20).op(0x68).rep(0x20);  // the JSL's return address
      gm_markDoneLong(a), a.jml(kExit);
    });
    uint32_t p = r.s.pc;  // A = player 1's fighter type, as the untranslated start leaves it
    r.s.lda(0x0101).jml(0x85a2af);
    r.defaults();
    MachinePair& m = r.go(p);
    std::vector<uint16_t> log = r.log();
    const std::vector<uint16_t> head = {0xeafe, 0xec69, 0xc195, 0xa44d, 0x9ac2, 0x0042, 0xc6cc,
                                        kBlock1, 0x1111, 0x0081, 0xc6cc, kBlock2, 0x2222, 0x0082,
                                        0xc02b, 0xc66f};
    ASSERT_EQ(log.size(), head.size() + 2) << ::testing::PrintToString(log);
    EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + (long)head.size()), head);
    uint16_t d = log[head.size()], sp = log[head.size() + 1];
    EXPECT_EQ(sp, d + 0x100 - 3);  // the emptied stack holds the one pushed address
    EXPECT_EQ(m.word(0x7e0000 | sp), 0x4566);
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(sp + 2)) & 0xff, 0x89);
    bool p1 = c.v1 != 0;
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(c.spawned + 0x36)), p1 ? 0x0101 : 0x0202);
    auto stepped = [](uint16_t w) { return (uint16_t)(w ? w - 1 : 0); };
    EXPECT_EQ(m.word(0x7e0000 | kWord1), p1 ? stepped(c.word1) : c.word1);
    EXPECT_EQ(m.word(0x7e0000 | kWord2), p1 ? c.word2 : stepped(c.word2));
    EXPECT_EQ(m.word(0x7e0000 | kPair1), c.pair1 ? c.pair1 : 0x00aa);
    EXPECT_EQ(m.word(0x7e0000 | (kPair1 + 2)), c.pair1 ? 0x7777 : 0x00bb);
    EXPECT_EQ(m.word(0x7e0000 | kPair2), c.pair2 ? c.pair2 : 0x00aa);
    EXPECT_EQ(m.word(0x7e0000 | (kPair2 + 2)), c.pair2 ? 0x7777 : 0x00bb);
    EXPECT_EQ(m.word(0x7e36b0), c.clockHi < 3 ? 3 : c.clockHi);
    EXPECT_EQ(m.word(0x7e36c0), 0x0033);
    EXPECT_EQ(m.word(0x7e3a64), 0x0005);
    EXPECT_EQ(m.word(0x7e3a92), 0x0000);
  }
}
