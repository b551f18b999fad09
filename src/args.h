// The command line: mode words and options into the options record.
#pragma once

#include "src/options.h"

// Fills o from the words after the program name; unknown words and options missing their
// value are ignored, and a later mode word overrides an earlier one.
void parseArgs(int argc, char** argv, Options* o);
// The modes that open the game window (play, interp, bot).
bool isPlayMode(const char* mode);
