// The configuration file: its exact layout, round trips, the load's
// tolerance of bad items, atomic saves and the clock's time-zone reader.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "cfg_fixture.h"
#include "datm/datm_param.h"
#include "runtime/bsp_time.h"

// Drives the save and load code against a real file on the test board and checks both the text on
// disk and the two global records, g_stDatmCfgInfo and g_MediaInfo. The fixture zeroes these
// records and rebuilds the index before each test, so a test that needs a full file first calls
// DATM_CfgReset, which fills the records with defaults and writes them out. From there a test
// edits either the records and saves, or the file text and loads, and then compares the other
// side. Calls that print run inside Captured, which also lets a test look at the message.
class CfgFileTest : public CfgTest {};

TEST_F(CfgFileTest, DefaultsFileMatchesTheGoldenFileByteForByte) {
  cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgReset()); });
  const std::string golden = ReadFile(std::string(CAM_SOURCE_DIR) + "/tests/datm/cfg_defaults_golden.xml");
  // An absent file reads as empty text, so without this stop a missing golden file would equal a
  // configuration file that was never written.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(golden, CfgText());
  // xmllint prints nothing for well-formed XML, and its errors are redirected into the compared
  // output.
  EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));
  // Owner-only: the file holds the WiFi, administrator and cloud secrets.
  struct stat st {};
  ASSERT_EQ(0, ::stat(CfgPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The clock reads the zone at index 38 of its line.
  size_t line = golden.find("<val name=\"web.timezone\"");
  ASSERT_NE(std::string::npos, line);
  // The opening tag is 38 characters long: 11 before the key, 12 for web.timezone and 15 for the
  // rest with INT32. Another key or type name would shift the value. Comparing six characters
  // takes in the bracket after 28800, so a longer number fails too.
  EXPECT_EQ("28800<", golden.substr(line + 38, 6));
}

TEST_F(CfgFileTest, ValuesRoundTripThroughTheFile) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  // Holds the five characters that XML must escape, so a save that misses one, or a load that does
  // not turn it back, shows up.
  std::strcpy(g_stDatmCfgInfo.szDftUser, "a<b&c\"d'e>f");
  std::strcpy(g_stDatmCfgInfo.szS3Bucket, "");
  g_stDatmCfgInfo.slTimeZone = -3600;
  g_stDatmCfgInfo.slS3TimeZone = -43200000;
  g_MediaInfo.slParkingFrmRate = -100;
  // Four different values, so elements stored in the wrong order would be noticed.
  const u32 rect[4] = {1, 2, 9998, 9999};
  std::memcpy(g_MediaInfo.aulVidClipRect, rect, sizeof rect);
  // The parameter bus refuses updates of this value, yet it is persistent, so the test sets it in
  // the record directly and expects it in the file.
  g_MediaInfo.ulEventTime = 1;
  ASSERT_EQ(0u, SYSM_SaveSysConfig());
  const std::string text = CfgText();
  EXPECT_NE(std::string::npos, text.find("<val name=\"web.dftuser\" type=\"CHAR\" CharLen=\"64\">a&lt;b&amp;c&quot;d&apos;e&gt;f</val>\n"));
  EXPECT_NE(std::string::npos, text.find("<val name=\"web.s3bucket\" type=\"CHAR\" CharLen=\"64\"/>\n"));
  EXPECT_NE(std::string::npos, text.find("<cfg name=\"media.vidcliprect\" NumOfInst=\"4\">\n<val InstID=\"0\" type=\"UINT32\">1</val>\n"));
  EXPECT_NE(std::string::npos, text.find("<val name=\"media.eventtime\" type=\"UINT32\">1</val>\n"));
  EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));
  u32 zone = 0;
  ASSERT_EQ(0u, bsp_GetTimeZoneFromCfg(&zone));
  // The reader hands the zone back in an unsigned word; the cast recovers the negative number from
  // the same bits.
  EXPECT_EQ(-3600, static_cast<i32>(zone));

  // Copies are kept and both records cleared, so the non-zero values compared after the load can
  // only have come from the file.
  const DATM_S_CFG_INFO savedCfg = g_stDatmCfgInfo;
  const MEDIA_S_INFO savedMedia = g_MediaInfo;
  std::memset(&g_stDatmCfgInfo, 0, sizeof g_stDatmCfgInfo);
  std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);
  cfgtest::Captured([] { ASSERT_EQ(0, SYSM_LoadConfig()); });
  EXPECT_STREQ(savedCfg.szDftUser, g_stDatmCfgInfo.szDftUser);
  EXPECT_STREQ("", g_stDatmCfgInfo.szS3Bucket);
  EXPECT_STREQ(savedCfg.szPassword, g_stDatmCfgInfo.szPassword);
  EXPECT_EQ(-3600, g_stDatmCfgInfo.slTimeZone);
  EXPECT_EQ(-43200000, g_stDatmCfgInfo.slS3TimeZone);
  EXPECT_EQ(-100, g_MediaInfo.slParkingFrmRate);
  EXPECT_EQ(0, std::memcmp(rect, g_MediaInfo.aulVidClipRect, sizeof rect));
  EXPECT_EQ(savedMedia.ulEventTime, g_MediaInfo.ulEventTime);
  EXPECT_EQ(savedMedia.ulSpeakerValue, g_MediaInfo.ulSpeakerValue);
  EXPECT_STREQ("11.8", g_MediaInfo.szPowerGuardValue);
}

// Each case edits a saved defaults file and loads it over known values.
struct LoadCase {
  // Labels a failure, and the name "binary zero" also selects a special edit in the loop below, so
  // renaming that case drops its edit.
  const char* name;
  const char* from;  // text replaced in the saved file ("" for none)
  const char* to;
  // A skipped item still gives 0; -1 means the file as a whole was refused and no value was taken
  // from it.
  i32 result;
  i32 zone;          // web.timezone after the load
  u32 speaker;       // media.speakervlaue after the load
  const char* lang;  // web.lang after the load
  u32 rect2;         // third word of media.vidcliprect after the load
};

TEST_F(CfgFileTest, LoadSkipsBadItemsOneByOne) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  const std::string saved = CfgText();
  const char* kZone = "<val name=\"web.timezone\" type=\"INT32\">28800</val>";
  const char* kSpeaker = "<val name=\"media.speakervlaue\" type=\"UINT32\">100</val>";
  const char* kLang = "<val name=\"web.lang\" type=\"CHAR\" CharLen=\"32\">zh_CN</val>";
  const char* kRect2 = "<val InstID=\"2\" type=\"UINT32\">10000</val>";
  // CharLen 64 leaves room for all 40 letters, so the cut comes from the 32-byte field: 31 letters
  // and the terminator remain.
  const std::string longLang(40, 'L');
  const std::string longLangLine = "<val name=\"web.lang\" type=\"CHAR\" CharLen=\"64\">" + longLang + "</val>";
  // The type written in the file and the registry range both have to accept a value. 300 as UINT8
  // must not wrap to 44, which the speaker range would let through; 101 fits UINT32 but exceeds
  // the limit of 100; 40 as UINT8 is fine for a UINT32 field. One bad item leaves its own field
  // alone while its neighbours still load.
  const LoadCase cases[] = {
      {"file as saved", "", "", 0, 28800, 100, "zh_CN", 10000},
      {"root not Root", "<cfg name=\"Root\">", "<cfg name=\"Other\">", -1, 1, 1, "xx", 1},
      {"no CameraCfg", "<cfg name=\"CameraCfg\">", "<cfg name=\"Camera\">", 0, 1, 1, "xx", 1},
      {"name case ignored", kZone, "<val name=\"WEB.TIMEZONE\" type=\"INT32\">-7200</val>", 0, -7200, 100, "zh_CN", 10000},
      {"UINT8 300 skipped", kSpeaker, "<val name=\"media.speakervlaue\" type=\"UINT8\">300</val>", 0, 28800, 1, "zh_CN", 10000},
      {"UINT8 in range", kSpeaker, "<val name=\"media.speakervlaue\" type=\"UINT8\">40</val>", 0, 28800, 40, "zh_CN", 10000},
      {"out of registry range", kSpeaker, "<val name=\"media.speakervlaue\" type=\"UINT32\">101</val>", 0, 28800, 1, "zh_CN", 10000},
      {"zone out of range", kZone, "<val name=\"web.timezone\" type=\"INT32\">999999</val>", 0, 1, 100, "zh_CN", 10000},
      {"text type on a number", kZone, "<val name=\"web.timezone\" type=\"CHAR\" CharLen=\"64\">3600</val>", 0, 1, 100, "zh_CN", 10000},
      {"number type on a text", kLang, "<val name=\"web.lang\" type=\"UINT32\">5</val>", 0, 28800, 100, "xx", 10000},
      {"unknown type", kZone, "<val name=\"web.timezone\" type=\"FLOAT\">1</val>", 0, 1, 100, "zh_CN", 10000},
      {"long text cut", kLang, longLangLine.c_str(), 0, 28800, 100, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", 10000},
      {"array element missing", kRect2, "", 0, 28800, 100, "zh_CN", 1},
      {"array element above range", kRect2, "<val InstID=\"2\" type=\"UINT32\">10001</val>", 0, 28800, 100, "zh_CN", 1},
      {"unknown key ignored", kZone, "<val name=\"web.nosuch\" type=\"INT32\">5</val>", 0, 1, 100, "zh_CN", 10000},
      {"truncated file", "</cfg>\n</cfg>\n", "", -1, 1, 1, "xx", 1},
      {"binary zero", "", "", -1, 1, 1, "xx", 1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replace returns the text unchanged when it finds no match, so the search strings above must
    // equal the saved lines exactly, or the case would load an unedited file.
    std::string text = *c.from ? cfgtest::Replace(saved, c.from, std::string(c.to)) : saved;
    // The table's plain C strings end at a zero byte, so this text is built here with its length
    // given: 4 letters, the zero and 4 more letters make 9.
    if (std::string(c.name) == "binary zero") text = cfgtest::Replace(saved, "CameraCfg", std::string("Came\0aCfg", 9));
    WriteFile(CfgPath(), text);
    // These starting values differ from the file's 28800, 100, zh_CN and 10000. A field that still
    // holds 1 or xx after the load was therefore skipped, not loaded.
    g_stDatmCfgInfo.slTimeZone = 1;
    g_MediaInfo.ulSpeakerValue = 1;
    std::strcpy(g_stDatmCfgInfo.szLang, "xx");
    g_MediaInfo.aulVidClipRect[2] = 1;
    i32 rc = 0;
    cfgtest::Captured([&] { rc = SYSM_LoadConfig(); });
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.zone, g_stDatmCfgInfo.slTimeZone);
    EXPECT_EQ(c.speaker, g_MediaInfo.ulSpeakerValue);
    EXPECT_STREQ(c.lang, g_stDatmCfgInfo.szLang);
    EXPECT_EQ(c.rect2, g_MediaInfo.aulVidClipRect[2]);
  }
}

TEST_F(CfgFileTest, VolatileValuesNeverEnterOrLeaveTheFile) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  g_stDatmCfgInfo.ulUserConnectNum = 3;
  ASSERT_EQ(0u, SYSM_SaveConfig());
  EXPECT_EQ(std::string::npos, CfgText().find("web.userconnectnum"));
  EXPECT_EQ(std::string::npos, CfgText().find("hwinf."));
  // Plants the item by hand directly under CameraCfg, among the items a load does read, with 9
  // against the live 3.
  WriteFile(CfgPath(), cfgtest::Replace(CfgText(), "<cfg name=\"CameraCfg\">\n",
                               "<cfg name=\"CameraCfg\">\n<val name=\"web.userconnectnum\" type=\"UINT32\">9</val>\n"));
  cfgtest::Captured([] { EXPECT_EQ(0, SYSM_LoadConfig()); });
  EXPECT_EQ(3u, g_stDatmCfgInfo.ulUserConnectNum);
}

// The fresh board has no configuration file. The load must then fail without clearing the record
// or filling in defaults.
TEST_F(CfgFileTest, MissingFileFailsTheLoadAndChangesNothing) {
  g_stDatmCfgInfo.slTimeZone = 77;
  std::string out = cfgtest::Captured([] { EXPECT_EQ(-1, SYSM_LoadConfig()); });
  EXPECT_NE(std::string::npos, out.find("ERROR: Parse XMLConfig File Err!"));
  EXPECT_EQ(77, g_stDatmCfgInfo.slTimeZone);
}

TEST_F(CfgFileTest, SaveFailureIsReportedAndKeepsTheOldFile) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  const std::string before = CfgText();
  // A folder in the way of the temporary file makes the save fail.
  ASSERT_EQ(0, ::mkdir((CfgPath() + ".tmp").c_str(), 0700));
  // With something inside it, the folder cannot be removed by a plain unlink, rmdir or remove, so
  // the save cannot clear its way.
  ASSERT_EQ(0, ::mkdir((CfgPath() + ".tmp/x").c_str(), 0700));
  // Differs from the saved 28800, so a file written in spite of the error would not match the old
  // text.
  g_stDatmCfgInfo.slTimeZone = 0;
  std::string out = cfgtest::Captured([] { EXPECT_EQ(1u, SYSM_SaveSysConfig()); });
  EXPECT_NE(std::string::npos, out.find("Serialize ConfigParam XML File Err!"));
  EXPECT_EQ(before, CfgText());
}

TEST_F(CfgFileTest, PowerCutDuringSavesNeverLeavesABrokenFile) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  // The fixed seed repeats the same series of delays, 200 to 3199 microseconds, in each run; where
  // in a save the kill lands still depends on scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // Text still in the buffer would be copied into the child by fork and could be printed twice.
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child has its own copy of the records and never leaves this loop, so it cannot run on
    // into the checks below; only the kill ends it.
    if (pid == 0) {
      // Saves as fast as it can, each with another value.
      for (u32 i = 0;; ++i) {
        // The remainder stays within 0 to 86399, inside the registry range for the zone, so the
        // load does not skip it.
        g_stDatmCfgInfo.slTimeZone = static_cast<i32>(i % 86400);
        std::snprintf(g_stDatmCfgInfo.szS3Bucket, 64, "bucket-%u", i);
        SYSM_SaveConfig();
      }
    }
    ::usleep(200 + rng() % 3000);
    ::kill(pid, SIGKILL);
    // Waiting until the child is gone means no save is still under way when the file is read, and
    // no dead process is left behind after a round.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string text = CfgText();
    ASSERT_FALSE(text.empty()) << "round " << round;
    // These two closing tags end the file, so their absence would show a file that was cut short.
    ASSERT_NE(std::string::npos, text.find("</cfg>\n</cfg>\n")) << "round " << round;
    i32 rc = 0;
    cfgtest::Captured([&] { rc = SYSM_LoadConfig(); });
    ASSERT_EQ(0, rc) << "round " << round;
    // Runs the external check in rounds 0, 50, 100 and 150 only, as each one starts another
    // process.
    if (round % 50 == 0) {
      EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));
    }
  }
  EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));
}

// The result keeps a missing file (-1) apart from a file that does not set the flag (0).
TEST_F(CfgFileTest, CarCustomVerFlag) {
  const std::string path = Path("/usr/cfg/CarCustomVer");
  struct Case {
    const char* content;  // null: no file
    i32 expect;
  } cases[] = {{nullptr, -1}, {"", 0}, {"0\n", 0}, {"ver=1\n", 1}};
  for (const Case& c : cases) {
    ::unlink(path.c_str());
    // Null leaves the file deleted, while an empty string still creates an empty file; the two
    // expect different results.
    if (c.content) WriteFile(path, c.content);
    i32 rc = 0;
    cfgtest::Captured([&] { rc = SYSM_GetCarCustomVer(); });
    // Streaming a null character pointer is undefined, so the case without a file prints a
    // substitute.
    EXPECT_EQ(c.expect, rc) << (c.content ? c.content : "(none)");
  }
}

// The index is addressed by parameter id and points at the live fields themselves, so a load or
// save through it works directly on the records.
TEST_F(CfgFileTest, IndexRowsFollowTheRegistry) {
  const SYSM_S_CFG_INDEX& zone = m_astSysConfigIndexTable[DATM_ID_WEB_TIMEZONE];
  EXPECT_EQ(&g_stDatmCfgInfo.slTimeZone, zone.pvVariable);
  ASSERT_NE(nullptr, zone.pstFieldDefine);
  EXPECT_STREQ("web.timezone", zone.pstFieldDefine->szKey);
  // Limits are kept as unsigned words, so a negative one appears as its bit pattern: -86400 is
  // 0xfffeae80.
  EXPECT_EQ(static_cast<u32>(-86400), zone.pstFieldDefine->ulMin);
  const SYSM_S_CFG_INDEX& lang = m_astSysConfigIndexTable[DATM_ID_WEB_LANG];
  // For a text the limits are lengths, not values: 0 up to the field size of 32 bytes.
  EXPECT_EQ(0u, lang.pstFieldDefine->ulMin);
  EXPECT_EQ(32u, lang.pstFieldDefine->ulMax);
  EXPECT_EQ(1u, m_astSysConfigIndexTable[DATM_ID_HWINF_CAMMODEL].ulVolatile);
  EXPECT_EQ(4u, m_astSysConfigIndexTable[DATM_ID_MEDIA_VIDCLIPRECT].pstFieldDefine->ulCount);
  // These ids have no registry row. Their entries exist but hold null pointers, so code that walks
  // the table must test for null before using one.
  for (u32 id : {0u, 1u, 13u, 14u, 46u, 67u, 85u, 102u}) {
    EXPECT_EQ(nullptr, m_astSysConfigIndexTable[id].pvVariable) << id;
    EXPECT_EQ(nullptr, m_astSysConfigIndexTable[id].pstFieldDefine) << id;
  }
}

TEST_F(CfgFileTest, SysCfgTaskSavesOnMessage6000) {
  // No defaults are written first, so the file found below can only come from the handled message.
  g_stDatmCfgInfo.slTimeZone = 7200;
  BSP_S_MSG msg{};
  msg.usMsgID = SYSM_SAVE_SYS_CONFIG;
  std::string out = cfgtest::Captured([&] { SYSM_SysCfgHandleMessage(&msg); });
  EXPECT_NE(std::string::npos, out.find("recv SYSM_SAVE_SYS_CONFIG msg!"));
  EXPECT_NE(std::string::npos, CfgText().find("<val name=\"web.timezone\" type=\"INT32\">7200</val>\n"));
  // Other ids are ignored.
  ::unlink(CfgPath().c_str());
  // The file has just been deleted and a save would create it again, so empty text proves that
  // this id started none.
  msg.usMsgID = 6001;
  cfgtest::Captured([&] { SYSM_SysCfgHandleMessage(&msg); });
  EXPECT_EQ("", CfgText());
}
