// The access-point and station configuration items of the WiFi control: the
// apply and get functions of "web.username", "web.password",
// "web.cliwifiname" and "web.cliwifipwd", and the access-point file
// "/usr/bin/rtl_hostapd.conf", rebuilt from its backup
// "/usr/bin/rtl_hostapd_bak.conf".
//
// Names and passwords that hold a control character are refused before they
// reach any file, since a line feed would add lines to the hostapd
// configuration. The live file is replaced by a temporary file, flushed and
// renamed (mode 0600: it holds the passphrase); nothing goes through a shell.
//
// The parameter registry reaches the configuration items through its peer
// table (datm/datm_cfg_peers.h), which DEVM_LinkWifiCfgPeers fills.
#pragma once

#include <string>
#include <vector>

#include "runtime/bsp_types.h"

enum : u32 { WIFI_CFG_MAX_SIZE = 8192 };

// Device paths of the access-point files.
extern const char* const WIFI_AP_CFG_PATH;       // "/usr/bin/rtl_hostapd.conf"
extern const char* const WIFI_AP_CFG_BACK_PATH;  // "/usr/bin/rtl_hostapd_bak.conf"

// Positions of keys in text, each searched from where the one before was
// found. False with *missing the first key not found.
bool WIFI_FindKeysInOrder(const std::string& text, const std::vector<const char*>& keys, std::vector<size_t>* at,
                          const char** missing);

// Rebuilds the live file from the backup with "ssid=<ssid>" and
// "wpa_passphrase=<pass>" (the backup must hold "ssid=", "channel=",
// "wpa_passphrase=" and "#bridge" in this order). ssid_len and pass_len are
// the texts' buffer sizes. 0, or -1 (null or empty text, control character,
// bad backup, write failure; the live file is then unchanged).
i32 WIFI_AP_ssid_cfg(const char* ssid, u32 ssid_len, const char* pass, u32 pass_len);

// The live file's access-point name (text after the first "ssid=" up to the
// line end, 1 to 63 characters) into out (size bytes, terminated). 0 or -1.
i32 WIFIAP_Get_Ssid(char* out, u32 size);

// 1 when the live file looks sound: present, 1..8192 bytes, and (when the
// backup has a size of 1..8192 bytes) within [backup size - 20, backup size
// + 128]; else 0.
u32 WIFIIsCfgFileOk();
// Copies the backup over the live file. 0, or 1 when the backup is missing
// or the copy fails.
u32 DEVM_RepareWifiCfgFile();

// Apply of "web.username": 6 for null, 1 for a control character,
// DATM_ERR_UNCHANGED when equal to the stored name, else stores it, 0.
u32 DEVM_WifiSsidModify(const char* name);
// Get of "web.username": the name from the live file into destination (64
// bytes); when it differs from the stored name, stores it and saves the
// configuration. 1 when the file has no name.
u32 DEVM_WifiSsidQuery(char* destination);
// Apply of "web.password": stores the password, then 1 when the stored name
// is empty, the password is shorter than 8 characters, holds a control
// character, or the access-point file cannot be rebuilt; else 0.
u32 DEVM_WifiPasswordModify(const char* password);
// Apply of "web.cliwifiname": as DEVM_WifiSsidModify on the station name.
u32 DEVM_CliWifiSsidModify(const char* name);
// Apply of "web.cliwifipwd": stores the key; 1 when the station name is
// empty, for a key of 1 to 7 characters or with a control character; else 0.
u32 DEVM_CliWifiPwdModify(const char* key);

// Points the parameter registry's WiFi entries at the functions above
// (start-up, before the configuration is loaded).
void DEVM_LinkWifiCfgPeers();
