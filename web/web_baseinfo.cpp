// API_GetBaseInfo and the identity texts behind it (web_baseinfo.h). The
// identity texts are read once and cached; the settings are read for every
// request.
#include "web/web_baseinfo.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "datm/datm_param.h"
#include "device/devm_router.h"
#include "device/upd_task.h"
#include "device/upd_version.h"
#include "middleware/aes/aes_identity.h"
#include "middleware/data/qmw_data.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_system.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_runtime.h"
#include "web/web_err.h"
#include "web/web_news.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_state.h"

namespace {

// The product model whose app shows the access-point password.
constexpr u32 kModelShowsApPassword = 19;

// WEB_GetProductInfoJson zeroes the whole record before filling it, so a field that no step sets
// stays empty text or 0.
struct WEB_CFG_PRODUCT_INFO_ASN {
  char nickname[65];
  char password[65];
  char ordernum[65];
  char model[65];
  char version[65];
  char uuid[WEB_UUID_SIZE];
  char sn[WEB_SN_SIZE];
  char macaddr[32];
  char chipsn[32];
  i32 btnver;
  u32 totalruntime;
  i32 sdcapacity;
  i32 sdspare;
  i32 hbbitrate;
  i32 hsbitrate;
  i32 mbbitrate;
  i32 msbitrate;
  i32 lbbitrate;
  i32 lsbitrate;
  char default_user[65];
  i32 is_neeed_update;
  char edog_model[32];
  char edog_version[WEB_EDOG_VERSION_SIZE];
  i32 edog_status;
  char cid[32];
};

// The field's spelling also becomes its name in the JSON, so renaming a member, even the odd
// is_neeed_update, changes what the app receives.
#define INFO_TEXT(f) QMW_DATA_M_CHARSET(WEB_CFG_PRODUCT_INFO_ASN, f, #f)
#define INFO_INT(f) QMW_DATA_M_BASIC(INT32, WEB_CFG_PRODUCT_INFO_ASN, f, #f)
// The encoder works from this table, so a new member of the record must be listed here too, with
// the macro that fits its type.
const QMW_DATA_S_MEMBER s_astProductInfo[] = {
    INFO_TEXT(nickname),   INFO_TEXT(password),  INFO_TEXT(ordernum),  INFO_TEXT(model),
    INFO_TEXT(version),    INFO_TEXT(uuid),      INFO_TEXT(sn),        INFO_TEXT(macaddr),
    INFO_TEXT(chipsn),     INFO_INT(btnver),
    QMW_DATA_M_BASIC(UINT32, WEB_CFG_PRODUCT_INFO_ASN, totalruntime, "totalruntime"),
    INFO_INT(sdcapacity),  INFO_INT(sdspare),    INFO_INT(hbbitrate),  INFO_INT(hsbitrate),
    INFO_INT(mbbitrate),   INFO_INT(msbitrate),  INFO_INT(lbbitrate),  INFO_INT(lsbitrate),
    INFO_TEXT(default_user), INFO_INT(is_neeed_update), INFO_TEXT(edog_model), INFO_TEXT(edog_version),
    INFO_INT(edog_status), INFO_TEXT(cid),
};
#undef INFO_TEXT
#undef INFO_INT
const QMW_DATA_S_TYPE s_stProductInfoDes = QMW_DATA_RECORD_TYPE(WEB_CFG_PRODUCT_INFO_ASN, s_astProductInfo);

// Identity caches: filled on first use and kept.
std::mutex s_cacheLock;
// An empty string means "not read yet". A failed read leaves it empty, so the next request tries
// again.
std::string s_uuid, s_sn, s_mac, s_version, s_orderNum;

// Text that does not fit is cut to size - 1 characters, and the field always ends in a zero byte.
void Copy(char* field, size_t size, const std::string& text) { std::snprintf(field, size, "%s", text.c_str()); }

// Decrypts an identity file into out (keep characters of plain text).
u32 ReadIdentityFile(const char* devicePath, char* out, size_t keep) {
  std::string plain;
  long size = 0;
  // All failures return from inside the switch, before out is written, so the caller's buffer then
  // keeps its content.
  switch (AES_ReadIdentityFile(devicePath, &plain, &size)) {
    case AES_IDENT_OK:
      break;
    case AES_IDENT_ERR_SIZE:
      if (size == 0)
        std::printf("Error: access %s fail!\n", devicePath);
      else
        std::printf("Error:  file(%s) size is %d !\n", devicePath, static_cast<int>(size));
      return 1;
    case AES_IDENT_ERR_CIPHER:
      std::printf("Aes128Decrypts fail !\n");
      return 1;
    default:
      std::printf("Error: fread file(%s) fail !\n", devicePath);
      return 1;
  }
  // Writes keep + 1 bytes, so out must be one longer than keep: 37 for a 36-character uuid, 16 for
  // a 15-character serial number. Longer plain text is cut, shorter text is padded with zeros.
  std::memset(out, 0, keep + 1);
  std::memcpy(out, plain.data(), plain.size() < keep ? plain.size() : keep);
  return 0;
}

// The cached texts, read once.
void FillCachedTexts(WEB_CFG_PRODUCT_INFO_ASN* info) {
  // Held during the reads as well, so two requests arriving together do not both read the files,
  // and a cache cannot be cleared halfway through.
  std::lock_guard<std::mutex> lock(s_cacheLock);
  if (s_mac.empty()) {
    char mac[32] = {0};
    if (WEB_GetWlanMacAddr(mac) == 0) s_mac = mac;
  }
  if (s_uuid.empty()) {
    char uuid[WEB_UUID_SIZE] = {0};
    if (WEB_GetUUIDFromFile(uuid) == 0) s_uuid = uuid;
  }
  if (s_sn.empty()) {
    char sn[WEB_SN_SIZE] = {0};
    if (WEB_GetSNFromFile(sn) == 0) s_sn = sn;
  }
  if (s_version.empty()) {
    char version[UPD_VERSION_TEXT_MAX + 1] = {0};
    if (UPD_GetVersion(UPD_VERSION_PATH, version) == 0) s_version = version;
  }
  if (s_orderNum.empty()) {
    char order[64] = {0};
    const u32 ids[] = {DATM_ID_HWINF_ORDERNUM};
    void* buffers[] = {order};
    const u32 lengths[] = {sizeof order};
    // strnlen limits the text to the 64 bytes of the buffer, even when no terminator is among
    // them.
    if (DATM_QueryProvider(1, ids, buffers, lengths) == 0) s_orderNum.assign(order, strnlen(order, sizeof order));
  }
  Copy(info->macaddr, sizeof info->macaddr, s_mac);
  // The MAC stands in for a missing uuid in the reply only. s_uuid stays empty, so a uuid file
  // that becomes readable later is picked up by the next request.
  Copy(info->uuid, sizeof info->uuid, s_uuid.empty() ? s_mac : s_uuid);
  Copy(info->sn, sizeof info->sn, s_sn);
  Copy(info->version, sizeof info->version, s_version);
  Copy(info->ordernum, sizeof info->ordernum, s_orderNum);
}

// Fills the record from the settings and the cached texts.
void webGetUserInfo(WEB_CFG_PRODUCT_INFO_ASN* info) {
  char userName[64] = {0}, dftUser[64] = {0}, password[64] = {0};
  i32 updFlag = 0;
  u32 gpsState = 0;
  // The ids, buffers and lengths belong together by position, and the 5 passed below is their
  // number; a new setting needs an entry in all three at the same place.
  const u32 ids[] = {DATM_ID_WEB_USERNAME, DATM_ID_WEB_DFTUSER, DATM_ID_SYSCFG_UPDFLAG, DATM_ID_MEDIA_GPSSTATE,
                     DATM_ID_WEB_PASSWORD};
  void* buffers[] = {userName, dftUser, &updFlag, &gpsState, password};
  const u32 lengths[] = {sizeof userName, sizeof dftUser, sizeof updFlag, sizeof gpsState, sizeof password};
  u32 rc = DATM_QueryProvider(5, ids, buffers, lengths);
  // A failed query does not stop the reply: the buffers were zeroed above, so what was not written
  // reads as empty or 0.
  if (rc != 0) std::printf("query provider failed = %d\n", static_cast<int>(rc));
  userName[63] = dftUser[63] = password[63] = '\0';
  // With no user name set, the model's default name is shown.
  Copy(info->nickname, sizeof info->nickname, userName[0] != '\0' ? userName : SYSM_GetCurDftUserName());
  Copy(info->password, sizeof info->password, password);
  Copy(info->default_user, sizeof info->default_user, dftUser);
  info->is_neeed_update = updFlag;
  FillCachedTexts(info);
  Copy(info->model, sizeof info->model, SYSM_GetCurProductKey());
  u32 total = 0, last = 0;
  if (SYSM_ReadRunTimeFile(&total, &last) == 0) info->totalruntime = total;
  // The version is looked up on the card only under these conditions. Otherwise edog_status is 2,
  // which keeps "not looked up" apart from the 0 (found) and 1 (failed) of WEB_GetEdogInfo.
  if ((gpsState == 1 || gpsState == 2) && SYSM_GetCurModuleSupport(SYSM_MODULE_EDOG) != 0) {
    info->edog_model[0] = '\0';
    WEB_GetEdogInfo(info->edog_version, &info->edog_status);
  } else {
    info->edog_status = 2;
  }
}

// The state starts as anonymous, so a connection without a session, or a state that was not
// written, counts as not authorised.
bool SessionIsAuthorised(u32 conn) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  if (s == nullptr) return false;
  u32 state = WEB_AUTH_ANONYMOUS;
  WEB_GetSessionAuthState(s, &state);
  // The session handle is given back before the result is used; the state was copied out, so
  // nothing below needs the session.
  QMW_WEB_SessionRelease(s);
  return state == WEB_AUTH_AUTHORISED;
}

}  // namespace

u32 WEB_GetProductInfoJson(u32 conn, u32 withPassword, char** json) {
  WEB_CFG_PRODUCT_INFO_ASN info;
  std::memset(&info, 0, sizeof info);
  // This puts the real password into the record, so the check that blanks it must stay between
  // this call and the encoding.
  webGetUserInfo(&info);
  // The access-point password goes only to a logged-in app of the model
  // whose app shows it, never to an anonymous caller.
  if (withPassword == 0 || SYSM_GetCurProductModel() != kModelShowsApPassword || !SessionIsAuthorised(conn))
    info.password[0] = '\0';
  WEB_GetCardSpace(&info.sdcapacity, &info.sdspare, nullptr);
  // These six rates are constants: the reply does not follow any setting for them.
  info.hbbitrate = 10240;
  info.hsbitrate = 1024;
  info.mbbitrate = 10240;
  info.msbitrate = 1536;
  info.lbbitrate = 9216;
  info.lsbitrate = 1024;
  return QMW_DATA_JsonEncode(&s_stProductInfoDes, &info, json);
}

void WEB_GetBaseInfo(u32 conn) {
  char* json = nullptr;
  if (WEB_GetProductInfoJson(conn, 1, &json) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_ENCODE);
    return;
  }
  // The text is freed only after it was handed to the response; on the error path above there is
  // nothing to free.
  WEB_SendSuccessResponse(conn, json);
  QMW_DATA_FreeJson(json);
}

u32 WEB_GetUUIDFromFile(char out[WEB_UUID_SIZE]) { return ReadIdentityFile("/usr/cfg/uuid", out, 36); }
u32 WEB_GetSNFromFile(char out[WEB_SN_SIZE]) { return ReadIdentityFile("/usr/cfg/sn", out, 15); }
u32 WEB_GetP2PUUIDFromFile(char out[WEB_UUID_SIZE]) { return ReadIdentityFile("/usr/cfg/tutkuid", out, 36); }

u32 WEB_GetWlanMacAddr(char* out) {
  if (out == nullptr) return 1;
  // 18 bytes hold twelve hexadecimal digits, five colons and the terminator, so the caller's
  // buffer must be at least that long.
  return DEVM_GetWlanMacAddr(out, 18) == 0 ? 0 : 1;
}

void WEB_GetEdogInfo(char out[WEB_EDOG_VERSION_SIZE], i32* status) {
  // The failure answer is set first, so each early return below leaves an empty version and status
  // 1; only the last line reports success.
  out[0] = '\0';
  *status = 1;
  const char* const kIni = "/mnt/sd/DCIM/104edog/edog.ini";
  const char* const kVersion = "/mnt/sd/DCIM/104edog/version";
  struct stat st;
  if (stat(BOARD_Path(kIni).c_str(), &st) != 0) {
    std::printf("[%s] Error: access %s fail!\n", __func__, kIni);
    return;
  }
  if (stat(BOARD_Path(kVersion).c_str(), &st) != 0 || st.st_size < 1 || st.st_size > 512) {
    std::printf("[%s] get_file_size fail, ulFileSize = %d\n", __func__, static_cast<int>(st.st_size));
    return;
  }
  std::string text;
  if (!BSP_ReadSmallFile(BOARD_Path(kVersion), 512, &text)) {
    std::printf("[%s] fread fail\n", __func__);
    return;
  }
  // Line ends are converted in memory: the file on the card stays as it is.
  std::string unix;
  // Without this, a file with CR LF line ends would leave a carriage return at the end of the
  // version.
  for (char c : text)
    if (c != '\r') unix += c;
  size_t at = unix.find("version=");
  if (at == std::string::npos) {
    std::printf("[%s] Error: cannot find version from version file!\n", __func__);
    return;
  }
  // Skips the 8 characters of "version=". For "version=1.2" and a line end, at is 8 and end is 11,
  // so the 3 characters "1.2" are copied.
  at += 8;
  // The line must be closed by a newline; a version that runs to the end of the file counts as a
  // failure.
  size_t end = unix.find('\n', at);
  if (end == std::string::npos) {
    std::printf("[%s] Error: cannot find version end from version file!\n", __func__);
    return;
  }
  // Up to 63 characters fit beside the terminator. A longer version is refused, not cut, and
  // status stays 1.
  if (end - at >= WEB_EDOG_VERSION_SIZE) return;
  std::memcpy(out, unix.data() + at, end - at);
  out[end - at] = '\0';
  *status = 0;
}

void WEB_ClearSnCache() {
  std::lock_guard<std::mutex> lock(s_cacheLock);
  s_sn.clear();
}

void WEB_ClearUuidCache() {
  std::lock_guard<std::mutex> lock(s_cacheLock);
  s_uuid.clear();
}

// Each call takes s_cacheLock itself, so it must not be held here. A request running between the
// two can still see the old serial number beside the new uuid.
void WEB_IdentityChanged() {
  WEB_ClearUuidCache();
  WEB_ClearSnCache();
}
