/*
 * Checks the emulated console's video timing in master cycles: frame length, v-blank, NMI, the H
 * and V timer IRQs, the status registers, memory refresh and memory access times. The tests build
 * a machine, set its registers, advance it by cycles or frames and then compare the machine's
 * fields with expected positions. The two helpers step two cycles at a time, so a change is placed
 * to within one step. Some tests assign hPos or openBus directly, which puts the machine in an
 * exact state without running up to it.
 */
#include "machine_test.h"

namespace {

// Lengths of the first four frames after reset, stepping two master cycles at a time.
std::vector<uint64_t> frameLengths(Snes* snes, int count) {
  std::vector<uint64_t> lengths;
  uint64_t start = snes->cycles;
  uint32_t frames = snes->frames;
  while (static_cast<int>(lengths.size()) < count) {
    snes_runCycles(snes, 2);
    if (snes->frames != frames) {
      // The counter changes inside a step, so the length is taken after that step and the next
      // frame is measured from the same point. No cycle is lost or counted twice between frames.
      lengths.push_back(snes->cycles - start);
      start = snes->cycles;
      frames = snes->frames;
    }
  }
  return lengths;
}

TEST(Timing, FrameLengthsByRegionAndInterlace) {
  struct Case {
    uint8_t region;
    bool interlace;
    uint64_t even, odd;  // frame 0 is an even field
  };
  const Case cases[] = {
      {1, false, 262 * 1364, 262 * 1364 - 4},  // 357,368 / 357,364
      {1, true, 263 * 1364, 262 * 1364},
      {2, false, 312 * 1364, 312 * 1364},
      {2, true, 313 * 1364, 312 * 1364 + 4},
  };
  for (const Case& c : cases) {
    RomSpec spec;
    spec.region = c.region;
    Machine snes = quietMachine(spec);
    // Stops here if the region byte did not select the expected timing, since the lengths below
    // would then mean nothing.
    ASSERT_EQ(snes->palTiming, c.region == 2);
    if (c.interlace) snes_write(snes.get(), 0x002133, 0x01);
    const std::vector<uint64_t> got = frameLengths(snes.get(), 5);
    // Frame 0 latches interlace only at its v-blank, which is before its end: all frames count.
    EXPECT_EQ(got, (std::vector<uint64_t>{c.even, c.odd, c.even, c.odd, c.even}))
        << "region " << int(c.region) << " interlace " << c.interlace;
  }
}

TEST(Timing, RunFrameEndsAtVblankStartAndTheNextCallFinishesVblank) {
  Machine snes = loadMachine(codeImage());
  snes_runFrame(snes.get());
  EXPECT_EQ(snes->frames, 0u);
  EXPECT_TRUE(snes->inVblank);
  EXPECT_EQ(snes->vPos, 225);
  EXPECT_LT(snes->hPos, 64);
  snes_runFrame(snes.get());
  EXPECT_EQ(snes->frames, 1u);
  EXPECT_TRUE(snes->inVblank);
  EXPECT_EQ(snes->vPos, 225);
}

// The picture unit renders every visible line at h = 512: with the display on, all 224 lines
// of the frame show the backdrop colour.
TEST(Timing, EveryVisibleLineReachesThePicture) {
  Machine snes = loadMachine(codeImage());
  snes_setPixelFormat(snes.get(), pixelFormatXRGB);
  // Full brightness with forced blank off; the colour written next could not show otherwise.
  snes_write(snes.get(), 0x002100, 0x0F);
  snes_write(snes.get(), 0x002121, 0x00);
  // A colour takes two writes, low byte first: 0x1F then 0x00 make 0x001F, the five red bits.
  snes_write(snes.get(), 0x002122, 0x1F);  // colour 0: full red
  snes_write(snes.get(), 0x002122, 0x00);
  snes_runFrame(snes.get());
  // The filler counts as neither red nor black (0xADBEEF after the mask), so a row left unwritten
  // makes a total fall short.
  std::vector<uint32_t> picture(512 * 480, 0xDEADBEEF);
  snes_setPixels(snes.get(), reinterpret_cast<uint8_t*>(picture.data()));
  int red = 0, black = 0;
  for (int row = 0; row < 480; row++) {
    const uint32_t pixel = picture[row * 512 + 256] & 0xFFFFFF;
    // Each of the 224 lines fills two rows: 448 rows from 16 to 463, with 16 black rows above and
    // 16 below.
    if (row >= 16 && row < 464) red += pixel >> 16 >= 0xF0 && (pixel & 0xFFFF) == 0;
    if (row < 16 || row >= 464) black += pixel == 0;
  }
  EXPECT_EQ(red, 448);
  EXPECT_EQ(black, 32);
}

TEST(Timing, NmiAtVblankStartWithAndWithoutOverscan) {
  for (bool overscan : {false, true}) {
    Machine snes = quietMachine();
    snes_write(snes.get(), 0x004200, 0x80);
    if (overscan) snes_write(snes.get(), 0x002133, 0x04);
    ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->cpu->nmiWanted; }));
    EXPECT_EQ(snes->vPos, overscan ? 240 : 225);
    EXPECT_EQ(snes->hPos, 2);  // raised by the step at h = 0
    EXPECT_TRUE(snes->inNmi);
    EXPECT_TRUE(snes->inVblank);
  }
}

struct IrqRise {
  uint16_t line, h;
  bool operator==(const IrqRise&) const = default;
};

// Every rise of the IRQ flag over one frame, released through $4211 each time.
std::vector<IrqRise> irqRises(Snes* snes) {
  std::vector<IrqRise> rises;
  const uint32_t frame = snes->frames;
  while (snes->frames == frame) {
    // Read before the step, which moves the position on: a rise in the step from h = 400 is
    // recorded as 400, not 402.
    const uint16_t line = snes->vPos, h = snes->hPos;
    snes_runCycles(snes, 2);
    if (snes->inIrq) {
      EXPECT_TRUE(snes->cpu->irqWanted);
      rises.push_back({line, h});
      // This read also releases the flag. Without it the flag would stay up and every later step
      // would be recorded as another rise.
      EXPECT_EQ(snes_read(snes, 0x004211) & 0x80, 0x80);
      EXPECT_FALSE(snes->cpu->irqWanted);
    }
  }
  return rises;
}

TEST(Timing, HAndVIrqPositions) {
  struct Case {
    uint8_t enable;  // $4200
    uint16_t hTimer, vTimer;
    size_t count;
    IrqRise first, last;
  };
  const Case cases[] = {
      {0x20, 0x1FF, 100, 1, {100, 0}, {100, 0}},      // V only: once, at the line's start
      {0x10, 100, 0x1FF, 262, {0, 400}, {261, 400}},  // H only: every line at h = 4 x hTimer
      {0x30, 20, 50, 1, {50, 80}, {50, 80}},          // H and V: one point of the frame
      {0x30, 400, 50, 0, {}, {}},                     // h = 1600 never comes
      {0x20, 0x1FF, 300, 0, {}, {}},                  // nor line 300
  };
  for (const Case& c : cases) {
    Machine snes = quietMachine();
    // Each timer has nine bits over two registers: 400 is written as 0x90, then 0x01.
    snes_write(snes.get(), 0x004207, c.hTimer & 0xFF);
    snes_write(snes.get(), 0x004208, c.hTimer >> 8);
    snes_write(snes.get(), 0x004209, c.vTimer & 0xFF);
    snes_write(snes.get(), 0x00420A, c.vTimer >> 8);
    // Enabled last, once both timers hold their whole values.
    snes_write(snes.get(), 0x004200, c.enable);
    // The second frame shows that the IRQ comes again at the same places after being released.
    for (int frame = 0; frame < 2; frame++) {
      const std::vector<IrqRise> rises = irqRises(snes.get());
      ASSERT_EQ(rises.size(), c.count) << int(c.enable) << " " << c.hTimer << " " << c.vTimer;
      if (c.count == 0) continue;
      EXPECT_EQ(rises.front(), c.first);
      EXPECT_EQ(rises.back(), c.last);
    }
  }
}

TEST(Timing, VIrqHoldsUntilReleasedAndDisablingReleasesIt) {
  Machine snes = quietMachine();
  snes_write(snes.get(), 0x004209, 10);
  snes_write(snes.get(), 0x00420A, 0);
  snes_write(snes.get(), 0x004200, 0x20);
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->inIrq; }));
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 200; }));
  EXPECT_TRUE(snes->inIrq);
  EXPECT_TRUE(snes->cpu->irqWanted);
  snes_write(snes.get(), 0x004200, 0x00);
  EXPECT_FALSE(snes->inIrq);
  EXPECT_FALSE(snes->cpu->irqWanted);
}

TEST(Timing, Register4210And4211) {
  Machine snes = quietMachine();
  snes->openBus = 0xFF;
  // 0xFF & 0x70 gives 0x70, and 2 makes 0x72. Bit 7 is clear because v-blank has not begun.
  EXPECT_EQ(snes_rread(snes.get(), 0x004210), 0x72);  // bits 4-6 from open bus, then 2
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->inVblank; }));
  snes->openBus = 0x00;
  EXPECT_EQ(snes_rread(snes.get(), 0x004210), 0x82);
  // The read before this one cleared bit 7, so only the fixed 2 is left.
  EXPECT_EQ(snes_rread(snes.get(), 0x004210), 0x02);
  // The flag and the CPU's line are separate state, so both are raised by hand; one read of $4211
  // must drop both.
  snes->inIrq = true;
  cpu_setIrq(snes->cpu, true);
  // Bits 0-6 come from open bus, so only bit 7 differs between the two reads: 0xFF, then 0x7F.
  snes->openBus = 0x7F;
  EXPECT_EQ(snes_rread(snes.get(), 0x004211), 0xFF);
  EXPECT_FALSE(snes->cpu->irqWanted);
  EXPECT_EQ(snes_rread(snes.get(), 0x004211), 0x7F);
}

TEST(Timing, Register4212HblankVblankAndJoypadBusy) {
  Machine snes = quietMachine();
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 10; }));
  struct Case {
    uint16_t h;
    uint8_t bit6;
  };
  // Both edges of h-blank: bit 6 is set below h = 4 and again from h = 1096.
  for (const Case& c : {Case{0, 0x40}, Case{2, 0x40}, Case{4, 0}, Case{1094, 0}, Case{1096, 0x40},
                        Case{1362, 0x40}}) {
    snes->hPos = c.h;
    snes->openBus = 0;
    EXPECT_EQ(snes_rread(snes.get(), 0x004212), c.bit6) << c.h;
  }
  snes->hPos = 100;
  snes->openBus = 0xFF;
  EXPECT_EQ(snes_rread(snes.get(), 0x004212), 0x3E);  // bits 1-5 from open bus

  snes_write(snes.get(), 0x004200, 0x01);  // auto-joypad read
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->inVblank; }));
  const uint64_t start = snes->cycles;
  snes->openBus = 0;
  while (snes->cycles - start < 4300) {
    const bool busy =
        snes->cycles - start < 4222;  // 4224 cycles from the start of the v-blank step
    // The mask drops bit 6, which comes and goes as the 4300 cycles cross just over three lines.
    ASSERT_EQ(snes_rread(snes.get(), 0x004212) & 0x81, busy ? 0x81 : 0x80) << snes->cycles - start;
    snes_runCycles(snes.get(), 2);
  }
}

TEST(Timing, RefreshAddsFortyCyclesToTheAccessThatCrossesIt) {
  struct Case {
    uint16_t h;
    bool idle;
    uint32_t adr;
    // Plain access time plus 40 if the access starts before h = 536 and reaches it: 528 + 8 = 536
    // costs 48, while 526 + 8 = 534 costs 8. An idle cycle takes 6, so 46 with refresh.
    uint64_t cost;
  };
  const Case cases[] = {
      {530, false, 0x000010, 48}, {532, false, 0x000010, 48}, {528, false, 0x000010, 48},
      {526, false, 0x000010, 8},  {536, false, 0x000010, 8},  {530, true, 0, 46},
      {524, false, 0x004000, 52}, {522, false, 0x004000, 12}, {534, false, 0x002100, 46},
  };
  for (const Case& c : cases) {
    Machine snes = quietMachine();
    ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 20 && snes->hPos == 100; }));
    // Moves the position without running cycles, so the cost measured below is that of the single
    // access.
    snes->hPos = c.h;
    const uint64_t before = snes->cycles;
    if (c.idle) {
      snes_cpuIdle(snes.get(), false);
    } else {
      snes_cpuRead(snes.get(), c.adr);
    }
    EXPECT_EQ(snes->cycles - before, c.cost) << c.h << " " << c.adr;
  }
}

TEST(Timing, AccessTimeByRegionAndFastRom) {
  struct Case {
    uint32_t adr;
    int slow, fast;
  };
  // Addresses sit in pairs on both sides of each change of speed, such as 0x001FFF and 0x002000.
  // $420D speeds up only the ROM areas from bank 0x80 up: 0x808000 drops to 6, while 0x800000
  // stays at 8.
  const Case cases[] = {
      {0x000000, 8, 8},   {0x001FFF, 8, 8},   {0x002000, 6, 6}, {0x003FFF, 6, 6},
      {0x004000, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6},
      {0x006000, 8, 8},   {0x007FFF, 8, 8},   {0x008000, 8, 8}, {0x3FFFFF, 8, 8},
      {0x400000, 8, 8},   {0x7E0000, 8, 8},   {0x7FFFFF, 8, 8}, {0x800000, 8, 8},
      {0x804000, 12, 12}, {0x808000, 8, 6},   {0xBFFFFF, 8, 6}, {0xC00000, 8, 6},
      {0xFF0000, 8, 6},   {0xFFFFFF, 8, 6},
  };
  Machine snes = quietMachine();
  for (const Case& c : cases) {
    // The machine is shared by all rows and the previous row left fast ROM on, so it is switched
    // off again first.
    snes_write(snes.get(), 0x00420D, 0);
    EXPECT_EQ(snes_getAccessTime(snes.get(), c.adr), c.slow) << std::hex << c.adr;
    snes_write(snes.get(), 0x00420D, 1);
    EXPECT_EQ(snes_getAccessTime(snes.get(), c.adr), c.fast) << std::hex << c.adr;
  }
}

}  // namespace
