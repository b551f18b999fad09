// The system-code tests' machine: a driver in bank $88 sets the inputs, calls the routine
// under test and logs its results through `out`; stand-ins and helpers go to `s`, patches
// over listed or unlisted bytes to `patch`. go() assembles everything into the skeleton
// image and builds the translated and the interpreted machine.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/kernel/kernel_machine.h"
#include "tools/vxgen/skeleton.h"

namespace sys {
constexpr uint8_t STP = 0xdb;
constexpr uint32_t kOut = 0x7fc000;    // the log: byte count, then the words
constexpr uint32_t kStubs = 0x88d000;  // stand-ins and helpers, outside every chunk
}  // namespace sys

// The instructions in [lo, hi) that carry a data immediate, in address order.
inline std::vector<uint32_t> sys_immediatesIn(uint32_t lo, uint32_t hi) {
  const SkelProgram* p = skel_program();
  std::vector<uint32_t> v;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= lo && l.adr < hi && l.len >= 2 && !(l.fixed & 2) && (v.empty() || v.back() != l.adr))
      v.push_back(l.adr);
  }
  return v;
}

struct SysRun {
  std::vector<uint8_t> image = km_image();
  Asm a{km::kDriver};
  Asm s{sys::kStubs};
  std::vector<Asm> patches;
  std::unique_ptr<KernelPair> m;

  // out: appends A to the log; keeps A, X and Y (and the flags when keepFlags), in any
  // data bank. The driver starts with data bank $7E.
  explicit SysRun(bool keepFlags = false) {
    using sys::kOut;
    s.label("out");
    if (keepFlags) s.op(0x08);                   // PHP
    s.op(0xda).op(0x48);                         // PHX, PHA
    s.op24(0xaf, kOut).op(0xaa).op(0x68);        // LDA kOut, TAX, PLA
    s.op24(0x9f, kOut + 2);                      // STA kOut+2,X
    s.op(0xe8).op(0xe8).op(0x48).op(0x8a);       // INX, INX, PHA, TXA
    s.op24(0x8f, kOut).op(0x68).op(0xfa);        // STA kOut, PLA, PLX
    if (keepFlags) s.op(0x28);                   // PLP
    s.op(0x6b);                                  // RTL
    a.op16(0xf4, 0x7e7e).op(0xab).op(0xab);      // PEA, PLB, PLB
  }
  void imm(uint32_t adr, uint16_t v) { km_imm(image, adr, v); }
  // The immediates of [lo, hi) in address order; the count must match the listing's.
  void imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v) {
    std::vector<uint32_t> at = sys_immediatesIn(lo, hi);
    ASSERT_EQ(at.size(), v.size()) << std::hex << lo;
    for (size_t k = 0; k < v.size(); k++) km_imm(image, at[k], v[k]);
  }
  void rom(uint32_t adr, const std::vector<uint8_t>& v) {
    for (size_t k = 0; k < v.size(); k++) image[skel_romOffset(adr + (uint32_t)k)] = v[k];
  }
  void romWord(uint32_t adr, uint16_t v) { rom(adr, {(uint8_t)v, (uint8_t)(v >> 8)}); }
  Asm& patch(uint32_t adr) {
    patches.emplace_back(adr);
    return patches.back();
  }
  KernelPair& go() {
    for (auto& [n, v] : s.labels) a.labels[n] = v;
    for (auto& [n, v] : a.labels) s.labels[n] = v;
    a.finish(image);
    s.finish(image);
    for (Asm& p : patches) {
      p.labels = s.labels;
      p.finish(image);
    }
    km_finishImage(image);
    m = std::make_unique<KernelPair>(image);
    return *m;
  }
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> v;
    for (int k = 0; k < m->word(sys::kOut); k += 2) v.push_back(m->word(sys::kOut + 2 + k));
    return v;
  }
  // Entries in [lo, hi) that the guard turned off (the patches must not touch them).
  std::vector<uint32_t> disabledIn(uint32_t lo, uint32_t hi) const {
    std::vector<uint32_t> v;
    for (int k = 0; k < rc_insn_count; k++)
      if (rc_guard[k].adr >= lo && rc_guard[k].adr < hi && rc_disabled[k]) v.push_back(rc_guard[k].adr);
    return v;
  }
};
