// The media management centre: the recording side of the camera.
//
// Frames of the media buffer pool reach MMCRecvMemCallback (mmc_que.cpp),
// which queues them per recording channel, the front channel's audio and
// video merged by time stamp. Each channel's record task (mmc_chan.cpp)
// takes them, starts a file at an I frame, writes every frame through the
// MP4 writer and cuts the segment at its limits; the file side of a segment
// (name, index node, close, rename, news to the app) is in mmc_file.cpp.
// The SD-card writer task "WRTIE" (mmc_write.cpp) drains the MP4 rings and
// the auxiliary write queue onto the card. The "MMC" task, the record
// switches, the card observer and the storage callbacks are in mmc_ctrl.cpp;
// the "mmc" shell group in mmc_shell.cpp.
#pragma once

#include "runtime/bsp_types.h"

struct MEM_S_FRAME_NODE;
struct MEM_S_DEV_INFO;
struct DB_S_FILE_NODE_INFO;

// ---- recording channels ----

enum : u32 { MMC_CHAN_FRONT = 0, MMC_CHAN_REAR = 1, MMC_CHAN_NUM = 2, MMC_NAME_LEN = 64 };

enum MMC_E_CHN_STATE : u32 {
  MMC_CHN_NEW_FILE = 0,      // wait for an I frame, start a file
  MMC_CHN_RECORDING = 1,
  MMC_CHN_BACKUP = 2,        // recording into backup storage
  MMC_CHN_BACKUP_STOP = 3,
  MMC_CHN_WILL_STOP = 4,
  MMC_CHN_STOPPED = 5,
  MMC_CHN_WILL_END = 6,      // stop for good: reset, format, shut-down
  MMC_CHN_ENDED = 7,
  MMC_CHN_WILL_IDLE = 8,     // external power lost
  MMC_CHN_IDLE = 9,
  MMC_CHN_ABSENT = 10,
};

struct MMC_S_CHAN_RECORD_INFO {
  u32 ulWidth;
  u32 ulHeight;
  u32 enChnState;              // MMC_E_CHN_STATE, changed atomically
  char szFileName[MMC_NAME_LEN];
  char szFilePath[MMC_NAME_LEN];
  i32 lFileStartTime;          // UTC seconds
  i32 lFileStopTime;
  u32 ulFileRecTime;           // seconds recorded
  u32 ulFileLen;               // KiB
  u32 ulFileCount;
  u32 ulRecFrmRate;
  u32 enNodeType;              // 1 front, 2 rear; 29, 30 in time-lapse
  u32 ulPFrameNum;             // P frames since the last I frame
  u32 ulFrameNum;              // video frames in the current file
  u32 ulWriteLen;              // bytes in the current file
  u32 ulPermitLen;             // ulWriteLen at which the segment is cut
  u32 ulMaxWriteLen;           // size of the pre-allocated file
  u32 bBackupReady;
  u32 bPause;                  // a segment ended while the card was paused
  u32 enLastDiskEvent;
};

extern MMC_S_CHAN_RECORD_INFO m_astChanRecordInfo[MMC_CHAN_NUM];
extern u32 m_aulRecordFrameCount[10];

// The record task of a channel (pool task "MMCFILEB"); never returns.
void MMC_FileRecordProc(UPTR channel);
// Every present channel to 6 (stop for good) with its queues flushed; 0.
u32 MMC_StopAllChannels();
// Every present channel to 8 (idle after the file); 0.
u32 MMC_StopAllChannelsToIdle();
// Every present channel back to recording (0), or to 5 without a card; 0.
u32 MMC_RestartAllChannels();
// A record switch state (MEDIA_E_STATE) passed to a channel.
void MMC_SetRecordStateByMediaState(u32 channel, u32 switchState);
// A card event (0 gone, 1 not mounted, 2 back, 3 abnormal, 4 paused).
void MMC_SetRecordStateByDiskEvent(u32 event);

i32 MMC_GetChanFileName(u32 channel, char* out);
i32 MMC_GetChanStartTime(u32 channel);
u32 MMC_GetChanFrameNum(u32 channel);
i32 MMC_UpdateChanStopTime(u32 channel);
u32 MMC_IsNormalFrameRate();
u32 MMC_GetRecordFrameCount(u32 type);
// Appends the channel's record as text (text holds size bytes).
void MMC_ShowChanInfo(u32 channel, char* text, u32 size);

// Start-up of the channels: records zeroed, the MP4 writer's callbacks
// registered, the rear channel absent without a rear camera.
void MMCChanRecordInit();
// The segment limit in video frames (5400; the setting "segmentframes=" of
// "/usr/cfg/record.cfg" shortens it, e.g. for tests).
u32 MMC_GetSegmentFrames();
void MMC_SetSegmentFrames(u32 frames);
// How long a card may be out before the recording moves to backup storage
// (2000 ms; the setting "cardpausems=" of the same file lengthens it up to
// 6000, for a machine that mounts a card slowly).
u32 MMC_GetCardPauseMs();

// ---- frame intake ----

enum : u32 { MMC_QUE_LEN = 450, MMC_BALANCE_LEN = 20 };

// The pool's send function of device 1: 0 taken, else refused (the pool
// keeps the node). Runs under the pool's lock: it never releases a node.
i32 MMCRecvMemCallback(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO* dst);
i32 MMCChannelInput(u32 channel, MEM_S_FRAME_NODE* node);
// 0; -1 null node or channel above 1; -3 full (the node stays the caller's).
i32 MMCQuePut(u32 channel, MEM_S_FRAME_NODE* node);
// 0 with the oldest node; -2 (null node) empty; -1 bad argument.
i32 MMCQueGet(u32 channel, MEM_S_FRAME_NODE** node);
u32 MMCQueGetNum(u32 channel);
// Releases every node of the channel's frame and staging queues; 0.
i32 MMCFlushChannelQue(u32 channel);
i32 MMCCompareFrameTime(const MEM_S_FRAME_NODE* a, const MEM_S_FRAME_NODE* b);
void MMC_QueInit();
// Staging counters of a channel (video, audio, video overflow, audio overflow).
void MMC_GetBalanceCounts(u32 channel, u32 out[4]);

// ---- media management centre ----

enum : u32 { MMC_SWITCH_NUM = 5, MMC_NO_TIMER = 0x7fffffff };

i32 MMC_Init();
i32 MMC_SetRecordSwitch(u32 sw, u32 state);
u32 MMC_GetRecordSwitch(u32 sw);
i32 MMC_StartFrontRecordSwitch();
i32 MMC_StopFrontRecordSwitch();
u32 MMC_GetDiskUseable();
void MMC_SetDiskUseable(u32 useable);
u32 MMCRecordSwitchIsStop(u32 channel);
u32 MMCRecordSwitchIsFinishing(u32 channel);
u32 MMC_SetCycleRecordSpace(u32 value);
u32 MMC_SetRecordLitSize(u32 value, u32* old);
u32 MMCDiskStateCallback(u32 diskId, u32 event);
void MMCDiskStateTimeout(u32 diskId, u32 event);
i32 MMC_RepairDisk();
// Appends the card, switch and channel 0 text (text holds size bytes).
void MMC_ShowMmcInfo(char* text, u32 size);
// One message of queue 12 (the task's handler).
void MMC_HandleMsg(const struct BSP_S_MSG* msg);
// The storage manager's callbacks of the recording centre.
void MMCRegisterStorCallback();
i32 MMCProcModeObserverApply(u32 mode);

// ---- SD-card writer ----

enum : u32 { MMC_WR_QUE_LEN = 32, MMC_WR_PART_MIN = 0x500000, MMC_WR_PART_LEN = 0x400000 };

// Task start: clears table and queue and registers the task's wake-up with
// the MP4 writer.
void MMCWRInit();
// Queues a card write: a memory node (kind 2, the queue owns it from now on)
// or a copy of source (kind 1). 0 queued, 1 refused (a node is released).
u32 MMC_WriteFileToSdCard(MEM_S_FRAME_NODE* node, const char* source, const char* name, u32 param);
i32 MMCWriteFileHandle();
i32 MMCWRFindNeedWriteFile();
u32 MMCWRQueGetNum();
// One pass of the writer task's choice and action (the task loops on it);
// with nothing to write it waits for a wake-up (MP4_WRITER_IDLE_MS at most).
void MMCWRRunOnce();

// ---- snapshots ----

// The snapshot task "MMCPIC" of one JPEG node (message 4100): names the photo
// after each camera's running recording, hands it to the card writer and
// takes its preview; after a collision photo the scene machine hears of it.
// The node is always released or handed on.
void MMC_MainSnapThread(MEM_S_FRAME_NODE* node);
// Photo and preview (thumbnail) names of a snapshot (event 0 collision, 1
// user; parameter set: kind L, else X) on a channel; preview may be null.
// 0, or -1 without a current recording or for another event.
i32 MMC_CreateSnapName(u32 channel, u32 event, u32 param, char* photo, char* preview);
// Start-up of the snapshot table: listener lists emptied, the rear row
// enabled when the product has the rear camera.
void MMCSnapTblInit();
// A listener of stored snapshots (list 0 or 1), called with the camera,
// photo and preview names once a photo was queued. 0, or -1.
typedef void (*MMC_PF_SNAP_LISTENER)(u32 channel, const char* photo, const char* preview);
i32 MMC_SnapRegListener(u32 list, MMC_PF_SNAP_LISTENER fn);
// 1 when the camera's last snapshot was stored, else 0.
u32 MMC_GetSnapResult(u32 channel);

// ---- debug shell ----

void MMC_RegisterDebugCmd();
// Links the recording centre into its neighbours' peer tables (start-up).
void MMC_LinkPeers();
