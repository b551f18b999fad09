// Renders the picture-unit scenes to BMP files: ppuscenes [output folder] [scene ...]
#include <cstdio>
#include <string>
#include <vector>

#include "scenes.h"
#include "snes/snes.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  std::vector<const PpuScene*> scenes;
  for (int i = 2; i < argc; i++) {
    const PpuScene* s = ppuScene_find(argv[i]);
    if (!s) {
      std::fprintf(stderr, "unknown scene \"%s\"; scenes:", argv[i]);
      for (int k = 0; k < kPpuSceneCount; k++) std::fprintf(stderr, " %s", kPpuScenes[k].name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    scenes.push_back(s);
  }
  if (scenes.empty())
    for (int k = 0; k < kPpuSceneCount; k++) scenes.push_back(&kPpuScenes[k]);

  std::vector<uint8_t> host(480 * 2048);
  for (const PpuScene* scene : scenes) {
    Snes* snes = ppuScene_newMachine();
    snes_setPixelFormat(snes, pixelFormatRGBX);
    scene->setup(snes->ppu);
    ppuScene_renderFrame(snes->ppu, *scene);
    snes_setPixels(snes, host.data());
    ppuScene_freeMachine(snes);
    std::string path = folder + "/ppu-" + scene->name + ".bmp";
    if (!ppuScene_writeBmp(path.c_str(), host.data())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %s\n", path.c_str(), scene->description);
  }
  return 0;
}
