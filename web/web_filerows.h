// The URL rows of the app interface that send files: the login page,
// pictures and thumbnails, recordings, archives, hardware information, the
// log export and track files. Each runs on the pool worker of its request,
// answers its own errors and returns non-zero when it did; all but the login
// page refuse a request without a logged-in session (401 without a valid
// session, 403 for one that has not logged in).
#pragma once

#include "media/mem_pool.h"
#include "runtime/bsp_types.h"

u32 WEBDesktopHtmlProcessCallback(u32 ulConnection);
u32 WEBSendPictureFileCallback(u32 ulConnection);
u32 WEBSendVideoFileCallback(u32 ulConnection);
u32 WEBSendTarGzFileCallback(u32 ulConnection);
u32 WEBSendHwinfFileCallback(u32 ulConnection);
u32 WEBSendLogFileCallback(u32 ulConnection);
u32 WEBSendInfoTarCallback(u32 ulConnection);

// A recording by name: a lock or event-clip name asks for a time range of
// recordings as one MP4, any other name is sent as a whole file (keep as
// given). 0 or a code (1 for a null name, -1 for an event name that does
// not parse).
u32 WEB_SendPartMp4File(u32 ulConnection, const char* pszName, u32 ulKeep);

// 0 when the request's session is logged in; else the request has been
// answered (401 or 403, the connection kept when keep is 1) and the code is
// returned.
u32 WEBCheckDownloadSession(u32 ulConnection, u32 ulKeep);

// ------------------------------------------------------------ app snapshot

// A fresh front snapshot for the app (picture names beginning with 'A'):
// raises the app-snapshot event and sends the JPEG the media side returns.
// 0, 0x77000054 three snapshots are pending, 0x77000052 the event was not
// raised, 0x77000053 no picture within 10 s, or the send's code.
u32 WEB_AppSnapFrontJpgHandle(u32 ulConnection, const char* pszName);
// The media side's answer (message 4101): the node goes to the first
// waiting request without one; with none waiting it is released.
void WEB_AppSnapPut(MEM_S_FRAME_NODE* pstNode);
// Frees the slots (web task start-up).
void WEB_AppSnapReset();
