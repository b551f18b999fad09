// The play loop in this process on SDL's dummy drivers, driven pass by pass: keys and menu
// commands through SDL's event queue, the keyboard state and the dialogs by stand-ins.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/input.h"
#include "snes/snes.h"
#include "src/cartimage.h"
#include "src/controls.h"
#include "src/main.h"
#include "src/mpmenu.h"
#include "src/play.h"
#include "src/platform/files.h"
#include "src/platform/mpview.h"
#include "src/platform/process.h"
#include "src/platform/quitsignal.h"
#include "tests/netplay/loopback.h"
#include "tests/netplay/program_copy.h"

namespace {

// The keyboard as the game reads it.
uint8_t keys[SDL_NUM_SCANCODES];
const uint8_t* fakeKeys(int* n) {
  *n = SDL_NUM_SCANCODES;
  return keys;
}

// The clock play paces by where a test sets it.
uint64_t counterNow;
uint64_t testCounter() { return counterNow; }

// The test's script: called at the start of every pass.
std::function<void(Play*)> script;
void onPass(Play* p) { script(p); }

// Dialogs as the user answers them; what they were opened with.
std::function<void(MpDialog*)> answer;
intptr_t fakeModal(MpDialog* d) {
  answer(d);
  mp_dlg_dispatch(d);
  if (!d->ended) mp_user_cancel(d);
  return d->result;
}
int noAddress(char* out, int n, int* radmin) {
  snprintf(out, n, "10.0.0.5");
  *radmin = 0;
  return 1;
}
int noListen() { return 1; }
int noGames(lan_game*, int) { return 0; }
void noStop() {}

void key(Play* p, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event e = {};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(p->pw.win);
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

std::vector<uint8_t> state(Snes* s) {
  std::vector<uint8_t> out(snes_saveState(s, nullptr));
  snes_saveState(s, out.data());
  return out;
}

class Play_ : public testing::Test {
 protected:
  std::string dir;
  Options o;
  MpDialogs savedDialogs;
  MpLan savedLan;
  intptr_t (*savedModal)(MpDialog*);
  void SetUp() override {
    unsetenv("DISPLAY");  // no real box or chooser, whatever the test's environment has
    unsetenv("WAYLAND_DISPLAY");
    dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "image.sfc", testImage()));
    ASSERT_TRUE(loadRom((dir + "image.sfc").c_str()));
    ASSERT_TRUE(prepareGame());          // as the program does: the ROM identity online play sends
    net_loopback_only = o.loopbackOnly;  // and its loopback setting, which tests change
    snprintf(g_base, sizeof g_base, "%s", dir.c_str());
    memset(keys, 0, sizeof keys);
    controls_keys = fakeKeys;
    g_playerInput[0] = g_playerInput[1] = {SRC_AUTO, 0};
    play_passHook = onPass;
    savedDialogs = mp_dialogs;
    savedLan = mp_lan;
    savedModal = mp_run_modal;
    mp_run_modal = fakeModal;
    mp_lan = {noAddress, noListen, noGames, noStop};
    answer = [](MpDialog* d) { mp_user_cancel(d); };
  }
  void TearDown() override {
    play_passHook = nullptr;
    play_counterHook = nullptr;
    mp_dialogs = savedDialogs;
    mp_lan = savedLan;
    mp_run_modal = savedModal;
    controls_keyboardToGame(true);
    removeTree(dir);
  }
  // Plays with the script until it stops the loop; the exit code.
  int play(std::function<void(Play*)> s, bool interp = false) {
    script = std::move(s);
    return modePlay(&o, interp, false);
  }
  // A copy of the program that hosts on loopback, and this process set to join it once the
  // copy says that it waits.
  std::string joinAddress;
  void joinHostingCopy(Copy& host) {
    int port = freePort();
    host.start({"--hidden-test", "100000", "--host", std::to_string(port), "--loopback"});
    ASSERT_TRUE(host.waitFor("online: hosting on port " + std::to_string(port) + ", waiting for player 2\n", 60000))
        << host.out;
    joinAddress = "127.0.0.1:" + std::to_string(port);
    o.netJoin = joinAddress.c_str();
    o.loopbackOnly = net_loopback_only = true;
  }
  // Plays until a menu command posted at frame 10 ends play (a relaunch, Leave); a failure
  // named `what` when play is still on at frame 200. The exit code.
  int playCommand(int command, bool interp = false, const char* what = "no relaunch") {
    bool posted = false;
    return play(
        [&](Play* p) {
          p->acc = 0.1;
          if (!posted && p->frame >= 10) mp_post_message(p->pw.win, MP_WM_COMMAND, command, 0);
          posted = posted || p->frame >= 10;
          if (p->frame > 200) {
            ADD_FAILURE() << what;
            p->running = false;
          }
        },
        interp);
  }
};

TEST_F(Play_, F1ResetsSoftlyAndF2SwitchesTheFilter) {
  o.audioOld = true;  // paced by time: acc alone says whether a pass runs frames
  std::vector<uint8_t> want, hard, before;
  bool f2 = false;
  testing::internal::CaptureStdout();
  int step = 0;
  EXPECT_EQ(play([&](Play* p) {
              if (step == 0 && p->frame < 90) {
                p->acc = 0.1;
                return;
              }
              p->acc = -1;  // no frames in this pass: what a key did is seen at the next
              if (step == 0) {
                // What a soft reset of this machine gives, and what a hard one would.
                Snes* copy = newSnes();
                before = state(p->snes);
                snes_loadState(copy, before.data(), (int)before.size());
                snes_reset(copy, false);
                want = state(copy);
                snes_reset(copy, true);
                hard = state(copy);
                snes_free(copy);
                key(p, SDLK_F1);
                step = 1;
              } else if (step == 1) {
                EXPECT_EQ(state(p->snes), want);
                EXPECT_NE(state(p->snes), hard);
                EXPECT_NE(state(p->snes), before);
                EXPECT_EQ(p->snes->frames, 0u);
                f2 = p->rs.console;
                key(p, SDLK_F2);
                step = 2;
              } else {
                EXPECT_NE(p->rs.console, f2);
                p->running = false;
              }
            }),
            0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(step, 2);
  EXPECT_NE(out.find("console DAC filter off\n"), std::string::npos) << out;
}

TEST_F(Play_, AltReturnTogglesFullScreenAndHidesTheBar) {
  int step = 0;
  int bar = 0;
  uint16_t start = 1u << BTN_START;
  EXPECT_EQ(play([&](Play* p) {
              ASSERT_NE(p->menu, nullptr);
              if (step == 0) {
                bar = mp_bar_height(p->menu);
                EXPECT_GT(bar, 0);
                keys[SDL_SCANCODE_LALT] = keys[SDL_SCANCODE_RETURN] = 1;
                key(p, SDLK_RETURN, KMOD_LALT);
                step = 1;
              } else if (step == 1) {
                EXPECT_TRUE(p->fullscreen);
                EXPECT_TRUE(SDL_GetWindowFlags(p->pw.win) & SDL_WINDOW_FULLSCREEN_DESKTOP);
                EXPECT_EQ(mp_bar_height(p->menu), 0);
                EXPECT_EQ(p->snes->input1->currentState & start, 0);  // Alt+Return is no Start
                key(p, SDLK_RETURN, KMOD_RALT);
                step = 2;
              } else {
                EXPECT_FALSE(p->fullscreen);
                EXPECT_FALSE(SDL_GetWindowFlags(p->pw.win) & SDL_WINDOW_FULLSCREEN);
                EXPECT_EQ(mp_bar_height(p->menu), bar);
                p->running = false;
              }
            }),
            0);
}

// The keyboard is the game's only while no menu or dialog has it; keys held when it comes back
// count once released. Player 1 is on the keyboard (automatic, no controller).
TEST_F(Play_, OpenMenusAndDialogsKeepTheKeyboard) {
  o.audioOld = true;  // paced by time: frames in every pass, however the audio thread runs
  uint16_t start = 1u << BTN_START;
  int step = 0;
  EXPECT_EQ(play([&](Play* p) {
              uint16_t port = p->snes->input1->currentState;
              switch (step++) {
                case 0:
                  keys[SDL_SCANCODE_RETURN] = 1;
                  break;
                case 1:
                  EXPECT_EQ(port & start, start);  // plain play: Return is Start
                  key(p, SDLK_m, KMOD_LALT);       // the Multiplayer menu
                  break;
                case 2:
                  EXPECT_TRUE(mp_keyboard_taken(p->menu));
                  EXPECT_EQ(port, 0);
                  keys[SDL_SCANCODE_RETURN] = 0;
                  keys[SDL_SCANCODE_RIGHT] = 1;  // the menu's arrow
                  key(p, SDLK_RIGHT);
                  break;
                case 3:
                  EXPECT_EQ(port, 0);
                  key(p, SDLK_ESCAPE);  // closes the menu, still holding Right
                  break;
                case 4:
                  EXPECT_FALSE(mp_keyboard_taken(p->menu));
                  EXPECT_TRUE(p->running);
                  EXPECT_EQ(port, 0);  // Right was held from the menu
                  keys[SDL_SCANCODE_RIGHT] = 0;
                  break;
                case 5:
                  keys[SDL_SCANCODE_RIGHT] = 1;  // pressed anew
                  break;
                case 6:
                  EXPECT_EQ(port, 1u << BTN_RIGHT);
                  keys[SDL_SCANCODE_RIGHT] = 0;
                  keys[SDL_SCANCODE_RETURN] = 1;  // Enter that confirms the dialog ...
                  mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_HOST, 0);
                  break;
                case 7:
                  EXPECT_EQ(port & start, 0);  // ... is no Start afterwards
                  keys[SDL_SCANCODE_RETURN] = 0;
                  break;
                case 8:
                  keys[SDL_SCANCODE_RETURN] = 1;
                  break;
                case 9:
                  EXPECT_EQ(port & start, start);
                  p->running = false;
                  break;
              }
              p->acc = 0.1;  // frames in every pass
            }),
            0);
  EXPECT_EQ(step, 10);
}

TEST_F(Play_, TimePacedAtMostFourFramesAPass) {
  o.audioOld = true;  // paced by time, on the test's clock
  play_counterHook = testCounter;
  std::vector<uint32_t> ran;
  uint32_t last = 0;
  int passes = 0;
  EXPECT_EQ(play([&](Play* p) {
              ran.push_back(p->frame - last);
              last = p->frame;
              if (++passes == 1) counterNow = p->last;
              if (passes < 20) {
                counterNow += p->freq / 60;  // a period a pass
              } else if (passes == 20) {
                counterNow += 2 * p->freq;  // two seconds late
              } else if (passes == 22) {
                p->running = false;
              }  // pass 21: no time since, what is left is owed
            }),
            0);
  ASSERT_EQ(ran.size(), 22u);
  EXPECT_EQ(ran[20], 4u);  // 0.1 s owed at most, four frames of it in one pass
  EXPECT_EQ(ran[21], 2u);  // then the rest: 0.1 s - 4 periods is two frames
  for (uint32_t n : ran) EXPECT_LE(n, 4u);
}

TEST_F(Play_, TitleOfflineAndInTheInterpreter) {
  std::string title;
  EXPECT_EQ(play([&](Play* p) {
              p->acc = 0.1;
              if (p->frame < 300) {
                EXPECT_STREQ(SDL_GetWindowTitle(p->pw.win), "Vexaris - native");
                return;
              }
              title = SDL_GetWindowTitle(p->pw.win);
              p->running = false;
            }),
            0);
  double share = -1;
  char rest[16] = "";
  EXPECT_EQ(sscanf(title.c_str(), "Vexaris - native (%lf%% recompiled%15s", &share, rest), 2) << title;
  EXPECT_STREQ(rest, ")") << title;
  EXPECT_GE(share, 0.0);
  EXPECT_LE(share, 100.0);
  EXPECT_EQ(title.find('.') + 3, title.find('%')) << title;  // two decimals
  EXPECT_EQ(play([&](Play* p) {
              EXPECT_STREQ(SDL_GetWindowTitle(p->pw.win), "VXRS (interpreter)");
              p->running = p->frame < 301;
            },
                 true),
            0);
  // Hosting, waiting for a partner: the online state, every 30 frames.
  int port = freePort();
  std::string portText = std::to_string(port);
  o.netHost = portText.c_str();
  o.netHostPort = true;
  o.loopbackOnly = net_loopback_only = true;
  EXPECT_EQ(play([&](Play* p) {
              p->acc = 0.1;
              title = SDL_GetWindowTitle(p->pw.win);
              p->running = p->frame < 30;
            }),
            0);
  net_loopback_only = false;
  std::string head = "Vexaris - native - hosting at ", tail = ":" + portText + " - waiting for player 2";
  ASSERT_GT(title.size(), head.size() + tail.size()) << title;
  EXPECT_EQ(title.substr(0, head.size()), head);
  EXPECT_EQ(title.substr(title.size() - tail.size()), tail);
  EXPECT_EQ(title.substr(head.size(), title.size() - head.size() - tail.size()).find_first_not_of("0123456789."),
            std::string::npos)
      << title;
}

TEST_F(Play_, ControllerChoiceSavesTheSettingsAndThePlayerHostWritesTheBattery) {
  bool posted = false;
  EXPECT_EQ(play([&](Play* p) {
              if (!posted) mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_CONTROLLER_BASE + 32 + 1, 0);
              posted = true;
              p->acc = 0.1;
              p->running = p->frame < 30;
            }),
            0);
  EXPECT_EQ(g_playerInput[1].kind, SRC_KEYBOARD);
  std::string ini = readText(dir + "settings.ini");
  EXPECT_NE(ini.find("player2 = keyboard"), std::string::npos) << ini;
  EXPECT_EQ(readFile(dir + "vxrs.srm").size(), 8192u);  // offline: the battery file is this PC's
}

// A battery save that fails at the end of play is told in a box too (with the disk full the
// log cannot take the line either); bot play only prints it.
std::vector<std::string> boxes;
int recordBox(SDL_Window*, int icon, const char* caption, const char* text, bool) {
  boxes.push_back(std::string(icon == MP_ICON_WARNING ? "warning " : "info ") + caption + ": " + text);
  return 1;
}

TEST_F(Play_, AFailedBatterySaveIsShownInABox) {
  ASSERT_EQ(mkdir((dir + "vxrs.srm").c_str(), 0755), 0);
  mp_dialogs.box = recordBox;
  std::string line = "can't write " + dir + "vxrs.srm: Is a directory";
  struct Mode {
    bool interp, bot;
    std::vector<std::string> shown;
  } modes[] = {
      {false, false, {"warning Vexaris: Vexaris could not save the game.\n\n" + line}},
      {true, false, {"warning Vexaris: Vexaris could not save the game.\n\n" + line}},
      {false, true, {}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.interp ? "interp" : m.bot ? "bot" : "play");
    boxes.clear();
    script = [](Play* p) {
      p->acc = 0.1;
      p->running = p->frame < 10;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(modePlay(&o, m.interp, m.bot), 1);  // a failure, in every play mode
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, line + "\n")) << out;
    EXPECT_EQ(boxes, m.shown);
  }
}

// A quit signal while a dialog is open (the program's own, here): the dialog ends as
// cancelled, play ends and saves; a save that fails then is printed, and no box opens. The
// signal comes at the dialog's second pass (the view calls mp_modal_idle on every pass).
std::atomic<bool> inDialog;
MpDialog* openDialog;
void (*playIdle)(void*);
int dialogPasses;
const int quitAt = 2, lastResort = 1000;  // passes: the quit, and the test's cancel when it did nothing
void passOfTheDialog(void* ctx) {
  if (playIdle) playIdle(ctx);
  if (++dialogPasses == quitAt) kill(getpid(), SIGTERM);
  if (dialogPasses == quitAt + lastResort) {
    ADD_FAILURE() << "the dialog did not end at the quit";
    mp_user_cancel(openDialog);
  }
}
intptr_t realModal(MpDialog* d) {
  inDialog = true;
  openDialog = d;
  playIdle = mp_modal_idle;
  mp_modal_idle = passOfTheDialog;
  intptr_t r = mp_view_modal(d);
  mp_modal_idle = playIdle;
  inDialog = false;
  return r;
}

TEST_F(Play_, AQuitSignalEndsPlayFromAnOpenDialogAfterTheSave) {
  mp_run_modal = realModal;
  mp_dialogs.box = recordBox;
  std::string line = "can't write " + dir + "vxrs.srm: Is a directory\n";
  for (bool saveFails : {false, true}) {
    SCOPED_TRACE(saveFails ? "the save fails" : "saved");
    if (saveFails) {
      unlink((dir + "vxrs.srm").c_str());
      ASSERT_EQ(mkdir((dir + "vxrs.srm").c_str(), 0755), 0);
    }
    boxes.clear();
    quit_catchSignals();
    dialogPasses = 0;
    bool posted = false;
    testing::internal::CaptureStdout();
    int code = play([&](Play* p) {
      p->acc = 0.1;
      if (!posted && p->frame >= 10) {
        mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_HOST, 0);
        posted = true;
      }
      if (p->frame > 3000) {
        ADD_FAILURE() << "still playing";
        p->running = false;
      }
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quit_signal(), SIGTERM);
    quit_release();
    EXPECT_FALSE(inDialog);
    // Not waiting for an answer: the pass that saw the quit, and the one that ends the dialog.
    EXPECT_GE(dialogPasses, quitAt);
    EXPECT_LE(dialogPasses, quitAt + 2);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(code, saveFails ? 1 : 0);
    EXPECT_EQ(has(out, line), saveFails) << out;
    if (!saveFails) {
      EXPECT_EQ(readFile(dir + "vxrs.srm").size(), 8192u);
    }
  }
}

// The relaunched copy (this test program, see test_mpwin.cpp) writes its command line; it
// may start slowly on a loaded machine.
std::vector<std::string> relaunched(const std::string& report) {
  for (int i = 0; i < 1200 && !exists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> words;
  std::string text = readText(report), word;
  for (size_t i = text.find('\n') + 1; i < text.size(); i++) {
    if (text[i] != '\n') {
      word += text[i];
    } else if (word == "--") {
      break;
    } else {
      words.push_back(word);
      word.clear();
    }
  }
  unlink(report.c_str());
  return words;
}

TEST_F(Play_, HostJoinAndLeaveRelaunchWithTheirOptions) {
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  std::string rom = dir + "my roms/image.sfc";
  o.romArg = rom.c_str();
  struct Row {
    int command;
    std::function<void(MpDialog*)> fill;
    std::vector<std::string> args;
  } rows[] = {
      {IDM_HOST,
       [](MpDialog* d) {
         mp_user_type(d, IDC_PORT, "7900");
         mp_user_type(d, IDC_DELAY, "5");
         mp_user_click(d, MP_IDOK);
       },
       {"--host", "7900", "--delay", "5", "--rom", rom}},
      {IDM_JOIN,
       [](MpDialog* d) {
         mp_user_focus(d, IDC_ADDRESS);
         mp_user_type(d, IDC_ADDRESS, "10.0.0.2:7000");
         mp_user_click(d, MP_IDOK);
       },
       {"--join", "10.0.0.2:7000", "--rom", rom}},
      {IDM_LEAVE, nullptr, {"--rom", rom}},
  };
  for (const Row& r : rows) {
    answer = r.fill;
    EXPECT_EQ(playCommand(r.command), 0);
    EXPECT_EQ(relaunched(report), r.args) << r.command;
  }
  // A cancelled dialog plays on, and starts no copy.
  answer = [](MpDialog* d) { mp_user_cancel(d); };
  static int cancelledSpawns = 0;
  mp_spawnHook = [](const char*, const std::vector<std::string>&) { cancelledSpawns++; };
  bool posted = false;
  EXPECT_EQ(play([&](Play* p) {
              p->acc = 0.1;
              if (!posted && p->frame >= 10) mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_JOIN, 0);
              posted = posted || p->frame >= 10;
              p->running = p->frame < 40;
            }),
            0);
  EXPECT_EQ(cancelledSpawns, 0);  // the relaunch is started before play returns
  mp_spawnHook = nullptr;
  EXPECT_FALSE(exists(report));
  unsetenv("VX_RELAUNCH_REPORT");
}

// A host that turns the guest away because it is busy: the message says so, the title no
// longer says that it connects, and play goes on offline.
TEST_F(Play_, JoiningABusyHostSaysSo) {
  int port = freePort();
  int ls = listenOn(port);
  ASSERT_GE(ls, 0);
  std::thread host([ls] {
    int c = acceptWithin(ls, 20000);
    const uint8_t bye[5] = {MSG_BYE, 0, 0, 0, 0};
    if (c < 0) return;
    send(c, bye, sizeof bye, MSG_NOSIGNAL);
    close(c);
  });
  std::string address = "127.0.0.1:" + std::to_string(port);
  o.netJoin = address.c_str();
  NetState state = NET_PLAYING;
  // The title once the join has failed, while its box is open and after it: offline.
  static std::vector<std::string> titles;
  titles.clear();
  mp_dialogs.box = [](SDL_Window* owner, int, const char*, const char*, bool) {
    titles.push_back(owner ? SDL_GetWindowTitle(owner) : "no owner");
    return 1;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(play([&](Play* p) {
              state = p->net.state;
              titles.push_back(SDL_GetWindowTitle(p->pw.win));
              p->running = false;
            }),
            0);
  std::string out = testing::internal::GetCapturedStdout();
  host.join();
  close(ls);
  EXPECT_EQ(state, NET_OFF);
  EXPECT_EQ(titles, (std::vector<std::string>{"Vexaris - native", "Vexaris - native"}));
  EXPECT_TRUE(has(out, "online: Could not join the game at " + address +
                           ".\nonline: The host is busy with other connections; try again in a moment.\n"
                           "online: Playing offline.\n"))
      << out;
}

// The settings of a confirmed dialog that cannot be saved on the way out: the relaunch
// still comes (with the choice in its options), and the exit code says the save failed.
TEST_F(Play_, AFailedSettingsSaveOnTheWayOutEndsWithOne) {
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  ASSERT_EQ(mkdir((dir + "settings.ini").c_str(), 0755), 0);
  answer = [](MpDialog* d) {
    mp_user_type(d, IDC_PORT, "7900");
    mp_user_click(d, MP_IDOK);
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(playCommand(IDM_HOST), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "can't write " + dir + "settings.ini: Is a directory\n")) << out;
  EXPECT_EQ(relaunched(report), (std::vector<std::string>{"--host", "7900", "--delay", "3"}));
  unsetenv("VX_RELAUNCH_REPORT");
}

// The relaunched copy plays as this one did: the mode and the options given stay in force.
TEST_F(Play_, RelaunchKeepsTheOptionsInForce) {
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);
  std::string rom = dir + "image.sfc";
  o.romArg = rom.c_str();
  snprintf(o.mode, sizeof o.mode, "interp");
  o.loopbackOnly = true;
  o.audioOld = true;
  o.consoleFilter = false;
  o.freezeAt = 5000;
  std::vector<std::string> kept = {"--interp", "--loopback", "--audio-old", "--no-console-filter",
                                   "--freeze", "5000", "--rom", rom};
  answer = [](MpDialog* d) {
    mp_user_type(d, IDC_PORT, "7900");
    mp_user_type(d, IDC_DELAY, "5");
    mp_user_click(d, MP_IDOK);
  };
  for (int command : {IDM_HOST, IDM_LEAVE}) {
    EXPECT_EQ(playCommand(command, true), 0);
    std::vector<std::string> want = kept;
    if (command == IDM_HOST) want.insert(want.begin(), {"--host", "7900", "--delay", "5"});
    EXPECT_EQ(relaunched(report), want) << command;
  }
  unsetenv("VX_RELAUNCH_REPORT");
}

// Online: a copy of the program hosts on loopback; this process joins it once the copy has
// played 60 frames (its hidden test's menu command then reaches its loop), so that the game
// it hands over is not at frame 0.
TEST_F(Play_, OnlineGuestTitleNoResetAndNoBatteryFile) {
  Copy host;
  joinHostingCopy(host);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.waitFor("window: menu command reached the game loop\n", 60000)) << host.out;
  uint32_t before = 0, online = 0;
  int step = 0;
  int firstOnline = -1;
  std::string title, status;
  EXPECT_EQ(play([&](Play* p) {
              p->acc = 0.1;
              if (p->frame > 3000) {
                ADD_FAILURE() << "no lockstep game";
                p->running = false;
              }
              if (p->net.state != NET_PLAYING) return;
              if (firstOnline < 0) firstOnline = p->frame;
              if (step == 0 && p->frame >= 60) {
                online = uint32_t(p->frame - firstOnline);
                title = SDL_GetWindowTitle(p->pw.win);
                status = p->net.status;
                before = p->snes->frames;
                key(p, SDLK_F1);  // no reset in a lockstep game
                step = 1;
              } else if (step == 1) {
                EXPECT_GE(p->snes->frames, before);
                p->running = p->frame < 150;
              }
            }),
            0);
  net_loopback_only = false;
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(30000), 0) << host.out;
  EXPECT_EQ(step, 1) << host.out;
  EXPECT_EQ(title, "Vexaris - native - online guest - player 2");
  EXPECT_EQ(status, "online guest - player 2");
  EXPECT_GT(before, online);  // the machine went on from the host's game, not from frame 0
  EXPECT_FALSE(exists(dir + "vxrs.srm"));  // the guest's battery is the host's
}

// A box over the Join dialog during an online session (a refused entry): the session is kept
// for as long as the player reads it, as while the dialog itself is open. A copy of the
// program hosts on loopback; this process joins it. VX_BOX_HOLD_SECONDS sets how long the box
// stays open (past the 5 s after which a silent partner is gone).
double boxHold;
int heldBox(SDL_Window*, int, const char*, const char*, bool) {
  std::this_thread::sleep_for(std::chrono::duration<double>(boxHold));
  return 1;
}

TEST_F(Play_, ABoxOverTheJoinDialogKeepsTheSession) {
  const char* env = getenv("VX_BOX_HOLD_SECONDS");
  boxHold = env ? atof(env) : 7.0;
  Copy host;
  joinHostingCopy(host);
  if (HasFatalFailure()) return;
  mp_dialogs.box = heldBox;
  answer = [](MpDialog* d) {
    mp_user_focus(d, IDC_ADDRESS);
    mp_user_type(d, IDC_ADDRESS, "");
    mp_user_click(d, MP_IDOK);  // the address box, held open; then the dialog is cancelled
  };
  int step = 0;
  uint32_t frameAfter = 0;
  double held = 0;
  NetState after = NET_OFF;
  testing::internal::CaptureStdout();
  EXPECT_EQ(play([&](Play* p) {
              p->acc = 0.1;
              if (p->frame > 20000) {
                ADD_FAILURE() << "no lockstep game";
                p->running = false;
              }
              if (step == 0 && p->net.state == NET_PLAYING && p->frame >= 30) {
                mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_JOIN, 0);
                step = 1;
                held = -std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
              } else if (step == 1) {
                held += std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                frameAfter = p->net.frame;
                step = 2;
              } else if (step == 2 && (p->net.frame >= frameAfter + 120 || p->net.state != NET_PLAYING)) {
                after = p->net.state;
                p->running = false;
              }
            }),
            0);
  std::string out = testing::internal::GetCapturedStdout();
  net_loopback_only = false;
  // The host is stopped only once it has seen the guest leave: a SIGTERM before that would end
  // it without the line.
  host.waitFor("online: connection lost", 30000);
  kill(host.pid, SIGTERM);
  EXPECT_EQ(host.finish(30000), 0) << host.out;
  printf("box held %.1f s over the Join dialog\n", held);
  EXPECT_GE(held, boxHold);
  EXPECT_EQ(after, NET_PLAYING) << out;
  EXPECT_FALSE(has(out, "connection lost")) << out;
  // The host heard this PC all the while (it is told of the end of the game only).
  EXPECT_FALSE(has(host.out, "stopped answering")) << host.out;
  EXPECT_EQ(count(host.out, "online: connection lost"), 1) << host.out;
}

// A quit signal while play ends after Leave or a confirmed dialog (here: during the battery
// save, after the connection closed): the program ends, and starts no new copy; the battery
// is saved all the same. Without the signal, Leave starts one.
int saveCreates, signalAtCreate, spawns;
int signalDuringSave(FileStep step) {
  if (step == FileStep::create && ++saveCreates == signalAtCreate) raise(SIGHUP);
  return 0;
}

TEST_F(Play_, AQuitSignalOnTheWayOutStartsNoNewCopy) {
  std::string report = dir + "report.txt";
  setenv("VX_RELAUNCH_REPORT", report.c_str(), 1);  // a copy started ends at once
  mp_spawnHook = [](const char*, const std::vector<std::string>&) { spawns++; };
  answer = [](MpDialog* d) {
    mp_user_type(d, IDC_PORT, "7900");
    mp_user_click(d, MP_IDOK);
  };
  struct Row {
    int command;
    bool signal;
  } rows[] = {{IDM_LEAVE, true}, {IDM_HOST, true}, {IDM_LEAVE, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.command) + (r.signal ? " with a signal" : ""));
    quit_catchSignals();
    saveCreates = spawns = 0;
    // With Host, the settings are saved first: the battery save is the second.
    signalAtCreate = !r.signal ? 0 : r.command == IDM_HOST ? 2 : 1;
    files_stepHook = signalDuringSave;
    EXPECT_EQ(playCommand(r.command, false, "play did not end"), 0);
    files_stepHook = nullptr;
    EXPECT_EQ(quit_signal(), r.signal ? SIGHUP : 0);
    quit_release();
    EXPECT_EQ(saveCreates, r.command == IDM_HOST ? 2 : 1);
    EXPECT_EQ(readFile(dir + "vxrs.srm").size(), 8192u);
    EXPECT_EQ(spawns, r.signal ? 0 : 1);
    if (spawns) {
      EXPECT_EQ(relaunched(report), std::vector<std::string>{});
    }
    unlink(report.c_str());
    unlink((dir + "vxrs.srm").c_str());
  }
  mp_spawnHook = nullptr;
  unsetenv("VX_RELAUNCH_REPORT");
}

// As a copy of this test program in a program folder of its own (DialogBeforePlay below): the
// program's start-up with the words of VX_SHELL_MAIN, the dialog before play confirmed as Host
// on the port VX_SHELL_PORT, and play ended after 10 frames; the copy's exit code is the
// program's. With VX_SHELL_LEAVE (a file's path) instead, play says "playing" at frame 10 and
// goes on until that file is there, then leaves (Relaunch_ below); a box prints its text. With
// VX_SHELL_FSIZE, the file-size limit (as ulimit -f sets it) is that many bytes. With
// VX_SHELL_CHOOSE (a file's path), once that file is there the keyboard is chosen for player 1
// in the Controllers menu, which saves settings.ini, before the Leave of VX_SHELL_LEAVE or, without
// it, play goes on (MovedFolder below).
std::string leaveWhenThere, chooseWhenThere;
class ShellMainCopy : public testing::Environment {
  void SetUp() override {
    const char* words = getenv("VX_SHELL_MAIN");
    if (!words) return;
    mp_run_modal = [](MpDialog* d) {
      mp_user_type(d, IDC_PORT, getenv("VX_SHELL_PORT"));
      mp_user_click(d, MP_IDOK);
      mp_dlg_dispatch(d);
      return d->result;
    };
    play_passHook = [](Play* p) {
      p->acc = 0.1;
      p->running = p->frame < 10;
    };
    if (const char* leave = getenv("VX_SHELL_LEAVE")) leaveWhenThere = leave;
    if (const char* choose = getenv("VX_SHELL_CHOOSE")) chooseWhenThere = choose;
    if (!leaveWhenThere.empty() || !chooseWhenThere.empty()) {
      mp_dialogs.box = [](SDL_Window*, int, const char*, const char* text, bool) {
        printf("box: %s\n", text);
        return 1;
      };
      play_passHook = [](Play* p) {
        p->acc = 0.1;
        static bool said, chosen, left;
        if (p->frame < 10 || left) return;
        if (!said) printf("playing\n");
        said = true;
        if (!chosen && !chooseWhenThere.empty() && exists(chooseWhenThere))
          chosen = mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_CONTROLLER_BASE + 1, 0);  // player 1: keyboard
        // Events are taken in order: the choice is saved before the Leave ends play.
        if ((chosen || chooseWhenThere.empty()) && !leaveWhenThere.empty() && exists(leaveWhenThere))
          left = mp_post_message(p->pw.win, MP_WM_COMMAND, IDM_LEAVE, 0);
      };
    }
    if (const char* limit = getenv("VX_SHELL_FSIZE")) {
      rlim_t bytes = strtoull(limit, nullptr, 10);
      rlimit r = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    std::vector<std::string> args = mp_splitArgs(words);
    std::vector<char*> argv{const_cast<char*>("vxrs")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = shellMain((int)args.size() + 1, argv.data());
    fflush(stdout);
    _exit(code);
  }
};
const testing::Environment* const shellMainCopy = testing::AddGlobalTestEnvironment(new ShellMainCopy);

// The copy of this test program in folder started with --mp host, the dialog before play
// confirmed as Host on a free port (*port): how it ran.
RunResult hostThroughTheDialog(const std::string& folder, std::string* port) {
  *port = std::to_string(freePort());
  setenv("VX_SHELL_MAIN", "--mp host --loopback", 1);
  setenv("VX_SHELL_PORT", port->c_str(), 1);
  // Environments are set up only for a run with a test in it: any one.
  RunResult r = runProgram(folder, {"--gtest_filter=DialogBeforePlay.*"}, 120);
  unsetenv("VX_SHELL_MAIN");
  unsetenv("VX_SHELL_PORT");
  return r;
}

// --mp host with settings that cannot be written: the line says so, play starts hosting all
// the same, and the exit code is 1, as after the dialog from the menu.
TEST(DialogBeforePlay, ASettingsSaveThatFailsEndsWithOne) {
  std::string folder = makeTempDir();
  std::string self = mp_program();
  ASSERT_TRUE(installProgram(folder, self));
  ASSERT_TRUE(writeFile(folder + "Vexaris (USA).sfc", testImage()));
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "saved" : "not saved");
    if (!writable) {
      ASSERT_EQ(unlink((folder + "settings.ini").c_str()), 0);
      ASSERT_EQ(mkdir((folder + "settings.ini").c_str(), 0755), 0);
    }
    std::string port;
    RunResult r = hostThroughTheDialog(folder, &port);
    EXPECT_TRUE(has(r.out, "online: hosting on port " + port)) << r.out;
    if (writable) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_TRUE(has(readText(folder + "settings.ini"), "\nnet_port = " + port + "    ;"));
    } else {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_TRUE(has(r.out, "can't write " + folder + "settings.ini: Is a directory\n")) << r.out;
    }
  }
  removeTree(folder);
}

// Settings that could not be read at the start (over 64 KiB, a read error) are kept aside at the
// save of the dialog before play: the user's file whole as "settings.ini.bad" (then ".bad.1",
// never over the earlier one), a line naming where, and the dialog's port saved.
// Settings the load cannot read, made at `ini`: the user's values with a comment to 65,561 bytes
// (`mine`), or a link whose read fails.
struct UnreadSettings {
  const char* name;
  std::function<bool()> make;
  const char* why;
};
static const std::string unreadSettingsText = [] {
  std::string mine = "net_port = 7999\nnet_delay = 5\nplayer1 = keyboard\n";
  return mine + std::string(65561 - mine.size() - 1, ';') + "\n";
}();
static std::vector<UnreadSettings> unreadSettings(const std::string& ini) {
  return {
      {"65,561 bytes", [ini] { return writeText(ini, unreadSettingsText); }, "File too large (64 KiB at most)"},
      {"a read error", [ini] { return symlink("/proc/self/mem", ini.c_str()) == 0; }, "Input/output error"},
  };
}

TEST(DialogBeforePlay, SettingsThatWereNotReadAreKeptAsideAtTheSave) {
  std::string folder = makeTempDir();
  ASSERT_TRUE(installProgram(folder, mp_program()));
  ASSERT_TRUE(writeFile(folder + "Vexaris (USA).sfc", testImage()));
  std::string ini = folder + "settings.ini";
  const std::string& mine = unreadSettingsText;
  const char* keptAs[] = {".bad", ".bad.1"};  // the second never over the first
  int i = 0;
  for (const UnreadSettings& row : unreadSettings(ini)) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.make());
    std::string port;
    RunResult r = hostThroughTheDialog(folder, &port);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "can't read " + ini + ": " + row.why + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, ini + " could not be read: kept as " + ini + keptAs[i++] + "\n")) << r.out;
    EXPECT_TRUE(has(readText(ini), "\nnet_port = " + port + "    ;")) << readText(ini);
    EXPECT_TRUE(readText(ini + ".bad") == mine) << readText(ini + ".bad").size() << " bytes";
    ASSERT_EQ(unlink(ini.c_str()), 0);
  }
  char link[64] = {};
  EXPECT_EQ(readlink((ini + ".bad.1").c_str(), link, sizeof link - 1), 14);
  EXPECT_STREQ(link, "/proc/self/mem");
  removeTree(folder);
}

// A save of the dialog before play that fails (a file-size limit below the settings' size, as
// ulimit -f sets one: "File too large") leaves settings that could not be read at their path as
// they were, with no other name, so the next start finds them as this one did; the exit code is
// 1. The battery's save fails too.
TEST(DialogBeforePlay, ASaveThatFailsLeavesUnreadSettingsAtTheirPath) {
  std::string folder = makeTempDir();
  ASSERT_TRUE(installProgram(folder, mp_program()));
  ASSERT_TRUE(writeFile(folder + "Vexaris (USA).sfc", testImage()));
  std::string ini = folder + "settings.ini";
  const std::string& mine = unreadSettingsText;
  for (const UnreadSettings& row : unreadSettings(ini)) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.make());
    setenv("VX_SHELL_FSIZE", "100", 1);
    std::string port;
    RunResult r = hostThroughTheDialog(folder, &port);
    unsetenv("VX_SHELL_FSIZE");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "can't read " + ini + ": " + row.why + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "can't write " + ini + ": File too large\n")) << r.out;
    EXPECT_FALSE(has(r.out, "kept as")) << r.out;
    char link[64] = {};
    if (readlink(ini.c_str(), link, sizeof link - 1) > 0) {
      EXPECT_STREQ(link, "/proc/self/mem");
    } else {
      EXPECT_TRUE(readText(ini) == mine) << readText(ini).size() << " bytes at the path";
    }
    EXPECT_EQ(listDir(folder), (std::vector<std::string>{"Vexaris (USA).sfc", "settings.ini", "vxrs"}));
    ASSERT_EQ(unlink(ini.c_str()), 0);
  }
  removeTree(folder);
}

// A relaunch starts the file now at the program's path: a new version put there while the game
// runs, as an installer does (a new file renamed over the old), is the one that starts. A path
// that cannot start says so in a line, in a box too with a player, and the exit code is 1. The
// line before it, the last one otherwise, says where the new copy writes: the log, since it gets
// no pipe of this one's. The copy is this test program; the new version, a script that writes
// the words it was given.
TEST(Relaunch_, StartsTheFileNowAtTheProgramsPath) {
  std::string self = mp_program();
  enum Change { newVersion, removed, notExecutable };
  struct Row {
    const char* mode;
    Change change;
    const char* reason;  // why it cannot start; null: it starts
  } rows[] = {
      {"", newVersion, nullptr},
      {"--bot", newVersion, nullptr},
      {"", removed, "No such file or directory"},
      {"--bot", notExecutable, "Permission denied"},
  };
  for (const Row& r : rows) {
    const char* changes[] = {"a new version", "removed", "not executable"};
    SCOPED_TRACE(std::string(r.mode) + " " + changes[r.change]);
    Copy copy;
    std::string exe = copy.dir + "vxrs", marker = copy.dir + "new version.txt", go = copy.dir + "go";
    ASSERT_TRUE(installProgram(copy.dir, self));
    setenv("VX_SHELL_MAIN", r.mode, 1);
    setenv("VX_SHELL_LEAVE", go.c_str(), 1);
    copy.start({"--gtest_filter=Relaunch_.*"});
    unsetenv("VX_SHELL_MAIN");
    unsetenv("VX_SHELL_LEAVE");
    ASSERT_TRUE(copy.waitFor("playing\n", 120000)) << copy.out;
    if (r.change == removed) {
      ASSERT_EQ(unlink(exe.c_str()), 0);
    } else {
      std::string next = exe + ".new";
      ASSERT_TRUE(writeText(next, "#!/bin/sh\necho \"$@\" >'" + marker + ".part'\nmv '" + marker + ".part' '" + marker +
                                      "'\n"));
      ASSERT_EQ(chmod(next.c_str(), r.change == newVersion ? 0755 : 0644), 0);
      ASSERT_EQ(rename(next.c_str(), exe.c_str()), 0);
    }
    ASSERT_TRUE(writeText(go, ""));
    int code = copy.finish(120000);
    std::string restarting = "restarting: the new copy writes to " + copy.dir + "vxrs.log\n";
    if (!r.reason) {
      EXPECT_EQ(code, 0) << copy.out;
      EXPECT_TRUE(copy.out.size() >= restarting.size() &&
                  copy.out.compare(copy.out.size() - restarting.size(), restarting.size(), restarting) == 0)
          << "the last line: " << copy.out;
      // The new copy was started before the old one ended; it writes the marker soon after.
      for (int i = 0; i < 1200 && !exists(marker); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(readText(marker), std::string(r.mode) + "\n") << copy.out;
      EXPECT_FALSE(has(copy.out, "can't start")) << copy.out;
    } else {
      std::string line = "can't start " + exe + ": " + r.reason;
      EXPECT_EQ(code, 1) << copy.out;
      EXPECT_TRUE(has(copy.out, restarting + line + "\n")) << copy.out;
      EXPECT_EQ(count(copy.out, line + "\n"), r.mode[0] ? 1 : 2) << copy.out;  // in play, the box's too
      EXPECT_EQ(has(copy.out, "box: Vexaris could not start again.\n\n" + line + "\n"), !r.mode[0]) << copy.out;
      EXPECT_FALSE(exists(marker));
    }
  }
}

// The program folder moved under a playing copy (into another folder, under a new name with a
// blank and a non-ASCII letter), as mv or a file manager does: the settings chosen after the
// move, the battery saved at the quit (and the wrong-sized one kept aside before it) and the
// copy that Leave starts are all in the folder where it is now, and nothing is made at the old
// path. A folder moved and then removed fails both saves, each line naming where it was and
// saying that it is gone. The copy is this test program; Leave starts a script put in its
// place that says how it was started.
TEST(MovedFolder, KeepsItsFilesWhereItIsNow) {
  std::string self = mp_program();
  enum End { terminated, left, removed };
  struct Row {
    const char* mode;
    End end;
  } rows[] = {{"--bot", terminated}, {"", left}, {"--bot", removed}};
  for (const Row& r : rows) {
    const char* ends[] = {"SIGTERM", "Leave", "removed"};
    SCOPED_TRACE(std::string(r.mode) + " " + ends[r.end]);
    Copy copy;
    std::string old = copy.dir, outside = makeTempDir(), go = outside + "go", moved = outside + "Vexaris ü 2/";
    ASSERT_TRUE(installProgram(old, self));
    std::vector<uint8_t> wrongSize(100, 0x5A);
    ASSERT_TRUE(writeFile(old + "vxrs.srm", wrongSize));
    setenv("VX_SHELL_MAIN", r.mode, 1);
    setenv("VX_SHELL_CHOOSE", go.c_str(), 1);
    if (r.end == left) setenv("VX_SHELL_LEAVE", go.c_str(), 1);
    copy.start({"--gtest_filter=MovedFolder.*"});
    unsetenv("VX_SHELL_MAIN");
    unsetenv("VX_SHELL_CHOOSE");
    unsetenv("VX_SHELL_LEAVE");
    ASSERT_TRUE(copy.waitFor("playing\n", 120000)) << copy.out;
    ASSERT_EQ(rename(old.substr(0, old.size() - 1).c_str(), moved.substr(0, moved.size() - 1).c_str()), 0);
    std::string marker = moved + "started.txt";
    if (r.end == left) {
      std::string next = moved + "vxrs.new";
      ASSERT_TRUE(writeText(next, "#!/bin/sh\necho \"$0|$*\" >'" + marker + ".part'\nmv '" + marker + ".part' '" +
                                      marker + "'\n"));
      ASSERT_EQ(chmod(next.c_str(), 0755), 0);
      ASSERT_EQ(rename(next.c_str(), (moved + "vxrs").c_str()), 0);
    }
    if (r.end == removed) removeTree(moved);
    ASSERT_TRUE(writeText(go, ""));
    if (r.end == terminated) {
      for (int i = 0; i < 1200 && !exists(moved + "settings.ini"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string gone =
        ": the program folder was removed or moved to another file system while the program ran\n";
    if (r.end == removed) {
      EXPECT_TRUE(copy.waitFor("can't write " + moved + "settings.ini" + gone, 60000)) << copy.out;
    }
    if (r.end != left) kill(copy.pid, SIGTERM);
    int code = copy.finish(120000);
    EXPECT_FALSE(exists(old)) << copy.out;
    if (r.end == removed) {
      EXPECT_EQ(code, 1) << copy.out;
      // Standard error is where standard output goes: each line once.
      EXPECT_EQ(count(copy.out, "can't write " + moved + "vxrs.srm" + gone), 1) << copy.out;
      EXPECT_FALSE(exists(moved));
    } else {
      EXPECT_EQ(code, 0) << copy.out;
      EXPECT_TRUE(has(readText(moved + "settings.ini"), "\nplayer1 = keyboard ")) << copy.out;
      EXPECT_EQ(readFile(moved + "vxrs.srm").size(), 8192u) << copy.out;
      EXPECT_EQ(readFile(moved + "vxrs.srm.bad"), wrongSize);
      EXPECT_TRUE(has(copy.out, moved + "vxrs.srm (100 bytes) does not fit the cartridge's 8192-byte battery RAM: " +
                                    "kept as " + moved + "vxrs.srm.bad\n"))
          << copy.out;
      EXPECT_FALSE(has(copy.out, "can't")) << copy.out;
    }
    if (r.end == left) {
      // The new copy was started before the old one ended; it writes the marker soon after.
      for (int i = 0; i < 1200 && !exists(marker); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(readText(marker), moved + "vxrs|\n") << copy.out;
    }
    removeTree(outside);
  }
}

}  // namespace
