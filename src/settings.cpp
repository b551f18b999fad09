#include "src/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/controls.h"
#include "src/decimal.h"
#include "src/platform/fileid.h"
#include "src/platform/files.h"
#include "src/platform/folder.h"
#include "src/platform/mpwin.h"
#include "src/printable.h"

static std::string settingsPath() { return std::string(g_base) + "settings.ini"; }

// What follows a key: blanks, '=', and the value up to a ';' or the line's end, blanks
// around it dropped. False without the '='.
static bool afterKey(const char* p, std::string* value) {
  p += strspn(p, " \t");
  if (*p != '=') return false;
  p++;
  p += strspn(p, " \t");
  size_t v = strcspn(p, ";\r\n");
  while (v > 0 && (p[v - 1] == ' ' || p[v - 1] == '\t')) v--;
  value->assign(p, v);
  return true;
}

// A line "key = value", the key of lower-case letters, digits and underscores. False for any
// other line.
static bool splitLine(const char* line, std::string* key, std::string* value) {
  const char* p = line + strspn(line, " \t");
  size_t k = strspn(p, "abcdefghijklmnopqrstuvwxyz0123456789_");
  if (k == 0) return false;
  key->assign(p, k);
  return afterKey(p + k, value);
}

// A line "player N = value", N a decimal number that blanks and a sign may come before (as
// "player 1" or "player1"): N, saturated, or 0 when negative. False for any other line.
static bool playerLine(const char* line, uint32_t* player, std::string* value) {
  const char* p = line + strspn(line, " \t");
  if (strncmp(p, "player", 6) != 0) return false;
  p += 6;
  p += strspn(p, " \t");
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') p++;
  if (!isdigit((unsigned char)*p)) return false;
  uint32_t n = decimalPrefix(p, &p);
  if (!afterKey(p, value)) return false;
  *player = negative ? 0 : n;
  return true;
}

// A value of decimal digits only, read without wrapping (a value too large for any setting stays
// above every range); 0, which no range holds, for anything else ("8126x", "-1", "").
static uint32_t number(const std::string& text) {
  uint32_t v;
  return decimalNumber(text.c_str(), &v) ? v : 0;
}

// Longer lines are none the program writes or a person types: skipped whole.
static const size_t lineLimit = 4096;
// The file the program writes is a few hundred bytes: a larger one is none it can use, and is
// not read on (a large one would hold the start, and the quit with it).
static const size_t fileLimit = 65536;

// The whole file, at most fileLimit bytes; false (errno set, EFBIG for a larger file) when it
// cannot be had.
static bool readSettings(const std::string& path, std::string* text) {
  FILE* f = openRegular(path, "r");
  if (!f) return false;
  text->resize(fileLimit + 1);
  size_t n = fread(text->data(), 1, text->size(), f);
  int err = ferror(f) ? errno : n > fileLimit ? EFBIG : 0;
  fclose(f);
  text->resize(n);
  errno = err;
  return !err;
}

// A regular file that was there at the load and could not be read: a save keeps it aside, so a
// file the user made is never replaced by the defaults without a word, even once it can be read
// (its values were never taken). Its identity tells it from a file saved there since (by another
// copy started from the folder), which is replaced as usual.
static bool unread;
static struct stat unreadFile;

void cfgLoad(Settings* s) {
  unread = false;
  std::string path = settingsPath(), text;
  finishCutSave(path);
  if (!readSettings(path, &text)) {
    // None yet is a first start; anything else is said, and play goes on with the defaults.
    int err = errno;
    if (err != ENOENT) {
      printf("can't read %s: %s%s\n", folder_shown(path).c_str(), fileErrorText(err).c_str(),
             err == EFBIG ? " (64 KiB at most)" : "");
      unread = stat(path.c_str(), &unreadFile) == 0 && S_ISREG(unreadFile.st_mode);
    }
    return;
  }
  std::string key, value;
  bool first = true;
  for (size_t at = 0; at < text.size(); first = false) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string line = end - at <= lineLimit ? text.substr(at, end - at) : std::string();
    at = end + 1;
    // A UTF-8 byte-order mark, as some editors put before the first line.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    uint32_t player;
    if (playerLine(line.c_str(), &player, &value)) {
      if ((player == 1 || player == 2) && !value.empty())
        controls_fromText((int)player - 1, value.substr(0, 63).c_str());
      continue;
    }
    if (!splitLine(line.c_str(), &key, &value)) continue;
    if (key == "last_host") {
      // Read as the Join field takes a paste (Unicode blanks and invisible characters around it
      // dropped too), and kept whole, blanks inside too: one written by hand that is no whole
      // address is never joined on a part of it, and is saved back as it was until a join
      // replaces it.
      std::string host = without_blanks_around(value);
      if (!host.empty()) s->lastHost = host;
    } else if (key == "net_port") {
      uint32_t v = number(value);
      if (v >= 1 && v <= 65535) s->port = (int)v;
    } else if (key == "net_delay") {
      uint32_t v = number(value);
      if (v >= 1 && v <= 30) s->delay = (int)v;
    }
  }
}

// Whether the program takes the values of the file at path: a regular file that can be read, and
// not the one the load could not read.
static bool takes(const std::string& path) {
  struct stat st;
  std::string text;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(unread && sameFile(st, unreadFile)) &&
         readSettings(path, &text);
}

// Whether the regular file at path is one whose values this program never took: the one the load
// could not read, or one put there since that cannot be read either. Anything else at the path
// is refused by the save, with its line.
static bool unused(const std::string& path) { return isRegularFile(path) && !takes(path); }

bool cfgSave(const Settings& s) {
  char p1[32], p2[32];
  controls_toText(0, p1, sizeof p1);
  controls_toText(1, p2, sizeof p2);
  char head[256], tail[320];
  snprintf(head, sizeof head,
           "; Vexaris - native: settings (Multiplayer and Controllers menus)\n"
           "net_port = %d    ; TCP port a hosted game listens on\n"
           "net_delay = %d      ; frames of input delay (2 = same city, 3-4 = far away)\n",
           s.port, s.delay);
  snprintf(tail, sizeof tail,
           "player1 = %s      ; auto (keyboard + first free controller), keyboard, controller N\n"
           "player2 = %s      ; auto (next free controller), keyboard, controller N\n",
           p1, p2);
  // A last host of a line read as long as it can be goes back in a line read again.
  const char* equals = strlen("last_host = ") + s.lastHost.size() <= lineLimit ? " = " : "=";
  std::string text = std::string(head) + "last_host" + equals + s.lastHost + "\n" + tail;
  std::string path = settingsPath();
  // The old file stays whole when the new one cannot be written.
  if (!unused(path)) return saveFile(path, text.data(), text.size());
  if (!saveKeepingAside(path, " could not be read", takes, text.data(), text.size())) return false;
  unread = false;
  return true;
}

bool choiceArgs(const mp_choice* c, Settings* s, char* text) {
  if (c->mode == MP_HOST) {
    s->port = c->port;
    s->delay = c->delay;
    snprintf(text, 200, "--host %d --delay %d", c->port, c->delay);
  } else {
    s->lastHost = c->addr;
    snprintf(text, 200, "--join %s", joinAddress(c->addr, (unsigned)c->port).c_str());
  }
  return cfgSave(*s);
}

std::string joinAddress(const char* typed, unsigned port) {
  return strchr(typed, ':') ? typed : std::string(typed) + ":" + std::to_string(port);
}
