#include <gtest/gtest.h>

#include <cmath>

#include "src/audio.h"

namespace {

// A DSP output ring written the way the sound DSP writes it.
struct Ring {
  int16_t buf[2048] = {};
  uint16_t offset = 0;
  void push(int16_t l, int16_t r) {
    buf[(offset & 0x3ff) * 2] = l;
    buf[(offset & 0x3ff) * 2 + 1] = r;
    offset++;
  }
};

Resampler make(const Ring& ring, int rate, bool console) {
  Resampler rs;
  rs_initRing(&rs, ring.offset, rate);
  EXPECT_TRUE(rs.console);
  rs.console = console;
  return rs;
}

TEST(Resampler, StepAndFrameYield) {
  Ring ring;
  Resampler rs = make(ring, 48000, true);
  EXPECT_DOUBLE_EQ(rs.step, 0.6675);
  static int16_t out[8192];
  // About 534 DSP pairs per NTSC frame give about 800 output frames once the margin is filled.
  int total = 0;
  for (int f = 0; f < 60; f++) {
    for (int i = 0; i < 534; i++) ring.push(0, 0);
    total += rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 4096);
  }
  EXPECT_NEAR(total / 60.0, 800, 2);
}

TEST(Resampler, FirstPull) {
  Ring ring;
  ring.offset = 0xfffe;  // the count wraps at 16 bits
  Resampler rs = make(ring, 48000, false);
  int16_t out[64];
  EXPECT_EQ(rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 32), 0);
  ring.push(100, -100);
  EXPECT_GT(rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 32), 0);
}

TEST(Resampler, FilterOffAtZeroPhaseCopiesTheRing) {
  Ring ring;
  Resampler rs = make(ring, 32040, false);  // step 1: frac stays 0
  for (int i = 0; i < 40; i++) ring.push((int16_t)(i * 100 + 1), (int16_t)(-i * 7 - 1));
  int16_t out[128];
  int n = rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 64);
  // rs_init starts 5 pairs behind: output k is the pair at position k - 5, and the
  // newest 5 pairs stay back as the interpolation margin.
  ASSERT_EQ(n, 40);
  for (int k = 0; k < n; k++) {
    uint16_t p = (uint16_t)(k - 5);
    EXPECT_EQ(out[2 * k], ring.buf[(p & 0x3ff) * 2]) << k;
    EXPECT_EQ(out[2 * k + 1], ring.buf[(p & 0x3ff) * 2 + 1]) << k;
  }
  EXPECT_EQ(out[2 * 5], 1);
  EXPECT_EQ(out[2 * 39 + 1], -34 * 7 - 1);
}

TEST(Resampler, LatencyCapAndNothingLostBelowIt) {
  Ring ring;
  Resampler rs = make(ring, 32040, false);
  for (int i = 0; i < 2000; i++) ring.push((int16_t)i, 0);
  int16_t out[8192];
  int n = rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 4096);
  // Only the newest 900 pairs remain, less the 5-pair margin.
  EXPECT_EQ(n, 895);
  EXPECT_EQ(out[0], 2000 - 900);

  // A small maxOut leaves the rest for the next pull.
  Ring r2;
  Resampler a = make(r2, 48000, true);
  Resampler b = a;
  for (int i = 0; i < 500; i++) r2.push((int16_t)(i * 37), (int16_t)(i * -11));
  int16_t whole[4096], parts[4096];
  int nw = rs_pullRing(&a, r2.buf, r2.offset, 1.0, whole, 4096);
  int p1 = rs_pullRing(&b, r2.buf, r2.offset, 1.0, parts, 100);
  int p2 = rs_pullRing(&b, r2.buf, r2.offset, 1.0, parts + 2 * p1, 4096);
  EXPECT_EQ(p1, 100);
  ASSERT_EQ(p1 + p2, nw);
  for (int i = 0; i < 2 * nw; i++) ASSERT_EQ(whole[i], parts[i]) << i;
  // maxOut 0 still tracks the ring.
  for (int i = 0; i < 10; i++) r2.push(0, 0);
  EXPECT_EQ(rs_pullRing(&b, r2.buf, r2.offset, 1.0, parts, 0), 0);
  EXPECT_EQ(b.write, a.write + 10);
}

TEST(Resampler, FullScaleSquareIsClampedNotWrapped) {
  Ring ring;
  Resampler rs = make(ring, 48000, true);
  for (int i = 0; i < 800; i++) {
    int16_t v = (i / 8) % 2 ? 32767 : -32768;
    ring.push(v, (int16_t)-v - 1);
  }
  int16_t out[4096];
  int n = rs_pullRing(&rs, ring.buf, ring.offset, 1.0, out, 4096);
  ASSERT_GT(n, 100);
  int hi = 0, lo = 0;
  for (int i = 1; i + 1 < n; i++) {
    int16_t prev = out[2 * i - 2], v = out[2 * i], next = out[2 * i + 2];
    hi += v == 32767;
    lo += v == -32768;
    // The overshoot next to an edge, wrapped, would be a lone spike of the other sign.
    ASSERT_FALSE(prev > 20000 && next > 20000 && v < -20000) << i;
    ASSERT_FALSE(prev < -20000 && next < -20000 && v > 20000) << i;
  }
  EXPECT_GT(hi, 0);
  EXPECT_GT(lo, 0);
}

TEST(Resampler, ConsoleFilterTaps) {
  Ring ring;
  Resampler rs = make(ring, 48000, true);
  // A unit impulse: the filtered value at each distance is its tap.
  const double taps[7] = {0.005946, -0.016621, 0.074294, 0.87276, 0.074294, -0.016621, 0.005946};
  ring.buf[(100 & 0x3ff) * 2 + 1] = 10000;
  for (int d = -4; d <= 4; d++) {
    double want = (d >= -3 && d <= 3) ? 10000 * taps[d + 3] : 0;
    EXPECT_NEAR(sampleAt(&rs, ring.buf, (uint16_t)(100 + d), 1), want, 1e-9) << d;
    EXPECT_EQ(sampleAt(&rs, ring.buf, (uint16_t)(100 + d), 0), 0);
  }
  // Positions wrap in 16 bits and in the 1024-pair ring.
  ring.buf[0] = 1000;
  EXPECT_NEAR(sampleAt(&rs, ring.buf, 0xffff, 0), 1000 * taps[4], 1e-9);
  rs.console = false;
  EXPECT_EQ(sampleAt(&rs, ring.buf, 0x400, 0), 1000);
}

TEST(Resampler, Hermite) {
  EXPECT_DOUBLE_EQ(hermite(1, 2, 3, 4, 0), 2);
  EXPECT_DOUBLE_EQ(hermite(1, 2, 3, 4, 1), 3);
  EXPECT_DOUBLE_EQ(hermite(1, 2, 3, 4, 0.5), 2.5);  // a line stays a line
  EXPECT_DOUBLE_EQ(hermite(0, 0, 0, 0, 0.3), 0);
  EXPECT_DOUBLE_EQ(hermite(0, 0, 1, 0, 0.5), 0.5625);
}

}  // namespace
