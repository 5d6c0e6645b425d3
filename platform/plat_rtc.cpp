// RTC register access. The simulated RTC exists when the board has the device
// node "<root>/dev/hi_rtc"; register N is kept in "<root>/board/state/rtc_reg<N>"
// (decimal, 0 when absent).
#include "platform/plat_rtc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/board.h"
#include "platform/board_files.h"
#include "platform/hi_rtc.h"

namespace {
// The simulated build only checks that this node exists under the board's root and keeps the
// values in state files; the camera build opens the path as it stands.
const char kDevice[] = "/dev/hi_rtc";
}

#if CAM_SIM_BOARD

int PLAT_RtcRegRead(u8 reg, u8* value) {
  struct stat st;
  // The device is checked before value, so a null value without a device reports the open error,
  // as on the camera.
  if (BOARD_StateDir().empty() || ::stat(BOARD_Path(kDevice).c_str(), &st) != 0) return PLAT_RTC_ERR_OPEN;
  if (!value) return PLAT_RTC_ERR_IOCTL;
  std::string text;
  long v = 0;
  // A missing file leaves v at 0, and text without a leading number also parses to 0. The result
  // is then clamped to a byte: 300 gives 255, -4 gives 0.
  if (PLAT_ReadFile(PLAT_StateFile("rtc_reg" + std::to_string(reg)), &text)) v = std::strtol(text.c_str(), nullptr, 10);
  *value = static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
  return PLAT_RTC_OK;
}

int PLAT_RtcRegSet(u8 reg, u8 value) {
  if (BOARD_StateDir().empty()) return -1;
  return PLAT_WriteFileAtomic(PLAT_StateFile("rtc_reg" + std::to_string(reg)), std::to_string(value) + "\n") == 0 ? 0
                                                                                                                : -1;
}

#else

int PLAT_RtcRegRead(u8 reg, u8* value) {
  int fd = ::open(kDevice, O_RDWR | O_CLOEXEC);
  if (fd < 0) return PLAT_RTC_ERR_OPEN;
  HI_RTC_S_REG data = {reg, 0};
  // A null value skips the ioctl but still reaches the close, so the descriptor does not leak.
  bool ok = value && ::ioctl(fd, HI_RTC_REG_READ, &data) == 0;
  ::close(fd);
  if (!ok) return PLAT_RTC_ERR_IOCTL;
  *value = data.val;
  return PLAT_RTC_OK;
}

// Registers can be set only on the simulated board; here the call fails without opening the
// device.
int PLAT_RtcRegSet(u8, u8) { return -1; }

#endif
