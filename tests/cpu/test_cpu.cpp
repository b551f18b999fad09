// Processor behaviour the single-step vectors cannot show: reset, STP and WAI, interrupt entry and
// the poll position, the execution hook, the snapshot layout, and the emulation-mode and wrapping
// rules this processor is built with.

#include "snes/cpu_ops.h"  // first: the shared header must be self-contained

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "flatbus.h"
#include "snes/cpu.h"
#include "snes/statehandler.h"

// Idle and wait cycles are equal whenever their kinds match, whatever adr and val hold. Reads and
// writes must agree in address and value too.
bool operator==(const FlatCycle& a, const FlatCycle& b) {
  if (a.kind != b.kind) return false;
  return (a.kind != FLAT_READ && a.kind != FLAT_WRITE) || (a.adr == b.adr && a.val == b.val);
}

// GoogleTest finds this overload by argument lookup, so a failed comparison of cycle lists prints
// readable cycles instead of raw bytes. The names array is indexed by kind, so its order has to
// follow the values of the FLAT_ constants.
void PrintTo(const FlatCycle& c, std::ostream* os) {
  static const char* names[] = {"R", "W", "I", "wait"};
  *os << names[c.kind];
  if (c.kind == FLAT_READ || c.kind == FLAT_WRITE) {
    // Even a full 32-bit address needs just 14 bytes here: eight digits, two for the value, three
    // punctuation marks and the terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "(%06x=%02x)", c.adr, c.val);
    *os << buf;
  }
}

namespace {

using Cycles = std::vector<FlatCycle>;

FlatCycle R(uint32_t adr, uint8_t val) { return {FLAT_READ, val, adr}; }
FlatCycle W(uint32_t adr, uint8_t val) { return {FLAT_WRITE, val, adr}; }
const FlatCycle I = {FLAT_IDLE, 0, 0};
const FlatCycle WAIT = {FLAT_WAIT, 0, 0};

// The three handlers lie in different pages, so pc after an entry tells which vector was used.
constexpr uint16_t nmiHandler = 0x9000, irqHandler = 0xa000, brkHandler = 0xb000;

// Each test gets its own bus and processor. The usual path is native or emulation to set the
// state, load to place code, then step to run it and collect the bus cycles for comparison.
class CpuTest : public ::testing::Test {
 protected:
  FlatBus* bus = flatbus_init();
  Cpu* cpu = bus->cpu;
  int hookCalls = 0;

  // The hook is a global that outlives the fixture. Clearing it here covers tests that leave it
  // set or stop early at a failed ASSERT, so the next test starts without it.
  ~CpuTest() override {
    cpu_execHook = nullptr;
    flatbus_free(bus);
  }

  void load(uint32_t adr, std::initializer_list<uint8_t> bytes) {
    flatbus_load(bus, adr, bytes.begin(), bytes.size());
  }

  // Words are stored low byte first, as the processor reads its vectors and pointers.
  void setWord(uint32_t adr, uint16_t val) { load(adr, {static_cast<uint8_t>(val), static_cast<uint8_t>(val >> 8)}); }

  // Bank 0 full of NOPs with the native vectors pointing into it; native mode, 16-bit registers,
  // i clear, sp $01FF, at adr.
  void native(uint32_t adr) {
    // Just bank 0 is refilled; data that a test placed in other banks survives a second call. The
    // fill also means that any pointer or pulled word a test leaves unset reads as $EAEA. It has
    // to come before the vectors, which lie inside the filled range.
    std::memset(bus->mem, 0xea, 0x10000);
    setWord(0xffea, nmiHandler);
    setWord(0xffee, irqHandler);
    setWord(0xffe6, brkHandler);
    cpu_reset(cpu, true);
    // The reset leaves this request pending. Without clearing it, the next step would run the
    // reset sequence instead of the instruction at adr.
    cpu->resetWanted = false;
    cpu->k = adr >> 16;
    cpu->pc = adr & 0xffff;
    cpu->sp = 0x01ff;
  }

  void emulation(uint32_t adr) {
    native(adr);
    // Emulation mode implies 8-bit widths, so the three flags are set together; writing e alone
    // would make a state that XCE does not produce.
    cpu->e = cpu->mf = cpu->xf = true;
  }

  // One step is one cpu_runOpcode call, which may be an instruction, one byte of a block move, an
  // interrupt entry, a reset sequence or a wait. The log is cleared first, so the result holds
  // just the cycles of this call.
  Cycles step(int count = 1) {
    bus->cycles.clear();
    bus->logging = true;
    for (int n = 0; n < count; n++) cpu_runOpcode(cpu);
    bus->logging = false;
    return bus->cycles;
  }

  uint32_t pc24() const { return (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc; }

  // One instruction at $12:8000 on zeroed memory, from a hard-reset state in the given mode.
  struct BusRow {
    const char* name;
    // The list refers to bytes that live as long as the row it was braced into, so rows are
    // written in place in a named array and passed by pointer. It must not be empty, because
    // runRows reads its first byte as the opcode.
    std::initializer_list<uint8_t> code;
    void (*setup)(Cpu*, FlatBus*);
    Cycles cycles;  // after the opcode fetch
    // A real sp is 0 to $FFFF, so -1 cannot be mistaken for an expected value.
    int sp = -1;    // sp afterwards, when checked
  };

  // Each row is independent: memory and processor are rebuilt before it, and SCOPED_TRACE puts its
  // name on any failure.
  void runRows(const BusRow* rows, size_t count, bool emulationMode) {
    for (size_t r = 0; r < count; r++) {
      const BusRow& row = rows[r];
      SCOPED_TRACE(row.name);
      // The whole memory is cleared, not just bank 0, because the code sits in bank $12 and rows
      // also reach other banks. The expected reads of 0 depend on this.
      std::memset(bus->mem, 0, flatbus_size);
      cpu_reset(cpu, true);
      cpu->resetWanted = false;
      cpu->k = 0x12;
      cpu->pc = 0x8000;
      cpu->sp = 0x01ff;
      cpu->e = cpu->mf = cpu->xf = emulationMode;
      flatbus_load(bus, 0x128000, row.code.begin(), row.code.size());
      // The setup runs after the defaults and the code are in place, so a row can override a
      // register, a width flag or memory.
      row.setup(cpu, bus);
      // The opcode fetch is the same for every row and is added here, which is why the rows list
      // their cycles from the second one on.
      Cycles want{R(0x128000, *row.code.begin())};
      want.insert(want.end(), row.cycles.begin(), row.cycles.end());
      EXPECT_EQ(step(), want);
      if (row.sp >= 0) {
        EXPECT_EQ(cpu->sp, row.sp);
      }
    }
  }

  // Counts its calls in hookCalls (through the bus's user pointer) and never executes anything.
  void setCountingHook() {
    hookCalls = 0;
    bus->user = &hookCalls;
    // The lambda captures nothing, so it reaches the counter through the processor it is given:
    // mem is the FlatBus and its user pointer leads to hookCalls. Returning false leaves the
    // instruction to the processor.
    cpu_execHook = [](Cpu* c) {
      ++*static_cast<int*>(static_cast<FlatBus*>(c->mem)->user);
      return false;
    };
  }
};

// Fields are compared one by one because a byte comparison of two Cpu objects would also cover
// padding.
void expectSameState(const Cpu& a, const Cpu& b) {
  EXPECT_EQ(a.a, b.a);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.sp, b.sp);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.dp, b.dp);
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.db, b.db);
  // The table has the same order as the flag bytes in the snapshot test. A failure prints the
  // index, so "flag 3" is n and "flag 13" is intWanted.
  const bool Cpu::*flags[] = {&Cpu::c, &Cpu::z, &Cpu::v, &Cpu::n, &Cpu::i, &Cpu::d, &Cpu::xf, &Cpu::mf,
                              &Cpu::e, &Cpu::waiting, &Cpu::stopped, &Cpu::irqWanted, &Cpu::nmiWanted,
                              &Cpu::intWanted, &Cpu::resetWanted};
  for (size_t n = 0; n < std::size(flags); n++) EXPECT_EQ(a.*flags[n], b.*flags[n]) << "flag " << n;
}

// Reset

TEST_F(CpuTest, HardResetRunsTheResetSequence) {
  // Values a hard reset must clear are made nonzero first, so the zeros checked below come from
  // the reset and not from a fresh processor.
  cpu->a = 0x1234;
  cpu->irqWanted = true;
  cpu->stopped = true;
  setWord(0xfffc, 0x8123);
  cpu_reset(cpu, true);
  // The sequence makes the three stack accesses of an interrupt entry as reads. From sp 0 they
  // fall on $0100, $01FF and $01FE in page $01, which leaves sp at $01FD. The first read is at pc,
  // still 0, and the last two fetch the vector.
  EXPECT_EQ(step(), (Cycles{R(0x000000, 0), I, R(0x000100, 0), R(0x0001ff, 0), R(0x0001fe, 0),
                            R(0x00fffc, 0x23), R(0x00fffd, 0x81)}));
  EXPECT_EQ(cpu->pc, 0x8123);
  EXPECT_EQ(cpu->sp, 0x01fd);
  EXPECT_EQ(cpu->k, 0);
  EXPECT_EQ(cpu->a, 0);
  EXPECT_FALSE(cpu->irqWanted);
  EXPECT_FALSE(cpu->stopped);
  EXPECT_FALSE(cpu->resetWanted);
  EXPECT_TRUE(cpu->e && cpu->mf && cpu->xf && cpu->i);
  EXPECT_FALSE(cpu->d);
}

// A soft reset ends STP or WAI and keeps the registers and the IRQ line; only the sequence changes them.
TEST_F(CpuTest, SoftResetKeepsRegistersAndEndsStopOrWait) {
  for (uint8_t op : {0xdb, 0xcb}) {
    SCOPED_TRACE(op == 0xdb ? "STP" : "WAI");
    native(0x8000);
    load(0x8000, {op});
    setWord(0xfffc, 0x8400);
    cpu->a = 0x1234;
    cpu->x = 0x5678;
    cpu->y = 0x9abc;
    cpu->dp = 0x4300;
    cpu->db = 0x7e;
    cpu->sp = 0x1ff0;
    cpu->n = cpu->v = cpu->z = cpu->c = cpu->d = true;
    cpu->i = true;
    // The first step runs STP or WAI, the second is a step spent halted.
    step(2);
    ASSERT_TRUE(cpu->stopped || cpu->waiting);
    // Both requests are raised before the reset to tell them apart: the NMI request must be gone
    // afterwards, while the IRQ line belongs to the device and stays asserted.
    cpu_setIrq(cpu, true);
    cpu_nmi(cpu);
    cpu_reset(cpu, false);
    // pc still points after the halting instruction, so the first read is at $8001. The stack
    // reads start from $1FF0 forced into page $01, giving $01F0 down to $01EE and a final sp of
    // $01ED.
    EXPECT_EQ(step(), (Cycles{R(0x008001, 0xea), I, R(0x0001f0, 0xea), R(0x0001ef, 0xea), R(0x0001ee, 0xea),
                              R(0x00fffc, 0x00), R(0x00fffd, 0x84)}));
    EXPECT_FALSE(cpu->stopped || cpu->waiting || cpu->nmiWanted || cpu->intWanted);
    EXPECT_TRUE(cpu->irqWanted);
    EXPECT_EQ(cpu->a, 0x1234);
    EXPECT_EQ(cpu->dp, 0x4300);
    EXPECT_EQ(cpu->db, 0x7e);
    // Setting xf drops the high bytes of x and y, $5678 becoming $78, whereas the accumulator
    // keeps all 16 bits when mf is set.
    EXPECT_EQ(cpu->x, 0x78);
    EXPECT_EQ(cpu->y, 0xbc);
    EXPECT_EQ(cpu->sp, 0x01ed);
    EXPECT_EQ(pc24(), 0x008400u);
    EXPECT_TRUE(cpu->e && cpu->mf && cpu->xf && cpu->i);
    EXPECT_TRUE(cpu->n && cpu->v && cpu->z && cpu->c);
    EXPECT_FALSE(cpu->d);
  }
}

// STP and WAI

TEST_F(CpuTest, StopLastsUntilReset) {
  native(0x8000);
  load(0x8000, {0xdb});
  EXPECT_EQ(step(), (Cycles{R(0x008000, 0xdb), I, I}));
  EXPECT_TRUE(cpu->stopped);
  // Neither request may end STP: the following steps stay waits and pc does not move.
  cpu_nmi(cpu);
  cpu_setIrq(cpu, true);
  EXPECT_EQ(step(3), (Cycles{WAIT, WAIT, WAIT}));
  EXPECT_EQ(cpu->pc, 0x8001);
  cpu_reset(cpu, false);
  step();
  EXPECT_FALSE(cpu->stopped);
  // native leaves the reset vector alone, so it still holds the NOP fill and reads as $EAEA.
  EXPECT_EQ(cpu->pc, 0xeaea);
}

TEST_F(CpuTest, WaitEndsOnAnyRequest) {
  struct Row {
    const char* name;
    bool i, irq, nmi;
    uint16_t next;  // pc after the step that follows the wake-up: a handler, or the NOP after WAI
  };
  const Row rows[] = {
      {"IRQ with i clear", false, true, false, irqHandler},
      {"IRQ with i set", true, true, false, 0x8002},
      {"NMI with i set", true, false, true, nmiHandler},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    native(0x8000);
    load(0x8000, {0xcb});
    cpu->i = row.i;
    EXPECT_EQ(step(), (Cycles{R(0x008000, 0xcb), I, I}));
    EXPECT_EQ(step(2), (Cycles{WAIT, WAIT}));
    EXPECT_TRUE(cpu->waiting);
    if (row.irq) cpu_setIrq(cpu, true);
    if (row.nmi) cpu_nmi(cpu);
    // The waking step costs two idle cycles and does no more than decide intWanted. The entry, or
    // the next instruction, comes in the step after it.
    EXPECT_EQ(step(), (Cycles{I, I}));
    EXPECT_FALSE(cpu->waiting);
    // A masked IRQ ends the wait without asking for an entry, so execution goes on with the NOP at
    // $8001 and pc becomes $8002.
    EXPECT_EQ(cpu->intWanted, row.nmi || !row.i);
    step();
    EXPECT_EQ(cpu->pc, row.next);
  }
}

// Interrupt entry

TEST_F(CpuTest, NmiWinsOverIrqAndTheIrqFollowsTheHandlersRti) {
  native(0x8000);
  load(nmiHandler, {0x40});  // RTI
  cpu_nmi(cpu);
  cpu_setIrq(cpu, true);
  // The NOP's poll sees the requests and turns its idle cycle into a read at pc.
  EXPECT_EQ(step(), (Cycles{R(0x008000, 0xea), R(0x008001, 0xea)}));
  EXPECT_TRUE(cpu->intWanted);
  // The flags are taken before the entry because the entry sets i; the pushed status must be the
  // old one, with i clear.
  uint8_t flags = cpu_getFlags(cpu);
  // The fetch at $8001 is discarded and pc is not advanced, so the pushed return address is $8001.
  // The push order is k, pc high, pc low, status, and RTI depends on it.
  EXPECT_EQ(step(), (Cycles{R(0x008001, 0xea), I, W(0x0001ff, 0x00), W(0x0001fe, 0x80), W(0x0001fd, 0x01),
                            W(0x0001fc, flags), R(0x00ffea, 0x00), R(0x00ffeb, 0x90)}));
  EXPECT_EQ(cpu->pc, nmiHandler);
  EXPECT_TRUE(cpu->i);
  // The NMI request is used up by its entry, but the IRQ is a level: it stays wanted until
  // cpu_setIrq lowers it, and i keeps it out of the handler.
  EXPECT_TRUE(cpu->irqWanted);
  EXPECT_FALSE(cpu->nmiWanted || cpu->intWanted);
  step();  // RTI restores i clear; its poll follows the restored status
  EXPECT_EQ(cpu->pc, 0x8001);
  EXPECT_TRUE(cpu->intWanted);
  step();
  EXPECT_EQ(cpu->pc, irqHandler);
  // RTI brought sp back to $01FF, so the second entry writes the same stack slots. The return
  // address is $8001 again, which proves that no instruction of the main program ran between the
  // two handlers.
  EXPECT_EQ(bus->mem[0x1fd] | (bus->mem[0x1fe] << 8), 0x8001);
}

TEST_F(CpuTest, MaskedIrqIsNotTakenButNmiIs) {
  native(0x8000);
  cpu->i = true;
  cpu_setIrq(cpu, true);
  step(3);
  EXPECT_EQ(cpu->pc, 0x8003);
  cpu_nmi(cpu);
  // Two steps are needed: one NOP whose poll sees the NMI, then the entry itself.
  step(2);
  EXPECT_EQ(cpu->pc, nmiHandler);
}

// An interrupt raised on cycle n of an instruction is seen by the poll before its last cycle: it is
// taken right after the instruction when n is before the last cycle, one instruction later otherwise.
TEST_F(CpuTest, InterruptPollFallsBeforeTheLastCycle) {
  struct Row {
    const char* name;
    std::initializer_list<uint8_t> code;
    void (*setup)(Cpu*, FlatBus*);
  };
  auto none = [](Cpu*, FlatBus*) {};
  // Setups that clear a byte above the stack or at $1002 replace NOP fill: they keep the bank
  // pulled by RTL and RTI, or fetched by JML, at 0, so execution goes on among the NOPs of bank 0.
  // The zero status bytes give PLP and RTI known flags.
  const Row rows[] = {
      {"NOP", {0xea}, none},
      {"LDA #imm 16-bit", {0xa9, 0x34, 0x12}, none},
      {"LDA abs 8-bit", {0xad, 0x00, 0x10}, [](Cpu* c, FlatBus*) { c->mf = true; }},
      {"LDA (d),Y", {0xb1, 0x10}, [](Cpu* c, FlatBus*) { c->dp = 0x0001; }},
      {"STA abs,X", {0x9d, 0xf0, 0x10}, none},
      {"INC abs 16-bit", {0xee, 0x00, 0x10}, none},
      {"ASL d 8-bit", {0x06, 0x10}, [](Cpu* c, FlatBus*) { c->mf = true; }},
      {"JMP abs", {0x4c, 0x00, 0x81}, none},
      {"JMP (abs)", {0x6c, 0x00, 0x10}, none},
      {"JML [abs]", {0xdc, 0x00, 0x10}, [](Cpu*, FlatBus* b) { b->mem[0x1002] = 0x00; }},
      {"BRA", {0x80, 0x10}, none},
      {"BNE not taken", {0xd0, 0x10}, [](Cpu* c, FlatBus*) { c->z = true; }},
      {"BRL", {0x82, 0x00, 0x01}, none},
      {"JSR abs", {0x20, 0x00, 0x81}, none},
      {"JSL", {0x22, 0x00, 0x81, 0x00}, none},
      {"JSR (abs,X)", {0xfc, 0x00, 0x10}, none},
      {"RTS", {0x60}, none},
      {"RTL", {0x6b}, [](Cpu*, FlatBus* b) { b->mem[0x202] = 0x00; }},
      {"RTI", {0x40}, [](Cpu*, FlatBus* b) { b->mem[0x200] = 0x00; b->mem[0x203] = 0x00; }},
      {"PHA 8-bit", {0x48}, [](Cpu* c, FlatBus*) { c->mf = true; }},
      {"PLA 16-bit", {0x68}, none},
      {"PLP", {0x28}, [](Cpu*, FlatBus* b) { b->mem[0x200] = 0x00; }},
      {"PEI", {0xd4, 0x10}, none},
      {"PER", {0x62, 0x00, 0x01}, none},
      {"XBA", {0xeb}, none},
      {"REP", {0xc2, 0x00}, none},
      {"BIT #imm 16-bit", {0x89, 0x00, 0x00}, none},
      {"MVN", {0x54, 0x00, 0x00}, [](Cpu* c, FlatBus*) { c->a = 5; }},
      {"WDM", {0x42, 0x00}, none},
      {"BRK", {0x00, 0x00}, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The complete state is rebuilt for each raised cycle, since the previous run has changed
    // registers, stack and memory.
    auto start = [&] {
      native(0x8000);
      load(0x8000, row.code);
      row.setup(cpu, bus);
    };
    start();
    // A run without an interrupt measures the instruction, so the table needs no cycle counts.
    size_t length = step().size();
    for (size_t n = 0; n < length; n++) {
      SCOPED_TRACE(n);
      start();
      // The bus counts cycles across steps and is not restarted here, so the target is relative to
      // the current count; n = 0 is the opcode fetch.
      uint64_t raiseAt = bus->count + n;
      bus->user = &raiseAt;
      bus->onCycle = [](FlatBus* b, uint64_t count) {
        if (count == *static_cast<uint64_t*>(b->user)) cpu_nmi(b->cpu);
      };
      step();
      // The user pointer refers to raiseAt, a local of this iteration, so the callback is removed
      // before that variable goes away.
      bus->onCycle = nullptr;
      // For the two-cycle NOP, an NMI on cycle 0 is seen (1 < 2) and one on cycle 1 is not (2 < 2
      // is false), which delays the entry by one instruction.
      bool seen = n + 1 < length;
      EXPECT_EQ(cpu->intWanted, seen);
      if (!seen) {
        step();  // the next instruction's poll sees it
        EXPECT_TRUE(cpu->intWanted);
      }
      step();
      EXPECT_EQ(cpu->pc, nmiHandler);
    }
  }
}

// A change of i takes effect at the poll of the instruction that makes it only when the change
// comes before that poll (RTI); CLI, PLP and REP poll with the old i, SEI and SEP too.
TEST_F(CpuTest, IrqLatencyAfterChangesOfI) {
  struct Row {
    const char* name;
    std::initializer_list<uint8_t> code;
    bool i;
    int instructions;  // instructions executed before the entry
  };
  const Row rows[] = {
      {"CLI", {0x58}, true, 2},
      {"PLP clearing i", {0x28}, true, 2},
      {"REP #$04", {0xc2, 0x04}, true, 2},
      {"RTI restoring i clear", {0x40}, true, 1},
      {"SEI", {0x78}, false, 1},
      {"SEP #$04", {0xe2, 0x04}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    native(0x8000);
    load(0x8000, row.code);
    // With sp at $01FF the first pull reads $0200. PLP uses just the first of these bytes, RTI all
    // four.
    load(0x0200, {0x00, 0x00, 0x80, 0x00});  // status with i clear, then pc $8000 and k $00 for RTI
    cpu->sp = 0x01ff;
    cpu->i = row.i;
    cpu_setIrq(cpu, true);
    int instructions = 0;
    // The bound of 5 ends the loop if the request is never seen, so a broken poll fails the count
    // instead of hanging the test.
    while (!cpu->intWanted && instructions < 5) {
      step();
      instructions++;
    }
    // CLI takes 2 because its own poll still sees i set and the NOP after it is the first to
    // notice the IRQ. SEI takes 1: its poll still sees i clear, so the IRQ is taken although i is
    // set by then.
    EXPECT_EQ(instructions, row.instructions);
    step();
    EXPECT_EQ(cpu->pc, irqHandler);
  }
}

// Execution hook

TEST_F(CpuTest, HookReturningFalseIsTheSameAsNoHook) {
  // BNE goes back to PHA, so the loop pushes 5, 4, 3, 2 and 1. PLA then pulls the 1, and since a
  // block move transfers a + 1 bytes, MVN moves two.
  static const uint8_t program[] = {
      0xa9, 0x05, 0x00,  // LDA #5
      0x48,              // PHA
      0x3a,              // DEC A
      0xd0, 0xfc,        // BNE -4
      0x68,              // PLA
      0x54, 0x7e, 0x00,  // MVN $00,$7E
      0x20, 0x00, 0x90,  // JSR $9000
      0xcb,              // WAI
  };
  auto run = [&](bool hook) {
    native(0x8000);
    flatbus_load(bus, 0x8000, program, sizeof program);
    load(0x9000, {0x60});  // RTS
    cpu->a = 0;
    if (hook) setCountingHook();
    Cycles cycles = step(30);
    cpu_execHook = nullptr;
    return cycles;
  };
  Cycles plain = run(false);
  // The state is copied because the second run resets and reuses the same processor.
  Cpu plainState = *cpu;
  Cycles hooked = run(true);
  EXPECT_EQ(hooked, plain);
  expectSameState(*cpu, plainState);
  EXPECT_TRUE(cpu->waiting);
  // The count is 1 for LDA, 15 for five passes of PHA, DEC and BNE, then PLA, two for MVN, JSR,
  // RTS and WAI. The other 8 of the 30 steps are spent waiting and do not call the hook.
  EXPECT_EQ(hookCalls, 22);  // one per instruction step, the MVN's two bytes being two steps
}

TEST_F(CpuTest, HookReturningTrueEndsTheStep) {
  native(0x8000);
  cpu_execHook = [](Cpu* c) {
    // Runs the NOP at pc itself, through the shared operations.
    cpu_readOpcode(c);
    cpu_adrImp(c);
    return true;
  };
  // Two cycles in the log mean that the processor added nothing after the hook; had it gone on to
  // execute, the NOP at $8001 would appear too.
  EXPECT_EQ(step(), (Cycles{R(0x008000, 0xea), I}));
  EXPECT_EQ(cpu->pc, 0x8001);
}

TEST_F(CpuTest, HookIsNeverConsultedWhileResetStopWaitOrInterruptIsPending) {
  struct Row {
    const char* name;
    void (*setup)(Cpu*);
  };
  const Row rows[] = {
      {"reset", [](Cpu* c) { cpu_reset(c, false); }},
      {"stop", [](Cpu* c) { c->stopped = true; }},
      {"wait", [](Cpu* c) { c->waiting = true; }},
      {"wait ending", [](Cpu* c) { c->waiting = true; cpu_setIrq(c, true); }},
      {"interrupt", [](Cpu* c) { c->intWanted = true; cpu_nmi(c); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    native(0x8000);
    // With i set, the IRQ in the "wait ending" row wakes the processor without leading to an
    // entry, so that row tests the wake-up alone.
    cpu->i = true;
    row.setup(cpu);
    setCountingHook();
    // The step has to produce cycles of its own, so a step that did nothing at all cannot pass for
    // one that skipped the hook.
    EXPECT_FALSE(step().empty());
    EXPECT_EQ(hookCalls, 0);
    cpu_execHook = nullptr;
  }
}

// Snapshot

TEST_F(CpuTest, HandleStateLayoutAndRoundTrip) {
  native(0x8000);
  // Set and clear flags are mixed, and each register below has its own value, so fields that trade
  // places in the layout are likely to show.
  cpu->c = cpu->v = cpu->d = cpu->e = cpu->waiting = cpu->nmiWanted = cpu->resetWanted = true;
  cpu->k = 0x12;
  cpu->db = 0x7e;
  cpu->a = 0x1234;
  cpu->x = 0x5678;
  cpu->y = 0x9abc;
  cpu->sp = 0x01ef;
  cpu->pc = 0x8421;
  cpu->dp = 0x4300;
  StateHandler* sh = sh_init(true, nullptr, 0);
  cpu_handleState(cpu, sh);
  // The layout is 15 flags of one byte each, then k and db, then a, x, y, sp, pc and dp as words
  // with the low byte first: 15 + 2 + 12 = 29 bytes. Reordering the fields in cpu_handleState
  // breaks this comparison.
  static const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0x12, 0x7e, 0x34, 0x12,
                                     0x78, 0x56, 0xbc, 0x9a, 0xef, 0x01, 0x21, 0x84, 0x00, 0x43};
  // This check must stop the test on failure, because the comparison below reads that many bytes
  // from the buffer.
  ASSERT_EQ(sh->offset, static_cast<int32_t>(sizeof expected));
  EXPECT_EQ(std::memcmp(sh->data, expected, sizeof expected), 0);

  Cpu saved = *cpu;
  // Everything from a to the end of the struct is wiped, so values that match afterwards came from
  // the snapshot. Members placed before a are kept.
  std::memset(reinterpret_cast<char*>(cpu) + offsetof(Cpu, a), 0, sizeof(Cpu) - offsetof(Cpu, a));
  StateHandler* in = sh_init(false, sh->data, sh->offset);
  cpu_handleState(cpu, in);
  expectSameState(*cpu, saved);
  // The reader was built from the writer's buffer, so it is released first.
  sh_free(in);
  sh_free(sh);
}

// Arithmetic

TEST_F(CpuTest, DecimalAddAndSubtract) {
  struct Row {
    uint8_t op;  // ADC # or SBC #
    bool byte;
    uint16_t a, operand;
    bool carry;
    uint16_t result;
    bool carryOut;
  };
  // Carry works as "no borrow" in SBC. For example, 58 + 46 = 104 gives $04 with carry, 00 - 01
  // gives $99 with carry clear, and 50 - 25 with carry clear takes one more and gives $24.
  const Row rows[] = {
      {0x69, true, 0x58, 0x46, false, 0x04, true},      {0x69, true, 0x99, 0x01, false, 0x00, true},
      {0x69, true, 0x12, 0x34, true, 0x47, false},      {0xe9, true, 0x10, 0x01, true, 0x09, true},
      {0xe9, true, 0x00, 0x01, true, 0x99, false},      {0xe9, true, 0x50, 0x25, false, 0x24, true},
      {0x69, false, 0x9999, 0x0001, false, 0x0000, true}, {0x69, false, 0x1234, 0x8765, true, 0x0000, true},
      {0x69, false, 0x0599, 0x0001, false, 0x0600, false}, {0xe9, false, 0x0000, 0x0001, true, 0x9999, false},
      {0xe9, false, 0x1000, 0x0001, true, 0x0999, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "op " << int(row.op) << " a " << row.a << " m " << row.operand);
    native(0x8000);
    // In the 8-bit rows the third byte is not part of the instruction, and the single step does
    // not reach it.
    load(0x8000, {row.op, static_cast<uint8_t>(row.operand), static_cast<uint8_t>(row.operand >> 8)});
    cpu->mf = row.byte;
    cpu->d = true;
    cpu->c = row.carry;
    // The $AB in the high byte must survive an 8-bit operation. It also shows that z follows the
    // low byte alone: 99 + 01 leaves a at $AB00 with z set.
    cpu->a = row.byte ? (0xab00 | row.a) : row.a;
    step();
    EXPECT_EQ(cpu->a, row.byte ? (0xab00 | row.result) : row.result);
    EXPECT_EQ(cpu->c, row.carryOut);
    EXPECT_EQ(cpu->z, row.result == 0);
  }
}

// Addressing: the wraps and page rules, as whole bus sequences.

TEST_F(CpuTest, AddressWrapsAndPageRules) {
  // The expected addresses follow from the setups. With dp $FF00 and operand $FF the low byte is
  // at $FFFF and the high byte at $0000. INC turns $7FFF into $8000, so $80 goes to $1001 before
  // $00 goes to $1000. JSR (a,X) at $8000 pushes $8002, its third byte.
  const BusRow rows[] = {
      {"16-bit dp operand at $FFFF wraps to $00:0000", {0xa5, 0xff},
       [](Cpu* c, FlatBus* b) { c->dp = 0xff00; b->mem[0xffff] = 0x11; b->mem[0] = 0x22; },
       {R(0x128001, 0xff), R(0x00ffff, 0x11), R(0x000000, 0x22)}},
      {"16-bit absolute operand at db:$FFFF goes on into the next bank", {0xad, 0xff, 0xff},
       [](Cpu* c, FlatBus*) { c->db = 0x7e; },
       {R(0x128001, 0xff), R(0x128002, 0xff), R(0x7effff, 0), R(0x7f0000, 0)}},
      {"[d] pointer at $00:FFFF wraps in bank 0", {0xa7, 0xff}, [](Cpu* c, FlatBus*) { c->dp = 0xff00; },
       {R(0x128001, 0xff), R(0x00ffff, 0), R(0x000000, 0), R(0x000001, 0), R(0x000000, 0), R(0x000001, 0)}},
      {"dp with a nonzero low byte costs an idle", {0xa5, 0x10}, [](Cpu* c, FlatBus*) { c->dp = 0x0001; },
       {R(0x128001, 0x10), I, R(0x000011, 0), R(0x000012, 0)}},
      {"page-aligned dp costs none", {0xa5, 0x10}, [](Cpu* c, FlatBus*) { c->dp = 0x0100; },
       {R(0x128001, 0x10), R(0x000110, 0), R(0x000111, 0)}},
      {"abs,X read crossing a page with 8-bit index", {0xbd, 0xf0, 0x10},
       [](Cpu* c, FlatBus*) { c->xf = true; c->x = 0x20; },
       {R(0x128001, 0xf0), R(0x128002, 0x10), I, R(0x001110, 0), R(0x001111, 0)}},
      {"abs,X read within the page with 8-bit index", {0xbd, 0x10, 0x10},
       [](Cpu* c, FlatBus*) { c->xf = true; c->x = 0x20; },
       {R(0x128001, 0x10), R(0x128002, 0x10), R(0x001030, 0), R(0x001031, 0)}},
      {"abs,X read with 16-bit index always idles", {0xbd, 0x10, 0x10}, [](Cpu* c, FlatBus*) { c->x = 0x20; },
       {R(0x128001, 0x10), R(0x128002, 0x10), I, R(0x001030, 0), R(0x001031, 0)}},
      {"JMP (a) takes its pointer from bank 0, wrapping at $FFFF", {0x6c, 0xff, 0xff},
       [](Cpu*, FlatBus* b) { b->mem[0xffff] = 0x34; b->mem[0] = 0x12; },
       {R(0x128001, 0xff), R(0x128002, 0xff), R(0x00ffff, 0x34), R(0x000000, 0x12)}},
      {"JMP (a,X) takes its pointer from bank k", {0x7c, 0x00, 0x10}, [](Cpu* c, FlatBus*) { c->x = 2; },
       {R(0x128001, 0x00), R(0x128002, 0x10), I, R(0x121002, 0), R(0x121003, 0)}},
      {"JML [a] takes its pointer from bank 0", {0xdc, 0x00, 0x10}, [](Cpu*, FlatBus*) {},
       {R(0x128001, 0x00), R(0x128002, 0x10), R(0x001000, 0), R(0x001001, 0), R(0x001002, 0)}},
      {"16-bit INC writes the high byte first", {0xee, 0x00, 0x10},
       [](Cpu*, FlatBus* b) { b->mem[0x1000] = 0xff; b->mem[0x1001] = 0x7f; },
       {R(0x128001, 0x00), R(0x128002, 0x10), R(0x001000, 0xff), R(0x001001, 0x7f), I, W(0x001001, 0x80),
        W(0x001000, 0x00)}},
      {"JSR (a,X) pushes the address of its last byte", {0xfc, 0x00, 0x90}, [](Cpu*, FlatBus*) {},
       {R(0x128001, 0x00), W(0x0001ff, 0x80), W(0x0001fe, 0x02), R(0x128002, 0x90), I, R(0x129000, 0),
        R(0x129001, 0)}},
  };
  runRows(rows, std::size(rows), false);
}

// Emulation mode runs the native interrupt model and keeps every stack access in page $01.
TEST_F(CpuTest, EmulationModeRules) {
  // The pushed status has bits 4 and 5 set because mf and xf are set: $30 for COP, $B0 for BRK
  // with n set as well. The stack rows choose sp at a page edge: PEA from $0100 writes $0100, then
  // $01FF, and ends at $01FE, where an unwrapped push would reach $00FF.
  const BusRow rows[] = {
      {"BRK pushes k and uses the native vector", {0x00, 0xee},
       [](Cpu* c, FlatBus*) { c->n = true; },
       {R(0x128001, 0xee), W(0x0001ff, 0x12), W(0x0001fe, 0x80), W(0x0001fd, 0x02), W(0x0001fc, 0xb0),
        R(0x00ffe6, 0), R(0x00ffe7, 0)}},
      {"COP pushes k and uses the native vector", {0x02, 0x00}, [](Cpu*, FlatBus*) {},
       {R(0x128001, 0x00), W(0x0001ff, 0x12), W(0x0001fe, 0x80), W(0x0001fd, 0x02), W(0x0001fc, 0x30),
        R(0x00ffe4, 0), R(0x00ffe5, 0)}, 0x01fb},
      {"RTI pulls k", {0x40}, [](Cpu*, FlatBus* b) { b->mem[0x100] = 0x30; b->mem[0x101] = 0x55; },
       {I, I, R(0x000100, 0x30), R(0x000101, 0x55), R(0x000102, 0), R(0x000103, 0)}},
      {"a taken branch crossing a page costs no extra cycle", {0x80, 0xf0}, [](Cpu*, FlatBus*) {},
       {R(0x128001, 0xf0), I}},
      {"dp,X does not wrap within the page", {0xb5, 0xff}, [](Cpu* c, FlatBus*) { c->x = 0x01; },
       {R(0x128001, 0xff), I, R(0x000100, 0)}},
      {"(d) pointer does not wrap within the page", {0xb2, 0xff}, [](Cpu*, FlatBus*) {},
       {R(0x128001, 0xff), R(0x0000ff, 0), R(0x000100, 0), R(0x000000, 0)}},
      {"8-bit read-modify-write idles instead of writing twice", {0xe6, 0x10},
       [](Cpu*, FlatBus* b) { b->mem[0x10] = 0x41; },
       {R(0x128001, 0x10), R(0x000010, 0x41), I, W(0x000010, 0x42)}},
      {"a push at sp $0100 wraps to $01FF", {0x48}, [](Cpu* c, FlatBus*) { c->sp = 0x0100; c->a = 0x5a; },
       {I, W(0x000100, 0x5a)}, 0x01ff},
      {"PEA at sp $0100 stays in page $01", {0xf4, 0x34, 0x12}, [](Cpu* c, FlatBus*) { c->sp = 0x0100; },
       {R(0x128001, 0x34), R(0x128002, 0x12), W(0x000100, 0x12), W(0x0001ff, 0x34)}, 0x01fe},
      {"PLD at sp $01FF stays in page $01", {0x2b}, [](Cpu* c, FlatBus*) { c->sp = 0x01ff; },
       {I, I, R(0x000100, 0), R(0x000101, 0)}, 0x0101},
      {"JSL at sp $0101 stays in page $01", {0x22, 0x00, 0x90, 0x34}, [](Cpu* c, FlatBus*) { c->sp = 0x0101; },
       {R(0x128001, 0x00), R(0x128002, 0x90), W(0x000101, 0x12), I, R(0x128003, 0x34), W(0x000100, 0x80),
        W(0x0001ff, 0x03)}, 0x01fe},
      {"RTL at sp $01FE stays in page $01", {0x6b}, [](Cpu* c, FlatBus*) { c->sp = 0x01fe; },
       {I, I, R(0x0001ff, 0), R(0x000100, 0), R(0x000101, 0)}, 0x0101},
      {"a push after TCS goes to page $01", {0x48}, [](Cpu* c, FlatBus*) { c->sp = 0x1234; c->a = 0x77; },
       {I, W(0x000134, 0x77)}, 0x0133},
  };
  runRows(rows, std::size(rows), true);
}

TEST_F(CpuTest, EmulationModeRegisterRules) {
  emulation(0x8000);
  // TCS and TXS load all 16 bits; the next push still lands in page $01.
  load(0x8000, {0x1b, 0x08, 0x9a, 0x08, 0xc2, 0x30, 0x18, 0xfb, 0xc2, 0x30, 0x38, 0xfb});
  // a holds a 16-bit value although mf is set, so TCS can be seen to take both bytes.
  cpu->a = 0x1234;
  cpu->x = 0x0040;
  step();
  EXPECT_EQ(cpu->sp, 0x1234);
  EXPECT_EQ(step(), (Cycles{R(0x008001, 0x08), I, W(0x000134, 0x30)}));  // PHP: mf and xf read as set
  EXPECT_EQ(cpu->sp, 0x0133);
  step();
  EXPECT_EQ(cpu->sp, 0x0040);
  step();
  // TXS loaded $0040, so the push went to $0140 and sp came back as $013F, inside page $01.
  EXPECT_EQ(cpu->sp, 0x013f);
  // REP #$30 leaves both widths 8-bit.
  step();
  EXPECT_TRUE(cpu->mf && cpu->xf);
  // CLC, XCE leaves emulation with 8-bit widths; REP #$30 then widens them; SEC, XCE forces them back.
  step(2);
  EXPECT_FALSE(cpu->e);
  // XCE swaps c and e, so c now holds the old e, which was set.
  EXPECT_TRUE(cpu->mf && cpu->xf && cpu->c);
  step();
  EXPECT_FALSE(cpu->mf || cpu->xf);
  // Both registers get values too wide for emulation mode, so the next XCE has something to cut: x
  // keeps its low byte, and sp goes from $1FFF to $01FF.
  cpu->x = 0x1234;
  cpu->sp = 0x1fff;
  step(2);
  EXPECT_TRUE(cpu->e && cpu->mf && cpu->xf);
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->sp, 0x01ff);
}

TEST_F(CpuTest, EmulationModeInterruptPushesFourBytes) {
  emulation(0x8000);
  cpu->k = 0x05;
  // This stands for a poll that has already seen the request, so the very next step is the entry
  // and the instruction at pc is not executed.
  cpu->intWanted = true;
  cpu_setIrq(cpu, true);
  uint8_t flags = cpu_getFlags(cpu);
  EXPECT_EQ(step(), (Cycles{R(0x058000, 0), I, W(0x0001ff, 0x05), W(0x0001fe, 0x80), W(0x0001fd, 0x00),
                            W(0x0001fc, flags), R(0x00ffee, 0x00), R(0x00ffef, 0xa0)}));
  // Bits 4 and 5 carry the width flags here, both set in emulation mode, so the pushed status does
  // not mark a hardware interrupt by a clear bit 4.
  EXPECT_EQ(flags & 0x30, 0x30);
  // The entry clears k as well: code ran in bank $05, and the handler is reached in bank 0.
  EXPECT_EQ(pc24(), static_cast<uint32_t>(irqHandler));
}

// Block moves

TEST_F(CpuTest, BlockMovesOneBytePerStep) {
  native(0x8000);
  // The encoded operands are destination bank first, then source bank, the reverse of the
  // assembler order.
  load(0x8000, {0x54, 0x7f, 0x7e});  // MVN $7E,$7F
  load(0x7e1000, {0x11, 0x22, 0x33, 0x44});
  // a holds the byte count minus one, so 0 moves one byte and a ends at $FFFF.
  cpu->a = 0;
  cpu->x = 0x1000;
  cpu->y = 0x2000;
  EXPECT_EQ(step(), (Cycles{R(0x008000, 0x54), R(0x008001, 0x7f), R(0x008002, 0x7e), R(0x7e1000, 0x11),
                            W(0x7f2000, 0x11), I, I}));
  EXPECT_EQ(cpu->a, 0xffff);
  EXPECT_EQ(cpu->pc, 0x8003);
  // A block move leaves db at the destination bank.
  EXPECT_EQ(cpu->db, 0x7f);

  // The source bytes in bank $7E are still there, as native refills bank 0 alone.
  native(0x8000);
  load(0x8000, {0x54, 0x7f, 0x7e});
  cpu->a = 2;
  cpu->x = 0x1000;
  cpu->y = 0x2000;
  for (int n = 0; n < 3; n++) {
    // pc stays on the MVN until the last byte is moved, which lets an interrupt come between two
    // bytes and the move resume after it.
    EXPECT_EQ(cpu->pc, 0x8000);
    step();
  }
  EXPECT_EQ(cpu->pc, 0x8003);
  EXPECT_EQ(cpu->a, 0xffff);
  EXPECT_EQ(cpu->x, 0x1003);
  EXPECT_EQ(bus->mem[0x7f2002], 0x33);
  // With a = 2 three bytes are copied; the fourth source byte, $44, must not arrive.
  EXPECT_EQ(bus->mem[0x7f2003], 0);

  // MVP with 8-bit index registers wraps x and y within the low byte.
  native(0x8000);
  load(0x8000, {0x44, 0x00, 0x00});
  // MVP counts downwards, so an index of 0 becomes $00FF with 8-bit registers, where 16-bit ones
  // would give $FFFF.
  cpu->xf = true;
  cpu->a = 0;
  cpu->x = 0;
  cpu->y = 0;
  step();
  EXPECT_EQ(cpu->x, 0x00ff);
  EXPECT_EQ(cpu->y, 0x00ff);
}

}  // namespace
