// Output that is gone (a reader that went: head after its lines, tee ended by the Ctrl+C to the
// group) or blocked (a full pipe nobody reads, a terminal whose output is stopped as by Ctrl+S),
// on real processes: play goes on, and a quit ends it with the save as without that output.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <thread>

#include "folder_test.h"
#include "src/platform/outwriter.h"
#include "tests/netplay/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program of dir with args, standard input on /dev/null; `streams`, in the child,
// points its output and error where the case wants them. With noSound, on the sound library
// without a single device, which warns on standard error at the start.
pid_t startProgram(const std::string& dir, const std::vector<std::string>& args, const std::function<void()>& streams,
                   bool noSound = false) {
  std::string conf = dir + "no-sound.conf";
  if (noSound && !writeText(conf, "")) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) dup2(null, fd);
    close(null);
    streams();
    if (noSound) setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    execProgram(dir, args, noSound ? "alsa" : "dummy");
  }
  return pid;
}

// Reads fd into *text until it holds `until`, or it ends, or `seconds` have passed.
bool readUntil(int fd, std::string* text, const std::string& until, int seconds) {
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!has(*text, until) && Clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text->append(buf, (size_t)n);
  }
  return has(*text, until);
}

// The write() calls pid has made so far (-1 when it cannot be told), and whether it has ended
// (it is not waited for).
long long writeCalls(pid_t pid) {
  std::string io = readText("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("syscw: ");
  return at == std::string::npos ? -1 : atoll(io.c_str() + at + 7);
}

bool ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether the file at path holds text within `seconds`.
bool fileHolds(const std::string& path, const std::string& text, int seconds) {
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!has(readText(path), text) && Clock::now() < end) usleep(10000);
  return has(readText(path), text);
}

class BrokenPipes : public ProgramFolderTest {};

// A reader that goes away costs neither play nor the save: a write to its pipe fails (it is no
// signal that ends the program), play goes on, and the quit saves and ends with 0 as without the
// pipe. Standard error on a pipe whose reader went before the start takes the sound library's
// warning the same way.
TEST_F(BrokenPipes, PlayGoesOnAndTheQuitSaves) {
  int port = freePort();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool guest;          // a second copy joins, and the host says so, before the reader goes
    bool errorGone;      // standard error's reader went before the start; the sound library warns there
    const char* goneAt;  // what standard output holds when its reader goes (null: never)
    bool writeAfter;     // play writes again after that, before the quit (the audio line every 600 frames)
    int sig;
  } rows[] = {
      {"--bot | head -n 2", {"--bot"}, false, false, "Loaded LoROM rom (NTSC)\n", true, SIGTERM},
      {"--host | tee, a guest joined, Ctrl+C", {"--bot", "--loopback", "--host", std::to_string(port)}, true, false,
       "online: connected, playing as player 1", false, SIGINT},
      {"--bot | tee, Ctrl+C", {"--bot"}, false, false, "joystick device(s) at start\n", false, SIGINT},
      {"--bot 2>(a pipe without reader), the sound library warning", {"--bot"}, false, true, nullptr, false, SIGTERM},
  };
  std::string guestDir = makeTempDir();
  ASSERT_TRUE(setUpProgramFolder(guestDir));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unlink((dir + "vxrs.srm").c_str());
    int out[2], err[2] = {-1, -1};
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    if (r.errorGone) {
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      close(err[0]);
    }
    pid_t pid = startProgram(
        dir, r.args,
        [&] {
          dup2(out[1], 1);
          if (err[1] >= 0) dup2(err[1], 2);
        },
        r.errorGone);
    ASSERT_GT(pid, 0);
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    std::string text;
    readUntil(out[0], &text, "joystick device(s) at start\n", 60);
    pid_t guest = -1;
    int guestOut = -1;
    if (r.guest) {
      EXPECT_TRUE(readUntil(out[0], &text, "waiting for player 2\n", 60)) << text;
      guest = spawnProgram(guestDir, {"--bot", "--loopback", "--join", "127.0.0.1:" + std::to_string(port)}, &guestOut);
    }
    if (r.goneAt) {
      EXPECT_TRUE(readUntil(out[0], &text, r.goneAt, 60)) << text;
      long long writes = writeCalls(pid);
      close(out[0]);
      for (int i = 0; r.writeAfter && i < 6000 && writeCalls(pid) == writes && !ended(pid); i++) usleep(10000);
    }
    kill(pid, r.sig);
    std::string end = howItEnded(exitWithin(pid, 30), dir + "vxrs.srm");
    if (!r.goneAt) {
      readUntil(out[0], &text, "never", 1);
      close(out[0]);
    }
    if (guest > 0) {
      kill(guest, SIGTERM);
      exitWithin(guest, 30);
      close(guestOut);
    }
    printf("%s: %s\n", r.name, end.c_str());
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
  }
  removeTree(guestDir);
}

// A developer mode is run for what it prints: with nobody reading on, it stops at the failed
// write and ends with 1, saying why (the trace's first line is at its first frame).
TEST_F(BrokenPipes, ADeveloperModeEndsByTheWriteError) {
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  close(out[0]);
  pid_t pid = startProgram(dir, {"--trace", "1000000"}, [&] {
    dup2(out[1], 1);
    dup2(err[1], 2);
  });
  ASSERT_GT(pid, 0);
  close(out[1]);
  close(err[1]);
  std::string text;
  readUntil(err[0], &text, "never", 120);  // to the end
  close(err[0]);
  EXPECT_EQ(howItEnded(exitWithin(pid, 10), dir + "vxrs.srm"), "exit 1, no battery") << text;
  EXPECT_EQ(text, "can't write standard output: Broken pipe\n");
}

class BlockedOutput : public ProgramFolderTest {};

// Output that blocks holds neither play nor a quit: the game runs on while a write waits, and
// SIGTERM ends it with the save within moments (the seconds are printed). On a terminal,
// standard output is the log, and standard error takes the sound library's warning.
TEST_F(BlockedOutput, HoldsNeitherPlayNorTheQuit) {
  enum Where { pipeNeverRead, pipeReadFromTheQuit, stoppedTerminal };
  struct Row {
    const char* name;
    Where where;
  } rows[] = {
      {"a full pipe, never read", pipeNeverRead},
      {"a full pipe, read from the quit on", pipeReadFromTheQuit},
      {"a terminal with its output stopped", stoppedTerminal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string log = dir + "vxrs.log";
    unlink((dir + "vxrs.srm").c_str());
    unlink(log.c_str());
    int p[2] = {-1, -1}, master = -1, slaveFd = -1;
    pid_t pid;
    std::string text, seen;
    if (r.where == stoppedTerminal) {
      std::string slave;
      master = openTerminal(&slave);
      ASSERT_GE(master, 0);
      slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_EQ(tcflow(slaveFd, TCOOFF), 0);
      pid = startProgram(dir, {"--bot", "--freeze", "60"}, [&] { takeTerminal(slave); }, true);
      ASSERT_GT(pid, 0);
      // Frames run while the warning's write waits.
      EXPECT_TRUE(fileHolds(log, "frozen at frame 60\n", 60)) << readText(log);
      seen = writingTo(pid, 2) ? "error blocked" : "error not blocked";
    } else {
      size_t filled = fullPipe(p);
      ASSERT_GT(filled, 0u);
      pid = startProgram(dir, {"--bot"}, [&] {
        dup2(p[1], 1);
        dup2(p[1], 2);
      });
      ASSERT_GT(pid, 0);
      close(p[1]);
      for (int i = 0; i < 6000 && !writingTo(pid, 1); i++) usleep(10000);
      seen = writingTo(pid, 1) ? "output blocked" : "output not blocked";
      if (r.where == pipeReadFromTheQuit) std::this_thread::sleep_for(std::chrono::seconds(2));  // frames run
    }
    Clock::time_point term = Clock::now();
    kill(pid, SIGTERM);
    if (r.where == pipeReadFromTheQuit) readUntil(p[0], &text, "never", 30);
    std::string end = howItEnded(exitWithin(pid, 10), dir + "vxrs.srm");
    double seconds = std::chrono::duration<double>(Clock::now() - term).count();
    if (p[0] >= 0) close(p[0]);
    if (master >= 0) {
      close(slaveFd);
      close(master);
      text = readText(log);
    }
    unsigned frames = 0;
    size_t at = text.find(" dropped blocks in ");
    if (at != std::string::npos) frames = (unsigned)atoi(text.c_str() + at + strlen(" dropped blocks in "));
    std::string ran = at == std::string::npos ? "not told" : std::to_string(frames);
    printf("%s (%s): %s, %.2f s after SIGTERM, frames run: %s\n", r.name, seen.c_str(), end.c_str(), seconds,
           ran.c_str());
    EXPECT_EQ(seen, r.where == stoppedTerminal ? "error blocked" : "output blocked");
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    // At most one pass of frames runs after a quit: more ran while the output was blocked.
    if (r.where == pipeReadFromTheQuit) {
      EXPECT_GT(frames, 4u) << text;
    }
  }
}

// The play modes' writer in a child of its own, its output and error on one pipe that is full:
// what it prints meanwhile waits in the queue, in the order printed, output and error alike,
// and the queue drops what does not fit; once the pipe is read, the lines come out and one line
// says how many were dropped, where they were. A fork of the process (as a box's own process)
// has no writing thread: it writes for itself.
TEST(OutputWriter, QueuesWhileBlockedAndSaysHowManyLinesItDropped) {
  int out[2], printed[2];
  size_t filled = fullPipe(out);
  ASSERT_GT(filled, 0u);
  ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
  const int lines = 5000;  // of 100 bytes: more than the queue takes
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    out_start(true);
    printf("first\n");
    fprintf(stderr, "an error\n");
    for (int i = 0; i < lines; i++) printf("line %05d %88s\n", i, "");
    pid_t fork2 = fork();
    if (fork2 == 0) {
      printf("from a fork\n");
      _exit(0);
    }
    (void)!write(printed[1], "p", 1);  // all of it printed without a wait
    out_drain(60);
    printf("after\n");
    out_drain(60);
    waitpid(fork2, nullptr, 0);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(out[1]);
  close(printed[1]);
  char c;
  pollfd p = {printed[0], POLLIN, 0};
  EXPECT_TRUE(poll(&p, 1, 60000) == 1 && read(printed[0], &c, 1) == 1) << "the prints waited for the pipe";
  close(printed[0]);
  std::string text;
  readUntil(out[0], &text, "never", 60);  // to the end
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_GE(text.size(), filled);
  text = text.substr(filled);
  std::string forked = "from a fork\n";
  bool fromTheFork = has(text, forked);
  if (fromTheFork) text.erase(text.find(forked), forked.size());
  EXPECT_TRUE(fromTheFork) << text.substr(0, 200);
  // Up to the gap, every line in order.
  std::string expect = "first\nan error\n";
  int kept = 0;
  char line[128];
  for (; kept < lines; kept++) {
    snprintf(line, sizeof line, "line %05d %88s\n", kept, "");
    if (text.size() < expect.size() || text.compare(expect.size(), strlen(line), line) != 0) break;
    expect += line;
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, lines);
  expect += "output was blocked: " + std::to_string(lines - kept) + " line(s) dropped\nafter\n";
  EXPECT_EQ(text.substr(expect.size() > 300 ? expect.size() - 300 : 0),
            expect.substr(expect.size() > 300 ? expect.size() - 300 : 0));
  EXPECT_EQ(text.size(), expect.size());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
