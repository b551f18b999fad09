// Line-renderer throughput: rendered lines per second for the busy scene (four layers, 128
// sprites, colour math with the sub screen) and the other scenes, and the share of one NTSC
// frame's time (1/60.0988 s for 224 lines). Each scene runs in rounds; the best and the median
// round are reported, since other work on the machine only ever slows a round down.
// Usage: ppu_bench [seconds per scene] [scene]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scenes.h"
#include "snes/ppu.h"
#include "snes/snes.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = 9;
  const double framePeriod = 1.0 / 60.0988;
  std::printf("%-6s %12s %12s %10s %10s %14s\n", "scene", "lines/s", "(median)", "ns/line", "ms/frame",
              "frame budget");
  for (int k = 0; k < kPpuSceneCount; k++) {
    const PpuScene& scene = kPpuScenes[k];
    if (argc > 2 && std::strcmp(argv[2], scene.name) != 0) continue;
    Snes* snes = ppuScene_newMachine();
    scene.setup(snes->ppu);
    ppuScene_renderFrame(snes->ppu, scene);  // warm-up
    using clock = std::chrono::steady_clock;
    std::vector<double> perLine;  // seconds per line, one entry per round
    for (int r = 0; r < rounds; r++) {
      long frames = 0;
      auto start = clock::now();
      double elapsed = 0;
      do {
        for (int i = 0; i < 10; i++) ppuScene_renderFrame(snes->ppu, scene);
        frames += 10;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
      } while (elapsed < seconds / rounds);
      perLine.push_back(elapsed / (frames * 224.0));
    }
    std::sort(perLine.begin(), perLine.end());
    double best = perLine.front(), median = perLine[rounds / 2];
    std::printf("%-6s %12.0f %12.0f %10.1f %10.3f %13.2f%%\n", scene.name, 1 / best, 1 / median, best * 1e9,
                best * 224 * 1e3, best * 224 / framePeriod * 100);
    ppuScene_freeMachine(snes);
  }
  std::printf("(best round; the mode7 and hires scenes include their per-line register writes)\n");
  return 0;
}
