// Access-point and station configuration items of the WiFi control.
#include "device/wifi_ap.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datm/datm_cfg.h"
#include "datm/datm_cfg_peers.h"
#include "datm/datm_param.h"
#include "runtime/bsp_file.h"
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "sysm/sysm_cfgfile.h"

// Keeps the access point's configuration file and the WiFi names and passwords of the shared
// configuration record. The live file is built from the back copy, which serves as a template with
// its name and passphrase lines exchanged. Changing the name touches only the record; it reaches
// the file when the password is applied afterwards. Querying goes the other way: the name in the
// file is copied into the record. The station's name and key stay in the record. The configuration
// layer reaches these functions through pointers set at the end.
const char* const WIFI_AP_CFG_PATH = "/usr/bin/rtl_hostapd.conf";
const char* const WIFI_AP_CFG_BACK_PATH = "/usr/bin/rtl_hostapd_bak.conf";

namespace {

const char* const kApCfgPath = WIFI_AP_CFG_PATH;
const char* const kApCfgBackPath = WIFI_AP_CFG_BACK_PATH;
// The live file holds the passphrase in plain text, so it is readable by its owner only.
constexpr u32 kWifiCfgMode = 0600;

// Copies a text (at most 63 characters taken) into a 64-byte field,
// clearing the rest; text may be the field itself.
void StoreText(char* field, const char* text) {
  // Goes through a local buffer because memcpy must not be given overlapping memory. At most 63
  // characters are taken into zeroed space, so the field is terminated.
  char copy[DATM_CFG_STR64] = {0};
  std::memcpy(copy, text, strnlen(text, DATM_CFG_STR64 - 1));
  std::memcpy(field, copy, DATM_CFG_STR64);
}

// Looks at no more than 64 bytes, so a field without a terminator is not read past its end.
bool SameText(const char* field, const char* text) {
  return std::strncmp(field, text, DATM_CFG_STR64) == 0;
}

// The apply step of a name item: 6 null, 1 control character, unchanged,
// or stored (0).
u32 ModifyName(char* field, const char* name) {
  if (!name) return 6;
  if (!DATMTextIsPrintable(name, DATM_CFG_STR64)) return 1;
  if (SameText(field, name)) return DATM_ERR_UNCHANGED;
  StoreText(field, name);
  return 0;
}

}  // namespace

bool WIFI_FindKeysInOrder(const std::string& text, const std::vector<const char*>& keys, std::vector<size_t>* at,
                          const char** missing) {
  // Each search begins at the previous match, so a key that occurs only earlier in the text is
  // reported as missing. On failure the list holds the positions found so far.
  size_t from = 0;
  at->clear();
  for (const char* k : keys) {
    const size_t p = text.find(k, from);
    if (p == std::string::npos) {
      *missing = k;
      return false;
    }
    at->push_back(p);
    // Continues at the match itself and not behind it, so the same key given twice would be found
    // at one position.
    from = p;
  }
  return true;
}

// The lengths are upper bounds and need not be exact: the texts end at their terminator or at the
// bound, whichever comes first.
i32 WIFI_AP_ssid_cfg(const char* ssid, u32 ssid_len, const char* pass, u32 pass_len) {
  if (!ssid || !pass || ssid_len == 0 || pass_len == 0 || !*ssid || !*pass) {
    std::printf("[%s][%d]param error!\n", __func__, __LINE__);
    return -1;
  }
  // A line end inside a value would start a configuration line of its own, so both texts are
  // checked before they go into the file.
  if (!DATMTextIsPrintable(ssid, ssid_len) || !DATMTextIsPrintable(pass, pass_len)) {
    std::printf("[%s][%d]param error!\n", __func__, __LINE__);
    return -1;
  }
  std::string back;
  if (!BSP_ReadSmallFile(BOARD_Path(kApCfgBackPath), WIFI_CFG_MAX_SIZE, &back) || back.empty()) {
    std::printf("[%s][%d]get_file_size fail\n", __func__, __LINE__);
    return -1;
  }
  std::vector<size_t> at;
  const char* missing = nullptr;
  if (!WIFI_FindKeysInOrder(back, {"ssid=", "channel=", "wpa_passphrase=", "#bridge"}, &at, &missing)) {
    std::printf("[%s][%d]strstr %s fail!\n", __func__, __LINE__, missing);
    return -1;
  }
  // Takes the text before "ssid=", from "channel=" up to "wpa_passphrase=", and from "#bridge" on,
  // with the new lines between. For "A\nssid=x\nchannel=6\nwpa_passphrase=y\n#bridge" the
  // positions are 2, 9, 19 and 36, so bytes 9 to 18 keep the channel line. Template lines directly
  // behind the name or the passphrase, before the next key, are dropped.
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
  // Stops at either line end character, so a carriage return does not become part of the name. A
  // last line without one runs to the end of the text.
  size_t end = text.find_first_of("\r\n", begin);
  if (end == std::string::npos) end = text.size();
  size_t len = end - begin;
  if (len < 1 || len > 63) {
    std::printf("[%s %d]strstr  fail\n\n", __func__, __LINE__);
    return -1;
  }
  // A name too long for the caller's buffer is cut and not refused: 10 characters into a buffer of
  // 8 leave 7 and the terminator.
  size_t n = len < size - 1 ? len : size - 1;
  std::memcpy(out, text.data() + begin, n);
  out[n] = '\0';
  std::printf("[WIFIAP_Get_Ssid] ssid: %s\n", out);
  return 0;
}

// Judges the live file by its presence and size alone; the contents are not read. 1 means it can
// be used.
u32 WIFIIsCfgFileOk() {
  const std::string live = BOARD_Path(kApCfgPath);
  if (::access(live.c_str(), F_OK) != 0) {
    std::printf("[%s %d]Error: access %s fail!\n", __func__, __LINE__, kApCfgPath);
    return 0;
  }
  const u32 size = get_file_size(live.c_str());
  if (size < 1 || size > WIFI_CFG_MAX_SIZE) {
    std::printf("[%s %d]get_file_size AP_CFG_PATH fail, ulFileSize = %d\n\n", __func__, __LINE__,
                static_cast<int>(size));
    return 0;
  }
  // Without a usable back copy there is nothing to compare with, so the live file is accepted.
  // Otherwise a back copy of 1000 bytes allows 980 to 1128. The lower bound is computed signed in
  // 64 bits, since a back copy below 20 bytes would wrap.
  const u32 back = get_file_size(BOARD_Path(kApCfgBackPath).c_str());
  if (back < 1 || back > WIFI_CFG_MAX_SIZE) {
    std::printf("[%s %d]get_file_size AP_CFG_BACK_PATH fail, ulFileSize = %d\n\n", __func__, __LINE__,
                static_cast<int>(back));
    return 1;
  }
  // A rebuilt file differs from its backup only in the name and passphrase.
  if (static_cast<i64>(size) < static_cast<i64>(back) - 20 || size > back + 128) {
    std::printf("[%s %d]wifiFileSize(%d), wifiBackSize(%d)\n\n", __func__, __LINE__, static_cast<int>(size),
                static_cast<int>(back));
    return 0;
  }
  return 1;
}

// Puts the template's own name and passphrase into the live file. The record is not changed here;
// the next name query brings it in line.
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

u32 DEVM_WifiSsidModify(const char* name) { return ModifyName(DATM_GetCfgInfo()->szUserName, name); }

// The destination must have room for 64 bytes, because the whole field is copied and not just the
// text.
u32 DEVM_WifiSsidQuery(char* destination) {
  if (!destination) return 1;
  char ssid[DATM_CFG_STR64] = {0};
  if (WIFIAP_Get_Ssid(ssid, sizeof ssid) != 0) return 1;
  std::memcpy(destination, ssid, sizeof ssid);
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  // The file decides over the record. Saving only on a difference keeps repeated queries from
  // writing the configuration each time.
  if (!SameText(cfg->szUserName, ssid)) {
    StoreText(cfg->szUserName, ssid);
    SYSM_SaveSysConfig();
  }
  return 0;
}

// Has no shortcut for an unchanged password: applying the same one again rewrites the file, which
// is how a changed name gets into it. The password enters the record before the name and length
// are checked.
u32 DEVM_WifiPasswordModify(const char* password) {
  if (!password) return 6;
  DATM_S_CFG_INFO* cfg = DATM_GetCfgInfo();
  if (!DATMTextIsPrintable(password, DATM_CFG_STR64)) return 1;
  StoreText(cfg->szPassword, password);
  if (cfg->szUserName[0] == '\0') {
    std::printf("[%s %d]error: pstDatmCfgInfo->szUserName is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  // A WPA passphrase has at least 8 characters; the upper end of 63 comes from the field it is
  // stored in.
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

u32 DEVM_CliWifiSsidModify(const char* name) { return ModifyName(DATM_GetCfgInfo()->szCliWifiName, name); }

// Ends with the record, as no file is written for the station.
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
  // An empty key is accepted, unlike for the access point. Lengths 1 to 7 are refused as too short
  // for a WPA passphrase.
  if (n >= 1 && n <= 7) {
    std::printf("[%s %d]pstDatmCfgInfo->szPassword is NULL\n\n", __func__, __LINE__);
    return 1;
  }
  return 0;
}

// The configuration layer can reach these functions only after this call has filled in the
// pointers.
void DEVM_LinkWifiCfgPeers() {
  DATM_S_CFG_PEERS& p = DATM_CfgPeers();
  p.pfWifiSsidModify = DEVM_WifiSsidModify;
  p.pfWifiSsidQuery = DEVM_WifiSsidQuery;
  p.pfWifiPasswordModify = DEVM_WifiPasswordModify;
  p.pfCliWifiSsidModify = DEVM_CliWifiSsidModify;
  p.pfCliWifiPwdModify = DEVM_CliWifiPwdModify;
  p.pfRepareWifiCfgFile = DEVM_RepareWifiCfgFile;
}
