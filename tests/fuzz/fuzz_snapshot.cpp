// libFuzzer target over the validating snapshot load: every input goes to snes_loadState;
// an accepted one must leave a machine that runs a frame, saves, loads its own snapshot back
// and saves it again unchanged. Anything else (a crash, a sanitizer report, a failed check)
// is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"

namespace {

Snes* machine;
unsigned long long inputs, accepted;

std::vector<uint8_t> save(Snes* snes) {
  std::vector<uint8_t> b(snes_saveState(snes, nullptr));
  snes_saveState(snes, b.data());
  return b;
}

void counts() { std::fprintf(stderr, "snapshot fuzzer: %llu inputs, %llu accepted images\n", inputs, accepted); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine = fuzzMachine();
  if (!machine) std::abort();
  std::atexit(counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  inputs++;
  if (size > 64u << 20 || !snes_loadState(machine, data, static_cast<int>(size))) return 0;
  accepted++;
  snes_runFrame(machine);
  std::vector<uint8_t> a = save(machine);
  if (!snes_loadState(machine, a.data(), static_cast<int>(a.size()))) {
    std::fprintf(stderr, "a machine's own snapshot was refused\n");
    std::abort();
  }
  if (save(machine) != a) {
    std::fprintf(stderr, "a snapshot did not come back unchanged\n");
    std::abort();
  }
  return 0;
}
