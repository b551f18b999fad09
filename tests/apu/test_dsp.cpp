// Sound DSP fixtures: small BRR samples in audio RAM, registers written directly, samples stepped one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <set>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"

namespace {

// The published envelope and noise rate tables.
constexpr int rateValue[32] = {0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
                               64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1};
constexpr int rateOffset[32] = {0, 0,    1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536,
                                0, 1040, 536,  0,   1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0};

constexpr uint16_t dirAdr = 0x0200;
constexpr uint8_t flgPlay = 0x20;  // not reset, not muted, echo writes off

class DspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
    apu = apu_init(snes);
    apu_reset(apu);
    dsp = apu->dsp;
    reg(0x5d, dirAdr >> 8);
  }
  void TearDown() override {
    apu_free(apu);
    std::free(snes);
  }

  void reg(uint8_t adr, uint8_t val) { dsp_write(dsp, adr, val); }
  void run(int n) {
    for (int k = 0; k < n; k++) dsp_cycle(dsp);
  }
  void word(uint16_t adr, uint16_t val) {
    apu->ram[adr] = val & 0xff;
    apu->ram[static_cast<uint16_t>(adr + 1)] = val >> 8;
  }
  void block(uint16_t adr, uint8_t header, const std::array<uint8_t, 8>& data) {
    apu->ram[adr] = header;
    std::memcpy(apu->ram + adr + 1, data.data(), 8);
  }
  void directory(int srcn, uint16_t start, uint16_t loop) {
    word(dirAdr + srcn * 4, start);
    word(dirAdr + srcn * 4 + 2, loop);
  }
  // Voice k plays sample srcn at the given pitch, full volume, envelope from ADSR1/ADSR2/GAIN.
  void voice(int k, int srcn, uint16_t pitch, uint8_t adsr1, uint8_t adsr2, uint8_t gain) {
    reg(k * 16 + 0, 0x7f);
    reg(k * 16 + 1, 0x7f);
    reg(k * 16 + 2, pitch & 0xff);
    reg(k * 16 + 3, pitch >> 8);
    reg(k * 16 + 4, srcn);
    reg(k * 16 + 5, adsr1);
    reg(k * 16 + 6, adsr2);
    reg(k * 16 + 7, gain);
  }
  // A looping block of constant nibbles 7 at shift 12 (decoded 14336, stored 28672).
  void constantSample(int srcn, uint16_t adr) {
    block(adr, 0xc3, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
    directory(srcn, adr, adr);
  }
  // Takes a pending key on at the next even sample and runs the five-sample start sequence.
  void keyOn(uint8_t mask) {
    reg(0x4c, mask);
    if (!dsp->evenCycle) run(1);
    run(6);
    reg(0x4c, 0);
  }
  DspChannel& ch(int k) { return dsp->channel[k]; }

  Snes* snes = nullptr;
  Apu* apu = nullptr;
  Dsp* dsp = nullptr;
};

TEST_F(DspTest, ResetStateIsMutedWithEndFlagsSet) {
  EXPECT_EQ(dsp_read(dsp, 0x7c), 0xff);
  EXPECT_TRUE(dsp->mute && dsp->reset && dsp->evenCycle);
  constantSample(0, 0x1000);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  reg(0x6c, 0x40);  // out of reset, still muted
  reg(0x0c, 0x7f);
  reg(0x1c, 0x7f);
  keyOn(1);
  run(100);
  EXPECT_NE(ch(0).sampleOut, 0) << "the voice plays";
  for (int k = 0; k < 2 * 1024; k++) ASSERT_EQ(dsp->sampleBuffer[k], 0) << k;
  reg(0x6c, flgPlay);
  run(1);
  EXPECT_NE(dsp->sampleBuffer[2 * ((dsp->sampleOffset - 1) & 1023)], 0);

  reg(0x7c, 0x5a);
  EXPECT_EQ(dsp_read(dsp, 0x7c), 0) << "any write clears all end flags";
}

TEST_F(DspTest, KeyOnIsTakenOnEvenSamplesAndTakesFiveSamples) {
  constantSample(0, 0x1000);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  reg(0x6c, flgPlay);
  run(1);  // the next sample is odd
  ASSERT_FALSE(dsp->evenCycle);

  // Withdrawn before the even sample: nothing starts.
  reg(0x4c, 1);
  run(1);
  reg(0x4c, 0);
  for (int t = 0; t < 4; t++) {
    run(1);
    EXPECT_EQ(ch(0).startDelay, 0) << t;
  }

  run(1);
  ASSERT_FALSE(dsp->evenCycle);
  reg(0x4c, 1);
  run(1);  // odd: still pending
  EXPECT_TRUE(ch(0).keyOn);
  EXPECT_EQ(ch(0).startDelay, 0);
  std::vector<int> delays, outputs;
  for (int t = 0; t < 8; t++) {
    run(1);
    delays.push_back(ch(0).startDelay);
    outputs.push_back(ch(0).sampleOut);
  }
  EXPECT_EQ(delays, (std::vector<int>{5, 4, 3, 2, 1, 0, 0, 0}));
  for (int t = 0; t < 6; t++) EXPECT_EQ(outputs[t], 0) << t;
  EXPECT_NE(outputs[6], 0);
  EXPECT_FALSE(dsp_read(dsp, 0x7c) & 1) << "key on clears the voice's end flag";
}

TEST_F(DspTest, KeyOffStillSetReleasesAgainAfterKeyOn) {
  constantSample(0, 0x1000);
  voice(0, 0, 0x1000, 0x8f, 0xe0, 0x00);
  reg(0x6c, flgPlay);
  reg(0x5c, 1);
  reg(0x4c, 1);
  run(1);  // even: key off, then key on
  EXPECT_EQ(ch(0).adsrState, 0);
  EXPECT_EQ(ch(0).startDelay, 5);
  run(1);
  EXPECT_EQ(ch(0).adsrState, 0);
  run(1);  // next even sample
  EXPECT_EQ(ch(0).adsrState, 3);
  run(20);
  EXPECT_EQ(ch(0).gain, 0);
}

// One block of each filter, decoded during the key-on sequence: the first group lands in entries 0-3.
TEST_F(DspTest, BrrFiltersShiftsAndClamp) {
  struct Case {
    uint8_t header;
    std::array<uint8_t, 2> bytes;
    std::array<int16_t, 4> stored;
  };
  const Case cases[] = {
      {0xc0, {0x10, 0x00}, {4096, 0, 0, 0}},            // filter 0
      {0xc4, {0x10, 0x00}, {4096, 3840, 3600, 3374}},   // filter 1
      {0xc8, {0x10, 0x00}, {4096, 7808, 11044, 13732}}, // filter 2
      {0xcc, {0x10, 0x00}, {4096, 7360, 9896, 11800}},  // filter 3
      {0xc8, {0x77, 0x77}, {28672, -2, 1788, 32080}},   // filter 2 clamps; doubling wraps to 16 bits
      {0xd0, {0x87, 0xf1}, {-8192, 0, -8192, 0}},       // shift 13: -4096 for negative nibbles, else 0
      {0x00, {0xfe, 0x10}, {-2, -2, 0, 0}},             // shift 0 halves, rounding down
  };
  for (const Case& c : cases) {
    apu_reset(apu);
    reg(0x5d, dirAdr >> 8);
    block(0x1000, c.header | 0x03, {c.bytes[0], c.bytes[1], 0, 0, 0, 0, 0, 0});
    directory(0, 0x1000, 0x1000);
    voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
    reg(0x6c, flgPlay);
    keyOn(1);
    for (int j = 0; j < 4; j++) EXPECT_EQ(ch(0).decodeBuffer[j], c.stored[j]) << "header " << int(c.header) << " " << j;
    EXPECT_EQ(ch(0).bufferOffset, 0) << "three groups decoded";
    EXPECT_EQ(ch(0).blockOffset, 7);
  }
}

// A looping impulse at half speed walks through the four taps at interpolation indices 0 and 128: the
// output is the published table read g[0], g[128], g[256], g[384], g[511], g[383], g[255], g[127].
TEST_F(DspTest, GaussianImpulseResponse) {
  block(0x1000, 0xc3, {0x70, 0, 0, 0, 0, 0, 0, 0});  // one sample of 28672 (doubled), then silence
  directory(0, 0x1000, 0x1000);
  voice(0, 0, 0x0800, 0x00, 0x00, 0x7f);
  reg(0x6c, flgPlay);
  keyOn(1);
  std::vector<int> out;
  for (int t = 0; t < 96; t++) {
    run(1);
    out.push_back(ch(0).sampleOut);
  }
  std::vector<int> expected = {0};
  for (int g : {58, 374, 969, 1305, 965, 370, 56}) expected.push_back(((((28672 * g) >> 11) & ~1) * 0x7f0 >> 11) & ~1);
  expected.push_back(0);
  auto at = std::search(out.begin(), out.end(), expected.begin(), expected.end());
  ASSERT_NE(at, out.end()) << "impulse response not found";
  ASSERT_LE(at + 32 + expected.size(), out.end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), at + 32)) << "the 16-sample loop repeats every 32 samples";
}

TEST_F(DspTest, EndFlagsLoopAndEndWithoutLoop) {
  const std::array<uint8_t, 8> data = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  block(0x1000, 0xc0, data);
  block(0x1009, 0xc3, data);  // end and loop
  block(0x2000, 0xc0, data);
  block(0x2009, 0xc1, data);  // end without loop
  directory(0, 0x1000, 0x1000);
  directory(1, 0x2000, 0x2000);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  voice(1, 1, 0x1000, 0x00, 0x00, 0x7f);
  reg(0x6c, flgPlay);
  keyOn(3);
  EXPECT_EQ(dsp_read(dsp, 0x7c), 0xfc) << "key on cleared the end flags of voices 0 and 1";

  std::set<uint16_t> blocks0;
  bool releasedOnB = false;
  for (int t = 0; t < 200; t++) {
    run(1);
    blocks0.insert(ch(0).decodeOffset);
    if (ch(1).decodeOffset == 0x2009 && ch(1).adsrState == 3 && ch(1).gain == 0) releasedOnB = true;
  }
  EXPECT_EQ(blocks0, (std::set<uint16_t>{0x1000, 0x1009})) << "the looping voice returns to its loop block";
  EXPECT_NE(ch(0).adsrState, 3) << "still playing";
  EXPECT_NE(ch(0).sampleOut, 0);
  EXPECT_TRUE(releasedOnB) << "an end block without loop releases the voice at once";
  EXPECT_EQ(ch(1).sampleOut, 0);
  EXPECT_EQ(dsp_read(dsp, 0x7c), 0xff);
  reg(0x7c, 0);
  run(40);
  EXPECT_EQ(dsp_read(dsp, 0x7c) & 1, 1) << "set again each time the end block finishes";
}

// A 32-sample sine in two looping blocks: pitch $1000 plays one sample per output sample (1 kHz).
TEST_F(DspTest, LoopedSinePlaysAtPitch) {
  std::array<uint8_t, 16> bytes;
  for (int k = 0; k < 32; k += 2) {
    int hi = static_cast<int>(std::lround(7 * std::sin(2 * std::numbers::pi * k / 32)));
    int lo = static_cast<int>(std::lround(7 * std::sin(2 * std::numbers::pi * (k + 1) / 32)));
    bytes[k / 2] = (hi & 15) << 4 | (lo & 15);
  }
  block(0x1000, 0xc0, {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]});
  block(0x1009, 0xc3, {bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]});
  directory(0, 0x1000, 0x1000);
  reg(0x0c, 0x7f);
  reg(0x1c, 0x7f);
  reg(0x6c, flgPlay);
  for (uint16_t pitch : {0x1000, 0x0800, 0x2000}) {
    voice(0, 0, pitch, 0x00, 0x00, 0x7f);
    keyOn(1);
    run(64);
    int rising = 0;
    int prev = dsp->sampleOutL;
    for (int t = 0; t < 32000; t++) {
      run(1);
      if (prev < 0 && dsp->sampleOutL >= 0) rising++;
      prev = dsp->sampleOutL;
    }
    EXPECT_NEAR(rising, 1000 * pitch / 0x1000, 1) << std::hex << pitch;
  }
}

// Every sample of a phase: the envelope moves exactly when the published rate fires for that counter.
TEST_F(DspTest, EnvelopeStepsFollowRateTables) {
  struct Case {
    const char* name;
    uint8_t adsr1, adsr2, gain;
    int state;  // the phase observed
    int rate;
    uint8_t preset;  // a direct GAIN value taken first (0: none)
  };
  const Case cases[] = {
      {"attack 0", 0x80, 0x00, 0x00, 0, 1, 0},
      {"attack 4", 0x84, 0x00, 0x00, 0, 9, 0},
      {"decay 1", 0x9f, 0x00, 0x00, 1, 18, 0},
      {"decay 7", 0xff, 0x00, 0x00, 1, 30, 0},
      {"sustain 5", 0xff, 0xe5, 0x00, 2, 5, 0},
      {"sustain 26", 0xff, 0x1a, 0x00, 2, 26, 0},
      {"gain linear increase 13", 0x00, 0x00, 0xcd, 0, 13, 0},
      {"gain bent increase 3", 0x00, 0x00, 0xe3, 0, 3, 0},
      {"gain linear decrease 20", 0x00, 0x00, 0x94, 0, 20, 0x7f},
      {"gain exponential decrease 2", 0x00, 0x00, 0xa2, 0, 2, 0x7f},
  };
  for (const Case& c : cases) {
    apu_reset(apu);
    reg(0x5d, dirAdr >> 8);
    constantSample(0, 0x1000);
    voice(0, 0, 0x1000, c.adsr1, c.adsr2, c.preset ? c.preset : c.gain);
    reg(0x6c, flgPlay);
    keyOn(1);
    if (c.preset) {
      run(2);
      reg(0x07, c.gain);
    }
    int changes = 0, observed = 0;
    for (int t = 0; t < 9000 && changes < 4; t++) {
      int counter = dsp->counter;
      int before = ch(0).gain;
      int state = ch(0).adsrState;
      run(1);
      if (state != c.state || ch(0).adsrState != c.state) continue;
      observed++;
      bool fires = (counter + rateOffset[c.rate]) % rateValue[c.rate] == 0;
      bool moved = ch(0).gain != before;
      ASSERT_EQ(moved, fires) << c.name << " at counter " << counter;
      changes += moved;
    }
    EXPECT_GE(changes, 2) << c.name;
    EXPECT_GT(observed, 0) << c.name;
  }
}

TEST_F(DspTest, EnvelopeShapes) {
  constantSample(0, 0x1000);
  reg(0x6c, flgPlay);
  auto trace = [&](int n) {
    std::vector<int> gains;
    for (int k = 0; k < n; k++) {
      run(1);
      gains.push_back(ch(0).gain);
    }
    return gains;
  };

  // Fastest attack: +1024 per sample, clamped to 2047, then decay; sustain level 3 is reached when
  // the gain's top three bits are 3.
  voice(0, 0, 0x1000, 0xff, 0x7f, 0x00);
  reg(0x4c, 1);
  run(6);  // key on, start sequence up to the first envelope step
  reg(0x4c, 0);
  EXPECT_EQ(ch(0).gain, 1024);
  EXPECT_EQ(trace(1), std::vector<int>{2047});
  EXPECT_EQ(ch(0).adsrState, 1);
  int g = 2047;
  while (ch(0).adsrState == 1) {
    run(1);
    int v = g - ((g - 1) >> 8) - 1;  // exponential decay, rate 30 fires every other sample
    if (ch(0).gain != g) {
      EXPECT_EQ(ch(0).gain, v);
    }
    g = ch(0).gain;
    ASSERT_GT(g, 0);
  }
  EXPECT_EQ(ch(0).preclampGain >> 8, 3) << "sustain begins when the value reaches the level";

  // Key off: release by 8 per sample, no rate.
  reg(0x5c, 1);
  if (!dsp->evenCycle) run(1);
  run(1);
  EXPECT_EQ(ch(0).adsrState, 3);
  int released = ch(0).gain;
  std::vector<int> next = trace(3);
  EXPECT_EQ(next, (std::vector<int>{released - 8, released - 16, released - 24}));
  reg(0x5c, 0);

  // Direct GAIN: the value at once, every sample.
  voice(0, 0, 0x1000, 0x00, 0x00, 0x40);
  keyOn(1);
  EXPECT_EQ(ch(0).gain, 0x40 * 16);

  // Bent increase at rate 31: +32 while the last value was below $600, then +8, up to 2047.
  reg(0x07, 0xff);
  std::vector<int> bent = trace(120);
  int steps32 = 0;
  while (bent[steps32] - (steps32 ? bent[steps32 - 1] : 0x400) == 32) steps32++;
  EXPECT_EQ(bent[steps32 - 1], 0x600);
  EXPECT_EQ(bent[steps32], 0x608);
  EXPECT_EQ(bent.back(), 2047);

  // Linear decrease at rate 31 to 0, clamped.
  reg(0x07, 0x9f);
  std::vector<int> down = trace(70);
  EXPECT_EQ(down[0], 2047 - 32);
  EXPECT_EQ(down.back(), 0);
}

TEST_F(DspTest, NoiseSequenceAndRate) {
  reg(0x6c, flgPlay | 31);
  std::vector<int> first;
  std::set<int> seen;
  int period = 0;
  do {
    run(1);
    if (first.size() < 3) first.push_back(dsp->noiseSample);
    seen.insert(dsp->noiseSample);
    period++;
  } while (dsp->noiseSample != 0x4000 && period < 40000);
  EXPECT_EQ(first, (std::vector<int>{0x2000, 0x1000, 0x0800}));
  EXPECT_EQ(period, 32767) << "15-bit maximal-length sequence";
  EXPECT_EQ(seen.size(), 32767u);

  // Rate 1 steps the generator once per 2048 samples, at counter 0.
  reg(0x6c, flgPlay | 1);
  int steps = 0;
  for (int t = 0; t < 3 * 30721; t++) {
    int counter = dsp->counter;
    int before = dsp->noiseSample;
    run(1);
    int now = dsp->counter;
    bool fires = now % 2048 == 0;
    ASSERT_EQ(dsp->noiseSample != before, fires) << counter;
    steps += fires;
  }
  EXPECT_EQ(steps, 3 * 16);

  // A noise voice outputs the generator doubled (bit 14 becomes the sign) times its envelope.
  constantSample(0, 0x1000);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  reg(0x3d, 0x01);
  reg(0x6c, flgPlay);
  keyOn(1);
  run(1);
  int noise = static_cast<int16_t>(dsp->noiseSample * 2);
  run(1);
  EXPECT_EQ(ch(0).sampleOut, ((noise * 0x7f0) >> 11) & ~1);
}

TEST_F(DspTest, PitchModulationByPreviousVoice) {
  constantSample(0, 0x1000);
  reg(0x6c, flgPlay);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  voice(1, 0, 0x0800, 0x00, 0x00, 0x7f);
  reg(0x2d, 0x02);
  keyOn(3);
  run(20);
  for (int t = 0; t < 16; t++) {
    int before = ch(1).pitchCounter & 0x3fff;
    run(1);
    int out0 = ch(0).sampleOut;  // this sample's output of voice 0
    ASSERT_GT(out0, 0x2000);
    int expected = before + 0x0800 + (((out0 >> 5) * 0x0800) >> 10);
    ASSERT_EQ(ch(1).pitchCounter, expected);
  }

  // The fastest pitch plus a large positive modulation saturates at $7FFF.
  voice(1, 0, 0x3fff, 0x00, 0x00, 0x7f);
  bool saturated = false;
  for (int t = 0; t < 200; t++) {
    run(1);
    ASSERT_LE(ch(1).pitchCounter, 0x7fff);
    saturated |= ch(1).pitchCounter == 0x7fff;
  }
  EXPECT_TRUE(saturated);
}

class EchoTest : public DspTest {
 protected:
  // Output is -fL and +fR exactly with master volume 0 and echo volume -128 (left) / -128 (right).
  void echoOnly() {
    reg(0x6c, flgPlay);
    reg(0x6d, 0x40);
    reg(0x0c, 0x00);
    reg(0x1c, 0x00);
    reg(0x2c, 0x80);
    reg(0x3c, 0x80);
  }
  void fir(std::array<int8_t, 8> taps) {
    for (int i = 0; i < 8; i++) reg(i * 16 + 0x0f, static_cast<uint8_t>(taps[i]));
  }
};

TEST_F(EchoTest, FirTapZeroIsOldestTapSevenNewest) {
  echoOnly();
  reg(0x7d, 0x01);  // 512 entries
  for (int j = 0; j < 512; j++) {
    word(0x4000 + 4 * j, (j + 1) * 64);
    word(0x4000 + 4 * j + 2, static_cast<uint16_t>(-(j + 1) * 64));
  }
  for (int tap = 0; tap < 8; tap++) {
    std::array<int8_t, 8> taps{};
    taps[tap] = 64;  // weight 1
    fir(taps);
    dsp->echoBufferIndex = 0;
    run(21);  // sample n = 20 reads entry 20; the history holds entries 13-20
    int entry = 13 + tap;
    EXPECT_EQ(dsp->sampleOutL, -(entry + 1) * 32) << tap;
    EXPECT_EQ(dsp->sampleOutR, (entry + 1) * 32) << tap;
  }
}

TEST_F(EchoTest, FirWrapsBeforeLastTapAndClampsTotal) {
  echoOnly();
  reg(0x7d, 0x00);
  word(0x4000, 32766);  // history 16383, each tap at 127 adds 32510
  word(0x4002, 32766);
  fir({127, 127, 127, 127, 127, 127, 127, 0});
  run(8);
  EXPECT_EQ(dsp->sampleOutL, -30962) << "7 x 32510 wrapped to 16 bits";
  fir({127, 127, 127, 127, 127, 127, 127, 127});
  run(1);
  EXPECT_EQ(dsp->sampleOutL, -32766) << "the total clamps, bit 0 cleared";
  fir({127, 0, 0, 0, 0, 0, 0, 0});
  run(1);
  EXPECT_EQ(dsp->sampleOutL, -(((127 * 16383) >> 6) & ~1));
}

TEST_F(EchoTest, LengthIsLatchedAtIndexZero) {
  echoOnly();
  reg(0x7d, 0x01);
  run(5);
  reg(0x7d, 0x02);
  std::vector<int> wraps;
  for (int t = 5; t < 5000 && wraps.size() < 3; t++) {
    run(1);
    if (dsp->echoBufferIndex == 0) wraps.push_back(t + 1);
  }
  // 512 entries under the old delay, then 1024 under the new one.
  EXPECT_EQ(wraps, (std::vector<int>{512, 512 + 1024, 512 + 2048}));
}

TEST_F(EchoTest, DelayZeroUsesOnlyFourBytes) {
  constantSample(0, 0x1000);
  voice(0, 0, 0x1000, 0x00, 0x00, 0x7f);
  reg(0x4d, 0x01);
  reg(0x6c, 0x00);  // echo writes on
  reg(0x6d, 0x40);
  reg(0x7d, 0x00);
  std::memset(apu->ram + 0x3f00, 0xaa, 0x200);
  keyOn(1);
  run(50);
  EXPECT_EQ(dsp->echoBufferIndex, 0);
  for (int a = 0x3f00; a < 0x4100; a++) {
    if (a < 0x4000 || a > 0x4003) {
      ASSERT_EQ(apu->ram[a], 0xaa) << std::hex << a;
    }
  }
  int expected = ((0x7f * ch(0).sampleOut) >> 7) & ~1;  // the voice's echo share; FIR and feedback 0
  EXPECT_EQ(static_cast<int16_t>(apu->ram[0x4000] | apu->ram[0x4001] << 8), expected);
  EXPECT_EQ(static_cast<int16_t>(apu->ram[0x4002] | apu->ram[0x4003] << 8), expected);
}

class SamplesTest : public DspTest {
 protected:
  // Ring pair k holds (k, -k) so each output pair tells where it came from.
  void markRing() {
    for (int k = 0; k < 1024; k++) {
      dsp->sampleBuffer[2 * k] = k;
      dsp->sampleBuffer[2 * k + 1] = -k;
    }
  }
  std::vector<int> take(int n) {
    std::vector<int16_t> out(2 * n);
    dsp_getSamples(dsp, out.data(), n);
    std::vector<int> pairs;
    for (int j = 0; j < n; j++) {
      EXPECT_EQ(out[2 * j + 1], -out[2 * j]);
      pairs.push_back(out[2 * j]);
    }
    return pairs;
  }
  // Each of the last `window` pairs before sampleOffset appears once or twice, in order.
  void expectStretch(const std::vector<int>& pairs, int window) {
    int first = (dsp->sampleOffset - window) & 1023;
    ASSERT_EQ(pairs.front(), first);
    for (size_t j = 1; j < pairs.size(); j++) {
      int step = (pairs[j] - pairs[j - 1]) & 1023;
      ASSERT_TRUE(step == 0 || step == 1) << j;
      if (j >= 2) {
        ASSERT_NE(pairs[j], pairs[j - 2]) << "no pair three times";
      }
    }
    EXPECT_EQ(pairs.back(), (dsp->sampleOffset - 1) & 1023);
  }
};

TEST_F(SamplesTest, StretchesLastFrameToRequestedPairs) {
  markRing();
  dsp->sampleOffset = 3000;
  expectStretch(take(800), 534);
  snes->palTiming = true;
  expectStretch(take(800), 641);
}

// Fewer samples than a frame since reset, and just after sampleOffset wrapped at 16 bits: the
// window starts before 0 and must land on the ring pairs it would without the wrap.
TEST_F(SamplesTest, WindowBeforeOffsetZero) {
  markRing();
  for (uint16_t offset : {0, 5, 100, 533}) {
    dsp->sampleOffset = offset;
    std::vector<int> wrapped = take(800);
    expectStretch(wrapped, 534);
    dsp->sampleOffset = offset + 1024;  // the same ring position, without a negative window
    EXPECT_EQ(take(800), wrapped) << offset;
  }
}

TEST_F(SamplesTest, MachineForwardsToTheRing) {
  markRing();
  dsp->sampleOffset = 777;
  snes->apu = apu;
  std::vector<int16_t> viaMachine(2 * 800), direct(2 * 800);
  snes_setSamples(snes, viaMachine.data(), 800);
  dsp_getSamples(dsp, direct.data(), 800);
  EXPECT_EQ(viaMachine, direct);
  EXPECT_EQ(viaMachine[0], 777 - 534);
}

TEST_F(SamplesTest, NothingForNoPairs) {
  markRing();
  dsp->sampleOffset = 600;
  int16_t out[4] = {7, 7, 7, 7};
  dsp_getSamples(dsp, out, 0);
  dsp_getSamples(dsp, out, -3);
  for (int16_t v : out) EXPECT_EQ(v, 7);
  dsp_getSamples(dsp, out, 1);
  EXPECT_EQ(out[0], 600 - 534);
  EXPECT_EQ(out[2], 7);
}

}  // namespace
