// The graphics decompressor's interleaved format on the whole machine: a driver in bank $88
// unpacks a row of blocks one after another into bank $7F, logging the registers and the
// direct-page cells after each call; both machines run in lockstep and the output is checked
// against a decoder model. The format codes the bytes at even offsets and at odd offsets as
// two halves of one sequence V (the odd half first), each coded from its top down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"
#include "tests/syscode/unpack_model.h"

namespace {

constexpr uint32_t kSrc = 0x908000;  // the packed blocks, in a bank no chunk covers
// Per block: A, the carry, the data bank, dp $7A, $7C, $76, $78, $82, $84 and $86 after the call;
// 32 bytes each, in bank $7F above the outputs and below the log.
constexpr uint32_t kRecords = 0x7fc000, kRecordsEnd = 0x7fe000;
constexpr uint8_t kBefore = 0x5a;    // a dp cell's contents before each call

// A packed block being written: the commands in the order the routine reads them.
struct Packed {
  std::vector<uint8_t> s;
  explicit Packed(uint16_t n) : s{(uint8_t)n, (uint8_t)(n >> 8), 2} {}
  Packed& literal(const std::vector<uint8_t>& v) {  // the first byte at the lowest position
    s.push_back((uint8_t)(0x40 | (v.size() - 1)));
    s.insert(s.end(), v.begin(), v.end());
    return *this;
  }
  Packed& copy(int count, int dist) {
    s.push_back((uint8_t)(0x80 | (count - 3) << 3 | (dist - 1) >> 8));
    s.push_back((uint8_t)(dist - 1));
    return *this;
  }
  Packed& counting(int count, uint8_t q) { return s.push_back((uint8_t)(0x20 | (count - 3))), s.push_back(q), *this; }
  Packed& fill(int count, uint8_t q) { return s.push_back((uint8_t)(count - 2)), s.push_back(q), *this; }
  std::vector<uint8_t> end(uint8_t after = 0x77) { return s.push_back(0), s.push_back(after), s; }
};

std::vector<uint8_t> bytes(int count, uint8_t first, uint8_t step = 1) {
  std::vector<uint8_t> v;
  for (int k = 0; k < count; k++) v.push_back((uint8_t)(first + k * step));
  return v;
}

// A random well-formed block of n bytes: each half ends exactly at its floor, copies take
// their source from bytes already produced and from one half only.
std::vector<uint8_t> randomBlock(uint16_t n, uint32_t seed) {
  std::mt19937 g(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  Packed b(n);
  int h = (n + 1) / 2, p = n;
  while (p > 0) {
    int floor = p > h ? h : 0, rem = p - floor;
    int kind = rem < 3 ? 0 : pick(0, 3);
    if (kind == 3) {
      int cnt = pick(3, std::min(18, rem));
      // Distances whose source lies in this half above the copy or, from the even half,
      // wholly in the odd half.
      std::vector<std::pair<int, int>> spans;
      int top = p > h ? n - p : h - p;
      if (top >= 1) spans.push_back({1, std::min(top, 2048)});
      if (p <= h && h - p + cnt <= std::min(n - p, 2048)) spans.push_back({h - p + cnt, std::min(n - p, 2048)});
      if (spans.empty()) continue;
      auto [lo, hi] = spans[pick(0, (int)spans.size() - 1)];
      int dist = pick(0, 1) ? pick(lo, std::min(hi, lo + cnt + 2)) : pick(lo, hi);  // overlapping ones often
      b.copy(cnt, dist), p -= cnt;
    } else if (kind == 2) {
      int cnt = pick(3, std::min(34, rem));
      b.counting(cnt, (uint8_t)pick(0, 255)), p -= cnt;
    } else if (kind == 1) {
      int cnt = pick(3, std::min(33, rem));
      b.fill(cnt, (uint8_t)pick(0, 255)), p -= cnt;
    } else {
      int cnt = pick(1, std::min(64, rem));
      std::vector<uint8_t> v;
      for (int k = 0; k < cnt; k++) v.push_back((uint8_t)pick(0, 255));
      b.literal(v), p -= cnt;
    }
  }
  return b.end((uint8_t)pick(0, 255));
}

struct Block {
  std::string what;
  std::vector<uint8_t> s;
  uint16_t dst;  // offset in bank $7F
};

// Runs the blocks one after another on both machines in lockstep and checks each against
// the model: the output, two bytes on either side left alone, the registers and the cells.
void runBlocks(const std::vector<Block>& blocks) {
  GameRun r(gm::kDriverAlone);
  r.claim(kRecords, kRecordsEnd - kRecords, "the blocks' records");
  const struct { uint32_t adr; uint16_t v; } imms[] = {
      {0x88ad42, 0x00ff}, {0x88ad49, 0x0002},  // the format byte, and the interleaved format
      {0x88aeb6, 0xaec8}, {0x88aebf, 0xaed8},  // the loop vectors
      {0x88aefc, 0x001f}, {0x88af00, 0x0003},  // counting run
      {0x88af19, 0x07ff}, {0x88af22, 0x0078}, {0x88af37, 0x0006}, {0x88af4c, 0x0001},  // long copy
      {0x88af5b, 0x003f}, {0x88af65, 0x0005}, {0x88af94, 0x0005},  // literal run
      {0x88afb2, 0x001f}, {0x88afc8, 0x0004},                      // fill
  };
  for (auto& i : imms) r.imm(i.adr, i.v);
  // The entry tables of the stride copy and the stride fill.
  std::vector<uint16_t> copies, fills;
  for (int l = 0; l < 16; l++) copies.push_back((uint16_t)(0xb015 + 6 * (15 - l)));
  for (int k = 1; k < 32; k++) fills.push_back((uint16_t)(0xb0ba + 3 * (31 - k)));
  r.romWords(0x88b140, copies);
  r.romWords(0x88b19c + 2, fills);

  Asm& a = r.a;
  gm_dataBank(a, 0x7e);
  a.lda(0x0100).op(0x5b);                  // D = $0100
  uint32_t src = kSrc;
  ASSERT_LE(kRecords + 32 * blocks.size(), kRecordsEnd);
  for (size_t c = 0; c < blocks.size(); c++) {
    const Block& b = blocks[c];
    r.rom(src, b.s);
    a.lda((uint16_t)src).staDp(0x7a).lda((uint16_t)(src >> 16)).staDp(0x7c);
    a.lda(b.dst).staDp(0x76).lda(0x007f).staDp(0x78);
    for (uint8_t dp : {0x82, 0x8a, 0x8c, 0x8e, 0x90, 0x92}) a.lda(kBefore * 0x101).staDp(dp);
    a.ldx(0x1111).ldy(0x2222);
    a.jsl(0x88ad30);
    uint32_t rec = kRecords + 32 * (uint32_t)c;
    a.staLong(rec);
    a.op(0x08).op(0x08).op(0x68).op16(0x29, 0x0001).staLong(rec + 2);  // the carry
    a.op(0x8b).op(0x8b).op(0x68).op16(0x29, 0x00ff).staLong(rec + 4);  // the data bank
    uint32_t at = rec + 6;
    for (uint8_t dp : {0x7a, 0x7c, 0x76, 0x78, 0x82, 0x84, 0x86}) a.ldaDp(dp).staLong(at), at += 2;
    src += (uint32_t)b.s.size() + 16;
  }
  a.op(gm::STP);
  MachinePair& m = r.build();
  // A pattern under every output and around it.
  auto pattern = [](uint32_t k) { return (uint8_t)(k * 37 + 11); };
  for (Snes* x : {m.t, m.i})
    for (uint32_t k = 0; k < 0x10000; k++)
      if (k < (kRecords & 0xffff) || k >= (gm::kLogArea.hi & 0xffff)) x->ram[0x10000 + k] = pattern(k);
  ASSERT_TRUE(m.run());

  src = kSrc;
  for (size_t c = 0; c < blocks.size(); c++) {
    const Block& b = blocks[c];
    SCOPED_TRACE(b.what);
    size_t end = 0;
    std::vector<uint8_t> want = unpackModel(b.s, &end, true);
    uint16_t n = b.s[0] | b.s[1] << 8;
    std::vector<uint16_t> got;
    for (uint32_t k = 0; k < 10; k++) got.push_back(m.word(kRecords + 32 * (uint32_t)c + 2 * k));
    const std::vector<uint16_t> wantLog = {n, 0, 0x7e, (uint16_t)(src + end), (uint16_t)(src >> 16), b.dst, 0x7f, 0, n, 2};
    EXPECT_EQ(got, wantLog);
    int wrong = 0;
    for (size_t k = 0; k < want.size(); k++) {
      uint8_t is = m.byte(0x7f0000 + ((b.dst + k) & 0xffff));
      if (is != want[k] && ++wrong <= 8) ADD_FAILURE() << "offset " << k << ": " << (int)is << ", wanted " << (int)want[k];
    }
    EXPECT_EQ(wrong, 0);
    for (int k : {-2, -1, (int)n, (int)n + 1}) {
      uint32_t adr = (uint32_t)(b.dst + k);
      if (adr < 0x10000) {
        EXPECT_EQ(m.byte(0x7f0000 + adr), pattern(adr)) << "offset " << k;
      }
    }
    src += (uint32_t)b.s.size() + 16;
  }
  gm_expectNoneDisabled(0x88ad30, 0x88b120);
  EXPECT_GT(m.translated, 1000u);
  m.expectTranslated(gm::kKernelPages);  // every listed step ran translated
}


// Places blocks one after another in bank $7F from $0100, 16 bytes apart.
std::vector<Block> placed(std::vector<std::pair<std::string, std::vector<uint8_t>>> v) {
  std::vector<Block> out;
  uint32_t dst = 0x0100;
  for (auto& [what, s] : v) {
    out.push_back({what, s, (uint16_t)dst});
    dst += (uint32_t)(s[0] | s[1] << 8) + 16;
  }
  return out;
}

}  // namespace

// Every command kind and the edges of the two halves: the empty block, one and two bytes
// (the switch before and after the first command), counting runs (wrapping through 0),
// literal runs through the five-byte and the one-byte loops, copies from the same half and
// from the odd half for even and odd sizes, the largest commands, and a block that ends near
// the top of the bank, where the source address of a copy carries out of 16 bits.
TEST(SystemCode, DecompressorInterleavedCommands) {
  if (!gm_bankBuilt(0x88)) GTEST_SKIP() << "game banks not built";
  Packed litRuns(2 * 46);
  for (int half = 0; half < 2; half++)
    for (int cnt : {1, 4, 5, 6, 9, 10, 11}) litRuns.literal(bytes(cnt, (uint8_t)(0x10 * cnt + half * 0x80)));
  // 4200 bytes: in each half a literal of 64, a counting run of 34, fills of 33 and of 4,
  // then a copy of 18 at distance 2048 (inside the odd half; inside the even half).
  Packed largest(4200);
  for (int half = 0; half < 2; half++) {
    largest.literal(bytes(64, (uint8_t)(half * 0x40), 3)).counting(34, (uint8_t)(0x90 + half));
    for (int k = 0; k < 60; k++) largest.fill(33, (uint8_t)(k + half * 0x40));
    largest.fill(4, 0xcc).copy(18, 2048);
  }
  std::vector<Block> blocks = placed({
      {"empty", Packed(0).end(0x99)},
      {"one byte", Packed(1).literal({0xa1}).end()},
      {"two bytes", Packed(2).literal({0xb1}).literal({0xb0}).end()},
      {"counting from 1", Packed(6).counting(3, 1).counting(3, 0x80).end()},
      {"literal lengths", litRuns.end()},
      // V[1..3] from V[4..6]: the bytes at offsets 1, 3 and 5.
      {"copy from the odd half, even size", Packed(8).literal({1, 2, 3, 4}).copy(3, 3).literal({5}).end()},
      {"copy from the odd half, odd size",
       Packed(9).literal({1, 2, 3, 4}).literal({9}).copy(3, 4).literal({7}).end()},
      {"copies inside each half, overlapping",
       Packed(40).literal({1, 2, 3}).copy(17, 3).literal({4, 5, 6, 7}).copy(16, 1).end()},
      {"fills", Packed(72).fill(33, 0x3c).fill(3, 0x3d).fill(32, 0x01).fill(4, 0x02).end()},
      {"largest commands", largest.end()},
  });
  // $FC00 + 1008 = $FFF0: in the even half a copy whose source address equals the end
  // address (V[504] is the odd half's first byte), and one whose source address carries.
  Packed top(1008);
  top.literal(bytes(64, 0x20));
  for (int k = 0; k < 13; k++) top.fill(33, (uint8_t)(0xe0 + k));
  top.fill(11, 0x44).fill(14, 0x55).copy(3, 17);
  for (int p = 487; p > 100;) {
    int cnt = std::min(33, p - 100);
    top.fill(cnt, (uint8_t)p), p -= cnt;
  }
  top.copy(18, 500).fill(33, 0x61).fill(33, 0x62).literal(bytes(16, 0x70));
  blocks.push_back({"ends near the top of the bank", top.end(), 0xfc00});
  runBlocks(blocks);
}

// Random well-formed blocks of even and odd sizes: every count of every command, copies
// at short and long distances, across the two halves.
TEST(SystemCode, DecompressorInterleavedRandomBlocks) {
  if (!gm_bankBuilt(0x88)) GTEST_SKIP() << "game banks not built";
  std::vector<std::pair<std::string, std::vector<uint8_t>>> v;
  const uint16_t sizes[] = {1200, 1201, 3001, 2600};
  for (uint32_t seed = 0; seed < 4; seed++) v.push_back({"seed " + std::to_string(seed), randomBlock(sizes[seed], seed)});
  runBlocks(placed(v));
}
