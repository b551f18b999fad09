// Bank $80 system routines on the whole machine, translated against interpreted: the
// bounded draw over its four masks and the multiply path, and the fighter-type groups of
// the effect palette. A driver in bank $88 sets the inputs, calls the routine and logs the
// results; the log is checked against a model of the routine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/kernel/kernel_machine.h"
#include "tools/vxgen/skeleton.h"

namespace {

constexpr uint8_t STP = 0xdb;
constexpr uint32_t kOut = 0x7fc000;    // the log: byte count, then the words
constexpr uint32_t kStubs = 0x88d000;  // stand-ins and helpers, outside every chunk
constexpr uint32_t kJsr = 0x80ff40;    // JSR trampolines: unlisted bytes of bank $80

bool gameBanks() { return rc_banks[0x80] != nullptr && rc_banks[0x88] != nullptr; }

// The entries in [lo, hi) in mode 0 that carry a data immediate, in address order.
std::vector<uint32_t> immediatesIn(uint32_t lo, uint32_t hi) {
  const SkelProgram* p = skel_program();
  std::vector<uint32_t> v;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= lo && l.adr < hi && l.mode == 0 && l.len >= 2 && !(l.fixed & 2)) v.push_back(l.adr);
  }
  return v;
}

struct Bank80Run {
  std::vector<uint8_t> image = km_image();
  Asm a{km::kDriver};
  Asm s{kStubs};
  std::vector<Asm> patches;
  std::unique_ptr<KernelPair> m;

  Bank80Run() {
    // out: appends A to the log; keeps A, X, Y and the flags (any data bank).
    s.label("out");
    s.op(0x08).op(0xda).op(0x48);
    s.op24(0xaf, kOut).op(0xaa).op(0x68);
    s.op24(0x9f, kOut + 2);
    s.op(0xe8).op(0xe8).op(0x48).op(0x8a);
    s.op24(0x8f, kOut).op(0x68).op(0xfa).op(0x28);
    s.op(0x6b);
    a.op16(0xf4, 0x7e7e).op(0xab).op(0xab);  // data bank $7E
    a.lda(0x1700).op(0x5b);                  // D = $1700
  }
  // The immediates of [lo, hi) in address order; the count must match the listing's.
  void imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v) {
    std::vector<uint32_t> at = immediatesIn(lo, hi);
    ASSERT_EQ(at.size(), v.size()) << std::hex << lo;
    for (size_t k = 0; k < v.size(); k++) km_imm(image, at[k], v[k]);
  }
  Asm& patch(uint32_t adr) {
    patches.emplace_back(adr);
    return patches.back();
  }
  KernelPair& go() {
    for (auto& [n, v] : s.labels) a.labels[n] = v;
    for (auto& [n, v] : a.labels) s.labels[n] = v;
    a.finish(image);
    s.finish(image);
    for (Asm& p : patches) {
      p.labels = s.labels;
      p.finish(image);
    }
    km_finishImage(image);
    m = std::make_unique<KernelPair>(image);
    return *m;
  }
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> v;
    for (int k = 0; k < m->word(kOut); k += 2) v.push_back(m->word(kOut + 2 + k));
    return v;
  }
  std::vector<uint32_t> disabledIn(uint32_t lo, uint32_t hi) const {
    std::vector<uint32_t> v;
    for (int k = 0; k < rc_insn_count; k++)
      if (rc_guard[k].adr >= lo && rc_guard[k].adr < hi && rc_disabled[k]) v.push_back(rc_guard[k].adr);
    return v;
  }
};

void out(Asm& a) { a.jsl("out"); }
void outAbs(Asm& a, uint16_t adr) { a.ldaAbs(adr), out(a); }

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
  if (!gameBanks()) GTEST_SKIP() << "game banks not built";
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
      out(a);
      a.op(0x8a), out(a);  // TXA
      a.op(0x98), out(a);  // TYA
      outAbs(a, kBound);
      outAbs(a, kLast);
      outAbs(a, kIndex);
    }
  a.op(STP);
  KernelPair& m = r.go();
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(r.disabledIn(0x80fe79, 0x80fee5).empty());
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

// The effect palette by the type of the object that makes the effect: the first match of
// 7, 8, 14, 11, 26, 19 decides between the three requests; the object at offset 0 gets
// palette 7 in both attribute words without a request. The allocator is a stand-in that
// logs the request and the object.
TEST(Bank80, EffectPaletteByTypeGroup) {
  if (!gameBanks()) GTEST_SKIP() << "game banks not built";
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
  st.jsl("out").op(0x8a).jsl("out").op(0x38).op(0x6b);
  Asm& t = r.patch(kJsr);
  t.op16(0x20, 0x8ffd).op(0x6b);  // JSR obj_effect_palette, RTL
  Asm& a = r.a;
  for (const Case& c : cases) {
    a.lda(c.type).staAbs((uint16_t)(0x52c8 + c.maker));
    a.lda(c.maker).staDp(0x2a);
    a.lda(0x1111).staAbs(0x24d2 + 0x10).staAbs(0x258a + 0x10);
    a.ldx(0x0010).jsl(kJsr);
    a.ldaAbs(0x24d2 + 0x10), out(a);
    a.ldaAbs(0x258a + 0x10), out(a);
  }
  a.op(STP);
  KernelPair& m = r.go();
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(r.disabledIn(0x808ffd, 0x809044).empty());
  std::vector<uint16_t> want;
  for (const Case& c : cases) {
    if (c.want) want.insert(want.end(), {c.want, 0x0010, 0x1111, 0x1111});
    else want.insert(want.end(), {0x3e00, 0x3e00});
  }
  EXPECT_EQ(r.log(), want);
}
