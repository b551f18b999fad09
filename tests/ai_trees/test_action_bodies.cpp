// The fourteen action bodies of page $81:E800 with their two launch tails and the ground
// guard, run to their end in process P: each body's steps in order with their arguments and
// frames, on the ground and in the air, the follow-up by dp $A8, and the guard's return to
// the instruction after its JSL with the hardware stack as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

// The steps the bodies are built from.
enum Op {
  // In the model this step and kGuard both go on when the fighter is grounded. In the air they
  // differ in their tail: kTailSteps here, kTailBSteps for kGuard.
  kGroundTest,  // carry set (in the air): the launch tail
  kFixed5, kFixed4, kRandomSound, kShake, kWord, kRun, kSplit, kWatchFrames, kLaunch, kTypeSound, kGuard,
  kRestartCheck, kEffect, kEffectSound, kSpawnByMode, kRun3, kEnd, kSleepForever, kRunFinish,
  kTowardEnd, kTail, kTailB, kFollowUp,
};
// The operation decides what v means: usually the value expected in A, but for kRunFinish the log
// tag of the finishing routine. x, y and dp12 count for kLaunch alone.
struct Step {
  Op op;
  uint16_t v = 0, x = 0, y = 0, dp12 = 0;
};

const Step kTailSteps[] = {{kLaunch, 0, 0x0400, 0xfc00, 0x0060}, {kRunFinish, 'Q'}};
const Step kTailBSteps[] = {{kTypeSound, 6}, {kLaunch, 0, 0x0400, 0xfd00, 0x0050}, {kRunFinish, 'Q'}};

struct Body {
  uint32_t adr;
  std::vector<Step> steps;
};
// The order matters: Case::body is the 1-based position in this table, and the list of airborne
// cases in the test names bodies by that number.
const Body kBodies[] = {
    {0x81e8d7, {{kFixed5}, {kRandomSound}, {kShake, 0x0606}, {kWord, 0x0500}, {kRun, 0x0420}, {kWatchFrames}, {kEnd}}},
    {0x81e938,
     {{kGroundTest}, {kFixed5}, {kRandomSound}, {kShake, 0x0606}, {kWord, 0x0600}, {kRun, 0x0420}, {kWatchFrames}, {kEnd}}},
    {0x81e97d, {{kGroundTest}, {kFixed5}, {kRandomSound}, {kWord, 0x0400}, {kSplit}, {kEnd}}},
    {0x81e9c2, {{kGroundTest}, {kFixed5}, {kWord, 0x0100}, {kSplit}, {kFollowUp}}},
    {0x81ea13, {{kGroundTest}, {kFixed4}, {kRandomSound}, {kWord, 0x0200}, {kRun, 0x031c}, {kEnd}}},
    {0x81ea3f,
     {{kRestartCheck, 2}, {kShake, 0x0606}, {kFixed5}, {kWord, 0x0400}, {kRun, 0x0320}, {kWord, 0x0400},
      {kRun, 0x0420}, {kEffect}, {kWatchFrames}, {kEnd}}},
    {0x81ea97, {{kRun, 0x031e}, {kSleepForever}}},
    {0x81eaa8, {{kRun, 0x031e}, {kEffectSound}, {kRun3}, {kSleepForever}}},
    {0x81eacb,
     {{kSpawnByMode, 1}, {kShake, 0x0606}, {kFixed5}, {kTypeSound, 2}, {kLaunch, 0, 0x0200, 0xf400, 0x0060},
      {kRunFinish, 'X'}}},
    {0x81eb06, {{kShake, 0x0606}, {kFixed5}, {kTypeSound, 6}, {kGuard}, {kTowardEnd, 0x0500}}},
    {0x81eb23, {{kGuard}, {kTowardEnd, 0x0400}}},
    {0x81eb2e,
     {{kFixed4}, {kShake, 0x0404}, {kTypeSound, 6}, {kGuard}, {kWord, 0x0400}, {kRun, 0x041c}, {kEnd}}},
    {0x81eb5c, {{kShake, 0x0606}, {kFixed5}, {kTypeSound, 6}, {kTailB}}},
    {0x81eb97, {{kFixed5}, {kGuard}, {kTypeSound, 6}, {kWord, 0x0300}, {kSplit}, {kEnd}}},
};

// a8 matters to body 4 alone, the one with a kFollowUp step.
struct Case {
  int body;       // 1 to 14
  bool air = false;
  uint16_t a8 = 0;  // proc_dp_action_count
};

// The model: the log of the stand-ins and ends, from the steps.
struct Model {
  const Case& c;
  // t is the tick the model expects now, t0 the tick at the start. kSplit alone moves t, so every
  // other step logs the tick of the step before it.
  uint16_t t, t0;
  uint8_t watchByte;
  std::vector<uint16_t> log = {};
  uint16_t draws = 0;
  void add(std::initializer_list<uint16_t> v) { log.insert(log.end(), v); }
  // Returns false when the step ends the body.
  bool step(const Step& s) {
    switch (s.op) {
      case kGroundTest:
      case kGuard:
        // In the air the tail replaces the rest of the body, but steps before the guard stay in
        // the log. Body 12 logs 4, U $0404, Y 6, then the tail's own Y 6, L and Q.
        if (!c.air) return true;
        return tail(s.op == kGroundTest ? kTailSteps : kTailBSteps, s.op == kGroundTest ? 2 : 3);
      case kFixed5: add({'5'}); return true;
      case kFixed4: add({'4'}); return true;
      case kRandomSound: add({'R', 0x0302}); return true;
      case kShake: add({'U', s.v}); return true;
      case kWord: add({'M', s.v}); return true;
      case kRun: add({'r', s.v, t}); return true;
      // The second run must start six ticks after the first. Body 3 therefore logs w at t0, n at
      // t0 + 6, and ends with an elapsed count of 6.
      case kSplit:
        add({'A', 0x001c, 'w', 0x0302, t});
        t += 6;
        add({'n', 3, t});
        return true;
      case kWatchFrames:
        draws++;
        // Scales the drawn byte to 0 to 15 and adds $10, so the result lies in $10 to $1F. A byte
        // of $90 gives $900 >> 8 = 9, hence $19.
        add({'W', (uint16_t)(0x10 + ((watchByte * 16) >> 8))});
        return true;
      // A is $001E and dp $16 is 5 for every launch, so the step carries just X, Y and dp $12.
      case kLaunch: add({'L', 0x001e, s.x, s.y, s.dp12, 5}); return true;
      case kTypeSound: add({'Y', s.v}); return true;
      case kRestartCheck: add({'c', s.v}); return true;
      case kEffect: add({'e'}); return true;
      case kEffectSound: add({'o'}); return true;
      case kSpawnByMode: add({'B', s.v}); return true;
      case kRun3: add({'n', 3, t}); return true;
      case kEnd: add({'Z', draws, (uint16_t)(t - t0), 0, 0, 0}); return false;
      case kSleepForever: add({'F', draws, (uint16_t)(t - t0), 0, 0, 0}); return false;
      case kRunFinish: add({s.v, 0}); return false;
      case kTowardEnd: add({'T', s.v, 0}); return false;
      case kTail: return tail(kTailSteps, 2);
      case kTailB: return tail(kTailBSteps, 3);
      case kFollowUp:
        // The comparison is unsigned: 0, 1 and 2 end the body as kEnd does, while 3 and $FFFF take
        // the follow-up.
        if (c.a8 < 3) return step({kEnd});
        add({'P', 0xea07, 'p', draws, 0});
        return false;
    }
    return false;
  }
  // The result is false even after the last step, so a body can't continue past a tail. n must
  // match the length of the array passed in.
  bool tail(const Step* steps, int n) {
    for (int k = 0; k < n; k++)
      if (!step(steps[k])) return false;
    return false;
  }
  void play() {
    for (const Step& s : kBodies[c.body - 1].steps)
      if (!step(s)) return;
  }
};

}  // namespace

// Each case gets its own TreeRun, because a body runs to an end instead of returning to a caller
// that could start the next one.
TEST(AiActionBodies, StepsOnTheGroundAndInTheAir) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  std::vector<Case> cases;
  for (int b = 1; b <= 14; b++) cases.push_back({b});
  // These are the bodies with a kGroundTest or kGuard step. The others have no step that looks at
  // the footing, so an airborne run would repeat their ground log.
  for (int b : {2, 3, 4, 5, 10, 11, 12, 14}) cases.push_back({b, true});
  cases.push_back({4, false, 3});
  // $FFFF would count as -1 in a signed comparison and miss the follow-up.
  cases.push_back({4, false, 0xffff});
  const uint8_t watchByte = belowByte(16, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE("body " + std::to_string(c.body) + (c.air ? " in the air" : "") + " dp $A8 " +
                 std::to_string(c.a8));
    TreeRun r({{0x81e8d7, 0x81ea08}, {0x81ea0d, 0x81ebf7}});
    r.rtl(0x86fc9b, '5');                // snd_obj_fixed_5
    r.rtl(0x86fc88, '4');                // snd_obj_fixed_4
    r.rtl(0x86fc44, 'R', {kA});          // snd_obj_request_random
    r.rtl(0x80b31b, 'U', {kA});          // proc_spawn_unique_args
    r.rtl(0x82cea6, 'M', {kA});          // match_word_toward_other
    r.farEnd(0x888a24, 'r', {kA, kTicks});  // script_run_select_alt
    r.farEnd(kWatch, 'W', {kA});
    r.rtl(0x8895a0, 'A', {kA});          // script_select_alt
    r.farEnd(0x888b79, 'w', {kA, kTicks});  // script_run_with_arg
    r.farEnd(0x888ab0, 'n', {kA, kTicks});  // script_run
    r.rtl(0x819c75, 'c', {kA});          // ai_partner_restart_check
    r.rtl(0x85c5e8, 'e');                // proc_spawn_effect
    r.rtl(0x81abd5, 'o');                // obj_spawn_effect_sound
    r.rtl(0x808f9d, 'B', {kA});          // proc_spawn_by_mode
    r.rtl(0x86fabf, 'Y', {kA});          // snd_obj_request_by_type
    r.farEnd(0x82cded, 'L', {kA, kX, kY, 0x12, 0x16});  // obj_launch
    r.end(0x81aaa6, 'X');                // script_effect_run_finish
    r.end(0x81aac9, 'Q');                // script_effect_repeat_finish
    r.end(0x81a6e9, 'T', {kA});          // script_toward_run_end
    r.draws({watchByte});
    r.start(0x0080);
    // Filling dp $12 and $16 with $EEEE makes a launch that fails to set them show up in the log,
    // instead of passing on leftover values.
    r.p.lda(c.a8).staDp(0xa8).lda(0xeeee).staDp(0x12).staDp(0x16);
    // A nonzero vertical speed is what puts the fighter in the air here.
    if (c.air) r.p.lda(0xfc00).staAbs(kSpeedY + kMe);
    r.enter(kBodies[c.body - 1].adr);
    MachinePair& m = r.go();
    // The start tick is read back from the finished run, so the expected ticks don't depend on how
    // long the setup took.
    const uint16_t t0 = m.word(0x7e0000 | kStartTick);
    Model md{c, t0, t0, watchByte};
    md.play();
    EXPECT_EQ(m.log(), md.log);
  }
}
