// The decision trees of page $81:D800 and their tails on $81:DC00/$E000 (the later approach
// stages, the close-range and mixed picks, the approach gate), the chance entries with body
// 31 and the type $13 start, in process P on the game's random table. The condition tests
// and the distance and footing services run as they are; the approach, the watch, the far
// calls and the camera-limit test are stand-ins; the action a tree jumps to is told by the
// first service it calls, which ends the run, and a pick list by its address.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

constexpr uint32_t kLimitTree = 0x81d9c7, kDistanceTree = 0x81dbbb, kType13 = 0x81d93a;
constexpr uint32_t kChance333 = 0x81da25, kChance500 = 0x81da37, kChance100 = 0x81da49;
constexpr int kNear = 0, kToward = 1;  // cells
constexpr uint16_t kTableTargets = 3;  // landings of the table $81:D9C1

// What a case sets up.
struct World {
  bool near = false;          // the opponent near its camera limit (ai_other_near_limit)
  uint16_t code = 0x0201;     // the opponent's action code
  uint16_t d = 0x0040;        // the distance at the start
  bool airborne = false;      // the opponent's vertical speed is nonzero
  bool toward = false;        // the opponent moves toward the fighter
  bool valueLow = false;      // for player 2's process: the value words hold, player 1's
                              // vitality below $53
  bool valueWord = false;     // the value words hold, player 1's vitality $53 or more
  bool value2Zero = false;    // $38A4 zero: the value words fail, whatever the vitality
  bool p1Process = false;     // the fighter is player 1's (the partner test can hold)
  uint16_t matchWord = 0;     // $3A94
  std::vector<uint16_t> pops = {};  // taken in turn: the distance after each approach, the
                              // vertical speed after each far call of $81:D20C
  std::vector<uint8_t> bytes = {};  // the random table from index 0
};

// The model of the trees, from their steps: the log the stand-ins and ends write.
struct Model {
  World w;
  std::vector<uint16_t> log = {};
  std::vector<uint16_t> queue = {};  // the words the stand-ins take: x positions and speeds
  size_t draw = 0, pop = 0;

  uint8_t next() { return draw < w.bytes.size() ? w.bytes[draw++] : (draw++, 0); }
  bool chance(uint16_t c) { return ((next() * 250) >> 8) < c / 4; }
  uint16_t range(uint16_t n, uint16_t base) { return (uint16_t)(base + ((next() * n) >> 8)); }
  void add(std::initializer_list<uint16_t> v) { log.insert(log.end(), v); }
  void end(std::initializer_list<uint16_t> v, uint16_t depth) {
    add(v);
    add({(uint16_t)draw, depth});
  }
  // The value-word tests: in player 2's process its own, in player 1's the partner's.
  bool values() const { return (w.valueLow || w.valueWord) && !w.value2Zero; }
  bool ownLow() const { return !w.p1Process && w.valueLow && values(); }
  bool ownWord() const { return !w.p1Process && values(); }
  bool partner() const { return w.p1Process && values(); }
  bool mid() const { return w.d >= 0x0080 && w.d < 0x00d0 && !w.airborne; }
  void approach(uint16_t frames, uint16_t dist) {
    add({'A', frames, dist});
    w.d = w.pops.at(pop++);
    queue.push_back(TreeRun::oppX(w.d));
  }
  void pick(uint16_t list) { end({'P', list, 'p'}, 0); }
  // The first services of the actions.
  void resetThenSteps() { end({'r'}, 3); }
  void retreat() { end({'t'}, 3); }
  void strikeFollow() { end({'s', 2, 0xdfcc}, 5); }
  void quickStrike() { end({'s', 2, 0xe3bf}, 5); }
  void idleTimed() { end({'i', range(0x30, 0x30)}, 3); }
  void soundThenBody() { end({'b', 0}, 3); }
  bool limitAction() {
    add({'L'});
    return w.near && w.code == 0x0503;
  }

  void limitTree() {
    if (limitAction()) {
      if (chance(300)) return resetThenSteps();
      if (chance(800)) return retreat();
    }
    inner();
  }
  void inner() {
    for (;;) {
      if (mid() && chance(300)) return strikeFollow();
      if (w.d >= 0x00a0) {
        if (chance(200)) return pick(0xda1f);
        return end({(uint16_t)(0x100 + w.matchWord)}, 0);
      }
      if (ownLow() && chance(500)) return idleTimed();
      if (chance(200)) add({'W', range(0x40, 0x10)});
      approach(0x0100, 0x00d0);
      if (mid() && chance(200)) return strikeFollow();
      approach(0x0100, 0x0048);
      if (!w.airborne) return pick(0xdaf2);
      if (w.code == 0x0308 && gate()) return;
      add({'D'});
      w.airborne = w.pops.at(pop++) != 0;
      queue.push_back(w.airborne ? 0xfe00 : 0);
    }
  }
  bool gate() {
    add({'M'});
    if (!w.toward || !chance(350) || w.d >= 0x0080) return false;
    quickStrike();
    return true;
  }
  void distanceTree() {
    uint16_t c = ownLow() ? 750 : ownWord() ? 400 : partner() ? 75 : 150;
    if (chance(c)) return pick(0xdf43);
    if (w.d < 0x0060) return closeRange();
    if (w.d < 0x0090) return pick(0xdbb1);
    if (w.d < 0x00e0) return pick(0xdba6);
    if (chance(200)) return soundThenBody();
    approach(0x0100, 0x00e0);
    if (chance(500)) return pick(0xdba6);
    approach(0x0100, 0x0090);
    if (chance(500)) return pick(0xdbb1);
    approach(0x0100, 0x0060);
    closeRange();
  }
  void closeRange() {
    if (limitAction() && chance(700)) return retreat();
    pick(0xdc48);
  }
  void chanceEntry(uint16_t c, uint16_t list) {
    if (!chance(c)) return pick(list);
    add({'J', 0x001f});
    if (!partner() && !chance(100)) add({'W', range(0x20, 0x20)});
    add({'Z', (uint16_t)draw, 0, 0, 0, 0});  // no ticks, no counts, no depth
  }
  void type13() {
    if (chance(300)) add({'T', 0x001b});
    end({'Q'}, 0);
  }
};

struct Case {
  const char* what;
  uint32_t entry;
  World w;
};

Model model(const Case& c) {
  Model m{c.w};
  if (c.entry == kLimitTree) m.limitTree();
  else if (c.entry == kDistanceTree) m.distanceTree();
  else if (c.entry == kChance333) m.chanceEntry(333, 0xda31);
  else if (c.entry == kChance500) m.chanceEntry(500, 0xda43);
  else if (c.entry == kChance100) m.chanceEntry(100, 0xda55);
  else m.type13();
  return m;
}

// Runs a case; the model's queue gives the stand-ins their words.
std::vector<uint16_t> run(const Case& c, const Model& md) {
  TreeRun r({{0x81d93a, 0x81d955}, {0x81d9c7, 0x81db2e}, {0x81dba3, 0x81dc51}, {0x81e065, 0x81e07e},
             {0x81e611, 0x81e638}, {0x81e666, 0x81e6b5}, {0x81e8a5, 0x81e8ab}, {0x81ebf8, 0x81ec2f}});
  const World& w = c.w;
  const uint16_t me = w.p1Process ? kOpp : kMe, opp = w.p1Process ? kMe : kOpp;
  r.carryCell(0x81bd3f, 'L', kNear);    // ai_other_near_limit
  r.carryCell(0x81bce6, 'M', kToward);  // obj_other_moving_toward
  {  // the approach: logs its frame limit and distance, then counts a frame down as its loop does
    Asm& b = r.at(kApproach);
    TreeRun::logItems(b, 'A', {0x32, 0x36});
    b.op8(0xc6, 0x32).op(0x48).op(0xda);  // DEC $32, PHA, PHX
    TreeRun::popInto(b, (uint16_t)(kPosX + opp));
    b.op(0xfa).op(0x68).jml(b80::kFarReturn);  // PLX, PLA
  }
  r.farEnd(kWatch, 'W', {kA});
  r.farEnd(kBodyJump, 'J', {kA});
  r.farPop(0x81d20c, 'D', (uint16_t)(kSpeedY + opp));
  r.farEnd(0x85aa8f, 'T', {0x0a});          // flow_table_jump
  r.end(0x81acac, 'Q', {word(kRngIndex)});  // ai_resume_after_script
  r.end(0x82d1b1, 'r', {word(kRngIndex)});  // obj_reset_grounded
  r.end(0x8896dc, 't', {word(kRngIndex)});  // script_table_by_type_a
  r.end(0x8896a3, 'i', {0x32, word(kRngIndex)});  // script_start_timed_by_type
  r.end(0x86fabf, 'b', {kA, word(kRngIndex)});    // snd_obj_request_by_type
  Asm& snd = r.at(0x86fd7d);  // snd_obj_request: A, the return of the JSR to the local copy
  gm_logTagA(snd, 's', true);
  snd.op8(0xa3, 4);  // LDA 4,S
  gm_logA(snd);
  gm_logWord(snd, kRngIndex);
  snd.jml(r.endTail);
  for (uint16_t k = 0; k < kTableTargets; k++)
    r.romWord(0x81d9c1 + 2 * k, r.landing((uint16_t)(0x100 + k), {word(kRngIndex)}));
  r.rom(0x81da5e, {0xea, 0xea, 0xea, 0xea, 0xea});  // the unknown bytes before step 8's test: NOPs
  r.set(TreeRun::cell(kNear), w.near), r.set(TreeRun::cell(kToward), w.toward);
  r.set(kPartner + 0x78, w.code), r.set(kMatchWord, w.matchWord);
  // The value words, as player 2's process sees them: $38A4 nonzero when they hold, player
  // 1's vitality below player 2's, and below $53 or not.
  r.set(kValue2, md.values()), r.set(kValue1, 1);
  r.set(kVit1, w.valueLow ? 0x0052 : 0x0060), r.set(kVit2, 0x0070);
  r.queue(md.queue);
  r.draws(w.bytes);
  r.start(w.d, me, opp);
  if (w.airborne) r.p.lda(0xfe00).staAbs((uint16_t)(kSpeedY + opp));
  r.enter(c.entry);
  return r.go().log();
}

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model md = model(c);
    EXPECT_EQ(run(c, md), md.log);
  }
}

}  // namespace

TEST(AiDecisionTrees, LimitTree) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  expectCases({
      {"limit and $0503: the 300 chance resets", kLimitTree, {.near = true, .code = 0x0503, .bytes = {yes(300)}}},
      {"the 800 chance retreats", kLimitTree, {.near = true, .code = 0x0503, .bytes = {no(300), yes(800)}}},
      {"both fail: on as without the limit; mid and grounded, the strike", kLimitTree,
       {.near = true, .code = 0x0503, .d = 0x00a0, .bytes = {no(300), no(800), yes(300)}}},
      {"near, another code: no chance", kLimitTree, {.near = true, .d = 0x0080, .bytes = {yes(300)}}},
      {"$A0, the strike's chance fails: the pick", kLimitTree, {.d = 0x00a0, .bytes = {no(300), yes(200)}}},
      {"$CF, airborne: no strike, the table by $3A94", kLimitTree,
       {.d = 0x00cf, .airborne = true, .matchWord = 1, .bytes = {no(200)}}},
      {"$D0: the table's word 2", kLimitTree, {.d = 0x00d0, .matchWord = 2, .bytes = {no(200)}}},
      {"$9F, value low: the timed stand", kLimitTree,
       {.d = 0x009f, .valueLow = true, .bytes = {no(300), yes(500), belowByte(48, 48)}}},
      {"$9F, the vitality low but $38A4 zero: no timed stand, two walks", kLimitTree,
       {.d = 0x009f, .valueLow = true, .value2Zero = true, .pops = {0x0010, 0x0010}, .bytes = {no(300), no(200)}}},
      {"watch, walk to a mid distance, the strike", kLimitTree,
       {.d = 0x007f, .valueLow = true, .pops = {0x00c0}, .bytes = {no(500), yes(200), belowByte(64, 1), yes(200)}}},
      {"no watch, two walks, on the ground: the three-way pick", kLimitTree,
       {.d = 0x0010, .pops = {0x0090, 0x0030}, .bytes = {no(200), no(200)}}},
      {"airborne, $0308, the gate passes: the quick strike", kLimitTree,
       {.code = 0x0308, .d = 0x0010, .airborne = true, .toward = true, .pops = {0x0060, 0x007f},
        .bytes = {belowByte(64, 64), yes(200), yes(350)}}},
      {"the gate: $80 goes back, lands, the pick", kLimitTree,
       {.code = 0x0308, .d = 0x0010, .airborne = true, .toward = true, .pops = {0x0010, 0x0080, 0, 0x0040, 0x0020},
        .bytes = {no(200), yes(350), no(200), no(200)}}},
      {"the gate: the chance fails; standing still: no draw", kLimitTree,
       {.code = 0x0308, .d = 0x0010, .airborne = true, .toward = true,
        .pops = {0x0010, 0x0010, 0xfe00, 0x0010, 0x0010, 0},
        .bytes = {no(200), no(350), no(200), no(200)}}},
      {"another code in the air: $81:D20C and again", kLimitTree,
       {.code = 0x0307, .d = 0x0010, .airborne = true, .pops = {0x0010, 0x0010, 0, 0x00a0, 0x00a0},
        .bytes = {no(200), no(200), yes(300)}}},
  });
}

TEST(AiDecisionTrees, DistanceTreeAndItsTails) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  expectCases({
      {"value low: 750, the mixed pick", kDistanceTree, {.valueLow = true, .bytes = {yes(750)}}},
      {"value word: 400 fails; close: the limit's retreat", kDistanceTree,
       {.near = true, .code = 0x0503, .d = 0x005f, .valueWord = true, .bytes = {no(400), yes(700)}}},
      {"player 1's process: 75; the close pick", kDistanceTree,
       {.near = true, .code = 0x0503, .d = 0x0000, .valueWord = true, .p1Process = true,
        .bytes = {no(75), no(700)}}},
      {"150, $60: the middle list", kDistanceTree, {.d = 0x0060, .bytes = {no(150)}}},
      {"$8F: the middle list", kDistanceTree, {.d = 0x008f, .bytes = {no(150)}}},
      {"$90: the far list", kDistanceTree, {.d = 0x0090, .bytes = {no(150)}}},
      {"$DF: the far list", kDistanceTree, {.d = 0x00df, .bytes = {no(150)}}},
      {"$E0: the 200 chance, sound and body", kDistanceTree, {.d = 0x00e0, .bytes = {no(150), yes(200)}}},
      {"first stage, 500: the far list", kDistanceTree,
       {.d = 0x0200, .pops = {0x00f0}, .bytes = {no(150), no(200), yes(500)}}},
      {"second stage, 500: the middle list", kDistanceTree,
       {.d = 0x0200, .pops = {0x00d0, 0x0080}, .bytes = {no(150), no(200), no(500), yes(500)}}},
      {"third stage: close, another code: the four-way pick", kDistanceTree,
       {.near = true, .d = 0x00e0, .pops = {0x00d0, 0x0080, 0x0050}, .bytes = {no(150), no(200), no(500), no(500)}}},
      {"third stage: not near: the four-way pick", kDistanceTree,
       {.code = 0x0503, .d = 0x00e0, .pops = {0x00d0, 0x0080, 0x0050}, .bytes = {no(150), no(200), no(500), no(500)}}},
  });
}

TEST(AiDecisionTrees, ChanceEntriesBody31AndTheType13Start) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  expectCases({
      {"333 passes: body 31, the 100 chance ends", kChance333, {.bytes = {yes(333), yes(100)}}},
      {"333 fails: the pick", kChance333, {.bytes = {no(333)}}},
      {"500 passes: body 31, the watch", kChance500, {.bytes = {yes(500), no(100), belowByte(32, 32)}}},
      {"500 fails: the pick", kChance500, {.bytes = {no(500)}}},
      {"100 passes: the partner test ends", kChance100, {.valueWord = true, .p1Process = true, .bytes = {yes(100)}}},
      {"100 passes: the partner test fails, the watch", kChance100,
       {.p1Process = true, .bytes = {yes(100), no(100), belowByte(32, 1)}}},
      {"100 fails: the pick", kChance100, {.bytes = {no(100)}}},
      {"type $13: the flow entry", kType13, {.bytes = {yes(300)}}},
      {"type $13: straight on", kType13, {.bytes = {no(300)}}},
  });
}
