#include "bank80_machine.h"

#include <gtest/gtest.h>

using namespace b80;

B80Run::B80Run() : GameRun({.logRoutine = gm::LogRoutine::kNone, .bank7e = false}) {
  gm_kernelImmediates(image);
  // The shared carry returns of page $80:FC00: CLC, RTL and SEC, RTL.
  patch(0x80fd9d).op(0x18).op(gm::RTL).op(0x38).op(gm::RTL);
  s.label("holder").lda(0x0100).jsl(kSleep).branch(0x80, "holder");  // BRA
  gm_kernelStart(a);
  gm_spawn(a, 0x0001, s.pc);
}

void B80Run::spawnHolder(uint16_t id, uint16_t obj) {
  a.lda(obj).staAbs(0x182a);  // the spawn copies dp $26-$39 of the root block
  gm_spawn(a, id, "holder");
}

MachinePair& B80Run::go() {
  gm_passesUntilDone(a);
  return run(translatedRanges, 2000000, intactRanges);
}
