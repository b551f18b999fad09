// Lockstep over a socketpair: the test plays the partner by writing byte streams by hand
// and reading what this side sent. The clock is the test's: time passes only when a test
// moves it.
#include <sys/socket.h>

#include <memory>

#include "netfixture.h"

namespace {

unsigned long g_now = 1000;
unsigned long fakeTicks() { return g_now; }

struct Lockstep {
  std::unique_ptr<Net> n{new Net};
  int peer = -1;

  // A guest, or a host that listens on loopback (so it has a waiting text to go back to).
  Lockstep(bool host, int delay) {
    plat_set_test_hooks(fakeTicks, nullptr);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (host) {
      net_loopback_only = true;
      Captured c;
      EXPECT_TRUE(net_host_listen(n.get(), freePort(), delay));
      c.take();
    } else {
      *n = Net{};
      n->delay = delay;
    }
    n->sock = sv[0];
    peer = sv[1];
    Captured c;
    begin_lockstep(n.get());
    c.take();
  }
  ~Lockstep() {
    Captured c;
    net_close(n.get());
    c.take();
    if (peer >= 0) close(peer);
    plat_set_test_hooks(nullptr, nullptr);
  }
  Bytes got;  // what this side sent and the test has not looked at yet

  void send(const Bytes& b) { ASSERT_TRUE(writeAll(peer, b)); }
  // Takes in what this side sent; a socketpair holds only a few hundred small messages.
  void drain() { got = got + readNow(peer); }
  // What this side sent since the last look.
  std::vector<std::pair<uint8_t, Bytes>> sent() {
    got = got + readFor(peer, 50);
    auto m = messages(got);
    got.clear();
    return m;
  }
  bool next(uint16_t local, uint16_t* p1 = nullptr, uint16_t* p2 = nullptr) {
    uint16_t a = 0xFFFF, b = 0xFFFF;
    bool ran = net_next_frame(n.get(), local, &a, &b);
    if (p1) *p1 = a;
    if (p2) *p2 = b;
    return ran;
  }
};

std::pair<uint8_t, Bytes> input(uint32_t frame, uint16_t mask) { return messages(inputMsg(frame, mask))[0]; }

TEST(Lockstep, DelayPrefillThenInputsDelayFramesAhead) {
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "host" : "guest");
    Lockstep l(host, 3);
    uint16_t p1, p2;
    // Frames 0-2 need nothing from the partner and run with no buttons.
    for (uint16_t b : {0x011, 0x022, 0x033}) {
      ASSERT_TRUE(l.next(b, &p1, &p2));
      EXPECT_EQ(p1, 0);
      EXPECT_EQ(p2, 0);
    }
    EXPECT_EQ(l.sent(), (std::vector{input(3, 0x011), input(4, 0x022), input(5, 0x033)}));
    // Frame 3 waits for the partner: one more input goes out, later calls send nothing.
    EXPECT_FALSE(l.next(0x044));
    EXPECT_FALSE(l.next(0x055));
    EXPECT_FALSE(l.next(0x066));
    EXPECT_EQ(l.sent(), (std::vector{input(6, 0x044)}));
    l.send(inputMsg(3, 0x0A0));
    ASSERT_TRUE(l.next(0x077, &p1, &p2));
    // The host is player 1, the guest player 2.
    EXPECT_EQ(p1, host ? 0x011 : 0x0A0);
    EXPECT_EQ(p2, host ? 0x0A0 : 0x011);
    EXPECT_TRUE(l.sent().empty());  // the buttons held during the wait were dropped
    EXPECT_FALSE(l.next(0x088));
    EXPECT_EQ(l.sent(), (std::vector{input(7, 0x088)}));
    EXPECT_EQ(l.n->frame, 4u);
  }
}

TEST(Lockstep, MessageSplitAcrossReceivesIsUsedOnceComplete) {
  Lockstep l(false, 1);
  ASSERT_TRUE(l.next(0));
  Bytes m = inputMsg(1, 0x123);
  const size_t cuts[] = {0, 1, 5, 10};
  for (int i = 0; i < 3; i++) {
    l.send(Bytes(m.begin() + cuts[i], m.begin() + cuts[i + 1]));
    EXPECT_FALSE(l.next(0)) << cuts[i + 1];
  }
  l.send(Bytes(m.begin() + 10, m.end()));
  uint16_t p1;
  ASSERT_TRUE(l.next(0, &p1));
  EXPECT_EQ(p1, 0x123);
}

TEST(Lockstep, SeveralMessagesInOneReceiveAndSkippedOnes) {
  Lockstep l(false, 1);
  ASSERT_TRUE(l.next(0));
  // One write: an input, an unknown type with 3 bytes, an input and a hash of wrong
  // lengths, an input, a hash.
  Bytes wrongInput = msg(MSG_INPUT, {2, 0, 0, 0, 0xFF});
  Bytes wrongHash = msg(MSG_HASH, {2, 0, 0, 0, 1, 2, 3});
  l.send(inputMsg(1, 0x001) + msg(9, {1, 2, 3}) + wrongInput + wrongHash + inputMsg(2, 0x002) +
         hashMsg(240, 0xABCD1234));
  uint16_t p1;
  ASSERT_TRUE(l.next(0, &p1));
  EXPECT_EQ(p1, 0x001);
  ASSERT_TRUE(l.next(0, &p1));
  EXPECT_EQ(p1, 0x002);
  EXPECT_FALSE(l.next(0));  // nothing arrived for frame 3
  EXPECT_EQ(l.n->their_hash_frame[2], 240u);
  EXPECT_EQ(l.n->their_hash[2], 0xABCD1234u);
  for (int s = 0; s < 64; s++) {
    if (s != 2) {
      EXPECT_EQ(l.n->their_hash_frame[s], NET_NO_FRAME) << s;
    }
  }
  EXPECT_EQ(l.n->state, NET_PLAYING);
}

TEST(Lockstep, RingSlotsWrapAtFrame256) {
  Lockstep l(true, 1);
  uint16_t p1, p2;
  for (uint32_t f = 0; f <= 300; f++) {
    if (f > 0) l.send(inputMsg(f, static_cast<uint16_t>(f & 0xFFF)));
    ASSERT_TRUE(l.next(0, &p1, &p2)) << f;
    l.drain();
    EXPECT_EQ(p2, f & 0xFFF) << f;
  }
  EXPECT_EQ(l.n->remote[44], 300u);  // frame 300 took slot 44, frame 44's before it
}

TEST(Lockstep, BufferFullOfOneUnfinishedMessageEndsLockstep) {
  Lockstep l(false, 1);
  // A header announcing more than fits, and the buffer's worth of its payload.
  Bytes big = msg(MSG_STATE, Bytes(NET_RX_SIZE - 5, 0x5A), 100000);
  ASSERT_EQ(big.size(), 65536u);
  l.send(big);
  Captured c;
  EXPECT_FALSE(l.next(0));
  EXPECT_FALSE(l.next(0));
  EXPECT_EQ(c.take(), "online: connection lost (receive buffer full) - continuing single-player\n");
  EXPECT_EQ(l.n->state, NET_LOST);
  EXPECT_STREQ(l.n->status, "partner disconnected");
  EXPECT_EQ(l.n->sock, PLAT_NO_SOCKET);
}

TEST(Lockstep, MoreThanTheBufferInCompleteMessagesIsAllUsed) {
  Lockstep l(false, 1);
  ASSERT_TRUE(l.next(0));
  Bytes burst;
  for (int i = 0; i < 6000; i++) burst = burst + hashMsg(7680, 1);  // 78,000 bytes, all complete
  burst = burst + inputMsg(1, 0x321);
  l.send(burst);
  uint16_t p1;
  ASSERT_TRUE(l.next(0, &p1));
  EXPECT_EQ(p1, 0x321);
  EXPECT_EQ(l.n->their_hash_frame[0], 7680u);  // 7680 / 120 = 64 shares slot 0 with frame 0
  EXPECT_EQ(l.n->state, NET_PLAYING);
}

enum class Gone { bye, closes, silent };

struct Loss {
  bool host;
  Gone how;
  const char* line;
  NetState state;
  const char* status;  // "hosting at" stands for the host's whole waiting text
};

std::string lossName(const Loss& c) {
  const char* how = c.how == Gone::bye ? "GetsBye" : c.how == Gone::closes ? "SeesClose" : "HearsNothing";
  return std::string(c.host ? "Host" : "Guest") + how;
}
void PrintTo(const Loss& c, std::ostream* os) { *os << lossName(c); }

class PartnerGoes : public testing::TestWithParam<Loss> {};

// A partner silent for longer than the limit is lost as one that closed the connection.
TEST_P(PartnerGoes, HostWaitsAgainGuestPlaysAlone) {
  const Loss& c = GetParam();
  Lockstep l(c.host, 2);
  ASSERT_TRUE(l.next(0));
  if (c.how == Gone::bye) {
    l.send(inputMsg(2, 1) + msg(MSG_BYE, {}) + inputMsg(3, 1));
  } else if (c.how == Gone::closes) {
    shutdown(l.peer, SHUT_WR);
  } else {
    g_now += NET_SILENCE_MS;  // up to the limit it is still there
    EXPECT_TRUE(l.next(0));
    EXPECT_FALSE(l.next(0));
    EXPECT_EQ(l.n->state, NET_PLAYING);
    g_now += 1;
  }
  Captured out;
  EXPECT_FALSE(l.next(0));
  EXPECT_FALSE(l.next(0));
  EXPECT_EQ(out.take(), std::string("online: connection lost (") + c.line + ") - continuing single-player\n");
  EXPECT_EQ(l.n->state, c.state);
  EXPECT_EQ(l.n->sock, PLAT_NO_SOCKET);
  if (c.host) {
    EXPECT_EQ(std::string(l.n->status), std::string("partner left - ") + l.n->wait_status);
    EXPECT_TRUE(has(l.n->wait_status, "hosting at ")) << l.n->wait_status;
    EXPECT_NE(l.n->listen_sock, PLAT_NO_SOCKET);
  } else {
    EXPECT_STREQ(l.n->status, c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Lockstep, PartnerGoes,
                         testing::Values(Loss{true, Gone::bye, "partner left", NET_HOST_WAITING, nullptr},
                                         Loss{false, Gone::bye, "partner left", NET_LOST, "partner disconnected"},
                                         Loss{true, Gone::closes, "partner closed the game", NET_HOST_WAITING, nullptr},
                                         Loss{false, Gone::closes, "partner closed the game", NET_LOST,
                                              "partner disconnected"},
                                         Loss{true, Gone::silent, "partner stopped answering", NET_HOST_WAITING,
                                              nullptr},
                                         Loss{false, Gone::silent, "partner stopped answering", NET_LOST,
                                              "partner disconnected"}),
                         [](const testing::TestParamInfo<Loss>& i) { return lossName(i.param); });

// The limit counts from the last whole message of any kind: a partner that only now and then
// says it is there stays; one whose bytes trickle in, a message never complete in time, goes.
TEST(Lockstep, WholeMessagesKeepThePartnerTricklingBytesDoNot) {
  Lockstep l(false, 1);
  ASSERT_TRUE(l.next(0));
  for (const Bytes& m : {msg(MSG_ALIVE, {}), msg(9, {1, 2, 3}), hashMsg(0, 1), msg(MSG_ALIVE, {})}) {
    g_now += NET_SILENCE_MS - 1;
    l.send(m);
    EXPECT_FALSE(l.next(0));
    ASSERT_EQ(l.n->state, NET_PLAYING);
  }
  Bytes input = inputMsg(1, 0x0F0);
  Captured out;
  size_t sent = 0;
  while (sent < input.size() && l.n->state == NET_PLAYING) {
    g_now += 1000;
    l.send(Bytes{input[sent++]});
    EXPECT_FALSE(l.next(0));
  }
  EXPECT_EQ(sent, 6u);  // a byte a second: lost once 5 s have passed without a whole message
  EXPECT_EQ(out.take(), "online: connection lost (partner stopped answering) - continuing single-player\n");
  EXPECT_EQ(l.n->state, NET_LOST);
}

// A PC waiting for its partner sends nothing else, so it says every second that it is there;
// while frames run, their inputs do that.
TEST(Lockstep, WaitingSideSaysItIsThereEverySecond) {
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "host" : "guest");
    Lockstep l(host, 1);
    const auto alive = messages(msg(MSG_ALIVE, {}));
    ASSERT_TRUE(l.next(0x001));
    EXPECT_FALSE(l.next(0x002));  // waits for frame 1
    EXPECT_EQ(l.sent(), (std::vector{input(1, 0x001), input(2, 0x002)}));
    g_now += NET_ALIVE_MS - 1;
    EXPECT_FALSE(l.next(0));
    EXPECT_TRUE(l.sent().empty());
    g_now += 1;
    EXPECT_FALSE(l.next(0));
    EXPECT_FALSE(l.next(0));
    EXPECT_EQ(l.sent(), alive);
    g_now += NET_ALIVE_MS / 2;
    EXPECT_FALSE(l.next(0));
    EXPECT_TRUE(l.sent().empty());
    g_now += NET_ALIVE_MS / 2;
    EXPECT_FALSE(l.next(0));
    EXPECT_EQ(l.sent(), alive);
    // The partner's inputs come: frames run again, and their inputs are all that goes.
    for (uint32_t f = 1; f <= 3; f++) {
      l.send(inputMsg(f, 0));
      g_now += NET_ALIVE_MS - 1;
      ASSERT_TRUE(l.next(0x010)) << f;
    }
    EXPECT_EQ(l.sent(), (std::vector{input(3, 0x010), input(4, 0x010)}));
    EXPECT_EQ(l.n->state, NET_PLAYING);
  }
}

// While a dialog holds this PC's loop, no frames run: it still takes in what the partner
// sends and says every second that it is there, so a long dialog ends no session.
TEST(Lockstep, KeptAliveWhileNoFramesRun) {
  for (bool host : {true, false}) {
    SCOPED_TRACE(host ? "host" : "guest");
    Lockstep l(host, 1);
    const auto alive = messages(msg(MSG_ALIVE, {}));
    ASSERT_TRUE(l.next(0x001));
    EXPECT_EQ(l.sent(), (std::vector{input(1, 0x001)}));
    net_keep_alive(l.n.get());
    EXPECT_TRUE(l.sent().empty());
    for (unsigned long t = 0; t < 3 * NET_SILENCE_MS; t += NET_ALIVE_MS) {
      g_now += NET_ALIVE_MS;
      l.send(msg(MSG_ALIVE, {}));
      net_keep_alive(l.n.get());
      ASSERT_EQ(l.sent(), alive) << t;
    }
    l.send(inputMsg(1, 0x100));
    g_now += NET_SILENCE_MS;  // the partner's last word came just now
    uint16_t p1, p2;
    EXPECT_TRUE(l.next(0x002, &p1, &p2));
    EXPECT_EQ(host ? p2 : p1, 0x100);
    EXPECT_EQ(l.n->state, NET_PLAYING);
  }
}

// A partner that stops reading: writing to it fails, and that must not end the process.
TEST(Lockstep, SendToAPartnerThatStoppedReadingFailsWithoutASignal) {
  Lockstep l(false, 1);
  ASSERT_EQ(shutdown(l.peer, SHUT_RD), 0);
  Captured c;
  EXPECT_FALSE(l.next(0));
  EXPECT_EQ(c.take(), "online: connection lost (send failed) - continuing single-player\n");
  EXPECT_EQ(l.n->state, NET_LOST);
}

TEST(Lockstep, HashesEvery120FramesAndADesyncIsReportedOnce) {
  std::unique_ptr<Snes, void (*)(Snes*)> snes(snes_init(), snes_free);
  Lockstep l(false, 1);
  uint32_t h = ram_hash(snes.get());
  l.send(hashMsg(0, h) + hashMsg(120, h) + hashMsg(240, h ^ 1) + hashMsg(360, h));
  Captured c;
  for (uint32_t f = 0; f <= 360; f++) {
    if (f > 0) l.send(inputMsg(f, 0));
    ASSERT_TRUE(l.next(0)) << f;
    net_after_frame(l.n.get(), snes.get());
    l.drain();
    if (f == 120) {
      EXPECT_EQ(l.n->hash_frame, 120u);
      EXPECT_EQ(l.n->desyncs, 0u);
    }
  }
  EXPECT_EQ(c.take(), "online: DESYNC at frame 240 (game RAM differs between the two PCs)\n");
  EXPECT_EQ(l.n->desyncs, 1u);
  EXPECT_EQ(l.n->hash_frame, 360u);
  EXPECT_STREQ(l.n->status, "online - DESYNC at frame 240");  // play went on after it
  std::vector<Bytes> hashes;
  for (auto& m : l.sent())
    if (m.first == MSG_HASH) hashes.push_back(m.second);
  ASSERT_EQ(hashes.size(), 4u);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(le32at(hashes[i], 0), 120 * i);
    EXPECT_EQ(le32at(hashes[i], 4), h);
  }
}

TEST(Lockstep, CloseSaysGoodbyeOnlyWhilePlaying) {
  {
    Lockstep l(false, 1);
    net_close(l.n.get());
    EXPECT_EQ(readFor(l.peer, 200), msg(MSG_BYE, {}));  // and then the end of the stream
    EXPECT_EQ(l.n->state, NET_OFF);
    EXPECT_EQ(l.n->sock, PLAT_NO_SOCKET);
  }
  {
    Lockstep l(false, 1);
    shutdown(l.peer, SHUT_WR);
    Captured c;
    l.next(0);
    c.take();
    ASSERT_EQ(l.n->state, NET_LOST);
    net_close(l.n.get());
    EXPECT_EQ(l.n->state, NET_OFF);
  }
  // A waiting host closes its listening socket and sends nothing.
  std::unique_ptr<Net> n(new Net);
  net_loopback_only = true;
  int port = freePort();
  Captured c;
  ASSERT_TRUE(net_host_listen(n.get(), port, 3));
  c.take();
  net_close(n.get());
  EXPECT_EQ(n->listen_sock, PLAT_NO_SOCKET);
  EXPECT_EQ(n->state, NET_OFF);
  EXPECT_EQ(connectTo(port), -1);
  // An empty record holds nothing to close.
  Net empty;
  net_close(&empty);
  EXPECT_EQ(empty.state, NET_OFF);
}

}  // namespace
