// The layer manager's process bodies and the tile-map writes outside the streaming, on the
// whole machine, translated against interpreted: the match panel task, the one-shot HDMA
// tasks, the row server and its watcher, each in a process of the kernel with the real
// HDMA set-up and VRAM queue of bank $88 and stand-ins for the routines of other banks;
// the rectangle of rows queued for VRAM and the block-list write. Models of what the
// routines must do give the expected calls, ticks, words and queue entries.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/bank80/bank80_machine.h"
#include "tests/bglayers/bg_run.h"

using namespace bg;

namespace {

using gm::kFind, gm::kFarReturn;
constexpr uint16_t kChannels = 0x1a2a, kEnableShadow = 0x1a18, kIrqLine = 0x1a28;
constexpr uint16_t kPhase = 0x1c57, kRequest = 0x1c59, kPlayer1 = 0x36c6, kPlayer2 = 0x388a;
constexpr uint16_t kQueueWrite = 0x1a2c, kQueueRead = 0x1a2e, kQueueSource = 0x1600, kQueueVram = 0x1640,
                   kQueueBytes = 0x1680, kQueueBank = 0x16c0;
// The test's own words, in the tests' buffers: what the stand-in saw, then what process T
// saw last.
constexpr uint16_t kWatched = 0x6800;
constexpr uint16_t kPanelNone = 0xffff, kPanelShort = 0x0004;  // the slot word vid_hdma_setup_scene compares

// The HDMA set-up routines' operands: each channel's enable word (channel 5 of the full
// set-up marked apart from the scene's), block moves of one byte into scratch RAM.
constexpr uint16_t kCh7 = 0x0080, kCh6 = 0x0040, kCh5 = 0x0020, kCh5All = 0x1020, kCh4 = 0x0010, kCh3 = 0x0008,
                   kCh2 = 0x0004;
constexpr uint16_t kAll = kCh7 | kCh6 | kCh5All, kPair = kCh7 | kCh6, kScene = kCh7 | kCh6 | kCh5,
                   kSceneFull = kScene | kCh4 | kCh3 | kCh2;

void hdmaImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88b2dc, kCh7}, {0x88b319, kCh6}, {0x88b3ab, kCh5}, {0x88b400, kCh5All}, {0x88b42f, kCh4},
      {0x88b48c, kCh3}, {0x88b503, kCh2}, {0x88b229, kPanelShort},
      {0x88b2cf, 0}, {0x88b2d2, 0x8000}, {0x88b2d5, 0x4f00}, {0x88b30c, 0}, {0x88b30f, 0x8000}, {0x88b312, 0x4f10},
      {0x88b386, 0}, {0x88b389, 0x8000}, {0x88b38c, 0x4f20}, {0x88b3db, 0}, {0x88b3de, 0x8000}, {0x88b3e1, 0x4f30},
      {0x88b5b2, 0x0001},  // vid_bg_offset_step flips the back set between 0 and 1
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

// A process that applies writes at given ticks (even ones: the bodies under test wake on
// odd ticks), logs the tick and the word at `watch` whenever that word changes, and at
// `end` logs the block of the process with id findId (the body under test) or 0 when there
// is none, then ends the run.
struct Ticker {
  struct Write {
    uint16_t tick, adr, value;
  };
  std::vector<Write> writes;
  uint16_t watch = 0, end = 0x0120, findId = 0x0001;
  void spawn(B80Run& r) const {
    Asm& t = r.s;
    t.label("T");
    if (watch) t.ldaAbs(watch).staAbs(kWatched + 2);
    t.label("T_loop");
    for (size_t k = 0; k < writes.size(); k++) {
      std::string skip = "T_w" + std::to_string(k);
      t.ldaAbs(b80::kTick).op16(0xc9, writes[k].tick).branch(0xd0, skip);  // CMP, BNE
      t.lda(writes[k].value).staAbs(writes[k].adr).label(skip);
    }
    if (watch) {
      t.ldaAbs(watch).op16(0xcd, kWatched + 2).branch(0xf0, "T_same");  // CMP abs, BEQ
      t.staAbs(kWatched + 2);
      gm_logWord(t, b80::kTick);
      gm_logWord(t, kWatched + 2);
      t.label("T_same");
    }
    t.ldaAbs(b80::kTick).op16(0xc9, end).branch(0x90, "T_sleep");
    t.lda(findId).ldx(0xffff).jsl(kFind);
    gm_logA(t);
    t.op16(0xee, b80::kDone);  // INC done
    t.label("T_sleep").lda(1).jsl(b80::kSleep).jmp("T_loop");
    gm_spawn(r.a, 0x0002, "T");
  }
};

// A stand-in that logs its tag and the tick and returns by RTL.
void tagged(B80Run& r, uint32_t service, uint16_t tag) {
  Asm& s = r.at(service);
  s.log(tag);
  gm_logWord(s, b80::kTick);
  s.op(0x6b);
}

}  // namespace

// vid_bg_panel_task: its id into proc_dp_id, the side pair, marks, player values and
// counters drawn, the layer bits cleared only when $7E:3BBE is zero at the start (it is
// not read again); then every sleep period the panel placed again and the counters
// advanced, the first time one period after the start.
TEST(BgTasks, PanelTaskDrawsOnceThenRefreshesEachPeriod) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kId = 0x0042, kPeriod = 4, kBits = 0x3bbe;
  for (uint16_t bits : {0, 1}) {
    SCOPED_TRACE(bits ? "layer bits word set" : "layer bits word zero");
    B80Run r;
    gm_imm(r.image, 0x849ec0, kId);
    gm_imm(r.image, 0x849ede, kPeriod);
    r.s.jml(0x849ec0);  // P
    {  // match_update_side_pair: also the process id
      Asm& s = r.at(0x87ee11);
      s.log('U');
      gm_logWord(s, b80::kTick);
      gm_logDp(s, 0x02);
      s.op(0x6b);
    }
    const struct { uint32_t adr; uint16_t tag; } services[] = {
        {0x87e7da, 'M'}, {0x87eafe, 'V'}, {0x87ec69, 'C'}, {0x85c1a5, 'L'}, {0x87e78f, 'I'}, {0x87edde, 'K'}};
    for (auto& sv : services) tagged(r, sv.adr, sv.tag);
    r.set(kBits, bits);
    Ticker t;
    t.writes = {{0x0102, kBits, (uint16_t)(bits ^ 1)}};
    t.end = 0x010c, t.findId = kId;
    t.spawn(r);
    MachinePair& m = r.go();
    m.expectTranslated({{0x849ec0, 0x849eed}});
    std::vector<uint16_t> want = {'U', 0x0101, kId, 'M', 0x0101, 'V', 0x0101, 'C', 0x0101};
    if (!bits) want.insert(want.end(), {'L', 0x0101});
    for (uint16_t tick = 0x0101 + kPeriod; tick <= 0x010c; tick += kPeriod)
      want.insert(want.end(), {'I', tick, 'K', tick});
    want.push_back(0x0100);  // the panel task's block: still there
    EXPECT_EQ(m.log(), want);
  }
}

// The one-shot tasks: the HDMA set-up they name, the gathered channels committed to the
// enable shadow, the V-IRQ line where they set one, a process started by the spawn tasks
// (with their own id, start and bank; none when no block is free), and the end of the
// task's own process; the exit task only ends.
TEST(BgTasks, OneShotTasksCommitTheirChannelsAndEnd) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint32_t entry;
    uint16_t panel, shadow;
    uint32_t irqAt;  // the V-IRQ line's immediate, or 0
    uint32_t spawnAt;  // the spawn's LDY, or 0
    bool noBlock;
  } cases[] = {
      {"scene task", 0x849eef, kPanelNone, kSceneFull, 0, 0, false},
      {"scene task with the short-scene slot word: channels 7 to 5", 0x849eef, kPanelShort, kScene, 0, 0, false},
      {"exit task", 0x849f05, kPanelNone, 0x5a5a, 0, 0, false},
      {"start task", 0x849f7d, kPanelNone, kAll, 0x849f85, 0, false},
      {"spawn task a", 0x849f8f, kPanelNone, kAll, 0x849fa4, 0x849f97, false},
      {"spawn task b", 0x849fae, kPanelNone, kAll, 0x849fc3, 0x849fb6, false},
      {"spawn task a without a free block", 0x849f8f, kPanelNone, kAll, 0x849fa4, 0x849f97, true},
      {"second start task", 0x84a139, kPanelNone, kAll, 0x84a141, 0, false},
      {"pair task", 0x84a451, kPanelNone, kPair, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B80Run r;
    hdmaImmediates(r);
    r.s.jml(c.entry);  // P
    uint16_t id = (uint16_t)(0x0030 + (c.spawnAt & 0xff)), irq = (uint16_t)(0x00c0 + (c.irqAt & 0x1f));
    if (c.irqAt) gm_imm(r.image, c.irqAt, irq);
    if (c.spawnAt) {
      r.s.label("N").log('N');  // the started process: its id and tick
      gm_logDp(r.s, 0x02);
      gm_logWord(r.s, b80::kTick);
      r.s.jml(b80::kExit);
      gm_imm(r.image, c.spawnAt, id);
      gm_imm(r.image, c.spawnAt + 3, (uint16_t)(r.s.labels["N"] & 0xffff));
      gm_imm(r.image, c.spawnAt + 6, 0x0088);
    }
    r.set(kPanelSlot, c.panel);
    r.set(kEnableShadow, 0x5a5a), r.set(kChannels, 0x5a5a), r.set(kIrqLine, 0x1234);
    Ticker t;
    t.end = 0x0103;
    t.spawn(r);
    if (c.noBlock) r.set(b80::kFreeList, 0);
    MachinePair& m = r.go();
    m.expectTranslated({{c.entry, c.entry + 0x4c}});
    std::vector<uint16_t> want;
    if (c.spawnAt && !c.noBlock) want = {'N', id, 0x0101};
    want.push_back(0);  // the task's process has ended
    EXPECT_EQ(m.log(), want);
    EXPECT_EQ(m.word(0x7e0000 | kEnableShadow), c.shadow);
    EXPECT_EQ(m.word(0x7e0000 | kIrqLine), c.irqAt ? irq : 0x1234);
  }
}

namespace {

// vid_bg_rows_queue's operands: a screen of 32 x 32 tiles with a second one $400 words on,
// rows of the tile image $40 bytes apart, the row's vertical part wrapped within the
// screen; the source bank $7F.
void rowsQueueImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84a752, 0x001f}, {0x84a759, 0x003f}, {0x84a767, 0x007f}, {0x84a776, 0x0100}, {0x84a782, 0x00f8},
      {0x84a790, 0x00f8}, {0x84a7bf, 0x0040}, {0x84a7c7, 0x0020}, {0x84a7ca, 0x03e0},
      {0x88ba62, 0x003e},  // the queue's ring mask
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

struct Request {
  uint16_t source, vram, bytes, bank;
  bool operator==(const Request&) const = default;
};

// The requests the steps of vid_bg_rows_queue make.
std::vector<Request> rowsModel(uint16_t a, uint16_t y, uint16_t x, uint16_t ypos, uint16_t image, uint16_t mapVram) {
  uint16_t rows = a & 0x001f, words = (a >> 8) & 0x003f;
  uint16_t src = (uint16_t)(y + image);
  uint16_t v = (uint16_t)(((x & 0x0100) << 2) + mapVram);
  v = (uint16_t)(((x & 0x00f8) >> 3) + v);
  uint16_t horizontal = v;
  v = (uint16_t)(((ypos & 0x00f8) << 2) + v);
  std::vector<Request> out;
  do {
    out.push_back({src, v, (uint16_t)(words * 2), 0x007f});
    src = (uint16_t)(src + 0x0040);
    v = (uint16_t)(((v + 0x0020) & 0x03e0) | horizontal);
  } while (--rows);
  return out;
}

std::vector<Request> queued(MachinePair& m, uint16_t from, uint16_t to) {
  std::vector<Request> v;
  for (uint16_t i = from; i != to; i = (uint16_t)((i + 2) & 0x3e))
    v.push_back({m.word(0x7e0000u + kQueueSource + i), m.word(0x7e0000u + kQueueVram + i),
                 m.word(0x7e0000u + kQueueBytes + i), m.word(0x7e0000u + kQueueBank + i)});
  return v;
}

}  // namespace

// vid_bg_rows_queue: one VRAM queue request per row, from the slot's tile image plus Y,
// rows a source stride apart, at the tile-map position of dp $22 and dp $24 (the second
// screen for x $100 and up), the vertical part wrapping inside the screen while the
// horizontal part stays.
TEST(BgTasks, RowsQueueRequestsOneTransferPerRow) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t slot, a, y, x, ypos;
  } cases[] = {
      {"one row", 0, 0x0401, 0x0010, 0x0028, 0x0010},
      {"four rows wrapping at the screen's bottom, second screen", 2, 0x0804, 0x0100, 0x0130, 0x00f0},
      {"the counts' high bits masked off", 4, 0xc3e3, 0x0000, 0x00ff, 0x0000},
  };
  BgRun r;
  rowsQueueImmediates(r);
  Asm& a = r.a;
  bg_fill(a, 0x0000, 0x0100, 0x0f0f);
  gm_set(a, kQueueWrite, 0), gm_set(a, kQueueRead, 0x0030);
  for (int s = 0; s < 3; s++) {
    gm_set(a, (uint16_t)(kTileImage + 2 * s), (uint16_t)(0x3000 + 0x1000 * s));
    gm_set(a, (uint16_t)(kMapVram + 2 * s), (uint16_t)(0x2000 + 0x0800 * s));
  }
  for (const Case& c : cases) {
    gm_set(a, 0x0018, c.slot), gm_set(a, 0x0022, c.x), gm_set(a, 0x0024, c.ypos);
    a.lda(c.a).ldy(c.y).jsl(0x84a750);
    gm_toLogLong(a, kQueueWrite);
  }
  MachinePair& m = r.go({{0x84a750, 0x84a7d5}});
  std::vector<Request> want;
  std::vector<uint16_t> indexes;
  for (const Case& c : cases) {
    std::vector<Request> v = rowsModel(c.a, c.y, c.x, c.ypos, (uint16_t)(0x3000 + 0x0800 * c.slot),
                                       (uint16_t)(0x2000 + 0x0400 * c.slot));
    want.insert(want.end(), v.begin(), v.end());
    indexes.push_back((uint16_t)(2 * want.size()));
  }
  EXPECT_EQ(r.log(), indexes);
  EXPECT_EQ(queued(m, 0, (uint16_t)(2 * want.size())), want);
}

// vid_bg_block_list_write: from the slot's map address, one block step per list byte, the
// word at each byte compared with the end marker before masking; an entry with bit 7 set
// is left alone, any other goes to vid_bg_row_write (a stand-in that logs A and dp $36);
// no list, no writes. Returns X = dp $18.
TEST(BgTasks, BlockListWritesEveryListedBlock) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kNoList = 0xffff, kEnd = 0xffff, kStep = 0x0100, kList = 0x8000;
  const uint8_t list[] = {0x03, 0x81, 0x00, 0x05, 0xff, 0x01, 0x07, 0xff, 0xff};
  BgRun r;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84a7e2, kNoList}, {0x84a7e7, 0x0089}, {0x84a7ee, kEnd}, {0x84a7f3, 0x00ff}, {0x84a802, kStep}};
  for (auto& i : imms) r.imm(i.adr, i.v);
  r.rom(0x890000 | kList, std::vector<uint8_t>(list, list + sizeof list));
  Asm& w = r.at(0x84a80e);  // vid_bg_row_write
  w.jsl("log").ldaDp(0x36).jsl("log").op(0x6b);
  Asm& a = r.a;
  for (uint16_t slot : {2, 6}) {
    gm_set(a, (uint16_t)(kMapVram + slot), (uint16_t)(0x1000 * slot));
    gm_set(a, (uint16_t)(kMapSrc + slot), slot == 2 ? kList : kNoList);
    gm_set(a, 0x0018, slot);
    a.ldx(0x5555).jsl(0x84a7d6);
    a.op(0x8a), gm_toLog(a);  // TXA
    gm_toLogDp(a, 0x4e);
  }
  r.go({{0x84a7d6, 0x84a80d}});
  std::vector<uint16_t> want;
  uint16_t v = 0x2000, at = kList;
  for (size_t k = 0; k + 1 < sizeof list; k++, at++, v = (uint16_t)(v + kStep)) {
    uint16_t word = (uint16_t)(list[k] | list[k + 1] << 8);
    if (word == kEnd) break;
    if (!(word & 0x0080)) want.insert(want.end(), {(uint16_t)(word & 0x00ff), v});
  }
  want.insert(want.end(), {2, at, 6, kNoList});
  EXPECT_EQ(r.log(), want);
}

namespace {

// The row server's operands: sleeps of 2, 4, 2 and 2 frames (so it wakes on odd ticks),
// a scratch direct page at $0600, slot 0, the request codes $11 and $22 with the table
// offsets 0, 2 and 4, one row of four words at x $28, y $10, the completion phase 5.
constexpr uint16_t kCode1 = 0x0011, kCode2 = 0x0022, kComplete = 0x0005, kImageAdd = 0x0100;
const uint16_t kRowOffsets[4] = {0x0000, 0x0040, 0x0080, 0x00c0};  // the word table at $84:A2EC

void serverImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84a268, 0x0600}, {0x84a26c, 0x0000}, {0x84a288, kImageAdd}, {0x84a28e, 2}, {0x84a295, 4},
      {0x84a29c, 2}, {0x84a2af, 0x0028}, {0x84a2b4, 0x0010}, {0x84a2b9, 0}, {0x84a2bf, kCode1}, {0x84a2c4, 2},
      {0x84a2c7, kCode2}, {0x84a2cc, 4}, {0x84a2d4, 0x0401}, {0x84a2db, 2}, {0x84a2e5, kComplete},
      {0x84a6ac, kLineA}, {0x84a6b9, kLineB}, {0x84a6c1, 0xffff}, {0x84a6c9, 0x0089},  // the table build
      {0x84a6d7, 0}, {0x84a6de, 0x00e0}, {0x84a6e5, 0x0080}, {0x84a6ec, 0x007f}, {0x84a6ff, 0x007f},
      {0x84a709, 0x1000}, {0x84a743, 3}, {0x84a74a, 0x0000},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  r.romWords(0x84a2ec, {kRowOffsets[0], kRowOffsets[1], kRowOffsets[2], kRowOffsets[3]});
  r.romWord(0x84a56d, kBandA), r.romWord(0x84a575, kBandB);  // slot 0's band tables
  r.rom(0x899000, {0x20, 0x00, 0x00, 0x00, 0x00});             // its band list: one band of 32 lines
  bg_bandStoreStandIn(r);
}

}  // namespace

// vid_bg_rows_task: channels 7 and 6 committed; both table sets built from slot 0's band
// list with the scratch direct page and published in turn; slot 0's tile image from its page data; after
// three sleeps it serves a request (phase 0, a code) by queueing rows of slot 0 from the
// tile image plus the word its code selects (the third one for any other code), then waits
// for the completion phase and for phase 0 again; a code still in place is served again,
// code 0 never, nor a code whose phase went back to 0 without the completion phase.
TEST(BgTasks, RowServerQueuesRowsOnRequest) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  B80Run r;
  hdmaImmediates(r);
  serverImmediates(r);
  rowsQueueImmediates(r);
  r.s.jml(0x84a25f);  // P
  r.set(kPhase, 0), r.set(kRequest, kCode1);
  r.set(kBandList, 0x9000), r.set(kScrollY, 0), r.set(kYOffset, 0), r.set(kLineTableEnd, 0x5a5a);
  r.set(kPageData, 0x3000), r.set(kMapVram, 0x2000);
  bg_fill(r.a, kBandA, kTablesEnd, 0x1e1e);
  r.set(kPublished, 0x5a5a), r.set(kBackSet, 1);  // set B is built first
  r.set(kQueueWrite, 0), r.set(kQueueRead, 0x0030);
  Ticker t;
  t.watch = kQueueWrite;
  t.writes = {{0x010c, kPhase, kComplete}, {0x0110, kPhase, 0},                                     // served again
              {0x0112, kRequest, kCode2}, {0x0114, kPhase, kComplete}, {0x0118, kPhase, 0},        // second code
              {0x011a, kRequest, 0x0077}, {0x011c, kPhase, kComplete}, {0x011e, kPhase, 0},        // any other
              {0x0120, kRequest, 0}, {0x0122, kPhase, kComplete}, {0x0124, kPhase, 0},              // none
              {0x0126, kRequest, kCode2}, {0x0128, kPhase, 3}, {0x012c, kPhase, 0},               // no completion
              {0x0130, kPhase, kComplete}, {0x0132, kPhase, 0}};
  t.end = 0x0138;
  t.spawn(r);
  MachinePair& m = r.go();
  m.expectTranslated({{0x84a25f, 0x84a2ea}, {0x84a6a1, 0x84a70b}, {0x84a739, 0x84a74f}, {0x84a750, 0x84a7d5}});

  // The server's steps over the ticker's writes (even ticks; the server wakes on odd ones).
  auto valueAt = [&](uint16_t adr, uint16_t start, int tick) {
    uint16_t v = start;
    for (auto& w : t.writes)
      if (w.adr == adr && w.tick <= tick) v = w.value;
    return v;
  };
  std::vector<uint16_t> want;
  std::vector<Request> requests;
  int tick = 0x0101 + 2 + 4, served = 0;
  for (;;) {
    do tick += 2;
    while (tick <= t.end && (valueAt(kPhase, 0, tick) != 0 || valueAt(kRequest, kCode1, tick) == 0));
    if (tick > t.end) break;
    uint16_t code = valueAt(kRequest, kCode1, tick);
    int x = code == kCode1 ? 0 : code == kCode2 ? 1 : 2;
    served++;
    want.insert(want.end(), {(uint16_t)(tick + 1), (uint16_t)(2 * served)});  // the ticker runs first in a pass
    std::vector<Request> v = rowsModel(0x0401, kRowOffsets[x], 0x0028, 0x0010, 0x3000 + kImageAdd, 0x2000);
    requests.insert(requests.end(), v.begin(), v.end());
    do tick += 2;
    while (tick <= t.end && valueAt(kPhase, 0, tick) != kComplete);
    if (tick > t.end) break;
  }
  want.push_back(0x0100);  // the server is still there
  EXPECT_EQ(m.log(), want);
  EXPECT_EQ(queued(m, 0, (uint16_t)(2 * served)), requests);
  EXPECT_EQ(m.word(0x7e0000 | kEnableShadow), kPair);
  EXPECT_EQ(m.word(0x7e0000 | kPublished), 0);
  EXPECT_EQ(m.word(0x7e0000 | kBackSet), 1);
  EXPECT_EQ(m.word(0x7e0620), kBandA) << "the scratch page's band table of the second build";
  EXPECT_EQ(m.word(0x7e0624), kLineA);
  for (uint32_t table : {0x7e0000u | kBandA, 0x7e0000u | kBandB}) {  // both sets built from the slot's band list
    EXPECT_EQ(m.byte(table), 0x20) << std::hex << table;
    EXPECT_EQ(m.word(table + 1), table == (0x7e0000u | kBandA) ? kLineA : kLineB) << std::hex << table;
    EXPECT_EQ(m.word(table + 3), 0x0000) << std::hex << table;
  }
  EXPECT_EQ(m.word(0x7e0000 | kLineTableEnd), 0x20 << 2);
  EXPECT_EQ(m.word(0x7e0000 | kTileImage), 0x3000 + kImageAdd);
  EXPECT_EQ(m.word(0x7e0118), 0x0000) << "the server's dp $18";
}

namespace {

constexpr uint16_t kWord1 = 0x3bae, kWord2 = 0x3bb0;

// The watcher's far-call targets (interpreted bytes of the page): each logs its tag, the
// tick, A and the request word, and returns through far_return with A changed.
void watchTargets(B80Run& r) {
  for (uint32_t at : {0x84a38eu, 0x84a3ecu}) {
    Asm& p = r.patch(at);
    bool first = at == 0x84a38e;
    p.staAbs(kWatched);
    p.log(first ? 'a' : 'b');
    gm_logWord(p, b80::kTick);
    gm_logWord(p, kWatched);
    gm_logWord(p, kRequest);
    p.ldaAbs(kWatched).op16(0x49, first ? 0x0f00 : 0x00f0).jml(kFarReturn);  // EOR
  }
}

}  // namespace

// vid_bg_rows_watch_task: the scene's channels committed (channels 7 to 5 only for the
// short-scene slot word), slot 1's tile image from its page data, the phase and request
// cleared; after four sleeps, with both match words zero it idles for good, each idle sleep
// as long as its immediate says; otherwise each pass (one sleep, repeated while a player
// record word is zero) posts the first code when $3BAE is set and the second when $3BB0 is
// set, each followed by the two far calls, the second given the A the first returned.
TEST(BgTasks, WatcherPostsARequestPerMatchWord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t word1, word2, player1, player2;
    std::vector<Ticker::Write> writes;
    uint16_t panel = kPanelNone;
  } cases[] = {
      {"both words zero at the test: idle, though one is set later", 0, 0, 1, 1, {{0x010c, kWord1, 1}}},
      {"both words set: two requests a pass", 1, 2, 1, 7, {}},
      {"player 1 absent at first: nothing until he is there", 0, 3, 0, 7, {{0x0110, kPlayer1, 1}}},
      {"player 2 absent for a while", 4, 0, 1, 7, {{0x010c, kPlayer2, 0}, {0x0114, kPlayer2, 2}}},
      {"the short-scene slot word: channels 7 to 5 committed", 1, 0, 1, 7, {}, kPanelShort},
  };
  constexpr uint16_t kIdle = 3;  // frames of each idle sleep
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B80Run r;
    hdmaImmediates(r);
    const struct { uint32_t adr; uint16_t v; } imms[] = {
        {0x84a300, 0x0200}, {0x84a30c, 2}, {0x84a313, 2}, {0x84a31a, 2}, {0x84a321, 2}, {0x84a330, 2},
        {0x84a346, kCode1}, {0x84a367, kCode2}, {0x84a385, kIdle}};
    for (auto& i : imms) gm_imm(r.image, i.adr, i.v);
    r.s.jml(0x84a2f4);  // P
    watchTargets(r);
    r.set(kWord1, c.word1), r.set(kWord2, c.word2), r.set(kPlayer1, c.player1), r.set(kPlayer2, c.player2);
    r.set(kPhase, 0x5a5a), r.set(kRequest, 0x5a5a), r.set(kPanelSlot, c.panel);
    r.set(kPageData + 2, 0x3800);
    Ticker t;
    t.writes = c.writes;
    t.end = 0x0118;
    t.spawn(r);
    MachinePair& m = r.go();
    m.expectTranslated({{0x84a2f4, 0x84a38c}});

    std::vector<uint16_t> want;
    bool active = c.word1 || c.word2;
    for (int tick = 0x0101 + 8 + 2; active && tick <= t.end; tick += 2) {
      uint16_t p1 = c.player1, p2 = c.player2;
      for (auto& w : c.writes)
        if (w.tick <= tick && (w.adr == kPlayer1 || w.adr == kPlayer2)) (w.adr == kPlayer1 ? p1 : p2) = w.value;
      if (!p1 || !p2) continue;
      for (uint16_t code : {c.word1 ? kCode1 : (uint16_t)0, c.word2 ? kCode2 : (uint16_t)0})
        if (code) want.insert(want.end(), {'a', (uint16_t)tick, code, code, 'b', (uint16_t)tick,
                                           (uint16_t)(code ^ 0x0f00), code});
    }
    want.push_back(0x0100);
    EXPECT_EQ(m.log(), want);
    EXPECT_EQ(m.word(0x7e0000 | kEnableShadow), c.panel == kPanelShort ? kScene : kSceneFull);
    EXPECT_EQ(m.word(0x7e0000 | (kTileImage + 2)), 0x3a00);
    if (!active) {
      EXPECT_EQ(m.word(0x7e0000 | kPhase), 0);
      EXPECT_EQ(m.word(0x7e0000 | kRequest), 0);
      // Idle from the test at tick $109 on, each sleep kIdle frames: the sleep word (frames
      // left - 1) at the last tick.
      const int idleFor = t.end - (0x0101 + 8);
      EXPECT_EQ(m.word(0x7e0104), kIdle - 1 - idleFor % kIdle) << "the watcher's sleep word at the last tick";
    }
  }
}
