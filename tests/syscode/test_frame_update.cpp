// The object frame update of bank $88 on the whole machine, translated against interpreted:
// calls of anim_update in a row over a display list of objects in every state (passed over,
// busy in the pipeline, unchanged with a pending move, pending with their waiting ages),
// with stand-in kind handlers that log what they receive, the kind without a frame and the
// single-frame kind through a stand-in set-up and frame expander. The log and every object
// word are compared with a model of the walk.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gen/rc_rt.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"

namespace {

constexpr uint32_t kAnimUpdate = 0x88a520, kKindTable = 0x88a58b, kFrameNone = 0x88a678, kFrameSingle = 0x88a679;
constexpr uint32_t kBanks = gm::kData, kAddresses = gm::kData + 0x100;  // the set's frame bank and address tables
constexpr uint16_t kHead = 0x2b8a, kLinks = 0x2b72, kHandled = 0x1a38, kBestAge = 0x1c53, kBestObj = 0x1c55;

// The object words the walk reads or writes, by array base.
enum Field { kFlags, kFrame, kTaken, kAge, kReady, kUpload, kMoved, kSavedX, kSavedY, kX, kY, kKind, kFacing,
             kRecord, kRecordBank, kFields };
constexpr uint16_t kBase[kFields] = {0x5538, 0x52f8, 0x53b0, 0x5468, 0x1a9a, 0x1a6a, 0x4620, 0x45f0,
                                     0x4608, 0x3da8, 0x3f18, 0x2b8c, 0x5480, 0x248a, 0x24a2};

struct Objects {
  std::array<std::array<uint16_t, kFields>, 12> w{};
  std::vector<int> list;  // object numbers in display-list order; empty: head $FFFF
  uint16_t& at(int o, Field f) { return w[o][f]; }
};

struct Poke {
  int obj;  // -1: the list becomes empty
  Field f;
  uint16_t v;
};

// The frame record of a frame word as the set's tables give it: bank byte (n >> 6) of $90 +
// k, address $A000 + n, n = frame number - 1.
uint16_t recordBank(uint16_t frame) {
  uint16_t n = (uint16_t)((frame & 0x1ff) - 1), k = (uint16_t)(n >> 6);
  return (uint16_t)((0x90 + k) | (0x91 + k) << 8);
}
uint16_t recordAddress(uint16_t frame) { return (uint16_t)(0xa000 + ((frame & 0x1ff) - 1)); }

// One call of the walk on the model: the log of the handler it reaches (or nothing), then
// the driver's words handled, best age and best object.
void walkModel(Objects& m, uint16_t& bestAge, uint16_t& bestObj, std::vector<uint16_t>& log) {
  bestAge = 0;
  for (int o : m.list) {
    auto& w = m.w[o];
    if (w[kFlags] & 0x2000) continue;
    if (w[kReady] | w[kUpload]) continue;
    if (w[kFrame] == w[kTaken]) {
      if (w[kMoved]) w[kMoved] = 0, w[kX] = w[kSavedX], w[kY] = w[kSavedY];
      continue;
    }
    w[kAge]++;
    if (w[kAge] >= bestAge) bestAge = w[kAge], bestObj = (uint16_t)(2 * o);
  }
  uint16_t handled = 0;
  if (bestAge) {
    auto& w = m.w[bestObj / 2];
    w[kAge] = 0, w[kTaken] = w[kFrame], handled = 1;
    const uint16_t kind = w[kKind];
    if (kind == 8) {  // the single frame
      w[kRecord] = recordAddress(w[kFrame]), w[kRecordBank] = recordBank(w[kFrame]);
      log.insert(log.end(), {0x8000, bestObj, (uint16_t)(w[kFacing] & 0xc000), w[kRecord], w[kRecordBank]});
    } else if (kind != 6) {
      log.insert(log.end(), {(uint16_t)(0xa000 + kind), kind, bestObj});
    }
  }
  log.insert(log.end(), {handled, bestAge, bestObj});
}

}  // namespace

// Eleven calls over one list: ties of the waiting age go to the object later in the list, a
// preset age serves an object early, an age that wraps to 0 serves nothing that call, objects
// with bit $2000 of their flags or a frame in the pipeline are neither aged nor moved, an
// unchanged object's pending move is shown by the next walk (also when nothing is picked),
// objects outside the list are never touched and an empty list does nothing. The single
// frame looks the record up through the set's tables and hands the flip bits over.
TEST(AnimUpdate, WalkServesTheLongestWaitingAndShowsMoves) {
  if (!gm_bankBuilt(0x88)) GTEST_SKIP() << "game banks not built";
  Objects init;
  for (int o = 0; o < 12; o++)
    for (int f = 0; f < kFields; f++) init.w[o][f] = (uint16_t)(0x1000 * (o % 8) + 0x10 * f + 1);
  auto obj = [&](int o, uint16_t flags, uint16_t frame, uint16_t taken, uint16_t age, uint16_t ready,
                 uint16_t upload, uint16_t moved, uint16_t kind) {
    auto& w = init.w[o];
    w[kFlags] = flags, w[kFrame] = frame, w[kTaken] = taken, w[kAge] = age, w[kReady] = ready;
    w[kUpload] = upload, w[kMoved] = moved, w[kKind] = kind;
  };
  //  obj flags    frame   taken   age     ready upload moved kind
  obj(0, 0x2000, 0x0205, 0x0204, 0x0000, 0, 0, 1, 0);   // passed over, its move too
  obj(1, 0x0000, 0x0301, 0x0301, 0x0007, 0, 0, 1, 0);   // unchanged: the move is shown
  obj(2, 0x0000, 0x0410, 0x0400, 0x0000, 0, 3, 0, 4);   // uploading
  obj(3, 0x0000, 0x0a05, 0x0a04, 0x0000, 0, 0, 0, 0);
  obj(4, 0x0020, 0x1041, 0x1040, 0x0000, 0, 0, 0, 8);   // the single frame, record bank 1
  obj(5, 0xdfff, 0x0c01, 0x0c00, 0x0000, 5, 0, 1, 0);   // ready: its move waits
  obj(6, 0x0000, 0x0d01, 0x0d00, 0x0000, 0, 0, 1, 2);   // outside the list
  obj(7, 0x0000, 0x0e01, 0x0e00, 0x0000, 0, 0, 0, 6);   // the kind without a frame
  obj(8, 0x0020, 0x0f02, 0x0f01, 0x0003, 0, 0, 0, 2);   // a preset age
  obj(9, 0x0000, 0x1101, 0x1101, 0x0000, 0, 0, 0, 2);
  init.list = {8, 3, 1, 5, 0, 7, 2, 4, 9};
  // Pokes before each call; the driver clears anim_update_handled as the main loop does.
  const std::vector<std::vector<Poke>> calls = {
      {},
      {},
      {},
      {{3, kAge, 0xffff}},                                            // wraps to 0: nothing served
      {{2, kUpload, 0}, {5, kReady, 0}, {8, kFrame, 0x0b07}, {2, kAge, 0}, {5, kAge, 0}},
      {},
      {},
      {},
      {{9, kFrame, 0x11ff}, {9, kAge, 0xffff}, {9, kMoved, 1}},        // served nothing, then served
      {},
      {{3, kFrame, 0x0a22}, {-1, kFlags, 0}},
  };
  SysRun r;
  r.imms(kAnimUpdate, kKindTable, {0x0018, 0x2000});
  r.imms(kFrameSingle, 0x88a6a6, {0xc000, 0x01ff});
  // The kind handlers: a stand-in logging the kind, X and dp $94 for the even kinds 0-4
  // and 10-24, the two listed handlers for 6 and 8.
  for (uint16_t k = 0; k < 26; k += 2) {
    uint32_t h = r.s.pc;
    if (k == 6) h = kFrameNone;
    if (k == 8) h = kFrameSingle;
    if (k != 6 && k != 8) r.s.lda((uint16_t)(0xa000 + k)).jsl("log").op(0x8a).jsl("log").ldaDp(0x94).jsl("log").op(0x6b);
    r.romWord(kKindTable + k, (uint16_t)h);
  }
  // The set-up (JSR): the set's two table pointers, X = dp $94.
  r.patch(0x88a471)
      .op8(0xa6, 0x94)
      .lda((uint16_t)kAddresses).staDp(0x4e).lda(0x0088).staDp(0x50)
      .lda((uint16_t)kBanks).staDp(0x6a).lda(0x0088).staDp(0x6c)
      .op(0x60);
  for (uint16_t n = 0; n < 0x100; n++) r.romWord(kAddresses + 2 * n, (uint16_t)(0xa000 + n));
  for (uint8_t k = 0; k < 8; k++) r.rom(kBanks + k, {(uint8_t)(0x90 + k)});
  // The frame expander: the object, the flip bits and the record stored for it.
  {
    Asm& u = r.atLabel(0x838000, "unpack_frame");
    u.lda(0x8000).jsl("log").ldaDp(0x94).jsl("log").ldaDp(0x46).jsl("log");
    u.op8(0xa6, 0x94).op16(0xbd, 0x248a).jsl("log").op16(0xbd, 0x24a2).jsl("log").op(0x6b);
  }
  Asm& a = r.a;
  a.lda(0x1800).op(0x5b);
  for (int o = 0; o < 12; o++)
    for (int f = 0; f < kFields; f++) a.lda(init.w[o][f]).staAbs((uint16_t)(kBase[f] + 2 * o));
  auto setList = [&](const std::vector<int>& list) {
    uint16_t at = kHead;
    for (int o : list) a.lda((uint16_t)(2 * o)).staAbs(at), at = (uint16_t)(kLinks + 2 * o);
    a.lda(0xffff).staAbs(at);
  };
  setList(init.list);
  a.lda(0x5555).staAbs(kBestObj).staDp(0x46);
  Objects model = init;
  uint16_t bestAge = 0, bestObj = 0x5555;
  std::vector<uint16_t> want;
  for (const auto& pokes : calls) {
    for (const Poke& p : pokes) {
      if (p.obj < 0) {
        a.lda(0xffff).staAbs(kHead), model.list.clear();
        continue;
      }
      a.lda(p.v).staAbs((uint16_t)(kBase[p.f] + 2 * p.obj));
      model.w[p.obj][p.f] = p.v;
    }
    a.stzAbs(kHandled).ldx(0x7777).ldy(0x6666).jsl(kAnimUpdate);
    for (uint16_t w : {kHandled, kBestAge, kBestObj}) a.ldaAbs(w).jsl("log");
    walkModel(model, bestAge, bestObj, want);
  }
  for (int o = 0; o < 12; o++)
    for (int f = 0; f < kFields; f++) a.ldaAbs((uint16_t)(kBase[f] + 2 * o)).jsl("log");
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  for (int o = 0; o < 12; o++)
    for (int f = 0; f < kFields; f++) want.push_back(model.w[o][f]);
  std::vector<uint16_t> got = r.log();
  EXPECT_EQ(got, want);
  m.expectTranslated({{kAnimUpdate, 0x88a58b}, {kFrameSingle, 0x88a6a6}});
}
