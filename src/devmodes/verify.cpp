// The verify mode: a translated and an interpreted machine on the same bot input, their whole
// state compared after every frame.
#include <cstdio>
#include <cstdlib>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/devmodes/devmodes.h"
#include "src/devmodes/output.h"
#include "src/game.h"

int modeVerify(const Options& o) {
  uint32_t n = o.n;
  Snes* a = newSnes();
  Snes* b = newSnes();
  // Taken before the first frame; both snapshot buffers get this size.
  int size = snes_saveState(a, nullptr);
  uint8_t* sa = (uint8_t*)malloc(size);
  uint8_t* sb = (uint8_t*)malloc(size);
  if (!sa || !sb) {
    printf("out of memory for the snapshots\n");
    return 1;
  }
  Clock::time_point t0 = Clock::now();
  for (uint32_t f = 0; f < n; f++) {
    // One mask feeds both ports of both machines, so a difference can only come from how the frame
    // was executed.
    uint16_t m = botButtons(f);
    applyButtons(a, 1, m);
    applyButtons(a, 2, m);
    applyButtons(b, 1, m);
    applyButtons(b, 2, m);
    // Machine a is interpreted and b translated; runFrame clears the shared hook after each, so
    // they can take turns.
    runFrame(a, nullptr);
    runFrame(b, hookRecomp);
    int na = snes_saveState(a, sa);
    int nb = snes_saveState(b, sb);
    int common = na < nb ? na : nb;
    int off = -1;
    for (int i = 0; i < common; i++) {
      if (sa[i] != sb[i]) {
        off = i;
        break;
      }
    }
    // Equal up to the shorter length still counts as a mismatch: 1000 and 1004 bytes give offset
    // 1000.
    if (off < 0 && na != nb) off = common;
    if (off >= 0) {
      // The counters are read after the whole frame, so they show where each CPU stopped, not
      // where the two first parted.
      uint32_t pa = snes_programCounter(a), pb = snes_programCounter(b);
      printf("MISMATCH after frame %u at state offset %d (cpu a: k=%02x pc=%04x  b: k=%02x pc=%04x)\n", f, off,
             (unsigned)(pa >> 16), (unsigned)(pa & 0xFFFF), (unsigned)(pb >> 16), (unsigned)(pb & 0xFFFF));
      free(sa);
      free(sb);
      snes_free(a);
      snes_free(b);
      return 1;
    }
  }
  double s = secondsSince(t0);
  printf("verify OK: %u frames identical to the interpreter (full machine state)\n", n);
  // The time covers both machines and the comparison, not translated play alone.
  report(s, n);
  free(sa);
  free(sb);
  snes_free(a);
  snes_free(b);
  return 0;
}
