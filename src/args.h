// The command line: mode words and options into the options record.
#pragma once

#include <string>
#include <vector>

#include "src/options.h"

// Fills o from the words after the program name; unknown words and options missing their
// value are ignored, and a later mode word overrides an earlier one.
void parseArgs(int argc, char** argv, Options* o);
// The modes that open the game window (play, interp, bot).
bool isPlayMode(const char* mode);
// Whether a player is there to answer a box: play and interp, but not the hidden test. Bot
// play and the other modes print what a box would say.
bool hasPlayer(const Options& o);
// The options in force that a relaunched copy of a play mode keeps, as words: the mode
// (--interp, --bot), --loopback, --audio-old, --no-console-filter, --freeze, and --rom with
// the path exactly as given. The online options (--host, --join, --delay, --mp) are the
// relaunch's own; the hidden test never relaunches.
std::vector<std::string> keptArgs(const Options& o);
