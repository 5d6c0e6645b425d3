// Helpers for the system-management tests: a fresh board with the queues of
// the SYSLOG and web tasks, recorded neighbour calls, and the sqlite3 shell.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/bsp_msg.h"
#include "support/board_fixture.h"

// What the fake neighbours saw, in call order ("powerOff", "stopAll", ...).
extern std::vector<std::string> g_peerCalls;
extern u32 g_fakeUsbOn;
extern u32 g_fakeRawTemp;
extern u32 g_fakeGSensorReady;
extern i16 g_fakeAxes[3];

class SysmTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the sqlite3 shell on a host file with one argument (a statement or
  // a dot command); returns its standard output.
  static std::string Sqlite(const std::string& hostDb, const std::string& sql);
  std::string LogDb() const { return Path("/usr/cfg/log.db"); }
  // Sets the board's uptime ("/proc/uptime") in whole seconds.
  void SetUptime(unsigned seconds);
  // Sets the board's system clock (UTC seconds with zone 0).
  static void SetClock(long long utcSeconds);
  // Takes every message waiting in a queue.
  static std::vector<BSP_S_MSG> Drain(u32 queueIdx);
  // Runs f with stdout captured and returns what it printed.
  template <typename F>
  static std::string Capture(F f) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  std::vector<u32> queues_;
};
