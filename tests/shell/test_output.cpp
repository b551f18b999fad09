// Output that is gone (a reader that went: head after its lines, tee ended by the Ctrl+C to the
// group) or blocked (a full pipe nobody reads, a terminal whose output is stopped as by Ctrl+S),
// on real processes: play goes on, and a quit ends it with the save as without that output.
#include <SDL.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <thread>

#include "folder_test.h"
#include "src/main.h"
#include "src/platform/outwriter.h"
#include "src/platform/process.h"
#include "src/play.h"
#include "tests/netplay/loopback.h"

// The last words' assertion is a real one, failing in every build.
#undef NDEBUG
#include <cassert>

namespace {

using Clock = std::chrono::steady_clock;

// As a copy of this test program in a program folder of its own (PlayOutput below): --bot
// play, whose pass at frame 10 does what VX_LAST_WORDS says. "f2 N": F2 pressed N times, each
// press printing its line. Else the last words: 1000 lines on each standard stream, a GLib
// warning and an SDL error, and then the end it names: "quit" (play ends as by Esc), "exit"
// (exit(1), as newSnes after "Failed to load rom"), "abort", or "assert" (a failed one).
std::string lastWords;
void sayLastWords(Play* p) {
  static bool said;
  if (p->frame < 10 || said) return;
  said = true;
  int presses;
  if (sscanf(lastWords.c_str(), "f2 %d", &presses) == 1) {
    for (int i = 0; i < presses; i++) {
      SDL_Event e = {};
      e.type = SDL_KEYDOWN;
      e.key.windowID = SDL_GetWindowID(p->pw.win);
      e.key.state = SDL_PRESSED;
      e.key.keysym.sym = SDLK_F2;
      e.key.keysym.scancode = SDL_SCANCODE_F2;
      SDL_PushEvent(&e);
    }
    return;
  }
  for (int i = 0; i < 1000; i++) {
    printf("standard output line %d\n", i);
    fprintf(stderr, "standard error line %d\n", i);
  }
  g_warning("a GLib warning");
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "an SDL error");
  if (lastWords == "exit") exit(1);
  if (lastWords == "abort") abort();
  assert(lastWords != "assert");
  p->running = false;
}
class LastWordsCopy : public testing::Environment {
  void SetUp() override {
    const char* how = getenv("VX_LAST_WORDS");
    if (!how) return;
    lastWords = how;
    play_passHook = sayLastWords;
    char* argv[] = {const_cast<char*>("vxrs"), const_cast<char*>("--bot"), nullptr};
    _exit(shellMain(2, argv));
  }
};
const testing::Environment* const lastWordsCopy = testing::AddGlobalTestEnvironment(new LastWordsCopy);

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

// A program folder whose program is this test program, which plays as LastWordsCopy says.
class PlayOutput : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_TRUE(installProgram(dir, mp_program()));
    ASSERT_TRUE(writeFile(dir + "Vexaris (USA).sfc", testImage()));
  }
  void TearDown() override { removeTree(dir); }
  // Starts the copy with VX_LAST_WORDS set to words and its streams as `streams` points them;
  // a crash leaves no core file.
  pid_t startCopy(const std::string& words, const std::function<void()>& streams) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    return startProgram(dir, {filter}, [&] {
      rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      setenv("VX_LAST_WORDS", words.c_str(), 1);
      streams();
    });
  }
};

// The lines of text that start with prefix, in order.
std::string linesStarting(const std::string& text, const std::string& prefix) {
  std::string lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) lines += text.substr(at, end + 1 - at);
  }
  return lines;
}

// Whatever way play ends (a quit, exit(), abort(), a failed assertion), every line printed before
// is in the file the stream goes to (the log, for standard output that goes nowhere), or has
// reached the reader of a pipe; so have the messages of the libraries (GLib's log, SDL's log,
// the C library's assertion message), which go to standard error.
TEST_F(PlayOutput, EveryLineReachesItsOutputHoweverPlayEnds) {
  enum Where { files, logAndFile, onePipe };
  struct Row {
    const char* end;
    Where where;
    const char* ended;
  } rows[] = {
      {"quit", files, "exit 0, battery 8192"},
      {"quit", onePipe, "exit 0, battery 8192"},
      {"exit", files, "exit 1, no battery"},
      {"exit", logAndFile, "exit 1, no battery"},
      {"exit", onePipe, "exit 1, no battery"},
      {"abort", files, "SIGABRT, no battery"},
      {"abort", onePipe, "SIGABRT, no battery"},
      {"assert", files, "SIGABRT, no battery"},
      {"assert", logAndFile, "SIGABRT, no battery"},
      {"assert", onePipe, "SIGABRT, no battery"},
  };
  const char* wheres[] = {"output and error to files", "output to the log, error to a file", "both on a pipe read"};
  std::string outLines, errLines;
  for (int i = 0; i < 1000; i++) {
    outLines += "standard output line " + std::to_string(i) + "\n";
    errLines += "standard error line " + std::to_string(i) + "\n";
  }
  std::string out = dir + "out.txt", err = dir + "err.txt", log = dir + "vxrs.log";
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.end) + ", " + wheres[r.where]);
    for (const std::string& f : {out, err, log, dir + "vxrs.srm"}) unlink(f.c_str());
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    pid_t pid = startCopy(r.end, [&] {
      if (r.where == onePipe) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        return;
      }
      int fd = open(r.where == files ? out.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(fd, 1);
      fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(fd, 2);
    });
    ASSERT_GT(pid, 0);
    close(p[1]);
    std::string piped;
    readUntil(p[0], &piped, "never", 120);  // to the end
    close(p[0]);
    std::string ended = howItEnded(exitWithin(pid, 60), dir + "vxrs.srm");
    std::string outText = r.where == onePipe ? piped : readText(r.where == files ? out : log);
    std::string errText = r.where == onePipe ? piped : readText(err);
    std::string outSeen = linesStarting(outText, "standard output line ");
    std::string errSeen = linesStarting(errText, "standard error line ");
    EXPECT_TRUE(outSeen == outLines) << count(outSeen, "\n") << " of the output's lines";
    EXPECT_TRUE(errSeen == errLines) << count(errSeen, "\n") << " of the error's lines";
    bool glib = has(errText, "a GLib warning\n"), sdl = has(errText, "ERROR: an SDL error\n");
    bool assertion = has(errText, "Assertion `lastWords != \"assert\"' failed.\n");
    EXPECT_TRUE(glib);
    EXPECT_TRUE(sdl);
    EXPECT_EQ(assertion, !strcmp(r.end, "assert"));
    printf("%s, %s: %s; lines of 1000: output %d, error %d; GLib's warning %s, SDL's error %s, the assertion %s\n",
           r.end, wheres[r.where], ended.c_str(), count(outSeen, "\n"), count(errSeen, "\n"), glib ? "in" : "missing",
           sdl ? "in" : "missing", assertion ? "in" : "missing");
    EXPECT_EQ(ended, r.ended);
  }
}

// At the end of play a reader that takes the lines one by one gets every one, each press of F2's
// among them and the audio line at the end, however slowly it reads them while it reads on: on a
// pipe of one page, 300 presses queue more than the pipe holds. The seconds from SIGTERM to the
// end are printed.
TEST_F(PlayOutput, AReaderThatReadsGetsEveryLine) {
  struct Row {
    const char* name;
    int pauseMs;  // after each line
  } rows[] = {{"a reader that reads at once", 0}, {"a reader taking a line every 10 ms", 10}};
  const int presses = 300;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unlink((dir + "vxrs.srm").c_str());
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    pid_t pid = startCopy("f2 " + std::to_string(presses), [&] {
      dup2(p[1], 1);
      dup2(p[1], 2);
    });
    ASSERT_GT(pid, 0);
    close(p[1]);
    // A line at a time, as a shell's read takes them; SIGTERM once the presses' lines come.
    std::string text, line;
    Clock::time_point term, exited, deadline = Clock::now() + std::chrono::seconds(120);
    bool termSent = false, exitSeen = false;
    for (char ch; Clock::now() < deadline;) {
      pollfd pf = {p[0], POLLIN, 0};
      if (poll(&pf, 1, 1000) != 1) continue;
      if (read(p[0], &ch, 1) != 1) break;
      line += ch;
      if (ch != '\n') continue;
      text += line;
      if (!termSent && has(line, "console DAC filter ")) {
        kill(pid, SIGTERM);
        term = Clock::now();
        termSent = true;
      }
      line.clear();
      if (termSent && !exitSeen && ended(pid)) {
        exited = Clock::now();
        exitSeen = true;
      }
      if (r.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.pauseMs));
    }
    if (!exitSeen) exited = Clock::now();
    close(p[0]);
    std::string end = howItEnded(exitWithin(pid, 30), dir + "vxrs.srm");
    int lines = count(text, "console DAC filter ");
    printf("%s: %d of %d presses' lines, the audio line %s; %s, %.2f s after SIGTERM\n", r.name, lines, presses,
           has(text, "audio (new): ") ? "too" : "missing", end.c_str(),
           termSent ? std::chrono::duration<double>(exited - term).count() : -1.0);
    EXPECT_TRUE(termSent) << text;
    EXPECT_EQ(lines, presses);
    EXPECT_TRUE(has(text, "audio (new): ")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_FALSE(has(text, " line(s) dropped\n"));
    EXPECT_EQ(end, "exit 0, battery 8192");
  }
}

// A child of its own with the play modes' writer, its standard streams set up by `streams`: it
// runs print, which must not wait for the output, and says so with a byte on the socket this
// returns; once the test answers with a byte (it reads what it wants to by then), the child
// drains, runs then, drains again and ends.
struct WriterChild {
  pid_t pid;
  int control;
};
WriterChild writerChild(const std::function<void()>& streams, const std::function<void()>& print,
                        const std::function<void()>& then = [] {}) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return {-1, -1};
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    streams();
    out_start(true);
    print();
    char c = 'p';
    if (write(sp[1], &c, 1) != 1 || read(sp[1], &c, 1) != 1) _exit(3);
    out_drain();
    then();
    out_drain();
    _exit(0);
  }
  close(sp[1]);
  return {pid, sp[0]};
}

// Waits for the child's byte that says it printed without waiting, and answers it.
bool printedAndGo(const WriterChild& c) {
  char b = 0;
  pollfd p = {c.control, POLLIN, 0};
  bool printed = poll(&p, 1, 60000) == 1 && read(c.control, &b, 1) == 1;
  return printed && write(c.control, "g", 1) == 1;
}

// The play modes' writer, its output and error on one pipe that is full: what it prints meanwhile
// waits in the queue, in the order printed, output and error alike, and the queue drops what does
// not fit; once the pipe is read, the lines come out and one line says how many were dropped,
// where they were. A fork of the process (as a box's own process) has no writing thread: it writes
// for itself.
TEST(OutputWriter, QueuesWhileBlockedAndSaysHowManyLinesItDropped) {
  int out[2];
  size_t filled = fullPipe(out);
  ASSERT_GT(filled, 0u);
  const int lines = 5000;  // of 100 bytes: more than the queue takes
  WriterChild c = writerChild(
      [&] {
        dup2(out[1], 1);
        dup2(out[1], 2);
      },
      [&] {
        printf("first\n");
        fprintf(stderr, "an error\n");
        for (int i = 0; i < lines; i++) printf("line %05d %88s\n", i, "");
        if (fork() == 0) {
          printf("from a fork\n");
          _exit(0);
        }
      },
      [] { printf("after\n"); });
  ASSERT_GT(c.pid, 0);
  close(out[1]);
  EXPECT_TRUE(printedAndGo(c)) << "the prints waited for the pipe";
  std::string text;
  readUntil(out[0], &text, "never", 60);  // to the end
  close(out[0]);
  close(c.control);
  int status = 0;
  waitpid(c.pid, &status, 0);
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

// Line n of a test's lines, of `size` bytes with its end: "line NNNNN xxx...".
std::string numberedLine(int n, size_t size) {
  char head[16];
  snprintf(head, sizeof head, "line %05d ", n);
  std::string line = head;
  line.resize(size - 1, 'x');
  return line + "\n";
}

// Lines queued on a blocked pipe around the queue's 256 KiB: a 10,000-byte line (which the stream
// hands over in two pieces) that the queue can take only a piece of is dropped whole, the next
// line that fits comes after the line that counts it, and a long line that fits arrives whole. Every
// line that arrives is whole, each gap is counted right before the line after it, the last one at
// the end.
TEST(OutputWriter, QueuesAndDropsWholeLinesOnly) {
  std::vector<size_t> sizes(2525, 100);  // just enough that a long line's first piece still fits
  sizes.push_back(10000);
  sizes.insert(sizes.end(), 10, 100);
  sizes.push_back(10000);
  sizes.insert(sizes.end(), 100, 100);
  size_t printedFirst = sizes.size();
  sizes.push_back(10000);  // into the empty queue, after a drain
  sizes.push_back(100);
  int out[2];
  size_t filled = fullPipe(out);
  ASSERT_GT(filled, 0u);
  auto print = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++) fputs(numberedLine((int)i, sizes[i]).c_str(), stdout);
  };
  WriterChild c = writerChild([&] { dup2(out[1], 1); }, [&] { print(0, printedFirst); },
                              [&] { print(printedFirst, sizes.size()); });
  ASSERT_GT(c.pid, 0);
  close(out[1]);
  EXPECT_TRUE(printedAndGo(c));
  std::string text;
  readUntil(out[0], &text, "never", 60);  // to the end
  close(out[0]);
  close(c.control);
  waitpid(c.pid, nullptr, 0);
  ASSERT_GE(text.size(), filled);
  size_t next = 0, droppedBefore = 0, gaps = 0;
  for (size_t at = filled, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    std::string line = text.substr(at, end + 1 - at);
    unsigned long long dropped;
    int n;
    if (sscanf(line.c_str(), "output was blocked: %llu line(s) dropped", &dropped) == 1) {
      EXPECT_EQ(droppedBefore, 0u) << "two notices in a row";
      droppedBefore = dropped;
      gaps++;
      continue;
    }
    ASSERT_EQ(sscanf(line.c_str(), "line %d ", &n), 1) << line.substr(0, 80);
    ASSERT_TRUE(n >= 0 && (size_t)n < sizes.size() && line == numberedLine(n, sizes[n]))
        << "not a whole line: " << line.substr(0, 80) << " (" << line.size() << " bytes)";
    EXPECT_EQ((size_t)n - next, droppedBefore) << "before line " << n;
    next = (size_t)n + 1;
    droppedBefore = 0;
  }
  EXPECT_EQ(next, sizes.size()) << "the last lines";
  EXPECT_EQ(droppedBefore, 0u);
  EXPECT_GE(gaps, 3u);  // both long lines near the cap, and the end of the first prints
}

// What the writer could not write at the end (an output nobody reads) is counted in a line on the
// other standard stream, which goes to a file: the lines that did not arrive, the one that was
// being written among them. The drain's seconds are printed.
TEST(OutputWriter, LinesLeftAtTheEndAreCountedOnTheOtherStream) {
  struct Row {
    int blocked;  // the descriptor on a pipe that is never read; the other one is a file
    const char* notice;
  } rows[] = {{1, "standard output was blocked: "}, {2, "standard error was blocked: "}};
  std::string dir = makeTempDir(), file = dir + "other.txt";
  const int lines = 500;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.blocked);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);  // a page: part of the lines go in
    WriterChild c = writerChild(
        [&] {
          dup2(p[1], r.blocked);
          int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          dup2(fd, 3 - r.blocked);
        },
        [&] {
          for (int i = 0; i < lines; i++) fprintf(r.blocked == 1 ? stdout : stderr, "line %05d\n", i);
        });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    EXPECT_TRUE(printedAndGo(c));
    Clock::time_point go = Clock::now();
    int status = exitWithin(c.pid, 30);
    double seconds = std::chrono::duration<double>(Clock::now() - go).count();
    close(c.control);
    std::string text;
    readUntil(p[0], &text, "never", 10);  // what is in the pipe
    close(p[0]);
    int arrived = 0;
    for (; has(text, numberedLine(arrived, 11)); arrived++) {
    }
    printf("descriptor %d blocked: %d of %d lines arrived, the drain ended %.2f s after it began\n", r.blocked, arrived,
           lines, seconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(arrived, 0);
    EXPECT_EQ(text.size(), (size_t)arrived * 11);
    EXPECT_EQ(readText(file), r.notice + std::to_string(lines - arrived) + " line(s) dropped\n");
  }
  removeTree(dir);
}

}  // namespace
