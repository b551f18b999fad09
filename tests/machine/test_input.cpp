#include "machine_test.h"

namespace {

enum { B = 0, Y, Select, Start, Up, Down, Left, Right, A, X, L, R };

std::vector<int> serialReads(Snes* snes, uint32_t port, int count) {
  std::vector<int> bits;
  for (int i = 0; i < count; i++) bits.push_back(snes_read(snes, port) & 1);
  return bits;
}

TEST(Input, SerialReadsGiveTwelveButtonsFourZerosThenOnes) {
  Machine snes = quietMachine();
  for (int button : {B, Start, Left, A, R}) snes_setButtonState(snes.get(), 1, button, true);
  for (int button : {Y, Up, X}) snes_setButtonState(snes.get(), 2, button, true);
  snes_setButtonState(snes.get(), 1, 12, true);  // not a pad button
  snes_setButtonState(snes.get(), 1, -1, true);
  snes_write(snes.get(), 0x004016, 1);
  snes_write(snes.get(), 0x004016, 0);
  const std::vector<int> ones(4, 1);
  std::vector<int> want1 = {1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  std::vector<int> want2 = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  want1.insert(want1.end(), ones.begin(), ones.end());
  want2.insert(want2.end(), ones.begin(), ones.end());
  EXPECT_EQ(serialReads(snes.get(), 0x004016, 20), want1);
  EXPECT_EQ(serialReads(snes.get(), 0x004017, 20), want2);
  // Releasing a button changes only later latches.
  snes_setButtonState(snes.get(), 1, B, false);
  EXPECT_EQ(snes_read(snes.get(), 0x004016) & 1, 1);
  snes_write(snes.get(), 0x004016, 1);
  snes_write(snes.get(), 0x004016, 0);
  EXPECT_EQ(snes_read(snes.get(), 0x004016) & 1, 0);
}

TEST(Input, PortBitsAndHeldLatch) {
  Machine snes = quietMachine();
  snes_setButtonState(snes.get(), 2, B, true);  // any player but 1 is port 2
  snes_setButtonState(snes.get(), 7, Y, true);
  snes_write(snes.get(), 0x004016, 1);
  for (int i = 0; i < 5; i++) {
    snes->openBus = 0xFF;
    EXPECT_EQ(snes_rread(snes.get(), 0x004016), 0xFC);  // bit 1 is 0, bit 0 the held B
    snes->openBus = 0x00;
    EXPECT_EQ(snes_rread(snes.get(), 0x004017), 0x1D);  // bits 2-4 set, B held on port 2
  }
  // Each read while the latch was high shifted once more from the held buttons (B, Y).
  snes_write(snes.get(), 0x004016, 0);
  EXPECT_EQ(serialReads(snes.get(), 0x004017, 3), (std::vector<int>{1, 0, 0}));
}

TEST(Input, ResetReleasesTheLatchAndKeepsTheButtons) {
  Machine snes = quietMachine();
  snes_setButtonState(snes.get(), 1, R, true);
  snes_write(snes.get(), 0x004016, 1);
  snes_reset(snes.get(), false);
  EXPECT_FALSE(snes->input1->latchLine);
  EXPECT_EQ(snes->input1->latchedState, 0);
  EXPECT_EQ(snes->input1->currentState, 1 << R);
  EXPECT_EQ(serialReads(snes.get(), 0x004016, 2), (std::vector<int>{0, 0}));
}

TEST(Input, AutoJoypadReadAtVblankStart) {
  Machine snes = quietMachine();
  for (int button : {B, Select, Right, L}) snes_setButtonState(snes.get(), 1, button, true);
  snes_setButtonState(snes.get(), 2, Start, true);
  snes_write(snes.get(), 0x004200, 0x01);
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->inVblank; }));
  // The first bit read (B) lands in bit 15.
  const uint16_t want1 = 1 << 15 | 1 << (15 - Select) | 1 << (15 - Right) | 1 << (15 - L);
  EXPECT_EQ(snes->portAutoRead[0], want1);
  EXPECT_EQ(snes->portAutoRead[1], 1 << (15 - Start));
  EXPECT_EQ(snes->portAutoRead[2], 0);
  EXPECT_EQ(snes->portAutoRead[3], 0);
  EXPECT_EQ(snes_read(snes.get(), 0x004218), want1 & 0xFF);
  EXPECT_EQ(snes_read(snes.get(), 0x004219), want1 >> 8);
  EXPECT_EQ(snes_read(snes.get(), 0x00421A), 0x00);
  EXPECT_EQ(snes_read(snes.get(), 0x00421B), 0x10);
  EXPECT_EQ(snes_read(snes.get(), 0x00421C) | snes_read(snes.get(), 0x00421F), 0);
  // The read left both shift registers empty: the ports now give ones.
  EXPECT_EQ(serialReads(snes.get(), 0x004016, 2), (std::vector<int>{1, 1}));
  // Disabled: the next v-blank leaves the results alone.
  snes_write(snes.get(), 0x004200, 0x00);
  snes_setButtonState(snes.get(), 1, B, false);
  ASSERT_TRUE(runUntil(snes.get(), [&] { return snes->frames == 1 && snes->inVblank; }));
  EXPECT_EQ(snes->portAutoRead[0], want1);
}

}  // namespace
