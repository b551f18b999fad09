#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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

// vxtestimage run on a folder: what it printed on both streams, and its exit code.
ChildResult testimageTool(const std::vector<std::string>& args) {
  return runInChild([&](int fd) {
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv{const_cast<char*>(VX_TESTIMAGE_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  });
}

// The tool replaces a test image of any build, never another file unless told to: the user's
// image imported into the folder must never become the test image.
TEST(TestImageTool, ReplacesOnlyATestImageUnlessTold) {
  const std::vector<uint8_t>& image = testImage();
  std::vector<uint8_t> older;
  ASSERT_TRUE(testimage_buildDefault(older, romCrc32 ^ 0x5a5a5a5a));  // another build's
  std::vector<uint8_t> game = forgedImage(7), header = withHeader(image);
  struct Row {
    const char* what;
    std::vector<uint8_t> there;  // empty: no file
    bool replace;
    bool replaced;
  } rows[] = {
      {"no file yet", {}, false, true},
      {"a test image of another build", older, false, true},
      {"this build's test image", image, false, true},
      {"the user's image", game, false, false},
      {"a test image behind a copier header", header, false, false},
      {"a few bytes", {'h', 'i', '\n'}, false, false},
      {"the user's image with --replace", game, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string dir = makeTempDir(), path = dir + "Vexaris (USA).sfc";
    if (!r.there.empty()) {
      ASSERT_TRUE(writeFile(path, r.there));
    }
    std::vector<std::string> args;
    if (r.replace) args.push_back("--replace");
    args.push_back(dir);
    ChildResult c = testimageTool(args);
    ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
    if (r.replaced) {
      EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.out;
      EXPECT_TRUE(has(c.out, "wrote " + path)) << c.out;
      EXPECT_TRUE(readFile(path) == image);
    } else {
      EXPECT_EQ(WEXITSTATUS(c.status), 1) << c.out;
      EXPECT_EQ(c.out, "vxtestimage: " + path + " is kept (not a test image; --replace writes over it)\n");
      EXPECT_TRUE(readFile(path) == r.there);
    }
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"Vexaris (USA).sfc"});  // no file of its own left
    removeTree(dir);
  }
}

// What is not a regular file is never opened, nor written through: a FIFO is kept without a
// wait, and --replace puts the image in place of a link, not into the file it leads to.
TEST(TestImageTool, NeitherOpensAFifoNorWritesThroughALink) {
  std::string dir = makeTempDir(), path = dir + "Vexaris (USA).sfc", mine = dir + "mine.sfc";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  ChildResult c = testimageTool({dir});
  EXPECT_EQ(c.out, "vxtestimage: " + path + " is kept (not a regular file; --replace writes over it)\n");
  EXPECT_EQ(WEXITSTATUS(c.status), 1);
  unlink(path.c_str());
  std::vector<uint8_t> game = forgedImage(3);
  ASSERT_TRUE(writeFile(mine, game));
  ASSERT_EQ(symlink("mine.sfc", path.c_str()), 0);
  EXPECT_EQ(WEXITSTATUS(testimageTool({dir}).status), 1);
  c = testimageTool({"--replace", dir});
  EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.out;
  struct stat st;
  EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  EXPECT_TRUE(readFile(path) == testImage());
  EXPECT_TRUE(readFile(mine) == game);
  removeTree(dir);
}

}  // namespace
