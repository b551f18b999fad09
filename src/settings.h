// settings.ini in the program folder: the online-play values and both players' devices,
// read at start-up and written back when a multiplayer or controller choice changes.
#pragma once

#include <string>

#include "src/options.h"

struct mp_choice;

// Reads the file into s and the controller assignment; a missing file or line leaves them, and
// so does a file that cannot be read (not a regular file, no permission, over 64 KiB), said in
// one line ("can't read PATH: reason").
void cfgLoad(Settings* s);
// False (the line printed) when the file could not be written. A regular file there whose values
// were not taken (the one the load could not read, or one put there since that cannot be read)
// is kept as "settings.ini.bad" (saveKeepingAside); while it cannot be, nothing is saved over it.
bool cfgSave(const Settings& s);
// A confirmed Host or Join choice: into s (and the file), and as the relaunch's options
// in text (200 bytes). False when the file could not be written.
bool choiceArgs(const mp_choice* choice, Settings* s, char* text);
// The address a Join choice gives --join: the one typed when it names a port (has a colon),
// else that with port.
std::string joinAddress(const char* typed, unsigned port);
