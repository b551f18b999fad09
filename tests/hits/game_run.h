// The whole-machine run of the game-code tests: a driver in bank $88 sets the inputs, calls
// the routines under test and logs their results through `out`; stand-ins and helpers go
// to `s`, patches over listed or unlisted bytes to `patch`. build() assembles everything
// into the skeleton image and builds the translated and the interpreted machine. Options
// choose where `s` starts, which `out` it begins with and whether the driver first sets
// data bank $7E; a folder's run adds its own steps and checks in a derived go().
#pragma once

#include <cstdint>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/hits/stand_ins.h"
#include "tests/kernel/kernel_machine.h"
#include "tools/vxgen/skeleton.h"

namespace gr {
constexpr uint32_t kOut = 0x7fc000;    // the log of `out`: byte count, then the words
constexpr uint32_t kStubs = 0x88d000;  // stand-ins and helpers, outside every chunk
constexpr uint32_t kExit = 0x88c66c;   // proc_exit
constexpr uint16_t kDone = 0x33f8;     // the process runs' done word: the driver stops once set

enum class Out { kNone, kPlain, kKeepFlags };
struct Options {
  uint32_t stubs = kStubs;  // where `s` starts
  Out out = Out::kPlain;    // the `out` routine at the start of `s`, if any
  bool bank7e = true;       // the driver starts by setting data bank $7E
};
}  // namespace gr

// The instructions in [lo, hi) that carry a data immediate, in address order.
inline std::vector<uint32_t> gr_immediatesIn(uint32_t lo, uint32_t hi) {
  const SkelProgram* p = skel_program();
  std::vector<uint32_t> v;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= lo && l.adr < hi && l.len >= 2 && !(l.fixed & 2) && (v.empty() || v.back() != l.adr))
      v.push_back(l.adr);
  }
  return v;
}

// Driver and stand-in helpers for the log at $7E:km::kLog (count, then the words).
// Appends the word at $7E:adr (A and X changed).
inline void gr_logWord(Asm& a, uint16_t adr) {
  a.op24(0xaf, 0x7e0000 | km::kLog);       // LDA long
  a.op(0xaa);                               // TAX
  a.op24(0xaf, 0x7e0000 | adr);             // LDA long
  a.op24(0x9f, 0x7e0000 | (km::kLog + 2));  // STA long,X
  a.op(0xe8), a.op(0xe8), a.op(0x8a);       // INX INX TXA
  a.op24(0x8f, 0x7e0000 | km::kLog);
}
// Appends A; keeps A and X (any data bank).
inline void gr_logA(Asm& a) {
  a.op(0xda).op(0x48);                         // PHX, PHA
  a.op24(0xaf, 0x7e0000 | km::kLog).op(0xaa);  // LDA long, TAX
  a.op(0x68).op(0x48);                         // PLA, PHA
  a.op24(0x9f, 0x7e0000 | (km::kLog + 2));     // STA long,X
  a.op(0xe8).op(0xe8).op(0x8a);                // INX, INX, TXA
  a.op24(0x8f, 0x7e0000 | km::kLog);
  a.op(0x68).op(0xfa);                         // PLA, PLX
}
// Appends A through Y (X and Y changed).
inline void gr_logAUsingY(Asm& a) {
  a.op(0xa8);                               // TAY
  a.op24(0xaf, 0x7e0000 | km::kLog);        // LDA long
  a.op(0xaa);                               // TAX
  a.op(0x98);                               // TYA
  a.op24(0x9f, 0x7e0000 | (km::kLog + 2));  // STA long,X
  a.op(0xe8), a.op(0xe8);                   // INX INX
  a.op(0x8a);                               // TXA
  a.op24(0x8f, 0x7e0000 | km::kLog);        // STA long
}

// Driver shorthands for the log of `out`: A, the word at adr (data bank), the direct-page
// word d.
inline void gr_out(Asm& a) { a.jsl("out"); }
inline void gr_outAbs(Asm& a, uint16_t adr) { a.ldaAbs(adr), gr_out(a); }
inline void gr_outDp(Asm& a, uint8_t d) { a.ldaDp(d), gr_out(a); }

// The end of a process body in the kernel runs: INC done, JML proc_exit.
inline void gr_done(Asm& p) { p.op16(0xee, gr::kDone).jml(gr::kExit); }

// The next n words of a log from at (fewer at its end); at moves past them.
inline std::vector<uint16_t> gr_slice(const std::vector<uint16_t>& log, size_t& at, size_t n) {
  std::vector<uint16_t> v;
  for (size_t k = 0; k < n && at < log.size(); k++) v.push_back(log[at++]);
  return v;
}

struct GameRun : StandIns {
  using Out = gr::Out;
  using Options = gr::Options;

  std::vector<uint8_t> image = km_image();
  Asm a{km::kDriver};
  std::unique_ptr<KernelPair> m;

  // out: appends A to the log; keeps A, X and Y (and the flags with Out::kKeepFlags), in
  // any data bank.
  explicit GameRun(const Options& o = Options()) : StandIns(o.stubs) {
    using gr::kOut;
    if (o.out != Out::kNone) {
      bool keepFlags = o.out == Out::kKeepFlags;
      s.label("out");
      if (keepFlags) s.op(0x08);                   // PHP
      s.op(0xda).op(0x48);                         // PHX, PHA
      s.op24(0xaf, kOut).op(0xaa).op(0x68);        // LDA kOut, TAX, PLA
      s.op24(0x9f, kOut + 2);                      // STA kOut+2,X
      s.op(0xe8).op(0xe8).op(0x48).op(0x8a);       // INX, INX, PHA, TXA
      s.op24(0x8f, kOut).op(0x68).op(0xfa);        // STA kOut, PLA, PLX
      if (keepFlags) s.op(0x28);                   // PLP
      s.op(0x6b);                                  // RTL
    }
    if (o.bank7e) a.op16(0xf4, 0x7e7e).op(0xab).op(0xab);  // PEA, PLB, PLB
  }
  void imm(uint32_t adr, uint16_t v) { km_imm(image, adr, v); }
  // The immediates of [lo, hi) in address order; the count must match the listing's.
  void imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v) {
    std::vector<uint32_t> at = gr_immediatesIn(lo, hi);
    ASSERT_EQ(at.size(), v.size()) << std::hex << lo;
    for (size_t k = 0; k < v.size(); k++) km_imm(image, at[k], v[k]);
  }
  // Bytes and words of the ROM (tables the code reads).
  void rom(uint32_t adr, const std::vector<uint8_t>& v) {
    for (size_t k = 0; k < v.size(); k++) {
      int32_t off = skel_romOffset(adr + (uint32_t)k);
      ASSERT_GE(off, 0) << std::hex << adr + k;
      image[off] = v[k];
    }
  }
  void romWord(uint32_t adr, uint16_t v) { rom(adr, {(uint8_t)v, (uint8_t)(v >> 8)}); }
  void romWords(uint32_t adr, const std::vector<uint16_t>& v) {
    for (size_t k = 0; k < v.size(); k++) romWord(adr + 2 * (uint32_t)k, v[k]);
  }
  // Assembles the driver, `s` and the patches into the image and builds both machines
  // (not run).
  KernelPair& build() {
    for (auto& [n, v] : s.labels) a.labels[n] = v;
    for (auto& [n, v] : a.labels) s.labels[n] = v;
    a.finish(image);
    StandIns::finish(image);
    km_finishImage(image);
    m = std::make_unique<KernelPair>(image);
    return *m;
  }
  KernelPair& go() { return build(); }
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> v;
    for (int k = 0; k < m->word(gr::kOut); k += 2) v.push_back(m->word(gr::kOut + 2 + k));
    return v;
  }
  // Entries in [lo, hi) that the guard turned off (the patches must not touch them).
  static std::vector<uint32_t> disabledIn(uint32_t lo, uint32_t hi) {
    std::vector<uint32_t> v;
    for (int k = 0; k < rc_insn_count; k++)
      if (rc_guard[k].adr >= lo && rc_guard[k].adr < hi && rc_disabled[k]) v.push_back(rc_guard[k].adr);
    return v;
  }
  // No entry in [lo, hi) is off, one failure for each that is.
  static void expectNoneDisabled(uint32_t lo, uint32_t hi) {
    for (uint32_t adr : disabledIn(lo, hi)) ADD_FAILURE() << "disabled entry " << std::hex << adr;
  }
};
