// The running game: the machine built from the cartridge image, one frame with an execution
// hook, the players' buttons on the ports, the battery file, the coverage file and the bot.
// Every mode runs the game through these.
#pragma once

#include <cstdint>
#include <string>

struct Snes;
struct Cpu;
typedef bool (*CpuExecHook)(Cpu* cpu);

// A machine with g_rom loaded, picture in the host's format and the image guard applied;
// exits the program when the machine cannot be built.
Snes* newSnes();
// One frame with hook as the execution hook (null: interpreted), cleared again after it.
void runFrame(Snes* snes, CpuExecHook hook);
// A 12-bit joypad mask (BTN_ bits) on port 1 or 2.
void applyButtons(Snes* snes, int port, uint16_t mask);
// The work-RAM hash online play exchanges, so that the final hash lines of two PCs in
// lockstep agree.
uint32_t ramHash(const Snes* snes);

// The battery file "vxrs.srm" in the program folder; a missing file loads nothing. A save
// that fails prints one line and returns it (empty after a save).
void loadSram(Snes* snes);
std::string saveSram(Snes* snes);
// The new coverage of a mode into coverage/<kind>_<time>.txt; nothing without new coverage
// or without that folder.
void saveCoverage(const char* kind);

// Bot input: deterministic in frame order; both ports get the same mask.
uint16_t botButtons(uint32_t frame);
void botReset(uint32_t seed);
void applyBot(Snes* snes, uint32_t frame);
// Process-wide: the bot's generator. One input stream per process, shared in frame order by
// every mode that uses the bot; the network test's guest seeds its own so the sides differ.
extern uint32_t g_rng;
