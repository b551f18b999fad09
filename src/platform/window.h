// The SDL side of play: start-up, the window with its renderer and streaming texture, the
// audio device, and the virtual controllers of the tests.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct Snes;

struct PlayWindow {
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  SDL_Texture* tex = nullptr;  // 512x480 RGBX8888, streaming
  uint32_t audio = 0;          // the audio device; 0 without one
  int rate = 48000;            // the device's sample rate (48000 without a device)
};

// Starts SDL (video, controllers) and opens the 1024x896 window (hidden: not shown) and its
// renderer (the software one when the accelerated one or its texture fails); then attaches
// virtualPads virtual controllers, prints the SDL version line, and starts the sound apart: its
// driver and the audio device (48000 Hz, 16-bit stereo, running). False, with SDL shut down
// again and the line printed, when the window or a renderer cannot be had; a sound driver that
// cannot start or a device that cannot be opened is no failure: one line says so, and audio is 0.
bool window_open(PlayWindow* w, const char* title, bool hidden, int virtualPads);
// Closes what window_open opened and shuts SDL down.
void window_close(PlayWindow* w);
// Closes the sound and the controllers alone (the window stays as it is: its X display is gone).
void window_closeSound(PlayWindow* w);
// Copies the machine's picture into the window's texture.
void window_upload(PlayWindow* w, Snes* snes);
// Stereo pairs waiting in the audio queue (0 without a device); queues pairs more.
int window_queued(const PlayWindow* w);
void window_queue(PlayWindow* w, const int16_t* samples, int pairs);

// Tests with virtual joysticks: SDL's other joystick drivers off and the controller slots
// taking virtual devices only. Before SDL starts.
void onlyVirtualPads();
// A virtual game controller (6 axes, 21 buttons); its device index, or -1.
int attachVirtualPad();
