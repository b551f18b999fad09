// Discovery over real sockets and interfaces. Every test body runs in network namespaces it
// creates (see netlab.h): the announcer's broadcasts and the listener's port stay inside them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/devmodes/devmodes.h"
#include "src/lan.h"
#include "src/platform/platform_net.h"
#include "tests/lan/netlab.h"

using namespace lan_internal;

namespace {

constexpr const char* LONG_NAME = "a-computer-name-of-forty-characters-long";

unsigned long g_now = 0;
unsigned long fake_ticks() { return g_now; }

std::string dotted(uint32_t v) {
  char s[32];
  ipstr(v, s, sizeof s);
  return s;
}

uint32_t ip(const char* text) {
  in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return ntohl(a.s_addr);
}

void set_hostname(const char* name) { ASSERT_EQ(sethostname(name, std::strlen(name)), 0) << std::strerror(errno); }

bool sh_all(const std::vector<std::string>& cmds) {
  for (const std::string& c : cmds) {
    bool ok = c.rfind("sink ", 0) == 0 ? lab_sink(c.substr(5)) : lab_sh(c);
    if (!ok) return false;
  }
  return true;
}

// Sends `d` from a socket bound to `from` (port 0 = any) to `to`:7847.
void send_from(const char* from, const char* to, const std::vector<uint8_t>& d) {
  PlatSocket s = plat_udp_socket();
  ASSERT_NE(s, PLAT_NO_SOCKET);
  ASSERT_TRUE(plat_bind(s, ip(from), 0)) << from << ": " << std::strerror(errno);
  EXPECT_EQ(plat_send_to(s, d.data(), static_cast<int>(d.size()), ip(to), LAN_PORT), static_cast<int>(d.size()))
      << std::strerror(errno);
  plat_close(s);
}

std::vector<uint8_t> datagram(int port, const char* name, size_t len = 40, const char* magic = "VXRS") {
  Announce a;
  announce_fill(&a, port, 2, 1, name);
  std::memcpy(a.magic, magic, 4);
  std::vector<uint8_t> d(len, 0x5A);
  std::memcpy(d.data(), &a, len < 40 ? len : 40);
  return d;
}

std::string listing(const std::vector<lan_game>& list) {
  std::string s;
  for (const lan_game& g : list)
    s += std::string(s.empty() ? "" : " ") + g.addr + ":" + std::to_string(g.port) + (g.radmin ? "R" : "");
  return s;
}

// A counter of the IP stack of this namespace (or of process `pid`'s): "Ip", "Udp" and its
// name as /proc/net/snmp shows them; -1 when it is not there.
long long snmp(const std::string& proto, const std::string& name, pid_t pid = 0) {
  std::ifstream f(pid ? "/proc/" + std::to_string(pid) + "/net/snmp" : std::string("/proc/net/snmp"));
  std::string head, values;
  while (std::getline(f, head) && std::getline(f, values)) {
    if (head.rfind(proto + ":", 0) != 0) continue;
    std::istringstream h(head), v(values);
    std::string key, value;
    while (h >> key && v >> value)
      if (key == name) return std::stoll(value);
  }
  return -1;
}

// Waits until the counter has reached `at`; false after 60 s.
bool counted(const std::string& proto, const std::string& name, long long at) {
  for (int i = 0; i < 60000; i++) {
    if (snmp(proto, name) >= at) return true;
    usleep(1000);
  }
  std::printf("%s %s stayed at %lld, short of %lld\n", proto.c_str(), name.c_str(), snmp(proto, name), at);
  return false;
}

// UDP datagrams of this namespace that have come to an end: read by a socket, dropped, or
// for a port or broadcast that nothing listens to.
long long udp_settled() {
  return snmp("Udp", "InDatagrams") + snmp("Udp", "InErrors") + snmp("Udp", "NoPorts") + snmp("Udp", "IgnoredMulti");
}

// Waits until every UDP datagram this namespace has sent so far (they all stay inside it) has
// come to an end: none waits in a socket's queue any longer.
bool all_settled() {
  long long sent = snmp("Udp", "OutDatagrams");
  for (int i = 0; i < 60000; i++) {
    if (udp_settled() >= sent) return true;
    usleep(1000);
  }
  std::printf("of %lld datagrams sent, %lld came to an end\n", sent, udp_settled());
  return false;
}

// Polls until `n` games are listed; at most 10 s.
std::vector<lan_game> poll_for(size_t n) {
  lan_game out[MAX_GAMES];
  int got = 0;
  for (int i = 0; i < 1000; i++) {
    got = lan_poll(out, MAX_GAMES);
    if (got >= static_cast<int>(n)) break;
    usleep(10000);
  }
  return std::vector<lan_game>(out, out + got);
}

// Waits until the interface holding `addr` is up and running (a veth reports its carrier a
// little after it is set up).
bool wait_usable(const char* addr) {
  for (int i = 0; i < 3000; i++) {  // 30 s: slow on a busy machine
    std::vector<PlatAddr> list;
    plat_ipv4_addrs(list);
    for (const PlatAddr& a : list)
      if (a.ip == ip(addr) && a.up) return true;
    usleep(10000);
  }
  std::printf("%s did not come up\n", addr);
  return false;
}

// Announce datagrams leaving any interface of this namespace, as seen by a packet tap.
struct Sent {
  std::string dev;
  std::string to;
  std::vector<uint8_t> payload;
};

class Tap {
 public:
  Tap() {
    // Only taps for all protocols see outgoing packets.
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    EXPECT_GE(fd_, 0) << "packet socket: " << std::strerror(errno);
  }
  ~Tap() {
    if (fd_ >= 0) close(fd_);
  }
  // Outgoing announces since the last call, in the order they were sent.
  std::vector<Sent> take() {
    std::vector<Sent> got;
    int idle = 0;
    while (idle < 5) {
      uint8_t b[2048];
      sockaddr_ll from;
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) {
        idle++;
        usleep(2000);
        continue;
      }
      if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || n < 28 ||
          b[9] != IPPROTO_UDP)
        continue;
      size_t ihl = (b[0] & 0x0F) * 4u;
      if (static_cast<size_t>(n) < ihl + 8 || (b[ihl + 2] << 8 | b[ihl + 3]) != LAN_PORT) continue;
      char dev[IF_NAMESIZE] = "?";
      if_indextoname(from.sll_ifindex, dev);
      uint32_t dst = static_cast<uint32_t>(b[16]) << 24 | b[17] << 16 | b[18] << 8 | b[19];
      got.push_back({dev, dotted(dst), std::vector<uint8_t>(b + ihl + 8, b + n)});
    }
    return got;
  }

 private:
  int fd_ = -1;
};

std::string route_of(const std::vector<Sent>& burst) {
  std::string s;
  for (const Sent& p : burst) s += std::string(s.empty() ? "" : " ") + p.dev + ">" + p.to;
  return s;
}

// ---------------------------------------------------------------------------------------------

struct IfaceCase {
  const char* what;
  std::vector<std::string> setup;
  const char* ifaces;  // "ip/mask/radmin ..." as the scan returns them
  int result;
  const char* best;
  int radmin;
};

class RealInterfaces : public ::testing::TestWithParam<IfaceCase> {};

TEST_P(RealInterfaces, ScanAndPreferredAddress) {
  const IfaceCase k = GetParam();
  RUN_IN_NETNS([&] {
    ASSERT_TRUE(sh_all(k.setup));
    Iface f[MAX_IFACES];
    int n = ifaces(f);
    std::string got;
    for (int i = 0; i < n; i++) {
      char m[16];
      std::snprintf(m, sizeof m, "%08x", f[i].mask);
      got += std::string(got.empty() ? "" : " ") + dotted(f[i].ip) + "/" + m + "/" + (f[i].radmin ? "1" : "0");
    }
    EXPECT_EQ(got, k.ifaces);
    char best[64];
    int radmin = -1;
    EXPECT_EQ(lan_best_address(best, sizeof best, &radmin), k.result);
    EXPECT_STREQ(best, k.best);
    EXPECT_EQ(radmin, k.radmin);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Lan, RealInterfaces,
    ::testing::Values(
        IfaceCase{"loopback_only", {}, "", 0, "127.0.0.1", 0},
        IfaceCase{"private_then_radmin_address",
                  {"sink s0", "ip addr add 10.0.0.5/24 dev s0", "sink s1", "ip addr add 26.1.2.3/8 dev s1"},
                  "10.0.0.5/ffffff00/0 26.1.2.3/ff000000/1",
                  1,
                  "26.1.2.3",
                  1},
        IfaceCase{"radmin_by_alias",
                  {"sink s0", "ip addr add 192.168.5.1/24 dev s0", "sink s1", "ip addr add 8.8.8.8/24 dev s1",
                   "ip link set s1 alias 'Radmin VPN'", "sink s2", "ip addr add 26.1.2.3/8 dev s2",
                   "ip link set s2 alias 'Radmin VPN'"},
                  "192.168.5.1/ffffff00/0 8.8.8.8/ffffff00/1 26.1.2.3/ff000000/1",
                  1,
                  "8.8.8.8",
                  1},
        IfaceCase{"alias_match_is_case_sensitive",
                  {"sink s0", "ip addr add 8.8.8.8/24 dev s0", "ip link set s0 alias 'radmin vpn'", "sink s1",
                   "ip addr add 9.9.9.9/24 dev s1"},
                  "8.8.8.8/ffffff00/0 9.9.9.9/ffffff00/0",
                  1,
                  "8.8.8.8",
                  0},
        IfaceCase{"only_172_20_is_private",
                  {"sink s0", "ip addr add 172.15.0.1/16 dev s0", "sink s1", "ip addr add 172.20.0.1/16 dev s1"},
                  "172.15.0.1/ffff0000/0 172.20.0.1/ffff0000/0",
                  1,
                  "172.20.0.1",
                  0},
        IfaceCase{"only_a_public_address", {"sink s0", "ip addr add 8.8.8.8/24 dev s0"}, "8.8.8.8/ffffff00/0", 1,
                  "8.8.8.8", 0},
        IfaceCase{"prefix_0_and_32",
                  {"sink s0", "ip addr add 10.0.0.5/0 dev s0", "sink s1", "ip addr add 192.168.7.1/32 dev s1"},
                  "10.0.0.5/00000000/0 192.168.7.1/ffffffff/0",
                  1,
                  "10.0.0.5",
                  0},
        IfaceCase{"unusable_interfaces_are_skipped",
                  {"sink s0", "ip addr add 169.254.3.3/16 dev s0", "ip addr add 127.1.0.1/8 dev s0", "sink s1",
                   "ip addr add 10.1.1.1/24 dev s1", "ip link set s1 down",
                   // Up, but its peer is down: no carrier.
                   "ip link add va type veth peer name vb", "ip addr add 10.2.2.2/24 dev va", "ip link set va up",
                   "ip addr add 10.9.9.9/32 dev lo"},
                  "",
                  0,
                  "127.0.0.1",
                  0}),
    [](const ::testing::TestParamInfo<IfaceCase>& i) { return std::string(i.param.what); });

TEST(LanNetns, AddressListNamesAndFlags) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(sh_all({"sink s0", "ip addr add 10.0.0.5/24 dev s0", "sink s1", "ip addr add 26.1.2.3/8 dev s1",
                        "ip link set s1 alias 'Radmin VPN'", "ip addr add 10.0.0.6/24 dev s0 label s0:two",
                        "ip link set s1 down"}));
    std::vector<PlatAddr> list;
    ASSERT_TRUE(plat_ipv4_addrs(list));
    std::string got;
    for (const PlatAddr& a : list)
      got += std::string(got.empty() ? "" : "; ") + a.desc + " " + dotted(a.ip) + "/" + std::to_string(a.prefix) +
             (a.up ? " up" : " down") + (a.loopback ? " loopback" : "");
    EXPECT_EQ(got, "lo 127.0.0.1/8 up loopback; s0 10.0.0.5/24 up; s0 10.0.0.6/24 up; Radmin VPN 26.1.2.3/8 down");

    // The computer name is cut to 31 characters.
    set_hostname(LONG_NAME);
    char name[32];
    plat_computer_name(name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(LONG_NAME).substr(0, 31));
  });
}

TEST(LanNetns, AnnounceBursts) {
  RUN_IN_NETNS([] {
    set_hostname(LONG_NAME);
    ASSERT_TRUE(sh_all({"sink s0", "ip addr add 10.0.0.5/24 dev s0", "ip route add default dev s0", "sink s1",
                        "ip addr add 192.168.7.1/32 dev s1"}));
    plat_set_test_hooks(fake_ticks, nullptr);
    Tap tap;
    const std::string first = "s0>255.255.255.255 s0>10.0.0.255 lo>192.168.7.1 lo>127.0.0.1";

    g_now = 1000;
    lan_announce(7845, 2, 1);
    std::vector<Sent> burst = tap.take();
    EXPECT_EQ(route_of(burst), first);
    Announce want;
    announce_fill(&want, 7845, 2, 1, std::string(LONG_NAME).substr(0, 31).c_str());
    for (const Sent& p : burst) {
      ASSERT_EQ(p.payload.size(), 40u) << p.to;
      EXPECT_EQ(std::memcmp(p.payload.data(), &want, 40), 0) << p.to;
    }

    // 499 ms after a burst nothing is sent; at 500 ms the next burst goes.
    g_now = 1499;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), "");
    g_now = 1500;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), first);

    // A new interface is used once the list is more than 4999 ms old, at the next burst.
    const std::string second = "s0>255.255.255.255 s0>10.0.0.255 lo>192.168.7.1 s2>10.9.255.255 lo>127.0.0.1";
    ASSERT_TRUE(sh_all({"sink s2", "ip addr add 10.9.0.1/16 dev s2"}));
    g_now = 5999;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), first);
    g_now = 6499;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), second);

    // Reopened after a stop: no throttle, the computer name is read and the list scanned afresh.
    lan_announce_stop();
    set_hostname("second-name");
    ASSERT_TRUE(sh_all({"ip link del s1"}));
    g_now = 6500;
    lan_announce(7846, 2, 1);
    burst = tap.take();
    EXPECT_EQ(route_of(burst), "s0>255.255.255.255 s0>10.0.0.255 s2>10.9.255.255 lo>127.0.0.1");
    announce_fill(&want, 7846, 2, 1, "second-name");
    for (const Sent& p : burst) EXPECT_EQ(std::memcmp(p.payload.data(), &want, 40), 0) << p.to;
    ASSERT_TRUE(sh_all({"sink s3", "ip addr add 10.3.0.1/24 dev s3"}));
    g_now = 11500;
    lan_announce(7846, 2, 1);
    EXPECT_EQ(route_of(tap.take()), "s0>255.255.255.255 s0>10.0.0.255 s2>10.9.255.255 s3>10.3.0.255 lo>127.0.0.1");
    lan_announce_stop();

    // A prefix of 0 turns the directed broadcast into the limited one.
    ASSERT_TRUE(sh_all({"ip link del s2", "ip link del s3", "ip addr flush dev s0", "ip addr add 10.0.0.5/0 dev s0",
                        "ip route add default dev s0"}));
    g_now = 12000;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), "s0>255.255.255.255 s0>255.255.255.255 lo>127.0.0.1");
    lan_announce_stop();
    plat_set_test_hooks(nullptr, nullptr);
  });
}

TEST(LanNetns, LoopbackOnlyCopyStaysOnLoopback) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(sh_all({"sink s0", "ip addr add 10.0.0.5/24 dev s0", "ip route add default dev s0"}));
    lan_loopback_only = 1;
    ASSERT_EQ(lan_listen(), 0);
    Tap tap;
    lan_announce(7845, 2, 1);
    EXPECT_EQ(route_of(tap.take()), "lo>127.0.0.1");
    // It hears its own game, as a test copy on this PC must.
    EXPECT_EQ(listing(poll_for(1)), "127.0.0.1:7845");
    lan_announce_stop();
    lan_listen_stop();
  });
}

TEST(LanNetns, Listener) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(sh_all({"ip addr add 192.168.1.9/32 dev lo", "ip addr add 192.168.1.10/32 dev lo",
                        "ip addr add 26.0.0.10/32 dev lo"}));
    ASSERT_EQ(lan_listen(), 0);
    // Everything pending is read in one poll; the address is the sender's. The poll comes
    // once the stack has handed all five to UDP (into the listener's queue).
    long long delivered = snmp("Ip", "InDelivers");
    send_from("192.168.1.9", "127.0.0.1", datagram(7845, "nine"));
    send_from("192.168.1.10", "127.0.0.1", datagram(7845, "short", 39));
    send_from("192.168.1.10", "127.0.0.1", datagram(7845, "foreign", 40, "XXRS"));
    send_from("26.0.0.10", "127.0.0.1", datagram(7846, "radmin", 300));
    send_from("127.0.0.1", "192.168.1.9", datagram(7845, "local"));
    ASSERT_TRUE(counted("Ip", "InDelivers", delivered + 5)) << "the five datagrams did not arrive";
    EXPECT_EQ(snmp("Ip", "InDelivers"), delivered + 5);
    lan_game out[MAX_GAMES];
    ASSERT_EQ(lan_poll(out, MAX_GAMES), 3);
    EXPECT_EQ(listing(std::vector<lan_game>(out, out + 3)), "26.0.0.10:7846R 192.168.1.9:7845 127.0.0.1:7845");
    EXPECT_STREQ(out[0].name, "radmin");

    // Listening again keeps the list; stopping keeps it too; a new listener starts empty.
    EXPECT_EQ(lan_listen(), 0);
    EXPECT_EQ(lan_poll(out, MAX_GAMES), 3);
    lan_listen_stop();
    EXPECT_EQ(lan_poll(out, MAX_GAMES), 3);
    ASSERT_EQ(lan_listen(), 0);
    EXPECT_EQ(lan_poll(out, MAX_GAMES), 0);
    lan_listen_stop();

    // Loopback-only: announces to other local addresses are not heard. The one to another
    // address has found no socket before the one to loopback is sent.
    lan_loopback_only = 1;
    ASSERT_EQ(lan_listen(), 0);
    delivered = snmp("Ip", "InDelivers");
    long long noPort = snmp("Udp", "NoPorts");
    send_from("192.168.1.10", "192.168.1.9", datagram(7845, "lan"));
    ASSERT_TRUE(counted("Ip", "InDelivers", delivered + 1)) << "the datagram to 192.168.1.9 did not arrive";
    EXPECT_EQ(snmp("Udp", "NoPorts"), noPort + 1) << "the datagram to 192.168.1.9 reached a socket";
    send_from("127.0.0.1", "127.0.0.1", datagram(7847, "loop"));
    EXPECT_EQ(listing(poll_for(1)), "127.0.0.1:7847");
    EXPECT_EQ(lan_poll(out, MAX_GAMES), 1);
    lan_listen_stop();
    lan_loopback_only = 0;
  });
}

TEST(LanNetns, PortHeldElsewhereIsRefused) {
  RUN_IN_NETNS([] {
    struct Holder {
      const char* what;
      const char* ip;
      bool reuse;
    };
    const Holder holders[] = {{"all addresses", "0.0.0.0", false},
                              {"all addresses, with address reuse", "0.0.0.0", true},
                              {"loopback", "127.0.0.1", false},
                              {"loopback, with address reuse", "127.0.0.1", true}};
    for (const Holder& h : holders) {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(s, 0);
      int one = 1;
      if (h.reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ASSERT_TRUE(plat_bind(s, ip(h.ip), LAN_PORT)) << h.what;
      for (int lo : {0, 1}) {
        lan_loopback_only = lo;
        EXPECT_EQ(lan_listen(), -1) << h.what << ", loopback-only " << lo;
      }
      close(s);
      EXPECT_EQ(lan_listen(), 0) << h.what;
      lan_listen_stop();
    }
    lan_loopback_only = 0;
  });
}

// ---------------------------------------------------------------------------------------------
// The find-hosts mode, each run in a process of its own as the program would run it.

// The searcher's clock while a test holds its window: it stands still until the test raises
// the release, then shows the window's end.
LabSignal* g_release = nullptr;
unsigned long g_window = 0;
unsigned long held_window() { return g_release->raised(0) ? 1000 + g_window : 1000; }

// Runs the mode in a child of the current namespace and prints its exit code last. With
// `release`, its window lasts until the test raises it.
LabChild find_hosts(int seconds, int loopback_only, LabSignal* release = nullptr) {
  return lab_spawn(
      [=] {
        lan_loopback_only = loopback_only;
        if (release) {
          g_release = release;
          g_window = 1000ul * static_cast<unsigned long>(seconds);
          plat_set_test_hooks(held_window, nullptr);
        }
        std::printf("exit %d\n", modeFindHosts(seconds));
      },
      false);
}

// A hosting copy's announcer: announces until `stop` is raised (with `once`, only its first
// burst goes); says when its first burst went.
LabChild host(int port, LabSignal& stop, bool once = false) {
  return lab_spawn(
      [port, &stop, once] {
        lan_announce(port, 2, 1);
        std::printf("announcing\n");
        while (!stop.raised(50))
          if (!once) lan_announce(port, 2, 1);
        lan_announce_stop();
      },
      false);
}

// Waits until the searcher listens on the port.
bool bound_by(LabChild& searcher) {
  for (int i = 0; i < 30000 && !lab_udp_bound(LAN_PORT); i++) usleep(2000);
  if (lab_udp_bound(LAN_PORT)) return true;
  std::printf("the searcher never listened:\n%s", searcher.out.c_str());
  return false;
}

TEST(LanNetns, FindHostsWithoutGames) {
  RUN_IN_NETNS([] {
    LabChild c = find_hosts(0, 0);
    EXPECT_EQ(lab_finish(c, 10000), 0);
    EXPECT_EQ(c.out, "this PC: 127.0.0.1\nno games found\nexit 0\n");

    ASSERT_TRUE(sh_all({"sink s0", "ip addr add 26.1.2.3/8 dev s0"}));
    c = find_hosts(1, 0);
    EXPECT_EQ(lab_finish(c, 10000), 0);
    EXPECT_EQ(c.out, "this PC: 26.1.2.3 (Radmin VPN)\nno games found\nexit 0\n");
  });
}

// The searcher's window lasts until the second host's announce has been read.
TEST(LanNetns, FindHostsListsGamesOnThisPc) {
  RUN_IN_NETNS([] {
    set_hostname("vx-host");
    LabSignal release;
    LabChild c = find_hosts(3, 0, &release);
    ASSERT_TRUE(bound_by(c));
    // Equal addresses keep the order in which the games were first heard: the first host's
    // announce has been read before the second host sends its own.
    LabSignal stop;
    LabChild h1 = host(7846, stop, true);
    ASSERT_TRUE(lab_wait_for(h1, "announcing", 60000)) << h1.out;
    ASSERT_TRUE(all_settled());
    LabChild h2 = host(7845, stop, true);
    ASSERT_TRUE(lab_wait_for(h2, "announcing", 60000)) << h2.out;
    ASSERT_TRUE(all_settled());
    release.raise();
    EXPECT_EQ(lab_finish(c, 60000), 0);
    stop.raise();
    EXPECT_EQ(lab_finish(h1, 10000), 0) << h1.out;
    EXPECT_EQ(lab_finish(h2, 10000), 0) << h2.out;
    EXPECT_EQ(c.out,
              "this PC: 127.0.0.1\n"
              "found: vx-host at 127.0.0.1:7846, 1 of 2 players\n"
              "found: vx-host at 127.0.0.1:7845, 1 of 2 players\n"
              "exit 0\n");
  });
}

// Forged announcements from one address, each for another port, flooding in before a real
// host on this PC starts and on after it was heard: the find-hosts mode still lists the real
// one. Each round has been read by the searcher before the next step.
TEST(LanNetns, FloodFromOneSenderLeavesTheRealHostListed) {
  RUN_IN_NETNS([] {
    set_hostname("vx-host");
    ASSERT_TRUE(sh_all({"ip addr add 192.168.1.66/32 dev lo"}));
    LabSignal release, stop;
    LabChild c = find_hosts(4, 0, &release);
    ASSERT_TRUE(bound_by(c));
    auto flood = [] {
      for (int port = 1; port <= 40; port++) send_from("192.168.1.66", "127.0.0.1", datagram(port, "forged"));
    };
    flood();
    ASSERT_TRUE(all_settled()) << "the flood was not read";
    LabChild h = host(7845, stop);
    ASSERT_TRUE(lab_wait_for(h, "announcing", 60000)) << h.out;
    ASSERT_TRUE(all_settled()) << "the host's announce was not read";
    flood();
    ASSERT_TRUE(all_settled()) << "the second flood was not read";
    release.raise();
    EXPECT_EQ(lab_finish(c, 60000), 0);
    stop.raise();
    EXPECT_EQ(lab_finish(h, 10000), 0) << h.out;
    EXPECT_NE(c.out.find("found: vx-host at 127.0.0.1:7845, 1 of 2 players\n"), std::string::npos) << c.out;
    int forged = 0;
    for (size_t at = c.out.find("found: forged at 192.168.1.66:"); at != std::string::npos;
         at = c.out.find("found: forged at 192.168.1.66:", at + 1))
      forged++;
    EXPECT_EQ(forged, MAX_PER_SENDER) << c.out;
  });
}

class SecondSearcher : public ::testing::TestWithParam<std::pair<int, int>> {};

// The first searcher's window lasts until the second has been refused.
TEST_P(SecondSearcher, IsRefused) {
  const int first_lo = GetParam().first, second_lo = GetParam().second;
  RUN_IN_NETNS([=] {
    LabSignal release;
    LabChild first = find_hosts(2, first_lo, &release);
    ASSERT_TRUE(lab_wait_for(first, "this PC:", 60000)) << first.out;
    ASSERT_TRUE(bound_by(first));

    LabChild second = find_hosts(2, second_lo);
    EXPECT_EQ(lab_finish(second, 60000), 0);
    EXPECT_EQ(second.out, "this PC: 127.0.0.1\ncannot listen for games (another copy is searching)\nexit 1\n");
    EXPECT_FALSE(lab_ended(first)) << "the first searcher should still be running";

    release.raise();
    EXPECT_EQ(lab_finish(first, 60000), 0);
    EXPECT_EQ(first.out, "this PC: 127.0.0.1\nno games found\nexit 0\n");
  });
}

INSTANTIATE_TEST_SUITE_P(Lan, SecondSearcher,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(0, 1), std::make_pair(1, 0),
                                           std::make_pair(1, 1)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& i) {
                           return std::string(i.param.first ? "loopback" : "all") + "_then_" +
                                  (i.param.second ? "loopback" : "all");
                         });

// Two namespaces joined by a veth pair: the host's directed broadcast reaches the other side.
TEST(LanNetns, AnnouncesCrossVethPair) {
  RUN_IN_NETNS([] {
    set_hostname(LONG_NAME);
    LabSignal linked, release;
    LabChild searcher = lab_spawn(
        [&linked, &release] {
          ASSERT_TRUE(linked.raised(60000));
          ASSERT_TRUE(sh_all({"ip addr add 10.77.0.2/24 dev vb", "ip link set vb up"}));
          ASSERT_TRUE(wait_usable("10.77.0.2"));
          // Its window lasts until the test has seen it read an announce.
          g_release = &release;
          g_window = 2000;
          plat_set_test_hooks(held_window, nullptr);
          std::printf("exit %d\n", modeFindHosts(2));
        },
        true);
    ASSERT_TRUE(sh_all({"ip link add va type veth peer name vb netns " + std::to_string(searcher.pid),
                        "ip addr add 10.77.0.1/24 dev va", "ip link set va up"}));
    linked.raise();
    ASSERT_TRUE(wait_usable("10.77.0.1"));
    ASSERT_TRUE(lab_wait_for(searcher, "this PC:", 60000)) << searcher.out;
    // Announces (a burst each 500 ms) until the searcher's namespace has read one.
    long long read = 0;
    for (int i = 0; i < 1200 && read < 1; i++) {
      lan_announce(7845, 2, 1);
      usleep(50000);
      read = snmp("Udp", "InDatagrams", searcher.pid);
    }
    lan_announce_stop();
    EXPECT_GE(read, 1) << "no announce was read on the other side";
    release.raise();
    EXPECT_EQ(lab_finish(searcher, 60000), 0);
    EXPECT_EQ(searcher.out, "this PC: 10.77.0.2\nfound: " + std::string(LONG_NAME).substr(0, 31) +
                                " at 10.77.0.1:7845, 1 of 2 players\nexit 0\n");
  });
}

}  // namespace
