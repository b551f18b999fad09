// What a careless user (or someone else on the PC) can leave at the program's paths: FIFOs
// where files belong, a battery file of the wrong size, very long paths, paths with quotes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "folder_test.h"
#include "snes/snes.h"
#include "src/platform/process.h"
#include "src/play.h"
#include "tests/netplay/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

bool makeFifo(const std::string& path) {
  unlink(path.c_str());
  return mkfifo(path.c_str(), 0644) == 0;
}

bool isFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class Fifos : public ProgramFolderTest {
 protected:
  RunResult run(const std::vector<std::string>& args) { return runProgram(dir, args, 30); }
};

// A FIFO at the --rom path, the import path or the program folder's image name is a file
// that cannot be opened: said with the path's own line, at once.
TEST_F(Fifos, ImagePathsAreRefusedAtOnce) {
  std::string fifo = dir + "pipe.sfc";
  ASSERT_TRUE(makeFifo(fifo));
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--rom", fifo, "--verify", "0"}, "can't open ROM: " + fifo + ": not a regular file\n"},
      {{"--import", fifo}, "can't open ROM: " + fifo + ": not a regular file\n"},
      {{"--rom", "/dev/zero", "--verify", "0"}, "can't open ROM: /dev/zero: not a regular file\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_NE(r.code, -1) << c.args[0]
                          << ": ended by a signal, or still running after 30 s (an open that waits for a writer?)";
    EXPECT_EQ(r.code, 1) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.out, c.line) << c.args[0];
  }

  // The program folder's own image name: looked past (to the parent folder's, which is not
  // there either), and an import refuses to write into it.
  std::string own = dir + "Vexaris (USA).sfc";
  std::vector<uint8_t> img = readFile(own);
  std::string good = dir + "good.sfc";
  ASSERT_TRUE(writeFile(good, img));
  ASSERT_TRUE(makeFifo(own));
  RunResult r = run({"--verify", "0"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, "can't open ROM: " + own + ": not a regular file\ncan't open ROM: " + dir +
                      "../Vexaris (USA).sfc: No such file or directory\n");
  r = run({"--import", good});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, "can't write " + own + ": not a regular file\n");
  EXPECT_TRUE(isFifo(own));
}

// Plays (on bot input unless args say otherwise) until its handlers are in place (its first
// line), and the line `until` when given, and the listener, when given, has a connection to
// take; then ends the program with SIGTERM (as a log-out does) or another signal: the exit code
// (-1 when it had to be killed or a signal ended it) and all its lines. fileSize: the program's
// file-size limit. output: where standard output goes (standard error comes to the test in
// every case).
RunResult playThenTerminate(const std::string& dir, rlim_t fileSize = RLIM_INFINITY,
                            const std::vector<std::string>& args = {"--bot"}, int sig = SIGTERM,
                            RunOutput output = outPipe, const std::string& until = "", int listener = -1) {
  int fd;
  rlimit was;
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit limit = {fileSize, was.rlim_max};
  if (fileSize != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);  // inherited by the program, undone here
  pid_t pid = spawnProgram(dir, args, &fd, output);
  setrlimit(RLIMIT_FSIZE, &was);
  if (pid < 0) return {-1, "cannot start the program"};
  std::string out;
  auto readFor = [&](int ms, const std::string& until) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && (until.empty() || out.find(until) == std::string::npos)) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  };
  // The battery is loaded before the first pass, which takes a quit that came before it.
  readFor(60000, "joystick device(s) at start\n");
  if (!until.empty()) {
    readFor(60000, until);
    if (!has(out, until)) out += "[no \"" + until + "\" before the signal]";
  }
  pollfd taking = {listener, POLLIN, 0};
  if (listener >= 0 && poll(&taking, 1, 60000) != 1) out += "[no connection to take before the signal]";
  kill(pid, sig);
  readFor(60000, "");  // to the end of the output: the program's, and its children's, end
  int status = 0;
  auto end = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < end) usleep(20000);
  bool killed = false;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    killed = true;
    out += "[still running a minute after the signal]";
  }
  close(fd);
  return {!killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// FIFOs as settings.ini and vxrs.srm: play starts with the defaults and no battery, ends
// on SIGTERM, and says that neither file can be read and the battery file cannot be written;
// both FIFOs stay.
TEST_F(Fifos, SettingsAndBatteryFilesInPlay) {
  ASSERT_TRUE(makeFifo(dir + "settings.ini"));
  ASSERT_TRUE(makeFifo(dir + "vxrs.srm"));
  RunResult r = playThenTerminate(dir);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(count(r.out, "can't read " + dir + "settings.ini: not a regular file\n"), 1) << r.out;
  EXPECT_TRUE(has(r.out, "can't write " + dir + "vxrs.srm: not a regular file\n")) << r.out;
  EXPECT_FALSE(has(r.out, "coverage")) << r.out;  // there is no coverage folder
  EXPECT_TRUE(isFifo(dir + "settings.ini"));
  EXPECT_TRUE(isFifo(dir + "vxrs.srm"));
}

// A file-size limit (ulimit -f 4) below the battery file's size: the save fails like any
// other, with its reason, instead of the limit's signal ending the program.
class SizeLimit : public ProgramFolderTest {};

TEST_F(SizeLimit, IsAFailedSaveNotTheEnd) {
  std::vector<uint8_t> old(8192, 0x5A);
  ASSERT_TRUE(writeFile(dir + "vxrs.srm", old));
  RunResult r = playThenTerminate(dir, 4096);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "can't write " + dir + "vxrs.srm: File too large\n")) << r.out;
  EXPECT_EQ(readFile(dir + "vxrs.srm"), old);
}

// A battery save that fails at the end is a failure in every play mode: exit code 1, the
// line in the output, and no box tried in a shutdown by signal (the words of one that cannot
// be shown would be on standard error, which comes here too).
class FailedSave : public ProgramFolderTest {};

TEST_F(FailedSave, EndsEveryPlayModeWithOne) {
  ASSERT_EQ(mkdir((dir + "vxrs.srm").c_str(), 0755), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bot"}, {}, {"--interp"}}) {
    SCOPED_TRACE(args.empty() ? "play" : args[0]);
    RunResult r = playThenTerminate(dir, RLIM_INFINITY, args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "can't write " + dir + "vxrs.srm: Is a directory\n")) << r.out;
    EXPECT_FALSE(has(r.out, "could not save")) << r.out;
  }
  // Saved: 0, whichever of the quit signals ended play.
  ASSERT_EQ(rmdir((dir + "vxrs.srm").c_str()), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    RunResult r = playThenTerminate(dir, RLIM_INFINITY, {}, sig);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(readFile(dir + "vxrs.srm").size(), 8192u);
    unlink((dir + "vxrs.srm").c_str());
  }
}

// Where vxrs.log cannot be made (a folder there, or a folder the program may not write), the
// play modes' lines go to standard error: a battery file that can be neither read nor saved is
// told even with standard output on /dev/null and play ended by a signal.
TEST_F(FailedSave, WithoutALogTheLinesGoToStandardError) {
  ASSERT_EQ(mkdir((dir + "vxrs.log").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "vxrs.srm").c_str(), 0755), 0);
  RunResult r = playThenTerminate(dir, RLIM_INFINITY, {"--interp"}, SIGTERM, outNull);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "can't read " + dir + "vxrs.srm: Is a directory\n")) << r.out;
  EXPECT_TRUE(has(r.out, "can't write " + dir + "vxrs.srm: Is a directory\n")) << r.out;
  EXPECT_TRUE(has(r.out, "audio (new): ")) << r.out;  // the other lines too
}

// settings.ini that cannot be used: play starts with the defaults, one line says why, and the
// quit signal ends it as always. A sparse file of 4 GiB is not read on (it would hold the start
// and the quit for half a minute), nor is a folder, or a file this user may not read.
class SettingsFile : public ProgramFolderTest {};

TEST_F(SettingsFile, ThatCannotBeReadIsSaidOnceAndHoldsNothing) {
  std::string ini = dir + "settings.ini";
  struct Row {
    const char* name;
    std::function<bool()> make;
    const char* why;
  } rows[] = {
      {"4 GiB", [&] { return writeText(ini, "net_delay = 5\n") && truncate(ini.c_str(), 4LL << 30) == 0; },
       "File too large (64 KiB at most)"},
      {"folder", [&] { return mkdir(ini.c_str(), 0755) == 0; }, "Is a directory"},
      {"mode 000", [&] { return writeText(ini, "net_delay = 5\n") && chmod(ini.c_str(), 0) == 0; },
       "Permission denied"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.make());
    if (!strcmp(r.name, "mode 000") && access(ini.c_str(), R_OK) == 0) {
      printf("mode 000 not tried: this user reads any file\n");
    } else {
      RunResult run = playThenTerminate(dir);
      EXPECT_EQ(run.code, 0) << run.out;
      EXPECT_EQ(count(run.out, "can't read " + ini + ": " + r.why + "\n"), 1) << run.out;
      EXPECT_TRUE(has(run.out, "audio (new): ")) << run.out;  // played, and quit
    }
    removeTree(ini);
  }
}

// The program folder gone while the game runs, with the log in it: removed, or removed and
// made again under its name. The battery save fails with a line that says so, on standard
// error too (it is not the log), and the exit code is 1; nothing is made at the old path.
TEST(GoneFolder, IsSaidWhereItIsSeen) {
  for (bool remade : {false, true}) {
    SCOPED_TRACE(remade ? "removed and made again" : "removed");
    ProgramCopy c;
    ASSERT_TRUE(c.ready && c.start({"--bot"}, outNull));
    // Standard error comes here; the log has the first line of play.
    std::string log = c.dir + "vxrs.log";
    for (auto end = Clock::now() + std::chrono::seconds(60);
         !has(readText(log), "joystick device(s) at start\n") && Clock::now() < end;)
      usleep(20000);
    ASSERT_TRUE(has(readText(log), "joystick device(s) at start\n")) << readText(log);
    removeTree(c.dir);
    ASSERT_TRUE(!remade || mkdir(c.dir.c_str(), 0755) == 0);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.finish(60000), 1) << c.out;
    EXPECT_EQ(c.out, "can't write " + c.dir +
                         "vxrs.srm: the program folder was removed or moved to another file system while the "
                         "program ran\n");
    EXPECT_EQ(exists(c.dir), remade);
    EXPECT_TRUE(!remade || listDir(c.dir).empty());
  }
}

// The bot has no player: a join that fails is printed, and no box is tried for it.
class Unattended : public ProgramFolderTest {};

TEST_F(Unattended, BotJoinFailureShowsNoBox) {
  int port = freePort();
  int ls = listenOn(port);
  ASSERT_GE(ls, 0);
  std::thread host([ls] {
    int c = acceptWithin(ls, 30000);  // takes the guest and closes: no game is sent
    if (c >= 0) close(c);
  });
  std::string address = "127.0.0.1:" + std::to_string(port);
  RunResult r = playThenTerminate(dir, RLIM_INFINITY, {"--bot", "--join", address}, SIGTERM, outPipe,
                                  "online: Could not join the game at " + address + ".\n");
  host.join();
  close(ls);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "online: Could not join the game at " + address + ".\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Vexaris - online play")) << r.out;
}

// A quit signal while a join waits, for a host that refuses or for the game from one that
// took the connection and sends nothing, ends the wait: the copy says why it stopped, and
// nothing about the host, saves and ends as a quit does.
class QuitWhileJoining : public ProgramFolderTest {};

TEST_F(QuitWhileJoining, EndsTheWaitAndSaves) {
  struct Case {
    const char* name;
    bool listen;  // a listener that never answers, else nobody on the port
    std::vector<std::string> mode;
  };
  for (const Case& c : {Case{"refused", false, {"--bot"}}, Case{"silent host", true, {}}}) {
    SCOPED_TRACE(c.name);
    int port = freePort();
    int ls = c.listen ? listenOn(port) : -1;
    ASSERT_TRUE(!c.listen || ls >= 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = c.mode;
    args.insert(args.end(), {"--join", address});
    // The quit comes while the join waits: to connect, or for the game from a host whose
    // system took the connection.
    RunResult r = playThenTerminate(dir, RLIM_INFINITY, args, SIGTERM, outPipe,
                                    "online: connecting to " + address + " ...\n", ls);
    if (ls >= 0) close(ls);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "online: stopped joining " + address + " (quitting)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Could not join")) << r.out;
    EXPECT_FALSE(has(r.out, "Playing offline")) << r.out;
    EXPECT_EQ(readFile(dir + "vxrs.srm").size(), 8192u);
    unlink((dir + "vxrs.srm").c_str());
  }
}

// A log-out sends SIGTERM and SIGHUP at once, a closed terminal's SIGHUP can come twice, and a
// launcher may pass on a SIGINT: a quit signal after the first, sent by a process, is the same
// quit, and play saves the battery and ends with 0. The program's output goes to a pipe that is
// full until the signals were taken, one after the other: its first line waits there (its
// handlers are in place then), and so does its last for a moment at the exit, so each signal
// comes while it runs.
class QuitSignals : public ProgramFolderTest {};

TEST_F(QuitSignals, EveryLaterSignalIsTheSameQuit) {
  struct Row {
    std::vector<int> signals;
    const char* end;
  } rows[] = {
      {{SIGTERM, SIGHUP}, "exit 0, battery 8192"},  {{SIGHUP, SIGHUP}, "exit 0, battery 8192"},
      {{SIGTERM, SIGTERM}, "exit 0, battery 8192"}, {{SIGTERM, SIGINT}, "exit 0, battery 8192"},
      {{SIGINT, SIGINT}, "exit 0, battery 8192"},
  };
  // Where the test runs as a shell's background job, SIGINT is ignored, and so it would be in
  // the program.
  struct sigaction dfl = {}, was;
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGINT, &dfl, &was);
  for (const Row& r : rows) {
    std::string name;
    for (int sig : r.signals) name += std::string(name.empty() ? "" : "+") + sigabbrev_np(sig);
    unlink((dir + "vxrs.srm").c_str());
    int out[2];
    size_t filled = fullPipe(out);
    ASSERT_GT(filled, 0u);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execProgram(dir, {"--bot"});
    }
    close(out[1]);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 6000 && !writingTo(pid, out[0]); i++) usleep(10000);
    EXPECT_TRUE(writingTo(pid, out[0])) << name;
    for (int sig : r.signals) {
      kill(pid, sig);
      for (int i = 0; i < 1000 && pendingIn(pid, sig); i++) usleep(10000);
    }
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(out[0]);
    std::string end = howItEnded(exitWithin(pid, 60), dir + "vxrs.srm");
    printf("%s: %s\n", name.c_str(), end.c_str());
    EXPECT_EQ(end, r.end) << name << ": " << text.substr(filled);
  }
  sigaction(SIGINT, &was, nullptr);
}

// A launcher in the same process group as the program (a script runner, a wrapper), of a
// session of its own on a terminal: it tells the test of each SIGINT it gets (the program has
// got the terminal's then), and with passOn passes it on to the program once the program took
// its own, as many launchers do, and says 'p' once the program took that one too. It ends as
// the program did.
int launcherSaid = -1;
volatile sig_atomic_t launcherGot;
void launcherInterrupted(int) {
  launcherGot = launcherGot + 1;
  (void)!write(launcherSaid, "i", 1);
}

[[noreturn]] void runLauncher(const std::string& slave, int said, bool passOn, const std::string& dir,
                              const std::vector<std::string>& args) {
  takeTerminal(slave);
  launcherSaid = said;
  struct sigaction sa = {};
  sa.sa_handler = launcherInterrupted;
  sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: the wait below returns for it
  pid_t program = fork();
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGINT, SIG_DFL);
    execProgram(dir, args);
  }
  (void)!write(said, &program, sizeof program);
  int status = 0, passed = 0;
  while (waitpid(program, &status, 0) != program) {
    for (; passOn && passed < launcherGot; passed++) {
      for (int i = 0; i < 60000 && pendingIn(program, SIGINT); i++) usleep(1000);
      kill(program, SIGINT);
      for (int i = 0; i < 60000 && pendingIn(program, SIGINT); i++) usleep(1000);
      (void)!write(said, "p", 1);
    }
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

// Ctrl+C on the program's terminal reaches a launcher in its group too. One that passes its
// SIGINT on gives the program two for one key press: that is one quit, with the save. Ctrl+C
// pressed again before the save is made ends the program at once, by SIGINT. The program is
// this test program, whose battery save holds until the test lets it go (VX_SAVE_HOLDS, see
// test_output.cpp): the passed-on SIGINT, or the second press, comes while the save waits.
TEST_F(QuitSignals, OneCtrlCIsOneQuitThroughALauncher) {
  struct Row {
    const char* name;
    bool passOn;
    int presses;
    const char* end;  // how the launcher and the program ended
  } rows[] = {
      {"a launcher that passes it on, Ctrl+C once", true, 1, "exit 0, battery 8192"},
      {"Ctrl+C twice", false, 2, "SIGINT, no battery"},
  };
  ASSERT_TRUE(installProgram(dir, mp_program()));
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string log = dir + "vxrs.log", hold = dir + "hold";
    unlink((dir + "vxrs.srm").c_str());
    unlink(log.c_str());
    unlink(hold.c_str());
    unlink((hold + ".saving").c_str());
    std::string slave;
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    fflush(stdout);
    pid_t launcher = fork();
    if (launcher == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(said[0]);
      setenv("VX_LAST_WORDS", "f2 0", 1);  // --bot play that goes on
      setenv("VX_SAVE_HOLDS", hold.c_str(), 1);
      runLauncher(slave, said[1], r.passOn, dir, {filter});
    }
    ASSERT_GT(launcher, 0);
    close(said[1]);
    pid_t program = -1;
    ASSERT_EQ(read(said[0], &program, sizeof program), (ssize_t)sizeof program);
    auto heard = [&](char want) {
      char c;
      pollfd p = {said[0], POLLIN, 0};
      return poll(&p, 1, 60000) == 1 && read(said[0], &c, 1) == 1 && c == want;
    };
    auto taken = [&] {  // seen taken once (a launcher may pass one on right after)
      for (int i = 0; i < 60000; i++) {
        if (!pendingIn(program, SIGINT)) return true;
        usleep(1000);
      }
      return false;
    };
    // On a terminal, standard output is the log; its first line comes after the handlers.
    for (int i = 0; i < 6000 && !has(readText(log), "joystick device(s) at start\n"); i++) usleep(10000);
    EXPECT_TRUE(has(readText(log), "joystick device(s) at start\n")) << readText(log);
    ASSERT_EQ(write(master, "\x03", 1), 1);
    EXPECT_TRUE(heard('i')) << "the launcher got no SIGINT";
    EXPECT_TRUE(taken()) << "the program did not take the SIGINT";
    if (r.passOn) {
      EXPECT_TRUE(heard('p')) << "the launcher passed on no SIGINT, or the program did not take it";
    }
    auto running = [&] {  // not yet ended (and waited for by the launcher, or a zombie)
      std::string stat = readText("/proc/" + std::to_string(program) + "/stat");
      size_t at = stat.rfind(')');
      return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] != 'Z';
    };
    for (int i = 0; i < 6000 && !exists(hold + ".saving") && running(); i++) usleep(10000);
    EXPECT_TRUE(exists(hold + ".saving")) << "no battery save began\n" << readText(log);
    if (r.presses > 1) {
      ASSERT_EQ(write(master, "\x03", 1), 1);
      EXPECT_TRUE(heard('i')) << "the launcher got no second SIGINT";
      EXPECT_TRUE(taken()) << "the program did not take the second SIGINT";
    }
    writeText(hold, "");  // the save goes on, where the program still runs
    std::string end = howItEnded(exitWithin(launcher, 60), dir + "vxrs.srm");
    close(said[0]);
    close(master);
    printf("%s: %s\n", r.name, end.c_str());
    EXPECT_EQ(end, r.end) << readText(log);
  }
}

// The seconds after t0 at which the file at path first holds text; -1 when it does not within
// `seconds`.
double seenIn(const std::string& path, const std::string& text, Clock::time_point t0, int seconds) {
  for (;;) {
    double at = std::chrono::duration<double>(Clock::now() - t0).count();
    if (has(readText(path), text)) return at;
    if (at > seconds) return -1;
    usleep(10000);
  }
}

// When the file at path was last written once it holds text: the time the system stamped on
// it, not when this test looked, which may be later on a loaded machine; -1 when it does not
// hold text within `seconds`.
double writtenWith(const std::string& path, const std::string& text, int seconds) {
  if (seenIn(path, text, Clock::now(), seconds) < 0) return -1;
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9 : -1;
}

// Started with two of the standard streams closed (by a launcher or a script), a play mode
// runs as with them on /dev/null: it writes vxrs.log, no descriptor 0-2 is anything else, and
// a write to standard error (the sound library's warnings where it finds no sound card) is no
// quit: a join to a host slow to accept waits its full 10 s, and SIGTERM ends play with the
// battery saved. The three pairs run at once, each in its own program folder, joining the
// same host: their 10 s pass together.
struct ClosedPair {
  const char* name;
  const char* shell;  // as a shell closes them
  int closed[2];
};

TEST(ClosedStreams, EachPairPlaysLogsJoinsAndQuitsAsOnDevNull) {
  const ClosedPair pairs[] = {
      {"OutputAndError", ">&- 2>&-", {1, 2}},
      {"InputAndOutput", "<&- >&-", {0, 1}},
      {"InputAndError", "<&- 2>&-", {0, 2}},
  };
  // A host slow to accept: its queue is full, so a new connection's SYN goes unanswered.
  int port = freePort();
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // beside freePort's
  sockaddr_in a = loopback(port);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(ls, 0), 0);
  int queued = connectTo(port);
  ASSERT_GE(queued, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  struct Copy {
    std::string dir;
    pid_t pid = -1;
    double written[2] = {-1, -1};  // when the log held each of the join's two lines
  } copies[3];
  for (int i = 0; i < 3; i++) {
    Copy& c = copies[i];
    c.dir = makeTempDir();
    ASSERT_TRUE(setUpProgramFolder(c.dir));
    // A sound library configuration without a single device: the library warns on standard error.
    std::string soundConf = c.dir + "no-sound.conf";
    ASSERT_TRUE(writeText(soundConf, ""));
    c.pid = fork();
    if (c.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; fd++) dup2(null, fd);
      close(null);
      for (int fd : pairs[i].closed) close(fd);
      setenv("ALSA_CONFIG_PATH", soundConf.c_str(), 1);
      execProgram(c.dir, {"--bot", "--join", address}, "alsa");
    }
    ASSERT_GT(c.pid, 0);
  }
  // The three logs are watched together; nothing else is written while a join waits, so the
  // time the system stamped on a log once it holds a line is when that line was written.
  const std::string lines[2] = {"online: connecting to " + address + " ...\n",
                                "online: no answer from " + address + "\n"};
  for (Clock::time_point t0 = Clock::now(); std::chrono::duration<double>(Clock::now() - t0).count() < 60;) {
    bool all = true;
    for (Copy& c : copies) {
      for (int k = 0; k < 2; k++) {
        if (c.written[k] < 0) c.written[k] = writtenWith(c.dir + "vxrs.log", lines[k], 0);  // a look, no wait
        all = all && c.written[k] >= 0;
      }
    }
    if (all) break;
    usleep(10000);
  }
  for (int i = 0; i < 3; i++) {
    const ClosedPair& pair = pairs[i];
    Copy& c = copies[i];
    SCOPED_TRACE(pair.name);
    std::string log = c.dir + "vxrs.log";
    double connecting = c.written[0], gaveUp = c.written[1];
    std::string streams = standardStreams("/proc/" + std::to_string(c.pid), ' ');
    Clock::time_point term = Clock::now();
    kill(c.pid, SIGTERM);
    std::string end = howItEnded(exitWithin(c.pid, 60), c.dir + "vxrs.srm");
    double ending = std::chrono::duration<double>(Clock::now() - term).count();
    std::string text = readText(log);
    std::string first = text.substr(0, text.find('\n'));
    printf("%s: log's first line \"%s\"; the join waited %.2f s; ended %.2f s after SIGTERM: %s\n", pair.shell,
           first.c_str(), gaveUp - connecting, ending, end.c_str());
    EXPECT_EQ(first.rfind("SDL ", 0), 0u) << text;
    EXPECT_TRUE(has(first, " joystick device(s) at start")) << text;
    EXPECT_EQ(streams, "0=/dev/null 1=" + log + " 2=/dev/null ");
    EXPECT_GE(connecting, 0) << text;
    EXPECT_GE(gaveUp, 0) << text;
    EXPECT_GT(gaveUp - connecting, 9.5) << text;
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    removeTree(c.dir);
  }
  close(queued);
  close(ls);
}

// A FIFO as vxrs.log, with standard output going nowhere (as for a relaunched copy): no log,
// and play runs and ends as usual.
TEST_F(Fifos, LogFileInPlay) {
  ASSERT_TRUE(makeFifo(dir + "vxrs.log"));
  RunResult r = runProgram(dir, {"--hidden-test", "30"}, 60, outNull);
  EXPECT_NE(r.code, -1)
      << "ended by a signal, or still running after 60 s (an open of the log that waits for a reader?)\n"
      << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(isFifo(dir + "vxrs.log"));
}

class BatteryFile : public MachineFolderTest {
 protected:
  void SetUp() override {
    MachineFolderTest::SetUp();
    ASSERT_EQ(snes_saveBattery(snes, nullptr), 8192);
  }
  std::string srm() { return dir + "vxrs.srm"; }
  std::vector<uint8_t> battery() {
    std::vector<uint8_t> b(snes_saveBattery(snes, nullptr));
    snes_saveBattery(snes, b.data());
    return b;
  }
  // A play run: the battery file loaded at start, saved at the end; the lines printed.
  std::string play() {
    testing::internal::CaptureStdout();
    loadSram(snes);
    saveSram(snes);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(BatteryFile, AFileOfTheRightSizeIsLoadedAndSaved) {
  std::vector<uint8_t> saved(8192);
  for (size_t i = 0; i < saved.size(); i++) saved[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(writeFile(srm(), saved));
  EXPECT_EQ(play(), "");
  EXPECT_EQ(battery(), saved);
  EXPECT_EQ(readFile(srm()), saved);
  EXPECT_FALSE(exists(srm() + ".bad"));
}

// A refused file is moved aside, never over an earlier one, with one line; then the game's
// battery RAM is saved as usual.
TEST_F(BatteryFile, ARefusedFileIsKeptAside) {
  std::vector<uint8_t> ram = battery();
  std::vector<uint8_t> shortFile(100, 0x5A), longFile(200000, 0xA5), justOver(131073, 1);
  struct Step {
    const std::vector<uint8_t>* file;
    const char* keptAs;
  } steps[] = {{&shortFile, ".bad"}, {&longFile, ".bad.1"}, {&justOver, ".bad.2"}};
  for (const Step& s : steps) {
    ASSERT_TRUE(writeFile(srm(), *s.file));
    std::string kept = srm() + s.keptAs;
    EXPECT_EQ(play(), srm() + " (" + std::to_string(s.file->size()) +
                          " bytes) does not fit the cartridge's 8192-byte battery RAM: kept as " + kept + "\n");
    EXPECT_EQ(readFile(kept), *s.file);
    EXPECT_EQ(readFile(srm()), ram);
    EXPECT_EQ(battery(), ram);  // nothing of the refused file was loaded
  }
  EXPECT_EQ(readFile(srm() + ".bad"), shortFile);  // the earlier ones are untouched
  EXPECT_EQ(readFile(srm() + ".bad.1"), longFile);
  EXPECT_EQ(play(), "");  // the saved file is the right size
}

// A battery file that is there but cannot be read says so in one line, as a failed save
// does; one that is a file (not readable by this process) is kept aside before the save, as a
// refused one is, so the player's saved games are never replaced unread. A missing file is
// the first start: nothing to say.
TEST_F(BatteryFile, AFileThatCannotBeReadIsSaidSo) {
  std::vector<uint8_t> ram = battery();
  EXPECT_EQ(play(), "");
  unlink(srm().c_str());
  ASSERT_EQ(mkdir(srm().c_str(), 0755), 0);
  EXPECT_EQ(play(), "can't read " + srm() + ": Is a directory\ncan't write " + srm() + ": Is a directory\n");
  rmdir(srm().c_str());
  // 41 links, one more than the system follows.
  ASSERT_TRUE(writeFile(dir + "mine.srm", ram));
  for (int i = 0; i < 41; i++) {
    std::string name = i == 0 ? srm() : dir + "l" + std::to_string(i);
    std::string to = i < 40 ? "l" + std::to_string(i + 1) : "mine.srm";
    ASSERT_EQ(symlink(to.c_str(), name.c_str()), 0);
  }
  std::string loop = "Too many levels of symbolic links";
  EXPECT_EQ(play(), "can't read " + srm() + ": " + loop + "\ncan't write " + srm() + ": " + loop + "\n");
  for (int i = 0; i < 41; i++) unlink((i == 0 ? srm() : dir + "l" + std::to_string(i)).c_str());
  unlink((dir + "mine.srm").c_str());

  // Not readable by this process (as a user other than root): read in a child of its own.
  std::vector<uint8_t> mine(8192, 0x77);
  ASSERT_TRUE(writeFile(srm(), mine));
  ASSERT_EQ(chmod(srm().c_str(), 0200), 0);
  ChildResult r = runInChild([&](int fd) {
    dup2(fd, 1);
    if (geteuid() == 0) {
      if (chown(dir.c_str(), 65534, 65534) != 0 || chown(srm().c_str(), 65534, 65534) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0)
        _exit(2);
    }
    loadSram(snes);
    saveSram(snes);
  });
  const std::string& out = r.out;
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << out;
  EXPECT_EQ(out, "can't read " + srm() + ": Permission denied\n" + srm() + " could not be read: kept as " + srm() +
                     ".bad\n");
  // The file kept aside keeps its mode: readable again to look at it as its owner.
  chmod((srm() + ".bad").c_str(), 0600);
  EXPECT_EQ(readFile(srm() + ".bad"), mine);
  EXPECT_EQ(readFile(srm()), ram);
}

// In a folder so deep that no longer name fits in a path, the file cannot be moved aside:
// it is then not overwritten either, and the line says why.
TEST_F(BatteryFile, ARefusedFileThatCannotBeMovedIsNotOverwritten) {
  std::string deep = dir;
  while (deep.size() < 4085) {
    deep += std::string(std::min<size_t>(200, 4085 - deep.size() - 1), 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  ASSERT_EQ(deep.size(), 4085u);  // "vxrs.srm" fits in 4,095 characters, "vxrs.srm.bad" does not
  snprintf(g_base, sizeof g_base, "%s", deep.c_str());
  std::string path = deep + "vxrs.srm";
  ASSERT_TRUE(writeFile(path, std::vector<uint8_t>(100, 3)));
  EXPECT_EQ(play(), path + " (100 bytes) does not fit the cartridge's 8192-byte battery RAM and cannot be moved "
                           "aside (File name too long): not saved\n");
  EXPECT_EQ(readFile(path), std::vector<uint8_t>(100, 3));
}

// An image path of 2,000 characters in folders of its own, and one with quotes, blanks and
// letters beyond ASCII: found as given, and a relaunch passes each on as one word.
class Paths : public ProgramFolderTest {
 protected:
  static Options withRom(const char* path) {
    Options o;
    o.romArg = path;
    return o;
  }
};

TEST_F(Paths, LongAndOddPathsAreKeptWhole) {
  std::vector<uint8_t> img = readFile(dir + "Vexaris (USA).sfc");
  std::string deep = dir;
  while (deep.size() < 2000 - 20) {
    deep += std::string(std::min<size_t>(200, 2000 - 20 - deep.size()), 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  std::string longPath = deep + std::string(2000 - deep.size() - 4, 'r') + ".sfc";
  ASSERT_EQ(longPath.size(), 2000u);
  std::string odd = dir + "my \"best\" game 'ROM' – Päivi's (USA) \\ copy.sfc";
  unlink((dir + "Vexaris (USA).sfc").c_str());  // found only at the path given
  for (const std::string& path : {longPath, odd}) {
    ASSERT_TRUE(writeFile(path, img));
    RunResult r = runProgram(dir, {"--rom", path, "--verify", "5"}, 120);
    EXPECT_EQ(r.code, 0) << path.size() << ": " << r.out;
    EXPECT_FALSE(has(r.out, "can't open ROM")) << r.out;

    std::vector<std::string> words = relaunchWords("--join 10.0.0.1:7000", withRom(path.c_str()));
    EXPECT_EQ(words, (std::vector<std::string>{"--join", "10.0.0.1:7000", "--rom", path}));
  }
  EXPECT_EQ(relaunchWords("--host 7900 --delay 5", withRom(nullptr)),
            (std::vector<std::string>{"--host", "7900", "--delay", "5"}));
  EXPECT_EQ(relaunchWords("", withRom(odd.c_str())), (std::vector<std::string>{"--rom", odd}));

  // The new copy gets them exactly: this test program started again reports its words.
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  int ok = mp_relaunch(relaunchWords("--join 10.0.0.1:7000", withRom(odd.c_str())));
  unsetenv("VX_RELAUNCH_REPORT");
  ASSERT_EQ(ok, 1);
  waitForFile(report);
  ASSERT_TRUE(exists(report)) << "the new copy wrote no report within a minute";
  std::string text = readText(report);
  EXPECT_NE(text.find("\n--join\n10.0.0.1:7000\n--rom\n" + odd + "\n--\n"), std::string::npos) << text;
}

}  // namespace
