#include "emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "anchors.h"
#include "opcodes.h"
#include "tools/romkit/romkit.h"

namespace vxgen {

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  va_list ap, again;
  va_start(ap, f);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string s(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) vsnprintf(s.data(), s.size() + 1, f, again);
  va_end(again);
  return s;
}

bool writeIfChanged(const std::string& path, const std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str() == data) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    fprintf(stderr, "vxgen: cannot write %s\n", path.c_str());
    return false;
  }
  out << data;
  return (bool)out;
}

std::string labelName(uint16_t pc, int mode) { return fmt("L_%04x_%d", pc, mode); }

uint8_t skelFlow(Flow f) {
  switch (f) {
    case Flow::Next: return 0;
    case Flow::Branch: return 1;
    case Flow::Jump: return 2;
    case Flow::Move: return 3;
    case Flow::Call: return 4;
    case Flow::Leave: return 5;
  }
  return 5;
}

struct Gen {
  const Program& p;
  const EmitOptions& o;
  // Guard index of every built entry, by (bank, pc, mode).
  std::unordered_map<uint32_t, int> guardIdx;
  std::vector<int> built;  // entry indices that are built, in guard order

  static uint32_t key(int bank, int pc, int mode) { return (uint32_t)bank << 18 | (uint32_t)mode << 16 | pc; }

  Gen(const Program& prog, const EmitOptions& opt) : p(prog), o(opt) {
    for (int i = 0; i < (int)p.entries.size(); i++) {
      const Entry& e = p.entries[i];
      if (!o.banks.count(e.bank)) continue;
      guardIdx[key(e.bank, e.pc, e.mode)] = (int)built.size();
      built.push_back(i);
    }
  }

  std::string nsOpen() const { return o.ns.empty() ? "" : "namespace " + o.ns + " {\n"; }
  std::string nsClose() const { return o.ns.empty() ? "" : "}  // namespace " + o.ns + "\n"; }

  // The guard index of the successor label in the same chunk, or -1.
  int succ(int bank, int page, int pc, int mode) const {
    if ((pc >> 10) != page) return -1;
    auto it = guardIdx.find(key(bank, pc, mode));
    return it == guardIdx.end() ? -1 : it->second;
  }

  // The guard flag of the label with guard index gi, in a chunk whose first label has index base:
  // the page's flags start at rc_guard_base_XXXX (from the tables), so that a page's code does
  // not change when another page gains or loses entries.
  static std::string dis(int gi, int base) { return fmt("rc_d[%d]", gi - base); }

  // Goes on at the label (guard index gi) unless the guard disabled it; falls through when it comes next.
  std::string goTo(int gi, int base, uint16_t pc, int mode, int nextInText) const {
    std::string s = o.guard ? "if (" + dis(gi, base) + ") return true;" : "";
    if (gi != nextInText) s += "\n  goto " + labelName(pc, mode) + ";";
    return s;
  }
  std::string goTo(const std::string& test, int gi, int base, uint16_t pc, int mode, int nextInText) const {
    std::string s = "if (" + test + (o.guard ? " || " + dis(gi, base) : "") + ") return true;";
    if (gi != nextInText) s += "\n  goto " + labelName(pc, mode) + ";";
    return s;
  }

  std::string chunk(int bank, int page, const std::vector<int>& ents) const {
    std::string s;
    int chunkNo = bank * 64 + page;
    int base = guardIdx.at(key(p.entries[ents[0]].bank, p.entries[ents[0]].pc, p.entries[ents[0]].mode));
    if (o.guard) s += fmt("extern const int rc_guard_base_%04x;\n\n", chunkNo);
    s += fmt("bool rc_chunk_%04x(Cpu* cpu) {\n", chunkNo);
    s += "  [[maybe_unused]] Snes* const rc_s = (Snes*)cpu->mem;\n";
    s += "  [[maybe_unused]] const bool rc_v0 = rc_s->inVblank;\n";
    s += "  [[maybe_unused]] const uint32_t rc_f0 = rc_s->frames;\n";
    if (o.guard) s += fmt("  const uint8_t* const rc_d = rc_disabled + rc_guard_base_%04x;\n", chunkNo);
    s += "  switch (RC_KEY(cpu)) {\n";
    for (int ei : ents) {
      const Entry& e = p.entries[ei];
      int gi = guardIdx.at(key(e.bank, e.pc, e.mode));
      s += fmt("    case 0x%x: ", (unsigned)e.mode << 16 | e.pc) +
           (o.guard ? "if (" + dis(gi, base) + ") return false; " : std::string()) + "goto " +
           labelName(e.pc, e.mode) + ";\n";
    }
    s += "    default: return false;\n  }\n";
    for (size_t k = 0; k < ents.size(); k++) {
      const Entry& e = p.entries[ents[k]];
      const Insn& in = p.insns[e.insn];
      const OpInfo& oi = opTable[in.op];
      int nextInText = k + 1 < ents.size() ? guardIdx.at(key(p.entries[ents[k + 1]].bank, p.entries[ents[k + 1]].pc,
                                                              p.entries[ents[k + 1]].mode))
                                           : -1;
      uint16_t next = (e.pc + in.len) & 0xffff;
      int sm = successorMode(in, e.mode);
      s += labelName(e.pc, e.mode) + ":  // " + in.text + "  (" + p.where(in.loc) + ")\n";
      InsnCtx c{in.adr, e.mode, in.op, in.operand};
      s += fmt("  cpu->pc = 0x%x; rc_f8(cpu, 0x%06x, 0);\n  ", next, in.adr);
      s += renderBody(c);
      if ((int64_t)in.adr == o.wrongEntry) s += " cpu_idle(cpu);  // deliberately wrong: one cycle too many";
      s += "\n  rc_icount++;\n  ";
      // After REP, SEP, XCE and PLP the mode may no longer be the successor's.
      std::string exitTest = "RC_EXIT()";
      if (oi.modeChange) exitTest += fmt(" || RC_MODE(cpu) != %d", sm);
      switch (oi.flow) {
        case Flow::Call:
        case Flow::Leave:
          s += "return true;\n";
          break;
        case Flow::Next: {
          int si = succ(e.bank, e.pc >> 10, next, sm);
          if (si < 0) s += "return true;\n";
          else s += goTo(exitTest, si, base, next, sm, nextInText) + "\n";
          break;
        }
        case Flow::Jump: {
          uint16_t t = in.operand & 0xffff;
          int si = succ(e.bank, e.pc >> 10, t, sm);
          if (si < 0) s += "return true;\n";
          else s += goTo(exitTest, si, base, t, sm, nextInText) + "\n";
          break;
        }
        case Flow::Branch:
        case Flow::Move: {
          uint16_t t = oi.flow == Flow::Branch ? in.operand & 0xffff : e.pc;
          int ti = succ(e.bank, e.pc >> 10, t, sm);
          int ni = succ(e.bank, e.pc >> 10, next, sm);
          if (ti < 0 && ni < 0) {
            s += "return true;\n";
            break;
          }
          s += "if (" + exitTest + ") return true;\n  ";
          if (t == next) {
            s += goTo(ni, base, next, sm, nextInText) + "\n";
            break;
          }
          if (ti < 0) s += fmt("if (cpu->pc == 0x%x) return true;\n  ", t);
          else s += fmt("if (cpu->pc == 0x%x) { ", t) + (o.guard ? "if (" + dis(ti, base) + ") return true; " : std::string()) +
                    "goto " + labelName(t, sm) + "; }\n  ";
          if (ni < 0) s += "return true;\n";
          else s += goTo(ni, base, next, sm, nextInText) + "\n";
          break;
        }
      }
    }
    s += "}\n\n";
    return s;
  }

  // One page's file: its chunk, or only a comment when the page has no entries (or its bank
  // is not built).
  std::string pageFile(int bank, int page) const {
    std::string s = "// Generated by vxgen from the listings: do not edit.\n";
    std::vector<int> ents;
    if (o.banks.count(bank))
      for (int ei : built)
        if (p.entries[ei].bank == bank && (p.entries[ei].pc >> 10) == page) ents.push_back(ei);
    if (ents.empty()) return s + "// No translated entries on this page.\n";
    s += "#include \"gen/rc_helpers.h\"\n\n" + nsOpen();
    if (!o.ns.empty()) s += "extern uint8_t rc_disabled[];\n\n";
    return s + chunk(bank, page, ents) + nsClose();
  }

  std::string tableFile() const {
    std::string s = "// Generated by vxgen from the listings: do not edit.\n#include \"gen/rc_rt.h\"\n\n";
    s += nsOpen();
    if (!o.ns.empty()) {
      // Outside the global namespace the declarations of gen/rc_rt.h do not apply: give the
      // constants external linkage here.
      s += "extern const RcChunkFn* const rc_banks[256];\nextern const int rc_insn_count;\n";
      s += "extern const RcGuardEntry rc_guard[];\nextern uint8_t rc_disabled[];\n\n";
    }
    // Each chunk's first guard index, and the chunks.
    std::map<int, std::map<int, int>> pages;  // bank -> page -> first guard index
    for (int gi = 0; gi < (int)built.size(); gi++) {
      const Entry& e = p.entries[built[gi]];
      pages[e.bank].emplace(e.pc >> 10, gi);
    }
    for (auto& [bank, ps] : pages)
      for (auto& [pg, gi] : ps) {
        s += fmt("bool rc_chunk_%04x(Cpu* cpu);\n", bank * 64 + pg);
        if (o.guard)
          s += fmt("extern const int rc_guard_base_%04x;\nconst int rc_guard_base_%04x = %d;\n", bank * 64 + pg,
                   bank * 64 + pg, gi);
      }
    s += "\n";
    std::set<int> tables;  // the built banks' page tables
    for (int bank : releaseBanks())
      if (o.banks.count(bank)) tables.insert(bank);
    for (int bank : tables) {
      s += fmt("static const RcChunkFn rc_bank_%02x[64] = {", bank);
      for (int pg = 0; pg < 64; pg++) {
        if (pg % 8 == 0) s += "\n   ";
        bool has = pages.count(bank) && pages.at(bank).count(pg);
        s += has ? fmt(" rc_chunk_%04x,", bank * 64 + pg) : std::string(" nullptr,");
      }
      s += "\n};\n";
    }
    s += "\nconst RcChunkFn* const rc_banks[256] = {";
    for (int b = 0; b < 256; b++) {
      if (b % 8 == 0) s += "\n   ";
      s += tables.count(b) ? fmt(" rc_bank_%02x,", b) : std::string(" nullptr,");
    }
    s += "\n};\n\n";
    s += fmt("const int rc_insn_count = %d;\n\n", (int)built.size());
    s += fmt("const RcGuardEntry rc_guard[%d] = {\n", std::max(1, (int)built.size()));
    auto image = buildImage(p, o.seed);
    for (int ei : built) {
      const Entry& e = p.entries[ei];
      const Insn& in = p.insns[e.insn];
      uint8_t m = fixedMask(in, e.mode);
      uint8_t b[4] = {0, 0, 0, 0};
      for (int i = 0; i < in.len && i < 4; i++)
        if (m & (1 << i)) b[i] = image[romOffset(byteAdr(in.adr, i))];
      s += fmt("  {0x%06x, %d, 0x%x, {0x%02x, 0x%02x, 0x%02x, 0x%02x}},\n", in.adr, e.mode, m, b[0], b[1], b[2], b[3]);
    }
    if (built.empty()) s += "  {0, 0, 0, {0, 0, 0, 0}},\n";
    s += "};\n";
    s += fmt("uint8_t rc_disabled[%d];\n", std::max(1, (int)built.size()));
    return s + nsClose();
  }

  std::string skeletonFile(const std::string& imagePath, const std::vector<uint8_t>& image) const {
    std::string sym = "vxskel_" + (o.ns.empty() ? std::string("main") : o.ns);
    std::string s = "// Generated by vxgen from the listings: do not edit.\n#include \"tools/vxgen/skeleton.h\"\n\n";
    std::string esc;
    for (char c : imagePath) {
      if (c == '"' || c == '\\') esc += '\\';
      esc += c;
    }
    s += "asm(\".section .rodata\\n.balign 16\\n" + sym + "_image:\\n.incbin \\\"" + esc +
         "\\\"\\n.previous\\n\");\n";
    s += "extern \"C\" const uint8_t " + sym + "_image[] __asm__(\"" + sym + "_image\");\n\n";
    s += nsOpen();
    s += "namespace {\n\nconst SkelLabel labels[] = {\n";
    for (size_t i = 0; i < p.entries.size(); i++) {
      const Entry& e = p.entries[i];
      const Insn& in = p.insns[e.insn];
      uint8_t b[4] = {0, 0, 0, 0};
      for (int k = 0; k < in.len && k < 4; k++) b[k] = image[romOffset(byteAdr(in.adr, k))];
      auto it = guardIdx.find(key(e.bank, e.pc, e.mode));
      s += fmt("  {0x%06x, %d, %d, %d, 0x%x, {0x%02x, 0x%02x, 0x%02x, 0x%02x}, %d, %d},\n", in.adr, e.mode,
               successorMode(in, e.mode), in.len, fixedMask(in, e.mode), b[0], b[1], b[2], b[3],
               skelFlow(opTable[in.op].flow), it == guardIdx.end() ? -1 : it->second);
    }
    if (p.entries.empty()) s += "  {0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, -1},\n";
    s += "};\n\nconst SkelRange used[] = {\n";
    auto ranges = usedRanges();
    for (auto& r : ranges) s += fmt("  {0x%06x, 0x%x},\n", r.first, r.second);
    s += "};\n\n}  // namespace\n\n";
    s += "extern const RcGuardEntry rc_guard[];\nextern uint8_t rc_disabled[];\n";
    s += "extern const RcChunkFn* const rc_banks[256];\n\n";
    s += "const SkelProgram* skel_program() {\n  static const SkelProgram prog = {\n";
    s += fmt("      %s_image, %u, labels, %d, used, %d, rc_banks, rc_guard, rc_disabled, %d};\n  return &prog;\n}\n",
             sym.c_str(), (unsigned)image.size(), (int)p.entries.size(), (int)ranges.size(), (int)built.size());
    if (o.ns.empty()) {
      s += "\nint32_t skel_romOffset(uint32_t adr) {\n"
           "  uint8_t b = adr >> 16;\n  uint16_t o = adr & 0xffff;\n"
           "  if (b == 0x7e || b == 0x7f) return -1;\n"
           "  if (o < 0x8000 && !(b >= 0x40 && b < 0x7e) && b < 0xc0) return -1;\n"
           "  return (b & 0x7f) * 0x8000 + (o & 0x7fff);\n}\n";
    }
    return s + nsClose();
  }

  std::vector<std::pair<uint32_t, uint32_t>> usedRanges() const {
    std::vector<bool> u(kImageSize, false);
    for (const Insn& in : p.insns)
      for (int k = 0; k < in.len; k++) u[romOffset(byteAdr(in.adr, k))] = true;
    for (const DataRange& d : p.data)
      for (uint32_t a = d.start; a <= d.end; a++) u[romOffset(a)] = true;
    for (uint32_t a = 0x7fc0; a < 0x8000; a++) u[a] = true;  // header and vectors
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (uint32_t i = 0; i < (uint32_t)kImageSize;) {
      if (!u[i]) {
        i++;
        continue;
      }
      uint32_t j = i;
      while (j < (uint32_t)kImageSize && u[j]) j++;
      r.push_back({i, j - i});
      i = j;
    }
    return r;
  }
};

}  // namespace

std::vector<uint8_t> buildImage(const Program& p, uint64_t seed) {
  RomSpec spec;
  spec.map = romLoRom;
  spec.size = kImageSize;
  spec.title = "VEXARIS SKELETON";
  spec.region = 1;
  RomImage rom = romkit_create(spec);
  std::vector<uint8_t>& img = rom.data;
  uint64_t x = seed;
  for (int i = 0; i < kImageSize; i += 8) {
    // splitmix64
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (int k = 0; k < 8; k++) img[i + k] = (uint8_t)(z >> (8 * k));
  }
  for (const DataRange& d : p.data)
    for (uint32_t a = d.start; a <= d.end; a++)
      if (!d.bytes.empty() && d.bytes[a - d.start] >= 0) img[romOffset(a)] = (uint8_t)d.bytes[a - d.start];
  for (const Insn& in : p.insns) {
    Am am = opTable[in.op].am;
    uint32_t v = in.operand;
    if (am == Am::Rel8) v = (in.operand - ((in.adr + 2) & 0xffff)) & 0xff;
    if (am == Am::Rel16) v = (in.operand - ((in.adr + 3) & 0xffff)) & 0xffff;
    bool imm = am == Am::ImmM || am == Am::ImmX;
    img[romOffset(in.adr)] = in.op;
    if (imm && in.immValue < 0) continue;
    if (imm) v = (uint32_t)in.immValue;
    for (int k = 1; k < in.len; k++) img[romOffset(byteAdr(in.adr, k))] = (uint8_t)(v >> (8 * (k - 1)));
  }
  for (const VectorDef& v : p.vectors) romkit_setVector(rom, (RomVector)v.at, v.value);
  romkit_finish(rom);  // the LoROM header (title, map, 4 MiB, no RAM, region 1) and its checksum
  return img;
}

// 46372 as "46,372".
static std::string grouped(int v) {
  std::string d = std::to_string(v < 0 ? -v : v), s;
  for (size_t i = 0; i < d.size(); i++) {
    if (i && (d.size() - i) % 3 == 0) s += ',';
    s += d[i];
  }
  return (v < 0 ? "-" : "") + s;
}

std::string report(const Program& p, bool full, const std::string& anchorsDir) {
  std::string s;
  std::set<uint32_t> listed;
  struct Counts {
    int entries = 0, rebuilt = 0, known = 0, estimated = 0, bare = 0, modes[4] = {0, 0, 0, 0};
  };
  std::map<uint32_t, Counts> perPage, perBank;
  Counts all;
  auto add = [&](uint32_t bank, uint32_t pc, auto&& f) {
    for (Counts* c : {&perPage[bank << 8 | (pc & 0xffff) >> 10], &perBank[bank], &all}) f(*c);
  };
  for (const Entry& e : p.entries) {
    bool r = p.reconstructedAt((uint32_t)e.bank << 16 | e.pc) != nullptr;
    add(e.bank, e.pc, [&](Counts& c) {
      c.entries++;
      c.rebuilt += r;
      c.modes[e.mode]++;
    });
  }
  for (const LeftOut& l : p.leftOut)
    add(l.adr >> 16, l.adr, [&](Counts& c) { (l.estimate ? c.estimated : c.known) += l.count; });
  std::vector<BareGap> bare = bareGaps(p);
  for (const BareGap& g : bare) add(g.start >> 16, g.start, [](Counts& c) { c.bare++; });
  for (auto& kv : p.pageFiles) listed.insert(kv.first);
  int without = 0;
  for (uint32_t pg : releasePages())
    if (!listed.count(pg)) without++;
  int notes = 0;
  for (const Insn& in : p.insns)
    if (!in.note.empty()) notes++;
  notes += (int)p.notes.size();
  int ranges = (int)p.reconstructed.size();
  // What the release's count leaves once the entries and the left-out entries are placed.
  int rest = kReleaseEntries - all.entries - all.known - all.estimated;
  std::string restText =
      rest >= 0 ? (all.estimated ? "about " : "") + grouped(rest) + " not located (neither listed nor left out)"
                : grouped(-rest) + " more than the release has (" +
                      (all.estimated ? "the estimates are too high" : "entries the release lacks") + ")";
  s += "listings: " + grouped(all.entries) + " entries (" + grouped(all.entries - all.rebuilt) + " pinned, " +
       grouped(all.rebuilt) + " reconstructed), " + grouped(all.known + all.estimated) + " left out (" +
       grouped(all.known) + " known, " + grouped(all.estimated) + " estimated) and " + restText +
       " of the release's " + grouped(kReleaseEntries) + "; " + fmt("%d of %zu pages listed, %d without a listing; ",
       (int)(releasePages().size() - without), releasePages().size(), without) +
       grouped(notes) + (notes == 1 ? " ambiguity, " : " ambiguities, ") + grouped(ranges) +
       (ranges == 1 ? " reconstructed range" : " reconstructed ranges") + " and " + grouped((int)bare.size()) +
       (bare.size() == 1 ? " bare gap" : " bare gaps") + " in listed code recorded\n";
  if (!full) return s;
  auto table = [&](const char* title, const char* head, const std::map<uint32_t, Counts>& rows, bool pages) {
    s += std::string("\n") + title + ":\n";
    s += std::string("  ") + head + "  entries  pinned  reconstructed  known  estimated  bare gaps     m0    m1    m2    m3\n";
    auto row = [&](const std::string& name, const Counts& c) {
      s += fmt("  %-24s  %7d  %6d  %13d  %5d  %9d  %9d  %5d %5d %5d %5d\n", name.c_str(), c.entries,
               c.entries - c.rebuilt, c.rebuilt, c.known, c.estimated, c.bare, c.modes[0], c.modes[1], c.modes[2],
               c.modes[3]);
    };
    for (auto& [k, c] : rows)
      row(pages ? fmt("$%02X:%04X   rc_chunk_%04x", k >> 8, (k & 0xff) << 10, (k >> 8) * 64 + (k & 0xff))
                : fmt("$%02X", k),
          c);
    row("all", all);
  };
  table("Entries per bank", "bank                    ", perBank, false);
  s += "  " + restText + " of the release's " + grouped(kReleaseEntries) + "\n";
  table("Entries per page", "page       chunk        ", perPage, true);
  s += "\nPages without a listing (null in the table):\n";
  int col = 0;
  for (uint32_t pg : releasePages())
    if (!listed.count(pg)) {
      s += fmt("%s$%02X:%04X", col % 8 == 0 ? "  " : " ", pg >> 8, (pg & 0xff) << 10);
      if (++col % 8 == 0) s += "\n";
    }
  if (col % 8) s += "\n";
  s += "\nAmbiguity register:\n";
  for (const Reconstructed& r : p.reconstructed) {
    int n = 0;
    for (const Entry& e : p.entries) {
      uint32_t a = (uint32_t)e.bank << 16 | e.pc;
      n += a >= r.start && a <= r.end;
    }
    // The bytes of the instructions that start in the range.
    uint32_t end = r.end;
    for (const Insn& in : p.insns)
      if (in.adr >= r.start && in.adr <= r.end) end = std::max(end, in.adr + in.len - 1);
    s += fmt("  %s  $%02X:%04X-$%04X reconstructed: %d entries, %u bytes: %s\n", p.where(r.loc).c_str(),
             r.start >> 16, r.start & 0xffff, r.end & 0xffff, n, end - r.start + 1, r.reason.c_str());
  }
  for (size_t i = 0; i < p.leftOut.size();) {
    // One line per leftout directive: its entries and reason.
    const LeftOut& l = p.leftOut[i];
    if (l.range) {
      s += fmt("  %s  $%02X:%04X-$%04X left out, %s%d %s: ", p.where(l.loc).c_str(), l.adr >> 16, l.adr & 0xffff,
               l.end & 0xffff, l.estimate ? "an estimated " : "", l.count, l.count == 1 ? "entry" : "entries") +
           l.reason + "\n";
      i++;
      continue;
    }
    size_t j = i;
    int n = 0;
    std::string pcs;
    while (j < p.leftOut.size() && p.leftOut[j].loc.file == p.leftOut[i].loc.file &&
           p.leftOut[j].loc.line == p.leftOut[i].loc.line) {
      n += __builtin_popcount(p.leftOut[j].modes);
      pcs += fmt(" $%04X", p.leftOut[j].adr & 0xffff);
      j++;
    }
    s += fmt("  %s  $%02X left out, %d %s:%s: %s\n", p.where(p.leftOut[i].loc).c_str(), p.leftOut[i].adr >> 16, n,
             n == 1 ? "entry" : "entries", pcs.c_str(), p.leftOut[i].reason.c_str());
    i = j;
  }
  for (const Insn& in : p.insns)
    if (!in.note.empty()) s += fmt("  %s  $%02X:%04X %s: %s\n", p.where(in.loc).c_str(), in.adr >> 16,
                                   in.adr & 0xffff, in.text.c_str(), in.note.c_str());
  for (const Note& n : p.notes) s += "  " + p.where(n.loc) + "  " + n.text + "\n";
  std::vector<int> otherForms = pinnedOtherForms(p);
  s += fmt("\nPinned entries whose ?? note names another form that fits: %zu (an entry another form fits is\n"
           "reconstructed; a note that no other form fits says so)\n",
           otherForms.size());
  for (int i : otherForms) {
    const Insn& in = p.insns[i];
    s += fmt("  %s  $%02X:%04X %s: %s\n", p.where(in.loc).c_str(), in.adr >> 16, in.adr & 0xffff, in.text.c_str(),
             in.note.c_str());
  }
  s += "\nBare gaps in listed code (bytes no listing gives that listed code runs into, jumps or calls\n"
       "into, or branches across: list their code, or declare them data or leftout):\n";
  for (const BareGap& g : bare) {
    std::string why;
    static const char* verbs[] = {"entered from", "jumped into by", "called by", "branched across by"};
    for (int how = BareGap::FallsIn; how <= BareGap::Spans; how++) {
      int first = -1, n = 0;
      for (auto& [h, i] : g.reached)
        if (h == how && n++ == 0) first = i;
      if (first < 0) continue;
      const Insn& in = p.insns[first];
      why += std::string(why.empty() ? "" : "; ") + verbs[how] + " " +
             (in.isFar ? fmt("FAR $%02X:%04X", in.farTarget >> 16, in.farTarget & 0xffff) : in.text) +
             fmt(" at $%02X:%04X (", in.adr >> 16, in.adr & 0xffff) + p.where(in.loc) + ")" +
             (n > 1 ? " and " + std::to_string(n - 1) + " more" : "");
    }
    s += "  " + (g.gap >= 0 ? p.where(p.gaps[g.gap].loc) : std::string("(no gap directive)")) +
         fmt("  $%02X:%04X-$%04X, %u %s: ", g.start >> 16, g.start & 0xffff, g.end & 0xffff, g.end - g.start + 1,
             g.end == g.start ? "byte" : "bytes") +
         why + "\n";
  }
  s += "\nNames defined by their first use:\n";
  for (auto& [name, sym] : p.symbols)
    if (sym.implicit) s += fmt("  %s = $%02X:%04X  (%s)\n", name.c_str(), sym.value >> 16, sym.value & 0xffff,
                               p.where(sym.loc).c_str());
  s += "\nNotes:\n";
  for (auto& w : p.warnings) s += "  " + w + "\n";
  if (!anchorsDir.empty()) {
    std::vector<PageAnchors> pages;
    std::string err;
    if (!checkAnchors(p, anchorsDir, pages, err)) {
      s += "\nAnchors: " + err + "\n";
      return s;
    }
    s += "\nAnchors (addresses the anchor sentences name on each covered page):\n";
    s += "  page       anchors  entry  pinned  noted  unaccounted\n";
    PageAnchors sum;
    for (const PageAnchors& a : pages) {
      s += fmt("  $%02X:%04X  %7d  %5d  %6d  %5d  %11zu\n", a.page >> 8, (a.page & 0xff) << 10, a.total, a.entries,
               a.pinned, a.noted, a.open.size());
      for (const AnchorAdr& o : a.open) s += fmt("      $%02X:%04X  %s\n", o.adr >> 16, o.adr & 0xffff, o.where.c_str());
      sum.total += a.total;
      sum.entries += a.entries;
      sum.pinned += a.pinned;
      sum.noted += a.noted;
      sum.open.insert(sum.open.end(), a.open.begin(), a.open.end());
    }
    s += fmt("  all        %7d  %5d  %6d  %5d  %11zu\n", sum.total, sum.entries, sum.pinned, sum.noted, sum.open.size());
  }
  return s;
}

bool emitAll(const Program& p, const EmitOptions& o) {
  Gen g(p, o);
  bool ok = true;
  for (uint32_t pg : releasePages())
    if (o.banks.count(pg >> 8))
      ok &= writeIfChanged(o.outDir + fmt("/page_%04x.cpp", (pg >> 8) * 64 + (pg & 0xff)), g.pageFile(pg >> 8, pg & 0xff));
  ok &= writeIfChanged(o.outDir + "/table.cpp", g.tableFile());
  auto image = buildImage(p, o.seed);
  std::string imagePath = o.outDir + "/skeleton.sfc";
  ok &= writeIfChanged(imagePath, std::string(image.begin(), image.end()));
  ok &= writeIfChanged(o.outDir + "/skeleton.cpp", g.skeletonFile(imagePath, image));
  ok &= writeIfChanged(o.outDir + "/report.txt", report(p, true, ""));
  return ok;
}

}  // namespace vxgen
