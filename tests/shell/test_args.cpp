#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/args.h"

namespace {

struct Parsed {
  Options a;
  std::string romArg, netHost, netJoin;
  bool hostSet, joinSet;
};

Parsed parse(std::vector<std::string> words) {
  static std::vector<std::string> keep;  // the options point into the words
  keep = words;
  keep.insert(keep.begin(), "vxrs");
  std::vector<char*> argv;
  for (std::string& w : keep) argv.push_back(w.data());
  Parsed p = {};
  snprintf(p.a.mode, sizeof p.a.mode, "play");
  parseArgs((int)argv.size(), argv.data(), &p.a);
  p.hostSet = p.a.netHost != nullptr;
  p.joinSet = p.a.netJoin != nullptr;
  if (p.a.romArg) p.romArg = p.a.romArg;
  if (p.a.netHost) p.netHost = p.a.netHost;
  if (p.a.netJoin) p.netJoin = p.a.netJoin;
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
                    "--hidden-test", "300", "--virtual-pads", "2", "--loopback", "--mp", "join", "--freeze", "240"});
  EXPECT_EQ(p.romArg, "/x/my rom.sfc");
  EXPECT_TRUE(p.a.shots);
  EXPECT_TRUE(p.a.audioOld);
  EXPECT_FALSE(p.a.consoleFilter);
  EXPECT_EQ(p.a.netDelay, 12);
  EXPECT_EQ(p.a.hiddenTest, 300u);
  EXPECT_EQ(p.a.virtualPads, 2);
  EXPECT_EQ(p.a.freezeAt, 240u);
  EXPECT_TRUE(p.a.loopbackOnly);
  EXPECT_EQ(p.a.mpStart, 2);
  EXPECT_FALSE(p.hostSet);

  EXPECT_EQ(parse({"--mp", "host"}).a.mpStart, 1);
  EXPECT_EQ(parse({"--mp", "anything"}).a.mpStart, 1);
  EXPECT_EQ(parse({"--mp"}).a.mpStart, 0);

  p = parse({"--import", "/tmp/a.smc"});
  EXPECT_STREQ(p.a.mode, "import");
  EXPECT_STREQ(p.a.importPath, "/tmp/a.smc");

  // A long path is kept whole.
  std::string longPath(2000, 'p');
  p = parse({"--rom", longPath});
  EXPECT_EQ(p.romArg, longPath);
}

// --host takes the next word as its port unless it is an option (every option begins with
// "--"): "-5" and "" are ports, to be refused as such, not the settings' port.
TEST(Args, HostAndJoin) {
  struct Row {
    std::vector<std::string> words;
    bool hostSet;
    const char* host;
    bool hostPort;
    bool joinSet;
    const char* join;
  } rows[] = {
      {{"--host"}, true, "", false, false, ""},
      {{"--host", "7900"}, true, "7900", true, false, ""},
      {{"--host", "--join", "pc:7000"}, true, "", false, true, "pc:7000"},  // the next word is an option
      {{"--host", "-5"}, true, "-5", true, false, ""},
      {{"--host", ""}, true, "", true, false, ""},
      {{"--host", " 7900"}, true, " 7900", true, false, ""},
      {{"--join"}, false, "", false, false, ""},
      {{"--join", "10.0.0.2"}, false, "", false, true, "10.0.0.2"},
      {{"--nettest", "host", "7845", "10"}, true, "7845", false, true, "host"},
  };
  for (const Row& r : rows) {
    Parsed p = parse(r.words);
    SCOPED_TRACE(r.words[0] + (r.words.size() > 1 ? " " + r.words[1] : ""));
    EXPECT_EQ(p.hostSet, r.hostSet);
    EXPECT_EQ(p.netHost, r.host);
    EXPECT_EQ(p.a.netHostPort, r.hostPort);
    EXPECT_EQ(p.joinSet, r.joinSet);
    EXPECT_EQ(p.netJoin, r.join);
  }
  // The word after "-5" is read as an option again.
  Parsed p = parse({"--host", "-5", "--bot"});
  EXPECT_STREQ(p.a.mode, "bot");
}

// What a relaunched copy is given besides its new options: what was in force, nothing of
// the online options or the developer modes.
TEST(Args, KeptForARelaunch) {
  struct Row {
    std::vector<std::string> words, kept;
  } rows[] = {
      {{}, {}},
      {{"--no-console-filter", "--audio-old", "--loopback", "--interp", "--rom", "/x/my rom.sfc", "--freeze", "240"},
       {"--interp", "--loopback", "--audio-old", "--no-console-filter", "--freeze", "240", "--rom", "/x/my rom.sfc"}},
      {{"--bot", "--host", "7900", "--delay", "5", "--mp", "join", "--shots"}, {"--bot"}},
      {{"--join", "pc:7000", "--trace", "5", "--interp"}, {"--interp"}},
      {{"--freeze", "0", "--rom", ""}, {"--rom", ""}},
  };
  for (const Row& r : rows) {
    std::string line;
    for (auto& w : r.words) line += w + " ";
    SCOPED_TRACE(line);
    Parsed p = parse(r.words);
    EXPECT_EQ(keptArgs(p.a), r.kept);
    // Read back, the kept words say the same.
    std::vector<std::string> again = keptArgs(parse(r.kept).a);
    EXPECT_EQ(again, r.kept);
  }
}

TEST(Args, PlayModes) {
  EXPECT_TRUE(isPlayMode("play"));
  EXPECT_TRUE(isPlayMode("interp"));
  EXPECT_TRUE(isPlayMode("bot"));
  EXPECT_FALSE(isPlayMode("trace"));
  EXPECT_FALSE(isPlayMode("test-controls"));
}

}  // namespace
