// The hit-window set-ups of bank $82 in a kernel process: the reset, the typed form's
// per-type script and routine (or the override words) called through far_vector, the
// window's arguments, then after the window: the follow-up by type when the switch word is
// set (the typed form's cued chain first in the given match state), else after a hit the
// pause, and the final runner. The window, the chains and the runners are stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kSetup = 0x82eb35, kTyped = 0x82eb9b;
constexpr uint16_t kSwitch = 0x3bce, kMatch = 0x3a92;
constexpr uint16_t kPickWord = 0x6800;  // the type table pick's answer, in the tests' buffers
constexpr uint16_t kPause = 4, kTypedPause = 3, kState = 0x0a92, kInitial78 = 0x7878;
constexpr uint16_t kTypeA = 5, kTypeB = 11;
// ROM words of the plain set-up: wait, passes, argument, script, parameter, pause dp $78,
// pause frames, runner X.
constexpr uint16_t kWait = 0x0b3a, kPasses = 0x0b3f, kArg = 0x0b44, kScript = 0x0b49, kParam = 0x0b4e,
                   kPause78 = 0x0b7b, kRunX = 0x0b8a;
// Of the typed form: default routine, table, override script and routine, the window's
// wait, argument, passes and parameter, the state compared, the pause's dp $78, the
// runner's X and A.
constexpr uint16_t kDefBank = 0x5a88, kTabLo = 0x0baa, kTabBank = 0x0baf, kOvScript = 0x0bbd, kOvBank = 0x6b88,
                   kTWait = 0x0bde, kTArg = 0x0be3, kTPasses = 0x0be8,
                   kTParam = 0x0bed, kTPause78 = 0x0c32, kTRunX = 0x0c3e, kTRunA = 0x0c41;

struct Case {
  const char* what;
  uint32_t entry;
  bool hit;
  uint16_t sw, type, entryA, entryB;  // $3BCE, obj_type, the type's words of $82:ECAF (typed: $82:EC7B) and $82:F90B
  uint16_t state, pick;               // $3A92; the typed form's per-type word
};

}  // namespace

TEST(HitWindowSetups, WindowThenFollowupByTypeOrPauseAndTheRunner) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"no hit: straight to the runner", kSetup, false, 1, kTypeA, 0xe111, 0, 0, 0},
      {"hit, switch 0: pause", kSetup, true, 0, kTypeA, 0xe111, 0, 0, 0},
      {"hit, zero entry: pause", kSetup, true, 1, kTypeB, 0, 0, 0, 0},
      {"hit, entry: the chain", kSetup, true, 0x8000, kTypeA, 0xe111, 0, 0, 0},
      {"typed, no hit", kTyped, false, 1, kTypeA, 0xe222, 0xe333, kState, 0x0023},
      {"typed, hit, switch 0", kTyped, true, 0, kTypeA, 0xe222, 0xe333, kState, 0x0023},
      {"typed, hit in the state: the cued chain", kTyped, true, 1, kTypeA, 0xe222, 0xe333, kState, 0x0023},
      {"typed, in the state, zero cued entry: the chain", kTyped, true, 1, kTypeB, 0xe222, 0, kState, 0x0023},
      {"typed, other state: the chain", kTyped, true, 1, kTypeA, 0xe222, 0xe333, kState + 1, 0x0023},
      {"typed, both entries zero: pause", kTyped, true, 1, kTypeA, 0, 0, kState, 0x0023},
      {"typed, other state, zero entry: pause", kTyped, true, 1, kTypeB, 0, 0xe333, 0, 0x0023},
      {"typed, bit 7: the override words", kTyped, true, 1, kTypeB, 0xe444, 0, kState, 0x00a3},
      {"typed, bit 7, no hit", kTyped, false, 1, kTypeA, 0, 0, 0, 0x7f80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool typed = c.entry == kTyped;
    LaunchRun r(typed ? std::vector<std::pair<uint32_t, uint32_t>>{{0x82eb9b, 0x82ec46}}
                      : std::vector<std::pair<uint32_t, uint32_t>>{{0x82eb35, 0x82eb8f}});
    // The routines called through far_vector (far_jump_vector runs), in bank $88.
    uint16_t defLo = (uint16_t)r.s.pc;
    LaunchRun::logItems(r.s, 'V', {word(0x1a00), word(0x1a02), 0x2e, 0x0a});
    r.s.op(0x6b);
    uint16_t ovLo = (uint16_t)r.s.pc;
    LaunchRun::logItems(r.s, 'O', {word(0x1a00), word(0x1a02), 0x2e, 0x0a});
    r.s.op(0x6b);
    r.imms(0x82eb35, 0x82eb90, {kWait, kPasses, kArg, kScript, kParam, kPause78, kPause, kRunX});
    r.imms(0x82eb9b, 0x82ec47, {defLo, kDefBank, kTabLo, kTabBank, kOvScript, ovLo, kOvBank, kTWait, kTArg,
                                kTPasses, kTParam, kState, kTPause78, kTypedPause, kTRunX, kTRunA});
    // Every type's entries but the case's stay zero; the other table holds a decoy.
    for (uint16_t t = 0; t < 16; t++) {
      r.romWord(0x82ecaf + 2 * t, t == c.type && !typed ? c.entryA : 0);
      r.romWord(0x82ec7b + 2 * t, t == c.type && typed ? c.entryA : (uint16_t)0xdead);
      r.romWord(0x82f90b + 2 * t, t == c.type ? c.entryB : (uint16_t)0xbeef);
    }
    r.rtl(0x82d1b1, 'R');
    LaunchRun::logItems(r.at(0x868000), 'K', {0x0a, 0x0c, 0x36, 0x38});  // obj_type_table_pick
    r.s.ldaAbs(kPickWord).staDp(0x0a).op(0x6b);
    r.carryBits(0x84e537, 'W', 0, {kA, 0x0a, 0x0e, 0x2e, 0x32, 0x36, 0xa4, 0x78, kTicks}, true);
    r.bits(0, c.hit ? 1 : 0);
    r.farEnd(0x85bc04, 'F', {kX, 0x78, kTicks});
    r.farEnd(0x82f70c, 'M', {kX, kA, 0x78, kTicks});
    r.farEnd(0x82f490, 'C', {0x36, 0xa4, 0x78, kTicks});
    r.farEnd(0x82f722, 'Q', {0x36, 0xa4, 0x78, kTicks});
    r.set(kSwitch, c.sw);
    r.set(kMatch, c.state);
    r.claim(0x7e0000 | kPickWord, 2, "the type table pick's answer");
    r.set(kPickWord, c.pick);
    r.set(kType + kObj, c.type);
    Asm& p = r.s;
    p.label("P");
    p.lda(kObj).staDp(0x2a).lda(kOther).staDp(0x62).lda(kInitial78).staDp(0x78);
    p.op(0x3b);  // TSC
    LaunchRun::logItems(p, 'S', {kA, kTicks});
    p.lda(0x4444).far(c.entry);
    p.op(0x3b);
    LaunchRun::logItems(p, 'E', {kA});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 3u);

    // The model.
    uint16_t sp = log[1], t = log[2];
    std::vector<uint16_t> want = {'S', sp, t, 'R'};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    uint16_t param = typed ? kTParam : kParam;
    if (!typed) {
      add({'W', kParam, kWait, kArg, kScript, kPasses, kParam, kParam, kInitial78, t});
    } else {
      add({'K', kTabLo, kTabBank, defLo, kDefBank});
      bool ov = c.pick & 0x0080;
      uint16_t script = ov ? kOvScript : c.pick;
      add({(uint16_t)(ov ? 'O' : 'V'), ov ? ovLo : defLo, ov ? kOvBank : kDefBank, script, script});
      add({'W', kTParam, kTWait, kTArg, script, kTPasses, kTParam, kTParam, kInitial78, t});
    }
    uint16_t dp78 = kInitial78;
    bool pause = false;
    if (c.hit && c.sw) {
      if (typed && c.state == kState && c.entryB) {
        add({'Q', c.entryB, param, dp78, t});
      } else if (c.entryA) {
        add({'C', c.entryA, param, dp78, t});
      } else {
        pause = true;
      }
    } else if (c.hit) {
      pause = true;
    }
    if (!c.hit || pause) {
      if (pause) dp78 = typed ? kTPause78 : kPause78, t += typed ? kTypedPause : kPause;
      if (typed) add({'M', kTRunX, kTRunA, dp78, t});
      else add({'F', kRunX, dp78, t});
    }
    add({'E', sp});
    EXPECT_EQ(log, want);
  }
}
