// Shared pieces of the background layer tests: the slot record's cells, the run of a driver
// in bank $88 (data bank $7E, D = 0) that reaches the near-called routines of bank $84
// through JSR, RTL trampolines in the bank's first pages (no chunk there), and the check
// that the routines under test ran translated with none of their entries off.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace bg {
// Per-slot fields: slot 0's word, slot n's at + 2n.
constexpr uint16_t kColumnRequest = 0xeae2, kRowRequest = 0xeaea, kMapSize = 0xeaf2, kCharFormat = 0xeafa,
                   kCharCount = 0xeb02, kGfxAddr = 0xeb0a, kGfxBank = 0xeb12, kCharFirst = 0xeb1a,
                   kTileAttr = 0xeb2a, kKind = 0xeb32, kPageData = 0xeb3a, kSourceBank = 0xeb42,
                   kMetatiles = 0xeb4a, kPageMap = 0xeb52, kTileImage = 0xeb5a, kPalette = 0xeb62,
                   kPaletteBank = 0xeb6a, kScrollX = 0xeb7a, kDrawnX = 0xeb82, kLineX = 0xeb8a, kScrollY = 0xeb92,
                   kDrawnY = 0xeb9a, kLineY = 0xeba2, kBand1X = 0xebaa, kBand2X = 0xebb2, kMapWidth = 0xebba,
                   kMapHeight = 0xebc2, kFactor = 0xebca, kFactorB = 0xebd2, kFactorC = 0xebda, kWord9 = 0xebe2,
                   kWord11 = 0xebea, kOriginX = 0xebf2, kYOffset = 0xebfa, kSlopeStep = 0xec02, kBandList = 0xec0a,
                   kSlotProcess = 0xec12, kMapVram = 0xec1a, kMapSrc = 0xec22;
// Single words.
constexpr uint16_t kLineRef = 0xead4, kLineTableEnd = 0xead6, kCamYOffset = 0xead8, kSceneObjWord = 0xeada,
                   kPanelSlot = 0xeadc, kRowStreaming = 0xeae0, kCamScrollX = 0xec2a, kCamScrollY = 0xec2c,
                   kSlopeScrollX = 0xec2e, kSlopeScrollY = 0xec30, kBandScroll = 0xec32;
// vid_bg_dma_words: the published set, the one last given to channel 7, the back set.
constexpr uint16_t kPublished = 0x1b52, kBackSet = 0x1b56;
constexpr uint16_t kDisplayEnabled = 0x3694;
constexpr uint32_t kTrampolines = gm::kTrampolines84.lo;
constexpr uint32_t kColumnBuffers = 0x848dfc, kRowBuffers = 0x848e04;  // ROM words by slot offset
// The tables the tests give the band table build and the line fill (by their immediates and
// ROM words), in the tests' buffers: the line tables of the two sets, then the band tables
// of the slot under test; kTablesEnd ends the area.
constexpr uint16_t kLineA = 0x6a00, kLineB = 0x6c00, kBandA = 0x6e00, kBandB = 0x6f00, kTablesEnd = 0x7000;
// The unpack stand-in's size word (bg_unpackLz), in the tests' buffers: the tests that use
// it keep their own words below it.
constexpr uint16_t kUnpackSize = 0x70fe;
}  // namespace bg

// Fills the words of $7E:[lo, hi) with (address EOR seed) (A and X changed; data bank $7E).
void bg_fill(Asm& a, uint16_t lo, uint16_t hi, uint16_t seed);
// A stand-in for unpack_lz ($88:AD30) in body: the block at [dp $7A] is a size word and
// that many bytes, copied to [dp $76]; returns A = the size, carry clear, X changed (dp $7A
// passes the size word, bg::kUnpackSize keeps the size).
void bg_unpackLz(Asm& b);
// The band table build's data-word store and advance ($84:A70C-$A738, bytes the listing
// leaves to the interpreter), after the CMP with the data limit, as those bytes must do it:
// at or above the limit the word itself, else the word plus the line-table base and
// the line-table bound from the band's count; Y past the word; the hidden lines less the
// count, not below 0; on to the band loop.
void bg_bandStoreStandIn(GameRun& r);
// The value bg_fill leaves at adr.
inline uint16_t bg_filled(uint16_t adr, uint16_t seed) { return (uint16_t)(adr ^ seed); }

struct BgRun : GameRun {
  std::map<uint16_t, uint32_t> trampolines;
  uint32_t nextTrampoline = bg::kTrampolines;

  // A near call of the bank-$84 routine at target from the driver.
  void jsr(uint16_t target);
  // Ends the driver and runs both machines to its stop; the entries of the ranges that ran
  // must have run translated, none of them off.
  MachinePair& go(const Ranges& under);
};
