// The app's device and storage commands. In web_devcmd.cpp, the camera's
// WiFi and the firmware update: API_AuthModify (access-point name and
// password), API_RestartWifi, API_SetRouterAuth and API_GetRouterStatus (the
// station's router), and API_UpdFileMd5 (the expected checksum of an
// uploaded package). In web_syscmd.cpp, the card, clock, reboot, cloud
// settings, login log and the small facts of the device.
#pragma once

#include "runtime/bsp_types.h"

// The checksum API_UpdFileMd5 received for a speed-camera data file ("edog"
// in the name): 32 characters and a terminator, empty when none.
extern char g_szEdogMd5[33];

// Handlers (handler(connection id)); each answers exactly once.
void WEBCgiAuthModifyCallback(u32 ulConnection);
void WEBCgiRestartWifiCallback(u32 ulConnection);
void WEBCgiSetRouterAuthCallback(u32 ulConnection);
void WEBCgiGetRouterStatusCallback(u32 ulConnection);
void WEBCgiUpdFileMd5Callback(u32 ulConnection);

void WEBCgiGetStorageInfoCallback(u32 ulConnection);
void WEBCgiMmcFormatCallback(u32 ulConnection);
void WEBCgiRebootCallback(u32 ulConnection);
void WEBCgiBeginUpdateCallback(u32 ulConnection);
void WEBCgiSyncDateCallback(u32 ulConnection);
void WEBCgiS3AuthSetCallback(u32 ulConnection);
void WEBCgiS3AuthGetCallback(u32 ulConnection);
void WEBCgiSetLogonInfoCallback(u32 ulConnection);
void WEBCgiGetLogonRecordCallback(u32 ulConnection);
void WEBCgiGetCarCustomVersionCallback(u32 ulConnection);
void WEBCgiGetSdBadClusCallback(u32 ulConnection);
void WEBCgiSetDefaultCfgCallback(u32 ulConnection);
void WEBCgiQueryTemperature(u32 ulConnection);
void WEBCgiSetRecordOptlback(u32 ulConnection);

// 1 while a format asked by the app runs (the voice commands wait for it).
u32 WEB_IsSdCardFormatting();
