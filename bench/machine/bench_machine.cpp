// Frames per second of a busy game frame: bench/recomp's program (translated; its main loop
// never waits) on the full machine with the display on (two backgrounds, sprites, an HDMA
// scroll), a sounding voice, auto-joypad and a sprite DMA every frame, set up by a small
// interpreted driver outside the translated pages. Translated and interpreted execution run
// side by side in interleaved rounds (min, median, max). Then the cost of a DMA byte, from
// work RAM to VRAM and from ROM to the WRAM port, in nanoseconds.
// Usage: bench_machine [frames per round] [rounds] [--split]
//   --split also samples where the timed frames spend their time (a CPU-time timer signal
//   records the interrupted instruction, the executable's symbol table names its function):
//   processor, bus and stepping (machine, DMA, cartridge, ports), picture unit, audio unit,
//   and other code (the C library's memset and memcpy, for example).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/snes.h"
#include "gen/rc_rt.h"
#include "tools/vxgen/skeleton.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// LoROM image offset of bank $00 (and $80) addresses $8000-$FFFF.
uint32_t offsetOf(uint32_t adr) { return (adr >> 16 & 0x7F) * 0x8000 + (adr & 0x7FFF); }

// Bytes at consecutive addresses of bank $00, with forward and backward 8-bit branches.
struct Emitter {
  std::vector<uint8_t>& image;
  uint16_t pc;
  void operator()(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) image[offsetOf(pc++)] = b;
  }
  void sta(uint16_t adr, uint8_t val) { (*this)({0xA9, val, 0x8D, uint8_t(adr), uint8_t(adr >> 8)}); }
  void branchTo(uint8_t op, uint16_t target) {
    (*this)({op, uint8_t(target - (pc + 2))});
  }
};

// The sound program, uploaded to audio RAM $0200 by the boot ROM's protocol: a looping square
// wave on voice 0 whose pitch follows port 0.
std::vector<uint8_t> soundProgram(uint16_t* entry) {
  std::vector<uint8_t> p = {0x08, 0x02, 0x08, 0x02, 0, 0, 0, 0};
  p.insert(p.end(), {0xC3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99});
  *entry = static_cast<uint16_t>(0x0200 + p.size());
  const uint8_t regs[][2] = {{0x6C, 0x20}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x00}, {0x3C, 0x00},
                             {0x4D, 0x00}, {0x3D, 0x00}, {0x2D, 0x00}, {0x5D, 0x02}, {0x00, 0x40},
                             {0x01, 0x40}, {0x02, 0x00}, {0x03, 0x04}, {0x04, 0x00}, {0x05, 0x00},
                             {0x07, 0x7F}, {0x5C, 0x00}, {0x4C, 0x01}};
  for (const auto& r : regs) p.insert(p.end(), {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3});
  p.insert(p.end(), {0xE4, 0xF4, 0x8F, 0x02, 0xF2, 0xC4, 0xF3, 0x2F, 0xF7});
  return p;
}

// The program's image with the driver: reset at $00:C000 sets up the picture and the sound
// and continues at the program's own reset code; the NMI at $00:C200 sends the sprite table,
// scrolls, writes a colour and the sound's pitch and keeps auto-joypad on.
std::vector<uint8_t> busyImage() {
  const SkelProgram* p = skel_program();
  std::vector<uint8_t> image(p->image, p->image + p->imageSize);
  // Bank $81: graphics, colours and sprites (any bytes make a busy picture).
  uint32_t seed = 12345;
  for (uint32_t i = 0x8000; i < 0x10000; i++) {
    seed = seed * 1103515245 + 12345;
    image[i] = static_cast<uint8_t>(seed >> 16);
  }
  uint16_t soundEntry = 0;
  const std::vector<uint8_t> sound = soundProgram(&soundEntry);
  const uint16_t soundAt = 0xD000, hdmaAt = 0xD100;
  for (size_t i = 0; i < sound.size(); i++) image[offsetOf(soundAt + i)] = sound[i];
  const uint8_t hdma[] = {0x30, 0x00, 0x00, 0x30, 0x20, 0x00, 0x30, 0x40, 0x00, 0x30, 0x20, 0x00, 0x00};
  for (size_t i = 0; i < sizeof hdma; i++) image[offsetOf(hdmaAt + i)] = hdma[i];

  Emitter a{image, 0xC000};
  // A DMA on channel 0: control and B address, source $81:8000, length; 8-bit accumulator.
  auto dma = [&](uint8_t control, uint8_t bAdr, uint16_t length) {
    a.sta(0x4300, control);
    a.sta(0x4301, bAdr);
    a({0x9C, 0x02, 0x43});  // stz $4302
    a.sta(0x4303, 0x80);
    a.sta(0x4304, 0x81);
    a.sta(0x4305, uint8_t(length));
    a.sta(0x4306, uint8_t(length >> 8));
    a.sta(0x420B, 0x01);
  };
  a({0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A, 0xA9, 0x00, 0x00, 0x5B, 0xE2, 0x20});
  a.sta(0x2100, 0x8F);
  a.sta(0x2105, 0x01);  // mode 1
  a.sta(0x2107, 0x10);  // BG1 map at $1000
  a.sta(0x2108, 0x14);  // BG2 map at $1400
  a({0x9C, 0x0B, 0x21, 0x9C, 0x01, 0x21});  // tiles at 0, sprites at 0
  a.sta(0x212C, 0x13);  // BG1, BG2 and sprites on the main screen
  a.sta(0x2115, 0x80);
  a({0x9C, 0x16, 0x21, 0x9C, 0x17, 0x21});
  dma(0x01, 0x18, 0x8000);  // VRAM words 0-$3FFF
  a({0x9C, 0x21, 0x21});
  dma(0x00, 0x22, 0x0200);  // colours
  // HDMA channel 1: BG1's horizontal scroll.
  a.sta(0x4310, 0x02);
  a.sta(0x4311, 0x0D);
  a.sta(0x4312, uint8_t(hdmaAt));
  a.sta(0x4313, uint8_t(hdmaAt >> 8));
  a({0x9C, 0x14, 0x43});
  a.sta(0x420C, 0x02);
  // The sound program through the boot ROM: wait for $AA/$BB, send, start.
  a({0xC2, 0x10});  // rep #$10
  const uint16_t ipl = a.pc;
  a({0xAD, 0x40, 0x21, 0xC9, 0xAA});
  a.branchTo(0xD0, ipl);
  a({0xAD, 0x41, 0x21, 0xC9, 0xBB});
  a.branchTo(0xD0, ipl);
  a({0xC2, 0x20, 0xA9, 0x00, 0x02, 0x8D, 0x42, 0x21, 0xE2, 0x20});  // $2142 = $0200
  a.sta(0x2141, 0x01);
  a.sta(0x2140, 0xCC);
  const uint16_t kick = a.pc;
  a({0xCD, 0x40, 0x21});
  a.branchTo(0xD0, kick);
  a({0xA2, 0x00, 0x00});  // ldx #0
  const uint16_t byte = a.pc;
  a({0xBF, uint8_t(soundAt), uint8_t(soundAt >> 8), 0x00, 0x8D, 0x41, 0x21, 0x8A, 0x8D, 0x40, 0x21});
  const uint16_t echo = a.pc;
  a({0xCD, 0x40, 0x21});
  a.branchTo(0xD0, echo);
  a({0xE8, 0xE0, uint8_t(sound.size()), uint8_t(sound.size() >> 8)});
  a.branchTo(0xD0, byte);
  a({0xC2, 0x20, 0xA9, uint8_t(soundEntry), uint8_t(soundEntry >> 8), 0x8D, 0x42, 0x21, 0xE2, 0x20});
  a({0x9C, 0x41, 0x21, 0x8A, 0x1A, 0x1A, 0x8D, 0x40, 0x21});
  const uint16_t start = a.pc;
  a({0xCD, 0x40, 0x21});
  a.branchTo(0xD0, start);
  a.sta(0x2100, 0x0F);
  a({0x4C, 0x00, 0x80});  // jmp $8000: the program's reset code

  a.pc = 0xC200;
  a({0xC2, 0x30, 0x48, 0xDA, 0x5A, 0x8B, 0x0B});  // rep #$30; pha phx phy phb phd
  a({0xF4, 0x00, 0x00, 0x2B, 0x4B, 0xAB});        // pea #0; pld; phk; plb
  a({0xE2, 0x20, 0xAD, 0x10, 0x42});               // sep #$20; lda $4210
  a.sta(0x4200, 0x81);
  a({0x9C, 0x02, 0x21, 0x9C, 0x03, 0x21});
  dma(0x00, 0x04, 544);  // sprite table
  a({0xE6, 0x40, 0xA5, 0x40, 0x8D, 0x0F, 0x21, 0x9C, 0x0F, 0x21});  // BG2 scroll from a counter
  a({0x8D, 0x40, 0x21, 0x9C, 0x21, 0x21, 0x8D, 0x22, 0x21, 0x8D, 0x22, 0x21});
  a({0xC2, 0x30, 0x2B, 0xAB, 0x7A, 0xFA, 0x68, 0x40});  // rep #$30; pld plb ply plx pla; rti

  image[offsetOf(0xFFFC)] = 0x00, image[offsetOf(0xFFFD)] = 0xC0;
  image[offsetOf(0xFFEA)] = 0x00, image[offsetOf(0xFFEB)] = 0xC2;
  return image;
}

Snes* machine(const std::vector<uint8_t>& image) {
  Snes* s = snes_init();
  SnesPrintFn print = snes_setPrint(nullptr);  // the load's report lines are dropped
  snes_loadRom(s, image.data(), static_cast<int>(image.size()));
  snes_setPrint(print);
  return s;
}

uint64_t executed() { return rc_icount + g_missRom + g_missRam; }

void runFrames(Snes* s, CpuExecHook hook, int frames) {
  for (int f = 0; f < frames; f++) {
    snes_setButtonState(s, 1, f % 12, (f / 12) & 1);
    cpu_execHook = hook;
    snes_runFrame(s);
    cpu_execHook = nullptr;
  }
}

std::vector<uint8_t> snapshot(Snes* s) {
  std::vector<uint8_t> v(snes_saveState(s, nullptr));
  snes_saveState(s, v.data());
  return v;
}

struct Stats {
  std::vector<double> v;
  double min() const { return *std::min_element(v.begin(), v.end()); }
  double max() const { return *std::max_element(v.begin(), v.end()); }
  double median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

// Nanoseconds per byte of `count` DMAs of 64 KiB on channel 0 from the start's state, each
// started by a write to MDMAEN and run at the processor's next accesses.
double dmaNsPerByte(const std::vector<uint8_t>& image, const std::vector<uint8_t>& start, uint8_t control,
                    uint8_t bAdr, uint32_t source, int count) {
  Snes* s = machine(image);
  snes_loadState(s, start.data(), static_cast<int>(start.size()));
  const double t0 = now();
  for (int k = 0; k < count; k++) {
    const uint8_t regs[][2] = {{0x00, control},           {0x01, bAdr},      {0x02, uint8_t(source)},
                               {0x03, uint8_t(source >> 8)}, {0x04, uint8_t(source >> 16)}, {0x05, 0}, {0x06, 0}};
    for (const auto& r : regs) snes_write(s, 0x4300 | r[0], r[1]);
    snes_write(s, 0x2181, 0), snes_write(s, 0x2182, 0), snes_write(s, 0x2183, 1);
    snes_write(s, 0x420B, 0x01);
    while (s->dma->dmaState != dmaIdle) snes_runCpuCycle(s);
  }
  const double t = now() - t0;
  snes_free(s);
  return t * 1e9 / (count * 65536.0);
}

// Sampling: the instruction address at each CPU-time tick, by the mode being timed.
constexpr int kMaxSamples = 1 << 20;
uintptr_t g_samples[2][kMaxSamples];
volatile sig_atomic_t g_sampleCount[2];
volatile sig_atomic_t g_mode = -1;  // 0 translated, 1 interpreted, -1 not sampling

void onTick(int, siginfo_t*, void* context) {
  const int mode = g_mode;
  if (mode < 0 || g_sampleCount[mode] >= kMaxSamples) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  const uintptr_t pc = uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
  const uintptr_t pc = uc->uc_mcontext.pc;
#else
  const uintptr_t pc = 0;
#endif
  const int n = g_sampleCount[mode];
  g_samples[mode][n] = pc;
  g_sampleCount[mode] = n + 1;
}

void startSampling() {
  struct sigaction sa = {};
  sa.sa_sigaction = onTick;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGPROF, &sa, nullptr);
  itimerval t = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_PROF, &t, nullptr);
}

void stopSampling() {
  itimerval t = {};
  setitimer(ITIMER_PROF, &t, nullptr);
}

// The functions of the executable's symbol table: start (as loaded), size and name.
struct Function {
  uintptr_t start, size;
  std::string name;
};

std::vector<Function> functions() {
  std::vector<Function> out;
  FILE* f = fopen("/proc/self/exe", "rb");
  if (!f) return out;
  std::vector<uint8_t> file;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
  fclose(f);
  if (file.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  // Position-independent executables load at an offset: where the program headers are
  // against where the file puts them.
  uintptr_t bias = 0;
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(file.data() + eh->e_phoff);
  for (int i = 0; i < eh->e_phnum; i++) {
    if (phdrs[i].p_type == PT_PHDR) bias = getauxval(AT_PHDR) - phdrs[i].p_vaddr;
  }
  for (int i = 0; i < eh->e_shnum; i++) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    const char* names = reinterpret_cast<const char*>(file.data() + sections[sections[i].sh_link].sh_offset);
    for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); k++) {
      if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_value == 0) continue;
      out.push_back({syms[k].st_value, syms[k].st_size, names + syms[k].st_name});
    }
  }
  for (Function& fn : out) fn.start += bias;
  std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
  return out;
}

enum Part { partProcessor, partBus, partPicture, partAudio, partOther, partCount };
const char* const partNames[partCount] = {"processor", "bus and stepping", "picture unit", "audio unit", "other"};

Part partOf(const std::string& name) {
  auto has = [&](const char* w) { return name.find(w) != std::string::npos; };
  if (has("ppu_")) return partPicture;
  if (has("apu_") || has("spc_") || has("dsp_")) return partAudio;
  if (has("cpu_") || has("rc_chunk") || has("hookRecomp") || has("hookDispatch") || has("covMark")) {
    return partProcessor;
  }
  if (has("snes_") || has("dma_") || has("cart_") || has("input_")) return partBus;
  return partOther;
}

void printSplit(const char* what, int mode, const std::vector<Function>& fns) {
  int counts[partCount] = {};
  const int total = g_sampleCount[mode];
  for (int i = 0; i < total; i++) {
    const uintptr_t pc = g_samples[mode][i];
    auto it = std::upper_bound(fns.begin(), fns.end(), pc, [](uintptr_t v, const Function& f) { return v < f.start; });
    Part part = partOther;
    if (it != fns.begin() && pc < std::prev(it)->start + std::max<uintptr_t>(std::prev(it)->size, 1)) {
      part = partOf(std::prev(it)->name);
    }
    counts[part]++;
  }
  std::printf("  %s (%d samples):", what, total);
  for (int p = 0; p < partCount; p++) std::printf(" %s %.1f%%%s", partNames[p], total ? 100.0 * counts[p] / total : 0.0, p + 1 < partCount ? "," : "\n");
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600, rounds = 9;
  bool split = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--split")) {
      split = true;
    } else {
      numbers.push_back(std::atoi(argv[i]));
    }
  }
  if (numbers.size() > 0 && numbers[0] > 0) frames = numbers[0];
  if (numbers.size() > 1 && numbers[1] > 0) rounds = numbers[1];
  if (!covAlloc()) return 1;
  const std::vector<uint8_t> image = busyImage();

  // The start: the driver's set-up and the sound upload, then a few frames of the loop.
  Snes* base = machine(image);
  runFrames(base, hookRecomp, 30);
  const std::vector<uint8_t> start = snapshot(base);
  snes_free(base);

  if (split) startSampling();
  Stats translated, interpreted;
  uint64_t count = 0, interp = 0;
  bool identical = true;
  for (int r = 0; r < rounds; r++) {
    Snes* st = machine(image);
    Snes* si = machine(image);
    snes_loadState(st, start.data(), static_cast<int>(start.size()));
    snes_loadState(si, start.data(), static_cast<int>(start.size()));
    const uint64_t e0 = executed(), i0 = g_missRom + g_missRam;
    double t0 = now();
    g_mode = 0;
    runFrames(st, hookRecomp, frames);
    g_mode = -1;
    translated.v.push_back(frames / (now() - t0));
    count = executed() - e0;
    interp = g_missRom + g_missRam - i0;
    t0 = now();
    g_mode = 1;
    runFrames(si, nullptr, frames);
    g_mode = -1;
    interpreted.v.push_back(frames / (now() - t0));
    identical &= snapshot(st) == snapshot(si);
    snes_free(st);
    snes_free(si);
  }
  std::printf("busy frame: %.1f k instructions per frame (%.2f%% interpreted), %d frames x %d rounds, "
              "identical end state: %s\n",
              count / 1e3 / frames, 100.0 * interp / count, frames, rounds, identical ? "yes" : "NO");
  std::printf("  translated:  %7.1f fps median (min %.1f, max %.1f)\n", translated.median(), translated.min(),
              translated.max());
  std::printf("  interpreted: %7.1f fps median (min %.1f, max %.1f)\n", interpreted.median(),
              interpreted.min(), interpreted.max());
  Stats fromRam, toPort;
  for (int r = 0; r < rounds; r++) {
    fromRam.v.push_back(dmaNsPerByte(image, start, 0x01, 0x18, 0x7E0000, 40));
    toPort.v.push_back(dmaNsPerByte(image, start, 0x00, 0x80, 0x818000, 40));
  }
  std::printf("DMA byte: work RAM to VRAM %.2f ns median (min %.2f, max %.2f), ROM to the WRAM port %.2f ns "
              "median (min %.2f, max %.2f)\n",
              fromRam.median(), fromRam.min(), fromRam.max(), toPort.median(), toPort.min(), toPort.max());
  if (!split) return identical ? 0 : 1;

  stopSampling();
  const std::vector<Function> fns = functions();
  std::printf("time split (sampled):\n");
  printSplit("translated ", 0, fns);
  printSplit("interpreted", 1, fns);
  return identical ? 0 : 1;
}
