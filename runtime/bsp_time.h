// System clock and real-time clock.
//
// The system clock runs on local time: its seconds are the local wall time.
// slRtcTimeZone (seconds east of UTC) converts between that and UTC. The RTC
// is reached only through the board's clock tool "/bin/test". Time texts are
// 14 digits YYYYMMDDhhmmss of local time. Unless stated, calls return 0 on
// success and 1 on failure.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "runtime/bsp_types.h"

// Seconds east of UTC; 28800 until set. Read by many threads, written rarely.
extern std::atomic<i32> slRtcTimeZone;

// Start-up: reads the RTC, the zone from "/usr/cfg/configparam.xml" (28800
// when it cannot be read) and sets system clock, zone and RTC from them.
// When the RTC cannot be read nothing changes.
void BSP_InitSysTimeFromRtc();

// True when text is exactly 14 digits forming a valid calendar time
// (years 1970..2099). Every clock setter checks this before acting.
bool BSP_IsValidTimeStr(const char* text);

// Reads the RTC as 14 digits into out (at least 15 bytes) by running
// "/bin/test -g time". 1 when the tool cannot be run or fails.
u32 bsp_GetRtcTimeStrFromTool(char* out);
// Sets the RTC from a valid 14-digit text ("/bin/test -s time
// YYYY/MM/DD/hh/mm/ss", run without a shell). A bad text runs nothing.
u32 BSP_SetRtcTime(const char* text);
// Sets the system clock ("date -s", run without a shell), then the RTC, to
// a valid 14-digit local time. A bad text changes neither clock.
u32 BSP_SetSysTime(const char* text);

// Stores the zone; always 0.
u32 BSP_SetTimeZone(i32 zoneSeconds);
// The zone into *out; 1 for a null out.
u32 BSP_GetTimeZone(u32* out);
u32 BSP_GetTimeZone(i32* out);
// Stores the zone, then sets both clocks from the text. 1 for a null or
// invalid text, and then nothing (zone included) is changed.
u32 BSP_SetSysTimeAndTimeZone(const char* text, i32 zoneSeconds);
// The zone from the "web.timezone" line of "/usr/cfg/configparam.xml".
// 1 when the file cannot be opened or holds no such number.
u32 bsp_GetTimeZoneFromCfg(u32* out);

// Current local time as 14 digits into out (at least 15 bytes).
u32 BSP_GetLocalTimeInStr(char* out);
// Current UTC seconds: system clock seconds less the zone, the zone taken
// off only when the seconds are larger than it.
u32 BSP_GetTime();
// The same on the time of day (microseconds unchanged); tz is passed on.
u32 BSP_GetTimeOfDay(struct timeval* out, void* tz);
// The same on the given clock (nanoseconds unchanged).
u32 BSP_GetClockTime(clockid_t clock, struct timespec* out);

// Broken-down local time of UTC seconds; 1 when an argument is null.
u32 BSP_LocalTime(const u32* utcSeconds, struct tm* out);
// 14-digit local time of UTC seconds (out at least 15 bytes).
u32 BSP_TranIntTime2Str(u32 utcSeconds, char* out);
// UTC seconds of a 14-digit local time text (the zone always taken off).
u32 BSP_TranStrTime2Utc(const char* text, u32* out);
// Seconds of a text of at most 14 characters read as UTC, plus offset, less
// the zone when the sum is larger than it.
u32 BSP_TranStrTime2Int(const char* text, i32 offsetSeconds, u32* out);

// The RTC temperature byte (register 32 of "/dev/hi_rtc"); 255 reads as 0.
u32 BSP_GetTemp(u32* out);
