// The find-hosts mode: prints this PC's address, listens for announced games for N seconds
// and lists those heard in the last poll.
#include <cstdio>

#include "src/devmodes/devmodes.h"
#include "src/lan.h"
#include "src/platform/platform_net.h"
#include "src/printable.h"

int modeFindHosts(int seconds) {
  char addr[64];
  int radmin = 0;
  lan_best_address(addr, sizeof addr, &radmin);
  std::printf("this PC: %s%s\n", addr, radmin ? " (Radmin VPN)" : "");
  if (lan_listen() != 0) {
    std::printf("cannot listen for games (another copy is searching)\n");
    return 1;
  }
  lan_game list[lan_internal::MAX_GAMES];
  int count = 0;
  // A poll every 100 ms for `seconds` of plat_ticks' clock (a test's hook may hold it); the
  // clock is read before each poll, so a poll follows the look that ends the window.
  unsigned long start = plat_ticks(), window = seconds > 0 ? 1000ul * static_cast<unsigned long>(seconds) : 0;
  for (bool last = window == 0; !last;) {
    plat_sleep_ms(100);
    last = plat_ticks() - start >= window;
    count = lan_poll(list, lan_internal::MAX_GAMES);
  }
  if (count > 0) {
    for (int i = 0; i < count; i++)
      std::printf("found: %s at %s:%d, %d of %d players\n", printable(list[i].name).c_str(), list[i].addr,
                  list[i].port, list[i].joined, list[i].total);
  } else if (count == 0) {
    std::printf("no games found\n");
  }
  lan_listen_stop();
  return 0;
}
