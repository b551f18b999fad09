#include "src/platform/mpwin.h"

#include <SDL.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "src/platform/boxwatch.h"
#include "src/platform/display.h"
#include "src/platform/quitsignal.h"

// SDL's own box. -1 when SDL cannot show one here (no usable backend: on X11 it needs the
// server's core font, or a helper program some desktops lack), or when a quit signal ended it:
// on X11 and Wayland it waits for a process of its own, which is then ended.
static int sdlBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  // Alone, OK takes Esc as well as Enter.
  const SDL_MessageBoxButtonData buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | (okCancel ? 0u : (Uint32)SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT), 1, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
  };
  SDL_MessageBoxData box = {};
  box.flags = icon == MP_ICON_WARNING ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  box.window = owner;
  box.title = caption;
  box.message = text;
  box.numbuttons = okCancel ? 2 : 1;
  box.buttons = buttons;
  struct Call {
    SDL_MessageBoxData* box;
    int hit;
  } call = {&box, 0};
  int rc = mp_showUntilQuit(
      [](void* v) {
        Call* c = static_cast<Call*>(v);
        return SDL_ShowMessageBox(c->box, &c->hit);
      },
      &call);
  if (rc != 0) return -1;
  return call.hit == 1;
}

// GTK, started at its first use: the threads it and GLib start then take no quit signal. Its X
// display puts GDK's handlers of Xlib's errors in place, which end the process at once: the
// display's loss is watched again.
static bool gtkStarted() {
  QuitSignalsHeld held;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  display_watchX();
  return true;
}

static void gtkDrain() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The same box through GTK; -1 when GTK cannot start (no display).
static int gtkBox(int icon, const char* caption, const char* text, bool okCancel) {
  if (!gtkStarted()) return -1;
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                          icon == MP_ICON_WARNING ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                          okCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dlg), caption);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
  // A quit signal ends it as its close button does.
  guint watch = g_timeout_add(50, [](gpointer d) -> gboolean {
    if (quit_signal()) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
  }, dlg);
  int answer = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK ? 1 : 0;
  g_source_remove(watch);
  gtk_widget_destroy(dlg);
  gtkDrain();
  return answer;
}

// What a box that is not shown says: its text on standard error; the answer is Cancel.
static int notShown(const char* caption, const char* text) {
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
  return 0;
}

// The program's one message box: SDL's, else GTK's; when neither can be shown, as one not
// shown. One that a quit signal ended answers Cancel. Once SDL's could not be shown, the later
// ones are GTK's at once: SDL's would fail again, and its process is a fork of a program that
// by then runs GTK's threads too.
static int showBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  static bool sdlFailed;
  int answer = sdlFailed ? -1 : sdlBox(owner, icon, caption, text, okCancel);
  if (answer < 0 && quit_signal()) return 0;
  sdlFailed = answer < 0;
  if (answer < 0) answer = gtkBox(icon, caption, text, okCancel);
  return answer < 0 ? notShown(caption, text) : answer;
}

static int gtkOpenFile(const char* title, std::string* out) {
  if (!gtkStarted()) return 0;
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Extensions in any letter case, as the images come from every kind of system.
  GtkFileFilter* roms = gtk_file_filter_new();
  gtk_file_filter_set_name(roms, "SNES ROM (*.sfc;*.smc)");
  gtk_file_filter_add_pattern(roms, "*.[Ss][Ff][Cc]");
  gtk_file_filter_add_pattern(roms, "*.[Ss][Mm][Cc]");
  gtk_file_chooser_add_filter(chooser, roms);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  gtk_file_chooser_set_filter(chooser, roms);
  int ok = 0;
  guint watch = g_timeout_add(50, [](gpointer d) -> gboolean {
    if (quit_signal()) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d));  // ends the run, as Cancel
    return G_SOURCE_CONTINUE;
  }, dlg);
  int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
  g_source_remove(watch);
  if (response == GTK_RESPONSE_ACCEPT) {
    // Whatever was picked or typed, there or not (a path that does not exist, a dangling link):
    // opening it says why it cannot be used, and the chooser opens again.
    char* path = gtk_file_chooser_get_filename(chooser);
    if (path) {
      *out = path;
      ok = 1;
    }
    g_free(path);
  }
  g_object_unref(dlg);
  gtkDrain();
  return ok;
}

MpDialogs mp_dialogs = {showBox, gtkOpenFile};
bool mp_unattended;
void (*mp_modal_idle)(void* ctx) = nullptr;
void* mp_modal_ctx = nullptr;

// mp_modal_idle every 100 ms on a thread of its own for as long as this lives.
class ModalIdle {
 public:
  ModalIdle() {
    void (*idle)(void*) = mp_modal_idle;
    void* ctx = mp_modal_ctx;
    if (!idle) return;
    thread_ = quit_freeThread([this, idle, ctx] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        lock.unlock();
        idle(ctx);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
      }
    });
  }
  ~ModalIdle() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

int mp_box(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  if (mp_unattended || quit_signal()) return notShown(caption, text);
  ModalIdle idle;
  return mp_dialogs.box(owner, icon, caption, text, okCancel);
}

void mp_message(SDL_Window* owner, const char* text) {
  mp_box(owner, MP_ICON_WARNING, "Vexaris - online play", text, false);
}

void mp_alert(SDL_Window* owner, const char* text) { mp_box(owner, MP_ICON_WARNING, "Vexaris", text, false); }

int mp_ask_rom(std::string* out) {
  static const char explain[] =
      "Vexaris needs your own game ROM.\n\nPick your Vexaris (USA) ROM file (.sfc or .smc).\n"
      "It is checked and copied into the game folder.";
  if (mp_box(nullptr, MP_ICON_INFO, "Vexaris", explain, true) != 1) return 0;
  out->clear();
  return mp_dialogs.openFile("Pick your Vexaris (USA) ROM", out) == 1 ? 1 : 0;
}
