// Host-facing calls: ROM loading, battery image, snapshots, buttons, picture and sound output.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dsp.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

static const uint32_t stateMagic = 'W' | 'Q' << 8 | 'T' << 16 | 'D' << 24;  // "WQTD"
static const uint32_t stateVersion = 2;
static const int stateHeaderSize = 21;

static void printStdout(const char* line) { std::fputs(line, stdout); }
static SnesPrintFn printLine = printStdout;

SnesPrintFn snes_setPrint(SnesPrintFn print) {
  SnesPrintFn before = printLine;
  printLine = print;
  return before;
}

__attribute__((format(printf, 1, 2))) static void report(const char* fmt, ...) {
  if (!printLine) return;
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  printLine(line);
}

static void copyPrintable(char* dst, const uint8_t* src, int length) {
  for (int i = 0; i < length; i++) dst[i] = src[i] >= 0x20 && src[i] < 0x7F ? src[i] : '.';
  dst[length] = 0;
}

static uint64_t headerSize(uint8_t val) { return 1024ull << (val & 31); }

void readHeader(const uint8_t* data, int length, int location, CartHeader* header) {
  const uint8_t* p = data + location;
  std::memset(header, 0, sizeof(*header));
  copyPrintable(header->name, p, 21);
  header->speed = p[21] >> 4;
  header->type = p[21] & 0xF;
  header->coprocessor = p[22] >> 4;
  header->chips = p[22] & 0xF;
  header->romSize = headerSize(p[23]);
  header->ramSize = headerSize(p[24]);
  header->region = p[25];
  header->maker = p[26];
  header->version = p[27];
  header->checksumComplement = static_cast<uint16_t>(p[28] | p[29] << 8);
  header->checksum = static_cast<uint16_t>(p[30] | p[31] << 8);
  header->headerVersion = 1;
  if (header->maker == 0x33) {
    header->headerVersion = 3;
    copyPrintable(header->makerCode, p - 16, 2);
    copyPrintable(header->gameCode, p - 14, 4);
    header->flashSize = headerSize(p[-4]);
    header->exRamSize = headerSize(p[-3]);
    header->specialVersion = p[-2];
    header->exCoprocessor = p[-1];
  } else if (p[20] == 0) {
    header->headerVersion = 2;
    header->exCoprocessor = p[-1];
  }
  header->pal = (header->region >= 2 && header->region <= 12) || header->region == 17;
  header->cartType = location < 0x9000 ? cartTypeLoRom
                     : location > 0x400000 ? cartTypeExHiRom
                                           : cartTypeHiRom;
  int score = 0;
  score += header->speed == 2 || header->speed == 3 ? 5 : -4;
  score += (p[21] & 0x0C) == 0 || header->type == 5 ? 5 : -2;
  score += header->coprocessor >= 6 && header->coprocessor <= 13 ? -2 : 5;
  static const bool goodChips[16] = {true, true, true, true, true, true, true, false,
                                     false, true, true, false, false, false, false, false};
  score += goodChips[header->chips] ? 5 : -2;
  score += header->region <= 20 ? 5 : -2;
  score += header->checksum + header->checksumComplement == 0xFFFF ? 8 : -6;
  const uint16_t resetVector = static_cast<uint16_t>(p[60] | p[61] << 8);
  score += resetVector >= 0x8000 ? 8 : -20;
  const int opcodeAt = location + (resetVector & 0x7FFF) - 0x7FC0;
  if (opcodeAt >= length) {
    score -= 20;
  } else {
    const uint8_t opcode = data[opcodeAt];
    if (opcode == 0x78 || opcode == 0x18) {
      score += 6;
    } else if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) {
      score += 3;
    } else if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) {
      score -= 6;
    }
  }
  header->score = static_cast<int16_t>(score);
}

bool snes_loadRom(Snes* snes, const uint8_t* data, int length) {
  if (length < 0x8000) {
    report("Failed to load rom: rom to small (%d bytes)\n", length);
    return false;
  }
  static const int places[6] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0, 0x40FFC0, 0x4101C0};
  CartHeader headers[6];
  for (int i = 0; i < 6; i++) {
    headers[i].score = -50;
    if (length > places[i] + 0x3F) readHeader(data, length, places[i], &headers[i]);
  }
  // Ties go to the later place; when nothing scores above 0 the first place wins.
  int used = 0;
  int best = 0;
  for (int i = 5; i >= 0; i--) {
    if (headers[i].score > best) {
      best = headers[i].score;
      used = i;
    }
  }
  const CartHeader& header = headers[used];
  if (used & 1) {
    data += 512;
    length -= 512;
  }
  const uint64_t ramSize = header.chips != 0 ? header.ramSize : 0;
  if (ramSize > cart_maxRamSize(header.cartType)) {
    report("Failed to load rom: ram size too large (%llu bytes)\n",
                static_cast<unsigned long long>(ramSize));
    return false;
  }
  uint32_t bufferSize = 0x8000;
  while (bufferSize < static_cast<uint32_t>(length)) bufferSize <<= 1;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  std::memcpy(buffer, data, length);
  // Mirrors the image up to a power of two: 3 MiB becomes 4 MiB with the last 1 MiB repeated.
  uint32_t filled = static_cast<uint32_t>(length);
  for (uint32_t bit = 1; filled < bufferSize; bit <<= 1) {
    if (filled & bit) {
      std::memcpy(buffer + filled, buffer + filled - bit, bit);
      filled += bit;
    }
  }
  static const char* const typeNames[4] = {"(none)", "LoROM", "HiROM", "ExHiROM"};
  report("Loaded %s rom (%s)\n", typeNames[header.cartType], header.pal ? "PAL" : "NTSC");
  report("\"%s\"\n", header.name);
  const bool banks32k = used < 2;
  report("%s banks: %d, ramsize: %d\n", banks32k ? "32K" : "64K",
              static_cast<int>(bufferSize / (banks32k ? 0x8000 : 0x10000)),
              static_cast<int>(ramSize));
  cart_load(snes->cart, header.cartType, buffer, bufferSize, static_cast<uint32_t>(ramSize));
  snes_mapPages(snes);
  snes_reset(snes, true);
  snes->palTiming = header.pal;
  std::free(buffer);
  return true;
}

int snes_saveBattery(Snes* snes, uint8_t* data) {
  int size = 0;
  cart_handleBattery(snes->cart, true, data, &size);
  return size;
}

bool snes_loadBattery(Snes* snes, uint8_t* data, int size) {
  return cart_handleBattery(snes->cart, false, data, &size);
}

void snes_setButtonState(Snes* snes, int player, int button, bool pressed) {
  if (button < 0 || button > 11) return;  // bits 12-15 of the pad stay 0
  Input* input = player == 1 ? snes->input1 : snes->input2;
  const uint16_t bit = static_cast<uint16_t>(1 << button);
  if (pressed) {
    input->currentState |= bit;
  } else {
    input->currentState &= ~bit;
  }
}

int snes_saveState(Snes* snes, uint8_t* data) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  uint32_t magic = stateMagic;
  uint32_t version = stateVersion;
  uint32_t length = stateVersion;  // placeholder, replaced by the total length
  sh_handleInts(sh, &magic, &version, &length, nullptr);
  cart_handleTypeState(snes->cart, sh);
  snes_handleState(snes, sh);
  sh_placeInt(sh, 8, static_cast<uint32_t>(sh->offset));
  const int size = sh->offset;
  if (data != nullptr) std::memcpy(data, sh->data, size);
  sh_free(sh);
  return size;
}

// Reads the header and the machine section into `snes`; true when the header matches its
// cartridge and reading ended exactly at the image's end. The serializer stops at the end of
// its bytes, so the image comes with one spare byte: a short image reads into it.
static bool snes_readState(Snes* snes, std::vector<uint8_t>& padded) {
  const int size = static_cast<int>(padded.size()) - 1;
  StateHandler sh = {false, 0, padded.data(), size + 1};
  uint32_t magic = 0, version = 0, length = 0;
  sh_handleInts(&sh, &magic, &version, &length, nullptr);
  if (magic != stateMagic || version != stateVersion || length != static_cast<uint32_t>(size) ||
      !cart_handleTypeState(snes->cart, &sh)) {
    return false;
  }
  snes_handleState(snes, &sh);
  return sh.offset == size;
}

static uint32_t readLe32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Snapshots come from files and from the network: the image is first loaded into a scratch
// machine with the same cartridge shape and checked there; only an image that passes every
// check is loaded (a second time) into the live machine.
bool snes_loadState(Snes* snes, const uint8_t* data, int size) {
  if (data == nullptr || size < stateHeaderSize) return false;
  const Cart* cart = snes->cart;
  if (readLe32(data) != stateMagic || readLe32(data + 4) != stateVersion ||
      readLe32(data + 8) != static_cast<uint32_t>(size) || data[12] != cart->type ||
      readLe32(data + 13) != cart->romSize || readLe32(data + 17) != cart->ramSize) {
    return false;
  }
  std::vector<uint8_t> padded(size + 1, 0);
  std::memcpy(padded.data(), data, size);
  // Every component starts zeroed, so the scratch machine needs no reset: the checks read
  // only fields that the image sets.
  Snes* scratch = snes_init();
  cart_setIdentity(scratch->cart, cart->type, cart->romSize, cart->ramSize);
  const bool valid = snes_readState(scratch, padded) && snes_stateValid(scratch);
  snes_free(scratch);
  return valid && snes_readState(snes, padded);
}

// Audio output: the last frame's samples stretched to the host's count of stereo pairs.
void snes_setSamples(Snes* snes, int16_t* sampleData, int samplesPerFrame) {
  dsp_getSamples(snes->apu->dsp, sampleData, samplesPerFrame);
}

// Picture output: the byte order of host pixels and the copy of the finished frame.

static_assert(sizeof(Dsp::sampleBuffer) == snesSampleRingPairs * 2 * sizeof(int16_t),
              "the sample ring holds snesSampleRingPairs stereo pairs");

const int16_t* snes_sampleRing(const Snes* snes, uint16_t* written) {
  if (written) *written = snes->apu->dsp->sampleOffset;
  return snes->apu->dsp->sampleBuffer;
}

uint32_t snes_programCounter(const Snes* snes) { return static_cast<uint32_t>(snes->cpu->k) << 16 | snes->cpu->pc; }

void snes_setPixelFormat(Snes* snes, int pixelFormat) {
  ppu_setPixelOutputFormat(snes->ppu, pixelFormat ? ppu_pixelOutputFormatBGRX : ppu_pixelOutputFormatXBGR);
}

void snes_setPixels(Snes* snes, uint8_t* pixelData) { ppu_putPixels(snes->ppu, pixelData); }

void snes_setLayerMask(Snes* snes, unsigned mask) {
  for (int l = 0; l < 5; l++) {
    Layer& layer = snes->ppu->layer[l];
    layer.subScreenEnabled = false;
    layer.mainScreenEnabled = layer.mainScreenEnabled && ((mask >> l) & 1);
  }
}

void snes_setBackdrop(Snes* snes, uint16_t color) { snes->ppu->cgram[0] = color; }
