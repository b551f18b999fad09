// The object and process library's display routines: display off and on with their
// registers, shadows and the interrupt mask, the object palette assignment around the slot
// allocator, and the palette cycling process. Each against a model of the routine, on the
// translated machine in lockstep with the interpreted one.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/objlib/objlib_run.h"

using namespace ol;

namespace {

// Object words of the palette assignment.
constexpr uint16_t kPalette = 0x5608, kAttr = 0x24d2, kAttr2 = 0x258a, kFrame = 0x1a9a, kFrameCount = 0x1aca,
                   kWanted = 0x52f8, kShown = 0x53b0;

// The JMLs the COP and IRQ vectors lead to: in bank $00, so in the runs' block of low work
// RAM, away from its continuation pointer.
constexpr uint16_t kCopJump = 0x1cf0, kIrqJump = 0x1cf8;
static_assert(gm::kRunPointers.holds(0x7e0000 + kCopJump) && gm::kRunPointers.holds(0x7e0000 + kIrqJump + 3) &&
              !gm::kResumeCell.meets(0x7e0000 + kCopJump, 0x7e0000 + kIrqJump + 4));

// An IRQ handler: the IRQ vector at a JML in low work RAM (written by the driver) to a
// stand-in that logs 'Q' and the words, turns the timer IRQ off and acknowledges it.
void irqHandler(ObjRun& r, std::initializer_list<uint16_t> words) {
  r.rom(0x00ffee, {(uint8_t)kIrqJump, (uint8_t)(kIrqJump >> 8)});
  r.claim(0x7e0000 + kIrqJump, 4, "the IRQ vector's JML");
  Asm& s = r.s;
  s.label("irq").op(0x48).lda('Q'), gm_toLog(s);  // PHA
  for (uint16_t w : words) s.op24(0xaf, 0x7e0000 | w), gm_toLog(s);  // LDA long
  s.sep(0x20).op8(0xa9, 0x00).staLong(0x804200).op24(0xaf, 0x804211).rep(0x20);
  s.op(0x68).op(0x40);  // PLA, RTI
  Asm& a = r.a;
  a.sep(0x20).op8(0xa9, 0x5c).staLong(0x7e0000 + kIrqJump).rep(0x20);
  a.ldaAdr("irq").staLong(0x7e0000 + kIrqJump + 1);
  a.sep(0x20).op8(0xa9, 0x88).staLong(0x7e0000 + kIrqJump + 3).rep(0x20);
}

// With the interrupts masked: the timer IRQ at line 50 enabled, then about two frames of
// waiting, which leaves it pending.
void irqPending(Asm& a) {
  a.op(0x78).sep(0x20);  // SEI
  a.op8(0xa9, 50).staLong(0x804209).op8(0xa9, 0).staLong(0x80420a).op8(0xa9, 0x20).staLong(0x804200);
  a.rep(0x20).ldx(0x6000).label("irq_wait").op(0xca).branch(0xd0, "irq_wait");  // DEX, BNE
}

}  // namespace

// Display off alone, and followed by display on: the work-RAM cells (bytes where the
// routine stores bytes), the interrupt mask, the sound services first, and the registers
// as the machine holds them at the end.
TEST(ObjectLibraryDisplay, DisplayOffAndOn) {
  constexpr uint8_t kNmiOff = 0x01, kShadeOff = 0x83, kShadeOn = 0x0a, kNmiOn = 0x00;
  constexpr uint16_t kWord = 0x0380, kModeOff = 0x0db0, kModeOn = 0x0fa0, kEnabled = 0x00e6, kHdmaOff = 0x00c0;
  // The cells: word cells, and the byte cells whose high byte keeps the $55 of the fill.
  const uint16_t cells[] = {0x3694, 0x1a16, 0x1a14, 0x1a1c, 0x1a1e, 0x1b5e, 0x1b60, 0x1b62,
                            0x1b64, 0x1a2e, 0x1a2c, 0x1b5c, 0x1a18};
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "off, then on" : "off");
    ObjRun r;
    Asm& s = r.s;
    r.operand(0x85c096, kNmiOff), r.operand(0x85c0a4, kShadeOff), r.operand(0x85c0b0, kWord);
    r.operand(0x85c0db, kModeOff), r.operand(0x85c0e6, kEnabled), r.operand(0x85c0ee, kShadeOn);
    r.operand(0x85c0fa, kModeOn), r.operand(0x85c10d, kNmiOn), r.operand(0x88b1ee, kHdmaOff);
    r.atLabel(0x84fe19, "wait_idle").lda('W'), gm_toLog(s), s.op(0x6b);
    r.atLabel(0x84fd4a, "channel_flags").lda('F'), gm_toLog(s), s.op(0x6b);
    Asm& a = r.a;
    r.enter();
    // HDMA channel 7, which the register value enables, with a table that ends at once.
    a.sep(0x20).op8(0xa9, 0x00).staLong(0x804370).op8(0xa9, 0xff).staLong(0x804371);  // LDA #, 8 bits
    a.op8(0xa9, 0x00).staLong(0x804372).op8(0xa9, 0x34).staLong(0x804373).op8(0xa9, 0x7e).staLong(0x804374);
    a.rep(0x20);
    gm_set(a, 0x3400, 0);
    for (uint16_t c : cells) gm_set(a, c, 0x5555);
    gm_set(a, 0x1a28, 0x0123), gm_set(a, 0x1a2a, 0x2a2a);
    a.op(0x58);  // CLI
    a.jsl(0x85c087);
    ol_logP(a, I | M);
    for (uint16_t c : cells) gm_toLogAbs(a, c, gm::Keep::kA);
    if (on) {
      a.jsl(0x85c0e5);
      ol_logP(a, I | M);
      for (uint16_t c : cells) gm_toLogAbs(a, c, gm::Keep::kA);
    }
    MachinePair& m = r.go({{0x85c087, 0x85c11d}});
    OlWant want;
    want.add("the sound services", {'W', 'F'});
    want.add("display off: the flags", I);
    const uint16_t off[] = {0,      0x5500 | kNmiOff, 0x5500 | kShadeOff, 0x5580, 0x5580, kWord, kWord, kWord,
                            kWord, kWord,            kWord,              kModeOff, kHdmaOff};
    for (size_t k = 0; k < std::size(cells); k++) want.add("display off: " + ol_hex(cells[k]), off[k]);
    if (on) {
      want.add("display on: the flags", 0);
      uint16_t after[std::size(cells)];
      for (size_t k = 0; k < std::size(cells); k++) after[k] = off[k];
      after[0] = kEnabled, after[1] = 0x5500 | kNmiOn, after[2] = 0x5500 | kShadeOn, after[11] = kModeOn;
      after[12] = 0x2a2a;
      for (size_t k = 0; k < std::size(cells); k++) want.add("display on: " + ol_hex(cells[k]), after[k]);
    }
    ol_expectLog(r.log(), want);
    // The registers.
    uint8_t shade = on ? kShadeOn : kShadeOff, nmi = on ? kNmiOn : kNmiOff;
    EXPECT_EQ(m.t->ppu->forcedBlank, (shade & 0x80) != 0);
    EXPECT_EQ(m.t->ppu->brightness, shade & 0x0f);
    EXPECT_EQ(m.t->autoJoyRead, (nmi & 1) != 0);
    EXPECT_FALSE(m.t->nmiEnabled);
    for (int k = 0; k < 8; k++) EXPECT_EQ(m.t->dma->channel[k].hdmaActive, k == 7) << k;
    EXPECT_TRUE(m.t->ppu->subtractColor);  // CGADSUB $80
    EXPECT_FALSE(m.t->ppu->halfColor);
    EXPECT_EQ(m.t->ppu->clipMode, 2);      // CGWSEL $80
    if (on) {
      EXPECT_EQ(m.t->vTimer, 0x0123);
    }
  }
}

// The three assignment entries and the re-assignment around the slot allocator's found path
// (the request masked or not picks the slot), and its failure, which writes nothing.
TEST(ObjectLibraryDisplay, PaletteAssignment) {
  ObjRun r;
  constexpr uint16_t kFree = 0xffff, kList = 0x2b72, kOwner = 0x1b32, kKeep = 0x1b42, kDirty = 0x1af2;
  // The allocator: the found path gives slot offset 2k for slot k; no free slot and nothing
  // to reclaim.
  for (int k = 0; k < 8; k++) r.imm(0x85cd5a + 5 * k, (uint16_t)(0x000e - 2 * k));
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x85cd46, 0x0000}, {0x85cd50, 0x0010}, {0x85cddb, 0x0018}, {0x85cde9, 0x0001}, {0x85cdf1, 0x000e},
      {0x85cdfe, kFree},  {0x85c72f, 0x00ff}, {0x85c746, 0xf1ff}, {0x85c758, 0x00ff}, {0x85c772, 0xf1ff},
  };
  for (auto& i : imms) r.operand(i.adr, i.v);
  Asm& a = r.a;
  OlWant want;
  r.enter();
  // Slot k owned by request $20 + k, slot 5 by $0123; every slot kept; an empty display list.
  for (int k = 0; k < 8; k++) {
    gm_set(a, (uint16_t)(kOwner + 2 * k), k == 5 ? 0x0123 : (uint16_t)(0x20 + k));
    gm_set(a, (uint16_t)(kKeep + 2 * k), 1), gm_set(a, (uint16_t)(kDirty + 2 * k), (uint16_t)(0x10 * k));
  }
  gm_set(a, kList + 0x18, 0xffff);
  constexpr uint16_t kObj = 6;
  auto setObj = [&]() {
    for (auto [w, v] : {std::pair{kPalette, (uint16_t)0x0e0e}, std::pair{kAttr, (uint16_t)0xabcd},
                        std::pair{kAttr2, (uint16_t)0x1234}, std::pair{kFrame, (uint16_t)0x9a9a},
                        std::pair{kFrameCount, (uint16_t)0x0007}, std::pair{kWanted, (uint16_t)0x0f8f},
                        std::pair{kShown, (uint16_t)0x0b3b}})
      gm_set(a, w + kObj, v);
  };
  auto logObj = [&]() {
    for (uint16_t w : {kPalette, kAttr, kAttr2, kFrame, kFrameCount, kShown}) gm_toLogAbs(a, w + kObj, gm::Keep::kA);
  };
  auto logDirty = [&]() {
    for (int k = 0; k < 8; k++) gm_toLogAbs(a, (uint16_t)(kDirty + 2 * k), gm::Keep::kA);
  };
  std::vector<uint16_t> dirty;
  for (int k = 0; k < 8; k++) dirty.push_back((uint16_t)(0x10 * k));
  const struct { const char* what; uint32_t entry; uint16_t request, slot; } assigns[] = {
      {"vid_obj_palette_assign, masked", 0x85c72d, 0x0123, 3},
      {"vid_obj_palette_assign_self, masked", 0x85c72b, 0x0124, 4},
      {"vid_obj_palette_assign_x, not masked", 0x85c728, 0x0123, 5},
      {"vid_obj_palette_assign, no slot", 0x85c72d, 0x0177, 0xffff},
  };
  gm_setDp(a, 0x2a, kObj);
  for (const auto& c : assigns) {
    std::string w = c.what;
    setObj();
    gm_setDp(a, 0x0a, 0x0020);  // slot 0's request: the allocator keeps its own copy of A
    a.ldx(c.entry == 0x85c72b ? 0x4444 : kObj).lda(c.request).jsl(c.entry);
    ol_logP(a, C), gm_toLogX(a, gm::Keep::kA);
    bool ok = c.slot != 0xffff;
    if (ok) gm_toLog(a);
    logObj(), logDirty();
    want.add(w + ": carry, X", {ok ? (uint16_t)0 : C, kObj});
    uint16_t o = (uint16_t)(2 * c.slot), attr = (uint16_t)((0xabcd & 0xf1ff) | o << 8);
    if (ok) want.add(w + ": A", attr), dirty[c.slot]++;
    want.add(w + ": obj_palette, the attribute words, the frame words, the shown word",
             {ok ? o : (uint16_t)0x0e0e, ok ? attr : (uint16_t)0xabcd, ok ? attr : (uint16_t)0x1234, 0x9a9a, 7, 0x0b3b});
    for (int k = 0; k < 8; k++) want.add(w + ": dirty word of slot " + std::to_string(k), dirty[k]);
  }
  // vid_obj_palette_reassign, with the interrupts masked on entry.
  for (auto [request, slot] : {std::pair{(uint16_t)0x0126, (uint16_t)6}, std::pair{(uint16_t)0x0177, (uint16_t)0xffff}}) {
    std::string w = "vid_obj_palette_reassign " + ol_hex(request);
    setObj();
    gm_setDp(a, 0x0a, 0x0020);
    a.op(0x78).ldx(0x4444).lda(request).jsl(0x85c754);  // SEI
    ol_logP(a, C | I), gm_toLogX(a, gm::Keep::kA);
    bool ok = slot != 0xffff;
    if (ok) gm_toLog(a);
    a.op(0x58);  // CLI
    logObj(), logDirty();
    want.add(w + ": carry and I, X", {ok ? (uint16_t)0 : (uint16_t)(C | I), kObj});
    uint16_t o = (uint16_t)(2 * slot), attr = (uint16_t)((0xabcd & 0xf1ff) | o << 8);
    if (ok) want.add(w + ": A", 0x0f8f);
    want.add(w + ": obj_palette, the attribute words, the frame words, the shown word",
             {ok ? o : (uint16_t)0x0e0e, ok ? attr : (uint16_t)0xabcd, 0x1234, ok ? (uint16_t)0 : (uint16_t)0x9a9a,
              ok ? (uint16_t)8 : (uint16_t)7, ok ? (uint16_t)0x0f8f : (uint16_t)0x0b3b});
    for (int k = 0; k < 8; k++) want.add(w + ": dirty word of slot " + std::to_string(k), dirty[k]);
  }
  r.go({{0x85c728, 0x85c781}});
  ol_expectLog(r.log(), want);
}

// The cycling process over the passes: the header words read once and masked, a number of
// colours per step written from the first palette entry on with the palette's dirty word
// raised, the list carrying on from where a step stopped and restarting the step at its end
// marker. The header's pointer advances, which the listings leave out, are given to the
// image as COP instructions whose handler adds 2 to dp $36.
TEST(ObjectLibraryDisplay, PaletteCycling) {
  constexpr uint16_t kBuffer = 0xc0a8, kDirty = 0x1ae2;
  constexpr int kPasses = 9;
  const struct {
    const char* what;
    uint16_t count, first, frames;
    std::vector<uint16_t> colours;
  } cases[] = {
      {"the marker in the middle of a step", 2, 0x21, 2, {0x0101, 0x0202, 0x0303, 0x0404, 0x0505}},
      {"the marker at a step's start", 3, 0x13, 3, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcRun r;
    Asm& s = r.s;
    r.operand(0x85c784, 0x00ff), r.operand(0x85c78d, 0x00ff), r.operand(0x85c797, 0x001e), r.operand(0x85c7a0, 0x00ff);
    s.label("cop").op8(0xe6, 0x36).op8(0xe6, 0x36).op(0x40);  // INC $36, INC $36, RTI
    for (uint32_t at : {0x85c788u, 0x85c79bu, 0x85c7a4u}) r.rom(at, {0x02, 0x00});  // COP #$00
    r.rom(0x00ffe4, {(uint8_t)kCopJump, (uint8_t)(kCopJump >> 8)});                // COP vector
    r.claim(0x7e0000 + kCopJump, 4, "the COP vector's JML");
    Asm& a = r.a;
    // The handler's JML in low work RAM, the parameter block in bank $7F.
    a.sep(0x20).op8(0xa9, 0x5c).staLong(0x7e0000 + kCopJump).rep(0x20);  // LDA #, 8 bits
    a.ldaAdr("cop").staLong(0x7e0000 + kCopJump + 1);
    a.sep(0x20).op8(0xa9, 0x88).staLong(0x7e0000 + kCopJump + 3).rep(0x20);
    std::vector<uint16_t> block = {(uint16_t)(0xff00 | c.count), (uint16_t)(0x7f00 | c.first),
                                   (uint16_t)(0x3300 | c.frames)};
    block.insert(block.end(), c.colours.begin(), c.colours.end());
    block.push_back(0x8000);
    for (size_t k = 0; k < block.size(); k++) a.lda(block[k]).staLong(0x7f4000 + 2 * (uint32_t)k);
    uint16_t base = (uint16_t)(kBuffer + 2 * c.first), dirtyAt = (uint16_t)(kDirty + 2 * (c.first >> 4));
    for (uint16_t k = 0; k < 8; k++) gm_set(a, (uint16_t)(base - 2 + 2 * k), 0xeeee);
    gm_set(a, dirtyAt, 0x0040);
    r.startP(
        [&](Asm& d) {
          for (uint16_t k = 0; k < 6; k++) gm_toLogAbs(d, (uint16_t)(base - 2 + 2 * k), gm::Keep::kA);
          gm_toLogAbs(d, dirtyAt, gm::Keep::kA);
        },
        kPasses);
    a.label("P");
    gm_setDp(a, 0x36, 0x4000), gm_setDp(a, 0x38, 0x007f);
    a.ldy(0x0042).lda(0xc781).ldx(0x0085).jsl(kSpawn);
    a.jml(kExit);
    r.go({{0x85c781, 0x85c788}, {0x85c78a, 0x85c79b}, {0x85c79d, 0x85c7a4}, {0x85c7a6, 0x85c7d2}});
    // The model: a step at the process's first run (pass 0) and then every frames passes.
    OlWant want;
    std::vector<uint16_t> entries(6, 0xeeee);
    size_t next = 0;
    uint16_t dirty = 0x0040;
    for (int k = 0; k < kPasses; k++) {
      if (k % c.frames == 0) {
        for (uint16_t n = 0; n < c.count;) {
          if (next == c.colours.size()) next = 0, n = 0;  // the marker: the step again from its start
          entries[1 + n++] = c.colours[next++];
        }
        dirty++;
      }
      std::string w = "pass " + std::to_string(k);
      for (size_t e = 0; e < entries.size(); e++) want.add(w + ": entry " + std::to_string((int)e - 1), entries[e]);
      want.add(w + ": the dirty word", dirty);
    }
    ol_expectLog(r.log(), want);
  }
}

// The slot allocator's edges: the reset of every slot and palette word, the owner search
// over each of the eight slots (the higher of two holders first), a request of the free
// mark found after the reclaim, which clears stale in-use marks first, and the colour filter
// called alone, on the hardware divider.
TEST(ObjectLibraryDisplay, PaletteSlotSearchResetReclaimAndFilter) {
  ObjRun r;
  constexpr uint16_t kFree = 0xffff, kBase = 0xc1a8, kList = 0x2b72, kOwner = 0x1b32, kInUse = 0x1b22, kKeep = 0x1b42;
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x85cced, 0x000e}, {0x85ccf0, kFree}, {0x85cd00, 0x001e},                      // the reset
      {0x85cd46, 0x0000}, {0x85cd50, 0x0010}, {0x85cd98, kBase}, {0x85cdaf, 0x001e},  // scan, load
      {0x85cddb, 0x0018}, {0x85cde9, 0x0001}, {0x85cdf1, 0x000e}, {0x85cdfe, kFree},  // reclaim
      {0x85cc7d, 0x001f}, {0x85cc89, 0x001f}, {0x85cc97, 0x001f}, {0x85cc9e, 0x0003},  // filter
  };
  for (auto& i : imms) r.operand(i.adr, i.v);
  for (int k = 0; k < 8; k++) r.operand(0x85cd5b + 5 * k, (uint16_t)(0x000e - 2 * k));  // slot 7 first
  std::vector<uint16_t> filterTable;
  for (int i = 0; i < 32; i++) filterTable.push_back((uint16_t)(0x2000 + i));
  r.romWords(0x85ccac, filterTable);
  Asm& a = r.a;
  OlWant want;
  r.enter();
  auto slots = [&](uint16_t base, std::initializer_list<uint16_t> vs) {
    int k = 0;
    for (uint16_t v : vs) gm_set(a, (uint16_t)(base + 2 * k++), v);
  };
  auto logSlots = [&](uint16_t base, int n) {
    for (int k = 0; k < n; k++) gm_toLogAbs(a, (uint16_t)(base + 2 * k), gm::Keep::kA);
  };
  // The reset.
  for (int k = 0; k < 8; k++) {
    gm_set(a, (uint16_t)(kOwner + 2 * k), (uint16_t)(0x1111 * k)), gm_set(a, (uint16_t)(kInUse + 2 * k), 1);
    gm_set(a, (uint16_t)(kKeep + 2 * k), 1);
  }
  for (int p = 0; p < 16; p++) gm_set(a, (uint16_t)(0x1ae2 + 2 * p), 0x7777), gm_set(a, (uint16_t)(0x1b02 + 2 * p), 0x8888);
  a.jsl(0x85ccec);
  logSlots(kOwner, 8), logSlots(kInUse, 8), logSlots(kKeep, 8), logSlots(0x1ae2, 16), logSlots(0x1b02, 16);
  for (int k = 0; k < 8; k++) want.add("reset: owner of slot " + std::to_string(k), kFree);
  for (const char* w : {"reset: in-use mark", "reset: keep word"})
    for (int k = 0; k < 8; k++) want.add(std::string(w) + " of slot " + std::to_string(k), 0);
  for (const char* w : {"reset: dirty word", "reset: request word"})
    for (int p = 0; p < 16; p++) want.add(std::string(w) + " of palette " + std::to_string(p), 0);
  // The owner search: each slot in turn, then a request held by slots 2 and 5.
  for (int k = 0; k < 8; k++) gm_set(a, (uint16_t)(kOwner + 2 * k), (uint16_t)(0x0100 + k));
  for (int k = 0; k < 8; k++) {
    a.ldx(0x4444).lda((uint16_t)(0x0100 + k)).jsl(0x85cd19);
    ol_logP(a, C), gm_toLog(a), gm_toLogX(a, gm::Keep::kA);
    want.add("found in slot " + std::to_string(k) + ": carry, A, X", {0, (uint16_t)(2 * k), 0x4444});
  }
  slots(kOwner, {0x0100, 0x0101, 0x0200, 0x0103, 0x0104, 0x0200, 0x0106, 0x0107});
  a.lda(0x0200).jsl(0x85cd19);
  gm_toLog(a);
  want.add("held by slots 2 and 5: the higher", 10);
  // The free mark asked for with every slot owned: the reclaim clears the stale marks, frees
  // the unkept slots 5 to 7, and the second search finds slot 7 without a load.
  slots(kOwner, {0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0306, 0x0307});
  slots(kKeep, {1, 1, 1, 1, 1, 0, 0, 0});
  slots(kInUse, {1, 1, 1, 1, 1, 1, 1, 1});
  gm_set(a, kList + 0x18, 0xffff);
  r.claim(0x7e0000u + kBase + 0xe0, 32, "vid_palette_buffer: the colours of OBJ slot 7", gm::Use::kGame);
  for (uint16_t c = 0; c < 32; c += 2) gm_set(a, (uint16_t)(kBase + 0xe0 + c), 0x5a5a);
  a.lda(kFree).jsl(0x85cd19);
  ol_logP(a, C), gm_toLog(a);
  logSlots(kOwner, 8), logSlots(kInUse, 8);
  gm_toLogAbs(a, kBase + 0xe2, gm::Keep::kA), gm_toLogAbs(a, kBase + 0xfe, gm::Keep::kA);
  want.add("the free mark after the reclaim: carry, A", {0, 14});
  for (int k = 0; k < 8; k++) want.add("owner of slot " + std::to_string(k), k >= 5 ? kFree : (uint16_t)(0x0300 + k));
  for (int k = 0; k < 8; k++) want.add("in-use mark of slot " + std::to_string(k), 0);
  want.add("slot 7's colours not loaded", {0x5a5a, 0x5a5a});
  // The filter alone, off and on: the masked fields summed, divided by 3, looked up.
  const uint16_t colours[] = {0x7fff, 0xffff, 0x0002, 0x0021, 0x0c42, 0x001f};
  for (uint16_t on : {0, 1}) {
    gm_set(a, 0x1b5e, on);
    for (uint16_t w : colours) {
      a.lda(w).ldx(0x1234).ldy(0x5678).jsl(0x85cc74);
      gm_toLog(a), gm_toLogX(a, gm::Keep::kA), gm_toLogY(a, gm::Keep::kA);
      uint16_t sum = (uint16_t)((w & 0x1f) + ((w >> 5) & 0x1f) + ((w >> 10) & 0x1f));
      want.add("the filter " + std::string(on ? "on" : "off") + " for " + ol_hex(w) + ": A, X, Y",
               {on ? (uint16_t)(0x2000 + sum / 3) : w, 0x1234, 0x5678});
    }
  }
  r.go({{0x85cc74, 0x85ccac}, {0x85ccec, 0x85cd0d}, {0x85cd19, 0x85cd8b}, {0x85cdc2, 0x85ce08}});
  ol_expectLog(r.log(), want);
}

// The interrupt mask of the re-assignment: an IRQ pending on entry is taken only after the
// object's words are written.
TEST(ObjectLibraryDisplay, ReassignWritesWithInterruptsMasked) {
  ObjRun r;
  constexpr uint16_t kObj = 6;
  for (int k = 0; k < 8; k++) r.operand(0x85cd5b + 5 * k, (uint16_t)(0x000e - 2 * k));
  r.operand(0x85c758, 0x00ff), r.operand(0x85c772, 0xf1ff);
  irqHandler(r, {kFrameCount + kObj, kPalette + kObj});
  Asm& a = r.a;
  r.enter();
  for (int k = 0; k < 8; k++) gm_set(a, (uint16_t)(0x1b32 + 2 * k), (uint16_t)(0x20 + k));
  gm_setDp(a, 0x2a, kObj), gm_set(a, kFrameCount + kObj, 7), gm_set(a, kPalette + kObj, 0x0e0e);
  irqPending(a);
  a.lda(0x0023).jsl(0x85c754);
  a.lda('r'), gm_toLog(a);
  a.op(0x78);  // SEI
  r.go({{0x85c754, 0x85c781}});
  OlWant want;
  want.add("the IRQ after the writes: the frame count, obj_palette", {'Q', 8, 6});
  want.add("back", 'r');
  ol_expectLog(r.log(), want);
}

// Display on acknowledges a pending timer IRQ before it unmasks the interrupts: with the
// timer IRQ enabled by its NMITIMEN value, none is taken.
TEST(ObjectLibraryDisplay, DisplayOnAcknowledgesThePendingIrq) {
  ObjRun r;
  r.operand(0x85c0e6, 0x0001), r.operand(0x85c0ee, 0x000f), r.operand(0x85c0fa, 0x0001), r.operand(0x85c10d, 0x0020);
  irqHandler(r, {});
  Asm& a = r.a;
  r.enter();
  gm_set(a, 0x1a28, 261), gm_set(a, 0x1a2a, 0);
  irqPending(a);
  a.jsl(0x85c0e5);
  a.lda('r'), gm_toLog(a);
  a.op(0x78);  // SEI
  MachinePair& m = r.go({{0x85c0e5, 0x85c11d}});
  OlWant want;
  want.add("back, no IRQ taken", 'r');
  ol_expectLog(r.log(), want);
  EXPECT_TRUE(m.t->vIrqEnabled);
  EXPECT_EQ(m.t->vTimer, 261);
}
