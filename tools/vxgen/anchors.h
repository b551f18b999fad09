// Anchors: the addresses that sentences about each translated page name (one file per page,
// BB-PPPP.txt, lines "FILE:LINE MARK SENTENCE"), checked against what the listings account
// for. Only the full report reads them; the build never needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "listing.h"

namespace vxgen {

// One address named in a sentence: $BB:XXXX, or a bare $XXXX ($8000-$FFFF) in the bank of
// the closest qualified address before it. A range $A-$B gives its first address, or every
// address with ranges set.
struct NamedAdr {
  uint32_t start = 0, end = 0;  // 24-bit, inclusive
};
std::vector<NamedAdr> namedAddresses(const std::string& sentence, int defaultBank = -1);

struct AnchorAdr {
  uint32_t adr = 0;
  std::string where;  // file:line of its first sentence
};

struct PageAnchors {
  uint32_t page = 0;  // bank << 8 | page
  int total = 0, entries = 0, pinned = 0, noted = 0;
  std::vector<AnchorAdr> open;  // neither an entry, pinned bytes nor named by a ?? note
};

// For every page the listings cover, reads dir/BB-PPPP.txt (a missing file: no anchors) and
// sorts each named address on that page into entry (an entry's opcode), pinned (bytes of an
// instruction, data, a declared gap or a left-out range), noted (named by a ?? note or a
// left-out pc) or open. False with a message when the folder cannot be read.
bool checkAnchors(const Program& p, const std::string& dir, std::vector<PageAnchors>& out, std::string& err);

}  // namespace vxgen
