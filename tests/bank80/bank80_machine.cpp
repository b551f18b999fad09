#include "bank80_machine.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"
#include "tools/vxgen/skeleton.h"

using namespace b80;

namespace {
constexpr uint32_t kHolder = gm::kDriver + 0x300;
}

void b80_logDp(Asm& a, uint8_t d) {
  a.ldaDp(d).staLong(0x7e0000 | kScratch);
  b80_logWord(a, kScratch);
}

void b80_logA(Asm& a) {
  a.staLong(0x7e0000 | kScratch);
  b80_logWord(a, kScratch);
  a.op24(0xaf, 0x7e0000 | kScratch);
}

void b80_logTagA(Asm& a, uint16_t tag) {
  a.staLong(0x7e0000 | (kScratch + 2));
  a.log(tag);
  b80_logWord(a, kScratch + 2);
  a.op24(0xaf, 0x7e0000 | (kScratch + 2));
}

void b80_logCarry(Asm& a) {
  a.lda(0).op(0x2a);  // ROL A
  b80_logA(a);
}

B80Run::B80Run() : GameRun({.stubs = gm::kDriver + 0x400, .out = gm::Out::kNone, .bank7e = false}) {
  gm_kernelImmediates(image);
  a.lda(0x1800).op(0x5b);  // TCD
  a.jsl(kPoolInit);
  a.lda(0x0100).staAbs(kTick);
  a.stzAbs(kDone);
  a.ldy(0x0001).lda((uint16_t)(s.pc & 0xffff)).ldx(0x0088).jsl(kSpawn);
  // The shared carry returns of page $80:FC00 (no listing there): CLC, RTL and SEC, RTL.
  Asm rc(0x80fd9d);
  rc.op(0x18).op(0x6b).op(0x38).op(0x6b);
  rc.finish(image);
  Asm h(kHolder);
  h.label("loop").lda(0x0100).jsl(kSleep).branch(0x80, "loop");  // BRA
  h.finish(image);
}

void B80Run::spawnHolder(uint16_t id, uint16_t obj) {
  a.lda(obj).staAbs(0x182a);  // the spawn copies dp $26-$39 of the root block
  a.ldy(id).lda((uint16_t)(kHolder & 0xffff)).ldx(0x0088).jsl(kSpawn);
}

KernelPair& B80Run::go() {
  a.label("loop");
  a.ldaAbs(kTick).op(0x1a).staAbs(kTick);  // INC A
  a.jsl(kPass);
  a.ldaAbs(kDone).branch(0xf0, "loop");    // BEQ
  a.op(gm::STP);
  build();
  EXPECT_TRUE(m->run());
  if (gm_gameBanksBuilt() && b80_bankBuilt()) {
    EXPECT_GT(m->translated, 0u);
    EXPECT_EQ(gm_interpretedIn(translatedRanges), std::vector<std::string>{});
  }
  return *m;
}

std::vector<std::string> b80_interpreted() { return gm_interpretedIn({{0x80c800, 0x80fbff}}); }

bool b80_bankBuilt() { return rc_banks[0x80] != nullptr; }
