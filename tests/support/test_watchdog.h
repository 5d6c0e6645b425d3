// The test programs' guard: a time limit for every test case, and what a
// failing test prints to explain itself.
#pragma once

#include <functional>
#include <ostream>

// Installs the guard (the test main, after InitGoogleTest). Each test case
// runs under a limit of CAM_TEST_CASE_TIMEOUT seconds (default 300; 0 sets
// none), and so does each stretch outside them: the start, the suites' set-up
// and tear-down, the program's end with its leak check. One still running at
// its limit is named, with the stacks of the program's threads (by gdb, when
// installed) and the failure reports; then what the reports abandon is
// ended and the program exits with status 1: a hang fails in minutes.
void InstallTestWatchdog();
// Marks the start of the program's end (after RUN_ALL_TESTS): it gets a
// limit of its own.
void TestWatchdogProgramEnds();

// A failing test's explanation: while one lives, `report` writes to the
// test output at the first failure of each test case and when the watchdog
// ends a hung one; `abandon` then ends what must not outlive the program
// (a child process). Both may run on another thread than the test's.
class FailureReport {
 public:
  explicit FailureReport(std::function<void(std::ostream&)> report, std::function<void()> abandon = nullptr);
  ~FailureReport();
  FailureReport(const FailureReport&) = delete;
  FailureReport& operator=(const FailureReport&) = delete;

 private:
  friend struct FailureReports;
  std::function<void(std::ostream&)> report_;
  std::function<void()> abandon_;
};

// Writes the stacks of every thread of process pid (gdb, at most a minute)
// to out; a line saying why not when gdb is not installed.
void WriteThreadStacks(int pid, std::ostream& out);
