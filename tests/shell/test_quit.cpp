// The quit is the main thread's: in a real copy of the program in play, with every thread it runs
// there (the output writer's, the sound's), the first of two signals is the quit whichever thread
// the kernel would give the second; the program's own threads take none, and a thread that takes
// one all the same hands it on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/main.h"
#include "src/play.h"
#include "src/platform/boxwatch.h"
#include "src/platform/mpwin.h"
#include "src/platform/outwriter.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "tests/shell/run.h"

extern char** environ;

namespace {

const int quits[] = {SIGTERM, SIGINT, SIGHUP};

// Whether sig waits to be taken by the main thread, or by the process (its status shows both):
// async-signal-safe.
bool waitsForTheMainThread(int sig) {
  char text[8192];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
  if (fd >= 0) close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const char* at = strstr(text, field);
    if (at && (strtoull(at + strlen(field), nullptr, 16) >> (sig - 1) & 1)) return true;
  }
  return false;
}

// The handlers as installed, each with a step before it: the first signal's sends `second` to
// the process as it starts, and goes on once that one has its place: waiting for the main
// thread (blocked wherever it could go), or taken by a handler on another thread that has
// returned. Handlers that began, and those still running, on any thread.
struct sigaction installed[NSIG];
std::atomic<int> second, entered, running;
void stretchedFirst(int sig, siginfo_t* info, void* context) {
  entered++;
  running++;
  if (int s = second.exchange(0)) {
    kill(getpid(), s);
    timespec ms = {0, 1000000};
    for (int i = 0; i < 10000 && !waitsForTheMainThread(s) && !(entered >= 2 && running == 1); i++)
      nanosleep(&ms, nullptr);
  }
  installed[sig].sa_sigaction(sig, info, context);
  running--;
}

// Whether a quit signal waits to be taken, by the main thread or by any.
bool quitWaits() {
  for (int sig : quits) {
    if (pendingIn(getpid(), sig)) return true;
  }
  return false;
}

// The step before each quit handler installed now.
void wrapHandlers() {
  for (int sig : quits) {
    sigaction(sig, nullptr, &installed[sig]);
    struct sigaction step = installed[sig];
    step.sa_sigaction = stretchedFirst;
    sigaction(sig, &step, nullptr);
  }
}

// The quit that `first` and then `then` leave, once each has been taken and no handler runs
// (-1 when that did not come); the handlers are installed afresh after it.
int keptOf(int first, int then) {
  wrapHandlers();
  entered = 0;
  second = then;
  kill(getpid(), first);
  bool done = false;
  for (int i = 0; i < 6000 && !(done = entered >= 2 && running == 0 && !quitWaits()); i++) usleep(1000);
  int kept = quit_signal();
  quit_release();
  quit_catchSignals();
  return done ? kept : -1;
}

// As a copy of this test program with VX_SIGNAL_PAIRS=N: --bot play, which at frame 10 sends
// each ordered pair of quit signals N times, the first one's handler going on once the second
// has its place, and prints a line for each: "SIGTERM+SIGINT: the first kept N of N" (and what
// else was kept); then play ends.
int pairRuns;
void sendPairs(Play* p) {
  if (p->frame < 10) return;
  for (int first : quits) {
    for (int then : quits) {
      if (then == first) continue;
      int firstKept = 0;
      std::string others;
      for (int i = 0; i < pairRuns; i++) {
        int kept = keptOf(first, then);
        if (kept == first) {
          firstKept++;
        } else {
          others += " " + (kept < 0 ? std::string("none") : std::string("SIG") + sigabbrev_np(kept));
        }
      }
      printf("SIG%s+SIG%s: the first kept %d of %d%s%s\n", sigabbrev_np(first), sigabbrev_np(then), firstKept,
             pairRuns, others.empty() ? "" : "; kept instead:", others.c_str());
    }
  }
  p->running = false;
}

class SignalPairsCopy : public testing::Environment {
  void SetUp() override {
    const char* runs = getenv("VX_SIGNAL_PAIRS");
    if (!runs) return;
    pairRuns = atoi(runs);
    play_passHook = sendPairs;
    char* argv[] = {const_cast<char*>("vxrs"), const_cast<char*>("--bot"), nullptr};
    _exit(shellMain(2, argv));
  }
};
const testing::Environment* const signalPairsCopy = testing::AddGlobalTestEnvironment(new SignalPairsCopy);

// Each ordered pair of quit signals, 20 times each, in --bot play with its output and error on
// one pipe read at once (the writer's threads run): the second comes while the first one's
// handler runs, which goes on only once the second waits for it, or was taken elsewhere.
TEST(QuitSignal, TheFirstIsKeptWithThePlayThreadsRunning) {
  std::string dir = makeTempDir();
  ASSERT_TRUE(installProgram(dir, mp_program()));
  ASSERT_TRUE(writeFile(dir + "Vexaris (USA).sfc", testImage()));
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(p[1], 1);
    dup2(p[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setenv("VX_SIGNAL_PAIRS", "20", 1);
    execProgram(dir, {"--gtest_filter=QuitSignal.TheFirstIsKeptWithThePlayThreadsRunning"});
  }
  ASSERT_GT(pid, 0);
  close(p[1]);
  std::string out;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120); std::chrono::steady_clock::now() < end;) {
    pollfd pf = {p[0], POLLIN, 0};
    if (poll(&pf, 1, 1000) != 1) continue;
    char buf[4096];
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  close(p[0]);
  int status = exitWithin(pid, 10);
  for (int first : quits) {
    for (int then : quits) {
      if (then == first) continue;
      std::string pair = std::string("SIG") + sigabbrev_np(first) + "+SIG" + sigabbrev_np(then) + ": ";
      size_t at = out.find(pair);
      std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
      printf("%s\n", line.empty() ? (pair + "no line").c_str() : line.c_str());
      EXPECT_EQ(line, pair + "the first kept 20 of 20") << out;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  removeTree(dir);
}

// This process's threads but the calling one, once each waits in a call (a thread that is only
// starting has every signal blocked): "N, of which M take a quit signal".
std::string otherThreads() {
  for (int tries = 0;; tries++) {
    int others = 0, open = 0;
    bool starting = false;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == gettid()) continue;
      std::string task = std::string("/proc/self/task/") + e->d_name;
      starting = starting || readText(task + "/syscall").rfind("running", 0) == 0;
      unsigned long long blocked = signalSet(readText(task + "/status"), "SigBlk");
      others++;
      for (int sig : quits) {
        if (!(blocked >> (sig - 1) & 1)) {
          open++;
          break;
        }
      }
    }
    if (d) closedir(d);
    if (!starting || tries == 10000)
      return std::to_string(others) + ", of which " + std::to_string(open) + " take a quit signal";
    usleep(1000);
  }
}

// The program's own threads beside a box: the box watcher, and the one that keeps an online
// session alive while a box or a dialog is open, each beside the one that looks at the threads'
// pending signals. None takes a quit signal.
std::string seenInTheBox;
TEST(QuitSignal, TheBoxsThreadsTakeNone) {
  ChildResult r = runInChild([](int fd) {
    quit_catchSignals();
    std::string seen = "watcher: " + std::to_string(mp_showUntilQuit([](void*) {
                         seenInTheBox = otherThreads();
                         return 0;
                       }, nullptr)) + " " + seenInTheBox;
    mp_modal_idle = [](void*) {};
    mp_unattended = false;
    mp_dialogs.box = [](SDL_Window*, int, const char*, const char*, bool) {
      seenInTheBox = otherThreads();
      return 0;
    };
    mp_alert(nullptr, "a box");
    seen += "; keeping the session: " + seenInTheBox;
    (void)!write(fd, seen.data(), seen.size());
  });
  printf("other threads while a box shows: %s\n", r.out.c_str());
  EXPECT_EQ(r.out,
            "watcher: 0 2, of which 0 take a quit signal; keeping the session: 2, of which 0 take a quit signal");
}

// A thread started with the quit signals open (as a library may start one later) takes each
// signal while the main thread blocks them, and hands it on to the main thread as it came:
// whether the terminal sent it (Ctrl+C typed, here on a terminal of the child's own) or a process
// did. The thread blocks them from the first on. In a child: each step once the main thread has
// taken the one before; what the child says at the end, or how it ended.
std::string handedOn(const std::vector<int>& steps) {
  std::string slave;
  int master = openTerminal(&slave);
  int said[2];
  if (master < 0 || pipe2(said, O_CLOEXEC) != 0) return "no terminal";
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    takeTerminal(slave);
    quit_catchSignals();
    int never[2];
    if (pipe(never) != 0) _exit(3);
    std::thread open([&] {
      char c;
      (void)!read(never[0], &c, 1);
    });
    // The other thread, once it waits in its read (while it starts, it blocks every signal).
    pid_t other = 0;
    for (int t = 0; t < 60000 && (!other || readText("/proc/self/task/" + std::to_string(other) + "/syscall")
                                                     .rfind("running", 0) == 0);
         t++) {
      DIR* d = opendir("/proc/self/task");
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != gettid()) other = atoi(e->d_name);
      }
      closedir(d);
      usleep(1000);
    }
    sigset_t quitSet, none;
    sigemptyset(&quitSet);
    sigemptyset(&none);
    for (int sig : quits) sigaddset(&quitSet, sig);
    pthread_sigmask(SIG_BLOCK, &quitSet, nullptr);
    (void)!write(said[1], "r", 1);
    const unsigned long long quitBits = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGHUP - 1);
    auto status = [](pid_t tid) { return readText("/proc/self/task/" + std::to_string(tid) + "/status"); };
    wrapHandlers();
    bool otherBlocks = false;
    for (size_t i = 0; i < steps.size(); i++) {
      // Taken here once it waits for this thread: handed on to it, or left to the process while
      // the other thread blocks them; else decided where it was taken.
      int before = entered;
      for (int t = 0; t < 60000; t++) {
        otherBlocks = (signalSet(status(other), "SigBlk") & quitBits) == quitBits;
        std::string mine = status(gettid());
        unsigned long long own = signalSet(mine, "SigPnd") & quitBits, shared = signalSet(mine, "ShdPnd") & quitBits;
        if (own || (otherBlocks && shared) || (entered > before && running == 0 && !own && !shared)) break;
        usleep(1000);
      }
      if (quitWaits()) sigsuspend(&none);
      (void)!write(said[1], "h", 1);
    }
    // What a handler raised again (Ctrl+C pressed again) ends the child here.
    pthread_sigmask(SIG_UNBLOCK, &quitSet, nullptr);
    // The mask the other thread returned to: read once no handler runs and it waits in its read
    // again (inside a handler, the handler's mask blocks them).
    char inItsRead[32];
    snprintf(inItsRead, sizeof inItsRead, "%ld 0x%x ", (long)SYS_read, never[0]);
    std::string call = "/proc/self/task/" + std::to_string(other) + "/syscall";
    for (int t = 0; t < 60000 && !(running == 0 && readText(call).rfind(inItsRead, 0) == 0); t++) usleep(1000);
    otherBlocks = (signalSet(status(other), "SigBlk") & quitBits) == quitBits;
    std::string blocked = otherBlocks ? "blocks them" : "takes them";
    std::string text = "quit " + std::to_string(quit_signal()) + ", the other thread " + blocked;
    (void)!write(said[1], text.data(), text.size());
    _exit(0);
  }
  close(said[1]);
  return terminalSteps(pid, master, said[0], steps);
}

TEST(QuitSignal, AThreadThatTakesOneHandsItOnAsItCame) {
  struct Row {
    const char* name;
    std::vector<int> steps;
    const char* said;
  } rows[] = {
      {"SIGTERM", {SIGTERM}, "quit 15, the other thread blocks them"},
      {"SIGINT from a process, then Ctrl+C", {SIGINT, ctrlC}, "quit 2, the other thread blocks them"},
      {"Ctrl+C pressed again", {ctrlC, ctrlC}, "ended by signal 2"},
  };
  for (const Row& r : rows) EXPECT_EQ(handedOn(r.steps), r.said) << r.name;
}

// The thread of pid whose name begins with `name`; 0 while there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  pid_t found = 0;
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && readText(tasks + e->d_name + "/comm").rfind(name, 0) == 0) found = atoi(e->d_name);
    }
    closedir(d);
  }
  return found;
}

// A quit signal sent to a single thread (tgkill) is a quit, whichever thread takes it: the main
// one, the output writer's two (the output a pipe), SDL's sound thread, the one that looks at the
// others' pending signals. SIGTERM, SIGHUP and SIGINT to each, in --bot play: the copy ends with
// 0 and the battery saved. The time from the signal to the end is printed.
TEST(QuitSignal, OneSentToASingleThreadIsAQuit) {
  for (const char* thread : {"vxrs", "output 1", "output intake", "SDLAudio", "quit signals"}) {
    for (int sig : quits) {
      SCOPED_TRACE(std::string(thread) + ", SIG" + sigabbrev_np(sig));
      ProgramCopy c;
      ASSERT_TRUE(c.ready && c.start({"--bot"}));
      ASSERT_TRUE(c.waitFor("ramsize: 8192\n", 60000)) << c.out;
      pid_t tid = 0;
      for (int i = 0; i < 6000 && !(tid = threadNamed(c.pid, thread)); i++) c.readSome(10);
      ASSERT_GT(tid, 0) << "no thread " << thread;
      auto sent = std::chrono::steady_clock::now();
      ASSERT_EQ(syscall(SYS_tgkill, c.pid, tid, sig), 0) << strerror(errno);
      int code = c.finish(20000);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      size_t battery = readFile(c.dir + "vxrs.srm").size();
      printf("SIG%s to %s: exit %d after %.2f s, battery %zu\n", sigabbrev_np(sig), thread, code, took, battery);
      EXPECT_EQ(code, 0) << c.out;
      EXPECT_EQ(battery, 8192u);
    }
  }
}

// The signals a program that the program's libraries start gets blocked, as its status shows
// them (hex), started in one of five ways: "posix_spawn", "posix_spawnp", "g_spawn_sync", "fork"
// (and exec, as a library does without the spawn functions), "system" (the shell's own, which
// execs the program); "" when it did not start.
std::string maskOfAStart(const std::string& how, const std::string& dir) {
  std::string seen = dir + "status.txt";
  unlink(seen.c_str());
  const char* argv[] = {"grep", "SigBlk", "/proc/self/status", nullptr};
  pid_t pid = -1;
  if (how == "posix_spawn" || how == "posix_spawnp") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = how == "posix_spawn" ? posix_spawn(&pid, "/bin/grep", &fa, nullptr, (char* const*)argv, environ)
                                  : posix_spawnp(&pid, "grep", &fa, nullptr, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "";
    waitpid(pid, nullptr, 0);
  } else if (how == "g_spawn_sync") {
    gchar* out = nullptr;
    if (!g_spawn_sync(nullptr, (char**)argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, nullptr,
                      nullptr))
      return "";
    writeText(seen, out ? out : "");
    g_free(out);
  } else if (how == "system") {
    if (system(("exec grep SigBlk /proc/self/status >'" + seen + "'").c_str()) != 0) return "";
  } else {
    pid = fork();
    if (pid == 0) {
      int fd = open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      execv("/bin/grep", (char* const*)argv);
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
  }
  std::string text = readText(seen);
  size_t at = text.find(":\t");
  return at == std::string::npos ? "" : text.substr(at + 2, 16);
}

// A program that a library starts gets the quit signals as this program was given them: the
// quit is this program's alone, and the threads that leave it to the main one (every thread
// started while the quit signals are held, a library's too, and the main thread meanwhile, as
// while GTK or SDL starts) start no program that would never take one. In a child whose starter
// blocked SIGHUP, its output a pipe (the writer takes it over) or a file: the programs started
// have SIGHUP blocked, and SIGUSR1 too where the thread that starts one blocked that itself. The
// shell of system() too where the writer takes the output over (the C library's own system()
// passes the caller's mask).
TEST(QuitSignal, AProgramALibraryStartsGetsThemAsTheProgramWasGivenThem) {
  std::string dir = makeTempDir();
  for (bool toAPipe : {true, false}) {
    SCOPED_TRACE(toAPipe ? "output a pipe" : "output a file");
    std::vector<std::string> hows = {"posix_spawn", "posix_spawnp", "g_spawn_sync", "fork"};
    if (toAPipe) hows.push_back("system");
    ChildResult r = runInChild([&](int fd) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) _exit(3);
      int out = toAPipe ? p[1] : open((dir + "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      sigset_t hup, usr1;
      sigemptyset(&hup);
      sigaddset(&hup, SIGHUP);
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      pthread_sigmask(SIG_BLOCK, &hup, nullptr);
      quit_catchSignals();
      out_start(true);
      std::string seen = std::string("taken over: ") + (out_waits(1) ? "yes" : "no") + "\n";
      for (const std::string& how : hows) {
        QuitSignalsHeld held;
        std::string byMain = maskOfAStart(how, dir), byThread;
        std::thread([&] { byThread = maskOfAStart(how, dir); }).join();
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        std::string withUsr1 = maskOfAStart(how, dir);
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        seen += how + ": the main thread " + byMain + ", a thread started meanwhile " + byThread +
                ", with SIGUSR1 blocked " + withUsr1 + "\n";
      }
      (void)!write(fd, seen.data(), seen.size());
      out_drain();
    });
    printf("%s", r.out.c_str());
    std::string expected = std::string("taken over: ") + (toAPipe ? "yes" : "no") + "\n";
    for (const std::string& how : hows)
      expected += how +
                  ": the main thread 0000000000000001, a thread started meanwhile 0000000000000001, with SIGUSR1 "
                  "blocked 0000000000000201\n";
    EXPECT_EQ(r.out, expected);
  }
  removeTree(dir);
}

// The new copy gets the signal mask the program had, not the one that holds the quit signals
// while the spawn is decided: none blocked, or SIGUSR1 as whoever started the program blocked it.
// This test program, started again, says what it got (VX_RELAUNCH_REPORT).
TEST(Relaunch, TheNewCopyGetsTheProgramsSignalMask) {
  std::string dir = makeTempDir(), report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "SIGUSR1 blocked" : "none blocked");
    if (blocked) pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    int started = mp_relaunch({});
    if (blocked) pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    ASSERT_EQ(started, 1);
    waitForFile(report);
    std::string text = readText(report);
    EXPECT_TRUE(has(text, blocked ? "\nblocked: USR1\n" : "\nblocked:\n")) << text;
    unlink(report.c_str());
  }
  unsetenv("VX_RELAUNCH_REPORT");
  removeTree(dir);
}

// A quit signal that comes while the spawn is decided (here: as the spawn hook runs) starts no
// copy, and is this program's quit once the spawn is given up; one that the program ignores
// (SIGHUP under nohup), which waits as well while the quit signals are held, is no quit: the
// copy starts.
int heldSignal;
TEST(Relaunch, ASignalAtTheSpawnIsAQuitOnlyWhenTaken) {
  std::string dir = makeTempDir(), report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);  // a copy started ends at once
  struct Row {
    int sig;
    bool ignored;
    int started, quit;
  } rows[] = {{SIGTERM, false, -1, SIGTERM}, {SIGHUP, true, 1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(sigabbrev_np(r.sig));
    if (r.ignored) signal(r.sig, SIG_IGN);
    quit_catchSignals();
    heldSignal = r.sig;
    mp_spawnHook = [](const char*, const std::vector<std::string>&) { raise(heldSignal); };
    int started = mp_relaunch({});
    mp_spawnHook = nullptr;
    int quit = quit_signal();
    quit_release();
    if (r.ignored) signal(r.sig, SIG_DFL);
    EXPECT_EQ(started, r.started);
    EXPECT_EQ(quit, r.quit);
    if (started == 1) waitForFile(report);
    EXPECT_EQ(exists(report), started == 1);
    unlink(report.c_str());
  }
  unsetenv("VX_RELAUNCH_REPORT");
  removeTree(dir);
}

// As a copy of this test program with VX_QUIT_IN_SPAWN=PATH, posix_spawn stretched
// (stretchTheSpawn): catches the quit signals and relaunches this program, which writes its report
// to PATH once it runs (VX_RELAUNCH_REPORT); then says "started S, quit Q, a copy left: yes|no,
// its report: yes|no" (a copy left: a child of this one, running or ended; its report: once that
// has ended), with the report's mask and descriptors where there is one.
class QuitInSpawnCopy : public testing::Environment {
  void SetUp() override {
    const char* report = getenv("VX_QUIT_IN_SPAWN");
    if (!report) return;
    std::string path = report;
    unsetenv("VX_QUIT_IN_SPAWN");
    setenv("VX_RELAUNCH_REPORT", path.c_str(), 1);
    quit_catchSignals();
    int started = mp_relaunch({});
    int quit = quit_signal();
    bool left = waitpid(-1, nullptr, WNOHANG) >= 0;
    if (left) waitpid(-1, nullptr, 0);
    std::string text = readText(path), said = "started " + std::to_string(started) + ", quit " +
                                               std::to_string(quit) + ", a copy left: " + (left ? "yes" : "no") +
                                               ", its report: " + (exists(path) ? "yes" : "no");
    for (const char* line : {"\nblocked:", "\nothers="}) {
      size_t at = text.find(line);
      if (at != std::string::npos) said += "; " + text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    printf("%s\n", said.c_str());
    fflush(stdout);
    _exit(0);
  }
};
const testing::Environment* const quitInSpawnCopy = testing::AddGlobalTestEnvironment(new QuitInSpawnCopy);

// A quit signal that comes inside posix_spawn itself, once the last look before it is past, ends
// the copy it started before the copy does anything (here: before its report), and is this
// program's quit: as the spawn is entered, the spawn taking 300 ms; and with the copy running,
// waiting for its start word, before the spawn returns. Without a signal, the copy starts as
// ever, with the program's mask and no descriptor beyond 0-2.
TEST(Relaunch, AQuitInsideTheSpawnEndsTheCopyBeforeItDoesAnything) {
  struct Row {
    const char* name;
    int sig, beforeMs;
    bool untilTheWord;
    const char* said;
  } rows[] = {
      {"SIGTERM as the spawn is entered, which takes 300 ms", SIGTERM, 300, false,
       "started -1, quit 15, a copy left: no, its report: no"},
      {"SIGHUP as the spawn is entered, the copy waiting for its word before it returns", SIGHUP, 0, true,
       "started -1, quit 1, a copy left: no, its report: no"},
      {"SIGINT as the spawn is entered, 300 ms before, the copy waiting after", SIGINT, 300, true,
       "started -1, quit 2, a copy left: no, its report: no"},
      {"no signal, 300 ms before, the copy waiting after", 0, 300, true,
       "started 1, quit 0, a copy left: yes, its report: yes; blocked:; others=0"},
  };
  std::string dir = makeTempDir();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string report = dir + "report.txt";
    unlink(report.c_str());
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(p[1], 1);
      sigset_t quitSet;
      sigemptyset(&quitSet);
      for (int sig : quits) {
        signal(sig, SIG_DFL);
        sigaddset(&quitSet, sig);
      }
      pthread_sigmask(SIG_UNBLOCK, &quitSet, nullptr);
      stretchTheSpawn(r.sig, r.beforeMs, r.untilTheWord);
      setenv("VX_QUIT_IN_SPAWN", report.c_str(), 1);
      std::string self = mp_program();
      const char* argv[] = {self.c_str(), "--gtest_filter=Relaunch.AQuitInsideTheSpawnEndsTheCopyBeforeItDoesAnything",
                            nullptr};
      execv(self.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(p[0]);
    int status = exitWithin(pid, 60);
    size_t at = out.find("started ");
    std::string said = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    printf("%s: %s\n", r.name, said.c_str());
    EXPECT_EQ(said, r.said) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  removeTree(dir);
}

}  // namespace
