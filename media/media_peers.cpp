// Neutral start values of media capture's neighbour calls.
#include "media/media_peers.h"

namespace {

u32 Zero() { return 0; }
i32 Ok() { return 0; }
i32 SwitchOk(u32, u32) { return 0; }
i32 NoSceneMachine(const ST_S_RES_DRV*) { return -1; }
i32 NoGSensor(u16*, u16*, u16*) { return -1; }
void Nothing() {}
void NoTime(u32) {}
i32 NoSnap(u32, u32) { return -1; }

MEDIA_S_PEERS StartPeers() {
  MEDIA_S_PEERS p;
  p.pfGetDiskUseable = Zero;
  p.pfSetRecordSwitch = SwitchOk;
  p.pfStartFrontRecordSwitch = Ok;
  p.pfStopFrontRecordSwitch = Ok;
  p.pfStopAllChannels = Zero;
  p.pfIsWaitPreCreate = Zero;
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
  p.pfAudPlayProc = nullptr;
  p.pfSnap = NoSnap;
  return p;
}

MEDIA_S_PEERS s_peers = StartPeers();

}  // namespace

MEDIA_S_PEERS& MEDIA_Peers() { return s_peers; }

void MEDIA_ResetPeers() { s_peers = StartPeers(); }
