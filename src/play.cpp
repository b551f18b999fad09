#include "src/play.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/args.h"
#include "src/audio.h"
#include "src/controls.h"
#include "src/game.h"
#include "src/mpmenu.h"
#include "src/netplay.h"
#include "src/platform/display.h"
#include "src/platform/mpview.h"
#include "src/platform/mpwin.h"
#include "src/platform/outwriter.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "src/platform/streams.h"
#include "src/platform/window.h"
#include "src/recomp.h"
#include "src/settings.h"

static const double framePeriod = 0.016639267339780495;  // 1 / 60.0988 s
static const double frameEarly = 0.014639267339780495;   // the period minus 2 ms

void (*play_passHook)(Play* p);
void (*play_endHook)();
uint64_t (*play_counterHook)();

// Play from its battery's load on: where an X display goes away, its end comes from inside the
// call that found the loss, and where a Wayland one does, as the loop ends; the window is left as
// it is.
static Play* playing;
[[noreturn]] static void endAtTheDisplaysLoss();

static bool onlineActive(const Play* p) { return p->net.state != NET_OFF; }  // a session in any state but off
static bool onlinePlaying(const Play* p) { return p->net.state == NET_PLAYING; }

// The title the window opens with.
static const char* ownTitle(const Play* p) { return p->interp ? "VXRS (interpreter)" : "Vexaris - native"; }

// The title for the state now: online, the session's status; offline, the share of
// recompiled code once frame 300 has run, before it the window's own title (always that one
// in the interpreter).
static void setTitle(Play* p) {
  char title[256];
  if (p->interp || (!onlineActive(p) && p->frame < 300)) {
    snprintf(title, sizeof title, "%s", ownTitle(p));
  } else if (onlineActive(p)) {
    snprintf(title, sizeof title, "Vexaris - native - %.200s", p->net.status);
  } else {
    uint64_t total = rc_icount + g_missRom + g_missRam;
    snprintf(title, sizeof title, "Vexaris - native (%.2f%% recompiled)", total ? 100.0 * rc_icount / total : 0.0);
  }
  SDL_SetWindowTitle(p->pw.win, title);
}

// Why a join failed, as the player is told it; empty after a quit, which ends play anyway.
static std::string joinFailure(const Net& net) {
  switch (net.join_failure) {
    case JOIN_HOST_BUSY:
      return "The host is busy with other connections; try again in a moment.";
    case JOIN_UNKNOWN_NAME:
      return "No computer of that name can be found: check the name, or type the host's IPv4 address.";
    case JOIN_NO_IPV4:
      return "That computer has IPv6 addresses only, and online play needs IPv4: type the host's IPv4 address.";
    case JOIN_NO_IPV4_ADDRESS:
      return "That name has no IPv4 address, and online play needs IPv4: check the name, or type the host's IPv4 "
             "address.";
    case JOIN_NO_NAME_SERVER:
      return "The name server could not be asked, did not answer, or failed or refused to look the name up: check "
             "the network, or type the host's IPv4 address.";
    case JOIN_LOOKUP_FAILED:
      return std::string("The name could not be looked up: ") + net.failure_text + ".";
    case JOIN_UNREACHABLE:
      return std::string("This PC has no route to that address (") + net.failure_text +
             "): check the network and the address.";
    case JOIN_CONNECT_FAILED:
      return std::string("This PC could not open a connection to that address (") + net.failure_text +
             "): check the address, and this PC's network settings and firewall.";
    case JOIN_QUIT:
      return "";
    case JOIN_NO_GAME:
      break;
  }
  return "No answer from the host, or it runs a different ROM.";
}

// Hosting or joining as the options ask, before the first frame; a problem goes into fail.
static void onlineStart(Play* p, char* fail, int failSize) {
  Options* o = p->o;
  if (!net_startup()) {
    snprintf(fail, failSize, "Windows networking failed to start.\nPlaying offline.");
  } else if (o->netHost) {
    int port = o->cfg.port;  // from 1 to 65535, as cfgLoad takes it
    if (const char* refused = o->netHostPort ? net_port_text_refusal(o->netHost, &port) : nullptr) {
      snprintf(fail, failSize, "%s\nPlaying offline.", refused);
    } else if (!net_host_listen(&p->net, port, o->netDelay)) {
      snprintf(fail, failSize, "%s\nPlaying offline.", net_listen_failure(port, p->net.listen_error).c_str());
    }
  } else {
    SDL_SetWindowTitle(p->pw.win, "Vexaris - native - connecting ...");
    std::string address;
    if (const char* refused = net_join_refusal(o->netJoin, NET_DEFAULT_PORT, &address)) {
      snprintf(fail, failSize, "%s\nPlaying offline.", refused);
    } else if (!net_join(&p->net, address.c_str(), p->snes, 10000)) {
      std::string why = joinFailure(p->net);
      if (!why.empty())
        snprintf(fail, failSize, "Could not join the game at %s.\n%s\nPlaying offline.", address.c_str(), why.c_str());
    } else if (!o->hiddenTest) {
      // The host joined.
      o->cfg.lastHost = address.substr(0, address.find(':'));
      cfgSave(o->cfg);
    }
    setTitle(p);  // no longer connecting, whatever came of it
  }
}

// The window, the machine with its battery, online play and the menu bar; false when the
// window cannot be had.
static bool playOpen(Play* p) {
  Options* o = p->o;
  if (o->hiddenTest && o->virtualPads) onlyVirtualPads();
  if (!window_open(&p->pw, ownTitle(p), o->hiddenTest != 0, o->hiddenTest ? o->virtualPads : 0)) return false;
  controls_init();
  p->snes = newSnes();
  loadSram(p->snes);
  playing = p;
  display_atLoss(endAtTheDisplaysLoss);

  char fail[400] = "";
  plat_count_waits(o->hiddenTest != 0);  // for the hidden test's line on the host's polls
  if (o->netHost || o->netJoin) {
    onlineStart(p, fail, sizeof fail);
    p->guest = o->netJoin && onlinePlaying(p);
  }
  // No frames run while a dialog or a box is open: the partner must still hear from this PC.
  mp_modal_idle = [](void* v) { net_keep_alive(&static_cast<Play*>(v)->net); };
  mp_modal_ctx = p;
  p->menu = mp_attach(p->pw.win, onlineActive(p));
  if (p->menu) {
    // The client area below the bar is 1024x896.
    SDL_SetWindowSize(p->pw.win, 1024, 896 + mp_bar_height(p->menu));
    SDL_SetWindowPosition(p->pw.win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  if (fail[0]) {
    // Every line of it is an online problem's, as the box shows them.
    for (const char* line = fail; *line;) {
      size_t n = strcspn(line, "\n");
      printf("online: %.*s\n", (int)n, line);
      line += n + (line[n] == '\n');
    }
    if (p->menu && !o->hiddenTest && !p->bot) {  // the bot has no player to answer it
      controls_keyboardToGame(false);  // the box has it; the first pass gives it back
      mp_message(p->pw.win, fail);
    }
  }

  rs_init(&p->rs, p->snes, p->pw.rate);
  p->rs.console = o->consoleFilter;
  p->target = 0.05 * p->pw.rate;
  p->hook = p->interp ? hookTrace : hookRecomp;
  p->minQueued = 1073741824;
  p->freq = SDL_GetPerformanceFrequency();
  p->last = SDL_GetPerformanceCounter();
  p->running = true;
  return true;
}

static void onKey(Play* p, const SDL_KeyboardEvent& key) {
  SDL_Keycode sym = key.keysym.sym;
  if (sym == SDLK_ESCAPE) {
    p->running = false;
  } else if (sym == SDLK_RETURN && (key.keysym.mod & KMOD_ALT)) {
    p->fullscreen = !p->fullscreen;
    if (p->fullscreen) {
      SDL_SetWindowFullscreen(p->pw.win, SDL_WINDOW_FULLSCREEN_DESKTOP);
      mp_show_menu(p->menu, false);
    } else {
      mp_show_menu(p->menu, true);
      SDL_SetWindowFullscreen(p->pw.win, 0);
    }
  } else if (sym == SDLK_F1) {
    if (!onlinePlaying(p)) snes_reset(p->snes, false);
  } else if (sym == SDLK_F2) {
    p->rs.console = !p->rs.console;
    printf("console DAC filter %s\n", p->rs.console ? "on" : "off");
  }
}

// A menu command: the controller choices are taken at once; host, join and leave are
// returned for the loop.
static int onMenuEvent(Play* p, const SDL_Event& ev) {
  int player = 0, choice = 0;
  int cmd = mp_event_command(&ev, &player, &choice);
  if (cmd == MP_TESTCMD) {
    printf("window: menu command reached the game loop\n");
  } else if (cmd == MP_CONTROLLER) {
    InputKind kind = choice == 0 ? SRC_AUTO : choice == 1 ? SRC_KEYBOARD : SRC_PAD;
    controls_choose(player, kind, choice - 2);
    mp_refresh_controllers(p->menu);
    if (!p->o->hiddenTest) cfgSave(p->o->cfg);
  } else if (cmd != MP_NONE) {
    return cmd;
  }
  return MP_NONE;
}

// Drains the events; returns the menu command (MP_HOST, MP_JOIN, MP_LEAVE) that came, if any.
static int pollEvents(Play* p) {
  int menuCmd = 0;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (mp_window_event(p->menu, &ev)) continue;  // taken by the menu bar
    if (ev.type == SDL_QUIT) {
      p->running = false;
    } else if (ev.type == SDL_KEYDOWN) {
      onKey(p, ev.key);
    } else if (ev.type == mp_event_type()) {
      int cmd = onMenuEvent(p, ev);
      if (cmd != MP_NONE) menuCmd = cmd;
    } else {
      controls_event(&ev);
    }
  }
  if (display_lost() || quit_signal()) p->running = false;  // as a quit request
  if (controls_takeChanged()) mp_refresh_controllers(p->menu);
  controls_keyboardToGame(!mp_keyboard_taken(p->menu));
  return menuCmd;
}

// Leave, or a confirmed Host or Join dialog: true when the program is to relaunch.
static bool menuStep(Play* p, int menuCmd) {
  if (menuCmd == MP_LEAVE) {
    p->relaunch = true;
    return true;
  }
  if (menuCmd == MP_HOST || menuCmd == MP_JOIN) {
    mp_choice choice = {};
    controls_keyboardToGame(false);  // the dialog's until the next pass
    const Settings& cfg = p->o->cfg;
    int confirmed = mp_dialog(p->pw.win, menuCmd == MP_JOIN, cfg.port, cfg.delay, cfg.lastHost.c_str(), &choice);
    if (confirmed == 1) {
      char args[200];
      if (!choiceArgs(&choice, &p->o->cfg, args)) p->saveFailed = true;
      snprintf(p->relaunchArgs, sizeof p->relaunchArgs, "%.191s", args);
      p->relaunch = true;
      return true;
    }
    p->last = SDL_GetPerformanceCounter();  // no catch-up for the time the dialog was open
    p->acc = 0;
  }
  return false;
}

// The hidden test's menu commands; true once its frames are done.
static bool hiddenTestStep(Play* p) {
  const Options* o = p->o;
  if (!o->hiddenTest) return false;
  if (!p->testPosted && p->menu && p->frame >= 60) {
    mp_post_testcmd(p->menu, o->virtualPads ? 1 : -1, 2);
    p->testPosted = true;
  }
  if (p->frame >= o->hiddenTest) {
    if (p->menu && o->virtualPads) mp_post_testcmd(p->menu, -1, 0);
    return true;
  }
  return false;
}

// The frame's sound into the audio queue (queued: pairs waiting before the frame ran).
static void queueAudio(Play* p, int queued, uint64_t now) {
  if (p->o->audioOld) {
    snes_setSamples(p->snes, p->samples, 800);
    if (queued <= 4800) {
      window_queue(&p->pw, p->samples, 800);
    } else {
      p->drops++;
    }
    return;
  }
  int m = rs_pull(&p->rs, p->snes, 1.0, p->samples, 4096);
  window_queue(&p->pw, p->samples, m);
  p->sent += m;
  if (p->frame <= 120) return;
  if (!p->t0) {
    // The measure of the report's rates starts with the first frame whose queue counts.
    p->t0 = now;
    p->sent0 = p->sent;
    p->vfs = p->snes->frames;
  }
  if (queued < p->minQueued) p->minQueued = queued;
  if (p->frame % 600 == 0) {
    double s = (double)(now - p->t0) / p->freq;
    double vps = s > 0 ? (p->snes->frames - p->vfs) / s : 0;
    double sps = s > 0 ? (p->sent - p->sent0) / s : 0;
    printf("audio queue: lowest %d (%.1f ms), target %.0f | %.3f video fps, %.1f samples/s\n", p->minQueued,
           p->minQueued * 1000.0 / p->pw.rate, p->target, vps, sps);
    p->minQueued = 1073741824;
    p->t0 = now;
    p->sent0 = p->sent;
    p->vfs = p->snes->frames;
  }
}

// Every 30 frames online, every 300 offline; never in the interpreter.
static void updateTitle(Play* p) {
  if (!p->interp && (p->frame % (onlineActive(p) ? 30 : 300)) == 0) setTitle(p);
}

// One pass of pacing: frames until the audio queue holds its target (or, paced by time, until
// the time owed is spent), at most four; online, none while the partner's input is missing.
static void runFrames(Play* p) {
  const Options* o = p->o;
  bool audio = p->pw.audio != 0;
  bool audioPaced = audio && !o->audioOld;
  uint64_t now = play_counterHook ? play_counterHook() : SDL_GetPerformanceCounter();
  p->acc += (double)(now - p->last) / p->freq;
  if (p->acc > 0.1) p->acc = 0.1;
  int ran = 0;
  bool stopped = false;  // at the pacing check or waiting for the partner
  for (;;) {
    // The hidden test runs exactly its frame count, even when a pass catches up; a frozen
    // game stops at its count and goes on showing that picture.
    if (o->hiddenTest && p->frame >= o->hiddenTest) break;
    if (o->freezeAt && p->frame >= o->freezeAt) {
      // Said once the frozen picture is in the window: scripts wait for this line.
      if (!p->frozenSaid) {
        p->frozenSaid = true;
        printf("frozen at frame %u\n", p->frame);
        fflush(stdout);
      }
      stopped = true;
      break;
    }
    int queued = window_queued(&p->pw);
    if (!audioPaced) {
      if (p->acc < frameEarly) {
        stopped = true;
        break;
      }
      p->acc -= framePeriod;
    } else if (queued >= p->target) {
      stopped = true;
      break;
    }
    uint16_t local = p->bot ? botButtons(p->frame) : onlinePlaying(p) ? controls_everything() : controls_player(0);
    uint16_t p1 = local, p2 = controls_player(1);
    if (p->net.is_host && p->net.state == NET_HOST_WAITING) net_host_poll(&p->net, p->snes);
    if (onlinePlaying(p) && !net_next_frame(&p->net, local, &p1, &p2)) {
      if (!audioPaced) p->acc += framePeriod;
      stopped = true;
      break;
    }
    if (audio && p->frame > 120 && queued == 0) {
      p->underruns++;
      printf("audio underrun at frame %u (video frame %u)\n", p->frame, p->snes->frames);
    }
    applyButtons(p->snes, 1, p1);
    applyButtons(p->snes, 2, p2);
    uint32_t before = p->snes->frames;
    runFrame(p->snes, p->hook);
    net_after_frame(&p->net, p->snes);
    if (!audioPaced) {
      uint32_t d = p->snes->frames - before;
      if (d > 1) p->acc -= (d - 1) / 60.0988;
    }
    p->frame++;
    if (audio) queueAudio(p, queued, now);
    window_upload(&p->pw, p->snes);
    updateTitle(p);
    if (++ran == 4) break;
  }
  if (stopped && ran == 0) SDL_Delay(1);
  p->last = now;
}

// The end's work that needs no window, once: the online summary and goodbye, the battery file,
// the audio line and the coverage.
static void playEnd(Play* p) {
  if (p->ended) return;
  p->ended = true;
  const Options* o = p->o;
  display_sayLost();
  if (p->net.state != NET_OFF) {
    printf("online: %s, %u lockstep frames, %u desyncs, final RAM hash %08x\n", p->net.status, p->net.frame,
           p->net.desyncs, ramHash(p->snes));
    // What a waiting host's polls waited on, counted: none may wait while play runs on.
    if (o->hiddenTest && p->net.is_host)
      printf("online: %u host polls, %u waits in them\n", p->net.host_polls, p->net.host_poll_waits);
  }
  mp_modal_idle = nullptr;
  mp_modal_ctx = nullptr;
  net_close(&p->net);
  if (!p->guest && !o->hiddenTest) {
    // With the disk full the log cannot take the line either: the player is told in a box,
    // but not in a shutdown by signal, when nobody may be there to answer it.
    std::string failed = saveSram(p->snes);
    if (!failed.empty()) {
      p->saveFailed = true;
      if (!p->bot && !quit_signal()) mp_alert(p->pw.win, ("Vexaris could not save the game.\n\n" + failed).c_str());
    }
  }
  // The save is made: from here on a Ctrl+C ends a wait for the output, or the program.
  quit_endBegins();
  if (play_endHook) play_endHook();
  if (p->pw.audio) {
    printf("audio (%s): %u underruns, %u dropped blocks in %u frames\n", o->audioOld ? "old" : "new", p->underruns,
           p->drops, p->frame);
  } else {
    printf("audio: no sound device, %u frames played without sound\n", p->frame);
  }
  if (!o->hiddenTest) saveCoverage("play");
}

static int playCode(const Play* p) { return p->saveFailed || p->relaunchFailed ? 1 : display_lost() ? 2 : 0; }

[[noreturn]] static void endAtTheDisplaysLoss() {
  playEnd(playing);
  window_closeSound(&playing->pw);
  display_exit(playCode(playing));
}

// playEnd; then everything closes, and a relaunch starts the next copy.
static void playClose(Play* p) {
  const Options* o = p->o;
  playEnd(p);
  snes_free(p->snes);
  mp_view_close(p->menu);  // before its renderer goes
  window_close(&p->pw);
  // A quit signal on the way out (a closed terminal, a log-out) ends the program, the new copy
  // too: it is not started, nor after any wait on the way (the save, the output), up to the
  // spawn itself.
  if (!p->relaunch || quit_signal()) return;
  // What this copy printed goes out first, while its outputs take it; a reader that stopped holds
  // no restart: its lines wait for it after the spawn, within the end's minute.
  out_drainWhileTaken();
  if (quit_signal()) return;
  // The new copy has none of this copy's streams but the log's: the last line says where it
  // writes. Where that is an output whose lines can wait here, the new copy's lines go out once
  // this copy has ended (mp_relaunch).
  printf("restarting: the new copy writes to %s\n", mp_relaunchOutput().c_str());
  out_drainWhileTaken();
  std::string failed;
  int started = mp_relaunch(relaunchWords(p->relaunchArgs, *o), &failed);
  if (started < 0) {
    // A quit since that line: it announced a copy that does not come.
    printf("restarting: no new copy started (quitting)\n");
  } else if (!started) {
    printf("%s\n", failed.c_str());
    p->relaunchFailed = true;
    if (!mp_unattended) mp_alert(nullptr, ("Vexaris could not start again.\n\n" + failed).c_str());
  }
}

std::vector<std::string> relaunchWords(const char* options, const Options& o) {
  std::vector<std::string> words = mp_splitArgs(options), kept = keptArgs(o);
  words.insert(words.end(), kept.begin(), kept.end());
  return words;
}

int modePlay(Options* o, bool interp, bool bot) {
  Play* p = new Play();
  p->o = o;
  p->interp = interp;
  p->bot = bot;
  if (!playOpen(p)) {
    delete p;
    return 1;
  }
  SDL_Rect src = {0, 16, 512, 448};
  while (p->running) {
    if (play_passHook) play_passHook(p);
    int menuCmd = pollEvents(p);
    if (menuStep(p, menuCmd)) break;
    if (hiddenTestStep(p)) break;
    runFrames(p);
    mp_present(p->menu, p->pw.ren, p->pw.tex, &src);
    if (display_lost()) break;  // a compositor gone: no event may come again
  }
  if (display_lost()) endAtTheDisplaysLoss();
  playClose(p);
  display_atLoss(nullptr);
  int code = playCode(p);
  delete p;
  return code;
}
