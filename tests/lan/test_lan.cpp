// Discovery logic driven through the test hooks: the clock and the address list are the
// test's, datagrams are handed in directly, and the listener stays closed. No socket is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/lan.h"
#include "src/platform/platform_net.h"
#include "src/printable.h"

using namespace lan_internal;

namespace {

// State behind the two hooks. The clock stands still unless a test moves it, so ages in the tests
// are exact, and it may also be set back to give a later entry an older tick.
unsigned long g_now = 0;
std::vector<PlatAddr> g_addrs;
bool g_addrsOk = true;

unsigned long fake_ticks() { return g_now; }
// Hands the list over even when it reports failure, so a test can tell whether the caller heeds
// the result or just reads the list.
bool fake_addrs(std::vector<PlatAddr>& out) {
  out = g_addrs;
  return g_addrsOk;
}

uint32_t ip(const char* text) {
  unsigned a, b, c, d;
  EXPECT_EQ(std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << text;
  return a << 24 | b << 16 | c << 8 | d;
}

std::string dotted(uint32_t v) {
  char s[32];
  ipstr(v, s, sizeof s);
  return s;
}

PlatAddr addr(const char* desc, const char* text, int prefix = 24, int up = 1, int loopback = 0) {
  PlatAddr a;
  std::memset(&a, 0, sizeof a);
  std::snprintf(a.desc, sizeof a.desc, "%s", desc);
  a.up = up;
  a.loopback = loopback;
  a.ip = ip(text);
  a.prefix = prefix;
  return a;
}

// Builds the packet byte by byte, independently of Announce: magic in 0 to 3, port low byte first
// in 4 and 5, total in 6, joined in 7, name in 8 to 39. It is filled at no less than 40 bytes and
// resized last, so a length of 39 only loses its final byte and a longer one ends in 0xEE filler.
std::vector<uint8_t> datagram(int port, int total, int joined, const char* name, int len = 40,
                              const char* magic = "VXRS") {
  std::vector<uint8_t> d(len > 40 ? len : 40, 0xEE);
  std::memcpy(d.data(), magic, 4);
  d[4] = port & 0xFF;
  d[5] = port >> 8;
  d[6] = static_cast<uint8_t>(total);
  d[7] = static_cast<uint8_t>(joined);
  std::memset(d.data() + 8, 0, 32);
  std::memcpy(d.data() + 8, name, std::strlen(name) < 32 ? std::strlen(name) : 32);
  d.resize(len);
  return d;
}

void hear(const char* from, int port, const char* name = "host", int total = 2, int joined = 1) {
  std::vector<uint8_t> d = datagram(port, total, joined, name);
  take(d.data(), static_cast<int>(d.size()), ip(from));
}

// Besides returning the list, a poll drops the entries that are too old at g_now, which is why
// some tests call it and ignore the result. A count of zero or less gives an empty vector.
std::vector<lan_game> poll(int max = MAX_GAMES) {
  lan_game out[MAX_GAMES + 4];
  int n = lan_poll(out, max);
  return std::vector<lan_game>(out, out + (n > 0 ? n : 0));
}

std::string addrs_of(const std::vector<lan_game>& list) {
  std::string s;
  for (const lan_game& g : list) s += std::string(s.empty() ? "" : " ") + g.addr + ":" + std::to_string(g.port);
  return s;
}

// The games listed, whatever their order.
std::string set_of(const std::vector<lan_game>& list) {
  std::vector<std::string> all;
  for (const lan_game& g : list) all.push_back(std::string(g.addr) + ":" + std::to_string(g.port));
  std::sort(all.begin(), all.end());
  std::string s;
  for (const std::string& e : all) s += (s.empty() ? "" : " ") + e;
  return s;
}

class LanLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_set_test_hooks(fake_ticks, fake_addrs);
    lan_loopback_only = 0;
    g_addrs.clear();
    g_addrsOk = true;
    // Age out whatever an earlier test left in the list.
    g_now += 1000000;
    // The list outlives a single test, and entries go only when a poll finds them too old. The
    // hooks must be in place first, so that this poll sees the moved clock.
    poll();
  }
  // The hooks and lan_loopback_only outlast the fixture, so they are reset here, also after a
  // failed assertion. g_now keeps its value, and the next SetUp moves it further on.
  void TearDown() override {
    plat_set_test_hooks(nullptr, nullptr);
    lan_loopback_only = 0;
  }
};

TEST_F(LanLogic, PreferredAddress) {
  struct Case {
    const char* what;
    std::vector<PlatAddr> addrs;
    int result;
    const char* text;
    int radmin;
  };
  const Case cases[] = {
      {"no interface", {}, 0, "127.0.0.1", 0},
      {"none usable",
       {addr("down", "10.1.1.1", 24, 0), addr("lo", "10.2.2.2", 8, 1, 1), addr("eth0", "169.254.1.1", 16),
        addr("eth1", "127.0.0.2", 8)},
       0,
       "127.0.0.1",
       0},
      {"Radmin address after a private one", {addr("eth0", "10.0.0.5"), addr("vpn", "26.1.2.3", 8)}, 1, "26.1.2.3", 1},
      {"172.15 is public, 172.20 private", {addr("a", "172.15.0.1", 16), addr("b", "172.20.0.1", 16)}, 1, "172.20.0.1", 0},
      {"172.31 private, 172.32 public", {addr("a", "172.32.0.1", 16), addr("b", "172.31.0.1", 16)}, 1, "172.31.0.1", 0},
      {"192 with any second octet", {addr("a", "172.15.0.1", 16), addr("b", "192.0.2.1")}, 1, "192.0.2.1", 0},
      {"10 private, 11 public", {addr("a", "11.0.0.1", 8), addr("b", "10.0.0.1", 8)}, 1, "10.0.0.1", 0},
      {"only a public address", {addr("eth0", "8.8.8.8")}, 1, "8.8.8.8", 0},
      {"first of two public addresses", {addr("a", "8.8.8.8"), addr("b", "9.9.9.9")}, 1, "8.8.8.8", 0},
      {"adapter described as Radmin", {addr("eth0", "192.168.0.2"), addr("Radmin VPN", "8.8.4.4")}, 1, "8.8.4.4", 1},
      {"description match is case-sensitive", {addr("radmin vpn", "8.8.4.4"), addr("eth0", "10.0.0.1")}, 1, "10.0.0.1", 0},
      {"first Radmin interface wins",
       {addr("a", "10.0.0.1"), addr("b", "26.2.2.2", 8), addr("c", "26.1.1.1", 8)},
       1,
       "26.2.2.2",
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_addrs = k.addrs;
    char out[64];
    // Filling the buffer with 'x' exposes a missing terminator, and the 7 in radmin exposes a flag
    // left unwritten, which matters for the rows that expect 0.
    std::memset(out, 'x', sizeof out);
    int radmin = 7;
    EXPECT_EQ(lan_best_address(out, sizeof out, &radmin), k.result);
    EXPECT_STREQ(out, k.text);
    EXPECT_EQ(radmin, k.radmin);
  }

  // A small buffer is cut, not overrun; the Radmin flag may be left out.
  g_addrs = {addr("vpn", "26.1.2.3", 8)};
  char small[8];
  std::memset(small, 'x', sizeof small);
  // Of the 5 bytes offered, four hold "26.1" and one the terminator; the 'x' at index 5 shows that
  // nothing was written past them.
  EXPECT_EQ(lan_best_address(small, 5, nullptr), 1);
  EXPECT_STREQ(small, "26.1");
  EXPECT_EQ(small[5], 'x');
}

TEST_F(LanLogic, InterfaceScan) {
  struct Want {
    const char* ip;
    uint32_t mask;
    int radmin;
  };
  struct Case {
    const char* what;
    std::vector<PlatAddr> addrs;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"skips down, loopback, link-local and 127 addresses",
       {addr("down", "10.1.1.1", 24, 0), addr("lo", "10.2.2.2", 8, 1, 1), addr("eth0", "169.254.7.7", 16),
        addr("eth0", "127.0.0.2", 8), addr("eth0", "10.0.0.5", 24)},
       {{"10.0.0.5", 0xFFFFFF00u, 0}}},
      {"masks from prefix lengths",
       {addr("a", "10.0.0.5", 0), addr("b", "10.0.0.6", 8), addr("c", "10.0.0.7", 23), addr("d", "10.0.0.8", 32)},
       {{"10.0.0.5", 0, 0}, {"10.0.0.6", 0xFF000000u, 0}, {"10.0.0.7", 0xFFFFFE00u, 0}, {"10.0.0.8", 0xFFFFFFFFu, 0}}},
      {"Radmin by description or by 26.x",
       {addr("Radmin VPN", "8.8.8.8"), addr("My Radmin adapter", "10.0.0.1"), addr("radmin", "8.8.4.4"),
        addr("eth0", "26.1.2.3", 8), addr("eth0", "126.1.2.3", 8)},
       {{"8.8.8.8", 0xFFFFFF00u, 1},
        {"10.0.0.1", 0xFFFFFF00u, 1},
        {"8.8.4.4", 0xFFFFFF00u, 0},
        {"26.1.2.3", 0xFF000000u, 1},
        {"126.1.2.3", 0xFF000000u, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_addrs = k.addrs;
    Iface f[MAX_IFACES];
    int n = ifaces(f);
    // Fatal on purpose: the loop below indexes k.want by n.
    ASSERT_EQ(n, static_cast<int>(k.want.size()));
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(dotted(f[i].ip), k.want[i].ip);
      EXPECT_EQ(f[i].mask, k.want[i].mask) << k.want[i].ip;
      EXPECT_EQ(f[i].radmin != 0, k.want[i].radmin != 0) << k.want[i].ip;
    }
  }

  // Sixteen usable entries at most, counted after the skipped ones.
  g_addrs = {addr("eth0", "169.254.0.1", 16), addr("down", "10.9.9.9", 24, 0)};
  for (int i = 1; i <= 20; i++) {
    std::string a = "10.0.0." + std::to_string(i);
    g_addrs.push_back(addr("eth0", a.c_str()));
  }
  // One element more than the scan may fill; it is zeroed so that a write past the limit shows in
  // f[16].
  Iface f[MAX_IFACES + 1];
  std::memset(f, 0, sizeof f);
  ASSERT_EQ(ifaces(f), 16);
  EXPECT_EQ(dotted(f[0].ip), "10.0.0.1");
  EXPECT_EQ(dotted(f[15].ip), "10.0.0.16");
  EXPECT_EQ(f[16].ip, 0u);

  // A failed system query gives no interface.
  g_addrs = {addr("eth0", "10.0.0.5")};
  // The list still holds a usable address, so a count of 0 proves that the query's result was
  // checked.
  g_addrsOk = false;
  EXPECT_EQ(ifaces(f), 0);
}

TEST_F(LanLogic, BurstDestinations) {
  struct Case {
    const char* what;
    int loopbackOnly;
    std::vector<Iface> f;
    std::vector<const char*> want;
  };
  const Case cases[] = {
      {"no interface", 0, {}, {"255.255.255.255", "127.0.0.1"}},
      {"directed broadcasts in scan order; /0 repeats the limited one, /32 is the address",
       0,
       {{ip("10.0.0.5"), 0xFFFFFF00u, 0}, {ip("192.168.7.1"), 0, 0}, {ip("26.1.2.3"), 0xFFFFFFFFu, 1}},
       {"255.255.255.255", "10.0.0.255", "255.255.255.255", "26.1.2.3", "127.0.0.1"}},
      {"loopback-only sends to 127.0.0.1 alone", 1, {{ip("10.0.0.5"), 0xFFFFFF00u, 0}}, {"127.0.0.1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lan_loopback_only = k.loopbackOnly;
    uint32_t to[MAX_TARGETS];
    int n = targets(k.f.data(), static_cast<int>(k.f.size()), to);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.push_back(dotted(to[i]));
    EXPECT_EQ(got, std::vector<std::string>(k.want.begin(), k.want.end()));
  }

  // Sixteen interfaces fill the burst's room exactly.
  lan_loopback_only = 0;
  // The interfaces are all alike, yet each takes a place, as repeats are not merged: MAX_IFACES of
  // them plus the limited broadcast and loopback make up MAX_TARGETS.
  std::vector<Iface> many(MAX_IFACES, Iface{ip("10.1.0.1"), 0xFFFF0000u, 0});
  uint32_t to[MAX_TARGETS];
  EXPECT_EQ(targets(many.data(), MAX_IFACES, to), MAX_TARGETS);
  EXPECT_EQ(dotted(to[MAX_TARGETS - 1]), "127.0.0.1");
}

TEST_F(LanLogic, DatagramLayout) {
  Announce a;
  announce_fill(&a, 7845, 2, 1, "PC-1");
  // 7845 is 0x1EA5, sent low byte first. The elements not listed are zero, so the comparison also
  // requires the rest of the name field to be cleared.
  uint8_t want[40] = {'V', 'X', 'R', 'S', 0xA5, 0x1E, 2, 1, 'P', 'C', '-', '1'};
  EXPECT_EQ(std::memcmp(&a, want, 40), 0);

  // A long name keeps 31 characters and the terminator.
  announce_fill(&a, 0xBEEF, 3, 0, "a-computer-name-of-forty-characters-long");
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
  EXPECT_EQ(b[4], 0xEF);
  EXPECT_EQ(b[5], 0xBE);
  EXPECT_EQ(std::string(a.name), std::string("a-computer-name-of-forty-characters-long").substr(0, 31));
  EXPECT_EQ(a.name[31], 0);
}

TEST_F(LanLogic, DatagramsAcceptedOrIgnored) {
  std::vector<uint8_t> fullName = datagram(7845, 2, 1, "");
  // Fills the whole name field and leaves no terminator; the expected text has 31 letters because
  // the last byte gives way to NUL.
  std::memset(fullName.data() + 8, 'N', 32);
  struct Case {
    const char* what;
    std::vector<uint8_t> d;
    bool listed;
    const char* name;
  };
  const Case cases[] = {
      {"exactly 40 bytes", datagram(7845, 2, 1, "alpha"), true, "alpha"},
      {"39 bytes", datagram(7845, 2, 1, "alpha", 39), false, ""},
      {"empty", {}, false, ""},
      {"different magic", datagram(7845, 2, 1, "alpha", 40, "VXRT"), false, ""},
      {"magic in the wrong case", datagram(7845, 2, 1, "alpha", 40, "vxrs"), false, ""},
      {"longer than 40 bytes: the first 40 are used", datagram(7845, 2, 1, "alpha", 256), true, "alpha"},
      {"name without terminator: byte 39 becomes NUL", fullName, true, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
      {"port 0: nothing can be joined there", datagram(0, 2, 1, "alpha"), false, ""},
      {"port 65535", datagram(65535, 2, 1, "alpha"), true, "alpha"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Moves far past the age limit, so each case starts from an empty list and the size check
    // below counts only its own datagram.
    g_now += 100000;
    poll();
    take(k.d.data(), static_cast<int>(k.d.size()), ip("192.168.1.20"));
    std::vector<lan_game> got = poll();
    ASSERT_EQ(got.size(), k.listed ? 1u : 0u);
    if (!k.listed) continue;
    EXPECT_STREQ(got[0].addr, "192.168.1.20");
    EXPECT_STREQ(got[0].name, k.name);
    EXPECT_EQ(got[0].port, k.d[4] | k.d[5] << 8);
    EXPECT_EQ(got[0].total, 2);
    EXPECT_EQ(got[0].joined, 1);
    EXPECT_EQ(got[0].radmin, 0);
    EXPECT_EQ(got[0].seen, g_now);
  }

  // The Radmin flag comes from the sender's first octet only.
  g_now += 100000;
  poll();
  // The second sender has 26 as its second octet and must stay unflagged. The flagged one sorts
  // first, which fixes the indexes below.
  hear("26.0.0.10", 7845);
  hear("10.26.0.1", 7845);
  std::vector<lan_game> got = poll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].addr, "26.0.0.10");
  EXPECT_EQ(got[0].radmin, 1);
  EXPECT_STREQ(got[1].addr, "10.26.0.1");
  EXPECT_EQ(got[1].radmin, 0);
}

// A name from the network can hold anything: printed, it must stay on its line in its order,
// set no terminal state, and read back unambiguously. Letters, spaces and emoji stay.
TEST(LanNames, PrintableForm) {
  // The first string is the raw name, the second the expected output. A backslash is itself
  // escaped, so a name holding the characters \x0a cannot pass for an escaped newline. Some
  // literals are split because a hexadecimal escape takes in every hex digit after it: "\x9b"
  // followed by "31m" in one literal would be read as a longer number.
  struct Row {
    const char* name;
    const char* shown;
  } rows[] = {
      {"", ""},
      {"vx-host", "vx-host"},
      {"a\nfound: fake at 1.2.3.4:1", "a\\x0afound: fake at 1.2.3.4:1"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there\r", "tab\\x09here\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\x5cslash"},
      {"P\xc3\xa4ivi-PC \xe6\x97\xa5", "P\xc3\xa4ivi-PC \xe6\x97\xa5"},  // UTF-8 letters stay
      {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},                              // C1 control (CSI) in UTF-8
      {"\x9b" "31m", "\\x9b" "31m"},                                        // and as a bare byte
      {"\xc3(", "\\xc3("},                                                  // a cut sequence
      {"\xc0\xaf", "\\xc0\\xaf"},                                          // an over-long form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                // a surrogate
      {"\xf0\x9f\x8e\xae", "\xf0\x9f\x8e\xae"},                            // four bytes
      // What would move or break the line, or hide: the line and paragraph separators, a
      // right-to-left override, an isolate, a zero-width space, a byte-order mark, a soft hyphen.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xe2\\x80\\xa8" "b\\xe2\\x80\\xa9"},
      {"abc\xe2\x80\xae" "gpj.exe", "abc\\xe2\\x80\\xae" "gpj.exe"},
      {"\xe2\x81\xa6" "x\xe2\x81\xa9", "\\xe2\\x81\\xa6" "x\\xe2\\x81\\xa9"},
      {"a\xe2\x80\x8b" "b\xef\xbb\xbf" "c\xc2\xad", "a\\xe2\\x80\\x8b" "b\\xef\\xbb\\xbf" "c\\xc2\\xad"},
      // Accents, CJK, a no-break space and an emoji stay.
      {"caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\xc2\xa0\xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\xc2\xa0\xf0\x9f\x98\x80"},
  };
  for (const Row& r : rows) EXPECT_EQ(printable(r.name), r.shown) << r.shown;
}

TEST_F(LanLogic, GamesAreKeyedByAddressAndPort) {
  unsigned long t = g_now;
  hear("192.168.1.5", 7845, "first", 2, 1);
  hear("192.168.1.5", 7846, "second", 2, 1);
  EXPECT_EQ(addrs_of(poll()), "192.168.1.5:7845 192.168.1.5:7846");

  // A repeat refreshes name, players and the tick of that entry only.
  g_now = t + 3000;
  hear("192.168.1.5", 7845, "renamed", 4, 3);
  std::vector<lan_game> got = poll();
  ASSERT_EQ(got.size(), 2u);
  // Picked by name, so the checks do not depend on how two games at one address are ordered.
  const lan_game& g = std::strcmp(got[0].name, "renamed") == 0 ? got[0] : got[1];
  EXPECT_EQ(g.port, 7845);
  EXPECT_EQ(g.total, 4);
  EXPECT_EQ(g.joined, 3);
  EXPECT_EQ(g.seen, t + 3000);

  // The second game was heard at t and is now 4500 ticks old, so it goes; the refreshed one is
  // only 1500 old.
  g_now = t + 4500;
  got = poll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].name, "renamed");
}

TEST_F(LanLogic, Ageing) {
  unsigned long t = g_now;
  hear("10.0.0.1", 7845);
  // The limit is inclusive: an age of exactly 4000 is kept and 4001 is dropped.
  g_now = t + 4000;
  EXPECT_EQ(poll().size(), 1u);
  g_now = t + 4001;
  EXPECT_EQ(poll().size(), 0u);

  // Expired entries next to each other all go: the entry moved into a freed place is examined too.
  t = g_now;
  hear("10.0.0.1", 7845);
  g_now = t + 2000;
  hear("10.0.0.2", 7845);
  // Setting the clock back puts two more old entries behind the newer one. At t + 4500 the ages in
  // order of arrival are 4500, 2500, 4500 and 4500, so removal has to handle the start of the list
  // and two neighbours at its end.
  g_now = t;
  hear("10.0.0.3", 7845);
  hear("10.0.0.4", 7845);
  g_now = t + 4500;
  EXPECT_EQ(addrs_of(poll()), "10.0.0.2:7845");
}

TEST_F(LanLogic, SixteenGamesAtMost) {
  unsigned long t = g_now;
  hear("10.0.0.1", 7845);
  // The first game is made 1000 ticks older than the other fifteen, so that later exactly one of
  // them expires.
  g_now = t + 1000;
  for (int i = 2; i <= 16; i++) hear(("10.0.0." + std::to_string(i)).c_str(), 7845);
  EXPECT_EQ(poll().size(), 16u);

  // Full: a seventeenth game is dropped, a listed one still refreshes.
  g_now = t + 2000;
  hear("10.0.0.17", 7845);
  hear("10.0.0.5", 7845, "host", 2, 2);
  std::vector<lan_game> got = poll();
  ASSERT_EQ(got.size(), 16u);
  for (const lan_game& g : got) {
    EXPECT_STRNE(g.addr, "10.0.0.17");
    if (std::strcmp(g.addr, "10.0.0.5") == 0) {
      EXPECT_EQ(g.joined, 2);
    }
  }

  // Once one ages out, the seventeenth is listed on its next announce.
  g_now = t + 4001;
  // The first game is 4001 ticks old here, the others at most 3001, so one place becomes free.
  EXPECT_EQ(poll().size(), 15u);
  hear("10.0.0.17", 7845);
  got = poll();
  ASSERT_EQ(got.size(), 16u);
  EXPECT_NE(addrs_of(got).find("10.0.0.17:7845"), std::string::npos);
  EXPECT_EQ(addrs_of(got).find("10.0.0.1:"), std::string::npos);
}

// A flood of announcements from one sender, each for another port, beside real hosts: the
// sender gets a few entries, the hosts are all listed, and the sender's listed games still
// refresh.
TEST_F(LanLogic, OneSenderCannotCrowdOutOtherHosts) {
  unsigned long t = g_now;
  // Only the first four ports are kept for this sender. With the three real games the list holds
  // seven entries, well below sixteen, so it is the limit per sender that drops the rest.
  for (int port = 1; port <= 40; port++) hear("192.168.1.66", port, "forged");
  hear("192.168.1.5", 7845, "real");
  hear("192.168.1.5", 7846, "real");
  hear("192.168.1.7", 7845, "real");
  EXPECT_EQ(set_of(poll()), "192.168.1.5:7845 192.168.1.5:7846 192.168.1.66:1 192.168.1.66:2 192.168.1.66:3 "
                           "192.168.1.66:4 192.168.1.7:7845");
  g_now = t + 3000;
  // Sent in reverse, so ports 40 to 5 arrive before the listed ones. They must not displace ports
  // 1 to 4, which are then refreshed at t + 3000 and outlive the real games at t + 4500.
  for (int port = 40; port >= 1; port--) hear("192.168.1.66", port, "forged");
  g_now = t + 4500;
  EXPECT_EQ(set_of(poll()), "192.168.1.66:1 192.168.1.66:2 192.168.1.66:3 192.168.1.66:4");
  // Once they age out, the sender's other games can be listed.
  g_now = t + 8000;
  EXPECT_EQ(poll().size(), 0u);
  hear("192.168.1.66", 40, "forged");
  EXPECT_EQ(addrs_of(poll()), "192.168.1.66:40");
}

TEST_F(LanLogic, DisplayOrder) {
  hear("127.0.0.1", 7845);
  hear("192.168.1.9", 7845);
  hear("26.0.0.10", 7845);
  hear("192.168.1.10", 7845);
  EXPECT_EQ(addrs_of(poll()), "26.0.0.10:7845 192.168.1.10:7845 192.168.1.9:7845 127.0.0.1:7845");
  // The first `max` entries are taken in list order, then sorted.
  EXPECT_EQ(addrs_of(poll(2)), "192.168.1.9:7845 127.0.0.1:7845");
  // With a limit of 2 above, the two games heard first were taken, although others sort ahead of
  // them; a limit of 0 must give none.
  EXPECT_EQ(poll(0).size(), 0u);

  g_now += 5000;
  poll();
  hear("127.0.0.2", 7845);
  hear("26.9.0.1", 7845);
  hear("8.8.8.8", 7845);
  hear("26.10.0.1", 7845);
  hear("127.0.0.1", 7846);
  hear("10.0.0.1", 7845);
  EXPECT_EQ(addrs_of(poll()), "26.10.0.1:7845 26.9.0.1:7845 10.0.0.1:7845 8.8.8.8:7845 127.0.0.1:7846 127.0.0.2:7845");

  lan_game g;
  std::memset(&g, 0, sizeof g);
  std::snprintf(g.addr, sizeof g.addr, "127.0.0.1");
  EXPECT_EQ(sort_class(&g), 2);
  // Not a real address: it shows that the loopback test includes the dot after 127. Setting radmin
  // next moves the same entry to the first group, whatever its address.
  std::snprintf(g.addr, sizeof g.addr, "1270.0.0.1");
  EXPECT_EQ(sort_class(&g), 1);
  g.radmin = 1;
  EXPECT_EQ(sort_class(&g), 0);
}

}  // namespace
