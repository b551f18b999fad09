// The controller event body, the graphics-set set-up with its frame boxes and the
// companion's frame on the whole machine: a driver in bank $88 sets the cells, calls the
// translated routine and logs its results; both machines run in lockstep and the results
// are checked against a model. Routines of other banks that these call are stand-ins.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"
#include "tools/vxgen/skeleton.h"

namespace {

// A ROM run of len bytes in the bank that no listing pins down.
uint32_t freeRom(uint32_t bank, uint32_t from, uint32_t len) {
  const SkelProgram* p = skel_program();
  for (uint32_t a = (bank << 16) | from; (a & 0xffff) >= from && (a & 0xffff) + len <= 0x10000; a += 0x100) {
    uint32_t o = (uint32_t)skel_romOffset(a);
    bool clash = false;
    for (int k = 0; k < p->usedCount && !clash; k++)
      clash = o < p->used[k].offset + p->used[k].length && p->used[k].offset < o + len;
    if (!clash) return a;
  }
  ADD_FAILURE() << "no free ROM in bank " << std::hex << bank;
  return 0;
}

using MachineRun = SysRun;


// The immediates of the event body, the history append and the gates.
void eventImmediates(MachineRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88aa44, 0x378e}, {0x88aa6d, 0x3954}, {0x88aa72, 1},      {0x88aa7c, 4},
      {0x88ac5b, 0x0052}, {0x88ac83, 1},      {0x88ac8b, 2},      {0x88aaa7, 0x005a},
      {0x88aaae, 0x005c}, {0x88aacb, 0x005a}, {0x88aad2, 0x005c}, {0x88aafc, 0x0086},
      {0x88ab16, 0x001a}, {0x88ab4c, 0x0082}, {0x88ab6d, 0x0082}, {0x88ab8e, 0x0082},
      {0x88ab9b, 3},      {0x88abc4, 0x1800}, {0x88abd5, 0x1800}, {0x88abd9, 0x871a},
      {0x85c6d7, 0x0100},
      // The fixed numbers of the direction entries and the press set-ups.
      {0x88a9b3, 6},      {0x88a9b8, 7},      {0x88a9bd, 8},      {0x88a9c2, 9},
      {0x88a9e5, 6},      {0x88a9ea, 7},      {0x88a9ef, 8},      {0x88a9f4, 9},
      {0x88a9f9, 0x3900}, {0x88a9fe, 1},      {0x88aa0a, 0x38ac}, {0x88aa11, 0x373a},
      {0x88aa18, 0x36e6}, {0x88aa1f, 1},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

enum Ground { kNone, kOnGround, kInAir };
struct Case {
  const char* what;
  uint16_t state = 2, rec = 1;  // the event state and the record word
  uint16_t ec9a = 0, ec9c = 0;  // the two gate words
  bool press;
  int player, input;
  uint16_t type, w = 0, r = 0;  // the fighter type, the input table word, an action (nonzero)
  uint16_t match = 0, b88 = 0, cue = 0;  // $3A92, $3B88 and $3BA0 (the special path's words)
  Ground ground = kNone;
  uint16_t target = 0;          // special target address (bank $85), 0 = none
  uint16_t vitality[2] = {9, 9};  // the players' words the special path tests
};

// One controller event per case through its handler entry and the family's set-up into
// pad_event_input: the record-only state, the player gates, the release path, the press
// path (inputs 0-5 by the assignment words, 6-9 fixed, into the direction history) with its restart, stamps and action, and the special path with and without a
// target. The action routine, the restart service and the ground, release and type-flag
// services are stand-ins that log what they receive.
void runEventCase(const Case& c) {
  const uint16_t kHist[2][3] = {{0x36e6, 0x373a, 0x378e}, {0x38ac, 0x3900, 0x3954}};
  const uint16_t kObj[2] = {0, 4}, kBlock[2] = {0x0300, 0x0400};
  const uint16_t kW5a[2] = {0x1111, 0x3333}, kW5c[2] = {0x2222, 0x4444};
  SCOPED_TRACE(c.what);
  MachineRun r;
  eventImmediates(r);
  const uint32_t t82 = freeRom(0x82, 0xe000, 0x100), t86 = freeRom(0x86, 0xe000, 0x100);
  ASSERT_TRUE(t82 && t86);
  const uint16_t inTable[2] = {(uint16_t)t86, (uint16_t)(t86 + 0x40)};
  const uint16_t actTable = (uint16_t)(t82 + 0x80), action = (uint16_t)t82;
  // Tables: the player's input table word, the action table's word for the type, the
  // stamp addresses and the special target of the input.
  r.romWord(0x860000 | (inTable[c.player] + 2 * c.input), c.w);
  r.romWord((c.press ? 0x82ba7d : 0x82c071) + 2 * c.input, actTable);
  r.romWord(0x820000 | (actTable + 2 * c.type), c.r ? action : 0);
  r.romWord(0x88ac2d + 4 * c.input, 0x3b00), r.romWord(0x88ac2f + 4 * c.input, 0x3b10);
  r.romWord(0x88ac05 + 4 * c.input, c.target), r.romWord(0x88ac07 + 4 * c.input, c.target ? 0x85 : 0);
  // The action: logs D and the direct page it receives.
  Asm& act = r.patch(0x820000 | action);
  act.op(0x7b), act.jsl("log");  // TDC
  for (uint8_t d : {0x0a, 0x0e, 0x12, 0x16, 0x2a, 0x62, 0x68, 0x8c, 0x5a, 0x5c, 0x1a, 0x1c}) act.op8(0xa5, d).jsl("log");
  act.op(0x6b);
  // The services of the special path.
  Asm& gnd = r.patch(0x868d98);
  gnd.lda(0xe0).jsl("log").op(0x7b).jsl("log").op(c.ground == kInAir ? 0x38 : 0x18).op(0x6b);  // SEC / CLC
  Asm& rel = r.patch(0x85c6a8);
  rel.lda(0xe1).jsl("log").op(0x7b).jsl("log").op(0x6b);
  Asm& flg = r.patch(0x889874);
  flg.lda(0xe2).jsl("log").op(0x7b).jsl("log").op(0x6b);
  Asm& rst = r.patch(0x82cfac);
  rst.jsl("log").op(0x8a).jsl("log").op(0x7b).jsl("log").op(0x6b);  // A, X, D
  Asm& a = r.a;
  a.lda(0x1800).op(0x5b);
  gm_set(a, 0x36c0, c.state);
  gm_set(a, 0x36c6 + 0x1c4 * c.player, c.rec);
  gm_set(a, 0x36c6 + 0x1c4 * (1 - c.player), 7);  // the other player's word plays no part
  gm_set(a, 0xec9a, c.ec9a), gm_set(a, 0xec9c, c.ec9c);
  for (int p = 0; p < 2; p++) {
    for (uint16_t h : kHist[p]) gm_set(a, h, h + 2);
    gm_set(a, 0x36ca + 0x1c4 * p, kObj[p]);
    gm_set(a, 0x36cc + 0x1c4 * p, inTable[p]);
    gm_set(a, 0x36ce + 0x1c4 * p, kBlock[p]);
    gm_set(a, 0x36d4 + 0x1c4 * p, c.vitality[p]);
    gm_set(a, kBlock[p] + 0x5a, kW5a[p]), gm_set(a, kBlock[p] + 0x5c, kW5c[p]);
    gm_set(a, 0x52c8 + kObj[p], p == c.player ? c.type : 0);
  }
  gm_set(a, 0x1a0c, 0x0777);
  gm_set(a, 0x3a92, c.match), gm_set(a, 0x3be2, 1), gm_set(a, 0x3b88, c.b88), gm_set(a, 0x3ba0, c.cue);
  const uint16_t number = (uint16_t)c.input;
  // Set-up words the entry must overwrite.
  a.lda(0x5555).staDp(0x0a).staDp(0x0e).staDp(0x12).staDp(0x16);
  if (c.press && c.input >= 6) {
    a.jsl((c.player ? 0x88a9e5 : 0x88a9b3) + 5 * (c.input - 6));
  } else if (c.press) {
    gm_set(a, (c.player ? 0x39fc : 0x3836) + 2 * c.input, number);
    a.jsl((c.player ? 0x88a9c7 : 0x88a995) + 5 * c.input);
  } else {
    gm_set(a, (c.player ? 0x39fc : 0x3836) + 2 * c.input, number);
    a.jsl((c.player ? 0x88aa4f : 0x88aa26) + 5 * c.input);
  }
  a.lda(0xeeee), gm_toLog(a), a.op(0x7b), gm_toLog(a);  // D after the event
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());

  // The model.
  const int p = c.player, o = 1 - p;
  const uint16_t hist = kHist[p][!c.press ? 2 : c.input >= 6 ? 1 : 0];
  bool counts = c.state == 2 && c.rec == 1 && (c.ec9a == 0 || c.ec9c == 0);
  bool appended = c.state == 4 || counts;
  bool restart = counts && c.press && c.w != 0 && c.type < 26;
  bool stamps = counts && c.press;
  bool acts = counts && c.r != 0;
  bool special = acts && c.press && c.match == 3 && c.b88 == 0 && c.cue == 0 && c.vitality[p];  // $3BE2 is 1
  bool switched = special && c.ground == kOnGround;
  bool replaced = switched && c.target != 0;
  std::vector<uint16_t> want;
  if (special) {
    want.insert(want.end(), {0xe0, kBlock[p]});
    if (switched) want.insert(want.end(), {0xe1, kBlock[p], 0xe2, kBlock[p]});
  }
  if (replaced) want.insert(want.end(), {c.target, 0x85, 0x1800});
  else if (acts)
    want.insert(want.end(), {0x1800, number, hist, (uint16_t)p, (uint16_t)c.press, kObj[p], kObj[o], kBlock[o],
                             kBlock[p], kW5a[p], kW5c[p], action, 0x0082});
  want.insert(want.end(), {0xeeee, 0x1800});
  EXPECT_EQ(r.log(), want);
  EXPECT_EQ(m.word(0x7e0000 | hist), appended ? hist + 6 : hist + 2);
  if (appended) {
    EXPECT_EQ(m.word(0x7e0000 | (hist + 2)), 0x0777);
    EXPECT_EQ(m.word(0x7e0000 | (hist + 4)), number);
  }
  const uint16_t blk = kBlock[p];
  EXPECT_EQ(m.word(0x7e0000 | (blk + 0x26)), restart ? c.w - 1 : 0) << "resume address";
  EXPECT_EQ(m.byte(0x7e0000 | (blk + 0x28)), restart ? 0x86 : 0) << "resume bank";
  EXPECT_EQ(m.word(0x7e0000 | (blk + 0x3a)), restart ? blk + 0x100 : 0) << "software stack";
  for (uint16_t s : {0x3b00, 0x3b10}) {
    EXPECT_EQ(m.word(0x7e0000 | (s + 2 * p)), stamps ? 0x0777 : 0) << std::hex << s;
    EXPECT_EQ(m.word(0x7e0000 | (s + 2 * o)), 0) << std::hex << s;
  }
  for (int q = 0; q < 2; q++) EXPECT_EQ(m.word(0x7e36cc + 0x1c4 * q), switched ? 0x871a : inTable[q]);
  EXPECT_EQ(m.word(0x7e3b88), replaced ? c.b88 + 1 : c.b88);
  EXPECT_GT(m.translated, 20u);
}

}  // namespace

// Events that the state or the gates stop (the record-only state appends and stops), and
// releases through the release entries and their set-ups, with and without an action.
TEST(Bank88Rest, EventInputGatesAndReleases) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {.what = "state 4 records only, whatever the gates", .state = 4, .rec = 0, .ec9a = 1, .ec9c = 1, .press = true,
       .player = 0, .input = 2, .type = 3, .w = 0x9000, .r = 0x1234, .match = 3},
      {.what = "state 3: nothing", .state = 3, .press = false, .player = 0, .input = 1, .type = 3, .r = 0x1234},
      {.what = "record word 2: nothing", .rec = 2, .press = false, .player = 1, .input = 1, .type = 3, .r = 0x1234},
      {.what = "both gate words set: nothing", .ec9a = 5, .ec9c = 3, .press = true, .player = 0, .input = 4,
       .type = 3, .w = 0x9000, .r = 0x1234},
      {.what = "release of player 1, the first gate word 0", .ec9c = 3, .press = false, .player = 0, .input = 5,
       .type = 2, .w = 0x9000, .r = 0x2345, .match = 3},
      {.what = "release of player 2, gate word 2 zero", .ec9a = 5, .press = false, .player = 1, .input = 0, .type = 4,
       .r = 0x3456},
      {.what = "release without an action", .press = false, .player = 1, .input = 3, .type = 4},
  };
  for (const Case& c : cases) runEventCase(c);
}

// Presses: the fighter restart and the cases that skip it, the stamps, the action, and the
// special path's exits, its switch of both input tables and its replacement of the action.
TEST(Bank88Rest, EventInputPressesAndSpecialPath) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {.what = "press of player 1 with a restart", .press = true, .player = 0, .input = 7, .type = 25, .w = 0x9123,
       .r = 0x4567},
      {.what = "press of player 2 with a restart", .press = true, .player = 1, .input = 9, .type = 3, .w = 0x9234,
       .r = 0x5678},
      {.what = "press, fighter type 26: no restart", .press = true, .player = 0, .input = 6, .type = 26, .w = 0x9345,
       .r = 0x6789},
      {.what = "press, table word 0: no restart", .press = true, .player = 1, .input = 2, .type = 5, .r = 0x789a},
      {.what = "press without an action: stamps only", .press = true, .player = 0, .input = 8, .type = 1, .w = 0x9456,
       .match = 3, .ground = kOnGround, .target = 0x8123},
      {.what = "special path, already used", .press = true, .player = 0, .input = 1, .type = 2, .r = 0x89ab,
       .match = 3, .b88 = 1, .ground = kOnGround, .target = 0x8123},
      {.what = "special path, the cue state word set", .press = true, .player = 0, .input = 1, .type = 2,
       .r = 0x89ab, .match = 3, .cue = 1, .ground = kOnGround, .target = 0x8123},
      {.what = "special path, fighter in the air", .press = true, .player = 1, .input = 4, .type = 2, .r = 0x9abc,
       .match = 3, .ground = kInAir, .target = 0x8123},
      {.what = "special path without a target", .press = true, .player = 0, .input = 3, .type = 2, .r = 0xabcd,
       .match = 3, .ground = kOnGround},
      {.what = "special path with a target", .press = true, .player = 1, .input = 5, .type = 7, .w = 0x9567,
       .r = 0xbcde, .match = 3, .ground = kOnGround, .target = 0x8234},
      {.what = "special path, the player's vitality 0", .press = true, .player = 0, .input = 3, .type = 2,
       .r = 0xabcd, .match = 3, .ground = kOnGround, .target = 0x8123, .vitality = {0, 9}},
      {.what = "special path of player 2, player 1's vitality 0", .press = true, .player = 1, .input = 5, .type = 7,
       .w = 0x9567, .r = 0xbcde, .match = 3, .ground = kOnGround, .target = 0x8234, .vitality = {0, 9}},
  };
  for (const Case& c : cases) runEventCase(c);
}

// Every press, direction and release entry of both players in the record-only state: the
// input number from its assignment word or its fixed number, the history, player and kind
// words of its family's set-up, and the entry appended to that history.
TEST(Bank88Rest, EveryEntryRecordsItsInput) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Entry {
    uint32_t adr;
    uint16_t number, hist, player, press;
  };
  std::vector<Entry> entries;
  for (uint16_t p = 0; p < 2; p++) {
    const uint16_t press = p ? 0x38ac : 0x36e6, dir = p ? 0x3900 : 0x373a, release = p ? 0x3954 : 0x378e;
    for (uint16_t k = 0; k < 6; k++)
      entries.push_back({(p ? 0x88a9c7u : 0x88a995u) + 5 * k, (uint16_t)(0x0a10 + 0x100 * p + k), press, p, 1});
    for (uint16_t k = 0; k < 4; k++) entries.push_back({(p ? 0x88a9e5u : 0x88a9b3u) + 5 * k, (uint16_t)(6 + k), dir, p, 1});
    for (uint16_t k = 0; k < 6; k++)
      entries.push_back({(p ? 0x88aa4fu : 0x88aa26u) + 5 * k, (uint16_t)(0x0a10 + 0x100 * p + k), release, p, 0});
  }
  MachineRun r;
  eventImmediates(r);
  Asm& a = r.a;
  a.lda(0x1800).op(0x5b);
  gm_set(a, 0x36c0, 4);
  for (int p = 0; p < 2; p++)
    for (uint16_t k = 0; k < 6; k++) gm_set(a, (uint16_t)((p ? 0x39fc : 0x3836) + 2 * k), (uint16_t)(0x0a10 + 0x100 * p + k));
  std::vector<uint16_t> want;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    const uint16_t frame = (uint16_t)(0x0300 + i);
    for (uint16_t h : {0x36e6, 0x373a, 0x378e, 0x38ac, 0x3900, 0x3954}) gm_set(a, h, (uint16_t)(h + 6));
    gm_set(a, 0x1a0c, frame);
    a.lda(0x5555).staDp(0x0a).staDp(0x0e).staDp(0x12).staDp(0x16);
    a.jsl(e.adr);
    for (uint8_t d : {0x0a, 0x0e, 0x12, 0x16}) gm_toLogDp(a, d);
    for (uint16_t h : {0x36e6, 0x373a, 0x378e, 0x38ac, 0x3900, 0x3954}) a.ldaAbs(h).jsl("log");
    a.ldaAbs((uint16_t)(e.hist + 6)).jsl("log").ldaAbs((uint16_t)(e.hist + 8)).jsl("log");
    want.insert(want.end(), {e.number, e.hist, e.player, e.press});
    for (uint16_t h : {0x36e6, 0x373a, 0x378e, 0x38ac, 0x3900, 0x3954}) want.push_back((uint16_t)(h + (h == e.hist ? 10 : 6)));
    want.insert(want.end(), {frame, e.number});
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), want);
}

// The spawn handlers start the flow process of their player (start address, bank $85, id 0)
// right after the root block, and the ignore handler changes nothing; in the record-only
// state the history append writes the entry at the history's next address and moves it on,
// from the last entry back to the first.
TEST(Bank88Rest, SpawnHandlersAndHistoryWrap) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  MachineRun r;
  eventImmediates(r);
  gm_kernelImmediates(r.image);
  r.imms(0x88a978, 0x88a995, {0, 0x9759, 0x0085, 0, 0x9766, 0x0085});
  Asm& a = r.a;
  gm_poolStart(a);  // the pool
  // The root's dp $0E, where proc_spawn keeps the id, holds another word before each.
  for (uint32_t h : {0x88a978, 0x88a986}) {
    gm_set(a, 0x180e, 0x0e0e);
    a.lda(0x1111).ldx(0x2222).ldy(0x3333).jsl(h).jsl("log");
  }
  for (uint16_t w : {0x1800, 0x0100, 0x0102, 0x0126, 0x0128, 0x0200, 0x0202, 0x0226, 0x0228}) a.ldaAbs(w).jsl("log");
  a.lda(0x4444).ldx(0x5555).ldy(0x6666).jsl(0x88a994);
  a.jsl("log").op(0x8a).jsl("log").op(0x98).jsl("log").op(0x7b).jsl("log");
  gm_set(a, 0x36c0, 4);
  // The two histories the appends write: cleared here, read back whole after each append.
  r.claim(0x7e36e6, 0x52, "player 1's press history ($36E6)", gm::Use::kGame);
  r.claim(0x7e3954, 0x52, "player 2's release history ($3954)", gm::Use::kGame);
  a.ldx(0).label("clear").op16(0x9e, 0x36e6).op16(0x9e, 0x3954).op(0xe8).op(0xe8).op16(0xe0, 0x52).branch(0xd0, "clear");
  struct Append {
    uint32_t entry;  // a press or release entry of input 2
    uint16_t hist, at, number;
  } appends[] = {
      {0x88a99f, 0x36e6, 0x4a, 0x0003}, {0x88a99f, 0x36e6, 0x4e, 0x0005}, {0x88a99f, 0x36e6, 0x02, 0x0007},
      {0x88aa59, 0x3954, 0x4e, 0x0009}, {0x88aa59, 0x3954, 0x26, 0x000b},
  };
  for (const Append& p : appends) {
    gm_set(a, p.hist, (uint16_t)(p.hist + p.at));
    gm_set(a, (p.entry == 0x88a99f ? 0x383a : 0x3a00), p.number);
    gm_set(a, 0x1a0c, (uint16_t)(0x0100 + p.number));
    a.jsl(p.entry);
    for (uint16_t k = 0; k < 0x52; k += 2) a.ldaAbs((uint16_t)(p.hist + k)).jsl("log");
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  // Blocks from $0100 (the first free), each linked after the root; the ignore handler
  // keeps the registers and D.
  std::vector<uint16_t> want = {0x0100, 0x0200, 0x0200, 0,      0,      0x9758, 0x0085, 0x0100,
                                0,      0x9765, 0x0085, 0x4444, 0x5555, 0x6666, 0x1800};
  std::map<uint16_t, uint16_t> ram;  // the histories' words as the appends leave them
  for (const Append& p : appends) {
    const uint16_t at = (uint16_t)(p.hist + p.at);
    ram[p.hist] = at + 4 < p.hist + 0x52 ? (uint16_t)(at + 4) : (uint16_t)(p.hist + 2);
    ram[at] = (uint16_t)(0x0100 + p.number), ram[(uint16_t)(at + 2)] = p.number;
    for (uint16_t k = 0; k < 0x52; k += 2) want.push_back(ram.count((uint16_t)(p.hist + k)) ? ram[(uint16_t)(p.hist + k)] : 0);
  }
  EXPECT_EQ(r.log(), want);
}

namespace {

// The step tables the box lookups read: entry i of $7F:2100 = 3i + 1, of $7F:2B00 = 5i + 2.
int16_t lookup(int v, int mul, int add) { return (int16_t)(v >= 0 ? mul * v + add : -(mul * -v + add)); }
int16_t sext(uint8_t b) { return (int16_t)(int8_t)b; }

struct Header {
  uint16_t at;                 // in bank $7F
  std::vector<uint8_t> bytes;  // 16
  uint16_t word(int k) const { return (uint16_t)(bytes[k] | bytes[k + 1] << 8); }
};

Header header(uint16_t at, uint8_t seed, uint16_t pos, uint16_t box) {
  Header h{at, {}};
  for (int k = 0; k < 16; k++) h.bytes.push_back((uint8_t)(seed + 0x11 * k));
  h.bytes[8] = 0x7f, h.bytes[11] = 0x7f;
  h.bytes[12] = (uint8_t)pos, h.bytes[13] = (uint8_t)(pos >> 8);
  h.bytes[14] = (uint8_t)box, h.bytes[15] = (uint8_t)(box >> 8);
  return h;
}

// The object's header copy: its arrays and the header bytes each holds.
constexpr uint16_t kCopy[] = {0x24ba, 0x3474, 0x348c, 0x34a4, 0x34bc, 0x34d4, 0x34ec, 0x351c, 0x3504, 0x3534};
constexpr int kCopyAt[] = {0, 2, 4, 5, 7, 8, 9, 11, 12, 14};

void putHeader(Asm& a, const Header& h) {
  for (int k = 0; k < 16; k += 2) gm_setLong(a, 0x7f0000 | (uint16_t)(h.at + k), h.word(k));
}

// The immediates of the graphics-set set-up and the frame boxes.
void graphicsSetImmediates(MachineRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88a477, 0x00fe}, {0x88a495, 2},      {0x88a509, 0x00ff}, {0x88a512, 0x00ff}, {0x88a51a, 0x000f},
      {0x88a6ab, 0xec3c}, {0x88a6b0, 0x0086}, {0x88a6b5, 0},      {0x88a6bd, 0x01ff}, {0x88a6ce, 0x4000},
      {0x88a6d5, 0xffff}, {0x88a707, 0x00ff}, {0x88a70f, 0xff00}, {0x88a720, 0xffff}, {0x88a72a, 0xffff},
      {0x88a731, 0x00ff}, {0x88a735, 0x0080}, {0x88a738, 0xff80}, {0x88a73c, 0x003c}, {0x88a74a, 0xffff},
      {0x88a754, 0xffff},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

}  // namespace

// anim_gfx_setup over one object: the first call loads the header (obj_array_52e0 is
// $FFFF), a second call of the same set keeps the copy although the header changed, a call
// of another set reloads it; the box edges come from the frame's entry, from the shared
// entry at $86:EC3C when the set has no box table (also on a call of the same set, which
// leaves X as the caller gave it), with the offset negated by the facing bit; the object's
// header copy holds the header in effect.
TEST(Bank88Rest, GraphicsSetSetupAndFrameBoxes) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  MachineRun r;
  graphicsSetImmediates(r);
  const uint16_t obj = 6;
  const Header h1 = header(0x4000, 0x10, 0x6000, 0x5000), h1b = header(0x4000, 0x90, 0x6100, 0x5100);
  const Header h2 = header(0x4100, 0x20, 0x6200, 0xffff);
  r.romWord(0x86eaec + 0x0a, 0x007f), r.romWord(0x86eb24 + 0x0a, h1.at);
  r.romWord(0x86eaec + 0x0c, 0x007f), r.romWord(0x86eb24 + 0x0c, h2.at);
  const std::vector<uint8_t> shared = {0x05, 0xfb, 0x80, 0x40};
  r.rom(0x86ec3c, shared);
  // Box entries of set 5 (frames 3 and 4) and the position tables.
  const std::vector<uint8_t> box3 = {0x10, 0xf0, 0xc4, 0x00}, box4 = {0xfd, 0x03, 0x20, 0xe0};
  struct Call {
    uint16_t frame, facing, offset;
    const Header* used;  // the header in effect
    std::vector<uint8_t> box;
    uint8_t x0, y0;
  } calls[] = {
      {0x0a03, 0x0000, 5, &h1, box3, 0x21, 0x32},
      {0x0a04, 0x4000, 9, &h1, box4, 0x21, 0x32},   // h1b in RAM now, the copy holds h1
      {0x0c01, 0x4000, 0xfff0, &h2, shared, 0x43, 0x54},
      {0x0c02, 0x0000, 0x0007, &h2, shared, 0x43, 0x54},
  };
  Asm& a = r.a;
  a.lda(0x1800).op(0x5b);
  // The step tables (128 entries each).
  a.ldx(0).lda(1);
  a.label("t1").op24(0x9f, 0x7f2100).op(0x18).op16(0x69, 3).op(0xe8).op(0xe8).op16(0xe0, 0x100).branch(0xd0, "t1");
  a.ldx(0).lda(2);
  a.label("t2").op24(0x9f, 0x7f2b00).op(0x18).op16(0x69, 5).op(0xe8).op(0xe8).op16(0xe0, 0x100).branch(0xd0, "t2");
  putHeader(a, h1);
  for (int k = 0; k < 4; k += 2) {
    gm_setLong(a, 0x7f5000 + 8 + k, (uint16_t)(box3[k] | box3[k + 1] << 8));
    gm_setLong(a, 0x7f5000 + 12 + k, (uint16_t)(box4[k] | box4[k + 1] << 8));
    gm_setLong(a, 0x7f5100 + 12 + k, 0x0101);  // what h1b would give
  }
  gm_setLong(a, 0x7f6000, 0x3221), gm_setLong(a, 0x7f6100, 0x7777), gm_setLong(a, 0x7f6200, 0x5443);
  gm_set(a, 0x52e0 + obj, 0xffff);
  a.lda(obj).staDp(0x94);
  for (const Call& c : calls) {
    if (&c == &calls[1]) putHeader(a, h1b);
    if (&c == &calls[2]) putHeader(a, h2);
    gm_set(a, 0x52f8 + obj, c.frame), gm_set(a, 0x5480 + obj, c.facing), gm_set(a, 0x2de4 + obj, c.offset);
    a.ldx(0x1234).op16(0x20, 0xa471);  // JSR anim_gfx_setup
    a.op(0x8a), gm_toLog(a);                // TXA
    for (uint8_t d : {0x6a, 0x5e, 0x60, 0x4e, 0x50, 0x6c, 0x70, 0x64, 0x68, 0x62, 0x6e, 0x66, 0x28, 0x2a, 0x0a}) gm_toLogDp(a, d);
    for (uint16_t e : {0x4c98, 0x4fb0, 0x4980, 0x4668}) a.ldaAbs(e + obj), gm_toLog(a);
    a.ldaAbs(0x52e0 + obj), gm_toLog(a);
    for (uint16_t c : kCopy) a.ldaAbs(c + obj), gm_toLog(a);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> want;
  for (const Call& c : calls) {
    const Header& h = *c.used;
    const bool none = h.word(14) == 0xffff;
    int16_t off = (int16_t)((c.facing & 0x4000) ? -c.offset : c.offset);
    const std::vector<uint8_t>& b = c.box;
    const uint16_t pos = (uint16_t)(h.word(12) + 1);
    want.insert(want.end(), {obj, h.word(0), h.word(2), h.word(4), h.word(5), h.word(7), h.word(7),
                             none ? (uint16_t)0x0086 : h.word(8), h.word(11), h.word(11), pos,
                             none ? (uint16_t)0xec3c : h.word(14), (uint16_t)(pos + 0x0f), c.x0, c.y0,
                             (uint16_t)off});
    want.push_back((uint16_t)(lookup(sext(b[0]) + off, 3, 1) - 1));
    want.push_back((uint16_t)(lookup(sext(b[1]) + off, 3, 1) + 1));
    want.push_back((uint16_t)(lookup(sext(b[2]) + 60, 5, 2) + 1));
    want.push_back((uint16_t)(lookup(sext(b[3]) + 60, 5, 2) - 1));
    want.push_back((uint16_t)((c.frame >> 8) & 0xfe));
    for (int k : kCopyAt) want.push_back(h.word(k));
  }
  EXPECT_EQ(r.log(), want);
  EXPECT_GT(m.translated, 150u);
}

// The main object's frame with the companions off (one expansion with X kept across it),
// then with them on, the companion's set-up and frame: the counter steps 6, 7, 0, 1 and each
// time the frame word is the companion table's entry of the new value; the record lookup goes
// through the set's tables, the frame expander runs with X = the companion kept across it,
// and dp $94 and X get the main object back from the stack before the return.
TEST(Bank88Rest, CompanionCounterAndRecord) {
  if (!gm_banksBuilt({0x82, 0x85, 0x86, 0x88})) GTEST_SKIP() << "game banks not built";
  MachineRun r;
  graphicsSetImmediates(r);
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88a62a, 8},      {0x88a62f, 0},      {0x88a643, 0x01ff},
      {0x88a5ab, 0xc000}, {0x88a5b3, 0x01ff},
      // The companion's set-up.
      {0x88a5dd, 0xc000}, {0x88a5e5, 8},      {0x88a5ef, 0x0020}, {0x88a5f7, 0x0020}, {0x88a602, 0xffdf},
      {0x88a617, 0x0058}, {0x88a61d, 0x2c4e},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  const uint16_t mainObj = 2, comp = 10;
  // Set 22: header in bank $7F, no box table; the frame tables.
  const Header h = header(0x4000, 0x10, 0x6000, 0xffff);
  Header hh = h;
  hh.bytes[0] = 0x00, hh.bytes[1] = 0x70;  // frame bank table $7F:7000
  hh.bytes[5] = 0x00, hh.bytes[6] = 0x71;  // frame address table $7F:7100
  hh.bytes[7] = 0x7f;
  r.romWord(0x86eaec + 0x2c, 0x007f), r.romWord(0x86eb24 + 0x2c, hh.at);
  r.rom(0x86ec3c, {0, 0, 0, 0});
  const uint16_t frames[8] = {0x2c05, 0x2c41, 0x2c42, 0x2c7f, 0x2c80, 0x2cc1, 0x2c07, 0x2d00};
  for (int k = 0; k < 8; k++) r.romWord(0x88a668 + 2 * k, frames[k]);
  // The frame expander: logs X, dp $94, dp $46 and the record.
  Asm& u = r.patch(0x838000);
  u.op(0x8a).jsl("log").op8(0xa5, 0x94).jsl("log").op8(0xa5, 0x46).jsl("log");
  u.op16(0xbd, 0x248a).jsl("log").op16(0xbd, 0x24a2).jsl("log");
  u.lda(0x1234).staDp(0x46).lda(0x5555).op(0xaa).op(0x6b);  // dp $46 and X changed
  Asm& a = r.a;
  a.lda(0x1800).op(0x5b);
  putHeader(a, hh);
  for (int k = 0; k < 8; k += 2) gm_setLong(a, 0x7f7000 + k, (uint16_t)((0x40 + k) | (0x41 + k) << 8));
  a.ldx(0).lda(0x8000);  // the frame address table: entry at byte k = $8000 + 3k
  a.label("fa").op24(0x9f, 0x7f7100).op(0x18).op16(0x69, 6).op(0xe8).op(0xe8).op16(0xe0, 0x200).branch(0xd0, "fa");
  gm_set(a, 0x52e0 + comp, 0xffff);
  gm_set(a, 0xf5c4 + comp, 5);
  // The main object's frame with the companions off: one expansion, X kept, dp $94 as is.
  gm_set(a, 0x52e0 + mainObj, 0xffff), gm_set(a, 0x52f8 + mainObj, 0x2c93), gm_set(a, 0x5480 + mainObj, 0x9234);
  gm_set(a, 0x3a58, 0);
  a.lda(mainObj).staDp(0x94).op(0xaa);
  a.jsl(0x88a5a5);
  a.op(0x8a), gm_toLog(a);
  // Then with the companions on, through the companion's set-up: the flip bits of the main
  // object, its flags bit $0020 set or cleared in the companion (the other bits kept), its x,
  // y from the floor, and the set-up's frame word (set 22 cached; another set stands there
  // before).
  struct Step {
    uint16_t facing, mainFlags, compFlags, x, floor;
  } steps[4] = {{0x9234, 0x0020, 0x8001, 0x0123, 0x00c0}, {0x4001, 0xffdf, 0xffff, 0xfff0, 0x0030},
                {0x0000, 0xffff, 0x0000, 0x0080, 0x0058}, {0xc000, 0x0000, 0x0020, 0x7fff, 0x0100}};
  gm_set(a, 0x3a58, 1);
  for (const Step& st : steps) {
    gm_set(a, 0x5480 + mainObj, st.facing), gm_set(a, 0x5538 + mainObj, st.mainFlags);
    gm_set(a, 0x5538 + comp, st.compFlags), gm_set(a, 0x3da8 + mainObj, st.x), gm_set(a, 0x36b4, st.floor);
    gm_set(a, 0x52f8 + comp, 0x0e05), gm_set(a, 0x52e0 + comp, 0x000e), gm_set(a, 0x3f18 + comp, 0x5555);
    a.lda(0x46).staDp(0x46);
    a.lda(mainObj).staDp(0x94).op(0xaa);
    a.jsl(0x88a5a5);
    a.op(0x8a), gm_toLog(a);
    gm_toLogDp(a, 0x94);
    for (uint16_t w : {0xf5c4, 0x52f8, 0x52e0, 0x5538, 0x3da8, 0x3f18}) a.ldaAbs((uint16_t)(w + comp)), gm_toLog(a);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  auto record = [](uint16_t fw, std::vector<uint16_t>& v) {
    int f = ((fw & 0x1ff) - 1) & 0xffff;
    v.push_back((uint16_t)(0x8000 + 3 * 2 * f));
    v.push_back((uint16_t)((0x40 + (f >> 6)) | (0x40 + (f >> 6) + 1) << 8));
  };
  std::vector<uint16_t> want = {mainObj, mainObj, 0x8000};
  record(0x2c93, want);
  want.push_back(mainObj);
  int counter = 5;
  for (const Step& st : steps) {
    counter = (counter + 1) % 8;
    const uint16_t fw = frames[counter], flip = st.facing & 0xc000;
    want.insert(want.end(), {mainObj, mainObj, flip});
    record(0x2c93, want);
    want.insert(want.end(), {comp, comp, flip});
    record(fw, want);
    want.insert(want.end(), {mainObj, mainObj, (uint16_t)counter, fw, 0x002c,
                             (uint16_t)((st.compFlags & ~0x20) | (st.mainFlags & 0x20)), st.x,
                             (uint16_t)(st.floor - 0x58)});
  }
  EXPECT_EQ(r.log(), want);
  EXPECT_GT(m.translated, 100u);
}
