// The object library's queries and small writers on the current object, the second object
// and the partner process, each called by a process on the kernel's scheduler with its
// results logged: type indices, the halt and the side state word, parameter masks and held
// buttons, the carry tests, the player-record and sort-key words, the side's count words,
// the hook or landing watch, the distance and close-range checks and the type-pair spawn.
// Translated against interpreted, step by step, and checked against a model of each
// routine.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/objlib/process_state_run.h"

namespace {

using Log = std::vector<uint16_t>;

// Object arrays (object offset = twice the slot).
constexpr uint16_t kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kX = 0x3da8, kY = 0x3f18, kSavedX = 0x45f0,
                   kSavedY = 0x4608, kMoved = 0x4620, kSortKey = 0x4650, kHalted = 0x4088, kType = 0x52c8,
                   kFlags = 0x5538, kFacing = 0x5480;
constexpr uint16_t kParam = 0x3400;  // the process's parameter word, at dp $5A
constexpr uint16_t kPartnerParam = 0x3402;
constexpr uint16_t kJunkX = 0x5a5a, kJunkY = 0xa5a5;  // X and Y before each call: not inputs

void partner(Asm& a, uint8_t d, uint16_t v) { gm_set(a, (uint16_t)(ps::kPartner + d), v); }

// A stand-in that logs its tag and answers with the carry from bit 0 of the word at cell.
void carryFrom(StateRun& r, uint32_t routine, uint16_t tag, uint16_t cell) {
  r.body(routine, tag).op24(0xaf, 0x7e0000 | cell).op(0x4a).op(gm::RTL);  // LDA long, LSR A
}

}  // namespace

// The type scaled by 1, 2 and 4 and the word picked from a long-addressed table: the
// shifts are 16-bit, so the top bits of large types are lost; the pick overwrites the low
// word of its own pointer only.
TEST(ObjectLibraryQueries, TypeIndexRoutines) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  const uint16_t types[] = {0, 5, 0x4001, 0x8003};
  Asm& a = r.a;
  gm_setDp(a, 0x2a, 6), gm_setDp(a, 0x62, 0x0a);
  for (int k = 0; k < 8; k++) a.lda((uint16_t)(0x1000 + k)).staLong(0x7f8000 + 2 * (uint32_t)k);
  for (uint16_t t : types) {
    gm_set(a, kType + 6, t), gm_set(a, kType + 0x0a, t ^ 0x0102);
    if (t < 0x4000 || t >= 0x8000) {  // in the table
      gm_setDp(a, 0x0a, 0x8000), gm_setDp(a, 0x0c, 0x557f);
      a.ldx(kJunkX).ldy(kJunkY).jsl(0x868000);
      psRegs(a, "AXY"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags), gm_toLogDp(a, 0x0c, gm::Keep::kAFlags);
    }
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x86800c), psRegs(a, "AX");
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868015), psRegs(a, "AX");
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x86802c), psRegs(a, "AX");
  }
  StateRun::finish(a);
  r.go({{0x868000, 0x868032}});

  Log want;
  for (uint16_t t : types) {
    uint16_t x2 = (uint16_t)(t << 1), x4 = (uint16_t)(t << 2), other = t ^ 0x0102;
    if (t < 0x4000 || t >= 0x8000) {
      uint16_t w = (uint16_t)(0x1000 + x2 / 2);
      want.insert(want.end(), {w, 6, x2, w, 0x557f});
    }
    want.insert(want.end(), {x4, x4, x2, x2, other, other});
  }
  EXPECT_EQ(r.log(), want);
}

// obj_halt for the two fighters and for another object, obj_halt_other, and the side
// state word on its own: offset 0 is always player 1's, player 2's fighter is the one in
// $388E, any other object gets no side word and no dp $0E.
TEST(ObjectLibraryQueries, HaltAndSideStateWord) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kHalt = 0x4455, kWord1 = 0x0e01, kWord2 = 0x0e02;
  r.operand(0x868649, kHalt), r.operand(0x868656, kWord1), r.operand(0x868664, kWord2);
  struct Case {
    const char* what;
    uint16_t obj, other, p2Fighter;
  } cases[] = {
      {"player 1's fighter", 0, 4, 4},
      {"player 2's fighter", 4, 0, 4},
      {"neither fighter", 6, 0, 4},
      {"offset 0 while $388E is 0 too", 0, 2, 0},
      {"player 2's fighter at offset 2", 2, 0, 2},
  };
  Asm& a = r.a;
  auto reset = [&](uint16_t o) {
    gm_set(a, kSpeedX + o, 0x1234), gm_set(a, kSpeedY + o, 0xfedc), gm_set(a, kHalted + o, 0);
    gm_set(a, 0x36d2, 0x1111), gm_set(a, 0x3896, 0x2222), gm_setDp(a, 0x0e, 0x7777);
  };
  auto results = [&](uint16_t o) {
    for (uint16_t w : {(uint16_t)(kSpeedX + o), (uint16_t)(kSpeedY + o), (uint16_t)(kHalted + o), (uint16_t)0x36d2,
                       (uint16_t)0x3896})
      gm_toLogLong(a, w, gm::Keep::kAFlags);
    gm_toLogDp(a, 0x0e, gm::Keep::kAFlags);
  };
  for (const Case& c : cases) {
    gm_set(a, 0x388e, c.p2Fighter);
    reset(c.obj);
    gm_setDp(a, 0x2a, c.obj), gm_setDp(a, 0x62, c.other);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868642);  // obj_halt
    psRegs(a, "AX");
    results(c.obj);
    // obj_halt_other: the same for the object in dp $62, dp $2A kept.
    reset(c.obj);
    gm_setDp(a, 0x2a, c.other), gm_setDp(a, 0x62, c.obj);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868633);
    psRegs(a, "AX"), gm_toLogDp(a, 0x2a, gm::Keep::kAFlags);
    results(c.obj);
    // The side word alone, with A kept.
    gm_set(a, 0x36d2, 0x1111), gm_set(a, 0x3896, 0x2222), gm_setDp(a, 0x0e, 0x7777);
    gm_setDp(a, 0x2a, c.obj);
    a.lda(0x5151).ldx(kJunkX).ldy(kJunkY).jsl(0x86864e);
    psRegs(a, "AX"), gm_toLogLong(a, 0x36d2, gm::Keep::kAFlags), gm_toLogLong(a, 0x3896, gm::Keep::kAFlags), gm_toLogDp(a, 0x0e, gm::Keep::kAFlags);
  }
  StateRun::finish(a);
  r.go({{0x868633, 0x868669}});

  Log log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int side = c.obj == 0 ? 1 : c.obj == c.p2Fighter ? 2 : 0;
    auto words = [&](uint16_t v) {
      return Log{side == 1 ? v : (uint16_t)0x1111, side == 2 ? v : (uint16_t)0x2222,
                 side == 1 ? kWord1 : side == 2 ? kWord2 : (uint16_t)0x7777};
    };
    Log want = {kHalt, c.obj, 0, 0, kHalt};
    for (uint16_t w : words(kHalt)) want.push_back(w);
    want.insert(want.end(), {c.other, c.obj, c.other, 0, 0, kHalt});
    for (uint16_t w : words(kHalt)) want.push_back(w);
    want.insert(want.end(), {0x5151, c.obj});
    for (uint16_t w : words(0x5151)) want.push_back(w);
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  EXPECT_EQ(at, log.size());
}

// The masked parameter word with the second mask from the type limit up, the single-mask
// form with its flags, the form combined with dp $8C, and the held-button test by process
// id: player 1's id selects player 1's pad and mask word, every other id player 2's.
TEST(ObjectLibraryQueries, ParameterMasksAndHeldButtons) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kMask1 = 0x8ff0, kLimit = 5, kMask2 = 0x83c0, kMaskB = 0x8001, kP1 = 0x0011;
  r.operand(0x8686e4, kMask1), r.operand(0x8686ec, kLimit), r.operand(0x8686f1, kMask2);
  r.operand(0x8686f9, kMaskB), r.operand(0x868700, kP1);
  const uint16_t params[] = {0xffff, 0x1234, 0x8001};
  const uint16_t types[] = {4, 5, 6};
  struct Pad {
    const char* what;
    uint16_t id, pad1, pad2, mask1, mask2;
  } pads[] = {
      {"player 1 holds a masked button", kP1, 0x00f0, 0x0f00, 0x0030, 0x0f00},
      {"player 1 holds none of its mask", kP1, 0x00f0, 0x0f00, 0x0f00, 0x0f00},
      {"player 2 holds a masked button", 0x0012, 0x00f0, 0x0f00, 0x00f0, 0x0100},
      {"player 2 holds none", 0x0012, 0x00f0, 0x0000, 0x00f0, 0xffff},
      {"an id of neither side reads player 2", 0x0000, 0x0000, 0x8000, 0x0000, 0x8000},
      {"a zero mask word: nothing held", kP1, 0xffff, 0xffff, 0x0000, 0xffff},
  };
  Asm& a = r.a;
  gm_setDp(a, 0x5a, kParam), gm_setDp(a, 0x2a, 8), gm_setDp(a, 0x8c, 0x0f0f);
  for (uint16_t p : params) {
    gm_set(a, kParam, p);
    for (uint16_t t : types) {
      gm_set(a, kType + 8, t);
      a.ldx(kJunkX).ldy(kJunkY).jsl(0x8686e1), psRegs(a, "AXY"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags);
      a.ldx(kJunkX).ldy(kJunkY).jsl(0x8686d8), psRegs(a, "A"), psRegs(a, "P"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags);
    }
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x8686f6), psRegs(a, "A"), psRegs(a, "P"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags);
  }
  for (const Pad& p : pads) {
    gm_setDp(a, 0x02, p.id);
    gm_set(a, 0x3662, p.pad1), gm_set(a, 0x3664, p.pad2), gm_set(a, 0x3876, p.mask1), gm_set(a, 0x3a3c, p.mask2);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x8686fd), psRegs(a, "CA");
  }
  gm_setDp(a, 0x02, 0x0011);
  StateRun::finish(a);
  r.go({{0x8686d8, 0x86871a}});

  Log log = r.log();
  size_t at = 0;
  constexpr uint16_t Z = 0x02, N = 0x80;
  for (uint16_t p : params) {
    for (uint16_t t : types) {
      SCOPED_TRACE(t);
      uint16_t m = p & kMask1;
      if (t >= kLimit) m &= kMask2;
      uint16_t and8c = m & 0x0f0f;
      Log want = {m, 8, t, m, and8c, (uint16_t)(and8c ? 0 : Z), m};
      Log got = gm_slice(log, at, want.size());
      if (got.size() == want.size()) got[5] &= Z;
      EXPECT_EQ(got, want);
    }
    uint16_t b = p & kMaskB;
    Log want = {b, (uint16_t)((b ? 0 : Z) | (b & 0x8000 ? N : 0)), b};
    Log got = gm_slice(log, at, 3);
    if (got.size() == 3) got[1] &= Z | N;
    EXPECT_EQ(got, want);
  }
  for (const Pad& p : pads) {
    SCOPED_TRACE(p.what);
    uint16_t held = p.id == kP1 ? (p.pad1 & p.mask1) : (p.pad2 & p.mask2);
    EXPECT_EQ(gm_slice(log, at, 2), (Log{(uint16_t)(held ? 1 : 0), held}));
  }
  EXPECT_EQ(at, log.size());
}

// The ground, flag, parameter-bit, side-bit and facing tests, each a table of object and
// process states with the carry and the words the test changes.
TEST(ObjectLibraryQueries, CarryTests) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  r.operand(0x8686e4, 0xffff), r.operand(0x8686ec, 0xffff);  // the parameter word unmasked
  constexpr uint16_t kRightMask = 0x0101, kLeftMask = 0x0202;
  r.operand(0x868cdd, kRightMask), r.operand(0x868ce2, kLeftMask);
  r.operand(0x868dd5, 0x4000), r.operand(0x868ddf, 0x4000);  // obj_facing_matches
  r.operand(0x868df2, 0x4000), r.operand(0x868dfc, 0x4000);  // obj_other_facing_matches
  constexpr uint16_t kA = 4, kB = 8, kGround = 100;
  struct Ground {
    const char* what;
    uint16_t speedY, moved, y, savedY;
  } own[] = {
      {"moving: saved y untouched", 3, 0, kGround, 55},
      {"moving up", 0xfffd, 0, kGround, 55},
      {"idle at the ground: saved y taken", 0, 0, kGround, 55},
      {"idle above the ground", 0, 0, 90, 55},
      {"pending y at the ground", 0, 1, 90, kGround},
      {"pending y above it", 0, 1, kGround, 90},
  };
  struct OtherGround {
    const char* what;
    uint16_t speedY, y, savedY;
  } other[] = {
      {"current y at the partner's ground", 0, kGround, 5},
      {"current y above it, saved y at it", 0, 90, kGround},
      {"moving", 1, kGround, kGround},
  };
  const uint16_t flagWords[] = {0xfffe, 0x0001, 0x8001, 0x0000};
  const uint16_t paramWords[] = {0x0400, 0x0800, 0x0200, 0x0100, 0xf0ff, 0x0f00};
  struct Side {
    const char* what;
    uint16_t xA, movedA, savedXA, xB, facingA, facingB;
  } sides[] = {
      {"second to the right, both facing right", 100, 0, 0, 200, 0x0000, 0x0000},
      {"second to the right, current facing left", 100, 0, 0, 200, 0x4000, 0x4000},
      {"second to the left", 300, 0, 0, 200, 0xc000, 0x0000},
      {"level", 200, 0, 0, 200, 0x0000, 0x4000},
      {"current's pending x beyond the second", 100, 1, 300, 200, 0x4000, 0xbfff},
  };
  Asm& a = r.a;
  gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x62, kB), gm_setDp(a, 0x68, ps::kPartner), gm_setDp(a, 0x5a, kParam);
  gm_setDp(a, 0x7a, kGround), partner(a, 0x7a, kGround);
  for (const Ground& g : own) {
    gm_set(a, kSpeedY + kA, g.speedY), gm_set(a, kMoved + kA, g.moved), gm_set(a, kY + kA, g.y);
    gm_set(a, kSavedY + kA, g.savedY);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868d98), psRegs(a, "CX"), gm_toLogLong(a, kSavedY + kA, gm::Keep::kAFlags);
  }
  for (const OtherGround& g : other) {
    gm_set(a, kSpeedY + kB, g.speedY), gm_set(a, kMoved + kB, 0), gm_set(a, kY + kB, g.y);
    gm_set(a, kSavedY + kB, g.savedY);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868d83), psRegs(a, "CXY"), gm_toLogLong(a, kSavedY + kB, gm::Keep::kAFlags);
  }
  for (uint16_t f : flagWords) {
    gm_setDp(a, 0x7c, f), a.ldx(kJunkX).ldy(kJunkY).jsl(0x868dc3), psRegs(a, "CA");
    partner(a, 0x7c, f), a.ldx(kJunkX).ldy(kJunkY).jsl(0x868db5), psRegs(a, "CAY");
  }
  gm_set(a, kType + kA, 0);
  gm_set(a, kX + kA, 100), gm_set(a, kX + kB, 200), gm_set(a, kMoved + kA, 0), gm_set(a, kMoved + kB, 0);
  for (uint16_t p : paramWords) {
    gm_set(a, kParam, p);
    for (uint32_t t : {0x868cf3, 0x868d00, 0x868d0d, 0x868d1a}) a.lda((uint16_t)~p).jsl(t), psRegs(a, "C");
    psRegs(a, "A"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags);
  }
  for (const Side& c : sides) {
    gm_set(a, kX + kA, c.xA), gm_set(a, kMoved + kA, c.movedA), gm_set(a, kSavedX + kA, c.savedXA);
    gm_set(a, kX + kB, c.xB), gm_set(a, kMoved + kB, 0), gm_set(a, kSavedX + kB, 0x7777);
    gm_set(a, kFacing + kA, c.facingA), gm_set(a, kFacing + kB, c.facingB);
    for (uint16_t p : {0x0100, 0x0200}) {
      gm_set(a, kParam, p);
      a.ldx(kJunkX).ldy(kJunkY).jsl(0x868cd8), psRegs(a, "CAX"), gm_toLogDp(a, 0x0a, gm::Keep::kAFlags);
    }
    gm_setDp(a, 0x22, 0x5555);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868dcc), psRegs(a, "CX"), gm_toLogDp(a, 0x22, gm::Keep::kAFlags);
    gm_setDp(a, 0x22, 0x5555);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868de9), psRegs(a, "CX"), gm_toLogDp(a, 0x22, gm::Keep::kAFlags);
    gm_toLogLong(a, kSavedX + kA, gm::Keep::kAFlags), gm_toLogLong(a, kSavedX + kB, gm::Keep::kAFlags);
  }
  StateRun::finish(a);
  r.go({{0x868cd8, 0x868cf3}, {0x868cf3, 0x868d27}, {0x868d83, 0x868e04}});

  Log log = r.log();
  size_t at = 0;
  for (const Ground& g : own) {
    SCOPED_TRACE(g.what);
    uint16_t saved = (!g.speedY && !g.moved) ? g.y : g.savedY;
    bool off = g.speedY || saved != kGround;
    EXPECT_EQ(gm_slice(log, at, 3), (Log{(uint16_t)off, kA, saved}));
  }
  for (const OtherGround& g : other) {
    SCOPED_TRACE(g.what);
    bool off = g.speedY || g.y != kGround;
    EXPECT_EQ(gm_slice(log, at, 4), (Log{(uint16_t)off, kB, ps::kPartner, g.savedY}));
  }
  for (uint16_t f : flagWords) {
    SCOPED_TRACE(f);
    EXPECT_EQ(gm_slice(log, at, 5), (Log{(uint16_t)(f & 1), f, (uint16_t)(f & 1), f, ps::kPartner}));
  }
  for (uint16_t p : paramWords) {
    SCOPED_TRACE(p);
    Log want;
    for (uint16_t bit : {0x0400, 0x0800, 0x0200, 0x0100}) want.push_back((p & bit) ? 1 : 0);
    want.insert(want.end(), {p, p});
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  for (const Side& c : sides) {
    SCOPED_TRACE(c.what);
    uint16_t pendingA = c.movedA ? c.savedXA : c.xA;
    bool right = (int16_t)(c.xB - pendingA) >= 0;  // the second level with or beyond
    Log want;
    for (uint16_t p : {0x0100, 0x0200}) {
      uint16_t mask = right ? kRightMask : kLeftMask;
      want.insert(want.end(), {(uint16_t)((p & mask) ? 1 : 0), mask, kA, p});
    }
    uint16_t expectA = right ? 0 : 0x4000, expectB = right ? 0x4000 : 0;
    want.insert(want.end(), {(uint16_t)((c.facingA & 0x4000) == expectA), kA, expectA});
    want.insert(want.end(), {(uint16_t)((c.facingB & 0x4000) == expectB), kB, expectB});
    want.insert(want.end(), {pendingA, c.xB});
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  EXPECT_EQ(at, log.size());
}

// The player-record word by the current object against player 1's fighter, with each of
// its three values; the second object's form keeps dp $2A and dp $46; the two sort keys
// stored in both orders, also on one object.
TEST(ObjectLibraryQueries, PlayerRecordWordsAndSortKeys) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kFirst = 0x0c01, kSecond = 0x0c02, kKey1 = 0x0011, kKey2 = 0x0022;
  r.operand(0x868c9d, kFirst), r.operand(0x868ca2, kSecond);
  r.operand(0x868cb8, kKey1), r.operand(0x868cbe, kKey2);
  struct Case {
    const char* what;
    uint16_t obj, other, p1Fighter;
  } cases[] = {
      {"player 1's fighter at 0", 0, 2, 0},
      {"player 2's fighter", 2, 0, 0},
      {"offset 0 while player 1's fighter is 4", 0, 4, 4},
      {"player 1's fighter at 4", 4, 0, 4},
      {"one object as both", 6, 6, 6},
  };
  Asm& a = r.a;
  auto records = [&]() { gm_set(a, 0x36cc, 0x1111), gm_set(a, 0x3890, 0x2222); };
  for (const Case& c : cases) {
    gm_set(a, 0x36ca, c.p1Fighter);
    gm_setDp(a, 0x2a, c.obj), gm_setDp(a, 0x62, c.other), gm_setDp(a, 0x46, 0x4646);
    for (uint32_t t : {0x868c9c, 0x868ca1}) {
      records(), a.jsl(t), psRegs(a, "AX"), gm_toLogLong(a, 0x36cc, gm::Keep::kAFlags), gm_toLogLong(a, 0x3890, gm::Keep::kAFlags);
    }
    records(), a.lda(0x5a5a).ldx(kJunkX).ldy(kJunkY).jsl(0x868ca4), psRegs(a, "AX"), gm_toLogLong(a, 0x36cc, gm::Keep::kAFlags), gm_toLogLong(a, 0x3890, gm::Keep::kAFlags);
    records(), a.lda(0x5a5a).ldx(kJunkX).ldy(kJunkY).jsl(0x868c87);  // the A given is not used
    psRegs(a, "AX"), gm_toLogDp(a, 0x2a, gm::Keep::kAFlags), gm_toLogDp(a, 0x46, gm::Keep::kAFlags), gm_toLogLong(a, 0x36cc, gm::Keep::kAFlags), gm_toLogLong(a, 0x3890, gm::Keep::kAFlags);
    for (uint32_t t : {0x868cb3, 0x868cc4}) {
      gm_set(a, kSortKey + c.obj, 0x9999), gm_set(a, kSortKey + c.other, 0x8888);
      a.jsl(t), psRegs(a, "AXY"), gm_toLogLong(a, kSortKey + c.obj, gm::Keep::kAFlags), gm_toLogLong(a, kSortKey + c.other, gm::Keep::kAFlags);
    }
  }
  StateRun::finish(a);
  r.go({{0x868c87, 0x868cca}});

  Log log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto write = [&](uint16_t o, uint16_t v) {
      return o == c.p1Fighter ? Log{v, 0x2222} : Log{0x1111, v};
    };
    Log want;
    for (uint16_t v : {kFirst, kSecond, (uint16_t)0x5a5a}) {
      want.insert(want.end(), {v, c.obj});
      for (uint16_t w : write(c.obj, v)) want.push_back(w);
    }
    want.insert(want.end(), {c.obj, c.other, c.obj, 0x4646});
    for (uint16_t w : write(c.other, kFirst)) want.push_back(w);
    // The pair: the second object gets the first key; the swap gives it the second.
    bool same = c.obj == c.other;
    want.insert(want.end(), {kKey2, c.obj, c.other, kKey2, same ? kKey2 : kKey1});
    want.insert(want.end(), {kKey2, c.other, c.obj, same ? kKey2 : kKey1, kKey2});
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  EXPECT_EQ(at, log.size());
}

// The gated button test on both players' paths: the id that selects player 1's pad and
// mask, the ids that pick the gate and the armed word (here different from it), a held
// button with its gate set, a held button with the gate clear (the armed word is written,
// the carry clear) and no button held (nothing written).
TEST(ObjectLibraryQueries, GatedButtonsOfBothPlayers) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kP1 = 0x0011, kGateId = 0x0011, kArmId = 0x0012;
  constexpr uint16_t kGateA = 0x3500, kGateB = 0x3502, kArmA = 0x3504, kArmB = 0x3506, kArmed = 0x00a5;
  r.operand(0x868489, kP1);
  r.operand(0x8684a4, kGateA), r.operand(0x8684ab, kGateId), r.operand(0x8684b0, kGateB);
  r.operand(0x8684bb, kArmA), r.operand(0x8684c2, kArmId), r.operand(0x8684c7, kArmB);
  r.operand(0x8684cc, kArmed);
  struct Case {
    const char* what;
    uint16_t id, pad1, pad2, gateA, gateB;
  } cases[] = {
      {"player 1, held, gate set", kP1, 0x0040, 0x0000, 0x0001, 0x0000},
      {"player 1, held, gate clear", kP1, 0x0040, 0x0000, 0x0000, 0x0001},
      {"player 1, not held (player 2 is)", kP1, 0x0080, 0x0040, 0x0001, 0x0001},
      {"player 2, held, gate set", 0x0012, 0x0000, 0x0040, 0x0000, 0x0001},
      {"player 2, held, gate clear", 0x0012, 0x0000, 0x0040, 0x0001, 0x0000},
      {"player 2, not held (player 1 is)", 0x0012, 0x0040, 0x0080, 0x0001, 0x0001},
      {"another id, held, gate clear", 0x0033, 0x0000, 0x0040, 0x0001, 0x0000},
      {"another id, held, gate set", 0x0033, 0x0000, 0xffff, 0x0000, 0x8000},
  };
  Asm& a = r.a;
  gm_set(a, 0x387c, 0x0070), gm_set(a, 0x3a42, 0x0060);  // the second mask words
  for (const Case& c : cases) {
    gm_setDp(a, 0x02, c.id);
    gm_set(a, 0x3662, c.pad1), gm_set(a, 0x3664, c.pad2);
    gm_set(a, kGateA, c.gateA), gm_set(a, kGateB, c.gateB), gm_set(a, kArmA, 0), gm_set(a, kArmB, 0);
    gm_setDp(a, 0x0e, 0x7777), gm_setDp(a, 0x22, 0x7777);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868486);
    psRegs(a, "C"), gm_toLogDp(a, 0x0e, gm::Keep::kAFlags), gm_toLogDp(a, 0x22, gm::Keep::kAFlags), gm_toLogLong(a, kArmA, gm::Keep::kAFlags), gm_toLogLong(a, kArmB, gm::Keep::kAFlags);
  }
  gm_setDp(a, 0x02, 0x0011);
  StateRun::finish(a);
  r.go({{0x868486, 0x8684d2}});

  Log log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool held = c.id == kP1 ? (c.pad1 & 0x0070) : (c.pad2 & 0x0060);
    uint16_t gate = c.id == kGateId ? kGateA : kGateB, arm = c.id == kArmId ? kArmA : kArmB;
    uint16_t gateWord = gate == kGateA ? c.gateA : c.gateB;
    Log want;
    if (!held) want = {0, 0x7777, 0x7777, 0, 0};
    else if (gateWord) want = {1, gate, 0x7777, 0, 0};
    else want = {0, gate, arm, (uint16_t)(arm == kArmA ? kArmed : 0), (uint16_t)(arm == kArmB ? kArmed : 0)};
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  EXPECT_EQ(at, log.size());
}

// The side's pair of count words: the preset and the count-down by process id, with the
// zero flag the callers branch on, and neither while $3BFE is set.
TEST(ObjectLibraryQueries, SideCountWords) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kP1 = 0x0011, kCount1 = 0x3500, kOther1 = 0x3502, kCount2 = 0x3504, kOther2 = 0x3506;
  r.operand(0x868517, kCount1), r.operand(0x86851c, kOther1), r.operand(0x868523, kP1);
  r.operand(0x868528, kCount2), r.operand(0x86852d, kOther2);
  r.operand(0x86850a, 0x00aa);                                 // the other word, each count
  r.operand(0x8684f7, 0x00bb), r.operand(0x8684fc, 0x00cc);  // the preset
  struct Case {
    const char* what;
    bool preset;
    uint16_t id, hold, count;
  } cases[] = {
      {"player 1's count running", false, kP1, 0, 3},
      {"player 1's count reaches zero", false, kP1, 0, 1},
      {"player 1's count already zero", false, kP1, 0, 0},
      {"another id: the second pair", false, 0x0012, 0, 2},
      {"$3BFE set: nothing", false, kP1, 1, 2},
      {"preset, player 1", true, kP1, 0, 7},
      {"preset, another id", true, 0x0040, 0, 7},
      {"preset while $3BFE is set", true, 0x0012, 0x8000, 7},
  };
  Asm& a = r.a;
  for (const Case& c : cases) {
    gm_setDp(a, 0x02, c.id), gm_set(a, 0x3bfe, c.hold);
    for (uint16_t w : {kCount1, kCount2}) gm_set(a, w, c.count);
    for (uint16_t w : {kOther1, kOther2}) gm_set(a, w, 0x0055);
    gm_setDp(a, 0x1e, 0x7777), gm_setDp(a, 0x22, 0x7777);
    a.jsl(c.preset ? 0x8684ee : 0x868501);
    psRegs(a, "P");
    for (uint16_t w : {kCount1, kOther1, kCount2, kOther2}) gm_toLogLong(a, w, gm::Keep::kAFlags);
    gm_toLogDp(a, 0x1e, gm::Keep::kAFlags), gm_toLogDp(a, 0x22, gm::Keep::kAFlags);
  }
  gm_setDp(a, 0x02, 0x0011);
  StateRun::finish(a);
  r.go({{0x8684ee, 0x868532}});

  Log log = r.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool first = c.id == kP1;
    uint16_t count = c.count, other = 0x0055, dp1e = 0x7777, dp22 = 0x7777;
    bool zero = false;
    if (!c.hold) {
      dp1e = first ? kCount1 : kCount2, dp22 = first ? kOther1 : kOther2;
      if (c.preset) {
        count = 0x00cc, other = 0x00bb;
      } else {
        other = 0x00aa;
        if (count) count--;
        zero = count == 0;
      }
    }
    Log want = {first ? count : c.count, first ? other : (uint16_t)0x0055, first ? c.count : count,
                first ? (uint16_t)0x0055 : other, dp1e, dp22};
    Log got = gm_slice(log, at, 7);
    ASSERT_EQ(got.size(), 7u);
    if (!c.preset) {
      EXPECT_EQ((bool)(got[0] & 0x02), zero);
    }
    EXPECT_EQ(Log(got.begin() + 1, got.end()), want);
  }
  EXPECT_EQ(at, log.size());
}

// proc_hook_or_landing_watch: with bit 0 of dp $7C clear the hook pointer (followed only
// when its low word is set, returning to the caller); with it set the sound count-down and
// the landing test of the object's distance from the process's ground.
TEST(ObjectLibraryQueries, HookOrLandingWatch) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kLimit = 4, kReload = 3, kSound1 = 0x0041, kSound2 = 0x0042, kWord = 0x0c01;
  r.operand(0x8685ee, 0xffff), r.operand(0x8685f2, kLimit), r.operand(0x868604, kReload);
  r.operand(0x868609, kSound1), r.operand(0x86860c, kSound2), r.operand(0x868c9d, kWord);
  r.rtl(0x86fd3d, 'G', "A");  // snd_request_obj_gated
  gm_toLogTag(r.s.label("hook"), 'H', true);
  psRegs(r.s, "S");
  r.s.op(gm::RTL);
  struct Land {
    const char* what;
    uint16_t obj, count, speedY, y;
  } lands[] = {
      {"count running, 3 above the ground: lands", 0, 2, 0, 97},
      {"count ends: sound; 4 above, falling: no landing", 0, 1, 5, 96},
      {"count wraps from 0; 3 below the ground: lands", 0, 0, 0, 103},
      {"rising: no landing test", 0, 5, 0xffff, 100},
      {"player 2's fighter: its sound and record", 2, 1, 0, 100},
  };
  constexpr uint16_t kGround = 100;
  Asm& a = r.a;
  gm_set(a, 0x36ca, 0), gm_set(a, 0x1a00, 0x1111), gm_set(a, 0x1a02, 0x2222);
  // The hook: a pointer with a zero low word, then one to the stand-in.
  gm_setDp(a, 0x7c, 0xfffe), gm_setDp(a, 0x80, 0x0000), gm_setDp(a, 0x82, 0x0088);
  a.ldx(kJunkX).ldy(kJunkY).jsl(0x8685c3);
  gm_toLogTag(a, 'r', true), gm_toLogLong(a, 0x1a00, gm::Keep::kAFlags), gm_toLogLong(a, 0x1a02, gm::Keep::kAFlags);
  a.ldaAdr("hook").staDp(0x80);
  a.ldx(kJunkX).ldy(kJunkY).jsl(0x8685c3);
  gm_toLogTag(a, 'r', true), gm_toLogLong(a, 0x1a00, gm::Keep::kAFlags), gm_toLogLong(a, 0x1a02, gm::Keep::kAFlags);
  gm_setDp(a, 0x7c, 0x0001), gm_setDp(a, 0x7a, kGround);
  for (const Land& l : lands) {
    gm_setDp(a, 0x2a, l.obj), gm_setDp(a, 0x36, l.count);
    gm_set(a, kSpeedY + l.obj, l.speedY), gm_set(a, kY + l.obj, l.y);
    gm_set(a, 0x36cc, 0), gm_set(a, 0x3890, 0), gm_setDp(a, 0x8c, 0x8c8c), gm_setDp(a, 0x8e, 0x8e8e);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x8685c3);
    gm_toLogTag(a, 'r', true), gm_toLogDp(a, 0x36, gm::Keep::kAFlags), gm_toLogLong(a, 0x36cc, gm::Keep::kAFlags), gm_toLogLong(a, 0x3890, gm::Keep::kAFlags), gm_toLogDp(a, 0x8c, gm::Keep::kAFlags), gm_toLogDp(a, 0x8e, gm::Keep::kAFlags);
  }
  StateRun::finish(a);
  r.go({{0x8685c3, 0x868617}});

  uint32_t hook = r.s.labels["hook"];
  Log want = {'r', 0x1111, 0x2222, 'H', 3, 'r', (uint16_t)hook, 0x0088};
  for (const Land& l : lands) {
    uint16_t count = (uint16_t)(l.count - 1);
    if (!count) {
      count = kReload;
      want.insert(want.end(), {'G', l.obj ? kSound2 : kSound1});
    }
    bool lands = !(l.speedY & 0x8000) && (uint16_t)(l.y > kGround ? l.y - kGround : kGround - l.y) < kLimit;
    want.insert(want.end(), {'r', count, (uint16_t)(lands && !l.obj ? kWord : 0),
                             (uint16_t)(lands && l.obj ? kWord : 0), (uint16_t)(lands ? 0 : 0x8c8c),
                             (uint16_t)(lands ? 0 : 0x8e8e)});
  }
  EXPECT_EQ(r.log(), want);
}

// The horizontal distance, the close-range check stopped at each condition in turn (the
// callees after a failed one do not run), the random partner restart when it returns, and
// the contact check with its mark in dp $4A.
TEST(ObjectLibraryQueries, DistanceAndCloseRangeChecks) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kA = 4, kB = 8, kGround = 100;
  // The stand-ins' answers, in the tests' buffers.
  constexpr uint16_t cSide = 0x6800, cType = 0x6802, cFind = 0x6804, cRng = 0x6806, cD1 = 0x6808, cD2 = 0x680a;
  r.claim(0x7e0000 | cSide, 12, "the stand-ins' answers");
  r.operand(0x868b78, 0xffff);
  r.operand(0x8686e4, 0xffff), r.operand(0x8686ec, 0xffff), r.operand(0x868700, 0x0011);
  r.operand(0x868cdd, 0x0100), r.operand(0x868ce2, 0x0200);
  r.operand(0x868dd5, 0x4000), r.operand(0x868ddf, 0x4000);
  r.operand(0x868a97, 0x0077), r.operand(0x868abc, 0x0040);
  r.operand(0x868ae7, 0x0009), r.operand(0x868aff, 0x0066), r.operand(0x868b0f, 0x0015);
  r.operand(0x868d40, 0x0031), r.operand(0x868d45, 0x0032);
  r.romWords(0x868b2a, {0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x0109});
  carryFrom(r, 0x81a585, 'r', cSide);  // proc_side_running
  carryFrom(r, 0x81bc5f, 't', cType);  // obj_other_type_test
  carryFrom(r, 0x81a59e, 'f', cFind);  // proc_find_side_id
  r.body(0x80fefb, 'n', "A").op24(0xaf, 0x7e0000 | cRng).op(0x4a).op(gm::RTL);  // rng_chance
  r.body(0x85bf6f, 'c').op24(0xaf, 0x7e0000 | cD1).staDp(0x1e).op24(0xaf, 0x7e0000 | cD2).staDp(0x22).op(gm::RTL);

  const struct {
    uint16_t xA, xB;
  } distances[] = {{100, 100}, {150, 100}, {100, 150}, {0x0010, 0x9000}, {0x9000, 0x0010}};
  // The close-range check: every condition holds in the base state; each case changes one.
  struct Close {
    const char* what;
    uint16_t limit, enabled, match, side, type, flagsB, speedB, xB, facingA, partnerWord, partnerFlags, ownFlags, d1, d2,
        partnerParam, index;
    const char* calls;  // the stand-ins that run, in order
    bool set;
  };
  const Close base = {"all hold", 80, 1, 0, 0, 0, 0, 0, 150, 0, 0, 1, 0, 0, 0, 0, 0, "rt", true};
  std::vector<Close> close(15, base);
  auto with = [&](int k, const char* what, auto change) {
    close[k].what = what;
    change(close[k]);
  };
  with(1, "$3BC2 zero", [](Close& c) { c.enabled = 0, c.calls = "", c.set = false; });
  with(2, "the side's process runs", [](Close& c) { c.side = 1, c.calls = "r", c.set = false; });
  with(3, "the second object's type", [](Close& c) { c.type = 1, c.set = false; });
  with(4, "flag bit 3 of the second object", [](Close& c) { c.flagsB = 0x0008, c.set = false; });
  with(5, "the second object off the ground", [](Close& c) { c.speedB = 2, c.set = false; });
  with(6, "distance at the limit", [](Close& c) { c.limit = 50, c.set = false; });
  with(7, "a limit of 0", [](Close& c) { c.limit = 0, c.set = false; });
  with(8, "not facing the second object", [](Close& c) { c.facingA = 0x4000, c.set = false; });
  with(9, "the partner's word", [](Close& c) { c.partnerWord = 0x0077, c.set = false; });
  with(10, "partner flag clear: the restart returns at the match word",
       [](Close& c) { c.partnerFlags = 0, c.match = 9; });
  with(11, "partner flag clear: the restart's chance fails",
       [](Close& c) { c.partnerFlags = 0, c.index = 3, c.calls = "rtn"; });
  with(12, "own flag: the first camera distance", [](Close& c) { c.ownFlags = 1, c.d1 = 0x40, c.calls = "rtc"; });
  with(13, "own flag: the first camera distance short",
       [](Close& c) { c.ownFlags = 1, c.d1 = 0x3f, c.d2 = 0x80, c.calls = "rtc", c.set = false; });
  with(14, "own flag, second to the left: the second camera distance",
       [](Close& c) { c.ownFlags = 1, c.xB = 50, c.facingA = 0x4000, c.d1 = 0x10, c.d2 = 0x50, c.calls = "rtc"; });
  close.push_back(base);
  close.back().what = "the partner's side bit", close.back().partnerParam = 0x0200, close.back().set = false;
  // The contact check.
  struct Contact {
    const char* what;
    uint16_t find, enabled, partnerFlags, partnerDp78, speedB, flagsB, partnerId, pad1, pad2, partnerParam, dp1e;
    bool set;
    uint16_t mark;
  } contacts[] = {
      {"the side's process found", 1, 1, 1, 0, 0, 0, 0x11, 1, 0, 0x0400, 0, false, 0},
      {"$3BC6 zero", 0, 0, 1, 0, 0, 0, 0x11, 1, 0, 0x0400, 0, false, 0},
      {"partner flag clear, first word", 0, 1, 0, 0x31, 0, 0, 0x11, 0, 0, 0, 0, true, 0},
      {"partner flag clear, second word: marked", 0, 1, 0, 0x32, 0, 0, 0x11, 0, 0, 0, 0, true, 1},
      {"partner flag clear, another word", 0, 1, 0, 0x33, 0, 0, 0x11, 1, 0, 0x0400, 0, false, 0},
      {"second object off the ground", 0, 1, 1, 0, 1, 0, 0x11, 1, 0, 0x0400, 0, false, 0},
      {"flag bit 2 of the second object", 0, 1, 1, 0, 0, 0x0004, 0x11, 1, 0, 0x0400, 0, false, 0},
      {"the partner's side holds nothing", 0, 1, 1, 0, 0, 0, 0x11, 0, 1, 0x0400, 0, false, 0},
      {"held, parameter bit $0400: marked", 0, 1, 1, 0, 0, 0, 0x11, 1, 0, 0x0400, 0, true, 1},
      {"held by player 2's partner, dp $1E bit 1 clear", 0, 1, 1, 0, 0, 0, 0x12, 0, 1, 0xfbff, 0xfffd, true, 0},
      {"held, dp $1E bit 1 set", 0, 1, 1, 0, 0, 0, 0x11, 1, 0, 0, 0x0002, false, 0},
  };
  Asm& a = r.a;
  gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x62, kB), gm_setDp(a, 0x68, ps::kPartner), gm_setDp(a, 0x5a, kParam);
  gm_set(a, kParam, 0);
  for (auto& d : distances) {
    gm_set(a, kX + kA, d.xA), gm_set(a, kX + kB, d.xB);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868b5d), psRegs(a, "AXY"), gm_toLogDp(a, 0x16, gm::Keep::kAFlags);
  }
  // The partner runs the second object: its current object is kB, its second kA.
  partner(a, 0x2a, kB), partner(a, 0x62, kA), partner(a, 0x5a, kPartnerParam), partner(a, 0x7a, kGround);
  gm_set(a, kY + kB, kGround), gm_set(a, kType + kA, 0), gm_set(a, kType + kB, 0), gm_set(a, kX + kA, 100);
  gm_set(a, kMoved + kA, 0), gm_set(a, kMoved + kB, 0), gm_set(a, 0x3876, 0xffff), gm_set(a, 0x3a3c, 0xffff);
  for (const Close& c : close) {
    gm_set(a, 0x3bc2, c.enabled), gm_set(a, 0x3a92, c.match), gm_set(a, 0x3a8a, c.index);
    gm_set(a, cSide, c.side), gm_set(a, cType, c.type), gm_set(a, cRng, 0), gm_set(a, cD1, c.d1), gm_set(a, cD2, c.d2);
    gm_set(a, kFlags + kB, c.flagsB), gm_set(a, kSpeedY + kB, c.speedB), gm_set(a, kX + kB, c.xB);
    gm_set(a, kFacing + kA, c.facingA), partner(a, 0x78, c.partnerWord), partner(a, 0x7c, c.partnerFlags);
    gm_setDp(a, 0x7c, c.ownFlags), gm_set(a, kPartnerParam, c.partnerParam), gm_setDp(a, 0x1e, 0x1e1e);
    gm_toLogTag(a, 's', true);
    a.lda(c.limit).ldx(kJunkX).ldy(kJunkY).jsl(0x868a61);
    psRegs(a, "C"), gm_toLogDp(a, 0x26, gm::Keep::kAFlags);
  }
  for (const Contact& c : contacts) {
    gm_set(a, cFind, c.find), gm_set(a, 0x3bc6, c.enabled), partner(a, 0x7c, c.partnerFlags);
    partner(a, 0x78, c.partnerDp78), gm_set(a, kSpeedY + kB, c.speedB), gm_set(a, kFlags + kB, c.flagsB);
    partner(a, 0x02, c.partnerId), gm_set(a, 0x3662, c.pad1), gm_set(a, 0x3664, c.pad2);
    gm_set(a, kPartnerParam, c.partnerParam), gm_setDp(a, 0x1e, c.dp1e), gm_setDp(a, 0x4a, 0x5555);
    gm_toLogTag(a, 's', true);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868d27);
    psRegs(a, "C"), gm_toLogDp(a, 0x4a, gm::Keep::kAFlags);
  }
  StateRun::finish(a);
  r.go({{0x868a61, 0x868acf}, {0x868ae3, 0x868b2a}, {0x868b5d, 0x868b7e}, {0x868d27, 0x868d83}});

  Log log = r.log();
  size_t at = 0;
  for (auto& d : distances) {
    uint16_t diff = (uint16_t)(d.xA - d.xB);
    uint16_t dist = (diff & 0x8000) ? (uint16_t)(0 - diff) : diff;
    EXPECT_EQ(gm_slice(log, at, 4), (Log{dist, kA, kB, dist})) << d.xA << " " << d.xB;
  }
  for (const Close& c : close) {
    SCOPED_TRACE(c.what);
    Log want = {'s'};
    for (const char* p = c.calls; *p; p++) {
      want.push_back((uint16_t)*p);
      if (*p == 'n') want.push_back((uint16_t)(0x0100 + c.index));
    }
    want.insert(want.end(), {(uint16_t)c.set, c.limit});
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  for (const Contact& c : contacts) {
    SCOPED_TRACE(c.what);
    Log want = {'s'};
    want.insert(want.end(), {'f', (uint16_t)c.set, c.mark});
    EXPECT_EQ(gm_slice(log, at, want.size()), want);
  }
  EXPECT_EQ(at, log.size());
}

// The type-pair spawn: either qualifying type with a paired object (offset XOR the operand)
// of another type starts one process from the table; the blocking type or a type of neither
// starts none.
TEST(ObjectLibraryQueries, TypePairSpawn) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  constexpr uint16_t kType1 = 7, kType2 = 9, kXor = 2, kBlocking = 3, kEntry = 0x0021;
  r.operand(0x868e75, kType1), r.operand(0x868e7a, kType2), r.operand(0x868e80, kXor);
  r.operand(0x868e87, kBlocking), r.operand(0x868e8c, kEntry);
  r.body(0x809ac2, 'T', "A").lda(0x0500).op(0xaa).op(gm::RTL);  // proc_spawn_from_table: TAX
  struct Case {
    const char* what;
    uint16_t obj, type, pairType;
  } cases[] = {
      {"first type, paired object of another type", 4, kType1, 1},
      {"second type, paired object of another type", 4, kType2, kType1},
      {"first type, paired object blocking", 4, kType1, kBlocking},
      {"second type at 6, its pair at 4 blocking", 6, kType2, kBlocking},
      {"neither type", 4, 8, 1},
      {"neither type, the blocking type itself", 4, kBlocking, 1},
  };
  Asm& a = r.a;
  for (const Case& c : cases) {
    gm_setDp(a, 0x2a, c.obj), gm_set(a, kType + c.obj, c.type), gm_set(a, kType + (c.obj ^ kXor), c.pairType);
    gm_toLogTag(a, 's', true);
    a.ldx(kJunkX).ldy(kJunkY).jsl(0x868e6f);
  }
  gm_toLogTag(a, 'e', true);
  StateRun::finish(a);
  r.go({{0x868e6f, 0x868e93}});

  Log want;
  for (const Case& c : cases) {
    want.push_back('s');
    if ((c.type == kType1 || c.type == kType2) && c.pairType != kBlocking) want.insert(want.end(), {'T', kEntry});
  }
  want.push_back('e');
  EXPECT_EQ(r.log(), want);
}

// The run's scheduled writes are the driver's stores: one onto a word the harness keeps
// fails the run as such an operand of the driver would, one onto a game cell does not.
TEST(StateRunWrites, AScheduledWriteOntoTheHarnessWordsFailsTheRun) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  const struct {
    uint16_t adr;
    std::string failure;  // empty: none
  } rows[] = {
      {(uint16_t)(gm::kScratch + 2), "uses $7e7f02 in the harness's words"},
      {gm::kSortCalls, "uses $7e7f0a in the harness's words"},
      {(uint16_t)(kX + 6), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.adr);
    StateRun r;
    r.after(1, row.adr, 0x1234);
    gm_sleep(r.a, 3);
    StateRun::finish(r.a);
    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter catcher(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      r.go({});
    }
    std::string all;
    for (int k = 0; k < results.size(); k++) all += std::string(results.GetTestPartResult(k).message()) + "\n";
    if (row.failure.empty()) {
      EXPECT_EQ(all, "");
    } else {
      EXPECT_NE(all.find(row.failure), std::string::npos) << all;
    }
  }
}
