// Resampler throughput: output frames per second of processor time, filter on and off,
// for one minute of 48 kHz output pulled frame by frame as the play loop does.
#include <chrono>
#include <cstdio>

#include "src/audio.h"

int main() {
  static int16_t ring[2048];
  for (int i = 0; i < 2048; i++) ring[i] = (int16_t)((i * 7919) % 65536 - 32768);
  static int16_t out[8192];
  for (bool console : {false, true}) {
    Resampler rs;
    uint16_t offset = 0;
    rs_initRing(&rs, offset, 48000);
    rs.console = console;
    long produced = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 3606; frame++) {  // one minute of NTSC frames
      offset = (uint16_t)(offset + 534 + (frame % 3 == 0));
      produced += rs_pullRing(&rs, ring, offset, 1.0, out, 4096);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("filter %-3s: %ld output frames in %.3f ms, %.1f M frames/s, %.0fx real time\n", console ? "on" : "off",
           produced, s * 1000, produced / s / 1e6, produced / s / 48000);
  }
  return 0;
}
