// A waiting host's speed under a flood of connections that never become a guest (the flood of
// tests/netplay/flood.h, on loopback): frames per second alone and flooded, the longest gap
// between frames and the longest poll, first for the play loop of a waiting host in this
// process, then for a hosting copy of the program (seconds for its frames, a guest joining
// after the flood). Usage: bench_flood [flood seconds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/netplay/flood.h"
#include "tests/shell/run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double FRAME = 1 / 60.0988;

// Standard output goes nowhere while it lives (the host's rejection lines).
struct Quiet {
  int saved;
  Quiet() {
    std::fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

using Copy = ProgramCopy;

struct Pace {
  uint32_t frames = 0;
  double seconds = 0, longestGap = 0, longestPoll = 0;
  double fps() const { return frames / seconds; }
};

// The play loop of a waiting host for `seconds`: a poll and a frame each 1/60.0988 s, or as
// fast as frames can be had on a slow build.
Pace play(Net* n, Snes* snes, double seconds) {
  Pace pace;
  Clock::time_point t0 = Clock::now(), lastFrame = t0;
  while (secondsSince(t0) < seconds) {
    Clock::time_point p0 = Clock::now();
    net_host_poll(n, snes);
    pace.longestPoll = std::max(pace.longestPoll, secondsSince(p0));
    snes_runFrame(snes);
    pace.frames++;
    pace.longestGap = std::max(pace.longestGap, secondsSince(lastFrame));
    lastFrame = Clock::now();
    std::this_thread::sleep_until(
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pace.frames * FRAME)));
  }
  pace.seconds = secondsSince(t0);
  return pace;
}

bool inProcess(double floodSeconds) {
  net_loopback_only = true;
  net_rom_crc = romCrc32;
  std::unique_ptr<Snes, void (*)(Snes*)> snes(testMachine(30), snes_free);
  std::unique_ptr<Net> n(new Net);
  if (!snes) return false;
  int port = freePort();
  Pace alone, flooded;
  int opened;
  {
    Quiet quiet;
    if (!net_host_listen(n.get(), port, 3)) return false;
    alone = play(n.get(), snes.get(), 2);
    Flood flood(port);
    flooded = play(n.get(), snes.get(), floodSeconds);
    flood.end();
    opened = flood.opened;
    net_close(n.get());
  }
  std::printf("flood: waiting host in this process: %d connections in %.1f s; %.2f frames/s (%.2f alone); longest "
              "gap %.1f ms (%.1f alone), longest poll %.2f ms (%.2f alone)\n",
              opened, flooded.seconds, flooded.fps(), alone.fps(), flooded.longestGap * 1000, alone.longestGap * 1000,
              flooded.longestPoll * 1000, alone.longestPoll * 1000);
  return true;
}

// Seconds from a hosting copy's first frame to the end of its `frames` frames, with what
// `during` does meanwhile (given its port); -1 when the copy did not get there.
template <class F>
double hostedRun(uint32_t frames, F during) {
  Copy host;
  int port = freePort();
  if (!host.ready || !host.start({"--hidden-test", std::to_string(frames), "--host", std::to_string(port)}) ||
      !host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 30000))
    return -1;
  Clock::time_point t0 = Clock::now();
  during(port, host);
  if (!host.waitFor(" in " + std::to_string(frames) + " frames\n", 120000)) return -1;
  double took = secondsSince(t0);
  return host.finish(10000) == 0 ? took : -1;
}

bool program(double floodSeconds) {
  double alone = hostedRun(300, [](int, Copy&) {});
  int opened = 0;
  bool joined = false;
  double flooded = hostedRun(600, [&](int port, Copy& host) {
    Clock::time_point t0 = Clock::now();
    {
      Flood flood(port);
      while (secondsSince(t0) < floodSeconds) host.readSome(50);
      opened = flood.opened;
    }
    Copy guest;
    joined = guest.ready && guest.start({"--nettest", "join", "127.0.0.1:" + std::to_string(port), "60"}) &&
             guest.finish(60000) == 0 &&
             has(guest.out, "nettest join: 60 lockstep frames, 0 desyncs");
  });
  if (alone < 0 || flooded < 0 || !joined) {
    std::printf("flood: the hosting copy did not finish its frames, or the guest did not play\n");
    return false;
  }
  std::printf("flood: hosting copy: %d connections in %.1f s, then a guest; 600 frames in %.2f s (%.2f frames/s; "
              "%.2f alone)\n",
              opened, floodSeconds, flooded, 600 / flooded, 300 / alone);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double floodSeconds = argc > 1 ? std::atof(argv[1]) : 6;
  bool ok = inProcess(floodSeconds);
  ok = program(floodSeconds) && ok;
  return ok ? 0 : 1;
}
