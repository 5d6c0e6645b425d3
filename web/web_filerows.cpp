// The file-sending URL rows of the app interface (web_filerows.h).
#include "web/web_filerows.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "device/evtm.h"
#include "platform/board.h"
#include "record/mmc_lock.h"
#include "storage/stor_filename.h"
#include "storage/stor.h"
#include "sysm/sysm_log.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "web/web_baseinfo.h"
#include "web/web_download.h"
#include "web/web_err.h"
#include "web/web_evtdebug.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_state.h"
#include "web/web_trace.h"

namespace {

enum : u32 { kMaxAge = 7200, kNameMax = 255 };
// The right of the app's own commands, held by a logged-in app user.
constexpr u32 kAppRight = 1;

const char kLogName[] = "record.log";
const char kLogPath[] = "/tmp/record.log";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The requested name: the request's path, at most 255 characters. False
// when the request names none (answered).
bool RequestName(u32 conn, std::string* name) {
  WEB_RequestUri uri(conn);
  if (uri.Result() != 0 || uri.Get()->pszPath == nullptr) {
    WEB_SendErrCode(conn, uri.Result() != 0 ? uri.Result() : static_cast<u32>(WEB_E_ERR_NO_DATA));
    return false;
  }
  *name = std::string(uri.Get()->pszPath).substr(0, kNameMax);
  return true;
}

// Session check and name of a file row; false when the request is answered.
bool BeginFileRow(u32 conn, std::string* name) {
  return WEBCheckDownloadSession(conn, 1) == 0 && RequestName(conn, name);
}

// A count of downloads in progress, raised for the life of a download and
// never lowered below 0.
struct RunningCount {
  i32* count;
  explicit RunningCount(i32* c) : count(c) { __atomic_add_fetch(count, 1, __ATOMIC_RELAXED); }
  ~RunningCount() {
    i32 n = __atomic_load_n(count, __ATOMIC_RELAXED);
    while (n > 0 && !__atomic_compare_exchange_n(count, &n, n - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }
};

// Answers a code in the usual 200 reply; the row's result.
u32 ErrCode(u32 conn, u32 code) {
  WEB_SendErrCode(conn, code);
  return code;
}
// Answers a code with the 404 JSON of the downloads; the row's result.
u32 NotFound(u32 conn, u32 code) {
  WEBSendDownloadError(conn, code);
  return code;
}

// ---- log export

std::mutex s_logLock;  // one export at a time writes the file

i32 WEBDBGetLogRecordCallback(SYSM_S_LOG_ITEM* item, UPTR arg) {
  FILE* f = reinterpret_cast<FILE*>(arg);
  char time[32] = {0};
  BSP_TranIntTime2Str(item->ulTime, time);
  if (std::fprintf(f, "%s:%s:%d:%s;\n", item->szUser, time, static_cast<int>(item->ulType), item->szContent) < 0)
    WEB_TRACE_ERROR("event fwrite err\r\n");
  return 0;
}

// "/tmp/record.log": the product information line, then the user and
// event log rows of the app user. 0 or 0x7700003f.
u32 WEBWriteLogExport() {
  std::remove(BOARD_Path(kLogPath).c_str());
  FILE* f = std::fopen(BOARD_Path(kLogPath).c_str(), "w");
  if (f == nullptr) return WEB_E_ERR_NOT_FOUND;
  char* info = nullptr;
  if (WEB_GetProductInfoJson(0, 0, &info) == 0) {
    std::fprintf(f, "%s\n", info);
    QMW_DATA_FreeJson(info);
  }
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  u32 n = 0;
  for (u32 type = SYSM_LOG_RUN_TIME; type <= SYSM_LOG_PARKING_LOW; ++type) cond.aulTypes[n++] = type;
  cond.aulTypes[n] = SYSM_LOG_TYPE_END;
  std::snprintf(cond.szUser, sizeof cond.szUser, "admin");
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  SYSM_S_LOG_ITEM item;
  const i32 rc = SYSM_QueryLog(&cond, WEBDBGetLogRecordCallback, &item, reinterpret_cast<UPTR>(f));
  std::fclose(f);
  return rc == 0 ? 0 : static_cast<u32>(WEB_E_ERR_NOT_FOUND);
}

// ---- app snapshot slots

enum : u32 { kSnapSlots = 3, kSnapFree = 0, kSnapWaiting = 1, kSnapSending = 2 };
struct WEB_S_APP_SNAP {
  MEM_S_FRAME_NODE* node;
  u32 state;
};
std::mutex s_snapLock;
WEB_S_APP_SNAP g_astAppSnap[kSnapSlots];

// The waiting slot's node, once it came (taken out of the slot).
MEM_S_FRAME_NODE* TakeSnapNode(u32 slot) {
  std::lock_guard<std::mutex> lock(s_snapLock);
  MEM_S_FRAME_NODE* node = g_astAppSnap[slot].node;
  if (node != nullptr) {
    g_astAppSnap[slot].node = nullptr;
    g_astAppSnap[slot].state = kSnapSending;
  }
  return node;
}

void FreeSnapSlot(u32 slot) {
  std::lock_guard<std::mutex> lock(s_snapLock);
  if (g_astAppSnap[slot].node != nullptr) MEM_FreeMem(g_astAppSnap[slot].node);
  g_astAppSnap[slot] = {nullptr, kSnapFree};
}

}  // namespace

u32 WEBCheckDownloadSession(u32 conn, u32 keep) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  if (s != nullptr) QMW_WEB_SessionRelease(s);
  if (s != nullptr && WEB_SessionHasRight(conn, kAppRight)) return 0;
  const bool known = s != nullptr;
  char text[128];
  const u32 code = WEB_E_ERR_NO_SESSION;
  std::snprintf(text, sizeof text, "{\"errcode\":%d,\"data\":{\"errcode\":%d,\"data\":[\"0x%x\"]}}",
                static_cast<int>(code), static_cast<int>(code), code);
  WEB_TRACE_DEBUG("download of connection %u refused: %s\r\n", conn, known ? "not logged in" : "no session");
  WEB_SendResponse(conn, known ? 403 : 401, known ? "Forbidden" : "Unauthorized", text, keep);
  return code;
}

u32 WEBSendPictureFileCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  if (g_stSdCardState.ulFormatting != 0) return NotFound(conn, WEB_E_ERR_DELETING_FILES);
  const u32 rc = name[0] == 'A' ? WEB_AppSnapFrontJpgHandle(conn, name.c_str())
                                : WEB_SendNormalFile(conn, name.c_str(), 1, 0, 1, kMaxAge);
  return rc == 0 ? 0 : NotFound(conn, rc);
}

u32 WEBSendVideoFileCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  if (g_stSdCardState.ulFormatting != 0) return NotFound(conn, WEB_E_ERR_DELETING_FILES);
  u32 rc = 0;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    RunningCount running(&g_stEventDebug.slAllVideoCount);
    rc = WEB_SendNormalFile(conn, name.c_str(), 0, 0, 1, kMaxAge);
  } else {
    rc = WEB_SendPartMp4File(conn, name.c_str(), 0);
  }
  if (rc == 0) return 0;
  // The connection is gone: nobody to answer.
  if (rc == QMW_HTTP_ERR_CONN) return rc;
  return NotFound(conn, rc);
}

u32 WEB_SendPartMp4File(u32 conn, const char* name, u32 keep) {
  if (name == nullptr) return 1;
  const char first = name[0];
  if (first != 'G' && first != 'N' && first != 'R' && first != 'U' && first != 'L') {
    const u32 rc = WEB_SendNormalFile(conn, name, keep, 0, 1, kMaxAge);
    std::printf(">>>>>>>>>>>>>>>>>End: Download %s , szSendFlvFileName:%s   ulRet = %d\n", rc == 0 ? "success" : "fail",
                name, static_cast<int>(rc));
    return rc;
  }
  // The lock name of the range: an event clip's own span, or the name itself.
  std::string lock = name;
  if (first != 'L') {
    FN_S_FILE_INFO info;
    u32 start = 0;
    if (FN_ExtractFileInfoByName(name, &info) != 0 || BSP_TranStrTime2Utc(info.szTime, &start) != 0) {
      std::printf("[%s][%d] pcFilePath(%s) error!\n", __func__, __LINE__, name);
      return static_cast<u32>(-1);
    }
    char time[16] = {};
    BSP_TranIntTime2Str(start + static_cast<u32>(std::strtoul(info.szOffset, nullptr, 10)), time);
    lock = std::string("L_") + time + "_" + info.szLength + ".mp4";
  }
  RunningCount running(&g_stEventDebug.slPartVideoCount);
  g_stEventDebug.ulRangeCnntId = conn;
  std::snprintf(g_stEventDebug.acFileName, sizeof g_stEventDebug.acFileName, "%s", name);
  MP4_FILE_LIST list;
  u32 lapse = 0;
  const i32 found = MMC_GetLongVideoFiles(lock.c_str(), &list, 1, &lapse);
  if (found != 0 || list.empty()) {
    ++g_stEventDebug.ulFailTotal;
    ++g_stEventDebug.ulNotCollected;
    WEB_TRACE_ERROR("time-range download %s: no recordings collected (%d)\r\n", name, static_cast<int>(found));
    return found == MMC_LOCK_NOT_FOUND ? WEB_E_ERR_NOT_FOUND
                                       : (found == MMC_LOCK_BAD_NAME ? WEB_E_ERR_PARAM : WEB_E_ERR_NOMEM);
  }
  // Event clips carry sound; a lock range only when no time-lapse file is in it.
  const u32 audio = first != 'L' || lapse == 0 ? 1 : 0;
  std::printf(">>>>>>>>>>>>>>>>>Start: Download %s (%u files)\n", name, static_cast<unsigned>(list.size()));
  // Recycling leaves the recordings alone while they are read.
  auto mark = [&list](u32 raise) {
    for (const MP4_S_FILE_SPAN& e : list) {
      const char* slash = std::strrchr(e.szPath, '/');
      STOR_UpdateUsedNumByName(slash != nullptr ? slash + 1 : e.szPath, raise);
    }
  };
  mark(1);
  const u32 rc = WEBSendRecombined(conn, name, list, audio, keep);
  mark(0);
  MMC_FreeLongVideoFiles(&list);
  return rc;
}

u32 WEBSendTarGzFileCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  if (g_stSdCardState.ulFormatting != 0) return ErrCode(conn, WEB_E_ERR_DELETING_FILES);
  if (!name.empty()) {
    QMW_HTTP_ServerSetHeader(conn, "Content-Disposition", name.c_str());
    if (name.size() == 18) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const u32 rc = WEB_SendNormalFile(conn, name.c_str(), 1, 0, 1, kMaxAge);
  return rc == 0 ? 0 : ErrCode(conn, rc);
}

u32 WEBSendHwinfFileCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  const u32 rc = WEB_SendNormalFile(conn, name.c_str(), 0, 0, 1, kMaxAge);
  return rc == 0 ? 0 : ErrCode(conn, rc);
}

u32 WEBDesktopHtmlProcessCallback(u32 conn) {
  // The login page comes before any login, and is never cached.
  const u32 rc = WEB_SendNormalFile(conn, "login.html", 1, 0, 0, 0);
  return rc == 0 ? 0 : ErrCode(conn, rc);
}

u32 WEBSendLogFileCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  // Only the export itself is served, never another file under "/tmp".
  if (name != kLogName) return ErrCode(conn, WEB_E_ERR_FILE_EMPTY);
  std::lock_guard<std::mutex> lock(s_logLock);
  u32 rc = WEBWriteLogExport();
  if (rc != 0) return ErrCode(conn, rc);
  rc = WEBSendPathFile(conn, kLogName, kLogPath, 0, 1, kMaxAge);
  std::remove(BOARD_Path(kLogPath).c_str());
  return rc == 0 ? 0 : ErrCode(conn, rc);
}

namespace {

// A sport file that is still being collected: the newest of its type.
bool IsCurrentSport(const std::string& name) {
  DB_S_FILE_NODE_INFO node;
  return Has(name, ".txt") && DB_QueryNodeByMaxTime(DB_E_NODE_SPORT, &node) == 0 && name == node.szFileName;
}

}  // namespace

u32 WEBSendInfoTarCallback(u32 conn) {
  std::string name;
  if (!BeginFileRow(conn, &name)) return WEB_E_ERR_NO_SESSION;
  if (g_stSdCardState.ulFormatting != 0) return ErrCode(conn, WEB_E_ERR_DELETING_FILES);
  std::string send = name;
  if (Has(name, "current.gpx") || Has(name, "current.gsx") || IsCurrentSport(name)) {
    const u32 rc = WEB_SendCurrentxFile(conn, name.c_str(), 1, kMaxAge);
    return rc == 0 ? 0 : NotFound(conn, rc);
  }
  if (Has(name, ".gpx") && !Has(name, ".git") && !Has(name, ".gst") && !Has(name, ".gsx")) {
    // A track not on the card under its name has been kept as its "_D" one.
    char dName[FN_NAME_LEN] = {0};
    if (name.find('/') == std::string::npos && BSP_StatRegular("/mnt/sd/DCIM/203gps/" + name, nullptr) != 0 &&
        FN_TranFileNameToD(name.c_str(), dName) == 0)
      send = dName;
  } else if (!Has(name, ".git") && !Has(name, ".gst") && !Has(name, ".gsx") && !Has(name, ".txt")) {
    return ErrCode(conn, WEB_E_ERR_PARAM);
  }
  const u32 rc = WEB_SendNormalFile(conn, send.c_str(), 1, 0, 1, kMaxAge);
  return rc == 0 ? 0 : ErrCode(conn, rc);
}

u32 WEB_AppSnapFrontJpgHandle(u32 conn, const char* name) {
  u32 slot = kSnapSlots;
  {
    std::lock_guard<std::mutex> lock(s_snapLock);
    for (u32 i = 0; i < kSnapSlots && slot == kSnapSlots; ++i)
      if (g_astAppSnap[i].state == kSnapFree) slot = i;
    if (slot == kSnapSlots) return WEB_E_ERR_APP_SNAP_TOO_FREQUENTLY;
    if (g_astAppSnap[slot].node != nullptr) MEM_FreeMem(g_astAppSnap[slot].node);
    g_astAppSnap[slot] = {nullptr, kSnapWaiting};
  }
  if (EVT_SendEvt(3) != 0) {
    FreeSnapSlot(slot);
    return WEB_E_ERR_APP_SNAP_EVT;
  }
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MEM_S_FRAME_NODE* node = TakeSnapNode(slot);
    if (node == nullptr) continue;
    const u32 rc = WEB_SendMemData(conn, name, node->pData, node->ulLen, 1, 1, kMaxAge);
    MEM_FreeMem(node);
    FreeSnapSlot(slot);
    return rc;
  }
  FreeSnapSlot(slot);
  return WEB_E_ERR_APP_SNAP_TIMEOUT;
}

void WEB_AppSnapPut(MEM_S_FRAME_NODE* node) {
  if (node == nullptr) return;
  std::lock_guard<std::mutex> lock(s_snapLock);
  for (WEB_S_APP_SNAP& s : g_astAppSnap) {
    if (s.state == kSnapWaiting && s.node == nullptr) {
      s.node = node;
      return;
    }
  }
  MEM_FreeMem(node);
}

void WEB_AppSnapReset() {
  for (u32 i = 0; i < kSnapSlots; ++i) FreeSnapSlot(i);
}
