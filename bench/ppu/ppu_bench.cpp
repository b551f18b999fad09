// Line-renderer throughput: rendered lines per second for the busy scene (four layers, 128
// sprites, colour math with the sub screen) and the other scenes, and the share of one NTSC
// frame's time (1/60.0988 s for 224 lines). Usage: ppu_bench [seconds per scene] [scene]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scenes.h"
#include "snes/ppu.h"
#include "snes/snes.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const double framePeriod = 1.0 / 60.0988;
  std::printf("%-6s %14s %12s %12s %14s\n", "scene", "lines/s", "ns/line", "ms/frame", "frame budget");
  for (int k = 0; k < kPpuSceneCount; k++) {
    const PpuScene& scene = kPpuScenes[k];
    if (argc > 2 && std::strcmp(argv[2], scene.name) != 0) continue;
    Snes* snes = ppuScene_newMachine();
    scene.setup(snes->ppu);
    ppuScene_renderFrame(snes->ppu, scene);  // warm-up
    using clock = std::chrono::steady_clock;
    long frames = 0;
    auto start = clock::now();
    double elapsed = 0;
    do {
      for (int i = 0; i < 20; i++) ppuScene_renderFrame(snes->ppu, scene);
      frames += 20;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    double lines = frames * 224.0;
    double perFrame = elapsed / frames;
    std::printf("%-6s %14.0f %12.1f %12.3f %13.2f%%\n", scene.name, lines / elapsed, elapsed / lines * 1e9,
                perFrame * 1e3, perFrame / framePeriod * 100);
    ppuScene_freeMachine(snes);
  }
  std::printf("(scenes other than busy include their per-line register writes)\n");
  return 0;
}
