// The unrolled copy and fill sequences, the OAM and frame uploads, the chunked VRAM
// upload and the HDMA set-up on the whole machine, translated against interpreted.
#include <gtest/gtest.h>

#include "tests/gamecode/game_run.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

namespace {


void imms(GameRun& run, std::initializer_list<std::pair<uint32_t, uint16_t>> list) {
  for (auto& [adr, v] : list) run.imm(adr, v);
}

// Byte i of the copy source at $7E:4000.
uint8_t src(int i) { return (uint8_t)(0x40 + 3 * i); }

}  // namespace

TEST(Unpack, EntryPointChoosesTheLengthAndTheWidthTheStride) {
  struct Case {
    const char* what;
    uint32_t entry;
    bool byteWide;
    uint16_t a, dest;
    std::vector<int> want;  // per offset 0..: -1 untouched, else the byte
  };
  auto copied = [](int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(src(i));
    v.push_back(-1);
    return v;
  };
  auto strided = [](int n, int fill) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(i % 2 ? -1 : (fill < 0 ? src(i) : fill));
    return v;
  };
  std::vector<int> fillOdd = {0x34, 0x12};
  for (int i = 2; i <= 0x20; i++) fillOdd.push_back(i % 2 ? 0x34 : 0x12);
  fillOdd.push_back(-1);
  std::vector<int> fillEven;
  for (int i = 0; i < 0x20; i++) fillEven.push_back(i % 2 ? 0x78 : 0x9a);
  fillEven.push_back(-1);
  // The destinations: $100 bytes each in the tests' buffers.
  constexpr uint16_t kDest = 0x6800;
  Case cases[] = {
      {"odd word copy, 5 bytes", 0x88b000, false, 0, kDest, copied(5)},
      {"odd word copy, 3 bytes", 0x88b006, false, 0, kDest + 0x100, copied(3)},
      {"odd word copy, 2 bytes", 0x88b00c, false, 0, kDest + 0x200, copied(2)},
      {"stride copy, 18 bytes", 0x88b015, true, 0, kDest + 0x300, strided(0x24, -1)},
      {"even word copy, 18 bytes", 0x88b04b, false, 0, kDest + 0x400, copied(0x12)},
      {"odd word fill", 0x88b084, false, 0x1234, kDest + 0x500, fillOdd},
      {"stride fill, 33 bytes", 0x88b0ba, true, 0x0056, kDest + 0x600, strided(0x42, 0x56)},
      {"even word fill", 0x88b0ed, false, 0x789a, kDest + 0x700, fillEven},
      {"the final jump alone", 0x88b012, false, 0, kDest + 0x800, {-1, -1}},
  };
  constexpr uint16_t kDestBytes = 0x100 * (sizeof cases / sizeof cases[0]);
  static_assert(0x7e0000 + kDest + kDestBytes <= gm::kTestBuffers.hi, "the destinations in the tests' buffers");
  GameRun run(gm::kDriverAlone);
  Asm& a = run.a;
  // Source bytes, and $EE over the destinations.
  for (int i = 0; i < 0x44; i++) a.sep(0x20).op8(0xa9, src(i)).staLong(0x7e4000 + i).rep(0x20);
  a.lda(0xeeee).staLong(0x7e0000 + kDest);
  a.ldx(kDest).ldy(kDest + 1).lda(kDestBytes - 2).b({0x54, 0x7e, 0x7e});  // MVN $7E,$7E
  a.lda(0xeeee).staLong(0x7efffe).staLong(0x7f0000).staLong(0x7f0002);  // around the bank crossing
  int k = 0;
  auto enter = [&](uint32_t entry, bool byteWide, uint16_t av, uint16_t x, uint16_t y) {
    std::string cont = "cont" + std::to_string(k);
    a.ldaAdr(cont).staLong(0x001a00);
    a.lda((uint16_t)entry).staLong(0x001a02);
    a.ldx(x).ldy(y).lda(av);
    if (byteWide) a.sep(0x20);
    a.op16(0x6c, 0x1a02);  // JMP ($1A02), as the unpacker enters
    a.label(cont).record((uint16_t)(0x6600 + 0x20 * k)).rep(0x30);
    k++;
  };
  for (const Case& c : cases) enter(c.entry, c.byteWide, c.a, 0x4000, c.dest);
  enter(0x88b000, false, 0, 0x4000, 0xfffe);  // the stores reach into bank $7F
  MachinePair* m = &run.stopAndRun(gm::kKernelPages);

  for (size_t n = 0; n < std::size(cases); n++) {
    const Case& c = cases[n];
    for (size_t i = 0; i < c.want.size(); i++)
      EXPECT_EQ(m->byte(0x7e0000 | (c.dest + i)), c.want[i] < 0 ? 0xee : c.want[i]) << c.what << " offset " << i;
    Record r = m->record((uint16_t)(0x6600 + 0x20 * n));
    EXPECT_EQ(r.x, 0x4000) << c.what;
    EXPECT_EQ(r.y, c.dest) << c.what;
    EXPECT_EQ(r.db, 0x7e) << c.what;
    EXPECT_EQ((r.p & 0x20) != 0, c.byteWide) << c.what;
  }
  EXPECT_EQ(m->record(0x6600).a, src(0) | src(1) << 8);  // the last load
  EXPECT_EQ(m->record(0x6600 + 0x20 * 5).a, 0x1234);     // the fill value
  uint32_t crossing[] = {0x7efffe, 0x7effff, 0x7f0000, 0x7f0001, 0x7f0002};
  for (int i = 0; i < 5; i++) EXPECT_EQ(m->byte(crossing[i]), src(i)) << i;
}

TEST(FrameUploads, SpriteTableAndObjectGraphicsReachThePictureUnit) {
  GameRun run(gm::kDriverAlone);
  imms(run, {{0x88ba25, 0xe800}, {0x88ba28, 0x0000}, {0x88ba2b, 0x007f}, {0x88ba3b, 0x000f},  // OAM clear
               {0x88b9fe, 0x0004}, {0x88ba04, 0xc4aa}, {0x88ba0a, 0x007e}, {0x88ba10, 0x0220},   // OAM upload
               {0x88ba1b, 0x01},
               {0x88b922, 0x01}, {0x88b927, 0x80}, {0x88b937, 0x0069}, {0x88b948, 0x80a8},  // frame uploads
               {0x88b957, 0x01}, {0x88b96e, 0x80a8}, {0x88b981, 0x01}, {0x88b992, 0x18}, {0x88b997, 0x7e}});
  // Every object's handler is the slot routine; graphics bases per object offset.
  std::vector<uint16_t> sources, targets;
  for (int i = 0; i < 12; i++) sources.push_back((uint16_t)(i << 8));  // source: $80A8 + $100 * object
  for (int i = 0; i < 12; i++) targets.push_back((uint16_t)((0x20 + 0x04 * i) << 8));  // VRAM: $2000 + $400 * object
  run.romWords(0x88b9e3, std::vector<uint16_t>(12, 0xb920));
  run.romWords(0x86e322, sources);
  run.romWords(0x86e33a, targets);

  Asm& a = run.a;
  a.jsl(0x88ba23);                                 // vid_oam_clear, data bank $7E
  a.lda(0x1234).staAbs(0xc4aa + 8).lda(0x5678).staAbs(0xc6aa);  // one sprite and the high table
  a.ldx(0).label("gfx").op(0x8a).op16(0x9d, 0x80a8).op(0xe8).op(0xe8).op16(0xe0, 0x0800).branch(0xd0, "gfx");
  // Objects 0, 2 and 4: two parts (the second at offset $8104: the shift's carry counts),
  // nothing (although a second count is set), one part.
  a.lda(0x0020).staAbs(0x1a6a).lda(0x0010).staAbs(0x1a82).lda(0x8104).staAbs(0x1a52);
  a.stzAbs(0x1a6c).lda(0x0040).staAbs(0x1a84);
  a.lda(0x0020).staAbs(0x1a6e).stzAbs(0x1a86);
  a.stzAbs(0x1a3a).lda(0x0002).staAbs(0x1a3c).lda(0x0004).staAbs(0x1a3e);
  a.lda(0x0100).staAbs(0x1b58);
  gm_dataBank(a, 0x80);
  a.jsl(0x88b9fb);  // vid_oam_upload
  a.ldy(0x0004).jsl(0x88b990).record(0x6600);  // vid_transfer_dispatch
  gm_dataBank(a, 0x7e);
  MachinePair* m = &run.stopAndRun(gm::kKernelPages);

  const uint16_t* oam = m->t->ppu->oam;
  EXPECT_EQ(oam[0], 0xe800);
  EXPECT_EQ(oam[1], 0x0000);
  EXPECT_EQ(oam[4], 0x1234);
  EXPECT_EQ(oam[254], 0xe800);
  EXPECT_EQ(m->t->ppu->highOam[0] | m->t->ppu->highOam[1] << 8, 0x5678);
  EXPECT_EQ(m->word(0x1a30), 0);

  Record r = m->record(0x6600);
  EXPECT_EQ(r.y, 0xfffe);
  EXPECT_EQ(r.x, 0x0000);  // the object of the list's first entry
  EXPECT_EQ(m->word(0x1b58), 0x0100 + 0x20 + 0x10 + 0x69 + 0x20 + 0x69);
  EXPECT_EQ(m->word(0x1a6a), 0);  // sent
  EXPECT_EQ(m->word(0x1a6e), 0);
  EXPECT_EQ(m->word(0x1a84), 0x0040);  // skipped, untouched
  const uint16_t* vram = m->t->ppu->vram;
  auto gfx = [&](uint32_t adr) { return (uint16_t)((adr - 0x80a8) & 0xfffe); };  // the word written at adr
  EXPECT_EQ(vram[0x2000], gfx(0x80a8));
  EXPECT_EQ(vram[0x200f], gfx(0x80a8 + 0x1e));
  // The second part: twice the offset plus the carry after the base, the offset in words.
  uint32_t second = 0x80a8 + 0x0208 + 1;
  EXPECT_EQ(vram[(0x2000 + 0x8104) & 0x7fff], (uint16_t)(m->byte(0x7e0000 | second) | m->byte(0x7e0000 | (second + 1)) << 8));
  EXPECT_EQ(vram[0x2800], gfx(0x80a8 + 0x200));
}

TEST(FrameUploads, FillRowsQueuesPiecesAndWaitsUntilTheQueueIsEmpty) {
  GameRun run(gm::kDriverAlone);
  imms(run, {{0x88ba62, 0x003e}, {0x88bac1, 0x003e}, {0x88ba7b, 0x01}, {0x88ba80, 0x80}, {0x88ba85, 0x18},
               {0x88ba99, 0x0054}, {0x88baa2, 0x11f8}, {0x88bab9, 0x01},
               {0x88bb42, 0x0800}, {0x88bb47, 0x0800}});  // pieces of at most $800 bytes
  constexpr uint32_t kNmis = 0x7e6800;  // the NMIs counted by the handler
  run.claim(kNmis, 2, "the NMI count");
  Asm& n = run.patch(gm::kNmi);
  n.sep(0x20).op24(0xaf, 0x004210).rep(0x20);
  gm_dataBank(n, 0x80);
  n.stzAbs(0x1b58).jsl(0x88ba79);
  n.op24(0xaf, kNmis).op(0x1a).staLong(kNmis);
  n.rep(0x30).op(0xab).op(0x2b).op(0x7a).op(0xfa).op(0x68).op(0x40);
  Asm& a = run.a;
  a.ldx(0).label("fill").op(0x8a).op16(0x49, 0x5a5a).op16(0x9d, 0x4000).op(0xe8).op(0xe8).op16(0xe0, 0x2000);
  a.branch(0xd0, "fill");
  a.stzAbs(0x1a2c).stzAbs(0x1a2e);
  a.lda(0x1000).staDp(0x36).lda(0x4000).staDp(0xe4).lda(0x007e).staDp(0xe6);
  a.sep(0x20).op8(0xa9, 0x81).staLong(0x004200).rep(0x20);  // the NMI sends the queue
  a.ldy(0x1900).jsl(0x88bb39).record(0x6600);
  MachinePair* m = &run.stopAndRun(gm::kKernelPages);

  Record r = m->record(0x6600);
  EXPECT_EQ(r.s, 0x1fff);
  EXPECT_EQ(m->word(0x0036), 0x1000);  // restored
  EXPECT_EQ(m->word(0x00e4), 0x4000 + 0x1900);
  EXPECT_EQ(m->word(0x1c3f), 0);
  EXPECT_EQ(m->word(0x1a2c), m->word(0x1a2e));
  EXPECT_EQ(m->word(0x1a2c), 4 * 2);  // four requests: $800, $800, $800, $100
  EXPECT_EQ(m->word(0x1680 + 6), 0x0100);
  EXPECT_GE(m->word(kNmis), 2);  // at most two pieces fit in a frame's budget
  const uint16_t* vram = m->t->ppu->vram;
  for (int w : {0, 0x3ff, 0x400, 0xc7f}) EXPECT_EQ(vram[0x1000 + w], (2 * w) ^ 0x5a5a) << w;
}

TEST(Hdma, SceneProgramsItsChannelsAndTheTableSelectFollowsThePage) {
  GameRun run(gm::kDriverAlone);
  struct Ch {
    int n;
    uint32_t at, m1, mvn;  // first instruction, first 8-bit one, the block move (0: none)
  } chs[] = {{7, 0x88b2a9, 0x88b2c0, 0x88b2d8}, {6, 0x88b2e6, 0x88b2fd, 0x88b315}, {5, 0x88b360, 0x88b377, 0x88b38f},
             {4, 0x88b40a, 0x88b421, 0}, {3, 0x88b467, 0x88b47e, 0}, {2, 0x88b4de, 0x88b4f5, 0}};
  for (const Ch& c : chs) {
    run.imm(c.at, 0x0042);                             // DMAP: indirect, two registers
    run.imm(c.at + 7, (uint16_t)(0x0010 + c.n));       // BBAD
    run.imm(c.at + 14, (uint16_t)(0x6000 + 0x10 * c.n));  // table address
    run.imm(c.m1, 0x7e);
    run.imm(c.m1 + 6, (uint8_t)(0x70 + c.n));
    if (c.mvn) {
      run.imm(c.mvn - 9, 0x0003);                      // four bytes
      run.imm(c.mvn - 6, (uint16_t)gm::kData);
      run.imm(c.mvn - 3, (uint16_t)(0x6000 + 0x10 * c.n));
    }
    uint32_t orAt = c.n == 5 ? 0x88b3ab : c.mvn ? c.mvn + 4 : c.m1 + 14;
    run.imm(orAt, (uint16_t)(1 << c.n));              // the enable bit
  }
  imms(run, {{0x88b229, 0x0001},                           // the slot value of a short scene
           {0x88b5c7, 0xe9ca}, {0x88b5ce, 0xe9ea}});
  run.rom(gm::kData, {0x11, 0x22, 0x33, 0x44});

  // The channel words after each set-up and the table address after each v-blank step, in
  // the tests' buffers (the tables take $6020-$607F).
  constexpr uint16_t kOut = 0x6800;
  Asm& a = run.a;
  a.lda(0x0001).staAbs(0xeadc).lda(0xffff).staAbs(0x1a2a).jsl(0x88b21a);
  a.ldaAbs(0x1a2a).staAbs(kOut);
  a.lda(0x0002).staAbs(0xeadc).jsl(0x88b21a);
  a.ldaAbs(0x1a2a).staAbs(kOut + 2);
  a.lda(0x0000).staAbs(0x1b54).staAbs(0x1b52);
  gm_dataBank(a, 0x80);
  a.lda(0x5555).staAbs(0x4372).jsl(0x88b5b9);  // unchanged page: nothing written
  a.ldaAbs(0x4372).staLong(0x7e0000u + kOut + 4);
  a.lda(0x0001).staAbs(0x1b52).jsl(0x88b5b9);
  a.ldaAbs(0x4372).staLong(0x7e0000u + kOut + 6);
  a.lda(0x0000).staAbs(0x1b52).jsl(0x88b5b9);
  a.ldaAbs(0x4372).staLong(0x7e0000u + kOut + 8);
  gm_dataBank(a, 0x7e);
  MachinePair* m = &run.stopAndRun(gm::kKernelPages);

  auto out = [&](uint16_t at) { return m->word(0x7e0000u + kOut + at); };
  EXPECT_EQ(out(0), 0x00e0);  // channels 7, 6, 5 only
  EXPECT_EQ(out(2), 0x00fc);  // 7 to 2
  for (const Ch& c : chs) {
    const DmaChannel& ch = m->t->dma->channel[c.n];
    EXPECT_EQ(ch.bAdr, 0x10 + c.n) << c.n;
    if (c.n != 7) {  // channel 7's follows the page below
      EXPECT_EQ(ch.aAdr, 0x6000 + 0x10 * c.n) << c.n;
    }
    EXPECT_EQ(ch.aBank, 0x7e) << c.n;
    EXPECT_EQ(ch.indBank, 0x70 + c.n) << c.n;
    if (c.mvn) {
      EXPECT_EQ(m->word(0x7e0000 | (0x6000 + 0x10 * c.n)), 0x2211) << c.n;
      EXPECT_EQ(m->word(0x7e0000 | (0x6002 + 0x10 * c.n)), 0x4433) << c.n;
    }
  }
  EXPECT_EQ(out(4), 0x5555);
  EXPECT_EQ(out(6), 0xe9ea);
  EXPECT_EQ(out(8), 0xe9ca);
  EXPECT_EQ(m->word(0x1b54), 0x0000);
}

// A process steps the table page once per frame and the v-blank applies it: the requested
// page takes the step's value, which alternates by the fixed value (A the new value, X and
// Y kept); channel 7's table address follows only a changed page, the first table for page 0.
TEST(Hdma, OffsetStepAlternatesThePageTheVblankApplies) {
  GameRun run(gm::kDriverAlone);
  const uint16_t flip = 0x0102;
  imms(run, {{0x88b5b2, flip}, {0x88b5c7, 0xe9ca}, {0x88b5ce, 0xe9ea}});
  Asm& a = run.a;
  a.stzAbs(0x1b52).stzAbs(0x1b54).stzAbs(0x1b56).lda(0x5555).staLong(0x004372);
  constexpr int kFrames = 5;
  constexpr uint16_t kSeen = 0x6800;  // 8 bytes a frame: the three page words and A1T7, in the tests' buffers
  for (int k = 0; k < kFrames; k++) {
    a.ldx(0x1234).ldy(0x4321).jsl(0x88b5a9).record((uint16_t)(0x6600 + 0x20 * k));  // vid_bg_offset_step
    gm_dataBank(a, 0x80);
    a.jsl(0x88b5b9);
    gm_dataBank(a, 0x7e);
    for (uint16_t w = 0; w < 3; w++) a.ldaAbs((uint16_t)(0x1b52 + 2 * w)).staAbs((uint16_t)(kSeen + 8 * k + 2 * w));
    a.op24(0xaf, 0x004372).staAbs((uint16_t)(kSeen + 8 * k + 6));
  }
  MachinePair* m = &run.stopAndRun(gm::kKernelPages);
  uint16_t req = 0, applied = 0, next = 0, a1t7 = 0x5555;
  for (int k = 0; k < kFrames; k++) {
    SCOPED_TRACE(k);
    req = next, next ^= flip;
    if (req != applied) applied = req, a1t7 = req ? 0xe9ea : 0xe9ca;
    Record r = m->record((uint16_t)(0x6600 + 0x20 * k));
    EXPECT_EQ(r.a, next);
    EXPECT_EQ(r.x, 0x1234);
    EXPECT_EQ(r.y, 0x4321);
    const uint32_t seen = 0x7e0000u + kSeen + 8 * k;
    EXPECT_EQ(m->word(seen), req);
    EXPECT_EQ(m->word(seen + 2), applied);
    EXPECT_EQ(m->word(seen + 4), next);
    EXPECT_EQ(m->word(seen + 6), a1t7);
  }
}
