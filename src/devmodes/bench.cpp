// The bench mode: translated frames on bot input, with the speed and translation report.
#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/devmodes/devmodes.h"
#include "src/devmodes/output.h"
#include "src/game.h"

int modeBench(const Options& o) {
  uint32_t n = o.n;
  Snes* snes = newSnes();
  Clock::time_point t0 = Clock::now();
  bool shots = true;
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    if (o.shots && f % 1200 == 0) shots &= saveShot(snes, f, "run");
  }
  report(secondsSince(t0), n);
  saveCoverage("bench");
  snes_free(snes);
  return shots ? 0 : 1;
}
