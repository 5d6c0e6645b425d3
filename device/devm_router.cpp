// Factory router file, wlan0 address and the factory router test
// (devm_router.h).
#include "device/devm_router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/wifi_radio.h"
#include "device/wifi_sta.h"
#include "platform/board.h"
#include "platform/plat_net.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_system.h"

namespace {

// Reads the factory router's name, key and device id from the card and keeps wlan0 switching
// between access point and station around that router. DEVM_WifiTask starts a detached thread that
// loads the file, writes the station configuration and then calls DEVMRouterScanStep every five
// seconds. The step scans for the router in access-point mode and checks the link otherwise. The
// device id is cached under s_lock for DEVM_GetDeviceID, and the address getters stand apart from
// this flow.
enum : u32 { kFieldSize = 64, kLineSize = 128 };

std::mutex s_lock;
char m_szDeviceID[kFieldSize] = {0};

// The text after key up to the line's first ";" (whole rest when none).
void TakeField(const char* line, const char* key, char* out) {
  const char* at = std::strstr(line, key);
  // A missing key leaves out untouched, so values found on earlier lines survive the later ones.
  if (at == nullptr) return;
  at += std::strlen(key);
  const char* semi = std::strchr(line, ';');
  // The semicolon is searched from the start of the line, so it may lie before the value; the
  // comparison keeps the subtraction from wrapping. "routerssid=shop;" yields "shop", and without
  // a usable semicolon the value runs to the line end.
  size_t n = semi != nullptr && semi >= at ? static_cast<size_t>(semi - at) : std::strcspn(at, "\r\n");
  if (n >= kFieldSize) n = kFieldSize - 1;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

// Output of a wireless tool run on wlan0 (argv, no shell); "" when it
// cannot run.
std::string WlanToolOutput(const std::vector<std::string>& argv) {
  std::string out;
  if (BSP_RunArgv(argv, &out) == -1) return std::string();
  return out;
}

constexpr u32 kStepMs = 5000;
constexpr u32 kMaxFailures = 6;

}  // namespace

// Each buffer must hold 64 bytes and start as an empty string: TakeField cuts at 63 characters,
// and fields that are not found are still printed at the end.
i32 DEVM_WIFI_GetRouterWifiInfo(char* ssid, char* key, char* deviceId) {
  const char* const kFile = "/mnt/sd/fac_router.txt";
  FILE* f = std::fopen(BOARD_Path(kFile).c_str(), "r");
  if (f == nullptr) {
    std::printf("[%s] fopen %s failed...\n", __func__, kFile);
    return -1;
  }
  char line[kLineSize];
  i32 rc = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    TakeField(line, "routerssid=", ssid);
    TakeField(line, "routerkey=", key);
    TakeField(line, "deviceid=", deviceId);
    // Only a line with both deviceid= and a semicolon counts as success, and reading stops there.
    // The router name and key must therefore stand on that line or before it.
    if (std::strstr(line, "deviceid=") != nullptr && std::strchr(line, ';') != nullptr) {
      rc = 0;
      break;
    }
  }
  std::fclose(f);
  // An empty id does not replace one cached earlier.
  if (rc == 0 && deviceId[0] != '\0') {
    std::lock_guard<std::mutex> g(s_lock);
    std::snprintf(m_szDeviceID, sizeof m_szDeviceID, "%s", deviceId);
  }
  // The router key is a secret: only whether one was read is shown.
  std::printf("szRouterSsid:%s, szRouterKey:%s, szDeviceID:%s\n", ssid, key[0] != '\0' ? "(set)" : "", deviceId);
  return rc;
}

i32 DEVM_GetDeviceID(char* out, u32 size) {
  if (out == nullptr || size == 0) return -1;
  bool known = false;
  {
    std::lock_guard<std::mutex> g(s_lock);
    known = m_szDeviceID[0] != '\0';
  }
  // The lock is released before this call because DEVM_WIFI_GetRouterWifiInfo takes it too, and
  // std::mutex must not be locked twice by one thread. The id is tested again below under a new
  // lock, as the file may not have supplied one.
  if (!known) {
    char ssid[kFieldSize] = {0}, key[kFieldSize] = {0}, id[kFieldSize] = {0};
    DEVM_WIFI_GetRouterWifiInfo(ssid, key, id);
  }
  std::lock_guard<std::mutex> g(s_lock);
  if (m_szDeviceID[0] == '\0') {
    std::printf("m_szDeviceID is NULL\n");
    return -1;
  }
  std::snprintf(out, size, "%s", m_szDeviceID);
  return 0;
}

i32 DEVM_GetWlanIpAddr(char* out, u32 size) {
  if (out == nullptr || size == 0) return -1;
  in_addr addr{};
  if (PLAT_NetIfAddr("wlan0", &addr) != 0) return -1;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return -1;
  std::snprintf(out, size, "%s", text);
  return 0;
}

i32 DEVM_GetWlanMacAddr(char* out, u32 size) {
  // Six pairs of hex digits and five colons make 17 characters, plus the terminator.
  if (out == nullptr || size < 18) return -2;
  unsigned char b[6] = {0};
  const int r = PLAT_NetIfMac("wlan0", b);
  if (r != 0) return r;
  std::snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return 0;
}

i32 DEVMWiFiScanAroundSsid(const char* ssid) {
  if (ssid == nullptr || *ssid == '\0') return -1;
  std::printf("[-D-%s %d]pSsid:%s \n", __func__, __LINE__, ssid);
  // The scan's output is read directly rather than through a scratch file.
  const std::string out = WlanToolOutput({"iwlist", "wlan0", "scan"});
  DEVM_SleepMs(50);
  // iwlist prints names in quotes, so the added quote ends the match: looking for "shop" does not
  // accept "shop2".
  const std::string wanted = std::string(ssid) + "\"";
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(wanted) != std::string::npos) {
      std::printf("[%s%d] buf:%s pSsid:%s\n", __func__, __LINE__, line.c_str(), ssid);
      return 0;
    }
  }
  return -1;
}

// Returns 0 when the iwconfig output contains the name and 1 otherwise. Empty output, as when the
// tool cannot run, thus counts as disconnected.
i32 DEVMWifiCheckStaDisconnect(const char* ssid) {
  if (ssid == nullptr || *ssid == '\0') return 1;
  const std::string out = WlanToolOutput({"iwconfig", "wlan0"});
  DEVM_SleepMs(10);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.find(ssid) != std::string::npos) return 0;
  return 1;
}

void DEVMRouterScanStep(const char* ssid, u32* failed) {
  if (DEVM_GetWifiMode() == WIFI_MODE_AP) {
    // The radio leaves access-point mode only once the router has been seen in a scan; until then
    // each step scans again.
    if (DEVMWiFiScanAroundSsid(ssid) == 0) DEVM_WifiApToStation();
    return;
  }
  if (DEVMWifiCheckStaDisconnect(ssid) == 0) return;
  // Compared after the increment, so the seventh counted failure switches back to access-point
  // mode and restarts the count.
  if (++*failed > kMaxFailures) {
    std::printf("[%s][%d][%s]ulStaCnntFailedCount:%d\n\n\n", __func__, __LINE__, ssid, static_cast<int>(*failed));
    DEVM_WifiStationToAp();
    *failed = 0;
  }
}

void* DEVMRouterScanThread(void*) {
  std::printf("DEVMRouterScanThread start...");
  char ssid[kFieldSize] = {0}, key[kFieldSize] = {0}, id[kFieldSize] = {0};
  // Without a usable router file the thread ends here, before it touches the station configuration
  // or the radio mode.
  if (DEVM_WIFI_GetRouterWifiInfo(ssid, key, id) != 0) {
    std::printf("DEVMRouterScanThread end...cannot find fac router file!");
    DEVM_SleepSec(1);
    return nullptr;
  }
  if (WIFI_Station_ssid_cfg(ssid, sizeof ssid, key, sizeof key) != 0) {
    std::printf("DEVMRouterScanThread end...WIFI_Station_ssid_cfg failed!");
    DEVM_SleepSec(1);
    return nullptr;
  }
  DEVM_ResetWifiMode();
  u32 failed = 0;
  for (;;) {
    DEVM_SleepMs(kStepMs);
    DEVMRouterScanStep(ssid, &failed);
  }
}

i32 DEVMInitFacRouter() {
  std::printf("DEVMInitFacRouter in..");
  try {
    // Detached because the scan loop does not end and nobody joins it; destroying a joinable
    // std::thread would terminate the process. The constructor throws system_error when no thread
    // can be started, which becomes a return of 1.
    std::thread(DEVMRouterScanThread, nullptr).detach();
  } catch (const std::system_error&) {
    return 1;
  }
  return 0;
}

void DEVM_WifiTask() {
  DEVMInitFacRouter();
  // The work goes on in the detached thread; this loop only keeps the task entry from returning,
  // whether or not that thread started.
  for (;;) DEVM_SleepSec(3);
}
