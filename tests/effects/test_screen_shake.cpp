// The screen-shake request and its process: the argument word split into moves and
// amplitude, the caller's dp $32 and dp $36 given back, one shake at a time, the camera's
// vertical word moved by -a, +a, ... one move every 3 frames, and the process's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tests/launches/launch_run.h"

using namespace lr;

namespace {

constexpr uint32_t kRequest = 0x80b31b;
using gm::kFind;
constexpr uint16_t kCamY = 0x36a1, kShakeBlock = 0x0200;
// P's two words for the hardware stack's change across a request, in the tests' buffers.
constexpr uint16_t kStack = 0x6800;

void shakeImmediates(LaunchRun& r) {
  r.imms(0x80b31b, 0x80b366, {0x00ff, 0x00ff, 0x0103, 0xb346, 0x0080, 3, 0});
  r.imm(0x85c6f0, 0xffff);  // proc_kill_id: the whole id
}

// A shake request from P with its dp $32/$36 (and dp $12/$16) preset; logs 'R', A, X,
// dp $32, $36, $0E, $26, $28, $12, $16 and the hardware stack's change.
void request(Asm& p, uint16_t arg) {
  p.lda(0x3232).staDp(0x32).lda(0x3636).staDp(0x36).lda(0x1212).staDp(0x12).lda(0x1616).staDp(0x16);
  p.op(0x3b).staAbs(kStack);  // TSC
  p.lda(arg).ldx(0x5555).ldy(0x6666).jsl(kRequest);
  p.staAbs(kStack + 2).op(0x3b).op(0x38).op16(0xed, kStack).staAbs(kStack).ldaAbs(kStack + 2);  // TSC, SEC, SBC
  LaunchRun::logItems(p, 'R', {kA, kX, 0x32, 0x36, 0x0e, 0x26, 0x28, 0x12, 0x16, word(kStack)});
}

// The log of request(): 'R', A, X (the shake's block, 0: none made), dp $32, $36, $0E, $26,
// $28, $12, $16 and no change of the hardware stack.
std::vector<uint16_t> requestLog(uint16_t block) {
  return {'R', 0x3636, block, 0x3232, 0x3636, 0x0103, 0xb345, 0x0080, 0x1212, 0x1616, 0};
}

// n frames: sleep 1, then log the camera word and whether a shake process (id $0103) runs.
void watchFrames(Asm& p, uint16_t n) {
  static int k = 0;
  std::string top = "watch" + std::to_string(k++);
  p.lda(n).staDp(0x90);
  p.label(top).lda(1).jsl(b80::kSleep);
  p.ldaAbs(kCamY), gm_logA(p);
  p.lda(0x0103).ldx(0xffff).jsl(kFind).op(0x8a), gm_logA(p);  // TXA
  p.op8(0xc6, 0x90).branch(0xd0, top);                           // DEC $90, BNE
}

// The camera word seen at P's turn k frames after a request made at P's turn: the moves
// -a, +a, ... of the shake, one at the request and one every 3 frames after, n in all.
uint16_t camAfter(uint16_t start, uint16_t n, uint16_t a, int k) {
  int done = std::min<int>(n, (k - 1) / 3 + 1);
  return (uint16_t)(start - (done % 2 ? a : 0));
}

}  // namespace

// Even and odd move counts, a zero amplitude and the widest amplitude: the moves, their
// interval, the end after 3n frames, the registers and words the caller gets back.
TEST(ScreenShake, MovesTheCameraWordAndEndsAfterItsMoves) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t arg;
  } cases[] = {{0x0606}, {0x0303}, {0x0005}, {0xff02}, {0x0201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.arg);
    uint16_t n = c.arg & 0xff, amp = c.arg >> 8;
    LaunchRun r({{0x80b31b, 0x80b365}});
    shakeImmediates(r);
    r.set(kCamY, 0x0100);
    Asm& p = r.s;
    p.label("P");
    request(p, c.arg);
    uint16_t frames = (uint16_t)(3 * n + 2);
    watchFrames(p, frames);
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> want = requestLog(kShakeBlock);
    for (int k = 1; k <= frames; k++) {
      want.push_back(camAfter(0x0100, n, amp, k));
      want.push_back(k <= 3 * n ? kShakeBlock : 0);
    }
    EXPECT_EQ(m.log(), want);
    EXPECT_EQ(m.word(0x7e0000 | (kShakeBlock + 0x32)), 0);  // counted down to 0
  }
}

// A request while a shake runs replaces it where it stands; with no free block and no
// shake running the request makes nothing and still gives the caller its words back.
TEST(ScreenShake, ReplacesARunningShakeAndNeedsAFreeBlock) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  // P's requests in order, each followed by frames that log the camera word and the shake's
  // block (0: none runs).
  struct Step {
    uint16_t arg, block;            // the request and the block in its log
    std::vector<uint16_t> watched;  // camera word, shake block; frame by frame
  };
  struct Case {
    const char* what;
    uint32_t last;  // the end of the code that must run translated
    bool noFreeBlock;
    std::vector<Step> steps;
  } cases[] = {
      {"replaced after its first move", 0x80b365, false,
       {{0x0404, kShakeBlock, {0x00fc, kShakeBlock}},  // -4
        // The new shake from $00FC: -2 at once, +2 three frames later, then ends.
        {0x0202, kShakeBlock,
         {0x00fa, kShakeBlock, 0x00fa, kShakeBlock, 0x00fa, kShakeBlock, 0x00fc, kShakeBlock, 0x00fc, kShakeBlock,
          0x00fc, kShakeBlock, 0x00fc, 0, 0x00fc, 0}}}},
      {"no free block", 0x80b345, true, {{0x0606, 0, {0x0100, 0, 0x0100, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x80b31b, c.last}});
    shakeImmediates(r);
    r.set(kCamY, 0x0100);
    if (c.noFreeBlock) r.set(b80::kFreeList, 0);
    Asm& p = r.s;
    p.label("P");
    std::vector<uint16_t> want;
    for (const Step& st : c.steps) {
      request(p, st.arg);
      watchFrames(p, (uint16_t)(st.watched.size() / 2));
      std::vector<uint16_t> head = requestLog(st.block);
      want.insert(want.end(), head.begin(), head.end());
      want.insert(want.end(), st.watched.begin(), st.watched.end());
    }
    gm_done(p);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), want);
  }
}
