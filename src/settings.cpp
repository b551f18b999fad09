#include "src/settings.h"

#include <cstdio>
#include <cstring>

#include "src/controls.h"
#include "src/platform/mpwin.h"

static void settingsPath(char* out, int n) { snprintf(out, n, "%ssettings.ini", g_base); }

void cfgLoad(Settings* s) {
  char path[1200];
  settingsPath(path, sizeof path);
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[200];
  while (fgets(line, sizeof line, f)) {
    int num = 0, value = 0;
    char text[64], key[64];
    if (sscanf(line, " player%d = %63[^;\r\n]", &num, text) == 2 && (num == 1 || num == 2)) {
      controls_fromText(num - 1, text);
    } else if (sscanf(line, " last_host = %63[^ ;\r\n]", text) == 1) {
      snprintf(s->lastHost, sizeof s->lastHost, "%s", text);
    } else if (sscanf(line, " %63[a-z_] = %d", key, &value) == 2) {
      if (!strcmp(key, "net_port") && value >= 1 && value <= 65535) s->port = value;
      if (!strcmp(key, "net_delay") && value >= 1 && value <= 30) s->delay = value;
    }
  }
  fclose(f);
}

void cfgSave(const Settings& s) {
  char p1[32], p2[32], path[1200];
  controls_toText(0, p1, sizeof p1);
  controls_toText(1, p2, sizeof p2);
  settingsPath(path, sizeof path);
  FILE* f = fopen(path, "w");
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
