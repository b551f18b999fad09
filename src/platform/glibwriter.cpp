#include "src/platform/glibwriter.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "src/platform/outwriter.h"

namespace {

GLogLevelFlags alwaysFatal;  // GLib's levels fatal in every domain

GLogWriterOutput glibMessage(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  ErrnoKept kept;  // the journal's and the colours' looks at the descriptors set it
  const char* domain = nullptr;
  for (gsize i = 0; i < n; i++) {
    if (!strcmp(fields[i].key, "GLIB_DOMAIN")) domain = (const char*)fields[i].value;
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  // g_log() decides for its messages and ends the process after them; a structured message of
  // a level fatal in every domain (an error, a warning with G_DEBUG=fatal-warnings) is fatal here.
  bool oldApi = n > 0 && !strcmp(fields[0].key, "GLIB_OLD_LOG_API");
  if (!oldApi && (level & alwaysFatal)) level = (GLogLevelFlags)(level | G_LOG_FLAG_FATAL);
  if (!g_log_writer_is_journald(out_original(2)) ||
      g_log_writer_journald(level, fields, n, data) != G_LOG_WRITER_HANDLED) {
    bool info = (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) && !(level & G_LOG_FLAG_FATAL);
    FILE* to = info ? stdout : stderr;
    char* text = g_log_writer_format_fields(level, fields, n, g_log_writer_supports_color(out_original(info ? 1 : 2)));
    fprintf(to, "%s\n", text);
    fflush(to);
    g_free(text);
  }
  if (!(level & (G_LOG_FLAG_FATAL | alwaysFatal))) return G_LOG_WRITER_HANDLED;
  out_drain();
  if (level & G_LOG_FLAG_FATAL) {
    // As GLib's own writer ends it: by SIGTRAP, for a debugger.
    if (g_test_subprocess()) _exit(1);
    if (level & G_LOG_FLAG_RECURSION) g_abort();
    G_BREAKPOINT();
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void out_takeGLibMessages() {
  alwaysFatal = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
  g_log_set_always_fatal(alwaysFatal);
  g_log_set_writer_func(glibMessage, nullptr, nullptr);
}
