// A copy of the program running in a private program folder (the test image, SDL's dummy
// drivers), whose output a test reads as it comes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/shell/run.h"

// One running copy of the program whose output the test reads as it comes; a folder that
// cannot be set up, or a copy that cannot start, fails the test.
struct Copy : ProgramCopy {
  Copy() { EXPECT_TRUE(ready); }
  void start(const std::vector<std::string>& args) { ASSERT_TRUE(ProgramCopy::start(args)); }
};
