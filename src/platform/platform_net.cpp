#include "src/platform/platform_net.h"
#include "src/platform/quitsignal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

static int g_lastError = 0;

int plat_last_error(void) { return g_lastError; }

std::string plat_error_text(int error) { return std::strerror(error); }

bool plat_is_address_in_use(int error) { return error == EADDRINUSE; }

bool plat_is_permission_denied(int error) { return error == EACCES || error == EPERM; }

bool plat_is_unreachable(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == EHOSTDOWN;
}

bool plat_is_refused(int error) { return error == ECONNREFUSED || error == ECONNRESET || error == ETIMEDOUT; }

int plat_unprivileged_port_start(void) {
  int port = 1024;  // the system's default, where the setting cannot be read
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "re")) {
    if (std::fscanf(f, "%d", &port) != 1) port = 1024;
    std::fclose(f);
  }
  return port;
}

// Keeps errno of a failed call for plat_last_error.
static int keep_error(int rc) {
  if (rc < 0) g_lastError = errno;
  return rc;
}

static bool g_countWaits = false;
static unsigned long g_waits = 0;

void plat_count_waits(bool on) { g_countWaits = on; }

unsigned long plat_waits(void) { return g_waits; }

// Counts a call that may wait: on socket s unless it is non-blocking; always for
// PLAT_NO_SOCKET (a call that waits whatever its socket).
static void count_wait(PlatSocket s) {
  if (!g_countWaits) return;
  if (s != PLAT_NO_SOCKET) {
    int flags = fcntl(s, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) return;
  }
  g_waits++;
}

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
  bool done = false;
  while (!done) {
    ssize_t n = recv(s, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // NLMSG_OK and NLMSG_NEXT spelled out: the macros compare signed with unsigned lengths.
    size_t got = static_cast<size_t>(n);
    size_t next = 0;
    for (size_t off = 0; off + sizeof(nlmsghdr) <= got; off = next) {
      nlmsghdr* h = reinterpret_cast<nlmsghdr*>(&buf[off]);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got - off) break;
      next = off + NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      ifinfomsg* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
      int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *ifi));
      LinkAlias a;
      a.name[0] = a.alias[0] = 0;
      for (rtattr* at = IFLA_RTA(ifi); RTA_OK(at, len); at = RTA_NEXT(at, len)) {
        const char* v = static_cast<const char*>(RTA_DATA(at));
        size_t vn = RTA_PAYLOAD(at);
        if (at->rta_type == IFLA_IFNAME) {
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
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    PlatAddr e;
    std::memset(&e, 0, sizeof e);
    // A labelled address ("eth0:1") belongs to the interface named before the colon.
    size_t dev = std::strcspn(a->ifa_name, ":");
    if (dev > sizeof e.desc - 1) dev = sizeof e.desc - 1;
    std::memcpy(e.desc, a->ifa_name, dev);
    for (const LinkAlias& l : aliases)
      if (std::strlen(l.name) == dev && std::strncmp(l.name, a->ifa_name, dev) == 0)
        std::snprintf(e.desc, sizeof e.desc, "%s", l.alias);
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
  return static_cast<unsigned long>(ts.tv_sec) * 1000ul + static_cast<unsigned long>(ts.tv_nsec / 1000000);
}

void plat_sleep_ms(int ms) {
  if (ms <= 0) return;
  count_wait(PLAT_NO_SOCKET);
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

PlatSocket plat_udp_socket(void) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return s < 0 ? PLAT_NO_SOCKET : s;
}

bool plat_set_broadcast(PlatSocket s) {
  int one = 1;
  return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool plat_bind(PlatSocket s, uint32_t ip, int port) {
  sockaddr_in a = inet_addr_of(ip, port);
  return keep_error(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a)) == 0;
}

int plat_send_to(PlatSocket s, const void* data, int len, uint32_t ip, int port) {
  sockaddr_in a = inet_addr_of(ip, port);
  ssize_t n = sendto(s, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return n < 0 ? -1 : static_cast<int>(n);
}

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

// ---------------------------------------------------------------------------
// TCP

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // systems without it set SO_NOSIGPIPE on the socket instead
#endif

PlatSocket plat_tcp_socket(void) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    g_lastError = errno;
    return PLAT_NO_SOCKET;
  }
#ifdef SO_NOSIGPIPE
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return s;
}

bool plat_set_reuseaddr(PlatSocket s) {
  int one = 1;
  return keep_error(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one)) == 0;
}

bool plat_listen(PlatSocket s, int backlog) { return keep_error(listen(s, backlog)) == 0; }

PlatSocket plat_accept(PlatSocket s) {
  count_wait(s);
  for (;;) {
    int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
#ifdef SO_NOSIGPIPE
      int one = 1;
      setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
      return c;
    }
    // A connection that was reset while it waited is not one to hand out; look again.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    g_lastError = errno;
    return PLAT_NO_SOCKET;
  }
}

bool plat_set_nonblocking(PlatSocket s, bool on) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0) return keep_error(flags) == 0;
  flags = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return keep_error(fcntl(s, F_SETFL, flags)) == 0;
}

bool plat_set_nodelay(PlatSocket s) {
  int one = 1;
  return keep_error(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one)) == 0;
}

static timeval ms_to_timeval(int ms) {
  if (ms < 0) ms = 0;
  timeval t;
  t.tv_sec = ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

bool plat_set_timeouts(PlatSocket s, int recv_ms, int send_ms) {
  timeval r = ms_to_timeval(recv_ms), w = ms_to_timeval(send_ms);
  bool ok = keep_error(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r)) == 0;
  return keep_error(setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w)) == 0 && ok;
}

// EAGAIN means "would block" on a non-blocking socket and "the time-out passed" on a
// blocking one; the callers treat the two differently.
static int transfer_failure(PlatSocket s) {
  int e = errno;
  g_lastError = e;
  if (e != EAGAIN && e != EWOULDBLOCK) return PLAT_ERROR;
  int flags = fcntl(s, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) ? PLAT_WOULD_BLOCK : PLAT_TIMED_OUT;
}

int plat_send(PlatSocket s, const void* data, int len) {
  count_wait(s);
  for (;;) {
    ssize_t n = send(s, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return transfer_failure(s);
  }
}

int plat_recv(PlatSocket s, void* buf, int cap) {
  count_wait(s);
  for (;;) {
    ssize_t n = recv(s, buf, static_cast<size_t>(cap), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return transfer_failure(s);
  }
}

namespace {

// One getaddrinfo call on a thread of its own. The record is shared by the thread and the
// caller; whichever lets go last frees it, so a caller that stops waiting leaves the thread
// to end on its own. The thread writes one byte into `done` when the result is in.
// The longest wait for the IPv6 look-up that tells a computer with IPv6 addresses only from
// none of that name, after the name server said there is none.
constexpr int IPV6_LOOKUP_MS = 1000;

struct Lookup {
  std::string host, port;
  int family = AF_INET;
  int rc = EAI_SYSTEM;
  int error = 0;  // errno, for EAI_SYSTEM
  addrinfo* res = nullptr;
  std::atomic<bool> finished{false};
  int done[2] = {-1, -1};
  ~Lookup() {
    if (res) freeaddrinfo(res);
    for (int fd : done)
      if (fd >= 0) close(fd);
  }
  void run() {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    error = errno;
    finished.store(true, std::memory_order_release);
    while (write(done[1], "", 1) < 0 && errno == EINTR) {
    }
  }
};

enum LookupEnd { LOOKUP_DONE, LOOKUP_QUIT, LOOKUP_TIMED_OUT };

// getaddrinfo's result for `family` in *rc (with errno in *error), *res the caller's to free;
// or a quit signal came first, or `wait_ms` (negative: no limit) passed, the look-up left to
// end on its own.
LookupEnd lookup(const char* host, const char* port, int family, int wait_ms, int* rc, addrinfo** res, int* error) {
  auto l = std::make_shared<Lookup>();
  l->host = host;
  l->port = port;
  l->family = family;
  bool threaded = pipe2(l->done, O_CLOEXEC) == 0;
  if (threaded) {
    try {
      quit_freeThread([l] {
        pthread_setname_np(pthread_self(), "name lookup");  // as a debugger and /proc show it
        l->run();
      }).detach();
    } catch (const std::system_error&) {
      threaded = false;
    }
  }
  if (!threaded) l->run();  // no thread to be had: the look-up holds the caller
  // The system's own clock: a test's clock hook must not stretch or end this wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  while (!l->finished.load(std::memory_order_acquire)) {
    if (quit_signal()) return LOOKUP_QUIT;
    int timeout = -1;
    if (wait_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return LOOKUP_TIMED_OUT;
      timeout = static_cast<int>(left);
    }
    pollfd p[2] = {{l->done[0], POLLIN, 0}, {quit_fd(), POLLIN, 0}};
    if (poll(p, 2, timeout) < 0 && errno != EINTR) {
      timespec t = {0, 10000000};  // cannot wait on the descriptors: look again in 10 ms
      nanosleep(&t, nullptr);
    }
  }
  *rc = l->rc;
  *error = l->error;
  *res = l->res;
  l->res = nullptr;
  return LOOKUP_DONE;
}

// The name server's answer that the name is there, without addresses of the family asked
// for (EAI_NONAME is its answer that the name is not there at all).
bool there_without_family(int rc) {
#ifdef EAI_NODATA
  if (rc == EAI_NODATA) return true;
#endif
#ifdef EAI_ADDRFAMILY
  if (rc == EAI_ADDRFAMILY) return true;
#endif
  return false;
}

}  // namespace

PlatResolve plat_resolve_ipv4(const char* host, const char* port, uint32_t* ip, int* port_out, std::string* why) {
  count_wait(PLAT_NO_SOCKET);  // a name may be asked of a server
  addrinfo* res = nullptr;
  int rc = 0, error = 0;
  if (lookup(host, port, AF_INET, -1, &rc, &res, &error) == LOOKUP_QUIT) return PLAT_LOOKUP_QUIT;
  if (rc == 0) {
    bool found = false;
    for (addrinfo* a = res; a && !found; a = a->ai_next) {
      if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      *ip = ntohl(in->sin_addr.s_addr);
      *port_out = ntohs(in->sin_port);
      found = true;
    }
    freeaddrinfo(res);
    if (found) return PLAT_RESOLVED;
    rc = EAI_NONAME;
  }
  *why = rc == EAI_SYSTEM ? std::strerror(error) : gai_strerror(rc);
  if (rc == EAI_AGAIN || rc == EAI_FAIL) return PLAT_NO_SERVER;
  bool there = there_without_family(rc);
  if (!there && rc != EAI_NONAME) return PLAT_LOOKUP_FAILED;
  // No IPv4 address: a computer of that name may still have IPv6 ones, which is another
  // reason than its not being there. For a name the server said is not there, one that does
  // not answer that question (some drop IPv6 ones) must not hold that answer for long; a name
  // it said is there is told as what it is, however long the answer takes.
  switch (lookup(host, port, AF_INET6, there ? -1 : IPV6_LOOKUP_MS, &rc, &res, &error)) {
    case LOOKUP_QUIT:
      return PLAT_LOOKUP_QUIT;
    case LOOKUP_TIMED_OUT:
      return PLAT_NO_NAME;
    case LOOKUP_DONE:
      break;
  }
  if (rc == 0) {
    freeaddrinfo(res);
    return PLAT_NO_IPV4;
  }
  return there || there_without_family(rc) ? PLAT_NO_IPV4_ADDRESS : PLAT_NO_NAME;
}

int plat_connect(PlatSocket s, uint32_t ip, int port, int timeout_ms) {
  if (!plat_set_nonblocking(s, true)) return -1;
  sockaddr_in a = inet_addr_of(ip, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 1;
  if (errno != EINPROGRESS && errno != EINTR) {
    g_lastError = errno;
    return -1;
  }
  // Writable means the attempt ended, either way; SO_ERROR says which.
  count_wait(PLAT_NO_SOCKET);
  unsigned long end = plat_ticks() + static_cast<unsigned long>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    long left = static_cast<long>(end - plat_ticks());
    if (left < 0) left = 0;
    // A quit signal ends the wait as the time-out does.
    pollfd p[2] = {{s, POLLOUT, 0}, {quit_fd(), POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      g_lastError = errno;
      return -1;
    }
    if (r == 0 || !p[0].revents) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return 1;
    g_lastError = err;
    return -1;
  }
}
