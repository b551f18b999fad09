// The screens' run on the whole machine, translated against interpreted: a driver makes the
// scheduler passes with the pad words it sets before each one, and a process far-calls the
// screen; the services of other pages are stand-ins that log what the screen hands them.
// Shared by the tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace scr {

using gm::kPass, gm::kPoolInit, gm::kSpawn, gm::kExit, gm::kFarReturn;
constexpr uint16_t kPad1 = 0x3662, kPad2 = 0x3664, kTickBase = 0x0100;
using gm::kTick;
constexpr uint16_t kGameState = 0x36c0, kRecord1 = 0x36c6, kRecord2 = 0x388a, kSndMode = 0x1c4d;
// Text context block: a direct page, so in the low 8 KiB (the game's, between its blocks).
constexpr uint16_t kSideFlag = 0x00da, kText = 0x1500;
// The tick in which the screen's process ended; its stack pointer before its far call and
// after the call's return.
constexpr uint16_t kEndTick = (uint16_t)gm::kScreenWords.lo, kStackBefore = kEndTick + 2, kStackAfter = kEndTick + 4;
static_assert(gm::misplaced(gm::kScreenWords, {{kEndTick, 2}, {kStackBefore, 2}, {kStackAfter, 2}}) == 0,
              "scr::'s words in the screen run's words, apart");
constexpr uint16_t kBlock = 0x0100;  // the screen's process: the first block of the pool

struct Pads {
  uint16_t p1, p2;
};

// The image, the driver and the screen's process. The driver initialises the kernel and
// spawns the process, then makes `passes` passes with the tick counter one higher each
// time and the pad words of `pads` (from pass `padStart` on) set before each; the process
// far-calls `screen` (keeping S before and after), logs 'D', keeps the tick in kEndTick and
// stops the machine.
// The shared run with the stand-in bodies starting with the routine `log` and no data-bank
// prologue.
struct ScreenRun : GameRun {
  ScreenRun() : GameRun({.logRoutine = LogRoutine::kPlain, .bank7e = false}) {
    gm_kernelImmediates(image);
    claim(0x7e0000 | kEndTick, 6, "scr::kEndTick, kStackBefore, kStackAfter", gm::Use::kRunWords);
  }

  // jml: the process enters `screen` by JML instead of a far call; keepS: the screen's own
  // spawn keeps the stack pointer a process runs with in the word at keepS first.
  void driver(uint32_t screen, const std::vector<std::pair<uint16_t, uint16_t>>& ram,
              const std::vector<Pads>& pads, int padStart, int passes, bool jml = false, uint16_t keepS = 0) {
    gm_poolStart(a);
    gm_set(a, kTick, kTickBase);
    gm_clearLog(a), a.stzAbs(kEndTick);
    for (auto& w : ram) gm_set(a, w.first, w.second);
    gm_spawn(a, 0x0001, "P");
    for (int k = 0; k < passes; k++) {
      Pads p = k >= padStart && k - padStart < (int)pads.size() ? pads[k - padStart] : Pads{0, 0};
      gm_set(a, kPad1, p.p1);
      gm_set(a, kPad2, p.p2);
      gm_passAt(a, (uint16_t)(kTickBase + 1 + k));
    }
    a.op(gm::STP);
    a.labels["screen"] = screen;
    a.label("P");
    if (jml) a.jml(screen);
    a.op(0x3b).staLong(0x7e0000 | kStackBefore);  // TSC
    a.far("screen");
    a.op(0x3b).staLong(0x7e0000 | kStackAfter);
    a.lda('D');
    gm_toLog(a);
    gm_save(a, kTick, kEndTick);
    a.op(gm::STP);
    a.label("Q");  // the screen's own spawn: ends at once
    if (keepS) a.op(0x3b).op24(0x8f, 0x7e0000 | keepS);  // TSC, STA long
    a.jml(kExit);
  }

  MachinePair& go() {
    run({}, 4000000);
    if (gm_bankBuilt(0x83)) {
      EXPECT_GT(m->translated, 0u);
    }
    return *m;
  }

  uint32_t q() const { return a.labels.at("Q"); }
  // The pass in which the screen's process ended, counted from its first one (0).
  int endPass() const { return (int)m->word(0x7e0000 | kEndTick) - (kTickBase + 1); }
  // The screen came back through far_return with the hardware stack as the call found it.
  void expectStackKept() const { EXPECT_EQ(m->word(0x7e0000 | kStackAfter), m->word(0x7e0000 | kStackBefore)); }
};

inline void rtl(GameRun& r, uint32_t service) { r.at(service).op(gm::RTL); }

// A stand-in at service that logs tag, and A when withA; the caller ends the body.
inline Asm& tagBody(GameRun& r, uint32_t service, uint16_t tag, bool withA = false) {
  Asm& b = r.at(service);
  gm_toLogTag(b, tag);
  if (withA) gm_toLog(b);
  return b;
}
// The same, returning by RTL.
inline void tagged(GameRun& r, uint32_t service, uint16_t tag, bool withA = false) {
  tagBody(r, service, tag, withA).op(gm::RTL);
}
// The same for a far-call target: returns through far_return.
inline void taggedFar(GameRun& r, uint32_t service, uint16_t tag) { tagBody(r, service, tag).jml(kFarReturn); }

// A stand-in for a transfer service that takes a word pushed before its JSL (the VRAM
// queue, the direct DMA): logs tag, X, A, Y and the pushed word, removes that word from
// the stack under the return address and returns.
inline void transferStandIn(GameRun& r, uint32_t service, uint16_t tag) {
  Asm& b = tagBody(r, service, tag);
  b.op(0x48).op(0x8a);  // PHA, TXA
  gm_toLog(b);
  b.op(0x68);  // PLA
  gm_toLog(b);
  b.op(0x98);  // TYA
  gm_toLog(b);
  b.op8(0xa3, 4);  // LDA 4,S: the pushed word
  gm_toLog(b);
  b.sep(0x20).op8(0xa3, 3).op8(0x83, 5).rep(0x20);  // LDA 3,S; STA 5,S: the bank byte
  b.op8(0xa3, 1).op8(0x83, 3).op(0x68).op(gm::RTL);     // LDA 1,S; STA 3,S; PLA
}

// math_equal_either: A, X and Y into dp $12, $0A and $0E; Z when A equals X or Y.
inline void mathEqualEither(GameRun& r) {
  r.at(0x85c043).op8(0x85, 0x12).op8(0x86, 0x0a).op8(0x84, 0x0e)  // STA $12, STX $0A, STY $0E
      .op8(0xc5, 0x0a).op8(0xf0, 0x02).op8(0xc5, 0x0e).op(gm::RTL);    // CMP $0A, BEQ +2, CMP $0E
}

// Words of the tile-map row table $7F:2B00 the driver sets before a screen adds an offset
// to the first n of them: their values, one more word after them, which the screen leaves
// (the game's cells: the test reads them all back).
inline uint16_t rowWord(int k) { return (uint16_t)(0x1000 + 0x111 * k); }
inline void setRows(GameRun& r, int n) {
  r.claim(0x7f2b00, 2 * (n + 1), "the tile-map row table $7F:2B00 (in vid_tile_buffers)", gm::Use::kGame);
  for (int k = 0; k <= n; k++) r.a.lda(rowWord(k)).staLong(0x7f2b00 + 2 * k);
}
// The first n words have the offset added, the word after them not.
inline void expectRows(const MachinePair& m, int n, uint16_t offset) {
  for (int k = 0; k <= n; k++)
    EXPECT_EQ(m.word(0x7f2b00 + 2 * k), (uint16_t)(rowWord(k) + (k < n ? offset : 0))) << "row word " << k;
}

inline std::string logText(const std::vector<uint16_t>& v) {
  std::string s;
  for (uint16_t w : v) s += w < 0x80 ? (char)w : '?';
  return s;
}

// The words in hex, tags as characters, for failure messages.
inline std::string logHex(const std::vector<uint16_t>& v) {
  std::string s;
  char b[8];
  for (uint16_t w : v) {
    if (w >= 'A' && w <= 'z') snprintf(b, sizeof b, " %c", (char)w);
    else snprintf(b, sizeof b, " %x", w);
    s += b;
  }
  return s;
}


}  // namespace scr
