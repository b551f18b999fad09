// Every opcode template of the generator against the interpreter, in every mode.
#include <gtest/gtest.h>

#include "tests/recomp/diff.h"

namespace vxtest {
const SkelProgram* skel_program();
}

TEST(GeneratorAllOpcodes, MatchTheInterpreter) {
  const SkelProgram* prog = vxtest::skel_program();
  ASSERT_GT(prog->guardCount, 2000);
  DiffOptions o;
  o.trials = 24;
  DiffResult r = diffProgram(prog, o);
  for (auto& m : r.messages) ADD_FAILURE() << m;
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.labels, prog->guardCount);
  printf("%d entries, %d runs, %llu instructions compared\n", r.labels, r.runs, (unsigned long long)r.instructions);
}
