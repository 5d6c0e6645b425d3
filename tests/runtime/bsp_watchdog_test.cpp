#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_system.h"
#include "support/board_fixture.h"

namespace {

struct RegWrite {
  double time;
  u32 addr, value;
};

std::vector<RegWrite> RegLog(const std::string& text) {
  std::vector<RegWrite> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    RegWrite w{};
    if (std::sscanf(line.c_str(), "%lf 0x%x 0x%x", &w.time, &w.addr, &w.value) == 3) out.push_back(w);
  }
  return out;
}

std::atomic<int> g_resets{0};
void CountReset(const char*) { ++g_resets; }

}  // namespace

class WatchdogTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    PLAT_SetResetHook(CountReset);
  }
  void TearDown() override {
    PLAT_SetWdgClockHz(10000000);
    BoardTest::TearDown();
  }
};

// The guard thread lives for the rest of the process, so one test covers its
// life: arming, one feed two seconds later, and the reset once feeding stops.
TEST_F(WatchdogTest, GuardArmsFeedsEveryTwoSecondsAndTheBoardResetsWhenFeedingStops) {
  static bool started = false;
  if (started) GTEST_SKIP() << "the guard of an earlier run still lives in this process";
  started = true;
  PLAT_RegWrite(0x20050000, 0xFFFFFFFF);
  WDG_MainTaskCreat();
  std::vector<RegWrite> log;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while ((log = RegLog(ReadFile(Path("/board/log/reg.log")))).size() < 8 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PLAT_WdgHoldFeeding(true);  // the guard stops feeding from now on

  const std::vector<std::pair<u32, u32>> expected = {
      {0x20050000, 0xFFFFFFFF},  // this test's preset
      {0x20050000, 0xFF7FFFFF},  // bit 23 cleared
      {0x20040000, 30000000},    {0x20040008, 3}, {0x20040C00, 1},
      {0x20040C00, 0x1ACCE551},  {0x2004000C, 0x123456}, {0x20040C00, 1},
  };
  ASSERT_GE(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].addr, expected[i].first) << "write " << i;
    EXPECT_EQ(log[i].value, expected[i].second) << "write " << i;
  }
  double gap = log[5].time - log[4].time;
  EXPECT_GT(gap, 1.5);
  EXPECT_LT(gap, 4.0);
  EXPECT_EQ(PLAT_RegRead(0x20040000), 30000000u);
  EXPECT_EQ(PLAT_RegRead(0x20040008), 3u);
  EXPECT_EQ(g_resets.load(), 0);

  // Unfed, the watchdog resets the board after two periods (a fast clock
  // makes a period 100 ms).
  PLAT_SetWdgClockHz(300000000);
  end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_resets.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_resets.load(), 1);
  EXPECT_EQ(ReadFile(Path("/board/state/restart")), "watchdog\n");
}
