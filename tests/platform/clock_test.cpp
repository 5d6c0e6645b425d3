#include <gtest/gtest.h>

#include <ctime>

#include "platform/plat_clock.h"
#include "support/board_fixture.h"

class BoardClockTest : public BoardTest {};

TEST_F(BoardClockTest, FollowsTheOffsetFileAndNeverThePcClock) {
  time_t host = time(nullptr);
  EXPECT_LE(std::llabs(static_cast<long long>(PLAT_Time() - host)), 1);

  // Another process (the board's date tool) moves the offset.
  WriteFile(Path("/board/state/clock_offset"), "-86400\n");
  EXPECT_EQ(PLAT_ClockOffset(), -86400);
  EXPECT_LE(std::llabs(static_cast<long long>(PLAT_Time() - (time(nullptr) - 86400))), 1);
  timeval tv{};
  ASSERT_EQ(PLAT_GetTimeOfDay(&tv), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(tv.tv_sec - (time(nullptr) - 86400))), 1);
  timespec rt{}, mono{}, mono2{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  ASSERT_EQ(PLAT_ClockGetTime(CLOCK_MONOTONIC, &mono2), 0);
  EXPECT_LE(mono2.tv_sec - mono.tv_sec, 1);  // only the wall clock moves
  ASSERT_EQ(PLAT_ClockGetTime(CLOCK_REALTIME, &rt), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(rt.tv_sec - tv.tv_sec)), 1);

  // Setting the time writes the offset; the PC keeps its own time.
  ASSERT_EQ(PLAT_SetTime(1700000000), 0);
  EXPECT_LE(std::llabs(static_cast<long long>(PLAT_Time() - 1700000000)), 1);
  EXPECT_LE(std::llabs(static_cast<long long>(time(nullptr) - host)), 5);
  EXPECT_EQ(std::stoll(ReadFile(Path("/board/state/clock_offset"))), PLAT_ClockOffset());

  // A damaged file counts as no offset.
  WriteFile(Path("/board/state/clock_offset"), "soon");
  EXPECT_EQ(PLAT_ClockOffset(), 0);
  EXPECT_EQ(PLAT_GetTimeOfDay(nullptr), -1);
}
