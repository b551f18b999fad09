// The once-per-scene code of the layer manager on the whole machine, translated against
// interpreted: the layer record reader in its two layouts, the slot reset, the slot
// fetch into the direct page (also the column and row builders' first step), the scene
// set-up from the scene record with the scene tasks around it, and the unpacking of the
// slots' metatile tables and tile images. Models of what the routines must do give the
// expected slot record, PPU registers and unpacked area; the layer set-up driver and the first
// line-scroll pass, which have tests of their own, are stand-ins here.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/bank80/bank80_machine.h"
#include "tests/bglayers/bg_run.h"

using namespace bg;

namespace {

constexpr uint16_t kRecordRead = 0x910a, kSceneSetup = 0x8fc8, kUnpackMetatiles = 0x985a, kUnpackImages = 0x98bc;
constexpr uint32_t kSlotReset = 0x848e24, kPageRelocate = 0x84983f;
constexpr uint32_t kSceneRecords = 0x848a22;
constexpr uint16_t kSlotsLo = 0xeac8, kSlotsHi = 0xec32;  // bg_slots
constexpr uint16_t kMatchScene = 0x3a7e, kSceneLoaded = 0x3a82;
constexpr uint8_t kRomBank = 0x89;  // free ROM for records and packed blocks
constexpr uint16_t kJunk = 0x7a7a;

// The words of bank $7E over [lo, hi) as the driver's fill leaves them, for a model.
std::map<uint16_t, uint16_t> filled(uint16_t lo, uint16_t hi, uint16_t seed) {
  std::map<uint16_t, uint16_t> m;
  for (uint16_t a = lo; a < hi; a += 2) m[a] = bg_filled(a, seed);
  return m;
}

// Byte and word stores into a model of words at even addresses.
void setByte(std::map<uint16_t, uint16_t>& m, uint16_t adr, uint8_t v) {
  uint16_t& w = m[adr & 0xfffe];
  w = (adr & 1) ? (uint16_t)((w & 0x00ff) | v << 8) : (uint16_t)((w & 0xff00) | v);
}
void setWord(std::map<uint16_t, uint16_t>& m, uint16_t adr, uint16_t v) {
  setByte(m, adr, (uint8_t)v), setByte(m, (uint16_t)(adr + 1), (uint8_t)(v >> 8));
}

void expectWords(MachinePair& k, const std::map<uint16_t, uint16_t>& want) {
  int wrong = 0;
  for (auto& [adr, w] : want)
    if (k.word(0x7e0000 | adr) != w && wrong++ < 8)
      ADD_FAILURE() << "$7E:" << std::hex << adr << " = " << k.word(0x7e0000 | adr) << ", want " << w;
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------
// Layer record reader

constexpr uint16_t kY0 = 2, kKa = 1, kKb = 2, kKc = 3, kKd = 4, kFullK = 0x0008, kShortK = 0x0010;

uint8_t recordByte(int k) { return (uint8_t)(k * 37 + 11); }

struct RecordCase {
  const char* what;
  uint16_t slot, pointer;
  uint8_t kind, format;
  uint16_t f1, f2, f3;
};

uint16_t classify(uint16_t v, uint16_t k, uint16_t f1, uint16_t f2, uint16_t f3) {
  if (v > k && !(f1 & 0x8000)) return f1;
  if (v >= k && !(f2 & 0x8000)) return f2;
  return f3;
}

}  // namespace

// vid_bg_layer_record_read: the kind byte always; the full layout (kind Ka) and the short
// one (Kb) their fields at the layout's offsets, with overlapping words, the format classified against
// each layout's own constants (a negative F1 falls to F2, a negative F2 to F3), the map
// size pair through [+36] in the bank of byte +31, and for the short layout the page map
// equal to the page data and the block list right after the 32-byte header (a 16-bit sum);
// other kinds store the kind only. Y, X (= the slot) and dp $18 as the reader leaves them.
TEST(BgScene, LayerRecordReaderFillsTheSlotByLayout) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const RecordCase cases[] = {
      {"full layout, format below K", 2, 0x8000, kKa, 0x05, 0x0010, 0x0020, 0x0030},
      {"full layout, format K", 4, 0x8000, kKa, 0x08, 0x0010, 0x0020, 0x0030},
      {"full layout, format above K", 6, 0x8000, kKa, 0x0c, 0x0010, 0x0020, 0x0030},
      {"full layout, above K with F1 negative", 0, 0x8000, kKa, 0x09, 0x8010, 0x0020, 0x0030},
      {"full layout, above K with F1 and F2 negative", 2, 0x8000, kKa, 0xff, 0x8010, 0xff20, 0x0030},
      {"full layout, K with F2 negative", 4, 0x8000, kKa, 0x08, 0x0010, 0x8020, 0x0030},
      {"short layout, format above its K", 0, 0x8100, kKb, 0x11, 0x0040, 0x0050, 0x0060},
      {"short layout, format below its K", 6, 0x8100, kKb, 0x0f, 0x0040, 0x0050, 0x0060},
      {"short layout at the bank's end: the block list address wraps", 2, 0xffde, kKb, 0x10, 0x0040, 0x0050,
       0x0060},
      {"kind Kc: the kind only", 4, 0x8000, kKc, 0x05, 0x0010, 0x0020, 0x0030},
      {"kind Kd: the kind only", 6, 0x8000, kKd, 0x05, 0x0010, 0x0020, 0x0030},
      {"another kind: the kind only", 0, 0x8000, 0x07, 0x05, 0x0010, 0x0020, 0x0030},
  };
  constexpr uint16_t kSizePair = 0x9800;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    const struct { uint32_t adr; uint16_t v; } imms[] = {
        {0x84910b, kRomBank}, {0x849112, kY0}, {0x849117, 0x00ff}, {0x84911e, kKa}, {0x849123, kKb},
        {0x849128, kKc}, {0x84912d, kKd}, {0x849140, 0x00ff}, {0x849143, kFullK}, {0x84915d, 0x0007},
        {0x8491ee, 0x00ff}, {0x8491f8, 0x00ff}, {0x84920e, 0x00ff}, {0x849211, kShortK}, {0x84922b, 0x0007},
    };
    for (auto& i : imms) r.imm(i.adr, i.v);
    bool full = c.kind == kKa;
    r.imm(0x84914a, c.f1), r.imm(0x84914f, c.f2), r.imm(0x849154, c.f3);  // both layouts' constants
    r.imm(0x849218, c.f1), r.imm(0x84921d, c.f2), r.imm(0x849222, c.f3);
    uint8_t rec[44];
    for (int k = 0; k < 44; k++) rec[k] = recordByte(k);
    rec[0] = c.kind, rec[1] = c.format;
    rec[31] = kRomBank, rec[36] = (uint8_t)kSizePair, rec[37] = kSizePair >> 8;
    uint32_t at = (uint32_t)kRomBank << 16 | (uint16_t)(c.pointer + kY0);
    int len = c.pointer == 0xffde ? 32 : 44;
    r.rom(at, std::vector<uint8_t>(rec, rec + len));
    r.rom((uint32_t)kRomBank << 16 | kSizePair, {0x03, 0x02, 0x77});
    Asm& a = r.a;
    bg_fill(a, kSlotsLo, kSlotsHi, kJunk);
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);
    gm_set(a, 0x0018, c.slot), gm_set(a, 0x004a, c.pointer);
    a.ldy(0x1357);
    r.jsr(kRecordRead);
    a.op(0x98), gm_toLog(a), a.op(0x8a), gm_toLog(a);  // TYA, TXA
    for (uint8_t d : {0x18, 0x4c, 0xe4, 0xe6}) gm_toLogDp(a, d);
    MachinePair& m = r.go({{0x84910a, 0x8492af}});

    auto w = [&](int k) { return (uint16_t)(rec[k] | rec[k + 1] << 8); };
    std::map<uint16_t, uint16_t> want = filled(kSlotsLo, kSlotsHi, kJunk);
    auto field = [&](uint16_t f, uint16_t v) { want[(uint16_t)(f + c.slot)] = v; };
    field(kKind, c.kind);
    uint16_t e4 = bg_filled(0x00e4, 0x0f0f), e6 = bg_filled(0x00e6, 0x0f0f);
    if (full || c.kind == kKb) {
      field(kCharFormat, classify(c.format, full ? kFullK : kShortK, c.f1, c.f2, c.f3));
      field(kTileAttr, (uint16_t)((w(2) & 7) << 10));
      const uint16_t common[] = {kFactor, kFactorB, kFactorC, kWord9, kWord11, kOriginX, kYOffset};
      for (int k = 0; k < 7; k++) field(common[k], w(3 + 2 * k));
      int b = full ? 19 : 17;  // the fields after +15 start two bytes later in the full layout
      if (full) field(kSlopeStep, w(17));
      field(kBandList, w(b)), field(kSlotProcess, w(b + 2)), field(kPaletteBank, w(b + 4));
      field(kPalette, w(b + 5)), field(kGfxBank, w(b + 7)), field(kGfxAddr, w(b + 8));
      field(kCharCount, w(b + 10)), field(kSourceBank, w(b + 12)), field(kPageData, w(b + 13));
      if (full) {
        field(kMetatiles, w(34)), field(kMapWidth, 0x0003), field(kMapHeight, 0x0002);
        field(kPageMap, w(38)), field(kTileImage, w(40));
        e4 = (uint16_t)(kSizePair + 1), e6 = w(31);
      } else {
        field(kPageMap, w(30)), field(kMapSrc, (uint16_t)(c.pointer + kY0 + 32));
      }
    }
    expectWords(m, want);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0x1357, c.slot, c.slot, kRomBank, e4, e6}));
  }
}

namespace {

// ---------------------------------------------------------------------------------------
// Slot reset and scene set-up

constexpr uint16_t kC1 = 0xfffe, kC2 = 0x00c5;

// The single words the slot reset clears.
const uint16_t kResetWords[] = {0x1b54, 0x1b52, 0x1b56, 0x36a3, 0x36a5, 0x369a, 0x369c, kCamScrollX,
                                kCamScrollY, kSlopeScrollX, kSlopeScrollY, 0xec32, 0xec34, 0xec3e, 0xec40};

void resetModel(std::map<uint16_t, uint16_t>& want, uint16_t start) {
  for (int x = start; x >= 0; x -= 2) {
    for (uint16_t f : {kScrollX, kScrollY, kDrawnX, kDrawnY, kOriginX, kYOffset, kColumnRequest, kRowRequest,
                       kCharFormat, kPageMap, kSlopeStep})
      setWord(want, (uint16_t)(f + x), 0);
    for (uint16_t f : {kPalette, kSlotProcess, kBandList, kTileImage, kKind, kMapSrc})
      setWord(want, (uint16_t)(f + x), kC1);
  }
  for (uint16_t w : kResetWords) setWord(want, w, 0);
}

}  // namespace

// vid_bg_slot_reset from the start offset down to 0: the reset fields of those slots, the
// four scroll words, four band words, the HDMA selectors and four camera words; the
// scroll registers of the reset slots' layers get the low byte of C2 twice. Returns
// X = $FFFE and A = C2.
TEST(BgScene, SlotResetClearsTheSlotsFromTheStartDown) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (uint16_t start : {6, 2}) {
    SCOPED_TRACE("start " + std::to_string(start));
    BgRun r;
    r.imm(0x848e24, start), r.imm(0x848e48, kC1), r.imm(0x848e5d, kC2);
    Asm& a = r.a;
    bg_fill(a, kSlotsLo, kSlotsHi + 0x30, kJunk);
    bg_fill(a, 0x1b50, 0x1b58, kJunk), bg_fill(a, 0x3698, 0x36a8, kJunk);
    a.jsl(kSlotReset);
    gm_toLog(a), a.op(0x8a), gm_toLog(a);  // A, TXA
    MachinePair& m = r.go({{0x848e24, 0x848ea5}});
    std::map<uint16_t, uint16_t> want = filled(kSlotsLo, kSlotsHi + 0x30, kJunk);
    for (auto& [k, v] : filled(0x1b50, 0x1b58, kJunk)) want[k] = v;
    for (auto& [k, v] : filled(0x3698, 0x36a8, kJunk)) want[k] = v;
    resetModel(want, start);
    expectWords(m, want);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{kC2, 0xfffe}));
    uint16_t scroll = (uint16_t)(((kC2 & 0xff) << 8 | (kC2 & 0xff)) & 0x3ff);
    for (int s = 0; s < 4; s++) {
      EXPECT_EQ(m.t->ppu->bgLayer[s].hScroll, 2 * s <= start ? scroll : 0) << "BG" << s + 1;
      EXPECT_EQ(m.t->ppu->bgLayer[s].vScroll, 2 * s <= start ? scroll : 0) << "BG" << s + 1;
    }
  }
}

// vid_bg_slot_fetch_drawn and vid_bg_slot_fetch_scroll for the slot in dp $18, entered in
// any mode and with either carry: dp $3E/$40 the drawn or the displayed position, the map
// fields, dp $42 = first character + tile attribute (carry cleared first), the two bank
// constants into their seven pointer bytes, dp $36 the map's VRAM address and dp $66/$6E
// the slot's column and row buffer words; nothing else of the direct page changes, and
// X = the slot offset in 16-bit A and index, with the carry of the tile offset's sum.
TEST(BgScene, SlotFetchLoadsTheSlotIntoTheDirectPage) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  constexpr uint16_t kFetchDrawn = 0x8eaa, kFetchScroll = 0x8eba, kDpLo = 0x0020, kDpHi = 0x0080;
  constexpr uint8_t kBankA = 0x7f, kBankB = 0x7e;
  const uint16_t columns[4] = {0x3100, 0x3280, 0x3420, 0x35e0}, rows[4] = {0x3900, 0x3a40, 0x3b80, 0x3cc0};
  struct Case {
    const char* what;
    bool drawn;
    uint16_t slot, seed;
    bool byteMode, carry;
  } cases[] = {
      {"drawn, slot 0", true, 0, 0x1357, false, false},
      {"drawn, slot 2, 8-bit registers and carry set", true, 2, 0x2468, true, true},
      {"drawn, slot 6, carry set", true, 6, 0x8ace, false, true},
      {"displayed, slot 4", false, 4, 0x9bdf, false, false},
      {"displayed, slot 6, 8-bit registers", false, 6, 0xf0e1, true, false},
      {"displayed, slot 0, carry set", false, 0, 0x4c3b, false, true},
  };
  BgRun r;
  // The direct page the fetch loads into: every word is set before the call and read after it.
  r.claim(0x7e0000 | kDpLo, kDpHi - kDpLo, "the direct page $20-$7F the slot fetch loads", gm::Use::kGame);
  r.imm(0x848ef1, kBankA), r.imm(0x848ef9, kBankB);
  for (int s = 0; s < 4; s++) r.romWord(kColumnBuffers + 2 * s, columns[s]), r.romWord(kRowBuffers + 2 * s, rows[s]);
  Asm& a = r.a;
  for (const Case& c : cases) {
    bg_fill(a, kSlotsLo, kSlotsHi, c.seed), bg_fill(a, kDpLo, kDpHi, (uint16_t)~c.seed);
    gm_set(a, 0x0018, c.slot);
    if (c.byteMode) a.sep(0x30);
    a.op(c.carry ? 0x38 : 0x18);  // SEC or CLC
    r.jsr(c.drawn ? kFetchDrawn : kFetchScroll);
    a.op(0x08).op(0x8a), gm_toLog(a);                                 // PHP, TXA
    a.sep(0x20).op(0x68).rep(0x20).op16(0x29, 0x0031), gm_toLog(a);  // PLA, AND #: m, x and carry
    for (uint16_t d = kDpLo; d < kDpHi; d += 2) gm_toLogLong(a, d);
  }
  r.go({{0x848eaa, 0x848f16}});

  std::vector<uint16_t> log = r.log();
  constexpr size_t kPer = 2 + (kDpHi - kDpLo) / 2;
  ASSERT_EQ(log.size(), kPer * std::size(cases));
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    auto field = [&](uint16_t f) { return bg_filled((uint16_t)(f + c.slot), c.seed); };
    std::map<uint16_t, uint16_t> want = filled(kDpLo, kDpHi, (uint16_t)~c.seed);
    setWord(want, 0x3e, field(c.drawn ? kDrawnX : kScrollX));
    setWord(want, 0x40, field(c.drawn ? kDrawnY : kScrollY));
    setWord(want, 0x5a, field(kMetatiles)), setWord(want, 0x5e, field(kPageMap));
    setWord(want, 0x60, field(kSourceBank)), setWord(want, 0x56, field(kPageData));
    setWord(want, 0x2e, field(kMapWidth)), setWord(want, 0x30, field(kMapHeight));
    uint32_t offset = field(kCharFirst) + field(kTileAttr);
    setWord(want, 0x42, (uint16_t)offset);
    for (uint16_t d : {0x58, 0x5c, 0x64}) setByte(want, d, kBankA);
    for (uint16_t d : {0x68, 0x6c, 0x70, 0x74}) setByte(want, d, kBankB);
    setWord(want, 0x36, field(kMapVram));
    setWord(want, 0x66, columns[c.slot / 2]), setWord(want, 0x6e, rows[c.slot / 2]);
    std::vector<uint16_t> expect = {c.slot, (uint16_t)(offset >> 16)};  // the tile offset sum's carry
    for (auto& [d, w] : want) expect.push_back(w);
    EXPECT_EQ(std::vector<uint16_t>(log.begin() + kPer * k, log.begin() + kPer * (k + 1)), expect);
  }
}

namespace {

constexpr uint16_t kSceneSize = 0x22, kNone = 0xffff, kBound = 8, kEor = 0x0100, kIrqLine = 0x00d8;
constexpr uint16_t kAttrMask = 0x0ff7, kPanelMask = 0x00ff, kPanelCompare = 0x0080, kPanelReplace = 0xffff;
const uint16_t kSizeMasks[4] = {0x0003, 0x0007, 0x000f, 0x001f};
constexpr uint8_t kModeOr = 0x08, kScreens = 0x13, kObsel = 0x62, kInidispOr = 0x80, kMosaic = 0x30,
                  kMosaicOr = 0x03, kSetini = 0x04;

void sceneImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x848e24, 6}, {0x848e48, kC1}, {0x848e5d, 0},                                     // slot reset
      {0x848fd1, kSceneSize}, {0x848fe8, kModeOr}, {0x848ff4, kAttrMask}, {0x849014, kPanelMask},
      {0x849017, kPanelCompare}, {0x84901c, kPanelReplace}, {0x849024, kScreens}, {0x849032, kObsel},
      {0x849044, kInidispOr}, {0x849049, kMosaic}, {0x84904b, kMosaicOr}, {0x849051, kSetini},
      {0x84905d, kSizeMasks[0]}, {0x849067, kSizeMasks[1]}, {0x849071, kSizeMasks[2]}, {0x84907b, kSizeMasks[3]},
      {0x84908b, kNone}, {0x84909d, kBound}, {0x8490f3, kEor}, {0x849103, kIrqLine},
      {0x84910b, kRomBank}, {0x849112, 0}, {0x849117, 0x00ff}, {0x84911e, kKa}, {0x849123, kKb},  // records
      {0x849128, kKc}, {0x84912d, kKd},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

// A scene record: mode byte, attribute word, layer enables, panel word, map sizes,
// pointers, tail words; the bytes overlap as the record's words do.
std::vector<uint8_t> sceneRecord(uint8_t panel, const uint16_t pointers[4], int seed) {
  std::vector<uint8_t> v(kSceneSize);
  for (size_t k = 0; k < v.size(); k++) v[k] = (uint8_t)(k * 29 + seed);
  v[0] = 0x31, v[1] = 0xa5, v[2] = 0x17, v[3] = panel;
  for (int n = 0; n < 4; n++) v[8 + 2 * n] = (uint8_t)pointers[n], v[9 + 2 * n] = pointers[n] >> 8;
  return v;
}

// The register values the PPU state gives back.
uint8_t bgmode(const Ppu* p) {
  uint8_t v = (uint8_t)(p->mode | (p->bg3priority ? 8 : 0));
  for (int i = 0; i < 4; i++) v |= p->bgLayer[i].bigTiles ? (uint8_t)(0x10 << i) : 0;
  return v;
}
uint8_t layerBits(const Ppu* p, bool Layer::*f) {
  uint8_t v = 0;
  for (int i = 0; i < 5; i++) v |= p->layer[i].*f ? (uint8_t)(1 << i) : 0;
  return v;
}
uint8_t mosaic(const Ppu* p) {
  uint8_t v = (uint8_t)((p->mosaicSize - 1) << 4);
  for (int i = 0; i < 4; i++) v |= p->bgLayer[i].mosaicEnabled ? (uint8_t)(1 << i) : 0;
  return v;
}
uint8_t setini(const Ppu* p) {
  return (uint8_t)((p->interlace ? 1 : 0) | (p->objInterlace ? 2 : 0) | (p->overscan ? 4 : 0) |
                   (p->pseudoHires ? 8 : 0) | (p->m7extBg ? 0x40 : 0));
}
uint8_t obsel(const Ppu* p) {
  return (uint8_t)(p->objSize << 5 | p->objTileAdr1 >> 13 | (((p->objTileAdr2 - p->objTileAdr1) >> 12) - 1) << 3);
}

// The stand-ins of the set-up's calls into other parts: the layers' set-up ($84:953D)
// logs 'L', dp $18 and dp $4A and places slot 0 at y $0123; the first line-scroll pass
// logs 'S', slot 0's drawn y and line y, and leaves $4321 in the line y.
void sceneStandIns(GameRun& r, Asm& s) {
  Asm& p = r.patch(0x84953d);
  p.fixes.push_back({p.pc + 1, "layers_setup", 2, 0});
  p.b({0x22, 0, 0, 0}).op(0x60);  // JSL, RTS
  s.label("layers_setup").lda('L').jsl("log").ldaDp(0x18).jsl("log").ldaDp(0x4a).jsl("log");
  s.lda(0x0123).staAbs(kScrollY).op(0x6b);
  Asm& q = r.patch(0x84a5dc);
  q.fixes.push_back({q.pc + 1, "slot_scroll", 2, 0});
  q.b({0x5c, 0, 0, 0});  // JML
  s.label("slot_scroll").lda('S').jsl("log").ldaAbs(kDrawnY).jsl("log").ldaAbs(kLineY).jsl("log");
  s.lda(0x4321).staAbs(kLineY).op(0x6b);
}

struct SceneCase {
  const char* what;
  uint16_t scene;
  uint8_t panel;
  uint16_t pointers[4];
};

}  // namespace

// vid_bg_scene_setup for the record of match_scene's low byte: BGMODE, the attribute
// bits rotated into obj_scene_attr_bits, the layer enables, the panel slot (replaced only
// when the masked word equals the constant), TS/TMW/TSW, OBSEL, the colour shadows
// cleared, INIDISP's shadow ORed, MOSAIC, SETINI, the map sizes, one layer record per
// named slot (a slot without one keeps its reset state; dp $4A the last record read), the
// tail words after the pointer list, the layers' set-up, slot 0's drawn and line y from
// its scroll y EOR the constant, the first line-scroll pass, the line y incremented after
// it, and the V-IRQ line.
TEST(BgScene, SceneSetupAppliesTheSceneRecord) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const SceneCase cases[] = {
      {"scene $0102 selects record 2; the panel word replaced", 0x0102, 0x80, {0x8000, kNone, 0x8100, kNone}},
      {"scene 0; the panel word kept", 0x0000, 0x04, {kNone, 0x8200, kNone, 0x8300}},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    sceneImmediates(r);
    sceneStandIns(r, r.s);
    std::vector<uint8_t> rec = sceneRecord(c.panel, c.pointers, c.scene & 0xff);
    r.rom(kSceneRecords + kSceneSize * (c.scene & 0xff), rec);
    if ((c.scene >> 8) != (c.scene & 0xff))  // a decoy at the record the whole word would select
      r.rom(kSceneRecords + kSceneSize * (c.scene >> 8), sceneRecord(0x11, c.pointers, 99));
    const uint8_t kinds[4] = {kKc, 0x05, kKd, 0x06};
    for (int n = 0; n < 4; n++)
      if (c.pointers[n] != kNone) r.rom((uint32_t)kRomBank << 16 | c.pointers[n], {kinds[n], 0x00});
    Asm& a = r.a;
    a.sep(0x20).op8(0xa9, 0x80).staLong(0x002100).rep(0x20);  // forced blank
    bg_fill(a, kSlotsLo, kSlotsHi, kJunk);
    bg_fill(a, 0x1a10, 0x1a2a, kJunk), bg_fill(a, 0x3698, 0x36c0, kJunk), bg_fill(a, 0x3c30, 0x3c38, kJunk);
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);
    gm_set(a, kMatchScene, c.scene);
    r.jsr(kSceneSetup);
    MachinePair& m = r.go({{0x848fc8, 0x849109}, {0x84910a, 0x8492af}});

    auto w = [&](int k) { return (uint16_t)(rec[k] | rec[k + 1] << 8); };
    uint16_t last4a = bg_filled(0x004a, 0x0f0f);
    for (int n = 0; n < 4; n++)
      if (c.pointers[n] != kNone) last4a = c.pointers[n];
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{'L', kBound, last4a, 'S', (uint16_t)(0x0123 ^ kEor), 0x0123 ^ kEor}));

    std::map<uint16_t, uint16_t> want = filled(kSlotsLo, kSlotsHi, kJunk);
    for (auto& [k, v] : filled(0x1a10, 0x1a2a, kJunk)) want[k] = v;
    for (auto& [k, v] : filled(0x3698, 0x36c0, kJunk)) want[k] = v;
    for (auto& [k, v] : filled(0x3c30, 0x3c38, kJunk)) want[k] = v;
    resetModel(want, 6);
    auto byte = [&](uint16_t adr, uint8_t v) { setByte(want, adr, v); };
    auto word = [&](uint16_t adr, uint16_t v) { setWord(want, adr, v); };
    uint16_t v = w(1) & kAttrMask, c0 = v & 1;
    v >>= 1;
    for (int k = 0; k < 4; k++) {
      uint16_t c1 = v & 1;
      v = (uint16_t)(c0 << 15 | v >> 1), c0 = c1;
    }
    word(0x3c34, v);
    byte(0x1a24, rec[2]), byte(0x1a25, rec[2]), byte(0x1a26, rec[2]);
    uint16_t panel = w(3) & kPanelMask;
    word(kPanelSlot, panel == kPanelCompare ? kPanelReplace : panel);
    byte(0x1a1e, 0), byte(0x1a1c, 0), byte(0x1a1a, 0);
    byte(0x1a14, (uint8_t)(bg_filled(0x1a14, kJunk) | kInidispOr));
    for (int n = 0; n < 4; n++) word((uint16_t)(kMapSize + 2 * n), w(4 + n) & kSizeMasks[n]);
    for (int n = 0; n < 4; n++)
      if (c.pointers[n] != kNone) word((uint16_t)(kKind + 2 * n), kinds[n]);
    const int e = 8 + kBound;  // the tail follows the pointer list
    word(0x36b4, w(e + 2)), word(0x36ba, w(e + 6)), word(0x36bc, w(e + 8));
    word(kLineRef, (uint16_t)(w(e + 10) << 2)), word(kSceneObjWord, w(e + 12)), word(kCamYOffset, w(e + 14));
    word(0x36be, w(e + 16)), word(0x36a1, w(e)), word(0x369f, 0), word(0x36aa, w(e + 4));
    word(0x36a8, 0), word(0x36b6, 0);
    word(kScrollY, 0x0123), word(kDrawnY, 0x0123 ^ kEor), word(kLineY, 0x4322);
    word(0x1a28, kIrqLine);
    expectWords(m, want);
    const Ppu* p = m.t->ppu;
    EXPECT_EQ(bgmode(p), rec[0] | kModeOr);
    EXPECT_EQ(layerBits(p, &Layer::subScreenEnabled), kScreens & 0x1f);
    EXPECT_EQ(layerBits(p, &Layer::mainScreenWindowed), kScreens & 0x1f);
    EXPECT_EQ(layerBits(p, &Layer::subScreenWindowed), kScreens & 0x1f);
    EXPECT_EQ(obsel(p), kObsel);
    EXPECT_EQ(mosaic(p), kMosaic | kMosaicOr);
    EXPECT_EQ(setini(p), kSetini);
  }
}

// vid_bg_scene_task_a and _b, each a process: display off, VRAM cleared with data bank
// $80 (the clear's own operands), the palette slots and buffers and HDMA reset, the eight
// scroll words cleared, the scene set-up, match_scene_loaded; then (task a only) the
// scene's palette class, the palette upload, display on and the end of the process.
TEST(BgScene, SceneTasksLoadTheSceneBetweenDisplayOffAndOn) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  for (bool taskA : {true, false}) {
    SCOPED_TRACE(taskA ? "task a" : "task b");
    B80Run r;
    sceneImmediates(r);
    const struct { uint32_t adr; uint16_t v; } clear[] = {
        {0x88bb1b, 0x1357}, {0x88bb1e, 0x0100}, {0x88bb21, 0x0010}, {0x88bb27, 0x80}, {0x88b1de, 0x00}};
    for (auto& i : clear) r.imm(i.adr, i.v);
    r.s.jml(taskA ? 0x848f17 : 0x848f2a);  // P
    r.s.label("log");
    gm_logA(r.s);
    r.s.op(0x6b);
    sceneStandIns(r, r.s);
    const uint16_t none[4] = {kNone, kNone, kNone, kNone};
    r.rom(kSceneRecords, sceneRecord(0x04, none, 3));
    const struct { uint32_t adr; uint16_t tag; } services[] = {
        {0x85c087, 'D'}, {0x85ccec, 'P'}, {0x87febd, 'B'}, {0x809044, 'M'}, {0x87fecb, 'U'}, {0x85c0e5, 'O'}};
    for (auto& sv : services) {
      uint16_t tag = sv.tag;
      r.at(sv.adr).log(tag).op(0x6b);
    }
    // After P: a process that ends the run two ticks on.
    r.s.label("T").lda(2).jsl(b80::kSleep);
    gm_done(r.s);
    r.set(kMatchScene, 0x0000);
    for (uint16_t w : {0xec2a, 0xec2c, 0xec2e, 0xec30, 0xec62, 0xec64, 0xec66, 0xec68}) r.set(w, kJunk);
    r.set(kSceneLoaded, kJunk);
    gm_spawn(r.a, 0x0002, "T");
    MachinePair& m = r.go();
    m.expectTranslated({{0x848f17, 0x848f73}, {0x848fc8, 0x849109}});
    std::vector<uint16_t> want = {'D', 'P', 'B', 'L', kBound, bg_filled(0x004a, 0), 'S', 0x0123 ^ kEor,
                                  0x0123 ^ kEor};
    if (taskA) want.push_back('M');
    want.insert(want.end(), {'U', 'O'});
    std::vector<uint16_t> log = m.log();
    ASSERT_EQ(log.size(), want.size());
    want[5] = log[5];  // dp $4A of the process block: no record read, so whatever it held
    EXPECT_EQ(log, want);
    for (uint16_t w : {0xec2a, 0xec2c, 0xec2e, 0xec30, 0xec62, 0xec64, 0xec66, 0xec68})
      EXPECT_EQ(m.word(0x7e0000 | w), 0) << std::hex << w;
    EXPECT_EQ(m.word(0x7e0000 | kSceneLoaded), 0x0000);
    for (int k = 0; k < 0x10; k++) EXPECT_EQ(m.t->ppu->vram[0x100 + k], 0x1357) << k;
    EXPECT_EQ(m.t->ppu->vram[0x110], 0);
  }
}

namespace {

// ---------------------------------------------------------------------------------------
// Unpacking

constexpr uint16_t kArea = 0x2000, kAreaSeed = 0x4b4b, kNoImage = 0xffff, kPages = 0x4000;

// A packed block in ROM bank $89 at adr: the size word, then size bytes.
std::vector<uint8_t> blockBytes(uint16_t adr, uint16_t size) {
  std::vector<uint8_t> v(size + (size & 1));
  for (size_t k = 0; k < v.size(); k++) v[k] = (uint8_t)(adr >> 8 ^ (k * 19 + 3));
  return v;
}
void putBlock(GameRun& r, uint16_t adr, uint16_t size) {
  std::vector<uint8_t> v = blockBytes(adr, size);
  v.insert(v.begin(), {(uint8_t)size, (uint8_t)(size >> 8)});
  r.rom((uint32_t)kRomBank << 16 | adr, v);
}

void unpackImmediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x84986c, 0x0000}, {0x8498aa, 0x0008}, {0x8498cc, kNoImage}, {0x8498ea, 0x0008},
      {0x8498f7, 0x007f}, {0x8498fc, 0x0002}, {0x849844, 0x007e}, {0x849849, 0x0002},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  bg_unpackLz(r.at(0x88ad30));
  // The unpack destination, which the driver sets and the stand-in reads through, and the
  // area it points to, which the test fills and reads back past what the unpacks write.
  r.claim(0x7e0076, 3, "the unpack destination [dp $76]", gm::Use::kGame);
  r.claim(0x7f0000 | kArea, 0x100, "the unpack area at [dp $76]", gm::Use::kGame);
}

// The unpack area in bank $7F: the fill, then the blocks and additions of a model.
struct Area {
  std::map<uint16_t, uint16_t> w = filled(kArea, kArea + 0x100, kAreaSeed);
  uint16_t dest = kArea;
  void unpack(uint16_t src, uint16_t size) {
    std::vector<uint8_t> v = blockBytes(src, size);
    for (size_t k = 0; k < v.size(); k += 2) w[(uint16_t)(dest + k)] = (uint16_t)(v[k] | v[k + 1] << 8);
    dest = (uint16_t)(dest + size);
  }
  void relocate(uint16_t at, uint16_t start, uint16_t size, uint16_t offset) {
    uint16_t y = start;
    do w[(uint16_t)(at + y)] = (uint16_t)(w[(uint16_t)(at + y)] + offset), y = (uint16_t)(y + 2);
    while (y < size);
  }
};

void expectArea(MachinePair& k, const Area& area) {
  int wrong = 0;
  for (auto& [adr, v] : area.w)
    if (k.word(0x7f0000 | adr) != v && wrong++ < 8)
      ADD_FAILURE() << "$7F:" << std::hex << adr << " = " << k.word(0x7f0000 | adr) << ", want " << v;
  EXPECT_EQ(wrong, 0);
}

void fillArea(Asm& a) {
  a.op16(0xf4, 0x7f7f).op(0xab).op(0xab);  // data bank $7F
  bg_fill(a, kArea, kArea + 0x100, kAreaSeed);
  gm_dataBank(a, 0x7e);
}

}  // namespace

// vid_bg_unpack_metatiles: each slot with a layer of the metatile kind gets its table
// unpacked at dp $76, which moves on by the block's size, unless a lower slot (a skipped
// one too) had the same source address and the same whole bank word: then it takes that
// slot's table word as it stands; every slot's source is left in its drawn x.
TEST(BgScene, MetatileTablesUnpackOrShareALowerSlots) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  struct Slot {
    uint16_t format, kind, src, bank;
  };
  struct Case {
    const char* what;
    Slot slots[4];
  } cases[] = {
      {"the same source shares; a skipped slot's source is shared unpacked",
       {{1, 0, 0xa000, 0x0089}, {1, 0, 0xa000, 0x0089}, {0, 0, 0xa100, 0x0089}, {1, 0, 0xa100, 0x0089}}},
      {"another bank word unpacks again; a slot of another kind is a partner too",
       {{1, 1, 0xa200, 0x0089}, {1, 0, 0xa000, 0x0089}, {1, 0, 0xa000, 0x8a89}, {1, 0, 0xa200, 0x0089}}},
  };
  const std::map<uint16_t, uint16_t> sizes = {{0xa000, 8}, {0xa100, 6}, {0xa200, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BgRun r;
    unpackImmediates(r);
    for (auto& [adr, size] : sizes) putBlock(r, adr, size);
    Asm& a = r.a;
    fillArea(a);
    bg_fill(a, 0x0000, 0x0100, 0x0f0f);
    for (int s = 0; s < 4; s++) {
      const Slot& x = c.slots[s];
      gm_set(a, (uint16_t)(kCharFormat + 2 * s), x.format), gm_set(a, (uint16_t)(kKind + 2 * s), x.kind);
      gm_set(a, (uint16_t)(kMetatiles + 2 * s), x.src), gm_set(a, (uint16_t)(kSourceBank + 2 * s), x.bank);
    }
    gm_set(a, 0x0076, kArea), gm_set(a, 0x0078, 0x007f);
    r.jsr(kUnpackMetatiles);
    gm_toLogDp(a, 0x76);
    for (int s = 0; s < 4; s++) gm_toLogLong(a, (uint16_t)(kMetatiles + 2 * s)), gm_toLogLong(a, (uint16_t)(kDrawnX + 2 * s));
    MachinePair& m = r.go({{0x84985a, 0x8498bb}});

    Area area;
    uint16_t table[4], drawn[4];
    for (int s = 0; s < 4; s++) {
      const Slot& x = c.slots[s];
      table[s] = x.src, drawn[s] = x.src;
      if (!x.format || x.kind) continue;
      int y = s - 1;
      while (y >= 0 && !(drawn[y] == x.src && c.slots[y].bank == x.bank)) y--;
      if (y >= 0) {
        table[s] = table[y];
        continue;
      }
      table[s] = area.dest;
      area.unpack(x.src, sizes.at(x.src));
    }
    std::vector<uint16_t> want = {area.dest};
    for (int s = 0; s < 4; s++) want.push_back(table[s]), want.push_back(drawn[s]);
    EXPECT_EQ(r.log(), want);
    expectArea(m, area);
  }
}

// vid_bg_unpack_tile_images: every slot's tile image but the no-image value is unpacked
// (no sharing) and its words from the start offset to the size get the slot's tile
// offset, at least the word at the start offset, even past a block shorter than that;
// vid_bg_page_relocate does the same for the slot's pages (16-bit sums) in its own bank.
TEST(BgScene, TileImagesAndPagesGetTheTileOffset) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  BgRun r;
  unpackImmediates(r);
  putBlock(r, 0xa300, 6), putBlock(r, 0xa400, 2);
  const uint16_t images[4] = {0xa300, kNoImage, 0xa300, 0xa400}, first[4] = {0x0010, 0x0020, 0x0030, 0xfff0},
                 attr[4] = {0x0400, 0x0800, 0x0c00, 0x1000};
  Asm& a = r.a;
  fillArea(a);
  bg_fill(a, 0x0000, 0x0100, 0x0f0f);
  for (int s = 0; s < 4; s++) {
    gm_set(a, (uint16_t)(kTileImage + 2 * s), images[s]), gm_set(a, (uint16_t)(kSourceBank + 2 * s), 0x0089);
    gm_set(a, (uint16_t)(kCharFirst + 2 * s), first[s]), gm_set(a, (uint16_t)(kTileAttr + 2 * s), attr[s]);
  }
  gm_set(a, 0x0076, kArea), gm_set(a, 0x0078, 0x007f);
  r.jsr(kUnpackImages);
  gm_toLogDp(a, 0x76), gm_toLogDp(a, 0x42);
  for (int s = 0; s < 4; s++) gm_toLogLong(a, (uint16_t)(kTileImage + 2 * s));
  // The pages of slots 1 and 2 at $7E:4080 and $7E:40C0 (bank $7E): eight bytes, then two.
  bg_fill(a, kPages, kPages + 0x100, kAreaSeed);
  gm_set(a, kPageData + 2, kPages + 0x80), gm_set(a, kPageData + 4, kPages + 0xc0);
  gm_set(a, 0x0042, 0x1234), gm_set(a, 0x000a, 8);
  a.ldx(2).jsl(kPageRelocate);
  gm_set(a, 0x0042, 0xf00f), gm_set(a, 0x000a, 2);
  a.ldx(4).jsl(kPageRelocate);
  MachinePair& m = r.go({{0x84983f, 0x849859}, {0x8498b0, 0x84990c}});

  Area area;
  std::vector<uint16_t> tiles;
  uint16_t offset = 0;
  for (int s = 0; s < 4; s++) {
    offset = (uint16_t)(first[s] + attr[s]);
    if (images[s] == kNoImage) {
      tiles.push_back(kNoImage);
      continue;
    }
    uint16_t at = area.dest, size = images[s] == 0xa300 ? 6 : 2;
    tiles.push_back(at);
    area.unpack(images[s], size);
    area.relocate(at, 2, size, offset);
  }
  std::vector<uint16_t> want = {area.dest, offset};
  want.insert(want.end(), tiles.begin(), tiles.end());
  EXPECT_EQ(r.log(), want);
  expectArea(m, area);
  std::map<uint16_t, uint16_t> pages = filled(kPages, kPages + 0x100, kAreaSeed);
  for (uint16_t y : {2, 4, 6}) pages[(uint16_t)(kPages + 0x80 + y)] += 0x1234;
  pages[kPages + 0xc2] += 0xf00f;
  expectWords(m, pages);
}
