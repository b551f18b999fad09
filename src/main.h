// The application shell: start-up, command line and modes, cartridge image check and
// import, settings, the play loop, the developer modes and the bot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Snes;
struct Cpu;
struct mp_choice;
typedef bool (*CpuExecHook)(Cpu* cpu);

// Shell globals.
extern char g_base[1024];
extern const char* g_romArg;
extern uint8_t* g_rom;
extern char g_lastHost[64];
extern const char* g_netHost;
extern const char* g_netJoin;
extern int g_netDelay;
extern int g_mpStart;
extern uint32_t g_hiddenTest;
extern int g_virtualPads;
extern bool g_audioOld;
extern bool g_shots;
extern bool g_consoleFilter;
extern int g_cfgPort;
extern int g_cfgDelay;
extern const char* g_shotTag;
extern uint32_t g_rng;
// --loopback, the hidden test and the network test: online play and LAN discovery
// stay on 127.0.0.1.
extern bool g_loopbackOnly;

enum {
  romSize = 4194304,
  romHeaderSize = 512,
  romBufferSize = romSize + romHeaderSize + 1,  // one more tells a longer file from a headered one
};
// CRC-32 of the supported release (a build setting).
extern const uint32_t romCrc32;

// What the command line chose besides the option globals.
struct MainArgs {
  char romPath[1200];
  char mode[16];
  const char* importPath;
  uint32_t n;
};
void parseArgs(int argc, char** argv, MainArgs* args);
bool isPlayMode(const char* mode);
// The cartridge image for the mode: the --rom path, else the program folder's copy, else
// one in its parent; play modes then ask the user. True when g_rom holds it.
bool findImage(const MainArgs& args);
// The program: returns the exit code.
int shellMain(int argc, char** argv);

uint32_t crc32(const uint8_t* data, size_t length);
bool loadRom(const char* path);
// why (when given) receives the reason of a failure: the line printed for it.
bool importRom(const char* path, char* why = nullptr, int whySize = 0);
Snes* newSnes();

void cfgLoad();
void cfgSave();
void choiceArgs(const mp_choice* choice, char* text);

// Machine helpers shared by every mode.
void runFrame(Snes* snes, CpuExecHook hook);
void applyButtons(Snes* snes, int port, uint16_t mask);
uint32_t ramHash(const Snes* snes);
void loadSram(Snes* snes);
void saveSram(Snes* snes);

// Bot input: deterministic in frame order.
uint16_t botButtons(uint32_t frame);
void botReset(uint32_t seed);
void applyBot(Snes* snes, uint32_t frame);

void report(Snes* snes, double seconds, uint32_t frames);
void saveShot(Snes* snes, uint32_t frame);
void wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate);
void wavHeader(FILE* f, uint32_t frames);

int modePlay(bool interp, bool bot);
int modeTrace(uint32_t n);
int modeVerify(uint32_t n);
int modeBench(uint32_t n);
int modeSprites(uint32_t n);
int modeWav(uint32_t n);
int modeTestControls();
// The network test (nettest.cpp): role "host" or "join", the port or address, the frame count.
int modeNetTest(const char* role, const char* place, uint32_t n);
void onlyVirtualPads();
