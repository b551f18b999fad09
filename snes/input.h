// A controller port with a standard pad: held buttons, latch line and serial shift register.
#pragma once

#include <cstdint>

struct Snes;
struct StateHandler;

enum { inputTypePad = 1 };

struct Input {
  Snes* snes;
  uint8_t type;
  bool latchLine;
  // Bit n: button n held (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R).
  uint16_t currentState;
  uint16_t latchedState;
};

Input* input_init(Snes* snes);
void input_free(Input* input);
void input_reset(Input* input);
void input_latch(Input* input, bool value);
uint8_t input_read(Input* input);
void input_handleState(Input* input, StateHandler* sh);
// Range check of a loaded port: only the standard pad exists.
bool input_stateValid(const Input* input);
