// I2C bus devices: the device file on the camera, the image-sensor (bus 0)
// and G-sensor (bus 1) models on the simulated board.
#include "platform/plat_i2c.h"

#if CAM_SIM_BOARD

#include <cstring>

#include "platform/sim_gsensor.h"
#include "platform/sim_isensor.h"

// Bus 0 (the image sensor) hands out handles from SIM_ISENSOR_FD_BASE, bus 1
// (the G-sensor) below it.
namespace {
bool Bus0(int fd) { return fd >= SIM_ISENSOR_FD_BASE; }
}  // namespace

int PLAT_I2cOpen(const char* devicePath) {
  if (devicePath && std::strcmp(devicePath, "/dev/i2c-0") == 0) return SIM_IsensorOpen(devicePath);
  return SIM_I2cOpen(devicePath);
}
int PLAT_I2cIoctl(int fd, unsigned long request, unsigned long arg) {
  return Bus0(fd) ? SIM_IsensorIoctl(fd, request, arg) : SIM_I2cIoctl(fd, request, arg);
}
int PLAT_I2cWrite(int fd, const u8* data, size_t length) {
  return Bus0(fd) ? SIM_IsensorWrite(fd, data, length) : SIM_I2cWrite(fd, data, length);
}
int PLAT_I2cRead(int fd, u8* data, size_t length) {
  return Bus0(fd) ? SIM_IsensorRead(fd, data, length) : SIM_I2cRead(fd, data, length);
}
void PLAT_I2cClose(int fd) {
  if (Bus0(fd)) SIM_IsensorClose(fd);
  else SIM_I2cClose(fd);
}

#else

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/board.h"

int PLAT_I2cOpen(const char* devicePath) {
  if (!devicePath) return -1;
  return open(BOARD_Path(devicePath).c_str(), O_RDWR | O_CLOEXEC);
}
int PLAT_I2cIoctl(int fd, unsigned long request, unsigned long arg) { return ioctl(fd, request, arg) < 0 ? -1 : 0; }
int PLAT_I2cWrite(int fd, const u8* data, size_t length) { return static_cast<int>(write(fd, data, length)); }
int PLAT_I2cRead(int fd, u8* data, size_t length) { return static_cast<int>(read(fd, data, length)); }
void PLAT_I2cClose(int fd) {
  if (fd >= 0) close(fd);
}

#endif
