// Access-point and station configuration items of the WiFi control.
#include "datm/datm_wifi_ap.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "datm/datm_cfg.h"
#include "runtime/bsp_file.h"
#include "datm/datm_param.h"
#include "platform/board.h"
#include "sysm/sysm_cfgfile.h"

namespace {

// Keeps the access point's name and passphrase in step between the shared configuration and the
// live hostapd file, and stores the station's name and key. A name change stays in
// DATM_S_CFG_INFO; a password change then builds the live file from the backup file and both
// stored values, so a name must be stored first. The query runs the other way: the SSID found in
// the live file replaces the stored name when they differ. The station setters touch the shared
// configuration alone.
const char* const kApCfgPath = "/usr/bin/rtl_hostapd.conf";
const char* const kApCfgBackPath = "/usr/bin/rtl_hostapd_bak.conf";
// Owner read and write only, since the live file carries the passphrase in clear text.
constexpr u32 kWifiCfgMode = 0600;

// Copies a text (at most 63 characters taken) into a 64-byte field,
// clearing the rest; text may be the field itself.
void StoreText(char* field, const char* text) {
  // The detour through a zeroed buffer keeps the text intact when it overlaps the field, which a
  // direct memcpy would not allow. At most 63 bytes are taken, so the last byte stays zero and the
  // field is terminated.
  char copy[DATM_CFG_STR64] = {0};
  std::memcpy(copy, text, strnlen(text, DATM_CFG_STR64 - 1));
  std::memcpy(field, copy, DATM_CFG_STR64);
}

// Stops at the first terminator, so whatever follows it in the field plays no part.
bool SameText(const char* field, const char* text) {
  return std::strncmp(field, text, DATM_CFG_STR64) == 0;
}

}  // namespace

// Rebuilds the live file from the backup on each call, so earlier edits to the live file are not
// carried over. The lengths are upper bounds: strnlen cuts each text at its terminator, which lets
// DEVM_WifiPasswordModify pass the whole field size of 64.
i32 WIFI_AP_ssid_cfg(const char* ssid, u32 ssid_len, const char* pass, u32 pass_len) {
  if (!ssid || !pass || ssid_len == 0 || pass_len == 0 || !*ssid || !*pass) {
    std::printf("[%s][%d]param error!\n", __func__, __LINE__);
    return -1;
  }
  // Both texts are written below as single lines of the file, where a line break inside one would
  // start another setting.
  if (!DATMTextIsPrintable(ssid, ssid_len) || !DATMTextIsPrintable(pass, pass_len)) {
    std::printf("[%s][%d]param error!\n", __func__, __LINE__);
    return -1;
  }
  std::string back;
  if (!BSP_ReadSmallFile(BOARD_Path(kApCfgBackPath), WIFI_CFG_MAX_SIZE, &back) || back.empty()) {
    std::printf("[%s][%d]get_file_size fail\n", __func__, __LINE__);
    return -1;
  }
  // The four markers, each searched from the one before.
  static const char* const kMarks[] = {"ssid=", "channel=", "wpa_passphrase=", "#bridge"};
  size_t at[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    // Searching on from the previous marker forces the order ssid, channel, wpa_passphrase,
    // #bridge. The offsets therefore rise, and at[2] - at[1] below cannot wrap.
    at[i] = back.find(kMarks[i], from);
    if (at[i] == std::string::npos) {
      std::printf("[%s][%d]strstr %s fail!\n", __func__, __LINE__, kMarks[i]);
      return -1;
    }
    from = at[i];
  }
  // With markers at 40, 52, 90 and 130, the result is bytes 0 to 39, the new ssid line, bytes 52
  // to 89, the new passphrase line, and everything from 130 on. What stood between ssid= and
  // channel=, or between wpa_passphrase= and #bridge, is dropped.
  std::string text = back.substr(0, at[0]);
  text += "ssid=" + std::string(ssid, strnlen(ssid, ssid_len)) + "\n";
  text += back.substr(at[1], at[2] - at[1]);
  text += "wpa_passphrase=" + std::string(pass, strnlen(pass, pass_len)) + "\n";
  text += back.substr(at[3]);
  const std::string live = BOARD_Path(kApCfgPath);
  if (BSP_WriteFileAtomic(live, text.data(), text.size(), kWifiCfgMode) != 0) {
    std::printf("[%s][%d]fopen %s fail!\n", __func__, __LINE__, kApCfgPath);
    return -1;
  }
  return 0;
}

i32 WIFIAP_Get_Ssid(char* out, u32 size) {
  if (!out || size == 0) return -1;
  std::string text;
  if (!BSP_ReadSmallFile(BOARD_Path(kApCfgPath), WIFI_CFG_MAX_SIZE, &text) || text.empty()) {
    std::printf("[%s %d]get_file_size fail, ulFileSize = %d\n\n", __func__, __LINE__, static_cast<int>(text.size()));
    return -1;
  }
  size_t begin = text.find("ssid=");
  if (begin == std::string::npos) {
    std::printf("[%s %d]strstr begin fail\n", __func__, __LINE__);
    return -1;
  }
  begin += 5;
  size_t end = text.find_first_of("\r\n", begin);
  // The ssid line may be the last one and lack a line break; the name then runs to the end of the
  // text.
  if (end == std::string::npos) end = text.size();
  size_t len = end - begin;
  // An empty name is refused, and 63 characters is the most that fits a 64-byte field with its
  // terminator.
  if (len < 1 || len > 63) {
    std::printf("[%s %d]strstr  fail\n\n", __func__, __LINE__);
    return -1;
  }
  // A smaller buffer gets a shortened name and still a return of 0: with size 8, a 10-character
  // name is cut to 7 plus the terminator.
  size_t n = len < size - 1 ? len : size - 1;
  std::memcpy(out, text.data() + begin, n);
  out[n] = '\0';
  std::printf("[WIFIAP_Get_Ssid] ssid: %s\n", out);
  return 0;
}

u32 DEVM_RepareWifiCfgFile() {
  const std::string back = BOARD_Path(kApCfgBackPath);
  if (::access(back.c_str(), F_OK) != 0) {
    std::printf("[%s %d]Error: access %s fail!\n\n", __func__, __LINE__, kApCfgBackPath);
    return 1;
  }
  std::string text;
  if (!BSP_ReadSmallFile(back, WIFI_CFG_MAX_SIZE, &text) ||
      BSP_WriteFileAtomic(BOARD_Path(kApCfgPath), text.data(), text.size(), kWifiCfgMode) != 0) {
    std::printf("[%s %d]Execute command fail: copy %s %s\n", __func__, __LINE__, kApCfgBackPath, kApCfgPath);
    return 1;
  }
  return 0;
}

u32 DEVM_WifiSsidModify(const char* name) {
  if (!name) return 6;
  if (!DATMTextIsPrintable(name, DATM_CFG_STR64)) return 1;
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  // A name equal to the stored one gets its own code, so the caller can tell "nothing to do" from
  // a stored change.
  if (SameText(cfg->szUserName, name)) return DATM_ERR_UNCHANGED;
  StoreText(cfg->szUserName, name);
  return 0;
}

u32 DEVM_WifiSsidQuery(char* destination) {
  if (!destination) return 1;
  char ssid[DATM_CFG_STR64] = {0};
  if (WIFIAP_Get_Ssid(ssid, sizeof ssid) != 0) return 1;
  // Copies the full 64 bytes, zeros behind the name included, so destination must hold 64 bytes
  // however short the name is.
  std::memcpy(destination, ssid, sizeof ssid);
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  // Saving only on a difference spares a configuration write on each query.
  if (!SameText(cfg->szUserName, ssid)) {
    StoreText(cfg->szUserName, ssid);
    SYSM_SaveSysConfig();
  }
  return 0;
}

u32 DEVM_WifiPasswordModify(const char* password) {
  if (!password) return 6;
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  if (!DATMTextIsPrintable(password, DATM_CFG_STR64)) return 1;
  // Stored before the checks because they and WIFI_AP_ssid_cfg read the configuration fields. A
  // return of 1 further down leaves the new password stored.
  StoreText(cfg->szPassword, password);
  if (cfg->szUserName[0] == '\0') {
    std::printf("[%s %d]error: pstDatmCfgInfo->szUserName is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  // A WPA passphrase has 8 to 63 characters; the field size already sets the upper end.
  if (std::strlen(cfg->szPassword) < 8) {
    std::printf("[%s %d]error: pstDatmCfgInfo->szPassword is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  if (WIFI_AP_ssid_cfg(cfg->szUserName, DATM_CFG_STR64, cfg->szPassword, DATM_CFG_STR64) != 0) {
    std::printf("[DEVM_WifiPasswordModify] error: WIFIAP_ssid_cfg fail\n");
    return 1;
  }
  return 0;
}

u32 DEVM_CliWifiSsidModify(const char* name) {
  if (!name) return 6;
  if (!DATMTextIsPrintable(name, DATM_CFG_STR64)) return 1;
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  if (SameText(cfg->szCliWifiName, name)) return DATM_ERR_UNCHANGED;
  StoreText(cfg->szCliWifiName, name);
  return 0;
}

u32 DEVM_CliWifiPwdModify(const char* key) {
  if (!key) return 6;
  if (!DATMTextIsPrintable(key, DATM_CFG_STR64)) return 1;
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  StoreText(cfg->szCliWifiPwd, key);
  if (cfg->szCliWifiName[0] == '\0') {
    std::printf("[%s %d]pstDatmCfgInfo->szUserName is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  size_t n = std::strlen(cfg->szCliWifiPwd);
  // Lengths 1 to 7 are too short for a WPA key, while an empty key gets past this check.
  if (n >= 1 && n <= 7) {
    std::printf("[%s %d]pstDatmCfgInfo->szPassword is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  return 0;
}
