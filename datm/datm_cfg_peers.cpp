// Stand-ins of the neighbour calls of the configuration parameters.
#include "datm/datm_cfg_peers.h"

#include <cstring>
#include <map>
#include <mutex>

#include "datm/datm_cfg.h"

namespace {

std::mutex s_mutex;
std::vector<std::string> s_calls;
std::map<std::string, u32> s_results;

u32 Record(const char* name, const std::string& args) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_calls.push_back(std::string(name) + "(" + args + ")");
  auto it = s_results.find(name);
  return it == s_results.end() ? 0 : it->second;
}

std::string Num(u32 v) { return std::to_string(v); }

u32 SetBitRate(u32 stream, u32 rate) { return Record("QVCam_RC_SetBR", Num(stream) + "," + Num(rate)); }
u32 SetVolume(u32 volume) { return Record("aud_set_volume", Num(volume)); }
u32 PlayPrompt(u32 id) { return Record("aud_play_Request", Num(id)); }
u32 ChangeVidMode(u32 mode) { return Record("VID_ChangeMode", Num(mode)); }
u32 SetWdrSwitch(u32 on) { return Record("VID_SetWdrSwitch", Num(on)); }
u32 SetVpssMirror(u32 mirror) { return Record("MEDIA_SetVpssMirror", Num(mirror)); }
u32 SetClipRect(const u32* r) {
  return Record("MEDIA_SetClipRect", r ? Num(r[0]) + "," + Num(r[1]) + "," + Num(r[2]) + "," + Num(r[3]) : "null");
}
u32 SetLdc(u32 on) { return Record("MEDIA_SetLdc", Num(on)); }
u32 SetDehaze(u32 strength) { return Record("MEDIA_SetDehaze", Num(strength)); }
u32 SetCoverShow(u32 on) { return Record("QV_OSD_SetCoverShow", Num(on)); }
u32 SetRngPos(u32 region) { return Record("QV_OSD_SetRngPos", Num(region)); }
u32 SetRngShow(u32 region, u32 show) { return Record("QV_OSD_SetRngShow", Num(region) + "," + Num(show)); }
u32 SetHighG(u32 threshold) { return Record("GSensor_Set_HighG", Num(threshold)); }
u32 SetCycleRecordSpace(u32 space) { return Record("MMC_SetCycleRecordSpace", Num(space)); }
void GetVidMode(u32 mode) { Record("MEDIA_GetVidMode", Num(mode)); }
// Passwords and keys stay out of the log.
u32 WifiSsidModify(const char* name) { return Record("DEVM_WifiSsidModify", name ? name : "null"); }
u32 WifiSsidQuery(char* destination) {
  if (destination) std::memcpy(destination, DATM_GetCfgInfo()->szUserName, DATM_CFG_STR64);
  return Record("DEVM_WifiSsidQuery", "");
}
u32 WifiPasswordModify(const char*) { return Record("DEVM_WifiPasswordModify", ""); }
u32 CliWifiSsidModify(const char* name) { return Record("DEVM_CliWifiSsidModify", name ? name : "null"); }
u32 CliWifiPwdModify(const char*) { return Record("DEVM_CliWifiPwdModify", ""); }
u32 RepareWifiCfgFile() { return Record("DEVM_RepareWifiCfgFile", ""); }

DATM_S_CFG_PEERS StartPeers() {
  DATM_S_CFG_PEERS p;
  p.pfSetBitRate = SetBitRate;
  p.pfSetVolume = SetVolume;
  p.pfPlayPrompt = PlayPrompt;
  p.pfChangeVidMode = ChangeVidMode;
  p.pfSetWdrSwitch = SetWdrSwitch;
  p.pfSetVpssMirror = SetVpssMirror;
  p.pfSetClipRect = SetClipRect;
  p.pfSetLdc = SetLdc;
  p.pfSetDehaze = SetDehaze;
  p.pfSetCoverShow = SetCoverShow;
  p.pfSetRngPos = SetRngPos;
  p.pfSetRngShow = SetRngShow;
  p.pfSetHighG = SetHighG;
  p.pfSetCycleRecordSpace = SetCycleRecordSpace;
  p.pfGetVidMode = GetVidMode;
  p.pfWifiSsidModify = WifiSsidModify;
  p.pfWifiSsidQuery = WifiSsidQuery;
  p.pfWifiPasswordModify = WifiPasswordModify;
  p.pfCliWifiSsidModify = CliWifiSsidModify;
  p.pfCliWifiPwdModify = CliWifiPwdModify;
  p.pfRepareWifiCfgFile = RepareWifiCfgFile;
  return p;
}

DATM_S_CFG_PEERS s_peers = StartPeers();

}  // namespace

DATM_S_CFG_PEERS& DATM_CfgPeers() { return s_peers; }

void DATM_ResetCfgPeers() {
  s_peers = StartPeers();
  std::lock_guard<std::mutex> lock(s_mutex);
  s_calls.clear();
  s_results.clear();
}

std::vector<std::string> DATM_PeerCallLog() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_calls;
}

void DATM_PeerCallClear() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_calls.clear();
}

void DATM_PeerSetResult(const char* name, u32 result) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_results[name] = result;
}
