// The WiFi station: joining a router through wpa_cli, and the two station
// configuration files (the card's "/mnt/sd/wifi_sta/wpa_supplicant.conf" of
// the factory router test, and the flash file
// "/usr/cfg/wifi/wpa_0_8.conf.bak" with its working copy
// "/usr/bin/wpa_0_8.conf").
//
// Names and keys go to wpa_cli as single arguments, never through a shell
// line; ones with a control character are refused before they reach a file
// or a tool. The station files hold the router key: they are written with
// mode 0600, through a temporary file renamed over the old one.
#pragma once

#include "runtime/bsp_types.h"

// 0 when wpa_cli's "status" reports "wpa_state=COMPLETED", else -1.
i32 WIFI_STA_IpCheck();

// Joins the router (each text at most 64 characters): network 0 of
// wpa_supplicant gets the quoted SSID and key and is selected, then up to
// 11 checks 5 s apart. 0 connected; -1 refused or not connected (network 0
// is then disabled).
i32 WIFI_STA_Connect(const char* pszSsid, const char* pszKey);

// Rewrites the "ssid=" and "psk=" lines of the flash station file (when it
// exists; at most 1024 bytes) and copies it to its working copy. 0, or 255
// when the file lacks the quoted lines, a text is refused, or it cannot be
// written.
u32 DEVM_ReplaceWifiStationCfg(const char* pszSsid, const char* pszPsk);

// Rewrites the card's station file with the SSID and key (quoted), keeping
// the rest ("ssid=", "scan_ssid=", "psk=" and "}" in this order). The
// lengths are the texts' buffer sizes. 0 or -1 (file unchanged).
i32 WIFI_Station_ssid_cfg(const char* pszSsid, u32 ulSsidLen, const char* pszKey, u32 ulKeyLen);
