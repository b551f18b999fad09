// Script selection by object type, skipping and scanning command lists, and the per-type
// tables, on the whole machine, translated against interpreted: one driver runs a table of
// cases and records the registers and the list pointer after each.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint16_t kBlock = 0x0100;

// Lists in ROM at $88:CC00 (the data area of bank $88): the first group for the skips, the second for counts and scans.
constexpr uint16_t kG1 = 0xcc00;        // $0010, cmd 1 + 3 bytes, $0020, 0
constexpr uint16_t kG1Empty = 0xcc0b;   // 0
constexpr uint16_t kA = 0xcc0d;         // $0011, 0
constexpr uint16_t kB = 0xcc11;         // $0012, cmd 3 + 4 bytes, 0
constexpr uint16_t kC = 0xcc1b;         // $0013, $0014, 0
constexpr uint16_t kD = 0xcc21;         // $0015, 0

void data(std::vector<uint8_t>& image) {
  imms(image, {{0x8887e3, 0xffff}, {0x8887e8, 0xff00}, {0x8887f1, 0x0001}, {0x8887f6, 0xff00},  // step
               {0x88873d, 0xff00}, {0x888742, 0xff00}, {0x88874a, 0x00ff},                       // skip
               {0x88877c, 0xff00}, {0x888781, 0xff00}, {0x888789, 0x00ff},                       // scan
               {0x888a45, 0x00ff}, {0x888a4f, 0x00ff}, {0x888a58, 0x00ff}});                     // start_select
  gm_rom(image, 0x888a0e, {0, 3, 2, 4, 9});  // argument lengths of commands 0-4
  gm_rom(image, 0x88cc00, {0x10, 0, 0x01, 0xff, 1, 2, 3, 0x20, 0, 0, 0});
  gm_rom(image, kG1Empty | 0x880000, {0, 0});
  gm_rom(image, kA | 0x880000, {0x11, 0, 0, 0});
  gm_rom(image, kB | 0x880000, {0x12, 0, 0x03, 0xff, 1, 2, 3, 4, 0, 0});
  gm_rom(image, kC | 0x880000, {0x13, 0, 0x14, 0, 0, 0});
  gm_rom(image, kD | 0x880000, {0x15, 0, 0, 0});
  // script_list_table (type 2) and script_list_table_alt (types 2 and 3).
  gm_romWords(image, 0x889633 + 8, {0xcb00, 0x5588});  // bank $88, fourth byte $55
  gm_romWords(image, 0x8895c3 + 8, {0xcb20, 0x0088});
  gm_romWords(image, 0x8895c3 + 12, {0xcb40, 0x0088});
  gm_romWords(image, 0x88cb00, {kG1, kA, kC, kG1Empty});
  gm_romWords(image, 0x88cb20, {kB, 0x0000, kA});
  gm_romWords(image, 0x88cb40, {kD, kC});
  // script_timer_by_type and the two parameter tables, type 2.
  imms(image, {{0x8896a3, 0x0303}, {0x8896a8, 0x0000}, {0x8896b9, 0x00ff}, {0x888c01, 0x0fff},
               {0x888c08, 0x0001}, {0x8896dc, 0x0002}, {0x8896f3, 0xffff}, {0x8896fb, 0x0007},
               {0x889720, 0xffff}});
  gm_rom(image, 0x8896c0 + 2, {0x21, 0x77});
  gm_romWords(image, 0x889799 + 8, {0x0040, 0x0005});
  gm_romWords(image, 0x889729 + 8, {0x0050, 0x0006});
}

// What a case checks after the call: dp $2E (ptr), A, dp $30 (bank), and those of X, Y, the
// Z flag, dp $42, $0E, $12 and object 4's requested animation that it names.
struct Case {
  const char* name;
  std::function<void(Asm&)> call;  // the registers and the call, after dp $2E/$30 are set
  uint16_t start;                  // dp $2E before (bank $88)
  uint16_t ptr, a;
  std::optional<uint16_t> x = {}, y = {};
  uint16_t bank = 0x0088;
  std::optional<bool> z = {};
  std::optional<uint16_t> dp42 = {}, dp0e = {}, dp12 = {}, anim = {};
};

}  // namespace

TEST(ScriptLists, SelectionSkipsScansAndTypeTables) {
  PageRun r;
  data(r.image);
  auto jsl = [](uint32_t t) { return [t](Asm& a) { a.jsl(t); }; };
  auto withA = [](uint16_t v, uint32_t t) { return [v, t](Asm& a) { a.lda(v).jsl(t); }; };
  auto withAX = [](uint16_t v, uint16_t x, uint32_t t) { return [v, x, t](Asm& a) { a.lda(v).ldx(x).jsl(t); }; };
  auto withFacing = [](uint32_t t) { return [t](Asm& a) { a.lda(0x4000).staAbs(0x5480 + 4).jsl(t); }; };
  const uint16_t g1End = kG1 + 11;
  Case cases[] = {
      // script_skip: 2 + (2 + 3) + 2 + 2 bytes, without running the command; X = its index.
      {.name = "skip", .call = jsl(0x888733), .start = kG1, .ptr = g1End, .a = 0, .x = 1, .z = true},
      {.name = "skip empty", .call = jsl(0x888733), .start = kG1Empty, .ptr = kG1Empty + 2, .a = 0, .x = 0x1111,
       .z = true},
      {.name = "skip_n 1", .call = withA(1, 0x888763), .start = kA, .ptr = kA, .a = 1, .z = true, .dp42 = 0},
      {.name = "skip_n 3", .call = withA(3, 0x888763), .start = kA, .ptr = kC, .a = 0, .x = 3, .z = true, .dp42 = 0},
      // script_scan: on the last argument word, on the last animation word, before an empty list.
      {.name = "scan args", .call = jsl(0x888774), .start = kB, .ptr = kB + 6, .a = 0, .x = 3},
      {.name = "scan anim", .call = jsl(0x888774), .start = kC, .ptr = kC + 2, .a = 0},
      {.name = "scan empty", .call = jsl(0x888774), .start = kG1Empty, .ptr = kG1Empty - 2, .a = 0},
      // Selection by the type of object 4 (type 2): X = type * 4, Y = n * 2, the bank word
      // with the table's fourth byte.
      {.name = "select", .call = withA(1, 0x889576), .start = 0, .ptr = kA, .a = kA, .x = 8, .y = 2, .bank = 0x5588,
       .z = false},
      {.name = "select_from_dp", .call = jsl(0x889572), .start = 1, .ptr = kA, .a = kA, .x = 8, .y = 2,
       .bank = 0x5588, .z = false},
      {.name = "select_alt_from_dp zero word", .call = jsl(0x88959c), .start = 1, .ptr = 0x0001, .a = 0, .x = 8,
       .y = 2, .z = true},
      {.name = "select_alt zero word", .call = withA(1, 0x8895a0), .start = 0, .ptr = 0x0001, .a = 0, .x = 8, .y = 2,
       .z = true},
      {.name = "select_alt_for type 3", .call = withAX(1, 3, 0x889597), .start = 0, .ptr = kC, .a = kC, .x = 12,
       .y = 2},
      {.name = "select_nth 3", .call = withAX(0, 3, 0x88875d), .start = 0, .ptr = kA, .a = 0, .x = 1, .bank = 0x5588,
       .z = true, .dp42 = 0},
      // script_select_skip on list 3, the zero word alone: the skip reads that word first.
      {.name = "select_skip empty", .call = withA(3, 0x888729), .start = 0, .ptr = kG1Empty + 2, .a = 0, .x = 8,
       .y = 6, .bank = 0x5588, .z = true},
      {.name = "select_alt_skip", .call = withA(0, 0x88872f), .start = 0, .ptr = kB + 10, .a = 0, .x = 3},
      {.name = "select_alt_nth 2", .call = withAX(0, 2, 0x888755), .start = 0, .ptr = kB + 10, .a = 0, .x = 3,
       .z = true, .dp42 = 0},
      {.name = "select_alt_scan", .call = withA(2, 0x888770), .start = 0, .ptr = kA, .a = 0},
      // select_alt_step: the first word of list 2 (alt) is the animation word $0011.
      {.name = "select_alt_step", .call = withA(2, 0x8887a8), .start = 0, .ptr = kA + 2, .a = 0x0001, .x = 4,
       .anim = 0x0011},
      // script_start_select: n = 1 passes one word, then one step reads $0014.
      {.name = "start_select", .call = withA(0x0102, 0x888a4e), .start = 0, .ptr = kC + 4, .a = 0x0001, .x = 4,
       .bank = 0x5588, .anim = 0x0014},
      // script_start_select_alt: list 2 of the alt table by object 4's type, whatever X holds
      // ($1111), then one step reads $0011.
      {.name = "start_select_alt", .call = withA(0x0002, 0x888a44), .start = 0, .ptr = kA + 2, .a = 0x0001, .x = 4,
       .anim = 0x0011},
      // The type tables: word 0 in A and dp $0A, word 1 negated (a) or as stored (b), once
      // more when the facing bit 14 is set, dp $12 the routine's operand.
      {.name = "table_a", .call = jsl(0x8896dc), .start = kA, .ptr = kA, .a = 0x0040, .x = 4, .dp0e = 0xfffb,
       .dp12 = 2},
      {.name = "table_b", .call = jsl(0x8896fb), .start = kA, .ptr = kA, .a = 0x0050, .x = 4, .dp0e = 0x0006,
       .dp12 = 7},
      {.name = "table_a facing", .call = withFacing(0x8896dc), .start = kA, .ptr = kA, .a = 0x0040, .x = 4,
       .dp0e = 0x0005, .dp12 = 2},
      {.name = "table_b facing", .call = withFacing(0x8896fb), .start = kA, .ptr = kA, .a = 0x0050, .x = 4,
       .dp0e = 0xfffa, .dp12 = 7},
      // script_start_timed_by_type: dp $78, list 0 of the alt table, the type's byte masked.
      {.name = "timed_by_type", .call = jsl(0x8896a3), .start = 0, .ptr = kB, .a = 0x0001},
  };
  Asm& a = r.a;
  prologue(a);
  a.lda(kBlock).op(0x5b);
  a.lda(0x0004).staDp(0x2a).lda(0x0002).staAbs(0x52c8 + 4);
  int n = 0;
  for (const Case& c : cases) {
    uint16_t rec = (uint16_t)(kRecordArea + 32 * n++);
    a.lda(c.start).staDp(0x2e).lda(0x0088).staDp(0x30).lda(0xaaaa).staDp(0x42);
    a.stzAbs(0x52f8 + 4).stzAbs(0x5480 + 4).ldx(0x1111).ldy(0x2222);
    c.call(a);
    a.record(rec);
    a.ldaDp(0x2e).staLong(0x7e0000 | (rec + 24)).ldaDp(0x30).staLong(0x7e0000 | (rec + 26));
    a.ldaDp(0x42).staLong(0x7e0000 | (rec + 28)).ldaDp(0x78).staLong(0x7e0000 | (rec + 30));
    a.ldaAbs(0x52f8 + 4).staLong(0x7e6000 + 2 * (uint32_t)(n - 1));
  }
  MachinePair& m = r.go();
  n = 0;
  for (const Case& c : cases) {
    uint16_t rec = (uint16_t)(kRecordArea + 32 * n++);
    SCOPED_TRACE(c.name);
    Record got = m.record(rec);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 24)), c.ptr);
    EXPECT_EQ(m.word(0x7e0000 | (rec + 26)), c.bank);
    EXPECT_EQ(got.a, c.a);
    if (c.x) {
      EXPECT_EQ(got.x, *c.x);
    }
    if (c.y) {
      EXPECT_EQ(got.y, *c.y);
    }
    if (c.z) {
      EXPECT_EQ((got.p & 0x02) != 0, *c.z);
    }
    if (c.dp42) {
      EXPECT_EQ(m.word(0x7e0000 | (rec + 28)), *c.dp42);
    }
    if (c.dp0e) {
      EXPECT_EQ(got.dp0e, *c.dp0e);
    }
    if (c.dp12) {
      EXPECT_EQ(got.dp12, *c.dp12);
    }
    if (c.anim) {
      EXPECT_EQ(m.word(0x7e6000 + 2 * (uint32_t)(n - 1)), *c.anim);
    }
  }
  // script_start_timed_by_type: dp $78, the timer from the type's byte ($21).
  EXPECT_EQ(m.word(0x7e0000 | (kRecordArea + 32 * (n - 1) + 30)), 0x0303);
  EXPECT_EQ(m.word(kBlock + 0x74), 0x0021);
  EXPECT_EQ(m.word(kBlock + 0x76), 0x0001);
}
