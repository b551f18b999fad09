// Loopback sockets of the online-play tests and benchmarks: free ports, listeners and
// connections that never leave this PC.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

inline sockaddr_in loopback(int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A loopback port that nothing else has, kept for this process until it ends: the socket that
// found it stays bound, so no other test's freePort is given it meanwhile (a search for a free
// port by a socket without SO_REUSEADDR skips every bound port). It never listens, so a
// connection to the port is refused; it has SO_REUSEADDR from then on, so a listener that sets it
// too (the program's host, listenOn) binds the port all the same.
inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  int port = 0, one = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0)
    port = ntohs(a.sin_port);
  if (!port) close(s);
  return port;
}

// A connected loopback socket, or -1. With `narrow`, the connection looks like one over a real
// network to the other side: a small receive buffer, and segments of an Ethernet frame instead of
// loopback's 64 KiB, which would let the sender's buffer grow to megabytes.
inline int connectTo(int port, bool narrow = false) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (narrow) {
    int rcvbuf = 4096, mss = 1400;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
  }
  sockaddr_in a = loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A loopback listener, or -1.
inline int listenOn(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline int acceptWithin(int ls, int timeout_ms) {
  pollfd p = {ls, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  return accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
}
