// The reaction routines of page $81:D400, entered as ai_update_choice enters them (by a long
// jump, the routine put aside in dp $5A-$5C and its words in dp $5E, $60, $94, $96), and the
// divert check with its opponent test: distances on both sides of each bound, the boxes of
// the opponent's attack and of the fighter's own boxes 4 and 8, the camera limit, the
// answers of the repeat-aware choice and the opponent's code in the counter pick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bank80/bank80_machine.h"
#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

constexpr uint32_t kBoxWait = 0x81d483, kCloseRepeat = 0x81d4b0, kBoxOrLimit = 0x81d4c0, kCloseA = 0x81d5cb,
                   kCloseB = 0x81d5d0, kMidBox = 0x81d5ec, kBoxA = 0x81d615, kBoxB = 0x81d61a,
                   kDivert = 0x81d749;
constexpr uint16_t kAttackBox = 5;  // the opponent's dp $A4
constexpr uint16_t kCode = 0x0205;  // the opponent's action code unless a case sets it
constexpr uint16_t kPad = 0x3662;
constexpr int kNear = 0, kPartnerValue = 1;  // cells

// The answers and their tags.
const struct {
  uint32_t adr;
  char tag;
} kAnswers[] = {{0x81ba84, 'a'}, {0x81baa0, 'b'}, {0x81b68b, 'f'}, {0x81b6a8, 'g'}, {0x81b5f3, 's'},
                {0x81b13c, 'l'}, {0x81b563, 'o'}, {0x81bb1a, 'x'}};

struct Case {
  const char* what;
  uint32_t entry = 0;
  uint16_t d = 0x0040;
  std::vector<int> hits = {};  // boxes that overlap: kAttackBox (the opponent's), 4, 8
  bool near = false;
  int answer = 0;         // the repeat-aware choice: 1 first, 2 second
  uint16_t code = kCode;  // the opponent's action code
  uint16_t type = 0, pad = 0x0030, value = 0x0048;
  int divertChance = -1;  // the divert chance's draw: 1 passes, 0 fails
  std::vector<uint16_t> want = {};  // the log from the first stand-in on
};

}  // namespace

TEST(AiReactions, ReactionRoutinesAndTheDivertCheck) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  // The resume: the words put back, dp $66, the depth; an end: its tag, dp $0E, the draws,
  // the depth.
  auto R = [](uint16_t seen) { return std::vector<uint16_t>{'R', 0x1111, 0x2222, 0x3333, 0x4444, seen, 0}; };
  const uint16_t kept = kCode, forgot = 0;
  auto box = [](uint16_t n, uint16_t obj) { return std::vector<uint16_t>{'B', n, obj}; };
  auto cat = [](std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  auto to = [](char tag, uint16_t dp0e, uint16_t draws) { return std::vector<uint16_t>{(uint16_t)tag, dp0e, draws, 0}; };
  const uint16_t wait[] = {'S', 'W', 0x0080};
  const std::vector<uint16_t> standWait(wait, wait + 3);
  const Case cases[] = {
      {.what = "box wait: the opponent's box misses", .entry = kBoxWait, .want = cat({box(kAttackBox, kOpp), R(kept)})},
      {.what = "box wait: box 8 diverts", .entry = kBoxWait, .hits = {kAttackBox, 8},
       .want = cat({box(kAttackBox, kOpp), standWait, box(8, kMe), to('g', kCode, 0)})},
      {.what = "box wait: box 4 diverts", .entry = kBoxWait, .hits = {kAttackBox, 4},
       .want = cat({box(kAttackBox, kOpp), standWait, box(8, kMe), box(4, kMe), to('f', kCode, 0)})},
      {.what = "box wait: no divert ends the action", .entry = kBoxWait, .hits = {kAttackBox},
       .want = cat({box(kAttackBox, kOpp), standWait, box(8, kMe), box(4, kMe), {'Z', 0, 0, 0, 0, 0}})},
      {.what = "close repeat: $60 resumes", .entry = kCloseRepeat, .d = 0x0060, .want = R(kept)},
      {.what = "close repeat: $5F, second answer", .entry = kCloseRepeat, .d = 0x005f, .answer = 2, .want = to('a', kCode, 0)},
      {.what = "close repeat: first answer", .entry = kCloseRepeat, .d = 0x0000, .answer = 1, .want = to('a', kCode, 2)},
      {.what = "box or limit: miss resumes", .entry = kBoxOrLimit, .want = cat({box(kAttackBox, kOpp), R(kept)})},
      {.what = "box or limit: near the limit", .entry = kBoxOrLimit, .hits = {kAttackBox}, .near = true,
       .want = cat({box(kAttackBox, kOpp), {'L'}, to('s', kCode, 0)})},
      {.what = "box or limit: first answer", .entry = kBoxOrLimit, .hits = {kAttackBox}, .answer = 1,
       .want = cat({box(kAttackBox, kOpp), {'L'}, to('x', kCode, 2)})},
      {.what = "box or limit: second answer", .entry = kBoxOrLimit, .hits = {kAttackBox}, .answer = 2,
       .want = cat({box(kAttackBox, kOpp), {'L'}, to('s', kCode, 0)})},
      {.what = "close code a: $60 resumes and forgets", .entry = kCloseA, .d = 0x0060, .want = R(forgot)},
      {.what = "close code a: $5F, first answer", .entry = kCloseA, .d = 0x005f, .answer = 1, .want = to('f', 0x0101, 2)},
      {.what = "close code b: second answer", .entry = kCloseB, .d = 0x0010, .answer = 2, .want = to('f', 0x0102, 0)},
      {.what = "close code b: far resumes and forgets", .entry = kCloseB, .d = 0x0200, .want = R(forgot)},
      {.what = "mid box: $D1 resumes", .entry = kMidBox, .d = 0x00d1, .want = R(kept)},
      {.what = "mid box: $D0, a hit: counter pick on the code $0104", .entry = kMidBox, .d = 0x00d0, .hits = {kAttackBox},
       .code = 0x0104, .want = cat({box(kAttackBox, kOpp), to('a', 0x0104, 0)})},
      {.what = "mid box: a miss, box 4 diverts", .entry = kMidBox, .d = 0x00d0, .hits = {4},
       .want = cat({box(kAttackBox, kOpp), {'h'}, box(4, kMe), to('f', kCode, 0)})},
      {.what = "mid box: a miss, the gated body", .entry = kMidBox, .d = 0x0010,
       .want = cat({box(kAttackBox, kOpp), {'h'}, box(4, kMe), to('l', kCode, 0)})},
      {.what = "box code a: both miss: resume", .entry = kBoxA, .want = cat({box(kAttackBox, kOpp), box(4, kMe), R(kept)})},
      {.what = "box code a: own box 4 diverts", .entry = kBoxA, .hits = {4},
       .want = cat({box(kAttackBox, kOpp), box(4, kMe), to('f', 0x0103, 0)})},
      {.what = "box code b: a hit, first answer", .entry = kBoxB, .hits = {kAttackBox}, .answer = 1,
       .want = cat({box(kAttackBox, kOpp), to('x', 0x0104, 2)})},
      {.what = "box code a: second answer, counter pick, box 8", .entry = kBoxA, .hits = {kAttackBox, 8}, .answer = 2,
       .want = cat({box(kAttackBox, kOpp), box(8, kMe), to('b', kCode, 0)})},
      {.what = "box code b: second answer, counter pick, no box", .entry = kBoxB, .hits = {kAttackBox}, .answer = 2,
       .want = cat({box(kAttackBox, kOpp), box(8, kMe), to('f', kCode, 0)})},
      // Returns: 'r', the carry, the draws, the depth.
      {.what = "divert: the opponent's type is not 0", .entry = kDivert, .type = 1, .want = {'r', 0, 0, 0}},
      {.what = "divert: all three buttons", .entry = kDivert, .pad = 0x0038, .want = {'r', 0, 0, 0}},
      {.what = "divert: the partner's value $47", .entry = kDivert, .value = 0x0047, .want = {'q', kPartner, 'r', 0, 0, 0}},
      {.what = "divert: the chance fails", .entry = kDivert, .pad = 0x0f18, .divertChance = 0,
       .want = {'q', kPartner, 'r', 0, 1, 0}},
      {.what = "divert: the chance passes", .entry = kDivert, .pad = 0x0028, .divertChance = 1,
       .want = {'q', kPartner, 'o', kCode, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeRun r({{0x81d483, 0x81d4d5}, {0x81d5cb, 0x81d60a}, {0x81d615, 0x81d64f}, {0x81d749, 0x81d783},
               {0x81d7a6, 0x81d7fc}});
    // obj_box_hit_test_flag: logs the box and dp $2A; carry = bit A of kHits.
    Asm& b = r.at(0x84e5ce);
    b.op(0x48);
    gm_logTagA(b, 'B', true);
    gm_logDp(b, 0x2a);
    b.op(0x68).op(0xaa).ldaAbs(kHits);                                // TAX
    b.label("bit").op(0xca).branch(0x30, "bitDone").op(0x4a).branch(0x80, "bit");  // DEX, BMI, LSR, BRA
    b.label("bitDone").op(0x4a).op(0x6b);                             // LSR: the carry, RTL
    r.carryCell(0x81bd3f, 'L', kNear);                                // ai_other_near_limit
    r.farEnd(0x81babc, 'S');                                          // ai_stand_script_4
    r.farEnd(0x81b918, 'W', {kA});                                    // ai_wait_partner_group
    r.rtl(0x868642, 'h');                                             // obj_halt
    for (auto& an : kAnswers) r.end(an.adr, (uint16_t)an.tag, {0x0e, word(kRngIndex)});
    // The partner routine of the opponent test: logs its direct page, A = the value cell.
    Asm& q = r.at(0x81d78a);
    q.op(0x7b);  // TDC
    gm_logTagA(q, 'q', true);
    q.ldaAbs(TreeRun::cell(kPartnerValue)).op(0x6b);
    // The choice's tables at level 0: threshold 0 takes the second answer at once; 7 and
    // two chances of 500 (the act chance passes, the reaction chance fails) the first.
    r.romWord(0x81d817, 500), r.romWord(0x81d82b, 500), r.romWord(0x81d83f, c.answer == 2 ? 0 : 7);
    r.romWord(0x81d792, 600);  // the divert chance of level 0
    r.set(kLevel, 0);
    uint16_t hits = 0;
    for (int h : c.hits) hits |= (uint16_t)(1 << h);
    r.set(kHits, hits);
    r.set(TreeRun::cell(kNear), c.near), r.set(TreeRun::cell(kPartnerValue), c.value);
    r.set(kPartner + 0x78, c.code), r.set(kPartner + 0xa4, kAttackBox);
    r.set(kType + kOpp, c.type), r.set(kPad + kOpp, c.pad);
    if (c.divertChance >= 0) r.draws({c.divertChance ? yes(600) : no(600), 0});
    else r.draws({c.answer == 1 ? yes(500) : (uint8_t)0, no(500), 0});
    for (int k = 0; k < 6; k++) r.set((uint16_t)(kHistory2 + 2 * k), 0);
    r.start(c.d);
    Asm& p = r.p;
    p.lda(kCode).staDp(0x66).staDp(0x0e);  // as ai_update_choice leaves them
    p.ldaAdr("resumed").op(0x3a).staDp(0x5a).lda((uint16_t)(kBody >> 16)).staDp(0x5c);  // DEC A: the JSL's last byte
    p.lda(0x1111).staDp(0x5e).lda(0x2222).staDp(0x60).lda(0x3333).staDp(0x94).lda(0x4444).staDp(0x96);
    p.lda(0xeeee).staDp(0x32).staDp(0x34).staDp(0x36).staDp(0x38);
    if (c.entry == kDivert) {
      p.jsl(kDivert);
      p.op(0x08);  // PHP
      LaunchRun::logItems(p, 'r', {});
      p.op(0x28);  // PLP
      gm_logCarry(p);
      gm_logWord(p, kRngIndex);
      p.jml(r.endTail);
    } else {
      r.enter(c.entry);
    }
    p.label("resumed");
    LaunchRun::logItems(p, 'R', {0x32, 0x34, 0x36, 0x38, 0x66});
    p.jml(r.endTail);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), c.want);
  }
}
