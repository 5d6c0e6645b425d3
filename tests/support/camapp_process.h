// The whole program as tests run it: camapp started on a board directory as
// a child process, its console read through a pipe by a thread of its own
// (so that camapp never blocks on a full pipe while a test waits on
// something else), stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/socket_util.h"
#include "support/test_watchdog.h"


class CamappProcess {
 public:
  ~CamappProcess();

  // Starts the built camapp on the board at root (TZ=UTC, a free port
  // offset). False when it cannot be started. From then on a failing test
  // prints its report (see Report), and a test the watchdog ends kills it.
  bool Start(const std::string& root);
  // Waits until the console holds text at or after position from; false
  // when the time is up or camapp ended first. The default allows for a start-up on a busy
  // 2-core machine, which can take well over 15 s.
  bool WaitFor(const std::string& text, int ms = 60000, size_t from = 0);
  // Waits until camapp has ended by itself and its console closed (the
  // board tools it started ended too); false when the time is up first.
  bool WaitEnded(int ms = 60000);
  // Stops camapp with SIGTERM and returns its wait status (0 when it was not
  // running).
  int Stop();

  // Everything camapp printed so far.
  std::string Output() const;
  pid_t Pid() const { return pid_; }
  // The port offset of the running program.
  int PortOffset() const { return offset_; }
  // What explains a failure: the console with the time each line arrived,
  // the board's logs, the event log, the card's files and, while camapp
  // runs, the stacks of its threads.
  void Report(std::ostream& out) const;

 private:
  void Read(int fd);

  std::atomic<pid_t> pid_{0};
  int offset_ = 0;
  std::string root_;
  std::chrono::steady_clock::time_point started_;
  std::thread reader_;
  mutable std::mutex lock_;
  std::condition_variable grew_;
  std::string out_;   // under lock_
  // Where each read of the console began in out_ and when, in seconds
  // after the start; under lock_.
  std::vector<std::pair<size_t, double>> arrivals_;
  bool ended_ = true;  // the console closed; under lock_
  std::atomic<bool> stop_{false};
  std::unique_ptr<FailureReport> report_;
};
