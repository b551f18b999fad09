// The object and process library of banks $85 and $86 on the whole machine: a driver in
// bank $88 sets object states and process words, calls the translated routines and logs
// their results, with the services of other pages replaced by small stand-ins where a
// test needs them. Every run is compared, step by step, with the same image interpreted,
// and the results with a model of the routines.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/objlib/objlib_run.h"

namespace {

constexpr uint16_t kBlock = 0x0100;    // the process block: D while a routine runs

// Object arrays (object offset = twice the slot).
constexpr uint16_t kX = 0x3da8, kXFrac = 0x3e60, kY = 0x3f18, kYFrac = 0x3fd0, kSavedX = 0x45f0,
                   kSavedY = 0x4608, kMoved = 0x4620, kFacing = 0x5480, kAnim = 0x53b0, kBoxYA = 0x4980,
                   kBoxYB = 0x4668, kBoxXA = 0x4c98, kBoxXB = 0x4fb0, kXAdjust = 0x2de4, kType = 0x52c8;
constexpr uint16_t kFloor = 0x36b4;

// The shared run without the data-bank prologue; go() ends the driver with STP and runs
// both machines to it.
struct LibRun : GameRun {
  LibRun() : GameRun({.bank7e = false}) {}
  MachinePair& go() {
    // The patches lie outside the library's pages: none of their entries is off.
    return stopAndRun({}, 2000000, ol::kPages);
  }
};

// Driver helpers.
void logP(Asm& a) { a.op(0x08).op(0x08).op(0x68).op16(0x29, 0x00ff), gm_toLog(a); }  // PHP PHP PLA AND
void enterBlock(Asm& a) { a.lda(kBlock).op(0x5b); }  // TCD

uint16_t neg(uint16_t v) { return (uint16_t)(0 - v); }
constexpr uint16_t C = 0x01;

}  // namespace

// Two objects through the side test, the turn toward the opponent, a move, the signed
// value, the copy of the pending position and the commit, for a table of states: the
// pending positions against the committed ones, the facing bit, moves already pending on
// either side, and positions further apart than the signed range.
TEST(ObjectLibrary, MovesAndFacingByObjectState) {
  LibRun r;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x85c233, 0x4000}, {0x85c23a, 0xffff},                      // obj_move_by: facing mask, negation
      {0x85c2b0, 0xffff},                                          // obj_signed_by_facing
      {0x85c2ca, 0xbfff}, {0x85c2d3, 0x0080},                      // obj_face_other: turn right
      {0x85c2e2, 0x4000}, {0x85c2eb, 0x0080},                      // turn left
      {0x85c32b, 0x0001}, {0x85c337, 0x4000}, {0x85c33f, 0x4000}, {0x85c348, 0x0080},  // copy
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  constexpr uint16_t kA = 0x0004, kB = 0x000a;
  struct Obj {
    uint16_t x, y, savedX, savedY, moved, facing, anim;
  };
  struct Case {
    const char* what;
    Obj a, b;
    uint16_t dx, dy;
  } cases[] = {
      {"idle, opponent to the right, facing right", {100, 200, 0, 0, 0, 0x0000, 0x0300},
       {140, 200, 1, 1, 0, 0x4000, 0x0500}, 5, 0xfffe},
      {"idle, opponent to the right, facing left: turns", {100, 200, 0, 0, 0, 0x4001, 0x0300},
       {140, 180, 7, 7, 0, 0x0000, 0x0500}, 5, 3},
      {"idle, opponent to the left, facing right: turns", {100, 200, 9, 9, 0, 0x0002, 0x0380},
       {60, 200, 0, 0, 0, 0x4000, 0x0500}, 0xfff0, 0},
      {"level: counts as to the right", {100, 200, 0, 0, 0, 0x4000, 0x0000}, {100, 150, 0, 0, 0, 0x4000, 0x0000},
       1, 1},
      {"own move pending: the pending x decides", {100, 200, 50, 210, 2, 0x0000, 0x0300},
       {80, 200, 0, 0, 0, 0x0000, 0x0500}, 3, 4},
      {"opponent's move pending, same facing", {100, 200, 0, 0, 0, 0x4000, 0x0300},
       {140, 200, 90, 190, 1, 0x4000, 0x0500}, 2, 0},
      {"more than $7FFF apart: the wrapped difference", {0x0010, 0, 0, 0, 0, 0x0000, 0x0300},
       {0x9000, 0, 0, 0, 0, 0x0000, 0x0500}, 0x8000, 0},
      {"both pending, facing left and right", {300, 100, 310, 105, 1, 0x4000, 0x0001},
       {200, 90, 400, 95, 3, 0x0000, 0x0002}, 10, 0xffff},
  };
  Asm& a = r.a;
  enterBlock(a);
  a.lda(kA).staDp(0x2a).lda(kB).staDp(0x62);
  auto setObj = [&](uint16_t o, const Obj& v, uint16_t frac) {
    gm_set(a, kX + o, v.x), gm_set(a, kY + o, v.y), gm_set(a, kSavedX + o, v.savedX);
    gm_set(a, kSavedY + o, v.savedY), gm_set(a, kMoved + o, v.moved), gm_set(a, kFacing + o, v.facing);
    gm_set(a, kAnim + o, v.anim), gm_set(a, kXFrac + o, frac), gm_set(a, kYFrac + o, frac + 1);
  };
  for (const Case& c : cases) {
    setObj(kA, c.a, 0x1110);
    setObj(kB, c.b, 0x2220);
    a.jsl(0x85c364);  // obj_compare_x_with_other
    gm_toLog(a);            // keeps the carry
    logP(a);
    for (uint16_t w : {kSavedX + kA, kSavedY + kA, kSavedX + kB, kSavedY + kB}) gm_toLogAbs(a, w);
    a.jsl(0x85c2bc);  // obj_face_other
    logP(a);
    gm_toLogAbs(a, kFacing + kA), gm_toLogAbs(a, kAnim + kA);
    a.ldx(c.dx).ldy(c.dy).jsl(0x85c22a);  // obj_move_by
    gm_toLog(a);
    gm_toLogDp(a, 0x0a), gm_toLogDp(a, 0x0e);
    for (uint16_t w : {kX + kA, kSavedX + kA, kSavedY + kA, kMoved + kA}) gm_toLogAbs(a, w);
    a.lda(0x0123).ldx(kA).jsl(0x85c2a4);  // obj_signed_by_facing
    gm_toLog(a);
    gm_toLogAbs(a, kXAdjust + kA);
    a.lda(kB).jsl(0x85c2ff);  // obj_copy_position_to
    for (uint16_t w : {kSavedX + kB, kSavedY + kB, kXFrac + kB, kYFrac + kB, kMoved + kB, kFacing + kB, kAnim + kA,
                       kX + kB})
      gm_toLogAbs(a, w);
    a.jsl(0x85c26b);  // obj_restore_position
    for (uint16_t w : {kX + kA, kY + kA, kMoved + kA}) gm_toLogAbs(a, w);
  }
  r.go();

  std::vector<uint16_t> log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Obj A = c.a, B = c.b;
    uint16_t animA = A.anim;
    std::vector<uint16_t> want;
    // The side test refreshes the idle pending positions.
    if (!A.moved) A.savedX = A.x, A.savedY = A.y;
    if (!B.moved) B.savedX = B.x, B.savedY = B.y;
    bool right = (int16_t)(B.savedX - A.savedX) >= 0;
    want.push_back(B.savedX);
    want.push_back(right ? C : 0);
    for (uint16_t w : {A.savedX, A.savedY, B.savedX, B.savedY}) want.push_back(w);
    // The turn.
    bool faceLeft = A.facing & 0x4000;
    if (right && faceLeft) A.facing &= 0xbfff, animA ^= 0x0080;
    if (!right && !faceLeft) A.facing |= 0x4000, animA ^= 0x0080;
    want.push_back(right ? C : 0);
    want.push_back(A.facing), want.push_back(animA);
    // The move: the pending position moves, the x offset by the facing.
    uint16_t dx = (A.facing & 0x4000) ? neg(c.dx) : c.dx;
    A.savedX += dx, A.savedY += c.dy, A.moved++;
    want.push_back(A.savedY), want.push_back(dx), want.push_back(c.dy);
    for (uint16_t w : {A.x, A.savedX, A.savedY, A.moved}) want.push_back(w);
    uint16_t sv = (A.facing & 0x4000) ? neg(0x0123) : 0x0123;
    want.push_back(sv), want.push_back(sv);
    // The copy to B: facings differing in the tested bit flip B's and toggle A's animation.
    bool flip = (A.facing ^ B.facing) & 0x4000;
    if (flip) B.facing ^= 0x4000, animA ^= 0x0080;
    for (uint16_t w : {A.savedX, A.savedY, (uint16_t)0x1110, (uint16_t)0x1111, (uint16_t)1, B.facing, animA, B.x})
      want.push_back(w);
    // The commit.
    for (uint16_t w : {A.savedX, A.savedY, (uint16_t)0}) want.push_back(w);
    ASSERT_LE(at + want.size(), log.size());
    std::vector<uint16_t> got = gm_slice(log, at, want.size());
    // Only the carry of the flags is a result.
    got[1] &= C, got[6] &= C;
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(at, log.size());
  r.m->expectTranslated({{0x85c223, 0x85c395}});
}

// The box edges of the current and the second object, mirrored by the facing bit, and the
// heights above the process's ground and the floor: the committed position counts, not a
// pending one.
TEST(ObjectLibrary, BoxEdgesAndHeights) {
  LibRun r;
  constexpr uint16_t kA = 0x0002, kB = 0x0016;
  struct Obj {
    uint16_t x, y, facing, yA, yB, xA, xB;
  };
  struct Case {
    const char* what;
    Obj a, b;
    uint16_t ground, floor;
  } cases[] = {
      {"facing larger x: 108 and 124", {100, 50, 0x0000, 0xffec, 4, 8, 24}, {10, 20, 0x4000, 1, 2, 3, 4}, 50, 60},
      {"facing smaller x: 76 and 92", {100, 50, 0x4000, 0xffec, 4, 8, 24}, {10, 20, 0x0000, 1, 2, 3, 4}, 40, 49},
      {"only bit $4000 is the facing", {0x7ff0, 0xfff0, 0xbfff, 0x0020, 0xfff0, 0x0010, 0x0030},
       {0, 0, 0x4000, 0xffff, 1, 0xfffe, 2}, 0x0005, 0xfff0},
  };
  Asm& a = r.a;
  enterBlock(a);
  a.lda(kA).staDp(0x2a).lda(kB).staDp(0x62);
  auto setObj = [&](uint16_t o, const Obj& v) {
    gm_set(a, kX + o, v.x), gm_set(a, kY + o, v.y), gm_set(a, kFacing + o, v.facing);
    gm_set(a, kBoxYA + o, v.yA), gm_set(a, kBoxYB + o, v.yB), gm_set(a, kBoxXA + o, v.xA);
    gm_set(a, kBoxXB + o, v.xB);
    gm_set(a, kSavedX + o, 0x5555), gm_set(a, kSavedY + o, 0x6666), gm_set(a, kMoved + o, 1);
  };
  const uint32_t routines[] = {0x85c3f9, 0x85c419, 0x85c43b, 0x85c3f5, 0x85c405, 0x85c415, 0x85c437,
                               0x85c459, 0x85c45d};
  for (const Case& c : cases) {
    setObj(kA, c.a);
    setObj(kB, c.b);
    a.lda(c.ground).staDp(0x7a);
    gm_set(a, kFloor, c.floor);
    for (uint32_t rt : routines) {
      a.jsl(rt);
      gm_toLog(a);
      a.op(0x8a), gm_toLog(a);  // TXA: the object
    }
    for (uint8_t d : {0x0a, 0x0e, 0x12, 0x16}) gm_toLogDp(a, d);
  }
  r.go();

  std::vector<uint16_t> log = r.log();
  ASSERT_EQ(log.size(), std::size(cases) * (2 * std::size(routines) + 4));
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto edges = [](const Obj& o) {
      bool left = o.facing & 0x4000;
      return std::vector<uint16_t>{(uint16_t)(o.y + o.yA), (uint16_t)(left ? o.x - o.xB : o.x + o.xA),
                                   (uint16_t)(left ? o.x - o.xA : o.x + o.xB)};
    };
    std::vector<uint16_t> ea = edges(c.a), eb = edges(c.b);
    uint16_t ybB = (uint16_t)(c.b.y + c.b.yB);
    std::vector<uint16_t> want = {ea[0], kA, ea[1], kA, ea[2], kA, eb[0], kB, ybB, kB, eb[1], kB, eb[2], kB,
                                  (uint16_t)(c.ground - c.a.y), kA, (uint16_t)(c.floor - c.a.y), kA,
                                  // dp $0A last holds the floor height, $0E, $12 and $16 the second object's
                                  (uint16_t)(c.floor - c.a.y), ybB, eb[1], eb[2]};
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  r.m->expectTranslated({{0x85c3f5, 0x85c468}});
}

// The player-side words by the three side rules, and the two hit-registration wrappers
// around a stand-in of match_register_hit that logs the side, dp $0E and the hit value,
// overwrites dp $32 and returns a carry of its own.
TEST(ObjectLibrary, PlayerSideWordsAndHitRegistration) {
  LibRun r;
  r.imm(0x85c161, 0x0005);  // dp $0E before the side rule
  constexpr uint16_t kP1Fighter = 0x36ca, kCarry = 0x3f00;
  const uint16_t words[] = {0x36d4, 0x3898, 0x36e0, 0x38a4};
  r.atLabel(0x84e77a, "register_hit").ldaDp(0x22);
  gm_toLog(r.s);
  r.s.ldaDp(0x0e);
  gm_toLog(r.s);
  r.s.ldaDp(0x32);
  gm_toLog(r.s);
  r.s.lda(0xdead).staDp(0x32);
  r.s.ldaAbs(kCarry).op(0x4a).op(0x6b);  // LSR A: carry = bit 0; RTL

  struct Case {
    const char* what;
    uint16_t obj, other, p1Fighter, carry;
  } cases[] = {
      {"offset 0 is player 1's fighter", 0x0000, 0x0002, 0x0000, 1},
      {"offset 2 when player 1's fighter is 2", 0x0002, 0x0000, 0x0002, 0},
      {"an object of neither fighter", 0x0008, 0x0000, 0x0002, 1},
      {"offset 0 while player 1's fighter is 4", 0x0000, 0x0004, 0x0004, 0},
  };
  Asm& a = r.a;
  enterBlock(a);
  for (size_t k = 0; k < std::size(words); k++) gm_set(a, words[k], (uint16_t)(0x1000 + k));
  for (const Case& c : cases) {
    a.lda(c.obj).staDp(0x2a).lda(c.other).staDp(0x62);
    gm_set(a, kP1Fighter, c.p1Fighter);
    gm_set(a, kCarry, c.carry);
    for (uint32_t rt : {0x85c4ef, 0x85c4eb, 0x85c503, 0x85c4ff}) {  // the side words
      a.jsl(rt);
      gm_toLog(a);
      gm_toLogDp(a, 0x0a);
    }
    for (uint32_t rt : {0x85c15a, 0x85c179}) {  // the hit wrappers
      a.lda(0x7777).staDp(0x0e).lda(0x3232).staDp(0x32);
      a.lda(0x0042).jsl(rt);
      logP(a);
      gm_toLogDp(a, 0x32);
      gm_toLogDp(a, 0x0e);
    }
  }
  r.go();

  std::vector<uint16_t> log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto word = [&](uint16_t o) { return (uint16_t)(o == 0 ? 0x1000 : 0x1001); };
    auto value = [&](uint16_t o) { return (uint16_t)(o == c.p1Fighter ? 0x1002 : 0x1003); };
    std::vector<uint16_t> want = {word(c.obj),  word(c.obj),  word(c.other),  word(c.other),
                                  value(c.obj), value(c.obj), value(c.other), value(c.other)};
    // obj_hit_check_side: side 1 and the operand less one for player 1's fighter.
    bool p1 = c.obj == c.p1Fighter;
    for (uint16_t w : {(uint16_t)(p1 ? 1 : 0), (uint16_t)(p1 ? 4 : 5), (uint16_t)0x0042, c.carry, (uint16_t)0x3232,
                       (uint16_t)(p1 ? 4 : 5)})
      want.push_back(w);
    // obj_hit_check: side 0 for offset 0; dp $0E is not written.
    for (uint16_t w : {(uint16_t)(c.obj ? 1 : 0), (uint16_t)0x7777, (uint16_t)0x0042, c.carry, (uint16_t)0x3232,
                       (uint16_t)0x7777})
      want.push_back(w);
    ASSERT_LE(at + want.size(), log.size());
    std::vector<uint16_t> got = gm_slice(log, at, want.size());
    got[11] &= C, got[17] &= C;
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(at, log.size());
  r.m->expectTranslated({{0x85c15a, 0x85c18d}, {0x85c4eb, 0x85c512}});
}

// match_round_dispatch ($86:8C42) over the match word $3A92 and the words $EC9A/$EC9C:
// the two jump tables lead to the six long-jump stubs, whose bank-$87 targets are stand-ins
// that log their tag and the stack pointer (the hook's caller's return address on top)
// and return to that caller. obj_type_dispatch ($86:8E04) through its table by type to
// stand-in handlers in bank $86, which log X and return to its caller.
TEST(ObjectLibrary, MatchHookAndTypeDispatch) {
  LibRun r;
  r.imm(0x868c47, 0x0005);  // the first index's limit
  // The tables' order of the stubs is cartridge data: a permutation here.
  r.romWords(0x868c63, {0x8c77, 0x8c6b, 0x8c73, 0x8c6f});
  r.romWords(0x868c7b, {0x8c83, 0x8c7f});
  const struct { uint32_t adr; const char* name; uint16_t tag; } targets[] = {
      {0x87e4ac, "finish_if_id", 0xa1}, {0x87e4b1, "finish_if_id_b", 0xa2}, {0x87e367, "player_marks", 0xa3},
      {0x87e48f, "side_word", 0xa4},    {0x87e134, "count_b", 0xb1},       {0x87e1b1, "count_a", 0xb2}};
  for (auto& t : targets) {
    r.atLabel(t.adr, t.name).lda(t.tag);
    gm_toLog(r.s);
    r.s.op(0x3b);  // TSC
    gm_toLog(r.s);
    r.s.op(0x6b);
  }
  // Handlers in the untranslated bytes after proc_spawn_for_type_pair.
  constexpr uint32_t kHandlers = 0x868ea0;
  const uint16_t tableByType[] = {0, 0x8ea0, 0, 0x8eb0, 0, 0};
  std::vector<uint16_t> table(45, 0);
  for (size_t t = 0; t < std::size(tableByType); t++) table[t] = tableByType[t];
  table[44] = 0x8ec0;
  r.romWords(0x868e15, table);
  for (int h = 0; h < 3; h++) {
    Asm& hd = r.patches.emplace_back(kHandlers + 0x10 * h);
    hd.op(0x8a), gm_toLog(hd);  // TXA
    hd.lda((uint16_t)(0xc0 + h)), gm_toLog(hd);
    hd.op(0x6b);
  }
  struct Hook {
    const char* what;
    uint16_t match, listMode, listRequest, tag;  // tag 0: returns at once
  } hooks[] = {
      {"nothing set", 0, 0, 0, 0},
      {"$EC9A zero: $EC9C not looked at", 0, 0, 1, 0},
      {"$EC9C zero", 0, 1, 0, 0},
      {"second table, entry 1", 0, 1, 1, 0xb2},
      {"second table, entry 2", 0, 0x8000, 2, 0xb1},
      {"first table, entry 1", 1, 0, 0, 0xa4},
      {"first table, entry 2", 2, 1, 1, 0xa1},
      {"first table, entry 3", 3, 0, 0, 0xa3},
      {"first table, entry 4", 4, 0, 0, 0xa2},
      {"at the limit", 5, 1, 1, 0},
      {"above the limit, unsigned", 0x8001, 1, 2, 0},
  };
  Asm& a = r.a;
  enterBlock(a);
  for (const Hook& h : hooks) {
    gm_set(a, 0x3a92, h.match), gm_set(a, 0xec9a, h.listMode), gm_set(a, 0xec9c, h.listRequest);
    a.op(0x3b);  // TSC
    gm_toLog(a);
    a.jsl(0x868c42);
    a.lda(0x00ee);
    gm_toLog(a);
  }
  const uint16_t types[] = {0, 1, 2, 3, 44, 0x8001};
  for (uint16_t t : types) {
    gm_set(a, kType + 6, t);
    a.lda(0x0006).staDp(0x2a);
    a.jsl(0x868e04);
    gm_toLog(a);
  }
  r.go();

  std::vector<uint16_t> log = r.log();
  size_t at = 0;
  for (const Hook& h : hooks) {
    SCOPED_TRACE(h.what);
    ASSERT_LT(at, log.size());
    uint16_t sp = log[at++];
    std::vector<uint16_t> want;
    if (h.tag) want = {h.tag, (uint16_t)(sp - 3)};
    want.push_back(0x00ee);
    ASSERT_LE(at + want.size(), log.size());
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  // Type 0 and 2: zero entries, A = 0. Types 1, 3 and 44: the handler with X = type x 2,
  // returning with its own A. $8001: the doubling drops bit 15, as type 1.
  std::vector<uint16_t> want = {0, 0x0002, 0xc0, 0xc0, 0, 0x0006, 0xc1, 0xc1, 0x0058, 0xc2, 0xc2, 0x0002, 0xc0, 0xc0};
  EXPECT_EQ(gm_slice(log, at, log.size()), want);
  r.m->expectTranslated({{0x868c42, 0x868c86}, {0x868e04, 0x868e14}});
}

// The OBJ palette slots: the reset, allocations that find the request already loaded, take
// the lowest free slot, reclaim once the slots no listed object uses and no keep word
// holds, and fail after one reclaim; the forced load, and the colour filter (the divide a
// stand-in that shifts by two).
TEST(ObjectLibrary, PaletteSlotAllocator) {
  LibRun r;
  constexpr uint16_t kFree = 0xffff, kBase = 0xc1a8, kList = 0x2b72, kObjPalette = 0x5608;
  constexpr uint16_t kOwner = 0x1b32, kInUse = 0x1b22, kKeep = 0x1b42, kFilter = 0x1b5e;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x85ccec, 0x000e}, {0x85ccef, kFree}, {0x85ccff, 0x001e},  // the reset
      {0x85cd45, 0x0000}, {0x85cd4f, 0x0010},                      // the free scan
      {0x85cd97, kBase},  {0x85cdae, 0x001e},                      // the load: base, colour 15
      {0x85cdda, 0x0018}, {0x85cde8, 0x0001}, {0x85cdf0, 0x000e}, {0x85cdfd, kFree},  // reclaim
      {0x85cc7c, 0x001f}, {0x85cc88, 0x001f}, {0x85cc96, 0x001f}, {0x85cc9d, 0x0004},  // filter
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  for (int k = 0; k < 8; k++) r.imm(0x85cd5a + 5 * k, (uint16_t)(0x000e - 2 * k));  // slot 7 first
  // Requests 0-15: their colours at the data area + 32r, colour i = r << 8 | i << 1 | 1.
  for (int q = 0; q < 16; q++) {
    uint32_t src = gm::kData + 32 * q;
    r.rom(0x889a84 + 3 * q, {(uint8_t)src, (uint8_t)(src >> 8), (uint8_t)(src >> 16)});
    std::vector<uint16_t> colours;
    for (int i = 0; i < 16; i++) colours.push_back((uint16_t)(q << 8 | i << 1 | 1));
    r.romWords(src, colours);
  }
  std::vector<uint16_t> filterTable;
  for (int i = 0; i < 32; i++) filterTable.push_back((uint16_t)(0x2000 + i));
  r.romWords(0x85ccac, filterTable);
  r.atLabel(0x84ff18, "div").op(0x4a).op(0x4a).op(0x6b);  // math_div16: A >> 2

  Asm& a = r.a;
  enterBlock(a);
  // The display list: head entry $18 -> object 2 -> object 6 -> end; object 2 uses slot 2.
  gm_set(a, kList + 0x18, 0x0002), gm_set(a, kList + 2, 0x0006), gm_set(a, kList + 6, 0xffff);
  gm_set(a, kObjPalette + 2, 0x0004), gm_set(a, kObjPalette + 6, 0xffff);
  gm_set(a, kFilter, 0);
  // Dirty words and colour 0 of slot 0 before the reset.
  gm_set(a, 0x1ae2, 0x1111), gm_set(a, 0x1b20, 0x2222);
  gm_set(a, kBase, 0x7777), gm_set(a, kBase + 0x20, 0x7778), gm_set(a, kBase + 0x80, 0x7779);
  // The slots' colours lie in the OBJ half of vid_palette_buffer; no load writes colour 0.
  for (int k : {0, 1, 4})
    r.claim(0x7e0000u + kBase + 0x20 * k, 2, "vid_palette_buffer: colour 0 of OBJ slot " + std::to_string(k),
            gm::Use::kGame);
  a.jsl(0x85ccec);  // vid_palette_slots_reset
  gm_toLogAbs(a, 0x1ae2), gm_toLogAbs(a, 0x1b20);
  auto alloc = [&](uint16_t req) {
    a.ldx(0x4444).lda(req).jsl(0x85cd19);
    gm_toLog(a);
    logP(a);
  };
  auto owners = [&]() {
    for (int k = 0; k < 8; k++) gm_toLogAbs(a, (uint16_t)(kOwner + 2 * k));
  };
  alloc(0x0005);  // slot 0
  alloc(0x0005);  // found: slot 0
  alloc(0x0007);  // slot 1
  alloc(0xffff);  // a free mark equal to the request: found in slot 7
  // Slots 2-7 owned by other requests, slot 3 kept.
  for (int k = 2; k < 8; k++) gm_set(a, (uint16_t)(kOwner + 2 * k), (uint16_t)(20 + k));
  gm_set(a, kKeep + 6, 0x0001);
  alloc(0x0009);  // no free slot: the reclaim frees 0, 1, 4-7; slot 0 reloaded
  owners();
  for (int k = 0; k < 8; k++) gm_toLogAbs(a, (uint16_t)(kInUse + 2 * k));
  for (uint16_t c : {kBase, (uint16_t)(kBase + 2), (uint16_t)(kBase + 30), (uint16_t)(kBase + 32)}) gm_toLogAbs(a, c);
  // Every slot owned and kept: no slot after one reclaim.
  for (int k : {1, 4, 5, 6, 7}) gm_set(a, (uint16_t)(kOwner + 2 * k), (uint16_t)(30 + k));
  for (int k = 0; k < 8; k++) gm_set(a, (uint16_t)(kKeep + 2 * k), 0x0001);
  alloc(0x000b);
  owners();
  // The forced load into slot 3 (offset 6), the filter on.
  a.ldx(0x0006).lda(0x0003).jsl(0x85cd14);
  gm_toLog(a);
  a.op(0x8a), gm_toLog(a);
  gm_toLogAbs(a, kBase + 0x60 + 2), gm_toLogAbs(a, kBase + 0x60 + 30);
  gm_set(a, kFilter, 0x0001);
  a.ldx(0x0008).lda(0x0004).jsl(0x85cd14);
  gm_toLogAbs(a, kBase + 0x80 + 2), gm_toLogAbs(a, kBase + 0x80 + 30), gm_toLogAbs(a, kBase + 0x80);
  r.go();

  auto filtered = [](uint16_t w) {
    uint16_t sum = (w & 0x1f) + ((w >> 5) & 0x1f) + ((w >> 10) & 0x1f);
    return (uint16_t)(0x2000 + (sum >> 2));
  };
  auto colour = [](int q, int i) { return (uint16_t)(q << 8 | i << 1 | 1); };
  std::vector<uint16_t> want = {0, 0,
                                0x0000, 0, 0x0000, 0, 0x0002, 0, 0x000e, 0,  // the four first allocations
                                0x0000, 0,
                                9, kFree, 22, 23, kFree, kFree, kFree, kFree,  // owners after the reclaim
                                0, 0, 1, 0, 0, 0, 0, 0,                         // in-use marks: slot 2
                                0x7777, colour(9, 1), colour(9, 15), 0x7778,    // colour 0 untouched
                                0x0001, C,                                      // the failure: A = 1
                                9, 31, 22, 23, 34, 35, 36, 37,
                                0x0006, 0x0006, colour(3, 1), colour(3, 15),
                                filtered(colour(4, 1)), filtered(colour(4, 15)), 0x7779};
  std::vector<uint16_t> log = r.log();
  ASSERT_EQ(log.size(), want.size());
  for (size_t k : {3u, 5u, 7u, 9u, 11u, 33u}) log[k] &= C;
  EXPECT_EQ(log, want);
  r.m->expectTranslated({{0x85cc74, 0x85ce07}});
}

// Three process-level loops on the kernel's scheduler, one pass per tick: the object shake
// (a far call that sleeps between its moves and keeps words on the software stack), the
// wait for a process to end (tested before each sleep) and the brightness fade, which ends
// at the first step that would reach its limit.
TEST(ObjectLibrary, ShakeWaitAndFadeOverSchedulerPasses) {
  LibRun r;
  gm_kernelImmediates(r.image);
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x85c8b1, 0x00ff}, {0x85c8b8, 0x00ff},                      // the shake's offset masks
      {0x85ca68, 0x0055}, {0x85ca6b, 0xffff}, {0x85ca74, 0x0003},  // the wait: id, mask, frames
      {0x85ca9d, 0x0002}, {0x85caa7, 0x000f}, {0x85caab, 0x0010},  // the fade: frames, mask, limit
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  using gm::kPass, gm::kSleep, gm::kExit, gm::kSpawn, gm::kTick;
  constexpr uint16_t kShade = 0x1a14, kObj = 0x0002;
  constexpr int kPasses = 20;
  Asm& a = r.a;
  a.labels["shake"] = 0x85c881;
  a.labels["wait_until_gone"] = 0x85ca68;
  gm_poolStart(a);
  gm_set(a, kTick, 0x0100), gm_set(a, kShade, 0), gm_set(a, kX + kObj, 100), gm_set(a, kY + kObj, 50);
  gm_spawn(a, 0x0055, "Q");
  gm_spawn(a, 0x0001, "P");
  for (int k = 0; k < kPasses; k++) {
    gm_nextPass(a);
    gm_toLogAbs(a, kX + kObj), gm_toLogAbs(a, kY + kObj), gm_toLogAbs(a, kShade);
  }
  a.op(gm::STP);
  // P: the shake of two cycles of two frames each, then the wait for Q, then a fade.
  a.label("P").lda(kObj).staDp(0x2a).lda(0x3636).staDp(0x36).lda(0x4242).staDp(0x42);
  gm_toLogDp(a, 0x3a);
  a.lda(0x0203).ldy(0x0002).ldx(0x0002).far("shake");
  gm_toLogAbs(a, kTick);
  for (uint8_t d : {0x36, 0x42, 0x3a, 0x12, 0x80, 0x0e}) gm_toLogDp(a, d);
  a.far("wait_until_gone");
  gm_toLogAbs(a, kTick);
  gm_set(a, kShade, 0x000d);
  a.ldy(0x0077).lda(0xca9d).ldx(0x0085).jsl(kSpawn);  // vid_fade_in_task
  a.jml(kExit);
  // Q: ends ten ticks after its start.
  a.label("Q").lda(10).jsl(kSleep);
  gm_toLogAbs(a, kTick);
  a.jml(kExit);
  r.go();

  std::vector<uint16_t> want;
  auto pass = [&](uint16_t x, uint16_t y, uint16_t shade) { want.insert(want.end(), {x, y, shade}); };
  want.push_back(0x0300);  // P's block is $0200: the software stack starts at $0300
  // Out for two ticks, back for two, twice; the far return in the ninth pass.
  for (int k = 0; k < 8; k++) pass(k % 4 < 2 ? 103 : 100, k % 4 < 2 ? 52 : 50, 0);
  want.insert(want.end(), {0x0109, 0x3636, 0x4242, 0x0300, 0, kObj, 0x0002});
  pass(100, 50, 0), pass(100, 50, 0);
  want.push_back(0x010b);  // Q ends in the eleventh pass
  pass(100, 50, 0);
  want.push_back(0x010c);  // the wait notices at its next wake-up, three ticks after its test
  // The fade starts at $0D in the same pass and sleeps first; $10 would reach the limit.
  for (uint16_t v : {0x0d, 0x0d, 0x0e, 0x0e, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f}) pass(100, 50, v);
  EXPECT_EQ(r.log(), want);
  r.m->expectTranslated({{0x85c881, 0x85c88c}, {0x85c897, 0x85c90c}, {0x85ca68, 0x85cab8}});
}

// The wait alone, one pass per tick: it tests before each sleep of three ticks and returns
// (A = 0) at the first test that finds no process of the id; none at the start returns at
// once, and one that outlives several tests is waited out to its end.
TEST(ObjectLibrary, WaitUntilGoneTestsAfterEverySleep) {
  using gm::kSleep, gm::kExit, gm::kTick;
  const struct {
    const char* what;
    int life;  // Q's ticks (none that ends on a tick the wait tests), 0: no Q
  } cases[] = {{"no such process", 0}, {"gone by the second test", 2}, {"outliving six tests", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibRun r;
    gm_kernelImmediates(r.image);
    r.imm(0x85ca68, 0x0055), r.imm(0x85ca6b, 0xffff), r.imm(0x85ca74, 0x0003);  // id, mask, frames
    Asm& a = r.a;
    a.labels["wait_until_gone"] = 0x85ca68;
    gm_kernelStart(a);
    if (c.life) gm_spawn(a, 0x0055, "Q");
    gm_spawn(a, 0x0001, "P");
    gm_passesUntilDone(a);
    a.label("P").far("wait_until_gone");
    gm_toLog(a), gm_toLogAbs(a, kTick);
    gm_done(a);
    a.label("Q").lda((uint16_t)c.life).jsl(kSleep);
    gm_toLogAbs(a, kTick);
    a.jml(kExit);
    r.go();

    // Pass n has tick $0100 + n; Q ends in pass 1 + life, the wait tests in passes 1, 4, 7 ...
    std::vector<uint16_t> want;
    int back = 1;
    if (c.life) {
      want.push_back((uint16_t)(0x0101 + c.life));
      while (back <= 1 + c.life) back += 3;
    }
    want.insert(want.end(), {0, (uint16_t)(0x0100 + back)});
    EXPECT_EQ(r.log(), want);
    r.m->expectTranslated({{0x85ca68, 0x85ca80}});
  }
}
