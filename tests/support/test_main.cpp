#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // The device runs in UTC; so do the tests.
  setenv("TZ", "UTC", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
