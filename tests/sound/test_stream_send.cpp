// The per-frame stream sender on the whole machine, translated against interpreted, with a
// small uploaded sound program that echoes every new counter on port 2: headers, data
// groups, the closing counter and the play commands over a table of slot states.
#include <gtest/gtest.h>

#include <vector>

#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/spc.h"
#include "tests/gamecode/game_run.h"
#include "tests/sound/sound_rig.h"

namespace {

constexpr uint32_t kCallUpload = gm::kTail84.lo + 0x30, kCallSend = kCallUpload + 4;
constexpr uint32_t kList = 0xcea000, kProgram = 0xcea100, kSource = 0xceb000;
constexpr uint16_t kXfer = 0x1ba3, kCount = 0x1bc3, kSound = 0x1bcb, kChannel = 0x1c0f, kChSound = 0x1c29;
constexpr uint16_t kOut = (uint16_t)gm::kTestBuffers.lo;  // per frame: the copy of the cells, or a record

uint8_t source(uint16_t adr) { return (uint8_t)(0x11 * (adr - (kSource & 0xffff)) + 5); }
int groups(uint16_t amount) { return (amount + 2) / 3; }
uint8_t nextCounter(uint8_t c) { return ++c ? c : 1; }

struct Slot {
  uint16_t amount, dest, src, count, sound, channel;
};
struct Frame {
  uint8_t counter;  // port counter (and port 2's echo) before the frame
  Slot slot[4];
};

// What the frame must do: the port writes, the countdowns, $1B92, the counter and the
// channels' sound bytes ($EE where none is written).
struct Want {
  Writes w;
  uint16_t count[4];
  uint16_t xfer;
  uint8_t counter;
  uint8_t chSound[10];
};

Want expected(const Frame& f) {
  Want r{};
  r.w.push_back({0x2142, f.counter});  // the driver's own setting of the counter
  r.xfer = 0xa5a5;
  r.counter = f.counter;
  for (int k = 0; k < 4; k++) r.count[k] = f.slot[k].count;
  for (uint8_t& b : r.chSound) b = 0xee;
  if (!(f.slot[0].amount | f.slot[1].amount | f.slot[2].amount | f.slot[3].amount)) return r;
  r.xfer = 0x2200 | nextCounter(f.counter);
  for (int k = 0; k < 4; k++) {
    const Slot& s = f.slot[k];
    if (!s.amount) continue;
    r.count[k]--;
    r.w.insert(r.w.end(), {{0x2140, (uint8_t)s.dest}, {0x2141, (uint8_t)(s.dest >> 8)},
                           {0x2142, (uint8_t)r.xfer}, {0x2143, 0x22}});
    int g = groups(s.amount);
    for (int i = 0; i < g; i++)
      r.w.insert(r.w.end(), {{0x2140, source(s.src + 3 * i)}, {0x2141, source(s.src + 3 * i + 1)},
                             {0x2143, source(s.src + 3 * i + 2)}, {0x2142, (uint8_t)(i + 1)}});
    r.xfer = 0x2200 | 0x80 | g;
  }
  uint8_t t = (uint8_t)(r.xfer - 1) & 0xbf;
  if (t == r.counter) t += 4;  // one step: t is at most $BF + 4
  r.w.insert(r.w.end(), {{0x2140, 0}, {0x2141, 0}, {0x2142, t}});
  r.counter = t;
  for (int k = 0; k < 4; k++) {
    const Slot& s = f.slot[k];
    if (r.count[k]) continue;
    r.chSound[s.channel] = (uint8_t)s.sound;
    r.counter = nextCounter(r.counter);
    r.w.insert(r.w.end(), {{0x2140, (uint8_t)s.sound}, {0x2141, (uint8_t)(s.sound >> 8)},
                           {0x2142, r.counter}, {0x2143, 0x26}});
  }
  return r;
}

// The receiver's upload list, its program, the source bytes at $CE:B000 and an entry table
// of 42 - k groups from group k.
struct SendRun : GameRun {
  SendRun() : GameRun(gm::kDriverAlone) {
    claim(0x7e0000u + kOut, 0x1000, "the frames' copies and records");
    patch(kCallUpload).b({0x20, 0x95, 0xe9, 0x6b});
    rom(kList, {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, (uint8_t)kReceiver.size(), 0x00, 0x00, 0xa1, 0xce, 0x00, 0x07});
    rom(kProgram, kReceiver);
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 0x400; k++) bytes.push_back(source((kSource & 0xffff) + k));
    rom(kSource, bytes);
    for (int n = 1; n <= 126; n++) romWord(0x84f225 + 2 * n, (uint16_t)(0xf327 + 36 * (42 - groups(n))));
  }
};

// D = $1700, data bank $80; the receiver uploaded, the RAM jump's opcode set, and the wait
// until the program shows counter 1.
void startReceiver(Asm& a) {
  a.lda(0x1700).op(0x5b);  // TCD
  gm_dataBank(a, 0x80);
  a.ldx(kList & 0xffff).lda(0x00ce).jsl(kCallUpload);
  a.lda(0x004c).staAbs(0x1b98);
  awaitPort2(a, 0x01, "started");
}

}  // namespace

TEST(SoundStreamSend, HeadersGroupsClosingAndPlayCommands) {
  const Frame frames[] = {
      // Nothing to send: no port, no countdown, no play command even at countdown 0.
      {0x10, {{0, 0x1000, 0xb000, 0, 0x0305, 0}, {0, 0x2000, 0xb010, 5, 0x1207, 3},
              {0, 0x3000, 0xb020, 0, 0x2a09, 4}, {0, 0x4000, 0xb030, 0xffff, 0x000b, 6}}},
      // Counter $FF: the header carries $01. Slot 2 sends and reaches 0; slot 0, stopped at
      // countdown 0, gets its play command again.
      {0xff, {{0, 0x1000, 0xb000, 0, 0x0305, 0}, {0, 0x2000, 0xb010, 5, 0x1207, 3},
              {7, 0x3456, 0xb020, 1, 0x2a09, 4}, {0, 0x4000, 0xb030, 0xffff, 0x000b, 6}}},
      // All four send (42, 1, 1 and 2 groups); the countdowns 3, $FFFF, 1 and 0 move on.
      {0x40, {{126, 0x1100, 0xb000, 3, 0x0305, 0}, {3, 0x2200, 0xb010, 0xffff, 0x1207, 3},
              {1, 0x3300, 0xb020, 1, 0x2a09, 4}, {5, 0x4400, 0xb030, 0, 0x000b, 6}}},
      // 42 groups last ($AA): the closing value $A9 meets the counter $A9 and becomes $AD.
      {0xa9, {{0, 0x1000, 0xb000, 2, 0x0305, 0}, {0, 0x2000, 0xb010, 2, 0x1207, 3},
              {0, 0x3000, 0xb020, 2, 0x2a09, 4}, {126, 0x4567, 0xb040, 3, 0x000b, 6}}},
      // Two play commands in a row: the second counts on from the first.
      {0x30, {{2, 0x1000, 0xb000, 1, 0x0305, 0}, {4, 0x2000, 0xb010, 1, 0xff07, 3},
              {0, 0x3000, 0xb020, 2, 0x2a09, 4}, {0, 0x4000, 0xb030, 2, 0x000b, 6}}},
      // Slot 1 sends first; slots 1 and 3 reach 0 and play.
      {0x21, {{0, 0x1000, 0xb000, 2, 0x0305, 0}, {3, 0x2100, 0xb010, 1, 0x1207, 3},
              {0, 0x3000, 0xb020, 2, 0x2a09, 4}, {2, 0x4100, 0xb030, 1, 0x330b, 6}}},
      // Slot 3 alone sends; slot 0 at countdown 0 plays, slot 3 does not.
      {0x7f, {{0, 0x1000, 0xb000, 0, 0x0405, 0}, {0, 0x2000, 0xb010, 5, 0x1207, 3},
              {0, 0x3000, 0xb020, 5, 0x2a09, 4}, {1, 0x4200, 0xb031, 9, 0x000b, 6}}},
      // Slots 0 and 2 send; slot 1 at countdown 0 plays; slot 2 goes from 0 to $FFFF.
      {0x02, {{4, 0x1234, 0xb004, 2, 0x0305, 0}, {0, 0x2000, 0xb010, 0, 0x5607, 3},
              {9, 0x3300, 0xb020, 0, 0x2a09, 4}, {0, 0x4000, 0xb030, 5, 0x000b, 6}}},
  };
  SendRun r;
  r.patch(kCallSend).b({0x20, 0x3e, 0xf9, 0x6b});
  Asm& a = r.a;
  startReceiver(a);
  gm_dataBank(a, 0x84);
  int n = 0;
  for (const Frame& f : frames) {
    const std::string sync = "sync" + std::to_string(n);
    a.sep(0x20).op8(0xa9, f.counter).staAbs(0x2142).label(sync).op16(0xcd, 0x2142).branch(0xd0, sync);
    a.staDp(0x4b).rep(0x20);
    for (int k = 0; k < 4; k++) {
      const Slot& s = f.slot[k];
      const std::pair<uint16_t, uint16_t> cells[] = {
          {kXfer + 8 * k, s.amount}, {kXfer + 8 * k + 2, s.dest},   {kXfer + 8 * k + 4, 0x00ce},
          {kXfer + 8 * k + 6, s.src}, {kCount + 2 * k, s.count},    {kSound + 2 * k, s.sound},
          {kChannel + 2 * k, s.channel}};
      for (auto& c : cells) a.lda(c.second).staAbs(c.first);
    }
    for (int ch = 0; ch < 10; ch += 2) a.lda(0xeeee).staAbs(kChSound + ch);
    a.lda(0xa5a5).staAbs(0x1b92);
    a.jsl(kCallSend);
    a.ldaDp(0x4b).staLong(0x7e0000 | (kOut + 0x100 * n + 0xf0));
    // Copy $1B92-$1C32 to this frame's area.
    a.ldx(0x1b92).ldy(kOut + 0x100 * n).lda(0x1c32 - 0x1b92).op(0x8b).b({0x54, 0x7e, 0x7e}).op(0xab);
    n++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(runPorts(m, {{0x84f93e, 0x84fb2c}, {0x84f91e, 0x84f93a}}, 4000000));
  Writes all;
  for (int j = 0; j < n; j++) {
    const Frame& f = frames[j];
    Want want = expected(f);
    all.insert(all.end(), want.w.begin(), want.w.end());
    uint32_t base = 0x7e0000 | (kOut + 0x100 * j);
    auto at = [&](uint16_t adr) { return m.word(base + adr - 0x1b92); };
    for (int k = 0; k < 4; k++) EXPECT_EQ(at(kCount + 2 * k), want.count[k]) << j << " slot " << k;
    EXPECT_EQ(at(0x1b92), want.xfer) << j;
    EXPECT_EQ(m.byte(base + 0xf0), want.counter) << j;
    for (int ch = 0; ch < 10; ch++) EXPECT_EQ(m.byte(base + kChSound + ch - 0x1b92), want.chSound[ch]) << j << " ch " << ch;
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(at(kXfer + 8 * k), f.slot[k].amount) << j;  // the sender moves no position
      EXPECT_EQ(at(kXfer + 8 * k + 2), f.slot[k].dest) << j;
    }
  }
  const Writes w = ports(m);
  ASSERT_GE(w.size(), all.size());
  EXPECT_EQ(Writes(w.end() - all.size(), w.end()), all);
  expectReceived(m, all);
  // Two known values directly: header $01 after $FF; closing $AD after 42 groups at $A9.
  EXPECT_EQ(m.word(0x7e0000 | (kOut + 0x100)), 0x2200 | 0x83);
  EXPECT_EQ(m.byte(0x7e0000 | (kOut + 0x300 + 0xf0)), 0xad);
}

// The NMI's sound update over several frames: the amount of each slot, the frame's
// transfers and play commands, and the advance that moves or closes the slots; a frame in
// which a port command holds the busy count is skipped.
TEST(SoundStreamSend, NmiUpdateFeedsPlaysAndClosesOverFrames) {
  struct Stream {
    uint16_t dest, src, count, sound, rate, left, channel;
  };
  const Stream start[4] = {
      {0x1000, 0xb300, 3, 0x0714, 5, 0x0c, 0},       // 5, 5, 2: played and closed in its third frame
      {0x2000, 0xb010, 3, 0x0511, 4, 10, 3},         // 4, 4, 2: played and closed in its third frame
      {0x3000, 0xb040, 3, 0x2a12, 0x7e, 0x200, 4},   // 126 a frame, played after the third
      {0x4000, 0xb300, 1, 0x0013, 3, 0x0a, 6},       // played after its first frame, closed in its fourth
  };
  const bool busy[] = {false, false, true, false, false, false};
  SendRun r;
  Asm& a = r.a;
  startReceiver(a);
  a.lda(1).staAbs(0x1c4b).stzAbs(0x1b7c).stzAbs(0x1b9b);
  for (int k = 0; k < 4; k++) {
    const Stream& s = start[k];
    const std::pair<uint16_t, uint16_t> cells[] = {
        {kXfer + 8 * k, 0},        {kXfer + 8 * k + 2, s.dest}, {kXfer + 8 * k + 4, 0x00ce},
        {kXfer + 8 * k + 6, s.src}, {kCount + 2 * k, s.count},  {kSound + 2 * k, s.sound},
        {0x1bd3 + 2 * k, s.rate},  {0x1bdb + 2 * k, s.rate},   {0x1be3 + 2 * k, s.left},
        {kChannel + 2 * k, s.channel}, {0x1c17 + 2 * k, 0x0021 + k}};
    for (auto& c : cells) a.lda(c.second).staAbs(c.first);
  }
  for (int ch = 0; ch < 10; ch += 2) a.lda(0xeeee).staAbs(kChSound + ch).lda(0x4343).staAbs(0x1c1f + ch);
  int n = 0;
  for (bool b : busy) {
    gm_dataBank(a, 0x80);
    if (b) a.lda(1).staAbs(0x1b7c);
    a.jsl(0x84f167).record(kOut + 0x20 * n++);
    gm_dataBank(a, 0x80);
    if (b) a.stzAbs(0x1b7c);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  EXPECT_TRUE(runPorts(m, {{0x84f167, 0x84f224}, {0x84f91e, 0x84f93a}, {0x84f93e, 0x84fca8}}, 4000000));
  // The model: per frame the amounts, the transfers (expected() of the sender, without the
  // driver's counter write) and the advance.
  struct Model {
    uint16_t amount, dest, src, count, sound, rate, left, channel, priority;
  } s[4];
  for (int k = 0; k < 4; k++)
    s[k] = {0, start[k].dest, start[k].src, start[k].count, start[k].sound, start[k].rate, start[k].left,
            start[k].channel, (uint16_t)(0x0021 + k)};
  uint8_t counter = 1, flags[10], chSound[10];
  for (int ch = 0; ch < 10; ch++) flags[ch] = 0x43, chSound[ch] = 0xee;
  Writes all;
  for (bool b : busy) {
    if (b) continue;
    Frame f{counter, {}};
    for (int k = 0; k < 4; k++) {
      Model& x = s[k];
      if (x.rate) {
        x.amount = x.rate;
        if (x.src + x.rate >= 0x10000) x.amount = (uint16_t)(0x10000 - x.src);
        if (x.left < x.amount) x.amount = x.left;
      }
      f.slot[k] = {x.amount, x.dest, x.src, x.count, x.sound, x.channel};
    }
    Want w = expected(f);
    all.insert(all.end(), w.w.begin() + 1, w.w.end());
    counter = w.counter;
    for (int ch = 0; ch < 10; ch++)
      if (w.chSound[ch] != 0xee) chSound[ch] = w.chSound[ch];
    for (int k = 0; k < 4; k++) {
      Model& x = s[k];
      x.count = w.count[k];
      if (!x.rate || !x.left) continue;
      x.left -= x.amount;
      if (!x.left) {
        x.rate = 0, x.amount = 0, x.priority = 0, x.sound &= 0xff00, flags[x.channel] &= 0x80;
      } else {
        x.dest += x.amount, x.src += x.amount;
      }
    }
  }
  const Writes w = ports(m);
  ASSERT_GE(w.size(), all.size());
  EXPECT_EQ(Writes(w.end() - all.size(), w.end()), all);
  expectReceived(m, all);
  for (int k = 0; k < 4; k++) {
    const Model& x = s[k];
    const std::pair<uint16_t, uint16_t> cells[] = {
        {kXfer + 8 * k, x.amount}, {kXfer + 8 * k + 2, x.dest}, {kXfer + 8 * k + 6, x.src},
        {kCount + 2 * k, x.count}, {kSound + 2 * k, x.sound},   {0x1bd3 + 2 * k, x.rate},
        {0x1be3 + 2 * k, x.left},  {0x1c17 + 2 * k, x.priority}};
    for (auto& c : cells) EXPECT_EQ(m.word(0x7e0000 | c.first), c.second) << "slot " << k << std::hex << " $" << c.first;
  }
  for (int ch = 0; ch < 10; ch++) {
    EXPECT_EQ(m.byte(0x7e1c1f + ch), flags[ch]) << "channel " << ch;
    EXPECT_EQ(m.byte(0x7e0000 | (kChSound + ch)), chSound[ch]) << "channel " << ch;
  }
  EXPECT_EQ(m.byte(0x7e174b), counter);
  EXPECT_EQ(m.word(0x7e1b7c), 0);  // the busy count as before each run
  for (int j = 0; j < n; j++) {
    Record r = m.record(kOut + 0x20 * j);
    EXPECT_EQ(r.db, busy[j] ? 0x80 : 0x84) << j;  // a full run leaves data bank $84
    EXPECT_EQ(r.d, 0x1700) << j;
    EXPECT_EQ(r.p & 0x30, 0) << j;
  }
}
