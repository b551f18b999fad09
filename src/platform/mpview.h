// The view of the menus and dialogs: the menu bar (src/mpmenu) drawn over the game window
// and the dialogs (src/mpdialog) drawn inside it (or in a small window of their own before
// play), with Dear ImGui on the window's SDL renderer.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "src/mpdialog.h"
#include "src/platform/mpwin.h"

struct ImGuiContext;

struct MpWindow {
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  ImGuiContext* ctx = nullptr;
  bool shown = true;
  int barHeight = 0;  // window coordinates
  bool own = false;   // a dialog's own window
  // The picture last presented, drawn again while a dialog is open.
  SDL_Texture* tex = nullptr;
  SDL_Rect src = {};
  bool haveSrc = false;
  bool closeMenus = false;  // Esc while a menu is open
  // The bar from the keyboard: the chain of open menus (bar index, then the indices of the
  // open sub-menus) and the highlighted item of the innermost one, while keyNav.
  bool keyNav = false;
  std::vector<int> navOpen;
  int navItem = -1;
  std::vector<int> openPath;  // the chain the last frame showed open, by mouse or keyboard
  int focusFrames = 0;      // frames left to give the dialog's focused field the keyboard
};

// The view on a window and its renderer; null when it cannot start. The renderer loses its
// logical size: the view places the picture itself.
MpWindow* mp_view_open(SDL_Window* win, SDL_Renderer* ren);
void mp_view_close(MpWindow* w);
// The view attached to a window, or null.
MpWindow* mp_view_of(SDL_Window* win);
bool mp_view_event(MpWindow* w, const SDL_Event* ev);
// One frame: the picture below the bar, the bar, and the dialog when one is open.
void mp_view_frame(MpWindow* w, SDL_Texture* tex, const SDL_Rect* src);
// Runs a visible dialog until it ends (the default of mp_run_modal); events that belong to
// the play loop (quit, controllers coming and going) are kept for it.
intptr_t mp_view_modal(MpDialog* d);

// Where the 512x448 picture goes in an output of w x h pixels whose top `top` rows hold
// the bar: as large as fits with its aspect kept, centred below the bar.
SDL_Rect mp_picture_rect(int w, int h, int top);
// A dialog's size in pixels for the view's font (dialog units scaled by its base units).
void mp_dialog_pixels(int dluW, int dluH, float baseX, float baseY, int* w, int* h);

// ---------------------------------------------------------------------------
// The bar on the game window

// The menu bar on a game window; null when the window has no renderer or the view cannot
// start. online adds the leave item.
MpWindow* mp_attach(SDL_Window* win, bool online);
void mp_show_menu(MpWindow* w, int show);
// Height of the bar in window coordinates; 0 without a window or while it is hidden.
int mp_bar_height(const MpWindow* w);
// The window's client area: the window less the bar while it is shown.
void mp_client_size(const MpWindow* w, int* width, int* height);
// An event for the view first: true when the bar took it (a key while a menu is open, a
// click on the bar, F10 or Alt with a menu's access key); the play loop then leaves it alone.
// From the keyboard, F10 opens the first menu and Alt with the letter marked "&" in a menu's
// title opens that menu; in an open menu the arrows move (Left and Right to the neighbouring
// menu), Enter or Space chooses, an item's access key (its "&" letter, else its first letter)
// chooses it, and Esc or F10 closes.
bool mp_window_event(MpWindow* w, const SDL_Event* ev);
// True while a menu of the bar is open or the keyboard is on the bar: the keyboard is the
// menu's, not the game's.
bool mp_keyboard_taken(MpWindow* w);
// Presents the picture (src of tex) below the bar, with the bar over it.
void mp_present(MpWindow* w, SDL_Renderer* ren, SDL_Texture* tex, const SDL_Rect* src);

// ---------------------------------------------------------------------------
// Modal dialogs and the menu test

// Runs a visible dialog until it ends and returns its result; the view's modal loop, which
// tests replace.
extern intptr_t (*mp_run_modal)(MpDialog* d);
// Runs the Join (join nonzero) or Host dialog modally over the owner (null before play: the
// dialog has a small window of its own). 1 with the choice when confirmed, 0 when cancelled.
int mp_dialog(SDL_Window* owner, int join, int port, int delay, const char* last_host, mp_choice* out);
// Prints the window's menu bar and posts the test command, and the Controllers command for
// (player, choice) when player is 0 or more.
void mp_post_testcmd(MpWindow* w, int player, int choice);
