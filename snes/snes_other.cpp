#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/snes.h"

// Audio output: the last frame's samples stretched to the host's count of stereo pairs.
void snes_setSamples(Snes* snes, int16_t* sampleData, int samplesPerFrame) {
  dsp_getSamples(snes->apu->dsp, sampleData, samplesPerFrame);
}
