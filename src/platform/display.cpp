#include "src/platform/display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "src/platform/outwriter.h"
#include "src/platform/quitsignal.h"

namespace {

std::atomic<bool> lost;
char what[160];           // the display that went away, as display_lost says it
pid_t owner;              // the process that watches: a box's fork is not it
void (*atLoss)();         // play's end
bool ending;              // the end at a loss is under way
// The handlers of the errors that are no loss: the one before this module's (SDL's, GDK's), and
// Xlib's own, which prints the error and ends the program, for one that hands the error back to
// the handler it replaced (SDL's hands it to this module's, which it found in place).
XErrorHandler others, xlibs;
thread_local bool inOthers;

// The program's windows on X, and the code of GLX's error for a drawable it does not have.
struct Watched {
  Display* display;
  unsigned long window;
  int glxBadDrawable;
};
Watched windows[2];
wl_display* wayland;  // SDL's, where it is a Wayland one

void sayLost(const char* kind, const char* name) {
  if (lost.exchange(true)) return;
  snprintf(what, sizeof what, "%s display \"%s\"", kind, name && *name ? name : "?");
  quit_asIfHungUp();
}

// Play's end, or the line and exit code 2; once only (a loss found again on the way ends the
// process as it is).
[[noreturn]] void endAtTheLoss(Display* d) {
  sayLost("X", DisplayString(d));
  if (ending) _exit(2);
  ending = true;
  display_sayLost();
  if (atLoss) atLoss();
  display_exit(2);
}

// Xlib calls this once a display's connection broke, on the thread whose call found it; were it
// to return, Xlib would end the process. In a fork (a box's own process, whose display is its
// own) it returns, and Xlib ends that process as before.
int onIoError(Display* d) {
  if (getpid() == owner) endAtTheLoss(d);
  return 0;
}

// Whether the server has closed d's connection: nothing more to read from it, and its end.
bool connectionEnded(Display* d) {
  char c;
  return recv(ConnectionNumber(d), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// The server says that a window of the program's is gone, as at the desktop's orderly end, or a
// library's request meets a connection the server has closed (GL's swap, which Mesa then fails
// as an error of the protocol's own): the display's loss. Any other error is what it was.
int onProtocolError(Display* d, XErrorEvent* e) {
  if (getpid() == owner) {
    bool ours = false;
    for (const Watched& w : windows) {
      ours = ours || (w.display == d && w.window == e->resourceid &&
                      (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == w.glxBadDrawable));
    }
    if (ours || connectionEnded(d)) endAtTheLoss(d);
  }
  XErrorHandler next = inOthers || !others ? xlibs : others;
  inOthers = true;
  int r = next ? next(d, e) : 0;
  inOthers = false;
  return r;
}

// The windowing system win is shown on, as SDL names it, with its handles in *info.
SDL_SYSWM_TYPE shownOn(SDL_Window* win, SDL_SysWMinfo* info) {
  SDL_VERSION(&info->version);
  if (!win || !SDL_GetWindowWMInfo(win, info)) return SDL_SYSWM_UNKNOWN;
  const auto& [version, system, handles] = *info;
  return system;
}

}  // namespace

void display_atLoss(void (*end)()) { atLoss = end; }

void display_watchX() {
  owner = getpid();
  XSetIOErrorHandler(onIoError);
  // Xlib gives its own handler back when this one replaces it.
  XErrorHandler before = XSetErrorHandler(nullptr);
  xlibs = XSetErrorHandler(onProtocolError);
  if (before != onProtocolError) others = before;
}

void display_watch(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_SYSWM_TYPE on = shownOn(win, &info);
  if (on == SDL_SYSWM_WAYLAND) wayland = info.info.wl.display;
  if (on != SDL_SYSWM_X11) return;
  display_watchX();
  int opcode = 0, event = 0, error = 0;
  bool glx = XQueryExtension(info.info.x11.display, "GLX", &opcode, &event, &error);
  for (Watched& w : windows) {
    if (w.window) continue;
    w = {info.info.x11.display, info.info.x11.window, glx ? error + 2 : -1};  // GLXBadDrawable
    return;
  }
}

void display_forget(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_SYSWM_TYPE on = shownOn(win, &info);
  if (on == SDL_SYSWM_WAYLAND) wayland = nullptr;
  if (on != SDL_SYSWM_X11) return;
  for (Watched& w : windows) {
    if (w.window == info.info.x11.window) w = {};
  }
}

const char* display_lost() {
  // SDL's Wayland driver tells a broken connection as a quit event; the display's error tells
  // it from a chosen one.
  if (!lost && wayland && wl_display_get_error(wayland) != 0) {
    const char* name = getenv("WAYLAND_DISPLAY");
    sayLost("Wayland", name ? name : "wayland-0");
  }
  return lost ? what : nullptr;
}

void display_exit(int code) {
  out_drain();
  _exit(code);
}

void display_sayLost() {
  static bool said;
  const char* gone = display_lost();
  if (gone && !said) printf("display: the %s went away: play ends as at a quit\n", gone);
  said = said || gone;
}
