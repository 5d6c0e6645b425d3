// The whole program on the simulated board: camapp brings media up in its
// VIDC task and both streams keep filling the buffer pool, as the debug
// shell's "memnode showMempool" counts them; an encoder stall asked for
// with camapp-board holds the main stream, which flows again afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "media_fixture.h"
#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"

namespace {

// A debug-shell session on loopback.
class Shell {
 public:
  explicit Shell(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Shell() {
    if (fd_ >= 0) close(fd_);
  }
  bool Logon() {
    return Until("Enter your login name :\r\n") && Send("zolva\r\n") && Until("Enter your password :\r\n") &&
           Send("tqmvr.kwb\r\n") && Until("main-> ");
  }
  // The reply of one command, up to the line that ends it.
  std::string Run(const std::string& line, const std::string& last) {
    seen_.clear();
    Send(line + "\r\n");
    Until(last);
    return seen_;
  }

 private:
  bool Send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  bool Until(const std::string& what, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (seen_.find(what) == std::string::npos) {
      if (fd_ < 0 || std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  int fd_ = -1;
  std::string seen_;
};

// Buffers taken so far from the main-stream heaps (0..5) and the sub-stream
// heaps (6..11).
std::pair<u64, u64> Taken(const std::string& report) {
  static const std::regex heap(R"(HeapId\((\d+) [^)]*\).*?loc\((\d+)\s*\))");
  u64 main = 0, sub = 0;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), heap); it != std::sregex_iterator(); ++it) {
    int id = std::stoi((*it)[1]);
    u64 loc = std::stoull((*it)[2]);
    if (id <= 5) main += loc;
    else if (id <= 11) sub += loc;
  }
  return {main, sub};
}

void SleepS(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

}  // namespace

class MediaCamappTest : public BoardTest {
 protected:
  std::string Board(const std::string& args) {
    return mediatest::Sh(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  CamappProcess app_;
};

TEST_F(MediaCamappTest, BothStreamsFlowAndAStallAskedByTheBoardHoldsThem) {
  // The scene machine is not there to open "vi_normal": the board powers the
  // sensor as that resource would.
  Board("sensor on");
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("media_Init ok!", 30000)) << app_.Output();
  Shell shell(BOARD_PORT_TELNET + app_.PortOffset());
  ASSERT_TRUE(shell.Logon());
  auto report = [&] { return Taken(shell.Run("memnode showMempool", "(WriteErrCnt")); };

  SleepS(2.5);  // the board files are read once a second
  auto a = report();
  SleepS(2);
  auto b = report();
  EXPECT_GE(b.first - a.first, 30u) << "main stream";
  EXPECT_GE(b.second - a.second, 30u) << "sub stream";

  EXPECT_NE(std::string::npos, Board("venc-stall 4").find("encoders stalled for 4 s"));
  SleepS(1.8);
  auto c = report();
  SleepS(1.2);
  auto d = report();
  EXPECT_EQ(c.first, d.first) << "no main-stream frames while stalled";
  SleepS(3);
  auto e = report();
  EXPECT_GE(e.first - d.first, 15u) << "frames flow again";
}
