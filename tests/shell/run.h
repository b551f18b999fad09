// Runs the vxrs executable from a private program folder, as a user would.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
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

// A program folder as a user has one: vxrs and the test image under the name it looks for.
inline bool setUpProgramFolder(const std::string& folder) {
  return !folder.empty() && installProgram(folder) && writeFile(folder + "Vexaris (USA).sfc", testImage());
}

// In a forked child: the program of `folder` with `args`, as every test runs it, on SDL's
// audio driver `audio`, its command line's program word argv0 (its path when null). Never
// returns.
[[noreturn]] inline void execProgram(const std::string& folder, const std::vector<std::string>& args,
                                     const char* audio = "dummy", const char* argv0 = nullptr) {
  // The file dialog must never come up in a test, whatever display there is.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", audio, 1);
  std::string exe = folder + "vxrs";
  std::vector<std::string> words = args;
  std::vector<char*> argv{argv0 ? const_cast<char*>(argv0) : exe.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (chdir("/") != 0) _exit(126);  // the program folder, not the working folder, counts
  execv(exe.c_str(), argv.data());
  _exit(127);
}

// Starts the program of `folder` with standard input from /dev/null and standard error, and
// standard output unless it goes to /dev/null, into a pipe whose reading end goes to *fd, on
// SDL's audio driver `audio`. Returns its pid; -1 (and *fd -1) when it cannot be started.
inline pid_t spawnProgram(const std::string& folder, const std::vector<std::string>& args, int* fd,
                          RunOutput output = outPipe, const char* audio = "dummy") {
  *fd = -1;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a failed test
    if (getppid() != parent) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(output == outPipe ? p[1] : null, 1);
    dup2(p[1], 2);
    execProgram(folder, args, audio);
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return -1;
  }
  *fd = p[0];
  return pid;
}

inline RunResult runProgram(const std::string& folder, const std::vector<std::string>& args, int seconds = 120,
                            RunOutput output = outPipe) {
  int fd;
  pid_t pid = spawnProgram(folder, args, &fd, output);
  if (pid < 0) return {-1, "cannot start the program"};
  RunResult r = {-1, ""};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool killed = false;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, n);
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A pipe that is full before the start and that nobody reads: the filler's size.
inline size_t fullPipe(int p[2]) {
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  int flags = fcntl(p[1], F_GETFL);
  fcntl(p[1], F_SETFL, flags | O_NONBLOCK);
  static const char page[4096] = {};
  size_t filled = 0;
  for (ssize_t n; (n = write(p[1], page, sizeof page)) > 0;) filled += (size_t)n;
  fcntl(p[1], F_SETFL, flags);
  return filled;
}

// A set of signals that a /proc status text gives in `field` ("SigBlk", "SigPnd", ...), bit
// sig - 1 for each; 0 without the field.
inline unsigned long long signalSet(const std::string& status, const char* field) {
  std::string head = std::string("\n") + field + ":\t";
  size_t at = status.find(head);
  return at == std::string::npos ? 0 : strtoull(status.c_str() + at + head.size(), nullptr, 16);
}

// Whether sig, sent to pid, still waits to be taken: one sent again before then is the same
// signal, not a second.
inline bool pendingIn(pid_t pid, int sig) {
  std::string status = readText("/proc/" + std::to_string(pid) + "/status");
  return ((signalSet(status, "SigPnd") | signalSet(status, "ShdPnd")) >> (sig - 1)) & 1;
}

// Whether a thread of pid is in a write() or writev() to the file that this process has open as
// `file` (a pipe's end, a terminal): blocked there, when it stays. The program may write to it
// through a descriptor of any number.
inline bool writingTo(pid_t pid, int file) {
  struct stat want;
  if (fstat(file, &want) != 0) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  bool found = false;
  if (DIR* d = opendir((proc + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string now = readText(proc + "/task/" + e->d_name + "/syscall");
      struct stat st;
      std::string call;
      for (long nr : {SYS_write, SYS_writev}) {
        if (now.rfind(std::to_string(nr) + " 0x", 0) == 0) call = std::to_string(nr) + " 0x";
      }
      if (e->d_name[0] == '.' || call.empty()) continue;
      std::string fd = std::to_string(strtol(now.c_str() + call.size(), nullptr, 16));
      if (stat((proc + "/fd/" + fd).c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
        found = true;
    }
    closedir(d);
  }
  return found;
}

// The ids of pid's threads whose name starts with `name`.
inline std::vector<pid_t> threadsNamed(pid_t pid, const std::string& name) {
  std::vector<pid_t> found;
  std::string proc = "/proc/" + std::to_string(pid) + "/task/";
  if (DIR* d = opendir(proc.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && readText(proc + e->d_name + "/comm").rfind(name, 0) == 0) found.push_back(atoi(e->d_name));
    }
    closedir(d);
  }
  return found;
}

// Whether thread tid of pid is in one of the system calls `calls`: blocked there, when it stays.
inline bool inCall(pid_t pid, pid_t tid, std::initializer_list<long> calls) {
  std::string now = readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  for (long nr : calls) {
    if (now.rfind(std::to_string(nr) + " ", 0) == 0) return true;
  }
  return false;
}

// Whether every thread of pid is stopped (SIGSTOP): none runs until SIGCONT.
inline bool allStopped(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid) + "/task/";
  bool all = false;
  if (DIR* d = opendir(proc.c_str())) {
    all = true;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string stat = readText(proc + e->d_name + "/stat");
      size_t name = stat.rfind(')');
      if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') all = false;
    }
    closedir(d);
  }
  return all;
}

// A new terminal (a pty): its master side, or -1; *slave is the path of its other side.
inline int openTerminal(std::string* slave) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
    close(master);
    return -1;
  }
  *slave = ptsname(master);
  return master;
}

// In a forked child: a session of its own, with the terminal at slave as its controlling
// terminal, its process group in the terminal's foreground, and descriptors 0-2 on it.
inline void takeTerminal(const std::string& slave) {
  setsid();
  int fd = open(slave.c_str(), O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(125);
  for (int i = 0; i < 3; i++) dup2(fd, i);
  if (fd > 2) close(fd);
}

// A Ctrl+C typed on the terminal, as a step of terminalSteps: the kernel sends SIGINT to the
// terminal's foreground group. Every other step is a signal that a process sends with kill().
constexpr int ctrlC = -SIGINT;

// Takes pid, a child in the foreground of the terminal whose master side is `master`, through
// `steps`, each once the child has said a byte on `said` (the first: that it is ready, then that
// it ran the handler of the step before); `after` runs once the last is answered. What the child
// says after its bytes, or how it ended, after a note of a step it did not answer. Closes master
// and said; pid is waited for.
inline std::string terminalSteps(pid_t pid, int master, int said, const std::vector<int>& steps,
                                 const std::function<void()>& after = [] {}) {
  auto heard = [&] {
    char c;
    pollfd p = {said, POLLIN, 0};
    return poll(&p, 1, 60000) == 1 && read(said, &c, 1) == 1;
  };
  std::string unanswered;
  if (pid < 0 || !heard()) unanswered = "not started; ";
  for (size_t i = 0; i < steps.size() && unanswered.empty(); i++) {
    if (steps[i] == ctrlC) {
      (void)!write(master, "\x03", 1);
    } else {
      kill(pid, steps[i]);
    }
    if (!heard()) unanswered = "no handler ran for step " + std::to_string(i + 1) + "; ";
  }
  after();
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(said, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
  close(said);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  close(master);
  return unanswered + (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : out);
}

#ifdef VX_SPAWN_STRETCH_LIB
// In a forked child, before it starts the program: the program's first posix_spawn sends it sig
// as it is entered and takes beforeMs before the C library's spawn; with untilTheWord, it returns
// only once the new program waits for its start word (spawnstretch.cpp).
inline void stretchTheSpawn(int sig, int beforeMs, bool untilTheWord) {
  setenv("LD_PRELOAD", VX_SPAWN_STRETCH_LIB, 1);
  const char* asan = getenv("ASAN_OPTIONS");  // a sanitizer's runtime then comes after the library
  setenv("ASAN_OPTIONS", (std::string(asan ? asan + std::string(":") : "") + "verify_asan_link_order=0").c_str(), 1);
  setenv("VX_SPAWN_SIGNAL", std::to_string(sig).c_str(), 1);
  setenv("VX_SPAWN_BEFORE_MS", std::to_string(beforeMs).c_str(), 1);
  setenv("VX_SPAWN_AFTER", untilTheWord ? "1" : "0", 1);
}
#endif

// The wait status of pid once it ended; SIGKILL's when it had to be killed after `seconds`.
inline int exitWithin(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 100 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

// How a program ended: "exit N" or the signal's name; then the battery file's size.
inline std::string howItEnded(int status, const std::string& battery) {
  std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                      : std::string("SIG") + sigabbrev_np(WTERMSIG(status));
  size_t size = readFile(battery).size();
  return how + (exists(battery) ? ", battery " + std::to_string(size) : ", no battery");
}

// One running copy of the program whose output the test reads as it comes.
struct ProgramCopy {
  std::string dir;
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  int code = -2;  // exit code once ended; -1 killed by a signal

  bool ready;  // the folder is set up

  ProgramCopy() : dir(makeTempDir()), ready(setUpProgramFolder(dir)) {}
  ~ProgramCopy() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
    removeTree(dir);
  }

  // False when it cannot be started.
  bool start(const std::vector<std::string>& args, RunOutput output = outPipe, const char* audio = "dummy") {
    pid = spawnProgram(dir, args, &fd, output, audio);
    return pid >= 0;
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
