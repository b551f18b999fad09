/*
 * Helpers that emit register and direct-page logging into a test program, and the run that builds
 * both machines, runs them and then requires the bank's listed labels to have stayed out of the
 * interpreter's coverage.
 */
#include "bank85_machine.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "gen/rc_rt.h"
#include "src/recomp.h"
#include "tools/vxgen/skeleton.h"

using namespace b85;

// A is stored first because TXA overwrites it, and reloaded last because X can only come back
// through A by TAX.
void logAX(Asm& a, uint16_t tag) {
  a.staLong(0x7e0000 | kScratch);
  a.op(0x8a).staLong(0x7e0000 | (kScratch + 2));  // TXA
  a.log(tag);
  logWord(a, kScratch);
  logWord(a, kScratch + 2);
  a.op24(0xaf, 0x7e0000 | (kScratch + 2)).op(0xaa);  // X back
  a.op24(0xaf, 0x7e0000 | kScratch);                 // A back
}

// Unlike logAX, this does not put A back.
void logDp(Asm& a, uint8_t d) {
  a.ldaDp(d).staLong(0x7e0000 | kScratch);
  logWord(a, kScratch);
}

std::vector<std::string> interpreted85() {
  std::vector<std::string> v;
  const SkelProgram* p = skel_program();
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    // The first range excludes its end, $85BC00, while the second includes $85FFFF. Coverage holds
    // one bit per mode, so mode 2 tests mask 4.
    bool ours = (l.adr >= 0x85ac00 && l.adr < 0x85bc00) || (l.adr >= 0x85dc00 && l.adr <= 0x85ffff);
    if (ours && (g_cov[l.adr] & (1 << l.mode))) {
      char b[32];
      snprintf(b, sizeof b, "$%06X mode %d", l.adr, l.mode);
      v.push_back(b);
    }
  }
  return v;
}

bool bank85Built() { return rc_banks[0x85] != nullptr; }

KernelPair& B85Run::go() {
  build();
  EXPECT_TRUE(m->run());
  // With no table for bank $85 only the run itself is checked.
  if (bank85Built()) {
    EXPECT_GT(m->translated, 0u);
    EXPECT_EQ(interpreted85(), std::vector<std::string>{});
  }
  return *m;
}
