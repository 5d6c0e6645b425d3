// The download statistics record (web_evtdebug.h).
#include "web/web_evtdebug.h"

WEB_S_EVENT_DEBUG g_stEventDebug;
u32 g_ulDownloadTest = 1000;
