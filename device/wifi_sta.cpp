// The WiFi station: wpa_cli calls and the station configuration files
// (wifi_sta.h).
#include "device/wifi_sta.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datm/datm_param.h"
#include "device/wifi_ap.h"
#include "device/wifi_radio.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_system.h"
#include "shell/trace.h"

namespace {

// Joins a router by a series of wpa_cli commands and edits the station configuration files as
// plain text. The file functions read the whole file, find the keys in a fixed order, splice the
// new name and key between the kept parts and replace the file in one step. Name and key are
// tested before a command or a file is touched. Joining and rewriting are independent: neither
// starts the other.
const char* const kCtrlDir = "/var/run/wpa_supplicant";
const char* const kCardStaPath = "/mnt/sd/wifi_sta/wpa_supplicant.conf";
const char* const kFlashStaPath = "/usr/cfg/wifi/wpa_0_8.conf.bak";
const char* const kFlashStaWorkPath = "/usr/bin/wpa_0_8.conf";
constexpr u32 kFlashStaMax = 1024;
constexpr u32 kStaTextMax = 64;
constexpr u32 kKeyFileMode = 0600;
constexpr u32 kConnectChecks = 11;
constexpr u32 kConnectWaitMs = 5000;

// One wpa_cli command on the station's control directory; its output, or
// false when wpa_cli cannot run.
bool WpaCli(std::vector<std::string> words, std::string* out = nullptr) {
  // Puts the fixed words in front, so {"status"} runs as "wpa_cli -p /var/run/wpa_supplicant
  // status". An error that wpa_cli reports in its output still counts as true here.
  words.insert(words.begin(), {"wpa_cli", "-p", kCtrlDir});
  std::string ignored;
  return BSP_RunArgv(words, out != nullptr ? out : &ignored) != -1;
}

// The quotes are part of the value: wpa_supplicant reads a quoted ssid as text and an unquoted one
// as hex digits.
std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// A text of at most max characters without control characters.
bool UsableText(const char* text, u32 max) {
  // The null test must stand first, since strlen needs a text. max + 1 is the buffer size with the
  // terminator.
  return text != nullptr && std::strlen(text) <= max && DATMTextIsPrintable(text, max + 1);
}

}  // namespace

i32 WIFI_STA_IpCheck() {
  std::string out;
  if (!WpaCli({"status"}, &out)) {
    std::printf("??%s : popen df failed!", __func__);
    return -1;
  }
  // COMPLETED means that association and key handshake are done; it does not tell whether an IP
  // address was obtained.
  return out.find("wpa_state=COMPLETED") != std::string::npos ? 0 : -1;
}

i32 WIFI_STA_Connect(const char* ssid, const char* key) {
  if (!UsableText(ssid, kStaTextMax) || !UsableText(key, kStaTextMax)) {
    TRACE_ERROR(g_ucDevmWifiTrace, "name or key refused\r\n");
    return -1;
  }
  // The old entry goes first because the commands below address the new one as 0 without reading
  // the id that add_network prints. Their results are not examined; the status checks decide.
  WpaCli({"remove_network", "0"});
  WpaCli({"ap_scan", "1"});
  WpaCli({"add_network"});
  WpaCli({"set_network", "0", "ssid", Quoted(ssid)});
  WpaCli({"set_network", "0", "psk", Quoted(key)});
  WpaCli({"select_network", "0"});
  // Each round sleeps before it checks, so the caller is blocked for at least 5 s and, with 11
  // rounds, for 55 s or more.
  for (u32 i = 0; i < kConnectChecks; ++i) {
    DEVM_SleepMs(kConnectWaitMs);
    if (WIFI_STA_IpCheck() == 0) return 0;
  }
  WpaCli({"disable_network", "0"});
  return -1;
}

u32 DEVM_ReplaceWifiStationCfg(const char* ssid, const char* psk) {
  if (!UsableText(ssid, kStaTextMax) || !UsableText(psk, kStaTextMax)) {
    TRACE_ERROR(g_ucDevmWifiTrace, "name or key refused\r\n");
    return 255;
  }
  const std::string flash = BOARD_Path(kFlashStaPath);
  // A flash file that does not exist is no error: the rewrite is skipped and the result is still
  // 0.
  if (::access(flash.c_str(), F_OK) == 0) {
    std::string old;
    if (!BSP_ReadSmallFile(flash, kFlashStaMax, &old)) {
      std::printf("[%s %d]open sta config file error\n", __func__, __LINE__);
      return 255;
    }
    // The quote belongs to the search text, so a line such as scan_ssid=1 is not taken for the
    // name.
    const size_t s = old.find("ssid=\"");
    const size_t p = s == std::string::npos ? s : old.find("psk=\"", s);
    if (p == std::string::npos) {
      std::printf("[%s %d]strstr error\n", __func__, __LINE__);
      return 255;
    }
    // Everything from the name to the end of the psk line is replaced, including lines between the
    // two. The kept rest begins with its own line feed, so none is added.
    const size_t rest = old.find('\n', p);
    std::string text = old.substr(0, s) + "ssid=" + Quoted(ssid) + "\n    \tpsk=" + Quoted(psk);
    if (rest != std::string::npos) text += old.substr(rest);
    if (BSP_WriteFileAtomic(flash, text.data(), text.size(), kKeyFileMode) != 0) return 255;
  }
  // The working copy follows the flash file (the last one, when it was not
  // rewritten now).
  std::string copy;
  // The result of writing the working copy is not examined and does not change the return value.
  if (BSP_ReadSmallFile(flash, kFlashStaMax, &copy))
    BSP_WriteFileAtomic(BOARD_Path(kFlashStaWorkPath), copy.data(), copy.size(), kKeyFileMode);
  ::sync();
  return 0;
}

i32 WIFI_Station_ssid_cfg(const char* ssid, u32 ssid_len, const char* key, u32 key_len) {
  std::printf("[%s] in... \n", __func__);
  if (ssid == nullptr || key == nullptr || ssid_len == 0 || key_len == 0 || !DATMTextIsPrintable(ssid, ssid_len) ||
      !DATMTextIsPrintable(key, key_len)) {
    TRACE_ERROR(g_ucDevmWifiTrace, "name or key refused\r\n");
    return -1;
  }
  const std::string path = BOARD_Path(kCardStaPath);
  std::string old;
  if (!BSP_ReadSmallFile(path, WIFI_CFG_MAX_SIZE, &old) || old.empty()) {
    std::printf("[%s][%d]get_file_size fail\n", __func__, __LINE__);
    return -1;
  }
  std::vector<size_t> at;
  const char* missing = nullptr;
  if (!WIFI_FindKeysInOrder(old, {"ssid=", "scan_ssid=", "psk=", "}"}, &at, &missing)) {
    std::printf("[%s][%d]strstr %s fail!\n", __func__, __LINE__, missing);
    return -1;
  }
  // The lengths are buffer sizes, so strnlen stops at the terminator or at the buffer's end,
  // whichever comes first.
  const std::string s(ssid, strnlen(ssid, ssid_len));
  const std::string k(key, strnlen(key, key_len));
  // Keeps the text before the name, the part from "scan_ssid=" up to "psk=", and all from "}" on.
  // With "scan_ssid=1\n\tpsk=", the kept middle part already ends in the line feed and tab that
  // the new psk line needs. Other lines between the old name and "scan_ssid=", or between the old
  // key and "}", are dropped.
  std::string text = old.substr(0, at[0]) + "ssid=\"" + s + "\"\n\t";
  text += old.substr(at[1], at[2] - at[1]);
  text += "psk=\"" + k + "\"\n";
  text += old.substr(at[3]);
  if (BSP_WriteFileAtomic(path, text.data(), text.size(), kKeyFileMode) != 0) {
    std::printf("[%s][%d]fopen %s fail!\n", __func__, __LINE__, kCardStaPath);
    return -1;
  }
  return 0;
}
