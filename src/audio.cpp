/*
 * Turns the DSP ring into device-rate stereo frames. rs_init or rs_initRing must run first to note
 * the ring's current count. Each pull then adds the advance of that 16-bit count to a 32-bit write
 * counter, and interpolates between ring pairs until the input or the output room runs out. The
 * counters and fraction carry over, so consecutive pulls join up.
 */
#include "src/audio.h"

#include "snes/snes.h"

// The taps sum to about 1, so the filter leaves the level of a steady signal unchanged.
static const double zohTaps[7] = {0.005946, -0.016621, 0.074294, 0.87276, 0.074294, -0.016621, 0.005946};

// About 28 ms of ring pairs: older ones are skipped when the caller fell behind.
static const uint32_t maxLatency = 900;

void rs_initRing(Resampler* rs, uint16_t sampleOffset, int rate) {
  rs->lastOffset = sampleOffset;
  // Five pairs apart, the loop in rs_pullRing yields nothing until a new pair arrives.
  rs->read = 5;
  rs->write = 10;
  rs->frac = 0;
  rs->step = 32040.0 / rate;
  rs->console = true;
}

double sampleAt(const Resampler* rs, const int16_t* ring, uint16_t pos, int channel) {
  if (!rs->console) return ring[(pos % snesSampleRingPairs) * 2 + channel];
  double sum = 0;
  for (int k = 0; k < 7; k++) {
    uint16_t p = (uint16_t)(pos - 3 + k);
    sum += ring[(p % snesSampleRingPairs) * 2 + channel] * zohTaps[k];
  }
  return sum;
}

double hermite(double y0, double y1, double y2, double y3, double t) {
  double c0 = y1;
  double c1 = 0.5 * (y2 - y0);
  double c2 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3;
  double c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
  return ((c3 * t + c2) * t + c1) * t + c0;
}

int rs_pullRing(Resampler* rs, const int16_t* ring, uint16_t off, double ratio, int16_t* out, int maxOut) {
  // The uint16_t cast keeps the advance right across a wrap: from 65530 to 4 gives 10 pairs.
  rs->write += (uint16_t)(off - rs->lastOffset);
  rs->lastOffset = off;
  if (rs->write - rs->read > maxLatency) rs->read = rs->write - maxLatency;
  if (maxOut <= 0) return 0;
  double s = rs->step * ratio;
  int n = 0;
  // The last Hermite point is base + 2 and its filter reaches 3 further, so base + 5 must already
  // be written.
  while (rs->read + 5 < rs->write) {
    uint16_t base = (uint16_t)(off - (uint16_t)(rs->write - rs->read));
    for (int c = 0; c < 2; c++) {
      double y0 = sampleAt(rs, ring, (uint16_t)(base - 1), c);
      double y1 = sampleAt(rs, ring, base, c);
      double y2 = sampleAt(rs, ring, (uint16_t)(base + 1), c);
      double y3 = sampleAt(rs, ring, (uint16_t)(base + 2), c);
      double v = hermite(y0, y1, y2, y3, rs->frac);
      out[2 * n + c] = v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
    }
    rs->frac += s;
    while (rs->frac >= 1) {
      rs->frac -= 1;
      rs->read += 1;
    }
    if (++n == maxOut) break;
  }
  return n;
}

void rs_init(Resampler* rs, Snes* snes, int rate) {
  uint16_t written;
  snes_sampleRing(snes, &written);
  rs_initRing(rs, written, rate);
}

int rs_pull(Resampler* rs, Snes* snes, double ratio, int16_t* out, int maxOut) {
  uint16_t written;
  const int16_t* ring = snes_sampleRing(snes, &written);
  return rs_pullRing(rs, ring, written, ratio, out, maxOut);
}
