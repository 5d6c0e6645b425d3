// The camera's identity and settings as the app sees them: API_GetBaseInfo,
// the identity files (AES-128 under the identity key, hexadecimal text), the
// WiFi MAC text, the software version and the speed-camera database version.
#pragma once

#include "runtime/bsp_types.h"

enum : u32 { WEB_UUID_SIZE = 37, WEB_SN_SIZE = 16, WEB_EDOG_VERSION_SIZE = 64 };

// The command handler of API_GetBaseInfo.
void WEB_GetBaseInfo(u32 ulConnection);

// The product information of API_GetBaseInfo as JSON text for the request
// of a connection (released with QMW_DATA_FreeJson); withPassword 0 always
// leaves the access-point password out. 0 or the encoder's code.
u32 WEB_GetProductInfoJson(u32 ulConnection, u32 ulWithPassword, char** ppszJson);

// Identity files "/usr/cfg/uuid", "/usr/cfg/sn", "/usr/cfg/tutkuid": 0 with
// the first 36 (uuid, uid) or 15 (serial number) characters of the plain
// text; 1 on any failure, the output untouched.
u32 WEB_GetUUIDFromFile(char pszOut[WEB_UUID_SIZE]);
u32 WEB_GetSNFromFile(char pszOut[WEB_SN_SIZE]);
u32 WEB_GetP2PUUIDFromFile(char pszOut[WEB_UUID_SIZE]);

// "%02x:%02x:%02x:%02x:%02x:%02x" of the WiFi interface. 0, or 1 for a null
// pointer or when the address cannot be read.
u32 WEB_GetWlanMacAddr(char* pszOut);

// The speed-camera database version (status 0), or "" with status 1.
void WEB_GetEdogInfo(char pszOut[WEB_EDOG_VERSION_SIZE], i32* plStatus);

// Empty a cache so that the next base information reads the file again.
void WEB_ClearSnCache();
void WEB_ClearUuidCache();
// Both caches: an identity file was rewritten (device control calls it
// through its peer table).
void WEB_IdentityChanged();
