#include "src/decimal.h"

uint32_t decimalPrefix(const char* s, const char** end, uint32_t max) {
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > max) v = max;
  }
  if (end) *end = s;
  return (uint32_t)v;
}
