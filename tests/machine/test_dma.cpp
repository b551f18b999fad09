#include <cstring>
#include <functional>
#include <vector>

#include "machine_test.h"

namespace {

struct Channel {
  uint8_t control;  // $43x0
  uint8_t bAdr;
  uint32_t aAdr;  // 24-bit
  uint16_t size;
  uint8_t indBank = 0;
};

void program(Snes* snes, int ch, const Channel& c) {
  const uint32_t base = 0x004300 + 16 * ch;
  snes_write(snes, base + 0, c.control);
  snes_write(snes, base + 1, c.bAdr);
  snes_write(snes, base + 2, c.aAdr & 0xFF);
  snes_write(snes, base + 3, (c.aAdr >> 8) & 0xFF);
  snes_write(snes, base + 4, c.aAdr >> 16);
  snes_write(snes, base + 5, c.size & 0xFF);
  snes_write(snes, base + 6, c.size >> 8);
  snes_write(snes, base + 7, c.indBank);
}

// Starts DMA on `channels` and lets it run: armed at the next access, run at the one after.
void runDma(Snes* snes, uint8_t channels) {
  snes_write(snes, 0x00420B, channels);
  snes_cpuRead(snes, 0x000000);
  snes_cpuRead(snes, 0x000000);
}

TEST(Dma, RegistersReadBackPerChannel) {
  Machine snes = quietMachine();
  for (int ch = 0; ch < 8; ch++) {
    for (int r = 0; r < 16; r++)
      snes_write(snes.get(), 0x004300 + 16 * ch + r, static_cast<uint8_t>(ch << 4 | r));
  }
  snes->openBus = 0xEE;
  for (int ch = 0; ch < 8; ch++) {
    for (int r = 0; r < 16; r++) {
      // $43xB and $43xF are one byte (the last written wins); C-E are open bus.
      const uint8_t want = r >= 0xC && r <= 0xE ? 0xEE : r == 0xB ? (ch << 4 | 0xF) : (ch << 4 | r);
      EXPECT_EQ(snes_rread(snes.get(), 0x004300 + 16 * ch + r), want) << ch << " " << r;
    }
  }
  const DmaChannel& c5 = snes->dma->channel[5];
  EXPECT_EQ(c5.mode, 0);
  EXPECT_FALSE(c5.fixed);
  EXPECT_TRUE(c5.decrement);
  EXPECT_FALSE(c5.unusedBit);
  EXPECT_TRUE(c5.indirect);
  EXPECT_FALSE(c5.fromB);
  EXPECT_EQ(c5.aAdr, 0x5352);
  EXPECT_EQ(c5.size, 0x5655);
  EXPECT_EQ(c5.tableAdr, 0x5958);
}

TEST(Dma, StartsAtTheSecondAccessAfterTheWriteAlignedToEightCycles) {
  struct Case {
    uint64_t cycles;  // at the write
    uint64_t secondAccess;
  };
  // Sync to 8 (a full 8 when aligned), 8 overhead, 8 per channel, 8 per byte, sync back to a
  // multiple of the 8-cycle access, then the access itself.
  for (const Case& c : {Case{1000, 8 + 8 + 8 + 8 + 8 + 8}, Case{1002, 6 + 8 + 8 + 8 + 2 + 8},
                        Case{1006, 2 + 8 + 8 + 8 + 6 + 8}}) {
    Machine snes = quietMachine();
    ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 20 && snes->hPos == 600; }));
    snes->cycles = c.cycles;
    snes_setApuDebt(snes.get(), -1e9);
    snes->ram[0x1000] = 0x5C;
    program(snes.get(), 0, {0x00, 0x40, 0x7E1000, 1});
    snes_write(snes.get(), 0x00420B, 0x01);
    EXPECT_EQ(snes->dma->dmaState, dmaRequested);
    uint64_t before = snes->cycles;
    snes_cpuRead(snes.get(), 0x000000);
    EXPECT_EQ(snes->cycles - before, 8u);
    EXPECT_EQ(snes->dma->dmaState, dmaArmed);
    EXPECT_EQ(snes->apu->inPorts[0], 0);
    before = snes->cycles;
    snes_cpuRead(snes.get(), 0x000000);
    EXPECT_EQ(snes->cycles - before, c.secondAccess) << c.cycles;
    EXPECT_EQ(snes->apu->inPorts[0], 0x5C);
    EXPECT_EQ(snes->dma->dmaState, dmaIdle);
    EXPECT_FALSE(snes->dma->channel[0].dmaActive);
  }
}

TEST(Dma, ASecondStartBeforeTheRunReplacesTheChannels) {
  Machine snes = quietMachine();
  snes->ram[0x1000] = 0x11;
  snes->ram[0x2000] = 0x22;
  program(snes.get(), 0, {0x00, 0x40, 0x7E1000, 1});
  program(snes.get(), 1, {0x00, 0x41, 0x7E2000, 1});
  snes_write(snes.get(), 0x00420B, 0x01);
  snes_cpuRead(snes.get(), 0x000000);
  snes_write(snes.get(), 0x00420B, 0x00);  // cancels
  snes_cpuRead(snes.get(), 0x000000);
  snes_cpuRead(snes.get(), 0x000000);
  EXPECT_EQ(snes->apu->inPorts[0], 0);
  snes_write(snes.get(), 0x00420B, 0x01);
  snes_cpuRead(snes.get(), 0x000000);
  snes_write(snes.get(), 0x00420B, 0x02);  // back to requested, channel 1 only
  snes_cpuRead(snes.get(), 0x000000);
  EXPECT_EQ(snes->apu->inPorts[1], 0);
  snes_cpuRead(snes.get(), 0x000000);
  EXPECT_EQ(snes->apu->inPorts[0], 0);
  EXPECT_EQ(snes->apu->inPorts[1], 0x22);
}

TEST(Dma, TransferModesVisitTheirBAddresses) {
  const uint8_t offsets[8][8] = {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1},
                                 {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1},
                                 {0, 1, 2, 3, 0, 1, 2, 3}, {0, 1, 0, 1, 0, 1, 0, 1},
                                 {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1}};
  for (int mode = 0; mode < 8; mode++) {
    Machine snes = quietMachine();
    for (int i = 0; i < 4; i++) snes->apu->outPorts[i] = static_cast<uint8_t>(0xA0 + i);
    program(snes.get(), 2, {static_cast<uint8_t>(0x80 | mode), 0x40, 0x7E2000, 8});
    runDma(snes.get(), 0x04);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(snes->ram[0x2000 + i], 0xA0 + offsets[mode][i]) << "mode " << mode << " byte " << i;
    }
    EXPECT_EQ(snes->dma->channel[2].aAdr, 0x2008);
  }
}

TEST(Dma, ModeOneToVramWritesWords) {
  Machine snes = quietMachine();
  const uint8_t data[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::memcpy(snes->ram + 0x3000, data, 6);
  snes_write(snes.get(), 0x002115, 0x80);
  snes_write(snes.get(), 0x002116, 0x00);
  snes_write(snes.get(), 0x002117, 0x10);
  program(snes.get(), 0, {0x01, 0x18, 0x7E3000, 6});
  runDma(snes.get(), 0x01);
  EXPECT_EQ(snes->ppu->vram[0x1000], 0x0201);
  EXPECT_EQ(snes->ppu->vram[0x1001], 0x0403);
  EXPECT_EQ(snes->ppu->vram[0x1002], 0x0605);
}

TEST(Dma, FixedAndDecrementingAddresses) {
  Machine snes = quietMachine();
  snes->cart->rom[0x4000] = 0x10;  // $C0:4000 of a 128 KiB LoROM image
  snes->cart->rom[0x3FFF] = 0x20;
  snes->cart->rom[0x3FFE] = 0x30;
  snes_write(snes.get(), 0x002181, 0x00);
  snes_write(snes.get(), 0x002182, 0x50);
  program(snes.get(), 0, {0x08, 0x80, 0xC04000, 3});  // fixed
  runDma(snes.get(), 0x01);
  EXPECT_EQ(snes->ram[0x5000], 0x10);
  EXPECT_EQ(snes->ram[0x5002], 0x10);
  EXPECT_EQ(snes->dma->channel[0].aAdr, 0x4000);
  program(snes.get(), 0, {0x10, 0x80, 0xC04000, 3});  // decrementing
  runDma(snes.get(), 0x01);
  EXPECT_EQ(snes->ram[0x5003], 0x10);
  EXPECT_EQ(snes->ram[0x5004], 0x20);
  EXPECT_EQ(snes->ram[0x5005], 0x30);
  EXPECT_EQ(snes->dma->channel[0].aAdr, 0x3FFD);
}

TEST(Dma, SizeZeroMovesSixtyFourKilobytes) {
  Machine snes = quietMachine();
  for (uint32_t i = 0; i < 0x8000; i++)
    snes->cart->rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  program(snes.get(), 0, {0x00, 0x80, 0xC00000, 0});
  const uint64_t before = snes->cycles;
  runDma(snes.get(), 0x01);
  EXPECT_EQ(snes->ramAdr, 0x10000u);
  for (uint32_t i = 0; i < 0x10000; i += 0x1FF)
    ASSERT_EQ(snes->ram[i], snes->cart->rom[i & 0x7FFF]) << i;
  EXPECT_EQ(snes->dma->channel[0].size, 0);
  EXPECT_EQ(snes->dma->channel[0].aAdr, 0x0000);
  EXPECT_EQ(snes->dma->channel[0].aBank, 0xC0);
  EXPECT_GE(snes->cycles - before, 65536u * 8);
  // Each line's refresh adds 40 of every 1364 cycles.
  EXPECT_LT(snes->cycles - before, 65536u * 8 * 1364 / 1324 + 200);
}

TEST(Dma, ABusAndWorkRamExclusions) {
  struct Case {
    const char* what;
    uint8_t control;
    uint8_t bAdr;
    uint32_t aAdr;
    uint8_t wantPort;     // audio port 0 afterwards
    int wantRam10;        // work RAM $0010 afterwards, -1 when not at stake
    uint32_t wantRamAdr;  // the work-RAM port address afterwards
  };
  // Open bus at the transfer is the byte read by the access that armed it: ram[0] = $E7.
  const Case cases[] = {
      {"$7E to the port: read only", 0x00, 0x80, 0x7E0010, 0, 0x44, 0x100},
      {"port to $7E: open bus", 0x80, 0x80, 0x7E0010, 0, 0xE7, 0x100},
      {"mirror to the port: read only", 0x00, 0x80, 0x000010, 0, 0x44, 0x100},
      {"port to mirror: open bus", 0x80, 0x80, 0x000010, 0, 0xE7, 0x100},
      {"$2100 to B: open bus", 0x00, 0x40, 0x002100, 0xE7, -1, 0x100},
      {"$420B to B: open bus", 0x00, 0x40, 0x00420B, 0xE7, -1, 0x100},
      {"$4310 to B: open bus", 0x00, 0x40, 0x804310, 0xE7, -1, 0x100},
      {"B to $4310: not written", 0x80, 0x40, 0x004310, 0, -1, 0x100},
      {"$4310 of bank $7F is work RAM", 0x00, 0x40, 0x7F4310, 0x66, -1, 0x100},
      {"ROM to the port", 0x00, 0x80, 0xC00010, 0, -1, 0x101},
  };
  for (const Case& c : cases) {
    Machine snes = quietMachine();
    snes->ram[0] = 0xE7;
    snes->ram[0x10] = 0x44;
    snes->ram[0x14310] = 0x66;
    snes->ram[0x100] = 0x99;
    snes->ramAdr = 0x100;
    snes->apu->outPorts[0] = 0x3C;
    program(snes.get(), 0, {c.control, c.bAdr, c.aAdr, 1});
    runDma(snes.get(), 0x01);
    EXPECT_EQ(snes->apu->inPorts[0], c.wantPort) << c.what;
    if (c.wantRam10 >= 0) {
      EXPECT_EQ(snes->ram[0x10], c.wantRam10) << c.what;
    }
    EXPECT_EQ(snes->ramAdr, c.wantRamAdr) << c.what;
    if (c.wantRamAdr == 0x100) {
      EXPECT_EQ(snes->ram[0x100], 0x99) << c.what;
    }
    EXPECT_EQ(dma_read(snes->dma, 0x4310), 0xFF) << c.what;  // still the reset value
  }
}

// Bytes an HDMA channel sends to the work-RAM port on each of the first `lines` lines.
std::vector<int> hdmaLines(Snes* snes, int lines) {
  std::vector<int> perLine(lines, 0);
  uint32_t adr = snes->ramAdr;
  while (snes->frames == 0 && snes->vPos < lines) {
    const uint16_t line = snes->vPos;
    snes_cpuIdle(snes, false);
    if (snes->vPos != line || snes->vPos >= lines) {
      perLine[line] = static_cast<int>(snes->ramAdr - adr);
      adr = snes->ramAdr;
    }
  }
  return perLine;
}

TEST(Hdma, TablesDirectIndirectRepeatAndTerminated) {
  struct Case {
    const char* what;
    uint8_t control;
    std::vector<uint8_t> table;  // at $00:9000
    std::vector<int> perLine;
    std::vector<uint8_t> sent;
  };
  const Case cases[] = {
      {"direct", 0x00, {2, 0x11, 1, 0x22, 0}, {1, 0, 1, 0, 0, 0}, {0x11, 0x22}},
      {"direct repeat", 0x00, {0x83, 0x11, 0x22, 0x33, 0}, {1, 1, 1, 0, 0, 0}, {0x11, 0x22, 0x33}},
      {"two bytes a line",
       0x02,
       {1, 0x11, 0x22, 1, 0x33, 0x44, 0},
       {2, 2, 0, 0, 0, 0},
       {0x11, 0x22, 0x33, 0x44}},
      {"indirect", 0x42, {3, 0x00, 0x91, 0}, {2, 0, 0, 0, 0, 0}, {0xD0, 0xD1}},
      {"indirect repeat",
       0x42,
       {0x82, 0x00, 0x91, 0x81, 0x10, 0x91, 0},
       {2, 2, 2, 0, 0, 0},
       {0xD0, 0xD1, 0xD2, 0xD3, 0xE0, 0xE1}},
      {"terminated at set-up", 0x00, {0, 0x11, 0x22}, {0, 0, 0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    RomImage rom = codeImage();
    romkit_put(rom, 0x009000, c.table);
    romkit_put(rom, 0x009100, {0xD0, 0xD1, 0xD2, 0xD3});
    romkit_put(rom, 0x009110, {0xE0, 0xE1});
    Machine snes = loadMachine(rom);
    snes_setApuDebt(snes.get(), -1e9);
    program(snes.get(), 3, {c.control, 0x80, 0x009000, 0, 0x00});
    snes_write(snes.get(), 0x00420C, 0x08);
    snes->ramAdr = 0x400;
    EXPECT_EQ(hdmaLines(snes.get(), 6), c.perLine) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(snes->ram + 0x400, snes->ram + 0x400 + c.sent.size()), c.sent)
        << c.what;
    EXPECT_EQ(snes->dma->channel[3].terminated, true) << c.what;
  }
}

// An indirect channel whose count runs out reads the next count and then two address bytes;
// the last active channel meeting a count of 0 skips the low byte's read and its 8 cycles.
TEST(Hdma, LastActiveIndirectChannelSkipsTheLowAddressByteAtItsEnd) {
  struct Case {
    const char* what;
    uint8_t channels;  // $420C; every channel runs the table at $00:9000
    uint8_t endCount;  // the count after the first line's
    int ch;
    uint16_t wantSize;
    uint16_t wantTable;
  };
  const Case cases[] = {
      {"alone: the last active channel", 0x20, 0, 5, 0x3400, 0x9005},
      {"below a running one: both bytes", 0x24, 0, 2, 0x1234, 0x9006},
      {"above a running one: still the last", 0x24, 0, 5, 0x3400, 0x9005},
      {"a count that goes on: both bytes", 0x20, 1, 5, 0x1234, 0x9006},
  };
  uint64_t cycles[2] = {};  // line 0's HDMA pass with channel 5 alone, ending and going on
  for (const Case& c : cases) {
    RomImage rom = codeImage();
    romkit_put(rom, 0x009000, {1, 0x00, 0x91, c.endCount, 0x34, 0x12, 0});
    romkit_put(rom, 0x009100, {0xD0, 0xD1});
    Machine snes = loadMachine(rom);
    snes->apuCatchupCycles = -1e9;
    for (int ch : {2, 5}) program(snes.get(), ch, {0x40, 0x80, 0x009000, 0, 0x00});
    snes_write(snes.get(), 0x00420C, c.channels);
    ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 0 && snes->hPos >= 1000; }));
    uint64_t start = snes->cycles;
    // Past line 0's pass at 1104, with 8-cycle accesses (slow ROM): the return to the
    // processor's clock keeps the pass's length.
    for (int i = 0; i < 15; i++) snes_cpuRead(snes.get(), 0x008000);
    ASSERT_EQ(snes->vPos, 0) << c.what;
    const DmaChannel& ch = snes->dma->channel[c.ch];
    EXPECT_EQ(ch.size, c.wantSize) << c.what;
    EXPECT_EQ(ch.tableAdr, c.wantTable) << c.what;
    EXPECT_EQ(ch.terminated, c.endCount == 0) << c.what;
    if (c.channels == 0x20) cycles[c.endCount] = snes->cycles - start;
  }
  EXPECT_EQ(cycles[1] - cycles[0], 8u);
}

TEST(Hdma, LineTransfersStopADmaOnTheSameChannel) {
  for (bool hdma : {false, true}) {
    Machine snes = quietMachine();
    snes->cart->rom[0x1000] = 0;  // an HDMA table that ends at once
    program(snes.get(), 0, {0x00, 0x80, 0x009000, 0});
    if (hdma) snes_write(snes.get(), 0x00420C, 0x01);
    ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->hPos == 100; }));
    snes_cpuIdle(snes.get(), false);  // HDMA set-up of line 0
    program(snes.get(), 0, {0x00, 0x80, 0x008000, 0x2000});
    runDma(snes.get(), 0x01);
    if (hdma) {
      // Stopped by the transfer pass at h = 1104 of line 0, about 1000 cycles in.
      EXPECT_GT(snes->ramAdr, 100u);
      EXPECT_LT(snes->ramAdr, 200u);
      EXPECT_EQ(snes->vPos, 0);
      EXPECT_NE(snes->dma->channel[0].size, 0);
    } else {
      EXPECT_EQ(snes->ramAdr, 0x2000u);
    }
    EXPECT_FALSE(snes->dma->channel[0].dmaActive);
  }
}

// What the work-RAM observer is told: every access, the processor's (at its address, through
// the low mirror, through the port) and the DMA's and HDMA's with their channels.
std::vector<RamAccess> g_seen;
void seeRam(Snes*, const RamAccess& a) { g_seen.push_back(a); }

// runDma with the processor's two accesses in ROM.
void runDmaFromRom(Snes* snes, uint8_t channels) {
  snes_write(snes, 0x00420B, channels);
  snes_cpuRead(snes, 0x008000);
  snes_cpuRead(snes, 0x008000);
}

TEST(WorkRamObserver, SeesEveryAccessWithWhoMakesIt) {
  using A = RamAccess;
  RomImage rom = codeImage();
  romkit_put(rom, 0x009000, {1, 0x00, 0x21, 0});  // indirect HDMA: one line from $7E:2100
  Machine snes = loadMachine(rom);
  snes_setApuDebt(snes.get(), -1e9);
  snes_setRamObserver(snes.get(), seeRam);
  snes->ramAdr = 0x10400;
  // Enabled in the vertical blank, the channel starts with the next frame's table; idle
  // accesses serve that frame, up to the next vertical blank.
  auto hdma6 = [&] {
    auto idleWhile = [&](bool vblank) {
      for (int k = 0; k < 200000 && snes->inVblank == vblank; k++) snes_cpuIdle(snes.get(), false);
    };
    idleWhile(false);
    snes_write(snes.get(), 0x00420C, 0x40);
    idleWhile(true), idleWhile(false);
    snes_write(snes.get(), 0x00420C, 0x00);
  };
  const struct {
    const char* what;
    std::function<void()> run;
    std::vector<A> want;
  } cases[] = {
      {"the processor at its address", [&] { snes_cpuRead(snes.get(), 0x7E1234); }, {A{0x1234, false, false, ramByCpu, 0}}},
      {"the processor through the mirror", [&] { snes_cpuWrite(snes.get(), 0x800010, 1); }, {A{0x10, true, false, ramByCpu, 0}}},
      {"the processor through the port", [&] { snes_cpuWrite(snes.get(), 0x002180, 1); }, {A{0x10400, true, true, ramByCpu, 0}}},
      {"DMA 3 from work RAM to VRAM",
       [&] {
         program(snes.get(), 3, {0x00, 0x18, 0x7F0010, 1});
         runDmaFromRom(snes.get(), 0x08);
       },
       {A{0x10010, false, false, ramByDma, 3}}},
      {"DMA 5 from ROM to the port",
       [&] {
         program(snes.get(), 5, {0x00, 0x80, 0x009000, 2});
         runDmaFromRom(snes.get(), 0x20);
       },
       {A{0x10401, true, true, ramByDma, 5}, A{0x10402, true, true, ramByDma, 5}}},
      {"indirect HDMA 6 from work RAM to the audio port",
       [&] {
         program(snes.get(), 6, {0x40, 0x40, 0x009000, 0, 0x7E});
         hdma6();
       },
       {A{0x2100, false, false, ramByHdma, 6}}},
      // Two lines of one transfer: the second line's table step, the only access of its line,
      // reads the end again.
      {"HDMA 6 on a table in work RAM",
       [&] {
         snes->ram[0x2200] = 0x02, snes->ram[0x2201] = 0x5A, snes->ram[0x2202] = 0x00;
         program(snes.get(), 6, {0x00, 0x40, 0x7E2200, 0, 0});
         hdma6();
       },
       {A{0x2200, false, false, ramByHdma, 6}, A{0x2201, false, false, ramByHdma, 6},
        A{0x2202, false, false, ramByHdma, 6}, A{0x2202, false, false, ramByHdma, 6}}},
      {"the processor again", [&] { snes_cpuRead(snes.get(), 0x000020); }, {A{0x20, false, false, ramByCpu, 0}}},
  };
  for (const auto& c : cases) {
    g_seen.clear();
    c.run();
    EXPECT_EQ(g_seen, c.want) << c.what;
  }
  // Without the observer the processor's work RAM is on the fast pages again.
  snes_setRamObserver(snes.get(), nullptr);
  EXPECT_EQ(snes->readPages[0x7E0000 >> 13], snes->ram);
}

}  // namespace
