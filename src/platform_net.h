// Platform services for the network modules on this system (Linux): the local IPv4 address
// list, the computer name, a monotonic millisecond clock, short sleeps, and sockets. The modules
// above this seam include no system header; sockets are created close-on-exec and non-blocking.
#pragma once

#include <cstdint>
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

// Test hooks: replace the clock and the address list; null restores the system's own.
typedef unsigned long (*PlatTicksFn)(void);
typedef bool (*PlatAddrsFn)(std::vector<PlatAddr>& out);
void plat_set_test_hooks(PlatTicksFn ticks, PlatAddrsFn addrs);
