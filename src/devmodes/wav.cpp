// The wav mode: the sound of bot play as the old path (stretched frames), the resampler's
// output and the sound unit's raw ring, into three WAV files under build/.
#include <cstdio>
#include <string>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/audio.h"
#include "src/devmodes/devmodes.h"
#include "src/devmodes/output.h"
#include "src/game.h"
#include "src/platform/folder.h"

int modeWav(const Options& o) {
  uint32_t n = o.n;
  Snes* snes = newSnes();
  Resampler rs;
  rs_init(&rs, snes, 48000);
  rs.console = o.consoleFilter;
  std::string dir = std::string(g_base) + "build/";
  std::string pOld = dir + "audio_old.wav", pNew = dir + "audio_new.wav", pRaw = dir + "audio_raw.wav";
  FILE* fOld = fopen(pOld.c_str(), "wb");
  FILE* fNew = fopen(pNew.c_str(), "wb");
  FILE* fRaw = fopen(pRaw.c_str(), "wb");
  if (!fOld || !fNew || !fRaw) {
    printf("can't write wav files\n");
    // Some of the three may have opened, so each is closed only if it did.
    for (FILE* f : {fOld, fNew, fRaw}) {
      if (f) fclose(f);
    }
    snes_free(snes);
    return 1;
  }
  // The lengths are not known yet; these headers hold the first 44 bytes until the real ones
  // overwrite them.
  wavHeader(fOld, 0);
  wavHeader(fNew, 0);
  wavHeaderRate(fRaw, 0, 32040);
  uint16_t last;
  // Starting from the ring's present position leaves out whatever it held before the first frame.
  const int16_t* ring = snes_sampleRing(snes, &last);
  uint32_t rawCount = 0, newCount = 0;
  static int16_t buf[8192];
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    uint16_t now;
    snes_sampleRing(snes, &now);
    // The test is for inequality because the 16-bit position wraps: from 65534 to 1 it visits
    // 65534, 65535 and 0.
    for (uint16_t p = last; p != now; p++) {
      fwrite(&ring[(p % snesSampleRingPairs) * 2], 2, 2, fRaw);
      rawCount++;
    }
    last = now;
    // 800 pairs for each frame at 48000 Hz means the old path plays at exactly 60 frames per
    // second.
    snes_setSamples(snes, buf, 800);
    fwrite(buf, 4, 800, fOld);
    // The resampler decides how many pairs it gives, so they are summed for the header; 4096
    // stereo pairs just fill buf.
    int m = rs_pull(&rs, snes, 1.0, buf, 4096);
    fwrite(buf, 4, m, fNew);
    newCount += m;
  }
  // Headers have a fixed size, so writing one again from the start leaves the samples untouched.
  rewind(fOld);
  wavHeader(fOld, 800 * n);
  rewind(fNew);
  wavHeader(fNew, newCount);
  rewind(fRaw);
  wavHeaderRate(fRaw, rawCount, 32040);
  fclose(fOld);
  fclose(fNew);
  fclose(fRaw);
  // No frame run yet (N = 0) leaves every ratio at 0 instead of dividing by zero.
  uint32_t vf = snes->frames;
  double q = vf ? (double)snes->cycles / vf : 0;
  // At 357366 cycles a frame the clock gives about 60.1 frames per second, so 32040 / 60.1 is
  // about 533 samples per frame.
  printf("%u video frames in %u runFrame calls; per video frame: %.1f master cycles (real NTSC ~357366), "
         "%.3f S-DSP samples (real %.3f)\n",
         vf, n, q, vf ? (double)rawCount / vf : 0.0, q > 0 ? 32040 / (21477272.7 / q) : 0.0);
  printf("wrote %s (%u samples) and %s (%u samples, %.2f per frame)\n", folder_shown(pOld).c_str(), 800 * n,
         folder_shown(pNew).c_str(), newCount, n ? (double)newCount / n : 0.0);
  snes_free(snes);
  return 0;
}
