/*
 * Checks how two players' input choices turn into keyboard use and a controller slot, and how raw
 * key and pad state turn into button masks. The choice and text tests share the global
 * g_playerInput, which they overwrite before the calls that depend on it. The mapping tests pass
 * state in as arguments and need no running SDL. The hot-plug tests start SDL with virtual
 * joysticks; there, plugging and unplugging after controls_init reaches the controller slots when
 * the queued events are pumped into controls_event.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "src/controls.h"
#include "src/platform/window.h"

namespace {

// The pad field is 0 for the two kinds that use no pad, because same() compares both fields and a
// leftover slot number would count as a difference.
const InputSource A = {SRC_AUTO, 0};
const InputSource K = {SRC_KEYBOARD, 0};
// Slots count from 0 here, while the settings text counts from 1: P(6) is written as "controller
// 7".
InputSource P(int slot) { return {SRC_PAD, slot}; }

uint16_t bit(int b) { return (uint16_t)(1u << b); }

TEST(Resolve, ChoicesAndPresentControllers) {
  // Inputs are both players' choices and the occupied slots; results are keyboard use and slot per
  // player, where -1 means no controller.
  struct Row {
    InputSource p1, p2;
    std::vector<int> pads;
    bool kb1;
    int slot1;
    bool kb2;
    int slot2;
  } rows[] = {
      {A, A, {}, true, -1, false, -1},
      {A, A, {0}, true, 0, false, -1},          // one pad: player 1 gets keyboard and pad
      {A, A, {0, 1}, true, 0, false, 1},        // two pads: one each
      {A, A, {2, 5}, true, 2, false, 5},        // the lowest occupied slots
      {A, P(0), {0}, true, -1, false, 0},       // player 2 took pad 1
      {P(1), A, {0, 1}, false, 1, false, 0},    // player 1 took pad 2: player 2 gets pad 1
      {A, K, {0}, false, 0, true, -1},          // keyboard taken by player 2
      {K, A, {0}, true, -1, false, 0},
      {P(2), A, {0}, false, 2, false, 0},       // a chosen slot without a controller stays chosen
      {K, K, {}, true, -1, true, -1},
      {P(3), P(3), {3}, false, 3, false, 3},
  };
  for (const Row& r : rows) {
    InputSource players[2] = {r.p1, r.p2};
    bool occ[8] = {};
    for (int s : r.pads) occ[s] = true;
    bool kb1, kb2;
    int s1, s2;
    // Both calls get the same choices and occupancy, since an automatic player's result depends on
    // what the other one chose.
    controls_resolveWith(players, occ, 0, &kb1, &s1);
    controls_resolveWith(players, occ, 1, &kb2, &s2);
    SCOPED_TRACE(testing::Message() << "p1 " << r.p1.kind << "/" << r.p1.pad << " p2 " << r.p2.kind << "/"
                                    << r.p2.pad << " pads " << r.pads.size());
    EXPECT_EQ(kb1, r.kb1);
    EXPECT_EQ(s1, r.slot1);
    EXPECT_EQ(kb2, r.kb2);
    EXPECT_EQ(s2, r.slot2);
  }
  InputSource players[2] = {A, A};
  bool occ[8] = {true};
  // Starts at a value no slot can have, so the -1 below proves that the function wrote it. The
  // single pad goes to player 1, which leaves none for player 2, and the null pointer shows that
  // the keyboard result is optional.
  int slot = 99;
  controls_resolveWith(players, occ, 7, nullptr, &slot);  // any index but 0 is player 2
  EXPECT_EQ(slot, -1);
}

// Writes the globals directly, without the conflict handling of controls_choose, so that a row can
// start from a state such as both players on P(0).
void set(InputSource a, InputSource b) {
  g_playerInput[0] = a;
  g_playerInput[1] = b;
}

bool same(InputSource x, InputSource y) { return x.kind == y.kind && x.pad == y.pad; }

TEST(Choose, ConflictsAndRejectedChoices) {
  // Starting choices, the call's arguments, then both players' expected choices. Both are checked
  // because a choice can also move the other player, and a rejected one must change neither.
  struct Row {
    InputSource p1, p2;
    int player;
    InputKind kind;
    int slot;
    InputSource want1, want2;
  } rows[] = {
      {A, A, 0, SRC_PAD, 1, P(1), A},
      {A, P(1), 0, SRC_PAD, 1, P(1), A},    // same slot: the other player goes automatic
      {A, P(2), 0, SRC_PAD, 1, P(1), P(2)},
      {K, A, 1, SRC_KEYBOARD, 0, A, K},     // one keyboard
      {K, P(0), 1, SRC_AUTO, 0, K, A},      // automatic never moves the other
      {P(0), P(0), 0, SRC_AUTO, 0, A, P(0)},
      {A, A, 0, SRC_PAD, 8, A, A},          // slot out of range
      {A, A, 0, SRC_PAD, -1, A, A},
      {A, A, 2, SRC_KEYBOARD, 0, A, A},     // player out of range
      {A, A, -1, SRC_KEYBOARD, 0, A, A},
      {A, A, 1, SRC_KEYBOARD, 5, A, K},     // the slot is cleared for non-pad choices
  };
  for (const Row& r : rows) {
    set(r.p1, r.p2);
    controls_choose(r.player, r.kind, r.slot);
    SCOPED_TRACE(testing::Message() << "player " << r.player << " kind " << r.kind << " slot " << r.slot);
    EXPECT_TRUE(same(g_playerInput[0], r.want1));
    EXPECT_TRUE(same(g_playerInput[1], r.want2));
  }
}

TEST(Text, WritesAndReadsTheSettingsWords) {
  char t[32];
  set(K, P(6));
  controls_toText(0, t, sizeof t);
  EXPECT_STREQ(t, "keyboard");
  controls_toText(1, t, sizeof t);
  EXPECT_STREQ(t, "controller 7");
  controls_toText(3, t, sizeof t);  // only the lowest bit counts
  EXPECT_STREQ(t, "controller 7");
  set(A, A);
  controls_toText(0, t, sizeof t);
  EXPECT_STREQ(t, "auto");
  set(P(0), A);
  // Size 8 leaves room for seven characters and the terminating zero, hence "control".
  controls_toText(0, t, 8);  // cut to the size
  EXPECT_STREQ(t, "control");

  // Words match by their beginning, so "automatic" reads as auto, while a controller number must
  // be 1 to 8 with nothing but blanks after it. Unknown or empty text keeps the earlier choice.
  // Player 2 in the last row is out of range: masking it to the lowest bit, as controls_toText
  // does, would put player 1 on the keyboard.
  struct Row {
    InputSource before;
    int player;
    const char* text;
    InputSource after;
  } rows[] = {
      {A, 0, "keyboard", K},
      {A, 0, " \tkeyboard   ", K},
      {A, 0, "keyboardXYZ", K},
      {A, 0, "controller 3", P(2)},
      {A, 0, "controller8", P(7)},
      {A, 0, "controller   1  ", P(0)},
      {A, 0, "controller 9", A},
      {A, 0, "controller 0", A},
      {A, 0, "controller", A},
      {A, 0, "controller x", A},
      {A, 0, "controller 3x", A},  // a number is digits only
      {A, 0, "controller +3", A},
      {A, 0, "controller 3 4", A},
      {K, 0, "auto", A},
      {P(4), 0, "automatic", A},
      {K, 0, "joystick", K},
      {K, 0, "", K},
      {A, 2, "keyboard", A},
  };
  for (const Row& r : rows) {
    set(r.before, A);
    controls_fromText(r.player, r.text);
    SCOPED_TRACE(r.text);
    EXPECT_TRUE(same(g_playerInput[0], r.after));
  }
  // Both on the keyboard: the later one wins.
  set(A, A);
  controls_fromText(0, "keyboard");
  controls_fromText(1, "keyboard");
  EXPECT_TRUE(same(g_playerInput[0], A));
  EXPECT_TRUE(same(g_playerInput[1], K));
  set(A, A);
}

TEST(KeyboardMap, EveryKeyAndAltReturn) {
  struct Row {
    int scancode;
    int bit;
  } rows[] = {{29, BTN_B},   {27, BTN_A},   {4, BTN_Y},     {22, BTN_X},    {7, BTN_L},     {6, BTN_R},
              {229, BTN_SELECT}, {40, BTN_START}, {82, BTN_UP}, {81, BTN_DOWN}, {80, BTN_LEFT}, {79, BTN_RIGHT}};
  // Indexed by scancode, nonzero meaning held. The last check passes a length of 30, so index 29
  // (Z) is still read while Return and the Alt keys lie beyond it.
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  for (const Row& r : rows) {
    keys[r.scancode] = 1;
    EXPECT_EQ(controls_keyboardMask(keys, SDL_NUM_SCANCODES), bit(r.bit)) << r.scancode;
    // Released again so that the next row sees one key alone and its mask must be exactly one bit.
    keys[r.scancode] = 0;
  }
  keys[SDL_SCANCODE_Q] = 1;  // unmapped
  EXPECT_EQ(controls_keyboardMask(keys, SDL_NUM_SCANCODES), 0);
  keys[SDL_SCANCODE_RETURN] = 1;
  keys[SDL_SCANCODE_Z] = 1;
  EXPECT_EQ(controls_keyboardMask(keys, SDL_NUM_SCANCODES), bit(BTN_START) | bit(BTN_B));
  // Alt held with Return suppresses only Start; Z stays held and must still give B. Either Alt key
  // does this, so the left one is released before the right is tried.
  keys[SDL_SCANCODE_LALT] = 1;
  EXPECT_EQ(controls_keyboardMask(keys, SDL_NUM_SCANCODES), bit(BTN_B));
  keys[SDL_SCANCODE_LALT] = 0;
  keys[SDL_SCANCODE_RALT] = 1;
  EXPECT_EQ(controls_keyboardMask(keys, SDL_NUM_SCANCODES), bit(BTN_B));
  // A short keyboard state array is never read past its end.
  EXPECT_EQ(controls_keyboardMask(keys, 30), bit(BTN_B));
}

TEST(PadMap, ButtonsStickAndOpposites) {
  // The first argument of controls_padMask has bit n set for button n; buttons that map to nothing
  // must give 0.
  struct Row {
    int button;
    uint16_t mask;
  } rows[] = {{0, bit(BTN_B)},  {1, bit(BTN_A)},      {2, bit(BTN_Y)},     {3, bit(BTN_X)},
              {4, bit(BTN_SELECT)}, {5, 0},           {6, bit(BTN_START)}, {7, 0},
              {8, 0},           {9, bit(BTN_L)},      {10, bit(BTN_R)},    {11, bit(BTN_UP)},
              {12, bit(BTN_DOWN)}, {13, bit(BTN_LEFT)}, {14, bit(BTN_RIGHT)}, {15, 0}};
  for (const Row& r : rows) EXPECT_EQ(controls_padMask(1u << r.button, 0, 0), r.mask) << r.button;

  // The threshold is exclusive: 16000 is still centred and 16001 counts as a direction. Negative y
  // is up. The last row uses the ends of the 16-bit range, where negating -32768 would not fit in
  // an int16_t.
  struct Stick {
    int16_t x, y;
    uint16_t mask;
  } sticks[] = {{-16000, 0, 0},
                {-16001, 0, bit(BTN_LEFT)},
                {16000, 16000, 0},
                {16001, 0, bit(BTN_RIGHT)},
                {0, -16001, bit(BTN_UP)},
                {0, 16001, bit(BTN_DOWN)},
                {-32768, 32767, (uint16_t)(bit(BTN_LEFT) | bit(BTN_DOWN))}};
  for (const Stick& s : sticks) EXPECT_EQ(controls_padMask(0, s.x, s.y), s.mask) << s.x << "," << s.y;

  // D-pad left with the stick right: neither; up and down: neither.
  uint16_t m = controls_padMask(1u << 13, 20000, 0);
  // controls_padMask reports both directions; removing opposites is left to controls_clean, which
  // drops the whole pair and keeps other buttons and diagonals.
  EXPECT_EQ(m, bit(BTN_LEFT) | bit(BTN_RIGHT));
  EXPECT_EQ(controls_clean(m), 0);
  EXPECT_EQ(controls_clean(bit(BTN_UP) | bit(BTN_DOWN) | bit(BTN_A)), bit(BTN_A));
  EXPECT_EQ(controls_clean(bit(BTN_UP) | bit(BTN_LEFT)), bit(BTN_UP) | bit(BTN_LEFT));
}

// Hot-plug on SDL's virtual joysticks.
class HotPlug : public testing::Test {
 protected:
  void SetUp() override {
    // Must stay before SDL_Init, so that what it sets up is in place when the controller subsystem
    // starts.
    onlyVirtualPads();
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    set(A, A);
  }
  void TearDown() override {
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    // The removal events must reach controls_event while SDL is still running. Taking the changed
    // flag afterwards keeps it from leaking into the next test.
    pump();
    controls_takeChanged();
    SDL_Quit();
  }
  // A virtual game controller with 6 axes, 21 buttons and no hats.
  static int attach() { return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0); }
  static void pump() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) controls_event(&ev);
  }
  // Takes an instance ID because device indices shift when a joystick leaves; the loop finds the
  // current index, which is what SDL_JoystickDetachVirtual needs.
  static void detach(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }
};

TEST_F(HotPlug, SlotsFillLowestFirstAndNeverTwice) {
  attach();
  attach();
  // Both pads are attached first, so controls_init opens them while their added events are still
  // queued for the pump.
  controls_init();
  pump();  // the added events of pads already open open nothing twice
  EXPECT_EQ(controls_padCount(), 2);
  EXPECT_TRUE(controls_takeChanged());
  // Reading the flag clears it, so a second read without a new event is false.
  EXPECT_FALSE(controls_takeChanged());
  ASSERT_NE(controls_padName(0), nullptr);
  EXPECT_EQ(controls_padName(2), nullptr);
  EXPECT_EQ(controls_padName(-1), nullptr);
  EXPECT_EQ(controls_padName(8), nullptr);

  SDL_JoystickID first = SDL_JoystickGetDeviceInstanceID(0);
  detach(first);
  pump();
  EXPECT_EQ(controls_padCount(), 1);
  // The remaining pad keeps slot 1 instead of moving down, so slot 0 is free for the next one
  // attached.
  EXPECT_EQ(controls_padName(0), nullptr);
  EXPECT_TRUE(controls_takeChanged());
  attach();
  pump();
  EXPECT_NE(controls_padName(0), nullptr);  // back into the lowest free slot
  EXPECT_EQ(controls_padCount(), 2);
}

TEST_F(HotPlug, NinthControllerIsIgnored) {
  for (int i = 0; i < 9; i++) attach();
  controls_init();
  // The ninth pad is offered twice, by controls_init and by its added event, and must find no slot
  // either time.
  pump();
  EXPECT_EQ(controls_padCount(), 8);
}

}  // namespace
