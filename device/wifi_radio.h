// The WiFi radio and its mode: the module type found among the kernel
// modules, the board-script commands that start, restart and stop the radio
// for that type, the scene resource "wifi", and the switch between access
// point (WifiMode 0) and station (WifiMode 1).
//
// The card's mode-change scripts ("/mnt/sd/wifi_sta/ApToStation.sh" and
// "StationToAp.sh") are code from the card: they run only when their SHA-256
// digest is on the firmware's allow-list (runtime/bsp_cardcode.h), and a
// refused script leaves the mode as it is.
#pragma once

#include "device/devm_sleep.h"
#include "runtime/bsp_types.h"

enum : i32 { WIFI_MODULE_NONE = -1 };

// Trace level of the WiFi control (shell/trace.h).
extern u8 g_ucDevmWifiTrace;
enum : u32 { WIFI_MODE_AP = 0, WIFI_MODE_STATION = 1 };

// Detects the module type from "/sys/module/" (first of 8189es 6, 8192eu 1,
// ath6kl_usb 5, usb87xx 2, 8189fs 7, bcmdhd 4, 8188eu 0; none -1), keeps it
// and returns it.
i32 WiFi_getWifiModuleType();
// The type WiFi_getWifiModuleType kept (-1 before it ran).
i32 DEVM_GetWifiModuleType();

// Start, restart and stop of the radio by the module type's board-script
// command. Start and restart: 0, or -1 for an unknown type; stop: 0.
i32 DEVM_OpenWifi();
i32 WiFi_RestartWifi();
i32 Wifi_CloseWifi();
u32 DEVM_CloseWifi();

// The scene resource "wifi" (id 1): open restarts the radio, close stops it.
i32 DEVM_WifiResOpen();
i32 DEVM_WifiResClose();
// Registers the resource with the scene machine: 0, or -1 refused.
i32 DEVM_RegWifiResDrv();

// Mode change by the card's scripts: 0 (also when already in that mode), or
// -1 when the script is refused or cannot run (the mode is then unchanged).
i32 DEVM_WifiApToStation();
i32 DEVM_WifiStationToAp();
// Mode change by the board script ("tarn2lite_wpa" / "tarn2lite_start_wifi"),
// only when the mode differs. 0.
i32 WIFI_switch_2_STA();
i32 WIFI_switch_2_AP();
u32 DEVM_GetWifiMode();
// Puts the mode back to access point without running anything (tests).
void DEVM_ResetWifiMode();

// Start-up: module detection, then repair of the access-point file from its
// backup when it looks damaged. 0.
u32 DEVM_WifiStartupCheck();
