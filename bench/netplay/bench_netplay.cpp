// Lockstep speed: frames per second of two copies of the program playing each other in the
// network test over loopback, against the same frames run offline by one copy (the bench
// mode: same bot input, same hook). Runs the build's vxrs in a temporary program folder on
// the test image. Usage: bench_netplay [frames] [delay ...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testimage/testimage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Copy {
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  // When each byte count of the output was first seen.
  std::vector<std::pair<size_t, Clock::time_point>> seen;
};

bool copyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  FILE* out = fopen(to.c_str(), "wb");
  bool ok = in && out;
  char buf[65536];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  if (in) fclose(in);
  if (out && fclose(out) != 0) ok = false;
  return ok;
}

Copy start(const std::string& dir, const std::vector<std::string>& args) {
  Copy c;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return c;
  std::string exe = dir + "vxrs";
  pid_t parent = getpid();
  c.pid = fork();
  if (c.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> words = args;
    std::vector<char*> argv{exe.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(p[1]);
  c.fd = p[0];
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

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3600;
  std::vector<int> delays;
  for (int i = 2; i < argc; i++) delays.push_back(std::atoi(argv[i]));
  if (delays.empty()) delays = {1, 3, 8};

  char tmpl[] = "/tmp/vxnetbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = std::string(tmpl) + "/";
  std::vector<uint8_t> image;
  bool ready = testimage_buildDefault(image, VX_ROM_CRC32) &&
               copyFile(std::string(VX_BINARY_DIR) + "/vxrs", dir + "vxrs") && chmod((dir + "vxrs").c_str(), 0755) == 0;
  if (ready) {
    FILE* f = fopen((dir + "Vexaris (USA).sfc").c_str(), "wb");
    ready = f && fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f && fclose(f) != 0) ready = false;
  }
  if (!ready) {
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
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::perror("rm");
  return failures ? 1 : 0;
}
