// The configuration across restarts of the whole program on one board.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/board_fixture.h"

extern char** environ;

namespace {

// A port offset whose debug-shell port is free on loopback now.
int FreeOffset() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int off = 21000 + (getpid() % 19000); off < 60000; off += 89) {
    a.sin_port = htons(static_cast<uint16_t>(1123 + off));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      close(s);
      return off;
    }
  }
  close(s);
  return 0;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

class CfgCamappTest : public BoardTest {
 protected:
  void TearDown() override {
    Stop();
    BoardTest::TearDown();
  }
  // Starts camapp on this board and reads its console until text appears.
  bool Boot(const std::string& text) {
    out_.clear();
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string exe = std::string(CAM_BINARY_DIR) + "/camapp";
    if (access(exe.c_str(), X_OK) != 0) return false;
    std::vector<std::string> args = {exe, "--root", root_, "--port-offset", std::to_string(FreeOffset())};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    setenv("TZ", "UTC", 1);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_fd_ = fds[0];
    return rc == 0 && WaitFor(text);
  }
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
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }
  std::string Cfg() const { return ReadFile(Path("/usr/cfg/configparam.xml")); }

  pid_t pid_ = 0;
  int out_fd_ = -1;
  std::string out_;
};

TEST_F(CfgCamappTest, ChangedSettingSurvivesRestartsAndResetFlagRestoresDefaults) {
  // First start on a fresh board: no file, so the defaults are written.
  ASSERT_TRUE(Boot("task_creat [GSENSOR]")) << out_;
  Stop();
  const std::string defaults = Cfg();
  const std::string golden = ReadFile(std::string(CAM_SOURCE_DIR) + "/tests/datm/cfg_defaults_golden.xml");
  ASSERT_EQ(golden, defaults);
  EXPECT_EQ("normal", ReadFile(Path("/usr/cfg/dftflag")));

  // A changed setting, as an update saves it.
  const std::string changed = Replace(Replace(defaults, ">28800<", ">-3600<"), ">zh_CN<", ">de_DE<");
  WriteFile(Path("/usr/cfg/configparam.xml"), changed);
  for (int boot = 0; boot < 2; ++boot) {
    ASSERT_TRUE(Boot("task_creat [GSENSOR]")) << out_;
    EXPECT_NE(std::string::npos, out_.find("Load system config success...")) << out_;
    Stop();
    EXPECT_EQ(changed, Cfg());
  }
  EXPECT_EQ(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("reboot"));

  // The reset flag: defaults again, "normal", and the restart asked for.
  WriteFile(Path("/usr/cfg/dftflag"), "default");
  ASSERT_TRUE(Boot("Reset button have been pressed!")) << out_;
  WaitFor("task_creat [GSENSOR]", 5000);
  Stop();
  EXPECT_EQ(golden, Cfg());
  EXPECT_EQ("normal", ReadFile(Path("/usr/cfg/dftflag")));
  EXPECT_NE(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("reboot\n"));
}
