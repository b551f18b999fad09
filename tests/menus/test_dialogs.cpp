// The Host and Join dialogs as models, driven headless through their procedures with a
// stand-in for LAN discovery and for the message box, and the self-test on the same.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "src/mpmenu.h"
#include "src/netplay.h"
#include "src/platform/mpview.h"
#include "src/settings.h"

namespace {

struct Fake {
  std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
  std::vector<lan_game> games;                             // what discovery hears now
  int polls = 0, listens = 0, stops = 0;
  int listenResult = 0;
  std::string best = "192.168.1.20";
  int radmin = 0, bestResult = 1;
} fake;

int fakeBest(char* out, int n, int* radmin) {
  snprintf(out, n, "%s", fake.best.c_str());
  if (radmin) *radmin = fake.radmin;
  return fake.bestResult;
}
int fakeListen() {
  fake.listens++;
  return fake.listenResult;
}
int fakePoll(lan_game* out, int max) {
  fake.polls++;
  int n = (int)fake.games.size() < max ? (int)fake.games.size() : max;
  for (int i = 0; i < n; i++) out[i] = fake.games[i];
  return n;
}
void fakeStop() { fake.stops++; }
int fakeBox(SDL_Window*, int, const char* caption, const char* text, bool) {
  fake.boxes.push_back({caption, text});
  return 1;
}

lan_game game(const char* name, const char* addr, int port, int radmin = 0, int joined = 1) {
  lan_game g = {};
  snprintf(g.name, sizeof g.name, "%s", name);
  snprintf(g.addr, sizeof g.addr, "%s", addr);
  g.port = port;
  g.total = 2;
  g.joined = joined;
  g.radmin = radmin;
  return g;
}

const std::pair<std::string, std::string> portBox(const char* caption) {
  return {caption, "The port must be between 1 and 65535."};
}
const std::pair<std::string, std::string> addressBox = {
    "Join a game", "Type the host's address, or wait for the game to appear in the list."};
const char radminNote[] = "Radmin VPN found: your partner will see this game in the Join list.";
const char plainNote[] =
    "No Radmin VPN found: this is your network address. A partner on another network needs Radmin VPN or a "
    "forwarded TCP port.";

const char loopbackNote[] = "The game listens on this PC only (loopback): a partner must play on this same PC.";
const char noNetworkNote[] = "No network connection found: only a partner on this same PC can join.";

std::function<void(MpDialog*)> script;
intptr_t scripted(MpDialog* d) {
  script(d);
  mp_dlg_dispatch(d);
  if (!d->ended) mp_user_cancel(d);
  return d->result;
}

class Dialogs : public testing::Test {
 protected:
  MpLan savedLan;
  MpDialogs savedDialogs;
  intptr_t (*savedModal)(MpDialog*);
  MpDialog* d = nullptr;
  void SetUp() override {
    fake = Fake();
    savedLan = mp_lan;
    savedDialogs = mp_dialogs;
    savedModal = mp_run_modal;
    mp_lan = {fakeBest, fakeListen, fakePoll, fakeStop};
    mp_dialogs.box = fakeBox;
    mp_run_modal = scripted;
    script = [](MpDialog*) {};
  }
  void TearDown() override {
    mp_dlg_destroy(d);
    mp_lan = savedLan;
    mp_dialogs = savedDialogs;
    mp_run_modal = savedModal;
  }
  MpDialog* host(int port = 7845, int delay = 3) {
    prepare(port, delay, nullptr);
    mp_dlg_destroy(d);
    d = mp_dlg_create(IDD_HOST, host_proc, nullptr, false);
    return d;
  }
  MpDialog* join(int port = 7845, const char* last = nullptr) {
    prepare(port, 3, last);
    mp_dlg_destroy(d);
    d = mp_dlg_create(IDD_JOIN, join_proc, nullptr, false);
    return d;
  }
  std::string text(int id) { return mp_dlg_item(d, id)->text; }
  std::vector<std::string> lines() { return mp_dlg_item(d, IDC_GAMES)->items; }
  void tick() { mp_dlg_send(d, MP_WM_TIMER, 1, 0); }
};

// The address shown is one the hosted game listens on: on loopback only, 127.0.0.1 whatever
// the network has.
TEST_F(Dialogs, HostShowsTheAddressNoteAndPresets) {
  struct Row {
    const char* best;
    int radmin, result;
    bool loopback;
    const char* shown;
    const char* note;
  } rows[] = {
      {"26.1.2.3", 1, 1, false, "26.1.2.3", radminNote},
      {"192.168.1.20", 0, 1, false, "192.168.1.20", plainNote},
      {"127.0.0.1", 0, 0, false, "127.0.0.1", noNetworkNote},  // no interface at all
      {"192.168.1.20", 0, 1, true, "127.0.0.1", loopbackNote},
      {"26.1.2.3", 1, 1, true, "127.0.0.1", loopbackNote},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.best) + (r.loopback ? " on loopback" : ""));
    fake.best = r.best;
    fake.radmin = r.radmin;
    fake.bestResult = r.result;
    net_loopback_only = r.loopback;
    host(7900, 5);
    net_loopback_only = false;
    EXPECT_EQ(text(IDC_ADDRESS), r.shown);
    EXPECT_EQ(text(IDC_NOTE), r.note);
    EXPECT_EQ(text(IDC_PORT), "7900");
    EXPECT_EQ(text(IDC_DELAY), "5");
    EXPECT_EQ(d->focus, IDC_ADDRESS);
  }
}

TEST_F(Dialogs, HostPortOutOfRangeIsRefused) {
  struct Row {
    const char* port;
    bool ok;
  } rows[] = {{"0", false},     {"", false},    {"65536", false}, {"99999999999", false},
              {"abc", false},   {"65535", true}, {"1", true},      {" 7900 ", true}};
  for (const Row& r : rows) {
    host();
    fake.boxes.clear();
    mp_dlg_set_text(d, IDC_PORT, r.port);
    mp_user_enter(d);
    EXPECT_EQ(d->ended, r.ok) << r.port;
    if (r.ok) {
      EXPECT_EQ(d->result, MP_IDOK);
      EXPECT_EQ(mp_current_choice()->mode, MP_HOST);
      EXPECT_EQ(mp_current_choice()->port, atoi(r.port));
      EXPECT_TRUE(fake.boxes.empty());
    } else {
      EXPECT_EQ(fake.boxes, (std::vector<std::pair<std::string, std::string>>{portBox("Host a game")})) << r.port;
      EXPECT_EQ(mp_current_choice()->mode, MP_NONE);
    }
  }
}

TEST_F(Dialogs, HostDelayIsClamped) {
  struct Row {
    const char* delay;
    int want;
  } rows[] = {{"0", 1}, {"", 1}, {"1", 1}, {"7", 7}, {"30", 30}, {"31", 30}, {"4294967296", 30}};
  for (const Row& r : rows) {
    host();
    mp_dlg_set_text(d, IDC_DELAY, r.delay);
    mp_user_click(d, MP_IDOK);
    ASSERT_TRUE(d->ended) << r.delay;
    EXPECT_EQ(mp_current_choice()->delay, r.want) << r.delay;
    EXPECT_TRUE(fake.boxes.empty());
  }
}

TEST_F(Dialogs, NumberFieldsTakeDigitsOnly) {
  host();
  mp_user_type(d, IDC_PORT, "7a8 4-5");
  EXPECT_EQ(text(IDC_PORT), "7845");
  mp_user_type(d, IDC_DELAY, "x");
  EXPECT_EQ(text(IDC_DELAY), "");
  mp_user_type(d, IDC_ADDRESS, "a b");
  EXPECT_EQ(text(IDC_ADDRESS), "a b");
}

TEST_F(Dialogs, CopyPutsTheAddressFieldOnTheClipboard) {
  host();
  mp_user_click(d, IDC_COPY);  // no clipboard without the video subsystem: nothing happens
  EXPECT_FALSE(d->ended);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  mp_user_type(d, IDC_ADDRESS, "10.0.0.5:7000");
  mp_user_click(d, IDC_COPY);
  char* clip = SDL_GetClipboardText();
  EXPECT_STREQ(clip, "10.0.0.5:7000");
  SDL_free(clip);
  mp_user_type(d, IDC_ADDRESS, std::string(70, '9').c_str());  // the field is read up to 63 characters
  mp_user_click(d, IDC_COPY);
  clip = SDL_GetClipboardText();
  EXPECT_EQ(std::string(clip), std::string(63, '9'));
  SDL_free(clip);
  EXPECT_FALSE(d->ended);
  SDL_Quit();
}

TEST_F(Dialogs, DialogResultAndUntouchedChoiceOnCancel) {
  mp_choice out;
  memset(&out, 0x5A, sizeof out);
  mp_choice before = out;
  script = [](MpDialog* d) {
    EXPECT_TRUE(d->visible);
    mp_user_type(d, IDC_PORT, "7900");
    mp_user_type(d, IDC_DELAY, "4");
    mp_user_enter(d);
  };
  EXPECT_EQ(mp_dialog(nullptr, 0, 7845, 3, "ignored", &out), 1);
  EXPECT_EQ(out.mode, MP_HOST);
  EXPECT_EQ(out.port, 7900);
  EXPECT_EQ(out.delay, 4);
  EXPECT_STREQ(out.addr, "");

  memcpy(&out, &before, sizeof out);
  for (auto how : {mp_user_cancel, +[](MpDialog* d) { mp_user_click(d, MP_IDCANCEL); }}) {
    script = how;
    EXPECT_EQ(mp_dialog(nullptr, 0, 7845, 3, nullptr, &out), 0);
    EXPECT_EQ(mp_dialog(nullptr, 1, 7845, 3, "10.0.0.2", &out), 0);
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
  }
  // A refused port keeps the dialog open; cancelling it then leaves the choice alone.
  script = [](MpDialog* d) {
    mp_user_type(d, IDC_PORT, "0");
    mp_user_enter(d);
    EXPECT_FALSE(d->ended);
  };
  EXPECT_EQ(mp_dialog(nullptr, 0, 7845, 3, nullptr, &out), 0);
  EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
}

TEST_F(Dialogs, JoinOpensWithTheLastHostAndStartsSearching) {
  join(7900, "10.0.0.7");
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.7");
  EXPECT_EQ(text(IDC_PORT), "7900");
  EXPECT_EQ(text(IDC_GAMES_LABEL), "Games found on your network and Radmin VPN:");
  EXPECT_EQ(fake.listens, 1);
  ASSERT_EQ(d->timers.size(), 1u);
  EXPECT_EQ(d->timers[0].id, 1u);
  EXPECT_EQ(d->timers[0].period, 300u);
  EXPECT_EQ(d->focus, IDC_GAMES);
  EXPECT_FALSE(mp_join_edited());  // filling the field is not the user's typing
  // A preset is put in whole, whatever its length.
  std::string longest = std::string(63, 'a') + ":65535";
  for (const auto& [preset, shown] : {std::pair<std::string, std::string>{" " + longest + "\t", " " + longest + "\t"},
                                      {longest + "5", longest + "5"}}) {
    join(7900, preset.c_str());
    EXPECT_EQ(text(IDC_ADDRESS), shown);
  }

  fake.listenResult = -1;
  join();
  EXPECT_EQ(text(IDC_GAMES_LABEL), "Games found: (search not available - another copy is already searching)");
  EXPECT_EQ(text(IDC_ADDRESS), "");
  tick();
  EXPECT_TRUE(lines().empty());
}

// What is typed against what Join does: the field holds the longest address joined (a 63-byte
// host name, a colon and five digits, the blanks around it not counted), which the settings
// keep whole; what does not fit is not taken, and said; what the field shows, without the
// blanks around it (Unicode spaces and invisible characters too), is joined (with the port
// field's port when it names none) and saved as the last host; what the new copy's --join
// would refuse is refused here, with its words, the dialog open.
TEST_F(Dialogs, JoinTakesWhatItShowsAndRefusesWhatJoiningWould) {
  std::string a63(63, 'a'), a104 = std::string(100, 'b') + ".net";
  std::string accent = std::string(62, 'c') + "\xC3\xA9";  // 64 bytes, the last letter two
  const std::vector<std::pair<std::string, std::string>> port = {portBox("Join a game")};
  auto refused = [](const char* why) { return std::vector<std::pair<std::string, std::string>>{{"Join a game", why}}; };
  const auto chars = refused("The address cannot hold blanks, quotes or semicolons.");
  const auto ipv6 = refused("IPv6 addresses cannot be joined: type an IPv4 address or a host name.");
  const auto bracketedIpv4 = refused("The address has brackets around an IPv4 address: type it without the brackets.");
  const auto bracketedName = refused("The address has brackets around a host name: type it without the brackets.");
  const auto bracket = refused(
      "The address holds a bracket out of place: type a host name or IPv4 address, then a colon and the port.");
  const auto noHost = refused("The address has no host name.");
  const auto colons =
      refused("The address holds more than one colon: type a host name or address, then a colon and the port.");
  const auto notNumber = refused("The port is not a number: type digits only.");
  const auto endsColon = refused("The address ends with a colon: type the port after it, or leave the colon out.");
  const auto tooLong = refused("The host name is too long (63 bytes at most).");
  auto notUtf8 = [&](const std::string& byte) {
    std::string why = "The address holds a byte that is not UTF-8 text (0x" + byte + "): type the address again.";
    return refused(why.c_str());
  };
  const std::pair<std::string, std::string> doesNotFit = {
      "Join a game",
      "That is too long for the address, and was not put in the field: a host name has at most 63 bytes, then a "
      "colon and the port (69 bytes in all)."};
  const std::string nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF", ideographic = "\xE3\x80\x80";
  struct Row {
    std::string typed;
    const char* port;
    std::string shown;   // what the field holds
    std::string addr;    // the choice's address, saved as the last host
    std::string joined;  // what --join is given; empty: refused
    std::vector<std::pair<std::string, std::string>> boxes;
  } rows[] = {
      {"", "7845", "", "", "", {addressBox}},
      {"  \t", "7845", "  \t", "", "", {addressBox}},
      {"", "0", "", "", "", {addressBox}},  // the address is checked first
      {"10.0.0.2 ", "7845", "10.0.0.2 ", "10.0.0.2", "10.0.0.2:7845", {}},
      {"10.0.0.2\t", "7845", "10.0.0.2\t", "10.0.0.2", "10.0.0.2:7845", {}},
      {" 127.0.0.1:7846 ", "7845", " 127.0.0.1:7846 ", "127.0.0.1:7846", "127.0.0.1:7846", {}},
      {" 127.0.0.1", "0", " 127.0.0.1", "", "", port},
      {"127.0.0.1" + nbsp, "7845", "127.0.0.1" + nbsp, "127.0.0.1", "127.0.0.1:7845", {}},
      {"127.0.0.1" + zwsp, "7845", "127.0.0.1" + zwsp, "127.0.0.1", "127.0.0.1:7845", {}},
      {bom + ideographic + "10.0.0.2:7000" + nbsp, "7845", bom + ideographic + "10.0.0.2:7000" + nbsp, "10.0.0.2:7000",
       "10.0.0.2:7000", {}},
      {"a\"b", "7845", "a\"b", "", "", chars},
      {"a b", "7845", "a b", "", "", chars},
      {"'pc'", "7845", "'pc'", "", "", chars},
      {"pc;x", "7845", "pc;x", "", "", chars},
      {"pc\tx", "7845", "pc\tx", "", "", chars},
      {"10.0" + nbsp + ".0.2", "7845", "10.0" + nbsp + ".0.2", "", "", chars},
      {"10.0.0.2\x7f:7845", "7845", "10.0.0.2\x7f:7845", "", "",
       refused("The address holds a control character (U+007F): type the address again.")},
      {"pc\x01x", "7845", "pc\x01x", "", "",
       refused("The address holds a control character (U+0001): type the address again.")},
      {"pc" + zwsp + "x", "7845", "pc" + zwsp + "x", "", "",
       refused("The address holds an invisible character (U+200B): type the address again by hand.")},
      {":7845", "7845", ":7845", "", "", noHost},
      {" :7845", "7845", " :7845", "", "", noHost},
      {":", "7845", ":", "", "", noHost},
      {"::1", "7845", "::1", "", "", ipv6},
      {"fe80::1", "7845", "fe80::1", "", "", ipv6},
      {"fe80::", "7845", "fe80::", "", "", ipv6},
      {"[::1]:7000", "7845", "[::1]:7000", "", "", ipv6},
      {"[fe80::1%eth0]:7845", "7845", "[fe80::1%eth0]:7845", "", "", ipv6},
      {"[::1", "7845", "[::1", "", "", ipv6},  // a bracket missing
      {"::1]:7845", "7845", "::1]:7845", "", "", ipv6},
      {"[::1]7845", "7845", "[::1]7845", "", "", ipv6},
      {"[10.0.0.2]", "7845", "[10.0.0.2]", "", "", bracketedIpv4},
      {"[127.0.0.1]:7000", "7845", "[127.0.0.1]:7000", "", "", bracketedIpv4},
      {"[pc.lan]:7000", "7845", "[pc.lan]:7000", "", "", bracketedName},
      {"[pc]", "7845", "[pc]", "", "", bracketedName},
      {"[]:7000", "7845", "[]:7000", "", "", bracket},
      {"pc]", "7845", "pc]", "", "", bracket},
      {"[pc.lan:7000]", "7845", "[pc.lan:7000]", "", "", bracket},
      {"[[pc]]", "7845", "[[pc]]", "", "", bracket},
      {"[10.0.0.2]x", "7845", "[10.0.0.2]x", "", "", bracket},
      {"a:b:c:1234", "7845", "a:b:c:1234", "", "", ipv6},
      {"a:b:c:1234:99999999999999999999", "7845", "a:b:c:1234:99999999999999999999", "", "", ipv6},
      {"::ffff:10.0.0.2", "7845", "::ffff:10.0.0.2", "", "", ipv6},
      {"fe80::1%eth0", "7845", "fe80::1%eth0", "", "", ipv6},
      {"fe80::1%eth0:7845", "7845", "fe80::1%eth0:7845", "", "", ipv6},
      {"::ffff:127.0.0.1:7845", "7845", "::ffff:127.0.0.1:7845", "", "", ipv6},
      {"64:ff9b::10.0.0.2:7845", "7845", "64:ff9b::10.0.0.2:7845", "", "", ipv6},
      {"localhost:7845:", "7845", "localhost:7845:", "", "", colons},
      {"cafe:7845:", "7845", "cafe:7845:", "", "", colons},
      {"face:7845:", "7845", "face:7845:", "", "", colons},
      {"deadbeef:7845:", "7845", "deadbeef:7845:", "", "", colons},
      {"10.0.0.2:7845:", "7845", "10.0.0.2:7845:", "", "", colons},
      {"pc:7845:7846", "7845", "pc:7845:7846", "", "", colons},
      {"10.0.0.2::7845", "7845", "10.0.0.2::7845", "", "", colons},
      {"10.0.0.2", "0", "10.0.0.2", "", "", port},
      {"10.0.0.2", "", "10.0.0.2", "", "", port},
      {"10.0.0.2", "65536", "10.0.0.2", "", "", port},
      {"10.0.0.2", "99999999999999999999", "10.0.0.2", "", "", port},
      {"host.example", "65535", "host.example", "host.example", "host.example:65535", {}},
      {"10.0.0.2:7000", "7845", "10.0.0.2:7000", "10.0.0.2:7000", "10.0.0.2:7000", {}},
      {"10.0.0.2:7000", "0", "10.0.0.2:7000", "10.0.0.2:7000", "10.0.0.2:7000", {}},  // the address names the port
      {"10.0.0.2:1", "7845", "10.0.0.2:1", "10.0.0.2:1", "10.0.0.2:1", {}},
      {"10.0.0.2:0", "7845", "10.0.0.2:0", "", "", port},
      {"10.0.0.2:65536", "7845", "10.0.0.2:65536", "", "", port},
      {"10.0.0.2:", "7845", "10.0.0.2:", "", "", endsColon},
      {"host:", "0", "host:", "", "", endsColon},
      {"10.0.0.2:+80", "7845", "10.0.0.2:+80", "", "", notNumber},
      {"10.0.0.2:80x", "7845", "10.0.0.2:80x", "", "", notNumber},
      {"10.0.0.2:-1", "7845", "10.0.0.2:-1", "", "", notNumber},
      {a63, "7845", a63, a63, a63 + ":7845", {}},
      {a63 + ":65535", "7845", a63 + ":65535", a63 + ":65535", a63 + ":65535", {}},  // the longest, whole
      {std::string(60, 'd') + ":7845", "7845", std::string(60, 'd') + ":7845", std::string(60, 'd') + ":7845",
       std::string(60, 'd') + ":7845", {}},
      {std::string(62, 'e') + ":7000", "7845", std::string(62, 'e') + ":7000", std::string(62, 'e') + ":7000",
       std::string(62, 'e') + ":7000", {}},
      {a63 + "a", "7845", a63 + "a", "", "", tooLong},
      {accent, "7845", accent, "", "", tooLong},
      // Longer than the field: not taken, so the field stays empty and Join asks for an address.
      {a63 + ":065535", "7845", "", "", "", {doesNotFit, addressBox}},
      {a104, "7845", "", "", "", {doesNotFit, addressBox}},
      // The limit is on what is joined: the blanks around it are not counted.
      {a63 + ":65535 ", "7845", a63 + ":65535 ", a63 + ":65535", a63 + ":65535", {}},
      {a63 + ":65535\n", "7845", a63 + ":65535\n", a63 + ":65535", a63 + ":65535", {}},
      {a63 + ":65535" + zwsp, "7845", a63 + ":65535" + zwsp, a63 + ":65535", a63 + ":65535", {}},
      {"\t" + a63 + ":65535" + nbsp + "\r\n", "7845", "\t" + a63 + ":65535" + nbsp + "\r\n", a63 + ":65535",
       a63 + ":65535", {}},
      {a63 + ":065535 ", "7845", "", "", "", {doesNotFit, addressBox}},
      // Bytes that are not UTF-8 are none of the characters above, wherever they stand.
      {"pc\xffx", "7845", "pc\xffx", "", "", notUtf8("FF")},
      {"127.0.0.1\xc2", "7845", "127.0.0.1\xc2", "", "", notUtf8("C2")},
      {"127.0.0.1\xa0", "7845", "127.0.0.1\xa0", "", "", notUtf8("A0")},  // not a no-break space
      {"pc\x80x", "7845", "pc\x80x", "", "", notUtf8("80")},                // not U+0080
      // U+0085 is a control character as U+0080 is, not a blank.
      {"127.0.0.1\xc2\x85", "7845", "127.0.0.1\xc2\x85", "", "",
       refused("The address holds a control character (U+0085): type the address again.")},
  };
  std::string folder = testing::TempDir() + "dialogs-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  snprintf(g_base, sizeof g_base, "%s/", folder.c_str());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed + " port " + r.port);
    join();
    fake.boxes.clear();
    fake.stops = 0;
    mp_user_type(d, IDC_ADDRESS, r.typed.c_str());
    mp_user_type(d, IDC_PORT, r.port);
    EXPECT_EQ(text(IDC_ADDRESS), r.shown);
    mp_user_enter(d);
    EXPECT_EQ(fake.boxes, r.boxes);
    bool ok = r.boxes.empty();
    EXPECT_EQ(d->ended, ok);
    if (ok) {
      EXPECT_EQ(d->result, MP_IDOK);
      const mp_choice* c = mp_current_choice();
      EXPECT_EQ(c->mode, MP_JOIN);
      EXPECT_EQ(c->addr, r.addr);
      EXPECT_EQ(c->port, net_address_port(r.joined.c_str()));
      EXPECT_EQ(fake.stops, 1);
      EXPECT_TRUE(d->timers.empty());
      // The new copy's words; it takes them as they are, and the last host read back from the
      // file with the choice's port is the same address.
      Settings cfg, back;
      char args[200];
      ASSERT_TRUE(choiceArgs(c, &cfg, args));
      EXPECT_EQ(args, "--join " + r.joined);
      std::string address;
      EXPECT_EQ(net_join_refusal(r.joined.c_str(), NET_DEFAULT_PORT, &address), nullptr);
      EXPECT_EQ(address, r.joined);
      cfgLoad(&back);
      EXPECT_EQ(back.lastHost, r.addr);
      EXPECT_EQ(joinAddress(back.lastHost.c_str(), (unsigned)c->port), r.joined);
    } else {
      EXPECT_EQ(fake.stops, 0);
      EXPECT_EQ(d->timers.size(), 1u);
    }
  }
  g_base[0] = 0;
  std::remove((folder + "/settings.ini").c_str());
  rmdir(folder.c_str());
}

// A last host from settings.ini is shown as it was read and joined as it is shown. One the
// address rule refuses (written by hand: blanks inside, too long, a colon too many, a port out
// of range, a control character; one the rule takes that is longer than a join's choice
// holds) is shown whole, escaped as every text from outside is, and Join says the rule's
// words; nothing is saved over it until a join is chosen, a Host choice's save keeps it, and
// the field takes edits within its length.
TEST_F(Dialogs, ALastHostIsJoinedWholeOrRefusedInTheRulesWords) {
  std::string a63(63, 'a'), a70(70, 'a'), zone = "[fe80::1%" + std::string(60, 'z') + "]:7845";
  std::string v6ish = "2001:0db8:0000:0000:0000:0000:0000:0001:abcdefghijklmnopqrstuvwxyz:7000";
  std::string twoPorts = "127.0.0.1:7000:x-" + std::string(60, 'x');
  std::string zeros = "10.0.0.2:" + std::string(61, '0') + "7845";
  const std::string nbsp = "\xC2\xA0";
  std::string notUtf8;
  for (int i = 0; i < 70; i++) notUtf8 += "\\x80";
  const char* colons = "The address holds more than one colon: type a host name or address, then a colon and the port.";
  const char* port = "The port must be between 1 and 65535.";
  const char* blanks = "The address cannot hold blanks, quotes or semicolons.";
  struct Row {
    std::string value;   // of last_host in the file
    std::string shown;   // in the field
    std::string joined;  // what --join is given
    std::string why;     // or the box that refuses it
  } rows[] = {
      {a63 + ":65535", a63 + ":65535", a63 + ":65535", ""},
      {nbsp + a63 + ":65535", a63 + ":65535", a63 + ":65535", ""},
      {a63 + ":65535" + nbsp + "\xE2\x80\x8B", a63 + ":65535", a63 + ":65535", ""},
      {"pc.lan", "pc.lan", "pc.lan:7900", ""},
      // Once joined on its first word, 127.0.0.1:7000, and saved as that.
      {"127.0.0.1:7000 and more words", "127.0.0.1:7000 and more words", "", blanks},
      {"pc.lan\t:7000", "pc.lan\\x09:7000", "", blanks},
      {v6ish, v6ish, "", colons},  // 71 bytes: once joined as 2001:7001
      {twoPorts, twoPorts, "", colons},  // 77 bytes: once joined as 127.0.0.1
      {zone, zone, "", "IPv6 addresses cannot be joined: type an IPv4 address or a host name."},
      {a63 + ":1234567890", a63 + ":1234567890", "", port},
      {"pc.lan:" + std::string(70, '9'), "pc.lan:" + std::string(70, '9'), "", port},
      {a70 + ":7000", a70 + ":7000", "", "The host name is too long (63 bytes at most)."},
      {"pc\x1b[2J:7000", "pc\\x1b[2J:7000", "",
       "The address holds a control character (U+001B): type the address again."},
      {std::string(70, '\x80'), notUtf8, "",
       "The address holds a byte that is not UTF-8 text (0x80): type the address again."},
      // Whole by the rule, but past what the choice holds: once joined as "10.0.0.2:" and 60 zeros.
      {zeros, zeros, "", "The address is too long (69 bytes at most): type the port without the zeros before it."},
      {a63 + ":0007900", a63 + ":0007900", "",
       "The address is too long (69 bytes at most): type the port without the zeros before it."},
  };
  std::string folder = testing::TempDir() + "dialogs-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  snprintf(g_base, sizeof g_base, "%s/", folder.c_str());
  const std::string ini = folder + "/settings.ini";
  auto readIni = [&] {
    std::ifstream f(ini, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const std::string file = "last_host = " + r.value + "\n";
    std::ofstream(ini, std::ios::binary) << file;
    Settings cfg;
    cfgLoad(&cfg);
    join(7900, cfg.lastHost.c_str());
    fake.boxes.clear();
    EXPECT_EQ(text(IDC_ADDRESS), r.shown);
    mp_user_enter(d);
    if (r.joined.empty()) {
      EXPECT_FALSE(d->ended);
      EXPECT_EQ(fake.boxes, (std::vector<std::pair<std::string, std::string>>{{"Join a game", r.why}}));
      EXPECT_EQ(readIni(), file);
      // A Host choice saves the settings, the last host as it was.
      char args[200];
      mp_choice hosting = {MP_HOST, 7900, 3, ""};
      ASSERT_TRUE(choiceArgs(&hosting, &cfg, args));
      Settings back;
      cfgLoad(&back);
      EXPECT_EQ(back.lastHost, cfg.lastHost);
      EXPECT_NE(readIni().find("\nlast_host = " + cfg.lastHost + "\n"), std::string::npos);
      // Past the field's limit, edits within its length are taken, one past it is not. Join
      // then takes the field.
      if (r.shown.size() > NET_MAX_ADDRESS) {
        fake.boxes.clear();
        mp_user_type(d, IDC_ADDRESS, (r.shown + "x").c_str());
        EXPECT_EQ(text(IDC_ADDRESS), r.shown);
        EXPECT_EQ(fake.boxes.size(), 1u);
        std::string shorter = r.shown.substr(0, r.shown.size() - 1);
        mp_user_type(d, IDC_ADDRESS, shorter.c_str());
        EXPECT_EQ(text(IDC_ADDRESS), shorter);
      }
      mp_user_type(d, IDC_ADDRESS, "10.0.0.2");
      fake.boxes.clear();
      mp_user_enter(d);
      ASSERT_TRUE(d->ended) << (fake.boxes.empty() ? "" : fake.boxes[0].second);
      EXPECT_STREQ(mp_current_choice()->addr, "10.0.0.2");
      continue;
    }
    ASSERT_TRUE(d->ended) << (fake.boxes.empty() ? "" : fake.boxes[0].second);
    char args[200];
    ASSERT_TRUE(choiceArgs(mp_current_choice(), &cfg, args));
    EXPECT_EQ(args, "--join " + r.joined);
    Settings back;
    cfgLoad(&back);
    EXPECT_EQ(back.lastHost, r.shown);
  }
  g_base[0] = 0;
  std::remove(ini.c_str());
  rmdir(folder.c_str());
}

TEST_F(Dialogs, RefreshListsGamesAndFillsTheFields) {
  join(7845, "10.0.0.7");
  fake.games = {game("alpha", "26.0.0.10", 7900, 1), game("beta", "192.168.1.9", 7845)};
  tick();
  EXPECT_EQ(lines(), (std::vector<std::string>{"alpha  -  26.0.0.10 (Radmin)  -  1 of 2 players",
                                               "beta  -  192.168.1.9  -  1 of 2 players"}));
  EXPECT_EQ(mp_lb_sel(d, IDC_GAMES), 0);
  EXPECT_EQ(text(IDC_ADDRESS), "26.0.0.10");
  EXPECT_EQ(text(IDC_PORT), "7900");

  // Clicking a game fills the fields with it.
  mp_user_select(d, IDC_GAMES, 1);
  EXPECT_EQ(text(IDC_ADDRESS), "192.168.1.9");
  EXPECT_EQ(text(IDC_PORT), "7845");

  // The selected game no longer heard: the first game is selected and fills the fields.
  fake.games = {game("alpha", "26.0.0.10", 7900, 1)};
  tick();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(mp_lb_sel(d, IDC_GAMES), 0);
  EXPECT_EQ(text(IDC_ADDRESS), "26.0.0.10");

  // Nothing heard any more: the list empties, the fields stay.
  fake.games.clear();
  tick();
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(mp_lb_sel(d, IDC_GAMES), -1);
  EXPECT_EQ(text(IDC_ADDRESS), "26.0.0.10");
  EXPECT_EQ(text(IDC_PORT), "7900");
}

TEST_F(Dialogs, RefreshKeepsTheSelectionIndexAndSkipsUnchangedLists) {
  join();
  fake.games = {game("a", "10.0.0.1", 7845), game("b", "10.0.0.2", 7845), game("c", "10.0.0.3", 7845)};
  tick();
  mp_user_select(d, IDC_GAMES, 1);
  fake.games = {game("a", "10.0.0.1", 7845), game("c", "10.0.0.3", 7845)};
  tick();
  EXPECT_EQ(mp_lb_sel(d, IDC_GAMES), 1);  // the index, now another game
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.3");
  int polls = fake.polls;
  // A new name or total alone is not shown; a change of joined is.
  fake.games[1] = game("renamed", "10.0.0.3", 7845);
  fake.games[1].total = 4;
  tick();
  EXPECT_EQ(fake.polls, polls + 1);
  EXPECT_EQ(lines()[1], "c  -  10.0.0.3  -  1 of 2 players");
  fake.games[1].joined = 2;
  tick();
  EXPECT_EQ(lines()[1], "renamed  -  10.0.0.3  -  2 of 4 players");
  // Another port on the same address is another game.
  fake.games[1].port = 7846;
  tick();
  EXPECT_EQ(text(IDC_PORT), "7846");
}

TEST_F(Dialogs, TypedAddressIsKeptUntilAGameIsClicked) {
  join();
  fake.games = {game("a", "10.0.0.1", 7845)};
  tick();
  mp_user_type(d, IDC_ADDRESS, "example.net:7000");
  EXPECT_TRUE(mp_join_edited());
  fake.games.push_back(game("b", "10.0.0.2", 7900));
  tick();
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(text(IDC_ADDRESS), "example.net:7000");
  EXPECT_EQ(text(IDC_PORT), "7845");
  mp_user_select(d, IDC_GAMES, 1);
  EXPECT_FALSE(mp_join_edited());
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.2");
  EXPECT_EQ(text(IDC_PORT), "7900");
  fake.games = {game("c", "10.0.0.3", 7000)};
  tick();
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.3");
  // A change notification while another control has the focus is not typing.
  mp_user_focus(d, IDC_PORT);
  mp_dlg_send(d, MP_WM_COMMAND, mp_command_wparam(IDC_ADDRESS, MP_EN_CHANGE), mp_dlg_handle(d, IDC_ADDRESS));
  EXPECT_FALSE(mp_join_edited());
}

// With the caret in the address field and nothing typed there, each game that fills the
// fields fills both; typing there stops the fill.
TEST_F(Dialogs, FocusedAddressFieldIsFilledUntilTheUserTypes) {
  join(7845, "10.0.0.7");
  mp_user_focus(d, IDC_ADDRESS);
  fake.games = {game("a", "10.0.0.1", 7900)};
  tick();
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.1");
  EXPECT_EQ(text(IDC_PORT), "7900");
  EXPECT_FALSE(mp_join_edited());
  fake.games = {game("b", "10.0.0.2", 7901)};  // the selected game gone: the next one fills
  tick();
  EXPECT_EQ(text(IDC_ADDRESS), "10.0.0.2");
  EXPECT_EQ(text(IDC_PORT), "7901");
  mp_user_enter(d);
  ASSERT_TRUE(d->ended);
  EXPECT_STREQ(mp_current_choice()->addr, "10.0.0.2");
  EXPECT_EQ(mp_current_choice()->port, 7901);

  join(7845, "10.0.0.7");
  mp_user_focus(d, IDC_ADDRESS);
  mp_user_type(d, IDC_ADDRESS, "example.net");
  tick();
  EXPECT_EQ(text(IDC_ADDRESS), "example.net");
  EXPECT_EQ(text(IDC_PORT), "7845");
}

TEST_F(Dialogs, DoubleClickJoinsThatGame) {
  mp_choice out = {};
  script = [](MpDialog* d) {
    fake.games = {game("a", "10.0.0.1", 7845), game("b", "192.168.1.30", 7901)};
    mp_dlg_send(d, MP_WM_TIMER, 1, 0);
    mp_user_type(d, IDC_ADDRESS, "typed");
    mp_user_dblclick(d, IDC_GAMES, 1);
    EXPECT_FALSE(d->ended);  // the press is posted
    EXPECT_EQ(d->posted.size(), 1u);
  };
  EXPECT_EQ(mp_dialog(nullptr, 1, 7845, 3, nullptr, &out), 1);
  EXPECT_EQ(out.mode, MP_JOIN);
  EXPECT_STREQ(out.addr, "192.168.1.30");
  EXPECT_EQ(out.port, 7901);
  EXPECT_EQ(fake.stops, 1);
  // The last host shown, then a game of the list: the game is joined.
  script = [](MpDialog* d) {
    fake.games = {game("a", "10.0.0.1", 7845), game("b", "192.168.1.30", 7901)};
    mp_dlg_send(d, MP_WM_TIMER, 1, 0);
    mp_user_dblclick(d, IDC_GAMES, 1);
  };
  out = {};
  EXPECT_EQ(mp_dialog(nullptr, 1, 7845, 3, "pc.lan:7000", &out), 1);
  EXPECT_STREQ(out.addr, "192.168.1.30");
  EXPECT_EQ(out.port, 7901);
}

TEST_F(Dialogs, TimerTicksEvery300ms) {
  join();
  fake.games = {game("a", "10.0.0.1", 7845)};
  uint32_t due = d->timers[0].due;
  EXPECT_EQ(mp_dlg_timers(d, due - 1), 1);
  EXPECT_EQ(fake.polls, 0);
  EXPECT_EQ(mp_dlg_timers(d, due), 300);
  EXPECT_EQ(fake.polls, 1);
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(mp_dlg_timers(d, due + 1000), 300);  // late: one tick, not three
  EXPECT_EQ(fake.polls, 2);
  mp_user_cancel(d);
  EXPECT_TRUE(d->ended);
  EXPECT_EQ(d->result, 0);
  EXPECT_EQ(fake.stops, 1);
  EXPECT_EQ(mp_dlg_timers(d, due + 5000), -1);
}

TEST_F(Dialogs, MissingTemplate) {
  EXPECT_EQ(mp_dlg_create(102, host_proc, nullptr, false), nullptr);
  EXPECT_NE(mp_dlg_last_error(), 0u);
}

// The self-test on the same stand-ins (each run waits 3 s for the Join list).
TEST_F(Dialogs, SelfTestWithoutGames) {
  testing::internal::CaptureStdout();
  int rc = mp_selftest(7845, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, std::string("host dialog: address 192.168.1.20, port 7845, delay 3\n") + "  note: " + plainNote +
                     "\n"
                     "  Host pressed: mode 1 (1 = host), port 7845, delay 3\n"
                     "join dialog: 0 game(s) in the list\n"
                     "  address field: \"\", port field: 7845\n");
  EXPECT_EQ(fake.polls, 10);
  EXPECT_EQ(fake.stops, 2);  // Cancel, then the end of the test
}

TEST_F(Dialogs, SelfTestJoinsAGameAndFailsOnAClampedDelay) {
  fake.games = {game("HOSTPC", "127.0.0.1", 7900)};
  testing::internal::CaptureStdout();
  int rc = mp_selftest(7845, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("join dialog: 1 game(s) in the list\n"
                     "  HOSTPC  -  127.0.0.1  -  1 of 2 players\n"
                     "  address field: \"127.0.0.1\", port field: 7900\n"
                     "  Join pressed: mode 2 (2 = join), address 127.0.0.1, port 7900\n"),
            std::string::npos)
      << out;

  fake.games.clear();
  testing::internal::CaptureStdout();
  rc = mp_selftest(7845, 31);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("host dialog: address 192.168.1.20, port 7845, delay 31\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Host pressed: mode 1 (1 = host), port 7845, delay 30\n"), std::string::npos) << out;
}

}  // namespace
