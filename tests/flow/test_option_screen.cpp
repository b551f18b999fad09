// The option screen: the panel built from a randomly picked list set (blank fill, the two
// direct transfers, four lists drawn as blocks, the final copy), the list drawer's value
// mapping and blocks, the tile-offset adder, the fixed objects, the cursor pair tail and
// the marker process. Translated against interpreted on the whole machine, checked against
// a model of the steps.
#include <gtest/gtest.h>

#include <algorithm>

#include "setup_run.h"

using namespace flow;

namespace {

constexpr uint16_t kTileOffset = 0x2000, kMapVram = 0x5800;
constexpr uint32_t kSrc = 0x7f2b00;  // the blocks' upper source row; the lower one is 64 bytes on

// The list drawer's operands in the order of its immediates.
struct DrawOps {
  uint16_t first, limit, repl, l1, l2, sub2, add2, l3, sub3, add3, sub4, add4, width, rows, step;
  std::vector<uint16_t> imms() const {
    return {first, limit, repl, l1, l2, sub2, add2, l3, sub3, add3, sub4, add4, width, rows, step};
  }
};
constexpr DrawOps kDraw = {0x0000, 0x0010, 0x000f, 0x0004, 0x0008, 0x0004, 0x0040, 0x000c,
                           0x0008, 0x0080, 0x000c, 0x00c0, 0x0001, 0x0040, 0xfff8};

bool below(uint16_t v, uint16_t limit) { return ((uint16_t)(v - limit) & 0x8000) != 0; }

// One list drawn: blocks into the map at dst from offset y on. Returns A = Y and X.
std::pair<uint16_t, uint16_t> drawList(SetupRam& w, const DrawOps& o, uint32_t list, uint32_t dst, uint16_t y) {
  uint16_t x = o.first;
  for (;; x += 2) {
    uint16_t v = w.w(list + x);
    if (v & 0x8000) return {y, x};
    if (!below(v, o.limit)) v = o.repl;
    uint16_t src;
    if (below(v, o.l1)) src = (uint16_t)(v * 8);
    else if (below(v, o.l2)) src = (uint16_t)((v - o.sub2) * 8 + o.add2);
    else if (below(v, o.l3)) src = (uint16_t)((v - o.sub3) * 8 + o.add3);
    else src = (uint16_t)((v - o.sub4) * 8 + o.add4);
    uint16_t yy = y, n = o.width;
    do {
      w.set(dst + yy, w.w(kSrc + src));
      w.set(dst + (uint16_t)(yy + o.rows), w.w(kSrc + 0x40 + src));
      src += 2, yy += 2, n--;
    } while (!(n & 0x8000));
    y = (uint16_t)(y - o.step);
  }
}

// vid_bg_offset_words: the tile offset added to the words from offset last down to 0 or 1.
uint16_t addOffset(SetupRam& w, uint32_t buf, uint16_t last, uint16_t offset) {
  uint16_t v = 0, y = last;
  do {
    v = (uint16_t)(w.w(buf + y) + offset);
    w.set(buf + y, v);
    y -= 2;
  } while (!(y & 0x8000));
  return v;
}

// Stores from $7F:3300 + start (or copies from there to $7F:2B00 +) down to offset 0.
void downTo(uint16_t start, const std::function<void(uint16_t)>& f) {
  uint16_t x = start;
  do f(x), x -= 2;
  while (!(x & 0x8000));
}

// The run with the test's process at body; the flow cells, the tile offset and the map's
// VRAM address set.
void common(FlowRun& r) {
  r.cell(0xeb1a, kTileOffset), r.cell(0xec1a, kMapVram);
}

}  // namespace

TEST(OptionPanel, BuildsThePanelFromTheRandomlyPickedListSet) {
  // The list sets: set i's list j at $7E:6000 + $80 i + 8 j (slots of the list distance + 2
  // bytes), of (i + j) % 4 values, then the end word, then words no scan may read.
  constexpr uint16_t kN = 3, kDist = 6;
  const uint16_t ys[4] = {0x0000, 0x0100, 0x0200, 0x0300};
  for (uint16_t pick : {1, 3}) {
    SCOPED_TRACE(pick);
    FlowRun r;
    SetupRam w;
    common(r);
    const std::vector<uint16_t> panel = {
        0x5d6e, 0x00fd, 0x2b00, 0x007f,  // decompression: source, bank, destination, bank
        0x2b00, 0xab7f,                  // the offset adder's buffer and bank
        0x003e,                          // blank fill from offset $3E
        0x0400, 0x007f, 0x3300, 0x0040,  // first transfer: VRAM offset, bank, source, bytes
        0x4000, 0x007f,                  // the map drawn into
        kN, 0x007e,                      // list sets and their bank
        ys[0], kDist, ys[1], kDist, ys[2], kDist, ys[3],
        0x017f, 0x4000, 0x0800,  // second transfer: bank word, source, bytes
        0x001e,                  // final copy from offset $1E
    };
    r.imms(0x86956f, 0x869637, panel);
    r.imms(0x869637, 0x8696b6, kDraw.imms());
    r.imm(0x869740, 0x011e);  // the adder's last offset
    for (uint16_t i = 0; i < 4; i++) {
      r.romWord(0x869c0e + 2 * i, (uint16_t)(0x6000 + 0x80 * i));  // word 3: a set never picked
      for (uint16_t j = 0; j < 4; j++) {
        uint16_t at = (uint16_t)(0x6000 + 0x80 * i + 8 * j), len = (uint16_t)((i + j) % 4);
        for (uint16_t k = 0; k < 4; k++) {
          uint16_t v = k < len ? (uint16_t)((5 * j + 3 * k + i + 1) % 18) : k == len ? 0x8000 | k : 0x0001;
          if (j == 3 && k == 0 && len) v = 0x7fff;  // not below the limit: the replacement's block
          r.cell((uint16_t)(at + 2 * k), v), w.set(0x7e0000 | (at + 2 * k), v);
        }
      }
    }
    // The panel's work rows and its map: the test fills them and reads back the words the
    // build leaves.
    r.claim(0x7f2b00, 0x0900, "the panel's blocks at $7F:2B00 and its blank row at $7F:3300", gm::Use::kGame);
    r.claim(0x7f4000, 0x0400, "the panel's map at $7F:4000", gm::Use::kGame);
    setup_fillBoth(r.a, w, 0x7f2b00, 0x0900, 0x1000);
    setup_fillBoth(r.a, w, 0x7f4000, 0x0400, 0x9000);
    setup_unpackLog(r), setup_dmaLog(r);
    r.standIn(0x80fe8d, [&](Asm& a) {  // rng_below: logs the bound, returns the pick
      gm_toLogTag(a, 0xfe8d);
      a.jsl("log").ldx(0x5555).lda(pick).op(0x6b);
    });
    uint32_t body = r.s.pc;
    r.s.lda(0x1234).staDp(0x82);  // cleared before the decompression
    r.s.jsl(0x86956f);
    gm_toLogDp(r.s, 0x72, gm::Keep::kA), gm_toLogDp(r.s, 0x74, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);

    addOffset(w, 0x7f2b00, 0x011e, kTileOffset);
    downTo(0x003e, [&](uint16_t x) { w.set(0x7f3300 + x, kTileOffset); });
    uint32_t list = 0x7e0000 | (uint16_t)(0x6000 + 0x80 * (pick - 1));
    for (int j = 0; j < 4; j++) drawList(w, kDraw, list + (uint32_t)(j * (kDist + 2)), 0x7f4000, ys[j]);
    downTo(0x001e, [&](uint16_t x) { w.set(0x7f2b00 + x, w.w(0x7f3300 + x)); });
    setup_expectRam(m, w, 0x7f2b00, 0x7f3400);
    setup_expectRam(m, w, 0x7f4000, 0x7f4400);
    uint16_t list4 = (uint16_t)(list + 3 * (kDist + 2));
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xad30, 0x5d6e, 0x00fd, 0x2b00, 0x007f, 0x0000,
                                              0xebab, 0x3300, kMapVram + 0x0400, 0x0040, 0x007f,
                                              0xfe8d, kN,
                                              0xebab, 0x4000, kMapVram, 0x0800, 0x017f,
                                              list4, 0x007e}));
    EXPECT_EQ(m.word(0x7e3a96), (uint16_t)list);
    EXPECT_EQ(m.word(0x7e3a98), 0x007e);
  }
}

TEST(OptionPanel, ListDrawerMapsValuesToBlocks) {
  auto ops = [](uint16_t first, uint16_t width, uint16_t rows, uint16_t step) {
    DrawOps o = kDraw;
    o.first = first, o.width = width, o.rows = rows, o.step = step;
    return o;
  };
  DrawOps bySign = ops(0x0000, 0x0000, 0x0040, 0xfffc);
  bySign.l1 = 0x9000, bySign.sub2 = 0x0002, bySign.add2 = 0x0100;
  struct Case {
    const char* what;
    std::vector<uint16_t> list;
    DrawOps o;
    uint32_t dst;
    uint16_t y;
  } cases[] = {
      {"an empty list draws nothing", {0x8000, 3, 5}, kDraw, 0x7f4000, 0x0010},
      {"every line of the mapping and the replacement", {1, 5, 9, 13, 0x10, 0x7fff, 0xffff}, kDraw, 0x7f4000,
       0x0020},
      {"the start offset skips values, the step runs downwards", {1, 2, 3, 4, 0x8001},
       ops(0x0004, 0x0002, 0x0080, 0x0010), 0x7f4000, 0x0100},
      {"a width with bit 15 set draws one word", {4, 11, 0x9000}, ops(0x0000, 0xffff, 0x0040, 0xfffe), 0x7f4000,
       0x0040},
      {"below is the sign of the difference: 3 is not below $9000", {3, 0x8000}, bySign, 0x7f4000, 0x0000},
      {"the rows cross the end of bank $7E", {6, 2, 0x8000}, ops(0x0000, 0x0003, 0x0020, 0xfff8), 0x7efff0,
       0x0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    SetupRam w;
    r.imms(0x869637, 0x8696b6, c.o.imms());
    for (size_t k = 0; k < c.list.size(); k++) {
      r.cell((uint16_t)(0x6000 + 2 * k), c.list[k]), w.set(0x7e6000 + 2 * (uint32_t)k, c.list[k]);
    }
    setup_fillBoth(r.a, w, 0x7f2b00, 0x0400, 0x1000);
    uint32_t lo = c.dst - 0x40;
    r.claim(lo, 0x0300, "the drawer's map at [dp $62] and the words around it", gm::Use::kGame);
    setup_fillBoth(r.a, w, lo, 0x0300, 0x9000);
    uint32_t body = r.s.pc;
    r.s.lda((uint16_t)c.dst).staDp(0x62).lda((uint16_t)(c.dst >> 16)).staDp(0x64);
    r.s.lda(0x6000).staDp(0x72).lda(0x007e).staDp(0x74);
    r.s.ldy(c.y).jsl(0x869637);
    r.s.jsl("log").op(0x8a).jsl("log").op(0x98).jsl("log");  // A, X, Y
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    auto [ay, x] = drawList(w, c.o, 0x7e6000, c.dst, c.y);
    setup_expectRam(m, w, lo, lo + 0x300);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{ay, x, ay}));
  }
}

TEST(OptionPanel, OffsetAdderWrapsEachWordFromTheLastOffsetDown) {
  struct Case {
    const char* what;
    uint32_t buf;
    uint16_t bank, last;
  } cases[] = {
      {"an even last offset ends at offset 0", 0x5000, 0x007f, 0x0006},
      {"an odd last offset ends at offset 1 and leaves offset 0", 0x5000, 0xab7f, 0x0007},
      {"last offset 0: one word", 0x5000, 0x007f, 0x0000},
      {"the pointer crosses the end of bank $7E", 0xfffc, 0x007e, 0x000a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    SetupRam w;
    common(r);
    r.imm(0x869740, c.last);
    uint32_t buf = (uint32_t)(c.bank & 0xff) << 16 | c.buf;
    uint32_t lo = buf - 0x10;
    r.claim(lo, 0x30, "the adder's buffer and the words around it", gm::Use::kGame);
    // Words of $F000 and up: every sum wraps and leaves the carry set for the next word.
    setup_fillBoth(r.a, w, lo, 0x30, 0xf000);
    uint32_t body = r.s.pc;
    r.s.lda((uint16_t)c.buf).ldx(c.bank).jsl(0x86973c);
    r.s.jsl("log").op(0x8a).jsl("log").op(0x98).jsl("log");  // A, X, Y
    gm_toLogDp(r.s, 0x4c, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    uint16_t a = addOffset(w, buf, c.last, kTileOffset);
    setup_expectRam(m, w, lo, lo + 0x30);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{a, c.bank, (uint16_t)(c.last & 1 ? 0xffff : 0xfffe), c.bank}));
  }
}

TEST(OptionScreenObjects, PairTailPlacesByChoiceRequestsTheSoundAndSleeps) {
  const uint16_t anim[4] = {0x0030, 0x0031, 0x0032, 0x0033}, x1[4] = {0x0040, 0x0050, 0x0060, 0x0070},
                 x2[4] = {0x0140, 0x0150, 0x0160, 0x0170};
  for (uint16_t choice = 0; choice < 4; choice++) {
    SCOPED_TRACE(choice);
    FlowRun r;
    r.imms(0x8696f7, 0x869725, {0x0004, 0x0006, 0x0021, 0x0003});  // objects, sound, frames
    for (int k = 0; k < 4; k++) {
      r.romWord(0x869b9c + 2 * k, anim[k]), r.romWord(0x869ba4 + 2 * k, x1[k]), r.romWord(0x869bac + 2 * k, x2[k]);
    }
    for (uint16_t o : {0x0004, 0x0006}) r.cell(0x3da8 + o, 0x7777), r.cell(0x52f8 + o, 0x6666);
    r.standIn(0x84fe2a, [&](Asm& a) {  // snd_request: the sound number
      gm_toLogTag(a, 0xfe2a);
      a.jsl("log").op(0x6b);
    });
    uint32_t body = r.s.pc;
    r.s.lda(choice).staDp(0xd4);
    gm_toLogLong(r.s, kTick, gm::Keep::kA);
    setup_far(r, 0x8696f7);
    gm_toLogLong(r.s, kTick, gm::Keep::kA);
    setup_finish(r.s);
    r.defaults();
    MachinePair& m = r.go(body);
    std::vector<uint16_t> log = r.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], 0xfe2a);
    EXPECT_EQ(log[2], 0x0021);
    EXPECT_EQ(log[3] - log[0], 3);  // the far call returns after the sleep
    EXPECT_EQ(m.word(0x7e3da8 + 4), x1[choice]);
    EXPECT_EQ(m.word(0x7e3da8 + 6), x2[choice]);
    EXPECT_EQ(m.word(0x7e52f8 + 6), anim[choice]);
    EXPECT_EQ(m.word(0x7e52f8 + 4), 0x6666);
    setup_expectBalanced(m);
  }
}

namespace {

// Stand-ins of the object services that log what they are handed: obj_init_x (X), the
// palette assignment (A and the object, dp $2A) and obj_set_xy (X, Y; it returns X = the
// object, A = y); obj_init loads X from dp $2A first.
void objectStubs(FlowRun& r) {
  r.patch(0x88848c).op8(0xa6, 0x2a);  // LDX $2A
  r.standIn(0x88848e, [&](Asm& a) {
    gm_toLogTag(a, 0x848e);
    a.op(0x8a).jsl("log").op(0x6b);
  });
  r.standIn(0x85c72b, [&](Asm& a) {
    gm_toLogTag(a, 0xc72b);
    a.jsl("log");
    gm_toLogDp(a, 0x2a, gm::Keep::kA);
    a.op(0x6b);
  });
  r.standIn(0x85c050, [&](Asm& a) {
    gm_toLogTag(a, 0xc050);
    a.op(0x8a).jsl("log").op(0x98).jsl("log").op8(0xa6, 0x2a).op(0x6b);  // TYA; LDX $2A
  });
}

}  // namespace

TEST(OptionScreenObjects, FixedSetUpsInitialiseOneObjectAndKeyAnother) {
  FlowRun r;
  r.imms(0x869750, 0x86977d, {0x0008, 0x0031, 0x0050, 0x0060, 0x000a, 0x0012, 0x0044});
  r.imms(0x86977d, 0x8697aa, {0x000c, 0x0032, 0x0070, 0x0080, 0x000e, 0x0013, 0x0045});
  for (uint16_t o : {0x0008, 0x000a, 0x000c, 0x000e}) r.cell(0x52f8 + o, 0x6666), r.cell(0x4650 + o, 0x5555);
  objectStubs(r);
  uint32_t body = r.s.pc;
  setup_far(r, 0x869750);
  gm_toLogDp(r.s, 0x2a, gm::Keep::kA);
  setup_far(r, 0x86977d);
  gm_toLogDp(r.s, 0x2a, gm::Keep::kA);
  setup_finish(r.s);
  r.defaults();
  MachinePair& m = r.go(body);
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{0x848e, 0x0008, 0xc72b, 0x0031, 0x0008, 0xc050, 0x0050, 0x0060, 0x0008,
                                            0x848e, 0x000c, 0xc72b, 0x0032, 0x000c, 0xc050, 0x0070, 0x0080, 0x000c}));
  const struct { uint16_t obj, anim, key; } want[] = {
      {0x0008, 0x6666, 0x5555}, {0x000a, 0x0012, 0x0044}, {0x000c, 0x6666, 0x5555}, {0x000e, 0x0013, 0x0045}};
  for (auto& o : want) {
    EXPECT_EQ(m.word(0x7e52f8 + o.obj), o.anim) << o.obj;
    EXPECT_EQ(m.word(0x7e4650 + o.obj), o.key) << o.obj;
  }
  setup_expectBalanced(m);
}

TEST(OptionScreenObjects, MarkerProcessRestartsItsTimerOncePerSeenChoice) {
  FlowRun r;
  r.imms(0x8697aa, 0x8697ee, {0x0010, 0x0033, 0x1234, 0x0085, 0x0005, 0x0001, 0x0009});
  r.cell(0xee00, 0x0002);  // two accepts before the process first looks
  objectStubs(r);
  r.standIn(0x888c01, [&](Asm& a) {  // script_timer_start: the reload value
    gm_toLogTag(a, 0x8c01);
    a.jsl("log").op(0x6b);
  });
  r.standIn(0x888c2b, [&](Asm& a) {
    gm_toLogTag(a, 0x8c2b);
    a.op(0x6b);
  });
  uint32_t body = r.s.pc;
  r.s.lda(0x0090).staDp(0x32).lda(0x00a0).staDp(0x34);  // copied into the new block
  r.s.ldy(0x0021).lda(0x97aa).ldx(0x0086).jsl(kSpawn);
  r.s.jsl("log");  // the new block
  r.s.lda(6).jsl(kSleep);
  r.s.lda(0x0001).staLong(0x7eee00);  // one more accept
  r.s.lda(6).jsl(kSleep);
  setup_finish(r.s);
  r.defaults();
  MachinePair& m = r.go(body);
  std::vector<uint16_t> log = r.log();
  ASSERT_GE(log.size(), 12u);
  uint16_t block = log[0];
  EXPECT_EQ(std::vector<uint16_t>(log.begin() + 1, log.begin() + 11),
            (std::vector<uint16_t>{0x848e, 0x0010, 0xc050, 0x0090, 0x00a0, 0xc72b, 0x0033, 0x0010, 0x8c01, 0x0005}));
  // Then one tick per wake-up, and the second value once after the first wake-up's tick
  // and once after the later accept.
  std::vector<uint16_t> rest(log.begin() + 11, log.end());
  std::vector<size_t> starts;
  int ticks = 0;
  for (size_t k = 0; k < rest.size(); k++) {
    if (rest[k] == 0x8c2b) ticks++;
    else if (rest[k] == 0x8c01 && k + 1 < rest.size() && rest[k + 1] == 0x0009) starts.push_back(k), k++;
    else ADD_FAILURE() << "log word " << k << ": " << rest[k];
  }
  ASSERT_EQ(starts.size(), 2u) << ::testing::PrintToString(rest);
  EXPECT_EQ(starts[0], 1u);
  EXPECT_GT(starts[1], 3u);
  EXPECT_GE(ticks, 8);
  EXPECT_EQ(m.word(0x7eee00), 0x0000);
  EXPECT_EQ(m.word(0x7e0000 | (block + 0x2a)), 0x0010);
  EXPECT_EQ(m.word(0x7e0000 | (block + 0x2e)), 0x1234);
  EXPECT_EQ(m.word(0x7e0000 | (block + 0x30)), 0x0085);
}
