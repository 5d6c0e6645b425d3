// Configuration defaults, reset flag, reset, load and the quiet reboot.
#include "datm/datm_default.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "datm/datm_cfg_peers.h"
#include "runtime/bsp_file.h"
#include "datm/datm_param.h"
#include "datm/datm_media.h"
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "datm/datm_trace.h"
#include "sysm/sysm_cfgfile.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_runtime.h"

const char* const DATM_DFT_FLAG_PATH = "/usr/cfg/dftflag";
u32 m_bIsParkingStart = 0;

namespace {

const char* const kSecretPath = "/usr/cfg/dftsecret.cfg";
const char* const kCfgDir = "/usr/cfg/";
const char* const kAccFile = "/app/cfg/accfile";
constexpr u32 kFlagFileMode = 0644;
// The values the camera ships with.
const char* const kShippedApPassword = "5813579246";
const char* const kShippedAdminPassword = "tovek";

std::atomic<DATM_PF_SLEEP_MS> s_sleep{nullptr};

void SleepMs(u32 ms) {
  DATM_PF_SLEEP_MS hook = s_sleep.load();
  if (hook) {
    hook(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The value of "key=" in the secrets settings, or fallback when the file or
// key is missing or the value is not 1 to 63 printable characters.
std::string SecretSetting(const char* key, const char* fallback) {
  std::string text;
  if (!BSP_ReadSmallFile(BOARD_Path(kSecretPath), 4096, &text)) return fallback;
  const std::string prefix = std::string(key) + "=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = line.substr(prefix.size());
      if (!value.empty() && value.size() <= 63 && DATMTextIsPrintable(value.c_str(), 64)) return value;
      return fallback;
    }
    pos = end + 1;
  }
  return fallback;
}

void SetText(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}

bool IsEuropeanModel(u32 model) {
  static const u32 kModels[] = {13, 15, 20, 21, 22, 27, 28, 102, 107};
  for (u32 m : kModels)
    if (m == model) return true;
  return false;
}

// The factory values of the configuration record, without applying them to
// the access point.
void FillCfgDefaults(DATM_S_CFG_INFO* cfg) {
  SetText(cfg->szUserName, sizeof cfg->szUserName, SYSM_GetCurDftUserName());
  SetText(cfg->szPassword, sizeof cfg->szPassword, SecretSetting("appassword", kShippedApPassword).c_str());
  SetText(cfg->szAdminUserName, sizeof cfg->szAdminUserName, "admin");
  SetText(cfg->szAdminPassword, sizeof cfg->szAdminPassword, DATM_GetDefaultAdminPassword().c_str());
  std::memset(cfg->szDftUser, 0, sizeof cfg->szDftUser);
  const bool european = IsEuropeanModel(SYSM_GetCurProductModel());
  cfg->slTimeZone = european ? 3600 : 28800;
  SetText(cfg->szFormat, sizeof cfg->szFormat, european ? "dd/MM/yyyy HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
  SetText(cfg->szLang, sizeof cfg->szLang, european ? "fr_FR" : "zh_CN");
}

// The factory values of the media parameters, without taking the video
// mode's parameters or deleting the accessory file.
void FillMediaDefaults() {
  MEDIA_S_INFO& m = g_MediaInfo;
  const bool model102 = SYSM_GetCurProductModel() == SYSM_MODEL_LUMO6P_WAYLOOM;
  m.ulVidDisMode = 1;
  m.ulMicSwitch = 1;
  m.aulVidClipRect[0] = 0;
  m.aulVidClipRect[1] = 0;
  m.aulVidClipRect[2] = 10000;
  m.aulVidClipRect[3] = 10000;
  m.ulLdcSwitch = 0;
  m.ulMirror = 0;
  m.ulFlipMirror = 1;
  m.ulAntiFogVal = 0;
  m.ulOsdOff = 0;
  m.ulOsdSpeedOff = 1;
  m.ulOsdSpeedUnit = 0;
  m.ulStartSoundOff = model102 ? 1 : 0;
  m.ulGsensorRange = 0;
  m.ulNormalRecSwitch = 0;
  m.ulSpeakerValue = 100;
  m.ulCycleRecordSpace = 1048576;
  m.slParkingFrmRate = 1;
  m.ulParkingSwitch = 1;
  m.ulOsdCover = 1;
  m.ulVidFileTime = 3;
  m.slParkingStbyTimeLvl = model102 ? -1 : 3;
  m.ulEventBeforeTime = 5;
  m.ulEventAfterTime = 5;
  SetText(m.szPowerGuardValue, sizeof m.szPowerGuardValue, "11.8");
}

}  // namespace

void DATM_SetSleepHook(DATM_PF_SLEEP_MS sleep) { s_sleep.store(sleep); }

u32 DATM_SetDefaultCfgFlag(const char* path, const char* text) {
  if (!path || !*path || !text || !*text) {
    std::printf("[%s] Invalid Param!\n", __func__);
    return 1;
  }
  // Replaced like every stored file: a link placed at path is replaced
  // itself, never followed, and a power cut leaves the old or the new text.
  u32 rc = BSP_WriteFileAtomic(BOARD_Path(path), text, std::strlen(text), kFlagFileMode, true);
  if (rc == 1) {
    std::printf("[%s] Error: open %s fail !\n", __func__, path);
    return 1;
  }
  if (rc != 0) {
    std::printf("[%s %d] Error: fwrite %s file fail !\n", __func__, __LINE__, path);
    return 1;
  }
  return 0;
}

u32 DATM_IsResetButtonPress() {
  const std::string path = BOARD_Path(DATM_DFT_FLAG_PATH);
  if (::access(path.c_str(), F_OK) != 0) {
    std::printf("[%s] Error: access %s fail!\n", __func__, DATM_DFT_FLAG_PATH);
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    return 0;
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::printf("[%s] Error: open Reset file fail !\n", __func__);
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    return 0;
  }
  struct stat st;
  if (::fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    std::printf("[%s] Error: stat Reset file fail !\n", __func__);
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    return 0;
  }
  char text[33] = {0};
  size_t n = std::fread(text, 1, 32, f);
  std::fclose(f);
  if (n == 0) {
    std::printf("[%s] Error: fread Reset file fail !\n", __func__);
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    return 0;
  }
  if (std::strstr(text, "quietreboot")) {
    if (std::strstr(text, "parking")) m_bIsParkingStart = 1;
    std::printf("[%s] Reset button have not been pressed! Quiet reboot!\n", __func__);
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    return 0;
  }
  if (std::strstr(text, "default")) {
    std::printf("[%s] Reset button have been pressed!\n", __func__);
    return 1;
  }
  if (std::strstr(text, "normal")) {
    std::printf("[%s] Reset button have not been pressed!\n", __func__);
    return 0;
  }
  std::printf("[%s] Error: Reset file value invalid !\n", __func__);
  DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
  return 0;
}

u32 DATM_IsParkingStart() { return m_bIsParkingStart; }

std::string DATM_GetDefaultAdminPassword() { return SecretSetting("adminpassword", kShippedAdminPassword); }

std::string DATM_GetFactoryPassword() { return SecretSetting("factorypassword", ""); }

u32 DATMCfgSetDefault(DATM_S_CFG_INFO* cfg) {
  if (!cfg) return 1;
  FillCfgDefaults(cfg);
  // The access-point file follows the default name and password.
  DATM_S_CFG_PEERS& wifi = DATM_CfgPeers();
  wifi.pfWifiSsidModify(cfg->szUserName);
  if (wifi.pfWifiPasswordModify(cfg->szPassword) == 0) return 0;
  return wifi.pfRepareWifiCfgFile();
}

void Media_DatmSetDefault() {
  FillMediaDefaults();
  DATM_CfgPeers().pfGetVidMode(1);
  if (::unlink(BOARD_Path(kAccFile).c_str()) == 0) std::printf("File %s was successfully removed.\n", kAccFile);
}

u32 DATM_CfgReset() {
  std::printf("System config reset...\n");
  DATMCfgSetDefault(&g_stDatmCfgInfo);
  Media_DatmSetDefault();
  return SYSM_SaveConfig();
}

u32 DATMCfgLoad() {
  // The file is loaded over the factory values: an item it lacks (a file of
  // an older firmware) or one that fails its check keeps its default
  // instead of the zero of the start-up clear, which a later save would
  // otherwise write back for good.
  FillCfgDefaults(&g_stDatmCfgInfo);
  FillMediaDefaults();
  if (SYSM_LoadConfig() == 0) {
    std::printf("Load system config success...\n");
    std::printf("will SYSM_LoadHardwareInfo......\n");
    return SYSM_LoadHardwareInfo();
  }
  std::printf("[Error] Load system config fail......................\n");
  const std::string dir = BOARD_Path(kCfgDir);
  if (::access(dir.c_str(), F_OK) != 0 && ::mkdir(dir.c_str(), 0777) != 0) {
    std::printf("creat file failed (%s)\n", kCfgDir);
  }
  // A file that exists but cannot be loaded is kept for inspection rather
  // than deleted: a damaged flash block must not silently cost the settings.
  const std::string file = BOARD_Path(m_pszSysConfig);
  if (::access(file.c_str(), F_OK) == 0) {
    const std::string bad = file + ".bad";
    if (::rename(file.c_str(), bad.c_str()) == 0) {
      std::printf("[Notice]  keep file: configparam.xml as configparam.xml.bad...\n");
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "unreadable %s kept as %s.bad", m_pszSysConfig, m_pszSysConfig);
    } else {
      DATM_TRACE(DATM_MOD_PROVIDER, DATM_TRACE_ERR, "cannot keep %s aside", m_pszSysConfig);
    }
  }
  std::printf("[Notice] Will reset all config...\n");
  return DATM_CfgReset();
}

void DATMReboot() {
  Nelo_system("reboot \n");
  SleepMs(1);
}

u32 DATM_CfgInit() {
  std::memset(&g_stDatmCfgInfo, 0, sizeof g_stDatmCfgInfo);
  g_MediaInfo.slParkingStbyTimeLvl = 3;
  if (DATM_IsResetButtonPress() == 1) {
    DATM_CfgReset();
    DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_NORMAL);
    DATMReboot();
    return 0;
  }
  DATMCfgLoad();
  return 0;
}

void DATM_QuietReboot(u32 bParking) {
  SYSM_InsertLog("admin", SYSM_LOG_EXCEPTION_REBOOT, "Quiet reboot");
  DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, bParking == 1 ? DATM_FLAG_QUIET_PARKING : DATM_FLAG_QUIET);
  SYSM_ShutdownClearSysRes(0);
  SleepMs(5000);
  Nelo_system("reboot \n");
  SleepMs(1000);
}
