#include "machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/recomp.h"
#include "tests/gamecode/driver.h"
#include "tests/recomp/lockstep.h"
#include "tools/romkit/romkit.h"
#include "tools/vxgen/skeleton.h"

namespace {

const SkelLabel* labelAt(uint32_t adr) {
  const SkelProgram* p = skel_program();
  for (int i = 0; i < p->labelCount; i++)
    if (p->labels[i].adr == adr) return &p->labels[i];
  return nullptr;
}

void putListed(std::vector<uint8_t>& image, uint32_t adr, uint32_t len) {
  const SkelProgram* p = skel_program();
  for (uint32_t k = 0; k < len; k++) gm_rom(image, adr + k, {p->image[skel_romOffset(adr + k)]});
}

bool sameCpu(const Snes* a, const Snes* b) {
  const Cpu &p = *a->cpu, &q = *b->cpu;
  return a->cycles == b->cycles && p.a == q.a && p.x == q.x && p.y == q.y && p.sp == q.sp && p.pc == q.pc &&
         p.dp == q.dp && p.k == q.k && p.db == q.db && p.c == q.c && p.z == q.z && p.v == q.v && p.n == q.n &&
         p.i == q.i && p.d == q.d && p.xf == q.xf && p.mf == q.mf && p.e == q.e && p.waiting == q.waiting &&
         p.stopped == q.stopped;
}

uint32_t ramIndex(uint32_t adr) { return (adr >= 0x7e0000 ? adr - 0x7e0000 : adr) & 0x1ffff; }

// The watched CPU writes of each machine (watchWrites).
struct Watch {
  bool (*which)(uint32_t adr);
  CpuWrites writes;
};
std::map<const void*, Watch> g_watch;

void watchedWrite(void* mem, uint32_t adr, uint8_t v) {
  Watch& w = g_watch.at(mem);
  if (w.which(adr)) w.writes.push_back({adr, v});
  snes_cpuWrite(mem, adr, v);
}

// VX_TEST_ENTRY_LOG=<file>: every pair appends to the file one line with the running test's
// name and the ROM addresses where its interpreted machine executed the skeleton's own
// instruction (not a test's patch over it). tools/faultplant.py runs only the tests that
// reach a planted fault. Off when unset.
uint8_t* g_ran = nullptr;       // one byte per 24-bit address
std::vector<uint8_t> g_ranImage;  // the pair's image

const char* entryLog() {
  static const char* path = getenv("VX_TEST_ENTRY_LOG");
  return path && *path ? path : nullptr;
}

bool markRan(Cpu* cpu) {
  if (isRomAddress(cpu->k, cpu->pc)) g_ran[(uint32_t)cpu->k << 16 | cpu->pc] = 1;
  return false;
}

void writeRan() {
  FILE* f = fopen(entryLog(), "a");
  if (!f) {
    ADD_FAILURE() << "cannot write " << entryLog();
    return;
  }
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  if (t) fprintf(f, "%s.%s", t->test_suite_name(), t->name());
  else fprintf(f, "-");
  const SkelProgram* p = skel_program();
  for (uint32_t a = 0; a < covSize; a++) {
    if (!g_ran[a]) continue;
    int32_t off = skel_romOffset(a);
    if (off >= 0 && (uint32_t)off < p->imageSize && off < (int32_t)g_ranImage.size() && g_ranImage[off] != p->image[off])
      continue;
    fprintf(f, " %06x", a);
  }
  fprintf(f, "\n");
  fclose(f);
}

}  // namespace

void gm_rom(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint8_t>& bytes) {
  for (size_t k = 0; k < bytes.size(); k++) {
    int32_t off = skel_romOffset(adr + (uint32_t)k);
    ASSERT_GE(off, 0) << std::hex << adr + k;
    image[off] = bytes[k];
  }
}

void gm_romWords(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint16_t>& words) {
  for (size_t k = 0; k < words.size(); k++)
    gm_rom(image, adr + 2 * (uint32_t)k, {(uint8_t)words[k], (uint8_t)(words[k] >> 8)});
}

std::vector<uint8_t> gm_image() {
  const SkelProgram* p = skel_program();
  std::vector<uint8_t> image(p->image, p->image + p->imageSize);
  // The reset entry's stack pointer and direct page.
  gm_rom(image, 0x0083de, {0xff, 0x1f});
  gm_rom(image, 0x0083e2, {0x00, 0x00});
  Asm a(0x8083f2);
  a.jml(gm::kDriver);
  a.pc = 0x808743;
  a.jml(gm::kNmi);
  a.pc = 0x8886bb;               // the object list's sort step, which the pass calls
  a.op16(0xee, gm::kSortCalls);  // INC abs
  a.op(gm::RTL);
  a.finish(image);
  return image;
}

void gm_listedBoot(std::vector<uint8_t>& image) {
  putListed(image, 0x8083f2, 4);
  Asm a(gm::kReset);
  a.op(0x78).op(0xd8).op(0x18).op(0xfb).rep(0x30);           // SEI, CLD, CLC, XCE, REP
  a.lda(0x1fff).op(0x1b).lda(0).op(0x5b);                    // TCS, TCD
  gm_dataBank(a, 0x7e);
  a.jsl(gm::kBootHwInit);
  a.jml(gm::kDriver);
  a.finish(image);
  gm_romWord(image, 0x00fffc, (uint16_t)gm::kReset);
}

void gm_listedInterruptBody(std::vector<uint8_t>& image) { putListed(image, 0x808743, 4); }

void gm_listedSortStep(std::vector<uint8_t>& image) { putListed(image, 0x8886bb, 4); }

void gm_imm(std::vector<uint8_t>& image, uint32_t adr, uint16_t value) {
  const SkelLabel* l = labelAt(adr);
  ASSERT_NE(l, nullptr) << std::hex << adr;
  ASSERT_EQ(l->fixed & 2, 0) << "no data immediate at " << std::hex << adr;
  ASSERT_GE(l->len, 2);
  gm_rom(image, adr + 1, {(uint8_t)value});
  if (l->len == 3) gm_rom(image, adr + 2, {(uint8_t)(value >> 8)});
}

std::vector<uint32_t> gm_immediatesIn(uint32_t lo, uint32_t hi) {
  const SkelProgram* p = skel_program();
  std::vector<uint32_t> v;
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= lo && l.adr < hi && l.len >= 2 && !(l.fixed & 2) && (v.empty() || v.back() != l.adr))
      v.push_back(l.adr);
  }
  return v;
}

void gm_kernelImmediates(std::vector<uint8_t>& image) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88c62d, 0x1800},  // the root block: pass, exit, kill, find
      {0x88c66c, 0x1800}, {0x88c746, 0x1800}, {0x88c790, 0x1800},
      {0x88c656, 0xffff},  // the pass subtracts the elapsed ticks from the sleep
      {0x88c697, 0x0014}, {0x88c69a, 0x0100}, {0x88c6a3, 0x0100}, {0x88c6ab, 0x0000},  // pool
      {0x88c705, 0x0026}, {0x88c70c, 0x0026}, {0x88c710, 0x0013},  // spawn copies dp $26-$39
      {0x88c724, 0x0100},  // software stack at block + $100
      {0x88c755, 0x0002}, {0x88c79b, 0x0002},  // offset of the id
  };
  for (auto& m : imms) gm_imm(image, m.adr, m.value);
}

void gm_finishImage(std::vector<uint8_t>& image) {
  RomImage rom;
  rom.spec.map = romLoRom;
  rom.data = std::move(image);
  romkit_updateChecksum(rom);
  image = std::move(rom.data);
}

KernelPair::KernelPair(const std::vector<uint8_t>& image) {
  EXPECT_TRUE(covAlloc());
  memset(g_cov, 0, 1 << 24);
  if (entryLog()) {
    if (!g_ran) g_ran = static_cast<uint8_t*>(malloc(covSize));
    memset(g_ran, 0, covSize);
    g_ranImage = image;
  }
  lockstep_start(image, &t, &i);
  // The tests' patches lie outside the kernel's routines: none of their entries is disabled.
  // (The decompressor before them, $88:AC00-$AFDB, is a service other tests stand in for.)
  gm_expectNoneDisabled(0x88afdc, 0x88cc00);
}

KernelPair::~KernelPair() {
  if (g_ran) writeRan();
  g_watch.erase(t);
  g_watch.erase(i);
  lockstep_end(t, i);
}

bool KernelPair::run(int maxSteps) {
  // One dispatch on t (a chunk runs any number of instructions), then as many
  // instructions on i. The processors and the master clocks are compared after every step,
  // the whole snapshots every so often (a divergence persists) and when the driver stops.
  for (int k = 0; k < maxSteps; k++) {
    uint64_t ic = rc_icount;
    lockstep_step(t, i, hookRecomp, g_ran ? markRan : nullptr);
    translated += rc_icount - ic;
    bool stopped = t->cpu->stopped;
    if (!sameCpu(t, i) || ((stopped || k % 256 == 0) && lockstep_snapshot(t) != lockstep_snapshot(i))) {
      ADD_FAILURE() << "the translated machine differs from the interpreted one after step " << k;
      return false;
    }
    if (stopped) {
      if (g_watch.count(t)) {
        EXPECT_EQ(writes(t), writes(i)) << "the two machines' watched writes";
      }
      return true;
    }
  }
  ADD_FAILURE() << "the driver did not stop within " << maxSteps << " steps";
  return false;
}

bool KernelPair::runTranslated(const Ranges& ranges, int maxSteps) {
  bool ok = run(maxSteps);
  expectTranslated(ranges);
  return ok;
}

void KernelPair::expectTranslated(const Ranges& ranges) const {
  if (ranges.empty()) return;
  for (auto& r : ranges)
    if (!gm_bankBuilt((uint8_t)(r.first >> 16))) return;
  EXPECT_GT(translated, 0u);
  EXPECT_EQ(gm_interpretedIn(ranges), std::vector<std::string>{});
}

void KernelPair::watchWrites(bool (*which)(uint32_t adr)) {
  for (Snes* s : {t, i}) {
    g_watch[s] = {which, {}};
    s->cpu->write = watchedWrite;
  }
}

const CpuWrites& KernelPair::writes(const Snes* s) const { return g_watch.at(s).writes; }

uint16_t KernelPair::word(uint32_t adr) const {
  return t->ram[ramIndex(adr)] | t->ram[ramIndex(adr + 1)] << 8;
}

uint8_t KernelPair::byte(uint32_t adr) const { return t->ram[ramIndex(adr)]; }

Record KernelPair::record(uint16_t adr) const {
  uint16_t w[12];
  for (int k = 0; k < 12; k++) w[k] = word(0x7e0000 | (adr + 2 * k));
  Record r;
  static_assert(sizeof r == sizeof w);
  memcpy(&r, w, sizeof r);
  return r;
}

std::vector<uint16_t> KernelPair::log() const {
  std::vector<uint16_t> v;
  for (int k = 0; k < word(gm::kLog); k += 2) v.push_back(word(gm::kLog + 2 + k));
  return v;
}

std::unique_ptr<KernelPair> gm_build(Asm& driver, std::vector<uint8_t>& image) {
  driver.op(gm::STP);
  uint32_t start = driver.bytes.empty() ? 0 : driver.bytes.front().first;
  if (start >= gm::kDriver && start < gm::kDriverEnd) {
    EXPECT_LE(driver.pc, gm::kDriverEnd) << "the driver runs into the NMI handler";
  }
  driver.finish(image);
  gm_finishImage(image);
  return std::make_unique<KernelPair>(image);
}

std::vector<std::string> gm_interpretedIn(const Ranges& ranges) {
  std::vector<std::string> v;
  const SkelProgram* p = skel_program();
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    for (auto& r : ranges)
      if (l.adr >= r.first && l.adr <= r.second && (g_cov[l.adr] & (1 << l.mode))) {
        char b[32];
        snprintf(b, sizeof b, "$%06X mode %d", l.adr, l.mode);
        v.push_back(b);
      }
  }
  return v;
}

std::vector<uint32_t> gm_disabledIn(uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> v;
  for (int k = 0; k < rc_insn_count; k++)
    if (rc_guard[k].adr >= lo && rc_guard[k].adr < hi && rc_disabled[k]) v.push_back(rc_guard[k].adr);
  return v;
}

void gm_expectNoneDisabled(uint32_t lo, uint32_t hi) {
  for (uint32_t adr : gm_disabledIn(lo, hi)) ADD_FAILURE() << "disabled entry " << std::hex << adr;
}

bool gm_bankBuilt(uint8_t bank) { return rc_banks[bank] != nullptr; }

bool gm_gameBanksBuilt() { return gm_bankBuilt(0x82) && gm_bankBuilt(0x84); }
