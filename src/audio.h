// Resampler from the sound DSP's output ring (32040 Hz) to the output device's rate,
// with 4-point Hermite interpolation and the optional console DAC filter.
#pragma once

#include <cstdint>

struct Snes;

struct Resampler {
  uint32_t read;        // ring pairs consumed
  uint32_t write;       // ring pairs produced, as seen here
  uint16_t lastOffset;  // the ring's pairs written at the previous pull
  double frac;          // fractional read position, 0 <= frac < 1
  double step;          // ring pairs per output frame
  bool console;         // console DAC filter on
};

void rs_init(Resampler* rs, Snes* snes, int rate);
int rs_pull(Resampler* rs, Snes* snes, double ratio, int16_t* out, int maxOut);

// The same on a bare ring of snesSampleRingPairs interleaved stereo pairs and its pair count.
void rs_initRing(Resampler* rs, uint16_t sampleOffset, int rate);
int rs_pullRing(Resampler* rs, const int16_t* ring, uint16_t sampleOffset, double ratio, int16_t* out,
                int maxOut);
double sampleAt(const Resampler* rs, const int16_t* ring, uint16_t pos, int channel);
double hermite(double y0, double y1, double y2, double y3, double t);
