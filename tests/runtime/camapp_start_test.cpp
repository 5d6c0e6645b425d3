// camapp as a whole: started on a board directory, stopped with SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/board_fixture.h"

extern char** environ;

namespace {

std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A port offset whose debug-shell port is free on loopback now.
int FreeOffset() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int off = 20000 + (getpid() % 20000); off < 60000; off += 97) {
    a.sin_port = htons(static_cast<uint16_t>(1123 + off));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      close(s);
      return off;
    }
  }
  close(s);
  return 0;
}

class CamappTest : public BoardTest {
 protected:
  void TearDown() override {
    Stop();
    BoardTest::TearDown();
  }
  void Start() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string exe = std::string(CAM_BINARY_DIR) + "/camapp";
    ASSERT_EQ(access(exe.c_str(), X_OK), 0) << "build camapp first: " << exe;
    std::string off = std::to_string(FreeOffset());
    std::vector<std::string> args = {exe, "--root", root_, "--port-offset", off};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    setenv("TZ", "UTC", 1);
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  // Reads the console until it holds text (or the time is up).
  bool WaitFor(const std::string& text, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out_.find(text) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return out_.find(text) != std::string::npos;
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Stops camapp with SIGTERM; returns its wait status.
  int Stop() {
    int status = 0;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    return status;
  }
  // The system ids of the queues camapp said it created.
  std::vector<std::string> QueueIds() const {
    std::vector<std::string> ids;
    std::regex re("msgQid = \\((\\d+)\\)");
    for (std::sregex_iterator it(out_.begin(), out_.end(), re), e; it != e; ++it) ids.push_back((*it)[1]);
    return ids;
  }
  // How many of the ids `ipcs -q` lists now.
  static size_t QueuesListed(const std::vector<std::string>& ids) {
    std::string listed = "\n" + Sh("ipcs -q | awk '{print $2}'");
    size_t n = 0;
    for (const auto& id : ids) n += listed.find("\n" + id + "\n") != std::string::npos;
    return n;
  }

  pid_t pid_ = 0;
  int out_fd_ = -1;
  std::string out_;
};

TEST_F(CamappTest, StartsTwentyOneQueuesAndTasksAndRemovesTheQueuesOnSigterm) {
  Start();
  ASSERT_TRUE(WaitFor("task_creat [GSENSOR]")) << out_;
  // Start-up order: the clock from the RTC, normal mode, all queues, then
  // all tasks in table order.
  size_t rtc = out_.find("BSP_SetRtcTime 168 szSeparateTime:");
  size_t normal = out_.find("normal mode\n");
  size_t firstQueue = out_.find("q_create [VIDC]\r\n");
  size_t lastQueue = out_.find("q_create [GSENSOR]\r\n");
  size_t firstTask = out_.find("task_creat [VIDC]\r\n");
  ASSERT_NE(normal, std::string::npos) << out_;
  EXPECT_LT(rtc, normal);
  EXPECT_LT(normal, firstQueue);
  EXPECT_LT(lastQueue, firstTask);
  const char* names[] = {"VIDC", "MTIM",  "TLNT",    "MDBG",  "TRAC",   "SYSCFG", "SYSLOG",
                         "CFGPVD", "NLEVENT", "WRTIE", "MMC",   "LED",    "WEB",    "NETADPT",
                         "INT_U", "UPDATE", "EVTM",  "CTIMER", "ST",    "WIFI",   "GSENSOR"};
  size_t at = firstTask;
  for (const char* n : names) {
    size_t p = out_.find(std::string("task_creat [") + n + "]", at);
    ASSERT_NE(p, std::string::npos) << n;
    at = p;
  }
  EXPECT_EQ(out_.find("priority must be between"), std::string::npos);
  std::vector<std::string> ids = QueueIds();
  ASSERT_EQ(ids.size(), 21u) << out_;
  EXPECT_EQ(QueuesListed(ids), 21u);

  int status = Stop();
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  EXPECT_EQ(QueuesListed(ids), 0u);
}

TEST_F(CamappTest, FactoryPcFileRunsTheUsbScriptAndAddressesEth0) {
  WriteFile(Path("/mnt/sd/fac_pc_usb.txt"), "");
  Start();
  ASSERT_TRUE(WaitFor("task_creat [GSENSOR]")) << out_;
  EXPECT_NE(out_.find("Nelo_system pCmd:/mnt/sd/usb_net/UsbNet4PC.sh"), std::string::npos) << out_;
  EXPECT_LT(out_.find("usb rndis for device init ok\n"), out_.find("q_create [VIDC]"));
  EXPECT_EQ(out_.find("normal mode"), std::string::npos);
  std::string log = ReadFile(Path("/board/log/cmd.log"));
  size_t script = log.find("UsbNet4PC.sh\n");
  size_t addr = log.find("ifconfig eth0 192.168.42.123\n");
  ASSERT_NE(script, std::string::npos) << log;
  ASSERT_NE(addr, std::string::npos) << log;
  EXPECT_LT(script, addr);
  EXPECT_EQ(ReadFile(Path("/sys/class/net/eth0/ipaddr")), "192.168.42.123\n");
}

}  // namespace
