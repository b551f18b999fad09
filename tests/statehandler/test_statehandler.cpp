/*
 * Checks the StateHandler byte stream in both directions: a handler opened with true appends
 * values to its own buffer, one opened with false fills variables from a given image. The same
 * sh_handle calls serve both modes, so call order and value widths alone define the layout. The
 * tests pin little-endian packing, zero fill past the end of a short image, and buffer growth with
 * in-place patching.
 */
#include <gtest/gtest.h>

#include <vector>

#include "snes/statehandler.h"

namespace {

struct Fields {
  bool b = true;
  uint8_t u8 = 0xA5;
  int16_t s16 = -2;
  uint32_t u32 = 0x12345678;
  uint64_t u64 = 0x0102030405060708ull;
  double d = 0.5;
  uint16_t words[3] = {0x1122, 0x3344, 0x5566};
};

void handle(StateHandler* sh, Fields& f) {
  sh_handleBools(sh, &f.b, nullptr);
  sh_handleBytes(sh, &f.u8, nullptr);
  sh_handleWordsS(sh, &f.s16, nullptr);
  sh_handleInts(sh, &f.u32, nullptr);
  sh_handleLongLongs(sh, &f.u64, nullptr);
  sh_handleDoubles(sh, &f.d, nullptr);
  sh_handleWordArray(sh, f.words, 3);
}

TEST(StateHandler, WritesLittleEndianWithoutGaps) {
  Fields f;
  StateHandler* sh = sh_init(true, nullptr, 0);
  handle(sh, f);
  // 30 bytes: -2 is stored as FE FF, and 0.5, whose IEEE bits are 0x3FE0000000000000, ends in E0
  // 3F. Reordering the calls in handle() changes this list.
  const std::vector<uint8_t> want = {
      0x01, 0xA5, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
      0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x22, 0x11, 0x44, 0x33,
      0x66, 0x55};
  ASSERT_EQ(sh->offset, static_cast<int>(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(sh->data, sh->data + sh->offset), want);

  StateHandler* in = sh_init(false, sh->data, sh->offset);
  Fields g{false, 0, 0, 0, 0, 0, {0, 0, 0}};
  handle(in, g);
  EXPECT_EQ(g.b, f.b);
  EXPECT_EQ(g.s16, f.s16);
  EXPECT_EQ(g.u64, f.u64);
  EXPECT_EQ(g.d, f.d);
  EXPECT_EQ(g.words[2], f.words[2]);
  sh_free(in);
  sh_free(sh);
}

TEST(StateHandler, TruncatedImageReadsZerosAndStops) {
  const uint8_t bytes[] = {0x34, 0x12, 0x02};
  StateHandler* sh = sh_init(false, bytes, 3);
  uint16_t w = 0;
  // Starts as all ones so that zero fill shows: one byte, 0x02, is left for four, and the upper
  // three must become 0.
  uint32_t i = 0xFFFFFFFF;
  bool b = false;
  sh_handleWords(sh, &w, nullptr);
  sh_handleInts(sh, &i, nullptr);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(i, 0x02u);
  EXPECT_EQ(sh->offset, 3);
  sh_handleBools(sh, &b, nullptr);
  EXPECT_FALSE(b);
  sh_free(sh);
}

// Arrays are copied in bulk; a short image still fills the rest with zeros.
TEST(StateHandler, TruncatedArraysReadZerosPastTheEnd) {
  const uint8_t bytes[] = {1, 2, 3, 0x34, 0x12, 0x56};
  StateHandler* sh = sh_init(false, bytes, 6);
  uint8_t head[3] = {9, 9, 9};
  uint16_t words[3] = {9, 9, 9};
  sh_handleByteArray(sh, head, 3);
  sh_handleWordArray(sh, words, 3);
  EXPECT_EQ(head[2], 3);
  EXPECT_EQ(words[0], 0x1234);
  // Byte 0x56 is the last one and becomes the low half; the missing high half reads as 0.
  EXPECT_EQ(words[1], 0x0056);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(sh->offset, 6);
  uint8_t tail[2] = {9, 9};
  sh_handleByteArray(sh, tail, 2);
  EXPECT_EQ(tail[0] | tail[1], 0);
  sh_free(sh);
}

TEST(StateHandler, GrowsByDoublingAndPlacesInt) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  std::vector<uint8_t> big(3000);
  for (size_t n = 0; n < big.size(); n++) big[n] = static_cast<uint8_t>(n * 7);
  sh_handleByteArray(sh, big.data(), 1000);
  EXPECT_EQ(sh->allocSize, 1024);
  // 3000 bytes exceed 2048, so this single call has to double the size twice, from 1024 to 4096.
  sh_handleByteArray(sh, big.data() + 1000, 2000);
  EXPECT_EQ(sh->allocSize, 4096);
  EXPECT_EQ(std::vector<uint8_t>(sh->data, sh->data + 3000), big);
  sh_placeInt(sh, 8, 0xAABBCCDD);
  EXPECT_EQ(sh->data[8], 0xDD);
  EXPECT_EQ(sh->data[11], 0xAA);
  EXPECT_EQ(sh->offset, 3000);
  // Ends past the written data, so the offset moves to 3002 + 4, whereas the patch at 8 left it
  // alone.
  sh_placeInt(sh, 3002, 1);
  EXPECT_EQ(sh->offset, 3006);
  EXPECT_EQ(sh->data[3002], 1);
  sh_free(sh);
}

}  // namespace
