#include "src/cartimage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/args.h"
#include "src/platform/files.h"
#include "src/platform/folder.h"
#include "src/platform/mpwin.h"

const uint32_t romCrc32 = VX_ROM_CRC32;
uint8_t* g_rom;

static const char romName[] = "Vexaris (USA).sfc";

uint32_t crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A line for an image that cannot be had: printed, and in *why when given.
static bool cannot(std::string* why, const std::string& line) {
  printf("%s\n", line.c_str());
  if (why) *why = line;
  return false;
}

bool loadRom(const char* path, std::string* why) {
  if (why) why->clear();
  if (!*path) return cannot(why, "can't open ROM: the path is empty");
  FILE* f = openRegular(path, "rb");
  if (!f) {
    int e = errno;  // before anything else can change it
    return cannot(why, "can't open ROM: " + folder_shown(path) + ": " + fileErrorText(e));
  }
  if (!g_rom) g_rom = (uint8_t*)malloc(romBufferSize);
  size_t got = g_rom ? fread(g_rom, 1, romBufferSize, f) : 0;
  int e = ferror(f) ? errno : 0;
  fclose(f);
  if (e) return cannot(why, "can't read ROM: " + folder_shown(path) + ": " + fileErrorText(e));
  if (got == romSize + romHeaderSize) {
    memmove(g_rom, g_rom + romHeaderSize, romSize);  // a copier header, whatever it holds
  } else if (got != romSize) {
    printf("%s is not the Vexaris (USA) ROM\n", folder_shown(path).c_str());
    return false;
  }
  if (crc32(g_rom, romSize) != romCrc32) {
    printf("%s is not the Vexaris (USA) ROM\n", folder_shown(path).c_str());
    return false;
  }
  return true;
}

bool importRom(const char* path, std::string* why) {
  if (!loadRom(path, why)) return false;
  std::string dest = std::string(g_base) + romName;
  // Replaced whole: a copy cut short would lose the image when it is imported from this
  // very file.
  if (!saveFile(dest, g_rom, romSize, why)) return false;
  printf("ROM copied to %s\n", folder_shown(dest).c_str());
  return true;
}

bool findImage(const Options& o) {
  bool ok;
  if (o.romArg) {  // only that path, an empty one too
    ok = loadRom(o.romArg);
  } else {
    std::string here = std::string(g_base) + romName, above = std::string(g_base) + "../" + romName;
    // No file of that name in the program folder is nothing to tell of when the folder above
    // has one: only that one is read, and said if it cannot be used.
    struct stat s;
    bool none = lstat(here.c_str(), &s) != 0 && errno == ENOENT;
    ok = none && lstat(above.c_str(), &s) == 0 ? loadRom(above.c_str()) : loadRom(here.c_str()) || loadRom(above.c_str());
  }
  if (ok) return true;
  if (!hasPlayer(o)) return false;
  for (;;) {
    std::string picked;
    if (!mp_ask_rom(&picked)) return false;
    std::string why;
    if (importRom(picked.c_str(), &why)) return true;
    // A file that could not be read, or a copy that could not be written, is not the user's
    // wrong pick: say what happened.
    mp_alert(nullptr, !why.empty() ? why.c_str() : "That file is not Vexaris (USA).\nPick another file.");
  }
}
