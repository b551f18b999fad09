/*
 * Keeps dialogs as plain data and runs their behaviour through a procedure given for each dialog.
 * mp_dlg_create copies a constant template into controls and sends the opening message; after that
 * the mp_user functions update the model, notify the procedure or do both. Sending is a direct
 * call, while posting queues a message until mp_dlg_dispatch, and mp_dlg_timers turns the caller's
 * clock into timer messages. Ending a dialog only records a flag and a result; mp_dlg_destroy must
 * free it afterwards.
 */
#include "src/mpdialog.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "src/decimal.h"
#include "src/printable.h"

// ---------------------------------------------------------------------------
// Resources

static const MpControlTemplate hostControls[] = {
    {0, MP_CTL_STATIC, "You are player 1. Your partner joins as player 2 (the game's own 2-player Team mode).", 10, 8,
     240, 18, MP_CS_MULTILINE},
    {0, MP_CTL_STATIC, "Your address (give it to your partner):", 10, 30, 240, 10, 0},
    {IDC_ADDRESS, MP_CTL_EDIT, "", 10, 42, 180, 13, MP_CS_BORDER | MP_CS_TABSTOP | MP_CS_AUTOHSCROLL},
    {IDC_COPY, MP_CTL_BUTTON, "Copy", 196, 41, 54, 15, MP_CS_TABSTOP},
    {IDC_NOTE, MP_CTL_STATIC, "", 10, 60, 240, 20, MP_CS_MULTILINE},
    {0, MP_CTL_STATIC, "Port:", 10, 88, 100, 10, 0},
    {IDC_PORT, MP_CTL_EDIT, "", 120, 86, 60, 13, MP_CS_DIGITS | MP_CS_BORDER | MP_CS_TABSTOP},
    {0, MP_CTL_STATIC, "Input delay (frames):", 10, 106, 100, 10, 0},
    {IDC_DELAY, MP_CTL_EDIT, "", 120, 104, 60, 13, MP_CS_DIGITS | MP_CS_BORDER | MP_CS_TABSTOP},
    {MP_IDOK, MP_CTL_BUTTON, "Host", 140, 128, 54, 15, MP_CS_DEFAULT | MP_CS_TABSTOP},
    {MP_IDCANCEL, MP_CTL_BUTTON, "Cancel", 198, 128, 54, 15, MP_CS_TABSTOP},
};

static const MpControlTemplate joinControls[] = {
    {IDC_GAMES_LABEL, MP_CTL_STATIC, "Games found on your network and Radmin VPN:", 10, 8, 240, 10, 0},
    {IDC_GAMES, MP_CTL_LISTBOX, "", 10, 20, 240, 64, MP_CS_NOTIFY | MP_CS_VSCROLL | MP_CS_BORDER | MP_CS_TABSTOP},
    {0, MP_CTL_STATIC, "Host address (filled in when a game is found, you can type another):", 10, 90, 240, 10, 0},
    {IDC_ADDRESS, MP_CTL_EDIT, "", 10, 102, 240, 13, MP_CS_BORDER | MP_CS_TABSTOP | MP_CS_AUTOHSCROLL},
    {0, MP_CTL_STATIC, "Port:", 10, 124, 100, 10, 0},
    {IDC_PORT, MP_CTL_EDIT, "", 120, 122, 60, 13, MP_CS_DIGITS | MP_CS_BORDER | MP_CS_TABSTOP},
    {MP_IDOK, MP_CTL_BUTTON, "Join", 140, 146, 54, 15, MP_CS_DEFAULT | MP_CS_TABSTOP},
    {MP_IDCANCEL, MP_CTL_BUTTON, "Cancel", 198, 146, 54, 15, MP_CS_TABSTOP},
};

static const MpDialogTemplate templates[] = {
    {IDD_HOST, "Multiplayer - Host a game", 260, 150, hostControls, (int)(sizeof hostControls / sizeof *hostControls)},
    {IDD_JOIN, "Multiplayer - Join a game", 260, 168, joinControls, (int)(sizeof joinControls / sizeof *joinControls)},
};

const MpDialogTemplate* mp_template(int resource) {
  for (const MpDialogTemplate& t : templates) {
    if (t.resource == resource) return &t;
  }
  return nullptr;
}

static unsigned long lastError;
unsigned long mp_dlg_last_error() { return lastError; }

// The resource was not found (the number the system gives for a missing resource).
static const unsigned long errorNoResource = 1812;

// The controls are all in place before the opening message goes out, because the procedure looks
// them up to fill them. mp_dlg_item hands out pointers into this vector, so adding a control later
// could move the others and leave such pointers dangling.
MpDialog* mp_dlg_create(int resource, MpDialogProc proc, SDL_Window* owner, bool visible) {
  const MpDialogTemplate* t = mp_template(resource);
  if (!t || !proc) {
    lastError = errorNoResource;
    return nullptr;
  }
  MpDialog* d = new MpDialog;
  d->tpl = t;
  d->proc = proc;
  d->owner = owner;
  d->visible = visible;
  d->controls.reserve(t->count);
  for (int i = 0; i < t->count; i++) {
    MpControl c;
    c.t = t->controls[i];
    c.text = c.t.text;
    d->controls.push_back(std::move(c));
  }
  // As a dialog does: a procedure that handles the opening message gets the focus on the
  // first control that takes it.
  if (mp_dlg_send(d, MP_WM_INITDIALOG, 0, 0) && !d->focus) {
    // Host starts on its address field this way and Join on its game list, the first tab stops of
    // their templates.
    for (const MpControl& c : d->controls) {
      if (c.t.style & MP_CS_TABSTOP) {
        d->focus = c.t.id;
        break;
      }
    }
  }
  return d;
}

void mp_dlg_destroy(MpDialog* d) { delete d; }

bool mp_dlg_send(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  return d && d->proc && d->proc(d, msg, wparam, lparam);
}

void mp_dlg_post(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  if (d) d->posted.push_back({msg, wparam, lparam});
}

void mp_dlg_dispatch(MpDialog* d) {
  while (d && !d->ended && !d->posted.empty()) {
    // Copied and removed before it is handled, so a handler can post more messages, which this
    // same loop then takes in turn. Once a handler ends the dialog, the rest stay in the queue.
    MpDialog::Message m = d->posted.front();
    d->posted.pop_front();
    mp_dlg_send(d, m.msg, m.wparam, m.lparam);
  }
}

// Frees nothing, so the handler that calls this can go on using the dialog until it returns.
void mp_dlg_end(MpDialog* d, intptr_t result) {
  d->ended = true;
  d->result = result;
}

// An identifier has one timer at most: setting it again restarts the wait with the new period.
// With now at 1000 and ms at 300, the first tick is due at 1300.
void mp_dlg_set_timer(MpDialog* d, uintptr_t id, uint32_t ms, uint32_t now) {
  for (MpDialog::Timer& t : d->timers) {
    if (t.id == id) {
      t.period = ms;
      t.due = now + ms;
      return;
    }
  }
  d->timers.push_back({id, ms, now + ms});
}

void mp_dlg_kill_timer(MpDialog* d, uintptr_t id) {
  for (size_t i = 0; i < d->timers.size(); i++) {
    if (d->timers[i].id == id) {
      d->timers.erase(d->timers.begin() + i);
      return;
    }
  }
}

int mp_dlg_timers(MpDialog* d, uint32_t now) {
  // A copy: the procedure may stop or start timers while it handles one.
  std::vector<MpDialog::Timer> due;
  for (MpDialog::Timer& t : d->timers) {
    // The signed difference keeps the order right when the millisecond counter wraps. With due at
    // 0x10 and now at 0xFFFFFFF0 it is -32, so the timer waits although now is the larger unsigned
    // number. This holds for spans below 2^31 ms.
    if ((int32_t)(now - t.due) >= 0) {
      due.push_back(t);
      t.due = now + t.period;  // late ticks do not pile up
    }
  }
  for (const MpDialog::Timer& t : due) {
    if (!d->ended) mp_dlg_send(d, MP_WM_TIMER, t.id, 0);
  }
  // Worked out after the handlers ran, so timers they started or stopped are taken into account.
  // One that is already due gives 0.
  int wait = -1;
  for (const MpDialog::Timer& t : d->timers) {
    int left = (int32_t)(t.due - now) < 0 ? 0 : (int)(t.due - now);
    if (wait < 0 || left < wait) wait = left;
  }
  return wait;
}

MpControl* mp_dlg_item(MpDialog* d, int id) {
  if (!d || id == 0) return nullptr;
  for (MpControl& c : d->controls) {
    if (c.t.id == id) return &c;
  }
  return nullptr;
}

intptr_t mp_dlg_handle(MpDialog* d, int id) { return (intptr_t)mp_dlg_item(d, id); }

bool mp_edit_taken(const std::string& before, const std::string& after, int limit) {
  // With a limit of 69, an edit to 72 bytes of which 4 are blanks around the text is taken, as 68
  // count. A text of 80 bytes that the dialog set can become 79 but not 81, so it can be shortened
  // step by step.
  if (limit <= 0 || after.size() <= (size_t)limit) return true;
  size_t n = without_blanks_around(after).size();
  return n <= (size_t)limit || n <= without_blanks_around(before).size();
}

void mp_dlg_limit_text(MpDialog* d, int id, int n) {
  MpControl* c = mp_dlg_item(d, id);
  if (c && c->t.kind == MP_CTL_EDIT) c->limit = n;
}

// The change notice goes out even when the text is the same, and the procedure runs before this
// returns. A procedure that must tell its own writes from typing needs a flag for it.
void mp_dlg_set_text(MpDialog* d, int id, const char* text) {
  MpControl* c = mp_dlg_item(d, id);
  if (!c) return;
  c->text = text ? text : "";
  if (c->t.kind == MP_CTL_EDIT) mp_dlg_send(d, MP_WM_COMMAND, mp_command_wparam(id, MP_EN_CHANGE), (intptr_t)c);
}

int mp_dlg_get_text(MpDialog* d, int id, char* out, int n) {
  if (n <= 0) return 0;
  out[0] = 0;
  MpControl* c = mp_dlg_item(d, id);
  if (!c) return 0;
  int len = (int)c->text.size() < n - 1 ? (int)c->text.size() : n - 1;
  memcpy(out, c->text.data(), len);
  out[len] = 0;
  return len;
}

void mp_dlg_set_uint(MpDialog* d, int id, unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "%u", v);
  mp_dlg_set_text(d, id, text);
}

unsigned mp_dlg_get_uint(MpDialog* d, int id, bool* ok) {
  if (ok) *ok = false;
  MpControl* c = mp_dlg_item(d, id);
  if (!c) return 0;
  const char* p = c->text.c_str();
  while (*p == ' ') p++;
  const char* digits = p;
  // " 80 " gives 80. "80x" stops at the x and an empty field does not move p, so both give 0 with
  // ok false, which tells them from a typed 0.
  unsigned v = decimalPrefix(digits, &p, UINT_MAX);
  if (p == digits) return 0;
  while (*p == ' ') p++;
  if (*p) return 0;
  if (ok) *ok = true;
  return (unsigned)v;
}

void mp_lb_reset(MpDialog* d, int id) {
  if (MpControl* c = mp_dlg_item(d, id)) {
    c->items.clear();
    c->sel = -1;
  }
}

void mp_lb_add(MpDialog* d, int id, const char* text) {
  if (MpControl* c = mp_dlg_item(d, id)) c->items.push_back(text);
}

int mp_lb_count(MpDialog* d, int id) {
  MpControl* c = mp_dlg_item(d, id);
  return c ? (int)c->items.size() : 0;
}

int mp_lb_sel(MpDialog* d, int id) {
  MpControl* c = mp_dlg_item(d, id);
  return c ? c->sel : -1;
}

// An index outside the list clears the selection. Unlike mp_user_select this sends nothing, so a
// handler can call it without being called back.
void mp_lb_set_sel(MpDialog* d, int id, int index) {
  MpControl* c = mp_dlg_item(d, id);
  if (c) c->sel = index >= 0 && index < (int)c->items.size() ? index : -1;
}

static void notify(MpDialog* d, int id, unsigned code) {
  mp_dlg_send(d, MP_WM_COMMAND, mp_command_wparam(id, code), mp_dlg_handle(d, id));
}

void mp_user_focus(MpDialog* d, int id) {
  if (mp_dlg_item(d, id)) d->focus = id;
}

void mp_user_type(MpDialog* d, int id, const char* text) {
  MpControl* c = mp_dlg_item(d, id);
  if (!c || c->t.kind != MP_CTL_EDIT) return;
  d->focus = id;
  std::string t = text ? text : "";
  // Filtered before the limit is checked, so only digits count towards it: "5a0" becomes "50".
  if (c->t.style & MP_CS_DIGITS) {
    std::string digits;
    for (char ch : t) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    t = digits;
  }
  if (!mp_edit_taken(c->text, t, c->limit)) {
    notify(d, id, MP_EN_MAXTEXT);
    return;
  }
  c->text = t;
  notify(d, id, MP_EN_CHANGE);
}

void mp_user_click(MpDialog* d, int id) {
  MpControl* c = mp_dlg_item(d, id);
  if (!c || c->t.kind != MP_CTL_BUTTON) return;
  d->focus = id;
  notify(d, id, MP_BN_CLICKED);
}

void mp_user_select(MpDialog* d, int id, int index) {
  MpControl* c = mp_dlg_item(d, id);
  if (!c || c->t.kind != MP_CTL_LISTBOX || index < 0 || index >= (int)c->items.size()) return;
  d->focus = id;
  c->sel = index;
  if (c->t.style & MP_CS_NOTIFY) notify(d, id, MP_LBN_SELCHANGE);
}

void mp_user_dblclick(MpDialog* d, int id, int index) {
  MpControl* c = mp_dlg_item(d, id);
  if (!c || c->t.kind != MP_CTL_LISTBOX || index < 0 || index >= (int)c->items.size()) return;
  // The selection notice goes first, so the procedure has already dealt with the choice of this
  // line when the double click arrives.
  mp_user_select(d, id, index);
  if (c->t.style & MP_CS_NOTIFY) notify(d, id, MP_LBN_DBLCLK);
}

void mp_user_enter(MpDialog* d) {
  for (const MpControl& c : d->controls) {
    if (c.t.kind == MP_CTL_BUTTON && (c.t.style & MP_CS_DEFAULT)) {
      notify(d, c.t.id, MP_BN_CLICKED);
      return;
    }
  }
}

// Sent with a null handle and without looking for a control, so it works in a dialog that has no
// Cancel button.
void mp_user_cancel(MpDialog* d) { mp_dlg_send(d, MP_WM_COMMAND, mp_command_wparam(MP_IDCANCEL, MP_BN_CLICKED), 0); }
