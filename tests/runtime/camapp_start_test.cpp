// camapp as a whole: started on a board directory, stopped with SIGTERM.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"

namespace {

class CamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    Stop();
    BoardTest::TearDown();
  }
  void Start() { ASSERT_TRUE(app_.Start(root_)); }
  // Start-up on a loaded machine may take far longer than on the camera.
  bool WaitFor(const std::string& text) { return app_.WaitFor(text, 90000); }
  int Stop() { return app_.Stop(); }
  // The system ids of the queues camapp said it created.
  std::vector<std::string> QueueIds() const {
    std::vector<std::string> ids;
    std::regex re("msgQid = \\((\\d+)\\)");
    const std::string out = Out();
    for (std::sregex_iterator it(out.begin(), out.end(), re), e; it != e; ++it) ids.push_back((*it)[1]);
    return ids;
  }
  // How many of the ids `ipcs -q` lists now.
  static size_t QueuesListed(const std::vector<std::string>& ids) {
    std::string listed = "\n" + CommandOutput("ipcs -q | awk '{print $2}'");
    size_t n = 0;
    for (const auto& id : ids) n += listed.find("\n" + id + "\n") != std::string::npos;
    return n;
  }

  CamappProcess app_;
  std::string Out() const { return app_.Output(); }
};

TEST_F(CamappTest, StartsTwentyOneQueuesAndTasksAndRemovesTheQueuesOnSigterm) {
  Start();
  ASSERT_TRUE(WaitFor("task_creat [GSENSOR]")) << Out();
  // Start-up order: the clock from the RTC, normal mode, all queues, then
  // all tasks in table order.
  size_t rtc = Out().find("BSP_SetRtcTime 168 szSeparateTime:");
  size_t normal = Out().find("normal mode\n");
  size_t firstQueue = Out().find("q_create [VIDC]\r\n");
  size_t lastQueue = Out().find("q_create [GSENSOR]\r\n");
  size_t firstTask = Out().find("task_creat [VIDC]\r\n");
  ASSERT_NE(normal, std::string::npos) << Out();
  EXPECT_LT(rtc, normal);
  EXPECT_LT(normal, firstQueue);
  EXPECT_LT(lastQueue, firstTask);
  const char* names[] = {"VIDC", "MTIM",  "TLNT",    "MDBG",  "TRAC",   "SYSCFG", "SYSLOG",
                         "CFGPVD", "NLEVENT", "WRTIE", "MMC",   "LED",    "WEB",    "NETADPT",
                         "INT_U", "UPDATE", "EVTM",  "CTIMER", "ST",    "WIFI",   "GSENSOR"};
  size_t at = firstTask;
  for (const char* n : names) {
    size_t p = Out().find(std::string("task_creat [") + n + "]", at);
    ASSERT_NE(p, std::string::npos) << n;
    at = p;
  }
  EXPECT_EQ(Out().find("priority must be between"), std::string::npos);
  std::vector<std::string> ids = QueueIds();
  ASSERT_EQ(ids.size(), 21u) << Out();
  EXPECT_EQ(QueuesListed(ids), 21u);

  int status = Stop();
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  EXPECT_EQ(QueuesListed(ids), 0u);
}

TEST_F(CamappTest, FactoryPcFileRunsTheUsbScriptAndAddressesEth0) {
  WriteFile(Path("/mnt/sd/fac_pc_usb.txt"), "");
  Start();
  ASSERT_TRUE(WaitFor("task_creat [GSENSOR]")) << Out();
  EXPECT_NE(Out().find("Nelo_system pCmd:/mnt/sd/usb_net/UsbNet4PC.sh"), std::string::npos) << Out();
  EXPECT_LT(Out().find("usb rndis for device init ok\n"), Out().find("q_create [VIDC]"));
  EXPECT_EQ(Out().find("normal mode"), std::string::npos);
  std::string log = ReadFile(Path("/board/log/cmd.log"));
  size_t script = log.find("UsbNet4PC.sh\n");
  size_t addr = log.find("ifconfig eth0 192.168.42.123\n");
  ASSERT_NE(script, std::string::npos) << log;
  ASSERT_NE(addr, std::string::npos) << log;
  EXPECT_LT(script, addr);
  EXPECT_EQ(ReadFile(Path("/sys/class/net/eth0/ipaddr")), "192.168.42.123\n");
}

}  // namespace
