// The run-time record and counters across stops and reboots of the whole
// program on one board.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/host_run.h"

namespace {

class StopCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  // Starts camapp and waits until the SYSLOG task has stored this period's
  // run-time record.
  void Boot() {
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("type:(3), event(0)", 90000)) << app_.Output();
  }
  std::string Sql(const std::string& statement) const {
    std::string out;
    HostRun({"sqlite3", Path("/usr/cfg/log.db"), statement}, &out);
    return out;
  }
  // The two numbers of the run-time file.
  void Counters(unsigned long* total, unsigned long* last) const {
    const std::string text = ReadFile(Path("/usr/cfg/sysruntime"));
    char* end = nullptr;
    *total = std::strtoul(text.c_str(), &end, 10);
    *last = std::strtoul(end, nullptr, 10);
  }

  CamappProcess app_;
};

TEST_F(StopCamappTest, StopsAndBoardRebootsCompleteTheRunTimeRecord) {
  Boot();
  // The board keeps an uptime that starts before the program.
  const std::string uptime = ReadFile(Path("/proc/uptime"));
  EXPECT_GE(std::strtoul(uptime.c_str(), nullptr, 10), 5ul) << uptime;

  // A stop request: the clean-up runs, then the process ends by the signal.
  ASSERT_EQ(0, kill(app_.Pid(), SIGTERM));
  EXPECT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes Save OK...")) << app_.Output();
  int status = app_.Stop();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ("0\n", Sql("select count(*) from log where event_type=3 and event='0';"));
  unsigned long total = 0, last = 0;
  Counters(&total, &last);
  EXPECT_GE(last, 5ul);
  EXPECT_GT(total, last);

  // The board's own reboot tool stops it the same way.
  Boot();
  EXPECT_NE(std::string::npos, app_.Output().find("last runtime ok")) << app_.Output();
  ASSERT_EQ(0, std::system(("'" + Path("/board/bin/reboot") + "'").c_str()));
  EXPECT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes Save OK...")) << app_.Output();
  app_.Stop();
  unsigned long total2 = 0;
  Counters(&total2, &last);
  EXPECT_EQ(total + last, total2);

  // Neither end counts as an exception reboot.
  Boot();
  EXPECT_NE(std::string::npos, app_.Output().find("last runtime ok")) << app_.Output();
  EXPECT_EQ(std::string::npos, app_.Output().find("reboot event!")) << app_.Output();
  app_.Stop();
  EXPECT_EQ("0\n", Sql("select count(*) from log where event_type=8;"));
}

}  // namespace
