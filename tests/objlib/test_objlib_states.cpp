// The process states of a fighter's actor in the object library on the kernel's scheduler:
// the preset script starters, the face-hold loops, the third hold loop and the launch
// states, the match-wait and watch states, the launch with sound by facing and its
// parameter watches, the parameter-bit holds, the state exits and flow picks and the
// random partner restart. Each case starts a state with its words and changes them between
// passes; the log of the stand-ins is compared with the one the model of the states writes,
// translated against interpreted step by step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/objlib/objlib_actor_model.h"

namespace {

using namespace actor;
using Log = std::vector<uint16_t>;
using Words = std::vector<std::pair<uint16_t, uint16_t>>;
using Writes = std::vector<StateRun::Write>;

constexpr uint16_t kDp = ps::kBlock;  // P's direct page

struct Case {
  const char* what;
  uint32_t entry;
  std::function<void(Actor&)> model;
  Words words;      // P's words beyond the common ones
  Writes writes;    // written between passes
  uint16_t a = 0;   // A at the jump into the state
  std::vector<uint16_t> check = {};  // words compared with the model's after the run
};

// P enters the state by a long jump; the stand-ins' log and the words must be the model's.
void runCases(const std::vector<Case>& cases, const std::function<void(StateRun&)>& extra = nullptr) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateRun r;
    setUp(r);
    if (extra) extra(r);
    for (auto& [adr, v] : c.words) r.init(adr, v);
    for (const StateRun::Write& w : c.writes) r.after(w.pass, w.adr, w.value);
    r.a.lda(c.a).jml(c.entry);
    r.go({{0x868000, 0x868fff}});
    Actor m(r);
    try {
      c.model(m);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(m.ended);
    EXPECT_EQ(r.log(), m.log);
    for (uint16_t adr : c.check) EXPECT_EQ(r.word(adr), m[adr]) << std::hex << adr;
  }
}

}  // namespace

// The four starters far-called or called in turn: the fixed backward play, the two halted
// presets (halt, turn, script, run) and the script started away from the opponent with its
// sound, which returns in the same frame.
TEST(ObjectLibraryStates, PresetScriptStarters) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  StateRun r;
  setUp(r);
  Asm& a = r.a;
  // The object moving before each starter.
  for (uint32_t t : {0x868260u, 0x86826fu, 0x868288u}) {
    a.lda(0x1111).staAbs(kSpeedX + kA).lda(0x2222).staAbs(kSpeedY + kA);
    gm_toLogTag(a, 's', true);
    a.far(t);
    gm_toLogTag(a, 'r', true), psRegs(a, "S"), gm_toLogDp(a, 0x78, gm::Keep::kAFlags);
    gm_toLogLong(a, kSpeedX + kA, gm::Keep::kAFlags), gm_toLogLong(a, kSpeedY + kA, gm::Keep::kAFlags);
  }
  gm_toLogLong(a, kHalted + kA, gm::Keep::kAFlags);
  gm_toLogTag(a, 's', true), gm_toLogLong(a, ps::kTick, gm::Keep::kAFlags);
  a.jsl(0x8684d2);
  gm_toLogTag(a, 'r', true), psRegs(a, "S"), gm_toLogLong(a, ps::kTick, gm::Keep::kAFlags);
  StateRun::finish(a);
  r.go({{0x868260, 0x8682a0}, {0x8684d2, 0x8684ed}});

  Actor m(r);
  auto moving = [&] { m[kSpeedX + kA] = 0x1111, m[kSpeedY + kA] = 0x2222, m.logs({'s'}); };
  auto back = [&] { m.logs({'r', 0, m.dp(0x78), m[kSpeedX + kA], m[kSpeedY + kA]}); };
  moving(), m.runFixed(), back();
  moving(), m.runHalted(0x868278, 0x86827f, 0x868282), back();
  moving(), m.runHalted(0x868291, 0x868298, 0x86829b), back();
  m.logs({op(0x868649), 's', m.tick()});
  m.startAway(), m.logs({'r', 0, m.tick()});
  EXPECT_EQ(r.log(), m.log);
}

// The face-hold loops: passes while bit $0400 holds, turns that restart the loop at its
// first step, a held button into the second loop and its release back into the first, a
// turn in the second loop replaying its preset, the match hook taking over, and the entries
// after a flow step.
TEST(ObjectLibraryStates, FaceHoldStates) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFacingA = kFacing + kA;
  auto enter = [](Actor& m) { m.faceHoldEnter(); };
  std::vector<Case> cases = {
      {"bit $0400 for three passes", 0x8681f8, enter, {{kParam, 0x0400}}, {{6, kParam, 0}}},
      {"bit $0400 clear: one pass, counting on", 0x8681f8, enter, {{kDp + 0x7e, 5}}, {}},
      {"turns: the first step again after each", 0x8681f8, enter, {{kFacingA, 0x4000}, {kParam, 0x0400}},
       {{3, kFacingA, 0x4000}, {7, 0x36cc, 0xbeef}, {7, kFacingA, 0x4000}, {10, kParam, 0}}},
      {"held, released, back in the first loop", 0x8681f8, enter, {{kParam, 0x0400}},
       {{2, 0x3662, 0x0001}, {7, 0x3662, 0}, {10, kParam, 0}}},
      {"a turn in the second loop replays its preset", 0x8681f8, enter, {{kParam, 0x0400}},
       {{2, 0x3662, 0x0001}, {4, kFacingA, 0x4000}, {9, kParam, 0}}},
      {"bit $0400 clears in the second loop", 0x8681f8, enter, {{kParam, 0x0400}},
       {{2, 0x3662, 0x0001}, {6, kParam, 0}}},
      {"held while facing away: the turn first", 0x8681f8, enter,
       {{kFacingA, 0x4000}, {0x3662, 1}, {kParam, 0x0400}}, {{8, 0x3662, 0}, {12, kParam, 0}}},
      {"the match hook takes over", 0x8681f8, enter, {{kParam, 0x0400}}, {{4, 0x3a92, 1}}},
      {"the match hook in the second loop", 0x8681f8, enter, {{kParam, 0x0400}},
       {{2, 0x3662, 1}, {5, 0x3a92, 4}}},
      {"the hook past its limit does nothing", 0x8681f8, enter, {{kParam, 0x0400}, {0x3a92, 5}},
       {{4, kParam, 0}}},
      {"the first loop entered at once", 0x868207, [](Actor& m) { m.faceHoldLoop(); }, {{kParam, 0x0400}},
       {{4, kParam, 0}}},
      {"the first loop entered at once, dp $22 left at $4000 by a facing test the other way", 0x868207,
       [](Actor& m) { m.faceHoldLoop(); }, {{kParam, 0x0400}, {kDp + 0x22, 0x4000}}, {{4, kParam, 0}}},
      {"the second loop entered at once", 0x8682e0, [](Actor& m) { m.faceHoldPressed(true); },
       {{kParam, 0x0400}, {0x3662, 1}}, {{4, 0x3662, 0}, {6, kParam, 0}}},
      {"from a script: its word advanced, the carry dropped", 0x8681e3, [](Actor& m) { m.faceHoldFromScript(); },
       {{kDp + 0x2e, 0xfff0}}, {}},
      {"after flow step 5, bit $0400 set", 0x8682a1, [](Actor& m) { m.afterFlow5(); }, {{kParam, 0x0400}},
       {{2, kParam, 0}}},
      {"after flow step 5, bit $0400 clear", 0x8682a1, [](Actor& m) { m.afterFlow5(); }, {}, {}},
      {"flow step 2 and out", 0x8682bf, [](Actor& m) { m.exitFlow2(); }, {}, {}},
      {"after flow step 4, carry clear", 0x86833a, [](Actor& m) { m.afterFlow4(); }, {{kDp + 0x7e, 0xfff8}}, {}},
      {"after flow step 4, carry set", 0x86833a, [](Actor& m) { m.afterFlow4(); },
       {{cFlowCarry, 1}, {kParam, 0x0400}}, {{5, kParam, 0}}},
      {"after flow step 3, partner flag set", 0x86836e, [](Actor& m) { m.afterFlow3(); },
       {{ps::kPartner + 0x7c, 0x0001}}, {}},
      {"after flow step 3, partner flag clear", 0x86836e, [](Actor& m) { m.afterFlow3(); },
       {{ps::kPartner + 0x7c, 0xfffe}, {kParam, 0x0400}}, {{5, kParam, 0}}},
      {"after flow step 3 into the first loop, a turn there", 0x86836e, [](Actor& m) { m.afterFlow3(); },
       {{kParam, 0x0400}}, {{5, kFacingA, 0x4000}, {9, kParam, 0}}},
  };
  runCases(cases);
}

// The third hold loop from its start and entered at once, its three exits in their order,
// and the two launch states.
TEST(ObjectLibraryStates, ThirdHoldLoopAndLaunchStates) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFacingA = kFacing + kA;
  auto start = [](Actor& m) { m.faceHoldStartC(); };
  std::vector<Case> cases = {
      {"held, then released", 0x86877e, start, {{0x3662, 1}}, {{5, 0x3662, 0}}},
      {"bit $0400 before the facing", 0x86877e, start, {{0x3662, 1}},
       {{3, kParam, 0x0400}, {3, kFacingA, 0x4000}, {9, kParam, 0}}},
      {"facing away", 0x86877e, start, {{0x3662, 1}}, {{3, kFacingA, 0x4000}}},
      {"entered at once, nothing held: one sleep", 0x868791, [](Actor& m) { m.faceHoldLoopC(); }, {}, {}},
      {"launch state a", 0x868a1e, [](Actor& m) { m.launchState('U'); }, {}, {}},
      {"launch state b, player 2's fighter", 0x868a30, [](Actor& m) { m.launchState('V'); },
       {{kDp + 0x2a, kB}, {kDp + 0x62, kA}}, {}},
  };
  runCases(cases);
}

// The waits until $3A64 is set, the idle entry with the type's step, the continuation after
// a script by bit $0400 and the height, and the watch: its exits in their order (turn,
// hook, $3A64, buttons, bits $0100, $0200, $0800, $0400, the type-change check).
TEST(ObjectLibraryStates, MatchWaitAndWatchStates) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFacingA = kFacing + kA;
  auto watch = [](Actor& m) { m.continueAfterScript(); };
  std::vector<Case> cases = {
      {"facing until the flag, the flag set", 0x86804f, [](Actor& m) { m.faceUntilMatchFlag(); }, {},
       {{5, kFacingA, 0x4000}}},
      {"facing until the flag: a turn restarts the timed script", 0x86804f,
       [](Actor& m) { m.faceUntilMatchFlag(); }, {{0x3a64, 0}, {kFacingA, 0x4000}},
       {{4, kFacingA, 0}, {6, 0x3a64, 1}, {12, kFacingA, 0x4000}}},
      {"idle after the type's step", 0x868041, [](Actor& m) { m.typeActionThenIdle(true); },
       {{kType + kA, 1}, {kDp + 0x7c, 0x0003}}, {{3, kFacingA, 0x4000}}, 0, {kDp + 0x7c}},
      {"idle, no step for the type", 0x868041, [](Actor& m) { m.typeActionThenIdle(false); },
       {{kType + kA, 2}}, {{1, kFacingA, 0x4000}}, 0, {kDp + 0x7c}},
      {"bit $0400, height at the limit", 0x868133, watch, {{kParam, 0x0400}, {cHeight, 0x0030}},
       {{4, kParam, 0}}},
      {"bit $0400, height below it", 0x868133, watch, {{kParam, 0x0400}, {cHeight, 0x002f}}, {{4, kParam, 0}}},
      {"bit $0400, height negative", 0x868133, watch, {{kParam, 0x0400}, {cHeight, 0xfff0}}, {{4, kParam, 0}}},
      {"the watch: a held button", 0x868133, watch, {}, {{2, 0x3662, 1}, {6, 0x3662, 0}}},
      {"the watch: every bit, $0100 first", 0x868133, watch, {}, {{2, kParam, 0x0f00}, {6, kParam, 0}}},
      {"the watch: bits $0200 and $0800", 0x868133, watch, {}, {{2, kParam, 0x0a00}, {6, kParam, 0}}},
      {"the watch: bits $0800 and $0400", 0x868133, watch, {{cHeightAbove, 0x0021}}, {{2, kParam, 0x0c00}}},
      {"the watch: bit $0400", 0x868133, watch, {}, {{2, kParam, 0x0400}, {6, kParam, 0}}},
      {"the watch: $3A64 drops and comes back", 0x868133, watch, {},
       {{3, 0x3a64, 0}, {6, 0x3a64, 1}, {9, kFacingA, 0x4000}}},
      {"the watch: the type-change check takes over", 0x868133, watch, {}, {{3, cTake, 1}}},
      {"the watch: a button wins over the bits", 0x868133, watch, {},
       {{2, 0x3662, 1}, {2, kParam, 0x0100}, {6, 0x3662, 0}}},
      {"the watch: the match hook", 0x868133, watch, {}, {{4, 0x3a92, 3}}},
  };
  runCases(cases, [](StateRun& r) {
    std::vector<uint16_t> table(45, 0);
    table[1] = 0x8ea0;  // a handler in the untranslated bytes after the type-pair spawn
    r.romWords(0x868e15, table);
    r.body(0x868ea0, 'H', "X").op(gm::RTL);
  });
}

// The launch from the floor and its far-called parameter watch: either pattern (the first
// when both match) launches through its preset with the horizontal value turned when the
// second object is level or to the right, the second script when the object faces smaller
// x; the excluded type is never launched; passes running out lead to the plain launch.
TEST(ObjectLibraryStates, LaunchWithSoundAndParameterWatches) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  auto launch = [](Actor& m) { m.launchFromFloor(); };
  std::vector<Case> cases = {
      {"the first pattern", 0x8681b1, launch, {}, {{2, kParam, 0x1000}}, 0, {kSpeedY + kA, 0x3890}},
      {"the second pattern", 0x8681b1, launch, {}, {{2, kParam, 0x2000}}},
      {"both patterns: the first wins", 0x8681b1, launch, {{kParam, 0x3000}}, {}},
      {"the excluded type", 0x8681b1, launch, {{kType + kA, 0x0099}, {kParam, 0x1000}}, {}},
      {"no pattern: the passes run out", 0x8681b1, launch, {{cHeightAbove, 0x0042}}, {}},
      {"facing smaller x, second to the left", 0x8681b1, launch,
       {{kX + kB, 50}, {kFacing + kA, 0x4000}, {kParam, 0x1000}}, {}},
      {"player 2's fighter, the second pattern", 0x8681b1, launch,
       {{kDp + 0x2a, kB}, {kDp + 0x62, kA}, {kParam, 0x2000}}, {}, 0, {0x3890, 0x3896}},
  };
  runCases(cases);
}

// The parameter-bit holds: the selector picking the script table, the gated button at the
// set-up and, for the enabling script, on each pass (armed word first, then the counted
// hold), the facing check, the launch patterns, the script advance test (unsigned) and the
// counted hold ending on its count or on the watched bits.
TEST(ObjectLibraryStates, ParameterBitHoldStates) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFacingA = kFacing + kA;
  auto holdA = [](Actor& m) { m.paramHoldA(); };
  auto holdB = [](Actor& m) { m.paramHoldB(); };
  auto away = [](Actor& m) { m.paramHoldAway(); };
  const std::vector<uint16_t> words = {0x3504, 0x3506, 0x3510, 0x3512, 0x3514, 0x3516, 0x36d2, kDp + 0x70,
                                       kDp + 0x72, kDp + 0x80};
  std::vector<Case> cases = {
      {"selector set: table a, advanced enough", 0x8683c8, holdA, {{kFacingA, 0x8000}, {kParam, 0x0100}},
       {{5, kParam, 0}}, 0, words},
      {"advanced too little: the rest run", 0x8683c8, holdA, {{kFacingA, 0x8000}, {kParam, 0x0100}},
       {{3, kParam, 0}}, 0, words},
      {"moved back: counts as advanced", 0x8683c8, holdA,
       {{kFacingA, 0x8000}, {kParam, 0x0100}, {cAdvance, 0xfffe}}, {{3, kParam, 0}}, 0, words},
      {"selector zero, gate set: the counted hold at once", 0x8683c8, holdA,
       {{kParam, 0x0100}, {0x3662, 1}, {0x3500, 1}, {0x3510, 2}}, {}, 0, words},
      {"selector zero, nothing held: table b; facing away", 0x8683c8, holdA, {{kParam, 0x0100}},
       {{3, kFacingA, 0x4000}}, 0, words},
      {"the enabling script: armed, then gated", 0x8683c8, holdA,
       {{kFacingA, 0x8000}, {kParam, 0x0100}, {cScript, 0x0044}},
       {{3, 0x3662, 1}, {5, 0x3500, 1}}, 0, words},
      {"a launch pattern during the hold", 0x8683c8, holdA, {{kFacingA, 0x8000}, {kParam, 0x0100}},
       {{3, kParam, 0x1100}}, 0, words},
      {"hold b", 0x8683b3, holdB, {{kParam, 0x0200}}, {{3, kParam, 0}}, 0, words},
      {"hold b facing smaller x: selector zero", 0x8683b3, holdB,
       {{kFacingA, 0x4000}, {kX + kB, 50}, {kParam, 0x0200}}, {{3, kParam, 0}}, 0, words},
      {"counted hold: $3BFE keeps it from ending", 0x868461, away,
       {{kDp + 0x8c, 0x0100}, {kParam, 0x0100}, {0x3bfe, 1}, {0x3510, 1}}, {{4, kParam, 0}}, 0, words},
      {"counted hold: ends on its count", 0x868461, away,
       {{kDp + 0x8c, 0x0100}, {kParam, 0x0100}, {0x3510, 3}}, {}, 0, words},
      {"counted hold: player 2's pair, bits cleared", 0x868461, away,
       {{kDp + 0x02, 0x0012}, {kDp + 0x8c, 0x0100}, {kParam, 0x0100}, {0x3514, 9}}, {{2, kParam, 0}}, 0, words},
      {"counted hold: the second pattern", 0x868461, away,
       {{kDp + 0x8c, 0x0100}, {kParam, 0x0100}, {0x3510, 9}}, {{2, kParam, 0x2100}}, 0, words},
      {"the excluded type: no launch during the hold", 0x8683c8, holdA,
       {{kFacingA, 0x8000}, {kParam, 0x1100}, {kType + kA, 0x0099}}, {{5, kParam, 0}}, 0, words},
      {"the excluded type: no launch in the counted hold", 0x868461, away,
       {{kDp + 0x8c, 0x0100}, {kParam, 0x3100}, {kType + kA, 0x0099}, {0x3510, 4}}, {}, 0, words},
  };
  // The saved start pair apart from its neighbours; the counted hold's words of the other id
  // (operands $86:8528 and $86:852D) set for the game, left as they are for P's own id.
  runCases(cases, [](StateRun& r) {
    r.initDp(0x32, 0x3232), r.initDp(0x70, 0x7070), r.initDp(0x72, 0x7272);
    r.claim(0x7e3514, 4, "the counted hold's count and marked word of the other id", gm::Use::kGame);
  });
}

// The common exit, the type sequence exit and the two flow picks with the near-range
// takeover: the side bit, the distance and the second object's ground, and $3BCA.
TEST(ObjectLibraryStates, StateExitsAndFlowPicks) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  auto closeHit = [](Actor& m) {
    uint16_t d = (uint16_t)(m[kX + kA] - m[kX + kB]);
    if (d & 0x8000) d = (uint16_t)(0 - d);
    if (d >= op(0x868b43) || m[kSpeedY + kB] || m[ps::kPartner + 0x7a] != m[kY + kB]) return true;
    m.logs({'J'}), m.end();
    return false;
  };
  auto sideBit = [](Actor& m) { return m.param() & (m.right() ? op(0x868cdd) : op(0x868ce2)); };
  auto pickA = [=](Actor& m) {
    m.setWord(op(0x868c9d));
    if (sideBit(m)) return m.flow(1), m.end();
    if (!closeHit(m)) return;
    m.flow(8), m.end();
  };
  auto pickB = [=](Actor& m) {
    m.setWord(op(0x868c9d));
    if (!closeHit(m)) return;
    if (m[0x3bca] && sideBit(m)) return m.flow(6), m.end();
    m.flow(7), m.end();
  };
  std::vector<Case> cases = {
      {"the common exit", 0x868adf, [](Actor& m) { m.end(); }, {}, {}},
      {"the type's sequence", 0x868acf, [](Actor& m) { m.logs({'Q', 0x4242}), m.end(); }, {}, {}, 0x4242},
      {"pick a: the side bit", 0x868bc7, pickA, {{kParam, 0x0100}, {kX + kB, 120}}, {}},
      {"pick a: far", 0x868bc7, pickA, {}, {}},
      {"pick a: close on the ground", 0x868bc7, pickA, {{kX + kB, 0x0080}}, {}},
      {"pick a: close, off the ground", 0x868bc7, pickA, {{kX + kB, 0x0080}, {kSpeedY + kB, 1}}, {}},
      {"pick a: close to the left, the other side's bit", 0x868bc7, pickA,
       {{kX + kB, 0x0040}, {kParam, 0x0100}}, {}},
      {"pick b: close", 0x868bf0, pickB, {{kX + kB, 0x0070}, {kParam, 0x0100}, {0x3bca, 1}}, {}},
      {"pick b: $3BCA zero", 0x868bf0, pickB, {{kParam, 0x0100}}, {}},
      {"pick b: the side bit", 0x868bf0, pickB, {{kParam, 0x0100}, {0x3bca, 1}}, {}},
      {"pick b: not the side bit", 0x868bf0, pickB, {{kParam, 0x0200}, {0x3bca, 1}}, {}},
      {"pick b: close, partner's ground elsewhere", 0x868bf0, pickB,
       {{kX + kB, 0x0070}, {ps::kPartner + 0x7a, 5}}, {}},
  };
  runCases(cases);
}

// The close-range check's random restart of the partner: it drops its own and its
// caller's return addresses, restarts the partner, sleeps and leaves through the common
// exit; the side's process with the excluded type of the second object lets it return.
TEST(ObjectLibraryStates, RandomPartnerRestart) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  struct Restart {
    const char* what;
    uint16_t find, typeB;
    bool restarts;
    uint16_t partnerWord = 0;
  } cases[] = {
      {"the side's process absent", 0, 0x0015, true},
      {"the side's process with another type", 1, 0x0014, true},
      {"the side's process with the excluded type", 1, 0x0015, false},
      {"the partner's word at the excluded value", 0, 0x0014, false, 0x0066},
  };
  for (const Restart& c : cases) {
    SCOPED_TRACE(c.what);
    StateRun r;
    setUp(r);
    r.romWords(0x868b2a, {0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209});
    r.body(0x81a585, 's').lda(0).op(0x4a).op(gm::RTL);  // proc_side_running: carry clear
    r.body(0x81bc5f, 'u').lda(0).op(0x4a).op(gm::RTL);  // obj_other_type_test: carry clear
    // dp $22 as a facing test the other way leaves it: the check's own facing test starts anew.
    for (auto [adr, v] : Words{{0x3bc2, 1}, {kX + kB, 150}, {0x3a8a, 4}, {cRng, 1}, {cFind, c.find},
                               {kType + kB, c.typeB}, {ps::kPartner + 0x2a, kB}, {ps::kPartner + 0x62, kA},
                               {ps::kPartner + 0x5a, kParam}, {0x5538 + kB, 0},
                               {ps::kPartner + 0x78, c.partnerWord}, {kDp + 0x22, 0x4000}})
      r.init(adr, v);
    Asm& a = r.a;
    a.lda(0x0080).jsl(0x868a61);
    gm_toLogTag(a, 'z', true), psRegs(a, "CS");
    StateRun::finish(a);
    r.go({{0x868a61, 0x868b29}});
    Actor m(r);
    m.logs({'s', 'u', 'r', 0x0204});
    if (!c.partnerWord) m.logs({'f'});
    if (c.restarts) {
      m.logs({'P', op(0x868b17), op(0x868b1a)});
      m.sleep(op(0x868b21));
      m.end();
    } else {
      m.logs({'z', 1, 0});
    }
    EXPECT_EQ(r.log(), m.log);
  }
}
