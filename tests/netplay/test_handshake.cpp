// The handshake on both sides against fake peers written with raw loopback sockets on
// helper threads, and the address and port rules.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "netfixture.h"
#include "tests/lan/netlab.h"

namespace {

using Clock = std::chrono::steady_clock;

struct MachineDeleter {
  void operator()(Snes* s) const { snes_free(s); }
};
using Machine = std::unique_ptr<Snes, MachineDeleter>;

void useLoopback() {
  net_loopback_only = true;
  net_rom_crc = romCrc32;
}

// What a well-behaved guest gets from the host: the state message, read to its end. A
// connection the host closes without a word (it was refused) is tried again.
struct GoodGuest {
  Bytes got;
  int sock = -1;  // the connection that got the state, open until the end: the host plays on
  std::atomic<bool> done{false};
  std::thread t;
  explicit GoodGuest(int port) {
    t = std::thread([this, port] {
      auto end = Clock::now() + std::chrono::seconds(20);
      while (got.empty() && Clock::now() < end) {
        int s = connectTo(port);
        if (s < 0) {
          usleep(10000);
          continue;
        }
        writeAll(s, msg(MSG_HELLO, helloPayload()));
        Bytes head = readFor(s, 10000, 5);
        if (head.size() == 5) got = head + readFor(s, 10000, le32at(head, 1));
        if (got.empty()) {
          close(s);
          usleep(50000);
        } else {
          sock = s;
        }
      }
      done = true;
    });
  }
  ~GoodGuest() {
    if (t.joinable()) t.join();
    if (sock >= 0) close(sock);
  }
};

// One poll of a waiting host; it must never keep the caller waiting.
bool pollOnce(Net* n, Snes* snes, double* longest) {
  Clock::time_point t0 = Clock::now();
  bool playing = net_host_poll(n, snes);
  *longest = std::max(*longest, secondsSince(t0));
  return playing;
}

// Polls a waiting host until a guest has started lockstep with it, then calls the frames
// that send its state on until the guest has it. *longest: the longest poll.
bool pollUntilTaken(Net* n, Snes* snes, GoodGuest& g, int timeout_ms, double* longest) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end && !pollOnce(n, snes, longest)) usleep(1000);
  uint16_t p1, p2;
  while (Clock::now() < end && !g.done && n->state == NET_PLAYING) {
    net_next_frame(n, 0, &p1, &p2);
    usleep(1000);
  }
  g.t.join();
  return n->state == NET_PLAYING;
}

// The state message the host sent: its delay and a snapshot of `host` that loads.
void expectState(const Bytes& got, Snes* host, int delay) {
  auto m = messages(got);
  ASSERT_EQ(m.size(), 1u) << got.size() << " bytes";
  ASSERT_EQ(m[0].first, MSG_STATE);
  const Bytes& p = m[0].second;
  EXPECT_EQ(p[0], delay);
  EXPECT_EQ(Bytes(p.begin() + 1, p.end()), saveState(host));
}

struct BadGuest {
  const char* name;
  Bytes sends;
  const char* reason;
  bool closes;                    // closes right after sending
  double minSeconds, maxSeconds;  // until the host drops it
};

void PrintTo(const BadGuest& c, std::ostream* os) { *os << c.name; }

class HostRefuses : public testing::TestWithParam<BadGuest> {};

TEST_P(HostRefuses, WithoutWaitingThenTakesTheNextGuest) {
  const BadGuest& c = GetParam();
  useLoopback();
  Machine snes(testMachine(30));
  ASSERT_TRUE(snes);
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  {
    Captured out;
    ASSERT_TRUE(net_host_listen(n.get(), port, 3));
    EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) + ", waiting for player 2\n");
  }
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  double longest = 0;
  EXPECT_FALSE(pollOnce(n.get(), snes.get(), &longest));  // nobody yet

  int fake = connectTo(port);
  ASSERT_GE(fake, 0);
  ASSERT_TRUE(writeAll(fake, c.sends));
  if (c.closes) close(fake);
  const std::string line = std::string("online: rejected a connection (") + c.reason + ")\n";
  Captured out;
  std::string text;
  Clock::time_point t0 = Clock::now();
  int polls = 0;
  bool waited = false;  // a poll that said it was playing
  while (secondsSince(t0) < 10 && !has(text, line)) {
    waited |= pollOnce(n.get(), snes.get(), &longest);
    polls++;
    fflush(stdout);
    text += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    usleep(1000);
  }
  double dropped = secondsSince(t0);
  text += out.take();
  EXPECT_FALSE(waited);
  EXPECT_EQ(text, line);
  EXPECT_GE(dropped, c.minSeconds);
  EXPECT_LE(dropped, c.maxSeconds);
  EXPECT_LT(longest, 0.25) << polls << " polls";  // a silent connection used to hold it 5 s
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_EQ(n->sock, PLAT_NO_SOCKET);
  if (!c.closes) {
    EXPECT_EQ(readFor(fake, 500), Bytes{});  // closed, without a byte of the game
    close(fake);
  }

  GoodGuest g(port);
  Captured out2;
  longest = 0;
  bool taken = pollUntilTaken(n.get(), snes.get(), g, 5000, &longest);
  EXPECT_EQ(out2.take(), "online: connected, playing as player 1 (input delay 3 frames)\n");
  ASSERT_TRUE(taken);
  EXPECT_LT(longest, 0.25);
  expectState(g.got, snes.get(), 3);
  EXPECT_EQ(n->state, NET_PLAYING);
  EXPECT_STREQ(n->status, "online host - player 1");
  net_close(n.get());
}

Bytes hello(const Bytes& payload, uint8_t type = MSG_HELLO) { return msg(type, payload); }

Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, HostRefuses,
    testing::Values(
        BadGuest{"Hello11", hello(cut(helloPayload(), 11)), "not this game", false, 0, 1},
        BadGuest{"Hello13", hello(helloPayload() + Bytes{0}), "not this game", false, 0, 1},
        BadGuest{"BadMagic", hello(helloPayload(romCrc32, "VXRSNET2")), "not this game", false, 0, 1},
        BadGuest{"WrongType", hello(helloPayload(), MSG_INPUT), "not this game", false, 0, 1},
        BadGuest{"WrongCrc", hello(helloPayload(romCrc32 ^ 0x80000000u)), "different ROM", false, 0, 1},
        BadGuest{"ClosesAtOnce", {}, "not this game", true, 0, 1},
        // Far below the general cap, far above a hello: refused without waiting for it.
        BadGuest{"HeaderOverTheHelloCap", msg(MSG_HELLO, {}, 1000000), "not this game", false, 0, 1},
        BadGuest{"HeaderOverTheCap", msg(MSG_HELLO, {}, int64_t(NET_MAX_PAYLOAD) + 1), "not this game", false, 0,
                 1},
        BadGuest{"Silent", {}, "not this game", false, 4.9, 6},
        BadGuest{"HalfAHello", cut(hello(helloPayload()), 16), "not this game", false, 4.9, 6}),
    [](const testing::TestParamInfo<BadGuest>& i) { return std::string(i.param.name); });

// Guests in the handshake when the host takes one of them: three whole hellos in before a
// single poll, and one half hello held from an earlier poll. The one taken gets the state;
// every other one is told that the host is busy, and the host says so.
TEST(Handshake, GuestsThatLoseTheRaceAreToldTheHostIsBusy) {
  useLoopback();
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  int early = connectTo(port);
  ASSERT_TRUE(writeAll(early, cut(hello(helloPayload()), 9)));
  auto pending = [&] {
    return std::count_if(std::begin(n->pending), std::end(n->pending),
                         [](const NetPending& p) { return p.sock != PLAT_NO_SOCKET && p.have == 9; });
  };
  for (Clock::time_point t0 = Clock::now(); pending() < 1 && secondsSince(t0) < 10; usleep(1000))
    ASSERT_FALSE(net_host_poll(n.get(), snes.get()));
  ASSERT_EQ(pending(), 1);
  std::vector<int> racers;
  for (int i = 0; i < 3; i++) {
    racers.push_back(connectTo(port));
    ASSERT_TRUE(writeAll(racers.back(), msg(MSG_HELLO, helloPayload())));
  }
  usleep(100000);  // loopback has delivered every hello
  EXPECT_TRUE(net_host_poll(n.get(), snes.get()));
  const Bytes bye = msg(MSG_BYE, {});
  int taken = 0;
  for (int s : racers) {
    Bytes got = readFor(s, 2000, 5);
    if (!got.empty() && got[0] == MSG_STATE) {
      taken++;
    } else {
      EXPECT_EQ(got + readFor(s, 2000), bye);  // the goodbye, then the end of the stream
    }
    close(s);
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(readFor(early, 2000), bye);
  close(early);
  EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) +
                            ", waiting for player 2\n"
                            "online: rejected a connection (already playing)\n"
                            "online: rejected a connection (already playing)\n"
                            "online: rejected a connection (already playing)\n"
                            "online: connected, playing as player 1 (input delay 3 frames)\n");
  net_close(n.get());
}

// A guest with a good hello that never reads: the host plays on, and drops it once the state
// has waited 5 s for it.
TEST(Handshake, GuestThatNeverReadsTheStateIsDropped) {
  useLoopback();
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  int fake = connectTo(port, true);
  ASSERT_TRUE(writeAll(fake, msg(MSG_HELLO, helloPayload())));
  double longest = 0;
  Clock::time_point t0 = Clock::now();
  while (secondsSince(t0) < 3 && !pollOnce(n.get(), snes.get(), &longest)) usleep(1000);
  ASSERT_EQ(n->state, NET_PLAYING);
  uint16_t p1, p2;
  t0 = Clock::now();
  while (secondsSince(t0) < 10 && n->state == NET_PLAYING) {
    Clock::time_point f0 = Clock::now();
    net_next_frame(n.get(), 0, &p1, &p2);
    longest = std::max(longest, secondsSince(f0));
    usleep(1000);
  }
  double dropped = secondsSince(t0);
  EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) +
                            ", waiting for player 2\nonline: connected, playing as player 1 (input delay 3 frames)\n"
                            "online: connection lost (partner stopped reading) - continuing single-player\n");
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_GE(dropped, 4.8);
  EXPECT_LE(dropped, 6);
  EXPECT_LT(longest, 0.25);
  EXPECT_LT(readFor(fake, 500).size(), 6u + saveState(snes.get()).size());  // less than the whole state
  close(fake);
  net_close(n.get());
}

// A guest that takes the state and then goes quiet, or whose bytes trickle in without ever
// making a whole message in time.
struct QuietGuest {
  const char* name;
  Bytes trickle;  // sent a byte every `everyMs` once the state is in
  int everyMs;
};

void PrintTo(const QuietGuest& c, std::ostream* os) { *os << c.name; }

class QuietGuests : public testing::TestWithParam<QuietGuest> {};

// The host's game waits no longer than the silence limit for it, the host stays live
// meanwhile, and then it waits for and takes the next guest.
TEST_P(QuietGuests, AreDroppedWithinTheLimit) {
  const QuietGuest& c = GetParam();
  useLoopback();
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  Clock::time_point t0 = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<double> hadState{-1};  // seconds from t0 until the guest had the whole state
  std::thread guest([&] {
    int s = connectTo(port);
    writeAll(s, msg(MSG_HELLO, helloPayload()));
    Bytes head = readFor(s, 20000, 5);
    if (head.size() == 5 && readFor(s, 20000, le32at(head, 1)).size() == le32at(head, 1)) hadState = secondsSince(t0);
    for (size_t at = 0; !stop; usleep(static_cast<useconds_t>(c.everyMs) * 1000))
      if (at < c.trickle.size() && send(s, &c.trickle[at], 1, MSG_NOSIGNAL) == 1) at++;
    close(s);
  });
  double longest = 0;
  while (secondsSince(t0) < 30 && !pollOnce(n.get(), snes.get(), &longest)) usleep(1000);
  uint32_t frames = 0;
  while (secondsSince(t0) < 40 && n->state == NET_PLAYING) {
    Clock::time_point f0 = Clock::now();
    uint16_t p1, p2;
    if (net_next_frame(n.get(), 0, &p1, &p2)) {
      snes_runFrame(snes.get());
      net_after_frame(n.get(), snes.get());
      frames++;
    }
    longest = std::max(longest, secondsSince(f0));
    usleep(1000);
  }
  double dropped = secondsSince(t0) - hadState;
  stop = true;
  guest.join();
  std::string text = out.take();
  std::printf("%s: dropped %.2f s after it had the state (limit %.1f s)\n", c.name, dropped, NET_SILENCE_MS / 1000.0);
  EXPECT_EQ(text, "online: hosting on port " + std::to_string(port) +
                      ", waiting for player 2\nonline: connected, playing as player 1 (input delay 3 frames)\n"
                      "online: connection lost (partner stopped answering) - continuing single-player\n");
  ASSERT_GE(hadState, 0);
  EXPECT_GE(dropped, NET_SILENCE_MS / 1000.0 - 0.5);
  EXPECT_LE(dropped, 20);  // it used to wait for as long as the guest kept the connection
  EXPECT_EQ(frames, 3u);   // those of the input delay, which need nothing from the guest
  EXPECT_LT(longest, 0.25);
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_EQ(std::string(n->status), std::string("partner left - ") + n->wait_status);

  GoodGuest g(port);
  Captured out2;
  EXPECT_TRUE(pollUntilTaken(n.get(), snes.get(), g, 10000, &longest));
  out2.take();
  expectState(g.got, snes.get(), 3);
  net_close(n.get());
}

INSTANTIATE_TEST_SUITE_P(Lockstep, QuietGuests,
                         testing::Values(QuietGuest{"Silent", {}, 50},
                                         // A message complete only after 7.7 s.
                                         QuietGuest{"TricklesAnInput", inputMsg(3, 0x0F0), 700},
                                         QuietGuest{"AnnouncesFourGiB", msg(MSG_INPUT, Bytes(64, 0), 0xFFFFFFFFu), 100}),
                         [](const testing::TestParamInfo<QuietGuest>& i) { return std::string(i.param.name); });

struct FakeHost {
  const char* name;
  int sendWhat;  // 0 close, 1 state of only the delay, 2 header over the cap, 3 wrong type, 4 bad image,
                 // 5 a good image behind `delay`, 6 a goodbye (busy)
  const char* line;
  int delay = 3;
};

void PrintTo(const FakeHost& c, std::ostream* os) { *os << c.name; }

class GuestRefuses : public testing::TestWithParam<FakeHost> {};

// Listens, reads the hello, answers with `answer` (or closes when empty); hands the hello out.
struct HostThread {
  int ls = -1;
  int port = 0;
  Bytes helloGot;
  std::thread t;
  HostThread(Bytes answer, int delayListenMs = 0) {
    port = freePort();
    if (!delayListenMs) ls = listenOn(port);
    t = std::thread([this, answer, delayListenMs] {
      if (delayListenMs) {
        usleep(delayListenMs * 1000);
        ls = listenOn(port);
      }
      int c = acceptWithin(ls, 10000);
      if (c < 0) return;
      helloGot = readFor(c, 5000, 17);
      if (!answer.empty()) {
        writeAll(c, answer);
        readFor(c, 1000);  // until the guest closes, or a moment
      }
      close(c);
    });
  }
  ~HostThread() {
    if (t.joinable()) t.join();
    if (ls >= 0) close(ls);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(Handshake, GuestStartsFromTheHostsMachineWithItsDelay) {
  useLoopback();
  for (uint8_t delay : {1, 7, 30}) {
    Machine host(testMachine(90, 5)), guest(testMachine(10));
    ASSERT_NE(ram_hash(host.get()), ram_hash(guest.get()));
    HostThread h(msg(MSG_STATE, Bytes{delay} + saveState(host.get())));
    std::unique_ptr<Net> n(new Net);
    Captured out;
    ASSERT_TRUE(net_join(n.get(), h.address().c_str(), guest.get(), 2000));
    EXPECT_EQ(out.take(), "online: connecting to " + h.address() + " ...\nonline: connected, playing as player 2 (input delay " +
                              std::to_string(delay) + " frames)\n");
    h.t.join();
    EXPECT_EQ(h.helloGot, msg(MSG_HELLO, helloPayload()));
    EXPECT_EQ(n->delay, delay);  // the host's, whatever this PC would choose
    EXPECT_EQ(saveState(guest.get()), saveState(host.get()));
    EXPECT_EQ(n->state, NET_PLAYING);
    EXPECT_FALSE(n->is_host);
    EXPECT_STREQ(n->status, "online guest - player 2");
    net_close(n.get());
  }
}

TEST_P(GuestRefuses, AndKeepsItsMachine) {
  const FakeHost& c = GetParam();
  useLoopback();
  Machine source(testMachine(20, 3)), guest(testMachine(10));
  Bytes image = saveState(source.get());
  Bytes answer;
  switch (c.sendWhat) {
    case 1: answer = msg(MSG_STATE, {3}); break;
    case 2: answer = msg(MSG_STATE, {3}, int64_t(NET_MAX_PAYLOAD) + 1); break;
    case 3: answer = msg(MSG_INPUT, Bytes{3} + image); break;
    case 4: {
      Bytes bad = image;
      bad.resize(bad.size() - 100);  // cut short: the machine refuses it
      answer = msg(MSG_STATE, Bytes{3} + bad);
      break;
    }
    case 5: answer = msg(MSG_STATE, Bytes{static_cast<uint8_t>(c.delay)} + image); break;
    case 6: answer = msg(MSG_BYE, {}); break;
  }
  HostThread h(answer);
  Bytes before = saveState(guest.get());
  std::unique_ptr<Net> n(new Net);
  Captured out;
  Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(net_join(n.get(), h.address().c_str(), guest.get(), 2000));
  EXPECT_LT(secondsSince(t0), 3);
  EXPECT_EQ(out.take(), "online: connecting to " + h.address() + " ...\n" + c.line + "\n");
  EXPECT_EQ(saveState(guest.get()), before);
  EXPECT_EQ(n->state, NET_OFF);
  EXPECT_EQ(n->sock, PLAT_NO_SOCKET);
  EXPECT_EQ(n->join_failure, c.sendWhat == 6 ? JOIN_HOST_BUSY : JOIN_NO_GAME);
}

const char* const noGame = "online: the host did not send the game (is it running this same ROM?)";
const char* const badState = "online: could not load the host's game state";
const char* const busy = "online: the host is busy with other connections - try again in a moment";

INSTANTIATE_TEST_SUITE_P(Handshake, GuestRefuses,
                         testing::Values(FakeHost{"HostCloses", 0, noGame}, FakeHost{"StateOfLengthOne", 1, noGame},
                                         FakeHost{"HeaderOverTheCap", 2, noGame},
                                         FakeHost{"WrongType", 3, noGame}, FakeHost{"BadImage", 4, badState},
                                         // Input delays run from 1 to 30.
                                         FakeHost{"DelayZero", 5, badState, 0},
                                         FakeHost{"Delay31", 5, badState, 31},
                                         FakeHost{"Delay255", 5, badState, 255}, FakeHost{"Busy", 6, busy}),
                         [](const testing::TestParamInfo<FakeHost>& i) { return std::string(i.param.name); });

// A host with as many connections in its handshake as it takes tells the next one that it is
// busy, and that guest says so.
TEST(Handshake, GuestOfAFullHostIsToldItIsBusy) {
  useLoopback();
  Machine snes(testMachine(30)), guest(testMachine(10));
  std::unique_ptr<Net> host(new Net), n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(host.get(), port, 3));
  std::vector<int> held;
  for (int i = 0; i < NET_MAX_PENDING; i++) held.push_back(connectTo(port));
  auto pending = [&] {
    return std::count_if(std::begin(host->pending), std::end(host->pending),
                         [](const NetPending& p) { return p.sock != PLAT_NO_SOCKET; });
  };
  for (Clock::time_point t0 = Clock::now(); pending() < NET_MAX_PENDING && secondsSince(t0) < 10; usleep(1000))
    net_host_poll(host.get(), snes.get());
  ASSERT_EQ(pending(), NET_MAX_PENDING);
  Bytes before = saveState(guest.get());
  std::atomic<bool> done{false};
  bool joined = true;
  std::string addr = "127.0.0.1:" + std::to_string(port);
  std::thread t([&] {
    joined = net_join(n.get(), addr.c_str(), guest.get(), 3000);
    done = true;
  });
  for (Clock::time_point t0 = Clock::now(); !done && secondsSince(t0) < 20; usleep(1000))
    net_host_poll(host.get(), snes.get());
  t.join();
  std::string text = out.take();
  EXPECT_FALSE(joined);
  EXPECT_EQ(n->join_failure, JOIN_HOST_BUSY);
  EXPECT_TRUE(has(text, std::string(busy) + "\n")) << text;
  EXPECT_FALSE(has(text, noGame)) << text;
  EXPECT_TRUE(has(text, "online: rejected a connection (too many at once)\n")) << text;
  EXPECT_EQ(saveState(guest.get()), before);
  EXPECT_EQ(n->state, NET_OFF);
  for (int s : held) close(s);
  net_close(host.get());
}

TEST(Handshake, RefusedConnectionWaitsOutTheTimeOut) {
  useLoopback();
  Machine guest(testMachine());
  std::unique_ptr<Net> n(new Net);
  std::string addr = "127.0.0.1:" + std::to_string(freePort());
  Captured out;
  Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(net_join(n.get(), addr.c_str(), guest.get(), 800));
  double took = secondsSince(t0);
  EXPECT_EQ(out.take(), "online: connecting to " + addr + " ...\nonline: no answer from " + addr + "\n");
  EXPECT_GE(took, 0.75);
  EXPECT_LT(took, 2);
}

TEST(Handshake, HostStartedAMomentLaterIsFound) {
  useLoopback();
  Machine host(testMachine(5)), guest(testMachine());
  HostThread h(msg(MSG_STATE, Bytes{2} + saveState(host.get())), 500);
  std::unique_ptr<Net> n(new Net);
  Captured out;
  EXPECT_TRUE(net_join(n.get(), h.address().c_str(), guest.get(), 5000));
  out.take();
  net_close(n.get());
}

TEST(Address, PortRules) {
  struct Case {
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"192.168.1.5", 7845}, {"192.168.1.5:7000", 7000}, {"a:b:7001", 7001}, {"x:1", 1},  {"x:65535", 65535},
      {"x:00080", 80},       {"x:0", 0},                 {"x:65536", 0},     {"x:", 0},    {"x:-1", 0},
      {"x:+80", 0},          {"x:80a", 0},               {"x: 80", 0},       {"x:99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(net_address_port(c.address), c.port) << c.address;
}

TEST(Address, PortsOutsideTheRangeAreRefused) {
  useLoopback();
  Machine guest(testMachine());
  Bytes before = saveState(guest.get());
  std::unique_ptr<Net> n(new Net);
  for (const char* a : {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:99999999999999999999"}) {
    Captured out;
    EXPECT_FALSE(net_join(n.get(), a, guest.get(), 1000)) << a;
    EXPECT_EQ(out.take(), a[strlen(a) - 1] == ':'
                              ? "online: The address ends with a colon: type the port after it, or leave the colon out.\n"
                              : "online: The port must be between 1 and 65535.\n")
        << a;
  }
  EXPECT_EQ(saveState(guest.get()), before);
  for (int port : {0, -1, 65536, 1 << 20}) {
    Captured out;
    EXPECT_FALSE(net_host_listen(n.get(), port, 3)) << port;
    EXPECT_EQ(out.take(), "online: The port must be between 1 and 65535.\n") << port;
    EXPECT_EQ(n->state, NET_OFF);
    EXPECT_EQ(n->listen_sock, PLAT_NO_SOCKET);
  }
}

TEST(Hosting, ListensOnLoopbackOnlyWhenAskedAndRefusesAPortInUse) {
  useLoopback();
  std::unique_ptr<Net> a(new Net), b(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(a.get(), port, 3));
  sockaddr_in where;
  socklen_t len = sizeof where;
  ASSERT_EQ(getsockname(a->listen_sock, reinterpret_cast<sockaddr*>(&where), &len), 0);
  EXPECT_EQ(ntohl(where.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(a->wait_status, "hosting at 127.0.0.1:" + std::to_string(port) + " - waiting for player 2");
  EXPECT_STREQ(a->status, a->wait_status);
  EXPECT_FALSE(net_host_listen(b.get(), port, 3));
  EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) +
                            ", waiting for player 2\nonline: cannot listen on port " + std::to_string(port) +
                            ": Address already in use\n");
  EXPECT_EQ(net_listen_failure(port, b->listen_error),
            "Could not host: port " + std::to_string(port) + " is already in use (is another copy hosting?).");
  EXPECT_EQ(b->state, NET_OFF);
  EXPECT_EQ(b->listen_sock, PLAT_NO_SOCKET);
  net_close(a.get());
}

// Inside a network namespace of its own, with a network address: listening on every address
// shows that one, on loopback only 127.0.0.1; and a name that cannot be found (the namespace's
// own name server knows none; no query can leave the namespace).
TEST(Hosting, TheAddressShownIsListenedOnAndAnUnknownName) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_sink("s0") && lab_sh("ip addr add 10.0.0.5/24 dev s0"));
    ASSERT_TRUE(lab_own_files({{"/etc/resolv.conf", "nameserver 127.0.0.1\n"}}));
    LabNameServer names(true);
    ASSERT_TRUE(names.ok());
    net_rom_crc = romCrc32;
    std::unique_ptr<Net> n(new Net);
    Machine guest(testMachine());
    Captured out;
    for (bool loopback : {false, true}) {
      net_loopback_only = loopback;
      ASSERT_TRUE(net_host_listen(n.get(), NET_DEFAULT_PORT, 3));
      sockaddr_in where;
      socklen_t len = sizeof where;
      ASSERT_EQ(getsockname(n->listen_sock, reinterpret_cast<sockaddr*>(&where), &len), 0);
      EXPECT_EQ(ntohl(where.sin_addr.s_addr), loopback ? INADDR_LOOPBACK : INADDR_ANY);
      EXPECT_STREQ(n->wait_status, loopback ? "hosting at 127.0.0.1:7845 - waiting for player 2"
                                            : "hosting at 10.0.0.5:7845 - waiting for player 2");
      net_close(n.get());
    }
    EXPECT_FALSE(net_join(n.get(), "nosuch.invalid:7000", guest.get(), 1000));
    EXPECT_EQ(n->join_failure, JOIN_UNKNOWN_NAME);
    EXPECT_EQ(out.take(), "online: hosting on port 7845, waiting for player 2\n"
                          "online: hosting on port 7845, waiting for player 2\n"
                          "online: cannot find nosuch.invalid\n");
  });
}

// Both sides for real in one process: the handshake, then lockstep with both machines run
// side by side on different buttons.
TEST(Handshake, HostAndGuestStayInStep) {
  useLoopback();
  Machine hostSnes(testMachine(40, 9)), guestSnes(testMachine());
  std::unique_ptr<Net> host(new Net), guest(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(host.get(), port, 2));
  std::atomic<bool> done{false};
  bool joined = false;
  std::thread t([&] {
    joined = net_join(guest.get(), ("127.0.0.1:" + std::to_string(port)).c_str(), guestSnes.get(), 3000);
    done = true;
  });
  // The host's frames go on while its state is on the way: they send the rest of it.
  auto give = Clock::now() + std::chrono::seconds(10);
  while (!done && Clock::now() < give) {
    uint16_t p1, p2;
    if (net_host_poll(host.get(), hostSnes.get()) && net_next_frame(host.get(), 0, &p1, &p2)) {
      applyButtons(hostSnes.get(), 1, p1);
      applyButtons(hostSnes.get(), 2, p2);
      snes_runFrame(hostSnes.get());
      net_after_frame(host.get(), hostSnes.get());
    }
    usleep(1000);
  }
  t.join();
  ASSERT_TRUE(joined);
  ASSERT_EQ(host->state, NET_PLAYING);
  // A copy of the program started from this one (a relaunch) must not inherit them.
  for (PlatSocket s : {host->listen_sock, host->sock, guest->sock}) EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC) << s;
  Snes* machines[2] = {hostSnes.get(), guestSnes.get()};
  Net* nets[2] = {host.get(), guest.get()};
  uint32_t waits = 0;
  auto end = Clock::now() + std::chrono::seconds(60);
  while ((host->frame < 250 || guest->frame < 250) && Clock::now() < end) {
    for (int i = 0; i < 2; i++) {
      if (nets[i]->frame >= 250) continue;
      uint16_t p1, p2;
      uint16_t mine = static_cast<uint16_t>((nets[i]->frame * (i ? 5 : 3)) & 0xFFF);
      if (!net_next_frame(nets[i], mine, &p1, &p2)) {
        waits++;
        continue;
      }
      applyButtons(machines[i], 1, p1);
      applyButtons(machines[i], 2, p2);
      snes_runFrame(machines[i]);
      net_after_frame(nets[i], machines[i]);
    }
  }
  std::string text = out.take();
  EXPECT_EQ(host->frame, 250u);
  EXPECT_EQ(guest->frame, 250u);
  EXPECT_EQ(ram_hash(hostSnes.get()), ram_hash(guestSnes.get()));
  EXPECT_EQ(saveState(hostSnes.get()), saveState(guestSnes.get()));
  EXPECT_EQ(host->desyncs + guest->desyncs, 0u) << text;
  EXPECT_EQ(host->hash_frame, 240u);
  EXPECT_EQ(guest->hash_frame, 240u);
  EXPECT_FALSE(has(text, "DESYNC")) << text;
  net_close(guest.get());
  Captured out2;
  uint16_t p1, p2;
  for (int i = 0; i < 100 && host->state == NET_PLAYING; i++) {
    net_next_frame(host.get(), 0, &p1, &p2);
    usleep(2000);
  }
  EXPECT_EQ(out2.take(), "online: connection lost (partner left) - continuing single-player\n");
  EXPECT_EQ(host->state, NET_HOST_WAITING);
  net_close(host.get());
}

}  // namespace
