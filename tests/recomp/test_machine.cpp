// The bank $00 entries and the image guard on the whole machine: translated runs against
// interpreted ones, compared through the machine snapshot (processor, timing, memories,
// every component) step by step and frame by frame.
#include <gtest/gtest.h>

#include <cstring>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/recomp.h"
#include "tests/recomp/lockstep.h"
#include "tools/romkit/romkit.h"
#include "tools/vxgen/skeleton.h"

namespace vxwrong {
const SkelProgram* skel_program();
}

namespace {

// The skeleton image with a small driver in its gaps: the reset entry's stack pointer and
// direct page, a boot_hw_init that enables the NMI and returns, a main loop at boot_start,
// and an nmi_body that restores the registers the NMI entry saved.
struct Patch {
  uint32_t adr;
  std::vector<uint8_t> bytes;
};
const std::vector<Patch> kDriver = {
    {0x0083de, {0xf0, 0x1f}},  // LDA #$1FF0 (stack pointer)
    {0x0083e2, {0x00, 0x00}},  // LDA #$0000 (direct page)
    {0x88c7e4, {0xe2, 0x20, 0xa9, 0x80, 0x8f, 0x00, 0x42, 0x00, 0xc2, 0x20, 0x6b}},  // NMI on; RTL
    {0x8083f2, {0x58, 0xa5, 0x12, 0x1a, 0x85, 0x12, 0x80, 0xf9}},  // CLI; count in dp $12 for ever
    {0x808743, {0xab, 0x2b, 0x7a, 0xfa, 0x68, 0x40}},              // PLB PLD PLY PLX PLA RTI
};

std::vector<uint8_t> testImage(const std::vector<Patch>& extra = {}) {
  const SkelProgram* p = skel_program();
  RomImage rom;
  rom.spec.map = romLoRom;
  rom.data.assign(p->image, p->image + p->imageSize);
  for (auto* set : {&kDriver, &extra})
    for (const Patch& pt : *set)
      for (size_t i = 0; i < pt.bytes.size(); i++) rom.data[skel_romOffset(pt.adr + i)] = pt.bytes[i];
  romkit_updateChecksum(rom);
  return rom.data;
}

const SkelProgram* g_prog;
// The dispatcher over another program's tables (the deliberately wrong one).
bool hookProgram(Cpu* cpu) {
  const RcChunkFn* t = g_prog->banks[cpu->k];
  RcChunkFn f = t ? t[cpu->pc >> 10] : nullptr;
  return f && f(cpu);
}

// A translated machine and an interpreted one, run in lockstep.
struct Lockstep : ::testing::Test {
  Snes* t = nullptr;
  Snes* i = nullptr;
  CpuExecHook hook = hookRecomp;
  void SetUp() override { covAlloc(); }
  void start(const std::vector<uint8_t>& image) { lockstep_start(image, &t, &i); }
  void TearDown() override { lockstep_end(t, i); }
  int step() { return lockstep_step(t, i, hook); }
  // One frame of each machine.
  void frame() {
    cpu_execHook = hook;
    snes_runFrame(t);
    cpu_execHook = nullptr;
    snes_runFrame(i);
  }
  bool same() { return lockstep_snapshot(t) == lockstep_snapshot(i); }
  void both(void (*f)(Cpu*)) {
    f(t->cpu);
    f(i->cpu);
  }
  uint8_t ram(uint16_t a) { return t->ram[a]; }
};

}  // namespace

TEST_F(Lockstep, ResetRunsThroughToTheJslInOneCall) {
  start(testImage());
  EXPECT_EQ(step(), 0);  // the reset sequence
  EXPECT_TRUE(t->cpu->e);
  uint64_t ic = rc_icount;
  EXPECT_EQ(step(), 13);  // SEI ... JSL, one chunk call
  EXPECT_EQ(rc_icount - ic, 13u);
  EXPECT_EQ(t->cpu->k, 0x88);
  EXPECT_EQ(t->cpu->pc, 0xc7e4);
  EXPECT_EQ(t->cpu->sp, 0x1fed);
  EXPECT_EQ(ram(0x1ff0), 0x00);  // k, then the return address $83ED, high byte first
  EXPECT_EQ(ram(0x1fef), 0x83);
  EXPECT_EQ(ram(0x1fee), 0xed);
  EXPECT_EQ(t->cpu->db, 0x7e);
  EXPECT_EQ(t->cpu->dp, 0x0000);
  EXPECT_FALSE(t->cpu->e || t->cpu->mf || t->cpu->xf);
  EXPECT_TRUE(same());
  // boot_hw_init returns by RTL; the JML at $00:83EE runs translated, into the main loop.
  // A divergence persists (every later cycle shifts), so a check every few steps finds it.
  for (int k = 0; k < 2000; k++) {
    step();
    if (k < 100 || k % 25 == 0) {
      ASSERT_TRUE(same()) << "step " << k;
    }
  }
  EXPECT_TRUE(same());
  EXPECT_NE(ram(0x12) | ram(0x13) << 8, 0);
}

TEST_F(Lockstep, NmiEntrySavesSixteenBitRegistersWhateverTheWidths) {
  start(testImage());
  step();
  both([](Cpu* c) {
    c->e = false;
    c->mf = c->xf = true;  // both 8-bit: the NMI entry's REP widens them before the pushes
    c->a = 0x1234;
    c->x = 0x56;
    c->y = 0x78;
    c->dp = 0x0100;
    c->db = 0x7e;
    c->sp = 0x1ff0;
    c->k = 0x80;
    c->pc = 0x83f3;
    c->nmiWanted = c->intWanted = true;
  });
  EXPECT_EQ(step(), 0);  // the interrupt entry pushes k, pc, status
  EXPECT_EQ(t->cpu->pc, 0x8738);
  uint64_t ic = rc_icount;
  EXPECT_EQ(step(), 7);  // REP #$30, PHA PHX PHY PHD PHB, JML
  EXPECT_EQ(rc_icount - ic, 7u);
  EXPECT_EQ(t->cpu->k, 0x80);
  EXPECT_EQ(t->cpu->pc, 0x8743);
  const uint8_t stack[] = {0x7e, 0x00, 0x01, 0x78, 0x00, 0x56, 0x00, 0x34, 0x12};  // db, dp, y, x, a
  EXPECT_EQ(t->cpu->sp, 0x1fe3);
  EXPECT_EQ(0, memcmp(&t->ram[0x1fe4], stack, sizeof stack));
  EXPECT_TRUE(same());
  for (int k = 0; k < 200; k++) {
    step();
    ASSERT_TRUE(same()) << "step " << k;
  }
}

TEST_F(Lockstep, EmulationModeNmiReturnsAfterTheRep) {
  start(testImage());
  step();
  both([](Cpu* c) {
    c->a = 0x1234;
    c->sp = 0x01f0;
    c->k = 0x80;
    c->pc = 0x83f3;
    c->nmiWanted = c->intWanted = true;
  });
  EXPECT_TRUE(t->cpu->e);
  step();
  uint64_t ic = rc_icount, missed = g_missRom;
  EXPECT_EQ(step(), 1);  // REP #$30 cannot widen the registers in emulation mode
  EXPECT_EQ(rc_icount - ic, 1u);
  EXPECT_EQ(t->cpu->pc, 0x873a);
  EXPECT_EQ(step(), 1);  // the PHA runs interpreted: an 8-bit push
  EXPECT_EQ(g_missRom - missed, 1u);
  EXPECT_EQ(t->cpu->sp, 0x01ec - 1);
  EXPECT_TRUE(same());
  for (int k = 0; k < 100; k++) {
    step();
    ASSERT_TRUE(same()) << "step " << k;
  }
}

TEST_F(Lockstep, WholeFramesMatchTheInterpreter) {
  start(testImage());
  uint64_t ic = rc_icount;
  for (int f = 0; f < 30; f++) {
    frame();
    ASSERT_TRUE(same()) << "frame " << f;
  }
  EXPECT_GT(rc_icount - ic, 13u + 28 * 7u);  // the reset path, then the NMI entry every frame
}

TEST_F(Lockstep, GuardDisablesExactlyTheChangedEntries) {
  // One opcode byte (TCS at $00:83E0) and one operand byte (of PEA #$7E7E at $00:83E5).
  std::vector<uint8_t> image = testImage({{0x0083e0, {0xea}}, {0x0083e7, {0x7f}}});
  start(image);
  // Independently of the guard: the entries whose recorded bytes differ from the image.
  const SkelProgram* p = skel_program();
  std::vector<uint8_t> expect(rc_insn_count, 0);
  int differing = 0;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.guard < 0) continue;
    for (int b = 0; b < l.len; b++)
      if ((l.fixed & (1 << b)) && image[skel_romOffset((l.adr & 0xff0000) | ((l.adr + b) & 0xffff))] != l.bytes[b])
        expect[l.guard] = 1;
    differing += expect[l.guard];
  }
  auto isOff = [&](uint32_t adr) {
    for (int k = 0; k < p->labelCount; k++)
      if (p->labels[k].adr == adr && p->labels[k].guard >= 0) return rc_disabled[p->labels[k].guard] != 0;
    return false;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(guardCheck(t), differing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "image guard: " + std::to_string(differing) + " of " + std::to_string(rc_insn_count) +
                " translated entries differ from this cartridge and run interpreted\n");
  EXPECT_EQ(std::vector<uint8_t>(rc_disabled, rc_disabled + rc_insn_count), expect);
  EXPECT_TRUE(isOff(0x0083e0));
  EXPECT_TRUE(isOff(0x0083e5));
  EXPECT_FALSE(isOff(0x0083dd));
  EXPECT_FALSE(isOff(0x0083e1));
  step();
  EXPECT_EQ(step(), 6);  // SEI ... LDA #: the LDA returns instead of going on into the disabled TCS
  EXPECT_EQ(t->cpu->pc, 0x83e0);
  uint64_t missed = g_missRom;
  EXPECT_EQ(step(), 1);  // the NOP now at $83E0, interpreted
  EXPECT_EQ(g_missRom - missed, 1u);
  EXPECT_EQ(step(), 2);  // LDA #, TCD, then the disabled PEA
  EXPECT_EQ(t->cpu->pc, 0x83e5);
  EXPECT_TRUE(same());
  for (int f = 0; f < 30; f++) {
    frame();
    ASSERT_TRUE(same()) << "frame " << f;
  }
}

TEST_F(Lockstep, AWrongChunkWithMatchingBytesIsCaught) {
  // The guard compares bytes only: a mistranslation whose recorded bytes match the image
  // passes it, and the comparison with the interpreter must catch it.
  g_prog = vxwrong::skel_program();
  hook = hookProgram;
  start(testImage());
  EXPECT_EQ(guardApply(g_prog->guard, g_prog->disabled, g_prog->guardCount, lockstep_read, t), 0);
  int firstDiff = -1;
  for (int f = 0; f < 10 && firstDiff < 0; f++) {
    frame();
    if (!same()) firstDiff = f;
  }
  EXPECT_GE(firstDiff, 0);  // caught at the first frame whose NMI ran the wrong PHA
  memset(g_prog->disabled, 0, g_prog->guardCount);
}
