// `vxrs --find-hosts N` started as a user starts it, next to a copy that hosts a game or
// another copy that is searching. Every run is inside a network namespace the test creates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "src/lan.h"
#include "tests/lan/netlab.h"
#include "tests/shell/folder_test.h"

namespace {

class FindHosts : public ProgramFolderTest {};

void announce_fill_for_test(Announce* a, int port, const char* name) {
  lan_internal::announce_fill(a, port, 2, 1, name);
}

LabChild startProgram(const std::string& folder, const std::vector<std::string>& args) {
  return lab_spawn([folder, args] { execProgram(folder, args); }, false);
}

// The hidden test hosts on loopback only, so its announcements reach this namespace's own
// 127.0.0.1 and nothing else.
TEST_F(FindHosts, ListsACopyThatHosts) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    const char* name = "vx-host";
    ASSERT_EQ(sethostname(name, std::strlen(name)), 0);
    LabChild host = startProgram(folder, {"--hidden-test", "100000", "--host", "7845"});
    ASSERT_TRUE(lab_wait_for(host, "online: hosting on port 7845", 30000)) << host.out;
    RunResult r = runProgram(folder, {"--find-hosts", "2"}, 60);
    kill(host.pid, SIGTERM);
    lab_finish(host, 10000);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "this PC: 127.0.0.1\nfound: vx-host at 127.0.0.1:7845, 1 of 2 players\n");
  });
}

// Announcements are anyone's to send: a name that would print a line of its own stays on
// its line, escaped, and one with port 0 is not listed.
TEST_F(FindHosts, HostileAnnouncementsPrintSafely) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    std::atomic<bool> stop{false};
    std::thread sender([&stop] {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(LAN_PORT);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int i = 0; i < 600 && !stop; i++) {
        for (int port : {7000, 0}) {
          Announce a;
          announce_fill_for_test(&a, port, "x\nfound: fake at 6.6.6.6:1\x1b[2J");
          sendto(s, &a, sizeof a, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        usleep(50000);
      }
      close(s);
    });
    RunResult r = runProgram(folder, {"--find-hosts", "2"}, 60);
    stop = true;
    sender.join();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              "this PC: 127.0.0.1\nfound: x\\x0afound: fake at 6.6.6.6:1\\x1b[2J at 127.0.0.1:7000, 1 of 2 players\n");
  });
}

// The first copy is stopped (SIGSTOP) as soon as it listens, holding its port, until the
// second ones have run; then it ends its search as usual.
TEST_F(FindHosts, SecondSearcherIsRefused) {
  std::string folder = dir;
  RUN_IN_NETNS([folder] {
    LabChild first = startProgram(folder, {"--find-hosts", "4"});
    ASSERT_TRUE(lab_wait_for(first, "this PC:", 60000)) << first.out;
    for (int i = 0; i < 30000 && !lab_udp_bound(LAN_PORT); i++) usleep(2000);
    ASSERT_TRUE(lab_udp_bound(LAN_PORT)) << first.out;
    ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
    EXPECT_FALSE(lab_ended(first)) << "the first searcher ended before it was stopped:\n" << first.out;
    for (const char* extra : {"", "--loopback"}) {
      std::vector<std::string> args = {"--find-hosts", "2"};
      if (*extra) args.push_back(extra);
      RunResult second = runProgram(folder, args, 60);
      EXPECT_EQ(second.code, 1) << extra;
      EXPECT_EQ(second.out, "this PC: 127.0.0.1\ncannot listen for games (another copy is searching)\n") << extra;
    }
    ASSERT_EQ(kill(first.pid, SIGCONT), 0);
    EXPECT_EQ(lab_finish(first, 60000), 0);
    EXPECT_EQ(first.out, "this PC: 127.0.0.1\nno games found\n");
  });
}

}  // namespace
