// The dialog toolkit of the window layer: dialogs as models built from templates (controls
// by identifier, a timer, posted messages) and driven by their procedures, with what a user
// does reported by the view; and the templates of the Host and Join dialogs. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct SDL_Window;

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
  MP_EN_MAXTEXT = 0x0501,  // typing or a paste would have gone past the field's limit
};
enum { MP_IDOK = 1, MP_IDCANCEL = 2 };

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
  int limit = 0;                   // an edit field's most bytes (0: no limit)
  std::string viewBuffer;          // an edit field's text box in the view: its buffer, kept across frames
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
// Limits what the user types or pastes into an edit field to n bytes, the blanks and invisible
// characters around its text not counted (a paste brings them along, and what the field holds
// is taken without them). An edit past the limit is never taken, so nothing cut is ever in the
// field: it leaves the field as it was, and the procedure is told (MP_EN_MAXTEXT). A text the
// dialog sets is kept whole, and one longer than the limit can be edited within its length.
void mp_dlg_limit_text(MpDialog* d, int id, int n);
// Whether a field of `limit` bytes (0: none) takes an edit of its text `before` that makes
// `after`: the blanks and invisible characters around each not counted, within the limit or no
// longer than before.
bool mp_edit_taken(const std::string& before, const std::string& after, int limit);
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
// Typing replaces the field's text (unless it is over the field's limit).
void mp_user_type(MpDialog* d, int id, const char* text);
void mp_user_focus(MpDialog* d, int id);
void mp_user_click(MpDialog* d, int id);
void mp_user_select(MpDialog* d, int id, int index);
void mp_user_dblclick(MpDialog* d, int id, int index);
void mp_user_enter(MpDialog* d);   // Enter: the default button
void mp_user_cancel(MpDialog* d);  // Esc or the close box
