// Whole-machine runs of the script engine, camera and text renderer pages ($88:8000-
// $88:9FFF) on the skeleton image: the kernel tests' driver and lockstep pair, with stubs
// for the services of other banks and the pages' immediates and tables patched in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/gamecode/game_run.h"

namespace st {

constexpr uint32_t kPagesStart = 0x888000, kPagesEnd = 0x88a000;
// The records of the drivers and the words they keep beside them, 32 bytes apart.
constexpr uint16_t kRecordArea = (uint16_t)(gm::kTestBuffers.lo + 0x800);

// Immediates of listed instructions, by instruction address.
struct Imm {
  uint32_t adr;
  uint16_t value;
};
void imms(std::vector<uint8_t>& image, std::initializer_list<Imm> list);

// Driver prologue: 16-bit registers, data bank $7E.
void prologue(Asm& a);

// The image of gm_image with the scheduler's sort step put back (gm_image replaces it with
// a counting stand-in), so that the display-list code of these pages is the listed one.
std::vector<uint8_t> image();

// Ends the driver with STP, builds the image, runs both machines to it, and checks that
// every entry of these pages that ran did so translated. The shared run on image() with no routine `log`
// and no data-bank prologue; stubs (at()) go to the stand-in area, the tests' data to the
// data area of bank $88.
struct PageRun : GameRun {
  PageRun() : GameRun({.logRoutine = gm::LogRoutine::kNone, .bank7e = false}) {
    image = st::image();
    claim(0x7e0000 | kRecordArea, 0x400, "the records and their words");
  }
  // The patches touch only immediates and data of these pages: none of their entries is off.
  MachinePair& go(int maxSteps = 2000000) {
    return stopAndRun({{kPagesStart, kPagesEnd - 1}}, maxSteps, {{kPagesStart, kPagesEnd - 1}});
  }
};

}  // namespace st
