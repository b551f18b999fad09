// Window-system services of the shell: message boxes and asking for the cartridge image, and
// what keeps going while one is open.
#pragma once

#include <string>
#include <vector>

struct SDL_Window;

// Menu command codes and the result of a Host or Join dialog.
enum MpCommand { MP_NONE = 0, MP_HOST = 1, MP_JOIN = 2, MP_LEAVE = 3, MP_CONTROLLER = 4, MP_TESTCMD = 5 };
struct mp_choice {
  int mode;  // MP_HOST or MP_JOIN
  int port;
  int delay;
  char addr[70];  // the longest address joined (NET_MAX_ADDRESS) and its end
};

// The dialogs behind mp_message, mp_ask_rom and the Host and Join dialogs' messages. Tests
// replace them.
enum { MP_ICON_WARNING = 0, MP_ICON_INFO = 1 };
struct MpDialogs {
  // A modal box (SDL's, else GTK's); returns 1 when the user pressed OK. okCancel adds a
  // Cancel button. A box that cannot be shown prints caption and text on standard error
  // and answers 0, as Cancel does.
  int (*box)(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel);
  // An open-file dialog; returns 1 with the full path picked or typed in out (it may name no
  // file: a typed path, a dangling link).
  int (*openFile)(const char* title, std::string* out);
};
extern MpDialogs mp_dialogs;

// True where no player answers a box (bot play, the modes other than play and interp, the
// hidden test): every box is then not shown, as one that cannot be (its text on standard
// error, the answer Cancel), and so is every box once a quit signal came.
extern bool mp_unattended;
// What the owner of the boxes and dialogs keeps going while one is open and its loop waits
// (the play loop, from its start to its end: the online session's keep-alives), called with
// mp_modal_ctx. The view's modal loop (a Host or Join dialog) calls it on every pass, at least
// every 16 ms; while a box is open, a thread of its own calls it every 100 ms (the main thread
// is in the box, so nothing else runs it meanwhile). Null: nothing.
extern void (*mp_modal_idle)(void* ctx);
extern void* mp_modal_ctx;
// Every box of the program goes through here to mp_dialogs.box.
int mp_box(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel);
void mp_message(SDL_Window* owner, const char* text);
// A warning box captioned "Vexaris", as for a save that failed.
void mp_alert(SDL_Window* owner, const char* text);
// The explanation box, then the file chooser; 1 with the picked file's path. Only before play,
// where nothing needs keeping going.
int mp_ask_rom(std::string* out);
