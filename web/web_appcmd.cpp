// The app's command catalogue: every command of the phone app and the
// production line, registered in one table order with the right its session
// must hold. The handlers live with their group: settings (web_general),
// live view (web_livecmd), lists (web_lists), files (web_filecmd), device
// and storage (web_devcmd, web_syscmd), factory and equipment (web_equip);
// the login commands register themselves (web_login).
#include "web/web_appcmd.h"

#include <cstdio>

#include "storage/diska.h"
#include "web/web_cgi.h"
#include "web/web_devcmd.h"
#include "web/web_equip.h"
#include "web/web_filecmd.h"
#include "web/web_general.h"
#include "web/web_lists.h"
#include "web/web_livecmd.h"
#include "web/web_news.h"

namespace {

struct WEB_S_CMD_ROW {
  const char* name;
  u32 level;
  WEB_PF_CGI_FUNC handler;
};

// The app's commands ask the operator's right (the app user holds it). The
// production line's commands (they write the identity, wipe logs and
// pictures, drive the LEDs and registers) ask the administrator's right,
// which the app user does not hold.
constexpr u32 kApp = WEB_LEVEL_OPERATOR;
constexpr u32 kFactory = WEB_LEVEL_ADMINISTRATOR;

const WEB_S_CMD_ROW kMediaCommands[] = {
    {"APP_AvInit", kApp, WEBAppResolutionInfoCallback},
    {"APP_AvCapReq", kApp, WEBCgiAvCapReqCallback},
    {"APP_AvCapSet", kApp, WEBCgiAvCapSetCallback},
    {"APP_PlaybackListReq", kApp, WEBCgiFileListReqCallback},
    {"APP_PlaybackListReq_RearCam", kApp, WEBCgiFileListReqCallback},
    {"APP_EventListReq", kApp, WEBCgiEventListReqCallback},
    {"APP_EventListReq_RearCam", kApp, WEBCgiEventListReqCallback},
    {"APP_TimeLapseVideoListReq", kApp, WEBCgiTimeLapseVideoListReqCallback},
    {"APP_PlaybackLiveSwitch", kApp, WEBCgiPlaybackLiveSwitchCallback},
    {"APP_DeleteEvent", kApp, WEBCgiDeleteEventFileCallback},
    {"API_PlayModeQuery", kApp, WEBCgiPlayModeQueryCallback},
    {"API_CameraCapture", kApp, WEBCgiImageCaptureCallback},
    {"API_AuthModify", kApp, WEBCgiAuthModifyCallback},
    {"API_SyncDate", kApp, WEBCgiSyncDateCallback},
    {"API_Reboot", kApp, WEBCgiRebootCallback},
    {"API_RestartWifi", kApp, WEBCgiRestartWifiCallback},
    {"API_GeneralSave", kApp, WEBCgiGeneralSaveCallback},
    {"API_GeneralQuery", kApp, WEBCgiGeneralQueryCallback},
    {"API_UpdFileMd5", kApp, WEBCgiUpdFileMd5Callback},
    {"API_SetLogonInfo", kApp, WEBCgiSetLogonInfoCallback},
    {"API_GetLogonRecord", kApp, WEBCgiGetLogonRecordCallback},
    {"API_GetStorageInfo", kApp, WEBCgiGetStorageInfoCallback},
    {"API_MmcFormat", kApp, WEBCgiMmcFormatCallback},
    {"API_SuperDownload", kApp, WEBCgiSuperDownloadCallback},
    {"API_SetLockFile", kApp, WEBCgiSetLockFileCallback},
    {"APP_StopDownload", kApp, WEBCgiStopDownloadCallback},
    {"API_SetRouterAuth", kApp, WEBCgiSetRouterAuthCallback},
    {"API_GetRouterStatus", kApp, WEBCgiGetRouterStatusCallback},
    {"API_S3_AuthSet", kApp, WEBCgiS3AuthSetCallback},
    {"API_S3_AuthGet", kApp, WEBCgiS3AuthGetCallback},
    {"API_UpdateCamera", kApp, WEBCgiBeginUpdateCallback},
    {"API_GetCarCustomVersion", kApp, WEBCgiGetCarCustomVersionCallback},
    {"API_GetSdBadClus", kApp, WEBCgiGetSdBadClusCallback},
    {"API_SetDefaultCfg", kApp, WEBCgiSetDefaultCfgCallback},
    {"API_SetUuid", kFactory, WEBCgiSetUuidCallback},
    {"API_SetSn", kFactory, WEBCgiSetSnCallback},
    {"API_SetClipRegion", kApp, WEBCgiSetClipRegionCallback},
    {"API_GetClipRegion", kApp, WEBCgiGetClipRegionCallback},
    {"APP_ParkingEventListReq", kApp, WEBCgiParkingEventListReqCallback},
    {"APP_ParkingEventListClear", kApp, WEBCgiParkingEventListClearCallback},
    {"API_EquipGSensor", kFactory, WEBCgiEquipGSensorCallback},
    {"API_EquipGetTime", kFactory, WEBCgiEquipGetTimeCallback},
    {"API_EquipSpeaker", kFactory, WEBCgiEquipSpeakerCallback},
    {"API_EquipAudioLoop", kFactory, WEBCgiEquipAudioLoopCallback},
    {"API_EquipLED", kFactory, WEBCgiEquipLEDCallback},
    {"API_EquipResetBtn", kFactory, WEBCgiEquipResetBtnCallback},
    {"API_EquipResetCfg", kFactory, WEBCgiEquipResetCfgCallback},
    {"API_EquipButtonMatch", kFactory, WEBCgiEquipButtonMatchCallback},
    {"API_EquipGetSensorVer", kFactory, WEBCgiEquipGetSensorVerCallback},
    {"API_EquipOpenRtsp", kFactory, WEBCgiEquipOpenEquiptestCallback},
    {"API_RecordOpt", kApp, WEBCgiSetRecordOptlback},
    {"API_HwinfoQuery", kFactory, WEBCgiEquipHwinfoQueryCallback},
    {"API_SetTestResult", kFactory, WEBCgiEquipSetTestResultCallback},
    {"APP_EquipTestReady", kFactory, WEBCgiEquipTestReadyClearCallback},
    {"API_GetGsensorState", kFactory, WEBCgiGetGsensorStateCallback},
    {"API_EquipODBTest", kFactory, WEBCgiEquipODBTestCallback},
    {"API_SetDeviceTestType", kFactory, WEBCgiEquipSetDeviceTestTypeCallback},
    {"API_EquipMuteBtn", kFactory, WEBCgiEquipMuteBtnCallback},
    {"API_EquipSetEvent", kFactory, WEBCgiEquipSetEventCallback},
    {"API_EquipACCState", kFactory, WEBCgiEquipACCState},
    {"API_QueryTemperature", WEB_LEVEL_ANONYMOUS, WEBCgiQueryTemperature},
};
static_assert(sizeof kMediaCommands / sizeof kMediaCommands[0] == 61, "61 media commands");

}  // namespace

u32 WEB_InitMediaCgiFunc() {
  u32 failed = 0;
  for (const WEB_S_CMD_ROW& row : kMediaCommands)
    if (WEB_RegistCgiFunc(row.name, row.level, row.handler) != 0) failed = 1;
  if (failed != 0) {
    std::printf("[%s]:%d Assert Failed !\n", __func__, __LINE__);
    return 1;
  }
  // Card news from the disk agent, then the card state as it is now.
  DISKA_RegObserver(0, WEBMailboxMsgMmcStateCallback);
  WEB_GetSDState(nullptr);
  return 0;
}
