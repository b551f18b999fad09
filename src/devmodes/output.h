// What the developer modes print and write: the speed and translation report, screenshots
// (BMP) and WAV headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

struct Snes;

using Clock = std::chrono::steady_clock;

// Wall-clock seconds: the reports measure speed as the player sees it.
inline double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Frames, seconds and frames per second, and the shares of translated and interpreted
// instructions.
void report(double seconds, uint32_t frames);
// The picture into build/shots_<tag>/f<frame>.bmp in the program folder, which the program
// does not make. False when it could not be written, with a line the first time for each tag
// ("can't write PATH: reason").
bool saveShot(Snes* snes, uint32_t frame, const char* tag);
// A 44-byte header of a 16-bit stereo PCM file of `frames` sample pairs.
void wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate);
void wavHeader(FILE* f, uint32_t frames);  // at 48000 Hz
