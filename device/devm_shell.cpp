// The "devm" debug-shell group: the developers' commands of device control
// (scene machine, access point, hardware and G-sensor registers, LEDs, power,
// temperature, shell commands).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/adc_power.h"
#include "device/devm_entry.h"
#include "device/equip.h"
#include "device/gsensor.h"
#include "device/led.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "device/wifi_ap.h"
#include "device/wifi_sta.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "shell/trace.h"

namespace {

// Shared answers. Each handler below returns 0 even when it refuses its arguments, so success or
// failure reaches the user only through reply texts like these.
const char kOk[] = "Cfg OK!";
const char kFailed[] = "Cfg failed!";
// Longest output line "cmd" passes on.
constexpr size_t kCmdLineMax = 511;

void Reply(u32 socket, const std::string& text) { DEBUG_Reply(socket, text); }

// argc counts the arguments without the command name: argv[0] is already the first value, and four
// values mean argc is 4.
u32 DevmSetSaltationValue(u32 argc, char** argv, u32 socket) {
  if (argc != 4) {
    Reply(socket, kFailed);
    return 0;
  }
  // Shown only: the G-sensor keeps no driving-style thresholds.
  std::printf("lSaltationAcc=%d\n", std::atoi(argv[0]));
  std::printf("lSaltationBrake=%d\n", std::atoi(argv[1]));
  std::printf("lSaltationRTurn=%d\n", std::atoi(argv[2]));
  std::printf("lSaltationLTurn=%d\n", std::atoi(argv[3]));
  Reply(socket, kOk);
  return 0;
}

// Fixed zeros, because SetSaltationValue stores nothing that could be read back.
u32 DevmGetSaltationValue(u32, char**, u32 socket) {
  Reply(socket, "lXAveValue:0, SaltationAcc:0, SaltationBrake:0, lYAveValue:0, SaltationRTurn:0, SaltationLTurn:0");
  return 0;
}

// Only the number of arguments decides the answer; their texts are neither parsed nor kept.
u32 DevmSetDiffValue(u32 argc, char**, u32 socket) {
  Reply(socket, argc == 4 ? kOk : kFailed);
  return 0;
}

u32 DevmGetDiffValue(u32, char**, u32 socket) {
  Reply(socket, "SaltationAcc:0, SaltationBrake:0, SaltationRTurn:0, SaltationLTurn:0");
  return 0;
}

// Any number DEBUG_ParseU32 accepts is passed on as the signal's argument; the range 0 to 5 in the
// help text is not enforced here.
u32 DevmSetST(u32 argc, char** argv, u32 socket) {
  u32 scene = 0;
  if (argc != 1 || !DEBUG_ParseU32(argv[0], &scene)) {
    Reply(socket, kFailed);
    return 0;
  }
  ST_SendSignal(ST_E_SIGNAL_DEBUG_ST, scene);
  Reply(socket, kOk);
  return 0;
}

u32 DevmSetSTFlag(u32 argc, char** argv, u32 socket) {
  u32 n = 0, v = 0;
  if (argc != 2) {
    Reply(socket, "Need 2 args!");
    return 0;
  }
  // Both numbers are parsed before the flag is touched, so a bad second argument leaves the state
  // as it was.
  if (!DEBUG_ParseU32(argv[0], &n) || !DEBUG_ParseU32(argv[1], &v)) {
    Reply(socket, kFailed);
    return 0;
  }
  ST_Debug_SetFlag(n, v);
  Reply(socket, kOk);
  return 0;
}

u32 DevmGetST(u32, char**, u32 socket) {
  char text[2048] = {0};
  // The buffer starts zeroed, so a call that reports success but writes nothing is still
  // recognised by its empty text and answered as a failure.
  if (ST_Debug_GetInfo(text) != 0 || text[0] == '\0') {
    Reply(socket, "Faile!");
    return 0;
  }
  Reply(socket, text);
  return 0;
}

u32 DevmGetMonitorStatus(u32 argc, char** argv, u32 socket) {
  u32 id = 0;
  if (argc != 1 || !DEBUG_ParseU32(argv[0], &id)) {
    Reply(socket, kFailed);
    return 0;
  }
  // Zeroed first because the call's result is not looked at: if nothing is written for this id,
  // the reply is an empty text rather than stack garbage.
  char text[256] = {0};
  ST_Debug_GetMonitorInfo(id, text);
  Reply(socket, text);
  return 0;
}

u32 DevmCfgAp(u32 argc, char** argv, u32 socket) {
  if (argc != 2) {
    Reply(socket, kFailed);
    return 0;
  }
  // Both lengths include the terminating zero, so an SSID of "abc" is passed with length 4.
  const i32 rc = WIFI_AP_ssid_cfg(argv[0], static_cast<u32>(std::strlen(argv[0]) + 1), argv[1],
                                  static_cast<u32>(std::strlen(argv[1]) + 1));
  // The answer is the same either way; the real result goes to the trace.
  TRACE_ALWAYS("access-point configuration %s\n", rc == 0 ? "rebuilt" : "refused, the old one stays");
  Reply(socket, kOk);
  return 0;
}

u32 DevmCfgSta(u32 argc, char** argv, u32 socket) {
  if (argc != 2) {
    Reply(socket, kFailed);
    return 0;
  }
  // Up to 55 s; the answer is the same either way.
  const i32 rc = WIFI_STA_Connect(argv[0], argv[1]);
  TRACE_ALWAYS("station %s\n", rc == 0 ? "connected" : "not connected");
  Reply(socket, kOk);
  return 0;
}

// A 32-bit register address: word-aligned, since an unaligned access faults
// on the camera's bus.
bool RegisterAddress(const char* text, u32* addr) {
  *addr = DEVM_HexStrToInt(text);
  // The two lowest bits must be clear: an address ending in 4 passes, one ending in 6 leaves 2 and
  // is refused. The parsed address is stored in either case, so callers may use it only after
  // true.
  return (*addr & 3) == 0;
}

u32 DevmRegRead(u32 argc, char** argv, u32 socket) {
  u32 addr = 0;
  // The count is tested first, so argv[0] is read only when it exists, and the register is read
  // only at an aligned address.
  if (argc != 1 || !RegisterAddress(argv[0], &addr)) {
    Reply(socket, kFailed);
    return 0;
  }
  Reply(socket, DEBUG_Format("%x : 0x%x\n", addr, PLAT_RegRead(addr)));
  return 0;
}

u32 DevmRegWrite(u32 argc, char** argv, u32 socket) {
  u32 addr = 0;
  if (argc != 2 || !RegisterAddress(argv[0], &addr)) {
    Reply(socket, kFailed);
    return 0;
  }
  // Only the address is checked; the value goes out as the full 32-bit number parsed from the
  // text.
  PLAT_RegWrite(addr, DEVM_HexStrToInt(argv[1]));
  Reply(socket, kOk);
  return 0;
}

// An 8-bit G-sensor register or value; a larger number would name another
// register once cut to 8 bits.
bool Byte(const char* text, u8* out) {
  // Parsed at full width first, so "1FF" is seen as 511 and refused; cutting it at once would have
  // turned it into FF.
  const u32 v = DEVM_HexStrToInt(text);
  if (v > 0xFF) return false;
  *out = static_cast<u8>(v);
  return true;
}

u32 DevmGsRead(u32 argc, char** argv, u32 socket) {
  u8 reg = 0, value = 0;
  // The conditions run from left to right, so the sensor is asked only once the register number is
  // known to fit 8 bits.
  if (argc != 1 || !Byte(argv[0], &reg) || I2C_GSensor_Read(reg, &value) != 0) {
    Reply(socket, kFailed);
    return 0;
  }
  Reply(socket, DEBUG_Format("%x : 0x%x\n", reg, value));
  return 0;
}

u32 DevmGsWrite(u32 argc, char** argv, u32 socket) {
  u8 reg = 0, value = 0;
  // The write comes last in the chain: a wrong count or an oversized register or value stops it
  // before anything reaches the sensor.
  const bool ok = argc == 2 && Byte(argv[0], &reg) && Byte(argv[1], &value) && I2C_GSensor_Write(reg, value) == 0;
  Reply(socket, ok ? kOk : kFailed);
  return 0;
}

u32 DevmGsSetHg(u32 argc, char** argv, u32 socket) {
  u32 mg = 0;
  if (argc != 1 || !DEBUG_ParseU32(argv[0], &mg)) {
    Reply(socket, kFailed);
    return 0;
  }
  std::printf("value:%u", mg);
  // No limit is applied here; the sensor call's own result decides which answer is sent.
  Reply(socket, GSensor_Set_HighG(mg) == 0 ? kOk : kFailed);
  return 0;
}

u32 DevmGsGetHg(u32, char**, u32 socket) {
  float range = 0, threshold = 0;
  if (GSensor_GetRangeInfo(&range, &threshold) != 0) {
    Reply(socket, "Get failed!");
    return 0;
  }
  Reply(socket, DEBUG_Format("Get: Range(%.3f), Value(%.3f)\n", range, threshold));
  return 0;
}

u32 DevmGsGetMove(u32, char**, u32 socket) {
  Reply(socket, DEBUG_Format("%s\n", GSensor_IsMoving() ? "move" : "stop"));
  return 0;
}

u32 DevmCmd(u32 argc, char** argv, u32 socket) {
  // The shell hands arguments over in upper case; commands and file names
  // are lower case.
  std::string line;
  // Arguments are joined again with single spaces, so "LS" and "-L" become "ls -l" after the
  // lowering below. Wider spacing and capital letters cannot be passed through this command.
  for (u32 i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i];
  }
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FILE* out = BSP_vpopen(line.c_str(), "r");
  if (out == nullptr) {
    Reply(socket, "failed!\n");
    return 0;
  }
  // One byte more than the limit, for the terminator. A longer line is not lost but arrives in
  // several replies: 1000 characters come as 511, then the rest.
  char buf[kCmdLineMax + 1];
  while (std::fgets(buf, sizeof buf, out)) Reply(socket, buf);
  // The exit status is dropped, so a command that prints nothing gives no reply, whether it worked
  // or not.
  BSP_vpclose(out);
  return 0;
}

u32 DevmLedTest(u32 argc, char** argv, u32 socket) {
  i32 led = 0, mode = 0;
  // Parsed as signed so that a negative number can be refused; after the cast below, -1 would
  // otherwise become 4294967295.
  if (argc != 2 || !DEBUG_ParseI32(argv[0], &led) || !DEBUG_ParseI32(argv[1], &mode) || led < 0 || mode < 0) {
    Reply(socket, kFailed);
    return 0;
  }
  LED_SetMode(static_cast<u32>(led), static_cast<u32>(mode));
  Reply(socket, kOk);
  return 0;
}

u32 DevmGetGsData(u32, char**, u32 socket) {
  // No answer at all without a G-sensor.
  if (!GSensor_IsInitOk()) return 0;
  u16 x = 0, y = 0, z = 0;
  if (GSensor_GetXYZ(&x, &y, &z) != 0) {
    Reply(socket, "Get failed!");
    return 0;
  }
  // The values are unsigned 16-bit, so the decimal group shows them raw: fff0 appears as 65520,
  // not as -16.
  Reply(socket, DEBUG_Format("XYZ: (%x %x %x ) (%d %d %d)\n", x, y, z, x, y, z));
  return 0;
}

// Shared by ButtonMatch, tempdel and btMatch, which are accepted and confirmed without any effect.
u32 DevmNothingToDo(u32, char**, u32 socket) {
  Reply(socket, kOk);
  return 0;
}

u32 DevmPowerState(u32, char**, u32 socket) {
  char text[256] = {0};
  ADC_PrintPowerInfo(text);
  // An empty buffer is the only sign of failure used here.
  Reply(socket, text[0] ? std::string(text) : std::string("Failed!"));
  return 0;
}

u32 DevmTempVal(u32, char**, u32 socket) {
  u32 temp = 0;
  // A failed reading is shown as 0, so "Temp: (0)" does not tell it from a real zero.
  if (BSP_GetTemp(&temp) != 0) temp = 0;
  Reply(socket, DEBUG_Format("Temp: (%d)\n", static_cast<int>(temp)));
  return 0;
}

// Each row ties a command name and its help text to a handler; a handler is reachable only through
// its row.
DEBUG_S_CMD s_devmCmds[] = {
    {0, 0, "SetSaltationValue", "SetSaltationValue", 0,
     "Example: SetSaltationValue value1:SaltationAcc, value12:SaltationBrake, value13:SaltationRTurn, "
     "value14:SaltationLTurn\r\n",
     DevmSetSaltationValue, 3},
    {0, 0, "GetSaltationValue", "GetSaltationValue", 0, "Example: GetSaltationValue\r\n", DevmGetSaltationValue, 3},
    {0, 0, "SetDiffValue", "SetDiffValue", 0,
     "Example: SetDiffValue value1:DiffAcc, value12:DiffBrake, value13:DiffRTurn, value14:DiffLTurn\r\n",
     DevmSetDiffValue, 3},
    {0, 0, "GetDiffValue", "GetDiffValue", 0, "Example: GetDiffValue\r\n", DevmGetDiffValue, 3},
    {0, 0, "SetST", "SetST", 0,
     "Example: SetST [Senceid: 0,normal;1,parking;2,hightemp;3,lastrec;4,sleep;5,close]\n\r", DevmSetST, 3},
    {0, 0, "SetSTFlag", "SetSTFlag", 0,
     "Example: SetSTFlag [Senceid: 1,hot;2,static;3,acc;4,LastVidRec;5,PowerOff;6,app;7,appRemote;8,LowVoltage;9,"
     "sleep][off,0;on,1]\n\r",
     DevmSetSTFlag, 3},
    {0, 0, "GetST", "GetST", 0, "Example: GetST\n\r", DevmGetST, 3},
    {0, 0, "GetMonitorStatus", "GetMonitorStatus", 0,
     "Example: GetMonitorStatus [MonitorModule: 0,hightemp;1,acc;2,static;3,app;4,parking;5,usb]\n\r",
     DevmGetMonitorStatus, 3},
    {0, 0, "cfgAp", "cfgAp", 0, "Example: cfgAp [ssid] [pswd]\n\r", DevmCfgAp, 3},
    {0, 0, "cfgSta", "cfgSta", 0, "Example: cfgSta [ssid] [pswd]\n\r", DevmCfgSta, 3},
    {0, 0, "RegRead", "RegRead", 0, "Example: RegRead 0x[addr] 0x[value]\n\r", DevmRegRead, 3},
    {0, 0, "RegWrite", "RegWrite", 0, "Example: RegWrite 0x[addr] 0x[value]\n\r", DevmRegWrite, 3},
    {0, 0, "GS_Read", "GS_Read", 0, "Example: GS_Read 0x[addr] 0x[value]\n\r", DevmGsRead, 3},
    {0, 0, "GS_Write", "GS_Write", 0, "Example: GS_Write 0x[addr] 0x[value]\n\r", DevmGsWrite, 3},
    {0, 0, "GS_SetHg", "GS_SetHg", 0, "Example: GS_SetHg [Val]\n\rVal: 0 ~ 16000mg", DevmGsSetHg, 3},
    {0, 0, "GS_GetHg", "GS_GetHg", 0, "Example: GS_GetHg \n\r", DevmGsGetHg, 3},
    {0, 0, "GS_GetMove", "GS_GetMove", 0, "Example: GSGetMoveState \n\r", DevmGsGetMove, 3},
    {0, 0, "cmd", "cmd", 0, "Example: Linux Cmd\n\r", DevmCmd, 3},
    {0, 0, "LedTest", "LedTest", 0, "Example: LedTest Id[0:pwr 1:wifi 2:Gps] State[0:on 1:off 2:1s 3:2s ]\n\r",
     DevmLedTest, 3},
    {0, 0, "GetGSData", "GetGSData", 0, "Example: GetGSData XYZ[0:x 1:Y 2:Z]\n\r", DevmGetGsData, 3},
    {0, 0, "ButtonMatch", "ButtonMatch", 0, "Example: ButtonMatch \n\r", DevmNothingToDo, 3},
    {0, 0, "PowerState", "PowerState", 0, "Example: PowerState \n\r", DevmPowerState, 3},
    {0, 0, "tempdel", "tempdel", 0, "Example: tempdel \n\r", DevmNothingToDo, 3},
    {0, 0, "btMatch", "btMatch", 0, "Example: btMatch \n\r", DevmNothingToDo, 3},
    {0, 0, "tempval", "tempval", 0, "Example: tempval \n\r", DevmTempVal, 3},
};

}  // namespace

void DEVM_RegisterDebugCmd() {
  // The count is computed from the table, so a new row needs no other change. The table has static
  // lifetime, so its address stays valid after this call.
  DEBUG_RegisterGroup("devm", "devm Help", s_devmCmds, sizeof s_devmCmds / sizeof s_devmCmds[0]);
}
