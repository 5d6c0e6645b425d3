// The media control component: the VIDC task, the media start-up and the
// media thread pool, recording start and stop, the scene resources of
// recording and the stall check that restarts the whole media platform.
//
// The video pipeline itself lives in media_vid.h, the encoder channels and
// the video stream thread in media_venc.h, the encoder control calls in
// media_encctl.h; the records in media_info.h.
#pragma once

#include <atomic>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"
#include "runtime/com_threadpool.h"

// Sensor and encoder input frame rate (30; 25 in one video mode).
extern std::atomic<u32> g_SensorFps;
// Recording frame rate: g_SensorFps, lower while time-lapse recording runs.
extern std::atomic<i32> g_slRecFrmRate;
// 1 once the media platform is up (orientation changes wait for it).
extern std::atomic<u32> m_mmp_init_finished;
// 1 while the snapshot prompt plays.
extern std::atomic<u32> g_bPlaySnapAud;

// Record switch states (MMC_SetRecordSwitch).
enum MEDIA_E_STATE : u32 {
  MEDIA_E_STATE_DOING = 0,  // on
  MEDIA_E_STATE_FINISH = 1, // on until the front file holds 15 s
  MEDIA_E_STATE_STOP = 2,   // off
  MEDIA_E_STATE_INIT = 3,
};

// Entry of task "VIDC" (queue 7): media_Init, then serves 3000, 3001, 3003
// and 3005; other ids are taken and ignored. Ends when media_Init fails.
void MEDIA_CtrlTaskMain();
// One VIDC message (the task loop's handler).
void MEDIA_CtrlHandleMsg(const BSP_S_MSG* msg);

// Pool devices 0 and 3, paths 7 and 6, the picsize/vidlevel observers, the
// media thread pool (6 workers, 100 per queue, waiting when full) and the
// platform. 0, or 1 on a failure.
u32 media_Init();
// Brings the platform up: running flag, configuration, audio, video,
// overlay, the front record switches, m_mmp_init_finished. 0 or the first
// failing step's code.
i32 media_mpp_Init();

// The media thread pool (null before media_Init).
void MEDIA_GetThreadPool(COM_S_THREAD_POOL** out);
// Capture threads restarted after a video mode switch.
i32 MEDIA_StartVidThread();

// The media running flag: 1 while the platform is up; capture threads end
// when it is not 1.
void MEDIA_SetRunning(u32 on);
u32 MEDIA_IsRunning();
// A capture thread is counted from when it is queued on the pool until it
// ends, so that a tear-down can wait until every capture thread of the old
// platform has ended.
void MEDIA_CaptureThreadEnter();
void MEDIA_CaptureThreadLeave();
// Waits until no capture thread runs; false when waitMs passed first.
bool MEDIA_WaitCaptureThreads(u32 waitMs);
// A descriptor that becomes readable when the running flag is cleared, so
// that capture threads waiting for data end at once.
int MEDIA_StopFd();

// The media-control lock: start-up, tear-down, the stall restart, a mode
// switch and the record flag changes run under it (recursive).
void MEDIA_LockCtrl();
void MEDIA_UnlockCtrl();

u32 MEDIA_GetAudSampleRate();  // 16000
u32 MEDIA_GetAudPtNum();       // 480 samples per audio frame
u32 MEDIA_IsRecording();       // the recording flag
u32 MEDIA_GetRecBlockFlag();   // always 0
u32 MEDIA_GetProcessMode();    // media.processmode
// The audio record flag of g_MediaInfo (record switch 2).
void MEDIA_SetRecordFlag();
void MEDIA_ClearRecordFlag();
// The recording mode kept by the recording resources: 0 normal, 1 time-lapse.
u32 MEDIA_GetScamVidMode();

// Recording: 0, or -1 (start) without a usable card (flags untouched, no
// message). Both send 3007 to the web task (source 12, p1 1 / 0).
i32 MEDIA_StartRecFile();
i32 MEDIA_StopRecFile();
// The scene resources "media_normal" (2) and "media_cuttime" (3).
i32 MEDIA_RegNormalResDrv();
i32 MEDIA_RegCuttimeResDrv();
i32 MEDIA_StartNormalVideo();
i32 MEDIA_StopNormalVideo();
i32 MEDIA_StartTimeLapseVideo();
i32 MEDIA_StopTimeLapseVideo();

// The stall check, once a second: five stalled seconds while recording
// restart the platform; two failed restarts in a row reboot. Returns 0.
i32 MEDIA_CheckMppError();
// Pause of the stall restart between tear-down and start-up (1000 ms;
// tests shorten it).
void MEDIA_SetRestartPauseMs(u32 ms);
// The quiet reboot of two failed restarts (DATM_QuietReboot; tests replace it).
void MEDIA_SetRebootHook(void (*reboot)(u32 bParking));

// Points the configuration's and system management's neighbour calls at
// media's functions (start-up, before the configuration loads), with
// MEDIA_RegisterCaptureParts.
void MEDIA_RegisterPeers();
// Puts media's own parts on top of the pipeline (audio, prompts, snapshots)
// into the media peer table.
void MEDIA_RegisterCaptureParts();
