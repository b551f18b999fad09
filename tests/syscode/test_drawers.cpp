// The set-up of the sprite-list drawer and of the clipped routine's copy, reached through the
// sprite table builder's walk: screen origins from the scroll pair each object selects, the
// split of the list header into the two sprite counts, the window of the clipped copy and the
// empty-list exit. The drawers' sprite loops run interpreted, so the image gets stand-ins for
// them (and for the empty-list branches in front of the translated header split) that log
// the state the translated set-up left and take one entry per call.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/recomp.h"
#include "tests/kernel/kernel_machine.h"
#include "tools/vxgen/skeleton.h"

namespace {

constexpr uint8_t STP = 0xdb;
constexpr uint32_t kOut = 0x7fc000;  // the log: byte count, then the words
constexpr uint32_t kStubs = 0x88d000;

bool gameBanks() { return rc_banks[0x80] != nullptr && rc_banks[0x88] != nullptr; }

// out: appends A to the log; keeps A, X and Y (any data bank).
void outStub(Asm& s) {
  s.label("out");
  s.op(0xda).op(0x48);
  s.op24(0xaf, kOut).op(0xaa).op(0x68);
  s.op24(0x9f, kOut + 2);
  s.op(0xe8).op(0xe8).op(0x48).op(0x8a);
  s.op24(0x8f, kOut).op(0x68).op(0xfa);
  s.op(0x6b);
}

// Stand-in for a drawer's loops at adr: logs the given direct-page words and X, X += 4, RTS.
// Returns the address of its RTS (the target of the empty-list branch).
uint16_t standIn(Asm& d, std::initializer_list<uint8_t> dps) {
  for (uint8_t dp : dps) d.op8(0xa5, dp).op24(0x22, kStubs);  // LDA dp, JSL out
  d.op(0x8a).op24(0x22, kStubs);                               // TXA, JSL out
  d.op(0xe8).op(0xe8).op(0xe8).op(0xe8);                       // INX x4
  uint16_t ret = (uint16_t)d.pc;
  d.op(0x60);
  return ret;
}

}  // namespace

// A display list of plain and clipped objects: scroll pairs 0 to $14, differences that wrap,
// left window edges below, at and above 0 (the right edge at the screen's end), one- and
// two-count headers and empty lists of both kinds, which take no entry.
TEST(SystemCode, DrawerSetUpThroughPlainAndClippedObjects) {
  if (!gameBanks()) GTEST_SKIP() << "game banks not built";
  struct Obj {
    bool clip;
    uint16_t sel, vx, vy, hdr, left, right;
  } objs[] = {
      {false, 4, 0x0100, 0x0080, 0x0302, 0, 0},
      {true, 8, 0x0040, 0x0010, 0x0105, 0xffec, 0x0100},  // window from -20 to the right edge
      {true, 0, 0x0000, 0x0000, 0x0200, 0x0010, 0x00f0},
      {false, 0x0c, 0x0123, 0x0045, 0x0000, 0, 0},       // empty list
      {true, 0x10, 0x0200, 0x0100, 0x0000, 0xfff8, 0x0080},  // empty list
      {true, 0x14, 0x0005, 0x0003, 0x0001, 0x0000, 0x0080},  // left edge 0
      {false, 0, 0x0005, 0x0003, 0xff80, 0, 0},          // both differences wrap
  };
  const int n = sizeof objs / sizeof objs[0];
  auto scrollX = [](uint16_t s) { return (uint16_t)(0x0100 + 0x11 * s); };
  auto scrollY = [](uint16_t s) { return (uint16_t)(0xfff0 + 3 * s); };

  std::vector<uint8_t> image = km_image();
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x808030, 0x0018}, {0x808044, 0x2020}, {0x808051, 0x0200}, {0x80805f, 0xe800},
      {0x808152, 0x00ff}, {0x80815a, 0x00ff}, {0x8082ae, 0x00ff}, {0x8082b6, 0x00ff},
  };
  for (auto& i : imms) km_imm(image, i.adr, i.v);
  auto romWord = [&](uint32_t adr, uint16_t v) {
    image[skel_romOffset(adr)] = (uint8_t)v;
    image[skel_romOffset(adr + 1)] = (uint8_t)(v >> 8);
  };
  romWord(0x808074, 0x8129);  // routine 0: plain
  romWord(0x808076, 0x8273);  // routine 2: clipped

  Asm s{kStubs};
  outStub(s);
  Asm plain{0x80815f}, clipped{0x8082bb}, plainBeq{0x808150}, clipBeq{0x8082ac};
  uint16_t plainRet = standIn(plain, {0x08, 0x0a, 0x04, 0x06, 0x12, 0x18});
  uint16_t clipRet = standIn(clipped, {0x08, 0x0a, 0x04, 0x06, 0x12, 0x18, 0x1a, 0x1c, 0x1e});
  plainBeq.op8(0xf0, (uint8_t)(plainRet - 0x8152));  // BEQ to the stand-in's RTS
  clipBeq.op8(0xf0, (uint8_t)(clipRet - 0x82ae));

  Asm a{km::kDriver};
  a.op16(0xf4, 0x7e7e).op(0xab).op(0xab);  // PEA, PLB, PLB: data bank $7E
  auto set = [&](uint16_t adr, uint16_t v) { a.lda(v).staAbs(adr); };
  for (uint16_t sel = 0; sel <= 0x14; sel += 4) set(0xec62 + sel, scrollX(sel)), set(0xec64 + sel, scrollY(sel));
  for (int k = 0; k < n; k++) {
    const Obj& o = objs[k];
    uint16_t off = (uint16_t)(2 * k), list = (uint16_t)(0x9000 + 0x20 * k), half = k & 1 ? 0x14f4 : 0;
    set(0x2b72 + off, k + 1 < n ? (uint16_t)(off + 2) : 0xffff);
    set(0x2ba4 + off, o.clip ? 2 : 0);
    set(0x5538 + off, 0);
    set(0x2f54 + off, o.sel);
    set(0x2bbc + off, o.vx), set(0x2c74 + off, o.vy);
    set(0x345c + off, list), set(0x1ab2 + off, half);
    set(0x258a + off, (uint16_t)(0x0e00 + k));
    set(0x4140 + off, o.left), set(0x4158 + off, o.right);
    set(list + half, o.hdr);
  }
  set(0x2b8a, 0);  // the head
  set(0x1a30, 0);  // nothing to hide
  a.lda(0x1700).op(0x5b);  // TCD
  a.jsl(0x808000);
  a.jsl("out");
  a.op(STP);

  for (auto& [nm, v] : s.labels) a.labels[nm] = v;
  a.finish(image);
  s.finish(image);
  for (Asm* p : {&plain, &clipped, &plainBeq, &clipBeq}) p->finish(image);
  km_finishImage(image);
  KernelPair m(image);
  ASSERT_TRUE(m.run());

  std::vector<uint16_t> want;
  uint16_t x = 0;
  for (int k = 0; k < n; k++) {
    const Obj& o = objs[k];
    if (o.hdr == 0) continue;
    uint16_t list = (uint16_t)(0x9000 + 0x20 * k + (k & 1 ? 0x14f4 : 0));
    want.insert(want.end(), {(uint16_t)(o.vx - scrollX(o.sel)), (uint16_t)(o.vy - scrollY(o.sel)),
                             (uint16_t)(o.hdr >> 8), (uint16_t)(o.hdr & 0xff), list,
                             (uint16_t)(0x0e00 + k)});
    if (o.clip) {
      bool neg = o.left & 0x8000;
      want.insert(want.end(), {neg ? (uint16_t)0 : o.left, o.right, neg ? o.left : (uint16_t)0});
    }
    want.push_back(x);
    x += 4;
  }
  want.push_back(x);  // A = the new fill
  std::vector<uint16_t> got;
  for (int k = 0; k < m.word(kOut); k += 2) got.push_back(m.word(kOut + 2 + k));
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.word(0x7e1a30), x);
  // The stand-ins leave the listed set-up alone: none of the page's entries is disabled.
  for (int k = 0; k < rc_insn_count; k++) {
    if (rc_guard[k].adr >= 0x808000 && rc_guard[k].adr < 0x8083d6) {
      EXPECT_FALSE(rc_disabled[k]) << std::hex << rc_guard[k].adr;
    }
  }
}
