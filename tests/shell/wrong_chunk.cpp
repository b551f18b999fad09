// The page of the bank $00 NMI entry, deliberately wrong for the verify mode to catch:
// after the generated code it leaves a mark in work RAM that no instruction wrote.
#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "tests/shell/wrong_chunk.h"

bool rc_chunk_0021(Cpu* cpu);

bool vx_wrong_chunk_0021(Cpu* cpu) {
  bool ran = rc_chunk_0021(cpu);
  if (ran) static_cast<Snes*>(cpu->mem)->ram[wrongChunkMark]++;
  return ran;
}
