/*
 * Checks the bus map and the CPU-side registers from the outside: values go in through snes_write,
 * and snes_read or the machine's own fields show what arrived. Each test builds its own machine,
 * and the multiply and divide test builds one per row, so no register state carries over. To see
 * whether an address answers at all, a test puts a known value in openBus and expects snes_rread
 * to hand it back. Tests that depend on the beam position first run the machine there with
 * runUntil.
 */
#include "machine_test.h"

namespace {

// Banks $7E and $7F are one 128 KiB array, so $7F:0000 is ram[0x10000]. The low 8 KiB also shows
// at $0000-$1FFF of banks such as $00, $80 and $BF.
TEST(Bus, WorkRamMirrorsAndCartridgeFallThrough) {
  Machine snes = quietMachine();
  snes_write(snes.get(), 0x7E1234, 0x5A);
  EXPECT_EQ(snes_read(snes.get(), 0x001234), 0x5A);
  EXPECT_EQ(snes_read(snes.get(), 0xBF1234), 0x5A);
  snes_write(snes.get(), 0x801FFF, 0x66);
  EXPECT_EQ(snes->ram[0x1FFF], 0x66);
  snes_write(snes.get(), 0x7F0000, 0x77);
  EXPECT_EQ(snes->ram[0x10000], 0x77);
  // The bank counts in 32 KiB steps: $40 * 0x8000 = 0x200000, which wraps to 0 in an image of
  // 0x20000 bytes, leaving offset 0x1234.
  snes->cart->rom[0x1234] = 0xC3;  // $40:1234 of a 128 KiB LoROM image
  EXPECT_EQ(snes_read(snes.get(), 0x401234), 0xC3);
  // $00:2000 is not decoded by the machine: the LoROM cartridge answers with open bus.
  snes->openBus = 0xA7;
  EXPECT_EQ(snes_rread(snes.get(), 0x002000), 0xA7);
  EXPECT_EQ(snes_rread(snes.get(), 0x004300 | 0x0C), 0xA7);  // DMA registers C-E
  snes_write(snes.get(), 0x004380, 0x99);                    // unmapped: only open bus changes
  EXPECT_EQ(snes->openBus, 0x99);
}

TEST(Registers, ResetValuesAndWorkRam) {
  Machine snes = quietMachine();
  snes->ram[0x1234] = 0x77;
  snes_write(snes.get(), 0x004202, 3);
  snes_write(snes.get(), 0x004203, 3);
  // 0xB1 turns on NMI, both timer IRQs and the automatic pad read, so the flag check after the
  // reset would catch any of them surviving. Likewise 3 * 3 moves the product away from its reset
  // value.
  snes_write(snes.get(), 0x004200, 0xB1);
  snes_runCycles(snes.get(), 1000);
  snes_reset(snes.get(), false);
  EXPECT_EQ(snes->ram[0x1234], 0x77);  // a soft reset keeps work RAM
  EXPECT_EQ(snes->multiplyResult, 0xFE01);
  EXPECT_EQ(snes->divideResult, 0x0101);
  EXPECT_EQ(snes->divideA, 0xFFFF);
  EXPECT_EQ(snes->multiplyA, 0xFF);
  EXPECT_EQ(snes->hTimer, 0x1FF);
  EXPECT_EQ(snes->vTimer, 0x1FF);
  EXPECT_FALSE(snes->nmiEnabled || snes->hIrqEnabled || snes->vIrqEnabled || snes->autoJoyRead);
  EXPECT_EQ(snes->cycles, 0u);
  EXPECT_EQ(snes->hPos, 0);
  snes_reset(snes.get(), true);
  EXPECT_EQ(snes->ram[0x1234], 0x00);
}

TEST(Registers, MultiplyAndDivide) {
  struct Case {
    bool divide;
    uint16_t a;
    uint8_t b;
    uint16_t quotient, result;  // $4214/5 and $4216/7
  };
  // A product and a remainder share $4216/7. Multiplying leaves the quotient alone, so those rows
  // expect the reset value 0x0101. Dividing by zero gives quotient 0xFFFF and the dividend as
  // remainder; 0x1234 / 0x10 gives 0x0123, remainder 4.
  const Case cases[] = {
      {false, 0xFF, 0xFF, 0x0101, 0xFE01},
      {false, 12, 0, 0x0101, 0},
      {false, 0x80, 0x02, 0x0101, 0x0100},
      {true, 0x1234, 0, 0xFFFF, 0x1234},
      {true, 0xFFFF, 0xFF, 0x0101, 0},
      {true, 0x1234, 0x10, 0x0123, 4},
      {true, 7, 9, 0, 7},
  };
  for (const Case& c : cases) {
    Machine snes = quietMachine();
    if (c.divide) {
      snes_write(snes.get(), 0x004204, c.a & 0xFF);
      snes_write(snes.get(), 0x004205, c.a >> 8);
      snes_write(snes.get(), 0x004206, c.b);
    } else {
      snes_write(snes.get(), 0x004202, static_cast<uint8_t>(c.a));
      snes_write(snes.get(), 0x004203, c.b);
    }
    const uint16_t quotient = snes_read(snes.get(), 0x004214) | snes_read(snes.get(), 0x004215)
                                                                    << 8;
    const uint16_t result = snes_read(snes.get(), 0x004216) | snes_read(snes.get(), 0x004217) << 8;
    EXPECT_EQ(quotient, c.quotient) << c.a << (c.divide ? " / " : " * ") << int(c.b);
    EXPECT_EQ(result, c.result) << c.a << (c.divide ? " / " : " * ") << int(c.b);
  }
}

TEST(Registers, WorkRamPortAddressesAndWraps) {
  Machine snes = quietMachine();
  snes->ram[0x1FFFE] = 1;
  snes->ram[0x1FFFF] = 2;
  snes->ram[0x00000] = 3;
  snes_write(snes.get(), 0x002181, 0xFE);
  snes_write(snes.get(), 0x002182, 0xFF);
  snes_write(snes.get(), 0x002183, 0xFF);  // only bit 0 counts
  EXPECT_EQ(snes->ramAdr, 0x1FFFEu);
  EXPECT_EQ(snes_read(snes.get(), 0x002180), 1);
  EXPECT_EQ(snes_read(snes.get(), 0x002180), 2);
  EXPECT_EQ(snes_read(snes.get(), 0x002180), 3);
  EXPECT_EQ(snes->ramAdr, 1u);
  snes_write(snes.get(), 0x002183, 0x00);
  // $2182 needs no write here: the wrap left ramAdr at 1, so its middle byte is already 0 and the
  // address becomes 0x00010.
  snes_write(snes.get(), 0x002181, 0x10);
  snes_write(snes.get(), 0x002180, 0xAB);
  EXPECT_EQ(snes->ram[0x0010], 0xAB);
  EXPECT_EQ(snes->ramAdr, 0x11u);
  snes->openBus = 0x42;
  EXPECT_EQ(snes_rread(snes.get(), 0x002184), 0x42);
}

TEST(Registers, CounterLatchThrough4201) {
  Machine snes = quietMachine();
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->vPos == 30 && snes->hPos == 400; }));
  snes_write(snes.get(), 0x004201, 0x00);  // no falling edge: nothing latched
  EXPECT_FALSE(snes->ppu->countersLatched);
  snes_write(snes.get(), 0x004201, 0x80);
  EXPECT_EQ(snes_read(snes.get(), 0x004213), 0x80);
  EXPECT_FALSE(snes->ppu->countersLatched);
  // Bit 7 going from 1 to 0 is what latches. hCount is in dots of four cycles, so hPos 400 gives
  // 100.
  snes_write(snes.get(), 0x004201, 0x00);
  EXPECT_EQ(snes_read(snes.get(), 0x004213), 0x00);
  EXPECT_TRUE(snes->ppu->countersLatched);
  EXPECT_EQ(snes->ppu->hCount, 100);
  EXPECT_EQ(snes->ppu->vCount, 30);
  EXPECT_EQ(snes_read(snes.get(), 0x00213F) & 0x40, 0x40);
}

TEST(Registers, EnablingNmiInsideVblankRaisesItOnce) {
  Machine snes = quietMachine();
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->inVblank; }));
  EXPECT_FALSE(snes->cpu->nmiWanted);  // NMI was disabled at v-blank start
  snes_write(snes.get(), 0x004200, 0x80);
  EXPECT_TRUE(snes->cpu->nmiWanted);
  // Cleared by hand, as the processor does not run here to take the NMI; otherwise a second
  // request could not be told from the first.
  snes->cpu->nmiWanted = false;
  snes_write(snes.get(), 0x004200, 0x80);  // already enabled: no new edge
  EXPECT_FALSE(snes->cpu->nmiWanted);
  snes_write(snes.get(), 0x004200, 0x00);
  snes_read(snes.get(), 0x004210);  // the flag is read: enabling no longer raises it
  snes_write(snes.get(), 0x004200, 0x80);
  EXPECT_FALSE(snes->cpu->nmiWanted);
}

TEST(Registers, TimerRegistersAreNineBits) {
  Machine snes = quietMachine();
  snes_write(snes.get(), 0x004207, 0x34);
  snes_write(snes.get(), 0x004208, 0xFF);
  snes_write(snes.get(), 0x004209, 0x56);
  // Only bit 0 of a high byte counts: 0xFF over 0x34 gives 0x134, while 0xFE over 0x56 gives
  // 0x056.
  snes_write(snes.get(), 0x00420A, 0xFE);
  EXPECT_EQ(snes->hTimer, 0x134);
  EXPECT_EQ(snes->vTimer, 0x056);
  // High byte first this time: each write must replace its own half and keep the other.
  snes_write(snes.get(), 0x004208, 0x00);
  snes_write(snes.get(), 0x004207, 0x12);
  EXPECT_EQ(snes->hTimer, 0x012);
  EXPECT_EQ(snes_rread(snes.get(), 0x004207), snes->openBus);  // write-only
}

}  // namespace
