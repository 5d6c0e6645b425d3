// Test helpers: a fresh simulated board directory per test.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/camapp_process.h"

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
  // What the board-control command prints (standard output and errors) for
  // the arguments on this test's board.
  std::string RunBoard(const std::string& args) const;

  std::string root_;
};

// A board with camapp running on it, stopped before the board goes.
class CamappOnBoardTest : public BoardTest {
 protected:
  void TearDown() override;
  // Waits until the camera's scene monitor last read the G-sensor as still,
  // as a car stands before its ignition goes off; the still-detector needs
  // several calm readings after start or a jolt, one per monitor reading.
  bool WaitStill(double seconds = 120);

  CamappProcess app_;
};

// Creates a board directory from the template; returns its path.
std::string MakeTestBoard();
// Sets the board's H.264 pictures to the small size (a quarter of each side;
// "board/state/picture"), for whole-program tests that never look at the
// picture: the simulated encoders then do about a sixteenth of the work.
void UseSmallPicture(const std::string& root);
void RemoveTree(const std::string& path);
// Names in a host folder that match re whole (none when it cannot be read).
std::vector<std::string> FilesMatching(const std::string& dir, const std::regex& re);
