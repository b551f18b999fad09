// A copy of the program running in a private program folder (the test image, SDL's dummy
// drivers), whose output a test reads as it comes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/shell/run.h"

// One running copy of the program whose output the test reads as it comes.
struct Copy {
  std::string dir;
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  int code = -2;  // exit code once ended; -1 killed by a signal

  Copy() {
    dir = makeTempDir();
    EXPECT_TRUE(setUpProgramFolder(dir));
  }
  ~Copy() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
    removeTree(dir);
  }

  void start(const std::vector<std::string>& args) {
    pid = spawnProgram(dir, args, &fd);
    ASSERT_GE(pid, 0);
  }

  // Reads output for at most timeout_ms; false at the end of the output.
  bool readSome(int timeout_ms) {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      close(fd);
      fd = -1;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  bool waitFor(const std::string& text, int timeout_ms, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !readSome(50)) return out.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Waits for the end (killing the copy after timeout_ms) and returns the exit code.
  int finish(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (readSome(50) && std::chrono::steady_clock::now() < end) {
    }
    if (fd >= 0) kill(pid, SIGKILL);
    while (readSome(50)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code;
  }

  void killNow() {
    kill(pid, SIGKILL);
    finish(5000);
  }
};

