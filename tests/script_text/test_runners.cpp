// The script runners in a process on the whole machine, translated against interpreted:
// one process far-calls script_run, script_run_with_arg, script_run_from,
// script_run_paired and script_run_until in turn while the driver makes one scheduler
// pass per tick and logs both objects' requested animations after each pass.
#include <gtest/gtest.h>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kPass = 0x88c62d, kPoolInit = 0x88c691, kSpawn = 0x88c6e7;
constexpr uint8_t STP = 0xdb;
constexpr uint16_t kTick = 0x1a0e, kRootLink = 0x1800, kAnim = 0x52f8;

// Lists in ROM (end marker 0, animation words below $FF00, command i = $FF00 + i).
void lists(std::vector<uint8_t>& image) {
  pokeWords(image, 0x88e800, {0x0010, 0xff09, 0x0011, 0x0012, 0x0000});  // run: anim_now in between
  pokeWords(image, 0x88e820, {0x0020, 0xff09, 0x0021, 0x0022, 0x0000});  // with_arg, count 2
  pokeWords(image, 0x88e840, {0x0030, 0x0031, 0x0032, 0x0000});          // from: backwards
  pokeWords(image, 0x88e860, {0x0050, 0x0051, 0x0052, 0x0053, 0x0000});  // paired: first object
  pokeWords(image, 0x88e880, {0x0060, 0x0061, 0x0000});                  // paired: second object
  pokeWords(image, 0x88e8a0, {0x0070, 0x0000});                          // until
}

}  // namespace

TEST(ScriptRunners, RunWithArgFromPairedAndUntilAcrossPasses) {
  PageRun r;
  km_kernelImmediates(r.image);
  imms(r.image, {{0x8887e3, 0x0000}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},
               {0x8888b6, 0x0002},                        // anim_now's value
               {0x888b7c, 0x00ff}, {0x888b83, 0x00ff},   // with_arg: the wait's and count's bits
               {0x8886bb, 0x0018}});                      // the pass's sort step: an empty list
  pokeWords(r.image, 0x8889e2 + 2 * 9, {0x88ac});           // command 9: script_cmd_anim_now
  lists(r.image);
  {
    Asm& s = r.stubAt(0x85c26b);  // obj_restore_position
    logTag(s, 'Q');
    s.op(0x6b);
  }
  {
    Asm& s = r.stubAt(0x85c9ea);  // obj_stamp_matches_self: the answer from $7E:3300
    logTag(s, 'U');
    s.op24(0xaf, 0x7e3300).branch(0xf0, "gone").op(0x38).op(0x6b).label("gone").op(0x18).op(0x6b);
  }
  Asm& a = r.a;
  a.labels["script_run"] = 0x888ab0;
  a.labels["script_run_with_arg"] = 0x888b79;
  a.labels["script_run_from"] = 0x888b40;
  a.labels["script_run_paired"] = 0x888cec;
  a.labels["script_run_until"] = 0x888ace;
  prologue(a);
  a.lda(0xffff).staAbs(0x2b72 + 0x18);
  a.lda(0x1800).op(0x5b).jsl(kPoolInit);
  a.lda(0x0001).staAbs(0x3300);
  a.lda(0x0100).staAbs(kTick);
  a.ldy(0x0001).ldaAdr("P").ldx(0x0088).jsl(kSpawn);
  for (int k = 0; k < 14; k++) {
    a.lda((uint16_t)(0x0100 + k)).staAbs(kTick).jsl(kPass);
    a.ldaAbs(kAnim + 4);
    logA(a);
    a.ldaAbs(kAnim + 6);
    logA(a);
  }
  a.ldaAbs(kRootLink).staLong(0x7e3302);
  a.op(STP);
  // The process: object 4, its list, and the runners one after another.
  a.label("P").lda(0x0004).staDp(0x2a).lda(0x0088).staDp(0x30).lda(0x7777).staDp(0x32);
  a.lda(0xe800).staDp(0x2e).lda(0x0002).far("script_run");
  logTag(a, 'r');
  a.lda(0xe820).staDp(0x2e).lda(0x0102).far("script_run_with_arg");
  logTag(a, 'w');
  a.ldaDp(0x32);
  logA(a);
  a.lda(0xe840).staDp(0x2e).ldx(0x0001).lda(0xffff).far("script_run_from");
  logTag(a, 'f');
  a.lda(0xe860).staDp(0x2e).lda(0x0006).staDp(0x32).lda(0xe880).staDp(0x36).lda(0x0088).staDp(0x38);
  a.lda(0x0001).far("script_run_paired");
  logTag(a, 'p');
  a.lda(0xe8a0).staDp(0x2e).lda(0x0001).far("script_run_until");
  logTag(a, 'u');
  a.lda(0x0000).staLong(0x7e3300);  // the object is gone from now on
  a.lda(0xe8a0).staDp(0x2e).lda(0x0001).far("script_run_until");
  logTag(a, 'x');  // not reached: the process has ended
  a.op(STP);
  KernelPair& m = r.go(200000);

  const uint16_t U = 'U', Q = 'Q';
  std::vector<uint16_t> want = {
      0x10, 0,  // pass 1: the first word, then a sleep of 2
      0x10, 0,
      0x12, 0,  // pass 3: anim_now steps again at once: $11, then $12
      0x12, 0,
      'r', 0x20, 0,        // pass 5: the end; with_arg's first step, a sleep of 1
      0x21, 0,             // pass 6: anim_now, and a sleep all the same
      'w', 0x7777, 0x32, 0,  // pass 7: the count is out, dp $32 back; from: the last word
      0x31, 0,
      0x30, 0,
      'f', Q, 0x50, 0x60,  // pass 10: paired steps
      Q, 0x51, 0x61,
      Q, 'p', U, 0x70, 0x61,  // pass 12: the second list ends (A = 0); until's first step
      U, 'u', U, 0x70, 0x61,  // pass 13: its end, then the second run ends the process
      0x70, 0x61,
  };
  EXPECT_EQ(m.log(), want);
  EXPECT_EQ(m.word(0x7e3302), 0);  // no process left
  // The software stack of the dead block still holds the wait and the far-call address.
  EXPECT_EQ(m.word(0x0100 + 0x3a), 0x0200 - 5);
}
