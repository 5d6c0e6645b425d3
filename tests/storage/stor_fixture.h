// A board whose card is started by the storage manager, with helpers to
// plant pre-allocated files and to wait for the background scan.
#pragma once

#include <string>
#include <vector>

#include "storage/stor.h"
#include "support/board_fixture.h"

class StorTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Card capacity in MiB, then the disk agent's start-up (file index and
  // storage) with every callback recorded; waits for the full scan.
  void Start(u32 capacityMb);
  static void WaitIdle();
  // A sparse file of kb KB at a device path, its first bytes given.
  void Plant(const std::string& devicePath, u32 kb, const std::string& head = "");
  // An unfinished-video head: the movie duration (600 per second) at 64.
  static std::string Mp4Head(u32 seconds);
  // Bare names in a device directory, sorted.
  std::vector<std::string> Ls(const std::string& deviceDir);
  // Host command output (stdout).
  static std::string Sh(const std::string& command);

  static std::vector<std::string> s_deleted;  // pfnDeleteFile names
  static std::vector<std::string> s_added;    // pfnAddFile names
  static u32 s_precreate;                     // start and stop calls
};
