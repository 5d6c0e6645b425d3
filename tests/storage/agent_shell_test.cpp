// The "agent" group over a debug-shell session.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "storage/diska_fixture.h"
#include "support/shell_session.h"

// Types agent commands into a debug-shell session and searches the answers for expected text.
// SetUp prepares the disk fixture, fills an emptied command registry and then opens the shell;
// TearDown goes the other way, so the session is closed before its commands disappear. The test is
// one sequence on one card: the plain queries come first, because the later format and removal
// change what they would show.
class AgentShellTest : public DiskaTest {
 protected:
  void SetUp() override {
    DiskaTest::SetUp();
    DEBUG_ClearRegistry();
    DISKA_RegisterDebugCmd();
    ASSERT_TRUE(shell_.Open());
  }
  void TearDown() override {
    shell_.Close();
    DEBUG_ClearRegistry();
    DiskaTest::TearDown();
  }
  // Looks for a substring, so whatever surrounds the expected text is ignored. A miss is a
  // non-fatal failure that prints the whole answer, and the commands after it still run.
  bool Has(const std::string& line, const std::string& text) {
    std::string out = shell_.Type(line);
    bool found = out.find(text) != std::string::npos;
    EXPECT_TRUE(found) << line << " answered: " << out;
    return found;
  }

  ShellSession shell_;
};

TEST_F(AgentShellTest, CommandsShowFormatAndCheckTheirArguments) {
  Has("agent QueryAgentDiskGlobleInfo 0", "diskname:           mmcblk0p1\nmountpoint:         sd\nstate:              2\n");
  Has("agent QueryAgentDiskGlobleInfo", "need 1 param\n");
  Has("agent QueryAgentDiskGlobleInfo 1", "input param(1) err!\n");
  Has("agent queryDiskInfo mmcblk0p1", "get disk info success\nbUseable(1) strDiskName(mmcblk0p1),ulPartNum(1)\n");
  Has("agent queryDiskInfo mmcblk0p1", "strMntName:               /mnt/sd\nulTotalSpace:             7634944\n");
  Has("agent queryDiskInfo sdb", "get disk info fail\n");
  Has("agent queryDiskInfo", "param num err, need 1 param\n");
  Has("agent SetSDWarnning 5", "set warnning fail!\n");
  Has("agent SetSDWarnning 4", "MMC_DISK_HEALTH_WARNNING success!\n");
  RemoveTree(Path("/mnt/sd/DCIM"));  // no card tree: no count
  Has("agent QueryBadfClus", "BadfClusNum:-1\n");
  Has("agent formatDisk mmcblk0p1", "param num err, need 2 param\n");
  Has("agent formatDisk mmcblk0p1 9", "format disk fail\n");
  // The shell hands the name over upper-cased; the format still finds the card.
  WriteFile(Path("/mnt/sd/DCIM/a.mp4"), "v");
  Has("agent formatDisk mmcblk0p1 0", "format disk(MMCBLK0P1) success!\n");
  // The whole list is compared, so an extra, lacking or reordered entry fails too.
  EXPECT_EQ(Seen(), (std::vector<u32>{0, 2}));
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/a.mp4")), "");
  // Pulled: the state follows.
  ASSERT_EQ(SIM_CardRemove(), 0);
  DISKA_SetDiskRemoved();
  Has("agent QueryAgentDiskGlobleInfo 0", "state:              0\n");
}
