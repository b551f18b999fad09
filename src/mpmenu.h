// Multiplayer and Controllers menus, the Host and Join dialogs and the menu self-test.
//
// The window layer is our own: a menu model that the menu functions build and the view
// (src/platform/mpview) draws on the game window, commands that reach the play loop as SDL
// events, and the Host and Join dialogs as procedures on the dialog toolkit (src/mpdialog).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/controls.h"
#include "src/lan.h"
#include "src/mpdialog.h"
#include "src/platform/mpwin.h"

struct SDL_Window;
union SDL_Event;

// Menu command identifiers.
enum {
  IDM_HOST = 2001,
  IDM_JOIN = 2002,
  IDM_LEAVE = 2003,
  IDM_CONTROLLER_BASE = 2100,  // + 32 x player + choice (0 automatic, 1 keyboard, 2 + k slot k)
  IDM_TESTCMD = 2999,
};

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

// Refills the Controllers popup from the controller assignment (the view draws the bar
// afresh every frame).
void mp_refresh_controllers(MpWindow* w);

// Commands: an SDL event of the window layer's own type carries a message with its word and
// long parameters, as posted to the window.
uint32_t mp_event_type();
bool mp_post_message(SDL_Window* win, unsigned msg, uintptr_t wparam, intptr_t lparam);
MpCommand mp_event_command(const SDL_Event* ev, int* player, int* choice);

// Prints a menu and its sub-menus, one line per item.
void dump_menu(const MpMenu* m, int depth);
std::string dump_menu_text(const MpMenu* m, int depth);

// ---------------------------------------------------------------------------
// Host and Join dialogs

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

// ---------------------------------------------------------------------------
// Self-test

// Creates both dialogs hidden, presses their buttons and prints each step; 0 = pass.
int mp_selftest(int port, int delay);
