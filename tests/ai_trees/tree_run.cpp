#include "tree_run.h"

#include <gtest/gtest.h>

#include "tests/bank80/bank80_machine.h"

using namespace tr;

namespace {

struct Imms {
  uint32_t lo, hi;
  std::vector<uint16_t> v;
};

// The release's immediates of the pages under test, routine by routine, and of the
// services of other pages that run as they are.
const Imms kImmediates[] = {
    // Reactions, the divert check and the repeat-aware choice.
    {0x81d483, 0x81d4b0, {0x0080}},
    {0x81d4b0, 0x81d4c0, {0x0060}},
    {0x81d5cb, 0x81d5ec, {0x0101, 0x0102, 0x0060}},
    {0x81d5ec, 0x81d60b, {0x00d0}},
    {0x81d615, 0x81d62e, {0x0103, 0x0104}},
    {0x81d62e, 0x81d650, {0x0104, 0x0008}},
    {0x81d749, 0x81d762, {0xd792}},
    {0x81d762, 0x81d784, {0x0038, 0x0038, 0xd78a, 0x0081, 0x0048}},
    {0x81d7a6, 0x81d800, {4, 3, 0xd83f, 0xd82b, 0xd817, 0x0081, 0xd817}},
    {0x81d853, 0x81d88c, {0x0081}},
    // The trees, their tails and the type $13 start.
    {0x81d93a, 0x81d956, {300, 0x001b}},
    {0x81d9c7,
     0x81db2f,
     {300, 800, 300, 0x00a0, 200, 0xd9c1, 333, 500, 100, 500, 200, 0x0040, 0x0010, 0x0100, 0x00d0, 200, 0x0100,
      0x0048, 0x0308, 0x001f, 100, 0x0020, 0x0020}},
    {0x81dba3, 0x81dc00, {0x0060, 0x0090, 0x00e0, 200, 0x0100, 0x00e0, 500}},
    {0x81dc00, 0x81dc52, {0x0100, 0x0090, 500, 0x0100, 0x0060, 700}},
    {0x81e065, 0x81e07f, {0x0080}},
    // The actions.
    {0x81dc52, 0x81dc75, {4, 0x000b, 0x050c}},
    {0x81dc80, 0x81dca9, {0x0030, 0x0030, 1}},
    {0x81dca9, 0x81dcc1, {0, 0x001d}},
    {0x81df4f, 0x81dfc7, {3, 8, 9, 0x0018, 3, 6, 10, 0x0018, 3, 0x0010, 0x0010}},
    {0x81dfc7, 0x81e065, {2, 0x0014, 3, 0, 2, 2, 4, 4, 8, 4, 10, 4, 0x0120, 500, 0xf600, 0xf500, 0x001a}},
    {0x81e07f, 0x81e0d6, {0x0060, 1, 0x0100, 0x0010, 0x0010}},
    {0x81e122, 0x81e167, {0x0080, 4, 0x001a, 3}},
    {0x81e3ba, 0x81e400, {2, 2, 3, 0x000e, 8, 8, 3}},
    // The condition tests.
    {0x81e611, 0x81e639, {750, 400, 75, 150}},
    {0x81e666, 0x81e68b, {0x0053}},
    {0x81e68b, 0x81e695, {0xe695, 0x0081}},
    {0x81e8a5, 0x81e8ac, {350}},
    {0x81ebf8, 0x81ec0f, {0x00d0, 0x0080}},
    {0x81ec1f, 0x81ec30, {0x0081}},
    // The action bodies.
    {0x81e8d7, 0x81e916, {0x0302, 0x0606, 0x0500, 0x0420, 0x0010, 0x0010}},
    {0x81e916, 0x81e938, {0x0060, 0x0005, 0x0400, 0xfc00, 0x001e}},
    {0x81e938, 0x81e97d, {0x0302, 0x0606, 0x0600, 0x0420, 0x0010, 0x0010}},
    {0x81e97d, 0x81e9c2, {0x0302, 0x0400, 0x001c, 0x0302, 6, 3}},
    {0x81e9c2, 0x81ea13, {0x0100, 0x001c, 0x0302, 6, 3, 3}},
    {0x81ea13, 0x81ea3f, {0x0302, 0x0200, 0x031c}},
    {0x81ea3f, 0x81ea97, {2, 0x0606, 0x0400, 0x0320, 0x0400, 0x0420, 0x0010, 0x0010}},
    {0x81ea97, 0x81eacb, {0x031e, 0x031e, 3}},
    {0x81eacb, 0x81eb06, {1, 0x0606, 2, 0x0060, 0x0005, 0x0200, 0xf400, 0x001e}},
    {0x81eb06, 0x81eb5c, {0x0606, 6, 0x0500, 0x0400, 0x0404, 6, 0x0400, 0x041c}},
    {0x81eb5c,
     0x81ebda,
     {0x0606, 6, 6, 0x0050, 0x0005, 0x0400, 0xfd00, 0x001e, 6, 0x0300, 0x001c, 0x0302, 6, 3}},
    // Services that run as they are: the random numbers, obj_distance_x, the chance by
    // level, the partner-word test, the box diverts, the history buffer pick.
    {0x80fe79, 0x80fe8d, {0x00ff}},
    {0x80fe8d, 0x80fee5, {0x0100, 0x0201, 0x0401, 0x0801, 0x0fff, 0x07ff, 0x03ff, 0x01ff, 0xff00}},
    {0x80fefb, 0x80ff16, {0x00fa, 0x00ff}},
    {0x868b5d, 0x868b7e, {0xffff}},
    {0x81b7ca, 0x81b7e4, {0x0081, 0x000a, 0x0007}},
    {0x81bcaf, 0x81bcba, {0x0503}},
    {0x81bae3, 0x81bb1a, {4, 0xb68b, 8, 0xb6a8, 0x0081}},
    {0x81a7b0, 0x81a7c0, {0x3aaa, 0x3ab6}},  // obj_pick_by_fighter: the two history buffers
};

}  // namespace

TreeRun::TreeRun(std::vector<std::pair<uint32_t, uint32_t>> ranges)
    : LaunchRun(std::move(ranges)), p(patch(kBody)), land(patch(kLand)) {
  claim(0x7e0000 | kCells, 32, "tr::kCells", gm::Use::kRunWords);
  claim(0x7e0000 | kSavedS, 8, "tr::kSavedS, kQueueAt, kHits, kStartTick", gm::Use::kRunWords);
  claim(0x7e0000 | kQueue, 256, "tr::kQueue", gm::Use::kRunWords);
  s.label("P").jml(kBody);
  for (const Imms& m : kImmediates) imms(m.lo, m.hi, m.v);
  // The common tail of the ends: the bytes above P's level, the stack back, done.
  endTail = s.pc;
  s.op(0x3b).op16(0x49, 0xffff).op(0x38).op16(0x6d, kSavedS);  // TSC, EOR #$FFFF, SEC, ADC kSavedS
  gm_logAUsingScratch(s);
  s.op16(0xae, kSavedS).op(0x9a);  // LDX kSavedS, TXS
  gm_done(s);
  // The end of every action, sleep forever, and the pick lists (entered by JSR: the list's
  // address is logged, then the draws made so far).
  for (uint32_t service : {kReturnDispatch, kSleepForever}) {
    Asm& e = at(service);
    logItems(e, service == kReturnDispatch ? 'Z' : 'F', {word(kRngIndex)});
    e.ldaAbs(b80::kTick).op(0x38).op16(0xed, kStartTick);  // LDA tick, SEC, SBC start
    gm_logAUsingScratch(e);
    gm_logWord(e, cell(kCounterA));
    gm_logWord(e, cell(kCounterB));
    e.jml(endTail);
  }
  Asm& p = at(kPick);
  p.op8(0xa3, 1).op(0x1a);  // LDA 1,S, INC A: the list
  gm_logTagA(p, 'P', true);
  p.op(0x68);  // PLA: the JSR's return
  logItems(p, 'p', {word(kRngIndex)});
  p.jml(endTail);
  // The fighter faces its opponent (ai_facing_guard returns).
  at(0x868dcc).op(0x38).op(0x6b);  // obj_facing_matches: SEC, RTL
}

void TreeRun::draws(std::vector<uint8_t> bytes, uint8_t at) {
  if (bytes.size() % 2) bytes.push_back(0);
  for (size_t k = 0; k < bytes.size(); k += 2)
    a.lda((uint16_t)(bytes[k] | bytes[k + 1] << 8)).staLong(0x7f0000 + at + (uint32_t)k);
  set(kRngIndex, at);
}

void TreeRun::end(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  s.jml(endTail);
}

uint16_t TreeRun::landing(uint16_t tag, std::initializer_list<uint32_t> items) {
  uint16_t adr = (uint16_t)land.pc;
  logItems(land, tag, items);
  land.jml(endTail);
  return adr;
}

void TreeRun::carryCell(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  s.op(0x48).ldaAbs(cell(k)).op(0x4a).op(0x68).op(0x6b);  // PHA, LDA cell, LSR A, PLA, RTL
}

void TreeRun::farPop(uint32_t service, uint16_t tag, uint16_t dst, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  s.op(0x48).op(0xda);  // PHA, PHX
  popInto(s, dst);
  s.op(0xfa).op(0x68).jml(b80::kFarReturn);  // PLX, PLA
}

void TreeRun::popInto(Asm& b, uint16_t dst) {
  b.op16(0xae, kQueueAt).op16(0xbd, kQueue).staAbs(dst);  // LDX kQueueAt, LDA kQueue,X, STA dst
  b.op(0xe8).op(0xe8).op16(0x8e, kQueueAt);                 // INX, INX, STX kQueueAt
}

void TreeRun::queue(const std::vector<uint16_t>& words) {
  for (size_t k = 0; k < words.size(); k++) set((uint16_t)(kQueue + 2 * k), words[k]);
  set(kQueueAt, 0);
}

void TreeRun::start(uint16_t d, uint16_t me, uint16_t opp) {
  p.lda(me).staDp(0x2a).lda(opp).staDp(0x62).lda(kPartner).staDp(0x68).lda(kGround).staDp(0x7a);
  p.lda(opp).staAbs(kPartner + 0x2a).lda(me).staAbs(kPartner + 0x62).lda(kGround).staAbs(kPartner + 0x7a);
  p.lda(0).staAbs(kP1Fighter);
  for (uint16_t o : {me, opp}) {
    p.lda(o == me ? kMyX : oppX(d)).staAbs((uint16_t)(kPosX + o));
    p.lda(kGround).staAbs((uint16_t)(kPosY + o)).staAbs((uint16_t)(kSavedY + o));
    p.stzAbs((uint16_t)(kSpeedY + o)).stzAbs((uint16_t)(kSpeedX + o)).stzAbs((uint16_t)(kLanded + o));
  }
  p.ldaAbs(b80::kTick).staAbs(kStartTick);
  p.op(0xba).op16(0x8e, kSavedS);  // TSX, STX kSavedS
}

void TreeRun::finishP() { gm_done(p); }
