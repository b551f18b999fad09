// The button event stack, the main loop and the animation command streams of bank $88 on the
// whole machine, translated against interpreted: the edge update over sequences of button
// words, the main loop's passes (scheduler, stirring, the frame budget, the event dispatch)
// and its pause under a test interrupt that plays the pads, and streams of pieces and
// commands through stand-ins for the graphics-set set-up and the frame expander.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"

namespace {

constexpr uint16_t kButtons = 0x3662, kCursor = 0x3556, kStack = 0x3562, kEmpty = 0x3662;

void tag(Asm& a, uint16_t t) { a.lda(t), gm_toLog(a); }

// The event numbers one v-blank pushes, from the two players' histories (last, before last)
// and their new words, as the edge rules define them; updates the histories.
std::vector<uint16_t> edgeModel(uint16_t hist[2][2], const uint16_t now[2]) {
  std::vector<uint16_t> ev;
  for (int p = 0; p < 2; p++) {
    uint16_t last = hist[p][0], before = hist[p][1];
    uint16_t changed = now[p] ^ last, press = changed & now[p] & (uint16_t)~before, release = last & changed;
    for (int b = 0; b < 12; b++)
      if (press & (0x8000 >> b)) ev.push_back((uint16_t)(24 * p + b));
    for (int b = 0; b < 12; b++)
      if (release & (0x8000 >> b)) ev.push_back((uint16_t)(24 * p + 12 + b));
    hist[p][1] = last, hist[p][0] = now[p];
  }
  return ev;
}

void edgeImmediates(GameRun& r) { r.imms(0x88aca8, 0x88ad30, {0xffff, 0xffff, 0xffff, 0x0017, 0x000c, 0x3562, 0x3562}); }

}  // namespace

// ---- the button event stack ----

// Sequences of v-blanks with both players' buttons: a press only after two v-blanks up, a
// release after one down, one event per changed bit (presses before releases, each by
// rising number, player 1 first), a button back after a single v-blank up giving no second
// press, buttons held from the start reported as presses; the stack holds them in push order
// below the cursor and the history words follow the buttons.
TEST(ButtonEvents, EdgesOverVblanks) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  const uint16_t B = 0x8000, Y = 0x4000, START = 0x1000, UP = 0x0800, A = 0x0080, L = 0x0020, R = 0x0010;
  const uint16_t frames[][2] = {
      {START | R, 0},      // held at start: presses
      {R, B},              // Start released, player 2 presses B
      {0, B | Y},          // R released; Y pressed
      {B | UP, 0},         // both of player 2 released, player 1 presses B and Up
      {UP, 0},             // B up for one v-blank
      {B | UP | A, 0},     // B back: no press; A pressed
      {Y | UP, 0},         // Y pressed, B and A released in the same v-blank
      {0, L | R | A | Y},  // everything of player 1 released, four presses of player 2
      {0, 0},
      {B, L},              // B after two v-blanks up: a press again; L back after one: none
  };
  SysRun r;
  edgeImmediates(r);
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  gm_set(a, kCursor, kEmpty);
  for (auto& f : frames) {
    gm_set(a, kButtons, f[0]), gm_set(a, kButtons + 2, f[1]);
    a.ldx(0x5555).ldy(0x5555).jsl(0x88aca8);  // no register inputs
    gm_toLogAbs(a, kCursor);
  }
  for (uint16_t w : {0x355a, 0x355c, 0x355e, 0x3560}) gm_toLogAbs(a, w);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  uint16_t hist[2][2] = {{0, 0}, {0, 0}};
  std::vector<uint16_t> want, pushed;
  for (auto& f : frames) {
    for (uint16_t e : edgeModel(hist, f)) pushed.push_back(e);
    want.push_back((uint16_t)(kEmpty - 2 * pushed.size()));
  }
  want.insert(want.end(), {hist[0][0], hist[0][1], hist[1][0], hist[1][1]});
  EXPECT_EQ(r.log(), want);
  ASSERT_LT(pushed.size(), 128u);
  for (size_t k = 0; k < pushed.size(); k++) EXPECT_EQ(m.word(0x7e0000 + kEmpty - 2 * (k + 1)), pushed[k]) << k;
  m.expectTranslated({{0x88aca8, 0x88ad2f}});
}

// A stack with one free entry takes the first event of a v-blank and drops the rest, the
// cursor then stays at the full mark; a full stack takes nothing.
TEST(ButtonEvents, FullStackDropsEvents) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  edgeImmediates(r);
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  for (uint16_t k = kStack; k < kEmpty; k += 2) gm_set(a, k, 0xeeee);
  gm_set(a, kCursor, kStack + 2);
  gm_set(a, kButtons, 0xc000), gm_set(a, kButtons + 2, 0x0010);  // B, Y and player 2's R
  a.jsl(0x88aca8), gm_toLogAbs(a, kCursor);
  gm_set(a, kButtons, 0), gm_set(a, kButtons + 2, 0);  // three releases
  a.jsl(0x88aca8), gm_toLogAbs(a, kCursor);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{kStack, kStack}));
  EXPECT_EQ(m.word(0x7e0000 + kStack), 0);  // B's press
  EXPECT_EQ(m.word(0x7e0000 + kStack + 2), 0xeeee);
}

// ---- the main loop ----

namespace {

constexpr uint32_t kMainLoop = 0x88a863, kRngStir = 0x80fe66, kAnimUpdate = 0x88a520;
using gm::kPoolInit, gm::kSpawn, gm::kSleep;
constexpr uint16_t kPassCount = 0x2480, kFrozen = 0x3a68, kPauseEnable = 0x3c12, kGameState = 0x36c0, kCountdown = 0x3ba6, kWork = 0x1a36, kHandled = 0x1a38, kRngIndex = 0x3550;
using gm::kTick;
constexpr uint16_t kFrames = 0x6000;  // the interrupts' count
// The stand-ins' words in the tests' buffers: the anim stand-in's queue pointer and its queue
// of work amounts, the tick the stirring logged last.
constexpr uint16_t kQueue = 0x6800, kStirTick = 0x6802, kQueueWords = 0x6810, kQueueEnd = 0x6840;
constexpr uint32_t kScript = gm::kData;                // per interrupt: both pads' words and the tick step, 8 bytes

// The main loop's run: the kernel, a process P in `s`, the event table's handlers in `s` (each
// logs its tag, X, the random index and D, or the frame count), the anim stand-in fed from a
// queue of work amounts ($FFFF: nothing pending, $FFFE: the same, for ever and unlogged,
// $EEEE: stop).
struct LoopRun : SysRun {
  LoopRun() {
    gm_kernelImmediates(image);
    claim(0x7e0000 | kFrames, 2, "the interrupt count");
    claim(0x7e0000 | kQueue, kQueueEnd - kQueue, "the anim queue and the stirring's tick");
    imms(0x88a863, 0x88a918, {2, 1, 0x1800, 0x001e, 0x3662});
    Asm& an = atLabel(kAnimUpdate, "anim");
    an.op16(0xae, kQueue).op16(0xbd, 0x0000);  // LDX, LDA $0000,X
    an.op16(0xc9, 0xfffe).branch(0xf0, "anim_quiet");
    an.op(0xe8).op(0xe8).stxAbs(kQueue);
    an.op16(0xc9, 0xeeee).branch(0xd0, "anim_go").op(gm::STP);
    an.label("anim_go").op16(0xc9, 0xffff).branch(0xf0, "anim_none");
    an.op(0x18).op16(0x6d, kWork).staAbs(kWork).lda(1).staAbs(kHandled);  // CLC, ADC
    tag(an, 0xa520), gm_toLogAbs(an, kWork), an.op(0x6b);
    an.label("anim_none");
    tag(an, 0xa52f);
    an.label("anim_quiet").op(0x6b);
  }
  // A handler for event n that logs tag $E000 + n, X, the random index and D (or, with
  // frames, tag and the interrupt count), then runs `extra`.
  void handler(int n, bool frames = false, const std::function<void(Asm&)>& extra = {}) {
    romWord(0x88a918 + 2 * n, (uint16_t)s.pc);
    tag(s, (uint16_t)(0xe000 + n));
    if (frames) {
      gm_toLogAbs(s, kFrames);
    } else {
      s.op(0x8a), gm_toLog(s), gm_toLogAbs(s, kRngIndex), s.op(0x7b), gm_toLog(s);
    }
    if (extra) extra(s);
    s.op(0x6b);
  }
};

}  // namespace

// Passes without interrupts: the pass counter (wrapping), match_frozen cleared, the countdown
// to 0 and no further, the pause refused with Start held (enable 0 in state 2, then enable 1
// in state 3), the process run in the first pass only (no tick passes), D = $1800 from the
// stirring on, the frame budget (calls until one handles nothing or the work reaches 30),
// and the events newest first: a handler's own push taken next, a word of 0 dropped without
// counting, the random index counted per call.
TEST(MainLoop, PassesBudgetAndEvents) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  LoopRun r;
  {
    Asm& s = r.atLabel(kRngStir, "stir");
    tag(s, 0xfe66), s.op(0x7b), gm_toLog(s);
    for (uint16_t w : {kPassCount, kCountdown, kFrozen, kTick}) gm_toLogAbs(s, w);
    s.op(0x6b);
  }
  const uint32_t body = r.s.pc;
  tag(r.s, 0x0b0d), gm_toLogAbs(r.s, kTick), r.s.op(0x7b), gm_toLog(r.s);
  r.s.label("p_sleep").lda(0x7fff).jsl(kSleep).branch(0x80, "p_sleep");
  r.handler(40, false, [](Asm& h) {  // pushes event 0
    h.ldaAbs(kCursor).op(0x3a).op(0x3a).staAbs(kCursor).op(0xaa).lda(0).op16(0x9d, 0x0000);  // DEC DEC TAX STA $0000,X
  });
  r.handler(0);
  r.handler(5, false, [](Asm& h) { gm_set(h, kGameState, 3), gm_set(h, kPauseEnable, 1), gm_set(h, kFrozen, 1); });
  r.romWord(0x88a918 + 2 * 13, 0);
  const std::vector<uint16_t> queue = {10, 10, 10, 0xffff, 29, 1, 5, 0xffff, 0xeeee};
  Asm& a = r.a;
  gm_poolStart(a);
  gm_set(a, kTick, 0x0100);
  ASSERT_LE(2 * queue.size(), (size_t)(kQueueEnd - kQueueWords));
  for (size_t k = 0; k < queue.size(); k++) gm_set(a, (uint16_t)(kQueueWords + 2 * k), queue[k]);
  gm_set(a, kQueue, kQueueWords);
  gm_set(a, kPassCount, 0xfffe), gm_set(a, kCountdown, 3), gm_set(a, kFrozen, 1), gm_set(a, kRngIndex, 0x0100);
  gm_set(a, kGameState, 2), gm_set(a, kPauseEnable, 0), gm_set(a, kButtons, 0x1000), gm_set(a, kButtons + 2, 0x1000);
  gm_set(a, 0x3660, 5), gm_set(a, 0x365e, 13), gm_set(a, 0x365c, 40), gm_set(a, kCursor, 0x365c);
  a.ldy(0x0001).lda((uint16_t)body).ldx(0x0088).jsl(kSpawn);
  a.jml(kMainLoop);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  std::vector<uint16_t> got = r.log();
  ASSERT_GT(got.size(), 3u);
  const uint16_t block = got[2];
  auto stir = [&](uint16_t pass, uint16_t countdown) {
    return std::vector<uint16_t>{0xfe66, 0x1800, pass, countdown, 0, 0x0100};
  };
  std::vector<uint16_t> want = {0x0b0d, 0x0100, block};
  auto add = [&](std::vector<uint16_t> v) { want.insert(want.end(), v.begin(), v.end()); };
  add(stir(0xffff, 2));
  add({0xa520, 10, 0xa520, 20, 0xa520, 30});
  add({0xe028, 80, 0x0101, 0x1800, 0xe000, 0, 0x0102, 0x1800, 0xe005, 10, 0x0103, 0x1800});
  add(stir(0x0000, 1)), add({0xa52f});
  add(stir(0x0001, 0)), add({0xa520, 29, 0xa520, 30});
  add(stir(0x0002, 0)), add({0xa520, 5, 0xa52f});
  add(stir(0x0003, 0));
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.word(0x7e0000 + kCursor), kEmpty);
  m.expectTranslated({{0x88a863, 0x88a917}});
}

namespace {

// One interrupt's pads and whether it counts a tick.
struct PadFrame {
  uint16_t p1, p2;
  bool tick = true;
};

// The pads by frame: Start on pad 1 at 2-3, on pad 2 at 3-5 (held on after pad 1's release)
// and again at 7-8; a tick at every frame.
std::vector<PadFrame> pausePads() {
  std::vector<PadFrame> v;
  for (uint16_t f = 0; f < 32; f++)
    v.push_back({f == 2 || f == 3 ? (uint16_t)0x1000 : (uint16_t)0,
                 (f >= 3 && f <= 5) || f == 7 || f == 8 ? (uint16_t)0x1000 : (uint16_t)0});
  return v;
}

// The frame whose interrupt ends a pause begun in frame b: Start tested once per tick while
// held, then once per tick until held again, then without waiting until released.
int pauseEnd(const std::vector<PadFrame>& pads, int b) {
  auto held = [&](int f) { return ((pads[f].p1 | pads[f].p2) & 0x1000) != 0; };
  auto nextTick = [&](int f) {
    do f++;
    while (!pads[f].tick);
    return f;
  };
  int f = nextTick(b);
  while (held(f)) f = nextTick(f);
  do f = nextTick(f);
  while (!held(f));
  while (held(f)) f++;
  return f;
}

// The pause run: interrupts at line 223 count the frames and the ticks, play the pads from
// the script, clear the pause's enable and state at frame 5 and push event 7 there (logging
// match_frozen), and stop the machine at frame 30. P runs, sleeps 10 ticks and runs again,
// logging the tick and the frame each time; the stirring logs each new tick.
std::vector<uint16_t> pauseRun(bool enable, const std::vector<PadFrame>& pads = pausePads()) {
  LoopRun r;
  {
    Asm& s = r.atLabel(kRngStir, "stir");
    s.ldaAbs(kTick).op16(0xcd, kStirTick).branch(0xf0, "stir_same").staAbs(kStirTick);  // CMP, BEQ
    tag(s, 0xfe66), gm_toLogAbs(s, kTick), gm_toLogAbs(s, kFrames), gm_toLogAbs(s, kFrozen);
    s.label("stir_same").op(0x6b);
  }
  const uint32_t body = r.s.pc;
  tag(r.s, 0x0b0d), gm_toLogAbs(r.s, kTick), gm_toLogAbs(r.s, kFrames);
  r.s.lda(10).jsl(kSleep);
  tag(r.s, 0x0b0e), gm_toLogAbs(r.s, kTick), gm_toLogAbs(r.s, kFrames);
  r.s.label("p_sleep").lda(0x7fff).jsl(kSleep).branch(0x80, "p_sleep");
  r.handler(7, true);
  for (size_t f = 0; f < pads.size(); f++)
    r.romWords(kScript + 8 * (uint32_t)f, {pads[f].p1, pads[f].p2, pads[f].tick ? (uint16_t)1 : (uint16_t)0});
  Asm& h = r.patch(gm::kNmi);
  h.sep(0x20).op24(0xaf, 0x004211).rep(0x20);  // acknowledge
  h.op24(0xaf, 0x7e0000 | kFrames).op(0x1a).staLong(0x7e0000 | kFrames);
  h.op(0x0a).op(0x0a).op(0x0a).op(0xaa).op24(0xaf, 0x7e0000 | kTick).op(0x18);  // ASL x3, TAX, CLC
  h.op24(0x7f, kScript + 4).staLong(0x7e0000 | kTick);                             // ADC long,X
  h.op24(0xaf, 0x7e0000 | kFrames).op16(0xc9, 30).branch(0xd0, "irq_run").op(gm::STP);
  h.label("irq_run").op16(0xc9, 5).branch(0xd0, "irq_pads");
  h.lda(0).staLong(0x7e0000 | kPauseEnable).lda(3).staLong(0x7e0000 | kGameState);
  h.op24(0xaf, 0x7e0000 | kCursor).op(0x3a).op(0x3a).staLong(0x7e0000 | kCursor).op(0xaa);
  h.lda(7).op24(0x9f, 0x7e0000);  // STA $7E0000,X
  h.lda(0x1f05).jsl("log").op24(0xaf, 0x7e0000 | kFrozen).jsl("log");
  h.label("irq_pads").op24(0xaf, 0x7e0000 | kFrames).op(0x0a).op(0x0a).op(0x0a).op(0xaa);  // ASL x3, TAX
  h.op24(0xbf, kScript).staLong(0x7e0000 | kButtons).op24(0xbf, kScript + 2).staLong(0x7e0000 | (kButtons + 2));
  h.op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB PLD PLY PLX PLA RTI
  Asm& a = r.a;
  gm_poolStart(a);
  gm_set(a, kTick, 0x0100), gm_set(a, kQueue, kQueueWords), gm_set(a, kQueueWords, 0xfffe);
  gm_set(a, kGameState, 2), gm_set(a, kPauseEnable, enable ? 1 : 0), gm_set(a, kButtons, 0), gm_set(a, kButtons + 2, 0);
  gm_set(a, kCursor, kEmpty);
  a.ldy(0x0001).lda((uint16_t)body).ldx(0x0088).jsl(kSpawn);
  a.lda(0x00df).staLong(0x004209);
  a.sep(0x20).op8(0xa9, 0x21).staLong(0x004200).rep(0x20).op(0x58);  // the interrupt on, CLI
  a.jml(kMainLoop);
  MachinePair& m = r.build();
  EXPECT_TRUE(m.run(6000000));
  m.expectTranslated({{0x88a863, 0x88a917}});
  return r.log();
}

}  // namespace

// The pause: Start held at a pass in state 2 with the enable set stops the passes (no
// stirring, no process, no event) through the release, the press on the other pad and its
// release, although the state and the enable change meanwhile; match_frozen is 1 during it;
// afterwards the tick counter is back where it was, so the sleeping process wakes as many
// ticks after the pause as it had left; the event pushed during the pause is taken in the
// pass that ends it. Without the enable the same pads pause nothing. While Start is held it
// is tested once per tick, so a release and press between two ticks do not end the pause.
TEST(MainLoop, PauseFreezesTheTicksUntilStart) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Ev {
    uint16_t tag, tick, frame;
  };
  // The log as (tag, word, word) triples, and the pause's extra 1F05/frozen pair.
  auto parse = [](const std::vector<uint16_t>& log, uint16_t* frozenAt5) {
    std::vector<Ev> v;
    for (size_t k = 0; k < log.size();) {
      if (log[k] == 0x1f05 && k + 1 < log.size()) {
        *frozenAt5 = log[k + 1], k += 2;
      } else if (log[k] == 0xe007 && k + 1 < log.size()) {
        v.push_back({log[k], 0, log[k + 1]}), k += 2;
      } else if (log[k] == 0xfe66 && k + 3 < log.size()) {
        v.push_back({log[k], log[k + 1], log[k + 2]});
        EXPECT_EQ(log[k + 3], 0) << "match_frozen in a pass";
        k += 4;
      } else if (k + 2 < log.size()) {
        v.push_back({log[k], log[k + 1], log[k + 2]}), k += 3;
      } else {
        ADD_FAILURE() << "log ends at " << k;
        break;
      }
    }
    return v;
  };
  uint16_t frozenRef = 0xffff, frozenPause = 0xffff;
  std::vector<Ev> ref = parse(pauseRun(false), &frozenRef), pause = parse(pauseRun(true), &frozenPause);
  EXPECT_EQ(frozenRef, 0);
  EXPECT_EQ(frozenPause, 1);
  const uint16_t pauseTicks = 7;  // frames 2 to 9: Start held, released on both, pressed, released
  auto find = [](const std::vector<Ev>& v, uint16_t t) {
    for (const Ev& e : v)
      if (e.tag == t) return e;
    return Ev{0, 0, 0};
  };
  // Without the pause: every pass's tick is 0x100 + the frame; the event at frame 5.
  for (const Ev& e : ref)
    if (e.tag == 0xfe66) {
      EXPECT_EQ(e.tick, 0x0100 + e.frame);
    }
  EXPECT_EQ(find(ref, 0xe007).frame, 5);
  Ev p1 = find(ref, 0x0b0d), p2 = find(ref, 0x0b0e);
  EXPECT_EQ(p1.tick, 0x0100);
  EXPECT_EQ(p1.frame, 0);
  ASSERT_NE(p2.tag, 0);
  EXPECT_EQ(p2.tick, 0x0100 + p2.frame);
  // With it: no pass in frames 3-8, the ticks of the pause not counted, the event in the
  // pass that ends it, the process waking the same number of ticks later.
  for (const Ev& e : pause) {
    if (e.tag != 0xfe66) continue;
    EXPECT_TRUE(e.frame <= 2 || e.frame >= 9) << e.frame;
    EXPECT_EQ(e.tick, e.frame <= 2 ? 0x0100 + e.frame : 0x0100 + e.frame - pauseTicks) << e.frame;
  }
  EXPECT_EQ(find(pause, 0xe007).frame, 9);
  Ev q1 = find(pause, 0x0b0d), q2 = find(pause, 0x0b0e);
  EXPECT_EQ(q1.tick, 0x0100);
  EXPECT_EQ(q1.frame, 0);
  EXPECT_EQ(q2.tick, p2.tick);
  EXPECT_EQ(q2.frame, p2.frame + pauseTicks);
  // Start let go and pressed again between two ticks while it is held is not seen: the pause
  // lasts to the next full release, press and release. The release is waited out on either
  // pad, and either pad's Start begins the pause.
  const struct {
    const char* what;
    std::vector<int> p1, p2;  // the frames Start is held on each pad
    int noTick;               // a frame without a tick, or -1
  } runs[] = {
      {"released and pressed between two ticks", {2, 3, 4, 5, 7, 8}, {12, 13}, 6},
      {"the press that ends it on pad 1, held over three frames", {2, 3, 12, 13, 14}, {}, -1},
      {"begun by Start on pad 2 alone, ended on pad 1", {7, 8}, {2, 3}, -1},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<PadFrame> pads(32, PadFrame{0, 0});
    for (int f : run.p1) pads[f].p1 = 0x1000;
    for (int f : run.p2) pads[f].p2 = 0x1000;
    if (run.noTick >= 0) pads[run.noTick].tick = false;
    uint16_t frozenGap = 0xffff;
    std::vector<Ev> gap = parse(pauseRun(true, pads), &frozenGap);
    const int end = pauseEnd(pads, 2);
    EXPECT_EQ(frozenGap, 1);
    EXPECT_EQ(find(gap, 0xe007).frame, end);
    for (const Ev& e : gap)
      if (e.tag == 0xfe66) {
        EXPECT_TRUE(e.frame <= 2 || e.frame >= end) << e.frame;
      }
  }
}

// ---- the animation command streams ----

namespace {

constexpr uint16_t kObj = 10, kPieceList = 0x6000, kFirstEntry = 0x0030, kTiles = 0x0400, kListBase = 0x7000;
// The stream, the set's two tables (its bank bytes, its frame addresses) in the data area.
constexpr uint32_t kStream = gm::kData, kBankBytes = gm::kData + 0x80, kFrameAdrs = gm::kData + 0x100;

struct StreamCase {
  const char* what;
  std::vector<uint16_t> stream, jumped;  // the stream at kStream, and words at kStream + $20
  uint16_t facing, moved;
};

}  // namespace

// Streams run in one call: frame words make pieces (the record from the set's tables by
// frame number - 1 in 9 bits, the piece-list entry relative to the back half, the box edges
// copied to the piece entry, the sprite list after the last, the frame expander given the
// flip bits), nop, jump (the bank kept, its operand not run), mirror (bit 14 toggled for the
// pieces after it, twice cancels), skip (2n, plus the carry of a bit 15); the end word
// publishes, with the interrupt masked until all is stored: no second block, the drawing
// routine from the kind, the pending position, and the bytes of tiles expanded, 0 for an
// empty stream. Each kind of command is followed by a piece at least once (the jumped-to
// words start with one), so its way back must fetch the object again: the index it jumped
// through is none of the object's; so must the way from a piece to the next, as the frame
// expander leaves X on its list.
TEST(AnimStream, PiecesAndCommands) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  const StreamCase cases[] = {
      {"empty", {0}, {}, 0x8123, 1},
      {"pieces and commands",
       {0x0401, 0xfffd, 0x0a42, 0xfffc, 3, 0xffe9, 0xfffe, (uint16_t)(kStream + 0x20), 0x1234},
       {0x0200, 0xfffd, 0xfffd, 0xffff, 0x0033, 0},
       0x8123, 1},
      {"a skip with bit 15", {0xfffc, 0x8001, 0x0003, 0}, {}, 0x4000, 0},
      {"pieces in a row", {0x0401, 0x0a42, 0x0003, 0}, {}, 0x0000, 1},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    SysRun r;
    r.imms(0x88a75b, 0x88a851, {0xc000, 0x14f4, 0xffea, 0x01ff, 0xffff, 0x4000});
    r.romWords(0x88a851, {0xa82f, 0xa832, 0xa839, 0xa843, 0xa82f, 0xa82f, 0xa82f, 0xa82f, 0xa82f});
    r.romWord(0x86eb74 + kObj, kPieceList), r.romWord(0x86eb8c + kObj, kFirstEntry);
    r.romWord(0x86e322 + kObj, kTiles), r.romWord(0x86e30a + kObj, kListBase);
    r.romWords(kStream, c.stream);
    r.romWords(kStream + 0x20, c.jumped);
    for (uint16_t n = 0; n < 0x200; n++) r.romWord(kFrameAdrs + 2 * n, (uint16_t)(0xa000 + n));
    for (uint16_t k = 0; k < 10; k++) r.rom(kBankBytes + k, {(uint8_t)(0x90 + k)});
    // anim_gfx_setup (JSR): the box edges from the frame word, the set's two table pointers.
    Asm& g = r.patch(0x88a471);
    g.op16(0xbd, 0x52f8).op16(0x9d, 0x4c98).op(0x1a).op16(0x9d, 0x4fb0).op(0x1a).op16(0x9d, 0x4668);
    g.op(0x1a).op16(0x9d, 0x4980);
    g.lda((uint16_t)kFrameAdrs).staDp(0x4e).lda(0x0088).staDp(0x50).lda((uint16_t)kBankBytes).staDp(0x6a).lda(0x0088).staDp(0x6c);
    g.op(0x60);
    {
      Asm& s = r.atLabel(0x83821d, "unpack_checked");
      tag(s, 0x821d), s.op(0x98), gm_toLog(s);
      for (uint8_t d : {0x4a, 0x4c, 0x46, 0x0e, 0x12, 0x16, 0x30}) s.ldaDp(d), gm_toLog(s);
      s.ldaDp(0x0e).op(0x18).op16(0x69, 0x20).staDp(0x0e).op8(0xe6, 0x12).op8(0xe6, 0x12);  // dp $0E += $20, INC $12 x2
      s.op(0xc8).op(0xc8).op(0xc8).op(0xc8).op(0xc8).op(0xc8).op(0xc8).op(0xc8);            // INY x8
      s.op(0xbb);                                                                            // TYX: X on the list
      s.op16(0xee, kWork).op(0x6b);                                                          // INC the work, RTL
    }
    Asm& a = r.a;
    a.lda(0x1800).op(0x5b);
    gm_set(a, 0x1894, kObj);
    const std::pair<uint16_t, uint16_t> words[] = {
        {0x2642, 0x0088}, {0x265a, (uint16_t)kStream}, {0x5480, c.facing}, {0x1ab2, 0}, {0x2b8c, 0x0012},
        {0x2ba4, 0x5555}, {0x4620, c.moved},           {0x45f0, 0x0111},  {0x4608, 0x0222}, {0x3da8, 0x0001},
        {0x3f18, 0x0002}, {0x1a82, 0x3333},            {0x1a9a, 0x4444},  {0x52f8, 0x7777}, {0x53b0, 0x7777},
        {0x1ab4, 0x14f4}};  // the next object's list half
    for (auto [adr, v] : words) gm_set(a, (uint16_t)(adr + kObj), v);
    for (uint16_t k = 0; k < 16; k += 2) gm_set(a, (uint16_t)(kPieceList + k), 0xeeee);
    gm_set(a, kWork, 0);
    for (uint16_t d : {0x1812, 0x1830, 0x180e, 0x1816, 0x182c, 0x1846}) gm_set(a, d, 0x5a5a);  // set afresh by the run
    // A timer interrupt due from before the run, masked: it falls where the end unmasks it,
    // and must find the object published whole. The handler logs the end's words, turns the
    // timer interrupt off and acknowledges it.
    Asm& h = r.patch(gm::kNmi);
    tag(h, 'Q');
    for (uint16_t w : {0x1a82, 0x2ba4, 0x4620, 0x3da8, 0x3f18, 0x1a9a}) gm_toLogLong(h, (uint16_t)(w + kObj));
    h.sep(0x20).op8(0xa9, 0x00).staLong(0x004200).op24(0xaf, 0x004211).rep(0x20);
    h.op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB PLD PLY PLX PLA RTI
    a.op(0x78);                                               // SEI
    a.lda(50).staLong(0x004209).sep(0x20).op8(0xa9, 0x20).staLong(0x004200).rep(0x20);
    a.ldx(0x6000).label("irq_wait").op(0xca).branch(0xd0, "irq_wait");  // about two frames: DEX, BNE
    a.jsl(0x88a77c);
    a.op(0x08).op(0x68).op16(0x29, 0x0004), gm_toLog(a);  // the interrupt mask after the run
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    // The model: the stream's words in order, with the jump followed.
    std::vector<uint16_t> want, pieces;
    std::vector<uint16_t> listAt;
    uint16_t flip = c.facing & 0xc000, list = kPieceList, tiles = kTiles;
    const std::vector<uint16_t>* s = &c.stream;
    for (size_t k = 0; k < s->size();) {
      uint16_t w = (*s)[k++];
      if (w == 0) break;
      if (w >= 0xffea) {
        if (w == 0xfffe) s = &c.jumped, k = 0;  // the jump's target is kStream + $20
        if (w == 0xfffd) flip ^= 0x4000;
        if (w == 0xfffc) {
          uint16_t n = (*s)[k++];
          list = (uint16_t)(list + 2 * n + (n >> 15));
        }
        continue;
      }
      uint16_t n = (uint16_t)((w - 1) & 0x1ff), i = (uint16_t)pieces.size();
      uint16_t y = (uint16_t)(0x14f4 + kListBase + 8 * i);
      uint16_t bank = (uint16_t)((0x90 + (n >> 6)) | (0x91 + (n >> 6)) << 8);
      want.insert(want.end(), {0x821d, y, (uint16_t)(0xa000 + n), bank, flip, tiles, (uint16_t)(2 * i),
                               (uint16_t)(list + 2), (uint16_t)(2 * i + 2)});
      listAt.push_back(list);
      pieces.push_back(w);
      list = (uint16_t)(list + 2), tiles = (uint16_t)(tiles + 0x20);
    }
    // The interrupt: no second block, the drawing routine, the position committed, then ready.
    want.insert(want.end(), {'Q', 0, 0x0012, 0, (uint16_t)(c.moved ? 0x0111 : 0x0001),
                             (uint16_t)(c.moved ? 0x0222 : 0x0002), (uint16_t)(0x20 * pieces.size())});
    want.push_back(0);  // interrupts enabled again
    EXPECT_EQ(r.log(), want);
    auto wd = [&](uint16_t adr) { return m.word(0x7e0000 + adr); };
    for (size_t i = 0; i < pieces.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(wd(listAt[i]), (uint16_t)(kListBase + 8 * i));
      uint16_t e = (uint16_t)(kFirstEntry + 2 * i);
      EXPECT_EQ(wd((uint16_t)(0x4c98 + e)), pieces[i]);
      EXPECT_EQ(wd((uint16_t)(0x4fb0 + e)), (uint16_t)(pieces[i] + 1));
      EXPECT_EQ(wd((uint16_t)(0x4668 + e)), (uint16_t)(pieces[i] + 2));
      EXPECT_EQ(wd((uint16_t)(0x4980 + e)), (uint16_t)(pieces[i] + 3));
    }
    for (uint16_t k = 0; k < 16; k += 2) {
      bool written = false;
      for (uint16_t at : listAt) written |= at + 1 >= kPieceList + k && at <= kPieceList + k + 1;  // overlapping
      if (!written) {
        EXPECT_EQ(wd((uint16_t)(kPieceList + k)), 0xeeee) << k;
      }
    }
    uint16_t last = pieces.empty() ? 0x7777 : pieces.back();
    EXPECT_EQ(wd(0x52f8 + kObj), last);
    EXPECT_EQ(wd(0x53b0 + kObj), last);
    EXPECT_EQ(wd(0x1a82 + kObj), 0);
    EXPECT_EQ(wd(0x2ba4 + kObj), 0x0012);
    EXPECT_EQ(wd(0x1a9a + kObj), (uint16_t)(0x20 * pieces.size()));
    EXPECT_EQ(wd(0x4620 + kObj), 0);
    EXPECT_EQ(wd(0x3da8 + kObj), c.moved ? 0x0111 : 0x0001);
    EXPECT_EQ(wd(0x3f18 + kObj), c.moved ? 0x0222 : 0x0002);
    EXPECT_EQ(wd(0x265a + kObj), (uint16_t)kStream);  // the stream pointer is not stored back
    EXPECT_EQ(wd(kWork), pieces.size());
    m.expectTranslated({{0x88a75b, 0x88a84e}});
  }
}
