// The shell's end-to-end test image: a 4 MiB LoROM cartridge image that carries the
// translated listings' bytes and a driver program outside the translated pages.
#pragma once

#include <cstdint>
#include <vector>

// Places in the image that tests look at.
enum : uint32_t {
  tiDriverBank = 0x88,        // driver code at $88:CC00 and up (no translated chunk there)
  tiDriverStart = 0xcc00,
  tiDataBank = 0x89,          // tiles, map, palette and the sound program
  tiFrameCounter = 0x7e0014,  // frames counted by the driver's NMI handler
  tiPadCopy = 0x7e0010,       // the last auto-read word of port 1
  tiBootCount = 0x700000,     // battery RAM: starts counted
  tiBatterySize = 8192,
};

// Lays the driver, header, vectors and data over base (the listings' bytes, 4 MiB) and
// forges the whole image to the CRC-32 crc. Returns false when base has another size.
bool testimage_build(std::vector<uint8_t>& image, const std::vector<uint8_t>& base, uint32_t crc);
// The same over the listings' bytes this build translated.
bool testimage_buildDefault(std::vector<uint8_t>& image, uint32_t crc);
