// The hardware multiply and divide helpers on the whole machine, translated against
// interpreted: a driver in bank $88 calls each over a table of operands and keeps the
// registers after every call.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"
#include "snes/cpu.h"
#include "snes/snes.h"

namespace {

// Entry points in bank $84; all three lie in the range that go() passes to runTranslated.
constexpr uint32_t kMul8 = 0x84feee, kDiv16 = 0x84ff18, kMul16 = 0x84ff31;
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // one 24-byte record per call
// The longest table has 8 calls, so the records take 8 * 24 = 192 bytes and end well below $200;
// the extra words need at most 8 * 8 = 64 of the remaining $80 bytes claimed.
constexpr uint16_t kExtra = kOut + 0x200;                  // the extra words

// The writes to the multiply and divide unit, $4202-$4206.
bool isUnitWrite(uint32_t adr) {
  // Masking the bank with $7F folds $80-$BF onto $00-$3F, so $80:4202 and $00:4202 both match,
  // while $7E:4202 is work RAM and does not.
  return (adr & 0xffff) >= 0x4202 && (adr & 0xffff) <= 0x4206 && ((adr >> 16) & 0x7f) < 0x40;
}

// The driver alone; go() runs it with the unit's writes watched.
struct MathRun : GameRun {
  MathRun() : GameRun(gm::kDriverAlone) { claim(0x7e0000 | kOut, 0x280, "the records and the extra words"); }
  // Appends the final STP, so call it once, after the driver's code is complete. A failed run is
  // reported but does not end the test.
  MachinePair& go() {
    a.op(gm::STP);
    MachinePair& pair = build();
    pair.watchWrites(isUnitWrite);
    EXPECT_TRUE(pair.runTranslated({{0x84feee, 0x84ff82}}));
    return pair;
  }
};

}  // namespace

TEST(SoundMath, Mul8KeepsLowBytesAndClearsIndexHighBytes) {
  const struct { uint16_t a, x, y; } cases[] = {
      {0x1234, 0x0056, 0x1234}, {0x1234, 0x01ff, 0xffff}, {0x00ff, 0x00ff, 0x0000},
      {0xff00, 0x1200, 0x8001}, {0x0001, 0x0080, 0x00ff}, {0x0080, 0xff02, 0x4000},
  };
  MathRun run;
  Asm& a = run.a;
  int n = 0;
  for (auto& c : cases) a.lda(c.a).ldx(c.x).ldy(c.y).jsl(kMul8).record(kOut + 24 * n++);
  MachinePair* m = &run.go();
  for (int k = 0; k < n; k++) {
    Record r = m->record(kOut + 24 * k);
    auto& c = cases[k];
    EXPECT_EQ(r.a, (c.a & 0xff) * (c.x & 0xff)) << k;
    // Only low bytes are multiplied: $1234 and $0056 give $34 * $56 = $1178, with X left at $0056.
    EXPECT_EQ(r.x, c.x & 0xff) << k;
    EXPECT_EQ(r.y, c.y & 0xff) << k;
    EXPECT_EQ(r.p & 0x30, 0u) << k;  // back to 16-bit registers
    // Z and N must describe the 16-bit product: $80 * $02 = $0100 has a zero low byte but Z clear,
    // and $FF * $FF = $FE01 sets N.
    EXPECT_EQ((r.p >> 1) & 1, r.a == 0 ? 1 : 0) << k;
    EXPECT_EQ((r.p >> 7) & 1, r.a >> 15) << k;
  }
}

TEST(SoundMath, Div16QuotientRemainderAndZeroDivisor) {
  const struct { uint16_t a, x; } cases[] = {
      {0x2000, 0x0003}, {0x2000, 0x0100}, {0xffff, 0x00ff}, {0x0000, 0x0007},
      {0x0005, 0x0009}, {0xffff, 0x0001}, {0x1234, 0xab10},
  };
  MathRun run;
  Asm& a = run.a;
  int n = 0;
  for (auto& c : cases) {
    a.lda(c.a).ldx(c.x).ldy(0x5a5a).jsl(kDiv16).record(kOut + 24 * n);
    // LDA long from the remainder register overwrites A, so it has to follow the record.
    a.op24(0xaf, 0x804216).staLong(0x7e0000 | (kExtra + 2 * n));  // the remainder
    n++;
  }
  MachinePair* m = &run.go();
  for (int k = 0; k < n; k++) {
    Record r = m->record(kOut + 24 * k);
    auto& c = cases[k];
    uint8_t d = c.x & 0xff;
    // Only X's low byte divides: $1234 by $AB10 is $1234 / $10 = $0123, remainder 4. X = $0100
    // therefore divides by zero, for which the hardware gives $FFFF and the dividend as remainder.
    uint16_t q = d ? c.a / d : 0xffff, rem = d ? c.a % d : c.a;
    EXPECT_EQ(r.a, q) << k;
    EXPECT_EQ(m->word(0x7e0000 | (kExtra + 2 * k)), rem) << k;
    EXPECT_EQ(r.x, c.x) << k;
    EXPECT_EQ(r.y, 0x5a5a) << k;
    EXPECT_EQ(r.p & 0x30, 0u) << k;
  }
}

TEST(SoundMath, Mul16FullProductAndZeroShortcut) {
  const struct { uint16_t f1, f2; uint8_t db; } cases[] = {
      {0xffff, 0xffff, 0x7e}, {0x1234, 0x5678, 0x80}, {0x0000, 0x1234, 0x7e}, {0x1234, 0x0000, 0x00},
      {0x00ff, 0xff00, 0x7e}, {0x0100, 0x0100, 0x81}, {0x8001, 0x0003, 0x7e}, {0x0001, 0x0001, 0x7e},
  };
  MathRun run;
  Asm& a = run.a;
  int n = 0;
  for (auto& c : cases) {
    gm_dataBank(a, c.db);
    // Nonzero filler in both product words shows whether the zero shortcut really stores a zero
    // product.
    a.lda(0x5555).staLong(0x7e0096).staLong(0x7e0098);  // stale product
    a.lda(c.f1).staLong(0x7e009a).lda(c.f2).staLong(0x7e009e);
    a.ldx(0x1111).ldy(0x2222).jsl(kMul16).record(kOut + 24 * n);
    uint32_t e = 0x7e0000 | (kExtra + 8 * n);
    a.op24(0xaf, 0x7e0096).staLong(e).op24(0xaf, 0x7e0098).staLong(e + 2);
    a.op24(0xaf, 0x7e009a).staLong(e + 4).op24(0xaf, 0x7e009e).staLong(e + 6);
    gm_dataBank(a, 0x7e);
    n++;
  }
  MachinePair* m = &run.go();
  for (int k = 0; k < n; k++) {
    Record r = m->record(kOut + 24 * k);
    auto& c = cases[k];
    uint32_t e = 0x7e0000 | (kExtra + 8 * k);
    // The cast keeps the multiplication unsigned; $FFFF * $FFFF = $FFFE0001 would overflow a
    // signed int.
    uint32_t prod = (uint32_t)c.f1 * c.f2;
    EXPECT_EQ(m->word(e) | (uint32_t)m->word(e + 2) << 16, prod) << k;
    EXPECT_EQ(m->word(e + 4), c.f1) << k;
    EXPECT_EQ(m->word(e + 6), c.f2) << k;
    EXPECT_EQ(r.db, c.db) << k;
    EXPECT_EQ(r.p & 0x30, 0u) << k;
    // With a zero factor the index registers come back as loaded; otherwise they hold factor
    // bytes, for $1234 * $5678 X = $78 and Y = $12.
    if (c.f1 == 0 || c.f2 == 0) {
      EXPECT_EQ(r.x, 0x1111) << k;
      EXPECT_EQ(r.y, 0x2222) << k;
    } else {
      EXPECT_EQ(r.x, c.f2 & 0xff) << k;
      EXPECT_EQ(r.y, c.f1 >> 8) << k;
    }
  }
}

TEST(SoundMath, Mul16WithAZeroFactorLeavesTheUnitAlone) {
  MathRun base;  // the start-up's own writes to the unit
  base.a.lda(0).staLong(0x7e009a).lda(0x4321).staLong(0x7e009e);
  MachinePair* b = &base.go();
  // The factor stores go to work RAM and are not watched, so the two runs may differ in them; a
  // unit write made by either call below would break the equality.
  CpuWrites baseline = b->writes(b->t);
  MathRun run;
  Asm& a = run.a;
  a.lda(0).staLong(0x7e009a).lda(0x4321).staLong(0x7e009e).jsl(kMul16);
  a.lda(0x4321).staLong(0x7e009a).lda(0).staLong(0x7e009e).jsl(kMul16);
  MachinePair* m = &run.go();
  EXPECT_EQ(m->writes(m->t), baseline);
}
