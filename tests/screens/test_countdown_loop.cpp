// The countdown screen's second half on the whole machine, translated against interpreted:
// the page sent, the two layers slid, then the countdown with its redraws and the Start
// presses of both controllers, against a model of the screen's steps. The process enters
// the screen where its text page ends; the pad latch and new-press words and the VRAM queue
// are the real ones, every other service a stand-in that logs what it is handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/screens/screen_run.h"

using namespace scr;

namespace {

constexpr uint32_t kEntry = 0x83dd71;
constexpr uint16_t kCharFirst = 0xeb1a, kCharVram = 0xeb22, kMapVram = 0xec1a, kPos0 = 0xeb92, kPos1 = 0xeb94,
                   kAccept = 0xeca4, kWord38aa = 0x38aa, kCountX = 0x00d8, kQueueWrite = 0x1a2c, kQueueRead = 0x1a2e;
constexpr uint16_t ST = 0x1000, B = 0x8000, Y = 0x4000, A = 0x0080, X = 0x0040, SEL = 0x2000, UP = 0x0800,
                   LS = 0x0020, RS = 0x0010;
// Work RAM as the screen finds it.
constexpr uint16_t kCharFirstV = 0x0200, kCharVramV = 0x3000, kMapVramV = 0x5800, kAcceptOld = 0x0077,
                   k38aaOld = 0x0005, kFlagSet = 0x00aa;
// The immediates.
constexpr uint16_t kTileAdd = 0x0100, kRows = 3, kPageVram = 0x2000, kPageBank = 0x00c4, kPageSrc = 0x8000,
                   kPageCount = 0x0800, kPos0Start = 0x0040, kPos1Start = 0x0080, kSlide = 3, kSleepShow = 1, kSleepSlide = 2,
                   kSleepMap = 3, kSndShow = 0x0021,
                   kSndSlid = 0x0022, kShake = 0x0408, kMapAdd = 0x0020, kMapBank = 0x00c5, kMapSrc = 0x9000,
                   kMapCount = 0x0100;
constexpr uint16_t kSelFlag = 0, kSelNoFlag = 2, kOther = 2, kBack = 2;  // pad word offsets
constexpr uint16_t kTested = 0x0009, kStored = 0x0019, kOther1 = 0x0031, kOther2 = 0x0032, kEither = 0x0033;
constexpr uint16_t kW = 0x0040, kOff1 = 0x0010, kX1 = 0x0060, kOff0 = 0x0020, kX0 = 0x0070, kFillWords = 2,
                   kFill = 0x01ff, kCtx = 0x0000, kSlot = 3, kDigitsY = 0x0008, kDigitsStr = 0xecaa,
                   kDigitsBank = 0x007e, kQueueVram = 0x4000, kQueueBank = 0x007f, kQueueSrc = 0x3b00,
                   kQueueCount = 0x0040;
constexpr uint16_t kCanvasOld = 0x5555;

struct Case {
  const char* what;
  uint16_t side, sndMode, start, passes1, rec1, rec2;
  Pads before;             // held at the first pass's latch
  std::vector<Pads> held;  // held at each pass's new-press check (none after the table)
  uint16_t either = kEither;  // the value the check after the other pad's Start looks for
};

struct Queued {
  uint16_t src, vram, bytes, bank;
};

struct Result {
  std::vector<uint16_t> log;
  std::vector<Queued> queue;  // the VRAM queue's entries from index 0
  uint16_t accept = 0, w38aa = k38aaOld, rec[2] = {0, 0}, d4 = 0, left = 0;
  int passes = 0, draws = 0;
};

// The screen's steps: the page, the slide, then counts of passes; a face button on the
// selected pad ends the count after its pass, Start on the other pad ends the screen,
// Start on the selected pad ends it unless its record word holds the tested value.
Result model(const Case& c) {
  Result r;
  std::vector<uint16_t>& L = r.log;
  r.rec[0] = c.rec1, r.rec[1] = c.rec2;
  L = {'U', (uint16_t)((kPageVram >> 1) + kCharVramV), kPageSrc, kPageCount, kPageBank, 'V', 'a', 'N', kSndShow};
  if (c.sndMode != 2) L.push_back('M');
  L.insert(L.end(), {'N', kSndSlid, 'K', kShake});
  r.queue.push_back({kMapSrc, (uint16_t)(kMapVramV + kMapAdd), kMapCount, kMapBank});
  if (c.sndMode != 2) L.push_back('C');
  auto held = [&](int k) { return k < 0 ? c.before : k < (int)c.held.size() ? c.held[k] : Pads{0, 0}; };
  const uint16_t sel = c.side ? kSelFlag : kSelNoFlag;
  uint16_t d = c.start;
  bool ended = false;
  while (!ended) {
    r.left = c.passes1;
    for (;;) {
      Pads now = held(r.passes), was = held(r.passes - 1);
      const uint16_t fresh[2] = {(uint16_t)(now.p1 & ~was.p1), (uint16_t)(now.p2 & ~was.p2)};
      r.passes++;
      if (fresh[sel / 2] & (B | Y | A | X)) r.left = 0;
      if (fresh[(sel ^ kOther) / 2] & ST) {
        r.rec[c.side ? 1 : 0] = c.side ? kOther2 : kOther1;
        if (r.rec[0] == c.either || r.rec[1] == c.either) r.accept++, r.w38aa--;
        ended = true;
        break;
      }
      uint16_t x = sel ^ kOther ^ kBack;
      if ((fresh[x / 2] & ST) && r.rec[x ? 1 : 0] != kTested) {
        r.accept++, r.w38aa--;
        r.rec[x ? 1 : 0] = kStored;
        L.push_back('R');
        ended = true;
        break;
      }
      if ((int16_t)--r.left < 0) break;
    }
    if (ended) break;
    r.draws++;
    L.insert(L.end(), {'T', d, 'S', kSlot, 't', kDigitsBank, c.side ? kX1 : kX0, kDigitsY, kDigitsStr, kCtx});
    r.queue.push_back(
        {(uint16_t)(kQueueSrc + kW), (uint16_t)((kQueueVram >> 1) + kCharVramV + (kW >> 1)), kQueueCount, kQueueBank});
    if ((int16_t)--d < 0) {
      L.push_back('R');
      break;
    }
  }
  r.d4 = d;
  L.insert(L.end(), {'b', 'W', 'k', 'D'});
  return r;
}

// The immediates of the screen's second half and its digit redraw, in the order of the steps.
void immediates(GameRun& r, uint16_t start, uint16_t passes1, uint16_t either = kEither) {
  r.imms(kEntry, 0x83df5b,
         {kTileAdd, 2 * (kRows - 1), kPageVram, kPageBank, kPageSrc, kPageCount, kPos0Start, kPos1Start, kSleepShow,
          kSlide, kSndShow, kSleepSlide, kSndSlid, kShake, kMapAdd, kMapBank, kMapSrc, kMapCount, kSleepMap,
          start, passes1, 1, kSelFlag, kSelNoFlag, kOther, kBack, kRecord1, 0, kRecord2, kTested, kStored,
          kOther1, kOther2, either,
          kW, kOff1, kX1, kOff0, kX0, kFillWords - 1, kFill, kCtx, kSlot, kDigitsY, kDigitsStr, kDigitsBank,
          kQueueVram, kQueueBank, kQueueSrc, kQueueCount});
}

}  // namespace

// The slide moves the two position words by 2 a step in opposite directions; the countdown
// draws start..0, one value after each count of passes, and the presses of the pad the side
// flag selects and of the other pad end counts or the screen as the cases say.
TEST(CountdownScreen, SlideCountdownAndStartPresses) {
  if (!gm_bankBuilt(0x83)) GTEST_SKIP() << "game banks not built";
  const Case cases[] = {
      {"no press: start..0 drawn, then the reset; L, R, Select and Up cut nothing",
       1, 0, 2, 1, 0, 0, {0, 0}, {{LS | RS | SEL | UP, 0}}},
      {"sound mode 2: no music, no driver command; B on the selected pad 2 ends its count",
       0, 2, 1, 1, 0, 0, {0, 0}, {{0, B}}},
      {"a face button on the other pad cuts nothing; Y, then A on the selected pad cut two counts",
       1, 0, 1, 2, 0, 0, {0, 0}, {{0, B | X}, {Y, 0}, {Y, 0}, {A, 0}}},
      {"Start on the selected pad 1 accepted: its record word set, the counters moved",
       1, 0, 3, 1, 0, 0x0003, {0, 0}, {{0, 0}, {ST, 0}}},
      {"Start on the selected pad 2 accepted, with a face button in the same pass",
       0, 0, 1, 1, 0x0003, 0, {0, 0}, {{0, 0}, {0, B | ST}}},
      {"Start on the selected pad dropped at the tested value: the pass goes on, X ends the count",
       1, 0, 1, 2, kTested, 0, {0, 0}, {{ST | X, 0}, {0, 0}, {ST, 0}}},
      {"Start on the other pad 1: player 1's record word set, the check holds through player 2's",
       0, 0, 2, 1, 0, kEither, {0, 0}, {{0, 0}, {0, 0}, {ST, 0}}},
      {"Start on the other pad 1: the check holds through the record word just written",
       0, 0, 2, 1, 0, 0, {0, 0}, {{0, 0}, {ST, 0}}, kOther1},
      {"Start on the other pad 2: the check follows the write over player 2's tested value and fails",
       1, 0, 2, 1, 0x0003, kEither, {0, 0}, {{0, ST}}},
      {"Start on the other pad 2, the check holds through player 1's record word",
       1, 0, 2, 1, kEither, 0, {0, 0}, {{0, 0}, {0, ST}}},
      {"Start on both pads in one pass: the other pad's handling wins",
       1, 0, 2, 1, 0, 0, {0, 0}, {{ST, ST}}},
      {"a Start held since before the latch is no press; start value 0 draws once",
       1, 0, 0, 2, 0, 0, {ST, 0}, {{ST, 0}, {ST, 0}, {ST, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result want = model(c);
    ScreenRun r;
    immediates(r, c.start, c.passes1, c.either);
    std::vector<Pads> pads = {c.before};
    pads.insert(pads.end(), c.held.begin(), c.held.end());
    const int padStart = kSleepShow + kSlide * kSleepSlide + kSleepMap;  // the first latch: after these sleeps
    setRows(r, kRows);
    // The digit area of both sides in both canvas rows, with a word on either side: the
    // game's cells, which the test reads back.
    for (uint16_t off : {kOff0, kOff1})
      for (uint16_t row : {0x3b00, 0x3f00}) {
        const uint32_t at = 0x7f0000 | (uint16_t)(row + kW + off);
        char name[48];
        snprintf(name, sizeof name, "the digit area at $7F:%04X", (unsigned)(at - 2) & 0xffff);
        r.claim(at - 2, 2 * (kFillWords + 2), name, gm::Use::kGame);
        for (int k = -1; k <= kFillWords; k++) r.a.lda(kCanvasOld).staLong(at + 2 * k);
      }
    r.driver(kEntry,
             {{kCharFirst, kCharFirstV}, {kCharVram, kCharVramV}, {kMapVram, kMapVramV}, {kAccept, kAcceptOld},
              {kWord38aa, k38aaOld}, {kRecord1, c.rec1}, {kRecord2, c.rec2}, {kSndMode, c.sndMode},
              {kSideFlag, c.side ? kFlagSet : 0}, {kCountX, 0x1234}, {kQueueWrite, 0}, {kQueueRead, 0}},
             pads, padStart, padStart + want.passes + 8);
    transferStandIn(r, 0x83ebab, 'U');  // vid_vram_dma_direct
    const std::pair<uint32_t, char> plain[] = {{0x85c0e5, 'V'}, {0x85ca81, 'a'}, {0x85a67f, 'M'}, {0x84fd34, 'C'},
                                               {0x83dfe9, 'R'}, {0x85ca8f, 'b'}, {0x85c11d, 'k'}};
    for (auto& p : plain) tagged(r, p.first, p.second);
    const std::pair<uint32_t, char> withA[] = {{0x84fe2a, 'N'}, {0x83e010, 'K'}, {0x8892d0, 'T'}, {0x888e17, 'S'}};
    for (auto& p : withA) tagged(r, p.first, p.second, true);
    Asm& draw = tagBody(r, 0x889183, 't', true);  // text_draw: the bank, x, y, the pushed string address, D
    draw.op(0x8a), gm_toLog(draw);  // TXA
    draw.op(0x98), gm_toLog(draw);  // TYA
    draw.op8(0xa3, 4), gm_toLog(draw);
    draw.op(0x7b), gm_toLog(draw);  // TDC
    draw.op(gm::RTL);
    taggedFar(r, 0x85ca68, 'W');  // proc_wait_until_gone
    mathEqualEither(r);
    MachinePair& m = r.go();

    EXPECT_EQ(r.log(), want.log) << "\n got" << logHex(r.log()) << "\nwant" << logHex(want.log);
    EXPECT_EQ(r.endPass(), padStart + want.passes);
    r.expectStackKept();
    // The real VRAM queue: nothing sends its entries here.
    EXPECT_EQ(m.word(0x7e0000 | kQueueWrite), 2 * want.queue.size());
    for (size_t k = 0; k < want.queue.size(); k++) {
      const Queued& q = want.queue[k];
      uint16_t i = (uint16_t)(2 * k);
      EXPECT_EQ(m.word(0x7e1600 + i), q.src) << k;
      EXPECT_EQ(m.word(0x7e1640 + i), q.vram) << k;
      EXPECT_EQ(m.word(0x7e1680 + i), q.bytes) << k;
      EXPECT_EQ(m.word(0x7e16c0 + i), q.bank) << k;
    }
    EXPECT_EQ(m.word(0x7e0000 | kAccept), want.accept);
    EXPECT_EQ(m.word(0x7e0000 | kWord38aa), want.w38aa);
    EXPECT_EQ(m.word(0x7e0000 | kRecord1), want.rec[0]);
    EXPECT_EQ(m.word(0x7e0000 | kRecord2), want.rec[1]);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0xd4)), want.d4);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x36)), want.left);
    EXPECT_EQ(m.word(0x7e0000 | kPos0), (uint16_t)(kPos0Start - 2 * kSlide));
    EXPECT_EQ(m.word(0x7e0000 | kPos1), (uint16_t)(kPos1Start + 2 * kSlide));
    expectRows(m, kRows, (uint16_t)(kTileAdd + kCharFirstV));
    // The digit area: kFillWords words at the side's offset in both canvas rows.
    for (uint16_t off : {kOff0, kOff1})
      for (uint16_t row : {0x3b00, 0x3f00})
        for (int k = -1; k <= kFillWords; k++) {
          bool filled = want.draws && off == (c.side ? kOff1 : kOff0) && k >= 0 && k < kFillWords;
          EXPECT_EQ(m.word(0x7f0000 | (uint16_t)(row + kW + off + 2 * k)), filled ? kFill : kCanvasOld)
              << std::hex << row << " " << off << " " << k;
        }
    EXPECT_EQ(m.word(0x7e0000 | kCountX), want.draws ? (c.side ? kX1 : kX0) : 0x1234);
    if (want.draws) {
      EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0xe8)), kW >> 1);
    }
    m.expectTranslated({{kEntry, 0x83df5a}, {0x83edac, 0x83edb8}, {0x83ee79, 0x83ee91}});
    gm_expectNoneDisabled(kEntry, 0x83df5b);
  }
}

// The digit redraw called on its own, for both side flags: it returns the canvas offset W in
// X, with the value drawn and the changed bytes queued.
TEST(CountdownScreen, DigitRedrawReturnsItsOffset) {
  if (!gm_bankBuilt(0x83)) GTEST_SKIP() << "game banks not built";
  for (uint16_t side : {0, 1}) {
    SCOPED_TRACE(side);
    GameRun r;
    immediates(r, 0, 0);
    for (uint32_t svc : {0x8892d0u, 0x888e17u, 0x889183u}) rtl(r, svc);  // digit string, slot and drawing
    Asm& a = r.a;
    a.lda(0).op(0x5b);  // TCD
    gm_set(a, kSideFlag, side ? kFlagSet : 0);
    gm_set(a, kCharVram, kCharVramV);
    gm_set(a, kQueueWrite, 0);
    gm_set(a, kQueueRead, 0);
    gm_set(a, 0x00d4, 7);
    a.ldx(0x5555).jsl(0x83dee3);
    a.op(0x8a).jsl("log");  // TXA
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    EXPECT_EQ(r.log(), std::vector<uint16_t>{kW});
    EXPECT_EQ(m.word(0x7e0000 | kQueueWrite), 2);
    EXPECT_EQ(m.word(0x7e1640), (uint16_t)((kQueueVram >> 1) + kCharVramV + (kW >> 1)));
    EXPECT_EQ(m.word(0x7e0000 | kCountX), side ? kX1 : kX0);
    EXPECT_EQ(m.word(0x7f3b00 + kW + (side ? kOff1 : kOff0)), kFill);
  }
}
