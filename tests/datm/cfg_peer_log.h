// The configuration's neighbour calls as a test sees them: each entry of the
// peer table records its call ("QVCam_RC_SetBR(0,4096)") in a log and
// returns the result the test set for that name (0 unless set). Passwords
// and keys stay out of the log.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datm/datm_cfg.h"
#include "datm/datm_cfg_peers.h"

namespace cfgtest {

struct PeerLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, u32> results;
};

inline PeerLog& ThePeerLog() {
  static PeerLog log;
  return log;
}

inline u32 LogCall(const char* name, const std::string& args) {
  PeerLog& log = ThePeerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.calls.push_back(std::string(name) + "(" + args + ")");
  auto it = log.results.find(name);
  return it == log.results.end() ? 0 : it->second;
}

inline std::string LogNum(u32 v) { return std::to_string(v); }

// Points every entry of the table at a recorder and clears the log and the
// set results.
inline void LogPeerCalls() {
  {
    PeerLog& log = ThePeerLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.clear();
    log.results.clear();
  }
  DATM_S_CFG_PEERS& p = DATM_CfgPeers();
  p.pfSetBitRate = [](u32 s, u32 r) { return LogCall("QVCam_RC_SetBR", LogNum(s) + "," + LogNum(r)); };
  p.pfSetVolume = [](u32 v) { return LogCall("aud_set_volume", LogNum(v)); };
  p.pfPlayPrompt = [](u32 id) { return LogCall("aud_play_Request", LogNum(id)); };
  p.pfChangeVidMode = [](u32 m) { return LogCall("VID_ChangeMode", LogNum(m)); };
  p.pfSetWdrSwitch = [](u32 on) { return LogCall("VID_SetWdrSwitch", LogNum(on)); };
  p.pfSetVpssMirror = [](u32 m) { return LogCall("MEDIA_SetVpssMirror", LogNum(m)); };
  p.pfSetClipRect = [](const u32* r) {
    return LogCall("MEDIA_SetClipRect",
                   r ? LogNum(r[0]) + "," + LogNum(r[1]) + "," + LogNum(r[2]) + "," + LogNum(r[3]) : "null");
  };
  p.pfSetLdc = [](u32 on) { return LogCall("MEDIA_SetLdc", LogNum(on)); };
  p.pfSetDehaze = [](u32 s) { return LogCall("MEDIA_SetDehaze", LogNum(s)); };
  p.pfSetCoverShow = [](u32 on) { return LogCall("QV_OSD_SetCoverShow", LogNum(on)); };
  p.pfSetRngPos = [](u32 r) { return LogCall("QV_OSD_SetRngPos", LogNum(r)); };
  p.pfSetRngShow = [](u32 r, u32 s) { return LogCall("QV_OSD_SetRngShow", LogNum(r) + "," + LogNum(s)); };
  p.pfSetHighG = [](u32 t) { return LogCall("GSensor_Set_HighG", LogNum(t)); };
  p.pfSetCycleRecordSpace = [](u32 s) { return LogCall("MMC_SetCycleRecordSpace", LogNum(s)); };
  p.pfGetVidMode = [](u32 m) { LogCall("MEDIA_GetVidMode", LogNum(m)); };
  p.pfWifiSsidModify = [](const char* n) { return LogCall("DEVM_WifiSsidModify", n ? n : "null"); };
  p.pfWifiSsidQuery = [](char* d) {
    if (d) std::memcpy(d, DATM_GetCfgInfo()->szUserName, DATM_CFG_STR64);
    return LogCall("DEVM_WifiSsidQuery", "");
  };
  p.pfWifiPasswordModify = [](const char*) { return LogCall("DEVM_WifiPasswordModify", ""); };
  p.pfCliWifiSsidModify = [](const char* n) { return LogCall("DEVM_CliWifiSsidModify", n ? n : "null"); };
  p.pfCliWifiPwdModify = [](const char*) { return LogCall("DEVM_CliWifiPwdModify", ""); };
  p.pfRepareWifiCfgFile = [] { return LogCall("DEVM_RepareWifiCfgFile", ""); };
}

// The calls recorded, oldest first.
inline std::vector<std::string> PeerCallLog() {
  PeerLog& log = ThePeerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.calls;
}

inline void PeerCallClear() {
  PeerLog& log = ThePeerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.calls.clear();
}

// The result the recorder named name returns from now on.
inline void PeerSetResult(const char* name, u32 result) {
  PeerLog& log = ThePeerLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.results[name] = result;
}

}  // namespace cfgtest
