// The start-up uploads against the audio unit's boot program, the per-frame stream feeding,
// the drain wait of a process and the second object's box adjustment, each on the whole
// machine, translated against interpreted.
#include <gtest/gtest.h>

#include <ostream>
#include <memory>
#include <vector>

#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/spc.h"
#include "snes/cpu_ops.h"
#include "tests/gamecode/game_run.h"
#include "tests/sound/sound_rig.h"

namespace {

constexpr uint32_t kInit = 0x84e943, kSetLoad = 0x84eb93, kWaitIdle = 0x84fd78;
// Long-callable stand-ins for near-called routines: JSR target, RTL.
constexpr uint32_t kCallBox = gm::kTail84.lo + 0x20, kCallUpload = kCallBox + 4, kCallAdvance = kCallBox + 8;
using gm::kSleep, gm::kPass, gm::kPoolInit, gm::kSpawn, gm::kTick;
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // records, or the words kept after the calls
constexpr uint16_t kCopies = kOut + 0x100;                 // per case: the copy of the cells

// Audio program at $0400: the same echo, but after echoing a command $0E it hands the ports
// back to the boot program.
const std::vector<uint8_t> kEchoThenBoot = {0x8f, 0x01, 0xf6, 0xe4, 0xf6, 0xc4, 0x00, 0xe4, 0xf6,
                                            0x64, 0x00, 0xf0, 0xfa, 0xc4, 0x00, 0xc4, 0xf6, 0xe4,
                                            0xf7, 0x68, 0x0e, 0xd0, 0xf0, 0x5f, 0xc0, 0xff};

std::vector<uint8_t> block(uint16_t dest, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {(uint8_t)data.size(), (uint8_t)(data.size() >> 8), (uint8_t)dest, (uint8_t)(dest >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<uint8_t> pattern(int n, int seed) {
  std::vector<uint8_t> v(n);
  for (int k = 0; k < n; k++) v[k] = (uint8_t)(seed + 7 * k);
  return v;
}

// The kick of every block start: a write to port 1 right after ports 2 and 3 and right
// before port 0.
std::vector<uint8_t> kicks(const Writes& w) {
  std::vector<uint8_t> v;
  for (size_t k = 3; k < w.size(); k++)
    if (w[k].first == 0x2140 && w[k - 1].first == 0x2141 && w[k - 2].first == 0x2143 && w[k - 3].first == 0x2142)
      v.push_back(w[k].second);
  return v;
}

}  // namespace

TEST(SoundInit, BothStreamsAndTheListThroughTheBootProgram) {
  GameRun run(gm::kDriverAlone);
  // First stream: blocks of 2, 1 and 200 bytes, then a start at the boot program itself,
  // which shows the ready word again for the second stream.
  std::vector<uint8_t> s1, s2;
  for (auto& b : {block(0x0300, pattern(2, 1)), block(0x0310, pattern(1, 9)), block(0x0500, pattern(200, 3))})
    s1.insert(s1.end(), b.begin(), b.end());
  for (uint8_t b : block(0xffc0, {})) s1.push_back(b);
  ASSERT_LE(s1.size(), 0xdcu);
  // Second stream: 253 bytes (last index $FC: the next kick skips 0), the program, its start.
  for (auto& b : {block(0x0600, pattern(253, 5)), block(0x0400, kEchoThenBoot), block(0x0400, {})})
    s2.insert(s2.end(), b.begin(), b.end());
  run.rom(0xce8000, s1);
  run.rom(0xce80dc, s2);
  // Header: H0 = 0, H1 = $10, H2 = 2, entry 0 = the list at $CE:A000; the list sends the
  // echo program to $0700.
  run.rom(0xce9900, {0x00, 0x10, 0x02, 0x00, 0xa0, 0xce});
  run.romWord(0xce9920, 0x0203);
  run.rom(0xcea000, {0x01, 0x00, (uint8_t)kEcho.size(), 0x00, 0x00, 0xa1, 0xce, 0x00, 0x07});
  run.rom(0xcea100, kEcho);
  Asm& a = run.a;
  a.lda(0x1700).op(0x5b);  // TCD
  gm_dataBank(a, 0x80);
  a.lda(0x1111).staAbs(0x1b7c).staAbs(0x1b76);
  a.jsl(kInit).record(kOut).op(gm::STP);
  MachinePair& m = run.build();
  ASSERT_TRUE(runPorts(m, {{0x84e943, 0x84eaae}, {0x84eaba, 0x84eb65}, {0x84ec8c, 0x84ed4d}}, 3000000));
  // Kicks: $CC, then the last index + 4 ($04 after $FC, not $00), the closing kick likewise.
  const std::vector<uint8_t> want = {0xcc, 0x05, 0x04, 0xcb, 0xcc, 0x04, 0x1d, 0xcc, 0x16};
  EXPECT_EQ(kicks(ports(m)), want);
  for (Snes* s : {m.t, m.i}) {
    const uint8_t* ram = s->apu->ram;
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x0300, ram + 0x0302), pattern(2, 1));
    EXPECT_EQ(ram[0x0310], pattern(1, 9)[0]);
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x0500, ram + 0x05c8), pattern(200, 3));
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x0600, ram + 0x06fd), pattern(253, 5));
    EXPECT_EQ(std::vector<uint8_t>(ram + 0x0700, ram + 0x0700 + kEcho.size()), kEcho);
  }
  // Commands $0E (2) and $02 (2 after the list), the reset's $4A (3); flags back, busy cleared.
  EXPECT_EQ(m.byte(0x7e174b), 0x03);
  EXPECT_EQ(m.word(0x7e1b7c), 0);
  EXPECT_EQ(m.word(0x7e1b76), 0);
  EXPECT_EQ(m.word(0x7e1b98), 0x004c);
  Record r = m.record(kOut);
  EXPECT_EQ(r.p & 0x30, 0u);  // 16-bit widths restored
  EXPECT_EQ(r.a, 0x4a03);
  // In order after the uploads: (counter, code) 2 $0E, 2 $02, 3 $4A, each after its parameter.
  const Writes w = ports(m);
  const uint8_t cmds[3][2] = {{0x02, 0x0e}, {0x02, 0x02}, {0x03, 0x4a}};
  size_t at = 3;
  for (auto& c : cmds) {
    while (at < w.size() && !(w[at].first == 0x2143 && w[at].second == c[1] && w[at - 1].first == 0x2142 &&
                              w[at - 1].second == c[0] && w[at - 3].first == 0x2140))
      at++;
    EXPECT_LT(at, w.size()) << (int)c[1];
  }
  EXPECT_EQ(at + 1, w.size());  // the reset's $4A is the last write
}

TEST(SoundSetLoad, LoadsOnceAndSkipsZeroAndTheLoadedSet) {
  GameRun r(gm::kDriverAlone);
  r.patch(kCallUpload).b({0x20, 0x95, 0xe9, 0x6b});
  // Both lists send the echo program that hands back to the boot program on $0E.
  for (uint32_t list : {0xcea000u, 0xcea200u})
    r.rom(list, {0x01, 0x00, (uint8_t)kEchoThenBoot.size(), 0x00, 0x00, 0xa1, 0xce, 0x00, 0x07});
  r.rom(0xcea100, kEchoThenBoot);
  r.rom(0xce9903 + 3 * 5, {0x00, 0xa2, 0x4e});  // set 5: its list, the bank byte as stored
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x80);
  a.ldx(0xa000).lda(0x00ce).jsl(kCallUpload);
  for (int k = 0; k < 4; k++) a.stzAbs(0x1ba3 + 8 * k);
  a.lda(0x0003).staAbs(0x1b76);
  a.lda(0x0000).ldy(0x1234).jsl(kSetLoad).record(kOut);         // nothing
  a.lda(0x0105).ldy(0x0000).jsl(kSetLoad).record(kOut + 0x20);  // set 5 (low byte only)
  a.lda(0x0005).jsl(kSetLoad).record(kOut + 0x40).op(gm::STP);  // already loaded
  MachinePair& m = r.build();
  ASSERT_TRUE(runPorts(m, {{0x84eb93, 0x84ec06}, {0x84e995, 0x84ea39}, {0x84eaea, 0x84eb65}}, 3000000));
  // Two uploads in all (the first and set 5's); between them only $0E (counter 2) and
  // after the second only $02 (counter 2 again after the upload).
  const Writes w = ports(m);
  EXPECT_EQ(kicks(w), (std::vector<uint8_t>{0xcc, 0x1d, 0xcc, 0x1d}));
  std::vector<std::pair<uint8_t, uint8_t>> cmds;
  for (size_t k = 3; k < w.size(); k++)
    if (w[k].first == 0x2143 && w[k - 1].first == 0x2142 && w[k - 2].first == 0x2141 && w[k - 3].first == 0x2140 &&
        (w[k].second == 0x0e || w[k].second == 0x02))
      cmds.push_back({w[k - 1].second, w[k].second});
  EXPECT_EQ(cmds, (std::vector<std::pair<uint8_t, uint8_t>>{{0x02, 0x0e}, {0x02, 0x02}}));
  EXPECT_EQ(m.word(0x7e1b76), 0x0005);
  EXPECT_EQ(m.record(kOut).y, 0x1234);
  for (uint16_t at : {kOut, (uint16_t)(kOut + 0x20), (uint16_t)(kOut + 0x40)}) EXPECT_EQ(m.record(at).p & 0x30, 0u);
  EXPECT_EQ(m.byte(0x7e174b), 0x02);
}

namespace {

using Slot = StreamSlot;
constexpr uint16_t kXfer = 0x1ba3, kFlags = 0x1c1f, kRing = 0x1b9b, kRingLength = 0x1b80, kSent = 0x1beb, kDue = 0x1bf3;

void setSlot(Asm& a, int k, const Slot& s) {
  setSlotCells(k, s, [&](uint16_t adr, uint16_t v) { a.lda(v).staAbs(adr); });
}

// The cells of slot k, read back from a frame's copy.
Slot slotAt(const MachinePair& m, uint32_t base, int k) {
  return slotFrom(k, [&](uint16_t adr) { return m.word(base + adr - 0x1ba3); });
}

}  // namespace

TEST(SoundStreams, AdvanceMovesClosesAndRunsTheRingStep) {
  struct Case {
    Slot in[4];
    uint16_t ring, sent, due;
    Slot want[4];
    uint16_t wantRing, wantSent, wantDue;
  };
  constexpr uint16_t L = 0x0200;  // ring length
  const Case cases[] = {
      // Slot 0 used up (sound $0305, channel 0); slot 1 at the bank end; slot 2 reaching
      // exactly $10000; slot 3 idle. Slots 1-3 ignore the ring word.
      {{{6, 0x2000, 0xce, 0xb000, 3, 0x0305, 6, 6, 6, 0, 0x11},
        {3, 0x3000, 0xce, 0xfffd, 7, 0x0406, 6, 6, 0x100, 3, 0x12},
        {0x40, 0x4000, 0xce, 0xffc0, 7, 0x0a07, 0x40, 0x40, 0x1000, 4, 0x13},
        {0, 0x5000, 0xce, 0xb180, 0, 0x0009, 0, 0, 0, 5, 0x14}},
       9, 0x1111, 0x2222,
       {{0, 0x2000, 0xce, 0xb000, 3, 0x0300, 0, 6, 0, 0, 0},
        {3, 0x3003, 0xcf, 0x0000, 7, 0x0406, 6, 6, 0xfd, 3, 0x12},
        {0x40, 0x4040, 0xcf, 0x0000, 7, 0x0a07, 0x40, 0x40, 0xfc0, 4, 0x13},
        {0, 0x5000, 0xce, 0xb180, 0, 0x0009, 0, 0, 0, 5, 0x14}},
       0, 0x1111, 0x2222},
      // Ring runs out with the sent total wrapping: scheduled total + $7E + 1, ring reloaded,
      // destination back by the ring length; countdown not negative: fill rate. A slot with a
      // rate but nothing left is not touched.
      {{{5, 0x1000, 0xce, 0xb040, 4, 0x0208, 0x7e, 0x20, 0x1000, 0, 0x11},
        {3, 0x3000, 0xce, 0xb000, 7, 0x0406, 6, 6, 0, 3, 0x12},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       5, 0xfffe, 0x0010,
       {{5, 0x1000 + 5 - L, 0xce, 0xb045, 4, 0x0208, 0x7e, 0x20, 0xffb, 0, 0x11},
        {3, 0x3000, 0xce, 0xb000, 7, 0x0406, 6, 6, 0, 3, 0x12},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       L, 0x0003, 0x008f},
      // Countdown negative and scheduled behind sent: the normal rate.
      {{{0x10, 0x1000, 0xce, 0xb000, 0xfff0, 0x0208, 0x7e, 0x20, 0x1000, 0, 0x11}, {}, {}, {}},
       0x1000, 0x0100, 0x0080,
       {{0x10, 0x1010, 0xce, 0xb010, 0xfff0, 0x0208, 0x20, 0x20, 0xff0, 0, 0x11}, {}, {}, {}},
       0x0ff0, 0x0110, 0x00a0},
      // Countdown negative but scheduled ahead of sent: the fill rate again.
      {{{0x10, 0x1000, 0xce, 0xb000, 0xfff0, 0x0208, 0x20, 0x20, 0x1000, 0, 0x11}, {}, {}, {}},
       0x1000, 0x0000, 0x0100,
       {{0x10, 0x1010, 0xce, 0xb010, 0xfff0, 0x0208, 0x7e, 0x20, 0xff0, 0, 0x11}, {}, {}, {}},
       0x0ff0, 0x0010, 0x0120},
      // Slot 0 closing with a ring word clears it; the totals stay.
      {{{8, 0x1000, 0xce, 0xb000, 2, 0x0208, 0x7e, 0x20, 8, 0, 0x11}, {}, {}, {}},
       0x0040, 0x0005, 0x0006,
       {{0, 0x1000, 0xce, 0xb000, 2, 0x0200, 0, 0x20, 0, 0, 0}, {}, {}, {}},
       0, 0x0005, 0x0006},
  };
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kCopies, 0x100 * (uint32_t)std::size(cases), "the copies of the cells");
  r.patch(kCallAdvance).b({0x20, 0x2d, 0xfb, 0x6b});
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x84);
  a.lda(L).staAbs(kRingLength);
  int n = 0;
  for (const Case& c : cases) {
    for (int k = 0; k < 4; k++) setSlot(a, k, c.in[k]);
    a.lda(c.ring).staAbs(kRing).lda(c.sent).staAbs(kSent).lda(c.due).staAbs(kDue);
    for (int ch = 0; ch < 10; ch += 2) a.lda(0xc3c3).staAbs(kFlags + ch);
    a.jsl(kCallAdvance);
    // Copy $1B9B-$1C28 to this case's area.
    a.ldx(kRing).ldy((uint16_t)(kCopies + 0x100 * n)).lda(0x1c28 - kRing).op(0x8b).b({0x54, 0x7e, 0x7e}).op(0xab);  // PHB MVN PLB
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84fb2d, 0x84fca8}}));
  for (int j = 0; j < n; j++) {
    const Case& c = cases[j];
    uint32_t base = 0x7e0000u + kCopies + 0x100 * j + (kXfer - kRing);
    for (int k = 0; k < 4; k++) EXPECT_EQ(slotAt(m, base, k), c.want[k]) << j << " slot " << k;
    auto at = [&](uint16_t adr) { return m.word(0x7e0000u + kCopies + 0x100 * j + adr - kRing); };
    EXPECT_EQ(at(kRing), c.wantRing) << j;
    EXPECT_EQ(at(kSent), c.wantSent) << j;
    EXPECT_EQ(at(kDue), c.wantDue) << j;
  }
  // Close: the channel's keep bit stays, bits 0-6 go; other channels keep their flags.
  EXPECT_EQ(m.byte(0x7e0000u + kCopies + kFlags - kRing), 0x80);
  EXPECT_EQ(m.byte(0x7e0000u + kCopies + kFlags + 3 - kRing), 0xc3);
  EXPECT_EQ(m.byte(0x7e0000u + kCopies + 0x400 + kFlags - kRing), 0x80);
}

TEST(BoxAdjust, TableOfBoxes) {
  struct Case {
    uint16_t flags, type, facing, a, e, lo, hi, width;
  };
  const Case cases[] = {
      {0x0002, 0x001a, 0x0000, 100, 180, 10, 110, 100},  // bit 0 clear: nothing
      {0x0001, 0x0003, 0x4000, 100, 180, 10, 110, 100},  // width only: 37 off each side
      {0x0001, 0x001a, 0x0000, 100, 180, 10, 110, 100},  // an eighth of the height, +37
      {0x0001, 0x001a, 0x4000, 100, 180, 10, 110, 100},  // shifted the other way
      {0x0003, 0x001a, 0xbfff, 180, 100, 10, 110, 7},    // height the other way round, bit 14 clear
      {0x0001, 0x0000, 0x0000, 0, 0, 0xfff0, 0x0008, 0xffff},  // wrapping edges, widest box
      {0xffff, 0x001a, 0x4000, 0x8000, 0x0000, 0, 3, 3},        // -32768 height, width 3
  };
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kOut, 16 * (uint32_t)std::size(cases), "the cells after each case");
  r.patch(kCallBox).b({0x20, 0xd9, 0xe8, 0x6b});
  Asm& a = r.a;
  int n = 0;
  const uint16_t obj = 0x0004;
  for (const Case& c : cases) {
    a.lda(c.type).staAbs(0x52c8 + obj).lda(c.facing).staAbs(0x5480 + obj).lda(obj).staDp(0x62);
    a.lda(c.a).staDp(0x0a).lda(c.e).staDp(0x0e).lda(c.lo).staDp(0x12).lda(c.hi).staDp(0x16);
    a.lda(c.width).staDp(0x18).lda(0x7777).staDp(0x10);
    a.lda(c.flags).jsl(kCallBox);
    int j = 0;
    for (uint8_t d : {0x0a, 0x0e, 0x10, 0x12, 0x16, 0x18}) a.ldaDp(d).staAbs(kOut + 16 * n + 2 * j++);
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84e8d9, 0x84e942}}));
  for (int k = 0; k < n; k++) {
    const Case& c = cases[k];
    uint16_t a0 = c.a, e0 = c.e, d10 = 0x7777, lo = c.lo, hi = c.hi, w = c.width;
    if (c.flags & 1) {
      if (c.type == 0x1a) {
        uint16_t t = a0 - e0;
        if (t & 0x8000) t = -t;
        d10 = t >> 3;
        a0 += d10, e0 -= d10;
        d10 = (c.facing & 0x4000) ? 0xffdb : 0x0025;
        lo += d10, hi += d10;
      }
      uint16_t q = w >> 2;
      w = q + (q >> 1);
      lo += w, hi -= w;
    }
    const uint16_t want[6] = {a0, e0, d10, lo, hi, w};
    for (int j = 0; j < 6; j++) EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 * k + 2 * j)), want[j]) << k << " cell " << j;
  }
  // Known values directly: width 100 gives 37; 100/180 gives 110/170.
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 16 + 10)), 37);
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 32)), 110);
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 32 + 2)), 170);
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 32 + 6)), 10 + 37 + 37);
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 32 + 4)), 37);
}

namespace {

// One process P spawned by a driver that runs scheduler passes one tick apart until P sets
// the done word; the driver clears slot 0's rate at the tick P asks for.
constexpr uint16_t kDrainAt = kOut, kWaits = kOut + 0x10;  // the drain's tick; per wait four words
using gm::kDone;

}  // namespace

TEST(SoundWaitIdle, OneSleepWhenIdleThePollCountWhenNotAndTheDrainInBetween) {
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kDrainAt, 0x10 + 8 * 3, "the drain's tick and the waits' words");
  gm_kernelImmediates(r.image);
  r.imm(kWaitIdle, 4);  // four polls
  Asm& a = r.a;
  gm_kernelStart(a);
  a.stzAbs(kDrainAt);
  gm_spawn(a, 0x0011, "P");
  a.label("loop");
  a.ldaAbs(kTick).op(0x1a).staAbs(kTick);  // INC A
  a.op16(0xcd, kDrainAt).branch(0xd0, "keep");  // CMP abs, BNE
  a.stzAbs(0x1bd3);
  a.label("keep");
  a.jsl(kPass);
  a.ldaAbs(kDone).branch(0xf0, "loop");
  a.op(gm::STP);
  // P: three waits, each logging the ticks it took, A and dp $0A.
  a.label("P");
  int k = 0;
  for (auto c : {std::pair<uint16_t, uint16_t>{0, 0x7fff}, {0x0040, 0x7fff}, {0x0040, 2}}) {
    a.lda(c.first).staLong(0x7e1bd3);
    a.ldaAbs(kTick).op(0x18).op16(0x69, c.second).staAbs(kDrainAt);
    const uint16_t w = (uint16_t)(kWaits + 8 * k);
    a.ldaAbs(kTick).staAbs(w);
    a.lda(0x1234).far(kWaitIdle);
    a.staAbs(w + 2);
    a.ldaAbs(kTick).op(0x38).op16(0xed, w).staAbs(w + 4);
    a.ldaDp(0x0a).staAbs(w + 6);
    k++;
  }
  a.lda(1).staAbs(kDone);
  a.label("idle").lda(1).jsl(kSleep);
  a.jmp("idle");
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x84fd78, 0x84fd91}, {0x84fdc8, 0x84fde0}}, 4000000));
  struct Want {
    uint16_t ticks, a, dp0a;
  };
  // Idle: one sleep, A = 0, the counter untouched; never drained: four sleeps, A = the last
  // test, counter 0; drained after two ticks: two sleeps, A = 0, counter 4 - 1.
  const Want want[3] = {{1, 0, 4}, {4, 0x0040, 0}, {2, 0, 3}};
  for (int j = 0; j < 3; j++) {
    const uint32_t w = 0x7e0000u + kWaits + 8 * j;
    EXPECT_EQ(m.word(w + 4), want[j].ticks) << j;
    EXPECT_EQ(m.word(w + 2), want[j].a) << j;
    EXPECT_EQ(m.word(w + 6), want[j].dp0a) << j;
  }
}
