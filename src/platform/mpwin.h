// Window-system services of the shell: message boxes, asking for the cartridge image,
// relaunching the program, and where standard output goes.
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
  char addr[64];
};

// The dialogs behind mp_message, mp_ask_rom and the Host and Join dialogs' messages. Tests
// replace them.
enum { MP_ICON_WARNING = 0, MP_ICON_INFO = 1 };
struct MpDialogs {
  // A modal box (SDL's, else GTK's); returns 1 when the user pressed OK. okCancel adds a
  // Cancel button. A box that cannot be shown prints caption and text on standard error
  // and answers 0, as Cancel does.
  int (*box)(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel);
  // An open-file dialog for an existing file; returns 1 with its full path in out.
  int (*openFile)(const char* title, std::string* out);
};
extern MpDialogs mp_dialogs;

// True where no player answers a box (bot play, the modes other than play and interp, the
// hidden test): every box is then not shown, as one that cannot be (its text on standard
// error, the answer Cancel), and so is every box once a quit signal came.
extern bool mp_unattended;
// What the owner of the boxes and dialogs keeps going while one is open and its loop waits
// (the play loop: the online session's keep-alives), called with mp_modal_ctx. The dialogs'
// loop calls it on every pass; while a box or the file chooser is open, a thread of its own
// calls it every 100 ms (the main thread is in the box, so nothing else runs it meanwhile).
// Null: nothing.
extern void (*mp_modal_idle)(void* ctx);
extern void* mp_modal_ctx;
// Every box of the program goes through here to mp_dialogs.box.
int mp_box(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel);
// Runs show(ctx), a box that may wait for a process of its own (as SDL's box does on X11 and
// Wayland, forked by the thread that shows it); when a quit signal comes meanwhile, that
// process is ended, so that it returns. Its result.
int mp_showUntilQuit(int (*show)(void* ctx), void* ctx);

void mp_message(SDL_Window* owner, const char* text);
// A warning box captioned "Vexaris", as for a save that failed.
void mp_alert(SDL_Window* owner, const char* text);
int mp_ask_rom(std::string* out);
// The path of the program's file, symlinks resolved, as it was when the program started: a
// version installed over it since (a new file renamed to its name) is the file there now. The
// first call takes it; shellMain makes that call at its start.
const char* mp_program();
// Starts the program at mp_program() again with the words of args; 1 when it started, else 0
// and, with failure, the line that says why ("can't start PATH: reason").
int mp_relaunch(const char* args);
// The same with the words given one by one: each reaches the new copy exactly as it is.
int mp_relaunch(const std::vector<std::string>& args, std::string* failure = nullptr);
// Before anything else is opened: each of descriptors 0-2 that is not open at all is pointed
// at /dev/null, so that nothing the program opens takes its number (a write to standard error
// would go there). False, with a line on standard error, when /dev/null cannot be opened.
bool mp_openStandardStreams();
// Standard output and standard error that are not open at all, or were not before
// mp_openStandardStreams, go to the terminal, when there is one.
void mp_console();
// Standard output, unbuffered, to the log file at path, emptied, when it goes nowhere yet;
// to standard error when the log cannot be opened. A relaunched copy is given its
// predecessor's log as standard output (or its standard error) and writes on after its
// lines; it passes the log on in turn.
void mp_logfile(const char* path);
bool has_stdout();

// The argument vector of a relaunch: words split at blanks, a double-quoted part kept
// as one word without its quotes.
std::vector<std::string> mp_splitArgs(const char* text);
// Starts program with the words of args; the child's standard streams are /dev/null (but
// standard output with keepLog, standard error with keepErr) and it inherits no other
// descriptor. 1 when it started, else 0 with errno set.
int mp_spawn(const char* program, const char* args);
int mp_spawn(const char* program, std::vector<std::string> words, bool keepLog = false, bool keepErr = false);
// Tests: told of every spawn, before it starts (null: nothing).
extern void (*mp_spawnHook)(const char* program, const std::vector<std::string>& words);
