// Generated chunks of the test programs: every opcode template in every mode against the
// interpreter, and the edge cases of the chunk contract.
#include <gtest/gtest.h>

#include "diff.h"

namespace vxtest {
const SkelProgram* skel_program();
}

TEST(GeneratedChunks, EveryOpcodeInEveryModeMatchesTheInterpreter) {
  const SkelProgram* prog = vxtest::skel_program();
  ASSERT_GT(prog->guardCount, 2000);
  DiffOptions o;
  o.trials = 16;
  DiffResult r = diffProgram(prog, o);
  for (auto& m : r.messages) ADD_FAILURE() << m;
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.labels, prog->guardCount);
  printf("%d entries, %d runs, %llu instructions compared\n", r.labels, r.runs, (unsigned long long)r.instructions);
}

namespace {

struct EdgeFixture : ::testing::Test {
  const SkelProgram* prog = vxtest::skel_program();
  DiffBus* bus = diffbus_init(prog);
  Cpu* cpu = bus->cpu;
  ~EdgeFixture() override { diffbus_free(bus); }

  // Native mode, mode m, at $81:pc, nothing pending.
  void at(uint16_t pc, int mode) {
    diffbus_reset(bus, 7);
    cpu->k = 0x81;
    cpu->pc = pc;
    cpu->mf = mode & 1;
    cpu->xf = mode & 2;
    cpu->e = false;
    cpu->sp = 0x1ff0;
    cpu->dp = 0;
    cpu->db = 0x7e;
    cpu->intWanted = cpu->nmiWanted = cpu->irqWanted = cpu->waiting = cpu->stopped = false;
  }
  bool call() { return prog->banks[cpu->k][cpu->pc >> 10](cpu); }
  int reads(uint32_t adr) {
    int n = 0;
    for (auto& a : bus->log) n += a.kind == 0 && a.adr == adr;
    return n;
  }
};

}  // namespace

TEST_F(EdgeFixture, OperandInTheNextPageReadAtRunTimeThenReturn) {
  at(0x9bff, 0);
  uint64_t ic = rc_icount;
  EXPECT_TRUE(call());
  EXPECT_EQ(rc_icount - ic, 1u);
  EXPECT_EQ(cpu->pc, 0x9c02);
  ASSERT_EQ(bus->log.size(), 3u);  // opcode, then the immediate's two bytes in the next page
  EXPECT_EQ(bus->log[1].adr, 0x819c00u);
  EXPECT_EQ(bus->log[2].adr, 0x819c01u);
  EXPECT_EQ(cpu->x, bus->log[1].val | bus->log[2].val << 8);
}

TEST_F(EdgeFixture, CallIntoTheSamePageReturnsAfterThePushes) {
  at(0x9800, 0);
  uint64_t ic = rc_icount;
  EXPECT_TRUE(call());
  EXPECT_EQ(rc_icount - ic, 1u);
  EXPECT_EQ(cpu->pc, 0x9810);
  EXPECT_EQ(cpu->sp, 0x1fee);
  EXPECT_EQ(bus->log.back().kind, 1);  // the last cycle is the push
  EXPECT_TRUE(call());                  // the hook's next call enters the routine
  EXPECT_EQ(cpu->pc, 0x9803);           // LDA #imm, RTS: back after the JSR
}

TEST_F(EdgeFixture, BlockMoveCountsEveryByte) {
  at(0x9814, 0);
  cpu->a = 999;
  cpu->x = 0x1000;
  cpu->y = 0x2000;
  uint64_t ic = rc_icount;
  EXPECT_TRUE(call());
  EXPECT_EQ(reads(0x819814), 1000);  // one opcode fetch per byte moved
  EXPECT_EQ(rc_icount - ic, 1001u);  // 1000 moves, then the STP
  EXPECT_EQ(cpu->a, 0xffff);
  EXPECT_EQ(cpu->x, 0x1000 + 1000);
  EXPECT_TRUE(cpu->stopped);
  // Interrupted between bytes, the move goes on at the same entry.
  at(0x9814, 0);
  cpu->a = 999;
  bus->event = 3;  // NMI requested in the 10th cycle
  bus->eventAt = 10;
  ic = rc_icount;
  EXPECT_TRUE(call());
  EXPECT_EQ(rc_icount - ic, 2u);
  EXPECT_EQ(cpu->pc, 0x9814);
  EXPECT_EQ(cpu->a, 997);
}

TEST_F(EdgeFixture, BranchIntoAnotherPageReturns) {
  at(0x9bf0, 0);
  cpu->z = false;
  EXPECT_TRUE(call());
  EXPECT_EQ(cpu->pc, 0x9c02);
  at(0x9bf0, 0);
  cpu->z = true;
  uint64_t ic = rc_icount;
  EXPECT_TRUE(call());  // falls through to the NOP, which has no successor
  EXPECT_EQ(rc_icount - ic, 2u);
  EXPECT_EQ(cpu->pc, 0x9bf3);
}

TEST_F(EdgeFixture, NoEntryReturnsFalseUntouched) {
  for (auto [pc, mode] : {std::pair{0x9800, 1}, {0x9801, 0}, {0x9c00, 0}, {0x9804, 0}}) {
    at(pc, mode);
    uint64_t ic = rc_icount;
    EXPECT_FALSE(call()) << std::hex << pc << " mode " << mode;
    EXPECT_TRUE(bus->log.empty());
    EXPECT_EQ(rc_icount, ic);
    EXPECT_EQ(cpu->pc, pc);
  }
}
