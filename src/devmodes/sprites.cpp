// The sprites mode: from frame 600 on, every 60th frame twice from the same snapshot, as the
// whole picture and with the layers of VX_SHOT_LAYERS only (objects by default) on a magenta
// backdrop.
#include <cstdlib>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/devmodes/devmodes.h"
#include "src/devmodes/output.h"
#include "src/game.h"

static unsigned shotLayers() {
  const char* v = getenv("VX_SHOT_LAYERS");
  return v ? (unsigned)strtoul(v, nullptr, 0) : 16u;
}

int modeSprites(const Options& o) {
  uint32_t n = o.n;
  Snes* snes = newSnes();
  static uint8_t snap[1048576];
  bool shots = true;
  for (uint32_t f = 0; f < n; f++) {
    applyBot(snes, f);
    if (f >= 600 && f % 60 == 0) {
      int size = snes_saveState(snes, snap);
      runFrame(snes, hookRecomp);
      shots &= saveShot(snes, f, "full");
      snes_loadState(snes, snap, size);
      applyBot(snes, f);
      snes_setLayerMask(snes, shotLayers());
      snes_setBackdrop(snes, 0x7c1f);  // magenta
      runFrame(snes, hookRecomp);
      shots &= saveShot(snes, f, "obj");
      snes_loadState(snes, snap, size);
      applyBot(snes, f);
    }
    runFrame(snes, hookRecomp);
  }
  snes_free(snes);
  return shots ? 0 : 1;
}
