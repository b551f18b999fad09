/*
 * Builds the pages' test image, patches immediates into it and emits the drivers' opening set-up.
 */
#include "script_text_machine.h"

#include <gtest/gtest.h>

namespace st {

void imms(std::vector<uint8_t>& image, std::initializer_list<Imm> list) {
  for (const Imm& i : list) gm_imm(image, i.adr, i.value);
}

void prologue(Asm& a) {
  a.rep(0x30);
  gm_dataBank(a, 0x7e);
}

std::vector<uint8_t> image() {
  std::vector<uint8_t> img = gm_image();
  gm_listedSortStep(img);
  return img;
}

}  // namespace st
