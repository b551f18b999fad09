// Shared pieces of the sound tests that talk to the audio unit: the CPU's writes to the four
// audio ports, the run that watches them, and small audio programs that echo the port-2
// counter or keep the messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/spc.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"

// The CPU's writes to $2140-$2143 (banks $00-$3F and $80-$BF), by the address's low word.
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
inline bool isPortWrite(uint32_t adr) { return (adr & 0xfffc) == 0x2140 && ((adr >> 16) & 0x7f) < 0x40; }
inline Writes ports(const MachinePair& m) {
  Writes w;
  for (auto& [adr, v] : m.writes(m.t)) w.push_back({(uint16_t)adr, v});
  return w;
}

// Runs the pair with the port writes watched (the same on both machines) and checks that the
// ranges ran translated. On a failure prints where the translated machine's CPU and audio
// unit stopped.
inline bool runPorts(MachinePair& m, const Ranges& ranges, int steps) {
  m.watchWrites(isPortWrite);
  bool ok = m.runTranslated(ranges, steps);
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

// Waits until the audio program shows v on port 2 (label: the loop's name); A 16-bit after.
inline void awaitPort2(Asm& a, uint8_t v, const std::string& label) {
  a.sep(0x20).op8(0xa9, v).label(label).op16(0xcd, 0x2142).branch(0xd0, label).rep(0x20);
}

// Audio program at $0700: shows counter 1 on port 2, then echoes each new port-2 value.
inline const std::vector<uint8_t> kEcho = {0x8f, 0x01, 0xf6, 0xe4, 0xf6, 0xc4, 0x00, 0xe4, 0xf6, 0x64,
                                           0x00, 0xf0, 0xfa, 0xc4, 0x00, 0xc4, 0xf6, 0x2f, 0xf4};

// Audio program at $0700 that takes each message as the sound program must: it shows
// counter 1 on port 2, then for each new port-2 value keeps ports 0, 1, 3 and the counter
// at $1000 onward (4 bytes a message) before it echoes the counter.
inline const std::vector<uint8_t> kReceiver = {
    0x8f, 0x01, 0xf6, 0xe4, 0xf6, 0xc4, 0x00, 0x8f, 0x00, 0x02, 0x8f, 0x10, 0x03, 0x8d, 0x00,  // set-up
    0xe4, 0xf6, 0x64, 0x00, 0xf0, 0xfa, 0xc4, 0x00,                                          // wait
    0xe4, 0xf4, 0xd7, 0x02, 0xfc, 0xe4, 0xf5, 0xd7, 0x02, 0xfc, 0xe4, 0xf7, 0xd7, 0x02, 0xfc,  // keep
    0xe4, 0x00, 0xd7, 0x02, 0xfc, 0xd0, 0x02, 0xab, 0x03, 0xc4, 0xf6, 0x2f, 0xdc};           // echo
// The messages kReceiver keeps for these CPU port writes: each change of port 2 with the
// ports as the program reads them (port 3 of a 16-bit store to ports 2-3 included), from
// the first one whose ports 0, 1 and 3 the writes set.
inline std::vector<uint8_t> receivedFor(const Writes& w) {
  std::vector<uint8_t> v;
  uint8_t p[4] = {}, known = 0;
  int last = -1;
  for (size_t k = 0; k < w.size(); k++) {
    p[w[k].first & 3] = w[k].second;
    known |= (uint8_t)(1 << (w[k].first & 3));
    if (w[k].first != 0x2142 || w[k].second == last) continue;
    last = w[k].second;
    if ((known & 0x0b) != 0x0b && !(k + 1 < w.size() && w[k + 1].first == 0x2143 && (known & 3) == 3)) continue;
    uint8_t p3 = k + 1 < w.size() && w[k + 1].first == 0x2143 ? w[k + 1].second : p[3];
    v.insert(v.end(), {p[0], p[1], p3, (uint8_t)last});
  }
  return v;
}
// What kReceiver has kept on one machine.
inline std::vector<uint8_t> received(const Snes* s) {
  const uint8_t* ram = s->apu->ram;
  size_t end = (size_t)(ram[0x03] << 8 | s->apu->spc->y);
  return std::vector<uint8_t>(ram + 0x1000, ram + end);
}
// kReceiver on the translated machine took every message of these writes, in order, as
// the last ones it took.
inline void expectReceived(const MachinePair& m, const Writes& w) {
  std::vector<uint8_t> want = receivedFor(w), got = received(m.t);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<uint8_t>(got.end() - (long)want.size(), got.end()), want);
}

// A stream slot's cells: the transfer record (8 bytes a slot from $1BA3) and the word arrays
// (2 bytes a slot), in this order.
struct StreamSlot {
  uint16_t amount, dest, bank, src, count, sound, rate, base, left, channel, priority;
  bool operator==(const StreamSlot&) const = default;
};
// Slot k's cell addresses in the order of StreamSlot.
inline std::vector<uint16_t> slotCells(int k) {
  const uint16_t x = (uint16_t)(0x1ba3 + 8 * k), w = (uint16_t)(2 * k);
  return {x, (uint16_t)(x + 2), (uint16_t)(x + 4), (uint16_t)(x + 6), (uint16_t)(0x1bc3 + w), (uint16_t)(0x1bcb + w),
          (uint16_t)(0x1bd3 + w), (uint16_t)(0x1bdb + w), (uint16_t)(0x1be3 + w), (uint16_t)(0x1c0f + w),
          (uint16_t)(0x1c17 + w)};
}
// Slot k's cells as written by `set(address, value)` / read by `get(address)`.
template <class F> void setSlotCells(int k, const StreamSlot& s, F set) {
  const uint16_t* v = &s.amount;
  std::vector<uint16_t> at = slotCells(k);
  for (size_t f = 0; f < at.size(); f++) set(at[f], v[f]);
}
template <class F> StreamSlot slotFrom(int k, F get) {
  StreamSlot s;
  uint16_t* v = &s.amount;
  std::vector<uint16_t> at = slotCells(k);
  for (size_t f = 0; f < at.size(); f++) v[f] = get(at[f]);
  return s;
}
inline std::ostream& operator<<(std::ostream& o, const StreamSlot& s) {
  return o << std::hex << s.amount << " " << s.dest << " " << s.bank << " " << s.src << " " << s.count << " "
           << s.sound << " " << s.rate << " " << s.base << " " << s.left << " " << s.channel << " " << s.priority;
}
