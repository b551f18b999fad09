// The emulated console: owns every component and the master-cycle timing.
#pragma once

#include <cstdint>

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct CartHeader;
struct Input;
struct StateHandler;

// Who makes an access to work RAM (Snes::ramObserver).
enum RamAgent : uint8_t { ramByCpu = 0, ramByDma = 1, ramByHdma = 2 };
struct RamAccess {
  uint32_t index;   // in Snes::ram
  bool write;
  bool port;        // through the WRAM port ($2180)
  uint8_t agent;    // RamAgent
  uint8_t channel;  // of a DMA or HDMA
  bool operator==(const RamAccess&) const = default;
};

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  bool palTiming;
  Input* input1;
  Input* input2;
  uint8_t ram[0x20000];
  uint32_t ramAdr;
  uint16_t hPos;
  uint16_t vPos;
  uint32_t frames;
  uint64_t cycles;
  uint64_t syncCycle;
  double apuCatchupCycles;
  bool hIrqEnabled;
  bool vIrqEnabled;
  bool nmiEnabled;
  uint16_t hTimer;
  uint16_t vTimer;
  bool inNmi;
  bool irqCondition;
  bool inIrq;
  bool inVblank;
  uint16_t portAutoRead[4];
  bool autoJoyRead;
  uint16_t autoJoyTimer;
  bool ppuLatch;
  uint8_t multiplyA;
  uint16_t multiplyResult;
  uint16_t divideA;
  uint16_t divideResult;
  bool fastMem;
  uint8_t openBus;
  // Not in the snapshot. apuCatchupCycles holds the debt as of this value of `cycles`; the
  // steps since then are added when the debt is needed (snes_apuDebt).
  uint64_t apuDebtCycles;
  // Reference stepping for the tests: every step one by one, the debt added at each step, no
  // fast path and no idles in bulk. Same results, only slower.
  bool plainStep;
  // The quiet span of the fast path (snes.cpp); quietLimit 0 when there is none.
  uint16_t quietFrom;
  uint16_t quietLimit;
  uint16_t quietLine;
  // By 8 KiB page of the 24-bit address: the memory of the pages whose accesses have no side
  // effect (null: the full decoding). Set by snes_mapPages.
  const uint8_t* readPages[2048];
  uint8_t* writePages[2048];
  // Not in the snapshot; null but in the tests (snes_setRamObserver): told of every access to
  // work RAM, at its address or through the port, before it is made. ramAgent and ramChannel
  // say who makes the accesses of the moment: the DMA unit sets them for its transfers and
  // table reads.
  void (*ramObserver)(Snes* snes, const RamAccess& access);
  uint8_t ramAgent;
  uint8_t ramChannel;
};

// Pixel formats of the host picture (4 bytes per pixel).
enum { pixelFormatXRGB = 0, pixelFormatRGBX = 1 };

Snes* snes_init();
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);
void snes_handleState(Snes* snes, StateHandler* sh);
void snes_runFrame(Snes* snes);
// For embedders: one processor step, one audio-processor instruction.
void snes_runCpuCycle(Snes* snes);
void snes_runSpcCycle(Snes* snes);

// Timing, used by DMA.
void snes_runCycles(Snes* snes, int cycles);
void snes_syncCycles(Snes* snes, bool start, int syncCycles);
// Master cycles of a processor access at a 24-bit address (6, 8 or 12).
int snes_getAccessTime(Snes* snes, uint32_t adr);
// The audio debt brought up to date, and set as of now.
double snes_apuDebt(Snes* snes);
void snes_setApuDebt(Snes* snes, double debt);
// `sum` with `step` (> 0) added `count` times, bit for bit as the additions one by one give,
// in a few operations per binary exponent range.
double snes_repeatAdd(double sum, double step, uint64_t count);
// Builds readPages and writePages for the loaded cartridge; with a work-RAM observer, work RAM
// is left to the full decoding, so that the processor's accesses reach the observer too.
void snes_mapPages(Snes* snes);
// Sets (or, null, removes) the work-RAM observer and maps the pages again.
void snes_setRamObserver(Snes* snes, void (*observer)(Snes* snes, const RamAccess& access));
// Range checks of a loaded snapshot, over the machine and every component.
bool snes_stateValid(const Snes* snes);

// Bus. The cpu callbacks take time; snes_read/snes_write/snes_rread do not.
uint8_t snes_readBBus(Snes* snes, uint8_t adr);
void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val);
uint8_t snes_read(Snes* snes, uint32_t adr);
void snes_write(Snes* snes, uint32_t adr, uint8_t val);
uint8_t snes_rread(Snes* snes, uint32_t adr);
uint8_t snes_cpuRead(void* mem, uint32_t adr);
void snes_cpuWrite(void* mem, uint32_t adr, uint8_t val);
void snes_cpuIdle(void* mem, bool waiting);

// Host-facing calls (snes_other). A null buffer asks saveBattery and saveState for the size only.
// loadRom prints why it refuses an image; loadState refuses, leaving the machine unchanged,
// any image that is not a complete, in-range snapshot of a machine with the same cartridge.
bool snes_loadRom(Snes* snes, const uint8_t* data, int length);
// Parses and scores the header candidate at image offset `location` (CartHeader in snes/cart.h).
void readHeader(const uint8_t* data, int length, int location, CartHeader* header);
void snes_setButtonState(Snes* snes, int player, int button, bool pressed);
void snes_setPixelFormat(Snes* snes, int pixelFormat);
void snes_setPixels(Snes* snes, uint8_t* pixelData);
void snes_setSamples(Snes* snes, int16_t* sampleData, int samplesPerFrame);
// The sound unit's output ring of snesSampleRingPairs interleaved stereo pairs (left, right):
// *written gets the pairs written so far (16 bits, wrapping); pair p is at
// ring[2 * (p % snesSampleRingPairs)].
enum { snesSampleRingPairs = 1024 };
const int16_t* snes_sampleRing(const Snes* snes, uint16_t* written);
// For reports: the processor's program bank (bits 16-23) and program counter (bits 0-15).
uint32_t snes_programCounter(const Snes* snes);
// For screenshots: switches the sub screen off and leaves on the main screen only the layers
// whose bit is set in mask (bits 0-3 BG1-BG4, bit 4 OBJ), until the game next writes those
// registers; and sets the backdrop, CGRAM colour 0 (BGR555).
void snes_setLayerMask(Snes* snes, unsigned mask);
void snes_setBackdrop(Snes* snes, uint16_t color);
// Where the machine's report lines (snes_loadRom's) go, one formatted line per call:
// standard output until set; null drops them. Returns the route it replaces.
typedef void (*SnesPrintFn)(const char* line);
SnesPrintFn snes_setPrint(SnesPrintFn print);
int snes_saveBattery(Snes* snes, uint8_t* data);
bool snes_loadBattery(Snes* snes, uint8_t* data, int size);
int snes_saveState(Snes* snes, uint8_t* data);
bool snes_loadState(Snes* snes, const uint8_t* data, int size);
