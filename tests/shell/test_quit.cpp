// The quit signals in a real copy of the program in play, with every thread it runs there (the
// output writer's, the sound's): the first of two signals is the quit whichever thread the
// kernel would give the second.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "src/main.h"
#include "src/play.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "tests/shell/run.h"

namespace {

const int quits[] = {SIGTERM, SIGINT, SIGHUP};

// The handlers as installed, each with a step before it: the first signal's sends `second` to
// the process as it starts, then takes `stretchMs` before the handler goes on. Handlers that
// began, and those still running, on any thread.
struct sigaction installed[NSIG];
std::atomic<int> second, entered, running;
long stretchMs;
void stretchedFirst(int sig, siginfo_t* info, void* context) {
  entered++;
  running++;
  if (int s = second.exchange(0)) {
    kill(getpid(), s);
    timespec t = {stretchMs / 1000, stretchMs % 1000 * 1000000};
    nanosleep(&t, nullptr);
  }
  installed[sig].sa_sigaction(sig, info, context);
  running--;
}

// Whether a quit signal waits to be taken, by the main thread or by any.
bool quitWaits() {
  std::string status = readText("/proc/self/status");
  for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    size_t at = status.find(field);
    unsigned long long set = at == std::string::npos ? 0 : strtoull(status.c_str() + at + strlen(field), nullptr, 16);
    for (int sig : quits) {
      if (set >> (sig - 1) & 1) return true;
    }
  }
  return false;
}

// The quit that `first` and then `then` leave, once each has been taken and no handler runs
// (-1 when that did not come); the handlers are installed afresh after it.
int keptOf(int first, int then) {
  for (int sig : quits) {
    sigaction(sig, nullptr, &installed[sig]);
    struct sigaction step = installed[sig];
    step.sa_sigaction = stretchedFirst;
    sigaction(sig, &step, nullptr);
  }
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
// each ordered pair of quit signals N times, the first one's handler taking VX_SIGNAL_STRETCH_MS
// (30 by default), and prints a line for each: "SIGTERM+SIGINT: the first kept N of N" (and
// what else was kept); then play ends.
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
    const char* stretch = getenv("VX_SIGNAL_STRETCH_MS");
    stretchMs = stretch ? atol(stretch) : 30;
    play_passHook = sendPairs;
    char* argv[] = {const_cast<char*>("vxrs"), const_cast<char*>("--bot"), nullptr};
    _exit(shellMain(2, argv));
  }
};
const testing::Environment* const signalPairsCopy = testing::AddGlobalTestEnvironment(new SignalPairsCopy);

// Each ordered pair of quit signals, 20 times each, in --bot play with its output and error on
// one pipe read at once (the writer's threads run): the second comes while the first one's
// handler runs, stretched to 30 ms, and waits for it wherever the kernel would deliver it.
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
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
  close(p[0]);
  int status = exitWithin(pid, 120);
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

}  // namespace
