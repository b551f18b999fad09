#include "src/netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snes/snes.h"
#include "src/decimal.h"
#include "src/lan.h"
#include "src/platform/quitsignal.h"
#include "src/printable.h"

bool net_loopback_only = false;
uint32_t net_rom_crc = 0;

namespace {

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;
constexpr int HEADER_SIZE = 5;
constexpr uint32_t HELLO_SIZE = 12;
constexpr char HELLO_MAGIC[8] = {'V', 'X', 'R', 'S', 'N', 'E', 'T', '1'};
constexpr int HELLO_WAIT_MS = 5000;
// Like the hello: a partner that does not take what is sent (the state first) is dropped.
constexpr unsigned long SEND_WAIT_MS = 5000;
constexpr int ACCEPTS_PER_POLL = 64;    // a flood of connections cannot make one poll long
constexpr int LISTEN_BACKLOG = 64;      // connections wait there for the next poll
constexpr int REJECT_LINES = 5;         // rejection lines printed per second; the rest counted
constexpr int STATE_WAIT_MS = 15000;
constexpr int BYE_WAIT_MS = 1000;
// Longest single wait of a transfer with a deadline: a quit signal is seen within it.
constexpr int QUIT_CHECK_MS = 200;
// A refused connection is tried again until the caller's time-out, so a guest started a
// moment before its host still finds it.
constexpr int RETRY_MS = 200;
constexpr uint32_t HASH_EVERY = 120;

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void put32(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = v >> 24;
}

// Ticks left until `deadline` (0: no deadline); on a blocking socket the next transfer may
// wait only that long, and at most QUIT_CHECK_MS. False when the time is up.
bool time_left(PlatSocket s, unsigned long deadline) {
  if (!deadline) return true;
  long left = static_cast<long>(deadline - plat_ticks());
  if (left <= 0) return false;
  int wait = left < QUIT_CHECK_MS ? static_cast<int>(left) : QUIT_CHECK_MS;
  plat_set_timeouts(s, wait, wait);
  return true;
}

// With a deadline the whole transfer must end by then: a peer that trickles bytes cannot
// stretch a time-out that would otherwise start again with every byte.
bool send_all(PlatSocket s, const uint8_t* data, uint32_t len, unsigned long deadline) {
  while (len > 0) {
    if (!time_left(s, deadline)) return false;
    int chunk = len > 0x40000000u ? 0x40000000 : static_cast<int>(len);
    int r = plat_send(s, data, chunk);
    if (r == PLAT_WOULD_BLOCK) {
      plat_sleep_ms(1);
      continue;
    }
    if (r == PLAT_TIMED_OUT && deadline) continue;  // one wait of time_left's; the deadline decides
    if (r <= 0) return false;
    data += r;
    len -= static_cast<uint32_t>(r);
  }
  return true;
}

// A wait with a deadline (the guest's for the game) also ends at a quit signal; a send does
// not, so that the goodbye at the end still goes out.
bool recv_all(PlatSocket s, uint8_t* data, uint32_t len, unsigned long deadline) {
  while (len > 0) {
    if (!time_left(s, deadline) || (deadline && quit_signal())) return false;
    int chunk = len > 0x40000000u ? 0x40000000 : static_cast<int>(len);
    int r = plat_recv(s, data, chunk);
    if (r == PLAT_TIMED_OUT && deadline) continue;
    if (r <= 0) return false;
    data += r;
    len -= static_cast<uint32_t>(r);
  }
  return true;
}

bool send_msg_until(PlatSocket s, uint8_t type, const void* payload, uint32_t length, unsigned long deadline) {
  uint8_t h[HEADER_SIZE];
  h[0] = type;
  put32(h + 1, length);
  if (!send_all(s, h, HEADER_SIZE, deadline)) return false;
  return length == 0 || send_all(s, static_cast<const uint8_t*>(payload), length, deadline);
}

// recv_msg with a size cap and a deadline of its own.
bool recv_msg_until(PlatSocket s, uint32_t max, unsigned long deadline, uint8_t* type, uint8_t** payload,
                    uint32_t* length) {
  uint8_t h[HEADER_SIZE];
  if (!recv_all(s, h, HEADER_SIZE, deadline)) return false;
  uint32_t len = get32(h + 1);
  if (len > max) return false;
  uint8_t* p = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  if (!p) return false;
  if (!recv_all(s, p, len, deadline)) {
    std::free(p);
    return false;
  }
  *type = h[0];
  *payload = p;
  *length = len;
  return true;
}

unsigned long deadline_in(int ms) {
  unsigned long d = plat_ticks() + static_cast<unsigned long>(ms);
  return d ? d : 1;  // 0 means none
}

void close_sock(PlatSocket* s) {
  if (*s == PLAT_NO_SOCKET) return;
  plat_close(*s);
  *s = PLAT_NO_SOCKET;
}

void clear(Net* n) { *n = Net{}; }

// The verdict on a whole hello (type and length already checked): null for a good one,
// else the reason for refusing the connection.
const char* hello_problem(const uint8_t* p) {
  if (std::memcmp(p, HELLO_MAGIC, 8) != 0) return "not this game";
  if (get32(p + 8) != net_rom_crc) return "different ROM";
  return nullptr;
}

// Connects within timeout_ms, trying again while the host refuses; PLAT_NO_SOCKET when no
// connection was made, with *error the system's error code of a failure that trying again
// cannot mend (no route to the address, a route or firewall of this PC's that forbids it, no
// socket to be had: said at once), else 0 (no answer in that time, or a quit signal).
PlatSocket connect_within(uint32_t ip, int port, int timeout_ms, int* error) {
  *error = 0;
  unsigned long end = plat_ticks() + static_cast<unsigned long>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    long left = static_cast<long>(end - plat_ticks());
    if (left < 0) left = 0;
    PlatSocket s = plat_tcp_socket();
    if (s == PLAT_NO_SOCKET) {
      *error = plat_last_error();
      return PLAT_NO_SOCKET;
    }
    int r = plat_connect(s, ip, port, static_cast<int>(left));
    if (r == 1) return s;
    plat_close(s);
    if (r < 0 && !plat_is_refused(plat_last_error())) {
      *error = plat_last_error();
      return PLAT_NO_SOCKET;
    }
    left = static_cast<long>(end - plat_ticks());
    if (r == 0 || left <= 0 || quit_signal()) return PLAT_NO_SOCKET;
    plat_sleep_ms(left < RETRY_MS ? static_cast<int>(left) : RETRY_MS);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

bool net_startup() { return true; }  // this system's sockets need no start-up

bool send_msg(PlatSocket s, uint8_t type, const void* payload, uint32_t length) {
  return send_msg_until(s, type, payload, length, 0);
}

bool recv_msg(PlatSocket s, uint8_t* type, uint8_t** payload, uint32_t* length) {
  return recv_msg_until(s, NET_MAX_PAYLOAD, 0, type, payload, length);
}

void set_mode(PlatSocket s, bool nonblock, int timeout_ms) {
  plat_set_nodelay(s);
  plat_set_nonblocking(s, nonblock);
  // The send time-out matches the receive one: a partner that stops reading cannot hold a
  // blocking send for ever.
  plat_set_timeouts(s, timeout_ms, timeout_ms);
}

int net_port_of(const char* text) {
  if (!text) return 0;
  const char* end;
  uint32_t v = decimalPrefix(text, &end, 65536);
  if (end == text || *end || v > 65535) return 0;
  return static_cast<int>(v);
}

int net_address_port(const char* address) {
  const char* colon = std::strrchr(address, ':');
  return colon ? net_port_of(colon + 1) : NET_DEFAULT_PORT;
}

const char net_port_refusal[] = "The port must be between 1 and 65535.";

namespace {

bool hexGroup(const std::string& g) {
  return !g.empty() && g.size() <= 4 && g.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool digitsOnly(const std::string& g) { return !g.empty() && g.find_first_not_of("0123456789") == std::string::npos; }

// An IPv6 address: at least two colons, groups of one to four hexadecimal digits between
// them, at most one "::", no single colon at either end, and the last group possibly a
// dotted IPv4 part ("::ffff:10.0.0.2").
bool ipv6Address(const std::string& s) {
  if (std::count(s.begin(), s.end(), ':') < 2) return false;
  size_t gap = s.find("::");
  if (gap != std::string::npos && s.find("::", gap + 1) != std::string::npos) return false;  // ":::" too
  if ((s.front() == ':' && gap != 0) || (s.back() == ':' && gap != s.size() - 2)) return false;
  std::vector<std::string> groups;
  for (size_t at = 0;;) {
    size_t colon = std::min(s.find(':', at), s.size());
    if (colon > at) groups.push_back(s.substr(at, colon - at));  // the empty ones are the "::"
    if (colon == s.size()) break;
    at = colon + 1;
  }
  for (size_t i = 0; i < groups.size(); i++) {
    const std::string& g = groups[i];
    bool dotted = g.find('.') != std::string::npos && g.find_first_not_of("0123456789.") == std::string::npos;
    if (!hexGroup(g) && !(dotted && i + 1 == groups.size())) return false;
  }
  return true;
}

// The address without its zone ("fe80::1%eth0:7845" as "fe80::1:7845").
std::string withoutZone(std::string ip) {
  size_t zone = ip.find('%');
  if (zone != std::string::npos) ip.erase(zone, std::min(ip.find(':', zone), ip.size()) - zone);
  return ip;
}

// An IPv6 address as typed, with a zone ("fe80::1%eth0") and a port after it
// ("::ffff:10.0.0.2:7845", "a:b:c:1234:99999") as people write them. "cafe:7845:" is no IPv6
// address: a name and a port with a colon too many, as "localhost:7845:" is.
bool ipv6Form(const std::string& a) {
  std::string ip = withoutZone(a);
  if (ipv6Address(ip)) return true;
  size_t colon = ip.rfind(':');
  return colon != std::string::npos && colon > 0 && ip[colon - 1] != ':' && digitsOnly(ip.substr(colon + 1)) &&
         ipv6Address(ip.substr(0, colon));
}

const char ipv6Refusal[] = "IPv6 addresses cannot be joined: type an IPv4 address or a host name.";

// Why an address with a bracket cannot be joined, by what the brackets hold: an IPv6 address
// ("[fe80::1%eth0]:7845", or one with a bracket missing), an IPv4 address or a host name
// ("[10.0.0.2]:7845", "[pc.lan]"), or nothing that brackets go around.
const char* bracketRefusal(const std::string& a) {
  size_t close = a.find(']');
  if (a[0] == '[' && close != std::string::npos) {
    std::string inner = a.substr(1, close - 1);
    if (ipv6Address(withoutZone(inner))) return ipv6Refusal;
    bool alone = close + 1 == a.size() || a[close + 1] == ':';
    if (alone && !inner.empty() && inner.find_first_of("[]:") == std::string::npos) {
      bool numbers = inner.find_first_not_of("0123456789.") == std::string::npos &&
                     inner.find_first_of("0123456789") != std::string::npos;
      if (numbers)
        return "The address has brackets around an IPv4 address: type it without the brackets.";
      return "The address has brackets around a host name: type it without the brackets.";
    }
  }
  std::string bare = a;
  bare.erase(std::remove_if(bare.begin(), bare.end(), [](char c) { return c == '[' || c == ']'; }), bare.end());
  if (ipv6Form(bare)) return ipv6Refusal;
  return "The address holds a bracket out of place: type a host name or IPv4 address, then a colon and the port.";
}

// Why the character at `at` cannot stand inside an address (its length in *len), or null
// when it can.
const char* charRefusal(const std::string& a, size_t at, size_t* len) {
  thread_local char text[120];
  uint32_t c;
  switch (char_kind(a, at, len, &c)) {
    case CHAR_SPACE:
    case CHAR_BREAK:
      return "The address cannot hold blanks, quotes or semicolons.";
    case CHAR_CONTROL:
      std::snprintf(text, sizeof text, "The address holds a control character (U+%04X): type the address again.", c);
      return text;
    case CHAR_INVISIBLE:
      std::snprintf(text, sizeof text,
                    "The address holds an invisible character (U+%04X): type the address again by hand.", c);
      return text;
    case CHAR_NOT_UTF8:
      std::snprintf(text, sizeof text,
                    "The address holds a byte that is not UTF-8 text (0x%02X): type the address again.", c);
      return text;
    case CHAR_PLAIN:
      break;
  }
  return c == '"' || c == '\'' || c == ';' ? "The address cannot hold blanks, quotes or semicolons." : nullptr;
}

}  // namespace

const char* net_port_text_refusal(const char* typed, int* port) {
  std::string text = without_blanks_around(typed);
  if (text.find_first_not_of("0123456789") != std::string::npos) return "The port is not a number: type digits only.";
  *port = net_port_of(text.c_str());
  return *port ? nullptr : net_port_refusal;
}

const char* net_join_refusal(const char* typed, unsigned port, std::string* address) {
  std::string a = without_blanks_around(typed);
  for (size_t at = 0, len; at < a.size(); at += len)
    if (const char* refused = charRefusal(a, at, &len)) return refused;
  if (a.find_first_of("[]") != std::string::npos) return bracketRefusal(a);
  if (ipv6Form(a)) return ipv6Refusal;
  size_t colon = a.find(':');
  size_t host = std::min(colon, a.size());
  if (host == 0) return "The address has no host name.";
  if (host > NET_MAX_HOST) return "The host name is too long (63 bytes at most).";
  if (colon != std::string::npos) {
    if (a.find(':', colon + 1) != std::string::npos)
      return "The address holds more than one colon: type a host name or address, then a colon and the port.";
    if (colon + 1 == a.size()) return "The address ends with a colon: type the port after it, or leave the colon out.";
    int typedPort;
    if (const char* refused = net_port_text_refusal(a.c_str() + colon + 1, &typedPort)) return refused;
    port = static_cast<unsigned>(typedPort);
  }
  if (port < 1 || port > 65535) return net_port_refusal;
  *address = a;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Hosting and joining

int net_host_address(char* out, int n, int* is_radmin, int (*best)(char*, int, int*)) {
  if (is_radmin) *is_radmin = 0;
  // The partner must be able to reach it: listening on loopback only, that is the address.
  if (!net_loopback_only) return best(out, n, is_radmin);
  std::snprintf(out, n, "127.0.0.1");
  return 1;
}

bool net_host_listen(Net* n, int port, int delay) {
  clear(n);
  n->delay = delay;
  n->is_host = true;
  n->port = port;
  if (port < 1 || port > 65535) {
    std::printf("online: %s\n", net_port_refusal);
    return false;
  }
  PlatSocket s = plat_tcp_socket();
  bool listening = s != PLAT_NO_SOCKET;
  if (listening) {
    plat_set_reuseaddr(s);
    listening = plat_bind(s, net_loopback_only ? LOOPBACK_IP : 0, port) && plat_listen(s, LISTEN_BACKLOG);
  }
  if (!listening) {
    n->listen_error = plat_last_error();
    std::printf("online: cannot listen on port %d: %s\n", port, plat_error_text(n->listen_error).c_str());
    plat_close(s);
    return false;
  }
  plat_set_nonblocking(s, true);
  n->listen_sock = s;
  n->state = NET_HOST_WAITING;
  char addr[64];
  net_host_address(addr, sizeof addr, nullptr, lan_best_address);
  std::snprintf(n->wait_status, sizeof n->wait_status, "hosting at %.55s:%d - waiting for player 2", addr, port);
  std::snprintf(n->status, sizeof n->status, "%s", n->wait_status);
  std::printf("online: hosting on port %d, waiting for player 2\n", port);
  return true;
}

std::string net_listen_failure(int port, int error) {
  char text[200];
  int unprivileged = plat_unprivileged_port_start();
  if (!error) {
    return net_port_refusal;  // refused before any socket
  } else if (plat_is_address_in_use(error)) {
    std::snprintf(text, sizeof text, "Could not host: port %d is already in use (is another copy hosting?).", port);
  } else if (plat_is_permission_denied(error) && port < unprivileged) {
    std::snprintf(text, sizeof text,
                  "Could not host on port %d: ports below %d need administrator rights. Choose a port from %d to "
                  "65535.",
                  port, unprivileged, unprivileged);
  } else {
    std::snprintf(text, sizeof text, "Could not host on port %d: %s.", port, plat_error_text(error).c_str());
  }
  return text;
}

namespace {

bool flush(Net* n);

// One rejection line, or a count of them when too many come in the same second.
void reject(Net* n, const char* why) {
  if (n->reject_lines < REJECT_LINES) {
    std::printf("online: rejected a connection (%s)\n", why);
    n->reject_lines++;
  } else {
    n->reject_quiet++;
  }
}

// Starts a new second of rejection lines, telling those that were only counted.
void reject_second(Net* n, unsigned long now) {
  if (now - n->reject_tick < 1000) return;
  if (n->reject_quiet) std::printf("online: rejected %u more connections\n", n->reject_quiet);
  n->reject_tick = now;
  n->reject_lines = 0;
  n->reject_quiet = 0;
}

void drop(NetPending* c) { close_sock(&c->sock); }

// A connection the host will not take (no room, or another guest was taken) is told that it
// is busy before it is closed, so that its guest can say so rather than that the host may run
// another game. What the guest has sent already is read first: closing then ends the stream
// behind the goodbye instead of resetting it.
void turn_away(PlatSocket s) {
  static const uint8_t bye[HEADER_SIZE] = {MSG_BYE, 0, 0, 0, 0};
  plat_set_nonblocking(s, true);
  plat_send(s, bye, HEADER_SIZE);
  uint8_t sink[256];
  for (int i = 0; i < 4 && plat_recv(s, sink, sizeof sink) > 0; i++) {
  }
  plat_close(s);
}

// Reads what the connection has sent of its hello. Null while it may still come, "" for a
// complete good hello, else the reason to refuse the connection.
const char* hello_step(NetPending* c, unsigned long now) {
  for (;;) {
    int want = c->have < HEADER_SIZE ? HEADER_SIZE - c->have : NET_HELLO_BYTES - c->have;
    if (want == 0) {
      const char* why = hello_problem(c->got + HEADER_SIZE);
      return why ? why : "";
    }
    int r = plat_recv(c->sock, c->got + c->have, want);
    if (r == PLAT_WOULD_BLOCK) break;
    if (r <= 0) return "not this game";  // closed, or broken
    c->have += r;
    // Nobody has proved anything yet: a header that announces anything but a hello is refused
    // before any more is read.
    if (c->have == HEADER_SIZE && (c->got[0] != MSG_HELLO || get32(c->got + 1) != HELLO_SIZE))
      return "not this game";
  }
  return static_cast<long>(now - c->deadline) >= 0 ? "not this game" : nullptr;
}

// A playing host answers every further connection at once: it is busy. The game in
// progress waits for none of them.
void turn_away_all(Net* n) {
  if (!n->is_host || n->listen_sock == PLAT_NO_SOCKET) return;
  reject_second(n, plat_ticks());
  for (int i = 0; i < ACCEPTS_PER_POLL; i++) {
    PlatSocket s = plat_accept(n->listen_sock);
    if (s == PLAT_NO_SOCKET) break;
    turn_away(s);
    reject(n, "already playing");
  }
}

// One poll of a waiting host (net_host_poll).
bool host_wait_step(Net* n, Snes* snes) {
  lan_announce(n->port, 2, 1);
  unsigned long now = plat_ticks();
  reject_second(n, now);
  for (int i = 0; i < ACCEPTS_PER_POLL; i++) {
    PlatSocket s = plat_accept(n->listen_sock);
    if (s == PLAT_NO_SOCKET) break;
    NetPending* c = nullptr;
    for (NetPending& p : n->pending)
      if (p.sock == PLAT_NO_SOCKET && !c) c = &p;
    if (!c) {
      turn_away(s);
      reject(n, "too many at once");
      continue;
    }
    plat_set_nodelay(s);
    plat_set_nonblocking(s, true);
    c->sock = s;
    c->have = 0;
    c->deadline = now + HELLO_WAIT_MS;
  }
  for (NetPending& c : n->pending) {
    if (c.sock == PLAT_NO_SOCKET) continue;
    const char* why = hello_step(&c, now);
    if (!why) continue;
    if (*why) {
      reject(n, why);
      drop(&c);
      continue;
    }
    // The guest starts from the machine as it is at this moment.
    int size = snes_saveState(snes, nullptr);
    if (size <= 0) {
      drop(&c);
      continue;
    }
    n->sock = c.sock;
    c.sock = PLAT_NO_SOCKET;
    // Every other guest in the handshake lost the race: it is told that the host is busy.
    for (NetPending& other : n->pending) {
      if (other.sock == PLAT_NO_SOCKET) continue;
      turn_away(other.sock);
      other.sock = PLAT_NO_SOCKET;
      reject(n, "already playing");
    }
    begin_lockstep(n);
    n->out.resize(HEADER_SIZE + 1 + static_cast<size_t>(size));
    n->out[0] = MSG_STATE;
    put32(&n->out[1], static_cast<uint32_t>(size) + 1);
    n->out[HEADER_SIZE] = static_cast<uint8_t>(n->delay & 0xFF);
    snes_saveState(snes, &n->out[HEADER_SIZE + 1]);
    n->state_end = n->out.size();
    n->out_since = plat_ticks();
    flush(n);  // the rest goes with the frames' own sends
    return n->state == NET_PLAYING;
  }
  return false;
}

}  // namespace

bool net_host_poll(Net* n, Snes* snes) {
  if (n->state == NET_PLAYING) return true;
  if (n->state != NET_HOST_WAITING) return false;
  unsigned long waits = plat_waits();
  bool playing = host_wait_step(n, snes);
  n->host_polls++;
  n->host_poll_waits += static_cast<uint32_t>(plat_waits() - waits);
  return playing;
}

bool net_join(Net* n, const char* address, Snes* snes, int timeout_ms) {
  clear(n);
  std::string joined;
  if (const char* refused = net_join_refusal(address, NET_DEFAULT_PORT, &joined)) {
    std::printf("online: %s\n", refused);
    return false;
  }
  char host[NET_MAX_HOST + 1], port[16];
  size_t colon = joined.find(':');
  std::snprintf(host, sizeof host, "%s", joined.substr(0, colon).c_str());
  std::snprintf(port, sizeof port, "%d", net_address_port(joined.c_str()));
  uint32_t ip = 0;
  int resolved_port = 0;
  std::string why;
  PlatResolve found = plat_resolve_ipv4(host, port, &ip, &resolved_port, &why);
  std::snprintf(n->failure_text, sizeof n->failure_text, "%s", why.c_str());
  switch (found) {
    case PLAT_RESOLVED:
      break;
    case PLAT_NO_NAME:
      std::printf("online: cannot find %s\n", host);
      n->join_failure = JOIN_UNKNOWN_NAME;
      return false;
    case PLAT_NO_IPV4:
      std::printf("online: %s has IPv6 addresses only\n", host);
      n->join_failure = JOIN_NO_IPV4;
      return false;
    case PLAT_NO_IPV4_ADDRESS:
      std::printf("online: %s has no IPv4 address\n", host);
      n->join_failure = JOIN_NO_IPV4_ADDRESS;
      return false;
    case PLAT_NO_SERVER:
    case PLAT_LOOKUP_FAILED:
      std::printf("online: cannot look up %s: %s\n", host, why.c_str());
      n->join_failure = found == PLAT_NO_SERVER ? JOIN_NO_NAME_SERVER : JOIN_LOOKUP_FAILED;
      return false;
    case PLAT_LOOKUP_QUIT:
      std::printf("online: stopped joining %s:%s (quitting)\n", host, port);
      n->join_failure = JOIN_QUIT;
      return false;
  }
  std::printf("online: connecting to %s:%s ...\n", host, port);
  int error = 0;
  PlatSocket s = connect_within(ip, resolved_port, timeout_ms, &error);
  if (s == PLAT_NO_SOCKET) {
    if (error) {
      why = plat_error_text(error);
      std::snprintf(n->failure_text, sizeof n->failure_text, "%s", why.c_str());
      bool unreachable = plat_is_unreachable(error);
      std::printf("online: cannot %s %s:%s: %s\n", unreachable ? "reach" : "connect to", host, port, why.c_str());
      n->join_failure = unreachable ? JOIN_UNREACHABLE : JOIN_CONNECT_FAILED;
      return false;
    }
    n->join_failure = quit_signal() ? JOIN_QUIT : JOIN_NO_GAME;
    std::printf(n->join_failure == JOIN_QUIT ? "online: stopped joining %s:%s (quitting)\n"
                                             : "online: no answer from %s:%s\n",
                host, port);
    return false;
  }
  set_mode(s, false, STATE_WAIT_MS);
  uint8_t hello[HELLO_SIZE];
  std::memcpy(hello, HELLO_MAGIC, 8);
  put32(hello + 8, net_rom_crc);
  uint8_t type = 0;
  uint8_t* p = nullptr;
  uint32_t len = 0;
  unsigned long deadline = deadline_in(STATE_WAIT_MS);
  // A host that turns this PC away says so at once and closes, which can break the hello's
  // send: what it said is read all the same.
  bool sent = send_msg_until(s, MSG_HELLO, hello, HELLO_SIZE, deadline);
  bool got = recv_msg_until(s, NET_MAX_PAYLOAD, deadline, &type, &p, &len);
  if (!sent || !got || type != MSG_STATE || len <= 1) {
    std::free(p);
    n->join_failure = got && type == MSG_BYE ? JOIN_HOST_BUSY : quit_signal() ? JOIN_QUIT : JOIN_NO_GAME;
    if (n->join_failure == JOIN_HOST_BUSY) {
      std::printf("online: the host is busy with other connections - try again in a moment\n");
    } else if (n->join_failure == JOIN_QUIT) {
      std::printf("online: stopped joining %s:%s (quitting)\n", host, port);
    } else {
      std::printf("online: the host did not send the game (is it running this same ROM?)\n");
    }
    plat_close(s);
    return false;
  }
  // The machine checks the whole image and refuses a bad one without changing anything; a
  // delay out of range makes the state bad too, and is refused before the machine is touched.
  n->delay = p[0];
  bool loaded = n->delay >= 1 && n->delay <= NET_MAX_DELAY && snes_loadState(snes, p + 1, static_cast<int>(len - 1));
  std::free(p);
  if (!loaded) {
    std::printf("online: could not load the host's game state\n");
    plat_close(s);
    return false;
  }
  n->sock = s;
  n->is_host = false;
  begin_lockstep(n);
  return true;
}

// ---------------------------------------------------------------------------
// Lockstep

void begin_lockstep(Net* n) {
  n->state = NET_PLAYING;
  n->frame = 0;
  n->rx_len = 0;
  n->desyncs = 0;
  std::memset(n->have_remote, 0, sizeof n->have_remote);
  for (int i = 0; i < 64; i++) n->my_hash_frame[i] = n->their_hash_frame[i] = NET_NO_FRAME;
  for (int f = 0; f < n->delay; f++) {
    n->local[f & 255] = n->remote[f & 255] = 0;
    n->have_remote[f & 255] = true;
  }
  n->sent_upto = static_cast<uint32_t>(n->delay);
  n->out.clear();
  n->out_at = 0;
  n->state_end = 0;
  n->heard_at = n->sent_at = plat_ticks();
  set_mode(n->sock, true, 0);
  if (n->is_host) lan_announce_stop();
  std::snprintf(n->status, sizeof n->status, "online %s - player %d", n->is_host ? "host" : "guest",
                n->is_host ? 1 : 2);
  std::printf("online: connected, playing as player %d (input delay %d frames)\n", n->is_host ? 1 : 2, n->delay);
}

namespace {

// Uses every complete message at the start of rx and keeps the incomplete rest; any whole
// message shows that the partner is there. False when a goodbye ended lockstep.
bool parse(Net* n) {
  int at = 0;
  while (n->rx_len - at >= HEADER_SIZE) {
    const uint8_t* m = n->rx + at;
    uint32_t len = get32(m + 1);
    if (len > static_cast<uint32_t>(n->rx_len - at - HEADER_SIZE)) break;
    const uint8_t* p = m + HEADER_SIZE;
    if (m[0] == MSG_INPUT && len == 6) {
      uint32_t slot = get32(p) & 255;
      n->remote[slot] = static_cast<uint16_t>(p[4] | p[5] << 8);
      n->have_remote[slot] = true;
    } else if (m[0] == MSG_HASH && len == 8) {
      uint32_t f = get32(p);
      uint32_t slot = (f / HASH_EVERY) % 64;
      n->their_hash_frame[slot] = f;
      n->their_hash[slot] = get32(p + 4);
    } else if (m[0] == MSG_BYE) {
      lose(n, "partner left");
      return false;
    }
    at += HEADER_SIZE + static_cast<int>(len);
  }
  if (at > 0) n->heard_at = plat_ticks();
  std::memmove(n->rx, n->rx + at, static_cast<size_t>(n->rx_len - at));
  n->rx_len -= at;
  return true;
}

// Hands what is queued to the system as far as it takes it. False (lockstep lost) on a
// broken connection or when queued bytes have waited too long.
bool flush(Net* n) {
  while (n->out_at < n->out.size()) {
    size_t left = n->out.size() - n->out_at;
    int r = plat_send(n->sock, n->out.data() + n->out_at, left > 0x40000000u ? 0x40000000 : static_cast<int>(left));
    if (r == PLAT_WOULD_BLOCK) {
      if (plat_ticks() - n->out_since <= SEND_WAIT_MS) return true;
      lose(n, "partner stopped reading");
      return false;
    }
    if (r <= 0) {
      lose(n, "send failed");
      return false;
    }
    n->out_at += static_cast<size_t>(r);
    if (n->state_end && n->out_at >= n->state_end) {
      n->state_end = 0;
      n->heard_at = plat_ticks();  // the guest's silence counts from here
    }
  }
  n->out.clear();
  n->out_at = 0;
  return true;
}

// Queues one message behind what waits already and sends what the system takes.
bool queue(Net* n, uint8_t type, const uint8_t* payload, uint32_t length) {
  n->sent_at = plat_ticks();
  if (n->out.empty()) n->out_since = n->sent_at;
  uint8_t h[HEADER_SIZE];
  h[0] = type;
  put32(h + 1, length);
  n->out.insert(n->out.end(), h, h + HEADER_SIZE);
  n->out.insert(n->out.end(), payload, payload + length);
  return flush(n);
}

// Receives everything pending and uses the complete messages.
void pump(Net* n) {
  for (;;) {
    if (n->rx_len == NET_RX_SIZE) {
      // Full: make room by using what is complete; a buffer that holds only part of one
      // message can never complete it.
      if (!parse(n)) return;
      if (n->rx_len == NET_RX_SIZE) {
        lose(n, "receive buffer full");
        return;
      }
    }
    int r = plat_recv(n->sock, n->rx + n->rx_len, NET_RX_SIZE - n->rx_len);
    if (r > 0) {
      n->rx_len += r;
      continue;
    }
    // What came before the end of the stream still counts: a goodbye is told as one.
    if (!parse(n) || r == PLAT_WOULD_BLOCK) return;
    lose(n, r == 0 ? "partner closed the game" : "network error");
    return;
  }
}

}  // namespace

bool net_next_frame(Net* n, uint16_t local_buttons, uint16_t* p1, uint16_t* p2) {
  if (n->state != NET_PLAYING) return false;
  turn_away_all(n);
  pump(n);
  if (n->state != NET_PLAYING || !flush(n)) return false;
  // Counted only once the guest can have the host's state; until then the send's own limit
  // holds. Bytes that trickle in never count, whole messages do.
  unsigned long now = plat_ticks();
  if (!n->state_end && now - n->heard_at > NET_SILENCE_MS) {
    lose(n, "partner stopped answering");
    return false;
  }
  if (n->frame + static_cast<uint32_t>(n->delay) >= n->sent_upto) {
    n->local[n->sent_upto & 255] = local_buttons;
    uint8_t m[6];
    put32(m, n->sent_upto);
    m[4] = local_buttons & 0xFF;
    m[5] = local_buttons >> 8;
    n->sent_upto++;
    if (!queue(n, MSG_INPUT, m, sizeof m)) return false;
  } else if (now - n->sent_at >= NET_ALIVE_MS && !queue(n, MSG_ALIVE, nullptr, 0)) {
    return false;  // waiting for the partner, which must not take this PC for gone
  }
  uint32_t slot = n->frame & 255;
  if (!n->have_remote[slot]) return false;
  n->have_remote[slot] = false;
  *p1 = n->is_host ? n->local[slot] : n->remote[slot];
  *p2 = n->is_host ? n->remote[slot] : n->local[slot];
  n->frame++;
  return true;
}

void net_keep_alive(Net* n) {
  if (n->state != NET_PLAYING) return;
  turn_away_all(n);
  pump(n);
  if (n->state != NET_PLAYING || !flush(n)) return;
  if (plat_ticks() - n->sent_at >= NET_ALIVE_MS) queue(n, MSG_ALIVE, nullptr, 0);
}

void net_after_frame(Net* n, Snes* snes) {
  if (n->state != NET_PLAYING) return;
  uint32_t f = n->frame - 1;
  if (f % HASH_EVERY == 0) {
    uint32_t h = ram_hash(snes);
    uint32_t slot = (f / HASH_EVERY) % 64;
    n->my_hash_frame[slot] = f;
    n->my_hash[slot] = h;
    uint8_t m[8];
    put32(m, f);
    put32(m + 4, h);
    if (!queue(n, MSG_HASH, m, sizeof m)) return;
  }
  for (int s = 0; s < 64; s++) {
    if (n->my_hash_frame[s] == NET_NO_FRAME || n->my_hash_frame[s] != n->their_hash_frame[s]) continue;
    uint32_t at = n->my_hash_frame[s];
    if (n->my_hash[s] != n->their_hash[s]) {
      n->desyncs++;
      std::printf("online: DESYNC at frame %u (game RAM differs between the two PCs)\n", at);
      std::snprintf(n->status, sizeof n->status, "online - DESYNC at frame %u", at);
    }
    n->hash_frame = at;
    n->my_hash_frame[s] = n->their_hash_frame[s] = NET_NO_FRAME;
  }
}

void lose(Net* n, const char* why) {
  if (n->state == NET_PLAYING) std::printf("online: connection lost (%s) - continuing single-player\n", why);
  close_sock(&n->sock);
  n->out.clear();
  n->out_at = 0;
  n->state_end = 0;
  if (n->is_host && n->listen_sock != PLAT_NO_SOCKET) {
    n->state = NET_HOST_WAITING;
    std::snprintf(n->status, sizeof n->status, "partner left - %s", n->wait_status);
  } else {
    n->state = NET_LOST;
    std::snprintf(n->status, sizeof n->status, "partner disconnected");
  }
}

void net_close(Net* n) {
  if (n->sock != PLAT_NO_SOCKET) {
    if (n->state == NET_PLAYING) {
      // Behind whatever is still queued, which must not be cut off in the middle.
      set_mode(n->sock, false, BYE_WAIT_MS);
      n->out.insert(n->out.end(), {MSG_BYE, 0, 0, 0, 0});
      send_all(n->sock, n->out.data() + n->out_at, static_cast<uint32_t>(n->out.size() - n->out_at),
               deadline_in(BYE_WAIT_MS));
    }
    close_sock(&n->sock);
  }
  for (NetPending& c : n->pending) close_sock(&c.sock);
  close_sock(&n->listen_sock);
  n->state = NET_OFF;
  lan_announce_stop();
}

uint32_t ram_hash(const Snes* snes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : snes->ram) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}
