// The object box hit tests, the hit response and the hit registration on the whole
// machine, translated against interpreted: a driver in bank $88 (D = 0 as the process
// block, data bank $7E) sets up the two objects and calls the entries; the services of
// banks without listings are stand-ins that follow their interfaces.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kHitB = 0x84e581, kHitAt = 0x84e5c6, kHitFlag = 0x84e5ce, kHitTest = 0x84e5d4,
                   kRegister = 0x84e77a;
constexpr uint16_t kObjX = 0x3da8, kObjY = 0x3f18, kType = 0x52c8, kFacing = 0x5480, kFlags = 0x5538,
                   kYa = 0x4980, kYb = 0x4668, kXa = 0x4c98, kXb = 0x4fb0;
constexpr uint16_t kP1Fighter = 0x36ca, kP2Fighter = 0x388e, kEnergy1 = 0x36d4, kEnergy2 = 0x3898,
                   kMarks = 0x3a6a;
constexpr uint16_t kPartner = 0x0400;
// The tests' own words, in the tests' buffers: the results, 16 bytes per case (and more at
// +$100 and +$200), then the cells of the stand-ins and of the hit handler.
constexpr uint16_t kOut = 0x6000, kOutBytes = 0x300;
constexpr uint16_t kSideRunning = 0x6300, kContact = 0x6302, kSetWordCalls = 0x6310, kRestartA = 0x6320,
                   kRestartX = 0x6322, kSetStartA = 0x6324, kSetStartX = 0x6326, kSpawnCalls = 0x6330,
                   kSpawnIndex = 0x6332, kContactFlags = 0x6334, kSetStartBlock = 0x6336;
constexpr uint16_t kSpawnBlock = 0x0600;
constexpr uint32_t kHandler = gm::kTail84.lo + 0x10;  // a fighter type's hit handler
constexpr uint16_t kHandlerMark = 0x6340, kCellsEnd = 0x6342;
constexpr uint16_t kAddend = 0x6800;  // the value proc_partner_add_aa's stand-in adds

// Immediates of the pages, as the tests use them.
constexpr uint16_t kBound = 0x0003, kNormalMask = 0x00ff, kSelMask = 0x0003, kRestartBank = 0x0081,
                   kFlagBit = 0x0040, kContactMask = 0x00ff, kContactOutcome = 0x0055, kThreshold = 0x000a,
                   kSpawnEntry = 0x0027, kFloor = 0x0000, kRaise = 0x0001, kE6fa = 0x1000;

void immediates(std::vector<uint8_t>& image) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x84d111, 0x0084},                                                    // bank of lists and blocks
      {0x84e5f9, 2}, {0x84e600, 4}, {0x84e607, 6}, {0x84e60e, 8}, {0x84e615, 10}, {0x84e61c, 12},
      {0x84e629, 0xffff}, {0x84e63b, 0xffff}, {0x84e677, 0xffff}, {0x84e6ad, kBound},
      {0x84e5a5, 0xff00}, {0x84e5ad, 0x00ff}, {0x84e5b4, 0xff00}, {0x84e5bc, 0x00ff},
      {0x84e6df, kNormalMask}, {0x84e6fa, kE6fa}, {0x84e70a, kSelMask}, {0x84e713, kRestartBank},
      {0x84e73d, kFlagBit}, {0x84e746, kContactMask}, {0x84e756, kContactOutcome}, {0x84e761, kSelMask},
      {0x84e76a, kRestartBank},
      {0x84e7ba, 0x8000}, {0x84e7be, 0x8000}, {0x84e7c6, kRaise}, {0x84e7db, kRaise}, {0x84e7ec, kFloor},
      {0x84e7fc, kFloor}, {0x84e806, kThreshold}, {0x84e81b, kSpawnEntry},
  };
  for (auto& m : imms) gm_imm(image, m.adr, m.value);
}

// Hit-box parameter blocks: per-type lists at $84:D200 (type 0) and $84:D210 (type 1).
struct Block {
  uint16_t hoff, voff, w, h, sel, value, flags;
};
const Block kBlocks[3] = {
    {15, 0xffd8, 20, 30, 0x0101, 0x0a05, 0x0003},  // type 0, n = 0; contact index 1: X = 2, not the 4 left in X before
    {4, 0xfff0, 8, 16, 0x0201, 0x1408, 0x0000},    // type 0, n = 1
    {30, 0x0000, 10, 10, 0x0000, 0x0101, 0x0000},  // type 1, n = 0
};
constexpr uint16_t kBlockAdr[3] = {0xd240, 0xd250, 0xd260};
const uint16_t kRestarts[4] = {0x9100, 0x9200, 0x9300, 0x9400}, kContactRestarts[4] = {0xa100, 0xa200, 0xa300, 0xa400};

void tables(std::vector<uint8_t>& image) {
  gm_romWord(image, 0x84d11b, 0xd200), gm_romWord(image, 0x84d11d, 0xd210);
  gm_romWord(image, 0x84d200, kBlockAdr[0]), gm_romWord(image, 0x84d202, kBlockAdr[1]);
  gm_romWord(image, 0x84d210, kBlockAdr[2]);
  for (int b = 0; b < 3; b++) {
    const uint16_t* w = &kBlocks[b].hoff;
    for (int k = 0; k < 7; k++) gm_romWord(image, 0x840000 | (kBlockAdr[b] + 2 * k), w[k]);
  }
  for (int k = 0; k < 4; k++) {
    gm_romWord(image, 0x81801b + 2 * k, kRestarts[k]);
    gm_romWord(image, 0x81a7d0 + 2 * k, kContactRestarts[k]);
  }
}

// Stand-ins of the services the pages call, after their interfaces. With `realScaleAdjust`
// the hit scaling and the box adjustment of the page $84:E800 run as listed.
void stubs(std::vector<uint8_t>& image, bool realScaleAdjust) {
  StandIns s(gm::kStubs);
  auto edge = [&](uint32_t at, uint16_t base, uint8_t out) {  // dp out = obj_y + base word
    s.at(at).op8(0xa6, 0x62).op16(0xbd, kObjY).op(0x18).op16(0x7d, base).staDp(out).op(0x6b);
  };
  edge(0x85c3f5, kYa, 0x0a);  // obj_box_y_a_other
  edge(0x85c405, kYb, 0x0e);  // obj_box_y_b_other
  auto xedge = [&](uint32_t at, uint16_t plus, uint16_t minus, uint8_t out, const std::string& l) {
    Asm& b = s.at(at);
    b.op8(0xa6, 0x62).op16(0xbd, kFacing).op16(0x29, 0x4000).branch(0xf0, l);      // LDX, LDA, AND, BEQ
    b.op16(0xbd, kObjX).op(0x38).op16(0xfd, minus).staDp(out).op(0x6b);           // facing: x - word
    b.label(l).op16(0xbd, kObjX).op(0x18).op16(0x7d, plus).staDp(out).op(0x6b);   // x + word
  };
  xedge(0x85c415, kXa, kXb, 0x12, "xa");  // obj_box_x_a_other
  xedge(0x85c437, kXb, kXa, 0x16, "xb");  // obj_box_x_b_other
  s.at(0x81a585).ldaAbs(kSideRunning).op(0x4a).op8(0x64, 0x0a).op(0x6b);  // proc_side_running: LSR, STZ $0A
  s.at(0x868c87).op16(0xee, kSetWordCalls).op(0x6b);                      // obj_set_player_word_other
  // obj_contact_check: keeps the box-flags word it gets in dp $1E; carry = the contact cell.
  s.at(0x868d27).ldaDp(0x1e).staAbs(kContactFlags).op8(0x64, 0x4a).ldaAbs(kContact).op(0x4a).op(0x6b);
  if (!realScaleAdjust) s.at(0x84e829).op(0x6b);                           // match_hit_scale: unscaled
  // proc_partner_add_aa: the partner's $AA += A; A unchanged.
  s.at(0x85c67b).staLong(0x7e0000 | kAddend).op8(0xa6, 0x68).op(0x18).op16(0x7d, 0x00aa).op16(0x9d, 0x00aa)
      .ldaLong(0x7e0000 | kAddend).op(0x6b);
  s.at(0x85c93b).staAbs(kRestartA).stxAbs(kRestartX).op8(0xa6, 0x68).op(0x6b);  // proc_restart_partner
  s.at(0x85c6cc).staAbs(kSetStartA).stxAbs(kSetStartX).op8(0xa6, 0x0a).stxAbs(kSetStartBlock).op(0x6b);  // proc_set_start
  {  // match_player_word_of_other: A = dp $0A = $36D4 for object 0, else $3898
    Asm& b = s.at(0x85c4eb);
    b.op8(0xa6, 0x62).branch(0xd0, "p2").ldaAbs(kEnergy1).branch(0x80, "st");
    b.label("p2").ldaAbs(kEnergy2).label("st").staDp(0x0a).op(0x6b);
  }
  s.at(0x809ac2).staAbs(kSpawnIndex).op16(0xee, kSpawnCalls).ldx(kSpawnBlock).op(0x8a).op(0x6b);  // spawn
  s.finish(image);
  if (realScaleAdjust) return;
  Asm rts(0x84e8d9);  // obj_box_adjust_other (a JSR): leaves the edges as they are
  rts.op(0x60);
  rts.finish(image);
}

// The shared run with the driver alone: no routine `log`, no data-bank prologue; go() ends the
// driver and runs both machines to its STP.
struct HitRun : GameRun {
  bool real;
  explicit HitRun(bool realScaleAdjust = false) : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}), real(realScaleAdjust) {
    immediates(image);
    tables(image);
    stubs(image, realScaleAdjust);
    claim(0x7e0000 | kOut, kOutBytes, "the cases' results");
    claim(0x7e0000 | kSideRunning, kCellsEnd - kSideRunning, "the stand-ins' and the handler's cells");
    claim(0x7e0000 | kAddend, 2, "the value proc_partner_add_aa's stand-in adds");
    // The second object's x box offsets, which the stand-ins of the box edge routines read.
    claim(0x7e0000 | (kXa + 4), 2, "box offset word $4C98 of object 4", gm::Use::kGame);
    claim(0x7e0000 | (kXb + 4), 2, "box offset word $4FB0 of object 4", gm::Use::kGame);
    gm_set(a, 0x003a, 0x1e00);  // proc_dp_stack
    gm_set(a, 0x0068, kPartner);
  }
  MachinePair& go() { return stopAndRun({{0x84d000, 0x84d3ff}, {0x84e400, real ? 0x84e942u : 0x84e828u}}); }
};

uint16_t neg(uint16_t v) { return (uint16_t)(0 - v); }
bool precedes(uint16_t a, uint16_t b) { return ((uint16_t)(a - b) & 0x8000) != 0; }

// One object: offset, type, position, facing, flags and (second object) box words.
struct Obj {
  uint16_t off, type, x, y, facing, flags, ya, yb, xa, xb;
};

// The current object (no box words of its own).
Obj me(uint16_t off, uint16_t type, uint16_t x, uint16_t y, uint16_t facing) {
  return {off, type, x, y, facing, 0, 0, 0, 0, 0};
}

void place(Asm& a, const Obj& o) {
  gm_set(a, kObjX + o.off, o.x), gm_set(a, kObjY + o.off, o.y), gm_set(a, kType + o.off, o.type);
  gm_set(a, kFacing + o.off, o.facing), gm_set(a, kFlags + o.off, o.flags);
  gm_set(a, kYa + o.off, o.ya), gm_set(a, kYb + o.off, o.yb), gm_set(a, kXa + o.off, o.xa);
  gm_set(a, kXb + o.off, o.xb);
}

// The verdict of the hit test for these boxes, a model of its checks; with `adjust` the
// second object's box is first adjusted as the box-flags word of the block says.
bool boxesHit(const Obj& c, const Obj& o, const Block& b, bool sideRunning, bool adjust = false) {
  if (o.flags & 0x0100) return false;
  uint16_t e = neg(b.hoff);
  if (!(c.facing & 0x4000)) e = (uint16_t)(neg(e) - b.w);
  uint16_t cly = c.y + b.voff, chy = cly + b.h, clx = c.x + e, chx = clx + b.w;
  uint16_t oly = o.y + o.ya, ohy = o.y + o.yb;
  uint16_t olx = (o.facing & 0x4000) ? o.x - o.xb : o.x + o.xa;
  uint16_t ohx = (o.facing & 0x4000) ? o.x - o.xa : o.x + o.xb;
  if (adjust && (b.flags & 1)) {
    uint16_t w = (uint16_t)(ohx - olx);
    if (w & 0x8000) w = neg(w);
    if (o.type == 0x1a) {  // an eighth of the height off each vertical edge, 37 toward the facing
      uint16_t t = (uint16_t)(oly - ohy);
      if (t & 0x8000) t = neg(t);
      oly += t >> 3, ohy -= t >> 3;
      uint16_t shift = (o.facing & 0x4000) ? neg(37) : 37;
      olx += shift, ohx += shift;
    }
    uint16_t q = w >> 2;  // about three eighths of the width off each side
    w = (uint16_t)(q + (q >> 1));
    olx += w, ohx -= w;
  }
  if (!precedes(olx, chx) || !precedes(oly, chy) || !precedes(clx, ohx) || !precedes(cly, ohy)) return false;
  return !(precedes(c.off, kBound) && sideRunning);
}

// Calls the entry with A and X and keeps the results at kOut + 16 k: carry, dp $0A,
// dp $0C, dp $32, dp $36, dp $4E, dp $3A, S.
void callAndKeep(Asm& a, int k, uint32_t entry, uint16_t av, uint16_t xv = 0) {
  gm_set(a, 0x0032, 0x1111), gm_set(a, 0x0036, 0x2222), gm_set(a, 0x004e, 0x9999);
  gm_set(a, 0x002c, 0x000c);  // the word after proc_dp_object: an object the test never places
  a.lda(av).ldx(xv).jsl(entry);
  uint16_t r = kOut + 16 * k;
  gm_saveCarry(a, r);
  gm_save(a, 0x000a, r + 2), gm_save(a, 0x000c, r + 4), gm_save(a, 0x0032, r + 6), gm_save(a, 0x0036, r + 8);
  gm_save(a, 0x004e, r + 10), gm_save(a, 0x003a, r + 12);
  a.op(0x3b).staAbs(r + 14);  // TSC
}

void expectKept(MachinePair& m, int k, bool hit, uint16_t block, uint16_t bank, const char* what) {
  uint32_t r = 0x7e0000 | (kOut + 16 * k);
  EXPECT_EQ(m.word(r), hit ? 1 : 0) << what;
  EXPECT_EQ(m.word(r + 2), block) << what;
  EXPECT_EQ(m.word(r + 4), bank) << what;
  EXPECT_EQ(m.word(r + 6), 0x1111) << what << ": dp $32 restored";
  EXPECT_EQ(m.word(r + 8), 0x2222) << what << ": dp $36 restored";
  EXPECT_EQ(m.word(r + 12), 0x1e00) << what << ": proc_dp_stack restored";
  EXPECT_EQ(m.word(r + 14), 0x1fff) << what << ": hardware stack as on entry";
}

}  // namespace

// The test-only entry on a table of boxes: both sides and both facings, shared edges,
// a wrapped box, the unhittable flag, the side-process check and its bound. dp $0E comes
// back as the second box's high y edge, or as the caller left it when the test stops at
// the unhittable flag.
TEST(BoxHitTest, TableOfBoxesOnBothSides) {
  // Current box with block 0 at x 100, y 200: facing clear x 95-115, facing set x 85-105;
  // y 160-190.
  const uint16_t R = 0x4000;
  struct Case {
    const char* what;
    Obj cur, oth;
    uint16_t n;
    bool sideRunning, want;
  } cases[] = {
      {"right, facing clear: overlap", me(0, 0, 100, 200, 0), {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, true},
      {"right, facing set: apart", me(0, 0, 100, 200, R), {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"left, facing set: overlap", me(0, 0, 100, 200, R), {4, 0, 85, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, true},
      {"left, facing clear: apart", me(0, 0, 100, 200, 0), {4, 0, 85, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"second object facing: its x edges mirrored", me(0, 0, 100, 200, 0), {4, 0, 125, 190, R, 0, 0xffec, 0, 5, 12}, 0, false, true},
      {"low x edge equal to the high edge", me(0, 0, 100, 200, 0), {4, 0, 120, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"high x edge equal to the low edge", me(0, 0, 100, 200, 0), {4, 0, 90, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"one below the shared edge", me(0, 0, 100, 200, 0), {4, 0, 119, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, true},
      {"y edges shared", me(0, 0, 100, 200, 0), {4, 0, 110, 210, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"above: apart", me(0, 0, 100, 200, 0), {4, 0, 110, 120, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"a box from $C000 to $4000 wraps round the current one", me(0, 0, 100, 200, 0), {4, 0, 0, 190, 0, 0, 0xffec, 0, 0xc000, 0x4000}, 0, false, true},
      {"edges $8000 apart compare by the wrapped sign", me(0, 0, 100, 200, 0), {4, 0, 0x8100, 190, 0, 0, 0xffec, 0, 0, 0x10}, 0, false, false},
      {"unhittable second object", me(0, 0, 100, 200, 0), {4, 0, 115, 190, 0, 0x0100, 0xffec, 0, 0xfffb, 5}, 0, false, false},
      {"side process running", me(0, 0, 100, 200, 0), {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, true, false},
      {"object above the bound: no side check", me(8, 0, 100, 200, 0), {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, true, true},
      {"parameter $8001 is block 1", me(0, 0, 100, 200, 0), {4, 0, 104, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0x8001, false, true},
      {"block 1 is smaller", me(0, 0, 100, 200, 0), {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 1, false, false},
      {"type 1's block", me(2, 1, 100, 200, 0), {4, 0, 125, 210, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, false, true},
  };
  HitRun run;
  int k = 0;
  for (auto& c : cases) {
    place(run.a, c.cur), place(run.a, c.oth);
    gm_set(run.a, 0x002a, c.cur.off), gm_set(run.a, 0x0062, c.oth.off);
    gm_set(run.a, kSideRunning, c.sideRunning);
    gm_set(run.a, 0x000e, 0x7777);
    callAndKeep(run.a, k, kHitFlag, c.n);
    gm_save(run.a, 0x000e, (uint16_t)(kOut + 0x200 + 2 * k++));
  }
  MachinePair& m = run.go();
  k = 0;
  for (auto& c : cases) {
    const Block& b = kBlocks[c.cur.type == 1 ? 2 : (c.n & 1)];
    ASSERT_EQ(boxesHit(c.cur, c.oth, b, c.sideRunning), c.want) << c.what << " (the table's own model)";
    uint16_t block = kBlockAdr[c.cur.type == 1 ? 2 : (c.n & 1)];
    expectKept(m, k, c.want, block, 0x0084, c.what);
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * k + 10)), 0) << c.what << ": dp $4E cleared";
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x200 + 2 * k)), c.oth.flags & 0x0100 ? 0x7777 : (uint16_t)(c.oth.y + c.oth.yb))
        << c.what << ": dp $0E";
    k++;
  }
  EXPECT_EQ(m.word(0x7e0000 | kSetWordCalls), 0);  // the flag entry registers nothing
}

// The other entries: a block given by address, and packed geometry from the caller.
TEST(BoxHitTest, BlockByAddressAndPackedGeometry) {
  HitRun run;
  Asm& a = run.a;
  Obj cur = me(0, 0, 100, 200, 0), oth{4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5};
  place(a, cur), place(a, oth);
  gm_set(a, 0x002a, 0), gm_set(a, 0x0062, 4), gm_set(a, kSideRunning, 0);
  gm_set(a, 0x004a, 0x7777);  // the flag entry and _at set dp $4A themselves
  // Block 1 by address: the box of block 1 misses, block 0's hits.
  callAndKeep(a, 0, kHitAt, kBlockAdr[1], 0x0084);
  // _b with block 0's geometry packed (voff a byte: 5, the box y 205-235): miss in y; then
  // with the second object moved into it: a hit, which the response handles (_b clears the
  // mode word dp $4A itself).
  gm_set(a, 0x000e, 0x050f), gm_set(a, 0x0012, 0x1e14), gm_set(a, 0x004a, 0x7777);
  callAndKeep(a, 1, kHitB, 0);
  gm_set(a, kObjY + 4, 230);
  gm_set(a, kP1Fighter, 4), gm_set(a, kEnergy1, 500), gm_set(a, kEnergy2, 500), gm_set(a, kContact, 0);
  gm_set(a, 0x000e, 0x050f), gm_set(a, 0x0012, 0x1e14), gm_set(a, 0x004a, 0x7777);
  callAndKeep(a, 2, kHitB, 0);
  // The same overlap against an unhittable second object: no hit, nothing charged.
  gm_set(a, kFlags + 4, 0x0100);
  gm_set(a, 0x000e, 0x050f), gm_set(a, 0x0012, 0x1e14), gm_set(a, 0x004a, 0x7777);
  callAndKeep(a, 3, kHitB, 0);
  // Hittable again and inside in y, but left of the packed width in x (facing clear, the
  // box reaches left from the offset by the width).
  gm_set(a, kFlags + 4, 0), gm_set(a, kObjX + 4, 60);
  gm_set(a, 0x000e, 0x050f), gm_set(a, 0x0012, 0x1e14), gm_set(a, 0x004a, 0x7777);
  callAndKeep(a, 4, kHitB, 0);
  // The same miss with parameter 1: the block is block 1.
  gm_set(a, 0x000e, 0x050f), gm_set(a, 0x0012, 0x1e14), gm_set(a, 0x004a, 0x7777);
  callAndKeep(a, 5, kHitB, 1);
  MachinePair& m = run.go();
  Block packed{15, 5, 20, 30, 0, 0, 0};
  Obj moved = oth;
  moved.y = 230;
  ASSERT_FALSE(boxesHit(cur, oth, kBlocks[1], false));
  ASSERT_FALSE(boxesHit(cur, oth, packed, false));
  ASSERT_TRUE(boxesHit(cur, moved, packed, false));
  // _at with dp $4A = 0 and a miss; _b reads the block's selector words of block 0.
  expectKept(m, 0, false, kBlockAdr[1], 0x0084, "block 1 by address");
  expectKept(m, 1, false, kBlockAdr[0], 0x0084, "packed geometry, apart");
  expectKept(m, 2, true, kBlockAdr[0], 0x0084, "packed geometry, overlapping");
  expectKept(m, 3, false, kBlockAdr[0], 0x0084, "packed geometry, unhittable");
  Obj right = moved;
  right.x = 60;
  ASSERT_FALSE(boxesHit(cur, right, packed, false));
  expectKept(m, 4, false, kBlockAdr[0], 0x0084, "packed geometry, left of the width");
  expectKept(m, 5, false, kBlockAdr[1], 0x0084, "packed geometry, parameter 1");
  for (int k = 1; k < 6; k++) EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * k + 10)), 0) << k << ": dp $4E cleared";
  // The hit ran the normal response with block 0's hit value ($0A05: $0A after XBA).
  EXPECT_EQ(m.word(0x7e0000 | kEnergy1), 500 - 0x0a);
  EXPECT_EQ(m.word(0x7e0000 | kSetWordCalls), 1);
}

// The response: normal hit and contact hit, and a contact hit that falls back to the
// normal one; the partner's words, the restart tables and the side charged.
TEST(BoxHitTest, HitResponseNormalAndContact) {
  struct Case {
    const char* what;
    uint16_t p1Fighter, contact, energy1, energy2;
    bool contactPath;
  } cases[] = {
      {"normal hit on player 1's fighter", 4, 0, 300, 300, false},
      {"normal hit on player 2's side", 0, 0, 300, 300, false},
      {"contact hit", 4, 1, 300, 300, true},
      {"contact value reaches the energy: normal hit", 4, 1, 300, 0x0005, false},
      {"energy one above the contact value: contact hit", 4, 1, 300, 0x0006, true},
      {"player 1 without energy: the hit on player 2 is refused", 0, 0, 0, 300, false},
  };
  HitRun run;
  Asm& a = run.a;
  Obj cur = me(0, 0, 100, 200, 0), oth{4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5};
  int k = 0;
  for (auto& c : cases) {
    place(a, cur), place(a, oth);
    gm_set(a, 0x002a, 0), gm_set(a, 0x0062, 4), gm_set(a, kSideRunning, 0);
    gm_set(a, kP1Fighter, c.p1Fighter), gm_set(a, kP2Fighter, 6);
    gm_set(a, kFlags + 4, 0), gm_set(a, kFlags + 6, 0), gm_set(a, kFlags + 0, 0);
    gm_set(a, kEnergy1, c.energy1), gm_set(a, kEnergy2, c.energy2), gm_set(a, kMarks, 0);
    gm_set(a, kContact, c.contact);
    gm_set(a, 0x0078, 0x7800 + k), gm_set(a, 0x0038, 0x0000);
    gm_set(a, kPartner + 0xaa, 0x0100), gm_set(a, kPartner + 0x7c, 0x0001), gm_set(a, kPartner + 0xa6, 0);
    gm_set(a, kRestartA, 0), gm_set(a, kSetStartA, 0);
    gm_set(a, 0x004a, 1);  // the flag entry's mode word, which this entry clears itself
    callAndKeep(a, k, kHitTest, 0);
    uint16_t r = kOut + 0x100 + 16 * k;
    gm_save(a, 0x0022, r), gm_save(a, kEnergy1, r + 2), gm_save(a, kEnergy2, r + 4);
    gm_save(a, kPartner + 0xa6, r + 6), gm_save(a, kPartner + 0xaa, r + 8), gm_save(a, kPartner + 0x7c, r + 10);
    gm_save(a, kRestartA, r + 12), gm_save(a, kSetStartA, r + 14);
    gm_save(a, 0x000e, kOut + 0x200 + 4 * k), gm_save(a, 0x0012, kOut + 0x202 + 4 * k);
    k++;
  }
  MachinePair& m = run.go();
  const Block& b = kBlocks[0];
  k = 0;
  for (auto& c : cases) {
    expectKept(m, k, true, kBlockAdr[0], 0x0084, c.what);
    uint32_t r = 0x7e0000 | (kOut + 0x100 + 16 * k);
    uint16_t side = c.p1Fighter == 4 ? 0 : 1;
    uint16_t normal = (uint16_t)((b.value >> 8) & kNormalMask), contact = b.value & kContactMask;
    uint16_t charged = c.contactPath ? contact : normal;
    uint16_t e1 = c.energy1, e2 = c.energy2;
    if (e1 && e2) (side == 0 ? e1 : e2) -= charged;  // no side without energy
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * k + 10)), c.contactPath ? kContactOutcome : 0) << c.what << ": dp $4E";
    EXPECT_EQ(m.word(r + 0), side) << c.what << ": side";
    EXPECT_EQ(m.word(r + 2), e1) << c.what;
    EXPECT_EQ(m.word(r + 4), e2) << c.what;
    EXPECT_EQ(m.word(r + 6), 0x7800 + k) << c.what << ": partner's $A6 = dp $78";
    if (c.contactPath) {
      EXPECT_EQ(m.word(r + 8), 0x0100) << c.what << ": $AA untouched";
      EXPECT_EQ(m.word(r + 10), 0x0001) << c.what << ": flags untouched";
      EXPECT_EQ(m.word(r + 12), 0) << c.what;
      EXPECT_EQ(m.word(r + 14), kContactRestarts[b.sel & kSelMask]) << c.what;
    } else {
      EXPECT_EQ(m.word(r + 8), 0x0100 + normal) << c.what << ": $AA += the hit value";
      EXPECT_EQ(m.word(r + 10), 0x0001 | kFlagBit) << c.what;
      EXPECT_EQ(m.word(r + 12), kRestarts[(b.sel >> 8) & kSelMask]) << c.what << ": index from dp $37";
      EXPECT_EQ(m.word(r + 14), 0) << c.what;
      // The normal path leaves dp $0E = player 2's energy and dp $12 = the ROM word less it.
      EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x200 + 4 * k)), e2) << c.what << ": dp $0E";
      EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x202 + 4 * k)), (uint16_t)(kE6fa - e2)) << c.what << ": dp $12";
    }
    k++;
  }
  EXPECT_EQ(m.word(0x7e0000 | kRestartX), kRestartBank);
  EXPECT_EQ(m.word(0x7e0000 | kSetStartX), kRestartBank);
  EXPECT_EQ(m.word(0x7e0000 | kSetStartBlock), kPartner);               // the contact restart's block
  EXPECT_EQ(m.word(0x7e0000 | kContactFlags), kBlocks[0].flags);        // the box-flags word handed on
}

// The registration alone: the early refusal, the two reductions by the fighter's flags,
// the floor, the carry results and the low-energy mark and spawn once per side.
TEST(MatchRegisterHit, TableOfEnergiesAndFlags) {
  struct Case {
    const char* what;
    uint16_t side, value, energy1, energy2, marks, flags;
  } cases[] = {
      {"player 1 without energy: refused", 0, 10, 0, 100, 0, 0},
      {"player 2 without energy: refused", 1, 10, 100, 0, 0, 0},
      {"plain hit", 0, 10, 100, 100, 0, 0},
      {"below zero: the floor, carry set", 1, 10, 100, 5, 0, 0},
      {"exactly zero", 0, 10, 10, 100, 0, 0},
      {"low energy: mark and spawn", 0, 10, 15, 100, 0, 0},
      {"low energy again: marked already", 0, 6, 15, 100, 1, 0},
      {"player 2's mark", 1, 4, 100, 12, 1, 0},
      {"at the threshold: no mark", 1, 2, 100, 12, 0, 0},
      {"bit 14: quartered with the sign", 0, 0x10, 100, 100, 0, 0x4000},
      {"bit 14 with bit 15 set", 0, 0x8004, 0x7000, 100, 0, 0x4000},
      {"bit 14: zero raised", 0, 1, 100, 100, 0, 0x4000},
      {"bit 11: halved", 0, 0x0003, 100, 100, 0, 0x0800},
      {"bit 11: zero raised", 1, 0x0001, 100, 100, 0, 0x0800},
      {"bits 14 and 11: only the first", 0, 0x0010, 100, 100, 0, 0x4800},
      {"player 2, bit 14: quartered", 1, 0x0010, 100, 100, 0, 0x4000},
  };
  HitRun run;
  Asm& a = run.a;
  int k = 0;
  for (auto& c : cases) {
    gm_set(a, kP1Fighter, 4), gm_set(a, kP2Fighter, 6);
    gm_set(a, 0x36d0, 0x0011), gm_set(a, 0x3894, 0x0022), gm_set(a, 0x36e4, 0x0033), gm_set(a, 0x38a8, 0x0044);
    gm_set(a, kFlags + 4, c.side == 0 ? c.flags : 0), gm_set(a, kFlags + 6, c.side == 1 ? c.flags : 0);
    gm_set(a, kEnergy1, c.energy1), gm_set(a, kEnergy2, c.energy2), gm_set(a, kMarks, c.marks);
    gm_set(a, kSpawnCalls, 0), gm_set(a, kSpawnBlock + 0x36, 0), gm_set(a, 0x000e, 0xeeee);
    gm_set(a, 0x0022, c.side), gm_set(a, 0x0032, c.value);
    a.jsl(kRegister);
    uint16_t r = kOut + 16 * k;
    gm_saveCarry(a, r);
    gm_save(a, 0x0032, r + 2), gm_save(a, 0x0022, r + 4), gm_save(a, kEnergy1, r + 6);
    gm_save(a, kEnergy2, r + 8), gm_save(a, kMarks, r + 10), gm_save(a, kSpawnCalls, r + 12);
    gm_save(a, kSpawnBlock + 0x36, r + 14);
    k++;
  }
  MachinePair& m = run.go();
  k = 0;
  for (auto& c : cases) {
    uint32_t r = 0x7e0000 | (kOut + 16 * k++);
    // The registration's steps.
    bool carry = true;
    uint16_t v = c.value, e[2] = {c.energy1, c.energy2}, marks = c.marks, side = c.side, spawns = 0, word = 0;
    if (e[0] != 0 && e[1] != 0) {
      if (c.flags & 0x4000) {
        v = (uint16_t)(v >> 1 | (v & 0x8000));
        v = (uint16_t)(v >> 1 | (v & 0x8000));
        if (!v) v = kRaise;
      } else if (c.flags & 0x0800) {
        v = (uint16_t)(v >> 1 | (v & 0x8000));
        if (!v) v = kRaise;
      }
      uint16_t left = e[c.side] - v;
      if (left & 0x8000) left = kFloor;
      e[c.side] = left;
      if (left == 0) carry = true;
      else {
        carry = false;
        if (left < kThreshold) {
          side = c.side + 1;
          if (!(marks & side)) marks |= side, spawns = 1, word = side;
        }
      }
    }
    EXPECT_EQ(m.word(r), carry ? 1 : 0) << c.what;
    EXPECT_EQ(m.word(r + 2), v) << c.what << ": dp $32";
    EXPECT_EQ(m.word(r + 4), side) << c.what << ": dp $22";
    EXPECT_EQ(m.word(r + 6), e[0]) << c.what;
    EXPECT_EQ(m.word(r + 8), e[1]) << c.what;
    EXPECT_EQ(m.word(r + 10), marks) << c.what;
    EXPECT_EQ(m.word(r + 12), spawns) << c.what;
    EXPECT_EQ(m.word(r + 14), word) << c.what << ": the new block's dp $36";
  }
  EXPECT_EQ(m.word(0x7e0000 | kSpawnIndex), kSpawnEntry);
}

// One box test with the real box adjustment and hit scaling: the second object's box is
// cut by the block's box-flags word before the overlap test, and the normal hit's value is
// scaled by the match switches and the per-side factor before it is charged.
TEST(BoxHitTest, AdjustedBoxAndScaledHit) {
  struct Scale {
    uint16_t halve, dbl, quarter, players, rec, factor;  // the factor byte is read only with 2 players
  };
  struct Case {
    const char* what;
    Obj oth;
    uint16_t n;
    Scale sc;
    bool p2 = false;  // the second object is player 2's fighter, of a type with a handler
  } cases[] = {
      {"width cut, still inside; halved, then the factor", {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0,
       {1, 0, 0, 2, 0x30, 0x30}},
      {"type $1A facing: shifted 37 back into the box; doubled, one player",
       {4, 0x1a, 150, 190, 0x4000, 0, 0xffec, 0, 0xfffb, 5}, 0, {0, 1, 0, 1, 0x34, 0x80}},
      {"type $1A facing clear: shifted out of the box", {4, 0x1a, 100, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0,
       {0, 0, 0, 0, 0x2f, 0x40}},
      {"type $1A, a tall box: cut and shifted, still inside; quartered, the factor",
       {4, 0x1a, 75, 197, 0, 0, 0xffe0, 0x20, 0xffe0, 0x20},
       0, {0, 0, 1, 2, 0x2c, 0xc0}},
      {"block 1's flags leave the box whole; quartered", {4, 0, 104, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 1,
       {0, 0, 1, 0, 0x2f, 0x40}},
      {"width cut takes the overlap away", {4, 0, 119, 190, 0, 0, 0xffec, 0, 0xfffb, 5}, 0, {0, 0, 0, 0, 0x2f, 0x40}},
      {"player 2 struck: its record word's factor, its type's handler", {4, 0, 115, 190, 0, 0, 0xffec, 0, 0xfffb, 5},
       0, {0, 0, 0, 2, 0x38, 0xa0}, true},
  };
  HitRun run(true);
  Asm& a = run.a;
  gm_imm(run.image, 0x85a56d, 0), gm_imm(run.image, 0x85a573, 1), gm_imm(run.image, 0x85a57c, 1);  // players
  gm_romWord(run.image, 0x84e895, 0x0000);  // fighter type 0: no handler
  gm_romWord(run.image, 0x84e897, kHandler & 0xffff);  // type 1's handler marks its call
  Asm h(kHandler);
  h.lda(0xbeef).staLong(0x7e0000 | kHandlerMark).op(0x6b);
  h.finish(run.image);
  const Obj cur = me(0, 0, 100, 200, 0);
  int k = 0;
  for (auto& c : cases) {
    if (c.sc.players == 2) run.rom(0x84e87d + (c.sc.rec >> 2), {(uint8_t)c.sc.factor});
    place(a, cur), place(a, c.oth);
    gm_set(a, 0x002a, 0), gm_set(a, 0x0062, 4), gm_set(a, kSideRunning, 0), gm_set(a, kContact, 0);
    gm_set(a, kP1Fighter, c.p2 ? 6 : 4), gm_set(a, 0x36d0, 0), gm_set(a, 0x36e4, c.p2 ? 0x2f : c.sc.rec);
    gm_set(a, kP2Fighter, 4), gm_set(a, 0x3894, c.p2), gm_set(a, 0x38a8, c.p2 ? c.sc.rec : 0x2f);
    gm_set(a, kFlags + 4, 0), gm_set(a, kHandlerMark, 0);
    gm_set(a, 0x36c6, c.sc.players >= 1), gm_set(a, 0x388a, c.sc.players == 2);
    gm_set(a, 0x3bd6, c.sc.halve), gm_set(a, 0x3bda, c.sc.dbl), gm_set(a, 0x3c16, c.sc.quarter);
    gm_set(a, kEnergy1, 300), gm_set(a, kEnergy2, 300), gm_set(a, kMarks, 0);
    callAndKeep(a, k, kHitTest, c.n);
    gm_save(a, c.p2 ? kEnergy2 : kEnergy1, kOut + 0x100 + 2 * k), gm_save(a, kHandlerMark, kOut + 0x180 + 2 * k);
    k++;
  }
  MachinePair& m = run.go();
  k = 0;
  int hits = 0;
  for (auto& c : cases) {
    const Block& b = kBlocks[c.n];
    bool hit = boxesHit(cur, c.oth, b, false, true);
    hits += hit;
    // The value charged: the block's normal hit value through the three switches (never
    // from nonzero to zero), then with both players' words set the factor on its low byte.
    uint16_t v = (b.value >> 8) & kNormalMask, in = v;
    if (c.sc.halve) v >>= 1;
    if (c.sc.dbl) v <<= 1;
    if (c.sc.quarter) v >>= 2;
    if (in && !v) v = 1;
    if (c.sc.players == 2) v = (uint16_t)((c.sc.factor * (v & 0xff)) >> 6 & 0xff);
    expectKept(m, k, hit, kBlockAdr[c.n], 0x0084, c.what);
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x100 + 2 * k)), hit ? 300 - v : 300) << c.what;
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x180 + 2 * k)), hit && c.p2 ? 0xbeef : 0) << c.what << ": the handler";
    k++;
  }
  EXPECT_EQ(hits, 5);  // the table holds both verdicts for both kinds of adjustment
}
