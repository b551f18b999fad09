// The script runners in a process on the whole machine, translated against interpreted:
// one process far-calls script_run, script_run_with_arg, script_run_from,
// script_run_paired and script_run_until in turn while the driver makes one scheduler
// pass per tick and logs both objects' requested animations after each pass.
#include <gtest/gtest.h>

#include <string>

#include "script_text_machine.h"

using namespace st;

namespace {

using gm::kPass, gm::kPoolInit, gm::kSpawn;
constexpr uint16_t kRootLink = 0x1800, kAnim = 0x52f8;
using gm::kTick;
// The test's words in the tests' buffers, past the records (kRecordArea): the stamp
// stand-in's answer, and the root block's link that the driver keeps after the passes.
constexpr uint16_t kAnswer = 0x6c00, kLeft = 0x6c02;
void claimWords(PageRun& r) { r.claim(0x7e0000 | kAnswer, 4, "the stamp answer and the root's link"); }

// Lists in ROM (end marker 0, animation words below $FF00, command i = $FF00 + i).
void lists(std::vector<uint8_t>& image) {
  gm_romWords(image, 0x88cb00, {0x0010, 0xff09, 0x0011, 0x0012, 0x0000});  // run: anim_now in between
  gm_romWords(image, 0x88cb20, {0x0020, 0xff09, 0x0021, 0x0022, 0x0000});  // with_arg, count 2, wait 3
  gm_romWords(image, 0x88cb40, {0x0030, 0x0031, 0x0032, 0x0000});          // from: backwards
  gm_romWords(image, 0x88cb60, {0x0050, 0x0051, 0x0052, 0x0053, 0x0000});  // paired: first object
  gm_romWords(image, 0x87cb80, {0x0060, 0x0061, 0x0000});                  // paired: second object, bank $87
  gm_romWords(image, 0x88cb80, {0x0068, 0x0069, 0x0000});                  // the same offset in bank $88
  gm_romWords(image, 0x88cba0, {0x0070, 0x0000});                          // until
}

// A stand-in for an object stamp test at adr: logs 'U' (and X), answers from kAnswer
// (nonzero: carry set, the object is still the process's).
void stampStub(PageRun& r, uint32_t adr, bool withX) {
  Asm& s = r.at(adr);
  gm_logTag(s, 'U');
  if (withX) gm_logX(s);
  std::string gone = "gone" + std::to_string(adr);
  s.op24(0xaf, 0x7e0000 | kAnswer).branch(0xf0, gone).op(0x38).op(0x6b).label(gone).op(0x18).op(0x6b);
}

}  // namespace

TEST(ScriptRunners, RunWithArgFromPairedAndUntilAcrossPasses) {
  PageRun r;
  claimWords(r);
  gm_kernelImmediates(r.image);
  imms(r.image, {{0x8887e3, 0x0000}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},
               {0x8888b6, 0x0002},                        // anim_now's value
               {0x888b7c, 0x00ff}, {0x888b83, 0x00ff},   // with_arg: the wait's and count's bits
               {0x8886bb, 0x0018}});                      // the pass's sort step: an empty list
  gm_romWords(r.image, 0x8889e2 + 2 * 9, {0x88ac});           // command 9: script_cmd_anim_now
  lists(r.image);
  {
    Asm& s = r.at(0x85c26b);  // obj_restore_position
    gm_logTag(s, 'Q');
    s.op(0x6b);
  }
  stampStub(r, 0x85c9ea, false);  // obj_stamp_matches_self
  Asm& a = r.a;
  a.labels["script_run"] = 0x888ab0;
  a.labels["script_run_with_arg"] = 0x888b79;
  a.labels["script_run_from"] = 0x888b40;
  a.labels["script_run_paired"] = 0x888cec;
  a.labels["script_run_until"] = 0x888ace;
  prologue(a);
  a.lda(0xffff).staAbs(0x2b72 + 0x18);
  gm_poolStart(a);
  a.lda(0x0001).staAbs(kAnswer);
  a.lda(0x0100).staAbs(kTick);
  gm_spawn(a, 0x0001, "P");
  for (int k = 0; k < 18; k++) {
    gm_passAt(a, (uint16_t)(0x0100 + k));
    a.ldaAbs(kAnim + 4);
    gm_logA(a);
    a.ldaAbs(kAnim + 6);
    gm_logA(a);
  }
  a.ldaAbs(kRootLink).staLong(0x7e0000 | kLeft);
  a.op(gm::STP);
  // The process: object 4, its list, and the runners one after another.
  a.label("P").lda(0x0004).staDp(0x2a).lda(0x0088).staDp(0x30).lda(0x7777).staDp(0x32);
  a.lda(0xcb00).staDp(0x2e).lda(0x0002).far("script_run");
  gm_logTag(a, 'r');
  a.lda(0xcb20).staDp(0x2e).lda(0x0302).far("script_run_with_arg");
  gm_logTag(a, 'w');
  a.ldaDp(0x32);
  gm_logA(a);
  a.lda(0xcb40).staDp(0x2e).ldx(0x0001).lda(0xffff).far("script_run_from");
  gm_logTag(a, 'f');
  a.lda(0xcb60).staDp(0x2e).lda(0x0006).staDp(0x32).lda(0xcb80).staDp(0x36).lda(0x0087).staDp(0x38);
  a.lda(0x0001).far("script_run_paired");
  gm_logTag(a, 'p');
  a.ldaDp(0x38);  // the second list's bank, written back after each step
  gm_logA(a);
  a.lda(0xcba0).staDp(0x2e).lda(0x0001).far("script_run_until");
  gm_logTag(a, 'u');
  a.lda(0x0000).staLong(0x7e0000 | kAnswer);  // the object is gone from now on
  a.lda(0xcba0).staDp(0x2e).lda(0x0001).far("script_run_until");
  gm_logTag(a, 'x');  // not reached: the process has ended
  MachinePair& m = r.go(200000);

  const uint16_t U = 'U', Q = 'Q';
  std::vector<uint16_t> want = {
      0x10, 0,  // pass 1: the first word, then a sleep of 2
      0x10, 0,
      0x12, 0,  // pass 3: anim_now steps again at once: $11, then $12
      0x12, 0,
      'r', 0x20, 0,        // pass 5: the end; with_arg's first step, a sleep of 3
      0x20, 0,
      0x20, 0,
      0x21, 0,             // pass 8: anim_now, and a sleep all the same
      0x21, 0,
      0x21, 0,
      'w', 0x7777, 0x32, 0,  // pass 11: the count is out, dp $32 back; from: the last word
      0x31, 0,
      0x30, 0,
      'f', Q, 0x50, 0x60,  // pass 14: paired steps
      Q, 0x51, 0x61,
      Q, 'p', 0x87, U, 0x70, 0x61,  // pass 16: the second list ends (A = 0); until's first step
      U, 'u', U, 0x70, 0x61,  // pass 17: its end, then the second run ends the process
      0x70, 0x61,
  };
  EXPECT_EQ(m.log(), want);
  EXPECT_EQ(m.word(0x7e0000 | kLeft), 0);  // no process left
  // The software stack of the dead block still holds the wait and the far-call address.
  EXPECT_EQ(m.word(0x0100 + 0x3a), 0x0200 - 5);
}

// The selecting, marking, dp $78, backward and paired runners and the object test in one process:
// the driver logs the object's requested animation and its mark word after each pass and
// clears the mark; the process logs a tag and its software stack pointer after each runner.
TEST(ScriptRunners, SelectingMarkedArg78BackwardAndTheObjectTest) {
  PageRun r;
  claimWords(r);
  gm_kernelImmediates(r.image);
  constexpr uint16_t kMark = 0x5468, kType = 0x52c8, kMarkValue = 0x0055;
  imms(r.image, {{0x8887e3, 0x0000}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},
                 {0x8888b6, 0x0002},                                             // anim_now's value
                 {0x888a25, 0x00ff}, {0x888a2e, 0x00ff}, {0x888a34, 0x00ff}, {0x888a3d, 0x00ff},
                 {0x888afe, kMarkValue}, {0x8886bb, 0x0018}});
  gm_romWords(r.image, 0x8889e2 + 2 * 9, {0x88ac});  // command 9: script_cmd_anim_now
  gm_romWords(r.image, 0x8895c3 + 8, {0xccc0, 0x0088});  // type 2, alternative: scripts at $88:CCC0
  gm_romWords(r.image, 0x889633 + 8, {0xccd0, 0x0088});  // type 2, main: scripts at $88:CCD0
  gm_romWords(r.image, 0x88ccc0, {0xcbf0, 0xcbc0});
  gm_romWords(r.image, 0x88ccd0, {0xcbd0});
  gm_romWords(r.image, 0x88cbc0, {0x0080, 0x0081, 0x0000});
  gm_romWords(r.image, 0x88cbd0, {0x0090, 0xff09, 0x0091, 0x0092, 0x0000});
  gm_romWords(r.image, 0x88cbe0, {0x00a0, 0xff09, 0x00a1, 0x00a2, 0x0000});
  gm_romWords(r.image, 0x88cbf0, {0x00b0, 0x0000});
  gm_romWords(r.image, 0x88cbb0, {0x00c0, 0x00c1, 0x0000});  // paired: the first object's list
  gm_romWords(r.image, 0x88cba0, {0x00d0, 0x0000});          // and the second's
  r.at(0x85c26b).op(0x6b);                             // obj_restore_position
  stampStub(r, 0x85c9ec, true);  // obj_stamp_matches
  Asm& a = r.a;
  a.labels["run_select_alt"] = 0x888a24;
  a.labels["run_select"] = 0x888a33;
  a.labels["run_marked"] = 0x888af6;
  a.labels["run_arg78"] = 0x888aad;
  a.labels["run_from_select"] = 0x888b2f;
  a.labels["run_from"] = 0x888b40;
  a.labels["run_paired"] = 0x888cec;
  prologue(a);
  a.lda(0xffff).staAbs(0x2b72 + 0x18);
  a.lda(2).staAbs(kType + 4);
  gm_poolStart(a);
  a.lda(0x0001).staAbs(kAnswer);
  a.lda(0x0100).staAbs(kTick);
  gm_spawn(a, 0x0001, "P");
  for (int k = 0; k < 18; k++) {
    gm_passAt(a, (uint16_t)(0x0100 + k));
    a.ldaAbs(kAnim + 4);
    gm_logA(a);
    a.ldaAbs(kMark + 4);
    gm_logA(a);
    a.stzAbs(kMark + 4);
  }
  a.ldaAbs(kRootLink).staLong(0x7e0000 | kLeft);
  a.op(gm::STP);
  auto tagStack = [&](uint16_t tag) {
    gm_logTag(a, tag);
    a.ldaDp(0x3a);
    gm_logA(a);
  };
  a.label("P").lda(0x0004).staDp(0x2a).lda(0x0088).staDp(0x30);
  tagStack('s');
  a.lda(0x0201).far("run_select_alt");  // script 1 of the alternative lists, wait 2
  tagStack('a');
  a.lda(0x0100).far("run_select");      // script 0, wait 1
  tagStack('b');
  a.lda(0xcbe0).staDp(0x2e).lda(0x0001).far("run_marked");
  tagStack('c');
  a.lda(0xcbf0).staDp(0x2e).ldx(0x0001).lda(0x7878).far("run_arg78");
  tagStack('d');
  a.ldaDp(0x78);
  gm_logA(a);
  a.ldx(0x0001).lda(0x0000).far("run_from_select");  // script 0 of the main lists, backwards
  tagStack('e');
  a.ldx(0x0001).lda(0x0000).far("run_from");  // script 0 of the alternative lists (not the wait's 1)
  tagStack('h');
  a.lda(0xcbb0).staDp(0x2e).lda(0x0006).staDp(0x32).lda(0xcba0).staDp(0x36).lda(0x0088).staDp(0x38);
  a.lda(0x0002).far("run_paired");  // a wait of 2, unlike the wait left in the stack's slot
  tagStack('p');
  a.jsl(0x888b1c);  // obj_end_if_done: the object is there
  tagStack('f');
  a.lda(0x0000).staLong(0x7e0000 | kAnswer).ldx(0x0006).jsl(0x888b1e);  // obj_end_if_done_x: gone
  tagStack('g');  // not reached
  MachinePair& m = r.go(200000);

  std::vector<uint16_t> got = m.log();
  ASSERT_GE(got.size(), 2u);
  const uint16_t S = got[1], M = kMarkValue, U = 'U';
  std::vector<uint16_t> want = {
      's', S, 0x80, 0,     // pass 1: the selected list's first word, a sleep of 2
      0x80, 0,
      0x81, 0,
      0x81, 0,
      'a', S, 0x90, 0,     // pass 5: the end; the main selection, a sleep of 1
      0x92, 0,             // anim_now steps again at once
      'b', S, 0xa0, M,     // pass 7: marked before its first step
      0xa2, M,             // marked again before the step after anim_now
      'c', S, 0xb0, M,     // pass 9: and before the end; dp $78 set, its first step
      'd', S, 0x7878, 0x92, 0,  // pass 10: the main script 0 from its last word back
      0x91, 0,
      0xff09, 0,           // a command word shown as an animation word
      0x90, 0,
      'e', S, 0xb0, 0,     // pass 14: the alternative script 0 from its last (only) word
      'h', S, 0xc0, 0,     // pass 15: paired steps, a sleep of 2
      0xc0, 0,
      'p', S, U, 4, 'f', S, U, 6, 0xc1, 0,  // pass 17: the second list's end; the object is there, then gone
      0xc1, 0,
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.word(0x7e0000 | kLeft), 0);  // no process left
}
