// A waiting host under a flood of connections that never become a guest: silent ones, ones
// that trickle a hello too slowly, and malformed ones. It plays on at its pace, holds only a
// few of them at once, and takes a good guest afterwards.
#include <memory>

#include "flood.h"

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

  // The play loop of a waiting host: a poll and a frame each 1/60.0988 s.
  const double floodSeconds = 8;
  auto flood = std::make_unique<Flood>(port);
  Clock::time_point t0 = Clock::now();
  uint32_t frames = 0;
  double longestGap = 0, longestPoll = 0;
  Clock::time_point lastFrame = t0;
  while (secondsSince(t0) < floodSeconds) {
    Clock::time_point p0 = Clock::now();
    ASSERT_FALSE(net_host_poll(n.get(), snes.get()));
    longestPoll = std::max(longestPoll, secondsSince(p0));
    snes_runFrame(snes.get());
    frames++;
    longestGap = std::max(longestGap, secondsSince(lastFrame));
    lastFrame = Clock::now();
    auto due = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames * FRAME));
    std::this_thread::sleep_until(due);
  }
  double took = secondsSince(t0);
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
  double fps = frames / took;
  char figures[200];
  std::snprintf(figures, sizeof figures,
                "flood: %d connections in %.1f s (%d refused at once, %d still open at the end); %u frames, "
                "%.2f frames/s; longest gap %.1f ms, longest poll %.2f ms\n",
                opened, took, refused, stillOpen, frames, fps, longestGap * 1000, longestPoll * 1000);
  std::string text = out.take();
  std::fputs(figures, stdout);
  EXPECT_GT(opened, 1000);
  EXPECT_GE(fps, 0.9 * 60.0988);
  EXPECT_LT(longestGap, 0.25);  // one silent connection used to hold the host 5 s
  EXPECT_LT(longestPoll, 0.05);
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

}  // namespace
