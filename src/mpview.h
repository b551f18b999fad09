// The view of the menus and dialogs: the menu bar drawn over the game window and the
// dialogs drawn inside it (or in a small window of their own before play), with Dear ImGui
// on the window's SDL renderer.
#pragma once

#include <SDL.h>

#include <cstdint>

struct ImGuiContext;
struct MpDialog;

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
