// The bank-$82 script hub and the return dispatcher on the whole machine: a driver in bank
// $88 enters the translated routines with the services they call replaced by small stand-ins
// that log their calls, and every run is compared, step by step, with the same image
// interpreted.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"

namespace {

constexpr uint16_t kBlock = 0x0100;      // the process block: D while a routine runs
constexpr uint16_t kObject = 0x0010;     // dp $2A: the own object
constexpr uint16_t kObjType = 0x52c8;    // obj_type
constexpr uint16_t kIn = 0x3f00;         // words the stand-ins read

// Appends A to the log (uses X and Y).


// The shared run with the stand-in bodies in the stand-in area, no routine `log` and no data-bank
// prologue; go() ends the driver with STP and runs both machines to it.
struct HubRun : GameRun {
  HubRun() : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}) { claim(gm::kResumeCell); }
  // The patches lie in data and gaps of the script pages: none of their entries is off.
  MachinePair& go() { return stopAndRun({}, 2000000, {{0x828000, 0x82bbff}}); }
};

// The driver's prologue: D = the block, dp $2A = the object.
void enterBlock(Asm& a) { a.lda(kBlock).op(0x5b).lda(kObject).staDp(0x2a); }

}  // namespace

// script_state_jump_a ($82:8011) and script_state_jump_b ($82:801F): obj_reset_grounded,
// then JMP through the table at $82:802D or $82:8065 at obj_type x 2, read from bank $82
// and staying in bank $82. The tables point to eight stand-in scripts in the untranslated
// bytes after the page's scripts, each of which logs its number.
TEST(ScriptHub, StateJumpTablesPickTheScriptByObjectType) {
  HubRun r;
  constexpr uint32_t kTableA = 0x82802d, kScripts = 0x828372;  // table b follows at $82:8065
  const int kScriptCount = 8;
  // Stand-in scripts: LDA #n, JML back into the driver.
  std::vector<uint8_t> table(0x80b1 - 0x802d);
  for (int n = 0; n < kScriptCount; n++) {
    Asm& st = r.patches.emplace_back(kScripts + 8 * n);
    st.lda((uint16_t)(0x0a00 + n));
    st.fixes.push_back({st.pc + 1, "script_done", 2, 0});
    st.b({0x5c, 0, 0, 0});
  }
  // Table word i: script (i * 3) % 8 for table a's 28 entries, (i * 5 + 1) % 8 for table
  // b's 38; one stream of words, so an index past table a reads table b.
  auto script = [&](int n) { return (uint16_t)((kScripts + 8 * n) & 0xffff); };
  for (int i = 0; i < 28; i++) {
    uint16_t w = script(i * 3 % kScriptCount);
    table[2 * i] = w & 0xff, table[2 * i + 1] = w >> 8;
  }
  for (int i = 0; i < 38; i++) {
    uint16_t w = script((i * 5 + 1) % kScriptCount);
    table[0x38 + 2 * i] = w & 0xff, table[0x38 + 2 * i + 1] = w >> 8;
  }
  r.rom(kTableA, table);
  // obj_reset_grounded ($82:D1B1): logs and returns.
  r.atLabel(0x82d1b1, "reset_grounded").lda(0x0b00);
  gm_logAUsingY(r.s);
  r.s.op(0x6b);  // RTL

  struct Case {
    uint32_t entry;
    uint16_t type;
    int script;  // the stand-in the table word leads to
    const char* what;
  } cases[] = {
      {0x828011, 0x0000, 0, "a: first type"},
      {0x828011, 0x0001, 3, "a: type 1"},
      {0x828011, 0x000d, 7, "a: type 13"},
      {0x828011, 0x001b, 1, "a: last entry of table a"},
      {0x828011, 0x8001, 3, "a: the shift is 16-bit: bit 15 drops out, as type 1"},
      {0x828011, 0x0040, 5, "a: past table a: the word at $80AD, entry 36 of table b"},
      {0x82801f, 0x0000, 1, "b: first type"},
      {0x82801f, 0x0002, 3, "b: type 2"},
      {0x82801f, 0x0025, 2, "b: last entry of table b"},
      {0x82801f, 0x8025, 2, "b: bit 15 drops out, as type 37"},
  };
  Asm& a = r.a;
  enterBlock(a);
  int n = 0;
  for (const Case& c : cases) {
    std::string next = "next" + std::to_string(n++);
    a.lda(c.type).staAbs(kObjType + kObject);
    gm_resumeAt(a, next);
    a.lda(0x1234).ldx(0x5678).ldy(0x9abc);  // registers the routines overwrite
    a.jml(c.entry);
    a.label(next);
  }
  a.op(gm::STP);
  r.s.label("script_done");
  gm_logAUsingY(r.s);
  gm_backToDriver(r.s);
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  ASSERT_EQ(log.size(), 2 * std::size(cases));
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(cases[k].what);
    EXPECT_EQ(log[2 * k], 0x0b00);  // obj_reset_grounded first
    EXPECT_EQ(log[2 * k + 1], 0x0a00 + cases[k].script);
  }
  m.expectTranslated({{0x828011, 0x82802c}});
}

// script_return_dispatch ($82:BA4B) over the ground state and bits 6 and 0 of
// proc_dp_flags. The services are stand-ins that log a tag: obj_test_on_ground returns
// bit 0 of a test word in the carry, proc_spawn_effect ANDs proc_dp_flags with a test mask,
// match_check_and_stamp may drop its return address and jump back to $82:BA4B once (after
// switching the ground word), and each continuation logs its tag and the stack pointer.
TEST(ScriptReturnDispatch, ContinuationByGroundStateAndFlagBits) {
  HubRun r;
  enum : uint16_t { G = 'G', H = 'H', E = 'E', S = 'S', M = 'M', R = 'R' };
  enum : uint16_t { Launch = 'L', Final = 'F', Cont = 'C', Resume = 'A' };
  constexpr uint16_t kGround = kIn, kMask = kIn + 2, kRestart = kIn + 4, kGround2 = kIn + 6;

  r.atLabel(0x868d98, "on_ground").lda(G);  // obj_test_on_ground: carry = bit 0 of kGround
  gm_logAUsingY(r.s);
  r.s.ldaAbs(kGround).op(0x4a).op(0x6b);  // LSR A, RTL
  r.atLabel(0x868642, "halt").lda(H);
  gm_logAUsingY(r.s);
  r.s.op(0x6b);
  r.atLabel(0x85c5e8, "effect").lda(E);
  gm_logAUsingY(r.s);
  r.s.ldaDp(0x7c).op16(0x2d, kMask).staDp(0x7c).op(0x6b);  // AND abs
  r.atLabel(0x85c02b, "stack_reset").lda(S);
  gm_logAUsingY(r.s);
  r.s.op(0x6b);
  r.atLabel(0x85c53a, "check").lda(M);
  gm_logAUsingY(r.s);
  r.s.ldaAbs(kRestart).branch(0xd0, "check_takes_over").op(0x6b);  // BNE
  r.s.label("check_takes_over").stzAbs(kRestart).ldaAbs(kGround2).staAbs(kGround);
  r.s.op(0x68).sep(0x20).op(0x68).rep(0x20);  // drops the JSL's three bytes
  r.s.lda(R);
  gm_logAUsingY(r.s);
  r.s.jml(0x82ba4b);
  const struct { uint32_t adr; const char* name; uint16_t tag; } conts[] = {
      {0x81aa88, "launch", Launch}, {0x87e6e1, "final", Final},
      {0x868133, "cont", Cont},     {0x81acac, "resume", Resume}};
  for (auto& c : conts) {
    r.atLabel(c.adr, c.name).lda(c.tag);
    gm_logAUsingY(r.s);
    r.s.op(0x3b);  // TSC
    gm_logAUsingY(r.s);
    gm_backToDriver(r.s);
  }

  struct Case {
    const char* what;
    uint16_t ground, flags, mask, restart, ground2;
    std::vector<uint16_t> calls;
  } cases[] = {
      {"off the ground: straight to the launch", 1, 0x0041, 0xffff, 0, 0, {G, Launch}},
      {"bit 6: the final sequence", 0, 0x0040, 0xffff, 0, 0, {G, H, E, S, M, Final}},
      {"bits 6 and 0: the final sequence", 0, 0x0041, 0xffff, 0, 0, {G, H, E, S, M, Final}},
      {"bit 0: the match continues", 0, 0x0001, 0xffff, 0, 0, {G, H, E, S, M, Cont}},
      {"neither bit: the decision routines", 0, 0xffbe, 0xffff, 0, 0, {G, H, E, S, M, Resume}},
      {"bit 6 cleared by the effect's mask", 0, 0x0040, 0xffbf, 0, 0, {G, H, E, S, M, Resume}},
      {"bit 0 cleared by the mask, bit 6 kept", 0, 0x0041, 0xfffe, 0, 0, {G, H, E, S, M, Final}},
      {"the check takes over, then off the ground", 0, 0x0001, 0xffff, 1, 1, {G, H, E, S, M, R, G, Launch}},
      {"the check takes over, on the ground again", 0, 0x0001, 0xffff, 1, 0,
       {G, H, E, S, M, R, G, H, E, S, M, Cont}},
  };
  Asm& a = r.a;
  enterBlock(a);
  int n = 0;
  for (const Case& c : cases) {
    std::string next = "next" + std::to_string(n++);
    a.lda(c.ground).staAbs(kGround).lda(c.mask).staAbs(kMask);
    a.lda(c.restart).staAbs(kRestart).lda(c.ground2).staAbs(kGround2);
    a.lda(c.flags).staDp(0x7c);
    gm_resumeAt(a, next);
    a.op(0x3b);  // TSC: the stack depth at the jump
    gm_logAUsingY(a);
    a.lda(0xffff).ldx(0xffff).op(0x38);  // A, X and carry that the dispatcher must not read
    a.jml(0x82ba4b);
    a.label(next);
  }
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(at, log.size());
    uint16_t sp = log[at++];
    std::vector<uint16_t> got;
    while (at < log.size() && got.size() < c.calls.size()) got.push_back(log[at++]);
    EXPECT_EQ(got, c.calls);
    ASSERT_LT(at, log.size());
    EXPECT_EQ(log[at++], sp) << "the continuation starts with the stack as deep as at the jump";
  }
  EXPECT_EQ(at, log.size());
  m.expectTranslated({{0x82ba4b, 0x82ba7c}});
}

// match_set_cue_state ($82:80E0) and snd_cue_from_state ($82:814B). With the option word
// $3BB4 zero the first clears the three game words and the second object's flag, leaves
// the cue state alone and drops its caller's three-byte return address before it sleeps
// for good; otherwise it records the state and starts one process (the state equals the
// immediate compared at $8110) or two (the second with its dp $2E and dp $32 set). The
// second replaces the state by the immediate at $814E and starts the music of the first
// of its three constants that the old state equals, else the default one.
TEST(ScriptHub, CueStateAndMusicCue) {
  HubRun r;
  gm_kernelImmediates(r.image);
  constexpr uint16_t kCue = 0x3a60, kCueCopy = 0x3ba0, kOption = 0x3bb4;
  using gm::kFreeList;
  constexpr uint16_t kCleared[] = {0x3bf2, 0x3c22, 0x3c26};
  constexpr uint16_t kOther = 0x0020, kOneSpawn = 0x0007;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x82814e, 0xffff},                                          // the cue state after the cue
      {0x828154, 0x0004}, {0x828159, 0x0003}, {0x82815e, 0x0006},  // compared in this order
      {0x828163, 0x0d00}, {0x82816a, 0x0d01}, {0x828171, 0x0d02}, {0x828178, 0x0d03},
      {0x828100, 0x0041}, {0x828103, 0xe100}, {0x828106, 0x0088},  // first process: id, start, bank
      {0x828110, kOneSpawn},
      {0x828115, 0x0042}, {0x828118, 0xe200}, {0x82811b, 0x0088},  // second process
      {0x828122, 0x2e2e}, {0x828128, 0x3232},                      // its dp $2E and dp $32
  };
  for (auto& i : imms) gm_imm(r.image, i.adr, i.v);
  r.atLabel(0x84feab, "music").op(0x48);  // snd_music_start: logs the music number
  gm_logAUsingY(r.s);
  r.s.op(0x68).op(0x6b);  // PLA, RTL
  r.atLabel(0x85bea6, "flag_clear").op(0x8a);  // obj_flags_clear_a_x: logs X
  gm_logAUsingY(r.s);
  r.s.op(0x6b);
  r.atLabel(0x82d1b1, "reset_grounded").lda('g');
  gm_logAUsingY(r.s);
  r.s.op(0x6b);
  r.atLabel(0x85c84e, "forever").lda('z');  // proc_sleep_forever: logs and the stack pointer
  gm_logAUsingY(r.s);
  r.s.op(0x3b);
  gm_logAUsingY(r.s);
  gm_backToDriver(r.s);

  Asm& a = r.a;
  gm_poolStart(a);  // D = the root block, the pool
  a.lda(kObject).staDp(0x2a).lda(kOther).staDp(0x62).lda(0x0e0e).staDp(0x2e);
  // The music cue: the old state, then the music started and the state left.
  const uint16_t olds[] = {0x0004, 0x0003, 0x0006, 0x0000, 0x0104, 0xffff};
  for (uint16_t o : olds) {
    a.lda(o).staAbs(kCue).jsl(0x82814b);
    a.ldaAbs(kCue);
    gm_logAUsingY(a);
  }
  // The cue state with the option word zero, then set.
  auto preset = [&]() {
    a.lda(0xaaaa).staAbs(kCue).staAbs(kCueCopy);
    for (uint16_t c : kCleared) a.lda(0x1111).staAbs(c);
  };
  preset();
  a.stzAbs(kOption);
  gm_resumeAt(a, "after_forever");
  a.op(0x3b);
  gm_logAUsingY(a);
  a.lda(0x0005).jsl(0x8280e0);
  a.lda('!');  // not reached
  gm_logAUsingY(a);
  a.label("after_forever");
  for (uint16_t c : {kCue, kCueCopy, kCleared[0], kCleared[1], kCleared[2]}) {
    a.ldaAbs(c);
    gm_logAUsingY(a);
  }
  preset();
  a.lda(0x0001).staAbs(kOption);
  a.lda(kOneSpawn).jsl(0x8280e0);
  a.ldaAbs(kFreeList);
  gm_logAUsingY(a);
  a.lda(0x0009).jsl(0x8280e0);
  a.ldaAbs(kFreeList);
  gm_logAUsingY(a);
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  std::vector<uint16_t> music = {0x0d02, 0xffff, 0x0d01, 0xffff, 0x0d03, 0xffff,
                                 0x0d00, 0xffff, 0x0d00, 0xffff, 0x0d00, 0xffff};
  ASSERT_GE(log.size(), music.size() + 4);
  EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + music.size()), music);
  size_t at = music.size();
  uint16_t sp = log[at];
  EXPECT_EQ(log[at + 1], kOther);  // the second object's flag
  EXPECT_EQ(log[at + 2], 'z');
  EXPECT_EQ(log[at + 3], sp) << "the caller's return address is dropped before the sleep";
  // Option word zero: the state and its copy unchanged, the three words cleared. Then the
  // two calls with the option word set: the flag, the grounded reset, the free list after.
  std::vector<uint16_t> rest(log.begin() + at + 4, log.end());
  EXPECT_EQ(rest, (std::vector<uint16_t>{0xaaaa, 0xaaaa, 0, 0, 0, kOther, 'g', 0x0200, kOther, 'g', 0x0400}));
  EXPECT_EQ(m.word(0x7e0000 | kCue), 0x0009);
  EXPECT_EQ(m.word(0x7e0000 | kCueCopy), 0x0009);
  for (uint16_t c : kCleared) EXPECT_EQ(m.word(0x7e0000 | c), 0) << std::hex << c;
  // One process for the state equal to the immediate (block $0100), two for the other
  // (blocks $0200 and $0300), the second with its dp $2E and dp $32 set.
  EXPECT_EQ(m.word(0x0102), 0x0041);
  EXPECT_EQ(m.word(0x0202), 0x0041);
  EXPECT_EQ(m.word(0x0302), 0x0042);
  EXPECT_EQ(m.word(0x022e), 0x0e0e);
  EXPECT_EQ(m.word(0x032e), 0x2e2e);
  EXPECT_EQ(m.word(0x0332), 0x3232);
  m.expectTranslated({{0x8280e0, 0x828138}, {0x82814b, 0x82817e}});
}
