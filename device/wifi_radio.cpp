// The WiFi radio: module type, board-script commands, the scene resource
// and the access-point / station mode (wifi_radio.h). The configuration
// files live in wifi_ap.cpp and wifi_sta.cpp, the factory router test in
// devm_router.cpp.
#include "device/wifi_radio.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "device/devm_peers.h"
#include "device/wifi_ap.h"
#include "platform/board.h"
#include "runtime/bsp_cardcode.h"
#include "runtime/bsp_system.h"
#include "shell/trace.h"

// Turns radio and mode requests into script lines run through Nelo_system, steered by two shared
// atomics: the detected module type and the current mode. WiFi_getWifiModuleType has to run first,
// because start, restart and stop pick their command from a table row by that type, and until then
// start and restart return -1. The mode changes on two separate paths: the card's scripts, which
// must pass the digest check, and fixed board-script lines. Both paths read and write the same
// WifiMode, so a change made by one is seen by the other.
u8 g_ucDevmWifiTrace = TRACE_LEVEL_ERROR;

namespace {

std::atomic<i32> m_slWiFiModule{WIFI_MODULE_NONE};
std::atomic<u32> WifiMode{WIFI_MODE_AP};

// Board-script commands of one module type; null: nothing is run (the call
// returns 0 at once), "": the empty command (nothing to run either, but the
// call goes through its steps).
struct WifiCmds {
  const char* start;
  const char* restart;
  const char* stop;
};

const char* const kLumo6Start = "/usr/bin/zolva_script lumo6_tarn_start_wifi";
const char* const kLumo6Stop = "/usr/bin/zolva_script lumo6_tarn_stop_wifi";
const char* const kLumo6pStart = "/usr/bin/zolva_script lumo6p_start_wifi";
const char* const kTarn2LiteStart = "/usr/bin/zolva_script tarn2lite_start_wifi";

// Indexed by module type 0..7.
const WifiCmds kCmds[] = {
    {kLumo6Start, "", kLumo6Stop},
    {kLumo6Start, "", kLumo6Stop},
    {nullptr, "", nullptr},
    {"", "", ""},
    {kLumo6pStart, kLumo6pStart, "/usr/bin/zolva_script lumo6p_stop_wifi"},
    {"/usr/bin/zolva_script atheros_start", "/usr/bin/zolva_script atheros_reset",
     "/usr/bin/zolva_script atheros_stop"},
    {"/usr/bin/zolva_script trv2_start_wifi", "", "/usr/bin/zolva_script trv2_stop_wifi"},
    {kTarn2LiteStart, "", "/usr/bin/zolva_script tarn2lite_stop_wifi"},
};

// The bound comes from the table's size, so an added row is reachable at once. Type -1 (no module)
// and types from 8 up give null.
const WifiCmds* CmdsOfType(i32 type) {
  return type >= 0 && type < static_cast<i32>(sizeof kCmds / sizeof kCmds[0]) ? &kCmds[type] : nullptr;
}

// Runs a fixed board-script line; the script's result is not examined.
void RunFixed(const char* cmd) {
  if (cmd != nullptr && *cmd != '\0') Nelo_system(cmd);
}

// Start and restart share their steps: print, then run.
i32 RunStartCmd(const char* WifiCmds::*which, const char* func, int line) {
  // which is a pointer to a member, so one body serves both the start and the restart column of
  // the row.
  const WifiCmds* cmds = CmdsOfType(m_slWiFiModule.load());
  if (cmds == nullptr) {
    std::printf("[%s %d]get WiFi Type error\n", func, line);
    return -1;
  }
  const char* cmd = cmds->*which;
  // Type 2 has a null start command, so opening it returns 0 without a print. An empty command is
  // still printed, and RunFixed then skips it.
  if (cmd == nullptr) return 0;
  std::printf("[%s %d]szCmd:%s\n", func, line, cmd);
  RunFixed(cmd);
  return 0;
}

// Runs one of the card's mode-change scripts when it is allowed.
i32 RunCardScript(const char* name, const char* func) {
  const std::string path = std::string("/mnt/sd/wifi_sta/") + name;
  std::string digest;
  if (!BSP_CardCodeAllowed(path, &digest)) {
    TRACE_ERROR(g_ucDevmWifiTrace, "card script %s refused (sha256 %s not allowed)\r\n", path.c_str(),
                digest.empty() ? "unreadable" : digest.c_str());
    return -1;
  }
  // Only -1 counts as a failure here; another result of the script is not looked at, and the
  // caller then changes the mode.
  if (Nelo_system(path.c_str()) == -1) {
    std::printf("??%s : popen df failed!", func);
    return -1;
  }
  return 0;
}

}  // namespace

i32 WiFi_getWifiModuleType() {
  static const struct {
    const char* module;
    i32 type;
  } kModules[] = {{"8189es", 6}, {"8192eu", 1}, {"ath6kl_usb", 5}, {"usb87xx", 2},
                  {"8189fs", 7}, {"bcmdhd", 4}, {"8188eu", 0}};
  // The first module present wins, so the order of the rows decides: with both 8189es and 8192eu
  // loaded the type is 6, not 1.
  i32 type = WIFI_MODULE_NONE;
  for (const auto& m : kModules) {
    if (::access(BOARD_Path(std::string("/sys/module/") + m.module).c_str(), F_OK) == 0) {
      type = m.type;
      break;
    }
  }
  // Stored also when nothing was found, so a later detection can put a known type back to -1.
  m_slWiFiModule = type;
  std::printf("[%s %d]WiFiType:%d\n", __func__, __LINE__, type);
  return type;
}

i32 DEVM_GetWifiModuleType() { return m_slWiFiModule.load(); }

i32 DEVM_OpenWifi() { return RunStartCmd(&WifiCmds::start, __func__, __LINE__); }

i32 WiFi_RestartWifi() { return RunStartCmd(&WifiCmds::restart, __func__, __LINE__); }

i32 Wifi_CloseWifi() {
  const WifiCmds* cmds = CmdsOfType(m_slWiFiModule.load());
  // A null stop command (type 2) ends silently, while an unknown type goes on with an empty
  // command and still prints. Both give 0.
  if (cmds != nullptr && cmds->stop == nullptr) return 0;
  RunFixed(cmds != nullptr ? cmds->stop : "");
  std::printf("[%s %d]------2------\n\n", __func__, __LINE__);
  return 0;
}

u32 DEVM_CloseWifi() {
  Wifi_CloseWifi();
  return 0;
}

// The restart's result is dropped, so the resource opens with 0 even for an unknown type. Only
// types 4 and 5 have a restart command that is not empty; for the others nothing is run here.
i32 DEVM_WifiResOpen() {
  WiFi_RestartWifi();
  return 0;
}

i32 DEVM_WifiResClose() {
  DEVM_CloseWifi();
  return 0;
}

i32 DEVM_RegWifiResDrv() {
  // Static, because the address is handed to the registry and must stay valid after this function
  // returns.
  static const ST_S_RES_DRV stWifiResDrv{"wifi", 1, 1, 0, DEVM_WifiResOpen, DEVM_WifiResClose};
  return DEVM_Peers().pfRegRes(&stWifiResDrv);
}

i32 DEVM_WifiApToStation() {
  if (WifiMode.load() != WIFI_MODE_AP) {
    std::printf("[%s %d] WifiMode:%d , now is WIFI_STATION_STATE!\n", __func__, __LINE__,
                static_cast<int>(WifiMode.load()));
    return 0;
  }
  // The mode is stored only after the script has passed the check and run; on -1 it stays, so the
  // call can be repeated.
  if (RunCardScript("ApToStation.sh", __func__) != 0) return -1;
  WifiMode = WIFI_MODE_STATION;
  return 0;
}

i32 DEVM_WifiStationToAp() {
  if (WifiMode.load() == WIFI_MODE_AP) {
    std::printf("[%s %d] WifiMode:%d , now is WIFI_AP_STATE!\n", __func__, __LINE__,
                static_cast<int>(WifiMode.load()));
    return 0;
  }
  if (RunCardScript("StationToAp.sh", __func__) != 0) return -1;
  WifiMode = WIFI_MODE_AP;
  return 0;
}

i32 WIFI_switch_2_STA() {
  std::printf("[%s][%d]in WIFI_switch_2_STA, WifiMode=%d\n", __func__, __LINE__, static_cast<int>(WifiMode.load()));
  if (WifiMode.load() != WIFI_MODE_STATION) {
    // The script's result is not examined, so the mode becomes station whatever the script did.
    RunFixed("/usr/bin/zolva_script tarn2lite_wpa");
    WifiMode = WIFI_MODE_STATION;
  }
  return 0;
}

i32 WIFI_switch_2_AP() {
  std::printf("[%s][%d]in WIFI_switch_2_AP, WifiMode=%d\n", __func__, __LINE__, static_cast<int>(WifiMode.load()));
  if (WifiMode.load() != WIFI_MODE_AP) {
    // The same line as the start command of type 7, run here whatever module type was detected.
    RunFixed(kTarn2LiteStart);
    WifiMode = WIFI_MODE_AP;
  }
  return 0;
}

u32 DEVM_GetWifiMode() { return WifiMode.load(); }

void DEVM_ResetWifiMode() { WifiMode = WIFI_MODE_AP; }

u32 DEVM_WifiStartupCheck() {
  WiFi_getWifiModuleType();
  if (WIFIIsCfgFileOk() == 0) DEVM_RepareWifiCfgFile();
  return 0;
}
