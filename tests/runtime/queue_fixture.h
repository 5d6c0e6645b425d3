// Test helper: real System V queues behind chosen queue indexes, removed
// again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bsp_msg.h"

class QueueTest : public ::testing::Test {
 protected:
  // Creates a queue of maxMsgs messages for a queue index.
  void MakeQueue(u32 idx, u32 maxMsgs = 100) {
    u32 id = BSP_NO_QUEUE;
    ASSERT_EQ(q_create("TEST", maxMsgs, 0, &id), 0u);
    m_ulQueueIDs[idx] = id;
    made_.push_back(idx);
  }
  void TearDown() override {
    for (u32 idx : made_) {
      q_delete(m_ulQueueIDs[idx]);
      m_ulQueueIDs[idx] = BSP_NO_QUEUE;
    }
  }
  // Takes every message now waiting in a queue.
  static std::vector<BSP_S_MSG> Drain(u32 idx) {
    std::vector<BSP_S_MSG> out;
    BSP_S_MSG m;
    while (ReceiveMessage(idx, BSP_MSG_NOWAIT, 0, &m) == 0) out.push_back(m);
    return out;
  }
  std::vector<u32> made_;
};

// Runs f with stdout captured and returns what it printed.
template <typename F>
std::string CaptureOut(F f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}
