// Audio unit throughput: emulated seconds of SPC700 plus DSP per host second.
//
//   bench_apu [emulated seconds]
//
// The SPC700 runs a busy loop of mixed instructions (ALU, MUL, DIV, word and indirect operations, timer
// and DSP register reads, port writes) while all eight voices play with pitch modulation, noise and echo
// writes on, so every part of the sample path runs. Caught up one frame's worth of cycles at a time, as
// the machine does.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "tools/apu_tone/apu_alone.h"

namespace {

constexpr double cyclesPerSecond = 1025280.0;  // audio cycles per emulated second

void setup(Apu* apu) {
  apuAlone_putSine(apu->ram, 11);
  std::vector<uint8_t> regs = {0x6c, 0x00, 0x5d, apuDirAdr >> 8};
  for (int v = 0; v < 8; v++) {
    int pitch = 0x0800 + v * 0x180;
    uint8_t base = v * 16;
    for (uint8_t r : {uint8_t(base + 0), uint8_t(0x30), uint8_t(base + 1), uint8_t(0x30), uint8_t(base + 2),
                      uint8_t(pitch & 0xff), uint8_t(base + 3), uint8_t(pitch >> 8), uint8_t(base + 4), uint8_t(0),
                      uint8_t(base + 5), uint8_t(0xfa), uint8_t(base + 6), uint8_t(0xe0), uint8_t(base + 0x0f),
                      uint8_t(v == 0 ? 0x40 : 0x08)})
      regs.push_back(r);
  }
  for (uint8_t r : {0x0c, 0x7f, 0x1c, 0x7f, 0x2c, 0x30, 0x3c, 0x30, 0x0d, 0x40, 0x6d, 0x80, 0x7d, 0x04, 0x4d, 0xff,
                    0x3d, 0x80, 0x2d, 0x02, 0x6c, 0x1c, 0x4c, 0xff})
    regs.push_back(r);
  apuAlone_start(apu, regs.data(), static_cast<int>(regs.size()), {
      0x8f, 0x10, 0xfa,              // MOV $FA,#$10
      0x8f, 0x01, 0xf1,              // MOV $F1,#$01: timer 0 on, boot ROM hidden
      0xe8, 0x5a,                    // main: MOV A,#$5A
      0x8d, 0x13,                    // MOV Y,#$13
      0xcf,                          // MUL YA
      0xcd, 0x07,                    // MOV X,#$07
      0x9e,                          // DIV YA,X
      0xc4, 0x20,                    // MOV $20,A
      0xab, 0x20,                    // INC $20
      0x3a, 0x22,                    // INCW $22
      0xe4, 0xfd,                    // MOV A,$FD
      0x84, 0x20,                    // ADC A,$20
      0x8f, 0x09, 0xf2,              // MOV $F2,#$09
      0xe4, 0xf3,                    // MOV A,$F3 (voice 0 OUTX)
      0xc4, 0xf4,                    // MOV $F4,A
      0xf7, 0x24,                    // MOV A,[$24]+Y
      0x1c,                          // ASL A
      0xd5, 0x00, 0x30,              // MOV !$3000+X,A
      0x2f, 0xdf,                    // BRA main
  });
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (seconds <= 0) seconds = 60.0;
  Apu* apu = apuAlone_init();
  setup(apu);
  const int perFrame = static_cast<int>(cyclesPerSecond / 60.0988);
  apu_runCycles(apu, perFrame * 60);  // warm-up: one emulated second

  const int64_t wanted = static_cast<int64_t>(seconds * cyclesPerSecond);
  int64_t run = 0;
  int32_t owed = 0;
  auto start = std::chrono::steady_clock::now();
  while (run < wanted) {
    int ran = apu_runCycles(apu, perFrame - owed);
    owed = ran - (perFrame - owed);
    run += ran;
  }
  double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double emulated = run / cyclesPerSecond;
  std::printf("apu: %.1f emulated s (%lld audio cycles, %u samples) in %.3f host s: %.1f emulated s per host s "
              "(SPC700 + DSP), %.1f M audio cycles per host s\n",
              emulated, static_cast<long long>(run), static_cast<unsigned>(run / 32), host, emulated / host,
              run / host / 1e6);

  // The DSP alone, for the split.
  const int samples = static_cast<int>(seconds * cyclesPerSecond / 32);
  start = std::chrono::steady_clock::now();
  for (int k = 0; k < samples; k++) dsp_cycle(apu->dsp);
  host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("dsp alone: %d samples in %.3f host s: %.1f emulated s per host s\n", samples, host,
              samples * 32 / cyclesPerSecond / host);
  int check = apu->outPorts[0] + apu->ram[0x22];
  apuAlone_free(apu);
  return check < 0;
}
