/*
 * Decodes UTF-8 strictly, sorts each character into a kind, and builds trimming and escaping on
 * top of that. Both loops step by the length char_kind reports, which is at least 1 even for a
 * malformed byte, so they always end.
 */
#include "src/printable.h"

#include <cstdio>

// Returns 0 and leaves *cp unset on malformed bytes; at must be below text.size().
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
  // The mask keeps the lead byte's payload: for E2 82 AC it gives 2, then 0x82, then 0x20AC.
  uint32_t c = p[0] & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  *cp = c;
  return len;
}

CharKind char_kind(const std::string& text, size_t at, size_t* len, uint32_t* cp) {
  *len = utf8_at(text, at, cp);
  if (!*len) {
    *len = 1;
    *cp = static_cast<unsigned char>(text[at]);
    return CHAR_NOT_UTF8;
  }
  uint32_t c = *cp;
  // Must precede the control test, which would also match tab to carriage return.
  if ((c >= '\t' && c <= '\r') || c == 0x2028 || c == 0x2029) return CHAR_BREAK;
  if (c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
      c == 0x3000)
    return CHAR_SPACE;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return CHAR_CONTROL;
  if (c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF)
    return CHAR_INVISIBLE;
  return CHAR_PLAIN;
}

std::string without_blanks_around(const std::string& text) {
  size_t first = text.size(), last = 0;
  for (size_t at = 0, len; at < text.size(); at += len) {
    uint32_t cp;
    CharKind k = char_kind(text, at, &len, &cp);
    if (k == CHAR_SPACE || k == CHAR_BREAK || k == CHAR_INVISIBLE) continue;
    if (first == text.size()) first = at;
    // Moves only past kept characters, so inner blanks survive.
    last = at + len;
  }
  return first < last ? text.substr(first, last - first) : std::string();
}

std::string printable(const std::string& text) {
  std::string out;
  // Up to the first NUL, where a C string ends.
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  for (size_t at = 0, len; at < end; at += len) {
    uint32_t cp;
    CharKind k = char_kind(text, at, &len, &cp);
    // A backslash is escaped too, as \x5c, so literal text cannot pass for an escape.
    if ((k == CHAR_PLAIN || k == CHAR_SPACE) && cp != '\\') {
      out.append(text, at, len);
      continue;
    }
    // Escapes byte by byte: U+200B becomes \xe2\x80\x8b.
    for (size_t i = 0; i < len; i++) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[at + i]));
      out += esc;
    }
  }
  return out;
}
