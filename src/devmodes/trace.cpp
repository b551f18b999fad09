// The trace mode: interpreted frames on bot input, recording coverage.
#include <cstdio>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/devmodes/devmodes.h"
#include "src/devmodes/output.h"
#include "src/game.h"
#include "src/platform/outwriter.h"

int modeTrace(const Options& o) {
  uint32_t n = o.n;
  Snes* snes = newSnes();
  Clock::time_point t0 = Clock::now();
  bool shots = true;
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookTrace);
    if (f % 3600 == 0) {
      printf("frame %u, %llu entries\n", f, (unsigned long long)g_covNew);
      if (out_lost(1)) break;  // nobody reads on (as after | head): the frames traced so far count
    }
    if (o.shots && f % 600 == 0) shots &= saveShot(snes, f, "run");
  }
  printf("traced %u frames in %.1fs\n", n, secondsSince(t0));
  saveCoverage("trace_bot");
  snes_free(snes);
  return shots ? 0 : 1;
}
