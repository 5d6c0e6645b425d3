// File upload of the app interface: a multipart POST to exactly
// "/UploadFile" is streamed, chunk by chunk on the HTTP engine's thread,
// through the framework's multipart decoder into a file chosen by the file's
// name; an update image is announced to the update task (messages 7000 and
// 7001), a hardware-information file is loaded again. Only a logged-in app
// may upload; the stored name is always a checked base name in its folder,
// and the file is written aside and renamed into place once it is whole, so
// that an upload that does not arrive whole is refused and changes nothing.
#pragma once

#include <string>

#include "middleware/web/qmw_web.h"
#include "runtime/bsp_types.h"

// Messages to the update task (queue 14).
enum : u16 { WEB_MSG_UPDATE_START = 7000, WEB_MSG_UPDATE_END = 7001 };

// Links the upload into the HTTP events (web_http.h); web task start-up.
void WEB_InitUploadFile();

// Request header: 1 when the request is an upload (decoder attached as
// "AppDate:UPNAME") or has been answered (refused), else 0.
u32 WEBFiltUploadFile(u32 ulConnection);
// One received chunk of the upload's body (events 2 and 3). 0 or a code.
u32 WEBProcessUploadFile(u32 ulConnection, const u8* pucData, u32 ulLength);
// The device folder of an upload's name, for a file of ullFileBytes. 0, or
// 0x77000057 when the card it needs is not usable or the file would leave
// less free space on it than recording keeps.
u32 WEBUploadFileGetPath(const char* pszName, u64 ullFileBytes, std::string* pstrDir);
