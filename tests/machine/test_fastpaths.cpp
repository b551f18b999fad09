// The machine's shortcuts (audio debt added when needed, idles in bulk, the bus fast path)
// against plain two-cycle stepping: the same programs on a plain machine and a normal one
// leave identical snapshots and pictures after every frame.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "machine_test.h"

namespace {

const double perStepNtsc = 2 * 1025280 / 21477272.7;
const double perStepPal = 2 * 1025280 / 21281370.0;

TEST(FastPaths, RepeatedAdditionMatchesOneByOne) {
  std::mt19937_64 rng(17);
  // Starting debts around every place a frame passes (the tie range [1, 2) included), the
  // tests' far negative debt, and large sums.
  std::vector<double> starts = {0.0, 0.5, 1.0, 1.5, 2.0 - 1e-12, -11.75, -0.25, 1700.3, 16383.99,
                                -1e9, 1e9, 3e15};
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  for (int i = 0; i < 40; i++) starts.push_back(frac(rng) * 20000 - 300);
  for (int i = 0; i < 10; i++) starts.push_back(std::ldexp(1.0, i) - frac(rng) * 1e-9);
  for (double step : {perStepNtsc, perStepPal}) {
    for (double start : starts) {
      for (uint64_t count : {uint64_t{1}, uint64_t{7}, uint64_t{180}, uint64_t{20000},
                             uint64_t{rng() % 200000}}) {
        double sequential = start;
        for (uint64_t n = 0; n < count; n++) sequential += step;
        const double bulk = snes_repeatAdd(start, step, count);
        EXPECT_EQ(std::memcmp(&bulk, &sequential, sizeof bulk), 0)
            << "start " << start << " count " << count << ": " << bulk << " vs " << sequential;
      }
    }
  }
}

// A native-mode program at $00:8000 (8-bit accumulator, 16-bit index registers after the
// prologue) with NMI and IRQ handlers; `body` emits the rest.
RomImage program(const std::function<void(RomWriter&)>& body, RomSpec spec = {}) {
  RomImage rom = romkit_create(spec);
  RomWriter w = romkit_at(rom, 0x00C000);
  const uint32_t nmi = w.adr;
  romkit_emit(w, {0x48, 0xAD, 0x10, 0x42, 0xE6, 0x12, 0x68, 0x40});  // pha lda $4210 inc $12 pla rti
  const uint32_t irq = w.adr;
  // pha; lda $4211; lda $13; clc; adc #$25; sta $13; sta $4207 (the next H position); pla; rti
  romkit_emit(w, {0x48, 0xAD, 0x11, 0x42, 0xA5, 0x13, 0x18, 0x69, 0x25, 0x85, 0x13, 0x8D, 0x07,
                  0x42, 0x68, 0x40});
  w = romkit_at(rom, 0x008000);
  romkit_emit(w, {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A, 0xE2, 0x20});
  body(w);
  EXPECT_TRUE(w.ok);
  romkit_setVector(rom, romVectorReset, 0x8000);
  romkit_setVector(rom, romVectorNmi, nmi & 0xFFFF);
  romkit_setVector(rom, romVectorIrq, irq & 0xFFFF);
  romkit_finish(rom);
  return rom;
}

void sta(RomWriter& w, uint16_t adr, uint8_t val) {
  romkit_emit(w, {0xA9, val, 0x8D, static_cast<uint8_t>(adr), static_cast<uint8_t>(adr >> 8)});
}

// wai; <extra>; bra back to the wai
void waitLoop(RomWriter& w, std::initializer_list<uint8_t> extra = {}) {
  const uint32_t loop = w.adr;
  romkit_emit(w, {0xCB});
  romkit_emit(w, extra);
  romkit_emit(w, {0x80, romkit_rel8(w, loop)});
}

// H and V IRQ positions (both 9 bits: the high bits start set).
void irqAt(RomWriter& w, uint8_t h, uint8_t v) {
  sta(w, 0x4207, h);
  sta(w, 0x4208, 0x00);
  sta(w, 0x4209, v);
  sta(w, 0x420A, 0x00);
}

void displayOn(RomWriter& w) {
  sta(w, 0x2105, 0x01);  // mode 1
  sta(w, 0x212C, 0x13);  // BG1, BG2 and sprites
  sta(w, 0x2100, 0x0F);
}

// HDMA channel 1 writes BG1's horizontal scroll from a table at $00:E000.
void hdmaScroll(RomImage& rom, RomWriter& w) {
  romkit_put(rom, 0x00E000, {0x20, 0x08, 0x00, 0x90, 0x10, 0x00, 0x40, 0x18, 0x00, 0x00});
  sta(w, 0x4310, 0x02);
  sta(w, 0x4311, 0x0D);
  sta(w, 0x4312, 0x00);
  sta(w, 0x4313, 0xE0);
  sta(w, 0x4314, 0x00);
  sta(w, 0x420C, 0x02);
}

struct Workload {
  std::string what;
  std::function<RomImage()> image;
};

std::vector<Workload> workloads() {
  std::vector<Workload> v;
  v.push_back({"busy loop, LoROM", [] { return romkit_busyLoop(romLoRom); }});
  v.push_back({"busy loop, HiROM", [] { return romkit_busyLoop(romHiRom); }});
  v.push_back({"busy loop, ExHiROM", [] { return romkit_busyLoop(romExHiRom); }});
  v.push_back({"busy loop, PAL", [] {
                 RomImage rom = romkit_busyLoop(romLoRom);
                 rom.spec.region = 2;
                 romkit_finish(rom);
                 return rom;
               }});
  v.push_back({"wait for NMI with auto-joypad, display on, audio port reads", [] {
                 return program([](RomWriter& w) {
                   displayOn(w);
                   sta(w, 0x4200, 0x81);
                   waitLoop(w, {0xAD, 0x40, 0x21, 0x8D, 0x41, 0x21, 0xE6, 0x10});  // lda $2140 sta $2141 inc $10
                 });
               }});
  for (uint8_t enable : {0x11, 0x21, 0x31}) {
    v.push_back({"IRQ wakes WAI, $4200 = " + std::to_string(enable), [enable] {
                   return program([enable](RomWriter& w) {
                     irqAt(w, 0x40, 0x50);
                     sta(w, 0x4200, enable);
                     romkit_emit(w, {0x58});  // cli
                     waitLoop(w, {0xE6, 0x10});
                   });
                 }});
  }
  // Switching between H+V and V-only on the IRQ's line raises the V-only IRQ mid-line.
  v.push_back({"IRQ mode switched on its line", [] {
                 return program([](RomWriter& w) {
                   irqAt(w, 0x40, 0x50);
                   sta(w, 0x4200, 0x31);
                   romkit_emit(w, {0x58});
                   // lda $10; eor #$10; sta $10; ora #$21; sta $4200
                   waitLoop(w, {0xA5, 0x10, 0x49, 0x10, 0x85, 0x10, 0x09, 0x21, 0x8D, 0x00, 0x42});
                 });
               }});
  v.push_back({"IRQ taken while busy, H and V", [] {
                 return program([](RomWriter& w) {
                   irqAt(w, 0x10, 0x30);
                   sta(w, 0x4200, 0xB1);
                   romkit_emit(w, {0x58});
                   const uint32_t loop = w.adr;
                   romkit_emit(w, {0xE6, 0x10, 0xA5, 0x10, 0x8F, 0x00, 0x20, 0x7E, 0xEA});
                   romkit_emit(w, {0x80, romkit_rel8(w, loop)});
                 });
               }});
  v.push_back({"DMA started just before WAI, HDMA every line", [] {
                 return program([](RomWriter& w) {
                   displayOn(w);
                   hdmaScroll(*w.image, w);
                   sta(w, 0x4300, 0x01);
                   sta(w, 0x4301, 0x18);
                   sta(w, 0x4304, 0x7E);
                   sta(w, 0x4306, 0x01);  // 256 bytes
                   sta(w, 0x4200, 0x81);
                   const uint32_t loop = w.adr;
                   sta(w, 0x420B, 0x01);
                   romkit_emit(w, {0xCB, 0xE6, 0x10});  // wai; inc $10
                   romkit_emit(w, {0x80, romkit_rel8(w, loop)});
                 });
               }});
  v.push_back({"STP with NMI enabled", [] {
                 return program([](RomWriter& w) {
                   displayOn(w);
                   sta(w, 0x4200, 0x80);
                   romkit_emit(w, {0xDB});
                 });
               }});
  // FastROM code in bank $80 over ROM, work RAM, its low mirror and battery RAM.
  for (uint32_t ramSize : {0x2000u, 0x800u}) {
    v.push_back({"FastROM and battery RAM of " + std::to_string(ramSize) + " bytes", [ramSize] {
                   RomSpec spec;
                   spec.fastRom = true;
                   spec.ramSize = ramSize;
                   return program(
                       [](RomWriter& w) {
                         sta(w, 0x420D, 0x01);
                         sta(w, 0x4200, 0x81);
                         romkit_emit(w, {0x5C, 0x00, 0x90, 0x80});  // jml $80:9000
                         w.adr = 0x809000;
                         const uint32_t outer = w.adr;
                         romkit_emit(w, {0xA2, 0x00, 0x00});  // ldx #0
                         const uint32_t inner = w.adr;
                         romkit_emit(w, {0xBF, 0x00, 0x80, 0xC0});  // lda $C08000,x
                         romkit_emit(w, {0x7F, 0x00, 0x20, 0x7E});  // adc $7E2000,x
                         romkit_emit(w, {0x9F, 0x00, 0x01, 0x70});  // sta $700100,x
                         romkit_emit(w, {0x7F, 0x00, 0x00, 0x70});  // adc $700000,x
                         romkit_emit(w, {0x9D, 0x00, 0x10});        // sta $1000,x
                         romkit_emit(w, {0x9F, 0x00, 0x20, 0x7E});  // sta $7E2000,x
                         romkit_emit(w, {0xE8, 0xE0, 0x00, 0x04});  // inx; cpx #$0400
                         romkit_emit(w, {0xD0, romkit_rel8(w, inner)});
                         romkit_emit(w, {0xEE, 0x0D, 0x42});  // inc $420D: FastROM off and on
                         romkit_emit(w, {0x80, romkit_rel8(w, outer)});
                       },
                       spec);
                 }});
  }
  return v;
}

// Every byte of a fast-path page is the byte the full decoding reads, and a write through
// the page lands where the full decoding writes, for every map and battery RAM size.
TEST(FastPaths, PagesReachWhatTheFullDecodingReaches) {
  std::mt19937 rng(5);
  for (RomMap map : {romLoRom, romHiRom, romExHiRom}) {
    for (uint32_t ramSize : {0u, 0x800u, 0x2000u, 0x8000u}) {
      RomSpec spec;
      spec.map = map;
      spec.size = map == romExHiRom ? 0x410000 : 0x40000;
      spec.ramSize = ramSize;
      RomImage rom = romkit_create(spec);
      for (size_t i = 0; i < rom.data.size(); i++) rom.data[i] = static_cast<uint8_t>(i * 7 ^ i >> 11);
      romkit_finish(rom);
      Machine snes = loadMachine(rom);
      for (uint8_t& b : snes->ram) b = rng() & 0xFF;
      for (size_t i = 0; i < ramSize; i++) snes->cart->ram[i] = rng() & 0xFF;
      int readable = 0, writable = 0;
      for (uint32_t page = 0; page < 2048; page++) {
        for (uint32_t offset : {0u, 1u, 0x1FFFu, static_cast<uint32_t>(rng() & 0x1FFF)}) {
          const uint32_t adr = page << 13 | offset;
          if (const uint8_t* p = snes->readPages[page]) {
            ASSERT_EQ(p[offset], snes_rread(snes.get(), adr)) << std::hex << adr;
            readable++;
          }
          if (uint8_t* p = snes->writePages[page]) {
            const uint8_t old = p[offset];
            snes_write(snes.get(), adr, static_cast<uint8_t>(old ^ 0x5A));
            ASSERT_EQ(p[offset], old ^ 0x5A) << std::hex << adr;
            writable++;
          }
        }
      }
      EXPECT_GT(readable, 0);
      // Work RAM's 16 pages and its 128 low mirrors; battery RAM's only from a page up.
      EXPECT_EQ(writable > 4 * 144, ramSize >= 0x2000) << map << " " << ramSize;
    }
  }
}

// Frames on a plain machine and a normal one, compared after each frame.
TEST(FastPaths, ShortcutsLeaveEveryFrameAsPlainSteppingDoes) {
  for (const Workload& s : workloads()) {
    const RomImage rom = s.image();
    Machine plain = loadMachine(rom);
    Machine fast = loadMachine(rom);
    plain->plainStep = true;
    for (int frame = 0; frame < 8; frame++) {
      for (Snes* m : {plain.get(), fast.get()}) {
        snes_setButtonState(m, 1, frame % 12, true);
        snes_setButtonState(m, 2, (frame + 5) % 12, frame & 1);
        snes_runFrame(m);
      }
      ASSERT_EQ(saveState(plain.get()), saveState(fast.get())) << s.what << ", frame " << frame;
      ASSERT_EQ(std::memcmp(plain->ppu->pixelBuffer, fast->ppu->pixelBuffer,
                            sizeof(plain->ppu->pixelBuffer)),
                0)
          << s.what << ", frame " << frame;
    }
    EXPECT_GT(fast->frames, 6u) << s.what;
    if (s.what.find("IRQ") != std::string::npos) {
      EXPECT_GT(fast->ram[0x13], 0) << s.what;  // the IRQ handler ran
    }
  }
}

// A snapshot taken mid-frame on one kind of machine continues identically on the other.
TEST(FastPaths, SnapshotsCrossBetweenPlainAndNormalStepping) {
  const RomImage rom = romkit_busyLoop(romLoRom);
  Machine a = loadMachine(rom);
  for (int i = 0; i < 3; i++) snes_runFrame(a.get());
  snes_runCycles(a.get(), 12346);
  const std::vector<uint8_t> image = saveState(a.get());
  Machine plain = loadMachine(rom);
  Machine fast = loadMachine(rom);
  plain->plainStep = true;
  ASSERT_TRUE(snes_loadState(plain.get(), image.data(), static_cast<int>(image.size())));
  ASSERT_TRUE(snes_loadState(fast.get(), image.data(), static_cast<int>(image.size())));
  for (int i = 0; i < 3; i++) {
    snes_runFrame(plain.get());
    snes_runFrame(fast.get());
  }
  EXPECT_EQ(saveState(plain.get()), saveState(fast.get()));
}

}  // namespace
