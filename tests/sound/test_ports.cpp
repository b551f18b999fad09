// The boot-protocol list upload, the port commands and the unrolled port transfer on the
// whole machine, translated against interpreted, with the audio unit's boot program and a
// small uploaded sound program that echoes every new counter on port 2.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gamecode/game_run.h"
#include "tests/sound/sound_rig.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/apu.h"
#include "snes/spc.h"

namespace {

constexpr uint32_t kPortCmd = 0x84eb39, kPortCmdBounded = 0x84eb03;
// Long-callable stand-ins for the near-called routines: JSR target, RTL.
constexpr uint32_t kCallUpload = gm::kTail84.lo, kCallRamJump = kCallUpload + 4, kCallSync = kCallUpload + 8;
constexpr uint32_t kList = 0xcea000, kProgram = 0xcea100, kSource = 0xceb000;
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // the records after the calls
constexpr uint32_t kKept = 0x7e0000u + kOut + 0x200;       // words kept after them

struct Xfer {
  uint16_t n, entry;
  int groups;
};
const Xfer kXfers[] = {{126, 0xf327, 42}, {3, 0xf8eb, 1}, {1, 0xf90f, 0}, {7, 0xf8c7, 2}};

// The driver alone, with the long-callable stand-ins, the list, the program and the source.
struct PortRun : GameRun {
  PortRun() : GameRun(gm::kDriverAlone) {
    claim(0x7e0000u + kOut, 0x210, "the records and the kept words");
    patch(kCallUpload).b({0x20, 0x95, 0xe9, 0x6b});
    patch(kCallRamJump).b({0x20, 0x1e, 0xf9, 0x6b});
    patch(kCallSync).b({0x20, 0xea, 0xea, 0x6b});
    // The list: an empty entry, then the program to $0700.
    rom(kList, {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, (uint8_t)kReceiver.size(), 0x00, 0x00, 0xa1, 0xce, 0x00, 0x07});
    rom(kProgram, kReceiver);
    std::vector<uint8_t> source;
    for (int k = 0; k < 128; k++) source.push_back((uint8_t)(0x11 * k + 5));
    rom(kSource, source);
    for (auto& x : kXfers) romWord(0x84f225 + 2 * x.n, x.entry);
  }
};

}  // namespace

TEST(SoundPorts, UploadCommandsAndUnrolledTransfer) {
  PortRun run;
  Asm& a = run.a;
  a.lda(0x1700).op(0x5b);  // TCD
  gm_dataBank(a, 0x80);
  a.ldx(kList & 0xffff).lda(0x004e).jsl(kCallUpload).record(kOut);  // list bank $4E, read as $CE
  a.lda(0x120e).ldy(0x8080).jsl(kPortCmd).record(kOut + 0x20);
  a.lda(0x001c).ldy(0x0034).jsl(kPortCmdBounded).record(kOut + 0x40);
  a.jsl(kCallSync).record(kOut + 0x60);
  a.lda(0x004c).staLong(0x7e1b98);
  a.lda(0xa5a5).staLong(0x7e1b92);
  gm_dataBank(a, 0x84);
  int n = 0;
  for (auto& x : kXfers) {
    a.lda(0x00ce).ldx(kSource & 0xffff).ldy(x.n).jsl(kCallRamJump).record(kOut + 0x80 + 24 * n);
    a.op24(0xaf, 0x7e1b92).staLong(kKept + 2 * n);
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = run.build();
  ASSERT_TRUE(runPorts(m, {{0x84e995, 0x84ea39}, {0x84eaba, 0x84eb65}, {0x84f327, 0x84f93d}}, 4000000));
  // Upload: counter 1; the commands carry 2 and 3 with their codes on port 3.
  EXPECT_EQ(m.record(kOut).d, 0x1700);
  Record c1 = m.record(kOut + 0x20), c2 = m.record(kOut + 0x40), sync = m.record(kOut + 0x60);
  EXPECT_EQ(c1.a, 0x0e02);
  EXPECT_EQ(c1.x, 0x0e02);
  EXPECT_EQ(c1.y, 0x8080);
  EXPECT_EQ(c2.a, 0x1c03);
  EXPECT_EQ(c2.y, 0x0034);
  EXPECT_EQ(sync.p & 0x20, 0u);
  // The last port writes of the two commands: $80 $80 $02 $0E, then $34 $00 $03 $1C.
  const Writes w = ports(m);
  auto cmdAt = [&](uint8_t code) {
    for (size_t k = 3; k < w.size(); k++)
      if (w[k].first == 0x2143 && w[k].second == code) return (int)k;
    return -1;
  };
  int k0 = cmdAt(0x0e), k1 = cmdAt(0x1c);
  ASSERT_GE(k0, 3);
  ASSERT_GE(k1, 3);
  const std::pair<uint16_t, uint8_t> want0[] = {{0x2140, 0x80}, {0x2141, 0x80}, {0x2142, 0x02}, {0x2143, 0x0e}};
  const std::pair<uint16_t, uint8_t> want1[] = {{0x2140, 0x34}, {0x2141, 0x00}, {0x2142, 0x03}, {0x2143, 0x1c}};
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(w[k0 - 3 + j], want0[j]);
    EXPECT_EQ(w[k1 - 3 + j], want1[j]);
  }
  EXPECT_EQ(m.byte(0x7e174b), 0x03);
  // Transfers: groups of three bytes then the counter, X and Y advanced, the counter handed back.
  size_t at = k1 + 1;
  for (int k = 0; k < n; k++) {
    const Xfer& x = kXfers[k];
    Record r = m.record(kOut + 0x80 + 24 * k);
    EXPECT_EQ(r.x, (kSource & 0xffff) + 3 * x.groups) << k;
    EXPECT_EQ(r.y, x.groups + 1) << k;
    EXPECT_EQ(r.db, 0x84) << k;
    EXPECT_EQ(r.p & 0x20, 0u) << k;
    uint16_t back = m.word(kKept + 2 * k);
    EXPECT_EQ(back & 0xff, x.groups ? (x.groups | 0x80) : (0xce | 0x80)) << k;
    EXPECT_EQ(back >> 8, 0xa5) << k;  // the high byte is not written
    for (int g = 0; g < x.groups; g++) {
      ASSERT_LE(at + 4, w.size());
      const std::pair<uint16_t, uint8_t> grp[] = {{0x2140, (uint8_t)(0x11 * (3 * g) + 5)},
                                                  {0x2141, (uint8_t)(0x11 * (3 * g + 1) + 5)},
                                                  {0x2143, (uint8_t)(0x11 * (3 * g + 2) + 5)},
                                                  {0x2142, (uint8_t)(g + 1)}};
      for (int j = 0; j < 4; j++) EXPECT_EQ(w[at + j], grp[j]) << k << " group " << g;
      at += 4;
    }
  }
  EXPECT_EQ(at, w.size());
  expectReceived(m, Writes(w.begin() + k0 - 3, w.end()));
}

TEST(SoundPorts, ResetThenMusicStartTraffic) {
  PortRun run;
  // Header: H0 = 0, H1 = $10, H2 = 2; music table at $9906 (all sets 0); I = $9916,
  // R = $9920 with the ring word $0203.
  run.rom(0xce9900, {0x00, 0x10, 0x02});
  run.rom(0xce9906, std::vector<uint8_t>(0x11, 0x00));
  run.romWord(0xce9920, 0x0203);
  run.patch(0x84eb93).op(gm::RTL);  // the set load with set 0 does nothing
  Asm& a = run.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x80);
  a.ldx(kList & 0xffff).lda(0x00ce).jsl(kCallUpload);
  a.lda(0x1234).staAbs(0x1b76).lda(0x5555).staAbs(0x1c3e).lda(0x6666).staAbs(0x1c40);
  a.lda(0x0077).staAbs(0x1b6e);
  a.jsl(0x84ec8c).record(kOut);   // snd_state_reset
  a.lda(0x0005).jsl(0x84ec07).record(kOut + 0x20);  // snd_music_play
  a.op(gm::STP);
  MachinePair& m = run.build();
  ASSERT_TRUE(runPorts(m, {{0x84ec07, 0x84ec6a}, {0x84ec8c, 0x84ed4d}}, 4000000));
  EXPECT_EQ(m.word(0x7e1b98), 0x004c);
  EXPECT_EQ(m.byte(0x7e1b9a), 0);
  EXPECT_EQ(m.word(0x7e1b80), 0x0200);
  EXPECT_EQ(m.word(0x7e1742), 0x9922);
  EXPECT_EQ(m.byte(0x7e1744), 0xce);
  EXPECT_EQ(m.word(0x7e1745), 0x9916);
  EXPECT_EQ(m.byte(0x7e1747), 0xce);
  for (int k = 0; k < 4; k++) EXPECT_EQ(m.word(0x7e1bc3 + 2 * k), 0xffff) << k;
  const uint16_t bufs[10] = {0xaf44, 0xbb4d, 0xbb4d, 0xbb4a, 0xc580, 0xcfb6, 0xd9ec, 0xe422, 0xee58, 0xf88e};
  for (int k = 0; k < 10; k++) EXPECT_EQ(m.word(0x7e1bfb + 2 * k), bufs[k]) << k;
  EXPECT_EQ(m.word(0x7e1b76), 0);
  EXPECT_EQ(m.word(0x7e1b6e), 0);
  EXPECT_EQ(m.word(0x7e1c3e), 0);       // the clear reaches $1C3F ...
  EXPECT_EQ(m.word(0x7e1c40), 0x6666);  // ... and stops there
  EXPECT_EQ(m.record(kOut).y, 1);
  EXPECT_EQ(m.word(0x7e1b78), 5);
  Record r = m.record(kOut + 0x20);
  EXPECT_EQ(r.a, 0x0606);
  EXPECT_EQ(r.y, 5);
  // The last five commands: $4A (reset), then $1C $8080, $1A $0000, $4A $0001, $06 music 5.
  const Writes w = ports(m);
  ASSERT_GE(w.size(), 20u);
  const uint8_t want[5][4] = {{0x01, 0x00, 0x02, 0x4a}, {0x80, 0x80, 0x03, 0x1c}, {0x00, 0x00, 0x04, 0x1a},
                              {0x01, 0x00, 0x05, 0x4a}, {0x05, 0x00, 0x06, 0x06}};
  size_t at = w.size() - 20;
  for (int c = 0; c < 5; c++)
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(w[at].first, 0x2140 + j) << c;
      EXPECT_EQ(w[at].second, want[c][j]) << c << " port " << j;
      at++;
    }
}

// The counter rules against the echoing program: $FF is followed by $01, a bounded wait
// that never sees its counter goes on from what port 2 shows, and the port sync adopts it.
TEST(SoundPorts, CounterWrapAndBoundedWaits) {
  PortRun run;
  Asm& a = run.a;
  a.lda(0x1700).op(0x5b);
  gm_dataBank(a, 0x80);
  a.ldx(kList & 0xffff).lda(0x00ce).jsl(kCallUpload);
  awaitPort2(a, 0x01, "started");
  // Port 2 shows v once the program has echoed it.
  auto show = [&](uint8_t v, const std::string& l) {
    a.sep(0x20).op8(0xa9, v).staAbs(0x2142).rep(0x20);
    awaitPort2(a, v, l);
  };
  auto counter = [&](uint8_t v) { a.sep(0x20).op8(0xa9, v).staDp(0x4b).rep(0x20); };
  show(0xff, "ff1"), counter(0xff);
  a.lda(0x0001).ldy(0x1234).jsl(kPortCmd).record(kOut);            // $FF: counter $01
  a.lda(0x0002).ldy(0x0000).jsl(kPortCmdBounded).record(kOut + 0x20);  // echo of $01 seen: $02
  show(0x37, "s37"), counter(0x12);
  a.lda(0x0005).ldy(0x5678).jsl(kPortCmdBounded).record(kOut + 0x40);  // never $12: $37 + 1
  show(0xff, "ff2"), counter(0x12);
  a.lda(0x0006).ldy(0x0000).jsl(kPortCmdBounded).record(kOut + 0x60);  // never $12: $FF + 1 = $01
  show(0x44, "s44"), counter(0x12);
  a.jsl(kCallSync);
  a.ldaDp(0x4b).staLong(kKept);                                      // adopts $44
  counter(0x44);
  a.jsl(kCallSync);
  a.ldaDp(0x4b).staLong(kKept + 2);                                  // matches: stays
  a.op(gm::STP);
  MachinePair& m = run.build();
  EXPECT_TRUE(runPorts(m, {{0x84eaea, 0x84eb65}}, 4000000));
  // Each command: A = X = code << 8 | counter, Y kept; its four port writes in order.
  const struct { uint16_t rec, code, y; uint8_t counter; } cmds[] = {
      {kOut, 0x01, 0x1234, 0x01}, {kOut + 0x20, 0x02, 0x0000, 0x02},
      {kOut + 0x40, 0x05, 0x5678, 0x38}, {kOut + 0x60, 0x06, 0x0000, 0x01}};
  const Writes w = ports(m);
  size_t at = 0;
  for (auto& c : cmds) {
    Record r = m.record(c.rec);
    EXPECT_EQ(r.a, c.code << 8 | c.counter) << c.code;
    EXPECT_EQ(r.x, c.code << 8 | c.counter) << c.code;
    EXPECT_EQ(r.y, c.y) << c.code;
    EXPECT_EQ(r.p & 0x30, 0) << c.code;
    const Writes want = {{0x2140, (uint8_t)c.y}, {0x2141, (uint8_t)(c.y >> 8)}, {0x2142, c.counter}, {0x2143, (uint8_t)c.code}};
    while (at + 4 <= w.size() && Writes(w.begin() + at, w.begin() + at + 4) != want) at++;
    EXPECT_LE(at + 4, w.size()) << c.code;
  }
  EXPECT_EQ(m.word(kKept) & 0xff, 0x44);
  EXPECT_EQ(m.word(kKept + 2) & 0xff, 0x44);
  EXPECT_EQ(m.word(0x7e1b7c), 0);  // the busy count back
}

// A wait that finds its counter at the first read goes on at once: against a program that
// shows $12 and, some 1,500 audio cycles later, $37 for good, a bounded command sent with the
// counter $12 carries $13, and the port sync keeps $12 (a wait that ran to its end would take
// $37 + 1, or adopt $37). dp $4D, the word above the counter's, holds neither value.
TEST(SoundPorts, WaitsEndAtTheFirstEcho) {
  constexpr uint32_t kShowList = 0xcea080, kShowProgram = 0xcea200;
  // MOV $F6,#$12; MOV Y,#0; DBNZ Y,$-2; MOV $F6,#$37; BRA $-2.
  const std::vector<uint8_t> show = {0x8f, 0x12, 0xf6, 0x8d, 0x00, 0xfe, 0xfe, 0x8f, 0x37, 0xf6, 0x2f, 0xfe};
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "the port sync" : "the bounded command");
    PortRun run;
    run.rom(kShowList, {0x01, 0x00, (uint8_t)show.size(), 0x00, 0x00, 0xa2, 0xce, 0x00, 0x07});
    run.rom(kShowProgram, show);
    Asm& a = run.a;
    a.lda(0x1700).op(0x5b);
    gm_dataBank(a, 0x80);
    a.ldx(kShowList & 0xffff).lda(0x00ce).jsl(kCallUpload);
    awaitPort2(a, 0x12, "shown");
    a.sep(0x20).op8(0xa9, 0x12).staDp(0x4b).op8(0xa9, 0x55).staDp(0x4d).rep(0x20);
    if (sync)
      a.jsl(kCallSync).record(kOut);
    else
      a.lda(0x0007).ldy(0x4321).jsl(kPortCmdBounded).record(kOut);
    a.op(gm::STP);
    MachinePair& m = run.build();
    EXPECT_TRUE(runPorts(m, {{sync ? 0x84eaea : 0x84eb03, sync ? 0x84eb02 : 0x84eb38}}, 4000000));
    if (sync) {
      EXPECT_EQ(m.byte(0x7e174b), 0x12);
      continue;
    }
    EXPECT_EQ(m.record(kOut).a, 0x0713);
    EXPECT_EQ(m.byte(0x7e174b), 0x13);
    const Writes w = ports(m);
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(Writes(w.end() - 4, w.end()), (Writes{{0x2140, 0x21}, {0x2141, 0x43}, {0x2142, 0x13}, {0x2143, 0x07}}));
  }
}
