// G-sensor register access on "/dev/i2c-1" and the bus recovery. Reads share
// one kept handle; writes open and close the bus each time. One lock
// serialises the handle and every transfer between the threads that use the
// chip (its task, the click check, the scene monitors, the parameter bus,
// the power-off path, debug commands).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "device/gsensor.h"
#include "platform/plat_i2c.h"
#include "platform/plat_regs.h"

namespace {

constexpr const char* kBus = "/dev/i2c-1";
constexpr unsigned long kAddress = 0x30;

// Pins and GPIO group of the I2C-1 lines (bit 4 clock, bit 5 data).
constexpr u32 kMuxScl = 0x200F0060, kMuxSda = 0x200F0064;
constexpr u32 kGpioDir = 0x201C0400;
constexpr u32 kDataBoth = 0x201C00C0, kDataScl = 0x201C0040, kDataSda = 0x201C0080;

std::mutex g_busLock;
int g_readFd = -1;

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Opens the bus and sets the slave and widths; -1 after printing the cause.
int OpenBus() {
  int fd = PLAT_I2cOpen(kBus);
  if (fd < 0) {
    std::printf("Open /dev/i2c-1 error!\n");
    return -1;
  }
  const char* failed = nullptr;
  if (PLAT_I2cIoctl(fd, PLAT_I2C_SLAVE_FORCE, kAddress) != 0)
    failed = "CMD_SET_DEV error!";
  else if (PLAT_I2cIoctl(fd, PLAT_I2C_16BIT_REG, 0) != 0 || PLAT_I2cIoctl(fd, PLAT_I2C_16BIT_DATA, 0) != 0)
    failed = "CMD_SET_REG_WIDTH error!";
  if (failed) {
    std::printf("%s\n", failed);
    PLAT_I2cClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void I2C1_Send_Stop() {
  std::printf("[%s],start\n", __func__);
  PLAT_RegWrite(kMuxScl, 0);
  PLAT_RegWrite(kMuxSda, 0);
  PLAT_RegWrite(kGpioDir, PLAT_RegRead(kGpioDir) | 0x30);
  PLAT_RegWrite(kDataBoth, 0);
  SleepMs(1);
  PLAT_RegWrite(kDataScl, 0x10);
  SleepMs(10);
  PLAT_RegWrite(kDataSda, 0x20);  // data rises while the clock is high: stop
  SleepMs(20);
  PLAT_RegWrite(kDataScl, 0);
  SleepMs(10);
  PLAT_RegWrite(kMuxSda, 2);
  SleepMs(10);
  PLAT_RegWrite(kMuxScl, 2);
  SleepMs(10);
  std::printf("[%s],finish\n", __func__);
}

u32 I2C_GSensor_Write(u8 reg, u8 value) {
  std::lock_guard<std::mutex> l(g_busLock);
  int fd = OpenBus();
  if (fd < 0) return static_cast<u32>(-1);
  u8 buf[2] = {reg, value};
  bool ok = PLAT_I2cWrite(fd, buf, sizeof buf) == static_cast<int>(sizeof buf);
  PLAT_I2cClose(fd);
  if (!ok) {
    std::printf("[%s %d]I2C_WRITE error!\n", __func__, __LINE__);
    I2C1_Send_Stop();
    return static_cast<u32>(-1);
  }
  return 0;
}

u32 I2C_GSensor_Read(u8 reg, u8* value) {
  if (!value) return static_cast<u32>(-1);
  std::lock_guard<std::mutex> l(g_busLock);
  if (g_readFd < 0) g_readFd = OpenBus();
  if (g_readFd < 0) return static_cast<u32>(-1);
  u8 buf[1] = {reg};
  if (PLAT_I2cRead(g_readFd, buf, 1) != 1) {
    std::printf("[%s %d]I2C_Read error!\n", __func__, __LINE__);
    PLAT_I2cClose(g_readFd);
    g_readFd = -1;
    I2C1_Send_Stop();
    return static_cast<u32>(-1);
  }
  *value = buf[0];
  return 0;
}
