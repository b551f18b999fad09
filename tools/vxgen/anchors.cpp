/*
 * Finds the addresses that prose sentences mention and tells which of them the listings account
 * for. checkAnchors first gathers sets of ROM offsets from the listings: entries, bytes with a
 * known owner, and addresses that notes name. It then reads one text file per page, has
 * namedAddresses pull the addresses out of each sentence, and looks them up in those sets. Because
 * the sets hold ROM offsets, a sentence about bank $80 matches a listing written for bank $00.
 */
#include "anchors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace vxgen {

namespace {

// Takes upper-case digits only. On failure v may already hold 0 or a partial value, so it counts
// only after a true result.
bool hexDigits(const std::string& s, size_t i, size_t n, uint32_t& v) {
  if (i + n > s.size()) return false;
  v = 0;
  for (size_t k = i; k < i + n; k++) {
    char c = s[k];
    if (!isxdigit((unsigned char)c) || islower((unsigned char)c)) return false;
    v = v * 16 + (uint32_t)(isdigit((unsigned char)c) ? c - '0' : c - 'A' + 10);
  }
  return true;
}

// "$BB:XXXX" or "$XXXX" at s[i] (i at '$'), not followed by a further hex digit.
bool oneAdr(const std::string& s, size_t& i, int& bank, uint32_t& lo) {
  uint32_t b, v;
  if (hexDigits(s, i + 1, 2, b) && i + 3 < s.size() && s[i + 3] == ':' && hexDigits(s, i + 4, 4, v)) {
    size_t e = i + 8;
    // A further digit refuses the whole address instead of cutting it short: "$80:83F2A" names
    // nothing rather than $80:83F2.
    if (e < s.size() && isxdigit((unsigned char)s[e]) && !islower((unsigned char)s[e])) return false;
    bank = (int)b;
    lo = v;
    i = e;
    return true;
  }
  if (hexDigits(s, i + 1, 4, v)) {
    size_t e = i + 5;
    if (e < s.size() && isxdigit((unsigned char)s[e]) && !islower((unsigned char)s[e])) return false;
    bank = -1;
    lo = v;
    i = e;
    return true;
  }
  return false;
}

}  // namespace

std::vector<NamedAdr> namedAddresses(const std::string& s, int defaultBank) {
  std::vector<NamedAdr> out;
  int cur = defaultBank;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '$') {
      i++;
      continue;
    }
    int b;
    uint32_t lo;
    size_t j = i;
    if (!oneAdr(s, j, b, lo)) {
      i++;
      continue;
    }
    bool qualified = b >= 0;
    if (qualified) cur = b;
    uint32_t hi = lo;
    // A range: "-" with optional blanks, then another address.
    size_t k = j;
    while (k < s.size() && s[k] == ' ') k++;
    if (k < s.size() && s[k] == '-') {
      k++;
      while (k < s.size() && s[k] == ' ') k++;
      int b2;
      uint32_t lo2;
      size_t k2 = k;
      if (k2 < s.size() && s[k2] == '$' && oneAdr(s, k2, b2, lo2)) {
        // A range written backwards shrinks to its first address: $9000-$8000 gives start and end
        // $9000, so callers can loop from start to end.
        hi = std::max(lo, lo2);
        j = k2;
      }
    }
    i = j;
    // A bare address needs a bank from earlier in the text or from the caller, and must lie in
    // $8000-$FFFF. A dropped range is skipped whole, since i already stands behind its second
    // address.
    if (!qualified && (cur < 0 || lo < 0x8000)) continue;
    out.push_back({(uint32_t)cur << 16 | lo, (uint32_t)cur << 16 | hi});
  }
  return out;
}

bool checkAnchors(const Program& p, const std::string& dir, std::vector<PageAnchors>& out, std::string& err) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "cannot read the anchors folder " + dir;
    return false;
  }
  // What the listings account for, by ROM offset (the bank $00/$80 mirror is one ROM).
  std::set<int64_t> entryAt, pinned;
  for (const Entry& e : p.entries) entryAt.insert(romOffset((uint32_t)e.bank << 16 | e.pc));
  for (const Insn& in : p.insns)
    for (int k = 0; k < in.len; k++) pinned.insert(romOffset(byteAdr(in.adr, k)));
  for (const auto* v : {&p.data, &p.gaps})
    for (const DataRange& d : *v)
      for (uint32_t a = d.start; a <= d.end; a++) pinned.insert(romOffset(a));
  // Addresses the ?? notes name: an instruction's note in its bank, a note on its own in the
  // banks of the pages its file feeds.
  std::set<int64_t> noted;
  auto note = [&](const std::string& text, int bank) {
    for (const NamedAdr& a : namedAddresses(text, bank))
      for (uint32_t x = a.start; x <= a.end; x++) noted.insert(romOffset(x));
  };
  for (const Insn& in : p.insns)
    if (!in.note.empty()) note(in.note, (int)(in.adr >> 16));
  // A note on its own carries no address, so its bare addresses are read once in each bank its
  // file feeds. A file that feeds no page adds nothing.
  std::map<int, std::set<int>> fileBanks;
  for (auto& [pg, files] : p.pageFiles)
    for (int f : files) fileBanks[f].insert((int)(pg >> 8));
  for (const Note& n : p.notes)
    for (int b : fileBanks[n.loc.file]) note(n.text, b);
  for (const Reconstructed& r : p.reconstructed) note(r.reason, (int)(r.start >> 16));
  for (const LeftOut& l : p.leftOut)  // entries left out: a pc is noted, a range's bytes are reserved
    for (uint32_t a = l.adr; a <= l.end; a++) (l.range ? pinned : noted).insert(romOffset(a));

  for (auto& [pg, files] : p.pageFiles) {
    // The low byte of the key counts 1 KiB pages: $21 becomes start $8400.
    uint32_t bank = pg >> 8, start = (pg & 0xff) << 10;
    char name[32];
    snprintf(name, sizeof name, "/%02X-%04X.txt", bank, start);
    PageAnchors pa;
    pa.page = pg;
    std::ifstream f(dir + name);
    std::map<uint32_t, std::string> seen;  // address -> first file:line
    std::string line;
    while (f && std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      size_t sp = line.find(' ');
      // The sentence begins two characters after the first blank, past a one-character mark. No
      // default bank is passed, so bare addresses ahead of the line's first qualified one are
      // dropped.
      if (sp == std::string::npos || sp + 2 > line.size()) continue;
      std::string where = line.substr(0, sp);
      for (const NamedAdr& a : namedAddresses(line.substr(sp + 2)))
        if ((a.start >> 16) == bank && (a.start & 0xfc00) == start) seen.emplace(a.start, where);
    }
    for (auto& [adr, where] : seen) {
      int64_t off = romOffset(adr);
      pa.total++;
      // The order decides the class: an entry's opcode byte is also in pinned, and would be
      // counted there if that set were asked first.
      if (entryAt.count(off)) pa.entries++;
      else if (pinned.count(off)) pa.pinned++;
      else if (noted.count(off)) pa.noted++;
      else pa.open.push_back({adr, where});
    }
    out.push_back(pa);
  }
  return true;
}

}  // namespace vxgen
