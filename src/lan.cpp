/*
 * Sends and receives the small datagrams by which copies of the game find each other. The
 * announcing side opens its socket on the first call, then limits its own rate, so a waiting host
 * can call it as often as it likes. The listening side passes every datagram through one check
 * into a fixed table, and each poll drains the socket, drops stale games and hands out a sorted
 * copy. The two sides have separate sockets and state, and can run in the same process.
 */
#include "src/lan.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "src/platform/platform_net.h"

using namespace lan_internal;

// Read at every burst, but by the listener only when it binds, so it must be set before listening
// starts.
int lan_loopback_only = 0;

namespace {

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;
constexpr uint32_t LIMITED_BROADCAST = 0xFFFFFFFFu;
constexpr unsigned long BURST_MS = 500;
constexpr unsigned long RESCAN_MS = 5000;
// Eight bursts long, so a few lost datagrams do not make a game vanish from the list.
constexpr unsigned long AGE_MS = 4000;
constexpr int RECV_BUFFER = 256;

PlatSocket as = PLAT_NO_SOCKET;  // announce socket
PlatSocket ls = PLAT_NO_SOCKET;  // listen socket

// The announcer's state, refreshed each time the announce socket is opened.
char name[32];
Iface f[MAX_IFACES];
int c = 0;
unsigned long last = 0;
unsigned long last_scan = 0;

lan_game games[MAX_GAMES];
int ngames = 0;

void scan(unsigned long now) {
  c = ifaces(f);
  last_scan = now;
}

bool is_private(uint32_t ip) {
  unsigned a = ip >> 24, b = (ip >> 16) & 0xFF;
  return a == 192 || a == 10 || (a == 172 && b >= 16 && b <= 31);
}

bool sorts_before(const lan_game& a, const lan_game& b) {
  int ca = sort_class(&a), cb = sort_class(&b);
  if (ca != cb) return ca < cb;
  return std::strcmp(a.addr, b.addr) < 0;
}

}  // namespace

namespace lan_internal {

int ifaces(Iface* out) {
  std::vector<PlatAddr> list;
  if (!plat_ipv4_addrs(list)) return 0;
  int n = 0;
  for (const PlatAddr& a : list) {
    if (!a.up || a.loopback) continue;
    unsigned first = a.ip >> 24;
    if (first == 169 || first == 127) continue;
    Iface& e = out[n];
    e.ip = a.ip;
    // Prefix 24 gives 0xFFFFFF00. The ends are handled apart because shifting a 32-bit value by 32
    // is undefined.
    e.mask = a.prefix <= 0 ? 0 : a.prefix >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - a.prefix);
    e.radmin = std::strstr(a.desc, "Radmin") != nullptr || first == 26;
    if (++n == MAX_IFACES) break;
  }
  return n;
}

void ipstr(uint32_t ip, char* out, int n) {
  std::snprintf(out, n, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

int sort_class(const lan_game* g) {
  if (g->radmin) return 0;
  // Lower sorts first: Radmin VPN 0, other addresses 1, this PC 2.
  return std::strncmp(g->addr, "127.", 4) == 0 ? 2 : 1;
}

void announce_fill(Announce* a, int port, int total, int joined, const char* host) {
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->magic, "VXRS", 4);
  // The field is little-endian on the wire whatever the host's byte order.
  uint8_t le[2] = {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>((port >> 8) & 0xFF)};
  std::memcpy(&a->port, le, 2);
  a->total = static_cast<uint8_t>(total);
  a->joined = static_cast<uint8_t>(joined);
  // At most 31 bytes are copied over the zeroed field, so a long name is cut and still ends in
  // NUL.
  std::memcpy(a->name, host, strnlen(host, sizeof a->name - 1));
}

int targets(const Iface* list, int count, uint32_t* out) {
  int n = 0;
  // Loopback-only copies (tests, --loopback) must never broadcast to real networks.
  if (!lan_loopback_only) {
    out[n++] = LIMITED_BROADCAST;
    for (int i = 0; i < count; i++) out[n++] = list[i].ip | ~list[i].mask;
  }
  // Loopback is a target in both modes, so a copy searching on this PC hears the game too.
  out[n++] = LOOPBACK_IP;
  return n;
}

// Longer datagrams are accepted and the excess ignored; short ones or those without the magic are
// dropped.
void take(const uint8_t* data, int len, uint32_t from) {
  if (len < static_cast<int>(sizeof(Announce)) || std::memcmp(data, "VXRS", 4) != 0) return;
  char addr[32];
  ipstr(from, addr, sizeof addr);
  // Low byte first: 0xA7 and 0x1E make 0x1EA7, which is 7847.
  int port = data[4] | data[5] << 8;
  if (port == 0) return;  // no game can be joined there
  lan_game* g = nullptr;
  int fromSender = 0;
  // A game is known by address and port together, so one PC can list several; the same pass counts
  // the sender's entries for the limit below.
  for (int i = 0; i < ngames; i++) {
    if (std::strcmp(games[i].addr, addr) != 0) continue;
    fromSender++;
    if (games[i].port == port) g = &games[i];
  }
  if (!g) {
    // The limits stop only new entries; games already listed are still refreshed when the table is
    // full.
    if (ngames == MAX_GAMES || fromSender == MAX_PER_SENDER) return;
    g = &games[ngames++];
  }
  std::memcpy(g->addr, addr, sizeof g->addr);
  g->port = port;
  std::memcpy(g->name, data + 8, sizeof g->name);
  // The name comes from the network and may lack its NUL.
  g->name[sizeof g->name - 1] = 0;
  g->total = data[6];
  g->joined = data[7];
  g->seen = plat_ticks();
  g->radmin = (from >> 24) == 26;
}

}  // namespace lan_internal

int lan_best_address(char* out, int n, int* is_radmin) {
  Iface list[MAX_IFACES];
  int count = ifaces(list);
  const Iface* pick = nullptr;
  // Preference runs from Radmin VPN to a private address to the first interface found.
  for (int i = 0; i < count && !pick; i++)
    if (list[i].radmin) pick = &list[i];
  for (int i = 0; i < count && !pick; i++)
    if (is_private(list[i].ip)) pick = &list[i];
  if (!pick && count > 0) pick = &list[0];
  if (out && n > 0) {
    if (pick)
      ipstr(pick->ip, out, n);
    else
      std::snprintf(out, n, "127.0.0.1");
  }
  if (is_radmin) *is_radmin = pick ? pick->radmin : 0;
  return pick ? 1 : 0;
}

void lan_announce(int port, int total, int joined) {
  unsigned long now = plat_ticks();
  if (as != PLAT_NO_SOCKET && now - last < BURST_MS) return;
  if (as == PLAT_NO_SOCKET) {
    as = plat_udp_socket();
    // The socket stays unset on failure, so the next call tries again without waiting for the
    // burst interval.
    if (as == PLAT_NO_SOCKET) return;
    plat_set_broadcast(as);
    plat_computer_name(name, sizeof name);
    last = now;
    scan(now);
  } else {
    last = now;
    // Interfaces that appear or go away while the host waits are picked up here, without a scan
    // for each burst.
    if (now - last_scan >= RESCAN_MS) scan(now);
  }
  Announce a;
  announce_fill(&a, port, total, joined, name);
  uint32_t to[MAX_TARGETS];
  int n = targets(f, c, to);
  for (int i = 0; i < n; i++) plat_send_to(as, &a, sizeof a, to[i], LAN_PORT);
}

void lan_announce_stop(void) {
  if (as == PLAT_NO_SOCKET) return;
  plat_close(as);
  as = PLAT_NO_SOCKET;
}

int lan_listen(void) {
  if (ls != PLAT_NO_SOCKET) return 0;
  ls = plat_udp_socket();
  if (ls == PLAT_NO_SOCKET) return -1;
  // No address reuse: a second searcher on this PC must be refused, not share the port.
  if (!plat_bind(ls, lan_loopback_only ? LOOPBACK_IP : 0, LAN_PORT)) {
    plat_close(ls);
    ls = PLAT_NO_SOCKET;
    return -1;
  }
  // Cleared only after a successful bind, so a new search starts without the games of the last
  // one.
  ngames = 0;
  return 0;
}

int lan_poll(lan_game* out, int max) {
  if (ls != PLAT_NO_SOCKET) {
    uint8_t buf[RECV_BUFFER];
    uint32_t from = 0;
    int len;
    while ((len = plat_recv_from(ls, buf, sizeof buf, &from)) >= 0) take(buf, len, from);
  }
  unsigned long now = plat_ticks();
  // The last entry fills the gap and i stays put, so the moved entry gets its own age check.
  for (int i = 0; i < ngames;) {
    if (now - games[i].seen > AGE_MS)
      games[i] = games[--ngames];
    else
      i++;
  }
  int n = ngames < max ? ngames : max;
  if (n < 0) n = 0;
  for (int i = 0; i < n; i++) out[i] = games[i];
  // Only the caller's copy is sorted; the table keeps its own order.
  for (int p = 0; p + 1 < n; p++)
    for (int q = p + 1; q < n; q++)
      if (sorts_before(out[q], out[p])) {
        lan_game t = out[p];
        out[p] = out[q];
        out[q] = t;
      }
  return n;
}

void lan_listen_stop(void) {
  if (ls == PLAT_NO_SOCKET) return;
  plat_close(ls);
  ls = PLAT_NO_SOCKET;
}
