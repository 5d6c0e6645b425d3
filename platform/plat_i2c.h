// I2C bus devices ("/dev/i2c-N") as the board's bus driver offers them: a
// device file, requests that select the slave and the register and data
// widths, and 8-bit transfers. A write sends {register, value}; a read passes
// a buffer holding the register number and receives the value in its place.
// On the camera these are the device file's open/ioctl/write/read; on the
// simulated board "/dev/i2c-0" reaches the image-sensor model and
// "/dev/i2c-1" the G-sensor model (plat_sim.h).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Requests of the bus driver.
enum : unsigned long {
  PLAT_I2C_SLAVE_FORCE = 0x706,
  PLAT_I2C_16BIT_REG = 0x709,
  PLAT_I2C_16BIT_DATA = 0x70A,
};

// A handle (>= 0), or -1.
int PLAT_I2cOpen(const char* devicePath);
// 0, or -1.
int PLAT_I2cIoctl(int fd, unsigned long request, unsigned long arg);
// Bytes transferred, or -1.
int PLAT_I2cWrite(int fd, const u8* data, size_t length);
int PLAT_I2cRead(int fd, u8* data, size_t length);
void PLAT_I2cClose(int fd);
