// Tests that run the program from a private program folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>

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
