// Text-page selection and dispatch on the whole machine: the selection over tables of
// cartridge lists and slot words, the dispatch over a table of game states, pass counts
// and page numbers, reaching stand-in page actions and two translated ones. Every run is
// compared, step by step, with the same image interpreted.
#include <gtest/gtest.h>

#include <memory>

#include "bank85_machine.h"

using namespace b85;

namespace {

constexpr uint32_t kSelect = 0x85e1b3, kDispatch = 0x85df0a;
constexpr uint16_t kIndexA = 0x3c2e, kIndexB = 0x3c30, kState = 0x36c0, kPassCount = 0x3a90,
                   kChoice = 0x3a84, kClearCalls = 0x3104;
constexpr uint32_t kList = gm::kData85.lo;  // the match list

using PageRun = B85Run;

// The selection's operands: the list at kList, four elements per entry, entries eight bytes
// apart from offset 0, slots from offset 4, elements masked to their low byte, end $FF.
void selectImmediates(std::vector<uint8_t>& image) {
  gm_imm(image, 0x85e1b3, (uint16_t)kList);  // list address
  gm_imm(image, 0x85e1b8, 0x0085);           // its bank
  gm_imm(image, 0x85e1bd, 0x0003);           // elements - 1
  gm_imm(image, 0x85e1c2, 0x0000);           // offset of the first entry
  gm_imm(image, 0x85e1c6, 0x0004);           // first slot offset
  gm_imm(image, 0x85e1cb, 0x00ff);           // element mask
  gm_imm(image, 0x85e1d0, 0x00ff);           // end marker
  gm_imm(image, 0x85e1ee, 0x0003);           // the counter's reload
  gm_imm(image, 0x85e1f3, 0x0004);           // the slot offset's reload
  gm_imm(image, 0x85e1f9, 0x0008);           // entry size
}

}  // namespace

TEST(TextPageSelect, FirstFullyMatchingEntryOfTheListIsRecordedInBothIndexWords) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> entries;  // four elements each
    uint16_t slots[4];
    uint16_t index, a;
  } cases[] = {
      {"zero elements match without a slot", {{0, 0, 0, 0}}, {0x91, 0x92, 0x93, 0x94}, 1, 1},
      {"every element equal", {{0x11, 0x22, 0x33, 0x44}}, {0x11, 0x22, 0x33, 0x44}, 1, 1},
      {"a mismatch in the last element goes on with the next entry from its first slot",
       {{0x11, 0x22, 0x33, 0x45}, {0x11, 0x22, 0x33, 0x44}}, {0x11, 0x22, 0x33, 0x44}, 2, 2},
      {"zero elements mixed with compared ones",
       {{0x11, 0x00, 0x00, 0x99}, {0x00, 0x22, 0x00, 0x44}}, {0x11, 0x22, 0x33, 0x44}, 2, 2},
      {"the slot word is compared whole", {{0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0}}, {0x0111, 0x22, 0x33, 0x44}, 2, 2},
      {"the fourth entry", {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 0, 4}}, {4, 4, 9, 4}, 4, 4},
      {"an end marker after three matching elements ends the search", {{0x11, 0x22, 0x33, 0xff}, {0, 0, 0, 0}},
       {0x11, 0x22, 0x33, 0x44}, 0, 0},
      {"no entry matches: A is the offset of the entry holding the end marker",
       {{0x12, 0x22, 0x33, 0x44}, {0x11, 0x23, 0x33, 0x44}, {0xff, 0, 0, 0}}, {0x11, 0x22, 0x33, 0x44}, 0, 16},
      {"an end marker is found before any slot is read", {{0xff, 0x22, 0x33, 0x44}}, {0xff, 0x22, 0x33, 0x44}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRun r;
    selectImmediates(r.image);
    for (size_t e = 0; e < c.entries.size(); e++)
      for (int k = 0; k < 8; k++)
        r.rom(kList + 8 * e + k, {k < 4 ? c.entries[e][k] : (uint8_t)(0xa0 + k)});
    Asm& a = r.a;
    a.lda(0x0400).op(0x5b);  // TCD
    for (int k = 0; k < 4; k++) a.lda(c.slots[k]).staAbs((uint16_t)(0x52fc + 2 * k));
    a.lda(0xeeee).staAbs(kIndexA).staAbs(kIndexB);
    a.record(0x6f40);
    a.jsl(kSelect).record(0x6f00);
    MachinePair& m = r.go();
    EXPECT_EQ(m.word(0x7e0000 | kIndexA), c.index);
    EXPECT_EQ(m.word(0x7e0000 | kIndexB), c.index);
    Record rec = m.record(0x6f00);
    EXPECT_EQ(rec.a, c.a);
    EXPECT_EQ(rec.s, m.record(0x6f40).s);  // the entry offset is pulled on both ways out
    EXPECT_EQ(m.word(0x7e0462), (uint16_t)kList);
    EXPECT_EQ(m.word(0x7e0464), 0x0085);
    if (c.index) {
      EXPECT_EQ(rec.dp0a, 0xffff);  // the counter went negative
    }
  }
}

TEST(TextPageDispatch, ChoosesTheTableByThePassAndThePageByItsIndexWord) {
  // Page actions: stand-ins that log A, X and dp $2A and end the far call, and two
  // translated ones (a skip, and a choice whose page does not apply).
  const uint32_t stubs[] = {0x85d500, 0x85d600, 0x85d700, 0x85d800, 0x85d900};
  const uint16_t tags[] = {0xa0, 0xa2, 0xa3, 0xb0, 0xb2};
  const uint16_t tableA[] = {0xd500, 0xe209, 0xd600, 0xd700};  // text_page_skip_a at entry 1
  const uint16_t tableB[] = {0xd800, 0xe241, 0xd900};          // text_page_set_choice_c at entry 1
  struct Case {
    const char* what;
    uint16_t state, pass, indexA, indexB;
    uint16_t tag;  // the stand-in reached, 0 for none
    uint16_t dp2a, choice;
  } cases[] = {
      {"first table, entry 0", 0, 1, 0, 2, 0xa0, 0x4242, 0},
      {"first table, entry 3", 0, 1, 3, 0, 0xa3, 0x4242, 0},
      {"second table, entry 2", 0, 2, 0, 2, 0xb2, 0x4242, 0},
      {"second table, entry 0", 0, 7, 3, 0, 0xb0, 0x4242, 0},
      {"the game state shows no page", 5, 1, 2, 2, 0, 0x1234, 0},
      {"a translated skip", 0, 1, 1, 0, 0, 0x4242, 0},
      {"a translated choice whose page does not apply", 0, 2, 0, 1, 0, 0x5151, 0x0003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRun r;
    std::vector<uint8_t>& im = r.image;
    // match_clear_state: counts its calls.
    Asm clr(0x8086bb);
    clr.op16(0xee, kClearCalls).op(0x6b);  // INC abs, RTL
    clr.finish(im);
    gm_imm(im, 0x85ee80, 0x0010);  // flow_shift_words: offsets $10 and $14
    gm_imm(im, 0x85ee8d, 0x0018);
    gm_imm(im, 0x85df15, 0x0005);  // the game state that shows no page
    gm_imm(im, 0x85df20, 0x4242);  // dp $2A for the page action
    gm_imm(im, 0x85df28, 0x0001);  // the pass that takes the first table
    for (int k = 0; k < 4; k++) r.romWord(0x85df3d + 2 * k, tableA[k]);
    for (int k = 0; k < 3; k++) r.romWord(0x85df99 + 2 * k, tableB[k]);
    for (int k = 0; k < 5; k++) {
      Asm s(stubs[k]);
      gm_logRegs(s, tags[k], "AX");
      gm_logDp(s, 0x2a);
      s.jml(kFarReturn);
      s.finish(im);
    }
    gm_imm(im, 0x85e241, 0x0003);  // the choice of text_page_set_choice_c
    gm_imm(im, 0x85e805, 0x5151);  // text_page_show's first line ...
    gm_imm(im, 0x85e80c, 0x5151);  // ... is the line that does not make the page apply
    gm_imm(im, 0x85e816, 0x0000);  // the check starts at the first record ...
    r.romWord(0x85ea3e, 0xffff);  // ... which is the end marker
    gm_imm(im, 0x85e81d, 0xffff);
    // dp $2A of the block, which the dispatch sets for the page action; the test sets it
    // before and reads it after, also where the dispatch leaves it.
    r.claim(0x7e042a, 2, "dp $2A of the block $0400 (the page action's word)", gm::Use::kGame);
    Asm& a = r.a;
    a.lda(0x0400).op(0x5b);  // TCD: a block with its software stack at $04F0
    a.lda(0x04f0).staDp(0x3a).lda(0x1234).staDp(0x2a);
    a.lda(c.state).staAbs(kState).lda(c.pass).staAbs(kPassCount);
    a.lda(c.indexA).staAbs(kIndexA).lda(c.indexB).staAbs(kIndexB);
    a.stzAbs(kChoice).stzAbs(kClearCalls);
    a.lda(0xaaaa).staAbs(0x3bd0).lda(0xbbbb).staAbs(0x3bd4).lda(0xcccc).staAbs(0x3bd8);
    a.stzAbs(0x3bce).stzAbs(0x3bd2).stzAbs(0x3bd6);
    a.record(0x6f40);
    a.far(kDispatch);
    a.record(0x6f00);
    MachinePair& m = r.go();

    EXPECT_EQ(m.word(0x7e0000 | kClearCalls), 1);
    EXPECT_EQ(m.word(0x7e3bce), 0xaaaa);  // the run of switch words refreshed
    EXPECT_EQ(m.word(0x7e3bd2), 0xbbbb);
    EXPECT_EQ(m.word(0x7e3bd6), 0x0000);  // past the end offset
    std::vector<uint16_t> log = m.log();
    if (c.tag) {
      uint16_t index = c.pass == 1 ? c.indexA : c.indexB;
      EXPECT_EQ(log, (std::vector<uint16_t>{c.tag, (uint16_t)(2 * index), (uint16_t)(2 * index), c.dp2a}));
    } else {
      EXPECT_EQ(log, std::vector<uint16_t>{});
    }
    EXPECT_EQ(m.word(0x7e042a), c.dp2a);
    EXPECT_EQ(m.word(0x7e0000 | kChoice), c.choice);
    Record before = m.record(0x6f40), after = m.record(0x6f00);
    EXPECT_EQ(after.s, before.s);
    EXPECT_EQ(after.dp3a, 0x04f0);  // the far call's entry taken back
  }
}
