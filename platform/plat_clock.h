// The board's wall clock. On the camera these are the plain system calls. On
// the simulated board the system clock is the PC's clock plus an offset kept
// in "<root>/board/state/clock_offset" (whole seconds), which the board's
// "date -s" tool and PLAT_SetTime move; the PC's own clock is never set.
#pragma once

#include <sys/time.h>
#include <time.h>

// Seconds of the board's system clock (like time(nullptr)).
time_t PLAT_Time();

// Like gettimeofday(tv, nullptr); returns 0, or -1 with errno set.
int PLAT_GetTimeOfDay(struct timeval* tv);

// Like clock_gettime; only CLOCK_REALTIME carries the board's offset.
int PLAT_ClockGetTime(clockid_t clock, struct timespec* ts);

// Sets the board's system clock to t seconds. Returns 0, or -1 when the
// board cannot keep it (or, on the camera, when settimeofday fails).
int PLAT_SetTime(time_t t);

// The simulated clock's offset from the PC's clock in seconds (0 on the
// camera).
long long PLAT_ClockOffset();
