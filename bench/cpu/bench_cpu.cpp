// Interpreter speed: a long loop of mixed native-mode instructions (loads, stores, arithmetic,
// read-modify-write, indirect and long modes, stack, calls, branches, width changes and a short
// block move) on the flat-memory bus, without logging. Prints interpreted instructions per second.
//
// bench_cpu [instructions]   (default 200,000,000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "flatbus.h"
#include "snes/cpu.h"

namespace {

// Just enough of an assembler for one loop: bytes, and branches to known addresses.
struct Code {
  uint16_t org;
  std::vector<uint8_t> bytes;
  uint16_t here() const { return static_cast<uint16_t>(org + bytes.size()); }
  void emit(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
  void branch(uint8_t op, uint16_t target) {
    emit({op, static_cast<uint8_t>(target - (here() + 2))});
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000000ull;
  FlatBus* bus = flatbus_init();
  Cpu* cpu = bus->cpu;

  Code sub{0x9000, {}};
  sub.emit({0xa8});              // TAY
  sub.emit({0xb9, 0x00, 0x30});  // LDA $3000,Y
  sub.emit({0x38});              // SEC
  sub.emit({0xe5, 0x20});        // SBC $20
  sub.emit({0x60});              // RTS

  Code main{0x8000, {}};
  main.emit({0xc2, 0x30});  // REP #$30
  uint16_t outer = main.here();
  main.emit({0xa2, 0x00, 0x00});  // LDX #0
  main.emit({0xa0, 0x00, 0x00});  // LDY #0
  uint16_t loop = main.here();
  main.emit({0xbd, 0x00, 0x10});  // LDA $1000,X
  main.emit({0x18});              // CLC
  main.emit({0x69, 0x23, 0x01});  // ADC #$0123
  main.emit({0x9d, 0x00, 0x20});  // STA $2000,X
  main.emit({0xa5, 0x10});        // LDA $10
  main.emit({0x51, 0x12});        // EOR ($12),Y
  main.emit({0x85, 0x14});        // STA $14
  main.emit({0xe6, 0x16});        // INC $16
  main.emit({0x0a});              // ASL A
  main.emit({0x48});              // PHA
  main.emit({0x20, 0x00, 0x90});  // JSR sub
  main.emit({0x68});              // PLA
  main.emit({0xe2, 0x20});        // SEP #$20
  main.emit({0xb7, 0x18});        // LDA [$18],Y
  main.emit({0xc9, 0x80});        // CMP #$80
  uint16_t skipBranch = main.here();
  main.emit({0x90, 0x00});        // BCC skip (patched)
  main.emit({0x4a});              // LSR A
  main.emit({0x8d, 0x40, 0x00});  // STA $0040
  uint16_t skip = main.here();
  main.bytes[skipBranch - main.org + 1] = static_cast<uint8_t>(skip - (skipBranch + 2));
  main.emit({0xc2, 0x20});        // REP #$20
  main.emit({0xbf, 0x00, 0x00, 0x7e});  // LDA $7E0000,X
  main.emit({0x29, 0xff, 0x00});  // AND #$00FF
  main.emit({0xaa});              // TAX (index from data, bounded below)
  main.emit({0x8a});              // TXA
  main.emit({0xe8});              // INX
  main.emit({0xe8});              // INX
  main.emit({0xc8});              // INY
  main.emit({0xe0, 0x00, 0x01});  // CPX #$0100
  main.branch(0xb0, outer);       // BCS outer
  main.emit({0xc0, 0x40, 0x00});  // CPY #$0040
  main.branch(0xd0, loop);        // BNE loop
  main.emit({0xa9, 0x03, 0x00});  // LDA #3
  main.emit({0x54, 0x7e, 0x7e});  // MVN $7E,$7E (four bytes)
  main.emit({0x4b});              // PHK
  main.emit({0xab});              // PLB
  main.emit({0x4c, static_cast<uint8_t>(outer), static_cast<uint8_t>(outer >> 8)});  // JMP outer

  flatbus_load(bus, 0x008000, main.bytes.data(), main.bytes.size());
  flatbus_load(bus, 0x009000, sub.bytes.data(), sub.bytes.size());
  for (uint32_t n = 0; n < 0x10000; n++) bus->mem[0x7e0000 + n] = static_cast<uint8_t>(n * 7);
  bus->mem[0xfffc] = 0x00;
  bus->mem[0xfffd] = 0x80;
  bus->mem[0x12] = 0x00;  // (d) pointer $4000
  bus->mem[0x13] = 0x40;
  bus->mem[0x18] = 0x00;  // [d] pointer $7E:5000
  bus->mem[0x19] = 0x50;
  bus->mem[0x1a] = 0x7e;

  cpu_reset(cpu, true);
  cpu_runOpcode(cpu);  // reset sequence
  // Leave emulation mode: CLC, XCE in front of the program's REP.
  cpu->e = false;
  cpu->sp = 0x1fff;

  // Warm-up, then the measured run.
  for (int n = 0; n < 1000000; n++) cpu_runOpcode(cpu);
  uint64_t cycles0 = bus->count;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < count; n++) cpu_runOpcode(cpu);
  auto t1 = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  uint64_t cycles = bus->count - cycles0;

  std::printf("bench_cpu: %llu instructions, %llu bus cycles in %.3f s\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(cycles), seconds);
  std::printf("bench_cpu: %.1f million interpreted instructions per second (%.1f million bus cycles per second)\n",
              count / seconds / 1e6, cycles / seconds / 1e6);
  std::printf("bench_cpu: state a=%04x x=%04x y=%04x pc=%04x\n", cpu->a, cpu->x, cpu->y, cpu->pc);
  flatbus_free(bus);
  return 0;
}
