// The display's end under play: the X server or the Wayland compositor that goes away (a
// log-out, a desktop or Xwayland that crashes, an ssh -X link that drops). Xlib would end the
// program at once, exit(1), saving nothing; watched, the loss ends play as a quit does.
#pragma once

struct SDL_Window;

// What ends play when an X display goes away, called from inside the library call that found it,
// on the main thread between frames: it must not return, nor touch the display, and ends by
// display_exit (null: the line that says so, and exit code 2). Set by play while it runs.
void display_atLoss(void (*end)());
// The end of the program from inside a library call on a display that is gone: the last lines
// go out, and no exit handler or destructor runs, since the libraries' state of that display is
// left as it is (their teardown would wait for it, or touch what is gone).
[[noreturn]] void display_exit(int code);
// From here on the loss of every X display of this process is watched: the handlers of Xlib's
// errors are this module's, which the other errors go on to. Again after a library put its own
// in place (GTK, at its start).
void display_watchX();
// win is the program's: an error of the X server's about it (it is gone: an orderly end of the
// desktop destroys it first) is the display's loss too; on Wayland, its display's error is.
// Until display_forget(win), before the window is destroyed.
void display_watch(SDL_Window* win);
void display_forget(SDL_Window* win);
// Null while the display is there; once it went away, what it was, for the line that says so:
// `X display ":1"` or `Wayland display "wayland-0"`. On Wayland, where SDL tells the loss as a
// quit event, this is where it is found: play asks after each pass.
const char* display_lost();
// The line that says so, on standard output.
void display_sayLost();
