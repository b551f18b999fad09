// Runs the vxrs executable from a private program folder, as a user would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"

struct RunResult {
  int code;  // exit code; -1 when killed at the time limit or by a signal
  std::string out;
};

enum RunOutput { outPipe, outNull };

// A copy, not a link: the program folder is where the executable file itself lies.
inline bool installProgram(const std::string& folder, const std::string& from = std::string(VX_BINARY_DIR) + "/vxrs") {
  std::vector<uint8_t> exe = readFile(from);
  std::string dest = folder + "vxrs";
  return !exe.empty() && writeFile(dest, exe) && chmod(dest.c_str(), 0755) == 0;
}

inline RunResult runProgram(const std::string& folder, const std::vector<std::string>& args, int seconds = 120,
                            RunOutput output = outPipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  std::string exe = folder + "vxrs";
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(output == outPipe ? fds[1] : null, 1);
    dup2(fds[1], 2);
    // The file dialog must never come up in a test, whatever display there is.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (chdir("/") != 0) _exit(126);  // the program folder, not the working folder, counts
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  RunResult r = {-1, ""};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool killed = false;
  for (;;) {
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, n);
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
