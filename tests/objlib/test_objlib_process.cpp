// The object and process library's process services on the kernel: the wrappers that
// restart, kill, find and spawn processes and call into the partner, the endless sleep, the
// fixed restarts and the brightness fades, the actor tails and the timed wait, the camera
// task restart, the halt-and-watch state, the timed type change, the sequence words and the
// partner detach. Each against a model of the routine, on the translated machine in
// lockstep with the interpreted one.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/objlib/objlib_run.h"

using namespace ol;

namespace {

constexpr uint16_t kX = 0x3da8, kY = 0x3f18, kSavedX = 0x45f0, kSavedY = 0x4608, kMoved = 0x4620,
                   kFacing = 0x5480, kSpeedY = 0x3cf0, kType = 0x52c8, kFlags = 0x5538;
constexpr uint16_t kShade = 0x1a14;

// Appends the block of the first process with the id (every bit compared), or 0; D must be
// a block that is not such a process.
void logFind(Asm& a, uint16_t id) { a.lda(id).ldx(0xffff).jsl(kFind), gm_toLog(a); }

// A process body that only sleeps, at the start of `s`.
void holder(ObjRun& r) { r.s.label("hold").lda(0x0100).jsl(kSleep).branch(0x80, "hold"); }  // BRA

}  // namespace

// The wrappers called from the root block with processes of several ids in the pool: finds
// and kills under their fixed masks, the unique spawn, the spawn if absent (also with the
// pool empty), the restarts of a block, and the call in the partner's direct page.
TEST(ObjectLibraryProcesses, ProcessWrappers) {
  ProcRun r;
  r.operand(0x85c6b4, 0x0300), r.operand(0x85c6b7, 0xff00);  // proc_kill_fixed: id, mask
  r.operand(0x85c6f1, 0xff00);                              // proc_kill_id
  r.operand(0x85c722, 0x00ff);                              // proc_find_fixed
  r.operand(0x85c18f, 0xfff0);                              // proc_find_id
  r.operand(0x85c70c, 0xffff);                              // proc_spawn_if_absent
  r.operand(0x85c6d8, 0x00f0);                              // proc_set_start: the stack offset
  holder(r);
  uint16_t hold = (uint16_t)r.s.labels["hold"];
  // The routine called in the partner: logs D, A, X and Y, then changes A, X and Y.
  r.s.label("in_partner").op(0x48).op(0x7b), gm_toLog(r.s), r.s.op(0x68), gm_toLog(r.s);  // PHA TDC .. PLA
  gm_toLogX(r.s, gm::Keep::kA), gm_toLogY(r.s, gm::Keep::kA);
  r.s.lda(0xaaaa).ldx(0xbbbb).ldy(0xcccc).op(0x6b);
  Asm& a = r.a;
  OlWant want;
  const uint16_t ids[] = {0x0101, 0x0102, 0x0201, 0x0202, 0x0301, 0x0105};
  for (uint16_t id : ids) gm_spawn(a, id, "hold");  // blocks $0100 ... $0600
  auto block = [&](uint16_t id) {
    for (size_t k = 0; k < std::size(ids); k++)
      if (ids[k] == id) return (uint16_t)(0x0100 * (k + 1));
    return (uint16_t)0;
  };
  auto alive = [&](const std::string& w, std::initializer_list<uint16_t> gone) {
    for (uint16_t id : ids) {
      logFind(a, id);
      bool g = false;
      for (uint16_t x : gone) g = g || x == id;
      want.add(w + ": process " + ol_hex(id), g ? 0 : block(id));
    }
  };
  // proc_find_fixed (mask $00FF) and proc_find_id (mask $FFF0).
  for (auto [entry, id, found] : {std::tuple{0x85c721u, (uint16_t)0x0005, (uint16_t)0x0600},
                                  std::tuple{0x85c721u, (uint16_t)0x0007, (uint16_t)0},
                                  std::tuple{0x85c18eu, (uint16_t)0x030c, (uint16_t)0x0500},
                                  std::tuple{0x85c18eu, (uint16_t)0x0401, (uint16_t)0}}) {
    a.lda(id).jsl(entry);
    ol_logP(a, Z), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    want.add(std::string(entry == 0x85c721u ? "proc_find_fixed " : "proc_find_id ") + ol_hex(id) + ": Z, A, X",
             {found ? (uint16_t)0 : Z, found, found});
  }
  alive("after the finds", {});
  // proc_kill_id: the $01xx group.
  a.lda(0x0100).jsl(0x85c6f0);
  gm_toLog(a), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogDp(a, 0x0e, gm::Keep::kA);
  want.add("proc_kill_id $0100: A, dp $0A, dp $0E", {0x0100, 0x0100, 0xff00});
  alive("after proc_kill_id", {0x0101, 0x0102, 0x0105});
  a.jsl(0x85c6b3);  // proc_kill_fixed: the $03xx group
  alive("after proc_kill_fixed", {0x0101, 0x0102, 0x0105, 0x0301});
  // proc_spawn_unique: the $02xx group replaced by one new process.
  a.ldy(0x0201).ldaAdr("hold").ldx(0x0088).jsl(0x85c6f7);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  for (uint8_t d : {0x0a, 0x26, 0x28, 0x0e}) gm_toLogDp(a, d, gm::Keep::kA);
  size_t newA = want.any("proc_spawn_unique: A"), newX = want.any("proc_spawn_unique: X");
  size_t new0a = want.any("proc_spawn_unique: dp $0A");
  want.add("proc_spawn_unique: dp $26, $28, $0E", {(uint16_t)(hold - 1), 0x0088, 0x0201});
  logFind(a, 0x0201);
  size_t newFound = want.any("proc_spawn_unique: the new $0201");
  logFind(a, 0x0202);
  want.add("proc_spawn_unique: the old $0202", 0);
  // proc_spawn_if_absent: present, then absent.
  gm_setDp(a, 0x26, hold), gm_setDp(a, 0x28, 0x0088);
  a.lda(0x0201).jsl(0x85c70b);
  ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  want.add("proc_spawn_if_absent $0201: carry, A", {0, 0x0201});
  size_t presentX = want.any("proc_spawn_if_absent $0201: X");
  gm_setDp(a, 0x26, hold), gm_setDp(a, 0x28, 0x0088);
  a.lda(0x0777).jsl(0x85c70b);
  ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  want.add("proc_spawn_if_absent $0777: carry", C);
  size_t absentA = want.any("proc_spawn_if_absent $0777: A"), absentX = want.any("proc_spawn_if_absent $0777: X");
  logFind(a, 0x0777);
  size_t absentFound = want.any("proc_spawn_if_absent $0777: found");
  // The pool emptied: both spawns return 0, the carry still set.
  a.label("fill");
  gm_spawn(a, 0x0999, "hold");
  a.op(0xaa).branch(0xd0, "fill");  // TAX, BNE
  gm_setDp(a, 0x26, hold), gm_setDp(a, 0x28, 0x0088);
  a.lda(0x0778).jsl(0x85c70b);
  ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
  want.add("proc_spawn_if_absent with no free block: carry, A, X", {C, 0, 0});
  a.ldy(0x0a79).ldaAdr("hold").ldx(0x0088).jsl(0x85c6f7);
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
  want.add("proc_spawn_unique with no free block: A, X, dp $0A", {0, 0, 0});
  // The restarts of a block outside the pool (in the tests' buffers: the routines index it
  // in data bank $7E): its sleep, stack, resume word and bank.
  const struct { const char* what; uint32_t entry; uint16_t target, start, bank; } restarts[] = {
      {"proc_set_start", 0x85c6cc, 0x6800, 0x9abc, 0x0088},
      {"proc_set_start at $0000", 0x85c6cc, 0x6800, 0x0000, 0x0185},
      {"proc_set_start_dp", 0x85c6d0, 0x6900, 0x1234, 0x0085},
      {"proc_restart_partner", 0x85c93b, 0x6a00, 0x4567, 0x0086},
  };
  for (const auto& c : restarts) {
    std::string w = c.what;
    for (uint16_t o = 0; o < 0x40; o += 2) gm_set(a, c.target + o, (uint16_t)(0x5500 + o));
    gm_setDp(a, 0x0a, c.entry == 0x85c93b ? 0x0f0f : c.target), gm_setDp(a, 0x68, c.target);
    gm_setDp(a, 0x26, c.entry == 0x85c6d0 ? c.start : 0x2626), gm_setDp(a, 0x28, c.entry == 0x85c6d0 ? c.bank : 0x2828);
    if (c.entry == 0x85c6d0) a.lda(0x7777).ldx(0x8888);  // not used: the start is in dp $26/$28
    else a.lda(c.start).ldx(c.bank);
    a.ldy(0x5555).jsl(c.entry);
    gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    if (c.entry == 0x85c93b) gm_toLogY(a, gm::Keep::kA);
    for (uint8_t d : {0x0a, 0x26, 0x28}) gm_toLogDp(a, d, gm::Keep::kA);
    for (uint16_t o = 0; o < 0x40; o += 2) gm_toLogAbs(a, c.target + o, gm::Keep::kA);
    want.add(w + ": A, X", {c.bank, c.target});
    if (c.entry == 0x85c93b) want.add(w + ": Y", c.target);
    want.add(w + ": dp $0A, $26, $28", {c.target, c.start, c.bank});
    for (uint16_t o = 0; o < 0x40; o += 2) {
      uint16_t v = (uint16_t)(0x5500 + o);
      if (o == 0x04) v = 0;
      if (o == 0x3a) v = (uint16_t)(c.target + 0xf0);
      if (o == 0x26) v = (uint16_t)(c.start - 1);
      if (o == 0x28) v = c.bank;
      want.add(w + ": the block's word " + ol_hex(o), v);
    }
  }
  // proc_call_in_partner.
  gm_setDp(a, 0x68, 0x1700);
  a.ldaAdr("in_partner").ldx(0x0088).ldy(0x5555).jsl(0x85c973);
  a.op(0x48).op(0x7b), gm_toLog(a), a.op(0x68), gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);  // PHA TDC .. PLA
  gm_toLogAbs(a, 0x1a02, gm::Keep::kA), gm_toLogAbs(a, 0x1a00, gm::Keep::kA);
  want.add("in the partner: D, A, X, Y", {0x1700, 0x1700, 0x0088, 0x5555});
  want.add("after the call: D, A, X, Y", {kRoot, 0xaaaa, 0xbbbb, 0xcccc});
  want.add("far_vector: the bank", 0x0088);
  size_t vector = want.any("far_vector: the address");
  r.go({{0x85c18e, 0x85c195}, {0x85c6b3, 0x85c6bd}, {0x85c6cc, 0x85c6e9}, {0x85c6f0, 0x85c728}, {0x85c93b, 0x85c942},
        {0x85c973, 0x85c983}});
  std::vector<uint16_t> log = r.log();
  ol_expectLog(log, want);
  ASSERT_EQ(log.size(), want.words.size());
  EXPECT_NE(log[newA], 0);
  EXPECT_EQ(log[newX], log[newA]);
  EXPECT_EQ(log[new0a], log[newA]);
  EXPECT_EQ(log[newFound], log[newA]);
  EXPECT_EQ(log[presentX], log[newA]);
  EXPECT_NE(log[absentA], 0);
  EXPECT_EQ(log[absentX], log[absentA]);
  EXPECT_EQ(log[absentFound], log[absentA]);
  EXPECT_EQ(log[vector], r.a.labels["in_partner"] & 0xffff);
}

// A process in the endless sleep: it wakes every N ticks and goes back to sleep at the same
// place (its sleep word back at N - 1), for as long as the driver runs the passes.
TEST(ObjectLibraryProcesses, EndlessSleep) {
  ProcRun r;
  constexpr uint16_t kN = 3;
  constexpr int kPasses = 10;
  r.operand(0x85c84f, kN);
  Asm& a = r.a;
  r.startP([](Asm& d) { for (uint16_t o : {0x04, 0x26, 0x28}) gm_toLogAbs(d, 0x0100 + o, gm::Keep::kA); }, kPasses);
  a.label("P").jml(0x85c84e);
  r.go({{0x85c84e, 0x85c857}});
  OlWant want;
  for (int k = 0; k < kPasses; k++)  // P sleeps first in pass 0
    want.add("pass " + std::to_string(k) + ": P's sleep word, resume word and bank",
             {(uint16_t)(kN - 1 - k % kN), 0xc854, 0x0085});
  ol_expectLog(r.log(), want);
}

// The fixed restarts: a second restart of the same process replaces it (one of it runs per
// pass), the other restart starts its own; the results are the new blocks.
TEST(ObjectLibraryProcesses, FixedRestarts) {
  ProcRun r;
  Asm& s = r.s;
  // The restarted bodies log their tag each pass.
  for (const char* tag : {"Ra", "Rb"}) {
    s.label(tag).lda(tag[1]), gm_toLog(s), s.lda(1).jsl(kSleep).jmp(tag);
  }
  r.operand(0x85c6f1, 0xffff);  // proc_kill_id
  r.operand(0x85ca82, 0x0a01), r.operand(0x85ca85, (uint16_t)s.labels["Ra"]), r.operand(0x85ca88, 0x0088);
  r.operand(0x85ca90, 0x0b01), r.operand(0x85ca93, (uint16_t)s.labels["Rb"]), r.operand(0x85ca96, 0x0088);
  Asm& a = r.a;
  r.startP([](Asm& d) { gm_toLogAbs(d, kTick, gm::Keep::kA); });
  a.label("P").jsl(0x85ca81);  // proc_restart_fixed_a: Ra first runs in this pass, after P
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
  a.lda(2).jsl(kSleep);
  a.jsl(0x85ca81);  // again: the first Ra is gone
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
  a.lda(2).jsl(kSleep);
  a.jsl(0x85ca8f);  // proc_restart_fixed_b, linked before Ra
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
  logFind(a, 0x0a01);
  r.finish(a);
  r.go({{0x85c6f0, 0x85c6f7}, {0x85c6f7, 0x85c70b}, {0x85ca81, 0x85ca9d}});
  OlWant want;
  std::vector<size_t> blocks;
  auto restart = [&](const std::string& w) {
    blocks.push_back(want.any(w + ": A"));
    for (const char* x : {": X", ": dp $0A"}) want.add(w + x, 0), want.free.back() = true;
  };
  restart("the first restart");
  want.add("pass 1", {'a', 0x0101}), want.add("pass 2", {'a', 0x0102});
  restart("the second restart");
  want.add("pass 3", {'a', 0x0103}), want.add("pass 4", {'a', 0x0104});
  restart("restart b");
  size_t found = want.any("Ra's block");
  want.add("pass 5", {'b', 'a', 0x0105});
  std::vector<uint16_t> log = r.log();
  ol_expectLog(log, want);
  ASSERT_EQ(log.size(), want.words.size());
  for (size_t at : blocks) {
    EXPECT_NE(log[at], 0);
    EXPECT_EQ(log[at + 1], log[at]);
    EXPECT_EQ(log[at + 2], log[at]);
  }
  EXPECT_EQ(log[found], log[blocks[1]]);
}

// The fades: one step per wake-up, the first one interval after the start, the shade's other
// bits dropped by the first store, the end at the first step that reaches the limit (in) or
// goes below zero (out), with the shade left as it was.
TEST(ObjectLibraryProcesses, BrightnessFades) {
  constexpr uint16_t kFrames = 2, kMask = 0x000f, kLimit = 0x000c;
  constexpr int kPasses = 12;
  const struct { const char* what; bool in; uint16_t start; } cases[] = {
      {"in from 8", true, 0x8f08}, {"in from one below the limit", true, 0x000b}, {"in from $F3", true, 0x00f3},
      {"out from 3", false, 0x8f03}, {"out from 0", false, 0x0000}, {"out from $10", false, 0x0010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcRun r;
    r.operand(0x85ca9e, kFrames), r.operand(0x85caa8, kMask), r.operand(0x85caac, kLimit);
    r.operand(0x85caba, kFrames), r.operand(0x85cac4, kMask);
    Asm& a = r.a;
    r.startP([](Asm& d) { gm_toLogAbs(d, kShade, gm::Keep::kA), logFind(d, 0x0077); }, kPasses);
    a.label("P");
    gm_set(a, kShade, c.start);
    a.ldy(0x0077).lda(c.in ? 0xca9d : 0xcab9).ldx(0x0085).jsl(kSpawn);  // block $0200
    a.jml(kExit);
    r.go({{c.in ? 0x85ca9d : 0x85cab9, c.in ? 0x85cab9 : 0x85cad2}});
    OlWant want;
    uint16_t shade = c.start;
    bool alive = true;
    for (int k = 0; k < kPasses; k++) {
      if (alive && k > 0 && k % kFrames == 0) {
        uint16_t v = (uint16_t)((shade & kMask) + (c.in ? 1 : -1));
        if (c.in ? v >= kLimit : (v & 0x8000) != 0) alive = false;
        else shade = v;
      }
      want.add("pass " + std::to_string(k) + ": the shade, the fade's block", {shade, (uint16_t)(alive ? 0x0200 : 0)});
    }
    ol_expectLog(r.log(), want);
  }
}

// The actor tail that runs the command list and ends the sequence, entered by a far call and
// by a jump from a far-called body; the timed wait that sleeps and ticks until the match
// word is set (once when it already is); the camera task restart for the current and the
// second object.
TEST(ObjectLibraryProcesses, ActorTailsTimedWaitAndTaskRestart) {
  ProcRun r;
  Asm& s = r.s;
  constexpr uint16_t kTicks = 0x6800, kTicksUntil = 0x6802, kScroll1 = 0x369f, kScroll2 = 0x36a1;
  r.claim(0x7e0000 + kTicks, 4, "the tick stand-in's count and its limit");
  holder(r);
  r.atLabel(0x888aad, "run_arg78"), gm_toLog(s), gm_toLogX(s, gm::Keep::kA), s.jml(kFarReturn);  // logs A and X
  r.atLabel(0x889874, "type_flags").lda('U'), gm_toLog(s), s.op(0x6b);          // obj_update_type_flags
  r.atLabel(0x8896a3, "timed_start").lda('S'), gm_toLog(s), s.op(0x6b);         // script_start_timed_by_type
  // script_timer_tick: logs the tick; sets $3A64 at the kTicksUntil-th call.
  r.atLabel(0x888c2b, "timer_tick").ldaAbs(kTick), gm_toLog(s);
  s.op16(0xee, kTicks).ldaAbs(kTicks).op16(0xcd, kTicksUntil).branch(0xd0, "tick_done");  // INC, CMP abs
  gm_set(s, 0x3a64, 1);
  s.label("tick_done").op(0x6b);
  // The camera task: logs its object and id.
  s.label("T").lda('T'), gm_toLog(s), gm_toLogDp(s, 0x2a, gm::Keep::kA), gm_toLogDp(s, 0x02, gm::Keep::kA), s.jml(kExit);
  r.operand(0x85bc05, 0x0078);  // dp $78 of proc_far_then_effect
  // A near caller of obj_reset_grounded_local in the bytes after proc_far_then_effect.
  r.patch(0x85bc1a).op16(0x20, 0xbc25).op(0x6b);  // JSR, RTL
  r.atLabel(0x82d1b1, "reset_grounded").lda('G'), gm_toLog(s), s.op(0x6b);
  // proc_spawn_effect without a spawn and with no change to the object but $3B7E.
  r.operand(0x85c5eb, 0x0001), r.operand(0x85c61f, 0x7e7e), r.operand(0x85c632, 0x0009);
  r.operand(0x85c640, 0xffff), r.operand(0x85c648, 0x0000), r.operand(0x85c651, 0xffff), r.operand(0x85c667, 0xffff);
  r.operand(0x85bf06, 0x0002);  // script_wait_timer's sleep
  r.operand(0x85c6f1, 0xfff0);  // proc_kill_id
  r.operand(0x85bd35, 0x0a01), r.operand(0x85bd3c, 0x0b01);
  r.operand(0x85bd49, 0x0d01), r.operand(0x85bd4c, (uint16_t)s.labels["T"]), r.operand(0x85bd4f, 0x0088);
  Asm& a = r.a;
  r.startP();
  a.label("P");
  for (uint16_t id : {0x0a01, 0x0b01, 0x0c01, 0x0b05}) gm_spawn(a, id, "hold");  // blocks $0200 ... $0500
  gm_setDp(a, 0x2a, 4), gm_setDp(a, 0x62, 6), gm_set(a, kType + 4, 0x0009), gm_setDp(a, 0x6c, 0);
  gm_set(a, 0x3c22, 0), gm_setDp(a, 0xa8, 0), gm_set(a, 0x3b7e + 4, 0);
  a.jsl(0x85bc1a), a.lda('g'), gm_toLog(a);  // obj_reset_grounded_local from a caller in its bank
  a.ldx(3).far(0x85bc04);                 // proc_far_then_effect by far call
  a.lda('r'), gm_toLog(a), gm_toLogDp(a, 0x3a, gm::Keep::kA), gm_toLogAbs(a, 0x3b7e + 4, gm::Keep::kA);
  a.far("body");  // a far-called body that jumps to proc_far_then_effect_a
  a.lda('q'), gm_toLog(a), gm_toLogDp(a, 0x3a, gm::Keep::kA);
  gm_set(a, 0x3a64, 1), gm_set(a, kTicks, 0), gm_set(a, kTicksUntil, 0x7fff);
  a.far(0x85bf01);  // script_wait_timer, the word already set
  gm_toLogAbs(a, kTick, gm::Keep::kA), gm_toLogDp(a, 0x3a, gm::Keep::kA);
  gm_set(a, 0x3a64, 0), gm_set(a, kTicks, 0), gm_set(a, kTicksUntil, 3);
  a.far(0x85bf01);  // set at the third tick
  gm_toLogAbs(a, kTick, gm::Keep::kA);
  gm_set(a, kScroll1, 0x5555), gm_set(a, kScroll2, 0x5555);
  a.jsl(0x85bd34);  // cam_task_restart
  gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA), gm_toLogAbs(a, kScroll1, gm::Keep::kA), gm_toLogAbs(a, kScroll2, gm::Keep::kA);
  for (uint16_t id : {0x0a01, 0x0b01, 0x0c01, 0x0b05, 0x0d01}) logFind(a, id);
  a.lda(1).jsl(kSleep);  // the new task runs after P
  gm_set(a, kScroll1, 0x5555), gm_set(a, kScroll2, 0x5555);
  gm_spawn(a, 0x0a01, "hold");
  a.jsl(0x85bd25);  // cam_task_restart_other
  gm_toLog(a), gm_toLogDp(a, 0x2a, gm::Keep::kA), gm_toLogAbs(a, kScroll1, gm::Keep::kA), gm_toLogAbs(a, kScroll2, gm::Keep::kA);
  logFind(a, 0x0a01), logFind(a, 0x0d01);
  r.finish(a);
  a.label("body").lda(0x0077).ldx(5).jml(0x85bc07);
  r.go({{0x85bc04, 0x85bc1a}, {0x85bc21, 0x85bc2a}, {0x85bd25, 0x85bd56}, {0x85bf01, 0x85bf19}});
  OlWant want;
  want.add("obj_reset_grounded_local: the reset, then back", {'G', 'g'});
  want.add("proc_far_then_effect: the runner's A and X, the sequence end", {0x0078, 3, 'U'});
  want.add("back after the far call: dp $3A, $3B7E", {'r', 0x0200, 0x7e7e});
  want.add("proc_far_then_effect_a from the body: A and X, the sequence end", {0x0077, 5, 'U'});
  want.add("back after the body's far call: dp $3A", {'q', 0x0200});
  want.add("script_wait_timer, the word set: one sleep and one tick", {'S', 0x0103, 0x0103, 0x0200});
  want.add("script_wait_timer, set at the third tick", {'S', 0x0105, 0x0107, 0x0109, 0x0109});
  size_t newA = want.any("cam_task_restart: A"), newX = want.any("cam_task_restart: X");
  size_t new0a = want.any("cam_task_restart: dp $0A");
  want.add("cam_task_restart: the scroll words", {0, 0});
  want.add("cam_task_restart: the processes $0A01, $0B01, $0C01, $0B05", {0, 0, 0x0400, 0});
  size_t found = want.any("cam_task_restart: the task");
  want.add("the task: its object and id", {'T', 4, 0x0d01});
  want.add("cam_task_restart_other: A, dp $2A, the scroll words, the process $0A01", {4, 4, 0, 0, 0});
  size_t foundOther = want.any("cam_task_restart_other: the task");
  want.add("the task: its object and id", {'T', 6, 0x0d01});
  std::vector<uint16_t> log = r.log();
  ol_expectLog(log, want);
  ASSERT_EQ(log.size(), want.words.size());
  EXPECT_NE(log[newA], 0);
  for (size_t at : {newX, new0a, found}) EXPECT_EQ(log[at], log[newA]);
  EXPECT_NE(log[foundOther], 0);
}

// The halt-and-watch state over the passes: its two early exits (second object off the
// ground, flag bit 0 clear), the countdown with its floor, the two watched words chosen by
// the side (follow-up A first), and the placing against the second object before a
// follow-up, with or without the call in the partner.
TEST(ObjectLibraryProcesses, HaltAndWatchSideWords) {
  constexpr uint16_t kS1 = 2, kS2 = 3, kCount = 4, kCountFloor = 1, kEarly = 5, kEarlyFloor = 2;
  constexpr uint16_t kPartner = 0x1500, kHalt = 0x0808, kHaltWord = 0x4088, kP1Fighter = 0x36ca;
  constexpr uint16_t kP1A = 0x3312, kP1B = 0x3310, kOtherA = 0x3332, kOtherB = 0x3330;
  constexpr uint16_t kOther = 6, kGround = 150;
  struct Case {
    const char* what;
    uint16_t n, cur, flags, dp4e, offGround;
    uint16_t setAt;                  // the tick after whose pass the driver sets the words
    std::vector<uint16_t> words;     // set then
    char followUp;                   // 'A', 'B' or 0 (return to the far caller)
    uint16_t endTick;
  } cases[] = {
      {"second object off the ground", 9, 0, 1, 0, 1, 0, {}, 0, 0x0101 + kS1 + 9 - kEarly},
      {"off the ground, the sleep's floor", 3, 0, 1, 0, 1, 0, {}, 0, 0x0101 + kS1 + kEarlyFloor},
      {"flag bit 0 clear", 9, 0, 0xfffe, 0, 0, 0, {}, 'A', 0x0101 + kS1},
      {"dp $4E set: no call in the partner", 9, 0, 0xfffe, 1, 0, 0, {}, 'A', 0x0101 + kS1},
      {"time out", 6, 0, 1, 0, 0, 0, {}, 0, 0x0101 + kS1 + 2 * kS2},
      {"countdown at its floor", 2, 0, 1, 0, 0, 0, {}, 0, 0x0101 + kS1 + kS2},
      {"countdown from 1", 5, 0, 1, 0, 0, 0, {}, 0, 0x0101 + kS1 + kS2},
      {"word A at the second pass", 8, 0, 1, 0, 0, 0x0107, {kP1A}, 'A', 0x0101 + kS1 + 2 * kS2},
      {"word B at the second pass", 8, 0, 1, 0, 0, 0x0107, {kP1B}, 'B', 0x0101 + kS1 + 2 * kS2},
      {"both words: A first", 8, 0, 1, 0, 0, 0x0104, {kP1A, kP1B}, 'A', 0x0101 + kS1 + kS2},
      {"not player 1's fighter: the other words", 8, 2, 1, 0, 0, 0x0104, {kOtherB}, 'B', 0x0101 + kS1 + kS2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcRun r;
    Asm& s = r.s;
    r.operand(0x85bc43, kS1), r.operand(0x85bc92, kS2);
    r.operand(0x85bc82, kCount), r.operand(0x85bc89, kCountFloor), r.operand(0x85bce3, kEarly);
    r.operand(0x85bcea, kEarlyFloor);
    r.operand(0x85bc59, 0x0010), r.operand(0x85bc5e, kP1B), r.operand(0x85bc63, kP1A);
    r.operand(0x85bc6f, kOtherB - 0x10), r.operand(0x85bc77, kOtherA - 0x10);
    r.operand(0x85bd17, 0x0005), r.operand(0x85bd1a, 0xfffe);              // the move after the placing
    r.operand(0x85c234, 0x4000), r.operand(0x85c23b, 0xffff);              // obj_move_by
    r.operand(0x85c32c, 0x0001), r.operand(0x85c338, 0x4000), r.operand(0x85c340, 0x4000);  // the copy
    r.operand(0x85c349, 0x0080);
    r.operand(0x868649, kHalt);  // obj_halt's value
    r.atLabel(0x82f695, "clear_side").lda('c'), gm_toLog(s), gm_toLogDp(s, 0x2a, gm::Keep::kA), s.op(0x6b);
    r.atLabel(0x888d49, "flip").lda('f'), gm_toLog(s), gm_toLogDp(s, 0x2a, gm::Keep::kA), gm_toLogDp(s, 0x0c, gm::Keep::kA), s.op(0x6b);
    s.label("in_partner").lda('p'), gm_toLog(s), s.op(0x7b), gm_toLog(s), s.op(0x6b);  // TDC
    for (auto [adr, tag] : {std::pair{0x82eb9bu, 'A'}, std::pair{0x82eb35u, 'B'}}) {
      r.atLabel(adr, std::string("follow_") + tag).lda(tag), gm_toLog(s), gm_toLogAbs(s, kTick, gm::Keep::kA);
      gm_toLogDp(s, 0x0a, gm::Keep::kA), gm_toLogDp(s, 0x3a, gm::Keep::kA), s.jml(kFarReturn);
    }
    r.atLabel(0x82ba4b, "dispatch").lda('E'), gm_toLog(s);
    for (uint16_t f : {kSavedX, kSavedY, kMoved, kFacing, kY, kHaltWord}) gm_toLogAbs(s, f + c.cur, gm::Keep::kA);
    s.lda(1).staAbs(kDone).jml(kExit);
    r.operand(0x85bd01, (uint16_t)s.labels["in_partner"]), r.operand(0x85bd04, 0x0088);
    Asm& a = r.a;
    r.startP([&](Asm& d) {
      if (c.words.empty()) return;
      d.ldaAbs(kTick).op16(0xc9, c.setAt).op8(0xd0, (uint8_t)(6 * c.words.size()));  // CMP #, BNE
      for (uint16_t w : c.words) gm_set(d, w, 0x0001);
    });
    a.label("P");
    for (uint16_t w : {kP1A, kP1B, kOtherA, kOtherB}) gm_set(a, w, 0);
    if (c.cur) gm_set(a, kP1A, 1);  // not looked at for this side
    gm_set(a, kP1Fighter, 0);
    gm_setDp(a, 0x2a, c.cur), gm_setDp(a, 0x62, kOther), gm_setDp(a, 0x68, kPartner), gm_setDp(a, 0x7a, kGround);
    gm_setDp(a, 0x7c, c.flags), gm_setDp(a, 0x4e, c.dp4e), gm_setDp(a, 0x80, 0x8080);
    gm_set(a, kX + c.cur, 100), gm_set(a, kY + c.cur, 170), gm_set(a, kMoved + c.cur, 0), gm_set(a, kFacing + c.cur, 0);
    gm_set(a, kX + kOther, 300), gm_set(a, kY + kOther, 180), gm_set(a, kMoved + kOther, 0);
    gm_set(a, kFacing + kOther, 0x4000), gm_set(a, kSpeedY + kOther, c.offGround), gm_set(a, kPartner + 0x7a, 180);
    gm_set(a, kHaltWord + c.cur, 0), gm_setDp(a, 0x0c, 0x0c0c);
    a.op(0x3b), gm_toLog(a);  // TSC
    a.lda(c.n).far(0x85bc2a);
    a.label("back").lda('R'), gm_toLog(a), a.op(0x3b), gm_toLog(a), gm_toLogAbs(a, kTick, gm::Keep::kA), gm_toLogDp(a, 0x0a, gm::Keep::kA);
    gm_toLogAbs(a, kHaltWord + c.cur, gm::Keep::kA);
    r.finish(a);
    r.go({{0x85bc2a, 0x85bd21}});
    std::vector<uint16_t> log = r.log();
    ASSERT_FALSE(log.empty());
    uint16_t sp = log[0];
    OlWant want;
    want.any("the stack pointer before the far call");
    want.add("match_clear_side_words on", {'c', c.cur});
    if (c.followUp) {
      if (!c.dp4e) want.add("the call in the partner: D", {'p', kPartner});
      want.add("obj_flip_facing on, dp $0C", {'f', c.cur, 0x0c0c});
      uint16_t ret = (uint16_t)((r.a.labels["back"] - 1) & 0xffff);
      want.add(std::string("follow-up: its tag, tick, dp $0A, dp $3A"),
               {(uint16_t)c.followUp, c.endTick, ret, (uint16_t)(0x0200 - 1 - 3)});
      // Placed: y at the ground, the second object's pending position and facing, then moved
      // by (5, -2) with x negated by the new facing.
      want.add("the end through the return dispatcher", 'E');
      want.add("the object: pending x, y, count, facing, y, halt word", {295, 178, 2, 0x4000, kGround, kHalt});
    } else {
      // dp $0A: the last countdown value, or the early exit's sleep.
      uint16_t early = c.n >= kEarly ? (uint16_t)(c.n - kEarly) : kEarlyFloor;
      want.add("back from the far call: the stack pointer, tick", {'R', sp, c.endTick});
      want.add("back from the far call: dp $0A", c.offGround ? early : (uint16_t)0);
      want.add("back from the far call: the halt word", kHalt);
    }
    ol_expectLog(log, want);
  }
}

// The timed type change: the three tests that return to the caller (the side's fighter-type
// word, the type already reached, too few frames since the side's stamp), and the change
// itself, which drops the caller's frame, sleeps twice and ends in the return dispatcher
// with the hardware stack as it was before the call.
TEST(ObjectLibraryProcesses, TimedTypeChange) {
  constexpr uint16_t kFighter = 0x0033, kDone5 = 0x0005, kPair = 0x3340, kLimit = 0x0010, kNewType = 0x0005;
  constexpr uint16_t kAge = 0x5468;
  struct Case {
    const char* what;
    uint16_t cur, p1Word, p2Word, type, stamp1, stamp2, now, deflt;
    bool changes;
  } cases[] = {
      {"another fighter", 0, 0x0034, kFighter, 7, 0x0100, 0x0100, 0x0200, 0x000f, false},
      {"player 2's object, player 1's word matching", 2, kFighter, 0x0034, 7, 0x0100, 0x0100, 0x0200, 0x000f, false},
      {"the type already reached", 0, kFighter, 0, kDone5, 0x0100, 0, 0x0200, 0x000f, false},
      {"one frame short", 0, kFighter, 0, 7, 0x0100, 0, 0x010f, 0x000f, false},
      {"no stamp, the default short", 0, kFighter, 0, 7, 0, 0x0100, 0x0200, 0x000f, false},
      {"exactly the limit", 0, kFighter, 0, 7, 0x0100, 0, 0x0110, 0x000f, true},
      {"no stamp, the default at the limit", 0, kFighter, 0, 7, 0, 0, 0x0200, kLimit, true},
      {"player 2's side", 2, 0x0034, kFighter, 9, 0, 0x0100, 0x0110, 0x000f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcRun r;
    Asm& s = r.s;
    r.operand(0x85c56a, kFighter), r.operand(0x85c546, kDone5), r.operand(0x85c54b, kPair);
    r.operand(0x85c552, kLimit), r.operand(0x85c839, c.deflt);
    r.operand(0x85c573, 0x0073), r.operand(0x85beaa, 0xffef), r.operand(0x85c57e, 0x007e);
    r.operand(0x85c58e, 0x0100), r.operand(0x85c593, 0x0087), r.operand(0x85c5ac, 0x0100);
    r.operand(0x85c5b3, kNewType), r.operand(0x85c5b9, 0x0400), r.operand(0x85c5c5, 2);
    r.operand(0x85c5d2, 0x0200), r.operand(0x85c5d7, 0x00d7), r.operand(0x85c5de, 3);
    // The per-type tables: words at $87:8BCC + 2 x type, byte i of $88:9DAF is $10 + i.
    for (uint16_t t = 0; t < 12; t++) r.romWord(0x878bcc + 2 * t, (uint16_t)(0x4000 + 0x100 * t));
    for (uint8_t i = 0; i < 32; i++) r.rom(0x889daf + i, {(uint8_t)(0x10 + i)});
    // Stand-ins that log their tag, and A where the routine takes it.
    auto tagged = [&](uint32_t adr, const char* name, char tag, bool withA) -> Asm& {
      r.atLabel(adr, name).op(0x48).lda(tag), gm_toLog(s), s.op(0x68);  // PHA .. PLA
      if (withA) gm_toLog(s);
      return s;
    };
    tagged(0x82d1af, "reset_a", 'r', true).op(0x6b);
    tagged(0x84fe34, "snd_obj", 's', true).op(0x6b);
    tagged(0x889836, "flag_mark", 'm', true).op(0x6b);
    tagged(0x8887dd, "step", 'k', false), gm_toLogDp(s, 0x2e, gm::Keep::kA), gm_toLogDp(s, 0x30, gm::Keep::kA), s.op(0x6b);
    tagged(0x889932, "floor_y", 'y', false).lda(0x00c8).op(0x6b);
    tagged(0x88987b, "type_flags_now", 'u', false), gm_toLogAbs(s, kTick, gm::Keep::kA), s.op(0x6b);
    tagged(0x8887a8, "alt_step", 'a', true), gm_toLogAbs(s, kTick, gm::Keep::kA), s.op(0x6b);
    tagged(0x82ba4b, "dispatch", 'D', false).op(0x3b), gm_toLog(s), gm_toLogAbs(s, kTick, gm::Keep::kA);  // TSC
    gm_toLogDp(s, 0x7a, gm::Keep::kA), gm_toLogDp(s, 0x7c, gm::Keep::kA);
    for (uint16_t f : {kType, kAge, kFlags}) gm_toLogAbs(s, f + c.cur, gm::Keep::kA);
    s.lda(1).staAbs(kDone).jml(kExit);
    Asm& a = r.a;
    r.startP();
    a.label("P");
    gm_set(a, 0x36d0, c.p1Word), gm_set(a, 0x3894, c.p2Word), gm_setDp(a, 0x2a, c.cur);
    gm_set(a, kType + c.cur, c.type), gm_set(a, kAge + c.cur, 0x0001), gm_set(a, kFlags + c.cur, 0x00ff);
    gm_set(a, kPair, c.stamp1), gm_set(a, kPair + 2, c.stamp2), gm_set(a, 0x1a0c, c.now);
    gm_setDp(a, 0x7a, 0x7a7a), gm_setDp(a, 0x7c, 0x0001);
    a.op(0x3b), gm_toLog(a);  // TSC
    a.jsl(0x85c53a);
    a.lda('x'), gm_toLog(a), a.op(0x3b), gm_toLog(a), gm_toLogDp(a, 0x7c, gm::Keep::kA), gm_toLogAbs(a, kType + c.cur, gm::Keep::kA);
    r.finish(a);
    r.go({{0x85c53a, 0x85c5e8}, {0x85c81f, 0x85c83e}});
    std::vector<uint16_t> log = r.log();
    ASSERT_FALSE(log.empty());
    uint16_t sp = log[0];
    OlWant want;
    want.any("the stack pointer before the call");
    if (!c.changes) {
      want.add("returned: the stack pointer, dp $7C, the type", {'x', sp, 0x0001, c.type});
    } else {
      uint16_t type2 = (uint16_t)(c.type * 2);
      want.add("the reset with its argument", {'r', 0x0073});
      want.add("the sound request", {'s', 0x007e});
      want.add("the palette request by the type, not doubled", {'m', (uint16_t)((0x10 + c.type) | (0x11 + c.type) << 8)});
      want.add("the step of the new list", {'k', (uint16_t)(0x4000 + 0x80 * type2 + 0x0100), 0x0087});
      want.add("the floor y", 'y');
      want.add("after the first sleep", {'u', 0x0103, 'a', 0x00d7, 0x0103});
      want.add("the dispatcher: the stack pointer, tick", {'D', sp, 0x0106});
      want.add("dp $7A, dp $7C", {0x00c8, 0x0301});
      want.add("the type, the age word, the flags", {kNewType, 0x0400, 0x00ef});
    }
    ol_expectLog(log, want);
  }
}

// The end of a sequence with and without the spawn (the count against the limit by the sign
// of the difference), the scaled sum handed to the new block, the words cleared and the
// object's words reset; the count and sum words of the current and the partner block.
TEST(ObjectLibraryProcesses, SequenceWords) {
  constexpr uint16_t kLimit = 4, kEntry = 0x0011, kFactor = 3, kDivisor = 2, kNew = 0x0600, kPartner = 0x0700;
  ObjRun r;
  Asm& s = r.s;
  r.operand(0x85c5eb, kLimit), r.operand(0x85c5f0, kEntry), r.operand(0x85c5fe, kFactor), r.operand(0x85c605, kDivisor);
  r.operand(0x85c61f, 0x7e7e), r.operand(0x85c632, 0x0009), r.operand(0x85c640, 0xff2f), r.operand(0x85c648, 0x0200);
  r.operand(0x85c651, 0xbfff), r.operand(0x85c65f, 0x0400), r.operand(0x85c667, 0xfff0), r.operand(0x85c6a2, 0x0003);
  // proc_spawn_from_table: logs the entry, returns the new block in A, X and dp $0A.
  r.atLabel(0x809ac2, "spawn_table").op(0x48).lda('T'), gm_toLog(s), s.op(0x68), gm_toLog(s);
  s.lda(kNew).staDp(0x0a).op(0xaa).op(0x6b);  // TAX
  r.atLabel(0x889874, "type_flags").lda('U'), gm_toLog(s), s.op(0x6b);
  r.atLabel(0x888574, "list_remove").op(0x48).lda('L'), gm_toLog(s), s.op(0x68), gm_toLog(s), s.op(0x6b);
  r.atLabel(0x80f58d, "child_unlink").lda('C'), gm_toLog(s), s.op(0x6b);
  const struct {
    const char* what;
    uint16_t count, sum, type, link, flags, c22;
  } cases[] = {
      {"above the limit", 5, 7, 7, 0x0008, 0x0035, 1}, {"below the limit", 3, 9, 9, 0, 0x0011, 0},
      {"at the limit, the sum's high byte dropped", 4, 0x0105, 9, 0, 0x0031, 0},
      {"$8000: the difference is positive", 0x8000, 0x00ff, 7, 0x0002, 0x0000, 1},
  };
  Asm& a = r.a;
  OlWant want;
  r.enter();
  constexpr uint16_t kObj = 4;
  gm_setDp(a, 0x2a, kObj);
  for (const auto& c : cases) {
    std::string w = c.what;
    gm_setDp(a, 0xa8, c.count), gm_setDp(a, 0xaa, c.sum);
    for (uint8_t d : {0x78, 0xa4, 0xac, 0xae}) gm_setDp(a, d, 0x1111);
    gm_setDp(a, 0x6c, c.link), gm_setDp(a, 0x7c, 0xffff);
    gm_set(a, kType + kObj, c.type), gm_set(a, kFlags + kObj, c.flags), gm_set(a, kFacing + kObj, 0x4321);
    gm_set(a, 0x3c22, c.c22), gm_set(a, 0x3b7e + kObj, 0), gm_set(a, kNew + 0x36, 0), gm_set(a, kNew + 0x32, 0);
    a.jsl(0x85c5e8);
    for (uint8_t d : {0xa8, 0xaa, 0xac, 0xae, 0x78, 0xa4, 0x6c, 0x7c}) gm_toLogDp(a, d, gm::Keep::kA);
    for (uint16_t f : {(uint16_t)0x3b7e, kFlags, kFacing}) gm_toLogAbs(a, f + kObj, gm::Keep::kA);
    gm_toLogAbs(a, kNew + 0x36, gm::Keep::kA), gm_toLogAbs(a, kNew + 0x32, gm::Keep::kA);
    bool spawn = !((uint16_t)(c.count - kLimit) & 0x8000);
    if (spawn) want.add(w + ": the spawn's entry", {'T', kEntry});
    want.add(w + ": obj_update_type_flags", 'U');
    if (c.link) want.add(w + ": the owned object removed", {'L', c.link});
    if (c.type != 9) want.add(w + ": the child unlinked", 'C');
    want.add(w + ": dp $A8, $AA, $AC, $AE, $78, $A4, $6C, $7C", {0, 0, 0, 0, 0, 0, 0, 0xfff0});
    uint16_t f = (uint16_t)(c.flags & 0xff2f);
    if (!(f & 0x0020)) f |= 0x0200;
    if (c.c22) f |= 0x0400;
    want.add(w + ": $3B7E, the flags, the facing", {0x7e7e, f, 0x4321 & 0xbfff});
    want.add(w + ": the new block's dp $36 and $32",
             {spawn ? c.count : (uint16_t)0, spawn ? (uint16_t)((c.sum & 0xff) * kFactor / kDivisor) : (uint16_t)0});
  }
  // The count and sum words.
  gm_setDp(a, 0xa8, 0x1234), gm_setDp(a, 0xaa, 0x5555);
  a.jsl(0x85c66c);  // proc_clear_a8
  gm_toLogDp(a, 0xa8, gm::Keep::kA), gm_toLogDp(a, 0xaa, gm::Keep::kA);
  want.add("proc_clear_a8: dp $A8, $AA", {0, 0x5555});
  gm_setDp(a, 0x68, kPartner), gm_set(a, kPartner + 0xaa, 0xfff0), gm_setDp(a, 0xaa, 0x0aaa);
  a.lda(0x0020).jsl(0x85c67b);  // proc_partner_add_aa
  ol_logP(a, C), gm_toLog(a), gm_toLogDp(a, 0x42, gm::Keep::kA), gm_toLogAbs(a, kPartner + 0xaa, gm::Keep::kA), gm_toLogDp(a, 0xaa, gm::Keep::kA);
  want.add("proc_partner_add_aa: carry, A, dp $42, the partner's and the own dp $AA", {C, 0x0020, 0x0020, 0x0010, 0x0aaa});
  for (uint16_t v : {2, 1, 0}) {
    gm_setDp(a, 0xa8, v), gm_set(a, kPartner + 0xa8, (uint16_t)(v + 0x10));
    a.jsl(0x85c68b);  // proc_count_down_a8
    gm_toLogDp(a, 0xa8, gm::Keep::kA), gm_toLogAbs(a, kPartner + 0xa8, gm::Keep::kA);
    want.add("proc_count_down_a8 from " + ol_hex(v) + ": own, partner", {(uint16_t)(v ? v - 1 : 0), (uint16_t)(v + 0x10)});
    gm_setDp(a, 0xa8, (uint16_t)(v + 0x10)), gm_set(a, kPartner + 0xa8, v);
    a.jsl(0x85c68f);  // proc_partner_count_down_a8
    gm_toLogDp(a, 0xa8, gm::Keep::kA), gm_toLogAbs(a, kPartner + 0xa8, gm::Keep::kA);
    want.add("proc_partner_count_down_a8 from " + ol_hex(v) + ": own, partner",
             {(uint16_t)(v + 0x10), (uint16_t)(v ? v - 1 : 0)});
  }
  gm_setDp(a, 0xa8, 0x0100), gm_set(a, kPartner + 0xa8, 0xfffe);
  a.jsl(0x85c69b);  // proc_partner_add_a8
  gm_toLogDp(a, 0xa8, gm::Keep::kA), gm_toLogAbs(a, kPartner + 0xa8, gm::Keep::kA);
  want.add("proc_partner_add_a8: own, partner", {0x0100, 0x0001});
  r.go({{0x85c5e8, 0x85c66f}, {0x85c67b, 0x85c6a8}});
  ol_expectLog(r.log(), want);
}

// The owned object's release, the group release under its mask, and the partner detach in
// both forms: the second object halted with its player word, the partner's dp $78, flags
// and owned object, and the partner restarted at A:X.
TEST(ObjectLibraryProcesses, LinkedReleaseAndPartnerDetach) {
  constexpr uint16_t kPartner = 0x0300, kOther = 6, kHalt = 0x0808;
  ObjRun r;
  // A block of the pool (no process runs in it) as the partner's direct page.
  r.claim(0x7e0000 + kPartner, 0x80, "the partner's process block", gm::Use::kGame);
  Asm& s = r.s;
  r.operand(0x85c6ea, 0x00f0), r.operand(0x85c92c, 0x0020), r.operand(0x85c534, 0x0b0b), r.operand(0x85c6d8, 0x00f0);
  r.operand(0x868649, kHalt), r.operand(0x868656, 0x0656), r.operand(0x868664, 0x0664), r.operand(0x868c9d, 0x0c9d);
  r.atLabel(0x888574, "list_remove").op(0x48).lda('L'), gm_toLog(s), s.op(0x68), gm_toLog(s), s.op(0x6b);
  r.atLabel(0x8885f8, "group_remove").op(0x48).lda('G'), gm_toLog(s), s.op(0x68), gm_toLog(s), gm_toLogX(s, gm::Keep::kA), s.op(0x6b);
  r.atLabel(0x889874, "type_flags").lda('U'), gm_toLog(s), s.op(0x7b), gm_toLog(s), gm_toLogDp(s, 0x7c, gm::Keep::kA), s.op(0x6b);  // TDC
  Asm& a = r.a;
  OlWant want;
  r.enter();
  // obj_release_linked with and without an owned object, obj_release_group.
  for (uint16_t link : {0x0000, 0x000a}) {
    gm_setDp(a, 0x6c, link);
    a.lda(0x5555).jsl(0x85c6a8);
    if (!link) gm_toLog(a);
    gm_toLogDp(a, 0x6c, gm::Keep::kA);
    if (link) want.add("obj_release_linked: the object removed", {'L', link});
    else want.add("obj_release_linked without an object: A", 0);
    want.add("obj_release_linked " + ol_hex(link) + ": dp $6C", 0);
  }
  a.lda(0x0030).ldx(0x5555).jsl(0x85c6e9);
  want.add("obj_release_group: the group and the mask", {'G', 0x0030, 0x00f0});
  const struct { const char* what; uint32_t entry; uint16_t link, start, bank; } detaches[] = {
      {"obj_detach_and_signal", 0x85c911, 0x000c, 0x9000, 0x0088},
      {"obj_detach_and_signal_b", 0x85c915, 0x000c, 0x9100, 0x0086},
      {"obj_detach_and_signal, no owned object", 0x85c911, 0x0000, 0x0001, 0x0185},
      {"the jump to obj_detach_and_signal at $85:BC00", 0x85bc00, 0x000c, 0x9200, 0x0088},
  };
  for (const auto& c : detaches) {
    std::string w = c.what;
    gm_setDp(a, 0x2a, 2), gm_setDp(a, 0x62, kOther), gm_setDp(a, 0x68, kPartner), gm_setDp(a, 0x0a, 0x0a0a);
    gm_set(a, 0x36ca, 0), gm_set(a, 0x388e, kOther), gm_set(a, 0x3a62, 0x6262);
    for (uint16_t w2 : {(uint16_t)0x3896, (uint16_t)0x3890, (uint16_t)0x36d2, (uint16_t)0x36cc}) gm_set(a, w2, 0);
    gm_set(a, 0x3c38 + kOther, 0x0101), gm_set(a, kSpeedY + kOther, 0x0202), gm_set(a, 0x4088 + kOther, 0);
    for (uint16_t o = 0; o < 0x80; o += 2) gm_set(a, kPartner + o, (uint16_t)(0x5500 + o));
    gm_set(a, kPartner + 0x7c, 0x0003), gm_set(a, kPartner + 0x6c, c.link), gm_set(a, kPartner + 0x2a, 8);
    a.lda(c.start).ldx(c.bank).jsl(c.entry);
    a.op(0x48).op(0x7b), gm_toLog(a), a.op(0x68), gm_toLogY(a, gm::Keep::kA);  // PHA TDC .. PLA
    for (uint8_t d : {0x2a, 0x0a, 0x26, 0x28}) gm_toLogDp(a, d, gm::Keep::kA);
    for (uint16_t x : {(uint16_t)(0x3c38 + kOther), (uint16_t)(kSpeedY + kOther), (uint16_t)(0x4088 + kOther),
                       (uint16_t)0x3896, (uint16_t)0x3890, (uint16_t)0x3a62})
      gm_toLogAbs(a, x, gm::Keep::kA);
    for (uint16_t o = 0; o < 0x80; o += 2) gm_toLogAbs(a, kPartner + o, gm::Keep::kA);
    want.add(w + ": obj_update_type_flags in the partner's block: D, dp $7C", {'U', kPartner, 0x0023});
    if (c.link) want.add(w + ": the partner's object removed", {'L', c.link});
    want.add(w + ": D, Y, dp $2A, $0A, $26, $28", {kBlock, kPartner, 2, kPartner, c.start, c.bank});
    want.add(w + ": the second object's speeds and halt word", {0, 0, kHalt});
    want.add(w + ": player 2's state word and record word", {kHalt, 0x0c9d});
    want.add(w + ": the match timer", c.entry == 0x85c915 ? 0x0b0b : 0x6262);
    for (uint16_t o = 0; o < 0x80; o += 2) {
      uint16_t v = (uint16_t)(0x5500 + o);
      if (o == 0x04 || o == 0x78 || o == 0x6c) v = 0;
      if (o == 0x7c) v = 0x0023;
      if (o == 0x2a) v = 8;
      if (o == 0x3a) v = (uint16_t)(kPartner + 0xf0);
      if (o == 0x26) v = (uint16_t)(c.start - 1);
      if (o == 0x28) v = c.bank;
      want.add(w + ": the partner's word " + ol_hex(o), v);
    }
  }
  r.go({{0x85bc00, 0x85bc04}, {0x85c6a8, 0x85c6b3}, {0x85c6cc, 0x85c6f0}, {0x85c911, 0x85c942}, {0x85c533, 0x85c53a}});
  ol_expectLog(r.log(), want);
}

// The fixed pair kill from a process whose own id matches: the object group released, every
// other process of the id removed, the caller kept.
TEST(ObjectLibraryProcesses, KillFixedPairKeepsTheCaller) {
  ProcRun r;
  Asm& s = r.s;
  holder(r);
  r.operand(0x85c11e, 0x0040), r.operand(0x85c125, 0x0e01), r.operand(0x85c6ea, 0x00f0), r.operand(0x85c6f1, 0xffff);
  r.atLabel(0x8885f8, "group_remove").op(0x48).lda('G'), gm_toLog(s), s.op(0x68), gm_toLog(s), gm_toLogX(s, gm::Keep::kA), s.op(0x6b);
  Asm& a = r.a;
  r.startP();
  a.label("P");
  for (uint16_t id : {0x0e01, 0x0e02, 0x0e01}) gm_spawn(a, id, "hold");  // $0200, $0300, $0400
  gm_spawn(a, 0x0e01, "K");
  r.finish(a);
  a.label("K").jsl(0x85c11d);
  a.lda('k'), gm_toLog(a);
  logFind(a, 0x0e01), logFind(a, 0x0e02);
  a.op(0x7b), gm_toLog(a);  // TDC
  a.jml(kExit);
  r.go({{0x85c11d, 0x85c12b}, {0x85c6e9, 0x85c6f7}});
  OlWant want;
  want.add("the group and the mask", {'G', 0x0040, 0x00f0});
  want.add("back in the caller: $0E01 none but the caller, $0E02, D", {'k', 0, 0x0300, 0x0500});
  ol_expectLog(r.log(), want);
}
