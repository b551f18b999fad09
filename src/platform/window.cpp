#include "src/platform/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "snes/snes.h"
#include "src/controls.h"
#include "src/platform/display.h"
#include "src/platform/quitsignal.h"

static SDL_Renderer* createRenderer(SDL_Window* win, bool software) {
  Uint32 flags = software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC;
  SDL_Renderer* ren = SDL_CreateRenderer(win, -1, flags);
  if (ren) SDL_RenderSetLogicalSize(ren, 512, 448);
  return ren;
}

static SDL_Texture* createTexture(SDL_Renderer* ren) {
  return SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGBX8888, SDL_TEXTUREACCESS_STREAMING, 512, 480);
}

// SDL's error, or a word for none.
static const char* sdlError() {
  const char* e = SDL_GetError();
  return e && *e ? e : "no reason given";
}

// The sound, apart from the window: a driver that cannot start or a device that cannot be opened
// leaves the game playing without sound, which one line says.
static void openSound(PlayWindow* w) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    printf("sound: the sound driver cannot start (%s): playing without sound\n", sdlError());
    return;
  }
  SDL_AudioSpec want = {}, have = {};
  want.freq = 48000;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  w->audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!w->audio) {
    printf("sound: no sound device can be opened (%s): playing without sound\n", sdlError());
    return;
  }
  SDL_PauseAudioDevice(w->audio, 0);
  w->rate = have.freq;
}

bool window_open(PlayWindow* w, const char* title, bool hidden, int virtualPads) {
  // The threads that the libraries start for the window, the renderer and the sound take no
  // quit signal.
  QuitSignalsHeld held;
  *w = PlayWindow();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    printf("SDL init failed: %s\n", SDL_GetError());
    return false;
  }
  Uint32 wflags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : 0);
  w->win = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1024, 896, wflags);
  if (!w->win) {
    printf("SDL init failed: %s\n", SDL_GetError());
    SDL_Quit();
    return false;
  }
  // Without a GPU (or with the dummy video driver) the accelerated renderer or its
  // texture can fail: the software renderer then does the same job.
  w->ren = createRenderer(w->win, false);
  w->tex = w->ren ? createTexture(w->ren) : nullptr;
  if (!w->tex) {
    if (w->ren) SDL_DestroyRenderer(w->ren);
    w->ren = createRenderer(w->win, true);
    w->tex = w->ren ? createTexture(w->ren) : nullptr;
  }
  if (!w->tex) {
    printf("can't create a renderer: %s\n", SDL_GetError());
    if (w->ren) SDL_DestroyRenderer(w->ren);
    SDL_DestroyWindow(w->win);
    SDL_Quit();
    *w = PlayWindow();
    return false;
  }

  display_watch(w->win);
  for (int i = 0; i < virtualPads; i++) attachVirtualPad();
  SDL_version v;
  SDL_GetVersion(&v);
  printf("SDL %d.%d.%d, %d joystick device(s) at start\n", v.major, v.minor, v.patch, SDL_NumJoysticks());
  openSound(w);
  return true;
}

void window_close(PlayWindow* w) {
  window_closeSound(w);
  display_forget(w->win);
  SDL_DestroyTexture(w->tex);
  SDL_DestroyRenderer(w->ren);
  SDL_DestroyWindow(w->win);
  SDL_Quit();
  *w = PlayWindow();
}

void window_closeSound(PlayWindow* w) {
  if (w->audio) SDL_CloseAudioDevice(w->audio);
  w->audio = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);
}

// The picture, 512x480 with 2048-byte rows; a locked texture may have longer rows.
void window_upload(PlayWindow* w, Snes* snes) {
  void* dst;
  int pitch;
  if (SDL_LockTexture(w->tex, nullptr, &dst, &pitch) != 0) return;
  if (pitch == 2048) {
    snes_setPixels(snes, (uint8_t*)dst);
  } else {
    static uint8_t staging[512 * 480 * 4];
    snes_setPixels(snes, staging);
    for (int y = 0; y < 480; y++) memcpy((uint8_t*)dst + (size_t)y * pitch, staging + y * 2048, 2048);
  }
  SDL_UnlockTexture(w->tex);
}

int window_queued(const PlayWindow* w) { return w->audio ? (int)(SDL_GetQueuedAudioSize(w->audio) / 4) : 0; }

void window_queue(PlayWindow* w, const int16_t* samples, int pairs) { SDL_QueueAudio(w->audio, samples, 4 * pairs); }

void onlyVirtualPads() {
  SDL_SetHint("SDL_JOYSTICK_HIDAPI", "0");
  SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  SDL_SetHint("SDL_XINPUT_ENABLED", "0");
  SDL_SetHint("SDL_DIRECTINPUT_ENABLED", "0");
  SDL_SetHint("SDL_JOYSTICK_WGI", "0");
  // The system's joystick driver cannot be switched off by a hint here. Its devices all
  // have a vendor and product, which this list refuses, and virtual joysticks are not
  // checked against it; the controller slots take virtual devices only, whatever SDL lists.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, "0x0000/0x0000");
  controls_onlyVirtual(true);
}

int attachVirtualPad() { return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0); }
