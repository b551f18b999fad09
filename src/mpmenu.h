// Multiplayer and Controllers menus, the Host and Join dialogs and the menu self-test.
//
// The window layer is our own: a menu model that the menu functions build and the view
// (src/mpview) draws on the game window, commands that reach the play loop as SDL events,
// and dialogs as models (controls by identifier, a timer, posted messages) driven by their
// procedures. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "src/controls.h"
#include "src/lan.h"
#include "src/mpwin.h"

// Menu command identifiers.
enum {
  IDM_HOST = 2001,
  IDM_JOIN = 2002,
  IDM_LEAVE = 2003,
  IDM_CONTROLLER_BASE = 2100,  // + 32 x player + choice (0 automatic, 1 keyboard, 2 + k slot k)
  IDM_TESTCMD = 2999,
};

// Messages of the window layer and the notification codes in the high word of a command's
// word parameter.
enum : unsigned {
  MP_WM_INITDIALOG = 0x0110,
  MP_WM_COMMAND = 0x0111,
  MP_WM_TIMER = 0x0113,
};
enum : unsigned {
  MP_BN_CLICKED = 0,
  MP_LBN_SELCHANGE = 1,
  MP_LBN_DBLCLK = 2,
  MP_EN_CHANGE = 0x0300,
};
enum { MP_IDOK = 1, MP_IDCANCEL = 2 };

// ---------------------------------------------------------------------------
// Menus

struct MpMenu;
struct MpMenuItem {
  int id = 0;
  std::string text;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  std::unique_ptr<MpMenu> sub;
};
struct MpMenu {
  std::vector<MpMenuItem> items;
};

void mp_menu_append(MpMenu* m, int id, const char* text, bool checked = false, bool grayed = false);
void mp_menu_separator(MpMenu* m);
void mp_menu_append_popup(MpMenu* m, std::unique_ptr<MpMenu> sub, const char* text);

// The attached game window: the bar drawn over it and the state of its view.
struct MpWindow;

// Builds the menu bar (the module's bar and Controllers popup; an earlier bar is replaced).
MpMenu* build_menu(bool online);
// The module's bar and Controllers popup; null before build_menu.
MpMenu* mp_menubar();
MpMenu* mp_ctlmenu();

// Fills a Controllers popup from the players' choices and the controller names by slot
// (null = empty slot); the title description comes from the same resolution as the players'
// buttons.
void mp_fill_controllers(MpMenu* ctl, const InputSource players[2], const char* const names[8]);
// A player's title description ("keyboard + Controller 1 (Pad)", "no controller", ...).
std::string describe(const InputSource players[2], const char* const names[8], int player);

// The menu bar on a game window; null when the window has no renderer or the view cannot
// start. online adds the leave item.
MpWindow* mp_attach(SDL_Window* win, bool online);
void mp_show_menu(MpWindow* w, int show);
void mp_refresh_controllers(MpWindow* w);
// Height of the bar in window coordinates; 0 without a window or while it is hidden.
int mp_bar_height(const MpWindow* w);
// The window's client area: the window less the bar while it is shown.
void mp_client_size(const MpWindow* w, int* width, int* height);
// An event for the view first: true when the bar took it (a key while a menu is open, a
// click on the bar); the play loop then leaves it alone.
bool mp_window_event(MpWindow* w, const SDL_Event* ev);
// Presents the picture (src of tex) below the bar, with the bar over it.
void mp_present(MpWindow* w, SDL_Renderer* ren, SDL_Texture* tex, const SDL_Rect* src);

// Commands: an SDL event of the window layer's own type carries a message with its word and
// long parameters, as posted to the window.
Uint32 mp_event_type();
bool mp_post_message(SDL_Window* win, unsigned msg, uintptr_t wparam, intptr_t lparam);
MpCommand mp_event_command(const SDL_Event* ev, int* player, int* choice);

// Prints a menu and its sub-menus, one line per item.
void dump_menu(const MpMenu* m, int depth);
std::string dump_menu_text(const MpMenu* m, int depth);

// ---------------------------------------------------------------------------
// Dialogs

enum MpCtlKind { MP_CTL_STATIC, MP_CTL_EDIT, MP_CTL_BUTTON, MP_CTL_LISTBOX };
enum : unsigned {
  MP_CS_DEFAULT = 1,      // the default push button
  MP_CS_DIGITS = 2,       // an edit field that takes digits only
  MP_CS_TABSTOP = 4,
  MP_CS_BORDER = 8,
  MP_CS_AUTOHSCROLL = 16,
  MP_CS_NOTIFY = 32,      // a list box that reports selection changes and double clicks
  MP_CS_VSCROLL = 64,
  MP_CS_MULTILINE = 128,  // a static text of two lines
};

struct MpControlTemplate {
  int id;  // 0: a static text without identifier
  MpCtlKind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  unsigned style;
};
struct MpDialogTemplate {
  int resource;
  const char* caption;
  int w, h;  // dialog units
  const MpControlTemplate* controls;
  int count;
};
enum { IDD_HOST = 100, IDD_JOIN = 101 };
enum {
  IDC_ADDRESS = 1003,
  IDC_PORT = 1004,
  IDC_DELAY = 1005,
  IDC_NOTE = 1006,
  IDC_COPY = 1007,
  IDC_GAMES = 1008,
  IDC_GAMES_LABEL = 1009,
};
const MpDialogTemplate* mp_template(int resource);

struct MpControl {
  MpControlTemplate t;
  std::string text;
  std::vector<std::string> items;  // list box lines
  int sel = -1;                    // list box selection, -1 = none
};

struct MpDialog;
typedef bool (*MpDialogProc)(MpDialog* dlg, unsigned msg, uintptr_t wparam, intptr_t lparam);

struct MpDialog {
  const MpDialogTemplate* tpl = nullptr;
  MpDialogProc proc = nullptr;
  SDL_Window* owner = nullptr;   // the game window, or null before play
  SDL_Window* window = nullptr;  // where the view shows it (null while hidden)
  bool visible = false;
  std::vector<MpControl> controls;
  int focus = 0;  // identifier of the control with the keyboard focus
  bool ended = false;
  intptr_t result = 0;
  struct Timer {
    uintptr_t id;
    uint32_t period, due;
  };
  std::vector<Timer> timers;
  struct Message {
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
  };
  std::deque<Message> posted;
};

inline uintptr_t mp_command_wparam(int id, unsigned code) { return ((uintptr_t)code << 16) | (uint16_t)id; }

// Creates a dialog from its template and sends it the opening message; a visible dialog is
// shown by mp_run_modal. Null (with mp_dlg_last_error) when there is no such template.
MpDialog* mp_dlg_create(int resource, MpDialogProc proc, SDL_Window* owner, bool visible);
unsigned long mp_dlg_last_error();
void mp_dlg_destroy(MpDialog* d);
bool mp_dlg_send(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam);
void mp_dlg_post(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam);
// Handles the posted messages, in order.
void mp_dlg_dispatch(MpDialog* d);
void mp_dlg_end(MpDialog* d, intptr_t result);
void mp_dlg_set_timer(MpDialog* d, uintptr_t id, uint32_t ms, uint32_t now);
void mp_dlg_kill_timer(MpDialog* d, uintptr_t id);
// Sends the timer message of every timer due at `now`; returns the ms until the next one is
// due (-1 when none runs).
int mp_dlg_timers(MpDialog* d, uint32_t now);

MpControl* mp_dlg_item(MpDialog* d, int id);
// A control's handle, as carried in the long parameter of its notifications (never 0).
intptr_t mp_dlg_handle(MpDialog* d, int id);
// Sets a control's text; an edit field reports the change to the procedure.
void mp_dlg_set_text(MpDialog* d, int id, const char* text);
// Copies at most n - 1 characters of a control's text; returns the length copied.
int mp_dlg_get_text(MpDialog* d, int id, char* out, int n);
void mp_dlg_set_uint(MpDialog* d, int id, unsigned v);
// The field read as an unsigned decimal number (blanks around it allowed; more digits than
// fit read as the largest value); 0 with *ok false when it holds no number.
unsigned mp_dlg_get_uint(MpDialog* d, int id, bool* ok);

void mp_lb_reset(MpDialog* d, int id);
void mp_lb_add(MpDialog* d, int id, const char* text);
int mp_lb_count(MpDialog* d, int id);
int mp_lb_sel(MpDialog* d, int id);
void mp_lb_set_sel(MpDialog* d, int id, int index);

// What a user does, as the view reports it.
void mp_user_type(MpDialog* d, int id, const char* text);  // typing replaces the field's text
void mp_user_focus(MpDialog* d, int id);
void mp_user_click(MpDialog* d, int id);
void mp_user_select(MpDialog* d, int id, int index);
void mp_user_dblclick(MpDialog* d, int id, int index);
void mp_user_enter(MpDialog* d);   // Enter: the default button
void mp_user_cancel(MpDialog* d);  // Esc or the close box

// Runs a visible dialog until it ends and returns its result; the view's modal loop, which
// tests replace.
extern intptr_t (*mp_run_modal)(MpDialog* d);
// The dialogs' message box (caption, text, an OK button), which tests replace.
extern void (*mp_box)(SDL_Window* owner, const char* caption, const char* text);
// LAN discovery as the dialogs use it, which tests replace.
struct MpLan {
  int (*best_address)(char* out, int n, int* is_radmin);
  int (*listen)();
  int (*poll)(lan_game* out, int max);
  void (*listen_stop)();
};
extern MpLan mp_lan;

bool host_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam);
bool join_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam);
void prepare(int port, int delay, const char* last_host);
// The choice being built while a dialog is open.
const mp_choice* mp_current_choice();
// The Join dialog's edited flag (the user typed an address since the last selection).
bool mp_join_edited();

// Runs the Join (join nonzero) or Host dialog modally over the owner (null before play: the
// dialog has a small window of its own). 1 with the choice when confirmed, 0 when cancelled.
int mp_dialog(SDL_Window* owner, int join, int port, int delay, const char* last_host, mp_choice* out);

// ---------------------------------------------------------------------------
// Self-test

// Creates both dialogs hidden, presses their buttons and prints each step; 0 = pass.
int mp_selftest(int port, int delay);
// Prints the window's menu bar and posts the test command, and the Controllers command for
// (player, choice) when player is 0 or more.
void mp_post_testcmd(MpWindow* w, int player, int choice);
