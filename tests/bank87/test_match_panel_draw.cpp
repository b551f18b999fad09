// The match panel's drawing routines that the flow and the layer manager call on their
// own, on the whole machine against a model of their steps: the player words' clearing,
// the timer digits, the player marks, the blinking row, the side counters and the fighter
// tile slices, translated against interpreted.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/bank87/bank87_machine.h"
#include "tests/bank87/match_panel.h"

namespace {

using namespace b87;

constexpr uint16_t kBankWord = 0x337f;  // the bank word of the drawers' context (a ROM immediate)
// The blank tile word as the model expects it; the same sum is rebuilt by hand in the marks test,
// where the base varies from case to case.
constexpr uint16_t kBlank = kTileBase + kBlankWord - 1;

using Map = std::map<uint16_t, uint16_t>;

// Fills count entries of the copy from off with marker + k; the model does the same.
void fill(Asm& a, Map& map, uint16_t off, int count, uint16_t marker) {
  for (int k = 0; k < count; k++) {
    uint16_t o = (uint16_t)(off + 2 * k);
    setMap(a, o, (uint16_t)(marker + k));
    map[o] = (uint16_t)(marker + k);
  }
}
// Logs count entries of the copy from off (A and X changed).
void logMap(Asm& a, uint16_t off, int count) {
  for (int k = 0; k < count; k++) {
    // The sum is cut to 16 bits before the bank is added, so the read stays in bank $7F.
    a.op24(0xaf, 0x7f0000 | (uint16_t)(kMapAdr + off + 2 * k));  // LDA long
    gm_logAUsingScratch(a);
  }
}
void expectMap(Log& want, Map& map, uint16_t off, int count) {
  // Indexing creates a zero entry for an offset the model never set, so a range should be filled
  // before it is compared.
  for (int k = 0; k < count; k++) want.push_back(map[(uint16_t)(off + 2 * k)]);
}

TEST(PanelWords, ClearingZeroesTheEightShownWordsAndNothingElse) {
  // The test drives real bank code, so without a built bank it is skipped rather than failed.
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  Machine r;
  Asm& a = r.a;
  // Each word is seeded with its own address plus $1100, for example $47C6 at $36C6, so a stray
  // clear or a misplaced copy shows up and names the word it hit. The sixteen words reach past the
  // cleared ones on both ends.
  for (uint16_t side : {0x36c6, 0x388a})
    for (uint16_t k = 0; k < 0x20; k += 2) a.lda((uint16_t)(0x1100 + side + k)).staAbs((uint16_t)(side + k));
  a.jsl(0x87e776);
  r.done();
  MachinePair& m = r.go(0x87e776, 0x87e78e);
  for (uint16_t side : {0x36c6, 0x388a})
    for (uint16_t k = 0; k < 0x20; k += 2) {
      // rel maps either side onto the first side's addresses so that one condition serves both.
      // Offsets $0E to $14 are expected to be zero: $36D4 to $36DA on the first side, $3898 to
      // $389E on the second.
      uint16_t adr = (uint16_t)(side + k), rel = (uint16_t)(0x36c6 + k);
      bool cleared = rel == 0x36d4 || rel == 0x36d6 || rel == 0x36d8 || rel == 0x36da;
      EXPECT_EQ(m.word(0x7e0000 | adr), cleared ? 0 : 0x1100 + adr) << std::hex << adr;
    }
}

TEST(PanelWords, TimerDigitsDrawTwoTilesEachAndQueueTwoUploads) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t y1 = 0x0010, y2 = 0x0050;
  const uint16_t attr[4] = {0x4000, 0x8000, 0xc000, 0x1000};  // tens first, ones first, tens second, ones second
  struct Case {
    uint16_t tens, ones;
  } cases[] = {{3, 7}, {0, 9}, {9, 0x8003}};  // a digit of $8003 reads digit 3's tiles
  Machine r;
  // The constants given here are the ones the model computes with, in the order of the address
  // range. Distinct values make a swapped operand visible; a change to one has to keep its
  // position in the list.
  r.imms(0x87e7da, 0x87e886,
         {kBankWord, 0x00ff, 0x00ff, 0x00ff, 0x00ff, y1, attr[0], attr[1], y2, attr[2], attr[3],
          0x0008, 0x0010, 0x0004, 0x0028, 0x0050, 0x0006});
  std::vector<uint8_t> tiles;
  // Ten digits with two bytes each. Digit d uses bytes 2d and 2d + 1, so digit 3 gives $72 for the
  // first row and $75 for the second.
  for (int k = 0; k < 20; k++) tiles.push_back((uint8_t)(0x60 + 3 * k));
  r.rom(0x87e886, tiles);
  Asm& a = r.a;
  panelSlot(r, a);
  for (const Case& c : cases) {
    // Emptying both entries before the call keeps the previous case's uploads out of this case's
    // log.
    clearQueue(a, 2);
    a.lda(c.tens).staAbs(0x36b0).lda(c.ones).staAbs(0x36b2);
    a.jsl(0x87e7da);
    for (uint16_t y : {y1, y2}) logMap(a, y, 2);
    logQueue(a, 2);
    gm_logDp(a, 0x24);
  }
  r.done();
  MachinePair& m = r.go(0x87e7da, 0x87e885);
  Log want;
  for (const Case& c : cases) {
    // Doubling is cut to 16 bits as in a 16-bit register: 2 * $8003 is $10006, which leaves 6, the
    // index of digit 3. Without the mask the model would index far outside the table.
    int t = 2 * c.tens & 0xffff, o = 2 * c.ones & 0xffff;
    // The order follows the logging: tens and ones of the first row, then tens and ones of the
    // second, each with its own attribute bits.
    for (uint16_t v : {(uint16_t)((kTileBase + tiles[t]) | attr[0]), (uint16_t)((kTileBase + tiles[o]) | attr[1]),
                       (uint16_t)((kTileBase + tiles[t + 1]) | attr[2]), (uint16_t)((kTileBase + tiles[o + 1]) | attr[3])})
      want.push_back(v);
    expectQueue(want, {{kBankWord, kMapAdr + 0x0010, kMapVram + 0x0008, 0x0004},
                       {kBankWord, kMapAdr + 0x0050, kMapVram + 0x0028, 0x0006}}, 2);
    want.push_back(kBankWord);
  }
  expectLog(m.log(), want);
}

TEST(PanelMarks, EachPlayerShowsNoneOneOrTwoMarksByItsMarkWord) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  // k is the threshold the mark words are compared with, and mark is the tile offset added to the
  // base.
  const uint16_t y1 = 0x0102, y2 = 0x0112, k = 0x0001, mark = 0x0033;
  struct Case {
    uint16_t marks1, marks2, listMode, attr;  // attr: the slot's $EB2A
  } cases[] = {
      {0x0000, 0x0001, 0, 0x2000},
      {0x0002, 0xffff, 0, 0x2000},
      {0x0001, 0x0002, 1, 0x2000},  // fighter-list mode: nothing drawn or queued
      {0x0001, 0x0000, 0, 0xff80},  // the base wraps: its carry goes into the blank tile
  };
  Machine r;
  r.imms(0x87eafe, 0x87eb7c, {kBankWord, y1, y2, 0x0081, 0x0100, 0x0016, k, mark});
  Asm& a = r.a;
  panelSlot(r, a);
  Map map;
  // The logging is assembled once as a subroutine that ends in RTL, and each case calls it after
  // the drawer.
  uint32_t after = r.code([&](Asm& s) {
    for (uint8_t d : {0x16, 0x1a, 0x1e, 0x22, 0x24}) gm_logDp(s, d);
    logMap(s, y1 - 2, 2), logMap(s, y2 - 2, 2);
    logQueue(s, 1);
    s.op(gm::RTL);
  });
  for (const Case& c : cases) {
    clearQueue(a, 1);
    a.lda(c.attr).staAbs(0xeb2a + kPanelSlot);
    // The five direct page words are preset to $DDDD so that values left over from the previous
    // case cannot pass for freshly written ones.
    for (uint8_t d : {0x16, 0x1a, 0x1e, 0x22, 0x24}) a.lda(0xdddd).staDp(d);
    fill(a, map, y1 - 2, 2, 0xe000), fill(a, map, y2 - 2, 2, 0xe100);
    a.lda(c.marks1).staAbs(0x36e0).lda(c.marks2).staAbs(0x38a4).lda(c.listMode).staAbs(0xec9a);
    a.jsl(0x87eafe);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87eafe, 0x87eb7b);
  Log want;
  for (const Case& c : cases) {
    // The sum is kept in 32 bits to preserve the carry. For $FF80 it is $10080: the base becomes
    // $0080, and the carry cancels the - 1, so the blank is $0080 + kBlankWord.
    uint32_t sum = 0x0100u + c.attr;
    uint16_t base = (uint16_t)sum, blank = (uint16_t)(base + kBlankWord + (sum >> 16) - 1);
    // The fills ran for the whole case list during assembly, so the model is put back to this
    // case's starting entries here, without emitting more code.
    map.clear();
    map[y1 - 2] = 0xe000, map[y1] = 0xe001, map[y2 - 2] = 0xe100, map[y2] = 0xe101;
    std::vector<Request> q;
    if (!c.listMode) {
      for (auto [y, w] : {std::pair{y1, c.marks1}, std::pair{y2, c.marks2}}) {
        // The comparisons are unsigned. A word of 0 blanks both entries, 1 puts a mark at y and a
        // blank at y - 2, and 2 or more marks both, so $FFFF counts as two marks and not as a
        // negative number.
        map[y] = w >= k ? (uint16_t)(base + mark) : blank;
        map[(uint16_t)(y - 2)] = w > k ? (uint16_t)(base + mark) : blank;
      }
      q.push_back({kBankWord, kMapAdr + 0x0100, kMapVram + 0x0081, 0x0016});
    }
    // These context words are expected in list mode too; the mode suppresses only the drawing and
    // the upload.
    want.insert(want.end(), {blank, base, kMapVram, kMapAdr, kBankWord});
    expectMap(want, map, y1 - 2, 2), expectMap(want, map, y2 - 2, 2);
    expectQueue(want, q, 1);
  }
  expectLog(m.log(), want);
}

TEST(PanelRow, TheRowIsSteadyFromItsThresholdOnAndBlinksWithBitZeroBelowIt) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  // start, skip and src are byte offsets into the map copy, while the counts are in two-byte
  // entries. B's skip of 8 thus moves its blinking tiles four entries to the right.
  struct Layout {
    uint16_t start, threshold, skip, showTile, showCount, steadyTile, steadyCount, vram, src, bytes;
  };
  const Layout la{0x0040, 0x0105, 0, 0x002a, 6, 0x004d, 4, 0x00c2, 0x0040, 0x0014};
  const Layout lb{0x0080, 0x0202, 0x0008, 0x0030, 5, 0x0057, 9, 0x00d4, 0x0080, 0x0018};
  const uint16_t blankCount = 7;
  Machine r;
  r.imms(0x87e98d, 0x87ea75,
         {kBankWord, 0x0003, 0x0001, la.start, la.threshold, la.showTile, la.showCount, la.steadyTile,
          la.steadyCount, la.vram, la.src, la.bytes, lb.start, lb.threshold, lb.skip, lb.showTile, lb.showCount,
          lb.steadyTile, lb.steadyCount, lb.vram, lb.src, lb.bytes, blankCount});
  struct Case {
    uint16_t code, phase;  // row code (A) and the caller's dp $80
  } cases[] = {
      {0x0101, 2}, {0x0105, 1}, {0x0101, 1}, {0x8001, 3},  // layout A: shown, steady, hidden, steady
      {0x0002, 0}, {0x0202, 1}, {0x0002, 3}, {0x0106, 0},  // layout B: shown, steady, hidden, shown
  };
  Asm& a = r.a;
  panelSlot(r, a);
  Map map;
  // The rows are filled once, before the cases, and never reset. What one case leaves behind is
  // the next one's starting state, in the machine and in the model alike, so reordering the cases
  // changes the expected entries.
  fill(a, map, la.start, 12, 0xe000), fill(a, map, lb.start, 12, 0xe100);
  uint32_t after = r.code([&](Asm& s) {
    gm_logDp(s, 0x16);
    logQueue(s, 1);
    logMap(s, la.start, 12), logMap(s, lb.start, 12);
    // Clearing comes after logging, so the following case starts with an empty queue entry.
    clearQueue(s, 1);
    s.op(gm::RTL);
  });
  for (const Case& c : cases) {
    a.lda(c.phase).staDp(0x80);
    // The row code is passed in A, so this load has to be the last one before the call.
    a.lda(c.code);
    a.jsl(0x87e98d);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87e98d, 0x87ea74);
  Log want;
  for (const Case& c : cases) {
    // The low two bits choose the layout, and the threshold is then that layout's own. $0106 has
    // low bits 2 and belongs to B, so it still blinks below $0202 although it is past A's $0105.
    const Layout& l = (c.code & 0x0003) == 0x0001 ? la : lb;
    auto run = [&](uint16_t y, uint16_t tile, uint16_t count) {
      for (uint16_t k = 0; k < count; k++) map[(uint16_t)(y + 2 * k)] = (uint16_t)(kTileBase + tile + k);
    };
    // The comparison is unsigned and includes the threshold itself, so $0105 and $8001 are both
    // steady in A whatever the phase. The steady run does not blank first: A writes four entries
    // and leaves the rest of the row as it was.
    if (c.code >= l.threshold) {
      run(l.start, l.steadyTile, l.steadyCount);
    } else {
      // Blanking covers seven entries from the start, whatever the layout. After B's steady run of
      // nine, the hidden case therefore keeps the last two steady tiles, entries 7 and 8.
      for (uint16_t k = 0; k < blankCount; k++) map[(uint16_t)(l.start + 2 * k)] = kBlank;
      // An even phase draws over the blanks. In B the five tiles land in entries 4 to 8, two of
      // them beyond the blanked part.
      if (!(c.phase & 1)) run((uint16_t)(l.start + l.skip), l.showTile, l.showCount);
    }
    want.push_back(kBlank);
    expectQueue(want, {{kBankWord, (uint16_t)(kMapAdr + l.src), (uint16_t)(kMapVram + l.vram), l.bytes}}, 1);
    expectMap(want, map, la.start, 12), expectMap(want, map, lb.start, 12);
  }
  expectLog(m.log(), want);
}

// ---------------------------------------------------------------------------------------
// Side counters

constexpr uint16_t kCountA = 0x3aa2, kCountB = 0x3aa4, kMarker = 0x3a92, kListMode = 0xec9a;

// The cases cross the marked side with a matching or differing record and with list mode. A match
// adds one, a mismatch loads that side's fixed value: 4 becomes 5 with $0005 in $36C6, but 9 with
// $0006.
TEST(SideCounters, CountingRaisesOrResetsTheMarkedSideAndClearsTheOtherOutsideListMode) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t side2 = 0x0002, recA = 0x0005, valA = 0x0009, recB = 0x0006, valB = 0x000a;
  struct Case {
    uint16_t marker, recordA, recordB, listMode, a, b;
  } cases[] = {
      {0x0000, recA, recB, 0, 4, 7},       {0x0000, recA + 1, recB, 1, 4, 7},
      {side2, recA, recB, 0, 4, 0xffff},   {side2, recA, recB + 1, 1, 4, 7},
      {0x0102, recA, recB, 0, 0xffff, 3},
  };
  Machine r;
  r.imms(0x87ec2b, 0x87ec69, {side2, recA, valA, recB, valB});
  Asm& a = r.a;
  for (const Case& c : cases) {
    a.lda(c.marker).staAbs(kMarker).lda(c.recordA).staAbs(0x36c6).lda(c.recordB).staAbs(0x388a);
    a.lda(c.listMode).staAbs(kListMode).lda(c.a).staAbs(kCountA).lda(c.b).staAbs(kCountB);
    a.jsl(0x87ec2b);
    gm_logWord(a, kCountA), gm_logWord(a, kCountB);
  }
  r.done();
  MachinePair& m = r.go(0x87ec2b, 0x87ec68);
  Log want;
  for (const Case& c : cases) {
    uint16_t ca = c.a, cb = c.b;
    // The whole word is compared, so a marker of $0102 counts for the first side even though its
    // low byte is 2.
    bool b = c.marker == side2;
    // References let one rule serve both sides, while the results are still pushed in the fixed
    // order A, B in which the machine logs them.
    uint16_t& own = b ? cb : ca;
    uint16_t& other = b ? ca : cb;
    // The cast gives the 16-bit wrap: a count of $FFFF goes to 0 instead of stopping at the top.
    own = (b ? c.recordB == recB : c.recordA == recA) ? (uint16_t)(own + 1) : (b ? valB : valA);
    if (!c.listMode) other = 0;
    want.push_back(ca), want.push_back(cb);
  }
  expectLog(m.log(), want);
}

TEST(SideCounters, DrawingShowsTheLastTwoDigitsOfEachCountedSideAndQueuesTheRowAlways) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  const uint16_t rec1 = 0x0005, y1 = 0x0200, tens1 = 0x0010, ones1 = 0x0020;
  const uint16_t rec2 = 0x0006, y2 = 0x0220, tens2 = 0x0030, ones2 = 0x0040;
  const uint16_t label[4] = {0x0060, 0xf000, 0x0061, 0x0062};  // the second wraps: its carry goes on
  struct Case {
    // Only the final two decimal digits appear: 123 shows 23, 10099 shows 99 and 65535 shows 35. A
    // count of 0 is drawn as 00, with no blanking of a leading zero.
    bool drawn1, drawn2;
    uint16_t a, b;
  } cases[] = {{true, true, 123, 0}, {false, true, 5, 10099}, {false, false, 7, 7}, {true, false, 65535, 1}};
  Machine r;
  r.imms(0x87ec69, 0x87ed1d,
         {kBankWord, rec1, y1, tens1, ones1, rec2, y2, tens2, ones2, 0x0100, 0x0200, 0x0040, label[0], label[1],
          label[2], label[3]});
  r.imms(0x87ea75, 0x87eab2, {10000, 10000, 1000, 1000, 100, 100, 10, 10});
  Asm& a = r.a;
  panelSlot(r, a);
  Map map;
  uint32_t after = r.code([&](Asm& s) {
    logMap(s, y1, 7), logMap(s, y2, 7);
    logQueue(s, 1);
    clearQueue(s, 1);
    s.op(gm::RTL);
  });
  for (const Case& c : cases) {
    fill(a, map, y1, 7, 0xe000), fill(a, map, y2, 7, 0xe100);
    // A side is drawn when its record word equals its own constant, so an undrawn side gets a
    // different value: one more for the first side, zero for the second.
    a.lda(c.drawn1 ? rec1 : rec1 + 1).staAbs(0x36c6).lda(c.drawn2 ? rec2 : 0x0000).staAbs(0x388a);
    a.lda(c.a).staAbs(kCountA).lda(c.b).staAbs(kCountB);
    a.jsl(0x87ec69);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87ec69, 0x87ed1c);
  Log want;
  for (const Case& c : cases) {
    for (int k = 0; k < 7; k++) map[(uint16_t)(y1 + 2 * k)] = (uint16_t)(0xe000 + k), map[(uint16_t)(y2 + 2 * k)] = (uint16_t)(0xe100 + k);
    auto draw = [&](uint16_t y, uint16_t count, uint16_t tens, uint16_t ones) {
      uint32_t carry = 0;
      for (int k = 0; k < 4; k++) {
        // The four label words form one chain of additions in which each carry enters the next
        // sum. The third label therefore comes out one higher after the second one wraps.
        uint32_t sum = label[k] + kTileBase + carry;
        map[(uint16_t)(y + 2 * k)] = (uint16_t)sum;
        carry = sum >> 16;
      }
      // The digits go to entries 5 and 6 and take no carry from the labels. Entry 4 is not written
      // and must keep its fill value, which is why seven entries are logged.
      map[(uint16_t)(y + 10)] = (uint16_t)(count % 100 / 10 + kTileBase + tens);
      map[(uint16_t)(y + 12)] = (uint16_t)(count % 10 + kTileBase + ones);
    };
    if (c.drawn1) draw(y1, c.a, tens1, ones1);
    if (c.drawn2) draw(y2, c.b, tens2, ones2);
    expectMap(want, map, y1, 7), expectMap(want, map, y2, 7);
    // One upload of $40 bytes from $0200 spans both sides, since the second starts at $0220. It is
    // expected even when neither side was drawn.
    expectQueue(want, {{kBankWord, kMapAdr + 0x0200, kMapVram + 0x0100, 0x0040}}, 1);
  }
  expectLog(m.log(), want);
}

// ---------------------------------------------------------------------------------------
// Fighter tile slices

TEST(FighterTiles, EachHalfUnpacksTheBlockAndQueuesTheFixedUploadAndTheTypesSlice) {
  if (!gm_bankBuilt(0x87)) GTEST_SKIP() << "game banks not built";
  struct Half {
    uint16_t bank, vram, bytes, src, sliceBank, offMask, lenMask, startMask, srcBase, sliceVram;
  };
  // offMask is 0 here because the first half has no offset step; it is left out of that half's
  // immediates. startMask $10FF keeps bit 12, which the second half's $00FF drops.
  const Half h1{0x00c5, 0x0300, 0x0200, 0x8000, 0x00c6, 0, 0x00ff, 0x10ff, 0x4000, 0x0400};
  const Half h2{0x00c5, 0x0310, 0x0210, 0x8010, 0x00c7, 0x00ff, 0x00ff, 0x00ff, 0x5000, 0x0500};
  Machine r;
  r.imms(0x87ee1a, 0x87ee6e,
         {h1.bank, h1.vram, h1.bytes, h1.src, h1.sliceBank, h1.lenMask, h1.startMask, h1.srcBase, h1.sliceVram});
  r.imms(0x87ee6e, 0x87eed0,
         {h2.bank, h2.vram, h2.bytes, h2.src, h2.sliceBank, h2.offMask, h2.lenMask, h2.startMask, h2.srcBase,
          h2.sliceVram});
  r.imms(0x87eed0, 0x87eee9, {0x1234, 0x00c8, 0x2000, 0x007f});
  std::vector<uint8_t> table;  // three bytes per type: start, length, offset
  for (int k = 0; k < 24; k++) table.push_back((uint8_t)(0x40 + k));
  r.rom(0x87eee9, table);
  r.standIn(0x88ad30, [](Asm& s) {  // unpack_lz: the source and destination it is given
    s.log('u');
    for (uint8_t d : {0x7a, 0x7c, 0x76, 0x78}) gm_logDp(s, d);
    s.op(gm::RTL);
  });
  enum Call { kPair, kP1, kP2 };
  struct Case {
    Call call;
    uint16_t type1, type2;
  } cases[] = {
      {kPair, 2, 5},       // the length of type 5 has bit 4 set: player 1's start carries it
      {kP1, 5, 0},
      {kP1, 0xaaab, 0},    // 3t wraps: the shift's carry makes it 2, not 1
      {kP2, 0, 0xaaab},
  };
  Asm& a = r.a;
  panelSlot(r, a);
  uint32_t after = r.code([](Asm& s) {
    // The pair entry queues two requests for each half, so four entries are logged and cleared
    // even after a single half, which fills two.
    logQueue(s, 4);
    clearQueue(s, 4);
    s.op(gm::RTL);
  });
  for (const Case& c : cases) {
    a.lda(c.type1).staAbs(0x36d0).lda(c.type2).staAbs(0x3894);
    a.jsl(c.call == kPair ? 0x87ee11 : c.call == kP1 ? 0x87ee1a : 0x87ee6e);
    a.jsl(after);
  }
  r.done();
  MachinePair& m = r.go(0x87ee11, 0x87eee8);

  // Reads are 16 bits wide over a byte table, so each field arrives with its neighbour in the high
  // byte, and the masks decide what survives. at() makes an index outside the table throw.
  auto word = [&](uint32_t x) { return (uint16_t)(table.at(x) | table.at(x + 1) << 8); };
  auto half = [&](Log& want, std::vector<Request>& q, const Half& h, uint16_t t, bool p2) {
    want.insert(want.end(), {'u', 0x1234, 0x00c8, 0x2000, 0x007f});
    q.push_back({h.bank, h.src, (uint16_t)(kCharVram + h.vram), h.bytes});
    // Adds the carry of the doubling to the threefold type. For $AAAB, doubling leaves $5556 with
    // a carry, and $5556 + $AAAB + 1 leaves 2; an ordinary type such as 5 gives 15.
    uint32_t x = (uint16_t)(2 * t + t + (t >> 15));
    uint16_t off = p2 ? (uint16_t)((word(x + 2) & h.offMask) << 3) : 0;
    uint16_t bytes = (uint16_t)((word(x + 1) & h.lenMask) << 4);
    uint16_t start = word(x) & h.startMask;
    // Bit 12 of the masked start is shifted out at the top and comes back as + 1. Type 5 reads
    // $504F: the first half keeps $104F and gets $44F1, the second keeps $4F and gets $54F0.
    uint16_t src = (uint16_t)((start << 4) + h.srcBase + (start >> 12 & 1));
    q.push_back({h.sliceBank, src, (uint16_t)(kCharVram + h.sliceVram + off), bytes});
  };
  Log want;
  for (const Case& c : cases) {
    std::vector<Request> q;
    if (c.call != kP2) half(want, q, h1, c.type1, false);
    // For the pair, both unpack records enter the log before the queue is logged, so the requests
    // are gathered in q and appended only after both halves.
    if (c.call != kP1) half(want, q, h2, c.type2, true);
    expectQueue(want, q, 4);
  }
  expectLog(m.log(), want);
}

}  // namespace
