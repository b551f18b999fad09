// The options record: what the command line asked of this run and what settings.ini holds,
// passed to every part that needs it. What stays process-wide is listed at the end, with why.
#pragma once

#include <cstdint>
#include <string>

// settings.ini's values besides the players' devices (those belong to the controller
// assignment, src/controls).
struct Settings {
  int port = 7845;         // net_port: the TCP port a hosted game listens on
  int delay = 3;           // net_delay: frames of input delay
  // last_host: an address as the Join dialog takes it, a port included; one written by hand
  // is kept whole, whatever it holds, and refused by the address rule when joined.
  std::string lastHost;
};

struct Options {
  // The mode and what it is given.
  char mode[16] = "play";  // play, interp, bot, trace, verify, bench, sprites, wav, nettest, ...
  uint32_t n = 0;          // the mode's count: frames, or seconds for find-hosts
  const char* importPath = nullptr;  // --import
  // Options; the pointers point into the argument vector.
  const char* romArg = nullptr;   // --rom as given: the image's path, passed on whole to a relaunch
  const char* netHost = nullptr;  // --host: the port text; the network test's place
  bool netHostPort = false;       // --host was given a port text (else the settings' port)
  const char* netJoin = nullptr;  // --join: the address; the network test's role
  int netDelay = 0;               // --delay (out of 1-30: the settings' delay)
  int mpStart = 0;                // --mp: 1 host, 2 join
  uint32_t hiddenTest = 0;        // --hidden-test: frames to run hidden
  int virtualPads = 0;            // --virtual-pads
  uint32_t freezeAt = 0;          // --freeze: frames to play before the picture stays (screenshots)
  bool audioOld = false;          // --audio-old
  bool shots = false;             // --shots
  bool consoleFilter = true;      // not --no-console-filter
  // --loopback, the hidden test and the network test: online play and LAN discovery stay on
  // 127.0.0.1.
  bool loopbackOnly = false;
  Settings cfg;
  // The command line's refused values: their lines, printed at the start, and whether a mode's
  // count or --hidden-test's that no later option replaced was among them (the program then
  // ends).
  std::string refused;
  bool countRefused = false;
};

// Process-wide, set once at start-up:
// the program folder, as the prefix of its files' names (it ends with a separator). It is
// where the executable lies, and every file the program reads or writes is in it. The folder
// is held open from the start and named through its descriptor ("/proc/self/fd/N/",
// folder_hold), so that its files stay in it when it is renamed or moved while the program
// runs; lines name them with folder_shown. Where it cannot be held, its path.
extern char g_base[4096];  // PATH_MAX: any folder the system can name
