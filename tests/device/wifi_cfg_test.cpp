// The WiFi control's configuration items behind the parameter registry: the
// access point's name read live from its file, a new password rewriting the
// file, a refused one leaving it alone, and the defaults' password step.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "datm/cfg_bus_fixture.h"
#include "datm/datm_param.h"
#include "device/wifi_ap.h"

namespace {

class WifiCfgTest : public CfgTest {
 protected:
  void LinkPeers() override { DEVM_LinkWifiCfgPeers(); }
};

class WifiCfgBusTest : public CfgBusTest {
 protected:
  void LinkPeers() override { DEVM_LinkWifiCfgPeers(); }
  std::string Hostapd() const { return ReadFile(Path("/usr/bin/rtl_hostapd.conf")); }
};

TEST_F(WifiCfgTest, DefaultPasswordReachesTheAccessPointFileUnprinted) {
  WriteFile(Path("/usr/cfg/dftsecret.cfg"), "appassword=Secret-AP-77\nadminpassword=Adm1n-Secret\n");
  std::string out = cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgReset()); });
  EXPECT_NE(std::string::npos, ReadFile(Path("/usr/bin/rtl_hostapd.conf")).find("\nwpa_passphrase=Secret-AP-77\n"));
  EXPECT_EQ(std::string::npos, out.find("Secret-AP-77"));
}

TEST_F(WifiCfgTest, FailedPasswordStepRestoresTheAccessPointFile) {
  // A model without a row has no default access-point name, so the
  // password cannot be applied.
  g_ProductModel = SYSM_MODEL_NONE;
  WriteFile(Path("/usr/bin/rtl_hostapd.conf"), "broken\n");
  u32 rc = 9;
  cfgtest::Captured([&] { rc = DATMCfgSetDefault(&g_stDatmCfgInfo); });
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(ReadFile(Path("/usr/bin/rtl_hostapd_bak.conf")), ReadFile(Path("/usr/bin/rtl_hostapd.conf")));
  ::unlink(Path("/usr/bin/rtl_hostapd_bak.conf").c_str());
  cfgtest::Captured([&] { rc = DATMCfgSetDefault(&g_stDatmCfgInfo); });
  EXPECT_EQ(1u, rc);
}

TEST_F(WifiCfgBusTest, UsernameIsQueriedLiveFromTheAccessPointFile) {
  char small[63];
  std::memset(small, 0xAB, sizeof small);
  EXPECT_EQ(0x170009u, Query(DATM_ID_WEB_USERNAME, small, sizeof small));
  EXPECT_TRUE(std::all_of(small, small + sizeof small, [](char c) { return c == static_cast<char>(0xAB); }));

  WriteFile(Path("/usr/bin/rtl_hostapd.conf"), "interface=wlan0\nssid=Cam_Renamed\nchannel=6\n");
  ino_t before = CfgInode();
  char name[64];
  EXPECT_EQ(0u, Query(DATM_ID_WEB_USERNAME, name, sizeof name));
  EXPECT_STREQ("Cam_Renamed", name);
  // The record follows the file, and the change is saved.
  EXPECT_STREQ("Cam_Renamed", g_stDatmCfgInfo.szUserName);
  EXPECT_NE(before, CfgInode());
  EXPECT_NE(std::string::npos, CfgText().find(">Cam_Renamed</val>"));
}

TEST_F(WifiCfgBusTest, AccessPointPasswordRewritesTheHostapdFile) {
  // Too short: refused, neither the record nor the file changes.
  const std::string hostapd = Hostapd();
  EXPECT_EQ(0x170009u, UpdateText(DATM_ID_WEB_PASSWORD, "short"));
  EXPECT_STREQ("5813579246", g_stDatmCfgInfo.szPassword);
  EXPECT_EQ(hostapd, Hostapd());

  EXPECT_EQ(0u, UpdateText(DATM_ID_WEB_PASSWORD, "n3w-Passw0rd"));
  const std::string conf = Hostapd();
  EXPECT_NE(std::string::npos, conf.find("\nssid=Nelo_Zolva_Tarn2S\nchannel=6\n"));
  EXPECT_NE(std::string::npos, conf.find("\nwpa_passphrase=n3w-Passw0rd\n#bridge=br0\n"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(Path("/usr/bin/rtl_hostapd.conf").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(std::string::npos, CfgText().find(">n3w-Passw0rd</val>"));
  // A new name is stored; the file follows with the next password.
  EXPECT_EQ(0u, UpdateText(DATM_ID_WEB_USERNAME, "Cam_Two"));
  EXPECT_STREQ("Cam_Two", g_stDatmCfgInfo.szUserName);
}

}  // namespace
