/*
 * Reads decimal digits; the strict reader accepts a prefix read that ends the string.
 */
#include "src/decimal.h"

uint32_t decimalPrefix(const char* s, const char** end, uint32_t max) {
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    // Clamped at each digit, so v * 10 + 9 cannot overflow 64 bits.
    if (v > max) v = max;
  }
  if (end) *end = s;
  return (uint32_t)v;
}

bool decimalNumber(const char* s, uint32_t* value, uint32_t max) {
  const char* end;
  uint32_t v = decimalPrefix(s, &end, max);
  if (end == s || *end) return false;
  *value = v;
  return true;
}
