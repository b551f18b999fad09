// The condition tests of the decision trees (pages $81:E400, $E800, $EC00) over the two
// fighters' player words, the distance and footing, the camera limit and the partner's
// action code, and the two chances: each case sets the words, calls the test by JSL in
// process P and keeps the registers, flags and the words it changes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

constexpr uint32_t kChanceByValue = 0x81e611, kValueLow = 0x81e666, kValuePartner = 0x81e68b,
                   kValueWord = 0x81e695, kNotBelow = 0x81e6a9, kFixedChance = 0x81e8a5, kMidGrounded = 0x81ebf8,
                   kLimitAction = 0x81ec0f, kTableWord = 0x81ec1f;
constexpr uint16_t kSlots = (uint16_t)gm::kTestBuffers.lo;  // per case: its record, then the words after it
constexpr uint16_t kMark = 0x5a5a;   // the partner's dp $0A and dp $1E before each case
constexpr int kNear = 0;             // cell: the carry of ai_other_near_limit
// Words kept after each case's record: dp $1E, dp $0C, rng_index, the partner's dp $0A, $1E.
constexpr uint16_t kAfter[] = {0x0100 + 0x1e, 0x0100 + 0x0c, kRngIndex, kPartner + 0x0a, kPartner + 0x1e};

struct Case {
  const char* what;
  uint32_t routine;
  uint16_t me = kMe, opp = kOpp;  // dp $2A, dp $62; the partner's are opp and me
  uint16_t p1 = kOpp;             // player_fighter_object
  uint16_t vit1 = 0x0060, vit2 = 0x0060, val1 = 0x0001, val2 = 0x0001;
  uint16_t d = 0x00a0, oppSpeedY = 0, oppY = kGround;
  bool near = false;
  uint16_t code = 0x0503;         // the partner's action code
  uint8_t draw = 0;               // the table byte of a chance's draw
  uint16_t matchWord = 0;         // $3A94
};

// The model of the tests, from their steps.
struct Model {
  const Case& c;
  uint16_t vit(uint16_t off) const { return off == 0 ? c.vit1 : c.vit2; }
  bool notBelow(uint16_t me, uint16_t opp) const { return vit(me) >= vit(opp); }
  // The two value-word steps with the flags as the services leave them: the first passes
  // when dp $2A is not player 1's fighter and $38A4 is nonzero, the second when dp $62 is.
  bool valueWord(uint16_t me, uint16_t opp) const {
    bool z1 = me == c.p1 || c.val2 == 0;
    bool z2 = opp == c.p1 || c.val2 == 0;
    return !z1 && z2 && notBelow(me, opp);
  }
  bool valueLow(uint16_t me, uint16_t opp) const { return valueWord(me, opp) && vit(opp) < 0x0053; }
  bool partner() const { return valueWord(c.opp, c.me); }
  uint16_t valueChance() const {
    return valueLow(c.me, c.opp) ? 750 : valueWord(c.me, c.opp) ? 400 : partner() ? 75 : 150;
  }
  bool draw(uint16_t chance) const { return ((c.draw * 250) >> 8) < chance / 4; }
};

}  // namespace

TEST(AiConditionTests, WordsDistanceFootingLimitAndChances) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {.what = "not below: equal", .routine = kNotBelow, .vit1 = 0x0050, .vit2 = 0x0050},
      {.what = "not below: below", .routine = kNotBelow, .vit1 = 0x0050, .vit2 = 0x004f},
      {.what = "not below: unsigned", .routine = kNotBelow, .vit1 = 0x7fff, .vit2 = 0x8000},
      {.what = "not below: player 1's process", .routine = kNotBelow, .me = kOpp, .opp = kMe, .vit1 = 0x0040,
       .vit2 = 0x0041},
      {.what = "value word: holds ($36E0 zero)", .routine = kValueWord, .val1 = 0},
      {.what = "value word: $38A4 zero", .routine = kValueWord, .val2 = 0},
      {.what = "value word: vitality below", .routine = kValueWord, .vit1 = 0x0061},
      {.what = "value word: player 1's process", .routine = kValueWord, .me = kOpp, .opp = kMe},
      {.what = "value word: dp $2A and dp $62 both player 1's", .routine = kValueWord, .me = kOpp, .opp = kOpp},
      {.what = "value word: dp $62 not player 1's", .routine = kValueWord, .opp = 0x0004, .vit2 = 0x0070},
      {.what = "value word: dp $62 not player 1's, $38A4 zero", .routine = kValueWord, .opp = 0x0004, .val2 = 0},
      {.what = "low: $52", .routine = kValueLow, .vit1 = 0x0052},
      {.what = "low: $53", .routine = kValueLow, .vit1 = 0x0053, .vit2 = 0x0090},
      {.what = "low: below", .routine = kValueLow, .vit1 = 0x0040, .vit2 = 0x0030},
      {.what = "low: $38A4 zero", .routine = kValueLow, .vit1 = 0x0020, .val2 = 0},
      {.what = "low: player 1's process", .routine = kValueLow, .me = kOpp, .opp = kMe, .vit1 = 0x0020},
      {.what = "partner: player 1's process", .routine = kValuePartner, .me = kOpp, .opp = kMe},
      {.what = "partner: $38A4 zero", .routine = kValuePartner, .me = kOpp, .opp = kMe, .val2 = 0},
      {.what = "partner: player 2's process", .routine = kValuePartner},
      {.what = "chance 750 passes", .routine = kChanceByValue, .vit1 = 0x0040, .draw = yes(750)},
      {.what = "chance 750 fails", .routine = kChanceByValue, .vit1 = 0x0040, .draw = no(750)},
      {.what = "chance 400 passes", .routine = kChanceByValue, .vit1 = 0x0053, .draw = yes(400)},
      {.what = "chance 400 fails", .routine = kChanceByValue, .vit1 = 0x0053, .draw = no(400)},
      {.what = "chance 75 passes", .routine = kChanceByValue, .me = kOpp, .opp = kMe, .draw = yes(75)},
      {.what = "chance 75 fails", .routine = kChanceByValue, .me = kOpp, .opp = kMe, .draw = no(75)},
      // $38A4 zero fails every test, though the vitalities would give the low test's yes.
      {.what = "chance 150 passes", .routine = kChanceByValue, .vit1 = 0x0040, .val2 = 0, .draw = yes(150)},
      {.what = "chance 150 fails", .routine = kChanceByValue, .vit1 = 0x0040, .val2 = 0, .draw = no(150)},
      {.what = "fixed chance passes", .routine = kFixedChance, .draw = yes(350)},
      {.what = "fixed chance fails", .routine = kFixedChance, .draw = no(350)},
      {.what = "mid: $7F", .routine = kMidGrounded, .d = 0x007f},
      {.what = "mid: $80", .routine = kMidGrounded, .d = 0x0080},
      {.what = "mid: $CF", .routine = kMidGrounded, .d = 0x00cf},
      {.what = "mid: $D0", .routine = kMidGrounded, .d = 0x00d0},
      {.what = "mid: moving up", .routine = kMidGrounded, .oppSpeedY = 0xff00},
      {.what = "mid: above its ground", .routine = kMidGrounded, .oppY = kGround - 1},
      {.what = "limit: near, $0503", .routine = kLimitAction, .near = true},
      {.what = "limit: near, $0502", .routine = kLimitAction, .near = true, .code = 0x0502},
      {.what = "limit: not near", .routine = kLimitAction},
      {.what = "table word 0", .routine = kTableWord, .matchWord = 0},
      {.what = "table word 2", .routine = kTableWord, .matchWord = 2},
      {.what = "table word 3: past the table", .routine = kTableWord, .matchWord = 3},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  TreeRun r({{0x81e611, 0x81e638}, {0x81e666, 0x81e6b5}, {0x81e8a5, 0x81e8ab}, {0x81ebf8, 0x81ec2f}});
  r.claim(0x7e0000 | kSlots, 64 * n, "the cases' records and words");
  r.carryCell(0x81bd3f, 0, kNear);  // ai_other_near_limit
  r.romWords(0x81d9c1, {0x1234, 0x5678, 0x9abc});
  r.start(0);
  Asm& p = r.p;
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    auto set = [&](uint16_t adr, uint16_t v) { gm_set(p, adr, v); };
    set(0x0100 + 0x2a, k.me), set(0x0100 + 0x62, k.opp), set(kPartner + 0x2a, k.opp), set(kPartner + 0x62, k.me);
    set(kP1Fighter, k.p1), set(kVit1, k.vit1), set(kVit2, k.vit2), set(kValue1, k.val1), set(kValue2, k.val2);
    set(kPosX + k.me, kMyX), set(kPosX + k.opp, TreeRun::oppX(k.d));
    set(kSpeedY + k.opp, k.oppSpeedY), set(kPosY + k.opp, k.oppY);
    set(TreeRun::cell(kNear), k.near), set(kPartner + 0x78, k.code), set(kMatchWord, k.matchWord);
    set(kPartner + 0x0a, kMark), set(kPartner + 0x1e, kMark), set(0x0100 + 0x1e, 0);
    p.lda(k.draw).staLong(0x7f0000 + 2 * c);
    set(kRngIndex, (uint16_t)(2 * c));
    p.lda(k.routine == kTableWord ? 0xd9c1 : 0x0200).ldx(0x0300).ldy(0x0400);  // the table's address
    p.jsl(k.routine);
    const uint16_t slot = (uint16_t)(kSlots + 64 * c);
    p.record(slot);
    for (int w = 0; w < 5; w++) p.ldaAbs(kAfter[w]).staLong(0x7e0000 | (uint16_t)(slot + 24 + 2 * w));
  }
  r.finishP();
  MachinePair& m = r.go();
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    const Model md{k};
    const uint16_t slot = (uint16_t)(kSlots + 64 * c);
    const Record rc = m.record(slot);
    auto after = [&](int w) { return m.word(0x7e0000 | (uint16_t)(slot + 24 + 2 * w)); };
    const uint16_t draws = (uint16_t)(after(2) - 2 * c);
    bool carry = rc.p & 1;
    EXPECT_EQ(rc.d, 0x0100);
    if (k.routine == kNotBelow) {
      EXPECT_EQ(carry, md.notBelow(k.me, k.opp));
      EXPECT_EQ(after(0), md.vit(k.opp));  // dp $1E
    } else if (k.routine == kValueWord) {
      EXPECT_EQ(carry, md.valueWord(k.me, k.opp));
    } else if (k.routine == kValueLow) {
      EXPECT_EQ(carry, md.valueLow(k.me, k.opp));
    } else if (k.routine == kValuePartner) {
      EXPECT_EQ(carry, md.partner());
      EXPECT_EQ(after(0), 0);                // the own dp $1E untouched
      EXPECT_NE(after(3), kMark);            // the partner's dp $0A and $1E written
      EXPECT_EQ(after(4), md.partner() ? md.vit(k.me) : kMark);
    } else if (k.routine == kChanceByValue) {
      uint16_t chance = md.valueChance();
      EXPECT_EQ(rc.dp0a, chance / 4);
      EXPECT_EQ(carry, md.draw(chance));
      EXPECT_EQ(draws, 1);
      bool partnerRan = !md.valueLow(k.me, k.opp) && !md.valueWord(k.me, k.opp);
      EXPECT_EQ(after(3) != kMark, partnerRan);
    } else if (k.routine == kFixedChance) {
      EXPECT_EQ(rc.dp0a, 350 / 4);
      EXPECT_EQ(carry, md.draw(350));
      EXPECT_EQ(draws, 1);
    } else if (k.routine == kMidGrounded) {
      EXPECT_EQ(carry, k.d >= 0x0080 && k.d < 0x00d0 && k.oppSpeedY == 0 && k.oppY == kGround);
      EXPECT_EQ(rc.dp16, k.d);
    } else if (k.routine == kLimitAction) {
      EXPECT_EQ(carry, k.near && k.code == 0x0503);
      if (k.near) {
        EXPECT_EQ(rc.dp0e, k.code);
      }
    } else if (k.routine == kTableWord) {
      const uint16_t words[] = {0x1234, 0x5678, 0x9abc, 0x0f22};  // then the code at $81:D9C7
      EXPECT_EQ(rc.a, words[k.matchWord]);
      EXPECT_EQ(rc.dp0a, words[k.matchWord]);
      EXPECT_EQ(after(1), 0x0081);  // dp $0C
      EXPECT_EQ(rc.y, 2 * k.matchWord);
    }
    if (k.routine != kChanceByValue && k.routine != kFixedChance) {
      EXPECT_EQ(draws, 0);
    }
  }
}
