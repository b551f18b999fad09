#include "src/cartimage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/args.h"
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

bool loadRom(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    printf("can't open ROM: %s\n", path);
    return false;
  }
  if (!g_rom) g_rom = (uint8_t*)malloc(romBufferSize);
  size_t got = g_rom ? fread(g_rom, 1, romBufferSize, f) : 0;
  fclose(f);
  if (got == romSize + romHeaderSize) {
    memmove(g_rom, g_rom + romHeaderSize, romSize);  // a copier header, whatever it holds
  } else if (got != romSize) {
    printf("%s is not the Vexaris (USA) ROM\n", path);
    return false;
  }
  if (crc32(g_rom, romSize) != romCrc32) {
    printf("%s is not the Vexaris (USA) ROM\n", path);
    return false;
  }
  return true;
}

bool importRom(const char* path, char* why, int whySize) {
  auto fail = [&](const char* fmt, const char* arg) {
    printf(fmt, arg);
    if (why && whySize > 0) {
      snprintf(why, whySize, fmt, arg);
      size_t n = strlen(why);
      if (n && why[n - 1] == '\n') why[n - 1] = 0;
    }
    return false;
  };
  if (!loadRom(path)) {
    if (why && whySize > 0) why[0] = 0;
    return false;
  }
  char dest[1200];
  snprintf(dest, sizeof dest, "%s%s", g_base, romName);
  FILE* f = fopen(dest, "wb");
  if (!f) return fail("can't write %s\n", dest);
  size_t put = fwrite(g_rom, 1, romSize, f);
  bool closed = fclose(f) == 0;
  if (put != romSize || !closed) return fail("can't write %s\n", dest);
  printf("ROM copied to %s\n", dest);
  return true;
}

bool findImage(const Options& o) {
  char path[1200];
  bool ok;
  if (o.romPath[0]) {
    ok = loadRom(o.romPath);
  } else {
    snprintf(path, sizeof path, "%s%s", g_base, romName);
    ok = loadRom(path);
    if (!ok) {
      snprintf(path, sizeof path, "%s../%s", g_base, romName);
      ok = loadRom(path);
    }
  }
  if (ok) return true;
  if (!isPlayMode(o.mode) || o.hiddenTest) return false;
  for (;;) {
    char picked[1200];
    if (!mp_ask_rom(picked, sizeof picked)) return false;
    char why[1300] = "";
    if (importRom(picked, why, sizeof why)) return true;
    // A copy that could not be written is not the user's wrong pick: say what happened.
    mp_message(nullptr, why[0] ? why : "That file is not Vexaris (USA).\nPick another file.");
  }
}
