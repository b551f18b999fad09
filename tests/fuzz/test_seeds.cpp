// Writes the snapshot fuzzer's seed corpus: real snapshots of the fuzzer's machine at
// different moments, each of which must load and come back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"

namespace {

// The first call, with no buffer, only returns the size; the second fills a buffer of that size.
std::vector<uint8_t> save(Snes* snes) {
  std::vector<uint8_t> b(snes_saveState(snes, nullptr));
  snes_saveState(snes, b.data());
  return b;
}

TEST(FuzzSeeds, RealSnapshotsThatLoad) {
  std::string dir = VX_FUZZ_SEEDS;
  testing::internal::CaptureStdout();
  Snes* snes = fuzzMachine();
  Snes* other = fuzzMachine();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(snes && other);
  int written = 0;
  // Each snapshot is checked on the second machine, so the run of the first goes on undisturbed. A
  // failed ASSERT here leaves only the lambda, not the test.
  auto seed = [&](const char* name) {
    std::vector<uint8_t> b = save(snes);
    ASSERT_TRUE(snes_loadState(other, b.data(), static_cast<int>(b.size()))) << name;
    EXPECT_EQ(save(other), b) << name;
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_TRUE(f) << dir;
    EXPECT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    EXPECT_EQ(std::fclose(f), 0);
    written++;
  };
  seed("power_on");
  const int at[] = {1, 2, 10, 60, 200};
  int frame = 0;
  // The stops count frames from power on: the step to 60 runs 50 more after 10.
  for (int stop : at) {
    for (; frame < stop; frame++) {
      // Even frames drive pad 1 and odd ones pad 2; frame 1 presses buttons 1, 4, 7 and 10 of pad
      // 2.
      for (int b = 0; b < 12; b++) snes_setButtonState(snes, 1 + (frame & 1), b, ((frame * 5 + b) % 3) == 0);
      snes_runFrame(snes);
    }
    seed(("frame_" + std::to_string(stop)).c_str());
  }
  snes_reset(snes, false);
  seed("soft_reset");
  snes_runFrame(snes);
  seed("after_reset");
  EXPECT_EQ(written, 8);
  snes_free(snes);
  snes_free(other);
}

}  // namespace
