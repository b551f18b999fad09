// The play loop: the game in its window with sound, keyboard and controllers, the menu bar,
// and online play when the options ask for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/audio.h"
#include "src/game.h"
#include "src/netplay.h"
#include "src/options.h"
#include "src/platform/window.h"

struct MpWindow;

// Everything one run of the play loop holds.
struct Play {
  Options* o;
  bool interp, bot;
  PlayWindow pw;
  MpWindow* menu;  // the menu bar, or null without one
  Snes* snes;
  Net net;         // the online session
  bool guest;      // joined a game: the battery file is the host's
  Resampler rs;
  CpuExecHook hook;
  double target;   // stereo pairs the audio queue is kept at
  // Pacing: performance-counter ticks, and seconds of play time owed.
  uint64_t freq, last;
  double acc;
  uint32_t frame, underruns, drops;
  int16_t samples[8192];  // one frame's sound on its way to the queue
  // The audio queue report every 600 frames: the lowest fill, and what was sent since.
  int minQueued;
  uint64_t sent, sent0, t0;
  uint32_t vfs;
  bool running, relaunch, fullscreen, testPosted;
  bool frozenSaid;  // "frozen at frame N" printed (--freeze)
  bool saveFailed;  // a save on the way out (the battery, the settings of a confirmed dialog)
  bool relaunchFailed;  // the new copy could not be started
  bool ended;           // the end's work is done (playEnd)
  char relaunchArgs[192];
};

// Plays until the window closes (or the hidden test's frame count); interp runs the
// interpreter only, bot plays on bot input. A confirmed Host or Join dialog, or leaving an
// online game, relaunches the program with the new options. Returns the exit code: 1 when
// SDL cannot start, a save on the way out failed or the relaunch could not start, else 0.
int modePlay(Options* o, bool interp, bool bot);
// The words a relaunch starts the next copy with: the new options (blank-separated, as
// choiceArgs writes them), then the options of o that stay in force (keptArgs).
std::vector<std::string> relaunchWords(const char* options, const Options& o);

// Tests: called at the start of every pass, before its events (null: nothing).
extern void (*play_passHook)(Play* p);
// Tests: called once play's end has begun, its battery saved (null: nothing).
extern void (*play_endHook)();
// Tests: the performance counter each pass paces by (null: SDL's).
extern uint64_t (*play_counterHook)();
