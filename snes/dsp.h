// Sound DSP: eight BRR voices with gaussian interpolation, envelopes, noise, pitch modulation and echo.
// One dsp_cycle (every 32nd audio cycle) appends one stereo pair to the output ring.
#pragma once

#include <cstdint>

struct Apu;
struct StateHandler;

struct DspChannel {
  uint16_t pitch;         // 14 bits
  uint16_t pitchCounter;  // bits 12-14 step within the decoded window, bits 4-11 interpolation index
  bool pitchModulation;
  int16_t decodeBuffer[12];  // ring of the last 12 decoded samples, each stored doubled
  uint8_t bufferOffset;      // where the next 4 decoded samples go: 0, 4 or 8
  uint8_t srcn;
  uint16_t decodeOffset;  // address of the current BRR block's header
  uint8_t blockOffset;    // next data byte pair in the block: 1, 3, 5, 7
  uint8_t brrHeader;
  bool useNoise;
  uint8_t startDelay;    // key-on sequence step, 5 down to 0
  uint8_t adsrRates[4];  // attack, decay, sustain, GAIN (0-31)
  uint8_t adsrState;     // 0 attack, 1 decay, 2 sustain, 3 release
  uint8_t sustainLevel;
  uint8_t gainSustainLevel;
  bool useGain;
  uint8_t gainMode;  // 0 linear decrease, 1 exponential decrease, 2 linear increase, 3 bent increase
  bool directGain;
  uint16_t gainValue;
  uint16_t preclampGain;
  uint16_t gain;  // envelope, 0-2047
  bool keyOn;
  bool keyOff;
  int16_t sampleOut;
  int8_t volumeL;
  int8_t volumeR;
  bool echoEnable;
};

struct Dsp {
  Apu* apu;
  uint8_t ram[0x80];  // the register file as written
  DspChannel channel[8];
  uint16_t counter;  // global rate counter, 30720 down to 0
  uint16_t dirPage;
  bool evenCycle;
  bool mute;
  bool reset;
  int8_t masterVolumeL;
  int8_t masterVolumeR;
  int16_t sampleOutL;
  int16_t sampleOutR;
  int16_t echoOutL;
  int16_t echoOutR;
  int16_t noiseSample;
  uint8_t noiseRate;
  bool echoWrites;
  int8_t echoVolumeL;
  int8_t echoVolumeR;
  int8_t feedbackVolume;
  uint16_t echoBufferAdr;
  uint16_t echoDelay;
  uint16_t echoLength;  // latched from echoDelay x 4 whenever the index is 0
  uint16_t echoBufferIndex;
  uint8_t firBufferIndex;
  int8_t firValues[8];
  int16_t firBufferL[8];
  int16_t firBufferR[8];
  int16_t sampleBuffer[0x800];  // 1024 stereo pairs: left at 2k, right at 2k + 1
  uint16_t sampleOffset;        // pairs written; the next goes to pair sampleOffset AND 1023
};

Dsp* dsp_init(Apu* apu);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_handleState(Dsp* dsp, StateHandler* sh);
bool dsp_stateValid(const Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t adr);
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val);
// One stereo sample.
void dsp_cycle(Dsp* dsp);
// Stretches the last frame's worth of samples in the ring to `pairs` stereo pairs.
void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int pairs);
