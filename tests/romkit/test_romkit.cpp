/*
 * Checks the ROM building kit from the bottom up: CRC-32 and its forging on plain byte vectors,
 * then address mapping, writes and header finishing on built images. The last test joins these
 * steps and passes the result to the emulator's own header reader, so kit and loader must agree on
 * the layout. Each test builds its own data, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "snes/cart.h"
#include "snes/snes.h"
#include "tools/romkit/romkit.h"

namespace {

TEST(RomkitCrc, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(romkit_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // Empty input gives 0, and with length 0 the null pointer must not be read.
  EXPECT_EQ(romkit_crc32(nullptr, 0), 0u);
  const std::vector<uint8_t> zeros(32, 0);
  EXPECT_EQ(romkit_crc32(zeros), 0x190A55ADu);
}

TEST(RomkitCrc, ForgeGivesAnyWantedValueAndTouchesOnlyItsFourBytes) {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
  struct Case {
    size_t offset;
    uint32_t wanted;
  };
  // The offsets cover the first byte, an unaligned place and the last that fits: 4092 + 4 = 4096,
  // the full size.
  for (const Case& c : {Case{0, 0x00000000}, Case{100, 0xDEADBEEF}, Case{4092, 0xFFFFFFFF},
                        Case{2049, 0x12345678}}) {
    // Each case forges a fresh copy, so `data` stays the reference for the bytes that must not
    // change.
    std::vector<uint8_t> forged = data;
    ASSERT_TRUE(romkit_forgeCrc32(forged, c.offset, c.wanted));
    EXPECT_EQ(romkit_crc32(forged), c.wanted) << c.offset;
    for (size_t i = 0; i < data.size(); i++) {
      if (i < c.offset || i >= c.offset + 4) {
        ASSERT_EQ(forged[i], data[i]) << i;
      }
    }
  }
  // Four bytes from 4093 would end at 4097, one past the end; 5000 starts outside altogether. Both
  // must be refused.
  EXPECT_FALSE(romkit_forgeCrc32(data, 4093, 0));
  EXPECT_FALSE(romkit_forgeCrc32(data, 5000, 0));
}

TEST(Romkit, AddressesMapPerType) {
  struct Case {
    RomMap map;
    uint32_t size;
    uint32_t ramSize;
    uint32_t adr;
    bool mapped;
    uint32_t offset;
  };
  // In the LoROM rows a bank holds 0x8000 bytes and the offset wraps at the image size: $70:0000
  // gives 0x70 * 0x8000 = 0x380000, which wraps to 0x80000 in 1 MiB. With cartridge RAM present
  // the same address is no longer ROM.
  const Case cases[] = {
      {romLoRom, 0x100000, 0, 0x008000, true, 0x0000},
      {romLoRom, 0x100000, 0, 0x80FFFF, true, 0x7FFF},
      {romLoRom, 0x100000, 0, 0x018000, true, 0x8000},
      {romLoRom, 0x100000, 0, 0x400000, true, 0x200000 & 0xFFFFF},
      {romLoRom, 0x100000, 0, 0x007FFF, false, 0},
      {romLoRom, 0x100000, 0, 0x7E8000, false, 0},
      {romLoRom, 0x100000, 0x2000, 0x700000, false, 0},
      {romLoRom, 0x100000, 0, 0x700000, true, (0x70 * 0x8000) & 0xFFFFF},
      {romLoRom, 0x300000, 0, 0x608000, false, 0},  // mirrored tail of a 3 MiB image
      {romHiRom, 0x100000, 0, 0x008000, true, 0x8000},
      {romHiRom, 0x100000, 0, 0xC01234, true, 0x1234},
      {romHiRom, 0x100000, 0, 0x0F8000, true, 0xF8000},
      {romHiRom, 0x100000, 0, 0x206000, false, 0},
      {romExHiRom, 0x600000, 0, 0x00FFC0, true, 0x40FFC0},
      {romExHiRom, 0x600000, 0, 0xC00000, true, 0x000000},
      {romExHiRom, 0x600000, 0, 0x408000, true, 0x408000},
      {romExHiRom, 0x600000, 0, 0x7D0000, false, 0},  // beyond 6 MiB: the mirrored tail
  };
  for (const Case& c : cases) {
    RomSpec spec;
    spec.map = c.map;
    spec.size = c.size;
    spec.ramSize = c.ramSize;
    RomImage rom = romkit_create(spec);
    // No row expects this value, so a call that reports success without storing an offset fails,
    // even where 0 is expected.
    uint32_t offset = 0xFFFFFFFF;
    EXPECT_EQ(romkit_offsetOf(rom, c.adr, &offset), c.mapped) << std::hex << c.adr;
    if (c.mapped) {
      EXPECT_EQ(offset, c.offset) << std::hex << c.adr;
    }
  }
}

TEST(Romkit, PutIsAllOrNothingAndWriterTracksFailures) {
  RomImage rom = romkit_create({});
  EXPECT_TRUE(romkit_put(rom, 0x00FFFE, {1, 2}));
  EXPECT_EQ(rom.data[0x7FFE], 1);
  EXPECT_EQ(rom.data[0x7FFF], 2);
  // $00:FFFF then $01:0000 (not ROM): nothing is written.
  EXPECT_FALSE(romkit_put(rom, 0x00FFFF, {9, 9}));
  // The first address of the refused write was valid, so an unchanged byte shows that nothing is
  // stored before the whole range is known to be mapped.
  EXPECT_EQ(rom.data[0x7FFF], 2);
  RomWriter w = romkit_at(rom, 0x018000);
  romkit_emit(w, {0xEA, 0xEA});
  // The writer stands at $01:8002, where the branch opcode would go. The displacement counts from
  // after the two-byte branch, $01:8004, so reaching $01:8000 takes -4, or 0xFC.
  EXPECT_EQ(romkit_rel8(w, 0x018000), 0xFC);
  EXPECT_TRUE(w.ok);
  w.adr = 0x7E0000;
  romkit_emit(w, {0});
  EXPECT_FALSE(w.ok);
}

TEST(Romkit, FinishWritesAValidHeader) {
  RomSpec spec;
  spec.map = romHiRom;
  spec.size = 0x300000;
  spec.title = "HEADER CHECK";
  spec.fastRom = true;
  spec.ramSize = 0x2000;
  spec.region = 2;
  RomImage rom = romkit_create(spec);
  romkit_put(rom, 0xC10000, {1, 2, 3});
  romkit_finish(rom);
  // HiROM keeps the header at offset 0xFFC0; the title fills 21 bytes, padded with spaces.
  const uint8_t* h = rom.data.data() + 0xFFC0;
  EXPECT_EQ(std::memcmp(h, "HEADER CHECK         ", 21), 0);
  // HiROM mapping together with the fast ROM flag.
  EXPECT_EQ(h[21], 0x31);
  EXPECT_EQ(h[22], 0x02);
  EXPECT_EQ(h[23], 12);  // 4 MiB as the console sees it
  EXPECT_EQ(h[24], 3);   // 8 KiB
  EXPECT_EQ(h[25], 2);
  const uint16_t complement = h[28] | h[29] << 8;
  const uint16_t checksum = h[30] | h[31] << 8;
  EXPECT_EQ(checksum ^ complement, 0xFFFF);
  // The checksum covers the image mirrored to 4 MiB: its last 1 MiB counts twice.
  uint32_t sum = 0;
  // The finished image can be summed with its checksum fields in place: each byte and its
  // complement add up to 0xFF, so the four bytes give 0x1FE whatever the checksum is.
  for (uint32_t i = 0; i < 0x300000; i++) sum += rom.data[i];
  for (uint32_t i = 0x200000; i < 0x300000; i++) sum += rom.data[i];
  EXPECT_EQ(checksum, static_cast<uint16_t>(sum));

  const std::vector<uint8_t> file = romkit_bytes(rom, true);
  ASSERT_EQ(file.size(), rom.data.size() + 512);
  EXPECT_EQ(std::memcmp(file.data() + 512, rom.data.data(), rom.data.size()), 0);
}

// A forged image keeps a header that scores as valid at its own place.
TEST(Romkit, ForgedImagesKeepScoringAtTheirHeaderPlace) {
  struct Case {
    RomMap map;
    uint32_t size;
    uint32_t place;
  };
  for (const Case& c : {Case{romLoRom, 0x80000, 0x7FC0}, Case{romHiRom, 0x80000, 0xFFC0},
                        Case{romExHiRom, 0x500000, 0x40FFC0}}) {
    RomSpec spec;
    spec.map = c.map;
    spec.size = c.size;
    RomImage rom = romkit_create(spec);
    romkit_setVector(rom, romVectorReset, 0x8000);
    romkit_put(rom, 0x008000, {0x78, 0x18, 0xFB});
    // Vector and code go in before this call so that the checksum covers them. The forge comes
    // last, because the CRC covers the header too and a later write would change it.
    romkit_finish(rom);
    ASSERT_TRUE(romkit_forgeCrc32(rom, 0x009000, 0x0BADF00D));
    EXPECT_EQ(romkit_crc32(rom.data), 0x0BADF00Du);

    CartHeader good, other;
    readHeader(rom.data.data(), static_cast<int>(rom.data.size()), c.place, &good);
    // This compares the two enums by number, so RomMap must keep the same values as the loader's
    // cartridge types.
    EXPECT_EQ(good.cartType, c.map);
    EXPECT_EQ(good.score, 5 + 5 + 5 + 5 + 5 + 8 + 8 + 6) << c.place;
    EXPECT_EQ(std::string(good.name), "ROMKIT TEST          ");
    for (uint32_t place : {0x7FC0u, 0xFFC0u, 0x40FFC0u}) {
      // Skips places whose 64 header bytes would run past the image: the 512 KiB images have one
      // rival place, the 5 MiB one has two.
      if (place == c.place || place + 0x40 > rom.data.size()) continue;
      readHeader(rom.data.data(), static_cast<int>(rom.data.size()), place, &other);
      EXPECT_LT(other.score, good.score) << place;
    }
  }
}

}  // namespace
