// The listing format and its checks: what assembles, and what is refused with the file
// and line of the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "anchors.h"
#include "emit.h"
#include "listing.h"
#include "opcodes.h"

using namespace vxgen;

namespace {

// The adjacent literals join into one symbol file of five lines. The step notation's macros end at
// these addresses: FAR in a JSL to far_call, SLEEP in one to proc_sleep, SPAWN in one to
// proc_spawn, FOREVER is a JML to proc_sleep_forever and END a JMP to script_end_typed. Changing
// an address here therefore changes the instruction texts that StepNotationExpands expects.
const char* kSyms =
    "far_call = $88:C7B6\nproc_sleep = $88:C637\nproc_spawn = $88:C6E7\n"
    "proc_sleep_forever = $85:C84E\nscript_end_typed = $82:8000\n";

// Takes pairs of file name and text, so no test listing has to exist on disk. The vector is passed
// by value, and the insert that puts s.sym first changes only this copy. Assembly is skipped once
// reading has recorded an error, so a listing that fails in reading shows none of the messages
// that assembly would add.
Program build(std::vector<std::pair<std::string, std::string>> texts) {
  texts.insert(texts.begin(), {"s.sym", kSyms});
  Program p;
  readTexts(p, texts);
  if (p.errors.empty()) assemble(p);
  return p;
}

// Joins the messages one to a line. Comparing the result with "" both checks that a program has no
// errors and makes gtest print every message when it does.
std::string errors(const Program& p) {
  std::string s;
  for (auto& e : p.errors) s += e + "\n";
  return s;
}

// Keeps the order of p.insns, which need not be address order: in StepNotationExpands the RTS at
// $82:8000 comes from the second file and is expected last, after code at $82:81FE and up.
std::vector<std::string> texts(const Program& p) {
  std::vector<std::string> v;
  for (auto& in : p.insns) v.push_back(in.text);
  return v;
}

}  // namespace

TEST(Listing, AssemblesLengthsModesAndAddresses) {
  // The two later $ addresses act as checkpoints on the lengths. From $8000, LDA #imm takes 3
  // bytes in mode 0, SEP 2 and LDA #imm 2 in mode 1, which gives $8007; then 3 + 2 + 2 + 2 gives
  // $8010. A wrong length or a missed mode change would already be refused there, before the
  // address comparison below.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) LDA #imm      // 3 bytes in mode 0\n"
                      "       SEP #$20\n"
                      "       LDA #imm           // 2 bytes in mode 1\n"
                      "$8007: STA $3DA8,X\n"
                      "       STA $12\n"
                      "       LDA [$2E],Y\n"
                      "       REP #$20\n"
                      "$8010: JSL $88:C637\n"
                      "       MVN $7E,$7F\n"
                      "       BEQ $8010\n"
                      "       RTL\n"}});
  ASSERT_EQ(errors(p), "");
  ASSERT_EQ(p.insns.size(), 11u);
  std::vector<uint32_t> adrs;
  for (auto& in : p.insns) adrs.push_back(in.adr);
  EXPECT_EQ(adrs, (std::vector<uint32_t>{0x808000, 0x808003, 0x808005, 0x808007, 0x80800a, 0x80800c, 0x80800e,
                                         0x808010, 0x808014, 0x808017, 0x808019}));
  // The modes field is a mask with bit n set for mode n, so a single mode is compared as 1 << n
  // and not as n.
  EXPECT_EQ(p.insns[2].modes, 1 << 1);  // tracked through SEP #$20
  EXPECT_EQ(p.insns[7].modes, 1 << 0);  // and back through REP #$20
  // The operand is held as its object bytes in little-endian order: for MVN $7E,$7F the low byte
  // is the destination $7F, the high byte the source $7E, giving 0x7E7F.
  EXPECT_EQ(p.insns[8].operand, 0x7fu | 0x7e << 8);  // MVN src,dst: object bytes dst, src
  // An entry is one instruction in one mode. Each of the 11 instructions here is listed in a
  // single mode, so the two counts agree.
  EXPECT_EQ(p.entries.size(), 11u);
}

TEST(Listing, StepNotationExpands) {
  // Each step's address checks the expansion of the step before. FAR is PEA, PEA, PHA, JSL, 3 + 3
  // + 1 + 4 = 11 bytes, so $81FE leads to $8209. SLEEP is LDA #imm and JSL, 7 bytes, from $821B to
  // $8222; SPAWN is three immediate loads and a JSL, 13 bytes, from $8222 to $822F. The second
  // file lists an RTS at $82:8000 because END jumps there, and a jump into listed code needs an
  // entry in the mode it arrives in.
  Program p = build({{"a.lst",
                      "page $82:8000\n"
                      "mode 0\n"
                      "1. $81FE: FAR $82:80B8 script_begin (interpreted)\n"
                      "2. $8209: JSL cam_task_restart_other ($85:BD25)\n"
                      "3. $820D: A = #imm; FAR $88:8A24 `script_run_select_alt`\n"
                      "4. $821B: SLEEP\n"
                      "$8222: SPAWN\n"
                      "$822F: X = obj; X = other; X = partner; Y = #imm\n"
                      "$8238: FOREVER\n"
                      "$823C: END\n"},
                     {"b.lst", "page $82:8000\n$8000: (m0) RTS\n"}});
  // Steps in the step notation's punctuation: names in backticks, remarks in parentheses,
  // a full stop; a name after a numeric target names it.
  Program q = build({{"c.lst",
                      "page $82:8000\nmode 0\n"
                      "17. $8269: X = #imm; A = #imm; JSL `proc_find` ($88:C783) (A = id, X = mask); BEQ $8275\n"
                      "18. $8275: LDA $002A,X (the found process's `proc_dp_object`); JSR $8004 (`snd_local`).\n"
                      "$827B: RTS\n"}});
  EXPECT_EQ(errors(q), "");
  // A 16-bit target takes the bank of the page it is written on, so JSR $8004 on page $82:8000
  // defines the name as $82:8004.
  EXPECT_EQ(q.symbols.at("snd_local").value, 0x828004u);
  EXPECT_EQ(q.symbols.at("proc_find").value, 0x88c783u);
  // NOP has no operand, so the parenthesised word has no target to name and counts as an unknown
  // annotation. Exactly one message is expected, so the fault must not set off others.
  EXPECT_EQ(build({{"d.lst", "page $82:8000\n$8000: (m0) NOP (no_such_name)\n"}}).errors.size(), 1u);
  ASSERT_EQ(errors(p), "");
  // FAR pushes its target minus one, since the pushed address is one short of the place reached.
  // $82:80B8 becomes $82:80B7, split as PEA #$8280 (bank and high byte) and PEA #$B700 (low byte
  // above a zero). In the same way $88:8A24 becomes #$888A and #$2300.
  EXPECT_EQ(texts(p), (std::vector<std::string>{
                          "PEA #$8280", "PEA #$B700", "PHA", "JSL $88:C7B6", "JSL $85:BD25", "LDA #imm",
                          "PEA #$888A", "PEA #$2300", "PHA", "JSL $88:C7B6", "LDA #imm", "JSL $88:C637",
                          "LDY #imm", "LDA #imm", "LDX #imm", "JSL $88:C6E7", "LDX $2A", "LDX $62", "LDX $68",
                          "LDY #imm", "JML $85:C84E", "JMP $8000", "RTS"}));
  EXPECT_EQ(p.symbols.at("cam_task_restart_other").value, 0x85bd25u);  // named by its first use
  // A name defined only by standing beside a numeric target is marked implicit, which sets it
  // apart from one given by an assignment or a label.
  EXPECT_TRUE(p.symbols.at("cam_task_restart_other").implicit);
  EXPECT_EQ(p.symbols.at("script_run_select_alt").value, 0x888a24u);
}

TEST(Listing, IndirectOperandsThroughNames) {
  // A parenthesised name right after the mnemonic is the operand; after an operand it
  // names the target.
  Program p = build({{"a.lst",
                      "stack = $3A\nvec = $1A00\n"
                      "page $80:8000\n"
                      "$8000: (m0) LDA (stack)\n"
                      "       STA (stack),Y\n"
                      "       LDA (stack+$2,X)\n"
                      "       LDA (stack,S),Y\n"
                      "       JMP (vec)\n"
                      "$800B: JMP (vec,X)\n"
                      "$800E: JSR $8011 (local)\n"
                      "$8011: RTS\n"}});
  ASSERT_EQ(errors(p), "");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"LDA ($3A)", "STA ($3A),Y", "LDA ($3C,X)", "LDA ($3A,S),Y",
                                                "JMP ($1A00)", "JMP ($1A00,X)", "JSR $8011", "RTS"}));
  EXPECT_EQ(p.symbols.at("local").value, 0x808011u);
}

TEST(Listing, SeveralLabelsAtOnePcAndOverlappingEntries) {
  // The LDA at $8001 is 2 bytes long in mode 1 and 3 in mode 0, so it needs two lines, and the
  // next address follows the longer one. BIT $02A9 is stored as 2C A9 02; entered one byte in, at
  // $8005, the bytes A9 02 are an LDA immediate of mode 1. Both readings end at $8007. The mark
  // m1! sets mode 1 although mode 0 flows in from the line above.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0123) RTI\n"
                      "$8001: (m1) LDA #imm\n"
                      "$8001: (m0) LDA #imm       // the same instruction in mode 0 is longer\n"
                      "$8004: (m1!) BIT $02A9\n"
                      "$8005: (m1) (overlap) LDA #imm  // an entry on the operand bytes\n"
                      "$8007: RTS\n"}});
  ASSERT_EQ(errors(p), "");
  // RTI is listed in four modes and counts four times; the other five instructions count once
  // each, for 9 entries.
  EXPECT_EQ(p.entries.size(), 4u + 1 + 1 + 1 + 1 + 1);
}

TEST(Listing, CallsIntoAnEntryUnderAnOverlappingDecode) {
  // An inline word decodes as ORA ($A9,X) and covers the next entry point's first byte:
  // a call to that entry point still finds its entry.
  Program p = build({{"a.lst",
                      "page $86:FC00\n"
                      "$FC00: (m0) JSL $86:FC0E\n"
                      "$FC04: (overlap) ORA ($A9,X)   // the return point's decode\n"
                      "$FC05: (overlap) LDA #$0001\n"
                      "       JSL $86:FC0E\n"
                      "data $FC0C-$FC0D = $12 ?\n"
                      "$FC0E: JSL $86:FC05\n"
                      "       RTL\n"}});
  EXPECT_EQ(errors(p), "");
}

TEST(Listing, AbsoluteNamesForcedLongStayInWorkRam) {
  // The .l suffix forces the 4-byte long form, which needs a bank. cell is defined without one and
  // gets $7E, although the page's bank is $84; rom_table carries its own bank and keeps it.
  // Without the suffix, cell stays a 3-byte absolute operand and no bank is added.
  Program p = build({{"a.lst",
                      "cell = $EB7A\nrom_table = $84:8DFC\n"
                      "page $84:9C00\n"
                      "$9C00: (m0) LDA.l cell,X\n"
                      "       STA.l cell+$2\n"
                      "       LDA.l rom_table,X\n"
                      "       LDA cell,X\n"
                      "       RTL\n"}});
  ASSERT_EQ(errors(p), "");
  EXPECT_EQ(texts(p), (std::vector<std::string>{"LDA $7E:EB7A,X", "STA $7E:EB7C", "LDA $84:8DFC,X", "LDA $EB7A,X",
                                                "RTL"}));
}

TEST(Listing, AmbiguitiesAreRegistered) {
  // A note on a line of its own waits for the next instruction, and a directive such as
  // reconstructed may stand between them. A note after an instruction belongs to that instruction.
  // One after a directive is reported with the directive's line alone, without an address or an
  // instruction text. That makes four notes in all, the number in the summary.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "?? LDA or LDX: which one is not known\n"
                      "$8000: (m0) LDA #imm\n"
                      "       STA $12 ?? dp $12 or $14\n"
                      "       RTS\n"
                      "?? the range's first instruction\n"
                      "reconstructed $8006-$8006 rebuilt\n"
                      "$8006: RTS\n"
                      "expect page entries 4 ?? a note on a directive's line\n"}});
  ASSERT_EQ(errors(p), "");
  std::string r = report(p, true);
  EXPECT_NE(r.find("a.lst:3  $80:8000 LDA #imm: LDA or LDX: which one is not known"), std::string::npos) << r;
  EXPECT_NE(r.find("a.lst:4  $80:8003 STA $12: dp $12 or $14"), std::string::npos) << r;
  EXPECT_NE(r.find("a.lst:8  $80:8006 RTS: the range's first instruction"), std::string::npos) << r;
  EXPECT_NE(r.find("a.lst:9  a note on a directive's line"), std::string::npos) << r;
  EXPECT_NE(r.find("4 ambiguities, 1 reconstructed range and 0 bare gaps in listed code recorded"), std::string::npos)
      << r;
}

// Each listing is refused with this message at this line.
TEST(Listing, RefusesFaultsAtTheirLine) {
  // Most rows hold one fault that can be checked by hand. LDA #imm in mode 0 ends at $8003, so an
  // RTS at $8002 does not follow it. BNE at $8000 counts from $8002, and $8100 is 254 bytes on
  // where a branch reaches 127. LDA $1234 is AD 34 12, so an RTS at $8002 wants $60 where $12
  // stands.
  struct Case {
    // The whole text of a.lst. Its page line is the first line unless symbols come before it, and
    // the place below counts from there, so adding a line to a text means moving the number too.
    const char* text;
    const char* where;  // "file:line"
    // Only a part of the message is needed. Where lengths are involved, it can be traced: after
    // SEP #$10 the mode is 2 and LDA #imm keeps 3 bytes, so 2 + 3 + 2 ends at $8007; in mode 1 or
    // 3 it would take 2 and end at $8006. FAR $83:B0B2 must push $83:B0B1, which is #$83B0 and
    // #$B100; a written #$B200 belongs to $83:B0B3.
    const char* msg;
  } cases[] = {
      {"page $80:8000\n$8000: (m0) LDA #imm\n$8002: RTS\n", "a.lst:3", "does not follow the instruction before"},
      {"page $80:8000\n$8000: (m0) LDQ $12\n", "a.lst:2", "unknown mnemonic"},
      {"page $80:8000\n$8000: LDA $12\n", "a.lst:2", "mode is not known"},
      {"page $80:BC00\n", "a.lst:1", "has no chunk in the release"},
      {"page $80:8000\n$8400: (m0) NOP\n", "a.lst:2", "outside page"},
      {"page $80:8000\n$8000: (m0) LDA $3460\ngap\n$8001: RTS\n", "a.lst:4", "overlaps the instruction at $80:8000"},
      {"page $80:8000\n$8000: (m0) LDA $1234\n$8002: (overlap) RTS\n", "a.lst:3", "byte $60 here, but $12"},
      {"page $80:8000\n$8000: (m0) BNE $8100\n", "a.lst:2", "out of range"},
      {"page $80:8000\n$8000: (m0) BNE $8010\n$8002: RTS\n", "a.lst:2", "no entry in mode 0 at the target $80:8010"},
      {"page $80:8000\n$8000: (m0) JSL $88:C637\ngap\n$8010: RTS\n", "a.lst:2", "return point $80:8004"},
      {"page $80:8000\n$8000: (m0) LDA #imm\nexpect page entries 2\n", "a.lst:3", "expected 2 entries"},
      {"page $80:8000\n$8000: (m0) REP #imm\n", "a.lst:2", "takes a fixed operand"},
      {"page $80:8000\n$8000: (m0) WAI\n", "a.lst:2", "never translated"},
      {"page $80:8000\n$8000: (m01) LDA #imm\n", "a.lst:2", "different length in its modes"},
      {"page $80:8000\n$8000: (m0) REP #$20\n$8002: (m1) NOP\n", "a.lst:3",
       "mode mark (m1) does not match m0 flowing in from REP #$20 (a.lst:2)"},
      {"page $80:FC00\n$FFC0: (m0) NOP\n", "a.lst:2", "cartridge header"},
      {"page $80:8000\n$8000: (m0) JSL foo ($85:BD25)\n$8004: JSL foo ($85:BD26)\n$8008: RTS\n", "a.lst:3",
       "foo is $85:BD25"},
      {"page $80:8000\n$8000: (m0) JMP $81:8000\n", "a.lst:2", "no such addressing mode"},
      {"page $80:8000\n$8000: (m0) LDA #$1234 (m1)\n", "a.lst:2", "two mode annotations"},
      {"page $80:8000\n$8000: (m1) LDA #$1234\n", "a.lst:2", "out of range"},
      {"page $80:8000\ndata $8000-$8003\n$8002: (m0) (overlap) NOP\n", "a.lst:3", "instruction overlaps data"},
      {"page $80:8000\nlab:\n", "a.lst:2", "without an instruction"},
      {"page $80:8000\n?? one\n?? two\n$8000: (m0) NOP\n", "a.lst:3", "second ?? note for the instruction"},
      {"page $80:8000\n?? one\n$8000: (m0) NOP ?? two\n", "a.lst:3", "the note of line 2 waits for"},
      // A note that reaches no instruction: at the file's end, or overtaken by a page line.
      {"page $80:8000\n$8000: (m0) NOP\n?? left over\n", "a.lst:3", "note at the end of the file reaches no instruction"},
      {"page $80:8000\n$8000: (m0) NOP\n?? one\nexpect page entries 1\n// done\n", "a.lst:3", "at the end of the file"},
      {"page $80:8000\n$8000: (m0) NOP\n?? one\npage $80:8400\n$8400: (m0) RTS\n", "a.lst:3",
       "note before a page line reaches no instruction of its page"},
      // ... or one that would land past declared bytes.
      {"page $80:8000\n$8000: (m0) NOP\n?? about the bytes\ngap $8001-$8003\n$8004: RTS\n", "a.lst:3",
       "before a gap line would fall on the instruction after its bytes"},
      {"page $80:8000\n$8000: (m0) NOP\n?? about the bytes\ndata $8001-$8003\n$8004: RTS\n", "a.lst:3",
       "before a data line"},
      {"page $80:8000\n$8000: (m0) NOP\n?? about the entries\nleftout $8001-$8003 count 1 not known\n$8004: RTS\n",
       "a.lst:3", "before a leftout line"},
      // Mismatches name both values.
      {"page $80:8000\n$8000: (m0) NOP\n$8002: RTS\n", "a.lst:3", "does not follow the instruction before (which ends at $8001)"},
      {"page $80:8000\nx:\n$8000: (m0) NOP\nx:\n$8001: RTS\n", "a.lst:4", "symbol 'x' is $80:8000 (a.lst:2), not $80:8001"},
      {"page $80:8000\n$8000: (m0) LDA #imm\nexpect page entries 2\n", "a.lst:3", "expected 2 entries in $80:8000-$83FF, the listings have 1"},
      {"page $80:8000\n$8000: (m0) JSR $8004\n$8003: NOP\n$8004: JSL $88:C637\n$8008: RTS\nexpect page calls 3\n", "a.lst:6",
       "expected 3 calls in $80:8000-$83FF, the listings have 2"},
      // A width change written wrong shows up where an address no longer fits: the message
      // names the mode the lengths were taken in, what set it, and the mode that would fit.
      {"page $80:8000\n$8000: (m0) SEP #$10\n       LDA #imm\n       STA $12\n$8006: RTS\n", "a.lst:5",
       "which ends at $8007); the lengths since $8000 (a.lst:2) were taken in m2, set by SEP #$10 (a.lst:2); in m1,3 "
       "they would end at $8006"},
      // Calls, jumps and branches into listed code need an entry of the mode they arrive in.
      {"page $80:8000\n$8000: (m0) JSR $8005\n       RTS\n$8004: LDA $12\n       RTS\n", "a.lst:2",
       "the target of JSR $8005: $80:8005 lies inside LDA $12 at $80:8004 (a.lst:4)"},
      {"page $80:8000\n$8000: (m0) JSL $80:8010\n       RTS\ngap\n$8010: (m1) RTL\n", "a.lst:2",
       "RTL at $80:8010 (a.lst:5) has entries in m1, none in m0"},
      {"page $80:8000\n$8000: (m0) JMP $8400\npage $80:8400\n$8400: (m1) RTS\n", "a.lst:2",
       "the target of JMP $8400: RTS at $80:8400 (a.lst:4) has entries in m1, none in m0"},
      {"page $80:8000\n$8000: (m0) BRA $8002\n$8002: (untranslated) WAI\n", "a.lst:2",
       "WAI at $80:8002 (a.lst:3) has entries in no mode, none in m0"},
      // Far calls: a name against its address, written pushes against the target, and the
      // written-out form's target.
      {"foo = $88:8000\npage $80:8000\n$8000: (m0) FAR $88:8010 foo\n$800B: RTS\n", "a.lst:3",
       "FAR target foo is $88:8000 (a.lst:1), not $88:8010 as written"},
      {"page $80:8000\n$8000: (m0) FAR $83:B0B2 (PEA #$83B0, PEA #$B200)\n$800B: RTS\n", "a.lst:2",
       "FAR $83:B0B2 pushes PEA #$83B0, PEA #$B100, not PEA #$83B0, PEA #$B200 as written (that is $83:B0B3)"},
      {"page $80:8000\n$8000: (m0) PEA #$8080\n       PEA #$0F00\n       PHA\n       JSL far_call\n"
       "       RTS\ngap\n$8010: (m1) RTS\n",
       "a.lst:5", "the target of the far call: RTS at $80:8010 (a.lst:8) has entries in m1, none in m0"},
      {"page $80:8000\n$8000: (m0) NOP (PEA #$8080, PEA #$0400)\n", "a.lst:2", "only after a FAR target"},
      {"page $80:8000\n$8000: (m0) NOP\n$8000: (m0) (overlap) RTS\n", "a.lst:3", "RTS here, NOP"},
      // Reconstructed ranges.
      {"page $80:8000\nreconstructed $8000-$8010\n$8000: (m0) RTS\n", "a.lst:2", "reconstructed takes a range"},
      {"page $80:8000\nreconstructed $8000-$8010 rebuilt\ngap\n$8020: (m0) RTS\n", "a.lst:2", "holds no entries"},
      {"page $80:8000\n$8000: (m0) LDA $1234\nreconstructed $8002-$8004 rebuilt\n$8003: RTS\n", "a.lst:3",
       "reconstructed range $80:8002-8004 starts at no instruction"},
      {"page $80:8000\nreconstructed $8000-$8003 rebuilt\n$8000: (m0) LDA $1234\ngap\n$8004: RTS\n", "a.lst:2",
       "reconstructed range $80:8000-8003 ends past its last instruction"},
      {"page $80:8000\nreconstructed $8000-$8010 rebuilt\nreconstructed $8010-$8020 again\n$8000: (m0) RTS\n",
       "a.lst:3", "overlaps $80:8000-$8010 (a.lst:2)"},
  };
  for (auto& c : cases) {
    Program p = build({{"a.lst", c.text}});
    std::string e = errors(p);
    // The place and the message are searched for separately, so a listing may give further errors,
    // and the two parts may even be met in different messages. A new row should be worded closely
    // enough that only its own fault matches.
    EXPECT_NE(e.find(std::string(c.where) + ": error: "), std::string::npos) << c.text << "\n" << e;
    EXPECT_NE(e.find(c.msg), std::string::npos) << c.text << "\n" << e;
  }
}

TEST(Listing, ReconstructedEntriesAreCountedApart) {
  // The addresses decide what is reconstructed. LDA #imm fills $8000-$8002, SEP $8003-$8004 and
  // STA $12 $8005-$8006, so the first range holds exactly two entries and 4 bytes, and REP and RTS
  // after it are pinned. On the second page, NOP at $8400 and RTL at $8401 both lie in the range.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) LDA #imm\n"
                      "reconstructed $8003-$8006 rebuilt from the routine's steps\n"
                      "       SEP #$20\n"
                      "       (m1) STA $12\n"
                      "       REP #$20\n"
                      "       RTS\n"
                      "page $80:8400\n"
                      "reconstructed $8400-$8401 one more\n"
                      "$8400: (m0) NOP\n"
                      "       RTL\n"}});
  ASSERT_EQ(errors(p), "");
  std::string r = report(p, true);
  // Pinned are LDA, REP and RTS, reconstructed are 2 + 2, together 7. Not located is 46,372 - 7 =
  // 46,365, and 208 - 2 leaves 206 pages without a listing. These totals belong to the release's
  // data, so a change there means changing the text here.
  EXPECT_EQ(r.substr(0, r.find('\n')),
            "listings: 7 entries (3 pinned, 4 reconstructed), 0 left out (0 known, 0 estimated) and 46,365 not located "
            "(neither listed nor left out) of the release's 46,372; 2 of 208 pages listed, 206 without a listing; 0 "
            "ambiguities, 2 reconstructed ranges and 0 bare gaps in listed code recorded");
  // The last four columns count the entries by mode 0 to 3. LDA, SEP and RTS are in mode 0, STA
  // and REP in mode 1, hence 3 2 0 0. The bank line below adds the two mode-0 entries of the
  // second page and shows 5 2 0 0.
  EXPECT_NE(r.find("  $80:8000   rc_chunk_2020        5       3              2      0          0          0      3     2"
                   "     0     0\n"),
            std::string::npos) << r;
  EXPECT_NE(r.find("  $80:8400   rc_chunk_2021        2       0              2"), std::string::npos) << r;
  EXPECT_NE(r.find("  $80                             7       3              4      0          0          0      5     2"
                   "     0     0\n"),
            std::string::npos) << r;
  EXPECT_NE(r.find("a.lst:3  $80:8003-$8006 reconstructed: 2 entries, 4 bytes: rebuilt from the routine's steps"),
            std::string::npos) << r;
}

// Entries known to exist whose bytes are not known are declared and counted apart: by pc,
// or as a range with its expected count or an estimate. The known count holds entries and
// left-out entries, the report shows them per page and in the register, and the anchors
// report takes their addresses as accounted for.
TEST(Listing, LeftOutEntriesAreCountedApart) {
  // One leftout line may name several pcs, and they may lie inside declared data. Listed are five
  // entries: the JSR and four RTS. Known left-out entries are 2 + 1 + 12 = 15, and 4 more are
  // estimated. The known count of an expect line takes in all of them, estimates included: 5 + 15
  // + 4 = 24.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) JSR $8010\n"
                      "data $8003-$8006\n"
                      "leftout $8003 $8005 the list's words are not known\n"
                      "leftout (m1) $8006 its byte is not known\n"
                      "$8007: RTS\n"
                      "gap\n"
                      "$8010: RTS\n"
                      "leftout $80:8011-$802F count 12 the loop's bytes are not known\n"
                      "$8030: RTS\n"
                      "leftout (m1) $8031-$803F estimate 4 one entry per 3.5 bytes of the stretch\n"
                      "$8040: RTS\n"
                      "expect page entries 5 known 24\n"
                      "expect $8011-$802F known 12\n"}});
  ASSERT_EQ(errors(p), "");
  std::string r = report(p, true);
  // Not located is 46,372 - 5 - 19 = 46,348. The word "about" appears because an estimate is part
  // of the sum; with exact counts alone, as in the test before, the number stands without it.
  EXPECT_NE(r.substr(0, r.find('\n'))
                .find("5 entries (5 pinned, 0 reconstructed), 19 left out (15 known, 4 estimated) and about 46,348 not "
                      "located (neither listed nor left out) of the release's 46,372;"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("  $80:8000   rc_chunk_2020        5       5              0     15          4          0      5"),
            std::string::npos) << r;
  EXPECT_NE(r.find("a.lst:4  $80 left out, 2 entries: $8003 $8005: the list's words are not known"), std::string::npos)
      << r;
  EXPECT_NE(r.find("a.lst:9  $80:8011-$802F left out, 12 entries: the loop's bytes are not known"), std::string::npos)
      << r;
  EXPECT_NE(r.find("a.lst:11  $80:8031-$803F left out, an estimated 4 entries: one entry per 3.5 bytes"),
            std::string::npos)
      << r;
  // Each pc named on its own makes a record, so $8003, $8005 and $8006 take indices 0 to 2 and the
  // two ranges 3 and 4. The size is asserted first because the lines below index the vector.
  ASSERT_EQ(p.leftOut.size(), 5u);
  EXPECT_TRUE(p.leftOut[3].range && !p.leftOut[3].estimate && p.leftOut[3].count == 12);
  // The mode mask 2 is bit 1, from the (m1) on the directive.
  EXPECT_TRUE(p.leftOut[4].range && p.leftOut[4].estimate && p.leftOut[4].modes == 2);
  // These rows keep left-out entries from being counted twice or in the wrong place. An address
  // cannot be both listed and left out, ranges may not overlap or cross a page, and the overlap
  // mark does not let an instruction start inside a left-out range. An expect range that cuts
  // through a left-out range is refused, since the count belongs to the whole range and not to a
  // part of it.
  struct Case {
    const char* text;
    const char* where;
    const char* msg;
  } cases[] = {
      {"page $80:8000\n$8000: (m0) RTS\nleftout $8000 listed after all\n", "a.lst:3", "is listed at a.lst:2"},
      {"page $80:8000\nmode 0\nleftout $8000 once\nleftout $8000 twice\n$8001: RTS\n", "a.lst:4",
       "already left out at a.lst:3"},
      {"page $80:8000\nmode 0\nleftout $8400 next page\n", "a.lst:3", "outside page $80:8000"},
      {"page $80:8000\nmode 0\nleftout $8000\n", "a.lst:3", "leftout takes the pcs"},
      {"page $80:8000\nmode 0\nleftout $8001 one\n$8000: RTS\nexpect page known 3\n", "a.lst:5",
       "expected 3 known in $80:8000-$83FF, the listings have 2"},
      // Ranges: the form, the page, the place after the instruction before, and their bytes.
      {"page $80:8000\nmode 0\nleftout $8000-$8010 the bytes\n", "a.lst:3", "a leftout range takes the range"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 0 none\n", "a.lst:3", "a leftout range takes the range"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 about 3 some\n", "a.lst:3", "a leftout range takes the range"},
      {"page $80:8000\nmode 0\nleftout $83F0-$8410 count 9 across\n", "a.lst:3",
       "left-out range $80:83F0-$8410 crosses the end of page $80:8000: write one range per page"},
      {"page $80:8000\nmode 0\nleftout $8400-$8410 count 9 next\n", "a.lst:3", "lies outside page $80:8000"},
      {"page $80:8000\n$8000: (m0) NOP\nleftout $8002-$8010 count 4 after\n", "a.lst:3",
       "leftout starts at $8002 but the instruction before ends at $8001"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 4 code\n$8011: RTS\n$8008: (overlap) NOP\n", "a.lst:5",
       "NOP at $80:8008 starts in the left-out range $80:8000-$8010 (a.lst:3)"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 4 code\ngap\n$8008: NOP\n", "a.lst:5",
       "NOP at $80:8008 starts in the left-out range $80:8000-$8010 (a.lst:3)"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 4 code\nleftout $8004 one\n", "a.lst:4",
       "left-out entry $80:8004 lies in the left-out range $80:8000-$8010 (a.lst:3)"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 4 code\ngap\nleftout $8008-$8020 count 4 more\n",
       "a.lst:5", "left-out range $80:8008-$8020 overlaps $80:8000-$8010 (a.lst:3)"},
      {"page $80:8000\nmode 0\nleftout $8000-$8010 count 4 code\nexpect $8008-$8020 known 4\n", "a.lst:4",
       "the left-out range $80:8000-$8010 (a.lst:3) lies partly in $80:8008-$8020"},
  };
  for (auto& c : cases) {
    Program q = build({{"a.lst", c.text}});
    std::string e = errors(q);
    EXPECT_NE(e.find(std::string(c.where) + ": error: "), std::string::npos) << c.text << "\n" << e;
    EXPECT_NE(e.find(c.msg), std::string::npos) << c.text << "\n" << e;
  }
}

// Bytes no listing gives that listed code runs into, jumps or calls into, or branches across
// are listed as bare gaps; a left-out range, or a gap nothing reaches, is not.
TEST(Listing, BareGapsInListedCodeAreReported) {
  // Each gap tests one way of being reached. BEQ at $8002 branches across $8005-$800F, LDA $14
  // runs into $8016, and JSL $80:8100 calls into the last gap. Nothing reaches $8021-$802F,
  // because an RTS stands before it, so it is not listed. LDA $16 runs into $8032, but those bytes
  // are declared left out.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) LDA $12\n"
                      "       BEQ $8010\n"
                      "       RTS\n"
                      "gap $8005-$800F\n"
                      "$8010: JSL $80:8100\n"
                      "       LDA $14\n"
                      "gap $8016-$801F\n"
                      "$8020: RTS\n"
                      "gap $8021-$802F\n"
                      "$8030: LDA $16\n"
                      "leftout $8032-$803F count 5 its bytes are not known\n"
                      "$8040: RTS\n"
                      "gap $8041-$81FF\n"},
                     {"b.lst", "page $80:8400\n$8400: (m0) NOP\n"}});
  ASSERT_EQ(errors(p), "");
  std::string r = report(p, true);
  EXPECT_NE(r.substr(0, r.find('\n')).find("5 left out (5 known, 0 estimated)"), std::string::npos) << r;
  EXPECT_NE(r.substr(0, r.find('\n')).find("and 4 bare gaps in listed code recorded"), std::string::npos) << r;
  size_t at = r.find("Bare gaps in listed code");
  ASSERT_NE(at, std::string::npos) << r;
  // Steps over the heading's two lines: the inner find ends the first, the outer one the second,
  // and + 1 lands on the first gap's line.
  at = r.find('\n', r.find('\n', at) + 1) + 1;
  // A reported gap runs on to the next listed byte or the end of the page, whatever range the
  // directive gives: the one written as $8041-$81FF is shown as $8041-$83FF, 959 bytes. Page
  // $80:8400 has no gap directive at all, yet the NOP runs into $8401, so the remaining 1023 bytes
  // are reported too.
  EXPECT_EQ(r.substr(at, r.find("\n\n", at) + 1 - at),
            "  a.lst:5  $80:8005-$800F, 11 bytes: branched across by BEQ $8010 at $80:8002 (a.lst:3)\n"
            "  a.lst:8  $80:8016-$801F, 10 bytes: entered from LDA $14 at $80:8014 (a.lst:7)\n"
            "  a.lst:14  $80:8041-$83FF, 959 bytes: called by JSL $80:8100 at $80:8010 (a.lst:6)\n"
            "  (no gap directive)  $80:8401-$87FF, 1023 bytes: entered from NOP at $80:8400 (b.lst:2)\n");
}

// A note that names another form fitting the same bytes belongs to an open (reconstructed)
// entry; at a pinned entry the report lists it.
TEST(Listing, NotesOfAnotherFittingFormAtPinnedEntriesAreReported) {
  // The wording alone decides here. Saying that another form or order fits, is as long or has the
  // same length counts, in upper or lower case. Saying that a form is the only one that fits, that
  // something does not fit, or that an entry of another mode fits does not count, even though the
  // same words occur.
  struct Phrase {
    const char* note;
    bool other;
  } phrases[] = {
      {"BEQ over an RTL of its own fits the same bytes", true},
      {"the one at $8010 fits as well", true},
      {"the RTL after the second JSR would serve as well", true},
      {"the first could as well branch to the one at $CFF4", true},
      {"SEC, ROL A is as long", true},
      {"EOR #$FFFF, INC A has the same length", true},
      {"the carry may be the other way round: set when bit 0 is clear", true},
      {"A before X; the other order FITS the same bytes", true},
      {"the order of the two loads is not known; the other order fits the same bytes", true},
      {"a BRA, the commonly used form, fits as well", true},
      {"the only form that fits the six bytes", false},
      {"the bytes fit no other test", false},
      {"BNE over INC A is the one layout of branch forms that fits them", false},
      {"(dp),Y reads do not fit the ranges", false},
      {"a mode-0 entry fits the same bytes, but the routine reaches it only in mode 1", false},
      {"the order of the three is not known", false},
      {"the table is fitted to the page", false},
  };
  for (auto& c : phrases) EXPECT_EQ(noteNamesAnotherForm(c.note), c.other) << c.note;

  // A routine whose exit is open, then copies of it spoiled one way each.
  const std::string head = "page $80:8000\n$8000: (m0) LDA $12\n";
  // LDA $12 in the head ends at $8002, so BEQ fills $8002-$8003 and the two RTLs stand at $8004
  // and $8005. The range covers the branch alone, which grades it open and keeps its note out of
  // the list.
  const std::string exit =
      "reconstructed $8002-$8003 the exit branch, chosen among branches that fit the same bytes\n"
      "?? the zero case branches to this RTL; the one at $8005 fits as well\n"
      "       BEQ $8004\n"
      "$8004: RTL\n"
      "       RTL\n";
  // Each row changes the grading, the note's place or its wording, while the code bytes stay the
  // same. A note on a step line belongs to the first instruction of the step, so the pinned LDA is
  // listed even though the BEQ after it is reconstructed. An untranslated instruction has no entry
  // and is not listed either.
  struct Case {
    const char* what;
    std::string text;
    const char* listed;  // the report's line for the entry, or "" when none is listed
  } cases[] = {
      {"graded open", head + exit, ""},
      {"the range removed", head + "?? the zero case branches to this RTL; the one at $8005 fits as well\n"
                                   "       BEQ $8004\n$8004: RTL\n       RTL\n",
       "  a.lst:4  $80:8002 BEQ $8004: the zero case branches to this RTL; the one at $8005 fits as well\n"},
      {"the note moved onto the pinned load",
       "page $80:8000\n?? the zero case branches to this RTL; the one at $8005 fits as well\n$8000: (m0) LDA $12\n"
       "reconstructed $8002-$8003 the exit branch\n       BEQ $8004\n$8004: RTL\n       RTL\n",
       "  a.lst:3  $80:8000 LDA $12: the zero case branches to this RTL; the one at $8005 fits as well\n"},
      {"a step line whose first instruction is pinned",
       "page $80:8000\nreconstructed $8002-$8003 the exit branch\n"
       "?? the zero case branches to the RTL; the one at $8005 fits as well\n"
       "1. $8000: (m0) LDA $12; BEQ $8004\n$8004: RTL; RTL\n",
       "  a.lst:4  $80:8000 LDA $12: the zero case branches to the RTL; the one at $8005 fits as well\n"},
      {"a pinned entry whose note says no other form fits",
       head + "?? the only form that fits the two bytes\n       BEQ $8004\n$8004: RTL\n       RTL\n", ""},
      {"a note of the mode", head + "?? a mode-1 entry fits the same bytes, but the routine reaches it only in mode 0\n"
                                    "       BEQ $8004\n$8004: RTL\n       RTL\n",
       ""},
      {"an untranslated instruction", head + "       BEQ $8004\n$8004: RTL\n"
                                             "?? this byte may be the other way round\n       (untranslated) RTL\n",
       ""},
  };
  for (auto& c : cases) {
    Program p = build({{"a.lst", c.text}});
    ASSERT_EQ(errors(p), "") << c.what;
    std::string r = report(p, true);
    // The leading newline ties the search to a heading at the start of a line. The search below
    // therefore starts at at + 1, or it would find this newline again and stop one line short.
    size_t at = r.find("\nPinned entries whose ?? note names another form that fits: ");
    ASSERT_NE(at, std::string::npos) << r;
    at = r.find('\n', r.find('\n', at + 1) + 1) + 1;  // past the heading's two lines
    // The search for the end starts at at - 1 so that an empty list works. Then the newline ending
    // the heading is itself the first of the two before "Bare gaps", the length comes to (at - 1)
    // + 1 - at = 0, and listed is "". With entries, the + 1 keeps the last line's newline.
    std::string listed = r.substr(at, r.find("\n\nBare gaps", at - 1) + 1 - at);
    EXPECT_EQ(listed, c.listed) << c.what;
    // The first character of listed is the terminator when the row expects nothing, so this picks
    // the count 0 for "" and 1 otherwise.
    EXPECT_NE(r.find(std::string("another form that fits: ") + (*c.listed ? "1 " : "0 ")), std::string::npos)
        << c.what;
    EXPECT_EQ(pinnedOtherForms(p).size(), *c.listed ? 1u : 0u) << c.what;
  }
}

// A call's kind must match the return that ends its callee, followed through branches,
// jumps and calls with the stack depth; returns at another depth are jumps, not the end.
TEST(Listing, CallKindMatchesTheCalleesReturn) {
  // The rows turn on stack depth. In the third, PEA pushes 2 bytes and JSL 3; the callee pulls 4
  // and pushes 2, which leaves 3 for its RTL and removes the word, so the RTL at $8017 is back at
  // the routine's own depth. In the fourth, PLA drops the JSR's return address, so the RTL after
  // it ends the caller, and the RTS at $8014 is the one that answers the JSR.
  struct Case {
    const char* text;
    // Compared in full and not searched for, so a row must cause no other message. An empty text
    // also stands for the cases without a verdict, not just for calls that match.
    const char* error;  // the whole message, or "" when the listing is right
  } cases[] = {
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTS\ngap\n$8010: LDA $12\n       BEQ $8015\n       RTL\n"
       "$8015: RTL\n",
       "a.lst:2: error: JSR $8010 calls a routine that returns with RTL at $80:8014 (a.lst:7 and 1 more): a JSR "
       "needs RTS, a JSL RTL\n"},
      {"page $80:8000\n$8000: (m0) JSL $80:8010\n       RTS\ngap\n$8010: JMP $8020\ngap\n$8020: RTS\n",
       "a.lst:2: error: JSL $80:8010 calls a routine that returns with RTS at $80:8020 (a.lst:7): a JSR needs RTS, a "
       "JSL RTL\n"},
      // The callee takes the word pushed before its call: the RTL after it ends the routine.
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTS\ngap\n$8010: PEA #$1234\n       JSL $80:8020\n"
       "       RTL\ngap\n$8020: PLX\n       PLA\n       PHX\n       RTL\n",
       "a.lst:2: error: JSR $8010 calls a routine that returns with RTL at $80:8017 (a.lst:7): a JSR needs RTS, a JSL "
       "RTL\n"},
      // A check that pulls its own return address and returns long ends its caller.
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTL\ngap\n$8010: BCC $8014\n       PLA\n       RTL\n"
       "$8014: RTS\n",
       ""},
      // A pushed continuation: the RTS is a jump.
      {"page $80:8000\n$8000: (m0) JSL $80:8010\n       RTS\ngap\n$8010: PEA #$8002\n       RTS\n", ""},
      // Both kinds, or a path the listings do not follow to its end: no verdict.
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTS\ngap\n$8010: BEQ $8014\n       RTS\n       NOP\n"
       "$8014: RTL\n",
       ""},
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTS\ngap\n$8010: BEQ $8020\n       RTL\ngap\n"
       "$8020: JMP ($1234)\n",
       ""},
      {"page $80:8000\n$8000: (m0) JSR $8010\n       RTS\ngap\n$8010: BEQ $8040 (interpreted)\n       RTL\n", ""},
  };
  for (auto& c : cases) EXPECT_EQ(errors(build({{"a.lst", c.text}})), c.error) << c.text;
}

// Transfer classes count instructions by kind, with the page of the target for the -out kinds.
TEST(Listing, ExpectCountsTransfersByKind) {
  // The first gap moves the code to the page's end, so that BNE at $83EB can reach $8400 on the
  // next page: it counts from $83ED and needs only 19 bytes. The following addresses check the
  // lengths up to there.
  const char* page =
      "page $80:8000\n"
      "gap $8000-$83DF\n"
      "$83E0: (m0) JSR $83F0\n"
      "       JSL $88:C637\n"
      "       BEQ $83F0\n"
      "       BRA $83ED\n"
      "$83EB: BNE $8400\n"
      "$83ED: JMP $8400\n"
      "$83F0: JMP ($8000,X)\n"
      "       JMP $83F0\n"
      "       RTS\n"
      "       RTL\n"
      "page $80:8400\n"
      "$8400: (m0) JML $88:C66C\n";
  // BRA counts among the three branches. jmp 2 is the two absolute JMPs, the one to $8400 also
  // being the jmp-out, while the indirect JMP counts only as jmp-ind. In the second line the range
  // includes $8400 and so the JML there. JMP $8400 is still a jmp-out although its target lies in
  // that range: "out" means another page, not outside the range asked for.
  Program ok = build({{"a.lst", std::string(page) +
                                    "page $80:8000\n"
                                    "expect page jsr 1 jsl 1 jmp 2 jmp-out 1 jmp-ind 1 rts 1 rtl 1 jml 0 "
                                    "branches 3 branches-out 1\n"
                                    "expect $8000-$8400 jml 1 jmp-out 1 brk 0 rti 0 jsr-ind 0\n"}});
  EXPECT_EQ(errors(ok), "");
  // The listing has 14 lines before the second page line, so the expect line is the sixteenth.
  Program bad = build({{"a.lst", std::string(page) + "page $80:8000\nexpect page branches-out 2\n"}});
  EXPECT_NE(errors(bad).find("a.lst:16: error: expected 2 branches-out in $80:8000-$83FF, the listings have 1"),
            std::string::npos)
      << errors(bad);
}

TEST(Listing, FlowEscapes) {
  // The same faults, accepted where the listing states them.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) BNE $8010 (interpreted)\n"
                      "       JSL $88:C637 (noreturn)\n"
                      "       JSL $88:C637\n"
                      "data $800A-$800B = $12 ?\n"  // inline argument after a call
                      "$800C: REP #$20\n"
                      "$800E: (m1!) NOP\n"
                      "       PLP (next m3)\n"
                      "       (m3) NOP\n"}});
  EXPECT_EQ(errors(p), "");
}

TEST(Listing, FilesShareAPageAndTheBankMirror) {
  // Two files feed one page; bank $00 shares its ROM with bank $80, so their bytes must agree.
  Program ok = build({{"a.lst", "page $80:8000\n$8000: (m0) NOP\n       RTS\n"},
                      {"b.lst", "page $80:8000\n$8010: (m0) RTS\n"},
                      {"c.lst", "page $00:8000\n$8000: (m0) NOP\n"}});
  EXPECT_EQ(errors(ok), "");
  // The key 0x8020 has bank $80 in its high byte and $8000 / $400 = $20 in its low byte. Of the
  // three files only the two written for bank $80 count here; the mirror page in bank $00 is kept
  // apart.
  EXPECT_EQ(ok.pageFiles.at(0x8020).size(), 2u);
  Program bad = build({{"a.lst", "page $80:8000\n$8000: (m0) NOP\n"}, {"c.lst", "page $00:8000\n$8000: (m0) RTS\n"}});
  EXPECT_NE(errors(bad).find("c.lst:2: error: two different instructions at one address"), std::string::npos)
      << errors(bad);
  // Within one bank, agreeing bytes are not enough: the same address in the same mode may be
  // listed only once, even by two files. Through the mirror, the same NOP was accepted above.
  Program dup = build({{"a.lst", "page $80:8000\n$8000: (m0) NOP\n"}, {"b.lst", "page $80:8000\n$8000: (m0) NOP\n"}});
  EXPECT_NE(errors(dup).find("b.lst:2: error: entry $80:8000 mode 0 is already listed at a.lst:2"),
            std::string::npos)
      << errors(dup);
}

TEST(Anchors, AddressesInASentence) {
  // Bare addresses take the bank of the closest qualified one before them; RAM-like bare
  // addresses and those before any bank are skipped; a range keeps both ends.
  auto v = namedAddresses("`f` ($83:8000) calls $8010, $7E:1234 and $1234; $8020 and $88:B9E3-$B9FA, $CAFE0");
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto& a : v) got.push_back({a.start, a.end});
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                     {0x838000, 0x838000}, {0x838010, 0x838010}, {0x7e1234, 0x7e1234}, {0x7e8020, 0x7e8020},
                     {0x88b9e3, 0x88b9fa}}));
  EXPECT_TRUE(namedAddresses("at $8010 first").empty());
  // The second argument is the bank to use until the sentence names one of its own.
  EXPECT_EQ(namedAddresses("at $8010 first", 0x81).at(0).start, 0x818010u);
}

TEST(Anchors, EachNamedAddressIsAccountedForOrListed) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("vxgen_anchors_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The file name carries the page's bank and address. The stream is a temporary, so it is flushed
  // and closed at the end of this statement, before checkAnchors reads the directory.
  std::ofstream(dir / "80-8000.txt") << "# anchors\n"
                                        "x.md:1   `a` ($80:8000) is an entry; its operand $80:8001 is pinned.\n"
                                        "x.md:2 ~ data at $80:8011, a gap at $8025, a noted $8040 and an open $8050.\n"
                                        "x.md:3   the next page $80:8400 does not count here.\n"
                                        "x.md:4   a loop at $80:8064 whose bytes are not known.\n";
  // The bare gap runs from the end of the data to the next listed address, $8012-$802F, and so
  // covers $8025. The address $8040 is accounted for only by the text of the note on the RTS at
  // $8030. Nothing mentions $8050, which has to stay open.
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) LDA $1234\n"
                      "       RTS\n"
                      "gap $8004-$800F\n"
                      "data $8010-$8011\n"
                      "gap\n"
                      "$8030: RTS ?? the bytes at $8040 are not known\n"},
                     {"b.lst", "page $80:8000\nmode 0\nleftout $8060-$806F count 3 the loop's bytes are not known\n"}});
  ASSERT_EQ(errors(p), "");
  std::vector<PageAnchors> pages;
  std::string err;
  ASSERT_TRUE(checkAnchors(p, dir.string(), pages, err)) << err;
  fs::remove_all(dir);
  ASSERT_EQ(pages.size(), 1u);
  const PageAnchors& a = pages[0];
  // $8000, $8001, $8011, $8025, $8040, $8050 and $8064 make seven; $80:8400 belongs to another
  // page. Those seven divide into 1 entry, 4 pinned, 1 noted and 1 open.
  EXPECT_EQ(a.total, 7);
  EXPECT_EQ(a.entries, 1);
  EXPECT_EQ(a.pinned, 4);  // the operand, the data, the gap and the left-out range
  EXPECT_EQ(a.noted, 1);
  ASSERT_EQ(a.open.size(), 1u);
  EXPECT_EQ(a.open[0].adr, 0x808050u);
  EXPECT_EQ(a.open[0].where, "x.md:2");
  EXPECT_FALSE(checkAnchors(p, "/nonexistent/anchors", pages, err));
}

TEST(Skeleton, ImageHoldsTheListingsBytesAndAValidHeader) {
  Program p = build({{"a.lst",
                      "page $80:8000\n"
                      "$8000: (m0) LDA #$1234\n"
                      "       LDX #imm\n"
                      "       BRA $8000\n"
                      "vector reset $8000\n"}});
  ASSERT_EQ(errors(p), "");
  // Two images from one program but different seeds: whatever the listing fixes has to be the same
  // in both, and only bytes it leaves open may differ.
  auto a = buildImage(p, 1), b = buildImage(p, 2);
  ASSERT_EQ(a.size(), 4u << 20);
  // Offset 0 of the image is $80:8000. The comparison stops after the LDX opcode because its two
  // operand bytes at offsets 4 and 5 are not given by the listing.
  const uint8_t code[] = {0xa9, 0x34, 0x12, 0xa2};
  EXPECT_EQ(0, memcmp(&a[0], code, 4));
  EXPECT_EQ(a[6], 0x80);
  // The offset counts from the end of the 2-byte branch at $8006: $8000 - $8008 = -8, stored as
  // $F8.
  EXPECT_EQ(a[7], 0xf8);  // BRA -8
  EXPECT_NE(a[4] | a[5] << 8, b[4] | b[5] << 8);  // an immediate not given comes from the seed
  // The reset vector is at $FFFC of the bank, which is offset $7FFC here, with the low byte first.
  EXPECT_EQ(a[0x7ffc] | a[0x7ffd] << 8, 0x8000);
  uint32_t sum = 0;
  for (uint8_t v : a) sum += v;
  // The sum runs over the whole image, the checksum fields included. That works because the
  // checksum and its complement always add the same amount: each pair of bytes makes $FF, together
  // $1FE, whatever the value. An image generator has to count these four bytes in that way, or the
  // stored value will not match.
  EXPECT_EQ(sum & 0xffff, (uint32_t)(a[0x7fde] | a[0x7fdf] << 8));
  EXPECT_EQ((a[0x7fdc] | a[0x7fdd] << 8) ^ 0xffff, a[0x7fde] | a[0x7fdf] << 8);
}

TEST(Opcodes, TableCoversTheInstructionSet) {
  int translatable = 0;
  // Goes through all 256 opcodes. The mnemonic is asserted, not just expected, because a null one
  // means a hole in the table; a null body marks an opcode that has no translation.
  for (int op = 0; op < 256; op++) {
    ASSERT_NE(opTable[op].mn, nullptr);
    if (opTable[op].body) translatable++;
  }
  EXPECT_EQ(translatable, 255);  // all but WAI
  // Lengths include the opcode byte. Mode bit 0 shortens immediates of the accumulator, as in LDA
  // and BIT, and bit 1 those of the index registers: LDX #imm stays at 3 bytes in mode 1 and drops
  // to 2 in mode 2. MVN and JSL have the same length in any mode.
  EXPECT_EQ(opLength(0xa9, 0), 3);
  EXPECT_EQ(opLength(0xa9, 1), 2);
  EXPECT_EQ(opLength(0xa2, 1), 3);
  EXPECT_EQ(opLength(0xa2, 2), 2);
  EXPECT_EQ(opLength(0x89, 3), 2);
  EXPECT_EQ(opLength(0x54, 3), 3);
  EXPECT_EQ(opLength(0x22, 0), 4);
}
