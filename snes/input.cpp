#include "snes/input.h"

#include <cstdlib>

#include "snes/statehandler.h"

Input* input_init(Snes* snes) {
  Input* input = static_cast<Input*>(std::calloc(1, sizeof(Input)));
  input->snes = snes;
  input->type = inputTypePad;
  input->currentState = 0;
  return input;
}

void input_free(Input* input) { std::free(input); }

// The held buttons belong to the host and survive resets.
void input_reset(Input* input) {
  input->latchLine = false;
  input->latchedState = 0;
}

void input_latch(Input* input, bool value) {
  input->latchLine = value;
  if (value) input->latchedState = input->currentState;
}

// After the 16 shifted bits the line reads 1: the register fills with ones from the top.
uint8_t input_read(Input* input) {
  const uint16_t source = input->latchLine ? input->currentState : input->latchedState;
  const uint8_t bit = source & 1;
  input->latchedState = static_cast<uint16_t>((source >> 1) | 0x8000);
  return bit;
}

void input_handleState(Input* input, StateHandler* sh) {
  sh_handleBytes(sh, &input->type, nullptr);
  sh_handleBools(sh, &input->latchLine, nullptr);
  sh_handleWords(sh, &input->currentState, &input->latchedState, nullptr);
}

bool input_stateValid(const Input* input) { return input->type == inputTypePad; }
