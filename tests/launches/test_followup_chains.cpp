// The hit follow-up chains of bank $82 in a kernel process, with the services beside them:
// the candidate scan (side word, slot count with the excluded slot, condition routine) and
// the cued record test called directly; the side-word clearing and the packed script
// selection; the follow-up chain (untimed wait against the threshold, timed wait with its
// countdown, the continue head, jump records, hits that lead to the next list or a final
// sleep, the two miss endings) and the cued chain (its replay after the first completion,
// the finishing path, the failure ending), with the side words set by a second process
// while the chain waits; and the marked-run exit of the typed set-up.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "launch_run.h"
#include "tests/gamecode/game_run.h"

using namespace lr;

namespace {

constexpr uint32_t kChain = 0x82f490, kScan = 0x82f5d5, kSelect = 0x82f678, kClear = 0x82f695,
                   kMarkedEffect = 0x82f70c, kCued = 0x82f722, kCuedTest = 0x82f8a7;
constexpr uint32_t kRecords = 0x82fa00;  // ROM of the test's record lists
// Slot k of a side is at kSlots + 4 * k, plus 2 for the second side, so slot 2 of the second side
// is at $344A. A limit of 1 lets one counted slot be set; two of them reject the record.
constexpr uint16_t kResults = 0x6800, kSlots = 0x3440, kSlotDistance = 4, kSlotCount = 3, kSlotLimit = 1;
// A record's side byte is the index here. The second side's word follows two bytes after the
// first's, and any nonzero value counts as set.
constexpr uint16_t kSideWords[6] = {0x3afe, 0x3b02, 0x3b22, 0x3420, 0x3b0e, 0x3424};  // by index
// The words of index 3 ($3420) and 5 ($3424) are not among these, so a store to them outlives the
// clear in the continue head. The cued cases need that: their second record uses index 5 and can
// be accepted after the first record's head has cleared index 4.
constexpr uint16_t kCleared[6] = {0x3afe, 0x3b02, 0x3b06, 0x3b0a, 0x3b0e, 0x3b22};      // side 0
constexpr uint16_t kBoxBlock = 0xb000, kBoxBankWord = 0x0084, kBank30 = 0x0085;
// The packed selection's masks: n, the script number (with the table bit), the first table's.
constexpr uint16_t kNMask = 0x001f, kScriptMask = 0x00ff, kFirstMask = 0x007f;
// The follow-up scan steps by 12 bytes and the cued chain by 6. A follow-up list ends at the
// record with bit 15 of its first word set, a cued list at a record whose first word is the
// terminator.
constexpr uint16_t kRecordSize = 12, kCuedSize = 6, kTerminator = 0xffff, kJumpMarker = 0xeeee;

// Condition routines 1 and 2 answer with the bits of pattern words 0 and 1; the ground test
// with word 2, the hit-box test with word 3.
constexpr int kCond1 = 0, kCond2 = 1, kGround = 2, kBox = 3;

struct Rec {  // followup_record
  // Start of the timed wait's countdown, 15 bits wide, because bit 15 of the same ROM word is the
  // last-record flag.
  uint16_t count;
  bool last;
  // Packed script selection run when the record is accepted, or kJumpMarker, which makes the
  // record end the chain with a jump through its after word.
  uint16_t sel;
  uint8_t side, wait;
  // Packed selection of the miss script. After a failed wait dp $36 is back at the list's start,
  // so it is the first record's miss script that runs; after a box miss it is the accepted
  // record's.
  uint16_t miss;
  // cond is 1-based, with 0 for no condition; box is the index of the hit-box block.
  uint8_t cond, box;
  // After a hit, bit 15 set means the address of the next list and bit 15 clear a final sleep in
  // ticks. In a jump record it is the low word of the target.
  uint16_t after;
};

// Packs the 12 bytes low byte first: count and flag at 0, sel at 2, side at 4, wait at 5, miss at
// 6, cond at 8, box at 9 and after at $0A. The models read by these same offsets, so a change here
// must be made there too.
std::vector<uint8_t> bytes(const Rec& r) {
  uint16_t w0 = (uint16_t)(r.count | (r.last ? 0x8000 : 0));
  return {(uint8_t)w0, (uint8_t)(w0 >> 8), (uint8_t)r.sel, (uint8_t)(r.sel >> 8), r.side, r.wait,
          (uint8_t)r.miss, (uint8_t)(r.miss >> 8), r.cond, r.box, (uint8_t)r.after, (uint8_t)(r.after >> 8)};
}

struct Cue {  // cued_chain_record
  uint16_t sel;
  uint8_t side, wait, box;
};

// The ROM as the test writes it, for the models.
struct Rom {
  std::map<uint32_t, uint8_t> b;
  void put(uint32_t adr, const std::vector<uint8_t>& v) {
    for (size_t k = 0; k < v.size(); k++) b[adr + (uint32_t)k] = v[k];
  }
  // at() throws on a byte the test never wrote, so a model that runs past its lists stops with an
  // exception and does not compare against made-up data.
  uint16_t word(uint32_t adr) const { return (uint16_t)(b.at(adr) | b.at(adr + 1) << 8); }
  void write(LaunchRun& r) const {
    for (auto& [a, v] : b) r.rom(a, {v});
  }
};

// Lists at kRecords: each a run of records, the last flagged.
uint16_t addList(Rom& rom, uint16_t& at, std::vector<Rec> recs) {
  uint16_t start = at;
  for (size_t k = 0; k < recs.size(); k++) {
    // Only the final record may carry the flag, whatever the caller put in last, since the scan
    // goes on until it meets one.
    recs[k].last = k + 1 == recs.size();
    rom.put(0x820000 | at, bytes(recs[k]));
    at = (uint16_t)(at + kRecordSize);
  }
  return start;
}

uint16_t addCued(Rom& rom, uint16_t& at, const std::vector<Cue>& recs) {
  uint16_t start = at;
  for (const Cue& c : recs) {
    // The sixth byte is filler that the model never reads; it brings the record to kCuedSize.
    rom.put(0x820000 | at, {(uint8_t)c.sel, (uint8_t)(c.sel >> 8), c.side, c.wait, c.box, 0x5a});
    at = (uint16_t)(at + kCuedSize);
  }
  // The terminator takes a full record, and its other bytes are junk that must have no effect
  // because only the first word is looked at.
  rom.put(0x820000 | at, {(uint8_t)kTerminator, (uint8_t)(kTerminator >> 8), 0x11, 0x22, 0x33, 0x44});
  at = (uint16_t)(at + kCuedSize);
  return start;
}

uint16_t boxBlock(uint16_t index) { return (uint16_t)(kBoxBlock + 0x10 * index); }

// The tables the records index, the condition routines and the immediates of the scan,
// the selection and the cued test.
void tables(LaunchRun& r, uint16_t scriptMask = kScriptMask) {
  for (uint16_t k = 0; k < 6; k++) r.romWord(0x88ac2f + 4 * k, kSideWords[k]);
  for (uint16_t k = 0; k < 8; k++) r.romWord(0x84e3cb + 2 * k, boxBlock(k));
  r.imms(0x82f5d5, 0x82f678, {0x00ff, kSlots, kSlotDistance, kSlotCount, kSlotLimit, 0x00ff, kRecordSize});
  r.imms(0x82f678, 0x82f695, {kNMask, scriptMask, kFirstMask});
  r.imms(0x82f8a7, 0x82f90b, {0x00ff, kSlots, kSlotDistance, kSlotCount, kSlotLimit});
  // Condition routines 1 and 2: they log the record and change dp $36 and X.
  for (int n = 0; n < 2; n++) {
    // The routine is assembled at the current position, and the pointer table gets this address
    // with bank $88 beside it.
    uint16_t adr = (uint16_t)r.s.pc;
    r.romWord(0x82f6bf + 4 * n, adr), r.romWord(0x82f6c1 + 4 * n, 0x0088);
    LaunchRun::logItems(r.s, (uint16_t)('C' + n), {kA});
    // LSR moves bit 0 of the pattern word into the carry as the answer and leaves the next answer
    // in bit 0, so each call uses up one bit. The junk in dp $36 and X shows whether the scan
    // keeps its own record pointer across the call.
    r.s.lda(0x3636).staDp(0x36).ldx(0x5858).op16(0x4e, (uint16_t)(kBits + 2 * n)).op(0x6b);  // LSR abs, RTL
  }
  // script_select_nth and script_select_alt_nth: the engine leaves dp $42 = 0.
  LaunchRun::logItems(r.at(0x88875d), 'N', {kA, kX, 0x2e});
  r.s.op8(0x64, 0x42).op(0x6b);
  LaunchRun::logItems(r.at(0x888755), 'n', {kA, kX, 0x2e});
  r.s.op8(0x64, 0x42).op(0x6b);
}

// What script_select_packed hands to the engine: tag, A, X, dp $2E.
std::vector<uint16_t> selected(uint16_t sel, uint16_t dp30, uint16_t scriptMask = kScriptMask) {
  // The script number comes from the selection's high byte with the low byte of dp $30 above it,
  // then masked. With mask $0FFF, $7F3E and dp $30 = $0012 give $127F, masked to $027F, and n =
  // $1E; with mask $00FF the bank byte drops out.
  uint16_t x = sel & kNMask, a = (uint16_t)(((sel >> 8) | (dp30 << 8)) & scriptMask);
  // Bit 7 picks the first table, and the second mask then strips it: $8302 under mask $00FF gives
  // $83, then script 3 with n = 2. On this path dp $2E holds the masked number; on the other it
  // still holds the packed word.
  if (a & 0x0080) {
    a &= kFirstMask;
    return {'N', a, x, a};
  }
  return {'n', a, x, sel};
}

// The side and slot words a model reads.
struct Ram {
  std::map<uint16_t, uint16_t> w;
  // Reading an absent word adds it as 0. The final comparison in runChain therefore also covers
  // words the model only read, and expects 0 in the machine for those never set.
  uint16_t& operator[](uint16_t adr) { return w[adr]; }
  void clearSide(uint16_t side) {
    for (uint16_t a : kCleared) w[(uint16_t)(a + (side ? 2 : 0))] = 0;
  }
};

struct ScanResult {
  bool carry;
  // dp36 is the accepted record, or the list's start on a failure. dp42 is the side index of the
  // last record tested. dp0a is compared only when the carry is set.
  uint16_t dp36, dp42, dp0a;
};

// The slot count within the limit.
bool slotsWithin(Ram& ram, uint16_t side, uint16_t dp32) {
  uint16_t count = 0;
  for (uint16_t k = 0; k < kSlotCount; k++)
    if (ram[(uint16_t)(kSlots + (side ? 2 : 0) + k * kSlotDistance)] && dp32 != k) count++;
  return count <= kSlotLimit;
}

uint16_t sideWord(Ram& ram, uint16_t index, uint16_t side) {
  return ram[(uint16_t)(kSideWords[index] + (side ? 2 : 0))];
}

// script_followup_scan: log gets the condition routines' calls; bits their answers.
ScanResult scan(const Rom& rom, Ram& ram, uint16_t list, uint16_t side, uint16_t dp32, uint16_t bits[2],
                std::vector<uint16_t>& log) {
  uint16_t rec = list, dp42;
  for (;;) {
    // The side index is one byte, read as a word with the wait byte above it, hence the mask.
    dp42 = rom.word(0x820000 | (uint16_t)(rec + 4)) & 0x00ff;
    // The condition routine is called only after both of these tests pass. The order shows in the
    // log, so a record with a clear side word or too many slots must leave no entry and use up no
    // answer bit.
    bool ok = sideWord(ram, dp42, side) && slotsWithin(ram, side, dp32);
    if (ok) {
      uint16_t n = rom.word(0x820000 | (uint16_t)(rec + 8)) & 0x00ff;
      if (n) {
        log.insert(log.end(), {(uint16_t)('C' + n - 1), rec});
        // Takes bit 0 and then shifts, as the LSR in the assembled routine does. The bits belong
        // to the caller, so the sequence carries on over repeated scans.
        ok = bits[n - 1] & 1;
        bits[n - 1] >>= 1;
      }
    }
    if (ok) return {true, rec, dp42, list};
    // On a failure the list's start is returned, not the last record, so the next turn scans the
    // whole list again and a miss ending finds the first record.
    if (rom.word(0x820000 | rec) & 0x8000) return {false, list, dp42, 0};
    rec = (uint16_t)(rec + kRecordSize);
  }
}

// The driver's stores of a case's words: every side and slot word, then the case's own.
void setWords(Asm& p, const std::vector<std::pair<uint16_t, uint16_t>>& words) {
  // All cases run in one program, so every word a former case may have set has to be zeroed first.
  for (uint16_t k = 0; k < 6; k++) p.op16(0x9c, kSideWords[k]).op16(0x9c, (uint16_t)(kSideWords[k] + 2));  // STZ
  // Clears four slots, one more than are counted, because one case sets slot 3 to show that it is
  // not read.
  for (uint16_t k = 0; k < 4 * kSlotDistance; k += 2) p.op16(0x9c, (uint16_t)(kSlots + k));
  for (auto& [a, v] : words) p.lda(v).staAbs(a);
}

}  // namespace

TEST(FollowupChains, ScanAndCuedTestTakeSideWordSlotCountAndCondition) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  Rom rom;
  uint16_t at = (uint16_t)kRecords;
  // List A: side word 0 without a condition, side word 1 with condition 1, side word 3 with
  // condition 2. List B: one record of side word 2.
  const uint16_t listA = addList(rom, at, {{0x10, false, 0x0101, 0, 1, 0x0111, 0, 0, 1},
                                           {0x10, false, 0x0202, 1, 1, 0x0222, 1, 0, 1},
                                           {0x10, false, 0x0303, 3, 1, 0x0333, 2, 0, 1}});
  const uint16_t listB = addList(rom, at, {{0x10, false, 0x0404, 2, 1, 0x0444, 0, 0, 1}});
  const uint16_t cued = addCued(rom, at, {{0x0505, 4, 1, 0}, {0x0606, 5, 1, 0}});
  struct Case {
    const char* what;
    bool cuedTest;
    uint16_t list, side, dp32, bits1, bits2;
    std::vector<std::pair<uint16_t, uint16_t>> words;  // side and slot words
  };
  const uint16_t s0 = kSideWords[0], s1 = kSideWords[1], s2 = kSideWords[2], s3 = kSideWords[3];
  const uint16_t s4 = kSideWords[4], s5 = kSideWords[5];
  auto slot = [](uint16_t k, uint16_t side) { return (uint16_t)(kSlots + k * kSlotDistance + (side ? 2 : 0)); };
  const Case cases[] = {
      {"no side word set: rejected", false, listA, 0, 0, 0xffff, 0xffff, {}},
      {"the first record's side word", false, listA, 0, 0, 0, 0, {{s0, 1}}},
      {"only the other side's word", false, listA, 0, 0, 0, 0, {{(uint16_t)(s0 + 2), 1}, {(uint16_t)(s1 + 2), 1}}},
      {"second side: its own words", false, listA, 6, 0, 0, 0, {{(uint16_t)(s0 + 2), 1}}},
      {"a condition that holds", false, listA, 0, 0, 1, 0, {{s1, 0x8000}}},
      {"a condition that fails, the next one holds", false, listA, 0, 0, 0, 1, {{s1, 1}, {s3, 1}}},
      {"both conditions fail", false, listA, 6, 0, 0, 0, {{(uint16_t)(s1 + 2), 1}, {(uint16_t)(s3 + 2), 1}}},
      {"two slots set: above the limit", false, listA, 0, 0, 0, 0, {{s0, 1}, {slot(1, 0), 1}, {slot(2, 0), 1}}},
      {"one slot set: at the limit", false, listA, 0, 0, 0, 0, {{s0, 1}, {slot(1, 0), 1}}},
      {"the excluded slot is not counted", false, listA, 0, 1, 0, 0, {{s0, 1}, {slot(1, 0), 1}, {slot(2, 0), 1}}},
      {"slot 0 excluded when dp $32 = 0", false, listA, 6, 0, 0, 0,
       {{(uint16_t)(s0 + 2), 1}, {slot(0, 6), 1}, {slot(1, 6), 1}}},
      {"a slot past the count is not read", false, listA, 0, 2, 0, 0, {{s0, 1}, {slot(0, 0), 1}, {slot(3, 0), 1}}},
      {"the other side's slots do not count", false, listA, 0, 0, 0, 0,
       {{s0, 1}, {slot(1, 6), 1}, {slot(2, 6), 1}}},
      {"slots above the limit, a later record's condition", false, listA, 0, 0, 1, 0,
       {{s0, 1}, {s1, 1}, {slot(1, 0), 1}, {slot(2, 0), 1}}},
      {"a one-record list", false, listB, 0, 0, 0, 0, {{s2, 0x0100}}},
      {"a one-record list without its word", false, listB, 6, 0, 0, 0, {{s2, 1}}},
      {"cued: side word set", true, cued, 0, 0, 0, 0, {{s4, 1}}},
      {"cued: side word clear", true, cued, 6, 0, 0, 0, {{s4, 1}, {(uint16_t)(s5 + 2), 1}}},
      {"cued: second side", true, cued, 6, 0, 0, 0, {{(uint16_t)(s4 + 2), 1}}},
      {"cued: above the limit", true, cued, 0, 2, 0, 0, {{s4, 1}, {slot(0, 0), 1}, {slot(1, 0), 1}}},
      {"cued: the excluded slot", true, cued, 0, 1, 0, 0, {{s4, 1}, {slot(0, 0), 1}, {slot(1, 0), 1}}},
      {"cued: second side above the limit", true, cued, 6, 2, 0, 0,
       {{(uint16_t)(s4 + 2), 1}, {slot(0, 6), 0x0100}, {slot(1, 6), 0x0100}}},
  };
  LaunchRun r({{0x82f5d5, 0x82f677}, {0x82f8a7, 0x82f90a}});
  tables(r);
  rom.write(r);
  Asm& p = r.s;
  p.label("P");
  int k = 0;
  for (const Case& c : cases) {
    setWords(p, c.words);
    p.lda(c.bits1).staAbs(kBits).lda(c.bits2).staAbs(kBits + 2);
    // Side is passed as 0, 4 or 6 in these tests; only zero or nonzero matters. The $4242 in dp
    // $42 and $0A0A in dp $0A are fillers that make a missing store visible.
    p.lda(c.side).staDp(0x2a).lda(c.dp32).staDp(0x32).lda(c.list).staDp(0x36).lda(0x4242).staDp(0x42);
    p.lda(0x0a0a).staDp(0x0a);
    p.jsl(c.cuedTest ? kCuedTest : kScan);
    gm_carryToA(p);
    // Each case has four result words, 8 bytes apart from the next case: carry, dp $36, dp $42 and
    // dp $0A.
    p.staAbs((uint16_t)(kResults + 8 * k));
    p.ldaDp(0x36).staAbs((uint16_t)(kResults + 8 * k + 2)).ldaDp(0x42).staAbs((uint16_t)(kResults + 8 * k + 4));
    p.ldaDp(0x0a).staAbs((uint16_t)(kResults + 8 * k + 6));
    k++;
  }
  gm_done(p);
  MachinePair& m = r.go();

  // The model appends the condition calls of all cases here in the order the program runs them, so
  // one comparison at the end checks the whole log.
  std::vector<uint16_t> want;
  k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ram ram;
    for (auto& [a, v] : c.words) ram[a] = v;
    ScanResult s;
    if (c.cuedTest) {
      uint16_t dp42 = rom.word(0x820000 | (uint16_t)(c.list + 2)) & 0x00ff;
      bool ok = sideWord(ram, dp42, c.side) && slotsWithin(ram, c.side, c.dp32);
      // The cued test looks at one record only and does not move dp $36; dp $42 gets the side
      // index whether the test passes or not.
      s = {ok, c.list, dp42, c.list};
    } else {
      uint16_t bits[2] = {c.bits1, c.bits2};
      s = scan(rom, ram, c.list, c.side, c.dp32, bits, want);
    }
    auto res = [&](int o) { return m.word(0x7e0000 | (uint16_t)(kResults + 8 * k + o)); };
    EXPECT_EQ(res(0), s.carry ? 1 : 0);
    EXPECT_EQ(res(2), s.dp36) << "dp $36";
    EXPECT_EQ(res(4), s.dp42) << "dp $42";
    if (s.carry) {
      EXPECT_EQ(res(6), s.dp0a) << "dp $0A";
    }
    k++;
  }
  EXPECT_EQ(m.log(), want);
}

TEST(FollowupChains, SideWordsClearedForOneSideAndPackedSelection) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t sides[] = {0, 2, 0x0048};
  struct Sel {
    uint16_t sel, dp30;
  } sels[] = {
      {0x0301, kBank30},  // the second table, n = 1
      {0x8302, kBank30},  // the first table, masked again
      {0xff1f, 0x00aa},   // every bit: both masks
      {0x7f3e, 0x0012},   // bit 7 clear, n masked
      {0x0a25, 0x00f0},   // the bank byte reaches the number through the mask
  };
  // The wider mask lets the low four bits of the dp $30 byte into the script number, which shows
  // that the number is masked as a word.
  for (uint16_t scriptMask : {kScriptMask, (uint16_t)0x0fff}) {
    SCOPED_TRACE(scriptMask);
    LaunchRun r({{0x82f678, 0x82f6be}});
    tables(r, scriptMask);
    Asm& p = r.s;
    p.label("P");
    int k = 0;
    for (uint16_t side : sides) {
      // Each word gets its own value, even q for the first side and odd q for the second, so a
      // store to a wrong address or side is seen.
      for (uint16_t q = 0; q < 12; q++) p.lda((uint16_t)(0x1100 + q)).staAbs((uint16_t)(kCleared[q / 2] + 2 * (q & 1)));
      p.lda(side).staDp(0x2a).ldx(0x1234).ldy(0x5678);
      // Even rounds enter with the carry set and odd rounds with it clear, because the routine has
      // to hand the carry back unchanged along with A, X and Y.
      p.op(k & 1 ? 0x18 : 0x38).jsl(kClear);  // CLC / SEC
      // PHP takes the flags as the routine left them. Later A is zeroed, PLP brings the carry back
      // and ROL A shifts it into bit 0, so the stored word is 0 or 1. A side's block is 32 bytes:
      // four register words, then the twelve side words.
      p.op(0x08).staAbs((uint16_t)(kResults + 32 * k)).stxAbs((uint16_t)(kResults + 32 * k + 2));
      p.styAbs((uint16_t)(kResults + 32 * k + 4)).lda(0).op(0x28).op(0x2a).staAbs((uint16_t)(kResults + 32 * k + 6));
      for (uint16_t q = 0; q < 12; q++)
        p.ldaAbs((uint16_t)(kCleared[q / 2] + 2 * (q & 1))).staAbs((uint16_t)(kResults + 32 * k + 8 + 2 * q));
      k++;
    }
    for (const Sel& q : sels) {
      p.lda(q.dp30).staDp(0x30).lda(0x4242).staDp(0x42).lda(q.sel).jsl(kSelect);
      LaunchRun::logItems(p, 'E', {0x42, 0x30});
    }
    gm_done(p);
    MachinePair& m = r.go();
    k = 0;
    for (uint16_t side : sides) {
      SCOPED_TRACE(side);
      auto res = [&](int o) { return m.word(0x7e0000 | (uint16_t)(kResults + 32 * k + o)); };
      EXPECT_EQ(res(0), side) << "A";
      EXPECT_EQ(res(2), 0x1234) << "X";
      EXPECT_EQ(res(4), 0x5678) << "Y";
      EXPECT_EQ(res(6), k & 1 ? 0 : 1) << "carry";
      // Only the words of the chosen side become 0. For side 2, q = 5 reads 0 and q = 4 keeps
      // $1104.
      for (uint16_t q = 0; q < 12; q++)
        EXPECT_EQ(res(8 + 2 * q), (q & 1) == (side ? 1 : 0) ? 0 : 0x1100 + q) << std::hex << kCleared[q / 2] + 2 * (q & 1);
      k++;
    }
    std::vector<uint16_t> want;
    for (const Sel& q : sels) {
      std::vector<uint16_t> v = selected(q.sel, q.dp30, scriptMask);
      want.insert(want.end(), v.begin(), v.end());
      want.insert(want.end(), {'E', 0, q.dp30});
    }
    EXPECT_EQ(m.log(), want);
  }
}

namespace {

// The follow-up chain's immediates.
constexpr uint16_t kDp78 = 0x7878, kCountMask = 0x7fff, kUntimed = 3, kThreshold = 0x0040, kFirst = 4,
                   kXor = 0xffff, kTurn = 2, kJumpBank = 0x0088, kMarkWord = 0x5555, kMiss1 = 5, kMiss2 = 6,
                   kClose = 0x0c0c;
// The cued chain's.
constexpr uint16_t kCue = 0x0c0e, kCueDp78 = 0x0c78, kCueCount = 6, kCueUntimed = 3, kCueFirst = 4,
                   kCueTurn = 2, kCueBank = 0x0086, kCueState = 0x0c2d, kFinishSel = 0x0b01, kFinishWait = 0x0b42,
                   kFinishMark = 0x0b52, kRestartBank = 0x0088, kRestartAdr = 0x0b5b, kFinishSleep = 5,
                   kFailSleep1 = 6, kFailCue = 0x0b78, kFailSleep2 = 7, kFailSel = 0x8a02, kFailWait = 0x0b8f,
                   kFailMark = 0x0b9d;
constexpr uint16_t kMark = 0x5468, kLevel = 0x3a8a, kCueWord = 0x3a60, kCueCopy = 0x3ba0, kOption = 0x3a78,
                   kReplay = 0xf67c, kFailWord = 0x3a74;

// Model of both chains. It replays the expected events against its own copy of the words and its
// own clock, and builds the log that the machine must match entry for entry, ticks included.
struct World {
  const Rom& rom;
  Ram ram;
  std::vector<LaunchRun::Write> writes;
  // Index of the next store to apply; the list has to be in order of time, since now() stops at
  // the first store that is not yet due.
  size_t applied = 0;
  uint16_t t0 = 0, t = 0, side = 0;
  // Answer patterns used from bit 0 up. The two condition patterns have to come first, because
  // scan() takes this array as its own pair.
  uint16_t bits[4];
  std::vector<uint16_t> log;
  // Start values are the ones runChain loads into the direct page, so a word that a chain leaves
  // alone is checked as well.
  uint16_t dp32 = 0x3232, dp36 = 0, dp42 = 0x4242, dp76 = 0x7676, dp78 = 0, dp9c = 0x9c9c, dp7c = 0;
  World(const Rom& r) : rom(r) {}
  // The second process's stores that P sees now.
  void now() {
    // The comparison is strict: a store made after 5 ticks is seen at t0 + 6, but not at t0 + 5.
    while (applied < writes.size() && (uint16_t)(t0 + writes[applied].after) < t) {
      ram[writes[applied].adr] = writes[applied].value;
      applied++;
    }
  }
  void add(std::initializer_list<uint16_t> v) { log.insert(log.end(), v); }
  bool bit(int k) {
    bool b = bits[k] & 1;
    bits[k] >>= 1;
    return b;
  }
  uint16_t rec(uint16_t off) const { return rom.word(0x820000 | (uint16_t)(dp36 + off)); }
  void clear() {
    // Stores already due must land before the clear. Otherwise a later now() would apply them on
    // top of it and set a word that the machine has cleared.
    now();
    ram.clearSide(side);
  }
  void select(uint16_t sel) {
    std::vector<uint16_t> v = selected(sel, kBank30);
    log.insert(log.end(), v.begin(), v.end());
    dp42 = 0;
  }
  // The continue head.
  void head() {
    add({'g'});
    if (!bit(kGround)) add({'h'});
    clear();
    // The accepted record's side index becomes the excluded slot of the next scan. It must be
    // copied before select(), which leaves dp $42 at 0. After an untimed wait no scan has set dp
    // $42, so its old value is copied.
    dp32 = dp42;
  }
  // The countdown start, then the turns: true when a turn's test accepts or the count goes
  // negative without a borrow.
  template <class Test>
  bool countdown(uint16_t count, uint16_t first, uint16_t turn, bool borrowContinues, Test test) {
    dp76 = count;
    uint16_t s0 = t;
    t += first;
    // XOR with $FFFF plus 1 negates the elapsed ticks, so the first sleep is taken off the count:
    // 6 becomes 2 after a sleep of 4.
    dp76 = (uint16_t)(dp76 + (((uint16_t)(t - s0) ^ kXor) + 1));
    for (;;) {
      // Each turn sleeps before it tests, so with the sleeps 4 and 2 the first test is at t0 + 6
      // and not at the entry.
      t += turn;
      now();
      if (test()) return true;
      add({'e', dp76});
      uint16_t old = dp76;
      // A turn costs the count 1, although it sleeps 2 ticks. A count of 6 thus gives two tests,
      // with dp $76 at 2 and then at 1, before it reaches 0.
      dp76 = (uint16_t)(dp76 - 1);
      if (dp76 == 0) return false;
      if (!(dp76 & 0x8000)) continue;
      // A count of 1 is $FFFD after the first sleep; less 1 it is negative without a borrow, and
      // the follow-up chain goes on as if accepted. A count of 4 is 0, and taking 1 from it
      // borrows, which ends the wait. The cued chain fails in both cases.
      return borrowContinues && old >= 1;
    }
  }

  void followupChain() {
    dp32 = 0, dp78 = kDp78;
    clear();
    for (;;) {
      uint16_t count = rec(0) & kCountMask;
      add({'F'});
      bool go;
      // 12 goes straight to the miss script, 11 sleeps kMiss2 first. A box miss sleeps kMiss1 and
      // then kMiss2, 11 ticks together.
      int miss = 12;  // where the miss ending starts
      if (!(dp7c & 1)) {
        t += kUntimed;
        now();
        // A level equal to the threshold is enough. The untimed path runs no scan, so it takes the
        // list's first record without looking at its side word or condition.
        go = ram[kLevel] >= kThreshold;
      } else {
        uint16_t list = dp36;
        go = countdown(count, kFirst, kTurn, true, [&]() {
          ScanResult s = scan(rom, ram, list, side, dp32, bits, log);
          dp36 = s.dp36, dp42 = s.dp42;
          return s.carry;
        });
        miss = 11;
      }
      if (go) {
        head();
        // The marker is tested after the head, so a jump record still makes the ground test and
        // clears the side words before it leaves the chain.
        if (rec(2) == kJumpMarker) {
          add({'J', t});
          return;
        }
        select(rec(2));
        add({'M', (uint16_t)(rec(5) & 0x00ff), t});
        add({'B', boxBlock(rec(9) & 0x00ff), kBoxBankWord});
        if (bit(kBox)) {
          add({'I'});
          uint16_t a = rec(0x0a);
          // The next list starts without another clear; the head has already done it. dp $32 keeps
          // the accepted record's side index for the new scan.
          if (a & 0x8000) {
            dp36 = a;
            continue;
          }
          // The mark is written before the final sleep, and only on this path; the miss endings
          // leave the word as it was.
          ram[(uint16_t)(kMark + side)] = kMarkWord;
          t += a;
          add({'M', kClose, t});
          return;
        }
        t += kMiss1;
        miss = 11;
      }
      if (miss == 11) t += kMiss2;
      select(rec(6));
      add({'M', kClose, t});
      return;
    }
  }

  void cuedChain() {
    now();
    ram[kCueWord] = ram[kCueCopy] = kCue;
    // dp $9C keeps the list's start, since dp $36 moves on with each record and the replay has to
    // begin again at the first.
    dp9c = dp36, dp32 = 0, dp78 = kCueDp78;
    clear();
    for (;;) {
      bool go = true;
      now();
      bool untimed = (ram[kOption] & 0x0008) || ram[kReplay];
      // The flag routine is not called when the option bit or the replay word already decides, so
      // no F is logged then.
      if (!untimed) {
        add({'F'});
        untimed = !(dp7c & 1);
      }
      if (untimed) {
        // Unlike the follow-up chain, the untimed wait here has no threshold and always goes on to
        // the record.
        t += kCueUntimed;
      } else {
        go = countdown(kCueCount, kCueFirst, kCueTurn, false, [&]() {
          dp42 = rec(2) & 0x00ff;
          return sideWord(ram, dp42, side) && slotsWithin(ram, side, dp32);
        });
      }
      if (go) {
        head();
        select(rec(0));
        add({'M', (uint16_t)(rec(3) & 0x00ff), t});
        add({'B', boxBlock(rec(4) & 0x00ff), kCueBank});
        // A box miss joins the same failure ending as a countdown that runs out.
        go = bit(kBox);
      }
      if (!go) {
        t += kFailSleep1;
        now();
        ram[kCueWord] = kFailCue;
        t += kFailSleep2;
        now();
        ram[kCueWord] = 0;
        select(kFailSel);
        add({'U', kFailWait, t});
        ram[kFailWord] = kFailMark;
        add({'Z', t});
        return;
      }
      add({'I'});
      dp36 = (uint16_t)(dp36 + kCuedSize);
      if (rec(0) != kTerminator) continue;
      // The first completion raises the word to 1 and goes back to the first record. Being
      // nonzero, it makes the second pass untimed and sends the second completion to the finish.
      // If it is set at the entry, the first completion finishes.
      if (!ram[kReplay]) {
        ram[kReplay]++;
        add({'c', kCueState});
        dp36 = dp9c;
        continue;
      }
      select(kFinishSel);
      add({'U', kFinishWait, t});
      ram[(uint16_t)(kMark + side)] = kFinishMark;
      add({'d', kRestartAdr, kRestartBank});
      t += kFinishSleep;
      add({'q', 'Z', t});
      return;
    }
  }
};

// Test notation only: runChain replaces it with the list's address before the record reaches ROM.
// Real starts are at $FA00 and up, so they have bit 15 set as the chain expects.
constexpr uint16_t kListRef = 0xf000;  // after a hit: the start of list n (kListRef + n)

struct ChainCase {
  const char* what;
  int list;
  // flags goes to dp $7C, where bit 0 chooses the timed wait. The last four are answer patterns
  // read from bit 0: 0b0111 is three times yes, then no.
  uint16_t side, flags, level, ground, box, cond1, cond2;
  // Stores of the second process in order of time, counted in ticks from the logged start. They
  // have to come after the entry's clear, or they would be wiped.
  std::vector<LaunchRun::Write> writes;
  uint16_t option = 0, replay = 0;
};

void runChain(uint32_t entry, const ChainCase& c, const std::vector<std::vector<Rec>>& lists,
              const std::vector<std::vector<Cue>>& cued) {
  SCOPED_TRACE(c.what);
  LaunchRun r({{0x82f490, 0x82f677}, {0x82f722, 0x82f90a}});
  // P's dp $9C, set before the entry and logged after it: the cued chain keeps its list's
  // start there, the follow-up chain leaves it alone.
  r.claim(0x7e0100 + 0x9c, 2, "dp $9C of P's block $0100", gm::Use::kGame);
  r.imms(0x82f490, 0x82f5d5, {kDp78, kCountMask, kUntimed, kThreshold, kFirst, kXor, kTurn, kJumpMarker, kJumpBank,
                              0x00ff, 0x00ff, kBoxBankWord, kMarkWord, kMiss1, kMiss2, kClose});
  r.imms(0x82f722, 0x82f8a7, {kCue, kCueDp78, kCueCount, kCueUntimed, kCueFirst, kXor, kCueTurn, 0x00ff, 0x00ff,
                              kCueBank, kCuedSize, kTerminator, kCueState, kFinishSel, kFinishWait, kFinishMark,
                              kRestartBank, kRestartAdr, kFinishSleep, kFailSleep1, kFailCue, kFailSleep2, kFailSel,
                              kFailWait, kFailMark});
  tables(r);
  LaunchRun::logItems(r.at(0x868dc3), 'F', {});  // proc_flag_test: bit 0 of dp $7C
  // The answer is the carry: LSR moves bit 0 into it, and PLA restores A without touching it.
  r.s.op(0x48).ldaDp(0x7c).op(0x4a).op(0x68).op(0x6b);  // PHA, LDA, LSR A, PLA, RTL
  LaunchRun::logItems(r.at(0x888c23), 'e', {0x76});    // script_timer_sub_elapsed
  // STA and RTL leave the flags of the subtraction alone, so the chain can branch on zero, sign
  // and borrow after the return. The model takes the amount in dp $08 as 1.
  r.s.ldaDp(0x76).op(0x38).op8(0xe5, 0x08).staDp(0x76).op(0x6b);
  r.carryBits(0x868d83, 'g', kGround);
  r.rtl(0x868633, 'h');
  r.farEnd(0x888af6, 'M', {kA, kTicks});
  r.carryBits(0x84e5c6, 'B', kBox, {kA, kX});
  r.rtl(0x8684ee, 'I');
  r.farEnd(0x888ab0, 'U', {kA, kTicks});
  r.rtl(0x85c911, 'd', {kA, kX});
  r.rtl(0x82814b, 'q');
  r.rtl(0x8280e0, 'c', {kA});
  r.farEnd(0x87e4c9, 'Z', {kTicks});
  const uint16_t jump = (uint16_t)r.s.pc;  // the jump records' target, in bank $88
  LaunchRun::logItems(r.s, 'J', {kTicks});
  r.s.jml(b80::kFarReturn);
  Rom rom;
  uint16_t at = (uint16_t)kRecords;
  std::vector<uint16_t> starts;
  // A record may name a later list, so all starts are worked out before any record is written. The
  // sum has to advance as addList does, 12 bytes a record.
  for (auto& l : lists) {  // the list starts first: records name lists by number
    starts.push_back(at);
    at = (uint16_t)(at + kRecordSize * l.size());
  }
  at = (uint16_t)kRecords;
  // Each list is copied, because the references are replaced in it and the caller uses the same
  // lists for further cases.
  for (auto l : lists) {
    for (Rec& q : l)
      if (q.sel == kJumpMarker) q.after = jump;
      else if (q.after >= kListRef) q.after = starts[q.after - kListRef];
    addList(rom, at, l);
  }
  // Cued starts are added after the follow-up starts. A case's list number fits because each
  // caller passes only one of the two kinds.
  for (auto& q : cued) starts.push_back(addCued(rom, at, q));
  rom.write(r);
  r.writer(c.writes);
  r.bits(kCond1, c.cond1), r.bits(kCond2, c.cond2), r.bits(kGround, c.ground), r.bits(kBox, c.box);
  r.set(kLevel, c.level), r.set(kOption, c.option), r.set(kReplay, c.replay);
  // Nonzero fillers, so that a word the chain should leave alone differs from one it has cleared.
  r.set((uint16_t)(kMark + c.side), 0x1111), r.set(kCueWord, 0x6060), r.set(kCueCopy, 0xa0a0), r.set(kFailWord, 0x7474);
  // Every side word starts out set on both sides. A chain that skipped its first clear would
  // accept a record too early, and one that cleared the wrong side would show in the final
  // comparison.
  for (uint16_t a : kCleared) r.set(a, 0x0999), r.set((uint16_t)(a + 2), 0x0999);
  Asm& p = r.s;
  p.label("P");
  // The start tick is logged before the second process is spawned; the model takes it from the log
  // as time zero.
  LaunchRun::logItems(p, 'S', {kTicks});
  LaunchRun::spawnWriter(p);
  p.lda(c.side).staDp(0x2a).lda(kOther).staDp(0x62).lda(c.flags).staDp(0x7c).lda(kBank30).staDp(0x30);
  p.lda(0x3232).staDp(0x32).lda(starts[(size_t)c.list]).staDp(0x36).lda(0x4242).staDp(0x42);
  p.lda(0x7676).staDp(0x76).lda(0x9c9c).staDp(0x9c);
  p.far(entry);
  LaunchRun::logItems(p, 'E', {0x32, 0x36, 0x42, 0x78, 0x76, 0x9c, kTicks});
  gm_done(p);
  MachinePair& m = r.go();
  std::vector<uint16_t> log = m.log();
  ASSERT_GE(log.size(), 2u);

  World w(rom);
  w.writes = c.writes, w.side = c.side, w.dp7c = c.flags, w.dp36 = starts[(size_t)c.list];
  w.bits[kCond1] = c.cond1, w.bits[kCond2] = c.cond2, w.bits[kGround] = c.ground, w.bits[kBox] = c.box;
  w.t0 = w.t = log[1];
  w.ram[kLevel] = c.level, w.ram[kOption] = c.option, w.ram[kReplay] = c.replay;
  w.ram[(uint16_t)(kMark + c.side)] = 0x1111, w.ram[kCueWord] = 0x6060, w.ram[kCueCopy] = 0xa0a0;
  w.ram[kFailWord] = 0x7474;
  for (uint16_t a : kCleared) w.ram[a] = 0x0999, w.ram[(uint16_t)(a + 2)] = 0x0999;
  w.add({'S', w.t});
  if (entry == kChain) w.followupChain();
  else w.cuedChain();
  w.add({'E', w.dp32, w.dp36, w.dp42, w.dp78, w.dp76, w.dp9c, w.t});
  EXPECT_EQ(log, w.log);
  // Moves the clock to its end so that stores due after the chain's return are in the model too
  // before memory is compared.
  w.t = 0xffff;
  w.now();
  for (auto& [a, v] : w.ram.w) EXPECT_EQ(m.word(0x7e0000 | a), v) << std::hex << a;
}

}  // namespace

TEST(FollowupChains, FollowupChainWaitsRunsTheRecordAndEnds) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t s0 = kSideWords[0], s1 = kSideWords[1], s3 = kSideWords[3];
  // 0: a hit leads to list 1; the second record: condition 1, a final sleep. 1: a final
  // sleep; a jump record. 2: a countdown below the first sleep. 3: a countdown equal to it.
  const std::vector<std::vector<Rec>> lists = {
      {{6, false, 0x0301, 0, 2, 0x0311, 0, 1, kListRef + 1}, {6, false, 0x8402, 1, 3, 0x0322, 1, 2, 7}},
      {{3, false, 0x0503, 2, 4, 0x0533, 0, 3, 4}, {3, false, kJumpMarker, 3, 5, 0x0544, 0, 4, 0}},
      {{1, false, 0x0605, 0, 6, 0x0655, 0, 5, 5}},
      {{4, false, 0x0706, 0, 7, 0x0766, 0, 6, 5}},
  };
  // In the first case both waits are untimed: 3 ticks, a hit that leads to list 1, 3 more ticks,
  // then a box miss with its sleeps of 5 and 6.
  const ChainCase cases[] = {
      {"untimed at the threshold: a hit, the next list, a box miss", 0, 0, 0, kThreshold, 0b01, 0b01, 0, 0, {}},
      {"untimed below the threshold: the first record's miss script", 0, 4, 0, kThreshold - 1, 0, 0, 0, 0, {}},
      {"timed: the second record accepted later, its final sleep", 0, 0, 1, 0, 0b1, 0b1, 0b1, 0,
       {{5, s1, 0x0100}}},
      {"timed: the countdown runs out: the first record's miss script", 0, 4, 1, 0xffff, 0, 0, 0, 0,
       {{1, (uint16_t)(s1 + 2), 1}}},
      {"timed: a hit into the next list, whose jump record is taken", 0, 4, 1, 0, 0b11, 0b1, 0, 0,
       {{1, (uint16_t)(s0 + 2), 1}, {1, (uint16_t)(s3 + 2), 1}}},
      {"second side: the accepted record's box misses", 0, 6, 1, 0, 0b1, 0, 0b1, 0, {{2, (uint16_t)(s1 + 2), 1}}},
      {"a countdown below the first sleep continues with the list", 2, 0, 1, 0, 0b0, 0b1, 0, 0, {}},
      {"a countdown equal to the first sleep ends with a borrow", 3, 0, 1, 0, 0, 0, 0, 0, {}},
  };
  for (const ChainCase& c : cases) runChain(kChain, c, lists, {});
}

TEST(FollowupChains, CuedChainPlaysTwiceThenFinishesOrFails) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  const uint16_t s4 = kSideWords[4], s5 = kSideWords[5];
  const std::vector<std::vector<Cue>> cued = {{{0x0901, 4, 2, 1}, {0x8902, 5, 3, 2}}};
  // Both stores come at tick 1, yet the second record is accepted after the first one's head:
  // index 5 is not among the cleared words.
  const std::vector<LaunchRun::Write> both = {{1, s4, 1}, {1, s5, 1}};
  // Box bits are used one per record over both passes, so 0b0111 is a full first pass, a hit on
  // the replay's first record and a miss on its second. In the last case the store at tick 7 is
  // missed by the test at tick 6 and seen by the one at tick 8.
  const ChainCase cases[] = {
      {"both records hit: the replay untimed, then the finish", 0, 0, 1, 0, 0b1010, 0xffff, 0, 0, both},
      {"the second record's box misses: the failure ending", 0, 4, 1, 0, 0b11, 0b01, 0, 0,
       {{1, (uint16_t)(s4 + 2), 1}, {3, (uint16_t)(s5 + 2), 1}}},
      {"the countdown runs out at the first record", 0, 0, 1, 0, 0, 0, 0, 0, {{1, (uint16_t)(s4 + 2), 1}}},
      {"bit 3 of $3A78: untimed with the flag set, the replay misses", 0, 4, 1, 0, 0, 0b0111, 0, 0, {}, 0x0008},
      {"$F67C set at the start: the finish at the first completion", 0, 0, 1, 0, 0xffff, 0xffff, 0, 0, {}, 0, 1},
      {"second side, flag clear: untimed", 0, 6, 0, 0, 0b0101, 0xffff, 0, 0, {}},
      {"the side word comes two turns late", 0, 4, 1, 0, 0, 0b11, 0, 0,
       {{1, (uint16_t)(s5 + 2), 1}, {7, (uint16_t)(s4 + 2), 1}}},
  };
  for (const ChainCase& c : cases) runChain(kCued, c, {}, cued);
}

TEST(FollowupChains, MarkedRunThenEffect) {
  if (!gm_gameBanksBuilt()) GTEST_SKIP() << "game banks not built";
  // A has to end up in dp $78 before the marked run, and X is what the run receives in A. The
  // pairs have the high bit set in one value or the other.
  for (auto [a, x] : {std::pair<uint16_t, uint16_t>{0x8001, 3}, {0x0000, 0xfffe}}) {
    LaunchRun r({{0x82f70c, 0x82f721}});
    r.farEnd(0x888af6, 'M', {kA, 0x78});
    r.rtl(0x85c5e8, 'e', {0x78});
    Asm& p = r.s;
    // The jump adds no return address of its own, so the far return at the end of the tested code
    // goes back to the caller of T.
    p.label("T").lda(a).ldx(x).jml(kMarkedEffect);  // a far-called routine that ends here
    p.label("P");
    p.lda(0x7878).staDp(0x78);
    p.far("T", 0);
    LaunchRun::logItems(p, 'E', {0x78});
    gm_done(p);
    MachinePair& m = r.go();
    EXPECT_EQ(m.log(), (std::vector<uint16_t>{'M', x, a, 'e', a, 'E', a}));
  }
}
