// The process kernel and the far call on the whole machine: a driver initialises the
// pool, spawns the first process from the root block and makes scheduler passes with the
// tick counter it sets itself; process bodies log, spawn, sleep and far-call. Every run is
// compared, frame by frame, with the same image interpreted.
#include <gtest/gtest.h>

#include "tests/gamecode/game_run.h"

namespace {

using gm::kPass, gm::kSleep, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kKill, gm::kFind, gm::kFarReturn;
constexpr uint16_t kRootLink = 0x1800;
using gm::kTick, gm::kFreeList;

// Driver prologue: the root block as direct page, the pool, the counter, the first process.
void boot(Asm& a, uint16_t tick, uint16_t id, const std::string& first) {
  gm_poolStart(a);
  gm_set(a, kTick, tick);
  gm_spawn(a, id, first);
}


// The image with the kernel's immediates and the code, run to the driver's STP.
struct KernelRun : GameRun {
  KernelRun() : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}) { gm_kernelImmediates(image); }
  MachinePair& go() { return stopAndRun(gm::kKernelPages); }
};

uint16_t tag(char c) { return (uint16_t)c; }

}  // namespace

TEST(ProcessKernel, PoolInitChainsTheBlocksAndKeepsTheCallersDp12) {
  KernelRun r;
  r.a.lda(0x1800).op(0x5b).lda(0xabcd).staDp(0x12).jsl(kPoolInit).record(0x6f00).op(gm::STP);
  MachinePair& m = r.go();
  EXPECT_EQ(m.word(kRootLink), 0);
  EXPECT_EQ(m.word(0x7e0000 | kFreeList), 0x0100);
  for (uint16_t b = 0x0100; b < 0x1400; b += 0x100) EXPECT_EQ(m.word(b), b + 0x100) << std::hex << b;
  EXPECT_EQ(m.word(0x1400), 0);  // the end marker replaces the link past the last block
  Record rec = m.record(0x6f00);
  EXPECT_EQ(rec.dp12, 0xabcd);
  EXPECT_EQ(rec.x, 0);
}

TEST(ProcessKernel, SpawnPlacesTheChildAfterItsSpawnerAndRunsItInTheSamePass) {
  // A spawns B and then C: both run in the pass that A's spawns happen in, right after A,
  // the later child first.
  KernelRun r;
  Asm& a = r.a;
  boot(a, 0x0010, 0x0001, "A");
  a.jsl(kPass).record(0x6f40).op(gm::STP);
  a.label("A").log(tag('A'));
  a.lda(0x1234).staDp(0x2a).lda(0x5678).staDp(0x36);  // reach the children through the copy
  gm_spawn(a, 0x0002, "B");
  a.record(0x6f00);
  gm_spawn(a, 0x0003, "C");
  a.log(tag('a'));
  gm_sleep(a, 1);
  a.label("B").log(tag('B'));
  gm_sleep(a, 1);
  a.label("C").log(tag('C'));
  gm_sleep(a, 1);
  MachinePair& m = r.go();

  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'A', 'a', 'C', 'B'}));
  EXPECT_EQ(m.word(kRootLink), 0x0100);  // root -> A -> C -> B
  EXPECT_EQ(m.word(0x0100), 0x0300);
  EXPECT_EQ(m.word(0x0300), 0x0200);
  EXPECT_EQ(m.word(0x0200), 0x0000);
  EXPECT_EQ(m.word(0x7e0000 | kFreeList), 0x0400);

  Record s = m.record(0x6f00);  // in A, after spawning B
  EXPECT_EQ(s.a, 0x0200);
  EXPECT_EQ(s.x, 0x0200);
  EXPECT_EQ(s.dp0a, 0x0200);
  EXPECT_EQ(s.dp0e, 0x0002);
  EXPECT_EQ(s.y, 0x0200 + 0x3a);  // just past the copied range
  EXPECT_EQ(s.p & 0x02, 0);       // Z clear
  EXPECT_EQ(s.db, 0x7e);
  // B's block: the spawn's fields, its visit's stamp and elapsed ticks, the copied words.
  EXPECT_EQ(m.word(0x0202), 0x0002);
  EXPECT_EQ(m.word(0x023a), 0x0300);
  EXPECT_EQ(m.word(0x0206), 0x0010);
  EXPECT_EQ(m.word(0x0208), 0x0001);
  EXPECT_EQ(m.word(0x0204), 0x0000);
  EXPECT_EQ(m.word(0x022a), 0x1234);
  EXPECT_EQ(m.word(0x0236), 0x5678);
  // The pass ends at the last block with A = 0 and Z set.
  Record end = m.record(0x6f40);
  EXPECT_EQ(end.d, 0x0200);
  EXPECT_EQ(end.a, 0);
  EXPECT_NE(end.p & 0x02, 0);
  EXPECT_EQ(m.word(0x7e0000 | gm::kSortCalls), 1);
}

// Sleeps of n ticks: the first run of P sets the sleep at tick t0, then passes at the
// listed ticks. After each pass: P's sleep, stamp and elapsed words, and whether it has
// resumed (it logs and exits then).
TEST(ProcessKernel, SleepsAgeByTheTicksSeenAtEachVisit) {
  struct Pass {
    uint16_t tick, sleep, stamp, elapsed;
    bool resumed;
  };
  struct Case {
    const char* what;
    uint16_t n, t0;
    std::vector<Pass> passes;
  } cases[] = {
      {"0 resumes at the next tick", 0x0000, 0x0100, {{0x0101, 0xfffe, 0x0101, 1, true}}},
      {"1 waits for a tick", 0x0001, 0x0100, {{0x0100, 0x0000, 0x0100, 1, false}, {0x0101, 0xffff, 0x0101, 1, true}}},
      {"2", 0x0002, 0x0100, {{0x0101, 0x0000, 0x0101, 1, false}, {0x0102, 0xffff, 0x0102, 1, true}}},
      {"$8000 is $8000 ticks", 0x8000, 0x0100,
       {{0x4100, 0x3fff, 0x4100, 0x4000, false},
        {0x80ff, 0x0000, 0x80ff, 0x3fff, false},
        {0x8100, 0xffff, 0x8100, 1, true}}},
      // Stored as $8000: one tick gives $7FFF, not a negative sleep, so it waits $8001 ticks.
      {"$8001 is the longest sleep", 0x8001, 0x0100,
       {{0x0101, 0x7fff, 0x0101, 1, false},
        {0x8100, 0x0000, 0x8100, 0x7fff, false},
        {0x8101, 0xffff, 0x8101, 1, true}}},
      {"$8002 resumes at the next tick", 0x8002, 0x0100, {{0x0101, 0x8000, 0x0101, 1, true}}},
      {"$FFFF resumes at the next tick", 0xffff, 0x0100, {{0x0101, 0xfffd, 0x0101, 1, true}}},
      {"passes without a tick neither resume nor age", 0x0002, 0x0200,
       {{0x0200, 0x0001, 0x0200, 1, false},
        {0x0200, 0x0001, 0x0200, 1, false},
        {0x0201, 0x0000, 0x0201, 1, false},
        {0x0202, 0xffff, 0x0202, 1, true}}},
      {"several ticks at once", 0x0005, 0x0300,
       {{0x0303, 0x0001, 0x0303, 3, false}, {0x0305, 0xffff, 0x0305, 2, true}}},
      {"all of them in one visit", 0x0005, 0x0300, {{0x030a, 0xfffa, 0x030a, 10, true}}},
      {"the counter's wrap is one tick", 0x0001, 0xffff, {{0x0000, 0xffff, 0x0000, 1, true}}},
  };
  constexpr uint16_t kSeen = 0x6800;  // 8 bytes a pass: P's words and the log's count, in the tests' buffers
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelRun r;
    Asm& a = r.a;
    boot(a, c.t0, 0x0001, "P");
    a.jsl(kPass);  // P's first run: it sleeps
    for (size_t k = 0; k < c.passes.size(); k++) {
      gm_passAt(a, c.passes[k].tick);
      uint16_t rec = (uint16_t)(kSeen + 8 * k);
      a.ldaAbs(0x0104).staAbs(rec).ldaAbs(0x0106).staAbs(rec + 2).ldaAbs(0x0108).staAbs(rec + 4);
      gm_logCount(a), a.staAbs(rec + 6);
    }
    a.op(gm::STP);
    a.label("P").log(tag('P'));
    gm_sleep(a, c.n);
    a.log(tag('R')).jml(kExit);
    MachinePair& m = r.go();
    for (size_t k = 0; k < c.passes.size(); k++) {
      const Pass& p = c.passes[k];
      uint32_t rec = 0x7e0000u + kSeen + 8 * k;
      EXPECT_EQ(m.word(rec), p.sleep) << "pass " << k;
      EXPECT_EQ(m.word(rec + 2), p.stamp) << "pass " << k;
      EXPECT_EQ(m.word(rec + 4), p.elapsed) << "pass " << k;
      EXPECT_EQ(m.word(rec + 6), p.resumed ? 4 : 2) << "pass " << k;
    }
  }
}

TEST(ProcessKernel, KillAndFindSkipTheCallerWhateverTheMask) {
  // A (id 5) spawns B (id 7) and C (id 5): the list is A, C, B. All calls are made by A.
  constexpr uint16_t kLinks = 0x6800;  // the three blocks' links before the kill, in the tests' buffers
  KernelRun r;
  Asm& a = r.a;
  boot(a, 0x0010, 0x0005, "A");
  a.jsl(kPass).op(gm::STP);
  a.label("A");
  gm_spawn(a, 0x0007, "idle");
  gm_spawn(a, 0x0005, "idle");
  a.lda(0x1111).staDp(0x12).lda(0x2222).staDp(0x16);
  a.lda(0x0005).ldx(0x0000).jsl(kFind).record(0x6f00);  // mask 0: any other process
  a.lda(0x0005).ldx(0xffff).jsl(kFind).record(0x6f20);  // A matches too but is skipped
  a.lda(0x0009).ldx(0xffff).jsl(kFind).record(0x6f40);  // none
  a.lda(0xbeef).staDp(0x0a);
  a.lda(0x0009).ldx(0xffff).jsl(kKill).record(0x6f60);  // no match
  a.ldaAbs(0x0100).staAbs(kLinks).ldaAbs(0x0300).staAbs(kLinks + 2).ldaAbs(0x0200).staAbs(kLinks + 4);
  a.lda(0x0005).ldx(0x0000).jsl(kKill).record(0x6f80);  // mask 0: every other process
  a.op(gm::STP);
  a.label("idle");
  gm_sleep(a, 1);
  MachinePair& m = r.go();

  Record f0 = m.record(0x6f00), f1 = m.record(0x6f20), f2 = m.record(0x6f40);
  for (const Record& f : {f0, f1}) {
    EXPECT_EQ(f.a, 0x0300);
    EXPECT_EQ(f.x, 0x0300);
    EXPECT_EQ(f.dp0a, 0x0300);
    EXPECT_EQ(f.dp12, 0x1111);
    EXPECT_EQ(f.p & 0x02, 0);
  }
  EXPECT_EQ(f0.dp0e, 0x0000);
  EXPECT_EQ(f1.dp0e, 0xffff);
  EXPECT_EQ(f2.a, 0);
  EXPECT_EQ(f2.x, 0);
  EXPECT_EQ(f2.dp0a, 0);
  EXPECT_NE(f2.p & 0x02, 0);

  // A kill without a match leaves the lists alone but still sets dp $0A to the id.
  Record k0 = m.record(0x6f60);
  EXPECT_EQ(k0.a, 0x0009);
  EXPECT_EQ(k0.x, 0xffff);
  EXPECT_EQ(k0.dp0a, 0x0009);
  EXPECT_EQ(k0.dp0e, 0xffff);
  EXPECT_EQ(k0.dp12, 0x1111);
  EXPECT_EQ(k0.dp16, 0x2222);
  EXPECT_EQ(m.word(0x7e0000 | kLinks), 0x0300);
  EXPECT_EQ(m.word(0x7e0000 | (kLinks + 2)), 0x0200);
  EXPECT_EQ(m.word(0x7e0000 | (kLinks + 4)), 0x0000);

  Record k1 = m.record(0x6f80);
  EXPECT_EQ(k1.a, 0x0005);
  EXPECT_EQ(k1.x, 0x0000);
  EXPECT_EQ(k1.dp0a, 0x0005);
  EXPECT_EQ(k1.dp0e, 0x0000);
  EXPECT_EQ(k1.dp12, 0x1111);
  EXPECT_EQ(k1.dp16, 0x2222);
  EXPECT_EQ(m.word(kRootLink), 0x0100);  // A alone
  EXPECT_EQ(m.word(0x0100), 0x0000);
  EXPECT_EQ(m.word(0x7e0000 | kFreeList), 0x0200);  // C freed first, then B
  EXPECT_EQ(m.word(0x0200), 0x0300);
  EXPECT_EQ(m.word(0x0300), 0x0400);
}

TEST(ProcessKernel, ExitOfTheLastProcessEndsThePass) {
  KernelRun r;
  Asm& a = r.a;
  boot(a, 0x0010, 0x0001, "A");
  a.jsl(kPass).record(0x6f00);
  gm_passAt(a, 0x0011);
  a.record(0x6f20).op(gm::STP);
  a.label("A").log(tag('A')).jml(kExit);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'A'}));
  for (uint16_t at : {0x6f00, 0x6f20}) {
    Record e = m.record(at);
    EXPECT_EQ(e.d, 0x1800);  // the predecessor: the root
    EXPECT_EQ(e.a, 0);
    EXPECT_NE(e.p & 0x02, 0);
  }
  EXPECT_EQ(m.word(kRootLink), 0);
  EXPECT_EQ(m.word(0x7e0000 | kFreeList), 0x0100);
  EXPECT_EQ(m.word(0x0100), 0x0200);
  EXPECT_EQ(m.word(0x7e0000 | gm::kSortCalls), 2);  // the second pass only makes the sort step
}

TEST(ProcessKernel, AnExhaustedPoolSpawnsNothing) {
  KernelRun r;
  Asm& a = r.a;
  boot(a, 0x0010, 0x0001, "A");
  a.jsl(kPass).op(gm::STP);
  a.label("A").label("more");
  gm_spawn(a, 0x0009, "idle");
  a.branch(0xf0, "full");        // BEQ: A = X = 0
  a.op16(0xee, 0x3500);          // INC abs: successes
  a.branch(0x80, "more");        // BRA
  a.label("full").record(0x6f00).op(gm::STP);
  a.label("idle");
  gm_sleep(a, 1);
  MachinePair& m = r.go();
  EXPECT_EQ(m.word(0x7e3500), 19);
  Record f = m.record(0x6f00);
  EXPECT_EQ(f.a, 0);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.dp0a, 0);
  EXPECT_NE(f.p & 0x02, 0);
  EXPECT_EQ(m.word(0x7e0000 | kFreeList), 0);
  // Every child went right after A: the last one spawned comes first.
  EXPECT_EQ(m.word(0x0100), 0x1400);
  EXPECT_EQ(m.word(0x0300), 0x0200);
  EXPECT_EQ(m.word(0x0200), 0x0000);
  // The failed call has still written the caller's start point.
  EXPECT_EQ(m.word(0x0126), (a.labels.at("idle") - 1) & 0xffff);
  EXPECT_EQ(m.word(0x0128), 0x0088);
}

TEST(FarCall, ThreeNestedCallsAndTheirReturnsCarryTheFlags) {
  // P far-calls T1, T1 T2, T2 T3 (with a pad byte); T3 sleeps inside all three and comes
  // back with X 8-bit and the carry set, T2 with the carry clear, T1 with it set.
  KernelRun r;
  Asm& a = r.a;
  boot(a, 0x0010, 0x0001, "P");
  a.jsl(kPass);
  gm_passAt(a, 0x0011);
  gm_passAt(a, 0x0012);
  a.op(gm::STP);  // not reached: P stops the machine
  a.label("P").lda(0x1111).ldx(0x2222).ldy(0x3333).record(0x6f00);
  a.far("T1");
  a.label("P_back").record(0x6f20).op(gm::STP);
  a.label("T1").record(0x6f40);
  a.lda(0x2222).far("T2");
  a.label("T1_back").record(0x6f60);
  a.op(0x38).lda(0x6666).jml(kFarReturn);  // SEC
  a.label("T2").record(0x6f80);
  a.lda(0x3333).far("T3", 0xab);
  a.label("T2_back").record(0x6fa0);
  a.rep(0x10).op(0x18).lda(0x5555).jml(kFarReturn);  // CLC
  a.label("T3").record(0x6fc0);
  gm_sleep(a, 2);
  a.record(0x6fe0);
  a.ldx(0x2222).ldy(0x3333).lda(0x4444).sep(0x11).jml(kFarReturn);  // X 8-bit, SEC
  MachinePair& m = r.go();

  Record p0 = m.record(0x6f00), t1 = m.record(0x6f40), t2 = m.record(0x6f80), t3 = m.record(0x6fc0),
         t3s = m.record(0x6fe0), b2 = m.record(0x6fa0), b1 = m.record(0x6f60), b0 = m.record(0x6f20);
  EXPECT_EQ(p0.dp3a, 0x0200);
  // Each callee starts with the caller's registers and hardware stack; the software stack
  // is three lower per level.
  EXPECT_EQ(t1.a, 0x1111);
  EXPECT_EQ(t1.x, 0x2222);
  EXPECT_EQ(t1.y, 0x3333);
  EXPECT_EQ(t1.d, 0x0100);
  EXPECT_EQ(t1.s, p0.s);
  EXPECT_EQ(t1.dp3a, 0x01fd);
  EXPECT_EQ(t2.a, 0x2222);
  EXPECT_EQ(t2.dp3a, 0x01fa);
  EXPECT_EQ(t3.a, 0x3333);  // the pad byte never reaches the callee
  EXPECT_EQ(t3.dp3a, 0x01f7);
  EXPECT_EQ(t3.s, p0.s);
  // Frames: the return addresses of the three JSLs (their last bytes) and bank $88.
  uint32_t rets[] = {a.labels.at("P_back") - 1, a.labels.at("T1_back") - 1, a.labels.at("T2_back") - 1};
  for (int k = 0; k < 3; k++) {
    uint16_t f = (uint16_t)(0x01fd - 3 * k);
    EXPECT_EQ(m.word(f), rets[k] & 0xffff) << k;
    EXPECT_EQ(m.byte(f + 2), 0x88) << k;
  }
  // The sleep inside three far calls: resumed at the base stack level.
  EXPECT_EQ(t3s.s, p0.s);
  EXPECT_EQ(t3s.d, 0x0100);
  EXPECT_EQ(t3s.dp3a, 0x01f7);
  // Back in T2 from T3: A, X 8-bit (high bytes cleared) and the carry as T3 left them.
  EXPECT_EQ(b2.a, 0x4444);
  EXPECT_EQ(b2.p & 0x31, 0x11);
  EXPECT_EQ(b2.x, 0x0022);
  EXPECT_EQ(b2.y, 0x0033);
  EXPECT_EQ(b2.dp3a, 0x01fa);
  EXPECT_EQ(b2.s, p0.s);
  EXPECT_EQ(b1.a, 0x5555);
  EXPECT_EQ(b1.p & 0x31, 0x00);
  EXPECT_EQ(b1.dp3a, 0x01fd);
  EXPECT_EQ(b0.a, 0x6666);
  EXPECT_EQ(b0.p & 0x31, 0x01);
  EXPECT_EQ(b0.dp3a, 0x0200);
  EXPECT_EQ(b0.s, p0.s);
}
