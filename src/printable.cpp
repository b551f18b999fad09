#include "src/printable.h"

#include <cstdio>

size_t utf8_at(const std::string& text, size_t at, uint32_t* cp) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  size_t left = text.size() - at;
  if (p[0] < 0x80) {
    *cp = p[0];
    return 1;
  }
  if (p[0] < 0xC2 || p[0] > 0xF4) return 0;
  size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
  if (len > left) return 0;
  uint32_t c = p[0] & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  *cp = c;
  return len;
}

std::string printable(const std::string& text) {
  std::string out;
  // Up to the first NUL, where a C string ends.
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  for (size_t at = 0; at < end;) {
    uint32_t cp = 0;
    size_t len = utf8_at(text, at, &cp);
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\';
    if (len && !control) {
      out.append(text, at, len);
      at += len;
      continue;
    }
    // An escape for each byte of a control character, or for the one byte that starts no sequence.
    for (size_t i = 0; i < (len ? len : 1); i++) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[at + i]));
      out += esc;
    }
    at += len ? len : 1;
  }
  return out;
}
