// The joypad reader, the sprite table builder and the graphics decompressor on the whole
// machine: a driver in bank $88 sets the inputs, calls the translated routine and logs its
// results; both machines run in lockstep and the results are checked against a model.
// Code that the listings leave to the interpreter and that the skeleton image therefore
// lacks (the sprite-list drawer of the builder) is supplied by a small stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/sys_run.h"
#include "tests/syscode/unpack_model.h"

namespace {

// The joypad reader's immediates: the signature mask, the word for a signature, port 2 first,
// the masks that clear Down and Right.
void padReadImmediates(SysRun& r) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x80fdd3, 0x000f}, {0x80fdd8, 0}, {0x80fde2, 0x000f}, {0x80fde7, 0},
      {0x80fdec, 0x0002}, {0x80fdf6, 0xfbff}, {0x80fdfe, 0xfeff},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
}

// The sprite table builder with its immediates, drawing routines 0 to 8 (plain, companion,
// copy, pair, group), and a stand-in for the drawer's loops behind their translated set-up:
// no empty-list test at $80:8150 (NOP, NOP); at $80:815F entry X = (Y, dp $18), X += 4, and
// with logInputs dp $12, $08 and $0A logged.
void builderWithOneEntryDrawer(SysRun& r, bool logInputs) {
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x808030, 0x0018}, {0x808044, 0x2020}, {0x808051, 0x0200}, {0x80805f, 0xe800},
      {0x808094, 0x000e}, {0x8080c0, 0x0200}, {0x8080cd, 0x0080}, {0x8080ea, 10},
      {0x8080f2, 0x2020}, {0x808111, 0x0200},
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  const uint16_t routines[] = {0x8129, 0x8121, 0x808e, 0x80b3, 0x80d9};
  for (int k = 0; k < 5; k++) r.romWord(0x808074 + 2 * k, routines[k]);
  r.patch(0x808150).op(0xea).op(0xea);
  r.patch(0x80815f).jsl("drawer").op(0x60);  // RTS
  Asm& d = r.s.label("drawer");
  d.op(0x98).op16(0x9d, 0xc4aa);           // TYA, STA $C4AA,X
  d.op8(0xa5, 0x18).op16(0x9d, 0xc4ac);    // LDA $18, STA $C4AC,X
  if (logInputs)
    for (uint8_t dp : {0x12, 0x08, 0x0a}) gm_toLogDp(d, dp);
  d.op(0xe8).op(0xe8).op(0xe8).op(0xe8).op(0x6b);  // INX x4, RTL
}

}  // namespace

// Both pads through the signature test, the opposite-direction rule (each direction alone,
// every pair and triple, before the mask), the enable mask and the press edge, for a table
// of pad words, masks and previous words.
TEST(SystemCode, PadReadByPadWords) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    const char* what;
    uint16_t pad[2], mask[2], prev[2];
  } cases[] = {
      {"up+down and left+right", {0x0c00, 0x0300}, {0xffff, 0xffff}, {0, 0}},
      {"down without up and right without left", {0x0400, 0x0100}, {0xffff, 0xffff}, {0, 0}},
      {"up alone and left alone", {0x0800, 0x0200}, {0xffff, 0xffff}, {0, 0}},
      {"up keeps right, left keeps down", {0x0900, 0x0600}, {0xffff, 0xffff}, {0, 0}},
      {"up+down+right and left+right+down", {0x0d00, 0x0700}, {0xffff, 0xffff}, {0, 0}},
      {"up+left+right and down+right with buttons", {0x0b40, 0x85f0}, {0xffff, 0xffff}, {0, 0}},
      {"all four directions and B, held over", {0x8f00, 0x0f80}, {0xffff, 0xffff}, {0x8800, 0x0a80}},
      {"the rule before the mask", {0x0c00, 0x0300}, {0xf7ff, 0xfdff}, {0, 0}},
      {"a signature zeroes the port", {0x8001, 0x1230}, {0xffff, 0xffff}, {0x8000, 0}},
      {"a signature on port 2", {0x4080, 0x80f1}, {0xffff, 0xffff}, {0, 0x8000}},
      {"masked bits still raw", {0x80c0, 0xf0f0}, {0x7fff, 0x00f0}, {0x0080, 0}},
      {"released and pressed again", {0x4000, 0x0010}, {0xffff, 0xffff}, {0x8000, 0x0020}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysRun r;
    padReadImmediates(r);
    Asm& a = r.a;
    a.lda(0x1700).op(0x5b);  // TCD
    for (int p = 0; p < 2; p++) {
      gm_set(a, 0x366c + 2 * p, c.mask[p]);
      gm_set(a, 0x3670 + 2 * p, c.prev[p]);
    }
    a.jsl(0x80fdc3);
    gm_toLog(a);
    a.op(0x8a), gm_toLog(a);  // TXA
    for (uint16_t w : {0x3662, 0x3664, 0x3668, 0x366a, 0x3670, 0x3672, 0x3674, 0x3676, 0x1700, 0x1702})
      gm_toLogAbs(a, w);
    a.op(gm::STP);
    MachinePair& m = r.build();
    for (Snes* x : {m.t, m.i}) x->portAutoRead[0] = c.pad[0], x->portAutoRead[1] = c.pad[1];
    ASSERT_TRUE(m.run());
    uint16_t raw[2], msk[2], prs[2];
    for (int p = 0; p < 2; p++) {
      uint16_t w = (c.pad[p] & 0x000f) ? 0 : c.pad[p];
      if (w & 0x0800) w &= 0xfbff;
      if (w & 0x0200) w &= 0xfeff;
      raw[p] = w, msk[p] = w & c.mask[p], prs[p] = msk[p] & (uint16_t)~c.prev[p];
    }
    std::vector<uint16_t> want = {msk[0], 0xfffe, msk[0], msk[1], raw[0], raw[1], msk[0], msk[1],
                                  prs[0], prs[1], msk[0], msk[1]};
    EXPECT_EQ(r.log(), want);
    EXPECT_GT(m.translated, 40u);
  }
}

// Called at the first line of v-blank, while the automatic read of the pads (turned on, with
// B and Down held on pad 1 and Up and Down on pad 2) is still in progress: the reader returns
// once it has finished, still within v-blank, with the pads it read.
TEST(SystemCode, PadReadWaitsForTheAutomaticRead) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  padReadImmediates(r);
  Asm& a = r.a;
  a.lda(0x1700).op(0x5b);
  for (int p = 0; p < 2; p++) gm_set(a, 0x366c + 2 * p, 0xffff), gm_set(a, 0x3670 + 2 * p, 0);
  a.sep(0x20).op8(0xa9, 0x01).staLong(0x004200).rep(0x20);  // the automatic read on
  // Wait for line 225, then call at once.
  a.label("line").sep(0x20).op24(0xaf, 0x002137).op24(0xaf, 0x00213f).op24(0xaf, 0x00213d).op(0xeb);
  a.op24(0xaf, 0x00213d).op(0xeb).rep(0x20).op16(0x29, 0x01ff).op16(0xc9, 225).branch(0xd0, "line");
  a.op24(0xaf, 0x004212).op16(0x29, 0x0001), gm_toLog(a);  // in progress at the call
  a.jsl(0x80fdc3);
  a.op24(0xaf, 0x004212).op16(0x29, 0x0081), gm_toLog(a);  // v-blank, in progress after it
  for (uint16_t w : {0x3662, 0x3664}) gm_toLogAbs(a, w);
  a.op(gm::STP);
  MachinePair& m = r.build();
  for (Snes* x : {m.t, m.i}) {
    snes_setButtonState(x, 1, 0, true), snes_setButtonState(x, 1, 5, true);  // B, Down
    snes_setButtonState(x, 2, 4, true), snes_setButtonState(x, 2, 5, true);  // Up, Down
  }
  ASSERT_TRUE(m.run());
  EXPECT_EQ(r.log(), (std::vector<uint16_t>{1, 0x80, 0x8400, 0x0800}));
}

// A display list of plain, companion (disabled), flagged, copying, pair and group objects;
// the drawer is a stand-in behind its translated set-up that takes one entry per call and
// logs its inputs, so the walk, the routines' set-up of dp $12/$18 and Y, the screen origin
// dp $08/$0A from the scroll pair Y selects, the copied flags, the group's skips and the
// hiding of the entries left by the last build are checked.
TEST(SystemCode, SpriteTableBuilderWalksTheDisplayList) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  SysRun r;
  builderWithOneEntryDrawer(r, true);
  r.romWord(0x86eb5c + 10, 0x0030);  // the pair's slot
  r.romWord(0x86eb5c + 12, 0x0040);  // the group's first slot
  r.romWord(0x86eb74 + 12, 0x6000);  // the group's piece list
  Asm& a = r.a;
  // Objects: 0 plain, 4 companion, 2 flagged, 6 copy of 8, 14 copy of 16 (no frame yet),
  // 10 pair, 12 group.
  const uint16_t order[] = {0, 4, 2, 6, 14, 10, 12};
  const uint16_t kind[] = {0, 2, 0, 4, 4, 6, 8};
  for (int k = 0; k < 7; k++) {
    uint16_t o = order[k];
    gm_set(a, 0x2b72 + o, k < 6 ? order[k + 1] : 0xffff);
    gm_set(a, 0x2ba4 + o, kind[k]);
    gm_set(a, 0x5538 + o, o == 2 ? 0x0020 : 0);
    gm_set(a, 0x345c + o, 0x9000 + 0x100 * o);
    gm_set(a, 0x1ab2 + o, o == 12 ? 0 : o == 10 ? 0x0a00 : 0x14f4);  // the pair does not read its half
    gm_set(a, 0x258a + o, 0x0200 + o);
    gm_set(a, 0x24d2 + o, 0x0400 + o);
  }
  gm_set(a, 0x2b8a, 0);       // the head
  gm_set(a, 0x3a58, 0);       // companions off
  gm_set(a, 0x300c + 6, 8);   // the copied object
  gm_set(a, 0x2ba4 + 8, 0);
  gm_set(a, 0x345c + 8, 0x9b00), gm_set(a, 0x1ab2 + 8, 0x14f4), gm_set(a, 0x258a + 8, 0x0300);
  gm_set(a, 0x5538 + 8, 0x0100);
  gm_set(a, 0x300c + 14, 16), gm_set(a, 0x2ba4 + 16, 0x000e), gm_set(a, 0x5538 + 16, 0x0200);
  for (uint16_t s = 0x40; s < 0x54; s += 2) {
    gm_set(a, 0x5538 + s, s == 0x42 ? 0x2000 : 0);
    gm_set(a, 0x24d2 + s, 0x0600 + s);
    gm_set(a, 0x52f8 + s, (s - 0x40) / 2 + 1);
    gm_set(a, 0x6000 + (s - 0x40), 0x7000 + s);
  }
  // The scroll pairs ($EC62 + s: x, then y) and the view positions of the objects and slots
  // drawn; the pair's second list, drawn at slot $30, selects another pair than object 10.
  auto scroll = [](uint16_t k) { return (uint16_t)(0x0040 + 0x0101 * k); };  // the word at $EC62 + 2k
  auto sel = [](uint16_t y) { return (uint16_t)(4 * (y / 2 % 4)); };
  for (uint16_t k = 0; k < 16; k++) gm_set(a, (uint16_t)(0xec62 + 2 * k), scroll(k));
  std::vector<uint16_t> drawn = {0, 6, 10, 0x30};
  for (uint16_t s = 0x40; s < 0x54; s += 2) drawn.push_back(s);
  for (uint16_t y : drawn) {
    gm_set(a, 0x2f54 + y, sel(y));
    gm_set(a, 0x2bbc + y, (uint16_t)(0x1000 + 0x10 * y)), gm_set(a, 0x2c74 + y, (uint16_t)(0x2000 + 0x10 * y));
  }
  gm_set(a, 0x1a30, 0x60);  // the last build filled 24 entries
  for (uint16_t k = 0; k < 32; k += 2) gm_set(a, 0xc6aa + k, 0xffff);
  a.lda(0x1700).op(0x5b);
  a.jsl(0x808000);
  gm_toLog(a);
  gm_toLogAbs(a, 0x5538 + 6);
  gm_toLogAbs(a, 0x5538 + 14);
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.run());
  // Only the drawer's entries under the stand-in's bytes are turned off.
  for (uint32_t adr : gm_disabledIn(0x808000, 0x8083d6))
    EXPECT_TRUE(adr == 0x808150 || (adr >= 0x80815f && adr < 0x808173)) << std::hex << adr;
  // Entries: (Y, dp $18) per drawer call, the logged dp $12.
  struct E {
    uint16_t y, mask, list;
  };
  std::vector<E> want = {{0, 0x0200, 0x9000 + 0x14f4},
                         {6, 0x0300, 0x9b00 + 0x14f4},
                         {10, 0x040a, 0x9a00},
                         {0x30, 0x040a, 0x9a80}};
  for (uint16_t s = 0x40; s < 0x54; s += 2)
    if (s != 0x42) want.push_back({s, (uint16_t)(0x0600 + s), (uint16_t)(0x7000 + s)});
  std::vector<uint16_t> wantLog;
  for (const E& e : want)
    wantLog.insert(wantLog.end(), {e.list, (uint16_t)(0x1000 + 0x10 * e.y - scroll(sel(e.y) / 2)),
                                   (uint16_t)(0x2000 + 0x10 * e.y - scroll(sel(e.y) / 2 + 1))});
  wantLog.push_back((uint16_t)(4 * want.size()));  // A = the new fill
  wantLog.push_back(0x0100);                       // the copied flags
  wantLog.push_back(0);                            // none from a source without a frame
  EXPECT_EQ(r.log(), wantLog);
  for (size_t k = 0; k < want.size(); k++) {
    EXPECT_EQ(m.word(0x7ec4aa + 4 * k), want[k].y) << k;
    EXPECT_EQ(m.word(0x7ec4ac + 4 * k), want[k].mask) << k;
  }
  EXPECT_EQ(m.word(0x7e1a30), 4 * want.size());
  for (size_t k = want.size(); k < 24; k++) {
    EXPECT_EQ(m.word(0x7ec4aa + 4 * k), 0xe800) << k;
    EXPECT_EQ(m.word(0x7ec4ac + 4 * k), 0) << k;
  }
  for (uint16_t k = 0; k < 32; k += 2) EXPECT_EQ(m.word(0x7ec6aa + k), 0) << k;
}

// Twelve groups of ten slots and seven plain objects take entries 0 to 126; then a pair's
// first list or a group's first slot fills entry 127: the pair's second list, the group's
// other slots and the plain object after them are not drawn, nothing is written past the
// table (the high table stays 0) and the fill is $200.
TEST(SystemCode, SpriteTableBuilderStopsWhenAPairOrAGroupFillsTheTable) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  // The objects in list order; offset $18 holds the list's head.
  std::vector<uint16_t> objs;
  for (uint16_t o = 0; o <= 0x2a; o += 2)
    if (o != 0x18) objs.push_back(o);
  for (uint16_t last : {6, 8}) {
    SCOPED_TRACE(last == 6 ? "pair" : "group");
    SysRun r;
    builderWithOneEntryDrawer(r, false);
    r.claim(0x7ec4aa, 0x200, "vid_oam_shadow: the low table", gm::Use::kGame);
    Asm& a = r.a;
    for (size_t k = 0; k < objs.size(); k++) {
      uint16_t o = objs[k], kind = k < 12 ? 8 : k == 19 ? last : 0;
      gm_set(a, 0x2b72 + o, k + 1 < objs.size() ? objs[k + 1] : 0xffff);
      gm_set(a, 0x2ba4 + o, kind), gm_set(a, 0x5538 + o, 0), gm_set(a, 0x24d2 + o, 0x0400 + o);
      if (kind >= 6) r.romWord(0x86eb5c + o, kind == 6 ? 0x0060 : 0x0040), r.romWord(0x86eb74 + o, 0x6000);
    }
    for (uint16_t s = 0x40; s < 0x54; s += 2) {
      gm_set(a, 0x5538 + s, 0), gm_set(a, 0x24d2 + s, 0x0600 + s), gm_set(a, 0x52f8 + s, (s - 0x40) / 2 + 1);
      gm_set(a, 0x6000 + (s - 0x40), 0x7000 + s);
    }
    gm_set(a, 0x2b8a, objs[0]);  // the head
    gm_set(a, 0x1a30, 0x0200);   // the last build filled the table
    for (uint16_t k = 0; k < 32; k += 2) gm_set(a, 0xc6aa + k, 0xffff);
    a.lda(0x1700).op(0x5b);
    a.jsl(0x808000);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    uint16_t filler = objs[19];
    EXPECT_EQ(m.word(0x7e1a30), 0x0200);
    EXPECT_EQ(m.word(0x7ec4aa + 4 * 126), objs[18]);  // the last plain object
    EXPECT_EQ(m.word(0x7ec4aa + 4 * 127), last == 6 ? filler : 0x40);  // the pair, the group's first slot
    EXPECT_EQ(m.word(0x7ec4ac + 4 * 127), last == 6 ? 0x0400 + filler : 0x0640);
    for (uint16_t k = 0; k < 32; k += 2) EXPECT_EQ(m.word(0x7ec6aa + k), 0) << k;
  }
}

// Plain streams with every command kind (literal runs of even and odd length, through the
// four-word and the one-word loops, long copies through the odd and even word blocks, near
// copies, fills of odd and even counts) and the empty block.
TEST(SystemCode, DecompressorPlainFormat) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  const std::vector<std::vector<uint8_t>> streams = {
      {57, 0, 0,
       0x53, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,  // literal, 20 bytes
       0x44, 0x11, 0x22, 0x33, 0x44, 0x55,  // literal, 5 bytes
       0x03, 0xaa,                          // fill, 5 bytes
       0x90, 0x04,                          // long copy, 5 bytes, distance 5
       0x20,                                // near copy, the byte above
       0x98, 0x09,                          // long copy, 6 bytes, distance 10
       0x04, 0x5c,                          // fill, 6 bytes
       0x47, 1, 2, 3, 4, 5, 6, 7, 8,        // literal, 8 bytes
       0x23,                                // near copy, distance 4
       0x00, 0x77},
      {0, 0, 0xff, 0x00, 0x00},  // empty, any format byte but 2 is plain
  };
  for (size_t t = 0; t < streams.size(); t++) {
    SCOPED_TRACE(t);
    const std::vector<uint8_t>& st = streams[t];
    SysRun r;
    const struct { uint32_t adr; uint16_t v; } imms[] = {
        {0x88ad42, 0x00ff}, {0x88ad49, 0x0002}, {0x88ad77, 0xad89}, {0x88ad80, 0xad92},
        {0x88adc1, 0x07ff}, {0x88adc8, 0x0078}, {0x88adde, 0x0003}, {0x88adec, 0x001f},
        {0x88ae49, 0x00ff}, {0x88ae55, 0x001f}, {0x88ae6b, 0x0002}, {0x88ada6, 0x003f},
        {0x88ae05, 0x0006}, {0x88ae0c, 0x0008},
    };
    for (auto& i : imms) r.imm(i.adr, i.v);
    // The entry tables of the unrolled blocks.
    for (int l = 0; l < 16; l++)
      r.romWord(0x88b120 + 2 * l, (uint16_t)(l % 2 == 0 ? 0xafdc + 3 * (14 - l) : 0xb04b + 3 * (15 - l)));
    for (int k = 1; k < 32; k++)
      r.romWord(0x88b15e + 2 * k, (uint16_t)(k % 2 ? 0xb084 + 3 * (31 - k) / 2 : 0xb0ed + 3 * (30 - k) / 2));
    r.rom(gm::kData, st);
    Asm& a = r.a;
    a.lda(0x0100).op(0x5b);
    gm_set(a, 0x3ffe, 0xeeee), gm_set(a, 0x4000 + st[0], 0xeeee);  // guards, in bank $7E
    a.lda((uint16_t)gm::kData).staDp(0x7a).lda(0x0088).staDp(0x7c);
    a.lda(0x4000).staDp(0x76).lda(0x007e).staDp(0x78);
    a.lda(0x1234).staDp(0x82);
    a.jsl(0x88ad30);
    gm_toLog(a);
    a.op(0x08).op(0x08).op(0x68).op16(0x29, 0x0001), gm_toLog(a);  // the carry
    for (uint8_t dp : {0x7a, 0x7c, 0x76, 0x78, 0x82, 0x84, 0x86}) a.ldaDp(dp), gm_toLog(a);
    a.op(gm::STP);
    MachinePair& m = r.build();
    ASSERT_TRUE(m.run());
    gm_expectNoneDisabled(0x88ad30, 0x88afdc);
    size_t end = 0;
    std::vector<uint8_t> want = unpackModel(st, &end, false);
    uint16_t n = st[0] | st[1] << 8;
    std::vector<uint16_t> wantLog = {n, 0, (uint16_t)(gm::kData + end), 0x0088, 0x4000, 0x007e, 0, n, st[2]};
    EXPECT_EQ(r.log(), wantLog);
    for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(m.byte(0x7e4000 + (uint32_t)k), want[k]) << k;
    EXPECT_EQ(m.word(0x7e3ffe), 0xeeee);
    EXPECT_EQ(m.word(0x7e4000 + n), 0xeeee);
    EXPECT_GT(m.translated, 100u);
  }
}
