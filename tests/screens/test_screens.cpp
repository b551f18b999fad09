// Front-end screens of bank $83 on the whole machine, translated against interpreted: a
// driver makes the scheduler passes with the pad words it sets before each one, and a
// process far-calls the screen; the services of banks without listings are stand-ins that
// log what the screen hands them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/screens/screen_run.h"

using namespace scr;

// The countdown screen runs only when a record word holds the tested value; its text page
// then takes each player's block by that player's record word (0, the compared value, any
// other) and the closing lines' x from the last B block drawn, else from what the field
// held. The run is followed until the screen switches the display on.
TEST(CountdownScreen, EntryCheckAndTextBlocksByRecordWords) {
  enum : uint16_t { H = 0x1000, A1 = 0x1100, B1 = 0x1200, C1 = 0x1300, A2 = 0x2100, B2 = 0x2200, C2 = 0x2300, T = 0x3000 };
  struct Line {
    uint32_t start;
    uint16_t id;
    bool xdp;
  };
  const Line lines[] = {
      {0x83dad1, H + 1, false},  {0x83daea, H + 2, false},  {0x83db17, A1 + 1, false}, {0x83db30, A1 + 2, false},
      {0x83db49, A1 + 3, false}, {0x83db65, B1 + 1, false}, {0x83db7e, B1 + 2, false}, {0x83db97, B1 + 3, false},
      {0x83dbb8, C1 + 1, false}, {0x83dbd1, C1 + 2, false}, {0x83dbea, C1 + 3, false}, {0x83dc03, C1 + 4, false},
      {0x83dc29, A2 + 1, false}, {0x83dc42, A2 + 2, false}, {0x83dc5b, A2 + 3, false}, {0x83dc77, B2 + 1, false},
      {0x83dc90, B2 + 2, false}, {0x83dca9, B2 + 3, false}, {0x83dcd0, C2 + 1, false}, {0x83dce9, C2 + 2, false},
      {0x83dd02, C2 + 3, false}, {0x83dd1b, C2 + 4, false}, {0x83dd36, T + 1, true},   {0x83dd56, T + 2, true},
  };
  constexpr uint16_t kX1 = 0x0040, kX2 = 0x0050, kXOld = 0x0077, kXStep = 0x0008, kFlag = 0x00aa, kFlagOld = 0x1234;
  struct Case {
    const char* what;
    uint16_t r1, r2, tested, c1, c2;
    bool runs;
    uint16_t p1, p2, x;  // blocks drawn and the closing lines' x
  };
  const Case cases[] = {
      {"neither word holds the tested value", 3, 4, 5, 5, 5, false, 0, 0, 0},
      {"the first word holds it", 5, 3, 5, 5, 5, true, B1, C2, kX1},
      {"the second word holds it", 0, 5, 5, 5, 5, true, A1, B2, kX2},
      {"both words: B2's x", 5, 5, 5, 5, 5, true, B1, B2, kX2},
      {"C1 and B2", 3, 5, 5, 5, 5, true, C1, B2, kX2},
      {"no B block: the field's old x", 3, 0, 3, 5, 5, true, C1, A2, kXOld},
      {"a zero word takes A1 even when 0 is compared", 0, 7, 0, 0, 0, true, A1, C2, kXOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    r.imm(0x83da41, c.tested);
    r.imm(0x83da4e, 0x0042);  // game_state
    r.imm(0x83da79, 1);       // frames
    r.imm(0x83da93, 0);       // palette words - 1: one word
    r.imm(0x83daac, kText);
    r.imm(0x83db0f, c.c1);
    r.imm(0x83dbb0, kX1);
    r.imm(0x83dc21, c.c2);
    r.imm(0x83dcc2, kFlag);
    r.imm(0x83dcc8, kX2);
    r.imm(0x83dd51, kXStep);
    r.imm(0x83dd9c, 2);  // byte count of the page upload
    for (const Line& l : lines) {
      if (!l.xdp) r.imm(l.start + 7, 0);
      r.imm(l.start + (l.xdp ? 12 : 13), l.id);
    }
    r.driver(0x83da3b,
             {{kRecord1, c.r1}, {kRecord2, c.r2}, {kGameState, 0xbeef}, {kSndMode, 0}, {kSideFlag, kFlagOld},
              {(uint16_t)(kText + 0xd6), kXOld}},
             {}, 0, 4);
    r.imm(0x83da6c, 0x0055);  // the screen's process: ends at once
    r.imm(0x83da6f, (uint16_t)r.q());
    r.imm(0x83da72, 0x0088);
    mathEqualEither(r);
    for (uint32_t svc : {0x85c6b3u, 0x85a824u, 0x88a390u, 0x85a67fu, 0x84fd0au, 0x85c087u, 0x8892d0u, 0x888e6fu,
                         0x888e17u})
      rtl(r, svc);
    Asm& draw = r.at(0x889183);  // text_draw: the string address and x
    draw.op8(0xa3, 0x04);
    gm_logA(draw);
    draw.op(0x8a);
    gm_logA(draw);
    draw.op(0x6b);
    Asm& on = r.at(0x85c0e5);  // vid_display_on: the end of the followed run
    on.lda('V');
    gm_logA(on);
    on.op(gm::STP);
    MachinePair& m = r.go();

    std::vector<uint16_t> want;
    if (!c.runs) {
      want = {'D'};
      EXPECT_EQ(m.word(0x7e0000 | kGameState), 0xbeef);
    } else {
      auto block = [&](uint16_t b) {
        int n = b == C1 || b == C2 ? 4 : 3;
        for (int k = 1; k <= n; k++) want.insert(want.end(), {(uint16_t)(b + k), 0});
      };
      want = {H + 1, 0, H + 2, 0};
      block(c.p1);
      block(c.p2);
      want.insert(want.end(), {T + 1, c.x, T + 2, (uint16_t)(c.x + kXStep), 'V'});
      EXPECT_EQ(m.word(0x7e0000 | kGameState), 0x0042);
      EXPECT_EQ(m.word(0x7e0000 | kSideFlag), c.p2 == B2 ? kFlag : kFlagOld);
      EXPECT_EQ(m.word(0x7e0000 | (kText + 0xd2)), 1);  // the digits' font: 0 incremented
    }
    EXPECT_EQ(m.log(), want);
    m.expectTranslated({{0x83da3b, 0x83df5a}});
  }
}

// The choice screen's loop over a table of held pad words: new presses of either
// controller move the cursor right or left within the row (each move a sound), a face
// button or Start ends the screen, and passes without a move count down the idle time.
namespace {

constexpr uint16_t kLast = 3, kStep = 0x0010, kX0 = 0x0040, kCursor = 0x0010, kChoice = 0xf5a6, kEndSleep = 3;

// The choice screen's sleeps of one frame (the end's of kEndSleep), one palette word, the
// string block, the idle passes, the end and move sounds as tags, the row's last index, the
// step and the first x.
void choiceImmediates(ScreenRun& r, uint16_t idle) {
  for (uint32_t at : {0x83e07cu, 0x83e1d9u, 0x83e1ebu, 0x83e206u}) r.imm(at, 1);
  r.imm(0x83e238, kEndSleep);
  r.imm(0x83e096, 0);
  r.imm(0x83e0af, kText);
  r.imm(0x83e1fd, idle);
  r.imm(0x83e22a, 'E');
  r.imm(0x83e270, 'R');
  r.imm(0x83e28b, 'L');
  r.imm(0x83e25d, kLast);
  r.imm(0x83e26a, kStep);
  r.imm(0x83e285, kStep);
  r.imm(0x83e2b1, kX0);
}

}  // namespace

TEST(ChoiceScreen, PadWordsMoveConfirmAndTimeOut) {
  constexpr uint16_t R = 0x0100, L = 0x0200, A = 0x0080, B = 0x8000, X = 0x0040, Y = 0x4000, ST = 0x1000,
                     SEL = 0x2000, LS = 0x0020, RS = 0x0010, UP = 0x0800;
  struct Case {
    const char* what;
    uint16_t idle;
    std::vector<Pads> pads;  // held words, one per pass of the loop
    std::string sounds;
    uint16_t index;
    int endPass;  // the loop pass that ended the screen
  };
  const Case cases[] = {
      {"no presses: the time-out after idle + 1 passes", 2, {}, "E", 0, 2},
      {"two moves right, then A", 9, {{R, 0}, {0, 0}, {R, 0}, {0, 0}, {A, 0}}, "RRE", 2, 4},
      {"Left at index 0 does not count toward the time-out", 1, {{L, 0}, {0, 0}, {L, 0}, {0, 0}}, "E", 0, 3},
      {"Right at the last index does nothing and does not count",
       1,
       {{R, 0}, {0, R}, {R, 0}, {0, R}, {0, 0}, {0, 0}},
       "RRRE",
       kLast,
       5},
      {"Right and Left together: only Right", 9, {{R | L, 0}, {0, 0}, {B, 0}}, "RE", 1, 2},
      {"Right with a confirm button moves and goes on", 9, {{R | A, 0}, {0, 0}, {B, 0}}, "RE", 1, 2},
      {"a held Right moves once; Start ends", 9, {{R, 0}, {R, 0}, {R, 0}, {R | ST, 0}}, "RE", 1, 3},
      {"Select, L, R and Up neither move nor end", 3, {{SEL, 0}, {LS | RS, 0}, {UP, UP}, {0, 0}}, "E", 0, 3},
      {"player 2 steers and confirms", 9, {{0, R}, {0, 0}, {0, R}, {0, 0}, {0, X}}, "RRE", 2, 4},
      {"back left, then Y", 9, {{R, 0}, {0, 0}, {R, 0}, {0, 0}, {0, L}, {0, 0}, {Y, 0}}, "RRLE", 1, 6},
      {"a button held over a Right move is no new press after it", 9,
       {{R | A, 0}, {A, 0}, {A | R, 0}, {A, 0}, {B, 0}}, "RRE", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    choiceImmediates(r, c.idle);
    // Sleeps of the set-up: the loop's first pass is the fifth scheduler pass.
    const int loopStart = 4;
    r.driver(0x83e051, {{kSndMode, 0}, {kChoice, 0xffff}}, c.pads, loopStart,
             loopStart + (int)c.pads.size() + c.idle + 4);
    r.imm(0x83e06f, 0x0055);
    r.imm(0x83e072, (uint16_t)r.q());
    r.imm(0x83e075, 0x0088);
    for (uint32_t svc : {0x85c6b3u, 0x85a824u, 0x88a390u, 0x85a67fu, 0x84fd0au, 0x85c087u, 0x8892d0u, 0x888e6fu,
                         0x888e17u, 0x889183u, 0x889329u, 0x88848eu, 0x85c72bu, 0x888798u, 0x85c0e5u, 0x85ca81u,
                         0x84fd34u, 0x85c6f7u, 0x85ca8fu, 0x85c11du})
      rtl(r, svc);
    r.at(0x80f6cf).ldx(kCursor).op8(0x86, 0x32).op(0x38).op(0x6b);  // obj_child_copy_two: the copy, carry set
    for (uint32_t svc : {0x86fd3du, 0x84fe2au}) {  // the move sounds and the end sound
      Asm& b = r.at(svc);
      gm_logA(b);
      b.op(0x6b);
    }
    r.at(0x85ca68).jml(kFarReturn);  // proc_wait_until_gone: nothing to wait for
    MachinePair& m = r.go();

    EXPECT_EQ(logText(m.log()), c.sounds + "D");
    EXPECT_EQ(m.word(0x7e0000 | kChoice), c.index);
    EXPECT_EQ(m.word(0x7e0000 | (0x3da8 + kCursor)), (uint16_t)(kX0 + kStep * c.index));
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x80)), c.index);
    // The end path sleeps kEndSleep frames: the process finishes kEndSleep passes after the
    // ending one.
    EXPECT_EQ((int)m.word(0x7e0000 | kEndTick) - (kTickBase + 1) - (loopStart + kEndSleep), c.endPass);
    m.expectTranslated({{0x83e001, 0x83e2cf}, {0x83edac, 0x83ee91}});
  }
}

// The set-up before the choice loop: the cells, the palette row copied from its ROM table
// with the word at X = 0, the number drawn, the string block's fields, the line and the nine
// strings with their slots, positions and font variant, the scrolled rows of slot 0, the
// cursor made from the owner's copy; the music and the two driver commands only outside the
// quiet sound mode. A confirm at the first pass ends it with the end sound and the shake.
TEST(ChoiceScreen, SetUpDrawsTheTextAndMakesTheCursor) {
  constexpr uint16_t kState = 0x0031, kVblank = 0x0032, kScene = 0x0033, kFont = 0x0041, kFont7 = 0x0047,
                     kAttr = 0x2400, kOwner = 0x0006, kNumber = 0x1357, kPalX = 6;
  constexpr uint16_t kLine[4] = {0x0003, 0x001c, 0x0002, 0x0005};  // height, width, column, row
  constexpr uint16_t kShakeArg = 0x0305;
  // The screen's own spawn: the pool's next block after the screen's process, with this id.
  constexpr uint16_t kSpawned = kBlock + 0x100, kSpawnedId = 0x0055;
  for (uint16_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    ScreenRun r;
    choiceImmediates(r, 9);
    // The palette row the set-up copies and the words on either side, which it leaves.
    r.claim(0x7ec166, 0xc172 - 0xc166, "vid_palette_buffer at $C166: the copied row and its neighbours",
            gm::Use::kGame);
    std::vector<uint16_t> strings;
    for (uint16_t k = 0; k < 9; k++) {
      if (k == 6) strings.push_back(kFont7);
      strings.insert(strings.end(), {(uint16_t)(0x10 + k), (uint16_t)(0x20 + k), (uint16_t)(0x30 + k),
                                     (uint16_t)(0x4000 + 0x100 * k), (uint16_t)(0x00c0 + k)});
    }
    r.imms(0x83e0d7, 0x83e1c1, strings);
    r.imms(0x83e295, 0x83e2d0, {kOwner, 0x0077, kX0, 0x0090, 0x0099, 0x00aa});
    r.imm(0x83e231, kShakeArg);
    r.imms(0x83e010, 0x83e02d, {0x00ff, 0x00ff, 0x0044, 0xe02d, 0x0083});
    for (uint16_t k = 0; k <= kPalX; k += 2) r.romWord(0xd4d22d + k, (uint16_t)(0x0c00 + k));
    const int loopStart = 4;
    r.driver(0x83e051,
             {{kSndMode, mode}, {kChoice, 0xffff}, {0x38aa, kNumber}, {0x1aee, 0x0004}, {0xeca4, 0x0009},
              {0x1a22, 0x0005}, {(uint16_t)(kText + 0xae), 0x7777}, {0xc166, 0x5555}, {0xc170, 0x6666},
              {kBlock + 0x18, 0x7777}, {kBlock + 0x80, 0x0003}, {0x3c38 + kCursor, 0x1111}, {0x3cf0 + kCursor, 0x2222}},
             {{0x0080, 0}}, loopStart, loopStart + 8);
    r.imms(0x83e051, 0x83e0d7,
           {kState, kVblank, kScene, kSpawnedId, (uint16_t)r.q(), 0x0088, 1, kPalX, kText, kFont, kAttr, kLine[0],
            kLine[1], kLine[2], kLine[3]});
    const std::pair<uint32_t, char> plain[] = {{0x85c6b3, 'k'}, {0x85a824, 'c'}, {0x88a390, 'o'}, {0x85a67f, 'm'},
                                               {0x84fd0a, 'C'}, {0x85c087, 'f'}, {0x88848e, 'i'}, {0x85c0e5, 'v'},
                                               {0x85ca81, 'A'}, {0x84fd34, 'G'}, {0x85c6f7, 'U'}, {0x85ca8f, 'B'},
                                               {0x85c11d, 'K'}};
    for (auto& p : plain) tagged(r, p.first, p.second);
    const std::pair<uint32_t, char> withA[] = {{0x8892d0, 'n'}, {0x888e17, 's'}, {0x85c72b, 'p'},
                                               {0x888798, 'a'}, {0x84fe2a, 'e'}, {0x86fd3d, 'r'}};
    for (auto& p : withA) tagged(r, p.first, p.second, true);
    Asm& line = tagBody(r, 0x888e6f, 'b');  // text_line_begin: the four pushed words
    for (uint8_t at : {10, 8, 6, 4}) {
      line.op8(0xa3, at);  // LDA at,S
      gm_toLog(line);
    }
    line.op(gm::RTL);
    Asm& draw = tagBody(r, 0x889183, 'd');  // text_draw: x, y, the pushed word, bank, font
    draw.op(0x48).op(0x8a);                 // PHA, TXA
    gm_toLog(draw);
    draw.op(0x98);  // TYA
    gm_toLog(draw);
    draw.op8(0xa3, 6);  // LDA 6,S
    gm_toLog(draw);
    draw.op(0x68);  // PLA
    gm_toLog(draw);
    draw.op8(0xa5, 0xd2);  // LDA $D2
    gm_toLog(draw);
    draw.op(gm::RTL);
    Asm& rows = tagBody(r, 0x889329, 't');  // text_scroll_rows: the slot in dp $18
    rows.op8(0xa5, 0x18);
    gm_toLog(rows);
    rows.op(gm::RTL);
    Asm& copy = tagBody(r, 0x80f6cf, 'x');  // obj_child_copy_two: the owner, then the copy
    copy.op8(0xa5, 0x2a);
    gm_toLog(copy);
    copy.ldx(kCursor).op8(0x86, 0x32).op(0x38).op(gm::RTL);
    taggedFar(r, 0x85ca68, 'W');
    MachinePair& m = r.go();

    bool quiet = mode == 2;
    std::vector<uint16_t> want = {'k', 'c', 'o'};
    if (!quiet) want.insert(want.end(), {'m', 'C'});
    want.insert(want.end(), {'f', 'n', kNumber, 'b', kLine[0], kLine[1], kLine[2], kLine[3]});
    for (uint16_t k = 0; k < 9; k++) {
      uint16_t font = k < 3 ? kFont : k == 6 ? kFont7 : 0;
      want.insert(want.end(), {'s', (uint16_t)(0x10 + k), 'd', (uint16_t)(0x20 + k), (uint16_t)(0x30 + k),
                               (uint16_t)(0x4000 + 0x100 * k), (uint16_t)(0x00c0 + k), font});
    }
    want.insert(want.end(), {'t', 0, 'x', kOwner, 'i', 'p', 0x0099, 'a', 0x00aa, 'v', 'A'});
    if (!quiet) want.insert(want.end(), {'m', 'G'});
    want.insert(want.end(), {'e', 'E', 'U', 'B', 'W', 'K', 'D'});
    EXPECT_EQ(m.log(), want) << logHex(m.log());
    auto word = [&](uint16_t at) { return m.word(0x7e0000 | at); };
    EXPECT_EQ(word(kGameState), kState);
    EXPECT_EQ(word(0x36c2), kVblank);
    EXPECT_EQ(word(0x3a7e), kScene);
    for (uint16_t k = 0; k <= kPalX; k += 2) EXPECT_EQ(word((uint16_t)(0xc168 + k)), 0x0c00 + k) << k;
    EXPECT_EQ(word(0xc166), 0x5555);
    EXPECT_EQ(word(0xc170), 0x6666);
    EXPECT_EQ(word(0x1aee), 0x0005);
    EXPECT_EQ(word(0xeca4), 0);
    EXPECT_EQ(word(0x1a22), 0);
    EXPECT_EQ(word((uint16_t)(kText + 0xae)), 0);
    EXPECT_EQ(word((uint16_t)(kText + 0xc2)), kAttr);
    EXPECT_EQ(word((uint16_t)(kText + 0xd2)), 0);
    EXPECT_EQ(word(0x4650 + kCursor), 0x0077);
    EXPECT_EQ(word(0x3c38 + kCursor), 0);
    EXPECT_EQ(word(0x3cf0 + kCursor), 0);
    EXPECT_EQ(word(0x3da8 + kCursor), kX0);
    EXPECT_EQ(word(0x3f18 + kCursor), 0x0090);
    EXPECT_EQ(word(kBlock + 0x2a), kCursor);
    EXPECT_EQ(word(kBlock + 0x18), 0);
    EXPECT_EQ(word(kSpawned + 2), kSpawnedId);  // the id word of the block the screen spawned
    // The shake's argument split into its step count and offset.
    EXPECT_EQ(word(kBlock + 0x32), kShakeArg & 0xff);
    EXPECT_EQ(word(kBlock + 0x36), kShakeArg >> 8);
    EXPECT_EQ(word(kChoice), 0);
    r.expectStackKept();
  }
}

// The per-type handlers: the dispatcher runs its prologue (with the option word zero the
// cue-state service ends the process there), grounds the object and jumps through the
// table by the object's type; a zero word ends the process at once, a handler runs its
// steps and the common end. The run service returns after its caller's JSL through
// far_vector with the hardware stack as it was.
TEST(HandlerDispatch, TableByObjectTypeAndTheRunService) {
  constexpr uint16_t kObj = 0x0004, kOption = 0x3bb4, kTypes = 0x52c8, kStackAtEnd = 0x3482, kDriverS = 0x3484;  // stack pointers
  constexpr uint16_t kCue = 5, kBank = 0x00c5, kScript0 = 0x1000, kScriptBank0 = 0x00bb;
  enum : uint16_t { W1 = 0x11, W2 = 0x22, W3 = 0x33 };
  struct Case {
    const char* what;
    uint16_t option, type;
    std::vector<uint16_t> log;  // after the common prefix when the option word is set
    uint16_t vector;            // far_vector's address word afterwards (0: not checked)
  };
  const std::vector<uint16_t> prefix = {'U', 'M', 0x66, 'U'};
  const std::vector<uint16_t> end = {'M', 0x77, 'U', 'F'};
  auto with = [&](std::vector<uint16_t> v, bool withEnd) {
    if (withEnd) v.insert(v.end(), end.begin(), end.end());
    return v;
  };
  const Case cases[] = {
      {"the option word zero ends the process in the prologue", 0, 0, {'F'}, 0},
      {"a zero table word: asleep for good, no end steps", 1, 1, {'F'}, 0},
      {"handler $F3E0", 1, 0,
       with({'S', 0x44, kScript0, kScriptBank0, 'N', 0x31, 'S', 0x55, kScript0 + 2, kScriptBank0, 'N', 0x32}, true), 0},
      {"handler $FA8E: one run, entry 3", 1, 2, with({'S', W3, 0x2000, kBank}, true), 0xfa97},
      {"handler $FCEB: entry 1", 1, 3, with({'S', W1, 0x3000, kBank}, true), 0xfd01},
      {"handler $F62F: three runs go on through the ROM's lists", 1, 4,
       with({'S', W3, 0x4000, kBank, 'S', W3, 0x4002, kBank, 'S', W3, 0x4004, kBank}, true), 0xf65b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    const uint16_t table[] = {0xf3e0, 0x0000, 0xfa8e, 0xfceb, 0xf62f};
    for (int t = 0; t < 5; t++) gm_romWord(r.image, 0x83f29d + 2 * t, table[t]);
    // The cue-state service: one spawn only.
    r.imm(0x83f2f4, kCue);
    r.imm(0x828110, kCue);
    for (uint32_t adr : {0x828163u, 0x82816au, 0x828171u, 0x828178u}) r.imm(adr, 0x0077);  // the cue musics
    for (uint32_t adr : {0x83f2fbu, 0x83f306u, 0x83f3f5u, 0x83f41fu, 0x83f645u, 0x83f650u, 0x83f65bu}) r.imm(adr, 1);
    r.imm(0x83f30d, 0x0066);
    r.imm(0x83f3e7, 0x0044);
    r.imm(0x83f3fc, 0x0031);
    r.imm(0x83f40a, 0x0055);
    r.imm(0x83f418, 0x0032);
    r.imm(0x83f324, W1);
    r.imm(0x83f329, W2);
    r.imm(0x83f32e, W3);
    r.imm(0x83f33c, kBank);
    r.imm(0x83fa8e, 0x2000);
    r.imm(0x83fcf8, 0x3000);
    r.imm(0x83f63c, 0x4000);
    r.driver(0x83f2d1,
             {{0x182a, kObj}, {0x182e, kScript0}, {0x1830, kScriptBank0}, {kOption, c.option},
              {(uint16_t)(kTypes + kObj), c.type}},
             {}, 0, 12, true, kDriverS);  // entered by JML, as from the decision code
    for (uint32_t spawn : {0x828100u, 0x83f62fu, 0x83fcebu}) {
      r.imm(spawn, 0x0055);
      r.imm(spawn + 3, (uint16_t)r.q());
      r.imm(spawn + 6, 0x0088);
    }
    for (uint32_t svc : {0x85bea6u, 0x868642u, 0x85c34fu, 0x85c2bcu, 0x85be50u, 0x868cb3u, 0x868c9cu, 0x86fd4cu,
                         0x889576u, 0x80b31bu})
      rtl(r, svc);
    auto tagged = [&](uint32_t svc, char tag, bool value) -> Asm& {
      Asm& b = r.at(svc);
      if (value) b.op(0x48);  // PHA
      b.lda((uint16_t)tag);
      gm_logA(b);
      if (value) {
        b.op(0x68);  // PLA
        gm_logA(b);
      }
      return b;
    };
    tagged(0x889874, 'U', false).op(0x6b);  // obj_update_type_flags
    tagged(0x84feab, 'M', true).op(0x6b);   // snd_music_start
    tagged(0x84fe2a, 'N', true).op(0x6b);   // snd_request
    Asm& run = tagged(0x888ab0, 'S', true);  // script_run: the list's address word past it
    run.ldaDp(0x2e);
    gm_logA(run);
    run.ldaDp(0x30);
    gm_logA(run);
    run.op8(0xe6, 0x2e).op8(0xe6, 0x2e);  // INC $2E twice
    run.jml(kFarReturn);
    Asm& forever = tagged(0x85c84e, 'F', false);
    forever.op(0x3b).op24(0x8f, 0x7e0000 | kStackAtEnd);  // TSC, STA long
    forever.op(gm::STP);
    MachinePair& m = r.go();

    std::vector<uint16_t> want = c.option ? prefix : std::vector<uint16_t>{};
    want.insert(want.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(m.log(), want);
    if (c.option) {  // the stack as a process runs with it, as the spawned stand-in saw it
      EXPECT_EQ(m.word(0x7e0000 | kStackAtEnd), m.word(0x7e0000 | kDriverS));
    }
    if (c.vector) {
      EXPECT_EQ(m.word(0x7e1a00), c.vector);
      EXPECT_EQ(m.byte(0x7e1a02), 0x83);
    }
    m.expectTranslated({{0x83f2d1, 0x83f361}, {0x83f3e0, 0x83f426}, {0x83f62f, 0x83f662}, {0x83fa8e, 0x83fa97}, {0x83fceb, 0x83fd01}});
  }
}

// The timed scene: its services in order, a hold of as many sleeps as the count says, and at
// the end one step of the held-buttons code: the code word takes its OR with a value only
// when player 1's whole pad word matches, the code word is not zero and the OR gives the
// expected value.
TEST(TimedScene, HoldCountAndHeldButtonsCode) {
  constexpr uint16_t kCode = 0x3bb2, kVblank = 0x36c2, kScene = 0x3a7e, kHeld = 0x0840, kOr = 0x0004,
                     kWant = 0x0007;
  struct Case {
    const char* what;
    uint16_t hold, pad, code, after;
  };
  const Case cases[] = {
      {"held word and code match: the OR is stored", 1, kHeld, 3, kWant},
      {"a longer hold, the same step", 3, kHeld, 3, kWant},
      {"code word 0: unchanged", 1, kHeld, 0, 0},
      {"the OR differs from the expected value", 1, kHeld, 1, 1},
      {"one button more than the combination", 1, kHeld | 0x0020, 3, 3},
      {"nothing held", 2, 0, 3, 3},
  };
  constexpr uint16_t kSleep7 = 2, kSleep11 = 3;  // the sleeps before and after the display is on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRun r;
    r.imm(0x83d3fc, 0x0005);  // v-blank task
    r.imm(0x83d405, 0x0009);  // scene word
    r.imm(0x83d40b, 0x0055);  // the scene's process: logs its id and ends
    r.imm(0x83d418, kSleep7);
    r.imm(0x83d42b, kSleep11);
    r.imm(0x83d432, c.hold);
    r.imm(0x83d437, 1);
    r.imm(0x83d454, kHeld);
    r.imm(0x83d45e, kOr);
    r.imm(0x83d461, kWant);
    std::vector<Pads> pads(20, Pads{c.pad, 0});
    r.driver(0x83d3f4, {{kCode, c.code}, {kVblank, 0xffff}, {kScene, 0xffff}, {0x36c0, 0xbeef}}, pads, 0, 20);
    uint32_t scene = r.s.pc;
    r.s.lda('Q');
    gm_logA(r.s);
    r.s.op8(0xa5, 0x02);  // LDA $02: its id
    gm_logA(r.s);
    r.s.jml(kExit);
    r.imm(0x83d40e, (uint16_t)scene);
    r.imm(0x83d411, 0x0088);
    const std::pair<uint32_t, char> services[] = {{0x85a824, 'C'}, {0x88a390, 'O'}, {0x85c0e5, 'V'}, {0x85a67f, 'M'},
                                                  {0x85ca81, 'A'}, {0x85ca8f, 'B'}, {0x85c11d, 'K'}};
    for (auto& s : services) {
      Asm& b = r.at(s.first);
      b.lda((uint16_t)s.second);
      gm_logA(b);
      b.op(0x6b);
    }
    Asm& wait = r.at(0x85ca68);  // proc_wait_until_gone: nothing to wait for
    wait.lda('W');
    gm_logA(wait);
    wait.jml(kFarReturn);
    MachinePair& m = r.go();

    EXPECT_EQ(m.log(), (std::vector<uint16_t>{'C', 'O', 'Q', 0x0055, 'V', 'M', 'A', 'B', 'W', 'K', 'D'}))
        << logHex(m.log());
    EXPECT_EQ(m.word(0x7e0000 | kCode), c.after);
    EXPECT_EQ(m.word(0x7e0000 | kVblank), 0x0005);
    EXPECT_EQ(m.word(0x7e0000 | kScene), 0x0009);
    EXPECT_EQ(m.word(0x7e0000 | 0x36c0), 0);
    EXPECT_EQ(m.word(0x7e0000 | (kBlock + 0x36)), 0);  // the hold counter
    // Started in the first pass; the two sleeps and one pass per sleep of the hold.
    EXPECT_EQ(m.word(0x7e0000 | kEndTick), kTickBase + 1 + kSleep7 + kSleep11 + c.hold);
    r.expectStackKept();
    m.expectTranslated({{0x83d3f4, 0x83d46d}});
  }
}
