// The chunks generated from the listings in the tree, against the interpreter: every
// entry, random states and memory, forced exits at every entry. Later transcriptions get
// this check without a line of test code.
#include <gtest/gtest.h>

#include "diff.h"

TEST(ListingChunks, EveryEntryMatchesTheInterpreter) {
  const SkelProgram* prog = skel_program();
  ASSERT_GT(prog->guardCount, 0);
  DiffOptions o;
  o.trials = 8;
  DiffResult r = diffProgram(prog, o);
  for (auto& m : r.messages) ADD_FAILURE() << m;
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.labels, prog->guardCount);
  printf("%d entries, %d runs, %llu instructions compared\n", r.labels, r.runs, (unsigned long long)r.instructions);
}

TEST(ListingChunks, GuardTableMatchesTheSkeletonAndTheTables) {
  // Every built entry is reachable through the page tables, and its guard bytes are the
  // skeleton image's.
  const SkelProgram* prog = skel_program();
  EXPECT_EQ(prog->guardCount, rc_insn_count);
  for (int i = 0; i < prog->labelCount; i++) {
    const SkelLabel& l = prog->labels[i];
    if (l.guard < 0) continue;
    const RcGuardEntry& g = prog->guard[l.guard];
    ASSERT_EQ(g.adr, l.adr);
    ASSERT_EQ(g.mode, l.mode);
    ASSERT_EQ(g.mask, l.fixed);
    ASSERT_NE(prog->banks[l.adr >> 16], nullptr);
    ASSERT_NE(prog->banks[l.adr >> 16][(l.adr & 0xffff) >> 10], nullptr);
    for (int b = 0; b < l.len; b++) {
      int32_t off = skel_romOffset((l.adr & 0xff0000) | ((l.adr + b) & 0xffff));
      ASSERT_EQ(prog->image[off], l.bytes[b]);
      if (g.mask & (1 << b)) {
        ASSERT_EQ(g.bytes[b], l.bytes[b]);
      }
    }
  }
}
