// The WiFi control in-process against the board's simulated wireless tools:
// the start-up check of the access-point file, module types and their board
// script, the mode changes with the card's scripts, joining a router through
// wpa_cli, the station files and the factory router test's steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "datm/datm_cfg.h"
#include "device/devm_router.h"
#include "device/wifi_ap.h"
#include "device/wifi_radio.h"
#include "device/wifi_sta.h"
#include "runtime/bsp_cardcode.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace {

// Waits asked for through the sleep hook, in milliseconds and in call order. RecordSleep is a
// plain function with no captured state, so the list sits at file scope and SetUp has to empty it
// for each test.
std::vector<u32> g_sleeps;
// Notes the wait and returns without sleeping, so a test can check the length and number of waits.
void RecordSleep(u32 ms) { g_sleeps.push_back(ms); }

// Starts each test in access-point mode (0) with the module type detected and waits recorded. Mode
// and hook outlive a test object, which is why they are reset on both sides of a test.
class WifiTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    g_sleeps.clear();
    DEVM_SetSleepHook(RecordSleep);
    DEVM_ResetWifiMode();
    // Detection is repeated because the stored type lasts between tests: the module type test ends
    // with no module present, and the mode changes here expect the tarn2lite scripts.
    StdoutOf([] { WiFi_getWifiModuleType(); });
  }
  void TearDown() override {
    DEVM_SetSleepHook(nullptr);
    DEVM_ResetWifiMode();
    BoardTest::TearDown();
  }
  std::string CmdLog() const { return ReadFile(Path("/board/log/cmd.log")); }
  void ClearCmdLog() const { WriteFile(Path("/board/log/cmd.log"), ""); }
  // Describes the one router in range as name, tab, key. A further call replaces it, since
  // WriteFile overwrites the whole file.
  void Router(const std::string& ssid, const std::string& key) const {
    WriteFile(Path("/board/state/wifi/routers"), ssid + "\t" + key + "\n");
  }
  // A card script that runs the board script with word, put on the
  // firmware's allow-list when allowed.
  void CardScript(const std::string& name, const std::string& word, bool allowed) {
    const std::string path = Path("/mnt/sd/wifi_sta/" + name);
    WriteFile(path, "#!/bin/sh\nzolva_script " + word + "\n");
    ::chmod(path.c_str(), 0755);
    std::string digest;
    // Called for the digest only; its verdict is ignored. The script must already be written, and
    // the path is given as the board sees it, without Path().
    BSP_CardCodeAllowed("/mnt/sd/wifi_sta/" + name, &digest);
    if (allowed) {
      // The old list is read first because WriteFile replaces the file; without this, allowing a
      // second script would drop the first one's digest.
      std::string list = ReadFile(Path("/usr/cfg/cardcode.allow"));
      WriteFile(Path("/usr/cfg/cardcode.allow"), list + digest + "\n");
    }
  }
  // Gives 0 for a file that cannot be examined, so a missing file fails a comparison with 0600.
  static u32 Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

TEST_F(WifiTest, StartupCheckRepairsALiveFileOutsideTheBackupSizeWindow) {
  const std::string live = Path(WIFI_AP_CFG_PATH);
  const std::string back = ReadFile(Path(WIFI_AP_CFG_BACK_PATH));
  struct Case {
    long delta;  // live size minus backup size
    // With a backup of N bytes, live sizes from N-20 to N+128 are kept, while N-21 and N+129 are
    // replaced by the backup.
    bool good;
  } const cases[] = {{0, true}, {128, true}, {129, false}, {-20, true}, {-21, false}};
  for (const Case& c : cases) {
    // Padding or cutting makes the live text differ from the backup, so the comparison below can
    // tell a kept file from a restored one. With delta 0 the two are equal.
    std::string text = c.delta >= 0 ? back + std::string(c.delta, '#') : back.substr(0, back.size() + c.delta);
    WriteFile(live, text);
    StdoutOf([] { DEVM_WifiStartupCheck(); });
    EXPECT_EQ(ReadFile(live), c.good ? text : back) << c.delta;
  }
  ::unlink(live.c_str());
  // A missing live file counts as bad, and the start-up check then creates it from the backup.
  EXPECT_EQ(0u, WIFIIsCfgFileOk());
  StdoutOf([] { DEVM_WifiStartupCheck(); });
  EXPECT_EQ(back, ReadFile(live));
  // Without a usable backup the live file is taken as it is.
  ::unlink(Path(WIFI_AP_CFG_BACK_PATH).c_str());
  WriteFile(live, "x");
  EXPECT_EQ(1u, WIFIIsCfgFileOk());
}

TEST_F(WifiTest, SsidOfTheLiveFileIsOneTo63Characters) {
  // Larger than the longest name tried, so the refusal of 64 characters comes from the name limit
  // and not from lack of room.
  char out[80];
  WriteFile(Path(WIFI_AP_CFG_PATH), "interface=wlan0\nssid=" + std::string(63, 'n') + "\nchannel=6\n");
  EXPECT_EQ(0, WIFIAP_Get_Ssid(out, sizeof out));
  EXPECT_EQ(std::string(63, 'n'), out);
  WriteFile(Path(WIFI_AP_CFG_PATH), "ssid=" + std::string(64, 'n') + "\n");
  EXPECT_EQ(-1, WIFIAP_Get_Ssid(out, sizeof out));
  WriteFile(Path(WIFI_AP_CFG_PATH), "ssid=\nchannel=6\n");
  EXPECT_EQ(-1, WIFIAP_Get_Ssid(out, sizeof out));
}

TEST_F(WifiTest, RebuiltAccessPointFileRefusesControlCharactersAndKeepsTheOldFile) {
  const std::string before = ReadFile(Path(WIFI_AP_CFG_PATH));
  // A line break inside a value would add a line of its own to the file, here "wpa=0". Each text
  // is tried both as name and as password.
  for (const char* bad : {"cam\nwpa=0", "cam\rx", "tab\there"}) {
    EXPECT_EQ(-1, WIFI_AP_ssid_cfg(bad, 64, "password1", 64)) << bad;
    EXPECT_EQ(-1, WIFI_AP_ssid_cfg("cam", 64, bad, 64)) << bad;
  }
  EXPECT_EQ(before, ReadFile(Path(WIFI_AP_CFG_PATH)));
  // A backup without its markers in order fails before anything is written.
  WriteFile(Path(WIFI_AP_CFG_BACK_PATH), "wpa_passphrase=x\nssid=y\nchannel=1\n#bridge\n");
  // All the markers are present; only their order is wrong, with the passphrase ahead of the name.
  EXPECT_EQ(-1, WIFI_AP_ssid_cfg("cam", 64, "password1", 64));
  EXPECT_EQ(before, ReadFile(Path(WIFI_AP_CFG_PATH)));
}

TEST_F(WifiTest, ModuleTypeChoosesTheBoardScriptWords) {
  struct Case {
    const char* module;
    i32 type;
    std::string start, restart, stop;
  } const cases[] = {
      {"8189fs", 7, "zolva_script tarn2lite_start_wifi", "", "zolva_script tarn2lite_stop_wifi"},
      {"bcmdhd", 4, "zolva_script lumo6p_start_wifi", "zolva_script lumo6p_start_wifi",
       "zolva_script lumo6p_stop_wifi"},
      {"ath6kl_usb", 5, "zolva_script atheros_start", "zolva_script atheros_reset", "zolva_script atheros_stop"},
      {"8188eu", 0, "zolva_script lumo6_tarn_start_wifi", "", "zolva_script lumo6_tarn_stop_wifi"},
      {"usb87xx", 2, "", "", ""},
  };
  for (const Case& c : cases) {
    // Removes the previous row's module, so each row is detected alone.
    RemoveTree(Path("/sys/module"));
    WriteFile(Path(std::string("/sys/module/") + c.module + "/refcnt"), "0\n");
    std::string out = StdoutOf([] { WiFi_getWifiModuleType(); });
    EXPECT_EQ(c.type, DEVM_GetWifiModuleType());
    EXPECT_NE(std::string::npos, out.find("WiFiType:" + std::to_string(c.type))) << out;
    ClearCmdLog();
    StdoutOf([] {
      EXPECT_EQ(0, DEVM_OpenWifi());
      EXPECT_EQ(0, WiFi_RestartWifi());
      EXPECT_EQ(0u, DEVM_CloseWifi());
    });
    // An empty word means that call runs no script yet still succeeds. For 8189fs the log holds
    // only the start and stop lines; for usb87xx it stays empty.
    std::string want;
    for (const std::string& w : {c.start, c.restart, c.stop})
      if (!w.empty()) want += w + "\n";
    EXPECT_EQ(want, CmdLog()) << c.module;
  }
  // The first match of the detection order wins; no module: start fails.
  WriteFile(Path("/sys/module/8189es/refcnt"), "0\n");
  StdoutOf([] { WiFi_getWifiModuleType(); });
  EXPECT_EQ(6, DEVM_GetWifiModuleType());
  RemoveTree(Path("/sys/module"));
  std::string out = StdoutOf([] {
    WiFi_getWifiModuleType();
    EXPECT_EQ(-1, DEVM_OpenWifi());
    EXPECT_EQ(-1, WiFi_RestartWifi());
    // Closing succeeds even without a module, unlike starting and restarting.
    EXPECT_EQ(0, Wifi_CloseWifi());
  });
  EXPECT_NE(std::string::npos, out.find("get WiFi Type error")) << out;
}

TEST_F(WifiTest, ModeChangesRunOnceAndCardScriptsOnlyWhenAllowed) {
  StdoutOf([] {
    EXPECT_EQ(0, WIFI_switch_2_STA());
    EXPECT_EQ(0, WIFI_switch_2_STA());
  });
  EXPECT_EQ(1u, DEVM_GetWifiMode());
  StdoutOf([] { EXPECT_EQ(0, WIFI_switch_2_AP()); });
  // Three calls leave two lines: the second switch to station found the mode already set and ran
  // nothing.
  EXPECT_EQ("zolva_script tarn2lite_wpa\nzolva_script tarn2lite_start_wifi\n", CmdLog());
  ClearCmdLog();

  // A script that is not on the allow-list is not run; the mode stays.
  CardScript("ApToStation.sh", "tarn2lite_wpa", false);
  EXPECT_EQ(-1, DEVM_WifiApToStation());
  EXPECT_EQ(0u, DEVM_GetWifiMode());
  EXPECT_EQ("", CmdLog());
  CardScript("ApToStation.sh", "tarn2lite_wpa", true);
  CardScript("StationToAp.sh", "tarn2lite_start_wifi", true);
  StdoutOf([] {
    EXPECT_EQ(0, DEVM_WifiApToStation());
    EXPECT_EQ(0, DEVM_WifiApToStation());  // already station: nothing runs
  });
  EXPECT_EQ(1u, DEVM_GetWifiMode());
  StdoutOf([] { EXPECT_EQ(0, DEVM_WifiStationToAp()); });
  EXPECT_EQ(0u, DEVM_GetWifiMode());
  EXPECT_EQ("zolva_script tarn2lite_wpa\nzolva_script tarn2lite_start_wifi\n", CmdLog());
}

TEST_F(WifiTest, StationJoinsThroughWpaCliWithEachTextAsOneArgument) {
  // The quotes, semicolon and spaces would split or end a shell command if the name were not
  // passed as a single argument.
  const std::string ssid = "Cafe \"Blue\"; reboot";
  Router(ssid, "k3y$(x) 'q'");
  ClearCmdLog();
  EXPECT_EQ(0, WIFI_STA_Connect(ssid.c_str(), "k3y$(x) 'q'"));
  // A join that works at the first check waits once, 5 s.
  EXPECT_EQ(std::vector<u32>{5000}, g_sleeps);
  const std::string p = "wpa_cli -p /var/run/wpa_supplicant ";
  // The name reaches wpa_cli inside its own double quotes, while the key appears in the log only
  // as ***.
  EXPECT_EQ(p + "remove_network 0\n" + p + "ap_scan 1\n" + p + "add_network\n" + p +
                "set_network 0 ssid '\"Cafe \"Blue\"; reboot\"'\n" + p + "set_network 0 psk '***'\n" + p +
                "select_network 0\n" + p + "status\n",
            CmdLog());
  EXPECT_EQ(0, WIFI_STA_IpCheck());

  // A wrong key: eleven checks 5 s apart, then network 0 is disabled.
  g_sleeps.clear();
  ClearCmdLog();
  EXPECT_EQ(-1, WIFI_STA_Connect(ssid.c_str(), "wrong-key"));
  EXPECT_EQ(std::vector<u32>(11, 5000), g_sleeps);
  EXPECT_NE(std::string::npos, CmdLog().find(p + "disable_network 0\n"));
  EXPECT_EQ(-1, WIFI_STA_IpCheck());

  // A control character never reaches wpa_cli.
  ClearCmdLog();
  EXPECT_EQ(-1, WIFI_STA_Connect("net\nwork", "password1"));
  // Refused before the first command, so even remove_network is not logged.
  EXPECT_EQ(-1, WIFI_STA_Connect(std::string(65, 's').c_str(), "password1"));
  EXPECT_EQ("", CmdLog());
}

TEST_F(WifiTest, StationFilesKeepTheirLayoutAndAreReadableByTheOwnerOnly) {
  const std::string card = Path("/mnt/sd/wifi_sta/wpa_supplicant.conf");
  WriteFile(card,
            "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid=\"old\"\n\tscan_ssid=1\n\tkey_mgmt=WPA-PSK\n"
            "\tpsk=\"oldkey12\"\n}\n");
  // Only the two quoted values change; indentation and the lines between them stay.
  StdoutOf([] { EXPECT_EQ(0, WIFI_Station_ssid_cfg("Fac Router", 64, "routerkey1", 64)); });
  EXPECT_EQ(
      "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid=\"Fac Router\"\n\tscan_ssid=1\n\tkey_mgmt=WPA-PSK\n"
      "\tpsk=\"routerkey1\"\n}\n",
      ReadFile(card));
  EXPECT_EQ(0600u, Mode(card));
  const std::string before = ReadFile(card);
  StdoutOf([] { EXPECT_EQ(-1, WIFI_Station_ssid_cfg("a\"\nb", 64, "routerkey1", 64)); });
  EXPECT_EQ(before, ReadFile(card));

  const std::string flash = Path("/usr/cfg/wifi/wpa_0_8.conf.bak");
  WriteFile(flash, "network={\n    \tssid=\"old\"\n    \tpsk=\"oldkey12\"\n    \tkey_mgmt=WPA-PSK\n}\n");
  EXPECT_EQ(0u, DEVM_ReplaceWifiStationCfg("Home", "homekey1"));
  const std::string want = "network={\n    \tssid=\"Home\"\n    \tpsk=\"homekey1\"\n    \tkey_mgmt=WPA-PSK\n}\n";
  EXPECT_EQ(want, ReadFile(flash));
  // One call writes two files with the same text, the flash copy and the one under /usr/bin, both
  // with mode 0600.
  EXPECT_EQ(want, ReadFile(Path("/usr/bin/wpa_0_8.conf")));
  EXPECT_EQ(0600u, Mode(flash));
  EXPECT_EQ(0600u, Mode(Path("/usr/bin/wpa_0_8.conf")));
  // A network block without name and key lines offers nothing to replace, so the call fails with
  // 255.
  WriteFile(flash, "network={\n}\n");
  StdoutOf([] { EXPECT_EQ(255u, DEVM_ReplaceWifiStationCfg("Home", "homekey1")); });
}

TEST_F(WifiTest, RouterTestJoinsASeenRouterAndFallsBackAfterSevenFailures) {
  CardScript("ApToStation.sh", "tarn2lite_wpa", true);
  CardScript("StationToAp.sh", "tarn2lite_start_wifi", true);
  // The caller owns the failure count and passes the same variable to each step, so failures add
  // up across calls.
  u32 failed = 0;
  // Not in range: the camera stays access point.
  StdoutOf([&] { DEVMRouterScanStep("FacNet", &failed); });
  EXPECT_EQ(0u, DEVM_GetWifiMode());
  Router("FacNet", "fackey12");
  // The router is now in range, so this step moves the camera to station mode; checking the link
  // is left to the later steps.
  StdoutOf([&] { DEVMRouterScanStep("FacNet", &failed); });
  EXPECT_EQ(1u, DEVM_GetWifiMode());
  // Linked: no failure counted. Then the link is gone: the seventh failure
  // in a row goes back to access point.
  WriteFile(Path("/board/state/wifi/link"), "FacNet\n");
  StdoutOf([&] { DEVMRouterScanStep("FacNet", &failed); });
  EXPECT_EQ(0u, failed);
  ::unlink(Path("/board/state/wifi/link").c_str());
  for (int i = 1; i <= 6; ++i) {
    StdoutOf([&] { DEVMRouterScanStep("FacNet", &failed); });
    EXPECT_EQ(static_cast<u32>(i), failed);
    EXPECT_EQ(1u, DEVM_GetWifiMode());
  }
  // The seventh failure is printed as 7 before the count returns to 0, so a later attempt starts
  // afresh from access-point mode.
  std::string out = StdoutOf([&] { DEVMRouterScanStep("FacNet", &failed); });
  EXPECT_EQ(0u, failed);
  EXPECT_EQ(0u, DEVM_GetWifiMode());
  EXPECT_NE(std::string::npos, out.find("ulStaCnntFailedCount:7")) << out;
}

}  // namespace
