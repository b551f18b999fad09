// A waiting host under a flood of connections that never become a guest: silent ones, ones
// that trickle a hello too slowly, and malformed ones. It plays on at its pace, holds only a
// few of them at once, and takes a good guest afterwards.
#include <algorithm>
#include <memory>

#include "flood.h"
#include "program_copy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double FRAME = 1 / 60.0988;

TEST(Flood, HostPlaysOnAtItsPaceAndThenTakesAGoodGuest) {
  net_loopback_only = true;
  net_rom_crc = romCrc32;
  std::unique_ptr<Snes, void (*)(Snes*)> snes(testMachine(30), snes_free);
  ASSERT_TRUE(snes);
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));

  // The play loop of a waiting host: a poll and a frame each 1/60.0988 s, or as fast as
  // frames can be had on a slow build; first alone, then under the flood.
  struct Pace {
    uint32_t frames = 0;
    double seconds = 0, longestGap = 0, longestPoll = 0;
    double fps() const { return frames / seconds; }
  };
  auto play = [&](double seconds, Pace* pace) {
    Clock::time_point t0 = Clock::now(), lastFrame = t0;
    while (secondsSince(t0) < seconds) {
      Clock::time_point p0 = Clock::now();
      ASSERT_FALSE(net_host_poll(n.get(), snes.get()));
      pace->longestPoll = std::max(pace->longestPoll, secondsSince(p0));
      snes_runFrame(snes.get());
      pace->frames++;
      pace->longestGap = std::max(pace->longestGap, secondsSince(lastFrame));
      lastFrame = Clock::now();
      std::this_thread::sleep_until(
          t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pace->frames * FRAME)));
    }
    pace->seconds = secondsSince(t0);
  };
  Pace alone, flooded;
  play(2, &alone);
  const double floodSeconds = 8;
  auto flood = std::make_unique<Flood>(port);
  play(floodSeconds, &flooded);
  flood->stop = true;
  flood->t.join();
  // What the host still holds open once it has taken in the last ones: at most its few
  // pending connections.
  for (int i = 0; i < 5; i++) {
    net_host_poll(n.get(), snes.get());
    usleep(10000);
  }
  int stillOpen = 0;
  for (int s : flood->held)
    if (!Flood::closedByPeer(s, 0)) stillOpen++;
  int opened = flood->opened, refused = flood->refusedAtOnce;
  flood->end();
  char figures[300];
  std::snprintf(figures, sizeof figures,
                "flood: %d connections in %.1f s (%d refused at once, %d still open at the end); %.2f frames/s "
                "(%.2f without the flood); longest gap %.1f ms (%.1f), longest poll %.2f ms (%.2f)\n",
                opened, flooded.seconds, refused, stillOpen, flooded.fps(), alone.fps(), flooded.longestGap * 1000,
                alone.longestGap * 1000, flooded.longestPoll * 1000, alone.longestPoll * 1000);
  std::string text = out.take();
  std::fputs(figures, stdout);
  EXPECT_GT(opened, 500);
  // The pace it has alone (60 frames/s unless the build is slow); one silent connection used
  // to hold the host 5 s.
  EXPECT_GE(flooded.fps(), 0.85 * alone.fps());
  EXPECT_LT(flooded.longestGap, std::max(0.25, 3 * alone.longestGap));
  EXPECT_LT(flooded.longestPoll, std::max(0.1, 3 * alone.longestGap));
  EXPECT_LE(stillOpen, NET_MAX_PENDING);
  EXPECT_GT(refused, 0);

  // A good guest afterwards: taken, with the machine as it is then.
  Captured out2;
  Bytes got;
  int taken = -1;  // the guest's connection, open until the end
  std::atomic<bool> done{false};
  std::thread guest([&] {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (got.empty() && Clock::now() < end) {
      int s = connectTo(port);
      if (s < 0) continue;
      writeAll(s, msg(MSG_HELLO, helloPayload()));
      Bytes head = readFor(s, 5000, 5);
      if (head.size() == 5) got = head + readFor(s, 5000, le32at(head, 1));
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
  auto end = Clock::now() + std::chrono::seconds(12);
  while (!done && Clock::now() < end) {
    if (n->state == NET_HOST_WAITING && net_host_poll(n.get(), snes.get())) state = saveState(snes.get());
    uint16_t p1, p2;
    if (n->state == NET_PLAYING) net_next_frame(n.get(), 0, &p1, &p2);  // sends the rest of the state
    usleep(1000);
  }
  guest.join();
  text += out2.take();
  ASSERT_EQ(n->state, NET_PLAYING) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  auto m = messages(got);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, MSG_STATE);
  EXPECT_EQ(Bytes(m[0].second.begin() + 1, m[0].second.end()), state);
  // Rejections are told, but not one line each: a few a second and a count of the rest.
  EXPECT_LE(count(text, "online: rejected a connection ("), 5 * (floodSeconds + 2));
  EXPECT_GE(count(text, "online: rejected a connection (too many at once)"), 1);
  EXPECT_GE(count(text, " more connections\n"), 1);
  net_close(n.get());
  if (taken >= 0) close(taken);
}

// Seconds from a hosting copy's first frame to the end of its `frames` frames, with what
// `during` does meanwhile (given the copy and its port).
template <class F>
double hostedRun(uint32_t frames, Copy& host, F during) {
  int port = freePort();
  host.start({"--hidden-test", std::to_string(frames), "--host", std::to_string(port)});
  EXPECT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  Clock::time_point t0 = Clock::now();
  during(port);
  EXPECT_TRUE(host.waitFor(" in " + std::to_string(frames) + " frames\n", 60000))
      << host.out.substr(host.out.size() > 3000 ? host.out.size() - 3000 : 0);
  double took = secondsSince(t0);
  EXPECT_EQ(host.finish(10000), 0);
  return took;
}

// The real play loop of a waiting host under a flood keeps the pace it has alone (10
// seconds for 600 frames, unless the build is slow), and a guest that comes afterwards plays
// with it.
TEST(Flood, ProgramHostPlaysOnAndTakesAGuestAfterwards) {
  Copy alone, host, guest;
  double base = hostedRun(300, alone, [](int) {});
  int opened = 0;
  double took = hostedRun(600, host, [&](int port) {
    Clock::time_point t0 = Clock::now();
    {
      Flood flood(port);
      while (secondsSince(t0) < 6) host.readSome(50);
      opened = flood.opened;
    }
    guest.start({"--nettest", "join", "127.0.0.1:" + std::to_string(port), "60"});
    EXPECT_EQ(guest.finish(60000), 0) << guest.out;
  });
  std::printf("flooded program: %d connections; 600 frames in %.2f s (%.2f frames/s; %.2f without the flood)\n",
              opened, took, 600 / took, 300 / base);
  EXPECT_GT(opened, 500);
  EXPECT_TRUE(has(guest.out, "nettest join: 60 lockstep frames, 0 desyncs")) << guest.out;
  // Its own pace and a few seconds for the guest's start; one silent connection used to hold
  // the host 5 s.
  EXPECT_LT(took, 1.2 * 2 * base + 3);
  EXPECT_TRUE(has(host.out, "online: connected, playing as player 1 (input delay 3 frames)\n")) << host.out;
  EXPECT_TRUE(has(host.out, "online: rejected a connection (too many at once)\n"));
}

}  // namespace
