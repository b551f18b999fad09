/*
 * Turns the text of listings into a Program: symbols, instructions, data, gaps, left-out entries,
 * expected counts, vectors and messages. Reading takes two passes over the texts: firstPass
 * collects the "name = value" lines of them all, then a single Parser walks each text that is not
 * a .sym file line by line. The Parser carries the page, the next address and the set of possible
 * modes from one line to the next, and readOne resets that state between files. A line goes
 * through line, then directive or segment, and segment expands steps into calls of assembleOne,
 * which appends to p.insns. Names after numeric targets and the words pushed by FAR calls wait
 * until the last file has been read, because a label may be defined in a later file. Errors are
 * collected in the Program and reading goes on, so one run can report several.
 */
#include "listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "opcodes.h"

namespace vxgen {

// ---------------------------------------------------------------- release pages

const std::vector<uint32_t>& releasePages() {
  static const struct { uint8_t bank; uint16_t from, to; } runs[] = {
#include "release_pages.inc"
  };
  // Built once, on the first call. A page is 1 KB and its key is the bank in the high byte with
  // the address >> 10 in the low one: $88:C400 gives $31 as its page and 0x8831 as its key. Both
  // ends of a run are inclusive, so $8000-$87FF yields pages $20 and $21.
  static std::vector<uint32_t> pages = [] {
    std::vector<uint32_t> v;
    for (auto& r : runs)
      for (int p = r.from >> 10; p <= r.to >> 10; p++) v.push_back((uint32_t)r.bank << 8 | p);
    // Two runs can touch the same page, so duplicates are removed. The sorted order is also a rule
    // for the users of this list: isReleasePage searches it by halves and releaseBanks compares
    // with the last bank alone.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return pages;
}

std::vector<int> releaseBanks() {
  std::vector<int> banks;
  // The pages are sorted by bank first, so pages of one bank are neighbours and a comparison with
  // the last entry is enough to list a bank once.
  for (uint32_t pg : releasePages())
    if (banks.empty() || banks.back() != (int)(pg >> 8)) banks.push_back((int)(pg >> 8));
  return banks;
}

// Takes the page number (address >> 10), not an address. A full address here would spill into the
// bank part of the key and find the wrong page or none.
bool isReleasePage(uint8_t bank, int page) {
  auto& v = releasePages();
  return std::binary_search(v.begin(), v.end(), (uint32_t)bank << 8 | page);
}

// Maps a 24-bit address to an offset in the cartridge image, 32 KB per bank, or -1 where no ROM is
// mapped. $88:C400 becomes 8 * 0x8000 + 0x4400 = 0x44400. Bit 7 of the bank is dropped, so
// $08:C400 gives the same offset.
int64_t romOffset(uint32_t adr) {
  uint8_t b = adr >> 16;
  uint16_t o = adr & 0xffff;
  if (b == 0x7e || b == 0x7f) return -1;
  // The lower half of a bank counts as ROM in $40-$7D and from $C0 up, where it repeats the
  // offsets of the upper half because bit 15 is masked off below. In the other banks an address
  // under $8000 is not cartridge ROM.
  if (o < 0x8000 && !(b >= 0x40 && b < 0x7e) && b < 0xc0) return -1;
  return (int64_t)(b & 0x7f) * 0x8000 + (o & 0x7fff);
}

// Bit i of the result stands for byte i of the instruction. The opcode byte sets bit 0 in any
// case; the operand bytes join when the addressing mode has a fixed operand, so a three-byte
// instruction gives 7 with one and 1 without.
uint8_t fixedMask(const Insn& in, int mode) {
  int n = opLength(in.op, mode);
  uint8_t m = 1;
  if (amFixedOperand(opTable[in.op].am))
    for (int i = 1; i < n; i++) m |= 1 << i;
  return m;
}

// Mode bit 0 is the M flag and bit 1 the X flag, so m0 has 16-bit accumulator and index registers
// and m3 has both at 8 bits. REP clears the flags named in its operand and SEP sets them: REP #$20
// in m3 leads to m2, SEP #$30 in m0 leads to m3.
int successorMode(const Insn& in, int m) {
  switch (in.op) {
    case 0xc2: {  // REP
      int mf = (m & 1) && !(in.operand & 0x20), xf = (m & 2) && !(in.operand & 0x10);
      return xf * 2 + mf;
    }
    case 0xe2: {  // SEP
      int mf = (m & 1) || (in.operand & 0x20), xf = (m & 2) || (in.operand & 0x10);
      return xf * 2 + mf;
    }
    // PLP and XCE take their flags from the stack or the carry, which the listing cannot tell.
    // Without a (next mN) mark the mode is taken to stay as it was.
    case 0x28: case 0xfb: return in.nextMode >= 0 ? in.nextMode : m;
    default: return m;
  }
}

// ---------------------------------------------------------------- diagnostics

std::string Program::where(const SrcLoc& l) const {
  // A negative file index marks a message that belongs to no listing line.
  if (l.file < 0) return "vxgen";
  return files[l.file] + ":" + std::to_string(l.line);
}
// The bounds are inclusive, and the reconstructed directive refuses overlapping ranges, so at most
// one of the ranges it adds can match. The pointer goes into the vector and stays valid until
// another range is added.
const Reconstructed* Program::reconstructedAt(uint32_t adr) const {
  for (const Reconstructed& r : reconstructed)
    if (adr >= r.start && adr <= r.end) return &r;
  return nullptr;
}

// Records the message and returns; the caller has to stop its own work. Parser::line compares the
// size of errors before and after a segment to see whether it failed, so a failed instruction must
// report here and not through warn.
void Program::error(const SrcLoc& l, const std::string& msg) { errors.push_back(where(l) + ": error: " + msg); }
void Program::warn(const SrcLoc& l, const std::string& msg) { warnings.push_back(where(l) + ": " + msg); }

namespace {

std::string trim(const std::string& s) {
  // The carriage return is in the set because files are read in binary mode and may keep it at the
  // line's end. For a blank string the first search gives npos and the result is empty.
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
std::string upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}
bool identStart(char c) { return isalpha((unsigned char)c) || c == '_'; }
// A dot may stand inside a name but not begin one, as identStart does not accept it. The casts to
// unsigned char matter: the ctype functions are undefined for negative char values.
bool identChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; }
std::string hex4(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "$%04X", v & 0xffff);
  return b;
}
std::string adr24(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "$%02X:%04X", (v >> 16) & 0xff, v & 0xffff);
  return b;
}

// A number ($hex, optionally $BB:XXXX) or a symbol with an offset.
struct Expr {
  // ok stays false for anything that parseExpr could not read, including an empty string. With
  // numeric true the result is in value; otherwise sym and add hold a name and an offset to be
  // resolved later. A name of a known constant is numeric and still leaves its name in sym.
  bool ok = false;
  bool numeric = true;
  uint32_t value = 0;
  int width = 0;  // bytes, from the digit count or the symbol
  std::string sym;
  int32_t add = 0;
};

// Parses "$hex" at s[i] (i at '$'); width by digit count, a ':' after two digits makes a long address.
bool parseHex(const std::string& s, size_t& i, uint32_t& v, int& width) {
  if (i >= s.size() || s[i] != '$') return false;
  size_t j = i + 1;
  std::string digits;
  bool colon = false;
  // The colon is taken as part of the number just once and right after two digits. In "$8004:" it
  // comes after four digits and is left for the caller, which reads it as the end of an address
  // label; "$88:C400:" consumes the first colon and leaves the second.
  while (j < s.size() && (isxdigit((unsigned char)s[j]) || (s[j] == ':' && digits.size() == 2 && !colon))) {
    if (s[j] == ':') colon = true;
    else digits += s[j];
    j++;
  }
  if (digits.empty() || digits.size() > 6 || (colon && digits.size() != 6)) return false;
  v = (uint32_t)strtoul(digits.c_str(), nullptr, 16);
  // Leading zeros count, because the width selects the addressing mode: $12 is one byte, $0012 two
  // and $000012 three. On success i moves past the number; on failure i, v and width are
  // untouched.
  width = colon || digits.size() > 4 ? 3 : digits.size() > 2 ? 2 : 1;
  i = j;
  return true;
}

// One Parser serves all files of a run. readOne resets the state of the file, while farFix and
// nameChecks keep growing and are worked off by readAll at the end.
struct Parser {
  Program& p;
  int file = -1;
  // Per-file state.
  int bank = -1;
  // The 16-bit address of the page within the bank, -1 before the first page directive.
  // Instructions must start within 0x3ff bytes of it.
  int pageStart = -1;
  int pc = -1;             // next address, -1 unknown
  bool contiguous = false;  // the next instruction must start at pc
  // A set, not a single mode: bit k is set when the next instruction can be reached in mode k.
  // Zero means that the mode is not known, and assembleOne then demands a mark.
  uint8_t curModes = 0;
  // An index into p.insns, -1 where the flow is broken: after data, a gap, a left-out range, a
  // change of bank or an error. The mode check is skipped there.
  int prev = -1;           // the instruction before, for the mode flow check
  std::string pendingNote;
  SrcLoc pendingNoteLoc;
  std::unordered_map<uint32_t, int> fileAdrs;  // address -> insn in this file
  std::vector<std::pair<std::string, SrcLoc>> pendingLabels;
  bool lost = false;  // after an error, until the next written address
  int openGap = -1;   // start of a gap without a range, until the next written address
  SrcLoc openGapLoc;
  // What set the current mode (an instruction that changed it, a mode mark or directive),
  // and the instructions since the last written address, for messages about lengths.
  SrcLoc modeLoc;
  std::string modeWhat;
  int sinceAdr = -1;
  SrcLoc sinceLoc;
  std::vector<std::pair<uint8_t, uint8_t>> sinceOps;  // opcode, modes

  // An open gap ends before the next written address or range.
  void closeOpenGap(uint32_t at) {
    if (openGap < 0) return;
    // The gap runs from the address where it was opened to the byte before at. A gap opened at
    // $80:8010 and closed by a line written $8020 covers $8010-$801F. If the new address is in
    // another bank or not beyond the start, no gap is recorded and the open one is dropped.
    if ((uint32_t)(openGap >> 16) == at >> 16 && (at & 0xffff) > (uint32_t)(openGap & 0xffff))
      p.gaps.push_back({openGapLoc, (uint32_t)openGap, at - 1, {}});
    openGap = -1;
  }

  void setModes(uint8_t m, SrcLoc loc, const std::string& what) {
    // The origin changes only together with the mode set, so messages point at the line that last
    // changed the mode and not at the latest line that kept it. readOne empties modeWhat, so the
    // first setting in a file counts as a change too.
    if (m != curModes || modeWhat.empty()) {
      modeLoc = loc;
      modeWhat = what;
    }
    curModes = m;
  }

  // After a written address that the instructions before do not reach: which mode their
  // lengths were taken in, what set it, and which mode would have reached the address.
  std::string lengthHint(int written) const {
    // Counts the instructions whose length differs between modes. If there is none, a wrong mode
    // cannot explain the wrong address, and the hint stays empty.
    int vary = 0;
    for (auto& [op, m] : sinceOps) {
      int l0 = opLength(op, 0);
      for (int k = 1; k < 4; k++) vary += opLength(op, k) != l0;
    }
    if (!vary || sinceAdr < 0) return "";
    std::string s = "; the lengths since " + hex4(sinceAdr) + " (" + p.where(sinceLoc) + ") were taken in " +
                    modesText(curModesOf()) + ", set by " + modeWhat + " (" + p.where(modeLoc) + ")";
    // Adds up the lengths once for each of the four modes and keeps those that land on the written
    // address. For LDA #imm at $8000 with $8003 written next, the 16-bit accumulator modes fit:
    // fits is 0b0101 and reads "m0,2".
    uint8_t fits = 0;
    for (int m = 0; m < 4; m++) {
      int a = sinceAdr;
      for (auto& pr : sinceOps) a += opLength(pr.first, m);
      if ((a & 0xffff) == written) fits |= 1 << m;
    }
    if (fits) s += "; in " + modesText(fits) + " they would end at " + hex4(written);
    return s;
  }
  // The modes of the instructions whose length depends on the mode.
  uint8_t curModesOf() const {
    // Unites the modes of the length-sensitive instructions, so the hint names the modes that
    // shaped the lengths. An SEP or REP in between may have changed curModes since then, which is
    // why that is just the fallback.
    uint8_t m = 0;
    for (auto& [op, modes] : sinceOps)
      if (opLength(op, 0) != opLength(op, 3) || opLength(op, 1) != opLength(op, 2)) m |= modes;
    return m ? m : curModes;
  }
  static std::string modesText(uint8_t m) {
    std::string s;
    for (int k = 0; k < 4; k++)
      if (m & (1 << k)) s += (s.empty() ? "m" : ",") + std::to_string(k);
    return s.empty() ? "no mode" : s;
  }

  explicit Parser(Program& prog) : p(prog) {}

  // Symbol reference or number.
  Expr parseExpr(const std::string& s0, SrcLoc) {
    // Reads a number or a name, followed by offsets written +$hex or -$hex. Nothing is reported
    // from here: a form that does not fit returns an Expr with ok false, and the caller words the
    // error.
    std::string s = trim(s0);
    Expr e;
    size_t i = 0;
    bool first = true;
    int sign = 1;
    while (i < s.size()) {
      if (!first) {
        while (i < s.size() && s[i] == ' ') i++;
        if (i >= s.size()) break;
        if (s[i] == '+') sign = 1;
        else if (s[i] == '-') sign = -1;
        else return Expr{};
        i++;
        while (i < s.size() && s[i] == ' ') i++;
      }
      if (i < s.size() && s[i] == '$') {
        uint32_t v;
        int w;
        if (!parseHex(s, i, v, w)) return Expr{};
        // The first term alone sets the width, and offsets do not widen it: $10+$2 is the one-byte
        // value $12. Offsets to a name that is not a constant collect in add.
        if (first) {
          e.value = v;
          e.width = w;
        } else if (e.numeric) {
          e.value += sign * (int32_t)v;
        } else {
          e.add += sign * (int32_t)v;
        }
      } else if (i < s.size() && identStart(s[i])) {
        if (!first) return Expr{};
        size_t j = i;
        while (j < s.size() && identChar(s[j])) j++;
        std::string name = s.substr(i, j - i);
        i = j;
        auto it = p.symbols.find(name);
        // Constants of one or two bytes become numbers at once, so that their width can select the
        // addressing mode. A 24-bit symbol stays a name even when its value is known, and so does
        // an unknown name, which may be a label further on; both count as three bytes wide.
        if (it != p.symbols.end() && !it->second.implicit && it->second.width < 3 ) {
          e.value = it->second.value;
          e.width = it->second.width;
          e.sym = name;  // numeric through a constant symbol
        } else {
          e.numeric = false;
          e.sym = name;
          e.width = 3;
        }
      } else {
        return Expr{};
      }
      first = false;
    }
    e.ok = !first;
    return e;
  }

  // Reads "m0", "m0,2", "m1-3" and the like into a bit set, with a trailing "!" reported in brk.
  // "m0-2" gives 0b0111, and "m1,3!" gives 0b1010 with brk set. An empty set, a falling range or a
  // range without its end is refused.
  static bool parseModeSet(const std::string& c, uint8_t& modes, bool& brk) {
    std::string s = c;
    brk = false;
    if (!s.empty() && s.back() == '!') {
      brk = true;
      s.pop_back();
    }
    if (s.empty() || s[0] != 'm') return false;
    modes = 0;
    int last = -1;
    bool range = false;
    for (size_t i = 1; i < s.size(); i++) {
      char ch = s[i];
      if (ch >= '0' && ch <= '3') {
        int d = ch - '0';
        if (range) {
          if (last < 0 || d < last) return false;
          for (int k = last; k <= d; k++) modes |= 1 << k;
          range = false;
        } else {
          modes |= 1 << d;
        }
        last = d;
      } else if (ch == ',' || ch == 'm' || ch == ' ') {
      } else if (ch == '-') {
        range = true;
      } else {
        return false;
      }
    }
    return modes != 0 && !range;
  }

  struct Annot {
    // Zero stands for no mode mark, as parseModeSet does not accept an empty set. In the same way
    // -1 in nextMode means that no (next mN) was written.
    uint8_t modes = 0;
    bool modeBreak = false;
    uint16_t flags = 0;
    int nextMode = -1;
    std::string nameHint;
    std::vector<uint32_t> pushes;  // "(PEA #$83B0, PEA #$B100)" after a FAR: the words it must push
  };

  // A parenthesised group right after a mnemonic that reads as an indirect operand through
  // a name ("name", "name+$2", "name,X", "name,S"), not as a mark, a name or a remark.
  static bool operandGroup(const std::string& before, const std::string& c) {
    // before is the text in front of the parenthesis. It must be a bare mnemonic, with or without
    // a width suffix: in "JSR $8004 (name)" the operand is already there, so the group is a name
    // and not an indirect operand.
    std::string mn = upper(before);
    if (mn.size() == 5 && mn[3] == '.') mn = mn.substr(0, 3);
    bool mnemonic = false;
    for (int o = 0; o < 256 && !mnemonic; o++) mnemonic = mn == opTable[o].mn;
    if (!mnemonic || c.empty() || !identStart(c[0])) return false;
    size_t k = 0;
    while (k < c.size() && identChar(c[k])) k++;
    std::string rest = upper(c.substr(k));
    rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
    if (rest.size() >= 2 && (rest[0] == '+' || rest[0] == '-') && rest[1] == '$') {
      size_t e = 2;
      while (e < rest.size() && isxdigit((unsigned char)rest[e])) e++;
      if (e == 2) return false;
      rest = rest.substr(e);
    }
    return rest.empty() || rest == ",X" || rest == ",S";
  }

  // Removes the parenthesised annotations from a segment.
  bool takeAnnotations(std::string& s, Annot& a, SrcLoc loc) {
    // Text that is not an annotation is copied to out, which becomes the segment again. The tests
    // go from specific to general, so "(m0)" is read as a mode mark before it could count as a
    // name. Groups that begin with "$", such as "($12),Y" or "($88:C400)", match none of them and
    // stay in the text for assembleOne.
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] == '(') {
        size_t j = s.find(')', i);
        if (j == std::string::npos) {
          out += s.substr(i);
          break;
        }
        std::string c = trim(s.substr(i + 1, j - i - 1));
        uint8_t m;
        bool brk;
        if (parseModeSet(c, m, brk)) {
          if (a.modes) {
            p.error(loc, "two mode annotations");
            return false;
          }
          a.modes = m;
          a.modeBreak = brk;
        } else if (c == "overlap") {
          a.flags |= F_Overlap;
        } else if (c == "untranslated") {
          a.flags |= F_Untranslated;
        } else if (c == "noreturn") {
          a.flags |= F_NoReturn;
        } else if (c == "interpreted") {
          a.flags |= F_Interpreted;
        } else if (c.rfind("next ", 0) == 0) {
          uint8_t nm;
          bool nb;
          // nm & (nm - 1) is nonzero when more than one bit is set. After this test nm has exactly
          // one bit, and __builtin_ctz turns it into the mode number: 0b0100 gives 2.
          if (!parseModeSet(trim(c.substr(5)), nm, nb) || (nm & (nm - 1)) || nb) {
            p.error(loc, "(next mN) takes one mode");
            return false;
          }
          a.nextMode = __builtin_ctz(nm);
        } else if (upper(c).rfind("PEA #$", 0) == 0) {
          // The pushed words of a far call, where they are known.
          std::string u = upper(c);
          // k finds the "P" and e = k + 5 is the "$" that parseHex expects. The search goes on
          // after the number just read, so several pushes can stand in one group. Four digits are
          // required, since a push is a whole word.
          for (size_t k = 0; (k = u.find("PEA #$", k)) != std::string::npos;) {
            size_t e = k + 5, d = e;
            uint32_t v;
            int wd;
            if (!parseHex(u, d, v, wd) || wd != 2) {
              p.error(loc, "bad pushed word in '(" + c + ")': write (PEA #$BBHH, PEA #$LL00)");
              return false;
            }
            a.pushes.push_back(v);
            k = d;
          }
        } else if (operandGroup(trim(out), c)) {
          out += s.substr(i, j - i + 1);  // "LDA (name)", "JMP (name,X)": the operand itself
        } else if (!c.empty() && (identStart(c[0]) || c[0] == '`')) {
          std::string name = c;
          name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
          bool ident = !name.empty() && identStart(name[0]) &&
                       std::all_of(name.begin(), name.end(), [](char ch) { return identChar(ch); });
          if (ident) {
            a.nameHint = name;  // "JSR $8004 (snd_obj_request_local)": the target's name
          }
          // Otherwise a remark of the step text, e.g. "(A = id, X = mask)": a comment.
        } else {
          out += s.substr(i, j - i + 1);
        }
        i = j + 1;
      } else {
        out += s[i++];
      }
    }
    s = trim(out);
    return true;
  }

  // One instruction (after macro expansion). Returns the insn index or -1.
  int assembleOne(const std::string& text, int adr, const Annot& an, SrcLoc loc) {
    // Works in steps that each return -1 after an error: mnemonic, operand form, opcode, length,
    // address, operand value, mode flow. The instruction is appended and pc, the mode set and the
    // labels move on after the last check, so a refused line leaves no half-made instruction
    // behind.
    bool written = adr >= 0;
    std::string s = trim(text);
    size_t sp = s.find_first_of(" \t");
    std::string mnw = upper(sp == std::string::npos ? s : s.substr(0, sp));
    std::string opnd = sp == std::string::npos ? "" : trim(s.substr(sp + 1));
    int force = 0;
    if (mnw.size() == 5 && mnw[3] == '.') {
      char c = mnw[4];
      force = c == 'B' ? 1 : c == 'W' ? 2 : c == 'L' ? 3 : -1;
      mnw = mnw.substr(0, 3);
      if (force < 0) {
        p.error(loc, "unknown width suffix in '" + s + "' (use .b, .w or .l)");
        return -1;
      }
    }
    bool known = false;
    for (int o = 0; o < 256; o++)
      if (mnw == opTable[o].mn) known = true;
    if (!known) {
      p.error(loc, "unknown mnemonic '" + mnw + "'");
      return -1;
    }

    // Operand syntax.
    enum Syn { None, AccS, Imm, E, EX, EY, ES, Ind, IndX, IndY, IndSY, Lng, LngY, Two } syn = None;
    std::string inner, second;
    std::string o = opnd;
    // "name ($BB:XXXX)" after a call or jump: the written address checks the name.
    std::string checkAdr;
    // Applies to operands that begin with a name, so an indirect operand such as "(name)" is not
    // split. The address in the parentheses is kept as text in symCheckAdr and is accepted further
    // down just for a plain name without offset.
    if (!o.empty() && identStart(o[0])) {
      size_t lp = o.find('(');
      if (lp != std::string::npos && o.back() == ')') {
        checkAdr = trim(o.substr(lp + 1, o.size() - lp - 2));
        o = trim(o.substr(0, lp));
      }
    }
    auto endsWith = [&](const std::string& suf) {
      std::string u = upper(o);
      return u.size() >= suf.size() && u.compare(u.size() - suf.size(), suf.size(), suf) == 0;
    };
    if (o.empty()) syn = None;
    else if (upper(o) == "A") syn = AccS;
    else if (o[0] == '#') { syn = Imm; inner = trim(o.substr(1)); }
    else if (o[0] == '(') {
      // The stack form must be tested before "),Y", because "($01,S),Y" ends in both. The cut
      // removes the opening parenthesis and the suffix: nine characters less six leave "$01".
      if (endsWith(",S),Y")) { syn = IndSY; inner = o.substr(1, o.size() - 6); }
      else if (endsWith("),Y")) { syn = IndY; inner = o.substr(1, o.size() - 4); }
      else if (endsWith(",X)")) { syn = IndX; inner = o.substr(1, o.size() - 4); }
      else if (o.back() == ')') { syn = Ind; inner = o.substr(1, o.size() - 2); }
      else { p.error(loc, "bad operand '" + o + "'"); return -1; }
    } else if (o[0] == '[') {
      if (endsWith("],Y")) { syn = LngY; inner = o.substr(1, o.size() - 4); }
      else if (o.back() == ']') { syn = Lng; inner = o.substr(1, o.size() - 2); }
      else { p.error(loc, "bad operand '" + o + "'"); return -1; }
    } else if (endsWith(",X")) { syn = EX; inner = o.substr(0, o.size() - 2); }
    else if (endsWith(",Y")) { syn = EY; inner = o.substr(0, o.size() - 2); }
    else if (endsWith(",S")) { syn = ES; inner = o.substr(0, o.size() - 2); }
    else if (o.find(',') != std::string::npos) {
      syn = Two;
      inner = trim(o.substr(0, o.find(',')));
      second = trim(o.substr(o.find(',') + 1));
    } else { syn = E; inner = o; }
    if (!checkAdr.empty() && syn != E) {
      p.error(loc, "bad operand '" + opnd + "'");
      return -1;
    }

    // Gives the opcode that has this mnemonic in this addressing mode, or -1. The choice below
    // leans on it: a form that the processor lacks ends as a negative op and is reported once
    // after the switch.
    auto has = [&](Am am) {
      for (int k = 0; k < 256; k++)
        if (opTable[k].am == am && mnw == opTable[k].mn) return k;
      return -1;
    };
    int op = -1;
    Expr ex;
    bool immUnknown = false;
    bool isBranch = has(Am::Rel8) >= 0 || mnw == "BRL";
    // "#imm" stands for an immediate whose value is not known, so there is nothing to parse. The
    // two banks of a block move are parsed later, where their values are needed.
    if (syn != None && syn != AccS && syn != Two && !(syn == Imm && upper(inner) == "IMM")) {
      ex = parseExpr(inner, loc);
      if (!ex.ok) {
        p.error(loc, "bad operand '" + opnd + "'");
        return -1;
      }
    }
    // A written suffix beats the width of the operand: LDA $12 takes the direct page form, LDA.w
    // $12 the absolute one.
    int w = force ? force : ex.width;
    switch (syn) {
      // A shift written without an operand means the accumulator, so that form is preferred over
      // the implied one.
      case None: op = has(Am::Acc) >= 0 ? has(Am::Acc) : has(Am::Imp); break;
      case AccS: op = has(Am::Acc); break;
      case Imm:
        if (upper(inner) == "IMM") {
          immUnknown = true;
          // Only the immediates whose size follows the M or X flag may be left unknown. For the
          // fixed ones the value is part of the instruction and must be written.
          op = has(Am::ImmM) >= 0 ? has(Am::ImmM) : has(Am::ImmX);
          if (op < 0 && (has(Am::ImmBit) >= 0 || has(Am::Imm8) >= 0 || has(Am::Pea) >= 0 || has(Am::Sig) >= 0)) {
            p.error(loc, mnw + " takes a fixed operand, not #imm");
            return -1;
          }
        } else {
          for (Am am : {Am::ImmM, Am::ImmX, Am::ImmBit, Am::Imm8, Am::Pea, Am::Sig})
            if (op < 0) op = has(am);
        }
        break;
      case E:
        if (isBranch) op = has(Am::Rel8) >= 0 ? has(Am::Rel8) : has(Am::Rel16);
        else if (mnw == "PER") op = has(Am::Rel16);
        else if (mnw == "JSL" || mnw == "JML") op = has(Am::Abl);
        else if (mnw == "JMP" || mnw == "JSR") op = w == 3 && !ex.numeric ? has(Am::Abs) : w <= 2 ? has(Am::Abs) : -1;
        else if (mnw == "BRK" || mnw == "COP" || mnw == "WDM") op = has(Am::Sig);
        else if (w == 3 && !ex.numeric && !force) op = has(Am::Abs);
        else op = has(w == 1 ? Am::Dp : w == 2 ? Am::Abs : Am::Abl);
        break;
      case EX: op = has(w == 1 ? Am::Dpx : w == 2 || (!ex.numeric && !force) ? Am::Abx : Am::Alx); break;
      case EY: op = has(w == 1 ? Am::Dpy : Am::Aby); break;
      case ES: op = w == 1 ? has(Am::Sr) : -1; break;
      case Ind: op = has(w == 1 ? Am::Idp : Am::Ind); break;
      case IndX: op = has(w == 1 ? Am::Idx : Am::Iax); break;
      case IndY: op = w == 1 ? has(Am::Idy) : -1; break;
      case IndSY: op = w == 1 ? has(Am::Isy) : -1; break;
      case Lng: op = has(w == 1 ? Am::Idl : Am::Ila); break;
      case LngY: op = w == 1 ? has(Am::Ily) : -1; break;
      case Two: op = has(Am::Move); break;
    }
    if (op < 0) {
      p.error(loc, mnw + " has no such addressing mode: '" + s + "'");
      return -1;
    }
    const OpInfo& oi = opTable[op];
    if (!oi.body && !(an.flags & F_Untranslated)) {
      p.error(loc, std::string(oi.mn) + " is never translated; write it (untranslated)");
      return -1;
    }

    // Modes.
    uint8_t modes = an.modes ? an.modes : curModes;
    // A mark on the line replaces the modes that flow in; without either, the length of an
    // immediate could not be decided.
    if (!modes) {
      p.error(loc, "the mode is not known here: write (m0) ... (m3) or a mode directive");
      return -1;
    }
    // One instruction record has one length, so its modes have to agree on it. LDA #$12 marked
    // (m0,1) would be three bytes in m0 and two in m1 and is refused, while LDA $12 may carry
    // several modes.
    int len = -1;
    for (int m = 0; m < 4; m++)
      if (modes & (1 << m)) {
        int l = opLength((uint8_t)op, m);
        if (len >= 0 && l != len) {
          p.error(loc, "'" + s + "' has a different length in its modes: write one line per mode");
          return -1;
        }
        len = l;
      }
    int anyMode = __builtin_ctz(modes);

    // Address.
    if (adr < 0) {
      if (pc < 0) {
        p.error(loc, "the address is not known here: write it ($XXXX:)");
        return -1;
      }
      adr = pc;
    } else if (pc >= 0 && contiguous && adr != pc && !(an.flags & F_Overlap)) {
      // An address that steps back is accepted when this file already has the same opcode there:
      // that is the second line of an instruction written once per mode. Any other mismatch needs
      // (overlap) or a directive for the bytes between.
      auto it = fileAdrs.find(((uint32_t)bank << 16) | adr);
      bool samePc = it != fileAdrs.end() && p.insns[it->second].op == op;
      if (!samePc) {
        p.error(loc, "address " + hex4(adr) + " does not follow the instruction before (which ends at " + hex4(pc) +
                         ")" + lengthHint(adr) + "; write a gap or data directive if bytes lie between");
        return -1;
      }
    }
    if (bank < 0 || pageStart < 0) {
      p.error(loc, "no page directive before the first instruction");
      return -1;
    }
    // The start decides the page. The last bytes of an instruction may run into the next one.
    if (adr < pageStart || adr > pageStart + 0x3ff) {
      p.error(loc, "instruction at " + adr24((uint32_t)bank << 16 | adr) + " lies outside page " +
                       adr24((uint32_t)bank << 16 | pageStart));
      return -1;
    }

    Insn in;
    in.loc = loc;
    in.adr = (uint32_t)bank << 16 | adr;
    in.op = (uint8_t)op;
    in.len = (uint8_t)len;
    // asmModes keeps the modes the length was taken in, while modes becomes empty for an
    // untranslated instruction. The flow check below uses asmModes, so modes still pass through
    // such an instruction.
    in.asmModes = modes;
    in.modes = (an.flags & F_Untranslated) ? 0 : modes;
    in.flags = an.flags | (an.modeBreak ? F_ModeBreak : 0);
    in.nextMode = (int8_t)an.nextMode;
    if (an.nextMode >= 0 && op != 0x28 && op != 0xfb) {
      p.error(loc, "(next mN) is only for PLP and XCE");
      return -1;
    }
    if (romOffset(in.adr) < 0 || romOffset(byteAdr(in.adr, len - 1)) < 0) {
      p.error(loc, "instruction bytes outside cartridge ROM");
      return -1;
    }

    // Operand value.
    auto needNumeric = [&](uint32_t maxv) -> bool {
      if (!ex.numeric) {
        p.error(loc, mnw + " needs a number here, not the symbol '" + ex.sym + "'");
        return false;
      }
      if (ex.value > maxv) {
        p.error(loc, "operand out of range in '" + s + "'");
        return false;
      }
      return true;
    };
    switch (oi.am) {
      case Am::Imp: case Am::Acc: break;
      case Am::ImmM: case Am::ImmX:
        if (!immUnknown) {
          // The limit follows from the length chosen by the mode. LDA #$1234 in m1 is two bytes
          // long, so the value exceeds 0xff and is refused, which shows up a wrong mode.
          if (!needNumeric(len == 2 ? 0xff : 0xffff)) return -1;
          in.immValue = (int)ex.value;
        }
        break;
      case Am::ImmBit: case Am::Imm8: case Am::Sig: case Am::Pea:
        if (!needNumeric(len == 2 ? 0xff : 0xffff)) return -1;
        in.operand = ex.value;
        break;
      case Am::Move: {
        Expr a = parseExpr(inner, loc), b = parseExpr(second, loc);
        if (!a.ok || !b.ok || !a.numeric || !b.numeric || a.value > 0xff || b.value > 0xff) {
          p.error(loc, "MVN and MVP take two bank numbers: source,destination");
          return -1;
        }
        // The text gives source and then destination, but the bytes in memory are the other way
        // round. MVN $7E,$7F becomes 0x7E7F, and the low byte, which follows the opcode, is the
        // destination.
        in.operand = (b.value & 0xff) | (a.value & 0xff) << 8;  // dst | src << 8
        break;
      }
      default:
        if (ex.numeric) {
          in.operand = ex.value;
          // An absolute name forced long ("LDA.l cell") is a cell of work-RAM bank $7E.
          if (!ex.sym.empty() && ex.width == 2 && (oi.am == Am::Abl || oi.am == Am::Alx) && mnw != "JSL" &&
              mnw != "JML")
            in.operand = 0x7e0000 | (ex.value & 0xffff);
        } else {
          in.sym = ex.sym;
          in.symAdd = ex.add;
        }
        break;
    }
    if (!checkAdr.empty()) {
      if (ex.numeric || ex.add) {
        p.error(loc, "bad operand '" + opnd + "'");
        return -1;
      }
      in.symCheckAdr = checkAdr;
    }
    if (!an.nameHint.empty()) {
      bool jumpLike = mnw == "JSL" || mnw == "JML" || mnw == "JSR" || mnw == "JMP" || isBranch;
      // After a numeric jump target the name is a claim about that address, and readAll compares
      // it once the labels of all files exist. A 16-bit target gets the current bank: JSR $8004 in
      // bank $88 is checked as $88:8004. In other places the name must be a known symbol, which
      // catches misspelt marks.
      if (jumpLike && ex.numeric) {
        uint32_t t = ex.width == 3 || mnw == "JSL" || mnw == "JML" ? ex.value : ((uint32_t)bank << 16 | ex.value);
        nameChecks.push_back({an.nameHint, t, loc});
      } else if (!p.symbols.count(an.nameHint)) {
        p.error(loc, "unknown mark or name (" + an.nameHint + ")");
        return -1;
      }
    }
    if (mnw == "JSL" || mnw == "JML" || mnw == "JSR" || mnw == "JMP" || isBranch) in.hasTarget = true;
    in.text = insnText(in.op, in.operand, anyMode);
    in.note = pendingNote;
    if (!pendingNote.empty()) pendingNote.clear();

    // Mode flow from the instruction before.
    if (an.modes && prev >= 0 && contiguous && pc == adr) {
      const Insn& pv = p.insns[prev];
      Flow f = opTable[pv.op].flow;
      // These are the kinds of flow that can reach the next instruction. After the others a mark
      // starts afresh.
      if (f == Flow::Next || f == Flow::Branch || f == Flow::Move || f == Flow::Call) {
        uint8_t flowIn = 0;
        for (int m = 0; m < 4; m++)
          if (pv.asmModes & (1 << m)) flowIn |= 1 << successorMode(pv, m);
        // Refuses modes that arrive but are not in the mark. If m0 and m1 flow in and the mark is
        // (m0), 3 & ~1 leaves 2, and m1 would be lost unnoticed; (m0!) says that this is meant. A
        // mark may name more modes than flow in.
        if ((flowIn & ~modes) && !an.modeBreak) {
          p.error(loc, "mode mark (" + modesText(modes) + ") does not match " + modesText(flowIn) +
                           " flowing in from " + pv.text + " (" + p.where(pv.loc) + "), the mode set by " + modeWhat +
                           " (" + p.where(modeLoc) + "); write (mN!) if the other modes leave translated code here" +
                           std::string(pv.op == 0x28 || pv.op == 0xfb ? ", or (next mN) on the PLP or XCE" : ""));
          return -1;
        }
      }
    }

    // The labels are bound here, after the last check, so that they get the address of an
    // instruction that exists. Several labels may wait for the same instruction.
    for (auto& [name, lloc] : pendingLabels) defineSymbol(name, in.adr, 3, lloc, false);
    pendingLabels.clear();
    // The index is handed around instead of a pointer, because p.insns moves its elements when it
    // grows.
    int idx = (int)p.insns.size();
    p.insns.push_back(in);
    fileAdrs[in.adr & 0xffffff] = idx;
    pc = (adr + len) & 0xffff;
    contiguous = true;
    prev = idx;
    uint8_t next = 0;
    for (int m = 0; m < 4; m++)
      if (modes & (1 << m)) next |= 1 << successorMode(p.insns[idx], m);
    // The mark is entered before the effect of the instruction. If the instruction leaves the mode
    // alone, the second call changes nothing and messages name the mark; if it is an SEP or REP
    // that changes the set, they name that instruction.
    if (an.modes && modes != curModes) setModes(modes, loc, "the mark (" + modesText(modes) + ")");
    setModes(next, loc, in.text);
    // A written address starts a new stretch for lengthHint. The list is cleared before this
    // instruction is added, since its own length counts from that address.
    if (written) {
      sinceAdr = adr;
      sinceLoc = loc;
      sinceOps.clear();
    }
    sinceOps.push_back({in.op, modes});
    auto& pf = p.pageFiles[(uint32_t)bank << 8 | (adr >> 10)];
    // Files are read one after another, so a comparison with the last entry keeps a file from
    // appearing twice for a page.
    if (pf.empty() || pf.back() != file) pf.push_back(file);
    return idx;
  }

  // Splits a macro or instruction segment into instructions.
  void segment(std::string seg, int adr, SrcLoc loc) {
    // The annotations come off first, so they apply to a step as well as to a plain instruction.
    // They are shared out over the instructions of a step further down.
    Annot an;
    if (!takeAnnotations(seg, an, loc)) return;
    std::string s = trim(seg);
    // Remove backticks around names.
    s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
    if (s.empty()) {
      if (an.modes) {
        setModes(an.modes, loc, "the mark (" + modesText(an.modes) + ")");  // "(m1)" alone sets the mode
        return;
      }
      p.error(loc, "empty instruction");
      return;
    }
    std::string u = upper(s);
    std::vector<std::string> parts;
    // Accepts "A=#$12" and "A = #$12", where the register is a single letter directly followed by
    // the equals sign or blanks. Such a line becomes a load: "A = #$12" turns into "LDA #$12".
    auto regEq = [&](char r) { return u.size() > 2 && u[0] == r && trim(u.substr(1)).rfind("=", 0) == 0; };
    if (u == "SLEEP") parts = {"LDA #imm", "JSL proc_sleep"};
    else if (u == "SPAWN") parts = {"LDY #imm", "LDA #imm", "LDX #imm", "JSL proc_spawn"};
    else if (u == "END") parts = {"JMP script_end_typed"};
    else if (u == "FOREVER") parts = {"JML proc_sleep_forever"};
    else if (regEq('A') || regEq('X') || regEq('Y')) {
      std::string rhs = trim(s.substr(s.find('=') + 1));
      std::string ru = upper(rhs);
      if (u[0] == 'X' && ru == "OBJ") parts = {"LDX $2A"};
      else if (u[0] == 'X' && ru == "OTHER") parts = {"LDX $62"};
      else if (u[0] == 'X' && ru == "PARTNER") parts = {"LDX $68"};
      else if (!rhs.empty() && rhs[0] == '#') parts = {std::string("LD") + u[0] + " " + rhs};
      else {
        p.error(loc, "unknown step '" + s + "'");
        return;
      }
    } else if (u.rfind("FAR ", 0) == 0 || u == "FAR") {
      farCall(trim(s.substr(3)), adr, an, loc);
      return;
    } else {
      parts = {s};
    }
    if (!an.pushes.empty()) {
      p.error(loc, "pushed words (PEA ...) are written only after a FAR target");
      return;
    }
    for (size_t i = 0; i < parts.size(); i++) {
      // The marks about the entry (mode, break, overlap) belong to the first instruction of a
      // step, and those about what comes after (noreturn, interpreted) to the last. Of SLEEP (m0)
      // (noreturn), LDA #imm gets m0 and JSL proc_sleep gets noreturn. The written address goes to
      // the first one, and the rest follow by pc.
      Annot a = an;
      if (i > 0) {
        a.flags &= ~F_Overlap;
        a.modeBreak = false;
        a.modes = 0;
      }
      if (i + 1 < parts.size()) a.flags &= ~(F_NoReturn | F_Interpreted);
      if (assembleOne(parts[i], i == 0 ? adr : -1, a, loc) < 0) return;
    }
  }

  // FAR t: PEA #$BBHH; PEA #$LL00; PHA; JSL far_call, with $BB:HHLL = t - 1.
  void farCall(const std::string& arg, int adr, const Annot& an, SrcLoc loc) {
    // Builds the four instructions now and leaves the target open, since a name may be defined
    // later. An error in one of them ends the work before an entry for farFix is made.
    std::string a = arg;
    std::string name, numeric;
    // Forms: "$BB:XXXX [name]" or "name [($BB:XXXX)]".
    if (!a.empty() && a[0] == '$') {
      size_t sp = a.find(' ');
      numeric = trim(a.substr(0, sp));
      if (sp != std::string::npos) name = trim(a.substr(sp + 1));
    } else {
      size_t lp = a.find('(');
      name = trim(a.substr(0, lp));
      if (lp != std::string::npos) {
        if (a.back() != ')') {
          p.error(loc, "bad FAR target '" + arg + "'");
          return;
        }
        numeric = trim(a.substr(lp + 1, a.size() - lp - 2));
      }
    }
    if (!name.empty()) {
      for (char c : name)
        if (!identChar(c)) {
          p.error(loc, "bad FAR target '" + arg + "'");
          return;
        }
    }
    if (numeric.empty() && name.empty()) {
      p.error(loc, "FAR needs a target");
      return;
    }
    // The pushes depend on the target: resolved with the symbols (farhi:/farlo: pseudo-symbols).
    Annot a1 = an;
    a1.flags &= ~(F_NoReturn | F_Interpreted);
    // Zero is a placeholder that readAll replaces. PEA has the same length for any value, so the
    // addresses after it are right already.
    int i1 = assembleOne("PEA #$0000", adr, a1, loc);
    if (i1 < 0) return;
    Annot a2 = a1;
    a2.flags &= ~F_Overlap;
    a2.modes = 0;
    a2.modeBreak = false;
    int i2 = assembleOne("PEA #$0000", -1, a2, loc);
    if (i2 < 0) return;
    int i3 = assembleOne("PHA", -1, a2, loc);
    if (i3 < 0) return;
    Annot a4 = an;
    a4.flags &= ~F_Overlap;
    a4.modes = 0;
    a4.modeBreak = false;
    int i4 = assembleOne("JSL far_call", -1, a4, loc);
    if (i4 < 0) return;
    if (!an.pushes.empty() && an.pushes.size() != 2) {
      p.error(loc, "a far call pushes two words: (PEA #$BBHH, PEA #$LL00)");
      return;
    }
    farFix.push_back({i1, i2, i4, numeric, name, an.pushes});
  }

  // Indices into p.insns for the two pushes and the call; the PHA between them does not depend on
  // the target and is not kept.
  struct FarFix {
    int pea1, pea2, jsl;
    std::string numeric, name;  // "$BB:XXXX", the target's name (either may be empty)
    std::vector<uint32_t> pushes;  // the pushed words written after the target, if any
  };
  std::vector<FarFix> farFix;
  struct NameCheck {
    std::string name;
    uint32_t adr;
    SrcLoc loc;
  };
  std::vector<NameCheck> nameChecks;  // "(name)" after a numeric target

  void directive(const std::string& w, const std::string& rest, SrcLoc loc) {
    // Reads an inclusive range. Ends without a bank take the bank of the page, or for the second
    // end that of the first. Reversed ends, or ends in different banks, are refused.
    auto range = [&](const std::string& r, uint32_t& a, uint32_t& b) -> bool {
      size_t d = r.find('-');
      if (d == std::string::npos) return false;
      Expr e1 = parseExpr(r.substr(0, d), loc), e2 = parseExpr(r.substr(d + 1), loc);
      if (!e1.ok || !e2.ok || !e1.numeric || !e2.numeric) return false;
      a = e1.width == 3 ? e1.value : ((uint32_t)std::max(bank, 0) << 16 | e1.value);
      b = e2.width == 3 ? e2.value : ((a & 0xff0000) | e2.value);
      if (e1.width == 3 && (int)(e1.value >> 16) != bank) return false;
      return b >= a && (a >> 16) == (b >> 16);
    };
    if (w == "page") {
      Expr e = parseExpr(rest, loc);
      if (!e.ok || !e.numeric || e.width != 3 || (e.value & 0x3ff)) {
        p.error(loc, "page takes a 24-bit page start, e.g. page $88:C400");
        return;
      }
      int b = e.value >> 16, pg = (e.value & 0xffff) >> 10;
      if (!isReleasePage((uint8_t)b, pg)) {
        p.error(loc, "page " + adr24(e.value) + " has no chunk in the release");
        return;
      }
      // A new bank breaks the flow completely. Within a bank pc survives if it already lies in the
      // new page, so code may run over the boundary: an instruction that ends at $C402 carries on
      // under page $88:C400. Otherwise the next instruction has to write its address.
      if (bank != b) {
        pc = -1;
        contiguous = false;
        prev = -1;
      }
      bank = b;
      pageStart = e.value & 0xffff;
      if (pc >= 0 && (pc >> 10) != (pageStart >> 10)) pc = -1;  // the next instruction gives its address
      p.pageFiles[(uint32_t)b << 8 | pg];  // the page has a listing, even one of gaps and data only
    } else if (w == "mode") {
      uint8_t m;
      bool brk;
      if (!parseModeSet("m" + trim(rest), m, brk) || brk) {
        p.error(loc, "mode takes modes 0-3, e.g. mode 0");
        return;
      }
      setModes(m, loc, "mode " + trim(rest));
    } else if (w == "gap" || w == "data") {
      std::string r = trim(rest);
      std::vector<int> bytes;
      size_t eq = r.find('=');
      if (eq != std::string::npos) {
        if (w == "gap") {
          p.error(loc, "a gap has no bytes");
          return;
        }
        std::istringstream ss(r.substr(eq + 1));
        std::string t;
        while (ss >> t) {
          size_t i = 0;
          uint32_t v;
          int wd;
          // An unknown byte is kept as -1, so it still counts towards the size of the range.
          if (t == "?") {
            bytes.push_back(-1);
            continue;
          }
          if (!parseHex(t, i, v, wd) || i != t.size() || v > 0xff) {
            p.error(loc, "data bytes are $XX or ?");
            return;
          }
          bytes.push_back((int)v);
        }
        r = trim(r.substr(0, eq));
      }
      if (r.empty()) {
        if (!bytes.empty()) {
          p.error(loc, "data with bytes needs its range");
          return;
        }
        contiguous = false;  // unknown extent: the next written address ends it
        prev = -1;
        // Opened only where the start is known, that is with pc set. closeOpenGap supplies the end
        // later; data without a range records nothing.
        if (w == "gap" && bank >= 0 && pc >= 0) {
          openGap = (int)((uint32_t)bank << 16 | pc);
          openGapLoc = loc;
        }
        return;
      }
      uint32_t a, b;
      if (bank < 0 || !range(r, a, b)) {
        p.error(loc, w + " takes a range in the page's bank, e.g. " + w + " $B85F-$B8A2");
        return;
      }
      // Catches a range that overlaps the code before it or leaves bytes between them unexplained.
      // After a gap without a range contiguous is false and any start is accepted.
      if (pc >= 0 && contiguous && (int)(a & 0xffff) != pc) {
        p.error(loc, w + " starts at " + hex4(a) + " but the instruction before ends at " + hex4(pc));
        return;
      }
      closeOpenGap(a);
      // The range includes both ends: $B85F-$B8A2 is 68 bytes, and if bytes are given there must
      // be as many.
      if (!bytes.empty() && bytes.size() != b - a + 1) {
        p.error(loc, "data gives " + std::to_string(bytes.size()) + " bytes for a range of " +
                         std::to_string(b - a + 1));
        return;
      }
      if (w == "data") {
        if (romOffset(a) < 0 || romOffset(b) < 0) {
          p.error(loc, "data outside cartridge ROM");
          return;
        }
        p.data.push_back({loc, a, b, bytes});
      } else {
        p.gaps.push_back({loc, a, b, {}});
      }
      // Code may go on right behind the range without a written address. The mode set stays as it
      // was, but prev is cleared, so a mark there is not compared with the instruction before the
      // bytes.
      pc = (b + 1) & 0xffff;
      contiguous = true;
      prev = -1;
    } else if (w == "reconstructed") {
      std::string r = trim(rest), reason;
      size_t sp = r.find_first_of(" \t");
      if (sp != std::string::npos) {
        reason = trim(r.substr(sp + 1));
        r = r.substr(0, sp);
      }
      uint32_t a, b;
      if (bank < 0 || !range(r, a, b) || reason.empty()) {
        p.error(loc, "reconstructed takes a range in the page's bank and the reason, e.g. reconstructed $BDE2-$BFAB "
                     "rebuilt from the routine's steps");
        return;
      }
      // Two inclusive ranges share a byte when each starts no later than the other ends. This
      // directive describes bytes and does not take their place, so pc and the flow are left
      // alone.
      for (const Reconstructed& o : p.reconstructed)
        if (a <= o.end && b >= o.start) {
          p.error(loc, "reconstructed range " + adr24(a) + "-" + hex4(b) + " overlaps " + adr24(o.start) + "-" +
                           hex4(o.end) + " (" + p.where(o.loc) + ")");
          return;
        }
      p.reconstructed.push_back({loc, a, b, reason});
    } else if (w == "leftout") {
      // leftout [(mN)] $XXXX ... reason: entries known at these pcs whose bytes are not known;
      // leftout [(mN)] $A-$B count N reason (or estimate N): N entries somewhere in the range.
      std::istringstream ss(rest);
      std::string t, reason;
      uint8_t modes = curModes;
      std::vector<uint32_t> adrs;
      uint32_t ra = 0, rb = 0;
      int kind = 0, count = -1;  // kind 1: count, 2: estimate
      bool inReason = false, isRange = false;
      while (ss >> t) {
        if (inReason) {
          reason += (reason.empty() ? "" : " ") + t;
          continue;
        }
        uint8_t m;
        bool brk;
        // A mode mark counts only before the first address; without one, the modes that flow in
        // here apply.
        if (adrs.empty() && !isRange && t.size() > 2 && t.front() == '(' && t.back() == ')' &&
            parseModeSet(t.substr(1, t.size() - 2), m, brk) && !brk) {
          modes = m;
          continue;
        }
        if (adrs.empty() && !isRange && t[0] == '$' && t.find('-') != std::string::npos) {
          if (bank < 0 || !range(t, ra, rb)) break;
          isRange = true;
          continue;
        }
        if (isRange && !kind) {
          kind = t == "count" ? 1 : t == "estimate" ? 2 : -1;
          if (kind < 0) break;
          continue;
        }
        if (isRange && count < 0) {
          std::string num = t;
          num.erase(std::remove(num.begin(), num.end(), ','), num.end());
          if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) break;
          count = atoi(num.c_str());
          continue;
        }
        // Four-digit addresses are collected until the first word of another kind, which begins
        // the reason. From then on words are joined with single blanks, even if they look like
        // addresses.
        Expr e = !isRange && t[0] == '$' ? parseExpr(t, loc) : Expr{};
        if (e.ok && e.numeric && e.width == 2) {
          adrs.push_back((uint32_t)std::max(bank, 0) << 16 | e.value);
          continue;
        }
        inReason = true;
        reason = t;
      }
      if (isRange) {
        if (bank < 0 || pageStart < 0 || count <= 0 || reason.empty() || !modes) {
          p.error(loc, "a leftout range takes the range in the page, 'count N' (the expected entries) or "
                       "'estimate N', and the reason, e.g. leftout $E402-$E42D count 26 the loop's bytes are not known");
          return;
        }
        uint32_t pg = (uint32_t)bank << 16 | pageStart;
        // Masking with 0xfc00 leaves the page of each end: $E402 and $E42D both give $E400. The
        // message tells a start outside the page from a range that runs out of it.
        if ((ra & 0xfc00) != (pg & 0xfc00) || (rb & 0xfc00) != (pg & 0xfc00)) {
          p.error(loc, "left-out range " + adr24(ra) + "-" + hex4(rb) + " " +
                           ((ra & 0xfc00) != (pg & 0xfc00) ? "lies outside page " + adr24(pg)
                                                            : "crosses the end of page " + adr24(pg)) +
                           ": write one range per page");
          return;
        }
        if (pc >= 0 && contiguous && (int)(ra & 0xffff) != pc) {
          p.error(loc, "leftout starts at " + hex4(ra) + " but the instruction before ends at " + hex4(pc));
          return;
        }
        closeOpenGap(ra);
        p.leftOut.push_back({loc, ra, rb, modes, true, kind == 2, count, reason});
        // A left-out range stands for its bytes, so pc moves past it as it does after data. The
        // single pcs handled below leave pc and the flow unchanged.
        pc = (rb + 1) & 0xffff;
        contiguous = true;
        prev = -1;
        return;
      }
      if (bank < 0 || pageStart < 0 || adrs.empty() || reason.empty() || !modes) {
        p.error(loc, "leftout takes the pcs in the page (a mode mark first if needed) and the reason, e.g. "
                     "leftout $AC70 $AC73 the table's words are not known, or a range: leftout $E402-$E42D count 26 ...");
        return;
      }
      for (uint32_t a : adrs) {
        if ((int)((a & 0xffff) >> 10) != (pageStart >> 10)) {
          p.error(loc, "left-out entry " + adr24(a) + " lies outside page " + adr24((uint32_t)bank << 16 | pageStart));
          return;
        }
        // At a known pc the expected number of entries is one per mode: with (m0,2) an address
        // counts as two.
        p.leftOut.push_back({loc, a, a, modes, false, false, __builtin_popcount(modes), reason});
      }
    } else if (w == "expect") {
      std::istringstream ss(rest);
      std::string scope;
      ss >> scope;
      Expect e;
      e.loc = loc;
      if (scope == "page") {
        if (pageStart < 0) {
          p.error(loc, "expect page before any page directive");
          return;
        }
        e.start = (uint32_t)bank << 16 | pageStart;
        e.end = e.start + 0x3ff;
      } else if (bank < 0 || !range(scope, e.start, e.end)) {
        p.error(loc, "expect takes 'page' or a range, then counts, e.g. expect page entries 284 m0 214");
        return;
      }
      std::string restItems;
      std::getline(ss, restItems);
      restItems = trim(restItems);
      // The rest of the line is read as pairs of an item and a number. A quoted item may contain
      // blanks and keeps its quotes, which is how it is told from the plain words later. Commas in
      // numbers are removed, so 1,024 is 1024.
      for (size_t i = 0; i < restItems.size();) {
        while (i < restItems.size() && restItems[i] == ' ') i++;
        if (i >= restItems.size()) break;
        std::string what;
        if (restItems[i] == '"') {
          size_t j = restItems.find('"', i + 1);
          if (j == std::string::npos) {
            p.error(loc, "unterminated quote in expect");
            return;
          }
          what = restItems.substr(i, j - i + 1);
          i = j + 1;
        } else {
          size_t j = restItems.find(' ', i);
          what = restItems.substr(i, j == std::string::npos ? std::string::npos : j - i);
          i = j == std::string::npos ? restItems.size() : j;
        }
        while (i < restItems.size() && restItems[i] == ' ') i++;
        size_t j = restItems.find(' ', i);
        std::string num = restItems.substr(i, j == std::string::npos ? std::string::npos : j - i);
        i = j == std::string::npos ? restItems.size() : j;
        bool okw = what == "entries" || what == "insns" || what == "calls" || what == "known" || what == "m0" ||
                   what == "m1" || what == "m2" || what == "m3" || (what.size() > 2 && what[0] == '"') ||
                   isTransferClass(what);
        if (!okw || num.empty() || num.find_first_not_of("0123456789,") != std::string::npos) {
          p.error(loc, "bad expect item '" + what + " " + num + "'");
          return;
        }
        num.erase(std::remove(num.begin(), num.end(), ','), num.end());
        e.items.push_back({what, atoi(num.c_str())});
      }
      if (e.items.empty()) {
        p.error(loc, "expect without counts");
        return;
      }
      p.expects.push_back(e);
    } else if (w == "vector") {
      static const struct { const char* n; uint16_t at; } vecs[] = {
          {"cop", 0xffe4}, {"brk", 0xffe6}, {"abort", 0xffe8}, {"nmi", 0xffea}, {"irq", 0xffee},
          {"ecop", 0xfff4}, {"eabort", 0xfff8}, {"enmi", 0xfffa}, {"reset", 0xfffc}, {"eirq", 0xfffe}};
      std::istringstream ss(rest);
      std::string n, v;
      ss >> n >> v;
      // Stays -1 for a name that is not in the table, which the check below refuses. The address
      // must be written with four digits, as a vector holds 16 bits.
      int at = -1;
      for (auto& x : vecs)
        if (n == x.n) at = x.at;
      Expr e = parseExpr(v, loc);
      if (at < 0 || !e.ok || !e.numeric || e.width != 2) {
        p.error(loc, "vector takes a name (cop brk abort nmi irq ecop eabort enmi reset eirq) and a 16-bit address");
        return;
      }
      p.vectors.push_back({loc, n, (uint32_t)at, (uint16_t)e.value});
    }
  }

  // A note waits for the next instruction of its page; a second one would replace it unseen,
  // and one that a page line or the file's end overtakes is refused (see readOne).
  void holdNote(const std::string& note, const SrcLoc& loc) {
    if (!pendingNote.empty()) {
      p.error(loc, "a second ?? note for the instruction that the note of line " +
                       std::to_string(pendingNoteLoc.line) + " waits for: join them");
      return;
    }
    pendingNote = note;
    pendingNoteLoc = loc;
  }

  void line(std::string raw, int lineNo) {
    SrcLoc loc{file, lineNo};
    size_t c = raw.find("//");
    if (c != std::string::npos) raw = raw.substr(0, c);
    std::string note;
    size_t q = raw.find("??");
    if (q != std::string::npos) {
      note = trim(raw.substr(q + 2));
      raw = raw.substr(0, q);
      if (note.empty()) note = "(no reason given)";
    }
    std::string s = trim(raw);
    if (s.size() > 1 && s.back() == '.' && s[s.size() - 2] != '.') s.pop_back();  // a step's full stop
    if (s.empty()) {
      if (!note.empty()) holdNote(note, loc);
      return;
    }
    // Step number "12."
    {
      size_t i = 0;
      while (i < s.size() && isdigit((unsigned char)s[i])) i++;
      // The dot must be followed by a blank or the end: "12. LDA $10" loses its number, while a
      // dot inside a word is left alone.
      if (i > 0 && i < s.size() && s[i] == '.' && (i + 1 == s.size() || s[i + 1] == ' ')) s = trim(s.substr(i + 1));
    }
    // Directives and symbol definitions.
    std::string w = s.substr(0, s.find_first_of(" \t"));
    std::string rest = s.size() > w.size() ? trim(s.substr(w.size())) : "";
    if (w == "page" || w == "mode" || w == "gap" || w == "data" || w == "expect" || w == "vector" ||
        w == "reconstructed" || w == "leftout") {
      // These directives account for a page or for bytes, so a waiting note would jump over them
      // to an unrelated instruction. Before mode, expect, vector and reconstructed it may go on
      // waiting.
      if (w == "page" && !pendingNote.empty()) {
        p.error(pendingNoteLoc, "a ?? note before a page line reaches no instruction of its page: write it at the "
                                "instruction it is about");
        pendingNote.clear();
      } else if ((w == "gap" || w == "data" || w == "leftout") && !pendingNote.empty()) {
        p.error(pendingNoteLoc, "a ?? note before a " + w + " line would fall on the instruction after its bytes: "
                                "write it on the " + w + " line, or at the instruction it is about");
        pendingNote.clear();
      }
      // A note on a directive's own line is stored with that line and is not handed to an
      // instruction.
      if (!note.empty()) {
        p.notes.push_back({loc, false, 0, note});
      }
      directive(w, rest, loc);
      return;
    }
    {
      size_t eq = s.find('=');
      std::string lhs = eq == std::string::npos ? "" : trim(s.substr(0, eq));
      bool ident = !lhs.empty() && identStart(lhs[0]) &&
                   std::all_of(lhs.begin(), lhs.end(), [](char ch) { return identChar(ch); });
      // The registers are excluded because "A = #$12" is a step that loads a value, not the
      // definition of a symbol. firstPass makes the same distinction, and the two must stay in
      // agreement.
      if (ident && upper(lhs) != "A" && upper(lhs) != "X" && upper(lhs) != "Y") return;  // read in the first pass
    }
    if (!note.empty()) holdNote(note, loc);
    // Address and labels: "$XXXX:" "$BB:XXXX:" "name:".
    int adr = -1;
    // Labels and an address may come in any order before the instruction. An address needs at
    // least four digits, and one written with its bank must be in the bank of the page.
    for (;;) {
      if (!s.empty() && s[0] == '$') {
        size_t i = 0;
        uint32_t v;
        int wd;
        if (parseHex(s, i, v, wd) && i < s.size() && s[i] == ':' && wd >= 2) {
          if (wd == 3) {
            if (bank >= 0 && (int)(v >> 16) != bank) {
              p.error(loc, "address " + adr24(v) + " is not in the page's bank");
              return;
            }
            v &= 0xffff;
          }
          adr = (int)v;
          s = trim(s.substr(i + 1));
          continue;
        }
        break;
      }
      if (!s.empty() && identStart(s[0])) {
        size_t i = 0;
        while (i < s.size() && identChar(s[i])) i++;
        if (i < s.size() && s[i] == ':' && (i + 1 == s.size() || s[i + 1] == ' ' || s[i + 1] == '\t')) {
          std::string name = s.substr(0, i);
          s = trim(s.substr(i + 1));
          pendingLabels.push_back({name, loc});  // bound to the next instruction's address
          continue;
        }
      }
      break;
    }
    if (adr >= 0) closeOpenGap((uint32_t)std::max(bank, 0) << 16 | adr);  // a written address ends an open gap
    // After an error pc cannot be relied on, so lines are skipped up to the next one with an
    // address. Labels on skipped lines are dropped too, or they would bind to a later instruction.
    if (lost) {
      if (adr < 0) {
        pendingLabels.clear();
        return;
      }
      lost = false;
    }
    if (s.empty()) {
      if (adr >= 0) {
        // An address on a line of its own fixes pc for the following line. It must still agree
        // with the instruction before it when the two are contiguous.
        if (pc >= 0 && contiguous && adr != pc) {
          p.error(loc, "address " + hex4(adr) + " does not follow the instruction before (which ends at " + hex4(pc) +
                           ")" + lengthHint(adr));
          return;
        }
        pc = adr;
      }
      return;
    }
    // Segments separated by ';'.
    size_t start = 0;
    bool firstSeg = true;
    while (start <= s.size()) {
      size_t e = s.find(';', start);
      std::string seg = s.substr(start, e == std::string::npos ? std::string::npos : e - start);
      // segment returns nothing, so a grown error list is the sign of failure. The remaining
      // segments of the line are then given up as well. A semicolon at the very end makes an empty
      // segment, which is reported as an empty instruction.
      size_t before = p.errors.size();
      segment(seg, firstSeg ? adr : -1, loc);
      if (p.errors.size() != before) {
        // Skip to the next written address: one error, not a cascade.
        contiguous = false;
        prev = -1;
        lost = true;
        pendingLabels.clear();
        return;
      }
      firstSeg = false;
      if (e == std::string::npos) break;
      start = e + 1;
    }
  }

  void defineSymbol(const std::string& name, uint32_t v, int width, SrcLoc loc, bool implicit) {
    auto it = p.symbols.find(name);
    if (it != p.symbols.end()) {
      // Defining a name again with the same value is allowed. A written definition replaces an
      // implicit one, which came from a name beside a target, so that the symbol gets its real
      // width and place. A different value is an error that names both places.
      if (it->second.value == v) {
        if (!implicit && it->second.implicit) it->second = Symbol{v, width, loc, false};
        return;
      }
      auto text = [](uint32_t x, int w) {
        char b[16];
        // The format is chosen by width, and the two short ones use the first argument only;
        // printf functions ignore arguments left over.
        snprintf(b, sizeof b, w == 1 ? "$%02X" : w == 2 ? "$%04X" : "$%02X:%04X", w == 3 ? x >> 16 : x, x & 0xffff);
        return std::string(b);
      };
      p.error(loc, "symbol '" + name + "' is " + text(it->second.value, it->second.width) + " (" +
                       p.where(it->second.loc) + "), not " + text(v, width));
      return;
    }
    p.symbols[name] = Symbol{v, width, loc, implicit};
  }
};

// Looks at lines with an equals sign whose left side is a plain name; a data line with bytes drops
// out because its left side contains blanks and "$". The Parser is made here just for
// defineSymbol.
void firstPass(Program& p, int file, const std::string& text) {
  Parser ps(p);
  std::istringstream in(text);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    n++;
    size_t c = l.find("//");
    if (c != std::string::npos) l = l.substr(0, c);
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string lhs = trim(l.substr(0, eq)), rhs = trim(l.substr(eq + 1));
    if (lhs.empty() || !identStart(lhs[0]) ||
        !std::all_of(lhs.begin(), lhs.end(), [](char ch) { return identChar(ch); }))
      continue;
    std::string u = upper(lhs);
    if (u == "A" || u == "X" || u == "Y") continue;
    SrcLoc loc{file, n};
    size_t i = 0;
    uint32_t v;
    int w;
    if (!parseHex(rhs, i, v, w) || i != rhs.size()) {
      // An alias: name = other
      auto it = p.symbols.find(rhs);
      if (it == p.symbols.end()) {
        p.error(loc, "symbol value must be $hex or a symbol defined before");
        continue;
      }
      // An alias takes over the value and the width as they are now, so the other name must be
      // defined higher up or in an earlier text. The order of the texts therefore matters for
      // aliases, though not for uses in instructions.
      ps.defineSymbol(lhs, it->second.value, it->second.width, loc, false);
      continue;
    }
    ps.defineSymbol(lhs, v, w, loc, false);
  }
}

void readOne(Program& p, Parser& ps, int file, const std::string& text) {
  // Whatever describes a position has to be reset here, or an address or mode of one file would
  // flow into the next. A new per-file member of Parser needs a line here too.
  ps.file = file;
  ps.bank = -1;
  ps.pageStart = -1;
  ps.pc = -1;
  ps.contiguous = false;
  ps.curModes = 0;
  ps.prev = -1;
  ps.pendingNote.clear();
  ps.fileAdrs.clear();
  ps.lost = false;
  ps.openGap = -1;
  ps.modeWhat.clear();
  ps.sinceAdr = -1;
  ps.sinceOps.clear();
  std::istringstream in(text);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) ps.line(l, ++n);
  // A label waits for an instruction of its own file. Left over, it would bind to the first
  // instruction of the next one.
  for (auto& [name, lloc] : ps.pendingLabels) p.error(lloc, "label '" + name + "' without an instruction after it");
  ps.pendingLabels.clear();
  if (!ps.pendingNote.empty()) {
    p.error(ps.pendingNoteLoc, "a ?? note at the end of the file reaches no instruction: write it at the "
                               "instruction it is about, or on the directive's line");
    ps.pendingNote.clear();
  }
}

void readAll(Program& p, const std::vector<std::pair<std::string, std::string>>& texts) {
  // Programs can be read in several calls. File numbers go on from the files already present, so
  // that stored locations keep pointing at the right name.
  int base = (int)p.files.size();
  for (auto& t : texts) p.files.push_back(t.first);
  // Symbol definitions first, so that any file may use any symbol.
  for (size_t i = 0; i < texts.size(); i++) firstPass(p, base + (int)i, texts[i].second);
  Parser ps(p);
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string& name = texts[i].first;
    // The first pass has taken the symbols out of a .sym file, and it is not read as a listing.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sym") == 0) continue;
    readOne(p, ps, base + (int)i, texts[i].second);
  }
  // Runs after the last file, when the labels exist: a name that belongs to another address is
  // reported, and an unknown one is added as implicit. This has to come before the FAR loop, where
  // such a name may be the target.
  for (auto& n : ps.nameChecks) ps.defineSymbol(n.name, n.adr, 3, n.loc, true);
  // FAR pushes and their targets.
  for (auto& f : ps.farFix) {
    // The reference stays valid because this loop adds no instructions.
    Insn& j = p.insns[f.jsl];
    uint32_t t = 0;
    if (!f.numeric.empty()) {
      size_t i = 0;
      int w;
      if (!parseHex(f.numeric, i, t, w) || i != f.numeric.size() || w != 3) {
        p.error(j.loc, "FAR target '" + f.numeric + "' is not a 24-bit address");
        continue;
      }
      if (!f.name.empty()) {
        auto it = p.symbols.find(f.name);
        if (it != p.symbols.end() && it->second.value != t) {
          p.error(j.loc, "FAR target " + f.name + " is " + adr24(it->second.value) + " (" + p.where(it->second.loc) +
                             "), not " + adr24(t) + " as written");
          continue;
        }
        ps.defineSymbol(f.name, t, 3, j.loc, true);
      }
    } else {
      auto it = p.symbols.find(f.name);
      if (it == p.symbols.end() || it->second.width != 3) {
        p.error(j.loc, "FAR target '" + f.name + "' is not a known 24-bit address");
        continue;
      }
      t = it->second.value;
    }
    // The pushed address is one less than the target. For $88:C400 it is $88C3FF, so the words are
    // $88C3 and $FF00. The mask lets a target of zero wrap to $FFFFFF.
    uint32_t t1 = (t - 1) & 0xffffff;
    if (!f.pushes.empty() && (f.pushes[0] != t1 >> 8 || f.pushes[1] != (t1 & 0xff) << 8)) {
      char b[160];
      // The last two values turn the written words back into the target they stand for: $88C3 and
      // $FF00 give bank $88 and $C3FF + 1 = $C400, which shows the reader where the written words
      // would lead.
      snprintf(b, sizeof b, "FAR %s pushes PEA #$%04X, PEA #$%04X, not PEA #$%04X, PEA #$%04X as written (that is $%02X:%04X)",
               adr24(t).c_str(), t1 >> 8, (t1 & 0xff) << 8, f.pushes[0], f.pushes[1], (f.pushes[0] >> 8) & 0xff,
               ((f.pushes[0] << 8 | f.pushes[1] >> 8) + 1) & 0xffff);
      p.error(j.loc, b);
      continue;
    }
    p.insns[f.pea1].operand = t1 >> 8;
    p.insns[f.pea2].operand = (t1 & 0xff) << 8;
    // The text was made from the placeholder zero and has to be built again with the real word.
    // 0xf4 is the opcode of PEA.
    p.insns[f.pea1].text = insnText(0xf4, p.insns[f.pea1].operand, 0);
    p.insns[f.pea2].text = insnText(0xf4, p.insns[f.pea2].operand, 0);
    // Set last, after the checks. A call whose target failed them is not marked as far, and its
    // pushes keep the zero.
    j.farTarget = t;
    j.isFar = true;
  }
}

}  // namespace

void readTexts(Program& p, const std::vector<std::pair<std::string, std::string>>& texts) { readAll(p, texts); }

void readSources(Program& p, const std::vector<std::string>& paths, const std::string& root) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (auto& path : paths) {
    std::string name = path;
    // Names are shortened to the part below root, so messages do not depend on where the tree
    // lies. The slash in the comparison keeps a folder whose name merely begins like root from
    // matching.
    if (!root.empty() && name.rfind(root + "/", 0) == 0) name = name.substr(root.size() + 1);
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      // A file that cannot be opened is reported and left out, and the others are still read. Its
      // symbols are then missing, so further errors may follow from this one.
      p.errors.push_back(path + ": error: cannot read the file");
      continue;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    texts.push_back({name, ss.str()});
  }
  readAll(p, texts);
}

}  // namespace vxgen
