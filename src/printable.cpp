#include "src/printable.h"

#include <cstdint>
#include <cstdio>

std::string printable(const std::string& text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
  while (*p) {
    // The length of a well-formed UTF-8 sequence at p (shortest form, no surrogates), else 0.
    int len = 0;
    uint32_t cp = 0;
    if (*p < 0x80) {
      len = 1;
      cp = *p;
    } else if (*p >= 0xC2 && *p <= 0xF4) {
      len = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : 2;
      cp = *p & (0x3F >> (len - 1));
      for (int i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) {
          len = 0;
          break;
        }
        cp = cp << 6 | (p[i] & 0x3F);
      }
      if (len && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF)))
        len = 0;
    }
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\';
    if (len && !control) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
      continue;
    }
    // An escape for each byte of a control character, or for the one byte that starts no sequence.
    for (int i = 0; i < (len ? len : 1); i++) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", p[i]);
      out += esc;
    }
    p += len ? len : 1;
  }
  return out;
}
