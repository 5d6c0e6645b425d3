/*
 * Checks the conversions between seconds and 14-digit time texts against the host's date command,
 * then the clock, RTC, time zone and temperature calls on a simulated board. Seconds count from
 * 1970 in UTC, while the texts hold local time, so most results depend on the zone in
 * slRtcTimeZone. That variable is shared by the whole process, and the tests that change it hold a
 * ZoneGuard. The clock tests set a known state, make one or more calls, and compare the clock, the
 * tool log and the printed messages.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/hi_rtc.h"
#include "platform/plat_clock.h"
#include "platform/plat_rtc.h"
#include "runtime/bsp_time.h"
#include "runtime/queue_fixture.h"
#include "support/command_output.h"
#include "support/board_fixture.h"

namespace {

// Output of a shell command ("" on failure), without the final newline.
// A command's output without its final newlines.
std::string OutputLine(const std::string& cmd) {
  std::string out = CommandOutput(cmd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Puts the shared zone back when it goes out of scope, which also happens when a failed ASSERT
// leaves the test early.
class ZoneGuard {
 public:
  ZoneGuard() : saved_(slRtcTimeZone.load()) {}
  ~ZoneGuard() { slRtcTimeZone.store(saved_); }

 private:
  i32 saved_;
};

TEST(TimeConversion, MatchesDateShiftedByTheZone) {
  ZoneGuard g;
  BSP_SetTimeZone(28800);
  // The values include the first second, the last second of the first day, a leap day in a century
  // year and the largest signed 32-bit number. The last one, 2099-12-31 23:59:59, is above that
  // limit and only fits unsigned.
  for (u32 n : {0u, 1u, 86399u, 951782400u /* 2000-02-29 */, 1700000000u, 2147483647u, 4102444799u}) {
    // Adding the zone to the seconds and printing them as UTC gives local time without the host's
    // own zone. The sum is made in 64 bits so that it cannot wrap.
    std::string want = OutputLine("date -u -d @" + std::to_string(static_cast<u64>(n) + 28800) + " +%Y%m%d%H%M%S");
    // Fourteen digits and the terminating zero.
    char text[15];
    ASSERT_EQ(BSP_TranIntTime2Str(n, text), 0u);
    EXPECT_EQ(std::string(text), want) << n;
    u32 back = 0;
    ASSERT_EQ(BSP_TranStrTime2Utc(text, &back), 0u);
    EXPECT_EQ(back, n) << text;
    struct tm tm;
    ASSERT_EQ(BSP_LocalTime(&n, &tm), 0u);
    // Characters 8 and 9 are the hour: for n = 0 the text is 19700101080000 and the hour is 8.
    EXPECT_EQ(tm.tm_hour, std::atoi(want.substr(8, 2).c_str()));
  }
  char text[15];
  BSP_TranIntTime2Str(0, text);
  EXPECT_STREQ(text, "19700101080000");
}

TEST(TimeConversion, StrToIntAddsOffsetAndTakesOffTheZoneOnlyAboveIt) {
  ZoneGuard g;
  BSP_SetTimeZone(28800);
  u32 out = 0;
  // 1970-01-01 00:16:40 is 1000 s: not above the zone, kept.
  ASSERT_EQ(BSP_TranStrTime2Int("19700101001640", 0, &out), 0u);
  EXPECT_EQ(out, 1000u);
  // The offset is added before the comparison with the zone: 1000 + 29000 = 30000 is above 28800,
  // so 1200 is left.
  ASSERT_EQ(BSP_TranStrTime2Int("19700101001640", 29000, &out), 0u);
  EXPECT_EQ(out, 1200u);
  // With -u the date command reads the text as UTC, so this is the value before the zone is taken
  // off.
  u32 want = static_cast<u32>(std::stoul(OutputLine("date -u -d '2024-03-05 06:07:08' +%s")));
  ASSERT_EQ(BSP_TranStrTime2Int("20240305060708", 60, &out), 0u);
  EXPECT_EQ(out, want + 60 - 28800);
  std::string printed = CaptureOut([&] { EXPECT_EQ(BSP_TranStrTime2Int("202403050607089", 0, &out), 1u); });
  EXPECT_EQ(printed, "BSP_TranStrTime2Int : input error!");
  // A short text is refused, never read past its end.
  EXPECT_EQ(BSP_TranStrTime2Int("2024", 0, &out), 1u);
  EXPECT_EQ(BSP_TranStrTime2Utc("2024", &out), 1u);
  EXPECT_EQ(BSP_TranStrTime2Utc(nullptr, &out), 1u);
  EXPECT_EQ(BSP_TranIntTime2Str(0, nullptr), 1u);
}

TEST(TimeText, OnlyFourteenDigitsOfARealCalendarTimePass) {
  // The year 2000 is a leap year because 400 divides it, and 1900 is not. Several refused texts
  // have exactly 14 characters, so length alone does not stop them; a leading plus sign or a space
  // must fail too, though common number parsers accept them.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"20240229235959", true},  {"20000229000000", true},  {"19700101000000", true},
      {"20230229000000", false}, {"19000229000000", false}, {"20241301000000", false},
      {"20240001000000", false}, {"20240431000000", false}, {"20240101240000", false},
      {"20240101236000", false}, {"20240101235960", false}, {"2024010123595", false},
      {"202401012359590", false}, {"2024;reboot;00", false}, {"2024`id`000000", false},
      {"2024 101235959", false}, {"+2024010123595", false}, {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BSP_IsValidTimeStr(c.text), c.ok) << (c.text ? c.text : "(null)");
}

TEST(TimeZone, GetAndSetWithNullChecks) {
  ZoneGuard g;
  EXPECT_EQ(BSP_SetTimeZone(-18000), 0u);
  i32 zs = 0;
  u32 zu = 0;
  EXPECT_EQ(BSP_GetTimeZone(&zs), 0u);
  EXPECT_EQ(zs, -18000);
  // The unsigned overload delivers the same bits: -18000 arrives as 4294949296 and the cast turns
  // it back.
  EXPECT_EQ(BSP_GetTimeZone(&zu), 0u);
  EXPECT_EQ(static_cast<i32>(zu), -18000);
  // The cast chooses an overload; a bare nullptr would fit both.
  EXPECT_EQ(BSP_GetTimeZone(static_cast<i32*>(nullptr)), 1u);
}

class ClockTest : public BoardTest {
 protected:
  std::string CmdLog() { return ReadFile(Path("/board/log/cmd.log")); }
  // GoogleTest builds a new fixture object for each test, so the zone is saved before the test
  // body and restored after TearDown.
  ZoneGuard zone_;
};

TEST_F(ClockTest, GetTimeTakesTheZoneOffOnlyAboveIt) {
  BSP_SetTimeZone(28800);
  // A clock equal to the zone is not above it, so 28800 stays as it is, while 28801 gives 1 and
  // 30000 gives 1200.
  struct Case {
    time_t clock;
    u32 want;
  } cases[] = {{1000, 1000}, {28800, 28800}, {28801, 1}, {30000, 1200}};
  for (const Case& c : cases) {
    ASSERT_EQ(PLAT_SetTime(c.clock), 0);
    u32 got = BSP_GetTime();
    // The board clock moves on while we read it.
    EXPECT_GE(got, c.want) << c.clock;
    EXPECT_LE(got, c.want + 2) << c.clock;
    struct timeval tv;
    ASSERT_EQ(BSP_GetTimeOfDay(&tv, nullptr), 0u);
    // The subtraction is unsigned, so a value below the wanted one wraps to a huge number and
    // fails as well; one comparison checks both ends.
    EXPECT_LE(static_cast<u32>(tv.tv_sec) - c.want, 2u);
    struct timespec ts;
    ASSERT_EQ(BSP_GetClockTime(CLOCK_REALTIME, &ts), 0u);
    EXPECT_LE(static_cast<u32>(ts.tv_sec) - c.want, 2u);
  }
  EXPECT_EQ(BSP_GetClockTime(CLOCK_MONOTONIC, nullptr), 1u);
  EXPECT_EQ(BSP_GetTimeOfDay(nullptr, nullptr), 1u);
}

TEST_F(ClockTest, SetSysTimeMovesBoardClockAndRtcThroughTheirTools) {
  BSP_SetTimeZone(28800);
  ASSERT_EQ(BSP_SetSysTime("20240305060708"), 0u);
  char now[15];
  ASSERT_EQ(BSP_GetLocalTimeInStr(now), 0u);
  // Only the digits down to the minute are compared, because the clock runs on after it is set.
  EXPECT_EQ(std::string(now).substr(0, 12), "202403050607");
  char rtc[15];
  ASSERT_EQ(bsp_GetRtcTimeStrFromTool(rtc), 0u);
  EXPECT_EQ(std::string(rtc).substr(0, 12), "202403050607");
  std::string log = CmdLog();
  EXPECT_NE(log.find("date -s '2024-03-05 06:07:08'"), std::string::npos) << log;
  EXPECT_NE(log.find("test -s time 2024/03/05/06/07/08"), std::string::npos) << log;
  EXPECT_NE(log.find("test -g time"), std::string::npos) << log;
}

TEST_F(ClockTest, RtcRoundTripThroughTheBoardTool) {
  // Two seconds before the end of the century, so the RTC may roll over into 2100 before it is
  // read; the check below allows for each second on the way.
  ASSERT_EQ(BSP_SetRtcTime("20991231235958"), 0u);
  char rtc[15];
  ASSERT_EQ(bsp_GetRtcTimeStrFromTool(rtc), 0u);
  std::string got(rtc);
  EXPECT_TRUE(got == "20991231235958" || got == "20991231235959" || got == "21000101000000") << got;
}

TEST_F(ClockTest, MalformedTextsRunNothingAndChangeNothing) {
  BSP_SetTimeZone(3600);
  // A known clock and zone make any change visible: a call that went through would move the clock
  // to 2024 or the zone to 7200.
  ASSERT_EQ(PLAT_SetTime(1000000), 0);
  const char* bad[] = {"2024030506070", "2024;reboot;08", "2024`reboot`08", "20240305 60708",
                       "20240230060708", "202403050607089", "$(reboot)00000"};
  for (const char* t : bad) {
    // The calls share one capture, so the messages of both the RTC and the system clock call must
    // turn up in it.
    std::string out = CaptureOut([&] {
      EXPECT_EQ(BSP_SetRtcTime(t), 1u) << t;
      EXPECT_EQ(BSP_SetSysTime(t), 1u) << t;
      EXPECT_EQ(BSP_SetSysTimeAndTimeZone(t, 7200), 1u) << t;
    });
    EXPECT_NE(out.find("??set time fail, time("), std::string::npos) << out;
    EXPECT_NE(out.find("BSP_SetSysTime : input error!"), std::string::npos) << out;
  }
  EXPECT_EQ(BSP_SetSysTime(nullptr), 1u);
  EXPECT_EQ(BSP_SetSysTimeAndTimeZone(nullptr, 7200), 1u);
  // An empty log shows that the text is checked before a tool is started, not left to the tool to
  // refuse.
  EXPECT_EQ(CmdLog(), "") << "nothing may run";
  EXPECT_EQ(slRtcTimeZone.load(), 3600);
  EXPECT_LE(PLAT_Time() - 1000000, 2);
}

TEST_F(ClockTest, RtcToolOutputIsReadFieldByField) {
  // A replacement tool without a "second" line and with extra words.
  WriteFile(Path("/bin/test"),
            "#!/bin/sh\n"
            "echo 'rtc year 2031'\n"
            "echo 'month 7'\n"
            "echo 'weekday 3'\n"
            "echo 'date  9'\n"
            "echo 'hour 5 23'\n"
            "echo 'minute 4'\n");
  chmod(Path("/bin/test").c_str(), 0755);
  char rtc[15];
  ASSERT_EQ(bsp_GetRtcTimeStrFromTool(rtc), 0u);
  EXPECT_STREQ(rtc, "20310709230400");
  // A failing tool is a failure.
  WriteFile(Path("/bin/test"), "#!/bin/sh\nexit 1\n");
  // The exit status of the tool counts, not only whether it could be started.
  std::string out = CaptureOut([&] { EXPECT_EQ(bsp_GetRtcTimeStrFromTool(rtc), 1u); });
  EXPECT_EQ(out, "??bsp_GetRtcTimeStrFromTool : popen df failed!");
}

TEST_F(ClockTest, ZoneComesFromTheConfigurationLine) {
  struct Case {
    std::string text;
    u32 rc;
    i32 zone;
  } cases[] = {
      {"<cfg>\n<val name=\"web.timezone\" type=\"INT32\">-18000</val>\n</cfg>\n", 0, -18000},
      {"<val name=\"web.s3timezone\" type=\"INT32\">5</val>\n<val name=\"web.timezone\" type=\"INT32\">3600</val>\n", 0,
       3600},
      {"    <val name=\"web.timezone\" type=\"INT32\">7200</val>\n", 0, 7200},  // indented: read the value field
      {"<val name=\"web.timezone\" type=\"INT32\">east</val>\n", 1, 0},
      {"<val name=\"web.other\" type=\"INT32\">1</val>\n", 1, 0},
  };
  for (const Case& c : cases) {
    WriteFile(Path("/usr/cfg/configparam.xml"), c.text);
    // A value that no case expects, so a success that stored nothing would be noticed.
    u32 zone = 12345;
    EXPECT_EQ(bsp_GetTimeZoneFromCfg(&zone), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(static_cast<i32>(zone), c.zone) << c.text;
    }
  }
  // With no file at all the call fails like a missing entry, but it also prints which file it
  // could not open.
  std::remove(Path("/usr/cfg/configparam.xml").c_str());
  u32 zone;
  std::string out = CaptureOut([&] { EXPECT_EQ(bsp_GetTimeZoneFromCfg(&zone), 1u); });
  EXPECT_EQ(out, "bsp_GetTimeZoneFromCfg 585, open file(/usr/cfg/configparam.xml) fail!\n");
}

TEST_F(ClockTest, BootTakesClockFromRtcAndZoneFromConfiguration) {
  ASSERT_EQ(BSP_SetRtcTime("20250102030405"), 0u);
  WriteFile(Path("/usr/cfg/configparam.xml"), "<val name=\"web.timezone\" type=\"INT32\">3600</val>\n");
  // Starting from zone 0, a result of 3600 can only have come from the configuration file.
  BSP_SetTimeZone(0);
  BSP_InitSysTimeFromRtc();
  EXPECT_EQ(slRtcTimeZone.load(), 3600);
  char now[15];
  BSP_GetLocalTimeInStr(now);
  // The clock shows the same digits as the RTC although the zone is 3600: the RTC holds local
  // time, and no hour is added or taken off.
  EXPECT_EQ(std::string(now).substr(0, 12), "202501020304");
  // Without a configuration file the zone is 28800; a failing RTC tool
  // leaves both clock and zone alone.
  std::remove(Path("/usr/cfg/configparam.xml").c_str());
  BSP_InitSysTimeFromRtc();
  EXPECT_EQ(slRtcTimeZone.load(), 28800);
  WriteFile(Path("/bin/test"), "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(PLAT_SetTime(5000), 0);
  BSP_SetTimeZone(100);
  // The configuration file is still gone, so going on after the failed read would set the zone to
  // 28800. Keeping 100 shows that the call stops first.
  BSP_InitSysTimeFromRtc();
  EXPECT_EQ(slRtcTimeZone.load(), 100);
  EXPECT_LE(PLAT_Time() - 5000, 2);
}

TEST_F(ClockTest, TemperatureComesFromTheRtcRegister) {
  u32 temp = 0;
  EXPECT_EQ(BSP_GetTemp(&temp), 0u);  // never set: 0
  EXPECT_EQ(temp, 0u);
  ASSERT_EQ(PLAT_RtcRegSet(HI_RTC_REG_TEMP, 190), 0);
  EXPECT_EQ(BSP_GetTemp(&temp), 0u);
  // The register's number is handed on as it is, without conversion.
  EXPECT_EQ(temp, 190u);
  ASSERT_EQ(PLAT_RtcRegSet(HI_RTC_REG_TEMP, 255), 0);  // no reading: taken as 0
  EXPECT_EQ(BSP_GetTemp(&temp), 0u);
  EXPECT_EQ(temp, 0u);
}

TEST_F(ClockTest, TemperatureWithoutTheRtcDeviceFails) {
  std::remove(Path("/dev/hi_rtc").c_str());
  u32 temp = 77;
  std::string out = CaptureOut([&] { EXPECT_EQ(BSP_GetTemp(&temp), 1u); });
  // On failure the caller's variable keeps its old value.
  EXPECT_EQ(temp, 77u);
  EXPECT_EQ(out, "open /dev/hi_rtc failed\n??BSP_GetTemp : RTC_Read failed!");
}

}  // namespace
