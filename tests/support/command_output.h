// Test helpers: what a shell command line prints, and what a call prints to
// standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Standard output of a command line run by /bin/sh ("" when it cannot run).
std::string CommandOutput(const std::string& line);

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string StdoutOf(F f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}
