// Audio unit as the machine and the SPC700 program see it: reset, the boot ROM's upload protocol
// driven from the main processor's side of the ports, the I/O registers, timers and snapshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"
#include "snes/spc.h"
#include "snes/statehandler.h"

namespace {

class ApuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
    apu = apu_init(snes);
    apu_reset(apu);
  }
  void TearDown() override {
    apu_free(apu);
    std::free(snes);
  }

  // Runs the reset sequence, then places a program in audio RAM and starts it there.
  void startProgram(uint16_t adr, const std::vector<uint8_t>& code) {
    ASSERT_EQ(apu_runCycles(apu, 1), 8);
    std::memcpy(apu->ram + adr, code.data(), code.size());
    apu->spc->pc = adr;
  }

  // The main processor's side: polls an output port as a game's wait loop does.
  bool waitPort(int port, uint8_t val) {
    for (int k = 0; k < 20000; k++) {
      if (apu->outPorts[port] == val) return true;
      apu_runCycles(apu, 8);
    }
    return false;
  }

  void cycles(int n) {
    for (int k = 0; k < n; k++) apu_cycle(apu);
  }

  std::vector<uint8_t> save() {
    StateHandler* sh = sh_init(true, nullptr, 0);
    apu_handleState(apu, sh);
    std::vector<uint8_t> image(sh->data, sh->data + sh->offset);
    sh_free(sh);
    return image;
  }

  void load(Apu* target, const std::vector<uint8_t>& image) {
    StateHandler* sh = sh_init(false, image.data(), static_cast<int>(image.size()));
    apu_handleState(target, sh);
    sh_free(sh);
  }

  Snes* snes = nullptr;
  Apu* apu = nullptr;
};

TEST_F(ApuTest, ResetSequenceAndRunCycles) {
  EXPECT_EQ(apu_runCycles(apu, 0), 0);
  EXPECT_EQ(apu_runCycles(apu, -5), 0);
  EXPECT_EQ(apu->cycles, 0u);
  EXPECT_TRUE(apu->spc->resetWanted);

  apu->spc->i = true;
  EXPECT_EQ(apu_runCycles(apu, 1), 8);
  EXPECT_EQ(apu->spc->sp, 0xfd);
  EXPECT_EQ(apu->spc->pc, 0xffc0);
  EXPECT_FALSE(apu->spc->i);

  // Whole instructions: MOV X,#$EF (2 cycles) then MOV SP,X (2) for a wanted 3.
  EXPECT_EQ(apu_runCycles(apu, 3), 4);
  EXPECT_EQ(apu->spc->sp, 0xef);
}

TEST_F(ApuTest, BootRomVisibilityAndVector) {
  apu_write(apu, 0xfffe, 0x12);  // lands in the RAM under the ROM
  apu_write(apu, 0xffc0, 0x34);
  EXPECT_EQ(apu_read(apu, 0xfffe), 0xc0);
  EXPECT_EQ(apu_read(apu, 0xffff), 0xff);
  EXPECT_EQ(apu_read(apu, 0xffc0), 0xcd);
  apu_write(apu, 0xf1, 0x00);
  EXPECT_EQ(apu_read(apu, 0xfffe), 0x12);
  EXPECT_EQ(apu_read(apu, 0xffff), 0x00);
  EXPECT_EQ(apu_read(apu, 0xffc0), 0x34);
  apu_write(apu, 0xf1, 0x80);
  EXPECT_EQ(apu_read(apu, 0xfffe), 0xc0);
}

// The boot ROM's protocol, played by the test as the main processor: handshake, upload of a program
// to $0300 byte by byte with echoed indices, then the jump to it.
TEST_F(ApuTest, BootHandshakeUploadAndJump) {
  ASSERT_TRUE(waitPort(0, 0xaa));
  ASSERT_TRUE(waitPort(1, 0xbb));

  const std::vector<uint8_t> program = {
      0x8f, 0x5a, 0xf5,  // MOV $F5,#$5A
      0xe8, 0x10,        // MOV A,#$10
      0x8d, 0x10,        // MOV Y,#$10
      0xcf,              // MUL YA
      0xc4, 0xf6,        // MOV $F6,A
      0xcb, 0xf7,        // MOV $F7,Y
      0xe4, 0xf4,        // loop: MOV A,$F4
      0xc4, 0xf4,        // MOV $F4,A
      0x2f, 0xfa,        // BRA loop
  };
  const uint16_t dest = 0x0300;
  apu->inPorts[2] = dest & 0xff;
  apu->inPorts[3] = dest >> 8;
  apu->inPorts[1] = 1;
  apu->inPorts[0] = 0xcc;
  ASSERT_TRUE(waitPort(0, 0xcc));
  for (size_t i = 0; i < program.size(); i++) {
    apu->inPorts[1] = program[i];
    apu->inPorts[0] = i & 0xff;
    ASSERT_TRUE(waitPort(0, i & 0xff)) << "byte " << i;
  }
  apu->inPorts[2] = dest & 0xff;
  apu->inPorts[3] = dest >> 8;
  apu->inPorts[1] = 0;
  uint8_t done = (program.size() + 1) & 0xff;
  apu->inPorts[0] = done;
  ASSERT_TRUE(waitPort(0, done));

  EXPECT_EQ(std::memcmp(apu->ram + dest, program.data(), program.size()), 0);
  ASSERT_TRUE(waitPort(3, 0x01));
  EXPECT_EQ(apu->outPorts[1], 0x5a);
  EXPECT_EQ(apu->outPorts[2], 0x00);
  EXPECT_GE(apu->spc->pc, dest);
  EXPECT_LT(apu->spc->pc, dest + program.size());
  apu->inPorts[0] = 0x77;
  EXPECT_TRUE(waitPort(0, 0x77));
}

TEST_F(ApuTest, RegisterReadsAndWrites) {
  for (uint16_t adr : {0xf0, 0xf1, 0xfa, 0xfb, 0xfc}) {
    apu_write(apu, adr, adr == 0xf1 ? 0x80 : 0x5a);
    EXPECT_EQ(apu_read(apu, adr), 0) << std::hex << adr;
    EXPECT_EQ(apu->ram[adr], adr == 0xf1 ? 0x80 : 0x5a) << "RAM under the register receives the write";
  }

  // Ports: the SPC700 writes the main processor's side and reads the main processor's values.
  apu->inPorts[0] = 0x11;
  apu_write(apu, 0xf4, 0x99);
  EXPECT_EQ(apu->outPorts[0], 0x99);
  EXPECT_EQ(apu_read(apu, 0xf4), 0x11);
  apu_write(apu, 0xf8, 0x42);
  apu_write(apu, 0xf9, 0x43);
  EXPECT_EQ(apu_read(apu, 0xf8), 0x42);
  EXPECT_EQ(apu_read(apu, 0xf9), 0x43);

  // $F1 bit 4 clears ports 0-1, bit 5 ports 2-3.
  auto fill = [&] { for (int k = 0; k < 4; k++) apu->inPorts[k] = 0x10 + k; };
  fill();
  apu_write(apu, 0xf1, 0x90);
  EXPECT_EQ(apu->inPorts[0] | apu->inPorts[1], 0);
  EXPECT_EQ(apu->inPorts[2], 0x12);
  fill();
  apu_write(apu, 0xf1, 0xa0);
  EXPECT_EQ(apu->inPorts[1], 0x11);
  EXPECT_EQ(apu->inPorts[2] | apu->inPorts[3], 0);
  fill();
  apu_write(apu, 0xf1, 0x30);
  for (int k = 0; k < 4; k++) EXPECT_EQ(apu->inPorts[k], 0);
  EXPECT_EQ(apu->inPorts[4], 0x42) << "$F8 is not a port";

  // DSP registers through $F2/$F3; addresses $80-$FF read the mirror and ignore writes.
  apu_write(apu, 0xf2, 0x0c);
  apu_write(apu, 0xf3, 0x7f);
  EXPECT_EQ(apu_read(apu, 0xf2), 0x0c);
  EXPECT_EQ(apu->dsp->masterVolumeL, 0x7f);
  apu_write(apu, 0xf2, 0x8c);
  apu_write(apu, 0xf3, 0x01);
  EXPECT_EQ(apu->dsp->masterVolumeL, 0x7f);
  EXPECT_EQ(apu_read(apu, 0xf3), 0x7f);
}

TEST_F(ApuTest, TimerCountsTicksAndReadClears) {
  apu_write(apu, 0xfa, 4);
  apu_write(apu, 0xf1, 0x01);
  cycles(128 * 4 * 3);  // ticks at cycles 0, 128, ...: 12 ticks
  EXPECT_EQ(apu->timer[0].counter, 3);
  EXPECT_EQ(apu_read(apu, 0xfd), 3);
  EXPECT_EQ(apu_read(apu, 0xfd), 0);

  // Timer 2 ticks every 16 cycles; its 4-bit counter wraps.
  apu_write(apu, 0xfc, 1);
  apu_write(apu, 0xf1, 0x04);
  cycles(16 * 5);
  EXPECT_EQ(apu_read(apu, 0xff), 5);
  cycles(16 * 17);
  EXPECT_EQ(apu_read(apu, 0xff), 1);
}

TEST_F(ApuTest, TimerTargetZeroActsAs256) {
  apu_write(apu, 0xf1, 0x02);  // timer 1, target 0
  cycles(255 * 128);           // 255 ticks
  EXPECT_EQ(apu->timer[1].counter, 0);
  cycles(1);  // the 256th
  EXPECT_EQ(apu->timer[1].counter, 1);
}

TEST_F(ApuTest, TimerRestartsOnlyOnEnableEdge) {
  apu_write(apu, 0xfa, 2);
  apu_write(apu, 0xf1, 0x01);
  cycles(128 * 5);  // 5 ticks: counter 2, divider 1
  ASSERT_EQ(apu->timer[0].counter, 2);
  ASSERT_EQ(apu->timer[0].divider, 1);
  apu_write(apu, 0xf1, 0x01);
  EXPECT_EQ(apu->timer[0].counter, 2);
  EXPECT_EQ(apu->timer[0].divider, 1);
  apu_write(apu, 0xf1, 0x00);
  cycles(128 * 4);
  EXPECT_EQ(apu->timer[0].counter, 2) << "a disabled timer holds";
  apu_write(apu, 0xf1, 0x01);
  EXPECT_EQ(apu->timer[0].counter, 0);
  EXPECT_EQ(apu->timer[0].divider, 0);
}

TEST_F(ApuTest, ProgramWritesPortThenStopIdles) {
  startProgram(0x0200, {
                           0xe8, 0x21,  // MOV A,#$21
                           0xc4, 0xf4,  // MOV $F4,A
                           0xff,        // STOP
                       });
  EXPECT_EQ(apu_runCycles(apu, 2 + 4 + 3), 9);
  EXPECT_EQ(apu->outPorts[0], 0x21);
  EXPECT_TRUE(apu->spc->stopped);
  uint16_t pc = apu->spc->pc;
  EXPECT_EQ(apu_runCycles(apu, 1), 1);
  EXPECT_EQ(apu_runCycles(apu, 100), 100);
  EXPECT_EQ(apu->spc->pc, pc);
}

// A busy state: the boot ROM waiting, timers running, one voice playing with echo on.
void makeBusy(Apu* apu) {
  const uint8_t block[9] = {0xb3, 0x17, 0x71, 0x17, 0x71, 0x17, 0x71, 0x17, 0x71};
  std::memcpy(apu->ram + 0x1000, block, sizeof(block));
  apu->ram[0x0800] = 0x00;
  apu->ram[0x0801] = 0x10;
  apu->ram[0x0802] = 0x00;
  apu->ram[0x0803] = 0x10;
  auto dsp = [&](uint8_t adr, uint8_t val) { dsp_write(apu->dsp, adr, val); };
  dsp(0x6c, 0x00);
  dsp(0x5d, 0x08);
  dsp(0x00, 0x40);
  dsp(0x01, 0x40);
  dsp(0x02, 0x00);
  dsp(0x03, 0x10);
  dsp(0x05, 0x8f);
  dsp(0x06, 0xe0);
  dsp(0x0c, 0x7f);
  dsp(0x1c, 0x7f);
  dsp(0x6d, 0x20);
  dsp(0x7d, 0x01);
  dsp(0x0d, 0x40);
  dsp(0x4d, 0x01);
  dsp(0x0f, 0x40);
  dsp(0x4c, 0x01);
  apu_write(apu, 0xfa, 3);
  apu_write(apu, 0xf1, 0x87);
  apu_runCycles(apu, 40000);
}

TEST_F(ApuTest, SnapshotRoundTripContinuesIdentically) {
  makeBusy(apu);
  std::vector<uint8_t> image = save();
  EXPECT_EQ(save(), image) << "saving twice gives the same image";
  // The unit's 31 bytes and audio RAM, the processor's 16, the DSP's 681.
  ASSERT_EQ(image.size(), 31u + 0x10000 + 16 + 681);
  const uint32_t cyc = apu->cycles;
  EXPECT_EQ(image[0], 1);                 // romReadable
  EXPECT_EQ(image[1], apu->dspAdr);
  EXPECT_EQ(image[12] | image[13] << 8 | image[14] << 16 | uint32_t(image[15]) << 24, cyc);
  EXPECT_EQ(image[16], 1);                // timer 0 enabled, then its prescaler, divider, target
  EXPECT_EQ(image[16 + 3], 3);
  EXPECT_EQ(image[31 + 0x1000], 0xb3);    // audio RAM
  const size_t spcAt = 31 + 0x10000;
  EXPECT_EQ(image[spcAt + 14] | image[spcAt + 15] << 8, apu->spc->pc);
  const size_t dspAt = spcAt + 16;
  EXPECT_EQ(image[dspAt + 6], 0x7f);      // masterVolumeL after the flags, noise rate and FIR index
  EXPECT_EQ(image[image.size() - 128 + 0x5d], 0x08);  // register file last

  Apu* other = apu_init(snes);
  apu_reset(other);
  load(other, image);
  EXPECT_TRUE(apu_stateValid(other));
  apu_runCycles(apu, 50000);
  apu_runCycles(other, 50000);
  std::vector<uint8_t> a = save();
  std::swap(apu, other);
  std::vector<uint8_t> b = save();
  std::swap(apu, other);
  EXPECT_EQ(a, b);
  // The ring is not saved: compare the last 1024 pairs each wrote, oldest first.
  for (int k = 0; k < 1024; k++) {
    int pa = (apu->dsp->sampleOffset + k) & 1023, pb = (other->dsp->sampleOffset + k) & 1023;
    ASSERT_EQ(apu->dsp->sampleBuffer[2 * pa], other->dsp->sampleBuffer[2 * pb]) << k;
    ASSERT_EQ(apu->dsp->sampleBuffer[2 * pa + 1], other->dsp->sampleBuffer[2 * pb + 1]) << k;
  }
  apu_free(other);
}

TEST_F(ApuTest, StateValidRejectsEveryOutOfRangeIndex) {
  makeBusy(apu);
  ASSERT_TRUE(apu_stateValid(apu));
  const std::vector<uint8_t> good = save();
  struct Case {
    const char* name;
    std::function<void(Apu*)> corrupt;
  };
  const Case cases[] = {
      {"timer 0 prescaler", [](Apu* a) { a->timer[0].cycles = 128; }},
      {"timer 2 prescaler", [](Apu* a) { a->timer[2].cycles = 16; }},
      {"timer counter", [](Apu* a) { a->timer[1].counter = 16; }},
      {"rate counter", [](Apu* a) { a->dsp->counter = 30721; }},
      {"noise rate", [](Apu* a) { a->dsp->noiseRate = 32; }},
      {"fir index", [](Apu* a) { a->dsp->firBufferIndex = 8; }},
      {"echo delay", [](Apu* a) { a->dsp->echoDelay = 16 * 512; }},
      {"echo delay step", [](Apu* a) { a->dsp->echoDelay = 100; }},
      {"echo length", [](Apu* a) { a->dsp->echoLength = 16 * 2048; }},
      {"echo index beyond length", [](Apu* a) { a->dsp->echoBufferIndex = a->dsp->echoLength; }},
      {"echo index alignment", [](Apu* a) { a->dsp->echoBufferIndex = 2; }},
      {"decode ring offset", [](Apu* a) { a->dsp->channel[3].bufferOffset = 12; }},
      {"decode ring alignment", [](Apu* a) { a->dsp->channel[3].bufferOffset = 6; }},
      {"block offset", [](Apu* a) { a->dsp->channel[0].blockOffset = 9; }},
      {"start delay", [](Apu* a) { a->dsp->channel[7].startDelay = 6; }},
      {"envelope state", [](Apu* a) { a->dsp->channel[1].adsrState = 4; }},
      {"envelope rate", [](Apu* a) { a->dsp->channel[1].adsrRates[2] = 32; }},
      {"gain rate", [](Apu* a) { a->dsp->channel[1].adsrRates[3] = 255; }},
      {"gain mode", [](Apu* a) { a->dsp->channel[2].gainMode = 4; }},
      {"sustain level", [](Apu* a) { a->dsp->channel[2].sustainLevel = 8; }},
      {"gain sustain level", [](Apu* a) { a->dsp->channel[2].gainSustainLevel = 8; }},
      {"envelope", [](Apu* a) { a->dsp->channel[0].gain = 2048; }},
  };
  for (const Case& c : cases) {
    load(apu, good);
    ASSERT_TRUE(apu_stateValid(apu));
    c.corrupt(apu);
    EXPECT_FALSE(apu_stateValid(apu)) << c.name;
  }
  // Boundary values stay valid.
  load(apu, good);
  apu->timer[0].cycles = 127;
  apu->timer[2].cycles = 15;
  apu->dsp->counter = 30720;
  apu->dsp->channel[0].bufferOffset = 8;
  apu->dsp->channel[0].blockOffset = 8;
  apu->dsp->channel[0].startDelay = 5;
  apu->dsp->channel[0].gain = 2047;
  apu->dsp->echoDelay = 15 * 512;
  EXPECT_TRUE(apu_stateValid(apu));
}

// Images with random bytes changed: whatever the check accepts must run without leaving the records
// (the sanitizer build turns any out-of-range index into a failure).
TEST_F(ApuTest, AcceptedCorruptStatesRunSafely) {
  makeBusy(apu);
  const std::vector<uint8_t> good = save();
  const size_t unitBytes = 1 + 11 + 4 + 15;
  const size_t ramEnd = unitBytes + 0x10000;
  std::mt19937 rng(5);
  int accepted = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> image = good;
    for (int k = 0; k < 4; k++) {
      // Mostly the fields after audio RAM, where the indices live.
      size_t at = (k == 0) ? rng() % unitBytes : ramEnd + rng() % (image.size() - ramEnd);
      image[at] = rng() & 0xff;
    }
    load(apu, image);
    if (!apu_stateValid(apu)) continue;
    accepted++;
    apu_runCycles(apu, 32 * 64);
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
