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
#include "platform/tools/board_device.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_rtc.h"
#include "platform/plat_sim.h"

namespace {

using Args = std::vector<std::string>;

// Board pins and events.
constexpr int kUsbPowerPin = 5 * 8 + 1;  // GPIO5 bit 1
constexpr int kAccPin = 9 * 8 + 7;       // GPIO9 bit 7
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

int CmdShake(const Args& a) {
  double mg = 0;
  if (a.size() != 1 || !ParseNumber(a[0], 0, 100000, &mg)) return 2;
  char line[48];
  std::snprintf(line, sizeof line, "shake %.0f", mg);
  return Post(line);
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

int CmdGsensorVariant(const Args& a) {
  if (a.size() != 1 || (a[0] != "0" && a[0] != "1")) return 2;
  return PLAT_WriteFileAtomic(PLAT_StateFile("gsensor-variant"), a[0] + "\n") == 0 ? 0 : 1;
}

const BOARD_S_CMD kDeviceCommands[] = {
    {"shake", "MG", "jolt the G-sensor by MG milli-g", CmdShake},
    {"button", "", "press the snapshot button", CmdButton},
    {"voltage", "VOLTS", "set the supply voltage the ADC reads", CmdVoltage},
    {"temperature", "CELSIUS", "set the RTC temperature sensor", CmdTemperature},
    {"acc", "on|off", "switch the ignition (ACC) input", CmdAcc},
    {"usb", "on|off", "switch external power (power-switch interrupt)", CmdUsb},
    {"gsensor-variant", "0|1", "G-sensor chip fitted from the next start", CmdGsensorVariant},
};

}  // namespace

const BOARD_S_CMD* BOARD_DeviceCommands(size_t* count) {
  *count = sizeof kDeviceCommands / sizeof kDeviceCommands[0];
  return kDeviceCommands;
}
