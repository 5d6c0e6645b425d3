// The firmware update with the program itself: an app sends a package's MD5
// and uploads it; camapp checks and unpacks it on its UPDATE task (with the
// stack the task table gives) and reboots the board, whose start-up updater
// installs it; the next start finishes it and reports the new version.
// Packages that fail a check leave nothing installed and camapp running. A
// package unpacked on the card is also finished across a reboot without an
// upload (version files, log row, identity file, package removed); 6 s after
// the start a factory hostapd file on the card restarts the radio in factory
// mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "device/update_package_maker.h"
#include "support/app_client.h"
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
  AppClient App() const { return AppClient(80 + app_.PortOffset(), root_ + "/cookies"); }
  // The app's whole update: the expected MD5, then the upload; the upload's
  // reply.
  std::string SendPackage(const AppClient& app, const std::string& hostFile, const std::string& md5) const {
    const std::string md5Reply =
        app.Cmd("API_UpdFileMd5", R"({"filename":"upd_x.tar.gz","md5":")" + md5 + R"("})");
    EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", md5Reply);
    return app.Upload(hostFile, "upd_x.tar.gz");
  }
  CamappProcess app_;
};

TEST_F(UpdateCamappTest, AppUploadIsCheckedInstalledByTheRebootAndReportedByTheNextStart) {
  const std::string pkg = root_ + "/upd_x.tar.gz";
  ASSERT_TRUE(MakeUpdatePackage(pkg, "add('update/firmware/bin/camapp',b'new program\\n')\n", root_));
  const std::string before = ReadFile(Path("/usr/cfg/version"));
  ASSERT_TRUE(app_.Start(root_));
  AppClient app = App();
  ASSERT_TRUE(app.Login(120)) << app_.Output();
  EXPECT_NE(std::string::npos, SendPackage(app, pkg, Md5sumOf(pkg)).find("\"errcode\":0")) << app_.Output();

  // Checked on the UPDATE task, unpacked, then the board reboots: camapp is
  // ended and the start-up updater installs the package.
  ASSERT_TRUE(app_.WaitFor("System will reboot!!!", 120000)) << app_.Output();
  EXPECT_NE(std::string::npos, app_.Output().find("[UPD_EndUploadMsgProc] Md5: " + Md5sumOf(pkg)));
  ASSERT_TRUE(app_.WaitEnded(120000)) << app_.Output();
  app_.Stop();
  EXPECT_EQ("reboot\n", ReadFile(Path("/board/state/restart")));
  EXPECT_EQ("version=v3.4.0.0\ndate=2024-05-01\n", ReadFile(Path("/usr/cfg/version")))
      << ReadFile(Path("/board/log/board.log")) << CommandOutput("find '" + root_ + "/mnt/sd' '" + root_ + "/board/card'");
  EXPECT_EQ("new program\n", ReadFile(Path("/board/firmware/bin/camapp")));

  // The next start finishes the update and the app is told the new version.
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("[Notice] update success!", 60000)) << app_.Output();
  AppClient again = App();
  ASSERT_TRUE(again.Login(120)) << app_.Output();
  const std::string info = again.Cmd("API_GetBaseInfo");
  EXPECT_NE(std::string::npos, info.find(R"(\"version\":\"v3.4.0.0\")")) << info;
}

TEST_F(UpdateCamappTest, RefusedPackagesLeaveNothingInstalledAndCamappRunning) {
  struct Case {
    const char* what;
    const char* members;
    bool wrongMd5;
    const char* failure;  // the console line of the refusal
  } const cases[] = {
      {"wrong md5", "add('update/firmware/a.bin')\n", true, "UPD_END_UPLOAD_FILE error, ret:1"},
      {"parent member", "add('update/../../usr/cfg/evil')\n", false, "UPD_END_UPLOAD_FILE error, ret:5"},
      {"absolute member", "add('/usr/cfg/evil')\n", false, "UPD_END_UPLOAD_FILE error, ret:5"},
      {"symlink out", "add('update/lnk',link='../../../usr/cfg',kind=tarfile.SYMTYPE)\nadd('update/lnk/evil')\n", false,
       "UPD_END_UPLOAD_FILE error, ret:5"},
      {"hard link out", "add('update/hl',link='../usr/cfg/configparam.xml',kind=tarfile.LNKTYPE)\n", false,
       "UPD_END_UPLOAD_FILE error, ret:5"},
      {"device node", "add('update/dev',kind=tarfile.CHRTYPE,data=b'')\n", false,
       "UPD_END_UPLOAD_FILE error, ret:5"},
  };
  ASSERT_TRUE(app_.Start(root_));
  AppClient app = App();
  ASSERT_TRUE(app.Login(120)) << app_.Output();
  const std::string version = ReadFile(Path("/usr/cfg/version"));  // made by the start
  for (const Case& c : cases) {
    const std::string pkg = root_ + "/upd_x.tar.gz";
    ASSERT_TRUE(MakeUpdatePackage(pkg, c.members, root_)) << c.what;
    const size_t from = app_.Output().size();
    SendPackage(app, pkg, c.wrongMd5 ? std::string(32, '0') : Md5sumOf(pkg));
    ASSERT_TRUE(app_.WaitFor(c.failure, 120000, from)) << c.what << app_.Output().substr(from);
    EXPECT_FALSE(std::filesystem::exists(Path("/mnt/sd/update"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Path("/usr/cfg/evil"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Path("/board/state/restart"))) << c.what;
    EXPECT_EQ(version, ReadFile(Path("/usr/cfg/version"))) << c.what;
  }
  // Still serving: the app's commands are answered.
  EXPECT_NE(std::string::npos, app.Cmd("API_GetBaseInfo").find("\"errcode\":0"));
  EXPECT_EQ(0, kill(app_.Pid(), 0));
}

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
