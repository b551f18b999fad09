// The sound entry points on the whole machine, translated against interpreted: a driver in
// bank $88 (D = 0, data bank $7E) calls them; the sound routines they call are stand-ins
// that log their registers (tag, A, X, Y, D, data bank word).
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kInitOnce = 0x84fca9, kCmdA = 0x84fcd7, kCmdB = 0x84fcf1, kCmdC = 0x84fd0a,
                   kCmdD = 0x84fd34, kFlagsClear = 0x84fd4a, kBusyTest = 0x84fdc8, kStopMarked = 0x84fdf5,
                   kSpin = 0x84fe19, kRequest = 0x84fe2a, kRequestObj = 0x84fe34, kMusicStart = 0x84feab;
enum Tag : uint16_t { PortCmd = 0x5001, PortBounded, StateReset, Stop, Init, Process, MusicPlay, ObjPos };
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // records and words after the calls
constexpr uint16_t kMusicCurrent = 0x1b6e, kPosition = 0x1b70, kMusicNumber = 0x1b78, kReqSound = 0x1b7a,
                   kStarted = 0x1c4b, kMode = 0x1c4d, kMute = 0x1c4f, kOption = 0x3a78;

struct Entry {
  uint16_t tag, a, x, y, d, db;
};

// A stand-in that logs its entry registers; `extra` runs before the registers come back.
void logging(StandIns& s, uint32_t service, uint16_t tag, void (*extra)(Asm&) = nullptr) {
  Asm& b = s.at(service);
  b.op(0x08).rep(0x30).op(0x48).op(0xda).op(0x5a);  // PHP REP PHA PHX PHY
  b.log(tag);
  gm_logStackWord(b, 5), gm_logStackWord(b, 3), gm_logStackWord(b, 1);
  b.op(0x7b).op(0x48), gm_logStackWord(b, 1), b.op(0x68);           // TDC PHA .. PLA
  b.op(0x8b).op(0x8b), gm_logStackWord(b, 1), b.op(0x68);           // PHB PHB .. PLA
  if (extra) extra(b);
  b.op(0x7a).op(0xfa).op(0x68).op(0x28).op(0x6b);  // PLY PLX PLA PLP RTL
}


// The driver alone, with the stand-ins and the tables of these tests.
struct EntryRun : GameRun {
  EntryRun() : GameRun(gm::kDriverAlone) {
    claim(0x7e0000 | kOut, 0x200, "the records and words after the calls");
    logging(*this, 0x84eb39, PortCmd);
    logging(*this, 0x84eb03, PortBounded);
    logging(*this, 0x84ec8c, StateReset, [](Asm& b) { b.lda(0).staLong(0x7e1b6e); });
    logging(*this, 0x84eefa, Stop);
    logging(*this, 0x84e943, Init);
    logging(*this, 0x84ef4b, Process);
    logging(*this, 0x84ec07, MusicPlay);
    logging(*this, 0x86fa7d, ObjPos, [](Asm& b) { b.lda(0x4455).staLong(0x7e1b70); });
    // Request table entries (sound number, flag byte) and the sound header's bounds.
    const struct { uint32_t adr; uint16_t w; } words[] = {
        {0x86f957, 0x0601}, {0x86f959, 0x4407}, {0x86f95d, 0x1205}, {0x86f95f, 0x0108}, {0x86f961, 0x0207},
        {0xce9901, 0x0810},  // music bound $10, sound count 8
    };
    for (auto& w : words) romWord(w.adr, w.w);
  }
};

std::vector<Entry> entries(const MachinePair& m) {
  std::vector<uint16_t> l = m.log();
  std::vector<Entry> v;
  for (size_t k = 0; k + 6 <= l.size(); k += 6) v.push_back({l[k], l[k + 1], l[k + 2], l[k + 3], l[k + 4], l[k + 5]});
  EXPECT_EQ(l.size() % 6, 0u);
  return v;
}

// The sound entries' pages.
const Ranges kEntries = {{0x84fca9, 0x84feed}};

}  // namespace

TEST(SoundEntries, RequestsTableAddressingBoundsAndMute) {
  EntryRun run;
  Asm& a = run.a;
  gm_setLong(a, 0x7e0000 | kPosition, 0x9999);
  a.lda(3).ldx(0x1111).jsl(kRequest).record(kOut);           // entry $F95D: sound 5, flags $12
  a.lda(0x8000).jsl(kRequest).ldaAbs(kReqSound).staAbs(kOut + 0x20);  // $F958: sound 6, flags 7
  a.lda(4).jsl(kRequest).ldaAbs(kReqSound).staAbs(kOut + 0x22);       // sound 8 = count: dropped
  a.lda(5).jsl(kRequest);                                             // sound 7: processed
  gm_setLong(a, 0x7e0000 | kMute, 1);
  a.lda(3).ldx(0x2222).jsl(kRequest).record(kOut + 0x40);             // muted: dropped
  gm_setLong(a, 0x7e0000 | kMute, 0);
  gm_setLong(a, 0x7e0000 | 0x002a, 0x0123);
  a.lda(5).jsl(kRequestObj);                                          // position from the object
  gm_dataBank(a, 0x80);
  a.lda(5).jsl(kRequest).record(kOut + 0x60);                         // data bank $7E afterwards
  MachinePair* m = &run.stopAndRun(kEntries);
  std::vector<Entry> e = entries(*m);
  ASSERT_EQ(e.size(), 6u);
  const struct { uint16_t tag, a, x, y; } want[] = {
      {Process, 5, 0x8012, 0}, {Process, 6, 0x8007, 0}, {Process, 7, 0x8002, 0},
      {ObjPos, 5, 0x0123, 0xfffe}, {Process, 7, 0x8002, 0x4455}, {Process, 7, 0x8002, 0},
  };
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(e[k].tag, want[k].tag) << k;
    EXPECT_EQ(e[k].a, want[k].a) << k;
    if (want[k].tag == ObjPos) continue;  // Y is the driver's, A is the pushed request number
    EXPECT_EQ(e[k].x, want[k].x) << k;
    EXPECT_EQ(e[k].y, want[k].y) << k;
    EXPECT_EQ(e[k].d, 0x1700) << k;
    EXPECT_EQ(e[k].db & 0xff, 0x80) << k;
  }
  EXPECT_EQ(e[3].x, 0x0123);
  EXPECT_EQ(m->word(0x7e0000 | (kOut + 0x20)), 6);
  EXPECT_EQ(m->word(0x7e0000 | (kOut + 0x22)), 8);
  Record r = m->record(kOut), muted = m->record(kOut + 0x40), db = m->record(kOut + 0x60);
  EXPECT_EQ(r.d, 0);
  EXPECT_EQ(r.db, 0x7e);
  EXPECT_EQ(muted.x, 0x2222);                   // X as on entry to the common path
  EXPECT_EQ(muted.y, 0xf95d);                   // the entry's low word
  EXPECT_EQ(db.db, 0x7e);
  EXPECT_EQ(db.d, 0);
  EXPECT_EQ(m->word(0x7e0000 | kReqSound), 7);
  EXPECT_EQ(m->word(0x7e0000 | kPosition), 0);
}

TEST(SoundEntries, MusicStartBoundHoldsAndRepeat) {
  EntryRun run;
  Asm& a = run.a;
  gm_setLong(a, 0x7e0000 | kMusicCurrent, 0xffff), gm_setLong(a, 0x7e0000 | kMode, 0), gm_setLong(a, 0x7e0000 | kOption, 0);
  struct Step { uint16_t music, option, mode; };
  const Step steps[] = {
      {0x0105, 0, 0}, {0x0005, 0, 0}, {0x0010, 0, 0}, {0x0011, 0, 0}, {0x0003, 1, 0},
      {0x0003, 0, 0}, {0x0004, 0, 0}, {0x0006, 0, 2}, {0x0007, 0, 0},
  };
  int n = 0;
  for (auto& s : steps) {
    gm_setLong(a, 0x7e0000 | kOption, s.option), gm_setLong(a, 0x7e0000 | kMode, s.mode);
    a.ldx(0x1357).ldy(0x2468).lda(s.music).jsl(kMusicStart).record(kOut + 24 * n);
    a.ldaAbs(kMusicCurrent).staAbs((uint16_t)(kOut + 0x100 + 2 * n));
    n++;
  }
  MachinePair* m = &run.stopAndRun(kEntries);
  std::vector<Entry> e = entries(*m);
  const uint16_t played[] = {5, 0x10, 4, 7};
  ASSERT_EQ(e.size(), 4u);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(e[k].tag, MusicPlay) << k;
    EXPECT_EQ(e[k].a, played[k]) << k;
  }
  const uint16_t current[] = {5, 5, 0x10, 0x10, 3, 3, 4, 6, 7};
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(m->word(0x7e0000 | (kOut + 0x100 + 2 * k)), current[k]) << k;
    Record r = m->record(kOut + 24 * k);
    EXPECT_EQ(r.x, 0x1357) << k;
    EXPECT_EQ(r.y, 0x2468) << k;
    EXPECT_EQ(r.db, 0x7e) << k;
    EXPECT_EQ(r.d, 0) << k;
  }
}

TEST(SoundEntries, CommandsInitStopAndKeepBits) {
  EntryRun run;
  run.imm(0x84fe19, 4);  // four polls for the spin wait
  Asm& a = run.a;
  gm_setLong(a, 0x7e0000 | kMusicCurrent, 9);
  a.jsl(kCmdA);
  a.lda(0).jsl(kMusicStart);                       // music 0 counts as playing after the reset
  a.lda(0x0017).jsl(kCmdB);
  a.jsl(kCmdC);
  gm_setLong(a, 0x7e0000 | kMusicNumber, 0x0009);
  a.jsl(kCmdD);
  gm_setLong(a, 0x7e0000 | kStarted, 0);
  gm_dataBank(a, 0x81);
  a.jsl(kInitOnce).record(kOut + 0xa0);            // the start, the caller's data bank back
  a.jsl(kInitOnce).record(kOut);                   // returns at once, data bank kept
  gm_dataBank(a, 0x7e);
  gm_setLong(a, 0x7e0000 | 0x1bcb, 0x0300), gm_setLong(a, 0x7e0000 | 0x1bcd, 0x0207);
  a.jsl(kStopMarked);
  gm_setLong(a, 0x7e0000 | 0x1bcb, 0x0405), gm_setLong(a, 0x7e0000 | 0x1bcd, 0x0600), gm_setLong(a, 0x7e0000 | 0x1bcf, 0x0009);
  a.jsl(kStopMarked);
  gm_setLong(a, 0x7e0000 | 0x1bcb, 0x0a0b), gm_setLong(a, 0x7e0000 | 0x1bcd, 0x0c0d);
  a.jsl(kStopMarked);
  for (uint16_t c = 0x1c1f; c < 0x1c29; c += 2) gm_setLong(a, 0x7e0000 | c, 0xffff);
  a.ldy(0x4321).jsl(kFlagsClear).record(kOut + 0x20);
  for (uint16_t c = 0x1ba3; c <= 0x1bd9; c += 2) gm_setLong(a, 0x7e0000 | c, 0);
  a.jsl(kSpin).record(kOut + 0x40);                // idle: one test
  gm_setLong(a, 0x7e0000 | 0x1bd7, 0x0010);
  a.jsl(kSpin).record(kOut + 0x60);                // never drains: four polls
  a.jsl(kBusyTest).record(kOut + 0x80);
  MachinePair* m = &run.stopAndRun(kEntries);
  std::vector<Entry> e = entries(*m);
  const struct { uint16_t tag, a, y; bool checkY; } want[] = {
      {PortCmd, 0x1c, 0x8000, true}, {StateReset, 0, 0, false}, {PortCmd, 0x1c, 0x0017, true},
      {PortBounded, 0x1c, 0x8080, true}, {PortBounded, 0x1a, 0x0000, true}, {PortBounded, 0x1c, 0x8000, true},
      {PortBounded, 0x06, 0x0009, true}, {Init, 0, 0, false}, {Stop, 7, 0, false},
      {Stop, 5, 0, false}, {Stop, 0x0b, 0, false}, {Stop, 0x0d, 0, false},
  };
  ASSERT_EQ(e.size(), 12u);
  for (int k = 0; k < 12; k++) {
    EXPECT_EQ(e[k].tag, want[k].tag) << k;
    if (want[k].tag != StateReset && want[k].tag != Init) {
      EXPECT_EQ(e[k].a & 0xff, want[k].a) << k;
    }
    if (want[k].checkY) {
      EXPECT_EQ(e[k].y, want[k].y) << k;
    }
    EXPECT_EQ(e[k].d, 0x1700) << k;
    EXPECT_EQ(e[k].db & 0xff, 0x80) << k;
  }
  EXPECT_EQ(m->word(0x7e0000 | kStarted), 1);
  Record first = m->record(kOut + 0xa0);
  EXPECT_EQ(first.db, 0x81);
  EXPECT_EQ(first.d, 0);
  Record once = m->record(kOut);
  EXPECT_EQ(once.db, 0x81);
  EXPECT_EQ(once.d, 0);
  EXPECT_EQ(once.a, 1);
  for (uint16_t c = 0x1c1f; c < 0x1c29; c++)
    EXPECT_EQ(m->byte(0x7e0000 | c), c >= 0x1c22 && c <= 0x1c25 ? 0x7f : 0xff) << std::hex << c;
  Record fc = m->record(kOut + 0x20);
  EXPECT_EQ(fc.x, 0xffff);
  EXPECT_EQ(fc.y, 0x4321);
  EXPECT_EQ(fc.a & 0xff, 0x7f);
  Record idle = m->record(kOut + 0x40), busy = m->record(kOut + 0x60), test = m->record(kOut + 0x80);
  EXPECT_EQ(idle.a, 0);
  EXPECT_EQ(idle.x, 4);
  EXPECT_EQ(busy.a, 0x10);
  EXPECT_EQ(busy.x, 0);
  EXPECT_EQ(test.a, 0x10);
  EXPECT_EQ(test.p & 2, 0);
}

TEST(SoundEntries, BusyTestOrsTheAmountAndRateWords) {
  // $1BA3-$1BDA hold $FFxx garbage everywhere but the eight tested words, which are 0
  // except word `one` (-1: none).
  const uint16_t words[8] = {0x1ba3, 0x1bab, 0x1bb3, 0x1bbb, 0x1bd3, 0x1bd5, 0x1bd7, 0x1bd9};
  EntryRun run;
  Asm& a = run.a;
  gm_dataBank(a, 0x7e);
  for (int one = -1; one < 8; one++) {
    for (uint16_t c = 0x1ba3; c < 0x1bdb; c += 2) gm_setLong(a, 0x7e0000 | c, (uint16_t)(0xff00 | (c & 0xff)));
    for (int k = 0; k < 8; k++) gm_setLong(a, 0x7e0000 | words[k], k == one ? (uint16_t)(0x0101 << (k & 7)) : 0);
    a.jsl(kBusyTest).record(kOut + 24 * (one + 1));
  }
  MachinePair* m = &run.stopAndRun(kEntries);
  for (int one = -1; one < 8; one++) {
    Record r = m->record(kOut + 24 * (one + 1));
    uint16_t want = one < 0 ? 0 : (uint16_t)(0x0101 << (one & 7));
    EXPECT_EQ(r.a, want) << one;
    EXPECT_EQ(r.p & 2, want ? 0 : 2) << one;
    EXPECT_EQ(r.db, 0x7e) << one;
  }
}
