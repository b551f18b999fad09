/*
 * Turns fields and arrays into a flat run of bytes and back, with one cursor, offset, shared by
 * both directions. List calls funnel each field through sh_handleValue, while arrays are copied in
 * bulk and move the same cursor. The image holds no names, types or lengths, so a load must make
 * the same calls in the same order and with the same sizes as the save. While saving, offset is
 * also the image's length so far and allocSize just the room; while loading, allocSize is the
 * image's length.
 */
#include "snes/statehandler.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

StateHandler* sh_init(bool saving, const uint8_t* data, int size) {
  StateHandler* sh = static_cast<StateHandler*>(std::malloc(sizeof(StateHandler)));
  sh->saving = saving;
  sh->offset = 0;
  if (saving) {
    sh->allocSize = 1024;
    sh->data = static_cast<uint8_t*>(std::malloc(sh->allocSize));
  } else {
    sh->allocSize = size > 0 ? size : 0;
    // An empty image still gets one byte, since malloc(0) may return null; allocSize stays 0, so
    // that byte is never read.
    sh->data = static_cast<uint8_t*>(std::malloc(sh->allocSize > 0 ? sh->allocSize : 1));
    if (sh->allocSize > 0) std::memcpy(sh->data, data, sh->allocSize);
  }
  return sh;
}

void sh_free(StateHandler* sh) {
  // The image goes with the handler, so a saved one must be copied out first.
  std::free(sh->data);
  std::free(sh);
}

static void sh_writeByte(StateHandler* sh, uint8_t val) {
  if (sh->offset == sh->allocSize) {
    sh->allocSize *= 2;
    sh->data = static_cast<uint8_t*>(std::realloc(sh->data, sh->allocSize));
  }
  sh->data[sh->offset++] = val;
}

// A truncated image reads as zeros and never past its end.
static uint8_t sh_readByte(StateHandler* sh) {
  if (sh->offset < sh->allocSize) return sh->data[sh->offset++];
  return 0;
}

// Low byte first: 0x1234 in 2 bytes is stored as 34 12.
static uint64_t sh_handleValue(StateHandler* sh, uint64_t val, int bytes) {
  if (sh->saving) {
    for (int i = 0; i < bytes; i++) sh_writeByte(sh, static_cast<uint8_t>(val >> (8 * i)));
    return val;
  }
  uint64_t r = 0;
  for (int i = 0; i < bytes; i++) r |= static_cast<uint64_t>(sh_readByte(sh)) << (8 * i);
  return r;
}

// Walks a null-terminated vararg list of T*, storing each as `bytes` little-endian bytes.
template <typename T, typename Raw>
static void sh_handleList(StateHandler* sh, va_list args) {
  static_assert(sizeof(T) == sizeof(Raw));
  while (T* field = va_arg(args, T*)) {
    Raw raw;
    // Copies the bits rather than converting the value, so floats keep their exact pattern and an
    // int16_t of -2 travels as 0xFFFE.
    std::memcpy(&raw, field, sizeof(T));
    raw = static_cast<Raw>(sh_handleValue(sh, raw, sizeof(T)));
    if (!sh->saving) std::memcpy(field, &raw, sizeof(T));
  }
}

void sh_handleBools(StateHandler* sh, ...) {
  va_list args;
  va_start(args, sh);
  while (bool* field = va_arg(args, bool*)) {
    uint64_t v = sh_handleValue(sh, *field ? 1 : 0, 1);
    if (!sh->saving) *field = v != 0;
  }
  va_end(args);
}

#define SH_LIST(name, T, Raw)          \
  void name(StateHandler* sh, ...) {   \
    va_list args;                      \
    va_start(args, sh);                \
    sh_handleList<T, Raw>(sh, args);   \
    va_end(args);                      \
  }

SH_LIST(sh_handleBytes, uint8_t, uint8_t)
SH_LIST(sh_handleBytesS, int8_t, uint8_t)
SH_LIST(sh_handleWords, uint16_t, uint16_t)
SH_LIST(sh_handleWordsS, int16_t, uint16_t)
SH_LIST(sh_handleInts, uint32_t, uint32_t)
SH_LIST(sh_handleIntsS, int32_t, uint32_t)
SH_LIST(sh_handleLongLongs, uint64_t, uint64_t)
SH_LIST(sh_handleFloats, float, uint32_t)
SH_LIST(sh_handleDoubles, double, uint64_t)

#undef SH_LIST

// Saving: makes room for `count` more bytes, doubling as often as writing them one by one would.
static void sh_reserve(StateHandler* sh, int32_t count) {
  // With offset 1000 and count 100, 1100 exceeds 1024 and the size becomes 2048; an exact fit does
  // not grow.
  int32_t size = sh->allocSize;
  while (sh->offset + count > size) size *= 2;
  if (size != sh->allocSize) {
    sh->allocSize = size;
    sh->data = static_cast<uint8_t*>(std::realloc(sh->data, sh->allocSize));
  }
}

// Loading: the bytes left of `count`; the rest of the array reads as zeros.
static int32_t sh_available(const StateHandler* sh, int32_t count) {
  // Never negative, because loading stops offset at allocSize.
  const int32_t left = sh->allocSize - sh->offset;
  return count < left ? count : left;
}

// Arrays in bulk (the same bytes as element by element): snapshots are mostly arrays.
void sh_handleByteArray(StateHandler* sh, uint8_t* data, int size) {
  if (size <= 0) return;
  if (sh->saving) {
    sh_reserve(sh, size);
    std::memcpy(sh->data + sh->offset, data, size);
    sh->offset += size;
  } else {
    const int32_t n = sh_available(sh, size);
    std::memcpy(data, sh->data + sh->offset, n);
    std::memset(data + n, 0, size - n);
    sh->offset += n;
  }
}

void sh_handleWordArray(StateHandler* sh, uint16_t* data, int size) {
  if (size <= 0) return;
  if (sh->saving) {
    sh_reserve(sh, 2 * size);
    uint8_t* out = sh->data + sh->offset;
    for (int i = 0; i < size; i++) {
      out[2 * i] = static_cast<uint8_t>(data[i]);
      out[2 * i + 1] = static_cast<uint8_t>(data[i] >> 8);
    }
    sh->offset += 2 * size;
    return;
  }
  const int32_t n = sh_available(sh, 2 * size);
  const uint8_t* in = sh->data + sh->offset;
  const int whole = n / 2;
  for (int i = 0; i < whole; i++) data[i] = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
  // An odd last byte becomes a low byte, as it would read singly: with size 3 and 3 bytes left,
  // data[0] is whole, data[1] is in[2] and data[2] is 0.
  for (int i = whole; i < size; i++) data[i] = i == whole && (n & 1) ? in[2 * i] : 0;
  sh->offset += n;
}

void sh_placeInt(StateHandler* sh, int location, uint32_t value) {
  if (!sh->saving) return;
  while (sh->offset < location + 4) sh_writeByte(sh, 0);
  // Overwrites in place without moving offset, so a location already written can be filled in
  // later.
  for (int i = 0; i < 4; i++) sh->data[location + i] = static_cast<uint8_t>(value >> (8 * i));
}
