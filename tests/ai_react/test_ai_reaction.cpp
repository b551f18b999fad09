// ai_update_choice over a table of opponent states, translated against interpreted: the
// lookup through the reaction tables of the fighter's type, the put-aside of the calling
// routine and the two ways back (ai_resume_interrupted, ai_resume_forget), the reaction by
// chance and type, and the start step of the computer fighter's process.
#include "tests/ai/ai_run.h"

using namespace ai;

namespace {

constexpr uint32_t kUpdate = 0x81c171, kSetControl = 0x81c163, kResume = 0x81d6e8, kForget = 0x81d6e6,
                   kChanceByType = 0x81c3fd;
constexpr uint16_t kSide = 0x3712;      // carry of the proc_side_running stand-in (bit 0)
constexpr uint16_t kOutcome = 0x3a92, kPause = 0x3a88;
constexpr uint16_t kPartnerCode = kPartner + 0x78;
constexpr uint16_t kType = 1;
constexpr uint32_t kGroups = gm::kData81.lo, kEntries = gm::kData81.lo + 0x40;
constexpr uint16_t kStage = kRecords - 64;  // the landing's record and words
constexpr uint16_t kAfter = (uint16_t)gm::kTestBuffers.lo;  // per case: the driver's record after the call and its words
constexpr uint16_t kCopies = kAfter + 0x800;  // per case, 48 bytes: the landing's record and words
constexpr uint16_t kControl = kCopies + 0x800;  // dp $7C and the pause word after the start step

// Words a landing keeps after its record: dp $14, $16, $5A, $5C (byte), $5E, $60, $94, $96, $66.
const uint8_t kLandWords[] = {0x14, 0x16, 0x5a, 0x5c, 0x5e, 0x60, 0x94, 0x96, 0x66};
// Words the driver keeps after the call: dp $32, $34, $36, $38, $66, $0E, $12, $16.
const uint8_t kAfterWords[] = {0x32, 0x34, 0x36, 0x38, 0x66, 0x0e, 0x12, 0x16};

enum Path { kReturn, kHandBack, kForgetBack, kTakeOver };

}  // namespace

TEST(AiReaction, UpdateChoiceOverOpponentStates) {
  AiRun r;
  r.claim(0x7e0000 | kAfter, kControl + 4 - kAfter, "the driver's records, the landings' copies, the control words");
  // proc_side_running stands in: carry = bit 0 of kSide.
  {
    Asm s(0x81a585);
    s.ldaAbs(kSide).op(LSR_A).op(gm::RTL);
    s.finish(r.image);
  }
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x81c195, 0x0081}, {0x81c19d, 0x00ff}, {0x81c1aa, 0x00ff}, {0x81c1dc, 0x0081},  // ai_update_choice
      {0x81c165, 0xfffe}, {0x81c16a, 0x0002},                                          // ai_set_computer_control
      {0x81d7fd, 0xd817}, {0x81b7cc, 0x0081}, {0x81b7d4, 0x000a}, {0x81b7d9, 0x0007},  // the chance by level
      {0x81b7e4, 0x0081},                                                              // the type jump's bank
  };
  for (auto& m : imms) gm_imm(r.image, m.adr, m.v);

  // Landings: each records, keeps its words, then hands back or takes over.
  Asm& l = r.s;
  auto landing = [&](const std::string& name, uint16_t tagv, Path how) {
    uint32_t at = l.pc;
    l.label(name).record(kStage);
    for (size_t k = 0; k < sizeof kLandWords; k++) {
      l.ldaDp(kLandWords[k]);
      if (kLandWords[k] == 0x5c) l.op16(0x29, 0x00ff);  // AND #$00FF: the bank byte
      l.staAbs((uint16_t)(kStage + 24 + 2 * k));
    }
    l.log(tagv);
    // What a reaction may change before it hands back.
    l.lda(0xeeee).staDp(0x32).staDp(0x34).staDp(0x36).staDp(0x38).lda(0x5555).staDp(0x0e);
    if (how == kHandBack) l.op16(0x4c, (uint16_t)kResume);
    else if (how == kForgetBack) l.op16(0x4c, (uint16_t)kForget);
    else gm_backToDriver(l);
    return (uint16_t)at;
  };
  const uint16_t landA = landing("react_a", 0x0a, kHandBack);
  const uint16_t landB = landing("react_b", 0x0b, kForgetBack);
  const uint16_t landC = landing("react_c", 0x0c, kTakeOver);

  // The tables: type 1's group table; group 1's entries 3, 4, 6, 7; group 2 none.
  r.romWord(0x81c1ef + 2 * kType, (uint16_t)kGroups);
  r.romWord(kGroups + 2, (uint16_t)kEntries);
  r.romWord(kGroups + 4, 0x0000);
  r.romWord(kEntries + 2 * 3, landA);
  r.romWord(kEntries + 2 * 4, landB);
  r.romWord(kEntries + 2 * 5, 0x0000);
  r.romWord(kEntries + 2 * 6, (uint16_t)kChanceByType);
  r.romWord(kEntries + 2 * 7, (uint16_t)kChanceByType);
  r.romWord(0x81c409 + 2 * kType, landC);  // the per-type list of the chance reaction
  for (int k = 0; k < 10; k++) r.romWord(0x81d817 + 2 * k, (uint16_t)(0x0100 + k));

  const struct Case {
    const char* what;
    uint16_t outcome, side, code;
    int seenBefore;  // -1: as the case before left it
    uint16_t chance;
    int landing;     // tag of the landing that runs, 0 none
    uint16_t seenAfter;
    bool jumped = false;  // reached a reaction routine (dp $16 = the type)
  } cases[] = {
      {"round decided: nothing read", 1, 0, 0x0103, 0, 0, 0, 0x0000},
      {"side process running", 0, 1, 0x0103, -1, 0, 0, 0x0000},
      {"opponent code 0", 0, 0, 0x0000, -1, 0, 0, 0x0000},
      {"new code: reaction hands back", 0, 0, 0x0103, -1, 0, 0x0a, 0x0103},
      {"same code again", 0, 0, 0x0103, -1, 0, 0, 0x0103},
      {"code 0 keeps the seen code", 0, 0, 0x0000, -1, 0, 0, 0x0103},
      {"K, 0, K: no second reaction", 0, 0, 0x0103, -1, 0, 0, 0x0103},
      {"entry word 0: recorded only", 0, 0, 0x0105, -1, 0, 0, 0x0105},
      {"group word 0: recorded only", 0, 0, 0x0205, -1, 0, 0, 0x0205},
      {"cleared by the decision code: reacts again", 0, 0, 0x0103, 0, 0, 0x0a, 0x0103},
      {"hand back by forget", 0, 0, 0x0104, -1, 0, 0x0b, 0x0000},
      {"after forget the same code reacts again", 0, 0, 0x0104, -1, 0, 0x0b, 0x0000},
      {"chance fails: resumes, code kept", 0, 0, 0x0106, -1, 0, 0, 0x0106, true},
      {"same code: no second draw", 0, 0, 0x0106, -1, 1, 0, 0x0106},
      {"chance holds: the type's list", 0, 0, 0x0107, -1, 1, 0x0c, 0x0107},
      {"round decided keeps dp $0E", 2, 0, 0x0104, -1, 0, 0, 0x0107},
  };
  const int n = (int)(sizeof cases / sizeof cases[0]);
  ASSERT_LE(n, 16);
  r.set(0x52c8 + kObj, kType);
  r.a.lda(0x0000).staDp(0x7c);  // no palette request for obj_update_type_flags
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    r.set(kOutcome, k.outcome);
    r.set(kSide, k.side);
    r.set(kPartnerCode, k.code);
    r.set(kChance, k.chance);
    if (k.seenBefore >= 0) r.a.lda((uint16_t)k.seenBefore).staDp(0x66);
    r.a.lda(0x1111).staDp(0x32).lda(0x2222).staDp(0x34).lda(0x3333).staDp(0x36).lda(0x4444).staDp(0x38);
    r.a.lda(0xbeef).staDp(0x0e).lda(0x7777).staDp(0x12).lda(0x6666).staDp(0x16);
    r.a.stzAbs(kStage);  // the landing's record starts with A: never 0 in a landing
    std::string back = "after" + std::to_string(c);
    gm_resumeAt(r.a, back);
    r.a.jsl(kUpdate);
    r.a.label(back);
    const uint16_t slot = (uint16_t)(kAfter + 64 * c);
    r.a.record(slot);
    for (size_t w = 0; w < sizeof kAfterWords; w++) r.a.ldaDp(kAfterWords[w]).staAbs((uint16_t)(slot + 24 + 2 * w));
    r.a.ldx(kStage).ldy((uint16_t)(kCopies + 48 * c)).lda(47).b({0x54, 0x7e, 0x7e});  // MVN: the landing's words
  }
  // The start step of the computer fighter's process.
  r.a.lda(0xffff).staDp(0x7c).stzAbs(kPause);
  r.a.jsl(kSetControl);
  r.a.ldaDp(0x7c).staAbs(kControl).ldaAbs(kPause).staAbs(kControl + 2);
  MachinePair& m = r.go();
  m.expectTranslated({{0x81c000, 0x81c7ff}, {0x81d6e6, 0x81d7ff}});

  std::vector<uint16_t> wantLog;
  for (auto& k : cases)
    if (k.landing) wantLog.push_back((uint16_t)k.landing);
  EXPECT_EQ(m.log(), wantLog);
  auto w = [&](uint32_t adr) { return m.word(0x7e0000 | adr); };
  // The return address the put-aside took: the last byte of the driver's JSL.
  for (int c = 0; c < n; c++) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    const uint16_t slot = (uint16_t)(kAfter + 64 * c);
    Record after = m.record(slot);
    EXPECT_EQ(after.d, kBlock);
    EXPECT_EQ(w(slot + 24 + 8), k.seenAfter);  // dp $66
    if (k.landing == 0 || k.landing == 0x0a || k.landing == 0x0b) {
      // Returned or handed back: the caller's argument words are as they were.
      EXPECT_EQ(w(slot + 24), 0x1111);
      EXPECT_EQ(w(slot + 26), 0x2222);
      EXPECT_EQ(w(slot + 28), 0x3333);
      EXPECT_EQ(w(slot + 30), 0x4444);
    }
    if (k.landing == 0) {
      // dp $16 untouched by a return; dp $0E untouched when the round is decided or a side
      // process runs (the opponent's word was not read).
      EXPECT_EQ(w(slot + 24 + 14), k.jumped ? kType : 0x6666);
      if (k.outcome || k.side) EXPECT_EQ(w(slot + 24 + 10), 0xbeef);
      else EXPECT_EQ(w(slot + 24 + 10), k.code);
      continue;
    }
    // What the reaction routine received.
    const uint16_t stage = (uint16_t)(kCopies + 48 * c);
    Record got = m.record(stage);
    EXPECT_EQ(got.a, 0x0081);
    EXPECT_EQ(got.x, kObj);
    EXPECT_EQ(got.dp0e, k.code);
    EXPECT_EQ(w(stage + 24), 0x0081);          // dp $14
    EXPECT_EQ(w(stage + 26), kType);           // dp $16
    EXPECT_EQ(w(stage + 30), 0x0088);          // dp $5C: the bank of the driver
    EXPECT_EQ(w(stage + 32), 0x1111);          // dp $5E ... $96: the argument words
    EXPECT_EQ(w(stage + 34), 0x2222);
    EXPECT_EQ(w(stage + 36), 0x3333);
    EXPECT_EQ(w(stage + 38), 0x4444);
    EXPECT_EQ(w(stage + 40), k.code);          // dp $66
    EXPECT_EQ(got.s, after.s);                 // the hardware stack as before the JSL
    if (k.landing == 0x0c) {
      // Reached through the type's list: dp $12 still names the chance reaction.
      EXPECT_EQ(got.dp12, (uint16_t)kChanceByType);
    } else {
      EXPECT_EQ(got.y, (uint16_t)(2 * (k.code & 0xff)));
      EXPECT_EQ(got.dp12, k.landing == 0x0a ? landA : landB);
      // A reaction that hands back leaves dp $0E as it set it.
      EXPECT_EQ(w(slot + 24 + 10), 0x5555);
    }
    // The saved return address is the last byte of the driver's JSL.
    EXPECT_EQ(w(stage + 28), (uint16_t)(r.a.labels.at("after" + std::to_string(c)) - 1));
  }
  EXPECT_EQ(w(kControl), 0xfffe);  // bit 0 cleared, the rest kept
  EXPECT_EQ(w(kControl + 2), 0x0002);
}
