// The choice between two answers by the repeats of an action code in the fighter's side
// history (page $81:D400/$D800): the count of the history words, the level's threshold,
// the two chances and the resume of the routine put aside; and the per-level reaction
// chance. Each case runs in process P: a caller in bank $81 makes the JSR with its two
// answer words; the answers and the resume point log what they received.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

constexpr uint32_t kByOpponent = 0x81d7a6, kByRepeats = 0x81d7aa, kReactionChance = 0x81d7fd;
constexpr uint16_t kCode = 0x0207, kOtherCode = 0x0208;
constexpr uint16_t kReactions = 0xd817, kActs = 0xd82b, kThresholds = 0xd83f;

uint16_t reactionWord(int level) { return (uint16_t)(404 + 8 * level); }
uint16_t actWord(int level) { return (uint16_t)(604 + 8 * level); }
uint16_t thresholdWord(int level) { return (uint16_t)(level == 0 ? 800 : level < 5 ? 2 : 7); }
// What ai_level_word reads, unbounded: from level 10 on, past the table (level 10 of the
// thresholds is the first word of the code after the tables, $81:D853: JSL $81:A7B0; of the
// act chances, the first threshold word); ai_chance_by_level takes level 7's word there.
uint16_t thresholdAt(int level) { return level < 10 ? thresholdWord(level) : 0xb022; }
uint16_t actAt(int level) { return level < 10 ? actWord(level) : thresholdWord(0); }
uint16_t reactionAt(int level) { return reactionWord(level < 10 ? level : 7); }

enum Outcome { kFirst, kSecond, kResume };

struct Case {
  const char* what;
  uint32_t entry = kByRepeats;
  std::vector<int> mine;  // places (0 newest) of the code in the fighter's history
  int level = 3;
  uint16_t dp26 = 0;
  int act = -1, react = -1;  // the draws: 1 passes, 0 fails, -1 none expected
  bool p1 = false;           // the fighter is player 1's
};

// The model: the count, the threshold and the chances.
struct Choice {
  Outcome out;
  int draws;
  uint16_t dp0a;  // the threshold word, or the last chance / 4
};
Choice model(const Case& c) {
  int count = (int)c.mine.size();
  if (count >= thresholdAt(c.level)) return {kSecond, 0, thresholdAt(c.level)};
  if (c.act == 0) return {kResume, 1, (uint16_t)(actAt(c.level) / 4)};
  return {c.react ? kSecond : kFirst, 2, (uint16_t)(reactionAt(c.level) / 4)};
}

}  // namespace

TEST(AiRepeatChoice, CountThresholdChancesAndAnswers) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {.what = "count reaches the threshold: second, no draw", .mine = {0, 5}, .dp26 = 4},
      {.what = "below: both chances pass: second", .mine = {5}, .dp26 = 3, .act = 1, .react = 1},
      {.what = "below: the reaction chance fails: first", .mine = {2}, .dp26 = 0xffff, .act = 1, .react = 0},
      {.what = "below: the act chance fails: resume", .mine = {}, .dp26 = 2, .act = 0},
      {.what = "threshold above six: the chances decide", .mine = {0, 1, 2, 3, 4, 5}, .level = 6, .act = 1,
       .react = 0},
      {.what = "player 1's fighter counts its own buffer", .mine = {1, 3}, .p1 = true},
      {.what = "level 10: unbounded table words, level 7's reaction chance", .mine = {0}, .level = 10, .act = 1,
       .react = 1},
      {.what = "the opponent's code", .entry = kByOpponent, .mine = {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeRun r({{0x81d7a6, 0x81d7fc}, {0x81d853, 0x81d88b}});
    for (int l = 0; l < 10; l++) {
      r.romWord(0x810000 | (uint16_t)(kReactions + 2 * l), reactionWord(l));
      r.romWord(0x810000 | (uint16_t)(kActs + 2 * l), actWord(l));
      r.romWord(0x810000 | (uint16_t)(kThresholds + 2 * l), thresholdWord(l));
    }
    const std::initializer_list<uint32_t> seen = {0x12, 0x14, 0x16, 0x26, 0x0e, 0x0a, word(0x1a00), word(0x1a02),
                                                  word(kRngIndex)};
    const uint16_t first = r.landing('1', seen), second = r.landing('2', seen);
    const uint16_t caller = (uint16_t)r.land.pc;
    r.land.op16(0x20, (uint16_t)c.entry).b({(uint8_t)first, (uint8_t)(first >> 8), (uint8_t)second,
                                             (uint8_t)(second >> 8)});
    // Histories: the code in the fighter's places, the other buffer full of it; the
    // opponent's code is the code only for the entry that reads it.
    const uint16_t mine = c.p1 ? kHistory1 : kHistory2, others = c.p1 ? kHistory2 : kHistory1;
    for (int k = 0; k < 6; k++) {
      bool in = false;
      for (int at : c.mine) in |= at == k;
      r.set((uint16_t)(mine + 2 * k), in ? kCode : kOtherCode);
      r.set((uint16_t)(others + 2 * k), kCode);
    }
    r.set(kLevel, (uint16_t)c.level);
    const Choice want = model(c);
    std::vector<uint8_t> bytes;
    if (c.act >= 0) bytes.push_back(c.act ? yes(actAt(c.level)) : no(actAt(c.level)));
    if (c.react >= 0) bytes.push_back(c.react ? yes(reactionAt(c.level)) : no(reactionAt(c.level)));
    bytes.push_back(0);
    r.draws(bytes);
    r.start(0x80);
    Asm& p = r.p;
    if (c.p1) p.lda(kMe).staAbs(kP1Fighter);
    p.lda(c.entry == kByOpponent ? kOtherCode : kCode).staDp(0x0e);
    p.lda(c.entry == kByOpponent ? kCode : kOtherCode).staAbs(kPartner + 0x78);
    p.lda(c.dp26).staDp(0x26).lda(0x6666).staDp(0x66);
    // The routine put aside: its return (the label "resumed" - 1 in bank $89) and words.
    p.ldaAdr("resumed").op(0x3a).staDp(0x5a).lda((uint16_t)(kBody >> 16)).staDp(0x5c);  // DEC A
    p.lda(0x1111).staDp(0x5e).lda(0x2222).staDp(0x60).lda(0x3333).staDp(0x94).lda(0x4444).staDp(0x96);
    p.lda(0xeeee).staDp(0x32).staDp(0x34).staDp(0x36).staDp(0x38);
    r.enter(0x810000 | caller);
    p.label("resumed");
    LaunchRun::logItems(p, 'R', {0x32, 0x34, 0x36, 0x38, 0x66, 0x0a, word(kRngIndex)});
    p.jml(r.endTail);
    MachinePair& m = r.go();
    std::vector<uint16_t> want_;
    if (want.out == kResume) {
      want_ = {'R', 0x1111, 0x2222, 0x3333, 0x4444, 0x6666, want.dp0a, (uint16_t)want.draws, 0};
    } else {
      uint16_t answer = want.out == kFirst ? first : second;
      want_ = {want.out == kFirst ? (uint16_t)'1' : (uint16_t)'2', answer, 0x0081, (uint16_t)c.mine.size(),
               c.dp26 >= 4 ? (uint16_t)3 : c.dp26, kCode, want.dp0a, answer, 0x0081, (uint16_t)want.draws, 0};
    }
    EXPECT_EQ(m.log(), want_);
  }
}

// ai_reaction_chance: the level's word of the reaction chances, level 7's from level 10 on.
TEST(AiRepeatChoice, ReactionChanceByLevel) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const struct {
    int level;
    bool pass;
  } cases[] = {{0, true}, {0, false}, {9, true}, {9, false}, {10, true}, {12, false}};
  TreeRun r({{0x81d7fd, 0x81d802}});
  for (int l = 0; l < 10; l++) r.romWord(0x810000 | (uint16_t)(kReactions + 2 * l), reactionWord(l));
  r.start(0);
  Asm& p = r.p;
  std::vector<uint16_t> want;
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    uint16_t w = reactionAt(cases[k].level);
    p.lda((uint16_t)cases[k].level).staAbs(kLevel);
    p.lda(cases[k].pass ? yes(w) : no(w)).staLong(0x7f0000 + 2 * k).lda((uint16_t)(2 * k)).staAbs(kRngIndex);
    p.jsl(kReactionChance);
    gm_logCarry(p);
    LaunchRun::logItems(p, 'c', {0x0a, word(kRngIndex)});
    want.insert(want.end(), {(uint16_t)cases[k].pass, 'c', (uint16_t)(w / 4), (uint16_t)(2 * k + 1)});
  }
  r.finishP();
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), want);
}
