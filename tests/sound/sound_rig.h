// Shared pieces of the sound tests that talk to the audio unit: a log of the CPU's writes to
// the four audio ports per machine, ROM bytes put into the skeleton image, and a small audio
// program that echoes the port-2 counter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/spc.h"
#include "snes/snes.h"
#include "tests/kernel/kernel_machine.h"
#include "tools/vxgen/skeleton.h"

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
inline std::map<void*, Writes> g_ports;  // by machine

// The CPU write hook: logs $2140-$2143 (banks $00-$3F and $80-$BF), then writes.
inline void logWrite(void* mem, uint32_t adr, uint8_t v) {
  if ((adr & 0xfffc) == 0x2140 && ((adr >> 16) & 0x7f) < 0x40) g_ports[mem].push_back({(uint16_t)adr, v});
  snes_cpuWrite(mem, adr, v);
}

// Clears the log, hooks both machines' CPU writes into it and runs the pair. On a failure
// prints where the translated machine's CPU and audio unit stopped.
inline bool runLogged(KernelPair& m, uint64_t cycles) {
  g_ports.clear();
  m.t->cpu->write = logWrite;
  m.i->cpu->write = logWrite;
  bool ok = m.run(cycles);
  if (!ok) {
    Cpu* c = m.t->cpu;
    const Apu* u = m.t->apu;
    fprintf(stderr,
            "cpu %02X:%04X a=%04X x=%04X y=%04X p=%02X spc pc=%04X a=%02X in=%02X %02X %02X %02X out=%02X %02X %02X "
            "%02X ram $00=%02X\n",
            c->k, c->pc, c->a, c->x, c->y, cpu_getFlags(c), u->spc->pc, u->spc->a, u->inPorts[0], u->inPorts[1],
            u->inPorts[2], u->inPorts[3], u->outPorts[0], u->outPorts[1], u->outPorts[2], u->outPorts[3], u->ram[0]);
  }
  return ok;
}

inline void put(std::vector<uint8_t>& im, uint32_t adr, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    int32_t off = skel_romOffset(adr++);
    ASSERT_GE(off, 0);
    im[off] = b;
  }
}

inline void dataBank(Asm& a, uint8_t bank) { a.op16(0xf4, bank * 0x101).op(0xab).op(0xab); }

// Audio program at $0700: shows counter 1 on port 2, then echoes each new port-2 value.
inline const std::vector<uint8_t> kEcho = {0x8f, 0x01, 0xf6, 0xe4, 0xf6, 0xc4, 0x00, 0xe4, 0xf6, 0x64,
                                           0x00, 0xf0, 0xfa, 0xc4, 0x00, 0xc4, 0xf6, 0x2f, 0xf4};
