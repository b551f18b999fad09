// The common object reset of bank $82 in a kernel process, through its three entries: the
// chain of object services in its order (the ground step only from the two grounded
// entries), dp $78 from A only through obj_reset_grounded_a, the flag bits ORed into dp $7C
// after the type-flag update, and the return through obj_set_player_word with its A and X.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kKeepY = 0x82d1a9, kGroundedA = 0x82d1af, kGrounded = 0x82d1b1;
constexpr uint16_t kFlagBits = 0x0120, kPlayerWord = 0x0d0d;

struct Case {
  const char* what;
  uint32_t entry;
  uint16_t a, obj, d78, d7a, d7c, d7e;
};

}  // namespace

TEST(ObjectResets, EachEntryRunsTheChainInOrderAndSetsTheFlagWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"grounded", kGrounded, 0x4444, 0x0004, 0x1234, 0x00a0, 0x0000, 0xffff},
      {"grounded with A to dp $78", kGroundedA, 0x8001, 0x0004, 0x1234, 0x00a0, 0x0020, 0x0000},
      {"keeping y", kKeepY, 0x4444, 0x0000, 0x1234, 0x00a0, 0x8001, 0x0f0f},
      {"grounded, flags already set", kGrounded, 0x0000, 0x00b8, 0x5678, 0x0070, 0x0120, 0xfedc},
      {"grounded with A, player 1's object", kGroundedA, 0x0000, 0x0000, 0x5678, 0x0070, 0x4000, 0x0120},
      {"keeping y, the flag bits partly set", kKeepY, 0x1111, 0x00b8, 0x5678, 0x0070, 0x0100, 0x0000},
  };
  LaunchRun r({{0x82d1a9, 0x82d1d3}});
  r.imm(0x82d1cb, kFlagBits);
  r.rtl(0x868642, 'H', {0x78});  // obj_halt
  r.rtl(0x85c34f, 'G');          // obj_set_y_ground
  r.rtl(0x85c2bc, 'F');          // obj_face_other
  r.rtl(0x85be50, 'C');          // obj_flags_set_c
  r.rtl(0x868cb3, 'R');          // obj_set_priority_pair
  r.rtl(0x889874, 'U', {0x7c});  // obj_update_type_flags
  LaunchRun::logItems(r.at(0x868c9c), 'W', {0x7c});  // obj_set_player_word
  r.s.lda(kPlayerWord).op8(0xa6, 0x2a).op(0x6b);      // LDA #, LDX dp $2A, RTL
  Asm& p = r.s;
  p.label("P");
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    p.lda(c.obj).staDp(0x2a).lda(kOther).staDp(0x62);
    p.lda(c.d78).staDp(0x78).lda(c.d7a).staDp(0x7a).lda(c.d7c).staDp(0x7c).lda(c.d7e).staDp(0x7e);
    p.lda(c.a).ldx(0x6666).ldy(0x5555).jsl(c.entry);
    LaunchRun::logItems(p, 'E', {kA, kX, 0x78, 0x7a, 0x7c, 0x7e});
    // The model.
    const uint16_t d78 = c.entry == kGroundedA ? c.a : c.d78, d7c = c.d7c | kFlagBits;
    want.insert(want.end(), {'H', d78});
    if (c.entry != kKeepY) want.push_back('G');
    want.insert(want.end(), {'F', 'C', 'R', 'U', c.d7c, 'W', d7c});
    want.insert(want.end(), {'E', kPlayerWord, c.obj, d78, c.d7a, d7c, c.d7e});
  }
  gm_done(p);
  EXPECT_EQ(r.go().log(), want);
}
