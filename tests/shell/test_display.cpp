// The display that goes away under play: an X server of the test's own ended while the program
// plays in a window on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "src/platform/display.h"

// Last: Xlib's macros (None, Bool) would change gtest's names.
#include <SDL.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// An X server of this test's own (Xvfb, no TCP), its display number told by the server once it
// takes connections; what it said on standard error, said().
struct XServer {
  pid_t pid = -1;
  std::string display, log = makeTempDir();

  XServer() {
    int p[2];
    if (log.empty() || pipe2(p, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR), err = open((log + "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      dup2(p[1], 5);
      fcntl(5, F_SETFD, 0);  // where the pipe was 5 already, dup2 leaves it close-on-exec
      execlp("Xvfb", "Xvfb", "-displayfd", "5", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(p[1]);
    std::string said;
    char buf[32];
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(p[0]);
    if (said.find('\n') != std::string::npos) display = ":" + said.substr(0, said.find('\n'));
  }
  // Ends it by sig and waits for its end.
  void end(int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  std::string said() const { return readText(log + "xvfb.log"); }
  ~XServer() {
    end(SIGKILL);
    removeTree(log);
  }
};

// A Wayland compositor of this test's own (weston), in a window on the X server at `x`: its
// socket, in a runtime folder of its own, is there once it takes connections.
struct Compositor {
  pid_t pid = -1;
  std::string runtime, socket = "wl-vxtest";

  explicit Compositor(const std::string& x) : runtime(makeTempDir()) {
    if (runtime.empty() || chmod(runtime.c_str(), 0700) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; fd++) dup2(null, fd);
      setenv("DISPLAY", x.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      execlp("weston", "weston", "--backend=x11-backend.so", ("--socket=" + socket).c_str(), "--idle-time=0",
             "--no-config", "--width=1100", "--height=1000", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 6000 && !exists(runtime + socket) && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(10000);
  }
  bool up() const { return pid > 0 && exists(runtime + socket); }
  void end(int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Compositor() {
    end(SIGKILL);
    removeTree(runtime);
  }
};

// The program of `folder` with args in a window on `display` (SDL's X11 driver; with a
// compositor, its Wayland driver on it), dummy sound, standard output and error into a pipe
// whose reading end goes to *out.
pid_t startOnDisplay(const std::string& folder, const std::vector<std::string>& args, const std::string& display,
                     int* out, const Compositor* wayland = nullptr) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    std::string exe = folder + "vxrs";
    std::vector<std::string> words = args;
    std::vector<char*> argv{exe.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (wayland) {
      unsetenv("DISPLAY");
      setenv("WAYLAND_DISPLAY", wayland->socket.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", wayland->runtime.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "wayland", 1);
    } else {
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(p[1]);
  *out = p[0];
  return pid;
}

// Reads fd into *text until it holds `until` or ends; a minute at most.
bool readFor(int fd, std::string* text, const std::string& until) {
  for (Clock::time_point end = Clock::now() + std::chrono::seconds(60); !has(*text, until) && Clock::now() < end;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text->append(buf, (size_t)n);
  }
  return has(*text, until);
}

}  // namespace

// The display goes away under play, ended or killed without a word to its clients: play ends as
// at a quit, its battery saved, with one line that says the display went away and exit code 2.
// On X, Xlib's own line, which came with exit code 1 and nothing saved, does not come: the
// server goes as play opens, or while play shows its picture (`--freeze`: the frames stopped,
// the picture presented on), or with a box open in play (GTK's: SDL's cannot be shown there; a
// port refused); or, before play, with the Host dialog open (`--mp host`, in a window of
// its own), which ends as cancelled, with no play whose battery would be saved. On Wayland, the
// compositor goes (weston, itself in a window on an X server of the test's).
TEST(Display, ItsEndUnderPlayIsAnEndOfPlayWithTheSave) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int sig;
    const char* until;  // the line after which the display goes, or (from "window ") the window's name
    const char* battery;
    bool wayland;
  } rows[] = {
      {"X: plain play as it opens, the server ended", {}, SIGTERM, "joystick device(s) at start\n", "battery 8192", false},
      {"X: bot play showing its picture, the server killed", {"--bot", "--freeze", "60"}, SIGKILL,
       "frozen at frame 60\n", "battery 8192", false},
      {"X: a box open in play, the server ended", {"--host", "0"}, SIGTERM, "window Vexaris - online play",
       "battery 8192", false},
      {"X: the Host dialog before play, the server ended", {"--mp", "host"}, SIGTERM,
       "window Multiplayer - Host a game", "no battery", false},
      {"Wayland: plain play, the compositor ended", {"--freeze", "60"}, SIGTERM, "frozen at frame 60\n",
       "battery 8192", true},
      {"Wayland: bot play, the compositor killed", {"--bot"}, SIGKILL, "joystick device(s) at start\n",
       "battery 8192", true},
  };
  std::string dir = makeTempDir();
  ASSERT_TRUE(setUpProgramFolder(dir));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string battery = dir + "vxrs.srm";
    unlink(battery.c_str());
    XServer x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start: " << x.said();
    std::unique_ptr<Compositor> wayland;
    if (r.wayland) {
      wayland = std::make_unique<Compositor>(x.display);
      ASSERT_TRUE(wayland->up()) << "weston did not start";
    }
    int out = -1;
    pid_t pid = startOnDisplay(dir, r.args, x.display, &out, wayland.get());
    ASSERT_GT(pid, 0);
    std::string text;
    std::string until = r.until;
    if (until.rfind("window ", 0) == 0) {
      std::string look = "xwininfo -display " + x.display + " -name '" + until.substr(7) + "' >/dev/null 2>&1";
      bool shown = false;
      for (int i = 0; i < 600 && !shown; i++) shown = system(look.c_str()) == 0 || (usleep(100000), false);
      EXPECT_TRUE(shown) << "no window " << until.substr(7);
    } else {
      EXPECT_TRUE(readFor(out, &text, until)) << text;
    }
    std::string name = r.wayland ? "Wayland display \"" + wayland->socket : "X display \"" + x.display;
    if (r.wayland) {
      wayland->end(r.sig);
    } else {
      x.end(r.sig);
    }
    readFor(out, &text, "never");  // to the end
    close(out);
    std::string end = howItEnded(exitWithin(pid, 60), battery);
    printf("%s: %s\n", r.name, end.c_str());
    EXPECT_EQ(end, std::string("exit 2, ") + r.battery) << text;
    EXPECT_EQ(count(text, "display: the " + name + "\" went away: play ends as at a quit\n"), 1) << text;
    EXPECT_FALSE(has(text, "X connection to")) << text;
  }
  removeTree(dir);
}

// An error of the X server's that is no loss (a request about a window there is not) ends the
// program as Xlib's own handler does, after SDL's, which hands it to the handler it found: one
// line and exit code 1, never a loop between the handlers.
TEST(Display, AnotherErrorOfTheServersEndsTheProgramAsXlibDoes) {
  XServer x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start: " << x.said();
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(p[1], 1);
    dup2(p[1], 2);
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // As play: the display's handlers first, SDL's over them, then the window watched; the
    // request on a connection of the test's own (the handlers are the process's).
    display_watchX();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(3);
    SDL_Window* win = SDL_CreateWindow("a window", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    Display* own = XOpenDisplay(nullptr);
    if (!win || !own) _exit(4);
    display_watch(win);
    XDestroyWindow(own, 0x1fffffff);
    XSync(own, False);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  close(p[1]);
  std::string text;
  readFor(p[0], &text, "never");
  close(p[0]);
  int status = exitWithin(pid, 60);
  printf("%s\n", WIFEXITED(status) ? ("exit " + std::to_string(WEXITSTATUS(status))).c_str()
                                   : (std::string("SIG") + sigabbrev_np(WTERMSIG(status))).c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
  EXPECT_EQ(count(text, "X Error of failed request:  BadWindow"), 1) << text;
}
