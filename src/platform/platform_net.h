// Platform services for the network modules on this system (Linux): the local IPv4 address
// list, the computer name, a monotonic millisecond clock, short sleeps, and UDP and TCP sockets.
// The modules above this seam include no system header. Sockets are created close-on-exec; UDP
// sockets are non-blocking, TCP sockets blocking until switched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One IPv4 unicast address of a local interface, in the order the system lists them.
struct PlatAddr {
  char desc[256];  // the interface's alias when one is set, else its name
  int up;          // administratively up and operationally running (has a carrier)
  int loopback;    // a loopback interface
  uint32_t ip;     // host byte order
  int prefix;      // on-link prefix length, 0-32
};

// Fills `out` with every IPv4 unicast address of every interface; false when the system
// cannot list them (`out` is then empty).
bool plat_ipv4_addrs(std::vector<PlatAddr>& out);

// The computer name, cut to n - 1 characters and NUL-terminated; empty when unknown.
void plat_computer_name(char* out, int n);

// Milliseconds of a monotonic clock (the origin is arbitrary).
unsigned long plat_ticks(void);

void plat_sleep_ms(int ms);

typedef int PlatSocket;
constexpr PlatSocket PLAT_NO_SOCKET = -1;

// IPv4 addresses below are in host byte order, ports as plain numbers.
PlatSocket plat_udp_socket(void);
bool plat_set_broadcast(PlatSocket s);
// Binds without address reuse, so a port another socket holds stays refused.
bool plat_bind(PlatSocket s, uint32_t ip, int port);
// Bytes sent, or -1.
int plat_send_to(PlatSocket s, const void* data, int len, uint32_t ip, int port);
// Bytes of the next pending datagram (cut to `cap`) with its sender, or -1 when none is pending.
int plat_recv_from(PlatSocket s, void* buf, int cap, uint32_t* from_ip);
void plat_close(PlatSocket s);

// TCP. Sockets are close-on-exec and never raise SIGPIPE: a write to a closed peer fails
// with an error instead of ending the process.
// Results of plat_send and plat_recv besides a byte count:
constexpr int PLAT_ERROR = -1;        // the connection is broken (or another failure)
constexpr int PLAT_WOULD_BLOCK = -2;  // non-blocking socket: nothing can move now
constexpr int PLAT_TIMED_OUT = -3;    // blocking socket: its send or receive time-out passed

// A blocking TCP socket, or PLAT_NO_SOCKET.
PlatSocket plat_tcp_socket(void);
bool plat_set_reuseaddr(PlatSocket s);
bool plat_listen(PlatSocket s, int backlog);
// A pending connection of a listening socket (blocking), or PLAT_NO_SOCKET when none is.
PlatSocket plat_accept(PlatSocket s);
bool plat_set_nonblocking(PlatSocket s, bool on);
bool plat_set_nodelay(PlatSocket s);
// Receive and send time-outs of a blocking socket in milliseconds; 0 waits without end.
bool plat_set_timeouts(PlatSocket s, int recv_ms, int send_ms);
// Bytes handed to the system (at most len), or one of the results above.
int plat_send(PlatSocket s, const void* data, int len);
// Bytes received (0: the peer closed the connection), or one of the results above.
int plat_recv(PlatSocket s, void* buf, int cap);
// The system's error code of the last failed call on this thread.
int plat_last_error(void);
// The system's words for an error code ("Permission denied").
std::string plat_error_text(int error);
// Whether error, from a bind or a connect, is one of these kinds.
bool plat_is_address_in_use(int error);
bool plat_is_permission_denied(int error);
// No route leads to the address (the network or the host is unreachable, or down): trying
// again cannot help.
bool plat_is_unreachable(int error);
// A connection attempt that the host refused or reset (nothing listens there yet) or that timed out:
// another attempt may still connect. Any other failure is this PC's own (a route or firewall
// that forbids it, no socket to be had) and is final.
bool plat_is_refused(int error);
// The lowest port a program may listen on without the system's privilege.
int plat_unprivileged_port_start(void);

// What a name's look-up came to.
enum PlatResolve {
  PLAT_RESOLVED = 0,
  PLAT_NO_NAME,      // no computer of that name
  PLAT_NO_IPV4,      // the computer has IPv6 addresses only
  PLAT_NO_IPV4_ADDRESS,  // the name is there without IPv4 addresses, and no IPv6 ones were told
  PLAT_NO_SERVER,    // no name server could be asked, none answered, or it failed or refused to look the name up
  PLAT_LOOKUP_FAILED,  // any other failure of the look-up
  PLAT_LOOKUP_QUIT,  // a quit signal came first
};
// The first IPv4 address of `host` for stream sockets; the port text must be decimal. The
// look-up runs on a thread of its own and this call waits for it or a quit signal, whichever
// comes first (a name server that does not answer holds a look-up for many seconds); a
// look-up left behind ends on its own. A name without IPv4 addresses is then asked for IPv6
// ones: one the name server said is not there at most a second longer (without an answer by
// then it counts as no such name), one it said is there as long as the answer takes. `why`
// gets the system's words of a failure.
PlatResolve plat_resolve_ipv4(const char* host, const char* port, uint32_t* ip, int* port_out, std::string* why);
// One connection attempt of a fresh socket, waiting at most `timeout_ms`: 1 connected, 0 no
// answer within the time, -1 the attempt failed (refused, unreachable); after 0 or -1 the
// socket is unusable. The socket is non-blocking on return.
int plat_connect(PlatSocket s, uint32_t ip, int port, int timeout_ms);

// Test hook: while on, counts the calls that may make the thread wait: a sleep, a name's
// look-up, a connection attempt's wait, and an accept, send or receive on a socket in blocking
// mode. A test sees by the count that a loop which must never wait (a waiting host's poll)
// does not, whatever the machine's load.
void plat_count_waits(bool on);
unsigned long plat_waits(void);

// Test hooks: replace the clock and the address list; null restores the system's own.
typedef unsigned long (*PlatTicksFn)(void);
typedef bool (*PlatAddrsFn)(std::vector<PlatAddr>& out);
void plat_set_test_hooks(PlatTicksFn ticks, PlatAddrsFn addrs);
