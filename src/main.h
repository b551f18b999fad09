// The program's start-up: the program folder, the command line, where standard output goes,
// the settings, the cartridge image, and the mode it then runs (src/play, src/devmodes, the
// menus' self-test, the import).
#pragma once

// The program: returns the exit code.
int shellMain(int argc, char** argv);
