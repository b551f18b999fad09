// The choice screen on the kernel's scheduler: the mode start's build, the cursor passes on
// the controlling side's new presses, the confirmation and the presentation with its skip
// test, far-called by a process whose pad words the driver changes between passes. The
// services of other pages are stand-ins that log; the log, the screen's words and BG1SC
// are compared with a model of the three routines, translated against interpreted step by
// step.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/objlib/process_state_run.h"

namespace {

using Words = std::vector<std::pair<uint16_t, uint16_t>>;
using Writes = std::vector<StateRun::Write>;
constexpr uint16_t kDp = ps::kBlock;
constexpr uint16_t kSpawned = 0x6800;  // the spawned processes' ids and copied words (12 bytes)
constexpr uint16_t kRows[] = {0x1111, 0x2222, 0x3333, 0x4444};   // $7F:3300, ...
constexpr uint16_t kRowsB[] = {0x5555, 0x6666, 0x7777};          // $7F:3B00, ...
const std::vector<uint16_t> kTargets = {0x0012, 0x0014, 0x0018, 0x0030};  // $86:9BBE by position
const std::vector<uint16_t> kPalette = {0x0123, 0x4567, 0x89ab, 0xcdef};  // $FF:065B
const std::vector<uint16_t> kRowSources = {0xa0a0, 0xa2a2, 0xa4a4, 0xa6a6, 0xa8a8};  // $86:9BB4

std::map<uint32_t, uint16_t> choiceOperands(uint16_t spawn1, uint16_t spawn2) {
  return {
      {0x868f90, 0x0003}, {0x868f96, 0x0021}, {0x868f9c, 0x0077}, {0x868fa2, 0x0041}, {0x868fa5, spawn1},
      {0x868fa8, 0x0088}, {0x868faf, 0x0003}, {0x868fc2, 0x0001}, {0x868fc9, 0x1a1a}, {0x868fce, 0x0022},
      {0x868fd3, 0x3333}, {0x868fd8, 0x0044}, {0x868fe3, 0x0005}, {0x868fea, 0x00c5}, {0x868fee, 0x8000},
      {0x868ff4, 0x0800}, {0x868ffb, 0x0006}, {0x86901b, 0x7fff}, {0x869028, 0x0003}, {0x86902f, 0x3232},
      {0x869034, 0x3434}, {0x869039, 0x0042}, {0x86903c, spawn2}, {0x86903f, 0x0088}, {0x86905c, 0x5c5c},
      {0x869061, 0x0061}, {0x869066, 0x6666}, {0x86906b, 0x006b}, {0x869076, 0x0400}, {0x86907e, 0x00c6},
      {0x869082, 0x9000}, {0x869085, 0x0400}, {0x86908c, 0x8c8c}, {0x869091, 0x0091}, {0x869096, 0x9696},
      {0x86909b, 0x009b}, {0x8690a6, 0x0006}, {0x8690a9, 0x0100}, {0x8690c1, 0x0004}, {0x8690e3, 0x0002},
      {0x8690ea, 0x0025}, {0x8690f1, 0x0010}, {0x8690fa, 0x0001},
      // The cursor and the confirmation.
      {0x86913c, 0x0000}, {0x869173, 0x0031}, {0x86917a, 0x0010}, {0x869181, 0x0011}, {0x869187, 0x0012},
      {0x86918d, 0x0013}, {0x869197, 0x009c}, {0x8691a0, 0x3662}, {0x8691ab, 0x3664}, {0x8691b4, 0x0080},
      {0x8691c2, 0x0032},
      // The presentation.
      {0x8691d3, 0x0001}, {0x8691da, 0x0004}, {0x8691e1, 0x0006}, {0x8691e8, 0x0002}, {0x8691ef, 0x0000},
      {0x8691f6, 0x0001}, {0x8691fc, 0x0002}, {0x869202, 0x0001}, {0x86920d, 0x0081}, {0x86921d, 0x0001},
      {0x869231, 0x0002}, {0x869242, 0x0001}, {0x86925a, 0x0180}, {0x86926b, 0x000c}, {0x869275, 0x0003},
      {0x869281, 0x00c7}, {0x869285, 0xa000}, {0x86928b, 0x0200}, {0x869292, 0x0002}, {0x8692a7, 0x0003},
      {0x8692be, 0x0001}, {0x8692c3, 0x0002}, {0x8692c8, 0x0001}, {0x8692e8, 0x0002}, {0x8692fe, 0x0004},
      {0x869303, 0x0000}, {0x869314, 0x000a}, {0x869321, 0x0001}, {0x86932e, 0x0020}, {0x869332, 0x00c8},
      {0x869337, 0x0040}, {0x869341, 0x0002},
  };
}

// The run: operands, stand-ins, the ROM tables and the screen's starting words.
struct ChoiceRun : StateRun {
  std::map<uint32_t, uint16_t> ops;
  ChoiceRun() {
    using namespace ps;
    claim(0x7e0000 | kSpawned, 12, "the spawned processes' ids and copied words");
    // P's words the routines take and keep, and the palette words past the build's copy:
    // set for the game, and some runs leave them as they are.
    claim(0x7e0000 | (kDp + 0xd4), 4, "P's dp $D4-$D7: the cursor position and dp $D6", gm::Use::kGame);
    claim(0x7e0000 | (kDp + 0xda), 2, "P's dp $DA: the pressed bits", gm::Use::kGame);
    claim(0x7e0000 | (kDp + 0xe0), 2, "P's dp $E0: the presentation's target", gm::Use::kGame);
    claim(0x7ec1a8, 16, "vid_palette_buffer: the words $C1A8-$C1B7", gm::Use::kGame);
    uint16_t spawned[2];
    for (int k = 0; k < 2; k++) {  // the spawned processes note their id and dp $32, $34
      spawned[k] = (uint16_t)s.pc;
      int j = 0;
      for (uint8_t d : {0x02, 0x32, 0x34}) s.ldaDp(d).staLong(0x7e0000 | (uint32_t)(kSpawned + 6 * k + 2 * j++));
      s.jml(kExit);
    }
    ops = choiceOperands(spawned[0], spawned[1]);
    for (auto& [adr, v] : ops) operand(adr, v);
    romWords(0x869bbe, kTargets);
    romWords(0x869bb4, kRowSources);
    romWords(0xff065b, kPalette);
    rtl(0x85a824, 'C');  // flow_clear_ram_blocks
    rtl(0x88a390, 'O');  // obj_reset_all
    rtl(0x85c087, 'D');  // vid_display_off
    end(0x869853, 'E');  // match_choice_result
    {
      Asm& b = body(0x88ad30, 'U');  // unpack_lz
      for (uint8_t d : {0x7a, 0x7c, 0x76, 0x78, 0x82}) gm_toLogDp(b, d, gm::Keep::kAFlags);
      b.op(gm::RTL);
    }
    rtl(0x869823, 'F', "Y");  // vid_row_buffer_fill
    imm(0x88ba62, 0x003e);  // vid_queue_add runs itself: a ring of 32 entries
    {
      // vid_vram_dma_direct: the pushed word, A, X and Y; the pushed word is removed before
      // the return.
      Asm& b = body(0x83ebab, 'V');
      b.op(0x48).op8(0xa3, 6).jsl("log").op(0x68);  // PHA, LDA 6,S, PLA
      psRegs(b, "AXY");
      b.sep(0x20).op8(0xa3, 3).op8(0x83, 5).rep(0x20);  // the return address up by two
      b.op8(0xa3, 1).op8(0x83, 3).op(0x68).op(gm::RTL);
    }
    rtl(0x86956f, 'S');        // match_choice_scene_setup
    rtl(0x86dd36, 'R', "A");   // vid_palette_slots_reserve
    farRet(0x869750, 'a');     // obj_setup_fixed_a
    farRet(0x86977d, 'b');     // obj_setup_fixed_b
    rtl(0x86dd69, 'W');        // vid_unpack_and_fill_rows
    rtl(0x85c0e5, 'N');        // vid_display_on
    rtl(0x85a67f, 'M');        // snd_music_select
    rtl(0x85ca81, 'A');        // proc_restart_fixed_a
    gm_toLogLong(body(0x84fe2a, 's', "A"), kTick, gm::Keep::kAFlags), s.op(gm::RTL);   // snd_request
    gm_toLogLong(body(0x8696f7, 'P'), kTick, gm::Keep::kAFlags), gm_toLogDp(s, 0xd4, gm::Keep::kAFlags), s.jml(kFarReturn);  // obj_place_pair_by_table
    gm_toLogLong(body(0x869ecc, 'c'), 0x3a94, gm::Keep::kAFlags), s.op(gm::RTL);      // match_clamp_and_lookup
    gm_toLogLong(body(0x888574, 'r', "A"), kTick, gm::Keep::kAFlags), s.op(gm::RTL);  // obj_list_remove
    gm_toLogLong(body(0x8696b6, 'v'), kTick, gm::Keep::kAFlags), s.jml(kFarReturn);
    gm_toLogLong(body(0x869357, 'w'), kTick, gm::Keep::kAFlags), s.jml(kFarReturn);
    gm_toLogLong(body(0x8694fa, 'x', "A"), kTick, gm::Keep::kAFlags), s.jml(kFarReturn);
    rtl(0x86dd47, 'p');        // vid_palette_copy_fixed
    rtl(0x85ca8f, 'B');        // proc_restart_fixed_b
    farRet(0x85ca68, 'G');     // proc_wait_until_gone
    rtl(0x85c11d, 'K');        // proc_kill_fixed_pair
    const Words words = {
        {0x36c6, 1}, {0x3662, 0}, {0x3664, 0}, {0xeca6, 0}, {0xeca8, 0}, {0x3876, 0x0400}, {0x3a3c, 0x0800},
        {0x1a2c, 0}, {0x1a2e, 0}, {0x3a9a, 0}, {0x3a96, 0x0100}, {0x3a9c, 0}, {0x3a9e, 0x5555}, {0x3a94, 0}, {0xee00, 0x0010},
        {0xeb22, 0x2000}, {0xeb1a, 0x0010}, {0xec1a, 0x5874}, {0xeb7a, 0x0100}, {0xeb92, 0x0010},
        {0x1af2, 1}, {0x1af4, 2}, {0x1af6, 3}, {0x1af8, 4}, {0x1afa, 5}, {0x1afc, 6}, {0x1ae2, 7},
        {kDp + 0xd4, 0}, {kDp + 0xd6, 0xd6d6}, {kDp + 0xda, 0}, {kDp + 0x46, 0}, {kDp + 0x48, 0},
        {kDp + 0x36, 0}, {kDp + 0x4a, 0}, {kDp + 0x4c, 0}, {kDp + 0x4e, 0}, {kDp + 0x50, 0}, {kDp + 0x52, 0},
        {kDp + 0xe0, 0}, {kDp + 0x32, 0}, {kDp + 0x34, 0},
    };
    for (auto& [adr, v] : words) init(adr, v);
    for (int k = 0; k < 12; k++) a.stzAbs((uint16_t)(kSpawned + 2 * k));
    for (int k = 0; k < 4; k++) a.lda(kRows[k]).staLong(0x7f3300 + 2 * (uint32_t)k);
    for (int k = 0; k < 3; k++) a.lda(kRowsB[k]).staLong(0x7f3b00 + 2 * (uint32_t)k);
    for (int k = 0; k < 8; k++) a.lda((uint16_t)(0x0c00 + k)).staLong(0x7ec1a8 + 2 * (uint32_t)k);
  }
};

// The three routines as their steps tell them.
struct Choice : StateModel {
  std::map<uint32_t, uint16_t> ops;
  uint8_t bg1sc = 0;
  bool bg1scWritten = false, ended = false;
  Choice(const ChoiceRun& r) : StateModel(r), ops(r.ops) {}
  uint16_t op(uint32_t adr) const { return ops.at(adr); }

  void sound(uint16_t v) { logs({'s', v, tick()}); }
  std::vector<std::vector<uint16_t>> queued;  // source, VRAM address, bytes, bank
  void queue(uint16_t pushed, uint16_t a, uint16_t x, uint16_t y) { queued.push_back({a, x, y, pushed}); }
  bool skip() { return mem[dp(0x46)] & dp(0x48); }

  void reveal() {
    mem[0xee00]++;
    sleep(op(0x8691d3));
    logs({'r', op(0x8691da), tick(), 'r', op(0x8691e1), tick()});
    sleep(op(0x8691e8));
    uint16_t d4 = dp(0xd4);
    dp(0x4a) = op(d4 == 0 ? 0x8691ef : d4 == 1 ? 0x8691f6 : d4 == 2 ? 0x8691fc : 0x869202);
    do {
      if (skip()) {
        dp(0xda) = op(0x86920d);
        return;
      }
      if (d4 <= 1) {
        sleep(op(0x869231));
        mem[0xeb7a] -= 2;
      } else {
        sleep(op(0x86921d));
        mem[0xeb7a] += 2;
      }
    } while ((int16_t)--dp(0x4a) >= 0);
    do {
      sleep(op(0x869242));
      logs({'v', tick()});
      if (skip()) {
        dp(0xda) = op(0x86925a);
        return;
      }
      mem[0xeb92] -= 2;
    } while (mem[0xeb92] >= op(0x86926b));
    bg1sc = (uint8_t)(mem[0xec1a] | op(0x869275)), bg1scWritten = true;
    logs({'p'});
    queue(op(0x869281), op(0x869285), mem[0xeb22], op(0x86928b));
    sleep(op(0x869292));
    logs({'w', tick()});
    mem[0xeb7a] = 0;
    sleep(op(0x8692a7));
    dp(0x4c) = dp(0x4e) = dp(0x50) = 0;
    dp(0xe0) = kTargets[d4 & 3];
    dp(0x52) = op(0x8692be);
    for (;;) {
      dp(0x4a) = op(0x8692c3);
      for (;;) {
        sleep(op(0x8692c8));
        if (skip()) return pressed();
        mem[0xeb92] += 2;
        if (mem[0xeb92] == dp(0xe0)) return wait();
        if ((int16_t)--dp(0x52) < 0) {
          dp(0x52) = op(0x8692e8);
          logs({'x', dp(0x50), tick()});
          dp(0x50) += 2;
          if (dp(0x50) == op(0x8692fe)) dp(0x50) = op(0x869303);
        }
        dp(0x4a) -= 2;
        if ((int16_t)dp(0x4a) < 0) break;
      }
      dp(0x4c) += 2;
      if (dp(0x4c) == op(0x869314)) return wait();
      uint16_t source = kRowSources[dp(0x4c) / 2];
      dp(0x4e) ^= op(0x869321);
      uint16_t vram = (uint16_t)(mem[0xec1a] + (dp(0x4e) ? op(0x86932e) : 0));
      queue(op(0x869332), source, vram, op(0x869337));
    }
  }
  void wait() {
    do sleep(op(0x869341));
    while (!skip());
    pressed();
  }
  void pressed() { dp(0xda) |= dp(0x48); }

  void confirm() {
    sound(op(0x869173));
    uint16_t d4 = dp(0xd4);
    uint16_t v = op(d4 == 0 ? 0x86917a : d4 == 1 ? 0x869181 : d4 == 2 ? 0x869187 : 0x86918d);
    mem[0x3a9a] = (uint16_t)(v + mem[0x3a96]);
    mem[0x3a9c] = op(0x869197), mem[0x3a9e] = 0;
    bool p1 = mem[0x36c6];
    dp(0x46) = p1 ? op(0x8691a0) : op(0x8691ab);
    dp(0x48) = (p1 ? mem[0x3876] : mem[0x3a3c]) | op(0x8691b4);
    mem[0x3a94] = d4;
    logs({'c', d4});
    sound(op(0x8691c2));
    reveal();
  }
  void latch() { mem[0xeca6] = mem[0x3662], mem[0xeca8] = mem[0x3664]; }
  void step() {
    mem[0xeca6] = (mem[0x3662] ^ mem[0xeca6]) & mem[0x3662];
    mem[0xeca8] = (mem[0x3664] ^ mem[0xeca8]) & mem[0x3664];
    uint16_t x = (uint16_t)(op(0x86913c) + (mem[0x36c6] ? 0 : 2));
    uint16_t w = mem[(uint16_t)(0xeca6 + x)];
    if (w & 0x0200) {
      if (dp(0xd4)) return dp(0xd4)--, logs({'P', tick(), dp(0xd4)});
    } else if (w & 0x0100) {
      if (dp(0xd4) != 3) return dp(0xd4)++, logs({'P', tick(), dp(0xd4)});
    }
    if (w & 0xc0c0) confirm();
  }
  void screenStart() {
    logs({'C', 'O'});
    mem[0x36c2] = op(0x868f90), mem[0x36c0] = op(0x868f96), mem[0x3a7e] = op(0x868f9c);
    sleep(op(0x868faf));
    logs({'D'});
    if (mem[0x3a9a]) {
      logs({'E', 0});
      ended = true;
      return;
    }
    dp(0xd4) = op(0x868fc2), dp(0xd6) = 0;
    logs({'U', op(0x868fc9), op(0x868fce), op(0x868fd3), op(0x868fd8), 0, 'F', op(0x868fe3)});
    logs({'V', op(0x868fea), op(0x868fee), mem[0xeb22], op(0x868ff4)});
    for (uint16_t w : {0x1af2, 0x1af4, 0x1af6, 0x1af8, 0x1afa, 0x1afc}) mem[w]++;
    mem[0xc0a8] = op(0x86901b);
    mem[0x1ae2]++;
    logs({'S', 'R', op(0x869028)});
    dp(0x32) = op(0x86902f), dp(0x34) = op(0x869034);
    logs({'a', 'b', 'U', op(0x86905c), op(0x869061), op(0x869066), op(0x86906b), 0});
    logs({'V', op(0x86907e), op(0x869082), (uint16_t)(op(0x869076) + mem[0xeb22]), op(0x869085)});
    logs({'U', op(0x86908c), op(0x869091), op(0x869096), op(0x86909b), 0, 'W', 'N', 'M', 'A'});
    dp(0x4a) = (uint16_t)(op(0x8690a9) + mem[0xeb1a]);
    dp(0xda) = 0, mem[0xee00] = 0;
    sleep(op(0x8690e3));
    sound(op(0x8690ea));
    dp(0x36) = op(0x8690f1);
    for (;;) {
      latch();
      sleep(op(0x8690fa));
      step();
      if (dp(0xda) & dp(0x48)) break;
      if (!--dp(0x36)) {
        confirm();
        break;
      }
    }
    logs({'B', 'G', 'K'});
  }
};

struct Case {
  const char* what;
  Words words;
  Writes writes;
};

const std::vector<uint16_t> kChecked = {
    0x36c2, 0x36c0, 0x3a7e, 0x3a9a, 0x3a9c, 0x3a9e, 0x3a94, 0xee00, 0xeb7a, 0xeb92, 0xeca6, 0xeca8, 0xc0a8,
    0x1af2, 0x1af4, 0x1af6, 0x1af8, 0x1afa, 0x1afc, 0x1ae2, kDp + 0xd4, kDp + 0xd6, kDp + 0xda, kDp + 0x46,
    kDp + 0x48, kDp + 0x36, kDp + 0x4a, kDp + 0x4c, kDp + 0x4e, kDp + 0x50, kDp + 0x52, kDp + 0xe0,
    kDp + 0x32, kDp + 0x34};

// P far-calls `entry` and logs its return; the log and the words must be the model's.
template <class F>
void runChoice(const std::vector<Case>& cases, uint32_t entry, F model) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChoiceRun r;
    for (auto& [adr, v] : c.words) r.init(adr, v);
    for (const StateRun::Write& w : c.writes) r.after(w.pass, w.adr, w.value);
    r.a.far(entry);
    gm_toLogTag(r.a, 'z', true), psRegs(r.a, "S"), gm_toLogLong(r.a, ps::kTick, gm::Keep::kAFlags);
    StateRun::finish(r.a);
    MachinePair& k = r.go({{0x868f87, 0x869356}});
    Choice m(r);
    try {
      model(m);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
    if (!m.ended) m.logs({'z', 0, m.tick()});
    EXPECT_EQ(r.log(), m.log);
    for (uint16_t adr : kChecked) EXPECT_EQ(r.word(adr), m[adr]) << std::hex << adr;
    if (entry == 0x868f87 && !m.ended) {  // the build's own words
      for (int x = 0; x <= 6; x += 2) {
        EXPECT_EQ(k.word(0x7f3300 + (uint32_t)x), (uint16_t)(kRows[x / 2] + 0x0110)) << x;
        EXPECT_EQ(k.word(0x7ec1a8 + (uint32_t)x), kPalette[x / 2]) << x;
      }
      for (int x = 0; x <= 4; x += 2) EXPECT_EQ(k.word(0x7f3b00 + (uint32_t)x), 0x0110) << x;
      EXPECT_EQ(k.word(0x7ec1a8 + 8), 0x0c04);
      const uint16_t spawned[] = {0x0041, 0, 0, 0x0042, 0x3232, 0x3434};
      for (int j = 0; j < 6; j++) EXPECT_EQ(r.word((uint16_t)(kSpawned + 2 * j)), spawned[j]) << j;
    }
    ASSERT_EQ(r.word(0x1a2c), 2 * m.queued.size());  // the queue's write index
    for (size_t q = 0; q < m.queued.size(); q++) {
      uint16_t at = (uint16_t)(2 * q);
      std::vector<uint16_t> got = {r.word((uint16_t)(0x1600 + at)), r.word((uint16_t)(0x1640 + at)),
                                   r.word((uint16_t)(0x1680 + at)), (uint16_t)(r.word((uint16_t)(0x16c0 + at)) & 0xff)};
      std::vector<uint16_t> want = m.queued[q];
      want[3] &= 0xff;
      EXPECT_EQ(got, want) << q;
    }
    if (m.bg1scWritten) {
      const BgLayer& bg = k.t->ppu->bgLayer[0];
      EXPECT_EQ(bg.tilemapAdr, (m.bg1sc & 0xfc) << 8);
      EXPECT_EQ(bg.tilemapWider, (bool)(m.bg1sc & 1));
      EXPECT_EQ(bg.tilemapHigher, (bool)(m.bg1sc & 2));
    }
  }
}

}  // namespace

// The mode start: the choice already made (the result screen instead), and the build with
// its spawns, transfers, palette words and row buffers, then the choice loop: moves down to
// 0 and up to 3 and past both ends, a confirmation whose press still holds when the
// presentation starts, the passes running out into a forced confirmation, and player 2 as
// the controlling side.
TEST(ObjectLibraryChoice, ChoiceScreenModeStart) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  std::vector<Case> cases = {
      {"the choice already made", {{0x3a9a, 0x0003}}, {}},
      {"moves and a confirmation",
       {},
       {{4, 0x3662, 0x0200}, {5, 0x3662, 0}, {6, 0x3662, 0x0200}, {7, 0x3662, 0}, {8, 0x3662, 0x0100},
        {9, 0x3662, 0x0300}, {10, 0x3662, 0}, {11, 0x3662, 0x0100}, {12, 0x3662, 0}, {13, 0x3662, 0x0100},
        {14, 0x3662, 0}, {15, 0x3662, 0x0100}, {16, 0x3662, 0}, {17, 0x3662, 0x0180}}},
      {"the passes run out", {}, {{8, 0x3662, 0x0100}, {9, 0x3662, 0}, {30, 0x3662, 0x0080}}},
      {"player 2's side", {{0x36c6, 0}},
       {{4, 0x3662, 0x0200}, {5, 0x3664, 0x0200}, {7, 0x3664, 0x4000}, {40, 0x3664, 0x0800}}},
  };
  runChoice(cases, 0x868f87, [](Choice& m) { m.screenStart(); });
}

// The cursor pass on its own: bit $0200 down, bit $0100 up, both at once (down only), the
// ends (no move; a confirm bit in the same word still confirms), a move with a confirm bit
// (the move only) and a pass with nothing relevant.
TEST(ObjectLibraryChoice, CursorPass) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  struct Pass {
    const char* what;
    uint16_t d4, p1, buttons;
  } passes[] = {
      {"down", 2, 1, 0x0200}, {"up", 1, 1, 0x0100}, {"both: down", 2, 1, 0x0300},
      {"down at 0", 0, 1, 0x0200}, {"up at 3", 3, 1, 0x0100}, {"up at 3 with a confirm bit", 3, 1, 0x4100},
      {"down at 0 with a confirm bit", 0, 1, 0x0280}, {"a move with a confirm bit", 1, 1, 0x8100},
      {"nothing relevant", 1, 1, 0x3c3f}, {"player 2, down", 2, 0, 0x0200}, {"player 2, confirm", 2, 0, 0x0040},
  };
  // The latched words are zero: every button down is a new press. The other side holds
  // every button; a confirmation's presentation ends at its first skip test.
  std::vector<Case> cases;
  for (const Pass& p : passes) {
    uint16_t pad = p.p1 ? 0x3662 : 0x3664, otherPad = p.p1 ? 0x3664 : 0x3662;
    cases.push_back({p.what, {{kDp + 0xd4, p.d4}, {0x36c6, p.p1}, {pad, p.buttons}, {otherPad, 0xffff}},
                     {{1, pad, 0xffff}}});
  }
  runChoice(cases, 0x869137, [](Choice& m) { m.step(); });
}

// The confirmation and the presentation far-called directly: each position's value, count,
// direction and target; a press in the sideways phase (before its first step: $EB7A as it
// was), in the vertical phase, during the rows and in the wait; the rows running out before
// the target; player 2's watched word; a press after the sideways and vertical phases ORs its
// bits into dp $DA's.
TEST(ObjectLibraryChoice, ConfirmationAndPresentation) {
  if (!gm_bankBuilt(0x86)) GTEST_SKIP() << "game banks not built";
  std::vector<Case> cases = {
      {"position 0: a press at once", {{kDp + 0xd4, 0}, {0x3662, 0x0080}}, {}},
      {"position 2: a press in the sideways phase", {{kDp + 0xd4, 2}}, {{4, 0x3662, 0x0400}}},
      {"position 1: a press in the vertical phase", {{kDp + 0xd4, 1}}, {{7, 0x3662, 0x0080}}},
      {"position 0: the target reached, then the wait; the press joins dp $DA's bits",
       {{kDp + 0xd4, 0}, {kDp + 0xda, 0x0003}, {kDp + 0xdc, 0x0030}}, {{26, 0x3662, 0x0080}}},
      {"position 1: a press in the rows", {{kDp + 0xd4, 1}}, {{14, 0x3662, 0x0400}}},
      {"position 3: the rows run out", {{kDp + 0xd4, 3}}, {{40, 0x3662, 0x0080}}},
      {"position 2, player 2's word", {{kDp + 0xd4, 2}, {0x36c6, 0}}, {{30, 0x3664, 0x0800}}},
      {"position 0: the vertical loop stops below its limit", {{kDp + 0xd4, 0}, {0xeb92, 0x000d}},
       {{30, 0x3662, 0x0080}}},
  };
  runChoice(cases, 0x869172, [](Choice& m) { m.confirm(); });
}
