// The sensor driver's bus access: "/dev/i2c-0" at 0x42 with 16-bit register
// addresses and 8-bit values, and the name of the sensor's tuning file.
#include <cstdio>
#include <cstring>

#include "platform/plat_i2c.h"
#include "sensor/ov4689.h"

const u8 sensor_i2c_addr = 0x42;
const u32 sensor_addr_byte = 2;
const u32 sensor_data_byte = 1;

namespace {

constexpr size_t kPathLen = 256;
// 226 characters, the 14 of the file name and the terminator make 241, within the 256 of
// s_iniPath.
constexpr size_t kDirMax = 226;  // room for the file name and its end
int s_fd = -1;
char s_iniPath[kPathLen];

}  // namespace

// No separator is added, so the directory must end with its own slash. A null or too long one
// leaves the stored path unchanged.
i32 sensor_ini_path_set(const char* directory) {
  if (!directory || std::strlen(directory) > kDirMax) {
    std::printf("Set inifile path is larger PATHLEN_MAX!\n");
    return -1;
  }
  std::snprintf(s_iniPath, sizeof s_iniPath, "%sov4689_cfg.ini", directory);
  return 0;
}

// A repeated call while the bus is open does nothing. s_fd is set after the device address has
// been selected, so a non-negative s_fd means both steps succeeded.
i32 sensor_i2c_init() {
  if (s_fd >= 0) return 0;
  int fd = PLAT_I2cOpen("/dev/i2c-0");
  if (fd < 0) {
    std::printf("Open /dev/i2c-0 error!\n");
    return -1;
  }
  if (PLAT_I2cIoctl(fd, PLAT_I2C_SLAVE_FORCE, sensor_i2c_addr) < 0) {
    std::printf("CMD_SET_DEV error!\n");
    PLAT_I2cClose(fd);
    return -1;
  }
  s_fd = fd;
  return 0;
}

i32 sensor_i2c_exit() {
  if (s_fd < 0) return -1;
  PLAT_I2cClose(s_fd);
  s_fd = -1;
  return 0;
}

// Opens the bus on demand. The buffer carries the register address in, low byte first (0x380F as
// 0x0F, 0x38), and brings the value back in its first byte. The result is 0 to 255, or -1 on
// failure.
i32 sensor_reg_read(u16 address) {
  if (s_fd < 0 && sensor_i2c_init() != 0) return -1;
  if (PLAT_I2cIoctl(s_fd, PLAT_I2C_16BIT_REG, 1) < 0) {
    std::printf("CMD_SET_REG_WIDTH error!\n");
    return -1;
  }
  u8 buf[2] = {static_cast<u8>(address & 0xFF), static_cast<u8>(address >> 8)};
  if (PLAT_I2cRead(s_fd, buf, sizeof buf) < 0) {
    std::printf("I2C_READ error!\n");
    return -1;
  }
  std::printf("i2c_read: addr(0x%x) val(0x%x)\n", address, buf[0]);
  return buf[0];
}

i32 sensor_reg_write(u16 address, u8 value) {
  if (s_fd < 0 && sensor_i2c_init() != 0) return -1;
  if (PLAT_I2cIoctl(s_fd, PLAT_I2C_16BIT_REG, 1) < 0) {
    std::printf("CMD_SET_REG_WIDTH error!\n");
    return -1;
  }
  if (PLAT_I2cIoctl(s_fd, PLAT_I2C_16BIT_DATA, 0) < 0) {
    std::printf("hi_i2c write faild!\n");
    return -1;
  }
  const u8 buf[3] = {static_cast<u8>(address & 0xFF), static_cast<u8>(address >> 8), value};
  // A short write counts as a failure too: both address bytes and the value must go out.
  if (PLAT_I2cWrite(s_fd, buf, sizeof buf) != 3) {
    std::printf("I2C_WRITE error!\n");
    return -1;
  }
  return 0;
}
