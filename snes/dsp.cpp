/*
 * Turns eight BRR-coded voices, noise and an echo loop into one stereo pair per dsp_cycle.
 * Register writes are decoded at once into Dsp and DspChannel fields, and the raw byte is kept in
 * ram for dsp_read. Each cycle runs the voices in order 0 to 7, because a voice may bend its pitch
 * by the output of the one before it; their sums then pass through dsp_handleEcho, which applies
 * the master volume, and land in a 1024-pair ring. Sample data, the sample directory and the echo
 * buffer all live in the Apu's ram. dsp_getSamples resamples the ring to the count the caller
 * wants and does not consume it.
 */
#include "snes/dsp.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "snes/apu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// The S-DSP's gaussian interpolation table, ascending; index 0 first.
static constexpr int16_t gaussValues[512] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10,
    11, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17,
    18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 26, 27, 27,
    28, 29, 29, 30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 62, 64, 65, 66, 67, 69, 70, 71, 73, 74, 76, 77,
    78, 80, 81, 83, 84, 86, 87, 89, 90, 92, 94, 95, 97, 99, 100, 102,
    104, 106, 107, 109, 111, 113, 115, 117, 118, 120, 122, 124, 126, 128, 130, 132,
    134, 137, 139, 141, 143, 145, 147, 150, 152, 154, 156, 159, 161, 163, 166, 168,
    171, 173, 175, 178, 180, 183, 186, 188, 191, 193, 196, 199, 201, 204, 207, 210,
    212, 215, 218, 221, 224, 227, 230, 233, 236, 239, 242, 245, 248, 251, 254, 257,
    260, 263, 267, 270, 273, 276, 280, 283, 286, 290, 293, 297, 300, 304, 307, 311,
    314, 318, 321, 325, 328, 332, 336, 339, 343, 347, 351, 354, 358, 362, 366, 370,
    374, 378, 381, 385, 389, 393, 397, 401, 405, 410, 414, 418, 422, 426, 430, 434,
    439, 443, 447, 451, 456, 460, 464, 469, 473, 477, 482, 486, 491, 495, 499, 504,
    508, 513, 517, 522, 527, 531, 536, 540, 545, 550, 554, 559, 563, 568, 573, 577,
    582, 587, 592, 596, 601, 606, 611, 615, 620, 625, 630, 635, 640, 644, 649, 654,
    659, 664, 669, 674, 678, 683, 688, 693, 698, 703, 708, 713, 718, 723, 728, 732,
    737, 742, 747, 752, 757, 762, 767, 772, 777, 782, 787, 792, 797, 802, 806, 811,
    816, 821, 826, 831, 836, 841, 846, 851, 855, 860, 865, 870, 875, 880, 884, 889,
    894, 899, 904, 908, 913, 918, 923, 927, 932, 937, 941, 946, 951, 955, 960, 965,
    969, 974, 978, 983, 988, 992, 997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

// Period and phase of each envelope and noise rate against the global counter.
static constexpr uint16_t rateValues[32] = {
    0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};
// Added to the counter before the divisibility test, so rates with related periods do not all fire
// on the same sample. Rate 2 has period 1536 and offset 1040, so it fires first above zero at
// counter 496.
static constexpr uint16_t rateOffsets[32] = {
    0, 0,    1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536,
    0, 1040, 536,  0,   1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0,
};

static constexpr uint16_t counterTop = 30720;

// Divisibility by each rate's period without a division: for 32-bit n, n % d == 0 exactly when
// n * ceil(2^64 / d) (mod 2^64) <= ceil(2^64 / d) - 1.
static constexpr auto rateDivisors = [] {
  // Entry 0 stays 0 and is not used: dsp_checkCounter returns early for rate 0.
  std::array<uint64_t, 32> m{};
  // UINT64_MAX / d + 1 equals ceil(2^64 / d) for d above 1. For rate 31 (d = 1) the sum wraps to
  // 0, and the test n * 0 <= 0 - 1 then compares with the largest 64-bit value, so it holds for
  // every counter, as period 1 requires.
  for (int r = 1; r < 32; r++) m[r] = UINT64_MAX / rateValues[r] + 1;
  return m;
}();

static inline int dsp_clamp16(int val) { return val < -0x8000 ? -0x8000 : (val > 0x7fff ? 0x7fff : val); }

Dsp* dsp_init(Apu* apu) {
  Dsp* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  dsp->apu = apu;
  return dsp;
}

void dsp_free(Dsp* dsp) { std::free(dsp); }

// Clears registers, voices, echo history and the output ring together; the apu pointer is saved
// around the memset because it lies in the same struct.
void dsp_reset(Dsp* dsp) {
  Apu* apu = dsp->apu;
  std::memset(dsp, 0, sizeof(Dsp));
  dsp->apu = apu;
  dsp->ram[0x7c] = 0xff;
  dsp->evenCycle = true;
  dsp->mute = true;
  dsp->reset = true;
  // The noise shift register needs a non-zero seed: its feedback is an XOR of its own bits, so
  // from 0 it would stay 0 for good.
  dsp->noiseSample = 0x4000;
}

// The order of these calls fixes the order of the fields in the state, so moving, adding or
// dropping one changes the format. Each list ends with nullptr. The output ring, sampleOffset and
// the apu pointer do not take part.
void dsp_handleState(Dsp* dsp, StateHandler* sh) {
  sh_handleBools(sh, &dsp->evenCycle, &dsp->mute, &dsp->reset, &dsp->echoWrites, nullptr);
  sh_handleBytes(sh, &dsp->noiseRate, &dsp->firBufferIndex, nullptr);
  sh_handleBytesS(sh, &dsp->masterVolumeL, &dsp->masterVolumeR, &dsp->echoVolumeL, &dsp->echoVolumeR,
                  &dsp->feedbackVolume, nullptr);
  for (int8_t& v : dsp->firValues) sh_handleBytesS(sh, &v, nullptr);
  sh_handleWords(sh, &dsp->counter, &dsp->dirPage, &dsp->echoBufferAdr, &dsp->echoDelay, &dsp->echoLength,
                 &dsp->echoBufferIndex, nullptr);
  sh_handleWordsS(sh, &dsp->sampleOutL, &dsp->sampleOutR, &dsp->echoOutL, &dsp->echoOutR, &dsp->noiseSample,
                  nullptr);
  for (int16_t& v : dsp->firBufferL) sh_handleWordsS(sh, &v, nullptr);
  for (int16_t& v : dsp->firBufferR) sh_handleWordsS(sh, &v, nullptr);
  for (DspChannel& ch : dsp->channel) {
    sh_handleBools(sh, &ch.pitchModulation, &ch.useNoise, &ch.useGain, &ch.directGain, &ch.keyOn, &ch.keyOff,
                   &ch.echoEnable, nullptr);
    sh_handleBytes(sh, &ch.bufferOffset, &ch.srcn, &ch.blockOffset, &ch.brrHeader, &ch.startDelay,
                   &ch.adsrRates[0], &ch.adsrRates[1], &ch.adsrRates[2], &ch.adsrRates[3], &ch.adsrState,
                   &ch.sustainLevel, &ch.gainSustainLevel, &ch.gainMode, nullptr);
    sh_handleBytesS(sh, &ch.volumeL, &ch.volumeR, nullptr);
    sh_handleWords(sh, &ch.pitch, &ch.pitchCounter, &ch.decodeOffset, &ch.gainValue, &ch.preclampGain, &ch.gain,
                   nullptr);
    for (int16_t& v : ch.decodeBuffer) sh_handleWordsS(sh, &v, nullptr);
    sh_handleWordsS(sh, &ch.sampleOut, nullptr);
  }
  sh_handleByteArray(sh, dsp->ram, sizeof(dsp->ram));
}

// Accepts just the ranges the rest of the code relies on for indexing: rates and noiseRate index
// 32-entry tables, firBufferIndex an 8-entry ring, and bufferOffset must be 0, 4 or 8 so that four
// decoded samples fit into the 12-entry ring.
bool dsp_stateValid(const Dsp* dsp) {
  if (dsp->counter > counterTop || dsp->noiseRate > 31 || dsp->firBufferIndex > 7) return false;
  if (dsp->echoDelay % 512 != 0 || dsp->echoDelay > 15 * 512) return false;
  if (dsp->echoLength % 2048 != 0 || dsp->echoLength > 15 * 2048) return false;
  // Index 0 is accepted for any length, including length 0, which is what a delay setting of 0
  // produces.
  if (dsp->echoBufferIndex % 4 != 0 || (dsp->echoBufferIndex != 0 && dsp->echoBufferIndex >= dsp->echoLength))
    return false;
  for (const DspChannel& ch : dsp->channel) {
    if (ch.bufferOffset % 4 != 0 || ch.bufferOffset > 8) return false;
    if (ch.blockOffset > 8) return false;
    if (ch.startDelay > 5 || ch.adsrState > 3 || ch.gainMode > 3) return false;
    if (ch.sustainLevel > 7 || ch.gainSustainLevel > 7 || ch.gain > 2047) return false;
    for (uint8_t rate : ch.adsrRates)
      if (rate > 31) return false;
  }
  return true;
}

uint8_t dsp_read(Dsp* dsp, uint8_t adr) { return dsp->ram[adr & 0x7f]; }

// The low digit of the address selects the function. The high digit k is the voice for digits 0 to
// 7, a sub-register for C and D, and the filter tap for F; masking to 7 bits keeps k within 0 to
// 7. Addresses without a case are just stored in ram, as is the raw value of the decoded ones.
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) {
  adr &= 0x7f;
  int k = adr >> 4;
  DspChannel& ch = dsp->channel[k];
  switch (adr & 0x0f) {
    case 0x0: ch.volumeL = static_cast<int8_t>(val); break;
    case 0x1: ch.volumeR = static_cast<int8_t>(val); break;
    case 0x2: ch.pitch = (ch.pitch & 0x3f00) | val; break;
    case 0x3: ch.pitch = ((val & 0x3f) << 8) | (ch.pitch & 0xff); break;
    case 0x4: ch.srcn = val; break;
    case 0x5:
      // Rates are widened to the shared 0-31 scale: attack 0-15 becomes the odd rates 1-31, decay
      // 0-7 the even rates 16-30. A value of 0x8F gives attack 31, decay 16 and envelope mode
      // instead of gain.
      ch.adsrRates[0] = (val & 0x0f) * 2 + 1;
      ch.adsrRates[1] = ((val >> 4) & 7) * 2 + 16;
      ch.useGain = !(val & 0x80);
      break;
    case 0x6:
      ch.adsrRates[2] = val & 0x1f;
      ch.sustainLevel = val >> 5;
      break;
    case 0x7:
      // Every reading of the gain byte is decoded here and dsp_handleGain picks the one in force.
      // 0xBF, for example, gives mode 1, rate 31 and level 5; with bit 7 clear the low seven bits
      // times 16 are the envelope itself, at most 2032.
      ch.directGain = !(val & 0x80);
      ch.gainValue = (val & 0x7f) * 16;
      ch.gainMode = (val >> 5) & 3;
      ch.adsrRates[3] = val & 0x1f;
      ch.gainSustainLevel = val >> 5;
      break;
    case 0xc:
      switch (k) {
        case 0: dsp->masterVolumeL = static_cast<int8_t>(val); break;
        case 1: dsp->masterVolumeR = static_cast<int8_t>(val); break;
        case 2: dsp->echoVolumeL = static_cast<int8_t>(val); break;
        case 3: dsp->echoVolumeR = static_cast<int8_t>(val); break;
        case 4:
          // A set bit stays pending until the next even cycle, where dsp_cycleChannel consumes it.
          // Writing 0 before then withdraws the request. Key-off bits are not consumed and act
          // until they are rewritten.
          for (int v = 0; v < 8; v++) dsp->channel[v].keyOn = val & (1 << v);
          break;
        case 5:
          for (int v = 0; v < 8; v++) dsp->channel[v].keyOff = val & (1 << v);
          break;
        case 6:
          dsp->reset = val & 0x80;
          dsp->mute = val & 0x40;
          dsp->echoWrites = !(val & 0x20);
          dsp->noiseRate = val & 0x1f;
          break;
        case 7: val = 0; break;  // any write clears all end flags
      }
      break;
    case 0xd:
      switch (k) {
        case 0: dsp->feedbackVolume = static_cast<int8_t>(val); break;
        case 2:
          for (int v = 0; v < 8; v++) dsp->channel[v].pitchModulation = val & (1 << v);
          break;
        case 3:
          for (int v = 0; v < 8; v++) dsp->channel[v].useNoise = val & (1 << v);
          break;
        case 4:
          for (int v = 0; v < 8; v++) dsp->channel[v].echoEnable = val & (1 << v);
          break;
        case 5: dsp->dirPage = val << 8; break;
        case 6: dsp->echoBufferAdr = val << 8; break;
        // In stereo pairs, 512 per step. The running echo keeps its old length until its index
        // next returns to 0.
        case 7: dsp->echoDelay = (val & 0x0f) * 512; break;
        default: break;
      }
      break;
    case 0xf: dsp->firValues[k] = static_cast<int8_t>(val); break;
    default: break;
  }
  dsp->ram[adr] = val;
}

// True on the samples where the given rate ticks; rate 0 never ticks. The sum stays below 2^32, as
// the multiply test requires, since the counter is at most 30720 and the offset at most 1040.
static inline bool dsp_checkCounter(const Dsp* dsp, int rate) {
  if (rate == 0) return false;
  uint64_t m = rateDivisors[rate];
  return static_cast<uint64_t>(dsp->counter + rateOffsets[rate]) * m <= m - 1;
}

// Weights four neighbouring decoded samples by a window whose position comes from pitchCounter. At
// index 0 the weights are 370, 1305, 374 and 0, together 2049, so the shift by 11 keeps the level
// near unity. Noise replaces the interpolated value but still passes through envelope and volume.
static int dsp_getSample(const Dsp* dsp, const DspChannel& ch) {
  if (ch.useNoise) return static_cast<int16_t>(dsp->noiseSample * 2);
  int i = (ch.pitchCounter >> 4) & 0xff;
  int q = (ch.pitchCounter >> 12) + ch.bufferOffset;  // at most 15 + 8
  const int16_t* b = ch.decodeBuffer;
  // Folds the position back into the 12-entry ring. It can reach 15 + 8 + 3 = 26, so up to two
  // laps must be removed.
  auto at = [b, q](int j) { return b[q + j >= 24 ? q + j - 24 : q + j >= 12 ? q + j - 12 : q + j]; };
  int t = (at(0) * gaussValues[255 - i]) >> 11;
  t += (at(1) * gaussValues[511 - i]) >> 11;
  t += (at(2) * gaussValues[256 + i]) >> 11;
  // The sum of the first three products wraps to 16 bits, and only the total with the fourth is
  // clamped; clamping earlier would change loud samples.
  t = static_cast<int16_t>(t);
  t += (at(3) * gaussValues[i]) >> 11;
  return dsp_clamp16(t) & ~1;
}

// Computes the next envelope value v on each sample but stores it in gain just when the selected
// rate ticks. The state changes depend on v alone, so they can happen on samples where gain stays
// as it was.
static void dsp_handleGain(Dsp* dsp, DspChannel& ch) {
  int g = ch.gain;
  if (ch.adsrState == 3) {
    // Release ignores the rate counter and falls by 8 each sample, so a full envelope of 2047
    // takes 256 samples to reach 0.
    int v = g - 8;
    ch.preclampGain = v;
    ch.gain = v < 0 ? 0 : v;
    return;
  }
  int v;
  int rate;
  if (!ch.useGain) {
    rate = ch.adsrRates[ch.adsrState];
    // Attack rate 31 jumps by 1024, so silence reaches the top in two steps. The decay form below
    // removes 1 plus the value's upper part: 2047 falls by 8, and 0 stays 0 because (0 - 1) >> 8
    // is -1.
    if (ch.adsrState == 0) v = g + (rate == 31 ? 1024 : 32);
    else v = g - ((g - 1) >> 8) - 1;
  } else if (ch.directGain) {
    v = ch.gainValue;
    rate = 31;
  } else {
    rate = ch.adsrRates[3];
    switch (ch.gainMode) {
      case 0: v = g - 32; break;
      case 1: v = g - ((g - 1) >> 8) - 1; break;
      case 2: v = g + 32; break;
      default: v = ch.preclampGain < 0x600 ? g + 32 : g + 8; break;
    }
  }
  // Compares the top three bits of the 11-bit value with the level. With level 7 decay ends at
  // once, as 1792 to 2047 all match. Testing before the overflow step below leaves at least one
  // sample in decay.
  if (ch.adsrState == 1 && (v >> 8) == (ch.useGain ? ch.gainSustainLevel : ch.sustainLevel)) ch.adsrState = 2;
  // Kept before limiting, because the bent increase compares this value with 0x600. The field is
  // unsigned, so a negative v is stored as a large number and selects the smaller step.
  ch.preclampGain = v;
  if (v < 0 || v > 0x7ff) {
    v = v < 0 ? 0 : 0x7ff;
    if (ch.adsrState == 0) ch.adsrState = 1;
  }
  if (dsp_checkCounter(dsp, rate)) ch.gain = v;
}

// Decodes the next two bytes into four samples at bufferOffset, replacing the oldest third of the
// ring. After the last byte pair of a block it moves on: to nextBlock with the voice's end flag
// set if the header has bit 0, else to the block 9 bytes further.
static void dsp_decodeBrr(Dsp* dsp, int k, uint16_t nextBlock) {
  DspChannel& ch = dsp->channel[k];
  const uint8_t* aram = dsp->apu->ram;
  int shift = ch.brrHeader >> 4;
  int filter = (ch.brrHeader >> 2) & 3;
  int bo = ch.bufferOffset;
  // The prediction needs the two samples just before this group; the ring holds samples doubled,
  // hence the halving.
  int old = ch.decodeBuffer[bo == 0 ? 11 : bo - 1] >> 1;
  int older = ch.decodeBuffer[bo == 0 ? 10 : bo - 2] >> 1;
  uint16_t adr = ch.decodeOffset + ch.blockOffset;
  int bytes[2] = {aram[adr], aram[static_cast<uint16_t>(adr + 1)]};
  for (int j = 0; j < 4; j++) {
    int nibble = (j & 1) ? bytes[j >> 1] & 0x0f : bytes[j >> 1] >> 4;
    int s = nibble >= 8 ? nibble - 16 : nibble;
    // Shifts 13 to 15 do not scale the nibble: negative ones give -4096 and the others 0.
    s = shift <= 12 ? (s * (1 << shift)) >> 1 : (s >> 3) * 4096;
    // The filters add roughly 15/16 of the last sample, 61/32 of it less 15/16 of the one before,
    // or 115/64 less 13/16. Each term is shifted separately, so regrouping them would alter the
    // rounding and, through feedback, all later samples.
    switch (filter) {
      case 1: s += old + ((-old) >> 4); break;
      case 2: s += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
      case 3: s += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      default: break;
    }
    // Doubling after the clamp can wrap: 0x7FFF becomes -2. The wrapped value is also what the
    // next prediction uses.
    int16_t stored = static_cast<int16_t>(dsp_clamp16(s) * 2);
    ch.decodeBuffer[bo + j] = stored;
    older = old;
    old = stored >> 1;
  }
  ch.bufferOffset = bo == 8 ? 0 : bo + 4;
  if (ch.blockOffset < 7) {
    ch.blockOffset += 2;
    return;
  }
  if (ch.brrHeader & 1) {
    dsp->ram[0x7c] |= 1 << k;
    ch.decodeOffset = nextBlock;
  } else {
    ch.decodeOffset += 9;
  }
  ch.blockOffset = 1;
}

// Produces one sample of voice k and adds it to the dry and echo sums. The output is taken from
// the old envelope and decode position first; key events, envelope, decoding and the pitch step
// then prepare the next sample.
static void dsp_cycleChannel(Dsp* dsp, int k, int pitch, bool reset, bool even) {
  DspChannel& ch = dsp->channel[k];
  const uint8_t* aram = dsp->apu->ram;
  ch.brrHeader = aram[ch.decodeOffset];
  uint16_t entry = dsp->dirPage + ch.srcn * 4;
  uint16_t next;
  if (ch.startDelay != 0) {
    // A directory entry is four bytes, the start address and then the loop address. During key-on
    // the start is read, afterwards the loop address, which dsp_decodeBrr needs when a block ends.
    next = aram[entry] | aram[static_cast<uint16_t>(entry + 1)] << 8;
    pitch = 0;
    if (ch.startDelay == 5) {
      ch.bufferOffset = 0;
      ch.decodeOffset = next;
      ch.blockOffset = 1;
      // A zero header keeps the end test below from acting on the block the voice was playing
      // before.
      ch.brrHeader = 0;
      dsp->ram[0x7c] &= ~(1 << k);
      ch.pitchCounter = 0;
      ch.startDelay = 4;
    } else if (ch.startDelay > 1) {
      // Three 4-sample groups are decoded before the voice starts.
      ch.startDelay--;
      // Setting bit 14 forces a decode below although the pitch is 0. Three such steps fill all 12
      // entries and bring bufferOffset back to 0, where playback starts.
      ch.pitchCounter = 0x4000;
    } else {
      ch.startDelay = 0;
      ch.pitchCounter = 0;
    }
    ch.gain = 0;
  } else {
    next = aram[static_cast<uint16_t>(entry + 2)] | aram[static_cast<uint16_t>(entry + 3)] << 8;
  }
  int output = ((dsp_getSample(dsp, ch) * ch.gain) >> 11) & ~1;
  // An end block without the loop bit silences the voice immediately, without a release slope.
  if (reset || (ch.brrHeader & 3) == 1) {
    ch.adsrState = 3;
    ch.gain = 0;
  }
  bool keyedOn = false;
  // Key bits are looked at on every second cycle. Key-on is handled after key-off, so with both
  // set the voice starts.
  if (even) {
    if (ch.keyOff) ch.adsrState = 3;
    if (ch.keyOn) {
      ch.startDelay = 5;
      ch.adsrState = 0;
      ch.keyOn = false;
      keyedOn = true;
    }
  }
  if (!keyedOn && ch.startDelay == 0) dsp_handleGain(dsp, ch);
  // Bit 14 means four samples have been passed. Decoding advances bufferOffset by 4 while the mask
  // below takes 4 off the counter, so the window moves on without a jump.
  if (ch.pitchCounter >= 0x4000) dsp_decodeBrr(dsp, k, next);
  uint16_t counter = (ch.pitchCounter & 0x3fff) + pitch;
  // The limit of 0x7FFF keeps the step to a single four-sample group per cycle; pitch modulation
  // can push the sum past it.
  ch.pitchCounter = (counter & 0x8000) ? 0x7fff : counter;
  dsp->ram[k * 16 + 8] = ch.gain >> 4;
  dsp->ram[k * 16 + 9] = output >> 8;
  // Taken before the volumes, because the next voice's pitch modulation reads it.
  ch.sampleOut = output;
  int left = (ch.volumeL * output) >> 7;
  int right = (ch.volumeR * output) >> 7;
  dsp->sampleOutL = dsp_clamp16(dsp->sampleOutL + left);
  dsp->sampleOutR = dsp_clamp16(dsp->sampleOutR + right);
  if (ch.echoEnable) {
    dsp->echoOutL = dsp_clamp16(dsp->echoOutL + left);
    dsp->echoOutR = dsp_clamp16(dsp->echoOutR + right);
  }
}

// 8-tap FIR over the history ring: tap 0 weights the oldest entry, tap 7 the newest. The partial sum
// wraps to 16 bits before the last tap; only the total is clamped.
static inline int dsp_fir(const int8_t* taps, const int16_t* history, int newest) {
  int sum = 0;
  for (int i = 0; i < 7; i++) sum += (taps[i] * history[(newest + 1 + i) & 7]) >> 6;
  sum = static_cast<int16_t>(sum);
  sum += (taps[7] * history[newest]) >> 6;
  return dsp_clamp16(sum) & ~1;
}

// Reads the oldest pair from the echo buffer, filters it, mixes it into the output, and writes the
// voices' echo sum plus feedback over the same four bytes. Each entry therefore returns after one
// full trip around the buffer.
static void dsp_handleEcho(Dsp* dsp) {
  uint8_t* aram = dsp->apu->ram;
  uint16_t a = dsp->echoBufferAdr + dsp->echoBufferIndex;
  auto at = [a](int n) { return static_cast<uint16_t>(a + n); };
  dsp->firBufferIndex = (dsp->firBufferIndex + 1) & 7;
  dsp->firBufferL[dsp->firBufferIndex] = static_cast<int16_t>(aram[at(0)] | aram[at(1)] << 8) >> 1;
  dsp->firBufferR[dsp->firBufferIndex] = static_cast<int16_t>(aram[at(2)] | aram[at(3)] << 8) >> 1;
  int8_t taps[8];
  std::memcpy(taps, dsp->firValues, sizeof(taps));
  int fL = dsp_fir(taps, dsp->firBufferL, dsp->firBufferIndex);
  int fR = dsp_fir(taps, dsp->firBufferR, dsp->firBufferIndex);
  dsp->sampleOutL = dsp_clamp16(((dsp->sampleOutL * dsp->masterVolumeL) >> 7) + ((fL * dsp->echoVolumeL) >> 7));
  dsp->sampleOutR = dsp_clamp16(((dsp->sampleOutR * dsp->masterVolumeR) >> 7) + ((fR * dsp->echoVolumeR) >> 7));
  // Disabling writes leaves the buffer contents alone, but reading, filtering and mixing above
  // still run.
  if (dsp->echoWrites) {
    int eL = dsp_clamp16(dsp->echoOutL + static_cast<int16_t>((fL * dsp->feedbackVolume) >> 7)) & ~1;
    int eR = dsp_clamp16(dsp->echoOutR + static_cast<int16_t>((fR * dsp->feedbackVolume) >> 7)) & ~1;
    aram[at(0)] = eL & 0xff;
    aram[at(1)] = (eL >> 8) & 0xff;
    aram[at(2)] = eR & 0xff;
    aram[at(3)] = (eR >> 8) & 0xff;
  }
  // A new delay is taken over only at the start of the buffer. With delay 0 the length is 0, the
  // index returns to 0 each time, and the same four bytes are reused.
  if (dsp->echoBufferIndex == 0) dsp->echoLength = dsp->echoDelay * 4;
  dsp->echoBufferIndex += 4;
  if (dsp->echoBufferIndex >= dsp->echoLength) dsp->echoBufferIndex = 0;
}

// A 15-bit shift register: the XOR of bits 0 and 1 enters at bit 14. For example, 0x0002 becomes
// 0x4001.
static void dsp_handleNoise(Dsp* dsp) {
  if (dsp->noiseRate == 0 || !dsp_checkCounter(dsp, dsp->noiseRate)) return;
  int n = dsp->noiseSample;
  dsp->noiseSample = static_cast<int16_t>((((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3fff));
}

void dsp_cycle(Dsp* dsp) {
  dsp->sampleOutL = dsp->sampleOutR = 0;
  dsp->echoOutL = dsp->echoOutR = 0;
  bool reset = dsp->reset;
  bool even = dsp->evenCycle;
  for (int k = 0; k < 8; k++) {
    const DspChannel& ch = dsp->channel[k];
    int pitch = ch.pitch;
    // Scales the pitch by 1 + output / 32768 of the preceding voice, already computed in this
    // cycle. An output of 16384 turns pitch 0x1000 into 0x1800. Voice 0 has no predecessor.
    if (k > 0 && ch.pitchModulation)
      pitch = static_cast<uint16_t>(pitch + (((dsp->channel[k - 1].sampleOut >> 5) * pitch) >> 10));
    dsp_cycleChannel(dsp, k, pitch, reset, even);
  }
  dsp_handleEcho(dsp);
  dsp->counter = dsp->counter == 0 ? counterTop : dsp->counter - 1;
  dsp_handleNoise(dsp);
  dsp->evenCycle = !dsp->evenCycle;
  // Muting comes after the echo stage, so the echo buffer keeps evolving and the ring still
  // receives pairs, though silent ones.
  if (dsp->mute) dsp->sampleOutL = dsp->sampleOutR = 0;
  int pair = dsp->sampleOffset & 0x3ff;
  dsp->sampleBuffer[2 * pair] = dsp->sampleOutL;
  dsp->sampleBuffer[2 * pair + 1] = dsp->sampleOutR;
  dsp->sampleOffset++;
}

// Picks, for each output pair, the ring pair at or before its position in the last frame's samples.
// The position is negative while fewer than a frame's samples were written since the last 16-bit wrap
// of sampleOffset: it is floored to a signed integer before masking, so it lands on the same ring pair
// it would without the wrap.
void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int pairs) {
  // Also keeps the division below from seeing 0.
  if (pairs < 1) return;
  float wanted = dsp->apu->snes->palTiming ? 641.0f : 534.0f;
  float step = wanted / pairs;
  double location = static_cast<float>(dsp->sampleOffset) - wanted;
  for (int j = 0; j < pairs; j++) {
    // With sampleOffset 100 just after a wrap and 534 wanted, the position -434 masks to pair 590,
    // the pair that 65636 - 534 selects as well.
    int k = static_cast<int>(std::floor(location)) & 0x3ff;
    sampleData[2 * j] = dsp->sampleBuffer[2 * k];
    sampleData[2 * j + 1] = dsp->sampleBuffer[2 * k + 1];
    location += step;
  }
}
