// Listings of transcribed game code: parsing, assembling and checking.
// The format is described in gen/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxgen {

struct SrcLoc {
  int file = -1;
  int line = 0;
};

enum InsnFlag : uint16_t {
  F_Untranslated = 1,  // assembled into the image, but has no entry
  F_Overlap = 2,       // its bytes may overlap another instruction's
  F_NoReturn = 4,      // a call that does not come back to the next instruction
  F_Interpreted = 8,   // its branch, jump or call target has no translated entry
  F_ModeBreak = 16,    // modes flowing in from the instruction before that it lacks leave translated code
};

struct Insn {
  SrcLoc loc;
  uint32_t adr = 0;        // 24-bit address of the opcode
  uint8_t op = 0;
  uint8_t len = 0;
  uint8_t modes = 0;       // bit m: an entry in mode m
  uint8_t asmModes = 0;    // modes it was assembled in (== modes unless untranslated)
  int8_t nextMode = -1;    // mode after PLP/XCE by its (next mN) mark; -1: the same mode
  uint16_t flags = 0;
  uint32_t operand = 0;    // fixed operand; branches: 16-bit target pc; MVN/MVP: dst | src << 8
  bool hasTarget = false;  // branch, jump or call with a fixed target
  uint32_t target = 0;     // 24-bit
  int immValue = -1;       // data immediate written as a number (skeleton only), else -1
  std::string text;        // canonical text
  std::string note;        // ambiguity note
  // Unresolved operand (symbol), resolved after all files are read.
  std::string sym;
  int32_t symAdd = 0;
  std::string symCheckAdr;  // "name ($BB:XXXX)": the written address
  bool isFar = false;       // the JSL of a FAR step
  uint32_t farTarget = 0;   // its target
};

struct DataRange {
  SrcLoc loc;
  uint32_t start = 0, end = 0;  // 24-bit, inclusive
  std::vector<int> bytes;       // known values, -1 unknown; empty: all unknown
};

struct ExpectItem {
  std::string what;  // "entries", "insns", "m0".."m3", "known", a transfer class or an instruction text
  int count = 0;
};

// Transfer classes that an expect counts by instruction: jsr, jsr-ind (JSR (a,X)), jsl, jml
// (JML a and JML [a]), jmp (JMP a), jmp-out (JMP a to another page), jmp-ind (JMP (a), JMP (a,X)),
// rts, rtl, rti, brk, branches (conditional branches, BRA and BRL), branches-out (those whose
// target lies in another page).
bool isTransferClass(const std::string& what);
bool inTransferClass(const std::string& what, uint8_t op, uint32_t adr, uint32_t target);

struct Expect {
  SrcLoc loc;
  uint32_t start = 0, end = 0;  // 24-bit range of instruction starts
  std::vector<ExpectItem> items;
};

struct Note {
  SrcLoc loc;
  bool hasAdr = false;
  uint32_t adr = 0;
  std::string text;
};

// Instructions rebuilt from what is known of a routine's steps, their exact forms not known:
// the entries whose pc lies in the range count as reconstructed.
struct Reconstructed {
  SrcLoc loc;
  uint32_t start = 0, end = 0;  // 24-bit range of instruction starts, inclusive
  std::string reason;
};

// Entries known to exist whose bytes are not known: not transcribed (they run interpreted),
// counted apart. Either one pc (an entry per mode) or a range of a page whose pcs are not
// known, with its expected count or an estimate; a range reserves its bytes as a gap does.
struct LeftOut {
  SrcLoc loc;
  uint32_t adr = 0;       // 24-bit: the pc, or the range's first byte
  uint32_t end = 0;       // the range's last byte (adr for one pc)
  uint8_t modes = 0;      // bit m: entries in mode m
  bool range = false;
  bool estimate = false;  // the range's count is an estimate
  int count = 0;          // entries: one per mode at a pc, or the range's count
  std::string reason;
};

struct VectorDef {
  SrcLoc loc;
  std::string name;
  uint32_t at = 0;  // 16-bit address in bank $00
  uint16_t value = 0;
};

struct Symbol {
  uint32_t value = 0;
  int width = 3;  // 1 direct page, 2 absolute, 3 long
  SrcLoc loc;
  bool implicit = false;  // defined by a "name ($BB:XXXX)" operand
};

struct Entry {
  uint8_t bank;
  uint16_t pc;
  uint8_t mode;
  int insn;  // index in Program::insns
};

struct Program {
  std::vector<std::string> files;
  std::vector<Insn> insns;
  std::vector<DataRange> data;
  std::vector<DataRange> gaps;  // declared gaps (no bytes), for the anchor report
  std::vector<Expect> expects;
  std::vector<Note> notes;
  std::vector<Reconstructed> reconstructed;
  std::vector<LeftOut> leftOut;
  std::vector<VectorDef> vectors;
  std::map<std::string, Symbol> symbols;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // reported, not fatal
  std::vector<Entry> entries;         // sorted by bank, pc, mode
  std::map<uint32_t, std::vector<int>> pageFiles;  // bank << 8 | page -> files that feed it

  std::string where(const SrcLoc& l) const;
  // The reconstructed range holding the address, or null.
  const Reconstructed* reconstructedAt(uint32_t adr) const;
  void error(const SrcLoc& l, const std::string& msg);
  void warn(const SrcLoc& l, const std::string& msg);
};

// The 208 pages that have a chunk in the release, as bank << 8 | page (page = pc >> 10),
// in ascending order (from gen/release_pages.txt), and the banks they lie in.
const std::vector<uint32_t>& releasePages();
std::vector<int> releaseBanks();
bool isReleasePage(uint8_t bank, int page);
// The number of translated entries in the release.
constexpr int kReleaseEntries = 46372;

// Reads the files (listings and symbol files, in any order) into the program.
// Names in messages and comments are relative to root when they lie below it.
void readSources(Program& p, const std::vector<std::string>& paths, const std::string& root = "");
// The same from text in memory (name, text), for tests.
void readTexts(Program& p, const std::vector<std::pair<std::string, std::string>>& texts);
// Resolves symbols, builds the entry list and runs every check. Errors go to p.errors.
void assemble(Program& p);

// Bytes of a listed page that no listing gives (no instruction, data or left-out entry) and
// that listed code falls into, branches or jumps into, calls into or branches across: code
// whose entries may be missing. Each lies within one page.
struct BareGap {
  uint32_t start = 0, end = 0;  // 24-bit, inclusive
  int gap = -1;                 // the gap directive that declares them (index in Program::gaps), or -1
  enum How { FallsIn, JumpsIn, CallsIn, Spans };
  std::vector<std::pair<How, int>> reached;  // how, by which instruction
};
std::vector<BareGap> bareGaps(const Program& p);

// A `??` note that names another form fitting the same bytes: a clause (between ; : ( and ))
// with "fit", "fits", "would serve", "could as well", "as well", "as long", "same length",
// "same size", "equal-sized" or "other way round", and none of "only", "no other", "none",
// "no form", "not", "is the one" (which say that no other form fits).
bool noteNamesAnotherForm(const std::string& note);
// The instructions with entries outside every reconstructed range (pinned entries) whose note
// names another form that fits: an entry another form fits is open, so each is a grade to mend.
std::vector<int> pinnedOtherForms(const Program& p);

// Mode after an instruction in mode m (REP/SEP masks; PLP/XCE by their (next mN) mark).
int successorMode(const Insn& in, int m);
// LoROM offset of a 24-bit ROM address, or -1 when the address is not cartridge ROM.
int64_t romOffset(uint32_t adr);
// Address of operand byte i (the bank stays, the offset wraps).
inline uint32_t byteAdr(uint32_t adr, int i) { return (adr & 0xff0000) | ((adr + i) & 0xffff); }
// Bit i: byte i of the instruction (0 = opcode) is a constant of the translation.
uint8_t fixedMask(const Insn& in, int mode);

}  // namespace vxgen
