// The four-state object chain and the side history wait on the kernel's scheduler: the
// driver writes new entries into the side's history ring (stand-ins of the ring routines
// read them from two cells) and the hit test's answer between passes; the log of the
// stand-ins and the chain's words are compared with a model of the chain, translated
// against interpreted step by step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/objlib/objlib_actor_model.h"

namespace {

using namespace actor;
using Words = std::vector<std::pair<uint16_t, uint16_t>>;
using Writes = std::vector<StateRun::Write>;

constexpr uint16_t kDp = ps::kBlock;
// The hit test's carry and the newest entry, in the tests' buffers.
constexpr uint16_t cHit = 0x6800, cStamp = 0x6802, cCode = 0x6804;

// A phase's operands (addresses of their first bytes) and successors.
struct Phase {
  uint32_t a4, sound, x, a, dp32, dp36, hit, passes, code1, code2;
  int next1, next2;  // next2: the phase entered directly
};
const Phase kPhases[5] = {
    {},
    {0x8687e7, 0x8687ec, 0x8687f7, 0x8687fa, 0, 0x868812, 0x8688f2, 0x86881a, 0x86882a, 0x868832, 3, 2},
    {0x868846, 0x86883b, 0x86884b, 0x86884e, 0, 0x868863, 0x8688f2, 0x86886b, 0x86887b, 0x868880, 4, 1},
    {0x868977, 0x86897c, 0x868987, 0x86898a, 0x86899d, 0x8689a2, 0x8689ad, 0x8689b2, 0x8689c2, 0x8689c7, 1, 4},
    {0x86891b, 0x868920, 0x86892b, 0x86892e, 0x868944, 0x868949, 0x868954, 0x868959, 0x868969, 0x86896e, 2, 3},
};
// The script positioning toward phase k (from its predecessor by the first code) and the
// finish of phase k: the operand and the further skips.
const std::pair<uint32_t, int> kGo[5] = {{}, {0x868a01, 5}, {0x8689e7, 4}, {0x8688b5, 4}, {0x8688cf, 5}};
const std::pair<uint32_t, int> kFinish[5] = {{}, {0x868895, 0}, {0x868888, 1}, {0x8689cf, 1}, {0x8689dd, 0}};

std::vector<std::pair<uint32_t, uint16_t>> chainOperands() {
  std::vector<std::pair<uint32_t, uint16_t>> v = {
      {0x8687dc, 0x0071}, {0x868a4d, 0x0040}, {0x868900, 0x0080}, {0x868910, 0x0074}, {0x8688a4, 0x0003},
      {0x868b81, 0x0002}, {0x8688f2, 0x8001}, {0x868cb8, 0x0011}, {0x868cbe, 0x0022},
  };
  for (int k = 1; k <= 4; k++) {
    const Phase& p = kPhases[k];
    uint16_t n = (uint16_t)k;
    v.insert(v.end(), {{p.a4, (uint16_t)(0xa400 + n)}, {p.sound, (uint16_t)(0x5000 + n)}, {p.x, n},
                       {p.a, (uint16_t)(0x7800 + n)}, {p.passes, 3}, {p.code1, (uint16_t)(0x00c0 + n)},
                       {p.code2, (uint16_t)(0x00d0 + n)}});
    v.push_back({p.dp36, k == 4 ? (uint16_t)0xb604 : (uint16_t)(0x3600 + n)});  // phase 4's negative
    // The first hit's mark: phase 3's keeps the wait's tests, phase 4's stops them.
    if (k >= 3) v.insert(v.end(), {{p.dp32, (uint16_t)(0x3200 + n)}, {p.hit, k == 4 ? (uint16_t)0x8004 : n}});
    v.push_back({kGo[k].first, (uint16_t)(0x0060 + n)});
    v.push_back({kFinish[k].first, (uint16_t)(0x0050 + n)});
  }
  return v;
}

void chainSetUp(StateRun& r) {
  setUp(r);
  r.claim(0x7e0000 | cHit, 6, "the hit test's carry and the newest history entry");
  r.claim(0x7e0000 | (kDp + 0xa4), 2, "P's dp $A4", gm::Use::kGame);
  for (auto& [adr, v] : chainOperands()) r.operand(adr, v);
  {
    Asm& b = r.body(0x84e5d4, 'C');  // obj_box_hit_test
    gm_toLogLong(b, ps::kTick, gm::Keep::kAFlags);
    carryCell(b, cHit);
    b.op(gm::RTL);
  }
  r.rtl(0x86fce4, 'N');                 // snd_obj_fixed_8
  r.rtl(0x88872f, 'j', "A");            // script_select_alt_skip
  r.rtl(0x888733, 'm');                 // script_skip
  r.atLabel(0x82d087, "ring_header").op(gm::RTL);  // the ring's header and position: not used here
  {
    Asm& b = r.atLabel(0x82d065, "ring_step");  // the newest entry from the two cells
    b.op24(0xaf, 0x7e0000 | cStamp).staDp(0x0a).op24(0xaf, 0x7e0000 | cCode).staDp(0x0c).op(gm::RTL);
  }
  r.body(0x81a585, 's').lda(0).op(0x4a).op(gm::RTL);  // proc_side_running: carry clear
  r.body(0x81bc5f, 'u').lda(0).op(0x4a).op(gm::RTL);  // obj_other_type_test: carry clear
  const Words words = {{cHit, 0}, {cStamp, 0}, {cCode, 0}, {0x3a74, 0}, {0x3bc2, 0}, {0x5538 + kB, 0},
                       {ps::kPartner + 0x2a, kB}, {ps::kPartner + 0x62, kA}, {ps::kPartner + 0x5a, kParam},
                       {kDp + 0x36, 0}, {kDp + 0x32, 0}, {kDp + 0xa4, 0}, {kDp + 0x88, 0}, {kDp + 0x8a, 0},
                       {0x4650 + kA, 0}, {0x4650 + kB, 0}, {kHalted + kA, 0},
                       {kSpeedX + kA, 0x1234}, {kSpeedY + kA, 0x4321}};
  for (auto& [adr, v] : words) r.init(adr, v);
}

// The chain as its steps tell it.
struct Chain : Actor {
  std::map<uint32_t, uint16_t> ops;
  explicit Chain(const StateRun& r) : Actor(r) {
    for (auto& [adr, v] : chainOperands()) ops[adr] = v;
  }
  uint16_t cop(uint32_t adr) { return ops.at(adr); }

  void priorityPair() { mem[0x4650 + kB] = cop(0x868cb8), mem[0x4650 + kA] = cop(0x868cbe); }
  bool otherOffGround() { return mem[kSpeedY + kB] || mem[ps::kPartner + 0x7a] != mem[kY + kB]; }
  uint16_t distance() {
    uint16_t d = (uint16_t)(mem[kX + kA] - mem[kX + kB]);
    return (d & 0x8000) ? (uint16_t)(0 - d) : d;
  }
  bool boxHit() {
    logs({'C', tick()});
    return mem[cHit] & 1;
  }
  void chainHitTest() {
    if (boxHit()) dp(0x36) = cop(0x8688f2);
  }
  void latest() { dp(0x0a) = mem[cStamp], dp(0x0c) = mem[cCode]; }
  void snapshot() { latest(), dp(0x8a) = dp(0x0c), dp(0x88) = dp(0x0a); }
  // The far-called wait: the carry and A it returns with.
  std::pair<bool, uint16_t> waitChange(uint16_t passes) {
    dp(0x32) = passes;
    for (;;) {
      sleep(cop(0x868b81));
      if (!(dp(0x36) & 0x8000)) chainHitTest();
      latest();
      if (dp(0x0c) != dp(0x8a) || dp(0x0a) != dp(0x88)) return {facing(), dp(0x0c)};
      if (!--dp(0x32)) return {false, dp(0x0c)};
    }
  }
  void skips(std::pair<uint32_t, int> at) {
    logs({'j', cop(at.first)});
    for (int k = 0; k < at.second; k++) logs({'m'});
  }
  void finish(int k) {
    skips(kFinish[k]);
    logs({'m', 'm'});
    scriptRun(cop(0x8688a4));
    end();
  }
  void phase(int k) {
    for (;;) {
      const Phase& p = kPhases[k];
      snapshot();
      if (k != 2) dp(0xa4) = cop(p.a4);
      logs({'o', cop(p.sound), 'N'});
      if (k == 2) dp(0xa4) = cop(p.a4);
      run78(cop(p.a), cop(p.x));
      if (mem[0x3a74]) return finish(k);
      if (k <= 2) {
        dp(0x32) = 0, dp(0x36) = cop(p.dp36);
        chainHitTest();
      } else {
        dp(0x32) = cop(p.dp32), dp(0x36) = cop(p.dp36);
        if (boxHit()) dp(0x36) = cop(p.hit);
      }
      auto [carry, code] = waitChange(cop(p.passes));
      if (!carry) return finish(k);
      if (code == cop(p.code1)) {
        skips(kGo[p.next1]);
        k = p.next1;
      } else if (code == cop(p.code2)) {
        k = p.next2;
      } else {
        return finish(k);
      }
    }
  }
  void enterA() {
    setWord(op(0x868c9d));
    priorityPair();
    if (!otherOffGround() && distance() < cop(0x868a4d)) {
      logs({'K'});
      return end();
    }
    halt();
    select(cop(0x8687dc));
    phase(1);
  }
  // The close-range check passes only with $3BC2 set (the other conditions hold in these
  // runs, the partner's flag bit 0 set); A is then the partner's side mask.
  void enterB() {
    halt();
    setWord(op(0x868c9d));
    if (mem[0x3bc2] && distance() < cop(0x868900)) {
      logs({'s', 'u', 'Q', op(0x868ce2)});
      return end();
    }
    if (mem[0x3bc2]) logs({'s', 'u'});
    priorityPair();
    select(cop(0x868910));
    phase(4);
  }
};

struct Case {
  const char* what;
  uint32_t entry;
  Words words;
  Writes writes;
};

void runChain(const std::vector<Case>& cases) {
  const std::vector<uint16_t> check = {kDp + 0xa4, kDp + 0x32, kDp + 0x36, kDp + 0x88, kDp + 0x8a,
                                       0x4650 + kA, 0x4650 + kB, kHalted + kA, kSpeedX + kA, kSpeedY + kA};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateRun r;
    chainSetUp(r);
    for (auto& [adr, v] : c.words) r.init(adr, v);
    for (const StateRun::Write& w : c.writes) r.after(w.pass, w.adr, w.value);
    r.a.jml(c.entry);
    r.go({{0x8687cc, 0x868a60}, {0x868ac0, 0x868bc6}});
    Chain m(r);
    try {
      c.entry == 0x8687cc ? m.enterA() : m.enterB();
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(m.ended);
    EXPECT_EQ(r.log(), m.log);
    for (uint16_t adr : check) EXPECT_EQ(r.word(adr), m[adr]) << std::hex << adr;
  }
}

}  // namespace

// The two entries, the close exit, every phase's two successors through a run of new
// history entries, the finishes on $3A74, on a wait running out, on a new entry seen while
// not facing and on another code, and the hit tests before and during the waits.
TEST(ObjectLibraryChain, FourStateChain) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFacingA = kFacing + kA;
  auto entries = [](std::initializer_list<std::pair<int, uint16_t>> v) {
    Writes w;
    uint16_t stamp = 0x0100;
    for (auto [pass, code] : v) w.push_back({pass, cStamp, ++stamp}), w.push_back({pass, cCode, code});
    return w;
  };
  Writes tour = entries({{3, 0xd1}, {7, 0xc2}, {11, 0xd4}, {15, 0xc3}});
  Writes tourB = entries({{3, 0xc4}, {7, 0xc2}, {11, 0xd4}, {15, 0xd3}, {19, 0xd4}});
  std::vector<Case> cases = {
      {"a: close on the ground, the hit window", 0x8687cc, {{kX + kB, 0x0090}}, {}},
      {"a: close but off the ground", 0x8687cc, {{kX + kB, 0x0090}, {kSpeedY + kB, 1}}, {}},
      {"a: the wait runs out", 0x8687cc, {}, {}},
      {"a: $3A74 set after the script", 0x8687cc, {{0x3a74, 1}}, {}},
      {"a: 1, 2, 4, 3, 1", 0x8687cc, {}, tour},
      {"a: a new entry while facing away", 0x8687cc, {},
       {{3, cStamp, 9}, {3, cCode, 0xd1}, {3, kFacingA, 0x4000}}},
      {"a: another code", 0x8687cc, {}, entries({{3, 0x0042}})},
      {"a: 1, then 2 runs out", 0x8687cc, {}, entries({{3, 0xd1}})},
      {"a: 1, positioned into 3, which runs out", 0x8687cc, {}, entries({{3, 0xc1}})},
      {"a: the stamp alone changes", 0x8687cc, {}, {{3, cStamp, 7}}},
      {"a: the first hit test hits", 0x8687cc, {{cHit, 1}}, {}},
      {"a: a hit during the wait", 0x8687cc, {}, {{3, cHit, 1}}},
      {"b: the close-range check passes", 0x8688f7, {{0x3bc2, 1}, {ps::kPartner + 0x7c, 1}}, {}},
      {"b: far: 4, 2, 4, 3, 4", 0x8688f7, {{0x3bc2, 1}, {kX + kB, 0x0100}, {ps::kPartner + 0x7c, 1}}, tourB},
      {"b: 3's hit operand keeps the wait's tests", 0x8688f7, {{cHit, 1}}, entries({{3, 0xd4}})},
      {"b: $3A74 in phase 4", 0x8688f7, {{0x3a74, 1}}, {}},
      {"b: phase 4 runs out", 0x8688f7, {}, {}},
      {"b: a hit in phase 4 stops the wait's tests", 0x8688f7, {{cHit, 1}}, {}},
  };
  runChain(cases);
}

// The history wait far-called on its own after a snapshot: the passes running out, a new
// code, a new stamp alone, a change while the object faces away (carry clear with the new
// code), and the hit test on each pass until a hit makes dp $36 negative.
TEST(ObjectLibraryChain, SideHistoryWait) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  struct Wait {
    const char* what;
    uint16_t passes, dp36;
    Writes writes;
  } cases[] = {
      {"passes run out", 3, 0x0001, {}},
      {"a new code", 5, 0x0001, {{4, cCode, 0x00ee}}},
      {"a new stamp alone", 5, 0x8000, {{6, cStamp, 0x0777}}},
      {"a change while facing away", 5, 0x8000, {{2, cCode, 0x00ee}, {2, kFacing + kA, 0x4000}}},
      {"a hit stops the tests", 4, 0x0000, {{3, cHit, 1}}},
      {"one pass", 1, 0xffff, {}},
  };
  for (const Wait& c : cases) {
    SCOPED_TRACE(c.what);
    StateRun r;
    chainSetUp(r);
    r.init(cStamp, 0x0123), r.init(cCode, 0x0045), r.initDp(0x36, c.dp36);
    for (const StateRun::Write& w : c.writes) r.after(w.pass, w.adr, w.value);
    Asm& a = r.a;
    a.jsl(0x868bbc);  // match_history_snapshot
    psRegs(a, "A"), gm_toLogDp(a, 0x8a, gm::Keep::kAFlags), gm_toLogDp(a, 0x88, gm::Keep::kAFlags);
    a.lda(c.passes).far(0x868b7e);
    gm_toLogTag(a, 'w', true), psRegs(a, "CAS"), gm_toLogLong(a, ps::kTick, gm::Keep::kAFlags), gm_toLogDp(a, 0x32, gm::Keep::kAFlags), gm_toLogDp(a, 0x36, gm::Keep::kAFlags), gm_toLogDp(a, 0x3a, gm::Keep::kAFlags);
    StateRun::finish(a);
    r.go({{0x8688eb, 0x8688f6}, {0x868b7e, 0x868bc6}});
    Chain m(r);
    m.snapshot();
    m.logs({m.dp(0x88), m.dp(0x8a), m.dp(0x88)});
    auto [carry, code] = m.waitChange(c.passes);
    m.logs({'w', (uint16_t)carry, code, 0, m.tick(), m.dp(0x32), m.dp(0x36), m.dp(0x3a)});
    EXPECT_EQ(r.log(), m.log);
  }
}
