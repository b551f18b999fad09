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

// Start of a cycle: the hook (before the access, so it may change memory under a read), the count.
static inline void flatbus_begin(FlatBus* bus) {
  if (bus->onCycle) bus->onCycle(bus, bus->count);
  bus->count++;
}

static inline void flatbus_log(FlatBus* bus, FlatCycleKind kind, uint32_t adr, uint8_t val) {
  if (bus->logging) bus->cycles.push_back(FlatCycle{kind, val, adr});
}

static inline uint8_t flatbus_read(void* mem, uint32_t adr) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  flatbus_begin(bus);
  uint8_t val = bus->mem[adr & (flatbus_size - 1)];
  flatbus_log(bus, FLAT_READ, adr, val);
  return val;
}

static inline void flatbus_write(void* mem, uint32_t adr, uint8_t val) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  flatbus_begin(bus);
  bus->mem[adr & (flatbus_size - 1)] = val;
  flatbus_log(bus, FLAT_WRITE, adr, val);
}

static inline void flatbus_idle(void* mem, bool waiting) {
  FlatBus* bus = static_cast<FlatBus*>(mem);
  flatbus_begin(bus);
  flatbus_log(bus, waiting ? FLAT_WAIT : FLAT_IDLE, 0, 0);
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
