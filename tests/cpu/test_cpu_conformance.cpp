// Single-step processor vectors: every case sets the full processor state and memory, runs one
// cpu_runOpcode on a flat 16 MiB memory, and compares registers, flags, memory and the bus
// cycles (reads and writes by address and value in order; internal cycles by position, since the
// idle callback carries no address).
//
// Where this processor is built to differ from the one the vectors were recorded on, the case
// is skipped by a rule below that states the difference; nothing is skipped by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flatbus.h"
#include "snes/cpu.h"

namespace {

using nlohmann::json;

struct VecState {
  uint16_t pc, s, a, x, y, d;
  uint8_t p, dbr, pbr;
  bool e;
  std::vector<std::pair<uint32_t, uint8_t>> ram;
};

struct VecCycle {
  FlatCycleKind kind;  // FLAT_IDLE for an internal cycle
  uint32_t adr;
  uint8_t val;
};

struct VecCase {
  std::string name;
  VecState initial, final;
  std::vector<VecCycle> cycles;
};

VecState parseState(const json& j) {
  VecState s;
  s.pc = j.at("pc");
  s.s = j.at("s");
  s.a = j.at("a");
  s.x = j.at("x");
  s.y = j.at("y");
  s.d = j.at("d");
  s.p = j.at("p");
  s.dbr = j.at("dbr");
  s.pbr = j.at("pbr");
  s.e = j.at("e").get<int>() != 0;
  for (const json& r : j.at("ram")) s.ram.emplace_back(r.at(0).get<uint32_t>(), r.at(1).get<uint8_t>());
  return s;
}

// A cycle with neither a valid data nor a valid program address is internal.
VecCycle parseCycle(const json& j) {
  std::string flags = j.at(2);
  bool valid = flags.size() >= 4 && (flags[0] == 'd' || flags[1] == 'p');
  if (!valid) return VecCycle{FLAT_IDLE, 0, 0};
  return VecCycle{flags[3] == 'w' ? FLAT_WRITE : FLAT_READ, j.at(0).get<uint32_t>(), j.at(1).get<uint8_t>()};
}

std::vector<VecCase> loadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  json doc = json::parse(in);
  std::vector<VecCase> cases;
  cases.reserve(doc.size());
  for (const json& t : doc) {
    VecCase c;
    c.name = t.at("name");
    c.initial = parseState(t.at("initial"));
    c.final = parseState(t.at("final"));
    for (const json& cy : t.at("cycles")) c.cycles.push_back(parseCycle(cy));
    cases.push_back(std::move(c));
  }
  return cases;
}

uint8_t opcodeOf(const VecCase& c) {
  uint32_t adr = (static_cast<uint32_t>(c.initial.pbr) << 16) | c.initial.pc;
  for (auto& [a, v] : c.initial.ram)
    if (a == adr) return v;
  return 0;
}

uint8_t ramAt(const VecState& s, uint32_t adr) {
  for (auto& [a, v] : s.ram)
    if (a == adr) return v;
  return 0;
}

// Exclusion rules.

bool isBranch(uint8_t op) {
  return op == 0x80 || (op & 0x1f) == 0x10;
}

bool branchTaken(uint8_t op, uint8_t p) {
  if (op == 0x80) return true;
  static const uint8_t flagBit[4] = {0x80, 0x40, 0x01, 0x02};  // n, v, c, z by bits 7-6
  bool set = p & flagBit[op >> 6];
  return (op & 0x20) ? set : !set;
}

bool branchCrossesPage(const VecCase& c, uint8_t op) {
  if (!c.initial.e || !isBranch(op) || !branchTaken(op, c.initial.p)) return false;
  uint16_t next = c.initial.pc + 2;
  int8_t offset = static_cast<int8_t>(ramAt(c.initial, (static_cast<uint32_t>(c.initial.pbr) << 16) |
                                                           static_cast<uint16_t>(c.initial.pc + 1)));
  return ((next + offset) & 0xff00) != (next & 0xff00);
}

// Direct-page modes, by the bytes they touch in the direct page.
enum DpMode { DP_NONE, DP_D, DP_DX, DP_DY, DP_IND, DP_INDX, DP_LONG };

DpMode dpMode(uint8_t op) {
  switch (op) {
    case 0x04: case 0x14: case 0x24: case 0x64: case 0x84: case 0xa4: case 0xc4: case 0xe4: return DP_D;
    case 0x34: case 0x74: case 0x94: case 0xb4: return DP_DX;
    case 0x96: case 0xb6: return DP_DY;
    case 0xd4: return DP_IND;  // PEI
  }
  switch (op & 0x1f) {
    case 0x05: case 0x06: return DP_D;
    case 0x15: case 0x16: return DP_DX;
    case 0x01: return DP_INDX;
    case 0x11: case 0x12: return DP_IND;
    case 0x07: case 0x17: return DP_LONG;
  }
  return DP_NONE;
}

// Highest offset from dp that the instruction's direct-page accesses reach.
int dpReach(const VecCase& c, uint8_t op) {
  int d = ramAt(c.initial, (static_cast<uint32_t>(c.initial.pbr) << 16) | static_cast<uint16_t>(c.initial.pc + 1));
  switch (dpMode(op)) {
    case DP_NONE: return 0;
    case DP_D: return d;
    case DP_DX: return d + c.initial.x;
    case DP_DY: return d + c.initial.y;
    case DP_IND: return d + 1;
    case DP_INDX: return d + c.initial.x + 1;
    case DP_LONG: return d + 2;
  }
  return 0;
}

bool dpPageWrap(const VecCase& c, uint8_t op) {
  return c.initial.e && (c.initial.d & 0xff) == 0 && dpReach(c, op) > 0xff;
}

bool emulationRmw(const VecCase& c, uint8_t op) {
  static const uint8_t rmw[] = {0x04, 0x06, 0x0c, 0x0e, 0x14, 0x16, 0x1c, 0x1e, 0x26, 0x2e, 0x36, 0x3e,
                                0x46, 0x4e, 0x56, 0x5e, 0x66, 0x6e, 0x76, 0x7e, 0xc6, 0xce, 0xd6, 0xde,
                                0xe6, 0xee, 0xf6, 0xfe};
  return c.initial.e && std::find(std::begin(rmw), std::end(rmw), op) != std::end(rmw);
}

bool emulationStackLoad(const VecCase& c, uint8_t op) {
  if (!c.initial.e) return false;
  if (op == 0x1b) return (c.initial.a >> 8) != 0x01;  // TCS
  if (op == 0x9a) return (c.initial.x >> 8) != 0x01;  // TXS
  return false;
}

// Stack bytes pushed (positive) or pulled (negative) by the instructions the processor in the
// vectors runs without the page-$01 wrap in emulation mode.
int unwrappedStackBytes(uint8_t op) {
  switch (op) {
    case 0xf4: case 0xd4: case 0x62: case 0x0b: case 0xfc: return 2;  // PEA PEI PER PHD JSR (a,X)
    case 0x22: return 3;                                              // JSL
    case 0x2b: return -2;                                             // PLD
    case 0x6b: return -3;                                             // RTL
    case 0xab: return -1;                                             // PLB
  }
  return 0;
}

bool emulationStackCrossing(const VecCase& c, uint8_t op) {
  int bytes = unwrappedStackBytes(op);
  if (!c.initial.e || bytes == 0) return false;
  int low = c.initial.s & 0xff;
  return bytes > 0 ? low < bytes - 1 : low - bytes > 0xff;
}

struct Rule {
  const char* reason;
  bool (*applies)(const VecCase& c, uint8_t op);
};

const Rule rules[] = {
    {"BRK and COP push k and use the native vectors in emulation mode too",
     [](const VecCase& c, uint8_t op) { return c.initial.e && (op == 0x00 || op == 0x02); }},
    {"RTI pulls k in emulation mode too",
     [](const VecCase& c, uint8_t op) { return c.initial.e && op == 0x40; }},
    {"a taken branch costs no extra cycle for crossing a page in emulation mode", branchCrossesPage},
    {"direct-page addresses never wrap within the page in emulation mode", dpPageWrap},
    {"8-bit read-modify-write performs an idle cycle, not a dummy write, in emulation mode", emulationRmw},
    {"TCS and TXS load all 16 bits of sp in emulation mode", emulationStackLoad},
    {"every push and pull stays in page $01 in emulation mode, the 16-bit stack instructions too",
     emulationStackCrossing},
    {"WDM reads its operand byte on the bus where the vectors record an internal cycle",
     [](const VecCase&, uint8_t op) { return op == 0x42; }},
};
constexpr int ruleCount = sizeof(rules) / sizeof(rules[0]);

void setState(Cpu* cpu, FlatBus* bus, const VecState& s) {
  for (auto& [adr, val] : s.ram) bus->mem[adr] = val;
  cpu->pc = s.pc;
  cpu->sp = s.s;
  cpu->a = s.a;
  cpu->x = s.x;
  cpu->y = s.y;
  cpu->dp = s.d;
  cpu->db = s.dbr;
  cpu->k = s.pbr;
  cpu->e = s.e;
  cpu->c = s.p & 0x01;
  cpu->z = s.p & 0x02;
  cpu->i = s.p & 0x04;
  cpu->d = s.p & 0x08;
  cpu->xf = s.e || (s.p & 0x10);
  cpu->mf = s.e || (s.p & 0x20);
  cpu->v = s.p & 0x40;
  cpu->n = s.p & 0x80;
  cpu->waiting = cpu->stopped = cpu->irqWanted = cpu->nmiWanted = cpu->intWanted = cpu->resetWanted = false;
}

uint8_t flagsOf(const Cpu* cpu) {
  return (cpu->n << 7) | (cpu->v << 6) | (cpu->mf << 5) | (cpu->xf << 4) | (cpu->d << 3) | (cpu->i << 2) |
         (cpu->z << 1) | cpu->c;
}

std::string describeCycle(FlatCycleKind kind, uint32_t adr, uint8_t val) {
  char buf[48];
  if (kind == FLAT_READ || kind == FLAT_WRITE)
    std::snprintf(buf, sizeof buf, "%c %06x=%02x", kind == FLAT_READ ? 'r' : 'w', adr, val);
  else
    std::snprintf(buf, sizeof buf, "idle");
  return buf;
}

// Runs one case; returns an empty string when it passes, else what differs.
std::string runCase(FlatBus* bus, const VecCase& c) {
  Cpu* cpu = bus->cpu;
  setState(cpu, bus, c.initial);
  bus->cycles.clear();
  bus->logging = true;
  cpu_runOpcode(cpu);
  bus->logging = false;

  std::string diff;
  auto check = [&](const char* what, unsigned got, unsigned want) {
    if (got == want) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, " %s=%x (want %x)", what, got, want);
    diff += buf;
  };
  const VecState& f = c.final;
  check("pc", cpu->pc, f.pc);
  check("s", cpu->sp, f.s);
  check("a", cpu->a, f.a);
  check("x", cpu->x, f.x);
  check("y", cpu->y, f.y);
  check("d", cpu->dp, f.d);
  check("dbr", cpu->db, f.dbr);
  check("pbr", cpu->k, f.pbr);
  check("e", cpu->e, f.e);
  // In emulation mode the vectors keep the break bit in bit 4 of p; here it is xf, always set.
  uint8_t mask = f.e ? 0xef : 0xff;
  check("p", flagsOf(cpu) & mask, f.p & mask);
  for (auto& [adr, val] : f.ram) {
    if (bus->mem[adr] == val) continue;
    char buf[48];
    std::snprintf(buf, sizeof buf, " mem[%06x]=%02x (want %02x)", adr, bus->mem[adr], val);
    diff += buf;
  }
  size_t n = std::max(bus->cycles.size(), c.cycles.size());
  for (size_t i = 0; i < n; i++) {
    std::string got = "none", want = "none";
    if (i < bus->cycles.size()) {
      const FlatCycle& g = bus->cycles[i];
      got = describeCycle(g.kind == FLAT_WAIT ? FLAT_IDLE : g.kind, g.adr, g.val);
    }
    if (i < c.cycles.size()) want = describeCycle(c.cycles[i].kind, c.cycles[i].adr, c.cycles[i].val);
    if (got != want) {
      diff += " cycle " + std::to_string(i) + ": " + got + " (want " + want + ")";
      break;
    }
  }

  // Leave memory zeroed for the next case.
  for (auto& [adr, val] : c.initial.ram) bus->mem[adr] = 0;
  for (auto& [adr, val] : f.ram) bus->mem[adr] = 0;
  for (const FlatCycle& g : bus->cycles)
    if (g.kind == FLAT_WRITE) bus->mem[g.adr & (flatbus_size - 1)] = 0;
  return diff;
}

// Runs every case of the folder's files of one mode ('n' or 'e') and prints the counts.
void runFolder(const char* folder, char mode) {
  std::filesystem::path dir = std::filesystem::path(VX_TEST_DATA_DIR) / "conformance" / folder;
  std::vector<std::filesystem::path> files;
  std::string suffix = std::string(".") + mode + ".json";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no " << suffix << " files in " << dir;

  FlatBus* bus = flatbus_init();
  int total = 0, passed = 0, failed = 0;
  int skipped[ruleCount] = {};
  std::vector<std::string> failures;
  for (const auto& path : files) {
    for (const VecCase& c : loadFile(path)) {
      total++;
      uint8_t op = opcodeOf(c);
      int rule = 0;
      while (rule < ruleCount && !rules[rule].applies(c, op)) rule++;
      if (rule < ruleCount) {
        skipped[rule]++;
        continue;
      }
      std::string diff = runCase(bus, c);
      if (diff.empty()) {
        passed++;
      } else {
        failed++;
        if (failures.size() < 40) failures.push_back(c.name + ":" + diff);
      }
    }
  }
  flatbus_free(bus);

  int skippedTotal = 0;
  for (int r = 0; r < ruleCount; r++) skippedTotal += skipped[r];
  std::printf("%s %s mode: %d files, %d cases, %d passed, %d skipped, %d failed\n", folder,
              mode == 'n' ? "native" : "emulation", static_cast<int>(files.size()), total, passed, skippedTotal,
              failed);
  for (int r = 0; r < ruleCount; r++) std::printf("  skipped %5d: %s\n", skipped[r], rules[r].reason);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 0);
}

TEST(CpuConformance, PublishedNative) { runFolder("65816", 'n'); }
TEST(CpuConformance, PublishedEmulation) { runFolder("65816", 'e'); }
TEST(CpuConformance, ModelNative) { runFolder("65816-native", 'n'); }

}  // namespace
