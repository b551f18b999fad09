// Resolving symbols, the entry list and the checks that run over all listings together.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <tuple>
#include <unordered_map>

#include "listing.h"
#include "opcodes.h"

namespace vxgen {

namespace {

// Messages cut this fixed layout by position: of "$80:83F2", substr(0, 3) is "$80" and substr(4)
// is "83F2". A change of format must keep those places.
std::string adr24(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "$%02X:%04X", (v >> 16) & 0xff, v & 0xffff);
  return b;
}

// Packs pc into bits 0-15, the mode above it and the bank from bit 24: $80:83F2 in mode 2 becomes
// $800283F2. The pc must fit 16 bits, or it would run into the mode.
uint64_t entryKey(uint32_t bank, uint32_t pc, int mode) { return (uint64_t)bank << 24 | (uint64_t)mode << 16 | pc; }

bool parseAdr24(const std::string& s, uint32_t& v) {
  // "$BB:XXXX" or "$BBXXXX"
  std::string d;
  if (s.empty() || s[0] != '$') return false;
  for (size_t i = 1; i < s.size(); i++) {
    // The colon is skipped only after two digits, so "$80:83F2" collects 8083F2, while "$8:083F2"
    // fails at the colon.
    if (s[i] == ':' && d.size() == 2) continue;
    if (!isxdigit((unsigned char)s[i])) return false;
    d += s[i];
  }
  if (d.size() != 6) return false;
  v = (uint32_t)strtoul(d.c_str(), nullptr, 16);
  return true;
}

// Works in three passes whose order matters. The first may define names from the addresses written
// beside them, the second turns names into operands, and the third derives targets from the
// operands, also for instructions without a symbol. A name may therefore be used in a listing
// ahead of the line that defines it.
void resolve(Program& p) {
  // "name ($BB:XXXX)" first: they may define the name.
  for (auto& in : p.insns) {
    if (in.symCheckAdr.empty()) continue;
    uint32_t v;
    Am am = opTable[in.op].am;
    if (!parseAdr24(in.symCheckAdr, v)) {
      // A 16-bit address checks a JSR/JMP target in the instruction's bank.
      std::string d = in.symCheckAdr.substr(1);
      if (in.symCheckAdr[0] != '$' || d.size() != 4 || d.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
          (am != Am::Abs && am != Am::Rel8 && am != Am::Rel16)) {
        p.error(in.loc, "bad address '" + in.symCheckAdr + "' after " + in.sym);
        continue;
      }
      // Four digits borrow the instruction's bank: ($C7E4) after a name in bank $88 checks against
      // $88:C7E4.
      v = (in.adr & 0xff0000) | (uint32_t)strtoul(d.c_str(), nullptr, 16);
    }
    auto it = p.symbols.find(in.sym);
    // An unknown name is defined here with width 3, which the next pass reads as "has a bank".
    // Later mentions must then give the same 24-bit value, or the error points to the place that
    // set it.
    if (it == p.symbols.end()) {
      p.symbols[in.sym] = Symbol{v, 3, in.loc, true};
    } else if (it->second.value != v) {
      p.error(in.loc, in.sym + " is " + adr24(it->second.value) + " (" + p.where(it->second.loc) + "), not " +
                          adr24(v));
    }
  }
  for (auto& in : p.insns) {
    if (in.sym.empty()) continue;
    auto it = p.symbols.find(in.sym);
    if (it == p.symbols.end()) {
      p.error(in.loc, "unknown symbol '" + in.sym + "'");
      continue;
    }
    uint32_t v = (it->second.value + in.symAdd) & 0xffffff;
    bool hasBank = it->second.width == 3;
    Am am = opTable[in.op].am;
    uint32_t bank = in.adr & 0xff0000;
    // The addressing mode decides how much of the symbol's value the operand keeps. The continue
    // in an error case leaves this instruction's operand and text as they were, and the recorded
    // error makes assemble stop after this function.
    switch (am) {
      case Am::Dp: case Am::Dpx: case Am::Dpy: case Am::Idp: case Am::Idx: case Am::Idy: case Am::Idl:
      case Am::Ily: case Am::Sr: case Am::Isy:
        if (v > 0xff) {
          p.error(in.loc, "'" + in.sym + "' is not a direct-page offset");
          continue;
        }
        in.operand = v;
        break;
      case Am::Abs: case Am::Iax:
        // JMP, JSR and their (a,X) forms work in the program bank, so a name with another bank is
        // refused. Other absolute instructions take their bank from the data bank register, and
        // the name's bank is dropped without a message.
        if ((in.op == 0x4c || in.op == 0x20 || in.op == 0x7c || in.op == 0xfc) && hasBank && (v & 0xff0000) != bank) {
          p.error(in.loc, std::string(opTable[in.op].mn) + " cannot reach " + adr24(v) + " from bank " +
                              adr24(bank).substr(0, 3) + " (use JML or JSL)");
          continue;
        }
        in.operand = v & 0xffff;
        break;
      case Am::Abx: case Am::Aby: case Am::Ind: case Am::Ila:
        in.operand = v & 0xffff;
        break;
      case Am::Abl: case Am::Alx:
        // A bank-less name is a cell of work-RAM bank $7E (the symbol file's rule); forced
        // long (".l"), it keeps that bank.
        if (!hasBank && it->second.width == 2 && in.op != 0x22 && in.op != 0x5c) v = 0x7e0000 | (v & 0xffff);
        in.operand = v;
        break;
      case Am::Rel8: case Am::Rel16:
        if (hasBank && (v & 0xff0000) != bank) {
          p.error(in.loc, "branch target " + adr24(v) + " is in another bank");
          continue;
        }
        in.operand = v & 0xffff;
        break;
      default:
        p.error(in.loc, "a symbol cannot stand here");
        continue;
    }
    // The text is rebuilt because messages and the quoted expectation items use it. It is formed
    // for the lowest assembled mode. asmModes must not be 0 here, as __builtin_ctz has no defined
    // result for it.
    in.text = insnText(in.op, in.operand, __builtin_ctz(in.asmModes));
  }
  for (auto& in : p.insns) {
    Am am = opTable[in.op].am;
    uint32_t bank = in.adr & 0xff0000;
    if (am == Am::Rel8) {
      // The distance counts from the byte after the two-byte branch: from $8010 to $8000 it is
      // $8000 - $8012 = -18. The 16-bit cast lets it wrap at the bank's end, so $FFF0 to $0002 is
      // +16.
      int d = (int16_t)(uint16_t)(in.operand - ((in.adr + 2) & 0xffff));
      if (d < -128 || d > 127) p.error(in.loc, "branch target " + adr24(bank | in.operand) + " out of range (" +
                                                   std::to_string(d) + ")");
    }
    if (am == Am::Rel8 || am == Am::Rel16) {
      // PER ($62) pushes the address it computes and does not go there, so it gets no target.
      if (in.op != 0x62) {
        in.hasTarget = true;
        in.target = bank | in.operand;
      }
    } else if (in.op == 0x4c || in.op == 0x20) {
      in.hasTarget = true;
      in.target = bank | in.operand;
    } else if (in.op == 0x22 || in.op == 0x5c) {
      in.hasTarget = true;
      in.target = in.operand;
    } else {
      // Indirect jumps end up here too: their operand names a pointer or a table, not the place
      // they go to.
      in.hasTarget = false;
    }
  }
}

// Bytes of an instruction: value or -1 (immediate not given), in object order.
std::vector<int> insnBytes(const Insn& in) {
  // Bytes that stay -1 are unknown, and checkBytes lets them agree with whatever else claims the
  // place.
  std::vector<int> b(in.len, -1);
  b[0] = in.op;
  Am am = opTable[in.op].am;
  uint32_t v = in.operand;
  // The operand holds the branch's destination, while the object code holds the distance: $8010 to
  // $8000 gives -18, stored as $EE.
  if (am == Am::Rel8) v = (in.operand - ((in.adr + 2) & 0xffff)) & 0xff;
  if (am == Am::Rel16) v = (in.operand - ((in.adr + 3) & 0xffff)) & 0xffff;
  if (am == Am::ImmM || am == Am::ImmX) {
    if (in.immValue < 0) return b;
    v = (uint32_t)in.immValue;
  }
  // Operand bytes go low byte first: $83F2 becomes F2, 83.
  for (int i = 1; i < in.len; i++) b[i] = (v >> (8 * (i - 1))) & 0xff;
  return b;
}

// What one listing item says about one ROM byte. The kind tells which vector idx points into:
// insns, data or vectors; the header has no item and uses 0.
struct Claim {
  int kind;  // 0 instruction, 1 data, 2 vector, 3 header
  int idx;
  int byte;   // index within the instruction
  int value;  // -1 unknown
};

// Collects the claims on every ROM byte, then compares them in pairs wherever a byte has more than
// one. Keys are ROM offsets, so listings of the same byte through banks $00 and $80 meet here.
// Some pairs are errors by their kinds alone; the rest must agree in value.
void checkBytes(Program& p) {
  std::unordered_map<uint32_t, std::vector<Claim>> claims;
  for (int i = 0; i < (int)p.insns.size(); i++) {
    const Insn& in = p.insns[i];
    auto b = insnBytes(in);
    for (int k = 0; k < in.len; k++) claims[(uint32_t)romOffset(byteAdr(in.adr, k))].push_back({0, i, k, b[k]});
  }
  for (int i = 0; i < (int)p.data.size(); i++) {
    const DataRange& d = p.data[i];
    // A range either gives no bytes, which makes its values unknown, or must give one for each
    // address from start to end, since bytes is indexed by the distance from start.
    for (uint32_t a = d.start; a <= d.end; a++)
      claims[(uint32_t)romOffset(a)].push_back({1, i, 0, d.bytes.empty() ? -1 : d.bytes[a - d.start]});
  }
  for (int i = 0; i < (int)p.vectors.size(); i++) {
    const VectorDef& v = p.vectors[i];
    // The vector table ends bank $00, whose $8000-$FFFF is the first 32 KiB of the image: a vector
    // at $FFEA claims $7FEA for its low byte and $7FEB for its high byte.
    claims[0x7f00 | (v.at & 0xff)].push_back({2, i, 0, v.value & 0xff});
    claims[0x7f00 | ((v.at + 1) & 0xff)].push_back({2, i, 1, v.value >> 8});
  }
  for (uint32_t o = 0x7fc0; o < 0x7fe0; o++) claims[o].push_back({3, 0, 0, -1});

  auto locOf = [&](const Claim& c) -> std::string {
    switch (c.kind) {
      case 0: return p.where(p.insns[c.idx].loc);
      case 1: return p.where(p.data[c.idx].loc);
      case 2: return p.where(p.vectors[c.idx].loc);
      default: return "the cartridge header";
    }
  };
  // The header has no source line, and with kind 3 this would index the vectors. Ask for the kind
  // first, as order does below; sorting the header first also keeps it from being the late claim.
  auto locSrc = [&](const Claim& c) -> SrcLoc {
    switch (c.kind) {
      case 0: return p.insns[c.idx].loc;
      case 1: return p.data[c.idx].loc;
      default: return p.vectors[c.idx].loc;
    }
  };
  // Two items that share several bytes would be reported once per byte without this set.
  std::set<std::pair<int, int>> reported;
  std::vector<uint32_t> offs;
  for (auto& kv : claims) offs.push_back(kv.first);
  // The hash map has no useful order; sorting makes the errors come out by ROM offset, the same on
  // every run.
  std::sort(offs.begin(), offs.end());
  for (uint32_t off : offs) {
    auto& cl = claims[off];
    if (cl.size() < 2) continue;
    for (size_t a = 0; a < cl.size(); a++)
      for (size_t b = a + 1; b < cl.size(); b++) {
        const Claim &x = cl[a], &y = cl[b];
        // Report at the later source line (the header counts as the earliest).
        auto order = [&](const Claim& c) {
          if (c.kind == 3) return std::make_pair(-1, 0);
          SrcLoc l = locSrc(c);
          return std::make_pair(l.file, l.line);
        };
        bool yLater = order(y) >= order(x);
        const Claim& late = yLater ? y : x;
        const Claim& early = yLater ? x : y;
        // Joins kind and index into one number: instruction 12 is 12, data range 12 is 1000012.
        // Pairs stay distinct as long as no index reaches a million.
        int ka = early.kind * 1000000 + early.idx, kb = late.kind * 1000000 + late.idx;
        if (reported.count({ka, kb})) continue;
        std::string msg;
        if (x.kind == 0 && y.kind == 0) {
          const Insn &ix = p.insns[x.idx], &iy = p.insns[y.idx];
          bool sameStart = romOffset(ix.adr) == romOffset(iy.adr);
          // One instruction may be listed twice, for instance for different modes, if the opcodes
          // match; its other bytes then go through the value comparison below. Instructions with
          // different starts overlap, which needs the mark on at least one of them.
          if (sameStart) {
            if (ix.op != iy.op) msg = "two different instructions at one address: " + iy.text + " here, " + ix.text;
          } else if (!(ix.flags & F_Overlap) && !(iy.flags & F_Overlap)) {
            msg = "overlaps the instruction at " + adr24(p.insns[early.idx].adr) +
                  " (mark (overlap) if the code overlaps there)";
          }
        } else if (x.kind == 1 && y.kind == 1) {
          // Data ranges may not share a byte even when they give it the same value.
          msg = "data overlaps other data";
        } else if (x.kind == 3 || y.kind == 3) {
          msg = "overlaps the cartridge header ($7FC0-$7FDF of the image)";
        } else if (x.kind == 2 && y.kind == 2) {
          msg = "vector given twice";
        } else if (x.kind == 2 || y.kind == 2) {
          msg = "overlaps the vector table";
        } else {
          msg = "instruction overlaps data";
        }
        // Reached by pairs that may share a byte: the same instruction listed twice, or marked
        // overlaps. Both must still agree wherever both values are known.
        if (msg.empty() && x.value >= 0 && y.value >= 0 && x.value != y.value) {
          char b[64];
          snprintf(b, sizeof b, "byte $%02X here, but $%02X", y.value, x.value);
          msg = b;
        }
        if (!msg.empty()) {
          // Only a reported pair is remembered. A pair that agrees on this byte is compared again
          // at the next one, where an operand may differ.
          reported.insert({ka, kb});
          if (early.kind == 3) p.error(locSrc(late), msg);
          else p.error(locSrc(late), msg + " (" + locOf(early) + ")");
        }
      }
  }
}

// A call's kind against its callee's return: from the callee's entry every path is followed
// (fall-through, branches, JMP, BRA, BRL and JML; a call goes on at its return point) with
// the stack depth, until it returns. A return at depth 0 ends the routine; one at another
// depth (a pushed continuation, a pulled return address) is a jump and ends only its path.
struct CallKinds {
  Program& p;
  std::unordered_map<uint32_t, int> at;  // adr | mode << 24 -> instruction
  // The result of following one routine from one entry in one mode. While busy is set the stored
  // summary is still empty, and that is what a recursive request sees.
  struct Summary {
    bool busy = false, done = false;
    bool complete = true;     // every path ends in a return, a (noreturn) call or STP
    std::vector<int> rets;    // the returns at depth 0
    std::set<int> otherDepths;  // depths of the other returns
  };
  std::unordered_map<uint32_t, Summary> memo;
  // Far outside the depths that go() accepts, so a path whose stack pointer was set outright is
  // given up there.
  static constexpr int kUnknown = 1 << 20;

  // Keyed by asmModes, the modes an instruction is assembled for, not by modes, which makes
  // entries. Where two listings give the same address and mode, the first one stands.
  explicit CallKinds(Program& prog) : p(prog) {
    for (int i = 0; i < (int)p.insns.size(); i++)
      for (int m = 0; m < 4; m++)
        if (p.insns[i].asmModes & (1 << m)) at.emplace(p.insns[i].adr | (uint32_t)m << 24, i);
  }

  // Bytes the instruction pushes (negative: pulls) in mode m; kUnknown when it sets the stack.
  static int stackDelta(uint8_t op, int m) {
    // Bit 0 of the mode means an 8-bit A, bit 1 means 8-bit index registers. In mode 1 PHA pushes
    // one byte and PHX two.
    int a = (m & 1) ? 1 : 2, xy = (m & 2) ? 1 : 2;
    switch (op) {
      case 0x48: return a;                          // PHA
      case 0xda: case 0x5a: return xy;              // PHX, PHY
      case 0x08: case 0x8b: case 0x4b: return 1;    // PHP, PHB, PHK
      case 0x0b: case 0xf4: case 0xd4: case 0x62: return 2;  // PHD, PEA, PEI, PER
      case 0x68: return -a;                         // PLA
      case 0xfa: case 0x7a: return -xy;             // PLX, PLY
      case 0x28: case 0xab: return -1;              // PLP, PLB
      case 0x2b: return -2;                         // PLD
      case 0x1b: case 0x9a: return kUnknown;        // TCS, TXS
      default: return 0;
    }
  }

  // How far a call moves the stack once it has come back: 0, or the bytes its callee
  // consumes when every one of its returns pulls from the same other depth.
  int callEffect(const Insn& in, int m) {
    if (in.isFar) return -(4 + ((m & 1) ? 1 : 2));  // far_call takes the two PEA words and A
    // A call through a table, or one without a known target, is taken to leave the stack as it
    // was.
    if (in.op == 0xfc || !in.hasTarget) return 0;
    // For a callee whose summary is still being built, otherDepths is empty and the result is 0,
    // so recursion ends here with the call taken as balanced.
    const Summary& s = summary(in.target, m);
    // If all the callee's returns stand at depth -2, the caller goes on with its own depth lowered
    // by 2. Returns at several depths give no single answer and count as 0.
    if (s.complete && s.rets.empty() && s.otherDepths.size() == 1) return *s.otherDepths.begin();
    return 0;
  }

  // Walks the routine with a work list of instruction, mode and depth, and keeps the result in
  // memo. A call asks for its callee's summary through callEffect, so this function recurses along
  // the call graph.
  const Summary& summary(uint32_t adr, int mode) {
    uint32_t key = adr | (uint32_t)mode << 24;
    // The reference must outlive the insertions that nested calls make into memo. unordered_map
    // keeps its elements in place when it grows; a container that moves them would break this.
    Summary& s = memo[key];
    if (s.done || s.busy) return s;
    s.busy = true;
    Summary r;
    std::set<std::tuple<int, int, int>> seen;
    std::vector<std::tuple<int, int, int>> todo;  // instruction, mode, depth
    auto go = [&](uint32_t a, int m, int depth) {
      auto it = at.find(a | (uint32_t)m << 24);
      // The depth is part of the visited state, so a loop that pushes on each round would yield
      // new states without end; the limit of 64 either way stops it. Reaching code that is not
      // listed also makes the summary incomplete, and check then draws no conclusion from it.
      if (it == at.end() || depth == kUnknown || depth < -64 || depth > 64) {
        r.complete = false;
        return;
      }
      if (seen.insert({it->second, m, depth}).second) todo.push_back({it->second, m, depth});
    };
    go(adr, mode, 0);
    while (!todo.empty()) {
      auto [i, m, depth] = todo.back();
      todo.pop_back();
      const Insn& in = p.insns[i];
      const OpInfo& oi = opTable[in.op];
      uint32_t bank = in.adr & 0xff0000;
      // The program counter wraps within its bank, so the bank byte is kept apart from the sum.
      uint32_t next = bank | ((in.adr + in.len) & 0xffff);
      int sm = successorMode(in, m);
      // Push sizes depend on the mode before the instruction, hence m here, while the paths that
      // follow carry sm.
      int d = stackDelta(in.op, m);
      depth = d == kUnknown ? kUnknown : depth + d;
      // Depth leaves out the routine's own return address. PEA followed by RTS returns at depth 2:
      // the RTS jumps to the pushed address and does not end the routine.
      if (in.op == 0x60 || in.op == 0x6b || in.op == 0x40) {  // RTS, RTL, RTI
        if (depth == 0) r.rets.push_back(i);
        else r.otherDepths.insert(depth);
        continue;
      }
      switch (oi.flow) {
        case Flow::Branch:
          go(bank | (in.operand & 0xffff), sm, depth);
          go(next, sm, depth);
          break;
        case Flow::Jump:
          go(in.target, sm, depth);
          break;
        case Flow::Call:
          if (in.flags & F_NoReturn) break;
          go(next, sm, depth + callEffect(in, m));
          break;
        case Flow::Leave:
          if (in.op == 0x5c) go(in.target, sm, depth);   // JML a
          else if (in.op != 0xdb) r.complete = false;    // indirect jumps, BRK, COP; STP ends
          break;
        default:
          go(next, sm, depth);
          break;
      }
    }
    // The walk finds returns in work-list order; sorted, the message names the one at the lowest
    // address.
    std::sort(r.rets.begin(), r.rets.end(), [&](int a, int b) { return p.insns[a].adr < p.insns[b].adr; });
    r.done = true;
    Summary& out = memo[key];
    out = r;
    return out;
  }

  void check() {
    for (const Insn& in : p.insns) {
      if ((in.op != 0x20 && in.op != 0x22) || !in.hasTarget || in.isFar || (in.flags & F_Interpreted)) continue;
      uint8_t want = in.op == 0x20 ? 0x60 : 0x6b;
      for (int m = 0; m < 4; m++) {
        if (!(in.asmModes & (1 << m))) continue;
        const Summary& s = summary(in.target, m);
        // Without a view of every path, or with no return at depth 0, the kind of return is not
        // known and the call passes.
        if (!s.complete || s.rets.empty()) continue;
        uint8_t kind = p.insns[s.rets[0]].op;
        bool one = std::all_of(s.rets.begin(), s.rets.end(), [&](int r) { return p.insns[r].op == kind; });
        // Returns of mixed kinds give no verdict, and a routine that ends in RTI is accepted for
        // either call.
        if (!one || kind == want || kind == 0x40) continue;
        const Insn& ret = p.insns[s.rets[0]];
        std::string more = s.rets.size() > 1 ? " and " + std::to_string(s.rets.size() - 1) + " more" : "";
        p.error(in.loc, in.text + " calls a routine that returns with " + opTable[kind].mn + " at " + adr24(ret.adr) +
                            " (" + p.where(ret.loc) + more + "): a JSR needs RTS, a JSL RTL");
        // One error is enough for a call, even if it is assembled for several modes.
        break;
      }
    }
  }
};

}  // namespace

// assemble uses this to tell a class name from the other expectation items. The list must match
// the names inTransferClass answers to: a name found only here would count 0.
bool isTransferClass(const std::string& w) {
  static const char* names[] = {"jsr", "jsr-ind", "jsl", "jml", "jmp", "jmp-out", "jmp-ind",
                                "rts", "rtl", "rti", "brk", "branches", "branches-out"};
  for (const char* n : names)
    if (w == n) return true;
  return false;
}

bool inTransferClass(const std::string& w, uint8_t op, uint32_t adr, uint32_t target) {
  bool branch = opTable[op].am == Am::Rel8 || opTable[op].am == Am::Rel16;
  // Pages are 1 KiB, so the mask keeps the bank and the top six bits of the address: $80:83FE and
  // $80:8400 lie on different pages. The target matters for the two "-out" classes alone.
  bool otherPage = (adr & 0xfffc00) != (target & 0xfffc00);
  if (w == "jsr") return op == 0x20;
  if (w == "jsr-ind") return op == 0xfc;
  if (w == "jsl") return op == 0x22;
  if (w == "jml") return op == 0x5c || op == 0xdc;
  if (w == "jmp") return op == 0x4c;
  if (w == "jmp-out") return op == 0x4c && otherPage;
  if (w == "jmp-ind") return op == 0x6c || op == 0x7c;
  if (w == "rts") return op == 0x60;
  if (w == "rtl") return op == 0x6b;
  if (w == "rti") return op == 0x40;
  if (w == "brk") return op == 0x00;
  if (w == "branches") return branch;
  if (w == "branches-out") return branch && otherPage;
  return false;
}

// Turns parsed listings into a sorted entry list and checks them against each other. Symbols come
// first, and an error there ends the work, because the byte, flow and count checks all read
// operands and targets. Later problems are collected in p, so one run can show many of them.
void assemble(Program& p) {
  resolve(p);
  if (!p.errors.empty()) return;
  checkBytes(p);

  // Entries.
  std::unordered_map<uint64_t, int> byKey;
  // An entry is an address together with a mode, so one instruction can add up to four. An
  // instruction whose modes is 0 adds none, though its bytes still count as covered.
  for (int i = 0; i < (int)p.insns.size(); i++) {
    const Insn& in = p.insns[i];
    for (int m = 0; m < 4; m++) {
      if (!(in.modes & (1 << m))) continue;
      uint64_t k = entryKey(in.adr >> 16, in.adr & 0xffff, m);
      auto it = byKey.find(k);
      if (it != byKey.end()) {
        // The first listing keeps the key; the duplicate is reported and gets no second entry.
        p.error(in.loc, "entry " + adr24(in.adr) + " mode " + std::to_string(m) + " is already listed at " +
                            p.where(p.insns[it->second].loc));
        continue;
      }
      byKey[k] = i;
      p.entries.push_back({(uint8_t)(in.adr >> 16), (uint16_t)(in.adr & 0xffff), (uint8_t)m, i});
    }
  }
  // Entries point to instructions by index, so p.insns must keep its order from here on.
  std::sort(p.entries.begin(), p.entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.bank, a.pc, a.mode) < std::tie(b.bank, b.pc, b.mode);
  });
  for (const Reconstructed& r : p.reconstructed) {
    // The range starts at an instruction and ends inside one that starts in it: its bounds
    // name no byte outside the rebuilt code.
    bool any = false, starts = false, ends = false;
    for (const Insn& in : p.insns) {
      if (in.adr < r.start || in.adr > r.end) continue;
      any |= in.modes != 0;
      starts |= in.adr == r.start;
      // True when the range's last byte belongs to this instruction: one of three bytes at $8010
      // serves an end of $8010, $8011 or $8012.
      ends |= r.end < in.adr + in.len;
    }
    std::string range = "reconstructed range " + adr24(r.start) + "-" + adr24(r.end).substr(4);
    if (!any) {
      p.error(r.loc, range + " holds no entries");
    } else if (!starts) {
      p.error(r.loc, range + " starts at no instruction");
    } else if (!ends) {
      p.error(r.loc, range + " ends past its last instruction");
    }
  }
  auto hasEntry = [&](uint32_t adr, int m) { return byKey.count(entryKey(adr >> 16, adr & 0xffff, m)) > 0; };
  {
    // Left-out ranges reserve their bytes: no listed instruction starts in them, no other
    // left-out entry or range lies in them.
    std::vector<const LeftOut*> ranges;
    for (const LeftOut& l : p.leftOut)
      if (l.range) ranges.push_back(&l);
    std::sort(ranges.begin(), ranges.end(),
              [](const LeftOut* a, const LeftOut* b) { return romOffset(a->adr) < romOffset(b->adr); });
    auto rangeAt = [&](uint32_t adr) -> const LeftOut* {
      int64_t off = romOffset(adr);
      // Finds the first range that starts after the address; the one before it is the candidate,
      // and its end decides. This needs the sort by ROM offset above.
      auto it = std::upper_bound(ranges.begin(), ranges.end(), off,
                                 [](int64_t o, const LeftOut* r) { return o < romOffset(r->adr); });
      if (it == ranges.begin()) return nullptr;
      const LeftOut* r = *(it - 1);
      return off <= romOffset(r->end) ? r : nullptr;
    };
    auto rangeText = [](const LeftOut& r) { return adr24(r.adr) + "-$" + adr24(r.end).substr(4); };
    for (size_t i = 1; i < ranges.size(); i++)
      if (romOffset(ranges[i]->adr) <= romOffset(ranges[i - 1]->end))
        p.error(ranges[i]->loc, "left-out range " + rangeText(*ranges[i]) + " overlaps " + rangeText(*ranges[i - 1]) +
                                    " (" + p.where(ranges[i - 1]->loc) + ")");
    for (const Insn& in : p.insns)
      if (const LeftOut* r = rangeAt(in.adr))
        p.error(in.loc, in.text + " at " + adr24(in.adr) + " starts in the left-out range " + rangeText(*r) + " (" +
                            p.where(r->loc) + ")");
    for (const LeftOut& l : p.leftOut)
      if (const LeftOut* r = l.range ? nullptr : rangeAt(l.adr))
        p.error(l.loc, "left-out entry " + adr24(l.adr) + " lies in the left-out range " + rangeText(*r) + " (" +
                           p.where(r->loc) + ")");
    std::unordered_map<uint64_t, SrcLoc> seen;
    for (const LeftOut& l : p.leftOut)
      for (int m = 0; m < 4 && !l.range; m++) {
        // Left-out entries are compared per mode, so an address may be listed in mode 0 and left
        // out in mode 1.
        if (!(l.modes & (1 << m))) continue;
        uint64_t k = entryKey(l.adr >> 16, l.adr & 0xffff, m);
        if (byKey.count(k))
          p.error(l.loc, "left-out entry " + adr24(l.adr) + " mode " + std::to_string(m) + " is listed at " +
                             p.where(p.insns[byKey[k]].loc));
        else if (seen.count(k))
          p.error(l.loc, "left-out entry " + adr24(l.adr) + " mode " + std::to_string(m) + " is already left out at " +
                             p.where(seen[k]));
        else
          seen[k] = l.loc;
      }
  }
  auto anyEntry = [&](uint32_t adr) {
    for (int m = 0; m < 4; m++)
      if (hasEntry(adr, m)) return true;
    return false;
  };
  // Compares full 24-bit addresses and not ROM offsets: data listed in bank $80 does not answer
  // for bank $00.
  auto inData = [&](uint32_t adr) {
    for (auto& d : p.data)
      if (adr >= d.start && adr <= d.end) return true;
    return false;
  };

  // Far calls written out (PEA, PEA, PHA, JSL far_call): their target, as the FAR step's.
  std::unordered_map<uint32_t, int> insnAt;  // 24-bit address -> instruction
  for (int i = 0; i < (int)p.insns.size(); i++) insnAt.emplace(p.insns[i].adr, i);
  auto farCall = p.symbols.find("far_call");
  for (Insn& in : p.insns) {
    if (in.isFar || in.op != 0x22 || farCall == p.symbols.end() || in.target != farCall->second.value) continue;
    // Looks back by address and not by position in the listing: the one-byte PHA starts 1 byte
    // before the JSL, and the three-byte PEAs 4 and 7 before it.
    auto at = [&](int back) -> const Insn* {
      auto it = insnAt.find((in.adr & 0xff0000) | ((in.adr - back) & 0xffff));
      return it == insnAt.end() ? nullptr : &p.insns[it->second];
    };
    const Insn *pha = at(1), *lo = at(4), *hi = at(7);
    if (pha && pha->op == 0x48 && lo && lo->op == 0xf4 && hi && hi->op == 0xf4 && (lo->operand & 0xff) == 0) {
      in.isFar = true;
      // The two words hold the target minus one: PEA $8083 and PEA $F100 join to $8083F1, and
      // adding 1 gives $80:83F2. The low byte of the second word is not part of the address and
      // must be 0 for the pattern to count.
      in.farTarget = ((hi->operand << 8) | (lo->operand >> 8)) + 1;
      in.farTarget &= 0xffffff;
    }
  }

  // Bytes of listed instructions: a target inside them must be an entry of the mode it is
  // reached in, or be marked (interpreted).
  std::unordered_map<int64_t, int> covered;  // ROM offset -> instruction
  for (int i = 0; i < (int)p.insns.size(); i++)
    for (int k = 0; k < p.insns[i].len; k++) covered.emplace(romOffset(byteAdr(p.insns[i].adr, k)), i);
  auto modesText = [](uint8_t m) {
    std::string s;
    for (int k = 0; k < 4; k++)
      if (m & (1 << k)) s += (s.empty() ? "m" : ",") + std::to_string(k);
    return s.empty() ? std::string("no mode") : s;
  };
  // Why the listed code at t cannot be entered in mode m, or "" when t is not listed code.
  auto insideListed = [&](uint32_t t, int m) -> std::string {
    // An entry at t itself wins over an overlapping decode that covers the same byte.
    if (hasEntry(t, m)) return "";
    // Addresses outside the ROM have no offset and raise no objection here.
    int64_t off = romOffset(t);
    auto it = covered.find(off);
    if (off < 0 || it == covered.end()) return "";
    const Insn& c = p.insns[it->second];
    if (romOffset(c.adr) != off)
      return adr24(t) + " lies inside " + c.text + " at " + adr24(c.adr) + " (" + p.where(c.loc) + ")";
    // Accepts an entry listed under the other bank of the mirror, which hasEntry misses because
    // its key includes the bank.
    for (const Entry& e : p.entries)
      if (romOffset((uint32_t)e.bank << 16 | e.pc) == off && e.mode == m) return "";
    return c.text + " at " + adr24(t) + " (" + p.where(c.loc) + ") has entries in " + modesText(c.modes) +
           ", none in m" + std::to_string(m);
  };

  // Control flow.
  for (const Insn& in : p.insns) {
    const OpInfo& oi = opTable[in.op];
    uint32_t bank = in.adr & 0xff0000;
    uint32_t next = bank | ((in.adr + in.len) & 0xffff);
    for (int m = 0; m < 4; m++) {
      if (!(in.modes & (1 << m))) continue;
      // The caller's own mode is expected at the return point. Data there is accepted too, as when
      // a call is followed by bytes instead of code.
      if (oi.flow == Flow::Call && !(in.flags & F_NoReturn) && !hasEntry(next, m) && !inData(next)) {
        p.error(in.loc, "no entry in mode " + std::to_string(m) + " at the return point " + adr24(next) +
                            " of this call (mark the call (noreturn) if it does not come back)");
      }
      if ((oi.flow == Flow::Branch || oi.flow == Flow::Jump) && in.hasTarget) {
        int sm = successorMode(in, m);
        bool has = hasEntry(in.target, sm);
        std::string inside = has || (in.flags & F_Interpreted) ? "" : insideListed(in.target, sm);
        if (!inside.empty()) {
          p.error(in.loc, "the target of " + in.text + ": " + inside + " (mark (interpreted) if it runs interpreted)");
          continue;
        }
        // A JMP or BRL into another page may reach code that another listing transcribes.
        bool far = (in.op == 0x4c || in.op == 0x82) && (in.target & 0xfffc00) != (in.adr & 0xfffc00);
        if (!has && !(in.flags & F_Interpreted) && far)
          p.warn(in.loc, "jump target " + adr24(in.target) + " has no entry in mode " + std::to_string(sm) + " yet");
        else if (!has && !(in.flags & F_Interpreted))
          p.error(in.loc, "no entry in mode " + std::to_string(sm) + " at the target " + adr24(in.target) +
                              " (mark (interpreted) if the target has none)");
        if (has && (in.flags & F_Interpreted))
          p.warn(in.loc, "marked (interpreted), but the target " + adr24(in.target) + " has an entry");
      }
    }
    // The checks above run per mode and skip such an instruction by themselves; the call checks
    // below do not, so it is left here.
    if (!in.modes) continue;
    // Call targets outside the listed code are reported, not required: the callee may be
    // transcribed later. A call into listed code must find an entry of the caller's mode.
    if (oi.flow == Flow::Call || in.op == 0x5c || in.isFar) {
      uint32_t t = in.isFar ? in.farTarget : in.target;
      // Calls and long jumps through a pointer have no fixed target to look up.
      if (!in.isFar && !in.hasTarget) continue;
      bool has = anyEntry(t);
      // Calls and long jumps keep the mode; far_call goes on at its target in the caller's mode.
      if (!(in.flags & F_Interpreted)) {
        // Tries the caller's modes in turn and stops at the first objection, so a call gets one
        // error and not one per mode.
        std::string inside;
        for (int m = 0; m < 4 && inside.empty(); m++)
          if (in.modes & (1 << m)) inside = insideListed(t, m);
        if (!inside.empty()) {
          p.error(in.loc, "the target of " + std::string(in.isFar ? "the far call" : in.text) + ": " + inside +
                              " (mark (interpreted) if it runs interpreted)");
          continue;
        }
      }
      if (!has && !(in.flags & F_Interpreted))
        p.warn(in.loc, "call target " + adr24(t) + " has no entry yet");
      if (has && (in.flags & F_Interpreted))
        p.warn(in.loc, "marked (interpreted), but the target " + adr24(t) + " has an entry");
    }
  }

  // Must come after the far calls are marked: callEffect and check both read isFar.
  CallKinds(p).check();

  // Expected counts.
  for (const Expect& e : p.expects) {
    std::set<uint32_t> pcs, callPcs;
    int n = 0, bym[4] = {0, 0, 0, 0};
    std::unordered_map<std::string, int> byText, byClass;
    for (const Entry& en : p.entries) {
      uint32_t a = (uint32_t)en.bank << 16 | en.pc;
      if (a < e.start || a > e.end) continue;
      n++;
      bym[en.mode]++;
      const Insn& in = p.insns[en.insn];
      // Entries of one address in several modes count once here. A JSR listed in modes 0 and 1
      // adds 2 to entries and to its quoted text, but 1 to insns, calls and jsr.
      if (pcs.insert(a).second)
        for (const ExpectItem& it : e.items)
          if (isTransferClass(it.what) && inTransferClass(it.what, in.op, in.adr, in.target)) byClass[it.what]++;
      if (opTable[in.op].flow == Flow::Call) callPcs.insert(a);  // JSR, JSL, JSR (a,X)
      byText["\"" + in.text + "\""]++;
    }
    int left = 0;
    for (const LeftOut& l : p.leftOut) {
      // A left-out range has one count for its whole length, which cannot be divided, so a range
      // that crosses the expectation's bounds is an error and adds nothing.
      bool inside = l.adr >= e.start && l.end <= e.end, overlaps = l.adr <= e.end && l.end >= e.start;
      if (overlaps && !inside)
        p.error(e.loc, "the left-out range " + adr24(l.adr) + "-$" + adr24(l.end).substr(4) + " (" + p.where(l.loc) +
                           ") lies partly in " + adr24(e.start) + "-$" + adr24(e.end).substr(4));
      else if (inside)
        left += l.count;
    }
    for (const ExpectItem& it : e.items) {
      // The order of the tests matters: whole names come before the test for a leading m, whose
      // next character must be a digit from 0 to 3. What remains is looked up as quoted
      // instruction text, and text that no entry has counts 0.
      int have = it.what == "entries"           ? n
                 : it.what == "known"            ? n + left
                 : it.what == "insns"            ? (int)pcs.size()
                 : it.what == "calls"            ? (int)callPcs.size()
                 : isTransferClass(it.what)      ? byClass[it.what]
                 : it.what[0] == 'm'             ? bym[it.what[1] - '0']
                                                 : byText[it.what];
      if (have != it.count)
        p.error(e.loc, "expected " + std::to_string(it.count) + " " + it.what + " in " + adr24(e.start) + "-$" +
                           adr24(e.end).substr(4) + ", the listings have " + std::to_string(have));
    }
  }
}

}  // namespace vxgen

namespace vxgen {

// Marks each ROM byte the listings give, collects the unmarked stretches of the covered pages, and
// then records which instructions lead into or across them. Stretches that no instruction reaches
// are left out of the result.
std::vector<BareGap> bareGaps(const Program& p) {
  // The bytes the listings give, by ROM offset (the bank $00/$80 mirror is one ROM).
  std::vector<bool> given(4u << 20, false);
  auto mark = [&](uint32_t a) {
    int64_t o = romOffset(a);
    if (o >= 0 && o < (int64_t)given.size()) given[o] = true;
  };
  for (const Insn& in : p.insns)
    for (int k = 0; k < in.len; k++) mark(byteAdr(in.adr, k));
  for (const DataRange& d : p.data)
    for (uint32_t a = d.start; a <= d.end; a++) mark(a);
  for (const LeftOut& l : p.leftOut)
    if (l.range)
      for (uint32_t a = l.adr; a <= l.end; a++) mark(a);
  for (uint32_t o = 0x7fc0; o < 0x8000; o++) given[o] = true;  // header and vectors
  std::set<int64_t> leftPcs;  // a stretch that holds a left-out pc is not bare
  for (const LeftOut& l : p.leftOut)
    if (!l.range) leftPcs.insert(romOffset(l.adr));

  std::vector<BareGap> out;
  std::vector<int64_t> offs;  // each stretch's first ROM offset, ascending
  std::set<int64_t> pages;
  for (auto& kv : p.pageFiles) {
    uint32_t base = (kv.first >> 8) << 16 | (kv.first & 0xff) << 10;
    int64_t o0 = romOffset(base);
    // A page listed under both mirror banks is scanned once, and pages outside the ROM are
    // skipped. The bank chosen here is provisional; the final loop sets it again.
    if (o0 < 0 || !pages.insert(o0).second) continue;
    // Stretches end at the page's edge, so free bytes from $83F0 to $840F make two gaps when both
    // pages are covered.
    for (uint32_t a = 0; a < 0x400;) {
      if (given[o0 + a]) {
        a++;
        continue;
      }
      uint32_t b = a;
      while (b + 1 < 0x400 && !given[o0 + b + 1]) b++;
      // Looks for the first left-out pc at or after the stretch's start; if it is not past the
      // end, the whole stretch is dropped.
      auto it = leftPcs.lower_bound(o0 + a);
      if (it == leftPcs.end() || *it > o0 + b) out.push_back({base + a, base + b, -1, {}});
      a = b + 1;
    }
  }
  std::sort(out.begin(), out.end(), [](const BareGap& x, const BareGap& y) { return romOffset(x.start) < romOffset(y.start); });
  // offs runs parallel to out, and the searches below use a position in one as an index into the
  // other. Neither may be reordered or extended after this.
  for (const BareGap& g : out) offs.push_back(romOffset(g.start));
  auto at = [&](uint32_t adr) -> BareGap* {
    int64_t o = romOffset(adr);
    auto it = std::upper_bound(offs.begin(), offs.end(), o);
    if (o < 0 || it == offs.begin()) return nullptr;
    BareGap& g = out[it - offs.begin() - 1];
    return o <= romOffset(g.end) ? &g : nullptr;
  };
  for (int i = 0; i < (int)p.insns.size(); i++) {
    const Insn& in = p.insns[i];
    const OpInfo& oi = opTable[in.op];
    uint32_t next = (in.adr & 0xff0000) | ((in.adr + in.len) & 0xffff);
    // A call that comes back goes on behind itself, so a gap at its return point counts as fallen
    // into.
    bool goesOn = oi.flow == Flow::Next || oi.flow == Flow::Branch || oi.flow == Flow::Move ||
                  (oi.flow == Flow::Call && !(in.flags & F_NoReturn));
    if (goesOn)
      if (BareGap* g = at(next)) g->reached.push_back({BareGap::FallsIn, i});
    // The mark concerns the target alone; falling into a gap was already recorded above.
    if (in.flags & F_Interpreted) continue;
    if (oi.flow == Flow::Call || in.isFar) {
      if (in.hasTarget || in.isFar)
        if (BareGap* g = at(in.isFar ? in.farTarget : in.target)) g->reached.push_back({BareGap::CallsIn, i});
    } else if (in.hasTarget) {
      if (BareGap* g = at(in.target)) g->reached.push_back({BareGap::JumpsIn, i});
    }
    if (oi.am == Am::Rel8 && in.hasTarget) {  // conditional branches and BRA stay in their routine
      int64_t lo = romOffset(std::min(in.adr, in.target)), hi = romOffset(std::max(in.adr, in.target));
      // Starts at the first gap behind the lower end of the branch and stops at the upper end. A
      // branch at $8000 to $8020 spans a gap at $8010-$8017, but not one that contains its target.
      for (auto it = std::upper_bound(offs.begin(), offs.end(), lo); it != offs.end() && *it < hi; ++it) {
        BareGap& g = out[it - offs.begin()];
        if (romOffset(g.end) < hi) g.reached.push_back({BareGap::Spans, i});
      }
    }
  }
  std::vector<BareGap> reached;
  for (BareGap& g : out) {
    if (g.reached.empty()) continue;
    // In the bank the code reaches it in (the mirror of $00 and $80 is one ROM), with the gap
    // directive of that bank that declares it, else of the other.
    const Insn& by = p.insns[g.reached[0].second];
    uint32_t bank = (g.reached[0].first == BareGap::JumpsIn   ? by.target
                     : g.reached[0].first == BareGap::CallsIn ? (by.isFar ? by.farTarget : by.target)
                                                              : by.adr) & 0xff0000;
    int64_t o = romOffset(g.start);
    // A declared gap of the wanted bank replaces an earlier match, while one of the other bank is
    // taken only as long as nothing has matched.
    for (int k = 0; k < (int)p.gaps.size(); k++)
      if (o >= romOffset(p.gaps[k].start) && o <= romOffset(p.gaps[k].end) &&
          (g.gap < 0 || (p.gaps[k].start & 0xff0000) == bank))
        g.gap = k;
    g.start = bank | (g.start & 0xffff);
    g.end = bank | (g.end & 0xffff);
    reached.push_back(g);
  }
  return reached;
}

// Judges a note clause by clause: one clause must hold a phrase of the first list and none of the
// second. "LDA fits; only here" is true, since the limit stands in another clause, while "only
// this form fits" is false.
bool noteNamesAnotherForm(const std::string& note) {
  static const char* other[] = {"fit", "fits", "would serve", "could as well", "as well", "as long",
                                "same length", "same size", "equal-sized", "other way round"};
  static const char* none[] = {"only", "no other", "none", "no form", "not", "is the one"};
  auto has = [](const std::string& clause, const char* phrase) {
    size_t n = strlen(phrase);
    // Goes on past hits inside longer words: "fit" does not match in "outfit", but a separate
    // "fit" later in the clause still counts. Punctuation and the clause's ends serve as word
    // bounds.
    for (size_t at = clause.find(phrase); at != std::string::npos; at = clause.find(phrase, at + 1)) {
      bool before = at == 0 || !isalnum((unsigned char)clause[at - 1]);
      bool after = at + n == clause.size() || !isalnum((unsigned char)clause[at + n]);
      if (before && after) return true;
    }
    return false;
  };
  std::string lower;
  for (char c : note) lower += (char)tolower((unsigned char)c);
  // s may equal the length when the note ends in a separator; the last clause is then empty and
  // matches nothing.
  for (size_t s = 0; s <= lower.size();) {
    size_t e = lower.find_first_of(";:()", s);
    std::string clause = lower.substr(s, e == std::string::npos ? std::string::npos : e - s);
    if (std::any_of(std::begin(other), std::end(other), [&](const char* w) { return has(clause, w); }) &&
        std::none_of(std::begin(none), std::end(none), [&](const char* w) { return has(clause, w); }))
      return true;
    if (e == std::string::npos) break;
    s = e + 1;
  }
  return false;
}

std::vector<int> pinnedOtherForms(const Program& p) {
  std::vector<int> out;
  for (int i = 0; i < (int)p.insns.size(); i++) {
    const Insn& in = p.insns[i];
    // Keeps instructions that have entries, lie outside the reconstructed ranges and carry a note
    // naming another form. The result holds indices into p.insns, in listing order.
    if (in.modes && !in.note.empty() && !p.reconstructedAt(in.adr) && noteNamesAnotherForm(in.note)) out.push_back(i);
  }
  return out;
}

}  // namespace vxgen
