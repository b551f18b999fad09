// Translated code against the interpreter on the same program: on a flat memory (the code's
// own cost) and on the full machine (the cost in play), in instructions per second; the
// image guard's byte test per instruction; and the guard check at start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "gen/rc_rt.h"
#include "tools/vxgen/skeleton.h"

namespace vxng {
extern const RcChunkFn* const rc_banks[256];
}

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The flat harness: no bus timing, just memory; the machine record only for the exit test.
struct Flat {
  Snes snes;
  uint8_t* mem;
};
uint8_t flatRead(void* m, uint32_t a) { return reinterpret_cast<Flat*>(m)->mem[a]; }
void flatWrite(void* m, uint32_t a, uint8_t v) { reinterpret_cast<Flat*>(m)->mem[a] = v; }
void flatIdle(void*, bool) {}

// hookRecomp's dispatch over another program's tables (to compare with and without the guard).
const RcChunkFn* const* g_banks;
bool hookBanks(Cpu* cpu) { return hookDispatch(g_banks, cpu); }

constexpr int kRounds = 15;

uint64_t executed() { return rc_icount + g_missRom + g_missRam; }

Cpu* flatMachine(Flat& f) {
  const SkelProgram* p = skel_program();
  f.mem = static_cast<uint8_t*>(calloc(1 << 24, 1));
  for (uint32_t b : {0x00u, 0x80u, 0x81u})
    for (uint32_t o = 0x8000; o < 0x10000; o++) f.mem[b << 16 | o] = p->image[skel_romOffset(b << 16 | o)];
  Cpu* cpu = cpu_init(&f.snes, flatRead, flatWrite, flatIdle);
  cpu_reset(cpu, true);
  return cpu;
}

// Instructions per second of n instructions from the state after the program's reset code.
double flatRun(CpuExecHook hook, uint64_t n) {
  Flat f{};
  Cpu* cpu = flatMachine(f);
  for (int i = 0; i < 100; i++) cpu_runOpcode(cpu);  // the reset code, interpreted
  cpu_execHook = hook;
  uint64_t start = executed(), done = 0;
  double t0 = now();
  if (hook) {
    while (executed() - start < n) cpu_runOpcode(cpu);
    done = executed() - start;
  } else {
    for (uint64_t i = 0; i < n; i++) cpu_runOpcode(cpu);
    done = n;
  }
  double t = now() - t0;
  cpu_execHook = nullptr;
  cpu_free(cpu);
  free(f.mem);
  return done / t;
}

// A machine with the program's image (the load's report lines are dropped).
Snes* machine() {
  const SkelProgram* p = skel_program();
  Snes* s = snes_init();
  snes_setPrint(nullptr);
  snes_loadRom(s, p->image, (int)p->imageSize);
  return s;
}

// Seconds for `frames` frames; *count gets the instructions they executed (known only when a
// counting hook ran).
double machineRun(Snes* s, CpuExecHook hook, int frames, uint64_t* count) {
  uint64_t start = executed();
  double t0 = now();
  for (int f = 0; f < frames; f++) {
    cpu_execHook = hook;
    snes_runFrame(s);
    cpu_execHook = nullptr;
  }
  double t = now() - t0;
  if (count) *count = executed() - start;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 600;
  uint64_t n = 5000000;
  if (!covAlloc()) return 1;

  printf("program: %d translated entries; best of %d interleaved rounds\n", rc_insn_count, kRounds);
  // Flat memory. Rounds interleave the variants so that a busy machine slows all alike.
  double fi = 0, ft = 0, fg = 0, fn = 0;
  for (int r = 0; r < kRounds; r++) {
    fi = std::max(fi, flatRun(nullptr, n));
    ft = std::max(ft, flatRun(hookRecomp, n));
    g_banks = rc_banks;
    fg = std::max(fg, flatRun(hookBanks, n));
    g_banks = vxng::rc_banks;
    fn = std::max(fn, flatRun(hookBanks, n));
  }
  printf("flat memory:  interpreted %.1f M instructions/s, translated %.1f M/s, ratio %.2f\n", fi / 1e6, ft / 1e6,
         ft / fi);
  printf("              guard's byte test: %.1f M/s with it, %.1f M/s without (%.1f%% slower)\n", fg / 1e6,
         fn / 1e6, 100 * (fn / fg - 1));

  // The full machine: the same frames both ways. The translated run counts the instructions
  // (translated plus interpreted); the interpreted run executes exactly the same ones, which
  // the identical end state confirms.
  double ti = 1e9, tt = 1e9, tg = 1e9, tn = 1e9;
  uint64_t count = 0, interpreted = 0;
  bool identical = true;
  for (int r = 0; r < kRounds; r++) {
    Snes* st = machine();
    Snes* si = machine();
    uint64_t interp0 = g_missRom + g_missRam;
    tt = std::min(tt, machineRun(st, hookRecomp, frames, &count));
    interpreted = g_missRom + g_missRam - interp0;
    ti = std::min(ti, machineRun(si, nullptr, frames, nullptr));
    int size = snes_saveState(st, nullptr);
    std::vector<uint8_t> a(size), b(size);
    snes_saveState(st, a.data());
    snes_saveState(si, b.data());
    identical &= a == b;
    snes_free(st);
    snes_free(si);
    Snes* sg = machine();
    Snes* sn = machine();
    g_banks = rc_banks;
    tg = std::min(tg, machineRun(sg, hookBanks, frames, nullptr));
    g_banks = vxng::rc_banks;
    tn = std::min(tn, machineRun(sn, hookBanks, frames, nullptr));
    snes_free(sg);
    snes_free(sn);
  }
  printf("full machine: %d frames, %.1f k instructions per frame (%.2f%% interpreted), identical end state: %s\n",
         frames, count / 1e3 / frames, 100.0 * interpreted / count, identical ? "yes" : "NO");
  printf("              interpreted %.2f M instructions/s (%.0f fps), translated %.2f M/s (%.0f fps), ratio %.2f\n",
         count / ti / 1e6, frames / ti, count / tt / 1e6, frames / tt, ti / tt);
  printf("              guard's byte test: %.0f fps with it, %.0f fps without (%.1f%% slower)\n", frames / tg,
         frames / tn, 100 * (tg / tn - 1));
  Snes* sg = machine();

  // The guard check at start-up, over as many entries as the release has.
  std::vector<RcGuardEntry> big;
  while (big.size() < 46372) big.insert(big.end(), rc_guard, rc_guard + rc_insn_count);
  big.resize(46372);
  std::vector<uint8_t> off(big.size());
  double t0 = now();
  int reps = 20, differ = 0;
  for (int r = 0; r < reps; r++)
    differ = guardApply(big.data(), off.data(), (int)big.size(),
                        [](void* s, uint32_t adr) { return snes_rread(static_cast<Snes*>(s), adr); }, sg);
  printf("guard check:  %.2f ms for %zu entries (%d differ)\n", (now() - t0) / reps * 1e3, big.size(), differ);
  snes_free(sg);
  return 0;
}
