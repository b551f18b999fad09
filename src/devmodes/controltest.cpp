// The controller test: virtual pads plugged in and out, every choice of device for both
// players, and what the game reads on its ports.
#include <SDL.h>

#include <cstdio>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/controls.h"
#include "src/devmodes/devmodes.h"
#include "src/game.h"
#include "src/platform/window.h"

// Updates SDL first, since the virtual buttons set by padPress only reach the controller state on
// an update. Returns 1 on a mismatch so the caller can add up failures.
static int expectPlayers(const char* label, uint16_t e1, uint16_t e2) {
  SDL_GameControllerUpdate();
  uint16_t p1 = controls_player(0), p2 = controls_player(1);
  bool ok = p1 == e1 && p2 == e2;
  printf("%-58s player1=%03x player2=%03x  %s\n", label, p1, p2, ok ? "OK" : "FAIL");
  return ok ? 0 : 1;
}

// Writes every button, so the previous press is released; button -1 matches none and leaves all
// up, for the case that moves only an axis. The axes are centred, so set an axis after this call.
static void padPress(SDL_Joystick* js, int button) {
  for (int b = 0; b < 21; b++) SDL_JoystickSetVirtualButton(js, b, b == button);
  for (int a = 0; a < 6; a++) SDL_JoystickSetVirtualAxis(js, a, 0);
}

// Looks the pad up by instance ID because device indices can shift when another pad goes.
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

// Runs as one sequence: steps build on the choices and pads left by earlier ones, so their order
// matters. Returns 1 on a failed setup or a failed check, else 0.
int modeTestControls() {
  // Lets SDL deliver joystick input while the program lacks keyboard focus.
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

  // Player 1 stays automatic but must skip slot 0, so it has no pad and every case below expects 0
  // from it.
  controls_choose(1, SRC_PAD, 0);
  Snes* snes = newSnes();
  int frames = 0;
  // At least 400 frames run; past that it waits for the game to switch on automatic joypad
  // reading, giving up at 3600.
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
      // The port word runs the other way, with B in bit 15: mask bit 8 (A) becomes bit 7, so 0x100
      // reads back as 0x0080.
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
  // The queued added events go through addPad: the first pad is already in slot 0 and is ignored,
  // the second takes slot 1.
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
  // controls_choose finds slot 1 held by player 1 and resets that player to automatic, which then
  // finds slot 0.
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
  // Slot 0 empties only when the removed event reaches removePad; the second pad stays in slot 1.
  pumpControls();
  fails += expectPlayers("pad 1 unplugged: P2 keeps controller 2, P1 has none", 0, 0x100);

  char t1[32], t2[32];
  controls_toText(0, t1, sizeof t1);
  controls_toText(1, t2, sizeof t2);
  // Reset first, so the check passes only if the text restores both choices. Slot 0 is empty by
  // now, which does not matter to the text.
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
  // Both choices still name slots, now empty, so this also covers a chosen pad that is missing.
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
