// The disk agent: owner of the SD card as a device. It knows whether a card
// is present and mounted, mounts and formats it with the board's tools,
// re-initialises the SD host, keeps the card state that recording, the app
// interface and the scene machine follow, and tells registered observers of
// every change. Card events reach it from the uevent listener (nlevent.h) and
// from the recorder when writing fails. It also holds the file helpers the
// storage manager uses.
//
// All paths taken and given here are device paths ("/mnt/sd/..."); the board
// layer maps them.
#pragma once


#include "runtime/bsp_types.h"

enum DISKA_E_STATE : u32 {
  DISKA_STATE_NOACTIVE = 0,  // no card, or card removed
  DISKA_STATE_NOMOUNT = 1,   // present but not mounted
  DISKA_STATE_MOUNT = 2,     // mounted and usable
  DISKA_STATE_ABNORMAL = 3,  // the card reported a change
};

enum DISKA_E_EVENT : u32 { DISKA_EVENT_INSERT = 0, DISKA_EVENT_REMOVE = 1, DISKA_EVENT_CHANGE = 2 };

enum DISKA_E_FS_TYPE : u32 { DISKA_FS_FAT = 0, DISKA_FS_EXT4 = 1 };

enum : u32 { DISKA_NAME_LEN = 50, DISKA_MAX_PART = 3, DISKA_GLOBAL_INFO_SIZE = 512, DISKA_SMART_WORDS = 12 };

// A card-state observer: (disk id, new DISKA_E_STATE); the result is ignored.
// Observers run on the thread that handles the event, with the agent's
// semaphore held: they must not call back into the state machine.
typedef u32 (*DISKA_PF_OBSERVER)(u32 diskId, u32 state);

struct DISKA_S_OBSERVER {
  DISKA_S_OBSERVER* pNext;
  DISKA_PF_OBSERVER pfCallback;
};

struct DISKA_S_OBSERVER_LIST {
  u32 ulCount;
  DISKA_S_OBSERVER* pFirst;  // newest first
};

// The agent record of one disk.
struct DISKA_S_AGENT {
  char szDevName[DISKA_NAME_LEN];  // "mmcblk0p1"
  char szMntName[DISKA_NAME_LEN];  // "sd": mount point "/mnt/sd"
  u32 bFormating;                  // any format running
  u32 bUserFormating;              // a format through DISKA_FormatDisk running
  u32 enState;                     // DISKA_E_STATE
  DISKA_S_OBSERVER_LIST* pstObserver;
};

struct DISKA_S_PART_INFO {
  char strDiskFsName[DISKA_NAME_LEN];
  char strMntName[DISKA_NAME_LEN];
  u32 ulTotalSpace;  // KB
  u32 ulUsedSpace;
  u32 ulIdleSpace;
  u32 ulPercent;
};

struct DISKA_S_DISK_INFO {
  u32 bUseable;
  char strDiskName[DISKA_NAME_LEN];
  u32 ulPartNum;
  DISKA_S_PART_INFO astPartInfo[DISKA_MAX_PART];
};
static_assert(sizeof(DISKA_S_DISK_INFO) == 408, "disk information record is 408 bytes");

// The card's health record: twelve words of the card controller's reply.
struct DISKA_S_SMART_INFO {
  u32 aulWord[DISKA_SMART_WORDS];
};
static_assert(sizeof(DISKA_S_SMART_INFO) == 48, "health record is 48 bytes");

extern DISKA_S_AGENT m_astDiskAgent[1];
extern u32 m_bDiskAgentFinshInit;
extern u32 m_bDiskAgentSupportSmart;

// What the agent's start-up brings up for the card found at boot, besides
// the recording database: the file index, the recording centre's storage
// callbacks and storage. Each component sets its entry when it is built, at
// start-up before the NLEVENT task runs; a null entry is skipped.
struct DISKA_S_BOOT_STEPS {
  u32 (*pfInitHashTbl)();         // DB_InitHashTbl
  void (*pfRegStorageCallbacks)();  // the recording centre's registration
  u32 (*pfStorMainStartup)();     // STOR_MainStartup
};
DISKA_S_BOOT_STEPS& DISKA_BootSteps();

// Start-up of the agent (run by the uevent listener before it listens).
// 0, or 1 when the observer list cannot be allocated.
u32 DISKAInit();
// Blocks, checking every 100 ms, until DISKAInit has finished.
void DISKA_WaitInitFinish();

// The state machine for one event of a disk; 0, or -1 when an inserted
// card's device node does not appear.
i32 DISKAStateProc(u32 diskId, u32 event);
// DISKAStateProc for the uevent listener; always 0.
u32 DISKA_DiskEventProc(u32 diskId, u32 event);
// The recorder's report that the card stopped answering (a remove event).
void DISKA_SetDiskRemoved();

// Adds an observer (called newest first). 1 for a disk other than 0, a null
// callback, before DISKAInit or without memory; else 0.
u32 DISKA_RegObserver(u32 diskId, DISKA_PF_OBSERVER callback);

u32 DISKA_IsDiskMounted(u32 diskId);
u32 DISKA_IsFormating(u32 diskId);
// The state of a disk (DISKA_STATE_NOACTIVE for an unknown one).
u32 DISKA_GetDiskState(u32 diskId);

// The device's usable flag and its partitions as df reports them. name is a
// device name such as "mmcblk0p1" (letter case ignored). 0, or -1 when the
// device node is missing, the name is not a plain device name, or df cannot
// run.
i32 DISKA_GetDiskInfo(const char* name, DISKA_S_DISK_INFO* out);
// 1 when the disk is mounted and its device node exists; a left-over mount
// of a vanished node is undone (0).
u32 DISKA_CheckDiskMount(u32 diskId);
// 0 when "/dev/" + name exists, else -1.
i32 DISKA_CheckNode(const char* name);
// The agent's text for a disk into text (DISKA_GLOBAL_INFO_SIZE bytes);
// 0, or 1 for a disk other than 0.
u32 DISKA_QueryDiskGlobalInfo(char* text, u32 diskId);
// One line of "df -k" into a partition row; 0, or -1 for a total of 0 or a
// short line.
i32 DISKAParseDfLine(const char* line, DISKA_S_PART_INFO* out);

// The user format (app, debug shell, the agent's insert handling): 0
// formatted and mounted, 2 for any failure.
u32 DISKA_FormatDisk(const char* name, u32 fsType, u32 repartition);
// The start-up format: no state change, observers or log; 0 formatted, 1
// formatted but not mounted, 2 other failures.
u32 DISKA_ForceFormatDisk(const char* name, u32 fsType, u32 repartition);
u32 DISKAMakeFs(const char* device, u32 fsType);
u32 DISKADiskPart(const char* name, char* partName);
u32 DISKAGetDiskPartNum(const char* devPath, u32* count);
i32 DISKA_ReInitBlockDev();

u32 DISKAMountDisk(u32 diskId, u32 fsType);
u32 DISKAUMountDisk(u32 diskId);
u32 DISKA_RestorDiskReadAndWrite(u32 diskId);

// File helpers for the storage manager and the recorder.
u32 DISKA_RemoveFile(const char* path);
u32 DISKA_RemoveFileDirectory(const char* path);
u32 DISKA_RemoveAllFile(u32 diskId);
u32 DISKA_MoveFile(const char* oldPath, const char* newPath);
u32 DISKA_CopyFile(const char* source, const char* destination);
u32 DISKA_CreateDiskDir(const char* path);
u32 DISKACreatDir(const char* path);
u32 DISKA_IsEmptyDirectory(const char* path);
u32 DISKA_GetFileSize(const char* path);

// The card file system driver's bad-cluster requests.
i32 DISKABadClusInit();
i32 DISKAGetBadfClus();
// The card health query: 1 with a valid record in out, else 0 (out zeroed
// when the card answered wrongly).
u32 DISKA_GetSmartInfo(u32 diskId, DISKA_S_SMART_INFO* out);
u32 DISKA_IsSupportSmart(u32 diskId);

// The "agent" debug-shell group.
void DISKA_RegisterDebugCmd();

// Scales every wait of the agent (format pauses, node checks) to percent of
// its time; 100 by default. Tests only.
void DISKA_SetWaitPercent(u32 percent);
