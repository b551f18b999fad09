// The sprite-list drawer and the clipped routine's copy of it, reached through the sprite
// table builder's walk: screen origins from the scroll pair each object selects, the split of
// the list header into the two sprite counts, large and small sprites placed or dropped at
// every screen edge and at the window edges of clipped objects, the high table's flags from
// the bank-$86 tables, the hiding pass and the stop at a full table. The whole sprite table
// is compared with a model of the builder after a run translated against interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "gen/rc_rt.h"
#include "snes/snes.h"
#include "tests/gamecode/game_run.h"

namespace {

// The immediates of the builder, the drawer and its copy, with the values the game uses.
struct Imm {
  uint32_t adr;
  uint16_t v;
};
constexpr Imm kImms[] = {
    // build: list head, not-drawn mask, full table, hidden x/y word
    {0x808030, 0x0018}, {0x808044, 0x2020}, {0x808051, 0x0200}, {0x80805f, 0xe800},
    // header split of both copies
    {0x808152, 0x00ff}, {0x80815a, 0x00ff}, {0x8082ae, 0x00ff}, {0x8082b6, 0x00ff},
    // drawer, large sprites
    {0x808175, 0x0100}, {0x808181, 0x00e0}, {0x808186, 0xfff1}, {0x80818b, 0x00ff},
    {0x8081a7, 0x0200}, {0x8081af, 0x0006}, {0x8081bc, 0xfff1}, {0x8081c1, 0x00ff},
    {0x8081cc, 0x00e0}, {0x8081d1, 0xfff1}, {0x8081d6, 0x00ff},
    // drawer, small sprites
    {0x808201, 0x0100}, {0x80820d, 0x00e0}, {0x808212, 0xfff9}, {0x808217, 0x00ff},
    {0x80822c, 0x0200}, {0x808234, 0x0006}, {0x80823f, 0xfff9}, {0x808244, 0x00ff},
    {0x80824f, 0x00e0}, {0x808254, 0xfff9}, {0x808259, 0x00ff},
    // clipped copy, large sprites
    {0x8082e3, 0x00e0}, {0x8082e8, 0xfff1}, {0x8082ed, 0x00ff}, {0x808309, 0x0200},
    {0x808311, 0x0006}, {0x808322, 0x00ff}, {0x80832d, 0x00e0}, {0x808332, 0xfff1},
    {0x808337, 0x00ff},
    // clipped copy, small sprites
    {0x808371, 0x00e0}, {0x808376, 0xfff9}, {0x80837b, 0x00ff}, {0x808390, 0x0200},
    {0x808398, 0x0006}, {0x8083a7, 0x00ff}, {0x8083b2, 0x00e0}, {0x8083b7, 0xfff9},
    {0x8083bc, 0x00ff},
};

// The bank-$86 tables, by entry n (X = 4n): sprite n's two flags in the 16-bit word at the
// even offset below its byte of the high table.
uint16_t hiOffset(int n) { return (uint16_t)((n >> 3) << 1); }
uint16_t hiBit(int n) { return (uint16_t)(1u << (2 * (n & 7))); }
uint16_t maskX8(int n) { return hiBit(n); }            // $86:E6EC + X
uint16_t maskSize(int n) { return (uint16_t)(hiBit(n) << 1); }  // $86:E6EE + X
uint16_t maskBoth(int n) { return (uint16_t)(hiBit(n) * 3); }   // $86:E8EC + X

uint16_t scrollX(uint16_t s) { return (uint16_t)(0x0100 + 0x11 * s); }
uint16_t scrollY(uint16_t s) { return (uint16_t)(0xfff0 + 3 * s); }

struct Sprite {
  int16_t x, y;  // offsets in the record
  uint16_t tile;
};

struct Obj {
  bool clip;
  uint16_t sel, vx, vy;
  std::vector<Sprite> large, small;
  int16_t left = 0, right = 0;  // the window of a clipped object
  uint16_t flags = 0;
};

// Work RAM as the driver leaves it before the build, and the model of the build on it.
struct Model {
  std::map<uint16_t, uint16_t> ram;
  uint16_t low[0x100];  // the low table as words: x/y at 2n, tile/attribute at 2n + 1
  uint8_t high[32] = {};
  uint16_t fill = 0;

  uint16_t w(uint16_t a) const {
    auto it = ram.find(a);
    return it == ram.end() ? 0 : it->second;
  }
  void orHigh(uint16_t off, uint16_t m) {
    high[off] |= (uint8_t)m;
    high[off + 1] |= (uint8_t)(m >> 8);
  }

  // One sprite list at the position of object y; returns the new byte position.
  uint16_t draw(uint16_t y, uint16_t list, uint16_t mask, uint16_t x, bool clip) {
    uint16_t sel = w(0x2f54 + y);
    uint16_t ox = (uint16_t)(w(0x2bbc + y) - w(0xec62 + sel));
    uint16_t oy = (uint16_t)(w(0x2c74 + y) - w(0xec64 + sel));
    uint16_t hdr = w(list);
    if (hdr == 0) return x;
    uint16_t left = w(0x4140 + y), right = w(0x4158 + y);
    uint16_t lo = left & 0x8000 ? 0 : left, neg = left & 0x8000 ? left : 0;
    int counts[2] = {hdr >> 8, hdr & 0xff};
    uint16_t p = list;
    for (int big = 1; big >= 0; big--) {
      uint16_t lim = big ? 0xfff1 : 0xfff9;
      for (int k = 0; k < counts[1 - big]; k++, p = (uint16_t)(p + 6)) {
        uint16_t tile = (uint16_t)(w(p + 6) | mask);
        low[x / 2 + 1] = tile;
        uint16_t sx = (uint16_t)(w(p + 2) + ox), sy = (uint16_t)(w(p + 4) + oy), xb, m;
        if (!(sx & 0x8000)) {
          if (clip ? sx >= right || sx < lo : sx >= 0x100) continue;
          xb = sx;
          if (clip) sy++;  // the carry of the passed window test
          m = big ? maskSize(x / 4) : 0;
        } else {
          if (clip ? ((sx - neg) & 0x8000) != 0 : sx < lim) continue;
          xb = sx & 0xff;
          m = big ? maskBoth(x / 4) : maskX8(x / 4);
        }
        uint16_t yb;
        if (sy < 0xe0) yb = sy;
        else if (sy >= lim) yb = sy & 0xff;
        else continue;
        low[x / 2] = (uint16_t)((yb << 8) | xb);
        if (m) orHigh(hiOffset(x / 4), m);
        x = (uint16_t)(x + 4);
        if (x >= 0x200) return x;
      }
    }
    return x;
  }

  void build() {
    memset(high, 0, sizeof high);
    uint16_t x = 0;
    for (uint16_t o = w(0x2b8a); !(o & 0x8000); o = w(0x2b72 + o)) {
      if (w(0x5538 + o) & 0x2020) continue;
      bool clip = w(0x2ba4 + o) == 2;
      x = draw(o, (uint16_t)(w(0x345c + o) + w(0x1ab2 + o)), w(0x258a + o), x, clip);
      if (x >= 0x200) {
        fill = x;
        return;
      }
    }
    for (uint16_t k = x; k < fill; k += 4) low[k / 2] = 0xe800, low[k / 2 + 1] = 0;
    fill = x;
  }
};

// Runs one build of the given display list (drawing routine 0 plain, 2 clipped) on a shadow
// whose words hold their own byte positions and whose last fill was oldFill; compares the
// shadow and vid_oam_fill with the model. Returns the model's fill.
uint16_t runBuild(const std::vector<Obj>& objs, uint16_t oldFill) {
  GameRun r(gm::kDriverAlone);
  // Set by the driver; the build leaves the entries past its fill and the old one as they are.
  r.claim(0x7ec4aa, 0x200, "vid_oam_shadow: the low table", gm::Use::kGame);
  for (const Imm& i : kImms) r.imm(i.adr, i.v);
  r.romWords(0x808074, {0x8129, 0x8273});  // routines 0 (plain) and 2 (clipped)
  std::vector<uint16_t> masks, both;
  for (int n = 0; n < 128; n++) {
    masks.insert(masks.end(), {maskX8(n), maskSize(n)});
    both.insert(both.end(), {maskBoth(n), hiOffset(n)});
  }
  r.romWords(0x86e6ec, masks);
  r.romWords(0x86e8ec, both);
  // The three bytes in front of the clipped copy's loops that the listing leaves open.
  r.patch(0x8082bb).b({0xea, 0xea, 0xea});

  Model md;
  Asm& a = r.a;
  gm_dataBank(a, 0x7e);
  auto set = [&](uint16_t adr, uint16_t v) {
    md.ram[adr] = v;
    gm_set(a, adr, v);
  };
  for (uint16_t s = 0; s <= 0x14; s += 4) set(0xec62 + s, scrollX(s)), set(0xec64 + s, scrollY(s));
  const int n = (int)objs.size();
  for (int k = 0; k < n; k++) {
    const Obj& o = objs[k];
    uint16_t off = (uint16_t)(2 * k + 2), base = (uint16_t)(0x8000 + 0x400 * k);
    uint16_t half = k & 1 ? 0x14f4 : 0, list = (uint16_t)(base + half);
    set(0x2b72 + off, k + 1 < n ? (uint16_t)(off + 2) : 0xffff);
    set(0x2ba4 + off, o.clip ? 2 : 0);
    set(0x5538 + off, o.flags);
    set(0x2f54 + off, o.sel);
    set(0x2bbc + off, o.vx), set(0x2c74 + off, o.vy);
    set(0x345c + off, base), set(0x1ab2 + off, half);
    set(0x258a + off, (uint16_t)(0x3000 + 0x200 * k));
    set(0x4140 + off, (uint16_t)o.left), set(0x4158 + off, (uint16_t)o.right);
    set(list, (uint16_t)(o.large.size() << 8 | o.small.size()));
    uint16_t p = list;
    for (const auto* v : {&o.large, &o.small})
      for (const Sprite& s : *v) {
        set(p + 2, (uint16_t)s.x), set(p + 4, (uint16_t)s.y), set(p + 6, s.tile);
        p = (uint16_t)(p + 6);
      }
  }
  set(0x2b8a, n ? 2 : 0xffff);  // the head: the list starts at offset 2
  set(0x1a30, oldFill);
  // The shadow: every word holds its byte position.
  a.ldx(0).label("fill").op(0x8a).op16(0x9d, 0xc4aa).op(0xe8).op(0xe8);
  a.op16(0xe0, 0x0220).branch(0xd0, "fill");
  for (int k = 0; k < 0x100; k++) md.low[k] = (uint16_t)(2 * k);
  md.fill = oldFill;
  for (uint16_t d = 0; d < 0x20; d += 2) a.lda(0x5a5a).staAbs((uint16_t)(0x1700 + d));  // stale scratch
  a.lda(0x1700).op(0x5b);  // TCD
  a.jsl(0x808000);
  MachinePair& m = r.stopAndRun({{0x808000, 0x8083d5}});
  md.build();
  for (int k = 0; k < 0x100; k++) {
    EXPECT_EQ(m.word(0x7ec4aa + 2 * k), md.low[k]) << "entry " << k / 2 << (k & 1 ? " tile" : " x/y");
  }
  for (int k = 0; k < 32; k++) EXPECT_EQ(m.byte(0x7ec6aa + k), md.high[k]) << "high byte " << k;
  EXPECT_EQ(m.word(0x7e1a30), md.fill);
  // The three bytes patched above hold no entry: none of the page's entries is turned off.
  gm_expectNoneDisabled(0x808000, 0x8083d6);
  EXPECT_GT(m.translated, 200u);
  return md.fill;
}

std::vector<Sprite> row(std::initializer_list<int> xs, int y, uint16_t tile) {
  std::vector<Sprite> v;
  for (int x : xs) v.push_back({(int16_t)x, (int16_t)y, tile++});
  return v;
}

}  // namespace

// Scroll pairs 0 to $14, differences that wrap, left window edges below, at and above 0,
// headers with one count 0 and empty lists of both kinds, which take no entry; the build
// fills fewer entries than the last one, whose further entries are hidden.
TEST(SystemCode, DrawerSetUpThroughPlainAndClippedObjects) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  // Object origins: x = vx - scrollX(sel), y = vy - scrollY(sel).
  std::vector<Obj> objs = {
      {false, 4, scrollX(4), (uint16_t)(0x0080 + scrollY(4)),
       row({0, 16, -16}, 0, 0x0100), row({8, 20}, 8, 0x0110)},
      {true, 8, (uint16_t)(0x40 + scrollX(8)), (uint16_t)(0x10 + scrollY(8)),
       row({-85, -84, -20, 0}, 0, 0x0200), row({-88, 10}, 4, 0x0210), -20, 0x100},  // from -20
      {true, 0, (uint16_t)(0x20 + scrollX(0)), (uint16_t)(0x20 + scrollY(0)), {},
       row({-20, -17, -16, 0, 0xcf, 0xd0}, 0, 0x0300), 0x10, 0xf0},  // S only
      {false, 0x0c, 0x0123, 0x0045, {}, {}},                        // empty list
      {true, 0x10, 0x0200, 0x0100, {}, {}, -8, 0x80},               // empty list
      {true, 0x14, (uint16_t)(5 + scrollX(0x14)), (uint16_t)(3 + scrollY(0x14)),
       row({-20, -5, 0, 0x7b}, 0, 0x0400), {}, 0, 0x80},            // L only, left edge 0
      {false, 0, 0x0005, 0x0003, row({0x00fb}, 0x0d, 0x0500), row({0x00fb}, 0x0d, 0x0510)},
  };
  // The last origin: x 5 - $100 and y 3 + $10 both wrap, the sprites land at 0 and $20.
  EXPECT_EQ(runBuild(objs, 0x100), 4 * 15);
}

// Large and small sprites just inside and just outside each screen edge, in plain and
// clipped objects, with windows at both screen edges and inside them: placed ones take the
// next entry with their flags, dropped ones leave their tile word in the entry the next
// placed one overwrites, and the last list ends with a dropped sprite whose tile word stays
// in the entry at the new fill, since the build fills more entries than the last one.
TEST(SystemCode, DrawersPlaceSpritesAtTheScreenEdges) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  uint16_t ox = scrollX(4) + 0x40, oy = scrollY(4) + 0x30;  // origin (64, 48)
  auto at = [](std::initializer_list<std::pair<int, int>> xy, uint16_t tile) {
    std::vector<Sprite> v;
    for (auto [x, y] : xy) v.push_back({(int16_t)(x - 0x40), (int16_t)(y - 0x30), tile++});
    return v;
  };
  std::vector<Obj> objs = {
      // screen x: large -16 dropped, -15 placed, 255 placed, 256 dropped; screen y the same
      {false, 4, ox, oy,
       at({{-16, 0}, {-15, 0}, {255, 0}, {256, 0}, {0, 223}, {0, 224}, {0, -15}, {0, -16},
           {-15, -15}, {-1, 223}, {100, 100}},
          0x1100),
       at({{-8, 0}, {-7, 0}, {0, 0}, {255, 0}, {256, 0}, {0, -7}, {0, -8}, {0, 223}, {0, 224},
           {-7, -7}, {-1, 100}, {300, 300}},
          0x1200)},
      // window -20..$100 (the screen's right edge): negative x to -20 placed, also below -15;
      // at x 5 the line lower brings y -16 into the screen
      {true, 4, ox, oy,
       at({{-21, 0}, {-20, 0}, {-16, 0}, {-1, 0}, {0, 0}, {255, 0}, {256, 0}, {0, 222},
           {0, 223}, {-20, -15}, {-20, -16}, {5, -16}, {5, -17}},
          0x2100),
       at({{-21, 10}, {-20, 10}, {-8, 10}, {255, 10}, {256, 10}, {0, 222}, {0, 223},
           {-8, -7}, {-8, -8}, {3, -8}, {3, -9}},
          0x2200),
       -20, 0x100},
      // window $30..$C0: both edges inside the screen, every negative x dropped
      {true, 4, ox, oy, at({{0x2f, 50}, {0x30, 50}, {0xbf, 50}, {0xc0, 50}, {-1, 50}}, 0x3100),
       at({{0x2f, 60}, {0x30, 60}, {0xbf, 60}, {0xc0, 60}, {-5, 60}, {0x40, 0xe0}}, 0x3200),
       0x30, 0xc0},
      // a flagged object takes no entry
      {false, 4, ox, oy, at({{10, 10}}, 0x4100), {}, 0, 0, 0x2000},
      {true, 4, ox, oy, at({{10, 10}}, 0x4200), {}, 0, 0x100, 0x0020},
  };
  EXPECT_EQ(runBuild(objs, 0x40), 4 * 32);
}

// The sprite that fills entry 127 ends the build, in either loop of either copy: the rest of
// the list and the objects after it are not drawn, nothing is hidden and the fill is $200.
TEST(SystemCode, DrawersStopAtAFullTable) {
  if (!gm_banksBuilt({0x80, 0x88})) GTEST_SKIP() << "game banks not built";
  struct Case {
    bool clip;
    int large, small;  // the first object's counts; every seventh sprite is dropped
  } cases[] = {{false, 150, 3}, {false, 100, 60}, {true, 150, 3}, {true, 100, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.clip ? "clipped" : "plain") << " " << c.large << "/" << c.small);
    auto list = [](int n, int x0, uint16_t tile) {
      std::vector<Sprite> v;
      for (int k = 0; k < n; k++)
        v.push_back({(int16_t)(k % 7 == 6 ? 400 : x0 + k), (int16_t)(k % 200), (uint16_t)(tile + k)});
      return v;
    };
    std::vector<Obj> objs = {
        {c.clip, 0, scrollX(0), scrollY(0), list(c.large, 0, 0x0100), list(c.small, 8, 0x0800),
         0, 0x100},
        {false, 0, scrollX(0), scrollY(0), list(2, 20, 0x0a00), {}},
    };
    EXPECT_EQ(runBuild(objs, 0x40), 0x200);
  }
}
