// The firmware update across the board's reboot, with the program itself: a
// package unpacked on the card is installed by the board's start-up updater
// when the board reboots, and the next start of camapp finishes it (version
// files, log row, identity file, package removed); 6 s after the start a
// factory hostapd file on the card restarts the radio in factory mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/host_run.h"

namespace {

class UpdateCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  std::string Sql(const std::string& statement) const {
    std::string out;
    HostRun({"sqlite3", Path("/usr/cfg/log.db"), statement}, &out);
    return out;
  }
  CamappProcess app_;
};

TEST_F(UpdateCamappTest, NextStartAfterTheRebootFinishesTheInstalledUpdate) {
  WriteFile(Path("/usr/cfg/version"), "version=v3.3.0.0\ndate=2015-10-27\n");
  WriteFile(Path("/usr/cfg/versionback"), "version=v3.3.0.0\ndate=2015-10-27\n");
  WriteFile(Path("/usr/cfg/uuid"), "12345678-90ab-cdef-1234-567890abcdef");
  WriteFile(Path("/mnt/sd/update.tar.gz"), "the package");
  WriteFile(Path("/mnt/sd/update/version"), "version=v3.5.0.0\ndate=2024-06-01\ndelete=1\n");
  WriteFile(Path("/mnt/sd/update/firmware/bin/camapp"), "new program\n");
  WriteFile(Path("/mnt/sd/fac_rtl_hostapd.conf"), "ssid=factory\n");

  // The board reboots: its start-up updater installs the package.
  EXPECT_EQ(0, HostRun({Path("/board/bin/reboot")}));
  EXPECT_EQ("version=v3.5.0.0\ndate=2024-06-01\ndelete=1\n", ReadFile(Path("/usr/cfg/version")));
  EXPECT_EQ("new program\n", ReadFile(Path("/board/firmware/bin/camapp")));
  EXPECT_NE(std::string::npos, ReadFile(Path("/board/log/board.log")).find("boot-update: installed v3.5.0.0"));

  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("[Notice] update success!", 30000)) << app_.Output();
  EXPECT_EQ(ReadFile(Path("/usr/cfg/version")), ReadFile(Path("/usr/cfg/versionback")));
  EXPECT_FALSE(std::filesystem::exists(Path("/mnt/sd/update")));
  EXPECT_FALSE(std::filesystem::exists(Path("/mnt/sd/update.tar.gz")));
  EXPECT_EQ(96u, ReadFile(Path("/usr/cfg/uuid")).size());  // three blocks
  std::string row;
  for (int i = 0; i < 300 && row.empty(); ++i) {  // up to a minute: the log writer is slow on a loaded machine
    row = Sql("select event_user, event from log where event_type=9;");
    if (row.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ("admin|success\n", row);

  ASSERT_TRUE(app_.WaitFor("Wifi restart ok...", 30000)) << app_.Output();
  EXPECT_NE(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("zolva_script tarn2lite_start_fac_wifi\n"));

  // Done once: the next start has nothing to finish.
  app_.Stop();
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("recv UPD_FACTORY_AUTO_TEST msg!", 30000)) << app_.Output();
  EXPECT_EQ(std::string::npos, app_.Output().find("[Notice] will update!"));
}

}  // namespace
