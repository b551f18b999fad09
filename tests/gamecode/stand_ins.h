// Stand-ins for the routines that the code under test calls: a jump at each routine's
// address to a body assembled at the current end of `s`, and other patches over listed or
// unlisted bytes. finish() assembles `s`, then the patches with the labels of `s`. The
// whole-machine runs (GameRun) are built on it; a test with a driver of its own uses it
// alone.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/gamecode/machine.h"

struct StandIns {
  Asm s;                    // the bodies and helpers, one after the other
  std::deque<Asm> patches;  // the jumps and other code over the image's bytes

  explicit StandIns(uint32_t start = gm::kStubs) : s(start) {}
  // Code at adr, assembled with the labels of `s`.
  Asm& patch(uint32_t adr) { return patches.emplace_back(adr); }
  // A JML at service to a body that starts at the current end of `s`.
  Asm& at(uint32_t service) {
    patch(service).jml(s.pc);
    return s;
  }
  // The same with a JMP (three bytes) when service is in the bank of `s`.
  Asm& near(uint32_t service) {
    if ((service >> 16) != (s.pc >> 16)) return at(service);
    patch(service).op16(0x4c, (uint16_t)s.pc);  // JMP abs
    return s;
  }
  // A JML at service to a body that `body` assembles at the current end of `s` (and ends).
  template <class F>
  void standIn(uint32_t service, F body) {
    body(at(service));
  }
  // A JML at adr to a body that is a label of `s`, defined here.
  Asm& atLabel(uint32_t adr, const std::string& body) {
    Asm& p = patch(adr);
    p.fixes.push_back({adr + 1, body, 2, 0});
    p.b({0x5c, 0, 0, 0});
    s.label(body);
    return s;
  }
  void finish(std::vector<uint8_t>& image) {
    s.finish(image);
    for (Asm& p : patches) {
      for (auto& [n, v] : s.labels) p.labels[n] = v;
      p.finish(image);
    }
  }
};
