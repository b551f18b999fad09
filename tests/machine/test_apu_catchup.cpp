#include <cmath>

#include "machine_test.h"

namespace {

const double perStepNtsc = 2 * 1025280 / 21477272.7;
const double perStepPal = 2 * 1025280 / 21281370.0;

// Audio cycles owed since reset, by the master-cycle ratio.
double owed(const Snes* snes) {
  return static_cast<double>(snes->cycles / 2) * (snes->palTiming ? perStepPal : perStepNtsc);
}

TEST(ApuCatchup, FrameEndPaysTheDebtAndCarriesTheFraction) {
  for (uint8_t region : {1, 2}) {
    RomSpec spec;
    spec.region = region;
    Machine snes = loadMachine(codeImage({0x80, 0xFE}, spec));
    for (int frame = 0; frame < 5; frame++) {
      snes_runFrame(snes.get());
      // Everything owed is either run or still owed; what is left is the fraction, or the
      // overrun of the last instruction (negative).
      EXPECT_NEAR(snes->apu->cycles + snes_apuDebt(snes.get()), owed(snes.get()), 1e-4);
      EXPECT_LT(snes_apuDebt(snes.get()), 1.0);
      EXPECT_GT(snes_apuDebt(snes.get()), -12.0);
    }
    EXPECT_GT(snes->apu->cycles, 4u * 17000);  // four whole frames and most of a fifth
  }
}

TEST(ApuCatchup, PortAccessesCatchUpFirst) {
  Machine snes = loadMachine(codeImage());
  snes_runCycles(snes.get(), 100000);
  EXPECT_EQ(snes->apu->cycles, 0u);  // nothing runs between accesses
  const double debt = owed(snes.get());
  snes_write(snes.get(), 0x002141, 0x5A);
  EXPECT_EQ(snes->apu->inPorts[1], 0x5A);
  EXPECT_GE(snes->apu->cycles, static_cast<uint32_t>(debt));
  EXPECT_NEAR(snes->apu->cycles + snes_apuDebt(snes.get()), debt, 1e-4);
  // A read of a mirror ($2177 = port 3) catches up the same way and returns the output port.
  snes_runCycles(snes.get(), 50000);
  snes->apu->outPorts[3] = 0xC3;
  const uint32_t before = snes->apu->cycles;
  EXPECT_EQ(snes_read(snes.get(), 0x002177), 0xC3);
  EXPECT_GT(snes->apu->cycles, before + 2000);
  EXPECT_NEAR(snes->apu->cycles + snes_apuDebt(snes.get()), owed(snes.get()), 1e-4);
  // With less than one cycle owed nothing runs and the debt stays.
  snes_runCycles(snes.get(), 2);
  if (snes_apuDebt(snes.get()) < 1.0) {
    const uint32_t now = snes->apu->cycles;
    const double left = snes_apuDebt(snes.get());
    snes_read(snes.get(), 0x002140);
    EXPECT_EQ(snes->apu->cycles, now);
    EXPECT_EQ(snes_apuDebt(snes.get()), left);
  }
}

TEST(ApuCatchup, BootRomHandshakeIsVisibleThroughThePorts) {
  // The boot program announces itself with $AA, $BB on ports 0 and 1 once it has run.
  Machine snes = loadMachine(codeImage());
  snes_runFrame(snes.get());
  EXPECT_EQ(snes_read(snes.get(), 0x002140), 0xAA);
  EXPECT_EQ(snes_read(snes.get(), 0x002141), 0xBB);
}

}  // namespace
