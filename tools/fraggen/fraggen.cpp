#include "fraggen.h"

#include <cstdio>
#include <map>

namespace fraggen {

namespace {

// Fragments of known form: number, pattern (L literal, F fill, in output order), first and
// last byte, size, literals, fill runs.
struct KnownFragment {
  int n;
  const char* pattern;
  uint16_t start, end;
  int size, literals, runs;
};
const KnownFragment kKnownFragments[] = {
    {1, "FFFFFFFL", 0x87bd, 0x87d3, 23, 1, 1},
    {2, "FFFFFFLF", 0x87d4, 0x87ec, 25, 1, 2},
    {28, "FFFLLLFF", 0x8af8, 0x8b18, 33, 3, 2},
    {0, "FFFFFFFF", 0x87aa, 0x87bc, 19, 0, 1},
    {3, "FFFFFFLL", 0x87ed, 0x8807, 27, 2, 1},
    {4, "FFFFFLFF", 0x8808, 0x8820, 25, 1, 2},
    {35, "FFLFFFLL", 0x8bdf, 0x8bff, 33, 3, 2},
    {36, "FFLFFLFF", 0x8c00, 0x8c1e, 31, 2, 3},
    {62, "FFLLLLLF", 0x8fb6, 0x8fde, 41, 5, 2},
    {63, "FFLLLLLL", 0x8fdf, 0x9009, 43, 6, 1},
    {64, "FLFFFFFF", 0x900a, 0x9022, 25, 1, 2},
    {91, "FLFLLFLL", 0x93d5, 0x93ff, 43, 5, 3},
    {92, "FLFLLLFF", 0x9400, 0x9426, 39, 4, 3},
    {117, "FLLLFLFL", 0x97cf, 0x97f9, 43, 5, 3},
    {118, "FLLLFLLF", 0x97fa, 0x9824, 43, 5, 3},
    {119, "FLLLFLLL", 0x9825, 0x9851, 45, 6, 2},
    {145, "LFFLFFFL", 0x9bcf, 0x9bef, 33, 3, 2},
    {146, "LFFLFFLF", 0x9bf0, 0x9c12, 35, 3, 3},
    {147, "LFFLFFLL", 0x9c13, 0x9c37, 37, 4, 2},
    {172, "LFLFLLFF", 0x9fc8, 0x9fee, 39, 4, 3},
    {173, "LFLFLLFL", 0x9fef, 0xa019, 43, 5, 3},
    {173, "LFLFLLFL", 0x9fef, 0xa019, 43, 5, 3},
    {174, "LFLFLLLF", 0xa01a, 0xa044, 43, 5, 3},
    {175, "LFLFLLLL", 0xa045, 0xa071, 45, 6, 2},
    {176, "LFLLFFFF", 0xa072, 0xa092, 33, 3, 2},
    {177, "LFLLFFFL", 0xa093, 0xa0b7, 37, 4, 2},
    {178, "LFLLFFLF", 0xa0b8, 0xa0de, 39, 4, 3},
    {179, "LFLLFFLL", 0xa0df, 0xa107, 41, 5, 2},
    {180, "LFLLFLFF", 0xa108, 0xa12e, 39, 4, 3},
    {181, "LFLLFLFL", 0xa12f, 0xa159, 43, 5, 3},
    {182, "LFLLFLLF", 0xa15a, 0xa184, 43, 5, 3},
    {183, "LFLLFLLL", 0xa185, 0xa1b1, 45, 6, 2},
    {184, "LFLLLFFF", 0xa1b2, 0xa1d6, 37, 4, 2},
    {185, "LFLLLFFL", 0xa1d7, 0xa1ff, 41, 5, 2},
    {186, "LFLLLFLF", 0xa200, 0xa22a, 43, 5, 3},
    {187, "LFLLLFLL", 0xa22b, 0xa257, 45, 6, 2},
    {188, "LFLLLLFF", 0xa258, 0xa280, 41, 5, 2},
    {189, "LFLLLLFL", 0xa281, 0xa2ad, 45, 6, 2},
    {190, "LFLLLLLF", 0xa2ae, 0xa2da, 45, 6, 2},
    {191, "LFLLLLLL", 0xa2db, 0xa309, 47, 7, 1},
    {192, "LLFFFFFF", 0xa30a, 0xa324, 27, 2, 1},
    {193, "LLFFFFFL", 0xa325, 0xa343, 31, 3, 1},
    {194, "LLFFFFLF", 0xa344, 0xa364, 33, 3, 2},
    {195, "LLFFFFLL", 0xa365, 0xa387, 35, 4, 1},
    {196, "LLFFFLFF", 0xa388, 0xa3a8, 33, 3, 2},
    {197, "LLFFFLFL", 0xa3a9, 0xa3cd, 37, 4, 2},
    {198, "LLFFFLLF", 0xa3ce, 0xa3f2, 37, 4, 2},
    {199, "LLFFFLLL", 0xa3f3, 0xa419, 39, 5, 1},
    {199, "LLFFFLLL", 0xa3f3, 0xa419, 39, 5, 1},
    {199, "LLFFFLLL", 0xa3f3, 0xa419, 39, 5, 1},
    {200, "LLFFLFFF", 0xa41a, 0xa43a, 33, 3, 2},
    {201, "LLFFLFFL", 0xa43b, 0xa45f, 37, 4, 2},
    {202, "LLFFLFLF", 0xa460, 0xa486, 39, 4, 3},
    {203, "LLFFLFLL", 0xa487, 0xa4af, 41, 5, 2},
    {204, "LLFFLLFF", 0xa4b0, 0xa4d4, 37, 4, 2},
    {205, "LLFFLLFL", 0xa4d5, 0xa4fd, 41, 5, 2},
    {206, "LLFFLLLF", 0xa4fe, 0xa526, 41, 5, 2},
    {207, "LLFFLLLL", 0xa527, 0xa551, 43, 6, 1},
    {208, "LLFLFFFF", 0xa552, 0xa572, 33, 3, 2},
    {209, "LLFLFFFL", 0xa573, 0xa597, 37, 4, 2},
    {210, "LLFLFFLF", 0xa598, 0xa5be, 39, 4, 3},
    {211, "LLFLFFLL", 0xa5bf, 0xa5e7, 41, 5, 2},
    {212, "LLFLFLFF", 0xa5e8, 0xa60e, 39, 4, 3},
    {213, "LLFLFLFL", 0xa60f, 0xa639, 43, 5, 3},
    {214, "LLFLFLLF", 0xa63a, 0xa664, 43, 5, 3},
    {215, "LLFLFLLL", 0xa665, 0xa691, 45, 6, 2},
    {216, "LLFLLFFF", 0xa692, 0xa6b6, 37, 4, 2},
    {217, "LLFLLFFL", 0xa6b7, 0xa6df, 41, 5, 2},
    {218, "LLFLLFLF", 0xa6e0, 0xa70a, 43, 5, 3},
    {219, "LLFLLFLL", 0xa70b, 0xa737, 45, 6, 2},
    {220, "LLFLLLFF", 0xa738, 0xa760, 41, 5, 2},
    {221, "LLFLLLFL", 0xa761, 0xa78d, 45, 6, 2},
    {222, "LLFLLLLF", 0xa78e, 0xa7ba, 45, 6, 2},
    {223, "LLFLLLLL", 0xa7bb, 0xa7e9, 47, 7, 1},
    {224, "LLLFFFFF", 0xa7ea, 0xa808, 31, 3, 1},
    {224, "LLLFFFFF", 0xa7ea, 0xa808, 31, 3, 1},
    {224, "LLLFFFFF", 0xa7ea, 0xa808, 31, 3, 1},
    {225, "LLLFFFFL", 0xa809, 0xa82b, 35, 4, 1},
    {226, "LLLFFFLF", 0xa82c, 0xa850, 37, 4, 2},
    {227, "LLLFFFLL", 0xa851, 0xa877, 39, 5, 1},
    {228, "LLLFFLFF", 0xa878, 0xa89c, 37, 4, 2},
    {229, "LLLFFLFL", 0xa89d, 0xa8c5, 41, 5, 2},
    {230, "LLLFFLLF", 0xa8c6, 0xa8ee, 41, 5, 2},
    {231, "LLLFFLLL", 0xa8ef, 0xa919, 43, 6, 1},
    {232, "LLLFLFFF", 0xa91a, 0xa93e, 37, 4, 2},
    {233, "LLLFLFFL", 0xa93f, 0xa967, 41, 5, 2},
    {234, "LLLFLFLF", 0xa968, 0xa992, 43, 5, 3},
    {235, "LLLFLFLL", 0xa993, 0xa9bf, 45, 6, 2},
    {236, "LLLFLLFF", 0xa9c0, 0xa9e8, 41, 5, 2},
    {237, "LLLFLLFL", 0xa9e9, 0xaa15, 45, 6, 2},
    {238, "LLLFLLLF", 0xaa16, 0xaa42, 45, 6, 2},
    {239, "LLLFLLLL", 0xaa43, 0xaa71, 47, 7, 1},
    {240, "LLLLFFFF", 0xaa72, 0xaa94, 35, 4, 1},
    {241, "LLLLFFFL", 0xaa95, 0xaabb, 39, 5, 1},
    {242, "LLLLFFLF", 0xaabc, 0xaae4, 41, 5, 2},
    {243, "LLLLFFLL", 0xaae5, 0xab0f, 43, 6, 1},
    {244, "LLLLFLFF", 0xab10, 0xab38, 41, 5, 2},
    {245, "LLLLFLFL", 0xab39, 0xab65, 45, 6, 2},
    {246, "LLLLFLLF", 0xab66, 0xab92, 45, 6, 2},
    {247, "LLLLFLLL", 0xab93, 0xabc1, 47, 7, 1},
    {248, "LLLLLFFF", 0xabc2, 0xabe8, 39, 5, 1},
    {249, "LLLLLFFL", 0xabe9, 0xac13, 43, 6, 1},
    {249, "LLLLLFFL", 0xabe9, 0xac13, 43, 6, 1},
    {249, "LLLLLFFL", 0xabe9, 0xac13, 43, 6, 1},
    {250, "LLLLLFLF", 0xac14, 0xac40, 45, 6, 2},
    {251, "LLLLLFLL", 0xac41, 0xac6f, 47, 7, 1},
    {252, "LLLLLLFF", 0xac70, 0xac9a, 43, 6, 1},
    {253, "LLLLLLFL", 0xac9b, 0xacc9, 47, 7, 1},
    {254, "LLLLLLLF", 0xacca, 0xacf8, 47, 7, 1},
    {255, "LLLLLLLL", 0xacf9, 0xad29, 49, 8, 0},
};

// Instructions at known addresses (fragments cut at a page end, heads of fill runs, others).
struct KnownInsn {
  uint16_t adr;
  Kind kind;
};
const KnownInsn kKnownInsns[] = {
    // fragment 3, cut at $8800
    {0x87ed, kLdaFill}, {0x87ef, kSta}, {0x87f1, kSta}, {0x87f3, kSta}, {0x87f5, kSta}, {0x87f7, kSta},
    {0x87f9, kSta}, {0x87fb, kLdaY}, {0x87fe, kIny}, {0x87ff, kSta}, {0x8801, kLdaY}, {0x8804, kIny},
    {0x8805, kSta}, {0x8807, kRts},
    // fragment 28, fragment 50
    {0x8af8, kLdaFill}, {0x8b04, kSta}, {0x8df0, kLdaFill}, {0x8df2, kSta}, {0x8df4, kSta},
    // fragment 35 ends on its page's last byte
    {0x8bff, kRts},
    // fragment 63, cut at $9000
    {0x8fdf, kLdaFill}, {0x8fe1, kSta}, {0x8fe3, kSta}, {0x8fe5, kLdaY}, {0x8fe8, kIny}, {0x8fe9, kSta},
    {0x8feb, kLdaY}, {0x8fee, kIny}, {0x8fef, kSta}, {0x8ff1, kLdaY}, {0x8ff4, kIny}, {0x8ff5, kSta},
    {0x8ff7, kLdaY}, {0x8ffa, kIny}, {0x8ffb, kSta}, {0x8ffd, kLdaY}, {0x9000, kIny}, {0x9001, kSta},
    {0x9003, kLdaY}, {0x9006, kIny}, {0x9007, kSta}, {0x9009, kRts},
    // fragment 91 ends on its page's last byte
    {0x93ff, kRts},
    // fragment 118, cut at $9800
    {0x97fa, kLdaFill}, {0x97fc, kSta}, {0x97fe, kLdaY}, {0x9801, kIny}, {0x9802, kSta}, {0x9804, kLdaY},
    {0x9807, kIny}, {0x9808, kSta}, {0x980a, kLdaY}, {0x980d, kIny}, {0x980e, kSta}, {0x9810, kLdaFill},
    {0x9812, kSta}, {0x9814, kLdaY}, {0x9817, kIny}, {0x9818, kSta}, {0x981a, kLdaY}, {0x981d, kIny},
    {0x981e, kSta}, {0x9820, kLdaFill}, {0x9822, kSta}, {0x9824, kRts},
    // fragment 146, cut at $9C00
    {0x9bf0, kLdaY}, {0x9bf3, kIny}, {0x9bf4, kSta}, {0x9bf6, kLdaFill}, {0x9bf8, kSta}, {0x9bfa, kSta},
    {0x9bfc, kLdaY}, {0x9bff, kIny}, {0x9c00, kSta}, {0x9c02, kLdaFill}, {0x9c04, kSta}, {0x9c06, kSta},
    {0x9c08, kLdaY}, {0x9c0b, kIny}, {0x9c0c, kSta}, {0x9c0e, kLdaFill}, {0x9c10, kSta}, {0x9c12, kRts},
    // fragment 173, cut at $A000
    {0x9fef, kLdaY}, {0x9ff2, kIny}, {0x9ff3, kSta}, {0x9ff5, kLdaFill}, {0x9ff7, kSta}, {0x9ff9, kLdaY},
    {0x9ffc, kIny}, {0x9ffd, kSta}, {0x9fff, kLdaFill}, {0xa001, kSta}, {0xa003, kLdaY}, {0xa006, kIny},
    {0xa007, kSta}, {0xa009, kLdaY}, {0xa00c, kIny}, {0xa00d, kSta}, {0xa00f, kLdaFill}, {0xa011, kSta},
    {0xa013, kLdaY}, {0xa016, kIny}, {0xa017, kSta}, {0xa019, kRts},
    // fragment 199, cut at $A400
    {0xa3ff, kLdaFill}, {0xa401, kSta}, {0xa403, kSta}, {0xa405, kSta}, {0xa407, kLdaY}, {0xa40d, kLdaY},
    {0xa413, kLdaY}, {0xa419, kRts},
    // fragment 224, cut at $A800
    {0xa7ea, kLdaY}, {0xa7f0, kLdaY}, {0xa7f6, kLdaY}, {0xa7fc, kLdaFill}, {0xa7fe, kSta}, {0xa800, kSta},
    {0xa802, kSta}, {0xa804, kSta}, {0xa806, kSta}, {0xa808, kRts},
    // fragment 249, cut at $AC00
    {0xabe9, kLdaY}, {0xabef, kLdaY}, {0xabf5, kLdaY}, {0xabfb, kLdaY}, {0xabff, kSta}, {0xac01, kLdaY},
    {0xac04, kIny}, {0xac05, kSta}, {0xac07, kLdaFill}, {0xac09, kSta}, {0xac0b, kSta}, {0xac0d, kLdaY},
    {0xac10, kIny}, {0xac11, kSta}, {0xac13, kRts},
    // run heads and repeats of fragments 250-254, the last fragment
    {0xac32, kLdaFill}, {0xac3c, kLdaFill}, {0xac5f, kLdaFill}, {0xac94, kLdaFill}, {0xac98, kSta},
    {0xacbf, kLdaFill}, {0xacf4, kLdaFill}, {0xacf9, kLdaY}, {0xad29, kRts},
};

// Known entries per page and by kind (LDA $0004,Y, INY, STA $80, LDA $35, RTS).
struct KnownPage {
  uint16_t base, first, last;  // the page and its first and last instruction start
  int entries;
  int kinds[5];
};
const KnownPage kKnownPages[] = {
    {0x8800, 0x8801, 0x8bff, 528, {85, 85, 257, 68, 33}},
    {0x8c00, 0x8c00, 0x8ffd, 525, {103, 102, 222, 71, 27}},
    {0x9000, 0x9000, 0x93ff, 527, {93, 94, 226, 85, 29}},
    {0x9400, 0x9400, 0x97fe, 525, {110, 109, 209, 71, 26}},
    {0x9800, 0x9801, 0x9bff, 526, {109, 110, 226, 53, 28}},
    {0x9c00, 0x9c00, 0x9fff, 526, {107, 107, 216, 69, 27}},
    {0xa000, 0xa001, 0xa3ff, 525, {119, 119, 119 + 54 + 34, 54, 26}},
    {0xa400, 0xa401, 0xa7fe, 524, {122, 122, 122 + 54 + 26, 53, 25}},
    {0xa800, 0xa800, 0xabff, 525, {130, 130, 130 + 40 + 30, 40, 25}},
    {0xac00, 0xac01, 0xad29, 152, {43, 43, 43 + 7 + 2, 7, 7}},
};
constexpr int kKnownFirstPart = 45;   // entries $87AA-$87FF, on page $83:8400
constexpr int kKnownTotal = 4928;     // entries $87AA-$AD29
constexpr int kKnownMiddle = 2105;    // entries $8801-$97FE

std::string hex4(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "$%04X", v & 0xffff);
  return b;
}

std::string bits(int n) {
  std::string s;
  for (int b = 7; b >= 0; b--) s += (n >> b & 1) ? '1' : '0';
  return s;
}

std::string pattern(int n) {
  std::string s;
  for (int b = 7; b >= 0; b--) s += (n >> b & 1) ? 'L' : 'F';
  return s;
}

}  // namespace

int length(Kind k) {
  switch (k) {
    case kLdaY: return 3;
    case kIny: return 1;
    case kSta: return 2;
    case kLdaFill: return 2;
    case kRts: return 1;
  }
  return 0;
}

const char* text(Kind k) {
  switch (k) {
    case kLdaY: return "LDA $0004,Y";
    case kIny: return "INY";
    case kSta: return "STA $80";
    case kLdaFill: return "LDA $35";
    case kRts: return "RTS";
  }
  return "";
}

std::vector<Insn> layout() {
  std::vector<Insn> v;
  uint16_t pc = kFirst;
  auto put = [&](Kind k, int n) {
    v.push_back({pc, k, n});
    pc = (uint16_t)(pc + length(k));
  };
  for (int n = 0; n < 256; n++) {
    bool fill = false;  // the byte before was a fill byte: A holds the fill value
    for (int i = 0; i < 8; i++) {
      if (n >> (7 - i) & 1) {
        put(kLdaY, n), put(kIny, n), put(kSta, n);
        fill = false;
      } else {
        if (!fill) put(kLdaFill, n);
        put(kSta, n);
        fill = true;
      }
    }
    put(kRts, n);
  }
  return v;
}

std::vector<uint16_t> starts() {
  std::vector<uint16_t> s(256, 0);
  std::vector<Insn> v = layout();
  for (size_t i = v.size(); i-- > 0;) s[v[i].fragment] = v[i].adr;
  return s;
}

std::vector<std::string> checkLayout() {
  std::vector<std::string> err;
  std::vector<Insn> v = layout();
  std::map<uint16_t, Kind> at;
  std::vector<uint16_t> first(256), last(256);
  std::vector<int> lit(256), runs(256);
  for (const Insn& i : v) {
    at[i.adr] = i.kind;
    if (!first[i.fragment]) first[i.fragment] = i.adr;
    last[i.fragment] = i.adr;
    if (i.kind == kLdaY) lit[i.fragment]++;
    if (i.kind == kLdaFill) runs[i.fragment]++;
  }
  for (const KnownFragment& f : kKnownFragments) {
    std::string p = pattern(f.n);
    int size = last[f.n] - first[f.n] + 1;
    if (p != f.pattern || first[f.n] != f.start || last[f.n] != f.end || size != f.size || lit[f.n] != f.literals ||
        runs[f.n] != f.runs)
      err.push_back("fragment " + std::to_string(f.n) + ": expected " + f.pattern + " " + hex4(f.start) + "-" +
                    hex4(f.end) + ", laid out " + p + " " + hex4(first[f.n]) + "-" + hex4(last[f.n]));
  }
  for (const KnownInsn& s : kKnownInsns) {
    auto it = at.find(s.adr);
    if (it == at.end() || it->second != s.kind)
      err.push_back("expected " + std::string(text(s.kind)) + " at " + hex4(s.adr) + ", laid out " +
                    (it == at.end() ? std::string("no instruction start") : text(it->second)));
  }
  if (v.back().adr != kEnd || v.back().kind != kRts) err.push_back("the last fragment does not end at " + hex4(kEnd));
  if ((int)v.size() != kKnownTotal) err.push_back("expected " + std::to_string(kKnownTotal) + " instructions, laid out " + std::to_string(v.size()));
  int firstPart = 0, middle = 0;
  for (const Insn& i : v) {
    if (i.adr < 0x8800) firstPart++;
    if (i.adr >= 0x8801 && i.adr <= 0x97fe) middle++;
  }
  if (firstPart != kKnownFirstPart) err.push_back("page $8400: expected 45 fragment entries, laid out " + std::to_string(firstPart));
  if (middle != kKnownMiddle) err.push_back("$8801-$97FE: expected 2105 entries, laid out " + std::to_string(middle));
  for (const KnownPage& p : kKnownPages) {
    int n = 0, kinds[5] = {};
    uint16_t lo = 0xffff, hi = 0;
    for (const Insn& i : v)
      if (i.adr >= p.base && i.adr <= p.base + 0x3ff) {
        n++, kinds[i.kind]++;
        if (i.adr < lo) lo = i.adr;
        if (i.adr > hi) hi = i.adr;
      }
    bool same = n == p.entries && lo == p.first && hi == p.last;
    for (int k = 0; k < 5; k++) same = same && kinds[k] == p.kinds[k];
    if (!same)
      err.push_back("page " + hex4(p.base) + ": expected " + std::to_string(p.entries) + " entries " + hex4(p.first) + "-" +
                    hex4(p.last) + ", laid out " + std::to_string(n) + " " + hex4(lo) + "-" + hex4(hi));
  }
  return err;
}

std::string listing() {
  std::vector<Insn> v = layout();
  std::vector<uint16_t> s = starts();
  std::map<uint16_t, bool> known;
  for (const KnownInsn& i : kKnownInsns) known[i.adr] = true;
  std::map<uint16_t, const KnownPage*> pages;
  for (const KnownPage& p : kKnownPages) pages[p.base] = &p;

  std::string o;
  auto line = [&](const std::string& l) { o += l + "\n"; };
  line("// Generated by tools/fraggen (fraggen gen/listings/bank_83/mask_fragments.lst): do not edit.");
  line("// The 256 mask fragments and their table. Fragment n writes the eight output bytes of mask n");
  line("// through the WRAM port (direct page $80 = $2180 with D = $2100): bit 7-i of n set makes");
  line("// output byte i the next literal (LDA $0004,Y; INY; STA $80), clear the fill value (STA $80,");
  line("// after LDA $35 = $2135 at the start of each run of fill bytes). Entered by JSR");
  line("// (unpack_mask_fragment_table,X) with 8-bit A and 16-bit index registers only.");
  line("page $83:8400");
  line("");
  line("// Entry n: the address of fragment n.");
  for (int n = 0; n < 256; n += 8) {
    uint16_t a = (uint16_t)(kTable + 2 * n);
    std::string l = "data " + hex4(a) + "-" + hex4(a + 15) + " =";
    for (int k = n; k < n + 8; k++) {
      char b[16];
      snprintf(b, sizeof b, " $%02X $%02X", s[k] & 0xff, s[k] >> 8);
      l += b;
    }
    line(l);
  }
  uint16_t page = 0x8400;
  auto endPage = [&]() {
    auto it = pages.find(page);
    if (page == 0x8400) {
      line("expect $87AA-$87FF insns " + std::to_string(kKnownFirstPart) + " m1 " + std::to_string(kKnownFirstPart));
      return;
    }
    if (it == pages.end()) return;
    const KnownPage& p = *it->second;
    std::string e = std::to_string(p.entries);
    line("expect page entries " + e + " m1 " + e);
    for (int k = 0; k < 5; k++)
      line("expect page \"" + std::string(text((Kind)k)) + "\" " + std::to_string(p.kinds[k]));
  };
  int frag = -1;
  for (const Insn& i : v) {
    uint16_t pg = i.adr & 0xfc00;
    bool newPage = pg != page;
    if (newPage) {
      endPage();
      page = pg;
      line("");
      line("page $83:" + hex4(page).substr(1));
    }
    if (i.fragment != frag) {
      frag = i.fragment;
      line("// fragment " + std::to_string(frag) + ": " + bits(frag) + " " + pattern(frag));
    }
    std::string l;
    bool start = i.adr == s[i.fragment];
    if (start || newPage || known.count(i.adr))
      l = hex4(i.adr) + ": ";
    else
      l = "       ";
    if (start || newPage) l += "(m1) ";
    l += text(i.kind);
    line(l);
  }
  endPage();
  line("gap $AD2A-$AFFF");
  line("");
  line("expect $87AA-$AD29 insns " + std::to_string(kKnownTotal) + " m1 " + std::to_string(kKnownTotal));
  line("expect $8801-$97FE insns " + std::to_string(kKnownMiddle));
  return o;
}

}  // namespace fraggen
