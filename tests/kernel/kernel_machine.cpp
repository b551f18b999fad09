#include "kernel_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "src/recomp.h"
#include "tests/recomp/lockstep.h"
#include "tools/romkit/romkit.h"
#include "tools/vxgen/skeleton.h"

namespace {

void put(std::vector<uint8_t>& image, uint32_t adr, uint8_t v) {
  int32_t off = skel_romOffset(adr);
  ASSERT_GE(off, 0);
  image[off] = v;
}

const SkelLabel* labelAt(uint32_t adr) {
  const SkelProgram* p = skel_program();
  for (int i = 0; i < p->labelCount; i++)
    if (p->labels[i].adr == adr) return &p->labels[i];
  return nullptr;
}

bool sameCpu(const Snes* a, const Snes* b) {
  const Cpu &p = *a->cpu, &q = *b->cpu;
  return a->cycles == b->cycles && p.a == q.a && p.x == q.x && p.y == q.y && p.sp == q.sp && p.pc == q.pc &&
         p.dp == q.dp && p.k == q.k && p.db == q.db && p.c == q.c && p.z == q.z && p.v == q.v && p.n == q.n &&
         p.i == q.i && p.d == q.d && p.xf == q.xf && p.mf == q.mf && p.e == q.e && p.waiting == q.waiting &&
         p.stopped == q.stopped;
}

uint32_t ramIndex(uint32_t adr) { return (adr >= 0x7e0000 ? adr - 0x7e0000 : adr) & 0x1ffff; }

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

Asm& Asm::b(std::initializer_list<uint8_t> v) {
  for (uint8_t x : v) {
    bytes.push_back({pc, x});
    pc = (pc & 0xff0000) | ((pc + 1) & 0xffff);
  }
  return *this;
}

Asm& Asm::label(const std::string& name) {
  EXPECT_EQ(labels.count(name), 0u) << name;
  labels[name] = pc;
  return *this;
}

Asm& Asm::branch(uint8_t o, const std::string& target) {
  fixes.push_back({pc + 1, target, 0, pc + 2});
  return b({o, 0});
}

Asm& Asm::jmp(const std::string& target) {
  fixes.push_back({pc + 1, target, 1, 0});
  return b({0x4c, 0, 0});
}

Asm& Asm::jsl(const std::string& target) {
  fixes.push_back({pc + 1, target, 2, 0});
  return b({0x22, 0, 0, 0});
}

Asm& Asm::ldaAdr(const std::string& target) {
  fixes.push_back({pc + 1, target, 1, 0});
  return b({0xa9, 0, 0});
}

Asm& Asm::far(const std::string& target, uint8_t pad) {
  fixes.push_back({pc + 1, target, 3, 0});
  b({0xf4, 0, 0});
  fixes.push_back({pc + 1, target, 4, pad});
  b({0xf4, 0, 0});
  op(0x48);                  // PHA
  return jsl(0x88c7b6);      // far_call
}

Asm& Asm::far(uint32_t target) {
  uint32_t t = target - 1;  // far_call resumes after the pushed address
  op16(0xf4, (uint16_t)(t >> 8));
  op16(0xf4, (uint16_t)((t & 0xff) << 8));
  op(0x48);                  // PHA
  return jsl(0x88c7b6);      // far_call
}

Asm& Asm::log(uint16_t tag) {
  op24(0xaf, 0x7e0000 | km::kLog);  // LDA long
  op(0xaa);                          // TAX
  lda(tag);
  op24(0x9f, 0x7e0000 | (km::kLog + 2));  // STA long,X
  op(0xe8), op(0xe8);                      // INX INX
  op(0x8a);                                // TXA
  return op24(0x8f, 0x7e0000 | km::kLog);
}

Asm& Asm::record(uint16_t adr) {
  uint32_t r = 0x7e0000 | adr;
  op(0x08);  // PHP
  rep(0x30);
  op(0x48);  // PHA
  staLong(r);
  op(0x8a), staLong(r + 2);  // TXA
  op(0x98), staLong(r + 4);  // TYA
  op(0x7b), staLong(r + 6);  // TDC
  op(0x3b), op(0x18), op16(0x69, 3), staLong(r + 8);  // TSC, CLC, ADC #3: S before the PHP
  op8(0xa3, 3), op16(0x29, 0x00ff), staLong(r + 10);  // LDA 3,S: the pushed flags
  op(0x8b), sep(0x20), op(0x68), rep(0x20), op16(0x29, 0x00ff), staLong(r + 12);  // PHB, PLA
  uint8_t dps[] = {0x0a, 0x0e, 0x12, 0x16, 0x3a};
  for (int k = 0; k < 5; k++) ldaDp(dps[k]), staLong(r + 14 + 2 * k);
  op(0x68);         // PLA
  return op(0x28);  // PLP
}

void Asm::finish(std::vector<uint8_t>& image) {
  for (const Fix& f : fixes) {
    auto it = labels.find(f.name);
    ASSERT_NE(it, labels.end()) << "label " << f.name;
    uint32_t t = it->second;
    auto set = [&](uint32_t at, int n, uint32_t v) {
      for (int k = 0; k < n; k++)
        for (auto& bv : bytes)
          if (bv.first == at + k) bv.second = (uint8_t)(v >> (8 * k));
    };
    switch (f.kind) {
      case 0: {
        int d = (int)(t & 0xffff) - (int)(f.from & 0xffff);
        ASSERT_TRUE(d >= -128 && d <= 127) << "branch to " << f.name;
        set(f.at, 1, (uint32_t)d & 0xff);
        break;
      }
      case 1: set(f.at, 2, t); break;
      case 2: set(f.at, 3, t); break;
      case 3: set(f.at, 2, ((t - 1) >> 8) & 0xffff); break;           // PEA #$BBHH
      case 4: set(f.at, 2, ((t - 1) & 0xff) << 8 | f.from); break;    // PEA #$LLxx
    }
  }
  for (auto& bv : bytes) put(image, bv.first, bv.second);
}

std::vector<uint8_t> km_image() {
  const SkelProgram* p = skel_program();
  std::vector<uint8_t> image(p->image, p->image + p->imageSize);
  // The reset entry's stack pointer and direct page.
  put(image, 0x0083de, 0xff), put(image, 0x0083df, 0x1f);
  put(image, 0x0083e2, 0x00), put(image, 0x0083e3, 0x00);
  Asm a(0x8083f2);
  a.jml(km::kDriver);
  a.pc = 0x808743;
  a.jml(km::kNmi);
  a.pc = 0x8886bb;            // the object list's sort step, which the pass calls
  a.op16(0xee, km::kSortCalls);  // INC abs
  a.op(0x6b);                    // RTL
  a.finish(image);
  return image;
}

void km_imm(std::vector<uint8_t>& image, uint32_t adr, uint16_t value) {
  const SkelLabel* l = labelAt(adr);
  ASSERT_NE(l, nullptr) << std::hex << adr;
  ASSERT_EQ(l->fixed & 2, 0) << "no data immediate at " << std::hex << adr;
  ASSERT_GE(l->len, 2);
  put(image, adr + 1, value & 0xff);
  if (l->len == 3) put(image, adr + 2, value >> 8);
}

void km_kernelImmediates(std::vector<uint8_t>& image) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x88c62d, 0x1800},  // the root block: pass, exit, kill, find
      {0x88c66c, 0x1800}, {0x88c746, 0x1800}, {0x88c790, 0x1800},
      {0x88c656, 0xffff},  // the pass subtracts the elapsed ticks from the sleep
      {0x88c697, 0x0014}, {0x88c69a, 0x0100}, {0x88c6a3, 0x0100}, {0x88c6ab, 0x0000},  // pool
      {0x88c705, 0x0026}, {0x88c70c, 0x0026}, {0x88c710, 0x0013},  // spawn copies dp $26-$39
      {0x88c724, 0x0100},  // software stack at block + $100
      {0x88c755, 0x0002}, {0x88c79b, 0x0002},  // offset of the id
  };
  for (auto& m : imms) km_imm(image, m.adr, m.value);
}

void km_finishImage(std::vector<uint8_t>& image) {
  RomImage rom;
  rom.spec.map = romLoRom;
  rom.data = std::move(image);
  romkit_updateChecksum(rom);
  image = std::move(rom.data);
}

bool km_bank88Built() { return rc_banks[0x88] != nullptr; }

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
  for (int k = 0; k < rc_insn_count; k++) {
    uint32_t a = rc_guard[k].adr;
    if (a >= 0x88afdc && a < 0x88cc00) {
      EXPECT_FALSE(rc_disabled[k]) << std::hex << a;
    }
  }
}

KernelPair::~KernelPair() {
  if (g_ran) writeRan();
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
    if (stopped) return true;
  }
  ADD_FAILURE() << "the driver did not stop within " << maxSteps << " steps";
  return false;
}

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
  for (int k = 0; k < word(km::kLog); k += 2) v.push_back(word(0x7e0000 | (km::kLog + 2 + k)));
  return v;
}

std::vector<std::string> KernelPair::interpretedEntries() const {
  std::vector<std::string> v;
  const SkelProgram* p = skel_program();
  for (int k = 0; k < p->labelCount; k++) {
    const SkelLabel& l = p->labels[k];
    if (l.adr >= 0x88ac00 && l.adr < 0x88cc00 && (g_cov[l.adr] & (1 << l.mode))) {
      char b[32];
      snprintf(b, sizeof b, "$%06X mode %d", l.adr, l.mode);
      v.push_back(b);
    }
  }
  return v;
}
