/*
 * Turns the modes' counters, picture and sample counts into console text, BMP files and WAV
 * headers. The report reads process-wide counters, so its shares cover all instructions counted so
 * far, while the frame rate comes from the caller's own time and count. The WAV functions write at
 * the file's current position, so the caller decides whether a header is new or replaces an
 * earlier one.
 */
#include "src/devmodes/output.h"

#include <SDL.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/options.h"
#include "src/platform/folder.h"

void report(double seconds, uint32_t frames) {
  // The three counters do not overlap, so their sum is the base of the shares; it is 0 before
  // anything ran.
  uint64_t total = rc_icount + g_missRom + g_missRam;
  double pr = total ? 100.0 * rc_icount / total : 0;
  double pm = total ? 100.0 * g_missRom / total : 0;
  double pa = total ? 100.0 * g_missRam / total : 0;
  printf("%u frames in %.2fs (%.1f fps); %d instructions recompiled\n"
         "executed: %.3f%% recompiled, %.3f%% interpreted from ROM, %.3f%% interpreted from RAM; "
         "%llu new coverage entries\n",
         frames, seconds, seconds > 0 ? frames / seconds : 0.0, rc_insn_count, pr, pm, pa,
         (unsigned long long)g_covNew);
}

bool saveShot(Snes* snes, uint32_t frame, const char* tag) {
  // The surface below borrows these pixels without copying; one row is 512 * 4 = 2048 bytes.
  static uint8_t pixels[512 * 480 * 4];
  snes_setPixels(snes, pixels);
  char name[32];
  snprintf(name, sizeof name, "/f%06u.bmp", frame);
  std::string path = std::string(g_base) + "build/shots_" + tag + name;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, 512, 480, 32, 2048, SDL_PIXELFORMAT_RGBX8888);
  // Cleared so that an old error is not reported; if it is still 0 after a failure, SDL's own text
  // is printed.
  errno = 0;
  bool ok = s && SDL_SaveBMP(s, path.c_str()) == 0;
  int e = errno;
  SDL_FreeSurface(s);
  static std::set<std::string> told;
  if (!ok && told.insert(tag).second)
    printf("can't write %s: %s\n", folder_shown(path).c_str(), e ? strerror(e) : SDL_GetError());
  return ok;
}

static void put16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}

static void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

void wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate) {
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 48000 frames give 192000 data bytes and 192036
  // here.
  put32(h + 4, 36 + 4 * frames);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, 4 * rate);
  put16(h + 32, 4);
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, 4 * frames);
  fwrite(h, 1, sizeof h, f);
}

void wavHeader(FILE* f, uint32_t frames) { wavHeaderRate(f, frames, 48000); }
