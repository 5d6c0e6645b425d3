// The app's WiFi and update commands against the program itself, with curl:
// the access-point name and password reach the hostapd file (compared with a
// golden file by diff), a name with a line feed is refused, the station joins
// a router of the simulated board and reports it in the mailbox, and the
// update checksum is checked before it goes to the update task.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"

namespace {

class WebDevCmdCamappTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTestBoard();
    UseSmallPicture(root_);  // the picture is not looked at
    app_ = new CamappProcess();
    ASSERT_TRUE(app_->Start(root_));
    ASSERT_TRUE(app_->WaitFor("WEB_TaskMain start!")) << app_->Output();
    port_ = 80 + app_->PortOffset();
    for (int i = 0; i < 300 && session_.empty(); ++i) {
      session_ = NewSession();
      if (session_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(session_.empty()) << app_->Output();
    ASSERT_EQ(kOk, Cmd("API_RequestCertificate",
                       "{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"wifi-test\",\"level\":0}"));
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    RemoveTree(root_);
  }

  static std::string Curl(const std::string& args) {
    return CommandOutput("curl -s --max-time 90 " + args + " 2>&1");
  }
  static std::string NewSession() {
    std::smatch m;
    const std::string head = Curl("-D - -o /dev/null 'http://127.0.0.1:" + std::to_string(port_) +
                                  "/cmd.cgi?cmd=API_RequestSessionID'");
    return std::regex_search(head, m, std::regex("SessionID=(s[0-9A-Za-z]{30})")) ? m[1].str() : "";
  }
  // The body of a command's reply; body (JSON) is sent with POST.
  static std::string Cmd(const std::string& cmd, const std::string& body = "") {
    std::string args = "-H 'Cookie: SessionID=" + session_ + "'";
    if (!body.empty()) args += " -H 'Content-Type: application/json' --data-binary @- <<'EOF'\n" + body + "\nEOF\n";
    const std::string url = "'http://127.0.0.1:" + std::to_string(port_) + "/cmd.cgi?cmd=" + cmd + "'";
    return Curl(url + " " + args);
  }
  static std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  static std::string Path(const std::string& devicePath) { return root_ + devicePath; }
  static std::string ErrorBody(unsigned code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    const std::string c = std::to_string(static_cast<int>(code));
    return "{\"errcode\":" + c + ",\"data\":{\"errcode\":" + c + ",\"data\":[\"" + hex + "\"]}}";
  }
  // The mailbox until it holds text (messages are taken as they are read).
  static std::string WaitMailbox(const std::string& text, int seconds) {
    std::string all;
    for (int i = 0; i < seconds * 5 && all.find(text) == std::string::npos; ++i) {
      all += Cmd("API_GetMailboxData");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return all;
  }

  static constexpr const char* kOk = "{\"errcode\":0,\"data\":\"\"}";
  static std::string root_;
  static std::string session_;
  static CamappProcess* app_;
  static int port_;
};

std::string WebDevCmdCamappTest::root_;
std::string WebDevCmdCamappTest::session_;
CamappProcess* WebDevCmdCamappTest::app_ = nullptr;
int WebDevCmdCamappTest::port_ = 0;

TEST_F(WebDevCmdCamappTest, AuthModifyRewritesTheHostapdFileAndRefusesALineFeed) {
  const std::string live = Path("/usr/bin/rtl_hostapd.conf");
  const std::string golden = std::string(CAM_SOURCE_DIR) + "/tests/web/golden/hostapd_authmodify.conf";
  EXPECT_EQ(kOk, Cmd("API_AuthModify", "{\"username\":\"Cam_Golden\",\"password\":\"n3w-Passw0rd\"}"));
  EXPECT_EQ("", CommandOutput("diff -u '" + golden + "' '" + live + "'")) << app_->Output();

  // A line feed in the name (or the password) would add a hostapd line.
  EXPECT_EQ(ErrorBody(0x77000040), Cmd("API_AuthModify", "{\"username\":\"Cam\\nwpa=0\",\"password\":\"n3w-Passw0rd\"}"));
  EXPECT_EQ(ErrorBody(0x77000040), Cmd("API_AuthModify", "{\"username\":\"Cam_Golden\",\"password\":\"pass\\nword1\"}"));
  EXPECT_EQ(ErrorBody(0x77000040), Cmd("API_AuthModify", "{\"username\":\"Cam_Golden\",\"password\":\"short\"}"));
  EXPECT_EQ("", CommandOutput("diff -u '" + golden + "' '" + live + "'"));
  EXPECT_EQ(ErrorBody(0x7700003a), Cmd("API_AuthModify", "{\"username\":\"Cam_Golden\"}"));

  // An empty password keeps the stored one; the name is cut to 32 characters.
  EXPECT_EQ(kOk, Cmd("API_AuthModify", "{\"username\":\"" + std::string(40, 'N') + "\",\"password\":\"\"}"));
  const std::string conf = CommandOutput("cat '" + live + "'");
  EXPECT_NE(std::string::npos, conf.find("\nssid=" + std::string(32, 'N') + "\nchannel=6\n")) << conf;
  EXPECT_NE(std::string::npos, conf.find("\nwpa_passphrase=n3w-Passw0rd\n"));
  // The configuration keeps what the file holds.
  EXPECT_NE(std::string::npos, CommandOutput("cat '" + Path("/usr/cfg/configparam.xml") + "'")
                                   .find(">" + std::string(32, 'N') + "</val>"));
}

TEST_F(WebDevCmdCamappTest, RouterAuthJoinsTheRouterAndTellsTheApp) {
  EXPECT_EQ("{\"errcode\":0,\"data\":\"{\\\"isauth_valid\\\":1}\"}", Cmd("API_GetRouterStatus"));
  EXPECT_EQ(ErrorBody(0x77000036), Cmd("API_SetRouterAuth", "{\"name\":\"Home Net\",\"passwd\":\"7chars!\"}"));
  EXPECT_EQ(ErrorBody(0x77000036), Cmd("API_SetRouterAuth", "{\"name\":\"\",\"passwd\":\"\"}"));

  ASSERT_EQ("", Board("wifi-router 'Home Net' homekey12"));
  EXPECT_EQ(kOk, Cmd("API_SetRouterAuth", "{\"name\":\"Home Net\",\"passwd\":\"homekey12\"}"));
  const std::string box = WaitMailbox("MSG_SetRouterAuth", 30);
  EXPECT_NE(std::string::npos, box.find("MSG_SetRouterAuth")) << box << app_->Output();
  EXPECT_NE(std::string::npos, box.find("{\\\\\\\"ret\\\\\\\":\\\\\\\"0\\\\\\\"}")) << box;
  EXPECT_EQ("{\"errcode\":0,\"data\":\"{\\\"isauth_valid\\\":0}\"}", Cmd("API_GetRouterStatus"));
  const std::string log = Board("cmdlog");
  EXPECT_NE(std::string::npos, log.find("wpa_cli -p /var/run/wpa_supplicant set_network 0 ssid '\"Home Net\"'\n"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("homekey12"));  // the key is never logged
  EXPECT_NE(std::string::npos, Board("wifi").find("link: Home Net\n"));
}

TEST_F(WebDevCmdCamappTest, UpdFileMd5ChecksTheBodyBeforeTheUpdateTaskGetsIt) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(kOk, Cmd("API_UpdFileMd5", "{\"filename\":\"upd_v40.tar.gz\",\"md5\":\"" + md5 + "\"}"));
  EXPECT_EQ(kOk, Cmd("API_UpdFileMd5", "{\"filename\":\"edog.bin\",\"md5\":\"" + md5 + "\"}"));
  EXPECT_EQ(ErrorBody(0x77000044), Cmd("API_UpdFileMd5", "{\"filename\":\"a\"}"));  // 19 characters or fewer
  EXPECT_EQ(ErrorBody(0x77000044),
            Cmd("API_UpdFileMd5", "{\"filename\":\"upd_v40.tar.gz\",\"md5\":\"" + md5 + "0\"}"));
  EXPECT_EQ(ErrorBody(0x77000044), Cmd("API_UpdFileMd5", "{\"filename\":\"\",\"md5\":\"" + md5 + "\"}"));
  EXPECT_EQ(ErrorBody(0x7700003a), Cmd("API_UpdFileMd5", "{\"file\":\"upd_v40.tar.gz\",\"md5\":\"x\"}"));
  ASSERT_TRUE(app_->WaitFor("recv UPD_FILE_MD5_CODE msg!", 10000)) << app_->Output();
}

}  // namespace
