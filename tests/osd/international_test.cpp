// Regional date and time formats: the twelve formats, the 12-hour rule, the
// country marks and the fall-back to a country's default format.
#include <gtest/gtest.h>

#include <string>

#include "osd/international.h"
#include "support/command_output.h"

namespace {

// The tests call international_GetLocalTimeStr with a country, a format name and a broken-down
// time, and compare the return code with the text or the printed failure lines. At turns calendar
// values into the offsets struct tm uses, so 2024 and March are stored as 124 and 2. It does not
// normalise, and the weekday, day of the year and daylight flag stay zero. StdoutOf takes what a
// call prints while the lambda passes its result out.
struct tm At(int year, int mon, int day, int hour, int min, int sec) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

}  // namespace

TEST(International, FormatsMarksAndFallbacks) {
  // The country also picks the marks: 20:05:03 in "yyyy-M-d h:mm:ss a" ends in P for CN and in p
  // for US. Hours above 12 lose 12, so 13 shows as 1 and 23 as 11.
  struct Case {
    const char* country;
    const char* format;
    struct tm time;
    u32 rc;
    const char* text;  // when rc is 0
  } cases[] = {
      {"CN", "yyyy-MM-dd HH:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "2024-03-07 08:05:03"},
      {"CN", "yyyy/MM/dd HH:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "2024/03/07 08:05:03"},
      // Format 1 writes slashes, exactly like format 5.
      {"TW", "yyyy-M-d ah:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "2024/3/7 A8:05:03"},
      {"TW", "yyyy/M/d ah:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "2024/3/7 A8:05:03"},
      // The 12-hour rule: midnight is 0 with "a", noon 12 with "p".
      {"US", "M/d/yyyy h:mm:ss a", At(2024, 3, 7, 0, 5, 9), 0, "3/7/2024 0:05:09 a"},
      {"US", "M/d/yyyy h:mm:ss a", At(2024, 3, 7, 12, 0, 0), 0, "3/7/2024 12:00:00 p"},
      {"US", "M/d/yyyy h:mm:ss a", At(2024, 12, 31, 23, 59, 59), 0, "12/31/2024 11:59:59 p"},
      {"CN", "yyyy-M-d h:mm:ss a", At(2024, 3, 7, 8, 5, 3), 0, "2024-3-7 8:05:03 A"},
      {"CN", "yyyy-M-d h:mm:ss a", At(2024, 3, 7, 20, 5, 3), 0, "2024-3-7 8:05:03 P"},
      {"US", "yyyy-M-d h:mm:ss a", At(2024, 3, 7, 20, 5, 3), 0, "2024-3-7 8:05:03 p"},
      {"KR", "yyyy/M/d h:mm:ss a", At(2024, 3, 7, 13, 0, 0), 0, "2024/3/7 1:00:00 p"},
      {"DE", "MM/dd/yyyy HH:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "03/07/2024 08:05:03"},
      {"DE", "d/M/yyyy h:mm:ss a", At(2024, 3, 7, 8, 5, 3), 0, "7/3/2024 8:05:03 a"},
      {"RU", "dd.MM.yyyy HH:mm:ss", At(2024, 3, 7, 8, 5, 3), 0, "07.03.2024 08:05:03"},
      {"FR", "d.M.yyyy h:mm:ss a", At(2024, 3, 7, 18, 5, 3), 0, "7.3.2024 6:05:03 p"},
      // An unknown format falls back to the country's default.
      {"DE", "HH:mm", At(2024, 3, 7, 8, 5, 3), 0, "07/03/2024 08:05:03"},
      {"US", "", At(2024, 3, 7, 18, 5, 3), 0, "3/7/2024 6:05:03 p"},
      // Names are exact and case-sensitive; an unknown country fails either way.
      {"XX", "nonsense", At(2024, 3, 7, 8, 5, 3), 1, nullptr},
      {"XX", "yyyy-MM-dd HH:mm:ss", At(2024, 3, 7, 8, 5, 3), 1, nullptr},
      {"cn", "yyyy-M-d h:mm:ss a", At(2024, 3, 7, 8, 5, 3), 1, nullptr},
  };
  for (const Case& c : cases) {
    char out[INTERNATIONAL_TIMESTR_MIN] = {0};
    // No case expects 99, so a result that was never assigned fails the comparison.
    u32 rc = 99;
    StdoutOf([&] { rc = international_GetLocalTimeStr("xx", c.country, c.format, &c.time, out); });
    EXPECT_EQ(c.rc, rc) << c.country << " " << c.format;
    // A failing case has a null text, which must not reach the string comparison; the buffer is
    // not checked then.
    if (c.rc == 0) {
      EXPECT_STREQ(c.text, out) << c.country << " " << c.format;
    }
  }
}

TEST(International, FailuresPrintTheirLine) {
  struct tm t = At(2024, 3, 7, 8, 5, 3);
  char out[INTERNATIONAL_TIMESTR_MIN];
  // The format "bad" fails first, then the default fails too because XX is unknown. The first
  // message has no line end, so the second follows directly. It is skipped by length alone, and
  // substr throws if the output is shorter than that.
  EXPECT_EQ("Use default err 1\n",
            StdoutOf([&] { EXPECT_EQ(1u, international_GetLocalTimeStr("zh", "XX", "bad", &t, out)); })
                .substr(std::string("international_FransFormat err").size()));
  // With a known format no default is tried; the region step and its caller each print a line.
  EXPECT_EQ("international_FransRegion err 1\ninternational_ProcessTimeInRegion err 1\n",
            StdoutOf([&] { EXPECT_EQ(1u, international_GetLocalTimeStr("zh", "", "yyyy-MM-dd HH:mm:ss", &t, out)); }));
  // The same country, format and time succeed in the first test, so the null language alone causes
  // this failure.
  EXPECT_NE(0u, international_GetLocalTimeStr(nullptr, "CN", "yyyy-MM-dd HH:mm:ss", &t, out));
}
