// The command-list interpreter on the whole machine, translated against interpreted: one
// list that uses all 22 commands, stepped call by call, and the script timers over a table
// of countdowns. The services of other banks are stubs that log their arguments.
#include <gtest/gtest.h>

#include <map>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kStep = 0x8887dd, kTimerStart = 0x888c01, kTimerSub = 0x888c23, kTimerTick = 0x888c2b;
constexpr uint16_t kBlock = 0x0100;
constexpr uint16_t kObjType = 0x52c8, kFacing = 0x5480, kAnimReq = 0x52f8, kAnimNow = 0x53b0, kObjX = 0x3da8,
                   kObjY = 0x3f18, kSortKey = 0x4650, kPalette = 0x5608, kProjBaseX = 0x2de4,
                   kProjBaseY = 0x2e9c, kList = 0x2b72;

// A command list in ROM: words, bytes and labels for the jumps.
struct List {
  uint32_t base;
  std::vector<uint8_t> bytes;
  std::map<std::string, uint16_t> labels;
  std::vector<std::pair<size_t, std::string>> fixes;
  explicit List(uint32_t b) : base(b) {}
  List& w(uint16_t v) {
    bytes.push_back((uint8_t)v), bytes.push_back((uint8_t)(v >> 8));
    return *this;
  }
  List& b(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  List& to(const std::string& name) {
    fixes.push_back({bytes.size(), name});
    return w(0);
  }
  List& label(const std::string& name) {
    labels[name] = (uint16_t)(base + bytes.size());
    return *this;
  }
  uint16_t at(const std::string& name) const { return labels.at(name); }
  void put(std::vector<uint8_t>& image) {
    for (auto& f : fixes) {
      uint16_t v = labels.at(f.second);
      bytes[f.first] = (uint8_t)v, bytes[f.first + 1] = (uint8_t)(v >> 8);
    }
    for (size_t k = 0; k < bytes.size(); k++) gm_rom(image, base + (uint32_t)k, {bytes[k]});
  }
};

// The step's immediates: end marker $FFFF, animation words below $FF00, command i is
// $FF00 + i; the animation exit returns 1.
void stepImmediates(std::vector<uint8_t>& image) {
  imms(image, {{0x8887e3, 0xffff}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00}});
}

// A stub at adr: logs the tag and A, X, Y as given, leaves the carry as set, returns by RTL.
Asm& loggingStandIn(PageRun& r, uint32_t adr, uint16_t tag, bool a, bool x, bool y) {
  Asm& s = r.at(adr);
  gm_logTag(s, tag);
  if (a) gm_logA(s);
  if (x) gm_logX(s);
  if (y) gm_logY(s);
  return s;
}

}  // namespace

// Every command, in the table order of the handlers: the calls of the driver end at the
// animation words, the two returning commands and the end marker; each call's exit is
// recorded, and the stubs log what the handlers pass on.
TEST(ScriptStep, EveryCommandThroughTheHandlerTable) {
  PageRun r;
  stepImmediates(r.image);
  const uint16_t handlers[22] = {0x87fe, 0x8804, 0x8818, 0x8824, 0x883c, 0x8842, 0x8848, 0x8859,
                                 0x886e, 0x88ac, 0x88bb, 0x88f4, 0x8901, 0x890e, 0x891b, 0x8928,
                                 0x8968, 0x899b, 0x89ad, 0x89c2, 0x89cd, 0x89da};
  for (int k = 0; k < 22; k++) gm_romWords(r.image, 0x8889e2 + 2 * k, {handlers[k]});
  imms(r.image, {
                  {0x888806, 0x00ff},                      // the type byte's mask
                  {0x88884f, 0x0005},                      // move_x: dy
                  {0x888882, 0xffff}, {0x8888d9, 0xffff},  // negation masks
                  {0x8888d2, 0x4000},                      // place_at_other: facing bits
                  {0x8888b6, 0x0002},                      // anim_now's value
                  {0x888937, 0x0010},                      // the child's sort key
                  {0x88899f, 0x00ff}, {0x8889b1, 0x00ff}, {0x8889b4, 0x0100},
                  {0x8889dd, 0x0003},                      // step_linked_wait's value
                  {0x888d4e, 0x4000}, {0x888d57, 0x0001},  // obj_flip_facing
                  {0x888d63, 0x4000}, {0x888d6c, 0x0002},  // obj_flip_facing_b
                  {0x88848e, 0x0001}, {0x888495, 0x0002},  // obj_init: nonzero, so it returns
                  {0x8884a0, 0x000e}, {0x8884b9, 0x0004}, {0x8884d3, 0xffff}, {0x8884e8, 0x0018},
                  {0x88983c, 0x0020}, {0x889842, 0x00ff}, {0x889855, 0x0001},  // flag mark, refresh
              });
  // The list: step 1 runs to the first animation word, step 2 to anim_now, step 3 is
  // step_linked_wait, step 4 an animation word, step 5 the end marker.
  List l(0x88cb00);
  l.w(0xff00).w(0xff05);                             // flip_b, flip
  l.w(0xff01).b(0x03).to("L1").w(0xffff);            // goto_if_type: type 3 matches
  l.label("L1").w(0xff01).b(0x07).to("bad");         // type 7 does not
  l.w(0xff02).w(0x1234);                             // sound_gated
  l.w(0xff03).w(0xdffc).b(0x88).b(0x00);             // call_long to $88:DFFC
  l.w(0xff04).to("L2").w(0xffff);                    // goto
  l.label("L2").w(0xff06).w(0x0010);                 // move_x
  l.w(0xff07).w(0x0020).w(0x0030);                   // move
  l.w(0xff08).w(0x0007).w(0x0009);                   // offset_linked without a linked object
  l.w(0x0042);                                       // animation word: step 1 ends
  l.w(0xff0a).w(0x0003).w(0x0004);                   // place_at_other
  l.w(0xff0b).w(0x8011);                             // child_pair (made): obj_init_x
  l.w(0xff08).w(0x0007).w(0x0009);                   // offset_linked for the child
  l.w(0xff0c).w(0x0012);                             // child_two (none)
  l.w(0xff11).b(0x05);                               // palette_linked without a child
  l.w(0xff0d).w(0x0013);                             // child_b (made): obj_init_x_b
  l.w(0xff11).b(0x05);                               // palette_linked
  l.w(0xff12).b(0x06);                               // palette_linked_or
  l.w(0xff0e).w(0x0014);                             // child_alt (none)
  l.w(0xff0f).w(0x0015);                             // child (made)
  l.w(0xff10).w(0xff13).b(0x08).w(0x0043);           // step_linked: flag_mark, animation
  l.w(0xff13).b(0x07);                               // flag_mark for the current object
  l.w(0xff14).w(0x0099);                             // sound_obj
  l.w(0xff09).w(0x0044);                             // anim_now: step 2 ends, carry set
  l.w(0xff15).w(0xffff);                             // step_linked_wait: the linked step ends
  l.w(0x0045);                                       // step 4
  l.w(0xffff);                                       // step 5: the end
  l.label("end").w(0x0046);
  l.label("bad").w(0xffff);
  l.put(r.image);

  // Stubs of the services.
  loggingStandIn(r, 0x86fd30, 'S', true, false, false).op(0x6b);                        // snd_request_gated
  loggingStandIn(r, 0x88dffc, 'L', false, false, false).op(0x6b);                       // the long call's target
  loggingStandIn(r, 0x85c22a, 'M', false, true, true).op(0x6b);                         // obj_move_by
  loggingStandIn(r, 0x86fd7d, 'O', true, false, false).op(0x6b);                        // snd_obj_request
  loggingStandIn(r, 0x85c2ff, 'P', true, false, false).op(0x6b);                        // obj_copy_position_to
  loggingStandIn(r, 0x85c72d, 'Q', true, true, false).op(0x6b);                         // vid_obj_palette_assign
  loggingStandIn(r, 0x85c728, 'R', true, true, false).op(0x6b);                         // vid_obj_palette_assign_x
  loggingStandIn(r, 0x85cd14, 'F', true, true, false).op(0x18).op(0x6b);                // vid_palette_slot_find
  loggingStandIn(r, 0x85c754, 'G', true, false, false).op(0x18).op(0x6b);               // vid_obj_palette_reassign
  const struct { uint32_t adr; uint16_t tag, made; } copies[] = {
      {0x80f5ce, 'a', 0x0008}, {0x80f6cf, 'b', 0}, {0x80f6e1, 'c', 0x000a}, {0x80f713, 'd', 0}, {0x80f6bd, 'e', 0x000c}};
  for (auto& c : copies) {
    Asm& s = loggingStandIn(r, c.adr, c.tag, false, false, false);
    if (c.made) s.lda(c.made).staDp(0x32).op(0x38).op(0x6b);  // SEC, RTL
    else s.op(0x18).op(0x6b);                                 // CLC, RTL
  }

  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);  // TCD
  a.lda(0x0004).staDp(0x2a).lda(0x0006).staDp(0x62).stzAbs(0x0132);  // dp $32 = 0
  a.lda(0xcb00).staDp(0x2e).lda(0x0088).staDp(0x30);
  a.lda(0x0003).staAbs(kObjType + 4);
  a.lda(0x4000).staAbs(kFacing + 4);
  a.lda(0x0050).staAbs(kAnimNow + 4);
  a.lda(0x0006).staAbs(kPalette + 4);  // object 4 has palette slot 6
  a.lda(0x0100).staAbs(kObjX + 6).lda(0x0080).staAbs(kObjY + 6);
  a.lda(0xffff).staAbs(kList + 0x18);  // the display list is empty
  a.lda(0x0020).staAbs(0xeada);
  for (int k = 0; k < 5; k++) {
    a.lda(0x5a5a).op(0xa2).b({0x34, 0x12}).op(0xa0).b({0x78, 0x56});  // A, X, Y before the call
    a.jsl(kStep).record(kRecordArea + 32 * k);
    a.ldaDp(0x2e).staLong(0x7e0000 | (kRecordArea + 32 * k + 24));
  }
  MachinePair& m = r.go();
  auto rec = [&](int k) { return m.record(kRecordArea + 32 * k); };
  auto ptr = [&](int k) { return m.word(0x7e0000 | (kRecordArea + 32 * k + 24)); };
  const uint16_t C = 0x01, Z = 0x02;
  // Step 1: the animation exit.
  EXPECT_EQ(rec(0).a, 0x0001);
  EXPECT_EQ(rec(0).p & (C | Z), 0);
  EXPECT_EQ(rec(0).x, 0x0004);
  EXPECT_EQ(rec(0).y, 0x0030);  // the last move's dy
  // Step 2: anim_now returns carry set with its value.
  EXPECT_EQ(rec(1).a, 0x0002);
  EXPECT_EQ(rec(1).p & (C | Z), C);
  // Step 3: step_linked_wait returns carry clear; its nested step read the end marker.
  EXPECT_EQ(rec(2).a, 0x0003);
  EXPECT_EQ(rec(2).p & (C | Z), 0);
  EXPECT_EQ(rec(3).a, 0x0001);
  // Step 5: the end marker, with X and Y as the driver set them.
  EXPECT_EQ(rec(4).a, 0xffff);
  EXPECT_EQ(rec(4).p & (C | Z), C | Z);
  EXPECT_EQ(rec(4).x, 0x1234);
  EXPECT_EQ(rec(4).y, 0x5678);
  EXPECT_EQ(ptr(4), l.at("end"));

  // The current object: both flips undone on the facing bit, the last animation word.
  EXPECT_EQ(m.word(0x7e0000 | (kFacing + 4)), 0x4000);
  EXPECT_EQ(m.word(0x7e0000 | (kAnimReq + 4)), 0x0045);
  // place_at_other: dx negated by the facing bit, dy as read.
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 4)), 0x00fd);
  EXPECT_EQ(m.word(0x7e0000 | (kObjY + 4)), 0x0084);
  // The first child (object 8): sort key, obj_init_x's words, its offsets, the bumped
  // animation word; the second (object 10, through obj_init_x_b) gets the sort key and the
  // bump too; the last child (object 12) took the nested step's animation word.
  EXPECT_EQ(m.word(0x7e0000 | (kSortKey + 8)), 0x0010);
  EXPECT_EQ(m.word(0x7e0000 | (kProjBaseX + 8)), 0xfff9);
  EXPECT_EQ(m.word(0x7e0000 | (kProjBaseY + 8)), 0x0020 + 9);
  EXPECT_EQ(m.word(0x7e0000 | (kAnimNow + 8)), m.word(0x7e0000 | (kAnimReq + 8)) + 1);
  EXPECT_EQ(m.word(0x7e0000 | (kSortKey + 10)), 0x0010);
  EXPECT_EQ(m.word(0x7e0000 | (kAnimNow + 10)), m.word(0x7e0000 | (kAnimReq + 10)) + 1);
  EXPECT_EQ(m.word(0x7e0000 | (kAnimReq + 12)), 0x0043);
  EXPECT_EQ(m.word(kBlock + 0x32), 0x000c);
  EXPECT_EQ(m.word(kBlock + 0x2a), 0x0004);
  // The three children went in front of each other (same key and y): 12, 10, 8.
  EXPECT_EQ(m.word(0x7e0000 | (kList + 0x18)), 0x000c);
  EXPECT_EQ(m.word(0x7e0000 | (kList + 0x0c)), 0x000a);
  EXPECT_EQ(m.word(0x7e0000 | (kList + 0x0a)), 0x0008);
  EXPECT_EQ(m.word(0x7e0000 | (kList + 0x08)), 0xffff);
  // Slot 6 of object 4 refreshed; flag bit set in dp $7C.
  EXPECT_EQ(m.word(0x7e1af2 + 6), 0x0001);
  EXPECT_EQ(m.word(kBlock + 0x7c), 0x0020);

  std::vector<uint16_t> want = {
      'S', 0x1234,          // sound_gated
      'L',                  // call_long
      'M', 0x0010, 0x0005,  // move_x
      'M', 0x0020, 0x0030,  // move
      'a', 'b',             // child_pair made, child_two not
      'c', 'Q', 0x0005, 0x000a, 'R', 0x0106, 0x000a,  // child_b, the two palette commands
      'd', 'e',             // child_alt not, child made
      'P', 0x000c,          // step_linked: the position copy
      'G', 0x0008,          // the child's flag mark: no slot yet
      'F', 0x0007, 0x0006,  // the object's flag mark: slot 6
      'O', 0x0099,          // sound_obj
      'P', 0x000c,          // step_linked_wait
  };
  EXPECT_EQ(m.log(), want);
}

// The timers: each case sets the countdown, the elapsed ticks, the reload and the list's
// next word, then ticks once (or starts, or subtracts).
TEST(ScriptTimers, CountdownsReloadsAndSteps) {
  PageRun r;
  stepImmediates(r.image);
  imms(r.image, {{0x888c01, 0x0fff}, {0x888c08, 0x0001}});
  gm_romWords(r.image, 0x88cb00, {0x0042, 0x0000});  // an animation word, and a zero word
  enum Kind { Tick, Start, Sub };
  struct Case {
    Kind kind;
    uint16_t timer, elapsed, a, word;  // word: list offset ($CB00: animation, $CB02: zero)
    uint16_t wantTimer, wantReload, wantA, wantPtr;
    bool stepped, z, c;
  } cases[] = {
      {Tick, 5, 3, 0, 0xcb00, 2, 0x10, 2, 0xcb00, false, false, true},
      {Tick, 3, 3, 0, 0xcb00, 0x10, 0x10, 1, 0xcb02, true, false, false},       // zero runs out
      {Tick, 2, 7, 0, 0xcb00, 0x10, 0x10, 1, 0xcb02, true, false, false},       // -5: reload, not minus 5
      {Tick, 0x8001, 1, 0, 0xcb00, 0x10, 0x10, 1, 0xcb02, true, false, false},  // $8000 runs out
      {Tick, 0x8000, 1, 0, 0xcb00, 0x7fff, 0x10, 0x7fff, 0xcb00, false, false, true},
      {Tick, 4, 0, 0, 0xcb00, 4, 0x10, 4, 0xcb00, false, false, true},          // no tick
      {Tick, 0, 0, 0, 0xcb00, 0x10, 0x10, 1, 0xcb02, true, false, false},
      {Tick, 1, 1, 0, 0xcb02, 0x10, 0x10, 0, 0xcb02, false, true, true},        // zero word: no step
      {Start, 0x1111, 0, 0x0fff, 0xcb00, 0x0fff, 0x0fff, 0x0fff, 0xcb00, false, true, true},
      {Start, 0x1111, 0, 0x0020, 0xcb00, 0x0001, 0x0020, 0x0001, 0xcb00, false, false, false},
      {Sub, 2, 7, 0, 0xcb00, 0xfffb, 0x10, 0xfffb, 0xcb00, false, false, false},
      {Sub, 7, 2, 0, 0xcb00, 5, 0x10, 5, 0xcb00, false, false, true},
  };
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  a.lda(0x0004).staDp(0x2a).lda(0x0088).staDp(0x30);
  int n = 0;
  for (const Case& c : cases) {
    uint16_t rec = (uint16_t)(kRecordArea + 32 * n++);
    a.lda(0x0010).staDp(0x74).lda(c.timer).staDp(0x76).lda(c.elapsed).staDp(0x08).lda(c.word).staDp(0x2e);
    a.lda(0).staAbs(kAnimReq + 4);
    a.lda(c.a);
    a.jsl(c.kind == Tick ? kTimerTick : c.kind == Start ? kTimerStart : kTimerSub);
    a.record(rec);
    a.ldaDp(0x76).staLong(0x7e0000 | (rec + 24)).ldaDp(0x74).staLong(0x7e0000 | (rec + 26));
    a.ldaDp(0x2e).staLong(0x7e0000 | (rec + 28)).ldaAbs(kAnimReq + 4).staLong(0x7e0000 | (rec + 30));
  }
  MachinePair& m = r.go();
  n = 0;
  for (const Case& c : cases) {
    uint16_t rec = (uint16_t)(kRecordArea + 32 * n);
    SCOPED_TRACE(n++);
    Record got = m.record(rec);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 24)), c.wantTimer);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 26)), c.wantReload);
    EXPECT_EQ(got.a, c.wantA);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 28)), c.wantPtr);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 30)), c.stepped ? 0x0042 : 0);
    EXPECT_EQ((got.p & 0x02) != 0, c.z);
    if (!c.stepped) {
      EXPECT_EQ((got.p & 0x01) != 0, c.c);
    }
  }
}
