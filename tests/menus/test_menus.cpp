// The menu bar: its dump for the players' choices and controllers, commands decoded from real
// SDL events, and the bar on a window of SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/mpmenu.h"
#include "src/platform/mpview.h"

namespace {

// The slot counts only for SRC_PAD. For the automatic and keyboard sources it is just filled with
// 0.
const InputSource A = {SRC_AUTO, 0};
const InputSource K = {SRC_KEYBOARD, 0};
// Slots count from 0 while the menu texts count from 1, so P(2) shows up as "Controller 3" in the
// dumps below.
InputSource P(int slot) { return {SRC_PAD, slot}; }

// The bar with the Controllers popup filled for the given choices and controller names.
std::string barDump(bool online, InputSource p1, InputSource p2, std::vector<std::pair<int, const char*>> pads) {
  // The menu lives behind mp_menubar() and mp_ctlmenu(), not in this helper, so the bar has to be
  // built before its Controllers popup can be filled. A later call replaces what an earlier one
  // left there.
  build_menu(online);
  InputSource players[2] = {p1, p2};
  // One entry per controller slot, with nullptr meaning that nothing is plugged in. The slot
  // numbers passed in pads index this array directly, so they must lie in 0..7.
  const char* names[8] = {};
  for (auto& p : pads) names[p.first] = p.second;
  mp_fill_controllers(mp_ctlmenu(), players, names);
  return dump_menu_text(mp_menubar(), 0);
}

// Calls barDump only for the menu it leaves behind and drops its text. The popup is then dumped as
// a root of its own, which is why the rows expected from here are indented two columns less than
// in the full bar.
std::string ctlDump(InputSource p1, InputSource p2, std::vector<std::pair<int, const char*>> pads) {
  barDump(false, p1, p2, pads);
  return dump_menu_text(mp_ctlmenu(), 0);
}

TEST(MenuDump, OfflineBarWithoutControllers) {
  // With both players automatic and no controller, player 1 still has the keyboard while player 2
  // ends up with nothing. The tick takes up four of the indentation columns, so ticked and
  // unticked texts start in the same column.
  EXPECT_EQ(barDump(false, A, A, {}),
            "      &Multiplayer\n"
            "        &Host a game...\n"
            "        &Join a game...\n"
            "      &Controllers\n"
            "        Player &1:  keyboard\n"
            "      [x] Automatic: keyboard + the first free controller\n"
            "          Keyboard\n"
            "          (no controller connected)  (grey)\n"
            "        Player &2:  no controller\n"
            "      [x] Automatic: the next free controller\n"
            "          Keyboard\n"
            "          (no controller connected)  (grey)\n"
            "        Online: both choices control your own player  (grey)\n");
}

TEST(MenuDump, OnlineBarHasTheLeaveItem) {
  std::string d = barDump(true, A, A, {});
  // Compares only the part before the Controllers menu. If that title were missing, find would
  // give npos and substr the whole dump, so the comparison would still fail.
  EXPECT_EQ(d.substr(0, d.find("      &Controllers")),
            "      &Multiplayer\n"
            "        &Host a game...\n"
            "        &Join a game...\n"
            "        &Leave and play offline\n");
  // Items by position: the separator is there, unprinted.
  const MpMenu* mp = mp_menubar()->items[0].sub.get();
  // Host, Join, the separator and Leave make four. This has to be an ASSERT because the next lines
  // index items 2 and 3.
  ASSERT_EQ(mp->items.size(), 4u);
  EXPECT_TRUE(mp->items[2].separator);
  EXPECT_EQ(mp->items[3].id, IDM_LEAVE);
  barDump(false, A, A, {});
  // Building the bar offline again must drop both the separator and Leave instead of adding to the
  // old items. The popup is fetched anew because mp points into the menu from before the rebuild.
  EXPECT_EQ(mp_menubar()->items[0].sub->items.size(), 2u);
}

// The rows pin down how choices become devices. An explicit choice wins over an automatic one: a
// keyboard or pad picked by player 2 is withheld from an automatic player 1. Among free pads,
// player 1 is served first and player 2 gets the next, so slots 1 and 4 go to players 1 and 2. A
// chosen but unplugged slot is kept, with no fallback to another device, and appears as an extra
// ticked line in that player's list only.
TEST(MenuDump, ControllersPopupForChoicesAndPads) {
  struct Row {
    const char* what;
    InputSource p1, p2;
    std::vector<std::pair<int, const char*>> pads;
    const char* dump;
  } rows[] = {
      {"player 1 keyboard, player 2 automatic, one pad",
       K,
       A,
       {{0, "Pad"}},
       "      Player &1:  keyboard\n"
       "        Automatic: keyboard + the first free controller\n"
       "    [x] Keyboard\n"
       "        Controller 1: Pad\n"
       "      Player &2:  Controller 1 (Pad)\n"
       "    [x] Automatic: the next free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Online: both choices control your own player  (grey)\n"},
      {"player 1 chose an unplugged slot 3",
       P(2),
       A,
       {{0, "Pad"}},
       "      Player &1:  Controller 3 (not connected)\n"
       "        Automatic: keyboard + the first free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "    [x] Controller 3: (not connected)\n"
       "      Player &2:  Controller 1 (Pad)\n"
       "    [x] Automatic: the next free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Online: both choices control your own player  (grey)\n"},
      {"both automatic, one pad: keyboard and pad for player 1",
       A,
       A,
       {{0, "Pad"}},
       "      Player &1:  keyboard + Controller 1 (Pad)\n"
       "    [x] Automatic: keyboard + the first free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Player &2:  no controller\n"
       "    [x] Automatic: the next free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Online: both choices control your own player  (grey)\n"},
      {"both automatic, controllers 2 and 5",
       A,
       A,
       {{1, "Pad A"}, {4, "Pad B"}},
       "      Player &1:  keyboard + Controller 2 (Pad A)\n"
       "    [x] Automatic: keyboard + the first free controller\n"
       "        Keyboard\n"
       "        Controller 2: Pad A\n"
       "        Controller 5: Pad B\n"
       "      Player &2:  Controller 5 (Pad B)\n"
       "    [x] Automatic: the next free controller\n"
       "        Keyboard\n"
       "        Controller 2: Pad A\n"
       "        Controller 5: Pad B\n"
       "      Online: both choices control your own player  (grey)\n"},
      {"player 2 keyboard, player 1 automatic with the pad only",
       A,
       K,
       {{0, "Pad"}},
       "      Player &1:  Controller 1 (Pad)\n"
       "    [x] Automatic: keyboard + the first free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Player &2:  keyboard\n"
       "        Automatic: the next free controller\n"
       "    [x] Keyboard\n"
       "        Controller 1: Pad\n"
       "      Online: both choices control your own player  (grey)\n"},
      {"player 2 chose the pad player 1 would get",
       A,
       P(0),
       {{0, "Pad"}},
       "      Player &1:  keyboard\n"
       "    [x] Automatic: keyboard + the first free controller\n"
       "        Keyboard\n"
       "        Controller 1: Pad\n"
       "      Player &2:  Controller 1 (Pad)\n"
       "        Automatic: the next free controller\n"
       "        Keyboard\n"
       "    [x] Controller 1: Pad\n"
       "      Online: both choices control your own player  (grey)\n"},
  };
  // The row's description goes into the failure message, since the loop would otherwise not show
  // which case broke.
  for (const Row& r : rows) EXPECT_EQ(ctlDump(r.p1, r.p2, r.pads), r.dump) << r.what;
}

// Item ids are 2100 + 32 * player + choice, where choice 0 is automatic, 1 the keyboard and 2 +
// slot a controller. For player 2 with a pad in slot 7 this gives 2132, 2133 and 2132 + 9 = 2141.
// The empty slots 0 to 6 add no items, yet the id still follows the slot and not the position in
// the list.
TEST(MenuDump, IdentifiersAndLongTexts) {
  barDump(false, A, P(7), {{7, "Eighth"}});
  const MpMenu* p2 = mp_ctlmenu()->items[1].sub.get();
  std::vector<int> ids;
  for (const MpMenuItem& it : p2->items) {
    if (!it.separator) ids.push_back(it.id);
  }
  EXPECT_EQ(ids, (std::vector<int>{2132, 2133, 2141}));
  // The dump prints at most 239 characters of a text.
  MpMenu m;
  mp_menu_append(&m, 1, std::string(300, 'x').c_str());
  // The limit applies to the item's text alone; the six columns of indentation and the line end
  // come on top of the 239 characters.
  EXPECT_EQ(dump_menu_text(&m, 0), "      " + std::string(239, 'x') + "\n");
}

// Commands through SDL's own event queue.
class Commands : public testing::Test {
 protected:
  // The event subsystem is enough here, as the messages are posted with a null window. A failed
  // ASSERT in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override { SDL_Quit(); }
};

// The next command event in the queue (past the markers SDL leaves between polls).
SDL_Event next() {
  // Zeroed first, so that an empty queue reports a failure and hands back an event of type 0
  // instead of random bytes. SDL_PeepEvents does not pump by itself, hence the call before it, and
  // using the same type as lower and upper bound leaves other events in the queue.
  SDL_Event ev = {};
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(&ev, 1, SDL_GETEVENT, mp_event_type(), mp_event_type()), 1);
  return ev;
}

// Controller items span 2100 to 2163, 32 per player: 2163 - 2100 = 63 gives player 1, choice 31,
// and 2164 is already outside. The -1 columns require that player and choice stay as the caller
// set them unless the command is MP_CONTROLLER.
TEST_F(Commands, DecodeTable) {
  struct Row {
    unsigned msg;
    uintptr_t wparam;
    intptr_t lparam;
    MpCommand want;
    int player, choice;
  } rows[] = {
      {MP_WM_COMMAND, 2001, 0, MP_HOST, -1, -1},
      {MP_WM_COMMAND, 2002, 0, MP_JOIN, -1, -1},
      {MP_WM_COMMAND, 2003, 0, MP_LEAVE, -1, -1},
      {MP_WM_COMMAND, 2999, 0, MP_TESTCMD, -1, -1},
      {MP_WM_COMMAND, 2100, 0, MP_CONTROLLER, 0, 0},
      {MP_WM_COMMAND, 2109, 0, MP_CONTROLLER, 0, 9},
      {MP_WM_COMMAND, 2133, 0, MP_CONTROLLER, 1, 1},
      {MP_WM_COMMAND, 2163, 0, MP_CONTROLLER, 1, 31},
      {MP_WM_COMMAND, 2164, 0, MP_NONE, -1, -1},
      {MP_WM_COMMAND, 2099, 0, MP_NONE, -1, -1},
      {MP_WM_COMMAND, 2000, 0, MP_NONE, -1, -1},
      {MP_WM_COMMAND, 0, 0, MP_NONE, -1, -1},
      // Only the low 16 bits name the item; a notification from a control never counts.
      {MP_WM_COMMAND, mp_command_wparam(2002, 1), 0, MP_JOIN, -1, -1},
      {MP_WM_COMMAND, 0x10000 + 2133, 0, MP_CONTROLLER, 1, 1},
      {MP_WM_COMMAND, 2001, 0x1234, MP_NONE, -1, -1},
      {MP_WM_COMMAND, 2133, 1, MP_NONE, -1, -1},
      {MP_WM_TIMER, 2001, 0, MP_NONE, -1, -1},
      {0, 2001, 0, MP_NONE, -1, -1},
  };
  for (const Row& r : rows) {
    // Posting must succeed even for messages that decode to MP_NONE, because next() expects one
    // event per row. Taking it out at once keeps the rows from seeing each other's events.
    ASSERT_TRUE(mp_post_message(nullptr, r.msg, r.wparam, r.lparam));
    SDL_Event ev = next();
    int player = -1, choice = -1;
    EXPECT_EQ(mp_event_command(&ev, &player, &choice), r.want) << r.wparam << " " << r.lparam;
    EXPECT_EQ(player, r.player) << r.wparam;
    EXPECT_EQ(choice, r.choice) << r.wparam;
  }
  // Events of other kinds, including other user events.
  SDL_Event key = {};
  key.type = SDL_KEYDOWN;
  SDL_Event other = {};
  // A freshly registered type differs from the menu's own, which the loop above has already put to
  // use. The event carries the message and item of a valid Host command, so only its type can make
  // it be refused.
  other.type = SDL_RegisterEvents(1);
  other.user.code = MP_WM_COMMAND;
  other.user.data1 = (void*)(uintptr_t)2001;
  int player = 0, choice = 0;
  EXPECT_EQ(mp_event_command(&key, &player, &choice), MP_NONE);
  EXPECT_EQ(mp_event_command(&other, &player, &choice), MP_NONE);
  // Asking again must return the same number; a new registration per call would break the
  // comparisons with event types and the queue filters in these tests.
  EXPECT_EQ(mp_event_type(), mp_event_type());
}

// A hidden window of the dummy video driver with the software renderer, as in the hidden test.
class Window : public testing::Test {
 protected:
  // These start as null so that TearDown can tell how far SetUp got.
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  MpWindow* w = nullptr;
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Twice the 512 x 448 picture in both directions, so the picture fits without borders.
    win = SDL_CreateWindow("menus", 0, 0, 1024, 896, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(ren, nullptr) << SDL_GetError();
    SDL_RenderSetLogicalSize(ren, 512, 448);
  }
  // Runs even when SetUp stopped early, so w may still be null when it is passed on. The view is
  // closed while its window and renderer still exist, then the renderer goes before the window and
  // SDL itself last.
  void TearDown() override {
    mp_view_close(w);
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_Quit();
  }
  // Kept out of SetUp so that a test can first try windows that must be refused. The window then
  // grows by the height of the bar, which leaves 1024 x 896 for the picture.
  void attach(bool online = false) {
    w = mp_attach(win, online);
    ASSERT_NE(w, nullptr);
    SDL_SetWindowSize(win, 1024, 896 + mp_bar_height(w));
  }
  // Empties the queue of menu events in the order they were posted and leaves all other types in
  // it. Tests also call it just to discard earlier events before they count new ones.
  std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> out;
    SDL_Event ev;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, mp_event_type(), mp_event_type()) == 1) out.push_back(ev);
    return out;
  }
};

// A window without a renderer and a null window both give nullptr, while the fixture's window,
// which has a renderer, is accepted.
TEST_F(Window, AttachNeedsARenderer) {
  SDL_Window* bare = SDL_CreateWindow("bare", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(mp_attach(bare, false), nullptr);
  EXPECT_EQ(mp_attach(nullptr, false), nullptr);
  SDL_DestroyWindow(bare);
  attach();
  EXPECT_GT(mp_bar_height(w), 10);
}

TEST_F(Window, PostTestCommandPrintsTheBarAndPostsBothCommands) {
  attach();
  // Clears earlier menu events so that the count of two below belongs to mp_post_testcmd alone.
  drain();
  testing::internal::CaptureStdout();
  mp_post_testcmd(w, 1, 2);
  std::string out = testing::internal::GetCapturedStdout();
  // The client area is reported without the bar: the window is taller than 896 by the bar's
  // height.
  EXPECT_EQ(out, "window: menu bar attached, client area 1024x896\n" + dump_menu_text(mp_menubar(), 0));
  // The line above compares with the same dump function and would also hold for an empty bar, so
  // this checks that the Controllers popup really is in the text, at its depth below the bar.
  EXPECT_NE(out.find("\n        Player &2:  "), std::string::npos);
  std::vector<SDL_Event> evs = drain();
  ASSERT_EQ(evs.size(), 2u);
  int player = -1, choice = -1;
  EXPECT_EQ(mp_event_command(&evs[0], &player, &choice), MP_TESTCMD);
  EXPECT_EQ(mp_event_command(&evs[1], &player, &choice), MP_CONTROLLER);
  EXPECT_EQ(player, 1);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(evs[0].user.windowID, SDL_GetWindowID(win));

  // Player -1: the test command only.
  testing::internal::CaptureStdout();
  mp_post_testcmd(w, -1, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(drain().size(), 1u);
}

// Hiding the bar does not shrink the window, so the rows it covered now count as client area.
// w->barHeight keeps its value meanwhile, which lets the test work out the expected size. Both
// commands are still posted without a visible bar.
TEST_F(Window, WithoutTheBarTheTestSaysMissing) {
  attach();
  mp_show_menu(w, 0);
  drain();
  testing::internal::CaptureStdout();
  mp_post_testcmd(w, 0, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "window: menu bar MISSING, client area 1024x" + std::to_string(896 + w->barHeight) + "\n");
  EXPECT_EQ(drain().size(), 2u);
  mp_show_menu(w, 1);
  EXPECT_EQ(mp_bar_height(w), w->barHeight);
  mp_show_menu(nullptr, 0);  // no window: nothing
}

// The picture goes below the bar with its aspect kept, and fills the window without it.
TEST_F(Window, PictureBelowTheBar) {
  attach();
  SDL_Texture* tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGBX8888, SDL_TEXTUREACCESS_STREAMING, 512, 480);
  ASSERT_NE(tex, nullptr);
  // In RGBX8888 the top byte is red. The pitch of 2048 below is 512 pixels of 4 bytes.
  std::vector<uint32_t> red(512 * 480, 0xFF000000u);
  SDL_UpdateTexture(tex, nullptr, red.data(), 2048);
  // Takes the 448 rows from 16 to 463 of the 480. The whole texture is red, so the test checks
  // where the picture lands, not which rows were cut out.
  SDL_Rect src = {0, 16, 512, 448};
  auto pixel = [&](int x, int y) {
    uint32_t p = 0;
    SDL_Rect r = {x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(ren, &r, SDL_PIXELFORMAT_RGBX8888, &p, 4), 0) << SDL_GetError();
    // Drops the low byte, which holds no colour in this format and may read back as anything.
    return p & 0xFFFFFF00u;
  };
  int bar = mp_bar_height(w);
  mp_present(w, ren, tex, &src);
  EXPECT_EQ(pixel(512, bar + 2), 0xFF000000u);
  // The last column and row of the window: the doubled picture must reach exactly this corner.
  EXPECT_EQ(pixel(1023, 896 + bar - 1), 0xFF000000u);
  EXPECT_NE(pixel(512, bar / 2), 0xFF000000u);  // the bar
  mp_show_menu(w, 0);
  mp_present(w, ren, tex, &src);
  // The window is now taller than the doubled picture by the height of the bar. By the centring in
  // the PictureRect table half of that goes above, for example 23 / 2 = 11 rows, so this point is
  // right at the picture's top edge.
  EXPECT_EQ(pixel(512, bar / 2), 0xFF000000u);
  SDL_DestroyTexture(tex);
}

// The events are handed straight to mp_window_event, whose result says whether the bar used them
// up. A true return means that the game must not see the event.
TEST_F(Window, ClicksOnTheBarAreTaken) {
  attach();
  SDL_Event ev = {};
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.windowID = SDL_GetWindowID(win);
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.y = 3;
  EXPECT_TRUE(mp_window_event(w, &ev));
  ev.button.y = mp_bar_height(w) + 100;
  EXPECT_FALSE(mp_window_event(w, &ev));
  SDL_Event key = {};
  key.type = SDL_KEYDOWN;
  key.key.windowID = SDL_GetWindowID(win);
  key.key.keysym.sym = SDLK_ESCAPE;
  EXPECT_FALSE(mp_window_event(w, &key));  // no menu open: Esc is the game's
  EXPECT_FALSE(mp_window_event(nullptr, &key));
}

// The bar from the keyboard, through SDL's event queue as the play loop feeds the view.
class Keyboard : public Window {
 protected:
  std::vector<SDL_Keycode> passed;  // key presses the bar left to the game
  std::vector<int> commands;        // menu commands that came back through the queue
  // Runs the base SetUp first because attach needs its window and renderer. Draining afterwards
  // makes sure that commands records only what the key presses cause.
  void SetUp() override {
    Window::SetUp();
    attach();
    drain();
  }
  // Sends a key down and up and plays the loop's part until the result has settled. SDL_PushEvent
  // does not change SDL's own keyboard state, so a modifier such as Alt is present only in the
  // event's mod field.
  void press(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(win);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
    // Two rounds, as two passes of the play loop: a command posted while the keys are read
    // comes after them.
    SDL_Event ev;
    for (int round = 0; round < 2; round++) {
      while (SDL_PollEvent(&ev)) {
        // What the bar takes stops here, so passed holds only keys it refused. Key releases are
        // not recorded, or a refused press would be at risk of counting twice.
        if (mp_window_event(w, &ev)) continue;
        int player = 0, choice = 0;
        if (ev.type == SDL_KEYDOWN) passed.push_back(ev.key.keysym.sym);
        if (ev.type == mp_event_type()) {
          MpCommand c = mp_event_command(&ev, &player, &choice);
          // Turns the decoded command back into its item id so that tests can compare with plain
          // ids: player 1, choice 1 becomes the base + 33. Commands without such a mapping are
          // stored as their negated code.
          commands.push_back(c == MP_CONTROLLER ? IDM_CONTROLLER_BASE + 32 * player + choice
                             : c == MP_HOST     ? IDM_HOST
                             : c == MP_JOIN     ? IDM_JOIN
                                                : -c);
        }
      }
    }
    // Two frames: the menu opened in the first is laid out in the second.
    mp_present(w, ren, nullptr, nullptr);
    mp_present(w, ren, nullptr, nullptr);
  }
  // The path holds one index per open level: {1} is the second menu of the bar and {1, 1} the
  // popup of its second item. {-1} stands for a bar that does not hold the keyboard.
  std::vector<int> open() { return mp_keyboard_taken(w) ? w->openPath : std::vector<int>{-1}; }
};

TEST_F(Keyboard, AltAndTheMarkedLetterOpenAMenuAndItsItems) {
  press(SDLK_m, KMOD_LALT);
  EXPECT_EQ(open(), std::vector<int>{0});  // Multiplayer
  press(SDLK_h);
  EXPECT_EQ(commands, std::vector<int>{IDM_HOST});
  EXPECT_EQ(open(), std::vector<int>{-1});  // chosen: the menus close

  press(SDLK_c, KMOD_RALT);
  EXPECT_EQ(open(), std::vector<int>{1});  // Controllers
  // Inside an open menu the marked character works without Alt, and on an item with a popup it
  // opens that popup instead of posting a command.
  press(SDLK_2);
  EXPECT_EQ(open(), (std::vector<int>{1, 1}));  // Player &2
  press(SDLK_k);                                // its Keyboard item
  EXPECT_EQ(commands, (std::vector<int>{IDM_HOST, IDM_CONTROLLER_BASE + 32 + 1}));
  EXPECT_TRUE(passed.empty());

  // Letters that open no menu are the game's, with or without Alt.
  press(SDLK_x, KMOD_LALT);
  press(SDLK_RETURN);
  EXPECT_EQ(passed, (std::vector<SDL_Keycode>{SDLK_x, SDLK_RETURN}));
  EXPECT_EQ(open(), std::vector<int>{-1});
}

// F10 opens the first menu with its first item already highlighted, so one Down reaches Join.
// Right moves to the next menu from a plain item but enters the popup when the highlighted item
// has one; Left leaves a popup by one level, and at the top level wraps from the first menu to the
// last.
TEST_F(Keyboard, F10OpensTheBarAndTheArrowsWalkIt) {
  press(SDLK_F10);
  EXPECT_EQ(open(), std::vector<int>{0});
  press(SDLK_DOWN);  // Host, then Join
  press(SDLK_RETURN);
  EXPECT_EQ(commands, std::vector<int>{IDM_JOIN});

  press(SDLK_F10);
  press(SDLK_RIGHT);
  EXPECT_EQ(open(), std::vector<int>{1});
  press(SDLK_RETURN);  // the highlighted first item: player 1's popup
  EXPECT_EQ(open(), (std::vector<int>{1, 0}));
  press(SDLK_LEFT);  // back out of the popup, the menu stays
  EXPECT_EQ(open(), std::vector<int>{1});
  press(SDLK_RIGHT);  // into the popup again
  press(SDLK_DOWN);   // Automatic, then Keyboard
  press(SDLK_SPACE);
  EXPECT_EQ(commands, (std::vector<int>{IDM_JOIN, IDM_CONTROLLER_BASE + 1}));
  press(SDLK_F10);
  press(SDLK_LEFT);  // from the first menu round to the last
  EXPECT_EQ(open(), std::vector<int>{1});
  EXPECT_TRUE(passed.empty());
}

TEST_F(Keyboard, EscAndF10Close) {
  press(SDLK_c, KMOD_LALT);
  press(SDLK_1);
  EXPECT_EQ(open(), (std::vector<int>{1, 0}));
  // Esc closes all levels at once, from {1, 0} to nothing open, unlike Left, which goes back one
  // level.
  press(SDLK_ESCAPE);
  EXPECT_EQ(open(), std::vector<int>{-1});
  EXPECT_TRUE(passed.empty());  // the menu's Esc, not the game's
  press(SDLK_F10);
  press(SDLK_F10);
  EXPECT_EQ(open(), std::vector<int>{-1});
  press(SDLK_ESCAPE);  // no menu open: the game's
  EXPECT_EQ(passed, std::vector<SDL_Keycode>{SDLK_ESCAPE});
  // Neither way of closing may post a command.
  EXPECT_TRUE(commands.empty());

  // Opened with the mouse, the keyboard goes on from what is open.
  press(SDLK_m, KMOD_LALT);
  // Without keyboard navigation there is no highlight to move on from, so the first Down lands on
  // Host. After F10 the same key would go on to Join.
  w->keyNav = false;  // as if the click had opened it
  press(SDLK_DOWN);
  press(SDLK_RETURN);
  EXPECT_EQ(commands, std::vector<int>{IDM_HOST});
}

// The picture keeps the proportions 512:448 in the area below top, and spare room is split evenly.
// At 1280 x 919 with top 23 there are 896 rows, so the width is 1024 and 256 / 2 = 128 columns
// stay free on the left. At 1024 x 1023 there are 1000 rows for a height of 896, so y is 23 + 104
// / 2 = 75. A window lower than the bar gives an empty rectangle at y = top, not a negative size.
TEST(PictureRect, AspectKeptBelowTheBar) {
  struct Row {
    int w, h, top;
    SDL_Rect want;
  } rows[] = {
      {1024, 919, 23, {0, 23, 1024, 896}},
      {1280, 919, 23, {128, 23, 1024, 896}},   // wider: bars left and right
      {1024, 1023, 23, {0, 75, 1024, 896}},    // taller: bars above and below the picture
      {512, 448, 0, {0, 0, 512, 448}},
      {100, 20, 23, {0, 23, 0, 0}},            // no room left
  };
  for (const Row& r : rows) {
    SDL_Rect got = mp_picture_rect(r.w, r.h, r.top);
    // Compared field by field, as SDL_Rect has no comparison operator and a failure then names the
    // wrong side.
    EXPECT_EQ(got.x, r.want.x) << r.w << "x" << r.h;
    EXPECT_EQ(got.y, r.want.y) << r.w << "x" << r.h;
    EXPECT_EQ(got.w, r.want.w) << r.w << "x" << r.h;
    EXPECT_EQ(got.h, r.want.h) << r.w << "x" << r.h;
  }
}

}  // namespace
