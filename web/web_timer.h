// The web task's timers: at most 10 soft timers whose expiries reach queue 9
// as message 1 with the web timer id as sub id.
#pragma once

#include "runtime/bsp_types.h"

enum : u16 {
  WEB_TIMER_SESSION_TIMEOUT = 10000,  // session sweep, 40 s periodic
  WEB_TIMER_DOWNLOAD_CHECK = 15000,   // download idle check, 60 s periodic
};
enum : u32 { WEB_TIMER_MAX = 10, WEB_SESSION_SWEEP_MS = 40000 };

struct WEB_S_TIMER_INFO {
  u8 ucCount;
  u8 aucActive[WEB_TIMER_MAX];
  u8 aucMode[WEB_TIMER_MAX];  // 1 once, 2 periodic
  u16 ausId[WEB_TIMER_MAX];
  u32 aulHandle[WEB_TIMER_MAX];
};

// Creates (or, for an id in use, restarts) a web timer. 0; 1 when 10 timers
// exist; else the code of BSP_SetTimer (the table unchanged).
u32 WEB_CreateTimer(u32 ulPeriodMs, u32 ulMode, u16 usTimerId);
// Stops and removes a timer: 0 (also for an unknown id), or the code of
// BSP_StopTimer (the entry stays).
u32 WEB_KillTimer(u16 usTimerId);
// Clears the table and creates the session sweep timer. 0, or 1.
u32 WEB_InitTimer();
// A copy of the table.
void WEB_GetTimerInfo(WEB_S_TIMER_INFO* pstOut);

// The handler a timer id runs on expiry (session sweep, download check).
typedef void (*WEB_PF_TIMER_HANDLER)();
// Installs the handler of the download idle check (live preview).
void WEB_SetDownloadCheckHandler(WEB_PF_TIMER_HANDLER pfnHandler);

// Expiry of a web timer (message 1, sub id = timer id): runs its handler
// unless the timer has been killed meanwhile.
void webSubMsgProcTimer(u16 usTimerId);
