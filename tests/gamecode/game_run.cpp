/*
 * Collects a test's code, ROM data and memory claims, checks that they keep apart, then assembles
 * them into one image and runs it on a MachinePair. The constructor emits the optional `log`
 * routine and data-bank prologue; rom(), romWords() and claim() record address ranges as the test
 * is set up. build() merges the labels, runs checkLayout() over those ranges and the assembled
 * bytes, and then tells the machine which work RAM to guard and which the test owns. Everything
 * must therefore be emitted and claimed before build() or run().
 */
#include "game_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <fstream>
#include <map>

#include "tools/vxgen/skeleton.h"

const std::vector<gm::NamedCell>& gm_namedCells() {
  // The symbol file is parsed once, on the first call; later calls, and the pointers
  // gm_namedCellMeeting hands out, use this same vector.
  static const std::vector<gm::NamedCell> cells = [] {
    // Lines "name = $xxxx" (bank $7E) or "name = $7E:xxxx" / "$7F:xxxx".
    std::ifstream f(std::string(VX_LISTINGS_DIR) + "/symbols.sym");
    EXPECT_TRUE(f) << VX_LISTINGS_DIR;
    // True when exactly n hex digits stand at `at`: a further hex digit makes it false, so a
    // six-digit value such as $88C62D is not taken for the four-digit cell $88C6.
    auto hex = [](const std::string& s, size_t at, size_t n) {
      if (at + n > s.size()) return false;
      for (size_t k = at; k < at + n; k++)
        if (!isxdigit((unsigned char)s[k])) return false;
      return at + n == s.size() || !isxdigit((unsigned char)s[at + n]);
    };
    std::map<uint32_t, std::string> first;
    std::string line;
    while (std::getline(f, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos || line.compare(0, 2, "//") == 0) continue;
      size_t b = line.find_first_not_of(' ', 0), e = line.find_last_not_of(' ', eq - 1);
      size_t d = line.find_first_not_of(' ', eq + 1);
      if (b == std::string::npos || e == std::string::npos || b > e || d == std::string::npos || line[d] != '$')
        continue;
      std::string name = line.substr(b, e - b + 1), val = line.substr(d + 1);
      uint32_t bank = 0x7e;
      if ((val.compare(0, 3, "7E:") == 0 || val.compare(0, 3, "7F:") == 0) && hex(val, 3, 4)) {
        bank = val[1] == 'E' ? 0x7e : 0x7f;
        val = val.substr(3);
      } else if (!hex(val, 0, 4)) {
        continue;
      }
      // emplace does nothing when the address is already there, which keeps the first name of each
      // address; the map also puts the cells in address order.
      first.emplace(bank << 16 | (uint32_t)std::stoul(val.substr(0, 4), nullptr, 16), name);
    }
    std::vector<gm::NamedCell> v;
    for (auto it = first.begin(); it != first.end(); ++it) {
      auto next = std::next(it);
      // The default extent ends at the bank's end, $7F0000 for a cell in bank $7E, or at the next
      // cell if that comes sooner. A size from kNamedSizes then replaces it, whether shorter or
      // longer.
      uint32_t end = (it->first | 0xffff) + 1;
      if (next != first.end() && next->first < end) end = next->first;
      for (const gm::NamedSize& n : gm::kNamedSizes)
        if (it->second == n.name) end = it->first + n.bytes;
      v.push_back({it->second, it->first, end});
    }
    // A file that parsed to few or no cells would let the named-cell checks pass with little to
    // compare against.
    EXPECT_GT(v.size(), 200u);
    return v;
  }();
  return cells;
}

const gm::NamedCell* gm_namedCellMeeting(uint32_t lo, uint32_t hi) {
  // A cell of a known size may reach over the next ones, so their ends are not in order.
  for (const gm::NamedCell& c : gm_namedCells())
    if (c.lo < hi && lo < c.hi) return &c;
  return nullptr;
}

namespace {

std::string hexOf(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}

// One failure when [r.lo, r.hi) meets a cell the listings name.
void expectNoNamedCell(const gm::Region& r, const std::string& name) {
  if (const gm::NamedCell* c = gm_namedCellMeeting(r.lo, r.hi))
    ADD_FAILURE() << name << " ($" << std::hex << r.lo << "-$" << r.hi - 1 << ") and " << c->name << " ($" << c->lo
                  << "-$" << c->hi - 1 << "), a cell the listings name, meet";
}

}  // namespace

GameRun::GameRun(const Options& o) : StandIns(o.stubs) {
  if (o.logRoutine != LogRoutine::kNone) {
    bool keepFlags = o.logRoutine == LogRoutine::kKeepFlags;
    s.label("log");
    // gm_logA restores A and X but not the flags, so the variant that keeps them wraps it in PHP
    // and PLP.
    if (keepFlags) s.op(0x08);  // PHP
    gm_logA(s);
    if (keepFlags) s.op(0x28);  // PLP
    s.op(gm::RTL);
  }
  if (o.bank7e) gm_dataBank(a, 0x7e);
}

void GameRun::imms(uint32_t lo, uint32_t hi, const std::vector<uint16_t>& v) {
  std::vector<uint32_t> at = gm_immediatesIn(lo, hi);
  // ASSERT_EQ returns from the function on a mismatch, so no immediate is changed unless the
  // counts agree.
  ASSERT_EQ(at.size(), v.size()) << std::hex << lo;
  for (size_t k = 0; k < v.size(); k++) gm_imm(image, at[k], v[k]);
}

void GameRun::rom(uint32_t adr, const std::vector<uint8_t>& v) {
  gm_rom(image, adr, v);
  data_.push_back({adr, adr + (uint32_t)v.size(), nullptr});
}

void GameRun::romWords(uint32_t adr, const std::vector<uint16_t>& v) {
  gm_romWords(image, adr, v);
  // Each word takes two bytes: three words at $88CB00 give the range [$88CB00, $88CB06).
  data_.push_back({adr, adr + 2 * (uint32_t)v.size(), nullptr});
}

void GameRun::claim(uint32_t adr, uint32_t bytes, const std::string& name, gm::Use use) {
  // One address per byte: work RAM in banks $7E-$7F, ROM in banks $80-$FF.
  auto one = [](uint32_t x) {
    if (uint32_t w = gm::workRamOf(x); w != gm::kNotWorkRam) return w;
    int32_t off = skel_romOffset(x & 0xffffff);
    if (off < 0) return gm::kNotWorkRam;
    // Each 32 KiB of ROM offset becomes one bank from $80, shown at $8000-$FFFF: offset $46000
    // gives bank $80 + 8 and address $8000 + $6000, so $88E000. Mirrors of one byte thus compare
    // equal.
    return (0x80u | (uint32_t)off >> 15) << 16 | 0x8000u | ((uint32_t)off & 0x7fff);
  };
  // A claim of zero bytes still has its one address checked.
  uint32_t n = std::max(bytes, 1u), lo = one(adr);
  bool ram = gm::workRamOf(adr) != gm::kNotWorkRam;
  if (lo == gm::kNotWorkRam) {
    // Both ends are mapped and must lie equally far apart afterwards. Two bytes at $00:1FFF fail,
    // because $00:2000 is no work RAM; two bytes at $7E:FFFF pass, because bank $7F follows
    // directly.
    ADD_FAILURE() << name << " ($" << std::hex << adr << ") lies neither in work RAM nor in ROM";
  } else if (one(adr + n - 1) != lo + n - 1) {
    ADD_FAILURE() << name << " ($" << std::hex << adr << "-$" << adr + n - 1 << ") runs out of "
                  << (ram ? "work RAM" : "ROM");
  } else if (!ram && use != gm::Use::kGame) {
    ADD_FAILURE() << name << " ($" << std::hex << adr << ") lies in ROM, where only the game's tables may";
  } else {
    // Only a claim that passed is kept, so a rejected one takes no part in the layout checks or
    // the guards.
    claims_.push_back({{lo, lo + bytes, nullptr}, name, use, ram});
  }
}

void GameRun::checkLayout() {
  // Every byte of code, with the piece it belongs to.
  std::map<uint32_t, const char*> code;
  bool nmiHandler = false;
  auto take = [&](const Asm& x, const char* what) {
    for (auto& [adr, v] : x.bytes) {
      // The first piece to assemble an address stays its owner, and a later piece on the same byte
      // is reported against it.
      auto [it, fresh] = code.emplace(adr, what);
      if (!fresh) ADD_FAILURE() << what << " and " << it->second << " both assemble $" << std::hex << adr;
      nmiHandler |= gm::kNmiArea.holds(adr) && &x != &a;
    }
  };
  take(a, "the driver");
  take(s, "the stand-ins");
  for (const Asm& p : patches) take(p, "a patch");
  // The driver within its area; `s` within the code area it starts in.
  if (!a.bytes.empty()) {
    uint32_t end = nmiHandler ? gm::kDriverEnd : gm::kNmiArea.hi;
    for (auto& [adr, v] : a.bytes)
      if (adr < gm::kDriver || adr >= end) {
        ADD_FAILURE() << "the driver runs out of its area at $" << std::hex << adr
                      << (nmiHandler ? " (into the NMI handler)" : "");
        // Leaving at the first stray byte gives one failure for an overrun rather than one per
        // byte.
        break;
      }
  }
  if (!s.bytes.empty())
    for (const gm::Region& r : gm::kCodeAreas)
      if (r.holds(s.bytes.front().first)) {
        for (auto& [adr, v] : s.bytes)
          if (!r.holds(adr)) {
            ADD_FAILURE() << "the stand-ins run out of " << r.name << " at $" << std::hex << adr;
            break;
          }
      }
  // The test's ROM data under none of its code.
  for (const gm::Region& d : data_) {
    // The first code byte at or after the start of the data decides: they overlap exactly when it
    // lies below the data's end.
    auto it = code.lower_bound(d.lo);
    if (it != code.end() && it->first < d.hi)
      ADD_FAILURE() << "the data at $" << std::hex << d.lo << " lies under " << it->second << " at $" << it->first;
  }
  // No code operand on a word the harness keeps for itself.
  gm_checkOperands(a, "the driver");
  gm_checkOperands(s, "the stand-ins");
  for (const Asm& p : patches) gm_checkOperands(p, "a patch");
  // The claims apart from the harness's regions and from each other.
  for (size_t k = 0; k < claims_.size(); k++) {
    const Claim& c = claims_[k];
    for (const gm::Region& h : gm::kHarnessRam)
      if (h.meets(c.r)) ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") lies in " << h.name;
    if (c.use == gm::Use::kRunWords) {
      bool inBlock = false;
      // The claim must fit inside a single block. Four bytes at $7E7DFE fail although the word
      // lists and the runs' words adjoin at $7E7E00.
      for (const gm::Region& b : {gm::kRunRecords, gm::kRunQueues, gm::kRunWords, gm::kRunPointers})
        inBlock |= c.r.lo >= b.lo && c.r.hi <= b.hi;
      if (!inBlock) ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") lies outside the runs' blocks";
    } else {
      for (const gm::Region& h : gm::kRunOwn)
        if (h.meets(c.r)) ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") lies in " << h.name;
    }
    for (const gm::Region& h : gm::kCodeAreas)
      if (h.meets(c.r)) ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") lies in " << h.name;
    // Claims of kGame are exempt, since they may be the very cells the listings name.
    if (c.use != gm::Use::kGame) expectNoNamedCell(c.r, c.name);
    auto it = code.lower_bound(c.r.lo);
    if (it != code.end() && it->first < c.r.hi)
      ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") lies under " << it->second << " at $" << it->first;
    // Comparing with earlier claims only reports each pair once.
    for (size_t j = 0; j < k; j++)
      if (claims_[j].r.meets(c.r))
        ADD_FAILURE() << c.name << " ($" << std::hex << c.r.lo << ") and " << claims_[j].name << " ($"
                      << claims_[j].r.lo << ") meet";
  }
  // The records of the test's code outside the run's claims: its own words, apart from the
  // harness's and the runs'.
  for (const gm::Region& r : records()) {
    const std::string name = "the records at $" + hexOf(r.lo);
    for (const gm::Region& h : gm::kHarnessRam)
      if (h.meets(r)) ADD_FAILURE() << name << " lie in " << h.name;
    for (const gm::Region& h : gm::kRunOwn)
      if (h.meets(r)) ADD_FAILURE() << name << " lie in " << h.name;
    expectNoNamedCell(r, name);
  }
}

std::vector<gm::Region> GameRun::records() const {
  std::vector<uint32_t> at;
  for (const Asm* x : {&a, &s}) at.insert(at.end(), x->records.begin(), x->records.end());
  for (const Asm& p : patches) at.insert(at.end(), p.records.begin(), p.records.end());
  std::sort(at.begin(), at.end());
  // Records that meet or touch are one stretch.
  std::vector<gm::Region> v;
  for (uint32_t lo : at) {
    bool claimed = false;
    // A record wholly inside a claim other than kGame is left out, as the checks and guards of
    // that claim already cover it.
    for (const Claim& c : claims_) claimed |= c.use != gm::Use::kGame && c.r.lo <= lo && lo + kRecordBytes <= c.r.hi;
    if (claimed) continue;
    // The addresses are sorted, so only the last stretch can be extended. Records are 24 bytes
    // long: those at $7E6000 and $7E6018 touch and become [$7E6000, $7E6030).
    if (!v.empty() && lo <= v.back().hi) v.back().hi = std::max(v.back().hi, lo + kRecordBytes);
    else v.push_back({lo, lo + kRecordBytes, nullptr});
  }
  return v;
}

MachinePair& GameRun::build() {
  for (auto& [n, v] : s.labels) a.labels[n] = v;
  for (auto& [n, v] : a.labels) s.labels[n] = v;
  // The layout failures are non-fatal: the image and the machines are still built after one.
  checkLayout();
  a.finish(image);
  StandIns::finish(image);
  gm_finishImage(image);
  m = std::make_unique<MachinePair>(image);
  for (const gm::Region& r : gm::kRunOwn) m->guard(r);
  // Cells of kGame are left unguarded because the game's code is meant to use them, and ROM claims
  // because the guards are for work RAM.
  for (const Claim& c : claims_)
    if (c.use != gm::Use::kGame && c.ram) m->guard(c.r, c.name);
  const std::vector<gm::Region> recs = records();
  for (const gm::Region& r : recs) m->guard(r, "the records at $" + hexOf(r.lo)), m->ownWords(r);
  for (const gm::Region& r : {gm::kTestBuffers, gm::kRunRecords, gm::kRunQueues, gm::kRunWords, gm::kRunPointers})
    m->ownWords(r);
  for (const Claim& c : claims_) m->ownWords(c.r);
  // A named cell's first bytes are the game's: a test may set them and read them back.
  for (const gm::NamedCell& c : gm_namedCells())
    m->ownWords({c.lo, std::min(c.hi, c.lo + gm::kGameCellBytes), nullptr});
  return *m;
}

MachinePair& GameRun::run(const Ranges& ranges, int maxSteps, const Ranges& intact) {
  build();
  for (auto& [lo, hi] : intact) gm_expectNoneDisabled(lo, hi + 1);
  // EXPECT_TRUE lets the test go on after a failed run, so the caller can still read the log from
  // the returned machine.
  EXPECT_TRUE(m->runTranslated(ranges, maxSteps));
  return *m;
}

MachinePair& GameRun::stopAndRun(const Ranges& ranges, int maxSteps, const Ranges& intact) {
  // STP goes after whatever the driver holds by now, so this suits a driver that runs straight
  // through; one that ends in gm_passesUntilDone has its own STP and can use run().
  a.op(gm::STP);
  return run(ranges, maxSteps, intact);
}
