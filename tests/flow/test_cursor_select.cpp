// The selection cursor process: its two starts with the cursor object's set-up, the loop
// head's flag, and from its poll the direction tests with the edge lists, the step through
// the direction tables with the special position's test and skip, the move sound and the
// spawned process by side, the position word, the cursor object's move and the repeat
// delay. Translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_machine.h"

using namespace flow;

namespace {

// The words dp $5A and dp $94 point to, in the tests' buffers: the direction word only the
// stand-in of obj_param_masked_b reads, the position word the process moves.
constexpr uint16_t kDirWord = 0x6800, kPosWord = 0x6802;
constexpr uint16_t kObj = 0x0004;
constexpr uint32_t kEdges = 0x86a677;                // setup_select_edge_table
constexpr uint32_t kTableUp = 0x86a6d0, kTableDown = 0x86a6e0, kTableRight = 0x86a6f0,
                   kTableLeft = 0x86a710;  // unlisted bytes
constexpr uint16_t kSpecial = 0x0020;
constexpr uint16_t kUpY = 0xfff0, kRightX = 0x0010;

constexpr uint16_t kSpawnTag = 0x5050, kFlag = 0x0400;

// The cursor process's immediates; side is the id its side tests compare with.
void selectImmediates(FlowRun& r, uint16_t side = kFlowId) {
  std::vector<uint8_t>& im = r.image;
  gm_imm(im, 0x86a360, side);  // the pad word's side
  gm_imm(im, 0x86a36c, 0x0080);   // the confirm mask
  gm_imm(im, 0x86a37e, 0x000a);   // the repeat delay
  // up: list 0, table up, steps (0, -16); down: list 2; left: list 2; right: list 4.
  gm_imm(im, 0x86a38e, 0x0000);
  gm_imm(im, 0x86a397, (uint16_t)kTableUp), gm_imm(im, 0x86a39a, 0x0000), gm_imm(im, 0x86a39d, kUpY);
  gm_imm(im, 0x86a3aa, 0x0002);
  gm_imm(im, 0x86a3b3, (uint16_t)kTableDown), gm_imm(im, 0x86a3b6, 0x0000), gm_imm(im, 0x86a3b9, 0x0010);
  gm_imm(im, 0x86a3c6, 0x0002);
  gm_imm(im, 0x86a3cf, (uint16_t)kTableLeft), gm_imm(im, 0x86a3d2, 0xfff0), gm_imm(im, 0x86a3d5, 0x0000);
  gm_imm(im, 0x86a3e5, 0x0004);
  gm_imm(im, 0x86a3ee, (uint16_t)kTableRight), gm_imm(im, 0x86a3f1, kRightX), gm_imm(im, 0x86a3f4, 0x0000);
  gm_imm(im, 0x86a661, 0x0002);  // each edge list: two entries
  gm_imm(im, 0x86a669, 0x00ff);
  gm_imm(im, 0x86a72c, 0x0086);  // the direction tables' bank
  gm_imm(im, 0x86a735, 0x00ff);
  gm_imm(im, 0x86a73a, kSpecial);
  gm_imm(im, 0x86a745, 0x0001);  // $1C57 that opens the special position
  gm_imm(im, 0x86a74f, 0x0009);  // a selection index that closes it
  gm_imm(im, 0x86a75e, (uint16_t)kTableUp);  // the direction operands of the skip
  gm_imm(im, 0x86a763, (uint16_t)kTableDown), gm_imm(im, 0x86a768, (uint16_t)kTableRight), gm_imm(im, 0x86a76d, 0x2222);
  gm_imm(im, 0x86a776, 0x0021), gm_imm(im, 0x86a780, 0x0022);  // the replacement positions
  gm_imm(im, 0x86a78a, 0x0023), gm_imm(im, 0x86a794, 0x0024);
  gm_imm(im, 0x86a79c, 0x0011), gm_imm(im, 0x86a79f, 0x0012);  // move sounds by side
  gm_imm(im, 0x86a6ba, side);
  // The process a move spawns, by side: it logs its tag and id.
  uint32_t spawned = r.s.pc;
  gm_toLogTag(r.s, kSpawnTag);
  gm_toLogDp(r.s, 0x02, gm::Keep::kA);
  r.s.jml(kExit);
  r.imms(0x86a7bd, 0x86a7e3, {0x0070, (uint16_t)spawned, 0x0088, side, 0x0071, (uint16_t)spawned, 0x0088});
  r.imms(0x86a32b, 0x86a353, {side, kFlag, 0x0001});  // the loop head: side, flag bit, sleep
  // The edge lists (a byte per entry): up {5, 6}, down and left {0x30, 0x31}, right {8, 6}.
  const uint8_t edges[] = {5, 6, 0x30, 0x31, 8, 6, 0, 0};
  for (int k = 0; k < 8; k++) r.romWord(kEdges + k, edges[k]);
  // The direction tables: the next position by the current one (a byte each).
  for (int k = 0; k < 16; k++)
    for (uint32_t t : {kTableUp, kTableDown, kTableRight, kTableLeft}) r.romWord(t + k, 0);
  r.romWord(kTableUp + 3, 7);
  r.romWord(kTableUp + 4, kSpecial);
  r.romWord(kTableDown + 3, 7);
  r.romWord(kTableDown + 5, kSpecial);
  r.romWord(kTableRight + 5, 9);
  r.romWord(kTableRight + 3, kSpecial);
  r.romWord(kTableLeft + 6, kSpecial);
}

}  // namespace

TEST(SelectCursor, DirectionTestsStepThroughTheTablesAndSkipTheClosedSpecialPosition) {
  struct Case {
    const char* what;
    uint16_t dirs, pos, word1c57;
    uint16_t newPos, dx, dy;
    bool sound;
    uint16_t side = kFlowId;
    uint16_t pick = 0, index1 = 0, index2 = 0;  // $F5A6, $3A50 and $3A52
  } cases[] = {
      {"up, not an edge", 0x0800, 3, 0, 7, 0, kUpY, true},
      {"up at an edge, nothing else", 0x0800, 5, 0, 5, 0, 0, false},
      {"up at an edge, right passes", 0x0900, 5, 0, 9, kRightX, 0, true},
      {"right at an edge too: no move", 0x0900, 6, 0, 6, 0, 0, false},
      {"up onto the closed special position: skipped with a double step", 0x0800, 4, 0, 0x0021, 0,
       (uint16_t)(2 * kUpY), true},
      {"up onto the open special position", 0x0800, 4, 0x0001, kSpecial, 0, kUpY, true},
      {"left onto it, no direction operand matches: stays special", 0x0200, 6, 0, kSpecial, 0xfff0, 0, true},
      {"no direction bit", 0x0000, 3, 0, 3, 0, 0, false},
      {"the other side: up, its sound and process", 0x0800, 3, 0, 7, 0, kUpY, true, 0x0008},
      {"the other side: up onto the closed special position", 0x0800, 4, 0, 0x0021, 0, (uint16_t)(2 * kUpY), true,
       0x0008},
      {"the other side at an edge both ways: no move", 0x0900, 6, 0, 6, 0, 0, false, 0x0008},
      {"down, not an edge", 0x0400, 3, 0, 7, 0, 0x0010, true},
      {"down and right: down first", 0x0500, 3, 0, 7, 0, 0x0010, true},
      {"down at an edge of its list", 0x0400, 0x30, 0, 0x30, 0, 0, false},
      {"down onto the closed special position: the y step doubled", 0x0400, 5, 0, 0x0022, 0, 0x0020, true},
      {"left at an edge of its list", 0x0200, 0x31, 0, 0x31, 0, 0, false},
      {"right onto the closed special position: the x step doubled", 0x0100, 3, 0, 0x0023, (uint16_t)(2 * kRightX), 0,
       true},
      {"a pick mode keeps it closed", 0x0800, 4, 0x0001, 0x0021, 0, (uint16_t)(2 * kUpY), true, kFlowId, 1},
      {"player 1's index closes it", 0x0800, 4, 0x0001, 0x0021, 0, (uint16_t)(2 * kUpY), true, kFlowId, 0, 9},
      {"player 2's index closes it", 0x0800, 4, 0x0001, 0x0021, 0, (uint16_t)(2 * kUpY), true, kFlowId, 0, 0, 9},
      {"another index leaves it open", 0x0800, 4, 0x0001, kSpecial, 0, kUpY, true, kFlowId, 0, 8, 0x0109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.passLimit = 8;
    selectImmediates(r, c.side);
    r.cell(kDirWord, c.dirs), r.cell(kPosWord, c.pos);
    r.cell(0x3662, 0x0000);  // no confirm
    r.cell(0x1c57, c.word1c57), r.cell(0xf5a6, c.pick), r.cell(0x3a50, c.index1), r.cell(0x3a52, c.index2);
    r.cell(0x3678, 0), r.cell(0x367a, 1), r.cell(0x53b0 + kObj, 1), r.cell(0x5538 + kObj, 0);  // the equal side's word
    r.cell(0x3da8 + kObj, 0x0100), r.cell(0x3f18 + kObj, 0x0080);
    r.standIn(0x8686f6, [](Asm& a) {  // obj_param_masked_b: the direction word, Z when zero
      a.op8(0xb2, 0x5a).staDp(0x0a).op8(0xa5, 0x0a).op(0x6b);  // LDA ($5A), STA $0A, LDA $0A
    });
    r.standIn(0x86fd3d, [&](Asm& a) {  // snd_request_obj_gated: the sound number
      gm_toLogTag(a, 0xfd3d);
      a.jsl("log").op(0x6b);
    });
    uint32_t body = r.s.pc;  // the cursor process from its poll
    r.s.lda(kObj).staDp(0x2a).lda(kDirWord).staDp(0x5a).lda(kPosWord).staDp(0x94);
    r.s.op8(0x64, 0x32);  // STZ $32: no delay running
    r.s.jml(0x86a353);
    r.defaults();
    MachinePair& m = r.go(body);
    EXPECT_EQ(m.word(0x7e0000 | kPosWord), c.newPos);
    EXPECT_EQ(m.word(0x7e3da8 + kObj), (uint16_t)(0x0100 + c.dx));
    EXPECT_EQ(m.word(0x7e3f18 + kObj), (uint16_t)(0x0080 + c.dy));
    std::vector<uint16_t> log = r.log();
    std::vector<uint16_t> sound;
    bool equal = c.side == kFlowId;  // the equal side's sound and process, once: the delay holds
    if (c.sound) sound = {0xfd3d, (uint16_t)(equal ? 0x0011 : 0x0012), kSpawnTag, (uint16_t)(equal ? 0x0070 : 0x0071)};
    EXPECT_EQ(log, sound);
    // The delay: set at the first poll of a direction word and counted down once by each
    // of the seven polls after it.
    EXPECT_EQ(m.word(0x7e0000 | (0x0100 + 0x32)), c.dirs ? 0x000a - 7 : 0);
    // The loop head after a handled direction word: the equal side's word is set.
    EXPECT_EQ(m.word(0x7e5538 + kObj), c.dirs && equal ? kFlag : 0);
    EXPECT_EQ(m.word(0x7e0000 | (0x0100 + 0x2a)), kObj) << "the cursor object, after the spawn";
  }
}

// The two starts: the spawns, the direct-page words, the position word, the base object by
// the set parameter, the cursor object made from its copy; then the loop head, reached
// when no direction moves the cursor, sets the flag bit while the side's word and the
// object's $53B0 word are both nonzero. The poll reads the side's pad word.
TEST(SelectCursor, StartsMakeTheCursorObjectAndTheLoopHeadSetsItsFlag) {
  constexpr uint16_t kCopy = 0x0010, kBaseA = 0x0002, kBaseB = 0x0006, kParam = 0x0003;
  // The second spawn's block; dp $0A and D at the poll (the tests' buffers).
  constexpr uint16_t kSecond = 0x6804, kPadSeen = 0x6806, kBlockSeen = 0x6808;
  struct Start {
    uint16_t d36, d38, d5a, d94, d68, d2e, d1a, d1e, d22, d1c, d20, d24, param;
  };
  struct Case {
    const char* what;
    bool entryB;
    uint16_t side;             // the id of the side tests
    Start o;
    uint16_t word3678, word367a, word53b0;
    bool flagged;
  } cases[] = {
      {"entry a, the equal side: $367A and $53B0 both set: flagged", false, kFlowId,
       {0x1111, 0x2222, kDirWord, kPosWord, 0x0044, 0x0021, 6, 0x0080, 0x0060, 0x0c0c, 0x2020, 0x2424, kParam}, 0,
       1, 1, true},
      {"entry b, the other side: $3678 alone flags it; the other base object", true, 0x0008,
       {0x3131, 0x3838, kDirWord, kPosWord, 0x0066, 0x0023, 6, 0x00a0, 0x0040, 0x1c1c, 0x2121, 0x2525, 0x0009}, 1,
       0, 1, true},
      {"entry a, the equal side: $3678 is not its word", false, kFlowId,
       {0x1111, 0x2222, kDirWord, kPosWord, 0x0044, 0x0021, 6, 0x0080, 0x0060, 0x0c0c, 0x2020, 0x2424, 0x0009}, 1,
       0, 1, false},
      {"entry b: $53B0 zero leaves the flag", true, kFlowId,
       {0x3131, 0x3838, kDirWord, kPosWord, 0x0066, 0x0023, 6, 0x00a0, 0x0040, 0x1c1c, 0x2121, 0x2525, kParam}, 1,
       1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.passLimit = 4;
    selectImmediates(r, c.side);
    uint32_t idle = r.idle(), second = r.s.pc;
    r.s.op(0x7b).staLong(0x7e0000 | kSecond).jml(kExit);  // TDC
    const Start& o = c.o;
    std::vector<uint16_t> start = {0x0061, (uint16_t)idle, 0x0088, o.d36, o.d38, 0x0062, (uint16_t)second, 0x0088,
                                   o.d5a,  o.d94,          o.d68,  o.d2e, o.d1a, o.d1e, o.d22, o.d1c, o.d20, o.d24,
                                   o.param};
    std::vector<uint16_t> both = start;
    both.insert(both.end(), start.begin(), start.end());
    r.imms(0x86a21f, 0x86a2d7, both);
    r.imms(0x86a2d7, 0x86a32b, {kBaseA, kParam, kBaseB, 0x0077, 0x0099});
    r.cell(kDirWord, 0x0900), r.cell(kPosWord, 0xeeee);  // up and right: both at an edge
    r.cell(0x3662, 0x0101), r.cell(0x3664, 0x0202);    // no confirm bit
    r.cell(0x1a22, 0x0005);                             // obj_child_link_mark
    r.cell(0x3678, c.word3678), r.cell(0x367a, c.word367a);
    r.cell(0x53b0 + kCopy, c.word53b0), r.cell(0x5538 + kCopy, 0x0001);
    for (uint16_t at : {0x3c38, 0x3cf0}) r.cell(at + kCopy, 0x5555);
    r.standIn(0x80f6cf, [&](Asm& a) {  // obj_child_copy_two: logs the base object; the copy
      gm_toLogTag(a, 0xf6cf);
      gm_toLogDp(a, 0x2a, gm::Keep::kA);
      a.ldx(kCopy).op8(0x86, 0x32).op(0x38).op(0x6b);  // STX $32, SEC, RTL
    });
    for (uint32_t at : {0x85c72bu, 0x888798u})  // palette request, animation: A
      r.standIn(at, [&, at](Asm& a) {
        gm_toLogTag(a, (uint16_t)at);
        a.jsl("log").op(0x6b);
      });
    r.standIn(0x8686f6, [](Asm& a) {  // obj_param_masked_b: keeps dp $0A and D; the direction word
      a.op8(0xa5, 0x0a).staLong(0x7e0000 | kPadSeen).op(0x7b).staLong(0x7e0000 | kBlockSeen);  // TDC
      a.op8(0xb2, 0x5a).staDp(0x0a).op8(0xa5, 0x0a).op(0x6b);
    });
    r.defaults();
    MachinePair& m = r.go(c.entryB ? 0x86a27c : 0x86a21f);
    uint16_t block = m.word(0x7e0000 | kBlockSeen);
    ASSERT_NE(block, 0);
    auto dp = [&](uint8_t d) { return m.word(0x7e0000 | (uint16_t)(block + d)); };
    uint16_t base = o.param == kParam ? kBaseA : kBaseB;
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xf6cf, base, 0x848e, 0xc72b, 0x0099, 0x8798, o.d2e}));
    const std::pair<uint8_t, uint16_t> dps[] = {
        {0x36, o.d36}, {0x38, o.d38}, {0x5a, o.d5a}, {0x94, o.d94}, {0x68, o.d68}, {0x2e, o.d2e}, {0x1a, o.d1a},
        {0x1e, o.d1e}, {0x22, o.d22}, {0x1c, o.d1c}, {0x20, o.d20}, {0x24, o.d24}, {0x12, o.param},
        {0x8c, o.param}, {0x2a, kCopy}, {0x84, m.word(0x7e0000 | kSecond)}};
    for (auto& d : dps) EXPECT_EQ(dp(d.first), d.second) << std::hex << (int)d.first;
    EXPECT_NE(m.word(0x7e0000 | kSecond), 0);
    EXPECT_EQ(m.word(0x7e0000 | kPosWord), o.d1a);
    EXPECT_EQ(m.word(0x7e1a22), 0);
    EXPECT_EQ(m.word(0x7e4650 + kCopy), 0x0077);
    EXPECT_EQ(m.word(0x7e3c38 + kCopy), 0);
    EXPECT_EQ(m.word(0x7e3cf0 + kCopy), 0);
    EXPECT_EQ(m.word(0x7e55f0 + kCopy), o.param);
    EXPECT_EQ(m.word(0x7e3da8 + kCopy), o.d1e);
    EXPECT_EQ(m.word(0x7e3f18 + kCopy), o.d22);
    EXPECT_EQ(m.word(0x7e5538 + kCopy), c.flagged ? (kFlag | 1) : 1);
    EXPECT_EQ(m.word(0x7e0000 | kPadSeen), c.side == kFlowId ? 0x0101 : 0x0202);
  }
}
