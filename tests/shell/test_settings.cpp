#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "fixture.h"
#include "src/controls.h"
#include "src/platform/mpwin.h"
#include "src/settings.h"

// The fixture below takes the record's name.
using SettingsRecord = Settings;

namespace {

SettingsRecord cfg;

class Settings : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = makeTempDir();
    snprintf(g_base, sizeof g_base, "%s", dir.c_str());
    defaults();
  }
  void TearDown() override {
    removeTree(dir);
    g_base[0] = 0;
    defaults();
  }
  static void defaults() {
    cfg.port = 7845;
    cfg.delay = 3;
    cfg.lastHost.clear();
    g_playerInput[0] = {SRC_AUTO, 0};
    g_playerInput[1] = {SRC_AUTO, 0};
  }
  std::string file() { return dir + "settings.ini"; }
  void load(const std::string& text) {
    ASSERT_TRUE(writeText(file(), text));
    cfgLoad(&cfg);
  }
};

const char golden[] =
    "; Vexaris - native: settings (Multiplayer and Controllers menus)\n"
    "net_port = 7900    ; TCP port a hosted game listens on\n"
    "net_delay = 4      ; frames of input delay (2 = same city, 3-4 = far away)\n"
    "last_host = 10.1.2.3:7000\n"
    "player1 = keyboard      ; auto (keyboard + first free controller), keyboard, controller N\n"
    "player2 = controller 2      ; auto (next free controller), keyboard, controller N\n";

TEST_F(Settings, WritesTheGoldenFileAndReadsItBack) {
  cfg.port = 7900;
  cfg.delay = 4;
  cfg.lastHost = "10.1.2.3:7000";
  g_playerInput[0] = {SRC_KEYBOARD, 0};
  g_playerInput[1] = {SRC_PAD, 1};
  cfgSave(cfg);
  EXPECT_EQ(readText(file()), golden);

  defaults();
  cfgLoad(&cfg);
  EXPECT_EQ(cfg.port, 7900);
  EXPECT_EQ(cfg.delay, 4);
  EXPECT_EQ(cfg.lastHost, "10.1.2.3:7000");
  EXPECT_EQ(g_playerInput[0].kind, SRC_KEYBOARD);
  EXPECT_EQ(g_playerInput[1].kind, SRC_PAD);
  EXPECT_EQ(g_playerInput[1].pad, 1);
}

TEST_F(Settings, EmptyLastHostRoundTrips) {
  cfgSave(cfg);
  std::string text = readText(file());
  EXPECT_NE(text.find("\nlast_host = \n"), std::string::npos);
  cfg.lastHost = "stale";
  cfgLoad(&cfg);
  EXPECT_EQ(cfg.lastHost, "stale");  // an empty value does not match
}

TEST_F(Settings, LinesOneByOne) {
  struct Row {
    const char* text;
    int port, delay;
    const char* host;
    InputKind k1;
    int pad1;
    InputKind k2;
  } rows[] = {
      {"net_port=8000\n", 8000, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"  net_port   =   65535 ; x\n", 65535, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 70000\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 0\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      // Past 2^32 a value is out of range, not wrapped (4294967297 would be port 1).
      {"net_port = 4294967297\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 4294975141\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},  // 2^32 + 7845
      {"net_port = 99999999999999999999999999\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 4294967299\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 65536\nnet_delay = -4\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 000080 ; padded\n", 80, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port =\nnet_delay = x5\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      // A value is digits only: with anything after them it is no number, not its leading digits.
      {"net_port = 8126x\nnet_delay = 5x\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 8126 7\nnet_delay = 4.0\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = +8126\nnet_delay = 0x5\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = controller 3x\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 0\nnet_delay = 31\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 30\n", 7845, 30, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 1\nnet_delay = 7\n", 7845, 7, "", SRC_AUTO, 0, SRC_AUTO},  // later wins
      {"NET_PORT = 9000\nnet-port = 9000\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = pc.lan:7001 ; comment\n", 7845, 3, "pc.lan:7001", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = a b\n", 7845, 3, "a b", SRC_AUTO, 0, SRC_AUTO},
      {"last_host=host\r\n", 7845, 3, "host", SRC_AUTO, 0, SRC_AUTO},
      {"player2 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_KEYBOARD},
      {"player1 = controller 9\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = controller 3   ; x\n", 7845, 3, "", SRC_PAD, 2, SRC_AUTO},
      {"player3 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player4294967297 = keyboard\nplayer4294967298 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player02 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_KEYBOARD},
      // Blanks and a sign may come before the number, as scanf's %d reads it.
      {"player 1 = keyboard\n", 7845, 3, "", SRC_KEYBOARD, 0, SRC_AUTO},
      {"  player\t2=keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_KEYBOARD},
      {"player +1 = controller 2\n", 7845, 3, "", SRC_PAD, 1, SRC_AUTO},
      {"player -1 = keyboard\nplayer - 2 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player 1x = keyboard\nplayer = keyboard\nplayers 1 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = keyboard\nplayer2 = keyboard\n", 7845, 3, "", SRC_AUTO, 0, SRC_KEYBOARD},
      {"; net_port = 9000\n\n# junk\n=\n", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
  };
  for (const Row& r : rows) {
    defaults();
    load(r.text);
    SCOPED_TRACE(r.text);
    EXPECT_EQ(cfg.port, r.port);
    EXPECT_EQ(cfg.delay, r.delay);
    EXPECT_EQ(cfg.lastHost, r.host);
    EXPECT_EQ(g_playerInput[0].kind, r.k1);
    EXPECT_EQ(g_playerInput[0].pad, r.pad1);
    EXPECT_EQ(g_playerInput[1].kind, r.k2);
  }
}

// Lines are read whole: the tail of a long line is never a line of its own. A line over the
// limit (4,096 characters) is skipped whole; a UTF-8 byte-order mark before the first line is
// skipped.
TEST_F(Settings, LongLinesAndAByteOrderMark) {
  std::string at199 = "; " + std::string(197, 'x');  // a second read of 199 characters starts after it
  struct Row {
    std::string text;
    int port, delay;
  } rows[] = {
      {at199 + "net_port = 7002\n", 7845, 3},
      {at199 + "   net_port = 7002\nnet_delay = 5\n", 7845, 5},
      {"net_port =" + std::string(250, ' ') + "7003\n", 7003, 3},
      {"net_port = 7003" + std::string(300, ' ') + "; " + std::string(300, 'y') + "\n", 7003, 3},
      {"; " + std::string(4094, 'x') + "\nnet_port = 7004\n", 7004, 3},  // 4,096: still a line
      {"; " + std::string(5000, 'x') + " net_port = 7002\nnet_port = 7004\n", 7004, 3},
      {"net_port = 7005" + std::string(5000, ' ') + "\nnet_delay = 9\n", 7845, 9},
      {"; " + std::string(100000, 'x'), 7845, 3},  // no line end at all
      {"\xEF\xBB\xBFnet_port = 7006\n", 7006, 3},
      {"\xEF\xBB\xBF; settings\r\nnet_delay = 6\r\n", 7845, 6},
      {"; x\n\xEF\xBB\xBFnet_port = 7007\n", 7845, 3},  // only before the first line
      {"\xEF\xBB\xBF\xEF\xBB\xBFnet_port = 7007\n", 7845, 3},
      {"net_port = 7008", 7008, 3},  // the last line without its line end
  };
  for (const Row& r : rows) {
    defaults();
    load(r.text);
    SCOPED_TRACE(r.text.substr(0, 40) + "... (" + std::to_string(r.text.size()) + " characters)");
    EXPECT_EQ(cfg.port, r.port);
    EXPECT_EQ(cfg.delay, r.delay);
  }
}

// A last host is read as the Join field takes a paste (without the blanks around it) and kept
// whole, whatever it holds: one written by hand that is no whole address (blanks inside, too
// long, a colon too many, a port out of range, bytes that are not UTF-8) is refused when
// joined, never joined on a part of it, and every save writes it back as it was, in a line
// read again (one as long as a line that is read: without the blanks around its '=').
TEST_F(Settings, AHandWrittenLastHostIsKeptWhole) {
  std::string a63(63, 'a'), nbsp = "\xC2\xA0";
  std::string longest(4096 - strlen("last_host="), 'l');
  struct Row {
    std::string line, host;
  } rows[] = {
      {"last_host = " + a63 + ":65535", a63 + ":65535"},
      {"last_host = 127.0.0.1:7000 and more words", "127.0.0.1:7000 and more words"},
      {"last_host =\tpc.lan\t:7000 \t; a note", "pc.lan\t:7000"},
      {"last_host = " + std::string(70, 'a') + ":7000", std::string(70, 'a') + ":7000"},
      {"last_host = " + std::string(67, 'c') + "\xE2\x82\xAC", std::string(67, 'c') + "\xE2\x82\xAC"},
      {"last_host = " + std::string(80, '\x80'), std::string(80, '\x80')},
      {"last_host = " + a63 + ":1234567890", a63 + ":1234567890"},
      {"last_host = 2001:0db8:0000:0000:0000:0000:0000:0001:abcdefghijklmnopqrstuvwxyz:7000",
       "2001:0db8:0000:0000:0000:0000:0000:0001:abcdefghijklmnopqrstuvwxyz:7000"},
      {"last_host = 127.0.0.1:7000:x-" + std::string(60, 'x'), "127.0.0.1:7000:x-" + std::string(60, 'x')},
      {"last_host = [fe80::1%" + std::string(60, 'z') + "]:7845", "[fe80::1%" + std::string(60, 'z') + "]:7845"},
      {"last_host = " + nbsp + a63 + ":65535" + nbsp, a63 + ":65535"},  // 73 bytes, 69 without the blanks
      {"last_host=" + longest, longest},
      {"last_host =" + longest, "before"},  // a line longer than is read
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line.substr(0, 100));
    defaults();
    cfg.lastHost = "before";
    load(r.line + "\n");
    EXPECT_EQ(cfg.lastHost, r.host);
    ASSERT_TRUE(cfgSave(cfg));
    std::string saved = readText(file());
    EXPECT_TRUE(has(saved, "\nlast_host = " + r.host + "\n") || has(saved, "\nlast_host=" + r.host + "\n"));
    defaults();
    cfgLoad(&cfg);
    EXPECT_EQ(cfg.lastHost, r.host);
  }
}

// A file of up to 64 KiB is read; a larger one is not read at all, and one line says so.
TEST_F(Settings, AFileOver64KiBIsNotRead) {
  const std::string last = "\nnet_port = 7010\n";
  for (size_t size : {size_t{65536}, size_t{65537}}) {
    SCOPED_TRACE(size);
    defaults();
    testing::internal::CaptureStdout();
    load(std::string(size - last.size(), ';') + last);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.port, size == 65536 ? 7010 : 7845);
    EXPECT_EQ(out, size == 65536 ? "" : "can't read " + file() + ": File too large (64 KiB at most)\n");
  }
}

// A regular file that could not be read is kept aside at the next save, whole and once, with a
// line naming where; a file put there since (another copy's save) is not that file, and is
// replaced as any is. In a folder whose name holds a newline, every line shows it escaped.
TEST_F(Settings, AFileThatWasNotReadIsKeptAsideAtTheSave) {
  std::string folder = dir + "new\nline/", shown = dir + "new\\x0aline/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  snprintf(g_base, sizeof g_base, "%s", folder.c_str());
  std::string ini = folder + "settings.ini", big = "net_port = 7999\n" + std::string(65536, ';');
  auto said = [](const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  };
  std::string unread = "can't read " + shown + "settings.ini: File too large (64 KiB at most)\n";

  ASSERT_TRUE(writeText(ini, big));
  EXPECT_EQ(said([] { cfgLoad(&cfg); }), unread);
  ASSERT_TRUE(writeText(folder + "other", "net_port = 7100\n"));
  ASSERT_EQ(rename((folder + "other").c_str(), ini.c_str()), 0);
  EXPECT_EQ(said([] { EXPECT_TRUE(cfgSave(cfg)); }), "");
  EXPECT_FALSE(exists(ini + ".bad"));

  ASSERT_TRUE(writeText(ini, big));
  EXPECT_EQ(said([] { cfgLoad(&cfg); }), unread);
  EXPECT_EQ(said([] { EXPECT_TRUE(cfgSave(cfg)); }),
            shown + "settings.ini could not be read: kept as " + shown + "settings.ini.bad\n");
  EXPECT_TRUE(readText(ini + ".bad") == big) << readText(ini + ".bad").size() << " bytes";
  EXPECT_EQ(said([] { EXPECT_TRUE(cfgSave(cfg)); }), "");  // the saved file is the program's
  EXPECT_FALSE(exists(ini + ".bad.1"));
  EXPECT_TRUE(has(readText(ini), "\nnet_port = 7845    ;")) << readText(ini);
}

// A file put at the path after the load that cannot be read either (65,600 bytes renamed over the
// file read) is no file whose values were taken: the save keeps it aside too, with its line.
TEST_F(Settings, AnUnreadableFilePutThereAfterTheLoadIsKeptAside) {
  load("net_port = 7100\n");
  std::string big(65600, ';');
  ASSERT_TRUE(writeText(dir + "other", big));
  ASSERT_EQ(rename((dir + "other").c_str(), file().c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cfgSave(cfg));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), file() + " could not be read: kept as " + file() + ".bad\n");
  EXPECT_TRUE(readText(file() + ".bad") == big) << readText(file() + ".bad").size() << " bytes";
  EXPECT_TRUE(has(readText(file()), "\nnet_port = 7100    ;")) << readText(file());
}

TEST_F(Settings, MissingFileKeepsDefaults) {
  cfgLoad(&cfg);
  EXPECT_EQ(cfg.port, 7845);
  EXPECT_EQ(cfg.delay, 3);
  // A folder that cannot be written: one line says so.
  snprintf(g_base, sizeof g_base, "%sno/such/", dir.c_str());
  testing::internal::CaptureStdout();
  cfgSave(cfg);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write " + dir + "no/such/settings.ini: No such file or directory\n");
}

TEST_F(Settings, ChoiceArgs) {
  char text[200];
  mp_choice host = {MP_HOST, 7900, 5, ""};
  choiceArgs(&host, &cfg, text);
  EXPECT_STREQ(text, "--host 7900 --delay 5");
  EXPECT_EQ(cfg.port, 7900);
  EXPECT_EQ(cfg.delay, 5);

  mp_choice join = {MP_JOIN, 7900, 2, "friend.example"};
  choiceArgs(&join, &cfg, text);
  EXPECT_STREQ(text, "--join friend.example:7900");
  EXPECT_EQ(cfg.lastHost, "friend.example");

  mp_choice joinPort = {MP_JOIN, 7900, 2, "10.0.0.5:8000"};
  choiceArgs(&joinPort, &cfg, text);
  EXPECT_STREQ(text, "--join 10.0.0.5:8000");
  EXPECT_EQ(cfg.lastHost, "10.0.0.5:8000");
  // Saved on the way.
  defaults();
  cfgLoad(&cfg);
  EXPECT_EQ(cfg.port, 7900);
  EXPECT_EQ(cfg.lastHost, "10.0.0.5:8000");
}

}  // namespace
