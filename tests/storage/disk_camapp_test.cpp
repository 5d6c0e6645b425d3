// The whole program on a board: the card pulled and pushed with the board
// command, the disk agent's state read over the debug shell.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/shell_client.h"

namespace {

int Board(const std::string& root, const std::string& args) {
  std::string line = std::string("env -u CAMAPP_ROOT '") + CAM_BINARY_DIR + "/camapp-board' --root '" + root + "' " + args + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class DiskCamappTest : public BoardTest {
 protected:
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  // Asks the agent for its state until it is `state`; false on time-out.
  bool StateBecomes(ShellClient& c, int state, int ms = 20000) {
    const std::string want = "state:              " + std::to_string(state) + "\r\n";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      size_t from = c.seen.size();
      c.Send("agent QueryAgentDiskGlobleInfo 0\r\n");
      size_t at = c.WaitFor("==========Disk(0)Info", from);
      if (at != std::string::npos && c.seen.find(want, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  CamappProcess app_;
};

TEST_F(DiskCamappTest, PulledAndPushedCardShowsInTheAgentsState) {
  WriteFile(Path("/mnt/sd/DCIM/keep.mp4"), "video");
  ASSERT_TRUE(app_.Start(root_) && app_.WaitFor("task_creat [GSENSOR]", 60000)) << app_.Output();
  // The shell's listener may come up after the tasks are created.
  std::unique_ptr<ShellClient> shell;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < end;) {
    shell = std::make_unique<ShellClient>(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
    if (shell->fd >= 0 && shell->Logon()) break;
    shell.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(shell) << app_.Output();
  ShellClient& c = *shell;
  ASSERT_TRUE(StateBecomes(c, 2)) << c.seen;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Board(root_, "sd remove"), 0);
    ASSERT_TRUE(StateBecomes(c, 0)) << c.seen;
    ASSERT_EQ(Board(root_, "sd insert"), 0);
    ASSERT_TRUE(StateBecomes(c, 2)) << c.seen;
  }
  ASSERT_EQ(Board(root_, "sd change"), 0);
  EXPECT_TRUE(StateBecomes(c, 3)) << c.seen;
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/keep.mp4")), "video");
  EXPECT_NE(ReadFile(Path("/board/log/cmd.log")).find("mount -t vfat /dev/mmcblk0p1 /mnt/sd\n"), std::string::npos);
}
