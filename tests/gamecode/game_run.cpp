#include "game_run.h"

#include <gtest/gtest.h>

GameRun::GameRun(const Options& o) : StandIns(o.stubs) {
  if (o.out != Out::kNone) {
    bool keepFlags = o.out == Out::kKeepFlags;
    s.label("out");
    if (keepFlags) s.op(0x08);  // PHP
    gm_logA(s);
    if (keepFlags) s.op(0x28);  // PLP
    s.op(gm::RTL);
  }
  if (o.bank7e) gm_dataBank(a, 0x7e);
}

void GameRun::imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v) {
  std::vector<uint32_t> at = gm_immediatesIn(lo, hi);
  ASSERT_EQ(at.size(), v.size()) << std::hex << lo;
  for (size_t k = 0; k < v.size(); k++) gm_imm(image, at[k], v[k]);
}

KernelPair& GameRun::build() {
  if (!s.bytes.empty() && s.bytes.front().first >= gm::kStubs && s.bytes.front().first < gm::kDriver) {
    EXPECT_LE(s.pc, gm::kDriver) << "the stand-ins run into the driver";
  }
  for (auto& [n, v] : s.labels) a.labels[n] = v;
  for (auto& [n, v] : a.labels) s.labels[n] = v;
  a.finish(image);
  StandIns::finish(image);
  gm_finishImage(image);
  m = std::make_unique<KernelPair>(image);
  return *m;
}

KernelPair& GameRun::stopAndRun(const Ranges& ranges, int maxSteps) {
  a.op(gm::STP);
  EXPECT_LE(a.pc, gm::kDriverEnd) << "the driver runs into the NMI handler";
  build();
  EXPECT_TRUE(m->runTranslated(ranges, maxSteps));
  return *m;
}
