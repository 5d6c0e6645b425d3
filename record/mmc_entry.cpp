// Start-up initialiser and task entries of the media management centre, and
// its entries in the peer tables of the components below it.
#include "record/mmc_entry.h"

#include <chrono>
#include <thread>

#include "datm/datm_cfg_peers.h"
#include "media/media_peers.h"
#include "mp4/mp4_enc.h"
#include "record/mmc.h"
#include "runtime/bsp_taskloop.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/stor.h"
#include "sysm/sysm_peers.h"

namespace {

// Joins the media management centre to its neighbours and gives its tasks their bodies.
// MMC_LinkPeers writes function pointers into the neighbours' tables at start-up, before the tasks
// run; in return, MMC_Peers holds what others provide, with harmless defaults until they are set.
void NoFactoryTest() {}
void NoSceneMachine() {}
u32 NoGSensor(u32, MMC_PF_GSENSOR_RECV, void*) { return 1; }
i32 StartFront() { return MMC_StartFrontRecordSwitch(); }
i32 StopFront() { return MMC_StopFrontRecordSwitch(); }
u32 CycleSpace(u32 space) { return MMC_SetCycleRecordSpace(space); }

}  // namespace

// The table is built on first use, so whoever links first finds the defaults in place.
MMC_S_PEERS& MMC_Peers() {
  static MMC_S_PEERS peers{NoFactoryTest, NoSceneMachine, NoGSensor};
  return peers;
}

u32 MMC_EvtRegInit() {
  MMCSnapTblInit();
  MMC_LinkPeers();
  return 0;
}

void MMC_LinkPeers() {
  MEDIA_S_PEERS& m = MEDIA_Peers();
  m.pfGetDiskUseable = MMC_GetDiskUseable;
  m.pfSetRecordSwitch = MMC_SetRecordSwitch;
  m.pfStartFrontRecordSwitch = StartFront;
  m.pfStopFrontRecordSwitch = StopFront;
  m.pfStopAllChannels = MMC_StopAllChannels;
  m.pfIsWaitPreCreate = STOR_IsWaitPreCreate;
  m.pfSetFrmRateType = MP4_SetFrmRateType;
  m.pfSetAudioSampleLen = MP4_SetAudioSampleLen;
  m.pfGetWriteErrCount = MP4_GetWriteErrCount;
  m.pfClearWriteErrCount = MP4_ClearWriteErrCount;
  // Frames come from memory, so there is no source path; the unnamed second argument is not used.
  m.pfWriteFileToSdCard = [](MEM_S_FRAME_NODE* node, u32, const char* name, u32 param) {
    return MMC_WriteFileToSdCard(node, nullptr, name, param);
  };
  SYSM_Peers().pfStopAllChannels = MMC_StopAllChannels;
  DATM_CfgPeers().pfSetCycleRecordSpace = CycleSpace;
  DISKA_BootSteps().pfRegStorageCallbacks = MMCRegisterStorCallback;
  // The reverse case: a source path and no frame node. Any failure is reported as -1.
  STOR_SetCopyQueue([](const char* source, const char* name) {
    return MMC_WriteFileToSdCard(nullptr, source, name, 1) == 0 ? 0 : -1;
  });
}

// The queue is served only after MMC_Init succeeds; otherwise the task is parked and handles no
// message.
void MMC_CtrlTask() {
  if (MMC_Init() != 0) {
    TracePrintf("MMC_Init fail!\n");
    BSP_ParkTask();
  }
  MMC_Peers().pfStartFactoryTest();
  TracePrintf("MMC_Init ok!\n");
  BSP_ServeQueue(BSP_QUEUE_MMC, 20, BSP_MSG_WAIT, MMC_HandleMsg);
}

// Sets the writer up once, then loops without returning.
void MMC_WriteFileTaskMain() {
  MMCWRInit();
  for (;;) MMCWRRunOnce();
}
