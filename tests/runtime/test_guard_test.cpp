// The test programs' guard (tests/support/test_watchdog.h), run on this
// program itself: a hung test case ends the program within its limit and is
// named, and a failing test prints its reports once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/host_run.h"
#include "support/test_watchdog.h"

namespace {

// This program run on one disabled test, its output and exit status.
int RunSelf(const std::string& test, const std::string& limit, std::string* out) {
  return HostRun({"env", "CAM_TEST_CASE_TIMEOUT=" + limit, "sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                  "/proc/" + std::to_string(getpid()) + "/exe", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=TestGuardTest." + test},
                 out);
}

TEST(TestGuardTest, AHungTestEndsTheProgramWithinItsLimitAndIsNamed) {
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int status = RunSelf("DISABLED_Hangs", "2", &out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(1, WEXITSTATUS(status)) << out;
  EXPECT_NE(std::string::npos, out.find("[  TIMEOUT ] TestGuardTest.DISABLED_Hangs still runs after 2 s")) << out;
  EXPECT_NE(std::string::npos, out.find("report of the hung test")) << out;
  EXPECT_EQ(std::string::npos, out.find("[       OK ]")) << out;
}

TEST(TestGuardTest, AFailingTestPrintsItsReportsOnceAtItsFirstFailure) {
  std::string out;
  const int status = RunSelf("DISABLED_FailsTwice", "60", &out);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(1, WEXITSTATUS(status)) << out;
  const size_t first = out.find("first failure");
  const size_t report = out.find("report of the failing test");
  ASSERT_NE(std::string::npos, report) << out;
  EXPECT_LT(first, out.find("what explains the first failure of TestGuardTest.DISABLED_FailsTwice")) << out;
  EXPECT_LT(report, out.find("second failure")) << "printed as the first failure happens";
  EXPECT_EQ(std::string::npos, out.find("report of the failing test", report + 1)) << out;
  EXPECT_EQ(std::string::npos, out.find("report of a test that ended")) << out;
}

TEST(TestGuardTest, DISABLED_Hangs) {
  FailureReport report([](std::ostream& out) { out << "report of the hung test\n"; });
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

TEST(TestGuardTest, DISABLED_FailsTwice) {
  { FailureReport gone([](std::ostream& out) { out << "report of a test that ended\n"; }); }
  FailureReport report([](std::ostream& out) { out << "report of the failing test\n"; });
  ADD_FAILURE() << "first failure";
  ADD_FAILURE() << "second failure";
}

}  // namespace
