#include "flow_machine.h"

#include <gtest/gtest.h>

#include "gen/rc_rt.h"

using namespace flow;

namespace {

// The flow and set-up pages.
const Ranges kPages = {{0x859400, 0x85abff}, {0x869400, 0x86a7ff}};
bool ours(uint32_t adr) {
  for (auto& [lo, hi] : kPages)
    if (adr >= lo && adr <= hi) return true;
  return false;
}

// Far-call targets among the routines the pages call (the others are reached by JSL).
const uint32_t kFarTargets[] = {
    0x8084aa, 0x80b5a9, 0x81ec30, 0x83b0b2, 0x83b0dd, 0x83b26d, 0x83d084, 0x83d81e, 0x83da3b, 0x83e051,
    0x83e2d0, 0x83e57a, 0x83f01a, 0x85ca68, 0x85df0a, 0x85ee93, 0x86ad7c, 0x888a33, 0x888ab0,
};
const uint32_t kLongCalls[] = {
    0x8086bb, 0x80b7d8, 0x80f58d, 0x80f6cf, 0x80fe8d, 0x83dfe9, 0x84fcd7, 0x84fcf1, 0x84fdf5, 0x84fe2a,
    0x84feab, 0x85bd56, 0x85be98, 0x85bea4, 0x85bec5, 0x85c050, 0x85c0e5, 0x85c11d, 0x85c195, 0x85c6a8,
    0x85c6b3, 0x85c6bd, 0x85c6e9, 0x85c6f0, 0x85c72b, 0x85c7d2, 0x85c7d8, 0x85c7f1, 0x85c83e, 0x85ca81,
    0x85ca8f, 0x85cd14, 0x85ee80, 0x8686f6, 0x868d83, 0x868e04, 0x86dd47, 0x86dd69, 0x86fd3d, 0x87e7da, 0x87eafe,
    0x87ec2b, 0x87ec69, 0x87f19c, 0x87f1a3, 0x87febd, 0x888574, 0x88875d, 0x888798, 0x888c01, 0x888c2b,
    0x8893c0, 0x8894ec, 0x889516, 0x8896a3, 0x889842, 0x889932, 0x88a390, 0x88a44d,
};

}  // namespace

FlowRun::FlowRun() : GameRun({.bank7e = false}) {
  gm_kernelImmediates(image);
  claim(0x7e0000 | kAlive, 8, "flow::kAlive, kPasses, setup::kSpSave, kSpBad", gm::Use::kRunWords);
  // Driver: data bank $7E, the pool, the cell writes, then (in go) the spawn and passes.
  gm_dataBank(a, 0x7e);
  gm_kernelStart(a);
  a.stzAbs(kPasses);
}

void FlowRun::standIn(uint32_t routine, const std::function<void(Asm&)>& body) {
  ASSERT_FALSE(ours(routine)) << std::hex << routine;
  for (uint32_t s : stubbed) ASSERT_TRUE(routine >= s + 4 || s >= routine + 4) << std::hex << routine;
  stubbed.insert(routine);
  body(at(routine));
}

void FlowRun::ret(uint32_t routine) {
  standIn(routine, [&](Asm& a) {
    gm_toLogTag(a, (uint16_t)routine);
    a.op(0x6b);
  });
}

void FlowRun::farRet(uint32_t routine) {
  standIn(routine, [&](Asm& a) {
    gm_toLogTag(a, (uint16_t)routine);
    a.jml(kFarReturn);
  });
}

void FlowRun::end(uint32_t routine, bool longCall) {
  standIn(routine, [&](Asm& a) {
    gm_toLogTag(a, (uint16_t)routine);
    if (longCall) a.op(0x68).sep(0x20).op(0x68).rep(0x20);  // PLA; the bank byte
    gm_markDoneLong(a);
    a.jml(kExit);
  });
}

uint32_t FlowRun::idle() {
  uint32_t at = s.pc;
  s.jml(kExit);
  return at;
}

void FlowRun::defaults() {
  auto has = [&](uint32_t r) { return stubbed.count(r) > 0; };
  // math_equal_either: A, X and Y into dp $12, $0A, $0E; Z when A equals X or Y.
  if (!has(0x85c043))
    standIn(0x85c043, [](Asm& a) {
      a.staDp(0x12).op8(0x86, 0x0a).op8(0x84, 0x0e);  // STA $12, STX $0A, STY $0E
      a.op8(0xc5, 0x0a).branch(0xf0, "mee_done").op8(0xc5, 0x0e);
      a.label("mee_done").op(0x6b);
    });
  // proc_find_fixed and proc_find_id: the kernel's search with every id bit.
  for (uint32_t r : {0x85c721u, 0x85c18eu})
    if (!has(r))
      standIn(r, [&, r](Asm& a) {
        gm_toLogTag(a, (uint16_t)r);
        a.ldx(0xffff).jml(kFind);
      });
  if (!has(0x85c6cc))  // proc_set_start: logs A and X, keeps them in dp $26 and $28
    standIn(0x85c6cc, [&](Asm& a) {
      gm_toLogTag(a, 0xc6cc);
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA);  // A, then X
      a.staDp(0x26).op8(0x86, 0x28).op8(0xa6, 0x0a).op(0x6b);
    });
  if (!has(0x85c02b))  // proc_stack_reset: the software stack at block + $100
    standIn(0x85c02b, [&](Asm& a) {
      gm_toLogTag(a, 0xc02b);
      a.op(0x7b).op(0x18).op16(0x69, 0x0100).staDp(0x3a).op(0x6b);
    });
  if (!has(0x85c66f))  // match_set_state
    standIn(0x85c66f, [&](Asm& a) {
      gm_toLogTag(a, 0xc66f);
      a.staLong(0x7e36c0).op(0x6b);
    });
  if (!has(0x809ac2))  // proc_spawn_from_table: logs the entry, spawns nothing
    standIn(0x809ac2, [&](Asm& a) {
      gm_toLogTag(a, 0x9ac2);
      a.jsl("log").lda(0).op(0xaa).op(0x6b);  // A = X = 0
    });
  if (!has(0x85c70b))  // proc_spawn_if_absent: logs the id
    standIn(0x85c70b, [&](Asm& a) {
      gm_toLogTag(a, 0xc70b);
      a.jsl("log").op(0x38).op(0x6b);  // SEC, RTL
    });
  if (!has(0x83ebab))  // vid_vram_dma_direct: drops the pushed word
    standIn(0x83ebab, [&](Asm& a) {
      gm_toLogTag(a, 0xebab);
      a.sep(0x20).op8(0xa3, 3).op8(0x83, 5).rep(0x20);  // LDA 3,S; STA 5,S
      a.op8(0xa3, 1).op8(0x83, 3).op(0x68).op(0x6b);    // LDA 1,S; STA 3,S; PLA; RTL
    });
  if (!has(0x88848e)) {  // obj_init_x, and obj_init (LDX $2A before it)
    standIn(0x88848e, [&](Asm& a) {
      gm_toLogTag(a, 0x848e);
      a.op(0x6b);
    });
    rom(0x88848c, {0xa6, 0x2a});  // LDX $2A
  }
  for (uint32_t r : kFarTargets)
    if (!has(r)) farRet(r);
  for (uint32_t r : kLongCalls)
    if (!has(r)) ret(r);
}

MachinePair& FlowRun::go(uint32_t start) {
  gm_spawn(a, kFlowId, start);
  a.label("loop");
  gm_nextPass(a);
  a.op24(0xaf, 0x7e0000 | kDone).branch(0xd0, "stop");  // done: BNE
  a.op24(0xaf, 0x7e0000 | kPasses).op(0x1a).staLong(0x7e0000 | kPasses);
  a.op16(0xc9, (uint16_t)passLimit).branch(0x90, "loop");  // CMP #limit, BCC
  a.label("stop");
  a.lda(kFlowId).ldx(0xffff).jsl(kFind).staLong(0x7e0000 | kAlive);
  return stopAndRun(kPages, 4000000);
}
