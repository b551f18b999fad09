// Tests that run the program from a private program folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "snes/snes.h"
#include "tests/shell/run.h"

// A fresh program folder with vxrs and the test image for every test, removed after it.
class ProgramFolderTest : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_TRUE(setUpProgramFolder(dir));
  }
  void TearDown() override { removeTree(dir); }
};

// A fresh folder as the program folder (g_base) and a machine with the test image loaded in
// this process, for the files the game keeps there.
class MachineFolderTest : public testing::Test {
 protected:
  std::string dir;
  Snes* snes = nullptr;
  void SetUp() override {
    dir = makeTempDir();
    snprintf(g_base, sizeof g_base, "%s", dir.c_str());
    snes = snes_init();
    const std::vector<uint8_t>& img = testImage();
    testing::internal::CaptureStdout();
    bool loaded = snes_loadRom(snes, img.data(), static_cast<int>(img.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
  }
  void TearDown() override {
    snes_free(snes);
    removeTree(dir);
    g_base[0] = 0;
  }
};
