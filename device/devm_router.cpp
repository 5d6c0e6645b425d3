// Factory router file and wlan0 address (devm_router.h).
#include "device/devm_router.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/board.h"
#include "runtime/bsp_file.h"

namespace {

enum : u32 { kFieldSize = 64, kLineSize = 128 };

std::mutex s_lock;
char m_szDeviceID[kFieldSize] = {0};

// The text after key up to the line's first ";" (whole rest when none).
void TakeField(const char* line, const char* key, char* out) {
  const char* at = std::strstr(line, key);
  if (at == nullptr) return;
  at += std::strlen(key);
  const char* semi = std::strchr(line, ';');
  size_t n = semi != nullptr && semi >= at ? static_cast<size_t>(semi - at) : std::strcspn(at, "\r\n");
  if (n >= kFieldSize) n = kFieldSize - 1;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

}  // namespace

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
    if (std::strstr(line, "deviceid=") != nullptr && std::strchr(line, ';') != nullptr) {
      rc = 0;
      break;
    }
  }
  std::fclose(f);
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
  if (BOARD_IsSimulated()) {
    // The simulated ifconfig keeps the interface's address on the board.
    std::string text;
    if (!BSP_ReadSmallFile(BOARD_Path("/sys/class/net/wlan0/ipaddr"), 64, &text)) return -1;
    text = text.substr(0, text.find_first_of("\r\n"));
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return -1;
  } else {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", "wlan0");
    const int r = ioctl(fd, SIOCGIFADDR, &req);
    close(fd);
    if (r != 0) return -1;
    addr = reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr;
  }
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return -1;
  std::snprintf(out, size, "%s", text);
  return 0;
}

i32 DEVM_GetWlanMacAddr(char* out, u32 size) {
  if (out == nullptr || size < 18) return -2;
  unsigned b[6] = {0};
  if (BOARD_IsSimulated()) {
    // The kernel's view of the interface, the board's sysfs under simulation.
    std::string text;
    if (!BSP_ReadSmallFile(BOARD_Path("/sys/class/net/wlan0/address"), 64, &text)) return -2;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return -2;
  } else {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", "wlan0");
    const int r = ioctl(fd, SIOCGIFHWADDR, &req);
    close(fd);
    if (r != 0) return -2;
    for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(req.ifr_hwaddr.sa_data[i]);
  }
  std::snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return 0;
}
