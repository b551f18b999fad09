// The object task spawner, the guarded hit tests, the scripted copy into a child link and
// the task-start body with its preset run, each in a process of the kernel with stand-ins
// for the services of other pages; every run is compared, step by step, with the same
// image interpreted.
#include <gtest/gtest.h>

#include "bank80_machine.h"

using namespace b80;

namespace {

constexpr uint32_t kSpawnTask = 0x80f482, kGuardB = 0x80f406, kGuard = 0x80f457, kCopyScripted = 0x80f4b4;
constexpr uint32_t kJsrCaller = gm::kCallers80.lo;  // a caller in bank $80 for the JSR form
// The test's own words, in the tests' buffers.
constexpr uint16_t kHitFlag = 0x6800;      // bit 0: the stand-in hit tests return carry set
constexpr uint16_t kRegs = 0x6802;         // A, X, Y right after a call
constexpr uint16_t kStamp = 0x4638, kType = 0x52c8, kLink = 0x4188;

// obj_pick_by_side as its contract states: dp $0A = A, dp $0E = X; A (and dp $0A) = the
// second value unless dp $2A is 0; X = dp $2A.
void pickBySide(B80Run& r) {
  Asm& s = r.at(0x85c80f);
  s.staDp(0x0a).op8(0x86, 0x0e);  // STX $0E
  s.ldaDp(0x2a).branch(0xf0, "pick_first");
  s.ldaDp(0x0e).staDp(0x0a).branch(0x80, "pick_done");
  s.label("pick_first").ldaDp(0x0a);
  s.label("pick_done").op8(0xa6, 0x2a).op(0x6b);  // LDX $2A, RTL
}

// A stand-in that logs its tag and A and returns by RTL.
void tagA(B80Run& r, uint32_t service, uint16_t tag) {
  gm_logTagA(r.at(service), tag, true);
  r.s.op(0x6b);
}

void saveRegs(Asm& a) {
  a.staAbs(kRegs).stxAbs(kRegs + 2).styAbs(kRegs + 4);
  for (int k = 0; k < 3; k++) gm_logWord(a, (uint16_t)(kRegs + 2 * k));
}

}  // namespace

// proc_spawn_object_task: the id by the spawner's side, the second object, partner, object
// and its stamp in the new block, $5A and $78 cleared there whatever they held, the
// spawner's dp $6C cleared; without a free block the same stores go to $7E:0000 + offset.
TEST(ObjectTasks, SpawnerHandsTheTaskItsObjectStampAndSideId) {
  struct Case {
    const char* what;
    uint16_t side;
    bool noBlock;
    uint16_t id;
  } cases[] = {
      {"first side", 0x0000, false, 0x0a01},
      {"second side", 0x0004, false, 0x0b02},
      {"no free block", 0x0004, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B80Run r;
    gm_imm(r.image, 0x80f484, 0x0a01);
    gm_imm(r.image, 0x80f487, 0x0b02);
    r.set(kStamp + 6, 0xbeef);
    for (uint16_t blk : {(uint16_t)0x0000, (uint16_t)0x0200}) {  // junk where $5A and $78 go
      r.set(blk + 0x5a, 0x5a5a);
      r.set(blk + 0x78, 0x7878);
    }
    if (c.noBlock) r.set(kFreeList, 0);
    Asm& p = r.s;
    p.lda(c.side).staDp(0x2a).lda(0x0006).staDp(0x32);
    p.lda(0x0008).staDp(0x62).lda(0x0123).staDp(0x68).lda(0x7777).staDp(0x6c);
    p.ldaAdr("T").ldx(0x0088).jsl(kSpawnTask);
    saveRegs(p);
    gm_logDp(p, 0x6c);
    p.lda(0x0001).jsl(kSleep);  // the task runs in this pass
    gm_done(p);
    p.label("T").log('T');
    p.op(0x7b), gm_logA(p);  // TDC: the task's block
    for (uint8_t d : {0x2a, 0xb0, 0x62, 0x68, 0x5a, 0x78, 0x02}) gm_logDp(p, d);
    p.jml(kExit);
    pickBySide(r);
    MachinePair& m = r.go();
    if (c.noBlock) {
      EXPECT_EQ(m.log(), (std::vector<uint16_t>{0xbeef, 0x0000, 0x0006, 0x0000}));
      EXPECT_EQ(m.word(0x7e0062), 0x0008);
      EXPECT_EQ(m.word(0x7e0068), 0x0123);
      EXPECT_EQ(m.word(0x7e005a), 0x0000);
      EXPECT_EQ(m.word(0x7e0078), 0x0000);
      EXPECT_EQ(m.word(0x7e002a), 0x0006);
      EXPECT_EQ(m.word(0x7e00b0), 0xbeef);
    } else {
      EXPECT_EQ(m.log(), (std::vector<uint16_t>{0xbeef, 0x0200, 0x0006, 0x0000, 'T', 0x0200, 0x0006, 0xbeef, 0x0008,
                                                0x0123, 0x0000, 0x0000, c.id}));
    }
  }
}

// The two guards: no hit test when the second object has the fixed type, or has the second
// type and a process of the fixed id holds it; otherwise the test's own carry, entered with
// dp $0A = the argument and the box words dp $0E, $12 kept.
TEST(ObjectTasks, GuardsSkipTheHitTestForAFixedTypeOrAHeldObject) {
  struct Case {
    const char* what;
    uint16_t type, holderId, holderObj, hit;
    bool tested;
  } cases[] = {
      {"fixed type", 0x0011, 0x0033, 0x0008, 1, false},
      {"second type, held by the fixed id", 0x0022, 0x0033, 0x0008, 1, false},
      {"second type, held by another id", 0x0022, 0x0034, 0x0008, 1, true},
      {"second type, the id holding another object", 0x0022, 0x0033, 0x000a, 0, true},
      {"other type", 0x0044, 0x0033, 0x0008, 1, true},
  };
  for (bool jsr : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(jsr ? "JSR form, " : "JSL form, ") + c.what);
      B80Run r;
      gm_imm(r.image, 0x80f3e3, 0x0011);  // obj_other_type_is: the fixed type
      gm_imm(r.image, 0x80f35e, 0x0022);  // proc_exists_for_other: the type and the id
      gm_imm(r.image, 0x80f370, 0x0033);
      Asm caller(kJsrCaller);
      caller.op16(0x20, (uint16_t)kGuardB).op(0x6b);  // JSR, RTL
      caller.finish(r.image);
      r.set(kType + 8, c.type);
      r.spawnHolder(c.holderId, c.holderObj);
      Asm& p = r.s;
      p.lda(0x0004).staDp(0x2a).lda(0x0008).staDp(0x62);
      p.lda(0x0e0e).staDp(0x0e).lda(0x1212).staDp(0x12).lda(0x0a0a).staDp(0x0a);
      p.lda(c.hit).staAbs(kHitFlag);
      p.lda(0x0042).jsl(jsr ? kJsrCaller : kGuard);
      gm_logCarry(p);
      for (uint8_t d : {0x0a, 0x0e, 0x12}) gm_logDp(p, d);
      gm_done(p);
      for (uint32_t test : {0x84e581u, 0x84e5d4u}) {
        Asm& s = r.at(test);
        gm_logA(s);
        for (uint8_t d : {0x0a, 0x0e, 0x12}) gm_logDp(s, d);
        s.op24(0xaf, 0x7e0000 | kHitFlag).op(0x4a).op(0x6b);  // LDA long, LSR A, RTL
      }
      MachinePair& m = r.go();
      std::vector<uint16_t> expect;
      if (c.tested) expect = {0x0042, 0x0042, 0x0e0e, 0x1212};
      std::vector<uint16_t> tail = {(uint16_t)(c.tested ? c.hit : 0), 0x0042, 0x0e0e, 0x1212};
      expect.insert(expect.end(), tail.begin(), tail.end());
      EXPECT_EQ(m.log(), expect);
    }
  }
}

// obj_child_copy_scripted: a list selected for the copy, the copy made in the first free
// link c, b, a, else in a flagged one after its holder is removed, set up from the own
// object and initialised; only dp $2E comes back, dp $30 keeps the selected bank.
TEST(ObjectTasks, ScriptedCopyTakesAFreeOrFlaggedLinkAndRestoresOnlyTheListWord) {
  struct Case {
    const char* what;
    uint16_t own, c, b, a;
    uint16_t slot;     // 0: no copy
    uint16_t removed;  // the flagged holder taken off the list, 0: none
  } cases[] = {
      {"all free, own object 0", 0x0000, 0, 0, 0, 0x0010, 0},
      {"all free, own object 4", 0x0004, 0, 0, 0, 0x0010, 0},
      {"c held, b free", 0x0004, 0x0040, 0, 0x0050, 0x0012, 0},
      {"c held, b flagged, a held", 0x0004, 0x0040, 0x8016, 0x0050, 0x0012, 0x0016},
      {"all held", 0x0004, 0x0040, 0x0042, 0x0050, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B80Run r;
    std::vector<uint8_t>& im = r.image;
    gm_imm(im, 0x80f4b7, 0x0015);  // the copy's script number
    gm_imm(im, 0x80f758, 0x7fff);  // the flagged holder's mask
    gm_imm(im, 0x80f775, 0x7fff);  // obj_child_copy_at: animation mask, sort key, palette,
    gm_imm(im, 0x80f77f, 0x0050);  // speeds and box words, flags mask
    gm_imm(im, 0x80f785, 0xffff);
    gm_imm(im, 0x80f78b, 0x0000);
    gm_imm(im, 0x80f7a9, 0xffdf);
    r.romWord(0x86ec40 + c.own, 0x0014);  // link a, b, c slots of the owner
    r.romWord(0x86ec58 + c.own, 0x0012);
    r.romWord(0x86ec70 + c.own, 0x0010);
    r.romWord(0x80f7e4 + 3 * 4, 0x0f10);  // group words of type 3
    r.romWord(0x80f7e4 + 3 * 4 + 2, 0x0f20);
    for (uint16_t s : {0x10, 0x12, 0x14}) r.romWord(0x86ecd0 + s, (uint16_t)(0x0d00 | s));
    r.set(0x3400, 0x8005);  // the selected list's first word
    r.set(0x1a22, 0x8000);  // the mark, cleared by the routine
    r.set(kLink + 0x10, c.c), r.set(kLink + 0x12, c.b), r.set(kLink + 0x14, c.a);
    r.set(kType + c.own, 0x0003), r.set(0x5480 + c.own, 0x4001), r.set(0x5538 + c.own, 0xffff);
    for (uint16_t s : {0x10, 0x12, 0x14}) {
      r.set(0x45f0 + s, 0x1111), r.set(0x4608 + s, 0x2222), r.set(0x4620 + s, 0x0005);
      for (uint16_t f : {0x3c38, 0x3cf0, 0x4668, 0x4980, 0x4c98, 0x4fb0}) r.set(f + s, 0x9999);
    }
    Asm& p = r.s;
    p.lda(c.own).staDp(0x2a).lda(0x4321).staDp(0x2e).lda(0x0088).staDp(0x30);
    p.lda(0x3232).staDp(0x32).lda(0x6c6c).staDp(0x6c);
    p.jsl(kCopyScripted);
    gm_logCarry(p);
    for (uint8_t d : {0x32, 0x6c, 0x2e, 0x30, 0x36, 0x38}) gm_logDp(p, d);
    gm_done(p);
    {  // script_select_alt: the list at $7E:3400
      Asm& s = r.at(0x8895a0);
      gm_logTagA(s, 'S', true);
      s.lda(0x3400).staDp(0x2e).lda(0x007e).staDp(0x30).op(0x6b);
    }
    tagA(r, 0x85c2ff, 'C');  // obj_copy_position_to
    tagA(r, 0x888574, 'L');  // obj_list_remove
    {  // obj_init_x_b: logs X
      Asm& s = r.at(0x888495);
      s.op(0x8a);  // TXA
      gm_logTagA(s, 'I', true);
      s.op(0x6b);
    }
    MachinePair& m = r.go();
    std::vector<uint16_t> expect = {'S', 0x0015};
    if (c.removed) expect.insert(expect.end(), {'L', c.removed});
    if (c.slot) expect.insert(expect.end(), {'C', c.slot, 'I', c.slot});
    uint16_t s = c.slot;
    expect.insert(expect.end(), {(uint16_t)(s ? 1 : 0), s, (uint16_t)(s ? s : 0x6c6c), 0x4321, 0x007e, 0x3400, 0x007e});
    EXPECT_EQ(m.log(), expect);
    if (!s) {
      EXPECT_EQ(m.word(0x7e0000 | (kLink + 0x10)), c.c);
      continue;
    }
    auto w = [&](uint16_t field) { return m.word(0x7e0000 | (uint16_t)(field + s)); };
    EXPECT_EQ(w(kLink), s);  // the mark was cleared first
    EXPECT_EQ(w(kType), 0x0003);
    EXPECT_EQ(w(0x52f8), 0x0005);
    EXPECT_EQ(w(0x53b0), 0x0006);
    EXPECT_EQ(w(0x4650), 0x0050);
    EXPECT_EQ(w(0x5608), 0xffff);
    for (uint16_t f : {0x3c38, 0x3cf0, 0x4668, 0x4980, 0x4c98, 0x4fb0}) EXPECT_EQ(w(f), 0x0000) << std::hex << f;
    EXPECT_EQ(w(0x5480), 0x4001);
    EXPECT_EQ(w(0x5538), 0xffdf);
    EXPECT_EQ(w(0x55f0), c.own ? 0x0f20 : 0x0f10);
    EXPECT_EQ(w(0x3da8), 0x1111);
    EXPECT_EQ(w(0x3f18), 0x2222);
    EXPECT_EQ(w(0x4620), 0x0000);
    EXPECT_EQ(w(0x4170), 0x0d00 | s);
  }
}

// The task-start body from both entries: the reset (dp $32 cleared first, so no flip),
// the sound of the first entry only, $80:FBC3 with the start address, a task for the own
// object at the address kept in dp $36 whatever $80:FBC3 leaves, the action code, the
// sleep, and the preset run with its two operands.
TEST(ObjectTasks, TaskStartBodyStartsItsTaskAtTheKeptAddressAndRunsThePreset) {
  for (bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "entry $80:F85C" : "entry $80:F871");
    B80Run r;
    std::vector<uint8_t>& im = r.image;
    Asm& p = r.s;
    p.lda(0x0004).staDp(0x2a).lda(0x5555).staDp(0x32).lda(0x1234).staDp(0x36);
    p.far(sound ? 0x80f85c : 0x80f871);
    p.log('p');
    for (uint8_t d : {0x78, 0x32, 0x36}) gm_logDp(p, d);
    gm_done(p);
    p.label("T").log('T');
    for (uint8_t d : {0x2a, 0xb0, 0x78, 0x02}) gm_logDp(p, d);
    gm_logWord(p, kTick);
    p.jml(kExit);
    uint16_t task = (uint16_t)p.labels["T"];
    gm_imm(im, 0x80f85e, 0x0a11);  // action codes of the two entries
    gm_imm(im, 0x80f873, 0x0a22);
    gm_imm(im, 0x80f865, 0x0055);  // sound number
    gm_imm(im, 0x80f86c, task);    // start addresses
    gm_imm(im, 0x80f87a, task);
    gm_imm(im, 0x80f892, 0x0088);  // start bank
    gm_imm(im, 0x80f89d, 0x0003);  // frames
    gm_imm(im, 0x80f400, 0x0ace);  // script_set_arg78_b
    gm_imm(im, 0x80fbe9, 0x0000);  // script_run_preset: list and frames per entry
    gm_imm(im, 0x80fbec, 0x0004);
    gm_imm(im, 0x80f484, 0x0a01);
    gm_imm(im, 0x80f487, 0x0b02);
    pickBySide(r);
    r.set(kStamp + 4, 0xbeef);
    {  // obj_reset_grounded_a: dp $78 = A
      Asm& s = r.at(0x82d1af);
      s.staDp(0x78);
      gm_logTagA(s, 'R', true);
      gm_logDp(s, 0x32);
      s.op(0x6b);
    }
    tagA(r, 0x888d49, 'F');  // obj_flip_facing
    tagA(r, 0x86fd7d, 'S');  // snd_obj_request
    {  // the interpreted routine: leaves other A and dp $32
      Asm& s = r.at(0x80fbc3);
      gm_logTagA(s, 'C', true);
      gm_logDp(s, 0x32), gm_logDp(s, 0x36);
      s.lda(0x9999).staDp(0x32).lda(0xaaaa).jml(kFarReturn);
    }
    {  // script_run_from_select
      Asm& s = r.at(0x888b2f);
      s.op8(0x86, 0x0e);  // STX $0E
      gm_logTagA(s, 'P', true);
      gm_logDp(s, 0x0e), gm_logDp(s, 0x78);
      gm_logWord(s, kTick);
      s.jml(kFarReturn);
    }
    MachinePair& m = r.go();
    std::vector<uint16_t> log = m.log();
    std::vector<uint16_t> expect = {'R', (uint16_t)(sound ? 0x0a11 : 0x0a22), 0x0000};
    if (sound) expect.insert(expect.end(), {'S', 0x0055});
    ASSERT_GE(log.size(), expect.size() + 17);
    uint16_t tickTask = log[expect.size() + 9];
    expect.insert(expect.end(), {'C', task, 0x0000, task, 'T', 0x0004, 0xbeef, 0x0000, 0x0b02, tickTask, 'P', 0x0000,
                                 0x0004, 0x0ace, (uint16_t)(tickTask + 3), 'p', 0x0ace, 0x0004, task});
    EXPECT_EQ(log, expect);
  }
}
