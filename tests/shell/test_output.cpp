// Output that is gone (a reader that went: head after its lines, tee ended by the Ctrl+C to the
// group) or blocked (a full pipe nobody reads, a terminal whose output is stopped as by Ctrl+S),
// on real processes: play goes on, and a quit ends it with the save as without that output.
#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <malloc.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "folder_test.h"
#include "src/main.h"
#include "src/mpdialog.h"
#include "src/mpmenu.h"
#include "src/platform/crashhooks.h"
#include "src/platform/files.h"
#include "src/platform/outwriter.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "src/play.h"
#include "tests/netplay/loopback.h"

extern char** environ;

// The last words' assertion is a real one, failing in every build.
#undef NDEBUG
#include <cassert>

namespace {

using Clock = std::chrono::steady_clock;

// As a copy of this test program in a program folder of its own (PlayOutput below): --bot
// play, whose pass at frame 10 does what VX_LAST_WORDS says. "f2 N": F2 pressed N times, each
// press printing its line. "leave N": N lines on standard output, then Leave from the menu.
// "errors N": N lines of 108 bytes on standard error, then "errors printed" on standard output,
// and play goes on ("errors N quit": then ends as by Esc).
// "mixed": the lines of mixedLine, then play ends as by Esc. "raw write": 2,000 lines, one of
// 5,001 bytes written straight to descriptor 1, then "after the raw write" on standard error,
// and play goes on. Else the last words: 1000 lines on each standard stream, then the end it
// names. "a structured warning": GLib's structured warning, then play ends (fatal with
// G_DEBUG=fatal-warnings). "abort mid-line": a line without its end on each stream, then
// abort(). A crash: "SIGSEGV" (a page that cannot be written), "SIGBUS" (past a mapped file's
// end), "SIGFPE" (an integer division by zero), "SIGILL" (an undefined instruction), "SIGTRAP"
// (a breakpoint), "double free" (the C library's own message, then abort()), "double free
// (top)" (the same inside the allocator, its lock held), "SIGSEGV to output 1" or "SIGSEGV to
// output intake" (the signal sent to that thread of the writer's), "SIGSEGV of a printing
// thread" (sent to a thread that prints numbered lines), "stack overflow on a thread" (a
// thread of the program's own whose stack runs out), "heap overflow" (a read past a block: a
// sanitizer's report); with VX_CRASH_MARK, a file of that path says the crash comes next, and
// one of that path with ".end", which holds the crashing thread's id, that the crash is the end. Else
// a GLib warning (with "glib info", GLib's info and debug message before it) and an SDL error,
// and then "gerror" (g_error), "quit" (play ends as by Esc), "exit" (exit(1), as newSnes after
// "Failed to load rom"), "abort", or "assert" (a failed one). "burst": up to 200,000 lines of
// 100 bytes on standard output at once, until a quit signal came, then play goes on.
std::string lastWords;

// Line i of "mixed": six ways of writing, in turn, to standard output and to standard error.
const char* const mixedWays[] = {"printf", "write(1)", "std::cout", "fprintf(stderr)", "write(2)", "std::cerr"};
const int mixedLines = 1200;
std::string mixedLine(int i) { return "line " + std::to_string(i) + " by " + mixedWays[i % 6] + "\n"; }

// The id of this process's thread named `name`, or 0.
pid_t threadNamed(const std::string& name) {
  pid_t found = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && readText(std::string("/proc/self/task/") + e->d_name + "/comm") == name + "\n")
        found = atoi(e->d_name);
    }
    closedir(d);
  }
  return found;
}

// Calls itself until the stack runs out.
__attribute__((noinline)) int deeper(int depth) {
  volatile char frame[1024];
  frame[0] = (char)depth;
  static volatile int never = -1;
  if (depth == never) return 0;
  return deeper(depth + 1) + frame[0];
}

__attribute__((no_sanitize("undefined"))) void crash(const std::string& how) {
  if (const char* mark = getenv("VX_CRASH_MARK")) writeText(mark, how);
  if (how == "SIGSEGV") {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *(volatile char*)page = 1;
  } else if (how == "SIGBUS") {
    int fd = memfd_create("empty", MFD_CLOEXEC);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    *(volatile char*)page = 1;
  } else if (how == "SIGFPE") {
    volatile int one = 1, zero = 0, quotient = one / zero;
    (void)quotient;
  } else if (how == "SIGILL") {
    __builtin_trap();
  } else if (how == "SIGTRAP") {
    G_BREAKPOINT();
  } else if (how == "double free") {
    char* volatile block = (char*)malloc(16);
    free(block);
    free(block);
  } else if (how == "double free (top)") {
    // Too large for the thread's cache and taken from the top of the heap: freed, it joins the
    // top, which the second free finds ("double free or corruption (top)").
    char* volatile block = (char*)malloc(100000);
    free(block);
    free(block);
  } else if (how.rfind("SIGSEGV to ", 0) == 0) {
    std::string name = how.substr(strlen("SIGSEGV to "));
    pid_t to = threadNamed(name);
    if (!to) {
      fprintf(stderr, "no thread named %s\n", name.c_str());
      return;
    }
    syscall(SYS_tgkill, getpid(), to, SIGSEGV);
    for (;;) pause();
  } else if (how == "SIGSEGV of a printing thread") {
    // A thread printing numbered lines to its standard output, a file, as the signal comes: sent
    // once 100 are printed, while its write waits for another thread's large writes to the same
    // file, it comes as that write returns.
    static std::atomic<pid_t> to{0};
    static std::atomic<int> printed{0};
    static std::atomic<bool> sent{false};
    std::thread([] {
      to = gettid();
      for (int i = 0;; i++) {
        printf("printing thread line %d\n", i);
        printed++;
      }
    }).detach();
    while (printed < 100) usleep(1000);
    std::thread([] {
      std::string other;
      while (other.size() < (8 << 20)) other += "another thread's line\n";
      while (!sent) (void)!write(1, other.data(), other.size());
    }).detach();
    while (!inCall(getpid(), to, {SYS_write, SYS_writev})) usleep(100);
    syscall(SYS_tgkill, getpid(), to.load(), SIGSEGV);
    sent = true;
    for (;;) pause();
  } else if (how == "stack overflow on a thread") {
    std::thread([] { deeper(0); }).join();
  } else if (how == "heap overflow") {
    char* volatile block = (char*)malloc(16);
    volatile char past = block[16];
    (void)past;
  }
}

void sayLastWords(Play* p) {
  static bool said;
  if (p->frame < 10 || said) return;
  said = true;
  int n;
  if (sscanf(lastWords.c_str(), "f2 %d", &n) == 1) {
    for (int i = 0; i < n; i++) {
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
  if (sscanf(lastWords.c_str(), "errors %d", &n) == 1) {
    std::string line(80, 'e');
    for (int i = 0; i < n; i++) fprintf(stderr, "standard error line %06d %s\n", i, line.c_str());
    printf("errors printed\n");
    if (has(lastWords, " quit")) p->running = false;
    return;
  }
  if (sscanf(lastWords.c_str(), "leave %d", &n) == 1) {
    for (int i = 0; i < n; i++) printf("standard output line %d\n", i);
    mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_LEAVE, 0);
    return;
  }
  if (lastWords == "mixed") {
    for (int i = 0; i < mixedLines; i++) {
      std::string line = mixedLine(i);
      int way = i % 6;
      if (way == 0) printf("%s", line.c_str());
      if (way == 1) (void)!write(1, line.data(), line.size());
      if (way == 2) std::cout << line;
      if (way == 3) fprintf(stderr, "%s", line.c_str());
      if (way == 4) (void)!write(2, line.data(), line.size());
      if (way == 5) std::cerr << line;
    }
    p->running = false;
    return;
  }
  if (lastWords == "burst") {
    std::string line(88, 'x');
    for (int i = 0; i < 200000 && !quit_signal(); i++) printf("burst %06d %s\n", i, line.c_str());
    return;
  }
  if (lastWords == "raw write") {
    for (int i = 0; i < 2000; i++) printf("standard output line %d\n", i);
    std::string raw = "raw " + std::string(4996, 'x') + "\n";
    (void)!write(1, raw.data(), raw.size());
    fprintf(stderr, "after the raw write\n");
    return;
  }
  for (int i = 0; i < 1000; i++) {
    printf("standard output line %d\n", i);
    fprintf(stderr, "standard error line %d\n", i);
  }
  if (lastWords == "a structured warning") {
    g_log_structured("vxrs", G_LOG_LEVEL_WARNING, "MESSAGE", "a structured GLib warning");
    p->running = false;
    return;
  }
  if (lastWords == "abort mid-line") {
    printf("no end on standard output");
    fprintf(stderr, "no end on standard error");
    abort();
  }
  crash(lastWords);
  if (lastWords == "glib info") {
    g_info("a GLib info");
    g_debug("a GLib debug");
  }
  g_warning("a GLib warning");
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "an SDL error");
  if (lastWords == "gerror") g_error("a GLib error");
  if (lastWords == "exit") exit(1);
  if (lastWords == "abort") abort();
  assert(lastWords != "assert");
  p->running = false;
}
// Whether a quit came to this process: taken, or waiting while the signals are blocked.
bool quitCame() {
  sigset_t waiting;
  return quit_signal() || (sigpending(&waiting) == 0 && sigismember(&waiting, SIGTERM));
}

// The steps that the copy holds for the test (below): VX_SPAWN_WAITS, the relaunch's spawn, which
// says so by a file of that path and waits for a quit; VX_SAVE_WAITS, the battery save, which
// first writes out what was printed, says so by that path with ".saving" and waits for the file;
// VX_SAVE_HOLDS, the same without writing anything out first. VX_END_MARK: a file of that path
// says that play's end has begun, the battery saved. VX_DRAIN_MARK "N PATH": a file of that path
// says that drain N began to wait for an output (0: a drain at the end; n: the nth before a
// relaunch, which then waits for a quit). VX_FRAME_MARK "N PATH": a file of that path says that
// play has reached frame N.
std::string spawnWaits, saveWaits;
bool drainBeforeTheSave;
class LastWordsCopy : public testing::Environment {
  void SetUp() override {
    const char* how = getenv("VX_LAST_WORDS");
    if (!how) return;
    lastWords = how;
    if (const char* at = getenv("VX_SPAWN_WAITS")) {
      spawnWaits = at;
      mp_spawnHook = [](const char*, const std::vector<std::string>&) {
        writeText(spawnWaits, "");
        for (int i = 0; i < 6000 && !quitCame(); i++) usleep(10000);
      };
    }
    const char* holds = getenv("VX_SAVE_HOLDS");
    if (const char* at = holds ? holds : getenv("VX_SAVE_WAITS")) {
      saveWaits = at;
      drainBeforeTheSave = !holds;
      files_stepHook = [](FileStep) {
        if (saveWaits.empty()) return 0;
        if (drainBeforeTheSave) out_drain();
        writeText(saveWaits + ".saving", "");
        waitForFile(saveWaits);
        saveWaits.clear();
        return 0;
      };
    }
    if (getenv("VX_LAST_WORDS_STREAMS")) {
      fflush(stdout);
      for (int fd : {1, 2}) dup2(fd + 2, fd);
      close(3);
      close(4);
    }
    if (const char* mark = getenv("VX_CRASH_MARK")) {
      static std::string end = std::string(mark) + ".end", part = end + ".part";
      crash_endHook = [] {
        char id[16];
        int n = 0;
        for (pid_t tid = gettid(); tid > 0; tid /= 10) id[n++] = (char)('0' + tid % 10);
        int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        while (n > 0 && fd >= 0) (void)!write(fd, &id[--n], 1);
        if (fd >= 0) close(fd);
        rename(part.c_str(), end.c_str());
      };
    }
    if (const char* mark = getenv("VX_DRAIN_MARK")) {
      static int drain = atoi(mark);
      static std::string path = strchr(mark, ' ') ? strchr(mark, ' ') + 1 : "";
      out_drainWaitHook = [](int d) {
        if (d != drain || path.empty() || exists(path)) return;
        writeText(path, "");
        for (int i = 0; i < 6000 && d > 0 && !quitCame(); i++) usleep(10000);
      };
    }
    if (const char* mark = getenv("VX_END_MARK")) {
      static std::string endMark = mark;
      play_endHook = [] { writeText(endMark, ""); };
    }
    if (const char* mark = getenv("VX_FRAME_MARK")) {
      static unsigned frame = (unsigned)atoi(mark);
      static std::string path = strchr(mark, ' ') ? strchr(mark, ' ') + 1 : "";
      play_passHook = [](Play* p) {
        if (!path.empty() && p->frame >= frame && !exists(path)) writeText(path, "");
        sayLastWords(p);
      };
    } else {
      play_passHook = sayLastWords;
    }
    char* argv[] = {const_cast<char*>("vxrs"), const_cast<char*>("--bot"), nullptr};
    _exit(shellMain(2, argv));
  }
};
const testing::Environment* const lastWordsCopy = testing::AddGlobalTestEnvironment(new LastWordsCopy);

// Starts the program of dir with args, standard input on /dev/null; `streams`, in the child,
// points its output and error where the case wants them. With noSound, on the sound library
// without a single device, which warns on standard error at the start.
pid_t startProgram(const std::string& dir, const std::vector<std::string>& args, const std::function<void()>& streams,
                   bool noSound = false, const char* audio = "dummy") {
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
    execProgram(dir, args, noSound ? "alsa" : audio);
  }
  return pid;
}

// Starts the copy of this test program in dir (its program) as the test that runs now, with
// VX_LAST_WORDS set to words and its streams as `streams` points them; a crash leaves no core
// file. With late, the streams are the program's only, from its start (the test program's own
// lines before it go to /dev/null: they would fill a full pipe).
pid_t startCopyIn(const std::string& dir, const std::string& words, const std::function<void()>& streams, bool late,
                  const char* audio = "dummy") {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  return startProgram(dir, {filter}, [&] {
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    setenv("VX_LAST_WORDS", words.c_str(), 1);
    streams();
    if (!late) return;
    dup2(1, 3);
    dup2(2, 4);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    setenv("VX_LAST_WORDS_STREAMS", "3 4", 1);
  }, false, audio);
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
// SIGTERM ends it with the save within moments while the write still waits (the seconds are
// printed); an output that stopped is then given the end's minute, which ends here as its reader
// goes (the pipe's reader closes it, the terminal hangs up). On a terminal, standard output is
// the log, and standard error takes the sound library's warning (the program frozen at frame 60
// while it waits). On the full pipe it is this test program as the program, which says when
// play has reached frame 10 (the pipe read from the quit on then gets the audio line, which counts
// the frames).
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
    std::string log = dir + "vxrs.log", frame = dir + "frame 10";
    for (const std::string& f : {dir + "vxrs.srm", log, frame}) unlink(f.c_str());
    int p[2] = {-1, -1}, master = -1, slaveFd = -1, blockedOn = -1;
    pid_t pid;
    std::string text, seen;
    if (r.where == stoppedTerminal) {
      ASSERT_TRUE(installProgram(dir));
      std::string slave;
      master = openTerminal(&slave);
      ASSERT_GE(master, 0);
      slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_EQ(tcflow(slaveFd, TCOOFF), 0);
      pid = startProgram(dir, {"--bot", "--freeze", "60"}, [&] { takeTerminal(slave); }, true);
      ASSERT_GT(pid, 0);
      blockedOn = slaveFd;
      for (int i = 0; i < 6000 && !writingTo(pid, slaveFd) && !ended(pid); i++) usleep(10000);
      // Frames run while the warning's write waits.
      EXPECT_TRUE(fileHolds(log, "frozen at frame 60\n", 60)) << readText(log);
      seen = writingTo(pid, slaveFd) ? "error blocked" : "error not blocked";
    } else {
      ASSERT_TRUE(installProgram(dir, mp_program()));
      size_t filled = fullPipe(p);
      ASSERT_GT(filled, 0u);
      pid = startCopyIn(dir, "f2 0", [&] {
        setenv("VX_FRAME_MARK", ("10 " + frame).c_str(), 1);
        dup2(p[1], 1);
        dup2(p[1], 2);
      }, true);
      ASSERT_GT(pid, 0);
      close(p[1]);
      blockedOn = p[0];
      for (int i = 0; i < 6000 && !writingTo(pid, p[0]) && !ended(pid); i++) usleep(10000);
      // Frames run while the write waits.
      for (int i = 0; i < 6000 && !exists(frame) && !ended(pid); i++) usleep(10000);
      seen = exists(frame) && writingTo(pid, p[0]) ? "output blocked" : "output not blocked";
    }
    Clock::time_point term = Clock::now();
    kill(pid, SIGTERM);
    if (r.where == pipeReadFromTheQuit) readUntil(p[0], &text, "never", 60);
    for (int i = 0; i < 6000 && !exists(dir + "vxrs.srm") && !ended(pid); i++) usleep(10000);
    double seconds = std::chrono::duration<double>(Clock::now() - term).count();
    // Saved while the output still holds its writer, before its reader goes.
    bool blocked = r.where == pipeReadFromTheQuit || writingTo(pid, blockedOn);
    bool saved = exists(dir + "vxrs.srm");
    if (p[0] >= 0) close(p[0]);
    if (master >= 0) {
      close(slaveFd);
      close(master);
    }
    std::string end = howItEnded(exitWithin(pid, 60), dir + "vxrs.srm");
    if (master >= 0) text = readText(log);
    unsigned frames = 0;
    size_t at = text.find(" dropped blocks in ");
    if (at != std::string::npos) frames = (unsigned)atoi(text.c_str() + at + strlen(" dropped blocks in "));
    std::string ran = at == std::string::npos ? "not told" : std::to_string(frames);
    printf("%s (%s): %s, saved %.2f s after SIGTERM%s, frames run: %s\n", r.name, seen.c_str(), end.c_str(), seconds,
           blocked ? "" : " (its output no longer blocked)", ran.c_str());
    EXPECT_EQ(seen, r.where == stoppedTerminal ? "error blocked" : "output blocked");
    EXPECT_TRUE(saved && blocked) << "no save within a minute of SIGTERM while the output was blocked";
    EXPECT_EQ(end, "exit 0, battery 8192") << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    // At most one pass of frames runs after a quit: more ran while the output was blocked.
    if (r.where == pipeReadFromTheQuit) {
      EXPECT_GE(frames, 10u) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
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
  // The copy, as startCopyIn starts it.
  pid_t startCopy(const std::string& words, const std::function<void()>& streams, bool late = false,
                  const char* audio = "dummy") {
    return startCopyIn(dir, words, streams, late, audio);
  }
  // Where runToEnd points the copy's standard output and error: one pipe for both or a pipe each,
  // read at once; a full pipe for both, read only once the copy's crash is its end and the crash's
  // handler waits (it says so in a file, and its thread is seen waiting); a file each, one file
  // for both, or output to the log (it goes nowhere) and error to a file.
  enum class To { onePipe, twoPipes, pipeReadLater, files, oneFile, logAndFile };
  static const char* name(To to) {
    const char* names[] = {"one pipe",    "a pipe each", "a full pipe read after the crash",
                           "a file each", "one file",    "the log and a file"};
    return names[(int)to];
  }
  struct Ended {
    std::string out, err;  // what each stream got (both the same for one pipe or one file)
    std::string how;       // as howItEnded says
  };
  // Runs the copy with VX_LAST_WORDS words to its end, its streams as `to` says, with the
  // environment's variables of env set.
  Ended runToEnd(const std::string& words, To to, const std::vector<std::pair<const char*, const char*>>& env = {}) {
    std::string out = dir + "out.txt", err = dir + "err.txt", log = dir + "vxrs.log", mark = dir + "crashing";
    for (const std::string& f : {out, err, log, mark, mark + ".end", dir + "vxrs.srm"}) unlink(f.c_str());
    int p[2] = {-1, -1}, q[2] = {-1, -1};
    bool piped = to == To::onePipe || to == To::twoPipes || to == To::pipeReadLater;
    size_t filled = 0;
    if (to == To::pipeReadLater) {
      filled = fullPipe(p);
      EXPECT_GT(filled, 0u);
    } else if (piped) {
      EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    }
    if (to == To::twoPipes) {
      EXPECT_EQ(pipe2(q, O_CLOEXEC), 0);
    }
    pid_t pid = startCopy(
        words,
        [&] {
          for (const auto& [variable, value] : env) setenv(variable, value, 1);
          if (to == To::pipeReadLater) setenv("VX_CRASH_MARK", mark.c_str(), 1);
          if (piped) {
            dup2(p[1], 1);
            dup2(to == To::twoPipes ? q[1] : p[1], 2);
            return;
          }
          int fd =
              open(to == To::logAndFile ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          dup2(fd, 1);
          if (to != To::oneFile) fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          dup2(fd, 2);
        },
        true);
    EXPECT_GT(pid, 0);
    for (int fd : {p[1], q[1]}) {
      if (fd >= 0) close(fd);
    }
    Ended e;
    if (to == To::pipeReadLater) {
      // The crash is the end, and its handler, on the thread the mark names, waits for the reader.
      for (int i = 0; i < 6000 && !exists(mark + ".end") && !ended(pid); i++) usleep(10000);
      pid_t crashing = atoi(readText(mark + ".end").c_str());
      bool waits = false;
      for (int i = 0; crashing > 0 && i < 60000 && !waits && !ended(pid); i++, usleep(1000))
        waits = inCall(pid, crashing, {SYS_clock_nanosleep, SYS_nanosleep, SYS_poll, SYS_ppoll});
      EXPECT_TRUE(waits) << "the crash's handler did not wait for the reader";
    }
    readBoth(p[0], q[0], &e.out, &e.err, 120);
    e.out.erase(0, filled);
    e.how = howItEnded(exitWithin(pid, 60), dir + "vxrs.srm");
    for (int fd : {p[0], q[0]}) {
      if (fd >= 0) close(fd);
    }
    if (!piped) {
      e.out = readText(to == To::logAndFile ? log : out);
      e.err = to == To::oneFile ? e.out : readText(err);
    } else if (to != To::twoPipes) {
      e.err = e.out;
    }
    return e;
  }
  // Reads a and b (-1: none) to their ends, or for `seconds`.
  static void readBoth(int a, int b, std::string* atext, std::string* btext, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    int fds[2] = {a, b};
    std::string* texts[2] = {atext, btext};
    while ((fds[0] >= 0 || fds[1] >= 0) && Clock::now() < end) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if (fds[i] < 0 || !p[i].revents) continue;
        char buf[65536];
        ssize_t n = read(fds[i], buf, sizeof buf);
        if (n <= 0) {
          fds[i] = -1;
        } else {
          texts[i]->append(buf, (size_t)n);
        }
      }
    }
  }
};

// Lines "PREFIX 0" to "PREFIX n-1", each with its end.
std::string numbered(const std::string& prefix, int n) {
  std::string lines;
  for (int i = 0; i < n; i++) lines += prefix + " " + std::to_string(i) + "\n";
  return lines;
}

// Whether seen holds want's lines in want's order, or where it first does not.
std::string inOrder(const std::string& seen, const std::string& want) {
  if (seen == want) return "all " + std::to_string(count(want, "\n")) + " in order";
  size_t at = 0, line = 0;
  for (size_t end;
       (end = want.find('\n', at)) != std::string::npos && seen.compare(at, end + 1 - at, want, at, end + 1 - at) == 0;
       at = end + 1) {
    line++;
  }
  std::string due = want.substr(at, want.find('\n', at) - at), came = seen.substr(at, seen.find('\n', at) - at);
  return "the first " + std::to_string(line) + " of " + std::to_string(count(want, "\n")) + " in order, then \"" +
         came + "\" where \"" + due + "\" was due";
}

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

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

// Every way of writing to the standard streams keeps its place among the others: the C
// library's streams, std::cout and std::cerr (which print through the streams the C library
// started with), and a library's own write() to descriptor 1 or 2 arrive in the order written, on
// a pipe being read (one for both streams, or one each) and on files. How far each kept the order
// is printed.
TEST_F(PlayOutput, EveryWriteKeepsItsPlaceWhoeverMakesIt) {
  std::string all, out, err;
  for (int i = 0; i < mixedLines; i++) {
    all += mixedLine(i);
    (i % 6 < 3 ? out : err) += mixedLine(i);
  }
  for (To to : {To::onePipe, To::twoPipes, To::files, To::oneFile}) {
    SCOPED_TRACE(name(to));
    Ended e = runToEnd("mixed", to);
    std::string outSeen = linesStarting(e.out, "line "), errSeen = linesStarting(e.err, "line ");
    if (to == To::onePipe || to == To::oneFile) {
      printf("%s: %s\n", name(to), inOrder(outSeen, all).c_str());
      EXPECT_TRUE(outSeen == all) << inOrder(outSeen, all);
    } else {
      printf("%s: output %s; error %s\n", name(to), inOrder(outSeen, out).c_str(), inOrder(errSeen, err).c_str());
      EXPECT_TRUE(outSeen == out) << inOrder(outSeen, out);
      EXPECT_TRUE(errSeen == err) << inOrder(errSeen, err);
    }
    EXPECT_EQ(e.how, "exit 0, battery 8192");
  }
}

// A write straight to descriptor 1 (as a library the play loop calls makes one) into a full pipe
// that nobody reads holds neither play nor the quit: it returns at once, and SIGTERM ends play
// with the save within moments (the seconds are printed), the program's end once the pipe's
// reader goes.
TEST_F(PlayOutput, ARawWriteIntoAFullPipeHoldsNeitherPlayNorTheQuit) {
  int p[2];
  ASSERT_GT(fullPipe(p), 0u);
  std::string err = dir + "err.txt";
  pid_t pid = startCopy(
      "raw write",
      [&] {
        dup2(p[1], 1);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
      },
      true);
  ASSERT_GT(pid, 0);
  close(p[1]);
  bool returned = fileHolds(err, "after the raw write\n", 60);
  Clock::time_point term = Clock::now();
  kill(pid, SIGTERM);
  for (int i = 0; i < 6000 && !exists(dir + "vxrs.srm") && !ended(pid); i++) usleep(10000);
  double seconds = std::chrono::duration<double>(Clock::now() - term).count();
  // Saved while the pipe still holds its writer, before its reader goes.
  bool savedWhileBlocked = exists(dir + "vxrs.srm") && writingTo(pid, p[0]);
  close(p[0]);
  std::string end = howItEnded(exitWithin(pid, 30), dir + "vxrs.srm");
  printf("the raw write %s; %s, saved %.2f s after SIGTERM\n", returned ? "returned" : "had not returned after 60 s",
         end.c_str(), seconds);
  EXPECT_TRUE(returned);
  EXPECT_TRUE(savedWhileBlocked) << "no save within a minute of SIGTERM while the output was blocked";
  EXPECT_EQ(end, "exit 0, battery 8192");
}

// GLib's fatal messages end the process as GLib ends it (SIGTRAP), after every line printed before
// them and their own: g_error(), and with G_DEBUG=fatal-warnings a warning of GLib's g_log() and a
// structured one, on one pipe read at once. The lines kept are printed.
TEST_F(PlayOutput, GLibsFatalMessagesEndAfterTheirLines) {
  struct Row {
    const char* words;
    bool fatalWarnings;
    const char* message;
  } rows[] = {
      {"gerror", false, "a GLib error\n"},
      {"quit", true, "a GLib warning\n"},
      {"a structured warning", true, "a structured GLib warning\n"},
  };
  std::string outLines = numbered("standard output line", 1000), errLines = numbered("standard error line", 1000);
  for (const Row& r : rows) {
    std::string what = std::string(r.message, strlen(r.message) - 1) + (r.fatalWarnings ? ", fatal-warnings" : "");
    SCOPED_TRACE(what);
    Ended e = runToEnd(r.words, To::onePipe,
                       r.fatalWarnings ? std::vector<std::pair<const char*, const char*>>{{"G_DEBUG", "fatal-warnings"}}
                                       : std::vector<std::pair<const char*, const char*>>{});
    std::string outSeen = linesStarting(e.out, "standard output line "),
                errSeen = linesStarting(e.err, "standard error line ");
    bool message = has(e.err, r.message);
    printf("%s: %s; lines of 1000: output %d, error %d; the message %s\n", what.c_str(), e.how.c_str(),
           count(outSeen, "\n"), count(errSeen, "\n"), message ? "in" : "missing");
    EXPECT_TRUE(outSeen == outLines) << inOrder(outSeen, outLines);
    EXPECT_TRUE(errSeen == errLines) << inOrder(errSeen, errLines);
    EXPECT_TRUE(message) << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
    EXPECT_EQ(e.how, "SIGTRAP, no battery");
  }
}

// With G_MESSAGES_DEBUG=all, GLib's info and debug messages reach standard output wherever it goes
// (GLib puts them there), and its warning standard error: a file each, one file for both, the log
// and a file, and a pipe.
TEST_F(PlayOutput, GLibsEveryLevelReachesItsStream) {
  for (To to : {To::files, To::oneFile, To::logAndFile, To::onePipe}) {
    SCOPED_TRACE(name(to));
    Ended e = runToEnd("glib info", to, {{"G_MESSAGES_DEBUG", "all"}});
    bool info = has(e.out, "a GLib info\n"), debug = has(e.out, "a GLib debug\n");
    bool warning = has(e.err, "a GLib warning\n");
    printf("%s: GLib's info %s, debug %s, warning %s\n", name(to), info ? "in" : "missing", debug ? "in" : "missing",
           warning ? "in" : "missing");
    EXPECT_TRUE(info && debug) << e.out.substr(e.out.size() > 300 ? e.out.size() - 300 : 0);
    EXPECT_TRUE(warning);
    EXPECT_EQ(e.how, "exit 0, battery 8192");
  }
}

// A line without its end when abort() runs still arrives, on each stream, after every line before
// it, each on a line of its own: on one pipe for both and on a pipe each, read at once.
TEST_F(PlayOutput, ALineWithoutItsEndArrivesAtAnAbort) {
  const std::string outEnd = "no end on standard output", errEnd = "no end on standard error";
  std::string outLines = numbered("standard output line", 1000), errLines = numbered("standard error line", 1000);
  auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  for (To to : {To::onePipe, To::twoPipes}) {
    SCOPED_TRACE(name(to));
    Ended e = runToEnd("abort mid-line", to);
    bool ends =
        to == To::onePipe ? endsWith(e.out, outEnd + "\n" + errEnd) : endsWith(e.out, outEnd) && endsWith(e.err, errEnd);
    printf("%s: the lines without their end %s\n", name(to), ends ? "arrived" : "missing");
    EXPECT_TRUE(ends) << e.out.substr(e.out.size() > 100 ? e.out.size() - 100 : 0) << "|"
                      << e.err.substr(e.err.size() > 100 ? e.err.size() - 100 : 0);
    EXPECT_TRUE(linesStarting(e.out, "standard output line ") == outLines);
    EXPECT_TRUE(linesStarting(e.err, "standard error line ") == errLines);
    EXPECT_EQ(e.how, "SIGABRT, no battery");
  }
}

// A crash keeps every line printed before it, on a pipe read at once and on a full pipe whose
// reader resumes only after the crash (the lines wait for it, as at any end), and the process
// ends by the same signal as without the writer; so does a stack overflow on a thread the
// program started. The C library's own message at a double free, written straight to descriptor
// 2, comes before its abort(). A sanitizer build's own handlers take SIGSEGV, SIGBUS and SIGFPE
// and the double free, and end the process as they do (exit 1): the lines are kept there too.
// The lines kept are printed.
TEST_F(PlayOutput, ACrashKeepsTheLinesBeforeItAndEndsAsItself) {
  struct Row {
    const char* words;
    int sig;
    To to;
  } rows[] = {{"SIGSEGV", SIGSEGV, To::onePipe},    {"SIGBUS", SIGBUS, To::onePipe},
              {"SIGFPE", SIGFPE, To::onePipe},      {"SIGILL", SIGILL, To::onePipe},
              {"SIGTRAP", SIGTRAP, To::onePipe},    {"double free", SIGABRT, To::onePipe},
              {"SIGILL", SIGILL, To::pipeReadLater}, {"stack overflow on a thread", SIGSEGV, To::pipeReadLater}};
  std::string outLines = numbered("standard output line", 1000), errLines = numbered("standard error line", 1000);
  for (const Row& r : rows) {
    std::string sig = std::string("SIG") + sigabbrev_np(r.sig);
    SCOPED_TRACE(std::string(r.words) + ", " + name(r.to));
    Ended e = runToEnd(r.words, r.to);
    std::string outSeen = linesStarting(e.out, "standard output line "),
                errSeen = linesStarting(e.err, "standard error line ");
    printf("%s, %s: %s; lines of 1000: output %d, error %d\n", r.words, name(r.to), e.how.c_str(), count(outSeen, "\n"),
           count(errSeen, "\n"));
    bool sanitizers = false;
#ifdef VX_ASAN
    sanitizers = r.sig != SIGILL && r.sig != SIGTRAP;
#endif
    EXPECT_EQ(e.how, (sanitizers ? "exit 1" : sig) + ", no battery");
    EXPECT_TRUE(outSeen == outLines) << inOrder(outSeen, outLines);
    EXPECT_TRUE(errSeen == errLines) << inOrder(errSeen, errLines);
    if (r.sig == SIGABRT && !sanitizers) {
      EXPECT_TRUE(has(e.err, "free(): double free detected"))
          << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
    }
  }
}

// The children of `parent` now, this process's by default: a copy that the first copy started is
// one of this process's once the first copy has ended, this test being their subreaper.
std::set<pid_t> childrenNow(pid_t parent = getpid()) {
  std::set<pid_t> children;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    std::string stat = pid > 0 ? readText(std::string("/proc/") + e->d_name + "/stat") : "";
    size_t name = stat.rfind(')');
    int ppid = 0;
    if (name != std::string::npos && sscanf(stat.c_str() + name + 1, " %*c %d", &ppid) == 1 && ppid == parent)
      children.insert(pid);
  }
  if (d) closedir(d);
  return children;
}

// A new version of the program put in its place in dir: a script that, started as the new copy,
// first waits for the byte that lets it start, as the program does (mp_spawn; the shell's own
// read, so that no process of the script's outlives it), then says so on standard error, writes
// its pid to `started`, and waits.
bool putNewVersion(const std::string& dir, const std::string& started) {
  std::string next = dir + "vxrs.new";
  return writeText(next, "#!/bin/sh\nif [ -n \"$VX_START_FD\" ]; then IFS= read -r go <&3; [ -n \"$go\" ] || exit 0; exec 3<&-; fi\n"
                         "echo 'the new copy' >&2\necho $$ >'" + started + ".part'\nmv '" + started +
                             ".part' '" + started + "'\nexec sleep 60 >/dev/null 2>&1\n") &&
         chmod(next.c_str(), 0755) == 0 && rename(next.c_str(), (dir + "vxrs").c_str()) == 0;
}

// The new copy, once the first one has ended: the one child of this test that was none of
// `before`, which wrote its pid to `started` (what it wrote in *said); 0 when no copy started, -1
// when the new children are not that one copy. Every such child is ended.
pid_t theNewCopy(const std::set<pid_t>& before, const std::string& started, std::string* said) {
  std::vector<pid_t> added;
  for (pid_t child : childrenNow()) {
    if (!before.count(child)) added.push_back(child);
  }
  if (!added.empty()) waitForFile(started);
  *said = readText(started);
  pid_t copy = added.empty() ? 0 : added.size() == 1 && atoi(said->c_str()) == added[0] ? added[0] : -1;
  for (pid_t child : added) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return copy;
}

// A quit signal while the program waits for a slow reader before a relaunch (Leave) is a quit:
// no new copy starts, and no line speaks of one; every line printed before still arrives. Without
// the signal the copy starts, and "restarting: ..." is the first copy's last line, before the
// new copy's own where that writes to the same output (the log cannot be opened: a FIFO at its
// path, so the lines go to standard error, which the new copy gets). The reader takes a line
// every 10 ms from a pipe of one page; with the signal, it takes nothing while the battery save
// waits (its lines are all queued by then) and then a page every 100 ms, and the signal comes
// once the drain before the relaunch waits for it (the copy says so in a file). The new copy is
// a script put in the program's place, known by its pid.
TEST_F(PlayOutput, AQuitWhileARelaunchWaitsStartsNoCopy) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Row {
    const char* name;
    bool quit, noLog;
    int lines;
  } rows[] = {{"SIGTERM while it waits", true, false, 6000},
              {"no signal", false, false, 400},
              {"no signal, the log cannot be opened", false, true, 400}};
  std::string battery = dir + "vxrs.srm", started = dir + "started.txt", log = dir + "vxrs.log", hold = dir + "hold",
              waits = dir + "drain waits";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, started, log, hold, hold + ".saving", waits}) unlink(f.c_str());
    if (r.noLog) {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    }
    ASSERT_TRUE(installProgram(dir, mp_program()));
    std::set<pid_t> before = childrenNow();
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    pid_t pid = startCopy(
        "leave " + std::to_string(r.lines),
        [&] {
          if (r.quit) {
            setenv("VX_SAVE_HOLDS", hold.c_str(), 1);
            setenv("VX_DRAIN_MARK", ("1 " + waits).c_str(), 1);
          }
          dup2(p[1], 1);
          dup2(p[1], 2);
          if (r.noLog) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            close(null);
          }
        },
        true);
    ASSERT_GT(pid, 0);
    close(p[1]);
    std::string text, line;
    bool replaced = false, termSent = false;
    if (r.quit) {
      // Every line is queued once the save waits: a new copy would be this script.
      waitForFile(hold + ".saving");
      EXPECT_TRUE(exists(hold + ".saving")) << "the battery save did not begin";
      ASSERT_TRUE(putNewVersion(dir, started));
      replaced = true;
      ASSERT_TRUE(writeText(hold, ""));
      for (Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
           !termSent && Clock::now() < deadline && !ended(pid);) {
        if (exists(waits)) {
          kill(pid, SIGTERM);
          termSent = true;
          break;
        }
        char buf[4096];
        pollfd pf = {p[0], POLLIN, 0};
        if (poll(&pf, 1, 100) != 1) continue;
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, (size_t)n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    for (Clock::time_point deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
      pollfd pf = {p[0], POLLIN, 0};
      char ch;
      if (poll(&pf, 1, 1000) != 1) continue;
      if (read(p[0], &ch, 1) != 1) break;
      line += ch;
      if (ch != '\n') continue;
      text += line;
      line.clear();
      if (!replaced) {
        // The program runs (it prints): a new copy would be this script.
        ASSERT_TRUE(putNewVersion(dir, started));
        replaced = true;
      }
      if (!r.quit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(p[0]);
    std::string end = howItEnded(exitWithin(pid, 60), battery), said;
    pid_t copy = theNewCopy(before, started, &said);
    std::string last = "restarting: the new copy writes to " + log +
                       (r.noLog ? " (or standard error, when it cannot be opened)\nthe new copy\n" : "\n");
    std::string outSeen = linesStarting(text, "standard output line ");
    printf("%s: %s; a new copy %s; %d of %d lines; the line \"restarting\" %s\n", r.name, end.c_str(),
           copy > 0 ? ("started (" + std::to_string(copy) + ")").c_str() : "did not start", count(outSeen, "\n"),
           r.lines, has(text, "restarting") ? "in" : "not in");
    EXPECT_TRUE(outSeen == numbered("standard output line", r.lines))
        << inOrder(outSeen, numbered("standard output line", r.lines));
    EXPECT_EQ(end, "exit 0, battery 8192") << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    if (r.quit) {
      EXPECT_TRUE(termSent) << "the drain before the relaunch never waited";
      EXPECT_EQ(copy, 0);
      EXPECT_FALSE(has(text, "restarting")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    } else {
      EXPECT_GT(copy, 0) << said;
      EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
          << "the last lines: " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    }
  }
  unlink(log.c_str());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A quit at the last moments of a relaunch starts no copy either, and the line "restarting: ..."
// that was printed is followed by one that says none was started: a quit as the copy is being
// started (the spawn waits for it), one inside posix_spawn itself (as it is entered; it takes
// 300 ms), and one while that line waits for its reader. For the last, the
// log cannot be opened (the lines go to standard error, which the new copy would get), and
// standard error is a pipe of one page: the battery save waits while the test takes every line
// before it and fills the page but for room for the line after the save; the test then takes
// nothing until the drain after the "restarting" line waits for it (the copy says so in a file),
// sends SIGTERM and takes the rest.
TEST_F(PlayOutput, AQuitAtTheLastMomentsOfARelaunchStartsNoCopy) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  enum When { atTheSpawn, insideTheSpawn, whileTheLineWaits };
  struct Row {
    const char* name;
    When when;
  } rows[] = {{"SIGTERM as the copy is started", atTheSpawn},
              {"SIGTERM inside posix_spawn", insideTheSpawn},
              {"SIGTERM while the line waits for its reader", whileTheLineWaits}};
  std::string battery = dir + "vxrs.srm", started = dir + "started.txt", log = dir + "vxrs.log",
              hold = dir + "hold";
  const size_t page = 4096, room = 90;  // the line after the save has at most 84 bytes
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, started, log, hold, hold + ".saving", hold + ".drain"}) unlink(f.c_str());
    bool lineWaits = r.when == whileTheLineWaits;
    if (lineWaits) {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    }
    ASSERT_TRUE(installProgram(dir, mp_program()));
    std::set<pid_t> before = childrenNow();
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, page), (int)page);
    pid_t pid = startCopy(
        "leave 20",
        [&] {
          if (r.when == insideTheSpawn) {
            stretchTheSpawn(SIGTERM, 300, 0);
          } else {
            setenv(lineWaits ? "VX_SAVE_WAITS" : "VX_SPAWN_WAITS", hold.c_str(), 1);
          }
          if (lineWaits) setenv("VX_DRAIN_MARK", ("2 " + hold + ".drain").c_str(), 1);
          int null = open("/dev/null", O_WRONLY);
          dup2(lineWaits ? null : p[1], 1);
          dup2(p[1], 2);
          close(null);
        },
        true);
    ASSERT_GT(pid, 0);
    int filler = p[1];  // the test's own end, for the filling
    if (!lineWaits) {
      close(filler);
      filler = -1;
    }
    std::string text;
    bool replaced = false, termSent = r.when == insideTheSpawn, filled = false;  // there, the spawn sends it
    for (Clock::time_point deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
      if (filled && !termSent && exists(hold + ".drain")) {
        kill(pid, SIGTERM);
        termSent = true;
      }
      if (!lineWaits && !termSent && exists(hold)) {
        kill(pid, SIGTERM);
        termSent = true;
      }
      int inPipe = 0;
      if (lineWaits && !filled && exists(hold + ".saving") && ioctl(p[0], FIONREAD, &inPipe) == 0 && inPipe == 0) {
        // Everything before the save is out and taken.
        std::string fill(page - room - 1, 'f');
        fill += '\n';
        ASSERT_EQ(write(filler, fill.data(), fill.size()), (ssize_t)fill.size());
        close(filler);
        filler = -1;
        filled = true;
        ASSERT_TRUE(writeText(hold, ""));
      }
      if (filled && !termSent) {
        if (ended(pid)) break;
        usleep(1000);
        continue;
      }
      pollfd pf = {p[0], POLLIN, 0};
      if (poll(&pf, 1, 100) != 1) continue;
      char buf[4096];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, (size_t)n);
      if (!replaced && text.find('\n') != std::string::npos) {
        // The program runs (it prints): a new copy would be this script.
        ASSERT_TRUE(putNewVersion(dir, started));
        replaced = true;
      }
    }
    if (filler >= 0) close(filler);
    close(p[0]);
    std::string end = howItEnded(exitWithin(pid, 60), battery), said;
    pid_t copy = theNewCopy(before, started, &said);
    std::string last = "restarting: the new copy writes to " + log +
                       (lineWaits ? " (or standard error, when it cannot be opened)" : "") +
                       "\nrestarting: no new copy started (quitting)\n";
    printf("%s: %s; a new copy %s\n", r.name, end.c_str(),
           copy > 0 ? ("started (" + std::to_string(copy) + ")").c_str() : "did not start");
    EXPECT_TRUE(termSent);
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    EXPECT_EQ(copy, 0) << said;
    EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
        << "the last lines: " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  }
  unlink(log.c_str());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A reader that stopped holds no restart: with the first copy's output on a full pipe that nobody
// reads, Leave starts the new copy within 3 s of the battery save's end (it is a child of the
// first copy while nothing was read and the first copy's write still waits), and the reader then
// gets every line of the first copy's, the last one "restarting: ...", none dropped. Where the new
// copy writes to the log, nothing else comes; where both copies write to standard error (the log
// cannot be opened: a FIFO at its path), the new copy holds its lines until the first copy has
// ended: with the first copy stopped (SIGSTOP) and the pipe emptied, none comes while the new
// copy's output thread waits for that end, its first lines printed (its sound thread started),
// and once the first copy goes on they come after all of its own. The new copy is the program
// itself, put in place while the battery save waits; it is ended at the end. The seconds to its
// start are printed.
TEST_F(PlayOutput, ARestartWaitsForNoReaderThatStopped) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Row {
    const char* name;
    bool shared;
  } rows[] = {{"a pipe, the new copy on the log", false}, {"standard error for both copies", true}};
  const int lines = 400;
  std::string battery = dir + "vxrs.srm", log = dir + "vxrs.log", hold = dir + "hold", next = dir + "next/";
  ASSERT_EQ(mkdir(next.c_str(), 0755), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, log, hold, hold + ".saving"}) unlink(f.c_str());
    if (r.shared) {
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    }
    ASSERT_TRUE(installProgram(dir, mp_program()));
    std::set<pid_t> before = childrenNow();
    int p[2];
    size_t filled = fullPipe(p);
    ASSERT_GT(filled, 0u);
    pid_t pid = startCopy(
        "leave " + std::to_string(lines),
        [&] {
          setenv("VX_SAVE_HOLDS", hold.c_str(), 1);
          int null = open("/dev/null", O_WRONLY);
          dup2(r.shared ? null : p[1], 1);
          dup2(p[1], 2);
          close(null);
        },
        true);
    ASSERT_GT(pid, 0);
    close(p[1]);
    waitForFile(hold + ".saving");
    ASSERT_TRUE(exists(hold + ".saving"));
    ASSERT_TRUE(installProgram(next));
    ASSERT_EQ(rename((next + "vxrs").c_str(), (dir + "vxrs").c_str()), 0);
    Clock::time_point released = Clock::now();
    ASSERT_TRUE(writeText(hold, ""));
    // The new copy, with nothing read.
    pid_t copy = 0;
    for (Clock::time_point end = released + std::chrono::seconds(60); !copy && Clock::now() < end && !ended(pid);) {
      std::set<pid_t> now = childrenNow(pid);
      if (now.empty()) usleep(1000);
      if (!now.empty()) copy = *now.begin();
    }
    double startedAfter = std::chrono::duration<double>(Clock::now() - released).count();
    bool waited = copy > 0 && writingTo(pid, p[0]);
    std::string text, held = "not looked at";
    auto readWhatIsThere = [&] {
      int n = 0;
      if (ioctl(p[0], FIONREAD, &n) != 0 || n <= 0) return false;
      std::string buf((size_t)n, 0);
      ssize_t got = read(p[0], buf.data(), buf.size());
      if (got > 0) text.append(buf.data(), (size_t)got);
      return got > 0;
    };
    // The new copy's writer for standard error, which is its standard output too (the log
    // cannot be opened).
    auto writers = [&] {
      std::vector<pid_t> found = threadsNamed(copy, "output 1"), two = threadsNamed(copy, "output 2");
      found.insert(found.end(), two.begin(), two.end());
      return found;
    };
    if (r.shared && copy > 0) {
      // Once the new copy has its start (its writer runs), the first copy is stopped and the
      // pipe emptied: what comes then is the new copy's.
      for (int i = 0; i < 60000 && writers().empty() && !ended(pid); i++) usleep(1000);
      kill(pid, SIGSTOP);
      for (int i = 0; i < 60000 && !allStopped(pid) && !ended(pid); i++) usleep(1000);
      while (readWhatIsThere()) {
      }
      size_t emptied = text.size();
      held = "neither a line nor the wait came within a minute";
      for (int i = 0; i < 60000; i++, usleep(1000)) {
        if (readWhatIsThere()) {
          held = "the new copy wrote while the first copy was stopped";
          break;
        }
        bool waits = false;
        for (pid_t writer : writers()) waits = waits || inCall(copy, writer, {SYS_poll, SYS_ppoll});
        if (waits && !threadsNamed(copy, "SDLAudio").empty() && !readWhatIsThere()) {
          held = "held";
          break;
        }
      }
      printf("%s: with the first copy stopped, the new copy's lines: %s\n", r.name,
             held == "held" ? "held" : (held + ": " + text.substr(emptied, 200)).c_str());
      kill(pid, SIGCONT);
    }
    std::string restarting = "restarting: the new copy writes to " + log +
                             (r.shared ? " (or standard error, when it cannot be opened)\n" : "\n");
    std::string newCopysFirst = "joystick device(s) at start\n";
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
      size_t at = text.find(restarting);
      if (r.shared && at != std::string::npos && text.find(newCopysFirst, at) != std::string::npos) break;
      pollfd pf = {p[0], POLLIN, 0};
      if (poll(&pf, 1, 100) != 1) continue;
      char buf[65536];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, (size_t)n);
    }
    close(p[0]);
    text.erase(0, filled);
    std::string end = howItEnded(exitWithin(pid, 60), battery);
    std::set<pid_t> copies;
    for (pid_t child : childrenNow()) {
      if (!before.count(child)) copies.insert(child);
    }
    if (!r.shared) fileHolds(log, newCopysFirst, 60);
    std::string newCopysLog = r.shared ? "" : readText(log);
    for (pid_t child : copies) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    std::string outSeen = linesStarting(text, "standard output line ");
    size_t restartAt = text.find(restarting);
    std::string start = copy <= 0 ? "did not start within 60 s"
                                  : "started " + std::to_string(startedAfter) + " s after the save";
    printf("%s: the new copy %s; the first copy %s, %d of %d lines%s\n", r.name, start.c_str(), end.c_str(),
           count(outSeen, "\n"), lines, restartAt == std::string::npos ? ", no \"restarting\" line" : "");
    EXPECT_GT(copy, 0) << "no new copy within 60 s of the save";
    EXPECT_LT(startedAfter, 3) << "the restart waited for the reader";
    EXPECT_TRUE(waited) << "the first copy's write did not wait for the reader";
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    EXPECT_TRUE(outSeen == numbered("standard output line", lines)) << inOrder(outSeen, numbered("standard output line", lines));
    EXPECT_FALSE(has(text, " line(s) dropped")) << text;
    ASSERT_NE(restartAt, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_GT(restartAt, text.rfind("standard output line "));
    std::string after = text.substr(restartAt + restarting.size());
    if (r.shared) {
      EXPECT_EQ(held, "held");
      EXPECT_TRUE(has(after, newCopysFirst)) << after;
      EXPECT_FALSE(has(after, "standard output line")) << after;
    } else {
      EXPECT_EQ(after, "");
      EXPECT_TRUE(has(newCopysLog, newCopysFirst)) << newCopysLog;
    }
  }
  unlink(log.c_str());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Once the saves are made and the end waits only for a reader that stopped (a terminal that
// nobody reads, holding what standard error printed; the copy says when its end's drain waits),
// one Ctrl+C typed on the terminal ends the wait at once, whether play ended as by Esc or by a
// quit signal, a Ctrl+C among them: the program ends with exit code 0 and its battery saved, and
// the log counts the lines standard error did not take. The seconds from the Ctrl+C to the end are printed.
TEST_F(PlayOutput, ACtrlCEndsTheWaitForAStoppedReader) {
  enum Quit { esc, sigterm, ctrlC };
  struct Row {
    const char* name;
    Quit quit;
  } rows[] = {{"as by Esc, then Ctrl+C", esc}, {"SIGTERM, then Ctrl+C", sigterm}, {"Ctrl+C, then Ctrl+C", ctrlC}};
  std::string battery = dir + "vxrs.srm", log = dir + "vxrs.log";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, log}) unlink(f.c_str());
    std::string slave;
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slaveFd, 0);
    std::string drainWaits = dir + "drain waits";
    unlink(drainWaits.c_str());
    pid_t pid = startCopy(r.quit == esc ? "errors 2000 quit" : "errors 2000", [&] {
      setenv("VX_DRAIN_MARK", ("0 " + drainWaits).c_str(), 1);
      takeTerminal(slave);
    });
    ASSERT_GT(pid, 0);
    // On a terminal, standard output is the log.
    EXPECT_TRUE(fileHolds(log, "errors printed\n", 60)) << readText(log);
    if (r.quit == sigterm) kill(pid, SIGTERM);
    if (r.quit == ctrlC) {
      ASSERT_EQ(write(master, "\x03", 1), 1);
    }
    // The end's drain says when it waits.
    for (int i = 0; i < 6000 && !exists(drainWaits) && !ended(pid); i++) usleep(10000);
    bool waiting = exists(drainWaits) && exists(battery) && writingTo(pid, slaveFd) && !ended(pid);
    Clock::time_point pressed = Clock::now();
    ASSERT_EQ(write(master, "\x03", 1), 1);
    std::string end = howItEnded(exitWithin(pid, 30), battery);
    double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    std::string text = readText(log);
    printf("%s: %s, %.2f s after the Ctrl+C\n", r.name, end.c_str(), seconds);
    EXPECT_TRUE(waiting) << "the end did not wait for the terminal";
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    EXPECT_LT(seconds, 2) << "the Ctrl+C did not end the wait at once";
    EXPECT_TRUE(has(text, "standard error was blocked: ")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    close(slaveFd);
    close(master);
  }
}


namespace {

// What a terminal's master side gives until `until` holds (true) or the terminal has said
// nothing for `quietMs` (false), into *shown; at most a minute.
bool readTerminal(int master, std::string* shown, const std::function<bool()>& until, int quietMs = 60000) {
  for (Clock::time_point end = Clock::now() + std::chrono::seconds(60), quiet = Clock::now() + std::chrono::milliseconds(quietMs);
       !until() && Clock::now() < std::min(end, quiet);) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) != 1) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return until();  // no side is open: the program has ended
    shown->append(buf, (size_t)n);
    quiet = Clock::now() + std::chrono::milliseconds(quietMs);
  }
  return until();
}

}  // namespace

// A Ctrl+C typed on the terminal while the battery save is under way (held here: the copy waits
// for a file) is one of the quit's, not of the end's: after SIGTERM, one Ctrl+C lets the save end,
// the program then ending with exit code 0 and its battery saved; after a Ctrl+C that ended play,
// a second one ends the program at once, by SIGINT, the save still held. The Ctrl+C during the
// save comes once the save waits, and is taken (the terminal has echoed it, and it waits no more)
// before the hold is let go. The seconds from that Ctrl+C to the end are printed.
TEST_F(PlayOutput, ACtrlCDuringTheSaveLetsItEndButASecondEndsAtOnce) {
  enum Quit { sigterm, ctrlC };
  struct Row {
    const char* name;
    Quit quit;
  } rows[] = {{"SIGTERM, then Ctrl+C during the save", sigterm}, {"Ctrl+C, then Ctrl+C during the save", ctrlC}};
  std::string battery = dir + "vxrs.srm", log = dir + "vxrs.log", hold = dir + "hold";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, log, hold, hold + ".saving"}) unlink(f.c_str());
    std::string slave;
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    pid_t pid = startCopy("f2 0", [&] {
      setenv("VX_SAVE_HOLDS", hold.c_str(), 1);
      takeTerminal(slave);
    });
    ASSERT_GT(pid, 0);
    std::string shown;
    // On a terminal, standard output is the log: its first line comes once the quit is caught.
    auto started = [&] { return has(readText(log), "joystick device(s) at start\n") || ended(pid); };
    bool playing = readTerminal(master, &shown, started) && !ended(pid);
    ASSERT_TRUE(playing) << readText(log);
    if (r.quit == sigterm) {
      kill(pid, SIGTERM);
    } else {
      // The terminal echoes a Ctrl+C once its signal is sent: read before the next.
      ASSERT_EQ(write(master, "\x03", 1), 1);
      EXPECT_TRUE(readTerminal(master, &shown, [&] { return has(shown, "^C") || ended(pid); }));
    }
    bool saving = readTerminal(master, &shown, [&] { return exists(hold + ".saving") || ended(pid); }) && !ended(pid);
    ASSERT_TRUE(saving) << "the save did not begin: " << readText(log);
    Clock::time_point pressed = Clock::now();
    ASSERT_EQ(write(master, "\x03", 1), 1);
    int presses = r.quit == ctrlC ? 2 : 1;
    bool taken = readTerminal(master, &shown, [&] {
      return ended(pid) || (count(shown, "^C") >= presses && !pendingIn(pid, SIGINT));
    });
    if (r.quit == sigterm) {
      ASSERT_TRUE(writeText(hold, ""));
    }
    readTerminal(master, &shown, [&] { return ended(pid); });
    double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    std::string end = howItEnded(exitWithin(pid, 60), battery);
    printf("%s: %s, %.2f s after the Ctrl+C during the save\n", r.name, end.c_str(), seconds);
    EXPECT_TRUE(taken) << "the Ctrl+C during the save was not taken: " << shown;
    if (r.quit == sigterm) {
      EXPECT_EQ(end, "exit 0, battery 8192") << readText(log);
    } else {
      EXPECT_EQ(end, "SIGINT, no battery") << readText(log);
      EXPECT_LT(seconds, 2) << "the second Ctrl+C did not end the program at once";
    }
    close(master);
  }
}

// A TCP connection on the loopback whose buffers are small: ends[0] reads, ends[1] writes.
bool smallConnection(int ends[2]) {
  int small = 4096, ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  bool ok = ls >= 0 && setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0 &&
            bind(ls, (sockaddr*)&at, sizeof at) == 0 && listen(ls, 1) == 0 && getsockname(ls, (sockaddr*)&at, &size) == 0;
  ends[1] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && ends[1] >= 0 && setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0 &&
       connect(ends[1], (sockaddr*)&at, sizeof at) == 0;
  ends[0] = ok ? accept4(ls, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (ls >= 0) close(ls);
  return ends[0] >= 0;
}

// Each line of standard error that waits at the end is counted once when its output is given up:
// the lines the output shows, whole or the one whose start went out with the write under way,
// and the lines the count in the log says were dropped, make the 2,000, in order. On a terminal
// paused (Ctrl+S) that resumes for a moment and pauses again, and on a connection whose reader
// stopped, with small buffers (a write under way holds part of a line there); the Ctrl+C that
// ends the wait comes once the battery is saved.
TEST_F(PlayOutput, EachLineAnOutputDidNotTakeIsCountedOnce) {
  const int lines = 2000;
  enum Output { terminal, socket };
  for (Output to : {terminal, socket}) {
    SCOPED_TRACE(to == terminal ? "a terminal" : "a socket");
    std::string battery = dir + "vxrs.srm", log = dir + "vxrs.log", slave;
    for (const std::string& f : {battery, log}) unlink(f.c_str());
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), ends[2] = {-1, -1};
    if (to == terminal) {
      // The Ctrl+C keeps what the terminal holds for its reader: a terminal would drop it.
      termios t;
      ASSERT_EQ(tcgetattr(slaveFd, &t), 0);
      t.c_lflag |= NOFLSH;
      ASSERT_EQ(tcsetattr(slaveFd, TCSANOW, &t), 0);
      ASSERT_EQ(tcflow(slaveFd, TCOOFF), 0);
    } else {
      // A connection on the loopback with small buffers: a write of a few lines goes in parts.
      ASSERT_TRUE(smallConnection(ends));
    }
    int taken = to == terminal ? slaveFd : ends[1];  // the file whose writes the test looks for
    pid_t pid = startCopy("errors " + std::to_string(lines), [&] {
      takeTerminal(slave);
      if (to == socket) dup2(ends[1], 2);
    }, true);
    ASSERT_GT(pid, 0);
    // On a terminal, standard output is the log.
    EXPECT_TRUE(fileHolds(log, "errors printed\n", 60)) << readText(log);
    kill(pid, SIGTERM);
    EXPECT_TRUE(fileHolds(log, "\naudio (new): ", 60)) << readText(log);
    std::string shown;
    int from = to == terminal ? master : ends[0];
    if (to == terminal) {
      // Resumed until the first bytes come, then paused at once: a write is under way then.
      ASSERT_EQ(tcflow(slaveFd, TCOON), 0);
      readTerminal(master, &shown, [&] { return !shown.empty(); });
      ASSERT_EQ(tcflow(slaveFd, TCOOFF), 0);
    }
    for (int i = 0; i < 6000 && !writingTo(pid, taken) && !ended(pid); i++) usleep(10000);
    Clock::time_point pressed = Clock::now();
    ASSERT_EQ(write(master, "\x03", 1), 1);
    std::string end = howItEnded(exitWithin(pid, 60), battery);
    double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    readTerminal(from, &shown, [] { return false; }, 100);
    std::string text = readText(log), head = "standard error was blocked: ";
    size_t at = text.find(head);
    int dropped = at == std::string::npos ? -1 : atoi(text.c_str() + at + head.size());
    // What the output shows, without the carriage returns a terminal puts before the line ends.
    std::string seen;
    for (char c : shown) {
      if (c != '\r') seen += c;
    }
    std::string want;
    for (int i = 0; i < lines; i++) {
      char line[128];
      snprintf(line, sizeof line, "standard error line %06d %s\n", i, std::string(80, 'e').c_str());
      want += line;
    }
    int whole = count(seen, "\n");
    bool partial = seen.size() > 0 && seen.back() != '\n';
    printf("%s: %s %.2f s after the Ctrl+C; it shows %d whole lines%s, the log counts %d dropped\n",
           to == terminal ? "a terminal" : "a socket", end.c_str(), seconds, whole,
           partial ? " and the start of the next" : "", dropped);
    EXPECT_EQ(end, "exit 0, battery 8192") << text;
    EXPECT_EQ(seen, want.substr(0, seen.size()));
    EXPECT_EQ(whole + (partial ? 1 : 0) + dropped, lines) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    for (int fd : {slaveFd, master, ends[0], ends[1]}) {
      if (fd >= 0) close(fd);
    }
  }
}

// With standard output on a pipe whose reader stopped and standard error on a terminal paused by
// Ctrl+S (as `vxrs | less`, the terminal paused while 2,000 lines of standard error wait; play
// ends as by Esc), a Ctrl+C typed once play's end has begun, its battery saved, ends the wait for
// the pipe, and
// resumes the terminal as it comes: the terminal, which takes bytes again, still gets every
// line it waited for and then the count of the lines the pipe did not take, and the program ends
// with exit code 0 within 2 s of the Ctrl+C. Two tries; the seconds are printed.
TEST_F(PlayOutput, ACtrlCAtTheEndStillSaysTheCountOnTheTerminal) {
  const int lines = 2000;
  std::string battery = dir + "vxrs.srm", mark = dir + "end", ends;
  for (int t = 0; t < 2; t++) {
    SCOPED_TRACE(t);
    for (const std::string& f : {battery, mark}) unlink(f.c_str());
    std::string slave;
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl+S
    int p[2];
    ASSERT_GT(fullPipe(p), 0u);
    // The lines are printed at frame 10, and play then ends as by Esc.
    pid_t pid = startCopy("errors " + std::to_string(lines) + " quit", [&] {
      setenv("VX_END_MARK", mark.c_str(), 1);
      takeTerminal(slave);
      dup2(p[1], 1);
    }, true);
    ASSERT_GT(pid, 0);
    close(p[1]);
    for (int i = 0; i < 6000 && !exists(mark) && !ended(pid); i++) usleep(10000);
    EXPECT_TRUE(exists(mark)) << "play's end did not begin";
    Clock::time_point pressed = Clock::now();
    ASSERT_EQ(write(master, "\x03", 1), 1);
    std::string shown;
    readTerminal(master, &shown, [&] { return ended(pid); });
    int status = exitWithin(pid, 60);
    double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    readTerminal(master, &shown, [] { return false; }, 200);
    // What it shows, without the carriage returns before the line ends and the echo of the Ctrl+C.
    std::string end = howItEnded(status, battery), seen;
    for (char c : shown) {
      if (c != '\r') seen += c;
    }
    size_t echo = seen.find("^C");
    if (echo != std::string::npos) seen.erase(echo, 2);
    ends += (t ? ", " : "") + end + " after " + std::to_string(seconds).substr(0, 4) + " s";
    EXPECT_EQ(end, "exit 0, battery 8192");
    EXPECT_LT(seconds, 2);
    std::string errors = linesStarting(seen, "standard error line ");
    EXPECT_EQ(count(errors, "\n"), lines) << errors.substr(errors.size() > 300 ? errors.size() - 300 : 0);
    size_t told = seen.find("standard output was blocked: ");
    EXPECT_NE(told, std::string::npos) << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
    EXPECT_GT(told, seen.rfind("standard error line "));
    close(p[0]);
    close(master);
  }
  printf("%s\n", ends.c_str());
}

// A program that hangs at its end, its battery saved, ends at a Ctrl+C: here its sound device has
// stopped taking samples (SDL's disk driver writing into a FIFO that nobody reads), so the close
// of the sound waits for good. With nothing waiting for an output, the first Ctrl+C once the end
// has begun ends the program at once, by SIGINT, whether play ended by a Ctrl+C or by SIGTERM.
// The seconds from that Ctrl+C to the end are printed.
TEST_F(PlayOutput, AHangAtTheEndEndsAtACtrlC) {
  enum Quit { sigterm, ctrlC };
  struct Row {
    const char* name;
    Quit quit;
  } rows[] = {{"Ctrl+C, then Ctrl+C", ctrlC}, {"SIGTERM, then Ctrl+C", sigterm}};
  std::string battery = dir + "vxrs.srm", mark = dir + "end", sound = dir + "sound";
  ASSERT_EQ(mkfifo(sound.c_str(), 0644), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& f : {battery, mark}) unlink(f.c_str());
    // Held open and never read: the program's open for writing does not wait, its writes do once
    // a page is full.
    int sink = open(sound.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    ASSERT_EQ(fcntl(sink, F_SETPIPE_SZ, 4096), 4096);
    std::string slave;
    int master = openTerminal(&slave);
    ASSERT_GE(master, 0);
    pid_t pid = startCopy("f2 0", [&] {
      setenv("VX_END_MARK", mark.c_str(), 1);
      setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
      takeTerminal(slave);
    }, true, "disk");
    ASSERT_GT(pid, 0);
    std::string shown;
    bool stuck = readTerminal(master, &shown, [&] { return writingTo(pid, sink) || ended(pid); }) && !ended(pid);
    EXPECT_TRUE(stuck) << "the sound device never waited: " << shown << readText(dir + "vxrs.log");
    if (r.quit == ctrlC) {
      ASSERT_EQ(write(master, "\x03", 1), 1);
    } else {
      kill(pid, SIGTERM);
    }
    EXPECT_TRUE(readTerminal(master, &shown, [&] { return exists(mark) || ended(pid); }) && exists(mark));
    Clock::time_point pressed = Clock::now();
    ASSERT_EQ(write(master, "\x03", 1), 1);
    int status = exitWithin(pid, 30);
    double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    std::string end = howItEnded(status, battery);
    printf("%s: %s, %.2f s after the last Ctrl+C\n", r.name, end.c_str(), seconds);
    EXPECT_EQ(end, "SIGINT, battery 8192") << readText(dir + "vxrs.log");
    EXPECT_LT(seconds, 2);
    close(master);
    close(sink);
  }
}

// A Ctrl+C typed on a terminal paused by Ctrl+S resumes it: at a restart whose lines wait there
// (3,000 lines, then Leave; the log cannot be opened, a FIFO at its path, so both copies write to
// standard error, the terminal), the Ctrl+C that comes once the new copy has started still lets
// the first copy's last line, "restarting: ...", out, and the new copy's lines come after it. The new copy is a script
// put in the program's place while the battery save waits; it is ended at the end.
TEST_F(PlayOutput, ACtrlCOnAPausedTerminalAtARestartLetsItsLastLineOut) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string battery = dir + "vxrs.srm", log = dir + "vxrs.log", hold = dir + "hold", started = dir + "started",
              slave;
  ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
  int master = openTerminal(&slave);
  ASSERT_GE(master, 0);
  ASSERT_EQ(write(master, "\x13", 1), 1);  // Ctrl+S
  std::set<pid_t> before = childrenNow();
  pid_t pid = startCopy("leave 3000", [&] {
    setenv("VX_SAVE_HOLDS", hold.c_str(), 1);
    takeTerminal(slave);
  }, true);
  ASSERT_GT(pid, 0);
  waitForFile(hold + ".saving");
  ASSERT_TRUE(exists(hold + ".saving")) << "no battery save began";
  ASSERT_TRUE(putNewVersion(dir, started));
  ASSERT_TRUE(writeText(hold, ""));
  // The new copy has started (a child of the first copy's) and waits for the first copy's end.
  for (int i = 0; i < 6000 && childrenNow(pid).empty() && !ended(pid); i++) usleep(10000);
  EXPECT_FALSE(childrenNow(pid).empty()) << "no new copy";
  ASSERT_EQ(write(master, "\x03", 1), 1);
  std::string shown;
  readTerminal(master, &shown, [&] { return has(shown, "the new copy\r\n"); });
  std::string end = howItEnded(exitWithin(pid, 60), battery), said;
  pid_t copy = theNewCopy(before, started, &said);
  std::string restarting = "restarting: the new copy writes to " + log + " (or standard error, when it cannot be opened)";
  size_t at = shown.find(restarting);
  printf("the first copy: %s; the terminal shows \"restarting\" %s, the new copy's line %s\n", end.c_str(),
         at == std::string::npos ? "not" : "yes", has(shown, "the new copy\r\n") ? "after it" : "not");
  EXPECT_EQ(end, "exit 0, battery 8192");
  EXPECT_GT(copy, 0) << said;
  ASSERT_NE(at, std::string::npos) << shown.substr(shown.size() > 400 ? shown.size() - 400 : 0);
  EXPECT_TRUE(has(shown.substr(at), "the new copy\r\n")) << shown.substr(at);
  close(master);
  unlink(log.c_str());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A copy started by Leave outlives a first copy that is its terminal's own program (as in a
// terminal window started for the game): the first copy leads the terminal's session, and as
// it ends the kernel sends the hang-up to the terminal's foreground group; the new copy is in a
// session of its own, so it is still running once the first copy has ended and it has started
// (it says so in a file), no signal waiting for it, while the terminal stays open. The new copy
// is a script put in the program's place while the battery save waits, known by its pid.
TEST_F(PlayOutput, ARestartOutlivesTheTerminalItsFirstCopyLeads) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string started = dir + "started.txt", hold = dir + "hold", slave;
  int master = openTerminal(&slave);
  ASSERT_GE(master, 0);
  std::set<pid_t> before = childrenNow();
  pid_t pid = startCopy("leave 20", [&] {
    setenv("VX_SAVE_WAITS", hold.c_str(), 1);
    takeTerminal(slave);
  });
  ASSERT_GT(pid, 0);
  std::string shown;  // what the terminal shows, read as it comes
  auto readTerminal = [&](int ms) {
    pollfd p = {master, POLLIN, 0};
    char buf[4096];
    for (Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
      if (poll(&p, 1, 50) != 1) continue;
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) shown.append(buf, (size_t)n);
      if (n <= 0) usleep(10000);  // no side is open right now
    }
  };
  for (int i = 0; i < 1200 && !exists(hold + ".saving"); i++) readTerminal(50);
  ASSERT_TRUE(putNewVersion(dir, started));
  ASSERT_TRUE(writeText(hold, ""));
  for (int i = 0; i < 1200 && !ended(pid); i++) readTerminal(50);
  std::string end = howItEnded(exitWithin(pid, 1), dir + "vxrs.srm");
  // Its parent ended: the new copy is this test's child now, running or not.
  pid_t copy = 0;
  for (pid_t child : childrenNow()) {
    if (!before.count(child)) copy = child;
  }
  // The hang-up went out as the first copy ended: a copy that it reached is ending by now.
  if (copy > 0) waitForFile(started);
  std::string state = copy > 0 ? readText("/proc/" + std::to_string(copy) + "/stat") : "";
  size_t name = state.rfind(')');
  bool running = copy > 0 && !ended(copy) && kill(copy, 0) == 0 && !pendingIn(copy, SIGHUP) &&
                 !pendingIn(copy, SIGKILL) && name != std::string::npos && name + 2 < state.size() &&
                 state[name + 2] != 'Z';
  siginfo_t how = {};
  if (copy > 0 && !running) waitid(P_PID, (id_t)copy, &how, WEXITED | WNOHANG | WNOWAIT);
  printf("the first copy: %s; the new copy %s once started (session %d, the first copy's %d)\n", end.c_str(),
         running ? "running" : how.si_code == CLD_KILLED ? (std::string("killed by SIG") + sigabbrev_np(how.si_status)).c_str()
                                                          : "gone",
         copy > 0 ? (int)getsid(copy) : -1, (int)pid);
  EXPECT_EQ(end, "exit 0, battery 8192") << readText(dir + "vxrs.log");
  EXPECT_GT(copy, 0);
  EXPECT_TRUE(running) << shown;
  EXPECT_EQ(running ? getsid(copy) : 0, running ? copy : 0);
  EXPECT_EQ(atoi(readText(started).c_str()), copy);
  if (copy > 0) {
    kill(copy, SIGKILL);
    waitpid(copy, nullptr, 0);
  }
  close(master);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A child of its own with the play modes' writer (the other modes' without `queued`), its
// standard streams set up by `streams`: it runs print, which must not wait for the output, and
// says so with a byte on the socket this returns; once the test answers with a byte (it reads
// what it wants to by then), the child drains, runs then, drains again and ends.
struct WriterChild {
  pid_t pid;
  int control;
};
WriterChild writerChild(const std::function<void()>& streams, const std::function<void()>& print,
                        const std::function<void()>& then = [] {}, bool queued = true) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return {-1, -1};
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(sp[0]);  // the test's end: its close is the end of the wait below
    streams();
    out_start(queued);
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

// Reads the child's output from `out` to its end, then closes it and the child's socket; how the
// child ended.
int readToTheEnd(const WriterChild& c, int out, std::string* text) {
  readUntil(out, text, "never", 60);
  close(out);
  close(c.control);
  int status = 0;
  waitpid(c.pid, &status, 0);
  return status;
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

// What the writer could not write at the end (an output nobody reads, given the end's minute) is
// counted in a line on the other standard stream, which goes to a file: the lines that did not
// arrive, the one that was being written among them. Both rows at once; the drain's seconds are
// printed.
TEST(OutputWriter, LinesLeftAtTheEndAreCountedOnTheOtherStream) {
  struct Row {
    int blocked;  // the descriptor on a pipe that is never read; the other one is a file
    const char* notice;
    int p[2];
    std::string file;
    WriterChild c;
  } rows[] = {{1, "standard output was blocked: ", {}, "", {}}, {2, "standard error was blocked: ", {}, "", {}}};
  std::string dir = makeTempDir();
  const int lines = 500;
  for (Row& r : rows) {
    r.file = dir + "other" + std::to_string(r.blocked) + ".txt";
    ASSERT_EQ(pipe2(r.p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(r.p[1], F_SETPIPE_SZ, 4096), 4096);  // a page: part of the lines go in
    r.c = writerChild(
        [&] {
          dup2(r.p[1], r.blocked);
          int fd = open(r.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          dup2(fd, 3 - r.blocked);
        },
        [&] {
          for (int i = 0; i < lines; i++) fprintf(r.blocked == 1 ? stdout : stderr, "line %05d\n", i);
        });
    ASSERT_GT(r.c.pid, 0);
    close(r.p[1]);
  }
  Clock::time_point go = Clock::now();
  for (Row& r : rows) EXPECT_TRUE(printedAndGo(r.c));
  for (Row& r : rows) {
    SCOPED_TRACE(r.blocked);
    int status = exitWithin(r.c.pid, 90);
    double seconds = std::chrono::duration<double>(Clock::now() - go).count();
    close(r.c.control);
    std::string text;
    readUntil(r.p[0], &text, "never", 10);  // what is in the pipe
    close(r.p[0]);
    int arrived = 0;
    for (; has(text, numberedLine(arrived, 11)); arrived++) {
    }
    printf("descriptor %d blocked: %d of %d lines arrived, the drain ended %.2f s after it began\n", r.blocked,
           arrived, lines, seconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(arrived, 0);
    EXPECT_GE(seconds, 59);
    EXPECT_EQ(text.size(), (size_t)arrived * 11);
    EXPECT_EQ(readText(r.file), r.notice + std::to_string(lines - arrived) + " line(s) dropped\n");
  }
  removeTree(dir);
}

// A library's own write() to descriptor 1 or 2, std::cout and std::cerr are queued, dropped and
// counted like the C library's lines: on one full pipe for both that nobody reads none of them
// waits, and once the pipe is read every line that arrives is whole and in order, each gap is
// counted in a line right before the line after it, the last one before the line printed after.
TEST(OutputWriter, EveryWayOfWritingIsQueuedAndCountedAsLines) {
  const char* ways[] = {"write(1)", "std::cout", "write(2)", "std::cerr"};
  const int lines = 5000;  // of 100 bytes: more than the queue takes
  for (int way = 0; way < 4; way++) {
    SCOPED_TRACE(ways[way]);
    int out[2];
    size_t filled = fullPipe(out);
    ASSERT_GT(filled, 0u);
    WriterChild c = writerChild(
        [&] {
          close(out[0]);  // writes that wait for nobody fail once the test stops reading
          dup2(out[1], 1);
          dup2(out[1], 2);
        },
        [&] {
          printf("first\n");
          for (int i = 0; i < lines; i++) {
            std::string line = numberedLine(i, 100);
            if (way == 0 || way == 2) (void)!write(way == 0 ? 1 : 2, line.data(), line.size());
            if (way == 1) std::cout << line;
            if (way == 3) std::cerr << line;
          }
        },
        [] { printf("after\n"); });
    ASSERT_GT(c.pid, 0);
    close(out[1]);
    EXPECT_TRUE(printedAndGo(c)) << "the writes waited for the pipe";
    std::string text;
    int status = readToTheEnd(c, out[0], &text);
    ASSERT_GE(text.size(), filled);
    ASSERT_EQ(text.compare(filled, 6, "first\n"), 0) << text.substr(filled, 80);
    int next = 0, gaps = 0;
    unsigned long long counted = 0;
    bool after = false;
    for (size_t at = filled + 6, end; at < text.size() && !after; at = end + 1) {
      end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a line without its end";
      std::string line = text.substr(at, end + 1 - at);
      int n;
      if (sscanf(line.c_str(), "output was blocked: %llu line(s) dropped", &counted) == 1) {
        gaps++;
      } else if (line == "after\n") {
        EXPECT_EQ(lines - next, (int)counted) << "the last lines";
        after = true;
      } else {
        ASSERT_TRUE(sscanf(line.c_str(), "line %d ", &n) == 1 && n >= 0 && n < lines && line == numberedLine(n, 100))
            << "not a whole line: " << line.substr(0, 80);
        EXPECT_EQ(n - next, (int)counted) << "before line " << n;
        next = n + 1;
        counted = 0;
      }
    }
    EXPECT_TRUE(after) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    EXPECT_GE(gaps, 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The heap a process holds (a sanitizer build's count where there is one: its freed memory
// waits in quarantine before it is reused).
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();
size_t heapInUse() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The peak resident memory of this process, in KiB.
long peakKiB() {
  std::string status = readText("/proc/self/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// A line that never ends holds no more memory than the queue: a line longer than the queue goes
// out in pieces of its size as they come, and what is left of it once a piece does not fit is
// dropped and counted, the count on a line of its own. Here 64 MiB without a newline into a pipe
// read at once, then its end and a line: the heap held just before the end is at most a few
// pieces (it and the peak resident memory are printed), and what arrives is the line's start in
// whole pieces (all of it, when the reader keeps up), then the next line.
TEST(OutputWriter, ALineThatNeverEndsHoldsNoMoreThanTheQueue) {
  std::string dir = makeTempDir(), report = dir + "heap.txt";
  const size_t size = 64 << 20, piece = 256 << 10;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  WriterChild c = writerChild(
      [&] {
        dup2(p[1], 1);
        int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
      },
      [&] {
        std::string part(65536, 'x');
        size_t heap = heapInUse();
        long peak = peakKiB();
        for (size_t at = 0; at < size; at += part.size()) fwrite(part.data(), 1, part.size(), stdout);
        size_t held = heapInUse();
        fprintf(stderr, "%zu %ld\n", held > heap ? held - heap : 0, peakKiB() - peak);
        printf("\n");
      },
      [] { printf("after\n"); });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  std::string text;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
  });
  EXPECT_TRUE(printedAndGo(c));
  int status = exitWithin(c.pid, 120);
  reader.join();
  close(p[0]);
  close(c.control);
  size_t held = 0;
  long peak = -1;
  EXPECT_EQ(sscanf(readText(report).c_str(), "%zu %ld", &held, &peak), 2) << readText(report);
  size_t start = text.find_first_not_of('x');
  std::string rest = start == std::string::npos ? "" : text.substr(start);
  printf(
      "64 MiB without an end: %zu KiB of heap held, the peak resident memory %ld KiB more; %zu KiB arrived before "
      "\"%s\"\n",
      held / 1024, peak, (start == std::string::npos ? text.size() : start) / 1024,
      rest.substr(0, rest.find("after")).c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(held, (size_t)16 << 20);
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(start > 0 && start % piece == 0) << start;
  EXPECT_EQ(rest, start == size ? "\nafter\n" : "\noutput was blocked: 1 line(s) dropped\nafter\n");
  removeTree(dir);
}

// Reads fd to its end into *text on a thread of its own, a line of `size` bytes at a time,
// pausing pauseMs after each.
std::thread readLinesSlowly(int fd, size_t size, int pauseMs, std::string* text) {
  return std::thread([=] {
    std::string line(size, 0);
    for (size_t got = 0;;) {
      ssize_t n = read(fd, line.data() + got, size - got);
      if (n <= 0) break;
      got += (size_t)n;
      if (got < size) continue;
      text->append(line);
      got = 0;
      if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  });
}

// All the waiting at the end has one minute, from the first drain: a drain, more lines, and the
// drain of exit() end a minute after the first drain began, not before it (the reader never
// stops) and not a second minute later, while a reader takes a line every 100 ms from a pipe of
// one page. The lines that arrive come whole and in order, and the rest are counted on standard
// error, a file (those of the write under way when the time is up, a page of the pipe's at most,
// may still arrive while the process ends). The seconds from the first drain to the end are
// printed.
TEST(OutputWriter, AllTheWaitingAtTheEndHasOneMinute) {
  std::string dir = makeTempDir(), file = dir + "error.txt";
  const int first = 150, later = 1000;  // of 200 bytes (all in the queue): 15 s, then 100 s at the reader's pace
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  WriterChild c = writerChild(
      [&] {
        dup2(p[1], 1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
      },
      [&] {
        for (int i = 0; i < first; i++) fputs(numberedLine(i, 200).c_str(), stdout);
      },
      [&] {
        for (int i = first; i < first + later; i++) fputs(numberedLine(i, 200).c_str(), stdout);
        exit(0);
      });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  std::string text;
  std::thread reader = readLinesSlowly(p[0], 200, 100, &text);
  EXPECT_TRUE(printedAndGo(c));
  Clock::time_point go = Clock::now();
  int status = exitWithin(c.pid, 180);
  double seconds = std::chrono::duration<double>(Clock::now() - go).count();
  reader.join();
  close(p[0]);
  close(c.control);
  int arrived = 0;
  while (text.compare((size_t)arrived * 200, 200, numberedLine(arrived, 200)) == 0) arrived++;
  unsigned long long dropped = 0;
  int counted = sscanf(readText(file).c_str(), "standard output was blocked: %llu line(s) dropped\n", &dropped);
  printf("the waiting ended %.2f s after the first drain began; %d of %d lines arrived, %llu told as dropped\n",
         seconds, arrived, first + later, dropped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(seconds, 59);  // the first drain began after `go`
  EXPECT_LT(seconds, 100) << "a second minute";
  EXPECT_EQ(text.size(), (size_t)arrived * 200);
  EXPECT_EQ(counted, 1) << readText(file);
  unsigned long long missing = (unsigned long long)(first + later - arrived);
  EXPECT_TRUE(dropped >= missing && dropped <= missing + 4096 / 200 + 1) << dropped;
  removeTree(dir);
}

// A relaunched copy gets the output that carries the lines itself, not the writer's pipe to it,
// whose reader ends with this copy: here the log cannot be opened (a FIFO at its path), so the
// lines go to standard error, a pipe that the writer took over. The new copy says where its
// streams lead (VX_RELAUNCH_REPORT).
TEST(OutputWriter, ARelaunchedCopyGetsTheOutputNotTheWritersPipe) {
  std::string dir = makeTempDir(), report = dir + "report.txt", log = dir + "vxrs.log";
  ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  WriterChild c = writerChild(
      [&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(p[1], 2);
        mp_logfile(log.c_str());
      },
      [] {
        if (mp_relaunch({}) != 1) _exit(4);
      });
  unsetenv("VX_RELAUNCH_REPORT");
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  EXPECT_TRUE(printedAndGo(c));
  EXPECT_TRUE(WIFEXITED(exitWithin(c.pid, 30)));
  close(c.control);
  for (int i = 0; i < 400 && !exists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char name[64] = "";
  EXPECT_GT(readlink(("/proc/self/fd/" + std::to_string(p[0])).c_str(), name, sizeof name - 1), 0);
  close(p[0]);
  EXPECT_TRUE(has(readText(report), "--\n0=/dev/null\n1=/dev/null\n2=" + std::string(name) + "\nothers=0\n"))
      << readText(report);
  removeTree(dir);
}

}  // namespace

namespace {

// A writer of the table below: how it writes, how many lines, each of `size` bytes with its end.
enum class Way { printf_, puts_, fwriteAll, write1, write2, coutEndl, fprintfErr, glibMessage, sdlLog };
const char* const wayNames[] = {"printf",        "puts",   "one fwrite",  "write(1)",  "write(2)",
                                "std::cout << endl", "fprintf(stderr)", "g_message", "SDL_Log"};
struct Writes {
  Way way;
  int lines;
  size_t size;
};

// Line n of writer `tag`: "@T NNNNNNN xxx...\n", `size` bytes in all (a library puts its own
// words before it).
std::string record(char tag, int n, size_t size) {
  char head[16];
  snprintf(head, sizeof head, "@%c %07d ", tag, n);
  std::string line = head;
  line.resize(size - 1, 'x');
  return line + "\n";
}

void writeAllOf(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += (size_t)n;
  }
}

// Writes w's lines as its way does, one call per line (one fwrite for all of them).
void writeLines(const Writes& w, char tag) {
  if (w.way == Way::fwriteAll) {
    std::string all;
    for (int i = 0; i < w.lines; i++) all += record(tag, i, w.size);
    fwrite(all.data(), 1, all.size(), stdout);
    return;
  }
  for (int i = 0; i < w.lines; i++) {
    std::string line = record(tag, i, w.size), text = line.substr(0, line.size() - 1);
    switch (w.way) {
      case Way::printf_: printf("%s", line.c_str()); break;
      case Way::puts_: puts(text.c_str()); break;
      case Way::write1: writeAllOf(1, line); break;
      case Way::write2: writeAllOf(2, line); break;
      case Way::coutEndl:
        std::cout << text.substr(0, 3) << text.substr(3, 7) << " " << text.substr(11) << std::endl;
        break;
      case Way::fprintfErr: fprintf(stderr, "%s", line.c_str()); break;
      case Way::glibMessage: g_message("%s", text.c_str()); break;
      case Way::sdlLog: SDL_Log("%s", text.c_str()); break;
      case Way::fwriteAll: break;
    }
  }
}

// Whether text is the writers' lines, each whole and every one of a writer's in its order
// (another line may come between any two), all of them (as many as came, for a writer of -1
// lines); else where it first is not.
std::string allWhole(const std::string& text, const std::vector<Writes>& writers) {
  std::vector<int> next(writers.size(), 0);
  size_t lines = 0;
  for (size_t at = 0, end; at < text.size(); at = end + 1, lines++) {
    end = text.find('\n', at);
    if (end == std::string::npos) return "a line without its end at byte " + std::to_string(at);
    std::string line = text.substr(at, end + 1 - at);
    size_t mark = line.find('@');
    int tag = mark == std::string::npos || mark + 1 >= line.size() ? -1 : line[mark + 1] - 'A';
    if (tag < 0 || tag >= (int)writers.size() || line.compare(mark, std::string::npos,
                                                              record((char)('A' + tag), next[tag], writers[tag].size)))
      return "line " + std::to_string(lines) + " is not whole or not in order: \"" + line.substr(0, 60) + "\"";
    next[tag]++;
  }
  for (size_t i = 0; i < writers.size(); i++) {
    if (writers[i].lines >= 0 && next[i] != writers[i].lines)
      return std::string(wayNames[(int)writers[i].way]) + ": " + std::to_string(next[i]) + " of " +
             std::to_string(writers[i].lines) + " lines arrived";
  }
  return "";
}

// A writer child's streams: standard output and error both to fd.
std::function<void()> bothTo(int fd) {
  return [fd] {
    dup2(fd, 1);
    dup2(fd, 2);
  };
}

// A new terminal that passes bytes as they are: its master side in *ours, the other in *theirs.
bool rawTerminal(int* ours, int* theirs) {
  std::string slave;
  termios t;
  *ours = openTerminal(&slave);
  *theirs = *ours < 0 ? -1 : open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*theirs < 0 || tcgetattr(*theirs, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(*theirs, TCSANOW, &t) == 0;
}

// Reads fd to its end (a terminal's end: EIO) into *text, on a thread of its own.
std::thread readAll(int fd, std::string* text) {
  return std::thread([fd, text] {
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text->append(buf, (size_t)n);
  });
}

// Reads `out` (-1: none) to its end on a thread of its own while the child prints, answers it and
// waits at most `seconds` for its end, then closes `out` and the child's socket; how it ended.
int readAllTillItEnds(const WriterChild& c, int out, std::string* text, int seconds) {
  std::thread reader;
  if (out >= 0) reader = readAll(out, text);
  EXPECT_TRUE(printedAndGo(c));
  int status = exitWithin(c.pid, seconds);
  if (reader.joinable()) reader.join();
  if (out >= 0) close(out);
  close(c.control);
  return status;
}

}  // namespace

// Every line that a writer prints in one call arrives whole, and all of them arrive, when the
// output is read at once: whatever the way (the C library's streams, std::cout, a raw write() of
// at most a pipe's atomic size, GLib's and SDL's messages), the output (one pipe for standard
// output and error, a terminal, a socket, a file), one writer or two at once on threads of their
// own, and bursts far past every buffer (one fwrite of 4 MiB, 64 MiB of writes). The seconds each
// row took are printed.
TEST(OutputWriter, EveryLineArrivesWholeFromEveryWriterWhileTheReaderReads) {
  enum Output { onePipe, terminal, socket, file };
  const char* const outputNames[] = {"one pipe", "a terminal", "a socket", "a file"};
  struct Row {
    Output to;
    std::vector<Writes> writers;  // each on a thread of its own when there are two
  } rows[] = {
      {onePipe, {{Way::printf_, 10, 60}}},
      {onePipe, {{Way::fwriteAll, 16384, 256}}},
      {onePipe, {{Way::write1, 16384, 4096}}},
      {onePipe, {{Way::printf_, 100000, 60}}},
      {terminal, {{Way::write2, 100000, 60}}},
      {terminal, {{Way::printf_, 100000, 60}}},
      {socket, {{Way::fwriteAll, 16384, 256}}},
      {onePipe, {{Way::puts_, 3000, 100}, {Way::write1, 3000, 100}}},
      {onePipe, {{Way::coutEndl, 3000, 100}, {Way::printf_, 3000, 100}}},
      {terminal, {{Way::coutEndl, 3000, 100}, {Way::fprintfErr, 3000, 100}}},
      {socket, {{Way::puts_, 3000, 100}, {Way::write2, 3000, 100}}},
      {onePipe, {{Way::glibMessage, 2000, 100}, {Way::sdlLog, 2000, 100}}},
      {file, {{Way::puts_, 3000, 100}, {Way::write1, 3000, 100}}},
      {file, {{Way::coutEndl, 3000, 100}, {Way::fprintfErr, 3000, 100}}},
  };
  std::string dir = makeTempDir(), path = dir + "out.txt";
  for (const Row& r : rows) {
    std::string name = outputNames[r.to];
    for (const Writes& w : r.writers) name += std::string(", ") + wayNames[(int)w.way] + " x" + std::to_string(w.lines);
    SCOPED_TRACE(name);
    int ours = -1, theirs = -1;
    if (r.to == onePipe) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      ours = p[0], theirs = p[1];
    } else if (r.to == socket) {
      int sp[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
      ours = sp[0], theirs = sp[1];
    } else if (r.to == terminal) {
      ASSERT_TRUE(rawTerminal(&ours, &theirs));
    } else {
      theirs = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    Clock::time_point start = Clock::now();
    WriterChild c = writerChild(
        bothTo(theirs),
        [&] {
          std::vector<std::thread> threads;
          for (size_t i = 0; i < r.writers.size(); i++) threads.emplace_back(writeLines, r.writers[i], (char)('A' + i));
          for (std::thread& t : threads) t.join();
        });
    ASSERT_GT(c.pid, 0);
    close(theirs);
    std::string text;
    int status = readAllTillItEnds(c, ours, &text, 120);
    if (r.to == file) text = readText(path);
    std::string whole = allWhole(text, r.writers);
    printf("%s: %s, %.2f s\n", name.c_str(), whole.empty() ? "every line whole" : whole.c_str(),
           std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_EQ(whole, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  removeTree(dir);
}

// A crash inside the allocator (the C library's "double free or corruption (top)", which
// aborts with the heap's lock held) and a crash on one of the writer's own threads keep every
// line printed before them, on a pipe read at once, and the process ends by that signal: the
// writer takes no lock and calls no allocator on the way out, and writes the lines itself where
// the thread that would is the one that crashed. A sanitizer build takes both crashes itself
// (exit 1). The lines kept are printed.
TEST_F(PlayOutput, ACrashInsideTheAllocatorOrTheWriterKeepsEveryLine) {
  struct Row {
    const char* words;
    int sig;
  } rows[] = {{"double free (top)", SIGABRT}, {"SIGSEGV to output 1", SIGSEGV}, {"SIGSEGV to output intake", SIGSEGV}};
  std::string outLines = numbered("standard output line", 1000), errLines = numbered("standard error line", 1000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.words);
    Ended e = runToEnd(r.words, To::onePipe);
    std::string outSeen = linesStarting(e.out, "standard output line "),
                errSeen = linesStarting(e.err, "standard error line ");
    printf("%s: %s; lines of 1000: output %d, error %d\n", r.words, e.how.c_str(), count(outSeen, "\n"),
           count(errSeen, "\n"));
    bool sanitizers = false;
#ifdef VX_ASAN
    sanitizers = true;
#endif
    EXPECT_EQ(e.how, (sanitizers ? "exit 1" : std::string("SIG") + sigabbrev_np(r.sig)) + ", no battery");
    EXPECT_TRUE(outSeen == outLines) << inOrder(outSeen, outLines);
    EXPECT_TRUE(errSeen == errLines) << inOrder(errSeen, errLines);
    if (!sanitizers && r.sig == SIGABRT) {
      EXPECT_TRUE(has(e.err, "double free or corruption (top)")) << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
    }
  }
}

// A crash signal that comes to a thread as its write to a file returns finds that write's lines
// counted: the crash's drain on that thread writes none of them again, and none is lost. The
// thread prints numbered lines until the signal comes, sent once it has printed 100 and while its
// write waits for another thread's write to the same file.
TEST_F(PlayOutput, ACrashOnAThreadWritingToAFileWritesNoLineTwice) {
  bool sanitizers = false;
#ifdef VX_ASAN
  sanitizers = true;
#endif
  Ended e = runToEnd("SIGSEGV of a printing thread", To::oneFile);
  std::string seen = linesStarting(e.out, "printing thread line ");
  int n = count(seen, "\n");
  std::string want = numbered("printing thread line", n);
  printf("%s, %d lines\n", e.how.c_str(), n);
  EXPECT_EQ(e.how, sanitizers ? "exit 1, no battery" : "SIGSEGV, no battery");
  EXPECT_GE(n, 100);
  EXPECT_TRUE(seen == want) << inOrder(seen, want);
}

// A sanitizer's report comes after the lines printed before it, on standard error taken over
// (one pipe read at once), and the process ends as the sanitizer ends it.
TEST_F(PlayOutput, ASanitizersReportComesAfterTheLinesBeforeIt) {
#ifndef VX_ASAN
  GTEST_SKIP() << "a build without the address sanitizer";
#else
  Ended e = runToEnd("heap overflow", To::onePipe);
  size_t last = e.err.find("standard error line 999\n"), report = e.err.find("ERROR: AddressSanitizer");
  printf("the last line at byte %zd, the report at byte %zd; %s\n", last == std::string::npos ? -1 : (ssize_t)last,
         report == std::string::npos ? -1 : (ssize_t)report, e.how.c_str());
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(report, std::string::npos) << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
  EXPECT_LT(last, report);
  EXPECT_EQ(e.how, "exit 1, no battery");
#endif
}

// A quit signal ends a wait for room at once: play writes far more than its reader takes, and
// waits while the reader takes bytes, slowly (10 bytes every 50 ms, from a pipe it emptied: a page
// of the pipe, room for the writer, only every 20 s); SIGTERM, once play's thread waits for room
// while the output's write waits for the reader, then ends play with the save within moments, and once the reader reads
// at once it gets every line, whole and in order, and the process ends with 0. The seconds to the
// save are printed.
TEST_F(PlayOutput, AQuitEndsAWaitForRoom) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::string battery = dir + "vxrs.srm";
  unlink(battery.c_str());
  pid_t pid = startCopy(
      "burst", [&] { dup2(p[1], 1); }, true);
  ASSERT_GT(pid, 0);
  close(p[1]);
  std::string text;
  bool termSent = false;
  double saved = -1;
  Clock::time_point slow, term, deadline = Clock::now() + std::chrono::seconds(120);
  for (char buf[65536]; Clock::now() < deadline;) {
    bool slowly = count(text, "\nburst ") >= 3000 && saved < 0;
    ssize_t n = read(p[0], buf, slowly ? 10 : sizeof buf);
    if (n <= 0) break;
    text.append(buf, (size_t)n);
    if (!slowly) continue;
    if (slow == Clock::time_point()) slow = Clock::now();
    // Play's thread (the burst's) in the wait for room, the output's in its write.
    if (!termSent && inCall(pid, pid, {SYS_futex}) && writingTo(pid, p[0])) {
      kill(pid, SIGTERM);
      term = Clock::now();
      termSent = true;
    }
    if (termSent && exists(battery)) saved = std::chrono::duration<double>(Clock::now() - term).count();
    if (Clock::now() - (termSent ? term : slow) > std::chrono::seconds(60)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (saved < 0) kill(pid, SIGKILL);
  readUntil(p[0], &text, "never", 60);  // to the end
  close(p[0]);
  std::string end = howItEnded(exitWithin(pid, 60), battery);
  int next = 0;
  std::string problem;
  for (size_t at = text.find("burst "), eol; at != std::string::npos && at < text.size(); at = eol + 1) {
    eol = text.find('\n', at);
    std::string line = text.substr(at, eol - at), number = std::to_string(next);
    if (line.rfind("burst ", 0) != 0) break;
    if (line != "burst " + std::string(6 - number.size(), '0') + number + " " + std::string(88, 'x')) {
      problem = "\"" + line.substr(0, 60) + "\" where line " + number + " was due";
      break;
    }
    next++;
  }
  printf("saved %.2f s after SIGTERM; %s; %d lines, all whole and in order%s\n", saved, end.c_str(), next,
         problem.empty() ? "" : (", then " + problem).c_str());
  EXPECT_TRUE(termSent) << "play never waited for room while the output's write waited";
  EXPECT_GE(saved, 0) << "no battery 60 s after SIGTERM while the reader took bytes";
  EXPECT_LT(saved, 10);
  EXPECT_EQ(problem, "");
  EXPECT_GT(next, 3000);
  EXPECT_FALSE(has(text, " line(s) dropped"));
  EXPECT_TRUE(has(text, "audio (new): ")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  EXPECT_EQ(end, "exit 0, battery 8192");
}

namespace {

// The thread that crashes when told, by a write to a page that cannot be written: at once (byte
// 'c'), or (byte 'w') once the main thread sleeps in a drain's wait while a thread of the
// process's is blocked in its write to `crashPipe`. `claimed` is set once the crash's handler has
// made it the process's end (crash_endHook), and a byte then goes to claimedFd; with
// `holdTheCrash`, the handler goes on only once the main thread has stopped for it.
std::atomic<pid_t> crasher{0};
std::atomic<bool> claimed{false};
int crashGo[2] = {-1, -1}, crashPipe = -1, claimedFd = -1;
bool holdTheCrash;

// Whether this process's main thread is in pause(), as exit() stops for a crash's handler.
// Async-signal-safe.
bool mainThreadPaused() {
  auto decimal = [](char* to, long n) {
    char digits[24];
    int k = 0;
    for (; n > 0 || k == 0; n /= 10) digits[k++] = (char)('0' + n % 10);
    while (k > 0) *to++ = digits[--k];
    *to = 0;
  };
  char path[64] = "/proc/self/task/", call[24], text[32] = "";
  decimal(path + strlen(path), getpid());
  strcat(path, "/syscall");
  decimal(call, SYS_pause);
  strcat(call, " ");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
  if (fd >= 0) close(fd);
  return got > 0 && strncmp(text, call, strlen(call)) == 0;
}

void startCrasher() {
  ASSERT_EQ(pipe2(crashGo, O_CLOEXEC), 0);
  crash_endHook = [] {
    claimed = true;
    if (claimedFd >= 0) (void)!write(claimedFd, "c", 1);
    for (int i = 0; holdTheCrash && i < 60000 && !mainThreadPaused(); i++) usleep(1000);
  };
  std::thread([] {
    crasher = gettid();
    char c;
    if (read(crashGo[0], &c, 1) != 1) return;
    auto drainWaits = [] {
      return inCall(getpid(), getpid(), {SYS_clock_nanosleep, SYS_nanosleep}) && writingTo(getpid(), crashPipe);
    };
    while (c == 'w' && !drainWaits()) usleep(1000);
    crash("SIGSEGV");
  }).detach();
  while (!crasher) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Tells the thread to crash once the drain waits, and returns at once.
void crashWhileItWaits() { (void)!write(crashGo[1], "w", 1); }

// Tells the thread to crash and waits until its crash is the end, at most a minute.
void crashNow() {
  (void)!write(crashGo[1], "c", 1);
  for (int i = 0; i < 60000 && !claimed; i++) usleep(1000);
}

// In a writer child that is to crash: no core file, standard output to out, standard error nowhere.
void crashingChildStreams(int out) {
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  dup2(out, 1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
}

}  // namespace

// A crash that comes while the program ends is its end, by its signal: on another thread as
// exit() begins to drain (its handler has made it the end before the drain begins), while that
// drain waits for a reader that takes nothing (its output's thread blocked in the write to a pipe
// of one page, the main thread in the drain's wait; the pipe is read once the crash is the end),
// and right after that drain, before exit()'s last handler; the output read at once but there
// (a sanitizer build ends it as the sanitizer does, exit 1). Every line still arrives.
TEST(OutputWriter, ACrashWhileTheProgramEndsIsItsEnd) {
  enum When { asTheDrainBegins, whileItDrains, afterTheDrain };
  struct Row {
    const char* name;
    When when;
  } rows[] = {{"SIGSEGV on another thread as exit() begins to drain", asTheDrainBegins},
              {"SIGSEGV on another thread while exit() drains", whileItDrains},
              {"SIGSEGV on another thread after exit()'s drain", afterTheDrain}};
  const int lines = 150;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
#ifdef VX_ASAN
    // A sanitizer's own handler tells of its crash only once its report is written: the row is
    // not run, and its line says so.
    if (r.when == whileItDrains) {
      printf("%s: not run in a sanitizer build (its handler tells of the crash only once its report is written)\n",
             r.name);
      continue;
    }
#endif
    int p[2], said[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    WriterChild c = writerChild(
        [&] {
          crashingChildStreams(p[1]);
          crashPipe = p[1];
          claimedFd = said[1];
          holdTheCrash = r.when != asTheDrainBegins;
          if (r.when == afterTheDrain) atexit(crashNow);  // before the writer's: it runs after its drain
        },
        [] {},
        [&] {
          for (int i = 0; i < lines; i++) fputs(numberedLine(i, 100).c_str(), stdout);
          startCrasher();
          // After the writer's: these run as exit() begins.
          if (r.when == asTheDrainBegins) atexit(crashNow);
          if (r.when == whileItDrains) atexit(crashWhileItWaits);
          exit(0);
        });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    close(said[1]);
    EXPECT_TRUE(printedAndGo(c));
    bool crashFirst = true;
    if (r.when == whileItDrains) {
      pollfd pf = {said[0], POLLIN, 0};
      crashFirst = poll(&pf, 1, 60000) == 1;
    }
    std::string text;
    std::thread reader = readLinesSlowly(p[0], 100, 0, &text);
    int status = exitWithin(c.pid, 60);
    reader.join();
    close(p[0]);
    close(said[0]);
    close(c.control);
#ifdef VX_ASAN
    bool crashed = WIFEXITED(status) && WEXITSTATUS(status) == 1;  // the sanitizer takes the crash
#else
    bool crashed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
    std::string end = WIFSIGNALED(status) ? std::string("SIG") + sigabbrev_np(WTERMSIG(status))
                                          : "exit " + std::to_string(WEXITSTATUS(status));
    int arrived = 0;
    while (text.compare((size_t)arrived * 100, 100, numberedLine(arrived, 100)) == 0) arrived++;
    printf("%s: %s, %d of %d lines\n", r.name, end.c_str(), arrived, lines);
    EXPECT_TRUE(crashFirst) << "no crash within a minute while the drain waited";
    EXPECT_TRUE(crashed) << end;
    EXPECT_EQ(arrived, lines);
  }
}

// A program that a library starts (posix_spawn() without file actions, posix_spawnp() with some,
// system(), popen(), GLib's g_spawn_async(), which forks) writes after the lines printed before
// its start: 3,000 lines of 100 bytes, then its two lines (one on standard error), then the line printed once
// it ended, in that order, on one pipe for both streams. The pipe is read only once the program waits
// at the start (a fork's wait for the lines queued before it) or for the started program: the lines
// are still queued as it starts. The writer's clock is held, so that no budget or stall rule of its
// ends that wait before the reader is let go.
TEST(OutputWriter, AStartedProgramWritesAfterTheLinesBeforeItsStart) {
  enum How { spawnBare, spawnpWithActions, systemCall, popenCall, glibSpawn };
  const char* const names[] = {"posix_spawn", "posix_spawnp with file actions", "system()", "popen()",
                               "g_spawn_async"};
  const std::string script = "echo 'from the child'; echo 'its error' >&2";
  const int lines = 3000;
  for (How how : {spawnBare, spawnpWithActions, systemCall, popenCall, glibSpawn}) {
    SCOPED_TRACE(names[how]);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    auto held = [&] {
      bothTo(p[1])();
      out_clockHook = [] { return 1000000000LL; };
    };
    WriterChild c = writerChild(held, [&] {
      for (int i = 0; i < lines; i++) fputs(numberedLine(i, 100).c_str(), stdout);
      const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
      pid_t pid = -1;
      if (how == spawnBare) {
        posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char* const*)argv, environ);
      } else if (how == spawnpWithActions) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnp(&pid, "sh", &fa, nullptr, (char* const*)argv, environ);
        posix_spawn_file_actions_destroy(&fa);
      } else if (how == systemCall) {
        (void)!system(script.c_str());
      } else if (how == popenCall) {
        if (FILE* f = popen(script.c_str(), "w")) pclose(f);
      } else {
        g_spawn_async(nullptr, (char**)argv, nullptr, (GSpawnFlags)(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid, nullptr);
      }
      if (pid > 0) waitpid(pid, nullptr, 0);
      printf("after\n");
    });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    // The main thread in the fork's wait (nanosleep), in the wait for the started program, or done.
    bool waits = false;
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(60); !waits && Clock::now() < end;) {
      pollfd pf = {c.control, POLLIN, 0};
      waits = inCall(c.pid, c.pid, {SYS_nanosleep, SYS_clock_nanosleep, SYS_wait4, SYS_waitid}) || poll(&pf, 1, 1) == 1;
    }
    std::string text;
    std::thread reader = readAll(p[0], &text);
    EXPECT_TRUE(waits) << "the program neither waited at the start nor printed within a minute";
    EXPECT_TRUE(printedAndGo(c));
    int status = exitWithin(c.pid, 60);
    reader.join();
    close(p[0]);
    close(c.control);
    std::string want;
    for (int i = 0; i < lines; i++) want += numberedLine(i, 100);
    size_t last = text.find(numberedLine(lines - 1, 100)), child = text.find("from the child\n"),
           error = text.find("its error\n"), after = text.find("after\n");
    std::string own = linesStarting(text, "line ");
    auto at = [&](size_t byte) { return byte == std::string::npos ? -1 : count(text.substr(0, byte), "\n"); };
    printf("%s: the child's lines at lines %d and %d, the last line before its start at %d, the line after it at %d\n",
           names[how], at(child), at(error), at(last), at(after));
    EXPECT_TRUE(own == want) << inOrder(own, want);
    EXPECT_TRUE(last != std::string::npos && child != std::string::npos && error != std::string::npos &&
                after != std::string::npos);
    EXPECT_LT(last, std::min(child, error));
    EXPECT_LT(std::max(child, error), after);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Starting a program moves no descriptor of the process: a thread's own write(1) calls meanwhile
// go through the writer, whole and in order (20,000 numbered lines beside 200 programs started
// with posix_spawn(), one pipe for both streams), read at once and by a reader that reads only
// once the writes and the starts have ended: that thread is not held while nothing is read (the
// lines fit in the pipe and the queue).
TEST(OutputWriter, StartingAProgramMovesNoDescriptorOfTheProcess) {
  struct Row {
    const char* name;
    bool readsAfter;  // the reader reads only once the child printed
  } rows[] = {{"a pipe read at once", false}, {"a reader that stops until the writes end", true}};
  const int lines = 20000, starts = 200;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    WriterChild c = writerChild(bothTo(p[1]), [&] {
      std::thread writes([] {
        for (int i = 0; i < lines; i++) writeAllOf(1, "raw line " + std::to_string(i) + "\n");
      });
      const char* argv[] = {"true", nullptr};
      for (int i = 0; i < starts; i++) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, (char* const*)argv, environ) == 0) waitpid(pid, nullptr, 0);
      }
      writes.join();
    });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    Clock::time_point start = Clock::now();
    std::string text;
    std::thread reader;
    if (!r.readsAfter) reader = readAll(p[0], &text);
    bool done = printedAndGo(c);
    double printed = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.readsAfter) reader = readAll(p[0], &text);
    int status = exitWithin(c.pid, 60);
    reader.join();
    close(p[0]);
    close(c.control);
    std::string raw = linesStarting(text, "raw line ");
    printf("%s: the writes and the starts ended %.2f s after the start; %s\n", r.name, printed,
           inOrder(raw, numbered("raw line", lines)).c_str());
    EXPECT_TRUE(done) << "the writes and the starts did not end within a minute while nothing was read";
    EXPECT_TRUE(raw == numbered("raw line", lines)) << inOrder(raw, numbered("raw line", lines));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// system() on two threads at once, as the C library's: each thread has its own signal mask back
// when its call returns, whichever returns first. A thread of the program's (the quit signals
// blocked) calls first and returns first, the main thread (none blocked) calls meanwhile and
// returns last; a quit signal to the program is then taken at once.
TEST(OutputWriter, SystemOnTwoThreadsAtOnceLeavesEachItsOwnMask) {
  std::string dir = makeTempDir(), report = dir + "report.txt";
  std::string ready[2] = {dir + "first.ready", dir + "second.ready"}, go[2] = {dir + "first.go", dir + "second.go"};
  for (const std::string& fifo : go) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto command = [&](int i) { return "touch '" + ready[i] + "'; read x <'" + go[i] + "'"; };
  auto release = [&](int i) {
    waitForFile(ready[i]);
    int fd = open(go[i].c_str(), O_WRONLY);
    (void)!write(fd, "\n", 1);
    close(fd);
  };
  auto hex = [](unsigned long long set) {
    char text[24];
    snprintf(text, sizeof text, "%#llx", set);
    return std::string(text);
  };
  auto blocked = [&] { return hex(signalSet(readText("/proc/thread-self/status"), "SigBlk")); };
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  WriterChild c = writerChild(bothTo(p[1]), [] {}, [&] {
    quit_catchSignals();
    std::string first;
    std::atomic<bool> firstReturned{false};
    std::thread other = quit_freeThread([&] {
      (void)!system(command(0).c_str());
      first = blocked();
      firstReturned = true;
    });
    waitForFile(ready[0]);
    std::thread releases([&] {
      waitForFile(ready[1]);  // both calls under way
      release(0);
      while (!firstReturned) usleep(1000);
      release(1);
    });
    (void)!system(command(1).c_str());
    std::string second = blocked();
    other.join();
    releases.join();
    kill(getpid(), SIGTERM);
    writeText(report, "the other thread " + first + ", the main thread " + second + ", quit " +
                          std::to_string(quit_signal()));
  });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  EXPECT_TRUE(printedAndGo(c));
  std::string text;
  int status = readToTheEnd(c, p[0], &text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << text;
  std::string quits = hex(1ull << (SIGHUP - 1) | 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1));
  printf("masks after the calls: %s\n", readText(report).c_str());
  EXPECT_EQ(readText(report), "the other thread " + quits + ", the main thread 0, quit 15");
  removeTree(dir);
}

// isatty() on a descriptor the writer took over tells of its output: a terminal on 2, a pipe on 1.
TEST(OutputWriter, IsattyTellsOfTheOutputItself) {
  std::string dir = makeTempDir(), seen = dir + "isatty.txt", slave;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  int master = openTerminal(&slave);
  ASSERT_GE(master, 0);
  WriterChild c = writerChild(
      [&] {
        dup2(p[1], 1);
        dup2(open(slave.c_str(), O_RDWR | O_NOCTTY), 2);
      },
      [&] { writeText(seen, std::to_string(isatty(1)) + " " + std::to_string(isatty(2))); });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  EXPECT_TRUE(printedAndGo(c));
  EXPECT_TRUE(WIFEXITED(exitWithin(c.pid, 30)));
  close(c.control);
  close(p[0]);
  close(master);
  printf("isatty(1) on a pipe, isatty(2) on a terminal: %s\n", readText(seen).c_str());
  EXPECT_EQ(readText(seen), "0 1");
  removeTree(dir);
}

// A thread that ends with a line unfinished has it go out then, on a line of its own, before the
// lines printed after it ended; a pipe read at once.
TEST(OutputWriter, AThreadThatEndsMidLineHasItsLineGoOut) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  WriterChild c = writerChild(
      bothTo(p[1]), [] {
        std::thread([] { printf("unfinished"); }).join();
        printf("after\n");
      });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  EXPECT_TRUE(printedAndGo(c));
  std::string text;
  int status = readToTheEnd(c, p[0], &text);
  EXPECT_EQ(text, "unfinished\nafter\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Printing leaves errno as the caller left it, on outputs that can wait (one pipe for both
// streams, and a terminal, read at once): after each way of printing, errno is still the caller's,
// and so are the words of a line that prints its text after its first words ("can't open x: " <<
// strerror(errno)) and of perror() after a printf(); so after a program started with
// posix_spawn() or system(), after a drain, and after isatty() on a terminal.
TEST(OutputWriter, PrintingLeavesErrnoAsTheCallerLeftIt) {
  enum To { onePipe, terminal };
  const char* const toNames[] = {"one pipe", "a terminal"};
  std::string dir = makeTempDir(), report = dir + "errno.txt";
  for (To to : {onePipe, terminal}) {
    SCOPED_TRACE(toNames[to]);
    int ours, theirs;
    if (to == onePipe) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      ours = p[0], theirs = p[1];
    } else {
      ASSERT_TRUE(rawTerminal(&ours, &theirs));
    }
    WriterChild c = writerChild(bothTo(theirs), [&] {
      std::string seen;
      auto after = [&](const char* way, const std::function<void()>& print) {
        errno = ENOENT;
        print();
        seen += std::string(way) + ": " + (errno == ENOENT ? "kept" : strerrorname_np(errno)) + "\n";
      };
      const char* argv[] = {"true", nullptr};
      pid_t pid;
      after("printf", [] { printf("a line\n"); });
      after("puts", [] { puts("a line"); });
      after("fputs", [] { fputs("a line\n", stdout); });
      after("fwrite", [] { fwrite("a line\n", 1, 7, stdout); });
      after("fprintf(stderr)", [] { fprintf(stderr, "a line\n"); });
      after("perror", [] { perror("perror"); });
      after("std::cout", [] { std::cout << "a line" << std::endl; });
      after("std::cerr", [] { std::cerr << "a line\n"; });
      after("std::clog", [] { std::clog << "a line\n"; });
      after("g_message", [] { g_message("a line"); });
      after("g_warning", [] { g_warning("a line"); });
      after("SDL_Log", [] { SDL_Log("a line"); });
      after("a line without its end, then its end", [] {
        printf("half ");
        printf("and its end\n");
      });
      after("posix_spawn", [&] {
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, (char* const*)argv, environ) == 0) waitpid(pid, nullptr, 0);
      });
      after("posix_spawnp", [&] {
        if (posix_spawnp(&pid, "true", nullptr, nullptr, (char* const*)argv, environ) == 0) waitpid(pid, nullptr, 0);
      });
      after("system", [] { (void)!system("true"); });
      after("out_drain", [] { out_drain(); });
      if (to == terminal) after("isatty", [] { (void)!isatty(1); });
      errno = ENOENT;
      std::cerr << "can't open x: " << strerror(errno) << '\n';
      errno = ENOENT;
      printf("about to say why\n");
      perror("after a printf");
      writeText(report, seen);
    });
    ASSERT_GT(c.pid, 0);
    close(theirs);
    std::string text;
    int status = readAllTillItEnds(c, ours, &text, 60);
    std::string seen = readText(report), changed;
    for (size_t at = 0, end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = seen.substr(at, end - at);
      if (!has(line, ": kept")) changed += (changed.empty() ? "" : ", ") + line;
    }
    printf("%s: errno changed by %s\n", toNames[to], changed.empty() ? "none" : changed.c_str());
    EXPECT_EQ(changed, "") << seen;
    EXPECT_GE(count(seen, "\n"), 17);
    EXPECT_TRUE(has(text, "can't open x: No such file or directory\n")) << text;
    EXPECT_TRUE(has(text, "after a printf: No such file or directory\n")) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  removeTree(dir);
}

// A line on standard output is not cut by the same thread's line on standard error where both
// are one pipe (2>&1 |): "half ", a line on standard error (fprintf() or GLib's warning), then the
// rest of the line and its end; 100 times on one thread and on four at once, read at once.
TEST(OutputWriter, ALineIsNotCutByTheSameThreadsLineOnTheOtherStream) {
  struct Row {
    const char* name;
    bool glib;
    int threads;
  } rows[] = {{"fprintf(stderr), one thread", false, 1},
              {"g_warning, one thread", true, 1},
              {"fprintf(stderr), four threads", false, 4},
              {"g_warning, four threads", true, 4}};
  const int times = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    WriterChild c = writerChild(bothTo(p[1]), [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < r.threads; t++) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < times; i++) {
            printf("half %d ", i);
            if (r.glib) {
              g_warning("error %d of thread %d", i, t);
            } else {
              fprintf(stderr, "error %d of thread %d\n", i, t);
            }
            printf("rest %d of thread %d\n", i, t);
          }
        });
      }
      for (std::thread& t : threads) t.join();
    });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    EXPECT_TRUE(printedAndGo(c));
    std::string text;
    int status = readToTheEnd(c, p[0], &text);
    int whole = 0, errors = 0, other = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = text.substr(at, end - at);
      int i, j, t, u;
      char tail;
      if (sscanf(line.c_str(), "half %d rest %d of thread %d%c", &i, &j, &t, &tail) == 3 && i == j) {
        whole++;
      } else if (line.empty()) {
        // GLib's own, before a warning.
      } else if (!has(line, "half") && !has(line, "rest") && has(line, "error ") &&
                 sscanf(line.substr(line.find("error ")).c_str(), "error %d of thread %d%c", &i, &u, &tail) == 2) {
        errors++;
      } else {
        other++;
      }
    }
    printf("%s: %d of %d lines whole, %d of %d error lines whole, %d other lines\n", r.name, whole,
           times * r.threads, errors, times * r.threads, other);
    EXPECT_EQ(whole, times * r.threads);
    EXPECT_EQ(errors, times * r.threads);
    EXPECT_EQ(other, 0) << text.substr(0, 400);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Each line of at most a pipe's atomic size goes out in one write, where the queue's ring wraps
// too: another process writes its own lines into the same pipe meanwhile ({ other & vxrs; } |
// reader), and every line of both arrives whole, the program's all of them; 8 MB of lines of 201
// bytes, read at once.
TEST(OutputWriter, EachLineIsOneWriteBesideAnotherProcessOnThePipe) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::vector<Writes> writers = {{Way::puts_, 40000, 201}, {Way::write1, -1, 57}};
  fflush(stdout);
  pid_t other = fork();
  if (other == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0;; i++) writeAllOf(p[1], record('B', i, 57));
  }
  ASSERT_GT(other, 0);
  WriterChild c = writerChild([&] { dup2(p[1], 1); }, [&] { writeLines(writers[0], 'A'); });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  std::string text;
  std::thread reader = readAll(p[0], &text);
  EXPECT_TRUE(printedAndGo(c));
  int status = exitWithin(c.pid, 120);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  reader.join();
  close(p[0]);
  close(c.control);
  std::string whole = allWhole(text, writers);
  printf("%d lines of the other process beside the program's: %s\n", count(text, "@B "),
         whole.empty() ? "every line whole" : whole.c_str());
  EXPECT_EQ(whole, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// Line i of the lines below: "line NNNNN xxx...", 60 to 250 bytes with its end.
std::string varied(int i) { return numberedLine(i, 60 + (size_t)(i * 37 % 191)); }

}  // namespace

// A pipe whose reader stopped holds as much as it would from a program that wrote each line itself:
// each of the writer's writes ends at a line's end and, where a line fits there, in the room left
// in the pipe's last page. Lines of 60 to 250 bytes, 150 KB (more than the pipe holds, less than
// the pipe and the queue) in bursts of 15 lines, 2 ms apart. The bytes the pipe holds once the
// writer waits are printed beside those of a writer of each line; once read, every line arrives,
// whole and in order.
TEST(OutputWriter, AStoppedPipeHoldsAsMuchAsFromAWriterOfEachLine) {
  std::string all;
  int lines = 0;
  while (all.size() < 150000) all += varied(lines++);
  int d[2];
  ASSERT_EQ(pipe2(d, O_CLOEXEC | O_NONBLOCK), 0);
  for (int i = 0; i < lines; i++) {
    std::string line = varied(i);
    if (write(d[1], line.data(), line.size()) != (ssize_t)line.size()) break;
  }
  int direct = 0;
  ASSERT_EQ(ioctl(d[0], FIONREAD, &direct), 0);
  close(d[0]);
  close(d[1]);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  WriterChild c = writerChild(
      [&] {
        dup2(p[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
      },
      [&] {
        for (int i = 0; i < lines; i++) {
          fputs(varied(i).c_str(), stdout);
          if (i % 15 == 14) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  EXPECT_TRUE(printedAndGo(c));
  // What the pipe holds while the writer's write waits: the same at two looks.
  int held = -1;
  for (int i = 0; i < 60000; i++, usleep(1000)) {
    int now = -1;
    if (!writingTo(c.pid, p[0])) continue;
    ASSERT_EQ(ioctl(p[0], FIONREAD, &now), 0);
    if (!writingTo(c.pid, p[0])) continue;
    if (now == held) break;
    held = now;
  }
  std::string text;
  int status = readToTheEnd(c, p[0], &text);
  printf("a stopped pipe holds %d bytes of the writer's (from a writer of each line: %d)\n", held, direct);
  EXPECT_GE(held, direct - 250);
  EXPECT_TRUE(text == all) << inOrder(text, all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// At the end an output whose reader stopped is given the end's minute too, cut loose or not: a
// reader that resumes within it gets every line the pipe and the queue held, and after them the
// count of those dropped, on the output itself. The program prints to one pipe for both streams
// whose reader stopped, and exits; the reader resumes once the end's drain waits for it. 2,500
// lines of 100 bytes fit in the pipe and the queue; of 5,000, those past them are dropped.
TEST(OutputWriter, AtTheEndAReaderThatResumesGetsEveryLineAndTheCount) {
  for (int lines : {2500, 5000}) {
    SCOPED_TRACE(lines);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    WriterChild c = writerChild(
        bothTo(p[1]), [&] {
          for (int i = 0; i < lines; i++) fputs(numberedLine(i, 100).c_str(), stdout);
        },
        [] { exit(0); });
    ASSERT_GT(c.pid, 0);
    close(p[1]);
    EXPECT_TRUE(printedAndGo(c));
    // The end's drain waits (after the byte the child's only sleep), its write to the pipe too.
    bool draining = false;
    for (int i = 0; i < 60000 && !draining && !ended(c.pid); i++, usleep(1000))
      draining = inCall(c.pid, c.pid, {SYS_clock_nanosleep, SYS_nanosleep}) && writingTo(c.pid, p[0]);
    EXPECT_TRUE(draining) << "the end did not wait for the reader";
    std::string text;
    int status = readToTheEnd(c, p[0], &text);
    int kept = 0;
    while (text.compare((size_t)kept * 100, 100, numberedLine(kept, 100)) == 0) kept++;
    std::string rest = text.substr((size_t)kept * 100);
    printf("%d lines: %d arrived, then \"%s\"\n", lines, kept, rest.substr(0, 60).c_str());
    if (lines == 2500) {
      EXPECT_EQ(kept, lines);
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_GT(kept, 0);
      EXPECT_EQ(rest, "output was blocked: " + std::to_string(lines - kept) + " line(s) dropped\n");
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A crash signal sent to the thread that writes an output out, as it writes: a thread prints 60
// lines of 4,000 bytes into a pipe that is read only once the signal waits for that write (it
// comes to the output's thread once 50 are printed and its write waits for the reader). What the
// write took is counted with it, so the crash's drain on that thread writes none of it again:
// every line arrives once, in order, and the process ends by the signal (a sanitizer build's ends
// it, exit 1).
TEST(OutputWriter, ACrashSignalToTheWritingThreadAsItWritesWritesNoLineTwice) {
  auto line = [](int i) {
    std::string text = "printing thread line " + std::to_string(i);
    text.resize(3999, ' ');
    return text + "\n";
  };
  const int lines = 60;  // the pipe and the queue hold them
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  WriterChild c = writerChild(
      [&] {
        crashingChildStreams(p[1]);
      },
      [&] {
        static std::atomic<int> printed{0};
        std::thread([&] {
          for (int i = 0; i < lines; i++) {
            fputs(line(i).c_str(), stdout);
            printed++;
          }
        }).detach();
        pid_t writer = threadNamed("output 1");
        while (printed < 50 || !inCall(getpid(), writer, {SYS_write, SYS_writev})) usleep(200);
        syscall(SYS_tgkill, getpid(), writer, SIGSEGV);
        for (;;) pause();
      });
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  // The signal waits on the output's thread (its write holds the crash signals) until the write
  // returns.
  std::vector<pid_t> writer;
  bool waits = false;
  for (int i = 0; i < 60000 && !waits && !ended(c.pid); i++, usleep(1000)) {
    writer = threadsNamed(c.pid, "output 1");
    std::string status = writer.size() == 1 ? readText("/proc/" + std::to_string(c.pid) + "/task/" +
                                                       std::to_string(writer[0]) + "/status")
                                            : "";
    waits = (signalSet(status, "SigPnd") >> (SIGSEGV - 1) & 1) && writingTo(c.pid, p[0]);
  }
  std::string text;
  int status = readToTheEnd(c, p[0], &text);
  int n = 0;
  while (text.compare((size_t)n * 4000, 4000, line(n)) == 0) n++;
  std::string end = WIFSIGNALED(status) ? std::string("SIG") + sigabbrev_np(WTERMSIG(status))
                                        : "exit " + std::to_string(WEXITSTATUS(status));
  bool once = text.size() == (size_t)n * 4000;
  printf("%d of %d lines arrived once, in order%s; %s\n", n, lines, once ? "" : ", then more", end.c_str());
  EXPECT_TRUE(waits) << "the signal never waited for the write";
#ifdef VX_ASAN
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
#else
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
  EXPECT_EQ(n, lines);
  EXPECT_EQ(text.size(), (size_t)n * 4000);
}

// A crash while another thread's write waits for a stopped reader, with the other modes' writer
// (each line written by the thread that prints it, the output's lock held): the crash's handler
// changes nothing of what that thread holds, and the lines it was writing go out once, by it, when
// the reader resumes (once the crash is the end and its handler waits); the process then ends by
// the crash's signal.
TEST(OutputWriter, ACrashWhileAnotherThreadsWriteWaitsWritesNoLineTwice) {
  int p[2], said[2];
  size_t filled = fullPipe(p);
  ASSERT_GT(filled, 0u);
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  WriterChild c = writerChild(
      [&] {
        crashingChildStreams(p[1]);
        claimedFd = said[1];
        crash_endHook = [] { (void)!write(claimedFd, "c", 1); };
      },
      [] {
        static std::atomic<pid_t> printer{0};
        std::thread([] {
          printer = gettid();
          for (int i = 0;; i++) printf("held line %d\n", i);
        }).detach();
        // Once the printing thread's write waits for the reader.
        while (!printer || !inCall(getpid(), printer, {SYS_write, SYS_writev})) usleep(1000);
        crash("SIGSEGV");
      },
      [] {}, false);
  ASSERT_GT(c.pid, 0);
  close(p[1]);
  close(said[1]);
  // The crash is the end; its handler, on the main thread, then waits.
  pollfd pf = {said[0], POLLIN, 0};
  bool claimed = poll(&pf, 1, 60000) == 1;
  bool waits = false;
  for (int i = 0; claimed && i < 60000 && !waits && !ended(c.pid); i++, usleep(1000))
    waits = inCall(c.pid, c.pid, {SYS_clock_nanosleep, SYS_nanosleep});
  close(said[0]);
  std::string text;
  int status = readToTheEnd(c, p[0], &text);
  std::string lines = text.size() >= filled ? text.substr(filled) : "";
  int n = count(lines, "\n");
  printf("%d lines after the crash's wait: %s\n", n, inOrder(lines, numbered("held line", n)).c_str());
  EXPECT_TRUE(claimed && waits) << "the crash's handler did not wait";
  EXPECT_GT(n, 0);
  EXPECT_TRUE(lines == numbered("held line", n)) << inOrder(lines, numbered("held line", n));
#ifdef VX_ASAN
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
#else
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
}
