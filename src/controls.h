// Controller assignment: which device drives each player, controller hot-plug,
// and the keyboard and controller maps to the 12 joypad bits.
#pragma once

#include <cstdint>

union SDL_Event;

enum {
  BTN_B = 0, BTN_Y, BTN_SELECT, BTN_START, BTN_UP, BTN_DOWN,
  BTN_LEFT, BTN_RIGHT, BTN_A, BTN_X, BTN_L, BTN_R,
};

enum InputKind { SRC_AUTO = 0, SRC_KEYBOARD = 1, SRC_PAD = 2 };

// The controllers picked up at once, each in a slot of its own.
constexpr int CONTROLS_SLOTS = 8;

struct InputSource {
  InputKind kind;
  int pad;  // slot 0-7 for SRC_PAD, else 0
};

extern InputSource g_playerInput[2];

void controls_init();
void controls_event(const SDL_Event* ev);
bool controls_takeChanged();
int controls_padCount();
const char* controls_padName(int slot);
void controls_resolve(int player, bool* keyboard, int* slot);
void controls_choose(int player, InputKind kind, int slot);
void controls_toText(int player, char* out, int size);
void controls_fromText(int player, const char* text);
uint16_t controls_player(int player);
uint16_t controls_everything();

// Whether the keyboard is the game's: false while a menu or dialog has it. Keys still held
// when it comes back count only once released and pressed again.
void controls_keyboardToGame(bool game);
// The keyboard state the players' buttons are read from, indexed by scancode (SDL's own);
// tests replace it.
extern const uint8_t* (*controls_keys)(int* numKeys);

// Tests with virtual joysticks: every other device is left alone.
void controls_onlyVirtual(bool on);

// The pure parts, shared with the calls above and tested on their own.
// Resolves a player's devices from the choices and which slots hold a controller.
void controls_resolveWith(const InputSource players[2], const bool occupied[8], int player,
                          bool* keyboard, int* slot);
// Keyboard map over an SDL keyboard state (indexed by scancode, numKeys entries).
uint16_t controls_keyboardMask(const uint8_t* keys, int numKeys);
// Controller map: bit b of buttons is SDL game-controller button b held.
uint16_t controls_padMask(uint32_t buttons, int16_t axisX, int16_t axisY);
// Opposite directions cancel.
uint16_t controls_clean(uint16_t mask);
