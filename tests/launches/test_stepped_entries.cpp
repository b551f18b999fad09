// Script entries 2 and 4 of bank $84 with their stepped hit checks, in a kernel process:
// the reset, the first run, the sound and the linked object's move, then one step per box
// pair (the command run for the object in dp $32, dp $2A and the box words put back, the
// hit test unless a process exists for the second object or its type is exempt, a sleep
// and the return through far_vector), the spawn of a task process with its id (and, for
// entry 4, the spawner's block in its dp $98), and the tail. A hit spawns the task at once
// and goes to the tail of entry 2.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kEntry2 = 0x84cb3a, kEntry4 = 0x84cd5e;
constexpr uint16_t kStepped = 0x000c;  // dp $32 after the first run
constexpr uint16_t kLinked = 0x0010, kExempt = 0x0077, kBlock = 0x0600, kScript = 0x2000;
constexpr uint16_t kStepSleep = 2, kTailSleep = 3, kOwnSleep = 4;

struct Case {
  const char* what;
  uint32_t entry;
  int hitAt;     // the hit test that hits (0: none)
  int existsAt;  // the step whose process test finds one (0: none)
  bool exempt;   // the second object's type is the exempt one
  uint16_t side; // dp $2A
};

}  // namespace

TEST(SteppedEntries, StepsTestSleepAndReturnUntilAHitSpawnsTheTask) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"2: no hit", kEntry2, 0, 0, false, kObj},
      {"2: a hit in the first step", kEntry2, 1, 0, false, kObj},
      {"2: a hit in the third step, a process in the second", kEntry2, 2, 2, false, 0},
      {"2: exempt type: no test", kEntry2, 1, 0, true, kObj},
      {"4: no hit, first side", kEntry4, 0, 0, false, 0},
      {"4: a hit in the fourth step", kEntry4, 4, 0, false, kObj},
      {"4: a hit in the second step, a process in the first", kEntry4, 1, 1, false, kObj},
      {"4: exempt type", kEntry4, 2, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool four = c.entry == kEntry4;
    int steps = four ? 4 : 3;
    LaunchRun r({{0x84cb3a, 0x84cc24}, {0x84cd5e, 0x84ce5a}});
    // The task's block words the entries set; a hit leaves the id, entry 2 dp $98 as they are.
    r.claim(0x7e0000 | (kBlock + 0x02), 2, "proc_dp_id of the task's block", gm::Use::kGame);
    r.claim(0x7e0000 | (kBlock + 0x98), 2, "dp $98 of the task's block (the spawner's block)", gm::Use::kGame);
    // Entry 2 and its tail, or entry 4; then the step's words.
    const std::vector<uint16_t> box = {0x0b01, 0x0c01, 0x0b02, 0x0c02, 0x0b03, 0x0c03, 0x0b04, 0x0c04};
    std::vector<uint16_t> e2 = {0x0e51, 0x0e52, 0x0e53, 0x0e54, 0x0e55};
    e2.insert(e2.end(), box.begin(), box.begin() + 6);
    e2.insert(e2.end(), {0x0e56, 0x0030, 0x0e57, 0x0088, 0x0a01, 0x0b02, kTailSleep, 0x0e58, 0x0e59, 0x0e5a});
    r.imms(0x84cb3a, 0x84cbc2, e2);
    r.imms(0x84cbc2, 0x84cc25, {kExempt, 0x0e5b, kStepSleep, 0x0e5c, 0x0088});
    std::vector<uint16_t> e4 = {0x0e51, 0x0e52, 0x0e53, 0x0e54, 0x0e55};
    e4.insert(e4.end(), box.begin(), box.end());
    e4.insert(e4.end(), {0x0e56, 0x0030, 0x0e57, 0x0088, 0x0a01, 0x0b02, kOwnSleep, 0x0e4a, 0x0e4b, 0x0e4c});
    r.imms(0x84cd5e, 0x84cdf4, e4);
    r.imms(0x84cdf4, 0x84ce5b, {kExempt, 0x0e5b, kStepSleep, 0x0e5c, 0x0088});
    r.rtl(0x80c9d4, 'R', {kA, 0x32});                       // obj_reset_grounded_flip
    LaunchRun::logItems(r.at(0x888a33), 'r', {kA, kTicks});  // script_run_select: the stepped object
    r.s.lda(kStepped).staDp(0x32).jml(b80::kFarReturn);
    r.rtl(0x84fe2a, 'Q', {kA});
    r.rtl(0x85c223, 'V', {kA, kX, kY});
    LaunchRun::logItems(r.at(0x8887dd), 'X', {0x2a, 0x0e, 0x12});  // script_step: changes the words
    r.s.op8(0x64, 0x2a).op8(0x64, 0x0e).op8(0x64, 0x12).op(0x6b);    // STZ
    r.carryOn(0x80f359, 'x', 1);
    r.count(1, (uint16_t)c.existsAt);
    r.carryOn(0x84e581, 'B', 0, {kA, 0x0e, 0x12, 0x2a, kTicks});
    r.count(0, (uint16_t)c.hitAt);
    r.rtl(0x888729, 'K', {kA});
    LaunchRun::logItems(r.at(0x80f482), 'N', {kA, kX, 0x32});  // proc_spawn_object_task
    r.s.ldx(kBlock).op(0x6b);
    LaunchRun::logItems(r.at(0x85c80f), 'p', {kA, kX});        // obj_pick_by_side
    r.s.op(0x48).ldaDp(0x2a).branch(0xf0, "first").op(0x68).op(0x8a).op(0x6b);  // PHA .. PLA, TXA
    r.s.label("first").op(0x68).op(0x6b);
    r.rtl(0x88875d, 'n', {kA, kX});
    r.farEnd(0x888ab0, 'U', {kA, 0x2e, kTicks});
    r.set(0x52c8 + kOther, c.exempt ? kExempt : 0x0001);
    r.set(kBlock + 0x02, 0x0202), r.set(kBlock + 0x98, 0x9898);
    Asm& p = r.s;
    p.label("P");
    p.lda(c.side).staDp(0x2a).lda(kOther).staDp(0x62).lda(kLinked).staDp(0x6c);
    p.lda(0x3232).staDp(0x32).lda(kScript).staDp(0x2e).lda(0x5500).staDp(0x38);
    p.far(c.entry);
    LaunchRun::logItems(p, 'E', {0x2a, 0x32});
    gm_done(p);
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    ASSERT_GE(log.size(), 10u);

    // The model.
    uint16_t t = log[5];  // the tick of the first run
    std::vector<uint16_t> want = {'R', 0x0e51, 0, 'r', 0x0e52, t, 'Q', 0x0e53, 'V', kLinked, 0x0e54, 0x0e55};
    auto add = [&](std::initializer_list<uint16_t> v) { want.insert(want.end(), v); };
    bool hit = false;
    int tests = 0;
    for (int k = 1; k <= steps && !hit; k++) {
      uint16_t bx = box[2 * (k - 1)], by = box[2 * (k - 1) + 1];
      add({'X', kStepped, bx, by, 'x'});
      if (k != c.existsAt && !c.exempt) {
        add({'B', 0x0e5b, bx, by, c.side, t});
        if (++tests == c.hitAt) hit = true;
      }
      if (!hit) t += kStepSleep;
    }
    bool tail = true;
    if (hit) {
      add({'N', 0x0e5c, 0x0088, kStepped});
    } else {
      add({'K', 0x0e56, 'N', 0x0e57, 0x0088, kStepped, 'p', 0x0a01, 0x0b02});
      if (four) {
        t += kOwnSleep;
        add({'n', 0x0e4a, 0x0e4b, 'U', 0x0e4c, kScript + 0x30, t});
        tail = false;
      }
    }
    if (tail) {
      t += kTailSleep;
      add({'n', 0x0e58, 0x0e59, 'U', 0x0e5a, (uint16_t)(hit ? kScript : kScript + 0x30), t});
    }
    add({'E', c.side, kStepped});
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x02)), hit ? 0x0202 : (c.side ? 0x0b02 : 0x0a01));
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x98)), four ? 0x0100 : 0x9898);
    if (c.hitAt != 1 || c.existsAt || c.exempt) {
      EXPECT_EQ(m.byte(0x7e1a03), 0x55);  // dp $39
    }
  }
}
