// The program's start-up: the program folder, the command line, where standard output goes,
// the settings, the cartridge image, and the mode it then runs (src/play, src/devmodes, the
// menus' self-test, the import).
#pragma once

// What every mode that runs the game sets up once the image is checked: the ROM identity
// online play uses, and the coverage bitmap. False without the bitmap.
bool prepareGame();

// The program: returns the exit code.
int shellMain(int argc, char** argv);
