// Mode start E, the chance-gated shuffle screen, on the whole machine, translated against
// interpreted: a process far-calls the screen with the gate words, the random draws and the
// pad words a case gives, and the log of the stand-in services, the processes it spawns and
// its work RAM are checked against a model of the screen's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens/screen_run.h"

using namespace scr;

namespace {

constexpr uint32_t kEntry = 0x83f01a;
constexpr uint16_t kMatch9a = 0x3a9a, kMatchA0 = 0x3aa0, kWord38aa = 0x38aa, kVblank = 0x36c2, kScene = 0x3a7e,
                   kObjY = 0x3f18, kAnim = 0x52f8, kCharFirst = 0xeb1a, kCharVram = 0xeb22, kMapVram = 0xec1a;
constexpr uint16_t kHit = 0x3700, kDraws = 0x3702;  // the chance's outcome; the index of the next draw, then the draws
constexpr uint16_t ST = 0x1000;
// Work RAM as the screen finds it.
constexpr uint16_t kCharFirstV = 0x0200, kCharVramV = 0x3000, kMapVramV = 0x5800, kOld = 0x1234, kParent32 = 0x0a32,
                   kParent34 = 0x0a34;
// The immediates.
constexpr uint16_t kMask = 0x00f0, kChance1 = 0x0020, kChance2 = 0x0030, kVblankV = 0x0007, kSceneV = 0x0009;
constexpr uint16_t kIds[4] = {0x0011, 0x0012, 0x0013, 0x0014};
constexpr uint16_t kArgs[2][2] = {{0x0301, 0x0302}, {0x0401, 0x0402}};  // dp $32 and $34 for the last two spawns
constexpr uint16_t kObjBase = 0x10, kObjects = 3, kHeight = 0x00b0;
constexpr uint16_t kAttr = 0x2000, kHigh = 2, kWide = 16, kColumn = 4, kRow = 20, kFont = 1, kSlot = 2, kLineY = 0x0010,
                   kStr = 0xa000, kStrBank = 0x00c6;
constexpr uint16_t kTileAdd = 0x0100, kRows = 3;
constexpr uint16_t kCharAdd = 0x2000, kBank1 = 0x00c4, kSrc1 = 0x8000, kCount1 = 0x0800, kMapAdd = 0x0400,
                   kBank2 = 0x00c5, kSrc2 = 0x9000, kCount2 = 0x0200;
constexpr uint16_t kRounds1 = 2, kRounds2 = 1, kSndRound = 0x0041, kSndSettle = 0x0042, kSndIdle = 0x0043,
                   kSndEnd = 0x0044;
constexpr uint16_t kRerollBound = 9, kPickBound = 100, kThresholds[5] = {50, 40, 30, 20, 10}, kListBank = 0x0089;
constexpr uint32_t kLists = 0x898000;  // list k at kLists + $10 k
uint16_t listWord(int list, int k) { return (uint16_t)(0x0100 * (list + 1) + k + 1); }

struct Case {
  const char* what;
  uint16_t match9a, matchA0, w38aa;
  bool hit;
  std::vector<uint16_t> draws;  // rng_below's results in order: the list pick, then the redraws
  std::vector<Pads> pads;       // from the first pass on
};

struct Result {
  std::vector<uint16_t> log;
  bool runs = false;
  uint16_t anims[kObjects] = {1, 2, 3}, list = 0, scratch = 0;
  int endPass = 0;
};

// The gate, then the set-up in the order of the steps, the list pick and the shuffle: each
// round redraws every object not yet settled to a value other than its own, the first
// object settles after kRounds1 rounds, each later one after kRounds2; then the waits.
Result model(const Case& c) {
  Result r;
  std::vector<uint16_t>& L = r.log;
  size_t next = 0;
  auto draw = [&](uint16_t bound) {
    L.insert(L.end(), {'r', bound});
    EXPECT_LT(next, c.draws.size()) << "the case has too few draws";
    return next < c.draws.size() ? c.draws[next++] : (uint16_t)0;
  };
  const bool drawn = c.match9a == 0 ? (c.matchA0 & kMask) == 0 : c.w38aa == 0;
  if (drawn) L.insert(L.end(), {'c', c.match9a ? kChance2 : kChance1});
  r.runs = drawn && c.hit;
  if (!r.runs) {
    L.push_back('D');
    return r;
  }
  auto spawned = [&](int k, uint16_t a32, uint16_t a34) { L.insert(L.end(), {'Z', kIds[k], a32, a34}); };
  L.insert(L.end(), {'C', 'O'});
  spawned(0, kParent32, kParent34);
  spawned(1, kParent32, kParent34);
  L.insert(L.end(), {'F', 'G', 'L', kText, 0, 0, kAttr, kHigh, kWide, kColumn, kRow, 'S', kSlot, kSlot, kFont, 'A',
                     kLineY, kStr, kStrBank, kText});
  L.insert(L.end(), {'U', (uint16_t)((kCharAdd >> 1) + kCharVramV), kSrc1, kCount1, kBank1, 'U',
                     (uint16_t)(kMapVramV + kMapAdd), kSrc2, kCount2, kBank2, 'V', 'M'});
  spawned(2, kArgs[0][0], kArgs[0][1]);
  L.push_back('a');
  uint16_t v = draw(kPickBound);
  while (r.list < 5 && v < kThresholds[r.list]) r.list++;
  int sleeps = 3, first = 0, left = kRounds1;
  for (;;) {
    L.insert(L.end(), {'N', kSndRound});
    sleeps++;
    if (sleeps == 4) spawned(3, kArgs[1][0], kArgs[1][1]);
    for (int k = first; k < kObjects; k++) {
      r.scratch = r.anims[k];
      do v = draw(kRerollBound);
      while (v == r.anims[k]);
      r.anims[k] = v;
      L.insert(L.end(), {'P', (uint16_t)(kObjBase + 2 * k), v});
    }
    if (--left) continue;
    r.anims[first] = listWord(r.list, first);
    L.insert(L.end(), {'P', (uint16_t)(kObjBase + 2 * first), r.anims[first], 'N', kSndSettle});
    left = kRounds2;
    if (++first == kObjects) break;
  }
  EXPECT_EQ(next, c.draws.size()) << "draws left over";
  L.insert(L.end(), {'I', 'N', kSndIdle, 'N', kSndEnd, 'b', 'W', 'D'});
  sleeps++;  // after the sound driver's wait
  r.endPass = sleeps + 1;
  auto start = [&](int p) { return p < (int)c.pads.size() && ((c.pads[p].p1 | c.pads[p].p2) & ST); };
  while (!start(r.endPass)) r.endPass++;
  return r;
}

}  // namespace

// The gate by $3A9A: the masked match word or the second gate word closes it before any
// draw, else the chance decides; an open gate runs the whole screen: set-up, the list picked
// against the thresholds (a draw equal to one takes it), the shuffle with its redraws, and
// the wait for Start on either controller, which sleeps at least once.
TEST(ShuffleScreen, GateShuffleAndSettle) {
  if (!gm_bankBuilt(0x83)) GTEST_SKIP() << "game banks not built";
  const std::vector<Pads> held(20, Pads{ST, 0});
  std::vector<Pads> late(12, Pads{0, 0});
  late[8] = {0, ST};   // before the wait's first test: not seen
  late[11] = {0, ST};
  std::vector<Pads> later(12, Pads{0, 0});
  later[10] = {ST, 0};
  const Case cases[] = {
      {"$3A9A zero, a masked bit of $3AA0 set: closed without a draw", 0, 0x0010, 0, true, {}, held},
      {"$3A9A zero, the masked bits clear, the chance misses", 0, 0x0f0f, 0, false, {}, held},
      {"$3A9A set, $38AA nonzero: closed without a draw", 1, 0, 2, true, {}, held},
      {"$3A9A set, $38AA zero, the chance misses", 1, 0x00f0, 0, false, {}, held},
      {"the first chance hits: a draw on a threshold, redraws of equal values, Start held",
       0, 0x0f0f, 5, true, {30, 1, 4, 5, 6, 7, 5, 8, 9, 1, 2, 2, 3}, held},
      {"the second chance hits: a draw below every threshold, Start on player 2 in the wait",
       1, 0x00f0, 0, true, {5, 2, 3, 4, 5, 6, 7, 8, 9, 1}, late},
      {"a draw above every threshold takes the first list", 1, 0, 0, true, {60, 4, 5, 6, 7, 8, 9, 1, 2, 3}, later},
      {"a draw between two thresholds takes the second list", 1, 0, 0, true, {45, 4, 5, 6, 7, 8, 9, 1, 2, 3}, held},
      {"a draw on the fourth threshold takes the fourth list", 1, 0, 0, true, {20, 4, 5, 6, 7, 8, 9, 1, 2, 3}, held},
      {"a draw on the last threshold takes the fifth list", 1, 0, 0, true, {10, 4, 5, 6, 7, 8, 9, 1, 2, 3}, held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result want = model(c);
    ScreenRun r;
    std::vector<std::pair<uint16_t, uint16_t>> ram = {
        {kMatch9a, c.match9a}, {kMatchA0, c.matchA0}, {kWord38aa, c.w38aa}, {kHit, c.hit}, {kDraws, 0},
        {kGameState, 0xbeef}, {kVblank, 0xffff}, {kScene, 0xffff}, {kCharFirst, kCharFirstV},
        {kCharVram, kCharVramV}, {kMapVram, kMapVramV}, {0x1832, kParent32}, {0x1834, kParent34},
        {(uint16_t)(kBlock + 0x16), kOld}, {(uint16_t)(kBlock + 0x18), kOld}, {(uint16_t)(kObjY + kObjBase - 2), kOld},
        {(uint16_t)(kText + 0xd2), kOld}, {(uint16_t)(kText + 0xae), kOld}, {(uint16_t)(kText + 0xc4), kOld},
        {(uint16_t)(kObjY + kObjBase + 2 * kObjects), kOld}, {(uint16_t)(kAnim + kObjBase + 2 * kObjects), kOld}};
    for (int k = 0; k < kObjects; k++) ram.push_back({(uint16_t)(kAnim + kObjBase + 2 * k), (uint16_t)(k + 1)});
    for (size_t k = 0; k < c.draws.size(); k++) ram.push_back({(uint16_t)(kDraws + 2 + 2 * k), c.draws[k]});
    setRows(r, kRows);
    r.driver(kEntry, ram, c.pads, 0, (int)c.pads.size() + 4);
    // The spawned processes: each logs its id and the two parameters it received.
    Asm& a = r.a;
    const uint16_t z = (uint16_t)a.pc;
    a.lda('Z').jsl("log");
    for (uint8_t d : {0x02, 0x32, 0x34}) a.ldaDp(d).jsl("log");
    a.jml(kExit);
    r.imms(kEntry, 0x83f1ff,
           {kMask, kChance1, kChance2, kVblankV, kSceneV, kIds[0], z, 0x0088, 1, kIds[1], z, 0x0088, 1,
            kObjBase, 2 * (kObjects - 1), kHeight,
            kText, kAttr, kHigh, kWide, kColumn, kRow, kFont, kSlot, kLineY, kStr, kStrBank,
            kTileAdd, 2 * (kRows - 1),
            kCharAdd, kBank1, kSrc1, kCount1, kMapAdd, kBank2, kSrc2, kCount2,
            kArgs[0][0], kArgs[0][1], kIds[2], z, 0x0088, 1, kArgs[1][0], kArgs[1][1], kIds[3], z, 0x0088,
            kRounds1, kSndRound, 1, 2 * kObjects, kObjBase, kSndSettle, kRounds2, 2 * kObjects,
            1, kSndIdle, 1, kSndEnd});
    r.imms(0x83f210, 0x83f26c,
           {kRerollBound, kObjBase, kPickBound, 0, kThresholds[0], kThresholds[1], kThresholds[2], kThresholds[3],
            kThresholds[4], kListBank});
    for (int k = 0; k < 6; k++) {
      r.romWord(0x85e15f + 2 * k, (uint16_t)(kLists + 0x10 * k));
      for (int w = 0; w < kObjects; w++) r.romWord(kLists + 0x10 * k + 2 * w, listWord(k, w));
    }
    Asm& chance = tagBody(r, 0x80fefb, 'c', true);  // rng_chance: carry from kHit
    chance.op24(0xaf, 0x7e0000 | kHit).op(0x4a).op(gm::RTL);  // LDA long, LSR A
    Asm& below = tagBody(r, 0x80fe8d, 'r', true);  // rng_below: the next of the case's draws; X and Y kept
    below.op(0xda).op24(0xaf, 0x7e0000 | kDraws).op(0xaa).op24(0xbf, 0x7e0000 | (kDraws + 2));  // PHX, LDA, TAX, LDA ,X
    below.op(0xe8).op(0xe8).op(0x48).op(0x8a).staLong(0x7e0000 | kDraws).op(0x68).op(0xfa).op(gm::RTL);
    const std::pair<uint32_t, char> plain[] = {{0x85a824, 'C'}, {0x88a390, 'O'}, {0x85c087, 'F'}, {0x83b8e0, 'G'},
                                               {0x85c0e5, 'V'}, {0x85a67f, 'M'}, {0x85ca81, 'a'}, {0x85ca8f, 'b'}};
    for (auto& p : plain) tagged(r, p.first, p.second);
    tagged(r, 0x84fe2a, 'N', true);
    transferStandIn(r, 0x83ebab, 'U');
    taggedFar(r, 0x84fd78, 'I');  // snd_wait_idle
    taggedFar(r, 0x85ca68, 'W');  // proc_wait_until_gone
    Asm& line = tagBody(r, 0x888e6f, 'L');  // text_line_begin: D, its fields and the four pushed words
    line.op(0x7b), gm_toLog(line);  // TDC
    for (uint8_t d : {0xd2, 0xae, 0xc2}) line.ldaDp(d), gm_toLog(line);
    for (uint8_t k : {10, 8, 6, 4}) line.op8(0xa3, k), gm_toLog(line);
    line.op(gm::RTL);
    Asm& slot = tagBody(r, 0x888e17, 'S', true);  // text_select_slot: A and the fields
    for (uint8_t d : {0xc4, 0xd2}) slot.ldaDp(d), gm_toLog(slot);
    slot.op(gm::RTL);
    Asm& aligned = tagBody(r, 0x8890f8, 'A');  // text_draw_aligned: y, string address and bank, D
    aligned.op(0x48).op(0x98), gm_toLog(aligned);  // PHA, TYA
    aligned.op(0x68), gm_toLog(aligned);           // PLA
    aligned.op(0x8a), gm_toLog(aligned);           // TXA
    aligned.op(0x7b), gm_toLog(aligned);           // TDC
    aligned.op(gm::RTL);
    Asm& pal = tagBody(r, 0x808eab, 'P');  // vid_obj_palette_by_anim: the object and its word
    pal.op(0x8a), gm_toLog(pal);  // TXA
    pal.op16(0xbd, kAnim), gm_toLog(pal);
    pal.op(gm::RTL);
    MachinePair& m = r.go();

    EXPECT_EQ(r.log(), want.log) << "\n got" << logHex(r.log()) << "\nwant" << logHex(want.log);
    if (!want.runs) {
      EXPECT_EQ(m.word(0x7e0000 | kGameState), 0xbeef);
      EXPECT_EQ(m.word(0x7e0000 | kVblank), 0xffff);
      EXPECT_EQ(m.word(0x7e0000 | kScene), 0xffff);
      EXPECT_EQ(r.endPass(), 0);
      EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x16)), kOld);
      r.expectStackKept();
      continue;
    }
    EXPECT_EQ(r.endPass(), want.endPass);
    r.expectStackKept();
    EXPECT_EQ(m.word(0x7e0000 | kGameState), 0);
    EXPECT_EQ(m.word(0x7e0000 | kVblank), kVblankV);
    EXPECT_EQ(m.word(0x7e0000 | kScene), kSceneV);
    for (int k = -1; k <= kObjects; k++) {
      uint16_t obj = (uint16_t)(kObjBase + 2 * k);
      EXPECT_EQ(m.word(0x7e0000 | (kObjY + obj)), k >= 0 && k < kObjects ? kHeight : kOld) << k;
    }
    for (int k = 0; k < kObjects; k++) EXPECT_EQ(m.word(0x7e0000 | (kAnim + kObjBase + 2 * k)), want.anims[k]) << k;
    EXPECT_EQ(m.word(0x7e0000 | (kAnim + kObjBase + 2 * kObjects)), kOld);
    expectRows(m, kRows, (uint16_t)(kTileAdd + kCharFirstV));
    const struct {
      uint8_t dp;
      uint16_t v;
    } cells[] = {{0xe8, (uint16_t)(kTileAdd + kCharFirstV)}, {0x16, 2 * kObjects}, {0x18, 0}, {0x36, kRounds2},
                 {0x1e, want.scratch}, {0x32, kArgs[1][0]}, {0x34, kArgs[1][1]}, {0x62, (uint16_t)(kLists + 0x10 * want.list)},
                 {0x64, kListBank}};
    for (auto& cell : cells) EXPECT_EQ(m.word(0x7e0000 | (kBlock + cell.dp)), cell.v) << std::hex << (int)cell.dp;
    m.expectTranslated({{kEntry, 0x83f1fb}, {0x83f210, 0x83f26b}});
    gm_expectNoneDisabled(kEntry, 0x83f26c);
  }
}
