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

// Immediates of listed instructions, by instruction address.
struct Imm {
  uint32_t adr;
  uint16_t value;
};
void imms(std::vector<uint8_t>& image, std::initializer_list<Imm> list);

// Log helpers that keep A and X (the flags change): a tag, X or Y.
void logTag(Asm& a, uint16_t tag);
void logX(Asm& a);
void logY(Asm& a);
// Driver prologue: 16-bit registers, data bank $7E.
void prologue(Asm& a);

// The image of gm_image with the scheduler's sort step put back (gm_image replaces it with
// a counting stand-in), so that the display-list code of these pages is the listed one.
std::vector<uint8_t> image();

// Builds the image, runs both machines to the driver's STP, and checks that every entry of
// these pages that ran did so translated. The shared run on image() with no `out` and no
// data-bank prologue; stubs (at()) go to the stand-in area, data at other addresses are its
// patches.
struct PageRun : GameRun {
  uint32_t driverEnd = 0x88e700;  // the driver's room; the tests' data lies above it
  PageRun() : GameRun({.out = gm::Out::kNone, .bank7e = false}) { image = st::image(); }
  KernelPair& go(int maxSteps = 2000000);
};

}  // namespace st
