/*
 * Checks how a cartridge image is recognised, installed and mapped. Each test builds an image with
 * headerImage, usually edits header or data bytes and refreshes the checksum, then loads it into a
 * new machine and looks at the installed cart, the printed messages or bytes read over the bus.
 * The load tests cover header detection, refusal and mirroring to a power of two. The later ones
 * cover where battery RAM appears, when it is absent, and how it is saved and restored.
 */
#include <cstring>

#include "machine_test.h"

namespace {

// Builds a minimal image whose reset vector points at $8000, where sei, clc, xce are placed. That
// valid first opcode matters to the header scoring tests. Callers that change bytes afterwards
// call romkit_updateChecksum when the header should still count as valid.
RomImage headerImage(RomMap map, uint32_t size, uint32_t ramSize = 0, uint8_t region = 1) {
  RomSpec spec;
  spec.map = map;
  spec.size = size;
  spec.ramSize = ramSize;
  spec.region = region;
  RomImage rom = romkit_create(spec);
  romkit_setVector(rom, romVectorReset, 0x8000);
  romkit_put(rom, 0x008000, {0x78, 0x18, 0xFB});
  romkit_finish(rom);
  return rom;
}

TEST(Cart, HeaderScoringPicksThePlace) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint8_t type;
    uint32_t romSize;
    uint32_t marker;  // bytes $10-$13 of the installed ROM, little-endian
  };
  std::vector<Case> cases;
  // The marker goes in before the checksum is refreshed, because the four bytes change the sum.
  // Read back as a little-endian word, 11 22 33 44 gives 0x44332211, which proves that the ROM
  // starts at the right file offset and that a copier header was dropped.
  auto marked = [](RomImage rom) {
    rom.data[0x10] = 0x11, rom.data[0x11] = 0x22, rom.data[0x12] = 0x33, rom.data[0x13] = 0x44;
    romkit_updateChecksum(rom);
    return rom;
  };
  const RomImage lo = marked(headerImage(romLoRom, 0x100000));
  const RomImage hi = marked(headerImage(romHiRom, 0x100000));
  const RomImage exhi = marked(headerImage(romExHiRom, 0x600000));
  cases.push_back({"LoROM", romkit_bytes(lo), 1, 0x100000, 0x44332211});
  cases.push_back({"LoROM, copier header", romkit_bytes(lo, true), 1, 0x100000, 0x44332211});
  cases.push_back({"HiROM", romkit_bytes(hi), 2, 0x100000, 0x44332211});
  cases.push_back({"HiROM, copier header", romkit_bytes(hi, true), 2, 0x100000, 0x44332211});
  // 6 MiB is not a power of two, so the installed size is rounded up to 8 MiB.
  cases.push_back({"ExHiROM", romkit_bytes(exhi), 3, 0x800000, 0x44332211});
  cases.push_back({"ExHiROM, copier header", romkit_bytes(exhi, true), 3, 0x800000, 0x44332211});
  // The same header at $7FC0 and $FFC0, each with its first opcode: the later place wins.
  RomImage tie = marked(headerImage(romLoRom, 0x100000));
  // Both headers carry the same checksum pair, so neither gains from it. Their reset vector $8000
  // means image offset 0 as LoROM but offset 0x8000 as HiROM, hence the sei opcode stored there on
  // the next line to even the scores.
  std::memcpy(tie.data.data() + 0xFFC0, tie.data.data() + 0x7FC0, 0x40);
  tie.data[0x8000] = 0x78;
  cases.push_back({"tie", romkit_bytes(tie), 2, 0x100000, 0x44332211});
  // Nothing scores above 0: the first place wins.
  std::vector<uint8_t> blank(0x40000, 0);
  blank[0x10] = 0x55;
  cases.push_back({"no header", blank, 1, 0x40000, 0x55});
  // A valid HiROM header beats a LoROM one with a bad checksum pair.
  RomImage better = marked(headerImage(romHiRom, 0x100000));
  std::memcpy(better.data.data() + 0x7FC0, better.data.data() + 0xFFC0, 0x40);
  // Header byte 28 belongs to the checksum pair. Flipping one bit stops the two halves from
  // complementing each other, in the LoROM copy only.
  better.data[0x7FC0 + 28] ^= 0x01;
  cases.push_back({"better score", romkit_bytes(better), 2, 0x100000, 0x44332211});
  // A small image with a copier header that scores at $81C0.
  const RomImage small = marked(headerImage(romLoRom, 0x8000));
  // The 512-byte copier header moves the LoROM header from $7FC0 to $7FC0 + $200 = $81C0.
  cases.push_back(
      {"32 KiB behind a copier header", romkit_bytes(small, true), 1, 0x8000, 0x44332211});

  for (const Case& c : cases) {
    Machine snes(snes_init());
    ASSERT_TRUE(snes_loadRom(snes.get(), c.file.data(), static_cast<int>(c.file.size()))) << c.what;
    EXPECT_EQ(snes->cart->type, c.type) << c.what;
    EXPECT_EQ(snes->cart->romSize, c.romSize) << c.what;
    uint32_t word;
    std::memcpy(&word, snes->cart->rom + 0x10, 4);
    EXPECT_EQ(word, c.marker) << c.what;
  }
}

TEST(Cart, LoadPrintsTypeNameAndBanks) {
  struct Case {
    RomImage rom;
    const char* out;
  };
  // Banks are counted in the map's own unit: 0x20000 / 0x8000 = 4 for LoROM and 0x100000 / 0x10000
  // = 16 for HiROM. The title is printed at its full 21 characters, padding included.
  const Case cases[] = {
      {headerImage(romLoRom, 0x20000),
       "Loaded LoROM rom (NTSC)\n\"ROMKIT TEST          \"\n"
       "32K banks: 4, ramsize: 0\n"},
      {headerImage(romHiRom, 0x100000, 0x2000, 2),
       "Loaded HiROM rom (PAL)\n\"ROMKIT TEST          \"\n64K banks: 16, ramsize: 8192\n"},
  };
  for (const Case& c : cases) {
    Machine snes(snes_init());
    const std::vector<uint8_t> file = romkit_bytes(c.rom);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(snes_loadRom(snes.get(), file.data(), static_cast<int>(file.size())));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(snes->palTiming, c.rom.spec.region == 2);
  }
}

TEST(Cart, RefusedImagesLeaveTheMachineAsItWas) {
  struct Case {
    uint8_t ramByte;  // header byte $18
    uint8_t chips;
    bool accepted;
    const char* out;
  };
  // The size byte n stands for 1024 << n bytes: 9 gives 524288, 10 gives 1048576. With 22 the
  // result is 2^32, which would wrap to 0 in 32 bits and pass as no RAM, so the message also
  // proves that the size is computed wider.
  const Case cases[] = {
      {9, 2, true, nullptr},  // 512 KiB: the most any map reaches
      {10, 2, false, "Failed to load rom: ram size too large (1048576 bytes)\n"},
      {22, 2, false, "Failed to load rom: ram size too large (4294967296 bytes)\n"},
      {31, 2, false, "Failed to load rom: ram size too large (2199023255552 bytes)\n"},
      {31, 0, true, nullptr},  // without the RAM chip the size byte is not used
  };
  for (RomMap map : {romLoRom, romHiRom}) {
    for (const Case& c : cases) {
      // The cart already installed is 0x20000 bytes and the candidate 0x40000, so romSize tells
      // which of them is in place after the attempt.
      Machine snes = loadMachine(headerImage(romLoRom, 0x20000));
      // A sentinel in work RAM: an accepted load clears it to 0, a refused one must leave it.
      snes->ram[5] = 0x5A;
      RomImage rom = headerImage(map, 0x40000);
      rom.data[romkit_headerOffset(map) + 22] = c.chips;
      rom.data[romkit_headerOffset(map) + 24] = c.ramByte;
      romkit_updateChecksum(rom);
      const std::vector<uint8_t> file = romkit_bytes(rom);
      testing::internal::CaptureStdout();
      EXPECT_EQ(snes_loadRom(snes.get(), file.data(), static_cast<int>(file.size())), c.accepted);
      const std::string out = testing::internal::GetCapturedStdout();
      if (c.accepted) {
        EXPECT_EQ(snes->cart->ramSize, c.chips ? 0x80000u : 0u);
        EXPECT_EQ(snes->ram[5], 0);
      } else {
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(snes->cart->romSize, 0x20000u);
        EXPECT_EQ(snes->cart->type, cartTypeLoRom);
        EXPECT_EQ(snes->ram[5], 0x5A);
      }
    }
  }
  Machine snes = loadMachine(headerImage(romLoRom, 0x20000));
  // One byte short of a single 32 KiB bank.
  const std::vector<uint8_t> tiny(0x7FFF, 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(snes_loadRom(snes.get(), tiny.data(), static_cast<int>(tiny.size())));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to load rom: rom to small (32767 bytes)\n");
  EXPECT_EQ(snes->cart->romSize, 0x20000u);
}

TEST(Cart, OddSizesAreMirroredUpToAPowerOfTwo) {
  RomImage rom = headerImage(romLoRom, 0x300000);
  // Tags each 4 KiB step of the third megabyte, the part that gets repeated, with a value taken
  // from its offset.
  for (uint32_t i = 0x200000; i < 0x300000; i += 0x1000)
    rom.data[i + 5] = static_cast<uint8_t>(i >> 12);
  romkit_updateChecksum(rom);
  Machine snes = loadMachine(rom);
  ASSERT_EQ(snes->cart->romSize, 0x400000u);
  EXPECT_EQ(std::memcmp(snes->cart->rom + 0x300000, snes->cart->rom + 0x200000, 0x100000), 0);
  EXPECT_EQ(std::memcmp(snes->cart->rom, rom.data.data(), 0x300000), 0);
  // $60:8005 is image offset $300005 (past the end): the mirror of $200005 ($40:8005).
  EXPECT_EQ(snes_read(snes.get(), 0x608005), 0x00);
  EXPECT_EQ(snes_read(snes.get(), 0x608005), snes_read(snes.get(), 0x408005));
  EXPECT_EQ(snes_read(snes.get(), 0x61F005), snes_read(snes.get(), 0x41F005));
  // $41:F005 is image offset 0x41 * 0x8000 + 0x7005 = 0x20F005, tagged 0x20F & 0xFF = 0x0F. Being
  // nonzero, it shows that the mirror holds real data, which the 0x00 at $60:8005 can't.
  EXPECT_EQ(snes_read(snes.get(), 0x61F005), 0x20F000 >> 12 & 0xFF);
}

TEST(Cart, BatteryRamMappingPerType) {
  struct Case {
    const char* what;
    RomMap map;
    uint32_t ramSize;
    uint32_t write, alias;  // a write at `write` reads back at `alias`
    uint32_t outside;       // an address that is not battery RAM (reads open bus or ROM)
  };
  // The aliases show the RAM repeating inside its window and across banks. With 8 KiB, $70:2000
  // wraps to offset 0; with 64 KiB, $7D:7FFF is 13 * 0x8000 + 0x7FFF = 0x6FFFF, which wraps to the
  // last byte, 0xFFFF. Outside addresses such as $20:5FFF sit right at a window's edge.
  const Case cases[] = {
      {"LoROM 8K", romLoRom, 0x2000, 0x700000, 0x702000, 0x6F0000},
      {"LoROM 8K high banks", romLoRom, 0x2000, 0x700010, 0xF00010, 0x708000},
      {"LoROM 64K", romLoRom, 0x10000, 0x7D7FFF, 0xFD7FFF, 0x000000 | 0x6000},
      {"HiROM 8K", romHiRom, 0x2000, 0x206000, 0x306000, 0x205FFF},
      {"HiROM 8K upper banks", romHiRom, 0x2000, 0x007FFF, 0xBF7FFF, 0x407FFF},
      {"ExHiROM 8K", romExHiRom, 0x2000, 0x006000, 0x806000, 0x005FFF},
  };
  for (const Case& c : cases) {
    Machine snes =
        loadMachine(headerImage(c.map, c.map == romExHiRom ? 0x500000 : 0x80000, c.ramSize));
    ASSERT_EQ(snes->cart->ramSize, c.ramSize) << c.what;
    snes_write(snes.get(), c.write, 0xA5);
    EXPECT_EQ(snes_read(snes.get(), c.alias), 0xA5) << c.what;
    snes_write(snes.get(), c.outside, 0x3C);
    int hits = 0;
    // Scans the whole RAM rather than one offset, since a wrongly decoded write could land
    // anywhere in it.
    for (uint32_t i = 0; i < c.ramSize; i++) hits += snes->cart->ram[i] == 0x3C;
    EXPECT_EQ(hits, 0) << c.what;
  }
  // Without RAM the HiROM window reads open bus; the LoROM RAM banks read ROM.
  Machine hi = loadMachine(headerImage(romHiRom, 0x80000));
  hi->openBus = 0x77;
  EXPECT_EQ(snes_rread(hi.get(), 0x206000), 0x77);
  Machine lo = loadMachine(headerImage(romLoRom, 0x80000));
  // 0x70 * 0x8000 = 0x380000, which wraps to offset 0 in a 512 KiB ROM.
  lo->cart->rom[(0x70 * 0x8000) & 0x7FFFF] = 0x42;
  EXPECT_EQ(snes_rread(lo.get(), 0x700000), 0x42);
}

TEST(Cart, ChipsNibbleZeroMeansNoRam) {
  RomImage rom = headerImage(romLoRom, 0x20000, 0x2000);
  // The image was built with 8 KiB of RAM; clearing the chips byte alone must be enough to drop
  // it. Saving then reports 0 bytes, and a null battery of size 0 loads because the sizes match.
  rom.data[0x7FC0 + 22] = 0x00;
  romkit_updateChecksum(rom);
  Machine snes = loadMachine(rom);
  EXPECT_EQ(snes->cart->ramSize, 0u);
  EXPECT_EQ(snes->cart->ram, nullptr);
  EXPECT_EQ(snes_saveBattery(snes.get(), nullptr), 0);
  EXPECT_TRUE(snes_loadBattery(snes.get(), nullptr, 0));
}

TEST(Cart, BatteryRoundTripAndWrongSizes) {
  const RomImage rom = headerImage(romLoRom, 0x20000, 0x2000);
  Machine a = loadMachine(rom);
  snes_write(a.get(), 0x700123, 0x42);
  snes_write(a.get(), 0x701FFF, 0x43);
  // With a null buffer the call only reports the size, so the caller can allocate before the real
  // save.
  ASSERT_EQ(snes_saveBattery(a.get(), nullptr), 0x2000);
  std::vector<uint8_t> battery(0x2000);
  EXPECT_EQ(snes_saveBattery(a.get(), battery.data()), 0x2000);
  EXPECT_EQ(battery[0x123], 0x42);

  Machine b = loadMachine(rom);
  // Filled with 0xEE so that a refused load that still copied something would show at $70:0123,
  // which must stay 0. The sizes tried are one too many, one too few and negative.
  std::vector<uint8_t> wrong(0x2001, 0xEE);
  EXPECT_FALSE(snes_loadBattery(b.get(), wrong.data(), 0x2001));
  EXPECT_FALSE(snes_loadBattery(b.get(), wrong.data(), 0x1FFF));
  EXPECT_FALSE(snes_loadBattery(b.get(), wrong.data(), -1));
  EXPECT_EQ(snes_read(b.get(), 0x700123), 0x00);
  EXPECT_TRUE(snes_loadBattery(b.get(), battery.data(), 0x2000));
  EXPECT_EQ(snes_read(b.get(), 0x700123), 0x42);
  EXPECT_EQ(snes_read(b.get(), 0x701FFF), 0x43);
  // Resets keep the battery RAM.
  snes_reset(b.get(), true);
  EXPECT_EQ(snes_read(b.get(), 0x700123), 0x42);
}

}  // namespace
