/*
 * Turns the keyboard and up to eight SDL controllers into a 12-bit button mask for each of two
 * players. controls_init and controls_event keep the slot table; the choices in g_playerInput are
 * matched against it on each read, so a plugged or pulled pad takes effect without touching the
 * choices. A read resolves the devices, merges their masks and then drops opposite directions. The
 * choices also convert to and from settings text.
 */
#include "src/controls.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/decimal.h"

InputSource g_playerInput[2] = {{SRC_AUTO, 0}, {SRC_AUTO, 0}};

static SDL_GameController* pads[CONTROLS_SLOTS];
static bool changed;
static bool onlyVirtual;

// One map entry; in padMap the scancode field holds an SDL controller button number instead, used
// as a shift count in a 32-bit mask.
struct KeyMap {
  int scancode;
  int bit;
};

static const KeyMap keyMap[12] = {
    {SDL_SCANCODE_Z, BTN_B},         {SDL_SCANCODE_X, BTN_A},          {SDL_SCANCODE_A, BTN_Y},
    {SDL_SCANCODE_S, BTN_X},         {SDL_SCANCODE_D, BTN_L},          {SDL_SCANCODE_C, BTN_R},
    {SDL_SCANCODE_RSHIFT, BTN_SELECT}, {SDL_SCANCODE_RETURN, BTN_START}, {SDL_SCANCODE_UP, BTN_UP},
    {SDL_SCANCODE_DOWN, BTN_DOWN},   {SDL_SCANCODE_LEFT, BTN_LEFT},    {SDL_SCANCODE_RIGHT, BTN_RIGHT},
};

// Face buttons pair by position, not letter: SDL's A is the bottom button, where the SNES pad has
// B.
static const KeyMap padMap[12] = {
    {SDL_CONTROLLER_BUTTON_A, BTN_B},
    {SDL_CONTROLLER_BUTTON_B, BTN_A},
    {SDL_CONTROLLER_BUTTON_X, BTN_Y},
    {SDL_CONTROLLER_BUTTON_Y, BTN_X},
    {SDL_CONTROLLER_BUTTON_BACK, BTN_SELECT},
    {SDL_CONTROLLER_BUTTON_START, BTN_START},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, BTN_L},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, BTN_R},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, BTN_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, BTN_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, BTN_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, BTN_RIGHT},
};

// Roughly half of the axis range; the comparisons are strict, so exactly 16000 still counts as
// centred.
static const int stickThreshold = 16000;

// Checked only when a pad is added, so set it before controls_init; pads already open stay.
void controls_onlyVirtual(bool on) { onlyVirtual = on; }

static void addPad(int device) {
  if (onlyVirtual && !SDL_JoystickIsVirtual(device)) return;
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
  int empty = -1;
  // Counting down leaves the lowest free slot in empty, while still comparing every open pad
  // before a new one is opened.
  for (int k = 7; k >= 0; k--) {
    if (!pads[k]) {
      empty = k;
    } else if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads[k])) == id) {
      // SDL also sends an added event for pads present at startup, which controls_init may already
      // have opened.
      return;
    }
  }
  if (empty < 0) return;
  SDL_GameController* gc = SDL_GameControllerOpen(device);
  if (!gc) return;
  pads[empty] = gc;
  changed = true;
  const char* name = SDL_GameControllerName(gc);
  printf("controller %d connected: %s\n", empty + 1, name ? name : "controller");
}

// Other pads keep their slots, so the player choices that name them stay valid.
static void removePad(SDL_JoystickID id) {
  for (int k = 0; k < 8; k++) {
    if (pads[k] && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads[k])) == id) {
      printf("controller %d disconnected\n", k + 1);
      SDL_GameControllerClose(pads[k]);
      pads[k] = nullptr;
      changed = true;
      return;
    }
  }
}

void controls_init() {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++) {
    if (SDL_IsGameController(i)) addPad(i);
  }
}

void controls_event(const SDL_Event* ev) {
  if (ev->type == SDL_CONTROLLERDEVICEADDED) {
    // For an added event, which is a device index; for a removed event it is an instance ID, the
    // value removePad compares.
    if (SDL_IsGameController(ev->cdevice.which)) addPad(ev->cdevice.which);
  } else if (ev->type == SDL_CONTROLLERDEVICEREMOVED) {
    removePad(ev->cdevice.which);
  }
}

bool controls_takeChanged() {
  bool c = changed;
  changed = false;
  return c;
}

int controls_padCount() {
  int n = 0;
  for (SDL_GameController* p : pads) n += p != nullptr;
  return n;
}

const char* controls_padName(int slot) {
  if (slot < 0 || slot > 7 || !pads[slot]) return nullptr;
  const char* name = SDL_GameControllerName(pads[slot]);
  return name ? name : "controller";
}

static int firstFreePad(const bool occupied[8], int taken) {
  for (int k = 0; k < 8; k++) {
    if (occupied[k] && k != taken) return k;
  }
  return -1;
}

// An explicit choice is returned even when its slot is empty; only automatic looks at occupied.
// With both players automatic and slots 0 and 1 filled, player 1 gets the keyboard and slot 0,
// player 2 gets slot 1. An automatic player 2 never gets the keyboard.
void controls_resolveWith(const InputSource players[2], const bool occupied[8], int player,
                          bool* keyboard, int* slot) {
  const InputSource& p1 = players[0];
  const InputSource& p2 = players[1];
  bool kb1 = false, kb2 = false;
  int s1 = -1, s2 = -1;
  if (p1.kind == SRC_KEYBOARD) {
    kb1 = true;
  } else if (p1.kind == SRC_PAD) {
    s1 = p1.pad;
  } else {
    kb1 = p2.kind != SRC_KEYBOARD;
    s1 = firstFreePad(occupied, p2.kind == SRC_PAD ? p2.pad : -1);
  }
  if (p2.kind == SRC_KEYBOARD) {
    kb2 = true;
  } else if (p2.kind == SRC_PAD) {
    s2 = p2.pad;
  } else {
    // s1 is settled first because this search must skip it; -1 excludes no slot.
    s2 = firstFreePad(occupied, s1);
  }
  if (keyboard) *keyboard = player == 0 ? kb1 : kb2;
  if (slot) *slot = player == 0 ? s1 : s2;
}

void controls_resolve(int player, bool* keyboard, int* slot) {
  bool occupied[8];
  for (int k = 0; k < 8; k++) occupied[k] = pads[k] != nullptr;
  controls_resolveWith(g_playerInput, occupied, player, keyboard, slot);
}

uint16_t controls_keyboardMask(const uint8_t* keys, int numKeys) {
  auto held = [&](int sc) { return sc < numKeys && keys[sc]; };
  bool alt = held(SDL_SCANCODE_LALT) || held(SDL_SCANCODE_RALT);
  uint16_t mask = 0;
  for (const KeyMap& m : keyMap) {
    if (!held(m.scancode)) continue;
    // Alt+Return toggles full screen; it must not press Start as well.
    if (m.bit == BTN_START && alt) continue;
    mask |= 1u << m.bit;
  }
  return mask;
}

uint16_t controls_padMask(uint32_t buttons, int16_t axisX, int16_t axisY) {
  uint16_t mask = 0;
  for (const KeyMap& m : padMap) {
    if (buttons & (1u << m.scancode)) mask |= 1u << m.bit;
  }
  // The stick adds to the D-pad rather than replacing it, so opposite directions can both be set
  // here; controls_clean removes them.
  if (axisX < -stickThreshold) mask |= 1u << BTN_LEFT;
  if (axisX > stickThreshold) mask |= 1u << BTN_RIGHT;
  if (axisY < -stickThreshold) mask |= 1u << BTN_UP;
  if (axisY > stickThreshold) mask |= 1u << BTN_DOWN;
  return mask;
}

uint16_t controls_clean(uint16_t mask) {
  const uint16_t lr = (1u << BTN_LEFT) | (1u << BTN_RIGHT);
  const uint16_t ud = (1u << BTN_UP) | (1u << BTN_DOWN);
  if ((mask & lr) == lr) mask &= ~lr;
  if ((mask & ud) == ud) mask &= ~ud;
  return mask;
}

static uint16_t padButtons(SDL_GameController* gc) {
  uint32_t buttons = 0;
  for (const KeyMap& m : padMap) {
    if (SDL_GameControllerGetButton(gc, (SDL_GameControllerButton)m.scancode)) buttons |= 1u << m.scancode;
  }
  return controls_padMask(buttons, SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX),
                          SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY));
}

static const uint8_t* sdlKeys(int* numKeys) { return SDL_GetKeyboardState(numKeys); }
const uint8_t* (*controls_keys)(int* numKeys) = sdlKeys;

static bool keyboardToGame = true;
static uint8_t stale[SDL_NUM_SCANCODES];  // held when the keyboard came back

// Only the change from false to true takes the snapshot; a repeated true leaves stale alone, or a
// key pressed during play would be suppressed.
void controls_keyboardToGame(bool game) {
  if (game && !keyboardToGame) {
    int n = 0;
    const uint8_t* keys = controls_keys(&n);
    for (int i = 0; i < SDL_NUM_SCANCODES; i++) stale[i] = i < n && keys[i];
  }
  keyboardToGame = game;
}

// The keys the game sees: none while it does not have the keyboard, and none still held
// from before it came back.
static const uint8_t* gameKeys(int* numKeys) {
  static uint8_t held[SDL_NUM_SCANCODES];
  int n = 0;
  const uint8_t* keys = keyboardToGame ? controls_keys(&n) : nullptr;
  for (int i = 0; i < SDL_NUM_SCANCODES; i++) {
    bool down = keys && i < n && keys[i];
    // A key seen up loses its stale mark, so its next press counts.
    if (!down) stale[i] = 0;
    held[i] = down && !stale[i];
  }
  *numKeys = SDL_NUM_SCANCODES;
  return held;
}

static uint16_t rawPlayer(int player) {
  bool kb;
  int slot;
  controls_resolve(player, &kb, &slot);
  uint16_t mask = 0;
  if (kb) {
    int n = 0;
    const uint8_t* keys = gameKeys(&n);
    mask = controls_keyboardMask(keys, n);
  }
  if (slot >= 0 && slot < 8 && pads[slot]) mask |= padButtons(pads[slot]);
  return mask;
}

uint16_t controls_player(int player) { return controls_clean(rawPlayer(player & 1)); }

// Merged before cleaning, so left on one player's device and right on the other's cancel too.
uint16_t controls_everything() { return controls_clean(rawPlayer(0) | rawPlayer(1)); }

void controls_choose(int player, InputKind kind, int slot) {
  if (player < 0 || player > 1) return;
  if (kind == SRC_PAD && (slot < 0 || slot > 7)) return;
  InputSource& me = g_playerInput[player];
  InputSource& other = g_playerInput[1 - player];
  me.kind = kind;
  me.pad = kind == SRC_PAD ? slot : 0;
  bool conflict = (kind == SRC_PAD && other.kind == SRC_PAD && other.pad == slot) ||
                  (kind == SRC_KEYBOARD && other.kind == SRC_KEYBOARD);
  // The latest choice wins: if player 1 holds slot 1 and player 2 picks it, player 1 goes back to
  // automatic.
  if (conflict) other = {SRC_AUTO, 0};
}

void controls_toText(int player, char* out, int size) {
  if (size <= 0) return;
  const InputSource& p = g_playerInput[player & 1];
  if (p.kind == SRC_KEYBOARD) {
    snprintf(out, size, "keyboard");
  } else if (p.kind == SRC_PAD) {
    snprintf(out, size, "controller %d", p.pad + 1);
  } else {
    snprintf(out, size, "auto");
  }
}

// Unrecognised text leaves the choice as it was. Controllers are numbered from 1 in the text:
// "controller 2" selects slot 1.
void controls_fromText(int player, const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  if (strncmp(text, "keyboard", 8) == 0) {
    controls_choose(player, SRC_KEYBOARD, 0);
  } else if (strncmp(text, "controller", 10) == 0) {
    // N: decimal digits only, the blanks around them dropped.
    std::string n = text + 10;
    n.erase(0, n.find_first_not_of(" \t"));
    // On all blanks the string is already empty and npos + 1 is 0, so nothing is erased and
    // decimalNumber then rejects it.
    n.erase(n.find_last_not_of(" \t") + 1);
    uint32_t v;
    // decimalNumber saturates, so a huge number fails the range test rather than wrapping into it.
    if (decimalNumber(n.c_str(), &v) && v >= 1 && v <= 8) controls_choose(player, SRC_PAD, (int)v - 1);
  } else if (strncmp(text, "auto", 4) == 0) {
    if (player >= 0 && player <= 1) g_playerInput[player] = {SRC_AUTO, 0};
  }
}
