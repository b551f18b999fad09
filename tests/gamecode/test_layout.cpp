// The harness's map of the machine (layout.h) against the listings, and the checks every run
// makes against it, each shown failing on a run that breaks it; the listed code put back over
// the image's hooks; the machine pair's comparisons and its checks of the translated entries,
// each shown failing on a planted difference.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tools/vxgen/skeleton.h"

namespace {

// The failures f adds, as their messages.
std::vector<std::string> failuresOf(const std::function<void()>& f) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter catcher(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                      &results);
    f();
  }
  std::vector<std::string> v;
  for (int k = 0; k < results.size(); k++) v.push_back(results.GetTestPartResult(k).message());
  return v;
}

bool anyHas(const std::vector<std::string>& v, const std::string& text) {
  for (const std::string& s : v)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// None of the failures f when `failure` is empty, else one that has it.
void expectFailure(const std::vector<std::string>& f, const std::string& failure) {
  if (failure.empty()) {
    EXPECT_EQ(f, std::vector<std::string>{});
  } else {
    EXPECT_TRUE(anyHas(f, failure)) << joined(f);
  }
}

const gm::Region kRunBlocks[] = {gm::kRunRecords, gm::kRunQueues, gm::kRunWords, gm::kRunPointers};

// The WRAM port's address: work RAM's byte at adr (mode 0; A changed).
void setPort(Asm& a, uint32_t adr) {
  uint32_t x = gm::workRamOf(adr) - 0x7e0000;
  a.lda((uint16_t)x).staLong(0x002181), gm_setReg(a, 0x002183, (uint8_t)(x >> 16));
}

// vid_hdma_setup_ch7 ($88:B2A9) from its immediates: DMAP7, BBAD7, the table's address and
// bank, the indirect bank $7E, then the copy of a table (one byte from the tests' data into
// the tests' buffers) and the enable bit; the address of a stand-in that calls it (JSR, RTL).
uint32_t gameSetsChannel7(GameRun& r, uint8_t params, uint8_t bReg, uint32_t table) {
  r.imms(0x88b2a9, 0x88b2e6,
         {params, bReg, (uint16_t)table, (uint16_t)(table >> 16), 0x007e, 0x0000, (uint16_t)gm::kData,
          (uint16_t)gm::kTestBuffers.lo, 0x0080});
  uint32_t call = gm::kStubs + 0x400;
  r.patch(call).op16(0x20, 0xb2a9).op(gm::RTL);
  return call;
}

// The test's own settings of channel c, a byte each: DMAPc, BBADc, the A-bus address and bank,
// then `more` from $43c5 on (a count, an indirect bank).
void testSetsChannel(Asm& a, int c, uint8_t params, uint8_t bReg, uint32_t aBus, std::initializer_list<uint8_t> more) {
  uint32_t reg = 0x004300 | c << 4;
  for (uint8_t v : {params, bReg, (uint8_t)aBus, (uint8_t)(aBus >> 8), (uint8_t)(aBus >> 16)}) gm_setReg(a, reg++, v);
  for (uint8_t v : more) gm_setReg(a, reg++, v);
}

// Until v-blank starts (HVBJOY bit 7 set), or ends.
void waitVblank(Asm& a, bool end, const std::string& label) {
  a.sep(0x20).label(label).ldaLong(0x004212).branch(end ? 0x30 : 0x10, label).rep(0x20);  // BMI, BPL
}

// About five lines.
void someLines(Asm& a, const std::string& label) { a.ldx(200).label(label).op(0xca).branch(0xd0, label); }

// Some lines into the next frame's picture, its HDMA set up (tag: for a second call).
void intoPicture(Asm& a, const std::string& tag = "") {
  waitVblank(a, false, tag + "vblank"), waitVblank(a, true, tag + "picture"), someLines(a, tag + "lines");
}

// About three frames.
void waitFrames(Asm& a, const std::string& label) { a.ldx(0x8000).label(label).op(0xca).branch(0xd0, label); }

// vid_dma_to_wram ($83:E83D) sets channel 0 for 16 bytes of ROM from $89:8000 through the port
// into the tests' buffers, with the given parameters, and starts its DMA or not.
void gameDma0(GameRun& r, bool start, uint8_t params = 0x00) {
  r.imms(0x83e83d, 0x83e87c, {0x0001, 0x0080, 0x8000, 0x1089, params, 0x0080, (uint16_t)start});
  r.a.lda(0).ldx((uint16_t)gm::kTestBuffers.lo).ldy(0).jsl(0x83e83d);
}

// vid_hdma_setup_ch7 sets channel 7 for the table, vid_hdma_off ($88:B1DC) starts its HDMA.
void gameHdma7(GameRun& r, uint8_t params, uint32_t table) {
  r.imm(0x88b1de, 0x0080);
  r.a.jsl(gameSetsChannel7(r, params, 0x26, table)).jsl(0x88b1dc);
}

// Turns the translated entries at adr on or off over what the image guard chose: on, the
// translated machine runs the listed instruction whatever the image holds there.
void switchEntries(uint32_t adr, bool off) {
  for (int k = 0; k < rc_insn_count; k++)
    if (rc_guard[k].adr == adr) rc_disabled[k] = off;
}

// The listed byte at adr.
uint8_t listed(uint32_t adr) { return skel_program()->image[skel_romOffset(adr)]; }

// The pair's failure when the machines differ after a step.
const std::string kDiffers = "the translated machine differs from the interpreted one after step";

// The fields of two machines' processors, and their master clocks, that differ, by the
// processor's names: what the pair compares after every step.
std::vector<std::string> cpuDifferences(const Snes* t, const Snes* i) {
  const Cpu &p = *t->cpu, &q = *i->cpu;
  const std::pair<const char*, bool> same[] = {
      {"cycles", t->cycles == i->cycles}, {"a", p.a == q.a},   {"x", p.x == q.x},       {"y", p.y == q.y},
      {"sp", p.sp == q.sp},               {"pc", p.pc == q.pc}, {"dp", p.dp == q.dp},    {"k", p.k == q.k},
      {"db", p.db == q.db},               {"c", p.c == q.c},    {"z", p.z == q.z},       {"v", p.v == q.v},
      {"n", p.n == q.n},                  {"i", p.i == q.i},    {"d", p.d == q.d},       {"xf", p.xf == q.xf},
      {"mf", p.mf == q.mf},               {"e", p.e == q.e},    {"waiting", p.waiting == q.waiting},
      {"stopped", p.stopped == q.stopped},
  };
  std::vector<std::string> v;
  for (auto [name, equal] : same)
    if (!equal) v.push_back(name);
  return v;
}

// A planted fault: the steps that plant it in a run and run it, the failure they must give
// (empty: none), left out unless the build translated the bank (bank $00 it always does).
struct Plant {
  const char* what;
  uint8_t bank;
  std::function<void(GameRun&)> steps;
  std::string failure;
};

void expectPlants(const std::vector<Plant>& rows) {
  for (const Plant& row : rows) {
    if (!gm_bankBuilt(row.bank)) continue;
    SCOPED_TRACE(row.what);
    GameRun r;
    expectFailure(failuresOf([&] { row.steps(r); }), row.failure);
  }
}

std::vector<gm::Region> allRegions() {
  std::vector<gm::Region> v(std::begin(gm::kCodeAreas), std::end(gm::kCodeAreas));
  v.insert(v.end(), std::begin(gm::kDataAreas), std::end(gm::kDataAreas));
  v.insert(v.end(), std::begin(gm::kHarnessRam), std::end(gm::kHarnessRam));
  v.insert(v.end(), std::begin(kRunBlocks), std::end(kRunBlocks));
  v.push_back(gm::kTestBuffers);
  return v;
}

}  // namespace

// The regions lie apart, each run's words inside one of the runs' blocks; no listing pins a
// byte of a code or data area; the sizes given for named cells are theirs; no cell the
// listings name reaches into the harness's RAM, the runs' blocks, the tests' buffers or the
// free band of bank $7E they take; every ROM region is in the image.
TEST(Layout, TheMapsRegionsAreApartAndOffTheListingsAndTheGamesCells) {
  std::vector<gm::Region> all = allRegions();
  for (size_t k = 0; k < all.size(); k++)
    for (size_t j = 0; j < k; j++) EXPECT_FALSE(all[k].meets(all[j])) << all[k].name << " and " << all[j].name;
  for (size_t k = 0; k < std::size(gm::kRunOwn); k++) {
    const gm::Region& w = gm::kRunOwn[k];
    int inside = 0;
    for (const gm::Region& b : kRunBlocks) inside += w.lo >= b.lo && w.hi <= b.hi;
    EXPECT_EQ(inside, 1) << w.name;
    for (size_t j = 0; j < k; j++) EXPECT_FALSE(w.meets(gm::kRunOwn[j])) << w.name << " and " << gm::kRunOwn[j].name;
  }
  const SkelProgram* p = skel_program();
  for (const gm::Region& r : all) {
    if (r.lo >> 16 < 0x80) continue;
    for (uint32_t adr = r.lo; adr < r.hi; adr++) {
      int32_t off = skel_romOffset(adr);
      ASSERT_TRUE(off >= 0 && (uint32_t)off < p->imageSize) << r.name << " $" << std::hex << adr;
      for (int k = 0; k < p->usedCount; k++)
        if ((uint32_t)off >= p->used[k].offset && (uint32_t)off < p->used[k].offset + p->used[k].length) {
          ADD_FAILURE() << "a listing pins $" << std::hex << adr << " in " << r.name;
          adr = r.hi;
          break;
        }
    }
  }
  for (const gm::NamedSize& n : gm::kNamedSizes) {
    bool named = false;
    for (const gm::NamedCell& c : gm_namedCells()) named |= c.name == n.name && c.hi - c.lo == n.bytes;
    EXPECT_TRUE(named) << n.name << ": no cell of that first name reaches " << n.bytes << " bytes";
  }
  const gm::Region band{0x7e5800, 0x7e80a8, "the free band of bank $7E"};
  for (const gm::NamedCell& c : gm_namedCells()) {
    for (const gm::Region& r : all)
      if (r.lo >> 16 < 0x80) {
        EXPECT_FALSE(r.meets(c.lo, c.hi)) << c.name << " in " << r.name;
      }
    EXPECT_FALSE(band.meets(c.lo, c.hi)) << c.name << " in " << band.name;
  }
}

// A run fails when its code, data or words meet the harness's or each other: one planted
// fault per row, and the failure that names it.
TEST(Layout, ARunFailsWhenItsWordsDataOrCodeMeetTheHarnessOrEachOther) {
  const struct {
    const char* what;
    std::function<void(GameRun&)> plant;
    std::string failure;
  } rows[] = {
      {"a word in the harness's scratch", [](GameRun& r) { r.claim(0x7e0000 | gm::kScratch, 2, "the word"); },
       "the word ($7e7f00) lies in the harness's words"},
      {"a buffer over the log", [](GameRun& r) { r.claim(0x7fe100, 0x20, "the buffer"); },
       "the buffer ($7fe100) lies in the log"},
      {"two words of the test on one", [](GameRun& r) { r.claim(0x7e6100, 4, "words A"), r.claim(0x7e6102, 2, "word B"); },
       "word B ($7e6102) and words A ($7e6100) meet"},
      {"a word of the test in a run's block", [](GameRun& r) { r.claim(gm::kLaunchBits.lo, 2, "the word"); },
       "the word ($7e7e10) lies in the launch run's bit patterns (lr::kBits)"},
      {"two runs' words on one (cells 8 and 9 of 16 from $7E:7E00)",
       [](GameRun& r) { r.claim(gm::kLaunchBits), r.claim(0x7e7e00, 32, "the cells", gm::Use::kRunWords); },
       "the cells ($7e7e00) and the launch run's bit patterns (lr::kBits) ($7e7e10) meet"},
      {"a run's words outside the runs' blocks", [](GameRun& r) { r.claim(0x7e33d0, 16, "the bits", gm::Use::kRunWords); },
       "the bits ($7e33d0) lies outside the runs' blocks"},
      {"a table claimed under a stand-in",
       [](GameRun& r) { r.claim(gm::kStubs + 0x10, 8, "the table", gm::Use::kGame); },
       "the table ($88d010) lies in the stand-ins of bank $88"},
      {"the driver's store into the scratch", [](GameRun& r) { r.a.lda(1).staAbs(gm::kScratch + 2); },
       "uses $7e7f02 in the harness's words"},
      {"a stand-in's read of a logged word", [](GameRun& r) { r.s.ldaLong(gm::kLog + 4).op(gm::RTL); },
       "uses $7fe004 in the log"},
      {"a list in the stand-ins' area", [](GameRun& r) { r.rom(gm::kStubs + 0x800, {1, 2}); },
       "data at $88d800 lies in the stand-ins of bank $88, a code area"},
      {"a list under a patch", [](GameRun& r) { r.rom(gm::kData, {1, 2, 3}), r.patch(gm::kData + 2).op(gm::RTL); },
       "the data at $88cb00 lies under a patch at $88cb02"},
      {"a patch over the driver", [](GameRun& r) { r.a.lda(1), r.patch(gm::kDriver + 4).op(gm::RTL); },
       "a patch and the driver both assemble $88e004"},
      {"a driver into the NMI handler",
       [](GameRun& r) { r.patch(gm::kNmi).op(0x40), r.a.pc = gm::kNmi - 2, r.a.lda(1); },
       "the driver runs out of its area at $88f800 (into the NMI handler)"},
      {"a record inside a named array, past its first word", [](GameRun& r) { r.a.record(0x3460); },
       "the records at $7e3460 ($7e3460-$7e3477) and obj_frame_base ($7e345c-$7e354b), a cell the listings name, meet"},
      {"a test's word inside a named array", [](GameRun& r) { r.claim(0x7e3010, 2, "the word"); },
       "the word ($7e3010-$7e3011) and obj_motion_timer ($7e300c-$7e30c3), a cell the listings name, meet"},
      // The tails of cells larger than an object array.
      {"a test's word deep in the object tile buffer", [](GameRun& r) { r.claim(0x7e9000, 2, "the word"); },
       "the word ($7e9000-$7e9001) and obj_tile_buffer ($7e80a8-$7ec0a7), a cell the listings name, meet"},
      {"a test's table in the third position table", [](GameRun& r) { r.claim(0x7eddca, 16, "the table"); },
       "the table ($7eddca-$7eddd9) and bg_position_tables ($7ed5ca-$7ee9c9), a cell the listings name, meet"},
      {"a test's words at the end of the random table", [](GameRun& r) { r.claim(0x7f00c0, 0x40, "the words"); },
       "the words ($7f00c0-$7f00ff) and rng_table ($7f0000-$7f00ff), a cell the listings name, meet"},
      // Cells the listings address only by number: a word two routines clear, channel 7's
      // table pages, the arrays between obj_slot_step_time and obj_frame_base.
      {"a test's word on the word the boot and the screen cycle clear", [](GameRun& r) { r.claim(0x7e1c5f, 2, "the word"); },
       "the word ($7e1c5f-$7e1c60) and screen_word_1c5f ($7e1c5f-$7e1c60), a cell the listings name, meet"},
      {"a test's table on channel 7's first table page", [](GameRun& r) { r.claim(0x7ee9d0, 4, "the table"); },
       "the table ($7ee9d0-$7ee9d3) and vid_hdma_ch7_table_a ($7ee9ca-$7ee9e9), a cell the listings name, meet"},
      {"a test's table on channel 7's second table page", [](GameRun& r) { r.claim(0x7ee9ea, 4, "the table"); },
       "the table ($7ee9ea-$7ee9ed) and vid_hdma_ch7_table_b ($7ee9ea-$7eeac7), a cell the listings name, meet"},
      {"a test's words over the arrays after obj_slot_step_time", [](GameRun& r) { r.claim(0x7e3200, 0x204, "the words"); },
       "the words ($7e3200-$7e3403) and obj_array_317c ($7e317c-$7e3233), a cell the listings name, meet"},
      // Low work RAM spelt in bank $00 is the same byte of bank $7E.
      {"a test's word spelt in bank $00 on a named cell", [](GameRun& r) { r.claim(0x001b04, 2, "the word"); },
       "the word ($7e1b04-$7e1b05) and vid_palette_request ($7e1b02-$7e1b11), a cell the listings name, meet"},
      {"a test's word spelt in bank $80 over the runs' pointers",
       [](GameRun& r) { r.claim(0x801c80, 2, "the word"); },
       "the word ($7e1c80) lies in the stand-ins' continuation to the driver (gm_resumeAt)"},
      {"a test's word spelt in bank $00 on one of bank $7E",
       [](GameRun& r) { r.claim(0x7e1c90, 4, "words A"), r.claim(0x001c92, 2, "word B"); },
       "word B ($7e1c92) and words A ($7e1c90) meet"},
      {"a test's words across the end of low work RAM", [](GameRun& r) { r.claim(0x001ffe, 4, "the words"); },
       "the words ($1ffe-$2001) runs out of work RAM"},
      // Outside work RAM only the game's tables may be claimed, in whichever bank ROM is spelt.
      {"a test's word in ROM", [](GameRun& r) { r.claim(gm::kData, 2, "the word"); },
       "the word ($88cb00) lies in ROM, where only the game's tables may"},
      {"a test's word on a register", [](GameRun& r) { r.claim(0x002180, 2, "the word", gm::Use::kGame); },
       "the word ($2180) lies neither in work RAM nor in ROM"},
      {"a table spelt in bank $08 under a stand-in",
       [](GameRun& r) { r.claim(0x08d010, 8, "the table", gm::Use::kGame); },
       "the table ($88d010) lies in the stand-ins of bank $88"},
      {"a record over a run's words", [](GameRun& r) { r.a.record((uint16_t)gm::kTreeWords.lo); },
       "the records at $7e7e60 lie in the tree run's words (tr::)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    std::vector<std::string> f = failuresOf([&] { row.plant(r), r.build(); });
    EXPECT_TRUE(anyHas(f, row.failure)) << joined(f);
  }
  GameRun clean;
  clean.claim(0x7e6100, 4, "words A"), clean.claim(0x7e6104, 2, "word B"), clean.rom(gm::kData, {1, 2});
  clean.a.lda(1).staAbs(0x6104).record(0x6200);
  gm_logWord(clean.a, 0x6104), gm_logDp(clean.a, 0x12);
  EXPECT_EQ(failuresOf([&] { clean.build(); }), std::vector<std::string>{});
}

// The test's reads spell work RAM as the console does: banks $00-$3F and $80-$BF show bank
// $7E's first 8 KiB; an address that is not work RAM is a failure, not some byte.
TEST(Layout, TheTestsReadsSpellWorkRamAsTheConsoleDoes) {
  GameRun r;
  r.claim(0x7e1c90, 2, "bank $7E's word"), r.claim(0x7f1c90, 2, "cam_step_tables' word", gm::Use::kGame);
  r.claim(0x7effff, 2, "the word across the banks", gm::Use::kGame);
  r.a.lda(0x1111).staLong(0x7e1c90).lda(0x2222).staLong(0x7f1c90).lda(0x2233).staLong(0x7effff);
  r.stopAndRun();
  for (uint32_t adr : {0x7e1c90u, 0x001c90u, 0x011c90u, 0x3f1c90u, 0x811c90u, 0xbf1c90u})
    EXPECT_EQ(r.m->word(adr), 0x1111) << std::hex << adr;
  EXPECT_EQ(r.m->word(0x7f1c90), 0x2222);
  EXPECT_EQ(r.m->byte(0x811c91), 0x11);
  EXPECT_EQ(r.m->word(0x7effff), 0x2233) << "the word from the end of bank $7E into bank $7F";
  const struct {
    uint32_t adr;
    const char* failure;
  } elsewhere[] = {{0x003400, "$3400 is not work RAM"}, {0x401c90, "$401c90 is not work RAM"},
                   {0x808000, "$808000 is not work RAM"}};
  for (const auto& e : elsewhere) expectFailure(failuresOf([&] { r.m->byte(e.adr); }), e.failure);
}

// The game's code touching the harness's RAM, a run's own word or a record the test's code
// writes fails the run, whichever of them it is; a claimed cell the game may use does not.
// obj_flags_set_e ($85:BE2C) ORs its mask into $5538 + dp $2A, proc_partner_add_aa ($85:C67B)
// adds A to $00AA + dp $68 (a word below $5538 without crossing into bank $7F): the dp word
// picks the word, in bank $7E.
TEST(Layout, TheGamesCodeMustLeaveTheHarnessRamAndTheRunsOwnWordsAlone) {
  const struct Store {
    uint32_t routine;
    uint16_t base;
    uint8_t dp;
  } flags{0x85be2c, 0x5538, 0x2a}, partner{0x85c67b, 0x00aa, 0x68};
  const struct {
    const char* what;
    uint32_t word;  // as the test claims it
    bool claimed;
    gm::Use use;
    Store store;
    std::string failure;    // empty: none
    bool recorded = false;  // the driver's record (Asm::record) at the word
  } rows[] = {
      {"the harness's scratch", 0x7e0000 | gm::kScratch, false, gm::Use::kRunOnly, flags,
       "touches $7e7f00 in the harness's words"},
      {"the done word", 0x7e0000 | gm::kDone, false, gm::Use::kRunOnly, flags,
       "touches $7e7f08 in the harness's words"},
      {"the harness's words' last byte, with the byte past them", 0x7e7f0f, false, gm::Use::kRunOnly, flags,
       "touches $7e7f0f in the harness's words"},
      {"a run's word", 0x7e7e10, false, gm::Use::kRunOnly, flags, "touches $7e7e10 in the launch run's bit patterns"},
      {"a test's own word", 0x7e6000, true, gm::Use::kRunOnly, flags, "touches $7e6000 in the counter"},
      {"a cell the test sets for the game", 0x7e6000, true, gm::Use::kGame, flags, ""},
      {"a word no one claims", 0x7e6000, false, gm::Use::kRunOnly, flags, ""},
      {"a record of the test's code", 0x7e6000, false, gm::Use::kRunOnly, flags,
       "touches $7e6000 in the records at $7e6000", true},
      {"a test's own word spelt in bank $00", 0x001c90, true, gm::Use::kRunOnly, partner,
       "touches $7e1c90 in the counter"},
      {"a word spelt in bank $00 that no one claims", 0x001c90, false, gm::Use::kRunOnly, partner, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    if (row.claimed) r.claim(row.word, 2, "the counter", row.use);
    if (row.recorded) r.a.record((uint16_t)row.word);
    r.a.lda(0x0100).op(0x5b);  // TCD
    gm_setDp(r.a, row.store.dp, (uint16_t)(row.word - row.store.base));
    r.a.lda(1).jsl(row.store.routine);
    std::vector<std::string> f = failuresOf([&] { r.stopAndRun(); });
    expectFailure(f, row.failure);
  }
}

// Accesses that are not the game's own CPU accesses count too: a mask fragment ($83:87AA,
// all fill bytes) writes eight bytes through the WRAM port ($2180 as dp $80 with D = $2100);
// vid_dma_to_wram ($83:E83D) starts a DMA of 16 bytes on channel 0 whose parameters, B-bus
// register, A-bus address and port address the driver chooses: to and from the port, VRAM's
// data ports, work RAM at its own address and through the low mirror, and within work RAM
// through its own port (which moves nothing: the A bus is read, or written with the open bus),
// from ROM of either half of the banks and from the addresses a DMA cannot read (the open bus).
TEST(Layout, TheGamesAccessesThroughTheWramPortAndByDmaMustLeaveThemAloneToo) {
  constexpr uint32_t kScratch = 0x7e0000 | gm::kScratch, kDone = 0x7e0000 | gm::kDone;
  constexpr uint32_t kRom = 0x898000, kRomHigh = 0xc98000, kRegisters = 0x004300;
  constexpr uint32_t kLowResume = 0x001c80;  // kResumeCell through bank $00
  const struct {
    const char* what;
    bool dma;
    uint8_t params, bReg;  // DMAP0 (bit 7: B to A), BBAD0
    uint32_t aBus, port;   // A-bus address; the port's address
    std::string failure;   // empty: none
  } rows[] = {
      {"port writes onto the harness's scratch", false, 0, 0, 0, kScratch, "touches $7e7f00 in the harness's words"},
      {"port writes onto a run's words", false, 0, 0, 0, gm::kLaunchBits.lo, "touches $7e7e10 in the launch run's bit patterns"},
      {"port writes into the tests' buffers", false, 0, 0, 0, gm::kTestBuffers.lo, ""},
      {"ROM to the port onto the done word", true, 0x00, 0x80, kRom, kDone, "touches $7e7f08 in the harness's words"},
      {"ROM of bank $C9 to the port onto the log", true, 0x00, 0x80, kRomHigh, gm::kLog, "in the log"},
      {"the DMA registers to the port (the open bus) onto the scratch", true, 0x00, 0x80, kRegisters, kScratch,
       "touches $7e7f00 in the harness's words"},
      {"ROM to the port into the tests' buffers", true, 0x00, 0x80, kRom, gm::kTestBuffers.lo, ""},
      {"the port's reads of the harness's words", true, 0x80, 0x80, kRom, kScratch, "touches $7e7f00 in the harness's words"},
      {"the harness's words to VRAM", true, 0x01, 0x18, kScratch, 0, "touches $7e7f00 in the harness's words"},
      {"low RAM to VRAM", true, 0x01, 0x18, kLowResume, 0, "touches $7e1c80 in the stand-ins' continuation"},
      {"VRAM onto the harness's words", true, 0x81, 0x39, kScratch, 0, "touches $7e7f00 in the harness's words"},
      {"VRAM into low RAM", true, 0x81, 0x39, kLowResume, 0, "touches $7e1c80 in the stand-ins' continuation"},
      {"the tests' buffers to VRAM", true, 0x01, 0x18, gm::kTestBuffers.lo, 0, ""},
      {"work RAM to its own port", true, 0x00, 0x80, kScratch, gm::kTestBuffers.lo, "touches $7e7f00 in the harness's words"},
      {"its own port to work RAM", true, 0x80, 0x80, kScratch, gm::kTestBuffers.lo, "touches $7e7f00 in the harness's words"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    if (row.dma) {
      // The bank bit, the B-bus register word, the A-bus address, its bank (high byte: the
      // count's low byte), the parameters, the register, channel 0.
      r.imms(0x83e83d, 0x83e87c,
             {0x0001, row.bReg, (uint16_t)row.aBus, (uint16_t)(0x1000 | row.aBus >> 16), row.params, row.bReg, 0x0001});
      r.a.lda(0x0000).ldx((uint16_t)row.port).ldy((uint16_t)(row.port >> 16 & 1)).jsl(0x83e83d);
    } else {
      uint32_t call = gm::kStubs83.lo;
      r.patch(call).sep(0x20).op16(0x20, 0x87aa).rep(0x20).op(gm::RTL);  // SEP, JSR fragment 0, REP, RTL
      setPort(r.a, row.port);
      r.a.lda(0x2100).op(0x5b).jsl(call).lda(0).op(0x5b);  // TCD
    }
    std::vector<std::string> f = failuresOf([&] { r.stopAndRun(); });
    expectFailure(f, row.failure);
  }
}

// HDMA the game's code starts counts for it too, and so does any transfer on a channel whose
// registers the game's code wrote, whoever starts it: vid_hdma_setup_ch7 ($88:B2A9) sets
// channel 7 from its immediates, vid_hdma_off ($88:B1DC) writes its enable set to HDMAEN, or
// the test itself writes HDMAEN, or starts a DMA on the channel (two bytes from its table's
// address); the frame's HDMA then reads the table, and the data of an indirect table, each at
// an address the driver chose, or writes what it reads from the B bus there. A channel whose
// registers the test wrote again is the test's.
TEST(Layout, TheGamesHdmaAndTheChannelsItSetUpMustLeaveThemAloneToo) {
  constexpr uint32_t kScratch = 0x7e0000 | gm::kScratch;
  enum class Start { kGame, kTestHdma, kTestDma, kTestDmaOwnRegisters };
  const struct {
    const char* what;
    uint8_t params, bReg;  // DMAP7 (bit 6: indirect, bit 7: B to A), BBAD7
    uint32_t table;        // the table's address (an indirect one holds the data's address)
    uint16_t data;         // of an indirect table, in bank $7E
    Start start;
    std::string failure;   // empty: none
  } rows[] = {
      {"a table in the harness's words", 0x00, 0x26, kScratch, 0, Start::kGame, "touches $7e7f00 in the harness's words"},
      {"indirect data in the harness's words", 0x40, 0x26, gm::kData, gm::kScratch, Start::kGame,
       "touches $7e7f00 in the harness's words"},
      {"indirect data from VRAM onto the harness's words", 0xc0, 0x39, gm::kData, gm::kScratch, Start::kGame,
       "touches $7e7f00 in the harness's words"},
      {"indirect data in the tests' buffers", 0x40, 0x26, gm::kData, (uint16_t)gm::kTestBuffers.lo, Start::kGame, ""},
      {"a table in the harness's words, the HDMA started by the test", 0x00, 0x26, kScratch, 0, Start::kTestHdma,
       "touches $7e7f00 in the harness's words"},
      {"a DMA the test starts from the table's address, the harness's words", 0x00, 0x26, kScratch, 0, Start::kTestDma,
       "touches $7e7f00 in the harness's words"},
      {"the same DMA once the test set the channel again", 0x00, 0x26, kScratch, 0, Start::kTestDmaOwnRegisters, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    // One line, then the end of the table.
    r.rom(gm::kData, {0x01, (uint8_t)row.data, (uint8_t)(row.data >> 8), 0x00});
    uint32_t call = gameSetsChannel7(r, row.params, row.bReg, row.table);
    r.imm(0x88b1de, 0x0080);
    Asm& a = r.a;
    a.jsl(call);
    if (row.start == Start::kTestDmaOwnRegisters) {
      gm_setReg(a, 0x004370, row.params), gm_setReg(a, 0x004371, row.bReg);
      a.lda((uint16_t)row.table).staLong(0x004372), gm_setReg(a, 0x004374, (uint8_t)(row.table >> 16));
    }
    if (row.start == Start::kGame) a.jsl(0x88b1dc);
    if (row.start == Start::kTestHdma) gm_setReg(a, 0x00420c, 0x80);
    if (row.start == Start::kTestDma || row.start == Start::kTestDmaOwnRegisters)
      a.lda(2).staLong(0x004375), gm_setReg(a, 0x00420b, 0x80);
    waitFrames(a, "wait");
    std::vector<std::string> f = failuresOf([&] { r.stopAndRun(); });
    expectFailure(f, row.failure);
  }
}

// A DMA reads $43n0-$43n6, an HDMA $43n0-$43n4 and $43n8-$43nA, in indirect mode $43n5-$43n7
// too; a transfer is the game's when the game's code started it or set what one of those holds
// as it runs. What the hardware rewrote is set by whoever set what it was made from: a DMA that
// ran to its end left a count of 0, which nobody set, and its address moved by the count unless
// $43n0 fixes it; an HDMA's set-up rewrites $43n8-$43nA (and an indirect address in $43n5-$43n6)
// from the table $43n2-$43n4 point to, and each line moves them on along the table by what they,
// $43n0 and $43n4 hold. The processor's writes are no line's moves, a store to $43nX of a bank
// from $40 on is none of the registers, a channel HDMAEN stopped has neither set-ups nor lines,
// and a set-up first seen at a write of MDMAEN or HDMAEN for another channel counts all the same.
// The game's code starts a DMA from the start bits of vid_dma_to_wram ($83:E873) on, an HDMA
// with vid_hdma_off; proc_partner_add_aa ($85:C67B) adds A to the word at $00AA + dp $68. The
// table at $89:8000 is one entry of 127 lines, either a byte of direct data, its next count
// ($89:8002, or $7E:8002 once bank $7E is set in mid-frame) read on every line, or a byte a line
// of indirect data from $7E:1E00; the one at $89:8010 a line of indirect data from the harness's
// words.
TEST(Layout, AChannelIsChargedByTheRegistersItsTransferReads) {
  constexpr uint32_t kScratch = 0x7e0000 | gm::kScratch, kTable = 0x898000;
  const std::vector<uint8_t> kLines = {0x7f, 0x00, 0x00}, kIndirectLines = {0xff, 0x00, 0x1e, 0x00, 0x1e};
  // The test's DMA of two bytes from the harness's words to VRAM on channel c, over $43c0-$43c5
  // (the count first).
  auto testDma = [](Asm& a, int c) {
    gm_setReg(a, (uint32_t)(0x004305 | c << 4), 2), testSetsChannel(a, c, 0x01, 0x18, kScratch, {});
    gm_setReg(a, 0x00420b, (uint8_t)(1 << c));
  };
  // The test's DMA on channel 0 over the game's settings, from adr (its count moves the address
  // on), then its DMA from where that one left the address, of two bytes to VRAM.
  auto fromTheAddressTheCountLeft = [](Asm& a, uint16_t adr) {
    a.lda(adr).staLong(0x004302), gm_setReg(a, 0x00420b, 0x01);
    gm_setReg(a, 0x004300, 0x01), gm_setReg(a, 0x004301, 0x18), gm_setReg(a, 0x004304, 0x7e);
    gm_setReg(a, 0x004305, 0x02), gm_setReg(a, 0x00420b, 0x01);
  };
  const struct {
    const char* what;
    std::function<void(GameRun&)> steps;
    std::string failure;  // empty: none
  } rows[] = {
      {"the test's DMA over $4300-$4305 after the game's DMA ran its count to 0",
       [&](GameRun& r) { gameDma0(r, true), testDma(r.a, 0); }, ""},
      {"the same DMA where the game set $4306 and started nothing",
       [&](GameRun& r) { gameDma0(r, false), testDma(r.a, 0); }, "touches $7e7f00 in the harness's words"},
      {"the test's DMA from the address the game's count moved",
       [&](GameRun& r) { gameDma0(r, false), fromTheAddressTheCountLeft(r.a, 0x7ef0); },
       "touches $7e7f00 in the harness's words"},
      {"the same where the game's $4300 fixes the address: it stays the test's",
       [&](GameRun& r) { gameDma0(r, false, 0x08), fromTheAddressTheCountLeft(r.a, gm::kScratch); }, ""},
      {"the game's code starting the DMA of a channel the test set",
       [&](GameRun& r) {
         r.imm(0x83e873, 0x0001), testSetsChannel(r.a, 0, 0x01, 0x18, kScratch, {2, 0});
         r.a.sep(0x30).jsl(0x83e873);  // vid_dma_to_wram from its start bits: STA MDMAEN, REP #$30, RTL
       },
       "touches $7e7f00 in the harness's words"},
      {"the game's code storing to $7E:4305, work RAM, before the test starts its DMA",
       [&](GameRun& r) {
         testSetsChannel(r.a, 0, 0x01, 0x18, kScratch, {2, 0});
         r.a.lda(0x0100).op(0x5b), gm_setDp(r.a, 0x68, 0x4305 - 0x00aa);  // TCD: dp $68 picks $7E:4305
         r.a.lda(1).jsl(0x85c67b).lda(0).op(0x5b), gm_setReg(r.a, 0x00420b, 0x01);
       },
       ""},
      {"the test's direct HDMA over $4370-$4376 after vid_hdma_setup_ch7 (its $4377 unread)",
       [&](GameRun& r) {
         r.a.jsl(gameSetsChannel7(r, 0x00, 0x26, kTable));
         testSetsChannel(r.a, 7, 0x00, 0x26, kScratch, {0, 0}), gm_setReg(r.a, 0x00420c, 0x80), waitFrames(r.a, "wait");
       },
       ""},
      {"the same in indirect mode: the indirect bank is the game's",
       [&](GameRun& r) {
         r.rom(kTable, {0x01, (uint8_t)gm::kScratch, gm::kScratch >> 8, 0x00});
         r.a.jsl(gameSetsChannel7(r, 0x40, 0x26, kTable));
         testSetsChannel(r.a, 7, 0x40, 0x26, kTable, {0, 0}), gm_setReg(r.a, 0x00420c, 0x80), waitFrames(r.a, "wait");
       },
       "touches $7e7f00 in the harness's words"},
      {"the game's code starting the HDMA of a channel the test set",
       [&](GameRun& r) {
         testSetsChannel(r.a, 7, 0x00, 0x26, kScratch, {0, 0, 0x7e});
         r.imm(0x88b1de, 0x0080), r.a.jsl(0x88b1dc), waitFrames(r.a, "wait");
       },
       "touches $7e7f00 in the harness's words"},
      {"the game's code setting the channel of the test's HDMA in mid-frame",
       [&](GameRun& r) {
         r.claim(0x7e8002, 2, "the words"), r.rom(kTable, kLines);
         uint32_t call = gameSetsChannel7(r, 0x00, 0x26, 0x7e6000);
         testSetsChannel(r.a, 7, 0x00, 0x26, kTable, {}), gm_setReg(r.a, 0x00420c, 0x80);
         intoPicture(r.a), r.a.jsl(call), waitVblank(r.a, false, "end"), gm_setReg(r.a, 0x00420c, 0x00);
       },
       "touches $7e8002 in the words"},
      {"the test setting the channel of the game's HDMA in mid-frame: the lines left read on from the game's table",
       [&](GameRun& r) {
         r.claim(0x7e8002, 2, "the words"), r.rom(kTable, kLines), gameHdma7(r, 0x00, kTable);
         intoPicture(r.a), gm_setReg(r.a, 0x00420c, 0x80), testSetsChannel(r.a, 7, 0x00, 0x26, kScratch, {});
         waitFrames(r.a, "wait");
       },
       "touches $7e8002 in the words"},
      {"the same set in v-blank: the set-up reads the test's table",
       [&](GameRun& r) {
         r.rom(kTable, kLines), gameHdma7(r, 0x00, kTable), waitFrames(r.a, "game");
         waitVblank(r.a, false, "vblank"), gm_setReg(r.a, 0x00420c, 0x80);
         testSetsChannel(r.a, 7, 0x00, 0x26, kScratch, {}), waitFrames(r.a, "wait");
       },
       ""},
      {"the same set while the HDMA is off, started in v-blank",
       [&](GameRun& r) {
         // The game's table a line in work RAM: its HDMA is seen as it reads.
         r.rom(gm::kData, {0x01}), gameHdma7(r, 0x00, gm::kTestBuffers.lo), intoPicture(r.a, "game");
         gm_setReg(r.a, 0x00420c, 0x00), testSetsChannel(r.a, 7, 0x00, 0x26, kScratch, {});
         waitVblank(r.a, false, "vblank"), gm_setReg(r.a, 0x00420c, 0x80), intoPicture(r.a, "test");
       },
       ""},
      {"the test's indirect HDMA over the game's, set in v-blank: its set-up, first seen at a write of MDMAEN that "
       "starts nothing, is the test's",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines), r.rom(kTable + 0x10, {0x01, (uint8_t)gm::kScratch, gm::kScratch >> 8, 0x00});
         gameHdma7(r, 0x40, kTable), intoPicture(r.a, "game");
         waitVblank(r.a, false, "vblank"), gm_setReg(r.a, 0x00420c, 0x80);
         testSetsChannel(r.a, 7, 0x40, 0x26, kTable + 0x10, {0, 0, 0x7e});
         // MDMAEN written after line 0's set-up, before its line reads the data.
         waitVblank(r.a, true, "picture"), gm_setReg(r.a, 0x00420b, 0x00), someLines(r.a, "lines");
       },
       ""},
      {"the test's DMA over $4370-$4375 after the game's indirect HDMA: the address in $4376 is the game's",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines), gameHdma7(r, 0x40, kTable), waitFrames(r.a, "game");
         gm_setReg(r.a, 0x00420c, 0x00), testDma(r.a, 7);
       },
       "touches $7e7f00 in the harness's words"},
      {"the same where the test stopped that HDMA and set $4370-$4374 a frame before (the indirect bit, which a DMA "
       "ignores, kept)",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines), gameHdma7(r, 0x40, kTable), intoPicture(r.a, "game");
         gm_setReg(r.a, 0x00420c, 0x00), testSetsChannel(r.a, 7, 0x40, 0x18, kScratch, {}), intoPicture(r.a, "off");
         gm_setReg(r.a, 0x004375, 2), gm_setReg(r.a, 0x00420b, 0x80);
       },
       "touches $7e7f00 in the harness's words"},
      {"the same once the test took that HDMA over in mid-frame and set $4370-$4374: its lines moved the game's "
       "address on",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines), gameHdma7(r, 0x40, kTable);
         intoPicture(r.a), gm_setReg(r.a, 0x00420c, 0x80), testSetsChannel(r.a, 7, 0x40, 0x26, kTable, {});
         waitVblank(r.a, false, "end"), gm_setReg(r.a, 0x00420c, 0x00), testDma(r.a, 7);
       },
       "touches $7e7f00 in the harness's words"},
      {"the test's DMA over $4370-$4376 set in v-blank while that HDMA is on: its writes are not the lines' moves",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines), gameHdma7(r, 0x40, kTable), intoPicture(r.a, "game");
         waitVblank(r.a, false, "vblank"), r.a.lda(2).staLong(0x004375);  // the count first
         testSetsChannel(r.a, 7, 0x01, 0x18, kScratch, {});
         gm_setReg(r.a, 0x00420c, 0x00), gm_setReg(r.a, 0x00420b, 0x80);
       },
       ""},
      {"the same after the test's indirect HDMA, which the game's code set in mid-frame",
       [&](GameRun& r) {
         r.rom(kTable, kIndirectLines);
         uint32_t call = gameSetsChannel7(r, 0x40, 0x26, kTable);
         testSetsChannel(r.a, 7, 0x40, 0x26, kTable, {0, 0, 0x7e}), gm_setReg(r.a, 0x00420c, 0x80);
         intoPicture(r.a), r.a.jsl(call), waitVblank(r.a, false, "end"), gm_setReg(r.a, 0x00420c, 0x00);
         testDma(r.a, 7);
       },
       "touches $7e7f00 in the harness's words"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    row.steps(r);
    std::vector<std::string> f = failuresOf([&] { r.stopAndRun(); });
    expectFailure(f, row.failure);
  }
}

// Over the game's settings of a channel, the test sets again every register the transfer reads
// but one (or all of them) and starts the transfer itself: the one left makes it the game's. The
// DMA runs on channel 0 after vid_dma_to_wram set it without starting it: two bytes from the
// harness's words to VRAM. The HDMA runs on channel 7 after the game's own there
// (vid_hdma_setup_ch7 and vid_hdma_off, an empty table copied to $7E:6000): the test stops it,
// sets the registers and starts it again in the next frame's picture, past the set-up, so that
// its lines go on from $4378-$437A. They read the next count at $4374:$4378, the harness's
// words; in indirect mode the table lies in ROM ($89:8000, its end) and each line reads one byte
// at $4377:$4376 $4375, in the log whatever the game's set-up left in $4375. A set-up reads the
// game's register too: vid_hdma_setup_ch7 sets channel 7 for the table at $89:8000, the test
// sets the channel again but the one register and starts its HDMA in v-blank; a few lines past
// the set-up it sets that register again, then $4374 to bank $7E. The lines go on from what
// the set-up made of the game's register, and read the next count at $7E:8002.
TEST(Layout, AnyRegisterTheTransferReadsThatTheGameSetMakesItTheGames) {
  enum class Kind { kDma, kHdma, kIndirectHdma, kSetUp };
  constexpr int kAll = -1;
  constexpr uint32_t kTable = 0x898000;
  using Settings = std::vector<std::pair<int, uint8_t>>;  // the register ($43n0 + first), its value
  const Settings kDma = {{0, 0x01}, {1, 0x18}, {2, 0x00}, {3, 0x7f}, {4, 0x7e}, {5, 0x02}, {6, 0x00}};
  const Settings kHdma = {{0, 0x00}, {1, 0x26}, {2, 0x00}, {3, 0x60}, {4, 0x7e}, {8, 0x00}, {9, 0x7f}, {10, 0x01}};
  const Settings kIndirectHdma = {{0, 0x40}, {1, 0x26}, {2, 0x00}, {3, 0x80}, {4, 0x89},  {5, 0x00},
                                  {6, 0xe8}, {7, 0x7f}, {8, 0x00}, {9, 0x80}, {10, 0x83}};
  const Settings kSetUp = {{0, 0x00}, {1, 0x26}, {2, 0x00}, {3, 0x80}, {4, 0x89}};
  const struct {
    const char* what;
    Kind kind;
    int kept;             // the register that keeps the game's setting, or kAll
    std::string failure;  // empty: none
  } rows[] = {
      {"the DMA, all set again", Kind::kDma, kAll, ""},
      {"the DMA but $4300", Kind::kDma, 0, "touches $7e7f00 in the harness's words"},
      {"the HDMA, all set again", Kind::kHdma, kAll, ""},
      {"the HDMA but $4374", Kind::kHdma, 4, "touches $7e7f00 in the harness's words"},
      {"the HDMA but $437A", Kind::kHdma, 10, "touches $7e7f00 in the harness's words"},
      {"the indirect HDMA, all set again", Kind::kIndirectHdma, kAll, ""},
      {"the indirect HDMA but $4375", Kind::kIndirectHdma, 5, "in the log"},
      {"the set-up, all set again", Kind::kSetUp, kAll, ""},
      {"the set-up from $4370", Kind::kSetUp, 0, "touches $7e8002 in the words"},
      {"the set-up from $4372", Kind::kSetUp, 2, "touches $7e8002 in the words"},
      {"the set-up from $4373", Kind::kSetUp, 3, "touches $7e8002 in the words"},
      {"the set-up from $4374", Kind::kSetUp, 4, "touches $7e8002 in the words"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    Asm& a = r.a;
    const bool dma = row.kind == Kind::kDma, setUp = row.kind == Kind::kSetUp;
    const int c = dma ? 0 : 7;
    if (dma) {
      gameDma0(r, false);
    } else if (setUp) {
      r.rom(kTable, {0x7f, 0x00}), r.claim(0x7e8002, 2, "the words");
      a.jsl(gameSetsChannel7(r, 0x00, 0x26, kTable));
    } else {
      r.rom(gm::kData, {0x00}), r.rom(kTable, {0x00, 0x00});
      gameHdma7(r, row.kind == Kind::kHdma ? 0x00 : 0x40, gm::kTestBuffers.lo);
      intoPicture(a, "game"), gm_setReg(a, 0x00420c, 0x00);
    }
    const Settings& settings = dma ? kDma : row.kind == Kind::kHdma ? kHdma : setUp ? kSetUp : kIndirectHdma;
    for (auto [reg, v] : settings)
      if (reg != row.kept) gm_setReg(a, (uint32_t)(0x004300 | c << 4 | reg), v);
    if (dma) {
      gm_setReg(a, 0x00420b, 0x01);
    } else if (setUp) {
      waitVblank(a, false, "vblank"), gm_setReg(a, 0x00420c, 0x80), waitVblank(a, true, "picture"), someLines(a, "lines");
      if (row.kept != kAll) gm_setReg(a, (uint32_t)(0x004370 | row.kept), settings[row.kept].second);
      gm_setReg(a, 0x004374, 0x7e);
      waitVblank(a, false, "end"), gm_setReg(a, 0x00420c, 0x00);
    } else {
      intoPicture(a, "test"), gm_setReg(a, 0x00420c, 0x80);
      waitVblank(a, false, "end"), gm_setReg(a, 0x00420c, 0x00);
    }
    std::vector<std::string> f = failuresOf([&] { r.stopAndRun(); });
    expectFailure(f, row.failure);
  }
}

// A word the test's own code stores and reads back, or the test reads after the run, which
// the game's code does not touch, lies in the test's claims, records or buffers, or in a named
// cell's first bytes; elsewhere nothing would see the game's code overwrite it, and the run
// fails. The test's code stores by its own accesses, through the WRAM port, or by a DMA of its
// own from ROM through the port, and reads back by its accesses, by a DMA of its own to VRAM
// or as the table of an HDMA of its own (channel 1, or channel 7 once the test set again what
// vid_hdma_setup_ch7 set there but the indirect bank); a DMA or HDMA the test starts is its
// code's. $7E:5800 lies in the free band, $7E:9000 deep in the object tile buffer, $7E:1E00
// below the stack page; obj_flags_set_e ($85:BE2C) ORs its mask into $5538 + dp $2A,
// vid_dma_to_wram ($83:E83D) sends 16 bytes of ROM through the port.
TEST(Layout, TheTestsCodeKeepsItsWordsInItsClaimsRecordsOrBuffers) {
  enum class By { kNone, kCode, kPort, kDma, kHdma, kHdmaAfterGame };
  constexpr uint32_t kFree = 0x7e5800, kDeep = 0x7e9000;
  const struct {
    const char* what;
    uint32_t word;
    bool claimed;
    By store, readBack, game;
    bool testReads;       // MachinePair::word after the run
    std::string failure;  // empty: none
  } rows[] = {
      {"a word deep in a named cell", kDeep, false, By::kCode, By::kCode, By::kNone, false, "keeps words at $7e9000-$7e9001"},
      {"a word below the stack page, through the low mirror", 0x001e00, false, By::kCode, By::kCode, By::kNone, false,
       "keeps words at $7e1e00-$7e1e01"},
      {"a result the test reads after the run", kFree, false, By::kCode, By::kNone, By::kNone, true,
       "keeps words at $7e5800-$7e5801"},
      {"a word in the tests' buffers", gm::kTestBuffers.lo, false, By::kCode, By::kCode, By::kNone, true, ""},
      {"a claimed word", kFree, true, By::kCode, By::kCode, By::kNone, true, ""},
      {"a named cell's first word (obj_frame_base)", 0x7e345c, false, By::kCode, By::kCode, By::kNone, true, ""},
      {"a word only stored", kFree, false, By::kCode, By::kNone, By::kNone, false, ""},
      {"a word the game's code uses too", kFree, false, By::kCode, By::kCode, By::kCode, true, ""},
      {"the same word only the test's code uses", kFree, false, By::kCode, By::kCode, By::kNone, false,
       "keeps words at $7e5800-$7e5801"},
      {"a word stored through the port", kFree, false, By::kPort, By::kCode, By::kNone, false,
       "keeps words at $7e5800-$7e5801"},
      {"the test's DMA through the port, read after the run", kDeep, false, By::kDma, By::kNone, By::kNone, true,
       "keeps words at $7e9000-$7e9001"},
      {"the test's DMA through the port, read back by its code", kFree, false, By::kDma, By::kCode, By::kNone, false,
       "keeps words at $7e5800-$7e5801"},
      {"a word read back by the test's DMA", kFree, false, By::kCode, By::kDma, By::kNone, false,
       "keeps words at $7e5800-$7e5801"},
      {"a word read back as the table of the test's HDMA", kFree, false, By::kCode, By::kHdma, By::kNone, false,
       "keeps words at $7e5800-$7e5801"},
      {"the same on channel 7, which vid_hdma_setup_ch7 set before", kFree, false, By::kCode, By::kHdmaAfterGame,
       By::kNone, false, "keeps words at $7e5800-$7e5801"},
      {"a word the game's DMA writes too", kFree, false, By::kCode, By::kCode, By::kDma, true, ""},
  };
  // The test's own transfers on channel 1: the parameters, the B-bus register, the A-bus
  // address, two bytes.
  auto channel1 = [](Asm& a, uint8_t params, uint8_t bReg, uint32_t aBus) {
    testSetsChannel(a, 1, params, bReg, aBus, {2, 0});
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    Asm& a = r.a;
    if (row.claimed) r.claim(row.word, 2, "the word");
    if (row.store == By::kCode) a.lda(0x1234).staLong(row.word);
    if (row.store == By::kPort) setPort(a, row.word), gm_setReg(a, 0x002180, 0x34), gm_setReg(a, 0x002180, 0x12);
    if (row.store == By::kDma) {
      r.rom(gm::kData, {0x34, 0x12});
      setPort(a, row.word), channel1(a, 0x00, 0x80, gm::kData), gm_setReg(a, 0x00420b, 0x02);
    }
    if (row.game == By::kCode) {
      a.lda(0x0100).op(0x5b);  // TCD
      gm_setDp(a, 0x2a, (uint16_t)(row.word - 0x7e5538));
      a.jsl(0x85be2c).lda(0).op(0x5b);
    }
    if (row.game == By::kDma) {
      // The bank bit, the B-bus register word, the source address, its bank (high byte: the
      // count's low byte), the parameters, the register, channel 0.
      r.imms(0x83e83d, 0x83e87c, {0x0001, 0x0080, 0x8000, 0x1089, 0x0000, 0x0080, 0x0001});
      a.lda(0).ldx((uint16_t)row.word).ldy((uint16_t)(row.word >> 16 & 1)).jsl(0x83e83d);
    }
    if (row.readBack == By::kCode) a.ldaLong(row.word);
    if (row.readBack == By::kDma) channel1(a, 0x01, 0x18, row.word), gm_setReg(a, 0x00420b, 0x02);
    if (row.readBack == By::kHdma) {
      channel1(a, 0x00, 0x26, row.word), gm_setReg(a, 0x00420c, 0x02);
      waitFrames(a, "wait"), gm_setReg(a, 0x00420c, 0x00);
    }
    if (row.readBack == By::kHdmaAfterGame) {
      a.jsl(gameSetsChannel7(r, 0x00, 0x26, gm::kData));
      testSetsChannel(a, 7, 0x00, 0x26, row.word, {0, 0}), gm_setReg(a, 0x00420c, 0x80);
      waitFrames(a, "wait"), gm_setReg(a, 0x00420c, 0x00);
    }
    std::vector<std::string> f = failuresOf([&] {
      r.stopAndRun();
      if (row.testReads) r.m->word(row.word);
      r.m.reset();  // what the test read after the run fails with the pair
    });
    expectFailure(f, row.failure);
  }
  // After the listed boot's reset path the driver's first instruction is seen: here the store
  // of the word.
  GameRun first(gm::kDriverAlone);
  gm_listedBoot(first.image);
  first.a.staLong(kFree).ldaLong(kFree);
  expectFailure(failuresOf([&] { first.stopAndRun(), first.m.reset(); }), "keeps words at $7e5800-$7e5801");
}

// gm_image's hooks over listed code (a jump, or the sort step's stand-in: four bytes each), and
// the listed bytes put back over each: none of the hook's bytes is left, not even one that a
// test would write again as an immediate of the code.
TEST(Image, TheListedCodePutBackOverAHookIsTheListingsEveryByte) {
  const struct {
    const char* what;
    void (*putBack)(std::vector<uint8_t>&);
    uint32_t hook;
  } rows[] = {
      {"the boot", gm_listedBoot, 0x8083f2},
      {"the interrupt body", gm_listedInterruptBody, 0x808743},
      {"the sort step", gm_listedSortStep, 0x8886bb},
  };
  const SkelProgram* p = skel_program();
  const std::vector<uint8_t> hooked = gm_image();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> image = hooked;
    row.putBack(image);
    int hookBytes = 0;
    for (uint32_t adr = row.hook; adr < row.hook + 8; adr++) {
      int32_t off = skel_romOffset(adr);
      hookBytes += hooked[off] != p->image[off];
      EXPECT_EQ(image[off], p->image[off]) << std::hex << adr;
    }
    EXPECT_GT(hookBytes, 0) << "no hook";
  }
}

// A byte of the image changed and its entry turned on again: the translated machine runs the
// listed instruction, the interpreted one the image's, and the run fails however briefly they
// differ (the processors' fields: the next test). Bank $00's reset path, translated in every
// build: PEA #$7E7F over PEA #$7E7E at $00:83E5 leaves $7F on the stack until the JSL at $83EA
// pushes over it. cam_reset's last clear, STZ $369C at $88:A469 before its RTL, made STA $369C,
// leaves A in work RAM, cleared again or not.
TEST(MachinePair, ADifferenceBetweenTheMachinesFailsTheRun) {
  constexpr bool kOn = false;
  constexpr uint32_t kCamClear = 0x88a469;
  for (auto [adr, v] : {std::pair<uint32_t, uint8_t>{0x0083e6, 0x7e}, {kCamClear, 0x9c}, {kCamClear + 3, gm::RTL}})
    ASSERT_EQ(listed(adr), v) << std::hex << adr;
  // Builds with the driver's STP, turns the entries on or off, runs as GameRun::run does.
  auto run = [](GameRun& r, std::initializer_list<std::pair<uint32_t, bool>> entries, bool (*watch)(uint32_t) = nullptr) {
    r.a.op(gm::STP);
    MachinePair& m = r.build();
    for (auto [adr, off] : entries) switchEntries(adr, off);
    if (watch) m.watchWrites(watch);
    EXPECT_TRUE(m.run());
  };
  expectPlants({
      {"a byte pushed, and pushed over within the step", 0x00,
       [&](GameRun& r) {
         r.patch(0x0083e6).op(0x7f), run(r, {{0x0083e5, kOn}}, [](uint32_t adr) { return adr == 0x001ffe; });
       },
       "the two machines' watched writes"},
      {"a byte of work RAM", 0x88,
       [&](GameRun& r) { r.patch(kCamClear).op(0x8d), r.a.lda(0x1234).jsl(kCamClear), run(r, {{kCamClear, kOn}}); },
       kDiffers},
      {"the same, cleared again some 600 steps on", 0x88,
       [&](GameRun& r) {
         r.patch(kCamClear).op(0x8d), r.a.lda(0x1234).jsl(kCamClear);
         r.a.ldx(300).label("wait").op(0xca).branch(0xd0, "wait").stzAbs(0x369c);  // DEX, BNE
         run(r, {{kCamClear, kOn}});
       },
       kDiffers},
  });
}

// Each field the pair compares after every step, shown by a difference planted in it alone:
// bytes of the image changed and their entry turned on, so that the translated machine runs
// the listed instruction and the interpreted one the image's; the step ends at an entry turned
// off, or at one whose bytes differ (the guard turned it off: both machines run those bytes).
// The run fails after that very step, with that field alone apart. Bank $00's reset path,
// translated in every build, starts in emulation mode with A, X, Y and the direct page 0, S at
// $01FD and no flag set but I. Most plants are undone before anything stores or reads what
// they changed; a few can only last, and the snapshots or another field would see them later,
// so the step is what shows that field's comparison.
TEST(MachinePair, EachFieldOfTheProcessorsIsComparedAfterEveryStep) {
  constexpr uint32_t kXba = 0x8380e6;  // unpack_frame's XBA (mode 1), then LDA $28
  for (auto [adr, v] : {std::pair<uint32_t, uint8_t>{0x0083d7, 0x78}, {0x0083d8, 0xd8}, {0x0083d9, 0x18},
                        {0x0083da, 0xfb}, {0x0083db, 0xc2}, {0x0083dc, 0x30}, {0x0083e4, 0x5b}, {0x0083e5, 0xf4},
                        {0x0083e6, 0x7e}, {0x0083e9, 0xab}, {0x0083ee, 0x5c}, {0x0083f1, 0x80}, {kXba, 0xeb}})
    ASSERT_EQ(listed(adr), v) << std::hex << adr;  // SEI CLD CLC XCE REP #$30 TCD PEA #$7E7E PLB JML XBA
  auto bytes = [](std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> v) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> at(v);
    return [=](GameRun& r) {
      for (const auto& [adr, code] : at) {
        Asm& p = r.patch(adr);
        for (uint8_t b : code) p.op(b);
      }
    };
  };
  // The driver jumps to the XBA with A 0 (Z set) and an 8-bit accumulator: WAI and STP take its
  // three cycles.
  auto overXba = [=](uint8_t op) {
    return [=](GameRun& r) { r.a.lda(0).sep(0x20).jml(kXba), r.patch(kXba).op(op); };
  };
  const struct {
    const char* field;
    uint8_t bank;  // translated by the build, or the row is left out
    std::function<void(GameRun&)> plant;
    std::vector<uint32_t> on, off;  // entries
    uint32_t at;                    // where the translated machine's step ends
  } rows[] = {
      // XBA over the TCD at $83E4 (A is 0): 6 cycles more. Both machines then make the same
      // accesses, so the clocks stay apart.
      {"cycles", 0x00, bytes({{0x0083e4, {0xeb}}}), {0x0083e4}, {0x0083e5}, 0x0083e5},
      // INC A over the CLD at $83D8, until the LDA at $83DD.
      {"a", 0x00, bytes({{0x0083d8, {0x1a}}}), {0x0083d8}, {0x0083d9}, 0x0083d9},
      // INX, or INY, until TAX or TAY over the CLC at $83D9.
      {"x", 0x00, bytes({{0x0083d8, {0xe8, 0xaa}}}), {0x0083d8}, {}, 0x0083d9},
      {"y", 0x00, bytes({{0x0083d8, {0xc8, 0xa8}}}), {0x0083d8}, {}, 0x0083d9},
      // TXS until the TCS at $83E0.
      {"sp", 0x00, bytes({{0x0083d8, {0x9a}}}), {0x0083d8}, {0x0083d9}, 0x0083d9},
      // The JML of boot_start at $83EE to a copy of the driver's jump in bank $80, until that jump.
      {"pc", 0x00,
       [](GameRun& r) { r.patch(0x0083ee).jml(gm::kStubs80.lo), r.patch(gm::kStubs80.lo).jml(gm::kDriver); },
       {0x0083ee}, {}, 0x8083f2},
      // TCD with A made 1 by INC A over the SEI, until the TCD at $83E4.
      {"dp", 0x00, bytes({{0x0083d7, {0x1a, 0x5b}}}), {0x0083d8}, {0x0083d9}, 0x0083d9},
      // The same JML to bank $00's mirror of $80:83F2, with slow ROM there too (boot_hw_init's
      // MEMSEL immediate made 0), until the jump there.
      {"k", 0x00, [](GameRun& r) { r.patch(0x0083f1).op(0x00), r.imm(0x88c8ec, 0x00); }, {0x0083ee}, {}, 0x8083f2},
      // PEA #$7E7F over PEA #$7E7E at $83E5, until the second PLB.
      {"db", 0x00, bytes({{0x0083e6, {0x7f}}}), {0x0083e5}, {0x0083e9}, 0x0083e9},
      // SEC until the CLC; TAX (A is 0) until the LDA.
      {"c", 0x00, bytes({{0x0083d8, {0x38}}}), {0x0083d8}, {0x0083d9}, 0x0083d9},
      {"z", 0x00, bytes({{0x0083d8, {0xaa}}}), {0x0083d8}, {0x0083d9}, 0x0083d9},
      // SEP #$40 over the CLD and CLC, then REP #$70 over REP #$30 at $83DB, until CLV over the
      // TCD.
      {"v", 0x00, bytes({{0x0083d8, {0xe2, 0x40}}, {0x0083dc, {0x70}}, {0x0083e4, {0xb8}}}), {0x0083db}, {0x0083dd},
       0x0083dd},
      // DEC A over the CLD, then REP #$B0, until the LDA.
      {"n", 0x00, bytes({{0x0083d8, {0x3a}}, {0x0083dc, {0xb0}}}), {0x0083db}, {0x0083dd}, 0x0083dd},
      // CLI over the SEI at $83D7, until SEI over the CLD.
      {"i", 0x00, bytes({{0x0083d7, {0x58, 0x78}}}), {0x0083d7}, {}, 0x0083d8},
      // SED until CLD over the CLC.
      {"d", 0x00, bytes({{0x0083d8, {0xf8, 0xd8}}}), {0x0083d8}, {}, 0x0083d9},
      // REP #$20 at $83DB, until boot_hw_init's REP #$30; REP #$10, which changes how the
      // next instruction runs (LDA #imm's length).
      {"xf", 0x00, bytes({{0x0083dc, {0x20}}}), {0x0083db}, {0x0083dd}, 0x0083dd},
      {"mf", 0x00, bytes({{0x0083dc, {0x10}}}), {0x0083db}, {0x0083dd}, 0x0083dd},
      // SEC over the XCE at $83DA: still in emulation mode, where the REP cannot clear the widths.
      {"e", 0x00, bytes({{0x0083da, {0x38}}}), {0x0083da}, {0x0083db}, 0x0083db},
      // WAI or STP over the XBA: that machine runs no instruction after it.
      {"waiting", 0x83, overXba(0xcb), {kXba}, {kXba + 1}, kXba + 1},
      {"stopped", 0x83, overXba(gm::STP), {kXba}, {kXba + 1}, kXba + 1},
  };
  for (const auto& row : rows) {
    if (!gm_bankBuilt(row.bank)) continue;
    SCOPED_TRACE(row.field);
    GameRun r;
    row.plant(r);
    r.a.op(gm::STP);
    expectFailure(failuresOf([&] {
                    MachinePair& m = r.build();
                    for (uint32_t adr : row.on) switchEntries(adr, false);
                    for (uint32_t adr : row.off) switchEntries(adr, true);
                    m.run();
                  }),
                  kDiffers);
    ASSERT_TRUE(r.m);
    const Snes *t = r.m->t, *i = r.m->i;
    EXPECT_EQ(cpuDifferences(t, i), std::vector<std::string>{row.field});
    EXPECT_EQ((uint32_t)t->cpu->k << 16 | t->cpu->pc, row.at) << "where the step that made the difference ended";
  }
}

// The chunks must have run the ranges: an entry of a range turned off, which runs interpreted
// (the same bytes on both machines), fails the run, the first and the last entry too, and an
// entry run in a mode where the accumulator and the index registers differ in width, each named
// with its mode (the RTI at $00:83D6, listed in every mode, which the driver returns through
// with SEP #$20 or SEP #$10 done); so does a run in which no chunk ran at all.
TEST(MachinePair, AnEntryOfTheRangesThatRanInterpretedFailsTheRun) {
  // PHK, the address after the jump (LDA #, PHA), PHP, the widths, JML to the RTI.
  auto throughRti = [](uint8_t widths) {
    return [=](Asm& a) { a.op(0x4b).ldaAdr("back").op(0x48).op(0x08).sep(widths).jml(0x0083d6).label("back"); };
  };
  const struct {
    const char* what;
    std::function<void()> turnOff;
    Ranges ranges;
    std::string failure;
    std::function<void(Asm&)> driver = [](Asm&) {};  // before its STP
  } rows[] = {
      {"the last entry", [] { switchEntries(0x0083ee, true); }, {{0x0083d7, 0x0083ee}}, "$0083EE mode 0"},
      {"the first entry", [] { switchEntries(0x0083e0, true); }, {{0x0083e0, 0x0083ee}}, "$0083E0 mode 0"},
      {"an entry run with an 8-bit accumulator and 16-bit index registers", [] { switchEntries(0x0083d6, true); },
       {{0x0083d6, 0x0083d6}}, "$0083D6 mode 1", throughRti(0x20)},
      {"an entry run with a 16-bit accumulator and 8-bit index registers", [] { switchEntries(0x0083d6, true); },
       {{0x0083d6, 0x0083d6}}, "$0083D6 mode 2", throughRti(0x10)},
      {"every entry, in a range that never runs", [] { memset(rc_disabled, 1, rc_insn_count); },
       {{0x0083d6, 0x0083d6}}, "(translated) > (0u)"},
      {"none", [] {}, {{0x0083d7, 0x0083ee}}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    GameRun r;
    row.driver(r.a);
    r.a.op(gm::STP);
    expectFailure(failuresOf([&] {
                    MachinePair& m = r.build();
                    row.turnOff();
                    m.runTranslated(row.ranges);
                  }),
                  row.failure);
  }
}

// The image guard turns off an entry whose bytes differ from the image, a long address's bank
// byte alone too: the JSL of boot_hw_init at $00:83EA made a call to bank $08 (the same ROM)
// runs interpreted on both machines, and the run passes. An entry turned off where the run needs
// it fails the run: one of the kernel's routines (the pair checks them all), or an entry of a
// run's intact ranges, the last too (the JML of boot_start at $00:83EE, its bank byte $00).
TEST(MachinePair, TheImageGuardTurnsOffAnEntryWhoseBankByteAloneDiffers) {
  ASSERT_EQ(listed(0x0083ed), 0x88);
  ASSERT_EQ(listed(0x0083f1), 0x80);
  GameRun call;
  call.patch(0x0083ed).op(0x08);
  EXPECT_EQ(failuresOf([&] { call.stopAndRun(); }), std::vector<std::string>{});
  EXPECT_EQ(gm_disabledIn(0x0083ea, 0x0083eb), std::vector<uint32_t>{0x0083ea});
  call.m.reset();
  expectPlants({
      {"a kernel routine's opcode", 0x88, [](GameRun& r) { r.patch(gm::kSleep).op(0xea), r.build(); },
       "disabled entry 88c637"},
      {"the bank byte of an intact range's last entry", 0x00,
       [](GameRun& r) { r.patch(0x0083f1).op(0x00), r.stopAndRun({}, 2000000, {{0x0083d7, 0x0083ee}}); },
       "disabled entry 83ee"},
  });
}
