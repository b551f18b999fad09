// The handshake on both sides against fake peers written with raw loopback sockets on
// helper threads, and the address and port rules. Where the program's time limits are the
// point, its clock is the test's (plat_set_test_hooks): time passes only when a test moves it.
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <fstream>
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

// The program's clock while a HeldClock lives: it stands at g_now, which only the test moves.
// Atomic: a guest's thread reads it too.
std::atomic<unsigned long> g_now{0};
unsigned long heldTicks() { return g_now; }

struct HeldClock {
  static constexpr unsigned long START = 1000000;
  HeldClock() {
    g_now = START;
    plat_set_test_hooks(heldTicks, nullptr);
  }
  ~HeldClock() { plat_set_test_hooks(nullptr, nullptr); }
};

// Counts the calls that may wait (plat_count_waits) while it lives; waits() says how many
// came since it began. The fake peers use raw sockets: only the program's calls count.
struct CountedWaits {
  unsigned long before;
  CountedWaits() {
    plat_count_waits(true);
    before = plat_waits();
  }
  ~CountedWaits() { plat_count_waits(false); }
  unsigned long waits() const { return plat_waits() - before; }
};

// What a well-behaved guest gets from the host: the state message, read to its end. A
// connection the host closes without a word (it was refused) is tried again.
struct GoodGuest {
  Bytes got;
  int sock = -1;  // the connection that got the state, open until the end: the host plays on
  std::atomic<bool> done{false};
  std::thread t;
  explicit GoodGuest(int port) {
    t = std::thread([this, port] {
      auto end = Clock::now() + std::chrono::seconds(60);
      while (got.empty() && Clock::now() < end) {
        int s = connectTo(port);
        if (s < 0) {
          usleep(10000);
          continue;
        }
        writeAll(s, msg(MSG_HELLO, helloPayload()));
        Bytes head = readFor(s, 60000, 5);
        if (head.size() == 5) got = head + readFor(s, 60000, le32at(head, 1));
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

// Polls a waiting host until a guest has started lockstep with it, then calls the frames
// that send its state on until the guest has it. The host's clock may stand still: nothing
// here needs time to pass. The calls that may wait in these polls and frames are counted into
// *waits.
bool pollUntilTaken(Net* n, Snes* snes, GoodGuest& g, unsigned long* waits) {
  auto end = Clock::now() + std::chrono::seconds(60);  // a last resort: the guest never got in
  unsigned long before = plat_waits();
  while (Clock::now() < end && !net_host_poll(n, snes)) usleep(1000);
  uint16_t p1, p2;
  while (Clock::now() < end && !g.done && n->state == NET_PLAYING) {
    net_next_frame(n, 0, &p1, &p2);
    usleep(1000);
  }
  *waits = plat_waits() - before;
  g.t.join();
  return n->state == NET_PLAYING;
}

// The connections a waiting host holds in its handshake.
int pendingIn(const Net* n) {
  return static_cast<int>(std::count_if(std::begin(n->pending), std::end(n->pending),
                                        [](const NetPending& p) { return p.sock != PLAT_NO_SOCKET; }));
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
  bool closes;      // ends its stream right after sending
  bool atDeadline;  // dropped at its hello's deadline; else at the first poll that reads it
};

void PrintTo(const BadGuest& c, std::ostream* os) { *os << c.name; }

class HostRefuses : public testing::TestWithParam<BadGuest> {};

// The host's clock stands still unless the test moves it: a connection refused at once is
// refused by the first poll once its bytes are in the host's receive queue; one refused at its
// deadline is still waited for 4999 ms after it was taken and refused at 5000 ms. No poll waits.
TEST_P(HostRefuses, WithoutWaitingThenTakesTheNextGuest) {
  const BadGuest& c = GetParam();
  useLoopback();
  HeldClock clock;
  CountedWaits counted;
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
  EXPECT_FALSE(net_host_poll(n.get(), snes.get()));  // nobody yet

  int fake = connectTo(port);
  ASSERT_GE(fake, 0);
  ASSERT_TRUE(writeAll(fake, c.sends));
  if (c.closes) shutdown(fake, SHUT_WR);
  ASSERT_TRUE(allTaken(fake)) << "the host's system did not take the bytes";
  const std::string line = std::string("online: rejected a connection (") + c.reason + ")\n";
  Captured out;
  std::string text;
  // One poll, and its lines.
  auto pollOnce = [&] {
    EXPECT_FALSE(net_host_poll(n.get(), snes.get()));  // never playing
    fflush(stdout);
    text += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
  };
  if (c.atDeadline) {
    // Taken into the handshake (a connection with no bytes may reach the listener's queue a
    // moment after its connect returned); its deadline counts from that poll.
    for (auto t0 = Clock::now(); pendingIn(n.get()) == 0 && text.empty() && secondsSince(t0) < 10; usleep(1000))
      pollOnce();
    ASSERT_EQ(pendingIn(n.get()), 1) << text;
    const unsigned long taken = g_now;
    g_now = taken + 4999;
    pollOnce();
    EXPECT_EQ(text, "") << "refused before its deadline";
    EXPECT_EQ(pendingIn(n.get()), 1);
    g_now = taken + 5000;
  }
  pollOnce();
  text += out.take();
  EXPECT_EQ(text, line);
  EXPECT_EQ(n->host_poll_waits, 0u) << n->host_polls << " polls";  // a silent connection used to hold it 5 s
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_EQ(n->sock, PLAT_NO_SOCKET);
  EXPECT_EQ(pendingIn(n.get()), 0);
  bool ended = false;
  EXPECT_EQ(untilEnd(fake, &ended), Bytes{});  // closed, without a byte of the game
  EXPECT_TRUE(ended) << "the refused connection was not closed";
  close(fake);

  GoodGuest g(port);
  Captured out2;
  unsigned long waits = 1;
  bool taken = pollUntilTaken(n.get(), snes.get(), g, &waits);
  EXPECT_EQ(out2.take(), "online: connected, playing as player 1 (input delay 3 frames)\n");
  ASSERT_TRUE(taken);
  EXPECT_EQ(waits, 0u);
  EXPECT_EQ(counted.waits(), 0u);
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
        BadGuest{"Hello11", hello(cut(helloPayload(), 11)), "not this game", false, false},
        BadGuest{"Hello13", hello(helloPayload() + Bytes{0}), "not this game", false, false},
        BadGuest{"BadMagic", hello(helloPayload(romCrc32, "VXRSNET2")), "not this game", false, false},
        BadGuest{"WrongType", hello(helloPayload(), MSG_INPUT), "not this game", false, false},
        BadGuest{"WrongCrc", hello(helloPayload(romCrc32 ^ 0x80000000u)), "different ROM", false, false},
        BadGuest{"ClosesAtOnce", {}, "not this game", true, false},
        // Far below the general cap, far above a hello: refused without waiting for it.
        BadGuest{"HeaderOverTheHelloCap", msg(MSG_HELLO, {}, 1000000), "not this game", false, false},
        BadGuest{"HeaderOverTheCap", msg(MSG_HELLO, {}, int64_t(NET_MAX_PAYLOAD) + 1), "not this game", false,
                 false},
        BadGuest{"Silent", {}, "not this game", false, true},
        BadGuest{"HalfAHello", cut(hello(helloPayload()), 16), "not this game", false, true}),
    [](const testing::TestParamInfo<BadGuest>& i) { return std::string(i.param.name); });

// Guests in the handshake when the host takes one of them: three whole hellos in before a
// single poll, and one half hello held from an earlier poll. The one taken gets the state;
// every other one is told that the host is busy, and the host says so.
TEST(Handshake, GuestsThatLoseTheRaceAreToldTheHostIsBusy) {
  useLoopback();
  HeldClock clock;  // the half hello's deadline never passes
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  int early = connectTo(port);
  ASSERT_TRUE(writeAll(early, cut(hello(helloPayload()), 9)));
  ASSERT_TRUE(allTaken(early));
  auto pending = [&] {
    return std::count_if(std::begin(n->pending), std::end(n->pending),
                         [](const NetPending& p) { return p.sock != PLAT_NO_SOCKET && p.have == 9; });
  };
  ASSERT_FALSE(net_host_poll(n.get(), snes.get()));
  ASSERT_EQ(pending(), 1);
  std::vector<int> racers;
  for (int i = 0; i < 3; i++) {
    racers.push_back(connectTo(port));
    ASSERT_TRUE(writeAll(racers.back(), msg(MSG_HELLO, helloPayload())));
  }
  // Every hello in the host's receive queue, every connection in its listener's.
  for (int s : racers) ASSERT_TRUE(allTaken(s));
  EXPECT_TRUE(net_host_poll(n.get(), snes.get()));
  const Bytes bye = msg(MSG_BYE, {});
  int taken = 0;
  for (int s : racers) {
    Bytes got = readFor(s, 10000, 5);
    if (!got.empty() && got[0] == MSG_STATE) {
      taken++;
    } else {
      bool ended = false;
      EXPECT_EQ(got + untilEnd(s, &ended), bye);  // the goodbye, then the end of the stream
      EXPECT_TRUE(ended);
    }
    close(s);
  }
  EXPECT_EQ(taken, 1);
  bool ended = false;
  EXPECT_EQ(untilEnd(early, &ended), bye);
  EXPECT_TRUE(ended);
  close(early);
  EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) +
                            ", waiting for player 2\n"
                            "online: rejected a connection (already playing)\n"
                            "online: rejected a connection (already playing)\n"
                            "online: rejected a connection (already playing)\n"
                            "online: connected, playing as player 1 (input delay 3 frames)\n");
  net_close(n.get());
}

// The state's bytes still queued 5 s after they began to wait (SEND_WAIT_MS in netplay.cpp).
constexpr unsigned long SEND_WAIT = 5000;

// A guest with a good hello that never reads: the host plays on, and drops it once the state
// has waited 5 s for it, by the host's clock, which the test moves. No frame waits.
TEST(Handshake, GuestThatNeverReadsTheStateIsDropped) {
  useLoopback();
  HeldClock clock;
  CountedWaits counted;
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  int fake = connectTo(port, true);
  ASSERT_TRUE(writeAll(fake, msg(MSG_HELLO, helloPayload())));
  ASSERT_TRUE(allTaken(fake));
  ASSERT_TRUE(net_host_poll(n.get(), snes.get()));
  ASSERT_EQ(n->state, NET_PLAYING);
  const unsigned long began = g_now;
  EXPECT_EQ(n->out_since, began);
  ASSERT_NE(n->state_end, 0u) << "the system took the whole state at once";
  uint16_t p1, p2;
  int frames = 0;
  for (int i = 0; i < 10; i++) frames += net_next_frame(n.get(), 0, &p1, &p2);
  EXPECT_EQ(frames, 3);  // those of the input delay: play goes on
  g_now = began + SEND_WAIT;
  net_next_frame(n.get(), 0, &p1, &p2);
  EXPECT_EQ(n->state, NET_PLAYING) << "dropped before the state had waited " << SEND_WAIT << " ms";
  g_now = began + SEND_WAIT + 1;
  net_next_frame(n.get(), 0, &p1, &p2);
  EXPECT_EQ(out.take(), "online: hosting on port " + std::to_string(port) +
                            ", waiting for player 2\nonline: connected, playing as player 1 (input delay 3 frames)\n"
                            "online: connection lost (partner stopped reading) - continuing single-player\n");
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_EQ(counted.waits(), 0u);
  bool ended = false;
  Bytes got = untilEnd(fake, &ended);
  printf("the guest that never read got %zu bytes of a %zu-byte state message\n", got.size(),
         6 + saveState(snes.get()).size());
  EXPECT_LT(got.size(), 6u + saveState(snes.get()).size());  // less than the whole state
  close(fake);
  net_close(n.get());
}

// A guest that takes the state and then goes quiet, or whose bytes trickle in without ever
// making a whole message in time.
struct QuietGuest {
  const char* name;
  Bytes trickle;  // sent a byte every `everyMs` of the host's clock once the state is in
  unsigned long everyMs;
};

void PrintTo(const QuietGuest& c, std::ostream* os) { *os << c.name; }

class QuietGuests : public testing::TestWithParam<QuietGuest> {};

// The host's game waits no longer than the silence limit for it, the host stays live
// meanwhile, and then it waits for and takes the next guest. The host's clock is the test's:
// the guest's bytes go in at chosen ticks, each in the host's receive queue before its frame.
TEST_P(QuietGuests, AreDroppedWithinTheLimit) {
  const QuietGuest& c = GetParam();
  useLoopback();
  HeldClock clock;
  CountedWaits counted;
  Machine snes(testMachine(30));
  std::unique_ptr<Net> n(new Net);
  int port = freePort();
  Captured out;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  int guest = connectTo(port);
  ASSERT_TRUE(writeAll(guest, msg(MSG_HELLO, helloPayload())));
  ASSERT_TRUE(allTaken(guest));
  ASSERT_TRUE(net_host_poll(n.get(), snes.get()));
  uint32_t frames = 0;
  auto frame = [&] {
    uint16_t p1, p2;
    if (net_next_frame(n.get(), 0, &p1, &p2)) {
      snes_runFrame(snes.get());
      net_after_frame(n.get(), snes.get());
      frames++;
    }
  };
  // The guest reads the whole state while the host's frames send it.
  Bytes got;
  auto end = Clock::now() + std::chrono::seconds(60);  // a last resort: the state never came
  for (size_t want = SIZE_MAX; got.size() < want && n->state == NET_PLAYING && Clock::now() < end;) {
    frame();
    got = got + readNow(guest);
    if (got.size() >= 5) want = 5 + le32at(got, 1);
  }
  ASSERT_FALSE(messages(got).empty()) << got.size() << " bytes";
  ASSERT_EQ(messages(got)[0].first, MSG_STATE);
  ASSERT_EQ(n->state_end, 0u);  // taken: the guest's silence counts from here
  const unsigned long had = g_now;
  for (unsigned long at = 0, i = 0; at <= NET_SILENCE_MS; at += c.everyMs, i++) {
    g_now = had + at;
    if (i < c.trickle.size()) {
      ASSERT_EQ(send(guest, &c.trickle[i], 1, MSG_NOSIGNAL), 1);
      ASSERT_TRUE(allTaken(guest));
    }
    frame();
    ASSERT_EQ(n->state, NET_PLAYING) << "dropped " << at << " ms after it had the state";
  }
  g_now = had + NET_SILENCE_MS;
  frame();
  EXPECT_EQ(n->state, NET_PLAYING) << "dropped at the limit";
  g_now = had + NET_SILENCE_MS + 1;
  frame();
  std::string text = out.take();
  EXPECT_EQ(text, "online: hosting on port " + std::to_string(port) +
                      ", waiting for player 2\nonline: connected, playing as player 1 (input delay 3 frames)\n"
                      "online: connection lost (partner stopped answering) - continuing single-player\n");
  EXPECT_EQ(frames, 3u);  // those of the input delay, which need nothing from the guest
  EXPECT_EQ(counted.waits(), 0u);
  EXPECT_EQ(n->state, NET_HOST_WAITING);
  EXPECT_EQ(std::string(n->status), std::string("partner left - ") + n->wait_status);
  close(guest);

  GoodGuest g(port);
  Captured out2;
  unsigned long waits = 1;
  EXPECT_TRUE(pollUntilTaken(n.get(), snes.get(), g, &waits));
  EXPECT_EQ(waits, 0u);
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

// Whether thread `tid` of this process is in a sleep (connect_within's wait before it tries
// again: net_join sleeps nowhere else).
bool sleeping(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  if (!(f >> nr)) return false;  // "running"
#ifdef SYS_nanosleep
  if (nr == SYS_nanosleep) return true;
#endif
  return nr == SYS_clock_nanosleep;
}

// Listens, reads the hello, answers with `answer` (or closes when empty), and keeps the
// connection until the guest closes it; hands the hello out. With `retrier`, it listens only
// once that thread sleeps to try again: its first attempt was refused.
struct HostThread {
  int ls = -1;
  int port = 0;
  Bytes helloGot;
  std::atomic<bool> sawRetry{false};
  std::atomic<bool> heldToTheEnd{false};  // the guest never closed: the host gave up on it
  std::thread t;
  explicit HostThread(Bytes answer, pid_t retrier = 0) {
    port = freePort();
    if (!retrier) ls = listenOn(port);
    t = std::thread([this, answer, retrier] {
      if (retrier) {
        for (auto t0 = Clock::now(); !sawRetry && secondsSince(t0) < 60; usleep(1000)) sawRetry = sleeping(retrier);
        ls = listenOn(port);
      }
      int c = acceptWithin(ls, 60000);
      if (c < 0) return;
      helloGot = readFor(c, 60000, 17);
      if (!answer.empty()) {
        writeAll(c, answer);
        bool ended = false;
        untilEnd(c, &ended, 60000);
        heldToTheEnd = !ended;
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
    EXPECT_EQ(n->delay, delay);  // the host's, whatever this PC would choose
    EXPECT_EQ(saveState(guest.get()), saveState(host.get()));
    EXPECT_EQ(n->state, NET_PLAYING);
    EXPECT_FALSE(n->is_host);
    EXPECT_STREQ(n->status, "online guest - player 2");
    net_close(n.get());
    h.t.join();
    EXPECT_EQ(h.helloGot, msg(MSG_HELLO, helloPayload()));
  }
}

// The guest's clock stands still and the host keeps the connection until the guest closes it:
// a guest that refused without waiting has returned, one that waited for more (or for its
// deadline) would be holding the connection still.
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
  HeldClock clock;
  HostThread h(answer);
  Bytes before = saveState(guest.get());
  std::unique_ptr<Net> n(new Net);
  Captured out;
  EXPECT_FALSE(net_join(n.get(), h.address().c_str(), guest.get(), 2000));
  h.t.join();
  EXPECT_FALSE(h.heldToTheEnd) << "the guest waited on the connection";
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
  HeldClock clock;  // the held connections' deadlines never pass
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

// A clock that moves on by STEP at every look the program takes; the last look's value.
constexpr unsigned long STEP = 100;
unsigned long g_lastLook = 0;
unsigned long steppingTicks() {
  g_lastLook = g_now.fetch_add(STEP);
  return g_lastLook;
}

// Nothing listens: the join tries again until its time-out by its own clock, and gives up
// with the attempt that passed it (each look moves that clock on by STEP).
TEST(Handshake, RefusedConnectionWaitsOutTheTimeOut) {
  useLoopback();
  Machine guest(testMachine());
  std::unique_ptr<Net> n(new Net);
  std::string addr = "127.0.0.1:" + std::to_string(freePort());
  Captured out;
  const unsigned long start = 1000000, timeout = 800;
  g_now = start;
  plat_set_test_hooks(steppingTicks, nullptr);
  bool joined = net_join(n.get(), addr.c_str(), guest.get(), static_cast<int>(timeout));
  plat_set_test_hooks(nullptr, nullptr);
  EXPECT_FALSE(joined);
  EXPECT_EQ(out.take(), "online: connecting to " + addr + " ...\nonline: no answer from " + addr + "\n");
  EXPECT_GE(g_lastLook, start + timeout) << "gave up before its time-out";
  // An attempt may begin at the end and look at the clock a few times more: no new one after.
  EXPECT_LE(g_lastLook, start + timeout + 3 * STEP) << "went on past its time-out";
}

// The host listens once the guest's first attempt was refused and it waits to try again.
TEST(Handshake, HostStartedAMomentLaterIsFound) {
  useLoopback();
  Machine host(testMachine(5)), guest(testMachine());
  HostThread h(msg(MSG_STATE, Bytes{2} + saveState(host.get())), static_cast<pid_t>(syscall(SYS_gettid)));
  std::unique_ptr<Net> n(new Net);
  Captured out;
  EXPECT_TRUE(net_join(n.get(), h.address().c_str(), guest.get(), 60000));
  EXPECT_TRUE(h.sawRetry) << "the join never waited to try again";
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
  HeldClock clock;  // neither side's silence limit can pass
  std::atomic<bool> done{false};
  bool joined = false;
  std::thread t([&] {
    joined = net_join(guest.get(), ("127.0.0.1:" + std::to_string(port)).c_str(), guestSnes.get(), 3000);
    done = true;
  });
  // The host's frames go on while its state is on the way: they send the rest of it.
  auto give = Clock::now() + std::chrono::seconds(60);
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
  // Until the host has read the goodbye; a last resort names a host that never did.
  for (auto t0 = Clock::now(); host->state == NET_PLAYING && secondsSince(t0) < 60; usleep(1000))
    net_next_frame(host.get(), 0, &p1, &p2);
  EXPECT_EQ(out2.take(), "online: connection lost (partner left) - continuing single-player\n");
  EXPECT_EQ(host->state, NET_HOST_WAITING);
  net_close(host.get());
}

}  // namespace
