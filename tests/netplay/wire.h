// Fake peers of the online-play tests and benchmarks, without the test framework: machines on
// the test image, raw loopback sockets, and framed messages written by hand.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "snes/snes.h"
#include "src/netplay.h"
#include "tests/netplay/loopback.h"
#include "tests/shell/fixture.h"

using Bytes = std::vector<uint8_t>;

// A machine on the test image, run `frames` frames with inputs that depend on `seed`, so
// that two machines can differ.
inline Snes* testMachine(int frames = 0, uint16_t seed = 0) {
  Snes* s = snes_init();
  const Bytes& img = testImage();
  if (!s || !snes_loadRom(s, img.data(), static_cast<int>(img.size()))) return nullptr;
  for (int f = 0; f < frames; f++) {
    applyButtons(s, 1, static_cast<uint16_t>((f * 7 + seed) & 0xFFF));
    snes_runFrame(s);
  }
  return s;
}

inline Bytes saveState(Snes* s) {
  Bytes b(snes_saveState(s, nullptr));
  snes_saveState(s, b.data());
  return b;
}

inline void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((v >> (8 * i)) & 0xFF);
}

inline uint32_t le32at(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One framed message: type, length (which may lie about the payload), payload.
inline Bytes msg(uint8_t type, const Bytes& payload, int64_t claimed = -1) {
  Bytes b{type};
  le32(b, claimed < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(claimed));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes inputMsg(uint32_t frame, uint16_t mask) {
  Bytes p;
  le32(p, frame);
  p.push_back(mask & 0xFF);
  p.push_back(mask >> 8);
  return msg(MSG_INPUT, p);
}

inline Bytes hashMsg(uint32_t frame, uint32_t hash) {
  Bytes p;
  le32(p, frame);
  le32(p, hash);
  return msg(MSG_HASH, p);
}

inline Bytes helloPayload(uint32_t crc = romCrc32, const char* magic = "VXRSNET1") {
  Bytes p(magic, magic + 8);
  le32(p, crc);
  return p;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bool writeAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Everything the socket delivers within timeout_ms, up to `max` bytes or its end.
inline Bytes readFor(int fd, int timeout_ms, size_t max = SIZE_MAX) {
  Bytes out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < max) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    uint8_t buf[65536];
    size_t want = max - out.size() < sizeof buf ? max - out.size() : sizeof buf;
    ssize_t n = recv(fd, buf, want, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Waits until the other side's system has acknowledged every byte sent on the connection, a
// shutdown's end of stream too: what was sent is in the other side's receive queue (and the
// connection in its listener's queue). False after `timeout_ms`.
inline bool allTaken(int fd, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = -1;
    if (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    usleep(1000);
  }
}

// Everything the socket delivers up to its end (a close or a reset of the other side);
// *ended false when it had not ended after `timeout_ms`.
inline Bytes untilEnd(int fd, bool* ended, int timeout_ms = 10000) {
  Bytes out;
  *ended = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return out;
    uint8_t buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    *ended = n == 0 || errno == ECONNRESET;
    return out;
  }
}

// Everything the socket holds right now, without waiting.
inline Bytes readNow(int fd) {
  Bytes out;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// Splits a byte stream into messages (type, payload); a trailing partial message is dropped.
inline std::vector<std::pair<uint8_t, Bytes>> messages(const Bytes& b) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  size_t at = 0;
  while (b.size() - at >= 5) {
    uint32_t len = le32at(b, at + 1);
    if (b.size() - at - 5 < len) break;
    out.emplace_back(b[at], Bytes(b.begin() + at + 5, b.begin() + at + 5 + len));
    at += 5 + len;
  }
  return out;
}

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
