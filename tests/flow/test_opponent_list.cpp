// The opponent list screen: its build (decompressions, the direct upload, the tile-number
// pass, the drawing), the side's tested word and mask, the timed wait, the scroll of the
// list column and the unlimited wait before the end; the drawing of frames, boxes and
// pictures; and the row high-byte fill. Translated against interpreted on the whole
// machine, checked against a model of the steps.
#include <gtest/gtest.h>

#include "setup_run.h"

using namespace flow;

namespace {

constexpr uint16_t kTileOffset = 0x2000, kCharVram = 0x4000, kMapVram = 0x5800;
constexpr uint16_t kList = 0x6000;  // the opponent list, in bank $7E
constexpr uint32_t kGfx = 0x869bc6, kVram = 0x869bfe;
constexpr uint16_t kRecord = 0x6f80;  // where a test's process records its registers

uint16_t gfxWord(uint16_t k) { return (uint16_t)(0x1000 + 0x40 * k); }
uint16_t vramWord(uint16_t k) { return (uint16_t)(0x0400 * k); }
bool neg(uint16_t v) { return (v & 0x8000) != 0; }

// The drawing's operands in the order of its immediates.
struct ListDraw {
  uint16_t f1 = 0x8000, f2 = 0x0000;                              // short-list flag values
  uint16_t frameX = 0x0000, words1 = 4, rows = 2, wordsN = 3, frameStride = 0x0040;
  uint16_t boxX = 0x0100, boxes = 2, boxRows = 1, boxStride = 0x0040, tileStep = 0x0010, boxStep = 0x0008;
  uint16_t extraX = 0x0200, extraXor = 0x0000;
  uint16_t uploads = 2, k1 = 0x0010, v1 = 0x000c, k2 = 0x000a, k3 = 0x0005, k4 = 0x0009;
  uint16_t gfxAdd = 0x0100, bank = 0x00c5, src = 0x8000, bytes = 0x0200;
  uint16_t ownXor = 0x0000, side = 0x0001, k5 = 0x0007, v5 = 0x000b;
  uint16_t mapBank = 0x007f, mapSrc = 0x2000, mapBytes = 0x0800;
  std::vector<uint16_t> imms() const {
    return {f1,     f2,     frameX, words1, rows,     wordsN,   frameStride, boxX,   boxes,  boxRows, boxStride,
            tileStep, boxStep, extraX, extraXor, uploads, k1,     v1,     k2,     k3,       k4,       gfxAdd,
            bank,   src,    bytes,  ownXor, side,     k5,       v5,          mapBank, mapSrc, mapBytes};
  }
};

// The player cells the drawing reads.
struct Players {
  uint16_t record1 = 0x0001, type1 = 0x0003, type2 = 0x0004;
};

// The drawing's direct-page words as it leaves them.
struct DrawDp {
  uint16_t d0a, d0c, d4a, d4c, d4e, d50, d52, d54;
};

// The drawing: changes the buffers of w; returns the log of its transfers.
std::vector<uint16_t> drawModel(SetupRam& w, const ListDraw& o, uint16_t pos, const Players& p,
                                DrawDp* dp = nullptr) {
  const uint32_t list = 0x7e0000 | kList;
  uint16_t n = (uint16_t)(pos >> 1);
  uint16_t start = (uint16_t)(2 * (n ? n - 1 : 0));
  uint16_t d4e = o.f2;
  for (uint16_t k = 0; k < 3; k++)
    if (neg(w.w(list + (uint16_t)(start + 2 * k)))) {
      d4e = o.f1;
      break;
    }
  bool isShort = neg(d4e);
  // Frames.
  uint16_t x = o.frameX, d0a = o.frameX, words = o.words1, rows = o.rows;
  do {
    do {
      uint16_t v = w.w(0x7f3300 + x);
      if (!isShort) w.set(0x7f2180 + x, v);
      w.set(0x7f23c0 + x, v), w.set(0x7f2600 + x, v);
      x += 2;
    } while (--words);
    words = o.wordsN, d0a += o.frameStride, x = d0a;
  } while (--rows);
  // Boxes.
  x = o.boxX, d0a = o.boxX;
  uint16_t d52 = 0, d50 = 0, d4a = (uint16_t)(o.boxes - isShort);
  for (;;) {
    do {
      uint16_t y = o.boxRows, a = (uint16_t)(d50 + kTileOffset + 1);
      do {
        for (uint16_t k = 0; k < 4; k++) w.set(0x7f2100 + x + 2 * k, (uint16_t)(a + k));
        a += 4, x += o.boxStride, y--;
      } while (!neg(y));
      d50 += o.tileStep, d0a -= o.boxStep, x = d0a, d4a--;
    } while (!neg(d4a));
    d52 ^= o.extraXor, x = o.extraX;
    if (!neg(d52)) break;
  }
  // Pictures.
  std::vector<uint16_t> log;
  uint16_t d0c = start, d54 = 0;
  d4a = (uint16_t)(o.uploads - isShort), d52 = 0;
  auto upload = [&](uint16_t pic) {
    d0a = (uint16_t)(gfxWord(pic) + o.gfxAdd);
    uint16_t src = (uint16_t)(d0a + o.src);
    log.insert(log.end(), {0xebab, src, (uint16_t)(vramWord(d54 / 2) + kCharVram), o.bytes, o.bank});
    d0c += 2, d54 += 2, d4a--;
  };
  bool ended = false;
  do {
    uint16_t a = w.w(list + d0c);
    if (neg(a)) {
      ended = true;
      break;
    }
    if (!neg((uint16_t)(a - o.k1))) a = o.v1;
    else if (!neg((uint16_t)(a - o.k2))) {
      upload((uint16_t)(a - 2));
      continue;
    }
    upload(a == o.k3 ? o.k4 : a);
  } while (!neg(d4a));
  for (; !ended;) {
    d52 ^= o.ownXor;
    uint16_t a = p.record1 == o.side ? p.type1 : p.type2;
    uint16_t pic = a == o.k5 ? (uint16_t)(o.v5 - 1) : neg((uint16_t)(a - o.k5)) ? a : (uint16_t)(a - 1);
    if (!neg(d52)) break;
    upload(pic);
  }
  log.insert(log.end(), {0xebab, o.mapSrc, kMapVram, o.mapBytes, o.mapBank});
  if (dp) *dp = {d0a, d0c, d4a, rows, d4e, d50, d52, d54};
  return log;
}

// The cells, tables and stand-ins of a drawing; the list's words go to the driver and the
// model.
void drawSetUp(FlowRun& r, SetupRam& w, const ListDraw& o, const std::vector<uint16_t>& list, uint16_t pos,
               const Players& p) {
  r.imms(0x869921, 0x869a90, o.imms());
  for (uint16_t k = 0; k < 16; k++) r.romWord(kGfx + 2 * k, gfxWord(k));
  for (uint16_t k = 0; k < 8; k++) r.romWord(kVram + 2 * k, vramWord(k));
  r.cell(0xeb1a, kTileOffset), r.cell(0xeb22, kCharVram), r.cell(0xec1a, kMapVram);
  r.cell(0x3a9a, kList), r.cell(0x3a9c, 0x007e), r.cell(0x3a9e, pos);
  r.cell(0x36c6, p.record1), r.cell(0x36d0, p.type1), r.cell(0x3894, p.type2);
  for (size_t k = 0; k < list.size(); k++) {
    r.cell((uint16_t)(kList + 2 * k), list[k]), w.set(0x7e0000 | (uint16_t)(kList + 2 * k), list[k]);
  }
  // The screen's tile map and its frames: the test fills them and reads back the words the
  // drawing leaves.
  r.claim(0x7f2000, 0x0800, "the list screen's tile map at $7F:2000 (vid_tile_buffers from $7F:2100)",
          gm::Use::kGame);
  r.claim(0x7f3300, 0x0100, "the list screen's frames at $7F:3300", gm::Use::kGame);
  setup_fillBoth(r.a, w, 0x7f2000, 0x0800, 0x9000);
  setup_fillBoth(r.a, w, 0x7f3300, 0x0100, 0x0300);
  setup_dmaLog(r);
}

}  // namespace

TEST(OpponentList, DrawingCopiesFramesWritesBoxesAndUploadsPictures) {
  struct Case {
    const char* what;
    std::vector<uint16_t> list;
    uint16_t pos;
    ListDraw o;
    Players p;
  } cases[] = {
      {"position 0: three entries, three frames, boxes and pictures", {1, 6, 12, 0x8000}, 0, {}, {}},
      {"position 2 starts at the first entry too; the types mapped, one box and the player's own more",
       {0x0020, 5, 0x000b, 3, 0x8000}, 2, [] { ListDraw o; o.extraXor = 0x8000, o.ownXor = 0x8000; return o; }(),
       {0x0001, 0x0007, 0x0004}},
      {"position 6 starts one entry back; a short list leaves a frame, a box and a picture out", {1, 2, 3, 4, 0x8000},
       6, [] { ListDraw o; o.ownXor = 0x8000; return o; }(), {0x0000, 0x0003, 0x0009}},
      {"the player's own type below K5; counts of 1 give one frame row of one word",
       {2, 2, 2, 2, 0x8000}, 0, [] { ListDraw o; o.words1 = 1, o.rows = 1, o.ownXor = 0xc000; return o; }(),
       {0x0001, 0x0003, 0x0009}},
      {"a negative word ends the uploads and the player's own; the tile map still goes", {1, 0x8000}, 0,
       [] { ListDraw o; o.ownXor = 0x8000, o.extraXor = 0x4000; return o; }(), {}},
      {"three frame rows, each a stride below the one before", {1, 6, 12, 0x8000}, 0,
       [] { ListDraw o; o.rows = 3; return o; }(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    SetupRam w;
    drawSetUp(r, w, c.o, c.list, c.pos, c.p);
    uint32_t body = r.s.pc;
    for (uint8_t d : {0x0a, 0x0c, 0x4a, 0x4c, 0x4e, 0x50, 0x52, 0x54, 0x72, 0x74})  // scratch left by others
      r.s.lda(0x8000 | d).staDp(d);
    setup_far(r, 0x869921);
    for (uint8_t d : {0x0a, 0x0c, 0x4a, 0x4c, 0x4e, 0x50, 0x52, 0x54, 0x72, 0x74}) gm_toLogDp(r.s, d, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    DrawDp dp;
    std::vector<uint16_t> want = drawModel(w, c.o, c.pos, c.p, &dp);
    want.insert(want.end(), {dp.d0a, dp.d0c, dp.d4a, dp.d4c, dp.d4e, dp.d50, dp.d52, dp.d54, kList, 0x007e});
    setup_expectRam(m, w, 0x7f2000, 0x7f2800);
    EXPECT_EQ(r.log(), want);
    setup_expectBalanced(m);
  }
}

namespace {

constexpr uint16_t kObj = 0x0004, kObjY = 0x0080;
constexpr uint16_t kSide1 = 0x3410, kSide2 = 0x3412;  // the tested words
constexpr uint16_t kMask1 = 0x0010, kMask2 = 0x0020, kMaskOr = 0x0100;
constexpr uint16_t kRowSrc = 0x6800;  // the scroll's row-source words, bank $7E

// The screen's own operands in the order of its immediates, and the scroll's.
struct Screen {
  uint16_t passes = 6, sleep = 2;
  uint16_t steps = 2, rows1 = 2, startX = 0x0080, startY = 0x0006, rowStep = 0x0040, inserts = 2,
           srcStep = 0x0004, srcReset = 0x000a, yStep = 0x0004, scrollSleep = 1, xStep = 0x0040, rowsN = 1,
           holdSleep = 1;
  std::vector<uint16_t> imms() const {
    return {0xdca7, 0x0008, 0x6300, 0x007f,  // first block
            0x0200, 0x00c6, 0x9000, 0x0400,  // direct upload: VRAM offset, bank, source, bytes
            0x5eba, 0x00fd, 0x3300, 0x007f,  // second block
            0x00fe, 0x0011,                  // tile-number pass: last offset, number
            0x7c1f,                          // the first colour
            kSide1, kSide2, kMaskOr,
            0x0123,  // $EB92
            passes, sleep};
  }
  std::vector<uint16_t> scrollImms() const {
    return {steps,   rows1, kRowSrc,  0x007e, startX, startY,      rowStep, inserts, srcStep,
            srcReset, yStep, 0x007f,  0x2000, 0x0400, scrollSleep, xStep,   rowsN,   holdSleep};
  }
};

// The scroll's direct-page words as it leaves them.
struct ScrollDp {
  uint16_t d4a, d4c, d4e, d50, d52;
};

// The scroll of the list column; returns the y of the object.
uint16_t scrollModel(SetupRam& w, const Screen& o, uint16_t y, ScrollDp& dp) {
  uint16_t d4a = o.steps, d4c = o.rows1, d4e = o.startX, d50 = o.startY, x = d4e;
  do {
    do {
      for (uint16_t k = 0; k < 8; k += 2) w.set(0x7f20c0 + x + k, w.w(0x7f2100 + x + k));
      x += o.rowStep;
    } while (!neg(--d4c));
    x = d4e;
    uint16_t yy = d50;
    dp.d52 = o.inserts;
    do {
      w.set(0x7f2280 + x, w.w(0x7e0000 | (uint16_t)(kRowSrc + yy)));
      yy += 2, x += 2;
    } while (!neg(--dp.d52));
    d50 -= o.srcStep;
    if (neg(d50)) d50 = o.srcReset;
    y -= o.yStep;
    d4e -= o.xStep, x = d4e, d4c = o.rowsN;
  } while (!neg(--d4a));
  dp.d4a = d4a, dp.d4c = d4c, dp.d4e = d4e, dp.d50 = d50;
  return y;
}

}  // namespace

TEST(OpponentList, ScreenWaitsByTheSidesMaskAndScrollsAfterTheTimeOut) {
  struct Case {
    const char* what;
    uint16_t record1, pos;
    Screen o;
    uint16_t early, late;  // ticks at which the tested word gets the other bits, then a masked one
    uint16_t otherBits, seenBit;
    bool scroll;
    // The pass in which the screen sees the bit: its first test after the helper's pass
    // (a process spawned later runs later in a pass), and the passes left in dp $36.
    uint16_t end, passesLeft;
  } cases[] = {
      {"side 1: a masked bit during the timed wait ends the screen", 0x0001, 0x0004, {}, 0x0103, 0x0107,
       kMask2, kMaskOr, false, 0x0109, 3},  // tests at $0103, $0105, $0107, $0109
      {"side 2: the time-out at the first entry waits without a scroll", 0x0000, 0x0000,
       [] { Screen o; o.passes = 2, o.sleep = 1; return o; }(), 0x0105, 0x0110, kMask1, kMask2, false, 0x0111, 0},
      {"the wait after the time-out tests every other pass with sleeps of 2", 0x0000, 0x0000,
       [] { Screen o; o.passes = 2, o.sleep = 1, o.holdSleep = 2; return o; }(), 0x0105, 0x0111, kMask1, kMask2, false,
       0x0113, 0},  // tests at $0111 (before the helper's pass), $0113
      {"one pass, then three scroll steps and the wait", 0x0001, 0x0002,
       [] { Screen o; o.passes = 1, o.sleep = 1; return o; }(), 0x0102, 0x0106, kMask2, kMask1, true, 0x0107, 0},
      {"the first scroll step copies its own count of rows", 0x0001, 0x0002,
       [] { Screen o; o.passes = 1, o.sleep = 1, o.rows1 = 3; return o; }(), 0x0102, 0x0106, kMask2, kMask1, true,
       0x0107, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    SetupRam w;
    ListDraw d;
    Players p;
    p.record1 = c.record1;
    drawSetUp(r, w, d, {0x8000}, c.pos, p);
    r.imms(0x869853, 0x869921, c.o.imms());
    r.imms(0x869a93, 0x869b61, c.o.scrollImms());
    r.cell(0x3876, kMask1), r.cell(0x3a3c, kMask2);
    r.cell(kSide1, 0), r.cell(kSide2, 0);
    r.cell(0x1ae2, 0x0005);
    r.cell(0x3f18 + kObj, kObjY);
    r.cell(0x1a2c, 0x0000), r.cell(0x1a2e, 0x0020);  // the request queue: empty
    for (uint16_t k = 0; k < 16; k += 2) {
      uint16_t at = (uint16_t)(kRowSrc + k), v = (uint16_t)(0x0e00 + k);
      r.cell(at, v), w.set(0x7e0000 | at, v);
    }
    setup_unpackLog(r);
    // A process that sets bits of the tested word by the tick counter: others first, then
    // a masked one.
    uint16_t tested = c.record1 ? kSide1 : kSide2;
    uint32_t helper = r.s.pc;
    r.s.label("hlpLoop").lda(1).jsl(kSleep);
    r.s.op24(0xaf, 0x7e0000 | kTick).op16(0xc9, c.late).branch(0xb0, "hlpLate");  // CMP, BCS
    r.s.op16(0xc9, c.early).branch(0x90, "hlpLoop");                               // CMP, BCC
    r.s.lda(c.otherBits).staLong(0x7e0000 | tested).branch(0x80, "hlpLoop");
    r.s.label("hlpLate").lda(c.otherBits | c.seenBit).staLong(0x7e0000 | tested).jml(kExit);
    uint32_t body = r.s.pc;
    r.s.ldy(0x0031).lda((uint16_t)helper).ldx(0x0088).jsl(kSpawn);
    r.s.lda(kObj).staDp(0x2a);
    for (uint8_t d : {0x36, 0x46, 0x48, 0x4a, 0x4c, 0x4e, 0x50, 0x52, 0x54, 0x62, 0x64, 0x82})  // scratch
      r.s.lda(0x8000 | d).staDp(d);
    setup_far(r, 0x869853);
    for (uint8_t d : {0x36, 0x4a, 0x4c, 0x4e, 0x50, 0x52, 0x54}) gm_toLogDp(r.s, d, gm::Keep::kA);
    gm_toLogLong(r.s, kTick, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);

    // The tile-number pass, the drawing, the scroll.
    uint16_t number = (uint16_t)(0x0011 + kTileOffset);
    for (int x = 0x00fe; x >= 0; x -= 2) {
      w.set(0x7f3300 + (uint32_t)x, (uint16_t)(w.w(0x7f3300 + (uint32_t)x) + number));
      w.set(0x7f2100 + (uint32_t)x, number);
    }
    DrawDp dd;
    std::vector<uint16_t> draw = drawModel(w, d, c.pos, p, &dd);
    ScrollDp sd = {dd.d4a, dd.d4c, dd.d4e, dd.d50, dd.d52};
    uint16_t y = c.scroll ? scrollModel(w, c.o, kObjY, sd) : kObjY;
    setup_expectRam(m, w, 0x7f2000, 0x7f2800);
    setup_expectRam(m, w, 0x7f3300, 0x7f3400);
    EXPECT_EQ(m.word(0x7e3f18 + kObj), y);
    std::vector<uint16_t> want = {0xad30, 0xdca7, 0x0008, 0x6300, 0x007f, 0x0000,
                                  0xebab, 0x9000, kCharVram + 0x0200, 0x0400, 0x00c6,
                                  0xad30, 0x5eba, 0x00fd, 0x3300, 0x007f, 0x0000, 0xdd69, 0xdd47};
    want.insert(want.end(), draw.begin(), draw.end());
    want.insert(want.end(), {0xc0e5, 0xfdf5, 0xfeab, 0xca81, 0xca8f, 0xca68, 0xc11d});
    want.insert(want.end(), {c.passesLeft, sd.d4a, sd.d4c, sd.d4e, sd.d50, sd.d52, dd.d54, c.end});
    EXPECT_EQ(r.log(), want);
    setup_expectBalanced(m);
    // The side's word and mask, the colour, its change word and $EB92.
    EXPECT_EQ(m.word(0x7e0146), tested);
    EXPECT_EQ(m.word(0x7e0148), (uint16_t)((c.record1 ? kMask1 : kMask2) | kMaskOr));
    EXPECT_EQ(m.word(0x7ec0a8), 0x7c1f);
    EXPECT_EQ(m.word(0x7e1ae2), 0x0006);
    EXPECT_EQ(m.word(0x7eeb92), 0x0123);
    // One queued tile-map upload per scroll step.
    uint16_t queued = c.scroll ? (uint16_t)(c.o.steps + 1) : 0;
    EXPECT_EQ(m.word(0x7e1a2c), 2 * queued);
    for (uint16_t k = 0; k < queued; k++) {
      EXPECT_EQ(m.word(0x7e1600 + 2 * k), 0x2000);
      EXPECT_EQ(m.word(0x7e1640 + 2 * k), kMapVram);
      EXPECT_EQ(m.word(0x7e1680 + 2 * k), 0x0400);
      EXPECT_EQ(m.word(0x7e16c0 + 2 * k), 0x007f);
    }
  }
}

TEST(OpponentList, RowFillSetsTheHighBytesOfEightWordsPerRow) {
  struct Case {
    const char* what;
    uint16_t rows, first, stride;
    uint8_t value, db;
  } cases[] = {
      {"one row", 1, 0x0000, 0x0010, 0xa5, 0x7e},
      {"three rows a stride apart, called with data bank $80", 3, 0x0020, 0x0040, 0x3c, 0x80},
      {"a stride that carries out: X wraps to 0, carry set", 1, 0x0100, 0xff00, 0x5a, 0x7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    SetupRam w;
    r.imms(0x869823, 0x869853, {c.first, c.value, c.stride});
    r.claim(0x7f6300, 0x0200, "vid_buffers_6300", gm::Use::kGame);  // the rows the fill leaves are read back
    setup_fillBoth(r.a, w, 0x7f6300, 0x0200, 0x1100);
    uint32_t body = r.s.pc;
    r.s.op16(0xf4, (uint16_t)(c.db * 0x101)).op(0xab).op(0xab);  // PEA, PLB, PLB
    r.s.ldy(c.rows).jsl(0x869823);
    r.s.record(kRecord);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    uint16_t x = c.first;
    bool carry = false;
    for (uint16_t row = 0; row < c.rows; row++) {
      for (uint32_t k = 1; k < 16; k += 2) w.b[SetupRam::at(0x7f6300 + x + k)] = c.value;
      carry = x + c.stride > 0xffff, x = (uint16_t)(x + c.stride);
    }
    setup_expectRam(m, w, 0x7f6300, 0x7f6500);
    Record rec = m.record(kRecord);
    EXPECT_EQ(rec.a, x);
    EXPECT_EQ(rec.x, x);
    EXPECT_EQ(rec.y, 0);
    EXPECT_EQ(rec.db, 0x7e);
    EXPECT_EQ(rec.p & 0xb3, carry ? 0x01 : 0x00);  // N, Z clear from the data bank; M, X clear; C
  }
}
