#include "src/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "src/controls.h"
#include "src/decimal.h"
#include "src/platform/files.h"
#include "src/platform/mpwin.h"

static std::string settingsPath() { return std::string(g_base) + "settings.ini"; }

// The number after "key =": decimal digits, read without wrapping (a value too large for
// any setting stays above every range); false when the line holds no digit there.
static bool settingValue(const char* text, uint32_t* value) {
  const char* end;
  *value = decimalPrefix(text, &end, UINT32_MAX);
  return end != text;
}

void cfgLoad(Settings* s) {
  FILE* f = openRegular(settingsPath(), "r");
  if (!f) return;
  char line[200];
  while (fgets(line, sizeof line, f)) {
    int num = 0, at = 0;
    uint32_t value = 0;
    char text[64], key[64];
    if (sscanf(line, " player%d = %63[^;\r\n]", &num, text) == 2 && (num == 1 || num == 2)) {
      controls_fromText(num - 1, text);
    } else if (sscanf(line, " last_host = %63[^ ;\r\n]", text) == 1) {
      snprintf(s->lastHost, sizeof s->lastHost, "%s", text);
    } else if (sscanf(line, " %63[a-z_] = %n", key, &at) == 1 && at > 0 && settingValue(line + at, &value)) {
      if (!strcmp(key, "net_port") && value >= 1 && value <= 65535) s->port = (int)value;
      if (!strcmp(key, "net_delay") && value >= 1 && value <= 30) s->delay = (int)value;
    }
  }
  fclose(f);
}

void cfgSave(const Settings& s) {
  char p1[32], p2[32];
  controls_toText(0, p1, sizeof p1);
  controls_toText(1, p2, sizeof p2);
  FILE* f = openRegular(settingsPath(), "w");
  if (!f) return;
  fprintf(f, "; Vexaris - native: settings (Multiplayer and Controllers menus)\n");
  fprintf(f, "net_port = %d    ; TCP port a hosted game listens on\n", s.port);
  fprintf(f, "net_delay = %d      ; frames of input delay (2 = same city, 3-4 = far away)\n", s.delay);
  fprintf(f, "last_host = %s\n", s.lastHost);
  fprintf(f, "player1 = %s      ; auto (keyboard + first free controller), keyboard, controller N\n", p1);
  fprintf(f, "player2 = %s      ; auto (next free controller), keyboard, controller N\n", p2);
  fclose(f);
}

void choiceArgs(const mp_choice* c, Settings* s, char* text) {
  if (c->mode == MP_HOST) {
    s->port = c->port;
    s->delay = c->delay;
    snprintf(text, 200, "--host %d --delay %d", c->port, c->delay);
  } else {
    snprintf(s->lastHost, sizeof s->lastHost, "%s", c->addr);
    if (strchr(c->addr, ':')) {
      snprintf(text, 200, "--join %s", c->addr);
    } else {
      snprintf(text, 200, "--join %s:%d", c->addr, c->port);
    }
  }
  cfgSave(*s);
}
