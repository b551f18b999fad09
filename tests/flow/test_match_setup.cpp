// The match set-up sequence: its resets, palette slot and colour-maths bytes, the record
// words by pick mode, the per-player one-time processes, the selection wait over the two
// watched ids with its time-out and restarts, the wait until a process id is gone and the
// record words by the fighter words' signs. Translated against interpreted on the whole
// machine, checked against a model of the steps; the watched-id searches answer from a
// table, the last wait watches a real process.
#include <gtest/gtest.h>

#include "setup_run.h"

using namespace flow;

namespace {

// proc_find_fixed's answers, in order, and the index of the next (the tests' buffers).
constexpr uint16_t kAnswers = 0x6800, kAnswerAt = 0x68e0;
// The last wait's id and mask find the watched process by the low byte of its id alone.
constexpr uint16_t kGoneId = 0x0033, kGoneProcess = 0xff33, kSlot = 0x0004, kSpawnTag = 0x5050;

// The sequence's operands in the order of its immediates.
struct Ops {
  uint16_t fighter = 0x0005, vblank = 0x0006, scene = 0x0007, spawnId = 0x0040;
  uint16_t sleep0 = 2;
  uint8_t sub = 0x11, cgwsel = 0x22, cgadsub = 0x33, coldata = 0x44;
  uint16_t owner = 0x0055, request = 0x0066, ownerB = 0x0077;
  uint16_t rec1 = 0x0011, recList = 0x0012, state1 = 0x0021, sound = 0x0042;
  uint16_t count = 4, sleep1 = 1, w1 = 0x0031, w2 = 0x0032, r1 = 0x0034, r2 = 0x0035, count2 = 2, sleep2 = 2;
  uint16_t state2 = 0x0022, sleep3 = 1, goneMask = 0x00ff;
  uint16_t p1Pos = 0x0101, p1Neg = 0x0102, p2Pos = 0x0201, p2Neg = 0x0202;
  uint16_t groupA = 0x0071, groupB = 0x0072;
  // setup_player_procs_start: per side the compared value, its replacement, the value
  // that starts the process, its start, bank and id.
  uint16_t cmp1 = 0x0013, rep1 = 0x0014, start1Val = 0x0014, start1 = 0x1234, bank1 = 0x0088, id1 = 0x0051;
  uint16_t cmp2 = 0x0015, rep2 = 0x0016, start2Val = 0x0011, start2 = 0x5678, bank2 = 0x0089, id2 = 0x0052;
  std::vector<uint16_t> imms(uint16_t spawned) const {
    return {fighter, vblank, scene,   spawnId,  spawned, 0x0088,  sleep0, sub,    cgwsel, cgadsub, coldata,
            owner,   kSlot,  request, ownerB,   rec1,    recList, state1, sound,  count,  sleep1,  w1,
            w2,      r1,     r2,      count2,   sleep2,  state2,  sleep3, kGoneId, goneMask, p1Pos, p1Neg,
            p2Pos,   p2Neg,  groupA,  groupB};
  }
  std::vector<uint16_t> procImms() const {
    return {cmp1, rep1, start1Val, start1, bank1, id1, cmp2, rep2, start2Val, start2, bank2, id2};
  }
};
constexpr uint16_t kRestartStart = 0x2468, kRestartBank = 0x0089;  // proc_restart_found's

struct Case {
  const char* what;
  uint16_t pick, rec1, rec2;          // $F5A6 and the record words before the set-up
  Ops o;
  std::vector<uint16_t> answers;      // proc_find_fixed, in call order (0: none)
  uint16_t p2Fighter;                 // what the gone-watched process writes into $3894
  uint16_t goneAfter;                 // ticks after the start until that process ends
};

struct Outcome {
  std::vector<uint16_t> log;
  uint16_t ticks, d36, rec1, rec2;
};

// The sequence as it must run: the log of its calls and what it leaves.
Outcome model(const Case& c) {
  const Ops& o = c.o;
  Outcome r{};
  auto& log = r.log;
  log = {0xee80, 0xc6b3, 0xfebd};
  for (int k = 0; k < 8; k++) log.push_back(0xc6bd);  // flow_clear_ram_blocks: eight fills
  log.insert(log.end(), {0xa390, kSpawnTag, o.spawnId, 0xfcd7, 0xfdf5, 0xfeab, 0xcd14, o.request, 0xca81});
  uint16_t state = o.state1, rec1 = c.rec1, rec2 = c.rec2;
  if (c.pick == 1) rec1 = rec2 = o.rec1;
  else if (c.pick) rec1 = rec2 = o.recList;
  log.insert(log.end(), {0xfe2a, o.sound});
  if (rec1 == o.cmp1) rec1 = o.rep1;
  if (rec1 == o.start1Val) log.insert(log.end(), {0xc70b, o.id1, o.start1, o.bank1});
  if (rec2 == o.cmp2) rec2 = o.rep2;
  if (rec2 == o.start2Val) log.insert(log.end(), {0xc70b, o.id2, o.start2, o.bank2});
  size_t next = 0;
  auto find = [&](uint16_t id) {
    uint16_t a = next < c.answers.size() ? c.answers[next] : 0;
    next++;
    log.insert(log.end(), {0xc721, id, state, rec1, rec2});
    return a != 0;
  };
  uint16_t ticks = o.sleep0, d36 = o.count;
  ticks += o.sleep1;
  for (;;) {
    if (--d36) {
      if (find(o.w1) || find(o.w2)) {
        ticks += o.sleep1;
        continue;
      }
      break;
    }
    for (uint16_t id : {o.r1, o.r2})
      if (find(id)) log.insert(log.end(), {0xc6cc, kRestartStart, kRestartBank});
    if (!c.pick) break;
    d36 = o.count2, ticks += o.sleep2;
  }
  do ticks += o.sleep3;
  while (ticks <= c.goneAfter);
  log.insert(log.end(), {0xca8f, 0xca68, 0xc6e9, o.groupA, 0xc6e9, o.groupB, 0xc6b3});
  r.ticks = ticks, r.d36 = d36;
  r.rec1 = (o.fighter & 0x8000) ? o.p1Neg : o.p1Pos;
  r.rec2 = (c.p2Fighter & 0x8000) ? o.p2Neg : o.p2Pos;
  return r;
}

}  // namespace

TEST(MatchSetup, PickModeRecordsWatchedIdsTimeOutAndTheSignsOfTheFighterWords) {
  const Case cases[] = {
      {"mode 0: the records kept, player 1's replaced and started; the watched ids end", 0, 0x0013, 0x0099, {},
       {1, 0, 1, 0, 0}, 0x0003, 6},
      {"mode 1: a time-out restarts the found id and counts again until both ids are gone", 1, 0x0001, 0x0002,
       [] { Ops o; o.count = 2, o.fighter = 0x8005; return o; }(), {1, 1, 0, 0, 1, 0, 0, 0, 0}, 0x8000, 0},
      {"mode 0: a count of 1 times out at once; both restarted, then the end", 0, 0x0015, 0x0015,
       [] { Ops o; o.count = 1, o.sleep3 = 2; return o; }(), {1, 1}, 0xffff, 9},
      {"a list mode: no watched id at the first pass; both records start their processes", 2, 0, 0,
       [] { Ops o; o.recList = 0x0014, o.start2Val = 0x0014, o.fighter = 0xc000; return o; }(), {}, 0x7fff, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    uint32_t spawned = r.s.pc;  // the process of the set-up's spawn: logs its id
    gm_toLogTag(r.s, kSpawnTag);
    gm_toLogDp(r.s, 0x02, gm::Keep::kA);
    r.s.jml(kExit);
    r.imms(0x869f15, 0x86a090, c.o.imms((uint16_t)spawned));
    r.imms(0x86a093, 0x86a0dc, c.o.procImms());
    r.imms(0x86a7ea, 0x86a7fb, {kRestartStart, kRestartBank});
    for (size_t k = 0; k < c.answers.size(); k++) r.cell((uint16_t)(kAnswers + 2 * k), c.answers[k]);
    r.cell(kAnswerAt, 0);
    r.cell(0xf5a6, c.pick), r.cell(0x36c6, c.rec1), r.cell(0x388a, c.rec2);
    for (uint16_t at : {0x1a22, 0x3678, 0x367a, 0x3bbe, 0x3a64, 0x3a54, 0x3a56, 0xf590, 0xf592, 0xf586, 0xf588,
                        0xf58a})
      r.cell(at, 0x5a5a);
    r.cell(0x1af2 + kSlot, 0x0009);
    for (uint16_t at : {0x36e0, 0x38a4, 0x36de, 0x38a2}) r.cell(at, 0x6666);  // match_reset_player_words clears
    // proc_find_fixed: the id, game_state and the record words; the next answer.
    r.standIn(0x85c721, [&](Asm& a) {
      gm_toLogTag(a, 0xc721);
      a.jsl("log");
      for (uint16_t at : {0x36c0, 0x36c6, 0x388a}) gm_toLogLong(a, at, gm::Keep::kA);
      a.op24(0xaf, 0x7e0000 | kAnswerAt).op(0xaa).op(0x1a).op(0x1a).staLong(0x7e0000 | kAnswerAt);  // TAX, INC x2
      a.op24(0xbf, 0x7e0000 | kAnswers).op(0xaa).op(0x6b);  // LDA long,X; TAX; RTL
    });
    r.standIn(0x85c70b, [&](Asm& a) {  // proc_spawn_if_absent: the id, the start and the bank
      gm_toLogTag(a, 0xc70b);
      a.jsl("log");
      gm_toLogDp(a, 0x26, gm::Keep::kA), gm_toLogDp(a, 0x28, gm::Keep::kA);
      a.op(0x6b);
    });
    for (uint32_t at : {0x85cd14u, 0x84fe2au, 0x85c6e9u})  // palette slot, sound, group: A
      r.standIn(at, [&, at](Asm& a) {
        gm_toLogTag(a, (uint16_t)at);
        a.jsl("log").op(0x6b);
      });
    r.standIn(0x85c6cc, [&](Asm& a) {  // proc_set_start: the start and bank
      gm_toLogTag(a, 0xc6cc);
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA), a.op(0x6b);
    });
    // The process the last wait watches: writes player 2's fighter word, then ends once
    // its tick is past the start + goneAfter.
    uint32_t gone = r.s.pc;
    r.s.lda(1).jsl(kSleep).lda(c.p2Fighter).staLong(0x7e3894);
    r.s.label("goneLoop").lda(1).jsl(kSleep);
    r.s.op24(0xaf, 0x7e0000 | kTick).op16(0xc9, (uint16_t)(0x0101 + c.goneAfter)).branch(0x90, "goneLoop");
    r.s.jml(kExit);
    uint32_t body = r.s.pc;
    r.s.ldy(kGoneProcess).lda((uint16_t)gone).ldx(0x0088).jsl(kSpawn);
    gm_toLogLong(r.s, kTick, gm::Keep::kA);
    setup_far(r, 0x869f15);
    gm_toLogLong(r.s, kTick, gm::Keep::kA);
    gm_toLogDp(r.s, 0x36, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);

    Outcome want = model(c);
    std::vector<uint16_t> log = r.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), 0x0101);
    EXPECT_EQ(log[log.size() - 2] - log.front(), want.ticks);
    EXPECT_EQ(log.back(), want.d36);
    EXPECT_EQ(std::vector<uint16_t>(log.begin() + 1, log.end() - 2), want.log);
    setup_expectBalanced(m);
    const Ops& o = c.o;
    auto word = [&](uint16_t at) { return m.word(0x7e0000 | at); };
    for (uint16_t at : {0x1a22, 0x3678, 0x367a, 0x3bbe, 0x3a64, 0x3a54, 0x3a56, 0x36e0, 0x38a4, 0x36de, 0x38a2})
      EXPECT_EQ(word(at), 0) << at;
    for (uint16_t at : {0x3a50, 0x3a52, 0x36d0}) EXPECT_EQ(word(at), o.fighter) << at;
    EXPECT_EQ(word(0x3894), c.p2Fighter);
    uint16_t cleared1 = c.pick == 1 ? 0 : 0x5a5a, clearedList = c.pick > 1 ? 0 : 0x5a5a;
    for (uint16_t at : {0xf590, 0xf592}) EXPECT_EQ(word(at), cleared1) << at;
    for (uint16_t at : {0xf586, 0xf588, 0xf58a}) EXPECT_EQ(word(at), clearedList) << at;
    EXPECT_EQ(word(0x36c2), o.vblank);
    EXPECT_EQ(word(0x3a7e), o.scene);
    EXPECT_EQ(word(0x36c0), o.state2);
    EXPECT_EQ(m.byte(0x7e1a1e), o.cgwsel);
    EXPECT_EQ(m.byte(0x7e1a1c), o.cgadsub);
    EXPECT_EQ(m.byte(0x7e1a1a), o.coldata);
    EXPECT_EQ(word(0x1b32), o.owner);
    EXPECT_EQ(word(0x1b42), o.owner);
    EXPECT_EQ(word(0x1b42 + kSlot), o.ownerB);
    EXPECT_EQ(word(0x1af2 + kSlot), 0x000a);
    EXPECT_EQ(word(0x36c6), want.rec1);
    EXPECT_EQ(word(0x388a), want.rec2);
  }
}
