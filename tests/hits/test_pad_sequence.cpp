// The controller sequence matcher with its history rings and side pad test on the whole
// machine, translated against interpreted: a driver (D = 0 as the running block) fills the
// rings, the pad words and the frame counter and calls the matcher on sequences in the
// ROM; the side-process test and the facing comparison are stand-ins.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "tests/gamecode/game_run.h"

namespace {

constexpr uint32_t kMatch = 0x82cff6;
constexpr uint16_t kFrame = 0x1a0c, kPad1 = 0x3662, kPad2 = 0x3664, kTable1 = 0x3842, kTable2 = 0x3a08;
// The stand-ins' answers and the carries after each case.
constexpr uint16_t kSideRunning = (uint16_t)gm::kTestBuffers.lo, kFacing = kSideRunning + 4, kOut = kSideRunning + 0x10;
// Ring bases (the cursor word) of the two pairs; slots of 4 bytes from base + 4 to base + 32.
constexpr uint16_t kRingA1 = 0x2000, kRingA2 = 0x2040, kRingB1 = 0x2080, kRingB2 = 0x20c0;
constexpr uint16_t kRings[4] = {kRingA1, kRingA2, kRingB1, kRingB2}, kIdleCursor = 16;
constexpr uint16_t kSlot = 4, kSpan = 32, kValueOffset = 2, kMirror = 8, kThreshold = 0x0080;
constexpr uint16_t kButtons = 0x0f00, kKey = 4;

void immediates(GameRun& r) {
  const struct { uint32_t adr; uint16_t value; } imms[] = {
      {0x82cff8, 0x0084},                                          // bank of the sequences
      {0x82d00e, 0x00ff}, {0x82d023, 0x00ff}, {0x82d026, kThreshold}, {0x82d03b, kMirror},
      {0x82d044, 0x00ff},
      {0x82d068, kSlot}, {0x82d076, kSpan}, {0x82d07f, kValueOffset},
      {0x82d087, kRingA1}, {0x82d08e, kRingA2}, {0x82d093, kRingB1}, {0x82d09a, kRingB2},
      {0x82d1db, 0xffff}, {0x82d1e1, kButtons}, {0x82d1e8, 0xffff}, {0x82d1ee, kButtons},
  };
  for (auto& m : imms) r.imm(m.adr, m.value);
}

// Sequences at $84:D300 + $20 s: window, normal half (newest first, 0-ended), and the
// mirrored half kMirror bytes after the first element.
struct Seq {
  uint8_t window;
  std::vector<uint8_t> normal, mirrored;
};
const Seq kSeqs[] = {
    {20, {3, 2, 1}, {6, 5, 4}},
    {0, {3, 2, 1}, {6, 5, 4}},           // no history test
    {10, {0x81, 0x82}, {0x83}},          // the second pair of rings
    {5, {}, {7}},                        // an empty normal half
    {40, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, {}},  // longer than the ring
};
uint16_t seqAdr(int s) { return (uint16_t)(0xd300 + 0x20 * s); }

std::array<uint8_t, 0x20> seqBytes(const Seq& q) {
  std::array<uint8_t, 0x20> b{};
  b[0] = q.window;
  for (size_t k = 0; k < q.normal.size(); k++) b[1 + k] = q.normal[k];
  for (size_t k = 0; k < q.mirrored.size(); k++) b[1 + kMirror + k] = q.mirrored[k];
  return b;
}

void sequences(GameRun& r) {
  for (size_t s = 0; s < std::size(kSeqs); s++) {
    auto b = seqBytes(kSeqs[s]);
    r.rom(0x840000 | seqAdr((int)s), std::vector<uint8_t>(b.begin(), b.end()));
  }
}

void stubs(GameRun& r) {
  r.at(0x81a585).ldaAbs(kSideRunning).op(0x4a).op8(0x64, 0x0a).op(0x6b);  // proc_side_running: LSR, STZ $0A
  r.at(0x85c364).ldaAbs(kFacing).op(0x4a).op(0x6b);                       // obj_compare_x_with_other
}

struct Entry {
  uint16_t age, value;
};

struct Case {
  const char* what;
  int seq;
  uint16_t side;            // dp $2A
  uint16_t ring;            // base of the ring filled
  uint16_t cursor;          // slot the cursor word points at (offset from the base)
  std::vector<Entry> hist;  // newest first
  uint16_t frame, key, pad, allowed;
  bool sideRunning, facing;  // facing: the stand-in's carry (set: the normal half)
  bool want;
};

// The matcher's steps on the rings as the case fills them.
bool model(const Case& c) {
  uint16_t ram[0x80] = {};  // $2000-$20FF
  auto ringWord = [&](uint16_t adr) -> uint16_t& { return ram[(adr - 0x2000) / 2]; };
  for (uint16_t base : kRings) ringWord(base) = base + kIdleCursor;
  ringWord(c.ring) = c.ring + c.cursor;
  uint16_t slot = c.ring + c.cursor;
  for (const Entry& e : c.hist) {
    slot -= kSlot;
    if (slot <= c.ring) slot += kSpan;
    ringWord(slot) = (uint16_t)(c.frame - e.age), ringWord(slot + kValueOffset) = e.value;
  }
  if (!(c.key & 0x8000) && (~c.allowed & c.pad & kButtons)) return false;
  if (c.sideRunning) return false;
  uint16_t dp0a = 0;
  auto b = seqBytes(kSeqs[c.seq]);
  if (b[0] == 0) return true;
  int p = 1;
  bool ringB = b[1] >= kThreshold;
  uint16_t base = ringB ? (c.side ? kRingB2 : kRingB1) : (c.side ? kRingA2 : kRingA1);
  uint16_t cur = ringWord(base);
  if (!c.facing) p += kMirror;
  for (;;) {
    uint8_t e = b[p++];
    if (!e) break;
    cur -= kSlot;
    if (cur <= base) cur += kSpan;
    dp0a = ringWord(cur);
    if (ringWord(cur + kValueOffset) != e) return false;
  }
  return (uint16_t)(c.frame - dp0a) <= b[0];
}

}  // namespace

TEST(PadSequenceMatch, TableOfHistories) {
  const uint16_t A1 = kRingA1, A2 = kRingA2, B2 = kRingB2;
  const Case cases[] = {
      {"in order, within the window", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, false, true, true},
      {"oldest entry at the window", 0, 0, A1, 16, {{2, 3}, {5, 2}, {20, 1}}, 100, kKey, 0, 0, false, true, true},
      {"oldest entry one frame too old", 0, 0, A1, 16, {{2, 3}, {5, 2}, {21, 1}}, 100, kKey, 0, 0, false, true, false},
      {"an entry differs", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 4}}, 100, kKey, 0, 0, false, true, false},
      {"extra older entries do not matter", 0, 0, A1, 24, {{1, 3}, {2, 2}, {3, 1}, {4, 9}}, 100, kKey, 0, 0, false, true, true},
      {"second object to the left: the mirrored half", 0, 0, A1, 16, {{2, 6}, {5, 5}, {9, 4}}, 100, kKey, 0, 0, false, false, true},
      {"mirrored half against the normal entries", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, false, false, false},
      {"player 2's ring", 0, 2, A2, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, false, true, true},
      {"player 2 reads its own ring only", 0, 2, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, false, true, false},
      {"the cursor wraps at the ring's base", 0, 0, A1, 4, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, false, true, true},
      {"ages wrap with the frame counter", 0, 0, A1, 12, {{2, 3}, {5, 2}, {9, 1}}, 0x0004, kKey, 0, 0, false, true, true},
      {"a held button outside the allowed mask", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0x0100, 0x0200, false, true, false},
      {"a held button inside the allowed mask", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0x0200, 0x0200, false, true, true},
      {"a negative key skips the button test", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, 0x8000, 0x0100, 0, false, true, true},
      {"the side's process runs", 0, 0, A1, 16, {{2, 3}, {5, 2}, {9, 1}}, 100, kKey, 0, 0, true, true, false},
      {"a zero window matches without history", 1, 0, A1, 16, {}, 100, kKey, 0, 0, false, true, true},
      {"a zero window still refuses a running process", 1, 0, A1, 16, {}, 100, 0x8000, 0, 0, true, true, false},
      {"the second pair of rings", 2, 2, B2, 12, {{1, 0x81}, {4, 0x82}}, 100, kKey, 0, 0, false, true, true},
      {"the selector is taken from the normal half", 2, 2, B2, 12, {{1, 0x83}}, 100, kKey, 0, 0, false, false, true},
      {"an empty half: the age of stamp 0", 3, 0, A1, 16, {}, 5, kKey, 0, 0, false, true, true},
      {"an empty half: too late", 3, 0, A1, 16, {}, 6, kKey, 0, 0, false, true, false},
      {"a half longer than the ring walks round it", 4, 0, A1, 32,
       {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 1}, {6, 2}, {7, 1}, {8, 2}}, 100, kKey, 0, 0, false, true, true},
  };
  GameRun r(gm::kDriverAlone);
  r.claim(0x7e0000 | kSideRunning, 6, "the stand-ins' answers");
  r.claim(0x7e0000 | kOut, 2 * (uint32_t)std::size(cases), "the carries");
  immediates(r);
  sequences(r);
  stubs(r);
  Asm& a = r.a;
  gm_set(a, 0x008c, 0x0400);
  int k = 0;
  for (const Case& c : cases) {
    a.ldx(0).label("clear" + std::to_string(k)).op16(0x9e, 0x2000).op(0xe8).op(0xe8);  // STZ abs,X INX INX
    a.op16(0xe0, 0x0100).branch(0xd0, "clear" + std::to_string(k));                   // CPX BNE
    for (uint16_t base : kRings) gm_set(a, base, base + kIdleCursor);
    gm_set(a, c.ring, c.ring + c.cursor);
    uint16_t slot = c.ring + c.cursor;
    for (const Entry& e : c.hist) {
      slot -= kSlot;
      if (slot <= c.ring) slot += kSpan;
      gm_set(a, slot, (uint16_t)(c.frame - e.age)), gm_set(a, slot + kValueOffset, e.value);
    }
    gm_set(a, kFrame, c.frame), gm_set(a, 0x002a, c.side);
    gm_set(a, c.side ? kPad2 : kPad1, c.pad), gm_set(a, c.side ? kPad1 : kPad2, 0);
    gm_set(a, (c.side ? kTable2 : kTable1) + kKey, c.allowed);
    gm_set(a, kSideRunning, c.sideRunning), gm_set(a, kFacing, c.facing);
    a.lda(seqAdr(c.seq)).ldx(c.key).jsl(kMatch);
    gm_saveCarry(a, kOut + 2 * k);
    k++;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  ASSERT_TRUE(m.runTranslated({{0x82cc00, 0x82d3ff}}));
  k = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(model(c), c.want) << c.what << " (the table's own model)";
    EXPECT_EQ(m.word(0x7e0000 | (kOut + 2 * k)), c.want ? 1 : 0) << c.what;
    k++;
  }
}
