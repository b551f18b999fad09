// The background-slot routines at the start of page $84:A800 on the whole machine,
// translated against interpreted: the v-blank step that places the slots and copies their
// positions into the scroll shadows, and the block write to VRAM by DMA and by the queue.
#include <iterator>

#include "objscripts.h"
#include "snes/ppu.h"
#include "snes/snes.h"

using namespace os;

namespace {

constexpr uint32_t kVblankUpdate = 0x84a841, kRowWrite = 0x84a80e;
constexpr uint16_t kScrollX = 0xec2a, kScrollY = 0xec2c, kPanel = 0xeadc;
constexpr uint16_t kPosX = 0xeb7a, kPosY = 0xeb92, kBand1 = 0xebaa, kBand2 = 0xebb2, kFactor = 0xebca,
                   kOrigin = 0xebf2, kYOff = 0xebfa, kPageData = 0xeb3a, kTables = 0xd5ca;
constexpr uint16_t kPanelA = 0x0002, kPanelB = 0x0003;  // the panel slots compared at $A901, $A919
// The shadow words, in the order the test reads them back.
constexpr uint16_t kShadows[] = {0xec6a, 0xec6c, 0xec6e, 0xec70, 0xec72, 0xec74, 0xec76, 0xec78,
                                 0xec82, 0xec84, 0xec8e, 0xec90};

uint16_t tableValue(int table, uint16_t scroll) { return (uint16_t)(0x1000 * (table + 1) + 3 * scroll + 7); }

}  // namespace

// vid_bg_vblank_update ($84:A841): vid_bg_slot_positions places the slots whose scroll
// factor is not negative (the first from three tables, the second from the fourth, the
// third and the fourth both from the fifth, each plus the slot's origin; all at the
// vertical scroll word), vid_bg_slot_scroll runs next (a stand-in that logs what it sees),
// and vid_bg_shadow_copy copies the positions with the vertical offsets added, the third
// and fourth slots' pairs only when the panel slot word differs from its immediate.
TEST(BgSlots, VblankPositionsAndShadowCopy) {
  ScriptRun r;
  const uint32_t slotLoads[4] = {0x84a853, 0x84a880, 0x84a899, 0x84a8b2};  // LDX # of each slot's block
  for (int s = 0; s < 4; s++) r.imm(slotLoads[s], (uint16_t)(2 * s));
  r.imm(0x84a901, kPanelA);
  r.imm(0x84a919, kPanelB);
  Asm& scroll = r.at(0x84a5dc);  // vid_bg_slot_scroll
  scroll.lda('S');
  gm_logAUsingY(scroll);
  logWord(scroll, kPosX);
  logWord(scroll, kShadows[0]);
  scroll.op(0x6b);

  struct Case {
    const char* what;
    uint16_t sx, sy, panel;
    uint16_t factor[4], origin[4], yoff[4];
  } cases[] = {
      {"all four slots", 3, 0x0040, 0, {0, 0, 0, 0}, {0x10, 0x20, 0x30, 0x40}, {1, 2, 3, 4}},
      {"the second slot off", 5, 0x0041, 1, {0, 0x8000, 0x7fff, 0}, {0x11, 0x21, 0x31, 0x41}, {5, 6, 7, 8}},
      {"the panel in the third slot", 7, 0x0042, kPanelA, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"the panel in the fourth slot", 8, 0x0043, kPanelB, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      {"the first slot off; sums wrap", 0x1ff, 0xfff0, 0, {0xffff, 0, 0, 0}, {0, 0xf000, 0xf800, 0xfc00},
       {0, 0x20, 0x30, 0x40}},
      {"no slot placed: the kept positions are copied", 0x11, 0x0044, 0, {0x8000, 0x8000, 0x8000, 0xffff},
       {1, 2, 3, 4}, {0x10, 0x20, 0x30, 0x40}},
      {"only the third slot off", 0x12, 0x0045, 0, {0, 0x7fff, 0x8000, 0}, {5, 6, 7, 8}, {1, 3, 5, 7}},
      {"only the fourth slot off", 0, 0x0046, 1, {0x0100, 0, 0, 0x8000}, {8, 7, 6, 5}, {2, 4, 6, 8}},
  };
  Asm& a = r.a;
  for (const Case& c : cases) {
    gm_set(a, kScrollX, c.sx), gm_set(a, kScrollY, c.sy), gm_set(a, kPanel, c.panel);
    for (int s = 0; s < 4; s++) {
      gm_set(a, kFactor + 2 * s, c.factor[s]), gm_set(a, kOrigin + 2 * s, c.origin[s]);
      gm_set(a, kYOff + 2 * s, c.yoff[s]);
      gm_set(a, kPosX + 2 * s, (uint16_t)(0xd000 + s)), gm_set(a, kPosY + 2 * s, (uint16_t)(0xd300 + s));
    }
    gm_set(a, kFactor + 8, (uint16_t)(c.factor[3] ^ 0x8000));  // the word after the four: the other sign
    gm_set(a, kBand1, 0xd100), gm_set(a, kBand2, 0xd200);
    for (int t = 0; t < 5; t++)
      for (uint16_t i : {c.sx, (uint16_t)(c.sx + 1)})  // the next entry differs
        gm_set(a, (uint16_t)(kTables + 0x400 * t + 2 * i), tableValue(t, i));
    for (size_t k = 0; k < std::size(kShadows); k++) gm_set(a, kShadows[k], (uint16_t)(0xe000 + k));
    a.jsl(kVblankUpdate);
    for (int s = 0; s < 4; s++) logWord(a, kPosX + 2 * s);
    logWord(a, kBand1), logWord(a, kBand2);
    for (int s = 0; s < 4; s++) logWord(a, kPosY + 2 * s);
    for (uint16_t w : kShadows) logWord(a, w);
  }
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  constexpr size_t kPer = 3 + 10 + std::size(kShadows);
  ASSERT_EQ(log.size(), kPer * std::size(cases));
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    uint16_t x[4], y[4], band1 = 0xd100, band2 = 0xd200;
    const int table[4] = {0, 3, 4, 4};
    for (int s = 0; s < 4; s++) {
      x[s] = (uint16_t)(0xd000 + s), y[s] = (uint16_t)(0xd300 + s);
      if (c.factor[s] & 0x8000) continue;
      x[s] = (uint16_t)(tableValue(table[s], c.sx) + c.origin[s]);
      y[s] = c.sy;
      if (s == 0) {
        band1 = (uint16_t)(tableValue(1, c.sx) + c.origin[0]);
        band2 = (uint16_t)(tableValue(2, c.sx) + c.origin[0]);
      }
    }
    uint16_t sh[12];
    for (int i = 0; i < 12; i++) sh[i] = (uint16_t)(0xe000 + i);
    uint16_t y0 = (uint16_t)(y[0] + c.yoff[0]);
    sh[0] = x[0], sh[1] = y0, sh[2] = band1, sh[3] = y0, sh[4] = band2, sh[5] = y0;
    sh[6] = x[1], sh[7] = (uint16_t)(y[1] + c.yoff[1]);
    if (c.panel != kPanelA) sh[8] = x[2], sh[9] = (uint16_t)(y[2] + c.yoff[2]);
    if (c.panel != kPanelB) sh[10] = x[3], sh[11] = (uint16_t)(y[3] + c.yoff[3]);
    std::vector<uint16_t> want = {'S', x[0], 0xe000};  // the positions before the scroll step, the shadows after
    want.insert(want.end(), x, x + 4);
    want.push_back(band1), want.push_back(band2);
    want.insert(want.end(), y, y + 4);
    want.insert(want.end(), sh, sh + 12);
    EXPECT_EQ(std::vector<uint16_t>(log.begin() + kPer * k, log.begin() + kPer * (k + 1)), want);
  }
  m.expectTranslated({{0x84a841, 0x84a92e}});
}

// vid_bg_row_write ($84:A80E): the source of block A is ((A with its bytes exchanged) << 3)
// + the slot's page data, so blocks 32 and above wrap and a high byte adds eight times its
// value. With the display off the block goes to VRAM at once by DMA (data bank $80 for the
// call, $7E again after it); with it on, through vid_vram_fill_rows and the queue that the
// NMI sends. The stack, dp $18 and dp $36 are as before on both paths.
TEST(BgSlots, RowWriteByDmaAndByQueue) {
  ScriptRun r;
  constexpr uint16_t kCount = 0x0020, kDisplay = 0x3694;
  // In the tests' buffers: the source words the blocks are sent from, the NMI's count.
  constexpr uint16_t kSource = 0x6800, kSourceEnd = 0x70fe, kNmiCount = 0x70fe;
  r.imm(0x84a822, 0x007e), r.imm(0x84a827, kCount);  // the DMA path: source bank, bytes
  r.imm(0x84a834, 0x007e), r.imm(0x84a839, kCount);  // the queued path
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88badd, 0x18}, {0x88bae2, 0x01}, {0x88bae7, 0x80}, {0x88baec, 0x01},  // DMA: VMDATA, mode 1, channel 0
      {0x88ba62, 0x003e}, {0x88bac1, 0x003e}, {0x88ba7b, 0x01}, {0x88ba80, 0x80}, {0x88ba85, 0x18},
      {0x88ba99, 0x0054}, {0x88baa2, 0x11f8}, {0x88bab9, 0x01}, {0x88bb42, 0x0800}, {0x88bb47, 0x0800},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  // The NMI handler sends the VRAM queue and counts.
  Asm& n = r.patch(gm::kNmi);
  n.sep(0x20).op24(0xaf, 0x004210).rep(0x20);
  gm_dataBank(n, 0x80);
  n.stzAbs(0x1b58).jsl(0x88ba79);
  n.op24(0xaf, 0x7e0000 | kNmiCount).op(0x1a).staLong(0x7e0000 | kNmiCount);
  n.rep(0x30).op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB PLD PLY PLX PLA RTI

  // The pages give each case its own block of the source words (its address after the row).
  const uint16_t pages[4] = {0x6840, 0x6000, 0x6080, 0x40c0};
  struct Case {
    const char* what;
    uint16_t block, slot, vram;
    bool queued;
  } cases[] = {
      {"block 0 by DMA", 0, 0, 0x1000, false},                               // $6840
      {"block 1 of the second slot", 1, 2, 0x1200, false},                   // $6800
      {"block 33 wraps to block 1", 33, 4, 0x1400, false},                   // $6880
      {"a high byte adds eight times its value", 0x0105, 6, 0x1600, false},  // $68C8
      {"block 1 through the queue", 1, 0, 0x1800, true},                     // $7040
      {"a high byte through the queue", 0x0102, 2, 0x1a00, true},            // $7008
  };
  Asm& a = r.a;
  a.sep(0x20).op8(0xa9, 0x80).staLong(0x002100).rep(0x20);  // forced blank
  // The source words: the address EOR $5A5A.
  a.ldx(kSource).label("fill").op(0x8a).op16(0x49, 0x5a5a).op16(0x9d, 0x0000).op(0xe8).op(0xe8);
  a.op16(0xe0, kSourceEnd).branch(0xd0, "fill");
  for (int s = 0; s < 4; s++) gm_set(a, kPageData + 2 * s, pages[s]);
  gm_set(a, kDisplay, 0);
  bool queue = false;
  for (const Case& c : cases) {
    if (c.queued && !queue) {
      queue = true;
      gm_set(a, kDisplay, 1);
      a.stzAbs(0x1a2c).stzAbs(0x1a2e);
      a.sep(0x20).op8(0xa9, 0x81).staLong(0x004200).rep(0x20);  // NMI on: the queue is sent
    }
    gm_set(a, 0x0018, c.slot), gm_set(a, 0x0036, c.vram), gm_set(a, 0x00e4, 0x1111);
    a.op(0x3b);  // TSC
    gm_logAUsingY(a);
    a.lda(c.block).jsl(kRowWrite);
    a.op(0x8b).sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x00ff);  // PHB, PLA: the data bank
    gm_logAUsingY(a);
    a.op(0x3b);
    gm_logAUsingY(a);
    for (uint16_t d : {0x0018, 0x0036, 0x00e4}) logWord(a, d);
  }
  MachinePair& m = r.go();

  std::vector<uint16_t> log = m.log();
  ASSERT_EQ(log.size(), 6 * std::size(cases));
  const uint16_t* vram = m.t->ppu->vram;
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    uint16_t swapped = (uint16_t)(c.block << 8 | c.block >> 8);
    uint16_t src = (uint16_t)((uint16_t)(swapped << 3) + pages[c.slot / 2]);
    ASSERT_TRUE(src >= kSource && src + kCount <= kSourceEnd) << std::hex << src;
    const uint16_t* l = &log[6 * k];
    EXPECT_EQ(l[1], 0x7e) << "the data bank after the call";
    EXPECT_EQ(l[2], l[0]) << "the stack after the call";
    EXPECT_EQ(l[3], c.slot);
    EXPECT_EQ(l[4], c.vram) << "dp $36";
    EXPECT_EQ(l[5], c.queued ? (uint16_t)(src + kCount) : 0x1111) << "dp $E4";
    for (int w = 0; w < kCount / 2; w++)
      EXPECT_EQ(vram[(c.vram + w) & 0x7fff], (uint16_t)((src + 2 * w) ^ 0x5a5a)) << "word " << w;
    EXPECT_NE(vram[(c.vram + kCount / 2) & 0x7fff], (uint16_t)((src + kCount) ^ 0x5a5a)) << "one block only";
  }
  EXPECT_GT(m.word(0x7e0000 | kNmiCount), 0);
  m.expectTranslated({{0x84a80e, 0x84a840}});
}
