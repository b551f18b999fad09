// The entry stubs and the script-entry vectors of bank $82 in a kernel process: each stub
// hands its own cartridge word (not the caller's A) to its family's routine, and the five
// vector rows reach the five script entries in their order (rows 3 and 4 crossed).
#include <gtest/gtest.h>

#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

TEST(EntryStubs, EachStubPassesItsWordAndEachRowReachesItsEntry) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint32_t rules[] = {0x82bd26, 0x82bd2c, 0x82bd32, 0x82bd38, 0x82bd3e, 0x82bd44,
                            0x82c0bd, 0x82c502, 0x82c508, 0x82c50e, 0x82c514, 0x82c51a};
  const uint32_t flows[] = {0x82c74e, 0x82c755, 0x82c75c, 0x82c763, 0x82c76a, 0x82c771, 0x82c778, 0x82c77f};
  const uint32_t singles[] = {0x82c860, 0x82c867, 0x82c96a};
  const uint32_t entries[] = {0x84c8c7, 0x84cb3a, 0x84cc49, 0x84d065, 0x84cd5e};  // by row
  LaunchRun r({{0x82bd26, 0x82bd49}, {0x82c0bd, 0x82c0c2}, {0x82c502, 0x82c51f}, {0x82c74e, 0x82c785},
               {0x82c860, 0x82c86d}, {0x82c96a, 0x82c970}, {0x82c9e1, 0x82c9f4}});
  r.rtl(0x82d764, 'R', {kA, kX, kY});   // pad_rule_list_run
  r.farEnd(0x85aa8f, 'F', {kA, kX});    // flow_table_jump
  r.farEnd(0x84a92f, 'S', {kA});        // script_dispatch_table
  r.farEnd(0x80c968, 'B', {kA});        // proc_body_table_jump
  for (int k = 0; k < 5; k++) r.farEnd(entries[k], (uint16_t)('1' + k), {kA});
  std::vector<uint16_t> want;
  Asm& p = r.s;
  p.label("P");
  uint16_t n = 0x1000;
  for (uint32_t e : rules) {
    r.imm(e, ++n);
    p.lda(0xaaaa).ldx(0x1111).ldy(0x2222).jsl(e);
    want.insert(want.end(), {'R', n, 0x1111, 0x2222});
  }
  for (uint32_t e : flows) {
    r.imm(e, ++n);
    p.lda(0xaaaa).ldx(0x3333).far(e);
    want.insert(want.end(), {'F', n, 0x3333});
  }
  for (uint32_t e : singles) {
    r.imm(e, ++n);
    p.lda(0xaaaa).far(e);
    want.insert(want.end(), {(uint16_t)(e == 0x82c96a ? 'B' : 'S'), n});
  }
  const uint16_t rowEntry[] = {'1', '2', '3', '4', '5'};  // entries 1, 2, 3, 5, 4 by row
  for (int row = 0; row < 5; row++) {
    p.lda((uint16_t)(0x0500 + row)).far(0x82c9e1 + 4 * row);
    want.insert(want.end(), {rowEntry[row], (uint16_t)(0x0500 + row)});
  }
  gm_done(p);
  MachinePair& m = r.go();
  EXPECT_EQ(m.log(), want);
}
