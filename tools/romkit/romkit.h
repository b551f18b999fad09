// Cartridge images for tests: LoROM, HiROM and ExHiROM images of any size with a valid
// internal header, vectors, and code and data placed at 24-bit addresses; CRC-32 and a
// forge that gives an image any wanted CRC-32.
//
//   RomImage rom = romkit_create({.map = romHiRom, .size = 0x100000});
//   romkit_setVector(rom, romVectorReset, 0x8000);
//   romkit_put(rom, 0x008000, {0x78, 0x18, 0xFB, 0x80, 0xFE});  // sei clc xce bra *
//   romkit_finish(rom);
//   std::vector<uint8_t> file = romkit_bytes(rom, true);          // with a copier header
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The same numbers as the cartridge types of the machine.
enum RomMap { romLoRom = 1, romHiRom = 2, romExHiRom = 3 };

// Vector addresses in bank $00.
enum RomVector : uint16_t {
  romVectorCop = 0xFFE4,
  romVectorBrk = 0xFFE6,
  romVectorAbort = 0xFFE8,
  romVectorNmi = 0xFFEA,
  romVectorIrq = 0xFFEE,
  romVectorEmuCop = 0xFFF4,
  romVectorEmuAbort = 0xFFF8,
  romVectorEmuNmi = 0xFFFA,
  romVectorReset = 0xFFFC,
  romVectorEmuIrq = 0xFFFE,
};

struct RomSpec {
  RomMap map = romLoRom;
  uint32_t size = 0x20000;  // any size from the map's minimum (32 KiB, 64 KiB, 4 MiB + 64 KiB)
  std::string title = "ROMKIT TEST";
  bool fastRom = false;
  uint32_t ramSize = 0;  // battery RAM in bytes: 0 or a power of two from 1 KiB
  uint8_t region = 1;    // 0 Japan, 1 North America (NTSC), 2 Europe (PAL), ...
  uint8_t version = 0;
  uint8_t fill = 0x00;  // initial content of the image
};

struct RomImage {
  RomSpec spec;
  std::vector<uint8_t> data;  // the image without a copier header
};

// A cursor for laying down consecutive bytes from a 24-bit address.
struct RomWriter {
  RomImage* image;
  uint32_t adr;
  bool ok;  // false once a byte fell outside the ROM
};

RomImage romkit_create(const RomSpec& spec);
// Image offset of the internal header for a map ($7FC0, $FFC0 or $40FFC0).
uint32_t romkit_headerOffset(RomMap map);
// Image offset that the cartridge reads at a 24-bit address; false when the address is not
// ROM (work RAM, registers, battery RAM) or falls in the mirrored tail of an odd-sized image.
bool romkit_offsetOf(const RomImage& image, uint32_t adr, uint32_t* offset);
// Places bytes at consecutive 24-bit addresses; false (nothing written) if any is not ROM.
bool romkit_put(RomImage& image, uint32_t adr, const uint8_t* bytes, size_t count);
bool romkit_put(RomImage& image, uint32_t adr, std::initializer_list<uint8_t> bytes);
bool romkit_put(RomImage& image, uint32_t adr, const std::vector<uint8_t>& bytes);
bool romkit_putWord(RomImage& image, uint32_t adr, uint16_t value);
bool romkit_setVector(RomImage& image, RomVector vector, uint16_t target);
RomWriter romkit_at(RomImage& image, uint32_t adr);
RomWriter& romkit_emit(RomWriter& writer, std::initializer_list<uint8_t> bytes);
// Operand of a two-byte relative branch emitted at the writer's position that goes to `target`.
uint8_t romkit_rel8(const RomWriter& writer, uint32_t target);
// Writes the header (title, map byte, chips, sizes, region, version) and the checksum.
void romkit_finish(RomImage& image);
// Recomputes only the checksum and its complement (after changing bytes by hand).
void romkit_updateChecksum(RomImage& image);
// The file: the image, behind a 512-byte copier header of zeros when asked.
std::vector<uint8_t> romkit_bytes(const RomImage& image, bool copierHeader = false);

// A ready-made workload: reset code at $00:8000 that sets up the picture unit (mode 1, BG1 on,
// an HDMA scroll table on channel 1) and NMI with auto-joypad, then loops for ever; each turn
// fills 256 bytes of work RAM, sends them to VRAM by DMA, writes CGRAM, multiplies the pad
// bits by the turn counter and writes the product to audio port 0. The NMI handler reads
// $4210 and counts frames at $00:0012. The turn counter is at $00:0010.
RomImage romkit_busyLoop(RomMap map);

// The standard CRC-32 (reflected, polynomial $EDB88320), bit by bit.
uint32_t romkit_crc32(const uint8_t* data, size_t size);
uint32_t romkit_crc32(const std::vector<uint8_t>& data);
// Rewrites the four bytes at `offset` so that the CRC-32 of the whole buffer becomes
// `wanted`; false when the four bytes do not fit. Any four consecutive bytes work.
bool romkit_forgeCrc32(uint8_t* data, size_t size, size_t offset, uint32_t wanted);
bool romkit_forgeCrc32(std::vector<uint8_t>& data, size_t offset, uint32_t wanted);
// The same over the image at a 24-bit address. The header's checksum keeps describing the
// image before the forge (the header still scores as valid: checksum + complement = $FFFF).
bool romkit_forgeCrc32(RomImage& image, uint32_t adr, uint32_t wanted);
