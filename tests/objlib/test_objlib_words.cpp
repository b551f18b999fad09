// The object and process library's routines that run to their RTL on words of objects,
// processes and the match: flag bits, the small shared routines, heights and distances
// from the camera's reference points, moves through the pending position, the match timer,
// layer bits and type test, the second-object wrappers, side picks and frame stamps, list
// and block fills, the instance stamp, the distance estimate and the sort key. Each against
// a model of the routine, on the translated machine in lockstep with the interpreted one.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/objlib/objlib_run.h"

using namespace ol;

namespace {

// Object arrays (object offset = twice the slot).
constexpr uint16_t kX = 0x3da8, kXFrac = 0x3e60, kY = 0x3f18, kYFrac = 0x3fd0, kSavedX = 0x45f0,
                   kSavedY = 0x4608, kMoved = 0x4620, kFacing = 0x5480, kAnim = 0x53b0, kBoxYA = 0x4980,
                   kType = 0x52c8, kFlags = 0x5538, kStamp = 0x4638, kSortKey = 0x4650;
constexpr uint16_t kFloor = 0x36b4, kCamLow = 0x36ba, kCamHigh = 0x36bc, kCamMargin = 0x36be, kCamX = 0x36aa;
constexpr uint16_t kFrames = 0x1a0c;

}  // namespace

// The fourteen members of the flag family on the current object, the two entries that take
// the object in X, the member applied to the second object, and the fighters' flag words
// written in full.
TEST(ObjectLibraryWords, FlagBitsOfTheCurrentAndTheSecondObject) {
  ObjRun r;
  struct Member {
    const char* name;
    uint32_t entry, operand;
    bool orOp;
    uint16_t mask, start;
  } members[] = {
      {"obj_flags_set_e", 0x85be2c, 0x85be32, true, 0x0011, 0x5a5a},
      {"obj_flags_set_b", 0x85be38, 0x85be3e, true, 0x8022, 0x0000},  // N from the mask
      {"obj_flags_clear_d", 0x85be44, 0x85be4a, false, 0xfffc, 0x5a5b},
      {"obj_flags_set_c", 0x85be50, 0x85be56, true, 0x0044, 0x5a5a},
      {"obj_flags_set_f", 0x85be5c, 0x85be62, true, 0x0088, 0x0000},
      {"obj_flags_clear_b", 0x85be68, 0x85be6e, false, 0xfff3, 0x000c},  // Z
      {"obj_flags_set_h", 0x85be74, 0x85be7a, true, 0x0110, 0x5a5a},
      {"obj_flags_clear_e", 0x85be80, 0x85be86, false, 0xffcf, 0xa5ff},
      {"obj_flags_set_i", 0x85be8c, 0x85be92, true, 0x0220, 0x5a5a},
      {"obj_flags_set_a", 0x85be98, 0x85be9e, true, 0x0440, 0x1a1a},
      {"obj_flags_clear_a", 0x85bea4, 0x85beaa, false, 0xff3f, 0x5aff},
      {"obj_flags_clear_c", 0x85bec5, 0x85becb, false, 0xfcff, 0x5b5a},
      {"obj_flags_set_d", 0x85bed1, 0x85bed7, true, 0x0880, 0x5a5a},
      {"obj_flags_set_g", 0x85bedd, 0x85bee3, true, 0x1100, 0x5a5a},
  };
  for (const Member& m : members) r.operand(m.operand, m.mask);
  r.operand(0x85bd57, 0x0a58), r.operand(0x85bd5d, 0x0120);  // match_init_fighter_flags
  auto apply = [](const Member& m, uint16_t v) { return (uint16_t)(m.orOp ? v | m.mask : v & m.mask); };
  auto nz = [](uint16_t v) { return (uint16_t)((v & 0x8000 ? N : 0) | (v ? 0 : Z)); };

  Asm& a = r.a;
  OlWant want;
  r.enter();
  for (const Member& m : members) {
    std::string w = m.name;
    gm_set(a, kFlags + 4, 0x1111), gm_set(a, kFlags + 6, m.start), gm_set(a, kFlags + 8, 0x2222);
    gm_setDp(a, 0x2a, 6);
    a.ldx(0x0444).jsl(m.entry);
    ol_logP(a, N | Z), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    for (uint16_t o : {4, 6, 8}) gm_toLogAbs(a, kFlags + o, gm::Keep::kA);
    a.jsl(m.entry);  // again: the same word
    gm_toLogAbs(a, kFlags + 6, gm::Keep::kA);
    uint16_t v = apply(m, m.start);
    want.add(w + ": N and Z", nz(v)), want.add(w + ": A", v), want.add(w + ": X", 6);
    want.add(w + ": the flags of objects 4, 6 and 8", {0x1111, v, 0x2222});
    want.add(w + " twice", v);
  }
  // The entries that take the object in X, with dp $2A naming another object.
  const struct { const char* name; uint32_t entry; const Member& base; } xEntries[] = {
      {"obj_flags_set_a_x", 0x85be9a, members[9]}, {"obj_flags_clear_a_x", 0x85bea6, members[10]}};
  for (const auto& e : xEntries) {
    for (uint16_t obj : {0, 8}) {
      std::string w = std::string(e.name) + " on object " + std::to_string(obj);
      gm_set(a, kFlags + obj, 0x5a5a), gm_set(a, kFlags + 6, 0x3333);
      gm_setDp(a, 0x2a, 6);
      a.ldx(obj).jsl(e.entry);
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogAbs(a, kFlags + obj, gm::Keep::kA), gm_toLogAbs(a, kFlags + 6, gm::Keep::kA);
      uint16_t v = apply(e.base, 0x5a5a);
      want.add(w + ": A, X", {v, obj}), want.add(w + ": its flags and those of object 6", {v, 0x3333});
    }
  }
  // obj_flags_set_b on the second object.
  gm_set(a, kFlags + 6, 0x0000), gm_set(a, kFlags + 10, 0x4000);
  gm_setDp(a, 0x2a, 6), gm_setDp(a, 0x62, 10);
  a.jsl(0x85be11);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x2a, gm::Keep::kA), gm_toLogAbs(a, kFlags + 6, gm::Keep::kA), gm_toLogAbs(a, kFlags + 10, gm::Keep::kA);
  want.add("obj_flags_set_b_other: A = dp $2A, X = dp $62, dp $2A", {6, 10, 6});
  want.add("obj_flags_set_b_other: the flags of objects 6 and 10", {0x0000, (uint16_t)(0x4000 | 0x8022)});
  // match_init_fighter_flags: both fighters' words whole.
  for (uint16_t w : {(uint16_t)0x3a58, kFlags, (uint16_t)(kFlags + 2)}) gm_set(a, w, 0xffff);
  gm_set(a, kFlags + 4, 0x7777);
  a.jsl(0x85bd56);
  gm_toLog(a);
  for (uint16_t w : {(uint16_t)0x3a58, kFlags, (uint16_t)(kFlags + 2), (uint16_t)(kFlags + 4)}) gm_toLogAbs(a, w, gm::Keep::kA);
  want.add("match_init_fighter_flags: A", 0x0120);
  want.add("match_init_fighter_flags: $3A58, the flags of objects 0, 2 and 4", {0x0a58, 0x0120, 0x0120, 0x7777});
  r.go({{0x85bd56, 0x85bd66}, {0x85be11, 0x85bee9}});
  ol_expectLog(r.log(), want);
}

// math_equal_either by its flags, obj_set_xy beside the pending position, the partner's
// word $78, the software stack reset from two blocks.
TEST(ObjectLibraryWords, SmallSharedRoutines) {
  ObjRun r;
  r.operand(0x85c02e, 0x00f0);  // proc_stack_reset: the stack offset
  Asm& a = r.a;
  OlWant want;
  r.enter();
  const struct { uint16_t a, x, y; } eq[] = {
      {5, 5, 5}, {5, 5, 9}, {5, 9, 5}, {5, 3, 4}, {5, 9, 7}, {0x8000, 1, 1}, {0x0001, 0x0002, 0x8001},
  };
  for (const auto& c : eq) {
    std::string w = "math_equal_either " + ol_hex(c.a) + " " + ol_hex(c.x) + " " + ol_hex(c.y);
    gm_setDp(a, 0x12, 0xeeee);
    a.lda(c.a).ldx(c.x).ldy(c.y).jsl(0x85c043);
    ol_logP(a, N | Z | C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);
    for (uint8_t d : {0x12, 0x0a, 0x0e}) gm_toLogDp(a, d, gm::Keep::kA);
    uint16_t p;
    if (c.a == c.x) {
      p = Z | C;
    } else {
      uint16_t diff = (uint16_t)(c.a - c.y);
      p = (uint16_t)((diff & 0x8000 ? N : 0) | (diff ? 0 : Z) | (c.a >= c.y ? C : 0));
    }
    want.add(w + ": N, Z and C", p), want.add(w + ": A, X, Y", {c.a, c.x, c.y});
    want.add(w + ": dp $12, $0A, $0E", {c.a, c.x, c.y});
  }
  // obj_set_xy.
  gm_setDp(a, 0x2a, 8);
  for (uint16_t w : {kX, kY, kSavedX, kSavedY, kMoved}) gm_set(a, w + 8, (uint16_t)(w ^ 0x1111));
  gm_set(a, kX + 6, 0x0606), gm_set(a, kY + 10, 0x1010);
  a.ldx(0x0123).ldy(0xfedc).jsl(0x85c050);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);
  for (uint16_t w : {kX, kY, kSavedX, kSavedY, kMoved}) gm_toLogAbs(a, w + 8, gm::Keep::kA);
  gm_toLogAbs(a, kX + 6, gm::Keep::kA), gm_toLogAbs(a, kY + 10, gm::Keep::kA);
  want.add("obj_set_xy: A, X, Y", {0xfedc, 8, 0xfedc});
  want.add("obj_set_xy: x, y, the pending x and y and the moved word",
           {0x0123, 0xfedc, kSavedX ^ 0x1111, kSavedY ^ 0x1111, kMoved ^ 0x1111});
  want.add("obj_set_xy: the neighbours' x and y", {0x0606, 0x1010});
  // proc_partner_word.
  gm_setDp(a, 0x68, 0x0400), gm_set(a, 0x0478, 0x4321), gm_set(a, 0x0178, 0x1111), gm_setDp(a, 0x0e, 0);
  a.jsl(0x85bd66);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
  want.add("proc_partner_word: A, X, dp $0E", {0x4321, 0x0400, 0x4321});
  // proc_stack_reset from two blocks, twice each.
  for (uint16_t d : {kBlock, (uint16_t)0x0300}) {
    a.lda(d).op(0x5b);  // TCD
    for (int k = 0; k < 2; k++) {
      gm_setDp(a, 0x3a, 0x5555);
      a.jsl(0x85c02b);
      gm_toLog(a), gm_toLogDp(a, 0x3a, gm::Keep::kA);
      want.add("proc_stack_reset from " + ol_hex(d) + ": A, dp $3A", {(uint16_t)(d + 0xf0), (uint16_t)(d + 0xf0)});
    }
  }
  r.go({{0x85bd66, 0x85bd6e}, {0x85c02b, 0x85c05b}});
  ol_expectLog(r.log(), want);
}

// proc_new_block_fill over a range, an empty range and a reversed one: at least one word,
// Y the first offset not written.
TEST(ObjectLibraryWords, NewBlockFill) {
  const struct { const char* what; uint16_t first, fill, end; } cases[] = {
      {"four words", 0x40, 0xabcd, 0x48}, {"first at the end", 0x50, 0x1234, 0x50}, {"first above", 0x60, 0, 0x40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjRun r;
    r.operand(0x85c034, c.first), r.operand(0x85c037, c.fill), r.operand(0x85c03e, c.end);
    Asm& a = r.a;
    r.enter();
    constexpr uint16_t kTarget = 0x0500;  // a block of the pool; no process runs
    r.claim(0x7e0000 + kTarget + 0x38, 0x38, "process block $0500: words $38-$6F", gm::Use::kGame);
    for (uint16_t o = 0x38; o < 0x70; o += 2) gm_set(a, kTarget + o, 0xeeee);
    gm_setDp(a, 0x0a, kTarget);
    a.jsl(0x85c033);
    gm_toLogY(a, gm::Keep::kA);
    for (uint16_t o = 0x38; o < 0x70; o += 2) gm_toLogAbs(a, kTarget + o, gm::Keep::kA);
    r.go({{0x85c033, 0x85c043}});
    OlWant want;
    uint16_t y = c.first;
    do y += 2;
    while (y < c.end);
    want.add("Y", y);
    for (uint16_t o = 0x38; o < 0x70; o += 2)
      want.add("offset " + ol_hex(o), (uint16_t)(o >= c.first && o < y ? c.fill : 0xeeee));
    ol_expectLog(r.log(), want);
  }
}

// The height of the first box edge over the floor against the limit, for the current and
// the second object; the distances from the camera's reference points, their minimum, the
// value signed by the nearer point, and the side chosen away from the second object.
TEST(ObjectLibraryWords, HeightsAndCameraDistances) {
  ObjRun r;
  constexpr uint16_t kLimit = 0x0010, kExtra = 0x0100, kNear = 0x0020, kChosen = 0x0c1a;
  r.operand(0x85bff2, kLimit);
  r.operand(0x85bf87, 0xffff), r.operand(0x85bf92, kExtra), r.operand(0x85bf9e, 0xffff);  // L and R
  r.operand(0x85bdf7, 0xffff);                                                          // the negation
  r.operand(0x85c017, kNear), r.operand(0x85c01a, kChosen);                              // cam_choose_side
  constexpr uint16_t kA = 4, kB = 8;
  Asm& a = r.a;
  OlWant want;
  r.enter();
  gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x62, kB);
  // Heights: the floor at 200; y + the box offset is the edge.
  gm_set(a, kFloor, 200);
  const struct { const char* what; uint16_t y, box; } heights[] = {
      {"on the floor", 190, 10}, {"one below", 191, 10}, {"just under the limit", 170, 15},
      {"at the limit", 170, 14}, {"far above", 0x0010, 0x0000}, {"negative offset", 230, 0xffd0},
  };
  for (const auto& h : heights) {
    for (bool other : {false, true}) {
      uint16_t o = other ? kB : kA;
      std::string w = std::string(h.what) + (other ? ", second object" : ", current object");
      gm_set(a, kY + o, h.y), gm_set(a, kBoxYA + o, h.box);
      gm_set(a, kY + (other ? kA : kB), 0x7777);
      uint16_t edge = (uint16_t)(h.y + h.box), height = (uint16_t)(200 - edge);
      a.jsl(other ? 0x85bd6e : 0x85bd74);  // obj_height_over_floor(_other)
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
      want.add(w + ": height A, X, dp $0A (the edge), dp $0E", {height, o, edge, height});
      gm_setDp(a, 0x0a, 0x5555);           // the edge is computed again
      a.jsl(other ? 0x85bfe7 : 0x85bfed);  // obj_height_below_limit(_other)
      ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
      want.add(w + ": below the limit", height < kLimit ? C : 0);
      want.add(w + ": A, X, dp $0A, dp $0E", {height, o, edge, height});
    }
  }
  // The reference points: L = $36BA + $36BE, R = $36BC + kExtra - $36BE.
  const struct { const char* what; uint16_t low, high, margin, x, otherX; } cams[] = {
      {"at L", 100, 400, 20, 120, 300},         {"between, nearer L", 100, 400, 20, 200, 100},
      {"between, nearer R", 100, 400, 20, 400, 500}, {"equidistant", 100, 400, 20, 300, 300},
      {"left of L", 100, 400, 20, 50, 50},     {"right of R", 100, 400, 20, 700, 0},
      {"near R, second object left", 0, 0x0100, 0, 0x01f0, 0x0100},
      {"the far wrap", 0, 0x7f00, 0, 0x8000, 0x8001},
  };
  for (const auto& c : cams) {
    std::string w = c.what;
    gm_set(a, kCamLow, c.low), gm_set(a, kCamHigh, c.high), gm_set(a, kCamMargin, c.margin);
    gm_set(a, kX + kA, c.x), gm_set(a, kX + kB, c.otherX);
    gm_set(a, kMoved + kA, 0), gm_set(a, kMoved + kB, 0);
    uint16_t L = (uint16_t)(c.low + c.margin), R = (uint16_t)(c.high + kExtra - c.margin);
    auto dist = [](uint16_t p, uint16_t x) {
      uint16_t d = (uint16_t)(p - x);
      return d & 0x8000 ? ol_neg(d) : d;
    };
    uint16_t dl = dist(L, c.x), dr = dist(R, c.x);
    a.jsl(0x85bf6f);  // cam_distance_from_center
    gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);
    for (uint8_t d : {0x16, 0x1e, 0x22}) gm_toLogDp(a, d, gm::Keep::kA);
    want.add(w + ": X, Y, dp $16, $1E, $22", {dl, dr, c.x, dl, dr});
    a.jsl(0x85bf60);  // cam_distance_min
    gm_toLog(a), gm_toLogDp(a, 0x1e, gm::Keep::kA), gm_toLogDp(a, 0x22, gm::Keep::kA);
    uint16_t mn = dl < dr ? dl : dr;
    want.add(w + ": the minimum in A and dp $1E, dp $22", {mn, mn, dr});
    a.lda(0x0123).jsl(0x85bdea);  // cam_signed_by_side
    gm_toLog(a), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x1e, gm::Keep::kA), gm_toLogDp(a, 0x22, gm::Keep::kA);
    uint16_t sv = dr >= dl ? 0x0123 : ol_neg(0x0123);
    want.add(w + ": the signed value in A and dp $0A, dp $1E, dp $22", {sv, sv, dl, dr});
    gm_set(a, kSavedX + kA, 0x5555), gm_set(a, kSavedX + kB, 0x5555);
    a.jsl(0x85c008);  // cam_choose_side
    ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
    gm_toLogAbs(a, kSavedX + kA, gm::Keep::kA), gm_toLogAbs(a, kSavedX + kB, gm::Keep::kA);
    bool right = !((uint16_t)(c.otherX - c.x) & 0x8000);
    uint16_t chosen = right ? dl : dr;
    want.add(w + ": near the side away from the second object", chosen < kNear ? C : 0);
    want.add(w + ": A, X, Y, dp $0A", {kChosen, kA, kB, kChosen});
    want.add(w + ": the pending x of both, refreshed", {c.x, c.otherX});
  }
  r.go({{0x85bd6e, 0x85bd81}, {0x85bdea, 0x85be01}, {0x85bf60, 0x85bffa}, {0x85c008, 0x85c024}});
  ol_expectLog(r.log(), want);
}

// The entries of the move family not covered by the side tests: a move of the object in A,
// y set to the ground level, x from the camera, and the copy of a pending position from the
// object in X.
TEST(ObjectLibraryWords, MoveByObjectGroundCameraAndCopyFromX) {
  ObjRun r;
  r.operand(0x85c234, 0x4000), r.operand(0x85c23b, 0xffff);  // obj_move_by: facing mask, negation
  r.operand(0x85c32c, 0x0003), r.operand(0x85c338, 0x4000), r.operand(0x85c340, 0x4000), r.operand(0x85c349, 0x0100);
  constexpr uint16_t kA = 2, kB = 12, kC = 16;
  struct Obj {
    uint16_t x, y, savedX, savedY, moved, facing, anim;
  };
  const struct {
    const char* what;
    Obj a, b;
    uint16_t dx, dy, ground, camX, rel;
  } cases[] = {
      {"B idle, facing larger x", {10, 20, 0, 0, 0, 0x0000, 0x0300}, {100, 200, 7, 7, 0, 0x0000, 0x0500}, 5, 0xfffd,
       180, 0x0400, 0x0010},
      {"B pending, facing smaller x", {10, 20, 30, 40, 2, 0x4000, 0x0300}, {100, 200, 150, 250, 1, 0x4001, 0x0500},
       5, 3, 0x0000, 0xfff0, 0x0020},
      {"both pending, same facing", {10, 20, 30, 40, 1, 0x0001, 0x0000}, {100, 200, 150, 250, 4, 0x8001, 0x0001},
       0xfff0, 0, 50, 0x0100, 0xff00},
  };
  Asm& a = r.a;
  OlWant want;
  r.enter();
  auto setObj = [&](uint16_t o, const Obj& v, uint16_t frac) {
    gm_set(a, kX + o, v.x), gm_set(a, kY + o, v.y), gm_set(a, kSavedX + o, v.savedX);
    gm_set(a, kSavedY + o, v.savedY), gm_set(a, kMoved + o, v.moved), gm_set(a, kFacing + o, v.facing);
    gm_set(a, kAnim + o, v.anim), gm_set(a, kXFrac + o, frac), gm_set(a, kYFrac + o, frac + 1);
  };
  for (const auto& c : cases) {
    std::string w = c.what;
    Obj A = c.a, B = c.b;
    setObj(kA, A, 0x1110), setObj(kB, B, 0x2220), setObj(kC, {1, 2, 3, 4, 0, 0x4000, 0x0700}, 0x3330);
    gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x7a, c.ground), gm_set(a, kCamX, c.camX);
    // obj_move_by_a on B while A is current.
    a.lda(kB).ldx(c.dx).ldy(c.dy).jsl(0x85c223);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
    for (uint16_t f : {kX, kY, kSavedX, kSavedY, kMoved}) gm_toLogAbs(a, f + kB, gm::Keep::kA);
    gm_toLogAbs(a, kSavedX + kA, gm::Keep::kA), gm_toLogAbs(a, kMoved + kA, gm::Keep::kA);
    uint16_t dx = (B.facing & 0x4000) ? ol_neg(c.dx) : c.dx;
    if (!B.moved) B.savedX = B.x, B.savedY = B.y;
    B.savedX += dx, B.savedY += c.dy, B.moved++;
    want.add(w + ": obj_move_by_a: A, X, dp $0A, dp $0E", {B.savedY, kB, dx, c.dy});
    want.add(w + ": obj_move_by_a: B's x, y, pending pair and count", {B.x, B.y, B.savedX, B.savedY, B.moved});
    want.add(w + ": obj_move_by_a: A's pending x and count", {A.savedX, A.moved});
    // obj_set_y_ground on A.
    a.jsl(0x85c34f);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    for (uint16_t f : {kY, kSavedY, kMoved, kSavedX}) gm_toLogAbs(a, f + kA, gm::Keep::kA);
    A.y = A.savedY = c.ground;
    want.add(w + ": obj_set_y_ground: A, X", {c.ground, kA});
    want.add(w + ": obj_set_y_ground: y, pending y, count, pending x", {A.y, A.savedY, A.moved, A.savedX});
    // obj_set_x_from_cam on A.
    a.lda(c.rel).jsl(0x85c205);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogAbs(a, kX + kA, gm::Keep::kA), gm_toLogAbs(a, kSavedX + kA, gm::Keep::kA);
    A.x = (uint16_t)(c.rel + c.camX);
    want.add(w + ": obj_set_x_from_cam: A, X, x, pending x", {A.x, kA, A.x, A.savedX});
    // obj_copy_position_x_to: B's pending position to C, dp $2A = A throughout.
    a.lda(kC).ldx(kB).jsl(0x85c2f2);
    gm_toLog(a), gm_toLogDp(a, 0x2a, gm::Keep::kA);
    for (uint16_t f : {kSavedX, kSavedY, kXFrac, kYFrac, kMoved, kFacing, kX}) gm_toLogAbs(a, f + kC, gm::Keep::kA);
    gm_toLogAbs(a, kAnim + kB, gm::Keep::kA), gm_toLogAbs(a, kAnim + kC, gm::Keep::kA), gm_toLogAbs(a, kFacing + kB, gm::Keep::kA);
    uint16_t facingC = 0x4000, animB = B.anim;
    if ((B.facing ^ facingC) & 0x4000) facingC ^= 0x4000, animB ^= 0x0100;
    want.add(w + ": obj_copy_position_x_to: A, dp $2A", {kA, kA});
    want.add(w + ": obj_copy_position_x_to: C's pending pair, fractions, count, facing, x",
             {B.savedX, B.savedY, 0x2220, 0x2221, 3, facingC, 1});
    want.add(w + ": obj_copy_position_x_to: the animation words of B and C, B's facing", {animB, 0x0700, B.facing});
  }
  r.go({{0x85c205, 0x85c20f}, {0x85c223, 0x85c267}, {0x85c2f2, 0x85c35a}});
  ol_expectLog(r.log(), want);
}

// The match timer's two values, the layer bits set and cleared with $3BBE, and the type test
// against its two types.
TEST(ObjectLibraryWords, TimerLayerBitsAndTypeTest) {
  ObjRun r;
  r.operand(0x85c52f, 0x0a0a), r.operand(0x85c534, 0x0b0b);  // match_set_timer_a, _b
  r.operand(0x85c196, 0x3bbe), r.operand(0x85c19f, 0x0014), r.operand(0x85c1ac, 0xffeb);  // layer bits
  r.operand(0x85c3c4, 0x0007), r.operand(0x85c3c9, 0x0011);                            // the two types
  Asm& a = r.a;
  OlWant want;
  r.enter();
  for (auto [entry, v] : {std::pair{0x85c52eu, (uint16_t)0x0a0a}, std::pair{0x85c533u, (uint16_t)0x0b0b}}) {
    gm_set(a, 0x3a62, 0xffff), gm_set(a, 0x3a60, 0x6060), gm_set(a, 0x3a64, 0x6464);
    a.jsl(entry);
    gm_toLog(a);
    for (uint16_t w : {0x3a60, 0x3a62, 0x3a64}) gm_toLogAbs(a, w, gm::Keep::kA);
    want.add("match_set_timer " + ol_hex(v) + ": A, $3A60, $3A62, $3A64", {v, 0x6060, v, 0x6464});
  }
  for (uint16_t before : {0x0000, 0x8003, 0xffff}) {
    std::string w = "the layer word " + ol_hex(before);
    gm_set(a, 0x1a26, before), gm_set(a, 0x3bbe, 0x5555), gm_set(a, 0x1a24, 0x2424), gm_set(a, 0x3bbc, 0xbcbc);
    a.jsl(0x85c195);
    gm_toLog(a), gm_toLogAbs(a, 0x1a26, gm::Keep::kA), gm_toLogAbs(a, 0x3bbe, gm::Keep::kA);
    a.jsl(0x85c1a5);
    gm_toLog(a);
    for (uint16_t x : {0x1a26, 0x3bbe, 0x1a24, 0x3bbc}) gm_toLogAbs(a, x, gm::Keep::kA);
    uint16_t set = (uint16_t)(before | 0x0014), cleared = (uint16_t)(set & 0xffeb);
    want.add(w + ": set: A, $1A26, $3BBE", {set, set, 0x3bbe});
    want.add(w + ": cleared: A, $1A26, $3BBE, $1A24, $3BBC", {cleared, cleared, 0, 0x2424, 0xbcbc});
  }
  gm_setDp(a, 0x2a, 6);
  for (uint16_t t : {0x0007, 0x0011, 0x0000, 0x0008, 0x8007}) {
    gm_set(a, kType + 6, t), gm_set(a, kType + 4, 0x0007), gm_set(a, kType + 8, 0x0011);
    a.jsl(0x85c3ba);
    ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    want.add("obj_type_is_either " + ol_hex(t) + ": carry, A, X", {(uint16_t)(t == 7 || t == 0x11 ? C : 0), t, 6});
  }
  r.go({{0x85c195, 0x85c1b2}, {0x85c3ba, 0x85c3be}, {0x85c3c0, 0x85c3d1}, {0x85c52e, 0x85c53a}});
  ol_expectLog(r.log(), want);
}

// The wrappers that run the position, move, ground and script services on the second object
// (dp $62) and restore dp $2A; the partner's ground level through dp $68.
TEST(ObjectLibraryWords, SecondObjectWrappers) {
  ObjRun r;
  r.operand(0x85c234, 0x4000), r.operand(0x85c23b, 0xffff);  // obj_move_by
  r.operand(0x85c32c, 0x0001), r.operand(0x85c338, 0x4000), r.operand(0x85c340, 0x4000), r.operand(0x85c349, 0x0080);
  r.operand(0x85c94a, 0x0007);  // obj_move_other_by_dx: dy
  // obj_flip_facing logs the object it works on; script_select_alt_x logs X and A and sets
  // the script pointer to $99:(A + $1000).
  r.atLabel(0x888d49, "flip").ldaDp(0x2a), gm_toLog(r.s), r.s.op(0x6b);
  r.atLabel(0x8895a2, "select").op(0x48).op(0x8a), gm_toLog(r.s), r.s.op(0x68), gm_toLog(r.s);  // PHA TXA .. PLA
  r.s.op(0x18).op16(0x69, 0x1000).staDp(0x2e).lda(0x0099).staDp(0x30).op(0x6b);        // CLC ADC
  struct Obj {
    uint16_t x, y, sx, sy, moved, facing, anim, fx, fy;
  };
  constexpr uint16_t kA = 2, kB = 12, kPartner = 0x0400;
  const struct {
    const char* what;
    Obj a, b;
    uint16_t ground;
  } cases[] = {
      {"both idle, facing apart", {10, 20, 0, 0, 0, 0x0000, 0x0300, 0x1110, 0x1111},
       {100, 200, 7, 7, 0, 0x4000, 0x0500, 0x2220, 0x2221}, 150},
      {"both pending, same facing", {10, 20, 30, 40, 2, 0x4000, 0x0300, 0x1110, 0x1111},
       {100, 200, 110, 210, 1, 0x4001, 0x0500, 0x2220, 0x2221}, 250},
  };
  Asm& a = r.a;
  OlWant want;
  r.enter();
  for (const auto& c : cases) {
    Obj A = c.a, B = c.b;
    auto setObj = [&](uint16_t o, const Obj& v) {
      gm_set(a, kX + o, v.x), gm_set(a, kY + o, v.y), gm_set(a, kSavedX + o, v.sx), gm_set(a, kSavedY + o, v.sy);
      gm_set(a, kMoved + o, v.moved), gm_set(a, kFacing + o, v.facing), gm_set(a, kAnim + o, v.anim);
      gm_set(a, kXFrac + o, v.fx), gm_set(a, kYFrac + o, v.fy);
    };
    setObj(kA, A), setObj(kB, B);
    gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x62, kB), gm_setDp(a, 0x68, kPartner), gm_set(a, kPartner + 0x7a, c.ground);
    gm_setDp(a, 0x7a, 0x0777);
    // Both objects after each step, with dp $2A and dp $62.
    auto snap = [&](const std::string& step) {
      gm_toLogDp(a, 0x2a, gm::Keep::kA), gm_toLogDp(a, 0x62, gm::Keep::kA);
      for (uint16_t o : {kA, kB})
        for (uint16_t f : {kX, kY, kSavedX, kSavedY, kMoved, kFacing, kAnim, kXFrac, kYFrac}) gm_toLogAbs(a, f + o, gm::Keep::kA);
      std::string w = std::string(c.what) + ", " + step;
      want.add(w + ": dp $2A, dp $62", {kA, kB});
      for (const Obj* o : {&A, &B})
        want.add(w + (o == &A ? ": the current object" : ": the second object"),
                 {o->x, o->y, o->sx, o->sy, o->moved, o->facing, o->anim, o->fx, o->fy});
    };
    auto refresh = [](Obj& o) {
      if (!o.moved) o.sx = o.x, o.sy = o.y;
    };
    auto copy = [&](Obj& from, Obj& to) {
      refresh(from);
      to.sx = from.sx, to.sy = from.sy, to.fx = from.fx, to.fy = from.fy, to.moved = 1;
      if ((from.facing ^ to.facing) & 0x4000) to.facing ^= 0x4000, from.anim ^= 0x0080;
    };
    auto move = [&](Obj& o, uint16_t dx, uint16_t dy) {
      if (o.facing & 0x4000) dx = ol_neg(dx);
      refresh(o);
      o.sx += dx, o.sy += dy, o.moved++;
      return dx;
    };
    std::string w = c.what;
    a.jsl(0x85c86a);  // obj_copy_position_to_other
    copy(A, B), snap("obj_copy_position_to_other");
    B.facing ^= 0x4001, B.sx += 3;  // the second object differs again
    gm_set(a, kFacing + kB, B.facing), gm_set(a, kSavedX + kB, B.sx);
    a.jsl(0x85c86f);  // obj_copy_position_from_other
    gm_toLog(a);
    want.add(w + ": obj_copy_position_from_other: A", kA);
    copy(B, A), snap("obj_copy_position_from_other");
    B.facing ^= 0x4000, B.sy += 5;  // the second object differs again
    gm_set(a, kFacing + kB, B.facing), gm_set(a, kSavedY + kB, B.sy);
    a.jsl(0x85c857);  // obj_flip_other: the stand-in logs dp $2A
    want.add(w + ": obj_flip_facing on", kB);
    copy(A, B), snap("obj_flip_other");
    a.ldx(0x0009).ldy(0xfffe).jsl(0x85c94c);  // obj_move_other_by
    gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
    want.add(w + ": obj_move_other_by: dp $0A, dp $0E", {move(B, 0x0009, 0xfffe), 0xfffe});
    snap("obj_move_other_by");
    a.ldx(0x0004).ldy(0x5555).jsl(0x85c949);  // obj_move_other_by_dx
    want.add(w + ": obj_move_other_by_dx: dp $0A, dp $0E", {move(B, 0x0004, 0x0007), 0x0007});
    gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
    snap("obj_move_other_by_dx");
    gm_setDp(a, 0x0a, 0x0011), gm_setDp(a, 0x0c, 0x0022);
    a.ldx(0x5555).ldy(0x5555).jsl(0x85c95f);  // obj_move_other_by_dp
    move(B, 0x0011, 0x0022), snap("obj_move_other_by_dp");
    a.jsl(0x85c965);  // obj_other_height_above_ground
    ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
    uint16_t h = (uint16_t)(c.ground - B.y);
    want.add(w + ": obj_other_height_above_ground: no borrow", c.ground >= B.y ? C : 0);
    want.add(w + ": obj_other_height_above_ground: A, X, dp $0A", {h, kB, h});
    a.jsl(0x85c983);  // obj_other_set_y_ground
    gm_toLogX(a, gm::Keep::kA);
    want.add(w + ": obj_other_set_y_ground: X", kB);
    B.y = B.sy = c.ground, snap("obj_other_set_y_ground");
    // The script selections: the stand-in logs X and A.
    gm_setDp(a, 0x2e, 0x2e2e), gm_setDp(a, 0x30, 0x0030);
    a.lda(0x0005).jsl(0x85c9d4);  // script_select_alt_other
    want.add(w + ": script_select_alt_other: X, A", {kB, 0x0005});
    gm_setDp(a, 0x36, 0x3636), gm_setDp(a, 0x38, 0x3838), gm_setDp(a, 0x32, 0x3232);
    gm_setDp(a, 0x2e, 0x2e2e), gm_setDp(a, 0x30, 0x0030);
    a.ldx(0x4444).lda(0x0006).jsl(0x85c991);  // script_select_other_save
    want.add(w + ": script_select_other_save: X, A", {kB, 0x0006});
    for (uint8_t d : {0x36, 0x38, 0x32, 0x2e, 0x30}) gm_toLogDp(a, d, gm::Keep::kA);
    want.add(w + ": script_select_other_save: dp $36, $38, $32, $2E, $30", {0x1006, 0x0099, kB, 0x2e2e, 0x0030});
  }
  r.go({{0x85c857, 0x85c881}, {0x85c949, 0x85c95b}, {0x85c95f, 0x85c973}, {0x85c983, 0x85c9b2}, {0x85c9d4, 0x85c9da}});
  ol_expectLog(r.log(), want);
}

// The value picked by the side of dp $2A, frame stamps into a per-side pair and the frames
// since (no stamp: the default; the counter wrapped past the stamp), and the game state
// kept once it holds the protected value.
TEST(ObjectLibraryWords, SidePicksFrameStampsAndStateGuard) {
  ObjRun r;
  constexpr uint16_t kDefault = 0x7fff, kProtected = 0x0009, kPair = 0x6800;  // the pair in the tests' buffers
  r.operand(0x85c839, kDefault), r.operand(0x85c673, kProtected);
  Asm& a = r.a;
  OlWant want;
  r.enter();
  for (uint16_t obj : {0, 2, 0x16}) {
    gm_setDp(a, 0x2a, obj);
    a.lda(0x1111).ldx(0x2222).jsl(0x85c80f);  // obj_pick_by_side
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
    uint16_t v = obj ? 0x2222 : 0x1111;
    want.add("obj_pick_by_side for object " + ol_hex(obj) + ": A, X, dp $0A, dp $0E", {v, obj, v, 0x2222});
  }
  // Stamps: the counter, then the frames since at a later counter.
  const struct { const char* what; uint16_t obj, stampAt, now; } stamps[] = {
      {"side 0", 0, 0x0400, 0x0456}, {"side 2", 2, 0x0400, 0x0401}, {"the same frame", 0x0a, 0x1234, 0x1234},
      {"the counter wrapped", 0, 0xfff0, 0x0010}, {"stamped at counter 0", 2, 0x0000, 0x0040},
  };
  for (const auto& c : stamps) {
    std::string w = c.what;
    gm_set(a, kPair, 0x5555), gm_set(a, kPair + 2, 0x6666), gm_set(a, kPair + 4, 0x7777);
    gm_setDp(a, 0x2a, c.obj), gm_set(a, kFrames, c.stampAt);
    a.lda(kPair).jsl(0x85c83e);  // match_stamp_frame
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
    for (uint16_t w2 : {kPair, (uint16_t)(kPair + 2), (uint16_t)(kPair + 4)}) gm_toLogAbs(a, w2, gm::Keep::kA);
    uint16_t at = c.obj ? kPair + 2 : kPair;
    want.add(w + ": match_stamp_frame: A, X, dp $0A", {c.stampAt, c.obj, at});
    want.add(w + ": the pair and the word after it",
             {c.obj ? (uint16_t)0x5555 : c.stampAt, c.obj ? c.stampAt : (uint16_t)0x6666, 0x7777});
    gm_set(a, kFrames, c.now);
    a.lda(kPair).jsl(0x85c81f);  // match_frames_since
    if (c.stampAt) ol_logP(a, C);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
    uint16_t since = c.stampAt ? (uint16_t)(c.now - c.stampAt) : kDefault;
    if (c.stampAt) want.add(w + ": match_frames_since: the carry", c.now >= c.stampAt ? C : 0);
    want.add(w + ": match_frames_since: A, X, dp $0A, dp $0E", {since, c.obj, c.stampAt, since});
  }
  // The guarded state.
  const struct { uint16_t state, to; } states[] = {{3, 5}, {kProtected, 5}, {5, kProtected}, {0, 0x8009}};
  for (const auto& c : states) {
    gm_set(a, 0x36c0, c.state);
    a.lda(c.to).jsl(0x85c66f);  // match_set_state
    gm_toLogX(a, gm::Keep::kA), gm_toLogAbs(a, 0x36c0, gm::Keep::kA);
    want.add("match_set_state " + ol_hex(c.state) + " to " + ol_hex(c.to) + ": X, the state",
             {c.state, c.state == kProtected ? c.state : c.to});
  }
  r.go({{0x85c66f, 0x85c67b}, {0x85c80f, 0x85c84e}});
  ol_expectLog(r.log(), want);
}

// The block fill in another bank and the walks of a zero-ended list of word addresses read
// from bank $7F: ones, zeros, and zeros into pairs a fixed distance apart; an empty list.
TEST(ObjectLibraryWords, ListedWordAndBlockFills) {
  ObjRun r;
  constexpr uint16_t kFill = 0x0010, kApart = 0x0040;
  r.operand(0x85c6c0, kFill), r.operand(0x85c7f8, kApart);
  Asm& a = r.a;
  OlWant want;
  r.enter();
  auto logLong = [&](uint32_t adr) { a.op(0x48).op24(0xaf, adr), gm_toLog(a), a.op(0x68); };  // PHA LDA long PLA
  // flow_fill_block: three words, then one, into two blocks of a buffer of bank $7F.
  constexpr uint32_t kBlock3 = 0x7f2100, kBlock1 = kBlock3 + 0x40;
  r.claim(kBlock3, 0x60, "vid_tile_buffers", gm::Use::kGame);
  for (uint16_t o = 0; o < 0x20; o += 2) gm_setLong(a, kBlock3 + o, 0xeeee), gm_setLong(a, kBlock1 + o, 0xeeee);
  gm_setDp(a, 0x0c, 0x007f);
  a.lda((uint16_t)kBlock3).ldx(3).jsl(0x85c6bd);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  want.add("flow_fill_block of 3: A, X", {kFill, 0});
  gm_setDp(a, 0x0c, 0x007f);
  a.lda((uint16_t)kBlock1).ldx(1).jsl(0x85c6bd);
  for (uint16_t o = 0; o < 0x20; o += 2) logLong(kBlock3 + o);
  for (uint16_t o = 0; o < 0x20; o += 2) logLong(kBlock1 + o);
  for (uint16_t o = 0; o < 0x20; o += 2)
    want.add("the block of 3, offset " + ol_hex(o), (uint16_t)(o >= kFill && o < kFill + 6 ? kFill : 0xeeee));
  for (uint16_t o = 0; o < 0x20; o += 2)
    want.add("the block of 1, offset " + ol_hex(o), (uint16_t)(o == kFill ? kFill : 0xeeee));
  // The lists in bank $7F name words of bank $7E in the tests' buffers: nine around the word
  // list's entries (its entry after the zero never reached), 38 around the pairs.
  constexpr uint16_t kWords = 0x6800, kWordsEnd = kWords + 0x12, kPairs = 0x6820, kPairsEnd = kPairs + 0x4c;
  const uint16_t list[] = {kWords + 0x0a, kWords + 0x0e, kWords + 0x06, 0, kWords + 0x02};
  const uint16_t pairs[] = {kPairs + 0x02, kPairs + 0x06, 0};
  for (size_t k = 0; k < std::size(list); k++) gm_setLong(a, 0x7f3000 + 2 * k, list[k]);
  for (size_t k = 0; k < std::size(pairs); k++) gm_setLong(a, 0x7f3100 + 2 * k, pairs[k]);
  gm_setLong(a, 0x7f3200, 0);
  auto words = [&](uint16_t v) {
    for (uint16_t o = kWords; o < kWordsEnd; o += 2) gm_set(a, o, v);
  };
  auto logWords = [&]() {
    for (uint16_t o = kWords; o < kWordsEnd; o += 2) gm_toLogAbs(a, o, gm::Keep::kA);
  };
  auto listed = [&](uint16_t o) { return o == list[0] || o == list[1] || o == list[2]; };
  for (auto [entry, v, fill] : {std::tuple{0x85c7d2u, (uint16_t)1, (uint16_t)0xaaaa},
                                std::tuple{0x85c7d8u, (uint16_t)0, (uint16_t)0xbbbb}}) {
    std::string w = entry == 0x85c7d2u ? "flow_set_listed_words" : "flow_clear_listed_words";
    words(fill), gm_setDp(a, 0x0a, 0x5555);
    a.lda(0x3000).ldx(0x007f).jsl(entry);
    gm_toLogDp(a, 0x0a, gm::Keep::kA), logWords();
    want.add(w + ": dp $0A", v);
    for (uint16_t o = kWords; o < kWordsEnd; o += 2) want.add(w + ": " + ol_hex(o), listed(o) ? v : fill);
  }
  // The empty list writes nothing.
  words(0xcccc);
  a.lda(0x3200).ldx(0x007f).jsl(0x85c7d2);
  gm_toLog(a), logWords();
  want.add("the empty list: A", 0);
  for (uint16_t o = kWords; o < kWordsEnd; o += 2) want.add("the empty list: " + ol_hex(o), 0xcccc);
  // flow_clear_listed_pairs.
  for (uint16_t o = kPairs; o < kPairsEnd; o += 2) gm_set(a, o, 0xdddd);
  gm_setDp(a, 0x10, 0x0000);  // the list's bank from X, not from an earlier walk
  a.lda(0x3100).ldx(0x007f).jsl(0x85c7f1);
  gm_toLogY(a, gm::Keep::kA);
  for (uint16_t o = kPairs; o < kPairsEnd; o += 2) gm_toLogAbs(a, o, gm::Keep::kA);
  want.add("flow_clear_listed_pairs: Y", kApart);
  for (uint16_t o = kPairs; o < kPairsEnd; o += 2) {
    bool hit = o == pairs[0] || o == pairs[1] || o == pairs[0] + kApart || o == pairs[1] + kApart;
    want.add("flow_clear_listed_pairs: " + ol_hex(o), (uint16_t)(hit ? 0 : 0xdddd));
  }
  r.go({{0x85c6bd, 0x85c6cb}, {0x85c7d2, 0x85c80f}});
  ol_expectLog(r.log(), want);
}

// The instance stamp against the process's copy, the distance estimate by its cases, the
// fixed sort key, and the palette request chosen by the fighter test after the flag bits.
TEST(ObjectLibraryWords, InstanceStampDistanceSortKeyAndPalettePick) {
  ObjRun r;
  r.operand(0x85ca26, 0xffff), r.operand(0x85ca2f, 0xffff);  // the negations
  r.operand(0x85ca5b, 0x0042);                              // obj_set_priority
  r.operand(0x85d1bf, 0x0300), r.operand(0x85d1ca, 0x0012), r.operand(0x85d1d2, 0x0021);
  // match_same_fighter_test: logs dp $7C, the carry from bit 0 of kSame; obj_flag_mark logs A.
  constexpr uint16_t kSame = 0x6800;
  r.claim(0x7e0000 + kSame, 2, "the fighter test's answer");
  r.atLabel(0x8898be, "same_fighter").ldaDp(0x7c), gm_toLog(r.s), r.s.ldaAbs(kSame).op(0x4a).op(0x6b);  // LSR A
  r.atLabel(0x889836, "flag_mark"), gm_toLog(r.s), r.s.op(0x6b);
  Asm& a = r.a;
  OlWant want;
  r.enter();
  // Stamps.
  gm_set(a, kStamp + 6, 0x1234), gm_set(a, kStamp + 8, 0x4321);
  const struct { const char* what; uint32_t entry; uint16_t obj, x, b0; } stamps[] = {
      {"obj_stamp_matches_self, same", 0x85c9ea, 6, 0x0008, 0x1234},
      {"obj_stamp_matches_self, changed", 0x85c9ea, 6, 0x0008, 0x1235},
      {"obj_stamp_matches, same", 0x85c9ec, 6, 0x0008, 0x4321},
      {"obj_stamp_matches, changed", 0x85c9ec, 6, 0x0008, 0x1234},
  };
  for (const auto& c : stamps) {
    gm_setDp(a, 0x2a, c.obj), gm_setDp(a, 0xb0, c.b0);
    a.ldx(c.x).jsl(c.entry);
    ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    uint16_t o = c.entry == 0x85c9ea ? c.obj : c.x;
    uint16_t stamp = o == 6 ? 0x1234 : 0x4321;
    want.add(std::string(c.what) + ": carry, A, X", {(uint16_t)(stamp == c.b0 ? C : 0), stamp, o});
  }
  // math_distance_approx.
  const struct { uint16_t x, y; } dists[] = {{0, 0}, {3, 0xffff}, {0xfffc, 6}, {5, 5}, {0xfffb, 5},
                                              {10, 3}, {2, 9}, {0x8000, 1}, {1, 0x8000}};
  for (const auto& c : dists) {
    std::string w = "math_distance_approx " + ol_hex(c.x) + " " + ol_hex(c.y);
    a.ldx(c.x).ldy(c.y).jsl(0x85ca22);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA), gm_toLogDp(a, 0x42, gm::Keep::kA), gm_toLogDp(a, 0x26, gm::Keep::kA);
    auto abs16 = [](uint16_t v) { return v & 0x8000 ? ol_neg(v) : v; };
    uint16_t ax = abs16(c.x), ay = abs16(c.y), big = ay, small = ax, rx = c.x, ry = c.y;
    if (ax >= ay) big = ax, small = ay, rx = ay, ry = ax;
    small >>= 1;
    uint16_t d = (uint16_t)(big + small);
    want.add(w + ": A, X, Y, dp $42, dp $26", {d, rx, ry, d, small});
  }
  // obj_set_priority.
  gm_setDp(a, 0x2a, 6);
  for (uint16_t o : {4, 6, 8}) gm_set(a, kSortKey + o, 0x7000 + o);
  a.jsl(0x85ca5a);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  for (uint16_t o : {4, 6, 8}) gm_toLogAbs(a, kSortKey + o, gm::Keep::kA);
  want.add("obj_set_priority: A, X, the keys of objects 4, 6 and 8", {0x0042, 6, 0x7004, 0x0042, 0x7008});
  // obj_flag_mark_by_fighter_test by both answers.
  for (uint16_t same : {1, 0}) {
    gm_set(a, kSame, same), gm_setDp(a, 0x7c, 0x8001);
    a.jsl(0x85d1bc);
    gm_toLogDp(a, 0x7c, gm::Keep::kA);
    want.add("obj_flag_mark_by_fighter_test: dp $7C at the test", 0x8301);
    want.add("obj_flag_mark_by_fighter_test: the request", same ? 0x0012 : 0x0021);
    want.add("obj_flag_mark_by_fighter_test: dp $7C", 0x8301);
  }
  r.go({{0x85c9ea, 0x85c9f7}, {0x85ca22, 0x85ca4c}, {0x85ca5a, 0x85ca5f}, {0x85ca62, 0x85ca68}, {0x85d1bc, 0x85d1d9}});
  ol_expectLog(r.log(), want);
}

// The turn toward the second object takes both objects from the block whatever X and Y hold
// on entry, and returns them in X and Y.
TEST(ObjectLibraryWords, FaceOtherTakesTheObjectsFromTheBlock) {
  ObjRun r;
  r.operand(0x85c2cb, 0xbfff), r.operand(0x85c2d4, 0x0080), r.operand(0x85c2e3, 0x4000), r.operand(0x85c2ec, 0x0080);
  constexpr uint16_t kA = 4, kB = 8, kJunk = 12;
  const struct { const char* what; uint16_t xA, xB, facing; } cases[] = {
      {"turns toward larger x", 100, 200, 0x4001}, {"turns toward smaller x", 200, 100, 0x0001},
      {"already facing larger x", 100, 200, 0x0001}, {"already facing smaller x", 200, 100, 0x4001},
  };
  Asm& a = r.a;
  OlWant want;
  r.enter();
  gm_setDp(a, 0x2a, kA), gm_setDp(a, 0x62, kB);
  for (const auto& c : cases) {
    std::string w = c.what;
    for (uint16_t o : {kA, kB, kJunk}) gm_set(a, kMoved + o, 0), gm_set(a, kAnim + o, 0x0300);
    gm_set(a, kX + kA, c.xA), gm_set(a, kX + kB, c.xB), gm_set(a, kX + kJunk, 0x8000);
    gm_set(a, kFacing + kA, c.facing), gm_set(a, kFacing + kJunk, c.facing), gm_set(a, kFacing + kB, 0x2222);
    a.ldx(kJunk).ldy(kJunk).jsl(0x85c2bc);
    ol_logP(a, C), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);
    for (uint16_t o : {kA, kJunk}) gm_toLogAbs(a, kFacing + o, gm::Keep::kA), gm_toLogAbs(a, kAnim + o, gm::Keep::kA);
    bool right = c.xB >= c.xA, left = c.facing & 0x4000;
    uint16_t facing = c.facing, anim = 0x0300;
    if (right && left) facing &= 0xbfff, anim ^= 0x0080;
    if (!right && !left) facing |= 0x4000, anim ^= 0x0080;
    want.add(w + ": carry, X, Y", {right ? C : (uint16_t)0, kA, kB});
    want.add(w + ": the current object's facing and animation word, the other's", {facing, anim, c.facing, 0x0300});
  }
  r.go({{0x85c2bc, 0x85c2f2}, {0x85c364, 0x85c396}});
  ol_expectLog(r.log(), want);
}
