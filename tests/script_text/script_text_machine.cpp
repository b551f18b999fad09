#include "script_text_machine.h"

#include <gtest/gtest.h>

namespace st {

void imms(std::vector<uint8_t>& image, std::initializer_list<Imm> list) {
  for (const Imm& i : list) gm_imm(image, i.adr, i.value);
}

void logTag(Asm& a, uint16_t tag) {
  a.op(0x48).lda(tag);
  gm_logA(a);
  a.op(0x68);
}

void logX(Asm& a) {
  a.op(0x48).op(0x8a);
  gm_logA(a);
  a.op(0x68);
}

void logY(Asm& a) {
  a.op(0x48).op(0x98);
  gm_logA(a);
  a.op(0x68);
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

KernelPair& PageRun::go(int maxSteps) {
  EXPECT_LE(a.pc, driverEnd) << "the driver runs into the tests' data";
  build();
  // The patches touch only immediates and data of these pages: none of their entries is
  // disabled by the guard.
  gm_expectNoneDisabled(kPagesStart, kPagesEnd);
  EXPECT_TRUE(m->runTranslated({{kPagesStart, kPagesEnd - 1}}, maxSteps));
  return *m;
}

}  // namespace st
