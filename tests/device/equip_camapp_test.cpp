// The production line's "equip" shell group in the whole program: identity
// files that openssl decrypts and the app's base information shows, the
// access-point name, the clock and the refused arguments; the identity key
// as a setting. The developers' "devm" group: registers of the simulated
// board, G-sensor registers, power, temperature and shell commands.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/shell_client.h"

namespace {

std::string KeyHex(const std::string& key) {
  std::string hex;
  char b[3];
  for (unsigned char c : key) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

class EquipCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    shell_.reset();
    app_.Stop();
    BoardTest::TearDown();
  }
  void Start() {
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("WEB_TaskMain start!", 60000)) << app_.Output();
    // The shell listens once its task runs, which a loaded machine delays.
    bool logged = false;
    for (int i = 0; i < 30 && !logged; ++i) {
      shell_.reset(new ShellClient(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset())));
      logged = shell_->Logon();
      if (!logged) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(logged) << app_.Output();
  }
  // One command line; what came back up to the next prompt.
  std::string Shell(const std::string& line, int ms = 15000) {
    const size_t from = shell_->seen.size();
    shell_->Send(line + "\r\n");
    shell_->WaitFor(kShellPrompt, from + line.size(), ms);
    return shell_->seen.substr(from);
  }
  // The plain text of an identity file as openssl decrypts it.
  std::string Openssl(const std::string& devicePath, const std::string& key = "PlumeGrid KEY_64") {
    return CommandOutput("xxd -r -p " + Path(devicePath) + " | openssl enc -d -aes-128-ecb -nopad -K " + KeyHex(key) +
                         " | tr -d '\\000'");
  }
  // The app's base information (an anonymous session).
  // A loaded machine may take a while before the HTTP server answers.
  std::string BaseInfo() {
    const std::string url = "http://127.0.0.1:" + std::to_string(80 + app_.PortOffset()) + "/cmd.cgi?cmd=";
    const std::string jar = root_ + "/cookies";
    std::string info;
    for (int i = 0; i < 60 && info.empty(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      info = CommandOutput("curl -s --max-time 20 -c " + jar + " '" + url +
                           "API_RequestSessionID' >/dev/null && curl -s --max-time 20 -b " + jar + " '" + url +
                           "API_GetBaseInfo' | jq -r .data");
    }
    return info;
  }

  // True once the configuration file holds the zone (saved by its own task).
  bool StoredZone(const std::string& zone) {
    const std::string want = "<val name=\"web.timezone\" type=\"INT32\">" + zone + "</val>";
    for (int i = 0; i < 100; ++i) {
      if (ReadFile(Path("/usr/cfg/configparam.xml")).find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  CamappProcess app_;
  std::unique_ptr<ShellClient> shell_;
};

TEST_F(EquipCamappTest, IdentityFilesDecryptWithOpensslAndReachTheApp) {
  Start();
  // The shell hands arguments over in upper case.
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_NE(Shell("equip 10 " + uuid).find("Set UUID OK!\r\n"), std::string::npos);
  const std::string stored = ReadFile(Path("/usr/cfg/uuid"));
  ASSERT_EQ(stored.size(), 96u) << stored;
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Openssl("/usr/cfg/uuid"), uuid);
  // "Check UUID" shows the stored text, not the UUID.
  EXPECT_NE(Shell("equip 11").find("OK! UUID: " + stored + "\r\n"), std::string::npos);

  EXPECT_NE(Shell("equip 23 SN1234567890ABC").find("Set SN OK!\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/sn")).size(), 32u);
  EXPECT_EQ(Openssl("/usr/cfg/sn"), "SN1234567890ABC");
  EXPECT_NE(Shell("equip 24").find("OK! SN: SN1234567890ABC\r\n"), std::string::npos);

  EXPECT_NE(Shell("equip 14 CAMUID0123456789ABCDEFGH").find("Set TUTK UID OK!\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/tutkuid")).size(), 64u);
  EXPECT_EQ(Openssl("/usr/cfg/tutkuid"), "CAMUID0123456789ABCDEFGH");
  EXPECT_NE(Shell("equip 15").find("OK! TUTK UID: CAMUID0123456789ABCDEFGH\r\n"), std::string::npos);

  const std::string info = BaseInfo();
  EXPECT_NE(info.find("\"uuid\":\"" + uuid + "\""), std::string::npos) << info;
  EXPECT_NE(info.find("\"sn\":\"SN1234567890ABC\""), std::string::npos) << info;

  // A new serial number reaches the app at once; an encrypted one of the
  // stored length is stored as it is.
  const std::string other = ReadFile(Path("/usr/cfg/sn"));
  EXPECT_NE(Shell("equip 23 SN0000000000042").find("Set SN OK!"), std::string::npos);
  EXPECT_NE(BaseInfo().find("\"sn\":\"SN0000000000042\""), std::string::npos);
  EXPECT_NE(Shell("equip 23 " + other).find("Set SN OK!"), std::string::npos);
  EXPECT_NE(Shell("equip 24").find("OK! SN: SN1234567890ABC"), std::string::npos);

  // Refused: wrong lengths and counts, and a stored-length text that is no
  // cipher text; the files keep what they held.
  struct Case {
    std::string line, reply;
  } const refused[] = {
      {"equip 23 SN12345678901", "Set SN failed! (Param len != 36)\r\n"},
      {"equip 23", "Set SN failed! (Need 1 param)\r\n"},
      {"equip 23 " + std::string(32, 'Z'), "Set SN failed!\r\n"},
      {"equip 10 " + uuid + "0", "Set UUID failed! (Param len != 36)\r\n"},
      {"equip 10 A B", "Set UUID failed! (Need 1 param)\r\n"},
      {"equip 14 " + std::string(37, 'U'), "Set TUTK UID failed! (Param len invalid)\r\n"},
  };
  for (const Case& c : refused) EXPECT_NE(Shell(c.line).find(c.reply), std::string::npos) << c.line;
  EXPECT_EQ(Openssl("/usr/cfg/sn"), "SN1234567890ABC");
  EXPECT_EQ(ReadFile(Path("/usr/cfg/uuid")), stored);

  // A file under another key does not decrypt.
  WriteFile(Path("/usr/cfg/sn"), std::string(32, 'a'));
  EXPECT_NE(Shell("equip 24").find("Get sn failed!(Decrypts fail)\r\n"), std::string::npos);
  std::remove(Path("/usr/cfg/tutkuid").c_str());
  EXPECT_NE(Shell("equip 15").find("Get TUTK UID failed! (Cannot find file)\r\n"), std::string::npos);
}

TEST_F(EquipCamappTest, IdentityKeyIsASetting) {
  WriteFile(Path("/usr/cfg/identity.cfg"), "key=0123456789abcdef\n");
  Start();
  EXPECT_NE(Shell("equip 23 SN1234567890ABC").find("Set SN OK!"), std::string::npos);
  EXPECT_EQ(Openssl("/usr/cfg/sn", "0123456789abcdef"), "SN1234567890ABC");
  const std::string info = BaseInfo();
  EXPECT_NE(info.find("\"sn\":\"SN1234567890ABC\""), std::string::npos) << info;
  EXPECT_EQ(app_.Output().find("0123456789abcdef"), std::string::npos);
}

TEST_F(EquipCamappTest, ClockAccessPointMicrophoneAndShellSwitch) {
  Start();
  // No zone given: 28800.
  EXPECT_NE(Shell("equip 8 20240102030405").find("RTC OK!\r\n"), std::string::npos);
  const std::string rtc = Shell("equip 9");
  EXPECT_NE(rtc.find("RTC:20240102030"), std::string::npos) << rtc;
  EXPECT_NE(rtc.find("timezone:28800\r\n"), std::string::npos) << rtc;
  // A zone is stored for the next start; the running zone stays.
  EXPECT_NE(Shell("equip 8 20240102030405 3600").find("RTC OK!"), std::string::npos);
  EXPECT_TRUE(StoredZone("3600"));
  struct Case {
    std::string line, reply;
  } const refused[] = {
      {"equip 8 2024010203040", "RTC failed! Time len err!\r\n"},
      {"equip 8 2024010203040X", "RTC failed! need number!\r\n"},
      {"equip 8", "RTC failed! (Time [TimeZone])\r\n"},
      {"equip 8 20240102030405 EAST", "RTC failed! (Time [TimeZone])\r\n"},
      {"equip 17 2", " failed! (Invalid param)\r\n"},
      {"equip 17", " failed! (Need 1 param)\r\n"},
      {"equip 12 " + std::string(37, 'S'), "Set WiFi ssid failed! (Param len > 36)\r\n"},
  };
  for (const Case& c : refused) EXPECT_NE(Shell(c.line).find(c.reply), std::string::npos) << c.line;
  EXPECT_TRUE(StoredZone("3600"));

  // The access-point name by number and by text, with the model's prefix,
  // and the model's own name for -1.
  EXPECT_NE(Shell("equip 12 5").find("Set OK: Nelo_Equip_5\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Path("/usr/bin/rtl_hostapd.conf")).find("ssid=Nelo_Equip_5\n"), std::string::npos);
  EXPECT_NE(Shell("equip 12 0").find("Set OK: Nelo_Equip_0\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 12 LINE7").find("Set OK: Nelo_LINE7\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Path("/usr/bin/rtl_hostapd.conf")).find("ssid=Nelo_LINE7\n"), std::string::npos);
  EXPECT_NE(Shell("equip 12 -1").find("Set OK: Nelo_Zolva_Tarn2S\r\n"), std::string::npos);

  EXPECT_NE(Shell("equip 17 0").find(" OK!\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 18").find("OK! Mac: "), std::string::npos);
  EXPECT_NE(Shell("equip 45").find("No GPS!\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 20").find(" OK!\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/dftflag")), "default");
  EXPECT_NE(Shell("equip 44").find("Close telnet OK!\r\nIt will take effect after restart.\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/telnet")), "0");
}

TEST_F(EquipCamappTest, KeysAndSlotsFromTheBoard) {
  Start();
  // Nothing pressed: the GPS slot waits 6 s, then fails.
  EXPECT_NE(Shell("equip 6", 30000).find("    failed!\r\n"), std::string::npos);
  // The reset key held from the board.
  ASSERT_EQ(CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " key reset press"), "");
  const std::string reset = Shell("equip 5", 30000);
  EXPECT_NE(reset.find("\xc7\xeb\xd3\xda" "10S\xc4\xda"), std::string::npos) << reset;
  EXPECT_NE(reset.find("    OK!\r\n"), std::string::npos) << reset;
  ASSERT_EQ(CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " gps-slot in"), "");
  EXPECT_NE(Shell("equip 6", 30000).find("    OK!\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 3").find("GSensor OK!\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 7").find("DP OK!\r\n"), std::string::npos);
  EXPECT_NE(Shell("equip 2").find("Patition(0): \r\n\tTalSize("), std::string::npos);
}

TEST_F(EquipCamappTest, DevmActsOnTheSimulatedBoard) {
  Start();
  // A register written and read back; the board's register log has it.
  EXPECT_NE(Shell("devm RegWrite 0x20120010 0xA5").find("Cfg OK!"), std::string::npos);
  EXPECT_NE(Shell("devm RegRead 0x20120010").find("20120010 : 0xa5\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Path("/board/log/reg.log")).find(" 0x20120010 0x000000A5\n"), std::string::npos);
  // A GPIO input of the board reads as the board command set it.
  ASSERT_EQ(CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " gpio 40 1"), "");
  EXPECT_NE(Shell("devm RegRead 0x20190004").find("20190004 : 0x1\r\n"), std::string::npos);

  // The high-g threshold of the fitted chip (variant 1): 2500 mg at +-16 g.
  EXPECT_NE(Shell("devm GS_SetHg 2500").find("Cfg OK!"), std::string::npos);
  EXPECT_NE(Shell("devm GS_GetHg").find("Get: Range("), std::string::npos);
  EXPECT_NE(Shell("devm GS_Write 0x20 0x57").find("Cfg OK!"), std::string::npos);
  EXPECT_NE(Shell("devm GS_Read 0x20").find("20 : 0x57\r\n"), std::string::npos);
  EXPECT_NE(Shell("devm GS_Read 0x0F").find("f : 0x11\r\n"), std::string::npos);
  EXPECT_NE(Shell("devm GetGSData").find("XYZ: ("), std::string::npos);
  const std::string move = Shell("devm GS_GetMove");
  EXPECT_TRUE(move.find("stop\r\n") != std::string::npos || move.find("move\r\n") != std::string::npos) << move;

  struct Case {
    std::string line, reply;
  } const cases[] = {
      {"devm RegRead 0x20120011", "Cfg failed!"},  // not a word address
      {"devm RegRead", "Cfg failed!"},
      {"devm RegWrite 0x20120010", "Cfg failed!"},
      {"devm GS_Read 0x100", "Cfg failed!"},
      {"devm GS_Write 0x20", "Cfg failed!"},
      {"devm GS_SetHg X", "Cfg failed!"},
      {"devm SetSaltationValue 1 2 3 4", "Cfg OK!"},
      {"devm SetSaltationValue 1", "Cfg failed!"},
      {"devm GetSaltationValue",
       "lXAveValue:0, SaltationAcc:0, SaltationBrake:0, lYAveValue:0, SaltationRTurn:0, SaltationLTurn:0"},
      {"devm SetDiffValue 1 2 3 4", "Cfg OK!"},
      {"devm GetDiffValue", "SaltationAcc:0, SaltationBrake:0, SaltationRTurn:0, SaltationLTurn:0"},
      {"devm LedTest 3 0", "Cfg OK!"},
      {"devm LedTest 3", "Cfg failed!"},
      {"devm ButtonMatch", "Cfg OK!"},
      {"devm btMatch", "Cfg OK!"},
      {"devm tempdel", "Cfg OK!"},
      {"devm PowerState", "Volt:"},
      {"devm tempval", "Temp: ("},
      {"devm cfgAp ONLY", "Cfg failed!"},
  };
  for (const Case& c : cases) EXPECT_NE(Shell(c.line).find(c.reply), std::string::npos) << c.line;

  // The access point: the answer is the same whether the file took the
  // name or not.
  EXPECT_NE(Shell("devm cfgAp LAB_AP PASSWORD9").find("Cfg OK!"), std::string::npos);
  EXPECT_NE(ReadFile(Path("/usr/bin/rtl_hostapd.conf")).find("ssid=LAB_AP\n"), std::string::npos);

  // A shell command in lower case, run by the board's tools.
  const std::string df = Shell("devm cmd DF -K");
  EXPECT_NE(df.find("/mnt/sd"), std::string::npos) << df;
  EXPECT_NE(ReadFile(Path("/board/log/cmd.log")).find("df -k"), std::string::npos);
}

}  // namespace
