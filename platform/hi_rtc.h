// The board RTC driver's register interface ("/dev/hi_rtc").
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

// One register access: {register, value}.
struct HI_RTC_S_REG {
  uint8_t reg;
  uint8_t val;
};

// Reads register .reg into .val.
#define HI_RTC_REG_READ _IOWR('p', 0x0b, HI_RTC_S_REG)

// RTC registers the firmware reads.
enum : uint8_t { HI_RTC_REG_TEMP = 32 };
