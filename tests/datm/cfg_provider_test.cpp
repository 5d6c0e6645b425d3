// The configuration providers end to end: requests through the parameter
// bus to a CFGPVD task that serves queue 5, the stored fields, the
// configuration file and the neighbour calls.
#include <sys/stat.h>

#include <algorithm>

#include "cfg_bus_fixture.h"
#include "datm/datm_param.h"
#include "runtime/bsp_time.h"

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
  // An access-point password that the WiFi control stores and then refuses
  // is not left in the record.
  DATM_CfgPeers().pfWifiPasswordModify = [](const char* p) {
    std::snprintf(g_stDatmCfgInfo.szPassword, sizeof g_stDatmCfgInfo.szPassword, "%s", p);
    return 1u;
  };
  EXPECT_EQ(0x170009u, UpdateText(DATM_ID_WEB_PASSWORD, "short"));
  EXPECT_STREQ("5813579246", g_stDatmCfgInfo.szPassword);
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
  cfgtest::PeerSetResult("QVCam_RC_SetBR", 5);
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
