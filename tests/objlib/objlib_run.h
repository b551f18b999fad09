// The object and process library's runs on the whole machine, shared by its test files: a
// driver with D = one process block for the routines that run to their RTL, and a process
// of the kernel's pool for those that sleep, far-return or spawn; the driver's helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace ol {
constexpr uint16_t kBlock = 0x0100;  // D of the direct calls
constexpr uint16_t C = 0x01, Z = 0x02, I = 0x04, M = 0x20, N = 0x80;  // processor flags
// The kernel with gm_kernelImmediates: the root block, 20 blocks of $100 from $0100 (the
// first spawn gets $0100), dp $26-$39 copied into a new block, the software stack at block
// + $100.
using gm::kPass, gm::kSleep, gm::kExit, gm::kPoolInit, gm::kSpawn, gm::kFind, gm::kFarReturn;
using gm::kRoot, gm::kTick, gm::kDone;
// The library's translated pages: $85:BC00-$D3FF and $86:8000-$93FF.
inline const Ranges kPages = {{0x85bc00, 0x85d3ff}, {0x868000, 0x8693ff}};
}  // namespace ol

// Appends the processor flags under mask; keeps A, X, Y and the flags.
inline void ol_logP(Asm& a, uint16_t mask) {
  a.op(0x08).op(0x48).op(0x08).op(0x08).op(0x68).op16(0x29, mask);  // PHP PHA PHP PHP PLA AND
  gm_toLog(a), a.op(0x68).op(0x28);                                   // PLA PLP
}
inline uint16_t ol_neg(uint16_t v) { return (uint16_t)(0 - v); }
inline std::string ol_hex(uint16_t v) {
  char b[8];
  snprintf(b, sizeof b, "$%04X", v);
  return b;
}

// The words a test expects in the log, each with what it is. A word the model cannot fix (a
// block the kernel picks) is added with any(), which gives its place in the log for the
// test's own checks.
struct OlWant {
  std::vector<uint16_t> words;
  std::vector<std::string> what;
  std::vector<bool> free;
  void add(const std::string& w, uint16_t v) { what.push_back(w), words.push_back(v), free.push_back(false); }
  void add(const std::string& w, std::initializer_list<uint16_t> vs) {
    for (uint16_t v : vs) add(w, v);
  }
  size_t any(const std::string& w) {
    add(w, 0), free.back() = true;
    return words.size() - 1;
  }
};
inline void ol_expectLog(const std::vector<uint16_t>& got, const OlWant& want) {
  EXPECT_EQ(got.size(), want.words.size());
  for (size_t k = 0; k < got.size() && k < want.words.size(); k++)
    if (!want.free[k] && got[k] != want.words[k])
      ADD_FAILURE() << "log word " << k << ", " << want.what[k] << ": $" << std::hex << got[k] << ", expected $"
                    << want.words[k];
}

// Calls with D = kBlock (enter()) or processes. go() ends the driver with STP, runs both
// machines to it and checks that the library's code in the ranges [lo, hi) ran translated.
struct ObjRun : GameRun {
  ObjRun() : GameRun({.logRoutine = LogRoutine::kKeepFlags, .bank7e = false}) {}
  // The immediate whose operand lies at adr (the instruction starts a byte before).
  void operand(uint32_t adr, uint16_t v) { imm(adr - 1, v); }
  void enter() { a.lda(ol::kBlock).op(0x5b); }  // TCD
  MachinePair& go(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    Ranges closed;
    for (auto [lo, hi] : ranges) closed.push_back({lo, hi - 1});
    // Stand-ins lie outside the library's pages: none of their entries is off.
    return stopAndRun(closed, 2000000, ol::kPages);
  }
};

// The kernel's pool and process P (id 1, at label "P" of `a`) spawned from the root block,
// then passes one tick apart (the first at tick $0101) until kDone is set, or a fixed number
// of them. The test writes work RAM before startP() and P and any other process bodies into
// `a` after it; eachPass adds code that the driver runs after every pass, with D = the root
// block.
struct ProcRun : ObjRun {
  ProcRun() {
    gm_kernelImmediates(image);
    gm_kernelStart(a);
  }
  template <class F>
  void startP(F eachPass, int passes = 0) {
    if (passes) gm_set(a, ol::kDone, (uint16_t)-passes);
    gm_spawn(a, 0x0001, "P");
    a.label("passes");
    gm_nextPass(a);
    a.lda(ol::kRoot).op(0x5b);  // TCD: the driver's own calls from the root block again
    eachPass(a);
    if (passes) a.op16(0xee, ol::kDone).ldaAbs(ol::kDone).op8(0xf0, 3);  // INC, BEQ over the JMP
    else a.ldaAbs(ol::kDone).op8(0xd0, 3);                               // BNE over the JMP
    a.jmp("passes");
    a.op(gm::STP);
  }
  void startP() {
    startP([](Asm&) {});
  }
  // P's end: the done word set, then proc_exit.
  void finish(Asm& p) { p.lda(1).staAbs(ol::kDone).jml(ol::kExit); }
};
