// Boot, the interrupt body, the v-blank routine, the two v-blank tasks and the object frame
// commit of bank $80 on the whole machine, translated against interpreted. The services they
// call are stand-ins that log what they see (tags, cells, the data bank, the direct page and
// the latched line counter); the boot and the interrupt run from their first listed
// instruction, the interrupt's through a real vertical-timer interrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"

namespace {

constexpr uint32_t kStand80 = gm::kStubs80.lo;  // bank-$80 stand-ins and trampolines

void tag(Asm& a, uint16_t t) { a.lda(t), gm_toLog(a); }
void logDb(Asm& a) { a.op(0x8b).op(0x8b).op(0x68).op16(0x29, 0x00ff), gm_toLog(a); }  // PHB PHB PLA
void logD(Asm& a) { a.op(0x7b), gm_toLog(a); }                                           // TDC
// The latched vertical counter (mode 0).
void logLine(Asm& a) {
  a.sep(0x20).op24(0xaf, 0x002137).op24(0xaf, 0x00213f).op24(0xaf, 0x00213d).op(0xeb);
  a.op24(0xaf, 0x00213d).op(0xeb).rep(0x20).op16(0x29, 0x01ff), gm_toLog(a);
}
// One read of $213D: its byte toggle left at the high byte, as a lone read leaves it.
void toggleVertical(Asm& a) { a.sep(0x20).op24(0xaf, 0x00213d).rep(0x20); }
// Busy-waits until the latched vertical counter is `line`.
void waitLine(Asm& a, uint16_t line, const std::string& name) {
  a.label(name).sep(0x20).op24(0xaf, 0x002137).op24(0xaf, 0x00213f).op24(0xaf, 0x00213d).op(0xeb);
  a.op24(0xaf, 0x00213d).op(0xeb).rep(0x20).op16(0x29, 0x01ff).op16(0xc9, line).branch(0xd0, name);
}
// HDMA channel 7 (one register, COLDATA) on tables of zeros in ROM bank $89, which no listing
// uses: enabling it transfers nothing. The channel starts at $F000; vid_hdma_table_select
// moves it to $E9CA or $E9EA in the same bank, so those hold a zero line count as well.
constexpr uint8_t kQuietBank = 0x89;
void quietHdma7(GameRun& r) {
  for (uint16_t t : {0xf000, 0xe9ca, 0xe9ea}) r.rom((uint32_t)kQuietBank << 16 | t, {0x00});
  Asm& a = r.a;
  gm_setReg(a, 0x004370, 0x00), gm_setReg(a, 0x004371, 0x32);
  gm_setReg(a, 0x004372, 0x00), gm_setReg(a, 0x004373, 0xf0), gm_setReg(a, 0x004374, kQuietBank);
}

// ---- boot ----

constexpr uint32_t kRngSeed = 0x80fe21, kDefaults = 0x808653, kObjReset = 0x88a390, kDisplayOn = 0x85c0e5, kClearState = 0x8086bb, kClearMatch = 0x85a9f3, kMainLoop = 0x88a863, kFlow = 0x8598d8;
using gm::kPass;
const uint16_t kConfig[6] = {3, 5, 1, 0, 4, 2};  // pad_button_config_default: button numbers

// The listed boot from $80:83F2, with the boot's immediates of the game and the tables the
// real VRAM clear and button-table builder read (offset 2n and value $11 * (n + 1) for button
// n, no mask words).
void bootImmediates(GameRun& r) {
  gm_listedBoot(r.image);
  r.imms(0x8083f2, 0x808434, {0, 1, 0, 1, 3, 0x98d8, 0x0085});
  r.imms(0x808434, 0x8084aa, {0x002f, 2, 5, 0x000a, 0xffff, 0xffff, 0xffff, 2, 0x00df});
  r.imms(0x88ac9d, 0x88aca8, {0x3662});
  gm_kernelImmediates(r.image);
  r.romWords(0x88c9f5, std::vector<uint16_t>(kConfig, kConfig + 6));
  for (uint16_t n = 0; n < 6; n++) {
    r.romWord(0x88ca86 + 2 * n, (uint16_t)(1 << n));
    r.romWord(0x88ca92 + 2 * n, (uint16_t)(2 * n));
    r.romWord(0x88ca9e + 2 * n, (uint16_t)(0x11 * (n + 1)));
  }
  for (uint16_t k = 0; k < 30; k++) r.romWord(0x88caaa + 2 * k, 0);
}

// The boot with D = $1800, as the reset entry leaves it.
void enterBoot(Asm& a) { a.lda(0x1800).op(0x5b).jml(0x8083f2); }

}  // namespace

// The store of 0 at $7E:0000 and the two block moves leave every byte of both banks 0 (marks
// at their edges and in the middle included, the stack's top bytes aside), the VRAM clear runs with data bank $80
// (VRAM words written beforehand are 0) and the random seeding is called with data bank $7E.
TEST(Boot, ClearsBothWorkRamBanksAndVram) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  bootImmediates(r);
  r.patch(kRngSeed).op(gm::STP);
  Asm& a = r.a;
  for (uint32_t adr : {0x7e0000u, 0x7e0002u, 0x7e1234u, 0x7e1ef0u, 0x7e2000u, 0x7e8001u, 0x7efffeu, 0x7f0000u, 0x7f7fffu,
                       0x7fc000u, 0x7ffffeu}) {
    a.lda(0xa5a5).staLong(adr);
    r.claim(adr, 2, "a mark for the clear", gm::Use::kGame);
  }
  const uint16_t vram[] = {0x0000, 0x0001, 0x1234, 0x4000, 0x7fff};
  for (uint16_t w : vram) a.lda(w).staLong(0x002116).lda(0x5a5a).staLong(0x002118);
  enterBoot(a);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  EXPECT_EQ(m.t->cpu->db, 0x7e);
  EXPECT_EQ(m.t->cpu->sp, 0x1ffc);  // the JSL's three bytes
  uint32_t nonzero = 0, first = 0;
  for (uint32_t k = 0; k < 0x20000; k++) {
    if (k >= 0x1ff0 && k <= 0x1fff) continue;
    if (m.byte(0x7e0000 + k) != 0 && nonzero++ == 0) first = k;
  }
  EXPECT_EQ(nonzero, 0u) << "first at " << std::hex << first;
  for (uint16_t w : vram) EXPECT_EQ(m.t->ppu->vram[w], 0) << std::hex << w;
  m.expectTranslated({{0x8083f2, 0x80841a}});
}

// The whole boot with its services outside the kernel pages as stand-ins: their order and
// what each finds done before it, every default boot_game_init writes (cells prefilled with
// $EE bytes by the seeding's stand-in, so stores of 0 and stores one byte off show), the
// button tables built from the copied configuration, the event cursor, and the first
// process: id 3, linked right after the root, run at $85:98D8 in the first pass.
TEST(Boot, DefaultsServicesAndFirstProcess) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  bootImmediates(r);
  // The three $FFFF words of the game told apart: the enable masks, the fighters chosen and $ECA2.
  r.imm(0x80847a, 0xfffe), r.imm(0x808483, 0xfffd);
  const std::vector<std::pair<uint16_t, uint16_t>> fill = {
      {0x1a26, 0x1a2a}, {0x1c4a, 0x1c62}, {0x3668, 0x3672}, {0x36c0, 0x36c4}, {0x36ce, 0x36d2},
      {0x36e2, 0x36e6}, {0x387e, 0x388c}, {0x3892, 0x3896}, {0x38a6, 0x38ac}, {0x3a44, 0x3a52},
      {0x3a8a, 0x3a8e}, {0xec98, 0xec9c}, {0xeca0, 0xeca4}, {0xee02, 0xee06}};
  for (auto [lo, hi] : fill) r.claim(0x7e0000 | lo, hi - lo, "cells the defaults may write, prefilled", gm::Use::kGame);
  {
    Asm& s = r.atLabel(kRngSeed, "rng_seed");
    tag(s, 0xfe21), logDb(s);
    s.lda(0x1212).staLong(0x7e1812);  // the root's dp $12, which the process pool's set-up keeps
    s.lda(0xeeee);
    for (size_t k = 0; k < fill.size(); k++) {
      std::string l = "fill" + std::to_string(k);
      s.ldx(fill[k].first).label(l).op24(0x9f, 0x7e0000).op(0xe8).op(0xe8).op16(0xe0, fill[k].second);
      s.branch(0xd0, l);
    }
    s.op(0x6b);
  }
  {
    Asm& s = r.atLabel(kDefaults, "state_defaults");
    tag(s, 0x8653), gm_toLogLong(s, 0x38aa), gm_toLogLong(s, 0x387e), gm_toLogLong(s, 0x3a4e), s.op(0x6b);
  }
  {
    Asm& s = r.atLabel(kObjReset, "obj_reset");
    tag(s, 0xa390), gm_toLogLong(s, 0x3556), gm_toLogLong(s, 0x1812), gm_toLogLong(s, 0x366e), gm_toLogLong(s, 0x36d0);
    gm_toLogLong(s, 0xeca2), s.op(0x6b);
  }
  {
    Asm& s = r.atLabel(kDisplayOn, "display_on");
    tag(s, 0xc0e5), gm_toLogLong(s, 0x36c2), gm_toLogLong(s, 0x1a28), gm_toLogLong(s, (uint16_t)(0x3836 + 2 * kConfig[5]));
    s.op(0x6b);
  }
  tag(r.atLabel(kClearState, "clear_state"), 0x86bb), r.s.op(0x6b);
  tag(r.atLabel(kClearMatch, "clear_match"), 0xa9f3), r.s.op(0x6b);
  {
    Asm& s = r.atLabel(kMainLoop, "main_loop");
    tag(s, 0xa863), logD(s), logDb(s);
    s.jsl(kPass);
    tag(s, 0xdead), s.op(gm::STP);  // the first process did not run
  }
  {
    Asm& s = r.atLabel(kFlow, "flow");
    tag(s, 0x98d8), logD(s), s.ldaDp(0x02), gm_toLog(s), s.op(gm::STP);
  }
  enterBoot(r.a);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  uint16_t block = m.word(0x7e1800);
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xfe21, 0x7e, 0x8653, 5, kConfig[0], kConfig[5], 0xa390, 0x3662, 0x1212,
                                            0xffff, 0xfffe, 0xfffd, 0xc0e5, 2, 0x00df, 0x66, 0x86bb, 0xa9f3,
                                            0xa863, 0x1800, 0x7e, 0x98d8, block, 3}));
  EXPECT_NE(block, 0);
  // The defaults over the prefilled bytes.
  std::map<uint32_t, uint8_t> want;
  for (auto [lo, hi] : fill)
    for (uint32_t k = lo; k < hi; k++) want[k] = 0xee;
  auto word = [&](uint32_t adr, uint16_t v) { want[adr] = (uint8_t)v, want[adr + 1] = (uint8_t)(v >> 8); };
  for (uint32_t c : {0x36e4, 0x38a8}) word(c, 0x002f);
  word(0x3a8c, 2);
  for (uint32_t c : {0x1c4d, 0x1c4f, 0xec9a, 0xee04, 0x1c5f}) word(c, 0);
  word(0x38aa, 5);
  for (uint32_t k = 0; k < 6; k++) word(0x387e + 2 * k, kConfig[k]), word(0x3a44 + 2 * k, kConfig[k]);
  for (uint32_t c : {0x366c, 0x366e}) word(c, 0xffff);
  for (uint32_t c : {0x36d0, 0x3894}) word(c, 0xfffe);
  word(0xeca2, 0xfffd);
  word(0x36c2, 2);
  word(0x1a28, 0x00df);
  for (auto [adr, v] : want) EXPECT_EQ(m.byte(0x7e0000 + adr), v) << std::hex << adr;
  // Both players' tables from their copies: button kConfig[k] at position k.
  for (uint16_t k = 0; k < 6; k++) {
    EXPECT_EQ(m.word(0x7e3836 + 2 * kConfig[k]), 0x11 * (k + 1)) << k;
    EXPECT_EQ(m.word(0x7e39fc + 2 * kConfig[k]), 0x11 * (k + 1)) << k;
  }
  EXPECT_EQ(m.word(0x7e3556), 0x3662);
  // The pool: the first process took block $0100, the rest chained from $0200 to $1400.
  EXPECT_EQ(block, 0x0100);
  EXPECT_EQ(m.word(0x7e2484), 0x0200);
  for (uint16_t b = 0x0200; b < 0x1400; b += 0x100) EXPECT_EQ(m.word(0x7e0000 + b), b + 0x100) << std::hex << b;
  EXPECT_EQ(m.word(0x7e1400), 0);
  m.expectTranslated({{0x8083f2, 0x8084a9}, {0x88ac9d, 0x88aca7}});
  EXPECT_GT(m.translated, 80u);
}

// ---- the interrupt ----

namespace {

constexpr uint32_t kPaletteUpload = 0x87fe15, kSound = 0x84f167;
constexpr uint16_t kIrqFrames = 0x1a0a, kVidFrames = 0x1a0c, kBudget = 0x1b58, kLast = 0x1a32, kList = 0x1a3a, kUpload = 0x1a6a, kIrqMode = 0x1b5c, kVblankMode = 0x36c2, kIrqLine = 0x1a28;
using gm::kTick;

// The real sprite-table upload, object-frame transfers and VRAM queue of the kernel pages
// (the values the game uses; every object's frame handler is the one slot routine).
void transferImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88b9fe, 0x0004}, {0x88ba04, 0xc4aa}, {0x88ba0a, 0x007e}, {0x88ba10, 0x0220}, {0x88ba1b, 0x01},
      {0x88b922, 0x01},   {0x88b927, 0x80},   {0x88b937, 0x0069}, {0x88b948, 0x80a8}, {0x88b957, 0x01},
      {0x88b96e, 0x80a8}, {0x88b981, 0x01},   {0x88b992, 0x18},   {0x88b997, 0x7e},   {0x88ba62, 0x003e},
      {0x88bac1, 0x003e}, {0x88ba7b, 0x01},   {0x88ba80, 0x80},   {0x88ba85, 0x18},   {0x88ba99, 0x0054},
      {0x88baa2, 0x11f8}, {0x88bab9, 0x01},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  for (uint16_t o = 0; o < 24; o += 2) {
    r.romWord(0x88b9e3 + o, 0xb920);
    r.romWord(0x86e322 + o, (uint16_t)(0x100 * o));
    r.romWord(0x86e33a + o, (uint16_t)(0x2000 + 0x200 * o));
  }
}

// The transfer cost of the list entries 0 to last/2: object o sends 1 << o/2 bytes.
uint16_t listCost(uint16_t last) {
  uint16_t c = 0;
  for (uint16_t o = 0; o <= last; o += 2) c = (uint16_t)(c + (1 << o / 2) + 0x69);
  return c;
}

}  // namespace

// Interrupts taken in a WAI, one per case: irq_mode picks the routine through its table (2:
// the v-blank routine), vid_vblank_mode the task; the tick counters counted and the budget
// cleared before the palettes, the object transfers (their cost in the budget) only for a
// list index below $18, the list left empty, the line register taken from vid_irq_line for
// the next interrupt (whose line the palette stand-in sees), forced blank with HDMA off, and
// every register, width and the data bank of the interrupted code given back. A missing
// acknowledge would take the interrupt again at once. The sprite table reaches OAM in every
// v-blank, also after the queue's run has left channel 0 in its two-register mode.
TEST(Interrupt, BodyAndVblankRoutine) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  // Two records per case, then the count of the sound stand-in's calls.
  const uint16_t kRec = (uint16_t)gm::kTestBuffers.lo;
  const uint32_t kCount = 0x7e0000u + kRec + 0x200;
  SysRun r;
  r.claim(0x7e0000u + kRec, 0x202, "the records and the interrupt count");
  gm_listedInterruptBody(r.image);
  r.imms(0x808743, 0x8087b2, {0x1700, 0x1700, 0x80, 0xc0, 0x0018, 0xfffe});
  transferImmediates(r);
  Asm& b = r.patch(kStand80);
  const uint16_t alt = (uint16_t)b.pc;
  tag(b, 0xa170), b.op(0x8a), gm_toLog(b), logD(b), logDb(b), b.op(0x60);  // TXA ... RTS
  uint16_t task[3];
  for (int k = 0; k < 3; k++) {
    task[k] = (uint16_t)b.pc;
    tag(b, (uint16_t)(0x7a50 + 2 * k)), b.op(0x8a), gm_toLog(b), logD(b), logDb(b), gm_toLogLong(b, kBudget);
    gm_toLogLong(b, kLast), b.op(0x60);
  }
  r.romWords(0x808713, {alt, 0x8766, alt});
  r.romWords(0x808707, {task[0], task[1], task[2]});
  {
    Asm& s = r.atLabel(kPaletteUpload, "palette_upload");
    tag(s, 0xfe15), gm_toLogLong(s, kTick), gm_toLogLong(s, kIrqFrames), gm_toLogLong(s, kVidFrames), gm_toLogLong(s, kBudget);
    logLine(s), logD(s), logDb(s), s.op(0x6b);
  }
  {
    // Called once per interrupt: more interrupts than cases stop the machine (an interrupt that
    // is not acknowledged comes back at once).
    Asm& s = r.atLabel(kSound, "sound");
    s.op24(0xaf, kCount).op(0x1a).staLong(kCount).op16(0xc9, 12).branch(0x90, "sound_ok").op(gm::STP);
    tag(s.label("sound_ok"), 0xf167), logD(s), s.op(0x6b);
  }
  struct Case {
    uint16_t irqMode, vblankMode, line, last;
    uint8_t widths;  // SEP mask of the interrupted code
    uint16_t d, db;
  } cases[] = {
      {0, 2, 0x00df, 0xfffe, 0x00, 0x0000, 0x7e}, {4, 2, 0x00df, 0xfffe, 0x20, 0x0300, 0x7f},
      {2, 2, 0x00df, 0xfffe, 0x00, 0x1800, 0x7e}, {2, 0, 0x00df, 0x0000, 0x30, 0x0000, 0x7e},
      {2, 4, 0x00e6, 0x0016, 0x20, 0x0300, 0x80}, {2, 2, 0x0100, 0xffff, 0x10, 0x0000, 0x7f},
      {2, 0, 0x00df, 0x0018, 0x00, 0x1700, 0x7e}, {2, 2, 0x00df, 0x0014, 0x00, 0x0000, 0x7e},
  };
  Asm& a = r.a;
  a.op(0x78);  // SEI
  quietHdma7(r);
  a.lda(0x0100).staAbs(kTick), a.lda(0x0200).staAbs(kIrqFrames), a.lda(0x0300).staAbs(kVidFrames);
  for (uint16_t o = 0; o < 24; o += 2) a.lda(o).staAbs((uint16_t)(kList + o)).stzAbs((uint16_t)(0x1a82 + o));
  // The sprite table: word k is $5000 + 2k.
  a.ldx(0).label("oam").op(0x8a).op(0x18).op16(0x69, 0x5000).op16(0x9d, 0xc4aa);  // TXA CLC ADC STA abs,X
  a.op(0xe8).op(0xe8).op16(0xe0, 0x0220).branch(0xd0, "oam");                       // INX INX CPX BNE
  a.lda(0x00df).staLong(0x004209);
  gm_setReg(a, 0x004200, 0x21);
  ASSERT_LE(0x40 * std::size(cases), 0x200u);
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    a.lda(c.irqMode).staAbs(kIrqMode), a.lda(c.vblankMode).staAbs(kVblankMode), a.lda(c.line).staAbs(kIrqLine);
    a.lda(c.last).staAbs(kLast), a.lda(0x5555).staAbs(kBudget);
    for (uint16_t o = 0; o < 24; o += 2) a.lda((uint16_t)(1 << o / 2)).staAbs((uint16_t)(kUpload + o));
    gm_setReg(a, 0x002100, 0x0f), gm_setReg(a, 0x00420c, 0x80);
    a.lda(c.d).op(0x5b).op16(0xf4, (uint16_t)(c.db * 0x0101)).op(0xab).op(0xab);  // TCD, PEA, PLB, PLB
    a.lda(0x1234).ldx(0x5678).ldy(0x9abc);
    if (c.widths) a.sep(c.widths);
    a.op(0x58);  // CLI
    a.record((uint16_t)(kRec + 0x40 * k));
    a.op(0xcb);  // WAI
    a.record((uint16_t)(kRec + 0x40 * k + 0x20));
    a.op(0x78).rep(0x30).op16(0xf4, 0x7e7e).op(0xab).op(0xab).lda(0).op(0x5b);  // SEI, mode 0, DB $7E, D 0
    gm_logWord(a, kTick);  // after the case's stand-in words
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  // The model; the palette stand-in runs after the sprite table's DMA, a few lines on.
  std::vector<uint16_t> want;
  std::vector<size_t> lineAt;
  uint16_t tick = 0x0100, irqf = 0x0200, vidf = 0x0300, reg = 0x00df;
  for (const Case& c : cases) {
    if (c.irqMode != 2) {
      want.insert(want.end(), {0xa170, c.irqMode, 0x1700, 0x80});
    } else {
      tick++, irqf++, vidf++;
      want.insert(want.end(), {0xfe15, tick, irqf, vidf, 0});
      lineAt.push_back(want.size());
      want.insert(want.end(), {reg, 0x1700, 0x80});
      reg = c.line;
      want.insert(want.end(), {(uint16_t)(0x7a50 + c.vblankMode), c.vblankMode, 0x1700, 0x80,
                               c.last < 0x18 ? listCost(c.last) : (uint16_t)0, 0xfffe});
    }
    want.insert(want.end(), {0xf167, 0x1700, tick});
  }
  std::vector<uint16_t> got = r.log();
  if (got.size() == want.size())
    for (size_t k : lineAt) {
      EXPECT_LE((got[k] + 262 - want[k]) % 262, 6) << "line " << got[k] << " for " << want[k];
      got[k] = want[k];
    }
  EXPECT_EQ(got, want);
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(k);
    Record before = m.record((uint16_t)(kRec + 0x40 * k)), after = m.record((uint16_t)(kRec + 0x40 * k + 0x20));
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0)
        << std::hex << "a " << after.a << " x " << after.x << " y " << after.y << " d " << after.d << " s "
        << after.s << " p " << after.p << " db " << after.db;
  }
  EXPECT_TRUE(m.t->ppu->forcedBlank);
  for (int k = 0; k < 0x100; k++) EXPECT_EQ(m.t->ppu->oam[k], 0x5000 + 2 * k) << k;
  for (int k = 0; k < 0x20; k++) EXPECT_EQ(m.t->ppu->highOam[k], k & 1 ? 0x52 : k) << k;
  EXPECT_EQ(m.t->ppu->brightness, 0);
  EXPECT_FALSE(m.t->dma->channel[7].hdmaActive);
  EXPECT_EQ(m.t->vTimer, reg);
  m.expectTranslated({{0x808743, 0x8087ae}});
}

// ---- the v-blank tasks ----

namespace {

constexpr uint32_t kBgDma = 0x849d4e, kBgScroll = 0x849ccf, kCam = 0x888138,
                   kBgVblank = 0x84a841, kOamBuild = 0x808000, kPadRead = 0x80fdc3, kEdges = 0x88aca8;
constexpr uint32_t kVblankFull = 0x808826, kVblankPads = 0x80889d;

struct Shadows {
  uint8_t hdma, inidisp, coldata, cgadsub, cgwsel, tm;
};

struct TaskCase {
  uint16_t start, irqLine;  // the line the task starts on, vid_irq_line
  Shadows sh;
};

// The wait: at once from line 225 on and below vid_irq_line, else until line 225.
uint16_t restoreLine(const TaskCase& c) { return c.start >= 225 || c.start < c.irqLine ? c.start : 225; }

// The pads task is seen a line after its restore, so its cases sit next to the thresholds;
// the full task's first stand-in after the restore comes after the commit, some lines on, so
// its cases lie lines apart from the other outcome.
const std::vector<TaskCase> kPadsCases = {
    {100, 0x00df, {0x00, 0x0f, 0xe1, 0x00, 0x00, 0x1f}}, {223, 0x00df, {0x80, 0x08, 0x22, 0x81, 0x02, 0x11}},
    {224, 0x00e1, {0x00, 0x8f, 0x43, 0x42, 0x30, 0x13}}, {200, 0x00c0, {0x80, 0x01, 0x84, 0x03, 0xc1, 0x04}},
    {200, 0x00df, {0x00, 0x0a, 0x9f, 0x24, 0x10, 0x08}}, {230, 0x00df, {0x80, 0x0c, 0xf5, 0xa3, 0x52, 0x15}},
};
const std::vector<TaskCase> kFullCases = {
    {100, 0x00df, {0x80, 0x0c, 0xf5, 0xa3, 0x52, 0x15}}, {213, 0x00d5, {0x00, 0x8f, 0x43, 0x42, 0x30, 0x13}},
    {214, 0x00e1, {0x80, 0x01, 0x84, 0x03, 0xc1, 0x04}}, {200, 0x00c0, {0x00, 0x0a, 0x9f, 0x24, 0x10, 0x08}},
    {200, 0x00df, {0x00, 0x08, 0x22, 0x81, 0x02, 0x11}}, {230, 0x00df, {0x80, 0x0f, 0xe1, 0xa5, 0x52, 0x1f}},
};

// Runs the task once per case from the case's line with the services as stand-ins; the
// trampoline logs the data bank and D after the task's RTS. Each task's wait is entered with
// $213D's byte toggle at the high byte (by the driver, and for the full task by the layer
// scroll stand-in), which the wait's $213F read resets.
MachinePair& runTask(SysRun& r, uint32_t taskAdr, const std::vector<TaskCase>& cases) {
  r.imms(0x808826, 0x80889d, {0x01ff, 0x00e1, 0x01});
  r.imms(0x80889d, 0x8088ec, {0x01ff, 0x00e1});
  r.imms(0x8087b2, 0x808826, {0x0016, 0x11f8, 0x14f4, 1, 0, 0x0020});
  {
    Asm& s = r.atLabel(kBgDma, "bg_dma");
    tag(s, 0x9d4e), logDb(s), logLine(s), s.op(0x6b);
  }
  tag(r.atLabel(kBgScroll, "bg_scroll"), 0x9ccf), toggleVertical(r.s), r.s.op(0x6b);
  {
    Asm& s = r.atLabel(kCam, "cam");
    tag(s, 0x8138), logDb(s), logD(s), logLine(s), gm_toLogLong(s, 0x1b02), s.op(0x6b);
  }
  tag(r.atLabel(kBgVblank, "bg_vblank"), 0xa841), logDb(r.s), r.s.op(0x6b);
  tag(r.atLabel(kOamBuild, "oam_build"), 0x8000), logDb(r.s), r.s.op(0x6b);
  {
    Asm& s = r.atLabel(kPadRead, "pad_read");
    tag(s, 0xfdc3), logLine(s), logDb(s), logD(s), s.op(0x6b);
  }
  tag(r.atLabel(kEdges, "edges"), 0xaca8), logDb(r.s), r.s.op(0x6b);
  Asm& t = r.patch(kStand80);
  t.op16(0x20, (uint16_t)taskAdr);  // JSR
  logDb(t), logD(t), t.op(0x6b);
  Asm& a = r.a;
  a.op(0x78);
  gm_setReg(a, 0x004200, 0x00);
  quietHdma7(r);
  for (uint16_t x = 0; x < 24; x += 2) a.stzAbs((uint16_t)(0x1a9a + x));  // no frame pending
  gm_setReg(a, 0x002103, 0x00), gm_setReg(a, 0x002102, 0x55);
  a.lda(1).staAbs(0x1b52).stzAbs(0x1b54);  // a new HDMA table page for the selection to take
  a.lda(0x4321).staAbs(0x1a34);             // the commit's byte total, cleared by the commit
  for (size_t k = 0; k < cases.size(); k++) {
    const TaskCase& c = cases[k];
    a.lda(c.irqLine).staAbs(kIrqLine);
    const uint16_t cells[6] = {0x1a18, 0x1a14, 0x1a1a, 0x1a1c, 0x1a1e, 0x1a24};
    const uint8_t vals[6] = {c.sh.hdma, c.sh.inidisp, c.sh.coldata, c.sh.cgadsub, c.sh.cgwsel, c.sh.tm};
    for (int j = 0; j < 6; j++) a.lda((uint16_t)(0xee00 | vals[j])).staAbs(cells[j]);
    a.lda((uint16_t)(k + 1)).staAbs(0x1ae2);  // a pending palette word: the commit copies it
    waitLine(a, c.start, "line" + std::to_string(k));
    toggleVertical(a);
    a.op16(0xf4, 0x8080).op(0xab).op(0xab).lda(0x1700).op(0x5b);
    a.jsl(kStand80);
    a.op16(0xf4, 0x7e7e).op(0xab).op(0xab).lda(0).op(0x5b);
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  EXPECT_TRUE(m.run());
  return m;
}

// The PPU registers as the last case's shadows left them.
void expectShadows(const Snes* s, const Shadows& sh) {
  const Ppu* p = s->ppu;
  EXPECT_EQ(p->forcedBlank, (sh.inidisp & 0x80) != 0);
  EXPECT_EQ(p->brightness, sh.inidisp & 0x0f);
  for (int i = 0; i < 8; i++) EXPECT_EQ(s->dma->channel[i].hdmaActive, ((sh.hdma >> i) & 1) != 0) << i;
  EXPECT_EQ(p->fixedColorB, sh.coldata & 0x1f);  // the last case sets all three components
  EXPECT_EQ(p->fixedColorG, sh.coldata & 0x1f);
  EXPECT_EQ(p->fixedColorR, sh.coldata & 0x1f);
  for (int i = 0; i < 6; i++) EXPECT_EQ(p->mathEnabled[i], ((sh.cgadsub >> i) & 1) != 0) << i;
  EXPECT_EQ(p->halfColor, (sh.cgadsub & 0x40) != 0);
  EXPECT_EQ(p->subtractColor, (sh.cgadsub & 0x80) != 0);
  EXPECT_EQ(p->directColor, (sh.cgwsel & 1) != 0);
  EXPECT_EQ(p->addSubscreen, (sh.cgwsel & 2) != 0);
  EXPECT_EQ(p->preventMathMode, (sh.cgwsel >> 4) & 3);
  EXPECT_EQ(p->clipMode, sh.cgwsel >> 6);
  for (int i = 0; i < 5; i++) EXPECT_EQ(p->layer[i].mainScreenEnabled, ((sh.tm >> i) & 1) != 0) << i;
}

// Compares a task's log with the model, allowing `slack` lines after each expected line.
void expectTaskLog(std::vector<uint16_t> got, const std::vector<uint16_t>& want,
                   const std::vector<std::pair<size_t, uint16_t>>& lineAt) {
  if (got.size() == want.size())
    for (auto [k, slack] : lineAt) {
      EXPECT_TRUE(got[k] >= want[k] && got[k] <= want[k] + slack) << "line " << got[k] << " for " << want[k];
      got[k] = want[k];
    }
  EXPECT_EQ(got, want);
}

}  // namespace

// vid_vblank_pads from lines below, at and above vid_irq_line and 225: the joypads are read
// once the wait lets it go on, with data bank $7E; the display registers carry the shadows;
// the OAM address is left alone; the task returns with data bank $80.
TEST(VblankTasks, PadsTaskWaitsForLine225) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  MachinePair& m = runTask(r, kVblankPads, kPadsCases);
  std::vector<uint16_t> want;
  std::vector<std::pair<size_t, uint16_t>> lineAt;
  for (const TaskCase& c : kPadsCases) {
    want.push_back(0xfdc3);
    lineAt.push_back({want.size(), 1});
    want.insert(want.end(), {restoreLine(c), 0x7e, 0x1700, 0x80, 0x1700});
  }
  expectTaskLog(r.log(), want, lineAt);
  expectShadows(m.t, kPadsCases.back().sh);
  EXPECT_EQ(m.t->ppu->oamAdr, 0x55);
  EXPECT_FALSE(m.t->ppu->oamInHigh);
  EXPECT_EQ(m.word(0x7e1b54), 0);
  m.expectTranslated({{0x80889d, 0x8088eb}});
}

// vid_vblank_full: the layer transfers and the HDMA table choice before the wait (data bank
// $80), the wait as in the pads task, the OAM address, the commit (it copies the pending
// palette word), then camera, layers, sprite table, joypads and button events with data bank
// $7E and D = $1700, and back to data bank $80.
TEST(VblankTasks, FullTaskOrderAndWait) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  MachinePair& m = runTask(r, kVblankFull, kFullCases);
  std::vector<uint16_t> want;
  std::vector<std::pair<size_t, uint16_t>> lineAt;  // the commit lies between restore and camera
  for (size_t k = 0; k < kFullCases.size(); k++) {
    const TaskCase& c = kFullCases[k];
    want.insert(want.end(), {0x9d4e, 0x80});
    lineAt.push_back({want.size(), 1});
    want.insert(want.end(), {c.start, 0x9ccf, 0x8138, 0x7e, 0x1700});
    lineAt.push_back({want.size(), 8});
    want.insert(want.end(), {restoreLine(c), (uint16_t)(k + 1), 0xa841, 0x7e, 0x8000, 0x7e, 0xfdc3});
    lineAt.push_back({want.size(), 12});
    want.insert(want.end(), {restoreLine(c), 0x7e, 0x1700, 0xaca8, 0x7e, 0x80, 0x1700});
  }
  expectTaskLog(r.log(), want, lineAt);
  expectShadows(m.t, kFullCases.back().sh);
  EXPECT_EQ(m.t->ppu->oamAdr, 0);
  EXPECT_TRUE(m.t->ppu->oamInHigh);
  EXPECT_EQ(m.word(0x7e1ae2), 0);
  EXPECT_EQ(m.word(0x7e1b54), 1);  // the HDMA table selection ran
  EXPECT_EQ(m.word(0x7e1a34), 0);
  m.expectTranslated({{0x808826, 0x80889c}, {0x8087b2, 0x808825}});
}

// ---- the object frame commit ----

namespace {

struct FrameObj {
  uint16_t ready, second, half, kind, draw, changed, palette, attr, attr2, upload;
};
// Arrays 24 bytes apart, by object offset.
constexpr uint16_t kReady = 0x1a9a, kSecond = 0x1a82, kHalf = 0x1ab2, kKind = 0x2b8c, kDraw = 0x2ba4,
                   kChanged = 0x1aca, kPalette = 0x5608, kAttr = 0x24d2, kAttr2 = 0x258a, kPending = 0x1ae2,
                   kRequest = 0x1b02, kCommitBytes = 0x1a34;

struct CommitCase {
  const char* what;
  std::map<uint16_t, FrameObj> objs;  // by offset; the others have no frame ready
  std::map<int, uint16_t> pending;    // palette slot -> word; the others 0
};

struct CommitState {
  FrameObj o[12];
  uint16_t pending[16], request[16], last, bytes;
  std::vector<uint16_t> list;
};

CommitState commitInput(const CommitCase& c) {
  CommitState st{};
  for (int k = 0; k < 12; k++) st.o[k] = {0, 0x0101, 0x14f4, 0x0202, 0x0303, 0, 0xffff, 0x0404, 0x0505, 0x0606};
  for (auto& [x, o] : c.objs) st.o[x / 2] = o;
  for (int k = 0; k < 16; k++) st.pending[k] = c.pending.count(k) ? c.pending.at(k) : 0, st.request[k] = 0x7777;
  st.last = 0xfffe, st.bytes = 0x4321;
  return st;
}

// The commit as its steps define it.
void commitModel(CommitState& st) {
  st.bytes = 0;
  for (int x = 22; x >= 0; x -= 2) {
    FrameObj& o = st.o[x / 2];
    uint16_t n = o.ready;
    if (n == 0) continue;
    uint16_t t = (uint16_t)(n + o.second + st.bytes);
    if (t >= 0x11f8) continue;
    st.bytes = t, o.upload = n, o.ready = 0;
    o.half ^= 0x14f4;
    o.draw = o.kind;
    if (o.changed) {
      o.changed = 0;
      if (!(o.palette & 0x8000)) st.pending[8 + o.palette / 2] = 1, o.attr2 = o.attr;
    }
    st.last = (uint16_t)(st.last + 2);
    st.list.push_back((uint16_t)x);
  }
  for (int k = 0; k < 16; k++) st.request[k] = st.pending[k], st.pending[k] = 0;
}

}  // namespace

// The commit over the twelve objects, highest offset first: frames that fit the limit
// with their second blocks (the boundary $11F7 taken, $11F8 refused, smaller frames of lower
// offsets still taken), the words a committed frame changes, the palette flag with a slot,
// with a negative slot and unset, and the pending palette words moved to the requests.
TEST(VblankTasks, ObjectFrameCommit) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  auto obj = [](uint16_t ready, uint16_t second, uint16_t changed = 0, uint16_t palette = 0xffff) {
    return FrameObj{ready, second, 0x14f4, (uint16_t)(0x0e00 | ready >> 8), 0x0303, changed, palette,
                    (uint16_t)(0x3200 | second), 0x0505, 0x0606};
  };
  std::map<uint16_t, FrameObj> twelve;
  for (uint16_t x = 0; x < 24; x += 2) twelve[x] = obj((uint16_t)(0x100 + 8 * x), (uint16_t)(x & 4 ? 0x40 : 0));
  twelve[6].half = 0;
  const CommitCase cases[] = {
      {"twelve frames", twelve, {}},
      {"3000 and 3000", {{22, obj(3000, 0)}, {20, obj(3000, 0)}}, {}},
      {"3000 and 1000", {{22, obj(3000, 0)}, {20, obj(1000, 0)}}, {}},
      {"the limit with second blocks",
       {{22, obj(0x1000, 0x100)}, {20, obj(0x200, 0)}, {18, obj(0x00f7, 0)}, {16, obj(1, 0)}, {14, obj(0, 0x10)}},
       {}},
      {"exactly below the limit", {{12, obj(0x1100, 0xf7)}, {10, obj(1, 0)}}, {}},
      {"palettes",
       {{22, obj(0x10, 0, 1, 0x000e)}, {20, obj(0x10, 0, 1, 0xffff)}, {18, obj(0x10, 0, 0, 0x0004)},
        {16, obj(0x10, 0, 2, 0x0000)}, {14, obj(0x10, 0, 1, 0x8002)}, {12, obj(0, 0, 1, 0x0006)},
        {0, obj(0x1200, 0, 1, 0x0008)}},
       {{3, 5}, {8, 0}, {12, 9}, {15, 1}}},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.what);
    SysRun r;
    r.imms(0x8087b2, 0x808826, {0x0016, 0x11f8, 0x14f4, 1, 0, 0x0020});
    Asm& t = r.patch(kStand80);
    t.op16(0x20, 0x87b2).op(0x6b);  // JSR vid_obj_commit, RTL
    CommitState st = commitInput(c);
    Asm& a = r.a;
    for (uint16_t x = 0; x < 24; x += 2) {
      const FrameObj& o = st.o[x / 2];
      const std::pair<uint16_t, uint16_t> w[] = {{kReady, o.ready},     {kSecond, o.second},   {kHalf, o.half},
                                                 {kKind, o.kind},       {kDraw, o.draw},       {kChanged, o.changed},
                                                 {kPalette, o.palette}, {kAttr, o.attr},       {kAttr2, o.attr2},
                                                 {kUpload, o.upload}};
      for (auto [arr, v] : w) a.lda(v).staAbs((uint16_t)(arr + x));
      a.lda(0xeeee).staAbs((uint16_t)(kList + x));
    }
    for (int k = 0; k < 16; k++) {
      a.lda(st.pending[k]).staAbs((uint16_t)(kPending + 2 * k));
      a.lda(st.request[k]).staAbs((uint16_t)(kRequest + 2 * k));
    }
    a.lda(st.last).staAbs(kLast).lda(st.bytes).staAbs(kCommitBytes);
    a.op16(0xf4, 0x8080).op(0xab).op(0xab).lda(0x1700).op(0x5b);  // data bank $80, D = $1700
    a.jsl(kStand80);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    commitModel(st);
    auto w = [&](uint16_t adr) { return m.word(0x7e0000 | adr); };
    for (uint16_t x = 0; x < 24; x += 2) {
      SCOPED_TRACE(x);
      const FrameObj& o = st.o[x / 2];
      EXPECT_EQ(w((uint16_t)(kReady + x)), o.ready);
      EXPECT_EQ(w((uint16_t)(kUpload + x)), o.upload);
      EXPECT_EQ(w((uint16_t)(kHalf + x)), o.half);
      EXPECT_EQ(w((uint16_t)(kDraw + x)), o.draw);
      EXPECT_EQ(w((uint16_t)(kChanged + x)), o.changed);
      EXPECT_EQ(w((uint16_t)(kAttr2 + x)), o.attr2);
      EXPECT_EQ(w((uint16_t)(kSecond + x)), o.second);
      EXPECT_EQ(w((uint16_t)(kKind + x)), o.kind);
      EXPECT_EQ(w((uint16_t)(kPalette + x)), o.palette);
      EXPECT_EQ(w((uint16_t)(kAttr + x)), o.attr);
    }
    EXPECT_EQ(w(kLast), st.last);
    EXPECT_EQ(w(kCommitBytes), st.bytes);
    for (size_t k = 0; k < 12; k++)
      EXPECT_EQ(w((uint16_t)(kList + 2 * k)), k < st.list.size() ? st.list[k] : 0xeeee) << k;
    for (int k = 0; k < 16; k++) {
      EXPECT_EQ(w((uint16_t)(kPending + 2 * k)), st.pending[k]) << k;
      EXPECT_EQ(w((uint16_t)(kRequest + 2 * k)), st.request[k]) << k;
    }
    m.expectTranslated({{0x8087b2, 0x808825}});
  }
}
