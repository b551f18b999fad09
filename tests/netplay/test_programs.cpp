// Real copies of the program on loopback, each in a private program folder with the test
// image, under SDL's dummy drivers.
#include <dirent.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "netfixture.h"
#include "program_copy.h"
#include "src/options.h"
#include "src/settings.h"
#include "tests/lan/netlab.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest run of characters of `set` at `at` (moving `at` past it).
std::string span(const std::string& text, size_t& at, const char* set) {
  size_t end = std::min(text.find_first_not_of(set, at), text.size());
  std::string r = text.substr(at, end - at);
  at = end;
  return r;
}

bool skip(const std::string& text, size_t& at, const std::string& literal) {
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// "N D H" when "N lockstep frames, D desyncs, final RAM hash H\n" stands at `at` (H: eight
// lower-case hexadecimal digits), else empty.
std::string countsAt(const std::string& out, size_t at) {
  std::string frames = span(out, at, "0123456789");
  if (frames.empty() || !skip(out, at, " lockstep frames, ")) return "";
  std::string desyncs = span(out, at, "0123456789");
  if (desyncs.empty() || !skip(out, at, " desyncs, final RAM hash ")) return "";
  std::string hash = span(out, at, "0123456789abcdef");
  if (hash.size() != 8 || !skip(out, at, "\n")) return "";
  return frames + " " + desyncs + " " + hash;
}

// The counts of the first line "nettest <role>: N lockstep frames, D desyncs, final RAM hash H".
std::string hashLine(const std::string& out, const std::string& role) {
  const std::string head = "nettest " + role + ": ";
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    std::string counts = countsAt(out, at + head.size());
    if (!counts.empty()) return counts;
  }
  return "";
}

// A line "online: partner left - hosting at <address>:<port> - waiting for player 2, N lockstep
// frames, 0 desyncs, final RAM hash H".
bool hostsAgainAfterTheGuestLeft(const std::string& out, int port) {
  const std::string head = "\nonline: partner left - hosting at ";
  const std::string waiting = ":" + std::to_string(port) + " - waiting for player 2, ";
  for (size_t place = out.find(head); place != std::string::npos; place = out.find(head, place + 1)) {
    size_t at = place + head.size();
    if (span(out, at, "0123456789.").empty() || !skip(out, at, waiting)) continue;
    std::string counts = countsAt(out, at);  // "N D H", where D must be 0
    if (!counts.empty() && counts.compare(counts.find(' '), 3, " 0 ") == 0) return true;
  }
  return false;
}

// Starts the copy with its output and errors on a FIFO in its folder, which the test reads as
// a pipe: a FIFO's system stamps the time of each write on it, an anonymous pipe's does not.
void startOnFifo(Copy& c, const std::vector<std::string>& args) {
  std::string fifo = c.dir + "output.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int wr = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) & ~O_NONBLOCK);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(wr, 1);
    dup2(wr, 2);
    execProgram(c.dir, args);
  }
  close(wr);
  ASSERT_GT(pid, 0);
  c.pid = pid;
  c.fd = rd;
}

// When the system stamped the copy's FIFO (startOnFifo) once its output holds `line`, in
// seconds: the time of the last write, which is no earlier than the line's. With `last`, the
// line must be the last thing written (nothing after it in the output, nothing new in the
// FIFO), so that the stamp is the line's own. -1 when the line did not come within 60 s, or
// `last` does not hold.
double writtenAt(Copy& c, const std::string& line, bool last) {
  if (!c.waitFor(line, 60000)) return -1;
  struct stat st;
  if (c.fd < 0 || fstat(c.fd, &st) != 0) return -1;
  int waiting = -1;
  if (last && (c.out.size() != c.out.find(line) + line.size() || ioctl(c.fd, FIONREAD, &waiting) != 0 || waiting)) {
    printf("more was written after \"%s\": its time is not known\n", line.c_str());
    return -1;
  }
  return st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
}

TEST(Programs, NettestHostAndJoinEndInStep) {
  Copy host, guest;
  int port = freePort();
  host.start({"--nettest", "host", std::to_string(port), "1200"});
  ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  guest.start({"--nettest", "join", "127.0.0.1:" + std::to_string(port), "1200"});
  EXPECT_EQ(guest.finish(180000), 0) << guest.out;
  EXPECT_EQ(host.finish(30000), 0) << host.out;
  std::string h = hashLine(host.out, "host"), g = hashLine(guest.out, "join");
  EXPECT_TRUE(has(h, "1200 0 ")) << host.out;
  EXPECT_EQ(h, g) << host.out << guest.out;
  EXPECT_TRUE(has(host.out, "online: connected, playing as player 1 (input delay 3 frames)\n")) << host.out;
  EXPECT_TRUE(has(guest.out, "online: connected, playing as player 2 (input delay 3 frames)\n")) << guest.out;
}

// The join's 10 s are taken between the times its system stamped its two lines: the copy's
// start does not count, nor when the test looked.
TEST(Programs, JoinerWithoutHostGivesUpAfterItsTimeOut) {
  Copy guest;
  std::string addr = "127.0.0.1:" + std::to_string(freePort());
  startOnFifo(guest, {"--nettest", "join", addr, "100"});
  double connecting = writtenAt(guest, "online: connecting to " + addr + " ...\n", true);
  double gaveUp = writtenAt(guest, "online: no answer from " + addr + "\n", false);
  EXPECT_EQ(guest.finish(60000), 1);
  EXPECT_TRUE(has(guest.out, "online: connecting to " + addr + " ...\nonline: no answer from " + addr + "\n"))
      << guest.out;
  printf("the join waited %.2f s\n", gaveUp - connecting);
  ASSERT_GE(connecting, 0) << guest.out;
  ASSERT_GE(gaveUp, 0) << guest.out;
  EXPECT_GT(gaveUp - connecting, 9.5);  // 10 s by its clock, less a moment before its first line was written
  EXPECT_LT(gaveUp - connecting, 30);
}

TEST(Programs, PlayingHostWaitsAgainWhenItsGuestIsKilled) {
  Copy host, first, second;
  int port = freePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  host.start({"--hidden-test", "900", "--host", std::to_string(port)});
  ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  first.start({"--hidden-test", "1000000", "--join", addr});
  const std::string connected = "online: connected, playing as player 1 (input delay 3 frames)\n";
  ASSERT_TRUE(host.waitFor(connected, 30000)) << host.out << first.out;
  size_t at = host.out.find(connected) + connected.size();
  // Killed in lockstep: it has the whole state.
  ASSERT_TRUE(first.waitFor("online: connected, playing as player 2", 60000)) << first.out;
  first.killNow();
  ASSERT_TRUE(host.waitFor(" - continuing single-player\n", 30000, at)) << host.out;
  EXPECT_TRUE(has(host.out, "online: connection lost (partner closed the game) - continuing single-player\n") ||
              has(host.out, "online: connection lost (network error) - continuing single-player\n") ||
              has(host.out, "online: connection lost (send failed) - continuing single-player\n"))
      << host.out;

  // Waiting again: the next guest is taken and starts from the host's game.
  second.start({"--nettest", "join", addr, "120"});
  EXPECT_EQ(second.finish(60000), 0) << second.out;
  EXPECT_TRUE(has(second.out, "nettest join: 120 lockstep frames, 0 desyncs")) << second.out;
  EXPECT_EQ(host.finish(60000), 0) << host.out;
  EXPECT_EQ(count(host.out, connected), 2) << host.out;
  EXPECT_TRUE(has(host.out, "online: connection lost (partner left) - continuing single-player\n")) << host.out;
  EXPECT_TRUE(hostsAgainAfterTheGuestLeft(host.out, port)) << host.out;
}

// A third copy that joins a playing pair is told at once that the host is busy, and plays
// offline; the pair plays on in step: the host reads the guest's goodbye, sent after the third
// copy has ended, on the connection of their game.
TEST(Programs, APlayingHostTellsAFurtherGuestItIsBusy) {
  Copy host, guest, third;
  int port = freePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  host.start({"--hidden-test", "1000000", "--host", std::to_string(port)});
  ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  guest.start({"--hidden-test", "1000000", "--join", addr});
  ASSERT_TRUE(host.waitFor("online: connected, playing as player 1", 30000)) << host.out << guest.out;
  ASSERT_TRUE(guest.waitFor("online: connected, playing as player 2", 30000)) << guest.out;

  startOnFifo(third, {"--hidden-test", "60", "--join", addr});
  const std::string busy = "online: the host is busy with other connections - try again in a moment\n";
  // Between the times the third copy's system stamped its lines. The busy line may follow the
  // first at once, before the test looks: the first's stamp is then the later one's, and the
  // time between them comes out shorter, never longer, than it was. A host that answers late
  // leaves the first line alone for that long.
  double connecting = writtenAt(third, "online: connecting to " + addr + " ...\n", false);
  double toldBusy = writtenAt(third, busy, false);
  ASSERT_GE(connecting, 0) << third.out;
  ASSERT_GE(toldBusy, 0) << third.out;
  RecordProperty("busy_seconds", std::to_string(toldBusy - connecting));
  EXPECT_LT(toldBusy - connecting, 10.0);  // the guest's own wait for the game is 15 s
  EXPECT_EQ(third.finish(60000), 0) << third.out;
  EXPECT_TRUE(has(third.out, "online: Could not join the game at " + addr +
                                 ".\nonline: The host is busy with other connections; try again in a moment.\n"
                                 "online: Playing offline.\n"))
      << third.out;

  kill(guest.pid, SIGTERM);
  EXPECT_EQ(guest.finish(30000), 0) << guest.out;
  const std::string left = "online: connection lost (partner left) - continuing single-player\n";
  EXPECT_TRUE(host.waitFor(left, 60000)) << host.out;
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(30000), 0) << host.out;
  // The whole of both outputs: the session ended by the goodbye alone, the pair in step.
  EXPECT_EQ(count(host.out, "online: connection lost"), 1) << host.out;
  EXPECT_LT(host.out.find("online: rejected a connection (already playing)\n"), host.out.find(left)) << host.out;
  EXPECT_TRUE(hostsAgainAfterTheGuestLeft(host.out, port)) << host.out;
  EXPECT_FALSE(has(guest.out, "connection lost")) << guest.out;
  for (Copy* c : {&host, &guest}) EXPECT_FALSE(has(c->out, "DESYNC")) << c->out;
  EXPECT_TRUE(has(guest.out, "online: online guest - player 2, ")) << guest.out;  // still in the game at its end
  EXPECT_TRUE(has(guest.out, " 0 desyncs, final RAM hash ")) << guest.out;
}

// Three copies join one waiting host at once, race after race: each copy either plays with
// it or says that the host is busy, never that it did not send the game. VX_RACES sets the
// number of races (3); what the copies said is printed.
TEST(Programs, CopiesThatLoseTheRaceSayTheHostIsBusy) {
  const char* env = getenv("VX_RACES");
  int races = env ? atoi(env) : 3;
  Copy host;
  int port = freePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  host.start({"--hidden-test", "1000000", "--host", std::to_string(port)});
  ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
      << host.out;
  const std::string connected = "online: connected, playing as player 2 (input delay 3 frames)\n";
  const std::string busy = "online: the host is busy with other connections - try again in a moment\n";
  const std::string busyBox = "online: Could not join the game at " + addr +
                              ".\nonline: The host is busy with other connections; try again in a moment.\n"
                              "online: Playing offline.\n";
  const std::string noGame = "online: the host did not send the game (is it running this same ROM?)\n";
  int played = 0, toldBusy = 0, toldNoGame = 0, other = 0;
  for (int r = 0; r < races; r++) {
    Copy guests[3];
    for (Copy& g : guests) g.start({"--hidden-test", "60", "--join", addr});
    int racePlayed = 0;
    for (Copy& g : guests) {
      EXPECT_EQ(g.finish(120000), 0) << g.out;
      if (has(g.out, connected)) {
        racePlayed++;
      } else if (has(g.out, busy)) {
        toldBusy++;
        EXPECT_TRUE(has(g.out, busyBox)) << g.out;
      } else if (has(g.out, noGame)) {
        toldNoGame++;
        ADD_FAILURE() << g.out;
      } else {
        other++;
        ADD_FAILURE() << g.out;
      }
    }
    EXPECT_GE(racePlayed, 1);
    played += racePlayed;
    // The host waits again once each of them has left.
    const std::string left = "online: connection lost (partner left) - continuing single-player\n";
    for (Clock::time_point t0 = Clock::now(); count(host.out, left) < played && secondsSince(t0) < 30;)
      host.readSome(50);
    ASSERT_EQ(count(host.out, left), played) << host.out;
  }
  std::printf("%d races of 3 copies: %d played, %d told the host is busy, %d that it did not send the game, %d "
              "something else\n",
              races, played, toldBusy, toldNoGame, other);
  if (toldBusy) {
    EXPECT_TRUE(has(host.out, "online: rejected a connection (already playing)\n")) << host.out;
  }
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(30000), 0) << host.out;
}

// The times of the last segments with data that came to each side of a connection on
// loopback, as a packet tap of this namespace sees them: a side's silence counts from no
// earlier than that.
struct LastArrivals {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::atomic<double> toHost{-1}, toGuest{-1};  // seconds of the system's clock
  std::thread t;
  explicit LastArrivals(int port) {
    fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    EXPECT_GE(fd, 0) << "packet socket: " << strerror(errno);
    int on = 1;
    timeval tick = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    t = std::thread([this, port] {
      while (!stop && fd >= 0) {
        uint8_t b[2048];
        char control[256];
        sockaddr_ll from;
        iovec v = {b, sizeof b};
        msghdr m = {};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &m, 0);
        // What came in (not what went out), IPv4 and TCP.
        if (n < 40 || from.sll_pkttype != PACKET_HOST || from.sll_protocol != htons(ETH_P_IP) || b[9] != IPPROTO_TCP)
          continue;
        size_t ihl = (b[0] & 0x0F) * 4u, total = static_cast<size_t>(b[2] << 8 | b[3]);
        if (static_cast<size_t>(n) < ihl + 20) continue;
        size_t doff = (b[ihl + 12] >> 4) * 4u;
        int src = b[ihl] << 8 | b[ihl + 1], dst = b[ihl + 2] << 8 | b[ihl + 3];
        if (total <= ihl + doff) continue;  // no data
        double at = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            at = ts.tv_sec + ts.tv_nsec / 1e9;
          }
        if (dst == port) toHost = at;
        if (src == port) toGuest = at;
      }
    });
  }
  ~LastArrivals() { end(); }
  void end() {
    stop = true;
    if (t.joinable()) t.join();
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The time the system stamped on the copy's FIFO (startOnFifo), in seconds: no earlier than
// the last line the test has read.
double stampOf(const Copy& c) {
  struct stat st;
  return c.fd >= 0 && fstat(c.fd, &st) == 0 ? st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9 : -1;
}

// Inside a network namespace of its own the link under a playing pair goes away (its loopback
// is taken down): neither side hears anything more, and nothing tells either. Each ends the
// session within the silence limit and plays on: the guest alone to its last frame, the host
// waiting for the next guest, which it takes once the link is back. The silence is taken from
// the last data that came to a side (a packet tap) to the time its system stamped the line.
TEST(Programs, PulledLinkEndsTheSessionOnBothSides) {
  RUN_IN_NETNS([] {
    Copy host, guest, next;
    int port = freePort();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    startOnFifo(host, {"--hidden-test", "1000000", "--host", std::to_string(port)});
    ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 60000))
        << host.out;
    startOnFifo(guest, {"--hidden-test", "600", "--join", addr});
    const std::string connected = "online: connected, playing as player ";
    ASSERT_TRUE(host.waitFor(connected + "1", 60000)) << host.out << guest.out;
    ASSERT_TRUE(guest.waitFor(connected + "2", 60000)) << host.out << guest.out;
    size_t hostAt = host.out.size(), guestAt = guest.out.size();
    const std::string ended = " - continuing single-player\n";
    // Lockstep's data seen coming to both sides before the link goes.
    LastArrivals tap(port);
    for (Clock::time_point t0 = Clock::now(); (tap.toHost < 0 || tap.toGuest < 0) && secondsSince(t0) < 60;)
      usleep(1000);
    ASSERT_GE(tap.toHost, 0) << "no data seen coming to the host";
    ASSERT_GE(tap.toGuest, 0) << "no data seen coming to the guest";
    ASSERT_TRUE(lab_sh("ip link set lo down"));
    Clock::time_point t0 = Clock::now();  // the link is down
    double hostTook = -1, guestTook = -1, hostLost = -1, guestLost = -1;
    while ((hostTook < 0 || guestTook < 0) && secondsSince(t0) < 60) {
      host.readSome(10);
      guest.readSome(10);
      if (hostTook < 0 && host.out.find(ended, hostAt) != std::string::npos) {
        hostTook = secondsSince(t0);
        hostLost = stampOf(host);
      }
      if (guestTook < 0 && guest.out.find(ended, guestAt) != std::string::npos) {
        guestTook = secondsSince(t0);
        guestLost = stampOf(guest);
      }
    }
    tap.end();
    double hostSilence = hostLost - tap.toHost, guestSilence = guestLost - tap.toGuest;
    std::printf("pulled link: the host ended the session %.2f s after it last heard the guest, the guest %.2f s "
                "after it last heard the host (limit %.1f s); %.2f s and %.2f s after the link went down\n",
                hostSilence, guestSilence, NET_SILENCE_MS / 1000.0, hostTook, guestTook);
    const std::string lost = "online: connection lost (partner stopped answering)" + ended;
    EXPECT_TRUE(has(host.out.substr(hostAt), lost)) << host.out;
    EXPECT_TRUE(has(guest.out.substr(guestAt), lost)) << guest.out;
    // The stamps' clock moves in steps of a few milliseconds.
    for (double silence : {hostSilence, guestSilence}) EXPECT_GE(silence, NET_SILENCE_MS / 1000.0 - 0.05);
    for (double took : {hostTook, guestTook}) {
      EXPECT_GE(took, 0);
      EXPECT_LE(took, 30);  // both used to wait for the link without a word
    }
    ASSERT_TRUE(lab_sh("ip link set lo up"));
    // The guest's frames go on to its last, far past the lockstep ones.
    EXPECT_EQ(guest.finish(120000), 0) << guest.out;
    size_t at = guest.out.find("\nonline: partner disconnected, ");
    ASSERT_NE(at, std::string::npos) << guest.out;
    std::string counts = countsAt(guest.out, at + 32);
    EXPECT_LT(std::stoul("0" + counts.substr(0, counts.find(' '))), 600u) << guest.out;
    EXPECT_TRUE(has(guest.out, " dropped blocks in 600 frames\n")) << guest.out;

    // The host waits again and takes the next guest.
    next.start({"--nettest", "join", addr, "120"});
    EXPECT_EQ(next.finish(120000), 0) << next.out << host.out;
    EXPECT_TRUE(has(next.out, "nettest join: 120 lockstep frames, 0 desyncs")) << next.out;
    kill(host.pid, SIGTERM);
    EXPECT_EQ(host.finish(60000), 0) << host.out;
    EXPECT_EQ(count(host.out, connected + "1"), 2) << host.out;
  });
}

struct BadPort {
  std::vector<std::string> args;
  int code;
  const char* line;
};

// A port that is not a number (never its leading digits) or not from 1 to 65535.
TEST(Programs, BadPortsAreRefused) {
  const char* playOffline = "online: The port must be between 1 and 65535.\nonline: Playing offline.\n";
  const char* refused = "online: The port must be between 1 and 65535.\n";
  const char* notNumber = "online: The port is not a number: type digits only.\n";
  const std::string notNumberOffline = notNumber + std::string("online: Playing offline.\n");
  const BadPort cases[] = {
      {{"--hidden-test", "30", "--host", "70000"}, 0, playOffline},
      {{"--hidden-test", "30", "--host", "0"}, 0, playOffline},
      {{"--hidden-test", "30", "--host", "7845abc"}, 0, notNumberOffline.c_str()},
      {{"--hidden-test", "30", "--host", "+7845"}, 0, notNumberOffline.c_str()},
      {{"--hidden-test", "30", "--host", "-1"}, 0, notNumberOffline.c_str()},
      {{"--hidden-test", "30", "--host", ""}, 0, playOffline},
      {{"--hidden-test", "30", "--host", " "}, 0, playOffline},
      {{"--hidden-test", "30", "--host", "7845\xA0"}, 0, notNumberOffline.c_str()},  // a byte, not a no-break space
      {{"--nettest", "host", "7845abc", "10"}, 1, notNumber},
      {{"--hidden-test", "30", "--join", "127.0.0.1:0"}, 0, playOffline},
      {{"--hidden-test", "30", "--join", "127.0.0.1:65536"}, 0, playOffline},
      {{"--nettest", "host", "65536", "10"}, 1, refused},
      {{"--nettest", "join", "127.0.0.1:99999", "10"}, 1, refused},
  };
  Copy c;
  for (const BadPort& b : cases) {
    RunResult r = runProgram(c.dir, b.args, 60);
    EXPECT_EQ(r.code, b.code) << b.args[2] << " " << b.args[3] << "\n" << r.out;
    EXPECT_TRUE(has(r.out, b.line)) << r.out;
    EXPECT_FALSE(has(r.out, "online: hosting")) << r.out;
    EXPECT_FALSE(has(r.out, "online: connecting")) << r.out;
  }
}

// --join takes what the Join dialog takes, with the same words: the blanks around the address
// dropped (Unicode spaces and invisible characters too), a host name of at most 63 bytes, IPv4
// only. A copy that joined saves the host it joined, whole; a refused address plays offline and
// saves nothing; a join that fails says why in its own words. In a namespace of its own with a
// name server of its own that knows no name, and a hosts file with a name for 127.0.0.1 and one
// with an IPv6 address only.
TEST(Programs, JoinTakesOnlyWhatCanBeJoinedAndSavesItWhole) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_own_files({{"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
                               {"/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 gamebox.test\nfd00::1 v6only.test\n"}}));
    LabNameServer names(true);
    ASSERT_TRUE(names.ok());
    ASSERT_TRUE(lab_sh("ip route add unreachable 10.9.8.0/24"));
    Copy host, guest;
    int port = freePort();
    std::string p = std::to_string(port);
    host.start({"--hidden-test", "1000000", "--host", p});
    ASSERT_TRUE(host.waitFor("online: hosting on port " + p + ", waiting for player 2\n", 30000)) << host.out;
    // 127.0.0.1 written as a numeric name (leading zeros, an octal first part) of 63 bytes and
    // of one more.
    std::string loop63 = std::string(53, '0') + "0177.0.0.1", loop64 = "0" + loop63;
    const char* chars = "The address cannot hold blanks, quotes or semicolons.";
    const char* ipv6 = "IPv6 addresses cannot be joined: type an IPv4 address or a host name.";
    const char* noHost = "The address has no host name.";
    const char* tooLong = "The host name is too long (63 bytes at most).";
    const char* colons =
        "The address holds more than one colon: type a host name or address, then a colon and the port.";
    const char* notNumber = "The port is not a number: type digits only.";
    const char* endsColon = "The address ends with a colon: type the port after it, or leave the colon out.";
    auto offline = [](const std::string& why) { return "online: " + why + "\nonline: Playing offline.\n"; };
    auto notUtf8 = [](const std::string& byte) {
      return "The address holds a byte that is not UTF-8 text (0x" + byte + "): type the address again.";
    };
    // Tried, and failed: the first line says what the system said, the box's lines why.
    auto failed = [&](const std::string& line, const std::string& address, const std::string& why) {
      return "online: " + line + "\nonline: Could not join the game at " + address + ".\nonline: " + why +
             "\nonline: Playing offline.\n";
    };
    auto unknown = [&](const std::string& name) {
      return failed("cannot find " + name, name + ":" + p,
                    "No computer of that name can be found: check the name, or type the host's IPv4 address.");
    };
    auto unreachable = [&](const std::string& ip, const std::string& error) {
      return "online: connecting to " + ip + ":" + p + " ...\n" +
             failed("cannot reach " + ip + ":" + p + ": " + error, ip + ":" + p,
                    "This PC has no route to that address (" + error + "): check the network and the address.");
    };
    const std::string books = "b\xC3\xBC" "cher.invalid";  // not ASCII
    const std::string nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B";
    const std::string connected = "online: connected, playing as player 2 (input delay 3 frames)\n";
    struct Row {
      std::string address;
      std::string line;
      bool refused;       // before any connection or name look-up
      std::string saved;  // the last host afterwards
    } rows[] = {
        {" 127.0.0.1:" + p, connected, false, "127.0.0.1"},
        {"127.0.0.1:" + p + " ", connected, false, "127.0.0.1"},
        {"\t127.0.0.1:" + p + "\n", connected, false, "127.0.0.1"},
        {"127.0.0.1:" + p + nbsp, connected, false, "127.0.0.1"},
        {zwsp + "127.0.0.1:" + p, connected, false, "127.0.0.1"},
        {loop63 + ":" + p, connected, false, loop63},
        {"gamebox.test:" + p, connected, false, "gamebox.test"},  // a name the look-up answers
        {"::1", offline(ipv6), true, "before"},
        {"fe80::1", offline(ipv6), true, "before"},
        {"fe80::", offline(ipv6), true, "before"},
        {"[::1]:" + p, offline(ipv6), true, "before"},
        {"[127.0.0.1]:" + p,
         offline("The address has brackets around an IPv4 address: type it without the brackets."), true, "before"},
        {"[pc.lan]:" + p, offline("The address has brackets around a host name: type it without the brackets."),
         true, "before"},
        {"::ffff:127.0.0.1:" + p, offline(ipv6), true, "before"},
        {"64:ff9b::10.0.0.2:" + p, offline(ipv6), true, "before"},
        {":" + p, offline(noHost), true, "before"},
        {"", offline(noHost), true, "before"},
        {"   ", offline(noHost), true, "before"},
        {"127.0.0.1 :" + p, offline(chars), true, "before"},
        {"127.0.0.1" + nbsp + ":" + p, offline(chars), true, "before"},
        {"127.0.0.1\x01:" + p, offline("The address holds a control character (U+0001): type the address again."), true,
         "before"},
        {"127.0.0.1" + zwsp + ":" + p,
         offline("The address holds an invisible character (U+200B): type the address again by hand."), true, "before"},
        {"pc\xFFx:" + p, offline(notUtf8("FF")), true, "before"},
        {"127.0.0.1\xC2", offline(notUtf8("C2")), true, "before"},
        {"127.0.0.1:" + p + "\xA0", offline(notUtf8("A0")), true, "before"},
        {"\"127.0.0.1\":" + p, offline(chars), true, "before"},
        {"pc;1:" + p, offline(chars), true, "before"},
        {loop64 + ":" + p, offline(tooLong), true, "before"},
        {std::string(196, '0') + "0177.0.0.1:" + p, offline(tooLong), true, "before"},
        {"localhost:" + p + ":", offline(colons), true, "before"},
        {"cafe:" + p + ":", offline(colons), true, "before"},
        {"127.0.0.1:", offline(endsColon), true, "before"},
        {"127.0.0.1:" + p + "abc", offline(notNumber), true, "before"},
        {"127.0.0.1:+" + p, offline(notNumber), true, "before"},
        {books + ":" + p, unknown(books), false, "before"},
        {std::string(55, 'n') + ".invalid:" + p, unknown(std::string(55, 'n') + ".invalid"), false, "before"},
        {"v6only.test:" + p,
         failed("v6only.test has IPv6 addresses only", "v6only.test:" + p,
                "That computer has IPv6 addresses only, and online play needs IPv4: type the host's IPv4 address."),
         false, "before"},
        {"10.9.9.9:" + p, unreachable("10.9.9.9", "Network is unreachable"), false, "before"},
        {"10.9.8.1:" + p, unreachable("10.9.8.1", "No route to host"), false, "before"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE("--join \"" + r.address + "\"");
      ASSERT_TRUE(writeText(guest.dir + "settings.ini", "last_host = before\n"));
      guest.out.clear();
      guest.start({"--bot", "--join", r.address});
      // Until it plays online or offline.
      for (Clock::time_point t0 = Clock::now();
           !has(guest.out, connected) && !has(guest.out, "Playing offline.\n") && secondsSince(t0) < 30;)
        guest.readSome(50);
      EXPECT_TRUE(has(guest.out, r.line)) << guest.out;
      kill(guest.pid, SIGTERM);
      EXPECT_EQ(guest.finish(30000), 0) << guest.out;
      if (r.refused) {
        EXPECT_FALSE(has(guest.out, "online: connecting")) << guest.out;
        EXPECT_FALSE(has(guest.out, "online: cannot")) << guest.out;
      } else if (r.line == connected) {
        EXPECT_TRUE(has(guest.out, "online: connecting to " + r.saved + ":" + p + " ...\n")) << guest.out;
        // The host waits again before the next row's copy comes.
        EXPECT_TRUE(host.waitFor("online: connection lost (partner left) - continuing single-player\n", 30000,
                                 host.out.size()))
            << host.out;
      }
      Options o;
      snprintf(g_base, sizeof g_base, "%s", guest.dir.c_str());
      cfgLoad(&o.cfg);
      g_base[0] = 0;
      EXPECT_EQ(o.cfg.lastHost, r.saved);
    }
    // The network test's join refuses the same, before any connection.
    guest.out.clear();
    guest.start({"--nettest", "join", "[::1]:" + p, "10"});
    EXPECT_EQ(guest.finish(30000), 1) << guest.out;
    EXPECT_TRUE(has(guest.out, "online: " + std::string(ipv6) + "\n")) << guest.out;
    EXPECT_FALSE(has(guest.out, "online: connecting")) << guest.out;
    kill(host.pid, SIGTERM);
    EXPECT_EQ(host.finish(30000), 0) << host.out;
  });
}

// SIGTERM to a copy whose join waits for a name server: the copy says only that it stopped
// joining `at`, saves and ends, before the resolver's next try (30 s later), which a wait that
// took no quit would end with: the name server is not asked again (`askedAgain`). `what`
// names the figure printed.
void quitDuringTheLookUp(Copy& guest, const std::string& at, const char* what, const std::function<bool()>& askedAgain) {
  Clock::time_point sent = Clock::now();
  kill(guest.pid, SIGTERM);
  EXPECT_EQ(guest.finish(60000), 0) << guest.out;
  double seconds = secondsSince(sent);
  printf("%s: %.2f s from SIGTERM to the exit\n", what, seconds);
  EXPECT_FALSE(askedAgain()) << "the name server was asked again before the copy ended";
  EXPECT_LT(seconds, 20.0);  // the resolver's try is 30 s
  EXPECT_TRUE(has(guest.out, "online: stopped joining " + at + " (quitting)\n")) << guest.out;
  for (const char* said :
       {"online: cannot", "addresses only", "has no IPv4 address", "Could not join", "No computer", "Playing offline"})
    EXPECT_FALSE(has(guest.out, said)) << said << "\n" << guest.out;
  EXPECT_EQ(readFile(guest.dir + "vxrs.srm").size(), 8192u);
}

// Whether the main thread of process `pid` waits in a poll without a time limit.
bool pollsWithoutLimit(pid_t pid) {
  std::istringstream call(readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall"));
  long nr = -1;
  std::string fds, count, limit;
  if (!(call >> nr >> fds >> count >> limit)) return false;  // "running"
#ifdef SYS_poll
  if (nr == SYS_poll) return limit == "0xffffffff" || limit == "0xffffffffffffffff";  // an int of -1
#endif
  return nr == SYS_ppoll && limit == "0x0";
}

// A name server that cannot be asked (none on its address) or does not answer: the join says
// so, in its own words. A quit signal while the look-up waits (up to 30 s a try, five tries)
// ends it there: the copy says only that it stopped, saves and ends.
TEST(Programs, ALookupWithoutAnAnswerSaysSoAndYieldsToAQuit) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_own_files({{"/etc/resolv.conf", ""}}));
    LabNameServer names(false);  // swallows every query
    ASSERT_TRUE(names.ok());
    const std::string noServer =
        "online: cannot look up gamebox.lan: Temporary failure in name resolution\n"
        "online: Could not join the game at gamebox.lan.\n"
        "online: The name server could not be asked, did not answer, or failed or refused to look the name up: check "
        "the network, or type the host's IPv4 address.\n"
        "online: Playing offline.\n";
    struct Row {
      const char* what;
      const char* conf;
    } rows[] = {
        {"none on its address", "nameserver 127.0.0.2\n"},
        {"it does not answer", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      ASSERT_TRUE(writeText("/etc/resolv.conf", r.conf));
      Copy guest;
      guest.start({"--bot", "--join", "gamebox.lan"});
      EXPECT_TRUE(guest.waitFor("Playing offline.\n", 60000)) << guest.out;
      EXPECT_TRUE(has(guest.out, noServer)) << guest.out;
      kill(guest.pid, SIGTERM);
      EXPECT_EQ(guest.finish(30000), 0) << guest.out;
    }

    ASSERT_TRUE(writeText("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"));
    names.queried(0);  // the rows' queries
    Copy guest;
    guest.start({"--bot", "--join", "gamebox.lan"});
    ASSERT_TRUE(names.queried(60000)) << guest.out;
    quitDuringTheLookUp(guest, "gamebox.lan:7845", "quit during the look-up", [&] { return names.queried(0); });
  });
}

// Each answer of a name server in words true of it, in a namespace with name servers of its
// own. One that says "no such name" to the question for IPv4 addresses and drops the one for
// IPv6 addresses (as some home routers do): the name is unknown, said within a second of the
// IPv6 question, not after the resolver's time-out (30 s a try, five tries). One that says the
// name is there without IPv4 addresses: never said to be unknown, however slow its answer to
// the IPv6 question, and a quit still ends that wait at once. One that fails or refuses to look
// the name up: said in the sentence that covers one that does not answer.
TEST(Programs, EachAnswerOfTheNameServerIsSaidInWordsTrueOfIt) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_own_files({{"/etc/resolv.conf", ""}}));
    LabNameServer dropsIpv6(LAB_NO_SUCH_NAME, LAB_SILENT), fails(LAB_SERVER_FAILURE, LAB_SERVER_FAILURE, "127.0.0.3"),
        refuses(LAB_REFUSED, LAB_REFUSED, "127.0.0.4"), ipv6In1500(LAB_NO_RECORDS, {"fd00::1", 1500}, "127.0.0.5"),
        ipv6In3000(LAB_NO_RECORDS, {"fd00::1", 3000}, "127.0.0.6"), none(LAB_NO_RECORDS, LAB_NO_RECORDS, "127.0.0.7"),
        thereDropsIpv6(LAB_NO_RECORDS, LAB_SILENT, "127.0.0.8");
    LabNameServer* servers[] = {&dropsIpv6, &fails, &refuses, &ipv6In1500, &ipv6In3000, &none, &thereDropsIpv6};
    for (LabNameServer* s : servers) ASSERT_TRUE(s->ok());
    auto lines = [](const std::string& first, const std::string& why) {
      return "online: " + first + "\nonline: Could not join the game at pc.lan.\nonline: " + why +
             "\nonline: Playing offline.\n";
    };
    const std::string unknown =
        lines("cannot find pc.lan", "No computer of that name can be found: check the name, or type the host's IPv4 "
                                    "address.");
    const std::string noAnswer = lines(
        "cannot look up pc.lan: Temporary failure in name resolution",
        "The name server could not be asked, did not answer, or failed or refused to look the name up: check the "
        "network, or type the host's IPv4 address.");
    const std::string ipv6Only =
        lines("pc.lan has IPv6 addresses only",
              "That computer has IPv6 addresses only, and online play needs IPv4: type the host's IPv4 address.");
    const std::string noIpv4 = lines("pc.lan has no IPv4 address",
                                     "That name has no IPv4 address, and online play needs IPv4: check the name, or "
                                     "type the host's IPv4 address.");
    const char* slow = "options timeout:30 attempts:5\n";
    struct Row {
      const char* what;
      LabNameServer& server;
      const char* server_ip;
      const char* options;
      const std::string& said;
      bool asksIpv6;  // the time is taken from the IPv6 question
    } rows[] = {
        {"no such name, the IPv6 question dropped", dropsIpv6, "127.0.0.1", slow, unknown, true},
        {"a server failure", fails, "127.0.0.3", slow, noAnswer, false},
        {"refused", refuses, "127.0.0.4", slow, noAnswer, false},
        {"no IPv4 records, an IPv6 address in 1.5 s", ipv6In1500, "127.0.0.5", slow, ipv6Only, true},
        {"no IPv4 records, an IPv6 address in 3 s", ipv6In3000, "127.0.0.6", slow, ipv6Only, true},
        {"no records of either kind", none, "127.0.0.7", slow, noIpv4, true},
        {"no IPv4 records, the IPv6 question dropped", thereDropsIpv6, "127.0.0.8", "options timeout:1 attempts:1\n",
         noIpv4, true},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      ASSERT_TRUE(writeText("/etc/resolv.conf", "nameserver " + std::string(r.server_ip) + "\n" + r.options));
      r.server.queried_ipv6(0);  // the rows' questions
      Copy guest;
      guest.start({"--bot", "--join", "pc.lan"});
      Clock::time_point asked = Clock::now();
      if (r.asksIpv6) {
        ASSERT_TRUE(r.server.queried_ipv6(60000)) << guest.out;
        asked = Clock::now();
      }
      EXPECT_TRUE(guest.waitFor("online: Playing offline.\n", 30000)) << guest.out;
      printf("%s: said %.2f s after the %s\n", r.what, secondsSince(asked), r.asksIpv6 ? "IPv6 question" : "start");
      EXPECT_TRUE(has(guest.out, r.said)) << guest.out;
      kill(guest.pid, SIGTERM);
      EXPECT_EQ(guest.finish(30000), 0) << guest.out;
    }

    // The name is there, and its IPv6 question waits for the resolver (30 s a try): the bound
    // for a name that is not there does not hold that wait, which has no time limit, nothing
    // is said, and a quit ends the wait.
    ASSERT_TRUE(writeText("/etc/resolv.conf", std::string("nameserver 127.0.0.8\n") + slow));
    thereDropsIpv6.queried_ipv6(0);
    Copy guest;
    guest.start({"--bot", "--join", "pc.lan"});
    ASSERT_TRUE(thereDropsIpv6.queried_ipv6(60000)) << guest.out;
    bool unbounded = false;
    for (Clock::time_point t0 = Clock::now(); !unbounded && !has(guest.out, "Playing offline") && secondsSince(t0) < 60;) {
      guest.readSome(10);
      unbounded = pollsWithoutLimit(guest.pid);
    }
    EXPECT_TRUE(unbounded) << "the wait for the IPv6 question has a time limit\n" << guest.out;
    quitDuringTheLookUp(guest, "pc.lan:7845", "quit in the IPv6 question", [&] { return thereDropsIpv6.queried_ipv6(0); });
  });
}

// A route or a firewall of this PC's that forbids the connection is said at once in the
// system's words, as no route is: it is no silent host to try until the time-out. A prohibit
// route (EACCES), a blackhole route (EINVAL) and a filter that fails every connection as a
// local firewall's rule does (EPERM), in a namespace of its own.
TEST(Programs, AConnectionThisPCForbidsIsSaidAtOnce) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_sh("ip route add prohibit 10.9.7.0/24"));
    ASSERT_TRUE(lab_sh("ip route add blackhole 10.9.6.0/24"));
    std::string p = std::to_string(freePort());
    struct Row {
      const char* what;
      std::string ip;
      std::string error;
      bool firewall;
    } rows[] = {
        {"a prohibit route", "10.9.7.1", "Permission denied", false},
        {"a blackhole route", "10.9.6.1", "Invalid argument", false},
        {"a firewall", "127.0.0.1", "Operation not permitted", true},
    };
    for (const Row& r : rows) {
      const std::string at = r.ip + ":" + p;
      const std::string said = "online: cannot connect to " + at + ": " + r.error +
                               "\nonline: Could not join the game at " + at +
                               ".\nonline: This PC could not open a connection to that address (" + r.error +
                               "): check the address, and this PC's network settings and firewall.\nonline: Playing "
                               "offline.\n";
      // In a process of its own, which the firewall's filter stays with.
      LabChild c = lab_spawn(
          [&] {
            if (r.firewall) {
              ASSERT_TRUE(lab_forbid_connections());
            }
            Copy guest;
            guest.start({"--bot", "--join", at});
            ASSERT_TRUE(guest.waitFor("online: connecting to " + at + " ...\n", 60000)) << guest.out;
            Clock::time_point tried = Clock::now();
            EXPECT_TRUE(guest.waitFor("online: Playing offline.\n", 30000)) << guest.out;
            printf("%s: said %.2f s after the connecting line\n", r.what, secondsSince(tried));
            EXPECT_TRUE(has(guest.out, said)) << guest.out;
            kill(guest.pid, SIGTERM);
            EXPECT_EQ(guest.finish(30000), 0) << guest.out;
          },
          false);
      EXPECT_EQ(lab_finish(c, 120000), 0) << r.what;
      printf("%s", c.out.c_str());  // what it said, the figure among it
    }
  });
}

// While a join waits for a name server that never answers, the copy runs the threads it has in
// play, the look-up's among them, and its output and error are a pipe (the writer's threads run):
// every thread but the main one blocks the quit signals, so that no signal's handler runs there.
// The threads and their blocked signals are printed.
TEST(Programs, EveryThreadButTheMainOneBlocksTheQuitSignals) {
  RUN_IN_NETNS([] {
    ASSERT_TRUE(lab_own_files({{"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"}}));
    LabNameServer names(false);  // swallows every query
    ASSERT_TRUE(names.ok());
    Copy guest;
    guest.start({"--bot", "--join", "gamebox.lan"});
    ASSERT_TRUE(names.queried(60000)) << guest.out;
    const unsigned long long quits = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
    std::string tasks = "/proc/" + std::to_string(guest.pid) + "/task/";
    std::vector<std::string> comms;
    DIR* d = opendir(tasks.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string comm = readText(tasks + e->d_name + "/comm");
      comm = comm.substr(0, comm.find('\n'));
      unsigned long long blocked = signalSet(readText(tasks + e->d_name + "/status"), "SigBlk");
      bool main = atoi(e->d_name) == guest.pid;
      printf("thread %s (%s%s): SigBlk %016llx\n", e->d_name, comm.c_str(), main ? ", the main one" : "", blocked);
      if (!main) {
        EXPECT_EQ(blocked & quits, quits) << "thread " << e->d_name << " (" << comm << ") takes a quit signal";
      }
      comms.push_back(comm);
    }
    closedir(d);
    EXPECT_NE(std::find(comms.begin(), comms.end(), "name lookup"), comms.end());
    kill(guest.pid, SIGTERM);
    EXPECT_EQ(guest.finish(60000), 0) << guest.out;
  });
}

// --host takes its port as --join takes one, the blanks around it dropped; a port it may not
// listen on says why: one in use. In a namespace of its own, so that every port is free there.
TEST(Programs, HostTakesItsPortAsJoinDoesAndAFailedListenSaysWhy) {
  RUN_IN_NETNS([] {
    int port = freePort();
    std::string p = std::to_string(port);
    const std::string hosting = "online: hosting on port " + p + ", waiting for player 2\n";
    for (const std::string& text : {" " + p, p + " ", "\t" + p + "\xC2\xA0"}) {
      SCOPED_TRACE("--host \"" + text + "\"");
      Copy c;
      c.start({"--hidden-test", "30", "--host", text});
      EXPECT_EQ(c.finish(60000), 0) << c.out;
      EXPECT_TRUE(has(c.out, hosting)) << c.out;
    }

    int busy = listenOn(port);
    ASSERT_GE(busy, 0);
    Copy c;
    c.start({"--hidden-test", "30", "--host", p});
    EXPECT_EQ(c.finish(60000), 0) << c.out;
    EXPECT_TRUE(has(c.out, "online: cannot listen on port " + p +
                               ": Address already in use\nonline: Could not host: port " + p +
                               " is already in use (is another copy hosting?).\nonline: Playing offline.\n"))
        << c.out;
    close(busy);
  });
}

// A port below the unprivileged ones, for a copy without the privilege (out of this process's
// bounding set, so the copy never has it), says why it cannot be listened on. Skipped where no
// port is privileged, or the privilege cannot be dropped.
TEST(Programs, APrivilegedPortSaysWhatItNeeds) {
  RUN_IN_NETNS([] {
    int unprivileged = 0;
    std::string start = readText("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    if (sscanf(start.c_str(), "%d", &unprivileged) != 1 || unprivileged <= 80)
      GTEST_SKIP() << "port 80 not tried: ports below " << unprivileged << " are not privileged here";
    if (prctl(PR_CAPBSET_DROP, CAP_NET_BIND_SERVICE, 0, 0, 0) != 0)
      GTEST_SKIP() << "port 80 not tried: the privilege cannot be dropped (" << strerror(errno) << ")";
    std::string u = std::to_string(unprivileged);
    Copy low;
    low.start({"--hidden-test", "30", "--host", "80"});
    EXPECT_EQ(low.finish(60000), 0) << low.out;
    EXPECT_TRUE(has(low.out, "online: cannot listen on port 80: Permission denied\nonline: Could not host on port 80: "
                             "ports below " + u + " need administrator rights. Choose a port from " + u +
                             " to 65535.\nonline: Playing offline.\n"))
        << low.out;
  });
}

}  // namespace
