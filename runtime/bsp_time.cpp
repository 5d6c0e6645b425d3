// System clock on local time, the zone offset, the RTC through its tool.
#include "runtime/bsp_time.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/hi_rtc.h"
#include "platform/plat_clock.h"
#include "platform/plat_rtc.h"
#include "runtime/bsp_system.h"

// Keeps the system clock and the RTC on local time and converts to UTC with one shared offset,
// slRtcTimeZone, in seconds to add to UTC (28800 is 8 hours). Functions that report local time
// format the clock as it is, while those that report UTC take the offset off through TakeOffZone.
// Setting goes from a checked 14-digit text through the date command and then the RTC tool. At
// start-up BSP_InitSysTimeFromRtc reads the RTC and the configured zone and feeds both into that
// same path.
std::atomic<i32> slRtcTimeZone{28800};

namespace {
// Used when the configuration file gives no usable zone.
constexpr i32 kDefaultZone = 28800;
const char* const kCfgFile = "/usr/cfg/configparam.xml";
const char* const kRtcTool = "/bin/test";

struct Fields {
  int year, month, day, hour, minute, second;
};

// Reads the six fields of a valid 14-digit text.
Fields SplitTime(const char* t) {
  auto num = [t](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  return Fields{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  // m must be 1 to 12; BSP_IsValidTimeStr checks the month before it calls this.
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Writes the six fields as "%04d%02d%02d%02d%02d%02d" into out (15 bytes;
// fields out of their width are cut, never written past out).
void Format14(int year, int month, int day, int hour, int minute, int second, char* out) {
  char buf[80];
  // The widths are minimums, so at least 14 characters are produced and the copy below never takes
  // unset bytes. A five-digit year would shift the later fields and push the end off.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
  std::memcpy(out, buf, 14);
  out[14] = '\0';
}

void FormatTm(const struct tm& tm, char* out) {
  Format14(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, out);
}

// UTC seconds less the zone, when (signed) larger than it.
i64 TakeOffZone(i64 seconds) {
  // The zone is loaded once so that the test and the subtraction use the same value. With 28800, a
  // clock of 1000000 gives 971200, while 100 stays 100 instead of going negative.
  i32 z = slRtcTimeZone.load();
  return seconds > z ? seconds - z : seconds;
}

// The last space-separated field of a line, as a number.
int LastField(const std::string& line) {
  // Each field after a space overwrites the one before, so "hour : 08" gives 0 and then 8. A line
  // without a space, or with a trailing one, gives 0.
  int value = 0;
  size_t pos = line.find(' ');
  while (pos != std::string::npos) {
    size_t start = pos + 1;
    pos = line.find(' ', start);
    value = std::atoi(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start).c_str());
  }
  return value;
}

// Parses a signed decimal number at p; false when there is none.
bool ParseZone(const char* p, i32* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(p, &end, 10);
  // strtol stops at the first non-digit, so "28800<" parses as 28800. Offsets beyond one day
  // either way are refused.
  if (end == p || errno != 0 || v < -86400 || v > 86400) return false;
  *out = static_cast<i32>(v);
  return true;
}
}  // namespace

bool BSP_IsValidTimeStr(const char* text) {
  if (text == nullptr) return false;
  // The loop ends at the first non-digit, including the NUL, so a short text is not read past its
  // end, and text[14] is read only after 14 digits.
  for (int i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  if (text[14] != '\0') return false;
  Fields f = SplitTime(text);
  // The month range is tested before DaysInMonth indexes its table. Hour, minute and second need
  // no lower bound because they come from digits.
  return f.year >= 1970 && f.year <= 2099 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= DaysInMonth(f.year, f.month) && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

u32 bsp_GetRtcTimeStrFromTool(char* out) {
  if (out == nullptr) return 1;
  std::string text;
  int status = BSP_RunArgv({kRtcTool, "-g", "time"}, &text);
  // -1 is not a wait status, so it is ruled out before the macros examine it.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("??bsp_GetRtcTimeStrFromTool : popen df failed!");
    return 1;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.size() > 63) line.resize(63);
    // Skipped before the other tests so that a weekday line cannot set one of the six fields.
    if (line.find("weekday") != std::string::npos) continue;
    if (line.find("year") != std::string::npos) year = LastField(line);
    else if (line.find("month") != std::string::npos) month = LastField(line);
    else if (line.find("date") != std::string::npos) day = LastField(line);
    else if (line.find("hour") != std::string::npos) hour = LastField(line);
    else if (line.find("minute") != std::string::npos) minute = LastField(line);
    else if (line.find("second") != std::string::npos) second = LastField(line);
  }
  // A field the tool did not print stays 0. The result is not validated here; a zero year or month
  // is refused later by BSP_IsValidTimeStr when the text is used to set the clock.
  Format14(year, month, day, hour, minute, second, out);
  return 0;
}

u32 BSP_SetRtcTime(const char* text) {
  if (!BSP_IsValidTimeStr(text)) {
    std::printf("??set time fail, time(%s),len=%d!\n", text ? text : "(null)",
                text ? static_cast<int>(std::strlen(text)) : 0);
    return 1;
  }
  Fields f = SplitTime(text);
  char sep[32];
  std::snprintf(sep, sizeof sep, "%04d/%02d/%02d/%02d/%02d/%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  std::printf("%s %d szSeparateTime:%s\n", "BSP_SetRtcTime", 168, sep);
  if (BSP_RunArgv({kRtcTool, "-s", "time", sep}) == -1) {
    std::printf("??BSP_SetRtcTime : popen df failed! szTime:%s\n", sep);
    return 1;
  }
  return 0;
}

// Sets the system clock first and then writes the same local text to the RTC, which is left alone
// if date could not be run.
u32 BSP_SetSysTime(const char* text) {
  if (text == nullptr) return 1;
  if (!BSP_IsValidTimeStr(text)) {
    std::printf("BSP_SetSysTime : input error!");
    return 1;
  }
  Fields f = SplitTime(text);
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  // No shell is involved, so the space inside when does not split it into two arguments.
  if (BSP_RunArgv({"date", "-s", when}) == -1) return 1;
  return BSP_SetRtcTime(text) == 0 ? 0 : 1;
}

u32 BSP_SetTimeZone(i32 zoneSeconds) {
  slRtcTimeZone.store(zoneSeconds);
  return 0;
}

u32 BSP_GetTimeZone(i32* out) {
  if (out == nullptr) return 1;
  *out = slRtcTimeZone.load();
  return 0;
}

// Same value as an unsigned bit pattern: -3600 comes out as 4294963696, and a cast back to i32
// restores it.
u32 BSP_GetTimeZone(u32* out) {
  if (out == nullptr) return 1;
  *out = static_cast<u32>(slRtcTimeZone.load());
  return 0;
}

// The text is checked before the zone is stored, so a bad text leaves the old zone in force. A
// later failure to set the clock does not restore it.
u32 BSP_SetSysTimeAndTimeZone(const char* text, i32 zoneSeconds) {
  if (text == nullptr) return 1;
  if (!BSP_IsValidTimeStr(text)) {
    std::printf("BSP_SetSysTime : input error!");
    return 1;
  }
  BSP_SetTimeZone(zoneSeconds);
  return BSP_SetSysTime(text);
}

// out may be null, in which case the return value only tells whether a valid zone was found.
u32 bsp_GetTimeZoneFromCfg(u32* out) {
  std::string path = BOARD_Path(kCfgFile);
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    std::printf("%s %d, open file(%s) fail!\n", "bsp_GetTimeZoneFromCfg", 585, kCfgFile);
    return 1;
  }
  char line[128];
  u32 rc = 1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strstr(line, "web.timezone") == nullptr) continue;
    // The value field of the element: with the file's own layout it begins
    // at index 38 of the line; reading the field also serves other layouts.
    i32 zone = 0;
    // The search for '>' starts at the name, so an earlier '>' on the line is not taken for the
    // start of the value.
    const char* gt = std::strchr(std::strstr(line, "web.timezone"), '>');
    bool ok = gt != nullptr && ParseZone(gt + 1, &zone);
    if (ok) {
      if (out) *out = static_cast<u32>(zone);
      rc = 0;
    }
    // Only the first line naming the key counts, even if its value does not parse.
    break;
  }
  std::fclose(f);
  return rc;
}

void BSP_InitSysTimeFromRtc() {
  char rtc[15];
  // Without an RTC reading, neither the clock nor the zone is touched.
  if (bsp_GetRtcTimeStrFromTool(rtc) != 0) return;
  u32 zone = 0;
  i32 z = bsp_GetTimeZoneFromCfg(&zone) == 0 ? static_cast<i32>(zone) : kDefaultZone;
  BSP_SetSysTimeAndTimeZone(rtc, z);
}

u32 BSP_GetLocalTimeInStr(char* out) {
  if (out == nullptr) return 1;
  // The clock already holds local time, so gmtime_r yields local fields with no zone added.
  time_t now = static_cast<time_t>(PLAT_Time());
  struct tm tm;
  if (gmtime_r(&now, &tm) == nullptr) return 1;
  FormatTm(tm, out);
  return 0;
}

u32 BSP_GetTime() { return static_cast<u32>(TakeOffZone(static_cast<i64>(PLAT_Time()))); }

u32 BSP_GetTimeOfDay(struct timeval* out, void* tz) {
  (void)tz;  // the zone of the platform is UTC; nothing to pass on
  if (out == nullptr || PLAT_GetTimeOfDay(out) != 0) return 1;
  out->tv_sec = static_cast<time_t>(TakeOffZone(static_cast<i64>(out->tv_sec)));
  return 0;
}

u32 BSP_GetClockTime(clockid_t clock, struct timespec* out) {
  if (out == nullptr || PLAT_ClockGetTime(clock, out) != 0) return 1;
  out->tv_sec = static_cast<time_t>(TakeOffZone(static_cast<i64>(out->tv_sec)));
  return 0;
}

u32 BSP_LocalTime(const u32* utcSeconds, struct tm* out) {
  if (utcSeconds == nullptr || out == nullptr) return 1;
  // The sum is made in 64 bits so that it cannot wrap at the u32 limit. With zone 28800, 0 becomes
  // 1970-01-01 08:00:00.
  time_t t = static_cast<time_t>(static_cast<i64>(*utcSeconds) + slRtcTimeZone.load());
  return gmtime_r(&t, out) ? 0 : 1;
}

u32 BSP_TranIntTime2Str(u32 utcSeconds, char* out) {
  if (out == nullptr) return 1;
  struct tm tm;
  if (BSP_LocalTime(&utcSeconds, &tm) != 0) return 1;
  FormatTm(tm, out);
  return 0;
}

// Reverse of BSP_TranIntTime2Str: with zone 28800, "19700101080000" gives 0. Field ranges are not
// checked, and timegm carries any excess over, so month 13 becomes January of the next year.
u32 BSP_TranStrTime2Utc(const char* text, u32* out) {
  if (text == nullptr || out == nullptr) return 1;
  struct tm tm = {};
  if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return 1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *out = static_cast<u32>(static_cast<i64>(timegm(&tm)) - slRtcTimeZone.load());
  return 0;
}

u32 BSP_TranStrTime2Int(const char* text, i32 offsetSeconds, u32* out) {
  if (text == nullptr || out == nullptr) return 1;
  // Looking at 15 bytes at most is enough to tell a text that is too long without scanning all of
  // it.
  size_t len = strnlen(text, 15);
  if (len > 14) {
    std::printf("BSP_TranStrTime2Int : input error!");
    return 1;
  }
  // Slice the fields from a padded copy so a short text is never read past
  // its end; strptime then refuses it.
  char t[15] = {};
  std::memcpy(t, text, len);
  char when[24];
  std::snprintf(when, sizeof when, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", t, t + 4, t + 6, t + 8, t + 10, t + 12);
  struct tm tm = {};
  const char* end = strptime(when, "%Y-%m-%d %H:%M:%S", &tm);
  // The end test also refuses text left over after the seconds.
  if (end == nullptr || *end != '\0') return 1;
  *out = static_cast<u32>(TakeOffZone(static_cast<i64>(timegm(&tm)) + offsetSeconds));
  return 0;
}

u32 BSP_GetTemp(u32* out) {
  const char* const dev = "/dev/hi_rtc";
  u8 val = 0;
  int rc = PLAT_RtcRegRead(HI_RTC_REG_TEMP, &val);
  if (rc == PLAT_RTC_ERR_OPEN) std::printf("open %s failed\n", dev);
  if (rc == PLAT_RTC_ERR_IOCTL) std::printf("ioctl: HI_RTC_REG_READ failed\n");
  if (rc != PLAT_RTC_OK || out == nullptr) {
    std::printf("??BSP_GetTemp : RTC_Read failed!");
    return 1;
  }
  *out = val < 255 ? val : 0;
  return 0;
}
