// The scene machine: the resource table, the scene table with each scene's
// resource lists, the change procedure (close the old scene's resources,
// open the new one's, tell the web and recording tasks before and after),
// the ST task that receives the signals, and the file-system flush thread.
#pragma once

#include "media/media_peers.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

enum ST_E_SENCE : u32 {
  ST_E_SENCE_NORMAL = 0,
  ST_E_SENCE_PARKING = 1,
  ST_E_SENCE_HIGHTEMP = 2,
  ST_E_SENCE_LASTVIDRCD = 3,
  ST_E_SENCE_CAMSLEEP = 4,
  ST_E_SENCE_CLOSE = 5,
  ST_E_SENCE_BUTT = 6,  // no scene: the initial last scene
};

enum ST_E_RES : u32 {
  ST_E_RES_VI_NORMAL = 0,
  ST_E_RES_WIFI = 1,
  ST_E_RES_MEDIA_NORMAL = 2,
  ST_E_RES_MEDIA_CUTTIME = 3,
  ST_E_RES_GS_DEAMON = 4,
  ST_E_RES_POWER = 5,
  ST_E_RES_BUTT = 6,  // never registered
};

enum : u32 { ST_RES_SLOTS = 7, ST_SENCE_NUM = 6, ST_LEVELS = 3, ST_SENCE_NAME_SIZE = 32 };

// Enumerator text of a scene id ("ST_E_SENCE_..."), "" above 5.
const char* ST_SenceText(u32 scene);

// Registration (results 0 / -1, each failure printed).
i32 ST_RegRes(const ST_S_RES_DRV* drv);
i32 st_CheckResRegisted(u32 id);
i32 ST_RegSenceName(u32 id, const char* name);
i32 ST_SetSence(u32 scene, u32 res, u32 level);

// Scene state. ST_SetCurSence schedules a change (refused while one is
// pending; the current scene again is 0 and schedules nothing);
// ST_ChangeMode performs a pending change on the ST task.
i32 ST_SetCurSence(u32 scene);
i32 ST_ChangeMode();
u32 ST_GetCurSence();
u32 ST_GetLastSence();
u32 ST_IsSenceChanging();
typedef void (*ST_PF_CHANGE_HOOK)();
void ST_SetChangeHook(ST_PF_CHANGE_HOOK pre, ST_PF_CHANGE_HOOK post);

// Builds the resource and scene tables (the ST task's start-up).
void ST_InitSenceTable();
// Empties both tables and the scene state (tests).
void ST_ResetSenceTable();

// "Cur Sence : ..." report with every registered scene and the flag line.
i32 ST_Debug_GetInfo(char* out);

// File-system flush request, served by ST_SyncThread.
void ST_RequestSync();
u32 ST_IsFacTesting();
void ST_SetFacTesting(u32 on);

// One received message of queue 20: signals go to ST_ProMonitorMsg, then
// any pending change is performed.
void ST_HandleMsg(const BSP_S_MSG* msg);
// The start-up links: the scene machine's entries in the peer tables of
// media capture, device control and system management.
void ST_LinkPeers();
// Entry of the "ST" task (queue 20).
void ST_Task();
