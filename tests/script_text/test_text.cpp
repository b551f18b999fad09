// Text renderer on the whole machine, translated against interpreted: one box defined
// and selected, a short string drawn with a blank between two glyphs that land at pixel
// offsets inside and across tile borders, the same string centred, and a number string.
#include <gtest/gtest.h>

#include "script_text_machine.h"

using namespace st;

namespace {

constexpr uint32_t kBoxOpen = 0x888e6f, kBoxSelect = 0x888e17, kDraw = 0x889183, kDrawAligned = 0x8890f8,
                   kDigits = 0x8892d0;
constexpr uint16_t kText = 0x0400;  // the renderer's direct page in these runs
constexpr uint16_t kDigitsDp = 0x0600;  // the number string's direct page
constexpr uint32_t kCanvas = 0x7f0000, kMap = 0x7f8000;

// A 4-bitplane canvas (planes 0/1 at 2r and 2r + 1, planes 2/3 at 16 + 2r and 17 + 2r),
// tile T at $7F:0000 + 32T, the tilemap at $7F:8000; 8-row blocks of 16-bit rows, pass 0
// and 2 from the high byte. The small font: glyph g at $88:CB00 + 64g, widths at $88:CC00.
void rendererImmediates(std::vector<uint8_t>& image) {
  imms(image, {
                  {0x888e6f, 0x1234}, {0x888e93, 0x0000},                    // dp $BC, text_tile_last
                  {0x888e98, 0x007f}, {0x888e9d, 0x8000},                    // the tilemap
                  {0x888ec1, 0x0000}, {0x888ec4, 0x0000}, {0x888ef5, 0x0000},  // first cell
                  {0x888e4f, 0x0111}, {0x888e52, 0x0001}, {0x888e55, 0x0222},  // the transfers
                  {0x888e61, 0x0333}, {0x888e64, 0x0001}, {0x888e67, 0x0444},
                  {0x888e1d, 0x0000}, {0x888e22, 0x0000},  // selection: base, first entry
                  {0x888f0d, 0x0007}, {0x888f15, 0x0007}, {0x888f28, 0x0000}, {0x888f2d, 0x0000},
                  {0x888f47, 0x0000}, {0x888f57, 0x0000}, {0x888f5c, 0x007f},  // canvas
                  {0x888f73, 0x0000}, {0x888f7a, 0x0002}, {0x888f81, 0x0010},  // block rows
                  {0x888f8b, 0x0002}, {0x888f90, 0x00ff}, {0x888f95, 0xff00},
                  {0x888f9c, 0x0008}, {0x888faf, 0x0007}, {0x888fbb, 0x0008}, {0x888fc4, 0x0004},
                  {0x888fe8, 0x0011}, {0x888fed, 0x0010}, {0x888ff2, 0x0001}, {0x888ff7, 0x0000},
                  {0x889004, 0x0020},                      // the right-hand tile
                  {0x889091, 0x0020}, {0x8890af, 0x0008},  // block step, the lower block
                  {0x889124, 0xcc80}, {0x889129, 0x0088},  // large font's widths (unused)
                  {0x889130, 0xcc00}, {0x889135, 0x0088},  // small font's widths
                  {0x88913e, 0x0000}, {0x889141, 0x0000}, {0x889146, 0x00ff}, {0x889150, 0x00ff},
                  {0x889153, 0x00ff}, {0x88915f, 0x0006}, {0x889169, 0x0004}, {0x889174, 0x00ff},
                  {0x889189, 0x0001}, {0x889194, 0x0000}, {0x889197, 0x0000},  // draw
                  {0x88919e, 0xcc80}, {0x8891a3, 0x0088}, {0x8891aa, 0xcc00}, {0x8891af, 0x0088},
                  {0x8891b8, 0x00ff}, {0x8891c2, 0x00ff}, {0x8891c5, 0x00ff}, {0x8891d9, 0x00ff},
                  {0x889237, 0x0005}, {0x889246, 0x0006}, {0x889252, 0x0004},
                  {0x8892d4, 0x0000}, {0x8892f1, 0xffff},  // number string: start, terminator
                  {0x8892fc, 0x0030}, {0x889308, 0x0030}, {0x889314, 0x0030}, {0x889320, 0x0030},
              });
  // text_shift_table: offset s enters the run of shifts at $902A - s.
  for (int s = 0; s < 8; s++) gm_romWords(image, 0x888fca + 2 * s, {(uint16_t)(0x902a - s)});
  gm_romWords(image, 0x888d73, {0xcb00, 0xcb00, 0x0088, 0x0088});  // glyph data of both fonts
  // text_char_map from $88:8D5B: ' ' is the blank, 'A' glyph 1, 'B' glyph 2.
  gm_rom(image, 0x888d5b + 0x20, {0xff});
  gm_rom(image, 0x888d5b + 0x41, {0x01, 0x02});
  gm_rom(image, 0x88cc00, {0, 5, 6});  // widths
  // Glyph 1: the leftmost pixel of plane 0 in every row of its top block; glyph 2: the
  // rightmost pixel of plane 1 in every row of its top block; both bottom blocks empty.
  for (uint32_t adr = 0x88cb00; adr < 0x88cc00; adr++) gm_rom(image, adr, {0});
  for (int n = 0; n < 8; n++) {
    gm_romWords(image, 0x88cb40 + 2 * n, {0x8000});
    gm_romWords(image, 0x88cb80 + 2 * n, {0x0001});
  }
  gm_rom(image, 0x88cd00, {'A', ' ', 'B', 0, 0});
}

}  // namespace

TEST(TextRenderer, BoxStringCentredStringAndNumber) {
  PageRun r;
  // The digit counts that the stand-in of math_decimal_digits leaves in dp $0A-$13 for the
  // number string; the string skips the ten-thousands (dp $12), which the record reads back.
  r.claim(0x7e0000 | (kDigitsDp + 0x0a), 10, "the digit counts of math_decimal_digits", gm::Use::kGame);
  rendererImmediates(r.image);
  {
    Asm& s = r.at(0x83e83d);  // vid_dma_to_wram: logs its count
    gm_logTag(s, 'D');
    gm_logA(s);
    s.op(0x6b);
  }
  {
    Asm& s = r.at(0x87ea75);  // math_decimal_digits: the counts of 1203
    gm_logA(s);
    s.op8(0x64, 0x12).lda(1).staDp(0x10).lda(2).staDp(0x0e).op8(0x64, 0x0c).lda(3).staDp(0x0a).op(0x6b);
  }
  Asm& a = r.a;
  prologue(a);
  a.op(0x0b).lda(kText).op(0x5b);  // PHD, TCD
  a.op8(0x64, 0xd2).lda(0x2000).staDp(0xc2).op8(0x64, 0xae);  // small font, attribute, no box
  for (uint16_t v : {2, 3, 1, 2}) a.lda(v).op(0x48);          // height, width, column, row
  a.jsl(kBoxOpen);
  for (int k = 0; k < 4; k++) a.op(0x68);
  a.record(kRecordArea);
  a.op8(0x64, 0xc4).lda(0).jsl(kBoxSelect).record(kRecordArea + 0x20);
  a.lda(0xcd00).op(0x48).lda(0x0088).ldx(3).ldy(2).jsl(kDraw).op(0x68);  // "A B" at (3, 2)
  a.record(kRecordArea + 0x40);
  a.lda(0xcd02).ldx(0x0088).ldy(10).jsl(kDrawAligned).record(kRecordArea + 0x80);    // "B" centred
  a.op(0x2b);                                                            // PLD
  a.lda(kDigitsDp).op(0x5b).lda(1203).jsl(kDigits).record(kRecordArea + 0xc0);
  MachinePair& m = r.go();

  // The box: cells 1 to 6 row by row from column 1, row 2, with the attribute.
  for (int row = 0; row < 2; row++)
    for (int col = 0; col < 3; col++)
      EXPECT_EQ(m.word(kMap + 2 * (1 + col) + 64 * (2 + row)), 0x2000 | (1 + col + 3 * row)) << row << col;
  EXPECT_EQ(m.word(kMap + 2 * 4 + 64 * 2), 0);  // outside the box
  EXPECT_EQ(m.word(kText + 0xc8), 6);
  EXPECT_EQ(m.word(kText + 0xae), 1);
  EXPECT_EQ(m.word(kText + 0xb0), 3);
  EXPECT_EQ(m.word(kText + 0xb6), 2);
  EXPECT_EQ(m.word(kText + 0xbc), 0x1234);
  Record sel = m.record(kRecordArea + 0x20);
  EXPECT_EQ(sel.a, 2);  // text_canvas_height
  EXPECT_EQ(m.word(kText + 0xbe), 3);
  EXPECT_EQ(m.word(kText + 0xc6), 0);
  // The pen after "A B": 3 + (5 + 1) + 4 + (6 + 1); the hold word's exit value.
  EXPECT_EQ(m.word(0x7e0000u + kRecordArea + 0x40 + 14), 3 + 6 + 4 + 7);  // dp $0A in the record
  EXPECT_EQ(m.word(0x7e3a68), 5);
  // 'A' at (3, 2): tile 1, pixel offset 3, rows 2-7 of plane 0, then rows 0-1 of the tile
  // below (tile 4); 'B' at (13, 2): tile 2, offset 5, its rightmost pixel crosses into tile 3.
  for (int row = 0; row < 8; row++) {
    EXPECT_EQ(m.byte(kCanvas + 32 * 1 + 2 * row), row >= 2 ? 0x10 : 0) << row;
    EXPECT_EQ(m.byte(kCanvas + 32 * 4 + 2 * row), row < 2 ? 0x10 : 0) << row;
    EXPECT_EQ(m.byte(kCanvas + 32 * 2 + 2 * row + 1), 0) << row;
    EXPECT_EQ(m.byte(kCanvas + 32 * 3 + 2 * row + 1), row >= 2 ? 0x08 : 0) << row;
  }
  // "B" centred: (8 * 3 - 7) / 2 = 8; the pen ends at 8 + 7.
  EXPECT_EQ(m.word(kText + 0x10), 8);
  EXPECT_EQ(m.word(kText + 0x0a), 15);
  // "1203" and the terminator word at $7E:ECAA.
  const uint8_t digits[] = {'1', '2', '0', '3', 0xff, 0xff};
  for (int k = 0; k < 6; k++) EXPECT_EQ(m.byte(0x7eecaa + k), digits[k]) << k;
  EXPECT_EQ(m.record(kRecordArea + 0xc0).x, 4);
  EXPECT_EQ(m.log(), (std::vector<uint16_t>{'D', 0x0444, 'D', 0x0222, 1203}));
}
