// Frames per second of the interpreted machine on a busy test image (work RAM, DMA, HDMA,
// picture-unit and audio-port accesses every loop turn). Usage: bench_machine [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snes/snes.h"
#include "tools/romkit/romkit.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  const std::vector<uint8_t> file = romkit_bytes(romkit_busyLoop(romLoRom));
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, file.data(), static_cast<int>(file.size()))) return 1;
  for (int i = 0; i < 10; i++) snes_runFrame(snes);  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; i++) {
    snes_setButtonState(snes, 1, i % 12, (i / 12) & 1);
    snes_runFrame(snes);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("machine: %d frames in %.3f s: %.1f frames per second (%.2f x real time)\n", frames,
              seconds, frames / seconds, frames / seconds / 60.0988);
  snes_free(snes);
  return 0;
}
