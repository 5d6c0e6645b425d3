// The app's card, clock, reboot, cloud-setting, login-log and device-fact
// commands (web_devcmd.h). They act through the disk agent, the parameter
// bus, the event log and the time functions; the format and the reboot
// answer first and work afterwards.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "datm/datm_default.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "middleware/data/qmw_data.h"
#include "record/mmc.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "storage/db_hash.h"
#include "storage/diska.h"
#include "sysm/sysm_cfgfile.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_runtime.h"
#include "web/web_cmdbody.h"
#include "web/web_devcmd.h"
#include "web/web_err.h"
#include "web/web_lists.h"
#include "web/web_news.h"
#include "web/web_preview.h"
#include "web/web_reply.h"
#include "web/web_state.h"
#include "web/web_syscmd.h"

namespace {

// The reply of WEBCgiGetStorageInfoCallback, which zeroes it first, so a value no step fills goes
// out as 0.
struct WEB_S_STORAGE_INFO {
  i32 sdcapacity, sdspare, n_num, g_num, stmsize, playback_size, cycle_record_space, smart_ok, smart_version,
      increasebadblock, replaceblockleft, runtime, totalruntime;
};
// Ties each member to its key in the reply. A member added to the struct needs a row here too, or
// it is not sent.
const QMW_DATA_S_MEMBER s_astStorage[] = {
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, sdcapacity, "sdcapacity"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, sdspare, "sdspare"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, n_num, "n_num"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, g_num, "g_num"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, stmsize, "stmsize"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, playback_size, "playback_size"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, cycle_record_space, "cycle_record_space"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, smart_ok, "smart_ok"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, smart_version, "smart_version"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, increasebadblock, "increasebadblock"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, replaceblockleft, "replaceblockleft"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, runtime, "runtime"),
    QMW_DATA_M_BASIC(INT32, WEB_S_STORAGE_INFO, totalruntime, "totalruntime"),
};
const QMW_DATA_S_TYPE s_stStorageDes = QMW_DATA_RECORD_TYPE(WEB_S_STORAGE_INFO, s_astStorage);

// The fullest of the three date requests. WEBCgiSyncDateCallback tries this shape first, then the
// one without format and lang, then the one that also lacks the time zone.
struct WEB_S_NEW_SYNC_DATE_REQ {
  char *date, *imei;
  i32 time_zone;
  char *format, *lang;
};
const QMW_DATA_S_MEMBER s_astNewDate[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_NEW_SYNC_DATE_REQ, date, "date"),
    QMW_DATA_M_BASIC(STRING, WEB_S_NEW_SYNC_DATE_REQ, imei, "imei"),
    QMW_DATA_M_BASIC(INT32, WEB_S_NEW_SYNC_DATE_REQ, time_zone, "time_zone"),
    QMW_DATA_M_BASIC(STRING, WEB_S_NEW_SYNC_DATE_REQ, format, "format"),
    QMW_DATA_M_BASIC(STRING, WEB_S_NEW_SYNC_DATE_REQ, lang, "lang"),
};
const QMW_DATA_S_TYPE s_stNewDateDes = QMW_DATA_RECORD_TYPE(WEB_S_NEW_SYNC_DATE_REQ, s_astNewDate);

struct WEB_S_SYNC_DATE_REQ {
  char *date, *imei;
  i32 time_zone;
};
const QMW_DATA_S_MEMBER s_astDate[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_SYNC_DATE_REQ, date, "date"),
    QMW_DATA_M_BASIC(STRING, WEB_S_SYNC_DATE_REQ, imei, "imei"),
    QMW_DATA_M_BASIC(INT32, WEB_S_SYNC_DATE_REQ, time_zone, "time_zone"),
};
const QMW_DATA_S_TYPE s_stDateDes = QMW_DATA_RECORD_TYPE(WEB_S_SYNC_DATE_REQ, s_astDate);

struct WEB_S_OLD_SYNC_DATE_REQ {
  char *date, *imei;
};
const QMW_DATA_S_MEMBER s_astOldDate[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_OLD_SYNC_DATE_REQ, date, "date"),
    QMW_DATA_M_BASIC(STRING, WEB_S_OLD_SYNC_DATE_REQ, imei, "imei"),
};
const QMW_DATA_S_TYPE s_stOldDateDes = QMW_DATA_RECORD_TYPE(WEB_S_OLD_SYNC_DATE_REQ, s_astOldDate);

// Serves both directions: the set command decodes into it, and the get command fills it with
// pointers into an S3Fields and encodes it.
struct WEB_S_S3_AUTH_SET {
  char *bucket, *access_key, *secret_access_key, *sync_time, *time_zone_id;
  i32 time_zone;
};
const QMW_DATA_S_MEMBER s_astS3[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_S3_AUTH_SET, bucket, "bucket"),
    QMW_DATA_M_BASIC(STRING, WEB_S_S3_AUTH_SET, access_key, "access_key"),
    QMW_DATA_M_BASIC(STRING, WEB_S_S3_AUTH_SET, secret_access_key, "secret_access_key"),
    QMW_DATA_M_BASIC(STRING, WEB_S_S3_AUTH_SET, sync_time, "sync_time"),
    QMW_DATA_M_BASIC(STRING, WEB_S_S3_AUTH_SET, time_zone_id, "time_zone_id"),
    QMW_DATA_M_BASIC(INT32, WEB_S_S3_AUTH_SET, time_zone, "time_zone"),
};
const QMW_DATA_S_TYPE s_stS3Des = QMW_DATA_RECORD_TYPE(WEB_S_S3_AUTH_SET, s_astS3);

struct WEB_S_GET_LOGON_RECORD_NUM {
  u32 num;
};
const QMW_DATA_S_MEMBER s_astLogonNum[] = {QMW_DATA_M_BASIC(UINT32, WEB_S_GET_LOGON_RECORD_NUM, num, "num")};
const QMW_DATA_S_TYPE s_stLogonNumDes = QMW_DATA_RECORD_TYPE(WEB_S_GET_LOGON_RECORD_NUM, s_astLogonNum);

constexpr u32 kSmartUnit = 10690560;
// Buffer size of each cloud text with its terminator, so at most 63 characters are kept.
constexpr u32 kS3Text = 64;
constexpr size_t kLogonTextMax = 256;  // texts this long or longer are refused
constexpr u32 kFormatSettleS = 6;

void Pause(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The six cloud settings in one bus request (query or update).
struct S3Fields {
  char bucket[kS3Text], access[kS3Text], secret[kS3Text], sync[kS3Text], zoneId[kS3Text];
  i32 zone;
  // Slot i of ids, values and lens describes one setting, so the three arrays must keep the same
  // order and the count 6 must match them. A query fills the members of this object in place, an
  // update reads them. The code of the bus is returned as it is, and the callers take anything but
  // 0 as failure.
  u32 Run(bool update) {
    const u32 ids[] = {DATM_ID_WEB_S3BUCKET,  DATM_ID_WEB_S3ACCESSKEY,  DATM_ID_WEB_S3SECRETACCESSKEY,
                       DATM_ID_WEB_S3SYNCTIME, DATM_ID_WEB_S3TIMEZONEID, DATM_ID_WEB_S3TIMEZONE};
    void* values[] = {bucket, access, secret, sync, zoneId, &zone};
    const u32 lens[] = {kS3Text, kS3Text, kS3Text, kS3Text, kS3Text, sizeof zone};
    return update ? DATM_UpdateProvider(6, ids, values, lens) : DATM_QueryProvider(6, ids, values, lens);
  }
};

// The format of an app request, after its answer.
void FormatCard() {
  // The flags go up before recording stops: from here on the file lists refuse to run and
  // WEBCgiSetRecordOptlback answers "card busy", so the app cannot start recording again in the
  // middle of the format.
  g_stSdCardState.ulFormatting = 1;
  g_stSdCardState.ulBusy = 1;
  m_bIsDeleting = 1;
  MEDIA_StopRecFile();
  MMC_StopAllChannels();
  // Gives the stopped recording and card channels 6 s to settle before the disk is touched.
  Pause(kFormatSettleS * 1000);
  u32 result;
  // The whole disk is formatted only when the check of mmcblk0 gives 0 and that of mmcblk0p1 does
  // not. Every other outcome formats the partition: 0 and 0, for example, ends in the last branch
  // with mmcblk0p1.
  if (DISKA_CheckNode("mmcblk0") != 0) {
    result = DISKA_FormatDisk("mmcblk0p1", 0, 0);
  } else if (DISKA_CheckNode("mmcblk0p1") != 0) {
    result = DISKA_FormatDisk("mmcblk0", 0, 1);
  } else {
    result = DISKA_FormatDisk("mmcblk0p1", 0, 0);
  }
  // Reached whatever the format returned, so a failed format does not leave the card locked for
  // the app. The flags drop before recording starts again.
  g_stSdCardState.ulFormatting = 0;
  g_stSdCardState.ulBusy = 0;
  m_bIsDeleting = 0;
  MEDIA_StartRecFile();
  // Indexed by the format result: 0 is formatted and mounted, 1 formatted but not mounted, 2
  // failed. The order of the entries must follow those codes; a result of 3 or more would lie
  // outside the table and is only printed.
  static const u16 kResultMsg[] = {MMC_DISK_FORMAT_MOUNT_SUCC, MMC_DISK_FORMAT_SUCC_MOUNT_FAIL, MMC_DISK_FORMAT_FAIL};
  if (result < 3) {
    SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, kResultMsg[result], 0, 0, 0);
  } else {
    std::printf("[%s] format result %u\n", __func__, result);
  }
}

// Accepts the ASCII digits 0 to 9 only. An empty text passes too, so the caller has to check the
// length first.
bool IsDigits(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

u32 WEB_IsSdCardFormatting() { return g_stSdCardState.ulFormatting; }

void WEBCgiGetStorageInfoCallback(u32 conn) {
  WEB_S_STORAGE_INFO info{};
  WEB_GetCardSpace(&info.sdcapacity, &info.sdspare, &info.playback_size);
  // Without this setting the whole reply is dropped for an error code, unlike the SMART values
  // below, which are optional.
  if (WEB_QueryInt(DATM_ID_MEDIA_CYCLERECORDSPACE, &info.cycle_record_space) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  info.n_num = DB_GetFileNumByType(DB_E_NODE_N_MAIN_PIC);
  info.g_num = DB_GetFileNumByType(DB_E_NODE_G_MAIN_PIC);
  // A card without SMART, or one whose read fails, still gets its reply: smart_ok and the values
  // that go with it stay 0.
  if (DISKA_IsSupportSmart(0) != 0) {
    DISKA_S_SMART_INFO smart{};
    if (DISKA_GetSmartInfo(0, &smart) == 0) {
      const u32* w = smart.aulWord;
      info.smart_ok = 1;
      info.smart_version = static_cast<i32>(w[1]);
      info.increasebadblock = static_cast<i32>(w[5]);
      info.replaceblockleft = static_cast<i32>(w[8]);
      // The running count is 64 bits wide, w[7] high and w[6] low, and is joined before the
      // division so that no carry is lost. With w[7] = 1 and w[6] = 0 it is 4294967296, which
      // divided by 10690560 gives a runtime of 401.
      const u64 run = (static_cast<u64>(w[7]) << 32) | w[6];
      info.runtime = static_cast<i32>(run / kSmartUnit);
      // The inner division is a whole-number one and drops the remainder before scaling: w[10] =
      // 21381120 gives 2, then 2 x 1000 x 0.7 = 1400, while anything below 10690560 gives 0.
      info.totalruntime = static_cast<i32>(static_cast<double>(w[10] / kSmartUnit) * 1000 * 0.7);
    } else {
      std::printf("[%s]:%d get smart info err\n", __func__, __LINE__);
    }
  }
  WEB_SendRecord(conn, &s_stStorageDes, &info);
}

void WEBCgiMmcFormatCallback(u32 conn) {
  // Taking the flag in one step keeps a second format out.
  u32 idle = 0;
  if (!g_stSdCardState.ulFormatting.compare_exchange_strong(idle, 1)) {
    std::printf("WEBCgiMmcFormatCallback in, now formating, so return failed!0x77000059 ");
    WEB_SendErrCode(conn, WEB_E_ERR_CARD_BUSY);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
  // Runs on the calling thread, so this callback returns only after the settle time and the
  // format. FormatCard also releases the flag taken above.
  FormatCard();
}

u32 WEB_RebootSystem() {
  // The resources are shut down and given a second before the command runs, because nothing can be
  // put in order once the restart is under way.
  SYSM_ShutdownClearSysRes(1);
  Pause(1000);
  const int rc = Nelo_system("reboot");
  if (rc != 0) std::printf("Execute command:%s fail!\n", "reboot \n");
  else std::printf("System will reboot...\n");
  return rc == 0 ? 0 : 1;
}

void WEBCgiRebootCallback(u32 conn) {
  // The answer has to go first, as the restart ends the connection. It therefore confirms the
  // request only; the result of WEB_RebootSystem is not reported to the app.
  WEB_SendSuccessResponse(conn, nullptr);
  WEB_RebootSystem();
}

void WEBCgiBeginUpdateCallback(u32 conn) { WEBCgiRebootCallback(conn); }

void WEBCgiSyncDateCallback(u32 conn) {
  std::string body;
  if (!WEB_ReadBodyText(conn, &body)) return;
  // The defaults of format and lang stand when the request has one of the two shorter shapes. The
  // oldest shape carries no time zone either, so zone stays 0 for it.
  char date[64] = {0}, imei[512] = {0}, format[32] = "yyyy-MM-dd HH:mm:ss", lang[32] = "zh_CN";
  i32 zone = 0;
  WEB_BodyRecord full(&s_stNewDateDes), plain(&s_stDateDes), old(&s_stOldDateDes);
  // The body was read once as text because up to three decodes are tried on it. Each branch copies
  // the texts into the local buffers, with a limit one below the buffer size to leave room for the
  // terminator.
  if (full.Decode(body)) {
    const auto* r = full.Get<WEB_S_NEW_SYNC_DATE_REQ>();
    WEB_CutText(date, sizeof date, r->date, 63);
    WEB_CutText(imei, sizeof imei, r->imei, 511);
    WEB_CutText(format, sizeof format, r->format, 31);
    WEB_CutText(lang, sizeof lang, r->lang, 31);
    zone = r->time_zone;
  } else if (plain.Decode(body)) {
    const auto* r = plain.Get<WEB_S_SYNC_DATE_REQ>();
    WEB_CutText(date, sizeof date, r->date, 63);
    WEB_CutText(imei, sizeof imei, r->imei, 511);
    zone = r->time_zone;
  } else if (old.Decode(body)) {
    const auto* r = old.Get<WEB_S_OLD_SYNC_DATE_REQ>();
    WEB_CutText(date, sizeof date, r->date, 63);
    WEB_CutText(imei, sizeof imei, r->imei, 511);
  } else {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return;
  }
  std::printf("[%s] imei:%s\n", __func__, imei);
  // The date must be exactly 14 characters, all of them digits, so a text with separators is
  // refused by this check or the next. Both checks come before anything is stored.
  if (std::strlen(date) != 14) {
    std::printf("szDate len invalid\n");
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  if (!IsDigits(date)) {
    std::printf("szDate is not number\n");
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  // The settings are stored before the clock is set. When the clock call below fails, the app gets
  // an error although zone, format and language are already updated.
  const u32 ids[] = {DATM_ID_WEB_TIMEZONE, DATM_ID_WEB_FORMAT, DATM_ID_WEB_LANG};
  void* values[] = {&zone, format, lang};
  const u32 lens[] = {sizeof zone, sizeof format, sizeof lang};
  if (DATM_UpdateProvider(3, ids, values, lens) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  i32 current = 0;
  // The comparison only decides whether a line is printed; time and zone are set in either case.
  if (BSP_GetTimeZone(&current) == 0 && current != zone) std::printf(" timezone change\n ");
  if (BSP_SetSysTimeAndTimeZone(date, zone) != 0) {
    std::printf("[WEBCgiSyncDateCallback] error: BSP_SetSysTimeAndTimeZone fail, szDate:%s\n", date);
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiS3AuthSetCallback(u32 conn) {
  S3Fields f{};
  {
    // The block ends the record's life once its texts are copied into f, so it does not stay
    // around during the bus update and the pause.
    WEB_BodyRecord record(&s_stS3Des);
    if (!record.Read(conn)) return;
    const auto* r = record.Get<WEB_S_S3_AUTH_SET>();
    WEB_CutText(f.bucket, kS3Text, r->bucket, kS3Text - 1);
    WEB_CutText(f.access, kS3Text, r->access_key, kS3Text - 1);
    WEB_CutText(f.secret, kS3Text, r->secret_access_key, kS3Text - 1);
    WEB_CutText(f.sync, kS3Text, r->sync_time, kS3Text - 1);
    WEB_CutText(f.zoneId, kS3Text, r->time_zone_id, kS3Text - 1);
    f.zone = r->time_zone;
  }
  const u32 rc = f.Run(true);
  std::memset(f.secret, 0, sizeof f.secret);
  if (rc != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  Pause(1000);
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiS3AuthGetCallback(u32 conn) {
  S3Fields f{};
  if (f.Run(false) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  // The secret key is written, never read back: the app shows the account
  // by its bucket and access key.
  std::memset(f.secret, 0, sizeof f.secret);
  // The reply only points into f, which must therefore live until the record is sent. The
  // secret_access_key member is still present, but as an empty text.
  WEB_S_S3_AUTH_SET reply{f.bucket, f.access, f.secret, f.sync, f.zoneId, f.zone};
  WEB_SendRecord(conn, &s_stS3Des, &reply);
}

void WEBCgiSetLogonInfoCallback(u32 conn) {
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // 255 bytes is the longest text accepted. A longer one is refused whole rather than cut, and the
  // body is logged as received, without decoding.
  if (text.size() >= kLogonTextMax) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  SYSM_InsertLog("app", SYSM_LOG_APP_LOGIN, text.c_str());
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiGetLogonRecordCallback(u32 conn) {
  WEB_BodyRecord record(&s_stLogonNumDes);
  if (!record.Read(conn)) return;
  u32 num = record.Get<WEB_S_GET_LOGON_RECORD_NUM>()->num;
  if (num == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  // The log never holds more rows of the type than its maximum, so the
  // reply is sized by that, not by a count the app may send as 2^32 - 1.
  const i32 maxRows = SYSM_MaxLogNum(SYSM_LOG_APP_LOGIN);
  // The test for a positive maximum comes first because a negative one would turn into a huge
  // unsigned number in the cast. With a maximum of 100, a request for 4294967295 rows becomes 100.
  if (maxRows > 0 && num > static_cast<u32>(maxRows)) num = static_cast<u32>(maxRows);
  std::string text;
  try {
    // Reserves 257 bytes for each row and 32 for the frame, 25732 for 100 rows, so that a lack of
    // memory is answered here, before the log is queried.
    text.reserve(static_cast<size_t>(num) * 257 + 32);
  } catch (const std::bad_alloc&) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOMEM);
    return;
  }
  text = "{\"info\":[";
  if (WEB_QueryLogRows({SYSM_LOG_APP_LOGIN}, "app", num, static_cast<size_t>(-1), 0, &text) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
    return;
  }
  // Removes the comma left after the last row, which would make the JSON invalid. Without rows the
  // text still ends in "[" and the reply is {"info":[]}.
  if (text.back() == ',') text.pop_back();
  text += "]}";
  WEB_SendSuccessResponse(conn, text.c_str());
}

void WEBCgiGetCarCustomVersionCallback(u32 conn) {
  // Any custom version other than 1 is reported as 0.
  WEB_SendSuccessf(conn, "{\"version\":%d}", SYSM_GetCarCustomVer() == 1 ? 1 : 0);
}

void WEBCgiGetSdBadClusCallback(u32 conn) { WEB_SendSuccessf(conn, "{\"SdBadClus\":%d}", DISKAGetBadfClus()); }

void WEBCgiSetDefaultCfgCallback(u32 conn) {
  // Only the flag is written here; the callback itself neither changes a setting nor restarts the
  // device.
  if (DATM_SetDefaultCfgFlag(DATM_DFT_FLAG_PATH, DATM_FLAG_DEFAULT) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiQueryTemperature(u32 conn) {
  u32 reg = 0;
  float temp = -1.0f;
  if (BSP_GetTemp(&reg) == 0) {
    // Maps the register range 0 to 255 onto -40 to 140 degrees: 128 gives about 50.35. The -1.00
    // sent on failure matches no reading, since 55 gives -1.18 and 56 gives -0.47.
    temp = static_cast<float>(reg) * 180.0f / 255.0f - 40.0f;
  } else {
    // The failed call may have written to reg, so it is set back to 0 for the reply.
    reg = 0;
  }
  WEB_SendSuccessf(conn, "{\"cpu_temp\":%.2f, \"cpu_temp_reg\":%d}", static_cast<double>(temp),
                   static_cast<int>(reg));
}

void WEBCgiSetRecordOptlback(u32 conn) {
  // The process mode and the card are checked before the body is read, so a refused request
  // changes nothing.
  const u32 mode = WEB_GetProcessMode();
  if (mode == MEDIA_PROC_PLAYBACK || mode == MEDIA_PROC_DOWNLOAD) {
    WEB_SendErrCode(conn, WEB_E_ERR_PROCESS_MODE);
    return;
  }
  if (g_stSdCardState.ulFormatting != 0 || g_stSdCardState.ulBusy != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_CARD_BUSY);
    return;
  }
  std::string text;
  if (!WEB_ReadBodyText(conn, &text)) return;
  // The body is searched, not decoded, and "off" has to be tested first: a body such as
  // {"action":"off"} also contains "on", inside "action", and would otherwise start recording.
  if (text.find("off") != std::string::npos) {
    MEDIA_StopRecFile();
  } else if (text.find("on") != std::string::npos) {
    MEDIA_StartRecFile();
  } else {
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}
