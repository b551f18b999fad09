// Each operand helper of the translated code against its interpreter twin: the same bus
// cycles (kind, address, value, order, poll positions), the same addresses and state.
#include <gtest/gtest.h>

#include <random>

#include "flatbus.h"
#include "gen/rc_helpers.h"

namespace {

// After run, polls has one element more than cycles: the last one tells whether a poll followed
// the final cycle. low and high are the addresses of an operand's two bytes, or low is the fetched
// value in the fetch tests.
struct HelperRun {
  std::vector<FlatCycle> cycles;
  std::vector<bool> polls;  // per cycle: a poll happened since the cycle before
  uint32_t low, high;
  Cpu end;
};

// With an interrupt pending, each poll sets intWanted; the cycle after records and clears it.
void pollProbe(FlatBus* bus, uint64_t) {
  std::vector<bool>* polls = static_cast<std::vector<bool>*>(bus->user);
  polls->push_back(bus->cpu->intWanted);
  bus->cpu->intWanted = false;
}

// pc chooses whether the program counters must agree. Address and fetch runs pass false, because
// there only the interpreter moves pc over the operand.
bool sameCpu(const Cpu& a, const Cpu& b, bool pc) {
  return a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && (!pc || a.pc == b.pc) && a.dp == b.dp &&
         a.k == b.k && a.db == b.db && a.c == b.c && a.z == b.z && a.v == b.v && a.n == b.n && a.i == b.i &&
         a.d == b.d && a.xf == b.xf && a.mf == b.mf && a.e == b.e && a.intWanted == b.intWanted &&
         a.nmiWanted == b.nmiWanted && a.irqWanted == b.irqWanted;
}

// A cycle of kind 0 at 808001 with value ff that follows a poll prints as "P R808001=ff". The
// extra last poll is not in the text, but it remains visible to sameCpu as intWanted.
std::string cyclesText(const HelperRun& r) {
  std::string s;
  char b[32];
  for (size_t i = 0; i < r.cycles.size(); i++) {
    snprintf(b, sizeof b, "%s%c%06x=%02x ", r.polls[i] ? "P " : "", "RWIw"[r.cycles[i].kind], r.cycles[i].adr,
             r.cycles[i].val);
    s += b;
  }
  return s;
}

struct Helpers : ::testing::Test {
  FlatBus* bus = flatbus_init();
  // The fixed seed repeats the same memory and states each time, so a failure can be reproduced.
  std::mt19937_64 rng{12345};
  std::vector<bool> polls;

  Helpers() {
    // Fills memory eight bytes at a time, which needs flatbus_size to be a multiple of 8.
    for (uint32_t i = 0; i < flatbus_size; i += 8) {
      uint64_t v = rng();
      memcpy(bus->mem + i, &v, 8);
    }
    bus->logging = true;
    bus->onCycle = pollProbe;
    bus->user = &polls;
  }
  ~Helpers() override { flatbus_free(bus); }

  // A random state with edge values in dp, the indexes, db and the stack.
  Cpu randomCpu() {
    // Starts from the bus's own processor because run assigns the whole struct back; members not
    // set below keep their working values.
    Cpu c = *bus->cpu;
    auto pick = [&](std::initializer_list<uint16_t> edges) -> uint16_t {
      return rng() % 2 ? *(edges.begin() + rng() % edges.size()) : (uint16_t)rng();
    };
    c.a = rng();
    c.x = pick({0x0000, 0x00ff, 0x0020, 0xffff, 0x8000});
    c.y = pick({0x0000, 0x00ff, 0x0010, 0xffff, 0x0001});
    c.sp = pick({0x0100, 0x01ff, 0xffff, 0x1fff});
    c.dp = pick({0x0000, 0x1f00, 0x1f01, 0xff00, 0xffff, 0x00ff});
    c.db = (uint8_t)pick({0x00, 0x7e, 0x7f, 0xff});
    c.k = (uint8_t)pick({0x00, 0x80, 0x88, 0xff});
    c.pc = pick({0xfffe, 0xffff, 0x8000});
    c.c = rng() & 1; c.z = rng() & 1; c.v = rng() & 1; c.n = rng() & 1;
    c.i = rng() & 1; c.d = rng() & 1; c.xf = rng() & 1; c.mf = rng() & 1;
    // Native mode, so the stack pointer may take any 16-bit value, including the edges above.
    c.e = false;
    // 8-bit index registers have zero high bytes, so edges such as ffff become ff.
    if (c.xf) { c.x &= 0xff; c.y &= 0xff; }
    c.nmiWanted = rng() % 3 == 0;
    c.irqWanted = rng() % 3 == 0;
    c.intWanted = false;
    c.waiting = c.stopped = c.resetWanted = false;
    return c;
  }

  template <class F>
  HelperRun run(const Cpu& start, F f) {
    *bus->cpu = start;
    // Cycles and polls must be emptied together, since they are matched by position. Memory is not
    // restored between runs, so f should not write to it if two runs are to be compared.
    bus->cycles.clear();
    polls.clear();
    HelperRun r{};
    f(bus->cpu, r.low, r.high);
    polls.push_back(bus->cpu->intWanted);  // a poll after the last cycle shows here
    r.cycles = bus->cycles;
    r.polls = polls;
    r.end = *bus->cpu;
    return r;
  }
};

// The operand as the interpreter would fetch it from k:pc.
uint32_t operandAt(FlatBus* bus, const Cpu& c, int n) {
  uint32_t v = 0;
  // Lowest byte first, so bytes 34 12 give 1234 hex. The address wraps within the bank: with pc
  // ffff the second byte comes from offset 0. Reading mem directly logs no cycle.
  for (int i = 0; i < n; i++) v |= bus->mem[(uint32_t)c.k << 16 | (uint16_t)(c.pc + i)] << (8 * i);
  return v;
}

// Gives each pair of twins one signature, so a single loop can drive them all. The low address
// goes out through the pointer and the high one is the return value.
struct AdrCase {
  const char* name;
  int bytes;
  int arg;  // 0 none, 1 write, 2 xFlag
  uint32_t (*interp)(Cpu*, uint32_t*, bool);
  uint32_t (*rc)(Cpu*, uint32_t, uint32_t, uint32_t*, bool);
};

// Ignores the bool for modes that have no such argument; ADRW passes it on as the write flag.
// Pasting the name picks both twins, so Dp selects cpu_adrDp and rc_adrDp.
#define ADR(name, n) \
  {#name, n, 0, [](Cpu* c, uint32_t* l, bool) { return cpu_adr##name(c, l); }, \
   [](Cpu* c, uint32_t fa, uint32_t v, uint32_t* l, bool) { return rc_adr##name(c, fa, v, l); }}
#define ADRW(name, n) \
  {#name, n, 1, [](Cpu* c, uint32_t* l, bool w) { return cpu_adr##name(c, l, w); }, \
   [](Cpu* c, uint32_t fa, uint32_t v, uint32_t* l, bool w) { return rc_adr##name(c, fa, v, l, w); }}

// Imm is listed with 0 bytes because its length depends on a processor flag. The test therefore
// passes it an operand value of 0 and works out the pc advance separately.
const AdrCase adrCases[] = {
    {"Imm", 0, 2, [](Cpu* c, uint32_t* l, bool x) { return cpu_adrImm(c, l, x); },
     [](Cpu* c, uint32_t fa, uint32_t v, uint32_t* l, bool x) { return rc_adrImm(c, fa, v, l, x); }},
    ADR(Dp, 1), ADR(Dpx, 1), ADR(Dpy, 1), ADR(Idp, 1), ADR(Idx, 1), ADRW(Idy, 1), ADR(Idl, 1), ADR(Ily, 1),
    ADR(Sr, 1), ADR(Isy, 1), ADR(Abs, 2), ADRW(Abx, 2), ADRW(Aby, 2), ADR(Abl, 3), ADR(Alx, 3),
};

}  // namespace

TEST_F(Helpers, AddressHelpersMatchTheInterpretersModes) {
  for (const AdrCase& m : adrCases) {
    for (int t = 0; t < 3000; t++) {
      Cpu s = randomCpu();
      bool arg = rng() & 1;
      uint32_t fa = (uint32_t)s.k << 16 | s.pc;
      uint32_t v = operandAt(bus, s, m.bytes);
      HelperRun a = run(s, [&](Cpu* c, uint32_t& lo, uint32_t& hi) { hi = m.interp(c, &lo, arg); });
      HelperRun b = run(s, [&](Cpu* c, uint32_t& lo, uint32_t& hi) { hi = m.rc(c, fa, v, &lo, arg); });
      // An 8-bit immediate has no second byte, so its high address is not compared. For Imm, arg
      // chooses xf as the width flag when true and mf when false.
      bool wide = m.arg == 2 ? !(arg ? s.xf : s.mf) : true;
      bool ok = a.cycles.size() == b.cycles.size() && a.polls == b.polls && a.low == b.low &&
                (!wide || a.high == b.high) && sameCpu(a.end, b.end, false);
      // Runs only while ok holds, so the two cycle lists are known to be equally long before b is
      // indexed.
      for (size_t i = 0; ok && i < a.cycles.size(); i++)
        ok = a.cycles[i].kind == b.cycles[i].kind && a.cycles[i].adr == b.cycles[i].adr &&
             a.cycles[i].val == b.cycles[i].val;
      ASSERT_TRUE(ok) << "rc_adr" << m.name << " arg " << arg << "\n interpreter: " << cyclesText(a) << std::hex
                      << " low " << a.low << " high " << a.high << "\n translated:  " << cyclesText(b) << " low "
                      << b.low << " high " << b.high;
      // The interpreter advanced pc over the operand; the translated code never touches it.
      ASSERT_EQ(b.end.pc, s.pc);
      // Imm with its width flag set advances by 1, otherwise by 2. The cast wraps within the bank,
      // so ffff + 1 gives 0.
      ASSERT_EQ(a.end.pc, (uint16_t)(s.pc + (m.arg == 2 ? ((arg ? s.xf : s.mf) ? 1 : 2) : m.bytes)));
    }
  }
}

TEST_F(Helpers, OperandFetchesAndBranchesMatchTheInterpreter) {
  for (int t = 0; t < 5000; t++) {
    Cpu s = randomCpu();
    uint32_t fa = (uint32_t)s.k << 16 | s.pc;
    bool check = rng() & 1;
    int kind = t % 3;
    HelperRun a = run(s, [&](Cpu* c, uint32_t& lo, uint32_t&) {
      if (kind == 0) lo = cpu_readOpcode(c);
      if (kind == 1) lo = cpu_readOpcodeWord(c, check);
      if (kind == 2) cpu_doBranch(c, check);
    });
    // The translated code has pc at the next instruction already.
    Cpu s2 = s;
    // The displacement byte is still read at the old pc through fa and v; only the base of the
    // branch moves. From pc 8000 the base is 8001.
    if (kind == 2) s2.pc = s.pc + 1;
    uint32_t v = operandAt(bus, s, kind == 1 ? 2 : 1);
    HelperRun b = run(s2, [&](Cpu* c, uint32_t& lo, uint32_t&) {
      if (kind == 0) lo = rc_f8(c, fa, v);
      if (kind == 1) lo = rc_f16(c, fa, v, check);
      // The displacement is signed, so a byte of fe branches back by 2.
      if (kind == 2) rc_branch(c, check, fa, (int8_t)v);
    });
    ASSERT_EQ(cyclesText(a), cyclesText(b)) << "kind " << kind << " check " << check;
    ASSERT_EQ(a.low, b.low);
    // Only a branch has to leave both sides at the same pc; after a fetch just the interpreter has
    // moved on.
    ASSERT_TRUE(sameCpu(a.end, b.end, kind == 2));
  }
}

TEST_F(Helpers, EdgeCasesOfTheOperandHelpers) {
  // The operand address wraps inside bank 80 instead of carrying into bank 81.
  EXPECT_EQ(rc_fa(0x80ffff, 1), 0x800000u);
  EXPECT_EQ(rc_fa(0x80fffe, 2), 0x800000u);
  Cpu s = randomCpu();
  auto idles = [](const HelperRun& r) {
    int n = 0;
    for (auto& c : r.cycles) n += c.kind == FLAT_IDLE;
    return n;
  };
  s.dp = 0x1f00;
  EXPECT_EQ(idles(run(s, [&](Cpu* c, uint32_t& l, uint32_t& h) { h = rc_adrDp(c, 0x808001, 0xff, &l); })), 0);
  // A direct page whose low byte is not zero costs one idle cycle. The sum 1f01 + ff = 2000 also
  // carries into the next page.
  s.dp = 0x1f01;
  HelperRun r = run(s, [&](Cpu* c, uint32_t& l, uint32_t& h) { h = rc_adrDp(c, 0x808001, 0xff, &l); });
  EXPECT_EQ(idles(r), 1);
  EXPECT_EQ(r.low, 0x2000u);
  EXPECT_EQ(r.high, 0x2001u);
  // a,X index idle: skipped only for a read with 8-bit index that stays in the page.
  struct { bool xf, write; uint16_t base; int idle; } abx[] = {
      {true, false, 0x10f0, 1}, {true, false, 0x1010, 0}, {false, false, 0x1010, 1}, {true, true, 0x1010, 1}};
  for (auto& c : abx) {
    s.xf = c.xf;
    // 10f0 + 20 = 1110 leaves its page, while 1010 + 20 = 1030 stays in it.
    s.x = 0x20;
    r = run(s, [&](Cpu* cp, uint32_t& l, uint32_t& h) { h = rc_adrAbx(cp, 0x808001, c.base, &l, c.write); });
    EXPECT_EQ(idles(r), c.idle) << std::hex << c.base << " xf " << c.xf << " write " << c.write;
  }
  // An absolute operand's second byte does carry into the next bank, from 7effff to 7f0000.
  s.db = 0x7e;
  r = run(s, [&](Cpu* c, uint32_t& l, uint32_t& h) { h = rc_adrAbs(c, 0x808001, 0xffff, &l); });
  EXPECT_EQ(r.low, 0x7effffu);
  EXPECT_EQ(r.high, 0x7f0000u);
  // The pointer starts at ff00 + ff = ffff and its other two bytes wrap to the start of bank 0.
  // With a zero low byte in dp there is no idle, which leaves one operand fetch and three pointer
  // reads.
  s.dp = 0xff00;
  r = run(s, [&](Cpu* c, uint32_t& l, uint32_t& h) { h = rc_adrIdl(c, 0x808001, 0xff, &l); });
  ASSERT_EQ(r.cycles.size(), 4u);
  EXPECT_EQ(r.cycles[1].adr, 0x00ffffu);
  EXPECT_EQ(r.cycles[2].adr, 0x000000u);
  EXPECT_EQ(r.cycles[3].adr, 0x000001u);
  // An NMI pending during the branch's read: a taken branch polls after it, an untaken one before.
  s.nmiWanted = true;
  r = run(s, [&](Cpu* c, uint32_t&, uint32_t&) { rc_branch(c, false, 0x808001, 4); });
  // One entry more than there are cycles: an untaken branch has just the read, a taken one the
  // read and an idle.
  ASSERT_EQ(r.polls.size(), 2u);
  EXPECT_TRUE(r.polls[0] && !r.polls[1]);  // poll, read
  r = run(s, [&](Cpu* c, uint32_t&, uint32_t&) { rc_branch(c, true, 0x808001, 4); });
  ASSERT_EQ(r.polls.size(), 3u);
  EXPECT_TRUE(!r.polls[0] && r.polls[1] && !r.polls[2]);  // read, poll, idle
  // JMP's fetch polls between its operand bytes.
  r = run(s, [&](Cpu* c, uint32_t&, uint32_t&) { rc_f16(c, 0x808001, 0x1234, true); });
  EXPECT_TRUE(!r.polls[0] && r.polls[1]);
}
