// The reset-time hardware initialisation and the VRAM transfer queue on the whole
// machine, translated against interpreted.
#include <gtest/gtest.h>

#include <map>

#include "kernel_machine.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

constexpr uint32_t kQueueAdd = 0x88ba4a, kQueueRun = 0x88ba79;
constexpr uint16_t kWrite = 0x1a2c, kRead = 0x1a2e, kBudget = 0x1b58;
constexpr uint8_t STP = 0xdb;

std::map<void*, std::vector<std::pair<uint32_t, uint8_t>>> g_writes;
void logWrite(void* mem, uint32_t adr, uint8_t v) {
  g_writes[mem].push_back({adr, v});
  snes_cpuWrite(mem, adr, v);
}

void finishAndRun(Asm& a, std::vector<uint8_t>& image, std::unique_ptr<KernelPair>& m) {
  a.finish(image);
  km_finishImage(image);
  m = std::make_unique<KernelPair>(image);
}

void expectTranslated(const KernelPair& m) {
  if (!km_bank88Built()) return;
  EXPECT_GT(m.translated, 0u);
  EXPECT_EQ(m.interpretedEntries(), std::vector<std::string>{});
}

// PEA #$007E, then the request: its source in bank $7E.
void add(Asm& a, uint16_t src, uint16_t vram, uint16_t bytes) {
  a.op16(0xf4, 0x007e).lda(src).ldx(vram).ldy(bytes).jsl(kQueueAdd);
}
void dataBank(Asm& a, uint8_t bank) { a.op16(0xf4, bank * 0x101).op(0xab).op(0xab); }  // PEA, PLB, PLB
// Runs the queue with data bank $80 and keeps the budget, the read index and DAS0 at rec.
void runQueue(Asm& a, uint16_t rec) {
  dataBank(a, 0x80);
  a.jsl(kQueueRun);
  a.ldaAbs(kBudget).staLong(0x7e0000 | rec).ldaAbs(kRead).staLong(0x7e0000 | (rec + 2));
  a.ldaAbs(0x4305).staLong(0x7e0000 | (rec + 4));
  dataBank(a, 0x7e);
}

void queueImmediates(std::vector<uint8_t>& image) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88ba62, 0x003e}, {0x88bac1, 0x003e},  // the ring of 32 entries
      {0x88ba7b, 0x01}, {0x88ba80, 0x80}, {0x88ba85, 0x18},  // mode 1 to VMDATA, VMAIN $80
      {0x88ba99, 0x0054}, {0x88baa2, 0x11f8},  // overhead per request, the frame's limit
      {0x88bab9, 0x01},                        // channel 0
  };
  for (auto& m : imms) km_imm(image, m.adr, m.value);
}

}  // namespace

TEST(BootHwInit, WritesEveryRegisterOnceOrTwiceInOrder) {
  std::vector<uint8_t> image = km_image();
  const struct { uint32_t adr; uint8_t value; } imms[] = {
      {0x88c7e7, 0x80}, {0x88c7eb, 0x8f}, {0x88c847, 0x80}, {0x88c858, 0x01}, {0x88c8ae, 0x30},
      {0x88c8b6, 0xe0}, {0x88c8be, 0x01}, {0x88c8c6, 0xff}, {0x88c8ec, 0x01},
  };
  for (auto& m : imms) km_imm(image, m.adr, m.value);
  Asm a(km::kDriver);  // the reset path has run boot_hw_init when the driver starts
  a.record(0x3200).op(STP);
  std::unique_ptr<KernelPair> m;
  finishAndRun(a, image, m);
  g_writes.clear();
  m->t->cpu->write = logWrite;
  m->i->cpu->write = logWrite;
  ASSERT_TRUE(m->run());
  expectTranslated(*m);
  EXPECT_EQ(g_writes[m->t], g_writes[m->i]);

  // Every store of the routine goes through the data bank it pushed: $80.
  std::vector<std::pair<uint32_t, uint8_t>> want, got;
  auto w = [&](uint16_t r, uint8_t v, int times = 1) {
    for (int k = 0; k < times; k++) want.push_back({0x800000 | r, v});
  };
  w(0x2100, 0x8f), w(0x1a14, 0x8f);
  for (uint16_t r = 0x2101; r <= 0x210c; r++) w(r, 0);
  for (uint16_t r = 0x210d; r <= 0x2114; r++) w(r, 0, 2);  // the write-twice scroll registers
  w(0x2115, 0x80);
  for (uint16_t r = 0x2116; r <= 0x211a; r++) w(r, 0);
  w(0x211b, 0), w(0x211b, 0x01), w(0x211c, 0, 2), w(0x211d, 0, 2), w(0x211e, 0), w(0x211e, 0x01);
  w(0x211f, 0, 2), w(0x2120, 0, 2);
  for (uint16_t r = 0x2121; r <= 0x212f; r++) w(r, 0);
  w(0x2130, 0x30), w(0x2131, 0), w(0x2132, 0xe0), w(0x2133, 0);
  w(0x4200, 0x01), w(0x1a16, 0x01), w(0x4201, 0xff);
  for (uint16_t r = 0x4202; r <= 0x420c; r++) w(r, 0);
  w(0x420d, 0x01);
  for (auto& x : g_writes[m->t])
    if (x.first >> 16 == 0x80) got.push_back(x);
  EXPECT_EQ(want.size(), 82u);
  EXPECT_EQ(got, want);

  Record r = m->record(0x3200);
  EXPECT_EQ(r.db, 0x7e);  // the caller's data bank again
  EXPECT_EQ(r.p & 0x30, 0);
  EXPECT_EQ(m->byte(0x7e1a14), 0x8f);
  EXPECT_EQ(m->byte(0x7e1a16), 0x01);
}

TEST(VramQueue, SendsInOrderAcrossTheWrapAndStopsAtTheBudget) {
  std::vector<uint8_t> image = km_image();
  queueImmediates(image);
  Asm a(km::kDriver);
  // Source data: the word at $7E:4000 + x is x EOR $A5C3.
  a.ldx(0).label("fill").op(0x8a).op16(0x49, 0xa5c3).op16(0x9d, 0x4000).op(0xe8).op(0xe8);  // TXA EOR STA,X INX INX
  a.op16(0xe0, 0x2000).branch(0xd0, "fill");                                               // CPX BNE
  // Three requests from offset $3C: they wrap to offset 0.
  a.lda(0x003c).staAbs(kWrite).staAbs(kRead);
  add(a, 0x4000, 0x1000, 0x0020), a.record(0x3200);
  add(a, 0x4100, 0x1100, 0x0040), a.record(0x3220);
  add(a, 0x4200, 0x1200, 0x0060), a.record(0x3240);
  a.stzAbs(kBudget);
  runQueue(a, 0x3300);
  // Three of $800 bytes: the third would reach the limit and waits for the next v-blank.
  a.lda(0x003c).staAbs(kWrite).staAbs(kRead);
  add(a, 0x4000, 0x2000, 0x0800), add(a, 0x4800, 0x2400, 0x0800), add(a, 0x5000, 0x2800, 0x0800);
  a.stzAbs(kBudget);
  runQueue(a, 0x3310);
  a.stzAbs(kBudget);
  runQueue(a, 0x3320);
  // A request that brings the budget exactly to the limit is not sent; one byte less is.
  add(a, 0x4000, 0x3000, 0x0020);
  a.lda(0x11f8 - 0x54 - 0x20).staAbs(kBudget);
  runQueue(a, 0x3330);
  a.lda(0x11f8 - 0x54 - 0x20 - 1).staAbs(kBudget);
  runQueue(a, 0x3340);
  runQueue(a, 0x3350);  // empty: the read index is rewritten with its own value
  a.op(STP);
  std::unique_ptr<KernelPair> m;
  finishAndRun(a, image, m);
  ASSERT_TRUE(m->run());
  expectTranslated(*m);

  // The adds: the entry's offset in X, Y kept, the pushed word gone from the stack.
  uint16_t offsets[] = {0x3c, 0x3e, 0x00}, bytes[] = {0x20, 0x40, 0x60};
  for (int k = 0; k < 3; k++) {
    Record r = m->record(0x3200 + 0x20 * k);
    EXPECT_EQ(r.x, offsets[k]);
    EXPECT_EQ(r.y, bytes[k]);
    EXPECT_EQ(r.s, 0x1fff);
  }
  // The first run sent all three in order, each counted with its overhead.
  EXPECT_EQ(m->word(0x7e3300), 0x20 + 0x40 + 0x60 + 3 * 0x54);
  EXPECT_EQ(m->word(0x7e3302), 0x0002);
  const uint16_t* vram = m->t->ppu->vram;
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < bytes[k] / 2; j++) {
      uint16_t x = (uint16_t)(0x100 * k + 2 * j);
      EXPECT_EQ(vram[0x1000 + 0x100 * k + j], x ^ 0xa5c3) << k << " " << j;
    }
  // The budget stop: two sent, the third left at the head with its count in DAS0.
  EXPECT_EQ(m->word(0x7e3310), 2 * 0x854 + 0x854);
  EXPECT_EQ(m->word(0x7e3312), 0x0000);
  EXPECT_EQ(m->word(0x7e3314), 0x0800);
  EXPECT_EQ(vram[0x2400], 0x0800 ^ 0xa5c3);
  EXPECT_EQ(m->word(0x7e3320), 0x0854);  // the next v-blank sends it
  EXPECT_EQ(m->word(0x7e3322), 0x0002);
  EXPECT_EQ(vram[0x2800], 0x1000 ^ 0xa5c3);
  EXPECT_EQ(m->word(0x7e3330), 0x11f8);
  EXPECT_EQ(m->word(0x7e3332), 0x0002);
  EXPECT_EQ(m->word(0x7e3340), 0x11f7);
  EXPECT_EQ(m->word(0x7e3342), 0x0004);
  EXPECT_EQ(m->word(0x7e3350), 0x11f7);
  EXPECT_EQ(m->word(0x7e3352), 0x0004);
}

TEST(VramQueue, AnAddToAFullQueueWaitsForTheVblank) {
  // 31 requests pending: the add spins until the NMI's run has made room, and only then
  // publishes the entry it had already written.
  std::vector<uint8_t> image = km_image();
  queueImmediates(image);
  Asm n(km::kNmi);  // after the NMI entry's pushes: run the queue, count, restore
  n.sep(0x20).op24(0xaf, 0x004210).rep(0x20);  // LDA $004210: acknowledge
  dataBank(n, 0x80);
  n.stzAbs(kBudget).jsl(kQueueRun);
  n.op24(0xaf, 0x7e3400).op(0x1a).staLong(0x7e3400);  // LDA long, INC A, STA long
  n.rep(0x30).op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB PLD PLY PLX PLA RTI
  n.finish(image);
  Asm a(km::kDriver);
  a.ldx(0).label("fill");
  a.lda(0x4000).op16(0x9d, 0x1600).lda(0x0000).op16(0x9d, 0x1640).lda(0x0010).op16(0x9d, 0x1680);
  a.lda(0x007e).op16(0x9d, 0x16c0).op(0xe8).op(0xe8).op16(0xe0, 0x0040).branch(0xd0, "fill");
  a.lda(0x0010).staAbs(kRead).lda(0x000e).staAbs(kWrite);
  a.sep(0x20).op8(0xa9, 0x81).staLong(0x004200).rep(0x20);  // NMI and joypad reading on
  add(a, 0x4000, 0x3000, 0x0020);
  a.record(0x3200).op(STP);
  std::unique_ptr<KernelPair> m;
  finishAndRun(a, image, m);
  ASSERT_TRUE(m->run());
  expectTranslated(*m);
  EXPECT_EQ(m->word(0x7e3400), 1);       // one v-blank
  EXPECT_EQ(m->word(kWrite), 0x0010);    // published after the wait
  EXPECT_EQ(m->word(kRead), 0x000e);     // the run sent the 31 pending ones
  EXPECT_EQ(m->word(0x7e160e), 0x4000);  // the new entry, at offset $0E
  EXPECT_EQ(m->word(0x7e164e), 0x3000);
  EXPECT_EQ(m->word(0x7e168e), 0x0020);
  EXPECT_EQ(m->record(0x3200).s, 0x1fff);
}
