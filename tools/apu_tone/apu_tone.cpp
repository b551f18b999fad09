// Renders a test tone through the audio unit into a 16-bit stereo WAV file.
//
//   apu_tone [file.wav] [seconds] [pitch]
//
// A 32-sample sine (two looping BRR blocks) plays on voice 0; an SPC700 program writes every DSP register
// through $F2/$F3 and keys the voice on, as a sound driver would. Pitch $1000 (the default) plays one
// sample per output sample: 1000 Hz at the DSP's 32 kHz. Prints the measured frequency and levels.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "tools/apu_tone/apu_alone.h"

namespace {

constexpr int sampleRate = 32000;

void put16(FILE* f, uint16_t v) {
  std::fputc(v & 0xff, f);
  std::fputc(v >> 8, f);
}

void put32(FILE* f, uint32_t v) {
  put16(f, v & 0xffff);
  put16(f, v >> 16);
}

bool writeWav(const char* path, const std::vector<int16_t>& pairs) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  uint32_t dataBytes = pairs.size() * 2;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, 36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);  // PCM
  put16(f, 2);
  put32(f, sampleRate);
  put32(f, sampleRate * 4);
  put16(f, 4);
  put16(f, 16);
  std::fwrite("data", 1, 4, f);
  put32(f, dataBytes);
  for (int16_t v : pairs) put16(f, static_cast<uint16_t>(v));
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "tone.wav";
  double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  int pitch = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 16)) : 0x1000;
  if (seconds <= 0 || seconds > 600 || pitch <= 0 || pitch > 0x3fff) {
    std::fprintf(stderr, "usage: apu_tone [file.wav] [seconds 0-600] [pitch hex 1-3FFF]\n");
    return 2;
  }

  Apu* apu = apuAlone_init();
  apuAlone_putSine(apu->ram, 12);

  // DSP register and value pairs, written in order by the program; key on comes last.
  const uint8_t regs[][2] = {
      {0x6c, 0x20},                   // out of reset, unmuted, echo writes off
      {0x5d, apuDirAdr >> 8},         // sample directory
      {0x00, 0x60}, {0x01, 0x60},     // voice 0 volume
      {0x02, static_cast<uint8_t>(pitch & 0xff)}, {0x03, static_cast<uint8_t>(pitch >> 8)},
      {0x04, 0x00},                   // sample 0
      {0x05, 0xfa}, {0x06, 0xe0},     // ADSR: fast attack, sustain at level 7 with no further decay
      {0x0c, 0x7f}, {0x1c, 0x7f},     // main volume
      {0x2c, 0x00}, {0x3c, 0x00},     // no echo
      {0x4c, 0x01},                   // key on voice 0
  };
  apuAlone_start(apu, &regs[0][0], sizeof regs, {0x2f, 0xfe});  // then BRA *

  // Collect every pair from the ring as it is written (well under 1024 per step).
  const int total = static_cast<int>(seconds * sampleRate);
  std::vector<int16_t> pairs;
  pairs.reserve(2 * total);
  uint16_t taken = apu->dsp->sampleOffset;
  while (static_cast<int>(pairs.size()) < 2 * total) {
    apu_runCycles(apu, 32 * 256);
    for (; taken != apu->dsp->sampleOffset && static_cast<int>(pairs.size()) < 2 * total; taken++) {
      int k = taken & 1023;
      pairs.push_back(apu->dsp->sampleBuffer[2 * k]);
      pairs.push_back(apu->dsp->sampleBuffer[2 * k + 1]);
    }
  }

  // Measure over the last second (or all of it): rising zero crossings of the left channel, levels.
  int from = total > sampleRate ? total - sampleRate : 0;
  int rising = 0, peak = 0;
  double power = 0;
  for (int k = from; k < total; k++) {
    int v = pairs[2 * k];
    if (k > from && pairs[2 * (k - 1)] < 0 && v >= 0) rising++;
    peak = std::max(peak, std::abs(v));
    power += double(v) * v;
  }
  double span = double(total - from) / sampleRate;
  if (!writeWav(path, pairs)) {
    std::fprintf(stderr, "apu_tone: cannot write %s\n", path);
    return 1;
  }
  std::printf("%s: %d stereo pairs at %d Hz, pitch $%04X; measured %.1f Hz, peak %d, RMS %.0f\n", path, total,
              sampleRate, pitch, rising / span, peak, std::sqrt(power / (total - from)));
  apuAlone_free(apu);
  return 0;
}
