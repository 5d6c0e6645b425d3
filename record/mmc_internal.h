// What the recording centre's own files share: the channel state word, the
// per-channel lock, the segment's file steps and the configuration record.
#pragma once

#include <mutex>

#include "record/mmc.h"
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
  u32 aenSwitchState[MMC_SWITCH_NUM];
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

// The record switch of a channel: 0 front, 3 rear.
u32 MMCChanSwitch(u32 ch);
// Requests the scene machine's file-system flush unless the power logic is
// restarting video.
void MMCRequestSync();

// The file type and fields of a snapshot's photo name: the time of the
// channel's recording and the second within it (the frame count in
// time-lapse). 0, or -1 without a current recording or for another event.
i32 MMCTranFileInfo(u32 channel, u32 event, u32 param, FN_S_FILE_INFO* info);
