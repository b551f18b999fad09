// The network test mode: two copies of the program play in lockstep on bot input and
// compare their work RAM.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "src/devmodes/devmodes.h"
#include "src/game.h"
#include "src/netplay.h"

int modeNetTest(const Options& o) {
  const char* role = o.netJoin;
  const char* place = o.netHost;
  uint32_t n = o.n;
  if (!net_startup()) {
    std::printf("winsock failed\n");
    return 1;
  }
  Snes* snes = newSnes();
  net_loopback_only = true;
  static Net net;
  if (!std::strcmp(role, "host")) {
    int port = 0;
    const char* refused = net_port_text_refusal(place, &port);
    if (refused) std::printf("online: %s\n", refused);
    if (refused || !net_host_listen(&net, port, o.netDelay)) {
      snes_free(snes);
      return 1;
    }
    // The host's game runs on while it waits; the guest starts from wherever it is then.
    for (uint32_t f = 0; !net_host_poll(&net, snes); f++) {
      applyBot(snes, f);
      runFrame(snes, hookRecomp);
    }
  } else {
    g_rng = 777;  // the two sides' bots differ
    if (!net_join(&net, place, snes, 10000)) {
      snes_free(snes);
      return 1;
    }
  }
  uint32_t local = 600;
  while (net.state == NET_PLAYING && net.frame < n) {
    uint16_t p1 = 0, p2 = 0;
    if (!net_next_frame(&net, botButtons(local), &p1, &p2)) {
      SDL_Delay(0);
      continue;
    }
    local++;
    applyButtons(snes, 1, p1);
    applyButtons(snes, 2, p2);
    runFrame(snes, hookRecomp);
    net_after_frame(&net, snes);
  }
  std::printf("nettest %s: %u lockstep frames, %u desyncs, final RAM hash %08x\n", role, net.frame, net.desyncs,
              ramHash(snes));
  SDL_Delay(1500);
  net_close(&net);
  snes_free(snes);
  // A partner lost before the last frame is a failed connection too.
  return net.desyncs || net.frame < n ? 1 : 0;
}
