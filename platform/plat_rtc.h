// The board's RTC driver ("/dev/hi_rtc"): register reads. On the camera this
// is an ioctl on the device; on the simulated board the RTC's registers are
// state files of the board, which tests and camapp-board set.
#pragma once

#include "platform/plat_types.h"

enum : int { PLAT_RTC_OK = 0, PLAT_RTC_ERR_OPEN = -1, PLAT_RTC_ERR_IOCTL = -2 };

// Reads one RTC register into *value. Returns PLAT_RTC_OK, PLAT_RTC_ERR_OPEN
// when the device is missing, or PLAT_RTC_ERR_IOCTL when the read fails.
int PLAT_RtcRegRead(u8 reg, u8* value);

// Simulated board only: sets a register of the RTC model (tests and
// camapp-board). Returns 0, or -1 without a board.
int PLAT_RtcRegSet(u8 reg, u8 value);
