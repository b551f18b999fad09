// Little-endian snapshot writer and reader behind every component's handle-state operation.
// The same field lists save and load: `saving` picks the direction.
#pragma once

#include <cstdint>

struct StateHandler {
  bool saving;
  int32_t offset;
  uint8_t* data;
  int32_t allocSize;
};

// Saving: an empty serializer with a 1024-byte buffer. Loading: a serializer over a copy of data.
StateHandler* sh_init(bool saving, const uint8_t* data, int size);
void sh_free(StateHandler* sh);

// Each takes a null-terminated list of field pointers.
void sh_handleBools(StateHandler* sh, ...);
void sh_handleBytes(StateHandler* sh, ...);
void sh_handleBytesS(StateHandler* sh, ...);
void sh_handleWords(StateHandler* sh, ...);
void sh_handleWordsS(StateHandler* sh, ...);
void sh_handleInts(StateHandler* sh, ...);
void sh_handleIntsS(StateHandler* sh, ...);
void sh_handleLongLongs(StateHandler* sh, ...);
void sh_handleFloats(StateHandler* sh, ...);
void sh_handleDoubles(StateHandler* sh, ...);

void sh_handleByteArray(StateHandler* sh, uint8_t* data, int size);
void sh_handleWordArray(StateHandler* sh, uint16_t* data, int size);

// Saving only: pads the image to location + 4 bytes and stores value there.
void sh_placeInt(StateHandler* sh, int location, uint32_t value);
