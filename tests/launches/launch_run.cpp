#include "launch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/gamecode/game_run.h"

using namespace b80;

LaunchRun::LaunchRun(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  // Copied before the move below, which may leave ranges empty.
  translatedRanges = ranges;
  intactRanges = std::move(ranges);
  claim(0x7e0000 | lr::kCount, 16, "lr::kCount", gm::Use::kRunWords);
  claim(0x7e0000 | lr::kBits, 16, "lr::kBits", gm::Use::kRunWords);
  s.jmp("P");  // P's body may follow its stand-ins
}

void LaunchRun::logItems(Asm& b, uint16_t tag, std::initializer_list<uint32_t> items) {
  b.op(0x48).op(0xda).op(0x5a);  // PHA, PHX, PHY
  b.log(tag);
  for (uint32_t it : items) {
    uint16_t adr = (uint16_t)it;
    // The pushes leave Y at 1,S, X at 3,S and A at 5,S. These ids must be tested before the
    // direct-page fallback, which would cut kA ($100) down to offset 0.
    if (it == lr::kA) b.op8(0xa3, 5);       // LDA 5,S
    else if (it == lr::kX) b.op8(0xa3, 3);  // LDA 3,S
    else if (it == lr::kY) b.op8(0xa3, 1);  // LDA 1,S
    else if (it == lr::kTicks) b.ldaAbs(kTick);
    else if (it >> 16 == 1) b.op8(0xa6, 0x2a).op16(0xbd, adr);  // LDX $2A, LDA abs,X
    else if (it >> 16 == 2) b.op8(0xa6, 0x62).op16(0xbd, adr);  // LDX $62, LDA abs,X
    else if (it >> 16 == 3) b.ldaAbs(adr);
    else b.ldaDp((uint8_t)it);
    gm_logAUsingScratch(b);
  }
  b.op(0x7a).op(0xfa).op(0x68);  // PLY, PLX, PLA
}

void LaunchRun::rtl(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  s.op(0x6b);
}

void LaunchRun::farEnd(uint32_t service, uint16_t tag, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  s.jml(kFarReturn);
}

void LaunchRun::carryOn(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items) {
  logItems(at(service), tag, items);
  std::string miss = "miss" + std::to_string(s.pc);
  // A count of 2 goes to 1 (clear), 0 (set), then $FFFF (clear).
  s.op16(0xce, (uint16_t)(lr::kCount + 2 * k)).branch(0xd0, miss);  // DEC abs, BNE
  s.op(0x38).op(0x6b);                                               // SEC, RTL
  s.label(miss).op(0x18).op(0x6b);                                   // CLC, RTL
}

void LaunchRun::carryBits(uint32_t service, uint16_t tag, int k, std::initializer_list<uint32_t> items, bool far) {
  logItems(at(service), tag, items);
  // Shifting memory leaves A alone; pattern 5 answers set, clear, set, then clear.
  s.op16(0x4e, (uint16_t)(lr::kBits + 2 * k));  // LSR abs
  if (far) s.jml(kFarReturn);
  else s.op(0x6b);
}

void LaunchRun::selectAt(uint16_t script) {
  logItems(at(0x8895a0), 'A', {lr::kA});
  s.lda(script).staDp(0x2e).lda(0x007e).staDp(0x30).op(0x6b);
}

void LaunchRun::flight(uint16_t script, std::initializer_list<uint32_t> tick) {
  using namespace lr;
  selectAt(script);
  logItems(at(0x888c2b), 'K', tick);
  s.op8(0xa6, 0x2a).op16(0xbd, kAccel).op(0x18).op16(0x7d, kSpeedY).op16(0x9d, kSpeedY);
  // A still holds the new speed here, so y moves by the speed after acceleration.
  s.op(0x18).op16(0x7d, kPosY).op16(0x9d, kPosY);
  std::string rest = "rest" + std::to_string(s.pc);
  s.op8(0xa7, 0x2e).branch(0xf0, rest).op8(0xe6, 0x2e).op8(0xe6, 0x2e);  // LDA [$2E], INC $2E
  s.label(rest).op(0x6b);
  logItems(at(0x868642), 'h', {});
  s.op8(0xa6, 0x2a).op16(0x9e, kSpeedY).op16(0x9e, kAccel).op(0x6b);
  logItems(at(0x85c34f), 'G', {});
  s.op8(0xa6, 0x2a).ldaDp(0x7a).op16(0x9d, kPosY).op(0x6b);
}

void LaunchRun::writer(const std::vector<Write>& writes) {
  s.label("Q");
  uint16_t at = 0;
  for (const Write& w : writes) {
    // Sleeps only the difference: times 2, 2, 5 sleep 2, store twice, sleep 3, store.
    if (w.after > at) s.lda((uint16_t)(w.after - at)).jsl(kSleep);
    at = std::max(at, w.after);
    s.lda(w.value).staAbs(w.adr);
  }
  s.label("Qloop").lda(0x0100).jsl(kSleep).branch(0x80, "Qloop");
}

void LaunchRun::spawnWriter(Asm& p) { gm_spawn(p, 0x0002, "Q"); }

void LaunchRun::logS(Asm& a) {
  a.op(0x48).op(0x3b).op(0x1a).op(0x1a);  // PHA, TSC, INC A twice: S before the PHA
  gm_logA(a);
  a.op(0x68);  // PLA
}

