// The mask fragments of bank $83: 256 straight-line routines, one per mask byte value, laid
// out back to back from $83:87AA. Fragment n writes output byte i (i = 0 first) through the
// WRAM port: a literal (LDA $0004,Y; INY; STA $80) when bit 7-i of n is set, else the fill
// value (STA $80, preceded by LDA $35 at the start of each run of fill bytes), then RTS.
// fraggen lays them out, checks the layout against the known addresses and counts, and writes
// their listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fraggen {

enum Kind : uint8_t { kLdaY, kIny, kSta, kLdaFill, kRts };

struct Insn {
  uint16_t adr;  // bank $83
  Kind kind;
  int fragment;
};

constexpr uint16_t kFirst = 0x87aa;  // fragment 0
constexpr uint16_t kTable = 0x85aa;  // the table of the 256 fragment addresses
constexpr uint16_t kEnd = 0xad29;    // the RTS of fragment 255

int length(Kind k);
const char* text(Kind k);  // canonical listing text

// Every instruction of the family, in address order.
std::vector<Insn> layout();
// Start address of every fragment.
std::vector<uint16_t> starts();

// Differences between the layout and the known addresses and counts, one line each.
std::vector<std::string> checkLayout();

// The listing: the fragment table's data and every fragment, page by page.
std::string listing();

}  // namespace fraggen
