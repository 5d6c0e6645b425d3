#include "support/test_watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/host_run.h"

using Clock = std::chrono::steady_clock;

// The living reports; their lock is held while one runs, so a report is not
// destroyed under it.
struct FailureReports {
  std::mutex lock;
  std::list<FailureReport*> all;

  static FailureReports& Get() {
    static FailureReports* const r = new FailureReports;  // outlives every test object
    return *r;
  }
  // False when there is none.
  bool Write(std::ostream& out) {
    std::lock_guard<std::mutex> l(lock);
    for (FailureReport* r : all) r->report_(out);
    return !all.empty();
  }
  void Abandon() {
    std::lock_guard<std::mutex> l(lock);
    for (FailureReport* r : all)
      if (r->abandon_) r->abandon_();
  }
};

namespace {

// Test output that neither a captured standard output nor a buffered one
// holds back: a copy of standard error taken at the start.
void Emit(const std::string& text) {
  static const int fd = dup(STDERR_FILENO);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The limit and the thread that enforces it; never freed, as the thread
// outlives every other object of the program.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : limit_(seconds) {
    Arm("the program's start");
    std::thread([this] { Run(); }).detach();
  }

  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> l(lock_);
    what_ = what;
    deadline_ = Clock::now() + std::chrono::seconds(limit_);
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(lock_);
    while (Clock::now() < deadline_) changed_.wait_until(l, deadline_);
    const std::string what = what_;
    l.unlock();
    Expire(what);
  }

  // The reports may wait on a lock the hung test holds: they get a minute of
  // their own, then the program ends all the same.
  void Expire(const std::string& what) {
    Emit("\n[  TIMEOUT ] " + what + " still runs after " + std::to_string(limit_) +
         " s (CAM_TEST_CASE_TIMEOUT): the watchdog ends the test program\n");
    std::ostringstream stacks;
    stacks << "==== threads of the test program ====\n";
    WriteThreadStacks(getpid(), stacks);
    Emit(stacks.str());
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
      std::ostringstream out;
      out << "==== failure reports ====\n";
      FailureReports::Get().Write(out);
      Emit(out.str());
      FailureReports::Get().Abandon();
      *done = true;
    }).detach();
    for (int i = 0; i < 600 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Emit(*done ? "==== end ====\n" : "==== the failure reports did not finish ====\n");
    _exit(1);
  }

  const int limit_;
  std::mutex lock_;
  std::condition_variable changed_;
  Clock::time_point deadline_;  // under lock_
  std::string what_;            // under lock_
};

Watchdog* g_watchdog = nullptr;

// Moves the limit along with the tests and reports a test's first failure.
// GoogleTest calls OnTestPartResult under its own lock: the listener asks it
// nothing there.
class WatchdogListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& t) override {
    const std::string name = std::string(t.test_suite_name()) + "." + t.name();
    {
      std::lock_guard<std::mutex> l(lock_);
      running_ = name;
      reported_ = false;
    }
    g_watchdog->Arm(name);
  }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    g_watchdog->Arm(std::string("the stretch after ") + t.test_suite_name() + "." + t.name());
  }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    std::string name;
    {
      std::lock_guard<std::mutex> l(lock_);
      if (!r.failed() || reported_) return;
      reported_ = true;
      name = running_;
    }
    std::ostringstream out;
    out << "\n==== what explains the first failure of " << name << " ====\n";
    if (!FailureReports::Get().Write(out)) return;
    out << "==== end of the explanation ====\n";
    Emit(out.str());
  }

  std::mutex lock_;
  std::string running_;    // under lock_
  bool reported_ = false;  // under lock_
};

}  // namespace

FailureReport::FailureReport(std::function<void(std::ostream&)> report, std::function<void()> abandon)
    : report_(std::move(report)), abandon_(std::move(abandon)) {
  FailureReports& r = FailureReports::Get();
  std::lock_guard<std::mutex> l(r.lock);
  r.all.push_back(this);
}

FailureReport::~FailureReport() {
  FailureReports& r = FailureReports::Get();
  std::lock_guard<std::mutex> l(r.lock);
  r.all.remove(this);
}

void WriteThreadStacks(int pid, std::ostream& out) {
  std::string text;
  const std::string line = "command -v gdb >/dev/null || { echo '(gdb is not installed)'; exit 0; }; "
                           "timeout -k 5 60 gdb -p " + std::to_string(pid) +
                           " -batch -nx -q -ex 'thread apply all bt 30' 2>&1 | grep -v -e '^\\[New LWP' "
                           "-e '^\\[Thread debugging' -e '^Using host libthread_db' -e 'No such file or directory'";
  HostRun({"sh", "-c", line}, &text);
  out << text;
}

void InstallTestWatchdog() {
  const char* env = std::getenv("CAM_TEST_CASE_TIMEOUT");
  const int seconds = env && *env ? std::atoi(env) : 300;
  if (seconds <= 0 || g_watchdog) return;
  Emit("");  // takes the copy of standard error before any test can capture it
  g_watchdog = new Watchdog(seconds);
  ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener);  // the list owns it
}

void TestWatchdogProgramEnds() {
  if (g_watchdog) g_watchdog->Arm("the program's end (tear-down, leak check)");
}
