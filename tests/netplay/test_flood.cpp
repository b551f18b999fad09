// A waiting host under a flood of connections that never become a guest: silent ones, ones
// that trickle a hello too slowly, and malformed ones. Its polls never wait, it holds only a
// few of them at once, and it takes a good guest afterwards.
#include <memory>

#include "flood.h"
#include "netfixture.h"
#include "program_copy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double FRAME = 1 / 60.0988;

// Connections each flood opens: many times what the host holds at once and takes per poll.
constexpr int FLOODED = 600;

// The connections a waiting host holds in its handshake.
int pendingIn(const Net* n) {
  return static_cast<int>(std::count_if(std::begin(n->pending), std::end(n->pending),
                                        [](const NetPending& p) { return p.sock != PLAT_NO_SOCKET; }));
}

// Every poll of a waiting host under the flood returns without waiting on anything: the calls
// that could wait are counted (not timed), so the machine's load cannot change the verdict.
// One silent connection used to hold the host 5 s. How fast it plays meanwhile is measured by
// bench_flood.
TEST(Flood, HostPlaysOnWithoutWaitingAndThenTakesAGoodGuest) {
  net_loopback_only = true;
  net_rom_crc = romCrc32;
  std::unique_ptr<Snes, void (*)(Snes*)> snes(testMachine(30), snes_free);
  ASSERT_TRUE(snes);
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  plat_count_waits(true);
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));

  // The play loop of a waiting host, a poll and a frame each 1/60.0988 s (or as fast as frames
  // come on a slow build), until the flood is done.
  Clock::time_point t0 = Clock::now();
  auto flood = std::make_unique<Flood>(port, FLOODED);
  uint32_t frames = 0;
  while (!flood->done && secondsSince(t0) < 120) {
    ASSERT_FALSE(net_host_poll(n.get(), snes.get()));
    snes_runFrame(snes.get());
    frames++;
    std::this_thread::sleep_until(
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames * FRAME)));
  }
  double seconds = secondsSince(t0);
  flood->stop = true;
  flood->t.join();
  // What the host still holds open once it has taken in the last ones: at most its few
  // pending connections. The host polls until every connection the flood holds is either one
  // of those or closed; a last resort names one the host neither holds nor closed.
  auto localPort = [](int fd) {
    sockaddr_in a;
    socklen_t len = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : -1;
  };
  auto pendingHolds = [&](int fd) {
    for (const NetPending& p : n->pending) {
      sockaddr_in a;
      socklen_t len = sizeof a;
      if (p.sock != PLAT_NO_SOCKET && getpeername(p.sock, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
          ntohs(a.sin_port) == localPort(fd))
        return true;
    }
    return false;
  };
  uint32_t after = 0;  // polls after the flood
  int stillOpen = 0, neither = 0;
  for (auto t1 = Clock::now();; after++) {
    stillOpen = neither = 0;
    for (int s : flood->held) {
      if (Flood::closedByPeer(s, 0)) continue;
      stillOpen++;
      if (!pendingHolds(s)) neither++;
    }
    if (neither == 0 || secondsSince(t1) > 60) break;
    net_host_poll(n.get(), snes.get());
    usleep(1000);
  }
  int opened = flood->opened, refused = flood->refusedAtOnce, dropped = flood->silentDropped;
  flood->end();
  // The guest below is the only connection: the host first sees the end of those it held.
  for (auto t1 = Clock::now(); pendingIn(n.get()) > 0 && secondsSince(t1) < 60; after++, usleep(1000))
    net_host_poll(n.get(), snes.get());
  std::string text = out.take();
  std::printf("flood: %d connections in %.1f s (%d refused at once, %d silent ones closed at their deadline, %d "
              "still open at the end); %u frames, %u polls, %u waits in them\n",
              opened, seconds, refused, dropped, stillOpen, frames, n->host_polls, n->host_poll_waits);
  EXPECT_GE(opened, FLOODED);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(n->host_polls, frames + after);
  EXPECT_EQ(n->host_poll_waits, 0u);
  EXPECT_EQ(neither, 0) << "connections neither held in the handshake nor closed";
  EXPECT_LE(stillOpen, NET_MAX_PENDING);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(pendingIn(n.get()), 0);

  // A good guest afterwards: taken, with the machine as it is then. Told that the host is
  // busy, it tries again, as a player would.
  Captured out2;
  Bytes got;
  int taken = -1;  // the guest's connection, open until the end
  int busy = 0;
  std::atomic<bool> done{false};
  std::thread guest([&] {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (got.empty() && Clock::now() < end) {
      int s = connectTo(port);
      if (s < 0) continue;
      writeAll(s, msg(MSG_HELLO, helloPayload()));
      Bytes head = readFor(s, 60000, 5);
      if (head.size() == 5) got = head + readFor(s, 60000, le32at(head, 1));
      if (got == msg(MSG_BYE, {})) {
        busy++;
        got.clear();
      }
      if (got.empty()) {
        close(s);
        usleep(50000);
      } else {
        taken = s;
      }
    }
    done = true;
  });
  Bytes state;
  auto end = Clock::now() + std::chrono::seconds(60);
  while (!done && Clock::now() < end) {
    if (n->state == NET_HOST_WAITING && net_host_poll(n.get(), snes.get())) state = saveState(snes.get());
    uint16_t p1, p2;
    if (n->state == NET_PLAYING) net_next_frame(n.get(), 0, &p1, &p2);  // sends the rest of the state
    usleep(1000);
  }
  guest.join();
  double span = secondsSince(t0);  // the host's polls ran all this while
  text += out2.take();
  ASSERT_EQ(n->state, NET_PLAYING) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  if (busy) std::printf("the guest was told %d time(s) that the host is busy, and tried again\n", busy);
  auto m = messages(got);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, MSG_STATE);
  EXPECT_EQ(Bytes(m[0].second.begin() + 1, m[0].second.end()), state);
  // Rejections are told, but not one line each: a few a second and a count of the rest.
  EXPECT_LE(count(text, "online: rejected a connection ("), 5 * (span + 2));
  EXPECT_GE(count(text, "online: rejected a connection (too many at once)"), 1);
  EXPECT_GE(count(text, " more connections\n"), 1);
  net_close(n.get());
  plat_count_waits(false);
  if (taken >= 0) close(taken);
}

// The real play loop of a hosting copy under the flood: its polls wait on nothing (the copy
// counts them and says so when it ends), it turns the excess away at once, and a guest that
// comes afterwards plays with it. Its speed meanwhile is measured by bench_flood.
TEST(Flood, ProgramHostPlaysOnAndTakesAGuestAfterwards) {
  Copy host, guest;
  int port = freePort();
  // Frames without end: SIGTERM ends the copy once the guest is done.
  host.start({"--hidden-test", "100000000", "--host", std::to_string(port)});
  ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  int opened = 0, dropped = 0;
  {
    Flood flood(port, FLOODED);
    Clock::time_point t0 = Clock::now();
    while (!flood.done && secondsSince(t0) < 120) host.readSome(50);
    opened = flood.opened;
    dropped = flood.silentDropped;
  }
  guest.start({"--nettest", "join", "127.0.0.1:" + std::to_string(port), "60"});
  EXPECT_EQ(guest.finish(120000), 0) << guest.out;
  ASSERT_TRUE(host.waitFor("online: connected, playing as player 1 (input delay 3 frames)\n", 10000)) << host.out;
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(60000), 0);
  unsigned polls = 0, waits = 1;
  size_t at = host.out.find("online: ");
  for (; at != std::string::npos; at = host.out.find("online: ", at + 1))
    if (std::sscanf(host.out.c_str() + at, "online: %u host polls, %u waits in them", &polls, &waits) == 2) break;
  std::printf("flooded program: %d connections (%d silent ones closed at their deadline); %u host polls, %u waits "
              "in them\n",
              opened, dropped, polls, waits);
  EXPECT_GE(opened, FLOODED);
  EXPECT_GT(dropped, 0);
  EXPECT_NE(at, std::string::npos) << host.out.substr(host.out.size() > 3000 ? host.out.size() - 3000 : 0);
  EXPECT_GT(polls, 0u);
  EXPECT_EQ(waits, 0u);
  EXPECT_TRUE(has(guest.out, "nettest join: 60 lockstep frames, 0 desyncs")) << guest.out;
  EXPECT_TRUE(has(host.out, "online: rejected a connection (too many at once)\n"));
}

}  // namespace
