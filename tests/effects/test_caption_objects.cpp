// The shared reset of a caption object, the side pick by vitality, the child-link removals,
// the losing side's clean-up and the round start caption, on the whole machine in kernel
// processes, with stand-ins for the services of other pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint32_t kReset = 0x80b64d, kPick = 0x80b73f, kClear = 0x80b750, kRemove[3] = {0x80b7b0, 0x80b7c4, 0x80b7d8};
constexpr uint32_t kTables[3] = {0x86ec40, 0x86ec58, 0x86ec70};
constexpr uint16_t kResetFields[12] = {0x2b8c, 0x5480, 0x5538, 0x2de4, 0x2e9c, 0x24d2,
                                       0x3da8, 0x3f18, 0x4650, 0x3c38, 0x3cf0, 0x2f54};
constexpr uint16_t kResetValues[12] = {2, 0, 0, 0, 0, 0x3000, 0x00c7, 0x007e, 0x0384, 0, 0, 0};

void captionImmediates(LaunchRun& r) {
  r.imms(0x80b64d, 0x80b683, {2, 0x3000, 0x00c7, 0x007e, 0x0384});
  r.imms(0x80b73f, 0x80b750, {2});
  r.imms(0x80b750, 0x80b7b0, {0x0700, 0x0800, 0xff00, 0x0122, 0x0123, 0xfffe, 0x0120, 0xfffe, 0xa6ba, 0x0081,
                              0x0208, 0x0209, 0xffff});
  r.imms(0x80b7b0, 0x80b7ec, {0x7fff, 0x7fff, 0x7fff});
  r.imms(0x80a49c, 0x80a4b0, {0x0117, 0xffff});
}

// The child slots of links a, b, c: (x/2) words from $18 on, by owner 0 and 2.
uint16_t childOf(uint16_t owner, int link) { return (uint16_t)(0x18 + 6 * (owner / 2) + 2 * link); }
void linkTables(LaunchRun& r) {
  for (int l = 0; l < 3; l++)
    for (uint16_t o : {0, 2}) r.romWord(kTables[l] + o, childOf(o, l));
}

}  // namespace

// The twelve fields of the object in dp $2A set, nothing else of it or of the next object
// touched; X = the object, A = $0384, Y and the carry kept; twice the same as once.
TEST(CaptionObjects, ResetFieldsPutsTheObjectInItsFixedState) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80b64d, 0x80b682}});
  captionImmediates(r);
  constexpr uint16_t kObj = 0x0006;
  for (uint16_t f : kResetFields) r.set((uint16_t)(f + kObj), 0x5555), r.set((uint16_t)(f + kObj + 2), 0x6666);
  for (uint16_t f : {kAnim, (uint16_t)0x53b0, (uint16_t)0x5608, (uint16_t)0x4638}) r.set((uint16_t)(f + kObj), 0x7777);
  Asm& p = r.s;
  p.label("P");
  p.lda(kObj).staDp(0x2a);
  for (bool carry : {true, false}) {
    p.op(carry ? 0x38 : 0x18).ldx(0x1111).ldy(0x2222).lda(0x3333).jsl(kReset);
    LaunchRun::logItems(p, 'R', {kA, kX, kY});
    gm_logCarry(p);
  }
  gm_done(p);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'R', 0x0384, kObj, 0x2222, 1, 'R', 0x0384, kObj, 0x2222, 0}));
  for (int k = 0; k < 12; k++) {
    SCOPED_TRACE(testing::Message() << std::hex << kResetFields[k]);
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(kResetFields[k] + kObj)), kResetValues[k]);
    EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(kResetFields[k] + kObj + 2)), 0x6666);
  }
  for (uint16_t f : {kAnim, (uint16_t)0x53b0, (uint16_t)0x5608, (uint16_t)0x4638}) EXPECT_EQ(m.word(0x7e0000 | (uint16_t)(f + kObj)), 0x7777);
}

// The fighter with less vitality, unsigned, player 2's on a tie: dp $2A and the carry; A,
// X and Y as they are left.
TEST(CaptionObjects, PickSideTakesTheFighterWithLessVitality) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t v1, v2;
  } cases[] = {{0, 0}, {0, 5}, {5, 5}, {6, 5}, {0x8000, 0x7fff}, {0x7fff, 0x8000}, {0x00a6, 0x00a5}};
  LaunchRun r({{0x80b73f, 0x80b74f}});
  captionImmediates(r);
  Asm& p = r.s;
  p.label("P");
  for (const Case& c : cases) {
    p.lda(c.v1).staAbs(kVit1).lda(c.v2).staAbs(kVit2).lda(0x2a2a).staDp(0x2a);
    p.ldx(0x1111).ldy(0x2222).jsl(kPick);
    LaunchRun::logItems(p, 'S', {kA, kX, kY, 0x2a});
    gm_logCarry(p);
  }
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    bool first = c.v1 < c.v2;
    want.insert(want.end(), {'S', first ? c.v1 : (uint16_t)2, 0x1111, 0x2222, first ? (uint16_t)0 : (uint16_t)2,
                             first ? (uint16_t)0 : (uint16_t)1});
  }
  EXPECT_EQ(m.log(), want);
}

// Each removal reads its link's child slot for the owner: a free link calls nothing and
// leaves A = 0; a link word, flagged or not, has its child (flag dropped) removed; X = the
// owner, Y = the child slot.
TEST(CaptionObjects, ChildRemovalTakesTheLinksChildOffTheList) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80b7b0, 0x80b7eb}});
  captionImmediates(r);
  linkTables(r);
  r.rtl(0x888574, 'L', {kA});  // obj_list_remove
  const uint16_t links[2][3] = {{0x0000, 0x8034, 0x0036}, {0x8040, 0x0000, 0x0042}};
  for (uint16_t o : {0, 2})
    for (int l = 0; l < 3; l++) r.set((uint16_t)(kLink + childOf(o, l)), links[o / 2][l]);
  Asm& p = r.s;
  p.label("P");
  for (uint16_t o : {0, 2})
    for (int l = 0; l < 3; l++) {
      p.lda(o).staDp(0x2a).lda(0xaaaa).ldx(0x1111).ldy(0x2222).jsl(kRemove[l]);
      LaunchRun::logItems(p, 'E', {kA, kX, kY});
    }
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> want;
  for (uint16_t o : {0, 2})
    for (int l = 0; l < 3; l++) {
      uint16_t w = links[o / 2][l], child = (uint16_t)(w & 0x7fff);
      if (w) want.insert(want.end(), {'L', child});
      want.insert(want.end(), {'E', w ? child : (uint16_t)0, o, childOf(o, l)});
    }
  std::vector<uint16_t> got = m.log();
  // A after a removal is the list routine's: only the free links' A is defined.
  for (size_t k = 0, i = 0; k < got.size() && i < want.size(); k++, i++)
    if (got[k] == 'E' && want[i] == 'E' && k + 1 < got.size() && want[i + 1] != 0) got[k + 1] = want[i + 1];
  EXPECT_EQ(got, want);
}

// The clean-up of the side with less vitality: its three children removed, the processes of
// its group ($07xx or $08xx) and both $0122 and $0123 ended, the first $0120/$0121 process
// restarted at $81:A6BA, its $0208 or $0209 ended, the other side's processes kept, and the
// number panel's object removed.
TEST(CaptionObjects, ClearLosingSideRemovesItsChildrenAndProcesses) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t ids[] = {0x0701, 0x07fe, 0x0855, 0x0122, 0x0123, 0x0121, 0x0120, 0x0208, 0x0209, 0x0117};
  for (bool side2 : {false, true}) {
    SCOPED_TRACE(side2 ? "player 2 (a tie)" : "player 1");
    LaunchRun r({{0x80b750, 0x80b7eb}, {0x80a49c, 0x80a4af}});
    captionImmediates(r);
    linkTables(r);
    r.rtl(0x888574, 'L', {kA});                // obj_list_remove
    r.rtl(0x85c6cc, 'T', {kA, kX, 0x0a});      // proc_set_start
    r.set(kVit1, side2 ? 0x0040 : 0x0010), r.set(kVit2, 0x0040);
    for (uint16_t o : {0, 2})
      for (int l = 0; l < 3; l++) r.set((uint16_t)(kLink + childOf(o, l)), (uint16_t)(l == 1 ? 0 : 0x8000 | (0x60 + o + 4 * l)));
    for (uint16_t id : ids) r.spawnHolder(id, id == 0x0117 ? 0x000c : 0x0002);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x2a2a).staDp(0x2a).jsl(kClear);
    LaunchRun::logItems(p, 'D', {0x2a});
    for (uint16_t id : ids) p.lda(id).ldx(0xffff).jsl(0x88c783).op(0x8a), gm_logA(p);  // proc_find, TXA
    gm_done(p);
    MachinePair& m = r.go();
    uint16_t loser = side2 ? 2 : 0;
    std::vector<uint16_t> want = {'L', (uint16_t)(0x60 + loser), 'L', (uint16_t)(0x68 + loser)};
    // The $0120 holder: spawned after the $0121 one from the root, so ahead of it in the list.
    uint16_t found = 0x0200 + 0x100 * 6;
    want.insert(want.end(), {'T', 0xa6ba, 0x0081, found, 'L', 0x000c, 'D', loser});
    for (size_t k = 0; k < std::size(ids); k++) {
      uint16_t id = ids[k];
      bool ended = id == 0x0122 || id == 0x0123 || (id >> 8) == (side2 ? 8 : 7) || id == (side2 ? 0x0209 : 0x0208);
      want.push_back(ended ? 0 : (uint16_t)(0x0200 + 0x100 * k));
    }
    EXPECT_EQ(m.log(), want);
  }
}

namespace {

constexpr uint16_t kCopy = 0x0014;
constexpr uint16_t kRound = 0x3a90, kMode = 0xec9a;
constexpr uint16_t kLater = 0x6800;  // the round number the sound wait's stand-in writes (the tests' buffers)

}  // namespace

// The round caption: a copy made from player 1's fighter with the link mark cleared, set up
// (init, reset, palette $F9) and given the animation of the round (capped at 5, or $261B in
// the special mode), held 10 frames, then the sound $0A and its wait, the round's sound
// ($10 + the round, capped at 4) and its wait, except from round 5 on (20 frames) and in the
// special mode (100 frames, nothing else); then 30 frames, the caption removed, 2 frames and
// the far return with dp $2A still the caption. The round number is read again for each
// use: a change during the first wait caps the second sound at $14.
TEST(RoundCaption, ShowsTheRoundsAnimationWithItsSounds) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t round, mode, later;  // later: the round number written during the first wait
  } cases[] = {{1, 0, 0}, {4, 0, 0}, {0, 0, 0}, {5, 0, 0}, {7, 0, 0}, {2, 1, 0}, {3, 0, 6}, {4, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "round " << c.round << " mode " << c.mode << " later " << c.later);
    LaunchRun r({{0x80b5a9, 0x80b64c}});
    captionImmediates(r);
    r.imms(0x80b5a9, 0x80b64d, {0x00f9, 0x261b, 100, 6, 5, 0x2615, 10, 5, 20, 0x000a, 5, 4, 0x0010, 30, 2});
    LaunchRun::logItems(r.at(0x80f68b), 'C', {0x2a, word(kMark)});  // obj_child_copy_both
    r.s.lda(kCopy).staDp(0x32).op(0x18).op(0x6b);                     // carry clear: not tested
    r.rtl(0x88848c, 'I', {0x2a});
    r.rtl(0x80b64d, 'Z', {0x2a});                // obj_reset_fields
    LaunchRun::logItems(r.at(0x85c72b), 'P', {kA, 0x2a});
    r.s.op(0x38).op(0x6b);                        // no palette: not tested
    r.rtl(0x888798, 'N', {kA, kTicks});           // obj_set_anim
    r.rtl(0x86fd30, 'S', {kA, kTicks});           // snd_request_gated
    Asm& w = r.at(0x84fd78);                      // snd_wait_idle: 5, then 7 frames
    LaunchRun::logItems(w, 'W', {kTicks});
    w.ldaAbs(kLater).branch(0xf0, "sameRound").staAbs(kRound).stzAbs(kLater).label("sameRound");
    fx_nextAnswer(w);
    w.jsl(b80::kSleep).jml(b80::kFarReturn);
    r.rtl(0x888574, 'L', {kA, kTicks});           // obj_list_remove
    r.set(kAnswers, 5), r.set(kAnswers + 2, 7), r.set(kAnswerAt, 0);
    r.set(kRound, c.round), r.set(kMode, c.mode), r.set(kMark, 0x8000), r.set(kLater, c.later);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x0006).staDp(0x2a).lda(0x3232).staDp(0x32);
    LaunchRun::logItems(p, 'B', {kTicks});
    p.far(0x80b5a9);
    LaunchRun::logItems(p, 'E', {kTicks, 0x2a});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want = {'B', t, 'C', 0, 0, 'I', kCopy, 'Z', kCopy, 'P', 0x00f9, kCopy};
    if (c.mode) {
      want.insert(want.end(), {'N', 0x261b, t});
      t += 100;
    } else {
      want.insert(want.end(), {'N', (uint16_t)(0x2615 + std::min<uint16_t>(c.round, 5)), t});
      t += 10;
      if (c.round >= 5) {
        t += 20;
      } else {
        want.insert(want.end(), {'S', 0x000a, t, 'W', t});
        t += 5;
        uint16_t second = c.later ? c.later : c.round;
        want.insert(want.end(), {'S', (uint16_t)(0x0010 + std::min<uint16_t>(second, 4)), t, 'W', t});
        t += 7;
      }
    }
    t += 30;
    want.insert(want.end(), {'L', kCopy, t});
    t += 2;
    want.insert(want.end(), {'E', t, kCopy});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | kMark), 0);
  }
}
