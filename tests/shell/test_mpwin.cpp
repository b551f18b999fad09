#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "fixture.h"
#include "src/platform/mpwin.h"

namespace {

TEST(SplitArgs, QuotedPartsStayWhole) {
  struct Row {
    const char* text;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {"   ", {}},
      {"--host 7845 --delay 3", {"--host", "7845", "--delay", "3"}},
      {"--join 10.0.0.1:7000 --rom \"/home/a b/My Rom (USA).sfc\"",
       {"--join", "10.0.0.1:7000", "--rom", "/home/a b/My Rom (USA).sfc"}},
      {" --rom \"\"", {"--rom", ""}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"--rom \"unterminated path", {"--rom", "unterminated path"}},
      {"$(rm -rf x) ; `y` | z", {"$(rm", "-rf", "x)", ";", "`y`", "|", "z"}},  // no shell
  };
  for (const Row& r : rows) EXPECT_EQ(mp_splitArgs(r.text), r.words) << r.text;
}

// As the relaunched copy of this test program: writes what it was given and what it
// inherited, and ends before any test runs.
const bool relaunchedChild = [] {
  const char* report = getenv("VX_RELAUNCH_REPORT");
  if (!report) return false;
  std::string out;
  std::vector<uint8_t> cmd = readFile("/proc/self/cmdline");
  for (uint8_t c : cmd) out += c ? (char)c : '\n';
  out += "--\n";
  for (int fd = 0; fd < 3; fd++) {
    char link[256] = "";
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    out += std::to_string(fd) + "=" + (n > 0 ? std::string(link, n) : "closed") + "\n";
  }
  DIR* d = opendir("/proc/self/fd");
  int others = 0;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) others++;
  }
  closedir(d);
  out += "others=" + std::to_string(others) + "\n";
  std::string tmp = std::string(report) + ".part";
  writeText(tmp, out);
  rename(tmp.c_str(), report);
  _exit(0);
}();

TEST(Relaunch, StartsTheProgramWithoutShellOrInheritedFiles) {
  std::string dir = makeTempDir();
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  int leak = open("/dev/zero", O_RDONLY);  // not close-on-exec: must not reach the child
  ASSERT_GE(leak, 3);
  int ok = mp_relaunch("--join 10.0.0.1:7000 --rom \"/tmp/a b/Vexaris (USA).sfc\"");
  unsetenv("VX_RELAUNCH_REPORT");
  close(leak);
  ASSERT_EQ(ok, 1);
  for (int i = 0; i < 200 && !exists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string text = readText(report);
  EXPECT_NE(text.find("\n--join\n10.0.0.1:7000\n--rom\n/tmp/a b/Vexaris (USA).sfc\n--\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("0=/dev/null\n1=/dev/null\n2=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("others=0\n"), std::string::npos) << text;
  EXPECT_EQ(mp_spawn("/no/such/program", "x"), 0);
  removeTree(dir);
}

// Runs body in a child whose standard output is set up by prepare; returns its exit code.
template <class P, class B>
int inChild(P prepare, B body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prepare();
    body();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LogFile, OnlyWhenOutputGoesNowhere) {
  std::string dir = makeTempDir();
  std::string log = dir + "vxrs.log";
  auto toNull = [] {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    close(fd);
  };
  auto closed = [] { close(1); };
  auto body = [&] {
    mp_logfile(log.c_str());
    printf("first line\n");
    // Unbuffered: in the file before anything is flushed.
    _exit(readText(log) == "first line\n" ? 0 : 3);
  };
  EXPECT_EQ(inChild(toNull, body), 0);
  writeText(log, "old run\n");
  EXPECT_EQ(inChild(closed, body), 0);  // emptied at every start

  // Already redirected to a file or a pipe: left alone.
  std::string other = dir + "redirect.txt";
  auto toFile = [&] {
    int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
  };
  unlink(log.c_str());
  EXPECT_EQ(inChild(toFile,
                    [&] {
                      mp_logfile(log.c_str());
                      mp_console();
                      printf("to the file\n");
                    }),
            0);
  EXPECT_FALSE(exists(log));
  EXPECT_EQ(readText(other), "to the file\n");

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_EQ(inChild([&] { dup2(pipefd[1], 1); },
                    [&] {
                      _exit(has_stdout() ? 0 : 4);
                    }),
            0);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(inChild(toNull, [&] { _exit(has_stdout() ? 5 : 0); }), 0);
  removeTree(dir);
}

TEST(RealDialogs, WithoutADisplayDeclineAtOnce) {
  // In a child: the toolkits keep state once started.
  EXPECT_EQ(inChild([] {
              unsetenv("DISPLAY");
              unsetenv("WAYLAND_DISPLAY");
              setenv("SDL_VIDEODRIVER", "dummy", 1);
            },
                    [] {
                      std::string out;
                      int file = mp_dialogs.openFile("t", &out);
                      int box = mp_dialogs.box(nullptr, MP_ICON_INFO, "c", "t", true);
                      _exit(file == 0 && box == 0 ? 0 : 6);
                    }),
            0);
}

struct BoxCall {
  int icon;
  std::string caption, text;
  bool okCancel;
  bool hadOwner;
};
std::vector<BoxCall> boxes;
std::vector<std::string> titles;
int boxAnswer, fileAnswer;
const char* filePick;

int fakeBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  boxes.push_back({icon, caption, text, okCancel, owner != nullptr});
  return boxAnswer;
}

int fakeFile(const char* title, std::string* out) {
  titles.push_back(title);
  if (!fileAnswer) return 0;
  *out = filePick;
  return 1;
}

class Dialogs : public testing::Test {
 protected:
  MpDialogs saved;
  void SetUp() override {
    saved = mp_dialogs;
    mp_dialogs = {fakeBox, fakeFile};
    boxes.clear();
    titles.clear();
  }
  void TearDown() override { mp_dialogs = saved; }
};

TEST_F(Dialogs, AskRom) {
  std::string out = "untouched";
  boxAnswer = 0;
  EXPECT_EQ(mp_ask_rom(&out), 0);
  EXPECT_EQ(out, "untouched");  // cancelled in the explanation
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, MP_ICON_INFO);
  EXPECT_EQ(boxes[0].caption, "Vexaris");
  EXPECT_EQ(boxes[0].text,
            "Vexaris needs your own game ROM.\n\nPick your Vexaris (USA) ROM file (.sfc or .smc).\n"
            "It is checked and copied into the game folder.");
  EXPECT_TRUE(boxes[0].okCancel);
  EXPECT_FALSE(boxes[0].hadOwner);
  EXPECT_TRUE(titles.empty());

  boxAnswer = 1;
  fileAnswer = 0;
  EXPECT_EQ(mp_ask_rom(&out), 0);
  EXPECT_EQ(out, "");  // cancelled in the file dialog
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "Pick your Vexaris (USA) ROM");

  fileAnswer = 1;
  filePick = "/home/me/roms/game.SFC";
  EXPECT_EQ(mp_ask_rom(&out), 1);
  EXPECT_EQ(out, filePick);
}

TEST_F(Dialogs, Message) {
  mp_message(nullptr, "Could not host.");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, MP_ICON_WARNING);
  EXPECT_EQ(boxes[0].caption, "Vexaris - online play");
  EXPECT_EQ(boxes[0].text, "Could not host.");
  EXPECT_FALSE(boxes[0].okCancel);
}

}  // namespace
