// Helpers of the option screen, opponent list and selection tests: stand-ins that log what
// the screens hand the decompressor and the direct VRAM transfer, the end of a test's
// process, driver code that fills work RAM with a known pattern, and a model of work RAM to
// compare the machine's with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flow_machine.h"

namespace setup {
constexpr uint32_t kUnpack = 0x88ad30, kDma = 0x83ebab;
// setup_far's stack pointers: before the far call, after it when it differs.
constexpr uint16_t kSpSave = flow::kPasses + 2, kSpBad = flow::kPasses + 4;
static_assert(gm::misplaced(gm::kFlowWords, {{flow::kAlive, 2}, {flow::kPasses, 2}, {kSpSave, 2}, {kSpBad, 2}}) == 0,
              "setup::'s words in the flow run's words, apart from flow::'s");
}  // namespace setup

// vid_vram_dma_direct: logs $EBAB, A, X, Y and the pushed word, then drops that word.
inline void setup_dmaLog(FlowRun& r) {
  r.standIn(setup::kDma, [&](Asm& a) {
    gm_toLogTag(a, 0xebab);
    a.jsl("log").op(0x8a).jsl("log").op(0x98).jsl("log");  // A, X (TXA), Y (TYA)
    a.op8(0xa3, 4).jsl("log");                                   // LDA 4,S
    a.sep(0x20).op8(0xa3, 3).op8(0x83, 5).rep(0x20);                          // the return address
    a.op8(0xa3, 1).op8(0x83, 3).op(0x68).op(0x6b);                            // over the word
  });
}

// unpack_lz: logs $AD30 and dp $7A, $7C, $76, $78 and $82; decompresses nothing.
inline void setup_unpackLog(FlowRun& r) {
  r.standIn(setup::kUnpack, [&](Asm& a) {
    gm_toLogTag(a, 0xad30);
    for (uint8_t d : {0x7a, 0x7c, 0x76, 0x78, 0x82}) gm_toLogDp(a, d, gm::Keep::kA);
    a.op(0x6b);
  });
}

// Process code: counts the run done and ends the process.
inline void setup_finish(Asm& a) {
  gm_markDoneLong(a), a.jml(flow::kExit);
}

// Process code: a far call to target that notes in kSpBad a stack pointer that differs after
// the return (the far return must leave the hardware stack as the call found it).
inline void setup_far(FlowRun& r, uint32_t target) {
  std::string ok = "farOk" + std::to_string(r.s.pc);
  r.cell(setup::kSpBad, 0);
  r.s.op(0x3b).staLong(0x7e0000 | setup::kSpSave);  // TSC
  r.s.far(target);
  r.s.op(0x3b).op24(0xcf, 0x7e0000 | setup::kSpSave).branch(0xf0, ok);  // TSC, CMP long, BEQ
  r.s.staLong(0x7e0000 | setup::kSpBad).label(ok);
}
inline void setup_expectBalanced(const MachinePair& m) {
  EXPECT_EQ(m.word(0x7e0000 | setup::kSpBad), 0) << "the stack pointer after a far call";
}

// Driver code: the words of [adr, adr + bytes) in bank $7E or $7F get base + their offset.
inline void setup_fill(Asm& a, uint32_t adr, uint16_t bytes, uint16_t base) {
  std::string loop = "fill" + std::to_string(a.pc);
  a.ldx(0).label(loop);
  a.op(0x8a).op(0x18).op16(0x69, base);  // TXA, CLC, ADC #base
  a.op24(0x9f, adr);                      // STA long,X
  a.op(0xe8).op(0xe8).op16(0xe0, bytes).branch(0xd0, loop);  // INX, INX, CPX, BNE
}

// Work RAM ($7E:0000-$7F:FFFF) as the model sees it.
struct SetupRam {
  std::vector<uint8_t> b = std::vector<uint8_t>(0x20000);
  static uint32_t at(uint32_t a) { return (a - 0x7e0000) & 0x1ffff; }
  uint16_t w(uint32_t a) const { return (uint16_t)(b[at(a)] | b[at(a + 1)] << 8); }
  void set(uint32_t a, uint16_t v) { b[at(a)] = (uint8_t)v, b[at(a + 1)] = (uint8_t)(v >> 8); }
  void fill(uint32_t adr, uint16_t bytes, uint16_t base) {
    for (uint32_t k = 0; k < bytes; k += 2) set(adr + k, (uint16_t)(base + k));
  }
};

// The words of [adr, adr + bytes) get base + their offset, in the driver and the model; the
// range may run from bank $7E into $7F.
inline void setup_fillBoth(Asm& a, SetupRam& w, uint32_t adr, uint16_t bytes, uint16_t base) {
  w.fill(adr, bytes, base);
  uint32_t end = adr + bytes;
  if ((adr >> 16) == ((end - 1) >> 16)) return setup_fill(a, adr, bytes, base);
  uint16_t first = (uint16_t)(0x10000 - (adr & 0xffff));
  setup_fill(a, adr, first, base);
  setup_fill(a, end & 0xff0000, (uint16_t)(bytes - first), (uint16_t)(base + first));
}

// The machine's work RAM equals the model's in [lo, hi), one failure naming the first
// differing bytes.
inline void setup_expectRam(const MachinePair& m, const SetupRam& w, uint32_t lo, uint32_t hi) {
  std::string bad;
  int n = 0;
  for (uint32_t a = lo; a < hi; a++) {
    if (m.byte(a) == w.b[SetupRam::at(a)]) continue;
    if (n++ < 6) {
      char s[48];
      snprintf(s, sizeof s, " $%06X: %02X, model %02X", a, m.byte(a), w.b[SetupRam::at(a)]);
      bad += s;
    }
  }
  if (n) ADD_FAILURE() << n << " bytes differ in $" << std::hex << lo << "-$" << hi << ":" << bad;
}
