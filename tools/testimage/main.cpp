// Writes the end-to-end test image into a program folder: vxtestimage [folder]
#include <cstdio>
#include <string>

#include "tools/testimage/testimage.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::vector<uint8_t> image;
  if (!testimage_buildDefault(image, VX_ROM_CRC32)) {
    fprintf(stderr, "vxtestimage: could not build the image\n");
    return 1;
  }
  std::string path = folder + "Vexaris (USA).sfc";
  FILE* f = fopen(path.c_str(), "wb");
  bool ok = f && fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "vxtestimage: can't write %s\n", path.c_str());
    return 1;
  }
  printf("wrote %s (CRC-32 %08X)\n", path.c_str(), (unsigned)VX_ROM_CRC32);
  return 0;
}
