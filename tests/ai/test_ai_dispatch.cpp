// The decision code of bank $81 on the whole machine, translated against interpreted: the
// table jumps by entry number and by random index, the carry tests on the objects and the
// partner process, and the jumps through the data that follows a JSR.
#include "ai_run.h"

using namespace ai;

namespace {

const Ranges kDispatchPages = {{0x81ac00, 0x81bfff}};  // the decision and dispatch pages

constexpr uint32_t kTableJump = 0x81bd7b, kRandomJump = 0x81beba, kTypeTest = 0x81bc5f, kWordTest = 0x81bcaf,
                   kWordMasked = 0x81bcc6, kMovingToward = 0x81bce6, kBoxTest = 0x81bcff, kNearest = 0x81bc09,
                   kByFacing = 0x81bc1a, kByFacingB = 0x81bc28, kBelow = 0x81bd6c, kBelowOther = 0x81bd3f,
                   kOnGroundStub = 0x81bcab;

}  // namespace

// ai_table_jump: A = entry number, ASL and TAX, JMP through $BD80 (16-bit doubling, so
// $8000 and above wrap); ai_random_table_jump: rng_next AND the mask, doubled, through $BEE6.
TEST(AiDispatch, TableJumpsByEntryNumberAndByRandomIndex) {
  AiRun r;
  std::vector<uint32_t> landings;
  for (int k = 0; k < 8; k++) {
    landings.push_back(r.s.pc);
    r.landing("L" + std::to_string(k), (uint16_t)(0x100 + k));
  }
  for (int k = 0; k < 8; k++) {
    r.romWord(0x81bd80 + 2 * k, (uint16_t)landings[k]);
    r.romWord(0x81bee6 + 2 * k, (uint16_t)landings[7 - k]);
  }
  gm_imm(r.image, 0x81bebe, 0x0007);  // the random index's mask
  const struct {
    bool random;
    uint16_t value;  // the entry number in A, or rng_next's word
    int landing;
    uint16_t x;
    bool carry;
  } cases[] = {
      {false, 0x0000, 0, 0x0000, false}, {false, 0x0001, 1, 0x0002, false}, {false, 0x0006, 6, 0x000c, false},
      {false, 0x8003, 3, 0x0006, true},  // bit 15 is shifted out into the carry
      {true, 0x0000, 7, 0x0000, false},  {true, 0x0005, 2, 0x000a, false},  {true, 0xfffe, 1, 0x000c, false},
      {true, 0x1239, 6, 0x0002, false},
  };
  for (auto& c : cases) {
    if (c.random) {
      r.set(kRandom, c.value);
      r.jumpCase(kRandomJump);
    } else {
      r.jumpCase(kTableJump, c.value);
    }
  }
  MachinePair& m = r.go();
  m.expectTranslated(kDispatchPages);
  std::vector<uint16_t> want;
  for (auto& c : cases) want.push_back((uint16_t)(0x100 + c.landing));
  EXPECT_EQ(m.log(), want);
  for (int k = 0; k < (int)(sizeof cases / sizeof cases[0]); k++) {
    SCOPED_TRACE(k);
    Record rc = r.rec(k);
    EXPECT_EQ(rc.x, cases[k].x);
    EXPECT_EQ(rc.a, cases[k].x);  // A is doubled in place
    EXPECT_EQ(r.carry(k), cases[k].carry);
    EXPECT_EQ(rc.d, kBlock);
  }
}

// The carry tests of page $81:BC00 over the states of the objects and the partner: each
// case sets the words, calls the test by JSL and keeps the registers and flags after it.
TEST(AiDispatch, CarryTestsOverObjectAndPartnerStates) {
  AiRun r;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x81bc64, 0x0011}, {0x81bc69, 0x0022},                       // obj_other_type_test's two types
      {0x81bcb3, 0x0503},                                           // proc_partner_word_test's value
      {0x81bcca, 0xff00}, {0x81bccd, 0x0100}, {0x81bcd2, 0x0200},   // the masked test: mask and groups
      {0x81bd70, 0x0090},                                           // cam_facing_distance_below's limit
  };
  for (auto& m : imms) gm_imm(r.image, m.adr, m.v);
  constexpr uint16_t kType2 = 0x52c8 + kOther, kWord = kPartner + 0x78, kBox = kPartner + 0xa4,
                     kSpeed2 = 0x3c38 + kOther, kFacing = 0x5480 + kObj, kFacing2 = 0x5480 + kOther;
  struct Set {
    uint16_t adr, v;
  };
  struct Want {
    uint16_t adr, v;  // a word after the call (dp words at kBlock + dp)
  };
  const struct Case {
    const char* what;
    uint32_t routine;
    std::vector<Set> set;
    int carry;  // -1: not checked
    int a;      // -1: not checked
    std::vector<Want> after;
  } cases[] = {
      {"type: the first value", kTypeTest, {{kType2, 0x0011}}, 1, 0x0011, {}},
      {"type: the second value", kTypeTest, {{kType2, 0x0022}}, 1, 0x0022, {}},
      {"type: neither", kTypeTest, {{kType2, 0x0033}}, 0, 0x0033, {}},
      {"partner word equal", kWordTest, {{kWord, 0x0503}}, 1, 0x0503, {{kBlock + 0x0e, 0x0503}}},
      {"partner word other", kWordTest, {{kWord, 0x0502}}, 0, 0x0502, {}},
      {"masked: group 1", kWordMasked, {{kWord, 0x0105}}, 1, 0x0100, {{kBlock + 0x0e, 0x0105}}},
      {"masked: group 2", kWordMasked, {{kWord, 0x02ff}}, 1, 0x0200, {}},
      {"masked: group 3", kWordMasked, {{kWord, 0x0301}}, 0, 0x0300, {}},
      {"standing still", kMovingToward, {{kSpeed2, 0x0000}, {kCompare, 1}}, 0, 0x0000, {}},
      {"left, from the right", kMovingToward, {{kSpeed2, 0xfff0}, {kCompare, 1}}, 1, -1, {}},
      {"left, from the left", kMovingToward, {{kSpeed2, 0xfff0}, {kCompare, 0}}, 0, -1, {}},
      {"right, from the right", kMovingToward, {{kSpeed2, 0x0010}, {kCompare, 1}}, 0, -1, {}},
      {"right, from the left", kMovingToward, {{kSpeed2, 0x0010}, {kCompare, 0}}, 1, -1, {}},
      {"$8000 is negative", kMovingToward, {{kSpeed2, 0x8000}, {kCompare, 1}}, 1, -1, {}},
      {"box: hit", kBoxTest, {{kBox, 0x0007}, {kHit, 1}}, 1, kObj,
       {{kSeen, kOther}, {kSeen + 2, kObj}, {kSeen + 4, 0x0007}, {kBlock + 0x2a, kObj}, {kBlock + 0x62, kOther}}},
      {"box: miss", kBoxTest, {{kBox, 0x0009}, {kHit, 0}}, 0, kObj,
       {{kSeen + 4, 0x0009}, {kBlock + 0x2a, kObj}, {kBlock + 0x62, kOther}}},
      {"nearest: the first", kNearest, {{kDist1, 0x0010}, {kDist2, 0x0020}}, 1, 0x0010, {{kBlock + 0x1e, 0x0010}}},
      {"nearest: the second", kNearest, {{kDist1, 0x0020}, {kDist2, 0x0010}}, 0, 0x0010,
       {{kBlock + 0x1e, 0x0010}, {kBlock + 0x22, 0x0010}}},
      {"nearest: equal", kNearest, {{kDist1, 0x0015}, {kDist2, 0x0015}}, 1, 0x0015, {}},
      {"by facing, bit 14 set", kByFacing, {{kFacing, 0x4000}, {kDist1, 0x0030}, {kDist2, 0x0040}}, -1, 0x0030,
       {{kBlock + 0x1e, 0x0030}, {kBlock + 0x22, 0x0030}}},
      {"by facing, bit 14 clear", kByFacing, {{kFacing, 0xbfff}, {kDist1, 0x0030}, {kDist2, 0x0040}}, -1, 0x0040,
       {{kBlock + 0x1e, 0x0040}, {kBlock + 0x22, 0x0030}}},
      {"by facing b, bit 14 set", kByFacingB, {{kFacing, 0x4000}, {kDist1, 0x0030}, {kDist2, 0x0040}}, -1, 0x0040,
       {{kBlock + 0x1e, 0x0040}, {kBlock + 0x22, 0x0040}}},
      {"by facing b, bit 14 clear", kByFacingB, {{kFacing, 0x0000}, {kDist1, 0x0030}, {kDist2, 0x0040}}, -1, 0x0030,
       {{kBlock + 0x1e, 0x0030}, {kBlock + 0x22, 0x0040}}},
      {"below the limit", kBelow, {{kFacing, 0x0000}, {kDist1, 0x008f}}, 1, 0x008f, {}},
      {"at the limit", kBelow, {{kDist1, 0x0090}}, 0, 0x0090, {}},
      {"above the limit", kBelow, {{kDist1, 0x0100}}, 0, 0x0100, {}},
      {"other: its bit 14 picks the second distance", kBelowOther,
       {{kFacing2, 0x4000}, {kDist1, 0x0200}, {kDist2, 0x0050}}, 1, kObj, {{kBlock + 0x2a, kObj}}},
      {"other: its bit 14 clear picks the first", kBelowOther, {{kFacing2, 0x0000}}, 0, kObj,
       {{kBlock + 0x2a, kObj}, {kBlock + 0x1e, 0x0200}}},
      {"other off the ground", kOnGroundStub, {{kGround, 1}}, 1, -1, {}},
      {"other on the ground", kOnGroundStub, {{kGround, 0}}, 0, -1, {}},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  // Each case's words after the call are copied next to its record.
  for (int c = 0; c < n; c++) {
    for (auto& w : cases[c].set) r.set(w.adr, w.v);
    r.callCase(cases[c].routine);
    for (size_t k = 0; k < cases[c].after.size(); k++)
      r.a.ldaAbs(cases[c].after[k].adr).staAbs((uint16_t)(r.recordAdr(c) + 24 + 2 * k));
  }
  ASSERT_LE(r.cases, 32);
  MachinePair& m = r.go();
  m.expectTranslated(kDispatchPages);
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    Record rc = r.rec(c);
    if (k.carry >= 0) {
      EXPECT_EQ(rc.p & 1, k.carry);
    }
    if (k.a >= 0) {
      EXPECT_EQ(rc.a, k.a);
    }
    EXPECT_EQ(rc.d, kBlock);
    for (size_t w = 0; w < k.after.size(); w++)
      EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(r.recordAdr(c) + 24 + 2 * w)), k.after[w].v) << std::hex << k.after[w].adr;
  }
  // Registers the tests leave: X = the second object after the type test and the standing
  // moving test; X = the partner block after the word tests; X = the object and Y = the
  // second distance after the facing distances.
  EXPECT_EQ(r.rec(0).x, kOther);
  EXPECT_EQ(r.rec(8).x, kOther);
  EXPECT_EQ(r.rec(3).x, kPartner);
  EXPECT_EQ(r.rec(19).x, kObj);
  EXPECT_EQ(r.rec(19).y, 0x0040);
  EXPECT_EQ(r.rec(22).x, kObj);
}

// The jumps through the data after a JSR: a random pick from a word list (with the return
// point it pushes on the process stack), the chance jump over a chance word and a target,
// and the jump by object type through a table.
TEST(AiDispatch, JumpsThroughTheDataAfterTheJsr) {
  AiRun r;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x81b805, 0x0081}, {0x81b81f, 0xba4b}, {0x81b822, 0x0082},  // the list's bank, the return point
      {0x81b844, 0x0081}, {0x81b855, 0x0002}, {0x81b86c, 0x0004},  // the data's bank, target and size
      {0x81b7e4, 0x0081},                                           // the table's bank
  };
  for (auto& m : imms) gm_imm(r.image, m.adr, m.v);
  Asm& l = r.s;
  // Landings first (their addresses go into the lists), then the callers.
  std::vector<uint16_t> at;
  for (int k = 0; k < 6; k++) {
    at.push_back((uint16_t)l.pc);
    r.landing("P" + std::to_string(k), (uint16_t)(0x200 + k));
  }
  uint32_t pick3 = l.pc;
  l.op16(0x20, 0xb805).b({3, 0, (uint8_t)at[0], (uint8_t)(at[0] >> 8), (uint8_t)at[1], (uint8_t)(at[1] >> 8),
                          (uint8_t)at[1], (uint8_t)(at[1] >> 8)});
  uint32_t pick1 = l.pc;
  l.op16(0x20, 0xb805).b({1, 0, (uint8_t)at[2], (uint8_t)(at[2] >> 8)});
  uint32_t chance = l.pc;
  l.op16(0x20, 0xb844).b({0xc8, 0x00, (uint8_t)at[3], (uint8_t)(at[3] >> 8)});
  r.landing("past", 0x2ff);  // right after the data
  uint32_t byType = l.pc;
  l.op16(0x20, 0xb7e4);
  for (int t = 0; t < 3; t++) l.b({(uint8_t)at[3 + t], (uint8_t)(at[3 + t] >> 8)});
  constexpr uint16_t kStack = kBlock + 0xf0, kType = 0x52c8 + kObj;
  // The picks push three bytes below the block's stack top (dp $3A); the driver clears them
  // and the byte at the top before each case and reads them back as two words.
  r.claim(0x7e0000 | (kStack - 3), 4, "the process stack's top bytes (block $0200, dp $3A)", gm::Use::kGame);
  struct Case {
    uint32_t caller;
    std::vector<std::pair<uint16_t, uint16_t>> set;
    uint16_t tag;
  };
  const Case cases[] = {
      {pick3, {{kBelowRand, 1}}, 0x200}, {pick3, {{kBelowRand, 2}}, 0x201}, {pick3, {{kBelowRand, 3}}, 0x201},
      {pick1, {{kBelowRand, 1}}, 0x202},
      {chance, {{kChance, 1}}, 0x203},  // the chance came up: the target
      {chance, {{kChance, 0}}, 0x2ff},  // it did not: right after the data
      {byType, {{kType, 0}}, 0x203},     {byType, {{kType, 2}}, 0x205},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  for (int c = 0; c < n; c++) {
    r.set(kBlock + 0x3a, kStack);
    for (auto& w : cases[c].set) r.set(w.first, w.second);
    r.jumpCase(cases[c].caller);
    // The vector, the pointer words and the three bytes below the old stack top.
    const uint16_t out[] = {0x1a00, 0x1a02, kBlock + 0x0e, kBlock + 0x10, kBlock + 0x0a, kBlock + 0x0c,
                            kStack - 3, kStack - 1, kSeen + 6};
    for (int k = 0; k < 9; k++) r.a.ldaAbs(out[k]).staAbs((uint16_t)(r.recordAdr(c) + 24 + 2 * k));
    r.set(kStack - 3, 0), r.set(kStack - 1, 0);
  }
  MachinePair& m = r.go();
  m.expectTranslated(kDispatchPages);
  std::vector<uint16_t> want;
  for (auto& c : cases) want.push_back(c.tag);
  EXPECT_EQ(m.log(), want);
  auto out = [&](int c, int k) { return m.word(0x7e0000 | (uint16_t)(r.recordAdr(c) + 24 + 2 * k)); };
  auto target = [&](uint16_t tagv) { return tagv == 0x2ff ? (uint16_t)(at[3] + 0x26 + 4) : at[tagv - 0x200]; };
  for (int c = 0; c < n; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(out(c, 0), c == 5 ? (uint16_t)(chance + 7) : target(cases[c].tag));  // the jump's address
    EXPECT_EQ(out(c, 1) & 0xff, 0x81);                                              // and bank
  }
  for (int c = 0; c < 4; c++) {  // the picks: pointer at the entry, the return point pushed
    SCOPED_TRACE(c);
    EXPECT_EQ(out(c, 2), target(cases[c].tag));
    EXPECT_EQ(out(c, 3), 0x0081);
    EXPECT_EQ(r.rec(c).dp3a, kStack - 3);
    EXPECT_EQ(out(c, 6), 0xba4a);         // W1 - 1
    EXPECT_EQ(out(c, 7) & 0xff, 0x82);    // the low byte of W2
  }
  for (int c = 4; c < 6; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(r.rec(c).dp3a, kStack);     // the chance jump pushes nothing
    EXPECT_EQ(out(c, 8), 0x00c8);         // the chance word went to rng_chance
  }
  for (int c = 6; c < 8; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(out(c, 4), target(cases[c].tag));  // dp $0A: the type's word
    EXPECT_EQ(out(c, 5), 0x0081);
  }
}
