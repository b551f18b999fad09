#include "src/main.h"

#include <SDL.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/audio.h"
#include "src/controls.h"
#include "src/lan.h"
#include "src/mpmenu.h"
#include "src/mpdialog.h"
#include "src/platform/mpview.h"
#include "src/platform/mpwin.h"
#include "src/platform/window.h"
#include "src/netplay.h"
#include "src/recomp.h"

char g_base[1024];
const char* g_romArg;
uint8_t* g_rom;
char g_lastHost[64];
const char* g_netHost;
const char* g_netJoin;
int g_netDelay;
int g_mpStart;
uint32_t g_hiddenTest;
int g_virtualPads;
bool g_audioOld;
bool g_shots;
bool g_consoleFilter = true;
int g_cfgPort = 7845;
int g_cfgDelay = 3;
const char* g_shotTag = "run";
uint32_t g_rng = 12345;
bool g_loopbackOnly;

const uint32_t romCrc32 = VX_ROM_CRC32;

static const char romName[] = "Vexaris (USA).sfc";

// ---------------------------------------------------------------------------
// Command line

// Leading decimal digits; a word without any gives 0. Saturates instead of wrapping.
static uint32_t decimalPrefix(const char* s) {
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return (uint32_t)v;
}

static int decimalInt(const char* s) {
  uint32_t v = decimalPrefix(s);
  return v > INT_MAX ? INT_MAX : (int)v;
}

static void setMode(MainArgs* a, const char* mode) { snprintf(a->mode, sizeof a->mode, "%s", mode); }

void parseArgs(int argc, char** argv, MainArgs* a) {
  for (int i = 1; i < argc; i++) {
    const char* w = argv[i];
    bool has1 = i + 1 < argc;
    if (!strcmp(w, "--rom") && has1) {
      g_romArg = argv[++i];
      snprintf(a->romPath, sizeof a->romPath, "%s", g_romArg);
    } else if (!strcmp(w, "--import") && has1) {
      setMode(a, "import");
      a->importPath = argv[++i];
    } else if (!strcmp(w, "--interp")) {
      setMode(a, "interp");
    } else if (!strcmp(w, "--bot")) {
      setMode(a, "bot");
    } else if (!strcmp(w, "--test-controls")) {
      setMode(a, "test-controls");
    } else if (!strcmp(w, "--shots")) {
      g_shots = true;
    } else if (!strcmp(w, "--audio-old")) {
      g_audioOld = true;
    } else if (!strcmp(w, "--no-console-filter")) {
      g_consoleFilter = false;
    } else if (!strcmp(w, "--host")) {
      if (has1 && argv[i + 1][0] != '-') {
        g_netHost = argv[++i];
      } else {
        g_netHost = "";
      }
    } else if (!strcmp(w, "--join") && has1) {
      g_netJoin = argv[++i];
    } else if (!strcmp(w, "--delay") && has1) {
      g_netDelay = decimalInt(argv[++i]);
    } else if (!strcmp(w, "--mp") && has1) {
      g_mpStart = !strcmp(argv[++i], "join") ? 2 : 1;
    } else if (!strcmp(w, "--mp-selftest")) {
      setMode(a, "mp-selftest");
    } else if (!strcmp(w, "--find-hosts") && has1) {
      setMode(a, "find-hosts");
      a->n = decimalPrefix(argv[++i]);
    } else if (!strcmp(w, "--hidden-test") && has1) {
      g_hiddenTest = decimalPrefix(argv[++i]);
    } else if (!strcmp(w, "--virtual-pads") && has1) {
      g_virtualPads = decimalInt(argv[++i]);
    } else if (!strcmp(w, "--loopback")) {
      g_loopbackOnly = true;
    } else if (!strcmp(w, "--nettest") && i + 3 < argc) {
      setMode(a, "nettest");
      g_netJoin = argv[++i];
      g_netHost = argv[++i];
      a->n = decimalPrefix(argv[++i]);
    } else if ((!strcmp(w, "--trace") || !strcmp(w, "--verify") || !strcmp(w, "--bench") ||
                !strcmp(w, "--wav") || !strcmp(w, "--sprites")) &&
               has1) {
      setMode(a, w + 2);
      a->n = decimalPrefix(argv[++i]);
    }
  }
}

bool isPlayMode(const char* mode) {
  return !strcmp(mode, "play") || !strcmp(mode, "interp") || !strcmp(mode, "bot");
}

// ---------------------------------------------------------------------------
// Cartridge image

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

Snes* newSnes() {
  Snes* snes = snes_init();
  if (!snes || !snes_loadRom(snes, g_rom, romSize)) exit(1);
  snes_setPixelFormat(snes, pixelFormatRGBX);
  // Translations whose bytes this image does not hold run interpreted.
  guardCheck(snes);
  return snes;
}

// ---------------------------------------------------------------------------
// Settings

static void settingsPath(char* out, int n) { snprintf(out, n, "%ssettings.ini", g_base); }

void cfgLoad() {
  char path[1200];
  settingsPath(path, sizeof path);
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[200];
  while (fgets(line, sizeof line, f)) {
    int num = 0, value = 0;
    char text[64], key[64];
    if (sscanf(line, " player%d = %63[^;\r\n]", &num, text) == 2 && (num == 1 || num == 2)) {
      controls_fromText(num - 1, text);
    } else if (sscanf(line, " last_host = %63[^ ;\r\n]", text) == 1) {
      snprintf(g_lastHost, sizeof g_lastHost, "%s", text);
    } else if (sscanf(line, " %63[a-z_] = %d", key, &value) == 2) {
      if (!strcmp(key, "net_port") && value >= 1 && value <= 65535) g_cfgPort = value;
      if (!strcmp(key, "net_delay") && value >= 1 && value <= 30) g_cfgDelay = value;
    }
  }
  fclose(f);
}

void cfgSave() {
  char p1[32], p2[32], path[1200];
  controls_toText(0, p1, sizeof p1);
  controls_toText(1, p2, sizeof p2);
  settingsPath(path, sizeof path);
  FILE* f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "; Vexaris - native: settings (Multiplayer and Controllers menus)\n");
  fprintf(f, "net_port = %d    ; TCP port a hosted game listens on\n", g_cfgPort);
  fprintf(f, "net_delay = %d      ; frames of input delay (2 = same city, 3-4 = far away)\n", g_cfgDelay);
  fprintf(f, "last_host = %s\n", g_lastHost);
  fprintf(f, "player1 = %s      ; auto (keyboard + first free controller), keyboard, controller N\n", p1);
  fprintf(f, "player2 = %s      ; auto (next free controller), keyboard, controller N\n", p2);
  fclose(f);
}

void choiceArgs(const mp_choice* c, char* text) {
  if (c->mode == MP_HOST) {
    g_cfgPort = c->port;
    g_cfgDelay = c->delay;
    snprintf(text, 200, "--host %d --delay %d", c->port, c->delay);
  } else {
    snprintf(g_lastHost, sizeof g_lastHost, "%s", c->addr);
    if (strchr(c->addr, ':')) {
      snprintf(text, 200, "--join %s", c->addr);
    } else {
      snprintf(text, 200, "--join %s:%d", c->addr, c->port);
    }
  }
  cfgSave();
}

// ---------------------------------------------------------------------------
// Machine helpers

void runFrame(Snes* snes, CpuExecHook hook) {
  cpu_execHook = hook;
  snes_runFrame(snes);
  cpu_execHook = nullptr;
}

void applyButtons(Snes* snes, int port, uint16_t mask) {
  for (int b = 0; b < 12; b++) snes_setButtonState(snes, port, b, (mask >> b) & 1);
}

// The hash online play exchanges, so that the final hash lines of two PCs in lockstep agree.
uint32_t ramHash(const Snes* snes) { return ram_hash(snes); }

static void sramPath(char* out, int n) { snprintf(out, n, "%svxrs.srm", g_base); }

void loadSram(Snes* snes) {
  char path[1200];
  sramPath(path, sizeof path);
  FILE* f = fopen(path, "rb");
  if (!f) return;
  static uint8_t buf[131072];
  size_t got = fread(buf, 1, sizeof buf, f);
  fclose(f);
  snes_loadBattery(snes, buf, (int)got);
}

void saveSram(Snes* snes) {
  int size = snes_saveBattery(snes, nullptr);
  if (size <= 0) return;
  uint8_t* buf = (uint8_t*)malloc(size);
  if (!buf) return;
  snes_saveBattery(snes, buf);
  char path[1200];
  sramPath(path, sizeof path);
  FILE* f = fopen(path, "wb");
  bool ok = f && fwrite(buf, 1, size, f) == (size_t)size;
  if (f && fclose(f) != 0) ok = false;
  // The player's saved games are in there: never lose them without a word.
  if (!ok) printf("can't write %s\n", path);
  free(buf);
}

// ---------------------------------------------------------------------------
// Bot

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

// ---------------------------------------------------------------------------
// Reports, screenshots, WAV files

using Clock = std::chrono::steady_clock;

// Wall-clock seconds: the reports measure speed as the player sees it.
static double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(Snes* snes, double seconds, uint32_t frames) {
  (void)snes;
  uint64_t total = rc_icount + g_missRom + g_missRam;
  double pr = total ? 100.0 * rc_icount / total : 0;
  double pm = total ? 100.0 * g_missRom / total : 0;
  double pa = total ? 100.0 * g_missRam / total : 0;
  printf("%u frames in %.2fs (%.1f fps); %d instructions recompiled\n"
         "executed: %.3f%% recompiled, %.3f%% interpreted from ROM, %.3f%% interpreted from RAM; "
         "%llu new coverage entries\n",
         frames, seconds, seconds > 0 ? frames / seconds : 0.0, rc_insn_count, pr, pm, pa,
         (unsigned long long)g_covNew);
}

void saveShot(Snes* snes, uint32_t frame) {
  static uint8_t pixels[512 * 480 * 4];
  snes_setPixels(snes, pixels);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, 512, 480, 32, 2048, SDL_PIXELFORMAT_RGBX8888);
  if (!s) return;
  char path[1200];
  snprintf(path, sizeof path, "%sbuild/shots_%s/f%06u.bmp", g_base, g_shotTag, frame);
  SDL_SaveBMP(s, path);
  SDL_FreeSurface(s);
}

static void put16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}

static void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

void wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate) {
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + 4 * frames);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, 4 * rate);
  put16(h + 32, 4);
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, 4 * frames);
  fwrite(h, 1, sizeof h, f);
}

void wavHeader(FILE* f, uint32_t frames) { wavHeaderRate(f, frames, 48000); }

// The new coverage of a mode into coverage/<kind>_<time>.txt; nothing without new coverage.
static void saveCoverage(const char* kind) {
  if (!g_covNew) return;
  char path[1200];
  snprintf(path, sizeof path, "%scoverage/%s_%u.txt", g_base, kind, (uint32_t)time(nullptr));
  covWrite(path);
}

// ---------------------------------------------------------------------------
// Developer modes

int modeTrace(uint32_t n) {
  Snes* snes = newSnes();
  Clock::time_point t0 = Clock::now();
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookTrace);
    if (f % 3600 == 0) printf("frame %u, %llu entries\n", f, (unsigned long long)g_covNew);
    if (g_shots && f % 600 == 0) saveShot(snes, f);
  }
  printf("traced %u frames in %.1fs\n", n, secondsSince(t0));
  saveCoverage("trace_bot");
  snes_free(snes);
  return 0;
}

int modeVerify(uint32_t n) {
  Snes* a = newSnes();
  Snes* b = newSnes();
  int size = snes_saveState(a, nullptr);
  uint8_t* sa = (uint8_t*)malloc(size);
  uint8_t* sb = (uint8_t*)malloc(size);
  if (!sa || !sb) {
    printf("out of memory for the snapshots\n");
    return 1;
  }
  Clock::time_point t0 = Clock::now();
  for (uint32_t f = 0; f < n; f++) {
    uint16_t m = botButtons(f);
    applyButtons(a, 1, m);
    applyButtons(a, 2, m);
    applyButtons(b, 1, m);
    applyButtons(b, 2, m);
    runFrame(a, nullptr);
    runFrame(b, hookRecomp);
    int na = snes_saveState(a, sa);
    int nb = snes_saveState(b, sb);
    int common = na < nb ? na : nb;
    int off = -1;
    for (int i = 0; i < common; i++) {
      if (sa[i] != sb[i]) {
        off = i;
        break;
      }
    }
    if (off < 0 && na != nb) off = common;
    if (off >= 0) {
      printf("MISMATCH after frame %u at state offset %d (cpu a: k=%02x pc=%04x  b: k=%02x pc=%04x)\n", f, off,
             a->cpu->k, a->cpu->pc, b->cpu->k, b->cpu->pc);
      free(sa);
      free(sb);
      snes_free(a);
      snes_free(b);
      return 1;
    }
  }
  double s = secondsSince(t0);
  printf("verify OK: %u frames identical to the interpreter (full machine state)\n", n);
  report(b, s, n);
  free(sa);
  free(sb);
  snes_free(a);
  snes_free(b);
  return 0;
}

int modeBench(uint32_t n) {
  Snes* snes = newSnes();
  Clock::time_point t0 = Clock::now();
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    if (g_shots && f % 1200 == 0) saveShot(snes, f);
  }
  report(snes, secondsSince(t0), n);
  saveCoverage("bench");
  snes_free(snes);
  return 0;
}

static unsigned shotLayers() {
  const char* v = getenv("VX_SHOT_LAYERS");
  return v ? (unsigned)strtoul(v, nullptr, 0) : 16u;
}

int modeSprites(uint32_t n) {
  Snes* snes = newSnes();
  static uint8_t snap[1048576];
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    if (f >= 600 && f % 60 == 0) {
      int size = snes_saveState(snes, snap);
      runFrame(snes, hookRecomp);
      g_shotTag = "full";
      saveShot(snes, f);
      snes_loadState(snes, snap, size);
      applyBot(snes, f);
      snes_setLayerMask(snes, shotLayers());
      snes_setBackdrop(snes, 0x7c1f);  // magenta
      runFrame(snes, hookRecomp);
      g_shotTag = "obj";
      saveShot(snes, f);
      snes_loadState(snes, snap, size);
      applyBot(snes, f);
    }
    runFrame(snes, hookRecomp);
  }
  snes_free(snes);
  return 0;
}

int modeWav(uint32_t n) {
  Snes* snes = newSnes();
  Resampler rs;
  rs_init(&rs, snes, 48000);
  rs.console = g_consoleFilter;
  char pOld[1200], pNew[1200], pRaw[1200];
  snprintf(pOld, sizeof pOld, "%sbuild/audio_old.wav", g_base);
  snprintf(pNew, sizeof pNew, "%sbuild/audio_new.wav", g_base);
  snprintf(pRaw, sizeof pRaw, "%sbuild/audio_raw.wav", g_base);
  FILE* fOld = fopen(pOld, "wb");
  FILE* fNew = fopen(pNew, "wb");
  FILE* fRaw = fopen(pRaw, "wb");
  if (!fOld || !fNew || !fRaw) {
    printf("can't write wav files\n");
    for (FILE* f : {fOld, fNew, fRaw}) {
      if (f) fclose(f);
    }
    snes_free(snes);
    return 1;
  }
  wavHeader(fOld, 0);
  wavHeader(fNew, 0);
  wavHeaderRate(fRaw, 0, 32040);
  uint16_t last;
  const int16_t* ring = snes_sampleRing(snes, &last);
  uint32_t rawCount = 0, newCount = 0;
  static int16_t buf[8192];
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    uint16_t now;
    snes_sampleRing(snes, &now);
    for (uint16_t p = last; p != now; p++) {
      fwrite(&ring[(p % snesSampleRingPairs) * 2], 2, 2, fRaw);
      rawCount++;
    }
    last = now;
    snes_setSamples(snes, buf, 800);
    fwrite(buf, 4, 800, fOld);
    int m = rs_pull(&rs, snes, 1.0, buf, 4096);
    fwrite(buf, 4, m, fNew);
    newCount += m;
  }
  rewind(fOld);
  wavHeader(fOld, 800 * n);
  rewind(fNew);
  wavHeader(fNew, newCount);
  rewind(fRaw);
  wavHeaderRate(fRaw, rawCount, 32040);
  fclose(fOld);
  fclose(fNew);
  fclose(fRaw);
  // No frame run yet (N = 0) leaves every ratio at 0 instead of dividing by zero.
  uint32_t vf = snes->frames;
  double q = vf ? (double)snes->cycles / vf : 0;
  printf("%u video frames in %u runFrame calls; per video frame: %.1f master cycles (real NTSC ~357366), "
         "%.3f S-DSP samples (real %.3f)\n",
         vf, n, q, vf ? (double)rawCount / vf : 0.0, q > 0 ? 32040 / (21477272.7 / q) : 0.0);
  printf("wrote %s (%u samples) and %s (%u samples, %.2f per frame)\n", pOld, 800 * n, pNew, newCount,
         n ? (double)newCount / n : 0.0);
  snes_free(snes);
  return 0;
}

// ---------------------------------------------------------------------------
// Controller test

static int expectPlayers(const char* label, uint16_t e1, uint16_t e2) {
  SDL_GameControllerUpdate();
  uint16_t p1 = controls_player(0), p2 = controls_player(1);
  bool ok = p1 == e1 && p2 == e2;
  printf("%-58s player1=%03x player2=%03x  %s\n", label, p1, p2, ok ? "OK" : "FAIL");
  return ok ? 0 : 1;
}

static void padPress(SDL_Joystick* js, int button) {
  for (int b = 0; b < 21; b++) SDL_JoystickSetVirtualButton(js, b, b == button);
  for (int a = 0; a < 6; a++) SDL_JoystickSetVirtualAxis(js, a, 0);
}

static void detachVirtual(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) {
      SDL_JoystickDetachVirtual(i);
      return;
    }
  }
}

static void pumpControls() {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) controls_event(&ev);
}

static SDL_Joystick* openVirtual(int device, SDL_JoystickID* id) {
  *id = SDL_JoystickGetDeviceInstanceID(device);
  return SDL_JoystickOpen(device);
}

int modeTestControls() {
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  onlyVirtualPads();
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    printf("SDL init failed: %s\n", SDL_GetError());
    return 1;
  }
  int dev1 = attachVirtualPad();
  if (dev1 < 0) {
    printf("no virtual joystick: %s\n", SDL_GetError());
    return 1;
  }
  controls_init();
  SDL_JoystickID id1;
  SDL_Joystick* js1 = openVirtual(dev1, &id1);
  int fails = 0;

  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  padPress(js1, 0);
  fails += expectPlayers("one pad, both automatic: pad -> player 1", 0x001, 0);

  controls_choose(1, SRC_PAD, 0);
  Snes* snes = newSnes();
  int frames = 0;
  while (frames < 400 || (!snes->autoJoyRead && frames < 3600)) {
    runFrame(snes, hookRecomp);
    frames++;
  }
  printf("joypad auto-read on after %d frames: %s\n", frames, snes->autoJoyRead ? "yes" : "NO");

  struct Case {
    const char* label;
    int button;
    int axis;
    int16_t value;
    uint16_t mask;
  };
  static const Case cases[] = {
      {"pad A (bottom) -> SNES B", 0, -1, 0, 0x001},
      {"pad B (right) -> SNES A", 1, -1, 0, 0x100},
      {"pad X (left) -> SNES Y", 2, -1, 0, 0x002},
      {"pad Start -> SNES Start", 6, -1, 0, 0x008},
      {"pad D-pad right -> SNES Right", 14, -1, 0, 0x080},
      {"left stick left -> SNES Left", -1, 0, -32768, 0x040},
  };
  for (const Case& c : cases) {
    padPress(js1, c.button);
    if (c.axis >= 0) SDL_JoystickSetVirtualAxis(js1, c.axis, c.value);
    SDL_GameControllerUpdate();
    uint16_t p1 = controls_player(0), p2 = controls_player(1);
    applyButtons(snes, 1, p1);
    applyButtons(snes, 2, p2);
    runFrame(snes, hookRecomp);
    uint16_t r1 = snes->portAutoRead[0], r2 = snes->portAutoRead[1];
    uint16_t want = 0;
    for (int b = 0; b < 12; b++) {
      if (c.mask & (1u << b)) want |= 1u << (15 - b);
    }
    bool ok = p2 == c.mask && p1 == 0 && r1 == 0 && r2 == want;
    fails += !ok;
    printf("%-32s player2=%03x player1=%03x  game reads port2=%04x port1=%04x  %s\n", c.label, p2, p1, r2, r1,
           ok ? "OK" : "FAIL");
  }

  int dev2 = attachVirtualPad();
  if (dev2 < 0) {
    printf("no virtual joystick: %s\n", SDL_GetError());
    snes_free(snes);
    return 1;
  }
  pumpControls();
  SDL_JoystickID id2;
  SDL_Joystick* js2 = openVirtual(dev2, &id2);
  const char* n1 = controls_padName(0);
  const char* n2 = controls_padName(1);
  printf("controllers: 1 = %s, 2 = %s\n", n1 ? n1 : "-", n2 ? n2 : "-");
  if (controls_padCount() != 2) fails++;

  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  padPress(js1, 0);
  padPress(js2, 1);
  fails += expectPlayers("two same pads, both automatic: pad 1 -> P1, pad 2 -> P2", 0x001, 0x100);
  controls_choose(0, SRC_PAD, 1);
  fails += expectPlayers("player 1 picks controller 2: P2 (automatic) gets pad 1", 0x100, 0x001);
  controls_choose(1, SRC_PAD, 1);
  fails += expectPlayers("player 2 picks controller 2 too: P1 back on automatic", 0x001, 0x100);
  controls_choose(0, SRC_KEYBOARD, 0);
  fails += expectPlayers("player 1 keyboard only: pad 1 unused", 0, 0x100);
  controls_choose(1, SRC_KEYBOARD, 0);
  fails += expectPlayers("player 2 takes the keyboard: P1 automatic, pad 1", 0x001, 0);

  controls_choose(0, SRC_PAD, 0);
  controls_choose(1, SRC_PAD, 1);
  SDL_GameControllerUpdate();
  uint16_t e = controls_everything();
  fails += e != 0x101;
  printf("%-58s everything=%03x          %s\n", "online: both chosen devices drive this PC's player", e,
         e == 0x101 ? "OK" : "FAIL");

  SDL_JoystickClose(js1);
  detachVirtual(id1);
  pumpControls();
  fails += expectPlayers("pad 1 unplugged: P2 keeps controller 2, P1 has none", 0, 0x100);

  char t1[32], t2[32];
  controls_toText(0, t1, sizeof t1);
  controls_toText(1, t2, sizeof t2);
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  controls_fromText(0, t1);
  controls_fromText(1, t2);
  bool same = g_playerInput[0].kind == SRC_PAD && g_playerInput[0].pad == 0 && g_playerInput[1].kind == SRC_PAD &&
              g_playerInput[1].pad == 1;
  fails += !same;
  printf("settings text \"%s\" / \"%s\" reads back the same: %s\n", t1, t2, same ? "OK" : "FAIL");

  SDL_JoystickClose(js2);
  detachVirtual(id2);
  pumpControls();
  SDL_GameControllerUpdate();
  bool idle = controls_padCount() == 0 && controls_player(0) == 0 && controls_player(1) == 0;
  fails += !idle;
  printf("all controllers unplugged -> both players idle: %s\n", idle ? "OK" : "FAIL");

  if (fails) {
    printf("controls test FAILED (%d)\n", fails);
  } else {
    printf("controls test passed\n");
  }
  snes_free(snes);
  SDL_Quit();
  return fails ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Online play and menu steps of the play loop. Offline and without a menu bar these
// do nothing; the online-play and menu modules fill them in.

static Net net;  // the online session of the play loop

// Start-up: the ROM identity and loopback setting that online play uses.
static void onlinePrepare() {
  net_loopback_only = g_loopbackOnly;
  net_rom_crc = romCrc32;
}
// Hosting or joining as the options ask, before the first frame; a problem goes into fail.
static void onlineStart(Snes* snes, SDL_Window* win, char* fail, int failSize) {
  static const char badPort[] = "The port must be between 1 and 65535.\nPlaying offline.";
  if (!net_startup()) {
    snprintf(fail, failSize, "Windows networking failed to start.\nPlaying offline.");
  } else if (g_netHost) {
    int port = g_netHost[0] ? decimalInt(g_netHost) : g_cfgPort;
    if (port < 1 || port > 65535) {
      snprintf(fail, failSize, "%s", badPort);
    } else if (!net_host_listen(&net, port, g_netDelay)) {
      snprintf(fail, failSize, "Could not host: port %d is already in use (is another copy hosting?).\nPlaying offline.",
               port);
    }
  } else {
    SDL_SetWindowTitle(win, "Vexaris - native - connecting ...");
    if (!net_address_port(g_netJoin)) {
      snprintf(fail, failSize, "%s", badPort);
    } else if (!net_join(&net, g_netJoin, snes, 10000)) {
      snprintf(fail, failSize,
               "Could not join the game at %s.\nNo answer from the host, or it runs a different ROM.\nPlaying offline.",
               g_netJoin);
    } else if (!g_hiddenTest) {
      snprintf(g_lastHost, sizeof g_lastHost, "%s", g_netJoin);
      if (char* colon = strrchr(g_lastHost, ':')) *colon = 0;
      cfgSave();
    }
  }
}
static bool onlineActive() { return net.state != NET_OFF; }  // a session in any state but off
static bool onlinePlaying() { return net.state == NET_PLAYING; }
static bool onlineHostWaiting() { return net.is_host && net.state == NET_HOST_WAITING; }
static const char* onlineStatus() { return net.status; }
// While hosting and waiting: accept the partner and start lockstep.
static void onlineHostPoll(Snes* snes) { net_host_poll(&net, snes); }
// Both players' masks for this lockstep frame; false while the partner's
// input is not there yet.
static bool onlineNextFrame(uint16_t local, uint16_t* p1, uint16_t* p2) { return net_next_frame(&net, local, p1, p2); }
static void onlineAfterFrame(Snes* snes) { net_after_frame(&net, snes); }
// At the end: the online summary line and closing the session.
static void onlineEnd(Snes* snes) {
  if (net.state != NET_OFF) {
    printf("online: %s, %u lockstep frames, %u desyncs, final RAM hash %08x\n", net.status, net.frame, net.desyncs,
           ramHash(snes));
  }
  net_close(&net);
}

// The menu bar; returns the native window, or null without one.
static void* menuAttach(SDL_Window* win, bool online) { return mp_attach(win, online); }
static void menuShow(void* native, bool show) { mp_show_menu((MpWindow*)native, show); }
static void menuRefresh(void* native) { mp_refresh_controllers((MpWindow*)native); }
// A window-system event as a menu command (MP_ codes), with player and choice.
static int menuCommand(const SDL_Event* ev, int* player, int* choice) { return mp_event_command(ev, player, choice); }
// The Host or Join dialog during play; true when confirmed.
static bool menuDialog(SDL_Window* win, bool join, mp_choice* choice) {
  return mp_dialog(win, join, g_cfgPort, g_cfgDelay, g_lastHost, choice) == 1;
}
static void menuPostTest(void* native, int player, int choice) { mp_post_testcmd((MpWindow*)native, player, choice); }

// ---------------------------------------------------------------------------
// Play loop

static const double framePeriod = 0.016639267339780495;  // 1 / 60.0988 s
static const double frameEarly = 0.014639267339780495;   // the period minus 2 ms

int modePlay(bool interp, bool bot) {
  if (g_hiddenTest && g_virtualPads) onlyVirtualPads();
  PlayWindow pw;
  if (!window_open(&pw, interp ? "VXRS (interpreter)" : "Vexaris - native", g_hiddenTest != 0,
                   g_hiddenTest ? g_virtualPads : 0))
    return 1;
  SDL_Window* win = pw.win;
  SDL_Renderer* ren = pw.ren;
  SDL_Texture* tex = pw.tex;
  SDL_AudioDeviceID audio = pw.audio;

  controls_init();
  Snes* snes = newSnes();
  loadSram(snes);

  char fail[400] = "";
  bool guest = false;
  if (g_netHost || g_netJoin) {
    onlineStart(snes, win, fail, sizeof fail);
    guest = g_netJoin && onlinePlaying();
  }
  void* native = menuAttach(win, onlineActive());
  if (native) {
    // The client area below the bar is 1024x896.
    SDL_SetWindowSize(win, 1024, 896 + mp_bar_height((MpWindow*)native));
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  if (fail[0]) {
    printf("online: %s\n", fail);
    if (native && !g_hiddenTest) mp_message(win, fail);
  }

  int rate = pw.rate;
  Resampler rs;
  rs_init(&rs, snes, rate);
  rs.console = g_consoleFilter;
  double target = 0.05 * rate;
  CpuExecHook hook = interp ? hookTrace : hookRecomp;

  static int16_t samples[8192];
  static int minQueued = 1073741824;
  static uint64_t sent, sent0, t0;
  static uint32_t vfs;
  uint64_t freq = SDL_GetPerformanceFrequency();
  uint64_t last = SDL_GetPerformanceCounter();
  double acc = 0;
  uint32_t frame = 0, underruns = 0, drops = 0;
  bool running = true, relaunch = false, fullscreen = false, testPosted = false;
  char relaunchArgs[192] = "";

  while (running) {
    int menuCmd = 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (mp_window_event((MpWindow*)native, &ev)) continue;  // taken by the menu bar
      if (ev.type == SDL_QUIT) {
        running = false;
      } else if (ev.type == SDL_KEYDOWN) {
        SDL_Keycode key = ev.key.keysym.sym;
        if (key == SDLK_ESCAPE) {
          running = false;
        } else if (key == SDLK_RETURN && (ev.key.keysym.mod & KMOD_ALT)) {
          fullscreen = !fullscreen;
          if (fullscreen) {
            SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
            menuShow(native, false);
          } else {
            menuShow(native, true);
            SDL_SetWindowFullscreen(win, 0);
          }
        } else if (key == SDLK_F1) {
          if (!onlinePlaying()) snes_reset(snes, false);
        } else if (key == SDLK_F2) {
          rs.console = !rs.console;
          printf("console DAC filter %s\n", rs.console ? "on" : "off");
        }
      } else if (ev.type == mp_event_type()) {
        int player = 0, choice = 0;
        int cmd = menuCommand(&ev, &player, &choice);
        if (cmd == MP_TESTCMD) {
          printf("window: menu command reached the game loop\n");
        } else if (cmd == MP_CONTROLLER) {
          InputKind kind = choice == 0 ? SRC_AUTO : choice == 1 ? SRC_KEYBOARD : SRC_PAD;
          controls_choose(player, kind, choice - 2);
          menuRefresh(native);
          if (!g_hiddenTest) cfgSave();
        } else if (cmd != MP_NONE) {
          menuCmd = cmd;
        }
      } else {
        controls_event(&ev);
      }
    }
    if (controls_takeChanged()) menuRefresh(native);

    if (menuCmd == MP_LEAVE) {
      relaunch = true;
      break;
    }
    if (menuCmd == MP_HOST || menuCmd == MP_JOIN) {
      mp_choice choice = {};
      if (menuDialog(win, menuCmd == MP_JOIN, &choice)) {
        char args[200];
        choiceArgs(&choice, args);
        snprintf(relaunchArgs, sizeof relaunchArgs, "%.191s", args);
        relaunch = true;
        break;
      }
      last = SDL_GetPerformanceCounter();  // no catch-up for the time the dialog was open
      acc = 0;
    }

    if (g_hiddenTest) {
      if (!testPosted && native && frame >= 60) {
        menuPostTest(native, g_virtualPads ? 1 : -1, 2);
        testPosted = true;
      }
      if (frame >= g_hiddenTest) {
        if (native && g_virtualPads) menuPostTest(native, -1, 0);
        break;
      }
    }

    bool audioPaced = audio && !g_audioOld;
    uint64_t now = SDL_GetPerformanceCounter();
    acc += (double)(now - last) / freq;
    if (acc > 0.1) acc = 0.1;
    int ran = 0;
    bool stopped = false;  // at the pacing check or waiting for the partner
    for (;;) {
      // The hidden test runs exactly its frame count, even when a pass catches up.
      if (g_hiddenTest && frame >= g_hiddenTest) break;
      int queued = window_queued(&pw);
      if (!audioPaced) {
        if (acc < frameEarly) {
          stopped = true;
          break;
        }
        acc -= framePeriod;
      } else if (queued >= target) {
        stopped = true;
        break;
      }
      uint16_t local = bot ? botButtons(frame) : onlinePlaying() ? controls_everything() : controls_player(0);
      uint16_t p1 = local, p2 = controls_player(1);
      if (onlineHostWaiting()) onlineHostPoll(snes);
      if (onlinePlaying() && !onlineNextFrame(local, &p1, &p2)) {
        if (!audioPaced) acc += framePeriod;
        stopped = true;
        break;
      }
      if (audio && frame > 120 && queued == 0) {
        underruns++;
        printf("audio underrun at frame %u (video frame %u)\n", frame, snes->frames);
      }
      applyButtons(snes, 1, p1);
      applyButtons(snes, 2, p2);
      uint32_t before = snes->frames;
      runFrame(snes, hook);
      onlineAfterFrame(snes);
      if (!audioPaced) {
        uint32_t d = snes->frames - before;
        if (d > 1) acc -= (d - 1) / 60.0988;
      }
      frame++;
      if (audio) {
        if (g_audioOld) {
          snes_setSamples(snes, samples, 800);
          if (queued <= 4800) {
            window_queue(&pw, samples, 800);
          } else {
            drops++;
          }
        } else {
          int m = rs_pull(&rs, snes, 1.0, samples, 4096);
          window_queue(&pw, samples, m);
          sent += m;
          if (frame > 120) {
            if (queued < minQueued) minQueued = queued;
            if (frame % 600 == 0) {
              double s = t0 ? (double)(now - t0) / freq : 0;
              double vps = s > 0 ? (snes->frames - vfs) / s : 0;
              double sps = s > 0 ? (sent - sent0) / s : 0;
              printf("audio queue: lowest %d (%.1f ms), target %.0f | %.3f video fps, %.1f samples/s\n", minQueued,
                     minQueued * 1000.0 / rate, target, vps, sps);
              minQueued = 1073741824;
              t0 = now;
              sent0 = sent;
              vfs = snes->frames;
            }
          }
        }
      }
      window_upload(&pw, snes);
      if (!interp) {
        char title[256];
        if (frame % 30 == 0 && onlineActive()) {
          snprintf(title, sizeof title, "Vexaris - native - %.200s", onlineStatus());
          SDL_SetWindowTitle(win, title);
        } else if (frame % 300 == 0) {
          uint64_t total = rc_icount + g_missRom + g_missRam;
          snprintf(title, sizeof title, "Vexaris - native (%.2f%% recompiled)",
                   total ? 100.0 * rc_icount / total : 0.0);
          SDL_SetWindowTitle(win, title);
        }
      }
      if (++ran == 4) break;
    }
    if (stopped && ran == 0) SDL_Delay(1);
    last = now;

    SDL_Rect src = {0, 16, 512, 448};
    mp_present((MpWindow*)native, ren, tex, &src);
  }

  onlineEnd(snes);
  if (!guest && !g_hiddenTest) saveSram(snes);
  printf("audio (%s): %u underruns, %u dropped blocks in %u frames\n", g_audioOld ? "old" : "new", underruns, drops,
         frame);
  if (!g_hiddenTest) saveCoverage("play");
  snes_free(snes);
  window_close(&pw);
  if (relaunch) {
    char line[1500];
    if (g_romArg) {
      snprintf(line, sizeof line, "%s --rom \"%s\"", relaunchArgs, g_romArg);
    } else {
      snprintf(line, sizeof line, "%s", relaunchArgs);
    }
    mp_relaunch(line);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Start-up

bool findImage(const MainArgs& args) {
  char path[1200];
  bool ok;
  if (args.romPath[0]) {
    ok = loadRom(args.romPath);
  } else {
    snprintf(path, sizeof path, "%s%s", g_base, romName);
    ok = loadRom(path);
    if (!ok) {
      snprintf(path, sizeof path, "%s../%s", g_base, romName);
      ok = loadRom(path);
    }
  }
  if (ok) return true;
  if (!isPlayMode(args.mode) || g_hiddenTest) return false;
  for (;;) {
    char picked[1200];
    if (!mp_ask_rom(picked, sizeof picked)) return false;
    char why[1300] = "";
    if (importRom(picked, why, sizeof why)) return true;
    // A copy that could not be written is not the user's wrong pick: say what happened.
    mp_message(nullptr, why[0] ? why : "That file is not Vexaris (USA).\nPick another file.");
  }
}

// Before play with --mp: the Host or Join dialog; a confirmed choice becomes the online
// options of this run.
static void dialogBeforePlay(const MainArgs& args) {
  if (!g_mpStart || g_netHost || g_netJoin || strcmp(args.mode, "play")) return;
  mp_choice choice = {};
  if (!mp_dialog(nullptr, g_mpStart == 2, g_cfgPort, g_cfgDelay, g_lastHost, &choice)) return;
  char text[200];
  choiceArgs(&choice, text);
  static char option[200];
  if (choice.mode == MP_HOST) {
    snprintf(option, sizeof option, "%d", choice.port);
    g_netHost = option;
    g_netDelay = choice.delay;
  } else {
    snprintf(option, sizeof option, "%s", text + strlen("--join "));
    g_netJoin = option;
  }
}

int shellMain(int argc, char** argv) {
  SDL_SetMainReady();
  char* base = SDL_GetBasePath();
  if (base) {
    snprintf(g_base, sizeof g_base, "%s", base);
    SDL_free(base);
  }
  MainArgs args = {};
  setMode(&args, "play");
  parseArgs(argc, argv, &args);

  char path[1200];
  if (isPlayMode(args.mode)) {
    snprintf(path, sizeof path, "%svxrs.log", g_base);
    mp_logfile(path);
  } else {
    mp_console();
  }
  setvbuf(stdout, nullptr, _IONBF, 0);

  cfgLoad();
  if (g_netDelay < 1 || g_netDelay > 30) g_netDelay = g_cfgDelay;
  if (g_hiddenTest || !strcmp(args.mode, "nettest")) g_loopbackOnly = true;
  lan_loopback_only = g_loopbackOnly;

  if (!strcmp(args.mode, "find-hosts")) return modeFindHosts((int)(args.n > INT_MAX ? INT_MAX : args.n));
  if (!strcmp(args.mode, "mp-selftest")) return mp_selftest(g_cfgPort, g_cfgDelay);
  if (!strcmp(args.mode, "import")) return importRom(args.importPath) ? 0 : 1;

  if (!findImage(args)) return 1;

  onlinePrepare();
  if (!covAlloc()) {
    printf("out of memory for the coverage bitmap\n");
    return 1;
  }
  dialogBeforePlay(args);

  const char* mode = args.mode;
  if (!strcmp(mode, "nettest")) return modeNetTest(g_netJoin, g_netHost, args.n);
  if (!strcmp(mode, "trace")) return modeTrace(args.n);
  if (!strcmp(mode, "verify")) return modeVerify(args.n);
  if (!strcmp(mode, "bench")) return modeBench(args.n);
  if (!strcmp(mode, "sprites")) return modeSprites(args.n);
  if (!strcmp(mode, "wav")) return modeWav(args.n);
  if (!strcmp(mode, "test-controls")) return modeTestControls();
  return modePlay(!strcmp(mode, "interp"), !strcmp(mode, "bot"));
}
