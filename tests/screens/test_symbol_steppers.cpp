// The pad symbol steppers on the whole machine, translated against interpreted: a driver
// sets both players' button and latched words and the symbols' animation words, calls the
// steppers once and the results are checked against a model of the event words and the
// steps; the palette service is a stand-in that logs each object and its new word.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/screens/screen_run.h"

namespace {

constexpr uint32_t kSteppers = 0x83edb9;
constexpr uint16_t kAnim = 0x52f8, kMenu1 = 0xeca6, kMenu2 = 0xeca8;
constexpr uint16_t B = 0x8000, Y = 0x4000, UP = 0x0800, DOWN = 0x0400, A = 0x0080, LS = 0x0020;
// The immediates: per pair the backward pattern (mask, value) and the symbol offsets of its
// two steps; per player the held mask; the objects' bases and the second player's offsets;
// the range 1..kTop.
struct Pair {
  uint16_t mask, value, down, up, forward;
};
constexpr Pair kPairs[3] = {
    {Y | UP, Y | UP, 0, 2, Y},
    {B | UP | DOWN, B | UP, 4, 6, B},  // Down must be up for the backward step
    {A | UP, A | UP, 8, 10, A},
};
constexpr uint16_t kHeld[2] = {Y, A};
constexpr uint16_t kBaseDown = 0x20, kOffDown = 0x30, kBaseUp = 0x20, kOffUp = 0x40, kTop = 9, kLimit = 10,
                   kBottom = 1, kOld = 5;

uint16_t downObject(int pair, int player) { return (uint16_t)(kBaseDown + (player ? kOffDown : 0) + kPairs[pair].down); }
uint16_t upObject(int pair, int player) { return (uint16_t)(kBaseUp + (player ? kOffUp : 0) + kPairs[pair].up); }

struct Case {
  const char* what;
  uint16_t buttons[2], latched[2];
  std::vector<std::pair<uint16_t, uint16_t>> anims;  // objects whose word is not kOld
};

struct Result {
  uint16_t events[2];
  std::map<uint16_t, uint16_t> anims;
  std::vector<uint16_t> log;  // each palette call: the object and its word
};

// The event words, then per player the three pairs: the backward pattern steps the pair's
// symbol down, else its bit steps the other symbol up; down wraps 0 to kTop, up wraps at
// kLimit to kBottom.
Result model(const Case& c) {
  Result r;
  for (int p = 0; p < 2; p++)
    for (int k = 0; k < 3; k++) r.anims[downObject(k, p)] = r.anims[upObject(k, p)] = kOld;
  for (auto& o : c.anims) r.anims[o.first] = o.second;
  for (int p = 0; p < 2; p++) {
    uint16_t b = c.buttons[p];
    r.events[p] = (uint16_t)(((b ^ c.latched[p]) & b) | (b & kHeld[p]));
    for (int k = 0; k < 3; k++) {
      uint16_t obj, v;
      if ((r.events[p] & kPairs[k].mask) == kPairs[k].value) {
        obj = downObject(k, p);
        v = (uint16_t)(r.anims[obj] - 1);
        if (v == 0) v = kTop;
      } else if (r.events[p] & kPairs[k].forward) {
        obj = upObject(k, p);
        v = (uint16_t)(r.anims[obj] + 1);
        if (v >= kLimit) v = kBottom;
      } else {
        continue;
      }
      r.anims[obj] = v;
      r.log.insert(r.log.end(), {obj, v});
    }
  }
  return r;
}

}  // namespace

// New presses step forward, the held masks repeat, the backward patterns win over the
// forward bits, both ends wrap, and player 2 steps only the objects at its offsets.
TEST(SymbolSteppers, EventWordsStepAndWrap) {
  if (!gm_bankBuilt(0x83)) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"nothing down: no event, whatever the latch held", {0, 0}, {0xffff, 0xffff}, {}},
      {"new Y, B and A step player 1's three symbols up", {Y | B | A, 0}, {0, 0}, {}},
      {"held since the latch: only the buttons of the player's held mask count",
       {Y | B | A, Y | B | A}, {Y | B | A, Y | B | A}, {}},
      {"the backward patterns win over the forward bits", {Y | B | A | UP, 0}, {0, 0}, {}},
      {"Down held breaks pair 2's pattern: B steps forward", {B | UP | DOWN, 0}, {B, 0}, {}},
      {"a held Up outside the held mask is no modifier", {Y | UP | LS, 0}, {UP | LS, 0}, {}},
      {"down from 1 and 2, up from kTop and below it",
       {Y | UP | A, B | A}, {0, 0},
       {{downObject(0, 0), 1}, {downObject(2, 0), 2}, {upObject(1, 1), kTop}, {upObject(2, 1), kTop - 1}}},
      {"player 2's backward steps, player 1 idle", {0, Y | B | A | UP}, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result want = model(c);
    GameRun r;
    r.imms(kSteppers, 0x83ee79,
           {0, kPairs[0].mask, kPairs[0].value, kPairs[0].down, kPairs[0].up, kPairs[1].mask, kPairs[1].value,
            kPairs[1].down, kPairs[1].up, kPairs[2].down, kPairs[2].up, 4, kBaseDown, kOffDown, kTop, kBaseUp,
            kOffUp, kLimit, kBottom});
    r.imms(0x83f26c, 0x83f29d, {kHeld[0], kHeld[1]});
    // The bytes of pair 3's backward test that no listing gives: the test of pairs 1 and 2.
    r.patch(0x83ee04).op16(0x29, kPairs[2].mask).op16(0xc9, kPairs[2].value).op8(0xd0, 0x0a).op(0xea).op(0xea);
    Asm& pal = r.at(0x808eab);  // vid_obj_palette_by_anim: the object and its word
    pal.op(0x8a).jsl("log").op16(0xbd, kAnim).jsl("log").op(gm::RTL);  // TXA, LDA abs,X
    Asm& a = r.a;
    for (auto& o : want.anims) gm_set(a, (uint16_t)(kAnim + o.first), kOld);
    for (auto& o : c.anims) gm_set(a, (uint16_t)(kAnim + o.first), o.second);
    gm_set(a, scr::kPad1, c.buttons[0]);
    gm_set(a, scr::kPad2, c.buttons[1]);
    gm_set(a, kMenu1, c.latched[0]);
    gm_set(a, kMenu2, c.latched[1]);
    a.ldx(0x0002).jsl(kSteppers);  // X is no input
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());

    EXPECT_EQ(r.log(), want.log);
    EXPECT_EQ(m.word(0x7e0000 | kMenu1), want.events[0]);
    EXPECT_EQ(m.word(0x7e0000 | kMenu2), want.events[1]);
    for (auto& o : want.anims) EXPECT_EQ(m.word(0x7e0000 | (kAnim + o.first)), o.second) << std::hex << o.first;
    EXPECT_GT(m.translated, 50u);
    m.expectTranslated({{kSteppers, 0x83ee78}, {0x83f26c, 0x83f29c}});
    gm_expectNoneDisabled(kSteppers, 0x83ee79);
    gm_expectNoneDisabled(0x83f26c, 0x83f29d);
  }
}
