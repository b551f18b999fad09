/*
 * Emits short load/store sequences into a test's assembler, patches ROM image words, and turns the
 * coverage bits left by a run into a list of interpreted entries.
 */
#include "game_machine.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "gen/rc_rt.h"
#include "src/recomp.h"
#include "tools/vxgen/skeleton.h"

void gm_set(Asm& a, uint16_t adr, uint16_t value) { a.lda(value).staAbs(adr); }

void gm_save(Asm& a, uint16_t from, uint16_t to) { a.ldaAbs(from).staAbs(to); }

// LDA leaves the carry alone, so ROL A yields exactly 1 or 0.
void gm_saveCarry(Asm& a, uint16_t to) { a.lda(0).op(0x2a).staAbs(to); }

void gm_word(std::vector<uint8_t>& image, uint32_t adr, uint16_t value) {
  for (int k = 0; k < 2; k++) {
    int32_t off = skel_romOffset(adr + k);
    // A negative offset fails the test but returns only from this helper.
    ASSERT_GE(off, 0);
    image[off] = (uint8_t)(value >> (8 * k));
  }
}

std::vector<std::string> gm_interpretedIn(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<std::string> v;
  const SkelProgram* p = skel_program();
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    // Both range ends count; overlapping ranges list an entry twice.
    for (auto& r : ranges)
      if (l.adr >= r.first && l.adr <= r.second && (g_cov[l.adr] & (1 << l.mode))) {
        char b[32];
        snprintf(b, sizeof b, "$%06X mode %d", l.adr, l.mode);
        v.push_back(b);
      }
  }
  return v;
}

bool gm_gameBanksBuilt() { return rc_banks[0x82] != nullptr && rc_banks[0x84] != nullptr; }
