#include "machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gen/rc_rt.h"
#include "snes/cpu.h"
#include "snes/dma.h"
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

// The watched CPU writes of each machine (watchWrites).
struct Watch {
  bool (*which)(uint32_t adr);
  CpuWrites writes;
};
std::map<const void*, Watch> g_watch;

// A DMA channel as the guard follows it. Per register $43n0-$43nA, who set what it holds: the
// game's instruction, or kNoCode (the test's code, or nobody); the game's instruction that last
// set its bit in MDMAEN and in HDMAEN, or kNoCode; from those the game's instruction its DMA's
// and its HDMA's accesses are charged to, or kNoCode: the test's (charge()). Then what follow()
// last saw: a DMA started and not yet seen to end, the HDMAEN bit, the HDMA set-ups done
// (hdmaSetups()), the registers' values.
struct Channel {
  uint32_t heldBy[11];
  uint32_t dmaStart, hdmaStart, dmaBy, hdmaBy;
  bool dmaStarted, hdmaOn;
  uint32_t setups;
  uint8_t regs[11];
};

// The work-RAM regions the game's code must leave alone on an interpreted machine, and what
// it touched of them; the words the test's own code keeps.
struct Guard {
  const Snes* snes = nullptr;
  std::vector<uint8_t> region;     // per byte of work RAM: 1 + the index of its region, or 0
  std::vector<std::string> names;  // of the regions
  std::vector<uint8_t> image;      // the pair's image
  bool armed = false;
  Channel channels[8];
  std::map<size_t, std::pair<uint32_t, uint32_t>> hits;  // region: the first access, its code
  // Per byte of work RAM: kStored, kReadBack (by the test's code, or by the test through
  // MachinePair's reads) and kGame (below); kOwn where the test's code may keep words;
  // kReported once a failure named it.
  std::vector<uint8_t> use;
};
constexpr uint32_t kNoCode = 0xffffffff;
constexpr uint8_t kStored = 1, kReadBack = 2, kGame = 4, kOwn = 8, kReported = 16;
Guard* g_guards[4];

Guard* guardOf(const void* mem) {
  for (Guard* g : g_guards)
    if (g && g->snes == mem) return g;
  return nullptr;
}

// Work RAM's index of a 24-bit address, or -1.
int32_t ramIndexOf(uint32_t adr) {
  uint32_t w = gm::workRamOf(adr);
  return w == gm::kNotWorkRam ? -1 : (int32_t)(w - 0x7e0000);
}

// The bytes the listings pin, by image offset.
const std::vector<uint8_t>& pinned() {
  static std::vector<uint8_t> v;
  if (v.empty()) {
    const SkelProgram* p = skel_program();
    v.assign(p->imageSize, 0);
    for (int k = 0; k < p->usedCount; k++) memset(&v[p->used[k].offset], 1, p->used[k].length);
  }
  return v;
}

// The instruction the interpreted machine runs.
uint32_t codeAt(const Snes* snes) { return (uint32_t)snes->cpu->k << 16 | (uint16_t)(snes->cpu->pc - 1); }

// The listed boot's clear of both banks ($80:83F2-$8411), which reads and writes all of work RAM.
bool inBootClear(uint32_t at) { return (at & 0x7fffff) >= 0x0083f2 && (at & 0x7fffff) < 0x008412; }

// The instruction the interpreted machine runs when it is the game's own (its last byte
// fetched is pinned by the listings and as the skeleton has it), else kNoCode.
uint32_t gameCodeAt(const Guard* g, const Snes* snes) {
  uint32_t at = codeAt(snes);
  int32_t off = skel_romOffset(at);
  const SkelProgram* p = skel_program();
  if (off < 0 || (uint32_t)off >= p->imageSize || (size_t)off >= g->image.size() || !pinned()[off] ||
      g->image[off] != p->image[off])
    return kNoCode;
  return at;
}

// Registers of a channel, one bit each for $43n0-$43nA. A DMA reads $43n0-$43n6; an HDMA
// $43n0-$43n4 and $43n8-$43nA, and in indirect mode $43n5-$43n7. Its set-up reads $43n0 and the
// table $43n2-$43n4 point to, and rewrites $43n8-$43nA and, in indirect mode, $43n5-$43n6, which
// each line then moves on along the table of bank $43n4 by what $43n0 holds.
constexpr uint16_t kDmaReads = 0x07f, kHdmaReads = 0x71f, kIndirectReads = 0x0e0;
constexpr uint16_t kSetupReads = 0x01d, kLineReads = 0x011, kTableRegs = 0x700, kIndirectRegs = 0x060;
constexpr uint16_t kParams = 0x001, kDmaAddress = 0x00c, kDmaCount = 0x060;
constexpr uint8_t kIndirect = 0x40, kFixed = 0x08;  // of $43n0

// The game's instruction that set what the first of `regs` the game set holds, or kNoCode.
uint32_t setBy(const Channel& ch, uint16_t regs) {
  for (int r = 0; r < 11; r++)
    if ((regs >> r & 1) && ch.heldBy[r] != kNoCode) return ch.heldBy[r];
  return kNoCode;
}

void setHeldBy(Channel& ch, uint16_t regs, uint32_t by) {
  for (int r = 0; r < 11; r++)
    if (regs >> r & 1) ch.heldBy[r] = by;
}

// A channel's transfer is the game's when the game's code started it or set what one of the
// registers it reads holds: whoever starts a channel the game pointed somewhere, its accesses
// are the game's.
void charge(Channel& ch) {
  ch.dmaBy = ch.dmaStart != kNoCode ? ch.dmaStart : setBy(ch, kDmaReads);
  ch.hdmaBy = ch.hdmaStart != kNoCode ? ch.hdmaStart
                                      : setBy(ch, kHdmaReads | (ch.regs[0] & kIndirect ? kIndirectReads : 0));
}

// The HDMA set-ups done since the machine started: one a frame, at line 0 once its request is
// served.
uint32_t hdmaSetups(const Snes* s) {
  bool pending = s->dma->hdmaInitRequested || (s->vPos == 0 && s->hPos <= 16);
  return s->frames + !pending;
}

// Brings channel c up to what the hardware did with its registers since follow() last looked;
// `written` is a register the processor has just written (-1: none), which holds its value.
// A DMA that ran to its end left a count of 0, which nobody set, and its address moved by the
// count as $43n0 steps it. An HDMA set-up rewrote the table's registers from what it reads; a
// line, seen by the values it changed, moved them on. Whether the HDMA's charge may have
// changed: a line's moves change none, the HDMA reading all that a line reads anyway (and a
// DMA's charge is taken as it starts).
bool follow(Guard* g, int c, int written) {
  Channel& ch = g->channels[c];
  const DmaChannel& hw = g->snes->dma->channel[c];
  const uint16_t skip = written < 0 ? 0 : 1 << written;
  bool recharge = false;
  if (ch.dmaStarted && !hw.dmaActive) {
    ch.dmaStarted = false, recharge = true;
    if (!(ch.regs[0] & kFixed)) setHeldBy(ch, kDmaAddress & ~skip, setBy(ch, kParams | kDmaAddress | kDmaCount));
    // The count as the DMA left it, but for a byte just written.
    uint16_t left = hw.size & (written == 5 ? 0xff00 : written == 6 ? 0x00ff : 0xffff);
    if (left == 0) setHeldBy(ch, kDmaCount & ~skip, kNoCode);
  }
  const uint16_t table = kTableRegs | (ch.regs[0] & kIndirect ? kIndirectRegs : 0);
  uint8_t regs[11];
  uint16_t moved = 0;
  for (int r = 0; r < 11; r++) {
    regs[r] = dma_read(g->snes->dma, (uint16_t)(0x4300 | c << 4 | r));
    if (regs[r] != ch.regs[r]) moved |= 1 << r;
  }
  const uint32_t setups = hdmaSetups(g->snes);
  if (ch.hdmaOn && setups != ch.setups) {
    setHeldBy(ch, table & ~skip, setBy(ch, kSetupReads));
    recharge = true;
  } else if (ch.hdmaOn && (moved & table & ~skip)) {
    setHeldBy(ch, table & ~skip, setBy(ch, table | kLineReads));
  }
  ch.hdmaOn = hw.hdmaActive, ch.setups = setups;
  memcpy(ch.regs, regs, sizeof regs);
  return recharge;
}

// Every access to the interpreted machine's work RAM, from the driver on: the game's code
// (its own accesses, or a DMA or HDMA channel it started or set up) touching a guarded byte
// is a hit; the test's code storing a byte and reading it back, by itself or by a transfer it
// started on a channel of its own, marks the byte its word. The listed boot's clear is
// neither the game's access nor the test's.
void observeRam(Snes* snes, const RamAccess& a) {
  Guard* g = guardOf(snes);
  if (!g || !g->armed || (a.agent == ramByCpu && inBootClear(codeAt(snes)))) return;
  if (a.agent == ramByHdma && follow(g, a.channel, -1)) charge(g->channels[a.channel]);
  uint32_t at = a.agent == ramByCpu   ? gameCodeAt(g, snes)
                : a.agent == ramByDma ? g->channels[a.channel].dmaBy
                                      : g->channels[a.channel].hdmaBy;
  uint8_t& use = g->use[a.index];
  if (at != kNoCode) {
    use |= kGame;
    if (g->region[a.index])
      g->hits.emplace(g->region[a.index] - 1, std::pair<uint32_t, uint32_t>{0x7e0000 + a.index, at});
  } else if (a.write) {
    use |= kStored;
  } else if (use & kStored) {
    use |= kReadBack;
  }
}

// One failure for each region the game's code touched, and for each stretch of words the
// test's code kept where no claim, record or buffer of the test lies.
void reportHits(Guard* g) {
  for (auto& [r, hit] : g->hits)
    ADD_FAILURE() << "the game's code at $" << std::hex << hit.second << " touches $" << hit.first << " in "
                  << g->names[r];
  g->hits.clear();
  auto kept = [&](size_t x) { return (g->use[x] & (kReadBack | kGame | kOwn | kReported)) == kReadBack; };
  for (size_t x = 0; x < g->use.size(); x++) {
    if (!kept(x)) continue;
    size_t end = x;
    while (end + 1 < g->use.size() && kept(end + 1)) end++;
    ADD_FAILURE() << "the test's code keeps words at $" << std::hex << 0x7e0000 + x << "-$" << 0x7e0000 + end
                  << ", outside its claims, records and buffers";
    for (; x <= end; x++) g->use[x] |= kReported;
    x = end;
  }
}

// The CPU's writes on the interpreted machine: what watchWrites keeps, and who wrote the DMA
// channels' registers and started their DMA or HDMA.
void watchedWrite(void* mem, uint32_t adr, uint8_t v) {
  auto w = g_watch.find(mem);
  if (w != g_watch.end() && w->second.which(adr)) w->second.writes.push_back({adr, v});
  snes_cpuWrite(mem, adr, v);
  uint16_t reg = (uint16_t)adr;
  bool enable = reg == 0x420b || reg == 0x420c, channelReg = (reg & 0xff80) == 0x4300 && (reg & 0xf) <= 0xa;
  if ((adr & 0x400000) || (!enable && !channelReg)) return;
  if (Guard* g = guardOf(mem)) {
    uint32_t at = gameCodeAt(g, static_cast<Snes*>(mem));
    if (channelReg) {
      Channel& ch = g->channels[reg >> 4 & 7];
      follow(g, reg >> 4 & 7, reg & 0xf);
      ch.heldBy[reg & 0xf] = at;
      charge(ch);
    }
    for (int c = 0; enable && c < 8; c++) {
      Channel& ch = g->channels[c];
      if (follow(g, c, -1)) charge(ch);
      if (v >> c & 1) {
        (reg == 0x420b ? ch.dmaStart : ch.hdmaStart) = at;
        ch.dmaStarted |= reg == 0x420b;
        charge(ch);
      }
    }
  }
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
  for (const gm::Region& r : gm::kCodeAreas)
    if (r.meets(adr, adr + (uint32_t)bytes.size())) {
      ADD_FAILURE() << "data at $" << std::hex << adr << " lies in " << r.name << ", a code area";
      return;
    }
  gm_romCode(image, adr, bytes);
}

void gm_romCode(std::vector<uint8_t>& image, uint32_t adr, const std::vector<uint8_t>& bytes) {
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

MachinePair::MachinePair(const std::vector<uint8_t>& image) {
  EXPECT_TRUE(covAlloc());
  memset(g_cov, 0, 1 << 24);
  if (entryLog()) {
    if (!g_ran) g_ran = static_cast<uint8_t*>(malloc(covSize));
    memset(g_ran, 0, covSize);
    g_ranImage = image;
  }
  lockstep_start(image, &t, &i);
  Guard* g = new Guard;
  g->snes = i;
  g->region.assign(0x20000, 0);
  g->image = image;
  // With the listed boot in place of gm_image's jump, the guard starts with the driver.
  const SkelProgram* p = skel_program();
  g->armed = image[skel_romOffset(0x8083f2)] != p->image[skel_romOffset(0x8083f2)];
  for (int c = 0; c < 8; c++) {
    Channel& ch = g->channels[c];
    ch.dmaStart = ch.hdmaStart = ch.dmaBy = ch.hdmaBy = kNoCode;
    setHeldBy(ch, 0x7ff, kNoCode);
    ch.dmaStarted = ch.hdmaOn = false;
    ch.setups = hdmaSetups(i);
    for (int r = 0; r < 11; r++) ch.regs[r] = dma_read(i->dma, (uint16_t)(0x4300 | c << 4 | r));
  }
  g->use.assign(0x20000, 0);
  for (Guard*& slot : g_guards)
    if (!slot) {
      slot = g;
      break;
    }
  EXPECT_EQ(guardOf(i), g) << "more than four machine pairs at once";
  for (const gm::Region& r : gm::kHarnessRam) guard(r);
  // The stack page and the harness's own words are the test's code's to keep.
  ownWords({0x7e1f00, 0x7e2000, "the stack"});
  for (const gm::Region& r : gm::kHarnessRam) ownWords(r);
  i->cpu->write = watchedWrite;
  snes_setRamObserver(i, observeRam);
  // The tests' patches lie outside the kernel's routines: none of their entries is disabled.
  // (The decompressor before them, $88:AC00-$AFDB, is a service other tests stand in for.)
  gm_expectNoneDisabled(0x88afdc, 0x88cc00);
}

MachinePair::~MachinePair() {
  if (g_ran) writeRan();
  for (Guard*& slot : g_guards)
    if (slot && slot->snes == i) reportHits(slot), delete slot, slot = nullptr;
  g_watch.erase(t);
  g_watch.erase(i);
  lockstep_end(t, i);
}

bool MachinePair::run(int maxSteps) {
  // One dispatch on t (a chunk runs any number of instructions), then as many
  // instructions on i. The processors and the master clocks are compared after every step,
  // the whole snapshots every so often (a divergence persists) and when the driver stops.
  for (int k = 0; k < maxSteps; k++) {
    uint64_t ic = rc_icount;
    Guard* g = guardOf(i);
    if (g && !g->armed) g->armed = ((uint32_t)i->cpu->k << 16 | i->cpu->pc) == gm::kDriver;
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
      reportHits(g);
      return true;
    }
  }
  ADD_FAILURE() << "the driver did not stop within " << maxSteps << " steps";
  return false;
}

bool MachinePair::runTranslated(const Ranges& ranges, int maxSteps) {
  bool ok = run(maxSteps);
  expectTranslated(ranges);
  return ok;
}

void MachinePair::expectTranslated(const Ranges& ranges) const {
  if (ranges.empty()) return;
  for (auto& r : ranges)
    if (!gm_bankBuilt((uint8_t)(r.first >> 16))) return;
  EXPECT_GT(translated, 0u);
  EXPECT_EQ(gm_interpretedIn(ranges), std::vector<std::string>{});
}

void MachinePair::watchWrites(bool (*which)(uint32_t adr)) {
  for (Snes* s : {t, i}) {
    g_watch[s] = {which, {}};
    s->cpu->write = watchedWrite;
  }
}

void MachinePair::ownWords(const gm::Region& r) {
  Guard* g = guardOf(i);
  for (uint32_t a = r.lo; a < r.hi; a++)
    if (int32_t x = ramIndexOf(a); x >= 0) g->use[x] |= kOwn;
}

void MachinePair::guard(const gm::Region& r, const std::string& name) {
  Guard* g = guardOf(i);
  g->names.push_back(name.empty() ? r.name : name);
  EXPECT_LT(g->names.size(), 255u);
  for (uint32_t a = r.lo; a < r.hi; a++) {
    int32_t x = ramIndexOf(a);
    EXPECT_GE(x, 0) << std::hex << a << " is not work RAM";
    if (x >= 0) g->region[x] = (uint8_t)g->names.size();
  }
}

const CpuWrites& MachinePair::writes(const Snes* s) const { return g_watch.at(s).writes; }

uint16_t MachinePair::word(uint32_t adr) const { return byte(adr) | byte(adr + 1) << 8; }

// A read of the test's: a byte the test's code stored is read back.
uint8_t MachinePair::byte(uint32_t adr) const {
  int32_t x = ramIndexOf(adr);
  if (x < 0) {
    ADD_FAILURE() << "$" << std::hex << adr << " is not work RAM";
    return 0;
  }
  if (Guard* g = guardOf(i); g && (g->use[x] & kStored)) g->use[x] |= kReadBack;
  return t->ram[x];
}

Record MachinePair::record(uint16_t adr) const {
  uint16_t w[12];
  for (int k = 0; k < 12; k++) w[k] = word(0x7e0000 | (adr + 2 * k));
  Record r;
  static_assert(sizeof r == sizeof w);
  memcpy(&r, w, sizeof r);
  return r;
}

std::vector<uint16_t> MachinePair::log() const {
  EXPECT_LE(word(gm::kLog) + 2u, gm::kLogArea.hi - gm::kLogArea.lo) << "the log runs out of its area";
  std::vector<uint16_t> v;
  for (int k = 0; k < word(gm::kLog); k += 2) v.push_back(word(gm::kLog + 2 + k));
  return v;
}

void gm_checkOperands(const Asm& code, const char* what) {
  for (auto& [at, adr] : code.refs) {
    if (adr == gm::kLog || adr == gm::kLog + 1 || adr == (0x7e0000 | gm::kDone) || adr == (0x7e0000 | gm::kDone) + 1)
      continue;
    for (const gm::Region& r : gm::kHarnessRam)
      if (r.holds(adr)) ADD_FAILURE() << what << " at $" << std::hex << at << " uses $" << adr << " in " << r.name;
  }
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

bool gm_banksBuilt(std::initializer_list<uint8_t> banks) {
  for (uint8_t b : banks)
    if (!gm_bankBuilt(b)) return false;
  return true;
}

bool gm_gameBanksBuilt() { return gm_bankBuilt(0x82) && gm_bankBuilt(0x84); }
