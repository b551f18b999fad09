#include <gtest/gtest.h>

#include <climits>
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

// A number is decimal digits and nothing else: anything more is refused with a line, never
// read as its leading digits. An option's value is then not taken; a count of the run ends it,
// unless a later option replaces it (a mode word the mode's count, --hidden-test its own).
// Virtual controllers past the slots that pick them up are refused too.
TEST(Args, NumbersAreDigitsOnly) {
  using Field = int64_t (*)(const Options&);
  Field delay = [](const Options& o) -> int64_t { return o.netDelay; };
  Field freeze = [](const Options& o) -> int64_t { return o.freezeAt; };
  Field pads = [](const Options& o) -> int64_t { return o.virtualPads; };
  Field n = [](const Options& o) -> int64_t { return o.n; };
  Field hidden = [](const Options& o) -> int64_t { return o.hiddenTest; };
  auto line = [](const char* option, const char* value, const char* then) {
    return std::string(option) + " \"" + value + "\" is not a number (decimal digits only): " + then + "\n";
  };
  auto notTaken = [&](const char* option, const char* value) { return line(option, value, "not taken"); };
  auto nothingRun = [&](const char* option, const char* value) { return line(option, value, "nothing is run"); };
  auto tooManyPads = [](const char* value) {
    return std::string("--virtual-pads \"") + value + "\" is more than the 8 controllers a game picks up: not taken\n";
  };
  struct Row {
    std::vector<std::string> words;
    Field field;
    int64_t value;
    std::string refused;
    bool countRefused;
  } rows[] = {
      {{"--delay", "5"}, delay, 5, "", false},
      {{"--delay", "007"}, delay, 7, "", false},
      {{"--delay", "99999999999"}, delay, INT_MAX, "", false},  // out of range: the start's default
      {{"--delay", "5x"}, delay, 0, notTaken("--delay", "5x"), false},
      {{"--delay", "5 "}, delay, 0, notTaken("--delay", "5 "), false},
      {{"--delay", " 5"}, delay, 0, notTaken("--delay", " 5"), false},
      {{"--delay", "+5"}, delay, 0, notTaken("--delay", "+5"), false},
      {{"--delay", "-5"}, delay, 0, notTaken("--delay", "-5"), false},
      {{"--delay", "0x10"}, delay, 0, notTaken("--delay", "0x10"), false},
      {{"--delay", ""}, delay, 0, notTaken("--delay", ""), false},
      {{"--freeze", "240x"}, freeze, 0, notTaken("--freeze", "240x"), false},
      {{"--freeze", "240", "--freeze", "x"}, freeze, 240, notTaken("--freeze", "x"), false},  // the earlier stays
      {{"--virtual-pads", "2x"}, pads, 0, notTaken("--virtual-pads", "2x"), false},
      {{"--bench", "3000x"}, n, 0, nothingRun("--bench", "3000x"), true},
      {{"--trace", "1e3"}, n, 0, nothingRun("--trace", "1e3"), true},
      {{"--find-hosts", "3s"}, n, 0, nothingRun("--find-hosts", "3s"), true},
      {{"--nettest", "host", "7845", "50x"}, n, 0, nothingRun("--nettest", "50x"), true},
      {{"--hidden-test", "300 "}, hidden, 0, nothingRun("--hidden-test", "300 "), true},
      {{"--bench", "\x1b[2J"}, n, 0, nothingRun("--bench", "\\x1b[2J"), true},  // shown escaped
      // A later option replaces a refused count, and the run goes on.
      {{"--bench", "5x", "--bench", "5"}, n, 5, notTaken("--bench", "5x"), false},
      {{"--bench", "5x", "--bot"}, n, 0, notTaken("--bench", "5x"), false},
      {{"--trace", "5x", "--bot", "--hidden-test", "10"}, hidden, 10, notTaken("--trace", "5x"), false},
      {{"--hidden-test", "5x", "--hidden-test", "10"}, hidden, 10, notTaken("--hidden-test", "5x"), false},
      {{"--find-hosts", "3s", "--nettest", "host", "7845", "50"}, n, 50, notTaken("--find-hosts", "3s"), false},
      // One that nothing later replaces still ends it: a later refused count, an option without
      // its value, one that is not the count's own.
      {{"--bench", "5", "--bench", "5x"}, n, 5, nothingRun("--bench", "5x"), true},
      {{"--bench", "5x", "--bench"}, n, 0, nothingRun("--bench", "5x"), true},
      {{"--bench", "5x", "--shots", "--hidden-test", "10"}, n, 0, nothingRun("--bench", "5x"), true},
      {{"--hidden-test", "5x", "--bench", "5"}, hidden, 0, nothingRun("--hidden-test", "5x"), true},
      {{"--bench", "5x", "--delay", "x", "--trace", "6y"}, n, 0,
       notTaken("--bench", "5x") + notTaken("--delay", "x") + nothingRun("--trace", "6y"), true},  // in their order
      {{"--virtual-pads", "8"}, pads, 8, "", false},
      {{"--virtual-pads", "9"}, pads, 0, tooManyPads("9"), false},
      {{"--virtual-pads", "2147483648"}, pads, 0, tooManyPads("2147483648"), false},
      {{"--virtual-pads", "18446744073709551617"}, pads, 0, tooManyPads("18446744073709551617"), false},
      {{"--virtual-pads", "2", "--virtual-pads", "4294967297"}, pads, 2, tooManyPads("4294967297"), false},
  };
  for (const Row& r : rows) {
    std::string words;
    for (auto& w : r.words) words += "\"" + w + "\" ";
    SCOPED_TRACE(words);
    Parsed p = parse(r.words);
    EXPECT_EQ(r.field(p.a), r.value);
    EXPECT_EQ(p.a.refused, r.refused);
    EXPECT_EQ(p.a.countRefused, r.countRefused);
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
