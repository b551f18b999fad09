// The generator: chunks, tables, guard data and the skeleton image from a checked program.
#pragma once

#include <set>
#include <string>

#include "listing.h"

namespace vxgen {

struct EmitOptions {
  std::string outDir;
  std::set<int> banks;    // banks whose chunks are built
  std::string ns;         // namespace of everything generated (test programs), empty: global
  uint64_t seed = 0x5eed;  // fills the skeleton's unknown bytes
  bool guard = true;       // false: no guard test in the chunks (only to measure its cost)
  int64_t wrongEntry = -1;  // 24-bit address whose translation gets one extra idle cycle
};

constexpr int kImageSize = 4 << 20;

// Writes bank_XX.cpp (for $00, $80-$88), table.cpp, skeleton.cpp, skeleton.sfc and
// report.txt into outDir, each only when its content changed. False on a write error.
bool emitAll(const Program& p, const EmitOptions& o);
// The skeleton image.
std::vector<uint8_t> buildImage(const Program& p, uint64_t seed);
// The report: one line of totals (entries pinned and reconstructed, left out by a known count
// and by estimate, what is not located of the release's count), and in full the entries per bank
// and per page, pages without listing, the ambiguity register, the bare gaps in listed code,
// warnings and, with an anchors folder, the named addresses that the listings do not account
// for.
std::string report(const Program& p, bool full, const std::string& anchorsDir = "");

}  // namespace vxgen
