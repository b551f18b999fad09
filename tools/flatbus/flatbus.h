// A flat 16 MiB memory (the whole 24-bit address space) behind the processor's three bus
// callbacks, with an optional log of every bus cycle. Used by the processor tests, the
// differential tests of the translated code and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "snes/cpu.h"

enum FlatCycleKind : uint8_t { FLAT_READ, FLAT_WRITE, FLAT_IDLE, FLAT_WAIT };

// One bus cycle: reads and writes carry address and value, idle cycles neither.
struct FlatCycle {
  FlatCycleKind kind;
  uint8_t val;
  uint32_t adr;
};

struct FlatBus {
  uint8_t* mem;  // 1 << 24 bytes, indexed by the 24-bit address
  Cpu* cpu;      // created with this bus as its context
  bool logging;  // append every cycle to `cycles`
  std::vector<FlatCycle> cycles;
  uint64_t count;  // cycles performed so far
  // Called at the start of every cycle, before its access, with the cycle's number (the
  // value of `count` before it); tests raise interrupt lines from here.
  void (*onCycle)(FlatBus* bus, uint64_t n);
  void* user;
};

static constexpr uint32_t flatbus_size = 1u << 24;

// A cycle with logging or the cycle hook on: the hook first (before the access, so it may change
// memory under a read), then the access, then the log entry. Kept out of line so the plain
// callbacks stay small.
[[gnu::noinline]] static uint8_t flatbus_tracedCycle(FlatBus* bus, FlatCycleKind kind, uint32_t adr, uint8_t val) {
  if (bus->onCycle) bus->onCycle(bus, bus->count);
  bus->count++;
  if (kind == FLAT_READ) val = bus->mem[adr & (flatbus_size - 1)];
  if (kind == FLAT_WRITE) bus->mem[adr & (flatbus_size - 1)] = val;
  if (kind != FLAT_READ && kind != FLAT_WRITE) adr = 0;
  if (bus->logging) bus->cycles.push_back(FlatCycle{kind, val, adr});
  return val;
}

static inline uint8_t flatbus_read(void* mem, uint32_t adr) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  if (bus->logging || bus->onCycle) [[unlikely]] return flatbus_tracedCycle(bus, FLAT_READ, adr, 0);
  bus->count++;
  return bus->mem[adr & (flatbus_size - 1)];
}

static inline void flatbus_write(void* mem, uint32_t adr, uint8_t val) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  if (bus->logging || bus->onCycle) [[unlikely]] {
    flatbus_tracedCycle(bus, FLAT_WRITE, adr, val);
    return;
  }
  bus->count++;
  bus->mem[adr & (flatbus_size - 1)] = val;
}

static inline void flatbus_idle(void* mem, bool waiting) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  if (bus->logging || bus->onCycle) [[unlikely]] {
    flatbus_tracedCycle(bus, waiting ? FLAT_WAIT : FLAT_IDLE, 0, 0);
    return;
  }
  bus->count++;
}

// A zeroed memory and a processor wired to it (not yet reset).
static inline FlatBus* flatbus_init() {
  FlatBus* bus = new FlatBus{};
  bus->mem = static_cast<uint8_t*>(std::calloc(flatbus_size, 1));
  bus->cpu = cpu_init(bus, flatbus_read, flatbus_write, flatbus_idle);
  return bus;
}

static inline void flatbus_free(FlatBus* bus) {
  cpu_free(bus->cpu);
  std::free(bus->mem);
  delete bus;
}

// Copies bytes to adr onward; the address wraps at 24 bits.
static inline void flatbus_load(FlatBus* bus, uint32_t adr, const uint8_t* data, size_t size) {
  for (size_t n = 0; n < size; n++) bus->mem[(adr + n) & (flatbus_size - 1)] = data[n];
}
