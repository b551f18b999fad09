// Helpers of the online-play tests: the fake peers of wire.h, and captured output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/netplay/wire.h"

// Standard output of a stretch of code.
struct Captured {
  bool on = true;
  Captured() {
    fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~Captured() {
    if (on) take();
  }
  std::string take() {
    fflush(stdout);
    on = false;
    return testing::internal::GetCapturedStdout();
  }
};
