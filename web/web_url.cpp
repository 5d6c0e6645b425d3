// The URL table of the app interface, the content types of its replies, the
// request log kept for the debug shell, and the device-information query.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "runtime/bsp_time.h"
#include "runtime/com_mutex.h"
#include "web/web_baseinfo.h"
#include "web/web_cgi.h"
#include "web/web_err.h"
#include "web/web_filerows.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_trace.h"

// Matched against the last path component, first match wins; the empty
// path is dispatched as "login.html".
const QMW_WEB_S_MIME_HANDLER m_pstwebMimeHandlers[] = {
    {"login.html", WEBDesktopHtmlProcessCallback},
    {"*.jpg|*.JPG|*.JPEG|*.jpeg|*.gif|*.ico|*.png", WEBSendPictureFileCallback},
    {"*.ts|*.m3u8|*.mp4|*.mov", WEBSendVideoFileCallback},
    {"cmd.cgi", WEBCGIFuncProcessCallback},
    {"*.tar|*.gz", WEBSendTarGzFileCallback},
    {"*.hwinf|equiplog", WEBSendHwinfFileCallback},
    {"query_devinfo", WEBQueryDevInfoProcessCallback},
    {"*.log", WEBSendLogFileCallback},
    {"*.gst|*.gsx|*.txt", WEBSendInfoTarCallback},
    {nullptr, nullptr},
};
static_assert(sizeof m_pstwebMimeHandlers / sizeof m_pstwebMimeHandlers[0] == 9 + 1, "nine rows and the end row");

namespace {

struct URL_PRE {
  char extension[128];
  char type[128];
};
const URL_PRE m_aszURLPRE[] = {
    {".htm", "text/html"},
    {".html", "text/html"},
    {".css", "text/css"},
    {".xml", "text/xml"},
    {".txt", "text/txt"},
    {".json", "text/json"},
    {".gif", "image/gif"},
    {".JPG", "image/jpeg"},
    {".png", "image/png"},
    {".ico", "image/ico"},
    {".vcf", "application/octet-stream"},
    {".js", "application/x-javascript"},
    {".jar", "text/plain"},
    {".str", "text/plain"},
    {".cgi", "text/plain"},
    {".apk", "application/x-octet-stream"},
    {".flv", "video/*"},
    {".mp4", "video/mp4"},
    {"hwinf", "text/txt"},
    {"iplog", "text/txt"},
};

// The log is a diagnostic record written from the engine's thread and the
// workers; the lock keeps each record whole (and guards Stamp's cache).
COM_AdaptiveMutex s_reqLock;
WEB_S_REQ_REC m_astReqRec[WEB_REQ_REC_NUM];

constexpr size_t kStampSize = 32;

// "h:m:s" of local time on the board clock. The board clock is read at most
// once per second of the monotonic clock: every request is logged three
// times, and reading the board clock checks a file.
const char* Stamp() {
  static time_t s_lastTick = -1;
  static char s_text[kStampSize];
  struct timespec tick = {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &tick);
  if (tick.tv_sec != s_lastTick) {
    s_lastTick = tick.tv_sec;
    time_t now = static_cast<time_t>(BSP_GetTime());
    struct tm tmNow = {};
    localtime_r(&now, &tmNow);
    std::snprintf(s_text, sizeof s_text, "%d:%d:%d", tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);
  }
  return s_text;
}

bool ContainsNoCase(const char* text, const char* part) {
  const size_t n = std::strlen(part);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, part, n) == 0) return true;
  return false;
}

}  // namespace

const char* WEBContentTypeOfPath(const char* path) {
  const size_t len = std::strlen(path);
  if (len == 0) return "text/html";
  if (len <= 3) return "*";
  const char* tail = path + (len > 5 ? len - 5 : 0);
  for (const URL_PRE& row : m_aszURLPRE)
    if (ContainsNoCase(tail, row.extension)) return row.type;
  return "text/plain";
}

u32 WEBSetContentType(u32 conn, const char* type, const char* path) {
  if (type != nullptr) {
    return QMW_HTTP_ServerSetHeader(conn, "Content-Type", std::strlen(type) < 128 ? type : "*");
  }
  if (path != nullptr) return QMW_HTTP_ServerSetHeader(conn, "Content-Type", WEBContentTypeOfPath(path));
  WEB_RequestUri uri(conn);
  if (uri.Result() != 0) return uri.Result();
  if (uri.Get()->pszPath == nullptr) return WEB_E_ERR_NO_DATA;
  return QMW_HTTP_ServerSetHeader(conn, "Content-Type", WEBContentTypeOfPath(uri.Get()->pszPath));
}

void WEBLogReqRec(u32 conn, u32 state, u32 error) {
  char url[128] = {0};
  const bool haveUrl = QMW_HTTP_ServerGetRequestLine(conn, nullptr, url, sizeof url, nullptr, 0) == QMW_HTTP_OK;
  WEBLogReqRecUri(conn, haveUrl ? url : nullptr, state, error);
}

void WEBLogReqRecUri(u32 conn, const char* uri, u32 state, u32 error) {
  // The log keeps URIs of at most 127 characters; a longer one counts as
  // unreadable, as when it is read into the log's own buffer.
  char url[128] = {0};
  const bool haveUrl = uri != nullptr && strnlen(uri, sizeof url) < sizeof url;
  if (haveUrl) std::memcpy(url, uri, std::strlen(uri) + 1);
  std::lock_guard<COM_AdaptiveMutex> lock(s_reqLock);
  const char* stamp = Stamp();
  WEB_S_REQ_REC* rec = nullptr;
  if (!haveUrl) {
    for (WEB_S_REQ_REC& r : m_astReqRec)
      if (r.ulConnection == conn) {
        rec = &r;
        break;
      }
    if (rec == nullptr) return;
    state = WEB_REQ_FINISHED;
    url[0] = '\0';
  } else {
    for (WEB_S_REQ_REC& r : m_astReqRec)
      if (r.ulConnection == conn && std::strcmp(r.url, url) == 0) {
        rec = &r;
        break;
      }
    if (rec == nullptr)
      for (WEB_S_REQ_REC& r : m_astReqRec)
        if (r.ulState == WEB_REQ_FREE || r.ulState == WEB_REQ_FINISHED) {
          rec = &r;
          break;
        }
    if (rec == nullptr) {
      WEB_TRACE_ERROR("WEB_LogReqRec fail, rec num full(%d)!\r\n", static_cast<int>(WEB_REQ_REC_NUM));
      return;
    }
  }
  // Plain copies of terminated texts of the records' own sizes: the log is
  // written three times per request, under a lock every worker shares.
  static_assert(sizeof rec->url == sizeof url, "URI buffers differ");
  std::memcpy(rec->url, url, sizeof url);
  rec->ulConnection = conn;
  rec->ulState = state;
  rec->ulError = error;
  static_assert(sizeof rec->time == kStampSize, "time buffers differ");
  std::memcpy(rec->time, stamp, kStampSize);
}

void WEB_GetReqRecs(WEB_S_REQ_REC out[WEB_REQ_REC_NUM]) {
  std::lock_guard<COM_AdaptiveMutex> lock(s_reqLock);
  std::memcpy(out, m_astReqRec, sizeof m_astReqRec);
}

void WEB_ClearReqRecs() {
  std::lock_guard<COM_AdaptiveMutex> lock(s_reqLock);
  std::memset(m_astReqRec, 0, sizeof m_astReqRec);
}

u32 WEBQueryDevInfoProcessCallback(u32 conn) {
  char uid[WEB_UUID_SIZE] = {0};
  if (WEB_GetP2PUUIDFromFile(uid) != 0) uid[0] = '\0';
  char text[256];
  std::snprintf(text, sizeof text, "{\"mfr\":\"%s\",\"type\":%d,\"model\":\"%s\",\"p2p_uuid\":\"%s\"}",
                "Nelo Technology", 1, "Zolva Tarn2", WEB_JsonEscape(uid).c_str());
  WEB_SendResponse(conn, 200, "OK", text, 1);
  return 0;
}
