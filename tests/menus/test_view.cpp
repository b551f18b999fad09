// The view's modal loop over a game window of the dummy video driver: keys and events from
// SDL's queue drive the dialog, the timer runs while it is open, and what belongs to the play
// loop is handed back to it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/mpmenu.h"
#include "src/platform/mpview.h"

namespace {

int polls, listens, stops;
std::vector<std::string> boxes;
SDL_Window* boxOwner;
bool heard;        // discovery hears the game at 127.0.0.1
int gamePort;      // on this port
int passes;        // of the modal loop
std::function<void()> everyPass;  // run on each of them

int best(char* out, int n, int* radmin) {
  snprintf(out, n, "10.0.0.5");
  *radmin = 0;
  return 1;
}
int fakeListen() { return listens++, 0; }
int fakePoll(lan_game* out, int max) {
  polls++;
  if (max < 1 || !heard) return 0;
  lan_game g = {};
  snprintf(g.addr, sizeof g.addr, "127.0.0.1");
  snprintf(g.name, sizeof g.name, "pc");
  g.port = gamePort, g.total = 2, g.joined = 1;
  out[0] = g;
  return 1;
}
void fakeStop() { stops++; }
void onPass(void*) {
  passes++;
  if (everyPass) everyPass();
}
int box(SDL_Window* owner, int, const char*, const char* text, bool) {
  boxes.push_back(text);
  boxOwner = owner;
  return 1;
}

class View : public testing::Test {
 protected:
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  MpWindow* w = nullptr;
  MpLan savedLan;
  MpDialogs savedDialogs;
  void SetUp() override {
    polls = listens = stops = passes = 0;
    heard = true;
    gamePort = 7845;
    everyPass = nullptr;
    mp_modal_idle = onPass;
    boxes.clear();
    boxOwner = nullptr;
    savedLan = mp_lan;
    savedDialogs = mp_dialogs;
    mp_lan = {best, fakeListen, fakePoll, fakeStop};
    mp_dialogs.box = box;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
    win = SDL_CreateWindow("view", 0, 0, 1024, 896, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr);
    ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(ren, nullptr);
    w = mp_attach(win, false);
    ASSERT_NE(w, nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    mp_view_close(w);
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_Quit();
    mp_lan = savedLan;
    mp_dialogs = savedDialogs;
    mp_modal_idle = nullptr;
  }
  void key(SDL_Keycode sym, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(win);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    SDL_PushEvent(&e);
  }
  void typeText(const char* text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(win);
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
  }
  void push(Uint32 type) {
    SDL_Event e = {};
    e.type = type;
    SDL_PushEvent(&e);
  }
  std::vector<Uint32> left() {
    std::vector<Uint32> types;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      if (e.type != SDL_POLLSENTINEL && e.type != SDL_WINDOWEVENT) types.push_back(e.type);
    }
    return types;
  }
};

TEST_F(View, EnterConfirmsAndEscCancels) {
  mp_choice out = {};
  key(SDLK_RETURN);
  EXPECT_EQ(mp_dialog(win, 0, 7900, 4, nullptr, &out), 1);
  EXPECT_EQ(out.mode, MP_HOST);
  EXPECT_EQ(out.port, 7900);
  EXPECT_EQ(out.delay, 4);
  key(SDLK_ESCAPE);
  EXPECT_EQ(mp_dialog(win, 1, 7845, 3, nullptr, &out), 0);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(left().empty());  // the keys were the dialog's, not the game's
}

TEST_F(View, RefusedPortShowsTheBoxOverTheGameWindow) {
  key(SDLK_KP_ENTER);
  key(SDLK_ESCAPE);
  EXPECT_EQ(mp_dialog(win, 0, 0, 3, nullptr, nullptr), 0);
  EXPECT_EQ(boxes, (std::vector<std::string>{"The port must be between 1 and 65535."}));
  EXPECT_EQ(boxOwner, win);
}

TEST_F(View, QuitAndControllersAreKeptForThePlayLoop) {
  push(SDL_CONTROLLERDEVICEADDED);
  mp_post_message(win, MP_WM_COMMAND, IDM_JOIN, 0);  // the bar is out of reach while modal
  push(SDL_QUIT);
  EXPECT_EQ(mp_dialog(win, 0, 7845, 3, nullptr, nullptr), 0);
  EXPECT_EQ(left(), (std::vector<Uint32>{SDL_CONTROLLERDEVICEADDED, SDL_QUIT}));
}

Uint32 pressEsc(Uint32, void* param) {
  SDL_Event e = {};
  e.type = SDL_KEYDOWN;
  e.key.windowID = *(Uint32*)param;
  e.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&e);
  return 0;
}

TEST_F(View, JoinListRefreshesWhileTheDialogIsOpen) {
  Uint32 id = SDL_GetWindowID(win);
  SDL_TimerID t = SDL_AddTimer(1000, pressEsc, &id);
  ASSERT_NE(t, 0);
  EXPECT_EQ(mp_dialog(win, 1, 7845, 3, nullptr, nullptr), 0);
  EXPECT_GE(polls, 2);
  EXPECT_LE(polls, 4);
  EXPECT_EQ(listens, 1);
  EXPECT_EQ(stops, 1);
}

// Tab puts the caret into the address field; a game heard then goes into both fields and
// Join takes it, unless the user typed an address there first.
TEST_F(View, JoinFillsTheFocusedAddressFieldUntilTheUserTypes) {
  struct Case {
    const char* typed;
    const char* addr;
    int port;
  } cases[] = {{nullptr, "127.0.0.1", 7900}, {"10.9.9.9", "10.9.9.9", 7845}};
  for (const Case& c : cases) {
    passes = polls = 0;
    heard = false;
    gamePort = 7900;
    int heardAt = -1, enterAt = -1;
    bool gaveUp = false;
    // A frame between the key going down and up; the game heard from the first refresh after
    // the typing, and Enter a refresh after it filled the fields.
    everyPass = [&] {
      if (passes == 1) key(SDLK_TAB);
      if (passes == 2) key(SDLK_TAB, SDL_KEYUP);
      if (passes == 4 && c.typed) typeText(c.typed);
      if (passes == 6) heard = true, heardAt = polls;
      if (heardAt >= 0 && enterAt < 0 && polls == heardAt + 2) key(SDLK_RETURN), enterAt = polls;
      if (enterAt >= 0 && !gaveUp && polls == enterAt + 2) key(SDLK_ESCAPE), gaveUp = true;  // Join refused
    };
    boxes.clear();
    mp_choice out = {};
    EXPECT_EQ(mp_dialog(win, 1, 7845, 3, nullptr, &out), 1) << (c.typed ? c.typed : "nothing typed");
    EXPECT_STREQ(out.addr, c.addr);
    EXPECT_EQ(out.port, c.port);
    EXPECT_TRUE(boxes.empty()) << boxes[0];
  }
}

// A text the dialog sets while the user edits the box, longer than the box's buffer was when
// the edit began (an empty field's: 69 bytes): the box takes it whole, ASCII or two-byte
// letters, and typing goes on after it (under the sanitizers: nothing is written past a
// buffer). The Host dialog's address field, which has no limit, with the caret in it from the
// start.
MpDialog* shown;
intptr_t showAndKeep(MpDialog* d) {
  shown = d;
  return mp_view_modal(d);
}

TEST_F(View, ATextSetWhileTheBoxIsEditedIsTakenWhole) {
  intptr_t (*saved)(MpDialog*) = mp_run_modal;
  mp_run_modal = showAndKeep;
  std::string ascii;
  for (int i = 0; i < 12; i++) ascii += "host-" + std::to_string(i) + ".";
  std::string letters;
  for (int i = 0; i < 40; i++) letters += "\xC3\xA9";  // e with an acute accent
  for (const std::string& text : {ascii, letters}) {
    ASSERT_GT(text.size(), 69u);
    passes = 0;
    std::string got;
    everyPass = [&] {
      if (passes == 4) mp_dlg_set_text(shown, IDC_ADDRESS, text.c_str());
      if (passes == 6) key(SDLK_END);
      if (passes == 7) key(SDLK_END, SDL_KEYUP);
      if (passes == 8) typeText("!");
      if (passes == 10) {
        got = mp_dlg_item(shown, IDC_ADDRESS)->text;
        key(SDLK_ESCAPE);
      }
    };
    EXPECT_EQ(mp_dialog(win, 0, 7845, 3, nullptr, nullptr), 0);
    EXPECT_EQ(got, text + "!");
  }
  mp_run_modal = saved;
}

// The Join dialog's address box holds the longest address joined (69 bytes: a 63-byte name, a
// colon and five digits, the blanks around it not counted): an edit that would go past it,
// typed or pasted, is not taken at all
// and a box says so; what the box shows is what is joined, and nothing is left to undo that
// the box did not take.
TEST_F(View, TheJoinAddressBoxRefusesWhatDoesNotFit) {
  intptr_t (*saved)(MpDialog*) = mp_run_modal;
  mp_run_modal = showAndKeep;
  ASSERT_EQ(SDL_SetClipboardText("x"), 0) << SDL_GetError();
  auto ctrl = [this](SDL_Keycode sym) {
    return std::vector<std::function<void()>>{[this, sym] { SDL_SetModState(KMOD_LCTRL), key(sym); },
                                              [this, sym] { key(sym, SDL_KEYUP), SDL_SetModState(KMOD_NONE); }};
  };
  auto type = [this](std::string text) {
    std::vector<std::function<void()>> steps;
    for (size_t at = 0; at < text.size(); at += 30) {  // an event holds 31 bytes
      std::string part = text.substr(at, 30);
      steps.push_back([this, part] { typeText(part.c_str()); });
    }
    return steps;
  };
  auto paste = [&](std::string text) {
    std::vector<std::function<void()>> steps = {[text] { SDL_SetClipboardText(text.c_str()); }};
    for (auto& s : ctrl(SDLK_v)) steps.push_back(s);
    return steps;
  };
  auto then = [](std::vector<std::function<void()>> a, const std::vector<std::function<void()>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string tooLong =
      "That is too long for the address, and was not put in the field: a host name has at most 63 bytes, then a "
      "colon and the port (69 bytes in all).";
  const std::string address = "Type the host's address, or wait for the game to appear in the list.";
  std::string name60 = std::string(60, 'n') + ":7845", longest = std::string(63, 'a') + ":65535";
  std::string name(70, 'a'), accent = std::string(68, 'c') + "\xC3\xA9";
  struct Row {
    const char* what;
    std::vector<std::function<void()>> steps;
    std::string shown;               // what the box shows when Enter is pressed
    std::vector<std::string> boxes;  // Join refuses an empty field: the test then cancels
    std::string joined = {};         // when not what the box shows
  } rows[] = {
      {"a 60-byte name and a port, pasted", paste(name60), name60, {}},
      {"the longest, typed", type(longest), longest, {}},
      {"the longest, pasted", paste(longest), longest, {}},
      {"typed past the end", type(name), name.substr(0, 60), {tooLong}},
      {"the longest, then one more", then(type(longest), type("!")), longest, {tooLong}},
      {"pasted", paste(name), "", {tooLong, address}},
      {"pasted after a text, then undone", then(then(type("host."), paste(name)), ctrl(SDLK_z)), "host.", {tooLong}},
      {"pasted, a letter across the end", paste(accent), "", {tooLong, address}},
      // The limit is on what is joined: the blanks around it, which a paste brings along, do
      // not count (the box itself drops a line end).
      {"the longest, pasted with a blank", paste(longest + " "), longest + " ", {}, longest},
      {"the longest, pasted with a zero-width space", paste(longest + "\xE2\x80\x8B"), longest + "\xE2\x80\x8B", {},
       longest},
      {"the longest, pasted with a line end", paste(" " + longest + "\n"), " " + longest, {}, longest},
      {"the longest and a blank, typed", then(type(longest), type(" ")), longest + " ", {}, longest},
      {"one more, pasted with a blank", paste(std::string(64, 'a') + ":65535 "), "", {tooLong, address}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    passes = 0;
    heard = false;
    boxes.clear();
    std::string box;
    bool entered = false;
    size_t step = 0;
    everyPass = [&] {
      if (passes == 1) key(SDLK_TAB);
      if (passes == 2) key(SDLK_TAB, SDL_KEYUP);  // the caret is in the address field
      if (passes < 4 || passes % 2) return;
      if (step < r.steps.size()) {
        r.steps[step++]();
      } else if (!entered) {
        box = mp_dlg_item(shown, IDC_ADDRESS)->viewBuffer;  // what the box shows
        key(SDLK_RETURN);
        entered = true;
      } else {
        key(SDLK_ESCAPE);  // Join refused an empty field: the dialog stayed open
      }
    };
    mp_choice out = {};
    bool joins = r.boxes.empty() || r.boxes.back() != address;
    EXPECT_EQ(mp_dialog(win, 1, 7845, 3, nullptr, &out), joins ? 1 : 0);
    EXPECT_EQ(box, r.shown);
    if (joins) {
      EXPECT_EQ(out.addr, r.joined.empty() ? r.shown : r.joined);
    }
    EXPECT_EQ(boxes, r.boxes);
  }
  mp_run_modal = saved;
}

// A last host longer than the address box takes (written by hand into settings.ini) is shown
// whole, and the box takes what the user does within its length: Backspace at its end. Join
// then says why the rest is refused (a colon too many), and the dialog stays open.
TEST_F(View, ALastHostPastTheBoxsLimitIsShownWholeAndCanBeShortened) {
  intptr_t (*saved)(MpDialog*) = mp_run_modal;
  mp_run_modal = showAndKeep;
  heard = false;
  const std::string preset = "127.0.0.1:7000:x-" + std::string(60, 'x');
  std::string before, after;
  everyPass = [&] {
    if (passes == 1) key(SDLK_TAB);
    if (passes == 2) key(SDLK_TAB, SDL_KEYUP);  // the caret is in the address field
    if (passes == 4) {
      before = mp_dlg_item(shown, IDC_ADDRESS)->viewBuffer;
      key(SDLK_END);
    }
    if (passes == 5) key(SDLK_END, SDL_KEYUP);
    if (passes == 6) key(SDLK_BACKSPACE);
    if (passes == 7) key(SDLK_BACKSPACE, SDL_KEYUP);
    if (passes == 8) {
      after = mp_dlg_item(shown, IDC_ADDRESS)->viewBuffer;
      key(SDLK_RETURN);
    }
    if (passes == 9) key(SDLK_RETURN, SDL_KEYUP);
    if (passes == 12) key(SDLK_ESCAPE);
  };
  mp_choice out = {};
  EXPECT_EQ(mp_dialog(win, 1, 7845, 3, preset.c_str(), &out), 0);
  EXPECT_EQ(before, preset);
  EXPECT_EQ(after, preset.substr(0, preset.size() - 1));
  const std::string colons =
      "The address holds more than one colon: type a host name or address, then a colon and the port.";
  EXPECT_EQ(boxes, std::vector<std::string>{colons});
  mp_run_modal = saved;
}

}  // namespace
