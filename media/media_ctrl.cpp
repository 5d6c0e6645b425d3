// The media control task VIDC, the media start-up and thread pool, the
// running flag and the capture-thread count, recording control and the
// stall restart. The configuration step of the start-up is media_cfg.cpp;
// the pipeline is media_vid.cpp.
#include "media/media_ctrl.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "datm/datm_cfg_peers.h"
#include "datm/datm_default.h"
#include "datm/datm_media_cb.h"
#include "datm/datm_param.h"
#include "media/aud_play.h"
#include "media/media_aud.h"
#include "media/media_cfg.h"
#include "media/media_encctl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_snap.h"
#include "media/media_vid.h"
#include "media/mem_links.h"
#include "media/mem_pool.h"
#include "media/vid_mode.h"
#include "media/vid_tune.h"
#include "runtime/bsp_taskloop.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_peers.h"

std::atomic<u32> g_SensorFps{30};
std::atomic<i32> g_slRecFrmRate{30};
std::atomic<u32> m_mmp_init_finished{0};
std::atomic<u32> g_bPlaySnapAud{0};

namespace {

// Counted in calls of MEDIA_CheckMppError, so it means seconds only when the check timer runs once
// a second.
constexpr u32 kStallSeconds = 5;

std::atomic<u32> s_running{1};
std::mutex s_capMutex;
std::condition_variable s_capCv;
// Guarded by s_capMutex; includes tasks that are queued but have not begun.
u32 s_captureThreads = 0;
int s_stopFd = -1;
std::once_flag s_stopFdOnce;

// Recursive because the stall restart holds it while calling MEDIA_StopRecFile, media_mpp_Init and
// MEDIA_StartRecFile, which lock it again; a plain mutex would deadlock there.
std::recursive_mutex s_ctrl;
COM_S_THREAD_POOL* s_pool = nullptr;
std::atomic<u32> s_scamVidMode{0};

// Stall check state: touched only by the check-timer task.
u32 s_stallCnt = 0;
u32 s_restartRunning = 0;
// Failures in a row; a successful restart sets it back to 0.
u32 s_failedRestarts = 0;
std::atomic<u32> s_restartPauseMs{1000};
void (*s_reboot)(u32) = DATM_QuietReboot;

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CtrlTaskMsg(const BSP_S_MSG* msg) { MEDIA_CtrlHandleMsg(msg); }

// The recording mode of the recording resources. The bus has no row for it
// (id 48), so media keeps it itself.
void MEDIA_SetScamVidMode(u32 mode) { s_scamVidMode = mode; }

// Sets record switches 0 (front main), 3 (rear) and 2 (audio) to state.
void SetRecordSwitches(u32 state) {
  MEDIA_Peers().pfSetRecordSwitch(0, state);
  MEDIA_Peers().pfSetRecordSwitch(3, state);
  MEDIA_Peers().pfSetRecordSwitch(2, state);
}

u32 BigRate() { return g_MediaInfo.stCapInfo.ulBigBitRate; }

// "Path" of the memnode group: media.processmode through the bus, so that
// its observers run.
u32 UpdateProcessMode(u32 mode) {
  u32 ids[1] = {DATM_ID_MEDIA_PROCESSMODE};
  void* values[1] = {&mode};
  u32 lengths[1] = {sizeof mode};
  return DATM_UpdateProvider(1, ids, values, lengths);
}

// This and the similar wrappers below reduce the result to 0 for success and 1 for any failure.
u32 SetBitRate(u32 stream, u32 rate) { return QVCam_RC_SetBR(stream, rate) == 0 ? 0 : 1; }
u32 SetMirror(u32 mirror) { return static_cast<u32>(MEDIA_SetVpssMirror(mirror)); }
u32 SetClipRect(const u32* rect) { return static_cast<u32>(MEDIA_SetClipRect(rect)); }
u32 SetLdc(u32 on) { return static_cast<u32>(MEDIA_SetViLdc(on)); }
u32 StopRecFile() { return static_cast<u32>(MEDIA_StopRecFile()); }
u32 PlayPrompt(u32 id) { return static_cast<u32>(aud_play_Request(id)); }
void ClearPowerFlag() { g_MediaInfo.ulPowerFlag = 0; }
u32 SetVolume(u32 volume) { return static_cast<u32>(aud_set_volume(volume)); }
void AudPlayTask(UPTR id) { aud_play_Proc(static_cast<u32>(id)); }
u32 ChangeVidMode(u32 mode) { return VID_ChangeMode(mode) == 0 ? 0 : 1; }
u32 SetWdrSwitch(u32 on) { return VID_SetWdrSwitch(on) == 0 ? 0 : 1; }
u32 SetDehaze(u32 strength) { return VID_SetDefog(strength) == 0 ? 0 : 1; }
void IqAdjust() { VID_IQ_Adjust(); }

}  // namespace

// ---- running flag and capture threads ----

int MEDIA_StopFd() {
  // Created on first use, once, whichever thread asks first. It is non-blocking so that the
  // draining read in MEDIA_SetRunning ends when the counter is empty instead of hanging.
  std::call_once(s_stopFdOnce, [] { s_stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
  return s_stopFd;
}

void MEDIA_SetRunning(u32 on) {
  int fd = MEDIA_StopFd();
  if (on == 1) {
    u64 v = 0;
    // Removes the stop signal of the last tear-down; if it stayed, each wait of the new capture
    // threads would return at once.
    while (fd >= 0 && read(fd, &v, sizeof v) > 0) {
    }
  }
  // Set before the descriptor is written: a thread woken by the write must already find the flag
  // changed, or it would go round its loop again.
  s_running = on;
  if (on != 1 && fd >= 0) {
    u64 one = 1;
    // Nobody reads the value until the next start, so the descriptor stays readable and wakes both
    // capture threads, also one that begins its wait later.
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
  }
}

u32 MEDIA_IsRunning() { return s_running; }

void MEDIA_CaptureThreadEnter() {
  std::lock_guard<std::mutex> lock(s_capMutex);
  s_captureThreads++;
}

void MEDIA_CaptureThreadLeave() {
  std::lock_guard<std::mutex> lock(s_capMutex);
  s_captureThreads--;
  s_capCv.notify_all();
}

bool MEDIA_WaitCaptureThreads(u32 waitMs) {
  std::unique_lock<std::mutex> lock(s_capMutex);
  // True at once when no thread is counted; false when the time runs out with threads still
  // counted, so the caller must look at the result before relying on their end.
  return s_capCv.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return s_captureThreads == 0; });
}

void MEDIA_LockCtrl() { s_ctrl.lock(); }
void MEDIA_UnlockCtrl() { s_ctrl.unlock(); }

// ---- the task ----

void MEDIA_CtrlHandleMsg(const BSP_S_MSG* msg) {
  switch (msg->usMsgID) {
    case MEDIA_VIDEO_STREAM_CHANGE:
      std::printf("\nGet MEDIA_VIDEO_STREAM_CHANGE: %d\n", static_cast<int>(msg->slParam1));
      break;
    case MEDIA_DISPLAY_LVL_CHANGE:
      std::printf("\nGet MEDIA_DISPLAY_LVL_CHANGE: %d\n", static_cast<int>(msg->slParam1));
      break;
    case MEDIA_AUDIO_PLAY:
      std::printf("[%s][%d]ulResId=%u\n", "MEDIA_CtrlTaskMain", __LINE__, static_cast<u32>(msg->slParam1));
      // The prompt is played on a pool thread, so this task can go on serving its queue meanwhile.
      // Without a pool the request is only logged.
      if (!s_pool || COM_ThreadPoolAddTask(s_pool, "AUDPLAY", MEDIA_Peers().pfAudPlayProc, msg->slParam1) != 0)
        std::printf("??MEDIA_CtrlTask : aud_play_Proc failed\n");
      break;
    case MEDIA_EVENT_SNAP:
      MEDIA_Peers().pfSnap(msg->usSubMsgID, static_cast<u32>(msg->slParam1));
      break;
    default:
      break;  // 3002, 3004 and unknown ids
  }
}

void MEDIA_CtrlTaskMain() {
  std::printf("Start MEDIA_CtrlTaskMain !\n");
  if (media_Init() != 0) {
    std::printf("media_Init fail!\n");
    // The task ends here without serving its queue.
    return;
  }
  std::printf("media_Init ok!\n");
  BSP_ServeQueue(BSP_QUEUE_VIDC, 1, BSP_MSG_WAIT, CtrlTaskMsg);
}

u32 media_Init() {
  // Encoder and rear buffers can each go to the card and to the network; MEM_DEV_BUTT fills the
  // unused destination places.
  MEM_S_DEV_INFO enc{MEM_DEV_ENC, nullptr, {MEM_DEV_SD, MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_S_DEV_INFO rear{MEM_DEV_REAR, nullptr, {MEM_DEV_SD, MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  MEM_DevInfo_Reg(&enc);
  MEM_DevInfo_Reg(&rear);
  MEM_SwitchPath(MEM_PATH_SCAM2NET, 1);
  MEM_SwitchPath(MEM_PATH_SCAM2SD, 1);
  Media_DatmRegisterVideoStreamObserver();
  Media_DatmRegisterDisplayLvlObserver();
  // Made only once, and before media_mpp_Init, because the audio start-up queues its capture
  // threads on it and fails without a pool.
  if (!s_pool) {
    u32 ret = COM_ThreadPoolInit(6, 100, 1, nullptr, &s_pool);
    if (ret != 0) {
      std::printf("COM_ThreadPoolInit fail, ret %d!\n", static_cast<int>(ret));
      return 1;
    }
  }
  i32 ret = media_mpp_Init();
  if (ret != 0) {
    std::printf("media_mpp_Init fail, ret %d!\n", ret);
    return 1;
  }
  return 0;
}

i32 media_mpp_Init() {
  std::lock_guard<std::recursive_mutex> lock(s_ctrl);
  // Must precede the audio start-up: the capture loops end at once when the flag is not 1.
  MEDIA_SetRunning(1);
  // The configuration comes first because it fills s_MediaCfg, from which the audio start-up takes
  // its attributes. Each step's failure ends the start-up with that step's code.
  i32 ret = media_cfg_Init();
  if (ret != 0) {
    std::printf("media_cfg_Init fail, ret %d!\n", ret);
    return ret;
  }
  ret = MEDIA_Peers().pfAudInit();
  if (ret != 0) {
    std::printf("media_aud_Init fail, ret %d!\n", ret);
    return ret;
  }
  ret = media_vid_Init();
  if (ret != 0) {
    std::printf("media_vid_Init fail, ret %d!\n", ret);
    return ret;
  }
  ret = MEDIA_Peers().pfOsdInit();
  if (ret != 0) {
    std::printf("media_osd_Init fail, ret %d!\n", ret);
    return ret;
  }
  MEDIA_Peers().pfStartFrontRecordSwitch();
  // Set only once every step has succeeded.
  m_mmp_init_finished = 1;
  return 0;
}

void MEDIA_GetThreadPool(COM_S_THREAD_POOL** out) {
  if (out) *out = s_pool;
}

// ---- small queries ----

u32 MEDIA_GetAudSampleRate() { return 16000; }
u32 MEDIA_GetAudPtNum() { return 480; }
u32 MEDIA_IsRecording() { return g_MediaInfo.ulRecording; }
u32 MEDIA_GetRecBlockFlag() { return 0; }
u32 MEDIA_GetProcessMode() { return g_MediaInfo.ulProcessMode; }
void MEDIA_SetRecordFlag() { g_MediaInfo.ulAudioRecFlag = 1; }
void MEDIA_ClearRecordFlag() { g_MediaInfo.ulAudioRecFlag = 0; }
u32 MEDIA_GetScamVidMode() { return s_scamVidMode; }

// ---- recording ----

i32 MEDIA_StartRecFile() {
  // Without a usable card nothing is changed and no message is sent.
  if (MEDIA_Peers().pfGetDiskUseable() == 0) return -1;
  {
    std::lock_guard<std::recursive_mutex> lock(s_ctrl);
    SetRecordSwitches(MEDIA_E_STATE_DOING);
    // Raised after the switches go on, while MEDIA_StopRecFile clears it before they go off.
    g_MediaInfo.ulRecording = 1;
  }
  // The fifth argument tells the receiver the new state: 1 here, 0 from MEDIA_StopRecFile. It is
  // sent after this function has given back its own lock.
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, MEDIA_RECORD_STATE_PUSH, 0, 1, 0);
  std::printf("start Record Vid.\n");
  return 0;
}

i32 MEDIA_StopRecFile() {
  std::printf("MEDIA_StopRecFile in.\n");
  {
    std::lock_guard<std::recursive_mutex> lock(s_ctrl);
    g_MediaInfo.ulRecording = 0;
    SetRecordSwitches(MEDIA_E_STATE_STOP);
  }
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, MEDIA_RECORD_STATE_PUSH, 0, 0, 0);
  std::printf("MEDIA_StopRecFile out\n");
  return 0;
}

i32 MEDIA_StartNormalVideo() {
  MEDIA_SetScamVidMode(0);
  SleepMs(500);
  MEDIA_Peers().pfSetFrmRateType(0);
  // Equal input and output rates, so no frames are left out.
  QVCam_SetEncFrm(0, g_SensorFps, g_SensorFps);
  QVCam_SetRc(0, 0, BigRate(), 0, 0);
  // The scene machine ignores the result; a refusal is at least logged.
  if (MEDIA_StartRecFile() != 0) std::printf("Start NormalVideo: no usable card, not recording.\n");
  std::printf("Start NormalVideo.\n");
  return 0;
}

i32 MEDIA_StopNormalVideo() {
  MEDIA_StopRecFile();
  std::printf("Stop NormalVideo.\n");
  return 0;
}

i32 MEDIA_StartTimeLapseVideo() {
  std::printf("Start TimeLapseVideo.\n");
  MEDIA_SetScamVidMode(1);
  // The parking rate is signed (-100..100); the encoder cannot raise the
  // frame rate, so it is kept within 1..g_SensorFps.
  const i32 sensor = static_cast<i32>(g_SensorFps.load());
  i32 rate = g_MediaInfo.slParkingFrmRate;
  // With a sensor rate of 30, a parking rate of -5 becomes 1 and one of 60 becomes 30.
  if (rate < 1) rate = 1;
  if (rate > sensor) rate = sensor;
  // The audio threads compare this with g_SensorFps: from here on the microphone is muted and the
  // AAC frames are thinned out.
  g_slRecFrmRate = rate;
  SleepMs(500);
  MEDIA_Peers().pfSetFrmRateType(1);
  QVCam_SetEncFrm(0, g_SensorFps, static_cast<u32>(rate));
  // The bit rate shrinks with the frame rate: 10240 at 5 of 30 fps gives 10240 * 5 / 30 = 1706.
  // The 64-bit product cannot overflow before the division.
  QVCam_SetRc(0, 0, static_cast<u32>(static_cast<u64>(BigRate()) * rate / sensor), 0, 0);
  if (MEDIA_StartRecFile() != 0) std::printf("Start TimeLapseVideo: no usable card, not recording.\n");
  std::printf("Start TimeLapseVideo ok.\n");
  return 0;
}

i32 MEDIA_StopTimeLapseVideo() {
  std::printf("Stop TimeLapseVideo.\n");
  MEDIA_StopRecFile();
  // Put back only after recording has stopped, so the audio threads keep to the time-lapse rules
  // until then.
  g_slRecFrmRate = static_cast<i32>(g_SensorFps.load());
  return 0;
}

i32 MEDIA_RegNormalResDrv() {
  // Static, so the record stays valid for as long as the program runs, whether or not the registry
  // keeps the pointer.
  static const ST_S_RES_DRV res{"media_normal", 1, 2, 0, MEDIA_StartNormalVideo, MEDIA_StopNormalVideo};
  return MEDIA_Peers().pfRegRes(&res);
}

i32 MEDIA_RegCuttimeResDrv() {
  static const ST_S_RES_DRV res{"media_cuttime", 1, 3, 0, MEDIA_StartTimeLapseVideo, MEDIA_StopTimeLapseVideo};
  return MEDIA_Peers().pfRegRes(&res);
}

// ---- the stall check ----

void MEDIA_SetRestartPauseMs(u32 ms) { s_restartPauseMs = ms; }
// A null hook puts the default reboot back.
void MEDIA_SetRebootHook(void (*reboot)(u32)) { s_reboot = reboot ? reboot : DATM_QuietReboot; }

i32 MEDIA_CheckMppError() {
  if (s_restartRunning) return 0;
  if (g_MediaInfo.ulProcessMode == MEDIA_PROC_DOWNLOAD) {
    // A download does not count as a stall, and the count starts afresh after it.
    s_stallCnt = 0;
    return 0;
  }
  const MEDIA_S_PEERS& p = MEDIA_Peers();
  const bool moving = MEM_CheckHeapActivity() != 0;
  // Still buffers count only when recording should be moving them: usable card, no file
  // pre-creation awaited, no scene change and recording on. One check that fails any of this
  // clears the count.
  const bool stalled = !moving && p.pfGetDiskUseable() != 0 && p.pfIsWaitPreCreate() == 0 &&
                       p.pfIsSceneChanging() == 0 && g_MediaInfo.ulRecording != 0;
  if (!stalled) {
    s_stallCnt = 0;
    return 0;
  }
  // The first four stalled checks in a row only count; the fifth restarts the pipeline.
  if (++s_stallCnt < kStallSeconds) return 0;
  s_stallCnt = 0;
  s_restartRunning = 1;
  SYSM_InsertLog("admin", SYSM_LOG_VIDEO_ERR, "MPP");
  std::printf("----------------mpp error-------------------\n");
  {
    // Held over the whole restart, so no other thread can start or stop recording between the
    // tear-down and the new start-up.
    std::lock_guard<std::recursive_mutex> lock(s_ctrl);
    p.pfStopAllChannels();
    MEDIA_StopRecFile();
    media_mpp_UnInit();
    SleepMs(s_restartPauseMs);
    if (media_mpp_Init() != 0) {
      // The first failure raises the count to 1 and does nothing more; a second one in a row makes
      // it 2 and reboots. The hook gets 1 when the current scene is 1, otherwise 0.
      if (++s_failedRestarts > 1) s_reboot(p.pfGetCurScene() == 1 ? 1 : 0);
    } else {
      s_failedRestarts = 0;
    }
    // Recording was on, as the stall test requires, and MEDIA_StopRecFile cleared it above, so it
    // is resumed here.
    MEDIA_StartRecFile();
    g_MediaInfo.ulMppRestartCnt++;
  }
  s_restartRunning = 0;
  return 0;
}

// ---- start-up links ----

void MEDIA_RegisterPeers() {
  // Path changes go through the bus update instead of writing the mode directly.
  MEM_LinkSetModeUpdater(UpdateProcessMode);
  DATM_S_CFG_PEERS& d = DATM_CfgPeers();
  d.pfSetBitRate = SetBitRate;
  d.pfSetVpssMirror = SetMirror;
  d.pfSetClipRect = SetClipRect;
  d.pfSetLdc = SetLdc;
  d.pfGetVidMode = MEDIA_GetVidMode;
  d.pfSetVolume = SetVolume;
  d.pfPlayPrompt = PlayPrompt;
  d.pfChangeVidMode = ChangeVidMode;
  d.pfSetWdrSwitch = SetWdrSwitch;
  d.pfSetDehaze = SetDehaze;
  SYSM_Peers().pfStopRecFile = StopRecFile;
  SYSM_Peers().pfPlayPrompt = PlayPrompt;
  SYSM_Peers().pfClearMediaPowerFlag = ClearPowerFlag;
  MEDIA_RegisterCaptureParts();
}

void MEDIA_RegisterCaptureParts() {
  // media_mpp_Init and the control task call the capture parts through this table, so it must be
  // filled before that task starts for these functions to be used.
  MEDIA_S_PEERS& m = MEDIA_Peers();
  m.pfAudInit = media_aud_Init;
  m.pfAudUnInit = media_aud_UnInit;
  m.pfSnapInit = media_snap_Init;
  m.pfSnap = media_Snap;
  m.pfAudPlayProc = AudPlayTask;
  m.pfIspTuneInit = Video_ISP_Init;
  m.pfVpssTuneInit = Video_VPSS_Init;
  m.pfIqAdjust = IqAdjust;
}
