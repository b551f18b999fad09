// The calls the host uses instead of reaching into components: the print route of the ROM
// load, the screenshot layer mask and the processor's position for reports.
#include <string>

#include "machine_test.h"

namespace {

std::string printed;
void collect(const char* line) { printed += line; }

TEST(HostFace, PrintRouteTakesTheLoadLinesAndNullDropsThem) {
  const std::vector<uint8_t> file = romkit_bytes(codeImage());
  printed.clear();
  SnesPrintFn before = snes_setPrint(collect);
  testing::internal::CaptureStdout();
  Machine a = loadMachine(file);
  snes_setPrint(nullptr);
  Machine b = loadMachine(file);
  std::vector<uint8_t> tiny(0x100);
  EXPECT_FALSE(snes_loadRom(b.get(), tiny.data(), (int)tiny.size()));  // a refusal is dropped too
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(snes_setPrint(before), nullptr);
  EXPECT_EQ(printed, "Loaded LoROM rom (NTSC)\n\"ROMKIT TEST          \"\n32K banks: 4, ramsize: 0\n");
}

TEST(HostFace, LayerMaskKeepsOnlyTheChosenMainLayersAndNoSubScreen) {
  Machine snes = quietMachine();
  snes_write(snes.get(), 0x212C, 0x1B);  // main: BG1, BG2, BG4, OBJ
  snes_write(snes.get(), 0x212D, 0x1F);  // sub: everything
  snes_setLayerMask(snes.get(), 0x15);   // keep BG1, BG3, OBJ
  const bool main[5] = {true, false, false, false, true};
  for (int l = 0; l < 5; l++) {
    EXPECT_EQ(snes->ppu->layer[l].mainScreenEnabled, main[l]) << l;
    EXPECT_FALSE(snes->ppu->layer[l].subScreenEnabled) << l;
  }
  snes_setBackdrop(snes.get(), 0x7c1f);
  EXPECT_EQ(snes->ppu->cgram[0], 0x7c1f);
}

TEST(HostFace, ProgramCounterHasTheBankAboveThePc) {
  Machine snes = loadMachine(codeImage());
  snes_runFrame(snes.get());
  EXPECT_EQ(snes_programCounter(snes.get()), 0x008000u);  // the branch to itself at $00:8000
  snes->cpu->k = 0xC3;
  snes->cpu->pc = 0x1234;
  EXPECT_EQ(snes_programCounter(snes.get()), 0xC31234u);
}

}  // namespace
