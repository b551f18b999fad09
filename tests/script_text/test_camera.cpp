// The camera maths on the whole machine, translated against interpreted: the step tables
// built from their immediates, the signed lookups and the scroll words, and cam_update
// through its mode table with the fighter clamp, the camera movement and the object pass
// into a motion handler through obj_motion_handlers.
#include <gtest/gtest.h>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kLookup = 0x888000, kScroll = 0x88801b, kBuild = 0x88804f, kUpdate = 0x888138;
constexpr uint8_t STP = 0xdb;
constexpr uint16_t kObjX = 0x3da8, kObjY = 0x3f18, kSpeedX = 0x3c38, kSpeedY = 0x3cf0, kAccel = 0x4088,
                   kFlags = 0x5538, kDraw = 0x2ba4, kLink = 0x2b72;

}  // namespace

TEST(Camera, TablesLookupsAndTheUpdatePass) {
  PageRun r;
  imms(r.image, {
                  // The ramps: identity, halves, doubles, and a fourth whose start is its end.
                  {0x888053, 0x0000}, {0x88805f, 0x0000}, {0x888066, 0x0001}, {0x88806d, 0x0080},
                  {0x888076, 0x0000}, {0x888082, 0x8000}, {0x888089, 0x0000}, {0x888090, 0x0040},
                  {0x888099, 0x0000}, {0x8880a5, 0x0000}, {0x8880ac, 0x0002}, {0x8880b3, 0x0040},
                  {0x8880bc, 0x0004}, {0x8880c8, 0x0000}, {0x8880cf, 0x0001}, {0x8880d6, 0x0004},
                  {0x888005, 0xffff}, {0x88800f, 0xffff}, {0x888033, 0xffff}, {0x88803d, 0xffff},
                  {0x88815a, 0x0008},                      // the right-hand extent
                  {0x888176, 0xabcd},                      // the trap value: not met
                  {0x8881cb, 0x0018}, {0x8881d7, 0x2000},  // the list head, the skip mask
                  {0x8883f6, 0x0004}, {0x888422, 0x0004},  // the doubling bound
                  {0x88844c, 0xffff}, {0x888456, 0xffff}, {0x88846e, 0xffff}, {0x888478, 0xffff},
              });
  pokeWords(r.image, 0x88813e, {0x8148});          // mode 0: the full update
  pokeWords(r.image, 0x888223, {0x82fd, 0x8294});  // handler 1: obj_motion_plain
  Asm& a = r.a;
  prologue(a);
  a.lda(0x1700).op(0x5b);
  a.lda(0x1111).staDp(0x0a).jsl(kBuild).record(0x3400);
  a.lda(0x7f7f).staLong(0x7f2b06);  // past the fourth table's one entry
  a.lda(3).staAbs(0xec2e).jsl(kLookup).record(0x3420);
  a.lda(0xfffd).staAbs(0xec2e).jsl(kLookup).record(0x3440);
  a.lda(5).staAbs(0x36aa).lda(0xfffc).staAbs(0x36a1).stzAbs(0xead8).jsl(kScroll).record(0x3460);
  a.ldaAbs(0xec2a).staLong(0x7e34a0).ldaAbs(0xec2c).staLong(0x7e34a2);
  // cam_update: limits 12 and 106; fighter 1 on the left limit moving left, fighter 2 beyond
  // the right one moving right; the camera at 50.5 moving by 1.5; one listed object moving.
  a.stzAbs(0x36c2).stzAbs(0x3a68).lda(10).staAbs(0x36ba).lda(100).staAbs(0x36bc).lda(2).staAbs(0x36be);
  a.stzAbs(0x36ca).lda(2).staAbs(0x388e);
  a.lda(12).staAbs(kObjX + 0).lda(0xffff).staAbs(kSpeedX + 0).lda(3).staAbs(kAccel + 0);
  a.lda(200).staAbs(kObjX + 2).lda(3).staAbs(kSpeedX + 2).lda(0xfff0).staAbs(kSpeedY + 2);
  a.lda(0x8000).staAbs(0x36a8).lda(50).staAbs(0x36aa).lda(0x8000).staAbs(0x36a3).lda(1).staAbs(0x36a5);
  a.lda(0x0004).staAbs(kLink + 0x18).lda(0x0006).staAbs(kLink + 4).lda(0xffff).staAbs(kLink + 6);
  a.lda(0x2000).staAbs(kFlags + 6);  // object 6 is skipped
  a.lda(2).staAbs(kDraw + 4).staAbs(kDraw + 6);
  a.lda(10).staAbs(kObjX + 4).lda(0x0180).staAbs(kSpeedX + 4).lda(8).staAbs(kObjY + 4);
  a.lda(0xff00).staAbs(kSpeedY + 4).lda(0x0100).staAbs(0x2de4 + 4);
  a.jsl(kUpdate).record(0x3480);
  a.op(STP);
  KernelPair& m = r.go();

  for (int n = 0; n < 0x40; n++) EXPECT_EQ(m.word(0x7f0100 + 2 * n), n) << n;
  for (int n = 0; n < 0x20; n++) {
    EXPECT_EQ(m.word(0x7f0d00 + 2 * n), n / 2) << n;
    EXPECT_EQ(m.word(0x7f2100 + 2 * n), 2 * n) << n;
  }
  EXPECT_EQ(m.word(0x7f2b04), 0);  // one entry at the start index, however the bounds lie
  EXPECT_EQ(m.word(0x7f2b06), 0x7f7f);
  EXPECT_EQ(m.record(0x3400).x, 0x0006);   // the last index plus 2
  EXPECT_EQ(m.record(0x3420).a, 6);
  EXPECT_EQ(m.record(0x3440).a, 0xfffa);   // the sign put back
  EXPECT_EQ(m.word(0x7e34a0), 5);
  EXPECT_EQ(m.word(0x7e34a2), 0xfffe);     // -(table at 4)
  // The fighters: held at the limits with the speed toward the wall cleared, the vertical
  // acceleration added.
  EXPECT_EQ(m.word(0x7e0000 | kObjX), 12);
  EXPECT_EQ(m.word(0x7e0000 | kSpeedX), 0);
  EXPECT_EQ(m.word(0x7e0000 | kSpeedY), 3);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 2)), 106);
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedX + 2)), 0);
  EXPECT_EQ(m.word(0x7e0000 | (kSpeedY + 2)), 0xfff0);
  // The camera: 50.5 + 1.5 = 52.0; the scroll words follow it.
  EXPECT_EQ(m.word(0x7e36a8), 0);
  EXPECT_EQ(m.word(0x7e36aa), 52);
  EXPECT_EQ(m.word(0x7eec2a), 52);
  EXPECT_EQ(m.word(0x7eec2c), 0xfffe);
  // Object 4 moved by 1.5 and -1 (1/256 units), and projected through the tables.
  EXPECT_EQ(m.word(0x7e3e60 + 4), 0x8000);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 4)), 11);
  EXPECT_EQ(m.word(0x7e0000 | (kObjY + 4)), 7);
  EXPECT_EQ(m.word(0x7e3fd0 + 4), 0);
  EXPECT_EQ(m.word(0x7e2bbc + 4), 11 + 0x0100);
  EXPECT_EQ(m.word(0x7e2c74 + 4), 3);
  EXPECT_EQ(m.word(0x7e0000 | (kObjX + 6)), 0);  // skipped
}
