// The common start of the action scripts (script_action_start and its second entry) on the
// whole machine, translated against interpreted: the reset with its history push, the
// arguments kept in the process block, the long jump, the routine call and the table jump
// by object type, each with its edge cases.
#include "ai_run.h"

using namespace ai;

namespace {

constexpr uint32_t kStart = 0x81a0cd, kStartXy = 0x81a0e3;
// The test's own words, in the tests' buffers.
constexpr uint16_t kArgs = 0x6800;     // A, X and Y for the caller
constexpr uint16_t kSavedS = 0x6806;   // the driver's stack pointer before a case
constexpr uint16_t kGroundFlag = 0x3720, kHistory = 0x3aaa;
constexpr uint16_t kTypeT1 = 0x0010, kTypeT2 = 0x0020;

// The services the reset and the start call, as stand-ins.
void plantStartServices(std::vector<uint8_t>& image) {
  Asm s(0x85c6a8);  // obj_release_linked, obj_face_other, obj_halt, obj_update_type_flags,
  s.op(gm::RTL);        // obj_child_unlink_c and flow_set_word_a: nothing
  s.pc = 0x85c2bc, s.op(gm::RTL);
  s.pc = 0x868642, s.op(gm::RTL);
  s.pc = 0x889874, s.op(gm::RTL);
  s.pc = 0x80f58d, s.op(gm::RTL);
  s.pc = 0x85e62a, s.op(gm::RTL);
  s.pc = 0x85c66c;  // proc_clear_a8
  s.op8(0x64, 0xa8).op(gm::RTL);
  s.pc = 0x868d98;  // obj_test_on_ground: carry = bit 0 of kGroundFlag
  s.ldaAbs(kGroundFlag).op(LSR_A).op(gm::RTL);
  s.pc = 0x868dc3;  // proc_flag_test: A = the flags, carry = bit 0
  s.ldaDp(0x7c).op(LSR_A).ldaDp(0x7c).op(gm::RTL);
  s.finish(image);
}

}  // namespace

TEST(ActionStart, ArgumentsLongJumpRoutineCallAndTableJump) {
  AiRun r;
  plantStartServices(r.image);
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x81a0d0, 0x0503},                       // the action word
      {0x81a0fc, 0x0081},                       // the bank of the long jump
      {0x81a13a, kTypeT1}, {0x81a13f, kTypeT2},  // the two types of the table jumps
      {0x81a712, 0x0000}, {0x81a717, 0x0000},   // the bit-3 path (bit 3 stays clear)
      {0x81a71f, 0x0000}, {0x81a72d, 0xffff}, {0x81a730, 0x0000}, {0x81a744, 0xffff},  // the flags kept
      {0x81a752, 0x00ff},                       // the type that keeps its child link: none here
      {0x81a7b0, kHistory}, {0x81a7ba, 0x3ab6},  // the two sides' histories
  };
  for (auto& m : imms) gm_imm(r.image, m.adr, m.v);
  Asm& l = r.s;
  // The caller pair: outer JSRs inner, inner JSRs the start with the arguments from kArgs.
  // A table jump takes inner's place, so its RTS returns to outer.
  auto caller = [&](const std::string& name, uint32_t start) {
    l.label(name + "_outer").op16(0x20, 0).label(name + "_after");
    l.log(2), gm_backToDriver(l);
    l.label(name + "_inner");
    l.ldaAbs(kArgs).op16(0xae, kArgs + 2).op16(0xac, kArgs + 4);  // LDA, LDX, LDY abs
    l.op16(0x20, (uint16_t)start).record((uint16_t)(kRecords - 64)).log(1).op(gm::RTS);
  };
  uint32_t outerA = l.pc;
  caller("a", kStart);
  uint32_t outerB = l.pc;
  caller("b", kStartXy);
  // Patch the outer JSRs to their inner routines.
  auto fixJsr = [&](uint32_t outer, const std::string& inner) {
    uint32_t t = l.labels.at(inner);
    for (auto& bv : l.bytes) {
      if (bv.first == outer + 1) bv.second = (uint8_t)t;
      if (bv.first == outer + 2) bv.second = (uint8_t)(t >> 8);
    }
  };
  fixJsr(outerA, "a_inner");
  fixJsr(outerB, "b_inner");
  uint16_t longJump = (uint16_t)l.pc;
  l.record((uint16_t)(kRecords - 64)).log(3), gm_backToDriver(l);
  uint16_t routine = (uint16_t)l.pc;  // called through the vector: changes dp $22, returns
  l.log(4).lda(0xbeef).staDp(0x22).op(gm::RTS);
  uint16_t tableB[2], tableA = (uint16_t)0;
  tableB[0] = (uint16_t)l.pc;
  l.log(5).op(gm::RTS);
  tableB[1] = (uint16_t)l.pc;
  l.log(7).op(gm::RTS);
  tableA = (uint16_t)l.pc;
  l.log(6).op(gm::RTS);
  r.romWord(0x81d99b + 6, tableB[0]);  // the first type's table, word 3
  r.romWord(0x81d99b + 2, tableB[1]);  // word 1
  r.romWord(0x81d975 + 6, tableA);     // the second type's table, word 3

  constexpr uint16_t kType = 0x52c8 + kObj, kFlags = kBlock + 0x7c;
  r.set(0x36ca, kObj);  // the current object is player 1's fighter: the first history
  struct Case {
    const char* what;
    bool xy;
    uint16_t a, x, y, type, flags, ground;
    std::vector<uint16_t> log;
  };
  const Case cases[] = {
      {"no arguments: a plain return", false, 0, 0, 0, kTypeT1, 0, 1, {1, 2}},
      {"the long jump off the ground", false, longJump, 0, 0, kTypeT1, 0, 1, {3}},
      {"no long jump on the ground", false, longJump, 0, 0, kTypeT1, 0, 0, {1, 2}},
      {"the routine call", false, 0, 0, routine, kTypeT1, 0, 1, {4, 1, 2}},
      {"the routine call keeps the X argument; flag bit 0 returns", false, 0, 3, routine, kTypeT1, 1, 1, {4, 1, 2}},
      {"the first type's table", false, 0, 3, 0, kTypeT1, 0, 1, {5, 2}},
      {"the second type's table", false, 0, 3, 0, kTypeT2, 0, 1, {6, 2}},
      {"X $8001 indexes word 1", false, 0, 0x8001, 0, kTypeT1, 0, 1, {7, 2}},
      {"neither type: a plain return", false, 0, 3, 0, 0x0030, 0, 1, {1, 2}},
      {"the second entry", true, longJump, 0, 0, kTypeT1, 0, 1, {1, 2}},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  const uint16_t keep[] = {kBlock + 0x1e, kBlock + 0x20, kBlock + 0x22, kBlock + 0x26, kBlock + 0x28,
                           kBlock + 0x78, kBlock + 0xa8, kBlock + 0xae, 0x1a00, 0x1a02,
                           kHistory, kHistory + 2, kHistory + 10};
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    r.set(kArgs, k.a), r.set(kArgs + 2, k.x), r.set(kArgs + 4, k.y);
    r.set(kType, k.type), r.set(kFlags, k.flags), r.set(kGroundFlag, k.ground);
    r.set(kBlock + 0x1e, 0x7777), r.set(kBlock + 0xa8, 0x0005), r.set(kBlock + 0xae, 0x0009);
    r.set(kBlock + 0xa6, (uint16_t)(0x0a00 + c)), r.set(kBlock + 0x78, 0x4444);
    for (int w = 0; w < 6; w++) r.set((uint16_t)(kHistory + 2 * w), (uint16_t)(0x11 * (w + 1)));
    r.set(0x1a00, 0), r.set(0x1a02, 0);
    r.a.op(0x3b).staAbs(kSavedS);  // TSC
    r.jumpCase(k.xy ? outerB : outerA);
    r.a.ldaAbs(kSavedS).op(0x1b);  // TCS: the hardware stack as before the case
    for (int w = 0; w < 13; w++) r.a.ldaAbs(keep[w]).staAbs((uint16_t)(r.recordAdr(c) + 24 + 2 * w));
    gm_logCount(r.a), r.a.staAbs((uint16_t)(r.recordAdr(c) + 24 + 26));  // the log's byte count
  }
  MachinePair& m = r.go();
  m.expectTranslated({{0x818000, 0x81bfff}});
  auto kept = [&](int c, int w) { return m.word(0x7e0000 | (uint16_t)(r.recordAdr(c) + 24 + 2 * w)); };
  std::vector<uint16_t> all = m.log();
  size_t at = 0;
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    // The log of this case: the entries written since the case before.
    size_t end = kept(c, 13) / 2;
    std::vector<uint16_t> got(all.begin() + (long)std::min(at, all.size()), all.begin() + (long)std::min(end, all.size()));
    at = end;
    EXPECT_EQ(got, k.log);
    EXPECT_EQ(kept(c, 0), k.xy ? 0 : k.a);  // dp $1E: the A argument (0 from the second entry)
    EXPECT_EQ(kept(c, 1), 0x0081);          // dp $20 and dp $28: the bank operand
    EXPECT_EQ(kept(c, 4), 0x0081);
    EXPECT_EQ(kept(c, 2), k.x);             // dp $22, also after the routine changed it
    EXPECT_EQ(kept(c, 3), k.y);             // dp $26
    EXPECT_EQ(kept(c, 5), k.xy ? 0x4444 : 0x0503);  // dp $78: set by the first entry only
    EXPECT_EQ(kept(c, 6), k.xy ? 0x0000 : 0x0006);  // dp $A8: counted up by the reset, cleared by the second entry
    EXPECT_EQ(kept(c, 7), k.xy ? 0x000a : 0x0009);  // dp $AE: counted up by the second entry only
    EXPECT_EQ(kept(c, 10), 0x0a00 + c);             // the history: dp $A6 in front
    EXPECT_EQ(kept(c, 11), 0x0011);
    EXPECT_EQ(kept(c, 12), 0x0055);                 // the oldest word is gone
  }
  // The long jump: through far_vector, with the caller's return address dropped.
  EXPECT_EQ(kept(1, 8), longJump);
  EXPECT_EQ(kept(1, 9) & 0xff, 0x81);
  EXPECT_EQ(r.rec(1).s, m.word(0x7e0000 | kSavedS) - 2);
  // The routine call leaves the vector on the routine; the plain returns' registers.
  EXPECT_EQ(kept(3, 8), routine);
  EXPECT_EQ(r.rec(0).a, 0);               // dp $22 zero: A = 0
  EXPECT_EQ(r.rec(4).p & 1, 1);           // flag bit 0: carry set, A = the flags
  EXPECT_EQ(r.rec(4).a, 1);
  EXPECT_EQ(r.rec(8).a, 0x0030);          // neither type: A = the type, X = the object,
  EXPECT_EQ(r.rec(8).x, kObj);            // carry = not below the second type
  EXPECT_EQ(r.rec(8).p & 1, 1);
}
