/*
 * Lists the machine's IPv4 addresses and gives its host name, a millisecond clock, a sleep and UDP
 * sockets, all through Linux calls. Addresses and ports cross the interface in host byte order and
 * are swapped only where a sockaddr is read or filled. The address list joins two sources:
 * getifaddrs gives the addresses and flags, a netlink dump the aliases that replace interface
 * names. Two hooks, shared by the whole process, can take the place of the address list and the
 * clock. A descriptor from plat_udp_socket serves the other socket calls until plat_close.
 */
#include "src/platform_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// While a hook is null, the real system answers; passing null to plat_set_test_hooks brings it
// back.
static PlatTicksFn g_ticksHook = nullptr;
static PlatAddrsFn g_addrsHook = nullptr;

void plat_set_test_hooks(PlatTicksFn ticks, PlatAddrsFn addrs) {
  g_ticksHook = ticks;
  g_addrsHook = addrs;
}

namespace {

struct LinkAlias {
  char name[IF_NAMESIZE];
  char alias[256];
};

// Interface aliases come from a netlink link dump: sysfs shows the namespace it was mounted
// in, not necessarily the caller's. Failures leave the list short; names then stand in.
void link_aliases(std::vector<LinkAlias>& out) {
  int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return;
  struct {
    nlmsghdr h;
    ifinfomsg i;
  } req;
  std::memset(&req, 0, sizeof req);
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  req.h.nlmsg_type = RTM_GETLINK;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.i.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sendto(s, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(s);
    return;
  }
  // Dump parts can be as large as 32 KiB; a larger buffer never truncates one.
  std::vector<char> buf(65536);
  // The dump comes as several datagrams, each with several messages, so reading goes on until the
  // kernel's closing NLMSG_DONE, or an error.
  bool done = false;
  while (!done) {
    ssize_t n = recv(s, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      ifinfomsg* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
      // The bytes left for attributes once the headers are taken off; RTA_NEXT counts it down and
      // RTA_OK stops the walk at its end.
      int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *ifi));
      LinkAlias a;
      a.name[0] = a.alias[0] = 0;
      for (rtattr* at = IFLA_RTA(ifi); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
        const char* v = static_cast<const char*>(RTA_DATA(at));
        size_t vn = RTA_PAYLOAD(at);
        if (at->rta_type == IFLA_IFNAME) {
          // Bounded by both the payload and the array, with one byte kept for the terminator: a
          // name takes at most 15 of its 16 bytes.
          size_t k = strnlen(v, vn < sizeof a.name - 1 ? vn : sizeof a.name - 1);
          std::memcpy(a.name, v, k);
          a.name[k] = 0;
        } else if (at->rta_type == IFLA_IFALIAS) {
          size_t k = strnlen(v, vn < sizeof a.alias - 1 ? vn : sizeof a.alias - 1);
          std::memcpy(a.alias, v, k);
          a.alias[k] = 0;
        }
      }
      if (a.name[0] && a.alias[0]) out.push_back(a);
    }
  }
  close(s);
}

int prefix_of(const sockaddr* mask) {
  if (!mask || mask->sa_family != AF_INET) return 32;
  uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  int p = 0;
  while (p < 32 && (m & (0x80000000u >> p))) p++;
  return p;
}

bool system_addrs(std::vector<PlatAddr>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::vector<LinkAlias> aliases;
  link_aliases(aliases);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may have no address at all (null); one with two IPv4 addresses gives two
    // entries.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    PlatAddr e;
    std::memset(&e, 0, sizeof e);
    const char* desc = a->ifa_name;
    for (const LinkAlias& l : aliases)
      if (std::strcmp(l.name, a->ifa_name) == 0) desc = l.alias;
    // The entry was zeroed, so a description cut here still ends in a zero.
    std::strncpy(e.desc, desc, sizeof e.desc - 1);
    e.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    e.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    e.ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    e.prefix = prefix_of(a->ifa_netmask);
    out.push_back(e);
  }
  freeifaddrs(list);
  return true;
}

sockaddr_in inet_addr_of(uint32_t ip, int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

}  // namespace

bool plat_ipv4_addrs(std::vector<PlatAddr>& out) {
  if (g_addrsHook) return g_addrsHook(out);
  return system_addrs(out);
}

void plat_computer_name(char* out, int n) {
  if (!out || n <= 0) return;
  char host[256];
  if (gethostname(host, sizeof host) != 0) host[0] = 0;
  // A name that was cut to fit may come back without its terminator.
  host[sizeof host - 1] = 0;
  size_t k = std::strlen(host);
  if (k > static_cast<size_t>(n - 1)) k = n - 1;
  std::memcpy(out, host, k);
  out[k] = 0;
}

unsigned long plat_ticks(void) {
  if (g_ticksHook) return g_ticksHook();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Counts from an arbitrary start, not the time of day, so only differences mean something: 12 s
  // and 345678901 ns give 12345.
  return static_cast<unsigned long>(ts.tv_sec) * 1000ul + static_cast<unsigned long>(ts.tv_nsec / 1000000);
}

void plat_sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into t, so the next round sleeps only the rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

PlatSocket plat_udp_socket(void) {
  // Non-blocking: with no datagram waiting, plat_recv_from returns -1 at once.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return s < 0 ? PLAT_NO_SOCKET : s;
}

bool plat_set_broadcast(PlatSocket s) {
  int one = 1;
  return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool plat_bind(PlatSocket s, uint32_t ip, int port) {
  sockaddr_in a = inet_addr_of(ip, port);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

int plat_send_to(PlatSocket s, const void* data, int len, uint32_t ip, int port) {
  sockaddr_in a = inet_addr_of(ip, port);
  ssize_t n = sendto(s, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n < 0 ? -1 : static_cast<int>(n);
}

// A result of 0 is an empty datagram, not an end; -1 stands for nothing waiting as well as for a
// failure, which errno tells apart. Bytes of a datagram beyond cap are lost.
int plat_recv_from(PlatSocket s, void* buf, int cap, uint32_t* from_ip) {
  sockaddr_in a;
  socklen_t alen = sizeof a;
  std::memset(&a, 0, sizeof a);
  ssize_t n = recvfrom(s, buf, static_cast<size_t>(cap), 0, reinterpret_cast<sockaddr*>(&a), &alen);
  if (n < 0) return -1;
  if (from_ip) *from_ip = ntohl(a.sin_addr.s_addr);
  return static_cast<int>(n);
}

void plat_close(PlatSocket s) {
  if (s != PLAT_NO_SOCKET) close(s);
}
