/*
 * Runs each generated chunk and the interpreter from one random state over one simulated bus and
 * compares what the two did. diffProgram builds the bus and a label index, hands the enabled
 * labels that have a chunk to entry, and then tries the keys without an entry. entry chooses
 * states and events, while compare runs the chunk, sets everything up again and interprets as many
 * instructions as rc_icount says the chunk executed. Memory is computed from seed and address, so
 * both runs read equal bytes without a stored copy. Bus, processor and cpu_execHook are shared, so
 * a run needs diffbus_reset and load first.
 */
#include "diff.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "gen/rc_rt.h"

namespace {

// Xor-shifts and multiplications by odd constants are each reversible, so different inputs give
// different outputs. memValue relies on this as an address hash, not just Rng.
inline uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct Rng {
  uint64_t s;
  uint64_t next() { return mix(s += 0x9e3779b97f4a7c15ull); }
  // n is a divisor and must not be 0; the result lies in 0 to n - 1.
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
  bool coin() { return next() & 1; }
};

// Banks 7e and 7f never count, banks 40 to 7d and c0 to ff count whole, and the others count from
// offset 8000 up: 808000 is ROM, 807fff is not.
bool isRom(uint32_t adr) {
  uint8_t b = adr >> 16;
  uint16_t o = adr & 0xffff;
  return b != 0x7e && b != 0x7f && ((b >= 0x40 && b <= 0x7d) || o >= 0x8000 || b >= 0xc0);
}

// Runs before the value is read or logged, so an event at access 1 is already in effect for that
// access. Counting starts at 1, which leaves 0 free to mean no event.
void access(DiffBus* b) {
  b->n++;
  if (b->eventAt && b->n == b->eventAt) {
    switch (b->event) {
      case 1: b->snes.inVblank = !b->snes.inVblank; break;
      case 2: b->snes.frames++; break;
      case 3: b->cpu->nmiWanted = true; break;
      case 4: b->cpu->irqWanted = !b->cpu->irqWanted; break;
    }
  }
  // Independent of the event above, so a run can have both. compare takes a changed frame counter
  // as a reason to stop, which is how this bounds a run.
  if (b->capAt && b->n == b->capAt) b->snes.frames++;
}

void logAccess(DiffBus* b, uint8_t kind, uint32_t adr, uint8_t val) {
  if (!b->logging) return;
  uint8_t poll = 0;
  if (b->pollLog) {
    // Clearing the flag after recording it makes each access report just the polls since the
    // previous one. It also changes the processor, so a run ends early only if a poll follows its
    // last access.
    poll = b->cpu->intWanted;
    b->cpu->intWanted = false;
  }
  b->log.push_back({kind, val, poll, adr});
}

uint8_t memValue(DiffBus* b, uint32_t adr) {
  // Newest first, so the latest of several writes to one address wins.
  for (auto it = b->writes.rbegin(); it != b->writes.rend(); ++it)
    if (it->first == adr) return it->second;
  // Only bytes that some translation holds as constants come from the image. Other ROM bytes stay
  // random, which shows whether a chunk really reads them at run time.
  int32_t off = skel_romOffset(adr);
  if (off >= 0 && b->fixedByte[off]) return b->image[off];
  return (uint8_t)mix(b->seed ^ (adr * 0x9e3779b97f4a7c15ull));
}

uint8_t busRead(void* mem, uint32_t adr) {
  // The processor was given the address of snes, which converts back to the bus only while snes is
  // the first member.
  DiffBus* b = reinterpret_cast<DiffBus*>(mem);
  access(b);
  uint8_t v = memValue(b, adr);
  logAccess(b, 0, adr, v);
  return v;
}

void busWrite(void* mem, uint32_t adr, uint8_t val) {
  DiffBus* b = reinterpret_cast<DiffBus*>(mem);
  access(b);
  // A write to ROM leaves later reads unchanged, but it is still a bus cycle and is logged below.
  if (!isRom(adr)) b->writes.push_back({adr, val});
  logAccess(b, 1, adr, val);
}

void busIdle(void* mem, bool waiting) {
  DiffBus* b = reinterpret_cast<DiffBus*>(mem);
  access(b);
  // The waiting flag takes the place of a value, so idles that differ only in it count as
  // different cycles.
  logAccess(b, 2, 0, waiting);
}

struct CpuState {
  uint16_t a, x, y, sp, pc, dp;
  uint8_t k, db;
  // save fixes the order: c, z, v, n, i, d, xf, mf, e, waiting, stopped, irqWanted, nmiWanted,
  // intWanted, resetWanted. load, describe, randomState and entry use these positions by number,
  // so a change must reach all of them.
  bool f[15];
  bool operator==(const CpuState& o) const {
    return a == o.a && x == o.x && y == o.y && sp == o.sp && pc == o.pc && dp == o.dp && k == o.k && db == o.db &&
           memcmp(f, o.f, sizeof f) == 0;
  }
};

CpuState save(const Cpu* c) {
  return {c->a, c->x, c->y, c->sp, c->pc, c->dp, c->k, c->db,
          {c->c, c->z, c->v, c->n, c->i, c->d, c->xf, c->mf, c->e, c->waiting, c->stopped, c->irqWanted,
           c->nmiWanted, c->intWanted, c->resetWanted}};
}

void load(Cpu* c, const CpuState& s) {
  c->a = s.a; c->x = s.x; c->y = s.y; c->sp = s.sp; c->pc = s.pc; c->dp = s.dp; c->k = s.k; c->db = s.db;
  c->c = s.f[0]; c->z = s.f[1]; c->v = s.f[2]; c->n = s.f[3]; c->i = s.f[4]; c->d = s.f[5]; c->xf = s.f[6];
  c->mf = s.f[7]; c->e = s.f[8]; c->waiting = s.f[9]; c->stopped = s.f[10]; c->irqWanted = s.f[11];
  c->nmiWanted = s.f[12]; c->intWanted = s.f[13]; c->resetWanted = s.f[14];
}

std::string describe(const CpuState& s) {
  char b[200];
  snprintf(b, sizeof b, "a=%04x x=%04x y=%04x sp=%04x pc=%02x:%04x dp=%04x db=%02x nvmxdizc=%d%d%d%d%d%d%d%d e=%d int=%d nmi=%d irq=%d stp=%d",
           s.a, s.x, s.y, s.sp, s.k, s.pc, s.dp, s.db, s.f[3], s.f[2], s.f[7], s.f[6], s.f[5], s.f[4], s.f[1],
           s.f[0], s.f[8], s.f[13], s.f[12], s.f[11], s.f[10]);
  return b;
}

std::string describe(const DiffAccess& a) {
  char b[64];
  static const char* k[] = {"read", "write", "idle"};
  snprintf(b, sizeof b, "%s %06x=%02x%s", k[a.kind], a.adr, a.val, a.poll ? " (after a poll)" : "");
  return b;
}

// Ends a run that a faulty chunk would never end.
constexpr uint32_t kSafetyCap = 1u << 20;

struct Checker {
  const SkelProgram* prog;
  DiffBus* bus;
  DiffResult& res;
  const DiffOptions& opt;
  std::unordered_map<uint32_t, int> byKey;  // bank << 18 | mode << 16 | pc -> label

  // Mode must be 0 to 3 or it would run into the bank bits. Address 819800 in mode 3 gives 2040000
  // | 30000 | 9800 = 2079800 in hex.
  static uint32_t key(uint32_t adr, int mode) { return (adr & 0xff0000) << 2 | (uint32_t)mode << 16 | (adr & 0xffff); }

  // Finds disabled labels too, so callers that need a usable entry must also ask enabled. The
  // result is -1 when there is no label.
  int lookup(uint8_t bank, uint16_t pc, int mode) const {
    auto it = byKey.find(key((uint32_t)bank << 16 | pc, mode));
    return it == byKey.end() ? -1 : it->second;
  }
  // A negative guard marks a label that is no entry, and it must be ruled out before guard serves
  // as an index.
  bool enabled(int li) const {
    const SkelLabel& l = prog->labels[li];
    return l.guard >= 0 && !prog->disabled[l.guard];
  }
  // Banks hold one function per 1 KiB page: offset 9bff falls in slot 26 hex and 9c00 in slot 27.
  // A bank without a table gives null.
  RcChunkFn chunkOf(uint32_t adr) const {
    const RcChunkFn* t = prog->banks[adr >> 16];
    return t ? t[(adr & 0xffff) >> 10] : nullptr;
  }

  void fail(const SkelLabel& l, const std::string& what) {
    // Counted even past the message limit, so the total stays right. The caller has to stop by
    // itself.
    res.failures++;
    if ((int)res.messages.size() < opt.maxFailures) {
      char b[96];
      snprintf(b, sizeof b, "entry %02x:%04x mode %d (opcode %02x): ", l.adr >> 16, l.adr & 0xffff, l.mode, l.bytes[0]);
      res.messages.push_back(b + what);
    }
  }

  // A random state in the entry's mode.
  CpuState randomState(const SkelLabel& l, Rng& r) {
    // Zeroing leaves waiting, stopped and the interrupt and reset requests off; entry turns on the
    // ones a trial needs.
    CpuState s{};
    s.a = r.next();
    s.x = r.next();
    s.y = r.next();
    s.sp = r.next();
    static const uint16_t dps[] = {0x0000, 0x0100, 0x1f00, 0x2100, 0xff00, 0x0001, 0x00ff, 0xffff};
    // Half the draws take an edge value. The argument of below must match the array's length, here
    // and for dbs.
    s.dp = r.coin() ? dps[r.below(8)] : (uint16_t)r.next();
    static const uint8_t dbs[] = {0x00, 0x7e, 0x7f, 0x80, 0xff};
    s.db = r.coin() ? dbs[r.below(5)] : (uint8_t)r.next();
    s.k = l.adr >> 16;
    s.pc = l.adr & 0xffff;
    for (int i = 0; i < 6; i++) s.f[i] = r.coin();
    s.f[6] = l.mode & 2;
    s.f[7] = l.mode & 1;
    // Emulation mode forces m and x on, so it can occur only with mode 3.
    s.f[8] = l.mode == 3 && r.coin();
    // With 8-bit index registers the high bytes of x and y are zero, and a state that broke this
    // could not arise on the processor. The stack pointer is likewise held to page 1 in emulation
    // mode below.
    if (s.f[6]) {
      s.x &= 0xff;
      s.y &= 0xff;
    }
    if (s.f[8]) s.sp = 0x100 | (s.sp & 0xff);
    return s;
  }

  // Runs the chunk from state s, then interprets the same number of instructions from s,
  // and compares. Returns the number of instructions, -1 on a failure.
  int compare(const SkelLabel& l, const CpuState& s, uint64_t seed, bool vb, uint32_t frames, int event,
              uint32_t eventAt, uint32_t capAt, bool pollLog) {
    RcChunkFn chunk = chunkOf(l.adr);
    // Used once before each run. The second call undoes everything the chunk did, so both runs
    // start alike down to the event positions.
    auto setup = [&]() {
      diffbus_reset(bus, seed);
      bus->snes.inVblank = vb;
      bus->snes.frames = frames;
      bus->event = event;
      bus->eventAt = eventAt;
      bus->capAt = capAt;
      bus->pollLog = pollLog;
      load(bus->cpu, s);
    };
    setup();
    uint64_t ic = rc_icount;
    bool ret = chunk(bus->cpu);
    // rc_icount keeps running across calls, so the difference is this chunk's own count.
    int n = (int)(rc_icount - ic);
    res.runs++;
    if (!ret || n < 1) {
      fail(l, "the chunk returned false or ran nothing");
      return -1;
    }
    res.instructions += n;
    // The results must be taken out before the second setup, which clears the log and the writes.
    std::vector<DiffAccess> tlog = std::move(bus->log);
    auto twrites = bus->writes;
    CpuState tend = save(bus->cpu);
    bool tv = bus->snes.inVblank;
    uint32_t tf = bus->snes.frames;

    setup();
    CpuExecHook saved = cpu_execHook;
    // No hook may act during the interpreted run. Each return from the loop below has to put the
    // saved one back.
    cpu_execHook = nullptr;
    for (int j = 1; j <= n; j++) {
      const Cpu* c = bus->cpu;
      // Looked up before the step, because the instruction may change bank, pc and mode while its
      // label's flow and nextMode are needed afterwards.
      int li = lookup(c->k, c->pc, c->xf * 2 + c->mf);
      if (li < 0) {
        fail(l, "instruction " + std::to_string(j) + " of the run has no entry: " + describe(save(c)));
        cpu_execHook = saved;
        return -1;
      }
      cpu_runOpcode(bus->cpu);
      const SkelLabel& lj = prog->labels[li];
      int mode = c->xf * 2 + c->mf;
      bool exitCond = c->intWanted || c->waiting || c->stopped || bus->snes.inVblank != vb || bus->snes.frames != frames;
      int next = lookup(c->k, c->pc, mode);
      // The chunk may go on only if nothing asked for an exit and the next instruction is an
      // enabled entry in the same bank and 1 KiB page, in the mode the label predicted. Going from
      // 9bff to 9c02, for instance, changes page and must end the chunk.
      bool cont = lj.flow != skelCall && lj.flow != skelLeave && !exitCond && c->k == (l.adr >> 16) &&
                  (c->pc >> 10) == ((l.adr & 0xffff) >> 10) && next >= 0 && enabled(next) && mode == lj.nextMode;
      // Together with the next test this pins down n: going on must be allowed after each
      // instruction before the last, and not after the last.
      if (j < n && !cont) {
        fail(l, "the chunk went on after instruction " + std::to_string(j) + " where it must return: " +
                    describe(save(c)));
        cpu_execHook = saved;
        return -1;
      }
      if (j == n && cont) {
        fail(l, "the chunk returned after instruction " + std::to_string(j) + " where it must go on: " +
                    describe(save(c)));
        cpu_execHook = saved;
        return -1;
      }
    }
    cpu_execHook = saved;
    CpuState iend = save(bus->cpu);
    size_t k = 0;
    while (k < tlog.size() && k < bus->log.size() && tlog[k] == bus->log[k]) k++;
    // k is the first cycle that differs. If one log is just the start of the other, k equals the
    // shorter length and that side prints as none.
    if (k < tlog.size() || k < bus->log.size()) {
      fail(l, "bus cycle " + std::to_string(k) + " of a run of " + std::to_string(n) + ": translated " +
                  (k < tlog.size() ? describe(tlog[k]) : std::string("none")) + ", interpreted " +
                  (k < bus->log.size() ? describe(bus->log[k]) : std::string("none")) + "; start " + describe(s));
      return -1;
    }
    if (!(tend == iend)) {
      fail(l, "final state translated " + describe(tend) + ", interpreted " + describe(iend) + "; start " +
                  describe(s));
      return -1;
    }
    if (twrites != bus->writes || tv != bus->snes.inVblank || tf != bus->snes.frames) {
      fail(l, "memory or machine differs after the run");
      return -1;
    }
    return n;
  }

  void entry(int li, Rng& r) {
    const SkelLabel& l = prog->labels[li];
    res.labels++;
    for (int t = 0; t < opt.trials; t++) {
      CpuState s = randomState(l, r);
      uint64_t seed = r.next();
      bool vb = r.coin();
      uint32_t frames = (uint32_t)r.next();
      // Kinds 4 and 5 both reach the default case, so about a third of the trials are
      // poll-visible.
      int kind = (int)r.below(6);
      uint32_t capAt = 1 + r.below(160);
      switch (kind) {
        case 0: compare(l, s, seed, vb, frames, 0, 0, capAt, false); break;
        case 1: compare(l, s, seed, vb, frames, 1 + r.below(2), 1 + r.below(80), capAt, false); break;
        case 2: compare(l, s, seed, vb, frames, 3, 1 + r.below(80), capAt, false); break;
        case 3: s.f[11] = r.coin(); compare(l, s, seed, vb, frames, 4, 1 + r.below(80), capAt, false); break;
        default:
          // Poll-visible: interrupts pending throughout; each access records whether a
          // poll happened since the one before and clears the result.
          s.f[12] = r.below(4) != 0;
          // If no NMI is pending the IRQ line is forced on, so at least one of the two is set.
          s.f[11] = !s.f[12] || r.coin();
          compare(l, s, seed, vb, frames, 0, 0, capAt, true);
          break;
      }
    }
    if (!opt.forcedExits) return;
    // Forced exits: each must end the chunk after its first instruction.
    auto once = [&](const CpuState& s, int event, const char* what) {
      // An event is raised at the first access, inside the first instruction. A result of -1 was
      // already reported by compare, so only counts above 1 are added below.
      int n = compare(l, s, r.next(), false, 7, event, event ? 1 : 0, kSafetyCap, false);
      if (n > 1) fail(l, std::string(what) + ": the chunk ran " + std::to_string(n) + " instructions, not 1");
    };
    CpuState s = randomState(l, r);
    CpuState nmi = s;
    nmi.f[12] = true;
    once(nmi, 0, "interrupt wanted");
    once(randomState(l, r), 1, "v-blank change");
    once(randomState(l, r), 2, "frame change");
    // A mode other than the successor's after REP, SEP, XCE and PLP.
    uint8_t op = l.bytes[0];
    if ((op == 0xc2 || op == 0xe2) && l.mode == 3 && l.nextMode != 3) {
      CpuState e = randomState(l, r);
      e.f[8] = true;  // emulation mode: REP cannot clear m and x
      e.sp = 0x100 | (e.sp & 0xff);
      once(e, 0, "REP in emulation mode");
    } else if (op == 0xfb && l.nextMode != 3) {
      CpuState e = randomState(l, r);
      e.f[0] = true;  // carry into e: emulation mode, mode 3
      once(e, 0, "XCE into emulation mode");
    } else if (op == 0x28) {
      // Pull flags whose m and x differ from the successor's mode: write them where PLP reads.
      CpuState e = randomState(l, r);
      // Flips m and keeps x relative to the predicted mode. nextMode 0 gives 20 hex, which is mode
      // 1; nextMode 3 gives 10 hex, which is mode 2.
      uint8_t want = (uint8_t)(((l.nextMode ^ 1) & 1) << 5 | ((l.nextMode >> 1) & 1) << 4);
      e.f[8] = false;
      e.sp = (e.sp & 0x1f00) | 0x10;  // pulls from $00:(sp + 1), in low work RAM
      int n = 0;
      // The pulled byte depends on the seed, so seeds are tried until its two mode bits fit, about
      // one in four. compare resets with the same seed and therefore sees the same byte.
      for (uint64_t seed = 1; seed < 4000 && !n; seed++) {
        diffbus_reset(bus, seed);
        uint8_t v = memValue(bus, (uint16_t)(e.sp + 1));
        if ((v & 0x30) == want) n = compare(l, e, seed, false, 7, 0, 0, kSafetyCap, false);
      }
      if (n > 1) fail(l, "PLP to another mode: the chunk did not return after it");
    }
  }

  void missingKeys() {
    // Every key of a built page that has no enabled entry: false, no access, nothing changed.
    std::vector<uint32_t> pages;
    for (int i = 0; i < prog->labelCount; i++) {
      const SkelLabel& l = prog->labels[i];
      uint32_t pg = l.adr & 0xfffc00;
      // Compared only with the last page added, so labels in address order list each page once.
      if (l.guard >= 0 && (pages.empty() || pages.back() != pg)) pages.push_back(pg);
    }
    // A separate stream, so these states do not depend on how many numbers the entry trials drew.
    Rng r{opt.seed ^ 0xabcdef};
    for (uint32_t pg : pages) {
      RcChunkFn chunk = chunkOf(pg);
      if (!chunk) continue;
      for (int m = 0; m < 4; m++)
        for (uint32_t pc = pg & 0xffff; pc < (pg & 0xffff) + 0x400; pc++) {
          int li = lookup(pg >> 16, pc, m);
          if (li >= 0 && enabled(li)) continue;
          // Only the address and mode matter to randomState; the zero bytes merely give fail an
          // opcode to print.
          SkelLabel fake{(pg & 0xff0000) | pc, (uint8_t)m, 0, 0, 0, {0, 0, 0, 0}, 0, 0};
          CpuState s = randomState(fake, r);
          diffbus_reset(bus, 1);
          load(bus->cpu, s);
          uint64_t ic = rc_icount;
          bool ret = chunk(bus->cpu);
          res.runs++;
          // bus->n also counts idles, so a single cycle of any kind is enough to fail.
          if (ret || bus->n || rc_icount != ic || !(save(bus->cpu) == s)) {
            fail(fake, "a key without an entry did not return false untouched");
            if (res.failures >= opt.maxFailures) return;
          }
        }
    }
  }
};

}  // namespace

DiffBus* diffbus_init(const SkelProgram* prog) {
  DiffBus* b = new DiffBus{};
  // The image is not copied, so the program must outlive the bus.
  b->image = prog->image;
  b->fixedByte.assign(prog->imageSize, 0);
  for (int i = 0; i < prog->labelCount; i++) {
    const SkelLabel& l = prog->labels[i];
    // Bit k of fixed stands for byte k of the instruction: a value of 6 marks bytes 1 and 2.
    for (int k = 0; k < l.len; k++)
      if (l.fixed & (1 << k)) {
        // The offset wraps inside the bank, so byte 1 of an instruction at 80ffff is looked up at
        // 800000.
        int32_t off = skel_romOffset((l.adr & 0xff0000) | ((l.adr + k) & 0xffff));
        if (off >= 0 && (uint32_t)off < prog->imageSize) b->fixedByte[off] = 1;
      }
  }
  b->cpu = cpu_init(&b->snes, busRead, busWrite, busIdle);
  return b;
}

void diffbus_free(DiffBus* b) {
  cpu_free(b->cpu);
  delete b;
}

// Leaves the processor, the Snes record and the logging switch as they are; callers set up what
// they need of these afterwards.
void diffbus_reset(DiffBus* b, uint64_t seed) {
  b->seed = seed;
  b->writes.clear();
  b->log.clear();
  b->n = 0;
  b->event = 0;
  b->eventAt = 0;
  b->capAt = 0;
  b->pollLog = false;
}

DiffResult diffProgram(const SkelProgram* prog, const DiffOptions& o0) {
  DiffOptions o = o0;
  // Text that is not a number becomes 0, which drops the random trials but keeps the forced exits.
  if (const char* t = getenv("VX_DIFF_TRIALS")) o.trials = atoi(t);
  DiffResult res;
  DiffBus* bus = diffbus_init(prog);
  Checker ck{prog, bus, res, o, {}};
  // The index must be complete before the first entry runs, since compare looks up each
  // instruction it interprets.
  for (int i = 0; i < prog->labelCount; i++) ck.byKey[Checker::key(prog->labels[i].adr, prog->labels[i].mode)] = i;
  Rng r{o.seed};
  for (int i = 0; i < prog->labelCount && res.failures < o.maxFailures; i++) {
    const SkelLabel& l = prog->labels[i];
    // Skipped labels are not added to res.labels, so that count covers only entries that were
    // tried.
    if (!ck.enabled(i) || !ck.chunkOf(l.adr)) continue;
    ck.entry(i, r);
  }
  if (o.missingKeys && res.failures < o.maxFailures) ck.missingKeys();
  diffbus_free(bus);
  return res;
}
