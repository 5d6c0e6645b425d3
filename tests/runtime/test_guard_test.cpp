// The test programs' guard (tests/support/test_watchdog.h), run on this
// program itself: a hung test case ends the program within its limit and is
// named, a failing test prints its reports once, and the camapp of a test
// program that crashes ends with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/host_run.h"
#include "support/test_watchdog.h"
#include "support/wait_until.h"

namespace {

// This program run on one disabled test, its output and exit status. The
// output goes through a file: a process the test left behind may hold it.
int RunSelf(const std::string& test, const std::string& limit, std::string* out) {
  char path[] = "/tmp/test-guard-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  const int status =
      HostRun({"env", "CAM_TEST_CASE_TIMEOUT=" + limit, "OUT=" + std::string(path), "sh", "-c",
               "exec \"$0\" \"$@\" >\"$OUT\" 2>&1", "/proc/" + std::to_string(getpid()) + "/exe",
               "--gtest_also_run_disabled_tests", "--gtest_filter=TestGuardTest." + test});
  std::ifstream in(path);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(path);
  return status;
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

// A camapp outlives no test program, also one that crashes: it would hold
// its ports and a CPU share for the rest of the run.
TEST(TestGuardTest, CamappEndsWithATestProgramThatCrashes) {
  std::string out;
  RunSelf("DISABLED_StartsCamappAndCrashes", "300", &out);
  const size_t at = out.find("crashing with camapp ");
  ASSERT_NE(std::string::npos, at) << out;
  const std::string proc = "/proc/" + std::to_string(std::stoi(out.substr(at + 21)));
  const size_t board = out.find(" on ", at);
  ASSERT_NE(std::string::npos, board) << out;
  const std::string root = out.substr(board + 4, out.find('\n', board) - board - 4);
  // Gone at once, or a zombie its new parent has not reaped yet.
  auto ended = [&] {
    std::ifstream stat(proc + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  EXPECT_TRUE(WaitUntil(ended, 10)) << out;
  RemoveTree(root);
}

TEST(TestGuardTest, DISABLED_StartsCamappAndCrashes) {
  const std::string root = MakeTestBoard();
  CamappProcess app;
  ASSERT_TRUE(app.Start(root));
  // Started: camapp ignores a broken console pipe by now.
  ASSERT_TRUE(app.WaitFor("task_creat [GSENSOR]"));
  std::printf("crashing with camapp %d on %s\n", static_cast<int>(app.Pid()), root.c_str());
  std::fflush(stdout);
  _exit(3);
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
