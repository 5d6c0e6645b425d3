// The "agent" group over a debug-shell session.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "storage/diska_fixture.h"
#include "support/socket_util.h"

class AgentShellTest : public DiskaTest {
 protected:
  void SetUp() override {
    DiskaTest::SetUp();
    DEBUG_ClearRegistry();
    DISKA_RegisterDebugCmd();
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    session_ = TELNET_OpenSession(sv[0], 3, 0);
    ASSERT_NE(nullptr, session_);
    client_ = sv[1];
    DrainSocket(client_, 30);
  }
  void TearDown() override {
    TELNET_CloseAllSessions();
    if (client_ >= 0) close(client_);
    DEBUG_ClearRegistry();
    DiskaTest::TearDown();
  }
  // Types a line as a user would; what came back, CRs removed.
  std::string Type(const std::string& line) {
    std::string typed = line + "\r";
    TELNET_HandleInput(session_, typed.data(), static_cast<u32>(typed.size()));
    std::string clean;
    for (char c : DrainSocket(client_, 30))
      if (c != '\r') clean += c;
    return clean;
  }
  bool Has(const std::string& line, const std::string& text) {
    std::string out = Type(line);
    bool found = out.find(text) != std::string::npos;
    EXPECT_TRUE(found) << line << " answered: " << out;
    return found;
  }

  TELNET_S_SESSION* session_ = nullptr;
  int client_ = -1;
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
  Has("agent QueryBadfClus", "BadfClusNum:-1\n");
  Has("agent formatDisk mmcblk0p1", "param num err, need 2 param\n");
  Has("agent formatDisk mmcblk0p1 9", "format disk fail\n");
  // The shell hands the name over upper-cased; the format still finds the card.
  WriteFile(Path("/mnt/sd/DCIM/a.mp4"), "v");
  Has("agent formatDisk mmcblk0p1 0", "format disk(MMCBLK0P1) success!\n");
  EXPECT_EQ(Seen(), (std::vector<u32>{0, 2}));
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/a.mp4")), "");
  // Pulled: the state follows.
  ASSERT_EQ(SIM_CardRemove(), 0);
  DISKA_SetDiskRemoved();
  Has("agent QueryAgentDiskGlobleInfo 0", "state:              0\n");
}
