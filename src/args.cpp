#include "src/args.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/decimal.h"
#include "src/printable.h"

static void setMode(Options* o, const char* mode) { snprintf(o->mode, sizeof o->mode, "%s", mode); }

// The number an option is given: decimal digits only, saturating at max. Anything else is
// refused with a line for the start to print, ending with what follows from it: false.
static bool number(Options* o, const char* option, const char* text, uint32_t* value, uint32_t max = UINT32_MAX,
                   const char* then = "not taken") {
  if (decimalNumber(text, value, max)) return true;
  o->refused += std::string(option) + " \"" + printable(text) + "\" is not a number (decimal digits only): " + then + "\n";
  return false;
}

// A count the run is made of (frames, seconds): one that is not a number ends the program.
static void count(Options* o, const char* option, const char* text, uint32_t* value) {
  if (!number(o, option, text, value, UINT32_MAX, "nothing is run")) o->countRefused = true;
}

void parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const char* w = argv[i];
    bool has1 = i + 1 < argc;
    if (!strcmp(w, "--rom") && has1) {
      o->romArg = argv[++i];
    } else if (!strcmp(w, "--import") && has1) {
      setMode(o, "import");
      o->importPath = argv[++i];
    } else if (!strcmp(w, "--interp")) {
      setMode(o, "interp");
    } else if (!strcmp(w, "--bot")) {
      setMode(o, "bot");
    } else if (!strcmp(w, "--test-controls")) {
      setMode(o, "test-controls");
    } else if (!strcmp(w, "--shots")) {
      o->shots = true;
    } else if (!strcmp(w, "--audio-old")) {
      o->audioOld = true;
    } else if (!strcmp(w, "--no-console-filter")) {
      o->consoleFilter = false;
    } else if (!strcmp(w, "--host")) {
      // Every option begins with "--": any other word after it is its port, "-1" and ""
      // included, to be refused as such.
      o->netHostPort = has1 && strncmp(argv[i + 1], "--", 2) != 0;
      o->netHost = o->netHostPort ? argv[++i] : "";
    } else if (!strcmp(w, "--join") && has1) {
      o->netJoin = argv[++i];
    } else if (!strcmp(w, "--delay") && has1) {
      uint32_t v;
      if (number(o, w, argv[++i], &v, INT_MAX)) o->netDelay = (int)v;
    } else if (!strcmp(w, "--mp") && has1) {
      o->mpStart = !strcmp(argv[++i], "join") ? 2 : 1;
    } else if (!strcmp(w, "--mp-selftest")) {
      setMode(o, "mp-selftest");
    } else if (!strcmp(w, "--find-hosts") && has1) {
      setMode(o, "find-hosts");
      count(o, w, argv[++i], &o->n);
    } else if (!strcmp(w, "--hidden-test") && has1) {
      count(o, w, argv[++i], &o->hiddenTest);
    } else if (!strcmp(w, "--freeze") && has1) {
      number(o, w, argv[++i], &o->freezeAt);
    } else if (!strcmp(w, "--virtual-pads") && has1) {
      uint32_t v;
      if (number(o, w, argv[++i], &v, INT_MAX)) o->virtualPads = (int)v;
    } else if (!strcmp(w, "--loopback")) {
      o->loopbackOnly = true;
    } else if (!strcmp(w, "--nettest") && i + 3 < argc) {
      setMode(o, "nettest");
      o->netJoin = argv[++i];
      o->netHost = argv[++i];
      count(o, w, argv[++i], &o->n);
    } else if ((!strcmp(w, "--trace") || !strcmp(w, "--verify") || !strcmp(w, "--bench") ||
                !strcmp(w, "--wav") || !strcmp(w, "--sprites")) &&
               has1) {
      setMode(o, w + 2);
      count(o, w, argv[++i], &o->n);
    }
  }
}

bool isPlayMode(const char* mode) {
  return !strcmp(mode, "play") || !strcmp(mode, "interp") || !strcmp(mode, "bot");
}

bool hasPlayer(const Options& o) {
  return (!strcmp(o.mode, "play") || !strcmp(o.mode, "interp")) && !o.hiddenTest;
}

std::vector<std::string> keptArgs(const Options& o) {
  std::vector<std::string> words;
  if (!strcmp(o.mode, "interp") || !strcmp(o.mode, "bot")) words.push_back(std::string("--") + o.mode);
  if (o.loopbackOnly) words.push_back("--loopback");
  if (o.audioOld) words.push_back("--audio-old");
  if (!o.consoleFilter) words.push_back("--no-console-filter");
  if (o.freezeAt) {
    words.push_back("--freeze");
    words.push_back(std::to_string(o.freezeAt));
  }
  if (o.romArg) {
    words.push_back("--rom");
    words.push_back(o.romArg);
  }
  return words;
}
