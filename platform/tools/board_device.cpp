// camapp-board device subcommands. Inputs (voltage, temperature, ACC, USB
// power) go to the board's state files, which a running camapp's board layer
// reads; jolts and button presses go as requests to its board driver, which
// raises the interrupt events.
//
//   shake MG               a jolt of MG milli-g (interrupt when above the threshold)
//   button                 press the snapshot button
//   voltage VOLTS          supply voltage seen by the ADC
//   temperature CELSIUS    temperature sensor of the RTC
//   acc on|off             ignition (ACC) input
//   usb on|off             external power, with the power-switch interrupt
//   gsensor-variant 0|1    G-sensor chip fitted from the next start
//   key reset|test press|release   hold or let go the reset key or the factory test key
//   gps-slot in|out        a GPS module in its slot or pulled
#include "platform/tools/board_device.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_rtc.h"
#include "platform/plat_sim.h"

namespace {

using Args = std::vector<std::string>;

// Board pins and events.
constexpr int kUsbPowerPin = 5 * 8 + 1;  // GPIO5 bit 1
constexpr int kAccPin = 9 * 8 + 7;       // GPIO9 bit 7
// Inputs that read 0 while a key is held or a module is in.
constexpr int kResetKeyPin = 2 * 8 + 6;  // GPIO2 bit 6
constexpr int kTestKeyPin = 5 * 8 + 0;   // GPIO5 bit 0
constexpr int kGpsSlotPin = 0 * 8 + 5;   // GPIO0 bit 5
constexpr unsigned kEvtSnapButton = 6, kEvtPowerSwitch = 3;
constexpr int kRtcTempReg = 32;

bool ParseNumber(const std::string& s, double lo, double hi, double* out) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Post(const std::string& request) {
  if (PLAT_PostBoardRequest(request) != 0) {
    std::fprintf(stderr, "camapp-board: cannot post the request\n");
    return 1;
  }
  return 0;
}

int OnOff(const Args& a, int* on) {
  if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return 2;
  *on = a[0] == "on";
  return 0;
}

// One jolt, or COUNT jolts GAP_MS apart (timed here, so that a busy machine
// does not stretch the gap as it would between separate commands).
int CmdShake(const Args& a) {
  double mg = 0, count = 1, gapMs = 0;
  if ((a.size() != 1 && a.size() != 3) || !ParseNumber(a[0], 0, 100000, &mg)) return 2;
  if (a.size() == 3 && (!ParseNumber(a[1], 1, 10, &count) || !ParseNumber(a[2], 0, 10000, &gapMs))) return 2;
  char line[48];
  std::snprintf(line, sizeof line, "shake %.0f", mg);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < static_cast<int>(count); ++i) {
    if (i > 0) std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(gapMs * i));
    if (int rc = Post(line)) return rc;
  }
  return 0;
}

int CmdButton(const Args& a) {
  return a.empty() ? Post("event " + std::to_string(kEvtSnapButton) + " 0") : 2;
}

int CmdVoltage(const Args& a) {
  double v = 0;
  if (a.size() != 1 || !ParseNumber(a[0], 0, 40, &v)) return 2;
  return PLAT_SetSupplyVoltage(v) == 0 ? 0 : 1;
}

int CmdTemperature(const Args& a) {
  double c = 0;
  if (a.size() != 1 || !ParseNumber(a[0], -40, 140, &c)) return 2;
  // The sensor byte: degrees = raw x 180 / 255 - 40; 255 means no reading.
  long raw = std::lround((c + 40) * 255 / 180);
  return PLAT_RtcRegSet(kRtcTempReg, static_cast<u8>(raw > 254 ? 254 : raw)) == 0 ? 0 : 1;
}

int CmdAcc(const Args& a) {
  int on = 0;
  if (OnOff(a, &on) != 0) return 2;
  return PLAT_SetGpioInput(kAccPin, on) == 0 ? 0 : 1;
}

int CmdUsb(const Args& a) {
  int on = 0;
  if (OnOff(a, &on) != 0) return 2;
  if (PLAT_SetGpioInput(kUsbPowerPin, on) != 0) return 1;
  return Post("event " + std::to_string(kEvtPowerSwitch) + " " + std::to_string(on));
}

int CmdKey(const Args& a) {
  if (a.size() != 2 || (a[0] != "reset" && a[0] != "test") || (a[1] != "press" && a[1] != "release")) return 2;
  return PLAT_SetGpioInput(a[0] == "reset" ? kResetKeyPin : kTestKeyPin, a[1] == "release") == 0 ? 0 : 1;
}

int CmdGpsSlot(const Args& a) {
  if (a.size() != 1 || (a[0] != "in" && a[0] != "out")) return 2;
  return PLAT_SetGpioInput(kGpsSlotPin, a[0] == "out") == 0 ? 0 : 1;
}

int CmdGsensorVariant(const Args& a) {
  if (a.size() != 1 || (a[0] != "0" && a[0] != "1")) return 2;
  return PLAT_WriteFileAtomic(PLAT_StateFile("gsensor-variant"), a[0] + "\n") == 0 ? 0 : 1;
}

const BOARD_S_CMD kDeviceCommands[] = {
    {"shake", "MG [COUNT GAP_MS]", "jolt the G-sensor by MG milli-g (COUNT times, GAP_MS apart)", CmdShake},
    {"button", "", "press the snapshot button", CmdButton},
    {"voltage", "VOLTS", "set the supply voltage the ADC reads", CmdVoltage},
    {"temperature", "CELSIUS", "set the RTC temperature sensor", CmdTemperature},
    {"acc", "on|off", "switch the ignition (ACC) input", CmdAcc},
    {"usb", "on|off", "switch external power (power-switch interrupt)", CmdUsb},
    {"gsensor-variant", "0|1", "G-sensor chip fitted from the next start", CmdGsensorVariant},
    {"key", "reset|test press|release", "hold or let go the reset key or the factory test key", CmdKey},
    {"gps-slot", "in|out", "a GPS module in its slot or pulled", CmdGpsSlot},
};

}  // namespace

const BOARD_S_CMD* BOARD_DeviceCommands(size_t* count) {
  *count = sizeof kDeviceCommands / sizeof kDeviceCommands[0];
  return kDeviceCommands;
}
