// The factory router description on the card, the station's own address
// (what the factory discovery answer of the app interface reports), and the
// factory router test: with a router file on the card the camera joins that
// router when a scan sees it, and goes back to access point when the link
// keeps failing.
#pragma once

#include "runtime/bsp_types.h"

// Reads "/mnt/sd/fac_router.txt" in lines of up to 127 characters: the texts
// after "routerssid=", "routerkey=" and "deviceid=" up to the line's first
// ";" (buffers of 64 bytes each). 0 at the first line holding "deviceid="
// and a ";", -1 at the end of the file or when it is missing. A device id
// found is kept for DEVM_GetDeviceID.
i32 DEVM_WIFI_GetRouterWifiInfo(char* pszSsid, char* pszKey, char* pszDeviceId);
// The device id of the factory router test (read from the router file when
// none is known yet): 0, or -1 when there is none ("m_szDeviceID is NULL").
i32 DEVM_GetDeviceID(char* pszOut, u32 ulSize);
// The IPv4 address of "wlan0" as dotted text: 0, or -1 when it has none.
i32 DEVM_GetWlanIpAddr(char* pszOut, u32 ulSize);
// The hardware address of "wlan0" as "%02x:%02x:%02x:%02x:%02x:%02x" (out of
// at least 18 bytes): 0; -1 when no socket can be opened, -2 when the
// interface's address cannot be read.
i32 DEVM_GetWlanMacAddr(char* pszOut, u32 ulSize);

// 0 when "iwlist wlan0 scan" shows the SSID directly followed by a double
// quote (an ESSID:"..." line), else -1.
i32 DEVMWiFiScanAroundSsid(const char* pszSsid);
// 0 when "iwconfig wlan0" shows the SSID on any line (connected), else 1.
i32 DEVMWifiCheckStaDisconnect(const char* pszSsid);

// One 5-second step of the router test on its failure count: in access-point
// mode a scan that sees the router changes to station; in station mode a
// missing link counts a failure, and more than 6 go back to access point
// (count to 0). The count is not reset by a good check.
void DEVMRouterScanStep(const char* pszSsid, u32* pulFailedCount);
// The router test thread's body: reads the router file, writes the card's
// station file, then runs a step every 5 s for ever; ends early when either
// of the first two fails.
void* DEVMRouterScanThread(void* arg);
// Starts DEVMRouterScanThread detached: 0, or 1 when it cannot start.
i32 DEVMInitFacRouter();

// The WIFI task (queue 22, never read): starts the router test, then sleeps.
void DEVM_WifiTask();
