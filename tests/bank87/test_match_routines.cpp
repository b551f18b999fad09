// The fighter-list replacement with the clear sequence of the old fighter, the palette
// transfers to colour RAM, the start of the screen of text with its screen table and HDMA channel 7,
// and the decimal digit split, each run on the whole machine with stand-ins for the routines of other
// pages, translated against interpreted step by step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "tests/bank87/bank87_machine.h"
#include "tests/gamecode/game_run.h"

namespace {

using namespace b87;

// ---------------------------------------------------------------------------------------
// Fighter-list replacement

enum Routine { kDrawB, kDrawA, kReinit };

// The test's own words, in the tests' buffers.
constexpr uint16_t kSpawnedId = 0x6800;  // a spawned process keeps its id here
constexpr uint16_t kPasses = 0x6802;     // the passes of the counting processes, a word each

// A process body that keeps its id at kSpawnedId, logs 'S' and ends.
uint32_t spawnedBody(Machine& r) {
  return r.code([](Asm& s) { s.ldaDp(0x02).staLong(0x7e0000 | kSpawnedId).log('S').jml(kExit); });
}

// The immediates of the part after the clear sequence, per routine: health (or dp $5A),
// the flag bits, the x offset, the two script words and the launch value.
struct RoutineAt {
  uint32_t entry, value, flags, offset, scriptX, scriptY, launch;
};
const RoutineAt kRoutines[] = {
    {0x87e134, 0x87e169, 0x87e181, 0x87e18b, 0x87e198, 0x87e19b, 0x87e19e},
    {0x87e1b1, 0x87e1e6, 0x87e1fe, 0x87e208, 0x87e215, 0x87e218, 0x87e21b},
    {0x87e0c4, 0x87e0f5, 0x87e0fc, 0x87e106, 0x87e11b, 0x87e11e, 0x87e121},
};

// Both per-side ids of the clear sequence and its companions pass through the stand-in
// of obj_pick_by_side, which picks A (dp $2A is 0) and leaves, as the listed routine does,
// dp $0A = A, dp $0E = X and X = dp $2A.
void clearSequenceStubs(Machine& r, bool sleeps) {
  r.imm(0x87e2b2, 0x7701), r.imm(0x87e2b5, 0x7702);  // ids killed by proc_kill_id
  r.imm(0x87e2bc, 0x0abc);
  r.imm(0x87e2d2, 0x3412);                            // parameter bytes of the unique spawn
  r.imm(0x87e2ec, 0x0033);                            // id of the spawned process ...
  uint32_t spawned = spawnedBody(r);
  r.imm(0x87e2ef, spawned & 0xffff), r.imm(0x87e2f2, 0x0087);  // ... and its start
  r.imm(0x87e2f9, 0x5600), r.imm(0x87e2fe, 0x0081);  // the command list
  r.imm(0x87e303, 0x0007);                            // palette request
  r.imm(0x87e30a, 0x0010), r.imm(0x87e30d, 0xfff0);  // the move
  r.imm(0x87e314, 0x0203);                            // frames between script steps
  r.imm(0x87e336, 0x7703), r.imm(0x87e339, 0x7704), r.imm(0x87e340, 0x00ff);  // ids, mask
  r.imm(0x87e347, 0x7705), r.imm(0x87e34a, 0x7706), r.imm(0x87e351, 0xffff);
  r.imm(0x87e358, 0x7707), r.imm(0x87e35b, 0x7fff);
  r.rtl(0x868c9c, 'W');                    // obj_set_player_word
  r.standIn(0x85c80f, [](Asm& s) {            // obj_pick_by_side
    gm_logRegs(s, 'K', "AX");
    s.staDp(0x0a).op8(0x86, 0x0e).op8(0xa6, 0x2a).op(gm::RTL);  // STX $0E, LDX $2A
  });
  r.rtl(0x85c6f0, 'I', "A");               // proc_kill_id
  r.rtl(0x80a49c, 'R');                    // obj_remove_if_running
  r.standIn(0x80a8fb, [=](Asm& s) {           // vid_flash_with_sounds: the request still set
    s.log('F');
    gm_logWord(s, 0xec9c);
    if (sleeps) gm_sleep(s, 2);
    s.jml(kFarReturn);
  });
  r.rtl(0x80b31b, 'U', "A");               // proc_spawn_unique_args
  r.rtl(0x80b7b0, 'a'), r.rtl(0x80b7c4, 'b'), r.rtl(0x80b7d8, 'c');  // child links
  r.rtl(0x80f58d, 'L');                    // obj_child_unlink_c
  r.standIn(0x80f530, [=](Asm& s) {           // obj_wait_child_c
    s.log('Q');
    if (sleeps) gm_sleep(s, 1);
    s.jml(kFarReturn);
  });
  r.standIn(0x889836, [](Asm& s) {            // obj_flag_mark: A and the command list
    gm_logRegs(s, 'M', "A");
    gm_logDp(s, 0x2e), gm_logDp(s, 0x30);
    s.op(gm::RTL);
  });
  r.rtl(0x85c22a, 'V', "XY");              // obj_move_by
  r.far(0x888ab0, 'J', "A");               // script_run
}

Log clearSequenceLog() {
  return {'W', 'K', 0x7701, 0x7702, 'I', 0x7701, 'R', 'F', 1, 'U', 0x3412, 'a', 'b', 'c',
          'K', 0x7703, 0x7704, 'K', 0x7705, 0x7706, 'R', 'L', 'Q', 'M', 7, 0x5600, 0x0081,
          'V', 0x0010, 0xfff0, 'J', 0x0203, 'L'};
}

TEST(FighterList, ReplacementTakesOverTheProcessAndSetsUpTheNextFighter) {
  struct Case {
    const char* what;
    Routine routine;
    bool own;  // the process id is the routine's constant
  } cases[] = {
      {"player 1 replaced", kDrawB, true},      {"player 2 replaced", kDrawA, true},
      {"re-initialised", kReinit, true},        {"player 1's routine, another process", kDrawB, false},
      {"player 2's routine, another process", kDrawA, false}, {"re-init, another process", kReinit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RoutineAt& at = kRoutines[c.routine];
    Machine r(0x0011);
    r.imm(at.entry, c.own ? 0x0011 : 0x0012);
    r.imm(at.value, 0x00c8);
    r.imm(at.flags, 0x0300);
    r.imm(at.offset, 0x0040);
    r.imm(at.scriptX, 0x1111), r.imm(at.scriptY, 0x2222), r.imm(at.launch, 0x0333);
    // The re-initialising routine keeps its caller's return address on the stack while
    // the clear sequence runs: a sleep there would resume the pass's end in the caller.
    clearSequenceStubs(r, c.routine != kReinit);
    r.rtl(0x87ec69, 'C');                  // match_draw_counters
    r.rtl(0x87ee1a, 'T');                  // match_load_fighter_tiles_p1
    r.rtl(0x87ee6e, 't');                  // match_load_fighter_tiles_p2
    r.rtl(0x85bed1, 'e');                  // obj_flags_set_d
    r.rtl(0x8894ec, 'P');                  // match_init_player_a: player 1's object 0
    r.standIn(0x889516, [](Asm& s) {          // match_init_player_b: player 2's object 2
      s.log('p');
      s.lda(0x0002).staDp(0x2a).op(gm::RTL);
    });
    r.rtl(0x868e04, 'd');                  // obj_type_dispatch
    r.rtl(0x85be38, 'f');                  // obj_flags_set_b
    r.rtl(0x809044, 'm');                  // match_state_class
    r.standIn(0x888000, [](Asm& s) { s.log('c'), s.lda(0x0500).op(gm::RTL); });  // cam_signed_lookup
    r.standIn(0x889932, [](Asm& s) { s.log('y'), s.op8(0xa6, 0x2a).op(gm::RTL); });  // ...y_floor: LDX $2A
    r.rtl(0x85bea4, 'z');                  // obj_flags_clear_a
    r.far(0x86854e, 'O', "XYA");           // obj_sound_and_script
    r.standIn(0x82ba4b, [&](Asm& s) {         // script_return_dispatch
      s.log('D');
      logS(s);
      gm_logDp(s, 0x7a), gm_logDp(s, 0x7c), gm_logDp(s, 0x5a);
      if (c.routine == kReinit) s.op(gm::RTL);
      else gm_done(s);
    });

    Asm& a = r.a;
    // Processes that count their passes. The companions' first kill (mask $00FF) removes the
    // one whose id has the low byte of the picked id $7703; the second ($7705, mask $FFFF)
    // the whole id, not one that differs only above the low byte; the third ($7707, mask
    // $7FFF) those equal but for bit 15.
    const struct {
      uint16_t id;
      bool killed;
    } counters[] = {{0x0103, true},  {0x0204, false}, {0x7705, true}, {0xf705, false},
                    {0x7707, true},  {0xf707, true},  {0x7607, false}};
    for (int k = 0; k < (int)std::size(counters); k++) {
      const uint32_t counter = 0x7e0000 | (uint16_t)(kPasses + 2 * k);
      const std::string pass = "count" + std::to_string(k);  // the stand-ins share one assembler
      uint32_t body = r.code([=](Asm& s) {
        s.label(pass).op24(0xaf, counter).op(0x1a).staLong(counter);  // LDA long, INC A, STA long
        s.lda(0x0001).jsl(kSleep).branch(0x80, pass);                  // BRA
      });
      a.ldy(counters[k].id).lda((uint16_t)body).ldx(0x0087).jsl(kSpawn);
    }
    const uint16_t words[][2] = {
        {0x3aa2, 0x0100}, {0x3aa4, 0xffff}, {0xec9c, 0x0001}, {0xec9e, 0x0004}, {0xeca0, 0x0002},
        {0xeda4, 0x0042}, {0xedb2, 0x0043}, {0x36d0, 0x0007}, {0x3894, 0x0008}, {0x36d4, 0x0009},
        {0x3898, 0x000a}, {0x3f18, 0x0123}, {0x3f1a, 0x0234}, {0x3da8, 0x1111}, {0x3daa, 0x1111}};
    for (auto& w : words) a.lda(w[1]).staAbs(w[0]);
    a.op8(0x64, 0x2a);  // STZ dp
    a.lda(0x0010).staDp(0x2c);  // dp $2C is no object offset
    a.lda(0x0001).staDp(0x7c);
    a.lda(0x5a5a).staDp(0x5a);
    a.log('s');
    logS(a);
    a.jsl(at.entry);
    a.log('r');
    logS(a);
    r.done();

    MachinePair& m = r.go(0x87e000, 0x87e3fe);
    Log log = m.log();
    ASSERT_GE(log.size(), 2u);
    uint16_t s0 = log[1];
    auto w = [&](uint16_t adr) { return m.word(0x7e0000 | adr); };
    if (!c.own) {
      // Back to the caller at once, nothing changed.
      EXPECT_EQ(log, (Log{'s', s0, 'r', s0}));
      EXPECT_EQ(w(0x3aa2), 0x0100);
      EXPECT_EQ(w(0x3aa4), 0xffff);
      EXPECT_EQ(w(0xec9c), 0x0001);
      EXPECT_EQ(w(0xec9e), 0x0004);
      EXPECT_EQ(w(0xeca0), 0x0002);
      continue;
    }
    Log want = {'s', s0, 'C'};
    if (c.routine == kReinit) want.push_back('e');
    for (uint16_t v : clearSequenceLog()) want.push_back(v);
    want.push_back(c.routine == kDrawA ? 't' : 'T');
    want.push_back(c.routine == kDrawA ? 'p' : 'P');
    for (uint16_t v : {'d', 'f', 'm', 'c'}) want.push_back(v);
    if (c.routine == kReinit) want.push_back('y'), want.push_back('z');
    for (uint16_t v : {(uint16_t)'O', (uint16_t)0x1111, (uint16_t)0x2222, (uint16_t)0x0333}) want.push_back(v);
    // The dispatch: the stack as at the caller's JSL, or with its return address kept.
    uint16_t ground = c.routine == kDrawA ? 0x0234 : 0x0123;
    uint16_t dp5a = c.routine == kReinit ? 0x00c8 : 0x5a5a;
    for (uint16_t v : {(uint16_t)'D', (uint16_t)(c.routine == kReinit ? s0 - 6 : s0), ground,
                       (uint16_t)0x0301, dp5a})
      want.push_back(v);
    if (c.routine == kReinit) want.push_back('r'), want.push_back(s0);
    // The process spawned by the clear sequence runs once, in the pass that spawns it
    // (linked after the spawner), and keeps its id: its tag is taken out.
    Log withoutSpawn;
    for (uint16_t v : log)
      if (v != 'S') withoutSpawn.push_back(v);
    EXPECT_EQ(log.size() - withoutSpawn.size(), 1u);
    EXPECT_EQ(w(kSpawnedId), 0x0033);
    // The removed ones stop counting in the pass of the kills; the others count that pass.
    for (int k = 0; k < (int)std::size(counters); k++)
      for (int j = 0; j < (int)std::size(counters); j++)
        if (counters[k].killed && !counters[j].killed) {
          EXPECT_LT(w((uint16_t)(kPasses + 2 * k)), w((uint16_t)(kPasses + 2 * j)))
              << std::hex << counters[k].id << " against " << counters[j].id;
        }
    EXPECT_EQ(withoutSpawn, want);
    switch (c.routine) {
      case kDrawB:
        EXPECT_EQ(w(0x3aa4), 0x0000);  // player 2's side counts, from $FFFF round to 0
        EXPECT_EQ(w(0x3aa2), 0x0100);
        EXPECT_EQ(w(0xec9e), 0x0006);  // the cursor past the entry taken
        EXPECT_EQ(w(0xeca0), 0x0002);
        EXPECT_EQ(w(0x36d0), 0x0042);  // the entry at the old cursor
        EXPECT_EQ(w(0x36d4), 0x00c8);
        EXPECT_EQ(w(0xec9c), 0x0000);  // the request taken after the clear sequence
        EXPECT_EQ(w(0x3da8), 0x0500 - 0x0040);
        EXPECT_EQ(w(0x3daa), 0x1111);
        break;
      case kDrawA:
        EXPECT_EQ(w(0x3aa2), 0x0101);
        EXPECT_EQ(w(0x3aa4), 0xffff);
        EXPECT_EQ(w(0xeca0), 0x0004);
        EXPECT_EQ(w(0xec9e), 0x0004);
        EXPECT_EQ(w(0x3894), 0x0043);
        EXPECT_EQ(w(0x3898), 0x00c8);
        EXPECT_EQ(w(0xec9c), 0x0000);
        EXPECT_EQ(w(0x3daa), 0x0500 + 0x0040);  // player 2 on the other side of the camera value
        EXPECT_EQ(w(0x3da8), 0x1111);
        break;
      case kReinit:
        EXPECT_EQ(w(0x3aa4), 0x0000);
        EXPECT_EQ(w(0xec9c), 0x0001);  // neither the request nor the cursors nor player 1's words
        EXPECT_EQ(w(0xec9e), 0x0004);
        EXPECT_EQ(w(0x36d0), 0x0007);
        EXPECT_EQ(w(0x36d4), 0x0009);
        EXPECT_EQ(w(0x3da8), 0x0500 - 0x0040);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Palette transfers

// The palette buffer's 512 words get distinct colours: word k = $1000 + 2k.
void fillPaletteBuffer(Asm& a) {
  a.ldx(0x0000);
  a.label("fill");
  a.op(0x8a).op(0x18).op16(0x69, 0x1000);  // TXA, CLC, ADC #
  a.op16(0x9d, 0xc0a8);                    // STA abs,X
  a.op(0xe8).op(0xe8).op16(0xe0, 0x0400);  // INX INX CPX #
  a.branch(0xd0, "fill");                  // BNE
}

uint16_t bufferWord(int k) { return (uint16_t)(0x1000 + 2 * k); }

// JSL target with the data bank db; the data bank $7E again afterwards.
void callWithBank(Asm& a, uint32_t target, uint8_t db) {
  a.op16(0xf4, (uint16_t)(db << 8 | db)).op(0xab).op(0xab);  // PEA, PLB, PLB
  a.jsl(target);
  gm_dataBank(a, 0x7e);
}

// Channels 1-7 get a byte count that a transfer of theirs would run down.
void armOtherChannels(Asm& a) {
  for (uint32_t k = 1; k < 8; k++) a.lda(0x0010).staLong(0x004305 + 0x10 * k);
}

void expectOtherChannelsIdle(const MachinePair& m) {
  for (int k = 1; k < 8; k++) EXPECT_EQ(m.t->dma->channel[k].size, 0x0010) << "channel " << k;
}

void paletteImmediates(Machine& r) {
  r.imm(0x87fe1d, 0xc2a8), r.imm(0x87fe23, 0x0200);  // the whole block: second half, 512 bytes
  r.imm(0x87fe2b, 0x007e), r.imm(0x87fe33, 0x0022), r.imm(0x87fe3b, 0x0001);
  r.imm(0x87fe43, 0x0000), r.imm(0x87fe97, 0x0020);  // slot offsets 0 ... 30
  r.imm(0x87fe69, 0x0020), r.imm(0x87fe7f, 0x0022), r.imm(0x87fe84, 0x0001);
  r.imm(0x87fe8c, 0x0048);                            // budget per slot
  for (int s = 0; s < 16; s++) {
    r.romWord(0x87fe9d + 2 * s, (uint16_t)(1 << s));              // slot bits
    r.romWord(0x87fef8 + 2 * s, (uint16_t)(0xc0a8 + 32 * s));     // normal source
    r.romWord(0x87ff18 + 2 * s, (uint16_t)(0xc2a8 + 32 * s));     // alternative source
    r.romWord(0x87ff38 + 2 * s, (uint16_t)(16 * s << 8 | 0x7e));  // bank, colour address
  }
}

TEST(Palette, UploadSendsTheWholeBlockOrEveryRequestedSlot) {
  struct Case {
    const char* what;
    uint16_t full, slots, altEnable, altMask;
  } cases[] = {
      {"whole block requested, slot words set as well", 1, 0x000a, 0, 0},
      {"nothing requested", 0, 0x0000, 0, 0},
      {"slots 1 and 3, normal sources", 0, 0x000a, 0, 0xffff},
      {"alternatives on, slot 3 in the mask", 0, 0x000a, 1, 0x0008},
      {"alternatives on, neither slot in the mask", 0, 0x000a, 1, 0x0020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine r;
    paletteImmediates(r);
    Asm& a = r.a;
    fillPaletteBuffer(a);
    for (int s = 0; s < 16; s++) a.lda(c.slots >> s & 1 ? 0x0001 : 0x0000).staAbs((uint16_t)(0x1b02 + 2 * s));
    a.lda(c.full).staAbs(0x1b64);
    a.lda(c.altEnable).staAbs(0x1b62);
    a.lda(c.altMask).staAbs(0x1b60);
    a.lda(0x0100).staAbs(0x1b58);
    armOtherChannels(a);
    a.record(0x6f40);
    callWithBank(a, 0x87fe15, 0x80);
    a.record(0x6f00);
    r.done();
    MachinePair& m = r.go(0x87fe15, 0x87fe9c);

    const uint16_t* cg = m.t->ppu->cgram;
    std::vector<uint16_t> want(256, 0);
    if (c.full) {
      for (int k = 0; k < 256; k++) want[k] = bufferWord(256 + k);
    } else {
      for (int s = 0; s < 16; s++) {
        if (!(c.slots >> s & 1)) continue;
        bool alt = c.altEnable && (c.altMask >> s & 1);
        for (int k = 0; k < 16; k++) want[16 * s + k] = bufferWord((alt ? 256 : 0) + 16 * s + k);
      }
    }
    EXPECT_EQ(std::vector<uint16_t>(cg, cg + 256), want);
    expectOtherChannelsIdle(m);
    EXPECT_EQ(m.word(0x7e1b64), 0);  // the whole-block request is served once
    int sent = c.full ? 0 : __builtin_popcount(c.slots);
    EXPECT_EQ(m.word(0x7e1b58), 0x0100 + 0x48 * sent);
    for (int s = 0; s < 16; s++) EXPECT_EQ(m.word(0x7e1b02 + 2 * s), c.slots >> s & 1) << s;  // left as they are
    Record before = m.record(0x6f40), after = m.record(0x6f00);
    EXPECT_EQ(after.s, before.s);
    EXPECT_EQ(after.y, before.y);
  }
}

TEST(Palette, UploadAllLeavesTheDataBankAt7EAndTheClearStopsBelowZero) {
  for (uint8_t db : {0x7e, 0x80}) {
    for (uint16_t last : {0x0004, 0x0000}) {
      SCOPED_TRACE(db);
      SCOPED_TRACE(last);
      Machine r;
      r.imm(0x87fecf, 0xc0a8), r.imm(0x87fed5, 0x0040);  // 32 colours from the first half ...
      r.imm(0x87fedb, 0x107e);                            // ... in bank $7E, to colour 16
      r.imm(0x87feea, 0x0022), r.imm(0x87feef, 0x0001);
      r.imm(0x87febd, last);                              // the clear: words last ... 0
      // Both halves of the buffer: the test fills them and reads back the words the clear
      // leaves.
      r.claim(0x7ec0a8, 0x400, "vid_palette_buffer", gm::Use::kGame);
      Asm& a = r.a;
      fillPaletteBuffer(a);
      armOtherChannels(a);
      a.op16(0xf4, (uint16_t)(db << 8 | db)).op(0xab).op(0xab);  // PEA, PLB, PLB
      a.record(0x6f40);
      a.jsl(0x87fecb);
      a.record(0x6f00);
      gm_dataBank(a, 0x7e);
      a.jsl(0x87febd);
      r.done();
      MachinePair& m = r.go(0x87febd, 0x87fef7);

      Record before = m.record(0x6f40), after = m.record(0x6f00);
      EXPECT_EQ(after.db, 0x7e);
      EXPECT_EQ(after.s, before.s);
      const uint16_t* cg = m.t->ppu->cgram;
      std::vector<uint16_t> want(256, 0);
      for (int k = 0; k < 32; k++) want[16 + k] = bufferWord(k);
      EXPECT_EQ(std::vector<uint16_t>(cg, cg + 256), want);
      expectOtherChannelsIdle(m);
      for (int half : {0, 256})
        for (int k = 0; k < 4; k++)
          EXPECT_EQ(m.word(0x7ec0a8 + 2 * (half + k)), 2 * k <= last ? 0 : bufferWord(half + k)) << half + k;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Start of the screen of text: the screen table, HDMA channel 7 and the block of text

// Text block at $7E:3400: "AB", "CD", a paragraph marker, "EF", a marker and the end
// code $FF.
const uint8_t kText[] = {'A', 'B', 0, 'C', 'D', 0, 0x80, 'E', 'F', 0, 0x80, 0xff};

// The ROM constants of the screen start, named, in the order of their instructions. An LDA's
// value and the value A holds before it have bits the other lacks, so that an LDA planted as
// ORA or AND stores something else; where the use fixes the value this cannot hold: a text
// page of $0000 (the routine reads the end word as $00D8), so the font follows a zero A, and
// the enable's shadow is the enable.
struct StartImms {
  // screen_start_f: the mode words, the spawn and its sleep, the last palette word's offset
  uint16_t vblankMode = 0x0005, gameState = 0x0006, scene = 0x0011;
  uint16_t spawnId = 0x0021, spawnAt = 0, spawnBank = 0x0087, spawnSleep = 0x0001, paletteLast = 0x0006;
  // the unpacked block's source and destination; its text page and canvas
  uint16_t unpackFrom = 0x1111, unpackFromBank = 0x2222, unpackTo = 0x4444, unpackToBank = 0x8888;
  uint16_t textPage = 0x0000, font = 0x0f0f, attr = 0x2c00;
  uint16_t height = 0x0012, width = 0x0034, column = 0x0005, row = 0x0006;
  // the two centred lines: canvas slot, vertical position, string, its bank; the block of lines
  uint16_t slot1 = 0x0001, y1 = 0x0002, line1 = 0x5000, bank1 = 0x0081;
  uint16_t slot2 = 0x0002, y2 = 0x0003, line2 = 0x5010, bank2 = 0x0081;
  uint16_t block = 0x3400, blockBank = 0x007e, blockLine = 0x0000;
  // HDMA channel 7: table address, mode, register, bank, the enable and its shadow
  uint16_t table7 = 0xee08, mode7 = 0x0002, register7 = 0x000d, bank7 = 0x007e, enable7 = 0x0080, shadow7 = 0x0080;
  // the sleeps and the checks per cycle
  uint16_t restartSleep = 0x0001, checks = 2, waitSleep = 0x0001, exitSleep = 0x0001;
  // screen_table_open and screen_table_close: steps and sleeps
  uint16_t openSteps = 2, openSleep = 1, closeSteps = 2, closeSleep = 1;
  // screen_table_init: X0, then the line counts and the high bytes of the data words
  uint16_t x0 = 0, count1 = 0x12, count2 = 0x21, high1 = 0x58, count3 = 0x33, high2 = 0x64, count4 = 0x19,
           high3 = 0x6a;
  // text_draw_paragraphs, text_next_line, text_rows_or_bits
  uint16_t top = 0x0011, slot = 0x0004, textBank = 0x007e, lineStep = 0x0008, paragraphStep = 0x0004;
  uint16_t endCode = 0x00ff, toggle = 0x8000, endWord = 0x0100, rowsLast = 0x0004, rowBit = 0x0100;

  void set(Machine& r) const {
    r.imms(0x87fad9, 0x87fc4f,
           {vblankMode, gameState, scene, spawnId, spawnAt, spawnBank, spawnSleep, paletteLast, unpackFrom,
            unpackFromBank, unpackTo, unpackToBank, textPage, font, attr, height, width, column, row, slot1, y1,
            line1, bank1, slot2, y2, line2, bank2, block, blockBank, blockLine, table7, mode7, register7, bank7,
            enable7, shadow7, restartSleep, checks, waitSleep, exitSleep});
    r.imms(0x87fc52, 0x87fca2, {openSteps, openSleep, closeSteps, closeSleep});
    r.imms(0x87fca2, 0x87fcf3, {x0, count1, count2, high1, count3, high2, count4, high3});
    r.imms(0x87fd5b, 0x87fdeb,
           {top, slot, textBank, lineStep, paragraphStep, endCode, toggle, endWord, rowsLast, rowBit});
  }
};

TEST(ScreenStart, BuildsTheScreenSetsUpChannel7AndCyclesUntilStartOrTheEndWord) {
  enum After { kNone, kPressStart, kEndWord };
  struct Case {
    const char* what;
    uint16_t checks;   // checks per showing cycle
    uint16_t pad1, pad2;
    uint16_t endWord;  // what the block's end stores in $00D8
    After cycleEnd;    // what the stand-in of the cycle-end routine changes
    int cycles;        // cycle ends before the exit
    uint16_t countLeft;
    bool oneParagraph = false;  // a toggle without bit 15: the block stops at its first paragraph end
  } cases[] = {
      {"Start on controller 2 at the first check", 2, 0x0000, 0x1000, 0x0100, kNone, 0, 1},
      {"the end word negative wins over Start and the countdown", 2, 0x1000, 0x0000, 0x8000, kNone, 0, 2},
      {"the countdown ends a cycle, then Start", 2, 0x0000, 0x0000, 0x0100, kPressStart, 1, 1},
      {"one check per cycle never looks at the pads", 1, 0x1000, 0x1000, 0x0100, kEndWord, 1, 1},
      {"a held button other than Start: the checks go on, one frame apart", 3, 0x0080, 0x0000, 0x0100, kPressStart,
       1, 2},
      {"the block stops at a paragraph: the end word stays as the start cleared it", 2, 0x0000, 0x0000, 0x0100,
       kPressStart, 1, 1, true},
  };
  // The words text_rows_or_bits ORs its bit into; the second holds it already.
  const uint16_t rows[4] = {0x0001, 0x0102, 0x0003, 0x0004};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine r;
    StartImms im;
    im.spawnAt = (uint16_t)spawnedBody(r);
    im.checks = c.checks, im.endWord = c.endWord;
    if (c.oneParagraph) im.toggle = 0x4000;
    im.set(r);
    for (int k = 0; k < 4; k++) r.romWord(0xd4d265 + 2 * k, (uint16_t)(0x0a01 + k));
    // The words text_rows_or_bits ORs its bit into; the test reads back the one it leaves.
    r.claim(0x7f2b00, 8, "the row words at $7F:2B00 of text_rows_or_bits", gm::Use::kGame);

    r.standIn(0x85a824, [](Asm& s) { s.log('c'), gm_logWord(s, kTick), s.op(gm::RTL); });  // flow_clear_ram_blocks
    r.rtl(0x88a390, 'o');  // obj_reset_all
    r.standIn(0x85c087, [](Asm& s) { s.log('d'), gm_logWord(s, kTick), s.op(gm::RTL); });  // vid_display_off
    r.standIn(0x88ad30, [](Asm& s) {  // unpack_lz
      s.log('u');
      for (uint8_t d : {0x7a, 0x7c, 0x76, 0x78, 0x82}) gm_logDp(s, d);
      s.op(gm::RTL);
    });
    r.standIn(0x888e6f, [](Asm& s) {  // text_line_begin: row, column, width, height
      s.log('b');
      for (uint8_t k : {4, 6, 8, 10}) s.op8(0xa3, k), gm_logAUsingScratch(s);
      s.op(gm::RTL);
    });
    r.standIn(0x888e17, [](Asm& s) { gm_logRegs(s, 'w', "A"), gm_logDp(s, 0xc4), s.op(gm::RTL); });  // text_width
    r.rtl(0x8890f8, 'a', "AYX");   // text_draw_aligned
    r.standIn(0x889329, [](Asm& s) { s.log('r'), gm_logDp(s, 0x18), s.op(gm::RTL); });  // text_scroll_rows
    r.rtl(0x83b8d5, 'z');          // screen_words_clear
    r.rtl(0x85c0e5, 'n');          // vid_display_on
    r.rtl(0x85ca81, 'f');          // proc_restart_fixed_a
    r.rtl(0x85ca8f, 'g');          // proc_restart_fixed_b
    r.standIn(0x85ca68, [](Asm& s) { s.log('G'), gm_logDp(s, 0x36), s.jml(kFarReturn); });  // ...until_gone
    r.standIn(0x87fcf3, [&](Asm& s) {  // the cycle end's far call, in the page's gap
      gm_logRegs(s, 'X', "A");
      gm_logWord(s, 0xee0c), gm_logWord(s, 0xee0f), gm_logWord(s, kTick);
      if (c.cycleEnd == kPressStart) s.lda(0x1000).staAbs(0x3662);
      if (c.cycleEnd == kEndWord) s.lda(0x8000).staAbs(0x00d8);
      s.jml(kFarReturn);
    });

    Asm& a = r.a;
    for (size_t k = 0; k < sizeof kText; k += 2)
      a.lda((uint16_t)(kText[k] | (k + 1 < sizeof kText ? kText[k + 1] : 0) << 8)).staAbs((uint16_t)(im.block + k));
    a.lda(0x0005).staAbs(0x1ae4);
    a.lda(0x5555).staAbs(0x00ae);
    a.lda(0x7777).staAbs(0xc0d0);
    for (int k = 0; k < 4; k++) a.lda(rows[k]).staLong(0x7f2b00 + 2 * k);
    for (int k = 0; k < 16; k += 2) a.lda(0xffff).staAbs((uint16_t)(0xee08 + k));
    a.lda(c.pad1).staAbs(0x3662).lda(c.pad2).staAbs(0x3664);
    // Stale words where the start's own stores must replace them: dp $82 and $18 of the
    // process's block ($0100), the line offset of its text page, the toggle, the end word
    // (negative: read as it stands, it would end the screen at the first check) and the
    // neighbours, which it leaves.
    r.claim(0x7e0068, 2, "dp $68 after the line offset of its text page", gm::Use::kGame);
    for (auto [adr, v] : {std::pair<uint16_t, uint16_t>{0x0182, 0x5a5a}, {0x0118, 0x5a5a}, {0x0066, 0x5a5a},
                          {0x0068, 0x5a5a}, {0x00d8, 0x8000}, {0x00da, 0x8000}, {0x00dc, 0x8000}})
      a.lda(v).staAbs(adr);
    a.lda(0x4242);
    a.far(0x87fad9);
    a.log('E');
    r.done();
    MachinePair& m = r.go(0x87fad9, 0x87fdea);
    auto w = [&](uint32_t adr) { return m.word(adr < 0x10000 ? 0x7e0000 | adr : adr); };

    Log log = m.log(), rest;
    int spawnedRuns = 0;
    for (uint16_t v : log) (v == 'S' ? spawnedRuns++ : (rest.push_back(v), 0));
    EXPECT_EQ(spawnedRuns, 1);
    // The display goes off after the one-frame sleep that follows the spawn.
    ASSERT_GE(rest.size(), 2u);
    const uint16_t t0 = rest[1];
    // The block of lines: two of the first paragraph, one of the second (unless the block
    // stops at the first paragraph's end).
    const uint16_t y2nd = (uint16_t)(im.top + im.lineStep), y3rd = (uint16_t)(y2nd + im.lineStep + im.paragraphStep);
    Log want = {'c', t0, 'o', 'd', (uint16_t)(t0 + 1), 'u', im.unpackFrom, im.unpackFromBank, im.unpackTo,
                im.unpackToBank, 0, 'b', im.row, im.column, im.width, im.height,
                'w', im.slot1, im.slot1, 'a', im.line1, im.y1, im.bank1, 'w', im.slot2, im.slot2, 'a', im.line2, im.y2, im.bank2,
                'w', im.slot, im.slot, 'a', im.block, im.top, im.textBank,
                'w', im.slot, im.slot, 'a', (uint16_t)(im.block + 3), y2nd, im.textBank};
    if (!c.oneParagraph)
      want.insert(want.end(), {'w', im.slot, im.slot, 'a', (uint16_t)(im.block + 7), y3rd, im.textBank});
    want.insert(want.end(), {'r', 0, 'z', 'n', 'f'});
    // The table's second and third words back where the open found them.
    const uint16_t word1 = (uint16_t)(im.high1 << 8), word2 = (uint16_t)(im.high2 << 8);
    // The tick of each cycle's end: the restart's sleep after the display went off, then per
    // cycle the open's steps, one wait per check and the close's steps, each its own sleep.
    const int cycleTicks = im.openSteps * im.openSleep + c.checks * im.waitSleep + im.closeSteps * im.closeSleep;
    for (int k = 0; k < c.cycles; k++) {
      const uint16_t end = (uint16_t)(t0 + 1 + im.restartSleep + (k + 1) * cycleTicks);
      for (uint16_t v : {(uint16_t)'X', word2, word1, word2, end}) want.push_back(v);
    }
    for (uint16_t v : {(uint16_t)'g', (uint16_t)'G', c.countLeft, (uint16_t)'E'}) want.push_back(v);
    EXPECT_EQ(rest, want);

    EXPECT_EQ(w(0x36c2), im.vblankMode);
    EXPECT_EQ(w(0x36c0), im.gameState);
    EXPECT_EQ(w(0x3a7e), im.scene);
    EXPECT_EQ(w(0x1ae4), 0x0006);  // palette slot 2 requested
    for (int k = 0; k < 4; k++) EXPECT_EQ(w(0xc0c8 + 2 * k), 0x0a01 + k);
    EXPECT_EQ(w(0xc0d0), 0x7777);
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(w(0x7f2b00 + 2 * k), 2 * k <= im.rowsLast ? rows[k] | im.rowBit : rows[k]) << k;
    // Text work page: at the end code (or at the second paragraph's line), the last line's
    // address (or that line's), the toggle cleared (or toggled once), the neighbours of the
    // line offset and the toggle as they were.
    EXPECT_EQ(w(0x0066), c.oneParagraph ? 0x0007 : 0x000b);
    EXPECT_EQ(w(0x00d6), im.block + 7);
    EXPECT_EQ(w(0x00da), c.oneParagraph ? im.toggle : 0x0000);
    EXPECT_EQ(w(0x0068), 0x5a5a);
    EXPECT_EQ(w(0x00dc), 0x8000);
    EXPECT_EQ(w(0x00d2), im.font);  // the canvas set-up: font, bits cleared, attributes, last slot
    EXPECT_EQ(w(0x00ae), 0x0000);
    EXPECT_EQ(w(0x00c2), im.attr);
    EXPECT_EQ(w(0x00c4), im.slot);
    EXPECT_EQ(w(kSpawnedId), im.spawnId);
    if (c.cycleEnd != kEndWord) {
      EXPECT_EQ(w(0x00d8), c.oneParagraph ? 0 : c.endWord);
    }
    // The 14 table bytes, the two words back where the open found them, the byte after.
    const uint8_t table[] = {(uint8_t)im.count1, 0, 0, (uint8_t)im.count2, 0, (uint8_t)im.high1, (uint8_t)im.count3, 0,
                             (uint8_t)im.high2, (uint8_t)im.count4, 0, (uint8_t)im.high3, 0, 0, 0xff};
    for (int k = 0; k < 15; k++) EXPECT_EQ(m.byte(0x7eee08 + k), table[k]) << k;
    const DmaChannel& ch = m.t->dma->channel[7];
    EXPECT_EQ(ch.aAdr, im.table7);
    EXPECT_EQ(ch.aBank, im.bank7);
    EXPECT_EQ(ch.bAdr, im.register7);
    EXPECT_EQ(ch.mode, im.mode7);
    EXPECT_FALSE(ch.fromB || ch.indirect || ch.decrement || ch.fixed) << "the parameters: the mode alone";
    for (int k = 0; k < 8; k++) EXPECT_EQ(m.t->dma->channel[k].hdmaActive, k == 7) << k;
    EXPECT_EQ(w(0x1a18), im.shadow7);
  }
}

TEST(ScreenStart, TableStepsMoveTheTwoWordsByFourAndWrap) {
  // Open with n steps, then close with n' steps, far-called from a process.
  struct Case {
    uint16_t w1, w2, open, close;
  } cases[] = {
      {0x5800, 0x6000, 1, 1}, {0x0004, 0xfffc, 2, 1}, {0x0000, 0x0000, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open * 16 + c.close);
    Machine r;
    r.imm(0x87fc52, c.open), r.imm(0x87fc6b, 0x0001);
    r.imm(0x87fc7a, c.close), r.imm(0x87fc7f, 0x0002);
    Asm& a = r.a;
    a.lda(c.w1).staAbs(0xee0c).lda(c.w2).staAbs(0xee0f);
    gm_logWord(a, kTick);
    a.far(0x87fc52);
    gm_logWord(a, 0xee0c), gm_logWord(a, 0xee0f), gm_logWord(a, kTick);
    a.far(0x87fc7a);
    gm_logWord(a, 0xee0c), gm_logWord(a, 0xee0f), gm_logWord(a, kTick);
    r.done();
    MachinePair& m = r.go(0x87fc52, 0x87fc9e);
    uint16_t t0 = m.log().at(0);
    uint16_t o1 = (uint16_t)(c.w1 - 4 * c.open), o2 = (uint16_t)(c.w2 + 4 * c.open);
    // A sleep of one frame resumes a tick later, one of two frames two ticks later; close
    // sleeps before each step.
    EXPECT_EQ(m.log(), (Log{t0, o1, o2, (uint16_t)(t0 + c.open), (uint16_t)(o1 + 4 * c.close),
                            (uint16_t)(o2 - 4 * c.close), (uint16_t)(t0 + c.open + 2 * c.close)}));
  }
}

// ---------------------------------------------------------------------------------------
// Decimal digit split

TEST(DecimalDigits, CountsEachPlaceByRepeatedSubtraction) {
  const uint16_t values[] = {0, 9, 10, 99, 100, 1000, 9999, 10000, 12345, 65535};
  Machine r;
  const uint32_t cmp[] = {0x87ea7f, 0x87ea8b, 0x87ea97, 0x87eaa3}, sbc[] = {0x87ea84, 0x87ea90, 0x87ea9c, 0x87eaa8};
  const uint16_t place[] = {10000, 1000, 100, 10};
  for (int k = 0; k < 4; k++) r.imm(cmp[k], place[k]), r.imm(sbc[k], place[k]);
  Asm& a = r.a;
  for (uint16_t v : values) {
    for (uint8_t d : {0x0a, 0x0c, 0x0e, 0x10, 0x12}) a.lda(0xeeee).staDp(d);  // stale words
    a.ldx(0x1234).ldy(0x5678).lda(v);
    a.op(0x38);  // SEC: the carry comes back clear
    a.jsl(0x87ea75);
    gm_logRegs(a, 'v', "AXY");                              // keeps the carry
    gm_logCarry(a);
    for (uint8_t d : {0x12, 0x10, 0x0e, 0x0c, 0x0a}) gm_logDp(a, d);
  }
  r.done();
  MachinePair& m = r.go(0x87ea75, 0x87eab1);
  Log want;
  for (uint16_t v : values) {
    Log one = {'v', (uint16_t)(v % 10), 0x1234, 0x5678, 0, (uint16_t)(v / 10000), (uint16_t)(v / 1000 % 10),
               (uint16_t)(v / 100 % 10), (uint16_t)(v / 10 % 10), (uint16_t)(v % 10)};
    want.insert(want.end(), one.begin(), one.end());
  }
  Log log = m.log();
  ASSERT_EQ(log.size(), want.size());
  for (size_t k = 0; k < log.size(); k++) EXPECT_EQ(log[k], want[k]) << "value " << values[k / 10] << ", word " << k % 10;
}

}  // namespace
