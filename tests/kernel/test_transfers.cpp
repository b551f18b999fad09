// The reset-time hardware initialisation and the VRAM transfer queue on the whole
// machine, translated against interpreted.
#include <gtest/gtest.h>

#include "tests/gamecode/game_run.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

constexpr uint32_t kQueueAdd = 0x88ba4a, kQueueRun = 0x88ba79;
constexpr uint16_t kWrite = 0x1a2c, kRead = 0x1a2e, kBudget = 0x1b58;
constexpr uint16_t kOut = 0x6800;  // the words the tests keep for their checks, in the tests' buffers

// PEA #$007E, then the request: its source in bank $7E.
void add(Asm& a, uint16_t src, uint16_t vram, uint16_t bytes) {
  a.op16(0xf4, 0x007e).lda(src).ldx(vram).ldy(bytes).jsl(kQueueAdd);
}
// Runs the queue with data bank $80 and keeps the budget, the read index and DAS0 at rec.
void runQueue(Asm& a, uint16_t rec) {
  gm_dataBank(a, 0x80);
  a.jsl(kQueueRun);
  a.ldaAbs(kBudget).staLong(0x7e0000 | rec).ldaAbs(kRead).staLong(0x7e0000 | (rec + 2));
  a.ldaAbs(0x4305).staLong(0x7e0000 | (rec + 4));
  gm_dataBank(a, 0x7e);
}

void queueImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88ba62, 0x003e}, {0x88bac1, 0x003e},  // the ring of 32 entries
      {0x88ba7b, 0x01}, {0x88ba80, 0x80}, {0x88ba85, 0x18},  // mode 1 to VMDATA, VMAIN $80
      {0x88ba99, 0x0054}, {0x88baa2, 0x11f8},  // overhead per request, the frame's limit
      {0x88bab9, 0x01},                        // channel 0
  };
  for (auto& m : imms) r.imm(m.adr, m.value);
}

}  // namespace

TEST(BootHwInit, WritesEveryRegisterOnceOrTwiceInOrder) {
  GameRun run(gm::kDriverAlone);
  const struct { uint32_t adr; uint8_t value; } imms[] = {
      {0x88c7e7, 0x80}, {0x88c7eb, 0x8f}, {0x88c847, 0x80}, {0x88c858, 0x01}, {0x88c8ae, 0x30},
      {0x88c8b6, 0xe0}, {0x88c8be, 0x01}, {0x88c8c6, 0xff}, {0x88c8ec, 0x01},
  };
  for (auto& m : imms) run.imm(m.adr, m.value);
  run.a.record(0x6f00).op(gm::STP);  // the reset path has run boot_hw_init when the driver starts
  MachinePair* m = &run.build();
  m->watchWrites([](uint32_t) { return true; });
  ASSERT_TRUE(m->runTranslated(gm::kKernelPages));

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
  for (auto& x : m->writes(m->t))
    if (x.first >> 16 == 0x80) got.push_back(x);
  EXPECT_EQ(want.size(), 82u);
  EXPECT_EQ(got, want);

  Record r = m->record(0x6f00);
  EXPECT_EQ(r.db, 0x7e);  // the caller's data bank again
  EXPECT_EQ(r.p & 0x30, 0);
  EXPECT_EQ(m->byte(0x7e1a14), 0x8f);
  EXPECT_EQ(m->byte(0x7e1a16), 0x01);
}

TEST(VramQueue, SendsInOrderAcrossTheWrapAndStopsAtTheBudget) {
  GameRun run(gm::kDriverAlone);
  queueImmediates(run);
  Asm& a = run.a;
  // Source data: the word at $7E:4000 + x is x EOR $A5C3.
  a.ldx(0).label("fill").op(0x8a).op16(0x49, 0xa5c3).op16(0x9d, 0x4000).op(0xe8).op(0xe8);  // TXA EOR STA,X INX INX
  a.op16(0xe0, 0x2000).branch(0xd0, "fill");                                               // CPX BNE
  // Three requests from offset $3C: they wrap to offset 0.
  a.lda(0x003c).staAbs(kWrite).staAbs(kRead);
  add(a, 0x4000, 0x1000, 0x0020), a.record(0x6f00);
  add(a, 0x4100, 0x1100, 0x0040), a.record(0x6f20);
  add(a, 0x4200, 0x1200, 0x0060), a.record(0x6f40);
  a.stzAbs(kBudget);
  runQueue(a, kOut);
  // Three of $800 bytes: the third would reach the limit and waits for the next v-blank.
  a.lda(0x003c).staAbs(kWrite).staAbs(kRead);
  add(a, 0x4000, 0x2000, 0x0800), add(a, 0x4800, 0x2400, 0x0800), add(a, 0x5000, 0x2800, 0x0800);
  a.stzAbs(kBudget);
  runQueue(a, kOut + 0x10);
  a.stzAbs(kBudget);
  runQueue(a, kOut + 0x20);
  // A request that brings the budget exactly to the limit is not sent; one byte less is.
  add(a, 0x4000, 0x3000, 0x0020);
  a.lda(0x11f8 - 0x54 - 0x20).staAbs(kBudget);
  runQueue(a, kOut + 0x30);
  a.lda(0x11f8 - 0x54 - 0x20 - 1).staAbs(kBudget);
  runQueue(a, kOut + 0x40);
  runQueue(a, kOut + 0x50);  // empty: the read index is rewritten with its own value
  a.op(gm::STP);
  MachinePair* m = &run.build();
  ASSERT_TRUE(m->runTranslated(gm::kKernelPages));

  // The adds: the entry's offset in X, Y kept, the pushed word gone from the stack.
  uint16_t offsets[] = {0x3c, 0x3e, 0x00}, bytes[] = {0x20, 0x40, 0x60};
  for (int k = 0; k < 3; k++) {
    Record r = m->record(0x6f00 + 0x20 * k);
    EXPECT_EQ(r.x, offsets[k]);
    EXPECT_EQ(r.y, bytes[k]);
    EXPECT_EQ(r.s, 0x1fff);
  }
  // The first run sent all three in order, each counted with its overhead.
  auto out = [&](uint16_t at) { return m->word(0x7e0000u + kOut + at); };
  EXPECT_EQ(out(0x00), 0x20 + 0x40 + 0x60 + 3 * 0x54);
  EXPECT_EQ(out(0x02), 0x0002);
  const uint16_t* vram = m->t->ppu->vram;
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < bytes[k] / 2; j++) {
      uint16_t x = (uint16_t)(0x100 * k + 2 * j);
      EXPECT_EQ(vram[0x1000 + 0x100 * k + j], x ^ 0xa5c3) << k << " " << j;
    }
  // The budget stop: two sent, the third left at the head with its count in DAS0.
  EXPECT_EQ(out(0x10), 2 * 0x854 + 0x854);
  EXPECT_EQ(out(0x12), 0x0000);
  EXPECT_EQ(out(0x14), 0x0800);
  EXPECT_EQ(vram[0x2400], 0x0800 ^ 0xa5c3);
  EXPECT_EQ(out(0x20), 0x0854);  // the next v-blank sends it
  EXPECT_EQ(out(0x22), 0x0002);
  EXPECT_EQ(vram[0x2800], 0x1000 ^ 0xa5c3);
  EXPECT_EQ(out(0x30), 0x11f8);
  EXPECT_EQ(out(0x32), 0x0002);
  EXPECT_EQ(out(0x40), 0x11f7);
  EXPECT_EQ(out(0x42), 0x0004);
  EXPECT_EQ(out(0x50), 0x11f7);
  EXPECT_EQ(out(0x52), 0x0004);
}

TEST(VramQueue, AnAddToAFullQueueWaitsForTheVblank) {
  // 31 requests pending: the add spins until the NMI's run has made room, and only then
  // publishes the entry it had already written.
  GameRun run(gm::kDriverAlone);
  queueImmediates(run);
  Asm& n = run.patch(gm::kNmi);  // after the NMI entry's pushes: run the queue, count, restore
  n.sep(0x20).op24(0xaf, 0x004210).rep(0x20);  // LDA $004210: acknowledge
  gm_dataBank(n, 0x80);
  n.stzAbs(kBudget).jsl(kQueueRun);
  constexpr uint32_t kNmis = 0x7e0000u + kOut;  // the NMIs counted by the handler
  run.claim(kNmis, 2, "the NMI count");
  n.op24(0xaf, kNmis).op(0x1a).staLong(kNmis);  // LDA long, INC A, STA long
  n.rep(0x30).op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB PLD PLY PLX PLA RTI
  Asm& a = run.a;
  a.ldx(0).label("fill");
  a.lda(0x4000).op16(0x9d, 0x1600).lda(0x0000).op16(0x9d, 0x1640).lda(0x0010).op16(0x9d, 0x1680);
  a.lda(0x007e).op16(0x9d, 0x16c0).op(0xe8).op(0xe8).op16(0xe0, 0x0040).branch(0xd0, "fill");
  a.lda(0x0010).staAbs(kRead).lda(0x000e).staAbs(kWrite);
  a.sep(0x20).op8(0xa9, 0x81).staLong(0x004200).rep(0x20);  // NMI and joypad reading on
  add(a, 0x4000, 0x3000, 0x0020);
  a.record(0x6f00).op(gm::STP);
  MachinePair* m = &run.build();
  ASSERT_TRUE(m->runTranslated(gm::kKernelPages));
  EXPECT_EQ(m->word(kNmis), 1);          // one v-blank
  EXPECT_EQ(m->word(kWrite), 0x0010);    // published after the wait
  EXPECT_EQ(m->word(kRead), 0x000e);     // the run sent the 31 pending ones
  EXPECT_EQ(m->word(0x7e160e), 0x4000);  // the new entry, at offset $0E
  EXPECT_EQ(m->word(0x7e164e), 0x3000);
  EXPECT_EQ(m->word(0x7e168e), 0x0020);
  EXPECT_EQ(m->record(0x6f00).s, 0x1fff);
}

// One v-blank's transfers in their order: the sprite table, the frame uploads of a list
// whose middle entry has a handler of its own (it gets X = the object and Y = its list
// position, and goes back to the loop), then the queue. Each start runs channel 0 alone:
// the other channels keep their registers.
TEST(VramQueue, OneVblankStartsChannelZeroOnly) {
  GameRun run(gm::kDriverAlone);
  queueImmediates(run);
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88b9fe, 0x0004}, {0x88ba04, 0xc4aa}, {0x88ba0a, 0x007e}, {0x88ba10, 0x0220}, {0x88ba1b, 0x01},  // OAM
      {0x88b922, 0x01},   {0x88b927, 0x80},   {0x88b937, 0x0069}, {0x88b948, 0x80a8}, {0x88b957, 0x01},  // frames
      {0x88b96e, 0x80a8}, {0x88b981, 0x01},   {0x88b992, 0x18},   {0x88b997, 0x7e},
  };
  for (auto& i : imms) run.imm(i.adr, i.value);
  const uint32_t handler6 = run.s.pc;  // object 6's handler, among the stand-ins
  run.s.record(0x7000).b({0x4c, 0x8b, 0xb9});  // JMP $B98B
  std::vector<uint16_t> handlers(12, 0xb920), sources, targets;
  handlers[3] = (uint16_t)handler6;
  for (int i = 0; i < 12; i++) sources.push_back((uint16_t)(i << 8));  // $80A8 + $100 * i for object 2i
  for (int i = 0; i < 12; i++) targets.push_back((uint16_t)((0x20 + 0x04 * i) << 8));  // VRAM: $2000 + $400 * i
  run.romWords(0x88b9e3, handlers);
  run.romWords(0x86e322, sources);
  run.romWords(0x86e33a, targets);

  Asm& a = run.a;
  a.ldx(0).label("gfx").op(0x8a).op16(0x49, 0x3c3c).op16(0x9d, 0x80a8).op(0xe8).op(0xe8).op16(0xe0, 0x0c00);
  a.branch(0xd0, "gfx");
  for (uint16_t k = 0; k < 0x220; k += 2) a.lda((uint16_t)(0x5000 + k)).staAbs((uint16_t)(0xc4aa + k));
  // Objects 4, 6 and 8 listed: 4 with one part, 8 with two (the second $10 words on), 6
  // through its own handler.
  a.lda(0x0010).staAbs(0x1a6e).stzAbs(0x1a86).lda(0x0008).staAbs(0x1a72).lda(0x0004).staAbs(0x1a8a);
  a.lda(0x0010).staAbs(0x1a5a);
  a.lda(0x0004).staAbs(0x1a3a).lda(0x0006).staAbs(0x1a3c).lda(0x0008).staAbs(0x1a3e);
  // One queued request at offset $1C.
  a.lda(0x001e).staAbs(kWrite).lda(0x001c).staAbs(kRead);
  a.lda(0x4400).staAbs(0x161c).lda(0x1000).staAbs(0x165c).lda(0x0006).staAbs(0x169c).lda(0x007e).staAbs(0x16dc);
  for (uint16_t k = 0; k < 6; k += 2) a.lda((uint16_t)(0xabc0 + k)).staAbs((uint16_t)(0x4400 + k));
  a.stzAbs(kBudget);
  gm_dataBank(a, 0x80);
  for (uint16_t c = 0x4310; c < 0x4380; c += 0x10) a.lda(0x1234).staAbs((uint16_t)(c + 5)).lda(0x4321).staAbs((uint16_t)(c + 2));
  // Between the steps other uploads leave channel 0's mode, B-bus register and bank and
  // VMAIN changed.
  auto stale = [&] { a.lda(0x0000).staAbs(0x4300).staAbs(0x4304).sep(0x20).staAbs(0x2115).rep(0x20); };
  a.jsl(0x88b9fb);  // vid_oam_upload
  stale();
  a.ldy(0x0004).jsl(0x88b990);  // vid_transfer_dispatch
  stale();
  a.jsl(kQueueRun);
  gm_dataBank(a, 0x7e);
  a.op(gm::STP);
  MachinePair* m = &run.build();
  ASSERT_TRUE(m->runTranslated(gm::kKernelPages));

  const Dma& dma = *m->t->dma;
  for (int c = 1; c < 8; c++) {
    EXPECT_EQ(dma.channel[c].size, 0x1234) << c;
    EXPECT_EQ(dma.channel[c].aAdr, 0x4321) << c;
  }
  EXPECT_EQ(dma.channel[0].bAdr, 0x18);
  EXPECT_EQ(dma.channel[0].aBank, 0x7e);
  EXPECT_EQ(dma.channel[0].mode, 1);
  const Ppu& ppu = *m->t->ppu;
  for (int k = 0; k < 0x100; k++) EXPECT_EQ(ppu.oam[k], 0x5000 + 2 * k) << k;
  EXPECT_EQ(ppu.highOam[0x1e], 0x1e);
  EXPECT_EQ(ppu.highOam[0x1f], 0x52);
  auto gfx = [](uint16_t off) { return (uint16_t)(off ^ 0x3c3c); };  // the word at $7E:80A8 + off
  for (int k = 0; k < 8; k++) EXPECT_EQ(ppu.vram[0x2800 + k], gfx((uint16_t)(0x200 + 2 * k))) << k;
  for (int k = 0; k < 4; k++) EXPECT_EQ(ppu.vram[0x3000 + k], gfx((uint16_t)(0x400 + 2 * k))) << k;
  EXPECT_EQ(ppu.vram[0x2808], 0);
  EXPECT_EQ(ppu.vram[0x3004], 0);
  for (int k = 0; k < 2; k++) EXPECT_EQ(ppu.vram[0x3010 + k], gfx((uint16_t)(0x420 + 2 * k))) << k;
  EXPECT_EQ(ppu.vram[0x3012], 0);
  EXPECT_EQ(ppu.vram[0x2c00], 0);  // object 6: its handler sent nothing
  for (int k = 0; k < 3; k++) EXPECT_EQ(ppu.vram[0x1000 + k], 0xabc0 + 2 * k) << k;
  EXPECT_EQ(ppu.vram[0x1003], 0);
  Record r = m->record(0x7000);
  EXPECT_EQ(r.x, 0x0006);
  EXPECT_EQ(r.y, 0x0002);
  EXPECT_EQ(m->word(0x1a6e), 0);
  EXPECT_EQ(m->word(0x1a72), 0);
  EXPECT_EQ(m->word(kBudget), 0x10 + 0x69 + 0x08 + 0x04 + 0x69 + 0x06 + 0x54);
  EXPECT_EQ(m->word(kRead), 0x001e);
}
