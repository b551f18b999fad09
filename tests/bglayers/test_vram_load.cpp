// The layer VRAM layout and character loading on the whole machine, translated against
// interpreted: a driver in bank $88 fills the four slots and near-calls the routine through
// a trampoline in bank $84; the unpacker and the multiply are stand-ins that follow their
// interfaces (the unpacker copies a block of a size word and raw bytes), and the two
// stretches the listing leaves to the interpreter get stand-ins that do what those bytes
// must do. A model of the routine gives the expected slot fields, registers and VRAM.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/bglayers/bg_run.h"
#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kTrampoline = gm::kTrampolines84.lo;  // JSR vid_bg_vram_load, RTL
constexpr uint16_t kBuffer = 0x3b00;        // the unpack buffer in bank $7F
// The test's own words, in the tests' buffers: the slot's character count from the fit test
// to the advance, the frames the v-blank handler counts, the multiply stand-in's scratch.
constexpr uint16_t kKeptCount = 0x6800, kFrames = 0x6802, kMulScratch = 0x6804;
constexpr uint32_t kOwnBytes = 10;

// Slot fields.
constexpr uint16_t kCursor = 0xeaca, kBases = 0xeacc, kMapSize = 0xeaf2, kFormat = 0xeafa, kCount = 0xeb02,
                   kGfxAddr = 0xeb0a, kGfxBank = 0xeb12, kFirst = 0xeb1a, kCharVram = 0xeb22, kAttr = 0xeb2a,
                   kScWord = 0xeb72, kMapVram = 0xec1a, kMapSrc = 0xec22;

// The routine's immediates as the tests use them: formats of 16, 32 and 8 VRAM words per
// character number, bases of 4K words, 1024 character numbers.
constexpr uint16_t kUnassigned = 0x8000, kNoGfx = 0xffff, kShared = 0xffff, kF16 = 0x0020, kF32 = 0x0040,
                   kF8 = 0x0010, kLimit = 0x0400;
const uint16_t kSizeTable[7] = {0x0000, 0x0001, 0x0102, 0x0202, 0x0304, 0x0000, 0x0000};

void immediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x8492de, 0x00ff}, {0x8492ec, 0x00fc}, {0x8492fa, 0x00ff}, {0x849324, 0x0008},  // tile maps
      {0x84932f, kUnassigned}, {0x849340, 0x0fff},                                     // character area
      {0x849362, kNoGfx}, {0x84939e, kShared},                                          // sharing
      {0x849428, kNoGfx}, {0x849434, kBuffer}, {0x849439, 0x007f}, {0x849449, kF32}, {0x849454, 0x0007},
      {0x84946e, 0x007f}, {0x849472, kBuffer}, {0x849480, kBuffer}, {0x849485, 0x007f},  // load
      {0x8494e5, 0x0008}, {0x849506, 0x0fff}, {0x849511, 0x1000}, {0x849514, 0xf000},  // completion
      {0x849709, 0x0020}, {0x84970d, 0x0007}, {0x84973b, 0x00ff}, {0x849784, 0x0040},  // colour shift
      {0x849797, 0x0020},
      {0x88badd, 0x0018}, {0x88bae2, 0x0001}, {0x88bae7, 0x0080}, {0x88baec, 0x0001},  // DMA to VRAM
  };
  for (auto& m : imms) r.imm(m.adr, m.value);
  for (int v = 0; v < 7; v++) r.romWord(0x8492b0 + 2 * v, kSizeTable[v]);
}

// The fit test and the base, and the advance past a slot: what those bytes must do,
// assembled into the bytes the listing leaves to the interpreter.
void standIns(GameRun& r) {
  Asm& f = r.patch(0x8493ac);
  f.op16(0xbd, kCount).staAbs(kKeptCount);                 // LDA count,X
  f.op16(0xbd, kFormat).op16(0xc9, kF16).branch(0xd0, "c2");
  f.ldaDp(0x42).branch(0x80, "add");
  f.label("c2").op16(0xc9, kF32).branch(0xd0, "c3");
  f.ldaDp(0x42).op(0x4a).branch(0x80, "add");
  f.label("c3").ldaAbs(kKeptCount).op(0x1a).op16(0x29, 0xfffe).staAbs(kKeptCount).ldaDp(0x42).op(0x0a);
  f.label("add").op(0x18).op16(0x6d, kKeptCount).staAbs(kCursor);  // ADC abs
  f.op16(0xc9, kLimit).branch(0x90, "fits").op16(0x4c, 0x93a9);  // CMP, BCC, JMP next slot
  f.label("fits").ldaDp(0x42).op(0x0a).op(0x0a).op(0x0a).op(0x0a).staAbs(kCursor);
  f.ldaDp(0x36).op(0x38).op16(0xed, kCursor).op16(0x29, 0xf000).op(0xeb).op(0x4a).op(0x4a).op(0x4a).op(0x4a);
  f.op16(0x9d, kBases).op(0xeb).op16(0x1d, kScWord).op16(0x9d, kScWord);
  f.ldaDp(0x36).op16(0x9d, kCharVram).op16(0x4c, 0x9425);
  EXPECT_LE(f.pc, 0x849425u);

  // X = slot (reloaded at $948E); the kept count goes to dp $9E, the multiply's second
  // factor, first.
  Asm& v = r.patch(0x849490);
  v.ldaAbs(kKeptCount).staDp(0x9e);
  v.op16(0xbd, kFormat).op16(0xc9, kF16).branch(0xd0, "c2");
  v.ldaDp(0x42).op16(0x9d, kFirst).op(0x18).op8(0x65, 0x9e).staDp(0x42).branch(0x80, "mul");
  v.label("c2").op16(0xc9, kF32).branch(0xd0, "c3");
  v.ldaDp(0x42).op(0x4a).op16(0x9d, kFirst).ldaDp(0x9e).op(0x0a).op8(0x65, 0x42).staDp(0x42).branch(0x80, "mul");
  v.label("c3").ldaDp(0x42).op(0x0a).op16(0x9d, kFirst).ldaDp(0x9e).op(0x4a).op(0x18).op8(0x65, 0x42).staDp(0x42);
  v.label("mul").op16(0xbd, kFormat).op(0x4a).staDp(0x9a).jsl(0x84ff31);
  v.op(0x18).ldaDp(0x36).op8(0x65, 0x96).staDp(0x36).op16(0x4c, 0x94df);
  EXPECT_LE(v.pc, 0x8494dfu);
}

constexpr uint16_t kQueueWrite = 0x1a2c, kQueueRead = 0x1a2e;

// The v-blank handler of the display-on case: the VRAM queue is sent and the frames counted.
void nmiHandler(GameRun& r) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88ba62, 0x003e}, {0x88bac1, 0x003e}, {0x88ba7b, 0x01}, {0x88ba80, 0x80}, {0x88ba85, 0x18},
      {0x88ba99, 0x0054}, {0x88baa2, 0x11f8}, {0x88bab9, 0x01}, {0x88bb42, 0x0800}, {0x88bb47, 0x0800},
  };
  for (auto& m : imms) r.imm(m.adr, m.value);
  Asm& n = r.patch(gm::kNmi);
  n.sep(0x20).op24(0xaf, 0x004210).rep(0x20);  // RDNMI
  gm_dataBank(n, 0x80);
  n.stzAbs(0x1b58).jsl(0x88ba79);              // vid_queue_run
  n.op24(0xaf, 0x7e0000 | kFrames).op(0x1a).staLong(0x7e0000 | kFrames);
  n.rep(0x30).op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);  // PLB, PLD, PLY, PLX, PLA, RTI
}

void stubs(GameRun& r) {
  bg_unpackLz(r.at(0x88ad30));  // unpack_lz: a size word, then that many bytes to [$76]
  {  // math_mul16: dp $96-$99 = dp $9A * dp $9E by shifts and adds; the multiplier and the
     // shifted multiplicand in the test's scratch (data bank $7E).
    constexpr uint16_t kMul = kMulScratch, kLo = kMulScratch + 2, kHi = kMulScratch + 4;
    Asm& b = r.at(0x84ff31);
    b.op8(0x64, 0x96).op8(0x64, 0x98).ldaDp(0x9a).staAbs(kLo).stzAbs(kHi).ldaDp(0x9e).staAbs(kMul);
    b.label("bit").ldaAbs(kMul).branch(0xf0, "product").op16(0x4e, kMul).branch(0x90, "shift");  // LSR abs
    b.op(0x18).ldaDp(0x96).op16(0x6d, kLo).staDp(0x96).ldaDp(0x98).op16(0x6d, kHi).staDp(0x98);  // ADC abs
    b.label("shift").op16(0x0e, kLo).op16(0x2e, kHi).branch(0x80, "bit");                      // ASL, ROL abs
    b.label("product").op(0x6b);
  }
  r.patch(kTrampoline).op16(0x20, 0x92be).op(0x6b);  // JSR, RTL
}

struct SlotIn {
  uint16_t mapSize, format, count, gfxAddr, gfxBank, attr, mapSrc;
};

struct SlotOut {
  uint16_t mapSize, base, mapVram, scWord, first, count, charVram, mapSrc;
};

struct Result {
  std::array<SlotOut, 4> slot;
  uint16_t cursor;
  uint8_t sc[4];  // $2107-$210A, or 0xffff when not written
  bool scWritten[4];
  uint8_t nba[2];
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> vram;  // word address, bytes sent
};

uint16_t swap(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

// The block of slot s's graphics: bytes of a pattern that differs by slot and address.
std::vector<uint8_t> blockBytes(uint16_t gfxAddr, uint16_t format, uint16_t count) {
  std::vector<uint8_t> v((size_t)format * count);
  for (size_t k = 0; k < v.size(); k++) v[k] = (uint8_t)(gfxAddr * 7 + k * 13 + (k >> 6) * 5);
  return v;
}

void colourShift(std::vector<uint8_t>& buf, int passes, int chars) {
  for (int p = 0; p < passes; p++)
    for (int c = 0; c < chars; c++)
      for (int r = 0; r < 8; r++) {
        uint8_t* b = &buf[64 * c + 2 * r];
        uint8_t m = b[0] | b[1] | b[16] | b[17] | b[32] | b[33] | b[48] | b[49];
        uint8_t q = b[32];
        b[32] = (uint8_t)((b[32] ^ 0xff) & m);
        uint8_t e = b[33] & q;
        b[33] = (uint8_t)((b[33] ^ q) & m);
        uint8_t e2 = b[48] & e;
        b[48] = (uint8_t)((b[48] ^ e) & m);
        b[49] = (uint8_t)((b[49] ^ e2) & m);
      }
}

// The routine's steps on the slot fields.
Result model(const std::array<SlotIn, 4>& in) {
  Result r{};
  uint16_t cursor = 0, base[4] = {0, 0, 0, 0}, mapSize[4], mapVram[4] = {}, sc[4] = {}, first[4] = {},
           count[4], vram[4] = {}, mapSrc[4];
  for (int s = 0; s < 4; s++) mapSize[s] = in[s].mapSize, count[s] = in[s].count, mapSrc[s] = in[s].mapSrc;
  for (int s = 0; s < 4; s++) {
    uint16_t v = mapSize[s];
    r.scWritten[s] = v != 0;
    if (!v) continue;
    uint16_t b = kSizeTable[v] & 0xff;
    mapSize[s] = b;
    base[s] = (uint16_t)((b - 1) | cursor);
    mapVram[s] = swap((uint16_t)(((b - 1) | cursor) & 0xfc));
    sc[s] = (uint16_t)(((kSizeTable[v] >> 8) | (v < 6 ? (kSizeTable[v + 1] & 0xff) << 8 : 0) | cursor) & 0xff);
    r.sc[s] = (uint8_t)((kSizeTable[v] >> 8) | (cursor & 0xff));
    cursor = (uint16_t)(cursor + 4 * b + ((b >> 14) & 1));
  }
  uint16_t dp36 = swap(cursor);
  for (int s = 0; s < 4; s++) base[s] = kUnassigned;
  for (;;) {
    uint16_t dp42 = (dp36 & 0x0fff) >> 4;
    for (int s = 0; s < 4; s++) {
      const SlotIn& x = in[s];
      if (!x.format) {
        base[s] = 0;
        continue;
      }
      if (!(base[s] & 0x8000)) continue;
      bool shared = false;
      for (int t = s - 1; t >= 0 && !shared; t--) {
        if (in[t].gfxAddr == kNoGfx || in[t].gfxAddr != x.gfxAddr || in[t].gfxBank != x.gfxBank) continue;
        base[s] = base[t];
        sc[s] |= swap(base[t]) & 0xff00;
        first[s] = first[t], count[s] = count[t], vram[s] = vram[t];
        if (mapSrc[t] == mapSrc[s]) mapSrc[s] = kShared;
        shared = true;
      }
      if (shared) continue;
      uint16_t n = count[s], end;
      if (x.format == kF16) end = dp42 + n;
      else if (x.format == kF32) end = (dp42 >> 1) + n;
      else n = (n + 1) & 0xfffe, end = (uint16_t)((dp42 << 1) + n);
      cursor = end;
      if (end >= kLimit) continue;
      cursor = (uint16_t)(dp42 << 4);
      uint16_t b = (uint16_t)(swap((uint16_t)((dp36 - cursor) & 0xf000)) >> 4);
      base[s] = b;
      sc[s] |= swap(b);
      vram[s] = dp36;
      if (x.gfxAddr != kNoGfx) {
        std::vector<uint8_t> bytes = blockBytes(x.gfxAddr, x.format, count[s]);
        int passes = swap((uint16_t)(x.attr >> 2)) & 7;
        if (x.format == kF32 && passes) colourShift(bytes, passes, count[s]);
        r.vram.push_back({dp36, bytes});
      }
      if (x.format == kF16) first[s] = dp42, dp42 = (uint16_t)(dp42 + n);
      else if (x.format == kF32) first[s] = dp42 >> 1, dp42 = (uint16_t)(dp42 + 2 * n + (n >> 15));
      else first[s] = (uint16_t)(dp42 << 1), dp42 = (uint16_t)(dp42 + (n >> 1));
      dp36 = (uint16_t)(dp36 + (x.format >> 1) * n);
    }
    if (!((base[0] | base[1] | base[2] | base[3]) & 0x8000)) break;
    cursor = (uint16_t)(dp42 << 4);
    if ((dp36 & 0x0fff) == cursor) dp36 = (uint16_t)((dp36 + 0x1000) & 0xf000);
  }
  for (int s = 0; s < 4; s++)
    r.slot[s] = {mapSize[s], base[s], mapVram[s], sc[s], first[s], count[s], vram[s], mapSrc[s]};
  r.cursor = cursor;
  r.nba[0] = (uint8_t)((base[1] << 4) | (base[0] & 0xff));
  r.nba[1] = (uint8_t)((base[3] << 4) | (base[2] & 0xff));
  return r;
}

struct Case {
  const char* what;
  std::array<SlotIn, 4> slots;
  bool displayOn = false;  // the VRAM queue path, sent by the v-blank
};

// The packed block of a slot at its graphics address (banks $89 and up, free ROM): the
// ROM word of the size, then the bytes.
void putBlock(GameRun& r, const SlotIn& x) {
  if (!x.format || x.gfxAddr == kNoGfx) return;
  std::vector<uint8_t> bytes = blockBytes(x.gfxAddr, x.format, x.count);
  uint32_t at = (uint32_t)x.gfxBank << 16 | x.gfxAddr;
  std::vector<uint16_t> words = {(uint16_t)bytes.size()};
  for (size_t k = 0; k < bytes.size(); k += 2) words.push_back((uint16_t)(bytes[k] | bytes[k + 1] << 8));
  r.romWords(at, words);
}

void run(const Case& c) {
  SCOPED_TRACE(c.what);
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kKeptCount, kOwnBytes, "the kept count, the frames and the multiply's scratch");
  // The multiply's product and factors, which the advance sets and reads around its call.
  r.claim(0x7e0096, 6, "math_mul16's product and first factor (dp $96-$9B)", gm::Use::kGame);
  r.claim(0x7e009e, 2, "math_mul16's second factor (dp $9E)", gm::Use::kGame);
  immediates(r);
  standIns(r);
  stubs(r);
  for (int s = 0; s < 4; s++) {  // a slot that shares a lower slot's source has no block of its own
    bool first = true;
    for (int t = 0; t < s; t++)
      first &= !(c.slots[t].gfxAddr == c.slots[s].gfxAddr && c.slots[t].gfxBank == c.slots[s].gfxBank);
    if (first) putBlock(r, c.slots[s]);
  }
  Asm& a = r.a;
  for (int s = 0; s < 4; s++) {
    const SlotIn& x = c.slots[s];
    uint16_t o = (uint16_t)(2 * s);
    gm_set(a, kMapSize + o, x.mapSize), gm_set(a, kFormat + o, x.format), gm_set(a, kCount + o, x.count);
    gm_set(a, kGfxAddr + o, x.gfxAddr), gm_set(a, kGfxBank + o, x.gfxBank), gm_set(a, kAttr + o, x.attr);
    gm_set(a, kMapSrc + o, x.mapSrc), gm_set(a, kScWord + o, 0x5a5a), gm_set(a, kMapVram + o, 0xa5a5);
  }
  gm_set(a, 0x3694, c.displayOn ? 1 : 0);  // vid_display_enabled
  a.stzAbs(kQueueWrite).stzAbs(kQueueRead).stzAbs(kFrames);
  if (c.displayOn) {
    nmiHandler(r);
    a.sep(0x20).op8(0xa9, 0x81).staLong(0x004200).rep(0x20);  // NMI on: the v-blank sends the queue
  }
  a.jsl(kTrampoline);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x8492be, 0x84953c}, {0x849703, 0x8497a3}}));
  Result want = model(c.slots);
  for (int s = 0; s < 4; s++) {
    SCOPED_TRACE("slot " + std::to_string(s));
    const SlotOut& w = want.slot[s];
    uint16_t o = (uint16_t)(2 * s);
    auto wd = [&](uint16_t adr) { return m.word(0x7e0000 | (uint32_t)(adr + o)); };
    EXPECT_EQ(wd(kBases), w.base);
    EXPECT_EQ(wd(kMapSize), w.mapSize);
    if (want.scWritten[s]) {
      EXPECT_EQ(wd(kMapVram), w.mapVram);
      EXPECT_EQ(m.t->ppu->bgLayer[s].tilemapAdr, (uint16_t)((want.sc[s] & 0xfc) << 8));
      EXPECT_EQ(m.t->ppu->bgLayer[s].tilemapWider, (want.sc[s] & 1) != 0);
      EXPECT_EQ(m.t->ppu->bgLayer[s].tilemapHigher, (want.sc[s] & 2) != 0);
    } else {
      EXPECT_EQ(wd(kMapVram), 0xa5a5) << "no tile map: not written";
    }
    EXPECT_EQ(wd(kScWord), want.scWritten[s] ? w.scWord : (uint16_t)(0x5a5a | w.scWord));
    if (c.slots[s].format) {
      EXPECT_EQ(wd(kFirst), w.first);
      EXPECT_EQ(wd(kCount), w.count);
      EXPECT_EQ(wd(kCharVram), w.charVram);
      EXPECT_EQ(wd(kMapSrc), w.mapSrc);
    }
    EXPECT_EQ(m.t->ppu->bgLayer[s].tileAdr, (uint16_t)(((want.nba[s / 2] >> (4 * (s & 1))) & 0xf) << 12));
  }
  EXPECT_EQ(m.word(0x7e0000 | kCursor), want.cursor);
  // Display on: the loads went through the queue, which the v-blank emptied before the return.
  EXPECT_EQ(m.word(0x7e0000 | kQueueWrite) != 0, c.displayOn && !want.vram.empty());
  EXPECT_EQ(m.word(0x7e0000 | kQueueWrite), m.word(0x7e0000 | kQueueRead));
  if (c.displayOn) {
    EXPECT_GT(m.word(0x7e0000 | kFrames), 0);
  }
  for (auto& [adr, bytes] : want.vram)
    for (size_t k = 0; k < bytes.size(); k += 2) {
      uint16_t wv = (uint16_t)(bytes[k] | bytes[k + 1] << 8);
      ASSERT_EQ(m.t->ppu->vram[(adr + k / 2) & 0x7fff], wv) << "VRAM word $" << std::hex << adr + k / 2;
    }
}

}  // namespace

// Slot set-ups over map sizes, character formats, graphics addresses and the sharing
// cases; every result is checked against the model of the routine, and the two machines agree
// after every step.
TEST(BgVramLoad, TableOfSlotSetUps) {
  const uint16_t P1 = 1 << 10, P2 = 2 << 10;  // palette bits (colour-shift passes)
  const Case cases[] = {
      {"two 16-word slots with one and two screens, packed one after the other",
       {{{1, kF16, 16, 0x8000, 0x89, 0, 0x1000},
         {2, kF16, 8, 0x8400, 0x89, 0, 0x2000},
         {0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0}}}},
      {"a higher slot with the same graphics and map data shares; another bank does not",
       {{{1, kF16, 12, 0x8000, 0x89, 0, 0x1000},
         {1, kF16, 99, 0x8000, 0x89, 0, 0x1000},
         {1, kF16, 4, 0x8000, 0x8a, 0, 0x3000},
         {0, 0, 0, 0, 0, 0, 0}}}},
      {"same graphics, other map data: shared characters, map kept",
       {{{4, kF16, 8, 0x8800, 0x89, 0, 0x1000},
         {0, kF16, 8, 0x8800, 0x89, 0, 0x2222},
         {0, 0, 0, 0, 0, 0, 0},
         {3, kF8, 5, 0x8c00, 0x89, 0, 0x4444}}}},
      {"format 0 gives base 0; a slot without a map still gets characters",
       {{{1, kF8, 6, 0x8000, 0x89, 0, 0},
         {1, 0, 50, 0x8400, 0x89, 0, 0},
         {0, kF16, 10, 0x8400, 0x89, 0, 0},
         {1, kF8, 7, 0x9000, 0x89, 0, 0}}}},
      {"256-colour characters shifted by their palette bits; no graphics: space only",
       {{{1, kF32, 4, 0x8000, 0x89, P2, 0},
         {1, kF32, 3, 0x8400, 0x89, 0, 0},
         {1, kF16, 6, kNoGfx, 0x89, 0, 0},
         {1, kF32, 2, 0x8800, 0x89, P1 | 0x0200, 0}}}},
      {"a slot that does not fit waits for the next base; its sharer copies the unassigned value first",
       {{{2, kF16, 16, 0x8000, 0x89, 0, 0},
         {1, kF8, 1000, 0x8400, 0x89, 0, 0},
         {0, kF8, 1000, 0x8400, 0x89, 0, 0},
         {0, 0, 0, 0, 0, 0, 0}}}},
      {"a shared no-graphics source is never a partner",
       {{{1, kF16, 3, kNoGfx, 0x89, 0, 0},
         {1, kF16, 5, kNoGfx, 0x89, 0, 0},
         {0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0}}}},
      {"display on: every load through the VRAM queue, the colour shift before it",
       {{{1, kF16, 8, 0x8000, 0x89, 0, 0x1000},
         {1, kF32, 3, 0x8400, 0x89, P1, 0x1000},
         {1, kF16, 8, 0x8000, 0x89, 0, 0x1000},
         {0, 0, 0, 0, 0, 0, 0}}},
       true},
  };
  for (const Case& c : cases) run(c);
}
