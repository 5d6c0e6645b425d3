// Neutral start values of media capture's neighbour calls.
#include "media/media_peers.h"

#include "media/mem_pool.h"

namespace {

// Stub functions stand in for media capture's neighbours until real ones are registered.
// StartPeers builds a table of them, s_peers starts as that table, and MEDIA_Peers hands it out by
// reference so that registration overwrites entries in place. Callers then need no test for a
// missing neighbour, except for the two task entries that start as null.
u32 Zero() { return 0; }
i32 Ok() { return 0; }
i32 SwitchOk(u32, u32) { return 0; }
i32 NoSceneMachine(const ST_S_RES_DRV*) { return -1; }
i32 NoGSensor(u16*, u16*, u16*) { return -1; }
void Nothing() {}
void NoWriterSetting(u32) {}
void NoTime(u32) {}
i32 NoSnap(u32, u32) { return -1; }
u32 LedOff(u32) { return 0; }
u32 LedSent(u32, u32) { return 0; }
i32 NoRegionShow(u32, u32) { return -1; }
i32 NoRegionPos(u32) { return -1; }
i32 NoRegionSetPos(u32, u32, u32, u32) { return -1; }
i32 NoRegionGetPos(u32, u32, u32*, u32*) { return -1; }
// Keeps the writer's ownership rule: the node is released even on refusal, so the caller must not
// free it again.
u32 NoWriter(MEM_S_FRAME_NODE* node, u32, const char*, u32) {
  if (node) MEM_FreeMem(node);
  return 1;
}

MEDIA_S_PEERS StartPeers() {
  // p starts uninitialised, so an entry added to MEDIA_S_PEERS needs an assignment here too.
  MEDIA_S_PEERS p;
  p.pfGetDiskUseable = Zero;
  p.pfSetRecordSwitch = SwitchOk;
  p.pfStartFrontRecordSwitch = Ok;
  p.pfStopFrontRecordSwitch = Ok;
  p.pfStopAllChannels = Zero;
  p.pfIsWaitPreCreate = Zero;
  p.pfSetFrmRateType = NoWriterSetting;
  p.pfSetAudioSampleLen = NoWriterSetting;
  p.pfGetWriteErrCount = Zero;
  p.pfClearWriteErrCount = Nothing;
  p.pfRegRes = NoSceneMachine;
  p.pfIsSceneChanging = Zero;
  p.pfGetCurScene = Zero;
  p.pfGSensorIsInitOk = Zero;
  p.pfGSensorGetXYZ = NoGSensor;
  p.pfAudInit = Ok;
  p.pfAudUnInit = Nothing;
  p.pfSnapInit = Ok;
  p.pfIspTuneInit = Ok;
  p.pfVpssTuneInit = Ok;
  p.pfIqAdjust = Nothing;
  p.pfOsdInit = Ok;
  p.pfOsdUnInit = Nothing;
  p.pfOsdShowTime = NoTime;
  p.pfOsdSetRngShow = NoRegionShow;
  p.pfOsdSetRngPos = NoRegionPos;
  p.pfOsdSetRngPosForDebug = NoRegionSetPos;
  p.pfOsdGetRngPosForDebug = NoRegionGetPos;
  // Null instead of a stub, so it must be tested before use.
  p.pfAudPlayProc = nullptr;
  p.pfSnap = NoSnap;
  p.pfLedGetMode = LedOff;
  p.pfLedSetMode = LedSent;
  p.pfWriteFileToSdCard = NoWriter;
  p.pfSpeechEngineTask = nullptr;
  return p;
}

MEDIA_S_PEERS s_peers = StartPeers();

}  // namespace

MEDIA_S_PEERS& MEDIA_Peers() { return s_peers; }

// Replaces the whole table, so functions registered earlier are dropped and must be set again.
void MEDIA_ResetPeers() { s_peers = StartPeers(); }
