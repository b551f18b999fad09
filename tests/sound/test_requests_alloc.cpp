// Stream slots, channel claims, the steal, the stop and the request processing of bank $84
// on the whole machine, translated against interpreted. A driver in bank $88 runs them with
// D = $1700 and data bank $80; the port command routines are stand-ins that log the command
// code (A) and parameter (Y) and return as the routines do; near-called routines are reached
// through JSR/RTL trampolines. The results go to the tests' buffers (kOut).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/gamecode/game_run.h"
#include "tests/sound/sound_rig.h"

namespace {

constexpr uint32_t kTramp = gm::kTail84.lo;
constexpr uint16_t kFindFree = 0xed73, kClaim = 0xed9d, kClaimFirst = 0xedf1,
                   kSteal = 0xee68, kStealFirst = 0xee61;
constexpr uint32_t kFindSound = 0x84eec3, kStop = 0x84eefa, kProcess = 0x84ef4b;
enum Tag : uint16_t { PortCmd = 0x6001, PortBounded, ChannelStart };

constexpr uint16_t kSet = 0x1b76, kStealPrio = 0x1b7e, kRingLength = 0x1b80,
                   kReqFlags = 0x1b86, kReqSlot = 0x1b8c, kReqChannel = 0x1b8e, kReqBuffer = 0x1b90,
                   kRingLeft = 0x1b9b, kXfer = 0x1ba3, kStart = 0x1bc3, kSound = 0x1bcb, kRate = 0x1bd3,
                   kBase = 0x1bdb, kLeft = 0x1be3, kRingSent = 0x1beb, kRingDue = 0x1bf3, kBuffer = 0x1bfb,
                   kChan = 0x1c0f, kPrio = 0x1c17, kState = 0x1c1f, kChSound = 0x1c29;
constexpr uint16_t kOut = 0x6000, kOutBytes = 0x600;  // the cases' results, in the tests' buffers
constexpr uint16_t kBuffers[7] = {0xaf44, 0xbb4d, 0xbb4d, 0xbb4a, 0xc580, 0xcfb6, 0xd9ec};

// Logs tag, A and Y; registers and flags kept.
void logTagAY(Asm& b, uint16_t tag) {
  b.op(0x08).rep(0x30).op(0x48).op(0xda).op(0x5a);  // PHP REP PHA PHX PHY
  b.log(tag);
  gm_logStackWord(b, 5), gm_logStackWord(b, 1);
  b.op(0x7a).op(0xfa).op(0x68).op(0x28);  // PLY PLX PLA PLP
}
// The same, then RTL.
void logCmd(Asm& b, uint16_t tag) { logTagAY(b, tag), b.op(0x6b); }
// A port command routine's stand-in: logs, then returns as the routine does without its port
// handshake: the counter at dp $4B one up (0 skipped), A = X = code << 8 | counter (X not
// kept), Y and the flags kept.
void portStub(StandIns& s, uint32_t service, uint16_t tag) {
  Asm& b = s.at(service);
  b.op(0x08);  // PHP
  logTagAY(b, tag);
  b.sep(0x20).op(0xeb).ldaDp(0x4b).op(0x1a).op8(0xd0, 0x01).op(0x1a).staDp(0x4b);  // XBA, LDA, INC, BNE +1, INC, STA
  b.rep(0x30).op(0xaa).op(0x28).op(0x6b);  // TAX PLP RTL
}

struct Cmd {
  uint16_t tag, a, y;
  bool operator==(const Cmd&) const = default;
};

struct Rig : GameRun {
  int tramps = 0;
  Rig() : GameRun(gm::kDriverAlone) {
    claim(0x7e0000 | kOut, kOutBytes, "the cases' results");
    portStub(*this, 0x84eb39, PortCmd);
    portStub(*this, 0x84eb03, PortBounded);
    a.lda(0x1700).op(0x5b);                 // TCD
    gm_dataBank(a, 0x80);
  }
  // JSR target, RTL in bank $84.
  uint32_t tramp(uint16_t target) {
    uint32_t at = kTramp + 4 * tramps++;
    patch(at).op16(0x20, target).op(0x6b);
    return at;
  }
  void bytes(uint16_t adr, std::initializer_list<uint8_t> v) {
    a.sep(0x20);
    for (uint8_t b : v) a.op8(0xa9, b).op16(0x8d, adr++);
    a.rep(0x20);
  }
  void bytePairs(std::initializer_list<std::pair<uint16_t, uint8_t>> v) {  // byte stores at addresses
    a.sep(0x20);
    for (auto [adr, b] : v) a.op8(0xa9, b).op16(0x8d, adr);
    a.rep(0x20);
  }
  void save(uint16_t adr, uint16_t out) { a.ldaAbs(adr).staLong(0x7e0000 | out); }
  void saveCarry(uint16_t out) { gm_saveCarry(a, out); }
  void saveX(uint16_t out) { a.op(0x8a).staLong(0x7e0000 | out); }
  void logMark(uint16_t n) { a.log(0x7000 | n); }  // separates the cases in the command log
  MachinePair* go(const Ranges& listed) { return &stopAndRun(listed); }
};

// The command log split at the case marks: commands[n] are those of case n.
std::vector<std::vector<Cmd>> commands(const MachinePair& m) {
  std::vector<uint16_t> l = m.log();
  std::vector<std::vector<Cmd>> v;
  for (size_t k = 0; k < l.size();) {
    if ((l[k] & 0xf000) == 0x7000) {
      v.emplace_back();
      k++;
    } else {
      EXPECT_FALSE(v.empty());
      if (v.empty() || k + 3 > l.size()) break;
      v.back().push_back({l[k], l[k + 1], l[k + 2]});
      k += 3;
    }
  }
  return v;
}

const std::vector<std::pair<uint32_t, uint32_t>> kAllocRanges = {{0x84ed4e, 0x84ef4a}};

}  // namespace

TEST(SoundAlloc, FreeSlotAndChannelClaims) {
  // Per case: slots' remaining lengths, channel states 0-6 and sound bytes 0-6; then the
  // results of the slot search, the claim and the first-channel claim.
  struct Case {
    uint16_t left[4];
    uint8_t state[7], sound[7];
    uint16_t slotCarry, slot, slotX;             // snd_req_slot stays $55 when none is free
    uint16_t claimCarry, channel, buffer;        // the claim's cells stay $77/$7777 on failure
    std::vector<Cmd> claimCmds;
    uint16_t firstCarry, firstBuffer;            // channel 0
    std::vector<Cmd> firstCmds;
  };
  const Case cases[] = {
      // slots 1 and 2 free: slot 2; channel 6 busy, 5 kept and idle, 4 free: channel 4
      {{1, 0, 0, 1}, {0, 0, 0, 0, 0x00, 0x80, 0x42}, {0x21, 0, 0, 0x13, 0, 0x15, 0x16},
       0, 2, 4, 0, 4, 0xc580, {}, 0, 0xaf41, {{PortCmd, 0x1c, 0x21}}},
      // all slots busy; channels 3-6 kept and idle: channel 6 gives up its sound; channel 0 kept
      {{1, 1, 1, 1}, {0x80, 0, 0, 0x80, 0x80, 0x80, 0x80}, {0, 0, 0, 0x13, 0x14, 0x15, 0x16},
       1, 0x55, 6, 0, 6, 0xd9ec, {{PortCmd, 0x1c, 0x16}}, 1, 0x7777, {}},
      // only slot 0 free; channels 3-6 busy: no channel and no command; channel 0 busy
      {{0, 1, 1, 1}, {0x40, 0, 0, 0x40, 0x41, 0x42, 0x43}, {0x20, 0, 0, 0x13, 0x14, 0x15, 0x16},
       0, 0, 0, 1, 0x77, 0x7777, {}, 1, 0x7777, {}},
      // channel 3 alone free, holding a sound: stopped; kept and busy channels passed over
      {{0, 0, 0, 0}, {0x00, 0, 0, 0x00, 0xc1, 0x40, 0x80}, {0, 0, 0, 0x33, 0x14, 0x15, 0x16},
       0, 3, 6, 0, 3, 0xbb4a, {{PortCmd, 0x1c, 0x33}}, 0, 0xaf41, {}},
      // only kept channels, the highest with sound byte 0: taken without a command
      {{1, 1, 1, 1}, {0x00, 0, 0, 0x80, 0x40, 0x41, 0x80}, {0, 0, 0, 0x13, 0x14, 0x15, 0x00},
       1, 0x55, 6, 0, 6, 0xd9ec, {}, 0, 0xaf41, {}},
  };
  Rig r;
  uint32_t findFree = r.tramp(kFindFree), claim = r.tramp(kClaim), claimFirst = r.tramp(kClaimFirst);
  for (int k = 0; k < 7; k++) r.set(kBuffer + 2 * k, kBuffers[k]);
  int n = 0;
  for (const Case& c : cases) {
    uint16_t out = kOut + 0x20 * n;
    for (int k = 0; k < 4; k++) r.set(kLeft + 2 * k, c.left[k]);
    r.bytes(kState, {c.state[0], c.state[1], c.state[2], c.state[3], c.state[4], c.state[5], c.state[6]});
    r.bytes(kChSound, {c.sound[0], c.sound[1], c.sound[2], c.sound[3], c.sound[4], c.sound[5], c.sound[6]});
    r.set(kReqSlot, 0x55), r.set(kReqChannel, 0x77), r.set(kReqBuffer, 0x7777);
    r.a.jsl(findFree);
    r.saveCarry(out), r.saveX(out + 2), r.save(kReqSlot, out + 4);
    r.logMark(2 * n);
    r.a.jsl(claim);
    r.saveCarry(out + 6), r.save(kReqChannel, out + 8), r.save(kReqBuffer, out + 10);
    r.set(kReqChannel, 0x77), r.set(kReqBuffer, 0x7777);
    r.logMark(2 * n + 1);
    r.a.jsl(claimFirst);
    r.saveCarry(out + 12), r.save(kReqChannel, out + 14), r.save(kReqBuffer, out + 16);
    n++;
  }
  auto m = r.go(kAllocRanges);
  std::vector<std::vector<Cmd>> cmds = commands(*m);
  ASSERT_EQ(cmds.size(), 2u * n);
  for (int j = 0; j < n; j++) {
    const Case& c = cases[j];
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x20 * j + off)); };
    EXPECT_EQ(w(0), c.slotCarry) << j;
    if (!c.slotCarry) { EXPECT_EQ(w(2), c.slotX) << j; }
    EXPECT_EQ(w(4), c.slot) << j;
    EXPECT_EQ(w(6), c.claimCarry) << j;
    EXPECT_EQ(w(8), c.channel) << j;
    EXPECT_EQ(w(10), c.buffer) << j;
    EXPECT_EQ(cmds[2 * j], c.claimCmds) << j;
    EXPECT_EQ(w(12), c.firstCarry) << j;
    EXPECT_EQ(w(14), c.firstCarry ? 0x77 : 0) << j;
    EXPECT_EQ(w(16), c.firstBuffer) << j;
    EXPECT_EQ(cmds[2 * j + 1], c.firstCmds) << j;
  }
  // The claims leave the channel bytes alone: the last case's are as written.
  EXPECT_EQ(m->byte(0x7e0000 | (kState + 6)), 0x80);
  EXPECT_EQ(m->byte(0x7e0000 | (kChSound + 6)), 0x00);
}

TEST(SoundAlloc, StealPicksLowestPriorityAndStopsByNumber) {
  // Per case: request priority, slot priorities, channels and sound bytes, the byte that the
  // scan tests at $7E:1B1F + channel, the channels' states; then carry, the steal cells, the
  // stop command and the slot that gets cleared (-1: none).
  struct Case {
    bool first;
    uint16_t req;
    uint8_t prio[4], chan[4], sound[4], tested[4], state[4];  // tested/state indexed by channel - 3
    uint16_t carry;
    uint8_t stealPrio, stealSlot;
    std::vector<Cmd> cmds;
    int cleared;
    uint8_t stateAfter[4];
  };
  const Case cases[] = {
      // priorities 3, 3, 7, 5 against 5: slot 1 (tie with slot 0, scanned first); its channel 4 is
      // busy with slot 1: the stop command carries the request's priority byte
      {false, 0x8005, {3, 3, 7, 5}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x40, 0x41, 0x42, 0x43},
       0, 3, 2, {{PortCmd, 0x1c, 0x05}}, 1, {0x40, 0x01, 0x42, 0x43}},
      // the byte tested for slot 1 (at $1B1F + 4) has bit 7: slot 0
      {false, 0x8005, {3, 3, 7, 5}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0x80, 0, 0}, {0x40, 0x41, 0x42, 0x43},
       0, 3, 0, {{PortCmd, 0x1c, 0x05}}, 0, {0x00, 0x41, 0x42, 0x43}},
      // the channel state's own bit 7 is not what the scan tests
      {false, 0x0006, {9, 9, 4, 9}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x40, 0x41, 0xc2, 0x43},
       0, 4, 4, {{PortCmd, 0x1c, 0x06}}, 2, {0x40, 0x41, 0x02, 0x43}},
      // every priority above the request's: none, nothing sent
      {false, 0x0002, {3, 4, 5, 6}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x40, 0x41, 0x42, 0x43},
       1, 0xff, 0xff, {}, -1, {0x40, 0x41, 0x42, 0x43}},
      // victim with sound byte 0: chosen but not stopped
      {false, 0x0009, {8, 9, 9, 9}, {3, 4, 5, 6}, {0x00, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x40, 0x41, 0x42, 0x43},
       0, 8, 0, {}, -1, {0x40, 0x41, 0x42, 0x43}},
      // the victim's number also stands in slot 2: the stop goes through slot 2's channel 5,
      // whose state names slot 3
      {false, 0x0005, {7, 2, 7, 7}, {3, 4, 5, 6}, {0x20, 0x22, 0x22, 0x23}, {0, 0, 0, 0}, {0x40, 0x41, 0x43, 0x40},
       0, 2, 2, {{PortCmd, 0x1c, 0x05}}, 3, {0x40, 0x41, 0x03, 0x40}},
      // the first-slot form: slot 0 alone, above the request
      {true, 0x0005, {9, 1, 1, 1}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x40, 0x41, 0x42, 0x43},
       1, 0xff, 0xff, {}, -1, {0x40, 0x41, 0x42, 0x43}},
      // and at most the request's: slot 0, its channel 3 not busy: no command, nothing cleared
      {true, 0x0009, {9, 1, 1, 1}, {3, 4, 5, 6}, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0, 0}, {0x80, 0x41, 0x42, 0x43},
       0, 9, 0, {}, -1, {0x80, 0x41, 0x42, 0x43}},
  };
  Rig r;
  uint32_t steal = r.tramp(kSteal), stealFirst = r.tramp(kStealFirst);
  int n = 0;
  for (const Case& c : cases) {
    uint16_t out = kOut + 0x40 * n;
    for (int k = 0; k < 4; k++) {
      r.set(kPrio + 2 * k, c.prio[k]), r.set(kChan + 2 * k, c.chan[k]), r.set(kSound + 2 * k, 0x0300 | c.sound[k]);
      for (uint16_t w : {kBase, kStart, kLeft, kRate}) r.set(w + 2 * k, 0x1111 * (k + 1));
      r.set(kXfer + 8 * k, 0x0100 + k);
    }
    r.bytes(0x1b22, {c.tested[0], c.tested[1], c.tested[2], c.tested[3]});
    r.bytes(kState + 3, {c.state[0], c.state[1], c.state[2], c.state[3]});
    r.set(kReqFlags, c.req), r.set(0x1b88, 0x4321);
    r.logMark(n);
    r.a.jsl(c.first ? stealFirst : steal);
    r.saveCarry(out), r.save(kStealPrio, out + 2), r.save(kReqFlags, out + 4), r.save(kState + 3, out + 6),
        r.save(kState + 5, out + 8), r.save(0x1b88, out + 42);
    for (int k = 0; k < 4; k++) {
      r.save(kLeft + 2 * k, out + 10 + 2 * k), r.save(kPrio + 2 * k, out + 18 + 2 * k);
      r.save(kXfer + 8 * k, out + 26 + 2 * k), r.save(kSound + 2 * k, out + 34 + 2 * k);
    }
    n++;
  }
  auto m = r.go(kAllocRanges);
  std::vector<std::vector<Cmd>> cmds = commands(*m);
  ASSERT_EQ(cmds.size(), (size_t)n);
  for (int j = 0; j < n; j++) {
    const Case& c = cases[j];
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x40 * j + off)); };
    EXPECT_EQ(w(0), c.carry) << j;
    EXPECT_EQ(w(2), c.stealPrio | c.stealSlot << 8) << j;
    EXPECT_EQ(w(4), c.req) << j;  // restored after the stop
    EXPECT_EQ(w(42), 0x4321) << j;  // snd_req_rate untouched
    EXPECT_EQ(w(6), c.stateAfter[0] | c.stateAfter[1] << 8) << j;
    EXPECT_EQ(w(8), c.stateAfter[2] | c.stateAfter[3] << 8) << j;
    EXPECT_EQ(cmds[j], c.cmds) << j;
    for (int k = 0; k < 4; k++) {
      bool cl = k == c.cleared;
      EXPECT_EQ(w(10 + 2 * k), cl ? 0 : 0x1111 * (k + 1)) << j << " slot " << k;
      EXPECT_EQ(w(18 + 2 * k), cl ? 0 : c.prio[k]) << j << " slot " << k;
      EXPECT_EQ(w(26 + 2 * k), cl ? 0 : 0x0100 + k) << j << " slot " << k;
      EXPECT_EQ(w(34 + 2 * k), 0x0300 | c.sound[k]) << j << " slot " << k;  // sound words stay
    }
  }
}

TEST(SoundAlloc, FindSoundAndStop) {
  Rig r;
  r.bytes(kChSound, {0x31, 0x00, 0x00, 0x31, 0x44, 0x31, 0x52, 0x00, 0x00, 0x00});
  r.bytes(kState, {0xc0, 0x00, 0x00, 0x80, 0xc2, 0x80, 0xa1, 0x00, 0x00, 0x00});
  for (int k = 0; k < 4; k++) {
    for (uint16_t w : {kBase, kStart, kLeft, kRate, kPrio}) r.set(w + 2 * k, 0x2222);
    r.set(kXfer + 8 * k, 0x2222), r.set(kXfer + 8 * k + 2, 0x3333), r.set(kSound + 2 * k, 0x0500 + k);
  }
  // Channels 0, 3 and 5 hold $31: the highest (5) is found and loses its keep bit.
  r.logMark(0);
  r.a.lda(0x7731).jsl(kFindSound);
  r.saveCarry(kOut), r.saveX(kOut + 2);
  r.a.lda(0x0099).jsl(kFindSound);
  r.saveCarry(kOut + 4);
  // Kept and idle (channel 6): only the keep bit goes.
  r.logMark(1);
  r.a.lda(0x0052).jsl(kStop);
  r.save(kReqFlags, kOut + 6);
  // Busy (channel 4, slot 2): command $1C with the number, state = slot, the slot's words zero.
  r.logMark(2);
  r.a.op(0x78).lda(0x0044).jsl(kStop);  // SEI: the stop unmasks IRQs after its stores
  r.a.op(0x08).op(0x08).op(0x68).staLong(0x7e0000 | (kOut + 10));  // PHP PHP PLA
  // A number no channel holds: nothing but snd_req_flags.
  r.logMark(3);
  r.a.lda(0x0077).jsl(kStop);
  r.save(kReqFlags, kOut + 8);
  for (int k = 0; k < 10; k += 2) r.save(kState + k, kOut + 0x10 + k);
  for (int k = 0; k < 4; k++) {
    r.save(kBase + 2 * k, kOut + 0x20 + 2 * k), r.save(kStart + 2 * k, kOut + 0x28 + 2 * k);
    r.save(kLeft + 2 * k, kOut + 0x30 + 2 * k), r.save(kRate + 2 * k, kOut + 0x38 + 2 * k);
    r.save(kPrio + 2 * k, kOut + 0x40 + 2 * k), r.save(kXfer + 8 * k, kOut + 0x48 + 2 * k);
    r.save(kXfer + 8 * k + 2, kOut + 0x50 + 2 * k), r.save(kSound + 2 * k, kOut + 0x58 + 2 * k);
  }
  auto m = r.go(kAllocRanges);
  auto w = [&](int off) { return m->word(0x7e0000 | (kOut + off)); };
  EXPECT_EQ(w(0), 1);
  EXPECT_EQ(w(2), 5);
  EXPECT_EQ(w(4), 0);
  EXPECT_EQ(w(6), 0x0052);
  EXPECT_EQ(w(8), 0x0077);
  EXPECT_EQ(w(10) & 0x04, 0);  // I clear
  std::vector<std::vector<Cmd>> cmds = commands(*m);
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[0], std::vector<Cmd>{});
  EXPECT_EQ(cmds[1], std::vector<Cmd>{});
  EXPECT_EQ(cmds[2], (std::vector<Cmd>{{PortCmd, 0x1c, 0x44}}));
  EXPECT_EQ(cmds[3], std::vector<Cmd>{});
  const uint8_t states[10] = {0xc0, 0x00, 0x00, 0x80, 0x02, 0x00, 0x21, 0x00, 0x00, 0x00};
  for (int k = 0; k < 10; k++) EXPECT_EQ(m->byte(0x7e0000 | (kOut + 0x10 + k)), states[k]) << "channel " << k;
  for (int k = 0; k < 4; k++) {
    uint16_t v = k == 2 ? 0 : 0x2222;
    for (int f = 0; f < 6; f++) EXPECT_EQ(w(0x20 + 8 * f + 2 * k), v) << "field " << f << " slot " << k;
    EXPECT_EQ(w(0x50 + 2 * k), 0x3333) << k;          // the rest of the record stays
    EXPECT_EQ(w(0x58 + 2 * k), 0x0500 + k) << k;      // and so does the sound word
  }
}

TEST(SoundRequests, ProcessingOverKindsSetsSlotsAndChannels) {
  // Sound header through the pointers: info entries at $CE:A000 (3 bytes per sound), rate
  // words at $CE:A100 (high byte first), pointer table entry 4 -> $C5:8000, whose descriptor
  // at offset 9 gives length $0456, source $9000, bank $45.
  constexpr uint32_t kInfo = 0xcea000, kRates = 0xcea100;
  Rig r;
  const struct { uint8_t n, entry, kind, param; } info[] = {
      {1, 0, 0, 0x11}, {2, 2, 0, 0x12}, {3, 4, 0x40, 0x13}, {4, 4, 0x01, 0x14}, {5, 4, 0xc0, 0x15},
  };
  for (auto& e : info) {
    r.romWord(kInfo + 3 * e.n, e.entry | e.kind << 8);
    r.romWord(kInfo + 3 * e.n + 2, e.param | 0xee00);
    r.romWord(kRates + 2 * e.n, (uint16_t)(0x3012 + 0x100 * e.n));  // rate $1230 + n
  }
  r.romWord(0xce9903 + 12, 0x8000), r.romWord(0xce9903 + 14, 0x00c5);
  r.romWord(0xc58009, 0x0456), r.romWord(0xc5800b, 0x9000), r.romWord(0xc5800d, 0x0045);
  r.set(0x1742, kRates & 0xffff), r.set(0x1744, kRates >> 16);  // snd_dp_rate_ptr (dp $42, D = $1700)
  r.set(0x1745, kInfo & 0xffff), r.set(0x1747, kInfo >> 16);    // snd_dp_info_ptr, over the rate bank's high byte
  r.set(kRingLength, 0x0800);
  for (int k = 0; k < 7; k++) r.set(kBuffer + 2 * k, kBuffers[k]);
  // The channel stream's start behind the claim ($F001-$F07D, left out of the listing) as a
  // stand-in: logs the slot and the channel claimed, returns with the carry clear.
  {
    Asm& t = r.patch(0x84f001);
    t.rep(0x30).ldaAbs(kReqSlot).op16(0xac, kReqChannel).op(0x18);  // LDY abs, CLC
    logCmd(t, ChannelStart);
  }

  // Per case: the state before (set word, slots' remaining lengths and sound words, slot
  // priorities, channel 0 and 3-6 states and sound bytes) and the request (A, X, Y).
  struct Case {
    uint16_t set, left[4], sound[4], prio[4];
    uint8_t state[5], chSound[5];  // channels 0, 3, 4, 5, 6
    uint16_t a, x, y;
    uint16_t carry;
    std::vector<Cmd> cmds;
    uint16_t flagsAfter;
    uint16_t ptr = 0;  // snd_dp_data_ptr's address word after; 0: untouched
    uint16_t param = 0x5555, rate = 0x5555;  // snd_req_param and snd_req_rate after; $5555: untouched
  };
  const Case cases[] = {
      // a set being loaded refuses anything
      {0x0100, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x8000, 0, 1, {}, 0x8000},
      // resident, no set needed: played with position byte and number
      {0x0003, {0, 0, 0, 0}, {0x0001, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x8000, 0x0312, 0, {{PortBounded, 0x26, 0x1201}}, 0x8000},
      // resident of set 2 while set 3 is loaded: refused; with set 2 loaded: played
      {0x0003, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       2, 0x8000, 0, 1, {}, 0x8000},
      {0x0002, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       2, 0x8000, 0, 0, {{PortBounded, 0x26, 0x0002}}, 0x8000},
      // restart bit: slot 2's (stopped) sound word names the sound: refused, the bit cleared
      {0x0000, {0, 0, 0, 0}, {0, 0, 0x0701, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x8083, 0, 1, {}, 0x8003},
      // channel stream kept in channel 5: played again, no slot
      {0x0000, {1, 1, 1, 1}, {0, 0, 0, 0x0003}, {0, 0, 0, 0}, {0, 0, 0, 0x80, 0}, {0, 0, 0, 3, 0},
       3, 0x8004, 0x0001, 0, {{PortBounded, 0x26, 0x0103}}, 0x8004, 0, 0x13},
      // channel stream standing in slot 3 but held by no kept channel: refused
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0x0003}, {0, 0, 0, 0}, {0, 0, 0, 0x40, 0}, {0, 0, 0, 3, 0},
       3, 0x8004, 0, 1, {}, 0x8004, 0, 0x13},
      // channel stream, every slot busy at a higher priority: refused
      {0x0000, {1, 1, 1, 1}, {0, 0, 0, 0}, {9, 9, 9, 9}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       3, 0x8004, 0, 1, {}, 0x8004, 0x8009, 0x13, 0x1233},
      // channel stream, a slot free but channels 3-6 busy: refused
      {0x0000, {1, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0x40, 0x41, 0x42, 0x43}, {0, 0, 0, 0, 0},
       3, 0x8004, 0, 1, {}, 0x8004, 0x8009, 0x13, 0x1233},
      // ring stream while slot 0 is busy at a higher priority: refused
      {0x0000, {1, 0, 0, 0}, {0, 0, 0, 0}, {9, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       4, 0x8004, 0, 1, {}, 0x0004, 0x8009, 0x14, 0x1234},
      // ring stream with channel 0 kept: refused after the slot was found
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x80, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       4, 0x8004, 0, 1, {}, 0x0004, 0x8009, 0x14, 0x1234},
      // ring stream started: slot 0, channel 0 (no keep bit from flag bit 15)
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0x29, 0, 0, 0, 0},
       4, 0xc006, 0x0208, 0, {{PortCmd, 0x1c, 0x29}, {PortCmd, 0x1e, 0xaf41}, {PortCmd, 0x4c, 0x14}}, 0x0006, 0x800d,
       0x14, 0x1234},
      // the same after a stop that left slot 0's sound word naming the sound: restart refuses
      {0x0000, {0, 0, 0, 0}, {0x0004, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       4, 0x8084, 0, 1, {}, 0x8004},
      // restart bit against slots 1 and 3; a position byte equal to the number is no match
      {0x0000, {0, 0, 0, 0}, {0, 0x0201, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x80a0, 0, 1, {}, 0x8020},
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0x0901}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x0081, 0, 1, {}, 0x0001},
      {0x0002, {0, 0, 0, 0}, {0x0100, 0x0102, 0x0103, 0x0104}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       1, 0x8085, 0x0777, 0, {{PortBounded, 0x26, 0x7701}}, 0x8005},
      // channel stream started: slot 3 and channel 6 free, the start behind the claim reached
      {0x0000, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       5, 0x0004, 0, 0, {{ChannelStart, 3, 6}}, 0x0004, 0x8009, 0x15, 0x1235},
      // ring stream with slot 0 busy at a priority at most the request's: the steal stops it
      // through its channel 3 (the stop carries the priority byte), then slot 0 and channel 0
      {0x0000, {5, 0, 0, 0}, {0x0009, 0, 0, 0}, {2, 0, 0, 0}, {0, 0x40, 0, 0, 0}, {0, 0, 0, 0, 0},
       4, 0x8006, 0x0103, 0, {{PortCmd, 0x1c, 0x06}, {PortCmd, 0x1e, 0xaf41}, {PortCmd, 0x4c, 0x14}}, 0x0006, 0x800d,
       0x14, 0x1234},
  };
  // The cells every case starts from, set by a routine of the driver.
  r.a.jmp("cases").label("reset");
  for (int k = 0; k < 4; k++) {
    r.set(kChan + 2 * k, 3 + k);
    for (uint16_t w : {kStart, kRate, kBase}) r.set(w + 2 * k, 0xabcd);
    r.set(kXfer + 8 * k, 0), r.set(kXfer + 8 * k + 2, 0xabcd), r.set(kXfer + 8 * k + 4, 0xabcd),
        r.set(kXfer + 8 * k + 6, 0xabcd);
  }
  r.set(kRingLeft, 0x5555), r.set(kRingSent, 0x5555), r.set(kRingDue, 0x5555);
  r.bytes(0x1b22, {0, 0, 0, 0});  // the bytes that the steal tests
  r.set(0x174c, 0x5555), r.set(0x174e, 0x5555);  // snd_dp_data_ptr
  r.set(0x1b84, 0x5555), r.set(0x1b88, 0x5555);  // snd_req_param, snd_req_rate
  r.a.op(0x6b).label("cases");
  int n = 0;
  for (const Case& c : cases) {
    uint16_t out = kOut + 0x40 * n;
    r.a.jsl("reset");
    r.set(kSet, c.set);
    for (int k = 0; k < 4; k++)
      r.set(kLeft + 2 * k, c.left[k]), r.set(kSound + 2 * k, c.sound[k]), r.set(kPrio + 2 * k, c.prio[k]);
    r.bytePairs({{kState, c.state[0]}, {kState + 3, c.state[1]}, {kState + 4, c.state[2]}, {kState + 5, c.state[3]},
                 {kState + 6, c.state[4]}, {kChSound, c.chSound[0]}, {kChSound + 3, c.chSound[1]},
                 {kChSound + 4, c.chSound[2]}, {kChSound + 5, c.chSound[3]}, {kChSound + 6, c.chSound[4]}});
    r.logMark(n);
    r.a.lda(c.a).ldx(c.x).ldy(c.y).jsl(kProcess);
    r.saveCarry(out), r.save(kReqFlags, out + 2);
    r.a.op(0x08).op(0x08).op(0x68).staLong(0x7e0000 | (out + 4));  // PHP PHP PLA: the widths on return
    r.save(kLeft, out + 6), r.save(kRingLeft, out + 8), r.save(kXfer + 2, out + 10), r.save(kXfer + 4, out + 12);
    r.save(kXfer + 6, out + 14), r.save(kStart, out + 16), r.save(kRingSent, out + 18), r.save(kRingDue, out + 20);
    r.save(kBase, out + 22), r.save(kRate, out + 24), r.save(kSound, out + 26), r.save(kChan, out + 28);
    r.save(kPrio, out + 30), r.save(kState, out + 32), r.save(0x1b88, out + 34), r.save(0x1b84, out + 36);
    r.save(0x174c, out + 38), r.save(0x174e, out + 40);
    n++;
  }
  auto m = r.go({{0x84ed4e, 0x84f000}, {0x84f07e, 0x84f166}});
  std::vector<std::vector<Cmd>> cmds = commands(*m);
  ASSERT_EQ(cmds.size(), (size_t)n);
  for (int j = 0; j < n; j++) {
    const Case& c = cases[j];
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x40 * j + off)); };
    EXPECT_EQ(w(0), c.carry) << j;
    EXPECT_EQ(w(2), c.flagsAfter) << j;
    EXPECT_EQ(w(4) & 0x30, 0) << j;  // 16-bit registers on return
    EXPECT_EQ(cmds[j], c.cmds) << j;
    // The stream paths point snd_dp_data_ptr at the descriptor (entry 4 + 9), the start
    // steps it over the length and source words.
    EXPECT_EQ(w(38), c.ptr ? c.ptr : 0x5555) << j;
    EXPECT_EQ(w(40) & 0xff, c.ptr ? 0xc5 : 0x55) << j;
    // The stream paths take the param byte, then (unless the sound is held or standing in
    // a slot) the sound's rate word.
    EXPECT_EQ(w(36), c.param) << j;
    EXPECT_EQ(w(34), c.rate) << j;
    bool started = !c.cmds.empty() && c.cmds.back().a == 0x4c;
    if (!started) {  // no slot cell is written unless the ring stream starts
      EXPECT_EQ(w(6), c.left[0]) << j;
      EXPECT_EQ(w(24), 0xabcd) << j;
      EXPECT_EQ(w(8), 0x5555) << j;
    }
  }
  // The ring stream after the steal: slot 0 started again, its sound word the new one.
  auto st = [&](int off) { return m->word(0x7e0000 | (kOut + 0x40 * (n - 1) + off)); };
  EXPECT_EQ(st(6), 0x0456);
  EXPECT_EQ(st(8), 0x0803);
  EXPECT_EQ(st(16), 3);
  EXPECT_EQ(st(24), 0x007e);
  EXPECT_EQ(st(26), 0x0304);
  EXPECT_EQ(st(32) & 0xff, 0x40);
  // The ring stream's slot 0.
  auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x40 * 11 + off)); };
  EXPECT_EQ(w(6), 0x0456);   // remaining = descriptor length
  EXPECT_EQ(w(8), 0x0803);   // ring word = ring length + 3
  EXPECT_EQ(w(10), 0xaf41);  // destination = channel 0's buffer - 3
  EXPECT_EQ(w(12), 0x00c5);  // bank | $80
  EXPECT_EQ(w(14), 0x9000);
  EXPECT_EQ(w(16), 3);
  EXPECT_EQ(w(18), 0);
  EXPECT_EQ(w(20), 0);
  EXPECT_EQ(w(22), 0x1234);  // rate word, bytes exchanged
  EXPECT_EQ(w(24), 0x007e);
  EXPECT_EQ(w(26), 0x0804);  // position byte, sound number
  EXPECT_EQ(w(28), 0);
  EXPECT_EQ(w(30), 0x0006);
  EXPECT_EQ(w(32) & 0xff, 0x40);  // busy, slot 0, no keep bit
  EXPECT_EQ(w(34), 0x1234);
  EXPECT_EQ(w(36), 0x0014);
}

TEST(SoundAlloc, DataPointerAndStreamRecord) {
  // Pointer-table entries: n, address, bank; then the byte count added, and dp $4F before.
  struct Ptr {
    uint16_t n, adr;
    uint8_t bank;
    uint16_t step;
    uint8_t high;
  };
  const Ptr ptrs[] = {{2, 0x8000, 0xc5, 9, 0x00}, {7, 0xfff8, 0xd1, 0x10, 0x00}, {0x21, 0xff00, 0xff, 0x0100, 0x12},
                      {0, 0x1234, 0x80, 0x0000, 0x34}};
  constexpr uint16_t kNext = kOut + 0x500;  // the records' priority and next-slot words
  Rig r;
  uint32_t ptr = r.tramp(0xed4e), add = r.tramp(0xed69), record = r.tramp(0xee2d);
  for (auto& p : ptrs) r.rom(0xce9903 + 3 * p.n, {(uint8_t)p.adr, (uint8_t)(p.adr >> 8), p.bank});
  int n = 0;
  for (auto& p : ptrs) {
    uint16_t out = kOut + 0x10 * n++;
    r.set(0x174c, 0x5555), r.set(0x174e, 0x77 | p.high << 8);
    r.a.lda(p.n).jsl(ptr);
    r.a.staLong(0x7e0000 | out), r.saveX(out + 2);
    r.save(0x174c, out + 4), r.save(0x174e, out + 6);
    r.a.lda(p.step).jsl(add);
    r.save(0x174c, out + 8), r.save(0x174e, out + 10);
  }
  // The record: slot, channel, flag word, sound and position words.
  struct Rec {
    uint16_t slot, channel, flags, sound, position;
  };
  const Rec recs[] = {{2, 5, 0x8013, 0x0142, 0x3307}, {1, 3, 0x0027, 0x0009, 0x0000},
                      {3, 6, 0x7f7f, 0x00ff, 0x00a0}, {0, 0, 0x8000, 0x0001, 0x0101}};
  for (auto& c : recs) {
    uint16_t out = kOut + 0x10 * n++;
    for (int k = 0; k < 4; k++) r.set(kSound + 2 * k, 0x6666), r.set(kChan + 2 * k, 0xab00 | k), r.set(kPrio + 2 * k, 0xcd00);
    r.bytes(kState, {0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c});
    r.set(kReqSlot, c.slot), r.set(kReqChannel, c.channel), r.set(kReqFlags, c.flags);
    r.set(0x1b7a, c.sound), r.set(0x1b82, c.position);
    r.a.jsl(record);
    r.a.op(0x08).op(0x08).op(0x68).staLong(0x7e0000 | out);  // PHP PHP PLA: the widths on return
    for (int k = 0; k < 10; k += 2) r.save(kState + k, out + 2 + k);
    r.save(kSound + 2 * c.slot, out + 12), r.save(kChan + 2 * c.slot, out + 14);
    r.save(kPrio + 2 * c.slot, kNext + 0x10 * (n - 1));
    r.save(kSound + 2 * ((c.slot + 1) & 3), kNext + 2 + 0x10 * (n - 1));
  }
  auto m = r.go({{0x84ed4e, 0x84ed72}, {0x84ee2d, 0x84ee60}});
  n = 0;
  for (auto& p : ptrs) {
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x10 * n + off)); };
    // The entry's long pointer, A = its bank byte, X = 3n; the count added to the address
    // word, a carry out of it adding one to the word at dp $4E.
    EXPECT_EQ(w(0), p.bank) << n;
    EXPECT_EQ(w(2), 3 * p.n) << n;
    EXPECT_EQ(w(4), p.adr) << n;
    EXPECT_EQ(w(6), p.bank | p.high << 8) << n;
    uint32_t sum = (uint32_t)p.adr + p.step;
    EXPECT_EQ(w(8), (uint16_t)sum) << n;
    EXPECT_EQ(w(10), (uint16_t)((p.bank | p.high << 8) + (sum >> 16))) << n;
    n++;
  }
  for (auto& c : recs) {
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 0x10 * n + off)); };
    // Channel state = slot | busy | keep from bit 15; the slot's sound word = position byte
    // and sound number; channel and priority low bytes.
    EXPECT_EQ(w(0) & 0x30, 0) << n;
    for (int ch = 0; ch < 10; ch++) {
      uint8_t want = ch == c.channel ? (uint8_t)(c.slot | 0x40 | (c.flags & 0x8000 ? 0x80 : 0)) : 0x3c;
      EXPECT_EQ(m->byte(0x7e0000 | (kOut + 0x10 * n + 2 + ch)), want) << n << " channel " << ch;
    }
    EXPECT_EQ(w(12), (c.position & 0xff) << 8 | (c.sound & 0xff)) << n;
    EXPECT_EQ(w(14), 0xab00 | c.channel) << n;
    EXPECT_EQ(m->word(0x7e0000 | (kNext + 0x10 * n)), 0xcd00 | (c.flags & 0xff)) << n;
    EXPECT_EQ(m->word(0x7e0000 | (kNext + 2 + 0x10 * n)), 0x6666) << n;  // the next slot untouched
    n++;
  }
}

TEST(SoundRequests, RequestCheckOverChannelsAndSlots) {
  // Per case: channels 3-6 states and sound bytes, the slots' sound words, the sound
  // number; then carry and A.
  struct Case {
    uint8_t state[4], chSound[4];
    uint16_t slots[4], sound;
    uint16_t carry, a;
  };
  const Case cases[] = {
      {{0x80, 0, 0, 0}, {0x21, 0, 0, 0}, {0, 0, 0, 0}, 0x21, 1, 0},            // kept in channel 3
      {{0, 0, 0, 0xc1}, {0, 0, 0, 0x21}, {0, 0, 0, 0}, 0x0121, 1, 0},          // channel 6; only the low byte
      {{0x80, 0x40, 0x80, 0}, {0x22, 0x21, 0x23, 0x21}, {0, 0x0021, 0, 0}, 0x21, 0, 1},  // not kept: slot 1
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x0021, 0, 0, 0}, 0x21, 0, 1},              // slot 0
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0x3321, 0}, 0x21, 0, 1},              // slot 2
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0x2100, 0x2100, 0x2100, 0x2122}, 0x21, 0, 0},  // position bytes: none
      {{0x7f, 0x7f, 0x7f, 0x7f}, {0x21, 0x21, 0x21, 0x21}, {0, 0, 0, 0}, 0x21, 0, 0},  // no keep bit
  };
  Rig r;
  uint32_t check = r.tramp(0xf128);
  // Keep bits with the number on channels 2 and 7, outside the checked range.
  r.bytePairs({{kState + 2, 0x80}, {kState + 7, 0x80}, {kChSound + 2, 0x21}, {kChSound + 7, 0x21}});
  int n = 0;
  for (const Case& c : cases) {
    uint16_t out = kOut + 8 * n++;
    r.bytes(kState + 3, {c.state[0], c.state[1], c.state[2], c.state[3]});
    r.bytes(kChSound + 3, {c.chSound[0], c.chSound[1], c.chSound[2], c.chSound[3]});
    for (int k = 0; k < 4; k++) r.set(kSound + 2 * k, c.slots[k]);
    r.set(0x1b7a, c.sound);
    r.a.lda(0x5555).jsl(check);
    r.a.staLong(0x7e0000 | (out + 2)), r.saveCarry(out);
    r.a.op(0x08).op(0x08).op(0x68).staLong(0x7e0000 | (out + 4));
  }
  auto m = r.go({{0x84f128, 0x84f166}});
  for (int j = 0; j < n; j++) {
    const Case& c = cases[j];
    // Carry: a kept channel of 3-6 holds the number; else A = 1 when a slot's sound byte
    // names it, 0 when none does.
    auto w = [&](int off) { return m->word(0x7e0000 | (kOut + 8 * j + off)); };
    EXPECT_EQ(w(0), c.carry) << j;
    if (!c.carry) { EXPECT_EQ(w(2), c.a) << j; }
    EXPECT_EQ(w(4) & 0x30, 0) << j;
  }
}
