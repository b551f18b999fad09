#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Audio output: the last frame's samples stretched to the host's count of stereo pairs.
void snes_setSamples(Snes* snes, int16_t* sampleData, int samplesPerFrame) {
  dsp_getSamples(snes->apu->dsp, sampleData, samplesPerFrame);
}

// Picture output: the byte order of host pixels and the copy of the finished frame.

void snes_setPixelFormat(Snes* snes, int pixelFormat) {
  ppu_setPixelOutputFormat(snes->ppu, pixelFormat ? ppu_pixelOutputFormatBGRX : ppu_pixelOutputFormatXBGR);
}

void snes_setPixels(Snes* snes, uint8_t* pixelData) { ppu_putPixels(snes->ppu, pixelData); }
