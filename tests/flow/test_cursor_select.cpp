// The selection cursor process from its poll: the direction tests with the edge lists,
// the step through the direction tables with the special position's test and skip, the
// move sound by side, the position word, the cursor object's move and the repeat delay.
// Translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint16_t kDirWord = 0x3410, kPosWord = 0x3412;
constexpr uint16_t kObj = 0x0004;
constexpr uint32_t kEdges = 0x86a677;                // setup_select_edge_table
constexpr uint32_t kTableUp = 0x86a6d0, kTableRight = 0x86a6f0, kTableLeft = 0x86a710;  // unlisted bytes
constexpr uint16_t kSpecial = 0x0020;
constexpr uint16_t kUpY = 0xfff0, kRightX = 0x0010;

void selectImmediates(FlowRun& r) {
  std::vector<uint8_t>& im = r.image;
  km_imm(im, 0x86a360, kFlowId);  // the pad word's side
  km_imm(im, 0x86a36c, 0x0080);   // the confirm mask
  km_imm(im, 0x86a37e, 0x000a);   // the repeat delay
  // up: list 0, table up, steps (0, -16); down: list 2; left: list 2; right: list 4.
  km_imm(im, 0x86a38e, 0x0000);
  km_imm(im, 0x86a397, (uint16_t)kTableUp), km_imm(im, 0x86a39a, 0x0000), km_imm(im, 0x86a39d, kUpY);
  km_imm(im, 0x86a3aa, 0x0002);
  km_imm(im, 0x86a3b3, (uint16_t)kTableUp), km_imm(im, 0x86a3b6, 0x0000), km_imm(im, 0x86a3b9, 0x0010);
  km_imm(im, 0x86a3c6, 0x0002);
  km_imm(im, 0x86a3cf, (uint16_t)kTableLeft), km_imm(im, 0x86a3d2, 0xfff0), km_imm(im, 0x86a3d5, 0x0000);
  km_imm(im, 0x86a3e5, 0x0004);
  km_imm(im, 0x86a3ee, (uint16_t)kTableRight), km_imm(im, 0x86a3f1, kRightX), km_imm(im, 0x86a3f4, 0x0000);
  km_imm(im, 0x86a661, 0x0002);  // each edge list: two entries
  km_imm(im, 0x86a669, 0x00ff);
  km_imm(im, 0x86a72c, 0x0086);  // the direction tables' bank
  km_imm(im, 0x86a735, 0x00ff);
  km_imm(im, 0x86a73a, kSpecial);
  km_imm(im, 0x86a745, 0x0001);  // $1C57 that opens the special position
  km_imm(im, 0x86a74f, 0x0009);  // a selection index that closes it
  km_imm(im, 0x86a75e, (uint16_t)kTableUp);  // the direction operands of the skip
  km_imm(im, 0x86a763, 0x1111), km_imm(im, 0x86a768, (uint16_t)kTableRight), km_imm(im, 0x86a76d, 0x2222);
  km_imm(im, 0x86a776, 0x0021), km_imm(im, 0x86a780, 0x0022);  // the replacement positions
  km_imm(im, 0x86a78a, 0x0023), km_imm(im, 0x86a794, 0x0024);
  km_imm(im, 0x86a79c, 0x0011), km_imm(im, 0x86a79f, 0x0012);  // move sounds by side
  km_imm(im, 0x86a6ba, kFlowId);
  uint32_t idle = r.idle();
  km_imm(im, 0x86a7be, 0x0070), km_imm(im, 0x86a7c3, (uint16_t)idle), km_imm(im, 0x86a7c8, 0x0088);
  km_imm(im, 0x86a7cf, kFlowId);
  km_imm(im, 0x86a32d, kFlowId);
  km_imm(im, 0x86a34c, 0x0001);  // the loop's sleep
  // The edge lists (a byte per entry): up {5, 6}, down and left {0x30, 0x31}, right {8, 6}.
  const uint8_t edges[] = {5, 6, 0x30, 0x31, 8, 6, 0, 0};
  for (int k = 0; k < 8; k++) r.romWord(kEdges + k, edges[k]);
  // The direction tables: the next position by the current one (a byte each).
  for (int k = 0; k < 16; k++) r.romWord(kTableUp + k, 0), r.romWord(kTableRight + k, 0), r.romWord(kTableLeft + k, 0);
  r.romWord(kTableUp + 3, 7);
  r.romWord(kTableUp + 4, kSpecial);
  r.romWord(kTableRight + 5, 9);
  r.romWord(kTableLeft + 6, kSpecial);
}

}  // namespace

TEST(SelectCursor, DirectionTestsStepThroughTheTablesAndSkipTheClosedSpecialPosition) {
  struct Case {
    const char* what;
    uint16_t dirs, pos, word1c57;
    uint16_t newPos, dx, dy;
    bool sound;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    r.passLimit = 8;
    selectImmediates(r);
    r.cell(kDirWord, c.dirs), r.cell(kPosWord, c.pos);
    r.cell(0x3662, 0x0000);  // no confirm
    r.cell(0x1c57, c.word1c57), r.cell(0xf5a6, 0x0000), r.cell(0x3a50, 0), r.cell(0x3a52, 0);
    r.cell(0x3678, 0), r.cell(0x367a, 0);
    r.cell(0x3da8 + kObj, 0x0100), r.cell(0x3f18 + kObj, 0x0080);
    r.stub(0x8686f6, [](Asm& a) {  // obj_param_masked_b: the direction word, Z when zero
      a.op8(0xb2, 0x5a).staDp(0x0a).op8(0xa5, 0x0a).op(0x6b);  // LDA ($5A), STA $0A, LDA $0A
    });
    r.stub(0x86fd3d, [&](Asm& a) {  // snd_request_obj_gated: the sound number
      r.logTag(a, 0xfd3d);
      a.jsl(r.logSub).op(0x6b);
    });
    uint32_t body = r.s.pc;  // the cursor process from its poll
    r.s.lda(kObj).staDp(0x2a).lda(kDirWord).staDp(0x5a).lda(kPosWord).staDp(0x94);
    r.s.op8(0x64, 0x32);  // STZ $32: no delay running
    r.s.jml(0x86a353);
    r.defaults();
    KernelPair& m = r.go(body);
    EXPECT_EQ(m.word(0x7e0000 | kPosWord), c.newPos);
    EXPECT_EQ(m.word(0x7e3da8 + kObj), (uint16_t)(0x0100 + c.dx));
    EXPECT_EQ(m.word(0x7e3f18 + kObj), (uint16_t)(0x0080 + c.dy));
    std::vector<uint16_t> log = r.log();
    std::vector<uint16_t> sound;
    if (c.sound) sound = {0xfd3d, 0x0011};  // the equal side's sound, once: the delay holds
    EXPECT_EQ(log, sound);
    // The delay: set on every handled direction word and counted down once per poll.
    if (c.dirs) {
      EXPECT_LT(m.word(0x7e0000 | (0x0100 + 0x32)), 0x000a);
    }
  }
}
