// The configuration providers end to end: requests through the parameter
// bus to a CFGPVD task that serves queue 5, the stored fields, the
// configuration file and the access-point file.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "cfg_fixture.h"
#include "datm/datm_center.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "datm/datm_provider_cfg.h"
#include "runtime/bsp_time.h"

namespace {
constexpr u16 kProviderStop = 0xFFFF;
}

class CfgBusTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    DATM_Init();
    DATMClearRegistry();
    u32 id = BSP_NO_QUEUE;
    ASSERT_EQ(0u, q_create("CFGPVD", 100, 0, &id));
    savedQueue_ = m_ulQueueIDs[DATM_CFGPVD_QUEUE];
    m_ulQueueIDs[DATM_CFGPVD_QUEUE] = id;
    cfgtest::Captured([] { DATM_CfgReset(); });
    DATM_PeerCallClear();
    // What the CFGPVD task does: register the providers, then serve queue 5.
    DATM_CfgProviderRegisterAll();
    task_ = std::thread([] {
      for (;;) {
        BSP_S_MSG msg;
        if (ReceiveMessage(DATM_CFGPVD_QUEUE, BSP_MSG_WAIT, 0, &msg) != 0) continue;
        if (msg.usMsgID == kProviderStop) break;
        DATMCfgProviderHandleMsg(&msg);
      }
    });
  }
  void TearDown() override {
    SendMessage(0, DATM_CFGPVD_QUEUE, kProviderStop, 0, 0, 0);
    task_.join();
    q_delete(m_ulQueueIDs[DATM_CFGPVD_QUEUE]);
    m_ulQueueIDs[DATM_CFGPVD_QUEUE] = savedQueue_;
    DATMClearRegistry();
    CfgTest::TearDown();
  }
  // One-value update and query (output captured).
  static u32 Update(u32 id, const void* value, u32 len) {
    u32 rc = 0;
    cfgtest::Captured([&] {
      u32 ids[] = {id};
      void* values[] = {const_cast<void*>(value)};
      u32 lens[] = {len};
      rc = DATM_UpdateProvider(1, ids, values, lens);
    });
    return rc;
  }
  static u32 UpdateU32(u32 id, u32 v) { return Update(id, &v, 4); }
  static u32 UpdateText(u32 id, const std::string& text, u32 field = 64) {
    std::vector<char> buf(field, 0);
    std::copy(text.begin(), text.end(), buf.begin());
    return Update(id, buf.data(), field);
  }
  static u32 Query(u32 id, void* buffer, u32 len) {
    u32 rc = 0;
    cfgtest::Captured([&] {
      u32 ids[] = {id};
      void* bufs[] = {buffer};
      u32 lens[] = {len};
      rc = DATM_QueryProvider(1, ids, bufs, lens);
    });
    return rc;
  }
  static bool Called(const std::string& call) {
    auto log = DATM_PeerCallLog();
    return std::find(log.begin(), log.end(), call) != log.end();
  }

  std::thread task_;
  u32 savedQueue_ = BSP_NO_QUEUE;
};

TEST_F(CfgBusTest, OnlyAChangedPersistentValueRewritesTheFile) {
  ino_t first = CfgInode();
  ASSERT_NE(0u, first);
  // The stored switch again: accepted, stored, no save.
  EXPECT_EQ(0u, UpdateU32(DATM_ID_MEDIA_MICSWITCH, 1));
  EXPECT_EQ(first, CfgInode());
  // A row without apply function, same value: no save either.
  EXPECT_EQ(0u, UpdateU32(DATM_ID_MEDIA_EVENTBEFORETIME, 5));
  EXPECT_EQ(first, CfgInode());
  // A status value never saves.
  EXPECT_EQ(0u, UpdateU32(DATM_ID_MEDIA_GPSSTATE, 3));
  EXPECT_EQ(3u, g_MediaInfo.ulGpsState);
  EXPECT_EQ(first, CfgInode());
  // A new value: one save with it.
  EXPECT_EQ(0u, UpdateU32(DATM_ID_MEDIA_MICSWITCH, 0));
  EXPECT_NE(first, CfgInode());
  EXPECT_NE(std::string::npos, CfgText().find("<val name=\"media.micswitch\" type=\"UINT32\">0</val>\n"));
  EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));
}

TEST_F(CfgBusTest, UpdateAcrossTwoProvidersStoresAndSavesBoth) {
  char lang[32] = "en_US";
  u32 speaker = 40;
  u32 ids[] = {DATM_ID_WEB_LANG, DATM_ID_MEDIA_SPEAKERVLAUE};
  void* values[] = {lang, &speaker};
  u32 lens[] = {32, 4};
  u32 rc = 1;
  cfgtest::Captured([&] { rc = DATM_UpdateProvider(2, ids, values, lens); });
  EXPECT_EQ(0u, rc);
  EXPECT_STREQ("en_US", g_stDatmCfgInfo.szLang);
  EXPECT_EQ(40u, g_MediaInfo.ulSpeakerValue);
  EXPECT_TRUE(Called("aud_set_volume(40)"));
  EXPECT_TRUE(Called("aud_play_Request(2)"));
  const std::string text = CfgText();
  EXPECT_NE(std::string::npos, text.find(">en_US</val>"));
  EXPECT_NE(std::string::npos, text.find("<val name=\"media.speakervlaue\" type=\"UINT32\">40</val>"));
}

TEST_F(CfgBusTest, RefusedUpdateLeavesNothingForALaterSave) {
  // Speaker (applied first in table order) and an overlay cover of 2,
  // which passes the registry but is refused by its apply function.
  u32 speaker = 40, cover = 2;
  u32 ids[] = {DATM_ID_MEDIA_SPEAKERVLAUE, DATM_ID_MEDIA_OSDCOVER};
  void* values[] = {&speaker, &cover};
  u32 lens[] = {4, 4};
  ino_t before = CfgInode();
  u32 rc = 0;
  cfgtest::Captured([&] { rc = DATM_UpdateProvider(2, ids, values, lens); });
  EXPECT_EQ(0x170009u, rc);
  EXPECT_EQ(100u, g_MediaInfo.ulSpeakerValue);
  EXPECT_EQ(1u, g_MediaInfo.ulOsdCover);
  EXPECT_EQ(before, CfgInode());
  // A refused access-point password (too short) is not left in the record
  // by its apply function, and the access-point file is untouched.
  const std::string hostapd = ReadFile(Path("/usr/bin/rtl_hostapd.conf"));
  EXPECT_EQ(0x170009u, UpdateText(DATM_ID_WEB_PASSWORD, "short"));
  EXPECT_STREQ("5813579246", g_stDatmCfgInfo.szPassword);
  EXPECT_EQ(hostapd, ReadFile(Path("/usr/bin/rtl_hostapd.conf")));
  // The next save writes none of the refused values.
  EXPECT_EQ(0u, UpdateText(DATM_ID_WEB_LANG, "de_DE", 32));
  const std::string text = CfgText();
  EXPECT_NE(std::string::npos, text.find("<val name=\"media.speakervlaue\" type=\"UINT32\">100</val>"));
  EXPECT_NE(std::string::npos, text.find(">5813579246</val>"));
  EXPECT_EQ(std::string::npos, text.find(">short</val>"));
}

TEST_F(CfgBusTest, BadRequestsFailAndChangeNothing) {
  ino_t before = CfgInode();
  const DATM_S_CFG_INFO cfg = g_stDatmCfgInfo;
  const MEDIA_S_INFO media = g_MediaInfo;
  char empty[64] = {0};
  EXPECT_EQ(0x170009u, Update(DATM_ID_WEB_DFTUSER, empty, 0));
  EXPECT_EQ(0x170009u, UpdateU32(DATM_ID_WEB_TIMEZONE, 86401));
  EXPECT_EQ(0x170009u, UpdateU32(DATM_ID_MEDIA_OSDOFF, 7));
  EXPECT_EQ(0x170009u, UpdateText(DATM_ID_WEB_USERNAME, "cam\nwpa=0"));
  EXPECT_EQ(0x170009u, UpdateU32(DATM_ID_MEDIA_EVENTTIME, 1));  // no provider: off the bus
  // Ids inside a provider range without a row: accepted, nothing changes.
  EXPECT_EQ(0u, UpdateU32(DATM_ID_STORAGER, 5));
  EXPECT_EQ(0u, UpdateU32(85, 5));
  u32 untouched = 0xABABABAB;
  EXPECT_EQ(0u, Query(48, &untouched, 4));
  EXPECT_EQ(0xABABABABu, untouched);
  EXPECT_EQ(0, std::memcmp(&cfg, &g_stDatmCfgInfo, sizeof cfg));
  EXPECT_EQ(0, std::memcmp(&media, &g_MediaInfo, sizeof media));
  EXPECT_EQ(before, CfgInode());
}

TEST_F(CfgBusTest, UsernameIsQueriedLiveFromTheAccessPointFile) {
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

TEST_F(CfgBusTest, AccessPointPasswordRewritesTheHostapdFile) {
  EXPECT_EQ(0u, UpdateText(DATM_ID_WEB_PASSWORD, "n3w-Passw0rd"));
  const std::string conf = ReadFile(Path("/usr/bin/rtl_hostapd.conf"));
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

TEST_F(CfgBusTest, ClockReadsTheZoneSavedByAnUpdate) {
  ASSERT_EQ(0u, UpdateU32(DATM_ID_WEB_TIMEZONE, static_cast<u32>(-3600)));
  u32 zone = 0;
  ASSERT_EQ(0u, bsp_GetTimeZoneFromCfg(&zone));
  EXPECT_EQ(-3600, static_cast<i32>(zone));
  i32 queried = 0;
  EXPECT_EQ(0u, Query(DATM_ID_WEB_TIMEZONE, &queried, 4));
  EXPECT_EQ(-3600, queried);
}

TEST_F(CfgBusTest, BitRateIsAWordOfTheCaptureRecord) {
  EXPECT_EQ(0u, UpdateU32(DATM_ID_MEDIA_BIGRATE, 4096));
  EXPECT_TRUE(Called("QVCam_RC_SetBR(0,4096)"));
  MEDIA_S_CAP_INFO cap{};
  EXPECT_EQ(0u, Query(DATM_ID_MEDIA_CAPINFO, &cap, sizeof cap));
  EXPECT_EQ(4096u, cap.ulBigBitRate);
  // The encoder refuses: nothing is stored.
  DATM_PeerSetResult("QVCam_RC_SetBR", 5);
  EXPECT_EQ(0x170009u, UpdateU32(DATM_ID_MEDIA_SMALLRATE, 512));
  EXPECT_EQ(0u, g_MediaInfo.stCapInfo.ulSmallBitRate);
}

TEST_F(CfgBusTest, FailedSaveFailsTheUpdateAndKeepsTheOldValue) {
  const std::string before = CfgText();
  ASSERT_EQ(0, ::mkdir((CfgPath() + ".tmp").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((CfgPath() + ".tmp/x").c_str(), 0700));
  EXPECT_EQ(0x170009u, UpdateU32(DATM_ID_MEDIA_VIDFILETIME, 5));
  EXPECT_EQ(3u, g_MediaInfo.ulVidFileTime);
  EXPECT_EQ(before, CfgText());
}
