#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "fixture.h"
#include "run.h"
#include "src/platform/boxwatch.h"
#include "src/platform/mpwin.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "src/platform/streams.h"

namespace {

TEST(SplitArgs, QuotedPartsStayWhole) {
  struct Row {
    const char* text;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {"   ", {}},
      {"--host 7845 --delay 3", {"--host", "7845", "--delay", "3"}},
      {"--join 10.0.0.1:7000 --rom \"/home/a b/My Rom (USA).sfc\"",
       {"--join", "10.0.0.1:7000", "--rom", "/home/a b/My Rom (USA).sfc"}},
      {" --rom \"\"", {"--rom", ""}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"--rom \"unterminated path", {"--rom", "unterminated path"}},
      {"$(rm -rf x) ; `y` | z", {"$(rm", "-rf", "x)", ";", "`y`", "|", "z"}},  // no shell
  };
  for (const Row& r : rows) EXPECT_EQ(mp_splitArgs(r.text), r.words) << r.text;
}

// As the relaunched copy of this test program: writes what it was given and what it
// inherited (but the end of the copy before it, which it is to write after), and ends before
// any test runs. With VX_RELAUNCH_LOG, as a play mode: opens
// that log, writes a line and relaunches again while VX_RELAUNCH_HOPS is above 1.
const bool relaunchedChild = [] {
  if (const char* log = getenv("VX_RELAUNCH_LOG")) {
    int hops = atoi(getenv("VX_RELAUNCH_HOPS") ? getenv("VX_RELAUNCH_HOPS") : "1");
    mp_openStandardStreams();
    mp_logfile(log);
    printf("copy %d\n", hops);
    fflush(stdout);  // the log the predecessor passed on is a file: buffered here
    if (hops > 1) {
      setenv("VX_RELAUNCH_HOPS", std::to_string(hops - 1).c_str(), 1);
      mp_relaunch({});
    }
    _exit(0);
  }
  const char* report = getenv("VX_RELAUNCH_REPORT");
  if (!report) return false;
  std::string out;
  std::vector<uint8_t> cmd = readFile("/proc/self/cmdline");
  for (uint8_t c : cmd) out += c ? (char)c : '\n';
  out += "--\n" + standardStreams("/proc/self", '\n');
  DIR* d = opendir("/proc/self/fd");
  int others = 0;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d) && fd != mp_predecessorEnd()) others++;
  }
  closedir(d);
  out += "others=" + std::to_string(others) + "\nignored:";
  struct sigaction now;
  for (int sig : {SIGHUP, SIGPIPE, SIGXFSZ}) {
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) out += std::string(" ") + sigabbrev_np(sig);
  }
  out += "\nblocked:";
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < 32; sig++) {
    if (sigismember(&mask, sig)) out += std::string(" ") + sigabbrev_np(sig);
  }
  out += "\n";
  std::string tmp = std::string(report) + ".part";
  writeText(tmp, out);
  rename(tmp.c_str(), report);
  _exit(0);
}();

// The new copy gets no descriptor but 0-2, and the signals as this program was given them:
// the ones the program ignores for itself (SIGPIPE, SIGXFSZ) at their defaults again, one that
// was ignored at the start (SIGHUP under nohup) still ignored.
TEST(Relaunch, StartsTheProgramWithoutShellOrInheritedFiles) {
  std::string dir = makeTempDir();
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  int leak = open("/dev/zero", O_RDONLY);  // not close-on-exec: must not reach the child
  ASSERT_GE(leak, 3);
  signal(SIGHUP, SIG_IGN);
  mp_ignoreSignal(SIGPIPE);
  mp_ignoreSignal(SIGXFSZ);
  int ok = mp_relaunch({"--join", "10.0.0.1:7000", "--rom", "/tmp/a b/Vexaris (USA).sfc"});
  for (int sig : {SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
  unsetenv("VX_RELAUNCH_REPORT");
  close(leak);
  ASSERT_EQ(ok, 1);
  waitForFile(report);
  ASSERT_TRUE(exists(report)) << "the new copy wrote no report within a minute";
  std::string text = readText(report);
  EXPECT_NE(text.find("\n--join\n10.0.0.1:7000\n--rom\n/tmp/a b/Vexaris (USA).sfc\n--\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("0=/dev/null\n1=/dev/null\n2=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("others=0\nignored: HUP\n"), std::string::npos) << text;
  EXPECT_EQ(mp_spawn("/no/such/program", {"x"}), 0);
  removeTree(dir);
}

// The start word holds a copy only when the process that started it set it: one left in the
// environment (a shell that exported it, this program's own earlier run), beside a descriptor
// 3 that is a pipe nobody writes, holds nothing.
TEST(Relaunch, AStartWordLeftInTheEnvironmentHoldsNoStart) {
  std::string dir = makeTempDir(), report = dir + "report.txt", self = mp_program();
  for (const char* word : {"3", "3:1", "3:", "x"}) {
    SCOPED_TRACE(word);
    unlink(report.c_str());
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(p[0], 3);  // open across the exec
      setenv("VX_START_FD", word, 1);
      setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
      execl(self.c_str(), self.c_str(), "--gtest_filter=-*", (char*)nullptr);
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    waitForFile(report);
    bool ranWhileOpen = exists(report);
    close(p[0]);
    close(p[1]);
    EXPECT_TRUE(ranWhileOpen) << "no report within a minute: the copy waited for descriptor 3";
    EXPECT_EQ(exitWithin(pid, 60), 0);
  }
  removeTree(dir);
}

// Runs body in a child whose standard streams are set up by prepare, then made sure open as
// the program does first; returns its exit code.
template <class P, class B>
int inChild(P prepare, B body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prepare();
    mp_openStandardStreams();
    body();
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Points descriptor target at path, as a shell's redirection does.
void redirect(int target, const char* path, int flags = O_WRONLY) {
  int fd = open(path, flags, 0644);
  dup2(fd, target);
  close(fd);
}

// A child set up by prepare prints a failed save's line and relaunches, with `hops` copies
// relaunched in turn (each prints "copy N"); what the file out holds once it is want, or after
// a minute.
template <class P>
std::string afterRelaunches(const std::string& log, const std::string& dir, const char* hops, P prepare,
                            const std::string& out, const std::string& want) {
  setenv("VX_RELAUNCH_LOG", log.c_str(), 1);
  setenv("VX_RELAUNCH_HOPS", hops, 1);
  EXPECT_EQ(inChild(prepare,
                    [&] {
                      mp_logfile(log.c_str());
                      printf("can't write %svxrs.srm: Is a directory\n", dir.c_str());
                      fflush(stdout);
                      _exit(mp_relaunch({}) == 1 ? 0 : 6);
                    }),
            0);
  unsetenv("VX_RELAUNCH_LOG");
  unsetenv("VX_RELAUNCH_HOPS");
  for (int i = 0; i < 1200 && readText(out) != want; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return readText(out);
}

TEST(LogFile, OnlyWhenOutputGoesNowhere) {
  std::string dir = makeTempDir();
  std::string log = dir + "vxrs.log";
  auto toNull = [] { redirect(1, "/dev/null"); };
  auto closed = [] { close(1); };
  auto body = [&] {
    mp_logfile(log.c_str());
    printf("first line\n");
    // Unbuffered: in the file before anything is flushed.
    _exit(readText(log) == "first line\n" ? 0 : 3);
  };
  EXPECT_EQ(inChild(toNull, body), 0);
  writeText(log, "old run\n");
  EXPECT_EQ(inChild(closed, body), 0);  // emptied at every start

  // Already redirected to a file or a pipe: left alone.
  std::string other = dir + "redirect.txt";
  auto toFile = [&] { redirect(1, other.c_str(), O_WRONLY | O_CREAT | O_TRUNC); };
  unlink(log.c_str());
  EXPECT_EQ(inChild(toFile,
                    [&] {
                      mp_logfile(log.c_str());
                      mp_console();
                      printf("to the file\n");
                    }),
            0);
  EXPECT_FALSE(exists(log));
  EXPECT_EQ(readText(other), "to the file\n");

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_EQ(inChild([&] { dup2(pipefd[1], 1); },
                    [&] {
                      _exit(has_stdout() ? 0 : 4);
                    }),
            0);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(inChild(toNull, [&] { _exit(has_stdout() ? 5 : 0); }), 0);

  // A socket, as a desktop launcher hands the session journal's: the log is written, and
  // nothing goes to the socket.
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  unlink(log.c_str());
  EXPECT_EQ(inChild([&] { dup2(sp[1], 1); }, body), 0);
  close(sp[1]);
  char c;
  EXPECT_EQ(recv(sp[0], &c, 1, MSG_DONTWAIT), 0);  // closed without a byte
  close(sp[0]);
  removeTree(dir);
}

// A copy relaunched after Host, Join or Leave writes on after its predecessor's lines (a
// failed save among them), and so does the copy it relaunches in turn.
TEST(LogFile, ARelaunchedCopyWritesOn) {
  std::string dir = makeTempDir();
  std::string log = dir + "vxrs.log";
  ASSERT_TRUE(writeText(log, "a run before\n"));
  std::string want = "can't write " + dir + "vxrs.srm: Is a directory\ncopy 2\ncopy 1\n";
  EXPECT_EQ(afterRelaunches(log, dir, "2", [] { redirect(1, "/dev/null"); }, log, want), want);
  removeTree(dir);
}

// Standard output already a file (vxrs > out.txt): the copies write on after the first copy's
// lines there, and leave "vxrs.log" alone.
TEST(LogFile, ARelaunchedCopyWritesOnInTheFileOutputWent) {
  std::string dir = makeTempDir();
  std::string log = dir + "vxrs.log", out = dir + "out.txt";
  ASSERT_TRUE(writeText(log, "a run before\n"));
  std::string want = "can't write " + dir + "vxrs.srm: Is a directory\ncopy 2\ncopy 1\n";
  EXPECT_EQ(afterRelaunches(log, dir, "2", [&] { redirect(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC); }, out, want),
            want);
  EXPECT_EQ(readText(log), "a run before\n");
  // The first copy's last line names that file.
  EXPECT_EQ(inChild([&] { redirect(1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND); },
                    [&] {
                      mp_logfile(log.c_str());
                      _exit(mp_relaunchOutput() == out ? 0 : 3);
                    }),
            0);
  removeTree(dir);
}

// A log that cannot be opened (a folder at its path): the lines go to standard error, and a
// relaunched copy writes there too.
TEST(LogFile, WithoutOneTheLinesGoToStandardError) {
  std::string dir = makeTempDir();
  std::string log = dir + "vxrs.log", err = dir + "stderr.txt";
  ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
  std::string want = "can't write " + dir + "vxrs.srm: Is a directory\ncopy 1\n";
  auto toErrFile = [&] {
    redirect(1, "/dev/null");
    redirect(2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  };
  EXPECT_EQ(afterRelaunches(log, dir, "1", toErrFile, err, want), want);
  removeTree(dir);
}

// What the console's streams get, the program's start done: a line on each.
void toTheConsole() {
  mp_openStandardStreams();
  mp_console();
  printf("to the console\n");
  fflush(stdout);
  fprintf(stderr, "error line\n");
}

// The terminal of a child in a session of its own: what the child writes to it, read from
// the terminal's other side. prepare sets up the streams after the terminal is attached; run
// writes.
template <class P, class R = void (*)()>
std::string onTerminal(P prepare, R run = toTheConsole) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  std::string slave = ptsname(master);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int tty = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    if (tty < 0) _exit(9);
    close(tty);
    prepare();
    run();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text;
  char buf[256];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, n);
  close(master);
  return text;
}

TEST(Console, OnlyStreamsThatAreNotOpenGetTheTerminal) {
  auto null = [](int fd) { redirect(fd, "/dev/null"); };
  // vxrs --trace 60 >/dev/null: the lines stay in /dev/null; standard error was the terminal's.
  EXPECT_EQ(onTerminal([&] { null(1), null(2); }), "");
  // Started with nothing open (as from a desktop): both streams go to the terminal.
  EXPECT_EQ(onTerminal([] { close(1), close(2); }), "to the console\r\nerror line\r\n");
  // Only standard output missing: standard error keeps its redirection.
  EXPECT_EQ(onTerminal([&] { close(1), null(2); }), "to the console\r\n");
  // The program in a mode other than play, started with both closed (and standard input).
  std::string rom = "/nonexistent/x.sfc";
  EXPECT_EQ(
      onTerminal([] { close(0), close(1), close(2); },
                 [&] { execl(VX_BINARY_DIR "/vxrs", "vxrs", "--verify", "0", "--rom", rom.c_str(), (char*)nullptr); }),
      "can't open ROM: " + rom + ": No such file or directory\r\n");
}

TEST(RealDialogs, WithoutADisplayDeclineAtOnceAndPrintTheBox) {
  // In a child: the toolkits keep state once started.
  std::string dir = makeTempDir();
  std::string err = dir + "stderr.txt";
  EXPECT_EQ(inChild(
                [&] {
                  unsetenv("DISPLAY");
                  unsetenv("WAYLAND_DISPLAY");
                  setenv("SDL_VIDEODRIVER", "dummy", 1);
                  redirect(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
                },
                [] {
                  std::string out;
                  int file = mp_dialogs.openFile("t", &out);
                  // Neither SDL nor GTK can show it: the message goes to standard error, as Cancel.
                  int box = mp_dialogs.box(nullptr, MP_ICON_INFO, "Vexaris", "Line one.\nLine two.", true);
                  mp_message(nullptr, "Could not host.");
                  _exit(file == 0 && box == 0 ? 0 : 6);
                }),
            0);
  std::string text = readText(err);
  EXPECT_NE(text.find("Vexaris: Line one.\nLine two.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Vexaris - online play: Could not host.\n"), std::string::npos) << text;
  removeTree(dir);
}

struct BoxCall {
  int icon;
  std::string caption, text;
  bool okCancel;
  bool hadOwner;
};
std::vector<BoxCall> boxes;
std::vector<std::string> titles;
int boxAnswer, fileAnswer;
const char* filePick;

int fakeBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  boxes.push_back({icon, caption, text, okCancel, owner != nullptr});
  return boxAnswer;
}

int fakeFile(const char* title, std::string* out) {
  titles.push_back(title);
  if (!fileAnswer) return 0;
  *out = filePick;
  return 1;
}

class Dialogs : public testing::Test {
 protected:
  MpDialogs saved;
  void SetUp() override {
    saved = mp_dialogs;
    mp_dialogs = {fakeBox, fakeFile};
    boxes.clear();
    titles.clear();
  }
  void TearDown() override { mp_dialogs = saved; }
};

TEST_F(Dialogs, AskRom) {
  std::string out = "untouched";
  boxAnswer = 0;
  EXPECT_EQ(mp_ask_rom(&out), 0);
  EXPECT_EQ(out, "untouched");  // cancelled in the explanation
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, MP_ICON_INFO);
  EXPECT_EQ(boxes[0].caption, "Vexaris");
  EXPECT_EQ(boxes[0].text,
            "Vexaris needs your own game ROM.\n\nPick your Vexaris (USA) ROM file (.sfc or .smc).\n"
            "It is checked and copied into the game folder.");
  EXPECT_TRUE(boxes[0].okCancel);
  EXPECT_FALSE(boxes[0].hadOwner);
  EXPECT_TRUE(titles.empty());

  boxAnswer = 1;
  fileAnswer = 0;
  EXPECT_EQ(mp_ask_rom(&out), 0);
  EXPECT_EQ(out, "");  // cancelled in the file dialog
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "Pick your Vexaris (USA) ROM");

  fileAnswer = 1;
  filePick = "/home/me/roms/game.SFC";
  EXPECT_EQ(mp_ask_rom(&out), 1);
  EXPECT_EQ(out, filePick);
}

TEST_F(Dialogs, Message) {
  mp_message(nullptr, "Could not host.");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, MP_ICON_WARNING);
  EXPECT_EQ(boxes[0].caption, "Vexaris - online play");
  EXPECT_EQ(boxes[0].text, "Could not host.");
  EXPECT_FALSE(boxes[0].okCancel);
}

// Without a player (bot play, the developer modes), or once a quit signal came, no box is
// shown: its text goes to standard error and the answer is Cancel.
TEST_F(Dialogs, NoneWithoutAPlayerOrAfterAQuitSignal) {
  boxAnswer = fileAnswer = 1;
  filePick = "/home/me/game.sfc";
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "quit signal" : "unattended");
    mp_unattended = !signalled;
    if (signalled) {
      quit_catchSignals();
      raise(SIGTERM);
    }
    std::string out;
    testing::internal::CaptureStderr();
    mp_message(nullptr, "Could not join.");
    mp_alert(nullptr, "Vexaris could not save the game.");
    EXPECT_EQ(mp_ask_rom(&out), 0);
    std::string err = testing::internal::GetCapturedStderr();
    quit_release();
    mp_unattended = false;
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(titles.empty());
    EXPECT_TRUE(has(err, "Vexaris - online play: Could not join.\nVexaris: Vexaris could not save the game.\n")) << err;
  }
  mp_message(nullptr, "shown");  // both undone
  EXPECT_EQ(boxes.size(), 1u);
}

// While a box is open, what the owner keeps going (the online session's keep-alives) goes on,
// the main thread being in the box: each waits until three calls have come while it is open
// (20 s at most), and once it has returned the thread that made them has ended, so none comes
// after. The file chooser opens before play only, with nothing to keep going: while it is open
// (the box's thread that made the calls having ended), no thread runs that was not there before
// the boxes, and no call has come.
std::mutex idleMutex;
std::condition_variable idleCalled;
int idleCalls;
std::vector<pid_t> idleThreads;  // the threads that made them
std::atomic<bool> idleThreadEnded;
struct IdleThreadEnd {
  ~IdleThreadEnd() { idleThreadEnded = true; }
};
void countIdle(void*) {
  thread_local IdleThreadEnd atEnd;  // its end marks the end of the thread that calls
  (void)atEnd;
  {
    std::lock_guard<std::mutex> lock(idleMutex);
    idleCalls++;
    if (std::find(idleThreads.begin(), idleThreads.end(), gettid()) == idleThreads.end())
      idleThreads.push_back(gettid());
  }
  idleCalled.notify_all();
}
std::vector<std::string> threadsBefore;  // this process's threads before the boxes
std::vector<bool> sawCalls;  // for each dialog, whether the calls came
void awaitCalls() {
  idleThreadEnded = false;  // the thread of an earlier dialog has ended
  std::unique_lock<std::mutex> lock(idleMutex);
  int start = idleCalls;
  sawCalls.push_back(idleCalled.wait_for(lock, std::chrono::seconds(20), [&] { return idleCalls >= start + 3; }));
}
int boxSeeingCalls(SDL_Window*, int, const char*, const char*, bool) {
  awaitCalls();
  return 1;
}
int fileSeeingCalls(const char*, std::string* out) {
  std::vector<pid_t> callers;
  int start;
  {
    std::lock_guard<std::mutex> lock(idleMutex);
    callers = idleThreads;
    start = idleCalls;
  }
  for (pid_t tid : callers) {
    for (int i = 0; i < 60000 && exists("/proc/self/task/" + std::to_string(tid)); i++) usleep(1000);
  }
  bool newThread = false;
  for (const std::string& tid : listDir("/proc/self/task"))
    newThread = newThread || std::find(threadsBefore.begin(), threadsBefore.end(), tid) == threadsBefore.end();
  std::lock_guard<std::mutex> lock(idleMutex);
  sawCalls.push_back(newThread || idleCalls > start);
  *out = "/home/me/game.sfc";
  return 1;
}

TEST_F(Dialogs, TheOwnerKeepsGoingWhileABoxIsOpen) {
  mp_dialogs = {boxSeeingCalls, fileSeeingCalls};
  mp_modal_idle = countIdle;
  for (int which = 0; which < 2; which++) {
    SCOPED_TRACE(which == 0 ? "box" : "explanation box, then the file chooser");
    sawCalls.clear();
    threadsBefore = listDir("/proc/self/task");
    std::string out;
    if (which == 0) {
      mp_message(nullptr, "The port must be between 1 and 65535.");
      EXPECT_EQ(sawCalls, std::vector<bool>{true});
    } else {
      EXPECT_EQ(mp_ask_rom(&out), 1);
      EXPECT_EQ(sawCalls, (std::vector<bool>{true, false}));
    }
    EXPECT_TRUE(idleThreadEnded);
  }
  mp_modal_idle = nullptr;
}

// Each quit signal is taken; one ignored at the start (nohup) stays ignored.
TEST(QuitSignal, TakesTermIntAndHupButNotAnIgnoredOne) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    quit_catchSignals();
    raise(sig);
    EXPECT_EQ(quit_signal(), sig) << strsignal(sig);
    pollfd p = {quit_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    quit_release();
    EXPECT_EQ(quit_signal(), 0);
  }
  signal(SIGHUP, SIG_IGN);
  quit_catchSignals();
  raise(SIGHUP);
  EXPECT_EQ(quit_signal(), 0);
  quit_release();
  signal(SIGHUP, SIG_DFL);
}

// A box that waits for a process of its own (SDL's does, with waitpid, again after every
// signal): a quit signal ends that process, so the box returns. A child this process had
// before, and one another thread starts while the box is open, are left alone; a quit that a
// child took before (the tests' children catch the quit signals too) is none of this process's
// and no reason to stop watching. Each
// event waits for the one before: the box's process is there, the other thread forks, and only
// then the signal comes. The box's process ends by itself after a minute (SIGALRM) if nothing
// ends it.
struct WaitingBox {
  pid_t pid = -1;  // the box's process
  int status = 0;  // how it ended
  int go[2];       // to the other thread: fork now
  int forked[2];   // from it: the id of its child
  pid_t other = -1;
};
int waitingBox(void* v) {
  WaitingBox* b = static_cast<WaitingBox*>(v);
  b->pid = fork();
  if (b->pid == 0) {
    alarm(60);
    for (;;) pause();
  }
  if (b->pid < 0) return -2;
  char c = 0;
  (void)!write(b->go[1], &c, 1);
  (void)!read(b->forked[0], &b->other, sizeof b->other);
  kill(getpid(), SIGTERM);
  pid_t rc;
  while ((rc = waitpid(b->pid, &b->status, 0)) < 0 && errno == EINTR) {
  }
  return rc == b->pid ? 0 : -1;
}

TEST(QuitSignal, EndsABoxThatWaitsForItsProcess) {
  pid_t older = fork();
  if (older == 0) {
    for (;;) pause();
  }
  ASSERT_GT(older, 0);
  WaitingBox box;
  ASSERT_EQ(pipe(box.go), 0);
  ASSERT_EQ(pipe(box.forked), 0);
  std::thread starter([&] {
    char c;
    if (read(box.go[0], &c, 1) != 1) return;  // the box did not open
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sleep", "sleep", "infinity", (char*)nullptr);
      _exit(127);
    }
    (void)!write(box.forked[1], &pid, sizeof pid);
  });
  quit_catchSignals();
  pid_t catcher = fork();
  if (catcher == 0) {
    quit_catchSignals();
    raise(SIGTERM);
    _exit(0);
  }
  ASSERT_GT(catcher, 0);
  waitpid(catcher, nullptr, 0);
  int rc = mp_showUntilQuit(waitingBox, &box);
  close(box.go[1]);
  starter.join();
  for (int fd : {box.go[0], box.forked[0], box.forked[1]}) close(fd);
  EXPECT_EQ(quit_signal(), SIGTERM);
  quit_release();
  EXPECT_EQ(rc, 0);  // its process was waited for
  EXPECT_GT(box.pid, 0);
  EXPECT_TRUE(WIFSIGNALED(box.status) && WTERMSIG(box.status) == SIGKILL)
      << "the box's process ended with status " << box.status;  // by the watcher, not its alarm
  EXPECT_EQ(waitpid(older, nullptr, WNOHANG), 0);  // still running
  kill(older, SIGKILL);
  waitpid(older, nullptr, 0);
  ASSERT_GT(box.other, 0);
  EXPECT_EQ(waitpid(box.other, nullptr, WNOHANG), 0);  // still running
  kill(box.other, SIGKILL);
  waitpid(box.other, nullptr, 0);
}

// The descriptors this process has open (the folder's own among them, every time).
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A box whose process ends at once, as SDL's X11 box's does where it cannot load its font (GTK's
// box then follows). The box waits for it, as SDL's does, or ends right after the hand-off of
// its process, so that both reach the watcher together; then the process is waited for after.
struct QuickBox {
  bool waits;
  pid_t pid = -1;
};
int boxWhoseProcessEndsAtOnce(void* v) {
  QuickBox* b = static_cast<QuickBox*>(v);
  b->pid = fork();
  if (b->pid == 0) _exit(1);
  if (b->pid > 0 && b->waits) waitpid(b->pid, nullptr, 0);
  return -1;
}

TEST(QuitSignal, BoxesWhoseProcessEndsAtOnceLeaveNoDescriptor) {
  quit_catchSignals();
  for (bool waits : {true, false}) {
    int before = openDescriptors();
    for (int i = 0; i < 2000; i++) {
      QuickBox box = {waits};
      mp_showUntilQuit(boxWhoseProcessEndsAtOnce, &box);
      if (!waits && box.pid > 0) waitpid(box.pid, nullptr, 0);
    }
    int after = openDescriptors();
    printf("2000 boxes %s: open descriptors before %d, after %d\n",
           waits ? "waiting for their process" : "ending with its hand-off", before, after);
    EXPECT_EQ(after, before) << (waits ? "waiting" : "ending at once");
  }
  quit_release();
}

// The CPU time this process spent in f, in seconds.
template <class F>
double cpuSeconds(F f) {
  timespec a, b;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
}

// What a box's own process does when it gets a signal (its parent waits for it as SDL's box
// does), and whether it ended by that signal; the box is then held open a second, and the
// watcher's time on a processor or waiting for one meanwhile is taken (a thread that spins has
// it all, however busy the machine).
struct BoxRun {
  pid_t pid = -1;
  int status = 0;
  std::function<void(pid_t)> meanwhile;  // in the parent once the box's process runs
  double held = 0, watcherRunnable = -1;  // seconds
};

// The box watcher: the thread of this process that is neither the calling one nor the one that
// looks at the quit signals; 0 while there is none.
pid_t boxWatcher() {
  pid_t found = 0;
  for (const std::string& tid : listDir("/proc/self/task")) {
    if (atoi(tid.c_str()) != gettid() && readText("/proc/self/task/" + tid + "/comm") != "quit signals\n")
      found = atoi(tid.c_str());
  }
  return found;
}

// The seconds a thread of this process has spent on a processor or waiting for one; -1 without it.
double runnableSeconds(pid_t tid) {
  unsigned long long run, wait;
  std::string stat = readText("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  return sscanf(stat.c_str(), "%llu %llu", &run, &wait) == 2 ? (run + wait) / 1e9 : -1;
}

int boxThatWaits(void* v) {
  BoxRun* r = static_cast<BoxRun*>(v);
  int ready[2];
  if (pipe(ready) != 0) return -1;
  r->pid = fork();
  if (r->pid == 0) {
    close(ready[0]);
    close(ready[1]);  // it runs
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  if (r->meanwhile) r->meanwhile(r->pid);
  // As SDL's box: waits until its process ends, then is open on. The last resort, after 30 s, is
  // a signal no watcher sends.
  for (int i = 0; i < 3000 && waitpid(r->pid, &r->status, WNOHANG) == 0; i++) usleep(10000);
  if (waitpid(r->pid, nullptr, WNOHANG) == 0) {
    kill(r->pid, SIGUSR2);
    waitpid(r->pid, &r->status, 0);
  }
  pid_t watcher = boxWatcher();
  double before = runnableSeconds(watcher);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  usleep(1000000);  // held open for a second more
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double after = runnableSeconds(watcher);
  r->held = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  if (before >= 0 && after >= 0) r->watcherRunnable = after - before;
  return 0;
}

// Runs f in a child with the quit signals caught; what it returned.
template <class F>
std::string inCaughtChild(F f) {
  ChildResult r = runInChild([&](int fd) {
    quit_catchSignals();
    std::string text = f();
    (void)!write(fd, text.data(), text.size());
  });
  if (r.status >= 0 && !WIFEXITED(r.status)) r.out += " [ended by signal " + std::to_string(WTERMSIG(r.status)) + "]";
  return r.out;
}

// The box watcher waits for what it watches and spins for nothing: with a box held open a
// second after a quit signal, and after a signal sent to the box's own process alone, which
// ends that process (as a signal ends any process) and is no quit of the program.
TEST(QuitSignal, TheBoxWatcherNeitherSpinsNorTakesTheBoxsSignal) {
  // The box held open with `meanwhile` done to it: the quit, how its process ended, the CPU, and
  // the watcher's share of the held second on a processor or waiting for one.
  auto boxReport = [](void (*meanwhile)(pid_t)) {
    return inCaughtChild([meanwhile] {
      BoxRun run;
      run.meanwhile = meanwhile;
      double cpu = cpuSeconds([&] { mp_showUntilQuit(boxThatWaits, &run); });
      char text[200];
      snprintf(text, sizeof text, "quit %d, box process %s, %.3f CPU seconds, watcher runnable %.3f of the held time",
               quit_signal(), WIFSIGNALED(run.status) ? strsignal(WTERMSIG(run.status)) : "not signalled", cpu,
               run.watcherRunnable < 0 ? -1 : run.watcherRunnable / run.held);
      return std::string(text);
    });
  };
  std::string held = boxReport([](pid_t) { raise(SIGTERM); });  // a quit: the box's process is ended
  std::string own = boxReport([](pid_t box) { kill(box, SIGTERM); });
  printf("box held 1 s after a quit signal: %s\nafter a signal to the box's process alone: %s\n", held.c_str(),
         own.c_str());
  auto share = [](const std::string& text) {
    size_t at = text.find("watcher runnable ");
    return at == std::string::npos ? -1 : atof(text.c_str() + at + strlen("watcher runnable "));
  };
  double heldShare = share(held), ownShare = share(own);
  EXPECT_EQ(held.rfind("quit 15, box process Killed, ", 0), 0u) << held;
  EXPECT_EQ(own.rfind("quit 0, box process Terminated, ", 0), 0u) << own;
  EXPECT_GE(heldShare, 0) << held;  // the watcher was found
  EXPECT_LT(heldShare, 0.5) << held;  // a spinning watcher is runnable the whole second
  EXPECT_GE(ownShare, 0) << own;
  EXPECT_LT(ownShare, 0.5) << own;
}

// Runs the quit handlers in a child in the foreground of a terminal of its own and takes it
// through steps, each once the child has run the handler of the one before: the child keeps the
// quit signals blocked but while it waits, and says so after each handler. What the child says
// at the end ("quit N", the signal it quits for), or how it ended.
std::string stepsOnATerminal(const std::vector<int>& steps) {
  std::string slave;
  int master = openTerminal(&slave);
  int said[2], done[2];
  if (master < 0 || pipe2(said, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) return "no terminal";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    close(done[1]);
    takeTerminal(slave);
    sigset_t quits, none;
    sigemptyset(&quits);
    sigemptyset(&none);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quits, sig);
    sigprocmask(SIG_BLOCK, &quits, nullptr);
    quit_catchSignals();
    (void)!write(said[1], "r", 1);
    // A handler ends the wait (ppoll is never restarted); after the last step `done` is closed.
    for (pollfd p = {done[0], POLLIN, 0}; ppoll(&p, 1, nullptr, &none) < 0 && errno == EINTR;)
      (void)!write(said[1], "h", 1);
    // What a handler raised again (Ctrl+C pressed again) ends the child here: a ppoll that
    // finds `done` readable returns without taking a signal.
    sigprocmask(SIG_UNBLOCK, &quits, nullptr);
    std::string text = "quit " + std::to_string(quit_signal());
    (void)!write(said[1], text.data(), text.size());
    _exit(0);
  }
  close(said[1]);
  close(done[0]);
  return terminalSteps(pid, master, said[0], steps, [&] { close(done[1]); });
}

// Only Ctrl+C pressed again (a second SIGINT from the terminal) ends the program at once, by
// SIGINT; every other signal after the first (a log-out's SIGTERM and SIGHUP, a terminal's
// SIGHUP passed on twice, one Ctrl+C during a log-out, the SIGINT that a launcher in the same
// group passes on for the same key press, any SIGINT a process sends) is the same quit, the
// first one's.
TEST(QuitSignal, OnlyCtrlCPressedAgainEndsTheProgramAtOnce) {
  struct Row {
    std::vector<int> steps;
    bool atOnce;
  } rows[] = {
      {{SIGTERM, SIGHUP}, false},        {{SIGHUP, SIGHUP}, false},         {{SIGTERM, SIGTERM}, false},
      {{SIGINT, SIGTERM}, false},        {{SIGTERM, SIGINT}, false},        {{SIGINT, SIGHUP, SIGTERM}, false},
      {{SIGINT, SIGINT}, false},         {{ctrlC, SIGINT}, false},          {{SIGINT, ctrlC}, false},
      {{ctrlC, SIGTERM, SIGINT}, false}, {{ctrlC, ctrlC}, true},            {{SIGTERM, ctrlC, ctrlC}, true},
      {{ctrlC, SIGHUP, ctrlC}, true},    {{ctrlC, SIGINT, ctrlC}, true},
  };
  for (const Row& r : rows) {
    std::string name;
    for (int step : r.steps) name += (name.empty() ? "" : "+") + (step == ctrlC ? "Ctrl+C" : std::string(sigabbrev_np(step)));
    int first = r.steps[0] == ctrlC ? SIGINT : r.steps[0];
    EXPECT_EQ(stepsOnATerminal(r.steps), r.atOnce ? "ended by signal 2" : "quit " + std::to_string(first)) << name;
  }
}

// The handlers as installed, each with a step before it that sends `second` to this process
// once: that signal comes as the first one's handler starts.
struct sigaction installed[NSIG];
int second;
void sendsTheSecondFirst(int sig, siginfo_t* info, void* context) {
  if (int s = std::exchange(second, 0)) kill(getpid(), s);
  installed[sig].sa_sigaction(sig, info, context);
}

// The first quit signal is the one kept: a second that comes as its handler starts waits for
// that handler, whichever signals the two are.
TEST(QuitSignal, ASecondSignalWaitsForTheFirstOnesHandler) {
  static const int quits[] = {SIGTERM, SIGINT, SIGHUP};
  for (int first : quits) {
    for (int then : quits) {
      if (then == first) continue;
      std::string name = std::string(sigabbrev_np(first)) + "+" + sigabbrev_np(then);
      std::string out = inCaughtChild([first, then] {
        for (int sig : quits) {
          sigaction(sig, nullptr, &installed[sig]);
          if (!(installed[sig].sa_flags & SA_SIGINFO)) return std::string(sigabbrev_np(sig)) + " not caught";
          struct sigaction step = installed[sig];
          step.sa_sigaction = sendsTheSecondFirst;
          sigaction(sig, &step, nullptr);
        }
        second = then;
        raise(first);  // both handlers have run when it returns
        return "quit " + std::to_string(quit_signal());
      });
      EXPECT_EQ(out, "quit " + std::to_string(first)) << name;
    }
  }
}

// A box that forks its process A, which forks a child of its own; then a second process B,
// which the quit signal must end: the watcher does that only after taking everything that
// came through its pipe before B. A fills its lowest free descriptors first, so that its free
// numbers are free here too, and tells the lowest of them before its fork and how many
// descriptors that fork gave it; this process holds a file of its own at those numbers.
struct NestedFork {
  int gained = -1;  // descriptors A's fork gave A
  ino_t file = 0;   // this process's file
  std::vector<int> held;  // the numbers it holds that file at
  bool bKilled = false;   // B ended by SIGKILL while the box waited for it
};

int boxWithANestedFork(void* v) {
  NestedFork* r = static_cast<NestedFork*>(v);
  int said[2];
  if (pipe(said) != 0) return -1;
  pid_t a = fork();
  if (a == 0) {
    for (int i = 0; i < 4; i++) (void)!dup(said[1]);
    auto openOnes = [] {
      uint64_t set = 0;
      for (int fd = 0; fd < 64; fd++) set |= uint64_t(fcntl(fd, F_GETFD) >= 0) << fd;
      return set;
    };
    int lowest = dup(said[1]);
    close(lowest);
    uint64_t before = openOnes();
    pid_t inner = fork();
    if (inner == 0) _exit(0);
    waitpid(inner, nullptr, 0);
    int report[2] = {lowest, __builtin_popcountll(openOnes() & ~before)};
    (void)!write(said[1], report, sizeof report);
    for (;;) pause();
  }
  close(said[1]);
  int report[2] = {-1, -1};
  bool heard = read(said[0], report, sizeof report) == (ssize_t)sizeof report;
  close(said[0]);
  r->gained = report[1];
  int mine = open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fstat(mine, &st) == 0) r->file = st.st_ino;
  for (int fd = report[0]; heard && fd < report[0] + 8; fd++) {
    if (fcntl(fd, F_GETFD) < 0 && dup2(mine, fd) == fd) r->held.push_back(fd);
  }
  close(mine);
  pid_t b = fork();
  if (b == 0) {
    for (;;) pause();
  }
  raise(SIGTERM);
  // Ended by the watcher (else by this, after 30 s).
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && (ended = waitpid(b, &status, WNOHANG)) == 0; i++) usleep(10000);
  r->bKilled = ended == b && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  for (pid_t p : {a, b}) {
    if (p == ended) continue;
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  return 0;
}

// A fork made inside the box's own process is that process's: the watcher takes nothing from
// it and leaves this process's descriptors at that process's numbers alone, and the quit ends
// the box's next process all the same.
TEST(QuitSignal, AForkInsideTheBoxsProcessIsNotTheBoxs) {
  std::string out = inCaughtChild([] {
    NestedFork r;
    mp_showUntilQuit(boxWithANestedFork, &r);
    int kept = 0;
    for (int fd : r.held) {
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_ino == r.file) kept++;
    }
    return "gained " + std::to_string(r.gained) + ", kept " + std::to_string(kept) + " of " +
           std::to_string(r.held.size()) + (r.bKilled ? ", B killed" : ", B not ended by the quit");
  });
  EXPECT_EQ(out, "gained 0, kept 8 of 8, B killed");
}

}  // namespace
