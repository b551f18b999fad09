// The graphics decompressor's model: a size word n, a format byte, then commands that write
// the output from its top down, ended by a zero command byte. Both formats share the
// literal run ($40 | count - 1, the bytes), the long copy ($80 | (count - 3) << 3 | high
// bits of distance - 1, low byte) and the fill (count - 2 below $20, the byte); $20-$3F is a
// near copy of the byte (cb & $1F) + 1 above in the plain format, a counting run (count - 3,
// then the top byte, one less each step down) in the interleaved one, which decodes a
// sequence V whose first half goes to the even offsets and the rest to the odd ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The output of the block s; *end gets the offset after its zero command byte.
inline std::vector<uint8_t> unpackModel(const std::vector<uint8_t>& s, size_t* end, bool interleaved) {
  size_t n = s[0] | s[1] << 8, i = 3, p = n;
  std::vector<uint8_t> v(n, 0);
  for (;;) {
    uint8_t cb = s[i];
    if (cb & 0x80) {
      size_t cnt = ((cb >> 3) & 15) + 3, dist = ((cb & 7) << 8 | s[i + 1]) + 1;
      p -= cnt;
      for (size_t k = cnt; k-- > 0;) v[p + k] = v[p + k + dist];
      i += 2;
    } else if (cb & 0x40) {
      size_t cnt = (cb & 0x3f) + 1;
      p -= cnt;
      for (size_t k = 0; k < cnt; k++) v[p + k] = s[i + 1 + k];
      i += cnt + 1;
    } else if ((cb & 0x20) && interleaved) {
      size_t cnt = (cb & 0x1f) + 3;
      for (size_t k = 0; k < cnt; k++) v[--p] = (uint8_t)(s[i + 1] - k);
      i += 2;
    } else if (cb & 0x20) {
      p -= 1;
      v[p] = v[p + 1 + (cb & 0x1f)];
      i += 1;
    } else if (cb & 0x1f) {
      size_t cnt = (cb & 0x1f) + 2;
      p -= cnt;
      for (size_t k = 0; k < cnt; k++) v[p + k] = s[i + 1];
      i += 2;
    } else {
      break;
    }
  }
  *end = i;
  if (!interleaved) return v;
  size_t h = (n + 1) / 2;
  std::vector<uint8_t> o(n);
  for (size_t k = 0; k < n; k++) o[k < h ? 2 * k : 2 * (k - h) + 1] = v[k];
  return o;
}
