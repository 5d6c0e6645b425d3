// The factory router description on the card and the station's own address:
// what the factory discovery answer of the app interface reports.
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
