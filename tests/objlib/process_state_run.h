// One game process on the kernel's scheduler for the object library's states and queries:
// the driver spawns process P (its body appended to `a` after the driver) and runs one
// scheduler pass per tick, with the words a test schedules written between passes, until a
// stand-in ends the run or the pass limit is reached. Stand-ins for the services of other
// pages log a tag (and registers) through the routine `log` and return; an end stand-in logs the
// hardware stack's depth against P's start and ends the process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace ps {
using gm::kFarReturn, gm::kSleep, gm::kPass, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kTick;
using gm::kDone;
// The run's words: passes made, the stack at P's start, the next scheduled write.
constexpr uint16_t kPasses = (uint16_t)gm::kStateWords.lo, kStack = kPasses + 2, kNext = kPasses + 4;
static_assert(gm::misplaced(gm::kStateWords, {{kPasses, 2}, {kStack, 2}, {kNext, 2}}) == 0,
              "ps::'s words in the process-state run's words, apart");
constexpr uint16_t kBlock = 0x0100;    // P's block: the pool's first
constexpr uint16_t kPartner = 0x1700;  // a partner block outside the pool
}  // namespace ps

// The registers named in `regs`: A, X, Y, C (the carry as 0 or 1), P (the flags byte), S
// (the stack's depth below P's start, 0 at P's own level).
inline void psRegs(Asm& a, const std::string& regs) {
  for (char r : regs) {
    a.op(0x08).op(0x48);
    switch (r) {
      case 'A': break;
      case 'X': a.op(0x8a); break;           // TXA
      case 'Y': a.op(0x98); break;           // TYA
      case 'C': gm_carryToA(a); break;
      case 'P': a.op8(0xa3, 3).op16(0x29, 0x00ff); break;  // LDA 3,S; AND: the flags
      case 'S':                              // kStack - (S + 3): the depth before the pushes
        a.op(0x3b).op(0x18).op16(0x69, 3).op16(0x49, 0xffff).op(0x38).op24(0x6f, 0x7e0000 | ps::kStack);
        break;
      default: ADD_FAILURE() << "register " << r;
    }
    a.jsl("log").op(0x68).op(0x28);
  }
}

struct StateRun : GameRun {
  struct Write {
    int pass;
    uint16_t adr, value;
  };
  std::vector<Write> writes;
  std::vector<std::pair<uint16_t, uint16_t>> inits;

  // P runs with id `id` in block ps::kBlock; at most passLimit passes.
  explicit StateRun(uint16_t id = 0x0011, int passLimit = 150) : GameRun({.logRoutine = LogRoutine::kKeepFlags}) {
    using namespace ps;
    gm_kernelImmediates(image);
    claim(0x7e0000 | kPasses, 6, "ps::kPasses, kStack, kNext", gm::Use::kRunWords);
    gm_kernelStart(a);
    a.stzAbs(kPasses).stzAbs(kNext);
    gm_spawn(a, id, "P");
    a.label("loop");
    gm_dataBank(a, 0x7e);
    gm_nextPass(a);
    a.ldaAbs(kDone).branch(0xd0, "stop");                 // BNE
    a.ldaAbs(kPasses).op(0x1a).staAbs(kPasses);
    // The writes due after this pass, from three word tables (pass, address, value).
    a.label("sched").op16(0xae, kNext);  // LDX abs
    longX(0xbf, "wrPass").op16(0xcd, kPasses).branch(0xd0, "nosched");  // LDA long,X; CMP; BNE
    longX(0xbf, "wrAdr").op(0xa8);                                       // TAY
    longX(0xbf, "wrValue");
    store_ = a.pc;
    a.op16(0x99, 0x0000);                                                // STA abs,Y
    a.op(0xe8).op(0xe8).op16(0x8e, kNext).branch(0x80, "sched");         // INX INX STX BRA
    a.label("nosched").ldaAbs(kPasses).op16(0xc9, (uint16_t)passLimit).branch(0x90, "loop");
    a.label("stop").op(gm::STP);
    a.label("P").op(0x3b).staAbs(kStack);  // TSC: the stack at P's start
  }
  // The ROM operand whose first byte is at adr (of the instruction at adr - 1).
  void operand(uint32_t adr, uint16_t v) { imm(adr - 1, v); }
  // P's first step: value stored at $7E:adr (a model starts from these words).
  void init(uint16_t adr, uint16_t v) {
    a.lda(v).staAbs(adr);
    inits.push_back({adr, v});
  }
  void initDp(uint8_t d, uint16_t v) { init((uint16_t)(ps::kBlock + d), v); }
  // After pass n (from 1), the driver stores value at $7E:adr.
  void after(int pass, uint16_t adr, uint16_t value) { writes.push_back({pass, adr, value}); }
  // A stand-in at routine: logs tag and regs, then whatever the caller appends to the
  // returned body, which must end itself.
  Asm& body(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    char name[16];
    snprintf(name, sizeof name, "st_%06x", routine);
    Asm& b = atLabel(routine, name);
    gm_toLogTag(b, tag, true);
    psRegs(b, regs);
    return b;
  }
  void rtl(uint32_t routine, uint16_t tag, const std::string& regs = "") { body(routine, tag, regs).op(gm::RTL); }
  void farRet(uint32_t routine, uint16_t tag, const std::string& regs = "") {
    body(routine, tag, regs).jml(ps::kFarReturn);
  }
  // Ends the run from code entered by a jump (a state's exit): logs tag and the stack's
  // depth, then restores P's stack and ends P.
  void end(uint32_t routine, uint16_t tag) { finish(body(routine, tag, "S")); }
  static void finish(Asm& b) {
    b.op24(0xaf, 0x7e0000 | ps::kStack).op(0x1b);                          // LDA long, TCS
    b.lda(1).op24(0x8f, 0x7e0000 | ps::kDone).jml(ps::kExit);             // STA long
  }
  // Builds and runs; the listed entries in `ranges` that ran must have run translated. The
  // scheduled writes' addresses count as operands of the driver's store.
  MachinePair& go(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::stable_sort(writes.begin(), writes.end(), [](const Write& x, const Write& y) { return x.pass < y.pass; });
    for (const Write& w : writes) a.refs.push_back({store_, 0x7e0000u | w.adr});
    table("wrPass", [](const Write& w) { return (uint16_t)w.pass; }, 0xffff);
    table("wrAdr", [](const Write& w) { return w.adr; }, 0);
    table("wrValue", [](const Write& w) { return w.value; }, 0);
    run(ranges, 4000000, {{0x868000, 0x8693ff}});
    if (gm_bankBuilt(0x86)) {
      EXPECT_GT(m->translated, 50u);
    }
    return *m;
  }
  uint16_t word(uint16_t adr) const { return m->word(0x7e0000 | adr); }

 private:
  uint32_t store_ = 0;  // the driver's store of the scheduled writes
  Asm& longX(uint8_t op, const std::string& label) {
    a.fixes.push_back({a.pc + 1, label, 2, 0});
    return a.b({op, 0, 0, 0});
  }
  template <class F>
  void table(const std::string& name, F field, uint16_t last) {
    s.label(name);
    for (const Write& w : writes) s.b({(uint8_t)field(w), (uint8_t)(field(w) >> 8)});
    s.b({(uint8_t)last, (uint8_t)(last >> 8)});
  }
};

// The model's side of a run: the words P starts from, the run's scheduled writes applied as
// the passes go by, and the log the run should write.
struct StateModel {
  std::map<uint16_t, uint16_t> mem;
  std::vector<uint16_t> log;
  int pass = 1;  // P first runs in pass 1

  explicit StateModel(const StateRun& r) : writes(r.writes) {
    for (auto& [adr, v] : r.inits) mem[adr] = v;
    std::stable_sort(writes.begin(), writes.end(),
                     [](const StateRun::Write& x, const StateRun::Write& y) { return x.pass < y.pass; });
    apply();
  }
  uint16_t& operator[](uint16_t adr) { return mem[adr]; }
  uint16_t& dp(uint8_t d) { return mem[(uint16_t)(ps::kBlock + d)]; }
  uint16_t tick() const { return (uint16_t)(0x100 + pass); }
  // proc_sleep: P resumes `frames` passes later (at least the next). A model that runs far
  // past any run's pass limit has lost its way: the test fails.
  void sleep(uint16_t frames) {
    pass += frames ? frames : 1;
    if (pass > 5000) throw std::runtime_error("the model runs on past every pass limit");
    apply();
  }
  void logs(std::initializer_list<uint16_t> v) { log.insert(log.end(), v); }

 private:
  std::vector<StateRun::Write> writes;
  size_t next = 0;
  void apply() {
    for (; next < writes.size() && writes[next].pass < pass; next++) mem[writes[next].adr] = writes[next].value;
  }
};

