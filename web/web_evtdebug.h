// The download statistics record: written by the file downloads, read by the
// live preview's download time-out and the "web" debug-shell group. Words are
// written by request workers without a lock; they serve diagnostics and the
// time-out only.
#pragma once

#include "runtime/bsp_types.h"

struct WEB_S_EVENT_DEBUG {
  u32 ulTotalSize;          // size of the file of the last range request
  u32 ulSentSize;           // bytes sent of the current download
  char acFileName[128];     // file of the current download
  u32 ulRangeCnntId;        // connection of the last time-range download
  i32 slPartVideoCount;     // time-range downloads in progress (never below 0)
  i32 slAllVideoCount;      // whole-video downloads in progress (never below 0)
  u32 ulStopRequest;        // 1 asks the running time-range download to stop
  u32 ulLastEndTime;        // BSP_GetTime when the last download ended in mode 3
  u32 ulUnused39;
  u32 ulNewGEvent, ulTotal, ulCurrent, ulSuccDownload, ulDelete;
  u32 ulFailTotal, ulNotCollected, ulHttpSendBody, ulHttpContenHead, ulHttpContenType, ulHttpContenLen,
      ulHttpMalloc, ulFlvReadData, ulMoreSent, ulQueryDb;
};
static_assert(sizeof(WEB_S_EVENT_DEBUG) == 55 * sizeof(u32), "55 words");

extern WEB_S_EVENT_DEBUG g_stEventDebug;
// The file sender's pacing unit in microseconds (1000 at start).
extern u32 g_ulDownloadTest;
