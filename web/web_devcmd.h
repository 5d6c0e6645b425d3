// The app's device commands for the camera's WiFi and the firmware update:
// API_AuthModify (access-point name and password), API_RestartWifi,
// API_SetRouterAuth and API_GetRouterStatus (the station's router), and
// API_UpdFileMd5 (the expected checksum of an uploaded package). Each row
// asks the level word 1 of the session.
#pragma once

#include "runtime/bsp_types.h"

// Registers the commands above in the command table. 0, or 1 when a
// registration failed.
u32 WEB_InitDevCgiFunc();

// The checksum API_UpdFileMd5 received for a speed-camera data file ("edog"
// in the name): 32 characters and a terminator, empty when none.
extern char g_szEdogMd5[33];

// Handlers (handler(connection id)); each answers exactly once.
void WEBCgiAuthModifyCallback(u32 ulConnection);
void WEBCgiRestartWifiCallback(u32 ulConnection);
void WEBCgiSetRouterAuthCallback(u32 ulConnection);
void WEBCgiGetRouterStatusCallback(u32 ulConnection);
void WEBCgiUpdFileMd5Callback(u32 ulConnection);
