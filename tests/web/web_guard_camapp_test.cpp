// The app interface of camapp under clients that try to hold it: request
// headers sent a byte a second on every connection the server has, and
// password guessing. Raw sockets and curl against the running program.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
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
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) reply = ReadReply(fd);
    close(fd);
    return reply;
  }
  // One reply: its header and the body its Content-Length gives, or what
  // came before the peer closed or went quiet for 10 s.
  static std::string ReadReply(int fd) {
    std::string reply;
    char buf[4096];
    for (;;) {
      const size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = reply.find("Content-Length: ");
        const size_t length = at != std::string::npos && at < end ? std::stoul(reply.substr(at + 16)) : 0;
        if (reply.size() >= end + 4 + length) return reply;
      }
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return reply;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return reply;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  static bool Answers(const std::string& reply) { return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

  // What curl gets for a command, sent from the loopback address from.
  static std::string Cmd(const std::string& from, const std::string& cmd, const std::string& cookie = "",
                         const std::string& body = "") {
    std::string extra = "--interface " + from;
    if (!cookie.empty()) extra += " -b SessionID=" + cookie;
    if (!body.empty()) extra += " --data '" + body + "'";
    return CommandOutput("curl -s -i --max-time 60 " + extra + " 'http://127.0.0.1:" + std::to_string(port_) +
                         "/cmd.cgi?cmd=" + cmd + "'");
  }
  static std::string NewSession(const std::string& from) {
    std::smatch m;
    const std::string reply = Cmd(from, "API_RequestSessionID");
    return std::regex_search(reply, m, std::regex("Set-Cookie: SessionID=(s[0-9A-Za-z]+)")) ? m[1].str() : "";
  }
  struct Login {
    std::string body;
    double seconds;
  };
  // A login of the app user on a new session; its answer and how long both
  // took.
  static Login LogIn(const std::string& from, const std::string& uid, const std::string& password) {
    const auto start = Clock::now();
    const std::string id = NewSession(from);
    const std::string reply = Cmd(from, "API_RequestCertificate", id,
                                  "{\"user\":\"admin\",\"password\":\"" + password + "\",\"uid\":\"" + uid +
                                      "\",\"level\":0}");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t split = reply.find("\r\n\r\n");
    if (!id.empty() && split != std::string::npos && reply.find("\"errcode\":0,") != std::string::npos)
      Cmd(from, "API_Logout", id);
    return {split == std::string::npos ? reply : reply.substr(split + 4), seconds};
  }

  static std::string root_;
  static CamappProcess* app_;
  static uint16_t port_;
};

std::string WebGuardCamappTest::root_;
CamappProcess* WebGuardCamappTest::app_ = nullptr;
uint16_t WebGuardCamappTest::port_ = 0;

// Sends a request a byte a second on each of its connections (after a part
// sent at once), as a client on a very slow link (or one that means to hold
// the server) would.
class SlowSenders {
 public:
  SlowSenders(uint16_t port, int count, const std::string& atOnce, const std::string& slowly)
      : atOnce_(atOnce), slowly_(slowly) {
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
    std::unique_lock<std::mutex> l(lock_);
    for (int fd : fds_) send(fd, atOnce_.data(), atOnce_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    for (size_t i = 0; i < slowly_.size() && !stop_; ++i) {
      for (int fd : fds_) send(fd, &slowly_[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++sent_;
      wake_.notify_all();
      // The pace of the client, not a wait for the server.
      wake_.wait_for(l, std::chrono::seconds(1), [this] { return stop_; });
    }
  }

  const std::string atOnce_, slowly_;
  std::vector<int> fds_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  int sent_ = 0;
};

TEST_F(WebGuardCamappTest, HeadersSentAByteASecondOnEverySlotNeitherLockOthersOutNorHoldOn) {
  // The app interface has 50 connection records: the slow senders take all.
  SlowSenders slow(port_, 50, "",
                   "GET /query_devinfo HTTP/1.1\r\nHost: camera\r\nX-Slow: " + std::string(100, 's') + "\r\n\r\n");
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

TEST_F(WebGuardCamappTest, BodiesSentAByteASecondOnEverySlotDoNotLockOthersOut) {
  const std::string body = "{\"level\":" + std::string(200, ' ') + "0}";
  SlowSenders slow(port_, 50,
                   "POST /cmd.cgi?cmd=API_GetBaseInfo HTTP/1.1\r\nHost: camera\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n",
                   body);
  for (int fd : slow.Fds()) ASSERT_GE(fd, 0);
  ASSERT_TRUE(slow.WaitSent(3, 30000));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Answers(Request("/query_devinfo"))) << "client " << i;
}

TEST_F(WebGuardCamappTest, GuessesWaitEverLongerPerAddressAndUidButTheServerAndTheRightPasswordDoNot) {
  const std::string refused = "{\"errcode\":132,\"data\":{\"errcode\":132,\"data\":[\"0x84\"]}}";
  const std::string ok = "{\"errcode\":0,\"data\":\"\"}";
  // Four wrong passwords from one address for uid "phone-a": the first two
  // are answered at once, the third after 1 s, the fourth after 2 s.
  std::vector<Login> guesses;
  for (int i = 0; i < 4; ++i) guesses.push_back(LogIn("127.0.0.2", "phone-a", "wrong"));
  for (const Login& g : guesses) EXPECT_EQ(g.body, refused);
  EXPECT_LT(guesses[0].seconds, 1.5);
  EXPECT_GE(guesses[2].seconds, 0.9);
  EXPECT_GE(guesses[3].seconds, 1.9);
  // Another app on another address is not slowed down.
  const Login other = LogIn("127.0.0.3", "phone-b", "tovek");
  EXPECT_EQ(other.body, ok);
  EXPECT_LT(other.seconds, 2.0);
  // The right password is taken, after the wait its address or its uid has
  // earned (4 s from the last failure); meanwhile the server answers others.
  auto sameUid = std::async(std::launch::async, [] { return LogIn("127.0.0.4", "phone-a", "tovek"); });
  auto sameAddress = std::async(std::launch::async, [] { return LogIn("127.0.0.2", "phone-c", "tovek"); });
  for (int i = 0; i < 3; ++i) {
    const std::string took = CommandOutput("curl -s -o /dev/null -w '%{http_code} %{time_total}' 'http://127.0.0.1:" +
                                           std::to_string(port_) + "/query_devinfo'");
    EXPECT_EQ(took.substr(0, 4), "200 ") << took;
    EXPECT_LT(std::stod(took.substr(4)), 2.0) << took;
  }
  const Login byUid = sameUid.get(), byAddress = sameAddress.get();
  EXPECT_EQ(byUid.body, ok);
  EXPECT_EQ(byAddress.body, ok);
  EXPECT_GE(byUid.seconds, 2.5);
  EXPECT_GE(byAddress.seconds, 2.5);
  // A right password clears the count: the next failure is heard at once.
  EXPECT_LT(LogIn("127.0.0.2", "phone-a", "wrong").seconds, 2.0);

  // Guesses sent side by side from an address that must wait: two wait for
  // their turns, one after the other; the rest are refused unchecked at
  // once instead of holding connections.
  for (int i = 0; i < 3; ++i) LogIn("127.0.0.5", "phone-d", "wrong");
  std::vector<std::future<Login>> flood;
  for (int i = 0; i < 4; ++i)
    flood.push_back(std::async(std::launch::async, [] { return LogIn("127.0.0.5", "phone-d", "wrong"); }));
  int quick = 0;
  double longest = 0;
  for (auto& f : flood) {
    const Login l = f.get();
    EXPECT_EQ(l.body, refused);
    quick += l.seconds < 1.5 ? 1 : 0;
    longest = std::max(longest, l.seconds);
  }
  EXPECT_GE(quick, 2);
  EXPECT_GE(longest, 3.5);
}

}  // namespace
