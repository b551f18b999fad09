// The music selection: the per-scene table chosen by the round count, the byte entry at
// the scene index under the mask, and the number handed to the music start, which
// returns to the caller. Translated against interpreted on the whole machine.
#include <gtest/gtest.h>

#include "flow_machine.h"

using namespace flow;

TEST(MusicSelect, TableByRoundCountAndEntryByScene) {
  struct Case {
    const char* what;
    uint16_t rounds, scene;
    uint16_t music;
  } cases[] = {
      {"the round count of the first table", 3, 0, 0x40},
      {"round count 0: the second table", 0, 0, 0x80},
      {"another round count: the second table", 4, 5, 0x85},
      {"an odd scene index reads across two entries, masked", 3, 7, 0x47},
      {"the last entry of the first table", 3, 28, 0x5c},
      {"the last entry of the second table", 0x8003, 28, 0x9c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRun r;
    gm_imm(r.image, 0x85a689, 0x0003);  // the round count of the first table
    gm_imm(r.image, 0x85a698, 0x00ff);  // the mask
    for (uint16_t k = 0; k < 29; k += 2) {  // 29 entries a table, the tables back to back
      r.romWord(0x85a69f + k, (uint16_t)((0x40 + k) | (k + 1 < 29 ? 0x40 + k + 1 : 0x80) << 8));
      r.romWord(0x85a6bc + k, (uint16_t)((0x80 + k) | (k + 1 < 29 ? 0x80 + k + 1 : 0xc0) << 8));
    }
    r.cell(0x3a90, c.rounds), r.cell(0x3a82, c.scene);
    r.standIn(0x84feab, [&](Asm& a) {  // snd_music_start: logs the number, returns by RTL
      gm_toLogTag(a, 0xfeab);
      a.jsl("log").op(0x6b);
    });
    uint32_t p = r.s.pc;
    r.s.jsl(0x85a67f);
    r.s.op(0x8a).jsl("log");  // TXA: the scene index is still in X
    gm_markDoneLong(r.s), r.s.jml(kExit);
    r.defaults();
    r.go(p);
    EXPECT_EQ(r.log(), (std::vector<uint16_t>{0xfdf5, 0xfeab, c.music, c.scene}));
  }
}
