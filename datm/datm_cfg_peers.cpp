// Neutral start values of the neighbour calls of the configuration
// parameters.
#include "datm/datm_cfg_peers.h"

#include <cstring>

#include "datm/datm_cfg.h"

namespace {

// Neutral answers: the value is accepted and nothing else happens.
u32 Accept1(u32) { return 0; }
u32 Accept2(u32, u32) { return 0; }
u32 AcceptRect(const u32*) { return 0; }
u32 AcceptText(const char*) { return 0; }
u32 Done() { return 0; }
void NoVidMode(u32) {}
// Without the WiFi control the stored name is the live one.
u32 StoredSsid(char* destination) {
  if (destination) std::memcpy(destination, DATM_GetCfgInfo()->szUserName, DATM_CFG_STR64);
  return 0;
}

DATM_S_CFG_PEERS StartPeers() {
  DATM_S_CFG_PEERS p;
  p.pfSetBitRate = Accept2;
  p.pfSetVolume = Accept1;
  p.pfPlayPrompt = Accept1;
  p.pfChangeVidMode = Accept1;
  p.pfSetWdrSwitch = Accept1;
  p.pfSetVpssMirror = Accept1;
  p.pfSetClipRect = AcceptRect;
  p.pfSetLdc = Accept1;
  p.pfSetDehaze = Accept1;
  p.pfSetCoverShow = Accept1;
  p.pfSetRngPos = Accept1;
  p.pfSetRngShow = Accept2;
  p.pfSetHighG = Accept1;
  p.pfSetCycleRecordSpace = Accept1;
  p.pfGetVidMode = NoVidMode;
  p.pfWifiSsidModify = AcceptText;
  p.pfWifiSsidQuery = StoredSsid;
  p.pfWifiPasswordModify = AcceptText;
  p.pfCliWifiSsidModify = AcceptText;
  p.pfCliWifiPwdModify = AcceptText;
  p.pfRepareWifiCfgFile = Done;
  return p;
}

DATM_S_CFG_PEERS s_peers = StartPeers();

}  // namespace

DATM_S_CFG_PEERS& DATM_CfgPeers() { return s_peers; }

void DATM_ResetCfgPeers() { s_peers = StartPeers(); }
