// I2C bus devices: the device file on the camera, the G-sensor model on the
// simulated board.
#include "platform/plat_i2c.h"

#if CAM_SIM_BOARD

#include "platform/sim_gsensor.h"

int PLAT_I2cOpen(const char* devicePath) { return SIM_I2cOpen(devicePath); }
int PLAT_I2cIoctl(int fd, unsigned long request, unsigned long arg) { return SIM_I2cIoctl(fd, request, arg); }
int PLAT_I2cWrite(int fd, const u8* data, size_t length) { return SIM_I2cWrite(fd, data, length); }
int PLAT_I2cRead(int fd, u8* data, size_t length) { return SIM_I2cRead(fd, data, length); }
void PLAT_I2cClose(int fd) { SIM_I2cClose(fd); }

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
