#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "fixture.h"
#include "src/platform/mpwin.h"

namespace {

std::vector<std::string> picks;  // files the fake dialog returns in turn; then cancel
std::vector<std::string> messages, captions;
int asked;

int box(SDL_Window*, int icon, const char* caption, const char* text, bool okCancel) {
  if (okCancel) {
    asked++;
    return picks.empty() ? 0 : 1;
  }
  if (icon == MP_ICON_WARNING) {
    messages.push_back(text);
    captions.push_back(caption);
  }
  return 1;
}

int openFile(const char*, std::string* out) {
  if (picks.empty()) return 0;
  *out = picks.front();
  picks.erase(picks.begin());
  return 1;
}

class FindImage : public testing::Test {
 protected:
  std::string dir, prog;
  MpDialogs saved;
  std::vector<uint8_t> img = forgedImage(5);
  void SetUp() override {
    dir = makeTempDir();
    prog = dir + "game/";
    mkdir(prog.c_str(), 0755);
    snprintf(g_base, sizeof g_base, "%s", prog.c_str());
    saved = mp_dialogs;
    mp_dialogs = {box, openFile};
    picks.clear();
    messages.clear();
    captions.clear();
    asked = 0;
    hiddenTest = 0;
  }
  void TearDown() override {
    mp_dialogs = saved;
    removeTree(dir);
    g_base[0] = 0;
  }
  uint32_t hiddenTest = 0;  // --hidden-test of the next args()
  std::string rom;          // --rom of the last args()
  Options args(const char* mode, const char* romArg = nullptr) {
    Options a = {};
    a.hiddenTest = hiddenTest;
    snprintf(a.mode, sizeof a.mode, "%s", mode);
    rom = romArg ? romArg : "";
    a.romArg = romArg ? rom.c_str() : nullptr;
    return a;
  }
  bool find(const Options& a) {
    testing::internal::CaptureStdout();
    bool ok = findImage(a);
    testing::internal::GetCapturedStdout();
    return ok;
  }
};

// The parent's copy is found without a word about the program folder having none; one that
// cannot be used there is said, and so is a missing one when the parent has none either.
TEST_F(FindImage, ProgramFolderThenParent) {
  std::string here = prog + "Vexaris (USA).sfc", above = dir + "Vexaris (USA).sfc";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(findImage(args("verify")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't open ROM: " + here + ": No such file or directory\n" +
                                                        "can't open ROM: " + prog + "../Vexaris (USA).sfc: No such file or directory\n");
  ASSERT_TRUE(writeFile(above, std::vector<uint8_t>(romSize, 7)));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(findImage(args("verify")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), prog + "../Vexaris (USA).sfc is not the Vexaris (USA) ROM\n");
  ASSERT_TRUE(writeFile(above, img));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(findImage(args("trace")));  // found in the parent without asking
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(asked, 0);
  std::vector<uint8_t> other = forgedImage(6);
  ASSERT_TRUE(writeFile(prog + "Vexaris (USA).sfc", other));
  EXPECT_TRUE(find(args("play")));
  EXPECT_EQ(memcmp(g_rom, other.data(), romSize), 0);  // the program folder's copy comes first
}

// Only where a player can answer: play and interp, outside the hidden test.
TEST_F(FindImage, OnlyPlayAndInterpAsk) {
  EXPECT_FALSE(find(args("verify")));
  EXPECT_FALSE(find(args("test-controls")));
  EXPECT_FALSE(find(args("bot")));
  hiddenTest = 300;
  EXPECT_FALSE(find(args("play")));
  EXPECT_EQ(asked, 0);
  hiddenTest = 0;
  EXPECT_FALSE(find(args("play")));  // asked once, cancelled
  EXPECT_FALSE(find(args("interp")));
  EXPECT_EQ(asked, 2);
}

// An empty --rom is a path like any other: only it is tried, and it cannot be opened.
TEST_F(FindImage, AnEmptyRomPathIsTheOnlyOneTried) {
  ASSERT_TRUE(writeFile(prog + "Vexaris (USA).sfc", img));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(findImage(args("verify", "")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't open ROM: the path is empty\n");
  EXPECT_FALSE(find(args("play", "")));  // the dialog is offered, as for any path that fails
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(find(args("verify")));  // without --rom the program folder's copy is found
}

// Each pick that fails is said as it failed, in a box of the program's title: a file that is
// not the release, one that cannot be opened (gone since it was picked or typed, a FIFO), one
// whose reading fails (/proc/self/mem reads as an I/O error), each followed by the chooser again.
// A control character in a path is shown escaped.
TEST_F(FindImage, WrongPickAsksAgainThenCopies) {
  std::string wrong = dir + "other game.sfc", good = dir + "mine.SMC", gone = dir + "gone.sfc", fifo = dir + "pipe.sfc",
              typed = dir + "typed\nmine.sfc";
  ASSERT_TRUE(writeFile(wrong, std::vector<uint8_t>(romSize, 7)));
  ASSERT_TRUE(writeFile(good, withHeader(img)));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A --rom path that is not the image: the dialog is offered, and the --rom path is
  // still what a relaunch passes on.
  std::string romArg = dir + "missing.sfc";
  Options o = args("interp", romArg.c_str());
  o.romArg = romArg.c_str();
  picks = {wrong, gone, fifo, "/proc/self/mem", typed, good};
  EXPECT_TRUE(find(o));
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "That file is not Vexaris (USA).\nPick another file.",
                          "can't open ROM: " + gone + ": No such file or directory",
                          "can't open ROM: " + fifo + ": not a regular file",
                          "can't read ROM: /proc/self/mem: Input/output error",
                          "can't open ROM: " + dir + "typed\\x0amine.sfc: No such file or directory",
                      }));
  EXPECT_EQ(captions, std::vector<std::string>(messages.size(), "Vexaris"));
  EXPECT_EQ(readFile(prog + "Vexaris (USA).sfc"), img);
  EXPECT_STREQ(o.romArg, romArg.c_str());
}

TEST_F(FindImage, UnwritableFolderSaysSo) {
  std::string good = dir + "mine.sfc";
  ASSERT_TRUE(writeFile(good, img));
  std::string missing = dir + "gone/";
  snprintf(g_base, sizeof g_base, "%s", missing.c_str());
  picks = {good, good};
  EXPECT_FALSE(find(args("play")));  // asked twice, then cancelled
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "can't write " + missing + "Vexaris (USA).sfc: No such file or directory");
  EXPECT_EQ(asked, 3);
}

}  // namespace
