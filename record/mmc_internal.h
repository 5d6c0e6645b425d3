// What the recording centre's own files share: the channel state word, the
// per-channel lock, the segment's file steps and the configuration record.
#pragma once

#include <mutex>

#include "record/mmc.h"
#include "runtime/bsp_word.h"
#include "storage/diska.h"
#include "storage/stor_filename.h"

struct MEM_S_FRAME_NODE;
struct COM_S_THREAD_POOL;

// The centre's configuration (m_stMmcCfg).
struct MMC_S_CFG {
  u32 bDiskUseable;
  DISKA_S_DISK_INFO stDiskInfo;
  u32 ulCycleRecordSpace;  // KiB
  u32 bSpaceSet;
  u32 ulAbnormalCnt;
  u32 ulDiskStateTimer;    // MMC_NO_TIMER when none
  // Set by the record, media and app tasks, read by the writer and the
  // checks: one atomic access each.
  BSP_Word<u32> aenSwitchState[MMC_SWITCH_NUM];
};
extern MMC_S_CFG m_stMmcCfg;
extern COM_S_THREAD_POOL* m_hMMCThreadPool;

// The channel state word.
u32 MMCChanState(u32 ch);
void MMCSetChanState(u32 ch, u32 state);
// Moves from `expected` to `state`; false when someone changed it first.
bool MMCCasChanState(u32 ch, u32 expected, u32 state);

// Held by the record task while it works on its file and by anyone else who
// finishes a channel's file (card events).
std::recursive_mutex& MMCChanLock(u32 ch);

// The file steps of a segment (mmc_file.cpp), with the channel lock held.
i32 MMCCreateNewFile(u32 ch, MEM_S_FRAME_NODE* node);
i32 MMCWriteFrame(u32 ch, MEM_S_FRAME_NODE* node);
void MMCStopChannel(u32 ch);
i32 MMCUpdateFileNode(u32 ch, u32 flags);
i32 MMCUpdateFileLenAndTime(u32 ch);
void MMCPushNewNormalFile2Net(u32 ch);
// The push name of a finished file into out (MMC_NAME_LEN).
void MMCPushName(u32 ch, u32 seconds, char* out);
// The MP4 writer's callbacks.
void MMCRegisterMp4Callbacks();
// Enters a recording's index node with one use mark, held until its file
// closes; 0 or -1.
i32 MMCInsertNodeInUse(const DB_S_FILE_NODE_INFO& rec);
// The file's name and path for the channel's start time (MMCCreateNewFileName); 0 or -1.
i32 MMCCreateNewFileName(u32 ch);

// The disk state of a file in the MP4 writer (MP4_SetDiskState).
enum : u32 { MMC_DISK_OK = 0, MMC_DISK_CLOSE = 1, MMC_DISK_GONE = 2, MMC_DISK_PAUSE = 3 };

// Backup recording (mmc_backup.cpp). MMCStartBackup: 0, or 1 / -1 when it
// failed (the channel then stops and its file is closed at once).
i32 MMCStartBackup(u32 ch);
// A channel recording into backup storage finishes that file (state 3).
void MMCStopBackup(u32 ch);
// Loop video 10/11 to backup-storage video 14/15, and 14/15 to the card's
// backup video 12/13; 0 or -1.
i32 MMCTranBackupFileName(const char* name, char* out);
// The index node (type 7 or 8) of a backup-storage video with one use mark;
// 0, 1 not such a video, -1 failure.
i32 MMCBackupFileInsertDb(const char* name);
void MMCRegisterBackupCallbacks();

// The record switch of a channel: 0 front, 3 rear.
u32 MMCChanSwitch(u32 ch);
// Requests the scene machine's file-system flush unless the power logic is
// restarting video.
void MMCRequestSync();

// The file type and fields of a snapshot's photo name: the time of the
// channel's recording and the second within it (the frame count in
// time-lapse). 0, or -1 without a current recording or for another event.
i32 MMCTranFileInfo(u32 channel, u32 event, u32 param, FN_S_FILE_INFO* info);
