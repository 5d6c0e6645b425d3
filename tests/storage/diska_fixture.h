// A board with the disk agent started on it and observers that record every
// state they are told.
#pragma once

#include <mutex>
#include <vector>

#include "platform/sim_card.h"
#include "storage/diska.h"
#include "support/board_fixture.h"

class DiskaTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The states the observers were told, oldest first (observer 1's copy).
  std::vector<u32> Seen();
  // Waits until the observers were told n states in all; false on time-out.
  bool WaitSeen(size_t n, int ms = 20000);
  void ClearSeen();

  static u32 Observer1(u32 diskId, u32 state);
  static u32 Observer2(u32 diskId, u32 state);

  static std::mutex s_mutex;
  static std::vector<u32> s_seen;
  // Observer call order, 1 or 2 per call.
  static std::vector<int> s_order;
};
