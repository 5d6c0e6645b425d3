// Defaults, the reset flag and the start-up decision between loading and
// resetting the configuration; the quiet reboot.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "datm/datm_default.h"
#include "datm/datm_param.h"
#include "sysm/sysm_log.h"
#include "trace_ring.h"

// Checks how a start chooses between loading the saved configuration and writing the defaults. The
// tests prepare the flag file and the configuration file, run the start-up or reset function, and
// then look at the global records, the rewritten files, the console output and the log of board
// commands. The process does not restart between two simulated starts, so a test clears global
// records with memset where old values could hide a failed load. The command log keeps growing
// within a test, which is why reboots are counted and not just searched for.
class CfgDefaultTest : public CfgTest {
 protected:
  std::string FlagPath() const { return Path("/usr/cfg/dftflag"); }
  // The expected defaults are a file in the source tree, compared byte for byte, so a changed
  // default needs that file changed too.
  std::string Golden() const {
    return ReadFile(std::string(CAM_SOURCE_DIR) + "/tests/datm/cfg_defaults_golden.xml");
  }
  // Counts the places where the text occurs. The search goes on one character after each hit, so
  // overlapping hits count as well.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(CfgDefaultTest, FlagFileDecidesAndIsRewritten) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    u32 result;
    const char* after;
    // Only "default" with nothing after it asks for a reset, and only then is the file left as it
    // was; the reset itself writes "normal" later. The other contents, and a missing file, end as
    // "normal" with result 0.
    u32 parking;
  } cases[] = {
      {"quiet reboot in parking", "default\n quietreboot\n parking", 0, "normal", 1},
      {"quiet reboot", "default\n quietreboot", 0, "normal", 0},
      {"reset asked", "default", 1, "default", 0},
      {"normal", "normal", 0, "normal", 0},
      {"unknown text", "xyz", 0, "normal", 0},
      {"empty file", "", 0, "normal", 0},
      {"no file", nullptr, 0, "normal", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parking mark is a global that outlives a case; without this the 1 of the first case
    // could show up in the next.
    m_bIsParkingStart = 0;
    ::unlink(FlagPath().c_str());
    if (c.content) WriteFile(FlagPath(), c.content);
    // 9 is no expected result, so a call that never ran cannot pass.
    u32 rc = 9;
    cfgtest::Captured([&] { rc = DATM_IsResetButtonPress(); });
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.after, ReadFile(FlagPath()));
    EXPECT_EQ(c.parking, DATM_IsParkingStart());
  }
}

TEST_F(CfgDefaultTest, ResetFlagRestoresDefaultsAndRestarts) {
  // A configuration with changes, and a reset asked for.
  cfgtest::Captured([] { DATM_CfgReset(); });
  g_stDatmCfgInfo.slTimeZone = -3600;
  std::strcpy(g_stDatmCfgInfo.szS3Bucket, "my-bucket");
  g_MediaInfo.ulGsensorLevel = 50;
  // The changed values must be in the file too, otherwise the comparison with the golden file
  // would not prove that the reset rewrote it.
  ASSERT_EQ(0u, SYSM_SaveConfig());
  WriteFile(FlagPath(), "default");
  std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);  // the start-up clear of the media records

  std::string out = cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgInit()); });
  EXPECT_NE(std::string::npos, out.find("Reset button have been pressed!"));
  EXPECT_EQ(Golden(), CfgText());
  EXPECT_EQ("normal", ReadFile(FlagPath()));
  EXPECT_EQ(1u, Count(CmdLog(), "reboot\n"));
  // xmllint prints nothing for well-formed XML; its error output is joined in, so a complaint
  // makes the text non-empty.
  EXPECT_EQ("", cfgtest::Sh("xmllint --noout '" + CfgPath() + "' 2>&1"));

  // The next start loads the saved defaults and does not restart.
  std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);
  out = cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgInit()); });
  EXPECT_NE(std::string::npos, out.find("Load system config success..."));
  EXPECT_EQ(28800, g_stDatmCfgInfo.slTimeZone);
  EXPECT_STREQ("", g_stDatmCfgInfo.szS3Bucket);
  EXPECT_EQ(100u, g_MediaInfo.ulSpeakerValue);
  // Still 1, the reboot of the first start: the flag now reads "normal", so the second start added
  // none.
  EXPECT_EQ(1u, Count(CmdLog(), "reboot\n"));
}

TEST_F(CfgDefaultTest, DefaultsDependOnTheProductModel) {
  struct Case {
    u32 model;
    const char* zoneLine;
    const char* format;
    const char* lang;
    const char* startSound;
    const char* standby;
  } cases[] = {
      {102, ">3600<", "dd/MM/yyyy HH:mm:ss", "fr_FR", "startsoundoff\" type=\"UINT32\">1<",
       "parkingStbyTimeLvl\" type=\"INT32\">-1<"},
      {11, ">28800<", "yyyy-MM-dd HH:mm:ss", "zh_CN", "startsoundoff\" type=\"UINT32\">0<",
       "parkingStbyTimeLvl\" type=\"INT32\">3<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The model has to be set before the reset, which picks the defaults by it.
    g_ProductModel = c.model;
    cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgReset()); });
    const std::string text = CfgText();
    size_t zone = text.find("<val name=\"web.timezone\"");
    ASSERT_NE(std::string::npos, zone);
    // The value must belong to this very item: the name part takes 24 characters and the type
    // attribute 13, so the closing bracket that zoneLine begins with stands at offset 37.
    EXPECT_EQ(zone + 37, text.find(c.zoneLine, zone));
    EXPECT_NE(std::string::npos, text.find(std::string(">") + c.format + "<"));
    EXPECT_NE(std::string::npos, text.find(std::string(">") + c.lang + "<"));
    EXPECT_NE(std::string::npos, text.find(c.startSound));
    EXPECT_NE(std::string::npos, text.find(c.standby));
    EXPECT_NE(std::string::npos, text.find(std::string(">") + SYSM_GetCurDftUserName() + "<"));
  }
}

TEST_F(CfgDefaultTest, UnreadableFileIsKeptAsideAndReplacedByDefaults) {
  // Cut off in the middle of an attribute, so the file cannot be parsed as a whole.
  const std::string junk = "<cfg name=\"Root\">\n<cfg name=\"CameraCfg\">\n<val name=\"web.tim";
  WriteFile(CfgPath(), junk);
  WriteFile(FlagPath(), "normal");
  std::string out = cfgtest::Captured([] { DATM_CfgInit(); });
  EXPECT_NE(std::string::npos, out.find("[Error] Load system config fail"));
  // The damaged file is kept unchanged under the added suffix before the defaults take its place.
  EXPECT_EQ(junk, ReadFile(CfgPath() + ".bad"));
  EXPECT_EQ(Golden(), CfgText());
  EXPECT_EQ("normal", ReadFile(FlagPath()));
  // Unlike a reset by flag, this recovery goes on without a restart.
  EXPECT_EQ(0u, Count(CmdLog(), "reboot"));
}

TEST_F(CfgDefaultTest, DefaultPasswordsAreSettingsAndNeverPrinted) {
  WriteFile(Path("/usr/cfg/dftsecret.cfg"), "appassword=Secret-AP-77\nadminpassword=Adm1n-Secret\n");
  std::string out = cfgtest::Captured([] { EXPECT_EQ(0u, DATM_CfgReset()); });
  EXPECT_STREQ("Secret-AP-77", g_stDatmCfgInfo.szPassword);
  EXPECT_STREQ("Adm1n-Secret", g_stDatmCfgInfo.szAdminPassword);
  EXPECT_EQ(std::string::npos, out.find("Secret-AP-77"));
  EXPECT_EQ(std::string::npos, out.find("Adm1n-Secret"));
  // A value that is not a usable password falls back to the shipped one.
  WriteFile(Path("/usr/cfg/dftsecret.cfg"), "appassword=\nadminpassword=" + std::string(70, 'x') + "\n");
  // Each password falls back on its own: one is empty here, the other has 70 characters.
  cfgtest::Captured([] { DATM_CfgReset(); });
  EXPECT_STREQ("5813579246", g_stDatmCfgInfo.szPassword);
  EXPECT_STREQ("tovek", g_stDatmCfgInfo.szAdminPassword);
}

TEST_F(CfgDefaultTest, QuietRebootInParkingAndTheNextStart) {
  cfgtest::Captured([] {
    // The log must be open before the quiet reboot, which records an event in it.
    SYSM_LogInit();
    DATM_CfgReset();
  });
  // Differs from the default 28800, so finding it after the next start proves a load and not a
  // reset.
  g_stDatmCfgInfo.slTimeZone = -7200;
  ASSERT_EQ(0u, SYSM_SaveConfig());
  // The argument 1 adds the parking line to the flag file, from which the next start learns about
  // it.
  cfgtest::Captured([] { DATM_QuietReboot(1); });
  EXPECT_EQ("default\n quietreboot\n parking", ReadFile(FlagPath()));
  EXPECT_EQ(1u, Count(CmdLog(), "reboot\n"));
  EXPECT_EQ("8|admin|Quiet reboot\n",
            cfgtest::Sh("sqlite3 '" + Path("/usr/cfg/log.db") + "' \"select event_type, event_user, event from log where event_type=8\""));

  std::memset(&g_stDatmCfgInfo, 0, sizeof g_stDatmCfgInfo);
  cfgtest::Captured([] { DATM_CfgInit(); });
  EXPECT_EQ(1u, DATM_IsParkingStart());
  EXPECT_EQ(-7200, g_stDatmCfgInfo.slTimeZone);
  EXPECT_EQ("normal", ReadFile(FlagPath()));
  // The flag file began with "default", yet the quiet reboot line after it kept the start from
  // resetting and restarting again.
  EXPECT_EQ(1u, Count(CmdLog(), "reboot\n"));
}

TEST_F(CfgDefaultTest, LoadKeepsTheDefaultOfEveryItemItSkipsAndTracesIt) {
  cfgtest::Captured([] { DATM_CfgReset(); });
  const std::string golden = CfgText();
  ASSERT_EQ(Golden(), golden);
  // Both helpers change the first match only and fail the test when the text is absent, so a
  // changed file layout cannot turn a case into an unmodified file unnoticed.
  auto without = [](std::string text, const std::string& line) {
    size_t at = text.find(line);
    EXPECT_NE(std::string::npos, at) << line;
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
  };
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string name = std::string("<val name=\"web.username\" type=\"CHAR\" CharLen=\"64\">") +
                           SYSM_GetCurDftUserName() + "</val>\n";
  const std::string lang = "<val name=\"web.lang\" type=\"CHAR\" CharLen=\"32\">zh_CN</val>\n";
  const std::string speaker = "<val name=\"media.speakervlaue\" type=\"UINT32\">100</val>\n";
  const std::string zone = "<val name=\"web.timezone\" type=\"INT32\">28800</val>\n";
  std::string fiveMissing = golden;
  // Four named items and one array element. The element's line carries only its InstID, while the
  // trace names it with the array and the index 3.
  for (const std::string& line :
       {name, std::string("<val name=\"web.password\" type=\"CHAR\" CharLen=\"64\">5813579246</val>\n"), lang, speaker,
        std::string("<val InstID=\"3\" type=\"UINT32\">10000</val>\n")})
    fiveMissing = without(fiveMissing, line);
  // 101 is one above the speaker default of 100 and fails the parameter's check; the time zone
  // keeps its name but gets a type the loader does not know.
  std::string badValues = replaced(golden, speaker, "<val name=\"media.speakervlaue\" type=\"UINT32\">101</val>\n");
  badValues = replaced(badValues, zone, "<val name=\"web.timezone\" type=\"FLOAT\">1</val>\n");
  // The second language line comes after the valid one, so zh_CN must win over de_DE.
  badValues = replaced(badValues, lang, lang + "<val name=\"web.lang\" type=\"CHAR\" CharLen=\"32\">de_DE</val>\n" +
                                           "<val name=\"web.nosuch\" type=\"INT32\">5</val>\n");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> traced;  // one trace line each, in this order
  } cases[] = {
      {"a file of an older firmware lacking five items", fiveMissing,
       {"web.username skipped: not in the file", "web.password skipped: not in the file",
        "web.lang skipped: not in the file", "media.speakervlaue skipped: not in the file",
        "media.vidcliprect[3] skipped: not in the file"}},
      {"the root alone", "<cfg name=\"Root\"></cfg>", {"CameraCfg skipped: not in the file"}},
      {"values that fail", badValues,
       {"web.timezone skipped: unknown type", "media.speakervlaue skipped: value fails the parameter's check",
        "web.lang skipped: repeated, the first one counts", "web.nosuch skipped: no stored parameter of that name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a start sees: cleared records and this file.
    std::memset(&g_stDatmCfgInfo, 0, sizeof g_stDatmCfgInfo);
    std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);
    WriteFile(CfgPath(), c.file);
    WriteFile(FlagPath(), "normal");
    // Started before the load, so that the skip lines are caught.
    datmtest::StartTraceRing();
    std::string out = cfgtest::Captured([] { DATM_CfgInit(); });
    EXPECT_NE(std::string::npos, out.find("Load system config success...")) << out;
    const std::string trace = datmtest::TakeTrace();
    size_t at = 0;
    for (const std::string& line : c.traced) {
      // Each search begins at the previous hit, which enforces the order. After a miss the
      // position is past the end, so the remaining lines fail too.
      at = trace.find("config item " + line, at);
      EXPECT_NE(std::string::npos, at) << line << "\n" << trace;
    }
    // The exact count rules out skips beyond the listed ones. For the root alone that means one
    // line for the whole missing group, not one per item.
    EXPECT_EQ(c.traced.size(), Count(trace, " skipped: ")) << trace;
    EXPECT_STREQ(SYSM_GetCurDftUserName(), g_stDatmCfgInfo.szUserName);
    EXPECT_STREQ("zh_CN", g_stDatmCfgInfo.szLang);
    EXPECT_EQ(100u, g_MediaInfo.ulSpeakerValue);
    EXPECT_EQ(10000u, g_MediaInfo.aulVidClipRect[3]);
    // The next save writes the defaults back, not zeros.
    ASSERT_EQ(0u, SYSM_SaveConfig());
    // Missing items are back, and the repeated and unknown lines are gone from the file.
    EXPECT_EQ(golden, CfgText());
  }
}

TEST_F(CfgDefaultTest, FlagFileReplacesALinkAndNeverWritesThroughIt) {
  const std::string victim = Path("/usr/cfg/victim");
  struct Case {
    const char* name;
    // A link can be made without its target; writing through a dangling one would create the
    // target.
    bool targetExists;
  } cases[] = {{"link to a file", true}, {"dangling link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(FlagPath().c_str());
    ::unlink(victim.c_str());
    if (c.targetExists) WriteFile(victim, "precious");
    ASSERT_EQ(0, ::symlink(victim.c_str(), FlagPath().c_str()));
    cfgtest::Captured([] { DATM_IsResetButtonPress(); });
    struct stat st {};
    // lstat looks at the path itself, where stat would follow a link and report a regular file in
    // the first case even if the link were still there.
    ASSERT_EQ(0, ::lstat(FlagPath().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("normal", ReadFile(FlagPath()));
    EXPECT_EQ(c.targetExists ? "precious" : "", ReadFile(victim));
    // The content alone cannot tell a missing target from an empty one, so its existence is
    // checked separately: it must not have been created.
    EXPECT_EQ(c.targetExists ? 0 : -1, ::access(victim.c_str(), F_OK));
  }
}
