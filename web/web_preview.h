// Live preview: the network consumer of the media buffer pool, the per-client
// send queues and sender tasks of the TCP way, the optional RTSP plug-in
// record, and the media process mode following viewers (Preview while one
// watches, Normal again some 2.5 s after the last one left).
//
// No frame is copied: queues hold node pointers, and a node's fan-out word
// (ulEventId) counts the queues that still hold it. Only the free thread
// gives nodes back to the pool, each exactly once.
#pragma once

#include <semaphore.h>

#include <string>

#include "media/mem_pool.h"
#include "runtime/bsp_types.h"

enum WEB_E_QUEUE_ID : u32 {
  WEB_E_QUEUE_ID_VIDEO = 0,   // video for the RTSP plug-in (slot 0)
  WEB_E_QUEUE_ID_FREE = 1,    // released frames waiting for the free thread (slot 0)
  WEB_E_QUEUE_ID_AUDIO = 2,   // audio per client slot (slot 0 also for the plug-in)
  WEB_E_QUEUE_ID_TCPVID = 5,  // video per client slot
  WEB_E_QUEUE_ID_SCAM = 6,    // second-camera frames
  WEB_E_QUEUE_ID_BUTT = 9,
};
enum : u32 { WEB_QUEUE_SLOTS = 6, WEB_QUEUE_LEN = 100, WEB_MAX_STREAM_CLIENTS = 5 };

struct WEB_S_SEND_DATA_QUEUE {
  u32 ulReadIdx;
  u32 ulWriteIdx;
  i32 slTotal;
  u32 ulCnntId;  // id given with the last frame appended
  MEM_S_FRAME_NODE* apFrames[WEB_QUEUE_LEN];
  sem_t stSem;   // binary, guards the record
};
extern WEB_S_SEND_DATA_QUEUE g_astWebSendDataQueue[WEB_E_QUEUE_ID_BUTT][WEB_QUEUE_SLOTS];

// The record handed to the RTSP plug-in (12 pointer-sized words).
struct WEB_S_PREVIEW_INFO {
  UPTR ulQueues;        // address of g_astWebSendDataQueue
  UPTR pfEnQueue0;      // u32 (*)(MEM_S_FRAME_NODE*, u32 kind)
  UPTR pfDeQueue0;      // MEM_S_FRAME_NODE* (*)(u32 kind)
  UPTR ulQueueKinds;    // 9
  UPTR ulRtspConnect;   // written by the plug-in
  UPTR ulRtspClientNum; // written by the plug-in
  UPTR ulVideoStream;   // media.picsize
  UPTR ulDisplayLevel;  // media.vidlevel
  UPTR ulProcessMode;   // media.processmode
  UPTR ulRefresh;       // 1: restart at the next I frame (plug-in sets, cleared here)
  UPTR ulVideoTrace;
  UPTR ulAudioTrace;
};
extern WEB_S_PREVIEW_INFO g_stWebPreviewInfo;

extern u32 g_ulVidTcpCnntCount;
extern u32 g_aulVidCnntId[WEB_QUEUE_SLOTS];
extern u32 g_ulAudTcpCnntCount;
extern u32 g_aulAudCnntId[WEB_QUEUE_SLOTS];
// Words only outside code sets: a second-camera client count, and an outside
// viewer (1 or 2).
extern u32 g_ulVidSCamTcpCnntCount;
extern u32 g_stWebTopVdnInfo;

// The three debug counters of the send report.
struct WEB_S_SEND_DEBUG {
  u32 ulFrameSendTimeout;
  u32 ulPacketSendTimeout;
  u32 ulMaxSendQueue;
};
extern WEB_S_SEND_DEBUG g_stWebSendDebug;

// Task entry of "NETADPT".
void WEB_NetAdaptTaskMain();
// Everything the task sets up before it registers with the pool: 0 or 1.
u32 WEBNetAdaptInit();

// Receive function of media device 2. Runs under the pool's lock: never
// calls back into the pool.
i32 WEBGetVideoAudioMemCallback(MEM_S_FRAME_NODE* pstNode, MEM_S_DEV_INFO* pstDst);

u32 WEBEnQueue(MEM_S_FRAME_NODE* pstNode, u32 ulKind, u32 ulSlot, u32 ulCnntId);
MEM_S_FRAME_NODE* WEBDeQueue(u32 ulKind, u32 ulSlot);
u32 WEBEnQueue0(MEM_S_FRAME_NODE* pstNode, u32 ulKind);
MEM_S_FRAME_NODE* WEBDeQueue0(u32 ulKind);
MEM_S_FRAME_NODE* WEBDeQueueCnntID(u32 ulKind, u32 ulCnntId);
// Frames held by a queue.
i32 WEBQueueTotal(u32 ulKind, u32 ulSlot);
// Drops one reference of this side; the last one hands the node to the free
// thread.
void WEBAddNeedFreeData(MEM_S_FRAME_NODE* pstNode);
// Empties a queue, dropping each frame's reference: the number dropped.
u32 WEBClearQueue(u32 ulKind, u32 ulSlot);

// Switches media.processmode (0..3) over the parameter bus: 0 / 1.
u32 WEB_SwitchMediaMode(u32 ulMode);
// The current process mode (preview record word 8).
u32 WEB_GetProcessMode();
// Sets the TCP (1) or plug-in (0) way; only when the plug-in was loaded.
void WEB_SetTcpRtspSwitch(u32 ulValue);
// Handler of web timer 15000: the download idle check.
void WEBCheckDownloadTimeout();
// One poll of the client lists (the task does it every 100 ms).
void WEBPollClients();

// Reports of the "web" debug group.
std::string WEB_PrintTcpSendInfo();
std::string WEB_PrintQueueInfo();
