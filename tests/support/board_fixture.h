// Test helpers: a fresh simulated board directory per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Makes a new board directory from platform/board-template/ under the test
// temp folder, points the board layer at it and removes it afterwards.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Absolute host path of an on-device path on this test's board.
  std::string Path(const std::string& devicePath) const;
  // Whole contents of a host file ("" when missing).
  static std::string ReadFile(const std::string& hostPath);
  static void WriteFile(const std::string& hostPath, const std::string& text);

  std::string root_;
};

// Creates a board directory from the template; returns its path.
std::string MakeTestBoard();
void RemoveTree(const std::string& path);
