// A picture under load: sprites of size pair 6 (16x32 and 32x64) over a 4-bit background
// (mode 3), the object size and base switched by HDMA at line 128, and 16 colours rewritten by
// DMA from an H-IRQ at h = 170 on every line. Every line shows the picture. And the
// rectangular size pairs through the whole machine.
#include <cstring>
#include <string>

#include "machine_test.h"

namespace {

void vram(Snes* snes, uint16_t adr, uint16_t value) {
  snes_write(snes, 0x002116, adr & 0xFF);
  snes_write(snes, 0x002117, adr >> 8);
  snes_write(snes, 0x002118, value & 0xFF);
  snes_write(snes, 0x002119, value >> 8);
}

void colour(Snes* snes, uint8_t index, uint16_t bgr) {
  snes_write(snes, 0x002121, index);
  snes_write(snes, 0x002122, bgr & 0xFF);
  snes_write(snes, 0x002122, bgr >> 8);
}

const uint16_t palette[16] = {0x0000, 0x0010, 0x7C00, 0x03E0, 0x7FFF, 0x0010, 0x4000, 0x0200,
                              0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x0ABC};

// The program: reset enables interrupts and waits; the IRQ handler sends the 32 bytes at
// $00:A000 to CGRAM from colour 0 by DMA channel 0.
RomImage program() {
  RomImage rom = codeImage({0x78, 0x18, 0xFB, 0xE2, 0x30, 0x58, 0x80, 0xFE});
  romkit_setVector(rom, romVectorIrq, 0x8100);
  romkit_put(rom, 0x008100,
             {0x48,                    // pha
              0xAD, 0x11, 0x42,        // lda $4211
              0x9C, 0x21, 0x21,        // stz $2121
              0xA9, 0x00, 0x8D, 0x02, 0x43,  // source $A000
              0xA9, 0xA0, 0x8D, 0x03, 0x43,
              0xA9, 0x20, 0x8D, 0x05, 0x43,  // 32 bytes
              0x9C, 0x06, 0x43,
              0xA9, 0x01, 0x8D, 0x0B, 0x42,  // start
              0x68, 0x40});                  // pla rti
  std::vector<uint8_t> colours;
  for (uint16_t c : palette) colours.push_back(c & 0xFF), colours.push_back(c >> 8);
  romkit_put(rom, 0x00A000, colours);
  // OBSEL: 16x32 and 32x64 from $4000 down to line 128, then 32x32 and 64x64 from $6000.
  romkit_put(rom, 0x00B000, {100, 0xC2, 27, 0xC2, 1, 0xA3, 0});
  romkit_finish(rom);
  return rom;
}

void setUp(Snes* snes) {
  snes->apuCatchupCycles = -1e9;
  snes_write(snes, 0x002100, 0x80);
  snes_write(snes, 0x002105, 0x03);  // mode 3
  snes_write(snes, 0x002108, 0x04);  // BG2 map at $0400
  snes_write(snes, 0x00210B, 0x10);  // BG2 characters at $1000
  snes_write(snes, 0x002101, 0xC2);
  snes_write(snes, 0x002115, 0x80);
  for (int i = 0; i < 1024; i++) vram(snes, 0x0400 + i, 0x0001);         // tile 1, palette 0
  for (int i = 0; i < 8; i++) vram(snes, 0x1010 + i, 0x00FF);             // colour 1
  for (int i = 0; i < 0x4000; i++) vram(snes, 0x4000 + i, i % 16 < 8 ? 0xFF00 : 0);  // colour 2
  for (int i = 0; i < 16; i++) colour(snes, i, palette[i]);
  colour(snes, 128 + 2, 0x03E0);
  // OAM: 32 large sprites in an 8x4 grid, then 96 small ones in a 16x6 grid over them.
  snes_write(snes, 0x002102, 0);
  snes_write(snes, 0x002103, 0);
  for (int i = 0; i < 128; i++) {
    int x = i < 32 ? 32 * (i % 8) : 16 * ((i - 32) % 16);
    int y = i < 32 ? 64 * (i / 8) : 32 * ((i - 32) / 16);
    uint8_t bytes[4] = {(uint8_t)x, (uint8_t)(y - 1), (uint8_t)(i * 4), 0x30};
    for (uint8_t b : bytes) snes_write(snes, 0x002104, b);
  }
  for (int i = 0; i < 32; i++) snes_write(snes, 0x002104, i < 8 ? 0xAA : 0x00);  // large: the first 32
  snes_write(snes, 0x00212C, 0x12);  // BG2 and objects
  snes_write(snes, 0x002100, 0x0F);
  // HDMA channel 1 to OBSEL; DMA channel 0 to CGRAM; the H-IRQ at h = 170.
  const uint8_t hdma[] = {0x00, 0x01, 0x00, 0xB0, 0x00};
  for (int i = 0; i < 5; i++) snes_write(snes, 0x004310 + i, hdma[i]);
  snes_write(snes, 0x004300, 0x00);
  snes_write(snes, 0x004301, 0x22);
  snes_write(snes, 0x004304, 0x00);
  snes_write(snes, 0x00420C, 0x02);
  snes_write(snes, 0x004207, 170);
  snes_write(snes, 0x004208, 0);
  snes_write(snes, 0x004200, 0x10);
}

// The picture's 224 lines of pixels (every other row of the host picture, in RGBX).
std::vector<std::vector<uint32_t>> lines(Snes* snes) {
  static uint8_t pixels[512 * 480 * 4];
  snes_setPixelFormat(snes, pixelFormatRGBX);
  snes_setPixels(snes, pixels);
  std::vector<std::vector<uint32_t>> out(224, std::vector<uint32_t>(256));
  for (int line = 0; line < 224; line++) {
    for (int x = 0; x < 256; x++) memcpy(&out[line][x], pixels + (size_t)(16 + 2 * line) * 2048 + 8 * x, 4);
  }
  return out;
}

TEST(LinePicture, EveryLineShowsThePictureUnderSpritesHdmaAndCgramDma) {
  Machine snes = loadMachine(program());
  setUp(snes.get());
  for (int f = 0; f < 3; f++) snes_runFrame(snes.get());
  std::vector<std::vector<uint32_t>> picture = lines(snes.get());
  // Only the sprites' colour and the background's colour as the DMA rewrote it.
  const uint32_t sprite = picture[0][0];
  uint32_t background = 0;
  for (const auto& row : picture) {
    for (uint32_t p : row) {
      if (p != sprite) background = p;
    }
  }
  ASSERT_NE(background, 0u);
  std::vector<int> black, other;
  for (int line = 0; line < 224; line++) {
    bool dark = true, odd = false;
    for (uint32_t p : picture[line]) {
      dark = dark && p == 0;
      odd = odd || (p != sprite && p != background);
    }
    if (dark) black.push_back(line);
    if (odd) other.push_back(line);
  }
  EXPECT_TRUE(black.empty()) << black.size() << " black lines, the first " << black[0];
  EXPECT_TRUE(other.empty()) << other.size() << " lines with other colours, the first " << other[0];
  // The IRQ's colours: colour 1 as the DMA sent it, not as it was before.
  EXPECT_EQ(snes->ppu->cgram[1], palette[1]);
  EXPECT_EQ(snes->ppu->objSize, 5);  // HDMA's second OBSEL value
  EXPECT_EQ(snes->ppu->objTileAdr1, 0x6000);
}

// Size pairs 6 and 7 are rectangular: pair 6 draws small sprites 16x32 and large ones 32x64,
// pair 7 16x32 and 32x32. Sprite 0 is large at (0, 0), sprite 1 small at (64, 0); the others
// are small at Y = 224, where no line reaches them; every character is one solid colour and
// only the objects are on the main screen.
TEST(LinePicture, SizePairsSixAndSevenAreRectangular) {
  const struct {
    uint8_t obsel;
    int largeWidth, largeHeight, smallWidth, smallHeight;
  } cases[] = {{0xC0, 32, 64, 16, 32}, {0xE0, 32, 32, 16, 32}};
  for (const auto& c : cases) {
    Machine snes = loadMachine(codeImage());
    Snes* s = snes.get();
    snes_setApuDebt(s, -1e9);
    snes_write(s, 0x002100, 0x80);
    snes_write(s, 0x002101, c.obsel);  // both name tables in words $0000-$1FFF
    snes_write(s, 0x002115, 0x80);
    for (int i = 0; i < 0x2000; i++) vram(s, static_cast<uint16_t>(i), i % 16 < 8 ? 0xFF00 : 0);  // colour 2
    colour(s, 128 + 2, 0x03E0);
    snes_write(s, 0x002102, 0);
    snes_write(s, 0x002103, 0);
    for (int i = 0; i < 128; i++) {
      uint8_t bytes[4] = {(uint8_t)(i == 0 ? 0 : i == 1 ? 64 : 128), (uint8_t)(i < 2 ? 0 : 224), 0, 0x30};
      for (uint8_t b : bytes) snes_write(s, 0x002104, b);
    }
    snes_write(s, 0x002104, 0x02);  // sprite 0 large, the others small
    for (int i = 1; i < 32; i++) snes_write(s, 0x002104, 0x00);
    snes_write(s, 0x00212C, 0x10);
    snes_write(s, 0x002100, 0x0F);
    snes_runFrame(s);
    snes_runFrame(s);
    std::vector<std::vector<uint32_t>> picture = lines(s);
    // Lit columns of a picture row within [from, from + 64), and lit rows of a column.
    auto width = [&](int row, int from) {
      int n = 0;
      for (int x = from; x < from + 64; x++) n += picture[row][x] != 0;
      return n;
    };
    auto height = [&](int x) {
      int n = 0;
      for (int row = 0; row < 224; row++) n += picture[row][x] != 0;
      return n;
    };
    const std::string what = "OBSEL " + std::to_string(c.obsel);
    EXPECT_EQ(height(0), c.largeHeight) << what;
    EXPECT_EQ(height(c.largeWidth - 1), c.largeHeight) << what;
    EXPECT_NE(picture[c.largeHeight - 1][0], 0u) << what;  // from the first line down
    EXPECT_EQ(height(64), c.smallHeight) << what;
    EXPECT_EQ(height(64 + c.smallWidth - 1), c.smallHeight) << what;
    EXPECT_NE(picture[c.smallHeight - 1][64], 0u) << what;
    for (int row : {0, c.smallHeight - 1}) {
      EXPECT_EQ(width(row, 0), c.largeWidth) << what << " row " << row;
      EXPECT_EQ(width(row, 64), c.smallWidth) << what << " row " << row;
    }
    EXPECT_EQ(height(128), 0) << what;  // the parked sprites
  }
}

}  // namespace
