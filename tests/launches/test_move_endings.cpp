// The move endings of bank $82 that chain a launch or the two-step ending: the preset
// launch with the script number in A, the two-step ending far-called and then the shared
// script end, the sound-and-offsets launch (per-frame routine from dp $36/$38, script past
// its first word) falling into the two-step ending, and that ending itself: with the flag
// the second word's command before the first with a sleep after each, without it the
// decision exit. The launches, the script engine and the script end are stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kPresetTwo = 0x82cd24, kTwoReturn = 0x82cd41, kSoundOffsets = 0x82cd4f, kTwoSteps = 0x82cd89;
constexpr uint16_t kScript = 0x3480, kStep2 = 3, kStep1 = 5;

}  // namespace

TEST(MoveEndings, LaunchesAndTheTwoStepEndingWithAndWithoutTheFlag) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint32_t entry;
    bool flag;
    uint16_t dp36, dp38;
  } cases[] = {
      {kPresetTwo, true, 0, 0},          {kPresetTwo, false, 0, 0},          {kTwoReturn, true, 0, 0},
      {kTwoReturn, false, 0, 0},         {kSoundOffsets, true, 0x9a36, 0x0081}, {kSoundOffsets, false, 0, 0},
      {kTwoSteps, true, 0, 0},           {kTwoSteps, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << (c.flag ? " flag" : " no flag"));
    LaunchRun r({{0x82cd24, 0x82cde6}});
    r.imms(0x82cd24, 0x82cd41, {0x0d25, 0x0d28, 0x0d2b, 0x0d30});
    r.imms(0x82cd4f, 0x82cd89, {0x0d50, 0x0d57, 0x0d5c, 0x0d6f, 0x0d72, 0x0d75, 0x0d7a});
    r.imms(0x82cd89, 0x82cdd0, {0x0d8a, 0x0d8f, 0x0d96, kStep2, kStep1});
    r.farEnd(0x82cded, 'L', {kA, kX, kY, 0x12, 0x16, 0x2e});  // obj_launch
    r.farEnd(0x82cdf5, 'K', {kX, kY, 0x12, 0x16, 0x22, 0x24, 0x2e, 0x78});  // obj_launch_ex_keep_script
    r.rtl(0x84fe34, 'Q', {kA});
    r.rtl(0x86fabf, 'Y', {kA});
    r.selectAt(kScript);
    r.carryOn(0x868dc3, 'F', 0, {0x78});
    r.count(0, c.flag ? 1 : 0);
    r.rtl(0x868ca1, 'b');
    r.rtl(0x85c5e8, 'e');
    r.rtl(0x8887dd, 'X', {0x2e, 0x32, kTicks});
    r.farEnd(0x81d703, 'D', {0x2e});
    r.farEnd(0x82ba4b, 'Z', {0x2e, kTicks});
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(0x0033).staDp(0x2e).lda(0x3232).staDp(0x32);
    p.lda(c.dp36).staDp(0x36).lda(c.dp38).staDp(0x38).lda(0x2222).staDp(0x22).staDp(0x24);
    LaunchRun::logItems(p, 'S', {kTicks});
    p.lda(0x4444).far(c.entry);
    LaunchRun::logItems(p, 'E', {0x78, 0x2e, 0x32, kTicks});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);

    // The model.
    uint16_t t = log[1], dp2e = 0x0033, dp32 = 0x3232;
    std::vector<uint16_t> want = {'S', t};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    if (c.entry == kPresetTwo) add({'L', 0x0033, 0x0d25, 0x0d28, 0x0d2b, 0x0d30, 0x0033});
    if (c.entry == kSoundOffsets) {
      add({'Y', 0x0d50, 'A', 0x0d5c});
      dp2e = kScript + 2;
      add({'K', 0x0d6f, 0x0d72, 0x0d75, 0x0d7a, c.dp36, c.dp38, dp2e, 0x0d57});
    }
    // The two-step ending.
    add({'Q', 0x0d8f, 'A', 0x0d96, 'F', 0x0d8a});
    dp2e = kScript;
    if (!c.flag) {
      add({'D', dp2e});
    } else {
      dp32 = kScript;
      add({'b', 'e', 'X', kScript + 2, dp32, t});
      t += kStep2;
      add({'X', kScript, dp32, t});
      t += kStep1;
    }
    if (c.entry == kPresetTwo || c.entry == kTwoReturn) add({'Z', dp2e, t});
    add({'E', 0x0d8a, dp2e, dp32, t});
    EXPECT_EQ(log, want);
  }
}
