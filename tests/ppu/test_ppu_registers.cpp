/*
 * Checks the register interface, frame hooks and saved-state section of the PPU through a bench
 * that writes and reads ports by their low address byte. Table-driven cases set up state, run an
 * ordered list of port accesses and then inspect the resulting fields. Order matters inside a
 * case, because reads as well as writes move address pointers, flip-flops and latches. The later
 * tests cover address remapping, open bus, unused ports and the frame hooks with direct code. The
 * state tests save a unit to bytes, pin where fields land, load the bytes into a fresh unit and
 * check which field values are accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ppu_fixture.h"
#include "snes/statehandler.h"

namespace {

// One step of a register case: a write, or a read with the byte it must return.
struct Op {
  bool read;
  uint8_t adr;
  // The byte to store for a write, or the exact byte expected back for a read.
  uint8_t val;
};
Op W(uint8_t adr, uint8_t val) { return {false, adr, val}; }
Op R(uint8_t adr, uint8_t expect) { return {true, adr, expect}; }

// The setup may poke fields directly, so a case can start from state that port writes alone would
// take many steps to reach. The check sees the unit only after the last op.
struct RegCase {
  const char* name;
  std::function<void(PpuBench&)> setup;
  std::vector<Op> ops;
  std::function<void(const Ppu&)> check;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter, so a failing case shows its description.
void PrintTo(const RegCase& c, std::ostream* os) { *os << c.name; }

// Cases with nothing to set up or check still need a callable here, since calling an empty
// std::function throws.
void none(PpuBench&) {}
void noCheck(const Ppu&) {}

// Fills words from $1000 so that the bytes tell which word was read: word $1003 holds $1303 and
// word $1020 holds $3020. A stale buffer or a wrong increment therefore returns a visibly
// different byte.
void vramWords(PpuBench& t) {
  for (int i = 0; i < 0x300; i++) t.ppu->vram[0x1000 + i] = static_cast<uint16_t>(((i + 0x10) << 8) | i);
}

const RegCase kRegCases[] = {
    {"reset: $213F reads 3 on NTSC, display off", none, {R(0x3F, 0x03)},
     [](const Ppu& p) {
       EXPECT_TRUE(p.forcedBlank);
       EXPECT_EQ(p.vramIncrement, 1);
       EXPECT_EQ(p.mosaicSize, 1);
       EXPECT_EQ(p.mosaicStartLine, 1);
     }},
    // Each read returns the buffer, refills it from the current address, then advances.
    {"VRAM low-byte reads: P, P, P+1, P+2", vramWords,
     {W(0x15, 0x00), W(0x16, 0x00), W(0x17, 0x10), R(0x39, 0x00), R(0x39, 0x00), R(0x39, 0x01), R(0x39, 0x02),
      R(0x3A, 0x13), R(0x3A, 0x13)},
     [](const Ppu& p) { EXPECT_EQ(p.vramPointer, 0x1004); }},
    {"VRAM high-byte reads with increment 32 after the high byte", vramWords,
     {W(0x15, 0x81), W(0x16, 0x00), W(0x17, 0x10), R(0x39, 0x00), R(0x3A, 0x10), R(0x3A, 0x10), R(0x3A, 0x30),
      R(0x39, 0x40)},
     [](const Ppu& p) { EXPECT_EQ(p.vramPointer, 0x1060); }},
    {"VRAM prefetch on the low address byte alone", vramWords, {W(0x17, 0x10), W(0x16, 0x05), R(0x39, 0x05)},
     noCheck},
    {"VRAM writes: increment 128 after the low byte", none,
     {W(0x15, 0x02), W(0x16, 0x00), W(0x17, 0x20), W(0x18, 0x34), W(0x19, 0x12), W(0x18, 0x78), W(0x19, 0x56)},
     [](const Ppu& p) {
       EXPECT_EQ(p.vram[0x2000], 0x0034);  // the high byte went to the next word
       // Built from two pairs of writes: the high byte $12 of the first pair lands here after the
       // pointer has moved by 128, then the second pair supplies the low byte $78.
       EXPECT_EQ(p.vram[0x2080], 0x1278);
       EXPECT_EQ(p.vram[0x2100], 0x5600);
       EXPECT_EQ(p.vramPointer, 0x2100);
     }},
    {"VRAM writes: increment after the high byte, addresses wrap at $8000", none,
     {W(0x15, 0x80), W(0x16, 0xFF), W(0x17, 0xFF), W(0x18, 0xCD), W(0x19, 0xAB)},
     [](const Ppu& p) {
       // The pointer was set to $FFFF, but the access drops bit 15 and hits word $7FFF. The
       // pointer itself then wraps from $FFFF to 0 as a 16-bit value.
       EXPECT_EQ(p.vram[0x7FFF], 0xABCD);
       EXPECT_EQ(p.vramPointer, 0x0000);
     }},
    // The two port flip-flops are shared by reads and writes.
    {"OAM: a write then a read continue one word", [](PpuBench& t) { t.ppu->oam[0] = 0xBBAA, t.ppu->oam[1] = 0xDDCC; },
     {W(0x02, 0x00), W(0x03, 0x00), W(0x04, 0x11), R(0x38, 0xBB), R(0x38, 0xCC), R(0x38, 0xDD)},
     [](const Ppu& p) {
       EXPECT_EQ(p.oam[0], 0xBBAA);  // a lone first byte never reaches the table
       // The write took the first half of word 0, so the first read returns its high byte $BB and
       // advances to word 1. The next two reads finish that word and leave the address at 2.
       EXPECT_EQ(p.oamAdr, 2);
     }},
    {"OAM: word 255 then the high table, which wraps back to the low table", none,
     {W(0x02, 0xFF), W(0x04, 0x34), W(0x04, 0x12), W(0x04, 0xA1), W(0x04, 0xA2), W(0x02, 0x0F), W(0x03, 0x01),
      W(0x04, 0xB1), W(0x04, 0xB2)},
     [](const Ppu& p) {
       EXPECT_EQ(p.oam[255], 0x1234);
       // The address carries on from word 255 into the high table with no new address write, so
       // the next two bytes form pair 0.
       EXPECT_EQ(p.highOam[0], 0xA1);
       EXPECT_EQ(p.highOam[1], 0xA2);
       EXPECT_EQ(p.highOam[30], 0xB1);  // pair 15
       EXPECT_EQ(p.highOam[31], 0xB2);
       EXPECT_TRUE(p.oamInHigh);
       // Passing pair 15 does not leave the high table: the address just counts on to $10 with the
       // flag still set.
       EXPECT_EQ(p.oamAdr, 0x10);
     }},
    {"OAM: high table addressed modulo 16 pairs; reads wrap to the low table",
     [](PpuBench& t) { t.ppu->highOam[2] = 0x5A, t.ppu->highOam[3] = 0xA5, t.ppu->oam[0] = 0x4321; },
     {W(0x03, 0x01), W(0x02, 0x11), R(0x38, 0x5A), R(0x38, 0xA5), W(0x02, 0xFF), R(0x38, 0x00), R(0x38, 0x00),
      R(0x38, 0x21)},
     [](const Ppu& p) {
       // The switch back to the low table comes when the address passes $FF. The reads at $FF
       // returned pair 15, and the following read already gives the low byte of word 0.
       EXPECT_FALSE(p.oamInHigh);
       EXPECT_EQ(p.oamAdr, 0);
     }},
    {"OAM: $2102 restarts the word, $2103 sets the priority rotation", none,
     {W(0x02, 0x04), W(0x04, 0x99), W(0x02, 0x04), W(0x04, 0x22), W(0x04, 0x11), W(0x03, 0x80)},
     [](const Ppu& p) {
       // The $99 was waiting as a first byte when $2102 was written again, which dropped it, so
       // $22 and $11 make up the word.
       EXPECT_EQ(p.oam[4], 0x1122);
       EXPECT_TRUE(p.objPriority);
       // Storing the word had advanced the address to 5. The $2103 write reloads it from the last
       // $2102 value, 4.
       EXPECT_EQ(p.oamAdr, 4);
       EXPECT_FALSE(p.oamInHigh);
     }},
    {"CGRAM: all 16 bits stored, pointer wraps", none,
     {W(0x21, 0xFF), W(0x22, 0x9A), W(0x22, 0xFF), W(0x22, 0x01)},
     [](const Ppu& p) {
       EXPECT_EQ(p.cgram[255], 0xFF9A);
       EXPECT_EQ(p.cgramPointer, 0);
       // The third data byte is a first half again, so it waits in the buffer with the flip-flop
       // set and colour 0 is not touched.
       EXPECT_EQ(p.cgramBuffer, 0x01);
       EXPECT_TRUE(p.cgramSecondWrite);
     }},
    // Bit 7 of the second byte comes from the second chip's open bus (the low byte just read).
    {"CGRAM reads: low byte, then high bits 0-6 with open-bus bit 7",
     [](PpuBench& t) { t.ppu->cgram[5] = 0xFF9A, t.ppu->cgram[6] = 0x7F1A; },
     {W(0x21, 0x05), R(0x3B, 0x9A), R(0x3B, 0xFF), R(0x3B, 0x1A), R(0x3B, 0x7F)},
     [](const Ppu& p) { EXPECT_EQ(p.cgramPointer, 7); }},
    {"CGRAM: a write then a read share the flip-flop", [](PpuBench& t) { t.ppu->cgram[0] = 0x1234; },
     {W(0x21, 0x00), W(0x22, 0x77), R(0x3B, 0x12)},
     [](const Ppu& p) {
       // The written $77 stays in the buffer. It still uses up the first half of the access, so
       // the read returns the high byte $12 and moves the pointer on.
       EXPECT_EQ(p.cgram[0], 0x1234);
       EXPECT_EQ(p.cgramPointer, 1);
     }},
    {"scroll: $210D twice gives BG1 $234 and mode 7 $1234", none, {W(0x0D, 0x34), W(0x0D, 0x12)},
     [](const Ppu& p) {
       // The scroll register keeps 10 bits of $1234, the mode 7 one 13 bits, which here loses
       // nothing.
       EXPECT_EQ(p.bgLayer[0].hScroll, 0x234);
       EXPECT_EQ(p.m7matrix[6], 0x1234);
     }},
    {"scroll: vertical uses the last scroll byte, mode 7 V the last mode 7 byte", none,
     {W(0x0D, 0x12), W(0x0E, 0x78), W(0x0E, 0x56)},
     [](const Ppu& p) {
       // The two writes to $210E combine to $5678: AND $3FF gives $278, AND $1FFF gives $1678. The
       // earlier $12 has been pushed out of both latches.
       EXPECT_EQ(p.bgLayer[0].vScroll, 0x278);
       EXPECT_EQ(p.m7matrix[7], 0x1678);
     }},
    // Horizontal: bits 3-7 from the last scroll byte, bits 0-2 from the last horizontal byte.
    {"scroll: horizontal takes bits from both latches", none, {W(0x0F, 0xFF), W(0x10, 0xA8), W(0x0F, 0x01)},
     [](const Ppu& p) {
       // $100 from the new byte, $A8 from the last scroll byte (a vertical write) and 7 from the
       // low bits of the earlier $FF add up to $1AF.
       EXPECT_EQ(p.bgLayer[1].hScroll, 0x1AF);
       EXPECT_EQ(p.bgLayer[1].vScroll, (0xA8 << 8 | 0xFF) & 0x3FF);
       EXPECT_EQ(p.scrollPrev, 0x01);
       EXPECT_EQ(p.scrollPrev2, 0x01);
     }},
    {"scroll: a mode 7 register write feeds the mode 7 latch only", none,
     {W(0x11, 0x40), W(0x1B, 0x11), W(0x0D, 0x03)},
     [](const Ppu& p) {
       // The $40 from $2111 survives the $211B write in the scroll latch, giving $340, while the
       // mode 7 value takes its low byte from the $11 written to $211B.
       EXPECT_EQ(p.bgLayer[0].hScroll, 0x340);
       EXPECT_EQ(p.m7matrix[6], 0x0311);
       EXPECT_EQ(p.bgLayer[2].hScroll, 0x000);  // ($4000 | 0) AND $3FF
     }},
    {"mode 7: centre keeps 13 bits, matrix 16 signed bits", none,
     {W(0x1F, 0xFF), W(0x1F, 0xFF), W(0x1D, 0x00), W(0x1D, 0x80)},
     [](const Ppu& p) {
       EXPECT_EQ(p.m7matrix[4], 0x1FFF);
       EXPECT_EQ(p.m7matrix[2], -32768);
     }},
    {"mode 7 product $0100 x -1", none,
     {W(0x1B, 0x00), W(0x1B, 0x01), W(0x1C, 0xFF), R(0x34, 0x00), R(0x35, 0xFF), R(0x36, 0xFF), R(0x04, 0xFF)},
     noCheck},
    {"mode 7 product $1234 x $56", none,
     {W(0x1B, 0x34), W(0x1B, 0x12), W(0x1C, 0x56), R(0x34, 0x78), R(0x35, 0x1D), R(0x36, 0x06)}, noCheck},
    {"mode 7 product -2 x $7F", none,
     {W(0x1B, 0xFE), W(0x1B, 0xFF), W(0x1C, 0x7F), R(0x34, 0x02), R(0x35, 0xFF), R(0x36, 0xFF)}, noCheck},
    // hPos 1288 -> hCount $142; vPos 300 = $12C. $213F reports the latch and restarts both sequences.
    {"counter latch, high bits, $213F reset",
     [](PpuBench& t) { t.snes->hPos = 1288, t.snes->vPos = 300, t.snes->openBus = 0x5A; },
     {R(0x37, 0x5A), R(0x3C, 0x42), R(0x3C, 0x43), R(0x3D, 0x2C), R(0x3D, 0x2D), R(0x3C, 0x42), R(0x3F, 0x43),
      R(0x3F, 0x03), R(0x3C, 0x42), R(0x3C, 0x43)},
     [](const Ppu& p) { EXPECT_FALSE(p.countersLatched); }},
    {"$213F: field flag and PAL bit",
     [](PpuBench& t) {
       t.snes->palTiming = true;
       // The first frame start after reset sets the field flag, so $213F reads $80 for the field,
       // $10 for PAL and the constant 3.
       ppu_handleFrameStart(t.ppu);
     },
     {R(0x3F, 0x93)}, noCheck},
    {"$213E: time and range over, open-bus bit 4",
     [](PpuBench& t) { t.ppu->timeOver = true, t.ppu->rangeOver = true, t.ppu->ppu1openBus = 0xFF; },
     {R(0x3E, 0xD1), R(0x3E, 0xD1), R(0x05, 0xD1)}, noCheck},
    {"$2101: second name table with 16-bit wrap", none, {W(0x01, 0xFF)},
     [](const Ppu& p) {
       EXPECT_EQ(p.objSize, 7);
       // The low three bits, 7, select $E000. The second table lies (3 + 1) * $1000 words further
       // on, at $12000, which wraps to $2000.
       EXPECT_EQ(p.objTileAdr1, 0xE000);
       EXPECT_EQ(p.objTileAdr2, 0x2000);
     }},
    {"$2106: mosaic size and start line from the machine's line", [](PpuBench& t) { t.snes->vPos = 0x105; },
     {W(0x06, 0xF5)},
     [](const Ppu& p) {
       // The high nibble 15 means size 16, and the low nibble 5 selects layers 0 and 2. Line $105
       // is stored as 5.
       EXPECT_EQ(p.mosaicSize, 16);
       EXPECT_EQ(p.mosaicStartLine, 5);
       EXPECT_TRUE(p.bgLayer[0].mosaicEnabled && p.bgLayer[2].mosaicEnabled);
       EXPECT_FALSE(p.bgLayer[1].mosaicEnabled || p.bgLayer[3].mosaicEnabled);
     }},
    {"windows and colour math registers", none,
     {W(0x23, 0x9A), W(0x25, 0x0C), W(0x2A, 0xE4), W(0x2B, 0x09), W(0x30, 0xE3), W(0x31, 0xE5), W(0x32, 0xBF),
      W(0x32, 0x4A), W(0x32, 0x20)},
     [](const Ppu& p) {
       // Each layer takes one nibble, from bit 0 up: window 1 inverse, window 1 enable, window 2
       // inverse, window 2 enable. $9A gives BG1 the nibble $A and BG2 the nibble 9.
       const WindowLayer& bg1 = p.windowLayer[0];
       EXPECT_TRUE(!bg1.window1inversed && bg1.window1enabled && !bg1.window2inversed && bg1.window2enabled);
       const WindowLayer& bg2 = p.windowLayer[1];
       EXPECT_TRUE(bg2.window1inversed && !bg2.window1enabled && !bg2.window2inversed && bg2.window2enabled);
       const WindowLayer& obj = p.windowLayer[4];
       EXPECT_TRUE(!obj.window1inversed && !obj.window1enabled && obj.window2inversed && obj.window2enabled);
       // Two bits per layer: $E4 is 3, 2, 1, 0 from the top down, so layers 0 to 3 get their own
       // index. $09 then gives sprites 1 and the colour window 2.
       EXPECT_EQ(p.windowLayer[0].maskLogic, 0);
       EXPECT_EQ(p.windowLayer[1].maskLogic, 1);
       EXPECT_EQ(p.windowLayer[2].maskLogic, 2);
       EXPECT_EQ(p.windowLayer[3].maskLogic, 3);
       EXPECT_EQ(p.windowLayer[4].maskLogic, 1);
       EXPECT_EQ(p.windowLayer[5].maskLogic, 2);
       EXPECT_TRUE(p.directColor && p.addSubscreen);
       EXPECT_EQ(p.preventMathMode, 2);
       EXPECT_EQ(p.clipMode, 3);
       EXPECT_TRUE(p.mathEnabled[0] && !p.mathEnabled[1] && p.mathEnabled[2] && p.mathEnabled[5]);
       EXPECT_TRUE(p.halfColor && p.subtractColor);
       // $BF selects blue and red together at 31, $4A sets green to 10, and $20 brings red back to
       // 0 without touching the other two.
       EXPECT_EQ(p.fixedColorB, 31);
       EXPECT_EQ(p.fixedColorG, 10);
       EXPECT_EQ(p.fixedColorR, 0);
     }},
};

class RegisterCase : public ::testing::TestWithParam<RegCase> {};

TEST_P(RegisterCase, ReadsAndState) {
  const RegCase& c = GetParam();
  // A new bench for each case keeps pointers and latches from leaking between cases.
  PpuBench t;
  c.setup(t);
  for (size_t i = 0; i < c.ops.size(); i++) {
    const Op& op = c.ops[i];
    if (op.read)
      EXPECT_EQ(t.r(op.adr), op.val) << "step " << i << ": read $21" << std::hex << int(op.adr);
    else
      t.w(op.adr, op.val);
  }
  c.check(*t.ppu);
}

// Test names from the case descriptions, letters and digits only.
std::string caseName(const ::testing::TestParamInfo<RegCase>& info) {
  // The index keeps names unique even if two descriptions reduce to the same letters and digits;
  // GoogleTest rejects duplicate names.
  std::string out = std::to_string(info.index) + "_";
  for (const char* p = info.param.name; *p; p++)
    if (std::isalnum(static_cast<unsigned char>(*p))) out += *p;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Ppu, RegisterCase, ::testing::ValuesIn(kRegCases), caseName);

// Remapped word address of a data-port access, by remap mode and pointer.
TEST(PpuRegisters, VramRemapModes) {
  struct {
    uint8_t reg2115;
    // The remap rotates the low 8, 9 or 10 bits of the pointer left by three. In mode 1, $23 is
    // 001 00011 and becomes 00011 001, or $19; the bits above stay put.
    uint16_t pointer, word;
  } cases[] = {
      {0x00, 0x0123, 0x0123}, {0x04, 0x0123, 0x0119}, {0x08, 0x0123, 0x011C},
      {0x0C, 0x0123, 0x011A}, {0x00, 0x8123, 0x0123}, {0x04, 0xFFFF, 0x7FFF},
  };
  for (const auto& c : cases) {
    PpuBench t;
    t.w({{0x15, c.reg2115}, {0x16, uint8_t(c.pointer)}, {0x17, uint8_t(c.pointer >> 8)}, {0x18, 0xAB}});
    EXPECT_EQ(t.ppu->vram[c.word], 0x00AB) << "mode " << (c.reg2115 >> 2) << " pointer " << c.pointer;
    // The raw pointer advances, not the remapped address. The cast makes $FFFF expect 0.
    EXPECT_EQ(t.ppu->vramPointer, uint16_t(c.pointer + 1));
    t.ppu->vram[c.word] = 0x5678;
    // Setting the address again refills the read buffer, which was last loaded before the word was
    // changed to $5678. The first read then returns the new low byte.
    t.w({{0x16, uint8_t(c.pointer)}, {0x17, uint8_t(c.pointer >> 8)}});
    EXPECT_EQ(t.r(0x39), 0x78);
  }
}

TEST(PpuRegisters, OpenBusByRegister) {
  PpuBench t;
  t.snes->openBus = 0x5A;
  t.ppu->ppu1openBus = 0xC3;
  // Reads of these write-only ports return the first chip's latch; the rest of the range below $34
  // returns the machine's bus value.
  const uint8_t chip1[] = {0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x14, 0x15, 0x16,
                           0x18, 0x19, 0x1A, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A};
  for (int adr = 0; adr < 0x34; adr++) {
    bool one = std::find(std::begin(chip1), std::end(chip1), adr) != std::end(chip1);
    EXPECT_EQ(t.r(adr), one ? 0xC3 : 0x5A) << "$21" << std::hex << adr;
  }
}

TEST(PpuRegisters, UnusedWritesChangeNothing) {
  PpuBench t;
  // A raw copy of the whole struct catches a change in any field, and comparing the object with
  // its own earlier bytes means padding does no harm.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(t.ppu), reinterpret_cast<uint8_t*>(t.ppu) + sizeof(Ppu));
  for (int adr = 0x34; adr < 0x40; adr++) t.w(adr, 0xFF);
  EXPECT_EQ(std::memcmp(before.data(), t.ppu, sizeof(Ppu)), 0);
}

TEST(PpuRegisters, FrameHooks) {
  PpuBench t;
  // Leaves address $30 in the high table with one byte pending, so a reload shows up as the
  // flip-flop clearing. $05 turns on both overscan and interlace.
  t.w({{0x02, 0x30}, {0x03, 0x01}, {0x04, 1}, {0x33, 0x05}});
  t.ppu->rangeOver = t.ppu->timeOver = true;
  t.ppu->mosaicStartLine = 77;
  // Forced blank: the OAM address is not reloaded; the interlace flag always is.
  ppu_handleVblank(t.ppu);
  EXPECT_TRUE(t.ppu->oamSecondWrite);
  EXPECT_TRUE(t.ppu->frameInterlace);
  // Ends forced blank, which lets the second v-blank reload the OAM address.
  t.w(0x00, 0x0F);
  ppu_handleVblank(t.ppu);
  EXPECT_FALSE(t.ppu->oamSecondWrite);
  EXPECT_EQ(t.ppu->oamAdr, 0x30);
  EXPECT_TRUE(t.ppu->oamInHigh);
  EXPECT_TRUE(ppu_checkOverscan(t.ppu));
  EXPECT_TRUE(t.ppu->frameOverscan);
  ppu_handleFrameStart(t.ppu);
  EXPECT_TRUE(t.ppu->evenFrame);
  EXPECT_FALSE(t.ppu->rangeOver || t.ppu->timeOver);
  EXPECT_EQ(t.ppu->mosaicStartLine, 1);
  ppu_handleFrameStart(t.ppu);
  EXPECT_FALSE(t.ppu->evenFrame);
}

// ---------------------------------------------------------------------------------------------
// Snapshot section

// Random memories and registers, some counter reads and a few rendered lines.
void randomize(PpuBench& t, uint32_t seed) {
  std::mt19937 rng(seed);
  scramble(t, rng);
  t.snes->hPos = rng() % 1364;
  // Ports $34 to $3F are the readable ones, so these reads leave flip-flops, latches and pointers
  // in mixed positions.
  for (int i = 0; i < 20; i++) t.r(static_cast<uint8_t>(0x34 + rng() % 12));
  for (int line = 1; line < 225; line += 37) t.run(line);
}

std::vector<uint8_t> save(Ppu* ppu) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  ppu_handleState(ppu, sh);
  // The bytes must be copied out before the handler is freed.
  std::vector<uint8_t> out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

void load(Ppu* ppu, const std::vector<uint8_t>& image) {
  StateHandler* sh = sh_init(false, image.data(), static_cast<int>(image.size()));
  ppu_handleState(ppu, sh);
  // Loading must consume exactly the bytes saving produced; a field handled in only one direction
  // would show here.
  EXPECT_EQ(sh->offset, static_cast<int>(image.size()));
  sh_free(sh);
}

TEST(PpuState, SectionLayout) {
  PpuBench t;
  t.ppu->vramIncrementOnHigh = true;   // first bool
  t.ppu->countersLatched = true;       // last bool, byte 34
  // Outside the range that ppu_stateValid accepts, which is fine here because saving writes the
  // field as it stands.
  t.ppu->vramRemapMode = 0x11;         // first byte field, 35
  t.ppu->ppu2openBus = 0x22;           // last byte field, 59
  t.ppu->vramPointer = 0x3344;         // 60
  t.ppu->vCount = 0x0155;              // 72
  t.ppu->m7matrix[0] = -2;             // 74
  // Stored as 32 bits with the low half first, hence the two words $FFFD and $FFFF expected at 90
  // and 92.
  t.ppu->m7startX = -3;                // 90
  t.ppu->m7startY = 0x01020304;        // 94
  t.ppu->bgLayer[0].mosaicEnabled = true;  // 101
  t.ppu->bgLayer[0].hScroll = 0x3AB;   // 102
  t.ppu->bgLayer[3].tileAdr = 0x7000;  // 98 + 3 * 12 + 10
  t.ppu->layer[4].subScreenWindowed = true;  // 146 + 19
  t.ppu->windowLayer[0].window1inversed = true;  // 166 + 1: saved before window2enabled
  t.ppu->windowLayer[5].maskLogic = 3;  // 166 + 29
  // The six window records of 5 bytes end at 196. The 32768 words of VRAM then take 65536 bytes,
  // which puts colour 0 at 65732, and 512 bytes of colours put OAM at 66244.
  t.ppu->vram[0] = 0xBEEF;             // 196
  t.ppu->cgram[0] = 0x1357;            // 65732
  t.ppu->oam[255] = 0x2468;            // 66244 + 510
  t.ppu->highOam[31] = 0x99;           // 66787
  t.ppu->objPriorityBuffer[255] = 3;   // 67299
  std::vector<uint8_t> s = save(t.ppu);
  // Stops the test on a wrong size, since the checks below index up to the last byte.
  ASSERT_EQ(s.size(), 67300u);
  auto word = [&](int at) { return s[at] | (s[at + 1] << 8); };
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[34], 1);
  EXPECT_EQ(s[35], 0x11);
  EXPECT_EQ(s[59], 0x22);
  EXPECT_EQ(word(60), 0x3344);
  EXPECT_EQ(word(62), 1);  // vramIncrement after reset
  EXPECT_EQ(word(72), 0x0155);
  EXPECT_EQ(word(74), 0xFFFE);
  EXPECT_EQ(word(90), 0xFFFD);
  EXPECT_EQ(word(92), 0xFFFF);
  EXPECT_EQ(word(94), 0x0304);
  EXPECT_EQ(s[101], 1);
  EXPECT_EQ(word(102), 0x3AB);
  EXPECT_EQ(word(98 + 36 + 10), 0x7000);
  EXPECT_EQ(s[165], 1);
  EXPECT_EQ(s[167], 1);
  EXPECT_EQ(s[195], 3);
  EXPECT_EQ(word(196), 0xBEEF);
  EXPECT_EQ(word(65732), 0x1357);
  EXPECT_EQ(word(66754), 0x2468);
  EXPECT_EQ(s[66787], 0x99);
  EXPECT_EQ(s[67299], 3);
}

TEST(PpuState, RoundTripRestoresEverythingSaved) {
  PpuBench a;
  randomize(a, 7);
  std::vector<uint8_t> image = save(a.ppu);
  PpuBench b;
  load(b.ppu, image);
  EXPECT_EQ(save(b.ppu), image);
  // The restored unit behaves the same: the next line renders identically.
  a.run(100);
  b.run(100);
  int row = (a.ppu->evenFrame ? 99 : 338) * 2048;
  EXPECT_EQ(std::memcmp(a.ppu->pixelBuffer + row, b.ppu->pixelBuffer + row, 2048), 0);
  // The owner pointer and the pixel format belong to the receiving unit and must survive a load.
  EXPECT_EQ(b.ppu->snes, b.snes);
  EXPECT_EQ(b.ppu->pixelOutputFormat, ppu_pixelOutputFormatBGRX);
}

TEST(PpuState, ValidityOfLoadedFields) {
  PpuBench t;
  EXPECT_TRUE(ppu_stateValid(t.ppu));
  randomize(t, 11);
  std::vector<uint8_t> image = save(t.ppu);
  {
    // Loads the image unmodified first, so the rejections below can be put down to the one field
    // each entry changes.
    PpuBench loaded;
    load(loaded.ppu, image);
    EXPECT_TRUE(ppu_stateValid(loaded.ppu));
  }
  // Most entries use the first value past a field's range, such as 8 for a 3-bit mode. An
  // increment of 2 is small but is not one of the steps 1, 32 and 128, and $2000 and -1 do not fit
  // in 13 unsigned bits.
  const std::pair<const char*, std::function<void(Ppu&)>> bad[] = {
      {"mode", [](Ppu& p) { p.mode = 8; }},
      {"objSize", [](Ppu& p) { p.objSize = 8; }},
      {"vramRemapMode", [](Ppu& p) { p.vramRemapMode = 4; }},
      {"vramIncrement", [](Ppu& p) { p.vramIncrement = 2; }},
      {"mosaicSize 0", [](Ppu& p) { p.mosaicSize = 0; }},
      {"mosaicSize 17", [](Ppu& p) { p.mosaicSize = 17; }},
      {"clipMode", [](Ppu& p) { p.clipMode = 4; }},
      {"preventMathMode", [](Ppu& p) { p.preventMathMode = 4; }},
      {"brightness", [](Ppu& p) { p.brightness = 16; }},
      {"fixedColorR", [](Ppu& p) { p.fixedColorR = 32; }},
      {"fixedColorG", [](Ppu& p) { p.fixedColorG = 32; }},
      {"fixedColorB", [](Ppu& p) { p.fixedColorB = 32; }},
      {"maskLogic", [](Ppu& p) { p.windowLayer[5].maskLogic = 4; }},
      {"hScroll", [](Ppu& p) { p.bgLayer[3].hScroll = 0x400; }},
      {"vScroll", [](Ppu& p) { p.bgLayer[0].vScroll = 0x400; }},
      {"m7 centre", [](Ppu& p) { p.m7matrix[4] = 0x2000; }},
      {"m7 scroll", [](Ppu& p) { p.m7matrix[7] = -1; }},
  };
  for (const auto& [name, corrupt] : bad) {
    // Reloading for each entry keeps the corruptions from adding up.
    PpuBench loaded;
    load(loaded.ppu, image);
    corrupt(*loaded.ppu);
    EXPECT_FALSE(ppu_stateValid(loaded.ppu)) << name;
  }
}

}  // namespace
