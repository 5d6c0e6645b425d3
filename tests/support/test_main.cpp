#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_watchdog.h"

int main(int argc, char** argv) {
  // The device runs in UTC; so do the tests.
  setenv("TZ", "UTC", 1);
  ::testing::InitGoogleTest(&argc, argv);
  InstallTestWatchdog();
  const int rc = RUN_ALL_TESTS();
  TestWatchdogProgramEnds();
  return rc;
}
