// The simulated I2C-0 bus with the image sensor at address 0x42: 16-bit
// register addresses and 8-bit values, a register file, a log of every
// write (in memory and "<root>/board/log/sensor-i2c.log"), the revision in
// register 0x302A, and the exposure the registers set: integration time in
// lines (0x3500..0x3502) and analog gain (coarse 0x3508, fine 0x3509).
#include "platform/sim_isensor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_i2c.h"
#include "platform/plat_sim.h"

namespace {

constexpr u8 kAddress = 0x42;
constexpr u16 kRevisionReg = 0x302A;
constexpr int kHandles = 8;

struct Model {
  std::mutex m;
  bool powered = false;
  u8 revision = 0xB1;
  std::vector<u8> regs = std::vector<u8>(0x10000, 0);
  std::vector<PLAT_S_I2C_WRITE16> writes;
  int failOpens = 0;
  bool open[kHandles] = {};
  u8 address[kHandles] = {};
  bool reg16[kHandles] = {};
};

Model& M() {
  static Model* m = new Model;  // never destroyed: the ISP thread may outlive statics
  return *m;
}

// Power-on and software-reset state: registers clear, revision readable,
// exposure at a mid value, gain 1x.
void Reset(Model& s) {
  std::fill(s.regs.begin(), s.regs.end(), 0);
  s.regs[kRevisionReg] = s.revision;
  s.regs[0x3501] = 0x3C;  // 960 lines
  s.regs[0x3509] = 0x80;
}

void PowerOn(Model& s) {
  if (s.powered) return;
  s.powered = true;
  std::string text;
  if (PLAT_ReadFile(PLAT_StateFile("sensor-rev"), &text) && text.size() >= 2)
    s.revision = static_cast<u8>(std::strtoul(text.c_str(), nullptr, 16));
  Reset(s);
}

int Slot(Model& s, int fd) {
  int i = fd - SIM_ISENSOR_FD_BASE;
  return i >= 0 && i < kHandles && s.open[i] ? i : -1;
}

}  // namespace

int SIM_IsensorOpen(const char* devicePath) {
  if (!devicePath || std::string(devicePath) != "/dev/i2c-0") return -1;
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  if (s.failOpens > 0) {
    --s.failOpens;
    return -1;
  }
  PowerOn(s);
  for (int i = 0; i < kHandles; ++i) {
    if (s.open[i]) continue;
    s.open[i] = true;
    s.address[i] = 0;
    s.reg16[i] = false;
    return SIM_ISENSOR_FD_BASE + i;
  }
  return -1;
}

int SIM_IsensorIoctl(int fd, unsigned long request, unsigned long arg) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  int i = Slot(s, fd);
  if (i < 0) return -1;
  switch (request) {
    case PLAT_I2C_SLAVE_FORCE: s.address[i] = static_cast<u8>(arg); return 0;
    case PLAT_I2C_16BIT_REG: s.reg16[i] = arg != 0; return 0;
    case PLAT_I2C_16BIT_DATA: return arg == 0 ? 0 : -1;  // 8-bit values only
    default: return -1;
  }
}

int SIM_IsensorWrite(int fd, const u8* data, size_t length) {
  u16 reg;
  u8 value;
  {
    Model& s = M();
    std::lock_guard<std::mutex> l(s.m);
    int i = Slot(s, fd);
    if (i < 0 || !data || length != 3 || !s.reg16[i] || s.address[i] != kAddress) return -1;
    reg = static_cast<u16>(data[0] | (data[1] << 8));
    value = data[2];
    s.writes.push_back({reg, value});
    if (reg == 0x0103 && (value & 1)) Reset(s);
    else if (reg != kRevisionReg) s.regs[reg] = value;  // the revision is fixed in the chip
  }
  char line[32];
  std::snprintf(line, sizeof line, "0x%04X 0x%02X", reg, value);
  PLAT_AppendLine(PLAT_LogFile("sensor-i2c.log"), line);
  return 3;
}

int SIM_IsensorRead(int fd, u8* data, size_t length) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  int i = Slot(s, fd);
  if (i < 0 || !data || length != 2 || !s.reg16[i] || s.address[i] != kAddress) return -1;
  data[0] = s.regs[static_cast<u16>(data[0] | (data[1] << 8))];
  return 2;
}

void SIM_IsensorClose(int fd) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  int i = Slot(s, fd);
  if (i >= 0) s.open[i] = false;
}

void PLAT_ImageSensorPowerOn(u8 revision) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.powered = true;
  s.revision = revision;
  s.failOpens = 0;
  s.writes.clear();
  Reset(s);
}

int PLAT_WriteImageSensorRevisionFile(u8 revision) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X\n", revision);
  return PLAT_WriteFileAtomic(PLAT_StateFile("sensor-rev"), text);
}

void PLAT_ImageSensorFailOpens(int count) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.failOpens = count;
}

u8 PLAT_ImageSensorReg(u16 reg) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  return s.regs[reg];
}

std::vector<PLAT_S_I2C_WRITE16> PLAT_ImageSensorWrites() {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  return s.writes;
}

void PLAT_ImageSensorClearWrites() {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.writes.clear();
}

void PLAT_ImageSensorExposure(u32* lines, u32* gainX1024) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  const std::vector<u8>& r = s.regs;
  if (lines) *lines = (u32(r[0x3500] & 0x0F) << 12) | (u32(r[0x3501]) << 4) | (r[0x3502] >> 4);
  // Coarse codes 0, 1, 3, 7 double the range; the fine value steps within it.
  if (gainX1024) {
    const u32 coarse = r[0x3508] & 0x07, fine = r[0x3509];
    *gainX1024 = coarse >= 7 ? 64 * fine + 512 : coarse >= 3 ? 32 * fine + 384 : coarse >= 1 ? 16 * fine + 128 : 8 * fine;
  }
}
