// The match cycle of the flow process: the head with the whole match set-up of bank $86
// and the choice of the match variant, and the three copies of the after-match decision
// over a table of cases. Translated against interpreted on the whole machine; the run
// ends at the first routine of another page that each exit reaches.
#include <gtest/gtest.h>

#include <algorithm>

#include "flow_machine.h"

using namespace flow;

namespace {

constexpr uint16_t kSideWord = 0x3400;

// The immediates of the flow library that the paths read, set so that the record counts
// and tests take known paths.
void libraryImmediates(FlowRun& r) {
  std::vector<uint8_t>& im = r.image;
  gm_imm(im, 0x85a56d, 0x0001);  // flow_count_matching_players: base 1, never zero
  gm_imm(im, 0x85a573, 0x7fff);  // ... and record values no test uses
  gm_imm(im, 0x85a57c, 0x7fff);
  gm_imm(im, 0x85a9c4, 0x0001);  // match_opponent_step returns at once
  gm_imm(im, 0x85a589, 0x0001);  // match_side_word_update: player 1's side ...
  gm_imm(im, 0x85a591, 0x7fff);  // ... whose record never holds the value
  gm_imm(im, 0x85991c, 0x0009);  // the match cycle: the process id
  gm_imm(im, 0x859931, kSideWord);
  gm_imm(im, 0x859941, 0x0099);  // game_state of the hand-over
  gm_imm(im, 0x85994a, 0x0066);
}

// The immediates of match_setup_start: its spawn starts a process that ends at once, the
// palette slot is 0, the waits find nothing.
void setupImmediates(FlowRun& r) {
  std::vector<uint8_t>& im = r.image;
  uint32_t idle = r.idle();
  gm_imm(im, 0x869f5d, 0x0040), gm_imm(im, 0x869f60, (uint16_t)idle), gm_imm(im, 0x869f63, 0x0088);
  gm_imm(im, 0x869f6a, 0x0001);  // frames
  gm_imm(im, 0x869f9b, 0x0000);  // palette slot offset
  gm_imm(im, 0x869fc0, 0x0011);  // mode 1's record value
  gm_imm(im, 0x869fd4, 0x0012);  // the list modes' record value
  gm_imm(im, 0x869fdd, 0x0021);  // game_state during the selection
  gm_imm(im, 0x869fe3, 0x0042);  // its sound
  gm_imm(im, 0x86a096, 0x7fff);  // setup_player_procs_start: no replacement ...
  gm_imm(im, 0x86a0a1, 0x0011);  // ... and the one-time process for the value of mode 1
  gm_imm(im, 0x86a0b0, 0x0051);
  gm_imm(im, 0x86a0ba, 0x7fff);
  gm_imm(im, 0x86a0c5, 0x0011);
  gm_imm(im, 0x86a0d4, 0x0052);
  gm_imm(im, 0x869ff4, 0x0003);  // the selection wait's countdown
  gm_imm(im, 0x869ff9, 0x0001);
  gm_imm(im, 0x86a004, 0x0031), gm_imm(im, 0x86a00d, 0x0032);  // watched ids: none lives
  gm_imm(im, 0x86a039, 0x0022);  // game_state after the selection
  gm_imm(im, 0x86a03f, 0x0001);
  gm_imm(im, 0x86a046, 0x0033), gm_imm(im, 0x86a049, 0xffff);
  gm_imm(im, 0x86a052, 0x0101), gm_imm(im, 0x86a05a, 0x0102);  // records by the fighter words' signs
  gm_imm(im, 0x86a060, 0x0201), gm_imm(im, 0x86a068, 0x0202);
  gm_imm(im, 0x869f30, 0x8005);  // the fighter words' start value (negative)
}

}  // namespace

// The head: the pick mode that screen_start_b leaves chooses the ordinary match, the team
// battle or the bracket; roster mode skips the head; the hand-over game_state ends the
// flow process in proc_hand_over_and_exit.
TEST(MatchCycle, HeadRunsTheSetUpAndChoosesTheVariant) {
  struct Case {
    const char* what;
    uint16_t pick;      // $F5A6 as screen_start_b leaves it
    uint16_t roster;    // match_roster_mode
    uint16_t state;     // game_state at the head
    uint16_t last;      // the tag that ends the run
    uint16_t records;   // $36C6 after the set-up (mode's value, then the sign rule)
  } cases[] = {
      {"ordinary match", 0, 0, 0, 0xe57a, 0x0102},
      {"team battle", 1, 0, 0, 0xe57a, 0x0102},
      {"bracket", 2, 0, 0, 0xe2d0, 0x0102},
      {"bracket, another value", 0x8000, 0, 0, 0xe2d0, 0x0102},
      {"roster mode: straight to the rounds", 0, 1, 0, 0xd084, 0x0000},
      {"the hand-over state", 0, 0, 0x0099, 0, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    libraryImmediates(r);
    setupImmediates(r);
    gm_imm(r.image, 0x85a507, 0x0002);  // flow_call_with_saved_sides returns at once
    gm_imm(r.image, 0x85a56d, 0x0000);  // base 0: a player counts only by the set-up's record
    gm_imm(r.image, 0x85a573, 0x0102);  // ... value, so roster mode's rounds go to the front end
    gm_imm(r.image, 0x869ef3, 0x0077);  // the hand-over's value for the side state word
    gm_imm(r.image, 0x859b29, 0x0002);  // the team battle's list position
    gm_imm(r.image, 0x859d14, 0x00ee);  // the bracket's initial slot value
    r.cell(0xec9a, c.roster);
    r.cell(0x36c0, c.state);
    r.cell(0xeca2, 0x0000);
    r.cell(0x3aa6, 0x4444);
    r.cell(0x3a84, 0x1357);
    r.cell(0xf596, 0x000a), r.cell(0xf59a, 0x000d);  // the team lists' first entries
    r.standIn(0x83e051, [&](Asm& a) {  // screen_start_b: the pick mode
      gm_toLogTag(a, 0xe051);
      a.lda(c.pick).staLong(0x7ef5a6).jml(kFarReturn);
    });
    r.end(0x83e57a, false);  // screen_start_c
    r.end(0x83e2d0, false);
    r.end(0x83d084, false);
    r.standIn(0x84fe2a, [&](Asm& a) {  // snd_request: the sound number
      gm_toLogTag(a, 0xfe2a);
      a.jsl("log").op(0x6b);
    });
    r.defaults();
    MachinePair& m = r.go(0x85991c);
    std::vector<uint16_t> log = r.log();
    ASSERT_FALSE(log.empty());
    if (c.state == 0x0099) {  // the hand-over: a sound, the id search, proc_set_start, the end
      EXPECT_EQ(log[0], 0xfe2a);
      EXPECT_EQ(log[2], 0xc18e);
      EXPECT_EQ(log[3], 0xc6cc);
      EXPECT_EQ(m.word(0x7e0000 | kSideWord), 0x0077);
      EXPECT_EQ(std::count(log.begin(), log.end(), 0xe051), 0);
      continue;
    }
    EXPECT_EQ(log.back(), c.last);
    bool head = c.roster == 0;
    if (head) {  // the head's calls and the set-up's, in their order
      std::vector<uint16_t> calls = {0xdfe9, 0xe051, 0x86bb, 0xee80, 0xc6b3, 0xfebd};
      calls.insert(calls.end(), 8, 0xc6bd);  // flow_clear_ram_blocks: eight block fills
      calls.insert(calls.end(), {0xa390, 0xfcd7, 0xfdf5, 0xfeab, 0xcd14, 0xca81, 0xfe2a, 0x0042});
      if (c.pick == 1) calls.insert(calls.end(), {0xc70b, 0x0051, 0xc70b, 0x0052});
      calls.insert(calls.end(), {0xc721, 0xc721, 0xca8f, 0xca68, 0xc6e9, 0xc6e9, 0xc6b3, c.last});
      EXPECT_EQ(log, calls);
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), 0xe051), head ? 1 : 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0xdfe9), head ? 1 : 0);
    EXPECT_EQ(m.word(0x7e3aa6), head ? 0x0000 : 0x4444);
    EXPECT_EQ(m.word(0x7e0000 | kSideWord), head ? 0x0066 : 0x0000);
    EXPECT_EQ(m.word(0x7e3a84), 0x1357);
    if (!head) continue;
    // The set-up ran in the flow process: its record words by the fighter words' signs,
    // its game states, and the one-time process of a side only for mode 1's value.
    EXPECT_EQ(m.word(0x7e36c6), c.records);
    EXPECT_EQ(m.word(0x7e388a), 0x0202);
    EXPECT_EQ(m.word(0x7e36c0), 0x0022);
    EXPECT_EQ(m.word(0x7e36d0), c.pick == 1 ? 0x000a : 0x8005);
    EXPECT_EQ(m.word(0x7e3a50), 0x8005);
    int spawns = (int)std::count(log.begin(), log.end(), 0xc70b);
    EXPECT_EQ(spawns, c.pick == 1 ? 2 : 0);
    if (c.pick == 1) {  // the team battle took both lists' first fighters
      EXPECT_EQ(m.word(0x7ef59e), 0x0002);
      EXPECT_EQ(m.word(0x7e3894), 0x000d);
    }
    if (c.last == 0xe2d0) {  // the bracket's slots 8-14 of both arrays
      for (uint16_t s = 8; s <= 14; s++) {
        EXPECT_EQ(m.word(0x7e0000 | (0xf548 + 2 * s)), 0x00ee) << s;
        EXPECT_EQ(m.word(0x7e0000 | (0xf568 + 2 * s)), 0x00ee) << s;
      }
    }
  }
}

namespace {

// The after-match decision: the copy of the match cycle (with its roster and record-sum
// tests) and the two copies of page $85:9C00, over the same cases.
void afterMatch(uint32_t entry) {
  enum Exit : uint16_t { kNext = 0xe57a, kCycle = 0xdfe9, kFront = 0xd084 };
  struct Case {
    const char* what;
    uint16_t roster, p1, p2;  // before: match_roster_mode, $36C6, $388A
    uint16_t word38aa;        // left by screen_start_e
    uint16_t p1d, p2d;        // left by screen_start_d
    uint16_t eca4, type1, type2;
    Exit main, copies;
  } cases[] = {
      {"roster mode", 1, 0x0005, 0, 0x0001, 1, 0, 0, 0, 0, kFront, kNext},
      {"neither record holds the value", 0, 0x0004, 0x0006, 0x0001, 1, 0, 0, 0, 0, kNext, kNext},
      {"$38AA zero", 0, 0x0005, 0, 0x0000, 1, 0, 0, 0, 0, kFront, kFront},
      {"$38AA negative", 0, 0, 0x0005, 0x8000, 1, 0, 0, 0, 0, kFront, kFront},
      {"both records zero after screen_start_d", 0, 0x0005, 0, 0x0001, 0, 0, 0, 0, 0, kFront, kNext},
      {"the records add up to 2", 0, 0x0005, 0, 0x0001, 1, 1, 0, 0, 0, kCycle, kCycle},
      {"$ECA4 nonzero", 0, 0x0005, 0, 0x0001, 1, 0, 1, 0, 0, kCycle, kCycle},
      {"player 1's fighter type not below the limit", 0, 0x0005, 0, 0x0001, 1, 1, 0, 0x0030, 0x0001,
       kCycle, kCycle},
      {"player 1's below, player 2's not: player 1's decides", 0, 0x0005, 0, 0x0001, 3, 3, 0, 0x0001, 0x0030,
       kNext, kNext},
      {"player 1's record zero: player 2's fighter decides", 0, 0x0005, 0, 0x0001, 0, 3, 0, 0x0001, 0x0030,
       kCycle, kCycle},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (entry == 0x859a79 ? " (match cycle)" : " (copy)"));
      FlowRun r;
      libraryImmediates(r);
      uint32_t off = entry - 0x859c06;  // the copies' operands, $33B apart
      std::vector<uint8_t>& im = r.image;
      if (entry == 0x859a79) {
        gm_imm(im, 0x859a8c, 0x0005);  // the record value
        gm_imm(im, 0x859ade, 0x0020);  // the type limit
      } else {
        gm_imm(im, 0x859c14 + off, 0x0005);
        gm_imm(im, 0x859c5e + off, 0x0020);
      }
      r.cell(0xec9a, c.roster);
      r.cell(0x36c6, c.p1), r.cell(0x388a, c.p2);
      r.cell(0xeca4, c.eca4);
      r.cell(0x36ca, 0x0000), r.cell(0x388e, 0x0002);  // the fighter objects
      r.cell(0x52c8, c.type1), r.cell(0x52ca, c.type2);
      r.cell(0x36c0, 0x0000);
      r.cell(0x3a92, 0x0000);
      r.cell(0xeca2, 0x0000);
      r.standIn(0x83f01a, [&](Asm& a) {  // screen_start_e
        gm_toLogTag(a, 0xf01a);
        a.lda(c.word38aa).staLong(0x7e38aa).jml(kFarReturn);
      });
      r.standIn(0x83da3b, [&](Asm& a) {  // screen_start_d
        gm_toLogTag(a, 0xda3b);
        a.lda(c.p1d).staLong(0x7e36c6).lda(c.p2d).staLong(0x7e388a).jml(kFarReturn);
      });
      r.end(0x83e57a, false);
      r.end(0x83dfe9, true);
      r.end(0x83d084, false);
      r.defaults();
      r.go(entry);
      std::vector<uint16_t> log = r.log();
      ASSERT_FALSE(log.empty());
      Exit want = entry == 0x859a79 ? c.main : c.copies;
      EXPECT_EQ(log.front(), 0xc6e9);  // match_advance's group release comes first
      EXPECT_EQ(log.back(), want);
      bool tested = !(entry == 0x859a79 && c.roster) && (c.p1 == 5 || c.p2 == 5);
      EXPECT_EQ(std::count(log.begin(), log.end(), 0xf01a), tested ? 1 : 0);
      bool second = tested && c.word38aa != 0 && !(c.word38aa & 0x8000);
      EXPECT_EQ(std::count(log.begin(), log.end(), 0xda3b), second ? 1 : 0);
    }
  }
}

}  // namespace

TEST(MatchCycle, AfterMatchDecisionOfTheMatchCycle) { afterMatch(0x859a79); }
TEST(MatchCycle, AfterMatchDecisionOfTheTeamBattle) { afterMatch(0x859c06); }
TEST(MatchCycle, AfterMatchDecisionOfTheFighterList) { afterMatch(0x859f41); }
