// The spawn list of thrown pieces. Only its call of the item routine, the item's call of
// the slot claim and the pulls after both are known bytes; stand-ins written from the
// walk's and the item's steps fill the stretches around them, so the test runs the whole
// walk through those instructions: slot pieces and copy pieces, the base object read again
// for every piece, the random speeds, the copy's process words, a piece with no room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx_run.h"
#include "tests/gamecode/game_run.h"

using namespace fx;
using namespace lr;

namespace {

constexpr uint32_t kSpawnList = gm::kData80.lo;
constexpr uint16_t kBase = 0x0006, kCopy1 = 0x0014, kCopy2 = 0x0016, kSlot1 = 0x0100, kSlot2 = 0x0102;  // $300C + slot lies above the log
constexpr uint16_t kStampNext = 0x3c36, kRaw = 0x3554;

// A JSR to a label of the same Asm.
void jsrLabel(Asm& a, const std::string& l) {
  a.fixes.push_back({a.pc + 1, l, 1, 0});
  a.op16(0x20, 0);
}
void ldaList(Asm& a, uint16_t offset) { a.ldy(offset).op8(0xb7, 0x36); }  // LDY #, LDA [$36],Y
void adcList(Asm& a, uint16_t offset) { a.ldy(offset).op8(0x77, 0x36); }  // LDY #, ADC [$36],Y
void padTo(Asm& a, uint32_t end) {
  EXPECT_LE(a.pc, end) << std::hex << end;
  while (a.pc < end) a.op(0xea);  // NOP
}

// The stretches without known bytes, from the steps of the walk and of the item.
void standIns(LaunchRun& r) {
  Asm& w = r.patch(0x80c050);
  // The walk, steps 1 to 4, up to the item's call at $80:C095.
  w.op16(0x8e, 0x1c3f).staDp(0x36).lda(0x0080).staDp(0x38);        // STX $1C3F
  w.label("rec").op8(0xa7, 0x36).branch(0xf0, "end").staDp(0x32);  // LDA [$36], BEQ
  w.label("item").op8(0xa6, 0x2a);                                 // LDX $2A
  ldaList(w, 2), w.op(0x18).op16(0x7d, kPosX).staDp(0x12);         // CLC, ADC abs,X
  ldaList(w, 4), w.op(0x18).op16(0x7d, kPosY).staDp(0x16);
  ldaList(w, 6), w.staDp(0x26);
  ldaList(w, 8), w.staDp(0x1e);
  ldaList(w, 10), w.staDp(0x22);
  w.ldaDp(0x32).op(0x48).op8(0x64, 0x46);  // PHA, STZ $46
  padTo(w, 0x80c095);
  // Steps 5 and 6, after the pull at $80:C099.
  w.pc = 0x80c09a;
  w.staDp(0x32).op8(0xc6, 0x32).branch(0xd0, "item");  // DEC $32, BNE
  w.ldaDp(0x36).op(0x18).op16(0x69, 0x0018).staDp(0x36).branch(0x80, "rec");
  w.label("end").jml(b80::kFarReturn);
  padTo(w, 0x80c0af);
  // The item: a copy piece, or the slot piece up to its claim at $80:C158.
  w.ldaDp(0x1e).branch(0x10, "copy").jmp("slot");  // BPL
  w.label("copy").ldaDp(0x22).staDp(0x2e).lda(0x0080).staDp(0x30);
  w.jsl(0x80f6bd).branch(0xb0, "made").op(0x6b);  // obj_child_copy, BCS, RTL
  w.label("made").ldaDp(0x32).staDp(0x2a);
  jsrLabel(w, "hspeed"), w.op8(0xa6, 0x2a).op16(0x9d, kSpeedX);  // STA abs,X
  ldaList(w, 0x10), w.jsl(0x80fe8d).op(0x18), adcList(w, 0x12);   // rng_below, CLC
  w.op16(0x49, 0xffff).op(0x1a).op8(0xa6, 0x2a).op16(0x9d, kSpeedY);  // EOR, INC A
  w.ldaDp(0x12).op16(0x9d, kPosX).ldaDp(0x16).op16(0x9d, kPosY);
  w.op8(0xd4, 0x26).lda(0xc1be).ldx(0x0080).ldy(0x0114).jsl(b80::kSpawn);  // PEI ($26)
  ldaList(w, 0x16), w.op16(0x9d, 0x0080);
  ldaList(w, 0x14), w.op16(0x9d, 0x0032);
  w.op(0x68).op16(0x9d, 0x0036).ldaAbs(kStampNext).op16(0x9d, 0x00b0);  // PLA
  w.jsl(0x88848c).ldaAbs(0x1c3f).jsl(0x85c72b).op(0x6b);  // obj_init, palette, RTL
  padTo(w, 0x80c14e);
  w.label("slot").ldaDp(0x26).op(0x48).ldaDp(0x2a).op(0x48).ldaDp(0x22).op8(0xa6, 0x1e);  // LDX $1E
  padTo(w, 0x80c158);
  // Steps 13 to 18, after the pull at $80:C15B; then the horizontal speed.
  w.pc = 0x80c15c;
  w.staDp(0x2a).op(0x68).staDp(0x26).branch(0xb0, "room").op(0x6b);  // PLA, BCS, RTL
  w.label("room");
  jsrLabel(w, "hspeed"), w.op8(0xa6, 0x32).op16(0x9d, kSpeedX);
  ldaList(w, 0x10), w.op(0x48), ldaList(w, 0x12), w.op(0xaa).op(0x68).op16(0x20, 0x8e00);  // obj_slot_random_rise
  w.op8(0xa6, 0x32).ldaDp(0x12).op16(0x9d, kPosX).ldaDp(0x16).op16(0x9d, kPosY);
  w.ldaDp(0x26).op16(0x9d, kAccel);
  ldaList(w, 0x16), w.op16(0x9d, kLand);
  ldaList(w, 0x14), w.op16(0x20, 0x8d3e);       // obj_slot_set_frame_time
  w.lda(0xc1d6).op16(0x20, 0x8b41).op(0x6b);    // obj_slot_set_resume
  w.label("hspeed");
  ldaList(w, 0x0c), w.jsl(0x80fe8d).op(0x18), adcList(w, 0x0e);
  w.op16(0x2c, kRaw).branch(0x10, "plus").op16(0x49, 0xffff).op(0x1a).label("plus").op(0x60);  // BIT, BPL
  padTo(w, 0x80c1be);
  // The copy's process: logs its words and ends.
  r.patch(0x80c1be).jsl("copyProc").jml(b80::kExit);
  LaunchRun::logItems(r.s.label("copyProc"), 'Q', {0x2a, 0x2e, 0x32, 0x36, 0x80, 0xb0, 0x02});
  r.s.op(0x6b);
}

// The list: two slot pieces, two copy pieces, one slot piece without room; then the end.
std::vector<uint16_t> listWords() {
  return {2, 0x0010, 0xfff0, 0x0030, 0xbf80, 0xc4bf, 5, 0x0100, 0x0020, 0x0200, 3, 1,
          2, 0x0004, 0x0008, 0x0040, 0x0001, 0xbfa0, 3, 0x0200, 6, 0x0300, 7, 2,
          1, 0xfff0, 0x0000, 0x0035, 0x8000, 0xc4b1, 5, 0x0100, 0x0020, 0x0200, 3, 1,
          0};
}

}  // namespace

TEST(SpawnList, ThrowsSlotAndCopyPiecesAsTheListSays) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({{0x80c095, 0x80c099}, {0x80c158, 0x80c15b}});
  // P's object stamp, which obj_init's stand-in sets; the copies' processes (blocks $0200
  // and $0300, spawned in that order) get dp $80 and their stamp from the walk.
  r.claim(0x7e0000 | (kBlockP + 0xb0), 2, "proc_dp_object_stamp of P", gm::Use::kGame);
  for (uint16_t b : {0x0200, 0x0300}) {
    r.claim(0x7e0000 | (b + 0x80), 2, "proc_dp_work_80 of a copy's process", gm::Use::kGame);
    r.claim(0x7e0000 | (b + 0xb0), 2, "proc_dp_object_stamp of a copy's process", gm::Use::kGame);
  }
  standIns(r);
  r.romWords(kSpawnList, listWords());
  Asm& cl = fx_jsrStub(r, 0x80c444);  // obj_slot_claim_in_child
  LaunchRun::logItems(cl, 'C', {kA, kX, 0x2a, 0x12, 0x16});
  cl.op8(0x86, 0x34).lda(0x0004).staDp(0x2a);  // STX $34
  fx_nextAnswer(cl);
  cl.branch(0xf0, "noRoom").staDp(0x32).lda(0x0010).staDp(0x2c).lda(0x4242).staDp(0xb0).op8(0xa6, 0x32).op(0x38).op(0x6b);
  cl.label("noRoom").op(0x18).op(0x6b);
  Asm& rb = r.at(0x80fe8d);  // rng_below: the answer, and the raw word after it
  LaunchRun::logItems(rb, 'n', {kA});
  fx_nextAnswer(rb);
  rb.op(0x48);
  fx_nextAnswer(rb);
  rb.staAbs(kRaw).op(0x68).op(0x6b);
  Asm& rise = fx_jsrStub(r, 0x808e00);
  LaunchRun::logItems(rise, 'r', {kA, kX, 0x32});
  rise.op(0x6b);
  Asm& ft = fx_jsrStub(r, 0x808d3e);
  LaunchRun::logItems(ft, 't', {kA, 0x32});
  ft.op8(0xa6, 0x32).op(0x6b);
  Asm& rs = fx_jsrStub(r, 0x808b41);
  LaunchRun::logItems(rs, 'R', {kA, 0x32});
  rs.op(0x6b);
  Asm& cp = r.at(0x80f6bd);  // obj_child_copy
  LaunchRun::logItems(cp, 'K', {0x2a, 0x2e, 0x30});
  fx_nextAnswer(cp);
  cp.staDp(0x32).staDp(0x6c).op(0x38).op(0x6b);
  Asm& in = r.at(0x88848c);  // obj_init: the stamp from $3C36
  LaunchRun::logItems(in, 'I', {0x2a});
  in.ldaAbs(kStampNext).staDp(0xb0).op(0x1a).staAbs(kStampNext).op(0x6b);
  r.rtl(0x85c72b, 'P', {kA, 0x2a});
  // Answers in call order: claim, draws (value, raw), copies.
  std::vector<uint16_t> ans = {kSlot1, 3, 0x8000, kSlot2, 5, 0x0000, kCopy1, 1, 0x0000, 2, 0x1234,
                               kCopy2, 3, 0xffff, 6, 0x0000, 0};
  for (size_t k = 0; k < ans.size(); k++) r.set((uint16_t)(kAnswers + 2 * k), ans[k]);
  r.set(kAnswerAt, 0), r.set(kStampNext, 0x0700);
  r.set(kPosX + kBase, 0x0100), r.set(kPosY + kBase, 0x0080);
  Asm& p = r.s;
  p.label("P");
  p.lda(kBase).staDp(0x2a).lda(0x2c2c).staDp(0x2c).lda(0xb0b0).staDp(0xb0);
  p.lda((uint16_t)kSpawnList).ldx(0x00ea).far(0x80c050);
  LaunchRun::logItems(p, 'E', {0x2a, 0x2c, 0xb0, 0x32, 0x34, 0x36, 0x26, 0x2e, 0x6c, word(0x1c3f)});
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> want;
  for (uint16_t s : {kSlot1, kSlot2})
    want.insert(want.end(), {'C', 0xc4bf, 0xbf80, kBase, 0x0110, 0x0070, 'n', 5, 'r', 0x0020, 0x0200, s, 't', 3, s,
                             'R', 0xc1d6, s});
  want.insert(want.end(), {'K', kBase, 0xbfa0, 0x0080, 'n', 3, 'n', 6, 'I', kCopy1, 'P', 0x00ea, kCopy1});
  want.insert(want.end(), {'K', kCopy1, 0xbfa0, 0x0080, 'n', 3, 'n', 6, 'I', kCopy2, 'P', 0x00ea, kCopy2});
  want.insert(want.end(), {'C', 0xc4b1, 0x8000, kCopy2, 0x00f8, 0x0090});
  want.insert(want.end(), {'E', kCopy2, 0x0010, 0x0701, 0, 0x8000, 0xbf48, 0x0035, 0xbfa0, kCopy2, 0x00ea});
  // The copies' processes run after P in the same pass, the newer first.
  want.insert(want.end(), {'Q', kCopy2, 0xbfa0, 7, 0x0040, 2, 0x0701, 0x0114});
  want.insert(want.end(), {'Q', kCopy1, 0xbfa0, 7, 0x0040, 2, 0x0700, 0x0114});
  EXPECT_EQ(m.log(), want);
  auto w = [&](uint16_t array, uint16_t o) { return m.word(0x7e0000 | (uint16_t)(array + o)); };
  EXPECT_EQ(w(kSpeedX, kSlot1), 0xfefd);
  EXPECT_EQ(w(kSpeedX, kSlot2), 0x0105);
  for (uint16_t s : {kSlot1, kSlot2}) {
    EXPECT_EQ(w(kPosX, s), 0x0110);
    EXPECT_EQ(w(kPosY, s), 0x0070);
    EXPECT_EQ(w(kAccel, s), 0x0030);
    EXPECT_EQ(w(kLand, s), 1);
  }
  EXPECT_EQ(w(kSpeedX, kCopy1), 0x0201);
  EXPECT_EQ(w(kSpeedY, kCopy1), 0xfcfe);
  EXPECT_EQ(w(kPosX, kCopy1), 0x0104);
  EXPECT_EQ(w(kPosY, kCopy1), 0x0088);
  EXPECT_EQ(w(kSpeedX, kCopy2), 0xfdfd);
  EXPECT_EQ(w(kSpeedY, kCopy2), 0xfcfa);
  EXPECT_EQ(w(kPosX, kCopy2), 0x0108);
  EXPECT_EQ(w(kPosY, kCopy2), 0x0090);
}

// A list whose first count is 0 makes nothing and leaves the caller's object words.
TEST(SpawnList, EmptyListMakesNothing) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  LaunchRun r({});
  // P's object stamp, which the walk must leave.
  r.claim(0x7e0000 | (kBlockP + 0xb0), 2, "proc_dp_object_stamp of P", gm::Use::kGame);
  standIns(r);
  r.romWords(kSpawnList, {0});
  Asm& p = r.s;
  p.label("P");
  p.lda(kBase).staDp(0x2a).lda(0x2c2c).staDp(0x2c).lda(0xb0b0).staDp(0xb0);
  p.lda((uint16_t)kSpawnList).ldx(0x00ea).far(0x80c050);
  LaunchRun::logItems(p, 'E', {0x2a, 0x2c, 0xb0, word(0x1c3f)});
  gm_done(p);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'E', kBase, 0x2c2c, 0xb0b0, 0x00ea}));
}
