// The play loop: the game in its window with sound, keyboard and controllers, the menu bar,
// and online play when the options ask for it.
#pragma once

#include <string>
#include <vector>

#include "src/options.h"

// Plays until the window closes (or the hidden test's frame count); interp runs the
// interpreter only, bot plays on bot input. A confirmed Host or Join dialog, or leaving an
// online game, relaunches the program with the new options. Returns the exit code.
int modePlay(Options* o, bool interp, bool bot);
// The words a relaunch starts the next copy with: the new options (blank-separated, as
// choiceArgs writes them), then "--rom" and the image path exactly as given, when it was.
std::vector<std::string> relaunchWords(const char* options, const char* romArg);
