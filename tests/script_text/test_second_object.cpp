// Stepping a second object on the whole machine, translated against interpreted: the
// secondary step, the step as the second object, the step handed to the partner process
// (with a selected script or the caller's list), the first step of the second object's
// script for the partner, and the paired step. Each call's registers, direct-page words,
// the partner's list pointer and the objects are checked against a model of the calls;
// place_at_other in the lists shows which object each step took as its second object.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kSecondary = 0x8886f1, kAsOther = 0x888c59, kForPartner = 0x888cbb, kForOther = 0x888a64,
                   kPaired = 0x888d08;
constexpr uint16_t kObjX = 0x3da8, kObjY = 0x3f18, kAnimReq = 0x52f8, kFacing = 0x5480, kObjType = 0x52c8;
constexpr uint16_t kBlock = 0x0200, kPartner = 0x0500, kDump = 0x6000, kResults = 0x6100;
constexpr uint16_t kEnd = 0xffff, kPlace = 0xff0a;  // the end marker; command 10, place_at_other
constexpr uint16_t kObjects[] = {4, 6, 8};
constexpr uint8_t kDps[] = {0x2a, 0x2e, 0x30, 0x32, 0x36, 0x38, 0x62};

// Lists in bank $88 and the per-type script lists of the alternative selection.
const std::map<uint16_t, std::vector<uint16_t>> kLists = {
    {0xcb00, {0x0045, kEnd}},
    {0xcb10, {kPlace, 3, 0xfffe, 0x0042, kEnd}},
    {0xcb20, {kEnd}},
    {0xcb30, {0x0044, 0x0046, kPlace, 7, 0, 0x0047, kEnd}},
    {0xcb50, {kPlace, 5, 1, 0x0043, kEnd}},
    {0xcb60, {0x0048, kEnd}},
    {0xcb70, {kPlace, 0xfff0, 9, 0x0049, kEnd}},
};
struct TypeEntry {
  uint16_t list, bank;  // the bank word: the bank, then the fourth byte
  std::vector<uint16_t> scripts;
};
const std::map<uint16_t, TypeEntry> kTypes = {
    {2, {0xcc00, 0x5588, {0xcb00, 0xcb30, 0xcb60}}},
    {3, {0xcc10, 0x0088, {0xcb50, 0xcb70}}},
};

struct Call {
  const char* name;
  uint32_t routine;
  uint16_t a;
  std::map<uint8_t, uint16_t> dp;  // set before the call
};

// The calls as the routines must act: dp words, the partner's words, the objects.
struct Model {
  std::map<uint8_t, uint16_t> dp;
  uint16_t partner2e = 0, partner30 = 0;
  std::map<uint16_t, uint16_t> x, y, anim, facing, type;
  struct Exit {
    uint16_t a;
    bool carry;
  };
  static uint16_t word(uint16_t adr) {
    for (auto& [base, words] : kLists)
      if (adr >= base && (size_t)adr < base + 2 * words.size()) return words[(adr - base) / 2];
    ADD_FAILURE() << "no list word at " << std::hex << adr;
    return kEnd;
  }
  // One script_step along the list at off for obj, with other as its second object.
  Exit step(uint16_t& off, uint16_t obj, uint16_t other) {
    for (;;) {
      uint16_t w = word(off);
      off += 2;
      if (w == kEnd) return {kEnd, true};
      if (w < 0xff00) {
        anim[obj] = w;
        return {0x0001, false};
      }
      EXPECT_EQ(w, kPlace);
      uint16_t dx = word(off), dy = word(off + 2);
      off += 4;
      if (facing[obj] & 0x4000) dx = (uint16_t)-dx;
      x[obj] = x[other] + dx, y[obj] = y[other] + dy;
    }
  }
  void selectAlt(uint16_t obj, uint16_t n, uint16_t& off, uint16_t& bank) {
    const TypeEntry& t = kTypes.at(type[obj]);
    uint16_t w = t.scripts.at(n);
    off = w ? w : n, bank = t.bank;
  }
  // Registers after the call: A, X (or -1 when not checked), Y (or -1), carry, Z, N.
  struct Regs {
    uint16_t a;
    int x, y;
    bool carry, z, n;
  };
  Regs call(const Call& c) {
    for (auto& [d, v] : c.dp) dp[d] = v;
    uint16_t caller = dp[0x2a];
    auto fromCaller = [&](Exit e, int x, int yv) {
      return Regs{caller, x, yv, e.carry, caller == 0, (caller & 0x8000) != 0};
    };
    switch (c.routine) {
      case kSecondary: {
        Exit e = step(dp[0x36], dp[0x32], caller);
        return fromCaller(e, -1, e.a);
      }
      case kAsOther: {
        Exit e = step(dp[0x2e], dp[0x62], dp[0x62]);
        return fromCaller(e, -1, -1);
      }
      case kForPartner: {
        uint16_t off = dp[0x2e], bank = dp[0x30];
        if (!(c.a & 0x8000)) selectAlt(dp[0x62], c.a, off, bank);
        Exit e = step(off, dp[0x62], dp[0x62]);
        partner2e = off, partner30 = bank;
        return fromCaller(e, dp[0x68], -1);
      }
      case kForOther: {
        uint16_t off, bank, obj = dp[0x62];
        selectAlt(obj, c.a & 0xff, off, bank);
        off += 2 * (c.a >> 8);
        Exit e = step(off, obj, caller);
        partner2e = off, partner30 = bank;
        return fromCaller(e, dp[0x68], -1);
      }
      default: {  // kPaired
        step(dp[0x2e], caller, dp[0x62]);
        Exit e = step(dp[0x36], dp[0x32], caller);
        return Regs{e.a, -1, e.a, e.carry, e.a == 0, (e.a & 0x8000) != 0};
      }
    }
  }
};

}  // namespace

TEST(ScriptSecondObject, StepsForTheSecondObjectAndThePartner) {
  const Call calls[] = {
      {"secondary: the caller's object is the second object", kSecondary, 0,
       {{0x2a, 4}, {0x2e, 0xcb00}, {0x30, 0x0088}, {0x32, 6}, {0x36, 0xcb10}, {0x38, 0x0088}, {0x62, 8}}},
      {"secondary at the end marker", kSecondary, 0, {{0x36, 0xcb20}, {0x32, 8}}},
      {"secondary, caller's object 0", kSecondary, 0, {{0x2a, 0}, {0x36, 0xcb60}, {0x32, 6}}},
      {"as other: it is its own second object", kAsOther, 0, {{0x2a, 4}, {0x2e, 0xcb50}, {0x62, 8}}},
      {"as other at the end marker", kAsOther, 0, {{0x2a, 6}, {0x2e, 0xcb20}, {0x62, 4}}},
      {"for partner: script 1 of the second object's type", kForPartner, 1,
       {{0x2a, 4}, {0x2e, 0xcb00}, {0x30, 0x0088}, {0x62, 6}, {0x68, kPartner}}},
      {"for partner: the caller's list", kForPartner, 0x8000, {{0x2e, 0xcb00}, {0x62, 8}}},
      {"for partner: type 3", kForPartner, 0, {{0x2a, 6}, {0x62, 8}, {0x2e, 0xcb10}}},
      {"for other: script 1 from its third word", kForOther, 0x0201,
       {{0x2a, 4}, {0x62, 6}, {0x2e, 0xcb20}, {0x30, 0x0088}, {0x68, kPartner}}},
      {"for other: type 3, script 1", kForOther, 0x0001, {{0x2a, 6}, {0x62, 8}}},
      {"paired: the first object is the second's second object", kPaired, 0,
       {{0x2a, 8}, {0x2e, 0xcb60}, {0x30, 0x0088}, {0x32, 6}, {0x36, 0xcb70}, {0x38, 0x5588}, {0x62, 4}}},
      {"paired at the second list's end", kPaired, 0,
       {{0x2a, 4}, {0x2e, 0xcb00}, {0x32, 8}, {0x36, 0xcb20}, {0x38, 0x0088}, {0x62, 6}}},
      {"paired after the first list's end", kPaired, 0,
       {{0x2a, 6}, {0x2e, 0xcb20}, {0x32, 8}, {0x36, 0xcb10}, {0x62, 4}}},
  };
  PageRun r;
  imms(r.image, {{0x8887e3, kEnd}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},
                 {0x8888d2, 0x4000}, {0x8888d9, 0xffff},  // place_at_other
                 {0x888a45, 0x00ff}, {0x888a58, 0x00ff}});
  gm_romWords(r.image, 0x8889e2 + 2 * 10, {0x88bb});
  for (auto& [base, words] : kLists)
    for (size_t k = 0; k < words.size(); k++) gm_romWords(r.image, 0x880000 | (base + 2 * k), {words[k]});
  for (auto& [t, e] : kTypes) {
    gm_romWords(r.image, 0x8895c3 + 4 * t, {e.list, e.bank});
    for (size_t k = 0; k < e.scripts.size(); k++) gm_romWords(r.image, 0x880000 | (e.list + 2 * k), {e.scripts[k]});
  }
  {
    Asm& s = r.at(0x85c26b);  // obj_restore_position: logs the object
    s.ldaDp(0x2a);
    gm_logA(s);
    s.op(0x6b);
  }
  Model model;
  const uint16_t xs[] = {100, 200, 300}, ys[] = {50, 60, 70}, facings[] = {0, 0, 0x4000}, types[] = {3, 2, 3};
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);  // TCD
  for (int k = 0; k < 3; k++) {
    uint16_t o = kObjects[k];
    model.x[o] = xs[k], model.y[o] = ys[k], model.facing[o] = facings[k], model.type[o] = types[k];
    a.lda(xs[k]).staAbs(kObjX + o).lda(ys[k]).staAbs(kObjY + o).lda(facings[k]).staAbs(kFacing + o);
    a.lda(types[k]).staAbs(kObjType + o).stzAbs(kAnimReq + o);
  }
  for (uint8_t d : {0x2a, 0x2e, 0x30, 0x32, 0x36, 0x38, 0x62, 0x68}) a.lda(0).staDp(d), model.dp[d] = 0;
  a.stzAbs(kPartner + 0x2e).stzAbs(kPartner + 0x30);
  for (size_t n = 0; n < std::size(calls); n++) {
    const Call& c = calls[n];
    for (auto& [d, v] : c.dp) a.lda(v).staDp(d);
    a.ldx(0x7777).ldy(0x6666).lda(c.a).jsl(c.routine).jsl("dump");
    a.ldx(kDump).ldy((uint16_t)(kResults + 0x40 * n)).lda(0x3f).b({0x54, 0x7e, 0x7e});  // MVN
  }
  a.op(gm::STP);
  // dump: the registers and flags as the call left them, the direct-page words, the
  // partner's list pointer and the objects, at kDump.
  a.label("dump").record(kDump);
  for (size_t k = 0; k < std::size(kDps); k++) a.ldaDp(kDps[k]).staAbs((uint16_t)(kDump + 0x18 + 2 * k));
  a.ldaAbs(kPartner + 0x2e).staAbs(kDump + 0x26).ldaAbs(kPartner + 0x30).staAbs(kDump + 0x28);
  for (int k = 0; k < 3; k++) {
    uint16_t o = kObjects[k], at = (uint16_t)(kDump + 0x2a + 6 * k);
    a.ldaAbs(kObjX + o).staAbs(at).ldaAbs(kObjY + o).staAbs(at + 2).ldaAbs(kAnimReq + o).staAbs(at + 4);
  }
  a.op(0x6b);
  MachinePair& m = r.go();

  std::vector<uint16_t> restored;
  for (size_t n = 0; n < std::size(calls); n++) {
    const Call& c = calls[n];
    SCOPED_TRACE(c.name);
    uint16_t at = (uint16_t)(kResults + 0x40 * n);
    Model::Regs want = model.call(c);
    if (c.routine == kPaired) restored.push_back(model.dp[0x32]);
    Record got = m.record(at);
    EXPECT_EQ(got.a, want.a);
    if (want.x >= 0) {
      EXPECT_EQ(got.x, want.x);
    }
    if (want.y >= 0) {
      EXPECT_EQ(got.y, want.y);
    }
    EXPECT_EQ((got.p & 1) != 0, want.carry);
    EXPECT_EQ((got.p & 2) != 0, want.z);
    EXPECT_EQ((got.p & 0x80) != 0, want.n);
    for (size_t k = 0; k < std::size(kDps); k++)
      EXPECT_EQ(m.word(0x7e0000 | (at + 0x18 + 2 * k)), model.dp[kDps[k]]) << "dp $" << std::hex << +kDps[k];
    EXPECT_EQ(m.word(0x7e0000 | (at + 0x26)), model.partner2e);
    EXPECT_EQ(m.word(0x7e0000 | (at + 0x28)), model.partner30);
    for (int k = 0; k < 3; k++) {
      uint16_t o = kObjects[k];
      EXPECT_EQ(m.word(0x7e0000 | (at + 0x2a + 6 * k)), model.x[o]) << "x of " << o;
      EXPECT_EQ(m.word(0x7e0000 | (at + 0x2c + 6 * k)), model.y[o]) << "y of " << o;
      EXPECT_EQ(m.word(0x7e0000 | (at + 0x2e + 6 * k)), model.anim[o]) << "animation of " << o;
    }
  }
  EXPECT_EQ(m.log(), restored);  // obj_restore_position once per paired step, for the second object
}

// The child commands whose copy fails each take their word and clear the linked object
// that a made child left, so that the linked step after them passes exactly one word; a
// made child becomes the linked object, which the linked step puts at its saved position
// and steps.
TEST(ScriptLinkedObject, FailedChildrenAndTheLinkedStep) {
  constexpr uint16_t kSavedX = 0x45f0, kSavedY = 0x4608, kMade = 0x6c00, kSortKey = 0x4650, kList = 0x2b72;
  PageRun r;
  r.claim(0x7e0000 | kMade, 4, "the child copy's answer and its child");
  imms(r.image, {{0x8887e3, kEnd}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},
                 {0x888937, 0x0010},                      // the child's sort key
                 {0x88848e, 0x0001}, {0x888495, 0x0002},  // obj_init
                 {0x8884a0, 0x000e}, {0x8884b9, 0x0004}, {0x8884d3, 0xffff}, {0x8884e8, 0x0018}});
  const uint16_t handlers[] = {0x88f4, 0x8901, 0x890e, 0x891b, 0x8928, 0x8968};  // commands 11-16
  for (int k = 0; k < 6; k++) gm_romWords(r.image, 0x8889e2 + 2 * (11 + k), {handlers[k]});
  // Steps 1-4: child (made), one of the four others (failing), the linked step passing
  // move_x's word, an animation word. Step 5: a child whose linked step runs its nested
  // step. Step 6: child fails itself. Step 7: the end.
  std::vector<uint16_t> list;
  for (uint16_t cmd : {0xff0b, 0xff0c, 0xff0d, 0xff0e})
    list.insert(list.end(), {0xff0f, (uint16_t)(cmd & 1 ? 0x8006 : 0x0000), cmd, 0x0001, 0xff10, 0xff06,
                             (uint16_t)(0x0031 + (cmd & 0xff) - 0x0b)});
  list.insert(list.end(), {0xff0f, 0x8006, 0xff10, 0x0035, 0x0036, 0xff0f, 0x0007, 0xff10, 0xff06, 0x0037, kEnd});
  for (size_t k = 0; k < list.size(); k++) gm_romWords(r.image, 0x88cb00 + 2 * (uint32_t)k, {list[k]});
  for (uint32_t c : {0x80f5ce, 0x80f6cf, 0x80f6e1, 0x80f713}) r.at(c).op(0x18).op(0x6b);  // CLC: none made
  {
    Asm& s = r.at(0x80f6bd);  // obj_child_copy: made (dp $32 = kMade + 2, carry set) while kMade is set
    s.op24(0xaf, 0x7e0000 | kMade).branch(0xf0, "fail").op24(0xaf, 0x7e0000 | (kMade + 2)).staDp(0x32);
    s.op(0x38).op(0x6b).label("fail").op(0x18).op(0x6b);
  }
  {
    Asm& s = r.at(0x85c2ff);  // obj_copy_position_to: logs A
    gm_logA(s);
    s.op(0x6b);
  }
  const uint16_t children[] = {0x0c, 0x0e, 0x10, 0x12, 0x14, 0, 0};
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  a.lda(4).staDp(0x2a).lda(0xcb00).staDp(0x2e).lda(0x0088).staDp(0x30).lda(0x7777).staDp(0x32);
  a.lda(0xffff).staAbs(kList + 0x18);
  for (uint16_t c = 0x0c; c <= 0x14; c += 2) {
    a.lda((uint16_t)(0x0100 + c)).staAbs(kSavedX + c).lda((uint16_t)(0x0040 + c)).staAbs(kSavedY + c);
    a.lda(0x0999).staAbs(kObjX + c).lda(0x0888).staAbs(kObjY + c);
  }
  for (int k = 0; k < 7; k++) {
    a.lda(children[k] ? 1 : 0).staAbs(kMade).lda(children[k]).staAbs(kMade + 2);
    a.jsl(0x8887dd).record((uint16_t)(kResults + 0x20 * k));
    a.ldaDp(0x2e).staAbs((uint16_t)(kResults + 0x20 * k + 0x18)).ldaDp(0x32).staAbs((uint16_t)(kResults + 0x20 * k + 0x1a));
    a.ldaAbs(kAnimReq + 4).staAbs((uint16_t)(kResults + 0x20 * k + 0x1c));
  }
  MachinePair& m = r.go();

  struct Want {
    uint16_t a, carry, pointer, linked, anim;
  };
  const Want want[] = {{0x0001, 0, 0xcb0e, 0, 0x0031}, {0x0001, 0, 0xcb1c, 0, 0x0032},
                       {0x0001, 0, 0xcb2a, 0, 0x0033}, {0x0001, 0, 0xcb38, 0, 0x0034},
                       {0x0001, 0, 0xcb42, 0x14, 0x0036}, {0x0001, 0, 0xcb4c, 0, 0x0037},
                       {kEnd, 1, 0xcb4e, 0, 0x0037}};
  for (int k = 0; k < 7; k++) {
    uint16_t at = (uint16_t)(kResults + 0x20 * k);
    Record got = m.record(at);
    EXPECT_EQ(got.a, want[k].a) << k;
    EXPECT_EQ(got.p & 1, want[k].carry) << k;
    EXPECT_EQ(m.word(0x7e0000 | (at + 0x18)), want[k].pointer) << k;
    EXPECT_EQ(m.word(0x7e0000 | (at + 0x1a)), want[k].linked) << k;
    EXPECT_EQ(m.word(0x7e0000 | (at + 0x1c)), want[k].anim) << k;
  }
  // The linked step: the child at its saved position, its animation word from the nested
  // step; the children before it left where they were.
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 0x14)), 0x0114);
  EXPECT_EQ(m.word(0x7e0000 | (kObjY + 0x14)), 0x0054);
  EXPECT_EQ(m.word(0x7e0000 | (kAnimReq + 0x14)), 0x0035);
  for (uint16_t c = 0x0c; c <= 0x14; c += 2) {
    EXPECT_EQ(m.word(0x7e0000 | (kSortKey + c)), 0x0010) << c;
    if (c < 0x14) {
      EXPECT_EQ(m.word(0x7e0000 | (kObjX + c)), 0x0999) << c;
    }
  }
  EXPECT_EQ(m.word(kBlock + 0x2a), 0x0004);
  EXPECT_EQ(m.log(), std::vector<uint16_t>{0x14});  // one position copy, for the child
}
