#include "src/mpmenu.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "src/mpview.h"

// ---------------------------------------------------------------------------
// Menu model

void mp_menu_append(MpMenu* m, int id, const char* text, bool checked, bool grayed) {
  MpMenuItem it;
  it.id = id;
  it.text = text;
  it.checked = checked;
  it.grayed = grayed;
  m->items.push_back(std::move(it));
}

void mp_menu_separator(MpMenu* m) {
  MpMenuItem it;
  it.separator = true;
  m->items.push_back(std::move(it));
}

void mp_menu_append_popup(MpMenu* m, std::unique_ptr<MpMenu> sub, const char* text) {
  MpMenuItem it;
  it.text = text;
  it.sub = std::move(sub);
  m->items.push_back(std::move(it));
}

static std::unique_ptr<MpMenu> menubar;
static MpMenu* ctlmenu;

MpMenu* mp_menubar() { return menubar.get(); }
MpMenu* mp_ctlmenu() { return ctlmenu; }

// The controller names by slot as the controller assignment reports them now.
static void padNames(const char* names[8]) {
  for (int k = 0; k < 8; k++) names[k] = controls_padName(k);
}

std::string describe(const InputSource players[2], const char* const names[8], int player) {
  bool occupied[8];
  for (int k = 0; k < 8; k++) occupied[k] = names[k] != nullptr;
  bool keyboard = false;
  int slot = -1;
  controls_resolveWith(players, occupied, player, &keyboard, &slot);
  char text[256];
  const InputSource& me = players[player ? 1 : 0];
  if (slot >= 0 && slot < 8 && names[slot]) {
    snprintf(text, sizeof text, "%sController %d (%s)", keyboard ? "keyboard + " : "", slot + 1, names[slot]);
  } else if (keyboard) {
    snprintf(text, sizeof text, "keyboard");
  } else if (me.kind == SRC_PAD) {
    snprintf(text, sizeof text, "Controller %d (not connected)", me.pad + 1);
  } else {
    snprintf(text, sizeof text, "no controller");
  }
  return text;
}

void mp_fill_controllers(MpMenu* ctl, const InputSource players[2], const char* const names[8]) {
  ctl->items.clear();
  for (int p = 0; p < 2; p++) {
    int base = IDM_CONTROLLER_BASE + 32 * p;
    InputKind kind = players[p].kind;
    auto popup = std::make_unique<MpMenu>();
    mp_menu_append(popup.get(), base,
                   p == 0 ? "Automatic: keyboard + the first free controller" : "Automatic: the next free controller",
                   kind == SRC_AUTO);
    mp_menu_append(popup.get(), base + 1, "Keyboard", kind == SRC_KEYBOARD);
    mp_menu_separator(popup.get());
    int listed = 0;
    for (int k = 0; k < 8; k++) {
      bool chosen = kind == SRC_PAD && players[p].pad == k;
      if (!chosen && !names[k]) continue;
      char text[256];
      snprintf(text, sizeof text, "Controller %d: %s", k + 1, names[k] ? names[k] : "(not connected)");
      mp_menu_append(popup.get(), base + 2 + k, text, chosen);
      listed++;
    }
    if (!listed) mp_menu_append(popup.get(), 0, "(no controller connected)", false, true);
    char title[300];
    snprintf(title, sizeof title, "Player &%d:  %s", p + 1, describe(players, names, p).c_str());
    mp_menu_append_popup(ctl, std::move(popup), title);
  }
  mp_menu_separator(ctl);
  mp_menu_append(ctl, 0, "Online: both choices control your own player", false, true);
}

MpMenu* build_menu(bool online) {
  auto bar = std::make_unique<MpMenu>();
  auto mp = std::make_unique<MpMenu>();
  mp_menu_append(mp.get(), IDM_HOST, "&Host a game...");
  mp_menu_append(mp.get(), IDM_JOIN, "&Join a game...");
  if (online) {
    mp_menu_separator(mp.get());
    mp_menu_append(mp.get(), IDM_LEAVE, "&Leave and play offline");
  }
  mp_menu_append_popup(bar.get(), std::move(mp), "&Multiplayer");
  auto ctl = std::make_unique<MpMenu>();
  ctlmenu = ctl.get();
  mp_menu_append_popup(bar.get(), std::move(ctl), "&Controllers");
  menubar = std::move(bar);
  mp_refresh_controllers(nullptr);
  return menubar.get();
}

// ---------------------------------------------------------------------------
// The bar on the game window

MpWindow* mp_attach(SDL_Window* win, bool online) {
  SDL_Renderer* ren = win ? SDL_GetRenderer(win) : nullptr;
  if (!ren) return nullptr;
  build_menu(online);
  MpWindow* w = mp_view_open(win, ren);
  if (!w) return nullptr;
  mp_event_type();
  return w;
}

void mp_show_menu(MpWindow* w, int show) {
  if (!w || !menubar) return;
  w->shown = show != 0;
}

void mp_refresh_controllers(MpWindow* w) {
  (void)w;  // the view draws the bar afresh every frame
  if (!ctlmenu) return;
  const char* names[8];
  padNames(names);
  mp_fill_controllers(ctlmenu, g_playerInput, names);
}

int mp_bar_height(const MpWindow* w) { return w && w->shown && menubar ? w->barHeight : 0; }

void mp_client_size(const MpWindow* w, int* width, int* height) {
  int cw = 0, ch = 0;
  if (w) SDL_GetWindowSize(w->win, &cw, &ch);
  ch -= mp_bar_height(w);
  if (ch < 0) ch = 0;
  if (width) *width = cw;
  if (height) *height = ch;
}

bool mp_window_event(MpWindow* w, const SDL_Event* ev) { return w && mp_view_event(w, ev); }

void mp_present(MpWindow* w, SDL_Renderer* ren, SDL_Texture* tex, const SDL_Rect* src) {
  if (w) {
    mp_view_frame(w, tex, src);
    return;
  }
  SDL_RenderClear(ren);
  SDL_RenderCopy(ren, tex, src, nullptr);
  SDL_RenderPresent(ren);
}

// ---------------------------------------------------------------------------
// Commands

static Uint32 eventType;

Uint32 mp_event_type() {
  if (!eventType) {
    Uint32 t = SDL_RegisterEvents(1);
    if (t != (Uint32)-1) eventType = t;
  }
  return eventType;
}

bool mp_post_message(SDL_Window* win, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  Uint32 type = mp_event_type();
  if (!type) return false;
  SDL_Event e = {};
  e.type = type;
  e.user.timestamp = SDL_GetTicks();
  e.user.windowID = win ? SDL_GetWindowID(win) : 0;
  e.user.code = (Sint32)msg;
  e.user.data1 = (void*)wparam;
  e.user.data2 = (void*)lparam;
  return SDL_PushEvent(&e) == 1;
}

MpCommand mp_event_command(const SDL_Event* ev, int* player, int* choice) {
  if (!ev || !eventType || ev->type != eventType) return MP_NONE;
  if ((unsigned)ev->user.code != MP_WM_COMMAND) return MP_NONE;
  if ((intptr_t)ev->user.data2 != 0) return MP_NONE;  // a control's notification
  int id = (int)((uintptr_t)ev->user.data1 & 0xFFFF);
  if (id >= IDM_CONTROLLER_BASE && id <= IDM_CONTROLLER_BASE + 63) {
    if (player) *player = (id - IDM_CONTROLLER_BASE) / 32;
    if (choice) *choice = (id - IDM_CONTROLLER_BASE) % 32;
    return MP_CONTROLLER;
  }
  switch (id) {
    case IDM_HOST:
      return MP_HOST;
    case IDM_JOIN:
      return MP_JOIN;
    case IDM_LEAVE:
      return MP_LEAVE;
    case IDM_TESTCMD:
      return MP_TESTCMD;
    default:
      return MP_NONE;
  }
}

// ---------------------------------------------------------------------------
// Dump

std::string dump_menu_text(const MpMenu* m, int depth) {
  std::string out;
  if (!m) return out;
  for (const MpMenuItem& it : m->items) {
    if (it.separator) continue;
    out += "  ";
    out.append((size_t)depth * 2, ' ');
    out += it.checked ? "[x]" : "   ";
    out += ' ';
    out += it.text.substr(0, 239);
    if (it.grayed) out += "  (grey)";
    out += '\n';
    if (it.sub) out += dump_menu_text(it.sub.get(), depth + 1);
  }
  return out;
}

void dump_menu(const MpMenu* m, int depth) { fputs(dump_menu_text(m, depth).c_str(), stdout); }

// ---------------------------------------------------------------------------
// Dialog layer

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
    MpDialog::Message m = d->posted.front();
    d->posted.pop_front();
    mp_dlg_send(d, m.msg, m.wparam, m.lparam);
  }
}

void mp_dlg_end(MpDialog* d, intptr_t result) {
  d->ended = true;
  d->result = result;
}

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
    if ((int32_t)(now - t.due) >= 0) {
      due.push_back(t);
      t.due = now + t.period;  // late ticks do not pile up
    }
  }
  for (const MpDialog::Timer& t : due) {
    if (!d->ended) mp_dlg_send(d, MP_WM_TIMER, t.id, 0);
  }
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
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (unsigned)(*p - '0');
    if (v > UINT_MAX) v = UINT_MAX;
  }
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
  if (c->t.style & MP_CS_DIGITS) {
    std::string digits;
    for (char ch : t) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    t = digits;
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

void mp_user_cancel(MpDialog* d) { mp_dlg_send(d, MP_WM_COMMAND, mp_command_wparam(MP_IDCANCEL, MP_BN_CLICKED), 0); }

static void sdlBox(SDL_Window* owner, const char* caption, const char* text) {
  const SDL_MessageBoxButtonData ok = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                                       1, "OK"};
  SDL_MessageBoxData box = {};
  box.window = owner;
  box.title = caption;
  box.message = text;
  box.numbuttons = 1;
  box.buttons = &ok;
  int hit;
  SDL_ShowMessageBox(&box, &hit);
}

void (*mp_box)(SDL_Window* owner, const char* caption, const char* text) = sdlBox;
intptr_t (*mp_run_modal)(MpDialog* d) = mp_view_modal;
MpLan mp_lan = {lan_best_address, lan_listen, lan_poll, lan_listen_stop};

// ---------------------------------------------------------------------------
// Host and Join dialogs

static mp_choice ch;
static char last_host[64];
static lan_game found[16];
static int nfound;
static int edited;

static const char portMessage[] = "The port must be between 1 and 65535.";

void prepare(int port, int delay, const char* lh) {
  memset(&ch, 0, sizeof ch);
  ch.port = port;
  ch.delay = delay;
  snprintf(last_host, sizeof last_host, "%s", lh ? lh : "");
}

const mp_choice* mp_current_choice() { return &ch; }
bool mp_join_edited() { return edited != 0; }

static unsigned field(MpDialog* d, int id) { return mp_dlg_get_uint(d, id, nullptr); }

bool host_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (msg == MP_WM_INITDIALOG) {
    char addr[64];
    int radmin = 0;
    mp_lan.best_address(addr, sizeof addr, &radmin);
    mp_dlg_set_text(d, IDC_ADDRESS, addr);
    mp_dlg_set_text(d, IDC_NOTE,
                    radmin ? "Radmin VPN found: your partner will see this game in the Join list."
                           : "No Radmin VPN found: this is your network address. A partner on another network "
                             "needs Radmin VPN or a forwarded TCP port.");
    mp_dlg_set_uint(d, IDC_PORT, (unsigned)ch.port);
    mp_dlg_set_uint(d, IDC_DELAY, (unsigned)ch.delay);
    return true;
  }
  if (msg != MP_WM_COMMAND) return false;
  switch (wparam & 0xFFFF) {
    case IDC_COPY: {
      char addr[64];
      mp_dlg_get_text(d, IDC_ADDRESS, addr, sizeof addr);
      SDL_SetClipboardText(addr);  // a clipboard that cannot be had leaves nothing to do
      return true;
    }
    case MP_IDOK: {
      unsigned port = field(d, IDC_PORT);
      unsigned delay = field(d, IDC_DELAY);
      if (port < 1 || port > 65535) {
        mp_box(d->window, "Host a game", portMessage);
        return true;
      }
      ch.port = (int)port;
      ch.mode = MP_HOST;
      ch.delay = delay < 1 ? 1 : delay > 30 ? 30 : (int)delay;
      mp_dlg_end(d, MP_IDOK);
      return true;
    }
    case MP_IDCANCEL:
      mp_dlg_end(d, 0);
      return true;
    default:
      return false;
  }
}

static bool sameGames(const lan_game* a, int n) {
  if (n != nfound) return false;
  for (int i = 0; i < n; i++) {
    if (strcmp(a[i].addr, found[i].addr) || a[i].port != found[i].port || a[i].joined != found[i].joined) return false;
  }
  return true;
}

static void fillFrom(MpDialog* d, int index) {
  mp_dlg_set_text(d, IDC_ADDRESS, found[index].addr);
  mp_dlg_set_uint(d, IDC_PORT, (unsigned)found[index].port);
}

static void refresh(MpDialog* d) {
  lan_game games[16];
  int n = mp_lan.poll(games, 16);
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  if (sameGames(games, n)) return;
  int sel = mp_lb_sel(d, IDC_GAMES);
  mp_lb_reset(d, IDC_GAMES);
  for (int i = 0; i < n; i++) {
    char line[160];
    snprintf(line, sizeof line, "%.31s  -  %.31s%s  -  %d of %d players", games[i].name, games[i].addr,
             games[i].radmin ? " (Radmin)" : "", games[i].joined, games[i].total);
    mp_lb_add(d, IDC_GAMES, line);
    found[i] = games[i];
  }
  nfound = n;
  if (n == 0) return;
  if (sel < 0 || sel >= n) sel = 0;
  mp_lb_set_sel(d, IDC_GAMES, sel);
  if (!edited) fillFrom(d, sel);
}

static void stopSearch(MpDialog* d) {
  mp_dlg_kill_timer(d, 1);
  mp_lan.listen_stop();
}

bool join_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (msg == MP_WM_INITDIALOG) {
    mp_dlg_set_text(d, IDC_ADDRESS, last_host);
    mp_dlg_set_uint(d, IDC_PORT, (unsigned)ch.port);
    edited = 0;
    nfound = 0;
    if (mp_lan.listen() != 0)
      mp_dlg_set_text(d, IDC_GAMES_LABEL, "Games found: (search not available - another copy is already searching)");
    mp_dlg_set_timer(d, 1, 300, SDL_GetTicks());
    return true;
  }
  if (msg == MP_WM_TIMER) {
    if (wparam != 1) return false;
    refresh(d);
    return true;
  }
  if (msg != MP_WM_COMMAND) return false;
  unsigned code = (unsigned)(wparam >> 16) & 0xFFFF;
  switch (wparam & 0xFFFF) {
    case IDC_GAMES:
      if (code == MP_LBN_SELCHANGE) {
        int sel = mp_lb_sel(d, IDC_GAMES);
        if (sel >= 0 && sel < nfound) {
          fillFrom(d, sel);
          edited = 0;
        }
        return true;
      }
      if (code == MP_LBN_DBLCLK) {
        mp_dlg_post(d, MP_WM_COMMAND, MP_IDOK, 0);
        return true;
      }
      return false;
    case IDC_ADDRESS:
      if (code == MP_EN_CHANGE && d->focus == IDC_ADDRESS) {
        edited = 1;
        return true;
      }
      return false;
    case MP_IDOK: {
      char addr[64];
      mp_dlg_get_text(d, IDC_ADDRESS, addr, sizeof addr);
      unsigned port = field(d, IDC_PORT);
      if (!addr[0] || strchr(addr, ' ') || strchr(addr, '"')) {
        mp_box(d->window, "Join a game", "Type the host's address, or wait for the game to appear in the list.");
        return true;
      }
      if (port < 1 || port > 65535) {
        mp_box(d->window, "Join a game", portMessage);
        return true;
      }
      ch.port = (int)port;
      ch.mode = MP_JOIN;
      snprintf(ch.addr, sizeof ch.addr, "%s", addr);
      stopSearch(d);
      mp_dlg_end(d, MP_IDOK);
      return true;
    }
    case MP_IDCANCEL:
      stopSearch(d);
      mp_dlg_end(d, 0);
      return true;
    default:
      return false;
  }
}

int mp_dialog(SDL_Window* owner, int join, int port, int delay, const char* lh, mp_choice* out) {
  prepare(port, delay, lh);
  MpDialog* d = join ? mp_dlg_create(IDD_JOIN, join_proc, owner, true) : mp_dlg_create(IDD_HOST, host_proc, owner, true);
  if (!d) return 0;
  intptr_t r = mp_run_modal(d);
  mp_dlg_destroy(d);
  if (r != MP_IDOK) return 0;
  if (out) *out = ch;
  return 1;
}

// ---------------------------------------------------------------------------
// Self-test

int mp_selftest(int port, int delay) {
  int result = 0;
  prepare(port, delay, nullptr);
  MpDialog* d = mp_dlg_create(IDD_HOST, host_proc, nullptr, false);
  if (!d) {
    printf("host dialog: could not be created (error %lu)\n", mp_dlg_last_error());
    return 1;
  }
  char addr[64], note[240];
  mp_dlg_get_text(d, IDC_ADDRESS, addr, sizeof addr);
  mp_dlg_get_text(d, IDC_NOTE, note, sizeof note);
  unsigned fdelay = field(d, IDC_DELAY), fport = field(d, IDC_PORT);
  printf("host dialog: address %s, port %u, delay %u\n", addr, fport, fdelay);
  printf("  note: %s\n", note);
  mp_dlg_send(d, MP_WM_COMMAND, MP_IDOK, 0);
  mp_dlg_dispatch(d);
  printf("  Host pressed: mode %d (1 = host), port %d, delay %d\n", ch.mode, ch.port, ch.delay);
  if (ch.mode != MP_HOST || ch.port != port || ch.delay != delay || !addr[0]) result = 1;
  mp_dlg_destroy(d);

  prepare(port, delay, nullptr);
  d = mp_dlg_create(IDD_JOIN, join_proc, nullptr, false);
  if (!d) {
    printf("join dialog: could not be created (error %lu)\n", mp_dlg_last_error());
    return 1;
  }
  for (int i = 0; i < 10; i++) {
    SDL_Delay(300);
    mp_dlg_send(d, MP_WM_TIMER, 1, 0);
  }
  int n = mp_lb_count(d, IDC_GAMES);
  printf("join dialog: %d game(s) in the list\n", n);
  for (int i = 0; i < n; i++) printf("  %s\n", mp_dlg_item(d, IDC_GAMES)->items[i].c_str());
  mp_dlg_get_text(d, IDC_ADDRESS, addr, sizeof addr);
  printf("  address field: \"%s\", port field: %u\n", addr, field(d, IDC_PORT));
  if (addr[0]) {
    mp_dlg_send(d, MP_WM_COMMAND, MP_IDOK, 0);
    mp_dlg_dispatch(d);
    printf("  Join pressed: mode %d (2 = join), address %s, port %d\n", ch.mode, ch.addr, ch.port);
    if (ch.mode != MP_JOIN || !ch.addr[0]) result = 1;
  } else {
    mp_dlg_send(d, MP_WM_COMMAND, MP_IDCANCEL, 0);
    mp_dlg_dispatch(d);
  }
  mp_dlg_destroy(d);
  mp_lan.listen_stop();
  return result;
}

void mp_post_testcmd(MpWindow* w, int player, int choice) {
  bool attached = w && w->shown && menubar;
  int cw = 0, chh = 0;
  mp_client_size(w, &cw, &chh);
  printf("window: menu bar %s, client area %ldx%ld\n", attached ? "attached" : "MISSING", (long)cw, (long)chh);
  if (attached) dump_menu(menubar.get(), 0);
  SDL_Window* win = w ? w->win : nullptr;
  mp_post_message(win, MP_WM_COMMAND, IDM_TESTCMD, 0);
  if (player >= 0) mp_post_message(win, MP_WM_COMMAND, (uintptr_t)(IDM_CONTROLLER_BASE + 32 * player + choice), 0);
}
