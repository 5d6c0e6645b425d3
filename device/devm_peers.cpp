// Neighbour calls of device control.
#include "device/devm_peers.h"

#include "device/adc_power.h"
#include "device/ekvor.h"
#include "device/ftest.h"
#include "device/led.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "device/wifi_ap.h"

#include "datm/datm_default.h"
#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_vid.h"
#include "media/mem_pool.h"
#include "record/mmc.h"
#include "record/mmc_entry.h"
#include "runtime/bsp_msg.h"
#include "storage/diska.h"
#include "sysm/sysm_peers.h"

namespace {

// Builds the table of calls through which device control reaches media, recording, the scene
// machine and system management. StartPeers fills it during static initialisation, partly with
// small adapters and neutral answers; DEVM_LinkPeers later puts recording's functions in and hands
// device control's own functions to the neighbours' tables. No lock guards the table, so changes
// belong before the tasks start.
constexpr u32 kJpegHeap = 12;

u32 SendEventSnapshot(u32 eventId, u32 param1) {
  // The event id travels in a 16-bit field, so only its low 16 bits arrive.
  return SendMessage(BSP_QUEUE_EVTM, BSP_QUEUE_VIDC, MEDIA_EVENT_SNAP, static_cast<u16>(eventId), param1, 0);
}
u32 FreeJpegNodes(u32* count) { return MEM_GetFreeNodeNum(kJpegHeap, count); }
u32 One() { return 1; }
u32 Zero() { return 0; }
u32 PlayPrompt(u32 id) { return static_cast<u32>(aud_play_Request(id)); }
void FmModeCheck() { MEDIA_FM_Mode_Check(); }
void CheckMppError() { MEDIA_CheckMppError(); }
i32 NoSceneMachine(const ST_S_RES_DRV*) { return -1; }
u32 StopRecFile() { return static_cast<u32>(MEDIA_StopRecFile()); }
u32 StartRecFile() { return static_cast<u32>(MEDIA_StartRecFile()); }
u32 NoReceiver(const char*, u32, void*) { return 0; }
void Nothing() {}
u32 NoFrames(u32) { return 0; }
void CollisionSnapped() { ST_SendSignal(ST_E_SIGNAL_GSENSOR_STATIC, 1); }
// Adapts the G-sensor reader to signed axes and a result of 0 or 1. The casts keep the bit
// pattern, so a raw 0xFFFF is seen as -1.
u32 GSensorAxes(i16* x, i16* y, i16* z) {
  return GSensor_GetXYZ(reinterpret_cast<u16*>(x), reinterpret_cast<u16*>(y), reinterpret_cast<u16*>(z)) == 0 ? 0 : 1;
}

DEVM_S_PEERS StartPeers() {
  // p starts uninitialised. A member added to DEVM_S_PEERS must also be assigned here, or callers
  // would jump through an indeterminate pointer.
  DEVM_S_PEERS p;
  p.pfEventSnapshot = SendEventSnapshot;
  p.pfGetFreeJpegNodes = FreeJpegNodes;
  p.pfIsDiskUseable = DEVM_CardMounted;
  p.pfIsNormalFrameRate = One;
  p.pfGetCurScene = Zero;
  p.pfPlayPrompt = PlayPrompt;
  p.pfFmModeCheck = FmModeCheck;
  p.pfCheckMppError = CheckMppError;
  // Answers -1 rather than 0, so a registration without a scene machine is reported as refused.
  p.pfRegRes = NoSceneMachine;
  p.pfStopAllChannels = Zero;
  p.pfRestartAllChannels = Zero;
  p.pfStopRecFile = StopRecFile;
  p.pfStopAllChannelsToIdle = Zero;
  p.pfStartRecFile = StartRecFile;
  p.pfRequestSync = Zero;
  p.pfQuietReboot = DATM_QuietReboot;
  p.pfWebGsensorData = NoReceiver;
  p.pfIdentityChanged = Nothing;
  p.pfGetRecordFrameCount = NoFrames;
  p.pfPlayFileWait = aud_playfile_wait;
  p.pfIsSdCardFormatting = Zero;
  return p;
}

// Filled during static initialisation; a static initialiser of another source file could run
// earlier and find null entries.
DEVM_S_PEERS s_peers = StartPeers();

}  // namespace

DEVM_S_PEERS& DEVM_Peers() { return s_peers; }

// Replaces the whole table, so the entries set by DEVM_LinkPeers are lost as well until it runs
// again.
void DEVM_ResetPeers() { s_peers = StartPeers(); }

u32 DEVM_CardMounted() { return DISKA_IsDiskMounted(0); }

void DEVM_LinkPeers() {
  MEDIA_S_PEERS& m = MEDIA_Peers();
  m.pfGSensorIsInitOk = GSensor_IsInitOk;
  m.pfGSensorGetXYZ = GSensor_GetXYZ;
  m.pfLedGetMode = LED_GetMode;
  m.pfLedSetMode = LED_SetMode;
  m.pfSpeechEngineTask = EKVOR_AEngine_Task;
  DEVM_S_PEERS& d = s_peers;
  // From here on recording's own usable state answers instead of the plain mounted state from
  // StartPeers. Entries not assigned in this block keep their value.
  d.pfIsDiskUseable = MMC_GetDiskUseable;
  d.pfIsNormalFrameRate = MMC_IsNormalFrameRate;
  d.pfStopAllChannels = MMC_StopAllChannels;
  d.pfRestartAllChannels = MMC_RestartAllChannels;
  d.pfStopAllChannelsToIdle = MMC_StopAllChannelsToIdle;
  d.pfGetRecordFrameCount = MMC_GetRecordFrameCount;
  MMC_S_PEERS& r = MMC_Peers();
  r.pfStartFactoryTest = FTEST_StartEquipTestTask;
  r.pfCollisionSnapped = CollisionSnapped;
  r.pfGSensorRegRecv = GSENSOR_RegRecvCallback;
  SYSM_S_PEERS& sy = SYSM_Peers();
  sy.pfIsUsbOn = ADC_IsUsbOn;
  sy.pfMcuPowerOff = ADC_SetMcuPoweroff;
  sy.pfGSensorIsInitOk = GSensor_IsInitOk;
  // Uses the adapter because this entry takes signed axes, while the media entry above takes
  // GSensor_GetXYZ as it is.
  sy.pfGSensorGetXYZ = GSensorAxes;
  ST_LinkPeers();
  DEVM_LinkWifiCfgPeers();
}
