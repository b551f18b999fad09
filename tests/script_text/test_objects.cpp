// The object display list and the per-type object routines on the whole machine,
// translated against interpreted: insertion by obj_init, the one-swap sort step run to
// order, removals with their link releases through the two tables, the group removal,
// and match_same_fighter_test over a table of cases.
#include <gtest/gtest.h>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kInitX = 0x88848e, kRemove = 0x888574, kRemoveGroup = 0x8885f8, kSort = 0x8886bb,
                   kSameFighter = 0x8898be, kFloor = 0x889932, kFlip = 0x888d49;
constexpr uint16_t kBlock = 0x0100, kHead = 0x18;
constexpr uint16_t kLink = 0x2b72, kKey = 0x4650, kY = 0x3f18, kStamp = 0x4638, kRelease = 0x4170,
                   kGroup = 0x55f0, kKind = 0x265a, kChildLink = 0x4188;

// The list from the head as the words at rec show it.
std::vector<int> order(const MachinePair& m, uint32_t rec) {
  std::vector<int> v;
  uint16_t at = m.word(rec + kHead);
  while (!(at & 0x8000) && v.size() < 16) {
    v.push_back(at);
    at = m.word(rec + at);
  }
  return v;
}

// Copies the 12 link words and the head word to rec.
void snapshot(Asm& a, uint16_t rec) {
  for (uint16_t k = 0; k <= kHead; k += 2) a.ldaAbs(kLink + k).staLong(0x7e0000 | (rec + k));
}

}  // namespace

TEST(DisplayList, InsertSortRemoveAndGroupRemove) {
  PageRun r;
  imms(r.image, {{0x88848e, 0x0001},                                         // obj_init_x returns
               {0x8884a0, 0x000e}, {0x8884b9, 0x0004}, {0x8884d3, 0xffff}, {0x8884e8, kHead},
               {0x8886bb, kHead},                                          // the sort step
               {0x888576, kHead}, {0x88858f, 0xffff}, {0x8885a9, 0x0002},  // removal
               {0x8885fc, kHead}, {0x88861b, 0xffff}, {0x88862f, 0x0002}});
  gm_romWords(r.image, 0x888687 + 2, {0x8643});  // table a, value 2: clears $4194
  gm_romWords(r.image, 0x888697 + 6, {0x866b});  // table b, value 6: clears $418E and $4196
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  a.lda(0xffff).staAbs(kLink + kHead).lda(0x0100).staAbs(0x3c36).lda(0x0c00).staAbs(0x3c34);
  const struct { uint16_t obj, key, y; } objs[] = {{2, 5, 10}, {4, 7, 0}, {6, 5, 20}, {8, 5, 10}, {10, 1, 0}};
  for (auto& o : objs) {
    a.lda(o.key).staAbs(kKey + o.obj).lda(o.y).staAbs(kY + o.obj);
    a.ldx(o.obj).jsl(kInitX);
  }
  snapshot(a, kRecordArea);
  // Out of order now: object 2 lower than 8, object 10's key above all.
  a.lda(30).staAbs(kY + 2).lda(9).staAbs(kKey + 10);
  for (int k = 0; k < 7; k++) {
    a.jsl(kSort);
    snapshot(a, (uint16_t)(kRecordArea + 0x20 + 0x20 * k));
  }
  // Removals: the first object; one not in the list; one on each side with a release.
  for (uint16_t w : {0x418c, 0x418e, 0x4194, 0x4196, 0x4198, 0x419a}) a.lda(0x5555).staAbs(w);
  a.lda(0x0002).staAbs(kRelease + 4).lda(0x0006).staAbs(kRelease + 6);
  a.lda(10).jsl(kRemove).lda(12).jsl(kRemove).lda(4).jsl(kRemove).lda(6).jsl(kRemove);
  snapshot(a, kRecordArea + 0x120);
  // The group removal of 2 and 8 (group $10 under the mask $F0): the clean-up is at offset $10.
  a.lda(0x0013).staAbs(kGroup + 2).lda(0x0017).staAbs(kGroup + 8).lda(0x7777).staAbs(kStamp + 0x10);
  a.lda(0x9999).staAbs(kKind + 0x10);
  a.lda(0x0010).ldx(0x00f0).jsl(kRemoveGroup);
  snapshot(a, kRecordArea + 0x140);
  MachinePair& m = r.go();

  EXPECT_EQ(order(m, 0x7e0000u + kRecordArea), (std::vector<int>{4, 6, 8, 2, 10}));
  const std::vector<int> sorts[7] = {{4, 6, 2, 8, 10}, {4, 2, 6, 8, 10}, {4, 2, 6, 10, 8}, {4, 2, 10, 6, 8},
                                     {4, 10, 2, 6, 8}, {10, 4, 2, 6, 8}, {10, 4, 2, 6, 8}};
  for (int k = 0; k < 7; k++) EXPECT_EQ(order(m, 0x7e0000u + kRecordArea + 0x20 + 0x20 * k), sorts[k]) << k;
  // Stamps from the counter in insertion order; removals toggle theirs, the group's leaves 2
  // and 8 alone and toggles the word at offset $10 twice.
  EXPECT_EQ(m.word(0x7e0000 | (kStamp + 2)), 0x0100);
  EXPECT_EQ(m.word(0x7e0000 | (kStamp + 4)), 0x0101 ^ 0xffff);
  EXPECT_EQ(m.word(0x7e0000 | (kStamp + 10)), 0x0104 ^ 0xffff);
  EXPECT_EQ(m.word(0x7e0000 | (kStamp + 12)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kStamp + 0x10)), 0x7777);
  EXPECT_EQ(m.word(0x7e0000 | (kKind + 0x10)), 0);
  EXPECT_EQ(m.word(0x7e3c36), 0x0105);
  EXPECT_EQ(m.word(kBlock + 0xb0), 0x0104);
  EXPECT_EQ(m.word(0x7e0000 | (0x24d2 + 4)), 0);  // obj_oam_attr cleared by the removal
  EXPECT_EQ(m.word(0x7e0000 | (0x24d2 + 2)), 0x0c00);
  EXPECT_EQ(order(m, 0x7e0000u + kRecordArea + 0x120), (std::vector<int>{2, 8}));
  EXPECT_EQ(order(m, 0x7e0000u + kRecordArea + 0x140), std::vector<int>{});
  // The releases: object 4 (side a) through word 1 of table a, object 6 (side b) through
  // word 3 of table b; both release words are cleared.
  EXPECT_EQ(m.word(0x7e0000 | (kChildLink + 4)), 0x5555);
  EXPECT_EQ(m.word(0x7e0000 | (kChildLink + 6)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kChildLink + 12)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kChildLink + 14)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kChildLink + 16)), 0x5555);
  EXPECT_EQ(m.word(0x7e0000 | (kRelease + 4)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kRelease + 6)), 0);
}

// The sort's swap against the timer interrupt that walks the list for the sprite table:
// a run of swaps of the same pair, each started one delay step (one DEX loop turn) later
// after a line's H-timer point, so that over a line the next H-timer interrupt falls at
// every stretch of the sort step, the three link stores among them. Every walk must find
// the whole list, however the interrupt meets it; some interrupts must meet the sort step.
TEST(DisplayList, TheSortsSwapIsWholeToTheInterrupt) {
  PageRun r;
  imms(r.image, {{0x8886bb, kHead}});
  constexpr uint16_t kTurns = 48;                      // delay steps: more than a line
  constexpr uint16_t kTurn = kRecordArea + 0x300;      // the current delay step
  constexpr uint16_t kSortEnd = 0x86f0;                // the sort step's RTL
  Asm& h = r.patch(gm::kNmi);                          // the interrupt, after the entry's pushes
  h.ldy(0).op24(0xaf, 0x7e0000 | (kLink + kHead));     // LDA long: the head
  h.label("walk").branch(0x30, "walked").op(0xc8).op(0xaa);          // BMI, INY, TAX
  h.op16(0xc0, 8).branch(0xb0, "walked");                            // CPY #8, BCS: at most 8
  h.op24(0xbf, 0x7e0000 | kLink).branch(0x80, "walk");               // LDA long,X, BRA
  h.label("walked").op(0x98), gm_logAUsingScratch(h);  // TYA: the objects the walk met
  gm_logStackWord(h, 11);                              // where the interrupt came
  h.sep(0x20).op8(0xa9, 0).staLong(0x004200).ldaLong(0x004211).rep(0x20);  // off, acknowledged
  h.op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);                 // PLB PLD PLY PLX PLA RTI
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  gm_setReg(a, 0x004207, 0x80), gm_setReg(a, 0x004208, 0);
  a.lda(1).staAbs(kTurn);
  a.label("swap").op(0x78);  // SEI
  // 2, 4, 6 with equal keys and rising y: the swap of 2 and 4 is due.
  for (auto [at, v] :
       {std::pair<uint16_t, uint16_t>{kLink + kHead, 2}, {kLink + 2, 4}, {kLink + 4, 6}, {kLink + 6, 0xffff}})
    a.lda(v).staAbs(at);
  for (uint16_t o : {2, 4, 6}) a.lda(5).staAbs((uint16_t)(kKey + o)).lda((uint16_t)(10 * o)).staAbs((uint16_t)(kY + o));
  a.sep(0x20).ldaLong(0x004211).op8(0xa9, 0x10).staLong(0x004200);  // the H-timer interrupt on
  a.label("hpoint").ldaLong(0x004211).branch(0x10, "hpoint").rep(0x20);  // BPL: until the H-timer point
  a.op(0x58).op16(0xae, kTurn);                                          // CLI, LDX abs
  a.label("delay").op(0xca).branch(0xd0, "delay");                       // DEX, BNE
  a.jsl(kSort);
  a.ldx(0x0040).label("line").op(0xca).branch(0xd0, "line");             // more than a line: the interrupt came
  a.op(0x78).op16(0xee, kTurn).ldaAbs(kTurn).op16(0xc9, kTurns + 1).branch(0xd0, "swap");  // SEI, INC, CMP
  MachinePair& m = r.go();

  const std::vector<uint16_t> log = m.log();
  ASSERT_EQ(log.size(), 2u * kTurns);
  int inSort = 0;
  for (size_t k = 0; k < log.size(); k += 2) {
    EXPECT_EQ(log[k], 3) << "delay step " << k / 2 + 1 << ", interrupt at $" << std::hex << log[k + 1];
    inSort += log[k + 1] >= (kSort & 0xffff) && log[k + 1] <= kSortEnd;
  }
  EXPECT_GT(inSort, 0);
  EXPECT_EQ(order(m, 0x7e0000u + kLink), (std::vector<int>{4, 2, 6}));
}

// match_same_fighter_test: the carry for the current object under the match words, with
// T1 = 1, T2 = 2, T3 = 3; player 1's fighter is object 0, player 2's object 2.
TEST(ObjectTypes, SameFighterTestFloorAndFlips) {
  PageRun r;
  imms(r.image, {{0x8898ec, 0x0001}, {0x889906, 0x0002}, {0x889923, 0x0003},
               {0x88993c, 0x00ff}, {0x88994c, 0x0004},                      // floor: mask, bound
               {0x888d4e, 0xc000}, {0x888d57, 0x0101}});                    // flip masks
  gm_rom(r.image, 0x889955 + 5, {0x20, 0x77});  // type 5's floor offset
  struct Case {
    uint16_t w3bee, f5a6, type1, type2, obj, objType;
    bool carry;
  } cases[] = {
      {1, 0, 7, 7, 0, 7, true}, {1, 0, 7, 7, 2, 7, false}, {0, 1, 9, 8, 4, 0, false},  // step 1
      {0, 0, 7, 7, 2, 7, false}, {0, 0, 7, 7, 0, 7, true}, {0, 0, 7, 7, 6, 7, true},  // same types
      {0, 2, 7, 8, 2, 8, true}, {0, 0xffff, 7, 8, 0, 7, true},                      // different
      {0, 0, 2, 1, 0, 2, true},   // other side T1, this side T2: rule A (the T1 test wins)
      {0, 0, 2, 5, 0, 2, true},   // rule B for player 1's fighter: its type is not the other's
      {0, 0, 5, 2, 6, 5, false},  // rule B for another object whose type is the other side's
      {0, 0, 5, 2, 6, 3, true},   // rule B: the object's type is T3
  };
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  a.stzAbs(0x36ca).lda(0x0002).staAbs(0x388e);
  int n = 0;
  for (const Case& c : cases) {
    a.lda(c.w3bee).staAbs(0x3bee).lda(c.f5a6).staAbs(0xf5a6).lda(c.type1).staAbs(0x36d0);
    a.lda(c.type2).staAbs(0x3894).lda(c.obj).staDp(0x2a).op(0xaa).lda(c.objType).staAbs(0x52c8 + c.obj);
    a.jsl(kSameFighter).record((uint16_t)(kRecordArea + 32 * n++));
  }
  // The floor: object 2 (below the bound: the copy too) and object 6 (not), type 5.
  a.lda(0x0100).staAbs(0x36b4).lda(5).staAbs(0x52c8 + 2).staAbs(0x52c8 + 6);
  a.lda(2).staDp(0x2a).jsl(kFloor).lda(6).staDp(0x2a).jsl(kFloor);
  // Two flips of object 2 restore its words; the bits outside the masks stay.
  a.lda(0x1234).staAbs(0x5480 + 2).lda(0x5678).staAbs(0x53b0 + 2);
  a.lda(2).staDp(0x2a).jsl(kFlip).record(kRecordArea + 0x200).jsl(kFlip).record(kRecordArea + 0x220);
  MachinePair& m = r.go();
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ((m.record((uint16_t)(kRecordArea + 32 * n++)).p & 1) != 0, c.carry);
  }
  EXPECT_EQ(m.word(0x7e3f18 + 2), 0x0100 - 0x20);
  EXPECT_EQ(m.word(0x7e36ac + 2), 0x0100 - 0x20);
  EXPECT_EQ(m.word(0x7e3f18 + 6), 0x0100 - 0x20);
  EXPECT_EQ(m.word(0x7e36ac + 6), 0);
  EXPECT_EQ(m.record(kRecordArea + 0x200).a, 0x5678 ^ 0x0101);
  EXPECT_EQ(m.record(kRecordArea + 0x200).x, 2);
  EXPECT_EQ(m.record(kRecordArea + 0x220).a, 0x5678);
  EXPECT_EQ(m.word(0x7e5480 + 2), 0x1234);
}
