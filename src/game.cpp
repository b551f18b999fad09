#include "src/game.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/cartimage.h"
#include "src/controls.h"
#include "src/netplay.h"
#include "src/platform/fileid.h"
#include "src/platform/files.h"
#include "src/platform/folder.h"
#include "src/recomp.h"

Snes* newSnes() {
  Snes* snes = snes_init();
  if (!snes || !snes_loadRom(snes, g_rom, romSize)) exit(1);
  snes_setPixelFormat(snes, pixelFormatRGBX);
  // Translations whose bytes this image does not hold run interpreted.
  guardCheck(snes);
  return snes;
}

void runFrame(Snes* snes, CpuExecHook hook) {
  cpu_execHook = hook;
  snes_runFrame(snes);
  cpu_execHook = nullptr;
}

void applyButtons(Snes* snes, int port, uint16_t mask) {
  for (int b = 0; b < 12; b++) snes_setButtonState(snes, port, b, (mask >> b) & 1);
}

uint32_t ramHash(const Snes* snes) { return ram_hash(snes); }

static std::string sramPath() { return std::string(g_base) + "vxrs.srm"; }

// The size of a battery file the machine refused at load, -1 when none was refused: saving
// moves that file aside first, so the player's file is never replaced without a word. So is a
// file that is there but could not be read (sramUnread). sramFile: that file's identity.
static long sramRefused = -1;
static bool sramUnread;
static struct stat sramFile;

void loadSram(Snes* snes) {
  sramRefused = -1;
  sramUnread = false;
  sramFile = {};
  std::string path = sramPath();
  finishCutSave(path);
  FILE* f = openRegular(path, "rb");
  if (!f) {
    // No file yet is the first start; anything else is said, as a failed save is.
    int e = errno;  // before anything else can change it
    if (e != ENOENT) {
      printf("can't read %s: %s\n", folder_shown(path).c_str(), fileErrorText(e).c_str());
      sramUnread = stat(path.c_str(), &sramFile) == 0 && S_ISREG(sramFile.st_mode);
    }
    return;
  }
  fstat(fileno(f), &sramFile);
  // One byte more than the largest battery RAM tells a longer file apart.
  static uint8_t buf[131073];
  size_t got = fread(buf, 1, sizeof buf, f);
  if (ferror(f)) {
    int e = errno;
    fclose(f);
    printf("can't read %s: %s\n", folder_shown(path).c_str(), fileErrorText(e).c_str());
    sramUnread = true;
    return;
  }
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : (long)got;
  fclose(f);
  if (got == sizeof buf || !snes_loadBattery(snes, buf, (int)got)) sramRefused = size;
}

// The battery RAM's size at the save.
static int sramSize;

// Whether the machine takes the battery file at path: a regular file of the battery RAM's size
// that can be read, and not the one the load refused or could not read.
static bool sramTakes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || sameFile(st, sramFile)) return false;
  FILE* f = openRegular(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> buf((size_t)sramSize + 1);
  size_t got = fread(buf.data(), 1, buf.size(), f);
  bool read = !ferror(f);
  fclose(f);
  return read && got == (size_t)sramSize;
}

std::string saveSram(Snes* snes) {
  int size = snes_saveBattery(snes, nullptr);
  sramSize = size;
  if (size <= 0) return std::string();
  std::string path = sramPath();
  // A file the machine refused or could not read is kept aside, never replaced unread.
  std::string why;
  if (sramUnread) why = " could not be read";
  if (sramRefused >= 0)
    why = " (" + std::to_string(sramRefused) + " bytes) does not fit the cartridge's " + std::to_string(size) +
          "-byte battery RAM";
  std::vector<uint8_t> buf(size);
  snes_saveBattery(snes, buf.data());
  // The player's saved games are in there: the old file stays whole when the new one cannot
  // be written, and never without a word.
  std::string line;
  if (why.empty()) {
    saveFile(path, buf.data(), buf.size(), &line);
  } else if (saveKeepingAside(path, why, sramTakes, buf.data(), buf.size(), &line)) {
    sramUnread = false;
    sramRefused = -1;
  }
  return line;
}

void saveCoverage(const char* kind) {
  // Only where the folder was made for them: without it, nothing is asked and nothing said.
  if (!g_covNew || !isFolder(std::string(g_base) + "coverage")) return;
  std::string path = std::string(g_base) + "coverage/" + kind + "_" + std::to_string((uint32_t)time(nullptr)) + ".txt";
  covWrite(path.c_str());
}

// ---------------------------------------------------------------------------
// Bot

uint32_t g_rng = 12345;
static uint16_t botHeld;
static uint32_t botUntil;

static uint32_t rnd() {
  g_rng = g_rng * 1103515245u + 12345u;
  return g_rng >> 16;
}

void botReset(uint32_t seed) {
  g_rng = seed;
  botHeld = 0;
  botUntil = 0;
}

uint16_t botButtons(uint32_t frame) {
  static const int dirs[5] = {0, BTN_LEFT, BTN_RIGHT, BTN_UP, BTN_DOWN};
  static const int btns[6] = {BTN_B, BTN_Y, BTN_A, BTN_X, BTN_L, BTN_R};
  if (frame < 300) return 0;
  if (frame < 2400) {
    uint32_t r = frame % 40;
    if (r <= 1) return 1u << BTN_START;
    if (r == 20 || r == 21) return 1u << BTN_B;
    return 0;
  }
  uint32_t m = frame % 1200;
  if (m == 0 || m == 1 || m == 30 || m == 31) return 1u << BTN_START;
  if (frame < botUntil) return botHeld;
  botHeld = 0;
  uint16_t mask = 0;
  if (rnd() % 100 < 70) {
    int d = dirs[rnd() % 5];
    if (d != 0) {
      mask = 1u << d;
      botHeld = mask;
    }
  }
  if (rnd() % 3 != 0) {
    mask |= 1u << btns[rnd() % 6];
    botHeld = mask;
  }
  botUntil = frame + 4 + rnd() % 27;
  return mask;
}

void applyBot(Snes* snes, uint32_t frame) {
  uint16_t m = botButtons(frame);
  applyButtons(snes, 1, m);
  applyButtons(snes, 2, m);
}
