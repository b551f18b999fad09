// The nine actions the decision trees choose (pages $81:DC00 and $E000), run to their end in
// process P on the game's random table: the scripts, sounds and far calls they make with
// their arguments and the frames between them, the hit window's two outcomes, the follow-up
// choice by the camera distance, the retreat's walk and the repetitions by rng_last.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gamecode/game_run.h"
#include "tree_run.h"

using namespace tr;

namespace {

constexpr uint32_t kResetThenSteps = 0x81dc52, kIdleTimed = 0x81dc80, kSoundThenBody = 0x81dca9,
                   kRepeatScript = 0x81df4f, kStrikeFollow = 0x81dfc7, kRetreat = 0x81e07f,
                   kQuickStrike = 0x81e3ba;
constexpr int kHitWindow = 0, kCamDistance = 1;  // cells
constexpr uint16_t kDispatchA = 0x4d4d;          // A as match_round_dispatch leaves it
constexpr uint16_t kTimer = 0x0345, kWalk = 0xfff0;  // the type's timer value and walking word

struct Case {
  const char* what;
  uint32_t entry;
  uint16_t d = 0x0040;               // the distance at the start
  bool hit = false, flag = false;    // the hit window's carry; bit 0 of dp $7C
  uint16_t cam = 0x0100;             // cam_distance_by_facing's answer
  uint16_t last = 0;                 // rng_last
  std::vector<uint8_t> bytes = {};   // the random table
  std::vector<uint16_t> pops = {};   // the retreat: the distance after each pass's reaction check
};

// The model of the actions, from their steps.
struct Model {
  const Case& c;
  uint16_t t;  // the tick counter
  std::vector<uint16_t> log = {};
  size_t draw = 0;
  uint16_t countA = 0, countB = 0;  // match_round_dispatch, script_timer_tick (counted ones)

  uint8_t next() { return draw < c.bytes.size() ? c.bytes[draw++] : (draw++, 0); }
  bool chance(uint16_t ch) { return ((next() * 250) >> 8) < ch / 4; }
  uint16_t below(uint16_t n) { return (uint16_t)(((next() * n) >> 8) + 1); }
  uint16_t range(uint16_t n, uint16_t base) { return (uint16_t)(base + below(n) - 1); }
  void add(std::initializer_list<uint16_t> v) { log.insert(log.end(), v); }
  void run(uint16_t a) { add({'n', a, t}); }
  void end(uint16_t t0) { add({'Z', (uint16_t)draw, (uint16_t)(t - t0), countA, countB, 0}); }

  void play() {
    const uint16_t t0 = t;
    switch (c.entry) {
      case kResetThenSteps:
        add({'g', 'S', 4, 'A', 0x000b, 'w', 0x050c, t});
        break;
      case kIdleTimed: {
        uint16_t frames = range(0x30, 0x30);
        add({'I'});
        for (uint16_t k = 0; k < frames; k++) countB++, countA++, t++;
        break;
      }
      case kSoundThenBody:
        add({'Y', 0, 'J', 0x001d});
        break;
      case kRepeatScript: {
        bool odd = c.last & 1;
        add({'h', 'g', 'S', (uint16_t)(odd ? 9 : 8)});
        for (int k = odd ? 2 : 3; k > 0; k--) {
          add({'A', 0x0018});
          run(3);
          t = (uint16_t)(t + below(6) + 10);
        }
        add({'K', 0x0018, 'x'});
        run(3);
        add({'W', range(0x10, 0x10)});
        break;
      }
      case kStrikeFollow:
        add({'S', 2, 'H', 0x0014, 3, 0, 2, 2});
        if (!c.hit || c.flag) {
          run(4), run(4);
          break;
        }
        t += 8, run(4);
        t += 10, run(4);
        add({'C'});
        if (c.cam < 0x0120 || chance(500)) {
          add({'m', 'E', kDispatchA});
          break;
        }
        add({'L', 0x001a, 0xf600, 0xf500, 0x0080, 4, 'e', 'K', 0x001a});
        run(3);
        break;
      case kRetreat: {
        add({'T', 'M', kWalk, 'A', 2, 'N', kTimer});
        uint16_t d = c.d;
        size_t pop = 0;
        for (int k = 0x60; k > 0; k--) {
          t++;
          if (d >= 0x0100) break;
          countA++, countB++;
          d = c.pops.at(pop++);
        }
        add({'W', range(0x10, 0x10), d});  // dp $16: the distance measured last
        break;
      }
      case kQuickStrike:
        add({'S', 2, 'H', 0x000e, 2, 0, 3, 0});
        t += c.hit ? 16 : 8;
        run(3);
        break;
    }
    end(t0);
  }
};

}  // namespace

TEST(AiTreeActions, ScriptsSoundsFramesAndFollowUps) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  std::vector<uint16_t> near;
  for (uint16_t k = 0; k < 0x60; k++) near.push_back((uint16_t)(0x0080 + k));
  const Case cases[] = {
      {.what = "reset, then steps", .entry = kResetThenSteps},
      {.what = "timed stand: 48 frames", .entry = kIdleTimed, .bytes = {belowByte(48, 1)}},
      {.what = "timed stand: 95 frames", .entry = kIdleTimed, .bytes = {belowByte(48, 48)}},
      {.what = "sound, then body 29", .entry = kSoundThenBody},
      {.what = "repeat: bit 0 clear, three times", .entry = kRepeatScript, .last = 0xfffe,
       .bytes = {belowByte(6, 1), belowByte(6, 6), belowByte(6, 3), belowByte(16, 16)}},
      {.what = "repeat: bit 0 set, twice", .entry = kRepeatScript, .last = 0x0001,
       .bytes = {belowByte(6, 6), belowByte(6, 1), belowByte(16, 1)}},
      {.what = "strike: no hit", .entry = kStrikeFollow},
      {.what = "strike: a hit under the controller", .entry = kStrikeFollow, .hit = true, .flag = true},
      {.what = "strike: a hit, the limit 287 ahead: far follow-up", .entry = kStrikeFollow, .hit = true,
       .cam = 0x011f},
      {.what = "strike: 288, the chance passes: far follow-up", .entry = kStrikeFollow, .hit = true, .cam = 0x0120,
       .bytes = {yes(500)}},
      {.what = "strike: 288, the chance fails: the launch", .entry = kStrikeFollow, .hit = true, .cam = 0x0120,
       .bytes = {no(500)}},
      {.what = "retreat: far at the second pass", .entry = kRetreat, .d = 0x00ff, .bytes = {belowByte(16, 16)},
       .pops = {0x0100}},
      {.what = "retreat: far at once", .entry = kRetreat, .d = 0x0100, .bytes = {belowByte(16, 1)}},
      {.what = "retreat: 96 passes", .entry = kRetreat, .d = 0x0080, .bytes = {belowByte(16, 5)}, .pops = near},
      {.what = "quick strike: a hit", .entry = kQuickStrike, .hit = true},
      {.what = "quick strike: a miss", .entry = kQuickStrike},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeRun r({{0x81dc52, 0x81dc74}, {0x81dc80, 0x81dcc0}, {0x81df4f, 0x81e0d5}, {0x81e122, 0x81e166},
               {0x81e3ba, 0x81e3fe}});
    const bool counted = c.entry == kIdleTimed || c.entry == kRetreat;
    r.rtl(0x82d1b1, 'g');         // obj_reset_grounded
    r.rtl(0x86fd7d, 'S', {kA});   // snd_obj_request
    r.rtl(0x8895a0, 'A', {kA});   // script_select_alt
    r.farEnd(0x888b79, 'w', {kA, kTicks});  // script_run_with_arg
    r.farEnd(0x888ab0, 'n', {kA, kTicks});  // script_run
    r.rtl(0x8896a3, 'I');         // script_start_timed_by_type
    if (counted) {  // the loops' services are counted, not logged
      r.counter(0x868c42, kCounterA);  // match_round_dispatch
      r.counter(0x888c2b, kCounterB);  // script_timer_tick
    } else {
      LaunchRun::logItems(r.at(0x868c42), 'm', {});
      r.s.lda(kDispatchA).op(0x6b);
    }
    r.rtl(0x86fabf, 'Y', {kA});   // snd_obj_request_by_type
    r.farEnd(kBodyJump, 'J', {kA});
    r.rtl(0x868642, 'h');         // obj_halt
    r.rtl(0x88872f, 'K', {kA});   // script_select_alt_skip
    r.rtl(0x888733, 'x');         // script_skip
    if (c.entry == kRetreat) r.farEnd(kWatch, 'W', {kA, 0x16});
    else r.farEnd(kWatch, 'W', {kA});
    LaunchRun::logItems(r.at(0x84e537), 'H', {0x2e, 0x0a, 0x0e, 0x32, 0x36});  // script_hit_window
    r.s.ldaAbs(TreeRun::cell(kHitWindow)).op(0x4a).jml(b80::kFarReturn);      // the carry
    LaunchRun::logItems(r.at(0x81bc1a), 'C', {});  // cam_distance_by_facing
    r.s.ldaAbs(TreeRun::cell(kCamDistance)).op(0x6b);
    r.farEnd(0x81e167, 'E', {kA});
    r.farEnd(0x82cded, 'L', {kA, kX, kY, 0x12, 0x16});  // obj_launch
    r.rtl(0x81abd5, 'e');         // obj_spawn_effect_sound
    // script_table_by_type_a: the timer value, the walking word, script 2.
    LaunchRun::logItems(r.at(0x8896dc), 'T', {});
    r.s.lda(kWalk).staDp(0x0e).lda(2).staDp(0x12).lda(kTimer).op(0x6b);
    r.rtl(0x86864e, 'M', {kA});   // match_set_player_word
    r.rtl(0x888c01, 'N', {kA});   // script_timer_start
    Asm& u = r.at(0x81c171);      // ai_update_choice: the opponent moves
    TreeRun::popInto(u, kPosX + kOpp);
    u.op(0x6b);
    r.set(TreeRun::cell(kHitWindow), c.hit), r.set(TreeRun::cell(kCamDistance), c.cam);
    r.set(kRngLast, c.last);
    std::vector<uint16_t> q;
    for (uint16_t d : c.pops) q.push_back(TreeRun::oppX(d));
    r.queue(q);
    r.draws(c.bytes);
    r.start(c.d);
    r.p.lda(c.flag).staDp(0x7c);
    r.p.lda(0xeeee).staDp(0x2e).staDp(0x0a).staDp(0x0e).staDp(0x32).staDp(0x36);
    r.enter(c.entry);
    MachinePair& m = r.go();
    Model md{c, m.word(0x7e0000 | kStartTick)};
    md.play();
    EXPECT_EQ(m.log(), md.log);
  }
}
