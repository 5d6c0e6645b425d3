#include "storage/diska_fixture.h"

#include <chrono>
#include <thread>

std::mutex DiskaTest::s_mutex;
std::vector<u32> DiskaTest::s_seen;
std::vector<int> DiskaTest::s_order;

void DiskaTest::SetUp() {
  BoardTest::SetUp();
  // The agent's pauses (format 15 s, node checks 500 ms) at 1 % of their time.
  DISKA_SetWaitPercent(1);
  ClearSeen();
  // The agent runs alone. Storage's boot steps, once registered in this
  // process, would start a card scan on the storage pool that keeps creating
  // folders and files on the card while a test looks at it.
  DISKA_BootSteps() = DISKA_S_BOOT_STEPS{nullptr, nullptr, nullptr};
  ASSERT_EQ(DISKAInit(), 0);
  ASSERT_EQ(DISKA_RegObserver(0, Observer1), 0);
  ASSERT_EQ(DISKA_RegObserver(0, Observer2), 0);
}

void DiskaTest::TearDown() {
  DISKA_SetWaitPercent(100);
  BoardTest::TearDown();
}

u32 DiskaTest::Observer1(u32 diskId, u32 state) {
  std::lock_guard<std::mutex> l(s_mutex);
  if (diskId == 0) s_seen.push_back(state);
  s_order.push_back(1);
  return 0;
}

u32 DiskaTest::Observer2(u32, u32) {
  std::lock_guard<std::mutex> l(s_mutex);
  s_order.push_back(2);
  return 0;
}

std::vector<u32> DiskaTest::Seen() {
  std::lock_guard<std::mutex> l(s_mutex);
  return s_seen;
}

bool DiskaTest::WaitSeen(size_t n, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (Seen().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Seen().size() >= n;
}

void DiskaTest::ClearSeen() {
  std::lock_guard<std::mutex> l(s_mutex);
  s_seen.clear();
  s_order.clear();
}
