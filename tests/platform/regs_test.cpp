/*
 * Drives the simulated board's registers through PLAT_RegRead and PLAT_RegWrite and checks what
 * comes back, both from later reads and from the files under the board's root. Plain storage, GPIO
 * masking, the watchdog's lock, expiry and feeding, and the hold on feeding are each covered.
 * Watchdog tests run in real time: Arm starts the countdown, Feed restarts it, and a reset shows
 * up as a count in g_resets. The fixture powers the registers on before and after each test,
 * because their state outlives a single test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "support/board_fixture.h"

namespace {

constexpr u32 kWdgLoad = 0x20040000, kWdgCtrl = 0x20040008, kWdgIntClr = 0x2004000C,
              kWdgRis = 0x20040010, kWdgLock = 0x20040C00;
constexpr u32 kGpio5 = 0x20190000;

// Atomic because the hook can run on the watchdog model's thread while the test thread polls the
// count.
std::atomic<int> g_resets{0};
void CountReset(const char*) { ++g_resets; }

using Clock = std::chrono::steady_clock;

// Polls cond every 5 ms for at most limit; true when it held.
template <typename F>
bool WaitFor(F cond, std::chrono::milliseconds limit) {
  // The condition is tried before the deadline, so even a zero limit gives it one chance.
  auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Arms the watchdog the way the firmware does, with the given period.
void Arm(std::chrono::milliseconds period) {
  // Picks the clock at which 30000000 ticks last one period: 200 ms gives 150000000 Hz. The period
  // must not be zero, as it is the divisor.
  PLAT_SetWdgClockHz(30000000ull * 1000 / static_cast<u64>(period.count()));
  PLAT_RegWrite(kWdgLoad, 30000000);
  PLAT_RegWrite(kWdgCtrl, 3);
  // Must come last: once locked, the load and control registers ignore writes.
  PLAT_RegWrite(kWdgLock, 1);
}

void Feed() {
  PLAT_RegWrite(kWdgLock, 0x1ACCE551);
  PLAT_RegWrite(kWdgIntClr, 0x123456);
  PLAT_RegWrite(kWdgLock, 1);
}

}  // namespace

class RegisterSpaceTest : public BoardTest {
 protected:
  // The base fixture sets up the board first; the count is cleared last, so a reset from an
  // earlier test is not carried over.
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    PLAT_SetResetHook(CountReset);
    g_resets = 0;
  }
  // Powering on again disarms a watchdog the test left running, which could otherwise expire
  // during a later test.
  void TearDown() override {
    PLAT_RegPowerOn();
    PLAT_SetWdgClockHz(10000000);
    BoardTest::TearDown();
  }
};

TEST_F(RegisterSpaceTest, PlainRegistersKeepValuesAndEveryWriteIsLogged) {
  EXPECT_EQ(PLAT_RegRead(0x200F0008), 0u);
  PLAT_RegWrite(0x200F0008, 0x5);
  PLAT_RegWrite(0x200A0024, 322);
  EXPECT_EQ(PLAT_RegRead(0x200F0008), 5u);
  EXPECT_EQ(PLAT_RegRead(0x200A0024), 322u);
  auto lines = Lines(ReadFile(Path("/board/log/reg.log")));
  ASSERT_EQ(lines.size(), 2u);
  // "<seconds>.<ms> 0x<ADDRESS> 0x<VALUE>", eight upper-case hex digits each.
  for (const std::string& l : lines) {
    unsigned long secs = 0;
    unsigned ms = 0;
    char addr[9] = {}, value[9] = {};
    int used = 0;
    // %n is not counted in sscanf's result, hence 4; it stores the characters consumed, so the
    // length check below catches trailing text.
    ASSERT_EQ(std::sscanf(l.c_str(), "%lu.%3u 0x%8[0-9A-F] 0x%8[0-9A-F]%n", &secs, &ms, addr, value, &used), 4)
        << l;
    EXPECT_EQ(static_cast<size_t>(used), l.size()) << l;
    EXPECT_EQ(std::string(addr).size(), 8u) << l;
    EXPECT_EQ(std::string(value).size(), 8u) << l;
  }
  EXPECT_NE(lines[0].find(" 0x200F0008 0x00000005"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" 0x200A0024 0x00000142"), std::string::npos) << lines[1];
}

TEST_F(RegisterSpaceTest, GpioDataReadsInputsAndOutputsThroughTheAddressMask) {
  ASSERT_EQ(PLAT_SetGpioInput(40, 0), 0);  // GPIO5 pin 0: the factory test key, held
  ASSERT_EQ(PLAT_SetGpioInput(41, 1), 0);  // GPIO5 pin 1: external power
  // The mask sits in address bits 2 to 9: offset 0x02 << 2 selects pin 1 alone, and 0x3FC is 0xFF
  // << 2, all eight pins.
  EXPECT_EQ(PLAT_RegRead(kGpio5 + (0x02 << 2)), 0x02u);
  EXPECT_EQ(PLAT_RegRead(kGpio5 + (0x04 << 2)), 0u);  // other pin masked in
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x3FC), 0x02u);

  PLAT_RegWrite(kGpio5 + 0x400, 0x08);         // pin 3 output
  PLAT_RegWrite(kGpio5 + (0x08 << 2), 0xFF);   // only pin 3 is in the mask
  // 0x0A is output pin 3 (0x08) together with input pin 1 (0x02).
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x3FC), 0x0Au);
  ASSERT_EQ(PLAT_SetGpioInput(43, 0), 0);      // an output ignores its input
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x3FC), 0x0Au);
  PLAT_RegWrite(kGpio5 + 0x3FC, 0x00);
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x3FC), 0x02u);
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x400), 0x08u);  // direction is plain memory

  ASSERT_EQ(PLAT_SetGpioInput(41, 0), 0);
  EXPECT_EQ(PLAT_RegRead(kGpio5 + 0x3FC), 0u);
  EXPECT_EQ(PLAT_SetGpioInput(96, 1), -1);
  EXPECT_EQ(PLAT_SetGpioInput(-1, 1), -1);
}

TEST_F(RegisterSpaceTest, WatchdogLockedRegistersIgnoreWrites) {
  PLAT_RegWrite(kWdgLoad, 1234);
  PLAT_RegWrite(kWdgLock, 1);
  EXPECT_EQ(PLAT_RegRead(kWdgLock), 1u);
  PLAT_RegWrite(kWdgLoad, 99);
  EXPECT_EQ(PLAT_RegRead(kWdgLoad), 1234u);
  PLAT_RegWrite(kWdgLock, 0x1ACCE551);
  EXPECT_EQ(PLAT_RegRead(kWdgLock), 0u);
  PLAT_RegWrite(kWdgLoad, 99);
  EXPECT_EQ(PLAT_RegRead(kWdgLoad), 99u);
  EXPECT_EQ(PLAT_RegRead(kWdgCtrl), 0u);
  EXPECT_EQ(PLAT_RegRead(kWdgRis), 0u);
}

TEST_F(RegisterSpaceTest, WatchdogInterruptsAtFirstExpiryAndResetsAtTheSecond) {
  const auto period = std::chrono::milliseconds(200);
  auto armed = Clock::now();
  Arm(period);
  ASSERT_TRUE(WaitFor([] { return PLAT_RegRead(kWdgRis) == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(g_resets.load(), 0) << "reset before the second expiry";
  ASSERT_TRUE(WaitFor([] { return g_resets.load() > 0; }, std::chrono::seconds(5)));
  // Two periods less 20 ms of tolerance, so at least 380 ms. There is no tight upper bound, since
  // a busy machine may notice the reset late.
  EXPECT_GE(Clock::now() - armed, 2 * period - std::chrono::milliseconds(20));
  EXPECT_EQ(g_resets.load(), 1);

  EXPECT_EQ(ReadFile(Path("/board/state/restart")), "watchdog\n");
  auto regLog = Lines(ReadFile(Path("/board/log/reg.log")));
  ASSERT_FALSE(regLog.empty());
  EXPECT_NE(regLog.back().find(" reset watchdog"), std::string::npos) << regLog.back();
  std::string boardLog = ReadFile(Path("/board/log/board.log"));
  EXPECT_NE(boardLog.find("watchdog: interrupt"), std::string::npos) << boardLog;
  EXPECT_NE(boardLog.find("board reset: watchdog"), std::string::npos) << boardLog;
  // A reset puts the board back to power-on: the watchdog is off again.
  EXPECT_EQ(PLAT_RegRead(kWdgCtrl), 0u);
  EXPECT_EQ(PLAT_RegRead(kWdgLock), 0u);
}

TEST_F(RegisterSpaceTest, FeedingKeepsTheBoardAliveAndStoppingResetsIt) {
  const auto period = std::chrono::milliseconds(200);
  Arm(period);
  // Three periods are 600 ms, past the 400 ms at which an unfed watchdog would reset.
  for (auto end = Clock::now() + 3 * period; Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Feed();
  }
  EXPECT_EQ(g_resets.load(), 0);
  EXPECT_EQ(PLAT_RegRead(kWdgRis), 0u);
  ASSERT_TRUE(WaitFor([] { return g_resets.load() > 0; }, std::chrono::seconds(5)));
}

TEST_F(RegisterSpaceTest, ResetWithoutHookEndsTheProcessAndLeavesTheRestartReason) {
  // The death test runs in a fresh copy of this test binary (so the model's
  // thread is its own); that copy works on this test's board.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Overwrite is 0 so that the copy, which runs this line again with its own root_, keeps the path
  // inherited from the parent.
  setenv("CAM_DEATH_BOARD", root_.c_str(), 0);
  // Only the copy runs this block. It removes its own board first, as exiting skips TearDown, then
  // switches to the parent's so the parent can read the results. With no hook, the reset should
  // end the process after about 100 ms; if the sleep runs out instead, the test fails.
  EXPECT_EXIT(
      {
        std::string board = std::getenv("CAM_DEATH_BOARD");
        if (board != root_) RemoveTree(root_);
        BOARD_SetRoot(board);
        PLAT_SetResetHook(nullptr);
        Arm(std::chrono::milliseconds(50));
        sleep(10);
      },
      ::testing::ExitedWithCode(1), "");
  // Left set, the old path would survive the non-overwriting setenv if the test were repeated in
  // this process.
  unsetenv("CAM_DEATH_BOARD");
  EXPECT_EQ(ReadFile(Path("/board/state/restart")), "watchdog\n");
  EXPECT_NE(ReadFile(Path("/board/log/reg.log")).find(" reset watchdog"), std::string::npos);
}

TEST_F(RegisterSpaceTest, FeedIsHeldByTheRequestFileOrTheTestHook) {
  EXPECT_FALSE(PLAT_WdgFeedHeld());
  WriteFile(Path("/board/state/wdg-stop"), "stop\n");
  EXPECT_TRUE(PLAT_WdgFeedHeld());
  unlink(Path("/board/state/wdg-stop").c_str());
  // Confirms the file's hold is gone, so the next one can only come from the hook.
  EXPECT_FALSE(PLAT_WdgFeedHeld());
  PLAT_WdgHoldFeeding(true);
  EXPECT_TRUE(PLAT_WdgFeedHeld());
  // Released here because this fixture's TearDown does not do it.
  PLAT_WdgHoldFeeding(false);
}
