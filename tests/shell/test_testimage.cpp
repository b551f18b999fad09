#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fixture.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "tools/testimage/testimage.h"

namespace {

// The machine on the test image, as every mode builds it.
Snes* machine() {
  std::vector<uint8_t> img;
  EXPECT_TRUE(testimage_buildDefault(img, romCrc32));
  if (!g_rom) g_rom = (uint8_t*)malloc(romBufferSize);
  memcpy(g_rom, img.data(), romSize);
  testing::internal::CaptureStdout();
  Snes* snes = newSnes();
  testing::internal::GetCapturedStdout();
  return snes;
}

uint16_t ram16(const Snes* s, uint32_t adr) { return s->ram[adr & 0x1ffff] | s->ram[(adr + 1) & 0x1ffff] << 8; }

TEST(TestImage, SizeAndCrc) {
  std::vector<uint8_t> img;
  ASSERT_TRUE(testimage_buildDefault(img, romCrc32));
  EXPECT_EQ(img.size(), (size_t)romSize);
  EXPECT_EQ(crc32(img.data(), img.size()), romCrc32);
  std::vector<uint8_t> other;
  ASSERT_TRUE(testimage_buildDefault(other, 0x12345678));
  EXPECT_EQ(crc32(other.data(), other.size()), 0x12345678u);
  TestImageBase wrong;
  wrong.bytes.resize(100);
  EXPECT_FALSE(testimage_build(img, wrong, 0));
}

TEST(TestImage, DriverRunsMachinePictureSoundAndPads) {
  Snes* snes = machine();
  for (int f = 0; f < 120; f++) runFrame(snes, nullptr);
  // NMI every frame.
  uint16_t counted = ram16(snes, tiFrameCounter);
  EXPECT_GE(counted, 115);
  EXPECT_LE(counted, 120);
  // Auto-joypad: a held button reaches the driver's copy of the port word.
  EXPECT_TRUE(snes->autoJoyRead);
  applyButtons(snes, 1, 1u << 8);  // A
  runFrame(snes, nullptr);
  runFrame(snes, nullptr);
  EXPECT_EQ(ram16(snes, tiPadCopy), 0x0080);
  EXPECT_EQ(snes->portAutoRead[0], 0x0080);
  // The multiplier's product of the frame counter and 3.
  EXPECT_EQ(ram16(snes, 0x7e0016) % 3, 0);
  // Sound: the uploaded program plays.
  const Dsp* dsp = snes->apu->dsp;
  int loud = 0;
  for (int i = 0; i < 2048; i++) loud += dsp->sampleBuffer[i] != 0;
  EXPECT_GT(loud, 500);
  // Picture: the stripes, the checker and the sprites give several colours.
  static uint8_t pixels[512 * 480 * 4];
  snes_setPixels(snes, pixels);
  std::set<uint32_t> colours;
  for (int i = 0; i < 512 * 480; i++) colours.insert(((uint32_t*)pixels)[i]);
  EXPECT_GE(colours.size(), 6u);
  // The unrolled fill and copy sequences of $88:B000 built colour 6.
  uint8_t lo = snes->ram[0x200], hi = snes->ram[0x201];
  for (int i = 2; i <= 0x20; i++) EXPECT_EQ(snes->ram[0x200 + i], i % 2 ? lo : hi) << i;
  EXPECT_EQ(memcmp(&snes->ram[0x240], &snes->ram[0x200], 18), 0);
  EXPECT_EQ(memcmp(&snes->ram[0x260], &snes->ram[0x240], 5), 0);
  for (int i = 0; i <= 0x40; i += 2) EXPECT_EQ(snes->ram[0x280 + i], snes->ram[0x280]) << i;
  uint16_t now = ram16(snes, tiFrameCounter);
  EXPECT_EQ(snes->ram[0x280], (uint8_t)now);
  EXPECT_EQ(ram16(snes, 0x7e0240), (now * 8) & 0x7fff);
  EXPECT_EQ(snes->ppu->cgram[6], ((now - 1) * 8) & 0x7fff);  // sent in the next v-blank
  // Battery RAM counts the start.
  uint8_t battery[tiBatterySize];
  ASSERT_EQ(snes_saveBattery(snes, nullptr), (int)tiBatterySize);
  snes_saveBattery(snes, battery);
  EXPECT_EQ(battery[0], 1);
  snes_free(snes);
}

TEST(Battery, SavedLoadedAndNeverLostSilently) {
  std::string dir = makeTempDir();
  snprintf(g_base, sizeof g_base, "%s", dir.c_str());
  Snes* snes = machine();
  for (int f = 0; f < 5; f++) runFrame(snes, nullptr);
  testing::internal::CaptureStdout();
  saveSram(snes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::vector<uint8_t> saved = readFile(dir + "vxrs.srm");
  ASSERT_EQ(saved.size(), (size_t)tiBatterySize);
  EXPECT_EQ(saved[0], 1);

  // The next start reads it back before its first frame; a soft reset keeps it.
  Snes* again = machine();
  loadSram(again);
  for (int f = 0; f < 5; f++) runFrame(again, nullptr);
  uint8_t battery[tiBatterySize];
  snes_saveBattery(again, battery);
  EXPECT_EQ(battery[0], 2);
  snes_reset(again, false);
  for (int f = 0; f < 5; f++) runFrame(again, nullptr);
  snes_saveBattery(again, battery);
  EXPECT_EQ(battery[0], 3);

  // A file of the wrong size is left to the machine, which ignores it.
  writeFile(dir + "vxrs.srm", std::vector<uint8_t>(100, 9));
  loadSram(again);
  snes_saveBattery(again, battery);
  EXPECT_EQ(battery[0], 3);

  // An unwritable folder: the player hears of it.
  std::string gone = dir + "gone/";
  snprintf(g_base, sizeof g_base, "%s", gone.c_str());
  testing::internal::CaptureStdout();
  saveSram(again);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write " + gone + "vxrs.srm: No such file or directory\n");
  snes_free(snes);
  snes_free(again);
  g_base[0] = 0;
  removeTree(dir);
}

}  // namespace
