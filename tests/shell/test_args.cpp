#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/main.h"

namespace {

struct Parsed {
  MainArgs a;
  std::string romArg, netHost, netJoin;
  bool hostSet, joinSet;
};

void resetGlobals() {
  g_romArg = nullptr;
  g_netHost = nullptr;
  g_netJoin = nullptr;
  g_netDelay = 0;
  g_mpStart = 0;
  g_hiddenTest = 0;
  g_virtualPads = 0;
  g_audioOld = false;
  g_shots = false;
  g_consoleFilter = true;
  g_loopbackOnly = false;
}

Parsed parse(std::vector<std::string> words) {
  resetGlobals();
  static std::vector<std::string> keep;  // the globals point into the words
  keep = words;
  keep.insert(keep.begin(), "vxrs");
  std::vector<char*> argv;
  for (std::string& w : keep) argv.push_back(w.data());
  Parsed p = {};
  snprintf(p.a.mode, sizeof p.a.mode, "play");
  parseArgs((int)argv.size(), argv.data(), &p.a);
  p.hostSet = g_netHost != nullptr;
  p.joinSet = g_netJoin != nullptr;
  if (g_romArg) p.romArg = g_romArg;
  if (g_netHost) p.netHost = g_netHost;
  if (g_netJoin) p.netJoin = g_netJoin;
  return p;
}

TEST(Args, ModesAndCounts) {
  struct Row {
    std::vector<std::string> words;
    const char* mode;
    uint32_t n;
  } rows[] = {
      {{}, "play", 0},
      {{"--interp"}, "interp", 0},
      {{"--bot"}, "bot", 0},
      {{"--test-controls"}, "test-controls", 0},
      {{"--mp-selftest"}, "mp-selftest", 0},
      {{"--find-hosts", "3"}, "find-hosts", 3},
      {{"--trace", "100"}, "trace", 100},
      {{"--verify", "7"}, "verify", 7},
      {{"--bench", "3000"}, "bench", 3000},
      {{"--wav", "0"}, "wav", 0},
      {{"--sprites", "12x"}, "sprites", 12},      // a decimal prefix
      {{"--bench", "many"}, "bench", 0},         // no digits: 0
      {{"--bench", "99999999999"}, "bench", UINT32_MAX},
      {{"--trace"}, "play", 0},                  // count missing: ignored
      {{"--trace", "5", "--bot"}, "bot", 5},     // a later option overrides
      {{"--bot", "--trace", "5"}, "trace", 5},
      {{"verify", "5"}, "play", 0},              // no bare mode words
      {{"--Trace", "5"}, "play", 0},             // exact comparison
      {{"--nettest", "host", "7845"}, "play", 0},  // needs all three
      {{"--nettest", "join", "127.0.0.1:7845", "50"}, "nettest", 50},
      {{"--import"}, "play", 0},
  };
  for (const Row& r : rows) {
    Parsed p = parse(r.words);
    std::string line;
    for (auto& w : r.words) line += w + " ";
    SCOPED_TRACE(line);
    EXPECT_STREQ(p.a.mode, r.mode);
    EXPECT_EQ(p.a.n, r.n);
  }
}

TEST(Args, Options) {
  Parsed p = parse({"--rom", "/x/my rom.sfc", "--shots", "--audio-old", "--no-console-filter", "--delay", "12",
                    "--hidden-test", "300", "--virtual-pads", "2", "--loopback", "--mp", "join"});
  EXPECT_EQ(p.romArg, "/x/my rom.sfc");
  EXPECT_STREQ(p.a.romPath, "/x/my rom.sfc");
  EXPECT_TRUE(g_shots);
  EXPECT_TRUE(g_audioOld);
  EXPECT_FALSE(g_consoleFilter);
  EXPECT_EQ(g_netDelay, 12);
  EXPECT_EQ(g_hiddenTest, 300u);
  EXPECT_EQ(g_virtualPads, 2);
  EXPECT_TRUE(g_loopbackOnly);
  EXPECT_EQ(g_mpStart, 2);
  EXPECT_FALSE(p.hostSet);

  EXPECT_EQ((parse({"--mp", "host"}), g_mpStart), 1);
  EXPECT_EQ((parse({"--mp", "anything"}), g_mpStart), 1);
  EXPECT_EQ((parse({"--mp"}), g_mpStart), 0);

  p = parse({"--import", "/tmp/a.smc"});
  EXPECT_STREQ(p.a.mode, "import");
  EXPECT_STREQ(p.a.importPath, "/tmp/a.smc");

  // A long path is cut to 1199 characters for the lookup but passed on whole.
  std::string longPath(1500, 'p');
  p = parse({"--rom", longPath});
  EXPECT_EQ(strlen(p.a.romPath), 1199u);
  EXPECT_EQ(p.romArg.size(), 1500u);
}

TEST(Args, HostAndJoin) {
  struct Row {
    std::vector<std::string> words;
    bool hostSet;
    const char* host;
    bool joinSet;
    const char* join;
  } rows[] = {
      {{"--host"}, true, "", false, ""},
      {{"--host", "7900"}, true, "7900", false, ""},
      {{"--host", "--join", "pc:7000"}, true, "", true, "pc:7000"},  // the next word is an option
      {{"--host", "-5"}, true, "", false, ""},
      {{"--join"}, false, "", false, ""},
      {{"--join", "10.0.0.2"}, false, "", true, "10.0.0.2"},
      {{"--nettest", "host", "7845", "10"}, true, "7845", true, "host"},
  };
  for (const Row& r : rows) {
    Parsed p = parse(r.words);
    SCOPED_TRACE(r.words[0] + (r.words.size() > 1 ? " " + r.words[1] : ""));
    EXPECT_EQ(p.hostSet, r.hostSet);
    EXPECT_EQ(p.netHost, r.host);
    EXPECT_EQ(p.joinSet, r.joinSet);
    EXPECT_EQ(p.netJoin, r.join);
  }
  // "-5" after --host was not consumed: it is an unknown word and ignored.
  Parsed p = parse({"--host", "-5", "--bot"});
  EXPECT_STREQ(p.a.mode, "bot");
}

TEST(Args, PlayModes) {
  EXPECT_TRUE(isPlayMode("play"));
  EXPECT_TRUE(isPlayMode("interp"));
  EXPECT_TRUE(isPlayMode("bot"));
  EXPECT_FALSE(isPlayMode("trace"));
  EXPECT_FALSE(isPlayMode("test-controls"));
}

}  // namespace
