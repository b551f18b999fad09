// The shell's end-to-end test image: a 4 MiB LoROM cartridge image that carries the
// translated listings' bytes and a driver program outside the translated pages.
#pragma once

#include <cstdint>
#include <utility>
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

// What the image is laid over: the listings' bytes (4 MiB), the image ranges the listings
// pin (offset, length), whether the build has the translated reset and NMI entries of bank
// $00, which the driver then starts and interrupts through, and what the listings give of
// the code those entries go on to: the boot at $80:83F2, the interrupt body of $80:8743 up to
// its call through the routine table at $80:8713 (whose bytes no translation assumes), and
// the immediate that the hardware initialisation of $88:C7E4 stores to $4200.
struct TestImageBase {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, uint32_t>> pinned;
  bool resetEntry = false;
  bool nmiEntry = false;
  bool boot = false;
  bool interruptBody = false;
  int64_t nmiEnable = -1;  // the immediate's image offset, or -1
};

// Lays the driver, header, vectors and data over base and forges the whole image to the
// CRC-32 crc. False when base has another size or pins a place the driver needs.
bool testimage_build(std::vector<uint8_t>& image, const TestImageBase& base, uint32_t crc);
// The listings this build translated.
TestImageBase testimage_listings();
// The image over them; false also when a byte a translation assumed is missing.
bool testimage_buildDefault(std::vector<uint8_t>& image, uint32_t crc);
// Whether bytes are a test image, of this build or another: 4 MiB with the test image's title
// in the header.
bool testimage_is(const std::vector<uint8_t>& bytes);
