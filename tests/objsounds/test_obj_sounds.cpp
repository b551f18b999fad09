// The object sound requests on the whole machine, translated against interpreted: a driver
// in bank $88 (D = 0 as the process block, data bank $7E) places objects and calls the
// entries; the sound interface and rng_below are stand-ins that log what they are handed
// (the request word's address, or the sound number, and the position) and return a draw
// the driver chose. Every call must come back to the driver with the stack as before.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kPosition = 0x86fa7d, kByType = 0x86fabf, kOtherByType = 0x86fb05, kRandom = 0x86fc44,
                   kFixed1 = 0x86fc57, kFixed4 = 0x86fc88, kExtra = 0x86fca4, kFixed9AndType = 0x86fcc4,
                   kGated = 0x86fd30, kObjGated = 0x86fd3d, kNoop = 0x86fd4c, kPair = 0x86fd4d,
                   kPairGated = 0x86fd60, kAt = 0x86fd73, kRequest = 0x86fd7d, kRequestX = 0x86fd95;
constexpr uint16_t kObjX = 0x2bbc, kScrollSlot = 0x2f54, kType = 0x52c8, kScroll = 0xec2a, kSndPos = 0x1b70,
                   kSndMode = 0x1c4d, kSndOff = 0x3a5c, kRowCount = 0x1c43, kPiece = 0x1c41;
// Cells of the stand-ins and of the driver.
constexpr uint16_t kDraw = (uint16_t)gm::kTestBuffers.lo, kDraws = kDraw + 2, kBound = kDraw + 4;
constexpr uint16_t kOut = kDraw + 0x100;    // per call: S, dp $2A, A, dp $0C (32 calls)
constexpr uint16_t kSaved = kDraw + 0x200;  // words the driver saves after the calls
constexpr uint16_t kBases[3] = {0xe000, 0xe200, 0xe400};  // snd_type_bases of types 0, 1, 2
constexpr uint16_t kTables[2] = {0xff00, 0xff40};         // by-type tables 0 and 1, bank $86

struct Log {
  uint16_t kind, a, pos;
  bool operator==(const Log& o) const { return kind == o.kind && a == o.a && pos == o.pos; }
};
std::ostream& operator<<(std::ostream& os, const Log& l) {
  return os << "{" << l.kind << ", $" << std::hex << l.a << ", $" << l.pos << std::dec << "}";
}
enum { kCommon = 1, kSndRequest = 2, kSndRequestObj = 3 };

void stubs(std::vector<uint8_t>& image) {
  StandIns s(gm::kStubs);
  // Logs the kind, A and the position.
  auto logger = [&](uint32_t at, uint16_t kind) {
    Asm& b = s.at(at);
    gm_logRegs(b, kind, "A");
    gm_logWord(b, kSndPos);
    b.op(0x6b);
  };
  logger(0x84fe62, kCommon);         // snd_request_common
  logger(0x84fe2a, kSndRequest);     // snd_request
  logger(0x84fe34, kSndRequestObj);  // snd_request_obj
  // rng_below: the bound kept, one draw counted, A = the driver's draw.
  s.at(0x80fe8d).staAbs(kBound).op16(0xee, kDraws).ldaAbs(kDraw).op(0x6b);
  s.finish(image);
}

// Tables of the cartridge data the requests read.
void tables(std::vector<uint8_t>& image) {
  for (int t = 0; t < 3; t++) gm_romWord(image, 0x86fda1 + 2 * t, kBases[t]);  // by type 0, 1, 2
  gm_romWord(image, 0x86fb24, kTables[0]), gm_romWord(image, 0x86fb26, kTables[1]);
  gm_romWord(image, 0x860000 | kTables[0], 1);  // table 0: one word per row
  gm_romWord(image, 0x860000 | kTables[1], 3);  // table 1: three words per row
  // Row selectors, the type a byte offset into them: type 0 row 0, type 1 the marker, type
  // 2 row 2 (the high nibble is masked off).
  gm_romWord(image, 0x86fc28, 0x0f00), gm_romWord(image, 0x86fc2a, 0x00f2);
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x86fc46, 0x00ff}, {0x86fc51, 0x00ff},  // random: bound and number masks
      {0x86fd5a, 0x00ff}, {0x86fd6d, 0x00ff},  // pair masks
      {0x86fd17, 0x0001},                      // the single-word count
      {0x86fadd, 0x000f}, {0x86fae2, 0x000f},  // row mask and marker
      {0x86fb1e, 0x0086},                      // bank word of the tables
      {0x86fcc8, 0x0001},                      // table of snd_obj_fixed_9_and_type
  };
  for (auto& m : imms) gm_imm(image, m.adr, m.value);
}

// The position rule: 0 in the silent mode, else ($80 - (x - scroll)) halved twice with the
// sign kept, limited to -$32 .. $32.
uint16_t position(uint16_t mode, uint16_t x, uint16_t scroll) {
  if (mode == 1) return 0;
  uint16_t a = (uint16_t)(0x80 - (uint16_t)(x - scroll));
  for (int k = 0; k < 2; k++) a = (uint16_t)((a >> 1) | (a & 0x8000));
  if (!(a & 0x8000)) return a < 0x32 ? a : 0x32;
  return a >= 0xffce ? a : 0xffce;
}

// The shared run with the driver alone: no routine `log`, no data-bank prologue.
struct SoundRun : GameRun {
  std::vector<Log> want;
  int calls = 0;
  SoundRun() : GameRun({.logRoutine = LogRoutine::kNone, .bank7e = false}) {
    claim(0x7e0000 | kDraw, 6, "the draw words");
    claim(0x7e0000 | kOut, 0x100, "the kept words");
    claim(0x7e0000 | kSaved, 0x50, "the saved words");
    stubs(image);
    tables(image);
    gm_set(a, kScroll, 0x0100), gm_set(a, kScroll + 2, 0x0040), gm_set(a, kScroll + 4, 0x0300);
    gm_set(a, kScroll + 6, 0x7777);
  }
  // Object off at x, against scroll word sc, of type ty.
  void object(uint16_t off, uint16_t x, uint16_t sc, uint16_t ty) {
    gm_set(a, kObjX + off, x), gm_set(a, kScrollSlot + off, sc), gm_set(a, kType + off, ty);
  }
  // Calls entry with A and X, then keeps S, dp $2A, A and dp $0C (the list's bank).
  void call(uint32_t entry, uint16_t av, uint16_t xv = 0) {
    a.lda(av).ldx(xv).jsl(entry);
    a.staAbs(out(calls) + 4);
    a.op(0x3b).staAbs(out(calls));  // TSC
    gm_save(a, 0x002a, out(calls) + 2);
    gm_save(a, 0x000c, out(calls) + 6);
    calls++;
  }
  static uint16_t out(int k) { return (uint16_t)(kOut + 8 * k); }
  uint16_t kept(int k, int word) const { return m->word(0x7e0000 | (uint32_t)(out(k) + 2 * word)); }
  MachinePair& go() {
    EXPECT_LE(calls, 32) << "more calls than the kept words hold";
    stopAndRun({{0x86f800, 0x86ffff}});
    for (int k = 0; k < calls; k++) EXPECT_EQ(kept(k, 0), 0x1fff) << "call " << k;
    return *m;
  }
  std::vector<Log> log() const {
    std::vector<uint16_t> l = m->log();
    std::vector<Log> v;
    for (size_t k = 0; k + 3 <= l.size(); k += 3) v.push_back({l[k], l[k + 1], l[k + 2]});
    EXPECT_EQ(l.size() % 3, 0u);
    return v;
  }
};

}  // namespace

// The position against each scroll word, its limits and the silent mode; the numbered
// requests through the per-type bases, with the type from the object, from dp $62's
// object or from X.
TEST(ObjSounds, PositionAndNumberedRequests) {
  SoundRun r;
  struct Pos {
    uint16_t x, sc;
  };
  // Centred, on both sides within the bounds and beyond each bound.
  const Pos pos[] = {{0x0100, 0}, {0x0180, 0}, {0x0000, 0}, {0x0300, 4}, {0x0260, 4},
                     {0x0040, 2}, {0x00f0, 0}, {0x0200, 0}, {0x01c8, 0}, {0x0300, 0}};
  constexpr int n = (int)std::size(pos);
  const uint16_t scroll[4] = {0x0100, 0x0040, 0x0300, 0x7777};
  for (int k = 0; k < n; k++) {
    r.object(4, pos[k].x, pos[k].sc, 0);
    r.a.ldy(0x4242);
    r.call(kPosition, 0, 4);
    r.a.op(0x98).staAbs((uint16_t)(kSaved + 2 * k));  // TYA: the scroll offset
    gm_save(r.a, kSndPos, (uint16_t)(kSaved + 0x20 + 2 * k));
  }
  gm_set(r.a, kSndMode, 1), gm_set(r.a, kSndPos, 0x5555);  // silent mode: position 0, Y untouched
  r.a.ldy(0x4242);
  r.call(kPosition, 0, 4);
  r.a.op(0x98).staAbs(kSaved + 0x40);
  gm_save(r.a, kSndPos, kSaved + 0x42);
  gm_set(r.a, kSndMode, 0);

  // Each request its own sound number: one left in dp $0A by the request before cannot
  // stand in for the number that a request fails to keep.
  const uint16_t kOwn = 5, kOther = 9, kByX = 7;
  r.object(2, 0x0110, 0, 1), r.object(6, 0x0330, 4, 2);
  gm_set(r.a, 0x002a, 2), gm_set(r.a, 0x0062, 6);
  r.call(kRequest, kOwn);      // type 2 of dp $2A's object
  r.call(kAt, kOther);         // type and place of dp $62's object
  r.call(kRequestX, kByX, 0);  // place of dp $2A's object, type from X
  r.call(kRequestX, 0x8001, 2);  // the doubling's carry adds one
  gm_set(r.a, kSndMode, 1);  // silent mode: the requests without a position
  r.call(kRequest, kOwn);
  r.call(kAt, kOther);
  r.call(kRequestX, kByX, 0);
  gm_set(r.a, kSndMode, 0);
  MachinePair& m = r.go();
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(m.word(0x7e0000u + kSaved + 2 * k), pos[k].sc) << k;
    EXPECT_EQ(m.word(0x7e0000u + kSaved + 0x20 + 2 * k), position(0, pos[k].x, scroll[pos[k].sc / 2])) << k;
  }
  for (int k = 0; k < n; k++) EXPECT_EQ(r.kept(k, 2), m.word(0x7e0000u + kSaved + 0x20 + 2 * k)) << "A = the stored value";
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 0x40), 0x4242) << "silent mode: Y unchanged";
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 0x42), 0) << "silent mode: position 0";
  EXPECT_EQ(r.kept(n, 2), 1) << "silent mode: A = the mode word";
  uint16_t p2 = position(0, 0x0110, 0x0100), p6 = position(0, 0x0330, 0x0300);
  EXPECT_EQ(r.log(), (std::vector<Log>{{kCommon, (uint16_t)(kBases[1] + 2 * kOwn), p2},
                                       {kCommon, (uint16_t)(kBases[2] + 2 * kOther), p6},
                                       {kCommon, (uint16_t)(kBases[0] + 2 * kByX), p2},
                                       {kCommon, (uint16_t)(kBases[2] + 3), p2},
                                       {kCommon, (uint16_t)(kBases[1] + 2 * kOwn), 0},
                                       {kCommon, (uint16_t)(kBases[2] + 2 * kOther), 0},
                                       {kCommon, (uint16_t)(kBases[0] + 2 * kByX), 0}}));
}

// The random, pair and gated entries: one draw per random request, the byte exchange by
// dp $4E, and nothing handed on while match_snd_off is set.
TEST(ObjSounds, RandomPairAndGatedRequests) {
  SoundRun r;
  // dp $0C a stale byte that the random request's ADC $0B takes as the high byte: the mask
  // must drop it. call() keeps the whole word after each call.
  r.claim(0x7e000c, 2, "dp $0C-$0D, the lists' bank word", gm::Use::kGame);
  r.object(2, 0x0100, 0, 0);
  gm_set(r.a, 0x002a, 2), gm_set(r.a, 0x000c, 0x5a5a);
  gm_set(r.a, kDraw, 3);
  r.call(kRandom, 0x2006);  // base $20, bound 6, draw 3: number $22
  gm_set(r.a, kDraw, 1);
  r.call(kRandom, 0xf001);  // bound 1: number $F0
  gm_set(r.a, 0x004e, 0), gm_set(r.a, 0x0050, 1);  // dp $50 the other way: only dp $4E counts
  r.call(kPair, 0x1234);    // dp $4E zero: the high byte
  gm_set(r.a, 0x004e, 1), gm_set(r.a, 0x0050, 0);
  r.call(kPair, 0x1234);    // nonzero: the low byte
  gm_set(r.a, 0x004e, 0), gm_set(r.a, 0x0050, 1);
  r.call(kPairGated, 0x5678);
  gm_set(r.a, 0x004e, 1), gm_set(r.a, 0x0050, 0);
  r.call(kPairGated, 0x5678);
  gm_set(r.a, 0x004e, 0);
  gm_set(r.a, kSndPos, 0x4444);
  r.call(kGated, 9);
  gm_set(r.a, kSndPos, 0x4444);
  r.call(kObjGated, 9);
  gm_set(r.a, kSndOff, 1);
  gm_set(r.a, kSndPos, 0x4444);
  r.call(kGated, 10);       // dropped, position cleared
  gm_save(r.a, kSndPos, kSaved);
  gm_set(r.a, kSndPos, 0x4444);
  r.call(kObjGated, 10);    // dropped, position kept
  gm_save(r.a, kSndPos, kSaved + 2);
  r.call(kPairGated, 0x5678);
  r.call(kNoop, 0x1111);
  MachinePair& m = r.go();
  uint16_t p = position(0, 0x0100, 0x0100);
  EXPECT_EQ(r.log(), (std::vector<Log>{{kCommon, (uint16_t)(kBases[0] + 2 * 0x22), p},
                                       {kCommon, (uint16_t)(kBases[0] + 2 * 0xf0), p},
                                       {kCommon, (uint16_t)(kBases[0] + 2 * 0x12), p},
                                       {kCommon, (uint16_t)(kBases[0] + 2 * 0x34), p},
                                       {kSndRequest, 0x56, 0},
                                       {kSndRequest, 0x78, 0},
                                       {kSndRequest, 9, 0},
                                       {kSndRequestObj, 9, 0x4444}}));
  EXPECT_EQ(m.word(0x7e0000 | kDraws), 2) << "one draw per random request";
  EXPECT_EQ(m.word(0x7e0000 | kBound), 1);
  EXPECT_EQ(m.word(0x7e0000u + kSaved), 0);
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 2), 0x4444);
}

// The inline lists behind their entry points and the by-type tables: the address of one
// list word is handed on, the entry's caller gets control back with its stack as before,
// dp $2A is kept by the entries that borrow it, and the marker row requests nothing (in the
// silent mode it leaves the position 0).
TEST(ObjSounds, ListsAndByTypeTables) {
  SoundRun r;
  r.object(2, 0x0100, 0, 0), r.object(4, 0x0200, 0, 1), r.object(6, 0x0120, 0, 2);
  gm_set(r.a, 0x002a, 2), gm_set(r.a, 0x0062, 6), gm_set(r.a, 0x0032, 6);
  r.call(kFixed1, 0);                 // one word: no draw
  gm_set(r.a, kDraw, 4);
  r.call(kFixed4, 0);                 // six words, the fourth
  gm_set(r.a, kDraw, 5);
  r.call(kExtra, 0);                  // five words, for dp $32's object
  gm_save(r.a, kBound, kSaved + 4);
  // dp $0C-$0F unlike the tables' bank word and each other, which the lists before left in
  // dp $0C: the by-type request must set the bank word itself.
  const uint16_t kStaleC = 0x5a5a, kStaleE = 0xc3a5;
  gm_set(r.a, 0x000c, kStaleC), gm_set(r.a, 0x000e, kStaleE);
  gm_set(r.a, kDraw, 2);
  r.call(kByType, 1);                 // table 1, type 0: row 0, word 2
  gm_set(r.a, 0x002a, 6);
  r.call(kByType, 1);                 // type 2: row 2
  gm_set(r.a, 0x002a, 4);
  r.call(kByType, 1);                 // type 1: the marker
  gm_save(r.a, kRowCount, kSaved), gm_save(r.a, kPiece, kSaved + 2);
  gm_set(r.a, 0x002a, 2);
  r.a.ldy(0x0001);
  r.call(kOtherByType, 0, 0x0001);    // table 0 (not X, not Y) for dp $62's object (type 2, row 2)
  gm_set(r.a, kSndOff, 1);
  r.call(kFixed4, 0);                 // silenced: no draw, no request
  gm_set(r.a, kSndOff, 0);
  gm_set(r.a, kDraw, 3);
  r.call(kFixed9AndType, 0);          // three words, then table 1 (type 0, word 3)
  // The silent mode and the marker type: no list request follows to compute the position
  // again, so the by-type request's own must be the silent one.
  gm_set(r.a, 0x002a, 4), gm_set(r.a, kSndMode, 1), gm_set(r.a, kSndPos, 0x5555);
  r.call(kByType, 1);
  gm_save(r.a, kSndPos, kSaved + 6);
  gm_set(r.a, kSndMode, 0);
  MachinePair& m = r.go();
  uint16_t p2 = position(0, 0x0100, 0x0100), p6 = position(0, 0x0120, 0x0100);
  uint16_t t1 = (uint16_t)(kTables[1] + 2), t0 = (uint16_t)(kTables[0] + 2);
  EXPECT_EQ(r.log(), (std::vector<Log>{{kCommon, 0xfc5e, p2},
                                       {kCommon, 0xfc8f + 6, p2},
                                       {kCommon, 0xfcba + 8, p6},
                                       {kCommon, (uint16_t)(t1 + 2), p2},
                                       {kCommon, (uint16_t)(t1 + 2 * 3 * 2 + 2), p6},
                                       {kCommon, (uint16_t)(t0 + 2 * 1 * 2), p6},
                                       {kCommon, 0xfcf8 + 4, p2},
                                       {kCommon, (uint16_t)(t1 + 4), p2}}));
  EXPECT_EQ(m.word(0x7e0000u + kSaved), 3) << "the marker type still sets the row count";
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 2), 6);
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 4), 5) << "the extra request's bound";
  EXPECT_EQ(m.word(0x7e0000u + kSaved + 6), 0) << "silent mode, the marker type: position 0";
  EXPECT_EQ(m.word(0x7e0000 | kDraws), 6);
  EXPECT_EQ(r.kept(3, 3), 0x0086) << "dp $0C after the first by-type request: the tables' bank word, its bank";
  for (int k : {0, 1, 2, 4, 6, 8}) EXPECT_EQ(r.kept(k, 3) & 0xff, 0x86) << "the list's bank, call " << k;
  // dp $2A after the extra request and the other object's request: the borrowed word back.
  EXPECT_EQ(r.kept(2, 1), 2);
  EXPECT_EQ(r.kept(6, 1), 2);
}

// Every inline-list entry: its count, the list right behind its call, one word by the draw
// (the last of a longer list here, no draw for a single word), the bound handed to the
// draw, and the position at the current object.
TEST(ObjSounds, EveryInlineListEntryRequestsAWordOfItsList) {
  const struct {
    uint32_t entry;
    uint16_t count;
  } entries[] = {{0x86fc57, 1}, {0x86fc60, 2}, {0x86fc76, 1}, {0x86fc7f, 1}, {0x86fc88, 6}, {0x86fc9b, 1},
                 {0x86fcb3, 5}, {0x86fcce, 2}, {0x86fcd9, 2}, {0x86fce4, 3}, {0x86fcf1, 3}};
  SoundRun r;
  r.object(2, 0x0180, 2, 0);
  gm_set(r.a, 0x002a, 2);
  int k = 0;
  for (auto& e : entries) {
    gm_set(r.a, kDraw, e.count), gm_set(r.a, kBound, 0);
    r.call(e.entry, 0);
    gm_save(r.a, kBound, (uint16_t)(kSaved + 4 * k)), gm_save(r.a, kDraws, (uint16_t)(kSaved + 2 + 4 * k));
    k++;
  }
  MachinePair& m = r.go();
  std::vector<Log> want;
  uint16_t p = position(0, 0x0180, 0x0040), draws = 0;
  k = 0;
  for (auto& e : entries) {
    SCOPED_TRACE(k);
    want.push_back({kCommon, (uint16_t)(e.entry + 7 + 2 * (e.count - 1)), p});
    if (e.count > 1) draws++;
    EXPECT_EQ(m.word(0x7e0000u + kSaved + 4 * k), e.count > 1 ? e.count : 0);
    EXPECT_EQ(m.word(0x7e0000u + kSaved + 2 + 4 * k), draws);
    k++;
  }
  EXPECT_EQ(r.log(), want);
}
