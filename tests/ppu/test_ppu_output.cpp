#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu_fixture.h"

namespace {

constexpr int kRowBytes = 2048;

// Renders one frame the way the machine drives the unit; line L shows backdrop colour
// (L AND 31, L >> 5, field) so every host row names its source line and field.
void renderFrame(PpuBench& t, bool overscan, bool interlace) {
  t.w(0x33, static_cast<uint8_t>((overscan ? 4 : 0) | (interlace ? 1 : 0)));
  ppu_handleFrameStart(t.ppu);
  int lines = overscan ? 239 : 224;
  for (int line = 1; line <= lines; line++) {
    t.color(0, bgr15(line & 31, line >> 5, t.ppu->evenFrame ? 1 : 2));
    t.run(line);
  }
  ppu_checkOverscan(t.ppu);
  ppu_handleVblank(t.ppu);
}

struct Host {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(480 * kRowBytes, 0xAA);
  // Line and field (1 even, 2 odd) shown in host row `row`, from its pixel at `x`.
  std::pair<int, int> source(int row, int x = 0) const {
    const uint8_t* p = &pixels[row * kRowBytes + x * 4 + 1];  // BGRX
    return {(p[2] >> 3) | ((p[1] >> 3) << 5), p[0] >> 3};
  }
  bool rowZero(int row) const {
    for (int i = 0; i < kRowBytes; i++)
      if (pixels[row * kRowBytes + i]) return false;
    return true;
  }
};

TEST(PpuOutput, Frame224LinesDoubledAndBordersCleared) {
  PpuBench t;
  t.hideSprites();
  t.displayOn();
  renderFrame(t, false, false);
  Host h;
  snes_setPixels(t.snes, h.pixels.data());
  for (int row = 0; row < 16; row++) EXPECT_TRUE(h.rowZero(row)) << row;
  for (int row = 464; row < 480; row++) EXPECT_TRUE(h.rowZero(row)) << row;
  for (int line = 1; line <= 224; line++) {
    ASSERT_EQ(h.source(16 + 2 * (line - 1)), std::make_pair(line, 1));
    ASSERT_EQ(h.source(17 + 2 * (line - 1), 511 / 2), std::make_pair(line, 1));
  }
  // The next frame renders the other field into the other half, and is the one copied.
  renderFrame(t, false, false);
  snes_setPixels(t.snes, h.pixels.data());
  EXPECT_EQ(h.source(16), std::make_pair(1, 2));
  EXPECT_EQ(h.source(463), std::make_pair(224, 2));
}

TEST(PpuOutput, Frame239Lines) {
  PpuBench t;
  t.hideSprites();
  t.displayOn();
  renderFrame(t, true, false);
  Host h;
  snes_setPixels(t.snes, h.pixels.data());
  EXPECT_TRUE(h.rowZero(0));
  EXPECT_TRUE(h.rowZero(1));
  for (int line = 1; line <= 239; line++) {
    ASSERT_EQ(h.source(2 * line), std::make_pair(line, 1));
    ASSERT_EQ(h.source(2 * line + 1), std::make_pair(line, 1));
  }
}

// Interlaced frames weave: row 16 from the even field's buffer half, row 17 from the odd one,
// whichever field the frame rendered.
TEST(PpuOutput, InterlaceWeavesBothFields) {
  PpuBench t;
  t.hideSprites();
  t.displayOn();
  renderFrame(t, false, true);  // even field
  renderFrame(t, false, true);  // odd field
  Host h;
  snes_setPixels(t.snes, h.pixels.data());
  EXPECT_EQ(h.source(16), std::make_pair(1, 1));
  EXPECT_EQ(h.source(17), std::make_pair(1, 2));
  EXPECT_EQ(h.source(462), std::make_pair(224, 1));
  EXPECT_EQ(h.source(463), std::make_pair(224, 2));
  renderFrame(t, false, true);
  std::vector<uint8_t> before = h.pixels;
  snes_setPixels(t.snes, h.pixels.data());
  EXPECT_EQ(h.pixels, before);
  // Interlace is taken as latched at v-blank start, not as the register stands now.
  t.w(0x33, 0x00);
  snes_setPixels(t.snes, h.pixels.data());
  EXPECT_EQ(h.pixels, before);
}

TEST(PpuOutput, PixelFormats) {
  PpuBench t;
  t.hideSprites();
  t.color(0, 0x7FFF);
  t.displayOn();
  auto word = [&](int line) {
    uint32_t w;
    std::memcpy(&w, t.ppu->pixelBuffer + (line + 238) * kRowBytes, 4);
    return w;
  };
  EXPECT_EQ(t.ppu->pixelOutputFormat, ppu_pixelOutputFormatBGRX);  // the default
  snes_setPixelFormat(t.snes, pixelFormatRGBX);
  t.run(1);
  EXPECT_EQ(word(1), 0xFFFFFF00u);
  snes_setPixelFormat(t.snes, pixelFormatXRGB);
  EXPECT_EQ(t.ppu->pixelOutputFormat, ppu_pixelOutputFormatXBGR);
  EXPECT_EQ(word(1), 0xFFFFFF00u);  // rows already rendered keep their byte positions
  t.run(2);
  EXPECT_EQ(word(2), 0x00FFFFFFu);
  // The byte a format does not write keeps what the row held.
  t.color(0, 0);
  t.run(1);
  EXPECT_EQ(word(1), 0xFF000000u);
  snes_setPixelFormat(t.snes, 2);
  EXPECT_EQ(t.ppu->pixelOutputFormat, ppu_pixelOutputFormatBGRX);
}

}  // namespace
