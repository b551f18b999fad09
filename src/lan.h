// LAN discovery: a waiting host announces its game by UDP broadcast on every usable IPv4
// interface; a searching copy listens, keeps the games heard recently and lists them with
// Radmin VPN games first and games on this PC last. Main thread only, non-blocking sockets;
// a process has one announcer and one listener.
#pragma once

#include <cstdint>

constexpr int LAN_PORT = 7847;

// The announce datagram: 40 bytes, no padding, multi-byte fields little-endian.
struct Announce {
  char magic[4];   // "VXRS"
  uint16_t port;   // TCP port the host accepts its partner on (little-endian)
  uint8_t total;   // players the game takes
  uint8_t joined;  // players already in
  char name[32];   // the host's computer name, zero-filled, NUL-terminated
};
static_assert(sizeof(Announce) == 40, "the announce datagram is 40 bytes");

// One usable local IPv4 interface.
struct Iface {
  uint32_t ip;    // host byte order
  uint32_t mask;  // the on-link prefix as a netmask (0 for prefix 0)
  int radmin;     // nonzero for a Radmin VPN interface
};

// One game heard.
struct lan_game {
  char addr[32];  // the sender's dotted address, from the datagram's source
  char name[32];
  int port;
  int total;
  int joined;
  int radmin;          // the sender's address begins with 26
  unsigned long seen;  // tick of the last announce heard
};

// Nonzero: the listener binds 127.0.0.1 only and the announcer sends to 127.0.0.1 only.
extern int lan_loopback_only;

// Writes this PC's preferred address into `out` (capacity n) and whether it is a Radmin VPN
// address; 0 with "127.0.0.1" when there is no usable interface, else 1.
int lan_best_address(char* out, int n, int* is_radmin);
// One burst of announces, unless the previous one is less than 500 ms old.
void lan_announce(int port, int total, int joined);
void lan_announce_stop(void);
// 0 when listening (also when already), -1 when the port cannot be bound.
int lan_listen(void);
// Drains pending announces, ages the list and copies up to `max` games in display order.
int lan_poll(lan_game* out, int max);
// Closes the listener; the list survives until the next successful lan_listen.
void lan_listen_stop(void);

// The module's inner steps, reachable for tests.
namespace lan_internal {
constexpr int MAX_IFACES = 16;
constexpr int MAX_GAMES = 16;
// Games listed from one sender address: announcements are anyone's to forge, and one sender
// must not crowd out every other host.
constexpr int MAX_PER_SENDER = 4;
// Destinations of one burst: 255.255.255.255, each directed broadcast, 127.0.0.1.
constexpr int MAX_TARGETS = MAX_IFACES + 2;

int ifaces(Iface* f);  // room for MAX_IFACES
void ipstr(uint32_t ip, char* out, int n);
int sort_class(const lan_game* g);
void announce_fill(Announce* a, int port, int total, int joined, const char* name);
int targets(const Iface* f, int c, uint32_t* out);  // room for MAX_TARGETS
// One received datagram of `len` bytes from `from`.
void take(const uint8_t* data, int len, uint32_t from);
}  // namespace lan_internal
