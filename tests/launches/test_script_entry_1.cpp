// Script entry 1 of bank $84 in a kernel process: the set-up, the rise until the height
// above the ground reaches the threshold (signed), the placement by the second object and
// the return toward the ground (unsigned), the hit watch while the vertical speed is
// negative with the landing once the object is no longer above the ground (signed), and
// after a hit either the exit to $84:B2A5 (contact) or the paired sequence: the partner's
// two words saved around the sequence start, both objects driven together, their heights
// moved once the distance to the ground (absolute) reaches the limit, and the end once the
// object is down.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kEntry = 0x84c8c7;
constexpr uint16_t kPartner = 0x0800, kGround = 0x0080, kCamFloor = 0x36b4;
// The stand-ins' words, in the tests' buffers: the feeds of heights and of speed and height
// pairs with their positions, the hit's dp $4E.
constexpr uint16_t kRiseFeed = 0x6800, kPairFeed = 0x6840, kPairAt = 0x6880, kRiseAt = 0x6882, kHitWord = 0x6884,
                   kWordsEnd = 0x6886;

// The cartridge words, by operand address.
const std::map<uint32_t, uint16_t> kRom = {
    {0x84c8c8, 0x0178}, {0x84c8cf, 0x3b40}, {0x84c8d6, 0x0051}, {0x84c8dd, 0x0011}, {0x84c8e8, 0x0007},
    {0x84c8ef, 0xfff8}, {0x84c8f7, 0x0003}, {0x84c8fd, 2},      {0x84c90e, 0x0020}, {0x84c91f, 0x0030},
    {0x84c92a, 0x0002}, {0x84c930, 0xfff0}, {0x84c936, 3},      {0x84c943, 0x0040}, {0x84c94c, 0x0012},
    {0x84c95e, 0x5e5e}, {0x84c961, 0x0161}, {0x84c96a, 0x0213}, {0x84c971, 1},      {0x84c97f, 0x0009},
    {0x84c9b1, 0x0214}, {0x84c9cc, 0x0c0c}, {0x84c9e2, 0x0010}, {0x84c9f5, 0xffe0}, {0x84ca02, 0x0015},
    {0x84ca09, 0x0004}, {0x84ca1b, 2},      {0x84ca26, 3},      {0x84ca2d, 0x0005}, {0x84ca3a, 1},
    {0x84ca72, 0xffff}, {0x84ca7a, 0x0018}, {0x84ca85, 0x0006}, {0x84ca94, 0x0009}, {0x84ca9d, 2},
    {0x84cad1, 0xabcd}, {0x84cad4, 0x0084},
};
uint16_t rom(uint32_t operand) { return kRom.at(operand); }

struct Case {
  const char* what;
  uint16_t camFloor;
  std::vector<uint16_t> rise;              // obj_y at each height test
  std::vector<LaunchRun::Write> writes;    // the motion while returning and watching
  int hitAt;                               // the hit test that hits (0: none)
  uint16_t hitWord;                        // dp $4E after that hit
  std::vector<uint16_t> pair;              // speed, obj_y at each pass of the paired sequence
};

}  // namespace

TEST(ScriptEntry1, RisesReturnsWatchesAndLandsOrRunsThePairedSequence) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"no hit: lands once no longer above the ground", 0x0100, {0x0090, 0x0070, 0x0061, 0x0060},
       {{10, kPosY + kObj, 0x00c0}, {14, kSpeedY + kObj, 0x0002}, {14, kPosY + kObj, 0x0070},
        {15, kPosY + kObj, 0x8090}, {16, kPosY + kObj, 0x0080}},
       0, 0, {}},
      {"contact hit: leaves for the other routine", 0x0040, {0x0060},
       {{7, kPosY + kObj, 0x0030}, {9, kPosY + kObj, 0x00c1}, {12, kPosY + kObj, 0x00b0}},
       2, 0x0004, {}},
      {"plain hit: the paired sequence, lifted at the limit of the absolute distance", 0x0100, {0x0050},
       {{5, kPosY + kObj, 0x00b0}},
       1, 0, {0xfffc, 0x0070, 0x0001, 0x0070, 0x0002, 0x0090, 0x0002, 0x0098, 0x0003, 0x0070, 0x0004, 0x0080}},
      {"plain hit: lifted at the limit, ends below the ground", 0x0100, {0x0060},
       {{3, kPosY + kObj, 0x00c0}},
       1, 0, {0x0001, 0x0068, 0x0003, 0x8100, 0x0004, 0x0081}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x84c8c7, 0x84cae5}});
    r.claim(0x7e0000 | kRiseFeed, kWordsEnd - kRiseFeed, "the stand-ins' feeds, positions and hit word");
    for (auto& [operand, v] : kRom) r.imm(operand - 1, v);
    r.rtl(0x82d1af, 'R', {kA});
    r.rtl(0x85c83e, 'M', {kA});
    r.rtl(0x86fd7d, 'Q', {kA});
    r.rtl(0x8895a0, 'A', {kA, kTicks, own(kSpeedY), other(kSpeedY)});
    r.rtl(0x8887dd, 'X');
    r.rtl(0x888c01, 'T', {kA});
    r.rtl(0x888c2b, 'K');
    // obj_height_above_ground: the object has moved to the next height of the feed.
    LaunchRun::logItems(r.at(0x85c459), 'H', {kTicks});
    r.s.op(0x48).op(0xda).op16(0xae, kRiseAt).op16(0xbd, kRiseFeed).op(0xe8).op(0xe8).op16(0x8e, kRiseAt);
    r.s.op8(0xa6, 0x2a).op16(0x9d, kPosY).ldaDp(0x7a).op(0x38).op16(0xfd, kPosY).staDp(0x0a);
    r.s.op(0xfa).op(0x68).op(0x6b);
    r.rtl(0x84be55, 'L', {own(kSpeedY), own(kAccel)});
    r.rtl(0x85c2bc, 'F', {0x12, 0x16, own(kPosY), own(kSavedY)});
    r.rtl(0x888a44, 'S', {kA});
    // obj_box_hit_test: a hit on the n-th call, with dp $4E from kHitWord; 0 after a miss.
    LaunchRun::logItems(r.at(0x84e5d4), 'B', {kA, kTicks, own(kSpeedY)});
    r.s.op16(0xce, kCount).branch(0xd0, "miss").ldaAbs(kHitWord).staDp(0x4e).op(0x38).op(0x6b);
    r.s.label("miss").op8(0x64, 0x4e).op(0x18).op(0x6b);
    r.count(0, (uint16_t)c.hitAt);
    r.set(kHitWord, c.hitWord);
    r.farEnd(0x84b2a5, 'Z', {kTicks});
    // obj_sequence_begin: the second object becomes the paired one; scratch words changed.
    LaunchRun::logItems(r.at(0x85fdde), 'O', {0x1e, word(kPartner + 0xa8), word(kPartner + 0xaa)});
    r.s.lda(0xdddd).staDp(0x0a).staDp(0x0e).staDp(0x1e).ldaDp(0x62).staDp(0x32).lda(0x3600).staDp(0x36).lda(0x0089).staDp(0x38).op(0x6b);
    r.farEnd(0x888ab0, 'U', {kA, kTicks});
    r.rtl(0x888d08, 'W', {kTicks});
    // match_set_timer_a: logs the paired object, then the own object takes the next speed
    // and height of the feed, the height also as its horizontal speed.
    LaunchRun::logItems(r.at(0x85c52e), 'm', {kTicks, other(kSpeedX), other(kSpeedY), other(kPosY), own(kPosY)});
    r.s.op(0x48).op(0xda).op16(0xae, kPairAt).op16(0xbd, kPairFeed).op(0x48).op16(0xbd, kPairFeed + 2);
    r.s.op(0xe8).op(0xe8).op(0xe8).op(0xe8).op16(0x8e, kPairAt).op8(0xa6, 0x2a).op16(0x9d, kPosY);
    r.s.op16(0x9d, kSpeedX).op(0x68).op16(0x9d, kSpeedY).op(0xfa).op(0x68).op(0x6b);
    r.rtl(0x868633, 'o', {kTicks, own(kSavedY), other(kPosY), other(kSavedY)});
    r.rtl(0x85c911, 'D', {kA, kX, word(kPartner + 0xa8), word(kPartner + 0xaa)});
    r.rtl(0x868642, 'h', {kTicks, own(kSavedY)});
    r.rtl(0x85c34f, 'G');
    r.writer(c.writes);
    ASSERT_TRUE(c.rise.size() <= 32 && c.pair.size() <= 32) << "the feeds hold 32 words each";
    for (size_t k = 0; k < c.rise.size(); k++) r.set((uint16_t)(kRiseFeed + 2 * k), c.rise[k]);
    for (size_t k = 0; k < c.pair.size(); k++) r.set((uint16_t)(kPairFeed + 2 * k), c.pair[k]);
    r.set(kCamFloor, c.camFloor);
    r.set(kPartner + 0xa8, 0x0a8a), r.set(kPartner + 0xaa, 0x0aaa);
    r.claim(0x7e0000 | (kPartner + 0xa8), 4, "the partner's dp $A8-$AB", gm::Use::kGame);
    r.set(kSpeedX + kObj, 0x0123), r.set(kPosY + kOther, 0x0300);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logItems(p, 'P', {kTicks});
    LaunchRun::spawnWriter(p);
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kPartner).staDp(0x68).lda(kGround).staDp(0x7a);
    p.lda(0x3232).staDp(0x32).lda(0x1e1e).staDp(0x1e).lda(0x1212).staDp(0x12).lda(0x1616).staDp(0x16);
    p.far(kEntry);
    LaunchRun::logItems(p, 'E', {0x1e, 0x32});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_GT(m.translated, 200u);

    // The model: object words by address, the writer's stores seen from the tick after theirs.
    const uint16_t t0 = log[1];
    uint16_t t = t0;
    std::map<uint16_t, uint16_t> w = {{kSpeedX + kObj, 0x0123}, {kPosY + kOther, 0x0300}};
    size_t next = 0;
    auto sleep = [&](uint16_t n) {
      t = (uint16_t)(t + n);
      for (; next < c.writes.size() && (uint16_t)(t0 + c.writes[next].after) < t; next++)
        w[c.writes[next].adr] = c.writes[next].value;
    };
    auto& y = w[kPosY + kObj];
    std::vector<uint16_t> want = {'P', t0, 'R', rom(0x84c8c8), 'M', rom(0x84c8cf), 'Q', rom(0x84c8d6),
                                  'A', rom(0x84c8dd), t0, 0, 0, 'X', 'T', rom(0x84c8e8)};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    w[kSpeedY + kObj] = rom(0x84c8ef), w[kAccel + kObj] = rom(0x84c8f7);
    uint16_t d12 = 0x1212, d16 = 0x1616, d1e = 0x1e1e, d32 = 0x3232;
    for (size_t k = 0;; k++) {
      sleep(rom(0x84c8fd));
      ASSERT_LT(k, c.rise.size());
      y = c.rise[k];
      add({'K', 'H', t});
      if ((int16_t)(uint16_t)((uint16_t)(kGround - y) - rom(0x84c90e)) >= 0) break;
    }
    add({'L', w[kSpeedY + kObj], w[kAccel + kObj], 'F', d12, d16, y, w[kSavedY + kObj]});
    y = w[kSavedY + kObj] = (uint16_t)(c.camFloor - rom(0x84c91f));
    w[kAccel + kObj] = rom(0x84c92a), w[kSpeedY + kObj] = rom(0x84c930);
    do sleep(rom(0x84c936));
    while ((uint16_t)(y - rom(0x84c943)) > kGround);
    add({'A', rom(0x84c94c), t, w[kSpeedY + kObj], w[kSpeedY + kOther]});
    d12 = w[kAccel + kObj], d16 = rom(0x84c961);
    add({'F', d12, d16, y, w[kSavedY + kObj], 'S', rom(0x84c96a)});
    int tests = 0;
    bool hit = false;
    for (;;) {
      sleep(rom(0x84c971));
      if (w[kSpeedY + kObj] & 0x8000) {
        add({'B', rom(0x84c97f), t, w[kSpeedY + kObj]});
        if (++tests == c.hitAt) {
          hit = true;
          break;
        }
        continue;
      }
      if ((int16_t)(uint16_t)(y - kGround) >= 0) break;
    }
    if (hit && c.hitWord) {
      add({'Z', t, 'E', d1e, d32});
    } else if (!hit) {
      add({'h', t, w[kSavedY + kObj], 'G', 'E', d1e, d32});
    } else {
      d1e = kPartner;
      add({'F', d12, d16, y, w[kSavedY + kObj], 'S', rom(0x84c9b1), 'O', d1e, rom(0x84c9cc), rom(0x84c9cc)});
      d32 = kOther;
      const uint16_t both = rom(0x84c9f5);
      w[kSpeedY + kObj] = w[kSpeedY + kOther] = both;
      add({'A', rom(0x84ca02), t, both, both, 'U', rom(0x84ca09), t, 'W', t});
      sleep(rom(0x84ca1b));
      add({'W', t});
      sleep(rom(0x84ca26));
      size_t f = 0;
      auto feed = [&]() {
        add({'m', t, w[kSpeedX + kOther], w[kSpeedY + kOther], w[kPosY + kOther], y});
        ASSERT_LT(f + 1, c.pair.size());
        w[kSpeedY + kObj] = c.pair[f], y = w[kSpeedX + kObj] = c.pair[f + 1];
        f += 2;
      };
      for (;;) {
        sleep(rom(0x84ca3a));
        feed();
        if (w[kSpeedY + kObj] & 0x8000) continue;
        w[kSpeedX + kOther] = w[kSpeedX + kObj], w[kSpeedY + kOther] = w[kSpeedY + kObj];
        uint16_t dist = (uint16_t)(kGround - y);
        if (dist & 0x8000) dist = (uint16_t)((dist ^ rom(0x84ca72)) + 1);
        if (dist >= rom(0x84ca7a)) break;
      }
      y = w[kSavedY + kObj] = (uint16_t)(y - rom(0x84ca85));
      w[kPosY + kOther] = w[kSavedY + kOther] = (uint16_t)(w[kPosY + kOther] - rom(0x84ca94));
      do {
        sleep(rom(0x84ca9d));
        feed();
        w[kSpeedX + kOther] = w[kSpeedX + kObj], w[kSpeedY + kOther] = w[kSpeedY + kObj];
      } while ((int16_t)(uint16_t)(kGround - y) > 0);
      add({'o', t, w[kSavedY + kObj], w[kPosY + kOther], w[kSavedY + kOther], 'D', rom(0x84cad1), rom(0x84cad4),
           0x0a8a, (uint16_t)(0x0aaa + rom(0x84c9e2)), 'h', t, w[kSavedY + kObj], 'G', 'E', d1e, d32});
      EXPECT_EQ(m.word(0x7e0000 | (kAccel + kObj)), rom(0x84ca2d));
      EXPECT_EQ(m.word(0x7e0000 | (kAccel + kOther)), rom(0x84ca2d));
      EXPECT_EQ(m.word(0x7e0000 | (kSpeedX + kOther)), w[kSpeedX + kObj]);
      EXPECT_EQ(m.word(0x7e0000 | (kSpeedY + kOther)), w[kSpeedY + kObj]);
    }
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kPartner + 0xa8)), 0x0a8a);
    EXPECT_EQ(m.word(0x7e0000 | (kPartner + 0xaa)), hit && !c.hitWord ? 0x0aaa + rom(0x84c9e2) : 0x0aaa);
    EXPECT_EQ(m.word(0x7e0000 | (kPosY + kObj)), y);
  }
}
