#include "src/main.h"

#include <SDL.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "gen/rc_rt.h"
#include "src/args.h"
#include "src/cartimage.h"
#include "src/devmodes/devmodes.h"
#include "src/lan.h"
#include "src/mpmenu.h"
#include "src/netplay.h"
#include "src/options.h"
#include "src/platform/display.h"
#include "src/platform/folder.h"
#include "src/platform/mpview.h"
#include "src/platform/mpwin.h"
#include "src/platform/outwriter.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "src/platform/streams.h"
#include "src/play.h"
#include "src/settings.h"

// Before play with --mp: the Host or Join dialog; a confirmed choice becomes the online
// options of this run. False when its settings could not be saved (the line printed).
static bool dialogBeforePlay(Options* o) {
  if (!o->mpStart || o->netHost || o->netJoin || strcmp(o->mode, "play")) return true;
  mp_choice choice = {};
  if (!mp_dialog(nullptr, o->mpStart == 2, o->cfg.port, o->cfg.delay, o->cfg.lastHost.c_str(), &choice)) return true;
  char text[200];
  bool saved = choiceArgs(&choice, &o->cfg, text);
  static char option[200];
  if (choice.mode == MP_HOST) {
    snprintf(option, sizeof option, "%d", choice.port);
    o->netHost = option;
    o->netHostPort = true;
    o->netDelay = choice.delay;
  } else {
    snprintf(option, sizeof option, "%s", text + strlen("--join "));
    o->netJoin = option;
  }
  return saved;
}

bool prepareGame() {
  net_rom_crc = romCrc32;
  return covAlloc();
}

static int startAndRun(int argc, char** argv, Options& o) {
  if (!mp_openStandardStreams()) return 1;
  // The path a relaunch starts, before a new version can be put there.
  std::string program = mp_program(argv[0]);
  SDL_SetMainReady();
  // A file-size limit then fails the write (EFBIG), which is reported like any other failed
  // save, and a reader that is gone fails the write to its pipe (EPIPE), instead of either
  // ending the program.
  mp_ignoreSignal(SIGXFSZ);
  mp_ignoreSignal(SIGPIPE);
  char* base = SDL_GetBasePath();
  std::string folder = base ? base : "";
  SDL_free(base);
  // Where the system cannot say (no /proc), the folder of the file the command line names.
  if (folder.empty() && program[0] == '/') folder = program.substr(0, program.rfind('/') + 1);
  // Held open from here on: the program's files stay in the folder wherever it is moved.
  if (!folder.empty()) snprintf(g_base, sizeof g_base, "%s", folder_hold(folder).c_str());
  parseArgs(argc, argv, &o);
  // The play modes end by signal as by closing the window, with the save at exit, from a box
  // too; the other modes end at once, as a signal ends any program.
  if (isPlayMode(o.mode)) {
    quit_catchSignals();
    display_watchX();
  }
  mp_unattended = !hasPlayer(o);

  if (isPlayMode(o.mode)) {
    mp_logfile((std::string(g_base) + "vxrs.log").c_str());
  } else {
    mp_console();
  }
  out_start(isPlayMode(o.mode), mp_predecessorEnd());
  if (folder.empty())
    printf("can't find the program folder (no /proc/self/exe, and \"%s\" is not found from the working folder or "
           "PATH): its files are looked for in the working folder\n",
           folder_shown(argc > 0 ? argv[0] : "").c_str());
  fputs(o.refused.c_str(), stdout);
  if (o.countRefused) return 1;

  cfgLoad(&o.cfg);
  if (o.netDelay < 1 || o.netDelay > 30) o.netDelay = o.cfg.delay;
  if (o.hiddenTest || !strcmp(o.mode, "nettest")) o.loopbackOnly = true;
  // Before the modes without an image too: the menus' self-test shows the address hosted at.
  net_loopback_only = o.loopbackOnly;
  lan_loopback_only = o.loopbackOnly;

  if (!strcmp(o.mode, "find-hosts")) return modeFindHosts((int)(o.n > INT_MAX ? INT_MAX : o.n));
  if (!strcmp(o.mode, "mp-selftest")) return mp_selftest(o.cfg.port, o.cfg.delay);
  if (!strcmp(o.mode, "import")) return importRom(o.importPath) ? 0 : 1;

  if (!findImage(o)) return 1;

  if (!prepareGame()) {
    printf("out of memory for the coverage bitmap\n");
    return 1;
  }
  // Play goes on with the choice; the exit code says that its settings were not saved, as
  // after the dialog from the menu.
  bool saved = dialogBeforePlay(&o);
  if (display_lost()) {
    display_sayLost();
    display_exit(saved ? 2 : 1);
  }

  const char* mode = o.mode;
  if (!strcmp(mode, "nettest")) return modeNetTest(o);
  if (!strcmp(mode, "trace")) return modeTrace(o);
  if (!strcmp(mode, "verify")) return modeVerify(o);
  if (!strcmp(mode, "bench")) return modeBench(o);
  if (!strcmp(mode, "sprites")) return modeSprites(o);
  if (!strcmp(mode, "wav")) return modeWav(o);
  if (!strcmp(mode, "test-controls")) return modeTestControls();
  int code = modePlay(&o, !strcmp(mode, "interp"), !strcmp(mode, "bot"));
  return saved ? code : 1;
}

int shellMain(int argc, char** argv) {
  Options o;
  int code = startAndRun(argc, argv, o);
  if (isPlayMode(o.mode)) {
    out_drain();
  } else if (int lost = out_lost(1)) {
    // The other modes are run for what they print: output that is gone fails them.
    fprintf(stderr, "can't write standard output: %s\n", strerror(lost));
    code = 1;
  }
  return code;
}
