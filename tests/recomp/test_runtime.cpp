// The dispatcher, the counters, the coverage bitmap and file, and the guard's comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "diff.h"
#include "src/recomp.h"

namespace {

struct Runtime : ::testing::Test {
  DiffBus* bus;
  Cpu* cpu;
  Runtime() {
    EXPECT_TRUE(covAlloc());
    memset(g_cov, 0, 1 << 24);
    g_covNew = g_missRom = g_missRam = 0;
    bus = diffbus_init(skel_program());
    cpu = bus->cpu;
  }
  ~Runtime() override { diffbus_free(bus); }
  void at(uint8_t k, uint16_t pc, int mode, bool e = false) {
    diffbus_reset(bus, 3);
    cpu->k = k;
    cpu->pc = pc;
    cpu->mf = mode & 1;
    cpu->xf = mode & 2;
    cpu->e = e;
    cpu->sp = 0x1ff0;
    cpu->intWanted = cpu->nmiWanted = cpu->irqWanted = cpu->waiting = cpu->stopped = false;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(Runtime, MissesAreCountedByAddressAndMarkedInROMOnly) {
  struct Case {
    uint8_t k;
    uint16_t pc;
    int mode;
    bool e;
    bool rom;
    int bit;  // -1: no coverage bit
  } cases[] = {
      {0x7e, 0x1234, 0, false, false, -1},  // code in work RAM: no table
      {0x80, 0x1234, 0, false, false, -1},  // the low RAM mirror: page 4 of bank $80 is null
      {0x80, 0xbc10, 3, false, true, 3},    // a page without a chunk
      {0x00, 0x83dd, 1, false, true, 1},    // an entry that exists only in mode 0
      {0x00, 0x83dd, 1, true, true, 5},     // the same in emulation mode: e counts in the coverage mode
      {0xc0, 0x0000, 0, false, true, 0},
      {0x40, 0x1000, 2, false, true, 2},
  };
  for (auto& c : cases) {
    at(c.k, c.pc, c.mode, c.e);
    uint64_t rom = g_missRom, ram = g_missRam, cov = g_covNew;
    EXPECT_FALSE(hookRecomp(cpu));
    EXPECT_TRUE(bus->log.empty());
    EXPECT_EQ(g_missRom - rom, c.rom ? 1u : 0u) << std::hex << (int)c.k << ":" << c.pc;
    EXPECT_EQ(g_missRam - ram, c.rom ? 0u : 1u);
    uint32_t n = (uint32_t)c.k << 16 | c.pc;
    EXPECT_EQ(g_covNew - cov, c.bit >= 0 ? 1u : 0u);
    if (c.bit >= 0) EXPECT_TRUE(g_cov[n] & (1 << c.bit));
    else EXPECT_EQ(g_cov[n], 0);
  }
}

TEST_F(Runtime, HookRunsTheNmiEntryAndCountsItsInstructions) {
  at(0x00, 0x8738, 0);
  uint64_t ic = rc_icount;
  EXPECT_TRUE(hookRecomp(cpu));
  EXPECT_EQ(rc_icount - ic, 7u);  // REP, five pushes, JML
  EXPECT_EQ(cpu->k, 0x80);
  EXPECT_EQ(cpu->pc, 0x8743);
  EXPECT_EQ(g_missRom + g_missRam, 0u);
  EXPECT_EQ(hookTrace(cpu), false);  // the trace hook only marks
}

TEST_F(Runtime, CoverageCountsEachBitOnce) {
  at(0x80, 0xbc10, 0);
  hookTrace(cpu);
  hookTrace(cpu);
  EXPECT_EQ(g_covNew, 1u);
  cpu->mf = true;
  hookTrace(cpu);
  EXPECT_EQ(g_covNew, 2u);
}

TEST_F(Runtime, CoverageFileListsAddressesThenModes) {
  std::string path = ::testing::TempDir() + "vx_cov.txt";
  remove(path.c_str());
  testing::internal::CaptureStdout();
  covWrite(path.c_str());  // nothing recorded: nothing written, no file
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::ifstream(path).good());
  for (auto [k, pc, mode] : {std::tuple{0x80, 0x8000, 3}, {0x80, 0x8000, 0}, {0x00, 0x8765, 0}}) {
    at(k, pc, mode);
    covMark(cpu);
  }
  testing::internal::CaptureStdout();
  covWrite(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrote 3 coverage entries to " + path + "\n");
  EXPECT_EQ(slurp(path), "008765 0\n808000 0\n808000 3\n");
  testing::internal::CaptureStdout();
  covWrite("/nonexistent-folder/coverage/x.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write /nonexistent-folder/coverage/x.txt\n");
  testing::internal::CaptureStdout();
  covWrite("/dev/full");  // every write fails: no success line
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write /dev/full\n");
  remove(path.c_str());
}

TEST(Guard, DisablesExactlyTheEntriesWhoseBytesDiffer) {
  // Opcode and fixed operand bytes are compared; immediates (mask bit clear) are not.
  const RcGuardEntry guard[] = {
      {0x808000, 0, 0x1, {0xa9, 0, 0, 0}},        // LDA #imm: the opcode only
      {0x808003, 0, 0x7, {0x8d, 0x34, 0x12, 0}},  // STA $1234
      {0x80ffff, 0, 0x3, {0xc2, 0x30, 0, 0}},     // REP #$30 ending the bank: its operand at $80:0000
      {0x808006, 0, 0x1, {0x60, 0, 0, 0}},
  };
  static uint8_t mem[1 << 24];
  uint8_t disabled[4] = {1, 1, 1, 1};
  auto read = [](void* ctx, uint32_t adr) { return static_cast<uint8_t*>(ctx)[adr]; };
  const uint8_t code[] = {0xa9, 0x77, 0x66, 0x8d, 0x34, 0x12, 0x60};
  memcpy(mem + 0x808000, code, sizeof code);
  mem[0x80ffff] = 0xc2;
  mem[0x800000] = 0x30;
  EXPECT_EQ(guardApply(guard, disabled, 4, read, mem), 0);
  EXPECT_EQ(std::vector<int>(disabled, disabled + 4), (std::vector<int>{0, 0, 0, 0}));
  mem[0x808005] = 0x13;  // an operand byte
  mem[0x808006] = 0x6b;  // an opcode
  mem[0x808001] = 0x00;  // an immediate: not a constant of the translation
  EXPECT_EQ(guardApply(guard, disabled, 4, read, mem), 2);
  EXPECT_EQ(std::vector<int>(disabled, disabled + 4), (std::vector<int>{0, 1, 0, 1}));
}
