// The menu self-test and the hidden test's menu steps in the vxrs executable, each run from a
// private program folder; the runs that listen for or announce games do so inside network
// namespaces the test creates (see tests/lan/netlab.h).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/lan/netlab.h"
#include "tests/shell/folder_test.h"

namespace {

class Menus : public ProgramFolderTest {};

TEST_F(Menus, SelfTestAloneFindsNoGame) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    RunResult r = runProgram(folder, {"--mp-selftest"}, 60);
    EXPECT_EQ(r.code, 0) << r.out;
    // Only loopback is up, and there is no --loopback: no network at all, which the note says.
    EXPECT_TRUE(has(r.out,
                    "host dialog: address 127.0.0.1, port 7845, delay 3\n  note: No network connection found: only a "
                    "partner on this same PC can join.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "  Host pressed: mode 1 (1 = host), port 7845, delay 3\n")) << r.out;
    EXPECT_TRUE(has(r.out, "join dialog: 0 game(s) in the list\n  address field: \"\", port field: 7845\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Join pressed")) << r.out;
  });
}

TEST_F(Menus, SelfTestTakesPortAndDelayFromTheSettings) {
  // Port and delay from the settings; the self-test needs no image.
  ASSERT_TRUE(writeText(dir + "settings.ini", "net_port = 7900\nnet_delay = 5\n"));
  unlink((dir + "Vexaris (USA).sfc").c_str());
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    RunResult r = runProgram(folder, {"--mp-selftest"}, 60);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "host dialog: address 127.0.0.1, port 7900, delay 5\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  address field: \"\", port field: 7900\n")) << r.out;
  });
}

// With a network address: the Host dialog shows it, and with --loopback (which the hosting copy
// keeps) 127.0.0.1, the one address that copy listens on.
TEST_F(Menus, SelfTestShowsAnAddressTheHostListensOn) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    ASSERT_TRUE(lab_sink("s0") && lab_sh("ip addr add 10.0.0.5/24 dev s0"));
    struct Row {
      std::vector<std::string> args;
      const char* lines;
    } rows[] = {
        {{"--mp-selftest"},
         "host dialog: address 10.0.0.5, port 7845, delay 3\n  note: No Radmin VPN found: this is your network "
         "address. A partner on another network needs Radmin VPN or a forwarded TCP port.\n"},
        {{"--mp-selftest", "--loopback"},
         "host dialog: address 127.0.0.1, port 7845, delay 3\n  note: The game listens on this PC only (loopback): "
         "a partner must play on this same PC.\n"},
    };
    for (const Row& r : rows) {
      RunResult run = runProgram(folder, r.args, 60);
      EXPECT_EQ(run.code, 0) << run.out;
      EXPECT_TRUE(has(run.out, r.lines)) << run.out;
    }
  });
}

// A copy hosts a game in its hidden test; the self-test beside it finds it and presses Join.
TEST_F(Menus, SelfTestJoinsACopyHostingBesideIt) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    LabChild host =
        lab_spawn([folder] { execProgram(folder, {"--hidden-test", "100000", "--host", "7845"}); }, false);
    ASSERT_TRUE(lab_wait_for(host, "window: menu bar attached", 30000)) << host.out;
    RunResult r = runProgram(folder, {"--mp-selftest"}, 60);
    kill(host.pid, SIGTERM);
    lab_finish(host, 10000);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "join dialog: 1 game(s) in the list\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  -  127.0.0.1  -  1 of 2 players\n  address field: \"127.0.0.1\", port field: 7845\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "  Join pressed: mode 2 (2 = join), address 127.0.0.1, port 7845\n")) << r.out;
    EXPECT_TRUE(has(host.out, "window: menu bar attached, client area 1024x896\n")) << host.out;
    EXPECT_TRUE(has(host.out, "\n        &Leave and play offline\n")) << host.out;  // online: hosting
  });
}

// The hidden test with a virtual controller: the menu command reaches the loop, and the
// Controllers item it posts gives player 2 controller 1, ticked in the second dump.
TEST_F(Menus, HiddenTestChoosesController1ForPlayer2) {
  RunResult r = runProgram(dir, {"--hidden-test", "150", "--virtual-pads", "1"}, 120);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count(r.out, "window: menu bar attached, client area 1024x896\n"), 2) << r.out;
  EXPECT_EQ(count(r.out, "window: menu command reached the game loop\n"), 1) << r.out;
  size_t second = r.out.rfind("window: menu bar attached");
  std::string first = r.out.substr(0, second), last = r.out.substr(second);
  EXPECT_TRUE(has(first, "        Player &2:  no controller\n"
                         "      [x] Automatic: the next free controller\n"))
      << first;
  EXPECT_TRUE(has(last, "        Player &1:  keyboard\n")) << last;
  EXPECT_TRUE(has(last, "        Player &2:  Controller 1 ("))
      << last;
  size_t p2 = last.find("Player &2:");
  ASSERT_NE(p2, std::string::npos);
  EXPECT_TRUE(has(last.substr(p2), "\n          Automatic: the next free controller\n"
                                   "          Keyboard\n"
                                   "      [x] Controller 1: "))
      << last;
  // No settings are written by the hidden test, even after a Controllers choice.
  EXPECT_FALSE(exists(dir + "settings.ini"));
}

TEST_F(Menus, HiddenTestWithoutControllersPostsOnlyTheTestCommand) {
  RunResult r = runProgram(dir, {"--hidden-test", "90"}, 120);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count(r.out, "window: menu bar attached, client area 1024x896\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "window: menu command reached the game loop\n"), 1) << r.out;
}

TEST_F(Menus, DialogBeforePlayDeclinesWithoutADisplay) {
  // Under the dummy video driver nobody could answer: play starts offline.
  RunResult r = runProgram(dir, {"--hidden-test", "30", "--mp", "host"}, 120);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(has(r.out, "online: ")) << r.out;
  EXPECT_FALSE(exists(dir + "settings.ini"));
}

}  // namespace
