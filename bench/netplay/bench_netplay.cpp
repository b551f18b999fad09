// Lockstep speed: frames per second of two copies of the program playing each other in the
// network test over loopback, against the same frames run offline by one copy (the bench
// mode: same bot input, same hook). Runs the build's vxrs in a temporary program folder on
// the test image. Usage: bench_netplay [frames] [delay ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/netplay/loopback.h"
#include "tests/shell/run.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Copy {
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  // When each byte count of the output was first seen.
  std::vector<std::pair<size_t, Clock::time_point>> seen;
};

Copy start(const std::string& dir, const std::vector<std::string>& args) {
  Copy c;
  c.pid = spawnProgram(dir, args, &c.fd);
  return c;
}

// Reads every copy's output until all have ended.
void collect(std::vector<Copy*> copies) {
  for (;;) {
    std::vector<pollfd> fds;
    for (Copy* c : copies)
      if (c->fd >= 0) fds.push_back({c->fd, POLLIN, 0});
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (Copy* c : copies) {
      if (c->fd < 0) continue;
      pollfd p = {c->fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) continue;
      char buf[4096];
      ssize_t n = read(c->fd, buf, sizeof buf);
      if (n <= 0) {
        close(c->fd);
        c->fd = -1;
        continue;
      }
      c->out.append(buf, static_cast<size_t>(n));
      c->seen.emplace_back(c->out.size(), Clock::now());
    }
  }
  for (Copy* c : copies) waitpid(c->pid, nullptr, 0);
}

// When the output first held `text`.
bool timeOf(const Copy& c, const char* text, Clock::time_point* t) {
  size_t at = c.out.find(text);
  if (at == std::string::npos) return false;
  for (const auto& s : c.seen) {
    if (s.first >= at + std::strlen(text)) {
      *t = s.second;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3600;
  std::vector<int> delays;
  for (int i = 2; i < argc; i++) delays.push_back(std::atoi(argv[i]));
  if (delays.empty()) delays = {1, 3, 8};

  std::string dir = makeTempDir();
  if (!setUpProgramFolder(dir)) {
    std::fprintf(stderr, "bench_netplay: cannot set up %s\n", dir.c_str());
    return 1;
  }

  Copy offline = start(dir, {"--bench", std::to_string(frames)});
  collect({&offline});
  // "N frames in Xs (Y fps); ..."
  double offlineFps = 0;
  size_t fpsAt = offline.out.find(" fps)");
  size_t paren = fpsAt == std::string::npos ? std::string::npos : offline.out.rfind('(', fpsAt);
  if (paren != std::string::npos) offlineFps = std::atof(offline.out.c_str() + paren + 1);
  std::printf("netplay: offline %d frames: %.1f frames per second\n", frames, offlineFps);

  int failures = 0;
  for (int delay : delays) {
    int port = freePort();
    Copy host = start(dir, {"--nettest", "host", std::to_string(port), std::to_string(frames), "--delay",
                            std::to_string(delay)});
    Copy guest = start(dir, {"--nettest", "join", "127.0.0.1:" + std::to_string(port), std::to_string(frames)});
    collect({&host, &guest});
    Clock::time_point h0, h1, g0, g1;
    if (!timeOf(host, "online: connected", &h0) || !timeOf(host, "nettest host: ", &h1) ||
        !timeOf(guest, "online: connected", &g0) || !timeOf(guest, "nettest join: ", &g1)) {
      std::printf("netplay: delay %d: the two copies did not finish\n%s\n%s\n", delay, host.out.c_str(),
                  guest.out.c_str());
      failures++;
      continue;
    }
    double hs = std::chrono::duration<double>(h1 - h0).count();
    double gs = std::chrono::duration<double>(g1 - g0).count();
    double fps = frames / (hs > gs ? hs : gs);
    std::printf("netplay: lockstep over loopback, input delay %d: %d frames in %.3f s (host) / %.3f s (guest): "
                "%.1f frames per second, %.1f%% of offline\n",
                delay, frames, hs, gs, fps, offlineFps > 0 ? 100.0 * fps / offlineFps : 0.0);
  }
  removeTree(dir);
  return failures ? 1 : 0;
}
