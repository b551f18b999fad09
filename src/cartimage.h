// The cartridge image: where it is looked for, the check against the supported release, and
// the import of a picked file into the program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/options.h"

enum {
  romSize = 4194304,
  romHeaderSize = 512,
  romBufferSize = romSize + romHeaderSize + 1,  // one more tells a longer file from a headered one
};
// CRC-32 of the supported release (a build setting).
extern const uint32_t romCrc32;

// Process-wide: the checked image (romSize bytes once loaded; romBufferSize allocated). One
// image per process, loaded before any mode runs; every machine of every mode is built from it.
extern uint8_t* g_rom;

uint32_t crc32(const uint8_t* data, size_t length);
// Reads the file into g_rom (a 512-byte copier header dropped) and checks it; prints why not
// ("can't open ROM: PATH: reason" for a file that cannot be had, never waiting for a FIFO or
// a device; "can't read ROM: PATH: reason" when reading it fails). why (when given) receives
// the line of a file that could not be opened or read (empty for one that is not the release).
bool loadRom(const char* path, std::string* why = nullptr);
// loadRom, then a copy into the program folder as "Vexaris (USA).sfc". why (when given)
// receives loadRom's, or the line of a failed copy.
bool importRom(const char* path, std::string* why = nullptr);
// The image for the mode: the --rom path (only that one, even when empty), else the program
// folder's copy, else one in its parent; where a player is there (hasPlayer), the user is then
// asked. True when g_rom holds it.
bool findImage(const Options& o);
