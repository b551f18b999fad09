// Bank $80 system routines on the whole machine, translated against interpreted: the
// bounded draw over its four masks and the multiply path, the fighter-type groups of the
// effect palette and of the pin of OBJ palette 7, child attach, match preparation, the
// debris emitter and its coroutine. A driver in bank $88 sets the inputs, calls the
// routine and logs the results; the log is checked against a model of the routine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/syscode/sys_run.h"

namespace {

constexpr uint32_t kJsr = gm::kJsr80.lo;  // JSR trampolines


// Data bank $7E and D = $1700; `log` keeps the flags.
struct Bank80Run : SysRun {
  Bank80Run() : SysRun(true) { a.lda(0x1700).op(0x5b); }
};

constexpr uint16_t kBound = 0x3552, kLast = 0x3554, kIndex = 0x3550;

// The draw as the routine defines it: the table word at the low byte of the index.
uint16_t belowModel(uint16_t n, uint16_t w) {
  if (n < 0x100) return (uint16_t)((((w & 0xff) * n) >> 8) + 1);
  uint16_t v = w & (n < 0x201 ? 0x01ff : n < 0x401 ? 0x03ff : n < 0x801 ? 0x07ff : 0x0fff);
  while (v >= n) v = (uint16_t)(v - n);
  return (uint16_t)(v + 1);
}

}  // namespace

// Bounds on both sides of every threshold, the widest mask and bounds it cannot reach,
// 0 and 1, against table words that hit the mask edges; also X and Y (kept on the masked
// paths, cut to their low bytes on the multiply path), the kept bound, the raw word and
// the counter.
TEST(Bank80, RngBelowOverBoundsAndTableWords) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  const uint16_t bounds[] = {0,     1,     0x80,  0xff,  0x100, 0x101,  0x1ff,  0x200,  0x201, 0x3ff,
                             0x400, 0x401, 0x7ff, 0x800, 0x801, 0x0c00, 0x1000, 0x1001, 0x2000, 0xffff};
  const uint16_t words[] = {0x0000, 0xffff, 0x01ff, 0x0200, 0x8a5c, 0x0fff};
  Bank80Run r;
  r.imms(0x80fe79, 0x80fe8d, {0x00ff});
  r.imms(0x80fe8d, 0x80fee5, {0x0100, 0x0201, 0x0401, 0x0801, 0x0fff, 0x07ff, 0x03ff, 0x01ff, 0xff00});
  Asm& a = r.a;
  struct Case {
    uint16_t n, w, index;
  };
  std::vector<Case> cases;
  for (uint16_t n : bounds)
    for (uint16_t w : words) {
      uint16_t i = (uint16_t)(2 * cases.size());  // disjoint table words
      cases.push_back({n, w, (uint16_t)(i | (cases.size() % 5) << 8)});
      a.lda(w).staLong(0x7f0000 + i);
      a.lda(cases.back().index).staAbs(kIndex);
      a.ldx(0x1234).ldy(0xabcd).lda(n).jsl(0x80fe8d);
      gm_toLog(a);
      a.op(0x8a), gm_toLog(a);  // TXA
      a.op(0x98), gm_toLog(a);  // TYA
      gm_toLogAbs(a, kBound);
      gm_toLogAbs(a, kLast);
      gm_toLogAbs(a, kIndex);
    }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x80fe79, 0x80fee5);
  std::vector<uint16_t> got = r.log();
  ASSERT_EQ(got.size(), 6 * cases.size());
  for (size_t k = 0; k < cases.size(); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(testing::Message() << std::hex << "n " << c.n << " word " << c.w);
    bool small = c.n < 0x100;
    std::vector<uint16_t> want = {belowModel(c.n, c.w),
                                  small ? c.n : (uint16_t)0x1234,
                                  small ? (uint16_t)0x00cd : (uint16_t)0xabcd,
                                  c.n,
                                  c.w,
                                  (uint16_t)(c.index + 1)};
    EXPECT_EQ(std::vector<uint16_t>(got.begin() + 6 * k, got.begin() + 6 * k + 6), want);
    uint16_t res = want[0];
    EXPECT_GE(res, 1);
    if (c.n >= 1) {
      EXPECT_LE(res, c.n);
    }
    if (c.n > 0x1000) {
      EXPECT_LE(res, 0x1000);
    }
  }
  EXPECT_GT(m.translated, 15 * cases.size());  // the draw itself runs translated
}

namespace {

// The generator's step on (value, addend) as bytes; returns the new byte.
uint8_t stepModel(uint8_t& value, uint8_t& addend) {
  uint8_t t = (uint8_t)(value ^ ((value << 1 | 1) & 0xff));
  addend++;
  int sum = (int8_t)t + (int8_t)addend + 1;
  value = (uint8_t)(t + addend + 1);
  if (sum < -128 || sum > 127) addend++;
  return value;
}

}  // namespace

// The carry exits; the generator through the stir from several states (the zero state's
// eight bytes, an overflowing step, the wraps of the addend), each byte stored at the pass
// counter's low byte and the high bytes beside the generator's cells untouched; the draw by
// the index's low byte (the word across the table's end, X and the flags of X restored);
// the signed, range and chance draws on the stirred table with their registers and the
// caller's direct-page words.
TEST(Bank80, RngStepStirAndDraws) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  Bank80Run r;
  r.imms(0x80fe66, 0x80fe79, {0x00ff});
  r.imms(0x80fe79, 0x80fe8d, {0x00ff});
  r.imms(0x80fe8d, 0x80fee5, {0x0100, 0x0201, 0x0401, 0x0801, 0x0fff, 0x07ff, 0x03ff, 0x01ff, 0xff00});
  r.imms(0x80fefb, 0x80ff16, {0x00fa, 0x00ff});
  Asm& a = r.a;
  auto flags = [&](uint16_t mask) { a.op(0x08).sep(0x20).op(0x68).rep(0x20).op16(0x29, mask), gm_toLog(a); };  // PHP PLA AND
  auto regs = [&] { gm_toLog(a), a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a); };                  // A, X, Y
  std::vector<uint8_t> table(0x102);
  // rng_table and the byte past its end, which the draw at index $FF reads: set here, stirred
  // and drawn by the game, and read back beside each stirred byte.
  r.claim(0x7f0000, (uint32_t)table.size(), "rng_table and the byte after it", gm::Use::kGame);
  for (size_t i = 0; i < table.size(); i++) table[i] = (uint8_t)(i * 37 + 11);
  for (size_t i = 0; i < table.size(); i += 2)
    a.lda((uint16_t)(table[i] | table[i + 1] << 8)).staLong(0x7f0000 + (uint32_t)i);
  std::vector<uint16_t> want;
  // The exits.
  a.op(0x38).jsl(0x80fd9d), flags(0x0001);
  a.op(0x18).jsl(0x80fd9f), flags(0x0001);
  want.insert(want.end(), {0, 1});
  // Stirs from (value, addend), steps in a row; the pass counter walks on by $35 per pass.
  struct Stir {
    uint8_t value, addend;
    int steps;
  } stirs[] = {{0x00, 0x00, 8}, {0x28, 0x10, 1}, {0x7f, 0xfe, 3}, {0xc3, 0x7e, 4}, {0x80, 0x3f, 2}};
  uint16_t pass = 0x12f0;
  for (const Stir& st : stirs) {
    a.lda((uint16_t)(0xa500 | st.value)).staAbs(0x354c).lda((uint16_t)(0x5a00 | st.addend)).staAbs(0x354e);
    uint8_t v = st.value, add = st.addend;
    for (int k = 0; k < st.steps; k++, pass = (uint16_t)(pass + 0x35)) {
      const uint16_t i = pass & 0xff;
      a.lda(pass).staAbs(0x2480).ldy(0x4321).jsl(0x80fe66);
      regs(), gm_toLogAbs(a, 0x354c), gm_toLogAbs(a, 0x354e);
      a.op24(0xaf, 0x7f0000 + i), gm_toLog(a);  // the byte stored, and the one above it
      uint8_t b = stepModel(v, add);
      table[i] = b;
      want.insert(want.end(), {b, i, 0x4321, (uint16_t)(0xa500 | v), (uint16_t)(0x5a00 | add),
                               (uint16_t)(b | table[i + 1] << 8)});
    }
  }
  auto word = [&](uint16_t index) { return (uint16_t)(table[index & 0xff] | table[(index & 0xff) + 1] << 8); };
  // Plain draws.
  for (uint16_t index : {0x01ff, 0x0000, 0x00fe, 0x7fff, 0xff80}) {
    a.lda(index).staAbs(kIndex).ldx((uint16_t)(0x8000 | index)).ldy(0x2468).jsl(0x80fe79);
    gm_toLog(a), flags(0x0082), a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a), gm_toLogAbs(a, kLast), gm_toLogAbs(a, kIndex);
    want.insert(want.end(), {word(index), 0x0080, (uint16_t)(0x8000 | index), 0x2468, word(index), (uint16_t)(index + 1)});
  }
  // X and Y as the bounded draw leaves them.
  auto belowRegs = [](uint16_t n, uint16_t x, uint16_t y) {
    return std::pair<uint16_t, uint16_t>{n < 0x100 ? n : x, n < 0x100 ? (uint16_t)(y & 0xff) : y};
  };
  for (uint16_t v : {3, 1, 0x40, 0x90, 0x7f, 0x0400}) {
    const uint16_t index = (uint16_t)(0x0300 + 7 * v), n = (uint16_t)(2 * v);
    a.lda(index).staAbs(kIndex).ldx(0x1357).ldy(0x9bdf).lda(v).jsl(0x80fee5);
    regs(), gm_toLogAbs(a, kBound), gm_toLogAbs(a, kIndex);
    const uint16_t res = (uint16_t)(belowModel(n, word(index)) - v);
    want.insert(want.end(), {res, v, belowRegs(n, 0x1357, 0x9bdf).second, n, (uint16_t)(index + 1)});
    EXPECT_TRUE((int16_t)res >= 1 - (int)v && (int16_t)res <= (int)v) << v;
  }
  const std::pair<uint16_t, uint16_t> ranges[] = {{5, 3}, {0xfff0, 0x20}, {0x0100, 0x0300}, {0x4000, 1}, {7, 0}};
  for (auto [base, count] : ranges) {
    const uint16_t index = (uint16_t)(0x0123 + base + count);
    a.lda(index).staAbs(kIndex).lda(0x1111).staDp(0x0e).ldy(0xfedc).ldx(base).lda(count).jsl(0x80fef0);
    regs(), a.ldaDp(0x0e), gm_toLog(a), gm_toLogAbs(a, kIndex);
    auto [xo, yo] = belowRegs(count, base, 0xfedc);
    want.insert(want.end(), {(uint16_t)(base + belowModel(count, word(index)) - 1), xo, yo, base, (uint16_t)(index + 1)});
  }
  for (uint16_t chance : {0, 3, 4, 100, 500, 999, 1000, 0x1234})
    for (uint16_t index : {0x0000, 0x0017, 0x0080, 0x00c0, 0x00ff}) {
      a.lda(index).staAbs(kIndex).lda(0x2222).staDp(0x0a).ldy(0xabcd).ldx(0x5555).lda(chance).jsl(0x80fefb);
      flags(0x0001), a.op(0x8a), gm_toLog(a), a.op(0x98), gm_toLog(a), a.ldaDp(0x0a), gm_toLog(a), gm_toLogAbs(a, kLast), gm_toLogAbs(a, kIndex);
      const uint16_t k = (uint16_t)(chance >> 2), q = (uint16_t)(((word(index) & 0xff) * 0xfa) >> 8);
      want.insert(want.end(), {(uint16_t)(q < k), 0x00fa, 0x00cd, k, word(index), (uint16_t)(index + 1)});
    }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), want);
  gm_expectNoneDisabled(0x80fd9d, 0x80ff16);
}

// The effect palette by the type of the object that makes the effect: the first match of
// 7, 8, 14, 11, 26, 19 decides between the three requests; the object at offset 0 gets
// palette 7 in both attribute words without a request. The allocator is a stand-in that
// logs the request and the object.
TEST(Bank80, EffectPaletteByTypeGroup) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t maker, type, want;  // want: the request, or 0 for the player-1 path
  } cases[] = {
      {2, 7, 0x9c},  {2, 8, 0x9c},  {4, 14, 0x9c}, {2, 11, 0x9d}, {2, 26, 0x9d},
      {6, 19, 0x9d}, {2, 0, 0x9b},  {2, 9, 0x9b},  {2, 27, 0x9b}, {2, 0x0107, 0x9b},
      {0, 7, 0},     {0, 26, 0},
  };
  Bank80Run r;
  r.imms(0x808ffd, 0x809044, {0x3e00, 7, 8, 14, 11, 26, 19, 0x9b, 0x9c, 0x9d});
  // Stand-in allocator: logs A and X, returns with carry set (no slot).
  Asm& st = r.patch(0x85c72d);
  st.jsl("log").op(0x8a).jsl("log").op(0x38).op(0x6b);
  Asm& t = r.patch(kJsr);
  t.op16(0x20, 0x8ffd).op(0x6b);  // JSR obj_effect_palette, RTL
  Asm& a = r.a;
  for (const Case& c : cases) {
    a.lda(c.type).staAbs((uint16_t)(0x52c8 + c.maker));
    a.lda(c.maker).staDp(0x2a);
    a.lda(0x1111).staAbs(0x24d2 + 0x10).staAbs(0x258a + 0x10);
    a.ldx(0x0010).jsl(kJsr);
    a.ldaAbs(0x24d2 + 0x10), gm_toLog(a);
    a.ldaAbs(0x258a + 0x10), gm_toLog(a);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x808ffd, 0x809044);
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    if (c.want) want.insert(want.end(), {c.want, 0x0010, 0x1111, 0x1111});
    else want.insert(want.end(), {0x3e00, 0x3e00});
  }
  EXPECT_EQ(r.log(), want);
}

// The pin of OBJ palette 7 by player 1's fighter type: the first match of 7, 8, 14 ($9C) or
// 11, 26, 19 ($9D), any other type $9B (compared as a word), loaded into slot 7 ($000E),
// whose upload request goes up by one; both reservation words $03E7 and colour 1 from the
// scene's table word, colour 0 untouched; A = the colour and X = 2 * the scene on return.
// The slot loader is a stand-in that logs the request and the slot.
TEST(Bank80, EffectPalettePinByPlayerOnesType) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t type, want;
  } cases[] = {
      {7, 0x9c},  {8, 0x9c},  {14, 0x9c}, {11, 0x9d},     {26, 0x9d},     {19, 0x9d},
      {0, 0x9b},  {9, 0x9b},  {27, 0x9b}, {0x0107, 0x9b}, {0x0b00, 0x9b},
  };
  const uint16_t colours[] = {0x7c1f, 0x03e0, 0x5294, 0x0421};  // the scene colour table
  Bank80Run r;
  // OBJ palette 7's colours 0 and 1 in vid_palette_buffer: set here, colour 1 loaded by the
  // pin, colour 0 read back to show it untouched.
  r.claim(0x7ec288, 4, "colours 0 and 1 of OBJ palette 7 in vid_palette_buffer", gm::Use::kGame);
  r.imms(0x809044, 0x809092, {7, 8, 14, 11, 26, 19, 0x9b, 0x9c, 0x9d, 0x000e, 0x03e7});
  r.romWords(0x809092, std::vector<uint16_t>(std::begin(colours), std::end(colours)));
  Asm& st = r.patch(0x85cd14);
  st.jsl("log").op(0x8a).jsl("log").op(0x18).op(0x6b);  // TXA, CLC, RTL
  Asm& a = r.a;
  for (size_t k = 0; k < std::size(cases); k++) {
    const uint16_t scene = (uint16_t)(k % std::size(colours));
    a.lda(cases[k].type).staAbs(0x36d0).lda(scene).staAbs(0x3a7e);
    a.lda((uint16_t)(0x0100 + k)).staAbs(0x1b00);
    a.lda(0x1111).staAbs(0x1b30).staAbs(0x1b50).lda(0x2222).staAbs(0xc288).staAbs(0xc28a);
    a.ldx(0x5555).ldy(0x6666).jsl(0x809044);
    gm_toLog(a), a.op(0x8a), gm_toLog(a);  // TXA
    for (uint16_t w : {0x1b00, 0x1b30, 0x1b50, 0xc288, 0xc28a}) gm_toLogAbs(a, w);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x809044, 0x809092);
  m.expectTranslated({{0x809044, 0x809091}});
  std::vector<uint16_t> want;
  for (size_t k = 0; k < std::size(cases); k++) {
    const uint16_t scene = (uint16_t)(k % std::size(colours));
    want.insert(want.end(), {cases[k].want, 0x000e, colours[scene], (uint16_t)(2 * scene), (uint16_t)(0x0101 + k),
                             0x03e7, 0x03e7, 0x2222, colours[scene]});
  }
  EXPECT_EQ(r.log(), want);
}

namespace {

using gm::kPoolInit;
constexpr uint16_t kLink = 0x4188, kKind = 0x265a, kHandler = 0x4170, kStamp = 0x4638, kList = 0x2b72,
                   kKey = 0x4650, kY = 0x3f18, kFlags = 0x5538, kAge = 0x4310;
// The owner is object 0; its links a, b and c are objects 8, 10 and 12.
constexpr uint16_t kChild[3] = {8, 10, 12};

uint16_t firstSlot(uint16_t s) { return (uint16_t)(0x40 + 0x20 * (s - 8)); }

struct AttachRun : Bank80Run {
  AttachRun() {
    gm_kernelImmediates(image);
    imms(0x808923, 0x808aa0,
         {0x7fff, 0x8000, 0x8000, 0x0080, 0x000e, 0x0008, 0x0201, 0x0051, 0x0020, 0xffff, 0x0004, 0x0018, 0x0201, 0x8b5a, 0x0080, 0x0000, 0x2000, 10});
    imms(0x808b0d, 0x808b1e, {0x8000});
    const uint32_t tables[3] = {0x86ec40, 0x86ec58, 0x86ec70};
    for (int l = 0; l < 3; l++) romWord(tables[l], kChild[l]);
    for (uint16_t s : kChild) {
      romWord(0x86ecd0 + s, (uint16_t)(0x0100 + s));
      romWord(0x86eb5c + s, firstSlot(s));
    }
    // obj_list_remove stand-in: logs A, spoils X and Y.
    patch(0x888574).jsl("log").ldx(0xeeee).ldy(0xeeee).op(0x6b);
    patch(kJsr).op16(0x20, 0x8923).op(0x6b);      // JSR obj_child_attach, RTL
    patch(kJsr + 4).op16(0x20, 0x8964).op(0x6b);  // JSR obj_child_attach_a, RTL
    gm_poolStart(a);         // D = the root block
    a.op8(0x64, 0x2a);                              // STZ $2A: the owner
    set(0x5480, 0x4000), set(0x52c8, 0x0017);       // the owner's facing and type
    set(0x3c34, 0x3000), set(0x3c36, 0x0042), set(0xeada, 0x0123);
    set(0x1862, 0x6262), set(0x1868, 0x6868);
    for (uint16_t s : kChild) {
      set(kKind + s, 0x9000 + s), set(kStamp + s, 0x0700 + s), set(0x52f8 + s, 0x0200 + s);
    }
  }
  // Calls the attach (link a only when linkA), then logs carry, A, X, Y and dp $0A, $2C,
  // $2E, $B0.
  void attach(uint16_t kind, bool linkA = false) {
    a.ldx(0x5555).ldy(0x6666).lda(kind).jsl(linkA ? kJsr + 4 : kJsr);
    a.op(0x08).op(0x48);  // PHP PHA
    gm_carryToA(a);
    gm_toLog(a);
    a.op(0x68).op(0x28);  // PLA PLP
    gm_toLog(a);
    a.op(0x8a), gm_toLog(a);
    a.op(0x98), gm_toLog(a);
    for (uint8_t d : {0x0a, 0x2c, 0x2e, 0xb0}) a.ldaDp(d), gm_toLog(a);
  }
};

}  // namespace

// Reuse before attach: a child of the kind (bit 15 ignored) in link b is taken although
// link a is free; a free link a then gets a new child with every word of its record, its ten
// slots, its place in the display list (equal key and y: before the older entry) and the
// spawned group process with the caller's words; a kind with bit 15 set passes the flagged
// link a to a new child in link b, listed after the entries of higher y; a kind with bit 15
// clear has the flagged link a emptied (the removal sees the link's object) and rebuilt.
TEST(Bank80, ChildAttachReusesReplacesAndBuildsNewChildren) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  AttachRun r;
  Asm& a = r.a;
  r.set(kKind + 10, 0xbc4a);  // link b already holds the kind
  // Display list: head -> 2 (key $60) -> 4 (key $51, y $80) -> 6 (key $51, y $40) -> end.
  r.set(kList + 0x18, 2), r.set(kList + 2, 4), r.set(kList + 4, 6), r.set(kList + 6, 0xffff);
  r.set(kKey + 2, 0x60), r.set(kKey + 4, 0x51), r.set(kKey + 6, 0x51);
  r.set(kY + 4, 0x80), r.set(kY + 6, 0x40), r.set(kY + 8, 0x80), r.set(kY + 10, 0x50);
  for (uint16_t k = 0; k < 0x200; k += 2) r.set((uint16_t)(kFlags + 0x40 + k), 0x1234);
  r.attach(0x3c4a);  // 1: reuse of link b
  r.set(kKind + 10, 0x1111);
  r.attach(0x3c4a);  // 2: new child in link a (8)
  r.attach(0xbc4b);  // 3: link a flagged, kind bit 15 set: new child in link b (10)
  for (uint16_t o : {0x18, 2, 8, 4, 10, 6}) gm_toLogAbs(a, (uint16_t)(kList + o));
  r.attach(0x3c4c);  // 4: link a flagged, kind bit 15 clear: 8 removed and rebuilt
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x808923, 0x808b1e);
  std::vector<uint16_t> got = r.log();
  ASSERT_EQ(got.size(), 4 * 8 + 6 + 1u);
  auto at = [&](size_t k) { return std::vector<uint16_t>(got.begin() + k, got.begin() + k + 8); };
  // carry, A, X, Y, dp $0A, $2C, $2E, $B0 (Y after a new child is the spawn's: not compared)
  EXPECT_EQ(at(0), (std::vector<uint16_t>{1, firstSlot(10), 10, 0x6666, 10, 10, firstSlot(10), 0x070a}));
  std::vector<uint16_t> n2 = at(8), n3 = at(16);
  n2[3] = n3[3] = 0;
  EXPECT_EQ(n2, (std::vector<uint16_t>{1, 0, 0x0100, 0, 0x0100, 8, firstSlot(8), 0x0042}));
  EXPECT_EQ(n3, (std::vector<uint16_t>{1, 0, 0x0200, 0, 0x0200, 10, firstSlot(10), 0x0043}));
  // head -> 2 -> 8 -> 4 -> 10 -> 6 -> end
  EXPECT_EQ(std::vector<uint16_t>(got.begin() + 24, got.begin() + 30),
            (std::vector<uint16_t>{2, 8, 4, 10, 6, 0xffff}));
  EXPECT_EQ(got[30], 0x0008);  // the removal's A
  std::vector<uint16_t> n5(got.begin() + 31, got.begin() + 39);
  n5[3] = 0;
  EXPECT_EQ(n5, (std::vector<uint16_t>{1, 0, 0x0300, 0, 0x0300, 8, firstSlot(8), 0x0044}));
  EXPECT_EQ(m.word(0x7e3c36), 0x0045);
  for (uint16_t s : {8, 10}) {
    SCOPED_TRACE(s);
    auto w = [&](uint16_t arr) { return m.word(0x7e0000 + arr + s); };
    EXPECT_EQ(w(kLink), 0x8000 | s);
    EXPECT_EQ(w(kHandler), 0x0100 + s);
    EXPECT_EQ(w(kKind), s == 8 ? 0xbc4c : 0xbc4b);
    EXPECT_EQ(w(0x2642), 0x0080);
    EXPECT_EQ(w(0x2ba4), 0x000e);
    EXPECT_EQ(w(0x2b8c), 0x0008);
    EXPECT_EQ(w(0x55f0), 0x0201);
    EXPECT_EQ(w(0x5480), 0x4000);
    EXPECT_EQ(w(0x52c8), 0x0017);
    EXPECT_EQ(w(kKey), 0x0051);
    EXPECT_EQ(w(0x5468), 0x0020);
    EXPECT_EQ(w(0x53b0), 0x0201 + s);
    EXPECT_EQ(w(0x24d2), 0x3000);
    EXPECT_EQ(w(kStamp), s == 8 ? 0x0044 : 0x0043);
    EXPECT_EQ(w(0x52e0), 0xffff);
    EXPECT_EQ(w(0x5608), 0xffff);
    EXPECT_EQ(w(kFlags), 0);
    EXPECT_EQ(w(0x2de4), 0);
    EXPECT_EQ(w(0x2e9c), 0x0123);
    EXPECT_EQ(w(0x2f54), 0x0004);
    for (uint16_t k = 0; k < 20; k += 2) {
      EXPECT_EQ(m.word(0x7e0000 + kFlags + firstSlot(s) + k), 0x2000) << k;
      EXPECT_EQ(m.word(0x7e0000 + kAge + firstSlot(s) + k), 0) << k;
    }
    EXPECT_EQ(m.word(0x7e0000 + kFlags + firstSlot(s) + 20), 0x1234);  // the next group's
  }
  // The group processes: id, the stores through X, the copied words of the caller.
  for (auto [b, s, stamp] : {std::tuple{0x0100, 8, 0x42}, std::tuple{0x0200, 10, 0x43}, std::tuple{0x0300, 8, 0x44}}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x02), 0x0201);
    EXPECT_EQ(m.word(0x7e0000 + b + 0xb0), stamp);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x62), 0x6262);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x68), 0x6868);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x2a), 0);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x2c), s);
    EXPECT_EQ(m.word(0x7e0000 + b + 0x2e), firstSlot(s));
  }
}

// Refusals: held links (bit 15 clear) are never replaced, flagged ones not for a kind with
// bit 15 set; the last link's word, its object in X and Y, and dp $0A come back with carry
// clear, and nothing is spawned or listed.
TEST(Bank80, ChildAttachRefusals) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  AttachRun r;
  Asm& a = r.a;
  r.set(kLink + 8, 0x0008), r.set(kLink + 10, 0x800a), r.set(kLink + 12, 0x000c);
  r.set(kList + 0x18, 0xffff);
  r.attach(0xbc4d);        // every link refuses
  r.attach(0x3c4d, true);  // link a only: held
  r.set(kLink + 8, 0x8008);
  r.attach(0xbc4d, true);  // link a only: flagged, the kind keeps it
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{0, 0x000c, 12, 12, 12, 0, 0, 0,  //
                                            0, 0x0008, 8, 8, 8, 0, 0, 0,     //
                                            0, 0x8008, 8, 8, 8, 0, 0, 0}));
  EXPECT_EQ(m.word(0x7e2b8a), 0xffff);
  EXPECT_EQ(m.word(0x7e3c36), 0x0042);
  EXPECT_EQ(m.word(0x7e0100 + 0x02), 0);  // no block taken
}

namespace {

using gm::kPass, gm::kSpawn, gm::kExit;

}  // namespace

// The match preparation as the flow runs it: far-called from a process, it sleeps one frame
// after spawning the scene set-up (a stand-in that logs and exits in the same pass) and
// returns in the next pass. The scene number from the choice word and the fighter types,
// the draws for players without a fighter (each draw read from its own table word, the
// drawn types taking part in the type tests), the colour-maths shadows and the cleared
// words; the callees outside this page are stand-ins that log their order.
TEST(Bank80, MatchPrepareScenesAndDraws) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t choice, p1, p2, state, scene, choiceAfter, p1After, p2After, draws;
  } cases[] = {
      {"choice $70", 0x70, 3, 4, 0x15, 0, 0, 3, 4, 0},
      {"choice 0", 0, 3, 4, 0, 5, 0, 3, 4, 0},
      {"choice kept", 0x23, 3, 4, 0, 0x23, 0x23, 3, 4, 0},
      {"$1A and $1B", 0x23, 0x1a, 0x1b, 0, 6, 0x23, 0x1a, 0x1b, 0},
      {"$1B and $1A in state $15", 0x70, 0x1b, 0x1a, 0x15, 0x17, 0, 0x1b, 0x1a, 0},
      {"$1A alone", 0, 5, 0x1a, 0x15, 0, 0, 5, 0x1a, 0},
      {"two draws give $1A and $1B", 0x23, 0xffff, 0x8000, 0, 6, 0x23, 0x1a, 0x1b, 2},
      {"player 2 draws", 0x23, 6, 0xffff, 0x15, 0x23, 0x23, 6, 0x13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bank80Run r;
    gm_kernelImmediates(r.image);
    r.imms(0x8084aa, 0x80857f, {0x70, 0, 0, 5, 0, 0x18, 0xff, 0x18, 0xff, 0x1a, 0, 0x1b, 6, 0x15, 0x17,
                                0x0100, 0x8f17, 0x0084, 1, 0x10, 0x02, 0xa1, 0xe0});
    r.imms(0x80fe79, 0x80fe8d, {0x00ff});
    // The fighter bytes (the high byte of each word is masked off).
    const uint8_t fighters[4] = {0x11, 0x1a, 0x13, 0x1b};
    for (int k = 0; k < 4; k++) r.romWord(0x80857f + 8 * k, (uint16_t)(0xa500 | fighters[k]));
    for (uint32_t k = 0; k < 0x24; k += 2) r.romWord(0x88ca86 + k, 0);  // the RAM tables' offsets
    r.patch(0x88a390).op(0x6b);                                        // obj_reset_all
    r.patch(0x85ca81).op(0x6b);                                        // proc_restart_fixed_a
    r.patch(0x85a67f).lda(0xa67f).jsl("log").op(0x6b);                 // snd_music_select
    r.patch(0x87e776).lda(0xe776).jsl("log").op(0x6b);                 // match_clear_player_words
    r.patch(0x848f17).lda(0x8f17).jsl("log").ldaDp(0x02).jsl("log").jml(kExit);  // the scene set-up
    Asm& a = r.a;
    auto set = [&](uint16_t adr, uint16_t v) { gm_set(a, adr, v); };
    set(0x3a84, c.choice), set(0x36d0, c.p1), set(0x3894, c.p2), set(0x36c0, c.state);
    set(0x3a7e, 0x7777), set(0xf67c, 0x7777), set(0x3a62, 0x7777), set(0x36c2, 0x7777);
    set(0x3550, 0x0310);                    // the draw counter: table words $10 and $11
    a.lda(0x1808).staLong(0x7f0010);         // word $10: $08 -> the byte at +8
    a.lda(0x0018).staLong(0x7f0012);         // word $11: $18 -> the byte at +24
    if (c.p1 < 0x8000) a.lda(0x0010).staLong(0x7f0010);  // player 2's draw alone: +16
    gm_poolStart(a);    // the pool, from the root block
    a.lda(1).staAbs(0x1a0e);
    gm_spawn(a, 0x0010, "flow");
    a.jsl(kPass);
    a.lda(0xaaaa).jsl("log");
    gm_passAt(a, 2);
    a.op(gm::STP);
    a.label("flow");
    a.far(0x8084aa);
    a.lda(0xbbbb).jsl("log");
    for (uint16_t w : {0x3a7e, 0x3a84, 0xf67c, 0x36d0, 0x3894, 0x3a62, 0x36c2, 0x1a1a, 0x1a1c, 0x1a1e, 0x3550})
      gm_toLogAbs(a, w);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    gm_expectNoneDisabled(0x8084aa, 0x80857f);
    std::vector<uint16_t> want = {0xe776, 0x8f17, 0x0100, 0xaaaa, 0xa67f, 0xbbbb,
                                  c.scene, c.choiceAfter, 0, c.p1After, c.p2After, 0, 0};
    std::vector<uint16_t> got = r.log();
    ASSERT_EQ(got.size(), want.size() + 4);
    EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.begin() + (long)want.size()), want);
    EXPECT_EQ(got[want.size()] & 0xff, 0xe0);      // the colour value
    EXPECT_EQ(got[want.size() + 1] & 0xff, 0xa1);  // the colour maths
    EXPECT_EQ(got[want.size() + 2] & 0xff, 0x02);  // the colour window
    EXPECT_EQ(got[want.size() + 3], 0x0310 + c.draws);
  }
}

// The debris emitter over drawn heights and signed speeds: the slot's obj_y is the floor
// less the drawn height (wrapping below 0), obj_speed_x the signed draw unchanged, both
// stored before the rise, and the emitter hands the coroutine to the resume. Its callees are
// stand-ins that log their arguments and scramble X, so the slot must be reloaded each time.
TEST(Bank80, DebrisEmitterHeightSpeedAndResume) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t slot, floor, height, speed;
  } cases[] = {
      {0x0046, 0x00c0, 0x0040, 0x0600}, {0x0048, 0x00c0, 0x006f, 0xf601},
      {0x0052, 0x0030, 0x0050, 0x0000}, {0x005e, 0x0100, 0x0045, 0x8000},
  };
  Bank80Run r;
  r.imms(0x809bf9, 0x809c43, {10, 0x00a0, 0x0020, 0x0040, 0x0030, 0x0a00, 0x0600, 0x0400, 0x9c43});
  r.romWord(0x809c7a, 0x0123);  // the list's first word
  // The stand-ins' answers by case, and the case's index (times 2), in the tests' buffers.
  constexpr uint16_t kHeights = 0x6800, kSpeeds = 0x6808, kSlots = 0x6810, kCase = 0x6818;
  static_assert(2 * std::size(cases) <= kSpeeds - kHeights, "a word per case in each table");
  r.claim(0x7e0000 | kHeights, kCase + 2 - kHeights, "the stand-ins' answers and the case");
  // obj_slot_claim: logs Y, sets the case's slot in dp $32.
  r.patch(0x808aa0).op(0x98).jsl("log").ldaAbs(kCase).op(0xaa).op16(0xbd, kSlots).staDp(0x32).ldx(0x7777).op(0x60);
  // obj_slot_place: logs X and Y.
  r.patch(0x808c9f).op(0x8a).jsl("log").op(0x98).jsl("log").ldx(0x7777).op(0x60);
  // obj_slot_init: logs A.
  r.patch(0x808b1e).jsl("log").ldx(0x7777).op(0x60);
  // rng_range: logs X and A, answers the case's height.
  Asm& h = r.patch(0x80fef0);
  gm_toLogX(h, gm::Keep::kA), gm_toLog(h);
  h.ldaAbs(kCase).op(0xaa).op16(0xbd, kHeights).ldx(0x7777).op(0x6b);
  // rng_signed: logs A, answers the case's speed.
  r.s.label("speed").ldaAbs(kCase).op(0xaa).op16(0xbd, kSpeeds).ldx(0x7777).op(0x6b);
  r.patch(0x80fee5).jsl("log").jsl("speed").op(0x6b);  // 9 bytes: rng_range follows at $FEF0
  // obj_slot_random_rise: logs A, X and the slot's obj_y and obj_speed_x.
  r.patch(0x808e00).jsl("log").op(0x8a).jsl("log").op8(0xa6, 0x32).op16(0xbd, 0x3f18).jsl("log").op16(0xbd, 0x3c38).jsl("log").op(0x60);
  // obj_slot_set_resume: logs A; its RTS returns to the emitter's caller.
  r.patch(0x808b41).jsl("log").op(0x60);
  r.patch(kJsr).op16(0x20, 0x9bf9).op(0x6b);  // JSR obj_emit_debris, RTL
  Asm& a = r.a;
  for (size_t k = 0; k < std::size(cases); k++) {
    const uint16_t i = (uint16_t)(2 * k);
    a.lda(cases[k].height).staAbs(kHeights + i);
    a.lda(cases[k].speed).staAbs(kSpeeds + i);
    a.lda(cases[k].slot).staAbs(kSlots + i);
  }
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    a.lda((uint16_t)(2 * k)).staAbs(kCase);
    a.lda(c.floor).staAbs(0x36b4);
    a.lda(0x5555).staAbs((uint16_t)(0x3f18 + c.slot)).staAbs((uint16_t)(0x3c38 + c.slot));
    a.jsl(kJsr);
    a.lda(0xeeee), gm_toLog(a);  // back in the caller
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x809bf9, 0x809c43);
  std::vector<uint16_t> want;
  for (const Case& c : cases)
    want.insert(want.end(), {10, 0x00a0, 0x0020, 0x0123, 0x0040, 0x0030, 0x0a00, 0x0600, 0x0400,
                             (uint16_t)(c.floor - c.height), c.speed, 0x9c43, 0xeeee});
  EXPECT_EQ(r.log(), want);
  for (const Case& c : cases) {
    EXPECT_EQ(m.word(0x7e0000 | (0x3f18 + c.slot)), (uint16_t)(c.floor - c.height));
    EXPECT_EQ(m.word(0x7e0000 | (0x3c38 + c.slot)), c.speed);
  }
  EXPECT_GT(m.translated, 20 * std::size(cases));
}

// The debris coroutine, entered as the slot group resumes a slot (X = dp $32 = the slot):
// the slot's landing word cleared and no other, then the landing sequence with 4 frames per
// step, the debris list and the gravity rng_below($30) + $60 (16-bit, wrapping).
TEST(Bank80, DebrisCoroutineClearsTheLandingWordAndPassesTheGravity) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t slot, drawn;
  } cases[] = {{0x0046, 0x0001}, {0x005e, 0x0030}, {0x0040, 0xffc0}};
  Bank80Run r;
  r.imms(0x809c43, 0x809c60, {0, 0x0030, 0x0060, 4, 0x9c7a});
  constexpr uint16_t kDrawn = 0x6800, kLand = 0x300c;  // the draw's answer (the tests' buffers)
  r.claim(0x7e0000 | kDrawn, 2, "the draw's answer");
  // rng_below: logs A, answers the case's draw, scrambles X.
  r.patch(0x80fe8d).jsl("log").ldaAbs(kDrawn).ldx(0x7777).op(0x6b);
  // obj_slot_land_then_end: logs A, X and Y; its RTS returns to the trampoline.
  r.patch(0x808c39).jsl("land").op(0x60);
  r.s.label("land").jsl("log").op(0x8a).jsl("log").op(0x98).jsl("log").op(0x6b);
  r.patch(kJsr).op16(0x20, 0x9c43).op(0x6b);  // JSR obj_debris_coroutine, RTL
  Asm& a = r.a;
  for (const Case& c : cases) {
    a.lda(c.drawn).staAbs(kDrawn);
    a.lda(0x5555).staAbs((uint16_t)(kLand + c.slot)).staAbs((uint16_t)(kLand + c.slot + 2));
    a.lda(c.slot).staDp(0x32).op(0xaa);  // TAX
    a.ldy(10).lda(0x9c42).jsl(kJsr);
    a.lda(0xeeee), gm_toLog(a);
    gm_toLogAbs(a, (uint16_t)(kLand + c.slot)), gm_toLogAbs(a, (uint16_t)(kLand + c.slot + 2));
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  gm_expectNoneDisabled(0x809c43, 0x809c60);
  std::vector<uint16_t> want;
  for (const Case& c : cases)
    want.insert(want.end(), {0x0030, 4, 0x9c7a, (uint16_t)(c.drawn + 0x60), 0xeeee, 0, 0x5555});
  EXPECT_EQ(r.log(), want);
  EXPECT_GE(m.translated, 11 * std::size(cases));
}
