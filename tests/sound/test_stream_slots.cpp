// The per-slot steps of the NMI sound update on the whole machine, translated against
// interpreted, over generated tables in which every slot meets every way through the amount
// step and the advance. Each case's cells $1B9B-$1C28 come from the ROM by a block move, the
// step runs with D = $1700 and data bank $84, and the cells go to a copy per case.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gamecode/game_run.h"
#include "tests/sound/sound_rig.h"

namespace {

constexpr uint32_t kCall = gm::kTail84.lo + 0x18;  // JSR the step, RTL
constexpr uint32_t kCases = 0xcec000;  // the cells of case n at + $100 n
constexpr uint16_t kCells = 0x1b9b, kCellsEnd = 0x1c29;
constexpr uint32_t kCopies = gm::kTestBuffers.lo, kCopyStride = 0x90;  // the cells after case n at + $90 n
static_assert(kCopyStride >= kCellsEnd - kCells);
constexpr uint16_t kRing = 0x1b9b, kXfer = 0x1ba3, kSent = 0x1beb, kDue = 0x1bf3, kFlags = 0x1c1f;

// The cells $1B9B-$1C28.
struct Cells {
  uint8_t b[kCellsEnd - kCells] = {};
  uint16_t w(uint16_t adr) const { return (uint16_t)(b[adr - kCells] | b[adr - kCells + 1] << 8); }
  void set(uint16_t adr, uint16_t v) {
    b[adr - kCells] = (uint8_t)v;
    b[adr - kCells + 1] = (uint8_t)(v >> 8);
  }
  uint8_t& at(uint16_t adr) { return b[adr - kCells]; }
};

using Slot = StreamSlot;
void setSlot(Cells& c, int k, const Slot& s) {
  setSlotCells(k, s, [&](uint16_t adr, uint16_t v) { c.set(adr, v); });
}
Slot slotOf(const Cells& c, int k) {
  return slotFrom(k, [&](uint16_t adr) { return c.w(adr); });
}

// Runs the near-called step at `target` once per case and returns the cells after each.
std::vector<Cells> runCases(uint16_t target, const std::vector<Cells>& cases, uint16_t last) {
  GameRun r(gm::kDriverAlone);
  r.claim(kCopies, kCopyStride * (uint32_t)cases.size(), "the copies of the cells");
  r.patch(kCall).b({0x20, (uint8_t)target, (uint8_t)(target >> 8), 0x6b});
  for (size_t n = 0; n < cases.size(); n++)
    r.rom(kCases + 0x100 * (uint32_t)n, std::vector<uint8_t>(cases[n].b, cases[n].b + sizeof cases[n].b));
  constexpr uint16_t size = kCellsEnd - kCells;
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);  // TCD
  a.lda(0x0200).staLong(0x7e1b80);  // ring length
  for (size_t n = 0; n < cases.size(); n++) {
    uint16_t at = (uint16_t)(0x100 * n);
    a.ldx((kCases & 0xffff) + at).ldy(kCells).lda(size - 1).b({0x54, 0x7e, (uint8_t)(kCases >> 16)});  // MVN
    gm_dataBank(a, 0x84);
    a.jsl(kCall);
    a.ldx(kCells).ldy((uint16_t)(kCopies + kCopyStride * n)).lda(size - 1).b({0x54, 0x7e, 0x7e});
  }
  MachinePair& m = r.stopAndRun({{0x840000 | target, 0x840000 | last}});
  std::vector<Cells> out(cases.size());
  for (size_t n = 0; n < cases.size(); n++)
    for (uint16_t k = 0; k < size; k++) out[n].b[k] = m.byte(kCopies + kCopyStride * (uint32_t)n + k);
  return out;
}

void expectCells(const Cells& got, const Cells& want, int n) {
  for (uint16_t adr = kCells; adr < kCellsEnd; adr++)
    EXPECT_EQ(got.b[adr - kCells], want.b[adr - kCells]) << "case " << n << std::hex << " cell $" << adr;
}

// A slot's other cells, distinct per slot and case.
Slot filler(int j, int k) {
  uint16_t t = (uint16_t)(0x0101 * (j + 1) + 0x10 * k);
  return {0, (uint16_t)(0x1000 * (k + 1)), 0x00c5, 0x8000, t, (uint16_t)(0x0305 + t), 0, (uint16_t)(0x20 + k), 0,
          (uint16_t)(k ? k + 2 : 0), (uint16_t)(0x11 + k)};
}

}  // namespace

TEST(StreamSlots, AmountStepEveryWayInEverySlot) {
  struct Kind {
    uint16_t amount, src, rate, left;
  };
  const Kind kinds[] = {
      {0x33, 0x8000, 0, 0x100},  // idle: the amount stays
      {0, 0x8000, 0x20, 0x100},  // the rate
      {0, 0xfff8, 0x20, 0x100},  // cut at the bank end
      {0, 0xffe0, 0x20, 0x100},  // just reaching the bank end: the rate
      {0, 0x0000, 0x7e, 0x100},  // source 0
      {0, 0x8000, 0x40, 0x11},   // cut at the remaining length
      {0, 0xfff0, 0x40, 0x08},   // both cuts, the remaining one smaller
      {0, 0x8000, 0x40, 0},      // nothing left: 0
      {9, 0xffff, 0x7e, 0x100},  // one byte to the bank end
  };
  const uint16_t rings[] = {0, 0x10, 0x20, 0x7e, 1, 0xffff};
  constexpr int kKinds = sizeof kinds / sizeof kinds[0];
  std::vector<Cells> cases, want;
  for (int j = 0; j < 2 * kKinds; j++) {
    Cells c;
    for (int k = 0; k < 4; k++) {
      const Kind& d = kinds[(j + 2 * k) % kKinds];
      Slot s = filler(j, k);
      s.amount = d.amount, s.src = d.src, s.rate = d.rate, s.left = d.left;
      setSlot(c, k, s);
    }
    c.set(kRing, rings[j % 6]);
    c.set(kSent, 0x1111), c.set(kDue, 0x2222);
    cases.push_back(c);
    // Amount = rate, cut at the bytes left in the source bank, at the remaining length and,
    // for slot 0, at a nonzero ring word; a slot without a rate keeps its amount.
    for (int k = 0; k < 4; k++) {
      Slot s = slotOf(c, k);
      if (!s.rate) continue;
      uint32_t amount = s.rate;
      if (s.src + s.rate >= 0x10000u) amount = 0x10000u - s.src;
      if (s.left < amount) amount = s.left;
      if (k == 0 && c.w(kRing) && c.w(kRing) < amount) amount = c.w(kRing);
      c.set(kXfer + 8 * k, (uint16_t)amount);
    }
    want.push_back(c);
  }
  std::vector<Cells> got = runCases(0xf187, cases, 0xf224);
  for (size_t n = 0; n < got.size(); n++) expectCells(got[n], want[n], (int)n);
}

TEST(StreamSlots, AdvanceEveryWayInEverySlot) {
  struct Kind {
    uint16_t amount, dest, src, rate, left;
  };
  const Kind kinds[] = {
      {0x20, 0x1000, 0x8000, 0, 0x100},     // idle: untouched
      {0x20, 0x1000, 0x8000, 0x20, 0},      // nothing left: untouched
      {0x20, 0x1000, 0x8000, 0x20, 0x20},   // used up: closed
      {0x20, 0x1000, 0x8000, 0x40, 0x100},  // moved on
      {0x10, 0x1000, 0xfff0, 0x40, 0x100},  // to the bank end: the next bank at $0000
      {0x7e, 0xfff0, 0x4000, 0x7e, 0x7f},   // the destination wraps
      {0x05, 0x2000, 0xfffb, 0x40, 0x05},   // used up at the bank end: closed, not moved
      {0x00, 0x1000, 0x8000, 0x20, 0x100},  // nothing sent this frame
  };
  constexpr int kKinds = sizeof kinds / sizeof kinds[0];
  // Channel 6's flags lack the keep bit: slots 0 and 2 close on it in cases where the next
  // slot moves on.
  const uint16_t channels[4] = {0, 3, 6, 5};
  std::vector<Cells> cases, want;
  for (int j = 0; j < 2 * kKinds; j++) {
    Cells c;
    for (int k = 0; k < 4; k++) {
      const Kind& d = kinds[(j + 3 * k) % kKinds];
      Slot s = filler(j, k);
      s.amount = d.amount, s.dest = d.dest, s.src = d.src, s.rate = d.rate, s.left = d.left;
      s.channel = channels[(j + k) % 4];
      setSlot(c, k, s);
    }
    for (int ch = 0; ch < 10; ch++) c.at(kFlags + ch) = (uint8_t)(0xa5 + 0x11 * ch);
    // A ring word only where slot 0 does not move: the close clears it, else it stays.
    int k0 = (j + 0) % kKinds;
    c.set(kRing, (k0 == 0 || k0 == 1 || k0 == 2 || k0 == 6) ? 0x0055 : 0);
    c.set(kSent, 0x1111), c.set(kDue, 0x2222);
    cases.push_back(c);
    // A slot with a rate and something left: remaining less the amount; used up, the slot
    // closes (rate, amount, priority, the sound number byte, bits 0-6 of its channel's
    // flags and, for slot 0, the ring word); else destination and source move on, the
    // source to $0000 of the next bank when it reaches the bank's end.
    for (int k = 0; k < 4; k++) {
      Slot s = slotOf(c, k);
      if (!s.rate || !s.left) continue;
      s.left -= s.amount;
      if (!s.left) {
        s.rate = 0, s.amount = 0, s.priority = 0, s.sound &= 0xff00;
        c.at(kFlags + s.channel) &= 0x80;
        if (k == 0) c.set(kRing, 0);
      } else {
        s.dest += s.amount;
        uint32_t src = (uint32_t)s.src + s.amount;
        if (src > 0xffff) src = 0, s.bank++;
        s.src = (uint16_t)src;
      }
      setSlot(c, k, s);
    }
    want.push_back(c);
  }
  std::vector<Cells> got = runCases(0xfb2d, cases, 0xfca8);
  for (size_t n = 0; n < got.size(); n++) expectCells(got[n], want[n], (int)n);
}
