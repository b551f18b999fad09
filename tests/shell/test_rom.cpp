#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fixture.h"

namespace {

TEST(Crc32, StandardVectors) {
  const uint8_t digits[] = "123456789";
  EXPECT_EQ(crc32(digits, 9), 0xcbf43926u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  const uint8_t zero[4] = {};
  EXPECT_EQ(crc32(zero, 4), 0x2144df1cu);
  std::vector<uint8_t> some = forgedImage(9);
  some.resize(100003);
  EXPECT_EQ(crc32(some.data(), some.size()), romkit_crc32(some));
}

class Rom : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    snprintf(g_base, sizeof g_base, "%s", dir.c_str());
  }
  void TearDown() override {
    removeTree(dir);
    g_base[0] = 0;
  }
  // Runs f with standard output captured.
  template <class F>
  std::string output(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Rom, SizesHeadersAndCrc) {
  std::vector<uint8_t> img = forgedImage();
  std::vector<uint8_t> headered = withHeader(img, 0xa5);
  std::vector<uint8_t> plusOne = img;
  plusOne.push_back(0);
  std::vector<uint8_t> longer = headered;
  longer.resize(romSize + 4096, 0);
  std::vector<uint8_t> modified = img;
  modified[0x1234] ^= 1;
  std::vector<uint8_t> headerOnlyShort(headered.begin(), headered.end() - 1);

  struct Row {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool ok;
  } rows[] = {
      {"exact.sfc", &img, true},
      {"headered.smc", &headered, true},
      {"plus-one.sfc", &plusOne, false},
      {"longer.sfc", &longer, false},
      {"empty.sfc", nullptr, false},
      {"modified.sfc", &modified, false},
      {"short.smc", &headerOnlyShort, false},
  };
  static const std::vector<uint8_t> none;
  for (const Row& r : rows) {
    std::string path = dir + r.name;
    ASSERT_TRUE(writeFile(path, r.bytes ? *r.bytes : none));
    bool ok = false;
    std::string out = output([&] { ok = loadRom(path.c_str()); });
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ok, r.ok);
    if (r.ok) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(memcmp(g_rom, img.data(), romSize), 0);
    } else {
      EXPECT_EQ(out, path + " is not the Vexaris (USA) ROM\n");
    }
  }
}

// A path that gives no file, or a file that cannot be read, says why, as the other lines that
// cannot read a file do; an empty one says that it is empty. A FIFO or a device is never
// opened, so neither holds the start.
TEST_F(Rom, PathsWithoutAFileSayWhy) {
  ASSERT_EQ(mkfifo((dir + "pipe.sfc").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "folder.sfc").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop.sfc", (dir + "loop.sfc").c_str()), 0);
  struct Row {
    std::string path, line;
  } rows[] = {
      {dir + "nothing.sfc", "can't open ROM: " + dir + "nothing.sfc: No such file or directory\n"},
      {dir + "folder.sfc", "can't open ROM: " + dir + "folder.sfc: Is a directory\n"},
      {dir + "pipe.sfc", "can't open ROM: " + dir + "pipe.sfc: not a regular file\n"},
      {"/dev/zero", "can't open ROM: /dev/zero: not a regular file\n"},
      // Control characters neither split the line nor reach the terminal.
      {dir + "new\nline\x1b[2J.sfc",
       "can't open ROM: " + dir + "new\\x0aline\\x1b[2J.sfc: No such file or directory\n"},
      // Nor does a line separator, nor a right-to-left override turn what follows; letters stay.
      {dir + "caf\xc3\xa9\xe2\x80\xa8\xe6\x97\xa5\xf0\x9f\x98\x80\xe2\x80\xae" "cfs.exe",
       "can't open ROM: " + dir + "caf\xc3\xa9\\xe2\\x80\\xa8\xe6\x97\xa5\xf0\x9f\x98\x80\\xe2\\x80\\xae"
           "cfs.exe: No such file or directory\n"},
      {dir + "loop.sfc", "can't open ROM: " + dir + "loop.sfc: Too many levels of symbolic links\n"},
      {"", "can't open ROM: the path is empty\n"},
      // A regular file whose reading fails (as a failing disk's does).
      {"/proc/self/mem", "can't read ROM: /proc/self/mem: Input/output error\n"},
  };
  for (const Row& r : rows) {
    bool ok = true;
    std::string out = output([&] { ok = loadRom(r.path.c_str()); });
    EXPECT_FALSE(ok) << r.path;
    EXPECT_EQ(out, r.line);
  }
}

TEST_F(Rom, ImportWritesTheHeaderlessImage) {
  std::vector<uint8_t> img = forgedImage(2);
  std::vector<uint8_t> headered = withHeader(img);
  std::string src = dir + "pick.smc";
  ASSERT_TRUE(writeFile(src, headered));
  std::string dest = dir + "Vexaris (USA).sfc";
  bool ok = false;
  std::string out = output([&] { ok = importRom(src.c_str()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "ROM copied to " + dest + "\n");
  EXPECT_EQ(readFile(dest), img);

  // The program folder's own copy: read whole before it is rewritten.
  out = output([&] { ok = importRom(dest.c_str()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(readFile(dest), img);
}

TEST_F(Rom, ImportFailuresSayWhy) {
  std::vector<uint8_t> img = forgedImage(3);
  std::string src = dir + "good.sfc";
  ASSERT_TRUE(writeFile(src, img));
  std::string wrong = dir + "wrong.sfc";
  ASSERT_TRUE(writeFile(wrong, std::vector<uint8_t>(100, 1)));

  std::string why = "x";
  bool ok = true;
  std::string out = output([&] { ok = importRom(wrong.c_str(), &why); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "");  // the caller tells the user it is the wrong game
  EXPECT_FALSE(exists(dir + "Vexaris (USA).sfc"));

  // A program folder that cannot be written: the line names the destination.
  std::string missing = dir + "no-such-folder/";
  snprintf(g_base, sizeof g_base, "%s", missing.c_str());
  out = output([&] { ok = importRom(src.c_str(), &why); });
  EXPECT_FALSE(ok);
  std::string dest = missing + "Vexaris (USA).sfc";
  EXPECT_EQ(out, "can't write " + dest + ": No such file or directory\n");
  EXPECT_EQ(why, "can't write " + dest + ": No such file or directory");
  EXPECT_EQ(memcmp(g_rom, img.data(), romSize), 0);  // the accepted image stays loaded
}

}  // namespace
