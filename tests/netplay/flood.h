// A flood of connections that never become a guest, for tests of a waiting host: silent
// ones, ones that trickle a hello too slowly, and malformed ones, all on loopback.
#pragma once

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/netplay/wire.h"

// The flood, on its own thread, until it is stopped, or (with a `limit`) until it has opened
// that many connections and the host has closed a silent one at its hello deadline: it has
// then been through every path of the handshake. `done` says when it has ended by itself.
// Every connection it opened is closed when it ends.
struct Flood {
  using Clock = std::chrono::steady_clock;
  int port, limit;
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> opened{0};
  std::atomic<int> refusedAtOnce{0};  // probes the host turned away, telling them it is busy
  std::atomic<int> silentDropped{0};  // silent connections the host closed without a word
  std::vector<int> held;  // connections left open, slowly trickling ones and probes included
  std::vector<int> silent;  // the held ones that have sent nothing
  std::vector<int> probes;  // the held ones made while the host was full
  std::thread t;

  explicit Flood(int p, int most = 0) : port(p), limit(most) {
    t = std::thread([this] {
      run();
      done = true;
    });
  }
  ~Flood() { end(); }

  void end() {
    stop = true;
    if (t.joinable()) t.join();
    for (int s : held) close(s);
    held.clear();
  }

  static bool closedByPeer(int s, int timeout_ms) {
    pollfd p = {s, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char b;
    return recv(s, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

  void run() {
    std::mt19937 rng(1234);
    Bytes hello = msg(MSG_HELLO, helloPayload());
    std::vector<std::pair<int, size_t>> slow;  // trickling connections and how much they sent
    auto nextTrickle = Clock::now();
    for (int round = 0; !stop && (!limit || opened < limit || silentDropped == 0); round++) {
      // Ten silent connections, held open.
      for (int i = 0; i < 10; i++) {
        int s = connectTo(port);
        if (s < 0) continue;
        opened++;
        held.push_back(s);
        silent.push_back(s);
      }
      // Malformed ones: junk, a header of another type, a length far over a hello's, half a
      // header; some close at once, some stay.
      for (int i = 0; i < 10; i++) {
        int s = connectTo(port);
        if (s < 0) continue;
        opened++;
        Bytes junk(1 + rng() % 64);
        for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
        switch (i % 4) {
          case 0: writeAll(s, junk); break;
          case 1: writeAll(s, msg(MSG_STATE, junk)); break;
          case 2: writeAll(s, msg(MSG_HELLO, {}, 1 << 30)); break;
          case 3: writeAll(s, Bytes{MSG_HELLO, 12}); break;
        }
        if (i % 2) {
          close(s);
        } else {
          held.push_back(s);
        }
      }
      // A slow one every round: a good hello but for its last byte, one byte every 400 ms (16
      // bytes would take 6.4 s). It never completes, however the bytes bunch up when this
      // thread runs late.
      int s = connectTo(port);
      if (s >= 0) {
        opened++;
        slow.push_back({s, 0});
        held.push_back(s);
      }
      if (Clock::now() >= nextTrickle) {
        for (auto& [fd, sent] : slow)
          if (sent + 1 < hello.size() && send(fd, &hello[sent], 1, MSG_NOSIGNAL) == 1) sent++;
        nextTrickle += std::chrono::milliseconds(400);
      }
      // A connection made while the host is full is turned away at once, told that the host is
      // busy; the 200 ms only pace the flood, the verdict is what it was told when it closed.
      int probe = connectTo(port);
      if (probe >= 0) {
        opened++;
        closedByPeer(probe, 200);
        held.push_back(probe);
        probes.push_back(probe);
      }
      // Let go of what the host has closed already, so that the flood can go on for long.
      std::vector<int> open;
      for (int fd : held) {
        if (closedByPeer(fd, 0)) {
          // Turned away at once, it would have been told that the host is busy first.
          auto quiet = std::find(silent.begin(), silent.end(), fd);
          if (quiet != silent.end()) {
            char b;
            if (recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) == 0) silentDropped++;
            silent.erase(quiet);
          }
          auto probed = std::find(probes.begin(), probes.end(), fd);
          if (probed != probes.end()) {
            bool ended = false;
            if (untilEnd(fd, &ended, 1000) == msg(MSG_BYE, {}) && ended) refusedAtOnce++;
            probes.erase(probed);
          }
          close(fd);
          for (auto& c : slow)
            if (c.first == fd) c.first = -1;
        } else {
          open.push_back(fd);
        }
      }
      held.swap(open);
      std::erase_if(slow, [](const std::pair<int, size_t>& c) { return c.first < 0; });
      usleep(50000);
    }
  }
};

