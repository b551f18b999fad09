// The script runner entries of bank $82 in a kernel process: the two last commands stepped
// four and then six bytes before the end marker with a sleep after each; the halted and
// preset runs that select a script and hand the far call to the runner with their wait
// and argument; the per-type entry, whose type word gives the runner's step wait and the
// sleep after the script (none when 0), read back from dp $32 after the run.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kStepLastTwo = 0x82c9f5, kHalted = 0x82ca28, kTypeEntry = 0x82ca3d, kPreset = 0x82ca77;
constexpr uint32_t kTable = 0x82ca85;
constexpr uint16_t kRunSleep = 2, kInitial78 = 0x7878;
// The stand-ins' answers, in the tests' buffers: the scanned script's end, the runner's new dp $32.
constexpr uint16_t kEndCell = 0x6800, kNew32 = 0x6802;
constexpr uint16_t kStepMask = 0x003f, kSleepMask = 0x001f;

struct Words {
  uint16_t scanScript, sleep1, sleep2, haltedScript, haltedX, haltedA, typeScript, presetScript, presetWait;
};

// The runner's ROM words, in address order.
void runnerImms(LaunchRun& r, const Words& w) {
  r.imms(0x82c9f5, 0x82ca85, {w.scanScript, 2, w.sleep1, w.sleep2, w.haltedScript, w.haltedX, w.haltedA,
                              w.typeScript, kStepMask, kSleepMask, w.presetScript, w.presetWait});
}

// Stand-ins of the services the runners call; the script engine's runner (also after
// script_run_arg78's store of its argument) sleeps
// kRunSleep frames, then stores the word kNew32 in dp $32 when it is nonzero.
void services(LaunchRun& r) {
  r.claim(0x7e0000 | kEndCell, 4, "the stand-ins' answers: the script's end, the new dp $32");
  LaunchRun::logItems(r.at(0x888770), 'a', {kA});  // script_select_alt_scan: dp $2E = end - 2
  r.s.ldaAbs(kEndCell).op(0x3a).op(0x3a).staDp(0x2e).lda(0x007e).staDp(0x30).op(0x6b);
  r.rtl(0x8887dd, 'X', {0x2e, 0x32, kTicks});
  r.rtl(0x868642, 'h');
  r.rtl(0x868c9c, 'p');
  r.rtl(0x8895a0, 'A', {kA});
  r.patch(0x888aad).staDp(0x78).op(0x8a);  // script_run_arg78: dp $78 = A, script_run with X
  LaunchRun::logItems(r.at(0x888ab0), 'U', {kA, 0x32, 0x78, kTicks});  // script_run
  r.s.lda(kRunSleep).jsl(b80::kSleep).ldaAbs(kNew32).branch(0xf0, "keep32").staDp(0x32);
  r.s.label("keep32").jml(b80::kFarReturn);
}

void driver(LaunchRun& r, uint32_t entry) {
  Asm& p = r.s;
  p.label("P");
  p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kInitial78).staDp(0x78).lda(0x3232).staDp(0x32);
  LaunchRun::logItems(p, 'S', {kTicks});
  p.lda(0x4444).far(entry);
  LaunchRun::logItems(p, 'E', {0x78, 0x2e, 0x32, kTicks});
  gm_done(p);
}

const std::vector<std::pair<uint32_t, uint32_t>> kRange = {{0x82c9f5, 0x82ca84}};

}  // namespace

TEST(ScriptRunners, LastTwoCommandsFourThenSixBeforeTheEnd) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    uint16_t end, sleep1, sleep2;
  } cases[] = {{0x3520, 3, 5}, {0x3477, 1, 1}, {0x3506, 6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    LaunchRun r(kRange);
    runnerImms(r, {0x0c9f, c.sleep1, c.sleep2, 0, 0, 0, 0, 0, 0});
    services(r);
    r.set(kEndCell, c.end);
    driver(r, kStepLastTwo);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    uint16_t e4 = (uint16_t)(c.end - 4), e6 = (uint16_t)(c.end - 6);
    std::vector<uint16_t> want = {'S',     t,  'a', 0x0c9f, 'X', e4, e6, t, 'X', e6, e6, (uint16_t)(t + c.sleep1),
                                  'E',     0,  e6,  e6,     (uint16_t)(t + c.sleep1 + c.sleep2)};
    EXPECT_EQ(log, want);
  }
}

TEST(ScriptRunners, HaltedAndPresetRunsHandTheFarCallToTheRunner) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint32_t entry : {kHalted, kPreset}) {
    SCOPED_TRACE(entry == kHalted ? "halted" : "preset");
    LaunchRun r(kRange);
    runnerImms(r, {0, 0, 0, 0x0a2d, 0x0a34, 0x0a37, 0, 0x0a78, 0x0a7f});
    services(r);
    driver(r, entry);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    std::vector<uint16_t> want;
    if (entry == kHalted) {
      want = {'S', t, 'h', 'A', 0x0a2d, 'U', 0x0a34, 0x3232, 0x0a37, t, 'E', 0x0a37, 0, 0x3232, (uint16_t)(t + kRunSleep)};
    } else {
      want = {'S', t, 'A', 0x0a78, 'U', 0x0a7f, 0x3232, kInitial78, t, 'E', kInitial78, 0, 0x3232, (uint16_t)(t + kRunSleep)};
    }
    EXPECT_EQ(log, want);
  }
}

TEST(ScriptRunners, TypeEntryTakesStepWaitAndFinalSleepFromTheTypeWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t type, word, new32;
  } cases[] = {
      {"wait and sleep", 3, 0x0547, 0},
      {"sleep masked to 0: no sleep", 0, 0xe0c3, 0},
      {"last type, sleep 1", 27, 0x2101, 0},
      {"the script changes dp $32", 3, 0x0547, 0x0902},
      {"the script clears the sleep", 27, 0x2101, 0x4040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r(kRange);
    runnerImms(r, {0, 0, 0, 0, 0, 0, 0x0a46, 0, 0});
    services(r);
    for (uint16_t t = 0; t < 28; t++) r.romWord(kTable + 2 * t, t == c.type ? c.word : (uint16_t)(0x1f1f + t));
    r.set(kType + kObj, c.type);
    r.set(kNew32, c.new32);
    driver(r, kTypeEntry);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t t = log[1];
    uint16_t after = c.new32 ? c.new32 : c.word;
    uint16_t sleep = (uint16_t)(((after >> 8) | (after << 8)) & kSleepMask);
    std::vector<uint16_t> want = {'S',
                                  t,
                                  'h',
                                  'p',
                                  'A',
                                  0x0a46,
                                  'U',
                                  (uint16_t)(c.word & kStepMask),
                                  c.word,
                                  kInitial78,
                                  t,
                                  'E',
                                  kInitial78,
                                  0,
                                  after,
                                  (uint16_t)(t + kRunSleep + sleep)};
    EXPECT_EQ(log, want);
  }
}
