/*
 * Tests the byte image that snes_saveState writes and snes_loadState reads back. The section
 * offsets are spelled out as constants, so a field added, removed or resized in the format shifts
 * them and shows up here first; the refusal and mutation tests use the same constants to aim at
 * single fields. The tests build on each other's claims: the layout is fixed, a round trip gives
 * the same bytes, a loaded machine runs on like its source, a bad image is refused without a
 * trace, and damaged images that do load still run.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "machine_test.h"
#include "snes/spc.h"

namespace {

// Section offsets of an image (no battery RAM): the header, then the machine's fields and work
// RAM, then the processor, DMA, picture unit, audio unit (SPC700 and DSP inside) and ports.
const int snesAt = 21, ramAt = 90, cpuAt = 131162, dmaAt = 131191, ppuAt = 131362, apuAt = 198662,
          spcAt = apuAt + 65567, dspAt = spcAt + 16, input1At = 264926, input2At = 264932,
          batteryAt = 264938;

// Copies in host byte order, so it matches the little-endian image only on a little-endian host;
// le16 puts its bytes together and does not depend on that.
uint32_t le32(const std::vector<uint8_t>& image, int at) {
  uint32_t v;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

uint16_t le16(const std::vector<uint8_t>& image, int at) {
  return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

// Runs frames with a pad pattern that changes every frame.
void play(Snes* snes, int frames, uint32_t seed) {
  for (int f = 0; f < frames; f++) {
    // The product wraps at 32 bits and the shift keeps its top 12, one per button. Seed 1, frame 0
    // gives 0x9E3: pad 1 holds buttons 0, 1, 5, 6, 7, 8 and 11. The same seed always gives the
    // same presses, which the lockstep test relies on.
    const uint32_t bits = (seed + f) * 2654435761u >> 20;
    for (int b = 0; b < 12; b++) {
      snes_setButtonState(snes, 1, b, bits >> b & 1);
      // Pad 2 sees the pattern shifted by four, so its buttons 8 to 11 are never pressed.
      snes_setButtonState(snes, 2, b, bits >> (b + 4) & 1);
    }
    snes_runFrame(snes);
  }
}

// With ramSize 0 the image ends at batteryAt; any other size adds that many bytes after it. The
// changed spec has to go through romkit_finish again before the ROM is loaded.
Machine busyMachine(uint32_t ramSize = 0) {
  RomImage rom = romkit_busyLoop(romLoRom);
  if (ramSize > 0) {
    rom.spec.ramSize = ramSize;
    romkit_finish(rom);
  }
  return loadMachine(rom);
}

TEST(Snapshot, SectionOffsets) {
  Machine snes = busyMachine();
  play(snes.get(), 3, 1);
  // Kept even, because the loader refuses an odd hPos.
  snes->hPos = 0x0123 * 2;
  snes->vPos = 0x0045;
  snes->ramAdr = 0x1ABCD;
  snes_setApuDebt(snes.get(), 0.5);
  snes->ram[0] = 0xA1;
  snes->ram[0x1FFFF] = 0xA2;
  snes->cpu->k = 0xB1;
  snes->cpu->dp = 0xB2B3;
  snes->dma->dmaState = 2;
  snes->dma->channel[7].tableAdr = 0xC1C2;
  snes->ppu->vram[0] = 0xD1D2;
  snes->apu->ram[0] = 0xE1;
  snes->input1->currentState = 0x0F01;
  snes->input2->latchedState = 0xF2F3;
  const std::vector<uint8_t> image = saveState(snes.get());
  ASSERT_EQ(image.size(), static_cast<size_t>(batteryAt));
  EXPECT_EQ(std::memcmp(image.data(), "WQTD", 4), 0);
  EXPECT_EQ(le32(image, 4), 2u);
  EXPECT_EQ(le32(image, 8), image.size());
  EXPECT_EQ(image[12], cartTypeLoRom);
  EXPECT_EQ(le32(image, 13), 0x20000u);
  EXPECT_EQ(le32(image, 17), 0u);
  EXPECT_EQ(image[snesAt], snes->palTiming);
  EXPECT_EQ(image[snesAt + 11], snes->multiplyA);
  EXPECT_EQ(le16(image, snesAt + 13), 0x0123 * 2);
  EXPECT_EQ(le16(image, snesAt + 15), 0x0045);
  EXPECT_EQ(le32(image, snesAt + 37), 0x1ABCDu);
  EXPECT_EQ(le32(image, snesAt + 41), snes->frames);
  double catchup;
  std::memcpy(&catchup, image.data() + snesAt + 61, 8);
  EXPECT_EQ(catchup, 0.5);
  EXPECT_EQ(image[ramAt], 0xA1);
  EXPECT_EQ(image[ramAt + 0x1FFFF], 0xA2);
  EXPECT_EQ(image[cpuAt + 15], 0xB1);
  EXPECT_EQ(le16(image, cpuAt + 27), 0xB2B3);
  EXPECT_EQ(image[dmaAt + 2], 2);
  // The DMA section has 3 bytes of its own, then 21 per channel. Channel 7's tableAdr at byte 19
  // is thus the last word before ppuAt, which also pins the channel size.
  EXPECT_EQ(le16(image, dmaAt + 3 + 7 * 21 + 19), 0xC1C2);
  EXPECT_EQ(le16(image, ppuAt + 196), 0xD1D2);
  EXPECT_EQ(image[apuAt + 31], 0xE1);
  EXPECT_EQ(le16(image, spcAt + 14), snes->apu->spc->pc);
  EXPECT_EQ(image[input1At], 1);
  EXPECT_EQ(le16(image, input1At + 2), 0x0F01);
  EXPECT_EQ(le16(image, input2At + 4), 0xF2F3);

  // Battery RAM is the last section.
  Machine withRam = busyMachine(0x2000);
  withRam->cart->ram[0] = 0x5E;
  withRam->cart->ram[0x1FFF] = 0x5F;
  const std::vector<uint8_t> longer = saveState(withRam.get());
  ASSERT_EQ(longer.size(), image.size() + 0x2000);
  EXPECT_EQ(le32(longer, 17), 0x2000u);
  EXPECT_EQ(longer[batteryAt], 0x5E);
  EXPECT_EQ(longer.back(), 0x5F);
}

TEST(Snapshot, SaveLoadSaveGivesTheSameBytes) {
  Machine a = busyMachine(0x2000);
  play(a.get(), 20, 7);
  const std::vector<uint8_t> first = saveState(a.get());
  EXPECT_EQ(saveState(a.get()), first);
  // A null buffer only asks for the size.
  EXPECT_EQ(snes_saveState(a.get(), nullptr), static_cast<int>(first.size()));
  Machine b = busyMachine(0x2000);
  ASSERT_TRUE(snes_loadState(b.get(), first.data(), static_cast<int>(first.size())));
  EXPECT_EQ(saveState(b.get()), first);
}

TEST(Snapshot, LoadedMachinesRunInLockstep) {
  Machine a = busyMachine();
  play(a.get(), 30, 3);
  const std::vector<uint8_t> image = saveState(a.get());
  Machine b = busyMachine();
  // Anything the load failed to replace would still hold this other history and make the two
  // machines drift apart in the 60 frames below.
  play(b.get(), 5, 99);  // a different past
  ASSERT_TRUE(snes_loadState(b.get(), image.data(), static_cast<int>(image.size())));
  play(a.get(), 60, 11);
  play(b.get(), 60, 11);
  EXPECT_EQ(std::memcmp(a->ram, b->ram, sizeof(a->ram)), 0);
  EXPECT_EQ(saveState(a.get()), saveState(b.get()));
  EXPECT_GT(a->ram[0x12], 0);  // the NMI handler counted frames
}

// One way to spoil a good image: mutate edits a copy in place, and what names the case in a
// failure message.
struct Rejection {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> mutate;
};

void put16(std::vector<uint8_t>& image, int at, uint16_t v) {
  image[at] = v & 0xFF;
  image[at + 1] = v >> 8;
}

void put32(std::vector<uint8_t>& image, int at, uint32_t v) {
  std::memcpy(image.data() + at, &v, 4);
}

void putDouble(std::vector<uint8_t>& image, int at, double v) {
  std::memcpy(image.data() + at, &v, 8);
}

TEST(Snapshot, EveryRefusalLeavesTheMachineUnchanged) {
  const int ppuBytes = ppuAt + 35;  // the picture unit's one-byte fields
  const int voice0 = dspAt + 73;    // the DSP's first voice
  // Many values sit just past their limit, such as hPos 1364 on a line of 1364 cycles, FIR index 8
  // or mosaic size 17, so a check that is off by one is noticed. In the DMA mode case, 3 + 3 * 21
  // skips to channel 3.
  const Rejection cases[] = {
      {"magic", [](auto& im) { im[0] = 'X'; }},
      {"version", [](auto& im) { im[4] = 3; }},
      {"length field", [](auto& im) { put32(im, 8, static_cast<uint32_t>(im.size() + 1)); }},
      {"one byte cut off", [](auto& im) { im.pop_back(); }},
      {"cut off, length fixed",
       [](auto& im) {
         im.pop_back();
         // The length field is made to agree with the shorter image, so the refusal has to come
         // from the missing content and not from a plain length mismatch.
         put32(im, 8, static_cast<uint32_t>(im.size()));
       }},
      {"one byte more, length fixed",
       [](auto& im) {
         im.push_back(0);
         put32(im, 8, static_cast<uint32_t>(im.size()));
       }},
      {"header only",
       [](auto& im) {
         im.resize(21);
         put32(im, 8, 21);
       }},
      {"cartridge type", [](auto& im) { im[12] = cartTypeHiRom; }},
      {"cartridge ROM size", [](auto& im) { put32(im, 13, 0x40000); }},
      {"cartridge RAM size", [](auto& im) { put32(im, 17, 0x2000); }},
      {"work-RAM port address", [](auto& im) { put32(im, snesAt + 37, 0x20000); }},
      {"odd hPos", [](auto& im) { put16(im, snesAt + 13, 101); }},
      {"hPos past the line", [](auto& im) { put16(im, snesAt + 13, 1364); }},
      {"vPos past the frame", [](auto& im) { put16(im, snesAt + 15, 263); }},
      {"a visible line past 239",
       [](auto& im) {
         im[snesAt + 7] = 0;
         put16(im, snesAt + 15, 241);
       }},
      {"audio debt NaN", [](auto& im) { putDouble(im, snesAt + 61, std::nan("")); }},
      {"audio debt huge", [](auto& im) { putDouble(im, snesAt + 61, 1e12); }},
      {"audio debt negative", [](auto& im) { putDouble(im, snesAt + 61, -1e6); }},
      {"DMA state", [](auto& im) { im[dmaAt + 2] = 3; }},
      {"DMA channel mode", [](auto& im) { im[dmaAt + 3 + 3 * 21 + 9 + 5] = 8; }},
      {"port type", [](auto& im) { im[input2At] = 2; }},
      {"picture mode", [ppuBytes](auto& im) { im[ppuBytes + 22] = 8; }},
      {"object size", [ppuBytes](auto& im) { im[ppuBytes + 6] = 8; }},
      {"mosaic size 0", [ppuBytes](auto& im) { im[ppuBytes + 9] = 0; }},
      {"mosaic size 17", [ppuBytes](auto& im) { im[ppuBytes + 9] = 17; }},
      {"FIR buffer index", [](auto& im) { im[dspAt + 5] = 8; }},
      {"voice buffer offset", [voice0](auto& im) { im[voice0 + 7] = 12; }},
      {"voice envelope state", [voice0](auto& im) { im[voice0 + 7 + 9] = 4; }},
      {"voice envelope rate", [voice0](auto& im) { im[voice0 + 7 + 5] = 32; }},
  };
  Machine snes = busyMachine();
  play(snes.get(), 10, 5);
  const std::vector<uint8_t> good = saveState(snes.get());
  for (const Rejection& c : cases) {
    std::vector<uint8_t> image = good;
    c.mutate(image);
    EXPECT_FALSE(snes_loadState(snes.get(), image.data(), static_cast<int>(image.size())))
        << c.what;
    // Fatal, unlike the check above: once a refused image has changed the machine, the later cases
    // would compare against the wrong state.
    ASSERT_EQ(saveState(snes.get()), good) << c.what;
  }
  EXPECT_FALSE(snes_loadState(snes.get(), nullptr, 0));
  // One byte short of the 21-byte header.
  EXPECT_FALSE(snes_loadState(snes.get(), good.data(), 20));
  EXPECT_EQ(saveState(snes.get()), good);
  // An image of another cartridge.
  Machine other = busyMachine(0x2000);
  const std::vector<uint8_t> foreign = saveState(other.get());
  EXPECT_FALSE(snes_loadState(snes.get(), foreign.data(), static_cast<int>(foreign.size())));
  EXPECT_EQ(saveState(snes.get()), good);
  // In-range changes load, and any non-zero byte is a true bool.
  std::vector<uint8_t> changed = good;
  changed[ramAt + 0x1234] ^= 0xFF;
  changed[cpuAt + 4] = 0x7F;  // the processor's i flag
  ASSERT_TRUE(snes_loadState(snes.get(), changed.data(), static_cast<int>(changed.size())));
  EXPECT_EQ(snes->ram[0x1234], good[ramAt + 0x1234] ^ 0xFF);
  EXPECT_TRUE(snes->cpu->i);
}

// Mutated images from a few points of a running machine: every one is either refused or loads
// and runs; none may crash, hang or touch memory out of bounds (run it under the sanitizers).
TEST(Snapshot, MutatedImagesNeverBreakTheMachine) {
  Machine source = busyMachine();
  std::vector<std::vector<uint8_t>> bases;
  for (int i = 0; i < 3; i++) {
    play(source.get(), 2, i);
    const uint16_t line = static_cast<uint16_t>(40 + 80 * i);
    while (source->vPos != line) snes_runCpuCycle(source.get());
    bases.push_back(saveState(source.get()));
  }
  bases.push_back(saveState(source.get()));
  // Fields live outside the big arrays: aim most mutations there.
  const std::pair<int, int> fieldRanges[] = {{0, ramAt},
                                             {cpuAt, ppuAt + 196},
                                             {ppuAt + 65732, ppuAt + 67300},
                                             {apuAt, apuAt + 31},
                                             {spcAt, batteryAt}};
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(12345);
  // One machine serves all rounds. A refused image leaves it where the last loaded one stopped, so
  // later loads start from states that mutated images led to.
  Machine snes = busyMachine();
  int loaded = 0;
  const int rounds = 3000;
  for (int round = 0; round < rounds; round++) {
    std::vector<uint8_t> image = bases[round % bases.size()];
    const int flips = 1 + rng() % 4;
    for (int f = 0; f < flips; f++) {
      int at;
      // One change in eight may land anywhere, big arrays included; the others pick a field range,
      // whose end is exclusive.
      if (rng() % 8 == 0) {
        at = static_cast<int>(rng() % image.size());
      } else {
        const auto& range = fieldRanges[rng() % std::size(fieldRanges)];
        at = range.first + static_cast<int>(rng() % (range.second - range.first));
      }
      image[at] = rng() % 3 == 0 ? static_cast<uint8_t>(image[at] ^ (1 << rng() % 8))
                                 : static_cast<uint8_t>(rng());
    }
    // One image in sixteen is also cut to a random shorter length, possibly to nothing.
    if (rng() % 16 == 0) image.resize(rng() % image.size());
    if (!snes_loadState(snes.get(), image.data(), static_cast<int>(image.size()))) continue;
    loaded++;
    // A few lines of machine time, and a catch-up of the audio unit.
    const uint64_t end = snes->cycles + 3 * 1364;
    while (snes->cycles < end) snes_runCpuCycle(snes.get());
    snes_write(snes.get(), 0x002140, 0);
  }
  // Guards the test itself: over 300 of the 3000 images must load and at least one must be
  // refused, or one of the two paths would go untested.
  EXPECT_GT(loaded, rounds / 10);
  EXPECT_LT(loaded, rounds);
}

}  // namespace
