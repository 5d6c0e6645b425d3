// The app interface of camapp under clients that try to hold it: request
// headers sent a byte a second on every connection the server has, and
// password guessing. Raw sockets and curl against the running program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/socket_util.h"

namespace {

using Clock = std::chrono::steady_clock;

class WebGuardCamappTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTestBoard();
    UseSmallPicture(root_);  // the picture is not looked at
    app_ = new CamappProcess();
    ASSERT_TRUE(app_->Start(root_));
    ASSERT_TRUE(app_->WaitFor("WEB_TaskMain start!")) << app_->Output();
    port_ = static_cast<uint16_t>(80 + app_->PortOffset());
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
      up = Answers(Request("/query_devinfo"));
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << app_->Output();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    RemoveTree(root_);
  }

  // A whole request of a new client on a connection of its own: what the
  // server answers ("" when it refused the connection).
  static std::string Request(const std::string& path) {
    const int fd = ConnectLoopback(port_);
    if (fd < 0) return "";
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: camera\r\n\r\n";
    std::string reply;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) reply = DrainSocket(fd, 1000);
    close(fd);
    return reply;
  }
  static bool Answers(const std::string& reply) { return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

  static std::string root_;
  static CamappProcess* app_;
  static uint16_t port_;
};

std::string WebGuardCamappTest::root_;
CamappProcess* WebGuardCamappTest::app_ = nullptr;
uint16_t WebGuardCamappTest::port_ = 0;

// Sends a request header a byte a second on each of its connections, as a
// client on a very slow link (or one that means to hold the server) would.
class SlowSenders {
 public:
  SlowSenders(uint16_t port, int count) {
    for (int i = 0; i < count; ++i) fds_.push_back(ConnectLoopback(port));
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowSenders() {
    {
      std::lock_guard<std::mutex> l(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  const std::vector<int>& Fds() const { return fds_; }
  // Waits until every connection has sent n bytes.
  bool WaitSent(int n, int ms) {
    std::unique_lock<std::mutex> l(lock_);
    return wake_.wait_for(l, std::chrono::milliseconds(ms), [&] { return sent_ >= n; });
  }

 private:
  void Run() {
    const std::string header = "GET /query_devinfo HTTP/1.1\r\nHost: camera\r\nX-Slow: " + std::string(100, 's') +
                               "\r\n\r\n";
    std::unique_lock<std::mutex> l(lock_);
    for (size_t i = 0; i < header.size() && !stop_; ++i) {
      for (int fd : fds_) send(fd, &header[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++sent_;
      wake_.notify_all();
      // The pace of the client, not a wait for the server.
      wake_.wait_for(l, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  std::vector<int> fds_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  int sent_ = 0;
};

TEST_F(WebGuardCamappTest, HeadersSentAByteASecondOnEverySlotNeitherLockOthersOutNorHoldOn) {
  // The app interface has 50 connection records: the slow senders take all.
  SlowSenders slow(port_, 50);
  for (int fd : slow.Fds()) ASSERT_GE(fd, 0);
  ASSERT_TRUE(slow.WaitSent(3, 30000));
  const Clock::time_point firstByte = Clock::now() - std::chrono::seconds(3);
  // New clients are served: each takes the record of the slowest sender.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Answers(Request("/query_devinfo"))) << "client " << i;
  // A header must be whole 10 s after its first byte: every slow sender is
  // let go soon after, though it never stops sending.
  for (int fd : slow.Fds()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(firstByte + std::chrono::seconds(40) -
                                                                           Clock::now());
    EXPECT_TRUE(ClosedByPeer(fd, static_cast<int>(std::max<long long>(left.count(), 0)))) << fd;
  }
  EXPECT_TRUE(Answers(Request("/query_devinfo")));
}

}  // namespace
