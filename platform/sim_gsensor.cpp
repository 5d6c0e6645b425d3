// The simulated I2C-1 bus with the G-sensor at address 0x30, in either chip
// variant: registers, axis data by range, data-ready and no-motion status,
// the high-g / click threshold that raises the interrupt line, self-test
// deflection, soft reset, and injectable transfer faults.
#include "platform/sim_gsensor.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_i2c.h"
#include "platform/plat_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

// One Model behind one mutex serves two sides: the SIM_I2c calls carry the program's register
// transfers, and the PLAT_Gsensor calls let tests set motion and faults. Register writes are
// mostly just stored. Axis and motion values are worked out at read time from the acceleration,
// the clock and the stored range, and a shake is compared with whatever threshold the registers
// hold at that moment. The first open, shake or register query powers the chip on if nothing has
// yet. The helpers in the unnamed namespace expect the caller to hold the mutex.
constexpr u8 kAddress = 0x30;
constexpr double kRestZ = 1000.0;   // mg: the car stands level
constexpr int kSelfTestCounts = 20; // high-byte deflection of a working self-test

struct Model {
  std::mutex m;
  bool powered = false;
  int variant = 1;
  // 256 entries, so any u8 register number is a valid index.
  u8 regs[256] = {};
  double acc[3] = {0, 0, kRestZ};
  std::deque<PLAT_S_GSENSOR_SAMPLE> script;
  Clock::time_point shakeEnd{};
  double shakeMg = 0;
  // A shake sets this to its end time, which may still lie ahead of now.
  Clock::time_point lastMove{};
  int failTransfers = 0;
  bool clickStuck = false;
  int brokenSelfTestAxis = -1;
  std::vector<PLAT_S_I2C_WRITE> writes;
  // 0 until the slave address is set, so transfers before that fail.
  u8 address[8] = {};  // per open handle
  bool open[8] = {};
};

Model& M() {
  static Model* m = new Model;  // never destroyed: used by late threads
  return *m;
}

// Only registers go back to their defaults; acceleration, script, faults and the write log stay.
// PLAT_GsensorPowerOn clears those itself.
void Reset(Model& s) {
  for (u8& r : s.regs) r = 0;
  if (s.variant == 0) {
    s.regs[0x00] = 0xF8;
    s.regs[0x0F] = 0x03;
  } else {
    s.regs[0x0F] = 0x11;
    s.regs[0x23] = 0x88;
  }
}

void PowerOn(Model& s) {
  // The variant file is read at most once, and not at all after PLAT_GsensorPowerOn. If it is
  // missing or starts with another character, the variant stays as it was.
  if (s.powered) return;
  s.powered = true;
  std::string text;
  if (PLAT_ReadFile(PLAT_StateFile("gsensor-variant"), &text) && !text.empty() && (text[0] == '0' || text[0] == '1'))
    s.variant = text[0] - '0';
  Reset(s);
}

// Variant 0: mg per high-byte count by the range code in register 0x0F.
double V0CountMg(u8 code) {
  // Other codes, including the reset value 3, use the finest scale. The resting 1000 mg then reads
  // 64 counts, against 32 for code 5, 16 for code 8 and 8 for code 12.
  switch (code & 0x0F) {
    case 5: return 31.25;
    case 8: return 62.5;
    case 12: return 125.0;
    default: return 15.63;
  }
}
// Variant 0: mg per threshold step by the same code.
double V0StepMg(u8 code) {
  switch (code & 0x0F) {
    case 5: return 15.63;
    case 8: return 31.25;
    case 12: return 62.5;
    default: return 7.81;
  }
}
// Variant 1: range field of register 0x23 (bits 4..5).
double V1DigitMg(u8 r23) {
  static const double kMg[4] = {0.061035, 0.12207, 0.24414, 0.48828};
  // The reset value 0x88 has 0 in bits 4..5 and picks 0.061035; 0x90 has 1 there and picks
  // 0.12207.
  return kMg[(r23 >> 4) & 3];
}
double V1StepMg(u8 r23) { return 16.0 * (1 << ((r23 >> 4) & 3)); }

// The acceleration on the axes now (mg).
void Current(Model& s, double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = s.acc[i];
  // The jolt adds to x only and ends by the clock, so nothing has to remove it.
  if (Clock::now() < s.shakeEnd) out[0] += s.shakeMg;
}

int Clamp(long v, long lo, long hi) { return static_cast<int>(v < lo ? lo : (v > hi ? hi : v)); }

u8 ReadReg(Model& s, u8 reg) {
  double a[3];
  Current(s, a);
  if (s.variant == 0) {
    if (reg >= 2 && reg <= 7) {
      if (reg % 2 == 0) return 0;
      // Registers 3, 5 and 7 map to axes 0, 1 and 2; the even ones between them read 0.
      int axis = (reg - 3) / 2;
      long counts = std::lround(a[axis] / V0CountMg(s.regs[0x0F]));
      u8 st = s.regs[0x32];
      // The low two bits of the code name the axis from 1 and bit 2 gives the sign: 0x15 lowers x
      // by 20 counts, 0x12 raises y by 20, and 0x14 matches no axis.
      if (st >= 0x11 && st <= 0x17 && (st & 3) == axis + 1 && axis != s.brokenSelfTestAxis)
        counts += (st & 4) ? -kSelfTestCounts : kSelfTestCounts;
      return static_cast<u8>(Clamp(counts, -128, 127));
    }
    if (reg == 0x09) {
      // While a shake lasts the difference is negative, so a 500 ms shake keeps the bit clear for
      // 2.5 s from its start.
      bool still = Clock::now() - s.lastMove > std::chrono::seconds(2);
      return static_cast<u8>((s.regs[0x09] & ~0x08) | (still ? 0x08 : 0));
    }
    return s.regs[reg];
  }
  if (reg == 0x27) {
    // Each data-ready poll presents the next scripted sample, if any.
    if (!s.script.empty()) {
      // Only this read moves the script on, so the six axis bytes read after one poll belong to
      // the same sample. The last sample stays in acc once the script is empty.
      PLAT_S_GSENSOR_SAMPLE p = s.script.front();
      s.script.pop_front();
      s.acc[0] = p.x;
      s.acc[1] = p.y;
      s.acc[2] = p.z;
    }
    return 0x7F;
  }
  if (reg >= 0x28 && reg <= 0x2D) {
    int axis = (reg - 0x28) / 2;
    // At the reset range 1000 mg gives 16384, or 0x4000, so 0x2C reads 0x00 and 0x2D reads 0x40.
    int v = Clamp(std::lround(a[axis] / V1DigitMg(s.regs[0x23])), -32768, 32767);
    u16 raw = static_cast<u16>(v);
    return static_cast<u8>(reg % 2 == 0 ? raw & 0xFF : raw >> 8);
  }
  if (reg == 0x39) return s.clickStuck ? 0x50 : s.regs[0x39];
  return s.regs[reg];
}

void WriteReg(Model& s, u8 reg, u8 value) {
  // The command itself is not stored, so 0x14 reads 0 afterwards. In variant 1 the same write is
  // an ordinary one.
  if (s.variant == 0 && reg == 0x14 && value == 0xB6) {
    Reset(s);
    return;
  }
  s.regs[reg] = value;
}

// The threshold (mg) above which a jolt raises the interrupt line; < 0 off.
double Threshold(Model& s) {
  if (s.variant == 0) {
    if ((s.regs[0x17] & 7) == 0) return -1;
    return s.regs[0x26] * V0StepMg(s.regs[0x0F]);
  }
  // The click setting wins over the plain threshold when both are on. With 0x23 at 0x88, 0x3A at
  // 0x20 means 32 x 16 = 512 mg.
  if (s.regs[0x38] != 0) return s.regs[0x3A] * V1StepMg(s.regs[0x23]);
  if (s.regs[0x30] != 0) return s.regs[0x32] * V1StepMg(s.regs[0x23]);
  return -1;
}

bool TakeFault(Model& s) {
  if (s.failTransfers <= 0) return false;
  --s.failTransfers;
  return true;
}

bool Valid(Model& s, int fd) { return fd >= 0 && fd < 8 && s.open[fd]; }

}  // namespace

// Handles are slots 0..7 of the model, not system descriptors. The lowest free slot is given out,
// and a ninth open fails.
int SIM_I2cOpen(const char* devicePath) {
  if (!devicePath || std::string(devicePath) != "/dev/i2c-1") return -1;
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  for (int fd = 0; fd < 8; ++fd) {
    if (s.open[fd]) continue;
    s.open[fd] = true;
    s.address[fd] = 0;
    return fd;
  }
  return -1;
}

int SIM_I2cIoctl(int fd, unsigned long request, unsigned long arg) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  if (!Valid(s, fd)) return -1;
  if (request == PLAT_I2C_SLAVE_FORCE) {
    // Any address is accepted here; a wrong one shows only when a transfer fails.
    s.address[fd] = static_cast<u8>(arg);
    return 0;
  }
  // 8-bit registers and data only.
  if (request == PLAT_I2C_16BIT_REG || request == PLAT_I2C_16BIT_DATA) return arg == 0 ? 0 : -1;
  return -1;
}

int SIM_I2cWrite(int fd, const u8* data, size_t length) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // TakeFault comes last, so a transfer refused for another reason does not use up an injected
  // fault.
  if (!Valid(s, fd) || !data || length != 2 || s.address[fd] != kAddress || TakeFault(s)) return -1;
  // Logged before it takes effect, and a reset command is logged too; failed transfers are not.
  s.writes.push_back({data[0], data[1]});
  WriteReg(s, data[0], data[1]);
  return 2;
}

int SIM_I2cRead(int fd, u8* data, size_t length) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  if (!Valid(s, fd) || !data || length != 1 || s.address[fd] != kAddress || TakeFault(s)) return -1;
  // The byte carries the register number in and the value out.
  data[0] = ReadReg(s, data[0]);
  return 1;
}

void SIM_I2cClose(int fd) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  if (Valid(s, fd)) s.open[fd] = false;
}

void PLAT_GsensorPowerOn(int variant) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // Marking the chip powered keeps a later open from replacing this variant with the state file's.
  // Open handles and their addresses are kept.
  s.powered = true;
  s.variant = variant == 0 ? 0 : 1;
  s.acc[0] = s.acc[1] = 0;
  s.acc[2] = kRestZ;
  s.script.clear();
  s.shakeEnd = {};
  s.lastMove = {};
  s.failTransfers = 0;
  s.clickStuck = false;
  s.brokenSelfTestAxis = -1;
  s.writes.clear();
  Reset(s);
}

int PLAT_GsensorShake(double mg, u32 ms) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  s.shakeMg = mg;
  s.shakeEnd = Clock::now() + std::chrono::milliseconds(ms);
  s.lastMove = s.shakeEnd;
  double t = Threshold(s);
  // The jolt alone is compared, without the resting acceleration, by size and strictly: at 512 mg
  // a shake of 512 does not fire, but 513 or -600 does. Sending the board event is left to the
  // caller.
  bool fired = t >= 0 && std::fabs(mg) > t;
  PLAT_BoardLog("gsensor: shake %.0f mg, threshold %.0f mg%s", mg, t, fired ? ", interrupt" : "");
  return fired ? 1 : 0;
}

void PLAT_GsensorSetAccel(double x, double y, double z) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // This does not count as motion for the no-motion status, and a pending script overwrites it at
  // the next data-ready poll.
  s.acc[0] = x;
  s.acc[1] = y;
  s.acc[2] = z;
}

void PLAT_GsensorScript(const PLAT_S_GSENSOR_SAMPLE* samples, size_t count) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // Replaces what was left of an earlier script; the samples are copied, so the caller's array may
  // go.
  s.script.assign(samples, samples + count);
}

void PLAT_GsensorFailTransfers(int count) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // Sets the count rather than adding to it, so 0 ends the faults.
  s.failTransfers = count;
}

void PLAT_GsensorClickStuck(bool stuck) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.clickStuck = stuck;
}

void PLAT_GsensorBreakSelfTest(int axis) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.brokenSelfTestAxis = axis;
}

u8 PLAT_GsensorReg(u8 reg) {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  // The stored byte, not what the bus would answer: axis data and computed status bits are absent,
  // and asking for 0x27 does not move the script on.
  return s.regs[reg];
}

double PLAT_GsensorThreshold() {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  PowerOn(s);
  return Threshold(s);
}

std::vector<PLAT_S_I2C_WRITE> PLAT_GsensorWrites() {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  // A copy made under the lock, so the caller can walk it while transfers go on.
  return s.writes;
}

void PLAT_GsensorClearWrites() {
  Model& s = M();
  std::lock_guard<std::mutex> l(s.m);
  s.writes.clear();
}
