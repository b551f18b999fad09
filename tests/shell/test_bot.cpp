#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "src/devmodes/output.h"
#include "snes/snes.h"

namespace {

TEST(Bot, ScriptedStartThenRandomPlay) {
  botReset(12345);
  std::vector<uint16_t> seq;
  for (uint32_t f = 0; f < 3700; f++) seq.push_back(botButtons(f));
  for (uint32_t f = 0; f < 300; f++) ASSERT_EQ(seq[f], 0) << f;
  // The menus: B on 300, 301, Start on 320, 321, B on 340, 341, ... up to 2399.
  for (uint32_t f = 300; f < 2400; f++) {
    uint32_t r = f % 40;
    uint16_t want = r <= 1 ? 0x008 : (r == 20 || r == 21) ? 0x001 : 0;
    ASSERT_EQ(seq[f], want) << f;
  }
  EXPECT_EQ(seq[300], 0x001);
  EXPECT_EQ(seq[320], 0x008);
  // From 2400, Start twice every 1200 frames at 0 and 30; the first random decision is
  // at 2402. Each row is a frame where the mask changes, with the new mask.
  const std::pair<uint32_t, uint16_t> golden[] = {
      {2400, 8},    {2402, 64},   {2421, 512},  {2430, 8},    {2432, 512},  {2441, 544},
      {2456, 0},    {2506, 256},  {2535, 2048}, {2540, 0},    {2549, 512},  {2578, 2048},
      {2593, 512},  {2607, 576},  {2626, 1024}, {2655, 512},  {2674, 0},    {2695, 1024},
  };
  size_t g = 0;
  uint16_t cur = 0xffff;
  for (uint32_t f = 2400; f < 2700; f++) {
    if (seq[f] != cur) {
      ASSERT_LT(g, std::size(golden)) << f;
      EXPECT_EQ(f, golden[g].first);
      EXPECT_EQ(seq[f], golden[g].second) << f;
      cur = seq[f];
      g++;
    }
  }
  EXPECT_EQ(g, std::size(golden));
  for (uint32_t f : {3600u, 3601u, 3630u, 3631u}) EXPECT_EQ(seq[f], 0x008) << f;
  EXPECT_EQ(seq[3602], 64);
  EXPECT_EQ(seq[3629], 17);
  EXPECT_EQ(seq[3632], 17);  // a held mask outlasts the Start frames
}

TEST(Bot, SameFrameTwiceGivesTheSameMask) {
  botReset(12345);
  for (uint32_t f = 0; f < 2402; f++) botButtons(f);
  uint16_t a = botButtons(2402);
  uint32_t rng = g_rng;
  EXPECT_EQ(botButtons(2402), a);
  EXPECT_EQ(g_rng, rng);  // no second decision

  // Another seed (the joining side of the network test) plays differently.
  std::vector<uint16_t> first, second;
  botReset(12345);
  for (uint32_t f = 0; f < 3000; f++) first.push_back(botButtons(f));
  botReset(777);
  for (uint32_t f = 0; f < 3000; f++) second.push_back(botButtons(f));
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 2402, second.begin()));
}

TEST(Wav, HeaderBytes) {
  std::string dir = makeTempDir();
  std::string path = dir + "h.wav";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  wavHeaderRate(f, 1000, 32040);
  wavHeader(f, 0);
  fclose(f);
  std::vector<uint8_t> b = readFile(path);
  ASSERT_EQ(b.size(), 88u);
  const uint8_t want[44] = {'R', 'I', 'F', 'F', 0xc4, 0x0f, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16,  0,   0,   0,   1,    0,    2, 0, 0x28, 0x7d, 0, 0, 0xa0, 0xf4, 1, 0,
                            4,   0,   16,  0,   'd',  'a',  't', 'a', 0xa0, 0x0f, 0, 0};
  EXPECT_EQ(memcmp(b.data(), want, 44), 0);
  const uint8_t rate48[8] = {0x80, 0xbb, 0, 0, 0x00, 0xee, 2, 0};
  EXPECT_EQ(memcmp(b.data() + 44 + 24, rate48, 8), 0);
  EXPECT_EQ(b[44 + 4], 36);
  EXPECT_EQ(b[44 + 40], 0);
  removeTree(dir);
}

TEST(RamHash, Fnv1aOverWorkRam) {
  static Snes snes;
  memset(snes.ram, 0, sizeof snes.ram);
  // FNV-1a of 131072 zero bytes, worked out independently.
  uint32_t h = 2166136261u;
  for (int i = 0; i < 131072; i++) h *= 16777619u;
  EXPECT_EQ(ramHash(&snes), h);
  snes.ram[0] = 0x61;
  uint32_t one = (2166136261u ^ 0x61) * 16777619u;
  for (int i = 1; i < 131072; i++) one *= 16777619u;
  EXPECT_EQ(ramHash(&snes), one);
}

}  // namespace
