// The match panel of the bank $87 tests: the panel's layer slot with its tile-map copy in
// bank $7F, the other three slots holding words that differ, and the VRAM queue the panel
// routines add to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "tests/bank87/bank87_machine.h"

namespace b87 {

inline constexpr uint16_t kPanelSlot = 4;
inline constexpr uint16_t kTileBase = 0x2100;   // $EB1A + $EB2A of the slot
inline constexpr uint16_t kBlankWord = 0x0040;  // $EB02: the blank tile is the base + this - 1
inline constexpr uint16_t kMapAdr = 0x8000;     // $EB3A: the tile-map copy ...
inline constexpr uint8_t kMapBank = 0x7f;       // ... in this bank (a ROM immediate)
inline constexpr uint16_t kMapVram = 0x5c80;    // $EC1A (its low byte has bit 7 set)
inline constexpr uint16_t kCharVram = 0x4000;   // $EB22
inline constexpr uint16_t kQueueWrite = 0x1a2c, kQueueRead = 0x1a2e;

// Sets the four slots' words (the panel's in slot kPanelSlot) and panel_slot, and makes the
// VRAM queue a ring of 32 requests. The tile-map copy (32 x 32 words) is the game's: the
// tests set its words and read back those the routines leave.
inline void panelSlot(Machine& r, Asm& a) {
  r.claim(0x7f0000 | kMapAdr, 0x800, "the panel's tile-map copy (the panel slot's $EB3A)", gm::Use::kGame);
  r.imm(0x88ba62, 0x003e);
  for (uint16_t s = 0; s < 8; s += 2) {
    bool p = s == kPanelSlot;
    a.lda(p ? 0x0100 : 0x0700 + s).staAbs(0xeb1a + s);
    a.lda(p ? 0x2000 : 0x0900 + s).staAbs(0xeb2a + s);
    a.lda(p ? kBlankWord : 0x0010 + s).staAbs(0xeb02 + s);
    a.lda(p ? kMapAdr : 0x9000 + 0x100 * s).staAbs(0xeb3a + s);
    a.lda(p ? kMapVram : 0x6000 + s).staAbs(0xec1a + s);
    a.lda(p ? kCharVram : 0x7000 + s).staAbs(0xeb22 + s);
  }
  a.lda(kPanelSlot).staAbs(0xeadc);
}

// A word of the tile-map copy, set by the driver (A changed) or read after the run.
inline void setMap(Asm& a, uint16_t off, uint16_t v) { a.lda(v).staLong(0x7f0000 | (uint16_t)(kMapAdr + off)); }
inline uint16_t mapAt(const MachinePair& m, uint16_t off) { return m.word(0x7f0000 | (uint16_t)(kMapAdr + off)); }

struct Request {
  uint16_t bank, src, vram, bytes;  // the pushed bank word, source, VRAM word address, count
  bool operator==(const Request&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Request& q) {
  char b[64];
  snprintf(b, sizeof b, "{%04x %04x %04x %04x}", q.bank, q.src, q.vram, q.bytes);
  return o << b;
}

// The requests queued since the queue was last cleared.
inline std::vector<Request> queued(const MachinePair& m) {
  std::vector<Request> v;
  for (int k = 0; k < m.word(0x7e0000 | kQueueWrite); k += 2)
    v.push_back({m.word(0x7e16c0 + k), m.word(0x7e1600 + k), m.word(0x7e1640 + k), m.word(0x7e1680 + k)});
  return v;
}
// The same from the log: the write index, then n requests of four words (absent ones 0).
inline void logQueue(Asm& a, int n) {
  gm_logWord(a, kQueueWrite);
  for (uint16_t k = 0; k < 2 * n; k += 2)
    for (uint16_t base : {0x16c0, 0x1600, 0x1640, 0x1680}) gm_logWord(a, (uint16_t)(base + k));
}
inline void expectQueue(Log& want, const std::vector<Request>& q, int n) {
  want.push_back((uint16_t)(2 * q.size()));
  for (int k = 0; k < n; k++) {
    Request r = k < (int)q.size() ? q[k] : Request{0, 0, 0, 0};
    for (uint16_t w : {r.bank, r.src, r.vram, r.bytes}) want.push_back(w);
  }
}
// Empties the queue and its first n entries.
inline void clearQueue(Asm& a, int n) {
  a.stzAbs(kQueueWrite).stzAbs(kQueueRead);
  for (uint16_t k = 0; k < 2 * n; k += 2)
    for (uint16_t base : {0x16c0, 0x1600, 0x1640, 0x1680}) a.stzAbs((uint16_t)(base + k));
}

}  // namespace b87
