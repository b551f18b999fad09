// The play loop: the game in its window with sound, keyboard and controllers, the menu bar,
// and online play when the options ask for it.
#pragma once

#include "src/options.h"

// Plays until the window closes (or the hidden test's frame count); interp runs the
// interpreter only, bot plays on bot input. A confirmed Host or Join dialog, or leaving an
// online game, relaunches the program with the new options. Returns the exit code.
int modePlay(Options* o, bool interp, bool bot);
