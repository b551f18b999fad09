/*
 * Holds the menu bar as a tree of items, carries menu commands over the SDL event queue, and runs
 * the Host and Join dialogs. mp_post_message packs a message into an event and mp_event_command
 * decodes it into a command, with a player and a choice for the controller items. The dialogs
 * share one set of statics: prepare must fill it before a dialog is created, host_proc or
 * join_proc writes the confirmed choice into it, and mp_current_choice gives access to it. The
 * Join dialog also polls the LAN search by timer and stops that search when it closes.
 */
#include "src/mpmenu.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "src/netplay.h"
#include "src/printable.h"
#include "src/settings.h"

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
// Points into the tree that menubar owns, so it is valid only as long as that bar is; build_menu
// replaces both.
static MpMenu* ctlmenu;

MpMenu* mp_menubar() { return menubar.get(); }
MpMenu* mp_ctlmenu() { return ctlmenu; }

// The controller names by slot as the controller assignment reports them now.
static void padNames(const char* names[8]) {
  for (int k = 0; k < 8; k++) names[k] = controls_padName(k);
}

// A slot counts as occupied when it has a name. The answer can hold both devices, as in "keyboard
// + Controller 1 (name)" for slot 0, since slots are shown from 1. A chosen controller that
// resolves to nothing is still named, as not connected.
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
    // Each player has a block of 32 identifiers: +0 automatic, +1 keyboard, +2 to +9 the
    // controller slots. The second player's slot 3 lies 32 + 2 + 3 = 37 above the base, which
    // mp_event_command splits into player 1 and choice 5, both counted from 0.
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
      // A chosen slot stays listed when its controller is gone, so the menu still shows what is
      // set.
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
  // Taken before the move, which hands over ownership but leaves the menu object at the same
  // address.
  ctlmenu = ctl.get();
  mp_menu_append_popup(bar.get(), std::move(ctl), "&Controllers");
  // Frees the previous bar, so pointers got from mp_menubar or mp_ctlmenu before this must not be
  // used again.
  menubar = std::move(bar);
  mp_refresh_controllers(nullptr);
  return menubar.get();
}


void mp_refresh_controllers(MpWindow* w) {
  (void)w;  // the view draws the bar afresh every frame
  if (!ctlmenu) return;
  const char* names[8];
  padNames(names);
  mp_fill_controllers(ctlmenu, g_playerInput, names);
}

// ---------------------------------------------------------------------------
// Commands

static Uint32 eventType;

Uint32 mp_event_type() {
  if (!eventType) {
    // SDL_RegisterEvents returns (Uint32)-1 when no event numbers are left. Then eventType stays
    // 0, which stands for no type, and the next call tries again.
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
  // Both parameters travel as integers in the pointer fields, so the event owns no memory that its
  // receiver would have to free.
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


// The dialog procedures reach the LAN search through this table, so other functions can be put in
// its place without touching them.
MpLan mp_lan = {lan_best_address, lan_listen, lan_poll, lan_listen_stop};

// ---------------------------------------------------------------------------
// Host and Join dialogs

static mp_choice ch;
static std::string last_host;  // whole, as settings.ini holds it
// The address field shows the last host as the dialog put it there (no edit, no game of the
// list since): Join takes the last host itself.
static bool lastHostShown;
// Entry i belongs to line i of the list box. refresh rebuilds both together, so a selected line's
// index can be used here directly.
static lan_game found[16];
static int nfound;
// Set when the user types an address and cleared by choosing a game. While it is set, refresh
// leaves the address and port alone.
static int edited;

// A dialog's message box over the dialog (caption, text, an OK button).
static void box(MpDialog* d, const char* caption, const char* text) {
  mp_box(d->window, MP_ICON_WARNING, caption, text, false);
}

// Must run before mp_dlg_create, whose opening message already reads these values. Zeroing also
// drops the mode of an earlier dialog, so after a cancel it is neither host (1) nor join (2).
void prepare(int port, int delay, const char* lh) {
  memset(&ch, 0, sizeof ch);
  ch.port = port;
  ch.delay = delay;
  last_host = lh ? lh : "";
}

const mp_choice* mp_current_choice() { return &ch; }
bool mp_join_edited() { return edited != 0; }

static unsigned field(MpDialog* d, int id) { return mp_dlg_get_uint(d, id, nullptr); }

// Returns whether the message was handled; true for the opening message lets mp_dlg_create place
// the focus. The choice changes only when Host is pressed with a port in range, and cancelling
// leaves it as prepare made it.
bool host_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (msg == MP_WM_INITDIALOG) {
    char addr[64];
    int radmin;
    int network = net_host_address(addr, sizeof addr, &radmin, mp_lan.best_address);
    mp_dlg_set_text(d, IDC_ADDRESS, addr);
    const char* note = net_loopback_only
                           ? "The game listens on this PC only (loopback): a partner must play on this same PC."
                       : !network ? "No network connection found: only a partner on this same PC can join."
                       : radmin   ? "Radmin VPN found: your partner will see this game in the Join list."
                                  : "No Radmin VPN found: this is your network address. A partner on another network "
                                    "needs Radmin VPN or a forwarded TCP port.";
    mp_dlg_set_text(d, IDC_NOTE, note);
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
      // A field without a number reads as 0, so an empty port is refused below, while an empty
      // delay is raised to 1. A delay of 45 becomes 30.
      unsigned port = field(d, IDC_PORT);
      unsigned delay = field(d, IDC_DELAY);
      if (port < 1 || port > 65535) {
        box(d, "Host a game", net_port_refusal);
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

// The dialog's own writes of the two fields: not the user's typing, whatever has the focus.
static bool filling;

static void fill(MpDialog* d, const char* addr, int port) {
  // mp_dlg_set_text calls join_proc back before it returns, so the flag has to be up around both
  // writes. Without it, a refresh while the address field has the focus would count as typing.
  filling = true;
  mp_dlg_set_text(d, IDC_ADDRESS, addr);
  mp_dlg_set_uint(d, IDC_PORT, (unsigned)port);
  filling = false;
}

static void fillFrom(MpDialog* d, int index) {
  fill(d, found[index].addr, found[index].port);
  lastHostShown = false;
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
    char line[256];
    snprintf(line, sizeof line, "%.124s  -  %.31s%s  -  %d of %d players", printable(games[i].name).c_str(),
             games[i].addr, games[i].radmin ? " (Radmin)" : "", games[i].joined, games[i].total);
    mp_lb_add(d, IDC_GAMES, line);
    found[i] = games[i];
  }
  nfound = n;
  // With no games left the address stays in its field, so a host that has dropped out of the list
  // can still be tried.
  if (n == 0) return;
  // The old position was read before the reset cleared it. The selection is kept by position, not
  // by game, and falls back to the first line when the list has become too short.
  if (sel < 0 || sel >= n) sel = 0;
  mp_lb_set_sel(d, IDC_GAMES, sel);
  if (!edited) fillFrom(d, sel);
}

// Timer 1 is the one the opening message sets. It goes first, so that no tick polls a search that
// has been stopped.
static void stopSearch(MpDialog* d) {
  mp_dlg_kill_timer(d, 1);
  mp_lan.listen_stop();
}

// The address can come from the last host, a found game or typing. lastHostShown marks the first
// and edited the last; between them they decide which text Join takes and whether refresh may
// overwrite the field. Join and Cancel both stop the search before they end the dialog, but a
// refused Join leaves it running.
bool join_proc(MpDialog* d, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (msg == MP_WM_INITDIALOG) {
    // The longest address joined, which the choice and the settings keep whole: what does
    // not fit is refused, never cut, so what the field shows is what is joined.
    static_assert(sizeof ch.addr == NET_MAX_ADDRESS + 1);
    mp_dlg_limit_text(d, IDC_ADDRESS, (int)NET_MAX_ADDRESS);
    // A last host the address rule refuses (written by hand) is shown whole, escaped as every
    // text from outside is shown, and Join says why it is refused.
    std::string address;
    bool joinable = !net_join_refusal(last_host.c_str(), (unsigned)ch.port, &address);
    fill(d, joinable ? last_host.c_str() : printable(last_host).c_str(), ch.port);
    lastHostShown = true;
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
        // Posted, not sent, so that the double click is finished before Join ends the dialog or
        // opens a box. The selection notice came just before, so the fields already hold that
        // game.
        mp_dlg_post(d, MP_WM_COMMAND, MP_IDOK, 0);
        return true;
      }
      return false;
    case IDC_ADDRESS:
      // The dialog's own writes arrive here as changes too, so typing is recognised by the focus
      // being on the field and filling being down.
      if (code == MP_EN_CHANGE && d->focus == IDC_ADDRESS && !filling) {
        edited = 1;
        lastHostShown = false;
        return true;
      }
      if (code == MP_EN_MAXTEXT) {
        box(d, "Join a game",
            "That is too long for the address, and was not put in the field: a host name has at most 63 bytes, "
            "then a colon and the port (69 bytes in all).");
        return true;
      }
      return false;
    case MP_IDOK: {
      // Whole: the blanks around it may take the field past the choice's room.
      const std::string& typed = lastHostShown ? last_host : mp_dlg_item(d, IDC_ADDRESS)->text;
      if (typed.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
        box(d, "Join a game", "Type the host's address, or wait for the game to appear in the list.");
        return true;
      }
      // Refused here as the new copy would refuse it, before the session is left for it.
      std::string address;
      unsigned port = field(d, IDC_PORT);
      // Null means the address is accepted; otherwise this is the text to show, and the dialog
      // stays open for another try.
      if (const char* refused = net_join_refusal(typed.c_str(), port, &address)) {
        box(d, "Join a game", refused);
        return true;
      }
      // The rule takes any number of zeros before the port; the choice holds no more than the
      // field does, and a cut address would join another port or none.
      if (address.size() >= sizeof ch.addr) {
        box(d, "Join a game", "The address is too long (69 bytes at most): type the port without the zeros before it.");
        return true;
      }
      // Read back from the combined text rather than copied from the port field, since the typed
      // address may carry a port of its own.
      ch.port = net_address_port(joinAddress(address.c_str(), port).c_str());
      ch.mode = MP_JOIN;
      snprintf(ch.addr, sizeof ch.addr, "%s", address.c_str());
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

// ---------------------------------------------------------------------------
// Self-test

int mp_selftest(int port, int delay) {
  // Works both dialogs hidden, by sending the messages that a user's button presses would cause.
  // Finding no game is not a failure: the address is then empty, and Join is cancelled instead of
  // pressed, which would open a message box.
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
  // Port and delay must come through the dialog unchanged. A delay passed in therefore has to lie
  // within 1 to 30, or the clamp in host_proc makes this check fail.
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
    // Nothing runs the dialog's timers here, so the ticks are sent by hand: ten of them, 300 ms
    // apart, search for about 3 seconds.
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
  // Needed after a refused Join, which leaves the search running; on the other paths it is a
  // second stop.
  mp_lan.listen_stop();
  return result;
}
