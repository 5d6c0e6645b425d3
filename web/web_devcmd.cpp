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
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_news.h"
#include "web/web_reply.h"
#include "web/web_state.h"

// Handles requests that change the camera's WiFi name and password, restart the WiFi, join a
// router, report the router state and take in the checksum of an uploaded file. Handlers that need
// a body decode it into a record first, then work on the parameter bus, the WiFi control or a
// message queue. Restarting and joining answer first and work afterwards; the outcome of a join
// follows as a message and in a state parameter. A checksum either stays in this global or goes to
// the UPDATE task as a heap copy.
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

// Both values go to the bus in one call. The length is fixed at kText64, so v1 and v2 must each
// point to 64 bytes.
u32 UpdateTwo(u32 id1, char* v1, u32 id2, char* v2) {
  const u32 ids[] = {id1, id2};
  void* values[] = {v1, v2};
  const u32 lens[] = {kText64, kText64};
  return DATM_UpdateProvider(2, ids, values, lens);
}

void SetRouterConnectState(u32 state) { WEB_UpdateParam(DATM_ID_WEB_ROUTERCONNECTSTAT, &state, sizeof state); }

}  // namespace

void WEBCgiAuthModifyCallback(u32 conn) {
  char name[kText64], pass[kText64];
  {
    // The inner block frees the decoded record as soon as the two texts are copied out, before the
    // bus calls and the one-second wait.
    WEB_BodyRecord record(&s_stModifyAuthDes);
    if (!record.Read(conn)) return;
    const auto* req = record.Get<WEB_S_MODIFY_AUTH_REQ>();
    WEB_CutText(name, sizeof name, req->szUserName, kCredentialCut);
    WEB_CutText(pass, sizeof pass, req->szPassword, kCredentialCut);
  }
  // An empty password keeps the stored one.
  if (pass[0] == '\0' && WEB_QueryParam(DATM_ID_WEB_PASSWORD, pass, sizeof pass) != 0) {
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
  // Answered before the work, as closing the WiFi can cut the link the answer travels on. A
  // request that finds a restart already running has therefore been answered with success too.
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
  // Cleared only once the open call has returned, so requests during the close, the three-second
  // pause and the open start nothing.
  s_bRestartingWifi = false;
}

void WEBCgiSetRouterAuthCallback(u32 conn) {
  char name[kText64], pass[kText64];
  {
    WEB_BodyRecord record(&s_stRouterAuthDes);
    if (!record.Read(conn)) return;
    const auto* req = record.Get<WEB_S_SET_ROUTER_AUTH_REQ>();
    WEB_CutText(name, sizeof name, req->szName, kCredentialCut);
    WEB_CutText(pass, sizeof pass, req->szPasswd, kCredentialCut);
  }
  const size_t passLen = std::strlen(pass);
  // An empty password passes, as for an open network; 1 to 7 characters are refused, since a WPA
  // passphrase has at least 8.
  if (name[0] == '\0' || (passLen != 0 && passLen < 8)) {
    std::printf("[%s] Invalid param \n", __func__);
    WEB_SendErrCode(conn, WEB_E_ERR_PARAM);
    return;
  }
  // Success here says only that the request was accepted; whether the router let the camera in is
  // known after the connect below.
  WEB_SendSuccessResponse(conn, nullptr);
  // Only credentials the router accepted are stored: a refused password
  // leaves the ones that worked before in place.
  const bool connected = WIFI_STA_Connect(name, pass) == 0;
  if (connected) {
    if (UpdateTwo(DATM_ID_WEB_CLIWIFINAME, name, DATM_ID_WEB_CLIWIFIPWD, pass) != 0)
      std::printf("[%s] update router name and password failed\n", __func__);
    // The state follows the connection, not the storing: it is set to 1 even when the update above
    // failed.
    SetRouterConnectState(1);
  } else {
    std::printf("[WEBCgiSetRouterAuthCallback] error: WIFI_AP_ssid_cfg fail\n");
  }
  std::memset(pass, 0, sizeof pass);
  // The result reaches the app as MSG_SetRouterAuth.
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, SYSM_SET_ROUTER_AUTH_RESULT, 0, connected ? 0 : 1, 0);
  if (!connected) SetRouterConnectState(0);
}

void WEBCgiGetRouterStatusCallback(u32 conn) {
  // The value sent is 1 only when the IP check fails and no router name is stored. A failed check
  // with a stored name gives 0, and so does a passed check, which skips the query.
  int invalid = 0;
  if (WIFI_STA_IpCheck() != 0) {
    char name[kText64] = {0};
    if (WEB_QueryParam(DATM_ID_WEB_CLIWIFINAME, name, sizeof name) != 0) {
      WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
      return;
    }
    invalid = name[0] == '\0' ? 1 : 0;
  }
  WEB_SendSuccessf(conn, "{\"isauth_valid\":%d}", invalid);
}

void WEBCgiUpdFileMd5Callback(u32 conn) {
  std::string body;
  if (!WEB_ReadBodyText(conn, &body)) return;
  // Runs before the decoding, so a body of just "{}" gets the range code and not the decode code.
  if (body.size() < kMd5BodyMin) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  if (WEB_GetSDState(nullptr) == WEB_SD_PULLED_OUT) {
    std::printf(" sd card pull out, ulRet = 0x%x!\r\n", static_cast<unsigned>(WEB_E_ERR_SD_CARD_EXCEPTTIONAL));
    WEB_SendErrCode(conn, WEB_E_ERR_SD_CARD_EXCEPTTIONAL);
    return;
  }
  WEB_BodyRecord record(&s_stUpdMd5Des);
  if (!record.Decode(body)) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return;
  }
  const auto* req = record.Get<WEB_S_UPD_FILE_MD5_REQ>();
  const char* name = req->szFileName != nullptr ? req->szFileName : "";
  const char* md5 = req->szMd5 != nullptr ? req->szMd5 : "";
  // A checksum of 32 characters passes and one of 33 is refused; both 33-byte buffers below rely
  // on this limit. Shorter ones are accepted.
  if (*name == '\0' || *md5 == '\0' || std::strlen(md5) > kMd5Max) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  // The match is case-sensitive and anywhere in the name: "my_edog.bin" is kept here, while
  // "EDOG.bin" goes to the update task.
  if (std::strstr(name, "edog") != nullptr) {
    std::snprintf(g_szEdogMd5, sizeof g_szEdogMd5, "%s", md5);
  } else {
    // The update task frees the copy.
    char* copy = static_cast<char*>(std::calloc(1, kMd5Max + 1));
    if (copy != nullptr) {
      // The terminator is not copied: calloc has zeroed all 33 bytes, so the text ends even at 32
      // characters.
      std::memcpy(copy, md5, std::strlen(md5));
      // The copy changes owner only when the message is queued; after a failed send it is still
      // owned here and must be freed.
      if (SendMessage(BSP_QUEUE_WEB, BSP_QUEUE_UPDATE, UPD_FILE_MD5_CODE, 0, BSP_PtrToWord(copy), kMd5Max + 1) != 0) {
        std::printf("[%s] send UPD_FILE_MD5_CODE fail\n", __func__);
        std::free(copy);
      }
    }
  }
  WEB_SendSuccessResponse(conn, nullptr);
}
