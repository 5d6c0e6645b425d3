// The configuration across restarts of the whole program on one board.
#include <string>

#include "cfg_fixture.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/wait_until.h"

class CfgCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    Stop();
    BoardTest::TearDown();
  }
  // Starts camapp on this board and reads its console until text appears.
  bool Boot(const std::string& text) { return app_.Start(root_) && app_.WaitFor(text); }
  void Stop() { app_.Stop(); }
  std::string Cfg() const { return ReadFile(Path("/usr/cfg/configparam.xml")); }

  CamappProcess app_;
  std::string Out() const { return app_.Output(); }
};

TEST_F(CfgCamappTest, ChangedSettingSurvivesRestartsAndResetFlagRestoresDefaults) {
  // First start on a fresh board: no file, so the defaults are written.
  ASSERT_TRUE(Boot("task_creat [GSENSOR]")) << Out();
  Stop();
  const std::string defaults = Cfg();
  // The program's media start-up gives the default video mode's bit rates.
  const std::string golden = ReadFile(std::string(CAM_SOURCE_DIR) + "/tests/datm/cfg_camapp_golden.xml");
  ASSERT_EQ(golden, defaults);
  EXPECT_EQ("normal", ReadFile(Path("/usr/cfg/dftflag")));

  // A changed setting, as an update saves it.
  const std::string changed = cfgtest::Replace(cfgtest::Replace(defaults, ">28800<", ">-3600<"), ">zh_CN<", ">de_DE<");
  WriteFile(Path("/usr/cfg/configparam.xml"), changed);
  for (int boot = 0; boot < 2; ++boot) {
    ASSERT_TRUE(Boot("task_creat [GSENSOR]")) << Out();
    EXPECT_NE(std::string::npos, Out().find("Load system config success...")) << Out();
    Stop();
    EXPECT_EQ(changed, Cfg());
  }
  EXPECT_EQ(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("reboot"));

  // The reset flag: defaults again, "normal", and the restart asked for.
  WriteFile(Path("/usr/cfg/dftflag"), "default");
  ASSERT_TRUE(Boot("Reset button have been pressed!")) << Out();
  // The restart is the reset's last step (the board's reboot may end camapp).
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(Path("/board/log/cmd.log")).find("reboot\n") != std::string::npos; },
                        120, 200))
      << Out();
  Stop();
  EXPECT_EQ(golden, Cfg());
  EXPECT_EQ("normal", ReadFile(Path("/usr/cfg/dftflag")));
}
