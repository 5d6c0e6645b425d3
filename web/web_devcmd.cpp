// The app's WiFi and update commands (web_devcmd.h): they decode their body
// through the JSON binding, work through the parameter bus and the WiFi
// control (device/wifi_*.h), and hand the update checksum to the UPDATE task.
#include "web/web_devcmd.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/wifi_radio.h"
#include "device/wifi_sta.h"
#include "middleware/data/qmw_data.h"
#include "runtime/bsp_msg.h"
#include "web/web_cgi.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_news.h"
#include "web/web_reply.h"
#include "web/web_state.h"

char g_szEdogMd5[33] = {0};

namespace {

struct WEB_S_MODIFY_AUTH_REQ {
  char* szUserName;
  char* szPassword;
};
const QMW_DATA_S_MEMBER s_astModifyAuth[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_MODIFY_AUTH_REQ, szUserName, "username"),
    QMW_DATA_M_BASIC(STRING, WEB_S_MODIFY_AUTH_REQ, szPassword, "password"),
};
const QMW_DATA_S_TYPE s_stModifyAuthDes = QMW_DATA_RECORD_TYPE(WEB_S_MODIFY_AUTH_REQ, s_astModifyAuth);

struct WEB_S_SET_ROUTER_AUTH_REQ {
  char* szName;
  char* szPasswd;
};
const QMW_DATA_S_MEMBER s_astRouterAuth[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_SET_ROUTER_AUTH_REQ, szName, "name"),
    QMW_DATA_M_BASIC(STRING, WEB_S_SET_ROUTER_AUTH_REQ, szPasswd, "passwd"),
};
const QMW_DATA_S_TYPE s_stRouterAuthDes = QMW_DATA_RECORD_TYPE(WEB_S_SET_ROUTER_AUTH_REQ, s_astRouterAuth);

struct WEB_S_UPD_FILE_MD5_REQ {
  char* szFileName;
  char* szMd5;
};
const QMW_DATA_S_MEMBER s_astUpdMd5[] = {
    QMW_DATA_M_BASIC(STRING, WEB_S_UPD_FILE_MD5_REQ, szFileName, "filename"),
    QMW_DATA_M_BASIC(STRING, WEB_S_UPD_FILE_MD5_REQ, szMd5, "md5"),
};
const QMW_DATA_S_TYPE s_stUpdMd5Des = QMW_DATA_RECORD_TYPE(WEB_S_UPD_FILE_MD5_REQ, s_astUpdMd5);

constexpr u32 kCredentialCut = 32;  // characters kept of a name or password
constexpr u32 kText64 = 64;         // the bus fields of names and passwords
constexpr u32 kMd5Max = 32;
constexpr u32 kMd5BodyMin = 20;

std::atomic<bool> s_bRestartingWifi{false};

// The request body as text; false (0x77000043 answered) when there is none.
bool ReadBody(u32 conn, std::string* text) {
  u8* body = nullptr;
  u32 length = 0;
  if (WEB_GetReceivedDataBuffer(conn, &body, &length) != 0 || body == nullptr || length == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_BODY);
    return false;
  }
  text->assign(reinterpret_cast<const char*>(body), length);
  return true;
}

// The body decoded into a record of type; null (the error answered) when it
// is missing or is not that record. The caller frees it with FreeRecord.
void* ReadRecord(u32 conn, const QMW_DATA_S_TYPE* type) {
  std::string text;
  if (!ReadBody(conn, &text)) return nullptr;
  void* record = nullptr;
  if (QMW_DATA_JsonDecode(text.c_str(), type, &record) != 0 || record == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return nullptr;
  }
  return record;
}

// A text cut to `cut` characters in a zeroed bus field of 64 bytes.
void CutInto(char (&field)[kText64], const char* text, u32 cut) {
  std::memset(field, 0, sizeof field);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, cut));
}

u32 UpdateTwo(u32 id1, char* v1, u32 id2, char* v2) {
  const u32 ids[] = {id1, id2};
  void* values[] = {v1, v2};
  const u32 lens[] = {kText64, kText64};
  return DATM_UpdateProvider(2, ids, values, lens);
}

u32 QueryText(u32 id, char (&out)[kText64]) {
  const u32 ids[] = {id};
  void* values[] = {out};
  const u32 lens[] = {kText64};
  return DATM_QueryProvider(1, ids, values, lens);
}

void SetRouterConnectState(u32 state) {
  const u32 ids[] = {DATM_ID_WEB_ROUTERCONNECTSTAT};
  void* values[] = {&state};
  const u32 lens[] = {sizeof state};
  DATM_UpdateProvider(1, ids, values, lens);
}

}  // namespace

void WEBCgiAuthModifyCallback(u32 conn) {
  void* record = ReadRecord(conn, &s_stModifyAuthDes);
  if (record == nullptr) return;
  const auto* req = static_cast<const WEB_S_MODIFY_AUTH_REQ*>(record);
  char name[kText64], pass[kText64];
  CutInto(name, req->szUserName, kCredentialCut);
  CutInto(pass, req->szPassword, kCredentialCut);
  QMW_DATA_FreeData(record, &s_stModifyAuthDes);
  // An empty password keeps the stored one.
  if (pass[0] == '\0' && QueryText(DATM_ID_WEB_PASSWORD, pass) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  const u32 rc = UpdateTwo(DATM_ID_WEB_USERNAME, name, DATM_ID_WEB_PASSWORD, pass);
  std::memset(pass, 0, sizeof pass);
  if (rc != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiRestartWifiCallback(u32 conn) {
  WEB_SendSuccessResponse(conn, nullptr);
  // One restart at a time: the flag is taken in one step, so two requests on
  // two pool threads cannot both start one.
  if (s_bRestartingWifi.exchange(true)) {
    std::printf("Modifing Wifi...\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  DEVM_CloseWifi();
  DEVM_SleepSec(3);
  DEVM_OpenWifi();
  s_bRestartingWifi = false;
}

void WEBCgiSetRouterAuthCallback(u32 conn) {
  void* record = ReadRecord(conn, &s_stRouterAuthDes);
  if (record == nullptr) return;
  const auto* req = static_cast<const WEB_S_SET_ROUTER_AUTH_REQ*>(record);
  char name[kText64], pass[kText64];
  CutInto(name, req->szName, kCredentialCut);
  CutInto(pass, req->szPasswd, kCredentialCut);
  QMW_DATA_FreeData(record, &s_stRouterAuthDes);
  const size_t passLen = std::strlen(pass);
  if (name[0] == '\0' || (passLen != 0 && passLen < 8)) {
    std::printf("[%s] Invalid param \n", __func__);
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
  if (UpdateTwo(DATM_ID_WEB_CLIWIFINAME, name, DATM_ID_WEB_CLIWIFIPWD, pass) != 0) {
    std::printf("[%s] update router name and password failed\n", __func__);
    return;
  }
  const bool connected = WIFI_STA_Connect(name, pass) == 0;
  std::memset(pass, 0, sizeof pass);
  if (!connected) std::printf("[WEBCgiSetRouterAuthCallback] error: WIFI_AP_ssid_cfg fail\n");
  // The station state follows the result, which reaches the app as
  // MSG_SetRouterAuth.
  if (connected) SetRouterConnectState(1);
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, SYSM_SET_ROUTER_AUTH_RESULT, 0, connected ? 0 : 1, 0);
  if (!connected) SetRouterConnectState(0);
}

void WEBCgiGetRouterStatusCallback(u32 conn) {
  int invalid = 0;
  if (WIFI_STA_IpCheck() != 0) {
    char name[kText64] = {0};
    if (QueryText(DATM_ID_WEB_CLIWIFINAME, name) != 0) {
      WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
      return;
    }
    invalid = name[0] == '\0' ? 1 : 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "{\"isauth_valid\":%d}", invalid);
  WEB_SendSuccessResponse(conn, text);
}

void WEBCgiUpdFileMd5Callback(u32 conn) {
  std::string body;
  if (!ReadBody(conn, &body)) return;
  if (body.size() < kMd5BodyMin) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  if (WEB_GetSDState(nullptr) == WEB_SD_PULLED_OUT) {
    std::printf(" sd card pull out, ulRet = 0x%x!\r\n", static_cast<unsigned>(WEB_E_ERR_SD_CARD_EXCEPTTIONAL));
    WEB_SendErrCode(conn, WEB_E_ERR_SD_CARD_EXCEPTTIONAL);
    return;
  }
  void* record = nullptr;
  if (QMW_DATA_JsonDecode(body.c_str(), &s_stUpdMd5Des, &record) != 0 || record == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return;
  }
  const auto* req = static_cast<const WEB_S_UPD_FILE_MD5_REQ*>(record);
  const char* name = req->szFileName != nullptr ? req->szFileName : "";
  const char* md5 = req->szMd5 != nullptr ? req->szMd5 : "";
  if (*name == '\0' || *md5 == '\0' || std::strlen(md5) > kMd5Max) {
    QMW_DATA_FreeData(record, &s_stUpdMd5Des);
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  if (std::strstr(name, "edog") != nullptr) {
    std::snprintf(g_szEdogMd5, sizeof g_szEdogMd5, "%s", md5);
  } else {
    // The update task frees the copy.
    char* copy = static_cast<char*>(std::calloc(1, kMd5Max + 1));
    if (copy != nullptr) {
      std::memcpy(copy, md5, std::strlen(md5));
      if (SendMessage(BSP_QUEUE_WEB, BSP_QUEUE_UPDATE, UPD_FILE_MD5_CODE, 0, BSP_PtrToWord(copy), kMd5Max + 1) != 0) {
        std::printf("[%s] send UPD_FILE_MD5_CODE fail\n", __func__);
        std::free(copy);
      }
    }
  }
  QMW_DATA_FreeData(record, &s_stUpdMd5Des);
  WEB_SendSuccessResponse(conn, nullptr);
}

u32 WEB_InitDevCgiFunc() {
  struct {
    const char* name;
    WEB_PF_CGI_FUNC handler;
  } const kCommands[] = {
      {"API_AuthModify", WEBCgiAuthModifyCallback},
      {"API_RestartWifi", WEBCgiRestartWifiCallback},
      {"API_UpdFileMd5", WEBCgiUpdFileMd5Callback},
      {"API_SetRouterAuth", WEBCgiSetRouterAuthCallback},
      {"API_GetRouterStatus", WEBCgiGetRouterStatusCallback},
  };
  u32 rc = 0;
  for (const auto& c : kCommands)
    if (WEB_RegistCgiFunc(c.name, WEB_LEVEL_OPERATOR, c.handler) != 0) rc = 1;
  return rc;
}
