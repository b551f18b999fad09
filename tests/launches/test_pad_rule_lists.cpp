// The pad rule-list walk of bank $82 in a kernel process: before every record the side
// process test, then the record's sequence test (when its flag word asks for one) and its
// test routine (through far_vector) and, for the first record that passes both, its action
// from the action table, whose carry is the walk's; a zero key word ends the list.
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kRun = 0x82d764, kActionTable = 0x82d387, kTrampolines = 0x82d5d8;
constexpr uint32_t kList = 0x84d200;  // a gap of the page
constexpr uint16_t kListBank = 0x1284, kTestBank = 0x3388, kSize = 14, kFlagMask = 0x0040;
constexpr uint16_t kTestOff = 2, kFlagOff = 4, kSeqOff = 6, kIdxOff = 8, kArgOff = 10;
constexpr uint16_t kMatchX = 0x5e5e, kVector = 0x1a00;

struct Rule {
  uint16_t key, flag;
  int test;  // 0: none, 1 or 2: the first or the second test routine
  uint16_t action, arg;
};

struct Case {
  const char* what;
  std::vector<Rule> records;  // the zero key word follows
  uint16_t running, match, test, action;  // carry of each call in turn, bit 0 first
};

bool next(uint16_t& bits) {
  bool c = bits & 1;
  bits >>= 1;
  return c;
}

}  // namespace

TEST(PadRuleLists, TheFirstRecordThatPassesItsTestsRunsItsAction) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"an empty list: one side test, carry clear", {}, 0, 0, 0, 0},
      {"the side process running: carry set, no record read", {{0x0102, 0x0040, 1, 1, 0xaaaa}}, 1, 0, 0, 0},
      {"no sequence and no test asked: the action at once",
       {{0x0102, 0xffbf, 0, 2, 0x1234}, {0x0104, 0, 0, 0, 0x2222}}, 0, 0, 0, 1},
      {"a failed sequence, then a failed test routine, then both passed",
       {{0x0102, 0x0040, 1, 0, 0x1111}, {0x8004, 0x0000, 2, 1, 0x2222}, {0x0106, 0x00c0, 1, 2, 0x3333}},
       0, 0b10, 0b10, 0},
      {"an action leaving carry clear ends the walk", {{0x0102, 0x0040, 2, 1, 0x4444}, {0x0104, 0, 0, 0, 0}},
       0, 0b1, 0b1, 0},
      {"the side process found running before the third record",
       {{0x0102, 0x0040, 0, 0, 0}, {0x0104, 0, 1, 0, 0}, {0x0106, 0, 0, 1, 0}}, 0b100, 0, 0, 0},
      {"every record failing: the list's end, carry clear",
       {{0x0102, 0x0040, 1, 0, 0}, {0xfffe, 0x0000, 2, 0, 0}}, 0, 0, 0, 0},
      {"the sequence passed and no test routine", {{0x8008, 0x0040, 0, 2, 0x5555}}, 0, 0b1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchRun r({{0x82d75e, 0x82d7b1}});
    r.imms(0x82d75e, 0x82d7b2, {kSize, kListBank, kFlagOff, kFlagMask, kSeqOff, kTestOff, kTestBank, kIdxOff, kArgOff});
    r.carryBits(0x81a585, 'R', 0);  // proc_side_running
    LaunchRun::logItems(r.at(0x82cff6), 'Q', {kA, kX});  // pad_sequence_match
    r.s.ldx(kMatchX).op16(0x4e, kBits + 2).op(0x6b);     // LDX #, LSR abs, RTL
    uint16_t tests[3] = {0, 0, 0};
    for (int k = 1; k <= 2; k++) {
      tests[k] = (uint16_t)r.s.pc;
      LaunchRun::logItems(r.s, (uint16_t)('T' + k), {kA, kX, kY});
      r.s.op16(0x4e, kBits + 4).op(0x6b);
    }
    Asm& tramp = r.patch(kTrampolines);
    for (int k = 0; k < 3; k++) {
      r.romWord(kActionTable + 2 * k, (uint16_t)tramp.pc);
      tramp.jml(r.s.pc);
      LaunchRun::logItems(r.s, (uint16_t)('a' + k), {kA, kX, kY, 0x42, 0x44});
      r.s.op16(0x4e, kBits + 6).op(0x6b);
    }
    uint32_t at = kList;
    for (const Rule& q : c.records) {
      r.romWords(at, {q.key, tests[q.test], q.flag, 0xdead, q.action, q.arg, 0xbeef});
      at += kSize;
    }
    r.romWord(at, 0x0000);
    r.bits(0, c.running), r.bits(1, c.match), r.bits(2, c.test), r.bits(3, c.action);
    r.set(kVector, 0x9999), r.set(kVector + 2, 0x9999);
    Asm& p = r.s;
    p.label("P");
    p.lda(0x0004).staDp(0x2a);
    p.lda((uint16_t)kList).ldx(0x7777).ldy(0x6666).jsl(kRun);
    gm_logCarry(p);
    LaunchRun::logItems(p, 'V', {word(kVector), word(kVector + 2)});
    gm_done(p);
    MachinePair& m = r.go();

    // The model.
    std::vector<uint16_t> want;
    uint16_t running = c.running, match = c.match, test = c.test, action = c.action;
    uint16_t vector = 0x9999, vbank = 0x9999, ptr = (uint16_t)kList;
    bool carry = false;
    for (size_t k = 0;; k++, ptr = (uint16_t)(ptr + kSize)) {
      want.push_back('R');
      if (next(running)) {
        carry = true;
        break;
      }
      if (k == c.records.size()) break;
      const Rule& q = c.records[k];
      uint16_t x = q.key;
      if (q.flag & kFlagMask) {
        want.insert(want.end(), {'Q', (uint16_t)(ptr + kSeqOff), q.key});
        x = kMatchX;
        if (!next(match)) continue;
      }
      if (q.test) {
        vector = tests[q.test], vbank = kTestBank;
        want.insert(want.end(), {(uint16_t)('T' + q.test), kTestBank, x, kTestOff});
        if (!next(test)) continue;
      }
      want.insert(want.end(), {(uint16_t)('a' + q.action), q.arg, (uint16_t)(2 * q.action), kArgOff, ptr, kListBank});
      carry = next(action);
      break;
    }
    want.insert(want.end(), {carry, 'V', vector, vbank});
    EXPECT_EQ(m.log(), want);
  }
}
