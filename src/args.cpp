#include "src/args.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/controls.h"
#include "src/decimal.h"
#include "src/printable.h"

static void setMode(Options* o, const char* mode) { snprintf(o->mode, sizeof o->mode, "%s", mode); }

namespace {

// A value the command line refused: its line up to what follows from it, which is known once
// every word is read. A count the run is made of stands while no later option replaces it (a
// later mode word the mode's, a later --hidden-test its own), and then nothing is run.
struct Refusal {
  std::string line;
  int countAt = 0;      // the count's option word, or 0 for an option's value
  bool hidden = false;  // --hidden-test's count, not the mode's
};

struct Parse {
  explicit Parse(Options* options) : o(options) {}
  Options* o;
  std::vector<Refusal> refused;
  int modeAt = 0, hiddenAt = 0;  // the words that last set the mode and --hidden-test

  void mode(const char* m, int at) {
    setMode(o, m);
    modeAt = at;
  }
  // The number an option is given: decimal digits only, saturating at max. Anything else is
  // refused with a line.
  bool number(const char* option, const char* text, uint32_t* value, uint32_t max = UINT32_MAX, int countAt = 0,
              bool hidden = false) {
    if (decimalNumber(text, value, max)) return true;
    refused.push_back({std::string(option) + " \"" + printable(text) + "\" is not a number (decimal digits only)",
                       countAt, hidden});
    return false;
  }
  void count(const char* option, const char* text, uint32_t* value, int at, bool hidden = false) {
    number(option, text, value, UINT32_MAX, at, hidden);
  }
  void finish() {
    for (const Refusal& r : refused) {
      bool stands = r.countAt && r.countAt == (r.hidden ? hiddenAt : modeAt);
      o->refused += r.line + (stands ? ": nothing is run\n" : ": not taken\n");
      o->countRefused |= stands;
    }
  }
};

}  // namespace

void parseArgs(int argc, char** argv, Options* o) {
  Parse p(o);
  for (int i = 1; i < argc; i++) {
    const char* w = argv[i];
    const int at = i;
    bool has1 = i + 1 < argc;
    if (!strcmp(w, "--rom") && has1) {
      o->romArg = argv[++i];
    } else if (!strcmp(w, "--import") && has1) {
      p.mode("import", at);
      o->importPath = argv[++i];
    } else if (!strcmp(w, "--interp")) {
      p.mode("interp", at);
    } else if (!strcmp(w, "--bot")) {
      p.mode("bot", at);
    } else if (!strcmp(w, "--test-controls")) {
      p.mode("test-controls", at);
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
      if (p.number(w, argv[++i], &v, INT_MAX)) o->netDelay = (int)v;
    } else if (!strcmp(w, "--mp") && has1) {
      o->mpStart = !strcmp(argv[++i], "join") ? 2 : 1;
    } else if (!strcmp(w, "--mp-selftest")) {
      p.mode("mp-selftest", at);
    } else if (!strcmp(w, "--find-hosts") && has1) {
      p.mode("find-hosts", at);
      p.count(w, argv[++i], &o->n, at);
    } else if (!strcmp(w, "--hidden-test") && has1) {
      p.hiddenAt = at;
      p.count(w, argv[++i], &o->hiddenTest, at, true);
    } else if (!strcmp(w, "--freeze") && has1) {
      p.number(w, argv[++i], &o->freezeAt);
    } else if (!strcmp(w, "--virtual-pads") && has1) {
      // More than the controller slots hold are never picked up, and each one more takes
      // longer to make: a count in the billions would never end.
      uint32_t v;
      const char* text = argv[++i];
      bool taken = p.number(w, text, &v);
      if (taken && v > CONTROLS_SLOTS) {
        p.refused.push_back({std::string(w) + " \"" + printable(text) + "\" is more than the " +
                             std::to_string(CONTROLS_SLOTS) + " controllers a game picks up"});
      } else if (taken) {
        o->virtualPads = (int)v;
      }
    } else if (!strcmp(w, "--loopback")) {
      o->loopbackOnly = true;
    } else if (!strcmp(w, "--nettest") && i + 3 < argc) {
      p.mode("nettest", at);
      o->netJoin = argv[++i];
      o->netHost = argv[++i];
      p.count(w, argv[++i], &o->n, at);
    } else if ((!strcmp(w, "--trace") || !strcmp(w, "--verify") || !strcmp(w, "--bench") ||
                !strcmp(w, "--wav") || !strcmp(w, "--sprites")) &&
               has1) {
      p.mode(w + 2, at);
      p.count(w, argv[++i], &o->n, at);
    }
  }
  p.finish();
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
