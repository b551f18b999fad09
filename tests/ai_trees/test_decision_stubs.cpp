// The long-jump stubs and near-call services of page $81:D800, the object script then the
// end of the action, the bank-$80 body reaction, and the dispatch on the inline word after
// a JSL by the fighter's type, in process P on the whole machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tests/launches/launch_run.h"

using namespace lr;

namespace {

using Log = std::vector<uint16_t>;

constexpr uint32_t kLand = gm::kLand81.lo;  // landing code in bank $81 (no chunk covers it)
constexpr uint32_t kFlagTest = 0x868dc3, kReturnDispatch = 0x82ba4b;

}  // namespace

// A JSL to each stub is a JSL to its service, with A, X and Y as the caller left them; a
// JSR to each near-call service calls the service and comes back by RTS.
TEST(AiDecisionStubs, EveryStubAndNearCallReachesItsService) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const struct {
    uint16_t stub;
    uint32_t service;
    bool near;  // a near-call service (JSR)
  } calls[] = {
      {0xd8a9, 0x84e5ce, false}, {0xd8ad, 0x85bf6f, false}, {0xd8b1, 0x868642, false}, {0xd8b5, 0x82ba4b, false},
      {0xd8b9, 0x85c02b, false}, {0xd8bd, 0x85bd66, false}, {0xd8c1, 0x888c2b, false}, {0xd8c9, 0x868b5d, false},
      {0xd8cd, 0x8895a0, false}, {0xd8d1, 0x8887dd, false}, {0xd956, 0x85c84e, false}, {0xd95a, 0x82ba4b, false},
      {0xd966, 0x868b5d, true},  {0xd96b, 0x888c2b, true},  {0xd970, 0x86fd7d, true},
  };
  LaunchRun r({{0x81d8a9, 0x81d8d4}, {0x81d956, 0x81d974}});
  std::vector<uint32_t> services;
  for (auto& c : calls)
    if (std::find(services.begin(), services.end(), c.service) == services.end()) services.push_back(c.service);
  for (size_t k = 0; k < services.size(); k++) r.rtl(services[k], (uint16_t)(0x100 + k), {kA, kX, kY});
  Asm& land = r.patch(kLand);
  for (size_t k = 0; k < sizeof calls / sizeof calls[0]; k++) {
    land.lda((uint16_t)(0x1000 + k)).ldx((uint16_t)(0x2000 + k)).ldy((uint16_t)(0x3000 + k));
    if (calls[k].near) land.op16(0x20, calls[k].stub);  // JSR
    else land.jsl(0x810000 | calls[k].stub);
    LaunchRun::logItems(land, 'r', {kA});
    LaunchRun::logS(land);
  }
  gm_done(land);
  Asm& p = r.s;
  p.label("P");
  LaunchRun::logS(p);
  p.jml(kLand);
  MachinePair& m = r.go();
  Log log = m.log();
  ASSERT_GE(log.size(), 1u);
  // The landing runs on P's stack level, one JML below P's entry: the same S.
  const uint16_t s0 = log[0];
  Log want = {s0};
  for (size_t k = 0; k < sizeof calls / sizeof calls[0]; k++) {
    const uint16_t tag = (uint16_t)(0x100 + (std::find(services.begin(), services.end(), calls[k].service) - services.begin()));
    want.insert(want.end(), {tag, (uint16_t)(0x1000 + k), (uint16_t)(0x2000 + k), (uint16_t)(0x3000 + k), 'r',
                             (uint16_t)(0x1000 + k), s0});
  }
  EXPECT_EQ(log, want);
}

// ai_object_script_then_end far-calls the object-script table with A as it came, then ends
// the action; ai_react_run_body far-calls the body jump with body 40, then ends the action.
TEST(AiDecisionStubs, ObjectScriptAndBodyReactionFarCallThenEndTheAction) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint32_t entry;
    uint16_t a;
    Log want;
  } cases[] = {
      {0x81d89a, 0x0007, {'D', 0x0007, 'Z'}},
      {0x81d89a, 0x0123, {'D', 0x0123, 'Z'}},
      {0x81c4c0, 0x0007, {'B', 0x0028, 'Z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + c.a);
    LaunchRun r({{0x81d89a, 0x81d8b8}, {0x81c4c0, 0x81c4ce}});
    r.imm(0x81c4c0, 0x0028);
    r.farEnd(0x84a92f, 'D', {kA});  // script_dispatch_table
    r.farEnd(0x80c968, 'B', {kA});  // proc_body_table_jump
    LaunchRun::logItems(r.at(kReturnDispatch), 'Z', {});
    LaunchRun::logS(r.s);
    gm_done(r.s);
    Asm& p = r.s;
    p.label("P");
    LaunchRun::logS(p);
    p.lda(c.a).jml(c.entry);
    MachinePair& m = r.go();
    Log log = m.log();
    ASSERT_GE(log.size(), 1u);
    Log want = {log[0]};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back(log[0]);  // the end of the action at P's level: the far call unwound
    EXPECT_EQ(log, want);
  }
}

// ai_inline_type_dispatch: fighters of types $1A and $1B that the computer drives jump
// through their type's table by the inline word, in bank $81; everyone else goes on after
// the inline word in the caller's bank, with dp $0A-$0C at the word (+2) and the JSL's
// return gone from the stack.
TEST(AiDecisionStubs, InlineTypeDispatchJumpsByTypeOrGoesOnAfterTheWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kTypeWord = 0x52c8 + kObj;
  constexpr uint32_t kTable1b = 0x81d975, kTable1a = 0x81d99b;
  struct Case {
    const char* what;
    uint16_t type;
    bool controller;  // proc_flag_test's carry
    uint16_t word;
    bool fromBank81;
  } cases[] = {
      {"type $1A, computer: its table", 0x001a, false, 16, false},
      {"type $1B, computer: its table", 0x001b, false, 17, false},
      {"type $1B, entry 0", 0x001b, false, 0, false},
      {"type $1A from bank $81", 0x001a, false, 18, true},
      {"type $1A, controller: goes on", 0x001a, true, 18, false},
      {"type $1B, controller: goes on", 0x001b, true, 16, false},
      {"another type: no flag test", 0x0013, false, 16, false},
      {"another type from bank $81", 0x001c, false, 17, true},
      {"type $011A is another type", 0x011a, false, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x81d8d9, 0x81d8fc}, {0x81d900, 0x81d909}, {0x81d90d, 0x81d91b}});
    r.imm(0x81d8e9, 0x001a), r.imm(0x81d8ee, 0x001b);
    Asm& land = r.patch(kLand);
    // The table entries: a landing for each entry the cases use, one for all others.
    const uint16_t others = (uint16_t)land.pc;
    LaunchRun::logItems(land, 'X', {});
    gm_done(land);
    for (int t = 0; t < 2; t++)
      for (uint16_t e = 0; e < 19; e++) {
        const bool used = e == 0 || e >= 16;
        r.romWord((t ? kTable1a : kTable1b) + 2 * e, used ? (uint16_t)land.pc : others);
        if (!used) continue;
        LaunchRun::logItems(land, (uint16_t)((t ? 0xa00 : 0xb00) + e), {0x0a, 0x0c});
        LaunchRun::logS(land);
        gm_done(land);
      }
    // The caller in bank $81: the JSL, the word, the code after it.
    const uint32_t caller81 = land.pc;
    land.jsl(0x81d8d9).b({(uint8_t)c.word, (uint8_t)(c.word >> 8)});
    LaunchRun::logItems(land, 'C', {0x0a, 0x0c, word(0x1a00), word(0x1a02)});
    LaunchRun::logS(land);
    gm_done(land);
    r.carryBits(kFlagTest, 'F', 0, {0x7c});
    r.bits(0, c.controller);
    r.set(kTypeWord, c.type);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(0x7c7c).staDp(0x7c).lda(0x5500).staDp(0x0c);
    LaunchRun::logS(p);
    uint32_t after;
    if (c.fromBank81) {
      p.jml(caller81);
      after = caller81 + 6;
    } else {
      p.jsl(0x81d8d9).b({(uint8_t)c.word, (uint8_t)(c.word >> 8)});
      after = p.pc;
      LaunchRun::logItems(p, 'C', {0x0a, 0x0c, word(0x1a00), word(0x1a02)});
      LaunchRun::logS(p);
      gm_done(p);
    }
    MachinePair& m = r.go();
    Log log = m.log();
    ASSERT_GE(log.size(), 1u);
    const uint16_t s0 = log[0];
    const uint8_t bank = (uint8_t)(after >> 16);
    const bool special = c.type == 0x001a || c.type == 0x001b;
    Log want = {s0};
    if (special) want.insert(want.end(), {'F', 0x7c7c});
    const uint16_t wordAt = (uint16_t)(after - 2), dp0c = (uint16_t)(0x5500 | bank);
    if (special && !c.controller)
      want.insert(want.end(), {(uint16_t)((c.type == 0x001a ? 0xa00 : 0xb00) + c.word), wordAt, dp0c, s0});
    else
      want.insert(want.end(), {'C', (uint16_t)after, dp0c, (uint16_t)after, (uint16_t)(0x5500 | bank), s0});
    EXPECT_EQ(log, want);
  }
}

// ai_react_chance_by_type, entered as ai_update_choice enters it: the level's word of
// ai_reaction_chances (level 7's from level 10 on) goes to the draw; a failed draw resumes
// the routine put aside with its words back, a passed one goes on at the fighter type's
// word of the list after the JSR.
TEST(AiReactionByChance, TheLevelsChanceIsDrawnAndAPassTakesTheTypesWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kLevel = 0x3a8a, kTypeWord = 0x52c8 + kObj, kSeen = 0x0106;
  struct Case {
    uint16_t level, type;
    bool pass;
  } cases[] = {{0, 0, false}, {3, 1, true}, {9, 2, false}, {10, 0, true}, {12, 1, false}, {7, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level * 16 + c.type * 2 + c.pass);
    LaunchRun r({{0x81c3fd, 0x81c408}, {0x81d7fd, 0x81d802}, {0x81b7ca, 0x81b802}});
    r.imm(0x81d7fd, 0xd817);
    r.imm(0x81b7cc, 0x0081), r.imm(0x81b7d4, 0x000a), r.imm(0x81b7d9, 0x0007), r.imm(0x81b7e4, 0x0081);
    for (uint16_t k = 0; k < 10; k++) r.romWord(0x81d817 + 2 * k, (uint16_t)(0x0100 + 0x11 * k));
    Asm& land = r.patch(kLand);
    uint16_t landings[3];
    for (uint16_t t = 0; t < 3; t++) {
      landings[t] = (uint16_t)land.pc;
      r.romWord(0x81c409 + 2 * t, landings[t]);
      LaunchRun::logItems(land, (uint16_t)('L' + t), {0x0a, 0x0c, 0x5a, 0x5e});
      gm_done(land);
    }
    r.carryBits(0x80fefb, 'R', 0, {kA});  // rng_chance
    r.bits(0, c.pass);
    r.set(kLevel, c.level), r.set(kTypeWord, c.type);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kSeen).staDp(0x66);
    p.ldaAdr("resumed").op(0x3a).staDp(0x5a).lda(0x0088).staDp(0x5c);  // DEC A: the JSL's last byte
    const uint8_t args[] = {0x5e, 0x60, 0x94, 0x96}, words[] = {0x32, 0x34, 0x36, 0x38};
    for (int k = 0; k < 4; k++) p.lda((uint16_t)(0x1111 * (k + 1))).staDp(args[k]).lda(0xeeee).staDp(words[k]);
    p.jml(0x81c3fd);
    p.label("resumed");
    LaunchRun::logItems(p, 'B', {0x32, 0x34, 0x36, 0x38, 0x66});
    gm_done(p);
    MachinePair& m = r.go();
    const uint16_t chance = (uint16_t)(0x0100 + 0x11 * (c.level >= 10 ? 7 : c.level));
    Log want = {'R', chance};
    if (c.pass) {
      want.insert(want.end(), {(uint16_t)('L' + c.type), landings[c.type], 0x0081, (uint16_t)(r.s.labels.at("resumed") - 1), 0x1111});
    } else {
      want.insert(want.end(), {'B', 0x1111, 0x2222, 0x3333, 0x4444, kSeen});
    }
    EXPECT_EQ(m.log(), want);
  }
}
